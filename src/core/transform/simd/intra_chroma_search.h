// The fused 4:2:0 chroma mode search, for the mode analysis: the DC, Horizontal, Vertical and Plane
// predictions of both components are formed in registers (exactly the IntraPredChroma420 samples),
// measured against the packed sources by SAD or by the 8x8 SATD, and only the best prediction of each
// component is stored. Inline, compiled in the caller's tier: define TV_SIMD_TIER (sse2 for the SSE
// set, avx for the AVX set) before including.
#pragma once

#include "core/transform/simd/intra_search8x8.h"

namespace tvh::transform::TV_SIMD_TIER {

namespace chroma {

namespace small = intra::small;

// Blocks 0, 1 of the upper rows and 2, 3 of the lower rows take dc[0..3].
inline small::Block8 DcOf(const uint8_t* dc) {
  const __m128i upper =
      _mm_unpacklo_epi32(_mm_set1_epi8(static_cast<char>(dc[0])), _mm_set1_epi8(static_cast<char>(dc[1])));
  const __m128i lower =
      _mm_unpacklo_epi32(_mm_set1_epi8(static_cast<char>(dc[2])), _mm_set1_epi8(static_cast<char>(dc[3])));
  const __m128i u = _mm_unpacklo_epi64(upper, upper), l = _mm_unpacklo_epi64(lower, lower);
  return {{u, u, l, l}};
}

inline small::Block8 VerticalOf(const uint8_t* top) {
  const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top));
  const __m128i rows = _mm_unpacklo_epi64(row, row);
  return {{rows, rows, rows, rows}};
}

// The 8x8 Plane prediction (8.3.4.4) in 16-bit lanes: for 8-bit samples every partial sum
// a + b (x - 3) + c (y - 3) + 16 lies within +-2^15, and the final shift and clip are an arithmetic
// shift and an unsigned saturating pack.
inline small::Block8 PlaneOf(const uint8_t* top, const uint8_t* left) {
  // (i + 1) (p[4 + i] - p[2 - i]) for i = 0..3 on both sides at once: the row above in the low four
  // words, the left column in the high four; p[-1] is the corner.
  const __m128i zero = _mm_setzero_si128();
  const auto four = [&](const uint8_t* p, const uint8_t* q) {
    return _mm_unpacklo_epi8(
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(small::Word(p)), _mm_cvtsi32_si128(small::Word(q))), zero);
  };
  const __m128i after = four(top + 4, left + 4);
  const __m128i before = _mm_shufflehi_epi16(_mm_shufflelo_epi16(four(top - 1, left - 1), 0x1b), 0x1b);
  __m128i sums = _mm_madd_epi16(_mm_sub_epi16(after, before), _mm_setr_epi16(1, 2, 3, 4, 1, 2, 3, 4));
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0xb1));
  const int gradH = _mm_cvtsi128_si32(sums), gradV = _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
  const int b = (34 * gradH + 32) >> 6, c = (34 * gradV + 32) >> 6;
  const int start = 16 * (left[7] + top[7]) + 16 - 3 * b - 3 * c;
  const __m128i bs = _mm_set1_epi16(static_cast<int16_t>(b));
  __m128i row = _mm_add_epi16(_mm_set1_epi16(static_cast<int16_t>(start)),
                              _mm_mullo_epi16(bs, _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)));
  const __m128i step = _mm_set1_epi16(static_cast<int16_t>(c));
  small::Block8 p;
  for (int k = 0; k < 4; ++k) {
    const __m128i next = _mm_add_epi16(row, step);
    p.rows[k] = _mm_packus_epi16(_mm_srai_epi16(row, 5), _mm_srai_epi16(next, 5));
    row = _mm_add_epi16(next, step);
  }
  return p;
}

}  // namespace chroma

// See IntraChromaSearch420::search.
template <bool kSatd>
inline int SearchChroma420By(const uint8_t* const top[2], const uint8_t* const left[2],
                             const uint8_t* const dc[2], const uint8_t* const source[2],
                             uint8_t* const best[2], uint32_t modes) {
  const Source8x8 src[2] = {LoadSource8x8<kSatd>(source[0]), LoadSource8x8<kSatd>(source[1])};
  intra::small::Block8 kept[2] = {chroma::DcOf(dc[0]), chroma::DcOf(dc[1])};
  int64_t cost = Measure8x8<kSatd>(kept[0], src[0]) + Measure8x8<kSatd>(kept[1], src[1]);
  int mode = kChromaDc;
  auto step = [&](int m, const auto& predict) {
    if (!(modes & (1u << m))) return;
    const intra::small::Block8 p[2] = {predict(0), predict(1)};
    const int64_t c = Measure8x8<kSatd>(p[0], src[0]) + Measure8x8<kSatd>(p[1], src[1]);
    if (c < cost) cost = c, mode = m, kept[0] = p[0], kept[1] = p[1];
  };
  step(kChromaHorizontal, [&](int c) { return intra::small::Horizontal8Of(intra::small::Left8(left[c])); });
  step(kChromaVertical, [&](int c) { return chroma::VerticalOf(top[c]); });
  step(kChromaPlane, [&](int c) { return chroma::PlaneOf(top[c], left[c]); });
  intra::small::Store8(best[0], kept[0]);
  intra::small::Store8(best[1], kept[1]);
  return mode;
}

inline int SearchChroma420(const uint8_t* const top[2], const uint8_t* const left[2],
                           const uint8_t* const dc[2], const uint8_t* const source[2], uint8_t* const best[2],
                           uint32_t modes) {
  return SearchChroma420By<false>(top, left, dc, source, best, modes);
}
inline int SearchChroma420Satd(const uint8_t* const top[2], const uint8_t* const left[2],
                               const uint8_t* const dc[2], const uint8_t* const source[2],
                               uint8_t* const best[2], uint32_t modes) {
  return SearchChroma420By<true>(top, left, dc, source, best, modes);
}

// The sets under their own names (see intra_sad4x4.h).
#if defined(__AVX2__)
inline constexpr auto& SearchChroma420Avx2 = SearchChroma420;
inline constexpr auto& SearchChroma420SatdAvx2 = SearchChroma420Satd;
#elif defined(__AVX__)
inline constexpr auto& SearchChroma420Avx = SearchChroma420;
inline constexpr auto& SearchChroma420SatdAvx = SearchChroma420Satd;
#else
inline constexpr auto& SearchChroma420Sse = SearchChroma420;
inline constexpr auto& SearchChroma420SatdSse = SearchChroma420Satd;
#endif

}  // namespace tvh::transform::TV_SIMD_TIER
