// A QP ceiling (max_quant) does not bind the rate control's re-coding of a picture that breaks the
// buffer: the buffer checks bound an I picture at its coarsest coding whatever the ceiling, and the
// coder must stay within that bound when the host asks for fine pictures.
#include <gtest/gtest.h>

#include "encoder/buffer_check.h"
#include "public_session.h"
#include "settings/coarsest_coding.h"
#include "support/host.h"

namespace tvh::test {
namespace {

struct CeilingRow {
  const char* name;
  int structure;
  int32_t rateMode;
  int32_t maxQuant;
};

class QpCeiling : public ::testing::TestWithParam<CeilingRow> {};

TEST_P(QpCeiling, IntraPictureStaysWithinItsCoarsestBound) {
  const CeilingRow& row = GetParam();
  TestHost host;
  SessionShape shape;
  shape.width = 720;
  shape.height = 576;
  shape.frames = 1;
  shape.structure = row.structure;
  EncoderSettings s = SettingsFor(shape, host.getRc());
  s.bit_rate_mode = row.rateMode;
  s.bit_rate = s.max_bit_rate = 40000;
  s.vbv_buffer_units = TV_VBV_UNITS_BITS;
  s.bit_rate_buffer_size = 16000;
  s.max_quant = row.maxQuant;
  s.hrd_maintain = 1;
  ASSERT_NE(h264OutVideoChkSettings(host.getRc(), &s, TV_CHECK_ADJUST | TV_CHECK_DERIVE_LEVEL),
            TV_RESULT_ERROR);
  ClipSpec clip = SessionClip(s, shape);
  clip.noise = 40;  // the texture the bound was measured on
  clip.panX = 3.5;
  MemoryOutputStream output(1 << 20);
  const SessionRun run = RunSession(s, shape, clip, host.getRc(), output.stream());
  ASSERT_EQ(run.framesAccepted, 1);
  EXPECT_EQ(run.done, TV_RESULT_OK);
  const testing::BufferCheck check = testing::CheckBuffer(output.bytes());
  ASSERT_TRUE(check.hrd);
  for (const std::string& fault : check.faults) ADD_FAILURE() << fault;
  ASSERT_FALSE(check.unitBits.empty());
  EXPECT_LE(check.unitBits[0], settings::CoarsestPictureBitsOf(s).intraAccessUnit);
}

// Where even the coarsest coding breaks the buffer (an I picture of noise over the whole sample range,
// far above a buffer of 16,000 bits), the last resort codes every macroblock at QP 51, none kept finer by
// the offsets of adaptive quantisation, and the session reports the break.
TEST(LastResort, CodesEveryMacroblockOfAnIntraPictureAt51) {
  TestHost host;
  SessionShape shape;
  shape.width = 352;
  shape.height = 288;
  shape.frames = 1;
  EncoderSettings s = SettingsFor(shape, host.getRc());
  s.bit_rate_mode = TV_RATE_VBR;
  s.bit_rate = s.max_bit_rate = 40000;
  s.vbv_buffer_units = TV_VBV_UNITS_BITS;
  s.bit_rate_buffer_size = 16000;
  s.hrd_maintain = 1;
  s.adaptive_quant_strength[0] = 100;
  ASSERT_NE(h264OutVideoChkSettings(host.getRc(), &s, TV_CHECK_ADJUST | TV_CHECK_DERIVE_LEVEL),
            TV_RESULT_ERROR);
  ClipSpec clip = SessionClip(s, shape);
  clip.noise = 128;
  MemoryOutputStream output(1 << 20);
  const SessionRun run = RunSession(s, shape, clip, host.getRc(), output.stream());
  ASSERT_EQ(run.framesAccepted, 1);
  EXPECT_EQ(run.done, TV_RESULT_ERROR);
  const std::vector<MemoryOutputStream::SideRecord> statistics = output.SideRecordsWithId(TV_SIDE_STATISTICS);
  ASSERT_EQ(statistics.size(), 1u);
  const auto picture = statistics.front().As<EncoderStatisticsInfo>();
  EXPECT_EQ(picture.lastMinQp, 51.0);
  EXPECT_EQ(picture.lastMaxQp, 51.0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, QpCeiling,
    ::testing::Values(CeilingRow{"VbrAtZero", TV_PICTURE_PROGRESSIVE, TV_RATE_VBR, 0},
                      CeilingRow{"CbrFieldsAtTen", TV_PICTURE_INTERLACED, TV_RATE_CBR, 10},
                      CeilingRow{"QpModelMbaffAtThirty", TV_PICTURE_MBAFF, TV_RATE_QP_MODEL, 30}),
    [](const ::testing::TestParamInfo<CeilingRow>& info) { return info.param.name; });

}  // namespace
}  // namespace tvh::test
