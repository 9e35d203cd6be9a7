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

// The Intra_16x16 DC stage over the eight pairs of a macroblock (the DC of block (bx, by) at
// 64 by + 32 (bx / 2) + 4 (bx % 2)): halving, Hadamard transform, quantisation with the (0, 0)
// multiplier `mul00`, twice its rounding `round2` and `qbits`, DC levels to `dcLevels` in raster
// order of the DC matrix, then the inverse transform and the DC scaling with `scale00` and `qpPer`
// back into the DC positions. Nonzero when a DC level is nonzero.
uint32_t LumaDcTransformQuant_sse2(int16_t* coef, int16_t* dcLevels, uint32_t mul00, uint32_t round2,
                                   uint32_t qbits, uint32_t scale00, uint32_t qpPer);
uint32_t TransformQuantDc16x16_avx(int16_t* coef, int16_t* dcLevels, uint32_t mul00, uint32_t round2,
                                   uint32_t qbits, uint32_t scale00, uint32_t qpPer);
// The CAVLC order of an 8x8 block's raster levels: out[16 j + k] = levels[scan[4 k + j]], the low
// 16 bits of 32-bit levels; `scan` is the 8x8 zig-zag or field scan as raster positions.
void SplitLevels8x8_sse2(int16_t* out, const int16_t* levels, const uint8_t* scan);
void SplitLevels8x8_avx(int16_t* out, const int16_t* levels, const uint8_t* scan);
void SplitLevels8x8High_sse2(int16_t* out, const int32_t* levels, const uint8_t* scan);
void SplitLevels8x8High_avx(int16_t* out, const int32_t* levels, const uint8_t* scan);

// The 16-bit-sample building blocks. Samples are u16 (strides and steps in samples); coefficients
// and AC levels of the pair forms are 32-bit wide pairs (32 entries, the layout of the 16-bit
// pairs), the single-block and inter pair forms produce 16-bit levels. All arithmetic is exact at
// 32 bits (products at 64), so every block equals the reference at the depths the encoder codes.
// Residual and forward transform of blocks / 2 pairs into consecutive wide pairs.
void ResidualFdct4x4Pairs_sse2_16(const uint16_t* src, const uint16_t* pred, int32_t* out, int32_t stride,
                                  int32_t blocks, const int32_t* steps);
void ForwardTransform4x4PairsHigh_avx(const uint16_t* src, const uint16_t* pred, int32_t* out, int32_t stride,
                                      int32_t blocks, const int32_t* steps);
// In place, every position but each block's (0, 0); levels stay 32-bit; the AC mask.
uint32_t QuantAc4x4Pairs_sse2_16(int32_t* coef, const uint16_t* mul, const uint32_t* rounding, uint32_t qbits,
                                 int32_t blocks);
uint32_t QuantiseAc4x4PairsHigh_avx(int32_t* coef, const uint16_t* mul, const uint32_t* rounding,
                                    uint32_t qbits, int32_t blocks);
// The Intra_16x16 DC stage on wide pairs; the dequantised DCs written as 32-bit values.
uint32_t LumaDcTransformQuant_sse2_16(int32_t* coef, int16_t* dcLevels, uint32_t mul00, uint32_t round2,
                                      uint32_t qbits, uint32_t scale00, uint32_t qpPer);
uint32_t TransformQuantDc16x16High_avx(int32_t* coef, int16_t* dcLevels, uint32_t mul00, uint32_t round2,
                                       uint32_t qbits, uint32_t scale00, uint32_t qpPer);
// A wide pair reconstructed with each block's (0, 0) taken as dequantised; clip to 0..maximum.
void ReconstructPair4x4KeepDc_sse2_16(const int32_t* coef, const uint16_t* pred, uint16_t* recon,
                                      const uint16_t* scale, uint32_t qpPer, int32_t stride,
                                      uint32_t maximum);
void Reconstruct4x4PairKeepDcHigh_avx(const int32_t* coef, const uint16_t* pred, uint16_t* recon,
                                      const uint16_t* scale, uint32_t qpPer, int32_t stride,
                                      uint32_t maximum);
// A wide pair of levels, saturated to 16 bits, into its two blocks in scan order (32 entries); out
// may start where pair does.
void ScanZigzag4x4PairNarrow_sse2_16(const int32_t* pair, int16_t* out);
void ScanField4x4PairNarrow_sse2_16(const int32_t* pair, int16_t* out);
void ZigzagScan4x4PairHigh_avx(const int32_t* pair, int16_t* out);
void FieldScan4x4PairHigh_avx(const int32_t* pair, int16_t* out);
// One packed 4x4 block into 16 raster levels; nonzero when one is.
uint32_t ResidualFdctQuant4x4_sse2_16(const uint16_t* src, const uint16_t* pred, int16_t* out,
                                      const uint16_t* mul, const uint32_t* rounding, uint32_t qbits);
uint32_t ForwardQuant4x4High_avx(const uint16_t* src, const uint16_t* pred, int16_t* out, const uint16_t* mul,
                                 const uint32_t* rounding, uint32_t qbits);
// 16 raster levels onto the packed prediction; reconstruction at stride 16.
void ReconstructBlock4x4_sse2_16(const int16_t* levels, const uint16_t* pred, uint16_t* recon,
                                 const uint16_t* scale, uint32_t qpPer, uint32_t maximum);
void Reconstruct4x4High_avx(const int16_t* levels, const uint16_t* pred, uint16_t* recon,
                            const uint16_t* scale, uint32_t qpPer, uint32_t maximum);
// One pair at stride 16 into a 16-bit pair; 2 (left) + 1 (right) for the blocks with a level.
uint32_t ResidualFdctQuant4x4Pair_sse2_16(const uint16_t* src, const uint16_t* pred, int16_t* out,
                                          const uint16_t* mul, const uint32_t* rounding, uint32_t qbits);
uint32_t ForwardQuant4x4PairHigh_avx(const uint16_t* src, const uint16_t* pred, int16_t* out,
                                     const uint16_t* mul, const uint32_t* rounding, uint32_t qbits);
// A 16-bit pair of levels reconstructed; prediction and reconstruction at stride 16.
void ReconstructPair4x4_sse2_16(const int16_t* levels, const uint16_t* pred, uint16_t* recon,
                                const uint16_t* scale, uint32_t qpPer, uint32_t maximum);
void Reconstruct4x4PairHigh_avx(const int16_t* levels, const uint16_t* pred, uint16_t* recon,
                                const uint16_t* scale, uint32_t qpPer, uint32_t maximum);
// 8x8 steps on 64 raster 32-bit values: out[8 a + b] = in[8 b + a] widened; one forward or inverse
// pass down the columns in place; a transpose in place.
void WidenTranspose8x8_sse2_16(int32_t* out, const int16_t* in);
void TransposeWiden8x8_avx(int32_t* out, const int16_t* in);
void Fdct8PassWide_sse2_16(int32_t* block);
void ForwardTransform8x8PassWide_avx(int32_t* block);
void Transpose8x8Wide_sse2_16(int32_t* block);
void Transpose8x8Wide_avx(int32_t* block);
void Idct8PassWide_sse2_16(int32_t* block);
void InverseTransform8x8PassWide_avx(int32_t* block);
// 64 raster values in place, 32-bit levels; 1 when one is nonzero.
uint32_t Quant8x8_sse2_16(int32_t* coef, const uint16_t* mul, const uint32_t* rounding, uint32_t qbits);
uint32_t Quantise8x8High_avx(int32_t* coef, const uint16_t* mul, const uint32_t* rounding, uint32_t qbits);
// 64 levels in place: each limited to 16 bits, then dequantised at 32 bits.
void Dequant8x8_sse2_16(int32_t* coef, const uint16_t* scale, uint32_t qpPer);
void Dequantise8x8High_avx(int32_t* coef, const uint16_t* scale, uint32_t qpPer);
// Prediction plus (residual + 32) >> 6, clipped to 0..maximum; reconstruction at stride 16.
void AddResidual8x8_sse2_16(const int32_t* residual, const uint16_t* pred, uint16_t* recon,
                            int32_t predStride, uint32_t maximum);
void AddResidual8x8High_avx(const int32_t* residual, const uint16_t* pred, uint16_t* recon,
                            int32_t predStride, uint32_t maximum);

}  // namespace tvh::transform
