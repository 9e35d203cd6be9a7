// Colour bars in the 8-bit RGB FourCCs, handed over at an awkward width from an unaligned pointer, come back
// through the source preview in the colours that BGRA bars give, with every column of a bar alike.
#include <gtest/gtest.h>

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

// One row of bars in a FourCC's layout, at `top` for a full component and `bottom` for none: 0 and 248
// for the full-range codes, 16 and 229 (the same colours) for the legal-range codes "R32C", "R24C" and
// "argb".
struct Layout {
  const char* name;
  uint32_t fourcc;
  int bytes;  // per pixel
  void (*pixel)(uint8_t* p, const uint32_t rgb[3]);
  uint32_t top;
  uint32_t bottom = 0;
};

void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
}

const Layout kLayouts[] = {
    {"BGRA", TV_FOURCC_BGRA, 4,
     [](uint8_t* p, const uint32_t c[3]) { p[0] = c[2], p[1] = c[1], p[2] = c[0], p[3] = 255; }, 248},
    {"R32C", TV_FOURCC_R32C, 4,
     [](uint8_t* p, const uint32_t c[3]) { p[0] = c[2], p[1] = c[1], p[2] = c[0], p[3] = 255; }, 229, 16},
    {"argb", TV_FOURCC_ARGB_C, 4,
     [](uint8_t* p, const uint32_t c[3]) { p[0] = 255, p[1] = c[0], p[2] = c[1], p[3] = c[2]; }, 229, 16},
    {"ARGB", TV_FOURCC_ARGB, 4,
     [](uint8_t* p, const uint32_t c[3]) { p[0] = 255, p[1] = c[0], p[2] = c[1], p[3] = c[2]; }, 248},
    {"BGR4", TV_FOURCC_BGR4, 4,
     [](uint8_t* p, const uint32_t c[3]) { p[0] = c[2], p[1] = c[1], p[2] = c[0], p[3] = 0; }, 248},
    {"BGR3", TV_FOURCC_BGR3, 3,
     [](uint8_t* p, const uint32_t c[3]) { p[0] = c[2], p[1] = c[1], p[2] = c[0]; }, 248},
    {"R24C", TV_FOURCC_R24C, 3,
     [](uint8_t* p, const uint32_t c[3]) { p[0] = c[2], p[1] = c[1], p[2] = c[0]; }, 229, 16},
    {"R565", TV_FOURCC_R565, 2,
     [](uint8_t* p, const uint32_t c[3]) { Put16(p, (c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3); },
     248},
    {"R555", TV_FOURCC_R555, 2,
     [](uint8_t* p, const uint32_t c[3]) { Put16(p, (c[0] >> 3) << 10 | (c[1] >> 3) << 5 | c[2] >> 3); },
     248},
};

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
  // The row one byte past an allocation.
  const size_t line = size_t(kWidth) * layout.bytes;
  std::vector<uint8_t> memory(line * kHeight + 1);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint32_t rgb[3];
      for (int c = 0; c < 3; ++c) rgb[c] = On(BarOf(x), c) ? layout.top : layout.bottom;
      layout.pixel(memory.data() + 1 + line * y + size_t(x) * layout.bytes, rgb);
    }
  }
  frame.plane0 = memory.data() + 1, frame.lineSize0 = uint32_t(line);
  PreviewSlot source(kWidth, kHeight, 8, TV_CHROMA_420);
  void* pointers[1] = {&source.frame};
  EXPECT_EQ(h264OutVideoPutFrameV(handle, &frame, TV_FRAME_OPT_SOURCE_PREVIEW, pointers), TV_RESULT_OK);
  EXPECT_EQ(h264OutVideoDone(handle, 0), TV_RESULT_OK);
  h264OutVideoFree(handle);
  EXPECT_TRUE(source.delivered());
  return source.Unpack();
}

TEST(ColourBars, EveryRgbFourccComesBackInTheColoursOfBgra) {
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
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const Picture p = layout.fourcc == TV_FOURCC_BGRA ? bgra : Preview(layout);
    ASSERT_EQ(p.planes[0].width, kWidth);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        ASSERT_NEAR(p.planes[0].At(x, y), luma[BarOf(x)], 2) << "luma at " << x << ", " << y;
      }
    }
    // Chroma where a chroma sample covers one bar only; legal-range RGB passes one more rounding.
    const int tolerance = layout.bottom ? 3 : 2;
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
