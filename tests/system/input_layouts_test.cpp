// One picture handed over in different layouts of the same samples encodes to the same stream:
// the input conversion is exact for every planar and semi-planar 4:2:0 order, and the packed 4:2:2
// layouts agree among themselves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "public_session.h"
#include "support/host.h"

namespace tvh::test {
namespace {

constexpr uint32_t kWidth = 96, kHeight = 64, kFrames = 6;

// Frame t of a moving picture: luma, and Cb and Cr that differ from each other, so that a
// swapped chroma order changes the stream.
struct Frame {
  std::vector<uint8_t> y, cb, cr;
  explicit Frame(uint32_t t) : y(kWidth * kHeight), cb(kWidth * kHeight / 4), cr(kWidth * kHeight / 4) {
    for (uint32_t r = 0; r < kHeight; ++r) {
      for (uint32_t c = 0; c < kWidth; ++c) y[r * kWidth + c] = uint8_t(16 + ((c + 2 * t) * 3 + r * 5) % 200);
    }
    for (uint32_t r = 0; r < kHeight / 2; ++r) {
      for (uint32_t c = 0; c < kWidth / 2; ++c) {
        cb[r * kWidth / 2 + c] = uint8_t(64 + (c + t) * 2 % 128);
        cr[r * kWidth / 2 + c] = uint8_t(192 - (r * 3 + t) % 128);
      }
    }
  }
};

bool IsPacked422(uint32_t fourcc) {
  return fourcc == TV_FOURCC_UYVY || fourcc == TV_FOURCC_UYVY_C || fourcc == TV_FOURCC_YUY2 ||
         fourcc == TV_FOURCC_YUYV_C;
}

std::vector<uint8_t> Encode(uint32_t fourcc) {
  TestHost host;
  MemoryOutputStream output;
  SessionShape shape;
  shape.width = kWidth, shape.height = kHeight, shape.frames = kFrames;
  const EncoderSettings settings = SettingsFor(shape, host.getRc());
  EncoderHandle* handle = h264OutVideoNew(host.getRc(), &settings);
  EXPECT_NE(handle, nullptr);
  if (!handle) return {};
  EXPECT_EQ(h264OutVideoInit(handle, output.stream(), 0, nullptr), TV_RESULT_OK);
  for (uint32_t t = 0; t < kFrames; ++t) {
    const Frame f(t);
    std::vector<uint8_t> chroma(kWidth * kHeight / 2);
    InputFrame input{};
    input.width = kWidth, input.height = kHeight, input.fourcc = fourcc;
    input.plane0 = const_cast<uint8_t*>(f.y.data()), input.lineSize0 = kWidth;
    const size_t quarter = f.cb.size();
    std::vector<uint8_t> packed;
    if (IsPacked422(fourcc)) {
      // Each chroma row serves two picture rows; UYVY orders a pair U Y V Y, YUY2 Y U Y V.
      const bool chromaFirst = fourcc == TV_FOURCC_UYVY || fourcc == TV_FOURCC_UYVY_C;
      packed.resize(size_t(2) * kWidth * kHeight);
      for (uint32_t r = 0; r < kHeight; ++r) {
        for (uint32_t c = 0; c < kWidth; c += 2) {
          uint8_t* pair = &packed[size_t(2) * (r * kWidth + c)];
          const size_t chromaAt = (r / 2) * (kWidth / 2) + c / 2;
          const uint8_t y0 = f.y[r * kWidth + c], y1 = f.y[r * kWidth + c + 1];
          if (chromaFirst) {
            pair[0] = f.cb[chromaAt], pair[1] = y0, pair[2] = f.cr[chromaAt], pair[3] = y1;
          } else {
            pair[0] = y0, pair[1] = f.cb[chromaAt], pair[2] = y1, pair[3] = f.cr[chromaAt];
          }
        }
      }
      input.plane0 = packed.data(), input.lineSize0 = 2 * kWidth;
    } else if (fourcc == TV_FOURCC_NV12 || fourcc == TV_FOURCC_NV21) {
      const bool cbFirst = fourcc == TV_FOURCC_NV12;
      for (size_t i = 0; i < quarter; ++i) {
        chroma[2 * i] = cbFirst ? f.cb[i] : f.cr[i];
        chroma[2 * i + 1] = cbFirst ? f.cr[i] : f.cb[i];
      }
      input.plane1 = chroma.data(), input.lineSize1 = kWidth;
    } else {
      // Planes in memory order: Cb, Cr for I420 and IYUV, Cr, Cb for YV12.
      const bool cbFirst = fourcc != TV_FOURCC_YV12;
      std::memcpy(chroma.data(), cbFirst ? f.cb.data() : f.cr.data(), quarter);
      std::memcpy(chroma.data() + quarter, cbFirst ? f.cr.data() : f.cb.data(), quarter);
      input.plane1 = chroma.data(), input.plane2 = chroma.data() + quarter;
      input.lineSize1 = input.lineSize2 = kWidth / 2;
    }
    EXPECT_EQ(h264OutVideoPutFrameV(handle, &input, 0, nullptr), 0) << "frame " << t;
  }
  EXPECT_EQ(h264OutVideoDone(handle, 0), TV_RESULT_OK);
  h264OutVideoFree(handle);
  return output.bytes();
}

TEST(InputLayouts, OnePictureInEveryFourTwoZeroLayoutEncodesToTheSameStream) {
  const std::vector<uint8_t> reference = Encode(TV_FOURCC_I420);
  ASSERT_GT(reference.size(), 100u);
  for (uint32_t fourcc : {TV_FOURCC_IYUV, TV_FOURCC_YV12, TV_FOURCC_NV12, TV_FOURCC_NV21}) {
    SCOPED_TRACE(testing::Message() << "FourCC " << std::string(reinterpret_cast<const char*>(&fourcc), 4));
    EXPECT_EQ(Encode(fourcc), reference);
  }
}

// UyVy and YuYv name the layouts of UYVY and YUY2 with the same (legal) levels.
TEST(InputLayouts, PackedFourTwoTwoAliasesEncodeToTheStreamOfTheirLayout) {
  const std::vector<uint8_t> uyvy = Encode(TV_FOURCC_UYVY);
  ASSERT_GT(uyvy.size(), 100u);
  EXPECT_EQ(Encode(TV_FOURCC_YUY2), uyvy);
  EXPECT_EQ(Encode(TV_FOURCC_UYVY_C), uyvy);
  EXPECT_EQ(Encode(TV_FOURCC_YUYV_C), uyvy);
}

}  // namespace
}  // namespace tvh::test
