// Pixel layouts of the RGB formats: one traits type per layout, with Load and Store of a
// pixel at index i of a row (given as its line pointers). The repacking and matrix rows
// are instances over these traits, and vector kernels may reuse them for their tails.
#pragma once

#include <cmath>
#include <cstdint>

#include "colour/rows/sample_io.h"

namespace tvh::colour {

struct Rgba {
  uint32_t r, g, b, a;
};

// Four bytes in the order given by the byte positions of R, G, B and the fourth byte.
template <int kR, int kG, int kB, int kA, bool kAlpha, uint32_t kFourth>
struct LayoutBytes4 {
  static constexpr bool kHasAlpha = kAlpha;
  static constexpr uint32_t kDefaultAlpha = kFourth;
  static Rgba Load(const uint8_t* const* lines, int32_t i) {
    const uint8_t* p = lines[0] + 4 * i;
    return {p[kR], p[kG], p[kB], kAlpha ? p[kA] : 255u};
  }
  static void Store(uint8_t* const* lines, int32_t i, Rgba v) {
    uint8_t* p = lines[0] + 4 * i;
    p[kR] = uint8_t(v.r), p[kG] = uint8_t(v.g), p[kB] = uint8_t(v.b), p[kA] = uint8_t(v.a);
  }
};
using LayoutBGRA = LayoutBytes4<2, 1, 0, 3, true, 255>;
using LayoutARGB = LayoutBytes4<1, 2, 3, 0, true, 255>;
using LayoutRGBA = LayoutBytes4<0, 1, 2, 3, false, 0>;  // fourth byte never read, written 0
using LayoutBGR4 = LayoutBytes4<2, 1, 0, 3, false, 0>;

template <int kR, int kG, int kB>
struct LayoutBytes3 {
  static constexpr bool kHasAlpha = false;
  static constexpr uint32_t kDefaultAlpha = 255;
  static Rgba Load(const uint8_t* const* lines, int32_t i) {
    const uint8_t* p = lines[0] + 3 * i;
    return {p[kR], p[kG], p[kB], 255};
  }
  static void Store(uint8_t* const* lines, int32_t i, Rgba v) {
    uint8_t* p = lines[0] + 3 * i;
    p[kR] = uint8_t(v.r), p[kG] = uint8_t(v.g), p[kB] = uint8_t(v.b);
  }
};
using LayoutBGR3 = LayoutBytes3<2, 1, 0>;
using LayoutRGB3 = LayoutBytes3<0, 1, 2>;

// 5- and 6-bit fields widen by a plain shift and narrow by truncation.
struct LayoutR555 {
  static constexpr bool kHasAlpha = false;
  static constexpr uint32_t kDefaultAlpha = 255;
  static Rgba Load(const uint8_t* const* lines, int32_t i) {
    const uint32_t w = Load16(lines[0], i);
    return {(w >> 10 & 31) << 3, (w >> 5 & 31) << 3, (w & 31) << 3, 255};
  }
  static void Store(uint8_t* const* lines, int32_t i, Rgba v) {
    tvh::colour::Store<uint16_t>(lines[0], i, uint16_t((v.r >> 3) << 10 | (v.g >> 3) << 5 | v.b >> 3));
  }
  static uint32_t Load16(const uint8_t* line, int32_t i) { return tvh::colour::Load<uint16_t>(line, i); }
};

struct LayoutR565 {
  static constexpr bool kHasAlpha = false;
  static constexpr uint32_t kDefaultAlpha = 255;
  static Rgba Load(const uint8_t* const* lines, int32_t i) {
    const uint32_t w = tvh::colour::Load<uint16_t>(lines[0], i);
    return {(w >> 11 & 31) << 3, (w >> 5 & 63) << 2, (w & 31) << 3, 255};
  }
  static void Store(uint8_t* const* lines, int32_t i, Rgba v) {
    tvh::colour::Store<uint16_t>(lines[0], i, uint16_t((v.r >> 3) << 11 | (v.g >> 2) << 5 | v.b >> 3));
  }
};

// Three planes R, G, B of 8-bit or 16-bit samples.
template <typename T>
struct LayoutPlanarRgb {
  static constexpr bool kHasAlpha = false;
  static constexpr uint32_t kDefaultAlpha = 255;
  static Rgba Load(const uint8_t* const* lines, int32_t i) {
    return {tvh::colour::Load<T>(lines[0], i), tvh::colour::Load<T>(lines[1], i),
            tvh::colour::Load<T>(lines[2], i), 255};
  }
  static void Store(uint8_t* const* lines, int32_t i, Rgba v) {
    tvh::colour::Store<T>(lines[0], i, T(v.r));
    tvh::colour::Store<T>(lines[1], i, T(v.g));
    tvh::colour::Store<T>(lines[2], i, T(v.b));
  }
};
using LayoutR24P = LayoutPlanarRgb<uint8_t>;
using LayoutR30P = LayoutPlanarRgb<uint16_t>;
using LayoutR48P = LayoutPlanarRgb<uint16_t>;

// Four floats B, G, R, A with nominal range 0 .. 1; written A = 1.0.
struct LayoutB32F {
  static constexpr bool kHasAlpha = false;
  static constexpr uint32_t kDefaultAlpha = 255;
  // The product rounded to the nearest code, ties to even (0.1 gives 26, 0.5 gives 128), within
  // 0 .. 255; not a number gives 0.
  static uint32_t ToCode(float f) {
    const float v = f * 255.0f;
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return uint32_t(std::nearbyint(v));
  }
  static Rgba Load(const uint8_t* const* lines, int32_t i) {
    const uint8_t* p = lines[0] + 16 * i;
    return {ToCode(tvh::colour::Load<float>(p, 2)), ToCode(tvh::colour::Load<float>(p, 1)),
            ToCode(tvh::colour::Load<float>(p, 0)), 255};
  }
  static void Store(uint8_t* const* lines, int32_t i, Rgba v) {
    uint8_t* p = lines[0] + 16 * i;
    tvh::colour::Store<float>(p, 0, float(v.b) / 255.0f);
    tvh::colour::Store<float>(p, 1, float(v.g) / 255.0f);
    tvh::colour::Store<float>(p, 2, float(v.r) / 255.0f);
    tvh::colour::Store<float>(p, 3, 1.0f);
  }
};

// One 32-bit word per pixel with three 10-bit fields and a 2-bit field.
template <int kRShift, int kGShift, int kBShift, bool kBigEndian, uint32_t kAlphaBits>
struct LayoutWord10 {
  static constexpr bool kHasAlpha = false;
  static constexpr uint32_t kDefaultAlpha = 3;
  static uint32_t Word(const uint8_t* p) {
    if (!kBigEndian) return tvh::colour::Load<uint32_t>(p, 0);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }
  static Rgba Load(const uint8_t* const* lines, int32_t i) {
    const uint32_t w = Word(lines[0] + 4 * i);
    return {w >> kRShift & 0x3FF, w >> kGShift & 0x3FF, w >> kBShift & 0x3FF, 3};
  }
  static void Store(uint8_t* const* lines, int32_t i, Rgba v) {
    const uint32_t w = (v.r << kRShift) + (v.g << kGShift) + (v.b << kBShift) + kAlphaBits;
    uint8_t* p = lines[0] + 4 * i;
    if (!kBigEndian) {
      tvh::colour::Store<uint32_t>(p, 0, w);
    } else {
      p[0] = uint8_t(w >> 24), p[1] = uint8_t(w >> 16), p[2] = uint8_t(w >> 8), p[3] = uint8_t(w);
    }
  }
};
using LayoutAR10 = LayoutWord10<2, 12, 22, false, 3>;
using LayoutAB10 = LayoutWord10<22, 12, 2, false, 3>;
using LayoutDPX10 = LayoutWord10<2, 12, 22, true, 0>;

// Four 16-bit words per pixel: Id71 A, R, G, B big-endian; b64a B, G, R, A.
struct LayoutId71 {
  static constexpr bool kHasAlpha = false;
  static constexpr uint32_t kDefaultAlpha = 0xFFFF;
  static uint32_t Big(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
  static Rgba Load(const uint8_t* const* lines, int32_t i) {
    const uint8_t* p = lines[0] + 8 * i;
    return {Big(p + 2), Big(p + 4), Big(p + 6), 0xFFFF};
  }
  static void Store(uint8_t* const* lines, int32_t i, Rgba v) {
    uint8_t* p = lines[0] + 8 * i;
    const uint32_t w[4] = {0xFFFF, v.r, v.g, v.b};
    for (int k = 0; k < 4; ++k) p[2 * k] = uint8_t(w[k] >> 8), p[2 * k + 1] = uint8_t(w[k]);
  }
};

struct LayoutB64A {
  static constexpr bool kHasAlpha = false;
  static constexpr uint32_t kDefaultAlpha = 0xFFFF;
  static Rgba Load(const uint8_t* const* lines, int32_t i) {
    const uint8_t* p = lines[0] + 8 * i;
    return {tvh::colour::Load<uint16_t>(p, 2), tvh::colour::Load<uint16_t>(p, 1),
            tvh::colour::Load<uint16_t>(p, 0), 0xFFFF};
  }
  static void Store(uint8_t* const* lines, int32_t i, Rgba v) {
    uint8_t* p = lines[0] + 8 * i;
    tvh::colour::Store<uint16_t>(p, 0, uint16_t(v.b));
    tvh::colour::Store<uint16_t>(p, 1, uint16_t(v.g));
    tvh::colour::Store<uint16_t>(p, 2, uint16_t(v.r));
    tvh::colour::Store<uint16_t>(p, 3, 0xFFFF);
  }
};

}  // namespace tvh::colour
