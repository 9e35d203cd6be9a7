// The raw frame layouts tvenc reads: every input FourCC of the public header, each frame one buffer with its
// planes one after the other, laid out as the library finds the planes of one buffer (h264OutVideoPutFrame):
// the line size of the first plane follows from the width, and every further plane from that line size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tarvenholme/tarvenholme.h"

namespace tvenc {

// How the first plane's line follows from the width.
enum class LineRule : uint8_t {
  kPerPixel,      // width x bytesTimes / bytesDivisor
  kGroupsOf8,     // Y41P, Y411: 12 bytes for every 8 pixels begun
  kV210,          // v210: 128 bytes for every 48 pixels, whole 128-byte blocks
  kImcInterlaced  // IMC1, IMC3: one line size throughout, chroma planes start on 16-line boundaries
};

// A plane behind the first: its line is the first plane's line x lineTimes / lineDivisor, and it has
// height / rowDivisor rows. Line sizes are divided as whole numbers, as the library divides them.
struct PlaneShape {
  uint8_t lineTimes = 1;
  uint8_t lineDivisor = 1;
  uint8_t rowDivisor = 1;
};

struct RawFormat {
  uint32_t fourcc;
  uint32_t match;      // the bytes of the code that must agree: a whole code, or a family (W0nn, R27P, ...)
  uint8_t bytesTimes;  // the first plane's bytes per pixel: bytesTimes / bytesDivisor
  uint8_t bytesDivisor;
  LineRule line;
  uint8_t planes;  // planes behind the first: 0, 1 or 2 (of the same shape)
  PlaneShape shape;
};

inline constexpr uint32_t kWhole = 0xffffffffu;
inline constexpr uint32_t kFirstTwo = 0x0000ffffu;    // W0nn, X2nn, " Ynn"
inline constexpr uint32_t kFirstThree = 0x00ffffffu;  // planar XYZ at 9 to 16 bits (the depth last)
inline constexpr uint32_t kOuter = 0xff0000ffu;       // planar RGB at 9 to 16 bits: R27P .. R48P

inline constexpr PlaneShape kHalfBoth{1, 2, 2};    // 4:2:0 chroma planes
inline constexpr PlaneShape kHalfLine{1, 2, 1};    // 4:2:2
inline constexpr PlaneShape kFull{1, 1, 1};        // 4:4:4; 4:2:2 interleaved chroma
inline constexpr PlaneShape kHalfRows{1, 1, 2};    // 4:2:0 interleaved chroma
inline constexpr PlaneShape kDoubleLine{2, 1, 1};  // NV24: interleaved 4:4:4 chroma
inline constexpr PlaneShape kQuarterBoth{1, 4, 4};
inline constexpr PlaneShape kQuarterLine{1, 4, 1};
inline constexpr PlaneShape kQuarterLineHalfRows{1, 4, 2};

// First match wins: whole codes stand before the families they share bytes with.
inline constexpr RawFormat kRawFormats[] = {
    // Packed: one plane.
    {TV_FOURCC_YUY2, kWhole, 2, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_YUYV, kWhole, 2, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_YUYV_C, kWhole, 2, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_UYVY, kWhole, 2, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_UYVY_C, kWhole, 2, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_YVYU, kWhole, 2, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_VYUY, kWhole, 2, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_R565, kWhole, 2, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_R555, kWhole, 2, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_Y(9), kFirstTwo, 2, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_AYUV, kWhole, 4, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_VUYA, kWhole, 4, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_Y410, kWhole, 4, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_Y210, kWhole, 4, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_Y216, kWhole, 4, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_V216, kWhole, 4, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_ARGB, kWhole, 4, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_ARGB_C, kWhole, 4, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_BGRA, kWhole, 4, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_RGBA, kWhole, 4, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_BGR4, kWhole, 4, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_R32C, kWhole, 4, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_AR10, kWhole, 4, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_AB10, kWhole, 4, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_DPX10, kWhole, 4, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_Y416, kWhole, 8, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_B64A, kWhole, 8, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_BGRA32F, kWhole, 16, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_VUYA32F, kWhole, 16, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_GRAY, kWhole, 1, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_CLJR, kWhole, 1, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_Y211, kWhole, 1, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_BGR3, kWhole, 3, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_RGB3, kWhole, 3, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_R24C, kWhole, 3, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_XYZ8, kWhole, 3, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_XYZ12, kWhole, 6, 1, LineRule::kPerPixel, 0, {}},
    {TV_FOURCC_Y41P, kWhole, 0, 0, LineRule::kGroupsOf8, 0, {}},
    {TV_FOURCC_Y411, kWhole, 0, 0, LineRule::kGroupsOf8, 0, {}},
    {TV_FOURCC_V210, kWhole, 0, 0, LineRule::kV210, 0, {}},
    // Planar, three planes.
    {TV_FOURCC_I420, kWhole, 1, 1, LineRule::kPerPixel, 2, kHalfBoth},
    {TV_FOURCC_IYUV, kWhole, 1, 1, LineRule::kPerPixel, 2, kHalfBoth},
    {TV_FOURCC_YV12, kWhole, 1, 1, LineRule::kPerPixel, 2, kHalfBoth},
    {TV_FOURCC_I422, kWhole, 1, 1, LineRule::kPerPixel, 2, kHalfLine},
    {TV_FOURCC_YV16, kWhole, 1, 1, LineRule::kPerPixel, 2, kHalfLine},
    {TV_FOURCC_I444, kWhole, 1, 1, LineRule::kPerPixel, 2, kFull},
    {TV_FOURCC_YV24, kWhole, 1, 1, LineRule::kPerPixel, 2, kFull},
    {TV_FOURCC_R24P, kWhole, 1, 1, LineRule::kPerPixel, 2, kFull},
    {TV_FOURCC_PLXYZ(8), kWhole, 1, 1, LineRule::kPerPixel, 2, kFull},
    {TV_FOURCC_PLXYZ(16), kFirstThree, 2, 1, LineRule::kPerPixel, 2, kFull},
    {TV_FOURCC_RP(10), kOuter, 2, 1, LineRule::kPerPixel, 2, kFull},
    {TV_FOURCC_W0(10), kFirstTwo, 2, 1, LineRule::kPerPixel, 2, kHalfBoth},
    {TV_FOURCC_X0(10), kFirstTwo, 2, 1, LineRule::kPerPixel, 2, kHalfBoth},
    {TV_FOURCC_W2(10), kFirstTwo, 2, 1, LineRule::kPerPixel, 2, kHalfLine},
    {TV_FOURCC_X2(10), kFirstTwo, 2, 1, LineRule::kPerPixel, 2, kHalfLine},
    {TV_FOURCC_W4(10), kFirstTwo, 2, 1, LineRule::kPerPixel, 2, kFull},
    {TV_FOURCC_X4(10), kFirstTwo, 2, 1, LineRule::kPerPixel, 2, kFull},
    {TV_FOURCC_YUV9, kWhole, 1, 1, LineRule::kPerPixel, 2, kQuarterBoth},
    {TV_FOURCC_YVU9, kWhole, 1, 1, LineRule::kPerPixel, 2, kQuarterBoth},
    {TV_FOURCC_411P, kWhole, 1, 1, LineRule::kPerPixel, 2, kQuarterLine},
    {TV_FOURCC_410P, kWhole, 1, 1, LineRule::kPerPixel, 2, kQuarterLineHalfRows},
    {TV_FOURCC_211P, kWhole, 1, 2, LineRule::kPerPixel, 2, kHalfLine},
    {TV_FOURCC_IMC1, kWhole, 1, 1, LineRule::kImcInterlaced, 0, {}},
    {TV_FOURCC_IMC3, kWhole, 1, 1, LineRule::kImcInterlaced, 0, {}},
    // Planar, the chroma of a line side by side (IMC2, IMC4) or interleaved.
    {TV_FOURCC_IMC2, kWhole, 1, 1, LineRule::kPerPixel, 1, kHalfRows},
    {TV_FOURCC_IMC4, kWhole, 1, 1, LineRule::kPerPixel, 1, kHalfRows},
    {TV_FOURCC_NV12, kWhole, 1, 1, LineRule::kPerPixel, 1, kHalfRows},
    {TV_FOURCC_NV21, kWhole, 1, 1, LineRule::kPerPixel, 1, kHalfRows},
    {TV_FOURCC_NV24, kWhole, 1, 1, LineRule::kPerPixel, 1, kDoubleLine},
    {TV_FOURCC_P010, kWhole, 2, 1, LineRule::kPerPixel, 1, kHalfRows},
    {TV_FOURCC_P016, kWhole, 2, 1, LineRule::kPerPixel, 1, kHalfRows},
    {TV_FOURCC_010P, kWhole, 2, 1, LineRule::kPerPixel, 1, kHalfRows},
    {TV_FOURCC_P210, kWhole, 2, 1, LineRule::kPerPixel, 1, kFull},
    {TV_FOURCC_P216, kWhole, 2, 1, LineRule::kPerPixel, 1, kFull},
    {TV_FOURCC_210P, kWhole, 2, 1, LineRule::kPerPixel, 1, kFull},
};

// The row of a code; null for a code tvenc does not read.
constexpr const RawFormat* FindRawFormat(uint32_t fourcc) {
  for (const RawFormat& format : kRawFormats) {
    if ((fourcc & format.match) == (format.fourcc & format.match)) return &format;
  }
  return nullptr;
}

// Bytes of a line of the first plane.
constexpr size_t FirstLineBytes(const RawFormat& format, uint32_t width) {
  switch (format.line) {
    case LineRule::kGroupsOf8:
      return (size_t{width} + 7) / 8 * 12;
    case LineRule::kV210:
      return (size_t{width} + 47) / 48 * 128;
    default:
      return size_t{width} * format.bytesTimes / format.bytesDivisor;
  }
}

// Bytes of a frame.
constexpr size_t FrameBytes(const RawFormat& format, uint32_t width, uint32_t height) {
  const size_t line = FirstLineBytes(format, width);
  if (format.line == LineRule::kImcInterlaced) {
    // Luma rounded up to 16 lines, then U, then V from the next 16-line boundary, H / 2 lines each.
    const size_t lumaRows = (size_t{height} + 15) & ~size_t{15};
    const size_t vStart = (height / 2 + lumaRows + 15) & ~size_t{15};
    return line * (vStart + height / 2);
  }
  size_t bytes = line * height;
  const size_t planeLine = line * format.shape.lineTimes / format.shape.lineDivisor;
  for (int p = 0; p < format.planes; ++p) bytes += planeLine * (height / format.shape.rowDivisor);
  return bytes;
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
