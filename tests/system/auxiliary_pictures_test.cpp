// Alpha planes through the public interface: plane 3 of each frame record becomes the auxiliary coded
// picture of its access unit, and a decoder of the primary pictures plays the stream as it would without.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "support/clip.h"
#include "support/decoder.h"
#include "support/host.h"
#include "tarvenholme/tarvenholme.h"

namespace {

// Encodes seven frames whose alpha edge moves, then reads the NAL unit types straight from the
// bytes to check slice order and counts. Only the last step needs a decoder.
TEST(AuxiliaryPictures, PlaneThreeGoesOutAsTheAuxiliaryPictureOfEachAccessUnit) {
  constexpr int kWidth = 96;
  constexpr int kHeight = 64;
  constexpr int kFrames = 7;
  tvh::test::TestHost host;
  tvh::test::MemoryOutputStream output;
  EncoderSettings settings{};
  ASSERT_NE(h264OutVideoDefaultSettings(TV_PRESET_HIGH, kWidth, kHeight, TV_PICTURE_PROGRESSIVE, host.getRc(),
                                        &settings, nullptr, 25.0),
            1);
  settings.bit_rate_mode = TV_RATE_CONST_QP;
  settings.quant_pI = 26;
  settings.quant_pP = 28;
  settings.quant_pB = 30;
  settings.reordering_delay = 3;  // B pictures, several pictures in flight
  settings.idr_interval = 4;
  // Two slices per picture: the check of the unit types below relies on it, expecting two primary
  // slices and then two of type 19.
  settings.slice_arg = 2;
  settings.aux_format_idc = 1;
  settings.alpha_opaque_value = 255;
  ASSERT_NE(h264OutVideoChkSettings(host.getRc(), &settings, TV_CHECK_ADJUST), 1);
  EncoderHandle* handle = h264OutVideoNew(host.getRc(), &settings);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(h264OutVideoInit(handle, output.stream(), 0, nullptr), 0);

  tvh::test::ClipSpec clip;
  clip.width = kWidth;
  clip.height = kHeight;
  std::vector<uint8_t> alpha(static_cast<size_t>(kWidth * kHeight));
  for (int i = 0; i < kFrames; ++i) {
    tvh::test::Picture picture = tvh::test::GenerateFrame(clip, i);
    for (int y = 0; y < kHeight; ++y) {
      // The edge moves four samples a frame: opaque from x = 21 in frame 0 and from x = 45 in
      // frame 6, so no two alpha planes are alike.
      for (int x = 0; x < kWidth; ++x) alpha[static_cast<size_t>(y * kWidth + x)] = x > 4 * i + 20 ? 255 : 0;
    }
    InputFrame frame{};
    frame.width = kWidth;
    frame.height = kHeight;
    frame.fourcc = TV_FOURCC_I420;
    uint8_t** planes[3] = {&frame.plane0, &frame.plane1, &frame.plane2};
    uint32_t* lineSizes[3] = {&frame.lineSize0, &frame.lineSize1, &frame.lineSize2};
    for (int p = 0; p < 3; ++p) {
      *planes[p] = picture.planes[p].Row(0);
      *lineSizes[p] = static_cast<uint32_t>(picture.planes[p].stride);
    }
    frame.plane3 = alpha.data();
    frame.lineSize3 = kWidth;
    // The next pass overwrites alpha, and picture ends with this one, so the samples must have
    // been read by the time the call returns, even with pictures in flight.
    ASSERT_EQ(h264OutVideoPutFrameV(handle, &frame, 0, nullptr), 0);
  }
  ASSERT_EQ(h264OutVideoDone(handle, 0), 0);
  h264OutVideoFree(handle);

  // Each run of primary slices (types 1 and 5) is followed by as many auxiliary slices (type 19).
  const std::vector<uint8_t> stream = output.bytes();
  std::vector<uint32_t> types;
  // A four-byte start code matches too, by its last three bytes. The low five bits of the byte
  // after it are the unit type: 0x65 gives 5.
  for (size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) types.push_back(stream[i + 3] & 31u);
  }
  int pictures = 0;
  int extensions = 0;
  for (size_t i = 0; i < types.size(); ++i) {
    extensions += types[i] == 13 ? 1 : 0;
    const bool primary = types[i] == 1 || types[i] == 5;
    // Counts a picture at its first slice only. Two pictures with no auxiliary slices between them
    // would merge into one run and fail the count.
    if (!primary || (i > 0 && (types[i - 1] == 1 || types[i - 1] == 5))) continue;
    ++pictures;
    ASSERT_LT(i + 3, types.size());
    EXPECT_EQ(types[i + 1], types[i]);
    EXPECT_EQ(types[i + 2], 19u);
    EXPECT_EQ(types[i + 3], 19u);
  }
  EXPECT_EQ(pictures, kFrames);
  EXPECT_EQ(extensions, 2);  // with the SPS of each IDR picture

  // Comes after the structural checks, so they still run in a build without the decoder.
  if (!tvh::test::DecoderAvailable()) GTEST_SKIP() << "built without the decoder";
  const tvh::test::DecodedStream decoded = tvh::test::DecodeAnnexB(stream);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  // One picture per frame: auxiliary pictures given out as pictures of their own would raise the
  // count above seven.
  EXPECT_EQ(decoded.pictures.size(), static_cast<size_t>(kFrames));
}

}  // namespace
