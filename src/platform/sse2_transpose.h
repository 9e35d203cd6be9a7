// Transposes of blocks held in SSE2 registers, shared by the transform and deblocking kernels of every
// layer: 8x8 blocks of 16-bit lanes, and 4x4 and 8x8 blocks of 32-bit lanes. The files that include this
// header compile for different instruction sets, so each keeps a copy of its own.
#pragma once

#include <emmintrin.h>

namespace tvh {
namespace {

// r[i] holds row i on entry and column i on return.
inline void Transpose8x8x16(__m128i* r) {
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

// r[i] holds row i of a 4x4 block of 32-bit lanes on entry and column i on return.
inline void Transpose4x4x32(__m128i* r) {
  const __m128i a = _mm_unpacklo_epi32(r[0], r[1]), b = _mm_unpackhi_epi32(r[0], r[1]);
  const __m128i c = _mm_unpacklo_epi32(r[2], r[3]), d = _mm_unpackhi_epi32(r[2], r[3]);
  r[0] = _mm_unpacklo_epi64(a, c);
  r[1] = _mm_unpackhi_epi64(a, c);
  r[2] = _mm_unpacklo_epi64(b, d);
  r[3] = _mm_unpackhi_epi64(b, d);
}

// An 8x8 block of 32-bit lanes in sixteen registers, row y in r[2 y] (columns 0..3) and r[2 y + 1]
// (columns 4..7), transposed in place as four 4x4 quadrants.
inline void Transpose8x8x32(__m128i* r) {
  __m128i t[16];
  for (int quadrantRow = 0; quadrantRow < 2; ++quadrantRow) {
    for (int quadrantColumn = 0; quadrantColumn < 2; ++quadrantColumn) {
      __m128i q[4];
      for (int j = 0; j < 4; ++j) q[j] = r[2 * (4 * quadrantRow + j) + quadrantColumn];
      Transpose4x4x32(q);
      for (int k = 0; k < 4; ++k) t[2 * (4 * quadrantColumn + k) + quadrantRow] = q[k];
    }
  }
  for (int i = 0; i < 16; ++i) r[i] = t[i];
}

}  // namespace
}  // namespace tvh
