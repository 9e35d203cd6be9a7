// The denoiser's one-dimensional passes and its thresholding rule, shared by every tier: each pass
// is written over a lane type V (int32_t, or a vector of 32-bit lanes with the same operators).
#pragma once

#include <cstdint>

namespace tvh::transform::denoise {

// Constants of the horizontal pass, one row per vertical frequency modulo 4.
inline constexpr int32_t kDctFactors[4][16] = {
    {12138, -13934, -14464, -13933, -19, 0, 2, 1, 1, 1, -1, 2, 0, 0, 5, -2},
    {11867, -14113, -14640, -14112, -6, 0, 2, 2, 1, 2, 0, 2, 0, 1, 2, 0},
    {11072, -14640, -15165, -14641, -11, 0, 1, 2, 2, 3, 0, 1, 1, 2, 0, -3},
    {11868, -14112, -14640, -14113, -7, 0, 2, 1, 1, 1, -1, 1, 1, 0, 5, -2}};

// Samples x[0..7] of one column to its vertical frequencies y[0..7].
template <typename V>
inline void VerticalPass(const V* x, V* y) {
  const V s07 = x[0] + x[7], s16 = x[1] + x[6], s25 = x[2] + x[5], s34 = x[3] + x[4];
  const V d07 = x[0] - x[7], d16 = x[1] - x[6], d25 = x[2] - x[5], d34 = x[3] - x[4];
  const V a = s07 + s34, b = s16 + s25, c = s07 - s34, e = s16 - s25;
  const V f1 = 3 * d34 + 2 * (d25 - d16), f2 = 3 * (d25 - d16) - 4 * d34;
  const V f3 = 3 * d07 - 2 * (d25 + d16), f4 = 3 * (d25 + d16) + 4 * d07;
  y[0] = (3 * (a + b) + 1) >> 1;
  y[4] = (3 * (a - b) + 1) >> 1;
  y[2] = (3 * e + 8 * c + 2) >> 2;
  y[6] = (3 * c - 8 * e + 2) >> 2;
  y[1] = (4 * f4 - f2 + 4) >> 3;
  y[7] = (f4 + 4 * f2 + 4) >> 3;
  y[3] = (5 * f3 - 3 * f1 + 4) >> 3;
  y[5] = (3 * f3 + 5 * f1 + 4) >> 3;
}

template <typename V, typename O, typename S>
inline V Scale(V q, O o, S s) {
  return (q + (((q + o) * s) >> 16) + 8) >> 4;
}

// The eight columns' values y[0..7] of one vertical frequency to out[u], u the horizontal frequency;
// t is the frequency's row of kDctFactors (per lane for vectors).
template <typename V, typename T>
inline void HorizontalPass(const V* y, V* out, const T* t) {
  const V a = (y[3] + y[4]) + (y[0] + y[7]), b = (y[3] + y[4]) - (y[0] + y[7]);
  const V c = (y[1] + y[6]) + (y[2] + y[5]), d = (y[2] + y[5]) - (y[1] + y[6]);
  const V d07 = y[0] - y[7], d16 = y[1] - y[6], d25 = y[2] - y[5], g = y[4] - y[3];
  const V e1 = d25 + d16, e2 = d25 - d16;
  const V q2 = ((t[6] + d) >> 2) - d - 2 * b, q6 = ((b + t[7]) >> 2) + 2 * d - b;
  const V r1 = (e2 - g) - ((g + t[8]) >> 1), r2 = (e2 + g) - ((e2 + t[9]) >> 2);
  const V r3 = ((d07 + t[10]) >> 1) + d07 - e1, r4 = e1 + d07 - ((e1 + t[11]) >> 2);
  const V q1 = 2 * r4 - ((t[12] + r2) >> 1), q7 = ((r4 + t[13]) >> 1) + 2 * r2;
  const V p = r3 + r1, m = r3 - r1;
  const V q3 = ((t[14] + p) >> 2) + m, q5 = p - ((m + t[15]) >> 2);
  out[0] = Scale(a + c, t[4], t[0]);
  out[4] = Scale(a - c, t[5], t[0]);
  out[1] = Scale(q1, 0, t[1]);
  out[5] = Scale(q5, 0, t[1]);
  out[2] = Scale(q2, 0, t[2]);
  out[6] = Scale(q6, 0, t[2]);
  out[3] = Scale(q3, 0, t[3]);
  out[7] = Scale(q7, 0, t[3]);
}

// Coefficients w[u] of one vertical frequency to z[x], x the column.
template <typename V>
inline void InverseFirstPass(const V* w, V* z) {
  const V e0 = 12 * w[0] + 12 * w[4] + 16 * w[2] + 6 * w[6] + 4;
  const V e1 = 12 * w[0] - 12 * w[4] + 6 * w[2] - 16 * w[6] + 4;
  const V e2 = 12 * w[0] - 12 * w[4] - 6 * w[2] + 16 * w[6] + 4;
  const V e3 = 12 * w[0] + 12 * w[4] - 16 * w[2] - 6 * w[6] + 4;
  const V o0 = 16 * w[1] + 15 * w[3] + 9 * w[5] + 4 * w[7];
  const V o1 = 15 * w[1] - 4 * w[3] - 16 * w[5] - 9 * w[7];
  const V o2 = 9 * w[1] - 16 * w[3] + 4 * w[5] + 15 * w[7];
  const V o3 = 4 * w[1] - 9 * w[3] + 15 * w[5] - 16 * w[7];
  z[0] = (e0 + o0) >> 3;
  z[1] = (e1 + o1) >> 3;
  z[2] = (e2 + o2) >> 3;
  z[3] = (e3 + o3) >> 3;
  z[4] = (e3 - o3) >> 3;
  z[5] = (e2 - o2) >> 3;
  z[6] = (e1 - o1) >> 3;
  z[7] = (e0 - o0) >> 3;
}

// Values z[k] of one column to the samples of rows 0..7 (before clipping).
template <typename V>
inline void InverseSecondPass(const V* z, V* out) {
  const V h17 = (z[1] + z[7]) >> 1, h35 = (z[3] + z[5]) >> 1;
  const V f0 = 6 * z[0] + 6 * z[4] + 8 * z[2] + 3 * z[6] + 32;
  const V f1 = 6 * z[0] - 6 * z[4] + 3 * z[2] - 8 * z[6] + 32;
  const V f2 = 6 * z[0] - 6 * z[4] - 3 * z[2] + 8 * z[6] + 32;
  const V f3 = 6 * z[0] + 6 * z[4] - 8 * z[2] - 3 * z[6] + 32;
  const V g0 = 8 * z[1] + 7 * z[3] + 4 * z[5] + 2 * z[7] + h35;
  const V g1 = 7 * z[1] - 2 * z[3] - 8 * z[5] - 5 * z[7] + h17;
  const V g2 = 4 * z[1] - 8 * z[3] + 2 * z[5] + 7 * z[7] + h17;
  const V g3 = 2 * z[1] - 5 * z[3] + 7 * z[5] - 8 * z[7] + h35;
  out[0] = (f0 + g0) >> 6;
  out[1] = (f1 + g1) >> 6;
  out[2] = (f2 + g2) >> 6;
  out[3] = (f3 + g3) >> 6;
  out[4] = (f3 - g3) >> 6;
  out[5] = (f2 - g2) >> 6;
  out[6] = (f1 - g1) >> 6;
  out[7] = (f0 - g0) >> 6;
}

// Above `high` kept, from `low` shrunk by a quarter of the distance to `high`, below removed.
inline int16_t Threshold(int16_t c, int32_t low, int32_t high) {
  const int32_t a = c < 0 ? -c : c;
  if (a > high) return c;
  if (a < low) return 0;
  const int32_t shrunk = a - ((high - a) >> 2);
  return static_cast<int16_t>(c < 0 ? -shrunk : shrunk);
}

}  // namespace tvh::transform::denoise
