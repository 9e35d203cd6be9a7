// Width-8 luma quarter-sample interpolation and chroma eighth-sample interpolation (8.4.2.2),
// eight output columns per 128-bit register. kMax is the largest sample value of the bit depth.
#pragma once

#include <cstring>

#include "dispatch/reference/mc.h"
#include "dispatch/simd/vec.h"

namespace tvh::dispatch::simd {
namespace {

using ref::LumaPosition;

// Eight 32-bit values as two registers.
struct Wide {
  __m128i lo, hi;
};

inline Wide WideAdd(Wide a, Wide b) {
  return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)};
}

// a - 5 b + 20 c over 32-bit values.
inline Wide WideTap(Wide a, Wide b, Wide c) {
  const auto tap = [](__m128i x, __m128i y, __m128i z) {
    const __m128i y5 = _mm_add_epi32(_mm_slli_epi32(y, 2), y);
    const __m128i z20 = _mm_add_epi32(_mm_slli_epi32(z, 4), _mm_slli_epi32(z, 2));
    return _mm_add_epi32(_mm_sub_epi32(x, y5), z20);
  };
  return {tap(a.lo, b.lo, c.lo), tap(a.hi, b.hi, c.hi)};
}

// The six-tap sum of eight positions from pair sums a = p0 + p5, b = p1 + p4, c = p2 + p3 in 16-bit
// lanes (each at most 2046): a - 5 b fits 16 bits, so one multiply-add of (a - 5b, c) by (1, 20).
inline Wide SixTapWide(__m128i a, __m128i b, __m128i c) {
  const __m128i u = _mm_sub_epi16(a, _mm_add_epi16(_mm_slli_epi16(b, 2), b));
  const __m128i coeffs = _mm_set1_epi32(0x00140001);  // (1, 20)
  return {_mm_madd_epi16(_mm_unpacklo_epi16(u, c), coeffs), _mm_madd_epi16(_mm_unpackhi_epi16(u, c), coeffs)};
}

template <int kMax>
inline __m128i ClampSamples(__m128i v) {
  return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(kMax));
}

// (v + round) >> shift, clipped to 0..kMax, in 16-bit lanes.
template <int kMax>
inline __m128i RoundClip(Wide v, int round, int shift) {
  const __m128i r = _mm_set1_epi32(round);
  const __m128i lo = _mm_srai_epi32(_mm_add_epi32(v.lo, r), shift);
  const __m128i hi = _mm_srai_epi32(_mm_add_epi32(v.hi, r), shift);
  return ClampSamples<kMax>(_mm_packs_epi32(lo, hi));
}

template <typename P>
inline __m128i Load8(const P* p) {
  return V128::Load(p);
}

// a - 5 b + 20 c in 16-bit lanes, for pair sums of 8-bit samples.
template <class V>
inline typename V::T SixTap8(typename V::T a, typename V::T b, typename V::T c) {
  return V::Add(V::Sub(a, V::Add(V::Slli(b, 2), b)), V::Add(V::Slli(c, 4), V::Slli(c, 2)));
}

// Half sample of V::kLanes 8-bit positions along `step`, clipped: |a - 5b + 20c| stays within 10710.
template <class V>
inline typename V::T HalfSample8(const uint8_t* s, int step) {
  const auto a = V::Add(V::Load(s - 2 * step), V::Load(s + 3 * step));
  const auto b = V::Add(V::Load(s - step), V::Load(s + 2 * step));
  const auto c = V::Add(V::Load(s), V::Load(s + step));
  const auto t = V::Srai(V::Add(SixTap8<V>(a, b, c), V::Set16(16)), 5);
  return V::Min(V::Max(t, V::Zero()), V::Set16(255));
}

// Half sample of eight positions along `step` (1: horizontal, stride: vertical), clipped.
template <int kMax, typename P>
inline __m128i HalfSample(const P* s, int step) {
  const __m128i a = _mm_add_epi16(Load8(s - 2 * step), Load8(s + 3 * step));
  const __m128i b = _mm_add_epi16(Load8(s - step), Load8(s + 2 * step));
  const __m128i c = _mm_add_epi16(Load8(s), Load8(s + step));
  if constexpr (sizeof(P) == 1) {
    return HalfSample8<V128>(s, step);
  } else {
    return RoundClip<kMax>(SixTapWide(a, b, c), 16, 5);
  }
}

// Horizontal six-tap sums plus 16 of one row: the centre classes' intermediates.
template <typename P>
inline Wide HorizontalIntermediate(const P* s) {
  const __m128i a = _mm_add_epi16(Load8(s - 2), Load8(s + 3));
  const __m128i b = _mm_add_epi16(Load8(s - 1), Load8(s + 2));
  const __m128i c = _mm_add_epi16(Load8(s), Load8(s + 1));
  const Wide t = SixTapWide(a, b, c);
  const __m128i sixteen = _mm_set1_epi32(16);
  return {_mm_add_epi32(t.lo, sixteen), _mm_add_epi32(t.hi, sixteen)};
}

// 8-bit horizontal intermediates in 16-bit lanes: b1 + 16 lies within -2534..10726.
template <class V = V128>
inline typename V::T HorizontalIntermediate8(const uint8_t* s) {
  const auto a = V::Add(V::Load(s - 2), V::Load(s + 3));
  const auto b = V::Add(V::Load(s - 1), V::Load(s + 2));
  const auto c = V::Add(V::Load(s), V::Load(s + 1));
  return V::Add(SixTap8<V>(a, b, c), V::Set16(16));
}

// (A - 5B + 20C) >> 10 as ((((A - B) >> 2) - (B - C)) >> 2 + C) >> 6: nested floor shifts equal
// one. A, B, C, A - B, B - C and the last sum stay within 16 bits for 8-bit samples; the middle
// difference can pass them (33150 occurs), and saturating there clips to the same bound.
template <class V = V128, typename T = typename V::T>
inline T CentreReduce8(T e0, T e1, T e2, T e3, T e4, T e5) {
  const T a = V::Add(e0, e5), b = V::Add(e1, e4), c = V::Add(e2, e3);
  const T y = V::SubSat(V::Srai(V::Sub(a, b), 2), V::Sub(b, c));
  const T z = V::AddSat(V::Srai(y, 2), c);
  return V::Min(V::Max(V::Srai(z, 6), V::Zero()), V::Set16(255));
}

template <LumaPosition kPosition, int kMax, typename P>
void McLumaW8(P* dst, const P* src, void* /*scratch*/, int32_t rows, int32_t stride, int32_t xOff,
              int32_t yOff) {
  constexpr int kPitch = ref::kLumaPitch;
  if constexpr (kPosition == LumaPosition::kHalfHQuarterV || kPosition == LumaPosition::kQuarterHHalfV ||
                kPosition == LumaPosition::kCentre) {
    // The intermediates of the last eight source rows, each row filtered once.
    const auto intermediate = [](const P* s) {
      if constexpr (sizeof(P) == 1) {
        return HorizontalIntermediate8(s);
      } else {
        return HorizontalIntermediate(s);
      }
    };
    decltype(intermediate(src)) ring[8];
    for (int r = -2; r <= 2; ++r) ring[(r + 8) & 7] = intermediate(src + r * stride);
    for (int y = 0; y < rows; ++y, dst += kPitch) {
      const P* s = src + y * stride;
      ring[(y + 3) & 7] = intermediate(s + 3 * stride);
      const auto e = [&](int k) { return ring[(y - 2 + k + 8) & 7]; };
      __m128i j;
      if constexpr (sizeof(P) == 1) {
        j = CentreReduce8(e(0), e(1), e(2), e(3), e(4), e(5));
      } else {
        j = RoundClip<kMax>(WideTap(WideAdd(e(0), e(5)), WideAdd(e(1), e(4)), WideAdd(e(2), e(3))), 0, 10);
      }
      __m128i out = j;
      if constexpr (kPosition == LumaPosition::kHalfHQuarterV) {
        if constexpr (sizeof(P) == 1) {
          out = _mm_avg_epu16(j, ClampSamples<kMax>(_mm_srai_epi16(e(2 + yOff), 5)));
        } else {
          out = _mm_avg_epu16(j, RoundClip<kMax>(e(2 + yOff), 0, 5));
        }
      } else if constexpr (kPosition == LumaPosition::kQuarterHHalfV) {
        out = _mm_avg_epu16(j, HalfSample<kMax>(s + xOff, stride));
      }
      V128::Store(dst, out);
    }
  } else if constexpr (kPosition == LumaPosition::kCopy) {
    // Four rows a step: the row count is a multiple of 8.
    for (int y = 0; y < rows; y += 4, dst += 4 * kPitch, src += 4 * stride) {
      for (int k = 0; k < 4; ++k) {
        if constexpr (sizeof(P) == 1) {
          _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + k * kPitch),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + k * stride)));
        } else {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k * kPitch),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k * stride)));
        }
      }
    }
  } else {
    for (int y = 0; y < rows; ++y, dst += kPitch, src += stride) {
      __m128i out;
      switch (kPosition) {
        case LumaPosition::kQuarterH:
          out = _mm_avg_epu16(HalfSample<kMax>(src, 1), Load8(src + xOff));
          break;
        case LumaPosition::kHalfH:
          out = HalfSample<kMax>(src, 1);
          break;
        case LumaPosition::kQuarterV:
          out = _mm_avg_epu16(HalfSample<kMax>(src, stride), Load8(src + yOff * stride));
          break;
        case LumaPosition::kQuarterDiag:
          out = _mm_avg_epu16(HalfSample<kMax>(src + yOff * stride, 1), HalfSample<kMax>(src + xOff, stride));
          break;
        default:
          out = HalfSample<kMax>(src, stride);
          break;  // kHalfV
      }
      V128::Store(dst, out);
    }
  }
}

// Chroma: the four weighted products and the rounding term sum to at most 64 x 1023 + 32, so
// wrapping 16-bit arithmetic with a logical shift is exact at every depth. A full-sample vector is a
// copy.
template <class V, int kWidth, typename P>
void McChroma(P* dst, const P* src, int32_t rows, int32_t stride, int32_t dx, int32_t dy) {
  using T = typename V::T;
  const T wa = V::Set16((8 - dx) * (8 - dy)), wb = V::Set16(dx * (8 - dy));
  const T wc = V::Set16((8 - dx) * dy), wd = V::Set16(dx * dy), round = V::Set16(32);
  const auto combine = [&](T a, T b, T c, T d) {
    const T sum = V::Add(V::Add(V::Mullo(a, wa), V::Mullo(b, wb)), V::Add(V::Mullo(c, wc), V::Mullo(d, wd)));
    if constexpr (V::kLanes == 8) {
      return _mm_srli_epi16(V::Add(sum, round), 6);
    } else {
#ifdef __AVX2__
      return _mm256_srli_epi16(V::Add(sum, round), 6);
#endif
    }
  };
  constexpr int kPitch = ref::kChromaPitch;
  if (dx == 0 && dy == 0) {
    // A full-sample vector: the block itself.
    for (int y = 0; y < rows; ++y, dst += kPitch, src += stride) std::memcpy(dst, src, kWidth * sizeof(P));
    return;
  }
  if constexpr (kWidth == V::kLanes) {
    T a = V::Load(src), b = V::Load(src + 1);
    for (int y = 0; y < rows; ++y, dst += kPitch, src += stride) {
      const T c = V::Load(src + stride), d = V::Load(src + stride + 1);
      V::Store(dst, combine(a, b, c, d));
      a = c;
      b = d;
    }
  } else {
    static_assert(2 * kWidth == V::kLanes);
    for (int y = 0; y < rows; y += 2, dst += 2 * kPitch, src += 2 * stride) {
      const P* s0 = src;
      const P* s1 = src + stride;
      const P* s2 = src + 2 * stride;
      V::StorePair(dst, dst + kPitch,
                   combine(V::LoadPair(s0, s1), V::LoadPair(s0 + 1, s1 + 1), V::LoadPair(s1, s2),
                           V::LoadPair(s1 + 1, s2 + 1)));
    }
  }
}

#define TV_SET_LUMA_W8(s, kMax, P)                                            \
  s.McLumaW8Copy = &McLumaW8<LumaPosition::kCopy, kMax, P>;                   \
  s.McLumaW8QuarterH = &McLumaW8<LumaPosition::kQuarterH, kMax, P>;           \
  s.McLumaW8HalfH = &McLumaW8<LumaPosition::kHalfH, kMax, P>;                 \
  s.McLumaW8QuarterV = &McLumaW8<LumaPosition::kQuarterV, kMax, P>;           \
  s.McLumaW8QuarterDiag = &McLumaW8<LumaPosition::kQuarterDiag, kMax, P>;     \
  s.McLumaW8HalfHQuarterV = &McLumaW8<LumaPosition::kHalfHQuarterV, kMax, P>; \
  s.McLumaW8HalfV = &McLumaW8<LumaPosition::kHalfV, kMax, P>;                 \
  s.McLumaW8QuarterHHalfV = &McLumaW8<LumaPosition::kQuarterHHalfV, kMax, P>; \
  s.McLumaW8Centre = &McLumaW8<LumaPosition::kCentre, kMax, P>

}  // namespace
}  // namespace tvh::dispatch::simd
