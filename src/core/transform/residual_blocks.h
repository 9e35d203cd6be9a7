// Named building blocks of the SSE2 and AVX residual tiers, for the benchmarks and the tests.
#pragma once

#include <cstdint>

#include "core/transform/quant_tables.h"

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

// The AVX2 building blocks. Strips are four 4x4 blocks side by side, 64 values: level (u, v) of block
// b at 16 v + 4 b + u; a 16x16 area is four strips top to bottom, a chroma 8x8 block one strip (its
// blocks in raster order), a 4:2:2 block two. The 16-bit forms of the Intra_16x16 and chroma steps
// keep coefficients and AC levels in 32-bit strips of the same layout. Masks: block i of n in bit
// n - 1 - i, except the 8x8 pairs (bit 0 the left block). DC stages report a nonzero DC level.
uint32_t TransformQuantizeStrip4x4_avx2(const uint8_t* src, const uint8_t* pred, int16_t* dst,
                                        const uint16_t* mul, const uint32_t* rounding, uint32_t qbits);
void ReconstructStrip4x4_avx2(const int16_t* levels, const uint8_t* pred, uint8_t* recon,
                              const uint16_t* scale, uint32_t qpPer);
uint32_t TransformQuantizeStrip4x4High_avx2(const uint16_t* src, const uint16_t* pred, int16_t* dst,
                                            const uint16_t* mul, const uint32_t* rounding, uint32_t qbits);
void ReconstructStrip4x4High_avx2(const int16_t* levels, const uint16_t* pred, uint16_t* recon,
                                  const uint16_t* scale, uint32_t qpPer, uint32_t maximum);
// In place: the strip's blocks into four consecutive blocks of 16 levels in scan order.
void ZigzagScan4x4Blocks_avx2(int16_t* strip);
void FieldScan4x4Blocks_avx2(int16_t* strip);
// Residual and forward transform into strips: 16x16 at stride 16, chroma 8x8 and 8x16 at stride 8.
void SubFdct16x16_avx2(const uint8_t* src, const uint8_t* pred, int16_t* out);
void SubFdctChroma8x8_avx2(const uint8_t* src, const uint8_t* pred, int16_t* out);
void SubFdctChroma8x16_avx2(const uint8_t* src, const uint8_t* pred, int16_t* out);
void SubFdct16x16High_avx2(const uint16_t* src, const uint16_t* pred, int32_t* out);
void SubFdctChroma8x8High_avx2(const uint16_t* src, const uint16_t* pred, int32_t* out);
void SubFdctChroma8x16High_avx2(const uint16_t* src, const uint16_t* pred, int32_t* out);
// The AC levels of 4, 1 or 2 strips in place (each block's (0, 0) kept); the mask.
uint32_t QuantAc16x16_avx2(int16_t* levels, const uint16_t* mul, const uint32_t* rounding, uint32_t qbits);
uint32_t QuantAcChroma8x8_avx2(int16_t* levels, const uint16_t* mul, const uint32_t* rounding,
                               uint32_t qbits);
uint32_t QuantAcChroma8x16_avx2(int16_t* levels, const uint16_t* mul, const uint32_t* rounding,
                                uint32_t qbits);
uint32_t QuantAc16x16High_avx2(int32_t* levels, const uint16_t* mul, const uint32_t* rounding,
                               uint32_t qbits);
uint32_t QuantAcChroma8x8High_avx2(int32_t* levels, const uint16_t* mul, const uint32_t* rounding,
                                   uint32_t qbits);
uint32_t QuantAcChroma8x16High_avx2(int32_t* levels, const uint16_t* mul, const uint32_t* rounding,
                                    uint32_t qbits);
// The Intra_16x16 DC stage on four strips (the DC of block (x, y) at 64 y + 4 x), as
// LumaDcTransformQuant_sse2.
uint32_t QuantLumaDc_avx2(int16_t* strips, int16_t* dcLevels, uint32_t mul00, uint32_t round2, uint32_t qbits,
                          uint32_t scale00, uint32_t qpPer);
uint32_t QuantLumaDcHigh_avx2(int32_t* strips, int16_t* dcLevels, uint32_t mul00, uint32_t round2,
                              uint32_t qbits, uint32_t scale00, uint32_t qpPer);
// A strip onto its prediction with each (0, 0) taken as dequantised: four rows of 16 at stride 16,
// or a chroma 8x8 block at stride 8.
void DequantIdctAddStrip_avx2(const int16_t* strip, const uint8_t* pred, uint8_t* recon,
                              const uint16_t* scale, uint32_t qpPer);
void DequantIdctAddChroma8x8_avx2(const int16_t* strip, const uint8_t* pred, uint8_t* recon,
                                  const uint16_t* scale, uint32_t qpPer);
void DequantIdctAddStripHigh_avx2(const int32_t* strip, const uint16_t* pred, uint16_t* recon,
                                  const uint16_t* scale, uint32_t qpPer, uint32_t maximum);
void DequantIdctAddChroma8x8High_avx2(const int32_t* strip, const uint16_t* pred, uint16_t* recon,
                                      const uint16_t* scale, uint32_t qpPer, uint32_t maximum);
// The chroma DC stages of 16-bit samples: dc[i] points at the DC of block i; levels in the
// standard's order, the dequantised DCs (or zeros) back through the pointers; the OR of the levels.
int32_t QuantChromaDc2x2High_avx2(int32_t* const* dc, int16_t* levels, const QuantParams* params);
int32_t QuantChromaDc2x4High_avx2(int32_t* const* dc, int16_t* levels, const QuantParams* params);
// 8x8 pairs (two blocks side by side, 16 entries a row) of a 16x8 half at stride 16: coefficients,
// levels in place, the dequantised coefficients of the pair 256 entries behind `half` written at
// `half`, and their reconstruction.
void TransformPair8x8_avx2(const uint8_t* src, const uint8_t* pred, int16_t* out);
uint32_t QuantizePair8x8_avx2(int16_t* pair, const uint16_t* mul, const uint32_t* rounding, uint32_t qbits);
void DequantizePair8x8_avx2(int16_t* half, const uint16_t* scale, uint32_t qpPer);
void ReconstructPair8x8_avx2(uint8_t* recon, const uint8_t* pred, const int16_t* coef);
// 16-bit 8x8 blocks as wide blocks (64 i32, raster): the two blocks of a half, their levels, one
// block dequantised in place, and its reconstruction (prediction stride 16, or 8 for intra).
void TransformPair8x8High_avx2(const uint16_t* src, const uint16_t* pred, int32_t* out);
uint32_t QuantizePair8x8High_avx2(int32_t* blocks, const uint16_t* mul, const uint32_t* rounding,
                                  uint32_t qbits);
void Dequantize8x8High_avx2(int32_t* block, const uint16_t* scale, uint32_t qpPer);
void Reconstruct8x8High_avx2(uint16_t* recon, const uint16_t* pred, const int32_t* coef, uint32_t maximum);
void ReconstructIntra8x8High_avx2(uint16_t* recon, const uint16_t* pred, const int32_t* coef,
                                  uint32_t maximum);
// One intra 8x8 block (stride 8): raster levels at levels + 64 (16-bit samples: wide levels at
// bytes 128..383); 1 when a level is nonzero. The reconstruction uses entries 0..63 as scratch.
uint32_t TransformQuantizeIntra8x8_avx2(int16_t* levels, const uint8_t* src, const uint8_t* pred,
                                        const uint16_t* mul, const uint32_t* rounding, uint32_t qbits);
void ReconstructIntra8x8_avx2(int16_t* levels, const uint8_t* pred, uint8_t* recon, const uint16_t* scale,
                              uint32_t qpPer);
uint32_t TransformQuantizeIntra8x8High_avx2(int16_t* levels, const uint16_t* src, const uint16_t* pred,
                                            const uint16_t* mul, const uint32_t* rounding, uint32_t qbits);
// The 8x8 scans: a block of a pair (row stride 16), a raster block, or a wide block (saturated to
// 16 bits) into the standard's 8x8 zig-zag or field order, or that order split for CAVLC. The
// tables are indexed by 2 x entropy_coding_mode_flag + field scan.
using Scan8x8Fn = void (*)(int16_t* dst, const int16_t* src);
using Scan8x8WideFn = void (*)(int16_t* dst, const int32_t* src);
void ScanPair8x8ZigzagCavlc_avx2(int16_t* dst, const int16_t* src);
void ScanPair8x8FieldCavlc_avx2(int16_t* dst, const int16_t* src);
void ScanPair8x8Zigzag_avx2(int16_t* dst, const int16_t* src);
void ScanPair8x8Field_avx2(int16_t* dst, const int16_t* src);
void ScanRaster8x8ZigzagCavlc_avx2(int16_t* dst, const int16_t* src);
void ScanRaster8x8FieldCavlc_avx2(int16_t* dst, const int16_t* src);
void ScanRaster8x8Zigzag_avx2(int16_t* dst, const int16_t* src);
void ScanRaster8x8Field_avx2(int16_t* dst, const int16_t* src);
void ScanWide8x8ZigzagCavlc_avx2(int16_t* dst, const int32_t* src);
void ScanWide8x8FieldCavlc_avx2(int16_t* dst, const int32_t* src);
void ScanWide8x8Zigzag_avx2(int16_t* dst, const int32_t* src);
void ScanWide8x8Field_avx2(int16_t* dst, const int32_t* src);
extern const Scan8x8Fn InterScan8x8Kernels[4];
extern const Scan8x8WideFn InterScan8x8KernelsHigh[4];
extern const Scan8x8Fn IntraScan8x8Kernels[4];
extern const Scan8x8WideFn IntraScan8x8KernelsHigh[4];

}  // namespace tvh::transform
