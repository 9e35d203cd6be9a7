// Reference block statistics: activity, coefficient sums and energy, mean and range, deviation
// sums, sample weighting and the partition-cost merge.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "dispatch/reference/common.h"

namespace tvh::dispatch::ref {

// Weights of |coefficient| in raster order; zero at DC, growing with frequency.
inline constexpr uint32_t kCoeffWeights8x8[64] = {
    0,     3230,  4199,  5168,  5814,  7429,  8075,  8721,  3230,  3553,  5168,  5814,  7429,
    8075,  8721,  9367,  4199,  5168,  5814,  7429,  8075,  8721,  9367,  10013, 5168,  5814,
    7429,  8075,  8721,  9367,  10013, 10659, 5814,  7429,  8075,  8721,  9367,  10013, 10659,
    11628, 7429,  8075,  8721,  9367,  10013, 10659, 11628, 12274, 8075,  8721,  9367,  10013,
    10659, 11628, 12274, 12920, 8721,  9367,  10013, 10659, 11628, 12274, 12920, 13566};

// Sum over the n x n sub-blocks of a packed 16x16 block of sum |x - truncated mean|.
template <int kSub, typename P>
uint32_t Activity(const P* block) {
  uint32_t total = 0;
  for (int by = 0; by < 16; by += kSub) {
    for (int bx = 0; bx < 16; bx += kSub) {
      uint32_t sum = 0;
      for (int y = 0; y < kSub; ++y) {
        for (int x = 0; x < kSub; ++x) sum += block[(by + y) * 16 + bx + x];
      }
      const int mean = static_cast<int>(sum / (kSub * kSub));
      for (int y = 0; y < kSub; ++y) {
        for (int x = 0; x < kSub; ++x)
          total += static_cast<uint32_t>(std::abs(block[(by + y) * 16 + bx + x] - mean));
      }
    }
  }
  return total;
}

// 8-bit coefficients: (|c| w + 8192) >> 14. 16-bit coefficients: (2 |c| w mod 2^32) >> 16 as a
// signed value, that is |c| w / 32768 truncated while |c| w stays below 2^30.
template <typename Coeff>
uint32_t WeightedCoeffSum8x8(const Coeff* coeffs) {
  uint32_t sum = 0;
  for (int i = 0; i < 64; ++i) {
    const int64_t magnitude = std::abs(static_cast<int64_t>(coeffs[i]));
    const uint64_t p = static_cast<uint64_t>(magnitude) * kCoeffWeights8x8[i];
    if constexpr (sizeof(Coeff) == 2) {
      sum += static_cast<uint32_t>(((2 * p >> 14) + 1) >> 1);
    } else {
      sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<uint32_t>(2 * p)) >> 16);
    }
  }
  return sum;
}

// 8-bit: energy += c * c; 16-bit: energy += (c >> 1)^2, both modulo 2^32.
template <typename Coeff>
void AccumulateCoeffEnergy8x8(const Coeff* coeffs, uint32_t* energy) {
  for (int i = 0; i < 64; ++i) {
    const int32_t c = sizeof(Coeff) == 2 ? coeffs[i] : (coeffs[i] >> 1);
    energy[i] += static_cast<uint32_t>(c) * static_cast<uint32_t>(c);
  }
}

// Rounded mean of a packed 16x16 block, returned and stored; range = 3 (max - min) / 2.
template <typename P>
uint32_t MeanAndRange16x16(const P* block, uint32_t* mean, uint32_t* range) {
  uint32_t sum = 0;
  int lo = block[0], hi = block[0];
  for (int i = 0; i < 256; ++i) {
    sum += block[i];
    lo = std::min<int>(lo, block[i]);
    hi = std::max<int>(hi, block[i]);
  }
  *mean = (sum + 128) >> 8;
  *range = static_cast<uint32_t>(3 * (hi - lo) / 2);
  return *mean;
}

// Sum of |x - value| over n samples, value taken as one sample (its low 8 or 16 bits).
template <typename P>
uint32_t SumAbsDeviation(const P* samples, int32_t value, int32_t count) {
  const int v = static_cast<P>(value);
  uint32_t sum = 0;
  for (int i = 0; i < count; ++i) sum += static_cast<uint32_t>(std::abs(samples[i] - v));
  return sum;
}

// t = clamp16((x w + r) >> (s mod 32)) + o, clipped to 0..max.
inline int WeightSample(int x, int32_t weight, int32_t offset, int32_t round, int32_t shift,
                        int32_t maxValue) {
  int32_t t = Add32(Mul32(x, weight), round) >> (shift & 31);
  t = std::clamp(t, -32768, 32767) + offset;
  return t < 0 ? 0 : std::min(t, maxValue);
}

inline void WeightSamples8(const uint8_t* src, uint8_t* dst, int32_t weight, int32_t offset, int32_t round,
                           int32_t shift, int32_t count) {
  for (int i = 0; i < count; ++i)
    dst[i] = static_cast<uint8_t>(WeightSample(src[i], weight, offset, round, shift, 255));
}

inline void WeightSamples16(const uint16_t* src, uint16_t* dst, int32_t weight, int32_t offset, int32_t round,
                            int32_t shift, int32_t count, int32_t maxValue) {
  for (int i = 0; i < count; ++i) {
    dst[i] = static_cast<uint16_t>(WeightSample(src[i], weight, offset, round, shift, maxValue));
  }
}

// Folds four 8x8 costs (raster order) into the best costs of the 8x8 quadrants, the 8x16 halves
// (left, right) and the 16x8 halves (top, bottom). Pair sums above 65535 never win.
inline void MergePartitionCosts(const uint16_t* c, uint16_t* best) {
  const uint32_t candidates[8] = {c[0],
                                  c[1],
                                  c[2],
                                  c[3],
                                  uint32_t{c[0]} + c[2],
                                  uint32_t{c[1]} + c[3],
                                  uint32_t{c[0]} + c[1],
                                  uint32_t{c[2]} + c[3]};
  for (int i = 0; i < 8; ++i) {
    if (candidates[i] < best[i]) best[i] = static_cast<uint16_t>(candidates[i]);
  }
}

}  // namespace tvh::dispatch::ref
