// Block activity, mean and range, coefficient sums and energy, deviation sums, sample weighting
// and the partition-cost merge over one vector width.
#pragma once

#include "dispatch/reference/stats.h"
#include "dispatch/simd/vec.h"

namespace tvh::dispatch::simd {
namespace {

// Broadcasts each 32-bit lane's low 16 bits into both of its 16-bit halves.
template <class V>
inline typename V::T SpreadTo16(typename V::T v) {
  if constexpr (V::kLanes == 8) {
    return _mm_or_si128(v, _mm_slli_epi32(v, 16));
  } else {
#ifdef __AVX2__
    return _mm256_or_si256(v, _mm256_slli_epi32(v, 16));
#endif
  }
}

// Sum over a packed 16x16 block's n x n sub-blocks of sum |x - truncated mean|. A row is 16 / kLanes
// registers; for n = 4 and 8 the means come from pair sums folded within each 128-bit half.
template <class V, int kSub, typename P>
uint32_t Activity(const P* block) {
  using T = typename V::T;
  constexpr int kRegs = 16 / V::kLanes;
  const T ones = V::Set16(1);
  T acc = V::Zero();
  if constexpr (kSub == 16) {
    T sum = V::Zero();
    for (int y = 0; y < 16; ++y) {
      for (int k = 0; k < kRegs; ++k)
        sum = V::Add32(sum, V::Madd(V::Load(block + 16 * y + k * V::kLanes), ones));
    }
    const T mean = V::Set16(static_cast<int>(V::Sum32(sum) >> 8));
    for (int y = 0; y < 16; ++y) {
      for (int k = 0; k < kRegs; ++k) {
        const T x = V::Load(block + 16 * y + k * V::kLanes);
        acc = V::Add32(acc, V::Madd(V::Sub(V::Max(x, mean), V::Min(x, mean)), ones));
      }
    }
  } else {
    for (int by = 0; by < 16; by += kSub) {
      for (int k = 0; k < kRegs; ++k) {
        T rows[kSub];
        T sum = V::Zero();
        for (int y = 0; y < kSub; ++y) {
          rows[y] = V::Load(block + 16 * (by + y) + k * V::kLanes);
          sum = V::Add(sum, rows[y]);
        }
        T pairs = V::Madd(sum, ones);
        T mean;
        if constexpr (V::kLanes == 8) {
          pairs = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, 0xB1));
          if constexpr (kSub == 8) pairs = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, 0x4E));
          mean = _mm_srli_epi32(pairs, kSub == 4 ? 4 : 6);
        } else {
#ifdef __AVX2__
          pairs = _mm256_add_epi32(pairs, _mm256_shuffle_epi32(pairs, 0xB1));
          if constexpr (kSub == 8) pairs = _mm256_add_epi32(pairs, _mm256_shuffle_epi32(pairs, 0x4E));
          mean = _mm256_srli_epi32(pairs, kSub == 4 ? 4 : 6);
#endif
        }
        mean = SpreadTo16<V>(mean);
        for (int y = 0; y < kSub; ++y) {
          acc = V::Add32(acc, V::Madd(V::Sub(V::Max(rows[y], mean), V::Min(rows[y], mean)), ones));
        }
      }
    }
  }
  return V::Sum32(acc);
}

template <class V, typename P>
uint32_t MeanAndRange16x16(const P* block, uint32_t* mean, uint32_t* range) {
  using T = typename V::T;
  const T ones = V::Set16(1);
  T sum = V::Zero(), lo = V::Load(block), hi = lo;
  for (int i = 0; i < 256; i += V::kLanes) {
    const T x = V::Load(block + i);
    sum = V::Add32(sum, V::Madd(x, ones));
    lo = V::Min(lo, x);
    hi = V::Max(hi, x);
  }
  const int mn = V::MinLane(lo), mx = V::MaxLane(hi);
  *mean = (V::Sum32(sum) + 128) >> 8;
  *range = static_cast<uint32_t>(3 * (mx - mn) / 2);
  return *mean;
}

// ---- Coefficient blocks ----

// 8-bit: sum of (|c| w + 8192) >> 14, |c| w formed exactly from 16 x 16-bit unsigned products.
inline uint32_t WeightedCoeffSum16(const int16_t* coeffs) {
  __m128i acc = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(8192);
  for (int i = 0; i < 64; i += 8) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + i));
    const __m128i magnitude = V128::Abs(c);  // -32768 stays 0x8000, read unsigned below
    const __m128i w =
        _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ref::kCoeffWeights8x8 + i)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref::kCoeffWeights8x8 + i + 4)));
    const __m128i low = _mm_mullo_epi16(magnitude, w), high = _mm_mulhi_epu16(magnitude, w);
    const __m128i p0 = _mm_unpacklo_epi16(low, high), p1 = _mm_unpackhi_epi16(low, high);
    acc = _mm_add_epi32(acc, _mm_srli_epi32(_mm_add_epi32(p0, round), 14));
    acc = _mm_add_epi32(acc, _mm_srli_epi32(_mm_add_epi32(p1, round), 14));
  }
  return V128::Sum32(acc);
}

// Low 32 bits of the lane-wise product of two 32-bit vectors.
inline __m128i MulLow32(__m128i a, __m128i b) {
#ifdef __SSE4_1__
  return _mm_mullo_epi32(a, b);
#else
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
#endif
}

inline __m128i Abs32(__m128i v) {
  const __m128i sign = _mm_srai_epi32(v, 31);
  return _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
}

// 16-bit: sum of (2 |c| w mod 2^32) >> 16, arithmetic.
inline uint32_t WeightedCoeffSum32(const int32_t* coeffs) {
  __m128i acc = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 4) {
    const __m128i c = Abs32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + i)));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref::kCoeffWeights8x8 + i));
    acc = _mm_add_epi32(acc, _mm_srai_epi32(_mm_slli_epi32(MulLow32(c, w), 1), 16));
  }
  return V128::Sum32(acc);
}

inline void AccumulateCoeffEnergy16(const int16_t* coeffs, uint32_t* energy) {
  for (int i = 0; i < 64; i += 8) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + i));
    const __m128i low = _mm_mullo_epi16(c, c), high = _mm_mulhi_epi16(c, c);
    auto* e = reinterpret_cast<__m128i*>(energy + i);
    _mm_storeu_si128(e, _mm_add_epi32(_mm_loadu_si128(e), _mm_unpacklo_epi16(low, high)));
    _mm_storeu_si128(e + 1, _mm_add_epi32(_mm_loadu_si128(e + 1), _mm_unpackhi_epi16(low, high)));
  }
}

inline void AccumulateCoeffEnergy32(const int32_t* coeffs, uint32_t* energy) {
  for (int i = 0; i < 64; i += 4) {
    const __m128i h = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + i)), 1);
    auto* e = reinterpret_cast<__m128i*>(energy + i);
    _mm_storeu_si128(e, _mm_add_epi32(_mm_loadu_si128(e), MulLow32(h, h)));
  }
}

#ifdef __AVX2__
inline uint32_t WeightedCoeffSum16Avx2(const int16_t* coeffs) {
  __m256i acc = _mm256_setzero_si256();
  const __m256i round = _mm256_set1_epi32(8192);
  for (int i = 0; i < 64; i += 8) {
    const __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + i)));
    // |c| up to 32768 and w up to 13566: the product stays below 2^31.
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref::kCoeffWeights8x8 + i));
    const __m256i p = _mm256_mullo_epi32(_mm256_abs_epi32(c), w);
    acc = _mm256_add_epi32(acc, _mm256_srli_epi32(_mm256_add_epi32(p, round), 14));
  }
  return V256::Sum32(acc);
}

inline uint32_t WeightedCoeffSum32Avx2(const int32_t* coeffs) {
  __m256i acc = _mm256_setzero_si256();
  for (int i = 0; i < 64; i += 8) {
    const __m256i c = _mm256_abs_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(coeffs + i)));
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref::kCoeffWeights8x8 + i));
    acc = _mm256_add_epi32(acc, _mm256_srai_epi32(_mm256_slli_epi32(_mm256_mullo_epi32(c, w), 1), 16));
  }
  return V256::Sum32(acc);
}

inline void AccumulateCoeffEnergy16Avx2(const int16_t* coeffs, uint32_t* energy) {
  for (int i = 0; i < 64; i += 8) {
    const __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + i)));
    auto* e = reinterpret_cast<__m256i*>(energy + i);
    _mm256_storeu_si256(e, _mm256_add_epi32(_mm256_loadu_si256(e), _mm256_mullo_epi32(c, c)));
  }
}

inline void AccumulateCoeffEnergy32Avx2(const int32_t* coeffs, uint32_t* energy) {
  for (int i = 0; i < 64; i += 8) {
    const __m256i h = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(coeffs + i)), 1);
    auto* e = reinterpret_cast<__m256i*>(energy + i);
    _mm256_storeu_si256(e, _mm256_add_epi32(_mm256_loadu_si256(e), _mm256_mullo_epi32(h, h)));
  }
}
#endif

// ---- Runs of samples: whole vectors, then a scalar tail for any count ----

template <class V, typename P>
uint32_t SumAbsDeviation(const P* samples, int32_t value, int32_t count) {
  const P v = static_cast<P>(value);
  int i = 0;
  uint32_t sum = 0;
  if constexpr (sizeof(P) == 1) {
    if constexpr (V::kLanes == 8) {
      const __m128i vv = _mm_set1_epi8(static_cast<char>(v));
      __m128i acc = _mm_setzero_si128();
      for (; i + 16 <= count; i += 16) {
        acc = _mm_add_epi64(acc,
                            _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i)), vv));
      }
      sum = V128::Sum64(acc);
    } else {
#ifdef __AVX2__
      const __m256i vv = _mm256_set1_epi8(static_cast<char>(v));
      __m256i acc = _mm256_setzero_si256();
      for (; i + 32 <= count; i += 32) {
        acc = _mm256_add_epi64(
            acc, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + i)), vv));
      }
      sum = V256::Sum64(acc);
#endif
    }
  } else {
    // Unsigned saturating differences: exact for any 16-bit sample and value.
    using T = typename V::T;
    const T vv = V::Set16(v);
    T acc = V::Zero();
    for (; i + V::kLanes <= count; i += V::kLanes) {
      const T x = V::Load(samples + i);
      T d;
      if constexpr (V::kLanes == 8) {
        d = _mm_or_si128(_mm_subs_epu16(x, vv), _mm_subs_epu16(vv, x));
        // Differences up to 65535 do not fit the signed multiply-add: split into halves.
        acc = _mm_add_epi32(acc,
                            _mm_add_epi32(_mm_srli_epi32(d, 16), _mm_and_si128(d, _mm_set1_epi32(0xffff))));
      } else {
#ifdef __AVX2__
        d = _mm256_or_si256(_mm256_subs_epu16(x, vv), _mm256_subs_epu16(vv, x));
        acc = _mm256_add_epi32(
            acc, _mm256_add_epi32(_mm256_srli_epi32(d, 16), _mm256_and_si256(d, _mm256_set1_epi32(0xffff))));
#endif
      }
    }
    sum = V::Sum32(acc);
  }
  for (; i < count; ++i) sum += static_cast<uint32_t>(std::abs(samples[i] - v));
  return sum;
}

// t = clamp16((x w + r) >> s) + o clipped to 0..maxValue; vectors of kLanes, then a scalar tail.
template <class V, typename P>
void WeightSamplesRun(const P* src, P* dst, int32_t weight, int32_t offset, int32_t round, int32_t shift,
                      int32_t count, int32_t maxValue) {
  using T = typename V::T;
  const T weightRound = V::Lo16(V::Set16(weight), V::Set16(round)), ones = V::Set16(1);
  const T o = V::Set32(offset), zero = V::Zero(), top = V::Set32(maxValue);
  const T low16 = V::Set32(-32768), high16 = V::Set32(32767);
  const int s = shift & 31;
  int i = 0;
  for (; i + V::kLanes <= count; i += V::kLanes) {
    const T x = V::Load(src + i);
    T lo = V::Sra32(V::Madd(V::Lo16(x, ones), weightRound), s);
    T hi = V::Sra32(V::Madd(V::Hi16(x, ones), weightRound), s);
    lo = V::Min32(V::Max32(V::Add32(V::Min32(V::Max32(lo, low16), high16), o), zero), top);
    hi = V::Min32(V::Max32(V::Add32(V::Min32(V::Max32(hi, low16), high16), o), zero), top);
    V::Store(dst + i, V::Narrow32(lo, hi));
  }
  for (; i < count; ++i)
    dst[i] = static_cast<P>(ref::WeightSample(src[i], weight, offset, round, shift, maxValue));
}

template <class V>
void WeightSamples8(const uint8_t* src, uint8_t* dst, int32_t weight, int32_t offset, int32_t round,
                    int32_t shift, int32_t count) {
  // With a weight of at most 128 either way and a rounding below 128, x w + r of an 8-bit sample lies
  // within 16 bits, so that the product, the shift and the clamp are exact in 16-bit lanes; the offset is
  // added with saturation, and a saturated sum clips to 0 or 255 as the exact one does.
  if (weight < -128 || weight > 128 || round < 0 || round > 127 || shift < 0 || shift > 15 ||
      offset < -32768 || offset > 32767) {
    WeightSamplesRun<V>(src, dst, weight, offset, round, shift, count, 255);
    return;
  }
  using T = typename V::T;
  const T w = V::Set16(weight), r = V::Set16(round), o = V::Set16(offset);
  const auto weigh = [&](T x) { return V::AddSat(V::Sra(V::Add(V::Mullo(x, w), r), shift), o); };
  int i = 0;
  if constexpr (V::kLanes == 16) {
    // 32 samples a step: the bytes widen within each 128-bit half, and the pack puts them back in order.
    const __m256i zero = _mm256_setzero_si256();
    for (; i + 32 <= count; i += 32) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(dst + i),
          _mm256_packus_epi16(weigh(_mm256_unpacklo_epi8(x, zero)), weigh(_mm256_unpackhi_epi8(x, zero))));
    }
  }
  for (; i + V::kLanes <= count; i += V::kLanes) V::Store(dst + i, weigh(V::Load(src + i)));
  for (; i < count; ++i)
    dst[i] = static_cast<uint8_t>(ref::WeightSample(src[i], weight, offset, round, shift, 255));
}

template <class V>
void WeightSamples16(const uint16_t* src, uint16_t* dst, int32_t weight, int32_t offset, int32_t round,
                     int32_t shift, int32_t count, int32_t maxValue) {
  WeightSamplesRun<V>(src, dst, weight, offset, round, shift, count, maxValue);
}

// The eight candidates c0..c3, c0 + c2, c1 + c3, c0 + c1, c2 + c3 in 32 bits, saturated to
// 65535 (a larger sum never wins), against the best costs as unsigned 16-bit values.
inline void MergePartitionCosts(const uint16_t* c, uint16_t* best) {
  const __m128i costs =
      _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c)), _mm_setzero_si128());
  const __m128i sums = _mm_add_epi32(_mm_shuffle_epi32(costs, 0x84),   // c0 c1 c0 c2
                                     _mm_shuffle_epi32(costs, 0xDE));  // c2 c3 c1 c3
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(best));
#ifdef __SSE4_1__
  _mm_storeu_si128(reinterpret_cast<__m128i*>(best), _mm_min_epu16(b, _mm_packus_epi32(costs, sums)));
#else
  // Saturate the sums (at most 131070) to 65535, pack with a bias, and take the unsigned minimum
  // as b - max(b - candidate, 0).
  const __m128i limit = _mm_set1_epi32(65535), bias = _mm_set1_epi32(32768);
  const __m128i over = _mm_cmpgt_epi32(sums, limit);
  const __m128i saturated = _mm_or_si128(_mm_andnot_si128(over, sums), _mm_and_si128(over, limit));
  const __m128i candidates = _mm_add_epi16(
      _mm_packs_epi32(_mm_sub_epi32(costs, bias), _mm_sub_epi32(saturated, bias)), _mm_set1_epi16(-32768));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(best), _mm_sub_epi16(b, _mm_subs_epu16(b, candidates)));
#endif
}

}  // namespace
}  // namespace tvh::dispatch::simd
