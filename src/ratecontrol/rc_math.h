// Small numeric helpers of the rate-control models. Every conversion from a model value to an integer
// goes through SaturateToInt, so that an empty buffer, a zero rate or an infinite ratio gives a defined
// integer instead of undefined behaviour.
#ifndef TV_RATECONTROL_RC_MATH_H
#define TV_RATECONTROL_RC_MATH_H

#include <cmath>
#include <cstdint>
#include <limits>

namespace tvh {

// Truncates toward zero and saturates; NaN gives 0.
template <typename Int = int32_t>
constexpr Int SaturateToInt(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kMax = static_cast<double>(std::numeric_limits<Int>::max());
  constexpr double kMin = static_cast<double>(std::numeric_limits<Int>::min());
  if (value >= kMax) return std::numeric_limits<Int>::max();
  if (value <= kMin) return std::numeric_limits<Int>::min();
  return static_cast<Int>(value);
}

// a below lo gives lo, above hi gives hi; NaN gives lo.
constexpr double Clamp(double x, double lo, double hi) {
  if (!(x >= lo)) return lo;
  return x > hi ? hi : x;
}

// Quotient that is 0 when the divisor is 0.
constexpr double SafeDivide(double numerator, double denominator) {
  return denominator != 0.0 ? numerator / denominator : 0.0;
}

}  // namespace tvh

#endif  // TV_RATECONTROL_RC_MATH_H
