// The block measures of the full-sample searches over 8-bit samples, one per block shape, with the packed
// source in registers for the whole search and the partition minima of a 16x16 search in one register.
// Compiled for SSE2 and for AVX2, which measures rows 16 samples wide two to a register.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "core/macroblock/motion_search.h"

namespace tvh {
namespace {

inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
// Two 8-sample rows in one register, the second loaded straight into the upper half.
inline __m128i RowPair8(const uint8_t* a, const uint8_t* b) {
  return _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(Load8(a)), reinterpret_cast<const __m64*>(b)));
}
inline __m128i Rows8(const uint8_t* p, int32_t stride) {
  return RowPair8(p, p + stride);
}

// The eight rows of a band from its first and second rows, each one address of a row, the stride or
// three strides, and a scale of 1, 2 or 4: a point of a search forms one address beside its first row's.
struct Band8 {
  Band8(const uint8_t* p, int32_t stride)
      : first(p), second(p + stride), s(stride), s3(3 * static_cast<ptrdiff_t>(stride)) {}
  // k is 0 to 7: an odd row from the second row, six strides as three doubled.
  const uint8_t* Row(int k) const { return (k & 1 ? second : first) + ((k & 6) == 6 ? 2 * s3 : (k & 6) * s); }
  const uint8_t* first;
  const uint8_t* second;
  ptrdiff_t s, s3;
};
// The sum of the two 64-bit lanes of byte SADs.
inline uint32_t Total(__m128i acc) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(acc, _mm_unpackhi_epi64(acc, acc))));
}

// The points of a ring at at + steps[i].offset, i below n: the SAD of each into sads[i], two points
// reduced together, the second one's 64-bit sums moved to the upper halves. sum(p) gives a point's two
// 64-bit partial sums.
template <class Sum>
inline void RingSads(const uint8_t* at, const MotionSearchContext::RingStep* steps, int32_t n, uint32_t* sads,
                     const Sum& sum) {
  int32_t i = 0;
  for (; i + 1 < n; i += 2) {
    const __m128i a = sum(at + steps[i].offset), b = sum(at + steps[i + 1].offset);
    const __m128i both = _mm_add_epi64(a, _mm_slli_epi64(b, 32));
    const __m128i total = _mm_add_epi64(both, _mm_unpackhi_epi64(both, both));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(sads + i), total);
  }
  if (i < n) sads[i] = Total(sum(at + steps[i].offset));
}

#ifdef __AVX2__
inline __m256i RowPair(const uint8_t* a, const uint8_t* b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(a)), Load16(b), 1);
}
inline __m256i Rows16(const uint8_t* p, int32_t stride) {
  return RowPair(p, p + stride);
}
// The two 64-bit sums of each 128-bit lane added lane by lane: left and right for 16-sample rows.
inline __m128i Fold(__m256i acc) {
  return _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
}
#endif

// Shapes of 8 samples a row (8x8, 8x16): two rows a register. The source row pairs stay in memory, each
// an operand of its SAD: held in registers, they were spilled and reloaded at every point of a search.
template <int kHeight>
class Measure8 {
 public:
  explicit Measure8(const uint8_t* source) {
    for (int i = 0; i < kHeight / 2; ++i)
      _mm_store_si128(reinterpret_cast<__m128i*>(rows_ + 16 * i), Rows8(source + 32 * i, 16));
  }
  static constexpr bool EveryPoint() { return false; }
  static constexpr bool Halves() { return false; }
  static constexpr bool Rings() { return true; }
  static constexpr bool FixedSteps() { return true; }
  static constexpr bool Diamonds() { return false; }
  static constexpr bool Crosses() { return true; }
  uint32_t Whole(const uint8_t* reference, int32_t stride) const { return Total(Sums(reference, stride)); }
  void Ring(const uint8_t* at, const MotionSearchContext::RingStep* steps, int32_t n, int32_t stride,
            uint32_t* sads) const {
    RingSads(at, steps, n, sads, [&](const uint8_t* p) { return Sums(p, stride); });
  }
  uint32_t Upper(const uint8_t*, int32_t) const { return 0; }
  uint32_t Lower(const uint8_t*, int32_t) const { return 0; }
  uint32_t Merged(const uint8_t*, int32_t) { return 0; }
  void Finish(MotionSearchContext&) const {}
  // The SADs of the points (-1, 0), (0, -1), (1, 0) and (0, 1) around the block at `at`, in this order;
  // the row pairs that the upper and lower points share are loaded once.
  void Cross(const uint8_t* at, int32_t stride, uint32_t* sads) const {
    const uint8_t* p = at - stride;
    __m128i up = _mm_setzero_si128(), down = _mm_setzero_si128();
    for (int k = 0; k <= kHeight / 2; ++k) {
      const __m128i pair = Rows8(p + 2 * k * static_cast<ptrdiff_t>(stride), stride);
      if (k < kHeight / 2) up = _mm_add_epi64(up, _mm_sad_epu8(pair, Source(k)));
      if (k > 0) down = _mm_add_epi64(down, _mm_sad_epu8(pair, Source(k - 1)));
    }
    const __m128i first = _mm_add_epi64(Sums(at - 1, stride), _mm_slli_epi64(up, 32));
    const __m128i second = _mm_add_epi64(Sums(at + 1, stride), _mm_slli_epi64(down, 32));
    const __m128i totals =
        _mm_add_epi32(_mm_unpacklo_epi64(first, second), _mm_unpackhi_epi64(first, second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sads), totals);
  }

 private:
  // The block's SAD in two 64-bit sums.
  __m128i Sums(const uint8_t* reference, int32_t stride) const {
    const Band8 upper(reference, stride);
    __m128i acc = _mm_sad_epu8(RowPair8(upper.Row(0), upper.Row(1)), Source(0));
    for (int i = 1; i < 4; ++i)
      acc = _mm_add_epi64(acc, _mm_sad_epu8(RowPair8(upper.Row(2 * i), upper.Row(2 * i + 1)), Source(i)));
    if constexpr (kHeight == 16) {
      const Band8 lower(reference + 8 * static_cast<ptrdiff_t>(stride), stride);
      for (int i = 0; i < 4; ++i)
        acc =
            _mm_add_epi64(acc, _mm_sad_epu8(RowPair8(lower.Row(2 * i), lower.Row(2 * i + 1)), Source(4 + i)));
    }
    return acc;
  }
  __m128i Source(int i) const { return _mm_load_si128(reinterpret_cast<const __m128i*>(rows_ + 16 * i)); }

  alignas(16) uint8_t rows_[8 * kHeight];
};

// Shapes of 16 samples a row (16x8, 16x16). The 16x16 block is measured by halves: rows 0-7 and 8-15,
// each half giving its left and right 8x8 sums in the two 64-bit lanes.
template <int kHeight, bool kMinima>
class Measure16 {
 public:
  // minima: the partition minima the search starts from (kMinima only); sourceStride: the distance of the
  // source rows (16 for a packed block).
  Measure16(const uint8_t* source, const uint16_t* minima, int32_t sourceStride = 16) {
#ifdef __AVX2__
    // Two 16-byte loads: a 32-byte load may be split through memory.
    for (int i = 0; i < kHeight / 2; ++i) rows_[i] = Rows16(source + 2 * i * sourceStride, sourceStride);
#else
    for (int i = 0; i < kHeight; ++i) rows_[i] = Load16(source + i * sourceStride);
#endif
    if constexpr (kMinima) minima_ = _mm_loadu_si128(reinterpret_cast<const __m128i*>(minima));
  }
  static constexpr bool EveryPoint() {
    return kMinima;
  }
  static constexpr bool Halves() {
    return kHeight == 16;
  }
  // A 16x16 ring is measured point by point: the first ring's points often end with the upper half, and
  // the minima take every point's quadrants anyway.
  static constexpr bool Rings() {
    return kHeight == 8;
  }
  static constexpr bool FixedSteps() {
    return kHeight == 8 || kMinima;
  }
  // Whether Diamond and Cross (Crosses: Cross alone) give the whole SADs of a radius-2 diamond's ring and
  // of a 4-point step at once, each row pair that two points of a column share loaded once.
  static constexpr bool Crosses() {
#ifdef __AVX2__
    return kHeight == 8;
#else
    return false;
#endif
  }
  static constexpr bool Diamonds() {
#ifdef __AVX2__
    return kHeight == 16 && !kMinima;
#else
    return false;
#endif
  }
  void Ring(const uint8_t* at, const MotionSearchContext::RingStep* steps, int32_t n, int32_t stride,
            uint32_t* sads) const {
    RingSads(at, steps, n, sads, [&](const uint8_t* p) { return Half<0>(p, stride); });
  }
  uint32_t Whole(const uint8_t* reference, int32_t stride) const {
    if constexpr (kHeight == 16) {
      return Total(_mm_add_epi64(Half<0>(reference, stride), Half<1>(reference, stride)));
    } else {
      return Total(Half<0>(reference, stride));
    }
  }
  uint32_t Upper(const uint8_t* reference, int32_t stride) const {
    return Total(Half<0>(reference, stride));
  }
  uint32_t Lower(const uint8_t* reference, int32_t stride) const {
    return Total(Half<1>(reference, stride));
  }
  // The quadrants c0..c3 (raster) and the pairs c0 + c2, c1 + c3, c0 + c1, c2 + c3 against the minima.
  // A quadrant is at most 16320 and a pair 32640, so the signed pack keeps every value.
  uint32_t Merged(const uint8_t* reference, int32_t stride) {
#ifdef __AVX2__
    // The lower half's sums beside the upper half's in the high 32 bits of each 64-bit lane, so that one
    // fold gives c0, c2, c1, c3.
    const __m128i folded = Fold(
        _mm256_or_si256(Pairs<0>(reference, stride), _mm256_slli_epi64(Pairs<1>(reference, stride), 32)));
    const __m128i quad = _mm_shuffle_epi32(folded, 0xD8);
    const __m128i pairs = _mm_hadd_epi32(folded, quad);  // c0 + c2, c1 + c3, c0 + c1, c2 + c3
    minima_ = _mm_min_epu16(minima_, _mm_packs_epi32(quad, pairs));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_hadd_epi32(pairs, pairs)));
#else
    const __m128i top = Half<0>(reference, stride), bottom = Half<1>(reference, stride);
    // The low 32 bits of each 64-bit sum: c0, c1, c2, c3.
    const __m128i quad =
        _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(top), _mm_castsi128_ps(bottom), 0x88));
    const __m128i pairs = _mm_add_epi32(_mm_shuffle_epi32(quad, 0x84), _mm_shuffle_epi32(quad, 0xDE));
    const __m128i candidates = _mm_packs_epi32(quad, pairs);
    minima_ = _mm_sub_epi16(minima_, _mm_subs_epu16(minima_, candidates));
    return Total(_mm_add_epi64(top, bottom));
#endif
  }
  void Finish(MotionSearchContext& c) const {
    if constexpr (kMinima) _mm_storeu_si128(reinterpret_cast<__m128i*>(c.subPartitionMinima), minima_);
  }

#ifdef __AVX2__
  // The SADs of the eight points of kDiamondRing around the block at `at`, in its order.
  [[gnu::always_inline]] void Diamond(const uint8_t* at, int32_t stride, uint32_t* sads) const {
    static_assert(Same(kDiamondRing, {{0, 2}, {-1, 1}, {-2, 0}, {-1, -1}, {0, -2}, {1, -1}, {2, 0}, {1, 1}}));
    // In an order that keeps few sums live beside the source rows.
    const ptrdiff_t s = stride;
    const __m256i farLeft = Block(at - 2, stride);
    __m256i left, leftDown, up, down;
    Column<1>(at - s - 1, stride, left, leftDown);  // (-1, -1) and (-1, 1)
    const __m256i farLeftAndLeft = Interleave(farLeft, left);
    Column<2>(at - 2 * s, stride, up, down);  // (0, -2) and (0, 2)
    Store4(sads, Interleave(down, leftDown), farLeftAndLeft);
    const __m256i farRight = Block(at + 2, stride);
    __m256i right, rightDown;
    Column<1>(at - s + 1, stride, right, rightDown);  // (1, -1) and (1, 1)
    Store4(sads + 4, Interleave(up, right), Interleave(farRight, rightDown));
  }
  // The SADs of the points (-1, 0), (0, -1), (1, 0) and (0, 1) around the block at `at`, in this order.
  [[gnu::always_inline]] void Cross(const uint8_t* at, int32_t stride, uint32_t* sads) const {
    __m256i up, down;
    Column<1>(at - stride, stride, up, down);
    Store4(sads, Interleave(Block(at - 1, stride), up), Interleave(Block(at + 1, stride), down));
  }
#endif

 private:
  // Rows 8 h to 8 h + 7 of the block at reference. A 16x8 block has no lower half: the search body never
  // asks for one, but names it, so it is zero rather than a read past the source rows.
  template <int h>
  __m128i Half(const uint8_t* reference, int32_t stride) const {
    if constexpr (8 * h >= kHeight) {
      return _mm_setzero_si128();
    } else {
#ifdef __AVX2__
      return Fold(Pairs<h>(reference, stride));
#else
      const Band8 band(reference + 8 * h * stride, stride);
      __m128i acc = _mm_sad_epu8(rows_[8 * h], Load16(band.Row(0)));
      for (int i = 1; i < 8; ++i)
        acc = _mm_add_epi64(acc, _mm_sad_epu8(rows_[8 * h + i], Load16(band.Row(i))));
      return acc;
#endif
    }
  }

#ifdef __AVX2__
  // The byte SADs of rows 8 h to 8 h + 7 of the block at reference, zero past the block as in Half: each
  // 128-bit lane holds one row of a pair, its two 64-bit sums the left and right 8 samples.
  template <int h>
  __m256i Pairs(const uint8_t* reference, int32_t stride) const {
    if constexpr (8 * h >= kHeight) {
      return _mm256_setzero_si256();
    } else {
      const Band8 band(reference + 8 * h * stride, stride);
      const auto pair = [&](int i) {
        return _mm256_sad_epu8(rows_[4 * h + i], RowPair(band.Row(2 * i), band.Row(2 * i + 1)));
      };
      return _mm256_add_epi64(_mm256_add_epi64(pair(0), pair(1)), _mm256_add_epi64(pair(2), pair(3)));
    }
  }

  // The byte SADs of the block at p and, for kApart above 0, of the block 2 kApart rows below it, from the
  // kApart + kHeight / 2 row pairs they cover, each loaded once: pair k and those after it. Each sum is added
  // to in this order, pair by pair: regrouped, as the compiler would, every pair's SADs are live at once and
  // spill.
  template <int kApart, int k = 0>
  [[gnu::always_inline]] void Column(const uint8_t* p, int32_t stride, __m256i& upper, __m256i& lower) const {
    const Band8 band(p + 8 * (k / 4) * static_cast<ptrdiff_t>(stride), stride);
    const __m256i pair = RowPair(band.Row(2 * (k % 4)), band.Row(2 * (k % 4) + 1));
    if constexpr (k < kHeight / 2) {
      const __m256i sad = _mm256_sad_epu8(rows_[k], pair);
      upper = k == 0 ? sad : _mm256_add_epi64(upper, sad);
      InOrder(upper);
    }
    if constexpr (kApart > 0 && k >= kApart) {
      const __m256i sad = _mm256_sad_epu8(rows_[k - kApart], pair);
      lower = k == kApart ? sad : _mm256_add_epi64(lower, sad);
      InOrder(lower);
    }
    if constexpr (k + 1 < kApart + kHeight / 2) Column<kApart, k + 1>(p, stride, upper, lower);
  }
  // An empty statement that reads and writes v: v is formed here, and no addition is regrouped across it.
  static void InOrder(__m256i& v) {
    __asm__("" : "+x"(v));
  }
  __m256i Block(const uint8_t* p, int32_t stride) const {
    return _mm256_add_epi64(Pairs<0>(p, stride), Pairs<1>(p, stride));
  }
  // Two blocks' byte SADs in one register, the second's in the high 32 bits of each 64-bit sum.
  static __m256i Interleave(__m256i a, __m256i b) {
    return _mm256_add_epi64(a, _mm256_slli_epi64(b, 32));
  }
  // The totals of the four blocks of two interleaved pairs, the first pair's first, into sads[0..3].
  static void Store4(uint32_t* sads, __m256i ab, __m256i cd) {
    const __m256i lanes = _mm256_add_epi32(_mm256_unpacklo_epi64(ab, cd), _mm256_unpackhi_epi64(ab, cd));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sads), Fold(lanes));
  }
  static constexpr bool Same(const SearchPoint (&ring)[8], const SearchPoint (&points)[8]) {
    for (int i = 0; i < 8; ++i)
      if (ring[i].dx != points[i].dx || ring[i].dy != points[i].dy) return false;
    return true;
  }

  __m256i rows_[kHeight / 2];
#else
  __m128i rows_[kHeight];
#endif
  __m128i minima_ = _mm_setzero_si128();
};

}  // namespace
}  // namespace tvh
