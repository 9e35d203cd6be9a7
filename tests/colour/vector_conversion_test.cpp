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
  std::vector<std::vector<uint8_t>> planes;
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
      if (desc.pixelsPerGroup) w = (w + desc.pixelsPerGroup - 1) / desc.pixelsPerGroup * desc.pixelsPerGroup;
      const uint32_t bytes = SlotRowBytes(desc, int(p), w) + uint32_t(misalign ? 2 * misalign + 1 : 0);
      sizes[p] = size_t(bytes) * SlotRows(desc, int(p), height);
      planes[p].assign(sizes[p] + 64, 0);
      pic.strides[p] = int32_t(bytes);
      pic.planes[p] = planes[p].data() + misalign;
    }
  }
  void Randomise(std::mt19937& rng, bool tenBit) {
    for (size_t p = 0; p < planes.size(); ++p) {
      for (size_t i = 0; i < sizes[p]; ++i) pic.planes[p][i] = uint8_t(tenBit && i % 2 ? rng() & 3 : rng());
    }
  }
};

struct Case {
  const char* name;
  uint32_t from, to;
  uint32_t width, height, outWidth, outHeight;
  bool tenBit;
  int32_t brightness = 0;
  int32_t detail = 0;
};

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
  };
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
      params.flags |= kParamNoSse2 | kParamNoSse41 | kParamNoAvx2;
      ASSERT_EQ(ConverterConvert(converter, &reference.pic, &src.pic, &params), kConvOk);
      ConverterDestroy(converter);
      for (size_t p = 0; p < vector.planes.size(); ++p) {
        EXPECT_EQ(vector.planes[p], reference.planes[p]) << "plane " << p;
      }
    }
  }
}

}  // namespace
}  // namespace tvh::colour
