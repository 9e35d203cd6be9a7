// Half-sample planes, SSIM column sums, residuals, the residual bit estimate and intra fills.
#pragma once

#include "dispatch/reference/ssim.h"
#include "dispatch/simd/mc_body.h"
#include "dispatch/simd/transform_body.h"
#include "dispatch/simd/vec.h"

namespace tvh::dispatch::simd {
namespace {

// ---- Half-sample planes: a group of columns at a time, each source row filtered once per group ----

// Planes of V::kLanes block columns from column c; rows r stand for source rows r - 3.
template <class V>
inline void HalfPelColumns8(const uint8_t* src, uint8_t* planes, int c, int32_t height, int32_t stride) {
  // Source column of block column c is c - 1. 8-bit intermediates fit 16-bit lanes and reduce
  // exactly in them (CentreReduce8).
  const uint8_t* column = src + (c - 1);
  typename V::T ring[8];
  for (int y = -3; y <= 1; ++y) ring[(y + 8) & 7] = HorizontalIntermediate8<V>(column + y * stride);
  for (int r = 0; r <= height + 5; ++r) {
    const int y = r - 3;
    const uint8_t* s = column + y * stride;
    uint8_t* row = planes + r * 128 + c;
    V::Store(row, V::Load(s));
    V::Store(row + 32, HalfSample8<V>(s, 1));
    if (r >= 2 && r <= height + 2) {
      // Centre between source rows y and y + 1: intermediates of rows y - 2 .. y + 3.
      ring[(y + 3 + 8) & 7] = HorizontalIntermediate8<V>(s + 3 * stride);
      const auto e = [&](int k) { return ring[(y - 2 + k + 16) & 7]; };
      V::Store(row + 64, HalfSample8<V>(s, stride));
      V::Store(row + 96, CentreReduce8<V>(e(0), e(1), e(2), e(3), e(4), e(5)));
    }
  }
}

template <int kMax, typename P>
void HalfPelPlanes(const P* src, P* planes, void* /*scratch*/, int32_t width, int32_t height,
                   int32_t stride) {
  if constexpr (sizeof(P) == 1) {
    // Groups of eight columns up to column width + 1; under AVX2 two groups share a register where
    // both are due, so the same columns are read and written either way.
    const int end = ((width + 1) & ~7) + 8;
    int c = 0;
#ifdef __AVX2__
    for (; c + 16 <= end; c += 16) HalfPelColumns8<V256>(src, planes, c, height, stride);
#endif
    for (; c < end; c += 8) HalfPelColumns8<V128>(src, planes, c, height, stride);
  } else {
    const __m128i maxValue = _mm_set1_epi16(kMax);
    for (int c = 0; c <= width + 1; c += 8) {
      // Source column of block column c is c - 1; rows r stand for source rows r - 3.
      const P* column = src + (c - 1);
      Wide ring[8];
      for (int y = -3; y <= 1; ++y) ring[(y + 8) & 7] = HorizontalIntermediate(column + y * stride);
      for (int r = 0; r <= height + 5; ++r) {
        const int y = r - 3;
        const P* s = column + y * stride;
        P* row = planes + r * 128 + c;
        V128::Store(row, _mm_min_epi16(Load8(s), maxValue));
        V128::Store(row + 32, HalfSample<kMax>(s, 1));
        if (r >= 2 && r <= height + 2) {
          // Centre between source rows y and y + 1: intermediates of rows y - 2 .. y + 3.
          ring[(y + 3 + 8) & 7] = HorizontalIntermediate(s + 3 * stride);
          const auto e = [&](int k) { return ring[(y - 2 + k + 16) & 7]; };
          V128::Store(row + 64, HalfSample<kMax>(s, stride));
          V128::Store(
              row + 96,
              RoundClip<kMax>(WideTap(WideAdd(e(0), e(5)), WideAdd(e(1), e(4)), WideAdd(e(2), e(3))), 0, 10));
        }
      }
    }
  }
}

// ---- SSIM: column sums of five quantities over a strip of 8 measured rows ----

// Adds sign times the five terms of one row to the column sums of columns x .. x + 7.
template <typename P>
inline void SsimColumnSumsAdd8(int32_t* columns, int32_t width, int x, const P* a, const P* b,
                               bool subtract) {
  const __m128i va = V128::Load(a + x), vb = V128::Load(b + x);
  const __m128i terms[5][2] = {
      {_mm_unpacklo_epi16(va, _mm_setzero_si128()), _mm_unpackhi_epi16(va, _mm_setzero_si128())},
      {_mm_unpacklo_epi16(vb, _mm_setzero_si128()), _mm_unpackhi_epi16(vb, _mm_setzero_si128())},
      {_mm_unpacklo_epi16(_mm_mullo_epi16(va, va), _mm_mulhi_epu16(va, va)),
       _mm_unpackhi_epi16(_mm_mullo_epi16(va, va), _mm_mulhi_epu16(va, va))},
      {_mm_unpacklo_epi16(_mm_mullo_epi16(vb, vb), _mm_mulhi_epu16(vb, vb)),
       _mm_unpackhi_epi16(_mm_mullo_epi16(vb, vb), _mm_mulhi_epu16(vb, vb))},
      {_mm_unpacklo_epi16(_mm_mullo_epi16(va, vb), _mm_mulhi_epu16(va, vb)),
       _mm_unpackhi_epi16(_mm_mullo_epi16(va, vb), _mm_mulhi_epu16(va, vb))},
  };
  for (int k = 0; k < 5; ++k) {
    auto* p = reinterpret_cast<__m128i*>(columns + k * width + x);
    const __m128i lo = _mm_loadu_si128(p), hi = _mm_loadu_si128(p + 1);
    _mm_storeu_si128(p, subtract ? _mm_sub_epi32(lo, terms[k][0]) : _mm_add_epi32(lo, terms[k][0]));
    _mm_storeu_si128(p + 1, subtract ? _mm_sub_epi32(hi, terms[k][1]) : _mm_add_epi32(hi, terms[k][1]));
  }
}

// Whole groups of eight columns in vectors, the last columns one by one.
template <typename P>
inline void SsimColumnSumsRow(int32_t* columns, int32_t width, const P* a, const P* b, bool subtract) {
  int x = 0;
  for (; x + 8 <= width; x += 8) SsimColumnSumsAdd8(columns, width, x, a, b, subtract);
  const int sign = subtract ? -1 : 1;
  for (; x < width; ++x) {
    const int32_t va = a[x], vb = b[x];
    columns[x] += sign * va;
    columns[width + x] += sign * vb;
    columns[2 * width + x] += sign * va * va;
    columns[3 * width + x] += sign * vb * vb;
    columns[4 * width + x] += sign * va * vb;
  }
}

template <typename P>
void SsimColumnSumsInit(int32_t* columns, int32_t width, const P* a, const P* b, int32_t step) {
  std::memset(columns, 0, 20 * static_cast<size_t>(width));
  for (int y = 0; y < 8; ++y) SsimColumnSumsRow(columns, width, a + y * step, b + y * step, false);
}

// Moves the strip that starts at row r of a and b one row down.
template <typename P>
void SsimColumnSumsSlide(int32_t* columns, int32_t width, const P* a, const P* b, int32_t step) {
  SsimColumnSumsRow(columns, width, a, b, true);
  SsimColumnSumsRow(columns, width, a + 8 * step, b + 8 * step, false);
}

// The same integer sums, double expressions and window order as the reference.
template <typename P>
double BlockSsimColumns(const P* a, const P* b, int32_t width, int32_t height, int32_t stride,
                        int32_t rowShift, SsimAllocFn alloc, SsimFreeFn release) {
  const int32_t step = stride << (rowShift & 31);
  const int32_t rows = height >> (rowShift & 31);
  if (width < 8 || rows < 8) return 1.0;
  auto* columns = static_cast<int32_t*>(alloc(20 * static_cast<size_t>(width)));
  if (columns == nullptr) return 0.0;
  SsimColumnSumsInit(columns, width, a, b, step);
  ref::SsimAccumulator<P> accumulator;
  for (int y = 0; y <= rows - 8; ++y) {
    if (y > 0) SsimColumnSumsSlide(columns, width, a + (y - 1) * step, b + (y - 1) * step, step);
    ref::SsimSums sums{};
    int64_t* fields[5] = {&sums.sa, &sums.sb, &sums.saa, &sums.sbb, &sums.sab};
    for (int k = 0; k < 5; ++k) {
      for (int x = 0; x < 8; ++x) *fields[k] += columns[k * width + x];
    }
    accumulator.Add(sums);
    for (int x = 1; x <= width - 8; ++x) {
      for (int k = 0; k < 5; ++k) *fields[k] += columns[k * width + x + 7] - columns[k * width + x - 1];
      accumulator.Add(sums);
    }
  }
  release(columns);
  return accumulator.Result(width, rows);
}

inline double BlockSsim8(const uint8_t* a, const uint8_t* b, int32_t width, int32_t height, int32_t stride,
                         int32_t /*unused0*/, int32_t rowShift, uint64_t /*unused1*/, SsimAllocFn alloc,
                         SsimFreeFn release) {
  return BlockSsimColumns(a, b, width, height, stride, rowShift, alloc, release);
}

// ---- Residual, residual bit estimate, intra fills ----

template <typename P>
void Residual16x16(const P* src, const P* pred, int16_t* out, int32_t srcStride) {
  for (int y = 0; y < 16; ++y, src += srcStride, pred += 16, out += 16) {
    for (int x = 0; x < 16; x += 8)
      V128::Store(reinterpret_cast<uint16_t*>(out + x),
                  _mm_sub_epi16(V128::Load(src + x), V128::Load(pred + x)));
  }
}

inline void Butterflies8(__m128i* v, bool saturating) {
  const auto step = [&](int i, int j) {
    if (saturating) {
      const __m128i d = _mm_subs_epi16(v[i], v[j]);
      v[i] = _mm_adds_epi16(_mm_adds_epi16(v[j], v[j]), d);
      v[j] = d;
    } else {
      const __m128i s = _mm_add_epi16(v[i], v[j]);
      v[j] = _mm_sub_epi16(v[i], v[j]);
      v[i] = s;
    }
  };
  for (int k = 0; k < 4; ++k) step(k, k + 4);
  step(0, 2), step(1, 3), step(4, 6), step(5, 7);
  step(0, 1), step(2, 3), step(4, 5), step(6, 7);
}

// 16-bit samples: rows by wrapping butterflies, columns by the saturating difference-first form;
// the signed Exp-Golomb length less one from the exponent of the level as a float.
inline uint32_t EstimateResidualBits8x8_16(const uint16_t* src, const uint16_t* pred, int32_t srcStride,
                                           int32_t predStride, const uint16_t* scale) {
  __m128i r[8];
  for (int y = 0; y < 8; ++y)
    r[y] = _mm_sub_epi16(V128::Load(src + y * srcStride), V128::Load(pred + y * predStride));
  Transpose8x8x16(r);
  Butterflies8(r, false);  // register k: row frequency k, lane = row
  Transpose8x8x16(r);
  Butterflies8(r, true);  // register v: column frequency v, lane = row frequency
  __m128i bits = _mm_setzero_si128();
  const __m128i levelScale = _mm_set1_epi16(2622);
  for (int v = 0; v < 8; ++v) {
    const __m128i magnitude = V128::Abs(r[v]);
    const __m128i weighted =
        _mm_mulhi_epu16(magnitude, _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale + 8 * v)));
    const __m128i level = _mm_mulhi_epu16(weighted, levelScale);
    for (const __m128i half :
         {_mm_unpacklo_epi16(level, _mm_setzero_si128()), _mm_unpackhi_epi16(level, _mm_setzero_si128())}) {
      const __m128i exponent = _mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(half)), 23);
      // 2 floor(log2 L) + 2 for L >= 1; a zero level has exponent 0 and comes out negative.
      const __m128i length = _mm_sub_epi32(_mm_add_epi32(exponent, exponent), _mm_set1_epi32(252));
      bits = _mm_add_epi32(bits, _mm_max_epi16(length, _mm_setzero_si128()));
    }
  }
  return (V128::Sum32(bits) + 2) >> 2;
}

template <int kSide, typename P>
void IntraPredVertical(P* dst, const P* top, const P* /*left*/) {
  constexpr int kBytes = kSide * static_cast<int>(sizeof(P));
  __m128i row[kBytes / 8];
  for (int i = 0; i < kBytes / 16; ++i) row[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top) + i);
  if constexpr (kBytes == 8) {
    const __m128i two = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top)));
    for (int y = 0; y < kSide; y += 2) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * kSide), two);
  } else {
    for (int y = 0; y < kSide; ++y) {
      for (int i = 0; i < kBytes / 16; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * kSide) + i, row[i]);
    }
  }
}

template <typename P>
inline __m128i Splat(P v) {
  return sizeof(P) == 1 ? _mm_set1_epi8(static_cast<char>(v)) : _mm_set1_epi16(static_cast<int16_t>(v));
}

// Row y of the block filled with values[y]; 8-byte rows go two to a store.
template <int kSide, typename P>
inline void FillRows(P* dst, const P* values) {
  constexpr int kBytes = kSide * static_cast<int>(sizeof(P));
  if constexpr (kBytes == 8) {
    for (int y = 0; y < kSide; y += 2) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * kSide),
                       _mm_unpacklo_epi64(Splat(values[y]), Splat(values[y + 1])));
    }
  } else {
    for (int y = 0; y < kSide; ++y) {
      const __m128i v = Splat(values[y]);
      for (int i = 0; i < kBytes / 16; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * kSide) + i, v);
    }
  }
}

template <int kSide, typename P>
void IntraPredHorizontal(P* dst, const P* /*top*/, const P* left) {
  FillRows<kSide>(dst, left);
}

template <int kSide, typename P>
void IntraPredDc(P* dst, const P* top, const P* left) {
  uint32_t sum;
  if constexpr (sizeof(P) == 1) {
    const auto load = [](const P* p) {
      return kSide == 8 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))
                        : _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    sum = V128::Sum64(_mm_add_epi64(_mm_sad_epu8(load(top), _mm_setzero_si128()),
                                    _mm_sad_epu8(load(left), _mm_setzero_si128())));
  } else {
    __m128i acc = _mm_setzero_si128();
    for (int i = 0; i < kSide; i += 8) {
      acc = _mm_add_epi32(
          acc, _mm_madd_epi16(_mm_add_epi16(V128::Load(top + i), V128::Load(left + i)), _mm_set1_epi16(1)));
    }
    sum = V128::Sum32(acc);
  }
  const P dc = static_cast<P>((sum + kSide) >> (kSide == 8 ? 4 : 5));
  P values[kSide];
  for (P& v : values) v = dc;
  FillRows<kSide>(dst, values);
}

}  // namespace
}  // namespace tvh::dispatch::simd
