// 8x8 forward and inverse integer transforms held in registers: rows first, then columns, with
// the reference's arithmetic (16-bit wrapping lanes next to 8-bit samples, 32-bit lanes next to
// 16-bit samples), so the results equal the reference for every input.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "platform/sse2_transpose.h"

namespace tvh::dispatch::simd {
namespace {

struct Lanes16 {
  static __m128i Add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
  static __m128i Sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
  static __m128i Sra(__m128i a, int n) { return _mm_srai_epi16(a, n); }
};
struct Lanes32 {
  static __m128i Add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
  static __m128i Sub(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
  static __m128i Sra(__m128i a, int n) { return _mm_srai_epi32(a, n); }
};

template <class L>
inline void Forward8(const __m128i* x, __m128i* y) {
  const __m128i s07 = L::Add(x[0], x[7]), s16 = L::Add(x[1], x[6]), s25 = L::Add(x[2], x[5]),
                s34 = L::Add(x[3], x[4]);
  const __m128i d07 = L::Sub(x[0], x[7]), d16 = L::Sub(x[1], x[6]), d25 = L::Sub(x[2], x[5]),
                d34 = L::Sub(x[3], x[4]);
  const __m128i a0 = L::Add(s07, s34), a1 = L::Add(s16, s25), a2 = L::Sub(s07, s34), a3 = L::Sub(s16, s25);
  const __m128i a4 = L::Add(L::Add(L::Add(d16, d25), d07), L::Sra(d07, 1));
  const __m128i a5 = L::Sub(L::Sub(L::Sub(d07, d34), d25), L::Sra(d25, 1));
  const __m128i a6 = L::Sub(L::Sub(L::Add(d07, d34), d16), L::Sra(d16, 1));
  const __m128i a7 = L::Add(L::Add(L::Sub(d16, d25), d34), L::Sra(d34, 1));
  y[0] = L::Add(a0, a1);
  y[1] = L::Add(a4, L::Sra(a7, 2));
  y[2] = L::Add(a2, L::Sra(a3, 1));
  y[3] = L::Add(a5, L::Sra(a6, 2));
  y[4] = L::Sub(a0, a1);
  y[5] = L::Sub(a6, L::Sra(a5, 2));
  y[6] = L::Sub(L::Sra(a2, 1), a3);
  y[7] = L::Sub(L::Sra(a4, 2), a7);
}

// f0..f7 of the inverse butterfly (8.5.13).
template <class L>
inline void InverseF(const __m128i* d, __m128i* f) {
  const __m128i e0 = L::Add(d[0], d[4]), e2 = L::Sub(d[0], d[4]);
  const __m128i e4 = L::Sub(L::Sra(d[2], 1), d[6]), e6 = L::Add(d[2], L::Sra(d[6], 1));
  const __m128i e1 = L::Sub(L::Sub(L::Sub(d[5], d[3]), d[7]), L::Sra(d[7], 1));
  const __m128i e3 = L::Sub(L::Sub(L::Add(d[1], d[7]), d[3]), L::Sra(d[3], 1));
  const __m128i e5 = L::Add(L::Add(L::Sub(d[7], d[1]), d[5]), L::Sra(d[5], 1));
  const __m128i e7 = L::Add(L::Add(L::Add(d[3], d[5]), d[1]), L::Sra(d[1], 1));
  f[0] = L::Add(e0, e6);
  f[1] = L::Add(e1, L::Sra(e7, 2));
  f[2] = L::Add(e2, e4);
  f[3] = L::Add(e3, L::Sra(e5, 2));
  f[4] = L::Sub(e2, e4);
  f[5] = L::Sub(L::Sra(e3, 2), e5);
  f[6] = L::Sub(e0, e6);
  f[7] = L::Sub(e7, L::Sra(e1, 2));
}

// Output k pairs f[kFirst[k]] with f[kSecond[k]], added for k < 4 and subtracted from 4 on.
constexpr int kFirst[8] = {0, 2, 4, 6, 6, 4, 2, 0};
constexpr int kSecond[8] = {7, 5, 3, 1, 1, 3, 5, 7};

template <class L>
inline void Inverse8(const __m128i* d, __m128i* g) {
  __m128i f[8];
  InverseF<L>(d, f);
  for (int k = 0; k < 8; ++k)
    g[k] = k < 4 ? L::Add(f[kFirst[k]], f[kSecond[k]]) : L::Sub(f[kFirst[k]], f[kSecond[k]]);
}

// An 8x8 matrix of 32-bit values as lines of two registers (left: entries 0-3, right: 4-7);
// returns its transpose in the same form.
inline void TransposeSides8x8x32(const __m128i* left, const __m128i* right, __m128i* outLeft,
                                 __m128i* outRight) {
  for (int i = 0; i < 4; ++i) {
    outLeft[i] = left[i];
    outLeft[4 + i] = right[i];
    outRight[i] = left[4 + i];
    outRight[4 + i] = right[4 + i];
  }
  Transpose4x4x32(outLeft);
  Transpose4x4x32(outLeft + 4);
  Transpose4x4x32(outRight);
  Transpose4x4x32(outRight + 4);
}

inline __m128i Load(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
inline void Store(void* p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

inline void Fdct8x8_16(int16_t* input, int16_t* output) {
  __m128i r[8], y[8];
  for (int k = 0; k < 8; ++k) r[k] = Load(input + 8 * k);
  Transpose8x8x16(r);
  Forward8<Lanes16>(r, y);  // lane = row, register = horizontal frequency
  Transpose8x8x16(y);
  Forward8<Lanes16>(y, r);  // lane = horizontal frequency, register = vertical frequency
  for (int k = 0; k < 8; ++k) Store(output + 8 * k, r[k]);
}

inline void Fdct8x8_32(int16_t* input, int32_t* output) {
  __m128i r[8];
  for (int k = 0; k < 8; ++k) r[k] = Load(input + 8 * k);
  Transpose8x8x16(r);
  __m128i top[8], bottom[8], yTop[8], yBottom[8];
  for (int k = 0; k < 8; ++k) {
    top[k] = _mm_srai_epi32(_mm_unpacklo_epi16(r[k], r[k]), 16);  // rows 0-3 of column k
    bottom[k] = _mm_srai_epi32(_mm_unpackhi_epi16(r[k], r[k]), 16);
  }
  Forward8<Lanes32>(top, yTop);
  Forward8<Lanes32>(bottom, yBottom);
  // yTop[k] and yBottom[k] hold horizontal frequency k down the rows: the lines of the transpose.
  __m128i left[8], right[8];
  TransposeSides8x8x32(yTop, yBottom, left, right);
  // left[r] / right[r] now hold row r; rebuild it as lines over rows for the vertical pass.
  __m128i outLeft[8], outRight[8];
  Forward8<Lanes32>(left, outLeft);
  Forward8<Lanes32>(right, outRight);
  for (int k = 0; k < 8; ++k) {
    Store(output + 8 * k, outLeft[k]);
    Store(output + 8 * k + 4, outRight[k]);
  }
}

inline void Idct8x8_16(int16_t* output, int16_t* coeffs) {
  __m128i r[8], g[8];
  for (int k = 0; k < 8; ++k) r[k] = Load(coeffs + 8 * k);
  Transpose8x8x16(r);
  Inverse8<Lanes16>(r, g);
  Transpose8x8x16(g);
  __m128i f[8];
  InverseF<Lanes16>(g, f);
  // The last stage in full precision, then (g + 32) >> 6.
  const __m128i round = _mm_set1_epi32(32);
  for (int k = 0; k < 8; ++k) {
    const __m128i a = f[kFirst[k]], b = f[kSecond[k]];
    const __m128i aLo = _mm_srai_epi32(_mm_unpacklo_epi16(a, a), 16),
                  aHi = _mm_srai_epi32(_mm_unpackhi_epi16(a, a), 16);
    const __m128i bLo = _mm_srai_epi32(_mm_unpacklo_epi16(b, b), 16),
                  bHi = _mm_srai_epi32(_mm_unpackhi_epi16(b, b), 16);
    const __m128i lo = k < 4 ? _mm_add_epi32(aLo, bLo) : _mm_sub_epi32(aLo, bLo);
    const __m128i hi = k < 4 ? _mm_add_epi32(aHi, bHi) : _mm_sub_epi32(aHi, bHi);
    Store(output + 8 * k, _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 6),
                                          _mm_srai_epi32(_mm_add_epi32(hi, round), 6)));
  }
}

// Low 16 bits of each 32-bit lane, sign-extended, so that the pack keeps them unchanged.
inline __m128i LowHalf(__m128i v) {
  return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
}

inline void Idct8x8_32(int16_t* output, int32_t* coeffs) {
  __m128i left[8], right[8];
  for (int k = 0; k < 8; ++k) {
    left[k] = Load(coeffs + 8 * k);
    right[k] = Load(coeffs + 8 * k + 4);
  }
  __m128i colTop[8], colBottom[8];  // column c over rows 0-3 and 4-7
  TransposeSides8x8x32(left, right, colTop, colBottom);
  __m128i gTop[8], gBottom[8];
  Inverse8<Lanes32>(colTop, gTop);
  Inverse8<Lanes32>(colBottom, gBottom);
  __m128i rowLeft[8], rowRight[8];
  TransposeSides8x8x32(gTop, gBottom, rowLeft, rowRight);
  __m128i outLeft[8], outRight[8];
  Inverse8<Lanes32>(rowLeft, outLeft);
  Inverse8<Lanes32>(rowRight, outRight);
  const __m128i round = _mm_set1_epi32(32);
  for (int k = 0; k < 8; ++k) {
    const __m128i lo = LowHalf(_mm_srai_epi32(_mm_add_epi32(outLeft[k], round), 6));
    const __m128i hi = LowHalf(_mm_srai_epi32(_mm_add_epi32(outRight[k], round), 6));
    Store(output + 8 * k, _mm_packs_epi32(lo, hi));
  }
}

}  // namespace
}  // namespace tvh::dispatch::simd
