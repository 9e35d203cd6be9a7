// The 16-bit-sample building blocks of the 128-bit residual tiers over caller memory, one body for
// SSE2 and AVX. Coefficients, levels and every intermediate are 32-bit: a residual of 10-bit
// samples transforms to 36 x 1023 in magnitude, beyond 16 bits, so nothing is saturated before the
// quantiser and each block equals the reference exactly. Wide pairs are 32 entries of 32 bits, row v
// holding x 0..3 of the left block, then of the right block; 16-bit pairs the same at 16 bits.
// The tier's source includes this header after residual_simd.h.
#pragma once

#include "core/transform/simd/residual_blocks.h"
#include "core/transform/simd/residual_simd.h"

namespace tvh::transform::TV_SIMD_TIER::blocks {

inline __m128i LoadRounding4(const uint32_t* rounding) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(rounding));
}
inline __m128i Load32(const int32_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store32(int32_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline __m128i LoadLevels4(const int16_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void StoreLevels4(int16_t* p, __m128i level32) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(level32, level32));
}
inline bool AnyNonzero(__m128i acc) {
  return _mm_movemask_epi8(_mm_cmpeq_epi32(acc, _mm_setzero_si128())) != 0xffff;
}

// Levels of one 4x4 row at 32 bits: the 4x4 quantiser of the reference on four coefficients.
inline __m128i QuantRow4(__m128i c, const uint16_t* mul, const uint32_t* rounding, __m128i shift) {
  return QuantLanes32(c, LoadU16x4(mul), LoadRounding4(rounding), shift);
}

// The dequantised rows of one 4x4 block from 16-bit levels (row v at levels + v * levelStride),
// then the inverse transform; with `dc` the (0, 0) entry is that value, already dequantised.
inline void DequantInverse4x4(__m128i* r, const int16_t* levels, int levelStride, const uint16_t* scale,
                              int scaleStride, uint32_t qpPer, const int32_t* dc) {
  const DequantShift s = DequantShift::Make<4>(qpPer);
  for (int v = 0; v < 4; ++v)
    r[v] = DequantRowHigh(LoadLevels4(levels + v * levelStride), scale + v * scaleStride, s);
  if (dc) r[0] = _mm_or_si128(_mm_andnot_si128(_mm_setr_epi32(-1, 0, 0, 0), r[0]), _mm_cvtsi32_si128(*dc));
  Inverse4x4High(r);
}

inline void ForwardTransform4x4PairsHigh(const uint16_t* src, const uint16_t* pred, int32_t* out,
                                         int32_t stride, int32_t blocks, const int32_t* steps) {
  const int pairs = blocks / 2;
  for (int p = 0; p < pairs; ++p) {
    for (int b = 0; b < 2; ++b) {
      __m128i r[4];
      LoadResidualHigh(r, src + 4 * b, pred + 4 * b, stride);
      Forward4x4High(r);
      for (int v = 0; v < 4; ++v) Store32(out + 32 * p + 8 * v + 4 * b, r[v]);
    }
    src += steps[pairs - 1 - p];
    pred += steps[pairs - 1 - p];
  }
}

// Every position but each block's (0, 0), in place at 32 bits; the AC mask, block i in bit n - 1 - i.
inline uint32_t QuantiseAc4x4PairsHigh(int32_t* coef, const uint16_t* mul, const uint32_t* rounding,
                                       uint32_t qbits, int32_t blocks) {
  const __m128i shift = Shift(qbits), notDc = _mm_setr_epi32(0, -1, -1, -1);
  uint32_t mask = 0;
  for (int i = 0; i < blocks; ++i) {
    int32_t* block = coef + 32 * (i / 2) + 4 * (i % 2);
    __m128i acc = _mm_setzero_si128();
    for (int v = 0; v < 4; ++v) {
      const __m128i c = Load32(block + 8 * v);
      __m128i level = QuantRow4(c, mul + 8 * v + 4 * (i % 2), rounding + 4 * v, shift);
      if (v == 0) level = _mm_or_si128(_mm_and_si128(notDc, level), _mm_andnot_si128(notDc, c));
      Store32(block + 8 * v, level);
      acc = _mm_or_si128(acc, v == 0 ? _mm_and_si128(notDc, level) : level);
    }
    mask = (mask << 1) | (AnyNonzero(acc) ? 1u : 0u);
  }
  return mask;
}

// The Intra_16x16 DC stage over the eight pairs of a macroblock (block (bx, by) has its DC at
// 64 by + 32 (bx / 2) + 4 (bx % 2)): DC levels in raster order of the DC matrix, the dequantised
// DCs back in place. True when a DC level is nonzero, which is what the reference reports.
template <typename Coef>
inline uint32_t TransformQuantDc16x16Pairs(Coef* coef, int16_t* dcLevels, uint32_t mul00, uint32_t round2,
                                           uint32_t qbits, uint32_t scale00, uint32_t qpPer) {
  const auto at = [](int b) { return 64 * (b / 4) + 32 * ((b % 4) / 2) + 4 * (b % 2); };
  __m128i dc[4];
  GatherDc16(dc, coef, at);
  const bool nonzero = LumaDcRows<Coef>(dc, dcLevels, mul00, round2, qbits, scale00, qpPer);
  ScatterDc16(coef, dc, at);
  return nonzero ? 1u : 0u;
}

inline void Reconstruct4x4PairKeepDcHigh(const int32_t* coef, const uint16_t* pred, uint16_t* recon,
                                         const uint16_t* scale, uint32_t qpPer, int32_t stride,
                                         uint32_t maximum) {
  const __m128i max = _mm_set1_epi16(static_cast<int16_t>(maximum));
  for (int b = 0; b < 2; ++b) {
    alignas(16) int16_t levels[16];
    for (int v = 0; v < 4; ++v) StoreLevels4(levels + 4 * v, Load32(coef + 8 * v + 4 * b));
    __m128i r[4];
    DequantInverse4x4(r, levels, 4, scale + 4 * b, 8, qpPer, coef + 4 * b);
    StoreReconstructionHigh(recon + 4 * b, stride, pred + 4 * b, stride, r, max);
  }
}

// A wide pair of levels narrowed (saturating) into its two blocks in scan order; every value is
// read before `out`, which may start where `pair` does, is written.
template <bool kField>
inline void ScanPairNarrow(const int32_t* pair, int16_t* out) {
  __m128i row[8];
  for (int i = 0; i < 8; ++i) row[i] = Load32(pair + 4 * i);  // row v of block b at 2 v + b
  for (int b = 0; b < 2; ++b) {
    __m128i lo = _mm_packs_epi32(row[b], row[2 + b]), hi = _mm_packs_epi32(row[4 + b], row[6 + b]);
    ScanRows4x4<kField>(lo, hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * b), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * b + 8), hi);
  }
}

// One packed 4x4 block: 16 raster levels; nonzero when one is.
inline uint32_t ForwardQuant4x4High(const uint16_t* src, const uint16_t* pred, int16_t* out,
                                    const uint16_t* mul, const uint32_t* rounding, uint32_t qbits) {
  __m128i r[4];
  LoadResidualHigh(r, src, pred, 4);
  Forward4x4High(r);
  const __m128i shift = Shift(qbits);
  __m128i acc = _mm_setzero_si128();
  for (int v = 0; v < 4; ++v) {
    const __m128i level = QuantRow4(r[v], mul + 8 * v, rounding + 4 * v, shift);
    StoreLevels4(out + 4 * v, level);
    acc = _mm_or_si128(acc, level);
  }
  return AnyNonzero(acc) ? 1u : 0u;
}

// One pair at stride 16 samples into a 16-bit pair; 2 (left) + 1 (right) for the blocks with a level.
inline uint32_t ForwardQuant4x4PairHigh(const uint16_t* src, const uint16_t* pred, int16_t* out,
                                        const uint16_t* mul, const uint32_t* rounding, uint32_t qbits) {
  const __m128i shift = Shift(qbits);
  uint32_t mask = 0;
  for (int b = 0; b < 2; ++b) {
    __m128i r[4];
    LoadResidualHigh(r, src + 4 * b, pred + 4 * b, 16);
    Forward4x4High(r);
    __m128i acc = _mm_setzero_si128();
    for (int v = 0; v < 4; ++v) {
      const __m128i level = QuantRow4(r[v], mul + 8 * v + 4 * b, rounding + 4 * v, shift);
      StoreLevels4(out + 8 * v + 4 * b, level);
      acc = _mm_or_si128(acc, level);
    }
    mask = (mask << 1) | (AnyNonzero(acc) ? 1u : 0u);
  }
  return mask;
}

inline void Reconstruct4x4High(const int16_t* levels, const uint16_t* pred, uint16_t* recon,
                               const uint16_t* scale, uint32_t qpPer, uint32_t maximum) {
  __m128i r[4];
  DequantInverse4x4(r, levels, 4, scale, 8, qpPer, nullptr);
  StoreReconstructionHigh(recon, 16, pred, 4, r, _mm_set1_epi16(static_cast<int16_t>(maximum)));
}

inline void Reconstruct4x4PairHigh(const int16_t* levels, const uint16_t* pred, uint16_t* recon,
                                   const uint16_t* scale, uint32_t qpPer, uint32_t maximum) {
  const __m128i max = _mm_set1_epi16(static_cast<int16_t>(maximum));
  for (int b = 0; b < 2; ++b) {
    __m128i r[4];
    DequantInverse4x4(r, levels + 4 * b, 8, scale + 4 * b, 8, qpPer, nullptr);
    StoreReconstructionHigh(recon + 4 * b, 16, pred + 4 * b, 16, r, max);
  }
}

// 8x8 blocks of 32-bit values in raster order: half h of row y (columns 4h..4h+3) at 8 y + 4 h.
inline void Load8x8Wide(__m128i* m, const int32_t* block) {
  for (int i = 0; i < 16; ++i) m[i] = Load32(block + 4 * i);
}
inline void Store8x8Wide(int32_t* block, const __m128i* m) {
  for (int i = 0; i < 16; ++i) Store32(block + 4 * i, m[i]);
}

inline void TransposeWiden8x8(int32_t* out, const int16_t* in) {
  __m128i m[16];
  for (int y = 0; y < 8; ++y) {
    const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * y));
    m[2 * y] = _mm_srai_epi32(_mm_unpacklo_epi16(row, row), 16);
    m[2 * y + 1] = _mm_srai_epi32(_mm_unpackhi_epi16(row, row), 16);
  }
  Transpose8x8x32(m);
  Store8x8Wide(out, m);
}

inline void Transpose8x8Wide(int32_t* block) {
  __m128i m[16];
  Load8x8Wide(m, block);
  Transpose8x8x32(m);
  Store8x8Wide(block, m);
}

// One pass down the columns of a raster block, in place.
template <typename Pass>
inline void ColumnPass8x8Wide(int32_t* block, Pass pass) {
  for (int h = 0; h < 2; ++h) {
    I32 s[8];
    for (int y = 0; y < 8; ++y) s[y].v = Load32(block + 8 * y + 4 * h);
    pass(s);
    for (int y = 0; y < 8; ++y) Store32(block + 8 * y + 4 * h, s[y].v);
  }
}
inline void ForwardTransform8x8PassWide(int32_t* block) {
  ColumnPass8x8Wide(block, [](I32* s) { Forward8(s); });
}
inline void InverseTransform8x8PassWide(int32_t* block) {
  ColumnPass8x8Wide(block, [](I32* s) { Inverse8(s); });
}

// 64 raster values in place at 32 bits; 1 when a level is nonzero.
inline uint32_t Quantise8x8High(int32_t* coef, const uint16_t* mul, const uint32_t* rounding,
                                uint32_t qbits) {
  const __m128i shift = Shift(qbits);
  __m128i acc = _mm_setzero_si128();
  for (int i = 0; i < 16; ++i) {
    const __m128i level = QuantRow4(Load32(coef + 4 * i), mul + 4 * i, rounding + 4 * i, shift);
    Store32(coef + 4 * i, level);
    acc = _mm_or_si128(acc, level);
  }
  return AnyNonzero(acc) ? 1u : 0u;
}

// Each level limited to 16 bits, then ((level x scale) << qpPer + 32) >> 6 at 32 bits, in place.
inline void Dequantise8x8High(int32_t* coef, const uint16_t* scale, uint32_t qpPer) {
  const DequantShift s = DequantShift::Make<6>(qpPer);
  for (int i = 0; i < 16; ++i) {
    const __m128i level = Load32(coef + 4 * i);
    Store32(coef + 4 * i, DequantRowHigh(_mm_packs_epi32(level, level), scale + 4 * i, s));
  }
}

inline void AddResidual8x8High(const int32_t* residual, const uint16_t* pred, uint16_t* recon,
                               int32_t predStride, uint32_t maximum) {
  const __m128i max = _mm_set1_epi16(static_cast<int16_t>(maximum));
  for (int half = 0; half < 2; ++half)
    for (int h = 0; h < 2; ++h) {
      __m128i rows[4];
      for (int y = 0; y < 4; ++y) rows[y] = Load32(residual + 8 * (4 * half + y) + 4 * h);
      StoreReconstructionHigh(recon + 64 * half + 4 * h, 16, pred + 4 * half * predStride + 4 * h, predStride,
                              rows, max);
    }
}

}  // namespace tvh::transform::TV_SIMD_TIER::blocks

// The named 16-bit entry points of one tier, in namespace tvh::transform, from the tier's list of
// names (the SSE2 and AVX tiers name the same blocks differently), in the order of the bodies above.
#define TV_DEFINE_RESIDUAL_BLOCKS_HIGH(tier, pairs, quantAc, dc16x16, reconstructKeepDc, zigzagPair,         \
                                       fieldPair, forwardQuant, reconstruct, forwardQuantPair,               \
                                       reconstructPair, transposeWiden, forwardPass, transpose, inversePass, \
                                       quant8, dequant8, add8)                                               \
  void pairs(const uint16_t* src, const uint16_t* pred, int32_t* out, int32_t stride, int32_t blocks,        \
             const int32_t* steps) {                                                                         \
    tier::blocks::ForwardTransform4x4PairsHigh(src, pred, out, stride, blocks, steps);                       \
  }                                                                                                          \
  uint32_t quantAc(int32_t* coef, const uint16_t* mul, const uint32_t* rounding, uint32_t qbits,             \
                   int32_t blocks) {                                                                         \
    return tier::blocks::QuantiseAc4x4PairsHigh(coef, mul, rounding, qbits, blocks);                         \
  }                                                                                                          \
  uint32_t dc16x16(int32_t* coef, int16_t* dcLevels, uint32_t mul00, uint32_t round2, uint32_t qbits,        \
                   uint32_t scale00, uint32_t qpPer) {                                                       \
    return tier::blocks::TransformQuantDc16x16Pairs(coef, dcLevels, mul00, round2, qbits, scale00, qpPer);   \
  }                                                                                                          \
  void reconstructKeepDc(const int32_t* coef, const uint16_t* pred, uint16_t* recon, const uint16_t* scale,  \
                         uint32_t qpPer, int32_t stride, uint32_t maximum) {                                 \
    tier::blocks::Reconstruct4x4PairKeepDcHigh(coef, pred, recon, scale, qpPer, stride, maximum);            \
  }                                                                                                          \
  void zigzagPair(const int32_t* pair, int16_t* out) {                                                       \
    tier::blocks::ScanPairNarrow<false>(pair, out);                                                          \
  }                                                                                                          \
  void fieldPair(const int32_t* pair, int16_t* out) {                                                        \
    tier::blocks::ScanPairNarrow<true>(pair, out);                                                           \
  }                                                                                                          \
  uint32_t forwardQuant(const uint16_t* src, const uint16_t* pred, int16_t* out, const uint16_t* mul,        \
                        const uint32_t* rounding, uint32_t qbits) {                                          \
    return tier::blocks::ForwardQuant4x4High(src, pred, out, mul, rounding, qbits);                          \
  }                                                                                                          \
  void reconstruct(const int16_t* levels, const uint16_t* pred, uint16_t* recon, const uint16_t* scale,      \
                   uint32_t qpPer, uint32_t maximum) {                                                       \
    tier::blocks::Reconstruct4x4High(levels, pred, recon, scale, qpPer, maximum);                            \
  }                                                                                                          \
  uint32_t forwardQuantPair(const uint16_t* src, const uint16_t* pred, int16_t* out, const uint16_t* mul,    \
                            const uint32_t* rounding, uint32_t qbits) {                                      \
    return tier::blocks::ForwardQuant4x4PairHigh(src, pred, out, mul, rounding, qbits);                      \
  }                                                                                                          \
  void reconstructPair(const int16_t* levels, const uint16_t* pred, uint16_t* recon, const uint16_t* scale,  \
                       uint32_t qpPer, uint32_t maximum) {                                                   \
    tier::blocks::Reconstruct4x4PairHigh(levels, pred, recon, scale, qpPer, maximum);                        \
  }                                                                                                          \
  void transposeWiden(int32_t* out, const int16_t* in) {                                                     \
    tier::blocks::TransposeWiden8x8(out, in);                                                                \
  }                                                                                                          \
  void forwardPass(int32_t* block) {                                                                         \
    tier::blocks::ForwardTransform8x8PassWide(block);                                                        \
  }                                                                                                          \
  void transpose(int32_t* block) {                                                                           \
    tier::blocks::Transpose8x8Wide(block);                                                                   \
  }                                                                                                          \
  void inversePass(int32_t* block) {                                                                         \
    tier::blocks::InverseTransform8x8PassWide(block);                                                        \
  }                                                                                                          \
  uint32_t quant8(int32_t* coef, const uint16_t* mul, const uint32_t* rounding, uint32_t qbits) {            \
    return tier::blocks::Quantise8x8High(coef, mul, rounding, qbits);                                        \
  }                                                                                                          \
  void dequant8(int32_t* coef, const uint16_t* scale, uint32_t qpPer) {                                      \
    tier::blocks::Dequantise8x8High(coef, scale, qpPer);                                                     \
  }                                                                                                          \
  void add8(const int32_t* residual, const uint16_t* pred, uint16_t* recon, int32_t predStride,              \
            uint32_t maximum) {                                                                              \
    tier::blocks::AddResidual8x8High(residual, pred, recon, predStride, maximum);                            \
  }

// The 8-bit Intra_16x16 DC stage over pairs and the CAVLC split of an 8x8 block's levels.
#define TV_DEFINE_DC_AND_SPLIT_BLOCKS(tier, dc16x16, split, splitHigh)                                     \
  uint32_t dc16x16(int16_t* coef, int16_t* dcLevels, uint32_t mul00, uint32_t round2, uint32_t qbits,      \
                   uint32_t scale00, uint32_t qpPer) {                                                     \
    return tier::blocks::TransformQuantDc16x16Pairs(coef, dcLevels, mul00, round2, qbits, scale00, qpPer); \
  }                                                                                                        \
  void split(int16_t* out, const int16_t* levels, const uint8_t* scan) {                                   \
    tier::SplitLevels8x8(out, levels, scan);                                                               \
  }                                                                                                        \
  void splitHigh(int16_t* out, const int32_t* levels, const uint8_t* scan) {                               \
    tier::SplitLevels8x8(out, levels, scan);                                                               \
  }
