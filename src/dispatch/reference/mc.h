// Reference motion-compensated interpolation (8.4.2.2): luma quarter samples with the six-tap
// filter, chroma eighth samples with bilinear weights, and the half-sample planes of a block.
// kMax is the largest sample value, (1 << bit depth) - 1; every luma value is clipped to 0..kMax.
#pragma once

#include <cstdint>

#include "dispatch/reference/common.h"

namespace tvh::dispatch::ref {

inline constexpr int kLumaPitch = 16;
inline constexpr int kChromaPitch = 8;

// (p0 + p5) - 5 (p1 + p4) + 20 (p2 + p3) over six samples `step` apart, p2 at `s`.
template <typename P>
inline int SixTap(const P* s, int step) {
  const int a = s[-2 * step] + s[3 * step], b = s[-step] + s[2 * step], c = s[0] + s[step];
  return a - b + 16 * c + 4 * (c - b);
}

template <int kMax, typename P>
inline int HalfH(const P* s) {
  return Clip<kMax>((SixTap(s, 1) + 16) >> 5);
}
template <int kMax, typename P>
inline int HalfV(const P* s, int stride) {
  return Clip<kMax>((SixTap(s, stride) + 16) >> 5);
}
inline int Average(int p, int q) {
  return (p + q + 1) >> 1;
}

// Position classes (x, y) in slot order: index 3 y + x.
enum class LumaPosition {
  kCopy,
  kQuarterH,
  kHalfH,
  kQuarterV,
  kQuarterDiag,
  kHalfHQuarterV,
  kHalfV,
  kQuarterHHalfV,
  kCentre
};

// Centre-based classes keep the horizontal sums (+16) of the last eight source rows in the
// caller's scratch as a ring, so each source row is filtered once per call.
template <int kWidth, int kMax, typename P>
void LumaCentreRows(P* dst, const P* src, void* scratch, int32_t rows, int32_t stride, LumaPosition position,
                    int32_t xOff, int32_t yOff) {
  using Entry = std::conditional_t<sizeof(P) == 1, int16_t, int32_t>;
  Entry* ring = static_cast<Entry*>(scratch);
  const auto fill = [&](int sourceRow, int entry) {
    const P* s = src + sourceRow * stride;
    for (int x = 0; x < kWidth; ++x)
      ring[(entry & 7) * kWidth + x] = static_cast<Entry>(SixTap(s + x, 1) + 16);
  };
  for (int r = -2; r <= 2; ++r) fill(r, r + 2);
  for (int y = 0; y < rows; ++y, dst += kLumaPitch) {
    fill(y + 3, y + 5);
    for (int x = 0; x < kWidth; ++x) {
      const auto e = [&](int k) { return int{ring[((y + k) & 7) * kWidth + x]}; };
      const int j = Clip<kMax>((e(0) + e(5) - 5 * (e(1) + e(4)) + 20 * (e(2) + e(3))) >> 10);
      int out = j;
      if (position == LumaPosition::kHalfHQuarterV) {
        out = Average(j, Clip<kMax>(e(2 + yOff) >> 5));
      } else if (position == LumaPosition::kQuarterHHalfV) {
        out = Average(j, HalfV<kMax>(src + y * stride + x + xOff, stride));
      }
      dst[x] = static_cast<P>(out);
    }
  }
}

template <int kWidth, LumaPosition kPosition, int kMax, typename P>
void McLuma(P* dst, const P* src, void* scratch, int32_t rows, int32_t stride, int32_t xOff, int32_t yOff) {
  if constexpr (kPosition == LumaPosition::kHalfHQuarterV || kPosition == LumaPosition::kQuarterHHalfV ||
                kPosition == LumaPosition::kCentre) {
    if (rows > 0) LumaCentreRows<kWidth, kMax>(dst, src, scratch, rows, stride, kPosition, xOff, yOff);
  } else {
    for (int y = 0; y < rows; ++y, dst += kLumaPitch, src += stride) {
      for (int x = 0; x < kWidth; ++x) {
        const P* s = src + x;
        int out = 0;
        switch (kPosition) {
          case LumaPosition::kCopy:
            out = s[0];
            break;
          case LumaPosition::kQuarterH:
            out = Average(HalfH<kMax>(s), s[xOff]);
            break;
          case LumaPosition::kHalfH:
            out = HalfH<kMax>(s);
            break;
          case LumaPosition::kQuarterV:
            out = Average(HalfV<kMax>(s, stride), s[yOff * stride]);
            break;
          case LumaPosition::kQuarterDiag:
            out = Average(HalfH<kMax>(s + yOff * stride), HalfV<kMax>(s + xOff, stride));
            break;
          case LumaPosition::kHalfV:
            out = HalfV<kMax>(s, stride);
            break;
          default:
            break;
        }
        dst[x] = static_cast<P>(std::min(out, kMax));
      }
    }
  }
}

// ((8 - dx)(8 - dy) A + dx (8 - dy) B + (8 - dx) dy C + dx dy D + 32) >> 6; never above the inputs.
template <int kWidth, typename P>
void McChroma(P* dst, const P* src, int32_t rows, int32_t stride, int32_t dx, int32_t dy) {
  const int wa = (8 - dx) * (8 - dy), wb = dx * (8 - dy), wc = (8 - dx) * dy, wd = dx * dy;
  for (int y = 0; y < rows; ++y, dst += kChromaPitch, src += stride) {
    for (int x = 0; x < kWidth; ++x) {
      const P* s = src + x;
      dst[x] = static_cast<P>((wa * s[0] + wb * s[1] + wc * s[stride] + wd * s[stride + 1] + 32) >> 6);
    }
  }
}

// Plane block rows of 128 samples: full samples F at 0, horizontal halves H at 32, vertical halves
// V at 64 and centres C at 96. Row r, column c stands for source (c - 1, r - 3); H lies half a
// sample right of F, V half a sample below it, C half a sample below and right. F and H fill rows
// 0..h+5, V and C rows 2..h+2, columns 0..w+1 in each.
template <int kMax, typename P>
void HalfPelPlanes(const P* src, P* planes, void* /*scratch*/, int32_t width, int32_t height,
                   int32_t stride) {
  for (int r = 0; r <= height + 5; ++r) {
    P* row = planes + r * 128;
    for (int c = 0; c <= width + 1; ++c) {
      const P* s = src + (r - 3) * stride + (c - 1);
      row[c] = static_cast<P>(std::min<int>(s[0], kMax));
      row[32 + c] = static_cast<P>(HalfH<kMax>(s));
      if (r >= 2 && r <= height + 2) {
        row[64 + c] = static_cast<P>(HalfV<kMax>(s, stride));
        // Six-tap down the column of unrounded horizontal sums; the six +16 add up to 512.
        const P* h = s;
        const int sum = SixTap(h - 2 * stride, 1) + SixTap(h + 3 * stride, 1) -
                        5 * (SixTap(h - stride, 1) + SixTap(h + 2 * stride, 1)) +
                        20 * (SixTap(h, 1) + SixTap(h + stride, 1));
        row[96 + c] = static_cast<P>(Clip<kMax>((sum + 512) >> 10));
      }
    }
  }
}

}  // namespace tvh::dispatch::ref
