// Each frame lasts the fields its picture structure gives it (Table D-1, FieldCountTable), and everywhere
// alike: in the picture-timing SEI's output times, in the host's time-stamp record (TV_SIDE_TIME_STAMPS),
// whose PTS steps by those fields in display order and whose DTS steps by them in coding order, to the
// 27 MHz tick; and a frame picture only carries a pic_struct that Table D-1 gives to frames, a request of
// one field becoming a frame of two, the named field first, told once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "public_session.h"
#include "stream_trace.h"
#include "support/host.h"
#include "time_stamp_check.h"

namespace tvh::test {
namespace {

constexpr char kOneFieldWarning[] = "picture structure of one field";

struct DurationRow {
  const char* name;
  int pulldown;
  double frameRate;
  int structure;
  int reorderingDelay;     // B pictures between anchors, plus one
  const char* requests;    // mode 6: each frame's picture structure request, in input order
  int frames;              // frames put without a request, where `requests` is empty
  const char* structures;  // the pic_struct of each frame in display order
  bool oneFieldTold;       // the session warns of a one-field request
};

void PrintTo(const DurationRow& row, std::ostream* os) {
  *os << row.name;
}

struct DurationRun {
  EncoderSettings settings{};
  std::vector<CodedPicture> pictures;  // coding order
  std::vector<TimeStampInfo> units;    // coding order, the end of the stream last where written
  std::vector<std::string> warnings;
};

DurationRun RunDurations(const DurationRow& row) {
  DurationRun run;
  TestHost host;
  ClipSpec clip;
  clip.width = 64, clip.height = 64;
  EncoderSettings& s = run.settings;
  EXPECT_NE(h264OutVideoDefaultSettings(TV_PRESET_HIGH, clip.width, clip.height, row.structure, host.getRc(),
                                        &s, nullptr, row.frameRate),
            1);
  // A buffer model, so that every picture-timing SEI carries its removal and output delays.
  s.bit_rate_mode = TV_RATE_VBR;
  s.bit_rate = 400000, s.max_bit_rate = 600000;
  s.reordering_delay = row.reorderingDelay;
  s.video_pulldown_flag = row.pulldown;
  s.idr_interval = 30;
  s.num_threads = 1;
  EXPECT_NE(h264OutVideoChkSettings(host.getRc(), &s, TV_CHECK_ADJUST), 1);
  EXPECT_EQ(s.video_pulldown_flag, row.pulldown) << "the check keeps the pulldown";
  MemoryOutputStream output;
  EncoderHandle* handle = h264OutVideoNew(host.getRc(), &s);
  EXPECT_NE(handle, nullptr);
  if (handle == nullptr) return run;
  EXPECT_EQ(h264OutVideoInit(handle, output.stream(), 0, nullptr), TV_RESULT_OK);
  const std::string requests = row.requests;
  const int frames = requests.empty() ? row.frames : static_cast<int>(requests.size());
  for (int i = 0; i < frames; ++i) {
    std::vector<uint8_t> bytes = PackPlanar(GenerateFrame(clip, i));
    uint32_t request = requests.empty() ? 0u : static_cast<uint32_t>(requests[size_t(i)] - '0');
    void* pointers[] = {&request};
    EXPECT_EQ(h264OutVideoPutFrame(handle, bytes.data(), uint32_t(clip.width), uint32_t(clip.width),
                                   uint32_t(clip.height), TV_FOURCC_I420,
                                   requests.empty() ? 0u : TV_FRAME_OPT_PICTURE_TYPE,
                                   requests.empty() ? nullptr : pointers),
              TV_RESULT_OK)
        << "frame " << i;
  }
  EXPECT_EQ(h264OutVideoDone(handle, 0), TV_RESULT_OK);
  h264OutVideoFree(handle);
  run.pictures = ReadCodedPictures(TraceHeaders(output.bytes()));
  run.units = TimeStampsOf(output);
  for (const std::string& text : host.Texts(MessageKind::kWarning)) {
    if (text.find(kOneFieldWarning) != std::string::npos) run.warnings.push_back(text);
  }
  return run;
}

class PictureDurations : public testing::TestWithParam<DurationRow> {};

TEST_P(PictureDurations, FramesLastTheirStructuresFieldsInTheStreamAndInTheRecord) {
  const DurationRow& row = GetParam();
  const DurationRun run = RunDurations(row);
  if (run.pictures.empty()) GTEST_SKIP() << "FFmpeg is not installed";
  const std::string expected = row.structures;
  ASSERT_EQ(run.pictures.size(), expected.size());
  const int64_t frameTicks = FrameTicks(run.settings);
  ASSERT_EQ(frameTicks % 2, 0) << "a row's rate has a whole field period";
  const int64_t fieldTicks = frameTicks / 2;

  // The stream: frame pictures, each with the structure it was asked for (or rule's answer), output when
  // the one before it in display order has shown all its fields.
  std::string structures(expected.size(), '?');
  std::vector<int> fieldsInCodingOrder;
  for (const CodedPicture& p : run.pictures) {
    ASSERT_GE(p.display, 0);
    ASSERT_LT(size_t(p.display), structures.size());
    structures[size_t(p.display)] = char('0' + p.picStruct);
    fieldsInCodingOrder.push_back(FieldsOf(p.picStruct));
  }
  EXPECT_EQ(structures, expected);
  const std::vector<long> times = OutputTimes(run.pictures);
  ASSERT_EQ(times.size(), expected.size()) << "the picture-timing SEI carries the delays";
  for (size_t k = 1; k < times.size(); ++k)
    EXPECT_EQ(times[k] - times[k - 1], FieldsOf(expected[k - 1] - '0')) << "output of display " << k;

  // The record: a unit per picture in coding order, and one for the end of the stream.
  ASSERT_GE(run.units.size(), run.pictures.size());
  std::vector<int64_t> shown;
  for (size_t i = 0; i < run.pictures.size(); ++i) {
    const TimeStampInfo& t = run.units[i];
    EXPECT_GE(t.pts, t.dts) << UnitTimes(i, t);
    if (i > 0) {
      EXPECT_EQ(t.dts - run.units[i - 1].dts, fieldsInCodingOrder[i - 1] * fieldTicks)
          << UnitTimes(i - 1, run.units[i - 1]) << "; " << UnitTimes(i, t);
    }
    shown.push_back(t.pts);
  }
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown.front(), 0);
  for (size_t k = 1; k < shown.size(); ++k)
    EXPECT_EQ(shown[k] - shown[k - 1], FieldsOf(expected[k - 1] - '0') * fieldTicks)
        << "PTS of display " << k;

  EXPECT_EQ(run.warnings.size(), row.oneFieldTold ? 1u : 0u);
}

constexpr int kP = TV_PICTURE_PROGRESSIVE, kM = TV_PICTURE_MBAFF;
constexpr double kNtsc = 30000.0 / 1001;

INSTANTIATE_TEST_SUITE_P(
    Regressions, PictureDurations,
    testing::Values(
        // The record stepped one frame period for every frame, whatever its structure: 3:2 pulldown
        // (frames of 2, 3, 2, 3 fields) at 29.97 Hz, with and without B pictures, frame doubling at 25 Hz,
        // and the host's own structures (doubling, then a plain frame; three fields, where halving would
        // drop the odd field).
        DurationRow{"ThreeTwoPulldown", TV_PULLDOWN_3_2, kNtsc, kP, 1, "", 8, "35463546", false},
        DurationRow{"ThreeTwoPulldownWithB", TV_PULLDOWN_3_2, kNtsc, kP, 2, "", 8, "35463546", false},
        DurationRow{"FrameDoubling", TV_PULLDOWN_FRAME_DOUBLING, 25.0, kP, 2, "", 6, "777777", false},
        DurationRow{"RequestedDoublingThenFrame", TV_PULLDOWN_BY_FRAME, 25.0, kP, 1, "70", 0, "70", false},
        DurationRow{"RequestedThreeFields", TV_PULLDOWN_BY_FRAME, kNtsc, kP, 2, "5060", 0, "5060", false},
        // A one-field request on a frame picture was written as pic_struct 1 or 2, which Table D-1 gives
        // to field pictures only, and lasted one field in the stream's timing.
        DurationRow{"OneFieldRequestsProgressive", TV_PULLDOWN_BY_FRAME, 25.0, kP, 1, "1200", 0, "3400",
                    true},
        DurationRow{"OneFieldRequestsMbaff", TV_PULLDOWN_BY_FRAME, 25.0, kM, 2, "2143", 0, "4343", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tvh::test
