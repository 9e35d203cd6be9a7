// Vector intra predictors, one body for every tier and both sample widths: the tier's source
// defines TV_SIMD_TIER and includes this header once.
//
// The directional modes gather their edge (left column reversed, corner, row above) into a small
// buffer, filter it with the byte-average identities
//   (a + b + 1) >> 1          = avg(a, b)
//   (a + 2b + c + 2) >> 2     = avg(avg(a, c) - ((a ^ c) & 1), b)
// and copy each row of the block as a window of the filtered sequence. Results equal the
// reference predictors exactly.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "core/transform/intra_pred.h"

#ifndef TV_SIMD_TIER
#error "define TV_SIMD_TIER before including this header"
#endif

namespace tvh::transform::TV_SIMD_TIER::intra {

template <typename Sample>
constexpr int kPerVector = 16 / sizeof(Sample);

inline __m128i Load(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
inline void Store(void* p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

template <typename Sample>
inline __m128i Avg2(__m128i a, __m128i b) {
  if constexpr (sizeof(Sample) == 1)
    return _mm_avg_epu8(a, b);
  else
    return _mm_avg_epu16(a, b);
}
template <typename Sample>
inline __m128i Avg3(__m128i a, __m128i b, __m128i c) {
  const __m128i one = sizeof(Sample) == 1 ? _mm_set1_epi8(1) : _mm_set1_epi16(1);
  const __m128i ac = Avg2<Sample>(a, c);
  const __m128i odd = _mm_and_si128(_mm_xor_si128(a, c), one);
  if constexpr (sizeof(Sample) == 1)
    return _mm_avg_epu8(_mm_sub_epi8(ac, odd), b);
  else
    return _mm_avg_epu16(_mm_sub_epi16(ac, odd), b);
}

// out[i] = Avg2(in[i], in[i + 1]) and Avg3(in[i - 1], in[i], in[i + 1]) for i in [0, count);
// `in` is readable from -1 to count + kPerVector.
template <typename Sample>
inline void FilterSequence(const Sample* in, int count, Sample* avg2, Sample* avg3) {
  for (int i = 0; i < count; i += kPerVector<Sample>) {
    const __m128i prev = Load(in + i - 1), cur = Load(in + i), next = Load(in + i + 1);
    if (avg2) Store(avg2 + i, Avg2<Sample>(cur, next));
    if (avg3) Store(avg3 + i, Avg3<Sample>(prev, cur, next));
  }
}

// Row y of an N x N block from `seq` at `offset(y)`.
template <int N, typename Sample, typename Offset>
inline void RowsFrom(Sample* dst, const Sample* seq, Offset offset) {
  for (int y = 0; y < N; ++y) std::memcpy(dst + N * y, seq + offset(y), N * sizeof(Sample));
}

// out[2i] = a[i], out[2i + 1] = f[i] for i in [0, count) (a vector's worth at a time).
template <typename Sample>
inline void Interleave(Sample* out, const Sample* a, const Sample* f, int count) {
  for (int i = 0; i < count; i += kPerVector<Sample> / 2) {
    const __m128i av = Load(a + i), fv = Load(f + i);
    if constexpr (sizeof(Sample) == 1)
      Store(out + 2 * i, _mm_unpacklo_epi8(av, fv));
    else
      Store(out + 2 * i, _mm_unpacklo_epi16(av, fv));
  }
}

template <typename Sample>
inline __m128i Broadcast(Sample v) {
  return sizeof(Sample) == 1 ? _mm_set1_epi8(static_cast<char>(v)) : _mm_set1_epi16(static_cast<int16_t>(v));
}

// A W-wide block of H rows filled row by row with `row(y)` (W x sizeof(Sample) a multiple of 4).
template <int W, int H, typename Sample, typename RowFn>
inline void FillRows(Sample* dst, RowFn row) {
  constexpr int kBytes = W * sizeof(Sample);
  for (int y = 0; y < H; ++y) {
    const __m128i v = row(y);
    if constexpr (kBytes >= 16) {
      for (int b = 0; b < kBytes; b += 16) Store(reinterpret_cast<uint8_t*>(dst + W * y) + b, v);
    } else if constexpr (kBytes == 8) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + W * y), v);
    } else {
      const int32_t word = _mm_cvtsi128_si32(v);
      std::memcpy(dst + W * y, &word, 4);
    }
  }
}

template <int W, int H, typename Sample>
void Vertical(Sample* dst, const Sample* top, const Sample*) {
  constexpr int kBytes = W * sizeof(Sample);
  alignas(16) Sample row[kBytes >= 16 ? W : 16 / sizeof(Sample)] = {};
  std::memcpy(row, top, W * sizeof(Sample));
  if constexpr (kBytes > 16) {
    const __m128i a = Load(row), b = Load(reinterpret_cast<const uint8_t*>(row) + 16);
    for (int y = 0; y < H; ++y) {
      Store(dst + W * y, a);
      Store(reinterpret_cast<uint8_t*>(dst + W * y) + 16, b);
    }
  } else {
    const __m128i v = Load(row);
    FillRows<W, H, Sample>(dst, [&](int) { return v; });
  }
}

template <int W, int H, typename Sample>
void Horizontal(Sample* dst, const Sample*, const Sample* left) {
  FillRows<W, H, Sample>(dst, [&](int y) { return Broadcast(left[y]); });
}

// Sum of n samples (n of 4, 8 or 16) with vector adds.
template <typename Sample>
inline int Sum(const Sample* p, int n) {
  alignas(16) Sample buf[16] = {};
  std::memcpy(buf, p, n * sizeof(Sample));
  if constexpr (sizeof(Sample) == 1) {
    const __m128i s = _mm_sad_epu8(Load(buf), _mm_setzero_si128());
    return _mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4);
  } else {
    __m128i acc = _mm_setzero_si128();
    for (int i = 0; i < n; i += 8) acc = _mm_add_epi32(acc, _mm_madd_epi16(Load(buf + i), _mm_set1_epi16(1)));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4e));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xb1));
    return _mm_cvtsi128_si32(acc);
  }
}

template <int N, typename Sample>
void Dc(Sample* dst, const Sample* top, const Sample* left) {
  constexpr int kShift = N == 4 ? 3 : N == 8 ? 4 : 5;
  const Sample dc = static_cast<Sample>((Sum(top, N) + Sum(left, N) + N) >> kShift);
  const __m128i v = Broadcast(dc);
  FillRows<N, N, Sample>(dst, [&](int) { return v; });
}

// Edge buffer of an N x N block: E[N - 1 - i] = left[i], E[N] = corner, E[N + 1 + i] = top[i];
// stored at buf + 16 so that index -1 and a vector past the end stay inside.
template <int N, typename Sample>
struct Edge {
  alignas(16) Sample buf[64] = {};
  Sample* e = buf + 16;
  Edge(const Sample* top, const Sample* left) {
    for (int i = 0; i < N; ++i) e[N - 1 - i] = left[i];
    e[N] = top[-1];
    std::memcpy(e + N + 1, top, N * sizeof(Sample));
    e[-1] = e[0];
    for (int i = 2 * N + 1; i < 2 * N + 1 + kPerVector<Sample>; ++i) e[i] = e[2 * N];
  }
};

// The row above (2N samples) followed by copies of its last sample.
template <int N, typename Sample>
struct TopRow {
  alignas(16) Sample buf[64] = {};
  Sample* t = buf + 16;
  explicit TopRow(const Sample* top) {
    std::memcpy(t, top, 2 * N * sizeof(Sample));
    t[-1] = t[0];
    for (int i = 2 * N; i < 2 * N + kPerVector<Sample> + 1; ++i) t[i] = t[2 * N - 1];
  }
};

template <int N, typename Sample>
void DiagDownLeft(Sample* dst, const Sample* top, const Sample*) {
  // f[i] = Avg3(top[i], top[i + 1], top[i + 2]); the last sample (top[2N - 2] + 3 top[2N - 1]) falls
  // out of the replicated end.
  TopRow<N, Sample> t(top);
  alignas(16) Sample f[32];
  FilterSequence(t.t + 1, 2 * N, static_cast<Sample*>(nullptr), f);
  RowsFrom<N>(dst, f, [](int y) { return y; });
}

template <int N, typename Sample>
void VerticalLeft(Sample* dst, const Sample* top, const Sample*) {
  TopRow<N, Sample> t(top);
  alignas(16) Sample a[32], f[32];
  FilterSequence(t.t, 2 * N, a, static_cast<Sample*>(nullptr));
  FilterSequence(t.t + 1, 2 * N, static_cast<Sample*>(nullptr), f);
  for (int y = 0; y < N; ++y) std::memcpy(dst + N * y, ((y & 1) ? f : a) + (y >> 1), N * sizeof(Sample));
}

template <int N, typename Sample>
void DiagDownRight(Sample* dst, const Sample* top, const Sample* left) {
  Edge<N, Sample> edge(top, left);
  alignas(16) Sample f[48];
  FilterSequence(edge.e, 2 * N + 1, static_cast<Sample*>(nullptr), f);
  RowsFrom<N>(dst, f, [](int y) { return N - y; });
}

template <int N, typename Sample>
void VerticalRight(Sample* dst, const Sample* top, const Sample* left) {
  Edge<N, Sample> edge(top, left);
  alignas(16) Sample a[48], f[48];
  FilterSequence(edge.e, 2 * N + 1, a, f);
  // Even rows 2k: position p = x - k, a[N + p] for p >= 0, f[N + 1 + 2p] before; odd rows f[N + p]
  // and f[N + 2p] before.
  constexpr int kBack = N / 2;
  Sample even[kBack + N], odd[kBack + N];
  for (int p = -kBack; p < 0; ++p) {
    even[kBack + p] = f[N + 1 + 2 * p];
    odd[kBack + p] = f[N + 2 * p];
  }
  std::memcpy(even + kBack, a + N, N * sizeof(Sample));
  std::memcpy(odd + kBack, f + N, N * sizeof(Sample));
  for (int y = 0; y < N; ++y)
    std::memcpy(dst + N * y, ((y & 1) ? odd : even) + kBack - (y >> 1), N * sizeof(Sample));
}

template <int N, typename Sample>
void HorizontalDown(Sample* dst, const Sample* top, const Sample* left) {
  Edge<N, Sample> edge(top, left);
  alignas(16) Sample a[48], f[48];
  FilterSequence(edge.e - 1, 2 * N + 2, a, static_cast<Sample*>(nullptr));  // a[i] = Avg2(E[i - 1], E[i])
  FilterSequence(edge.e, 2 * N + 1, static_cast<Sample*>(nullptr), f);
  // s[2i] = a[i], s[2i + 1] = f[i] up to q = 2N + 1, then s[q] = f[q - N - 1].
  alignas(16) Sample s[64];
  Interleave(s, a, f, N + 1);
  for (int q = 2 * N + 2; q < 3 * N; ++q) s[q] = f[q - N - 1];
  RowsFrom<N>(dst, s, [](int y) { return 2 * N - 2 * y; });
}

template <int N, typename Sample>
void HorizontalUp(Sample* dst, const Sample*, const Sample* left) {
  alignas(16) Sample l[48];
  for (int i = 0; i < N; ++i) l[16 + i] = left[i];
  for (int i = N; i < 32; ++i) l[16 + i] = left[N - 1];
  l[15] = l[16];
  alignas(16) Sample a[32], f[32], s[64];
  FilterSequence(l + 16, N, a, static_cast<Sample*>(nullptr));
  FilterSequence(l + 17, N, static_cast<Sample*>(nullptr), f);  // f[i] = Avg3(l[i], l[i + 1], l[i + 2])
  Interleave(s, a, f, N);
  for (int q = 2 * N; q < 4 * N; ++q) s[q] = left[N - 1];
  RowsFrom<N>(dst, s, [](int y) { return 2 * y; });
}

// Plane prediction of a W x H block in 32-bit lanes (16-bit lanes for 8-bit samples, whose maximum
// is 255), clipped to 0..maximum.
template <int W, int H, typename Sample>
void Plane(Sample* dst, const Sample* top, const Sample* left, int maximum) {
  int gradH = 0, gradV = 0;
  for (int i = 0; i < W / 2; ++i) gradH += (i + 1) * (top[W / 2 + i] - top[W / 2 - 2 - i]);
  for (int i = 0; i < H / 2; ++i) gradV += (i + 1) * (left[H / 2 + i] - left[H / 2 - 2 - i]);
  constexpr int kMulB = W == 16 ? 5 : 34;
  constexpr int kMulC = H == 16 ? 5 : 34;
  const int a = 16 * (left[H - 1] + top[W - 1]);
  const int b = (kMulB * gradH + 32) >> 6;
  const int c = (kMulC * gradV + 32) >> 6;
  if constexpr (sizeof(Sample) == 1) {
    // 8-bit samples: every sum a + b (x - W / 2 + 1) + c (y - H / 2 + 1) + 16 lies within +-2^15 (at
    // most 16 x 510 + 16 + 2 x 8 x 717 or 8 x 717 + 4 x 1355 in magnitude), so 16-bit lanes hold it; the
    // shift and clip are an arithmetic shift and an unsigned saturating pack.
    const int start = a + 16 - b * (W / 2 - 1) - c * (H / 2 - 1);
    const __m128i bs = _mm_set1_epi16(static_cast<int16_t>(b));
    __m128i low = _mm_add_epi16(_mm_set1_epi16(static_cast<int16_t>(start)),
                                _mm_mullo_epi16(bs, _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)));
    __m128i high = _mm_add_epi16(low, _mm_slli_epi16(bs, 3));
    const __m128i cs = _mm_set1_epi16(static_cast<int16_t>(c));
    for (int y = 0; y < H; ++y) {
      if constexpr (W == 16) {
        Store(dst + 16 * y, _mm_packus_epi16(_mm_srai_epi16(low, 5), _mm_srai_epi16(high, 5)));
      } else {
        const __m128i v = _mm_srai_epi16(low, 5);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + W * y), _mm_packus_epi16(v, v));
      }
      low = _mm_add_epi16(low, cs);
      high = _mm_add_epi16(high, cs);
    }
    return;
  }
  // Row start of columns 4j..4j+3, then + c per row.
  __m128i start[W / 4];
  const __m128i steps = _mm_setr_epi32(0, 1, 2, 3);
  for (int j = 0; j < W / 4; ++j) {
    const int base = a + b * (4 * j - (W / 2 - 1)) - c * (H / 2 - 1) + 16;
    // base + b x {0, 1, 2, 3} without a 32-bit vector multiply
    const __m128i bs = _mm_set1_epi32(b);
    __m128i lane = _mm_setzero_si128();
    for (int k = 0; k < 3; ++k)
      lane = _mm_add_epi32(lane, _mm_and_si128(bs, _mm_cmpgt_epi32(steps, _mm_set1_epi32(k))));
    start[j] = _mm_add_epi32(_mm_set1_epi32(base), lane);
  }
  const __m128i cs = _mm_set1_epi32(c), zero = _mm_setzero_si128(),
                max = _mm_set1_epi16(static_cast<int16_t>(maximum));
  for (int y = 0; y < H; ++y) {
    for (int j = 0; j < W / 4; j += 2) {
      const __m128i lo = _mm_srai_epi32(start[j], 5), hi = _mm_srai_epi32(start[j + 1], 5);
      const __m128i v = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), zero), max);
      if constexpr (sizeof(Sample) == 1)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + W * y + 4 * j), _mm_packus_epi16(v, v));
      else
        Store(dst + W * y + 4 * j, v);
    }
    for (int j = 0; j < W / 4; ++j) start[j] = _mm_add_epi32(start[j], cs);
  }
}

// Eight samples of one row from two groups of four 32-bit sums: (sum >> 5) clipped to 0..maximum.
inline __m128i PlaneSamples(__m128i lo, __m128i hi, __m128i maximum) {
  const __m128i v = _mm_packs_epi32(_mm_srai_epi32(lo, 5), _mm_srai_epi32(hi, 5));
  return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), maximum);
}

// The core of the 16-bit 16x16 Plane prediction: row y, column x = Clip((rowStart[x] + y c) >> 5).
inline void FillPlaneRows16x16High(uint16_t* dst, const int32_t* rowStart, int32_t c, uint32_t maximum) {
  __m128i start[4];
  for (int j = 0; j < 4; ++j) start[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowStart + 4 * j));
  const __m128i cs = _mm_set1_epi32(c), max = _mm_set1_epi16(static_cast<int16_t>(maximum));
  for (int y = 0; y < 16; ++y) {
    Store(dst + 16 * y, PlaneSamples(start[0], start[1], max));
    Store(dst + 16 * y + 8, PlaneSamples(start[2], start[3], max));
    for (int j = 0; j < 4; ++j) start[j] = _mm_add_epi32(start[j], cs);
  }
}

// The core of the 16-bit 4:2:0 chroma Plane prediction: row y, column x =
// Clip((start + y c + (x - 3) b) >> 5).
inline void FillPlaneRowsChroma420High(uint16_t* dst, int32_t b, int32_t start, int32_t c, uint32_t maximum) {
  __m128i lo = _mm_setr_epi32(start - 3 * b, start - 2 * b, start - b, start);
  __m128i hi = _mm_add_epi32(lo, _mm_set1_epi32(4 * b));
  const __m128i cs = _mm_set1_epi32(c), max = _mm_set1_epi16(static_cast<int16_t>(maximum));
  for (int y = 0; y < 8; ++y) {
    Store(dst + 8 * y, PlaneSamples(lo, hi, max));
    lo = _mm_add_epi32(lo, cs);
    hi = _mm_add_epi32(hi, cs);
  }
}

// The 16-bit Plane members of 16x16 and 4:2:0 chroma: the gradients in plain code, then the core.
inline void PlaneHigh16x16(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum) {
  int gradH = 0, gradV = 0;
  for (int i = 0; i < 8; ++i) {
    gradH += (i + 1) * (top[8 + i] - top[6 - i]);
    gradV += (i + 1) * (left[8 + i] - left[6 - i]);
  }
  const int b = (5 * gradH + 32) >> 6, c = (5 * gradV + 32) >> 6;
  const int a = 16 * (left[15] + top[15]) + 16 - 7 * c;
  alignas(16) int32_t rowStart[16];
  for (int x = 0; x < 16; ++x) rowStart[x] = a + (x - 7) * b;
  FillPlaneRows16x16High(dst, rowStart, c, maximum);
}
inline void PlaneHighChroma420(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum) {
  int gradH = 0, gradV = 0;
  for (int i = 0; i < 4; ++i) {
    gradH += (i + 1) * (top[4 + i] - top[2 - i]);
    gradV += (i + 1) * (left[4 + i] - left[2 - i]);
  }
  const int b = (17 * gradH + 16) >> 5, c = (17 * gradV + 16) >> 5;
  FillPlaneRowsChroma420High(dst, b, 16 * (top[7] + left[7]) + 16 - 3 * c, c, maximum);
}

// Chroma DC: each 4x4 block takes its given value (4:2:0 rows of blocks, 4:2:2 columns).
template <int H, typename Sample>
void ChromaDc(Sample* dst, const Sample* dcFirst, const Sample* dcSecond) {
  for (int r = 0; r < H / 4; ++r) {
    const Sample left = H == 8 ? (r == 0 ? dcFirst : dcSecond)[0] : dcFirst[r];
    const Sample right = H == 8 ? (r == 0 ? dcFirst : dcSecond)[1] : dcSecond[r];
    __m128i v;
    if constexpr (sizeof(Sample) == 1)
      v = _mm_unpacklo_epi32(_mm_set1_epi8(static_cast<char>(left)), _mm_set1_epi8(static_cast<char>(right)));
    else
      v = _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<int16_t>(left)),
                             _mm_set1_epi16(static_cast<int16_t>(right)));
    for (int y = 0; y < 4; ++y) {
      if constexpr (sizeof(Sample) == 1)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 8 * (4 * r + y)), v);
      else
        Store(dst + 8 * (4 * r + y), v);
    }
  }
}

// The 8x8 reference-sample filter: the [1, 2, 1] runs in vectors, the ends as the standard says.
template <typename Sample>
void FilterRefs8x8(Sample* top, Sample* left, int32_t cornerAvailable, int32_t topAvailable,
                   int32_t leftAvailable) {
  alignas(16) Sample t[48] = {}, l[48] = {}, ft[32], fl[32];
  std::memcpy(t + 16, top - 1, 17 * sizeof(Sample));  // t[16] = corner
  std::memcpy(l + 16, left - 1, 9 * sizeof(Sample));
  FilterSequence(t + 17, 16, static_cast<Sample*>(nullptr),
                 ft);  // ft[i] = Avg3(top[i - 1], top[i], top[i + 1])
  FilterSequence(l + 17, 8, static_cast<Sample*>(nullptr), fl);
  const int corner = t[16];
  if (topAvailable) {
    const Sample first = static_cast<Sample>(cornerAvailable ? ft[0] : (3 * t[17] + t[18] + 2) >> 2);
    const Sample last = static_cast<Sample>((t[31] + 3 * t[32] + 2) >> 2);
    std::memcpy(top, ft, 16 * sizeof(Sample));
    top[0] = first;
    top[15] = last;
  }
  if (cornerAvailable) {
    int c = corner;
    if (topAvailable && leftAvailable)
      c = (t[17] + 2 * corner + l[17] + 2) >> 2;
    else if (topAvailable)
      c = (3 * corner + t[17] + 2) >> 2;
    else if (leftAvailable)
      c = (3 * corner + l[17] + 2) >> 2;
    top[-1] = left[-1] = static_cast<Sample>(c);
  }
  if (leftAvailable) {
    const Sample first = static_cast<Sample>(cornerAvailable ? fl[0] : (3 * l[17] + l[18] + 2) >> 2);
    const Sample last = static_cast<Sample>((l[23] + 3 * l[24] + 2) >> 2);
    std::memcpy(left, fl, 8 * sizeof(Sample));
    left[0] = first;
    left[7] = last;
  }
}

// 8-bit 4x4 directional modes held in registers: the edge fits one vector, each row is a byte shift
// of a filtered edge, and the four rows leave with one aligned store.
namespace small {

template <int kBytes>
inline __m128i Shr(__m128i v) {
  return _mm_srli_si128(v, kBytes);
}
template <int kBytes>
inline __m128i Shl(__m128i v) {
  return _mm_slli_si128(v, kBytes);
}
inline __m128i Avg3(__m128i a, __m128i b, __m128i c) {
  return intra::Avg3<uint8_t>(a, b, c);
}
// The 4x4 block of rows r0..r3 (their low four bytes) as one register, row by row.
inline __m128i Rows(__m128i r0, __m128i r1, __m128i r2, __m128i r3) {
  return _mm_unpacklo_epi32(_mm_unpacklo_epi32(r0, r2), _mm_unpacklo_epi32(r1, r3));
}
// The low kBytes bytes of a, the rest from b.
template <int kBytes>
inline __m128i TakeLow(__m128i a, __m128i b) {
  const __m128i mask = kBytes == 1 ? _mm_setr_epi8(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)
                                   : _mm_setr_epi8(-1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline int32_t Word(const uint8_t* p) {
  int32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
// top[0..7], then top[7] repeated.
inline __m128i TopEdge(const uint8_t* top) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top)),
                            _mm_set1_epi8(static_cast<char>(top[7])));
}
// left[3], left[2], left[1], left[0], corner, top[0..6].
inline __m128i FullEdge(const uint8_t* top, const uint8_t* left) {
  const int32_t reversed = left[3] | (left[2] << 8) | (left[1] << 16) | (left[0] << 24);
  return _mm_or_si128(_mm_cvtsi32_si128(reversed),
                      _mm_slli_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top - 1)), 4));
}
// left[0..3], then left[3] repeated.
inline __m128i LeftEdge(const uint8_t* left) {
  return _mm_or_si128(_mm_cvtsi32_si128(Word(left)), Shl<4>(_mm_set1_epi8(static_cast<char>(left[3]))));
}

// The predictions as registers, from the edges above: t = TopEdge, e = FullEdge, l = LeftEdge.
inline __m128i VerticalOf(__m128i t) {
  return _mm_shuffle_epi32(t, 0);
}
inline __m128i HorizontalOf(__m128i l) {
  const __m128i pairs = _mm_unpacklo_epi8(l, l);
  return _mm_unpacklo_epi16(pairs, pairs);
}
#if defined(__SSSE3__)
// With byte shuffles each block is one gather: of the samples of f, or of a (bytes 0..7) and f
// (bytes 8..15) side by side.
template <int... kBytes>
inline __m128i Gather(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(static_cast<char>(kBytes)...));
}
inline __m128i Side(__m128i a, __m128i f) {
  return _mm_unpacklo_epi64(a, f);
}
inline __m128i DiagDownLeftOf(__m128i t) {
  const __m128i f = Avg3(t, Shr<1>(t), Shr<2>(t));
  return Gather<0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6>(f);
}
inline __m128i VerticalLeftOf(__m128i t) {
  const __m128i a = _mm_avg_epu8(t, Shr<1>(t));
  const __m128i f = Avg3(t, Shr<1>(t), Shr<2>(t));
  return Gather<0, 1, 2, 3, 8, 9, 10, 11, 1, 2, 3, 4, 9, 10, 11, 12>(Side(a, f));
}
inline __m128i DiagDownRightOf(__m128i e) {
  const __m128i f = Avg3(Shl<1>(e), e, Shr<1>(e));
  return Gather<4, 5, 6, 7, 3, 4, 5, 6, 2, 3, 4, 5, 1, 2, 3, 4>(f);
}
inline __m128i VerticalRightOf(__m128i e) {
  const __m128i a = _mm_avg_epu8(e, Shr<1>(e));
  const __m128i f = Avg3(Shl<1>(e), e, Shr<1>(e));
  return Gather<4, 5, 6, 7, 12, 13, 14, 15, 11, 4, 5, 6, 10, 12, 13, 14>(Side(a, f));
}
inline __m128i HorizontalDownOf(__m128i e) {
  const __m128i a = _mm_avg_epu8(Shl<1>(e), e);
  const __m128i f = Avg3(Shl<1>(e), e, Shr<1>(e));
  return Gather<4, 12, 13, 14, 3, 11, 4, 12, 2, 10, 3, 11, 1, 9, 2, 10>(Side(a, f));
}
inline __m128i HorizontalUpOf(__m128i l) {
  const __m128i a = _mm_avg_epu8(l, Shr<1>(l));
  const __m128i f = Avg3(l, Shr<1>(l), Shr<2>(l));
  return Gather<0, 8, 1, 9, 1, 9, 2, 10, 2, 10, 3, 11, 3, 11, 4, 12>(Side(a, f));
}
#else
inline __m128i DiagDownLeftOf(__m128i t) {
  const __m128i f = Avg3(t, Shr<1>(t), Shr<2>(t));
  return Rows(f, Shr<1>(f), Shr<2>(f), Shr<3>(f));
}
inline __m128i VerticalLeftOf(__m128i t) {
  const __m128i a = _mm_avg_epu8(t, Shr<1>(t));
  const __m128i f = Avg3(t, Shr<1>(t), Shr<2>(t));
  return Rows(a, f, Shr<1>(a), Shr<1>(f));
}
inline __m128i DiagDownRightOf(__m128i e) {
  const __m128i f = Avg3(Shl<1>(e), e, Shr<1>(e));
  return Rows(Shr<4>(f), Shr<3>(f), Shr<2>(f), Shr<1>(f));
}
inline __m128i VerticalRightOf(__m128i e) {
  const __m128i a = _mm_avg_epu8(e, Shr<1>(e));
  const __m128i f = Avg3(Shl<1>(e), e, Shr<1>(e));
  return Rows(Shr<4>(a), Shr<4>(f), TakeLow<1>(Shr<3>(f), Shr<3>(a)), TakeLow<1>(Shr<2>(f), Shr<3>(f)));
}
inline __m128i HorizontalDownOf(__m128i e) {
  const __m128i a = _mm_avg_epu8(Shl<1>(e), e);
  const __m128i f = Avg3(Shl<1>(e), e, Shr<1>(e));
  const __m128i s = _mm_unpacklo_epi8(a, f);
  return Rows(TakeLow<2>(Shr<8>(s), Shr<3>(f)), Shr<6>(s), Shr<4>(s), Shr<2>(s));
}
inline __m128i HorizontalUpOf(__m128i l) {
  const __m128i a = _mm_avg_epu8(l, Shr<1>(l));
  const __m128i f = Avg3(l, Shr<1>(l), Shr<2>(l));
  const __m128i s = _mm_unpacklo_epi8(a, f);
  return Rows(s, Shr<2>(s), Shr<4>(s), Shr<6>(s));
}

#endif

inline void Store4x4(uint8_t* dst, __m128i block) {
  _mm_store_si128(reinterpret_cast<__m128i*>(dst), block);
}
inline void DiagDownLeft(uint8_t* dst, const uint8_t* top, const uint8_t*) {
  Store4x4(dst, DiagDownLeftOf(TopEdge(top)));
}
inline void VerticalLeft(uint8_t* dst, const uint8_t* top, const uint8_t*) {
  Store4x4(dst, VerticalLeftOf(TopEdge(top)));
}
inline void DiagDownRight(uint8_t* dst, const uint8_t* top, const uint8_t* left) {
  Store4x4(dst, DiagDownRightOf(FullEdge(top, left)));
}
inline void VerticalRight(uint8_t* dst, const uint8_t* top, const uint8_t* left) {
  Store4x4(dst, VerticalRightOf(FullEdge(top, left)));
}
inline void HorizontalDown(uint8_t* dst, const uint8_t* top, const uint8_t* left) {
  Store4x4(dst, HorizontalDownOf(FullEdge(top, left)));
}
inline void HorizontalUp(uint8_t* dst, const uint8_t*, const uint8_t* left) {
  Store4x4(dst, HorizontalUpOf(LeftEdge(left)));
}

// 8-bit 8x8 directional modes in registers. The edge of 17 samples is held as A = E[0..15]
// (left[7..0], corner, top[0..6]) and B = E[1..16]; a block is four registers of two rows each.
struct Block8 {
  __m128i rows[4];  // rows 2k (low half) and 2k + 1 (high half)
};
inline Block8 Pairs8(const __m128i* rows) {
  Block8 b;
  for (int k = 0; k < 4; ++k) b.rows[k] = _mm_unpacklo_epi64(rows[2 * k], rows[2 * k + 1]);
  return b;
}
inline void Store8(uint8_t* dst, const Block8& b) {
  for (int k = 0; k < 4; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(dst + 16 * k), b.rows[k]);
}
// Bytes k.. of the 32-byte sequence lo:hi.
template <int k>
inline __m128i Window(__m128i lo, __m128i hi) {
  if constexpr (k == 0) return lo;
#if defined(__SSSE3__)
  else
    return _mm_alignr_epi8(hi, lo, k);
#else
  else
    return _mm_or_si128(_mm_srli_si128(lo, k), _mm_slli_si128(hi, 16 - k));
#endif
}
inline __m128i Top16(const uint8_t* top) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(top));
}
// t shifted down by k bytes with the last sample repeated into the freed bytes.
template <int k>
inline __m128i ShiftRepeatLast(__m128i t, uint8_t last) {
  return _mm_or_si128(_mm_srli_si128(t, k), _mm_slli_si128(_mm_set1_epi8(static_cast<char>(last)), 16 - k));
}
struct Edge8 {
  __m128i a = _mm_setzero_si128(), b = _mm_setzero_si128();
  Edge8() = default;
  Edge8(const uint8_t* top, const uint8_t* left) {
    alignas(16) uint8_t e[17];
    for (int i = 0; i < 8; ++i) e[7 - i] = left[i];
    std::memcpy(e + 8, top - 1, 9);
    a = _mm_load_si128(reinterpret_cast<const __m128i*>(e));
    b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + 1));
  }
  // F'[k] = Avg3(E[k], E[k + 1], E[k + 2]), the filtered edge centred at E[k + 1]; k = 0..14.
  __m128i Filtered() const { return Avg3(a, b, Shr<1>(b)); }
};
// The row above as 16 samples with its last one (top[15]).
struct Top8 {
  __m128i t = _mm_setzero_si128();
  uint8_t last = 0;
  Top8() = default;
  explicit Top8(const uint8_t* top) : t(Top16(top)), last(top[15]) {}
};
// left[0..7], then left[7] repeated.
struct Left8 {
  __m128i l = _mm_setzero_si128();
  uint8_t last = 0;
  Left8() = default;
  explicit Left8(const uint8_t* left)
      : l(_mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(left)),
                       Shl<8>(_mm_set1_epi8(static_cast<char>(left[7]))))),
        last(left[7]) {}
};

inline Block8 Vertical8Of(const Top8& top) {
  const __m128i row = _mm_unpacklo_epi64(top.t, top.t);
  return {{row, row, row, row}};
}
inline Block8 Horizontal8Of(const Left8& left) {
  const __m128i bytes = _mm_unpacklo_epi8(left.l, left.l);
  const __m128i lo = _mm_unpacklo_epi16(bytes, bytes), hi = _mm_unpackhi_epi16(bytes, bytes);
  return {{_mm_unpacklo_epi32(lo, lo), _mm_unpackhi_epi32(lo, lo), _mm_unpacklo_epi32(hi, hi),
           _mm_unpackhi_epi32(hi, hi)}};
}
#if defined(__SSSE3__)
// Rows 2k and 2k + 1 of a block whose row y is bytes kFirst + kStep y .. of f.
template <int kFirst, int kStep>
inline __m128i RowPair8(__m128i f) {
  return _mm_shuffle_epi8(
      f, []<int... i>(std::integer_sequence<int, i...>) {
        return _mm_setr_epi8(static_cast<char>(i < 8 ? kFirst + i : kFirst + kStep + i - 8)...);
      }(std::make_integer_sequence<int, 16>{}));
}
#endif
inline Block8 DiagDownLeft8Of(const Top8& top) {
  const __m128i t = top.t;
  const __m128i f = Avg3(t, ShiftRepeatLast<1>(t, top.last), ShiftRepeatLast<2>(t, top.last));
#if defined(__SSSE3__)
  return {{RowPair8<0, 1>(f), RowPair8<2, 1>(f), RowPair8<4, 1>(f), RowPair8<6, 1>(f)}};
#else
  const __m128i rows[8] = {f, Shr<1>(f), Shr<2>(f), Shr<3>(f), Shr<4>(f), Shr<5>(f), Shr<6>(f), Shr<7>(f)};
  return Pairs8(rows);
#endif
}
inline Block8 VerticalLeft8Of(const Top8& top) {
  const __m128i t = top.t, t1 = ShiftRepeatLast<1>(t, top.last);
  const __m128i a = _mm_avg_epu8(t, t1), f = Avg3(t, t1, ShiftRepeatLast<2>(t, top.last));
  const __m128i rows[8] = {a, f, Shr<1>(a), Shr<1>(f), Shr<2>(a), Shr<2>(f), Shr<3>(a), Shr<3>(f)};
  return Pairs8(rows);
}
inline Block8 DiagDownRight8Of(const Edge8& e) {
  const __m128i f = e.Filtered();  // row y is F[8 - y ..] = F'[7 - y ..]
#if defined(__SSSE3__)
  return {{RowPair8<7, -1>(f), RowPair8<5, -1>(f), RowPair8<3, -1>(f), RowPair8<1, -1>(f)}};
#else
  const __m128i rows[8] = {Shr<7>(f), Shr<6>(f), Shr<5>(f), Shr<4>(f), Shr<3>(f), Shr<2>(f), Shr<1>(f), f};
  return Pairs8(rows);
#endif
}
// Row y from row y - 2 moved right by one, the new first sample F[9 - y] = F'[8 - y].
template <int y>
inline __m128i NextRightRow(__m128i previous, __m128i f) {
  return TakeLow<1>(Shr<8 - y>(f), Shl<1>(previous));
}
inline Block8 VerticalRight8Of(const Edge8& e) {
  const __m128i f = e.Filtered();
#if defined(__SSSE3__)
  {
    // Row 2k is F'[8 - 2k], F'[10 - 2k], .. F'[6], then Avg2(E[8 + x], E[9 + x]) from x = 0; row
    // 2k + 1 is F'[7 - 2k], .. F'[5], then F'[7 + x]: each pair gathered from both.
    const __m128i avg = _mm_avg_epu8(e.b, Shr<1>(e.b));  // byte k: Avg2(E[k + 1], E[k + 2])
    constexpr char Z = -128;                             // a zero byte
    const auto pair = [&](__m128i fromAvg, __m128i fromF) {
      return _mm_or_si128(_mm_shuffle_epi8(avg, fromAvg), _mm_shuffle_epi8(f, fromF));
    };
    return {{pair(_mm_setr_epi8(7, 8, 9, 10, 11, 12, 13, 14, Z, Z, Z, Z, Z, Z, Z, Z),
                  _mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, 7, 8, 9, 10, 11, 12, 13, 14)),
             pair(_mm_setr_epi8(Z, 7, 8, 9, 10, 11, 12, 13, Z, Z, Z, Z, Z, Z, Z, Z),
                  _mm_setr_epi8(6, Z, Z, Z, Z, Z, Z, Z, 5, 7, 8, 9, 10, 11, 12, 13)),
             pair(_mm_setr_epi8(Z, Z, 7, 8, 9, 10, 11, 12, Z, Z, Z, Z, Z, Z, Z, Z),
                  _mm_setr_epi8(4, 6, Z, Z, Z, Z, Z, Z, 3, 5, 7, 8, 9, 10, 11, 12)),
             pair(_mm_setr_epi8(Z, Z, Z, 7, 8, 9, 10, 11, Z, Z, Z, Z, Z, Z, Z, Z),
                  _mm_setr_epi8(2, 4, 6, Z, Z, Z, Z, Z, 1, 3, 5, 7, 8, 9, 10, 11))}};
  }
#endif
  __m128i rows[8];
  rows[0] = Shr<7>(_mm_avg_epu8(e.b, Shr<1>(e.b)));  // Avg2(E[8 + x], E[9 + x])
  rows[1] = Shr<7>(f);
  rows[2] = NextRightRow<2>(rows[0], f);
  rows[3] = NextRightRow<3>(rows[1], f);
  rows[4] = NextRightRow<4>(rows[2], f);
  rows[5] = NextRightRow<5>(rows[3], f);
  rows[6] = NextRightRow<6>(rows[4], f);
  rows[7] = NextRightRow<7>(rows[5], f);
  return Pairs8(rows);
}
inline Block8 HorizontalDown8Of(const Edge8& e) {
  const __m128i f = e.Filtered();
  // s[2 + j]: Avg2(E[i - 1], E[i]) and F[i] interleaved for i = 1..8, then F[9..] from s[18] on.
  const __m128i lo = _mm_unpacklo_epi8(_mm_avg_epu8(e.a, Shr<1>(e.a)), f);
  const __m128i hi = Shr<8>(f);
  const __m128i rows[8] = {Window<14>(lo, hi), Window<12>(lo, hi), Window<10>(lo, hi), Window<8>(lo, hi),
                           Window<6>(lo, hi),  Window<4>(lo, hi),  Window<2>(lo, hi),  lo};
  return Pairs8(rows);
}
inline Block8 HorizontalUp8Of(const Left8& left) {
  const __m128i l = left.l;
  const __m128i l1 = ShiftRepeatLast<1>(l, left.last), l2 = ShiftRepeatLast<2>(l, left.last);
  const __m128i a = _mm_avg_epu8(l, l1), f = Avg3(l, l1, l2);
  const __m128i lo = _mm_unpacklo_epi8(a, f), hi = _mm_unpackhi_epi8(a, f);
  const __m128i rows[8] = {lo,
                           Window<2>(lo, hi),
                           Window<4>(lo, hi),
                           Window<6>(lo, hi),
                           Window<8>(lo, hi),
                           Window<10>(lo, hi),
                           Window<12>(lo, hi),
                           Window<14>(lo, hi)};
  return Pairs8(rows);
}

inline void DiagDownLeft8(uint8_t* dst, const uint8_t* top, const uint8_t*) {
  Store8(dst, DiagDownLeft8Of(Top8(top)));
}
inline void VerticalLeft8(uint8_t* dst, const uint8_t* top, const uint8_t*) {
  Store8(dst, VerticalLeft8Of(Top8(top)));
}
inline void DiagDownRight8(uint8_t* dst, const uint8_t* top, const uint8_t* left) {
  Store8(dst, DiagDownRight8Of(Edge8(top, left)));
}
inline void VerticalRight8(uint8_t* dst, const uint8_t* top, const uint8_t* left) {
  Store8(dst, VerticalRight8Of(Edge8(top, left)));
}
inline void HorizontalDown8(uint8_t* dst, const uint8_t* top, const uint8_t* left) {
  Store8(dst, HorizontalDown8Of(Edge8(top, left)));
}
inline void HorizontalUp8(uint8_t* dst, const uint8_t*, const uint8_t* left) {
  Store8(dst, HorizontalUp8Of(Left8(left)));
}

// 16-bit 4x4 directional modes in registers of eight samples; A = E[0..7] (left[3..0], corner,
// top[0..2]) and B = E[1..8].
namespace wide {

inline __m128i Avg3(__m128i a, __m128i b, __m128i c) {
  return intra::Avg3<uint16_t>(a, b, c);
}
template <int kSamples>
inline __m128i Down(__m128i v) {
  return _mm_srli_si128(v, 2 * kSamples);
}
inline void Rows(uint16_t* dst, __m128i r0, __m128i r1, __m128i r2, __m128i r3) {
  Store(dst, _mm_unpacklo_epi64(r0, r1));
  Store(dst + 8, _mm_unpacklo_epi64(r2, r3));
}
// The first kSamples samples of a, the rest of b.
template <int kSamples>
inline __m128i TakeLow(__m128i a, __m128i b) {
  const __m128i mask =
      kSamples == 1 ? _mm_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0) : _mm_setr_epi16(-1, -1, 0, 0, 0, 0, 0, 0);
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
// v moved down by kSamples, its last sample repeated into the freed places.
template <int kSamples>
inline __m128i DownRepeatLast(__m128i v, uint16_t last) {
  return _mm_or_si128(Down<kSamples>(v),
                      _mm_slli_si128(_mm_set1_epi16(static_cast<int16_t>(last)), 16 - 2 * kSamples));
}
struct Edge4 {
  __m128i a, b;
  Edge4(const uint16_t* top, const uint16_t* left) {
    const __m128i reversed =
        _mm_shufflelo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(left)), 0x1b);
    a = _mm_unpacklo_epi64(reversed, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top - 1)));
    b = _mm_insert_epi16(Down<1>(a), top[3], 7);
  }
  // F'[k] = Avg3(E[k], E[k + 1], E[k + 2]) for k = 0..6.
  __m128i Filtered() const { return Avg3(a, b, Down<1>(b)); }
};

inline void DiagDownLeft(uint16_t* dst, const uint16_t* top, const uint16_t*, uint32_t) {
  const __m128i t = Load(top);
  const __m128i f = Avg3(t, DownRepeatLast<1>(t, top[7]), DownRepeatLast<2>(t, top[7]));
  Rows(dst, f, Down<1>(f), Down<2>(f), Down<3>(f));
}
inline void VerticalLeft(uint16_t* dst, const uint16_t* top, const uint16_t*, uint32_t) {
  const __m128i t = Load(top), t1 = DownRepeatLast<1>(t, top[7]);
  const __m128i a = _mm_avg_epu16(t, t1), f = Avg3(t, t1, DownRepeatLast<2>(t, top[7]));
  Rows(dst, a, f, Down<1>(a), Down<1>(f));
}
inline void DiagDownRight(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t) {
  const __m128i f = Edge4(top, left).Filtered();  // row y is F'[3 - y ..]
  Rows(dst, Down<3>(f), Down<2>(f), Down<1>(f), f);
}
inline void VerticalRight(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t) {
  const Edge4 e(top, left);
  const __m128i f = e.Filtered();
  const __m128i row0 = Down<3>(_mm_avg_epu16(e.b, Down<1>(e.b))), row1 = Down<3>(f);
  Rows(dst, row0, row1, TakeLow<1>(Down<2>(f), _mm_slli_si128(row0, 2)),
       TakeLow<1>(Down<1>(f), _mm_slli_si128(row1, 2)));
}
inline void HorizontalDown(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t) {
  const Edge4 e(top, left);
  const __m128i f = e.Filtered();
  const __m128i s = _mm_unpacklo_epi16(_mm_avg_epu16(e.a, e.b), f);  // s[2..9]
  Rows(dst, TakeLow<2>(Down<6>(s), Down<2>(f)), Down<4>(s), Down<2>(s), s);
}
inline void HorizontalUp(uint16_t* dst, const uint16_t*, const uint16_t* left, uint32_t) {
  const __m128i l = _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(left)),
                                 _mm_slli_si128(_mm_set1_epi16(static_cast<int16_t>(left[3])), 8));
  const __m128i l1 = DownRepeatLast<1>(l, left[3]), l2 = DownRepeatLast<2>(l, left[3]);
  const __m128i a = _mm_avg_epu16(l, l1), f = Avg3(l, l1, l2);
  const __m128i lo = _mm_unpacklo_epi16(a, f), hi = _mm_unpackhi_epi16(a, f);
  Rows(dst, lo, Down<2>(lo), Down<4>(lo), _mm_or_si128(Down<6>(lo), _mm_slli_si128(hi, 4)));
}

}  // namespace wide

}  // namespace small

}  // namespace tvh::transform::TV_SIMD_TIER::intra
