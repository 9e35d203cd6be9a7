// Block copies, rounded averages and explicit weighted prediction (8.4.2.3) over one vector width.
#pragma once

#include "dispatch/simd/vec.h"

namespace tvh::dispatch::simd {
namespace {

// Copies kBytes bytes with the widest moves the instruction set has.
template <int kBytes>
inline void CopyBytes(void* dst, const void* src) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  if constexpr (kBytes == 4) {
    std::memcpy(d, s, 4);
  } else if constexpr (kBytes == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)));
  } else {
#ifdef __AVX__
    if constexpr (kBytes >= 32) {
#pragma GCC unroll 16
      for (int i = 0; i < kBytes; i += 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)));
      }
      return;
    }
#endif
    for (int i = 0; i < kBytes; i += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    }
  }
}

template <int kCount, typename P>
void CopyPacked(P* dst, const P* src) {
  CopyBytes<kCount* static_cast<int>(sizeof(P))>(dst, src);
}

// Sixteen rows, the common case, in one run without a loop: the steps of a loop over single rows cost
// more than the moves of a narrow row.
template <int kWidth, typename P>
void CopyStrided(P* dst, const P* src, int32_t dstStride, int32_t srcStride, int32_t rows) {
  constexpr int kBytes = kWidth * static_cast<int>(sizeof(P));
  if (rows == 16) {
#pragma GCC unroll 16
    for (int y = 0; y < 16; ++y, dst += dstStride, src += srcStride) CopyBytes<kBytes>(dst, src);
    return;
  }
  for (int y = 0; y < rows; ++y, dst += dstStride, src += srcStride) CopyBytes<kBytes>(dst, src);
}

// (a + b + 1) >> 1 on the bytes or words of one row.
template <int kWidth, typename P>
inline void AverageRow(P* dst, const P* a, const P* b) {
  constexpr int kBytes = kWidth * static_cast<int>(sizeof(P));
  const auto avg = [](__m128i x, __m128i y) {
    return sizeof(P) == 1 ? _mm_avg_epu8(x, y) : _mm_avg_epu16(x, y);
  };
  if constexpr (kBytes == 4) {
    int32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    const int32_t v = _mm_cvtsi128_si32(avg(_mm_cvtsi32_si128(x), _mm_cvtsi32_si128(y)));
    std::memcpy(dst, &v, 4);
  } else if constexpr (kBytes == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst),
                     avg(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b))));
  } else {
#ifdef __AVX2__
    if constexpr (kBytes == 32 && sizeof(P) == 2) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                          _mm256_avg_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b))));
      return;
    }
#endif
    const auto* pa = reinterpret_cast<const uint8_t*>(a);
    const auto* pb = reinterpret_cast<const uint8_t*>(b);
    auto* pd = reinterpret_cast<uint8_t*>(dst);
    for (int i = 0; i < kBytes; i += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pd + i),
                       avg(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + i)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + i))));
    }
  }
}

// The destination may be the first source: each row is read before it is written.
template <int kWidth, typename P>
void AverageStrided(P* dst, const P* a, const P* b, int32_t dstStride, int32_t srcStride, int32_t rows) {
  for (int y = 0; y < rows; ++y, dst += dstStride, a += srcStride, b += srcStride)
    AverageRow<kWidth>(dst, a, b);
}

// Applies f to the block's rows as 16-bit lane vectors and stores its result: one register per
// row when the row fills it, two rows per register when it fills half (rows even).
template <class V, int kWidth, typename P, typename F>
inline void TransformRows(P* dst, const P* a, const P* b, int32_t stride, int32_t rows, F&& f) {
  if constexpr (kWidth >= V::kLanes) {
    for (int y = 0; y < rows; ++y, dst += stride, a += stride, b += stride) {
      typename V::T out[kWidth / V::kLanes];
      for (int x = 0; x < kWidth / V::kLanes; ++x)
        out[x] = f(V::Load(a + x * V::kLanes), V::Load(b + x * V::kLanes));
      for (int x = 0; x < kWidth / V::kLanes; ++x) V::Store(dst + x * V::kLanes, out[x]);
    }
  } else {
    static_assert(2 * kWidth == V::kLanes);
    for (int y = 0; y < rows; y += 2, dst += 2 * stride, a += 2 * stride, b += 2 * stride) {
      V::StorePair(dst, dst + stride, f(V::LoadPair(a, a + stride), V::LoadPair(b, b + stride)));
    }
  }
}

// Clip(((sum) >> shift) + offset) for 32-bit sums of the low and high lane halves, back to 16 bits.
template <class V, int kMax>
inline typename V::T ShiftOffsetClip(typename V::T lo, typename V::T hi, int shift, typename V::T offset) {
  const typename V::T zero = V::Zero(), maxValue = V::Set32(kMax);
  lo = V::Min32(V::Max32(V::Add32(V::Sra32(lo, shift), offset), zero), maxValue);
  hi = V::Min32(V::Max32(V::Add32(V::Sra32(hi, shift), offset), zero), maxValue);
  return V::Narrow32(lo, hi);
}

// x w + r is one multiply-add of (x, 1) pairs by (w, r): exact in 32 bits for 16-bit w and r.
template <class V, int kWidth, int kMax, typename P>
void WeightUni(P* block, int32_t rows, int32_t stride, int32_t weight, int32_t offset, int32_t round,
               int32_t shift) {
  using T = typename V::T;
  const T weightRound = V::Lo16(V::Set16(weight), V::Set16(round)), ones = V::Set16(1), o = V::Set32(offset);
  const int s = shift & 31;
  TransformRows<V, kWidth>(block, block, block, stride, rows, [&](T x, T) {
    return ShiftOffsetClip<V, kMax>(V::Madd(V::Lo16(x, ones), weightRound),
                                    V::Madd(V::Hi16(x, ones), weightRound), s, o);
  });
}

// a w0 + b w1 is one multiply-add of interleaved (a, b) by (w0, w1); the rounding term is added in
// 32 bits, so no weight pair within 16 bits can wrap the sum.
template <class V, int kWidth, int kMax, typename P>
void WeightBi(P* dst, const P* a, const P* b, int32_t rows, int32_t stride, int32_t weight0, int32_t offset0,
              int32_t weight1, int32_t offset1, int32_t round, int32_t shift) {
  using T = typename V::T;
  const T weights = V::Lo16(V::Set16(weight0), V::Set16(weight1)), r = V::Set32(round);
  const T o = V::Set32(static_cast<int32_t>((static_cast<int64_t>(offset0) + offset1 + 1) >> 1));
  const int s = shift & 31;
  // TransformRows walks dst, a and b with one stride; dst is written after a and b are read.
  TransformRows<V, kWidth>(dst, a, b, stride, rows, [&](T x, T y) {
    return ShiftOffsetClip<V, kMax>(V::Add32(V::Madd(V::Lo16(x, y), weights), r),
                                    V::Add32(V::Madd(V::Hi16(x, y), weights), r), s, o);
  });
}

}  // namespace
}  // namespace tvh::dispatch::simd
