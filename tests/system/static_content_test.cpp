// One noisy picture put again and again, under the rate control of its preset and under CBR: the pictures
// after the first cost next to nothing beside a picture model fitted to the first, and the look-ahead's
// buffer estimate of the pictures ahead reaches sizes that overflowed a 32-bit product. The session ends
// well and the stream keeps its buffer model; the sanitizer builds check the arithmetic on the way.
#include <gtest/gtest.h>

#include "encoder/buffer_check.h"
#include "public_session.h"
#include "support/host.h"

namespace tvh::test {
namespace {

struct StaticRow {
  const char* name;
  int width;
  int height;
  int frames;
  int32_t rateMode;  // -1: the preset's own
};

class StaticContent : public ::testing::TestWithParam<StaticRow> {};

TEST_P(StaticContent, KeepsTheBufferModel) {
  const StaticRow& row = GetParam();
  TestHost host;
  EncoderSettings s;
  h264OutVideoDefaultSettings(TV_PRESET_HIGH, row.width, row.height, TV_PICTURE_PROGRESSIVE, host.getRc(), &s,
                              nullptr, 25.0);
  if (row.rateMode >= 0) s.bit_rate_mode = row.rateMode;
  s.num_threads = 1;
  ASSERT_NE(h264OutVideoChkSettings(host.getRc(), &s, TV_CHECK_ADJUST | TV_CHECK_DERIVE_LEVEL),
            TV_RESULT_ERROR);
  ClipSpec clip;
  clip.width = s.def_horizontal_size;
  clip.height = s.def_vertical_size;
  clip.noise = 127;
  std::vector<uint8_t> picture = PackPlanar(GenerateFrame(clip, 0));

  MemoryOutputStream output(1 << 22);
  EncoderHandle* handle = h264OutVideoNew(host.getRc(), &s);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(h264OutVideoInit(handle, output.stream(), 0, nullptr), TV_RESULT_OK);
  for (int i = 0; i < row.frames; ++i) {
    ASSERT_EQ(h264OutVideoPutFrame(handle, picture.data(), uint32_t(clip.width), uint32_t(clip.width),
                                   uint32_t(clip.height), TV_FOURCC_I420, 0, nullptr),
              TV_RESULT_OK)
        << "frame " << i;
  }
  EXPECT_EQ(h264OutVideoDone(handle, 0), TV_RESULT_OK);
  h264OutVideoFree(handle);
  const testing::BufferCheck check = testing::CheckBuffer(output.bytes());
  EXPECT_TRUE(check.hrd);
  for (const std::string& fault : check.faults) ADD_FAILURE() << fault;
}

INSTANTIATE_TEST_SUITE_P(Rows, StaticContent,
                         ::testing::Values(StaticRow{"PresetRateSmall", 176, 128, 44, -1},
                                           StaticRow{"PresetRateQvga", 320, 240, 60, -1},
                                           StaticRow{"CbrSmall", 176, 128, 44, TV_RATE_CBR}),
                         [](const ::testing::TestParamInfo<StaticRow>& info) { return info.param.name; });

}  // namespace
}  // namespace tvh::test
