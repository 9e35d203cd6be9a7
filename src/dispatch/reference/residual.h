// Reference residual, residual bit estimate and intra fills.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace tvh::dispatch::ref {

// Length of the ue(v) code of x - 1 for x = 1..255; entry 0 is 0.
constexpr std::array<uint32_t, 256> MakeUeCodeLengths() {
  std::array<uint32_t, 256> table{};
  for (uint32_t x = 1; x < 256; ++x) {
    uint32_t log2 = 0;
    while ((x >> (log2 + 1)) != 0) ++log2;
    table[x] = 2 * log2 + 1;
  }
  return table;
}
inline constexpr std::array<uint32_t, 256> kUeCodeLengths = MakeUeCodeLengths();

template <typename P>
void Residual16x16(const P* src, const P* pred, int16_t* out, int32_t srcStride) {
  for (int y = 0; y < 16; ++y, src += srcStride) {
    for (int x = 0; x < 16; ++x) out[16 * y + x] = static_cast<int16_t>(src[x] - pred[16 * y + x]);
  }
}

// One butterfly (a, b) -> (a + b, a - b). The 8-bit column pass is exact; the 16-bit column pass
// clamps to 16 bits, difference first and the sum from it: clamp(clamp(2b) + clamp(a - b)).
inline int Sat16(int v) {
  return std::clamp(v, -32768, 32767);
}

template <bool kSaturating>
inline void Butterfly(int& a, int& b) {
  if constexpr (kSaturating) {
    const int d = Sat16(a - b);
    a = Sat16(Sat16(2 * b) + d);
    b = d;
  } else {
    const int s = a + b;
    b = a - b;
    a = s;
  }
}

// 8-point Walsh-Hadamard transform in natural order over v[0], v[step], ..., v[7 step].
template <bool kSaturating, bool kWrapFirst>
inline void Hadamard8(int* v, int step) {
  for (int k = 0; k < 4; ++k) {
    Butterfly<kSaturating>(v[k * step], v[(k + 4) * step]);
    if constexpr (kWrapFirst) {
      v[k * step] = static_cast<int16_t>(v[k * step]);
      v[(k + 4) * step] = static_cast<int16_t>(v[(k + 4) * step]);
    }
  }
  for (int base : {0, 4}) {
    Butterfly<kSaturating>(v[base * step], v[(base + 2) * step]);
    Butterfly<kSaturating>(v[(base + 1) * step], v[(base + 3) * step]);
  }
  for (int base = 0; base < 8; base += 2) {
    Butterfly<kSaturating>(v[base * step], v[(base + 1) * step]);
    if constexpr (kWrapFirst) {
      v[base * step] = static_cast<int16_t>(v[base * step]);
      v[(base + 1) * step] = static_cast<int16_t>(v[(base + 1) * step]);
    }
  }
}

// Estimated bits of an 8x8 residual: Hadamard transform, per-frequency scale, and per coefficient
// the signed Exp-Golomb length less one of about |scaled| / 25.
template <typename P>
uint32_t EstimateResidualBits8x8(const P* src, const P* pred, int32_t srcStride, int32_t predStride,
                                 const uint16_t* scale) {
  int d[64];
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x)
      d[8 * y + x] = static_cast<int16_t>(src[y * srcStride + x] - pred[y * predStride + x]);
  }
  for (int y = 0; y < 8; ++y) Hadamard8<false, true>(d + 8 * y, 1);
  for (int x = 0; x < 8; ++x) Hadamard8<sizeof(P) == 2, false>(d + x, 8);
  uint32_t bits = 0;
  for (int i = 0; i < 64; ++i) {
    const uint32_t magnitude = static_cast<uint32_t>(std::abs(d[i]));
    const uint32_t q = (scale[i] * magnitude) >> 16;
    const uint32_t level = (q * 2622) >> 16;
    const uint32_t x = level == 0 ? 1 : 2 * level;
    bits += x <= 255 ? kUeCodeLengths[x] - 1 : kUeCodeLengths[x >> 8] + 15;
  }
  return (bits + 2) >> 2;
}

template <int kSide, typename P>
void IntraPredVertical(P* dst, const P* top, const P* /*left*/) {
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) dst[y * kSide + x] = top[x];
  }
}

template <int kSide, typename P>
void IntraPredHorizontal(P* dst, const P* /*top*/, const P* left) {
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) dst[y * kSide + x] = left[y];
  }
}

// Mean of the 2n neighbours rounded half up, over the whole block.
template <int kSide, typename P>
void IntraPredDc(P* dst, const P* top, const P* left) {
  int sum = kSide;
  for (int i = 0; i < kSide; ++i) sum += top[i] + left[i];
  const P dc = static_cast<P>(sum >> (kSide == 8 ? 4 : 5));
  for (int i = 0; i < kSide * kSide; ++i) dst[i] = dc;
}

}  // namespace tvh::dispatch::ref
