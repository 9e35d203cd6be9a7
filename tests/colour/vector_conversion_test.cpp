// Whole conversions with the vector kernels and with the reference rows alone give the
// same bytes, at awkward sizes and from unaligned planes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "colour/convert/converter.h"
#include "colour/formats/format_desc.h"
#include "colour/formats/pixel_format.h"

namespace tvh::colour {
namespace {

// A picture whose planes start `misalign` bytes past an allocation, with strides of an
// odd number of bytes when misaligned.
struct TestPicture {
  ConvPicture pic{};
  // Owns the bytes that pic.planes points into, so a copied TestPicture would still point at the
  // buffers of the first one.
  std::vector<std::vector<uint8_t>> planes;
  // Stride times rows for each plane, without the 64 spare bytes at the end of its buffer.
  std::vector<size_t> sizes;
  int misalign;

  TestPicture(uint32_t format, uint32_t width, uint32_t height, int misalignBy) : misalign(misalignBy) {
    FormatDesc desc{};
    BuildFormatDescriptor(&desc, format, kRoleSource, false);
    pic.format = format, pic.width = width, pic.height = height;
    for (int i = 0; i < 4; ++i) pic.lumaPosition[i] = pic.chromaPosition[i] = 0.5f;
    pic.flags = kPictureProgressive;
    planes.resize(desc.planeCount);
    sizes.resize(desc.planeCount);
    for (uint32_t p = 0; p < desc.planeCount; ++p) {
      uint32_t w = width;
      // Rows are sized for whole pixel groups: with groups of 6 pixels, a width of 94 takes the
      // space of 96. The picture's own width stays as asked.
      if (desc.pixelsPerGroup) w = (w + desc.pixelsPerGroup - 1) / desc.pixelsPerGroup * desc.pixelsPerGroup;
      // A misalignment of 1 adds 3 bytes to the stride, so successive rows start at different
      // alignments and not only the first one is off.
      const uint32_t bytes = SlotRowBytes(desc, int(p), w) + uint32_t(misalign ? 2 * misalign + 1 : 0);
      sizes[p] = size_t(bytes) * SlotRows(desc, int(p), height);
      // The spare bytes make room for the shifted start, and the zero fill gives two destination
      // pictures the same content before a conversion writes to them.
      planes[p].assign(sizes[p] + 64, 0);
      pic.strides[p] = int32_t(bytes);
      pic.planes[p] = planes[p].data() + misalign;
    }
  }
  // Pixel x of row y of plane p, as a sample of `bytes` bytes.
  uint32_t Sample(int p, uint32_t y, uint32_t x, int bytes) const {
    // Reads the low byte first and one byte at a time, since a two-byte sample may lie at an odd
    // address here. The offset is x samples into the row, so this suits planes that hold a single
    // component.
    const uint8_t* at = pic.planes[p] + size_t(pic.strides[p]) * y + size_t(x) * bytes;
    return bytes == 1 ? at[0] : uint32_t(at[0] | at[1] << 8);
  }
  void Set(int p, uint32_t y, uint32_t x, int bytes, uint32_t v) {
    uint8_t* at = pic.planes[p] + size_t(pic.strides[p]) * y + size_t(x) * bytes;
    at[0] = uint8_t(v);
    if (bytes == 2) at[1] = uint8_t(v >> 8);
  }
  // Fills the stride padding along with the pixels, but leaves the spare bytes after the last row
  // at zero.
  void Randomise(std::mt19937& rng, bool tenBit) {
    for (size_t p = 0; p < planes.size(); ++p) {
      for (size_t i = 0; i < sizes[p]; ++i) pic.planes[p][i] = uint8_t(tenBit && i % 2 ? rng() & 3 : rng());
    }
  }
};

struct Case {
  const char* name;
  uint32_t from, to;
  // An output size that differs from the input size makes the conversion scale as well.
  uint32_t width, height, outWidth, outHeight;
  bool tenBit;
  int32_t brightness = 0;
  int32_t detail = 0;
};

// Each case converts one random source twice, into two pictures that start out alike. Only the
// flags change between the two calls, so a difference in the bytes comes from the choice of
// kernels.
TEST(VectorConversions, GiveTheBytesOfTheReferenceRows) {
  const Case cases[] = {
      {"UYVY to I420", kUYVY, kI420, 134, 38, 134, 38, false},
      {"YUY2 to I420 at 4:1", kYUY2, kI420, 392, 40, 98, 10, false},
      {"I420 to UYVY", kI420, kUYVY, 134, 38, 134, 38, false},
      {"YVYU to VYUY", kYVYU, kVYUY, 102, 9, 102, 9, false},
      {"I420 scaled 2:1", kI420, kI420, 268, 76, 134, 38, false},
      {"I420 scaled up", kI420, kI420, 50, 20, 118, 46, false},
      {"I420 scaled 3:2", kI420, kI420, 102, 36, 68, 24, false},
      {"NV12 to I420", kNV12, kI420, 118, 30, 118, 30, false},
      {"I420 to NV21", kI420, kNV21, 118, 30, 118, 30, false},
      {"I444 to I420", kI444, kI420, 78, 22, 78, 22, false},
      {"I420 to I444", kI420, kI444, 78, 22, 78, 22, false},
      {"W216 to P210", kW216, kP210, 94, 12, 94, 12, false},
      {"P010 to W016", kP010, kW016, 94, 12, 94, 12, false},
      {"W210 scaled 2:1", kW210, kW210, 188, 40, 94, 20, true},
      {"W210 to W010", kW210, kW010, 94, 12, 94, 12, true},
      {"v210 to W210", kV210, kW210, 130, 8, 130, 8, false},
      {"BGRA to I420", kBGRA, kI420, 118, 14, 118, 14, false},
      {"I420 sharpened and brightened", kI420, kI420, 118, 14, 118, 14, false, 20, 60},
      {"W210 sharpened and darkened", kW210, kW210, 118, 14, 118, 14, true, -30, -50},
      {"ARGB to I444", kARGB, kI444, 93, 5, 93, 5, false},
      {"BGR4 to I420 scaled", kBGR4, kI420, 200, 40, 100, 20, false},
      {"v210 to I420", kV210, kI420, 100, 8, 100, 8, false},
      {"I420 to BGRA", kI420, kBGRA, 94, 8, 94, 8, false},
      {"RGB3 to I420", kRGB3, kI420, 94, 8, 94, 8, false},
      {"PXY8 to I420", kPXY8, kI420, 94, 8, 94, 8, false},
      {"R30P to W210", kR30P, kW210, 94, 8, 94, 8, true},
      {"DPX10 to W210", kDPX10, kW210, 94, 8, 94, 8, true},
  };
  // The seed is fixed, so a failure repeats with the same bytes. The generator runs on from case
  // to case, so a case added in the middle changes the data of those after it.
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    for (int misalign = 0; misalign < 2; ++misalign) {
      SCOPED_TRACE(testing::Message() << c.name << (misalign ? ", unaligned" : ""));
      TestPicture src(c.from, c.width, c.height, misalign);
      src.Randomise(rng, c.tenBit);
      TestPicture vector(c.to, c.outWidth, c.outHeight, misalign),
          reference(c.to, c.outWidth, c.outHeight, misalign);
      ConverterContext* converter = ConverterCreate(nullptr);
      ConvParams params{};
      params.threadCount = 1;
      params.brightness = c.brightness;
      params.detail = c.detail;
      ASSERT_EQ(ConverterConvert(converter, &vector.pic, &src.pic, &params), kConvOk);
      // Adds to the flags and leaves the other parameters as they were, so brightness and detail
      // apply to both runs.
      params.flags |= kParamNoSse2 | kParamNoSse41 | kParamNoAvx2;
      ASSERT_EQ(ConverterConvert(converter, &reference.pic, &src.pic, &params), kConvOk);
      ConverterDestroy(converter);
      for (size_t p = 0; p < vector.planes.size(); ++p) {
        // Compares whole buffers, not just pixels: the bytes before a shifted start, the stride
        // padding and the spare end are included, so a kernel that writes different bytes outside
        // its row fails here too.
        EXPECT_EQ(vector.planes[p], reference.planes[p]) << "plane " << p;
      }
    }
  }
}

// BT.601 weights as given, on both pictures.
void Bt601(ConvPicture* p, bool fullRange) {
  // Green's weight is what the other two leave: 1 - 0.299 - 0.114 = 0.587. The flags are replaced,
  // not added to, which is why the progressive flag is set again.
  p->matrix = 3, p->kr = 0.299f, p->kb = 0.114f;
  p->flags = uint8_t(kPictureProgressive | (fullRange ? kPictureFullRange : 0));
}

// All three vector levels have to be off together, or a kernel of a remaining level could still be
// chosen. The type matches the uint16_t(0) beside it in the loops' lists, which need elements of
// one type.
constexpr uint16_t kReferenceOnly = kParamNoSse2 | kParamNoSse41 | kParamNoAvx2;

// The worked colours of the matrix rows, from planar RGB to 4:4:4 Y'CbCr, in a row of 37
// pixels (vector kernels over the first 32 or 36, reference rows over the rest) and with the
// reference rows alone. Fixed and float differ only where the table says so.
TEST(VectorConversions, WorkedColours) {
  struct Colour {
    uint32_t r, g, b;
    // Full-range red shows the arithmetic: Y is 0.299 * 255 = 76, Cr is 128 + (255 - 76.2) / 1.402
    // = 255.5, held at 255, and Cb is 128 - 76.2 / 1.772 = 85. Green's Cb comes to 43.5, where
    // float gives 44 and fixed gives 43.
    uint32_t fixed[3], floating[3];  // Y, Cr, Cb
  };
  struct Case {
    uint32_t from, to;
    bool fullRange;
    std::vector<Colour> colours;
  };
  const Case cases[] = {
      {kR24P,
       kI444,
       true,
       {{255, 255, 255, {255, 128, 128}, {255, 128, 128}},
        {0, 0, 0, {0, 128, 128}, {0, 128, 128}},
        {128, 128, 128, {128, 128, 128}, {128, 128, 128}},
        {255, 0, 0, {76, 255, 85}, {76, 255, 85}},
        {0, 255, 0, {150, 21, 43}, {150, 21, 44}},
        {0, 0, 255, {29, 107, 255}, {29, 107, 255}},
        {10, 200, 30, {124, 47, 75}, {124, 47, 75}},
        {200, 100, 50, {124, 182, 86}, {124, 182, 86}}}},
      {kR24P,
       kI444,
       false,
       {{255, 255, 255, {235, 128, 128}, {235, 128, 128}},
        {0, 0, 0, {16, 128, 128}, {16, 128, 128}},
        {255, 0, 0, {81, 240, 90}, {81, 240, 90}},
        {0, 0, 255, {41, 110, 240}, {41, 110, 240}}}},
      {kR30P,
       kW410,
       true,
       {{1023, 1023, 1023, {1023, 512, 512}, {1023, 512, 512}},
        {0, 0, 0, {0, 512, 512}, {0, 512, 512}},
        {512, 512, 512, {512, 512, 512}, {512, 512, 512}},
        {1023, 0, 0, {306, 1023, 339}, {306, 1023, 339}},
        {0, 1023, 0, {601, 83, 173}, {601, 84, 173}},
        {0, 0, 1023, {117, 429, 1023}, {117, 429, 1023}},
        {160, 800, 120, {531, 247, 280}, {531, 247, 280}}}},
  };
  constexpr uint32_t kWidth = 37;
  for (const Case& c : cases) {
    // The 8-bit formats take one byte a sample and the deeper ones two; a case with another 8-bit
    // format has to be added to these tests.
    const int inBytes = c.from == kR24P ? 1 : 2, outBytes = c.to == kI444 ? 1 : 2;
    for (const Colour& colour : c.colours) {
      for (uint16_t tiers : {uint16_t(0), kReferenceOnly}) {
        for (uint16_t precision : {uint16_t(0), kParamFloat}) {
          SCOPED_TRACE(testing::Message() << "RGB " << colour.r << " " << colour.g << " " << colour.b
                                          << (precision ? ", float" : ", fixed")
                                          << (tiers ? ", reference rows" : ", vector kernels")
                                          << (c.fullRange ? ", full range" : ", legal range"));
          TestPicture rgb(c.from, kWidth, 2, 1), yuv(c.to, kWidth, 2, 1);
          // The RGB side is full range in every case; only the Y'CbCr side follows the case, which
          // moves white's Y from 255 to 235.
          Bt601(&rgb.pic, true), Bt601(&yuv.pic, c.fullRange);
          for (uint32_t y = 0; y < 2; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
              rgb.Set(0, y, x, inBytes, colour.r), rgb.Set(1, y, x, inBytes, colour.g);
              rgb.Set(2, y, x, inBytes, colour.b);
            }
          }
          ConverterContext* converter = ConverterCreate(nullptr);
          ConvParams params{};
          params.threadCount = 1;
          params.flags = uint16_t(tiers | precision);
          ASSERT_EQ(ConverterConvert(converter, &yuv.pic, &rgb.pic, &params), kConvOk);
          ConverterDestroy(converter);
          const uint32_t* expected = precision ? colour.floating : colour.fixed;
          for (uint32_t x = 0; x < kWidth; ++x) {
            for (int p = 0; p < 3; ++p) {
              // Reads the second row, whose position depends on the stride as well as on the
              // shifted start. Planes 0, 1 and 2 are Y, Cr and Cb, in the order of the expected
              // values.
              ASSERT_EQ(yuv.Sample(p, 1, x, outBytes), expected[p]) << "plane " << p << ", pixel " << x;
            }
          }
        }
      }
    }
  }
  // White through X'Y'Z': 242, 247, 255 at 8 bits, 3883, 3960, 4092 at 12.
  // Full-range Y'CbCr white, 8-bit codes scaled by 257, lands on the same X'Y'Z' white.
  struct Xyz {
    uint32_t from, to, white, x, y, z;
    // Zero marks an RGB source, in which all three planes are given the white code.
    uint32_t chroma = 0;  // Y'CbCr sources: the neutral chroma code
  } xyz[] = {{kR24P, kPXY8, 255, 242, 247, 255},
             {kR36P, kPXY12, 4095, 3883, 3960, 4092},
             {kI444, kPXY8, 255, 242, 247, 255, 128}};
  for (const Xyz& c : xyz) {
    for (uint16_t tiers : {uint16_t(0), kReferenceOnly}) {
      SCOPED_TRACE(testing::Message() << "white to X'Y'Z' " << c.to << (tiers ? ", reference rows" : ""));
      // One sample size serves both the source and the result, so a row of this table must pair
      // formats of equal sample size, as R36P and PXY12 are.
      const int bytes = c.from == kR36P ? 2 : 1;
      TestPicture rgb(c.from, kWidth, 2, 1), out(c.to, kWidth, 2, 1);
      if (c.chroma) Bt601(&rgb.pic, true), Bt601(&out.pic, true);
      for (uint32_t x = 0; x < kWidth; ++x) {
        for (int p = 0; p < 3; ++p) {
          const uint32_t v = p > 0 && c.chroma ? c.chroma : c.white;
          rgb.Set(p, 0, x, bytes, v), rgb.Set(p, 1, x, bytes, v);
        }
      }
      ConverterContext* converter = ConverterCreate(nullptr);
      ConvParams params{};
      params.threadCount = 1;
      params.flags = uint16_t(tiers | kParamFloat);
      ASSERT_EQ(ConverterConvert(converter, &out.pic, &rgb.pic, &params), kConvOk);
      ConverterDestroy(converter);
      for (uint32_t x = 0; x < kWidth; ++x) {
        ASSERT_EQ(out.Sample(0, 1, x, bytes), c.x) << "pixel " << x;
        ASSERT_EQ(out.Sample(1, 1, x, bytes), c.y) << "pixel " << x;
        ASSERT_EQ(out.Sample(2, 1, x, bytes), c.z) << "pixel " << x;
      }
    }
  }
}

// Colour bars in every RGB and X'Y'Z' format, 93 pixels wide in unaligned planes: written
// from planar RGB of the format's depth, read back into full-range BT.601 I444. Every pixel
// of a bar has the bar's colour, the last columns (the reference tails) included.
TEST(VectorConversions, ColourBarsInEveryRgbAndXyzFormat) {
  // The width is no multiple of 8, so the bars are 11 or 12 pixels wide: pixels 0 to 11 give bar
  // 7, white, and pixel 92 gives 7 - 736 / 93 = 0, black.
  constexpr uint32_t kWidth = 93, kHeight = 4, kBars = 8;
  // White, yellow, cyan, green, magenta, red, blue, black at 248 of 255, a level that the
  // 5- and 6-bit fields hold exactly.
  auto bar = [](uint32_t x) { return kBars - 1 - x * kBars / kWidth; };
  // Bar 5 is binary 101, so green and blue are on and red is off, which makes cyan.
  auto on = [](uint32_t barIndex, int component) {  // R, G, B: bits 1, 2 and 0 of the bar
    static constexpr int kBit[3] = {1, 2, 0};
    return (barIndex >> kBit[component] & 1) != 0;
  };
  // Y'CbCr of a bar, from the weights.
  auto expected = [&](uint32_t barIndex, int plane) {
    // Red gives Y = 74.2, Cr = 128 + 173.8 / 1.402 = 252 and Cb = 128 - 74.2 / 1.772 = 86.2. The
    // values stay unrounded, as they are compared within a tolerance.
    const double r = on(barIndex, 0) ? 248 : 0, g = on(barIndex, 1) ? 248 : 0, b = on(barIndex, 2) ? 248 : 0;
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    const double v = plane == 0 ? y : plane == 1 ? 128 + (r - y) / 1.402 : 128 + (b - y) / 1.772;
    return v < 0 ? 0.0 : v > 255 ? 255.0 : v;
  };
  // Indexed by bits per component. The first eight entries are placeholders that the lookup does
  // not reach, because the depth is held to 8 to 16 first.
  static constexpr uint32_t kPlanarRgb[17] = {0,     0,     0,     0,     0,     0,     0,     0,    kR24P,
                                              kR27P, kR30P, kR33P, kR36P, kR39P, kR42P, kR45P, kR48P};
  int checked = 0;
  for (uint32_t format = 0; format < kFormatCount; ++format) {
    FormatDesc desc{};
    // Ids without a format are passed over here, and the colour model then leaves only the RGB and
    // X'Y'Z' formats.
    if (BuildFormatDescriptor(&desc, format, kRoleSource, true) != 0) continue;
    if (desc.colourModel != kModelRgb && desc.colourModel != kModelXyz) continue;
    const int depth = desc.bits[0] < 8 ? 8 : desc.bits[0] > 16 ? 16 : desc.bits[0];
    // The three formats named here are fed from 8-bit planar RGB whatever their depth.
    const uint32_t planar = format == kB32F || format == kB64A || format == kId71 ? kR24P : kPlanarRgb[depth];
    const int bytes = planar == kR24P ? 1 : 2;
    const uint32_t top = (1u << (planar == kR24P ? 8 : depth)) - 1;
    for (uint16_t precision : {uint16_t(0), kParamFloat}) {
      SCOPED_TRACE(testing::Message() << "format " << format << (precision ? ", float" : ", fixed"));
      TestPicture bars(planar, kWidth, kHeight, 1), source(format, kWidth, kHeight, 1);
      TestPicture yuv(kI444, kWidth, kHeight, 1);
      Bt601(&bars.pic, true), Bt601(&source.pic, true), Bt601(&yuv.pic, true);
      for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
          // Scales 248 of 255 to the depth of the planar format, rounding to nearest: at 10 bits
          // (248 * 1023 + 127) / 255 = 995.
          for (int p = 0; p < 3; ++p) bars.Set(p, y, x, bytes, on(bar(x), p) ? (248 * top + 127) / 255 : 0);
        }
      }
      ConverterContext* converter = ConverterCreate(nullptr);
      ConvParams params{};
      params.threadCount = 1;
      params.flags = precision;
      // When the format under test is the planar one itself, the bars already are the source, and
      // the first conversion is left out.
      const bool direct = format == planar;
      if (!direct) {
        ASSERT_EQ(ConverterConvert(converter, &source.pic, &bars.pic, &params), kConvOk);
      }
      ASSERT_EQ(ConverterConvert(converter, &yuv.pic, direct ? &bars.pic : &source.pic, &params), kConvOk);
      ConverterDestroy(converter);
      // Saturated primaries through X'Y'Z' of 8 or 9 bits lose up to about 7 codes: a code
      // step of the 2.6 curve near zero light is a large step of the sRGB curve.
      const double tolerance = desc.colourModel == kModelXyz && depth <= 9 ? 8 : 2;
      for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
          for (int p = 0; p < 3; ++p) {
            // Two conversions lie behind each value, so their rounding errors add up within the
            // tolerance.
            ASSERT_NEAR(double(yuv.Sample(p, y, x, 1)), expected(bar(x), p), tolerance)
                << "plane " << p << ", row " << y << ", pixel " << x;
          }
        }
      }
      ++checked;
    }
  }
  // Each format counts once for each precision, so this asks for at least 30 formats. Without it,
  // a filter that passed over every format would let the test succeed with nothing compared.
  EXPECT_GE(checked, 2 * 30);
}

}  // namespace
}  // namespace tvh::colour
