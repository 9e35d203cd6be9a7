// A stream tells how long its frames last only through the pic_struct of each picture timing SEI, and
// only where the SPS sets pic_struct_present_flag (Table D-1, E.2.1); that flag and the buffer model's
// delays promise a picture timing SEI in every access unit, and none is written without them (D.2.2).
// Each row is a session whose settings once broke that: a pulldown the stream could not signal, kept by
// the check without a word and timed by the buffer model's delays all the same, or a pic_struct_present_flag
// without any picture timing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "case_runner.h"
#include "settings_sweep.h"
#include "support/host.h"

namespace tvh::test {
namespace {

struct SignallingRow {
  const char* name;
  CaseSpec settings;
  int32_t pulldownAfterCheck;  // video_pulldown_flag as the check leaves it
  bool toldByE47;              // the check says why it turned the pulldown off
};

CaseSpec Case(uint32_t preset, int width, int height, int frames, std::vector<Assignment> fields,
              std::vector<int32_t> requests = {}, double frameRate = 0) {
  CaseSpec c;
  c.frameRate = frameRate;
  c.preset = preset;
  c.width = width;
  c.height = height;
  c.structure = TV_PICTURE_PROGRESSIVE;
  c.frames = frames;
  c.fields = std::move(fields);
  for (size_t i = 0; i < requests.size(); ++i)
    c.events.push_back({static_cast<int>(i), FrameEvent::kPictureType, requests[i]});
  return c;
}

std::vector<SignallingRow> Rows() {
  return {
      // 3:2 pulldown under a vui_presentation in its bit form without pic_struct_present_flag, with the
      // NAL HRD: the output delays followed a cadence that no picture timing named.
      {"CadenceWithoutPicStructBit",
       Case(TV_PRESET_HIGH, 64, 48, 6,
            {{"vui_presentation", 1 | 0x40 | 0x80}, {"fixed_frame_rate", 1}, {"video_pulldown_flag", 1}}, {},
            29.97),
       TV_PULLDOWN_NONE, true},
      // Frame doubling in the long-GOP class, whose own vui_presentation leaves pic_struct out.
      {"DoublingOnTheLongGopClassVui", Case(78, 0, 0, 3, {{"video_pulldown_flag", 7}}), TV_PULLDOWN_NONE,
       true},
      // Frame tripling in an intra class of fixed VUI, which writes no picture timing at all.
      {"TriplingOnAFixedIntraVui", Case(106, 0, 0, 2, {{"video_pulldown_flag", 8}}), TV_PULLDOWN_NONE, true},
      // Frame doubling in a stream type that writes no SEI at all.
      {"DoublingInAStreamWithoutSei",
       Case(TV_PRESET_HIGH, 64, 48, 3, {{"stream_type", 3}, {"video_pulldown_flag", 7}}), TV_PULLDOWN_NONE,
       true},
      // No picture timing and no buffer model: the SPS promised a picture timing SEI in every access unit.
      {"PicStructFlagWithoutPictureTiming",
       Case(TV_PRESET_HIGH, 64, 48, 3, {{"write_pic_timing_sei", 0}, {"hrd_maintain", 0}}), TV_PULLDOWN_NONE,
       false},
      {"DoublingWithoutPictureTiming",
       Case(TV_PRESET_HIGH, 64, 48, 3,
            {{"write_pic_timing_sei", 0}, {"hrd_maintain", 0}, {"video_pulldown_flag", 7}}),
       TV_PULLDOWN_NONE, true},
      // The class that writes every pic_struct as 0, with the host's structures: a doubled frame, then a
      // plain one, timed four fields apart under pic_struct 0.
      {"HostStructuresInAFramePicStructClass",
       Case(26, 64, 48, 3,
            {{"bit_rate_mode", TV_RATE_VBR},
             {"hrd_maintain", 1},
             {"fixed_frame_rate", 1},
             {"video_pulldown_flag", 6}},
            {7, 0, 0}),
       TV_PULLDOWN_NONE, true},
  };
}

void PrintTo(const SignallingRow& row, std::ostream* os) {
  *os << row.name;
}

bool SawE47(const std::vector<std::string>& errors) {
  for (const std::string& e : errors) {
    if (e.find("Logical restriction E47(") != std::string::npos &&
        e.find("Adjusted to VIDEO_PULLDOWN_NONE.") != std::string::npos)
      return true;
  }
  return false;
}

class PictureStructureSignalling : public ::testing::TestWithParam<SignallingRow> {};

// The check as a host runs it, then the session through every check of the settings sweep: among them
// D.2.2's presence rule, each frame's pic_struct against its pulldown and, with fixed_frame_rate_flag,
// each output time stepping by the pic_struct it signals (two ticks without one).
TEST_P(PictureStructureSignalling, TimesFramesOnlyByTheStructureItSignals) {
  const SignallingRow& row = GetParam();
  {
    // One test host at a time: this one goes before the session's comes.
    TestHost host;
    EncoderSettings checked;
    ASSERT_NE(BuildSettings(row.settings, host.getRc(), &checked), TV_RESULT_ERROR) << Describe(row.settings);
    EXPECT_EQ(checked.video_pulldown_flag, row.pulldownAfterCheck);
    const std::vector<std::string> errors = host.Texts(MessageKind::kError);
    std::string said;
    for (const std::string& e : errors) said += "\n  " + e;
    EXPECT_EQ(SawE47(errors), row.toldByE47) << "the check's errors:" << said;
  }
  const CaseOutcome outcome = RunCase(row.settings, std::chrono::seconds(120));
  ASSERT_NE(outcome.status, CaseOutcome::kSkipped) << outcome.kind;
  EXPECT_EQ(outcome.status, CaseOutcome::kPassed) << "[" << outcome.kind << "] " << outcome.detail << "\n"
                                                  << Describe(row.settings);
}

INSTANTIATE_TEST_SUITE_P(Rows, PictureStructureSignalling, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<SignallingRow>& info) { return info.param.name; });

}  // namespace
}  // namespace tvh::test
