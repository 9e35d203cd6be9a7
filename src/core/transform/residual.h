// Residual coding kernels: one call codes one block class of one candidate completely (residual,
// transform, quantisation into levels in scan order, dequantisation, inverse transform and
// reconstruction) and reports which blocks carry levels. Slots for 8-bit samples and their twins
// for 16-bit sample storage, filled per encoder instance from the reference tier and overlaid by
// SSE2, AVX and AVX2.
#pragma once

#include <cstdint>

#include "core/transform/quant_tables.h"
#include "platform/cpu_features.h"

namespace tvh::transform {

// The fields of a luma candidate that the kernels read (R) and write (W).
struct LumaResidualRecord {
  const uint8_t* source = nullptr;      // R
  const uint8_t* prediction = nullptr;  // R
  uint8_t* reconstruction = nullptr;    // R: where the samples go, stride 16
  int16_t* dcLevels = nullptr;          // R: Intra_16x16 DC levels
  int16_t* levels = nullptr;            // R: where the levels go; 32-byte aligned, room for 768
  int32_t dcNonzero = 0;                // W: -1 when an Intra_16x16 DC level is nonzero
  uint32_t nonzeroMap = 0;              // W: bit 15 - i for raster 4x4 block i
  uint32_t codedFlags = 0;              // written by the caller from the result
  const uint16_t* source16 = nullptr;
  const uint16_t* prediction16 = nullptr;
  uint16_t* reconstruction16 = nullptr;
};

// A chroma candidate; each pair is indexed by the component, 0 Cb, 1 Cr. Blocks are packed with
// stride 8 (8 wide, 8 or 16 tall).
struct ChromaResidualRecord {
  const uint8_t* source[2] = {};
  const uint8_t* prediction[2] = {};
  uint8_t* reconstruction[2] = {};
  int16_t* dcLevels[2] = {};
  int16_t* levels[2] = {};
  int32_t dcNonzero[2] = {};   // W: -1 when a DC level is nonzero
  uint32_t acNonzero[2] = {};  // W: bit n - 1 - i for block i of n
  uint32_t chromaCbp = 0;      // written by the caller
  const uint16_t* source16[2] = {};
  const uint16_t* prediction16[2] = {};
  uint16_t* reconstruction16[2] = {};
};

using LumaResidualFn = uint32_t (*)(LumaResidualRecord* job, const QuantParams* params);
using LumaResidualHighFn = uint32_t (*)(LumaResidualRecord* job, const QuantParams* params, uint32_t maximum);
using ChromaResidualFn = uint32_t (*)(ChromaResidualRecord* job, const QuantParams* params,
                                      int32_t component);
using ChromaResidualHighFn = uint32_t (*)(ChromaResidualRecord* job, const QuantParams* params,
                                          int32_t component, uint32_t maximum);

// Results: Intra_16x16 15 when an AC level is nonzero (the DC only through dcNonzero); intra 4x4
// and 8x8 1 when a level is nonzero; inter 4x4 and 8x8 the four luma bits of coded_block_pattern;
// chroma 2 when an AC level is nonzero, plus 1 when a DC level is.
struct ResidualKernels {
  LumaResidualFn CodeIntra16x16Residual;
  LumaResidualFn CodeIntra4x4Residual;
  LumaResidualFn CodeInter4x4Residual;
  LumaResidualFn CodeIntra8x8Residual;
  LumaResidualFn CodeInter8x8Residual;
  ChromaResidualFn CodeChroma420Residual;
  ChromaResidualFn CodeChroma422Residual;
  LumaResidualHighFn CodeIntra16x16ResidualHigh;
  LumaResidualHighFn CodeIntra4x4ResidualHigh;
  LumaResidualHighFn CodeInter4x4ResidualHigh;
  LumaResidualHighFn CodeIntra8x8ResidualHigh;
  LumaResidualHighFn CodeInter8x8ResidualHigh;
  ChromaResidualHighFn CodeChroma420ResidualHigh;
  ChromaResidualHighFn CodeChroma422ResidualHigh;
};

// Reference members, then SSE2, AVX and AVX2 as `features` allows (the last tier that qualifies
// wins; the intra 4x4 slots have no AVX2 member).
void InitResidualKernels(ResidualKernels* kernels, const CpuFeatures* features);

// One tier at a time, for tests and benchmarks: each overlays the slots it brings.
void InstallResidualReference(ResidualKernels* kernels);
void InstallResidualSse2(ResidualKernels* kernels);
void InstallResidualAvx(ResidualKernels* kernels);
void InstallResidualAvx2(ResidualKernels* kernels);

// The members of each vector tier under their names (the AVX2 tier has no intra 4x4 members).
uint32_t CodeIntra16x16Residual_sse2(LumaResidualRecord* j, const QuantParams* p);
uint32_t CodeIntra4x4Residual_sse2(LumaResidualRecord* j, const QuantParams* p);
uint32_t CodeInter4x4Residual_sse2(LumaResidualRecord* j, const QuantParams* p);
uint32_t CodeIntra8x8Residual_sse2(LumaResidualRecord* j, const QuantParams* p);
uint32_t CodeInter8x8Residual_sse2(LumaResidualRecord* j, const QuantParams* p);
uint32_t CodeChroma420Residual_sse2(ChromaResidualRecord* j, const QuantParams* p, int32_t c);
uint32_t CodeChroma422Residual_sse2(ChromaResidualRecord* j, const QuantParams* p, int32_t c);
uint32_t CodeIntra16x16ResidualHigh_sse2(LumaResidualRecord* j, const QuantParams* p, uint32_t m);
uint32_t CodeIntra4x4ResidualHigh_sse2(LumaResidualRecord* j, const QuantParams* p, uint32_t m);
uint32_t CodeInter4x4ResidualHigh_sse2(LumaResidualRecord* j, const QuantParams* p, uint32_t m);
uint32_t CodeIntra8x8ResidualHigh_sse2(LumaResidualRecord* j, const QuantParams* p, uint32_t m);
uint32_t CodeInter8x8ResidualHigh_sse2(LumaResidualRecord* j, const QuantParams* p, uint32_t m);
uint32_t CodeChroma420ResidualHigh_sse2(ChromaResidualRecord* j, const QuantParams* p, int32_t c, uint32_t m);
uint32_t CodeChroma422ResidualHigh_sse2(ChromaResidualRecord* j, const QuantParams* p, int32_t c, uint32_t m);
uint32_t CodeIntra16x16Residual_avx(LumaResidualRecord* j, const QuantParams* p);
uint32_t CodeIntra4x4Residual_avx(LumaResidualRecord* j, const QuantParams* p);
uint32_t CodeInter4x4Residual_avx(LumaResidualRecord* j, const QuantParams* p);
uint32_t CodeIntra8x8Residual_avx(LumaResidualRecord* j, const QuantParams* p);
uint32_t CodeInter8x8Residual_avx(LumaResidualRecord* j, const QuantParams* p);
uint32_t CodeChroma420Residual_avx(ChromaResidualRecord* j, const QuantParams* p, int32_t c);
uint32_t CodeChroma422Residual_avx(ChromaResidualRecord* j, const QuantParams* p, int32_t c);
uint32_t CodeIntra16x16ResidualHigh_avx(LumaResidualRecord* j, const QuantParams* p, uint32_t m);
uint32_t CodeIntra4x4ResidualHigh_avx(LumaResidualRecord* j, const QuantParams* p, uint32_t m);
uint32_t CodeInter4x4ResidualHigh_avx(LumaResidualRecord* j, const QuantParams* p, uint32_t m);
uint32_t CodeIntra8x8ResidualHigh_avx(LumaResidualRecord* j, const QuantParams* p, uint32_t m);
uint32_t CodeInter8x8ResidualHigh_avx(LumaResidualRecord* j, const QuantParams* p, uint32_t m);
uint32_t CodeChroma420ResidualHigh_avx(ChromaResidualRecord* j, const QuantParams* p, int32_t c, uint32_t m);
uint32_t CodeChroma422ResidualHigh_avx(ChromaResidualRecord* j, const QuantParams* p, int32_t c, uint32_t m);
uint32_t CodeIntra16x16Residual_avx2(LumaResidualRecord* j, const QuantParams* p);
uint32_t CodeInter4x4Residual_avx2(LumaResidualRecord* j, const QuantParams* p);
uint32_t CodeIntra8x8Residual_avx2(LumaResidualRecord* j, const QuantParams* p);
uint32_t CodeInter8x8Residual_avx2(LumaResidualRecord* j, const QuantParams* p);
uint32_t CodeChroma420Residual_avx2(ChromaResidualRecord* j, const QuantParams* p, int32_t c);
uint32_t CodeChroma422Residual_avx2(ChromaResidualRecord* j, const QuantParams* p, int32_t c);
uint32_t CodeIntra16x16ResidualHigh_avx2(LumaResidualRecord* j, const QuantParams* p, uint32_t m);
uint32_t CodeInter4x4ResidualHigh_avx2(LumaResidualRecord* j, const QuantParams* p, uint32_t m);
uint32_t CodeIntra8x8ResidualHigh_avx2(LumaResidualRecord* j, const QuantParams* p, uint32_t m);
uint32_t CodeInter8x8ResidualHigh_avx2(LumaResidualRecord* j, const QuantParams* p, uint32_t m);
uint32_t CodeChroma420ResidualHigh_avx2(ChromaResidualRecord* j, const QuantParams* p, int32_t c, uint32_t m);
uint32_t CodeChroma422ResidualHigh_avx2(ChromaResidualRecord* j, const QuantParams* p, int32_t c, uint32_t m);

// The 4x4 scan reorders of the SSE2 and AVX tiers, in place: one block from raster into the
// standard's frame zig-zag or field scan, or a pair (8x4, row y holding x 0..3 of block A, then of
// block B) into A's 16 scan entries followed by B's.
void ScanZigzag4x4_sse2(int16_t* block);
void ScanField4x4_sse2(int16_t* block);
void ScanZigzag4x4Pair_sse2(int16_t* pair);
void ScanField4x4Pair_sse2(int16_t* pair);
void ZigzagScan4x4_avx(int16_t* block);
void FieldScan4x4_avx(int16_t* block);
void ZigzagScan4x4Pair_avx(int16_t* pair);
void FieldScan4x4Pair_avx(int16_t* pair);

}  // namespace tvh::transform
