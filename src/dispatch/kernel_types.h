// Signatures of the block-metric kernels, one set per sample type.
//
// Samples are uint8_t in the 8-bit table and uint16_t (at most 10 significant bits) in the
// high-bit-depth table. Strides count samples, never bytes, and are positive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/cpu_features.h"

namespace tvh::dispatch {

// CPU feature bits of the detected feature word (platform/cpu_features.h).
inline constexpr uint32_t kCpuSse2 = CPU_SSE2;
inline constexpr uint32_t kCpuSse42 = CPU_SSE42;
inline constexpr uint32_t kCpuAvx = CPU_AVX;
inline constexpr uint32_t kCpuAvx2 = CPU_AVX2;

// Feature mask of each CPU level (the settings' CpuOpt): 0 everything the processor has, 1 to 4
// reference kernels only, 5 and 6 up to SSE2, 7 up to SSE4, 8 up to AVX, 9 up to AVX2.
inline constexpr uint32_t kCpuLevelMasks[10] = {0xffffffffu, 0,       0x60,    0x260,    0x10260,
                                                0x12260,     0x3a260, 0x7a260, 0x27a260, 0xa7a260};

// The instruction sets for which kernel variants exist, with the feature bit that gates each.
// SSE4 kernels use instructions up to SSE4.1 but are enabled by the SSE4.2 bit.
enum class Isa { kReference, kSse2, kSse4, kAvx, kAvx2 };
inline constexpr uint32_t kIsaGate[] = {0, kCpuSse2, kCpuSse42, kCpuAvx, kCpuAvx2};

using SsimAllocFn = void* (*)(size_t bytes);
using SsimFreeFn = void (*)(void* block);

// Coefficient type of the 8x8 transforms: 16 bits next to 8-bit samples, 32 bits next to 16-bit ones.
template <typename Sample>
using CoeffOf = std::conditional_t<sizeof(Sample) == 1, int16_t, int32_t>;

template <typename Sample>
struct KernelTypes {
  using P = Sample;
  using Coeff = CoeffOf<Sample>;
  using SadPackedFn = uint32_t (*)(const P* a, const P* b);
  using SadStridedFn = uint32_t (*)(const P* a, const P* b, int32_t strideA, int32_t strideB, int32_t rows);
  using SadBiFn = uint32_t (*)(const P* src, const P* ref0, const P* ref1, int32_t srcStride,
                               int32_t refStride, int32_t rows);
  // Source rows are 16 samples apart (a macroblock buffer); quad receives the four 8x8 sums of a
  // 16x16 block and is ignored by the other shapes.
  using SadPackedRefFn = uint32_t (*)(const P* src, const P* ref, int32_t refStride, uint16_t* quad);
  using SadWeightedRefFn = uint32_t (*)(const P* src, const P* ref, int32_t refStride, uint16_t* quad,
                                        int32_t weight, int32_t offset, int32_t round, uint32_t shift);
  using ActivityFn = uint32_t (*)(const P* block);
  using WeightedCoeffSumFn = uint32_t (*)(const Coeff* coeffs);
  using FdctFn = void (*)(int16_t* input, Coeff* output);
  using IdctFn = void (*)(int16_t* output, Coeff* coeffs);
  using SumAbsDeviationFn = uint32_t (*)(const P* samples, int32_t value, int32_t count);
  using WeightSamplesFn =
      std::conditional_t<sizeof(P) == 1,
                         void (*)(const P* src, P* dst, int32_t weight, int32_t offset, int32_t round,
                                  int32_t shift, int32_t count),
                         void (*)(const P* src, P* dst, int32_t weight, int32_t offset, int32_t round,
                                  int32_t shift, int32_t count, int32_t maxValue)>;
  using MergePartitionCostsFn = void (*)(const uint16_t* costs, uint16_t* best);
  using AccumulateCoeffEnergyFn = void (*)(const Coeff* coeffs, uint32_t* energy);
  // Luma destination rows are 16 samples apart.
  using McLumaFn = void (*)(P* dst, const P* src, void* scratch, int32_t rows, int32_t srcStride,
                            int32_t xOff, int32_t yOff);
  // Chroma destination rows are 8 samples apart.
  using McChromaFn = void (*)(P* dst, const P* src, int32_t rows, int32_t srcStride, int32_t dx, int32_t dy);
  using MeanAndRangeFn = uint32_t (*)(const P* block, uint32_t* mean, uint32_t* range);
  using CopyPackedFn = void (*)(P* dst, const P* src);
  using CopyFn = void (*)(P* dst, const P* src, int32_t dstStride, int32_t srcStride, int32_t rows);
  using AverageFn = void (*)(P* dst, const P* a, const P* b, int32_t dstStride, int32_t srcStride,
                             int32_t rows);
  using WeightUniFn = void (*)(P* block, int32_t rows, int32_t stride, int32_t weight, int32_t offset,
                               int32_t round, int32_t shift);
  using WeightBiFn = void (*)(P* dst, const P* a, const P* b, int32_t rows, int32_t stride, int32_t weight0,
                              int32_t offset0, int32_t weight1, int32_t offset1, int32_t round,
                              int32_t shift);
  using HalfPelPlanesFn = void (*)(const P* src, P* planes, void* scratch, int32_t width, int32_t height,
                                   int32_t stride);
  using BlockSsimFn =
      std::conditional_t<sizeof(P) == 1,
                         double (*)(const P* a, const P* b, int32_t width, int32_t height, int32_t stride,
                                    int32_t unused0, int32_t rowShift, uint64_t unused1, SsimAllocFn alloc,
                                    SsimFreeFn release),
                         double (*)(const P* a, const P* b, int32_t width, int32_t height, int32_t stride,
                                    int32_t rowShift, SsimAllocFn alloc, SsimFreeFn release)>;
  using ResidualFn = void (*)(const P* src, const P* pred, int16_t* out, int32_t srcStride);
  using EstimateResidualBitsFn = uint32_t (*)(const P* src, const P* pred, int32_t srcStride,
                                              int32_t predStride, const uint16_t* scale);
  using IntraFillFn = void (*)(P* dst, const P* top, const P* left);

  // The same signatures without the suffix. Inside the tables the slot members hide these names,
  // so code that reaches a signature through a table class uses the Fn names.
  using SadPacked = SadPackedFn;
  using SadStrided = SadStridedFn;
  using SadBi = SadBiFn;
  using SadPackedRef = SadPackedRefFn;
  using SadWeightedRef = SadWeightedRefFn;
  using Activity = ActivityFn;
  using WeightedCoeffSum = WeightedCoeffSumFn;
  using Fdct = FdctFn;
  using Idct = IdctFn;
  using SumAbsDeviation = SumAbsDeviationFn;
  using WeightSamples = WeightSamplesFn;
  using MergePartitionCosts = MergePartitionCostsFn;
  using AccumulateCoeffEnergy = AccumulateCoeffEnergyFn;
  using McLuma = McLumaFn;
  using McChroma = McChromaFn;
  using MeanAndRange = MeanAndRangeFn;
  using CopyPacked = CopyPackedFn;
  using Copy = CopyFn;
  using Average = AverageFn;
  using WeightUni = WeightUniFn;
  using WeightBi = WeightBiFn;
  using HalfPelPlanes = HalfPelPlanesFn;
  using BlockSsim = BlockSsimFn;
  using Residual = ResidualFn;
  using EstimateResidualBits = EstimateResidualBitsFn;
  using IntraFill = IntraFillFn;
};

// Scratch sizes the callers provide (bytes, 16-byte aligned at least).
inline constexpr size_t kMcLumaScratchBytes8 = 256;
inline constexpr size_t kMcLumaScratchBytes16 = 512;
inline constexpr size_t kHalfPelScratchBytes8 = 768;
inline constexpr size_t kHalfPelScratchBytes16 = 1536;

}  // namespace tvh::dispatch
