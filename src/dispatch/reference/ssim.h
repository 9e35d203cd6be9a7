// Structural similarity of two planes over every 8x8 window (step 1 in both directions).
// The 8-bit measure weights each window by its brightness; the 16-bit one takes the plain mean.
#pragma once

#include <cstdint>
#include <cstring>

#include "dispatch/kernel_types.h"

namespace tvh::dispatch::ref {

// (0.01 peak)^2 * 4096 and (0.03 peak)^2 * 4096: the SSIM constants scaled for 64-sample sums.
inline constexpr double kSsimC1For8 = 26634.240000000005;
inline constexpr double kSsimC2For8 = 239708.15999999997;
inline constexpr double kSsimC1For16 = 428658.2784;
inline constexpr double kSsimC2For16 = 3857924.5055999993;

// Window sums of a, b, a^2, b^2, a b over 64 positions.
struct SsimSums {
  int64_t sa, sb, saa, sbb, sab;
};

// Integer part in 32 bits for 8-bit samples (it cannot overflow), in 64 bits for 16-bit samples.
template <typename P>
inline double WindowSsim(const SsimSums& s) {
  using Int = std::conditional_t<sizeof(P) == 1, int32_t, int64_t>;
  const double c1 = sizeof(P) == 1 ? kSsimC1For8 : kSsimC1For16;
  const double c2 = sizeof(P) == 1 ? kSsimC2For8 : kSsimC2For16;
  const Int sa = static_cast<Int>(s.sa), sb = static_cast<Int>(s.sb);
  const Int p = sa * sb, q = sa * sa + sb * sb;
  const double numerator = (double(2 * (64 * static_cast<Int>(s.sab) - p)) + c2) * (double(2 * p) + c1);
  const double denominator =
      (double(64 * static_cast<Int>(s.saa) - q + 64 * static_cast<Int>(s.sbb)) + c2) * (double(q) + c1);
  return numerator / denominator;
}

// Brightness weight of an 8-bit window pair: 0 below a mean of 40, 1 from 50 on, linear between.
inline double SsimBrightnessWeight(int64_t sa, int64_t sb) {
  const double mean = double(sa + sb) * 0.0078125;
  if (mean < 40) return 0.0;
  if (mean >= 50) return 1.0;
  return (mean - 40) / 10;
}

// Running totals in window order (strips top to bottom, windows left to right).
template <typename P>
struct SsimAccumulator {
  double total = 0.0;
  double weightSum = 0.0;
  void Add(const SsimSums& s) {
    const double ssim = WindowSsim<P>(s);
    if constexpr (sizeof(P) == 1) {
      const double weight = SsimBrightnessWeight(s.sa, s.sb);
      total += ssim * weight;
      weightSum += weight;
    } else {
      total += ssim;
    }
  }
  double Result(int32_t width, int32_t height) const {
    if constexpr (sizeof(P) == 1) {
      return weightSum == 0.0 ? 1.0 : total / weightSum;
    } else {
      return total / double((height - 7) * (width - 7));
    }
  }
};

// Column sums over a strip of 8 measured rows, five arrays of `width` entries in one scratch block.
template <typename P>
void SsimAddRow(int32_t* columns, int32_t width, const P* a, const P* b, int sign) {
  for (int x = 0; x < width; ++x) {
    const int32_t va = a[x], vb = b[x];
    columns[x] += sign * va;
    columns[width + x] += sign * vb;
    columns[2 * width + x] += sign * va * va;
    columns[3 * width + x] += sign * vb * vb;
    columns[4 * width + x] += sign * va * vb;
  }
}

// Measures the rows 0, 2^s, 2 2^s, ... (s = rowShift), height >> s rows. Planes whose measured
// area holds no window compare as identical.
template <typename P>
double BlockSsim(const P* a, const P* b, int32_t width, int32_t height, int32_t stride, int32_t rowShift,
                 SsimAllocFn alloc, SsimFreeFn release) {
  const int32_t step = stride << (rowShift & 31);
  const int32_t rows = height >> (rowShift & 31);
  if (width < 8 || rows < 8) return 1.0;
  auto* columns = static_cast<int32_t*>(alloc(20 * static_cast<size_t>(width)));
  if (columns == nullptr) return 0.0;
  std::memset(columns, 0, 20 * static_cast<size_t>(width));
  for (int y = 0; y < 8; ++y) SsimAddRow(columns, width, a + y * step, b + y * step, 1);
  SsimAccumulator<P> accumulator;
  for (int y = 0; y <= rows - 8; ++y) {
    if (y > 0) {
      SsimAddRow(columns, width, a + (y - 1) * step, b + (y - 1) * step, -1);
      SsimAddRow(columns, width, a + (y + 7) * step, b + (y + 7) * step, 1);
    }
    SsimSums sums{};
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

}  // namespace tvh::dispatch::ref
