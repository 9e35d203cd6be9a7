// One-dimensional integer transforms and the scalar quantiser, written once over a lane type.
//
// A lane type is a scalar or a vector of coefficients with +, - and Shr<n> (arithmetic shift).
// The 8-bit sample path works on Sat16 lanes, whose sums saturate to 16 bits as the vector
// kernels' do, so that an out-of-range value clamps the same way in every tier instead of
// wrapping. The 16-bit sample path works on plain 32-bit lanes.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tvh::transform {

struct Sat16 {
  int16_t v;
};
inline int16_t Saturate16(int32_t x) {
  return static_cast<int16_t>(std::clamp(x, -32768, 32767));
}
inline Sat16 operator+(Sat16 a, Sat16 b) {
  return {Saturate16(a.v + b.v)};
}
inline Sat16 operator-(Sat16 a, Sat16 b) {
  return {Saturate16(a.v - b.v)};
}
template <int kShift>
inline Sat16 Shr(Sat16 a) {
  return {static_cast<int16_t>(a.v >> kShift)};
}
template <int kShift>
inline int32_t Shr(int32_t a) {
  return a >> kShift;
}

// Forward 4x4 core transform, one dimension: (a + b + c + d, 2a + b - c - 2d, a - b - c + d,
// a - 2b + 2c - d). Its inverse is the standard's (8.5.12.2).
template <typename V>
inline void Forward4(V& a, V& b, V& c, V& d) {
  const V s03 = a + d, s12 = b + c, d03 = a - d, d12 = b - c;
  a = s03 + s12;
  c = s03 - s12;
  b = (d03 + d03) + d12;
  d = d03 - (d12 + d12);
}

// The standard's 4x4 inverse transform, one dimension (8.5.12.2).
template <typename V>
inline void Inverse4(V& d0, V& d1, V& d2, V& d3) {
  const V e = d0 + d2, f = d0 - d2, g = Shr<1>(d1) - d3, h = d1 + Shr<1>(d3);
  d0 = e + h;
  d1 = f + g;
  d2 = f - g;
  d3 = e - h;
}

// Forward 8x8 transform, one dimension (the inverse of 8.5.13.2 up to scaling).
template <typename V>
inline void Forward8(V* p) {
  const V s07 = p[0] + p[7], s16 = p[1] + p[6], s25 = p[2] + p[5], s34 = p[3] + p[4];
  const V a0 = s07 + s34, a1 = s16 + s25, a2 = s07 - s34, a3 = s16 - s25;
  const V d07 = p[0] - p[7], d16 = p[1] - p[6], d25 = p[2] - p[5], d34 = p[3] - p[4];
  const V a4 = ((d16 + d25) + d07) + Shr<1>(d07);
  const V a5 = ((d07 - d34) - d25) - Shr<1>(d25);
  const V a6 = ((d07 + d34) - d16) - Shr<1>(d16);
  const V a7 = ((d16 - d25) + d34) + Shr<1>(d34);
  p[0] = a0 + a1;
  p[1] = a4 + Shr<2>(a7);
  p[2] = a2 + Shr<1>(a3);
  p[3] = a5 + Shr<2>(a6);
  p[4] = a0 - a1;
  p[5] = a6 - Shr<2>(a5);
  p[6] = Shr<1>(a2) - a3;
  p[7] = Shr<2>(a4) - a7;
}

// The standard's 8x8 inverse transform, one dimension (8.5.13.2).
template <typename V>
inline void Inverse8(V* d) {
  const V a0 = d[0] + d[4], a4 = d[0] - d[4], a2 = Shr<1>(d[2]) - d[6], a6 = d[2] + Shr<1>(d[6]);
  const V b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
  const V a1 = ((d[5] - d[3]) - d[7]) - Shr<1>(d[7]);
  const V a3 = ((d[1] + d[7]) - d[3]) - Shr<1>(d[3]);
  const V a5 = ((d[7] - d[1]) + d[5]) + Shr<1>(d[5]);
  const V a7 = ((d[3] + d[5]) + d[1]) + Shr<1>(d[1]);
  const V b1 = a1 + Shr<2>(a7), b7 = a7 - Shr<2>(a1), b3 = a3 + Shr<2>(a5), b5 = Shr<2>(a3) - a5;
  d[0] = b0 + b7;
  d[1] = b2 + b5;
  d[2] = b4 + b3;
  d[3] = b6 + b1;
  d[4] = b6 - b1;
  d[5] = b4 - b3;
  d[6] = b2 - b5;
  d[7] = b0 - b7;
}

// Quantisation of one coefficient: the magnitude (|c| x M + f) >> k, limited to 32767, with the
// sign of c. The 8-bit path's products fit 32 unsigned bits (|c| <= 32768, M <= 65535, f < 2^24);
// the 16-bit path's need 64.
inline int16_t QuantiseLevel(int32_t c, uint32_t mul, uint32_t rounding, uint32_t shift) {
  const uint64_t magnitude = (static_cast<uint64_t>(c < 0 ? -int64_t{c} : c) * mul + rounding) >> shift;
  const int16_t level = static_cast<int16_t>(std::min<uint64_t>(magnitude, 32767));
  return c < 0 ? static_cast<int16_t>(-level) : level;
}

// ((level x scale) << qpPer + half) >> shift, the dequantisation of a block (shift 4 for 4x4,
// 6 for 8x8), in the 32-bit form the vector kernels use: a left shift when qpPer >= shift.
template <int kShift>
inline int32_t DequantiseLevel(int32_t level, uint32_t scale, uint32_t qpPer) {
  const uint32_t product = static_cast<uint32_t>(level * static_cast<int32_t>(scale));
  if (qpPer >= kShift) return static_cast<int32_t>(product << (qpPer - kShift));
  const uint32_t shift = kShift - qpPer;
  return static_cast<int32_t>(product + (1u << (shift - 1))) >> shift;
}

}  // namespace tvh::transform
