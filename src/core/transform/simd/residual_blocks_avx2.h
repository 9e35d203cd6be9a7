// The building blocks of the AVX2 residual tier over caller memory. A 256-bit register holds one
// row of a strip (the same row of four 4x4 blocks side by side: level (u, v) of block b at entry
// 16 v + 4 b + u) or one row of two 8x8 blocks side by side. 8-bit samples stay in 16-bit lanes
// with the reference's saturation; 16-bit samples keep coefficients and levels at 32 bits (strips
// and 8x8 blocks of i32 in the same layouts), so every block equals the reference exactly. Values
// that the routines hand on travel through the caller's level buffer.
#pragma once

#include <utility>

#include "core/transform/simd/residual_blocks_high.h"
#include "core/transform/simd/residual_high_avx2.h"

namespace tvh::transform::avx2::blocks {

// ---------------------------------------------------------------------------------------------
// 4x4 strips, 8-bit samples.

// Rows of a strip at `stride`: 16 residuals each.
inline void StripResidual(__m256i* r, const uint8_t* src, const uint8_t* pred, int stride) {
  LoadResidualRows<V256>(r, src, pred, stride);
}
// Rows of a chroma 8x8 block as a strip: the upper blocks in the low lane, the lower in the high.
inline void ChromaResidual(__m256i* r, const uint8_t* src, const uint8_t* pred) {
  for (int v = 0; v < 4; ++v)
    r[v] = V256::Sub(V256::LoadPair(src + 8 * v, src + 8 * (v + 4)),
                     V256::LoadPair(pred + 8 * v, pred + 8 * (v + 4)));
}
inline void StoreStrip(int16_t* strip, const __m256i* r) {
  for (int v = 0; v < 4; ++v) V256::Store(strip + 16 * v, r[v]);
}
inline void LoadStrip(__m256i* r, const int16_t* strip) {
  for (int v = 0; v < 4; ++v) r[v] = V256::Load(strip + 16 * v);
}

// The blocks of a strip with a level, leftmost block in bit 3, from the OR of the strip's levels: a
// block's 4 levels of each row lie in one 64-bit lane, so one compare marks the zero blocks, and a
// table of sixteen nibbles turns block b's zero bit into its nonzero bit at 3 - b.
inline uint32_t NonzeroStripBlocks(__m256i acc) {
  const int zero = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(acc, _mm256_setzero_si256())));
  // Nibble z: the bits of z reversed and inverted.
  constexpr uint64_t kNonzero = 0x084C2A6E195D3B7Full;
  return static_cast<uint32_t>(kNonzero >> (4 * zero)) & 15;
}

// Levels of the rows of a strip in place; `keepDc` leaves each block's (0, 0). The 4-bit mask of
// the blocks with a level, leftmost block in bit 3.
template <bool kSplit>
inline uint32_t QuantStrip(__m256i* r, const Quantiser& q, bool keepDc) {
  const __m256i dc = DcLanes<V256>();
  __m256i acc = V256::Zero();
  for (int v = 0; v < 4; ++v) {
    __m256i level = q.Row4<kSplit, V256>(r[v], v);
    if (keepDc && v == 0) {
      level = V256::AndNot(dc, level);
      acc = V256::Or(acc, level);
      level = V256::Or(level, V256::And(dc, r[0]));
    } else {
      acc = V256::Or(acc, level);
    }
    r[v] = level;
  }
  return NonzeroStripBlocks(acc);
}

// Dequantised rows through the inverse transforms; `keepDc` takes each (0, 0) as dequantised.
inline void DequantInverseStrip(__m256i* r, const uint16_t* scale, uint32_t qpPer, bool keepDc) {
  const DequantShift s = DequantShift::Make<4>(qpPer);
  const __m256i dc = DcLanes<V256>();
  for (int v = 0; v < 4; ++v) {
    const __m256i d = DequantRow<V256>(r[v], V256::Row(scale + 8 * v), s);
    r[v] = keepDc && v == 0 ? V256::Or(V256::And(dc, r[0]), V256::AndNot(dc, d)) : d;
  }
  Inverse4x4Pairs<V256>(r);
}

// Whether every coefficient of kRows transformed rows lies within the per-position limits of zeroLevel
// (16 per row): then each level is zero. |c| is taken as the quantiser takes it, 32768 included.
template <int kRows = 4>
inline bool LevelsSurelyZero(const __m256i* r, const uint16_t* limit) {
  __m256i over = _mm256_subs_epu16(_mm256_abs_epi16(r[0]), V256::Load(limit));
  for (int v = 1; v < kRows; ++v)
    over = _mm256_or_si256(over, _mm256_subs_epu16(_mm256_abs_epi16(r[v]), V256::Load(limit + 16 * v)));
  return _mm256_testz_si256(over, over) != 0;
}
inline bool StripLevelsSurelyZero(const __m256i* r, const uint16_t* limit) {
  return LevelsSurelyZero<4>(r, limit);
}

// The forward 4x4 transform of a strip of 8-bit residuals with the column pass first: `r` holds the
// column pass's rows on return from ForwardStripColumns, the coefficients after ForwardStripRows. The
// passes never saturate on such residuals (|c| <= 36 x 255), so the result equals Forward4x4Pairs'.
inline void ForwardStripColumns(__m256i* r) {
  S16<V256> s[4] = {{r[0]}, {r[1]}, {r[2]}, {r[3]}};
  Forward4(s[0], s[1], s[2], s[3]);
  for (int v = 0; v < 4; ++v) r[v] = s[v].v;
}
inline void ForwardStripRows(__m256i* r) {
  TransposePairs<V256>(r);
  ForwardStripColumns(r);
  TransposePairs<V256>(r);
}

// Whether each row of each block of a strip after the column pass sums in magnitude within the
// parameters' zeroLineSum (`limit`): then the row pass leaves no level in it (LineZeroSums).
inline bool StripLinesWithin(const __m256i* r, const int32_t* limit) {
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i m[4];
  for (int v = 0; v < 4; ++v) m[v] = _mm256_madd_epi16(_mm256_abs_epi16(r[v]), ones);
  // 32-bit lane 2 (v % 2) + b % 2 of the 128-bit half b / 2: the sum of row v of block b.
  const __m256i rows01 = _mm256_hadd_epi32(m[0], m[1]), rows23 = _mm256_hadd_epi32(m[2], m[3]);
  const __m256i over = _mm256_or_si256(
      _mm256_cmpgt_epi32(rows01, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(limit))),
      _mm256_cmpgt_epi32(rows23, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(limit + 8))));
  return _mm256_testz_si256(over, over) != 0;
}

// The rows of a strip that keep only each block's DC coefficient, from the column pass: the DC of
// block b is the sum of its four lanes of row 0 (at most 16 x 255 in magnitude).
inline void StripDcOnly(__m256i* r) {
  const __m256i pairs = _mm256_madd_epi16(r[0], _mm256_set1_epi16(1));
  // 32-bit lanes [b0, b1, 0, 0 | b2, b3, 0, 0], spread to the low words of lanes 0 and 2 of each half.
  const __m256i sums = _mm256_hadd_epi32(pairs, _mm256_setzero_si256());
  r[0] = V256::And(DcLanes<V256>(), _mm256_unpacklo_epi32(sums, _mm256_setzero_si256()));
  for (int v = 1; v < 4; ++v) r[v] = V256::Zero();
}

// A strip of inter 4x4 blocks. With `zeroLine` (the parameters' zeroLineSum[1], or null) a strip whose
// column pass lies within it has no level and gets no row pass; a transformed strip within `zeroLevel`
// (the parameters' limits, or null) has none either and is not quantised. These proofs take in the
// SAD bound zeroBlockSad[1] (a block within it has every row within its line sum), which this form
// therefore leaves alone.
template <bool kSplit>
inline uint32_t TransformQuantizeStrip4x4(const uint8_t* src, const uint8_t* pred, int16_t* dst,
                                          const Quantiser& q, const int32_t* zeroLine,
                                          const uint16_t* zeroLevel) {
  __m256i r[4];
  StripResidual(r, src, pred, 16);
  ForwardStripColumns(r);
  if (zeroLine != nullptr && StripLinesWithin(r, zeroLine)) {
    for (int v = 0; v < 4; ++v) V256::Store(dst + 16 * v, V256::Zero());
    return 0;
  }
  ForwardStripRows(r);
  if (zeroLevel != nullptr && StripLevelsSurelyZero(r, zeroLevel)) {
    for (int v = 0; v < 4; ++v) V256::Store(dst + 16 * v, V256::Zero());
    return 0;
  }
  const uint32_t mask = QuantStrip<kSplit>(r, q, false);
  StoreStrip(dst, r);
  return mask;
}

// The residual of every row of a strip whose blocks have no AC level, from the dequantised DC values
// at the DC positions of its first row: (d + 32) >> 6 in each sample of a block with DC value d. The
// inverse transform of a lone DC coefficient is d everywhere, with no step saturating; these are
// AddResidual's terms.
inline __m256i DcOnlyStripResidual(const int16_t* strip) {
  const __m256i dc = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(V256::Load(strip), 0), 0);
  return V256::Srai(V256::AddSat(dc, V256::Set16(32)), 6);
}
// ReconstructStrip4x4 with `keepDc` of such a strip: the same samples. (Chroma strips, and inter
// strips and pairs with DC levels alone, measured no gain from the same.)
inline void ReconstructDcOnlyStrip4x4(const int16_t* strip, const uint8_t* pred, uint8_t* recon) {
  const __m256i residual = DcOnlyStripResidual(strip);
  for (int y = 0; y < 4; ++y) V256::Store(recon + 16 * y, V256::AddSat(residual, V256::Load(pred + 16 * y)));
}

inline void ReconstructStrip4x4(const int16_t* levels, const uint8_t* pred, uint8_t* recon,
                                const uint16_t* scale, uint32_t qpPer, bool keepDc) {
  __m256i r[4];
  LoadStrip(r, levels);
  DequantInverseStrip(r, scale, qpPer, keepDc);
  StoreReconstruction<V256>(recon, 16, pred, 16, r, 4);
}

template <int kStrips>
inline void SubFdctStrips(const uint8_t* src, const uint8_t* pred, int16_t* out) {
  for (int s = 0; s < kStrips; ++s) {
    __m256i r[4];
    StripResidual(r, src + 64 * s, pred + 64 * s, 16);
    Forward4x4Pairs<V256>(r);
    StoreStrip(out + 64 * s, r);
  }
}
template <int kStrips>
inline void SubFdctChroma(const uint8_t* src, const uint8_t* pred, int16_t* out) {
  for (int s = 0; s < kStrips; ++s) {
    __m256i r[4];
    ChromaResidual(r, src + 64 * s, pred + 64 * s);
    Forward4x4Pairs<V256>(r);
    StoreStrip(out + 64 * s, r);
  }
}

// The AC levels of kStrips strips in place; the mask, first strip in the top four bits. The strips set
// in `quiet` (strip s at bit s) are known to have none: their AC positions are cleared unquantised.
template <int kStrips>
inline uint32_t QuantAcStrips(int16_t* levels, const uint16_t* mul, const uint32_t* rounding, uint32_t qbits,
                              uint32_t quiet = 0) {
  const Quantiser q = Quantiser::Wide(mul, rounding, qbits);
  uint32_t mask = 0;
  for (int s = 0; s < kStrips; ++s) {
    __m256i r[4];
    LoadStrip(r, levels + 64 * s);
    if ((quiet >> s) & 1) {
      r[0] = V256::And(DcLanes<V256>(), r[0]);
      for (int v = 1; v < 4; ++v) r[v] = V256::Zero();
      mask <<= 4;
    } else {
      mask = (mask << 4) | QuantStrip<false>(r, q, true);
    }
    StoreStrip(levels + 64 * s, r);
  }
  return mask;
}

// Out of line for the same reason as DequantizeReconstructPair8x8.
[[gnu::noinline]] inline void DequantIdctAddChroma8x8(const int16_t* strip, const uint8_t* pred,
                                                      uint8_t* recon, const uint16_t* scale, uint32_t qpPer) {
  __m256i r[4];
  LoadStrip(r, strip);
  DequantInverseStrip(r, scale, qpPer, true);
  for (int v = 0; v < 4; ++v)
    V256::StorePair(recon + 8 * v, recon + 8 * (v + 4),
                    AddResidual<V256>(r[v], V256::LoadPair(pred + 8 * v, pred + 8 * (v + 4))));
}

// The four blocks of a strip into four consecutive blocks of 16 levels in scan order, in place.
template <bool kField>
inline void ScanStrip(int16_t* strip) {
  __m128i lo[4], hi[4];
  for (int b = 0; b < 4; ++b) {
    const auto row = [&](int v) {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(strip + 16 * v + 4 * b));
    };
    lo[b] = _mm_unpacklo_epi64(row(0), row(1));
    hi[b] = _mm_unpacklo_epi64(row(2), row(3));
  }
  for (int b = 0; b < 4; ++b) {
    ScanRows4x4<kField>(lo[b], hi[b]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(strip + 16 * b), lo[b]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(strip + 16 * b + 8), hi[b]);
  }
}

// The DC entry of block (x, y) of the 16x16 strips lies at 64 y + 4 x.
inline int StripDc(int b) {
  return 64 * (b / 4) + 4 * (b % 4);
}
// The Intra_16x16 DC stage of 16-bit strips: LumaDcRows with the DC matrix in two registers, rows 0
// and 2 in `even`, rows 1 and 3 in `odd`, one row to a 128-bit lane. The products stay at 64 bits and
// every value is limited as there, so the levels and the dequantised values are the same.
struct DcMatrix {
  __m256i even, odd;
};

// H x M x H: across the rows (between the registers and their lanes), then along each row.
inline DcMatrix HadamardDc(DcMatrix m) {
  const __m256i sums = _mm256_add_epi32(m.even, m.odd);   // rows 0 + 1 | 2 + 3
  const __m256i diffs = _mm256_sub_epi32(m.even, m.odd);  // rows 0 - 1 | 2 - 3
  const __m256i sumsSwapped = _mm256_permute2x128_si256(sums, sums, 0x01);
  const __m256i diffsSwapped = _mm256_permute2x128_si256(diffs, diffs, 0x01);
  const __m256i even = _mm256_permute2x128_si256(_mm256_add_epi32(sums, sumsSwapped),
                                                 _mm256_sub_epi32(diffs, diffsSwapped), 0x20);
  const __m256i odd = _mm256_permute2x128_si256(_mm256_sub_epi32(sums, sumsSwapped),
                                                _mm256_add_epi32(diffs, diffsSwapped), 0x20);
  // Along a row (a0, a1, a2, a3): the pair sums and differences, then
  // (s01 + s23, s01 - s23, d01 - d23, d01 + d23).
  const auto along = [](__m256i a) {
    const __m256i alternate = _mm256_setr_epi32(1, -1, 1, -1, 1, -1, 1, -1);
    const __m256i middle = _mm256_setr_epi32(1, -1, -1, 1, 1, -1, -1, 1);
    const __m256i pairs = _mm256_add_epi32(_mm256_sign_epi32(a, alternate), _mm256_shuffle_epi32(a, 0xb1));
    return _mm256_add_epi32(_mm256_shuffle_epi32(pairs, 0x50),
                            _mm256_sign_epi32(_mm256_shuffle_epi32(pairs, 0xfa), middle));
  };
  return {along(even), along(odd)};
}

// Eight 32-bit lanes sign-extended from their low 16 bits after saturation: what a coefficient keeps.
inline __m256i SaturateDcLanes(__m256i v) {
  const __m256i packed = _mm256_packs_epi32(v, v);
  return _mm256_srai_epi32(_mm256_unpacklo_epi16(packed, packed), 16);
}

// QuantLanes32 on eight lanes.
inline __m256i QuantDcLanes(__m256i c, __m256i mul, __m256i round, __m128i shift) {
  const __m256i sign = _mm256_srai_epi32(c, 31);
  const __m256i magnitude = _mm256_sub_epi32(_mm256_xor_si256(c, sign), sign);
  const __m256i low32 = _mm256_set1_epi64x(0xffffffff);
  const __m256i even = _mm256_srl_epi64(_mm256_add_epi64(_mm256_mul_epu32(magnitude, mul), round), shift);
  const __m256i odd = _mm256_srl_epi64(
      _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(magnitude, 32), mul), round), shift);
  const __m256i q = _mm256_or_si256(_mm256_and_si256(even, low32), _mm256_slli_epi64(odd, 32));
  const __m256i level = _mm256_min_epu32(q, _mm256_set1_epi32(32767));
  return _mm256_sub_epi32(_mm256_xor_si256(level, sign), sign);
}

// ScaleDcLanes<int16_t, 32> on eight lanes: (x scale + 32) >> 6 with the product at 64 bits (floor
// division), saturated to 16 bits.
inline __m256i ScaleDcLanes16(__m256i x, __m256i scale) {
  const __m256i sign = _mm256_srai_epi32(x, 31);
  const __m256i magnitude = _mm256_sub_epi32(_mm256_xor_si256(x, sign), sign);
  // |x| s + 32 for x >= 0; |x| s + 31 for x < 0, whose quotient is then negated.
  const __m256i round = _mm256_add_epi32(_mm256_set1_epi32(32), sign);
  const __m256i low32 = _mm256_set1_epi64x(0xffffffff);
  const auto quotient = [&](__m256i m, __m256i r) {
    // From 32768 on every quotient saturates alike, negated or not.
    const __m256i q = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epu32(m, scale), r), 6);
    const __m256i limit = _mm256_set1_epi64x(32768);
    return _mm256_blendv_epi8(q, limit, _mm256_cmpgt_epi64(q, limit));
  };
  const __m256i even = quotient(magnitude, _mm256_and_si256(round, low32));
  const __m256i odd = quotient(_mm256_srli_epi64(magnitude, 32), _mm256_srli_epi64(round, 32));
  const __m256i level = _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
  return SaturateDcLanes(_mm256_sub_epi32(_mm256_xor_si256(level, sign), sign));
}

// Out of line: inlined into its callers it crowds out the inlining of the drivers around it.
[[gnu::noinline]] inline uint32_t QuantLumaDcStrips(int16_t* strips, int16_t* dcLevels, uint32_t mul00,
                                                    uint32_t round2, uint32_t qbits, uint32_t scale00,
                                                    uint32_t qpPer) {
  // Row v of the DC matrix is entries 0, 4, 8, 12 of row 0 of strip v: the even entries widened in
  // place, then gathered into one lane.
  const __m256i even16 = _mm256_setr_epi16(1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0);
  const __m256i toLow = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  const auto row = [&](int v) {
    return _mm256_permutevar8x32_epi32(_mm256_madd_epi16(V256::Load(strips + 64 * v), even16), toLow);
  };
  DcMatrix m = {_mm256_blend_epi32(row(0), row(2), 0xf0), _mm256_blend_epi32(row(1), row(3), 0xf0)};
  m.even = _mm256_srai_epi32(m.even, 1);
  m.odd = _mm256_srai_epi32(m.odd, 1);
  m = HadamardDc(m);
  const __m256i mul = _mm256_set1_epi64x(mul00), round = _mm256_set1_epi64x(round2);
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(qbits));
  // The transformed values are stored as coefficients: saturated to 16 bits.
  m.even = QuantDcLanes(SaturateDcLanes(m.even), mul, round, shift);
  m.odd = QuantDcLanes(SaturateDcLanes(m.odd), mul, round, shift);
  // Rows 0, 1 in the low lane, 2, 3 in the high: the raster order of the matrix.
  V256::Store(dcLevels, _mm256_packs_epi32(m.even, m.odd));
  const __m256i any = _mm256_or_si256(m.even, m.odd);
  const bool nonzero = _mm256_testz_si256(any, any) == 0;
  m = HadamardDc(m);
  const __m256i scale = _mm256_set1_epi64x(static_cast<uint32_t>(scale00 << qpPer));
  m.even = ScaleDcLanes16(m.even, scale);
  m.odd = ScaleDcLanes16(m.odd, scale);
  // Back into entries 0, 4, 8, 12 of row 0 of each strip: lane k of the row to 32-bit lane 2k.
  const __m256i spread = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const auto put = [&](int v, __m256i rowValues) {
    int16_t* at = strips + 64 * v;
    V256::Store(at, _mm256_blend_epi16(V256::Load(at), _mm256_permutevar8x32_epi32(rowValues, spread), 0x11));
  };
  put(0, m.even);
  put(1, m.odd);
  put(2, _mm256_permute2x128_si256(m.even, m.even, 0x11));
  put(3, _mm256_permute2x128_si256(m.odd, m.odd, 0x11));
  return nonzero ? 1u : 0u;
}

template <typename Coef>
inline uint32_t QuantLumaDcStrips(Coef* strips, int16_t* dcLevels, uint32_t mul00, uint32_t round2,
                                  uint32_t qbits, uint32_t scale00, uint32_t qpPer) {
  __m128i dc[4];
  GatherDc16(dc, strips, StripDc);
  const bool nonzero = LumaDcRows<Coef>(dc, dcLevels, mul00, round2, qbits, scale00, qpPer);
  ScatterDc16(strips, dc, StripDc);
  return nonzero ? 1u : 0u;
}

// ---------------------------------------------------------------------------------------------
// 4x4 strips, 16-bit samples: pairs of blocks in the two lanes of 32-bit rows.

// One pair of a 32-bit strip (blocks 2k and 2k + 1): rows v at strip + 16 v + 8 k.
inline void LoadStripPair32(__m256i* r, const int32_t* strip, int k) {
  for (int v = 0; v < 4; ++v)
    r[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(strip + 16 * v + 8 * k));
}
inline void StoreStripPair32(int32_t* strip, int k, const __m256i* r) {
  for (int v = 0; v < 4; ++v) _mm256_storeu_si256(reinterpret_cast<__m256i*>(strip + 16 * v + 8 * k), r[v]);
}

// Residual and exact forward transform of kStrips 32-bit strips of a `width`-sample-wide area:
// a 16x16 area (strip s = rows 4s..4s+3) or a chroma 8-wide area (strip s = rows 8s..8s+7, the
// upper blocks first).
template <int kStrips>
inline void SubFdctStripsHigh(const uint16_t* src, const uint16_t* pred, int32_t* out, int width) {
  for (int s = 0; s < kStrips; ++s)
    for (int k = 0; k < 2; ++k) {
      const int at = width == 16 ? 64 * s + 8 * k : 64 * s + 32 * k;
      __m256i r[4];
      LoadResidualHighPair(r, src + at, pred + at, width);
      ForwardHighPair(r);
      StoreStripPair32(out + 64 * s, k, r);
    }
}

// The AC levels of kStrips 32-bit strips in place (32-bit levels); the mask, strip 0 on top.
template <int kStrips>
inline uint32_t QuantAcStripsHigh(int32_t* strips, const uint16_t* mul, const uint32_t* rounding,
                                  uint32_t qbits) {
  uint32_t mask = 0;
  for (int s = 0; s < kStrips; ++s) {
    for (int b = 0; b < 4; ++b) {
      int32_t* block = strips + 64 * s + 4 * b;
      const __m128i shift = Shift(qbits), notDc = _mm_setr_epi32(0, -1, -1, -1);
      __m128i acc = _mm_setzero_si128();
      for (int v = 0; v < 4; ++v) {
        const __m128i c = Load32(block + 16 * v);
        __m128i level = QuantRow4(c, mul + 8 * v + 4 * (b % 2), rounding + 4 * v, shift);
        if (v == 0) {
          acc = _mm_or_si128(acc, _mm_and_si128(notDc, level));
          level = _mm_or_si128(_mm_and_si128(notDc, level), _mm_andnot_si128(notDc, c));
        } else {
          acc = _mm_or_si128(acc, level);
        }
        Store32(block + 16 * v, level);
      }
      mask = (mask << 1) | (AnyNonzero(acc) ? 1u : 0u);
    }
  }
  return mask;
}

// Rows of a pair of 32-bit levels dequantised (each level limited to 16 bits) and inverse
// transformed; with `keepDc` each (0, 0) is taken as dequantised.
inline void DequantInversePairHigh(__m256i* r, const uint16_t* scale, uint32_t qpPer, bool keepDc) {
  const DequantShift s = DequantShift::Make<4>(qpPer);
  const __m256i first = _mm256_setr_epi32(-1, 0, 0, 0, -1, 0, 0, 0);
  for (int v = 0; v < 4; ++v) {
    const __m256i d = DequantRowHighPair(_mm256_packs_epi32(r[v], r[v]), scale + 8 * v, s);
    r[v] =
        keepDc && v == 0 ? _mm256_or_si256(_mm256_and_si256(first, r[0]), _mm256_andnot_si256(first, d)) : d;
  }
  InverseHighPair(r);
}

// A 32-bit strip (DC words dequantised) onto its prediction: four rows of 16 at stride 16, or a
// chroma 8x8 block at stride 8.
inline void DequantIdctAddStripHigh(const int32_t* strip, const uint16_t* pred, uint16_t* recon,
                                    const uint16_t* scale, uint32_t qpPer, uint32_t maximum, bool chroma) {
  const __m128i max = _mm_set1_epi16(static_cast<int16_t>(maximum));
  for (int k = 0; k < 2; ++k) {
    __m256i r[4];
    LoadStripPair32(r, strip, k);
    DequantInversePairHigh(r, scale, qpPer, true);
    const int at = chroma ? 32 * k : 8 * k;
    StoreReconstructionHighPair(recon + at, pred + at, chroma ? 8 : 16, r, max);
  }
}

// 16-bit levels of a strip: rows of a pair (8 levels at strip + 16 v + 8 k) as the two lanes of a
// dequantiser input.
inline __m256i PairLevels(const int16_t* strip, int v, int k) {
  const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(strip + 16 * v + 8 * k));
  return _mm256_permute4x64_epi64(_mm256_castsi128_si256(l), 0x50);
}

inline uint32_t TransformQuantizeStrip4x4High(const uint16_t* src, const uint16_t* pred, int16_t* dst,
                                              const uint16_t* mul, const uint32_t* rounding, uint32_t qbits) {
  const __m128i shift = Shift(qbits);
  uint32_t mask = 0;
  for (int k = 0; k < 2; ++k) {
    __m256i r[4];
    LoadResidualHighPair(r, src + 8 * k, pred + 8 * k, 16);
    ForwardHighPair(r);
    __m256i acc = _mm256_setzero_si256();
    for (int v = 0; v < 4; ++v) {
      const __m256i level = QuantRowHighPair(r[v], mul + 8 * v, rounding + 4 * v, shift);
      acc = _mm256_or_si256(acc, level);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16 * v + 8 * k), _mm256_castsi256_si128(level));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16 * v + 8 * k + 4),
                       _mm256_extracti128_si256(level, 1));
    }
    const uint32_t zeros =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(acc, _mm256_setzero_si256())));
    mask = (mask << 2) | ((zeros & 0xff) != 0xff ? 2u : 0u) | (((zeros >> 16) & 0xff) != 0xff ? 1u : 0u);
  }
  return mask;
}

inline void ReconstructStrip4x4High(const int16_t* levels, const uint16_t* pred, uint16_t* recon,
                                    const uint16_t* scale, uint32_t qpPer, uint32_t maximum) {
  const __m128i max = _mm_set1_epi16(static_cast<int16_t>(maximum));
  const DequantShift s = DequantShift::Make<4>(qpPer);
  for (int k = 0; k < 2; ++k) {
    __m256i r[4];
    for (int v = 0; v < 4; ++v) r[v] = DequantRowHighPair(PairLevels(levels, v, k), scale + 8 * v, s);
    InverseHighPair(r);
    StoreReconstructionHighPair(recon + 8 * k, pred + 8 * k, 16, r, max);
  }
}

// ---------------------------------------------------------------------------------------------
// 8x8 blocks, 8-bit samples: a row of two blocks side by side per register (pair layout: row y
// of the left block, then of the right one, 16 entries a row).

inline void TransformPair8x8(const uint8_t* src, const uint8_t* pred, int16_t* out) {
  __m256i r[8];
  for (int y = 0; y < 8; ++y) r[y] = V256::Sub(V256::Load(src + 16 * y), V256::Load(pred + 16 * y));
  Forward8x8<V256>(r);
  for (int y = 0; y < 8; ++y) V256::Store(out + 16 * y, r[y]);
}
// Levels of a pair in place; bit 0 for the left block, bit 1 for the right one.
inline uint32_t QuantizePair8x8(int16_t* pair, const uint16_t* mul, const uint32_t* rounding,
                                uint32_t qbits) {
  const __m128i shift = Shift(qbits);
  __m256i acc = V256::Zero();
  for (int y = 0; y < 8; ++y) {
    const __m256i level = QuantRow<V256>(V256::Load(pair + 16 * y), V256::Row(mul + 8 * y),
                                         V256::Row(rounding + 8 * y), V256::Row(rounding + 8 * y + 4), shift);
    V256::Store(pair + 16 * y, level);
    acc = V256::Or(acc, level);
  }
  // Block 0 in the low 128-bit lane (64-bit lanes 0 and 1), block 1 in the high one.
  const int zero = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(acc, _mm256_setzero_si256())));
  return ((zero & 3) != 3 ? 1u : 0u) | ((zero & 12) != 12 ? 2u : 0u);
}

// The dequantised coefficients of the pair 256 entries behind `half`, written at `half`.
inline void DequantizePair8x8(int16_t* half, const uint16_t* scale, uint32_t qpPer) {
  const DequantShift s = DequantShift::Make<6>(qpPer);
  for (int y = 0; y < 8; ++y)
    V256::Store(half + 16 * y,
                DequantRow<V256>(V256::Load(half + 256 + 16 * y), V256::Row(scale + 8 * y), s));
}

inline void ReconstructPair8x8(uint8_t* recon, const uint8_t* pred, const int16_t* coef) {
  __m256i r[8];
  for (int y = 0; y < 8; ++y) r[y] = V256::Load(coef + 16 * y);
  Inverse8x8<V256>(r);
  StoreReconstruction<V256>(recon, 16, pred, 16, r, 8);
}

// The levels of a pair's coefficients at `pair`; bit 0 for the left block, bit 1 for the right one.
template <bool kSplit>
inline uint32_t QuantizePairRows8x8(const __m256i* r, int16_t* pair, const Quantiser& q) {
  __m256i acc = V256::Zero();
  for (int y = 0; y < 8; ++y) {
    const __m256i level = q.Row8<kSplit, V256>(r[y], y);
    V256::Store(pair + 16 * y, level);
    acc = V256::Or(acc, level);
  }
  // Block 0 in the low 128-bit lane (64-bit lanes 0 and 1), block 1 in the high one.
  const int zero = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(acc, _mm256_setzero_si256())));
  return ((zero & 3) != 3 ? 1u : 0u) | ((zero & 12) != 12 ? 2u : 0u);
}
// TransformPair8x8 and QuantizePair8x8 in one pass, the coefficients kept in registers: the levels of
// the pair at `pair` and their block bits. A transformed pair within `zeroLevel` (the parameters'
// limits, or null) has no level and is not quantised: zeros, and 0. (The SAD bound zeroBlockSad[1]
// almost never holds where these limits do not, so the pair is transformed without trying it.)
template <bool kSplit>
inline uint32_t TransformQuantizePair8x8(const uint8_t* src, const uint8_t* pred, int16_t* pair,
                                         const Quantiser& q, const uint16_t* zeroLevel) {
  __m256i r[8];
  for (int y = 0; y < 8; ++y) r[y] = V256::Sub(V256::Load(src + 16 * y), V256::Load(pred + 16 * y));
  Forward8x8<V256>(r);
  if (zeroLevel != nullptr && LevelsSurelyZero<8>(r, zeroLevel)) {
    for (int y = 0; y < 8; ++y) V256::Store(pair + 16 * y, V256::Zero());
    return 0;
  }
  return QuantizePairRows8x8<kSplit>(r, pair, q);
}

// DequantizePair8x8 and ReconstructPair8x8 in one pass: the levels of a pair at `pair` onto its
// prediction, the dequantised coefficients kept in registers. Out of line, also in the flattened
// drivers: the call costs less than the registers it would take from the transform around it.
[[gnu::noinline]] inline void DequantizeReconstructPair8x8(uint8_t* recon, const uint8_t* pred,
                                                           const int16_t* pair, const uint16_t* scale,
                                                           uint32_t qpPer) {
  const DequantShift s = DequantShift::Make<6>(qpPer);
  __m256i r[8];
  for (int y = 0; y < 8; ++y) r[y] = DequantRow<V256>(V256::Load(pair + 16 * y), V256::Row(scale + 8 * y), s);
  Inverse8x8<V256>(r);
  StoreReconstruction<V256>(recon, 16, pred, 16, r, 8);
}

// One intra 8x8 block: raster levels at levels + 64; nonzero when one is. Quantised two rows to a
// register, row y in the low 128-bit lane and row y + 1 in the high one.
template <bool kSplit>
inline uint32_t QuantizeIntraRows8x8(int16_t* levels, const __m128i* r, const Quantiser& q) {
  const auto pair = [](const void* low, const void* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(static_cast<const __m128i*>(high)), 1);
  };
  const auto rows = [](const uint16_t* table, int y) {
    return V256::Load(reinterpret_cast<const int16_t*>(table + 8 * y));
  };
  __m256i acc = V256::Zero();
  for (int y = 0; y < 8; y += 2) {
    const __m256i c = _mm256_inserti128_si256(_mm256_castsi128_si256(r[y]), r[y + 1], 1);
    __m256i level;
    if constexpr (kSplit)
      level = QuantRowSplit<V256>(c, rows(q.mul, y), rows(q.notLow, y), rows(q.highUp, y), q.shift);
    else
      level = QuantRow<V256>(c, rows(q.mul, y), pair(q.rounding + 8 * y, q.rounding + 8 * y + 8),
                             pair(q.rounding + 8 * y + 4, q.rounding + 8 * y + 12), q.shift);
    V256::Store(levels + 64 + 8 * y, level);
    acc = V256::Or(acc, level);
  }
  return _mm256_testz_si256(acc, acc) ? 0u : 1u;
}
template <bool kSplit>
inline uint32_t TransformQuantizeIntra8x8(int16_t* levels, const uint8_t* src, const uint8_t* pred,
                                          const Quantiser& q) {
  __m128i r[8];
  for (int y = 0; y < 8; ++y) r[y] = _mm_sub_epi16(V128::Load(src + 8 * y), V128::Load(pred + 8 * y));
  Forward8x8<V128>(r);
  return QuantizeIntraRows8x8<kSplit>(levels, r, q);
}

// The raster levels at levels + 64 onto the prediction (stride 8); entries 0..63 as scratch.
inline void ReconstructIntra8x8(int16_t* levels, const uint8_t* pred, uint8_t* recon, const uint16_t* scale,
                                uint32_t qpPer) {
  const DequantShift s = DequantShift::Make<6>(qpPer);
  __m128i r[8];
  for (int y = 0; y < 8; ++y) {
    r[y] = DequantRow<V128>(V128::Load(levels + 64 + 8 * y), V128::Row(scale + 8 * y), s);
    V128::Store(levels + 8 * y, r[y]);
  }
  Inverse8x8<V128>(r);
  StoreReconstruction<V128>(recon, 16, pred, 8, r, 8);
}

// ---------------------------------------------------------------------------------------------
// 8x8 blocks, 16-bit samples: wide blocks of 64 i32 in raster order, one row per register.

inline void LoadWide8x8(__m256i* r, const int32_t* block) {
  for (int y = 0; y < 8; ++y) r[y] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 8 * y));
}
inline void StoreWide8x8(int32_t* block, const __m256i* r) {
  for (int y = 0; y < 8; ++y) _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 8 * y), r[y]);
}

inline void TransformWide8x8(const uint16_t* src, const uint16_t* pred, int stride, int32_t* out) {
  __m256i r[8];
  for (int y = 0; y < 8; ++y)
    r[y] = _mm256_sub_epi32(LoadU16x8(src + y * stride), LoadU16x8(pred + y * stride));
  Transform8x8Wide(r, [](I32x8* s) { Forward8(s); });
  StoreWide8x8(out, r);
}

// The two blocks of a 16x8 half (stride 16 samples) into two wide blocks, the left one first.
inline void TransformPair8x8High(const uint16_t* src, const uint16_t* pred, int32_t* out) {
  TransformWide8x8(src, pred, 16, out);
  TransformWide8x8(src + 8, pred + 8, 16, out + 64);
}

// 64 raster values in place at 32 bits, a row per register; 1 when a level is nonzero.
inline uint32_t QuantizeWide8x8(int32_t* block, const uint16_t* mul, const uint32_t* rounding,
                                uint32_t qbits) {
  const __m128i shift = Shift(qbits);
  __m256i acc = _mm256_setzero_si256();
  for (int y = 0; y < 8; ++y) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 8 * y));
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rounding + 8 * y));
    const __m256i level16 = QuantRowHighWide(c, mul + 8 * y, f, shift);
    acc = _mm256_or_si256(acc, level16);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 8 * y),
                        _mm256_srai_epi32(_mm256_unpacklo_epi16(level16, level16), 16));
  }
  return _mm256_testz_si256(acc, acc) ? 0u : 1u;
}
// Each level limited to 16 bits, then ((level x scale) << qpPer + 32) >> 6 at 32 bits, in place.
inline void DequantizeWide8x8(int32_t* block, const uint16_t* scale, uint32_t qpPer) {
  const DequantShift s = DequantShift::Make<6>(qpPer);
  for (int y = 0; y < 8; ++y) {
    const __m256i level = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 8 * y));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 8 * y),
                        DequantRowHighPair(_mm256_packs_epi32(level, level), scale + 8 * y, s));
  }
}
inline uint32_t QuantizePair8x8High(int32_t* blocks, const uint16_t* mul, const uint32_t* rounding,
                                    uint32_t qbits) {
  return QuantizeWide8x8(blocks, mul, rounding, qbits) |
         (QuantizeWide8x8(blocks + 64, mul, rounding, qbits) << 1);
}

inline void Reconstruct8x8High(uint16_t* recon, const uint16_t* pred, int predStride, const int32_t* coef,
                               uint32_t maximum) {
  __m256i r[8];
  LoadWide8x8(r, coef);
  Transform8x8Wide(r, [](I32x8* s) { Inverse8(s); });
  StoreReconstructionHighRows(recon, 16, pred, predStride, r, 8,
                              _mm_set1_epi16(static_cast<int16_t>(maximum)));
}

// One intra 8x8 block of 16-bit samples (stride 8): wide levels at bytes 128..383 of `levels`.
inline uint32_t TransformQuantizeIntra8x8High(int16_t* levels, const uint16_t* src, const uint16_t* pred,
                                              const uint16_t* mul, const uint32_t* rounding, uint32_t qbits) {
  int32_t* wide = reinterpret_cast<int32_t*>(levels + 64);
  TransformWide8x8(src, pred, 8, wide);
  return QuantizeWide8x8(wide, mul, rounding, qbits);
}

// ---------------------------------------------------------------------------------------------
// 8x8 scans: level n of the block (the standard's 8x8 zig-zag or field scan) at entry n, or at
// 16 (n mod 4) + n div 4 in the CAVLC order; from a block of a pair (row stride 16), a raster
// block of i16 or a wide block (each level saturated to 16 bits).

// Byte shuffles of an 8x8 scan planned at compile time: output vector j (entries 8 j..8 j + 7) is
// the OR of shuffles of the source rows it draws from.
template <bool kField, bool kCavlc>
struct Scan8x8Shuffles {
  alignas(16) uint8_t mask[8][8][16] = {};
  bool uses[8][8] = {};
  constexpr Scan8x8Shuffles() {
    const uint8_t* scan = kField ? h264::kField8x8 : h264::kZigzag8x8;
    for (int j = 0; j < 8; ++j)
      for (int r = 0; r < 8; ++r)
        for (int b = 0; b < 16; ++b) mask[j][r][b] = 0x80;
    for (int d = 0; d < 64; ++d) {
      const int n = kCavlc ? 4 * (d % 16) + d / 16 : d;
      const int row = scan[n] / 8, column = scan[n] % 8, j = d / 8, lane = d % 8;
      mask[j][row][2 * lane] = static_cast<uint8_t>(2 * column);
      mask[j][row][2 * lane + 1] = static_cast<uint8_t>(2 * column + 1);
      uses[j][row] = true;
    }
  }
};
template <bool kField, bool kCavlc>
inline constexpr Scan8x8Shuffles<kField, kCavlc> kScan8x8Shuffles{};

template <bool kField, bool kCavlc, int kOut, int kRow>
inline __m128i ScanTerm(const __m128i* rows) {
  constexpr const auto& kS = kScan8x8Shuffles<kField, kCavlc>;
  if constexpr (kS.uses[kOut][kRow])
    return _mm_shuffle_epi8(rows[kRow],
                            _mm_load_si128(reinterpret_cast<const __m128i*>(kS.mask[kOut][kRow])));
  else
    return _mm_setzero_si128();
}
template <bool kField, bool kCavlc, int kOut, int... kRows>
inline __m128i ScanOutput(const __m128i* rows, std::integer_sequence<int, kRows...>) {
  __m128i out = _mm_setzero_si128();
  ((out = _mm_or_si128(out, ScanTerm<kField, kCavlc, kOut, kRows>(rows))), ...);
  return out;
}
template <bool kField, bool kCavlc, int... kOuts>
inline void ScanOutputs(int16_t* dst, const __m128i* rows, std::integer_sequence<int, kOuts...>) {
  ((_mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8 * kOuts),
                     ScanOutput<kField, kCavlc, kOuts>(rows, std::make_integer_sequence<int, 8>()))),
   ...);
}

// One 8x8 block (rows kRowStride apart; 32-bit levels saturated to 16 bits) into its scan order.
template <typename Level, int kRowStride, bool kField, bool kCavlc>
inline void Scan8x8(int16_t* dst, const Level* src) {
  __m128i rows[8];
  for (int y = 0; y < 8; ++y) {
    if constexpr (sizeof(Level) == 4)
      rows[y] = _mm_packs_epi32(Load32(src + kRowStride * y), Load32(src + kRowStride * y + 4));
    else
      rows[y] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + kRowStride * y));
  }
  ScanOutputs<kField, kCavlc>(dst, rows, std::make_integer_sequence<int, 8>());
}

}  // namespace tvh::transform::avx2::blocks
