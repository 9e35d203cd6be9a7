// The block measures of the integer search over 16-bit samples (at most 10 bits), one per block shape. The
// absolute differences of eight rows add up in 16-bit lanes (at most 8 x 1023 each) before a multiply-add
// widens them, so a half block costs one widening. Compiled for SSE2 and for AVX2, which measures a row 16
// samples wide, or two rows 8 samples wide, in one register.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "core/macroblock/motion_search.h"

namespace tvh {
namespace {

inline __m128i LoadHigh(const uint16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
// |a - b| in unsigned 16-bit lanes.
inline __m128i AbsDiffHigh(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_subs_epu16(a, b), _mm_subs_epu16(b, a));
}
// The sum of four 32-bit lanes.
inline uint32_t Total32(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4e));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xb1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

#ifdef __AVX2__
inline __m256i LoadHigh256(const uint16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline __m256i RowsHigh8(const uint16_t* p, int32_t stride) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(LoadHigh(p)), LoadHigh(p + stride), 1);
}
inline __m256i AbsDiffHigh256(__m256i a, __m256i b) {
  return _mm256_sub_epi16(_mm256_max_epu16(a, b), _mm256_min_epu16(a, b));
}
#endif

// A kWidth x kHeight block (8 or 16 each) of a source packed 16 samples a row. kMinima (16x16): every point's
// quadrants go into the partition minima, held in one register for the search.
template <int kWidth, int kHeight, bool kMinima>
class MeasureHigh {
 public:
  MeasureHigh(const uint16_t* source, const uint16_t* minima) : source_(source) {
    if constexpr (kMinima) minima_ = _mm_loadu_si128(reinterpret_cast<const __m128i*>(minima));
  }
  static constexpr bool EveryPoint() { return kMinima; }
  static constexpr bool Rings() { return false; }
  static constexpr bool Diamonds() { return false; }
  static constexpr bool Crosses() { return false; }
  static constexpr bool FixedSteps() { return true; }
  static constexpr bool Halves() { return kWidth == 16 && kHeight == 16; }
  uint32_t Whole(const uint16_t* reference, int32_t stride) const {
    __m128i sum = Widened<0>(reference, stride);
    if constexpr (kHeight == 16) sum = _mm_add_epi32(sum, Widened<1>(reference, stride));
    return Total32(sum);
  }
  uint32_t Upper(const uint16_t* reference, int32_t stride) const {
    return Total32(Widened<0>(reference, stride));
  }
  uint32_t Lower(const uint16_t* reference, int32_t stride) const {
    return Total32(Widened<1>(reference, stride));
  }
  // The quadrants c0..c3 (raster) and the pairs c0 + c2, c1 + c3, c0 + c1, c2 + c3 against the minima; a
  // pair above 65535 saturates there and so never wins, as it never does in the plain merge.
  uint32_t Merged(const uint16_t* reference, int32_t stride) {
    const __m128i top = Quadrants<0>(reference, stride), bottom = Quadrants<1>(reference, stride);
    // [c0, c1, c2, c3]: each half's left and right sums.
    const __m128i quad = _mm_unpacklo_epi64(top, bottom);
    const __m128i pairs = _mm_add_epi32(_mm_shuffle_epi32(quad, 0x84), _mm_shuffle_epi32(quad, 0xDE));
#ifdef __AVX2__
    minima_ = _mm_min_epu16(minima_, _mm_packus_epi32(quad, pairs));
#else
    // Saturate the pairs (at most 130944) to 65535, pack with a bias, and take the unsigned minimum as
    // m - max(m - candidate, 0).
    const __m128i limit = _mm_set1_epi32(65535), bias = _mm_set1_epi32(32768);
    const __m128i over = _mm_cmpgt_epi32(pairs, limit);
    const __m128i saturated = _mm_or_si128(_mm_andnot_si128(over, pairs), _mm_and_si128(over, limit));
    const __m128i candidates = _mm_add_epi16(
        _mm_packs_epi32(_mm_sub_epi32(quad, bias), _mm_sub_epi32(saturated, bias)), _mm_set1_epi16(-32768));
    minima_ = _mm_sub_epi16(minima_, _mm_subs_epu16(minima_, candidates));
#endif
    return Total32(quad);
  }
  void Finish(MotionSearchContext& c) const {
    if constexpr (kMinima) _mm_storeu_si128(reinterpret_cast<__m128i*>(c.subPartitionMinima), minima_);
  }

 private:
  // The absolute differences of rows 8 h to 8 h + 7 (all rows of an 8-row block), summed per lane in 16 bits:
  // for 16-sample rows the left eight columns in the first register and the right eight in the second.
  template <int h>
  void Accumulate(const uint16_t* reference, int32_t stride, __m128i* left, __m128i* right) const {
    const uint16_t* s = source_ + 16 * 8 * h;
    const uint16_t* r = reference + 8 * h * stride;
#ifdef __AVX2__
    __m256i acc = _mm256_setzero_si256();
    if constexpr (kWidth == 16) {
      for (int i = 0; i < 8; ++i)
        acc = _mm256_add_epi16(acc, AbsDiffHigh256(LoadHigh256(s + 16 * i), LoadHigh256(r + i * stride)));
    } else {
      for (int i = 0; i < 8; i += 2)
        acc = _mm256_add_epi16(acc,
                               AbsDiffHigh256(RowsHigh8(s + 16 * i, 16), RowsHigh8(r + i * stride, stride)));
    }
    *left = _mm256_castsi256_si128(acc);
    *right = _mm256_extracti128_si256(acc, 1);
#else
    __m128i l = _mm_setzero_si128(), rr = _mm_setzero_si128();
    for (int i = 0; i < 8; ++i) {
      l = _mm_add_epi16(l, AbsDiffHigh(LoadHigh(s + 16 * i), LoadHigh(r + i * stride)));
      if constexpr (kWidth == 16)
        rr = _mm_add_epi16(rr, AbsDiffHigh(LoadHigh(s + 16 * i + 8), LoadHigh(r + i * stride + 8)));
    }
    *left = l;
    *right = rr;
#endif
  }
  // Rows 8 h to 8 h + 7 in four 32-bit partial sums.
  template <int h>
  __m128i Widened(const uint16_t* reference, int32_t stride) const {
    __m128i left, right;
    Accumulate<h>(reference, stride, &left, &right);
    const __m128i ones = _mm_set1_epi16(1);
    return _mm_add_epi32(_mm_madd_epi16(left, ones), _mm_madd_epi16(right, ones));
  }
  // Rows 8 h to 8 h + 7 of a 16-sample block: [left sum, right sum, left sum, right sum].
  template <int h>
  __m128i Quadrants(const uint16_t* reference, int32_t stride) const {
    __m128i left, right;
    Accumulate<h>(reference, stride, &left, &right);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i l = _mm_madd_epi16(left, ones), r = _mm_madd_epi16(right, ones);
    // Pairwise sums, twice: [l0 + l1, l2 + l3, r0 + r1, r2 + r3], then [L, R, L, R].
    const __m128i a =
        _mm_add_epi32(_mm_unpacklo_epi64(l, r), _mm_unpackhi_epi64(l, r));  // l0+l2 l1+l3 r0+r2 r1+r3
    const __m128i b = _mm_add_epi32(a, _mm_shuffle_epi32(a, 0xb1));         // L L R R
    return _mm_shuffle_epi32(b, 0x88);                                      // L R L R
  }

  const uint16_t* source_;
  __m128i minima_ = _mm_setzero_si128();
};

}  // namespace
}  // namespace tvh
