// The raw-picture formats that the interface accepts, as one constexpr table: what the frame checks and
// the look-ahead's conversion read of a FourCC.
#pragma once

#include <cstdint>

namespace tvh {

enum class ColourFamily : uint8_t { kYuv = 1, kRgb = 2, kXyz = 3 };

// Chroma sampling of a format: 4:0:0 through 4:4:4, and the rare layouts that their rows name.
enum class Sampling : uint8_t {
  kLumaOnly = 0,
  k420 = 1,
  k422 = 2,
  k444 = 3,
  kHalfWidthLuma = 4,  // Y211, 211P
  k410 = 5,            // 410P
  k411 = 6,
  kQuarter = 7,  // YVU9, YUV9
};

struct InputFormat {
  uint32_t fourcc;
  ColourFamily family;
  uint8_t bitsPerSample;
  Sampling sampling;
  uint8_t bitsPerPixel;
  uint8_t widthMultiple;
  const char* name;
  const char* secondName;
};

constexpr uint32_t MakeFourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// The row of a FourCC, or null when the interface does not accept it.
const InputFormat* FindInputFormat(uint32_t fourcc);
// All rows, in table order.
const InputFormat* InputFormats(int* count);

}  // namespace tvh
