// SAD, SSE and SATD of the nine shapes, and the motion search's SADs, over one vector width.
// Bodies compile once per instruction set from the files that include this header.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include "dispatch/cross_ring.h"
#include "dispatch/simd/vec.h"

namespace tvh::dispatch::simd {
namespace {

enum class MetricKind { kSad, kSse, kSatd };

// Calls f(a, b) with 16-bit lane vectors covering a kWidth x rows block: one register per row
// when the row fills it, two rows per register when it fills half. rows is a multiple of the
// rows a register holds.
template <class V, int kWidth, typename P, typename F>
inline void ForEachRowVector(const P* a, const P* b, int32_t strideA, int32_t strideB, int32_t rows, F&& f) {
  if constexpr (kWidth >= V::kLanes) {
    for (int y = 0; y < rows; ++y, a += strideA, b += strideB) {
      for (int x = 0; x < kWidth; x += V::kLanes) f(V::Load(a + x), V::Load(b + x));
    }
  } else {
    static_assert(2 * kWidth == V::kLanes);
    for (int y = 0; y < rows; y += 2, a += 2 * strideA, b += 2 * strideB) {
      f(V::LoadPair(a, a + strideA), V::LoadPair(b, b + strideB));
    }
  }
}

// Rows of 8-bit chroma for the interpolating kernels. Eight samples and their right neighbours,
// interleaved.
inline __m128i Pairs8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 1)));
}
// Four samples and their right neighbours, in the low eight bytes.
inline __m128i Pairs4(const uint8_t* p) {
  int32_t a, b;
  std::memcpy(&a, p, 4);
  std::memcpy(&b, p + 1, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b));
}
inline __m128i Load4(const uint8_t* p) {
  int32_t a;
  std::memcpy(&a, p, 4);
  return _mm_cvtsi32_si128(a);
}
#ifdef __SSE4_1__
// Four samples of a and four of b, in the low eight bytes.
inline __m128i Load4Pair(const uint8_t* a, const uint8_t* b) {
  int32_t w;
  std::memcpy(&w, b, 4);
  return _mm_insert_epi32(Load4(a), w, 1);
}
#endif

template <class V>
inline typename V::T AbsDiff(typename V::T a, typename V::T b) {
  return V::Sub(V::Max(a, b), V::Min(a, b));
}

// SAD of 8-bit rows by byte sums of absolute differences: 16-sample rows one a register, 8-sample rows two
// and 4-sample rows four, the rows left over one by one.
template <int kWidth>
inline uint32_t SadRows8(const uint8_t* a, const uint8_t* b, int32_t strideA, int32_t strideB, int32_t rows) {
  __m128i acc = _mm_setzero_si128();
  if constexpr (kWidth == 4) {
    // Rows i of a group in the 32-bit lanes i; zero lanes add nothing.
    const auto group = [](const uint8_t* p, int32_t stride, int count) {
      int32_t r[4] = {};
      for (int i = 0; i < count; ++i) std::memcpy(&r[i], p + i * stride, 4);
      return _mm_setr_epi32(r[0], r[1], r[2], r[3]);
    };
    for (int y = 0; y < rows; y += 4, a += 4 * strideA, b += 4 * strideB) {
      const int count = std::min(rows - y, 4);
      acc = _mm_add_epi64(acc, _mm_sad_epu8(group(a, strideA, count), group(b, strideB, count)));
    }
  } else if constexpr (kWidth == 8) {
    const auto row = [](const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
    int y = 0;
    for (; y + 2 <= rows; y += 2, a += 2 * strideA, b += 2 * strideB) {
      acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_unpacklo_epi64(row(a), row(a + strideA)),
                                            _mm_unpacklo_epi64(row(b), row(b + strideB))));
    }
    if (y < rows) acc = _mm_add_epi64(acc, _mm_sad_epu8(row(a), row(b)));
  } else {
    for (int y = 0; y < rows; ++y, a += strideA, b += strideB) {
      acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b))));
    }
  }
  return V128::Sum64(acc);
}

#ifdef __AVX2__
// Two 16-byte rows per register.
inline uint32_t SadRows8x16Avx2(const uint8_t* a, const uint8_t* b, int32_t strideA, int32_t strideB,
                                int32_t rows) {
  __m256i acc = _mm256_setzero_si256();
  for (int y = 0; y < rows; y += 2, a += 2 * strideA, b += 2 * strideB) {
    const __m256i va =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + strideA)), 1);
    const __m256i vb =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + strideB)), 1);
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(va, vb));
  }
  return V256::Sum64(acc);
}
#endif

// The SATD of 4x4 tiles held two per 128-bit lane: r0..r3 are the differences of the tiles' rows,
// one tile in lanes 0-3 and the next in lanes 4-7. Returns per-lane 32-bit partial sums. Uses
// |p + u| + |p - u| = 2 max(|p|, |u|) for the last butterfly stage.
// SatdTiles with the two tiles' 16-bit partial sums apart: the tile of lanes 0-3 first.
template <class V>
inline std::pair<typename V::T, typename V::T> SatdTilesApart(typename V::T r0, typename V::T r1,
                                                              typename V::T r2, typename V::T r3) {
  using T = typename V::T;
  const T s03 = V::Add(r0, r3), d03 = V::Sub(r0, r3), s12 = V::Add(r1, r2), d12 = V::Sub(r1, r2);
  const T t0 = V::Add(s03, s12), t1 = V::Add(d03, d12), t2 = V::Sub(s03, s12), t3 = V::Sub(d03, d12);
  const T a = V::Lo16(t0, t1), b = V::Hi16(t0, t1), c = V::Lo16(t2, t3), d = V::Hi16(t2, t3);
  const auto tile = [](T lo, T hi) {
    const T cols01 = V::Lo32(lo, hi), cols32 = V::SwapHalves64(V::Hi32(lo, hi));
    const T s = V::Abs(V::Add(cols01, cols32)), e = V::Abs(V::Sub(cols01, cols32));
    return V::Add(V::Max(s, V::SwapHalves64(s)), V::Max(e, V::SwapHalves64(e)));
  };
  return {tile(a, c), tile(b, d)};
}

template <class V>
inline typename V::T SatdTiles(typename V::T r0, typename V::T r1, typename V::T r2, typename V::T r3) {
  const auto [first, second] = SatdTilesApart<V>(r0, r1, r2, r3);
  return V::Madd(V::Add(first, second), V::Set16(1));
}

// The byte multiply-add weights of an eighth-sample offset (dx, dy), by 8 dy + dx: a row's neighbours
// s[i], s[i + 1] take (8 - dx, dx) (8 - dy) and the next row's (8 - dx, dx) dy, each pair of weights one
// 16-bit word (the left neighbour's in the low byte). Each word fills both halves of its 32 bits, so
// that one broadcast of a 32-bit load fills a register.
struct ChromaTapWords {
  int32_t upper, lower;
};
constexpr int32_t TapWordTwice(int32_t left, int32_t right) {
  const int32_t word = right << 8 | left;
  return word << 16 | word;
}
inline constexpr std::array<ChromaTapWords, 64> kChromaTapWords = [] {
  std::array<ChromaTapWords, 64> words{};
  for (int32_t dy = 0; dy < 8; ++dy) {
    for (int32_t dx = 0; dx < 8; ++dx) {
      words[8 * dy + dx] = {TapWordTwice((8 - dx) * (8 - dy), dx * (8 - dy)),
                            TapWordTwice((8 - dx) * dy, dx * dy)};
    }
  }
  return words;
}();

#ifdef __SSE4_1__
// The interpolated samples (sum + 32) >> 6 of weighted sums 0..16320 by one rounding multiply:
// ((sum 512 >> 14) + 1) >> 1 is (sum >> 5 + 1) >> 1, which rounds sum / 64 the same way.
inline __m128i RoundSixtyFourths(__m128i sum) {
  return _mm_mulhrs_epi16(sum, _mm_set1_epi16(512));
}
#ifdef __AVX2__
inline __m256i RoundSixtyFourths(__m256i sum) {
  return _mm256_mulhrs_epi16(sum, _mm256_set1_epi16(512));
}

// The sums of the 32-bit lanes of a and of b in each 128-bit lane: a's low, b's low, a's high, b's high.
inline __m128i LaneSums(__m256i a, __m256i b) {
  const __m256i pairs = _mm256_hadd_epi32(a, b);
  const __m256i sums = _mm256_hadd_epi32(pairs, pairs);
  return _mm_unpacklo_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
}
#endif

// 8-bit 4:2:0 chroma interpolated as the byte multiply-add interpolation kernels do and measured in
// the same pass: a row's neighbours s[i], s[i + 1] interleaved in bytes take their two weights in one
// byte multiply-add, and the rounded sums, already 16-bit, meet the widened source in the SATD's
// layout without a stored prediction.
struct ChromaTaps {
  __m128i upper, lower;
  ChromaTaps(int32_t dx, int32_t dy)
      : upper(_mm_set1_epi32(kChromaTapWords[8 * dy + dx].upper)),
        lower(_mm_set1_epi32(kChromaTapWords[8 * dy + dx].lower)) {}
  // The samples of two rows' interleaved pairs: the row's and the next row's.
  __m128i At(__m128i row, __m128i next) const {
    return RoundSixtyFourths(_mm_add_epi16(_mm_maddubs_epi16(row, upper), _mm_maddubs_epi16(next, lower)));
  }
};

inline uint32_t TileSum(__m128i tile) {
  return V128::Sum32(_mm_madd_epi16(tile, _mm_set1_epi16(1)));
}

// Both components of a 4x4 block in one register: Cb's row k in the low lanes, Cr's in the high.
inline uint32_t SatdCbCr4x4(const uint8_t* const* src, const uint8_t* const* ref, int32_t refStride,
                            int32_t dx, int32_t dy, uint32_t (*parts)[4]) {
  const ChromaTaps taps(dx, dy);
  __m128i pairs[5];
  for (int k = 0; k <= 4; ++k) {
    // Cb's four samples, then Cr's, interleaved with their right neighbours as Pairs4 interleaves them.
    const uint8_t* cb = ref[0] + static_cast<std::ptrdiff_t>(k) * refStride;
    const uint8_t* cr = ref[1] + static_cast<std::ptrdiff_t>(k) * refStride;
    pairs[k] = _mm_unpacklo_epi8(Load4Pair(cb, cr), Load4Pair(cb + 1, cr + 1));
  }
  __m128i r[4];
  for (int k = 0; k < 4; ++k) {
    r[k] = _mm_sub_epi16(taps.At(pairs[k], pairs[k + 1]),
                         _mm_cvtepu8_epi16(Load4Pair(src[0] + 8 * k, src[1] + 8 * k)));
  }
  const auto [cb, cr] = SatdTilesApart<V128>(r[0], r[1], r[2], r[3]);
  const __m128i ones = _mm_set1_epi16(1);
  const __m128i halves = _mm_hadd_epi32(_mm_madd_epi16(cb, ones), _mm_madd_epi16(cr, ones));
  const __m128i sums = _mm_hadd_epi32(halves, halves);  // Cb, Cr, Cb, Cr
  parts[0][0] = static_cast<uint32_t>(_mm_cvtsi128_si32(sums));
  parts[1][0] = static_cast<uint32_t>(_mm_extract_epi32(sums, 1));
  return parts[0][0] + parts[1][0];
}

#endif

template <class V, int kWidth, typename P>
uint32_t SatdRows(const P* a, const P* b, int32_t strideA, int32_t strideB, int32_t rows) {
  using T = typename V::T;
  T acc = V::Zero();
  if constexpr (kWidth >= V::kLanes) {
    // Whole rows per register: groups of four rows.
    for (int y = 0; y < rows; y += 4) {
      for (int x = 0; x < kWidth; x += V::kLanes) {
        T r[4];
        for (int k = 0; k < 4; ++k)
          r[k] = V::Sub(V::Load(a + (y + k) * strideA + x), V::Load(b + (y + k) * strideB + x));
        acc = V::Add32(acc, SatdTiles<V>(r[0], r[1], r[2], r[3]));
      }
    }
  } else {
    static_assert(2 * kWidth == V::kLanes);
    // Half rows per register: row y beside row y + 4; a lone group of four pairs with itself and
    // a zero difference.
    for (int y = 0; y < rows; y += 8) {
      const bool lone = y + 4 >= rows;
      T r[4];
      for (int k = 0; k < 4; ++k) {
        const P* pa = a + (y + k) * strideA;
        const P* pb = b + (y + k) * strideB;
        const P* qa = lone ? pa : pa + 4 * strideA;
        const P* qb = lone ? pa : pb + 4 * strideB;
        r[k] = V::Sub(V::LoadPair(pa, qa), V::LoadPair(pb, qb));
      }
      acc = V::Add32(acc, SatdTiles<V>(r[0], r[1], r[2], r[3]));
    }
  }
  return V::Sum32(acc);
}

// The prediction samples of the SATD kernels at `at`: b's, or (kAveraged) the rounded average of b's and
// c's, formed in the register.
template <class V, bool kAveraged, typename P>
inline typename V::T Prediction(const P* b, const P* c, std::ptrdiff_t at) {
  if constexpr (kAveraged) {
    return V::Avg(V::Load(b + at), V::Load(c + at));
  } else {
    return V::Load(b + at);
  }
}
// Two half rows of the prediction, `second` samples after the first.
template <class V, bool kAveraged, typename P>
inline typename V::T PredictionPair(const P* b, const P* c, std::ptrdiff_t at, std::ptrdiff_t second) {
  if constexpr (kAveraged && sizeof(P) == 1 && V::kLanes == 16) {
    return V::AvgPair(b + at, b + at + second, c + at, c + at + second);
  } else if constexpr (kAveraged) {
    return V::Avg(V::LoadPair(b + at, b + at + second), V::LoadPair(c + at, c + at + second));
  } else {
    return V::LoadPair(b + at, b + at + second);
  }
}

// The SATD of a 16x16 block (kRows 16) or a 16x8 block (kRows 8), with the sums of its 8x8 quadrants
// in raster order; a's rows lie 16 samples apart, b's strideB. A row group's left and right quadrants
// lie in two registers (V128) or in the two 128-bit lanes of one (V256), so each quadrant keeps partial
// sums of its own. With kAveraged the prediction is the rounded average of b and c.
template <class V, typename P, int kRows = 16, bool kAveraged = false>
uint32_t SatdPackedQuadOf(const P* a, const P* b, const P* c, int32_t strideB, uint32_t* quad) {
  static_assert(kRows == 8 || kRows == 16);
  using T = typename V::T;
  T acc[kRows / 8][2];
#pragma GCC unroll 2
  for (int half = 0; half < kRows / 8; ++half) {
    acc[half][0] = acc[half][1] = V::Zero();
#pragma GCC unroll 2
    for (int y = 8 * half; y < 8 * half + 8; y += 4) {
      for (int x = 0; x < 16; x += V::kLanes) {
        T r[4];
        for (int k = 0; k < 4; ++k)
          r[k] = V::Sub(V::Load(a + (y + k) * 16 + x),
                        Prediction<V, kAveraged>(b, c, static_cast<std::ptrdiff_t>(y + k) * strideB + x));
        acc[half][x / 8] = V::Add32(acc[half][x / 8], SatdTiles<V>(r[0], r[1], r[2], r[3]));
      }
    }
  }
  if constexpr (V::kLanes == 8) {
    for (int half = 0; half < kRows / 8; ++half) {
      quad[2 * half] = V::Sum32(acc[half][0]);
      quad[2 * half + 1] = V::Sum32(acc[half][1]);
    }
  } else if constexpr (kRows == 16) {
    // Each half's left quadrant in its low 128-bit lane: the halves' lane sums, reordered to raster.
    const __m128i sums = _mm_shuffle_epi32(LaneSums(acc[0][0], acc[1][0]), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(quad), sums);
    return V128::Sum32(sums);
  } else {
    V::Sum32Halves(acc[0][0], quad);
  }
  if constexpr (kRows == 8) return quad[0] + quad[1];
  return quad[0] + quad[1] + quad[2] + quad[3];
}
template <class V, typename P, int kRows = 16>
uint32_t SatdPackedQuad(const P* a, const P* b, int32_t strideB, uint32_t* quad) {
  return SatdPackedQuadOf<V, P, kRows>(a, b, b, strideB, quad);
}

// The SATD of a kWidth x kRows block, with the sums of its kPartWidth x kPartRows parts in raster
// order; a's rows lie kStride samples apart, b's strideB. A register holds two 4x4 tiles: side by
// side in 8 samples of one row, or a 4-sample column's rows y and y + 4. Each part keeps partial sums
// of its own. With kAveraged the prediction is the rounded average of b and c (8 samples wide or more).
template <class V, int kWidth, int kRows, int kPartWidth, int kPartRows, int kStride, typename P,
          bool kAveraged = false>
uint32_t SatdPartsOf(const P* a, const P* b, const P* c, int32_t strideB, uint32_t* parts) {
  static_assert(V::kLanes == 8 && (!kAveraged || kWidth >= 8));
  using T = typename V::T;
  constexpr int kColumns = kWidth / kPartWidth, kCount = kColumns * (kRows / kPartRows);
  T acc[kCount];
  for (T& sum : acc) sum = V::Zero();
  const auto add = [&](int x, int y, T tile) {
    T& sum = acc[(y / kPartRows) * kColumns + x / kPartWidth];
    sum = V::Add32(sum, V::Madd(tile, V::Set16(1)));
  };
  if constexpr (kWidth == 4 && kRows == 4) {
    // A lone tile pairs with a zero difference: a's rows on both sides.
    T r[4];
    for (int k = 0; k < 4; ++k) {
      const P* pa = a + k * kStride;
      r[k] = V::Sub(V::LoadPair(pa, pa), V::LoadPair(b + k * strideB, pa));
    }
    add(0, 0, SatdTilesApart<V>(r[0], r[1], r[2], r[3]).first);
  } else if constexpr (kWidth == 4) {
    static_assert(kRows % 8 == 0);
    for (int y = 0; y < kRows; y += 8) {
      T r[4];
      for (int k = 0; k < 4; ++k) {
        const P* pa = a + (y + k) * kStride;
        const P* pb = b + (y + k) * strideB;
        r[k] = V::Sub(V::LoadPair(pa, pa + 4 * kStride), V::LoadPair(pb, pb + 4 * strideB));
      }
      const auto [upper, lower] = SatdTilesApart<V>(r[0], r[1], r[2], r[3]);
      add(0, y, upper);
      add(0, y + 4, lower);
    }
  } else {
    for (int y = 0; y < kRows; y += 4) {
      for (int x = 0; x < kWidth; x += 8) {
        T r[4];
        for (int k = 0; k < 4; ++k)
          r[k] = V::Sub(V::Load(a + (y + k) * kStride + x),
                        Prediction<V, kAveraged>(b, c, static_cast<std::ptrdiff_t>(y + k) * strideB + x));
        const auto [left, right] = SatdTilesApart<V>(r[0], r[1], r[2], r[3]);
        add(x, y, left);
        add(x + 4, y, right);
      }
    }
  }
  uint32_t total = 0;
  for (int q = 0; q < kCount; ++q) {
    parts[q] = V::Sum32(acc[q]);
    total += parts[q];
  }
  return total;
}
template <class V, int kWidth, int kRows, int kPartWidth, int kPartRows, int kStride, typename P>
uint32_t SatdParts(const P* a, const P* b, int32_t strideB, uint32_t* parts) {
  return SatdPartsOf<V, kWidth, kRows, kPartWidth, kPartRows, kStride, P>(a, b, b, strideB, parts);
}
// The luma SATD of a quarter-sample candidate, the rounded average of b and c; a's rows 16 samples apart.
template <class V, int kWidth, int kRows, int kPartWidth, int kPartRows, typename P>
uint32_t SatdAveraged(const P* a, const P* b, const P* c, int32_t strideB, uint32_t* parts) {
  return SatdPartsOf<V, kWidth, kRows, kPartWidth, kPartRows, 16, P, true>(a, b, c, strideB, parts);
}

// True, with every SAD 0, for a ring of no rows. Kept apart from the loops, so that their accumulators stay
// in registers rather than being cleared and summed in memory for this case.
inline bool EmptyRing(int32_t rows, uint32_t* sads) {
  if (rows > 0) return false;
  std::fill_n(sads, 8, 0u);
  return true;
}

// One register of 8-bit samples as SadRing8 reads them: a 16-sample row, or two 8-sample rows `stride`
// apart.
template <int kWidth>
inline __m128i LoadRingRows8(const uint8_t* p, std::ptrdiff_t stride) {
  if constexpr (kWidth == 16) {
    (void)stride;
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  } else {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride)));
  }
}

// Calls use(c, r) with each of a ring's eight candidates r at offset `at` of its references: candidate c
// is refs[c], or (kAveraged) the rounded average of refs[2 c] and refs[2 c + 1], or (kShare) of two blocks
// of a ring that shares them (see cross_ring.h), each row of a block loaded once. `load` reads a reference
// row, `average` rounds the average of two.
template <bool kAveraged, RingShare kShare, typename P, typename Load, typename Average, typename Use>
inline void ForEachRingCandidate(const P* const* refs, std::ptrdiff_t at, Load load, Average average,
                                 Use use) {
  static_assert(kAveraged || kShare == RingShare::kNone);
  using T = decltype(load(refs[0]));
  T blocks[kShare == RingShare::kCross ? kCrossBlocks : 1];
  if constexpr (kShare == RingShare::kCross)
    for (int b = 0; b < kCrossBlocks; ++b) blocks[b] = load(refs[b] + at);
  if constexpr (kShare == RingShare::kStar) blocks[0] = load(refs[0] + at);
  for (int c = 0; c < 8; ++c) {
    T r;
    if constexpr (kShare == RingShare::kCross) {
      r = average(blocks[kCrossPairs[c][0]], blocks[kCrossPairs[c][1]]);
    } else if constexpr (kShare == RingShare::kStar) {
      r = average(blocks[0], load(refs[1 + c] + at));
    } else {
      r = kAveraged ? average(load(refs[2 * c] + at), load(refs[2 * c + 1] + at)) : load(refs[c] + at);
    }
    use(c, r);
  }
}

// The SADs of a ring's eight candidates (see ForEachRingCandidate) against a source packed 16 samples a
// row, each source row loaded once. Samples widened to 16-bit lanes; a row's absolute differences are
// summed into 32-bit lanes.
template <class V, int kWidth, bool kAveraged, typename P, RingShare kShare = RingShare::kNone>
void SadRing(const P* src, const P* const* refs, int32_t refStride, int32_t rows, uint32_t* sads) {
  static_assert(kAveraged || kShare == RingShare::kNone);
  if (EmptyRing(rows, sads)) return;
  using T = typename V::T;
  const auto load = [](const P* p) { return V::Load(p); };
  const auto average = [](T a, T b) { return V::Avg(a, b); };
  T acc[8];
  for (T& sum : acc) sum = V::Zero();
  const T ones = V::Set16(1);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < kWidth; x += V::kLanes) {
      const T s = V::Load(src + 16 * y + x);
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * refStride + x;
      ForEachRingCandidate<kAveraged, kShare>(refs, at, load, average, [&](int c, T r) {
        acc[c] = V::Add32(acc[c], V::Madd(AbsDiff<V>(s, r), ones));
      });
    }
  }
  for (int c = 0; c < 8; ++c) sads[c] = V::Sum32(acc[c]);
}

// The same for 8-bit samples by byte sums of absolute differences: a 16-sample row a register, two
// 8-sample rows.
template <int kWidth, bool kAveraged, RingShare kShare = RingShare::kNone>
void SadRing8(const uint8_t* src, const uint8_t* const* refs, int32_t refStride, int32_t rows,
              uint32_t* sads) {
  static_assert(kAveraged || kShare == RingShare::kNone);
  if (EmptyRing(rows, sads)) return;
  const auto load = [refStride](const uint8_t* p) { return LoadRingRows8<kWidth>(p, refStride); };
  const auto average = [](__m128i a, __m128i b) { return _mm_avg_epu8(a, b); };
  constexpr int kRowsAtOnce = kWidth == 16 ? 1 : 2;
  __m128i acc[8];
  for (__m128i& sum : acc) sum = _mm_setzero_si128();
  for (int y = 0; y < rows; y += kRowsAtOnce) {
    const __m128i s = LoadRingRows8<kWidth>(src + 16 * y, 16);
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * refStride;
    ForEachRingCandidate<kAveraged, kShare>(refs, at, load, average, [&](int c, __m128i r) {
      acc[c] = _mm_add_epi64(acc[c], _mm_sad_epu8(s, r));
    });
  }
  for (int c = 0; c < 8; ++c) sads[c] = V128::Sum64(acc[c]);
}

// SadRing with each candidate's 8x8 quadrants apart, in raster order; a row of 8-sample vectors, or
// vectors that hold a quadrant row, sum to their own quadrant.
template <class V, int kWidth, bool kAveraged, typename P, RingShare kShare = RingShare::kNone>
void SadRingParts(const P* src, const P* const* refs, int32_t refStride, int32_t rows, uint32_t (*parts)[4]) {
  static_assert(kAveraged || kShare == RingShare::kNone);
  using T = typename V::T;
  static_assert(V::kLanes == 8, "one vector, one quadrant row");
  const auto load = [](const P* p) { return V::Load(p); };
  const auto average = [](T a, T b) { return V::Avg(a, b); };
  const T ones = V::Set16(1);
  for (int y0 = 0; y0 < rows; y0 += 8) {
    for (int x = 0; x < kWidth; x += 8) {
      T acc[8];
      for (T& sum : acc) sum = V::Zero();
      for (int y = y0; y < y0 + 8; ++y) {
        const T s = V::Load(src + 16 * y + x);
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * refStride + x;
        ForEachRingCandidate<kAveraged, kShare>(refs, at, load, average, [&](int c, T r) {
          acc[c] = V::Add32(acc[c], V::Madd(AbsDiff<V>(s, r), ones));
        });
      }
      const int n = (y0 / 8) * (kWidth / 8) + x / 8;
      for (int c = 0; c < 8; ++c) parts[c][n] = V::Sum32(acc[c]);
    }
  }
}

// The same for 8-bit samples by byte sums of absolute differences: a 16-sample row a register, its
// two 64-bit sums the left and right quadrants', or two 8-sample rows.
template <int kWidth, bool kAveraged, RingShare kShare = RingShare::kNone>
void SadRingParts8(const uint8_t* src, const uint8_t* const* refs, int32_t refStride, int32_t rows,
                   uint32_t (*parts)[4]) {
  static_assert(kAveraged || kShare == RingShare::kNone);
  const auto load = [refStride](const uint8_t* p) { return LoadRingRows8<kWidth>(p, refStride); };
  const auto average = [](__m128i a, __m128i b) { return _mm_avg_epu8(a, b); };
  constexpr int kRowsAtOnce = kWidth == 16 ? 1 : 2;
  for (int y0 = 0; y0 < rows; y0 += 8) {
    __m128i acc[8];
    for (__m128i& sum : acc) sum = _mm_setzero_si128();
    for (int y = y0; y < y0 + 8; y += kRowsAtOnce) {
      const __m128i s = LoadRingRows8<kWidth>(src + 16 * y, 16);
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * refStride;
      ForEachRingCandidate<kAveraged, kShare>(refs, at, load, average, [&](int c, __m128i r) {
        acc[c] = _mm_add_epi64(acc[c], _mm_sad_epu8(s, r));
      });
    }
    for (int c = 0; c < 8; ++c) {
      const uint32_t low = static_cast<uint32_t>(_mm_cvtsi128_si32(acc[c]));
      const uint32_t high = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(acc[c], 8)));
      if constexpr (kWidth == 16) {
        parts[c][y0 / 4] = low;
        parts[c][y0 / 4 + 1] = high;
      } else {
        parts[c][y0 / 8] = low + high;
      }
    }
  }
}

// Byte packing with unsigned saturation, byte SADs into 64-bit lanes and 64-bit sums, in either width.
template <class V>
inline typename V::T PackBytes(typename V::T a, typename V::T b) {
  if constexpr (V::kLanes == 16) {
    return _mm256_packus_epi16(a, b);
  } else {
    return _mm_packus_epi16(a, b);
  }
}
template <class V>
inline typename V::T SadBytes(typename V::T a, typename V::T b) {
  if constexpr (V::kLanes == 16) {
    return _mm256_sad_epu8(a, b);
  } else {
    return _mm_sad_epu8(a, b);
  }
}
template <class V>
inline typename V::T Add64(typename V::T a, typename V::T b) {
  if constexpr (V::kLanes == 16) {
    return _mm256_add_epi64(a, b);
  } else {
    return _mm_add_epi64(a, b);
  }
}

// The weighted ring of 8-bit candidates in 16-bit lanes: x w + 16 stays within them for weights
// -128..127 and samples 0..255, and so does the shifted value plus an offset within -128..127. A lane
// sums at most 32 absolute differences.
template <class V, int kWidth>
void SadRingWeighted8(const uint8_t* src, const uint8_t* const* refs, int32_t refStride, int32_t rows,
                      int32_t weight, int32_t offset, uint32_t* sads) {
  if (EmptyRing(rows, sads)) return;
  using T = typename V::T;
  static_assert(kWidth % V::kLanes == 0);
  const T w = V::Set16(weight), round = V::Set16(16), o = V::Set16(offset);
  const T zero = V::Zero(), top = V::Set16(255);
  T acc[8];
  for (T& sum : acc) sum = zero;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < kWidth; x += V::kLanes) {
      const T s = V::Load(src + 16 * y + x);
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * refStride + x;
      for (int c = 0; c < 8; ++c) {
        const T r = V::Add(V::Srai(V::Add(V::Mullo(V::Load(refs[c] + at), w), round), 5), o);
        acc[c] = V::Add(acc[c], V::Abs(V::Sub(V::Min(V::Max(r, zero), top), s)));
      }
    }
  }
  const T ones = V::Set16(1);
  for (int c = 0; c < 8; ++c) sads[c] = V::Sum32(V::Madd(acc[c], ones));
}

// SadRingWeighted8 with each candidate's 8x8 quadrants apart, in raster order, and (kAveraged) each
// candidate the rounded average of two blocks, weighted after averaging as a quarter sample is. A
// vector holds 8 samples of a quadrant row; with 16 lanes, a 16-sample row of two quadrants or two
// 8-sample rows, in its two 128-bit lanes. A lane sums at most 16 absolute differences.
template <class V, int kWidth, bool kAveraged>
void SadRingPartsWeighted8(const uint8_t* src, const uint8_t* const* refs, int32_t refStride, int32_t rows,
                           int32_t weight, int32_t offset, uint32_t (*parts)[4]) {
  using T = typename V::T;
  static_assert(V::kLanes == 8 || V::kLanes == 16);
  constexpr bool kRowPairs = kWidth == 8 && V::kLanes == 16;
  constexpr int kVectors = kRowPairs ? 1 : kWidth / V::kLanes;
  constexpr int kRowStep = kRowPairs ? 2 : 1;
  const auto load = [](const uint8_t* p, std::ptrdiff_t stride) {
    if constexpr (kRowPairs) {
      return V::LoadPair(p, p + stride);
    } else {
      (void)stride;
      return V::Load(p);
    }
  };
  const T w = V::Set16(weight), round = V::Set16(16), o = V::Set16(offset);
  for (int y0 = 0; y0 < rows; y0 += 8) {
    // Two candidates a register: their weighted samples pack into bytes, which clips them to 0..255 as
    // the weighting does, and one byte-SAD against the source, packed alike, sums both.
    T acc[4][kVectors];
    for (auto& pair : acc)
      for (T& sum : pair) sum = V::Zero();
    for (int y = y0; y < y0 + 8; y += kRowStep) {
      for (int v = 0; v < kVectors; ++v) {
        const int x = v * V::kLanes;
        const T s = load(src + 16 * y + x, 16);
        const T sourceBytes = PackBytes<V>(s, s);
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * refStride + x;
        const auto weighted = [&](int c) {
          const T p = kAveraged
                          ? V::Avg(load(refs[2 * c] + at, refStride), load(refs[2 * c + 1] + at, refStride))
                          : load(refs[c] + at, refStride);
          return V::Add(V::Srai(V::Add(V::Mullo(p, w), round), 5), o);
        };
        for (int pair = 0; pair < 4; ++pair) {
          acc[pair][v] =
              Add64<V>(acc[pair][v],
                       SadBytes<V>(PackBytes<V>(weighted(2 * pair), weighted(2 * pair + 1)), sourceBytes));
        }
      }
    }
    // A candidate's sums are the even (first) or odd (second) 64-bit lanes; with 16 lanes the upper two
    // hold the right quadrant of a 16-sample row, or the second row of a pair.
    for (int pair = 0; pair < 4; ++pair) {
      for (int k = 0; k < 2; ++k) {
        uint64_t quadrant[2] = {0, 0};
        for (int v = 0; v < kVectors; ++v) {
          uint64_t lanes[V::kLanes / 4];
          std::memcpy(lanes, &acc[pair][v], sizeof(lanes));
          for (int j = k; j < V::kLanes / 4; j += 2) quadrant[v + j / 2] += lanes[j];
        }
        uint32_t* out = parts[2 * pair + k];
        if constexpr (kWidth == 8) {
          out[y0 / 8] = static_cast<uint32_t>(quadrant[0] + quadrant[1]);
        } else {
          out[y0 / 4] = static_cast<uint32_t>(quadrant[0]);
          out[y0 / 4 + 1] = static_cast<uint32_t>(quadrant[1]);
        }
      }
    }
  }
}

// One candidate of SadRingPartsWeighted8, formed: its weighted prediction packed 16 samples a row.
template <class V, int kWidth, bool kAveraged>
void FormWeighted8(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t refStride, int32_t rows,
                   int32_t weight, int32_t offset) {
  using T = typename V::T;
  const T w = V::Set16(weight), round = V::Set16(16), o = V::Set16(offset);
  const T zero = V::Zero(), top = V::Set16(255);
  const auto weighted = [&](T p) {
    return V::Min(V::Max(V::Add(V::Srai(V::Add(V::Mullo(p, w), round), 5), o), zero), top);
  };
  if constexpr (kWidth == 8 && V::kLanes == 16) {
    for (int y = 0; y < rows; y += 2) {
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * refStride;
      T p = V::LoadPair(a + at, a + at + refStride);
      if constexpr (kAveraged) p = V::Avg(p, V::LoadPair(b + at, b + at + refStride));
      V::StorePair(dst + 16 * y, dst + 16 * y + 16, weighted(p));
    }
  } else {
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < kWidth; x += V::kLanes) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * refStride + x;
        T p = V::Load(a + at);
        if constexpr (kAveraged) p = V::Avg(p, V::Load(b + at));
        V::Store(dst + 16 * y + x, weighted(p));
      }
    }
  }
}

#ifdef __AVX2__
// SatdParts for blocks 8 samples wide in 256-bit registers: rows y and y + 4 in the two lanes, so one
// register holds four 4x4 tiles. Parts of 8 columns and a multiple of 8 rows sum both lanes; 4x4 parts
// of an 8x8 block keep each lane's left and right tiles apart.
// With kAveraged the prediction is the rounded average of b and c.
template <int kRows, int kPartWidth, int kPartRows, int kStride, typename P, bool kAveraged = false>
uint32_t SatdParts8Avx2Of(const P* a, const P* b, const P* c, int32_t strideB, uint32_t* parts) {
  using T = V256::T;
  const T ones = V256::Set16(1);
  const auto group = [&](int y) {
    T r[4];
    for (int k = 0; k < 4; ++k) {
      const P* pa = a + (y + k) * kStride;
      r[k] = V256::Sub(V256::LoadPair(pa, pa + 4 * kStride),
                       PredictionPair<V256, kAveraged>(b, c, static_cast<std::ptrdiff_t>(y + k) * strideB,
                                                       4 * static_cast<std::ptrdiff_t>(strideB)));
    }
    return SatdTilesApart<V256>(r[0], r[1], r[2], r[3]);
  };
  if constexpr (kPartWidth == 4) {
    static_assert(kRows == 8 && kPartRows == 4);
    const auto [left, right] = group(0);
    const __m128i sums = LaneSums(V256::Madd(left, ones), V256::Madd(right, ones));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(parts), sums);
    return V128::Sum32(sums);
  } else {
    static_assert(kPartWidth == 8 && kPartRows % 8 == 0);
    uint32_t total = 0;
#pragma GCC unroll 2
    for (int part = 0; part < kRows / kPartRows; ++part) {
      T acc = V256::Zero();
#pragma GCC unroll 2
      for (int y = part * kPartRows; y < (part + 1) * kPartRows; y += 8) {
        const auto [left, right] = group(y);
        acc = V256::Add32(acc, V256::Madd(V256::Add(left, right), ones));
      }
      parts[part] = V256::Sum32(acc);
      total += parts[part];
    }
    return total;
  }
}
template <int kRows, int kPartWidth, int kPartRows, int kStride, typename P>
uint32_t SatdParts8Avx2(const P* a, const P* b, int32_t strideB, uint32_t* parts) {
  return SatdParts8Avx2Of<kRows, kPartWidth, kPartRows, kStride, P>(a, b, b, strideB, parts);
}

// The eight candidates' sums of byte SADs, each below 2^32 in every 64-bit lane, into sads[0..7]: two
// candidates share a lane, then the lanes of four candidates are added pairwise and the two halves.
inline void StoreRingSums(const __m256i (&acc)[8], uint32_t* sads) {
  __m256i pairs[4];
  for (int i = 0; i < 4; ++i) pairs[i] = _mm256_or_si256(acc[2 * i], _mm256_slli_epi64(acc[2 * i + 1], 32));
  const auto four = [](__m256i a, __m256i b) {
    return _mm256_add_epi32(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
  };
  const __m256i low = four(pairs[0], pairs[1]), high = four(pairs[2], pairs[3]);
  const __m256i sums = _mm256_add_epi32(_mm256_permute2x128_si256(low, high, 0x20),
                                        _mm256_permute2x128_si256(low, high, 0x31));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(sads), sums);
}

// The rows of one register of a ring search over 8-bit samples: two 16-sample rows, or four 8-sample
// rows, each pair loaded straight into one 128-bit lane.
template <int kWidth>
inline __m256i RingRows8Avx2(const uint8_t* p, std::ptrdiff_t stride) {
  static_assert(kWidth == 8 || kWidth == 16);
  const auto row = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  // The second row loaded straight into the upper half.
  const auto pair = [](const uint8_t* a, const uint8_t* b) {
    const __m128 low = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)));
    return _mm_castps_si128(_mm_loadh_pi(low, reinterpret_cast<const __m64*>(b)));
  };
  if constexpr (kWidth == 16) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(row(p)), row(p + stride), 1);
  } else {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(pair(p, p + stride)),
                                   pair(p + 2 * stride, p + 3 * stride), 1);
  }
}

// 8-bit rows, a register holding the rows of RingRows8Avx2; rows is a multiple of the rows a register holds.
template <int kWidth, bool kAveraged, RingShare kShare = RingShare::kNone>
void SadRing8Avx2(const uint8_t* src, const uint8_t* const* refs, int32_t refStride, int32_t rows,
                  uint32_t* sads) {
  static_assert(kAveraged || kShare == RingShare::kNone);
  if (EmptyRing(rows, sads)) return;
  const auto load = [refStride](const uint8_t* p) { return RingRows8Avx2<kWidth>(p, refStride); };
  const auto average = [](__m256i a, __m256i b) { return _mm256_avg_epu8(a, b); };
  constexpr int kRowsAtOnce = 32 / kWidth;
  __m256i acc[8];
  for (__m256i& sum : acc) sum = _mm256_setzero_si256();
  for (int y = 0; y < rows; y += kRowsAtOnce) {
    const __m256i s = RingRows8Avx2<kWidth>(src + 16 * y, 16);
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * refStride;
    ForEachRingCandidate<kAveraged, kShare>(refs, at, load, average, [&](int c, __m256i r) {
      acc[c] = _mm256_add_epi64(acc[c], _mm256_sad_epu8(s, r));
    });
  }
  StoreRingSums(acc, sads);
}

// Explicit weighting of 8-bit samples in bytes. A reference byte beside a byte 1 takes the weight and
// the rounding term 16 in one multiply-add, x w + 16 exact in 16 bits for weights -128..127; the offset
// is added in 16 bits and the unsigned pack clips to 0..255, leaving the weighted bytes in the order of
// the reference's.
class WeightedBytesAvx2 {
 public:
  WeightedBytesAvx2(int32_t weight, int32_t offset)
      : weightRound_(_mm256_set1_epi16(static_cast<int16_t>(16 << 8 | (weight & 0xff)))),
        offset_(_mm256_set1_epi16(static_cast<int16_t>(offset))),
        ones_(_mm256_set1_epi8(1)) {}
  __m256i operator()(__m256i x) const {
    const __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(x, ones_), weightRound_);
    const __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(x, ones_), weightRound_);
    return _mm256_packus_epi16(_mm256_add_epi16(_mm256_srai_epi16(lo, 5), offset_),
                               _mm256_add_epi16(_mm256_srai_epi16(hi, 5), offset_));
  }

 private:
  __m256i weightRound_, offset_, ones_;
};

// The weighted ring of 8-bit candidates by byte sums of absolute differences, a register holding the
// rows of RingRows8Avx2; rows is a multiple of the rows a register holds.
template <int kWidth>
void SadRingWeighted8Avx2(const uint8_t* src, const uint8_t* const* refs, int32_t refStride, int32_t rows,
                          int32_t weight, int32_t offset, uint32_t* sads) {
  if (EmptyRing(rows, sads)) return;
  constexpr int kRowsAtOnce = 32 / kWidth;
  const WeightedBytesAvx2 weighted(weight, offset);
  __m256i acc[8];
  for (__m256i& sum : acc) sum = _mm256_setzero_si256();
  for (int y = 0; y < rows; y += kRowsAtOnce) {
    const __m256i s = RingRows8Avx2<kWidth>(src + 16 * y, 16);
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * refStride;
    for (int c = 0; c < 8; ++c)
      acc[c] = _mm256_add_epi64(acc[c],
                                _mm256_sad_epu8(s, weighted(RingRows8Avx2<kWidth>(refs[c] + at, refStride))));
  }
  StoreRingSums(acc, sads);
}

// The sums of one band of 8 rows of each candidate into its parts. With 16-sample rows a register's
// four 64-bit sums are the left and right halves of its two rows, giving two parts; with 8-sample rows
// they are four rows of one part. Sums are below 2^32.
template <int kWidth>
inline void StoreRingBandParts(const __m256i (&acc)[8], int y0, uint32_t (*parts)[4]) {
  for (int c = 0; c < 8; ++c) {
    const __m128i both = _mm_add_epi64(_mm256_castsi256_si128(acc[c]), _mm256_extracti128_si256(acc[c], 1));
    const __m128i high = _mm_srli_si128(both, 8);
    if constexpr (kWidth == 16) {
      parts[c][y0 / 4] = static_cast<uint32_t>(_mm_cvtsi128_si32(both));
      parts[c][y0 / 4 + 1] = static_cast<uint32_t>(_mm_cvtsi128_si32(high));
    } else {
      parts[c][y0 / 8] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(both, high)));
    }
  }
}

// The ring with each candidate's quadrants apart, and (kAveraged) each candidate the rounded average
// of two blocks, or (kShare) of two shared blocks, weighted after averaging when kWeighted.
template <int kWidth, bool kAveraged, bool kWeighted, RingShare kShare = RingShare::kNone>
void SadRingParts8Avx2(const uint8_t* src, const uint8_t* const* refs, int32_t refStride, int32_t rows,
                       const WeightedBytesAvx2* weighted, uint32_t (*parts)[4]) {
  static_assert(kAveraged || kShare == RingShare::kNone);
  const auto load = [refStride](const uint8_t* p) { return RingRows8Avx2<kWidth>(p, refStride); };
  const auto average = [](__m256i a, __m256i b) { return _mm256_avg_epu8(a, b); };
  constexpr int kRowsAtOnce = 32 / kWidth;
  for (int y0 = 0; y0 < rows; y0 += 8) {
    __m256i acc[8];
    for (__m256i& sum : acc) sum = _mm256_setzero_si256();
    for (int y = y0; y < y0 + 8; y += kRowsAtOnce) {
      const __m256i s = RingRows8Avx2<kWidth>(src + 16 * y, 16);
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * refStride;
      ForEachRingCandidate<kAveraged, kShare>(refs, at, load, average, [&](int c, __m256i r) {
        if constexpr (kWeighted) r = (*weighted)(r);
        acc[c] = _mm256_add_epi64(acc[c], _mm256_sad_epu8(s, r));
      });
    }
    StoreRingBandParts<kWidth>(acc, y0, parts);
  }
}

template <int kWidth, bool kAveraged, RingShare kShare = RingShare::kNone>
void SadRingPartsPlain8Avx2(const uint8_t* src, const uint8_t* const* refs, int32_t refStride, int32_t rows,
                            uint32_t (*parts)[4]) {
  SadRingParts8Avx2<kWidth, kAveraged, false, kShare>(src, refs, refStride, rows, nullptr, parts);
}

// SadRingPartsWeighted8 by byte sums, for weights -128..127.
template <int kWidth, bool kAveraged>
void SadRingPartsWeighted8Avx2(const uint8_t* src, const uint8_t* const* refs, int32_t refStride,
                               int32_t rows, int32_t weight, int32_t offset, uint32_t (*parts)[4]) {
  const WeightedBytesAvx2 weighted(weight, offset);
  SadRingParts8Avx2<kWidth, kAveraged, true>(src, refs, refStride, rows, &weighted, parts);
}
#endif

template <MetricKind kKind, class V, int kWidth, typename P>
uint32_t MetricRows(const P* a, const P* b, int32_t strideA, int32_t strideB, int32_t rows) {
  if constexpr (kKind == MetricKind::kSatd) {
    return SatdRows<V, kWidth>(a, b, strideA, strideB, rows);
  } else if constexpr (kKind == MetricKind::kSad && sizeof(P) == 1) {
#ifdef __AVX2__
    if constexpr (kWidth == 16 && V::kLanes == 16) return SadRows8x16Avx2(a, b, strideA, strideB, rows);
#endif
    return SadRows8<kWidth>(a, b, strideA, strideB, rows);
  } else {
    using T = typename V::T;
    T acc = V::Zero();
    const T ones = V::Set16(1);
    ForEachRowVector<V, kWidth>(a, b, strideA, strideB, rows, [&](T va, T vb) {
      if constexpr (kKind == MetricKind::kSad) {
        acc = V::Add32(acc, V::Madd(AbsDiff<V>(va, vb), ones));
      } else {
        const T d = V::Sub(va, vb);
        acc = V::Add32(acc, V::Madd(d, d));
      }
    });
    return V::Sum32(acc);
  }
}

template <MetricKind kKind, class V, int kSide, typename P>
uint32_t Packed(const P* a, const P* b) {
  if constexpr (kSide == 4 && V::kLanes == 16 && kKind != MetricKind::kSatd) {
    // The whole 4x4 block fills one register.
    return MetricRows<kKind, V, 16>(a, b, 16, 16, 1);
  } else {
    return MetricRows<kKind, V, kSide>(a, b, kSide, kSide, kSide);
  }
}

template <MetricKind kKind, class V, int kWidth, typename P>
uint32_t Strided(const P* a, const P* b, int32_t strideA, int32_t strideB, int32_t rows) {
  if (rows < 1) return 0;
  return MetricRows<kKind, V, kWidth>(a, b, strideA, strideB, rows);
}

// The SAD of 8-bit rows 8 or 16 wide against the rounded average of two references, formed in the
// registers: two rows a register where they fill half of it. rows is even.
template <class V, int kWidth>
inline uint32_t SadBiRows8(const uint8_t* src, const uint8_t* ref0, const uint8_t* ref1, int32_t srcStride,
                           int32_t refStride, int32_t rows) {
  const auto load = [](const uint8_t* row) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row)); };
#ifdef __AVX2__
  if constexpr (kWidth == 16 && V::kLanes == 16) {
    const auto pair = [&](const uint8_t* row, int32_t stride) {
      return _mm256_inserti128_si256(_mm256_castsi128_si256(load(row)), load(row + stride), 1);
    };
    __m256i acc = _mm256_setzero_si256();
    for (int y = 0; y < rows; y += 2, src += 2 * srcStride, ref0 += 2 * refStride, ref1 += 2 * refStride) {
      const __m256i average = _mm256_avg_epu8(pair(ref0, refStride), pair(ref1, refStride));
      acc = _mm256_add_epi64(acc, _mm256_sad_epu8(pair(src, srcStride), average));
    }
    return V256::Sum64(acc);
  }
#endif
  __m128i acc = _mm_setzero_si128();
  if constexpr (kWidth == 16) {
    for (int y = 0; y < rows; ++y, src += srcStride, ref0 += refStride, ref1 += refStride) {
      acc = _mm_add_epi64(acc, _mm_sad_epu8(load(src), _mm_avg_epu8(load(ref0), load(ref1))));
    }
  } else {
    const auto pair = [](const uint8_t* row, int32_t stride) {
      return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)),
                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + stride)));
    };
    for (int y = 0; y < rows; y += 2, src += 2 * srcStride, ref0 += 2 * refStride, ref1 += 2 * refStride) {
      const __m128i average = _mm_avg_epu8(pair(ref0, refStride), pair(ref1, refStride));
      acc = _mm_add_epi64(acc, _mm_sad_epu8(pair(src, srcStride), average));
    }
  }
  return V128::Sum64(acc);
}

// Against the rounded average of two references; at most 16 rows.
template <MetricKind kKind, class V, int kWidth, typename P>
uint32_t Bi(const P* src, const P* ref0, const P* ref1, int32_t srcStride, int32_t refStride, int32_t rows) {
  if (rows < 1) return 0;
  if constexpr (kKind == MetricKind::kSad && sizeof(P) == 1 && kWidth >= 8) {
    return SadBiRows8<V, kWidth>(src, ref0, ref1, srcStride, refStride, rows);
  }
  alignas(32) P average[16 * kWidth];
  for (int y = 0; y < rows; ++y) {
    const P* r0 = ref0 + y * refStride;
    const P* r1 = ref1 + y * refStride;
    P* out = average + y * kWidth;
    if constexpr (sizeof(P) == 1) {
      if constexpr (kWidth == 16) {
        _mm_store_si128(reinterpret_cast<__m128i*>(out),
                        _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r0)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1))));
      } else if constexpr (kWidth == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                         _mm_avg_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0)),
                                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1))));
      } else {
        int32_t x, z;
        std::memcpy(&x, r0, 4);
        std::memcpy(&z, r1, 4);
        const int32_t v = _mm_cvtsi128_si32(_mm_avg_epu8(_mm_cvtsi32_si128(x), _mm_cvtsi32_si128(z)));
        std::memcpy(out, &v, 4);
      }
    } else {
      for (int x = 0; x < kWidth; x += 4) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x),
                         _mm_avg_epu16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0 + x)),
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1 + x))));
      }
    }
  }
  return MetricRows<kKind, V, kWidth>(src, average, srcStride, kWidth, rows);
}

// ---- Motion-search SAD: 16-stride source against a strided, optionally weighted reference ----

template <class V, int kWidth, int kHeight, typename P>
uint32_t SadPackedRef(const P* src, const P* ref, int32_t refStride, uint16_t* /*quad*/) {
#ifdef __AVX2__
  if constexpr (sizeof(P) == 1 && kWidth == 16 && V::kLanes == 16) {
    // Two packed source rows are one load.
    __m256i acc = _mm256_setzero_si256();
    for (int y = 0; y < kHeight; y += 2, src += 32, ref += 2 * refStride) {
      const __m256i vr = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ref))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + refStride)), 1);
      acc = _mm256_add_epi64(acc,
                             _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), vr));
    }
    return V256::Sum64(acc);
  }
#endif
  return MetricRows<MetricKind::kSad, V, kWidth>(src, ref, 16, refStride, kHeight);
}

template <class V, typename P>
uint32_t SadPackedRefQuad(const P* src, const P* ref, int32_t refStride, uint16_t* quad) {
  if constexpr (sizeof(P) == 1) {
#ifdef __AVX2__
    // Two source rows a register; the 64-bit sums run left, right, left, right.
    const auto halves = [&](const P* s, const P* r) {
      __m256i acc = _mm256_setzero_si256();
      for (int y = 0; y < 8; y += 2, s += 32, r += 2 * refStride) {
        const __m256i vr = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + refStride)), 1);
        acc = _mm256_add_epi64(acc,
                               _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), vr));
      }
      return _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    };
    const __m128i top = halves(src, ref), bottom = halves(src + 128, ref + 8 * refStride);
#else
    // Whole 16-sample rows: the two 64-bit sums of each row's SAD are the left and right quadrants.
    __m128i top = _mm_setzero_si128(), bottom = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y, src += 16, ref += refStride) {
      top = _mm_add_epi64(top, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref))));
    }
    for (int y = 0; y < 8; ++y, src += 16, ref += refStride) {
      bottom = _mm_add_epi64(bottom, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)),
                                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref))));
    }
#endif
    // The four sums (at most 16320 each) leave in one 8-byte store: the search reads them back at
    // once, which separate 2-byte stores would keep waiting.
    const __m128i sums = _mm_unpacklo_epi64(_mm_shuffle_epi32(top, 0x08), _mm_shuffle_epi32(bottom, 0x08));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(quad), _mm_packs_epi32(sums, sums));
    const __m128i pairs = _mm_add_epi64(top, bottom);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(pairs) + _mm_cvtsi128_si32(_mm_srli_si128(pairs, 8)));
  }
  uint32_t total = 0;
  for (int q = 0; q < 4; ++q) {
    const int row = (q >> 1) * 8, col = (q & 1) * 8;
    quad[q] = static_cast<uint16_t>(MetricRows<MetricKind::kSad, V128, 8>(
        src + row * 16 + col, ref + row * refStride + col, 16, refStride, 8));
    total += quad[q];
  }
  return total;
}

// ((x w + r) >> s) + o clipped to 0..kMax, x and the result in 16-bit lanes. x w + r is formed by
// one multiply-add of (x, 1) pairs with (w, r) pairs, exact for weights and rounding terms of 16 bits.
template <class V, int kMax>
struct WeightedReference {
  typename V::T weightRound, offset, zero, maxValue;
  int shift;
  WeightedReference(int32_t w, int32_t o, int32_t r, uint32_t s)
      : weightRound(V::Lo16(V::Set16(w), V::Set16(r))),
        offset(V::Set32(o)),
        zero(V::Zero()),
        maxValue(V::Set32(kMax)),
        shift(static_cast<int>(s & 31)) {}
  typename V::T operator()(typename V::T x) const {
    const typename V::T ones = V::Set16(1);
    typename V::T lo = V::Madd(V::Lo16(x, ones), weightRound);
    typename V::T hi = V::Madd(V::Hi16(x, ones), weightRound);
    lo = V::Min32(V::Max32(V::Add32(V::Sra32(lo, shift), offset), zero), maxValue);
    hi = V::Min32(V::Max32(V::Add32(V::Sra32(hi, shift), offset), zero), maxValue);
    return V::Narrow32(lo, hi);
  }
};

template <class V, int kWidth, int kMax, typename P>
uint32_t SadWeightedRows(const P* src, const P* ref, int32_t refStride, int rows,
                         const WeightedReference<V, kMax>& w) {
  typename V::T acc = V::Zero();
  const typename V::T ones = V::Set16(1);
  ForEachRowVector<V, kWidth>(src, ref, 16, refStride, rows, [&](typename V::T s, typename V::T r) {
    acc = V::Add32(acc, V::Madd(AbsDiff<V>(s, w(r)), ones));
  });
  return V::Sum32(acc);
}

template <class V, int kWidth, int kHeight, int kMax, typename P>
uint32_t SadWeightedRef(const P* src, const P* ref, int32_t refStride, uint16_t* /*quad*/, int32_t weight,
                        int32_t offset, int32_t round, uint32_t shift) {
  return SadWeightedRows<V, kWidth, kMax>(src, ref, refStride, kHeight,
                                          WeightedReference<V, kMax>(weight, offset, round, shift));
}

template <class V, int kMax, typename P>
uint32_t SadWeightedRefQuad(const P* src, const P* ref, int32_t refStride, uint16_t* quad, int32_t weight,
                            int32_t offset, int32_t round, uint32_t shift) {
  const WeightedReference<V128, kMax> w(weight, offset, round, shift);
  uint32_t total = 0;
  for (int q = 0; q < 4; ++q) {
    const int row = (q >> 1) * 8, col = (q & 1) * 8;
    quad[q] = static_cast<uint16_t>(
        SadWeightedRows<V128, 8, kMax>(src + row * 16 + col, ref + row * refStride + col, refStride, 8, w));
    total += quad[q];
  }
  return total;
}

}  // namespace
}  // namespace tvh::dispatch::simd
