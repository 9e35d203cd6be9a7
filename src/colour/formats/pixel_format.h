// Pixel-format ids of the colour converter and the FourCC codes that name them.
//
// Everything inside the converter works on ids: an id selects the layout descriptor
// (format_desc.h), is the row and column of the conversion-record matrix
// (conversion_records.h) and names every intermediate format of a plan.
#pragma once

#include <cstdint>

namespace tvh::colour {

// 0-99 name formats; 52 is not assigned; 100 means "no format".
enum PixelFormatId : uint32_t {
  kVUYA = 0,
  kAYUV,
  kY410,
  kY416,
  kUYVY,
  kYUY2,
  kYVYU,
  kVYUY,
  kY210,
  kY216,
  kV210,
  kY41P,
  kCLJR,
  kY211,
  kI444,
  kW409,
  kW410,
  kW411,
  kW412,
  kW416,
  kI422,
  kW209,
  kW210,
  kW211,
  kW212,
  kW216,
  kP210,
  kP216,
  kI420,
  kNV12,
  kNV21,
  kNV24,
  kW009,
  kW010,
  kW011,
  kW012,
  kW016,
  kP010,
  kP016,
  k410P,
  k411P,
  k211P,
  kYUV9,
  kBGRA,
  kARGB,
  kR555,
  kR565,
  kRGB3,
  kBGR3,
  kBGR4,
  kR24P,
  kR48P,
  kUnassigned52,
  kY32F,
  kB32F,
  kXYZ8,
  kXYZ12,
  kPXY8,
  kPXY10,
  kPXY12,
  kPXY16,
  kR27P,
  kR30P,
  kR33P,
  kR36P,
  kAR10,
  kAB10,
  kRGBA,
  kPXY9,
  kPXY11,
  kDPX10,
  kId71,
  kB64A,
  kR42P,
  kW414,
  kPXY14,
  kW014,
  kW214,
  kV216,
  kGRAY,
  kY16,
  kY10,
  kW413,
  kW213,
  kW013,
  kPXY13,
  kR39P,
  kW415,
  kW215,
  kW015,
  kPXY15,
  kR45P,
  kY09,
  kY11,
  kY12,
  kY13,
  kY14,
  kY15,
  k010P,
  k210P,
  kFormatCount,              // 100
  kNoFormat = kFormatCount,  // a FourCC outside the table
};

// A FourCC is four bytes, the first in the lowest eight bits.
constexpr uint32_t Fourcc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}

struct FourccFormatPair {
  uint32_t fourcc;
  uint32_t id;
};

inline constexpr int kFourccPairCount = 138;
extern const FourccFormatPair FourccFormatPairs[kFourccPairCount];

// The id of the first pair whose FourCC equals `fourcc`, or kNoFormat.
uint32_t LookupPixelFormatId(uint32_t fourcc);

// The converter's name of a format ("I420", "W210", ...); "-" for 52 and out-of-range ids.
const char* PixelFormatName(uint32_t id);

}  // namespace tvh::colour
