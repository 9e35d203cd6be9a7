// Colour bars in every RGB and X'Y'Z' FourCC, handed over at an awkward width from unaligned planes, come
// back through the source preview in the colours that BGRA bars give, with every column of a bar alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "public_session.h"
#include "support/host.h"

namespace tvh::test {
namespace {

constexpr int kWidth = 94, kHeight = 16, kBars = 8;

// White, yellow, cyan, green, magenta, red, blue, black, at 248 of 255 (a level that the 5- and 6-bit
// fields hold exactly).
int BarOf(int x) {
  return kBars - 1 - x * kBars / kWidth;
}
bool On(int bar, int component) {  // component 0 R, 1 G, 2 B: bits 1, 2 and 0 of the bar
  static constexpr int kBit[3] = {1, 2, 0};
  return (bar >> kBit[component] & 1) != 0;
}

// How a FourCC's codes are read: full range at the depth (bars at 0 and 248 at 8 bits), legal range
// (R24C, R32C, argb: 16 and 229 at 8 bits, the same colours), float fractions of 248 / 255, or DCI
// X'Y'Z' codes of the bars' light.
enum class Levels { kFull, kLegal, kFloat, kXyz };

// One pixel of a FourCC, written into its planes: p[k] points at the pixel in plane k.
using PixelWriter = void (*)(uint8_t* const* p, const uint32_t c[3]);

struct Layout {
  const char* name;
  uint32_t fourcc;
  int planes;
  int bytes;  // per pixel of each plane
  int bits;
  Levels levels;
  PixelWriter pixel;
};

void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF), Put16(p + 2, v >> 16);
}
void PutFloat(uint8_t* p, float v) {
  std::memcpy(p, &v, 4);
}
template <int kR, int kG, int kB, int kA>
void Bytes4(uint8_t* const* p, const uint32_t c[3]) {
  p[0][kR] = uint8_t(c[0]), p[0][kG] = uint8_t(c[1]), p[0][kB] = uint8_t(c[2]);
  p[0][kA] = 255;
}
void Bgr4(uint8_t* const* p, const uint32_t c[3]) {
  p[0][0] = uint8_t(c[2]), p[0][1] = uint8_t(c[1]), p[0][2] = uint8_t(c[0]), p[0][3] = 0;
}
template <int kR, int kG, int kB>
void Bytes3(uint8_t* const* p, const uint32_t c[3]) {
  p[0][kR] = uint8_t(c[0]), p[0][kG] = uint8_t(c[1]), p[0][kB] = uint8_t(c[2]);
}
template <bool kWords>
void Planar(uint8_t* const* p, const uint32_t c[3]) {
  for (int k = 0; k < 3; ++k) kWords ? Put16(p[k], c[k]) : void(p[k][0] = uint8_t(c[k]));
}
// 32-bit words of three 10-bit fields at the given bits and a 2-bit field of ones, or (DPX10) zeros
// and most significant byte first.
template <int kR, int kG, int kB, bool kDpx>
void Word10(uint8_t* const* p, const uint32_t c[3]) {
  const uint32_t w = c[0] << kR | c[1] << kG | c[2] << kB | (kDpx ? 0 : 3);
  if (!kDpx) return Put32(p[0], w);
  p[0][0] = uint8_t(w >> 24), p[0][1] = uint8_t(w >> 16), p[0][2] = uint8_t(w >> 8), p[0][3] = uint8_t(w);
}

const Layout kLayouts[] = {
    {"BGRA", TV_FOURCC_BGRA, 1, 4, 8, Levels::kFull, Bytes4<2, 1, 0, 3>},
    {"R32C", TV_FOURCC_R32C, 1, 4, 8, Levels::kLegal, Bytes4<2, 1, 0, 3>},
    {"argb", TV_FOURCC_ARGB_C, 1, 4, 8, Levels::kLegal, Bytes4<1, 2, 3, 0>},
    {"ARGB", TV_FOURCC_ARGB, 1, 4, 8, Levels::kFull, Bytes4<1, 2, 3, 0>},
    {"BGR4", TV_FOURCC_BGR4, 1, 4, 8, Levels::kFull, Bgr4},
    {"BGR3", TV_FOURCC_BGR3, 1, 3, 8, Levels::kFull, Bytes3<2, 1, 0>},
    {"R24C", TV_FOURCC_R24C, 1, 3, 8, Levels::kLegal, Bytes3<2, 1, 0>},
    {"R565", TV_FOURCC_R565, 1, 2, 8, Levels::kFull,
     [](uint8_t* const* p, const uint32_t c[3]) {
       Put16(p[0], (c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3);
     }},
    {"R555", TV_FOURCC_R555, 1, 2, 8, Levels::kFull,
     [](uint8_t* const* p, const uint32_t c[3]) {
       Put16(p[0], (c[0] >> 3) << 10 | (c[1] >> 3) << 5 | c[2] >> 3);
     }},
    {"B32F", TV_FOURCC_BGRA32F, 1, 16, 8, Levels::kFloat,
     [](uint8_t* const* p, const uint32_t c[3]) {
       for (int k = 0; k < 3; ++k) PutFloat(p[0] + 4 * k, float(c[2 - k]) / 255.0f);
       PutFloat(p[0] + 12, 1.0f);
     }},
    {"RGBA", TV_FOURCC_RGBA, 1, 4, 8, Levels::kFull, Bytes4<0, 1, 2, 3>},
    {"RGB3", TV_FOURCC_RGB3, 1, 3, 8, Levels::kFull, Bytes3<0, 1, 2>},
    {"R24P", TV_FOURCC_R24P, 3, 1, 8, Levels::kFull, Planar<false>},
    {"R27P", TV_FOURCC_RP(9), 3, 2, 9, Levels::kFull, Planar<true>},
    {"R30P", TV_FOURCC_RP(10), 3, 2, 10, Levels::kFull, Planar<true>},
    {"R33P", TV_FOURCC_RP(11), 3, 2, 11, Levels::kFull, Planar<true>},
    {"R36P", TV_FOURCC_RP(12), 3, 2, 12, Levels::kFull, Planar<true>},
    {"R39P", TV_FOURCC_RP(13), 3, 2, 13, Levels::kFull, Planar<true>},
    {"R42P", TV_FOURCC_RP(14), 3, 2, 14, Levels::kFull, Planar<true>},
    {"R45P", TV_FOURCC_RP(15), 3, 2, 15, Levels::kFull, Planar<true>},
    {"R48P", TV_FOURCC_R48P, 3, 2, 16, Levels::kFull, Planar<true>},
    {"b64a", TV_FOURCC_B64A, 1, 8, 16, Levels::kFull,
     [](uint8_t* const* p, const uint32_t c[3]) {
       Put16(p[0], c[2]), Put16(p[0] + 2, c[1]), Put16(p[0] + 4, c[0]), Put16(p[0] + 6, 0xFFFF);
     }},
    {"AR10", TV_FOURCC_AR10, 1, 4, 10, Levels::kFull, Word10<2, 12, 22, false>},
    {"AB10", TV_FOURCC_AB10, 1, 4, 10, Levels::kFull, Word10<22, 12, 2, false>},
    {"DPX10", TV_FOURCC_DPX10, 1, 4, 10, Levels::kFull, Word10<2, 12, 22, true>},
    // X'Y'Z' codes carry no range.
    {"XYZ8", TV_FOURCC_XYZ8, 1, 3, 8, Levels::kXyz, Bytes3<0, 1, 2>},
    {"XYZ12", TV_FOURCC_XYZ12, 1, 6, 12, Levels::kXyz,
     [](uint8_t* const* p, const uint32_t c[3]) {
       Put16(p[0], c[0]), Put16(p[0] + 2, c[1]), Put16(p[0] + 4, c[2]);
     }},
    {"PXY8", TV_FOURCC_PLXYZ(8), 3, 1, 8, Levels::kXyz, Planar<false>},
    {"PXY9", TV_FOURCC_PLXYZ(9), 3, 2, 9, Levels::kXyz, Planar<true>},
    {"PXY10", TV_FOURCC_PLXYZ(10), 3, 2, 10, Levels::kXyz, Planar<true>},
    {"PXY11", TV_FOURCC_PLXYZ(11), 3, 2, 11, Levels::kXyz, Planar<true>},
    {"PXY12", TV_FOURCC_PLXYZ(12), 3, 2, 12, Levels::kXyz, Planar<true>},
    {"PXY13", TV_FOURCC_PLXYZ(13), 3, 2, 13, Levels::kXyz, Planar<true>},
    {"PXY14", TV_FOURCC_PLXYZ(14), 3, 2, 14, Levels::kXyz, Planar<true>},
    {"PXY15", TV_FOURCC_PLXYZ(15), 3, 2, 15, Levels::kXyz, Planar<true>},
    {"PXY16", TV_FOURCC_PLXYZ(16), 3, 2, 16, Levels::kXyz, Planar<true>},
};

// The codes of one bar in a layout.
void BarCodes(const Layout& layout, int bar, uint32_t c[3]) {
  constexpr double kTop = 248.0 / 255.0;
  if (layout.levels != Levels::kXyz) {
    const double scale = double(1 << (layout.bits - 8));
    const bool legal = layout.levels == Levels::kLegal;
    const uint32_t top = legal ? uint32_t(std::lround((16 + kTop * 219) * scale))
                               : uint32_t(std::lround(kTop * double((1u << layout.bits) - 1)));
    const uint32_t bottom = legal ? uint32_t(16 * scale) : 0;
    for (int k = 0; k < 3; ++k) c[k] = On(bar, k) ? top : bottom;
    return;
  }
  // Linear sRGB light of the bar, to CIE XYZ (D65), then the DCI curve at a luminance of 48 cd/m2. The
  // codes span 0 to 2^bits - 1 although the intake describes the picture as legal range.
  static constexpr double kToXyz[9] = {0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522,
                                       0.0721750, 0.0193339, 0.1191920, 0.9503041};
  const double linear = std::pow((kTop + 0.055) / 1.055, 2.4);
  const double peak = double((1u << layout.bits) - 1);
  for (int k = 0; k < 3; ++k) {
    double v = 0;
    for (int j = 0; j < 3; ++j) v += kToXyz[3 * k + j] * (On(bar, j) ? linear : 0.0);
    c[k] = uint32_t(std::lround(std::min(1.0, std::pow(v * 48.0 / 52.37, 1 / 2.6)) * peak));
  }
}

// Encodes one intra picture of the bars and returns the source preview in 8-bit 4:2:0.
Picture Preview(const Layout& layout) {
  TestHost host;
  MemoryOutputStream output;
  SessionShape shape;
  shape.width = kWidth, shape.height = kHeight, shape.idrInterval = 1, shape.frames = 1;
  const EncoderSettings settings = SettingsFor(shape, host.getRc());
  EncoderHandle* handle = h264OutVideoNew(host.getRc(), &settings);
  EXPECT_NE(handle, nullptr);
  if (!handle) return {};
  EXPECT_EQ(h264OutVideoInit(handle, output.stream(), 0, nullptr), TV_RESULT_OK);
  InputFrame frame{};
  frame.width = kWidth, frame.height = kHeight, frame.fourcc = layout.fourcc;
  // Each plane one byte past an allocation.
  const size_t line = size_t(kWidth) * layout.bytes;
  std::vector<std::vector<uint8_t>> memory(size_t(layout.planes), std::vector<uint8_t>(line * kHeight + 1));
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint32_t codes[3];
      BarCodes(layout, BarOf(x), codes);
      uint8_t* at[3] = {};
      for (int k = 0; k < layout.planes; ++k)
        at[k] = memory[size_t(k)].data() + 1 + line * y + size_t(x) * layout.bytes;
      layout.pixel(at, codes);
    }
  }
  uint8_t** planes[3] = {&frame.plane0, &frame.plane1, &frame.plane2};
  uint32_t* lineSizes[3] = {&frame.lineSize0, &frame.lineSize1, &frame.lineSize2};
  for (int k = 0; k < layout.planes; ++k)
    *planes[k] = memory[size_t(k)].data() + 1, *lineSizes[k] = uint32_t(line);
  PreviewSlot source(kWidth, kHeight, 8, TV_CHROMA_420);
  void* pointers[1] = {&source.frame};
  EXPECT_EQ(h264OutVideoPutFrameV(handle, &frame, TV_FRAME_OPT_SOURCE_PREVIEW, pointers), TV_RESULT_OK);
  EXPECT_EQ(h264OutVideoDone(handle, 0), TV_RESULT_OK);
  h264OutVideoFree(handle);
  EXPECT_TRUE(source.delivered());
  return source.Unpack();
}

TEST(ColourBars, EveryRgbAndXyzFourccComesBackInTheColoursOfBgra) {
  const Picture bgra = Preview(kLayouts[0]);
  ASSERT_EQ(bgra.planes[0].width, kWidth);
  // Luma of each bar, from its middle column; every column of the bar has it, the last columns too.
  int luma[kBars];
  for (int bar = 0; bar < kBars; ++bar) {
    const int middle = (2 * (kBars - 1 - bar) + 1) * kWidth / (2 * kBars);
    luma[bar] = bgra.planes[0].At(middle, kHeight / 2);
  }
  EXPECT_GT(luma[7], 200);  // white
  EXPECT_LT(luma[0], 30);   // black
  for (int bar = 1; bar < kBars; ++bar) EXPECT_GT(luma[bar], luma[bar - 1] - 1) << "bar " << bar;
  // A code step of the 2.6 curve of 8- or 9-bit X'Y'Z' near zero light is a large step of the sRGB curve, so
  // saturated primaries lose a few codes.
  auto lumaTolerance = [](const Layout& layout) {
    return layout.levels == Levels::kXyz && layout.bits <= 9 ? 6 : 2;
  };
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const Picture p = layout.fourcc == TV_FOURCC_BGRA ? bgra : Preview(layout);
    ASSERT_EQ(p.planes[0].width, kWidth);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        ASSERT_NEAR(p.planes[0].At(x, y), luma[BarOf(x)], lumaTolerance(layout))
            << "luma at " << x << ", " << y;
      }
    }
    // Chroma where a chroma sample covers one bar only; legal-range RGB passes one more rounding.
    const int tolerance = layout.levels == Levels::kFull ? 2 : lumaTolerance(layout) + 1;
    for (int y = 0; y < kHeight / 2; ++y) {
      for (int x = 0; x < kWidth / 2; ++x) {
        if (BarOf(2 * x) != BarOf(2 * x + 1)) continue;
        for (int c = 1; c < 3; ++c) {
          ASSERT_NEAR(p.planes[c].At(x, y), bgra.planes[c].At(x, y), tolerance)
              << "chroma " << c << " at " << x;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tvh::test
