/*
 * Supplies the resampling windows and the integer helpers that turn real filter and matrix
 * coefficients into fixed point. A caller picks a window by number, evaluates it at distances from
 * the sample centre, and can then correct the rounded taps with BalanceCoefficientSum. The windows
 * take the distance as a magnitude: a negative x would fall into the first polynomial branch,
 * where the odd powers change sign.
 */
#include "colour/stages/filter_math.h"

#include <cmath>

namespace tvh::colour {

namespace {
constexpr double kPi = 3.141592653589793;
double Sinc(double t) {
  return std::sin(t) / t;
}
}  // namespace

double WindowQuadratic(double x) {
  if (x < 1) return 0.5 - 0.25 * x * x;
  if (x < 2) return 0.25 * x * x - x + 1;
  return 0;
}
double WindowCubicKeys(double x) {
  if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
  if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
  return 0;
}
double WindowMitchell(double x) {
  if (x < 1) return (7.0 / 6) * x * x * x - 2 * x * x + 8.0 / 9;
  if (x < 2) return -(7.0 / 18) * x * x * x + 2 * x * x - (10.0 / 3) * x + 16.0 / 9;
  return 0;
}
double WindowCubicBSpline(double x) {
  if (x < 1) return 0.5 * x * x * x - x * x + 2.0 / 3;
  if (x < 2) return -(1.0 / 6) * x * x * x + x * x - 2 * x + 4.0 / 3;
  return 0;
}
double WindowGaussian2(double x) {
  // The exponential is 0.25 at x = 1 and does not drop to 0 at a fixed distance, so unlike the
  // polynomial windows it has no end of its own.
  return std::exp2(-2 * x * x);
}
double WindowGaussian0p5625(double x) {
  return std::exp2(-0.5625 * x * x);
}
double WindowLanczos2(double x) {
  // Sinc divides by its argument, so the limit at 0 is returned directly; 0 / 0 would give NaN.
  if (x == 0) return 1;
  if (x >= 2) return 0;
  return Sinc(kPi * x) * Sinc(kPi * x / 2);
}
double WindowLanczos3(double x) {
  if (x == 0) return 1;
  if (x >= 3) return 0;
  return Sinc(kPi * x) * Sinc(kPi * x / 3);
}

WindowFunction SelectResamplingWindow(uint32_t window) {
  switch (window) {
    case 1:
      return WindowLanczos2;
    case 2:
      return WindowMitchell;
    case 3:
      return WindowQuadratic;
    case 4:
      return WindowGaussian2;
    case 5:
      return WindowGaussian0p5625;
    default:
      return WindowCubicKeys;
  }
}

// For c = 0.299 and the 16-bit range, 2^16 gives 19595 and 2^17 gives 39190, which is too large,
// so the result is 16. A value already out of range at k = 0 yields -1.
int FindCoefficientShift(int64_t max, int64_t min, float c) {
  for (int k = 0; k < 128; ++k) {
    const float scaled = c * std::ldexp(1.0f, k) + 0.5f;
    // Stops before the cast when the value would not fit int64_t; written as a negation, the test
    // catches NaN too.
    if (!(std::fabs(scaled) < 9.0e18f)) return k - 1;
    const int64_t v = int64_t(scaled);
    if (v > max || v < min) return k - 1;
  }
  return 127;
}

void BalanceCoefficientSum(int16_t* c, int32_t sum, int32_t target, int taps) {
  int32_t diff = sum - target;
  // Limits taps to 16.
  bool marked[16];
  for (int t = 0; t < taps; ++t) marked[t] = true;
  // Runs at most once: it makes the difference even so that the pairs below can absorb it. With
  // sum 16387 and target 16384, the largest tap loses 1, then the outermost pair loses 1 each.
  while (diff & 1) {
    int largest = 0;
    for (int t = 1; t < taps; ++t) {
      if (marked[t] && c[t] > c[largest]) largest = t;
    }
    --c[largest];
    --diff;
  }
  while (diff != 0) {
    int left = -1, right = -1;
    for (int t = 0; t < taps; ++t) {
      // Zero taps are passed over, so corrections go to taps that already contribute.
      if (marked[t] && c[t] != 0) {
        if (left < 0) left = t;
        right = t;
      }
    }
    if (left < 0) {  // every tap used up: start over with all of them
      for (int t = 0; t < taps; ++t) marked[t] = true;
      left = 0, right = taps - 1;
    }
    marked[left] = marked[right] = false;
    const int step = diff < 0 ? 1 : -1;
    c[left] = int16_t(c[left] + step);
    if (right != left) c[right] = int16_t(c[right] + step);
    diff += right != left ? 2 * step : step;
  }
}

int Gcd(int a, int b) {
  if (b == 0) return a;
  if (a == 0) return b;
  while (a != 0 && b != 0) {
    if (a < b) {
      b %= a;
    } else {
      a %= b;
    }
  }
  // The result is 0 only when both arguments are 0.
  return a != 0 ? a : b;
}

}  // namespace tvh::colour
