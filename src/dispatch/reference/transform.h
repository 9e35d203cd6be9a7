// Reference 8x8 forward and inverse integer transforms (the High profiles' 8x8 transform, 8.5.13).
// Rows are transformed first, then columns; the order matters because the shifts round.
#pragma once

#include <cstdint>

namespace tvh::dispatch::ref {

// Arithmetic of the 8-bit kernels: modulo 2^16, each value read back as signed 16 bits.
struct Wrap16 {
  int operator()(int v) const { return static_cast<int16_t>(v); }
};

template <typename W>
void ForwardButterfly(const int* x, int* y, W w) {
  const int s07 = w(x[0] + x[7]), s16 = w(x[1] + x[6]), s25 = w(x[2] + x[5]), s34 = w(x[3] + x[4]);
  const int d07 = w(x[0] - x[7]), d16 = w(x[1] - x[6]), d25 = w(x[2] - x[5]), d34 = w(x[3] - x[4]);
  const int a0 = w(s07 + s34), a1 = w(s16 + s25), a2 = w(s07 - s34), a3 = w(s16 - s25);
  const int a4 = w(d16 + d25 + d07 + (d07 >> 1));
  const int a5 = w(d07 - d34 - d25 - (d25 >> 1));
  const int a6 = w(d07 + d34 - d16 - (d16 >> 1));
  const int a7 = w(d16 - d25 + d34 + (d34 >> 1));
  y[0] = w(a0 + a1);
  y[1] = w(a4 + (a7 >> 2));
  y[2] = w(a2 + (a3 >> 1));
  y[3] = w(a5 + (a6 >> 2));
  y[4] = w(a0 - a1);
  y[5] = w(a6 - (a5 >> 2));
  y[6] = w((a2 >> 1) - a3);
  y[7] = w((a4 >> 2) - a7);
}

// Produces f0..f7 of the inverse butterfly; g = f0 + f7, f2 + f5, ... is formed by the caller.
template <typename W>
void InverseButterflyF(const int* d, int* f, W w) {
  const int e0 = w(d[0] + d[4]), e2 = w(d[0] - d[4]);
  const int e4 = w((d[2] >> 1) - d[6]), e6 = w(d[2] + (d[6] >> 1));
  const int e1 = w(d[5] - d[3] - d[7] - (d[7] >> 1));
  const int e3 = w(d[1] + d[7] - d[3] - (d[3] >> 1));
  const int e5 = w(d[7] - d[1] + d[5] + (d[5] >> 1));
  const int e7 = w(d[3] + d[5] + d[1] + (d[1] >> 1));
  f[0] = w(e0 + e6);
  f[1] = w(e1 + (e7 >> 2));
  f[2] = w(e2 + e4);
  f[3] = w(e3 + (e5 >> 2));
  f[4] = w(e2 - e4);
  f[5] = w((e3 >> 2) - e5);
  f[6] = w(e0 - e6);
  f[7] = w(e7 - (e1 >> 2));
}

inline void CombineF(const int* f, int* g) {
  g[0] = f[0] + f[7];
  g[1] = f[2] + f[5];
  g[2] = f[4] + f[3];
  g[3] = f[6] + f[1];
  g[4] = f[6] - f[1];
  g[5] = f[4] - f[3];
  g[6] = f[2] - f[5];
  g[7] = f[0] - f[7];
}

// 8-bit: 16-bit wrapping arithmetic; the horizontal results overwrite the input rows.
inline void Fdct8x8_8(int16_t* input, int16_t* output) {
  int x[8], y[8];
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) x[c] = input[8 * r + c];
    ForwardButterfly(x, y, Wrap16{});
    for (int c = 0; c < 8; ++c) input[8 * r + c] = static_cast<int16_t>(y[c]);
  }
  for (int c = 0; c < 8; ++c) {
    for (int r = 0; r < 8; ++r) x[r] = input[8 * r + c];
    ForwardButterfly(x, y, Wrap16{});
    for (int r = 0; r < 8; ++r) output[8 * r + c] = static_cast<int16_t>(y[r]);
  }
}

// 16-bit: 32-bit arithmetic (no overflow for 16-bit inputs); the input is left unchanged.
inline void Fdct8x8_16(int16_t* input, int32_t* output) {
  int x[8], y[8];
  const auto same = [](int v) { return v; };
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) x[c] = input[8 * r + c];
    ForwardButterfly(x, y, same);
    for (int c = 0; c < 8; ++c) output[8 * r + c] = y[c];
  }
  for (int c = 0; c < 8; ++c) {
    for (int r = 0; r < 8; ++r) x[r] = output[8 * r + c];
    ForwardButterfly(x, y, same);
    for (int r = 0; r < 8; ++r) output[8 * r + c] = y[r];
  }
}

// 8-bit: rows in place modulo 2^16; columns with f wrapped to 16 bits and g in full precision.
inline void Idct8x8_8(int16_t* output, int16_t* coeffs) {
  int d[8], f[8], g[8];
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) d[c] = coeffs[8 * r + c];
    InverseButterflyF(d, f, Wrap16{});
    CombineF(f, g);
    for (int c = 0; c < 8; ++c) coeffs[8 * r + c] = static_cast<int16_t>(g[c]);
  }
  for (int c = 0; c < 8; ++c) {
    for (int r = 0; r < 8; ++r) d[r] = coeffs[8 * r + c];
    InverseButterflyF(d, f, Wrap16{});
    CombineF(f, g);
    for (int r = 0; r < 8; ++r) output[8 * r + c] = static_cast<int16_t>((g[r] + 32) >> 6);
  }
}

// 16-bit: 32-bit arithmetic, rows in place; the low 16 bits of (g + 32) >> 6 are stored.
inline void Idct8x8_16(int16_t* output, int32_t* coeffs) {
  int d[8], f[8], g[8];
  const auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) d[c] = coeffs[8 * r + c];
    InverseButterflyF(d, f, wrap);
    CombineF(f, g);
    for (int c = 0; c < 8; ++c) coeffs[8 * r + c] = g[c];
  }
  for (int c = 0; c < 8; ++c) {
    for (int r = 0; r < 8; ++r) d[r] = coeffs[8 * r + c];
    InverseButterflyF(d, f, wrap);
    CombineF(f, g);
    for (int r = 0; r < 8; ++r) output[8 * r + c] = static_cast<int16_t>((g[r] + 32) >> 6);
  }
}

}  // namespace tvh::dispatch::ref
