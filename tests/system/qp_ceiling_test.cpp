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

// One frame of `shape` under `rateMode` at 40 kbit/s and a buffer of 16,000 bits, which the settings
// check raises to hold an I picture at its coarsest coding; `adjust` sets the case's own fields first.
template <typename Adjust>
EncoderSettings OneFrameBelowItsIntraPicture(TestHost& host, const SessionShape& shape, int32_t rateMode,
                                             Adjust adjust) {
  EncoderSettings s = SettingsFor(shape, host.getRc());
  s.bit_rate_mode = rateMode;
  s.bit_rate = s.max_bit_rate = 40000;
  s.vbv_buffer_units = TV_VBV_UNITS_BITS;
  s.bit_rate_buffer_size = 16000;
  s.hrd_maintain = 1;
  adjust(s);
  EXPECT_NE(h264OutVideoChkSettings(host.getRc(), &s, TV_CHECK_ADJUST | TV_CHECK_DERIVE_LEVEL),
            TV_RESULT_ERROR);
  return s;
}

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
  const EncoderSettings s = OneFrameBelowItsIntraPicture(
      host, shape, row.rateMode, [&](EncoderSettings& e) { e.max_quant = row.maxQuant; });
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

// An I picture of noise over the whole sample range, far above a buffer of 16,000 bits, reaches the last
// resort, which codes every macroblock at QP 51, none kept finer by the offsets of adaptive quantisation
// or of the intra-refresh band. Where even that breaks the buffer the session reports it. A frame follows
// it: the stream's last picture keeps no target fullness behind it, and may take more of the buffer.
struct FinerOffsetRow {
  const char* name;
  int32_t aqStrength;  // adaptive_quant_strength[0]
  int32_t airMode;
  int32_t airQpOffset;
  bool breaks;  // the picture at QP 51 throughout is still too large
};

class LastResort : public ::testing::TestWithParam<FinerOffsetRow> {};

TEST_P(LastResort, CodesEveryMacroblockOfAnIntraPictureAt51) {
  const FinerOffsetRow& row = GetParam();
  TestHost host;
  SessionShape shape;
  shape.width = 352;
  shape.height = 288;
  shape.frames = 2;
  const EncoderSettings s = OneFrameBelowItsIntraPicture(host, shape, TV_RATE_VBR, [&](EncoderSettings& e) {
    e.adaptive_quant_strength[0] = row.aqStrength;
    e.air_mode = row.airMode;
    e.air_qp_offset = row.airQpOffset;
  });
  ClipSpec clip = SessionClip(s, shape);
  clip.noise = 128;
  MemoryOutputStream output(1 << 20);
  const SessionRun run = RunSession(s, shape, clip, host.getRc(), output.stream());
  ASSERT_EQ(run.framesAccepted, 2);
  EXPECT_EQ(run.done, row.breaks ? TV_RESULT_ERROR : TV_RESULT_OK);
  const std::vector<MemoryOutputStream::SideRecord> statistics = output.SideRecordsWithId(TV_SIDE_STATISTICS);
  ASSERT_EQ(statistics.size(), 2u);
  const auto picture = statistics.front().As<EncoderStatisticsInfo>();
  EXPECT_EQ(picture.lastMinQp, 51.0);
  EXPECT_EQ(picture.lastMaxQp, 51.0);
}

INSTANTIATE_TEST_SUITE_P(Rows, LastResort,
                         ::testing::Values(FinerOffsetRow{"AdaptiveQuantisation", 100, 0, 0, true},
                                           FinerOffsetRow{"IntraRefreshBand", 100, 2, -10, false}),
                         [](const ::testing::TestParamInfo<FinerOffsetRow>& info) {
                           return info.param.name;
                         });

INSTANTIATE_TEST_SUITE_P(
    Rows, QpCeiling,
    ::testing::Values(CeilingRow{"VbrAtZero", TV_PICTURE_PROGRESSIVE, TV_RATE_VBR, 0},
                      CeilingRow{"CbrFieldsAtTen", TV_PICTURE_INTERLACED, TV_RATE_CBR, 10},
                      CeilingRow{"QpModelMbaffAtThirty", TV_PICTURE_MBAFF, TV_RATE_QP_MODEL, 30}),
    [](const ::testing::TestParamInfo<CeilingRow>& info) { return info.param.name; });

}  // namespace
}  // namespace tvh::test
