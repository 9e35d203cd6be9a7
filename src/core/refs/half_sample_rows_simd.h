// The vector body of the half-sample row kernels, over the register wrappers of the block-metric
// kernels; each instruction-set file instantiates it for its widest register.
#pragma once

#include "dispatch/simd/vec.h"

namespace tvh::halfsample {
namespace {

// The centre reduction of CentreReduce8 without its clip: the saturating byte store clips the same.
template <class V, typename T = typename V::T>
inline T CentreUnclipped8(T e0, T e1, T e2, T e3, T e4, T e5) {
  const T a = V::Add(e0, e5), b = V::Add(e1, e4), c = V::Add(e2, e3);
  const T y = V::SubSat(V::Srai(V::Sub(a, b), 2), V::Sub(b, c));
  return V::Srai(V::AddSat(V::Srai(y, 2), c), 6);
}

// A - 5B + 20C as A + 5 (4C - B), two operations fewer than the block kernels' shifts; the terms wrap
// in 16 bits and the result is the same.
template <class V, typename T = typename V::T>
[[gnu::always_inline]] inline T Taps8(T a, T b, T c) {
  const T t = V::Sub(V::Slli(c, 2), b);
  return V::Add(a, V::Add(V::Slli(t, 2), t));
}

// (x + 16) >> 5 in one operation where the register set has it: the rounding multiply by 1024 gives
// ((x >> 4) + 1) >> 1, which nested floor shifts make the same.
template <class V, typename T = typename V::T>
[[gnu::always_inline]] inline T RoundShift5(T x, T sixteen) {
  if constexpr (V::kLanes == 16) {
    return _mm256_mulhrs_epi16(x, _mm256_set1_epi16(1024));
  } else {
    return V::Srai(V::Add(x, sixteen), 5);
  }
}

// The horizontal 6-tap sum plus 16 of the samples s[0 .. kLanes - 1], each from s[-2 .. +3]. With 32-byte
// registers the bytes are paired for multiply-adds: the low half takes s[-2 ..] for outputs 0 .. 7, the
// high half s[3 ..] for outputs 8 .. 15, so that the loads end at s[18], the last sample the filter reads.
// No pair sum saturates: 20 (a + b) <= 10200.
template <class V, typename T = typename V::T>
[[gnu::always_inline]] inline T HorizontalSum(const uint8_t* s, T sixteen) {
  if constexpr (V::kLanes == 16) {
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s - 2))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3)), 1);
    // Output k of a half reads bytes k + t (low) or k + 3 + t (high) for taps t = 0 .. 5: the outer, the
    // second and the inner pairs of taps.
    const __m256i outer = _mm256_setr_epi8(0, 5, 1, 6, 2, 7, 3, 8, 4, 9, 5, 10, 6, 11, 7, 12, 3, 8, 4, 9, 5,
                                           10, 6, 11, 7, 12, 8, 13, 9, 14, 10, 15);
    const __m256i second = _mm256_setr_epi8(1, 4, 2, 5, 3, 6, 4, 7, 5, 8, 6, 9, 7, 10, 8, 11, 4, 7, 5, 8, 6,
                                            9, 7, 10, 8, 11, 9, 12, 10, 13, 11, 14);
    const __m256i inner = _mm256_setr_epi8(2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 5, 6, 6, 7, 7, 8,
                                           8, 9, 9, 10, 10, 11, 11, 12, 12, 13);
    const __m256i a = _mm256_maddubs_epi16(_mm256_shuffle_epi8(bytes, outer), _mm256_set1_epi8(1));
    const __m256i b = _mm256_maddubs_epi16(_mm256_shuffle_epi8(bytes, second), _mm256_set1_epi8(-5));
    const __m256i c = _mm256_maddubs_epi16(_mm256_shuffle_epi8(bytes, inner), _mm256_set1_epi8(20));
    return _mm256_add_epi16(_mm256_add_epi16(a, b), _mm256_add_epi16(c, sixteen));
  } else {
    return V::Add(Taps8<V>(V::Add(V::Load(s - 2), V::Load(s + 3)), V::Add(V::Load(s - 1), V::Load(s + 2)),
                           V::Add(V::Load(s), V::Load(s + 1))),
                  sixteen);
  }
}

// The samples of two vectors, saturated to bytes, at p0 and p1: one pack serves both stores.
template <class V, typename T = typename V::T>
[[gnu::always_inline]] inline void StoreTwo(uint8_t* p0, uint8_t* p1, T a, T b) {
  if constexpr (V::kLanes == 16) {
    // The pack interleaves the 128-bit halves: a's low, b's low, a's high, b's high eight.
    const __m256i both = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xd8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p0), _mm256_castsi256_si128(both));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p1), _mm256_extracti128_si256(both, 1));
  } else {
    const __m128i both = _mm_packus_epi16(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p0), both);
    _mm_storeh_pi(reinterpret_cast<__m64*>(p1), _mm_castsi128_ps(both));
  }
}

// One line of a strip: fetches source line y + 3, writes the three planes' samples of line y, and leaves
// the widened line and its horizontal sum (plus 16) in place of l0 and s0, whose line the next one no
// longer reads. The strip passes its registers in turn, so that none is copied to slide the window.
template <class V, typename T = typename V::T>
[[gnu::always_inline]] inline void StripLine(const uint8_t* s, uint8_t* horizontal, uint8_t* vertical,
                                             uint8_t* centre, T sixteen, T& l0, T l1, T l2, T l3, T l4, T& s0,
                                             T s1, T s2, T s3, T s4) {
  const T line = V::Load(s);
  const T sum = HorizontalSum<V>(s, sixteen);
  // The stores saturate to 0..255, which is the clipping of each plane.
  const T taps = Taps8<V>(V::Add(l0, line), V::Add(l1, l4), V::Add(l2, l3));
  StoreTwo<V>(horizontal, vertical, V::Srai(s2, 5), RoundShift5<V>(taps, sixteen));
  V::Store(centre, CentreUnclipped8<V>(s0, s1, s2, s3, s4, sum));
  l0 = line;
  s0 = sum;
}

// One strip of V::kLanes columns down the band. The widened source lines y - 2 .. y + 3 that the
// vertical filter reads and their horizontal sums (plus 16) that the centre filter reads stay in
// registers, so each line is loaded and filtered once per strip.
template <class V>
void Strip(const uint8_t* column, uint8_t* horizontal, uint8_t* vertical, uint8_t* centre, ptrdiff_t pitch,
           int32_t firstLine, int32_t endLine) {
  using T = typename V::T;
  const T sixteen = V::Set16(16);
  const auto fetch = [&](const uint8_t* s, T& line, T& sum) {
    line = V::Load(s);
    sum = HorizontalSum<V>(s, sixteen);
  };
  const uint8_t* s = column + (firstLine - 2) * pitch;
  T l0, l1, l2, l3, l4, s0, s1, s2, s3, s4;
  fetch(s, l0, s0);
  fetch(s + pitch, l1, s1);
  fetch(s + 2 * pitch, l2, s2);
  fetch(s + 3 * pitch, l3, s3);
  fetch(s + 4 * pitch, l4, s4);
  s += 5 * pitch;
  ptrdiff_t at = firstLine * pitch;
  int32_t y = firstLine;
  const auto line = [&](ptrdiff_t k, T& l0r, T l1r, T l2r, T l3r, T l4r, T& s0r, T s1r, T s2r, T s3r, T s4r) {
    StripLine<V>(s + k * pitch, horizontal + at + k * pitch, vertical + at + k * pitch,
                 centre + at + k * pitch, sixteen, l0r, l1r, l2r, l3r, l4r, s0r, s1r, s2r, s3r, s4r);
  };
  // Five lines at a time bring the window's registers back to their first roles.
  for (; y + 5 <= endLine; y += 5, s += 5 * pitch, at += 5 * pitch) {
    line(0, l0, l1, l2, l3, l4, s0, s1, s2, s3, s4);
    line(1, l1, l2, l3, l4, l0, s1, s2, s3, s4, s0);
    line(2, l2, l3, l4, l0, l1, s2, s3, s4, s0, s1);
    line(3, l3, l4, l0, l1, l2, s3, s4, s0, s1, s2);
    line(4, l4, l0, l1, l2, l3, s4, s0, s1, s2, s3);
  }
  for (; y < endLine; ++y, s += pitch, at += pitch) {
    line(0, l0, l1, l2, l3, l4, s0, s1, s2, s3, s4);
    const T l = l0, m = s0;
    l0 = l1, l1 = l2, l2 = l3, l3 = l4, l4 = l;
    s0 = s1, s1 = s2, s2 = s3, s3 = s4, s4 = m;
  }
}

template <class V>
void Rows(const uint8_t* luma, uint8_t* const planes[3], ptrdiff_t pitch, int32_t firstColumn, int32_t width,
          int32_t firstLine, int32_t endLine) {
  uint8_t* const horizontal = planes[0];
  uint8_t* const vertical = planes[1];
  uint8_t* const centre = planes[2];
  for (int32_t x = firstColumn; x < firstColumn + width; x += V::kLanes) {
    Strip<V>(luma + x, horizontal + x, vertical + x, centre + x, pitch, firstLine, endLine);
  }
}

}  // namespace
}  // namespace tvh::halfsample
