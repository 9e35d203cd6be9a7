// The table of block kernels on 16-bit samples through which the macroblock loop reaches all block
// arithmetic: motion compensation, weighted prediction, SADs, reconstruction, residuals, forward
// transforms and quantisers, level scaling, copies and the sum of absolute levels. Two sets share the
// calling form: the reference set and the SSE2 set. Strides count samples, except for weighted
// prediction, whose stride counts bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reencode/kernels/motion_compensation.h"

namespace tvh::reencode {

using McKernel = void (*)(const PlaneComponent& ref, int32_t x, int32_t y, uint16_t* destination,
                          int32_t rows);
using WeightedPredKernel = void (*)(int32_t weight, int32_t offset, uint32_t log2Denominator, uint16_t* block,
                                    ptrdiff_t strideBytes, int rows, int32_t max);
using SadKernel = uint32_t (*)(const uint16_t* a, ptrdiff_t strideA, const uint16_t* b, ptrdiff_t strideB,
                               int rows);
using DequantKernel = void (*)(const int16_t* levels, const uint32_t* scale, uint16_t* destination,
                               ptrdiff_t stride, uint32_t max);
using ResidualKernel = void (*)(const uint16_t* source, ptrdiff_t sourceStride, const uint16_t* prediction,
                                ptrdiff_t predictionStride, int32_t* out);
using FdctQuantKernel = void (*)(int32_t* residual, const uint32_t* step, int16_t* out);
using FdctKernel = void (*)(int32_t* values);
using QuantKernel = void (*)(const int32_t* coefficients, const uint32_t* step, int16_t* out);
using ScaleKernel = void (*)(const int16_t* levels, const uint32_t* factors, int32_t* out);
using CopyKernel = void (*)(const uint16_t* source, ptrdiff_t sourceStride, uint16_t* destination,
                            ptrdiff_t destinationStride, int rows);
using SumAbsKernel = uint32_t (*)(const int16_t* values, int32_t count);

// Slots 0 to 34 in order.
struct KernelTable {
  McKernel mcLuma4, mcLuma8, mcLuma16;
  McKernel mcChroma2, mcChroma4, mcChroma8;
  WeightedPredKernel weightedPred4, weightedPred8, weightedPred16;
  SadKernel sad4, sad8, sad16;
  DequantKernel dequantIdctAdd4x4, dequantIdctAdd8x8Blocks4x4, dequantIdctAdd16x16Blocks4x4,
      dequantIdctAdd8x8;
  ResidualKernel residual4x4, residual8x8Blocks4x4, residual16x16Blocks4x4, residual8x8;
  FdctQuantKernel fdctQuant4x4, fdctQuant8x8Blocks4x4, fdctQuant16x16Blocks4x4, fdctQuant8x8;
  FdctKernel fdct4x4, fdct8x8Blocks4x4, fdct16x16Blocks4x4;
  QuantKernel quant4x4, quant8x8Blocks4x4, quant16x16Blocks4x4;
  ScaleKernel scaleLevels4x4, scaleLevels8x8;
  CopyKernel copy8, copy16;
  SumAbsKernel sumAbsCoeffs;
};
inline constexpr int kKernelSlots = 35;
static_assert(sizeof(KernelTable) == kKernelSlots * sizeof(void*));

// The reference set; the SSE2 set when `simd` is non-zero (no processor test is made).
void FillKernelTable(KernelTable* table, uint32_t simd);

}  // namespace tvh::reencode
