// The time stamps a host muxes from (TV_SIDE_TIME_STAMPS): over every group structure the session can
// have, no unit is presented before it is decoded, decoding times never go back, the pictures are shown a
// frame apart (over a flush too; a pulldown's frames as many fields apart as each lasts), the first picture
// shown is at the session's offset where DTS is not normalised, and every accepted offset moves both times
// of every unit by exactly its frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "case_runner.h"
#include "picture_timing_check.h"
#include "public_session.h"
#include "settings_sweep.h"
#include "support/clip.h"
#include "support/host.h"
#include "time_stamp_check.h"

namespace tvh::test {
namespace {

struct StampedSession {
  int32_t checked = TV_RESULT_ERROR;
  EncoderSettings settings{};
  int32_t done = -1;
  std::vector<TimeStampInfo> units;
  TimedStream stream;                 // how long the stream times each picture
  std::vector<std::string> warnings;  // what the session said of its time stamps
  std::vector<std::string> errors;    // what the check and the session reported as errors
};

// Codes every frame of the case (no frame budget) and keeps the time stamps of its units. With
// `hostTimes` each frame carries its own time stamp, one frame period after the one before.
StampedSession RunStamped(const CaseSpec& c) {
  StampedSession out;
  TestHost host;
  out.checked = BuildSettings(c, host.getRc(), &out.settings);
  out.errors = host.Texts(MessageKind::kError);
  if (out.checked == TV_RESULT_ERROR) return out;
  const EncoderSettings& s = out.settings;
  const ClipSpec clip = case_runner_detail::CaseClip(c, s, c.frames);
  MemoryOutputStream output(1 << 20);
  EncoderHandle* handle = h264OutVideoNew(host.getRc(), &s);
  if (handle == nullptr || h264OutVideoInit(handle, output.stream(), 0, nullptr) != TV_RESULT_OK) {
    h264OutVideoFree(handle);
    return out;
  }
  std::vector<HostTimeStamp> stamps(static_cast<size_t>(c.frames));
  for (int i = 0; i < c.frames; ++i) {
    for (const FrameEvent& e : c.events) {
      if (e.frame == i && e.kind == FrameEvent::kFlush) {
        EXPECT_EQ(h264OutVideoFlush(handle, 0), TV_RESULT_OK);
      }
    }
    std::vector<uint8_t> bytes = PackPlanar(GenerateFrame(clip, i));
    InputFrame frame = PlanarFrame(bytes, clip.width, clip.height, s.chroma_format, clip.bitDepth);
    HostTimeStamp& stamp = stamps[static_cast<size_t>(i)];
    stamp.time = 5000000 + i * FrameTicks(s);
    stamp.unit = TV_TIME_UNIT_27MHZ;
    void* pointers[] = {&stamp};
    EXPECT_EQ(h264OutVideoPutFrameV(handle, &frame, c.hostTimes ? TV_FRAME_OPT_TIME_STAMP : 0u,
                                    c.hostTimes ? pointers : nullptr),
              TV_RESULT_OK)
        << "frame " << i;
  }
  out.done = h264OutVideoDone(handle, 0);
  h264OutVideoFree(handle);
  out.units = TimeStampsOf(output);
  out.stream = ReadTimedStream(output.bytes());
  out.errors = host.Texts(MessageKind::kError);
  for (const MessageKind kind : {MessageKind::kInformation, MessageKind::kWarning}) {
    for (const std::string& text : host.Texts(kind)) {
      if (text.find("PTS") != std::string::npos || text.find("DTS") != std::string::npos)
        out.warnings.push_back(text);
    }
  }
  return out;
}

CaseSpec Stamped(uint32_t preset, int width, int height, int structure, int frames,
                 std::vector<Assignment> fields, bool hostTimes = false) {
  CaseSpec c;
  c.seed = 7;
  c.preset = preset;
  c.width = width;
  c.height = height;
  c.structure = structure;
  c.frames = frames;
  c.fields = std::move(fields);
  c.hostTimes = hostTimes;
  return c;
}

CaseSpec AtRate(CaseSpec c, double frameRate) {
  c.frameRate = frameRate;
  return c;
}

CaseSpec FlushedBefore(CaseSpec c, int frame) {
  c.events.push_back({frame, FrameEvent::kFlush});
  return c;
}

// The earliest PTS of the pictures (the last unit, the end of the stream, carries none of its own).
int64_t FirstShown(const std::vector<TimeStampInfo>& units) {
  int64_t first = INT64_MAX;
  for (const TimeStampInfo& t : units) {
    if (t.codingType != 0) first = std::min(first, t.pts);
  }
  return first;
}

struct StampRow {
  const char* name;
  CaseSpec settings;
};

const std::vector<StampRow>& StampRows() {
  constexpr int kP = TV_PICTURE_PROGRESSIVE, kI = TV_PICTURE_INTERLACED, kM = TV_PICTURE_MBAFF;
  static const std::vector<StampRow> rows = {
      // Leading B pictures precede their I picture in display order: the I picture leads its first
      // shown picture by all of them.
      {"Preset78At1080p", Stamped(78, 1920, 1080, TV_PICTURE_DEFAULT, 20, {})},
      {"Preset78At1080pNormalised", Stamped(78, 1920, 1080, TV_PICTURE_DEFAULT, 20, {{"normalize_dts", 1}})},
      {"Preset131", Stamped(131, 0, 0, TV_PICTURE_DEFAULT, 5, {})},
      {"LeadingB",
       Stamped(TV_PRESET_HIGH, 64, 48, kP, 14, {{"leading_b_frames", 1}, {"reordering_delay", 3}})},
      {"LeadingBNormalised",
       Stamped(TV_PRESET_HIGH, 64, 48, kP, 14,
               {{"leading_b_frames", 1}, {"reordering_delay", 3}, {"normalize_dts", 1}})},
      {"LeadingBFields",
       Stamped(TV_PRESET_HIGH, 64, 64, kI, 10, {{"leading_b_frames", 1}, {"reordering_delay", 3}})},
      {"LeadingBFieldsNormalised",
       Stamped(TV_PRESET_HIGH, 64, 64, kI, 10,
               {{"leading_b_frames", 1}, {"reordering_delay", 3}, {"normalize_dts", 1}})},
      {"LeadingBMbaff",
       Stamped(TV_PRESET_HIGH, 64, 64, kM, 10, {{"leading_b_frames", 1}, {"reordering_delay", 4}})},
      {"LeadingBPyramid", Stamped(TV_PRESET_HIGH, 64, 48, kP, 18,
                                  {{"leading_b_frames", 1},
                                   {"reordering_delay", 5},
                                   {"b_slice_reference", 1},
                                   {"b_slice_pyramid", 1}})},
      {"LeadingBReferenceNoPyramid", Stamped(TV_PRESET_HIGH, 64, 48, kP, 16,
                                             {{"leading_b_frames", 1},
                                              {"reordering_delay", 4},
                                              {"b_slice_reference", 1},
                                              {"normalize_dts", 1}})},
      {"LeadingBWithOffset",
       Stamped(TV_PRESET_HIGH, 64, 48, kP, 12,
               {{"leading_b_frames", 1}, {"reordering_delay", 3}, {"timestamp_offset", 90}})},
      {"LeadingBHostTimes",
       Stamped(TV_PRESET_HIGH, 64, 48, kP, 12, {{"leading_b_frames", 1}, {"reordering_delay", 3}}, true)},
      {"LeadingBHostTimesNormalised",
       Stamped(TV_PRESET_HIGH, 64, 48, kP, 12,
               {{"leading_b_frames", 1}, {"reordering_delay", 3}, {"normalize_dts", 1}}, true)},
      // Without leading B pictures: B pictures between anchors, pyramids, fields and MBAFF.
      {"BetweenAnchors", Stamped(TV_PRESET_HIGH, 64, 48, kP, 12, {{"reordering_delay", 3}})},
      {"BetweenAnchorsNormalised",
       Stamped(TV_PRESET_HIGH, 64, 48, kP, 12, {{"reordering_delay", 3}, {"normalize_dts", 1}})},
      {"Pyramid", Stamped(TV_PRESET_HIGH, 64, 48, kP, 18,
                          {{"reordering_delay", 5}, {"b_slice_reference", 1}, {"b_slice_pyramid", 1}})},
      {"PyramidFields", Stamped(TV_PRESET_HIGH, 64, 64, kI, 12,
                                {{"reordering_delay", 4}, {"b_slice_reference", 1}, {"b_slice_pyramid", 1}})},
      {"BetweenAnchorsMbaffNormalised",
       Stamped(TV_PRESET_HIGH, 64, 64, kM, 10, {{"reordering_delay", 3}, {"normalize_dts", 1}})},
      {"BetweenAnchorsPulldown",
       AtRate(Stamped(TV_PRESET_HIGH, 64, 48, kP, 10, {{"reordering_delay", 2}, {"video_pulldown_flag", 1}}),
              29.97)},
      // The host's times, a frame apart, with the frames of 3:2 pulldown: decoding keeps its lead over them.
      {"BetweenAnchorsPulldownHostTimes",
       AtRate(Stamped(TV_PRESET_HIGH, 64, 48, kP, 10, {{"reordering_delay", 3}, {"video_pulldown_flag", 1}},
                      true),
              29.97)},
      {"LeadingBPulldownNormalised", AtRate(Stamped(TV_PRESET_HIGH, 64, 48, kP, 10,
                                                    {{"leading_b_frames", 1},
                                                     {"reordering_delay", 2},
                                                     {"video_pulldown_flag", 2},
                                                     {"normalize_dts", 1}}),
                                            29.97)},
      // A flush before the first sequence has shown its leading B pictures: the next sequence follows the
      // last frame shown.
      {"LeadingBFlushedBeforeTheIPicture",
       FlushedBefore(
           Stamped(TV_PRESET_HIGH, 64, 48, kP, 8, {{"leading_b_frames", 1}, {"reordering_delay", 4}}), 1)},
      {"LeadingBFlushedBeforeTheIPictureHostTimes",
       FlushedBefore(
           Stamped(TV_PRESET_HIGH, 64, 48, kP, 8, {{"leading_b_frames", 1}, {"reordering_delay", 4}}, true),
           2)},
      {"LeadingBFlushedLater",
       FlushedBefore(
           Stamped(TV_PRESET_HIGH, 64, 48, kP, 12, {{"leading_b_frames", 1}, {"reordering_delay", 3}}), 5)},
      {"FlushedNormalised",
       FlushedBefore(Stamped(TV_PRESET_HIGH, 64, 48, kP, 9, {{"reordering_delay", 3}, {"normalize_dts", 1}}),
                     4)},
      {"NoBHostTimes", Stamped(TV_PRESET_HIGH, 64, 48, kP, 6, {{"reordering_delay", 1}}, true)},
  };
  return rows;
}

void PrintTo(const StampRow& row, std::ostream* os) {
  *os << row.name;
}

class TimeStamps : public ::testing::TestWithParam<StampRow> {};

TEST_P(TimeStamps, NoUnitIsShownBeforeItIsDecodedAndTheFirstShownIsAtTheOffset) {
  const CaseSpec& c = GetParam().settings;
  const StampedSession run = RunStamped(c);
  ASSERT_NE(run.checked, TV_RESULT_ERROR);
  ASSERT_EQ(run.done, TV_RESULT_OK);
  // A unit for each picture, and one for the end of the stream where the session writes it.
  ASSERT_GE(static_cast<int>(run.units.size()), c.frames);
  ASSERT_LE(static_cast<int>(run.units.size()), c.frames + 1);
  EXPECT_EQ(TimeStampOrderFault(run.units, UnitsPerFrame(run.settings)), "");
  EXPECT_TRUE(run.warnings.empty()) << run.warnings.front();
  const EncoderSettings& s = run.settings;
  if (s.video_pulldown_flag == TV_PULLDOWN_NONE || c.hostTimes) {
    EXPECT_EQ(PresentationGap(run.units, FrameTicks(s)), "");
  } else {
    ASSERT_EQ(run.stream.unreadable, "");
    EXPECT_EQ(RecordDurationFault(run.units, run.stream, FrameTicks(s)), "");
  }
  if (c.hostTimes) {
    EXPECT_EQ(FirstShown(run.units), 5000000);
  } else if (s.normalize_dts == 0) {
    EXPECT_EQ(FirstShown(run.units), int64_t{s.timestamp_offset} * FrameTicks(s));
  } else {
    EXPECT_GE(run.units.front().dts, int64_t{s.timestamp_offset} * FrameTicks(s));
  }
}

INSTANTIATE_TEST_SUITE_P(Structures, TimeStamps, ::testing::ValuesIn(StampRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// Offsets up to the one whose fields, six a frame at most after the pulldown, stay below 2^30 are taken and
// move both times of every unit by exactly their frames; a larger one is reported and adjusted to 0
// rather than overflowing the 32-bit field numbers.
struct OffsetRow {
  int32_t offset;
  int32_t pulldown;
  bool accepted;
};

constexpr int32_t kOffsetLimit = 178956970;

void PrintTo(const OffsetRow& row, std::ostream* os) {
  *os << "offset " << row.offset << ", pulldown " << row.pulldown;
}

class TimeStampOffsets : public ::testing::TestWithParam<OffsetRow> {};

TEST_P(TimeStampOffsets, MoveEveryUnitByExactlyTheirFramesOrAreAdjusted) {
  const OffsetRow& row = GetParam();
  auto session = [&](int32_t offset) {
    return RunStamped(Stamped(TV_PRESET_HIGH, 64, 48, TV_PICTURE_PROGRESSIVE, 8,
                              {{"reordering_delay", 3},
                               {"video_pulldown_flag", static_cast<double>(row.pulldown)},
                               {"timestamp_offset", static_cast<double>(offset)}}));
  };
  const StampedSession base = session(0);
  const StampedSession moved = session(row.offset);
  ASSERT_EQ(base.done, TV_RESULT_OK);
  ASSERT_EQ(moved.done, TV_RESULT_OK);
  ASSERT_EQ(moved.settings.video_pulldown_flag, row.pulldown);
  EXPECT_EQ(TimeStampOrderFault(moved.units, UnitsPerFrame(moved.settings)), "");
  if (row.accepted) {
    EXPECT_EQ(moved.checked, base.checked);
    EXPECT_EQ(moved.settings.timestamp_offset, row.offset);
    EXPECT_EQ(moved.errors, base.errors);
    EXPECT_EQ(TimeStampShiftFault(moved.units, base.units, OffsetFields(row.pulldown, row.offset),
                                  FrameTicks(moved.settings)),
              "");
  } else {
    EXPECT_EQ(moved.checked, TV_RESULT_ADJUSTED);
    EXPECT_EQ(moved.settings.timestamp_offset, 0);
    ASSERT_EQ(moved.errors.size(), base.errors.size() + 1);
    EXPECT_NE(moved.errors.back().find("E63(incorrect value " + std::to_string(row.offset) +
                                       "): available range for timestamp_offset is 0..178956970"),
              std::string::npos)
        << moved.errors.back();
    EXPECT_EQ(TimeStampShiftFault(moved.units, base.units, 0, FrameTicks(moved.settings)), "");
    // Unadjusted, no session starts with it.
    TestHost host;
    EncoderSettings unadjusted = base.settings;
    unadjusted.timestamp_offset = row.offset;
    EncoderHandle* handle = h264OutVideoNew(host.getRc(), &unadjusted);
    EXPECT_EQ(handle, nullptr);
    h264OutVideoFree(handle);
  }
}

INSTANTIATE_TEST_SUITE_P(Offsets, TimeStampOffsets,
                         ::testing::Values(OffsetRow{1, 0, true}, OffsetRow{25, 0, true},
                                           OffsetRow{kOffsetLimit, 0, true}, OffsetRow{kOffsetLimit, 8, true},
                                           OffsetRow{kOffsetLimit + 1, 0, false},
                                           OffsetRow{(1 << 30) - 1, 0, false}, OffsetRow{1 << 30, 0, false},
                                           OffsetRow{INT32_MAX, 0, false}, OffsetRow{INT32_MAX, 8, false}),
                         [](const auto& info) {
                           return "Offset" + std::to_string(info.param.offset) + "Pulldown" +
                                  std::to_string(info.param.pulldown);
                         });

}  // namespace
}  // namespace tvh::test
