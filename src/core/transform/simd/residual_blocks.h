// The 8-bit building blocks of the 128-bit residual tiers over caller memory, one body for SSE2 and
// AVX: residual and forward transform of pairs, quantisation with nonzero reports, dequantisation
// with inverse transform and reconstruction, and the 8x8 steps. Levels and coefficients use the pair
// layout (row v: x 0..3 of the left block, then of the right block); multiplier and scale rows are
// 8 entries whose last four repeat the first four, rounding offsets 16 (or 64) u32 in raster order.
// The tier's source includes this header after residual_simd.h.
#pragma once

#include "core/transform/simd/residual_simd.h"

namespace tvh::transform::TV_SIMD_TIER::blocks {

inline __m128i Shift(uint32_t qbits) {
  return _mm_cvtsi32_si128(static_cast<int>(qbits));
}

// Levels of row v of a pair; returns them, ORs them into `acc`.
inline __m128i QuantPairRow(__m128i c, const uint16_t* mul, const uint32_t* rounding, int v, __m128i shift) {
  const __m128i round = V128::Row(rounding + 4 * v);
  return QuantRow<V128>(c, V128::Row(mul + 8 * v), round, round, shift);
}

inline void ForwardTransform4x4Pairs(const uint8_t* src, const uint8_t* pred, int16_t* out, int32_t stride,
                                     int32_t blocks, const int32_t* steps) {
  const int pairs = blocks / 2;
  for (int p = 0; p < pairs; ++p) {
    __m128i r[4];
    LoadResidualRows<V128>(r, src, pred, stride);
    Forward4x4Pairs<V128>(r);
    for (int v = 0; v < 4; ++v) V128::Store(out + 32 * p + 8 * v, r[v]);
    src += steps[pairs - 1 - p];
    pred += steps[pairs - 1 - p];
  }
}

// Every position but each block's (0, 0), which keeps its value; the AC mask, block i in bit n - 1 - i.
inline uint32_t QuantiseAc4x4Pairs(int16_t* coef, const uint16_t* mul, const uint32_t* rounding,
                                   uint32_t qbits, int32_t blocks) {
  const __m128i shift = Shift(qbits), dc = DcLanes<V128>();
  uint32_t mask = 0;
  for (int p = 0; p < blocks / 2; ++p) {
    __m128i acc = V128::Zero();
    for (int v = 0; v < 4; ++v) {
      int16_t* row = coef + 32 * p + 8 * v;
      const __m128i c = V128::Load(row);
      __m128i level = QuantPairRow(c, mul, rounding, v, shift);
      if (v == 0) {
        level = V128::AndNot(dc, level);
        V128::Store(row, V128::Or(level, V128::And(dc, c)));
      } else {
        V128::Store(row, level);
      }
      acc = V128::Or(acc, level);
    }
    mask = (mask << 2) | NonzeroBlocks<V128, 2>(acc);
  }
  return mask;
}

// One packed 4x4 block in two registers of two rows each, rows 0-1 and rows 2-3 ("halves").

// Rows as columns: halves of rows become halves of columns.
inline void TransposeHalves(__m128i& r01, __m128i& r23) {
  const __m128i a = _mm_unpacklo_epi16(r01, r23), b = _mm_unpackhi_epi16(r01, r23);
  r01 = _mm_unpacklo_epi16(a, b);
  r23 = _mm_unpackhi_epi16(a, b);
}

// Forward4 down the columns of the halves.
inline void Forward4Halves(__m128i& r01, __m128i& r23) {
  const __m128i r32 = _mm_shuffle_epi32(r23, 0x4e);
  const __m128i s = _mm_add_epi16(r01, r32), d = _mm_sub_epi16(r01, r32);  // s03 | s12, d03 | d12
  const __m128i sSwap = _mm_shuffle_epi32(s, 0x4e), dSwap = _mm_shuffle_epi32(d, 0x4e);
  const __m128i odd1 = _mm_add_epi16(_mm_add_epi16(d, d), dSwap);
  const __m128i odd3 = _mm_sub_epi16(d, _mm_add_epi16(dSwap, dSwap));
  r01 = _mm_unpacklo_epi64(_mm_add_epi16(s, sSwap), odd1);
  r23 = _mm_unpacklo_epi64(_mm_sub_epi16(s, sSwap), odd3);
}

// Inverse4 down the columns of the halves, with the reference's saturation.
inline void Inverse4Halves(__m128i& r01, __m128i& r23) {
  const __m128i e = _mm_adds_epi16(r01, r23), f = _mm_subs_epi16(r01, r23);  // in the low halves
  const __m128i h = _mm_adds_epi16(r01, _mm_srai_epi16(r23, 1));             // in the high halves
  const __m128i g = _mm_subs_epi16(_mm_srai_epi16(r01, 1), r23);
  const __m128i ef = _mm_unpacklo_epi64(e, f), hg = _mm_unpackhi_epi64(h, g);
  r01 = _mm_adds_epi16(ef, hg);
  r23 = _mm_shuffle_epi32(_mm_subs_epi16(ef, hg), 0x4e);
}

// One packed 4x4 block: 16 raster levels; nonzero when one is. The columns are transformed first:
// on 8-bit residuals neither pass saturates (|c| <= 36 x 255), so the order leaves the result alone.
template <bool kSplit>
inline uint32_t ForwardQuant4x4(const uint8_t* src, const uint8_t* pred, int16_t* out,
                                const Quantiser& quantiser) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pred));
  __m128i r01 = _mm_sub_epi16(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(q, zero));
  __m128i r23 = _mm_sub_epi16(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(q, zero));
  Forward4Halves(r01, r23);
  TransposeHalves(r01, r23);
  Forward4Halves(r01, r23);
  TransposeHalves(r01, r23);
  // Quantised with the multipliers and offsets of both rows of each half.
  const auto rows = [](const uint16_t* table, int v) {
    return _mm_unpacklo_epi64(V128::Load(table + 8 * v), V128::Load(table + 8 * v + 8));
  };
  const auto quant = [&](__m128i c, int v) {
    __m128i level;
#ifdef __SSE4_1__
    if constexpr (kSplit)  // the halves of a lone block at entry 32 on, rows v and v + 1 at 32 + 4 v
      level = QuantRowSplit<V128>(c, rows(quantiser.mul, v), V128::Row(quantiser.notLow + 32 + 4 * v),
                                  V128::Row(quantiser.highUp + 32 + 4 * v), quantiser.shift);
    else
#endif
      level = QuantRow<V128>(c, rows(quantiser.mul, v), V128::Row(quantiser.rounding + 4 * v),
                             V128::Row(quantiser.rounding + 4 * v + 4), quantiser.shift);
    V128::Store(out + 4 * v, level);
    return level;
  };
  const __m128i acc = V128::Or(quant(r01, 0), quant(r23, 2));
  return NonzeroBlocks<V128, 1>(acc);
}

// One pair at stride 16, every position; 2 (left) + 1 (right) for the blocks with a level.
inline uint32_t ForwardQuant4x4Pair(const uint8_t* src, const uint8_t* pred, int16_t* out,
                                    const uint16_t* mul, const uint32_t* rounding, uint32_t qbits) {
  __m128i r[4];
  LoadResidualRows<V128>(r, src, pred, 16);
  Forward4x4Pairs<V128>(r);
  const __m128i shift = Shift(qbits);
  __m128i acc = V128::Zero();
  for (int v = 0; v < 4; ++v) {
    const __m128i level = QuantPairRow(r[v], mul, rounding, v, shift);
    V128::Store(out + 8 * v, level);
    acc = V128::Or(acc, level);
  }
  return NonzeroBlocks<V128, 2>(acc);
}

// Dequantised rows of a pair through the inverse transform; `keepDc` takes each (0, 0) as it is.
inline void DequantInversePair(__m128i* r, const uint16_t* scale, uint32_t qpPer, bool keepDc) {
  const DequantShift s = DequantShift::Make<4>(qpPer);
  const __m128i dc = DcLanes<V128>();
  for (int v = 0; v < 4; ++v) {
    const __m128i d = DequantRow<V128>(r[v], V128::Row(scale + 8 * v), s);
    r[v] = keepDc && v == 0 ? V128::Or(V128::And(dc, r[0]), V128::AndNot(dc, d)) : d;
  }
  Inverse4x4Pairs<V128>(r);
}

inline void Reconstruct4x4(const int16_t* levels, const uint8_t* pred, uint8_t* recon, const uint16_t* scale,
                           uint32_t qpPer) {
  // In halves: the row pass runs down the columns of the transpose, then the column pass.
  const DequantShift s = DequantShift::Make<4>(qpPer);
  const auto dequant = [&](int v) {
    const __m128i m = _mm_unpacklo_epi64(V128::Load(scale + 8 * v), V128::Load(scale + 8 * v + 8));
    return DequantRow<V128>(V128::Load(levels + 4 * v), m, s);
  };
  __m128i r01 = dequant(0), r23 = dequant(2);
  TransposeHalves(r01, r23);
  Inverse4Halves(r01, r23);
  TransposeHalves(r01, r23);
  Inverse4Halves(r01, r23);
  const __m128i zero = _mm_setzero_si128();
  const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pred));
  const __m128i rows = _mm_packus_epi16(AddResidual<V128>(r01, _mm_unpacklo_epi8(q, zero)),
                                        AddResidual<V128>(r23, _mm_unpackhi_epi8(q, zero)));
  const auto store = [&](int y, __m128i row) {
    const int32_t word = _mm_cvtsi128_si32(row);
    std::memcpy(recon + 16 * y, &word, 4);
  };
  store(0, rows);
  store(1, _mm_srli_si128(rows, 4));
  store(2, _mm_srli_si128(rows, 8));
  store(3, _mm_srli_si128(rows, 12));
}

inline void Reconstruct4x4Pair(const int16_t* levels, const uint8_t* pred, uint8_t* recon,
                               const uint16_t* scale, uint32_t qpPer, int32_t stride, bool keepDc) {
  __m128i r[4];
  for (int v = 0; v < 4; ++v) r[v] = V128::Load(levels + 8 * v);
  DequantInversePair(r, scale, qpPer, keepDc);
  StoreReconstruction<V128>(recon, stride, pred, stride, r, 4);
}

// The working vectors that a load hands to the one-dimensional 8x8 pass called next: vector i
// holds element i of the eight lines being transformed (lane j = line j).
struct Transposed8x8 {
  __m128i v[8];
};
// 64 raster values, transposed: vector i = column i.
inline void LoadTransposed8x8(Transposed8x8& w, const int16_t* block) {
  for (int y = 0; y < 8; ++y) w.v[y] = V128::Load(block + 8 * y);
  Transpose8<V128>(w.v);
}
// The residual of 8 rows of 8 16-bit samples (saturating 16-bit lanes), transposed.
inline void LoadResidualTransposed8x8High(Transposed8x8& w, const uint16_t* src, const uint16_t* pred,
                                          int32_t stride) {
  for (int y = 0; y < 8; ++y)
    w.v[y] = _mm_subs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + y * stride)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(pred + y * stride)));
  Transpose8<V128>(w.v);
}
// One forward or inverse pass over the handed vectors (saturating 16-bit lanes): row k of out
// receives output k of every line. Load and pass twice transform rows first, then columns, and
// leave the result in natural orientation.
template <bool kInverse>
inline void Transform8x8Pass(Transposed8x8& w, int16_t* out) {
  S16<V128> s[8];
  for (int i = 0; i < 8; ++i) s[i].v = w.v[i];
  if constexpr (kInverse)
    Inverse8(s);
  else
    Forward8(s);
  for (int k = 0; k < 8; ++k) V128::Store(out + 8 * k, s[k].v);
}
inline void ForwardTransform8x8Pass(Transposed8x8& w, int16_t* out) {
  Transform8x8Pass<false>(w, out);
}
inline void InverseTransform8x8Pass(Transposed8x8& w, int16_t* out) {
  Transform8x8Pass<true>(w, out);
}

inline void Residual8x8(const uint8_t* src, const uint8_t* pred, int16_t* out, int32_t stride) {
  for (int y = 0; y < 8; ++y)
    V128::Store(out + 8 * y, V128::Sub(V128::Load(src + y * stride), V128::Load(pred + y * stride)));
}

// 64 raster values in place; 1 when a level is nonzero.
inline uint32_t Quantise8x8(int16_t* coef, const uint16_t* mul, const uint32_t* rounding, uint32_t qbits) {
  const __m128i shift = Shift(qbits);
  __m128i acc = V128::Zero();
  for (int y = 0; y < 8; ++y) {
    const __m128i level = QuantRow<V128>(V128::Load(coef + 8 * y), V128::Row(mul + 8 * y),
                                         V128::Row(rounding + 8 * y), V128::Row(rounding + 8 * y + 4), shift);
    V128::Store(coef + 8 * y, level);
    acc = V128::Or(acc, level);
  }
  return NonzeroBlocks<V128, 1>(acc);
}

inline void Dequantise8x8(int16_t* out, const int16_t* levels, const uint16_t* scale, uint32_t qpPer) {
  const DequantShift s = DequantShift::Make<6>(qpPer);
  for (int y = 0; y < 8; ++y)
    V128::Store(out + 8 * y, DequantRow<V128>(V128::Load(levels + 8 * y), V128::Row(scale + 8 * y), s));
}

inline void AddResidual8x8(const int16_t* residual, const uint8_t* pred, uint8_t* recon, int32_t predStride) {
  for (int y = 0; y < 8; ++y)
    V128::Store(recon + 16 * y,
                AddResidual<V128>(V128::Load(residual + 8 * y), V128::Load(pred + y * predStride)));
}

}  // namespace tvh::transform::TV_SIMD_TIER::blocks

// The named entry points of one tier, in namespace tvh::transform, from the tier's list of names (the
// SSE2 and AVX tiers name the same blocks differently): the four scans, then the blocks above in order.
#define TV_DEFINE_RESIDUAL_BLOCKS(tier, zigzag, field, zigzagPair, fieldPair, pairs, quantAc, forwardQuant, \
                                  forwardQuantPair, reconstruct, reconstructPair, reconstructKeepDc,        \
                                  residual8, quant8, dequant8, add8)                                        \
  void zigzag(int16_t* block) {                                                                             \
    tier::ScanZigzag4x4(block);                                                                             \
  }                                                                                                         \
  void field(int16_t* block) {                                                                              \
    tier::ScanField4x4(block);                                                                              \
  }                                                                                                         \
  void zigzagPair(int16_t* pair) {                                                                          \
    tier::ScanZigzag4x4Pair(pair);                                                                          \
  }                                                                                                         \
  void fieldPair(int16_t* pair) {                                                                           \
    tier::ScanField4x4Pair(pair);                                                                           \
  }                                                                                                         \
  void pairs(const uint8_t* src, const uint8_t* pred, int16_t* out, int32_t stride, int32_t blocks,         \
             const int32_t* steps) {                                                                        \
    tier::blocks::ForwardTransform4x4Pairs(src, pred, out, stride, blocks, steps);                          \
  }                                                                                                         \
  uint32_t quantAc(int16_t* coef, const uint16_t* mul, const uint32_t* rounding, uint32_t qbits,            \
                   int32_t blocks) {                                                                        \
    return tier::blocks::QuantiseAc4x4Pairs(coef, mul, rounding, qbits, blocks);                            \
  }                                                                                                         \
  uint32_t forwardQuant(const uint8_t* src, const uint8_t* pred, int16_t* out, const uint16_t* mul,         \
                        const uint32_t* rounding, uint32_t qbits) {                                         \
    return tier::blocks::ForwardQuant4x4<false>(src, pred, out,                                             \
                                                tier::Quantiser::Wide(mul, rounding, qbits));               \
  }                                                                                                         \
  uint32_t forwardQuantPair(const uint8_t* src, const uint8_t* pred, int16_t* out, const uint16_t* mul,     \
                            const uint32_t* rounding, uint32_t qbits) {                                     \
    return tier::blocks::ForwardQuant4x4Pair(src, pred, out, mul, rounding, qbits);                         \
  }                                                                                                         \
  void reconstruct(const int16_t* levels, const uint8_t* pred, uint8_t* recon, const uint16_t* scale,       \
                   uint32_t qpPer) {                                                                        \
    tier::blocks::Reconstruct4x4(levels, pred, recon, scale, qpPer);                                        \
  }                                                                                                         \
  void reconstructPair(const int16_t* levels, const uint8_t* pred, uint8_t* recon, const uint16_t* scale,   \
                       uint32_t qpPer) {                                                                    \
    tier::blocks::Reconstruct4x4Pair(levels, pred, recon, scale, qpPer, 16, false);                         \
  }                                                                                                         \
  void reconstructKeepDc(const int16_t* levels, const uint8_t* pred, uint8_t* recon, const uint16_t* scale, \
                         uint32_t qpPer, int32_t stride) {                                                  \
    tier::blocks::Reconstruct4x4Pair(levels, pred, recon, scale, qpPer, stride, true);                      \
  }                                                                                                         \
  void residual8(const uint8_t* src, const uint8_t* pred, int16_t* out, int32_t stride) {                   \
    tier::blocks::Residual8x8(src, pred, out, stride);                                                      \
  }                                                                                                         \
  uint32_t quant8(int16_t* coef, const uint16_t* mul, const uint32_t* rounding, uint32_t qbits) {           \
    return tier::blocks::Quantise8x8(coef, mul, rounding, qbits);                                           \
  }                                                                                                         \
  void dequant8(int16_t* out, const int16_t* levels, const uint16_t* scale, uint32_t qpPer) {               \
    tier::blocks::Dequantise8x8(out, levels, scale, qpPer);                                                 \
  }                                                                                                         \
  void add8(const int16_t* residual, const uint8_t* pred, uint8_t* recon, int32_t predStride) {             \
    tier::blocks::AddResidual8x8(residual, pred, recon, predStride);                                        \
  }
