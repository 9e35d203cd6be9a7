// The DC stages in vector registers: the Intra_16x16 luma DC (halving, 4x4 Hadamard transform,
// quantisation, inverse transform and DC scaling) and the chroma DC of 4:2:0 (2x2) and 4:2:2 (2x4).
// Four values ride in the 32-bit lanes of one register; the transforms are exact in 32 bits, the
// quantiser and the DC scaling form their products at 64 bits, and every result is stored exactly
// as the reference stores it (saturated to 16 bits for 8-bit samples, truncated to 32 bits for
// 16-bit samples), so every tier codes the same levels and the same reconstruction.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <type_traits>

#include "core/transform/quant_tables.h"
#include "platform/sse2_transpose.h"

#ifndef TV_SIMD_TIER
#error "define TV_SIMD_TIER before including this header"
#endif

namespace tvh::transform::TV_SIMD_TIER {

inline __m128i Low32Of64() {
  return _mm_set_epi32(0, -1, 0, -1);
}

// Four 32-bit lanes sign-extended from their low 16 bits after saturation: the value a 16-bit
// coefficient store keeps.
inline __m128i Saturate16Lanes(__m128i v) {
  const __m128i packed = _mm_packs_epi32(v, v);
  return _mm_srai_epi32(_mm_unpacklo_epi16(packed, packed), 16);
}

// sign(c) x min(32767, (|c| x mul + round) >> shift) per 32-bit lane; the products at 64 bits.
// |c| is taken as an unsigned 32-bit value and the quotient stays below 2^32 for shifts of 15 and
// more, so only its low 32 bits are limited.
inline __m128i QuantLanes32(__m128i c, __m128i mul, __m128i round, __m128i shift) {
  const __m128i sign = _mm_srai_epi32(c, 31);
  const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(c, sign), sign);
  const __m128i low32 = Low32Of64();
  __m128i even = _mm_mul_epu32(magnitude, mul);
  __m128i odd = _mm_mul_epu32(_mm_srli_epi64(magnitude, 32), _mm_srli_epi64(mul, 32));
  even = _mm_srl_epi64(_mm_add_epi64(even, _mm_and_si128(round, low32)), shift);
  odd = _mm_srl_epi64(_mm_add_epi64(odd, _mm_srli_epi64(round, 32)), shift);
  const __m128i q = _mm_or_si128(_mm_and_si128(even, low32), _mm_slli_epi64(odd, 32));
  const __m128i small = _mm_cmpeq_epi32(_mm_srli_epi32(q, 15), _mm_setzero_si128());
  const __m128i level = _mm_or_si128(_mm_and_si128(small, q), _mm_andnot_si128(small, _mm_set1_epi32(32767)));
  return _mm_sub_epi32(_mm_xor_si128(level, sign), sign);
}

// (x x scale + kRound) >> 6 per 32-bit lane with the product at 64 bits (floor division, as an
// arithmetic shift of the exact value); `Coef` selects how the result is stored.
template <typename Coef, int kRound>
inline __m128i ScaleDcLanes(__m128i x, uint32_t scale) {
  const __m128i sign = _mm_srai_epi32(x, 31);
  const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(x, sign), sign);
  const __m128i s = _mm_set1_epi32(static_cast<int>(scale));
  // |x| s + kRound for x >= 0; |x| s + 63 - kRound for x < 0, whose quotient is then negated.
  const __m128i round =
      _mm_add_epi32(_mm_set1_epi32(kRound), _mm_and_si128(sign, _mm_set1_epi32(63 - 2 * kRound)));
  const __m128i low32 = Low32Of64();
  const __m128i even =
      _mm_srli_epi64(_mm_add_epi64(_mm_mul_epu32(magnitude, s), _mm_and_si128(round, low32)), 6);
  const __m128i odd = _mm_srli_epi64(
      _mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(magnitude, 32), s), _mm_srli_epi64(round, 32)), 6);
  __m128i lo = _mm_or_si128(_mm_and_si128(even, low32), _mm_slli_epi64(odd, 32));
  if constexpr (std::is_same_v<Coef, int16_t>) {
    // A quotient of 2^31 or more saturates like any other beyond 16 bits.
    const __m128i hi = _mm_or_si128(_mm_srli_epi64(even, 32), _mm_andnot_si128(low32, odd));
    const __m128i big = _mm_or_si128(_mm_cmpgt_epi32(hi, _mm_setzero_si128()), _mm_srai_epi32(lo, 31));
    lo = _mm_or_si128(_mm_andnot_si128(big, lo), _mm_and_si128(big, _mm_set1_epi32(0x7fffffff)));
    return Saturate16Lanes(_mm_sub_epi32(_mm_xor_si128(lo, sign), sign));
  } else {
    return _mm_sub_epi32(_mm_xor_si128(lo, sign), sign);
  }
}

// The 4-point Hadamard transform across four registers: rows (1 1 1 1), (1 1 -1 -1), (1 -1 -1 1),
// (1 -1 1 -1).
inline void Hadamard4Across(__m128i* r) {
  const __m128i t0 = _mm_add_epi32(r[0], r[1]), t1 = _mm_add_epi32(r[2], r[3]);
  const __m128i t2 = _mm_sub_epi32(r[0], r[1]), t3 = _mm_sub_epi32(r[2], r[3]);
  r[0] = _mm_add_epi32(t0, t1);
  r[1] = _mm_sub_epi32(t0, t1);
  r[2] = _mm_sub_epi32(t2, t3);
  r[3] = _mm_add_epi32(t2, t3);
}

// H x M x H of a 4x4 matrix held as four rows.
inline void Hadamard4x4Rows(__m128i* r) {
  Hadamard4Across(r);
  Transpose4x4x32(r);
  Hadamard4Across(r);
  Transpose4x4x32(r);
}

// The Intra_16x16 DC stage on the 16 transform DCs in raster order of the DC matrix (row v of the
// matrix in dc[v]): the dequantised DC values come back in dc, the levels go to `levels` in raster
// order. True when a level is nonzero.
template <typename Coef>
inline bool LumaDcRows(__m128i* dc, int16_t* levels, uint32_t mul, uint32_t round2, uint32_t qbits,
                       uint32_t scale, uint32_t qpPer) {
  for (int v = 0; v < 4; ++v) dc[v] = _mm_srai_epi32(dc[v], 1);
  Hadamard4x4Rows(dc);
  const __m128i m = _mm_set1_epi32(static_cast<int>(mul)), f = _mm_set1_epi32(static_cast<int>(round2));
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(qbits));
  __m128i any = _mm_setzero_si128();
  for (int v = 0; v < 4; ++v) {
    __m128i h = dc[v];
    if constexpr (std::is_same_v<Coef, int16_t>) h = Saturate16Lanes(h);  // stored as a coefficient
    dc[v] = QuantLanes32(h, m, f, shift);
    any = _mm_or_si128(any, dc[v]);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(levels), _mm_packs_epi32(dc[0], dc[1]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + 8), _mm_packs_epi32(dc[2], dc[3]));
  Hadamard4x4Rows(dc);
  const uint32_t dcScale = scale << qpPer;
  for (int v = 0; v < 4; ++v) dc[v] = ScaleDcLanes<Coef, 32>(dc[v], dcScale);
  return _mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) != 0xffff;
}

// The DC matrix of 16 blocks whose DC entry sits at coef[at(b)] for raster block b (4 x by + bx).
template <typename Coef, typename At>
inline void GatherDc16(__m128i* dc, const Coef* coef, At at) {
  for (int v = 0; v < 4; ++v)
    dc[v] = _mm_setr_epi32(coef[at(4 * v)], coef[at(4 * v + 1)], coef[at(4 * v + 2)], coef[at(4 * v + 3)]);
}
template <typename Coef, typename At>
inline void ScatterDc16(Coef* coef, const __m128i* dc, At at) {
  alignas(16) int32_t values[16];
  for (int v = 0; v < 4; ++v) _mm_store_si128(reinterpret_cast<__m128i*>(values + 4 * v), dc[v]);
  for (int b = 0; b < 16; ++b) coef[at(b)] = static_cast<Coef>(values[b]);
}

// Lanes (a0 + a1, a0 - a1, a2 + a3, a2 - a3), then (b0 + b2, b1 + b3, b0 - b2, b1 - b3): the 2x2
// transform of chroma DC (its own inverse up to scaling).
inline __m128i Transform2x2Lanes(__m128i a) {
  const __m128i even = _mm_set_epi32(0, -1, 0, -1), low = _mm_set_epi32(0, 0, -1, -1);
  const __m128i swapped = _mm_shuffle_epi32(a, 0xb1);
  const __m128i b = _mm_or_si128(_mm_and_si128(even, _mm_add_epi32(a, swapped)),
                                 _mm_andnot_si128(even, _mm_sub_epi32(swapped, a)));
  const __m128i across = _mm_shuffle_epi32(b, 0x4e);
  return _mm_or_si128(_mm_and_si128(low, _mm_add_epi32(b, across)),
                      _mm_andnot_si128(low, _mm_sub_epi32(across, b)));
}

// The OR of four levels (each within 16 bits, so the OR of their sign-extended values).
inline int32_t OrOfLanes(__m128i v) {
  v = _mm_or_si128(v, _mm_shuffle_epi32(v, 0x4e));
  return _mm_cvtsi128_si32(_mm_or_si128(v, _mm_shuffle_epi32(v, 0xb1)));
}

// Chroma DC of 4:2:0: dc[i] points at the DC of block i (raster). The levels in the standard's
// order, the dequantised DCs (or zeros) back through the pointers; the OR of the levels.
template <typename Coef>
inline int32_t ChromaDc2x2(Coef* const* dc, int16_t* levels, const QuantParams* p) {
  const int s = static_cast<int>(p->tableSet);
  const __m128i f = Transform2x2Lanes(_mm_setr_epi32(*dc[0], *dc[1], *dc[2], *dc[3]));
  const __m128i l =
      QuantLanes32(f, _mm_set1_epi32(p->quant[s][0]), _mm_set1_epi32(static_cast<int>(2 * p->rounding[s][0])),
                   _mm_cvtsi32_si128(static_cast<int>(p->qpPer) + 16));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(levels), _mm_packs_epi32(l, l));
  const int32_t result = OrOfLanes(l);
  alignas(16) int32_t out[4] = {};
  if (result != 0)
    _mm_store_si128(
        reinterpret_cast<__m128i*>(out),
        ScaleDcLanes<Coef, 0>(Transform2x2Lanes(l), uint32_t{p->dequant[s][0]} << (p->qpPer + 1)));
  for (int i = 0; i < 4; ++i) *dc[i] = static_cast<Coef>(out[i]);
  return result;
}

// Chroma DC of 4:2:2: dc[2 x row + column] for rows 0..3. Levels column by column of the 2x4 DC
// matrix at the DC QP; the dequantised DCs (or zeros) back through the pointers.
template <typename Coef>
inline int32_t ChromaDc2x4(Coef* const* dc, int16_t* levels, const QuantParams* p) {
  const int s = static_cast<int>(p->tableSet);
  const __m128i left = _mm_setr_epi32(*dc[0], *dc[2], *dc[4], *dc[6]);
  const __m128i right = _mm_setr_epi32(*dc[1], *dc[3], *dc[5], *dc[7]);
  // Columns of the 2x4 matrix after the horizontal step, one row per register lane pair.
  __m128i r[4] = {_mm_add_epi32(left, right), _mm_sub_epi32(left, right), _mm_setzero_si128(),
                  _mm_setzero_si128()};
  Transpose4x4x32(r);  // r[row] = (f[row], f[4 + row], 0, 0)
  Hadamard4Across(r);
  Transpose4x4x32(r);  // r[0] = levels 0..3 to be, r[1] = levels 4..7
  const __m128i m = _mm_set1_epi32(p->dcQuant[s][0]);
  const __m128i f = _mm_set1_epi32(static_cast<int>(2 * p->dcRounding[s][0]));
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(p->dcQpPer) + 16);
  r[0] = QuantLanes32(r[0], m, f, shift);
  r[1] = QuantLanes32(r[1], m, f, shift);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(levels), _mm_packs_epi32(r[0], r[1]));
  const int32_t result = OrOfLanes(_mm_or_si128(r[0], r[1]));
  alignas(16) int32_t top[4] = {}, bottom[4] = {};
  if (result != 0) {
    r[2] = r[3] = _mm_setzero_si128();
    Transpose4x4x32(r);
    Hadamard4Across(r);
    Transpose4x4x32(r);  // r[0] = g[0..3], r[1] = g[4..7] before scaling
    const uint32_t scale = uint32_t{p->dcDequant[s][0]} << p->dcQpPer;
    _mm_store_si128(reinterpret_cast<__m128i*>(top),
                    ScaleDcLanes<Coef, 32>(_mm_add_epi32(r[0], r[1]), scale));
    _mm_store_si128(reinterpret_cast<__m128i*>(bottom),
                    ScaleDcLanes<Coef, 32>(_mm_sub_epi32(r[0], r[1]), scale));
  }
  for (int row = 0; row < 4; ++row) {
    *dc[2 * row] = static_cast<Coef>(top[row]);
    *dc[2 * row + 1] = static_cast<Coef>(bottom[row]);
  }
  return result;
}

}  // namespace tvh::transform::TV_SIMD_TIER
