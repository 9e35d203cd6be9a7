// A stream tells how long its frames last only through the pic_struct of each picture timing SEI, and
// only where the SPS sets pic_struct_present_flag (Table D-1, E.2.1); that flag and the buffer model's
// delays promise a picture timing SEI in every access unit, and none is written without them (D.2.2).
// Each row is a session whose settings once broke that: a pulldown the stream could not signal, kept by
// the check without a word and timed by the buffer model's delays all the same, or a pic_struct_present_flag
// without any picture timing. The settings go through the check a host runs; the stream is read by an
// independent reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "public_session.h"
#include "settings_sweep.h"
#include "stream_trace.h"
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
       Case(TV_PRESET_HIGH, 64, 48, 6, {{"vui_presentation", 1 | 0x40 | 0x80}, {"video_pulldown_flag", 1}},
            {}, 29.97),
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
       Case(26, 64, 48, 3, {{"bit_rate_mode", TV_RATE_VBR}, {"hrd_maintain", 1}, {"video_pulldown_flag", 6}},
            {7, 0, 0}),
       TV_PULLDOWN_NONE, true},
  };
}

void PrintTo(const SignallingRow& row, std::ostream* os) {
  *os << row.name;
}

// Clock ticks between a picture's output and the next one's by its pic_struct (Table E-6), a frame of two
// fields without one.
long OutputTicksOf(int picStruct) {
  static constexpr long kDivisors[9] = {2, 1, 1, 2, 2, 3, 3, 4, 6};
  return picStruct >= 0 && picStruct < 9 ? kDivisors[picStruct] : 2;
}

struct CodedSession {
  EncoderSettings settings{};
  std::vector<std::string> checkErrors;
  std::vector<uint8_t> stream;
  std::string failure;
};

// Checks the settings as a host does, then codes the case's frames with its picture-structure requests.
CodedSession Code(const CaseSpec& c) {
  CodedSession run;
  TestHost host;
  if (BuildSettings(c, host.getRc(), &run.settings) == TV_RESULT_ERROR) {
    run.failure = "the check refused the settings";
    return run;
  }
  run.checkErrors = host.Texts(MessageKind::kError);
  const EncoderSettings& s = run.settings;
  MemoryOutputStream output(1 << 20);
  EncoderHandle* handle = h264OutVideoNew(host.getRc(), &s);
  if (handle == nullptr || h264OutVideoInit(handle, output.stream(), 0, nullptr) != TV_RESULT_OK) {
    if (handle != nullptr) h264OutVideoFree(handle);
    run.failure = "the session did not start";
    return run;
  }
  ClipSpec clip;
  clip.width = s.def_horizontal_size;
  clip.height = s.def_vertical_size;
  clip.frames = c.frames;
  clip.bitDepth = s.bit_depth_luma;
  clip.chroma = ClipChroma(s.chroma_format);
  clip.noise = 2;
  for (int i = 0; i < c.frames && run.failure.empty(); ++i) {
    uint32_t request = 0;
    uint32_t options = 0;
    for (const FrameEvent& e : c.events) {
      if (e.frame == i && e.kind == FrameEvent::kPictureType) {
        options = TV_FRAME_OPT_PICTURE_TYPE;
        request = static_cast<uint32_t>(e.value);
      }
    }
    void* pointers[1] = {&request};
    std::vector<uint8_t> bytes = PackPlanar(GenerateFrame(clip, i));
    InputFrame frame = PlanarFrame(bytes, clip.width, clip.height, s.chroma_format, clip.bitDepth);
    if (h264OutVideoPutFrameV(handle, &frame, options, pointers) != TV_RESULT_OK)
      run.failure = "frame " + std::to_string(i) + " was refused";
  }
  if (h264OutVideoDone(handle, 0) != TV_RESULT_OK && run.failure.empty()) run.failure = "Done failed";
  h264OutVideoFree(handle);
  run.stream = output.bytes();
  return run;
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

TEST_P(PictureStructureSignalling, TimesFramesOnlyByTheStructureItSignals) {
  const SignallingRow& row = GetParam();
  const CodedSession run = Code(row.settings);
  ASSERT_EQ(run.failure, "") << Describe(row.settings);
  EXPECT_EQ(run.settings.video_pulldown_flag, row.pulldownAfterCheck);
  std::string errors;
  for (const std::string& e : run.checkErrors) errors += "\n  " + e;
  EXPECT_EQ(SawE47(run.checkErrors), row.toldByE47) << "the check's errors:" << errors;

  const std::string log = TraceHeaders(run.stream);
  if (log.empty()) GTEST_SKIP() << "built without FFmpeg";
  const std::vector<CodedPicture> pictures = ReadCodedPictures(log);
  ASSERT_EQ(pictures.size(), static_cast<size_t>(row.settings.frames));
  const bool picStructPresent = TracedCount(log, "pic_struct_present_flag", "1") > 0;
  const bool delaysPresent = TracedCount(log, "nal_hrd_parameters_present_flag", "1") > 0 ||
                             TracedCount(log, "vcl_hrd_parameters_present_flag", "1") > 0;
  // D.2.2: a picture timing SEI in every access unit where either is signalled, in none otherwise.
  for (size_t n = 0; n < pictures.size(); ++n) {
    const bool timed = pictures[n].picStruct >= 0 || pictures[n].cpbRemovalDelay >= 0;
    EXPECT_EQ(timed, picStructPresent || delaysPresent)
        << "access unit " << n << (timed ? " carries" : " lacks") << " a picture timing SEI, under "
        << "pic_struct_present_flag " << picStructPresent << " and HRD parameters " << delaysPresent;
  }
  // E.2.1: each picture is output after the one before by its pic_struct's ticks, two without it.
  const std::vector<long> shown = OutputTimes(pictures);
  if (!delaysPresent) return;
  ASSERT_EQ(shown.size(), pictures.size());
  std::vector<int> structures(pictures.size(), -1);
  for (const CodedPicture& p : pictures) structures[static_cast<size_t>(p.display)] = p.picStruct;
  for (size_t d = 1; d < shown.size(); ++d) {
    EXPECT_EQ(shown[d] - shown[d - 1], OutputTicksOf(structures[d - 1]))
        << "picture " << d - 1 << " in display order, pic_struct " << structures[d - 1];
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PictureStructureSignalling, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<SignallingRow>& info) { return info.param.name; });

}  // namespace
}  // namespace tvh::test
