// The raw frame layouts tvenc reads: every input FourCC of the public header. A frame's planes lie one after
// the other, each with rows of its own length and no padding, as Y4M files and FFmpeg's raw frames lay them
// out. At an odd size a subsampled plane takes every group of pixels or lines begun: 175x127 in 4:2:0 has
// chroma planes of 88x64, a packed 4:2:2 row of 175 pixels holds 88 pairs. A code that FFmpeg lacks takes
// the rule of its layout where FFmpeg has that (VYUY as UYVY, 010P as P010); layouts that FFmpeg has no form
// of (IMC1 .. IMC4, 410P, 211P, CLJR, Y211) keep the library's reading of such a frame in one buffer, which
// cuts such groups off. Each plane goes to the library with its own pointer and line size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tarvenholme/tarvenholme.h"

namespace tvenc {

// How the first plane's line follows from the width.
enum class LineRule : uint8_t {
  kSamples,    // from the plane's shape
  kGroupsOf8,  // Y41P, Y411: 12 bytes for every 8 pixels begun
  kV210        // v210: 128 bytes for every 48 pixels begun
};

// Where the planes behind the first lie.
enum class Arrangement : uint8_t {
  kInTurn,         // one after the other
  kImcBoundaries,  // IMC1, IMC3: lines as long as the luma's, each chroma plane from a 16-line boundary
  kImcSideBySide   // IMC2, IMC4: the two chroma planes side by side in lines as long as the luma's
};

// A plane's size: `bytes` bytes for every `columns` pixels of a row, one row for every `rows` lines.
struct PlaneShape {
  uint8_t bytes = 1;
  uint8_t columns = 1;
  uint8_t rows = 1;
};

struct RawFormat {
  uint32_t fourcc;
  uint32_t match;  // the bytes of the code that must agree: a whole code, or a family (W0nn, R27P, ...)
  LineRule line;
  bool begun;         // a group of pixels or lines begun takes a whole sample; false: it is cut off
  uint8_t planes;     // 1, 2 or 3
  PlaneShape luma;    // the first plane
  PlaneShape chroma;  // every plane behind the first
  Arrangement arrangement = Arrangement::kInTurn;
};

inline constexpr uint32_t kWhole = 0xffffffffu;
inline constexpr uint32_t kFirstTwo = 0x0000ffffu;    // W0nn, X2nn, " Ynn"
inline constexpr uint32_t kFirstThree = 0x00ffffffu;  // planar XYZ at 9 to 16 bits (the depth last)
inline constexpr uint32_t kOuter = 0xff0000ffu;       // planar RGB at 9 to 16 bits: R27P .. R48P

// Packed layouts: one plane of `bytes` a pixel, or of 4:2:2 pairs.
constexpr RawFormat Packed(uint32_t fourcc, uint8_t bytes, uint32_t match = kWhole) {
  return {fourcc, match, LineRule::kSamples, true, 1, {bytes, 1, 1}, {}};
}
constexpr RawFormat Pairs(uint32_t fourcc, uint8_t pairBytes) {
  return {fourcc, kWhole, LineRule::kSamples, true, 1, {pairBytes, 2, 1}, {}};
}
// Planar and semi-planar layouts: samples of `sample` bytes, chroma samples `columns` x `rows` pixels each,
// in two planes (`interleaved`, Cb and Cr side by side in each sample pair) or three.
constexpr RawFormat Planar(uint32_t fourcc, uint8_t sample, uint8_t columns, uint8_t rows,
                           bool interleaved = false, uint32_t match = kWhole) {
  const auto chromaBytes = static_cast<uint8_t>(interleaved ? 2 * sample : sample);
  return {fourcc,
          match,
          LineRule::kSamples,
          true,
          static_cast<uint8_t>(interleaved ? 2 : 3),
          {sample, 1, 1},
          {chromaBytes, columns, rows}};
}

// First match wins: whole codes stand before the families they share bytes with.
inline constexpr RawFormat kRawFormats[] = {
    // Packed 4:2:2: a row holds the pairs of pixels begun.
    Pairs(TV_FOURCC_YUY2, 4),
    Pairs(TV_FOURCC_YUYV, 4),
    Pairs(TV_FOURCC_YUYV_C, 4),
    Pairs(TV_FOURCC_UYVY, 4),
    Pairs(TV_FOURCC_UYVY_C, 4),
    Pairs(TV_FOURCC_YVYU, 4),
    Pairs(TV_FOURCC_VYUY, 4),
    Pairs(TV_FOURCC_Y210, 8),
    Pairs(TV_FOURCC_Y216, 8),
    Pairs(TV_FOURCC_V216, 8),
    // Packed, whole pixels.
    Packed(TV_FOURCC_R565, 2),
    Packed(TV_FOURCC_R555, 2),
    Packed(TV_FOURCC_Y(9), 2, kFirstTwo),
    Packed(TV_FOURCC_AYUV, 4),
    Packed(TV_FOURCC_VUYA, 4),
    Packed(TV_FOURCC_Y410, 4),
    Packed(TV_FOURCC_ARGB, 4),
    Packed(TV_FOURCC_ARGB_C, 4),
    Packed(TV_FOURCC_BGRA, 4),
    Packed(TV_FOURCC_RGBA, 4),
    Packed(TV_FOURCC_BGR4, 4),
    Packed(TV_FOURCC_R32C, 4),
    Packed(TV_FOURCC_AR10, 4),
    Packed(TV_FOURCC_AB10, 4),
    Packed(TV_FOURCC_DPX10, 4),
    Packed(TV_FOURCC_Y416, 8),
    Packed(TV_FOURCC_B64A, 8),
    Packed(TV_FOURCC_BGRA32F, 16),
    Packed(TV_FOURCC_VUYA32F, 16),
    Packed(TV_FOURCC_GRAY, 1),
    Packed(TV_FOURCC_CLJR, 1),
    Packed(TV_FOURCC_Y211, 1),
    Packed(TV_FOURCC_BGR3, 3),
    Packed(TV_FOURCC_RGB3, 3),
    Packed(TV_FOURCC_R24C, 3),
    Packed(TV_FOURCC_XYZ8, 3),
    Packed(TV_FOURCC_XYZ12, 6),
    {TV_FOURCC_Y41P, kWhole, LineRule::kGroupsOf8, true, 1, {}, {}},
    {TV_FOURCC_Y411, kWhole, LineRule::kGroupsOf8, true, 1, {}, {}},
    {TV_FOURCC_V210, kWhole, LineRule::kV210, true, 1, {}, {}},
    // Planar, three planes.
    Planar(TV_FOURCC_I420, 1, 2, 2),
    Planar(TV_FOURCC_IYUV, 1, 2, 2),
    Planar(TV_FOURCC_YV12, 1, 2, 2),
    Planar(TV_FOURCC_I422, 1, 2, 1),
    Planar(TV_FOURCC_YV16, 1, 2, 1),
    Planar(TV_FOURCC_I444, 1, 1, 1),
    Planar(TV_FOURCC_YV24, 1, 1, 1),
    Planar(TV_FOURCC_R24P, 1, 1, 1),
    Planar(TV_FOURCC_PLXYZ(8), 1, 1, 1),
    Planar(TV_FOURCC_PLXYZ(16), 2, 1, 1, false, kFirstThree),
    Planar(TV_FOURCC_RP(10), 2, 1, 1, false, kOuter),
    Planar(TV_FOURCC_W0(10), 2, 2, 2, false, kFirstTwo),
    Planar(TV_FOURCC_X0(10), 2, 2, 2, false, kFirstTwo),
    Planar(TV_FOURCC_W2(10), 2, 2, 1, false, kFirstTwo),
    Planar(TV_FOURCC_X2(10), 2, 2, 1, false, kFirstTwo),
    Planar(TV_FOURCC_W4(10), 2, 1, 1, false, kFirstTwo),
    Planar(TV_FOURCC_X4(10), 2, 1, 1, false, kFirstTwo),
    Planar(TV_FOURCC_YUV9, 1, 4, 4),
    Planar(TV_FOURCC_YVU9, 1, 4, 4),
    Planar(TV_FOURCC_411P, 1, 4, 1),
    {TV_FOURCC_410P, kWhole, LineRule::kSamples, false, 3, {1, 1, 1}, {1, 4, 2}},
    {TV_FOURCC_211P, kWhole, LineRule::kSamples, false, 3, {1, 2, 1}, {1, 4, 1}},
    {TV_FOURCC_IMC1, kWhole, LineRule::kSamples, false, 3, {1, 1, 1}, {1, 1, 2}, Arrangement::kImcBoundaries},
    {TV_FOURCC_IMC3, kWhole, LineRule::kSamples, false, 3, {1, 1, 1}, {1, 1, 2}, Arrangement::kImcBoundaries},
    {TV_FOURCC_IMC2, kWhole, LineRule::kSamples, false, 3, {1, 1, 1}, {1, 1, 2}, Arrangement::kImcSideBySide},
    {TV_FOURCC_IMC4, kWhole, LineRule::kSamples, false, 3, {1, 1, 1}, {1, 1, 2}, Arrangement::kImcSideBySide},
    // Semi-planar: the chroma samples of a line interleaved in one plane ("010P" and "210P" are laid out
    // as P010 and P210).
    Planar(TV_FOURCC_NV12, 1, 2, 2, true),
    Planar(TV_FOURCC_NV21, 1, 2, 2, true),
    Planar(TV_FOURCC_NV24, 1, 1, 1, true),
    Planar(TV_FOURCC_P010, 2, 2, 2, true),
    Planar(TV_FOURCC_P016, 2, 2, 2, true),
    Planar(TV_FOURCC_010P, 2, 2, 2, true),
    Planar(TV_FOURCC_P210, 2, 2, 1, true),
    Planar(TV_FOURCC_P216, 2, 2, 1, true),
    Planar(TV_FOURCC_210P, 2, 2, 1, true),
};

// The row of a code; null for a code tvenc does not read.
constexpr const RawFormat* FindRawFormat(uint32_t fourcc) {
  for (const RawFormat& format : kRawFormats) {
    if ((fourcc & format.match) == (format.fourcc & format.match)) return &format;
  }
  return nullptr;
}

// Where a plane lies in a frame: its first byte, the bytes from one row to the next, and its rows.
struct PlaneLayout {
  size_t offset = 0;
  size_t lineBytes = 0;
  size_t rows = 0;
};

struct FrameLayout {
  int planes = 0;
  PlaneLayout plane[3];
  size_t bytes = 0;  // of the whole frame
};

// `count` shared out in groups of `group`, a group begun counting whole or not.
constexpr size_t Groups(size_t count, size_t group, bool begun) {
  return begun ? (count + group - 1) / group : count / group;
}

constexpr FrameLayout LayoutOf(const RawFormat& format, uint32_t width, uint32_t height) {
  FrameLayout layout;
  layout.planes = format.planes;
  PlaneLayout& luma = layout.plane[0];
  switch (format.line) {
    case LineRule::kGroupsOf8:
      luma.lineBytes = Groups(width, 8, true) * 12;
      break;
    case LineRule::kV210:
      luma.lineBytes = Groups(width, 48, true) * 128;
      break;
    case LineRule::kSamples:
      luma.lineBytes = Groups(width, format.luma.columns, format.begun) * format.luma.bytes;
      break;
  }
  luma.rows = Groups(height, format.luma.rows, format.begun);
  for (int p = 1; p < format.planes; ++p) {
    PlaneLayout& chroma = layout.plane[p];
    chroma.lineBytes = Groups(width, format.chroma.columns, format.begun) * format.chroma.bytes;
    chroma.rows = Groups(height, format.chroma.rows, format.begun);
    const PlaneLayout& before = layout.plane[p - 1];
    chroma.offset = before.offset + before.lineBytes * before.rows;
  }
  if (format.arrangement == Arrangement::kImcBoundaries) {
    // Luma rounded up to 16 lines, then the first chroma plane, the second from the next 16-line boundary.
    const size_t lumaRows = (luma.rows + 15) & ~size_t{15};
    layout.plane[1].offset = luma.lineBytes * lumaRows;
    layout.plane[2].offset = luma.lineBytes * ((layout.plane[1].rows + lumaRows + 15) & ~size_t{15});
  }
  if (format.arrangement == Arrangement::kImcSideBySide) {
    // The second chroma plane is the right half of the first one's lines.
    layout.plane[2].offset = layout.plane[1].offset + luma.lineBytes / 2;
    layout.bytes = layout.plane[1].offset + layout.plane[1].lineBytes * layout.plane[1].rows;
  } else {
    const PlaneLayout& last = layout.plane[layout.planes - 1];
    layout.bytes = last.offset + last.lineBytes * last.rows;
  }
  return layout;
}

// The code that --fourcc names: the name of a code whose bytes are not all letters (DPX10, XYZ8, XYZ12,
// PLXYZ8 .. PLXYZ16, Y09 .. Y16 for " Y09" .. " Y16"), or four characters as they stand. 0 for anything else.
inline uint32_t ParseFourcc(const std::string& text) {
  // The depth of a name that ends in one, within [low, high]; 0 otherwise.
  auto depth = [&](size_t prefix, int low, int high) {
    if (text.size() <= prefix || text.size() > prefix + 2) return 0;
    const int bits = std::atoi(text.c_str() + prefix);
    const bool written =
        text.substr(prefix) == (bits < 10 && text.size() == prefix + 2 ? "0" : "") + std::to_string(bits);
    return written && bits >= low && bits <= high ? bits : 0;
  };
  if (text == "DPX10") return TV_FOURCC_DPX10;
  if (text == "XYZ8") return TV_FOURCC_XYZ8;
  if (text == "XYZ12") return TV_FOURCC_XYZ12;
  if (text.rfind("PLXYZ", 0) == 0 && depth(5, 8, 16) != 0) return TV_FOURCC_PLXYZ(depth(5, 8, 16));
  if (text.size() == 3 && text[0] == 'Y' && depth(1, 9, 16) != 0) return TV_FOURCC_Y(depth(1, 9, 16));
  if (text.size() == 4) return TV_FOURCC(text[0], text[1], text[2], text[3]);
  return 0;
}

}  // namespace tvenc
