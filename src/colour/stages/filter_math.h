// Resampling windows and the fixed-point helpers of the filters and matrices.
#pragma once

#include <cstdint>

namespace tvh::colour {

using WindowFunction = double (*)(double x);

double WindowQuadratic(double x);
double WindowCubicKeys(double x);
double WindowMitchell(double x);
double WindowCubicBSpline(double x);
double WindowGaussian2(double x);
double WindowGaussian0p5625(double x);
double WindowLanczos2(double x);
double WindowLanczos3(double x);

// By the ConvParams window field: 1 Lanczos2, 2 Mitchell, 3 quadratic, 4 Gaussian 2,
// 5 Gaussian 0.5625, anything else cubic (Keys).
WindowFunction SelectResamplingWindow(uint32_t window);

// The largest shift k - 1 such that c x 2^k' + 0.5 stays inside [min, max] for k' < k;
// 127 when no power leaves the range.
int FindCoefficientShift(int64_t max, int64_t min, float coefficient);

// Adjusts `taps` coefficients so that they sum exactly to `target`, in pairs from the
// outside inwards so that a symmetric filter stays symmetric.
void BalanceCoefficientSum(int16_t* coefficients, int32_t sum, int32_t target, int taps);

int Gcd(int a, int b);

}  // namespace tvh::colour
