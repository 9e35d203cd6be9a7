// Named building blocks of the SSE2 and AVX residual tiers, for the benchmarks and the tests.
#pragma once

#include <cstdint>

namespace tvh::transform {

// The 8-bit building blocks of the 128-bit residual tiers over caller memory (the slot procedures of
// residual.h chain the same bodies inline). Pairs are two horizontally adjacent 4x4 blocks as 8x4
// values, row v holding x 0..3 of the left block, then of the right one; multiplier and scale tables
// are rows of 8 whose last four entries repeat the first four (8x8: 64 raster entries); rounding
// offsets are u32 in raster order. `qbits` is the quantisation shift.
// Residual and forward transform of blocks / 2 pairs (stride for both inputs) into consecutive pairs;
// after pair p the sample pointers advance by steps[blocks / 2 - 1 - p].
void ResidualFdct4x4Pairs_sse2(const uint8_t* src, const uint8_t* pred, int16_t* out, int32_t stride,
                               int32_t blocks, const int32_t* steps);
void ForwardTransform4x4Pairs_avx(const uint8_t* src, const uint8_t* pred, int16_t* out, int32_t stride,
                                  int32_t blocks, const int32_t* steps);
// In place, every position but each block's (0, 0); the AC mask, block i in bit blocks - 1 - i.
uint32_t QuantAc4x4Pairs_sse2(int16_t* coef, const uint16_t* mul, const uint32_t* rounding, uint32_t qbits,
                              int32_t blocks);
uint32_t QuantiseAc4x4Pairs_avx(int16_t* coef, const uint16_t* mul, const uint32_t* rounding, uint32_t qbits,
                                int32_t blocks);
// One packed 4x4 block: residual, transform and all 16 levels in raster order; nonzero when one is.
uint32_t ResidualFdctQuant4x4_sse2(const uint8_t* src, const uint8_t* pred, int16_t* out, const uint16_t* mul,
                                   const uint32_t* rounding, uint32_t qbits);
uint32_t ForwardQuant4x4_avx(const uint8_t* src, const uint8_t* pred, int16_t* out, const uint16_t* mul,
                             const uint32_t* rounding, uint32_t qbits);
// One pair at stride 16, all positions; 2 (left block) + 1 (right block) for the blocks with a level.
uint32_t ResidualFdctQuant4x4Pair_sse2(const uint8_t* src, const uint8_t* pred, int16_t* out,
                                       const uint16_t* mul, const uint32_t* rounding, uint32_t qbits);
uint32_t ForwardQuant4x4Pair_avx(const uint8_t* src, const uint8_t* pred, int16_t* out, const uint16_t* mul,
                                 const uint32_t* rounding, uint32_t qbits);
// 16 raster levels dequantised, inverse transformed and added to the packed prediction; stride 16 out.
void ReconstructBlock4x4_sse2(const int16_t* levels, const uint8_t* pred, uint8_t* recon,
                              const uint16_t* scale, uint32_t qpPer);
void Reconstruct4x4_avx(const int16_t* levels, const uint8_t* pred, uint8_t* recon, const uint16_t* scale,
                        uint32_t qpPer);
// The same for a pair; prediction and reconstruction at stride 16.
void ReconstructPair4x4_sse2(const int16_t* levels, const uint8_t* pred, uint8_t* recon,
                             const uint16_t* scale, uint32_t qpPer);
void Reconstruct4x4Pair_avx(const int16_t* levels, const uint8_t* pred, uint8_t* recon, const uint16_t* scale,
                            uint32_t qpPer);
// The same, each block's (0, 0) taken as already dequantised; both at `stride`.
void ReconstructPair4x4KeepDc_sse2(const int16_t* levels, const uint8_t* pred, uint8_t* recon,
                                   const uint16_t* scale, uint32_t qpPer, int32_t stride);
void Reconstruct4x4PairKeepDc_avx(const int16_t* levels, const uint8_t* pred, uint8_t* recon,
                                  const uint16_t* scale, uint32_t qpPer, int32_t stride);
// 64 residual values in raster order.
void Residual8x8Block_sse2(const uint8_t* src, const uint8_t* pred, int16_t* out, int32_t stride);
void Residual8x8_avx(const uint8_t* src, const uint8_t* pred, int16_t* out, int32_t stride);
// 64 raster values in place; 1 when a level is nonzero.
uint32_t Quant8x8_sse2(int16_t* coef, const uint16_t* mul, const uint32_t* rounding, uint32_t qbits);
uint32_t Quantise8x8_avx(int16_t* coef, const uint16_t* mul, const uint32_t* rounding, uint32_t qbits);
// 64 raster levels dequantised into `out`, saturated to 16 bits.
void Dequant8x8_sse2(int16_t* out, const int16_t* levels, const uint16_t* scale, uint32_t qpPer);
void Dequantise8x8_avx(int16_t* out, const int16_t* levels, const uint16_t* scale, uint32_t qpPer);
// Prediction plus (residual + 32) >> 6, clipped; reconstruction at stride 16.
void AddResidual8x8_sse2(const int16_t* residual, const uint8_t* pred, uint8_t* recon, int32_t predStride);
void AddResidual8x8_avx(const int16_t* residual, const uint8_t* pred, uint8_t* recon, int32_t predStride);

}  // namespace tvh::transform
