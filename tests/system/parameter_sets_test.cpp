// Parameter sets without a session, and configuration from them.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/decoder.h"
#include "support/host.h"
#include "system/public_session.h"
#include "tarvenholme/tarvenholme.h"

namespace {

EncoderSettings High1080(int level) {
  EncoderSettings s;
  std::memset(&s, 0, sizeof(s));
  EXPECT_NE(h264OutVideoDefaultSettings(TV_PRESET_HIGH, 1920, 1080, TV_PICTURE_PROGRESSIVE, nullptr, &s,
                                        nullptr, 25.0),
            TV_RESULT_ERROR);
  s.level_id = level;
  return s;
}

TEST(ParameterSets, AnSpsAndPpsThatConfigureTheSameFormat) {
  EncoderSettings s = High1080(40);
  std::vector<uint8_t> buffer(4096);
  int32_t size = static_cast<int32_t>(buffer.size());
  ASSERT_EQ(h264OutVideoGetParSets(nullptr, &s, buffer.data(), &size), 0);
  ASSERT_GT(size, 8);
  const uint8_t start[] = {0, 0, 0, 1, 0x67, 100};  // start code, SPS NAL header, profile_idc High
  EXPECT_EQ(std::memcmp(buffer.data(), start, sizeof(start)), 0);
  EXPECT_EQ(buffer[7], 40);  // level_idc

  EncoderSettings back;
  std::memset(&back, 0, sizeof(back));
  ASSERT_EQ(h264OutVideoConfigureFromHeaders(nullptr, buffer.data(), static_cast<uint32_t>(size), &back), 0);
  EXPECT_EQ(back.def_horizontal_size, 1920);
  EXPECT_EQ(back.def_vertical_size, 1080);
  EXPECT_EQ(back.profile_id, TV_PROFILE_HIGH);
  EXPECT_EQ(back.level_id, 40);

  int32_t small = 8;
  EXPECT_EQ(h264OutVideoGetParSets(nullptr, &s, buffer.data(), &small), TV_RESULT_ERROR);
  EXPECT_EQ(h264OutVideoGetParSets(nullptr, nullptr, buffer.data(), &small), TV_RESULT_ERROR);
}

// The record is checked before it is written: "no limit" becomes the level the format needs, and a value out
// of range is not written as it stands.
TEST(ParameterSets, TheRecordIsCheckedBeforeItIsWritten) {
  EncoderSettings s = High1080(TV_LEVEL_UNLIMITED);
  std::vector<uint8_t> buffer(4096);
  int32_t size = static_cast<int32_t>(buffer.size());
  ASSERT_EQ(h264OutVideoGetParSets(nullptr, &s, buffer.data(), &size), 0);
  EXPECT_NE(buffer[7], TV_LEVEL_UNLIMITED);
  EXPECT_GE(buffer[7], 40);
  EXPECT_LE(buffer[7], 62);

  EncoderSettings wide = High1080(40);
  wide.num_reference_frames = 20;
  size = static_cast<int32_t>(buffer.size());
  ASSERT_EQ(h264OutVideoGetParSets(nullptr, &wide, buffer.data(), &size), 0);
  EncoderSettings back;
  std::memset(&back, 0, sizeof(back));
  ASSERT_EQ(h264OutVideoConfigureFromHeaders(nullptr, buffer.data(), static_cast<uint32_t>(size), &back), 0);
  EXPECT_LE(back.num_reference_frames, 16);
}

// The parameter sets of a record, through the public call: empty when it refuses.
std::vector<uint8_t> ParSets(EncoderSettings s) {
  std::vector<uint8_t> buffer(4096);
  int32_t size = static_cast<int32_t>(buffer.size());
  if (h264OutVideoGetParSets(nullptr, &s, buffer.data(), &size) != 0) return {};
  buffer.resize(static_cast<size_t>(size));
  return buffer;
}

struct RoundTripCase {
  const char* name;
  int32_t profile;
  int32_t width, height;
  int32_t structure;
  double rate;
  int32_t chroma;
  int32_t depth;
  int32_t entropy;
  int32_t rateMode;
};

// A record written as parameter sets and read back through ConfigureFromHeaders keeps what the
// parameter sets say, and gives the same parameter sets again. (A constant-QP record comes back with
// rate control: parameter sets without HRD parameters read as VBR.)
TEST(ParameterSets, SettingsSurviveBeingWrittenAsParameterSetsAndReadBack) {
  constexpr RoundTripCase kCases[] = {
      // clang-format off
      {"high 1080p25 CABAC",      TV_PRESET_HIGH, 1920, 1080, TV_PICTURE_PROGRESSIVE, 25.0,   TV_CHROMA_420,  8, TV_ENTROPY_CABAC, TV_RATE_VBR},
      {"main 720p59.94 CAVLC",    TV_PRESET_MAIN, 1280,  720, TV_PICTURE_PROGRESSIVE, 59.94,  TV_CHROMA_420,  8, TV_ENTROPY_CAVLC, TV_RATE_VBR},
      {"high 1080i25",            TV_PRESET_HIGH, 1920, 1080, TV_PICTURE_INTERLACED,  25.0,   TV_CHROMA_420,  8, TV_ENTROPY_CABAC, TV_RATE_CBR},
      {"high 4:2:2 10-bit 576p",  TV_PRESET_HIGH,  720,  576, TV_PICTURE_PROGRESSIVE, 50.0,   TV_CHROMA_422, 10, TV_ENTROPY_CABAC, TV_RATE_CBR},
      {"baseline cropped 23.976", TV_PRESET_BASELINE, 350, 286, TV_PICTURE_PROGRESSIVE, 23.976, TV_CHROMA_420, 8, TV_ENTROPY_CAVLC, TV_RATE_VBR},
      // clang-format on
  };
  for (const RoundTripCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EncoderSettings s;
    std::memset(&s, 0, sizeof(s));
    ASSERT_NE(h264OutVideoDefaultSettings(static_cast<uint32_t>(c.profile), c.width, c.height, c.structure,
                                          nullptr, &s, nullptr, c.rate),
              TV_RESULT_ERROR);
    s.chroma_format = c.chroma;
    s.bit_depth_luma = s.bit_depth_chroma = c.depth;
    if (c.depth > 8 || c.chroma == TV_CHROMA_422) s.profile_id = TV_PROFILE_HIGH422;
    if (c.profile != TV_PRESET_BASELINE) s.entropy_coding_mode = c.entropy;
    s.bit_rate_mode = c.rateMode;
    ASSERT_NE(h264OutVideoChkSettings(nullptr, &s, TV_CHECK_ADJUST), TV_RESULT_ERROR);
    const std::vector<uint8_t> first = ParSets(s);
    ASSERT_FALSE(first.empty());

    EncoderSettings back;
    std::memset(&back, 0, sizeof(back));
    ASSERT_EQ(
        h264OutVideoConfigureFromHeaders(nullptr, first.data(), static_cast<uint32_t>(first.size()), &back),
        0);
    EXPECT_EQ(back.profile_id, s.profile_id);
    EXPECT_EQ(back.level_id, s.level_id);
    EXPECT_EQ(back.def_horizontal_size, s.def_horizontal_size);
    EXPECT_EQ(back.def_vertical_size, s.def_vertical_size);
    EXPECT_EQ(back.interlace_mode, s.interlace_mode);
    EXPECT_EQ(back.chroma_format, s.chroma_format);
    EXPECT_EQ(back.bit_depth_luma, s.bit_depth_luma);
    EXPECT_EQ(back.bit_depth_chroma, s.bit_depth_chroma);
    EXPECT_EQ(back.entropy_coding_mode, s.entropy_coding_mode);
    EXPECT_EQ(back.num_reference_frames, s.num_reference_frames);
    EXPECT_EQ(back.time_scale, s.time_scale);
    EXPECT_EQ(back.num_units_in_tick, s.num_units_in_tick);
    EXPECT_NEAR(back.frame_rate, s.frame_rate, 1e-9);
    EXPECT_EQ(ParSets(back), first);
  }
}

// The messages of the configuration from `stream` and of a plain check of its record, with the check's
// result unless it is 0 and what the check changed of the stream's rate, buffer and time base: "" when both
// are silent and the record is valid as it stands.
std::string MessagesOfConfiguredRecord(tvh::test::TestHost& host, const std::vector<uint8_t>& stream,
                                       EncoderSettings* record) {
  host.ClearMessages();
  std::memset(record, 0, sizeof(*record));
  if (h264OutVideoConfigureFromHeaders(host.getRc(), stream.data(), static_cast<uint32_t>(stream.size()),
                                       record) != 0) {
    return "not configured";
  }
  EncoderSettings checked = *record;
  const int32_t result = h264OutVideoChkSettings(host.getRc(), &checked, 0);
  std::string text = result == TV_RESULT_OK ? "" : "check " + std::to_string(result) + ";";
  // The stream's rate, buffer and time base stay; a scale of 0 is the check's to choose.
  const struct {
    const char* name;
    int64_t before, after;
  } kept[] = {
      {"bit_rate", record->bit_rate, checked.bit_rate},
      {"max_bit_rate", record->max_bit_rate, checked.max_bit_rate},
      {"bit_rate_buffer_size", record->bit_rate_buffer_size, checked.bit_rate_buffer_size},
      {"bit_rate_scale", record->bit_rate_scale, record->bit_rate_scale != 0 ? checked.bit_rate_scale : 0},
      {"cpb_size_scale", record->cpb_size_scale, record->cpb_size_scale != 0 ? checked.cpb_size_scale : 0},
      {"time_scale", record->time_scale, checked.time_scale},
      {"num_units_in_tick", record->num_units_in_tick, checked.num_units_in_tick},
      {"drop_frame_timecode", record->drop_frame_timecode, checked.drop_frame_timecode},
  };
  for (const auto& field : kept) {
    if (field.before != field.after)
      text += " " + std::string(field.name) + " " + std::to_string(field.before) + " became " +
              std::to_string(field.after) + ";";
  }
  for (const tvh::test::Message& m : host.messages()) text += " " + m.text;
  return text;
}

struct StreamCase {
  const char* name;
  uint32_t preset;
  int32_t width, height;  // 0: the preset's own
  int32_t structure;
  void (*tweak)(EncoderSettings&);
  int frames = 1;
};

// The VUI parts that presets write by default: timing, HRD, picture structure, bitstream restriction.
constexpr int32_t kDefaultVui = 0x6DB;
constexpr int32_t kVuiTiming = 0x40, kVuiRestriction = 0x400;
constexpr int32_t kVuiHrd = TV_VUI_NAL_HRD | TV_VUI_VCL_HRD;

// A record that the configuration fills from a stream the library wrote describes the stream as the check
// accepts it: what the stream says stays, and what it leaves unsaid takes values that fit its profile and
// level, so that the plain check that every session runs prints nothing.
TEST(ParameterSets, RecordsConfiguredFromTheLibrarysStreamsPassASilentCheck) {
  const StreamCase kCases[] = {
      // clang-format off
      {"high 1080p",                     TV_PRESET_HIGH, 1920, 1080, TV_PICTURE_PROGRESSIVE, [](EncoderSettings&) {}},
      {"high 1080i fields",              TV_PRESET_HIGH, 1920, 1080, TV_PICTURE_INTERLACED,  [](EncoderSettings&) {}},
      {"high 576 MBAFF CBR",             TV_PRESET_HIGH,  720,  576, TV_PICTURE_MBAFF,       [](EncoderSettings& s) { s.bit_rate_mode = TV_RATE_CBR; }},
      {"main 576i, no restriction",      TV_PRESET_MAIN,  720,  576, TV_PICTURE_INTERLACED,  [](EncoderSettings& s) { s.vui_presentation = kDefaultVui & ~kVuiRestriction; }},
      {"high, search 8191 at level 4",   TV_PRESET_HIGH, 1280,  720, TV_PICTURE_PROGRESSIVE, [](EncoderSettings& s) { s.search_range = 8191; s.level_id = 40; }},
      {"high, B pictures no references", TV_PRESET_HIGH,  640,  480, TV_PICTURE_PROGRESSIVE, [](EncoderSettings& s) { s.reordering_delay = 3; s.b_slice_reference = s.b_slice_pyramid = 0; }},
      {"high, seven B references",       TV_PRESET_HIGH,  640,  480, TV_PICTURE_PROGRESSIVE, [](EncoderSettings& s) { s.reordering_delay = 8; s.b_slice_pyramid = 0; s.num_reference_frames = 4; }},
      {"high, P only, one reference",    TV_PRESET_HIGH,  352,  288, TV_PICTURE_PROGRESSIVE, [](EncoderSettings& s) { s.reordering_delay = 1; s.num_reference_frames = 1; s.vui_presentation = kDefaultVui & ~kVuiRestriction; }},
      {"high, picture order type 2",     TV_PRESET_HIGH,  352,  288, TV_PICTURE_PROGRESSIVE, [](EncoderSettings& s) { s.reordering_delay = 1; s.pic_order_cnt_type = 2; s.vui_presentation = kDefaultVui & ~kVuiRestriction; }},
      {"high 1080p 400 kbit/s, GOP 250", TV_PRESET_HIGH, 1920, 1080, TV_PICTURE_PROGRESSIVE, [](EncoderSettings& s) { s.bit_rate = s.max_bit_rate = 400000; s.idr_interval = 250; }},
      {"high 1080i, one IDR picture at the least rate", TV_PRESET_HIGH, 1920, 1080, TV_PICTURE_INTERLACED, [](EncoderSettings& s) { s.bit_rate_mode = TV_RATE_VBR; s.bit_rate = 60000; s.max_bit_rate = 100000; s.idr_interval = 0; }},
      {"high 720p at 30 frames a second", TV_PRESET_HIGH, 1280, 720, TV_PICTURE_PROGRESSIVE, [](EncoderSettings& s) { s.frame_rate = 30.0; }},
      // Four frames at the peak rate are a whole count of 16 bits, not of the 32 that its 16 significant
      // bits round to: the buffer raised to them is signalled at 32.
      {"buffer raised to four frames",   TV_PRESET_HIGH,  640,  480, TV_PICTURE_PROGRESSIVE, [](EncoderSettings& s) { s.frame_rate = 29.97; s.bit_rate_mode = TV_RATE_VBR; s.bit_rate = s.max_bit_rate = 8865348; s.vbv_buffer_units = 1; s.bit_rate_buffer_size = 40844; }},
      {"high, no VUI",                   TV_PRESET_HIGH,  352,  288, TV_PICTURE_PROGRESSIVE, [](EncoderSettings& s) { s.vui_presentation = 1; }},
      {"main, no timing at level 2.1",   TV_PRESET_MAIN,  480,  384, TV_PICTURE_PROGRESSIVE, [](EncoderSettings& s) { s.level_id = 21; s.frame_rate = 25.0; s.vui_presentation = kDefaultVui & ~kVuiTiming; }},
      {"high, intra only",               TV_PRESET_HIGH,  352,  288, TV_PICTURE_PROGRESSIVE, [](EncoderSettings& s) { s.idr_interval = 1; s.num_reference_frames = 0; s.reordering_delay = 1; }},
      // Without timing information the frame rate is the one at which the stream's buffer model is kept:
      // the peak rate that carries an I picture every 25th of a second, or a buffer of four 60th parts.
      {"intra fields, no timing",        TV_PRESET_HIGH,  429,  387, TV_PICTURE_INTERLACED,  [](EncoderSettings& s) { s.idr_interval = 1; s.num_reference_frames = 0; s.reordering_delay = 1; s.bit_rate_mode = TV_RATE_CBR; s.bit_rate = 167277; s.vui_presentation = kDefaultVui & ~kVuiTiming; }},
      {"four frames at 60, no timing",   TV_PRESET_HIGH,  640,  480, TV_PICTURE_PROGRESSIVE, [](EncoderSettings& s) { s.frame_rate = 60.0; s.bit_rate_mode = TV_RATE_VBR; s.bit_rate = s.max_bit_rate = 4000000; s.bit_rate_buffer_size = 1000; s.vui_presentation = kDefaultVui & ~kVuiTiming; }},
      // Frames one doubled tick apart run at the tick rate. A single picture does not show it; it runs at
      // the rate at which its buffer model is kept.
      {"high CIF, doubled tick",         TV_PRESET_HIGH,  352,  288, TV_PICTURE_PROGRESSIVE, [](EncoderSettings& s) { s.bit_rate_buffer_size = 60636; s.tick_doubling = 1; }, 2},
      {"high CIF, doubled tick, one picture", TV_PRESET_HIGH, 352, 288, TV_PICTURE_PROGRESSIVE, [](EncoderSettings& s) { s.bit_rate_buffer_size = 60636; s.tick_doubling = 1; }},
      {"high 576 MBAFF, doubled tick",   TV_PRESET_HIGH,  720,  576, TV_PICTURE_MBAFF,       [](EncoderSettings& s) { s.frame_rate = 29.97; s.bit_rate_buffer_size = 1000; s.tick_doubling = 1; }, 3},
      {"baseline CIF",                   TV_PRESET_BASELINE, 352, 288, TV_PICTURE_PROGRESSIVE, [](EncoderSettings&) {}},
      {"baseline, no restriction",       TV_PRESET_BASELINE, 352, 288, TV_PICTURE_PROGRESSIVE, [](EncoderSettings& s) { s.vui_presentation = kDefaultVui & ~kVuiRestriction; }},
      {"baseline level 1.2, no HRD",     TV_PRESET_ONESEG, 0, 0, TV_PICTURE_DEFAULT,         [](EncoderSettings& s) { s.vui_presentation = kDefaultVui & ~(kVuiRestriction | kVuiHrd); }},
      {"baseline level 1.2",             TV_PRESET_ONESEG, 0, 0, TV_PICTURE_DEFAULT,         [](EncoderSettings&) {}},
      {"baseline 3GP",                   25, 0, 0, TV_PICTURE_DEFAULT,                       [](EncoderSettings&) {}},
      {"streaming, leading B pictures",  37, 0, 0, TV_PICTURE_DEFAULT,                       [](EncoderSettings&) {}},
      {"high 10 intra",                  TV_PRESET_INTRA_HIGH10, 0, 0, TV_PICTURE_DEFAULT,   [](EncoderSettings&) {}},
      {"high 10 intra fields",           TV_PRESET_INTRA_HIGH10, 0, 0, TV_PICTURE_INTERLACED, [](EncoderSettings&) {}},
      {"4:2:2 intra class 50",           18, 0, 0, TV_PICTURE_DEFAULT,                       [](EncoderSettings&) {}},
      {"4:2:2 intra class 100",          19, 0, 0, TV_PICTURE_DEFAULT,                       [](EncoderSettings&) {}},
      {"4:2:2 intra class 200",          72, 0, 0, TV_PICTURE_DEFAULT,                       [](EncoderSettings&) {}},
      // clang-format on
  };
  tvh::test::TestHost host;
  for (const StreamCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EncoderSettings s;
    std::memset(&s, 0, sizeof(s));
    ASSERT_NE(h264OutVideoDefaultSettings(c.preset, c.width, c.height, c.structure, host.getRc(), &s, nullptr,
                                          c.width != 0 ? 25.0 : 0.0),
              TV_RESULT_ERROR);
    c.tweak(s);
    ASSERT_NE(h264OutVideoChkSettings(host.getRc(), &s, TV_CHECK_ADJUST), TV_RESULT_ERROR);
    tvh::test::SessionShape shape;
    shape.chroma = s.chroma_format;
    shape.bitDepth = s.bit_depth_luma;
    shape.structure = s.interlace_mode;
    shape.frames = c.frames;
    tvh::test::MemoryOutputStream output(1 << 22);
    const tvh::test::SessionRun run = tvh::test::RunSession(s, shape, host.getRc(), output.stream());
    ASSERT_EQ(run.done, 0);
    const std::vector<uint8_t> stream = output.bytes();

    EncoderSettings record;
    EXPECT_EQ(MessagesOfConfiguredRecord(host, stream, &record), "");
    EXPECT_EQ(record.profile_id, s.profile_id);
    EXPECT_EQ(record.level_id, s.level_id);
    EXPECT_EQ(record.def_horizontal_size, s.def_horizontal_size);
    EXPECT_EQ(record.def_vertical_size, s.def_vertical_size);
    EXPECT_EQ(record.interlace_mode, s.interlace_mode);
    EXPECT_EQ(record.num_reference_frames, s.num_reference_frames);
    EXPECT_EQ(record.reordering_delay == 1, s.reordering_delay == 1);
    EXPECT_EQ(record.tick_doubling, s.tick_doubling);
    if ((s.vui_presentation & kVuiTiming) != 0) {
      EXPECT_EQ(record.frame_rate, s.frame_rate);
    }
  }
}

// The same for the streams of another encoder that the configuration takes (the others use tools it
// refuses, such as implicit weighted bi-prediction).
TEST(ParameterSets, RecordsConfiguredFromOtherEncodersStreamsPassASilentCheck) {
  tvh::test::TestHost host;
  for (const char* name : {"baseline.264", "high10-intra-qp0.264", "long-slice-header.264", "mbaff-cabac.264",
                           "mbaff-cavlc.264", "mbaff-cavlc-hrd.264", "mbaff-constrained-intra.264"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> stream = tvh::test::ReadFile(std::string(TV_TEST_DATA) + "/" + name);
    ASSERT_FALSE(stream.empty());
    EncoderSettings record;
    EXPECT_EQ(MessagesOfConfiguredRecord(host, stream, &record), "");
  }
}

}  // namespace
