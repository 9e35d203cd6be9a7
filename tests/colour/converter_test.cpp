/*
 * Runs small generated pictures through the converter and compares the bytes with worked values,
 * with plain whole-plane models, or with the result of another thread count. Picture owns the
 * sample memory and the description that points into it, and Convert hands both to
 * ConverterConvert with a set of options. A context keeps its set-up between calls, so several
 * tests reuse one on purpose and others make a new one per run. The return codes checked are 0 for
 * converted, 1 for a failed allocation, 2 for bad arguments and 3 for an unsupported pair.
 */
#include "colour/convert/converter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "colour/formats/format_desc.h"
#include "colour/formats/pixel_format.h"

namespace tvh::colour {
namespace {

// A counting allocator that can be told to fail after a number of allocations.
struct CountingAllocator {
  // Counts the allocations that succeeded since the last Reset; a refused one does not count.
  static inline int allocations = 0;
  // Allocations minus frees. It has to be back at 0 once the context is destroyed.
  static inline int live = 0;
  // The number of allocations that may still succeed, counted from Reset; -1 switches failing off.
  // Since a refused call does not advance the count, the calls after it are refused as well until
  // this is changed.
  static inline int failAfter = -1;
  static void* Alloc(size_t n) {
    if (failAfter >= 0 && allocations >= failAfter) return nullptr;
    ++allocations, ++live;
    return std::malloc(n);
  }
  static void Free(void* p) {
    --live;
    std::free(p);
  }
  // The converter asks for its allocator by name. The counters are static because the functions
  // handed out take no context argument.
  static void* Lookup(const char* name) {
    if (std::strcmp(name, "malloc") == 0) return reinterpret_cast<void*>(&Alloc);
    if (std::strcmp(name, "free") == 0) return reinterpret_cast<void*>(&Free);
    return nullptr;
  }
  static void Reset() { allocations = live = 0, failAfter = -1; }
};

// A picture in exact-size planes: each plane exactly rows x row bytes, nothing more.
struct Picture {
  // Holds raw pointers into the vectors below, set once by the constructor. Copying a Picture
  // copies these pointers as they are, so the copy's description still refers to the original's
  // memory.
  ConvPicture pic{};
  std::vector<std::vector<uint8_t>> planes;
  FormatDesc desc{};

  // Builds the descriptor first, since the plane count, the row bytes and the row counts are all
  // derived from it.
  Picture(uint32_t format, uint32_t width, uint32_t height, bool fullRange, bool progressive = true) {
    BuildFormatDescriptor(&desc, format, kRoleSource, fullRange);
    pic.format = format;
    pic.width = width;
    pic.height = height;
    // Places luma and chroma samples at the same centred position, which the model filters further
    // down rely on for their weights.
    for (int i = 0; i < 4; ++i) pic.lumaPosition[i] = pic.chromaPosition[i] = 0.5f;
    pic.flags = uint8_t((progressive ? kPictureProgressive : 0) | (fullRange ? kPictureFullRange : 0));
    planes.resize(desc.planeCount);
    for (uint32_t p = 0; p < desc.planeCount; ++p) {
      uint32_t w = width;
      // A format that packs pixels in groups needs whole groups in a row. With a group of 6, for
      // example, a width of 8 becomes (8 + 5) / 6 x 6 = 12. Zero means that the format has no such
      // group.
      if (desc.pixelsPerGroup) w = (w + desc.pixelsPerGroup - 1) / desc.pixelsPerGroup * desc.pixelsPerGroup;
      const uint32_t bytes = SlotRowBytes(desc, int(p), w);
      // With no spare bytes after the last row, a read or write beyond a plane leaves its heap
      // block, where the address sanitizer can report it.
      planes[p].assign(size_t(bytes) * SlotRows(desc, int(p), height), 0);
      pic.strides[p] = int32_t(bytes);
      pic.planes[p] = planes[p].data();
    }
  }
  uint32_t Rows(int p) const { return SlotRows(desc, p, pic.height); }
  // Follows the stride in the description, so it matches the memory only while a test has not
  // changed that stride.
  uint8_t* Row(int p, uint32_t y) { return planes[p].data() + size_t(pic.strides[p]) * y; }
  void Fill(uint8_t v) {
    for (auto& plane : planes) std::memset(plane.data(), v, plane.size());
  }
};

// The source is taken by value, but the copied description still points at the caller's planes, so
// the caller's samples are what is read. The options are a copy too: nothing the converter writes
// to them comes back, and tests that need that call ConverterConvert themselves.
int Convert(ConverterContext* c, Picture& dst, Picture src, ConvParams params = {}) {
  return ConverterConvert(c, &dst.pic, &src.pic, &params);
}

TEST(Converter, CreateAndDestroy) {
  ConverterDestroy(nullptr);
  ConverterContext* c = ConverterCreate(nullptr);
  ASSERT_NE(c, nullptr);
  ConverterDestroy(c);
  CountingAllocator::Reset();
  c = ConverterCreate(&CountingAllocator::Lookup);
  EXPECT_EQ(CountingAllocator::allocations, 1);
  ConverterDestroy(c);
  EXPECT_EQ(CountingAllocator::live, 0);
  // One allocation was already counted, so a limit of 0 refuses the very first request, and
  // creation has to return null rather than a half-made context.
  CountingAllocator::failAfter = 0;
  EXPECT_EQ(ConverterCreate(&CountingAllocator::Lookup), nullptr);
  CountingAllocator::Reset();
}

TEST(Converter, BadArguments) {
  ConverterContext* c = ConverterCreate(nullptr);
  Picture src(kI420, 16, 16, true), dst(kI420, 16, 16, true);
  ConvParams params{};
  EXPECT_EQ(ConverterConvert(nullptr, &dst.pic, &src.pic, &params), 2);
  EXPECT_EQ(ConverterConvert(c, nullptr, &src.pic, &params), 2);
  // A stride shorter than a row would run past the host's buffer.
  Picture shortStride(kI420, 16, 16, true);
  // A chroma row of a 16-pixel I420 picture takes 8 bytes, so 4 is too short.
  shortStride.pic.strides[1] = 4;
  EXPECT_EQ(Convert(c, dst, shortStride), 2);
  Picture zeroStride(kI420, 16, 16, true);
  zeroStride.pic.strides[2] = 0;
  // The bad stride is on the destination here, so both pictures have to be checked.
  EXPECT_EQ(Convert(c, zeroStride, src), 2);
  Picture packed(kUYVY, 16, 16, true);
  // Sixteen UYVY pixels take 32 bytes; 30 is one pixel short.
  packed.pic.strides[0] = 30;
  EXPECT_EQ(Convert(c, dst, packed), 2);
  // A progressive source into an interlaced destination.
  Picture interlaced(kI420, 16, 16, true, false);
  EXPECT_EQ(Convert(c, interlaced, src), 2);
  ConverterDestroy(c);
}

TEST(Converter, SemiPlanarAndPlanarCarryTheSameSamples) {
  ConverterContext* c = ConverterCreate(nullptr);
  Picture nv12(kNV12, 32, 16, true);
  // The two patterns have different steps, so exchanged chroma samples or a luma sample in the
  // wrong place would show up in the comparisons.
  for (size_t i = 0; i < nv12.planes[0].size(); ++i) nv12.planes[0][i] = uint8_t(i * 7);
  for (size_t i = 0; i < nv12.planes[1].size(); ++i) nv12.planes[1][i] = uint8_t(i * 3 + 1);
  Picture i420(kI420, 32, 16, true);
  ASSERT_EQ(Convert(c, i420, nv12), 0);
  EXPECT_EQ(i420.planes[0], nv12.planes[0]);
  for (size_t i = 0; i < i420.planes[1].size(); ++i) {
    EXPECT_EQ(i420.planes[2][i], nv12.planes[1][2 * i]);      // U
    EXPECT_EQ(i420.planes[1][i], nv12.planes[1][2 * i + 1]);  // V
  }
  Picture nv21(kNV21, 32, 16, true), back(kNV12, 32, 16, true);
  ASSERT_EQ(Convert(c, nv21, i420), 0);
  ASSERT_EQ(Convert(c, back, i420), 0);
  // Going from NV12 to I420 and back must give the same bytes, since the samples are only
  // regrouped.
  EXPECT_EQ(back.planes, nv12.planes);
  for (size_t i = 0; i < nv21.planes[1].size(); i += 2) {
    EXPECT_EQ(nv21.planes[1][i], nv12.planes[1][i + 1]);
  }
  ConverterDestroy(c);
}

TEST(Converter, PackedRowVectors) {
  ConverterContext* c = ConverterCreate(nullptr);
  Picture uyvy(kUYVY, 4, 2, true);
  const uint8_t row[8] = {10, 20, 30, 40, 50, 60, 70, 80};  // U Y0 V Y1
  std::memcpy(uyvy.Row(0, 0), row, 8), std::memcpy(uyvy.Row(0, 1), row, 8);
  Picture yuy2(kYUY2, 4, 2, true);
  ASSERT_EQ(Convert(c, yuy2, uyvy), 0);
  // Both formats hold the same samples in a different byte order, so each pair is swapped: 10, 20
  // becomes 20, 10.
  const uint8_t expect[8] = {20, 10, 40, 30, 60, 50, 80, 70};
  EXPECT_EQ(std::memcmp(yuy2.Row(0, 1), expect, 8), 0);
  Picture i422(kI422, 4, 2, true);
  ASSERT_EQ(Convert(c, i422, uyvy), 0);
  // The second luma sample is byte 3 of the row, 40. The second pixel pair starts at byte 4, so
  // its U is 50 and its V is 70.
  EXPECT_EQ(i422.Row(0, 0)[1], 40);
  EXPECT_EQ(i422.Row(1, 0)[1], 70);  // V
  EXPECT_EQ(i422.Row(2, 0)[1], 50);  // U
  // v210: 10-bit samples 1..12 of two pixel groups survive a round trip.
  Picture w210(kW210, 12, 2, true);
  for (uint32_t y = 0; y < 2; ++y) {
    // Luma, V and U start at 100, 500 and 900, so a sample packed into the wrong slot cannot pass
    // for the right one. The highest value, 905, still fits in 10 bits.
    for (int i = 0; i < 12; ++i) reinterpret_cast<uint16_t*>(w210.Row(0, y))[i] = uint16_t(100 + i);
    for (int i = 0; i < 6; ++i) {
      reinterpret_cast<uint16_t*>(w210.Row(1, y))[i] = uint16_t(500 + i);
      reinterpret_cast<uint16_t*>(w210.Row(2, y))[i] = uint16_t(900 + i);
    }
  }
  Picture v210(kV210, 12, 2, true), again(kW210, 12, 2, true);
  ASSERT_EQ(Convert(c, v210, w210), 0);
  ASSERT_EQ(Convert(c, again, v210), 0);
  EXPECT_EQ(again.planes, w210.planes);
  ConverterDestroy(c);
}

// Exact values of the float and 10-bit word rows, with the vector kernels and with the reference rows
// alone; eight pixels a row, so the vector kernels convert each row whole.
TEST(Converter, FloatAndTenBitWordRowsGiveExactValuesAtEveryLevel) {
  ConverterContext* c = ConverterCreate(nullptr);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The second pass switches off all three kernel levels. Both passes are held to the same
  // expected bytes, so the kernels and the reference rows have to agree exactly.
  for (const uint16_t flags : {uint16_t(0), uint16_t(kParamNoSse2 | kParamNoSse41 | kParamNoAvx2)}) {
    SCOPED_TRACE(flags == 0 ? "vector kernels" : "reference rows");
    ConvParams params{};
    params.flags = flags;

    // B32F to R24P rounds to the nearest code, ties to even, and clamps; not a number gives 0.
    const float in[8] = {0.1f, 0.5f, 1.0f, -0.0f, 1.5f, -0.25f, nan, 254.5f / 255.0f};
    // Two entries land on a tie: 0.5 x 255 = 127.5 goes up to 128, and 254.5 goes down to 254, the
    // even code each time. 1.5 and -0.25 are held at 255 and 0.
    const uint8_t out[8] = {26, 128, 255, 0, 255, 0, 0, 254};
    Picture b32f(kB32F, 8, 1, true), r24p(kR24P, 8, 1, true);
    for (int i = 0; i < 8; ++i) {
      // Rotating the inputs by the channel number puts every value, not a number included, once
      // into each of the three channels.
      for (int k = 0; k < 3; ++k) std::memcpy(b32f.Row(0, 0) + 16 * i + 4 * k, &in[(i + k) % 8], 4);
      std::memcpy(b32f.Row(0, 0) + 16 * i + 12, &in[0], 4);  // alpha is not read
    }
    ASSERT_EQ(Convert(c, r24p, b32f, params), 0);
    for (int i = 0; i < 8; ++i) {
      // B32F stores blue first while plane 0 of R24P is red, so channel k is found in plane 2 - k.
      for (int k = 0; k < 3; ++k) EXPECT_EQ(r24p.Row(2 - k, 0)[i], out[(i + k) % 8]) << "pixel " << i;
    }

    // W410 to Y410 packs the low 10 bits of each sample: Y 1024 + 5 gives 00 14 00 C0.
    Picture w410(kW410, 8, 1, false), y410(kY410, 8, 1, false);
    // 1029 is above the 10-bit range: its low 10 bits are 5, and 5 shifted up by 10 is 0x1400. The
    // U of pixel 3 keeps 6 from 1030. The top two bits are set, which makes the last byte C0.
    for (int i = 0; i < 8; ++i) {
      reinterpret_cast<uint16_t*>(w410.Row(0, 0))[i] = uint16_t(1029);
      reinterpret_cast<uint16_t*>(w410.Row(2, 0))[i] = uint16_t(i == 3 ? 1024 + 6 : 0);  // U
    }
    ASSERT_EQ(Convert(c, y410, w410, params), 0);
    const uint8_t word[4] = {0x00, 0x14, 0x00, 0xC0}, withU[4] = {0x06, 0x14, 0x00, 0xC0};
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(std::memcmp(y410.Row(0, 0) + 4 * i, i == 3 ? withU : word, 4), 0) << "pixel " << i;
    }

    // Y32F to I444 adds min + (max - min) / span / 2 before it truncates, and not a number gives the
    // minimum. Full range: 0.501953125 x 256 = 128.5 gives 128; legal range: NaN gives 16.
    for (const bool full : {true, false}) {
      Picture y32f(kY32F, 8, 1, full), i444(kI444, 8, 1, full);
      const float luma[8] = {0.501953125f, nan, 0.0f, 1.0f, 0.25f, 0.5f, 0.75f, 0.125f};
      // A chroma of 0 is the mid level, so half a code above it gives 128.5 and truncates to 128.
      // The legal-range pass puts not a number into both chroma channels and expects the minimum,
      // 16, there.
      const float chroma = full ? 0.001953125f : nan;  // 0.5 / 256 above the mid level
      for (int i = 0; i < 8; ++i) {
        const float pixel[4] = {chroma, chroma, luma[i], 1.0f};
        std::memcpy(y32f.Row(0, 0) + 16 * i, pixel, 16);
      }
      ASSERT_EQ(Convert(c, i444, y32f, params), 0);
      SCOPED_TRACE(full ? "full range" : "legal range");
      EXPECT_EQ(i444.Row(0, 0)[0], full ? 128 : 126);  // legal: 0.50195 x 220 + 16.4977 = 126.93
      EXPECT_EQ(i444.Row(0, 0)[1], full ? 0 : 16);
      // In legal range 1.0 comes to 220 + 16.4977 = 236.4977, which is held at 235.
      EXPECT_EQ(i444.Row(0, 0)[3], full ? 255 : 235);
      EXPECT_EQ(i444.Row(1, 0)[0], full ? 128 : 16);
      EXPECT_EQ(i444.Row(2, 0)[0], full ? 128 : 16);
    }
  }
  ConverterDestroy(c);
}

TEST(Converter, LevelMapBetweenRangesAndDepths) {
  ConverterContext* c = ConverterCreate(nullptr);
  // Full-range 8-bit luma into legal range: 0 -> 16, 255 -> 235.
  Picture full(kI444, 16, 8, true), legal(kI444, 16, 8, false);
  full.Fill(0);
  // One white sample in a black picture tests both ends of the map in a single conversion.
  full.Row(0, 0)[1] = 255;
  ASSERT_EQ(Convert(c, legal, full), 0);
  EXPECT_EQ(legal.Row(0, 0)[0], 16);
  EXPECT_EQ(legal.Row(0, 0)[1], 235);
  // Between two legal ranges the map is the shift: 8 to 10 bits gives white 940, neutral 512.
  Picture src(kI420, 16, 8, false), deep(kW010, 16, 8, false);
  src.Fill(128);
  // The first row is white and the others stay at 128, so the luma plane has two levels to check:
  // 235 x 4 = 940 and 128 x 4 = 512.
  std::memset(src.Row(0, 0), 235, 16);
  ASSERT_EQ(Convert(c, deep, src), 0);
  EXPECT_EQ(reinterpret_cast<uint16_t*>(deep.Row(0, 0))[3], 940);
  EXPECT_EQ(reinterpret_cast<uint16_t*>(deep.Row(1, 0))[3], 512);
  EXPECT_EQ(reinterpret_cast<uint16_t*>(deep.Row(0, 2))[3], 512);
  Picture back(kI420, 16, 8, false);
  ASSERT_EQ(Convert(c, back, deep), 0);
  // The 10-bit codes are exact multiples of the 8-bit ones, so the way back loses nothing.
  EXPECT_EQ(back.planes, src.planes);
  ConverterDestroy(c);
}

// A plain whole-plane model of 4:2:2 to 4:2:0 chroma: each output row filters four
// rows around its pair with the edges replicated, per field when interlaced.
std::vector<uint8_t> ModelChromaDownV(const std::vector<uint8_t>& in, uint32_t width, uint32_t rows,
                                      bool fields, const int16_t c[4], int shift) {
  const uint32_t outRows = rows / 2;
  std::vector<uint8_t> out(size_t(width) * outRows);
  for (uint32_t y = 0; y < outRows; ++y) {
    // In an interlaced picture the output rows alternate between the fields: f is the field, fy
    // the row inside it, and step the distance between two rows of one field.
    const int f = fields ? int(y & 1) : 0;
    const int step = fields ? 2 : 1;
    const int fy = fields ? int(y >> 1) : int(y);
    // The first field has the extra row when the count is odd: 7 rows split into 4 and 3.
    const int fieldRows = fields ? (int(rows) - f + 1) / 2 : int(rows);
    for (uint32_t x = 0; x < width; ++x) {
      int sum = 0;
      for (int k = 0; k < 4; ++k) {
        // Output row 0 wants rows -1, 0, 1 and 2. Row -1 is replaced by row 0, and a row past the
        // end by the last row of the same field, never by one of the other field.
        int r = 2 * fy - 1 + k;
        r = r < 0 ? 0 : r >= fieldRows ? fieldRows - 1 : r;
        sum += c[k] * in[size_t(r * step + f) * width + x];
      }
      // Adding half the divisor rounds to the nearest code. The outer weights are negative, so a
      // sharp edge can pass 0 or 255 and must be held there.
      int v = (sum + (1 << (shift - 1))) >> shift;
      out[size_t(y) * width + x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  return out;
}

TEST(Converter, ThreadCountsGiveTheWholePlaneResult) {
  for (bool interlaced : {false, true}) {
    const uint32_t w = 48, h = 96;
    Picture src(kI422, w, h, true, !interlaced);
    for (size_t p = 0; p < 3; ++p) {
      // The shifted term breaks the regular step of the pattern, so a slice that starts at the
      // wrong row is unlikely to produce matching bytes.
      for (size_t i = 0; i < src.planes[p].size(); ++i)
        src.planes[p][i] = uint8_t((i * 37 + p * 11) ^ (i >> 5));
    }
    // Holds the single-thread result, which the other thread counts are compared with and which is
    // then compared with the model.
    std::vector<std::vector<uint8_t>> first;
    for (int threads : {1, 2, 3, 8}) {
      // A new context for each thread count means that no set-up from the previous count is
      // carried over.
      ConverterContext* c = ConverterCreate(nullptr);
      Picture dst(kI420, w, h, true, !interlaced);
      ConvParams params{};
      params.threadCount = threads;
      ASSERT_EQ(ConverterConvert(c, &dst.pic, &src.pic, &params), 0);
      if (first.empty()) first = dst.planes;
      EXPECT_EQ(dst.planes, first) << threads << " threads";
      ConverterDestroy(c);
    }
    // Cubic (Keys) window at -1.5, -0.5, 0.5, 1.5: -0.0625, 0.5625 each side, 6 bits.
    const int16_t coefficients[4] = {-4, 36, 36, -4};
    for (int p = 1; p <= 2; ++p) {
      // Chroma planes are half as wide as luma in both formats, so just the row filter acts on
      // them and the model needs no horizontal part.
      EXPECT_EQ(first[p], ModelChromaDownV(src.planes[p], w / 2, h, interlaced, coefficients, 6)) << p;
    }
    EXPECT_EQ(first[0], src.planes[0]);
  }
}

TEST(Converter, OddInterlacedRowCountWritesEveryRow) {
  ConverterContext* c = ConverterCreate(nullptr);
  // 486 rows give 243 chroma rows, so the two fields differ in length, 122 and 121 rows. The
  // destination starts at 0 and the source is 128 throughout: a row that was left out stays 0 and
  // fails the loop below.
  Picture src(kUYVY, 32, 486, false, false), dst(kI420, 32, 486, false, false);
  src.Fill(128);
  dst.Fill(0);
  ASSERT_EQ(Convert(c, dst, src), 0);
  for (int p = 0; p < 3; ++p) {
    for (uint8_t v : dst.planes[p]) ASSERT_EQ(v, 128);
  }
  ConverterDestroy(c);
}

TEST(Converter, RepeatedCallAllocatesNothingAndFailuresLeakNothing) {
  CountingAllocator::Reset();
  ConverterContext* c = ConverterCreate(&CountingAllocator::Lookup);
  Picture src(kYUY2, 64, 32, true), dst(kNV12, 64, 32, true);
  ConvParams params{};
  params.threadCount = 1;
  ASSERT_EQ(ConverterConvert(c, &dst.pic, &src.pic, &params), 0);
  // The count after the first conversion includes its planning; the next call must not raise it.
  const int after = CountingAllocator::allocations;
  // The same pictures described anew, and planes moved by a multiple of 32 bytes.
  ConvPicture src2 = src.pic, dst2 = dst.pic;
  // The 64 spare bytes cover the worst case of the two steps below: up to 31 bytes to reach a
  // multiple of 32 and up to 31 more to match the old remainder.
  std::vector<uint8_t> moved(src.planes[0].size() + 64);
  uint8_t* base = moved.data() + (32 - reinterpret_cast<uintptr_t>(moved.data()) % 32) % 32;
  // Gives the new address the same remainder modulo 32 as the old plane, so the existing set-up
  // still applies even though the pointer differs.
  base += reinterpret_cast<uintptr_t>(src.pic.planes[0]) % 32;
  src2.planes[0] = base;
  params = {};
  params.threadCount = 1;
  ASSERT_EQ(ConverterConvert(c, &dst2, &src2, &params), 0);
  EXPECT_EQ(CountingAllocator::allocations, after);
  // Moving a plane by 8 bytes plans again.
  src2.planes[0] = base + 8 < moved.data() + 64 ? base + 8 : base - 8;
  params = {};
  params.threadCount = 1;
  ASSERT_EQ(ConverterConvert(c, &dst2, &src2, &params), 0);
  // The new remainder modulo 32 no longer fits the set-up, so planning has to allocate again.
  EXPECT_GT(CountingAllocator::allocations, after);
  ConverterDestroy(c);
  EXPECT_EQ(CountingAllocator::live, 0);
  // Fail every allocation of the planned call in turn, on one slice and on four.
  for (int threads : {1, 4}) {
    CountingAllocator::Reset();
    ConverterContext* probe = ConverterCreate(&CountingAllocator::Lookup);
    params = {};
    params.threadCount = threads;
    // A first run without failures measures how many allocations creation and conversion need
    // together, which sets the range of the loop.
    ASSERT_EQ(ConverterConvert(probe, &dst.pic, &src.pic, &params), 0);
    const int total = CountingAllocator::allocations;
    ConverterDestroy(probe);
    // Starts at 1 because creating the context takes the first allocation; a limit of 0 would
    // leave no context to convert with.
    for (int failAt = 1; failAt < total; ++failAt) {
      CountingAllocator::Reset();
      ConverterContext* f = ConverterCreate(&CountingAllocator::Lookup);
      CountingAllocator::failAfter = failAt;
      params = {};
      params.threadCount = threads;
      EXPECT_EQ(ConverterConvert(f, &dst.pic, &src.pic, &params), 1) << failAt;
      // Allocation works again from here, so the second call shows that the failed one left the
      // context usable, without a half-built set-up being taken for a finished one.
      CountingAllocator::failAfter = -1;
      params = {};
      params.threadCount = threads;
      EXPECT_EQ(ConverterConvert(f, &dst.pic, &src.pic, &params), 0) << failAt;  // plans again
      ConverterDestroy(f);
      // Counts what both calls allocated, so a block dropped on the failure path shows up here.
      EXPECT_EQ(CountingAllocator::live, 0) << failAt;
    }
  }
  CountingAllocator::Reset();
}

// Every pair of formats in both ranges returns 0 with every destination row written, or 3.
TEST(Converter, EveryPairConvertsOrIsUnsupported) {
  ConverterContext* c = ConverterCreate(nullptr);
  int converted = 0;
  for (bool fullRange : {true, false}) {
    for (uint32_t s = 0; s < kFormatCount; ++s) {
      // This number has no format behind it, so no Picture can be built for it.
      if (s == kUnassigned52) continue;
      for (uint32_t d = 0; d < kFormatCount; ++d) {
        if (d == kUnassigned52) continue;
        Picture src(s, 48, 16, fullRange), dst(d, 48, 16, fullRange);
        for (auto& plane : src.planes) {
          for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(i * 13);
        }
        // A marker value: a destination row that still consists of nothing else was not written.
        for (auto& plane : dst.planes) std::memset(plane.data(), 0xA5, plane.size());
        const int r = Convert(c, dst, src);
        ASSERT_TRUE(r == 0 || r == 3) << PixelFormatName(s) << " to " << PixelFormatName(d) << ": " << r;
        if (r != 0) continue;
        ++converted;
        for (uint32_t p = 0; p < dst.desc.planeCount; ++p) {
          for (uint32_t y = 0; y < dst.Rows(int(p)); ++y) {
            const uint8_t* row = dst.Row(int(p), y);
            bool untouched = true;
            // The loop ends at the first byte that differs, so this proves that a row was touched,
            // not that all of its bytes were written.
            for (int32_t i = 0; i < dst.pic.strides[p] && untouched; ++i) untouched = row[i] == 0xA5;
            EXPECT_FALSE(untouched) << PixelFormatName(s) << " to " << PixelFormatName(d) << " plane " << p
                                    << " row " << y;
          }
        }
      }
    }
  }
  // Without a lower bound the test would also pass if every pair were answered with 3.
  EXPECT_GT(converted, 400);
  ConverterDestroy(c);
}

// Grey stays neutral through chroma resampling, packing and depth changes.
TEST(Converter, GreyStaysNeutral) {
  ConverterContext* c = ConverterCreate(nullptr);
  const uint32_t sources[] = {kI420, kNV12, kUYVY, kYUY2, kI422, kNV21};
  const uint32_t destinations[] = {kI420, kNV12, kI422, kUYVY, kYVYU, kI444, kNV24, kW010};
  for (uint32_t s : sources) {
    for (uint32_t d : destinations) {
      Picture src(s, 32, 16, false), dst(d, 32, 16, false);
      src.Fill(128);
      ASSERT_EQ(Convert(c, dst, src), 0) << PixelFormatName(s) << " " << PixelFormatName(d);
      // Grey is 128 at 8 bits and 128 x 4 = 512 at 10 bits. The same value serves luma and chroma,
      // so one comparison covers all planes.
      const uint16_t expect = dst.desc.bits[0] > 8 ? 512 : 128;
      for (auto& plane : dst.planes) {
        if (dst.desc.bits[0] > 8) {
          // Deeper formats store each sample in two bytes; copying them out avoids reading a byte
          // buffer through a wider pointer type.
          for (size_t i = 0; i < plane.size(); i += 2) {
            uint16_t v;
            std::memcpy(&v, &plane[i], 2);
            ASSERT_EQ(v, expect) << PixelFormatName(s) << " " << PixelFormatName(d);
          }
        } else {
          for (uint8_t v : plane) ASSERT_EQ(v, expect) << PixelFormatName(s) << " " << PixelFormatName(d);
        }
      }
    }
  }
  ConverterDestroy(c);
}

}  // namespace
}  // namespace tvh::colour

namespace tvh::colour {
namespace {

TEST(Converter, RgbToYuvColourValues) {
  ConverterContext* c = ConverterCreate(nullptr);
  // BT.709 full range: white, black and grey are neutral; pure red has the known codes.
  struct Case {
    uint8_t b, g, r;
    // The codes for red follow from the weights: luma is 0.2126 x 255 = 54.2, Cb is 128 - 54.2 /
    // 1.8556 = 98.8, and Cr is 128 + 200.8 / 1.5748 = 255.5, which stays at 255.
    uint8_t y, cb, cr;
  } cases[] = {{255, 255, 255, 255, 128, 128},
               {0, 0, 0, 0, 128, 128},
               {128, 128, 128, 128, 128, 128},
               {0, 0, 255, 54, 99, 255}};
  for (const Case& k : cases) {
    // Runs the fixed-point path and then the float path; both have to give the same codes.
    for (uint16_t precision : {uint16_t(0), kParamFloat}) {
      ConvParams params{};
      params.flags = precision;
      Picture bgra(kBGRA, 16, 8, true), i444(kI444, 16, 8, true);
      // All pixels are the same, so the checks below can look at any position.
      for (size_t i = 0; i < bgra.planes[0].size(); i += 4) {
        bgra.planes[0][i] = k.b, bgra.planes[0][i + 1] = k.g, bgra.planes[0][i + 2] = k.r;
        bgra.planes[0][i + 3] = 255;
      }
      ASSERT_EQ(Convert(c, i444, bgra, params), 0);
      EXPECT_EQ(i444.Row(0, 3)[5], k.y);
      EXPECT_EQ(i444.Row(2, 3)[5], k.cb);
      EXPECT_EQ(i444.Row(1, 3)[5], k.cr);
      Picture back(kBGRA, 16, 8, true);
      ASSERT_EQ(Convert(c, back, i444, params), 0);
      // Rounding to 8-bit Y'CbCr loses a little, so red and green may differ by 2 on the way back.
      EXPECT_NEAR(back.Row(0, 2)[4 * 3 + 2], k.r, 2);
      EXPECT_NEAR(back.Row(0, 2)[4 * 3 + 1], k.g, 2);
      // I444 carries no alpha, so the conversion has to fill in an opaque one.
      EXPECT_EQ(back.Row(0, 2)[4 * 3 + 3], 255);
    }
  }
  // BGRA to I420 in legal range: grey stays neutral.
  Picture bgra(kBGRA, 32, 16, true), i420(kI420, 32, 16, false);
  bgra.Fill(128);
  ASSERT_EQ(Convert(c, i420, bgra), 0);
  for (uint8_t v : i420.planes[1]) ASSERT_EQ(v, 128);
  for (uint8_t v : i420.planes[2]) ASSERT_EQ(v, 128);
  ConverterDestroy(c);
}

}  // namespace
}  // namespace tvh::colour

namespace tvh::colour {
namespace {

// Every input format reaches the encoder's internal layouts.
TEST(Converter, EveryInputReachesTheEncoderLayouts) {
  ConverterContext* c = ConverterCreate(nullptr);
  for (uint32_t s = 0; s < kFormatCount; ++s) {
    FormatDesc desc;
    // A number that cannot be described as a source is passed over. The others must all convert
    // with code 0; an answer of 3, which the pair test accepts, is a failure here.
    if (BuildFormatDescriptor(&desc, s, kRoleSource, true) != 0) continue;
    for (uint32_t d : {kI420, kW210}) {
      for (bool fullRange : {true, false}) {
        Picture src(s, 48, 16, fullRange), dst(d, 48, 16, fullRange);
        EXPECT_EQ(Convert(c, dst, src), 0) << PixelFormatName(s) << " to " << PixelFormatName(d);
      }
    }
  }
  ConverterDestroy(c);
}

}  // namespace
}  // namespace tvh::colour

namespace tvh::colour {
namespace {

TEST(Converter, ScalingKeepsFlatAreasAndFields) {
  ConverterContext* c = ConverterCreate(nullptr);
  // A flat picture stays flat through reduction and enlargement.
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{32, 16}, {96, 64}, {200, 120}}) {
    Picture src(kI420, 64, 32, true), dst(kI420, w, h, true);
    src.Fill(77);
    ASSERT_EQ(Convert(c, dst, src), 0);
    for (auto& plane : dst.planes) {
      // Holds for every sample only if the filter weights of each output position add up to
      // exactly one, at the edges too.
      for (uint8_t v : plane) ASSERT_EQ(v, 77);
    }
  }
  // White stays white through a strong 16-bit reduction.
  Picture white(kW016, 256, 64, true), small(kW016, 64, 16, true);
  // All bytes 0xFF make each 16-bit sample 65535, the top code, so any excess from the filter must
  // be held instead of wrapping to a small number.
  for (auto& plane : white.planes) std::memset(plane.data(), 0xFF, plane.size());
  ASSERT_EQ(Convert(c, small, white), 0);
  for (size_t i = 0; i < small.planes[0].size(); i += 2) {
    uint16_t v;
    std::memcpy(&v, &small.planes[0][i], 2);
    ASSERT_EQ(v, 65535);
  }
  // Interlaced: each field is scaled from its own rows only.
  Picture fields(kI444, 32, 64, true, false), half(kI444, 32, 32, true, false);
  for (uint32_t y = 0; y < 64; ++y) {
    // Even rows hold 50 and odd rows 200. A filter that took in rows of the other field would give
    // something in between.
    for (int p = 0; p < 3; ++p) std::memset(fields.Row(p, y), y & 1 ? 200 : 50, 32);
  }
  ASSERT_EQ(Convert(c, half, fields), 0);
  for (uint32_t y = 0; y < 32; ++y) {
    for (int p = 0; p < 3; ++p) {
      for (int x = 0; x < 32; ++x) ASSERT_EQ(half.Row(p, y)[x], y & 1 ? 200 : 50) << y;
    }
  }
  ConverterDestroy(c);
}

// Compares thread counts with one another and not with a model, for a reduction to 64x36 and an
// enlargement to 240x144, progressive and interlaced.
TEST(Converter, ScalingGivesTheSameBytesOnAnyThreadCount) {
  for (bool interlaced : {false, true}) {
    Picture src(kI420, 160, 96, true, !interlaced);
    for (auto& plane : src.planes) {
      for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t((i * 29) ^ (i >> 3));
    }
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{64, 36}, {240, 144}}) {
      std::vector<std::vector<uint8_t>> first;
      // The sizes do not divide evenly by these counts, so slice borders fall at different source
      // positions each time.
      for (int threads : {1, 2, 3, 8}) {
        ConverterContext* c = ConverterCreate(nullptr);
        Picture dst(kI420, w, h, true, !interlaced);
        ConvParams params{};
        params.threadCount = threads;
        ASSERT_EQ(ConverterConvert(c, &dst.pic, &src.pic, &params), 0);
        if (first.empty()) first = dst.planes;
        EXPECT_EQ(dst.planes, first) << threads << " threads";
        ConverterDestroy(c);
      }
    }
  }
}

}  // namespace
}  // namespace tvh::colour

namespace tvh::colour {
namespace {

TEST(Converter, BrightnessDetailAndOverlay) {
  ConverterContext* c = ConverterCreate(nullptr);
  struct Case {
    int32_t brightness;
    uint32_t format;
    uint32_t input, output;
  } cases[] = {{100, kI420, 100, 227}, {-100, kI420, 100, 0}, {100, kW010, 100, 611}, {-20, kI420, 250, 225}};
  for (const Case& k : cases) {
    Picture src(k.format, 16, 8, true), dst(k.format, 16, 8, true);
    // The 10-bit format uses two bytes a sample, so the index moves by two there.
    for (size_t i = 0; i < src.planes[0].size(); i += (k.format == kW010 ? 2 : 1)) {
      if (k.format == kW010) {
        const uint16_t v = uint16_t(k.input);
        std::memcpy(&src.planes[0][i], &v, 2);
      } else {
        src.planes[0][i] = uint8_t(k.input);
      }
    }
    ConvParams params{};
    params.brightness = k.brightness;
    ASSERT_EQ(Convert(c, dst, src, params), 0);
    uint32_t v = dst.planes[0][5 * (k.format == kW010 ? 2 : 1)];
    if (k.format == kW010) {
      uint16_t w;
      std::memcpy(&w, &dst.planes[0][10], 2);
      v = w;
    }
    EXPECT_EQ(v, k.output) << k.brightness;
  }
  // Detail leaves a flat area unchanged and sharpens an edge.
  Picture flat(kI420, 32, 16, true), sharp(kI420, 32, 16, true);
  flat.Fill(90);
  ConvParams params{};
  params.detail = 50;
  ASSERT_EQ(Convert(c, sharp, flat, params), 0);
  EXPECT_EQ(sharp.planes, flat.planes);
  Picture edge(kI420, 32, 16, true);
  edge.Fill(128);
  // The left 16 pixels are 60 and the rest stay 128, so the edge lies between pixels 15 and 16.
  // Sharpening must push the dark side below 60 and the bright side above 128.
  for (uint32_t y = 0; y < 16; ++y) std::memset(edge.Row(0, y), 60, 16);
  ASSERT_EQ(Convert(c, sharp, edge, params), 0);
  EXPECT_LT(sharp.Row(0, 5)[15], 60);
  EXPECT_GT(sharp.Row(0, 5)[16], 128);
  // Opaque overlay replaces luma under the mask and makes chroma neutral.
  uint8_t mask[4 * 4];
  std::memset(mask, 200, sizeof(mask));
  // The mask of 4x4 samples is placed partly outside, at 30, -3. The call writes the position it
  // really used back into the node: 32 - 4 = 28 across and 0 down.
  ConvOverlay node{nullptr, 1, mask, 30, -3, 4, 4};
  Picture base(kI420, 32, 16, true), out(kI420, 32, 16, true);
  base.Fill(20);
  params = {};
  params.overlays = &node;
  ASSERT_EQ(Convert(c, out, base, params), 0);
  EXPECT_EQ(node.x, 28);  // moved left to fit
  EXPECT_EQ(node.y, 0);
  EXPECT_EQ(out.Row(0, 0)[28], 200);
  EXPECT_EQ(out.Row(0, 3)[31], 200);
  // Row 4 is the first below the mask and column 27 the last to its left; both must keep the base
  // value.
  EXPECT_EQ(out.Row(0, 4)[31], 20);
  EXPECT_EQ(out.Row(0, 0)[27], 20);
  // At half resolution the mask covers chroma columns 14 and 15 in rows 0 and 1. Row 2 lies
  // outside and keeps 20.
  EXPECT_EQ(out.Row(1, 0)[14], 128);
  EXPECT_EQ(out.Row(2, 1)[15], 128);
  EXPECT_EQ(out.Row(1, 2)[15], 20);
  ConverterDestroy(c);
}

TEST(Converter, MatrixChangeBetweenWeights) {
  ConverterContext* c = ConverterCreate(nullptr);
  for (uint16_t precision : {uint16_t(0), kParamFloat}) {
    Picture src(kI444, 16, 8, true), dst(kI444, 16, 8, true);
    src.Fill(128);
    // Plane 1 is V and plane 2 is U, so this sets luma 81, Cr 240 and Cb 90 for one pixel and
    // leaves the rest grey.
    src.Row(0, 1)[3] = 81, src.Row(1, 1)[3] = 240, src.Row(2, 1)[3] = 90;  // a red in BT.601
    // The two pictures differ in nothing but their matrix codes, so any change of the samples
    // comes from the change of weights.
    src.pic.matrix = 1;
    dst.pic.matrix = 5;
    ConvParams params{};
    params.flags = precision;
    ASSERT_EQ(Convert(c, dst, src, params), 0);
    EXPECT_EQ(dst.Row(0, 0)[0], 128);  // grey stays neutral
    EXPECT_EQ(dst.Row(1, 0)[0], 128);
    EXPECT_EQ(dst.Row(2, 0)[0], 128);
    EXPECT_LT(dst.Row(0, 1)[3], 81);  // BT.709 gives red less luma
  }
  ConverterDestroy(c);
}

}  // namespace
}  // namespace tvh::colour

namespace tvh::colour {
namespace {

TEST(Converter, DestinationInsets) {
  ConverterContext* c = ConverterCreate(nullptr);
  Picture src(kI420, 24, 12, false), dst(kI420, 32, 16, false);
  src.Fill(128);
  dst.Fill(0);
  ConvParams params{};
  // The order is left, top, right, bottom. 32 - 4 - 4 = 24 and 16 - 2 - 2 = 12, the size of the
  // source, so the picture is placed without scaling.
  params.insets[0] = 4, params.insets[1] = 2, params.insets[2] = 4, params.insets[3] = 2;
  ASSERT_EQ(ConverterConvert(c, &dst.pic, &src.pic, &params), 0);
  EXPECT_EQ(dst.Row(0, 0)[10], 16);   // top border
  EXPECT_EQ(dst.Row(0, 15)[10], 16);  // bottom border
  EXPECT_EQ(dst.Row(0, 5)[1], 16);    // left border
  EXPECT_EQ(dst.Row(0, 5)[30], 16);   // right border
  EXPECT_EQ(dst.Row(0, 5)[10], 128);  // the picture
  EXPECT_EQ(dst.Row(1, 0)[3], 128);   // neutral chroma in the border
  EXPECT_EQ(dst.pic.width, 32u);      // the caller's record is unchanged
  // Twice with the same set-up paints again.
  dst.Fill(0);
  // The destination was cleared again, so the border has to be painted on each call and not only
  // when the set-up is made.
  ASSERT_EQ(ConverterConvert(c, &dst.pic, &src.pic, &params), 0);
  EXPECT_EQ(dst.Row(0, 0)[0], 16);
  EXPECT_EQ(dst.Row(0, 5)[10], 128);
  // An odd top inset on 4:2:0, or insets that leave nothing, are refused.
  params.insets[1] = 1;
  EXPECT_EQ(ConverterConvert(c, &dst.pic, &src.pic, &params), 2);
  // The top inset goes back to an accepted value first, so the refusal can only come from the
  // width: 32 - 16 - 16 = 0.
  params.insets[1] = 2, params.insets[0] = 16, params.insets[2] = 16;
  EXPECT_EQ(ConverterConvert(c, &dst.pic, &src.pic, &params), 2);
  // A v210 destination needs a left inset that is a multiple of 48.
  Picture v210(kV210, 96, 4, false);
  params = {};
  params.insets[0] = 12;
  Picture w210(kW210, 48, 4, false);
  EXPECT_EQ(ConverterConvert(c, &v210.pic, &w210.pic, &params), 2);
  ConverterDestroy(c);
}

TEST(Converter, VerticalFlip) {
  ConverterContext* c = ConverterCreate(nullptr);
  Picture src(kI420, 16, 8, true), dst(kI420, 16, 8, true);
  for (uint32_t y = 0; y < 8; ++y) std::memset(src.Row(0, y), int(y), 16);
  ConvParams params{};
  params.verticalFlip = 1;
  ASSERT_EQ(ConverterConvert(c, &dst.pic, &src.pic, &params), 0);
  // Each source row holds its own number, so row y has to turn up at 7 - y.
  for (uint32_t y = 0; y < 8; ++y) EXPECT_EQ(dst.Row(0, 7 - y)[3], y);
  ConverterDestroy(c);
}

}  // namespace
}  // namespace tvh::colour

#include "colour/rows/xyz_rows.h"

namespace tvh::colour {
namespace {

TEST(Xyz, TransferTables) {
  // Static because arrays of this many entries would put a heavy load on the stack.
  static float table[kTransferTableEntries];
  static uint16_t table16[kTransferTableEntries];
  // The return value grows with the number of entries minus one, by a factor of about 1.091: 65535
  // gives 71502, 255 gives 278, 1 gives 1, and a single entry gives 0.
  EXPECT_EQ(BuildDciXyzEncodeLut(table, table16, 65536, 48, 255), 71502);
  EXPECT_EQ(BuildDciXyzEncodeLut(table, table16, 256, 48, 255), 278);
  EXPECT_EQ(BuildDciXyzEncodeLut(table, table16, 2, 48, 255), 1);
  EXPECT_EQ(BuildDciXyzEncodeLut(table, table16, 1, 48, 255), 0);
  BuildDciXyzDecodeLut(table, 256, 48);
  EXPECT_NEAR(table[255], 71501.41, 0.5);
}

TEST(Xyz, ColourValues) {
  ConverterContext* c = ConverterCreate(nullptr);
  for (uint16_t precision : {kParamFloat, uint16_t(0)}) {
    Picture white(kR24P, 16, 8, true), xyz(kPXY8, 16, 8, true);
    white.Fill(255);
    ConvParams params{};
    params.flags = precision;
    ASSERT_EQ(Convert(c, xyz, white, params), 0);
    // The float path has to hit the code exactly; the fixed-point path may be off by one.
    EXPECT_NEAR(xyz.Row(0, 2)[3], 242, precision ? 0 : 1);
    EXPECT_NEAR(xyz.Row(1, 2)[3], 247, precision ? 0 : 1);
    EXPECT_NEAR(xyz.Row(2, 2)[3], 255, precision ? 0 : 1);
    // And back: white is white again.
    Picture back(kBGRA, 16, 8, true);
    ASSERT_EQ(Convert(c, back, xyz, params), 0);
    // Bytes 4 to 6 are blue, green and red of the second pixel.
    EXPECT_NEAR(back.Row(0, 1)[4], 255, 1);
    EXPECT_NEAR(back.Row(0, 1)[5], 255, 1);
    EXPECT_NEAR(back.Row(0, 1)[6], 255, 1);
  }
  // Grey through X'Y'Z' into 10-bit Y'CbCr keeps chroma neutral at 512.
  Picture rgbGrey(kR30P, 16, 8, true), grey(kPXY10, 16, 8, true), deep(kW410, 16, 8, true);
  for (auto& plane : rgbGrey.planes) {
    for (size_t i = 0; i < plane.size(); i += 2) {
      const uint16_t v = 700;
      std::memcpy(&plane[i], &v, 2);
    }
  }
  ConvParams params{};
  params.flags = kParamFloat;
  ASSERT_EQ(Convert(c, grey, rgbGrey, params), 0);
  ASSERT_EQ(Convert(c, deep, grey, params), 0);
  uint16_t cb, cr;
  // An offset of 6 bytes is the fourth 16-bit sample of the row. Plane 1 holds Cr and plane 2
  // holds Cb.
  std::memcpy(&cr, deep.Row(1, 3) + 6, 2);
  std::memcpy(&cb, deep.Row(2, 3) + 6, 2);
  EXPECT_NEAR(cb, 512, 2);
  EXPECT_NEAR(cr, 512, 2);
  // X'Y'Z' black into legal-range B32F gives a fraction, not the code 16.
  Picture black(kPXY8, 16, 8, false), floats(kB32F, 16, 8, false);
  black.Fill(0);
  ASSERT_EQ(Convert(c, floats, black), 0);
  float b;
  std::memcpy(&b, floats.Row(0, 1), 4);
  EXPECT_NEAR(b, 16.0f / 255.0f, 1e-6);
  // A second XYZ conversion at another depth uses tables of its own depth.
  Picture white12(kR36P, 16, 8, true), xyz12(kPXY12, 16, 8, true);
  for (auto& plane : white12.planes) {
    for (size_t i = 0; i < plane.size(); i += 2) {
      const uint16_t v = 4095;
      std::memcpy(&plane[i], &v, 2);
    }
  }
  ASSERT_EQ(Convert(c, xyz12, white12, params), 0);
  uint16_t y12;
  std::memcpy(&y12, xyz12.Row(1, 0), 2);
  // The same share of the full scale as at 8 bits: 3960 / 4095 is 0.967, and 0.967 x 255 rounds to
  // the 247 found above. With the 8-bit tables still in use the value would not fit.
  EXPECT_NEAR(y12, 3960, 1);
  // Above a luminance of 48 white passes the peak and holds the top code of the depth, in
  // both precisions, instead of wrapping (8 bits) or leaving the range (12 bits).
  for (uint16_t precision : {kParamFloat, uint16_t(0)}) {
    ConvParams bright{};
    bright.flags = precision;
    // Mode 2 is what makes the luminance given beside it, 100, take effect.
    bright.xyzLuminanceMode = 2, bright.xyzLuminance = 100.0f;
    Picture white8(kR24P, 16, 8, true), xyz8(kPXY8, 16, 8, true);
    white8.Fill(255);
    ASSERT_EQ(Convert(c, xyz8, white8, bright), 0);
    ASSERT_EQ(Convert(c, xyz12, white12, bright), 0);
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(xyz8.Row(p, 3)[5], 255) << "plane " << p;
      uint16_t v;
      std::memcpy(&v, xyz12.Row(p, 3) + 10, 2);
      EXPECT_EQ(v, 4095) << "plane " << p;
    }
  }
  ConverterDestroy(c);
}

}  // namespace
}  // namespace tvh::colour

namespace tvh::colour {
namespace {

// I420, YV12, NV12 and NV21 frames of one picture describe the same picture.
TEST(Converter, FourLayoutsOfOnePictureAgree) {
  const uint32_t w = 32, h = 16;
  std::vector<uint8_t> y(w * h), u(w * h / 4), v(w * h / 4);
  for (size_t i = 0; i < y.size(); ++i) y[i] = uint8_t(i * 5);
  // U rises while V falls, so a layout whose chroma order was mistaken gives different planes.
  for (size_t i = 0; i < u.size(); ++i) u[i] = uint8_t(i * 3 + 7), v[i] = uint8_t(200 - i);
  std::vector<uint8_t> uv(w * h / 2), vu(w * h / 2);
  for (size_t i = 0; i < u.size(); ++i)
    uv[2 * i] = u[i], uv[2 * i + 1] = v[i], vu[2 * i] = v[i], vu[2 * i + 1] = u[i];
  // The planes are listed in the order in which each layout stores them, so YV12 has V before U.
  // Putting them into the converter's own order is the describer's work.
  struct Frame {
    uint32_t fourcc;
    uint8_t* planes[3];
    int32_t strides[3];
  } frames[] = {
      {Fourcc('I', '4', '2', '0'),
       {y.data(), u.data(), v.data()},
       {int32_t(w), int32_t(w / 2), int32_t(w / 2)}},
      {Fourcc('Y', 'V', '1', '2'),
       {y.data(), v.data(), u.data()},
       {int32_t(w), int32_t(w / 2), int32_t(w / 2)}},
      {Fourcc('N', 'V', '1', '2'), {y.data(), uv.data(), nullptr}, {int32_t(w), int32_t(w), 0}},
      {Fourcc('N', 'V', '2', '1'), {y.data(), vu.data(), nullptr}, {int32_t(w), int32_t(w), 0}},
  };
  ConverterContext* c = ConverterCreate(nullptr);
  std::vector<std::vector<uint8_t>> first;
  for (const Frame& f : frames) {
    ConvFrameDesc desc{
        w, h, f.fourcc, {f.planes[0], f.planes[1], f.planes[2]}, {f.strides[0], f.strides[1], f.strides[2]}};
    ConvPicture src;
    ASSERT_EQ(DescribePictureFromFourcc(&src, &desc), 0);
    Picture dst(kI420, w, h, true);
    ConvParams params{};
    ASSERT_EQ(ConverterConvert(c, &dst.pic, &src, &params), 0);
    if (first.empty()) first = dst.planes;
    // The first frame's result is the reference, so the other three are held to what I420 gave.
    EXPECT_EQ(dst.planes, first) << f.fourcc;
  }
  EXPECT_EQ(first[2], u);  // plane 2 holds U
  ConverterDestroy(c);
}

TEST(Converter, PackedYuvAndRgbCarryAlpha) {
  ConverterContext* c = ConverterCreate(nullptr);
  Picture vuya(kVUYA, 8, 2, true), bgra(kBGRA, 8, 2, true);
  for (size_t i = 0; i < vuya.planes[0].size(); i += 4) {
    // The bytes are V, U, Y and alpha. Neutral chroma makes the pixel a grey of 200, so blue must
    // come out as 200 whatever the matrix weights are.
    vuya.planes[0][i] = 128, vuya.planes[0][i + 1] = 128, vuya.planes[0][i + 2] = 200,
    vuya.planes[0][i + 3] = 77;
  }
  ASSERT_EQ(Convert(c, bgra, vuya), 0);
  EXPECT_EQ(bgra.planes[0][4 * 3 + 3], 77);
  EXPECT_EQ(bgra.planes[0][4 * 3 + 0], 200);
  Picture back(kAYUV, 8, 2, true);
  ASSERT_EQ(Convert(c, back, bgra), 0);
  // AYUV starts with alpha, followed by luma and chroma, so 77 and 200 now sit at bytes 0 and 1.
  EXPECT_EQ(back.planes[0][4 * 5 + 0], 77);
  EXPECT_EQ(back.planes[0][4 * 5 + 1], 200);
  EXPECT_EQ(back.planes[0][4 * 5 + 2], 128);
  ConverterDestroy(c);
}

}  // namespace
}  // namespace tvh::colour

namespace tvh::colour {
namespace {

// Planner modes turn an interlaced picture into a progressive one.
TEST(Converter, FieldTreatmentModes) {
  ConverterContext* c = ConverterCreate(nullptr);
  for (uint32_t mode : {1u, 2u, 3u}) {
    // Just the source is interlaced; it is the planner mode that makes this pair acceptable, which
    // the converter otherwise takes only in matching kinds.
    Picture src(kI420, 32, 32, true, false), dst(kI420, 32, 32, true);
    for (uint32_t y = 0; y < 32; ++y) std::memset(src.Row(0, y), y & 1 ? 200 : 40, 32);
    for (uint32_t y = 0; y < 16; ++y) {
      std::memset(src.Row(1, y), 128, 16), std::memset(src.Row(2, y), 128, 16);
    }
    ConvParams params{};
    params.plannerMode = mode;
    ASSERT_EQ(Convert(c, dst, src, params), 0) << mode;
    // The outer two rows at the top and bottom are left out, since the edge treatment acts on
    // them.
    for (uint32_t y = 2; y < 30; ++y) {
      const int v = dst.Row(0, y)[7];
      if (mode == 1) {
        EXPECT_GT(v, 45) << y;  // the two fields are blended
        EXPECT_LT(v, 195) << y;
      } else {
        // Mode 2 keeps the even rows, which hold 40, and mode 3 the odd rows, which hold 200.
        EXPECT_EQ(v, mode == 2 ? 40 : 200) << mode << " row " << y;  // one field only
      }
    }
    for (uint8_t v : dst.planes[1]) ASSERT_EQ(v, 128);
  }
  ConverterDestroy(c);
}

}  // namespace
}  // namespace tvh::colour

#include <cmath>

#include "colour/stages/filter_math.h"

namespace tvh::colour {
namespace {

// A plain model of a 2:1 vertical reduction of an 8-bit plane: Lanczos3 over eight rows,
// edges replicated, per field when interlaced.
std::vector<uint8_t> ModelHalveRows(const std::vector<uint8_t>& in, uint32_t width, uint32_t rows,
                                    bool fields) {
  double w[8], sum = 0;
  // The centre lies at 2.5, between the third and fourth tap, which are the two rows being merged.
  // Dividing by 2 stretches the window for the 2:1 reduction. Each weight is rounded to float
  // before it is added up.
  for (int t = 0; t < 8; ++t) sum += w[t] = float(WindowLanczos3(std::fabs(t - 2.5) / 2));
  double smallest = 1e30, largest = 0;
  for (double& v : w) {
    v /= sum;
    smallest = std::fmin(smallest, v), largest = std::fmax(largest, v);
  }
  // The shift is limited by the weight of the larger magnitude, which may be the negative one, so
  // that each scaled weight fits between -32 and 31.
  const int shift = FindCoefficientShift(31, -32, float(std::fabs(smallest) > largest ? smallest : largest));
  int16_t c[8];
  int32_t total = 0;
  for (int t = 0; t < 8; ++t) {
    // Rounds to the nearest integer, with halves away from zero on both sides.
    c[t] = int16_t(w[t] >= 0 ? std::trunc(w[t] * (1 << shift) + 0.5) : std::trunc(w[t] * (1 << shift) - 0.5));
    total += c[t];
  }
  // Rounding each weight alone can miss the total. The balance makes the sum exactly 1 << shift,
  // without which a flat area would change its level.
  BalanceCoefficientSum(c, total, 1 << shift, 8);
  std::vector<uint8_t> out(size_t(width) * (rows / 2));
  for (uint32_t y = 0; y < rows / 2; ++y) {
    const int f = fields ? int(y & 1) : 0, step = fields ? 2 : 1;
    const int fy = fields ? int(y >> 1) : int(y);
    const int fieldRows = fields ? (int(rows) - f + 1) / 2 : int(rows);
    for (uint32_t x = 0; x < width; ++x) {
      int s = 0;
      for (int t = 0; t < 8; ++t) {
        // The first tap is two rows above the pair: output row 0 reads rows -2 to 5, and the two
        // missing ones repeat row 0 of the field.
        int r = 2 * fy - 2 + t;
        r = r < 0 ? 0 : r >= fieldRows ? fieldRows - 1 : r;
        s += c[t] * in[size_t(r * step + f) * width + x];
      }
      const int v = (s + (1 << (shift - 1))) >> shift;
      out[size_t(y) * width + x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  return out;
}

TEST(Converter, ScalingEqualsTheWholePlaneModel) {
  for (bool interlaced : {false, true}) {
    const uint32_t w = 40, h = 328;  // several chunks of rows per slice
    Picture src(kI444, w, h, true, !interlaced);
    for (auto& plane : src.planes) {
      for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t((i * 71) ^ (i >> 4));
    }
    for (int threads : {1, 2, 3, 8}) {
      ConverterContext* c = ConverterCreate(nullptr);
      // The width does not change, so the row filter is the sole difference between source and
      // destination and the model covers all of it.
      Picture dst(kI444, w, h / 2, true, !interlaced);
      ConvParams params{};
      params.threadCount = threads;
      ASSERT_EQ(ConverterConvert(c, &dst.pic, &src.pic, &params), 0);
      for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(dst.planes[p], ModelHalveRows(src.planes[p], w, h, interlaced)) << threads << " threads";
      }
      ConverterDestroy(c);
    }
  }
}

}  // namespace
}  // namespace tvh::colour

namespace tvh::colour {
namespace {

TEST(Pictures, Describers) {
  uint8_t block[64] = {};
  // The offsets count from the base pointer passed in, block + 16, so luma at offset 16 lies at
  // block + 32.
  ConvFrameLayout layout{4, 2, Fourcc('I', '4', '2', '0'), 3, {4, 2, 2, 0}, {16, 0, 8, 0}};
  ConvPicture p;
  ASSERT_EQ(DescribePictureFromLayout(&p, block + 16, &layout), 0);
  EXPECT_EQ(p.format, uint32_t(kI420));
  EXPECT_EQ(p.planes[0], block + 32);
  EXPECT_EQ(p.planes[1], block + 24);  // V from the frame's third plane
  EXPECT_EQ(p.planes[2], block + 16);
  EXPECT_EQ(p.flags, 7);
  layout.offsets[1] = -16;  // a plane before the base
  ASSERT_EQ(DescribePictureFromLayout(&p, block + 16, &layout), 0);
  // Offsets are signed: block + 16 - 16 is the start of the block, and it belongs to U, which the
  // picture keeps in plane 2.
  EXPECT_EQ(p.planes[2], block);
  layout.fourcc = Fourcc('U', 'y', 'V', 'y');
  ASSERT_EQ(DescribePictureFromLayout(&p, block, &layout), 0);
  EXPECT_EQ(p.flags, 3);
  layout.fourcc = Fourcc('Q', 'Q', 'Q', 'Q');
  // On an unknown code the picture is still filled in, with no format and centred positions,
  // rather than left as it was after the previous call.
  EXPECT_EQ(DescribePictureFromLayout(&p, block, &layout), 2);
  EXPECT_EQ(p.format, uint32_t(kNoFormat));
  EXPECT_EQ(p.lumaPosition[0], 0.5f);
  ConvFrameDesc frame{4, 2, Fourcc('R', '3', '2', 'C'), {block, nullptr, nullptr}, {16, 0, 0}};
  ASSERT_EQ(DescribePictureFromFourcc(&p, &frame), 0);
  EXPECT_EQ(p.format, uint32_t(kBGRA));
  EXPECT_EQ(p.flags & kPictureFullRange, 0);
  EXPECT_EQ(DescribePictureFromFourcc(nullptr, &frame), 2);
}

// The describer takes every code as full range but the five legal-range aliases; the look-ahead's
// intake overrides that for its own list, which is its own affair.
TEST(Pictures, OnlyTheLegalAliasesAreDescribedAsLegalRange) {
  uint8_t block[64] = {};
  struct Code {
    // The names are for the failure messages, since a code can hold a byte that does not print,
    // such as the 10 that ends DPX10.
    const char* name;
    uint32_t fourcc;
    bool full;
  } codes[] = {{"RGBA", Fourcc('R', 'G', 'B', 'A'), true},  {"RGB3", Fourcc('R', 'G', 'B', '3'), true},
               {"R24P", Fourcc('R', '2', '4', 'P'), true},  {"R30P", Fourcc('R', '3', '0', 'P'), true},
               {"R48P", Fourcc('R', '4', '8', 'P'), true},  {"b64a", Fourcc('b', '6', '4', 'a'), true},
               {"AR10", Fourcc('A', 'R', '1', '0'), true},  {"AB10", Fourcc('A', 'B', '1', '0'), true},
               {"DPX10", Fourcc('D', 'P', 'X', 10), true},  {"BGRA", Fourcc('B', 'G', 'R', 'A'), true},
               {"argb", Fourcc('a', 'r', 'g', 'b'), false}, {"R24C", Fourcc('R', '2', '4', 'C'), false},
               {"R32C", Fourcc('R', '3', '2', 'C'), false}, {"UyVy", Fourcc('U', 'y', 'V', 'y'), false},
               {"YuYv", Fourcc('Y', 'u', 'Y', 'v'), false}};
  for (const Code& code : codes) {
    // The description is built but nothing is converted, so the planes need not have the size that
    // each format would require.
    ConvFrameDesc frame{4, 2, code.fourcc, {block, block + 16, block + 32}, {8, 8, 8}};
    ConvPicture p;
    ASSERT_EQ(DescribePictureFromFourcc(&p, &frame), 0) << code.name;
    EXPECT_EQ((p.flags & kPictureFullRange) != 0, code.full) << code.name;
  }
}

// X'Y'Z' codes carry no range: a source described as legal range converts exactly as a full-range one,
// into legal- and full-range Y'CbCr and RGB.
TEST(Xyz, TheSourceRangeFlagChangesNothing) {
  ConverterContext* c = ConverterCreate(nullptr);
  // A fixed seed makes the same bytes in every run, so a failure can be repeated.
  std::mt19937 rng(5);
  for (uint32_t from : {kXYZ8, kPXY8, kPXY12}) {
    for (uint32_t to : {kI420, kI444, kBGRA}) {
      for (bool fullOut : {false, true}) {
        SCOPED_TRACE(testing::Message() << from << " to " << to << (fullOut ? ", full range" : ""));
        Picture legal(from, 18, 8, false), full(from, 18, 8, true);
        for (size_t p = 0; p < legal.planes.size(); ++p) {
          for (size_t i = 0; i < legal.planes[p].size(); ++i) {
            const uint8_t b = uint8_t(rng());
            // Both pictures get the same byte. For the 12-bit format the odd bytes are the high
            // halves of the samples, and keeping 4 bits there holds each sample at or below 4095.
            legal.planes[p][i] = full.planes[p][i] = from == kPXY12 && i % 2 ? b & 15 : b;
          }
        }
        Picture a(to, 18, 8, fullOut), b(to, 18, 8, fullOut);
        ASSERT_EQ(Convert(c, a, legal), 0);
        ASSERT_EQ(Convert(c, b, full), 0);
        for (size_t p = 0; p < a.planes.size(); ++p) EXPECT_EQ(a.planes[p], b.planes[p]) << "plane " << p;
      }
    }
  }
  ConverterDestroy(c);
}

TEST(Converter, FieldSwapAndNegativeStrides) {
  ConverterContext* c = ConverterCreate(nullptr);
  Picture src(kI444, 8, 7, true, false), dst(kI444, 8, 7, true, false);
  // Each row holds 10 plus its number, so the checks can tell from a sample which row it came
  // from.
  for (uint32_t y = 0; y < 7; ++y) {
    for (int p = 0; p < 3; ++p) std::memset(src.Row(p, y), int(10 + y), 8);
  }
  ConvParams params{};
  params.flags = kParamFieldSwap;
  ASSERT_EQ(Convert(c, dst, src, params), 0);
  // The rows trade places in pairs: 0 with 1, 2 with 3 and 4 with 5.
  const int expect[7] = {11, 10, 13, 12, 15, 14, 16};  // the last row has no partner
  for (uint32_t y = 0; y < 7; ++y) EXPECT_EQ(dst.Row(2, y)[5], expect[y]) << y;
  // A source stored bottom-up.
  Picture up(kI444, 8, 7, true);
  for (int p = 0; p < 3; ++p) {
    // Points at the last row of the other picture and steps backwards from there, so the memory
    // that this Picture owns is not used and src has to stay alive.
    up.pic.planes[p] = src.Row(p, 6);
    up.pic.strides[p] = -src.pic.strides[p];
  }
  Picture out(kI444, 8, 7, true);
  params = {};
  ASSERT_EQ(ConverterConvert(c, &out.pic, &up.pic, &params), 0);
  // The first output row is the last one stored, 16, and the values fall by one from row to row.
  for (uint32_t y = 0; y < 7; ++y) EXPECT_EQ(out.Row(0, y)[0], 16 - int(y));
  ConverterDestroy(c);
}

// A caller's pool runs the worker slices; the instance makes none of its own.
class CountingPool final : public ConvWorkerPool {
 public:
  int runs = 0;
  // Runs the tasks one after another on the calling thread, last index first, so a slice that
  // needed the result of an earlier one would show up as a wrong picture. The work is finished
  // when this returns.
  void Run(int count, Task task, void* context) override {
    ++runs;
    for (int i = count - 1; i >= 0; --i) task(context, i);
  }
};

TEST(Converter, CallersPool) {
  CountingAllocator::Reset();
  ConverterContext* c = ConverterCreate(&CountingAllocator::Lookup);
  Picture src(kUYVY, 64, 64, true), dst(kI420, 64, 64, true), single(kI420, 64, 64, true);
  for (size_t i = 0; i < src.planes[0].size(); ++i) src.planes[0][i] = uint8_t(i * 11);
  CountingPool pool;
  ConvParams params{};
  params.threadCount = 4;
  params.workerPool = &pool;
  ASSERT_EQ(ConverterConvert(c, &dst.pic, &src.pic, &params), 0);
  EXPECT_GT(pool.runs, 0);
  params = {};
  // Forces the whole picture into a single slice, as the reference for the four slices that the
  // pool ran.
  params.flags = kParamOneSlice;
  ASSERT_EQ(ConverterConvert(c, &single.pic, &src.pic, &params), 0);
  EXPECT_EQ(dst.planes, single.planes);
  ConverterDestroy(c);
  EXPECT_EQ(CountingAllocator::live, 0);
}

}  // namespace
}  // namespace tvh::colour

namespace tvh::colour {
namespace {

// 4:2:0 to 4:2:2: each output row of phase y mod 2 filters four rows around row
// (y + 1) / 2 - 2 (cubic window at the default positions), per field when interlaced.
std::vector<uint8_t> ModelChromaUpV(const std::vector<uint8_t>& in, uint32_t width, uint32_t rows,
                                    bool fields) {
  // The two phases mirror each other and each adds up to 64, which is what the division by 64
  // below relies on to keep flat areas flat.
  static constexpr int16_t kPhase[2][4] = {{-2, 15, 56, -5}, {-5, 56, 15, -2}};
  std::vector<uint8_t> out(size_t(width) * rows * 2);
  for (uint32_t y = 0; y < 2 * rows; ++y) {
    const int f = fields ? int(y & 1) : 0, step = fields ? 2 : 1;
    const int fy = fields ? int(y >> 1) : int(y);
    const int fieldRows = fields ? (int(rows) - f + 1) / 2 : int(rows);
    // Output row 0 starts at input row -2 and row 1 at -1. In both, the weight of 56 falls on
    // input row 0, the nearest one.
    const int base = (fy + 1) / 2 - 2;
    for (uint32_t x = 0; x < width; ++x) {
      int s = 0;
      for (int k = 0; k < 4; ++k) {
        int r = base + k;
        r = r < 0 ? 0 : r >= fieldRows ? fieldRows - 1 : r;
        // The phase follows the row number inside the field; in an interlaced picture the number
        // in the frame would give all rows of a field the same phase.
        s += kPhase[fy % 2][k] * in[size_t(r * step + f) * width + x];
      }
      const int v = (s + 32) >> 6;
      out[size_t(y) * width + x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  return out;
}

TEST(Converter, ChromaUpsamplingEqualsTheWholePlaneModel) {
  for (bool interlaced : {false, true}) {
    const uint32_t w = 32, h = 216;
    Picture src(kI420, w, h, true, !interlaced);
    for (auto& plane : src.planes) {
      for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t((i * 53) ^ (i >> 2));
    }
    for (int threads : {1, 2, 3, 8}) {
      ConverterContext* c = ConverterCreate(nullptr);
      Picture dst(kI422, w, h, true, !interlaced);
      ConvParams params{};
      params.threadCount = threads;
      ASSERT_EQ(ConverterConvert(c, &dst.pic, &src.pic, &params), 0);
      for (int p = 1; p <= 2; ++p) {
        // Only the chroma planes are filtered here; the model gets half the width and half the
        // rows, because it counts input rows.
        EXPECT_EQ(dst.planes[p], ModelChromaUpV(src.planes[p], w / 2, h / 2, interlaced)) << threads;
      }
      ConverterDestroy(c);
    }
  }
}

}  // namespace
}  // namespace tvh::colour

namespace tvh::colour {
namespace {

// The rounding table keeps neutral chroma neutral between the ranges.
TEST(Converter, RangeChangesKeepChromaNeutral) {
  ConverterContext* c = ConverterCreate(nullptr);
  for (bool toFull : {true, false}) {
    // Source and destination always have opposite ranges, so both directions of the map are used.
    Picture src(kI420, 16, 8, !toFull), dst(kI420, 16, 8, toFull);
    src.Fill(128);
    // The first two rows hold the source range's top and bottom codes, 235 and 16 or 255 and 0,
    // which must land on the ends of the other range.
    std::memset(src.Row(0, 0), toFull ? 235 : 255, 16);
    std::memset(src.Row(0, 1), toFull ? 16 : 0, 16);
    ASSERT_EQ(Convert(c, dst, src), 0);
    EXPECT_EQ(dst.Row(0, 0)[2], toFull ? 255 : 235);
    EXPECT_EQ(dst.Row(0, 1)[2], toFull ? 0 : 16);
    for (uint8_t v : dst.planes[1]) ASSERT_EQ(v, 128) << toFull;
    for (uint8_t v : dst.planes[2]) ASSERT_EQ(v, 128) << toFull;
  }
  ConverterDestroy(c);
}

}  // namespace
}  // namespace tvh::colour

namespace tvh::colour {
namespace {

// A strong reduction in one step per halving: no intermediate size falls below the target.
TEST(Converter, StrongReductionInManySteps) {
  ConverterContext* c = ConverterCreate(nullptr);
  // The width falls by a factor of 256, which is eight halvings, and the height by 128, which is
  // seven, so one direction reaches its target before the other.
  Picture src(kI420, 1024, 512, true), dst(kI420, 4, 4, true);
  src.Fill(99);
  ASSERT_EQ(Convert(c, dst, src), 0);
  for (auto& plane : dst.planes) {
    for (uint8_t v : plane) ASSERT_EQ(v, 99);
  }
  ConverterDestroy(c);
}

}  // namespace
}  // namespace tvh::colour

namespace tvh::colour {
namespace {

// Options across a spread of layouts: every call returns 0 or 3, and stays inside the
// caller's buffers (run under the address sanitizer).
TEST(Converter, OptionsAcrossFormats) {
  const uint32_t formats[] = {kI420, kNV12, kUYVY, kBGRA, kW210, kV210,
                              kY416, kPXY8, kR24P, kY41P, kYUV9, kP010};
  uint8_t mask[16 * 8];
  std::memset(mask, 180, sizeof(mask));
  ConvOverlay node{nullptr, 0, mask, 8, 4, 16, 8};
  ConverterContext* c = ConverterCreate(nullptr);
  int converted = 0;
  for (int option = 0; option < 10; ++option) {
    for (uint32_t s : formats) {
      for (uint32_t d : formats) {
        // Planner modes 2 and 3 pick one field, so those two options run with pictures marked as
        // interlaced.
        const bool interlaced = option == 5 || option == 6;
        // Option 7 also scales, from 48x32 to 96x48, so that three threads have resampling to
        // share.
        const uint32_t w = option == 7 ? 96 : 48, h = option == 7 ? 48 : 32;
        Picture src(s, 48, 32, false, !interlaced), dst(d, w, h, false, !interlaced);
        for (auto& plane : src.planes) {
          for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(i * 7);
        }
        ConvParams params{};
        switch (option) {
          case 0:
            params.brightness = 30;
            break;
          case 1:
            params.detail = 40;
            break;
          case 2:
            // A conversion can move the node to make it fit, so the position is set again before
            // each one.
            params.overlays = &node, node.x = 8, node.y = 4;
            break;
          case 3:
            params.squareChroma = 1;
            break;
          case 4:
            params.flags = kParamFieldSwap;
            break;
          case 5:
            params.plannerMode = 2;
            break;
          case 6:
            params.plannerMode = 3;
            break;
          case 7:
            params.threadCount = 3;
            break;
          case 8:
            params.verticalFlip = 1, params.flags = kParamFloat;
            break;
          case 9:
            // Insets of 4 at the top and bottom leave 24 of the 32 rows, so this option scales the
            // picture besides painting a border.
            params.insets[0] = params.insets[2] = 0, params.insets[1] = params.insets[3] = 4;
            break;
        }
        const int r = ConverterConvert(c, &dst.pic, &src.pic, &params);
        ASSERT_TRUE(r == 0 || r == 3)
            << option << " " << PixelFormatName(s) << " " << PixelFormatName(d) << " " << r;
        converted += r == 0;
      }
    }
  }
  // There are 10 x 12 x 12 = 1440 calls. The bound keeps the test from passing when most of them
  // are answered with 3.
  EXPECT_GT(converted, 900);
  ConverterDestroy(c);
}

}  // namespace
}  // namespace tvh::colour
