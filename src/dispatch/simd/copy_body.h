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

// Two rows of 8 bytes as the halves of one register.
inline __m128i LoadRows8(const void* p0, const void* p1) {
  return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(static_cast<const __m128i*>(p0))),
                                       static_cast<const double*>(p1)));
}
inline void StoreRows8(void* p0, void* p1, __m128i v) {
  _mm_storel_epi64(static_cast<__m128i*>(p0), v);
  _mm_storeh_pd(static_cast<double*>(p1), _mm_castsi128_pd(v));
}

// (a + b + 1) >> 1 on the bytes or words of one run of 16 (or, with AVX2, 32) bytes at byte `i`.
template <int kStep, typename P>
[[gnu::always_inline]] inline void AverageStep(P* dst, const P* a, const P* b, int32_t i) {
  const auto* pa = reinterpret_cast<const uint8_t*>(a) + i;
  const auto* pb = reinterpret_cast<const uint8_t*>(b) + i;
  auto* pd = reinterpret_cast<uint8_t*>(dst) + i;
#ifdef __AVX2__
  if constexpr (kStep == 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pa));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pb));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pd),
                        sizeof(P) == 1 ? _mm256_avg_epu8(x, y) : _mm256_avg_epu16(x, y));
    return;
  }
#endif
  static_assert(kStep == 16 || kStep == 32);
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa));
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pd), sizeof(P) == 1 ? _mm_avg_epu8(x, y) : _mm_avg_epu16(x, y));
}

#ifdef __AVX2__
inline constexpr int kAverageStep = 32;
#else
inline constexpr int kAverageStep = 16;
#endif

// Averages of packed blocks, whose rows follow each other: one run of `bytes` bytes, a multiple of 16.
// The destination may be the first source.
template <typename P>
inline void AverageRun(P* dst, const P* a, const P* b, int32_t bytes) {
  int32_t i = 0;
  for (; i + kAverageStep <= bytes; i += kAverageStep) AverageStep<kAverageStep>(dst, a, b, i);
  if (i < bytes) AverageStep<16>(dst, a, b, i);
}
// The same for a run whose length is a constant, without a loop.
template <int kBytes, typename P>
inline void AverageRunOf(P* dst, const P* a, const P* b) {
  static_assert(kBytes % kAverageStep == 0);
#pragma GCC unroll 16
  for (int32_t i = 0; i < kBytes; i += kAverageStep) AverageStep<kAverageStep>(dst, a, b, i);
}

// Rows two at a time after an odd first one, rows of 8 bytes in one register; packed blocks (both
// strides the width, so that the rows follow each other) as one run. The destination may be the first
// source: both rows are read before they are written.
template <int kWidth, typename P>
void AverageStrided(P* dst, const P* a, const P* b, int32_t dstStride, int32_t srcStride, int32_t rows) {
  constexpr int kBytes = kWidth * static_cast<int>(sizeof(P));
  if constexpr (kBytes >= 8) {
    if (dstStride == kWidth && srcStride == kWidth && (rows * kBytes) % 16 == 0) {
      if (rows == 16)
        AverageRunOf<16 * kBytes>(dst, a, b);
      else
        AverageRun(dst, a, b, rows * kBytes);
      return;
    }
  }
  if (rows & 1) {
    AverageRow<kWidth>(dst, a, b);
    dst += dstStride, a += srcStride, b += srcStride;
  }
  for (int32_t pairs = rows >> 1; pairs > 0;
       --pairs, dst += 2 * dstStride, a += 2 * srcStride, b += 2 * srcStride) {
    if constexpr (kWidth * sizeof(P) == 8) {
      const __m128i x = LoadRows8(a, a + srcStride), y = LoadRows8(b, b + srcStride);
      StoreRows8(dst, dst + dstStride, sizeof(P) == 1 ? _mm_avg_epu8(x, y) : _mm_avg_epu16(x, y));
    } else {
      AverageRow<kWidth>(dst, a, b);
      AverageRow<kWidth>(dst + dstStride, a + srcStride, b + srcStride);
    }
  }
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

#ifdef __SSSE3__
// 8-bit single-list weighting in 16-bit lanes. With x in 0..255 and w and r within a signed byte,
// x w + r lies in -32768..32512, so one multiply-add of (x, 1) byte pairs by (w, r) gives it exactly.
// An arithmetic shift of that 16-bit sum equals the shift of the 32-bit one for every count (from 16
// on both leave the sign alone), the offset is added with saturation (a saturated sum lies outside
// 0..255 on the same side as the exact one) and packus clips to 0..255.
inline bool BytePairsHold(int32_t weight, int32_t offset, int32_t round) {
  return weight >= -128 && weight <= 127 && round >= -128 && round <= 127 && offset >= -32768 &&
         offset <= 32767;
}

struct BytePairWeight {
  __m128i pairs, offset, count, ones;
  BytePairWeight(int32_t weight, int32_t offset32, int32_t round, int32_t shift)
      : pairs(_mm_set1_epi16(static_cast<int16_t>(((static_cast<uint32_t>(round) & 0xff) << 8) |
                                                  (static_cast<uint32_t>(weight) & 0xff)))),
        offset(_mm_set1_epi16(static_cast<int16_t>(offset32))),
        count(_mm_cvtsi32_si128(shift & 31)),
        ones(_mm_set1_epi8(1)) {}
  __m128i Words(__m128i xPairs) const {
    return _mm_adds_epi16(_mm_sra_epi16(_mm_maddubs_epi16(xPairs, pairs), count), offset);
  }
  // All sixteen bytes, or the low eight (in both halves of the result).
  __m128i Apply(__m128i x) const {
    return _mm_packus_epi16(Words(_mm_unpacklo_epi8(x, ones)), Words(_mm_unpackhi_epi8(x, ones)));
  }
  __m128i ApplyLow(__m128i x) const {
    const __m128i w = Words(_mm_unpacklo_epi8(x, ones));
    return _mm_packus_epi16(w, w);
  }
};

#ifdef __AVX2__
// The same in both lanes of a 256-bit register: unpack and pack stay within a lane, so the bytes
// keep their places.
struct BytePairWeight256 {
  __m256i pairs, offset, ones;
  __m128i count;
  BytePairWeight256(int32_t weight, int32_t offset32, int32_t round, int32_t shift)
      : pairs(_mm256_set1_epi16(static_cast<int16_t>(((static_cast<uint32_t>(round) & 0xff) << 8) |
                                                     (static_cast<uint32_t>(weight) & 0xff)))),
        offset(_mm256_set1_epi16(static_cast<int16_t>(offset32))),
        ones(_mm256_set1_epi8(1)),
        count(_mm_cvtsi32_si128(shift & 31)) {}
  __m256i Words(__m256i xPairs) const {
    return _mm256_adds_epi16(_mm256_sra_epi16(_mm256_maddubs_epi16(xPairs, pairs), count), offset);
  }
  __m256i Apply(__m256i x) const {
    return _mm256_packus_epi16(Words(_mm256_unpacklo_epi8(x, ones)), Words(_mm256_unpackhi_epi8(x, ones)));
  }
};
#endif

// The 8-bit WeightUni: the same result in fewer steps; weights beyond a byte go to the 32-bit form.
template <class V, int kWidth>
void WeightUniBytes(uint8_t* block, int32_t rows, int32_t stride, int32_t weight, int32_t offset,
                    int32_t round, int32_t shift) {
  if (!BytePairsHold(weight, offset, round)) {
    WeightUni<V, kWidth, 255, uint8_t>(block, rows, stride, weight, offset, round, shift);
    return;
  }
#ifdef __AVX2__
  // Whole groups of rows, the usual case, in 256-bit registers: two rows of 16 or four of 8 each, or
  // 32 bytes at a time where the rows follow each other without a gap (the prediction buffers).
  if constexpr (V::kLanes == 16) {
    constexpr int32_t kGroup = 32 / kWidth;
    if (rows % kGroup == 0) {
      const BytePairWeight256 k(weight, offset, round, shift);
      if (stride == kWidth) {
        for (int32_t n = rows / kGroup; n > 0; --n, block += 32) {
          auto* at = reinterpret_cast<__m256i*>(block);
          _mm256_storeu_si256(at, k.Apply(_mm256_loadu_si256(at)));
        }
      } else if constexpr (kWidth == 16) {
        for (int32_t n = rows / 2; n > 0; --n, block += 2 * stride) {
          auto* row0 = reinterpret_cast<__m128i*>(block);
          auto* row1 = reinterpret_cast<__m128i*>(block + stride);
          const __m256i v = k.Apply(_mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(row0)),
                                                            _mm_loadu_si128(row1), 1));
          _mm_storeu_si128(row0, _mm256_castsi256_si128(v));
          _mm_storeu_si128(row1, _mm256_extracti128_si256(v, 1));
        }
      } else {
        for (int32_t n = rows / 4; n > 0; --n, block += 4 * stride) {
          uint8_t* r1 = block + stride;
          uint8_t* r2 = r1 + stride;
          uint8_t* r3 = r2 + stride;
          const __m256i v = k.Apply(
              _mm256_inserti128_si256(_mm256_castsi128_si256(LoadRows8(block, r1)), LoadRows8(r2, r3), 1));
          StoreRows8(block, r1, _mm256_castsi256_si128(v));
          StoreRows8(r2, r3, _mm256_extracti128_si256(v, 1));
        }
      }
      return;
    }
  }
#endif
  const BytePairWeight k(weight, offset, round, shift);
  int32_t y = 0;
  if constexpr (kWidth == 16) {
    for (; y < rows; ++y, block += stride) {
      auto* row = reinterpret_cast<__m128i*>(block);
      _mm_storeu_si128(row, k.Apply(_mm_loadu_si128(row)));
    }
  } else if constexpr (kWidth == 8) {
    for (; y + 2 <= rows; y += 2, block += 2 * stride) {
      StoreRows8(block, block + stride, k.Apply(LoadRows8(block, block + stride)));
    }
    if (y < rows) {
      auto* row = reinterpret_cast<__m128i*>(block);
      _mm_storel_epi64(row, k.ApplyLow(_mm_loadl_epi64(row)));
    }
  } else {
    static_assert(kWidth == 4);
    for (; y + 2 <= rows; y += 2, block += 2 * stride) {
      int32_t a, b;
      std::memcpy(&a, block, 4);
      std::memcpy(&b, block + stride, 4);
      const __m128i v = k.ApplyLow(_mm_unpacklo_epi32(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b)));
      a = _mm_cvtsi128_si32(v);
      b = _mm_cvtsi128_si32(_mm_srli_si128(v, 4));
      std::memcpy(block, &a, 4);
      std::memcpy(block + stride, &b, 4);
    }
    if (y < rows) {
      int32_t a;
      std::memcpy(&a, block, 4);
      a = _mm_cvtsi128_si32(k.ApplyLow(_mm_cvtsi32_si128(a)));
      std::memcpy(block, &a, 4);
    }
  }
}
#endif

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
