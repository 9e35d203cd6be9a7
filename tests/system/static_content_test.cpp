// One picture shown again and again, under the rate control of its preset and under CBR: the look-ahead
// then sees pictures that cost next to nothing beside a picture model fitted to the first, and its buffer
// estimate of the pictures ahead reaches sizes that overflowed 32-bit products. The stream keeps its
// buffer model and the session ends well; the sanitizer builds check the arithmetic on the way.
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
  SessionShape shape;
  shape.frames = row.frames;
  ClipSpec clip = SessionClip(s, shape);
  clip.panX = clip.panY = 0;
  clip.noise = 0;
  MemoryOutputStream output(1 << 22);
  const SessionRun run = RunSession(s, shape, clip, host.getRc(), output.stream());
  ASSERT_EQ(run.framesAccepted, row.frames);
  EXPECT_EQ(run.done, TV_RESULT_OK);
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
