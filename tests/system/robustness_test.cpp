// The library under stress, through its public functions: every allocation of a short session failing in
// turn, the output stream refusing each access unit in turn, four instances at once, and a seeded sweep of
// random settings whose streams must decode to the encoder's own reconstruction.
//
// The sweep's switches are listed at the sweep below.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "case_runner.h"
#include "public_session.h"
#include "support/decoder.h"
#include "support/host.h"
#include "sweep_block.h"

namespace tvh::test {
namespace {

// A short session with I, P and B pictures.
SessionShape ShortSession() {
  SessionShape s;
  s.width = 48;
  s.height = 32;
  s.frames = 4;
  s.idrInterval = 3;
  s.reorderingDelay = 2;
  return s;
}

bool Failed(const SessionRun& run) {
  return !run.created || run.init != TV_RESULT_OK || run.firstPutFailure != TV_RESULT_OK ||
         run.done != TV_RESULT_OK;
}

// Empty when the stream decodes to the reconstruction, picture for picture in display order.
std::string DecodesToReconstruction(const std::vector<uint8_t>& stream, const SessionRun& run, int frames) {
  if (!DecoderAvailable()) return "";
  const DecodedStream decoded = DecodeAnnexB(stream);
  if (!decoded.ok) return "decoder: " + decoded.error;
  if (static_cast<int>(run.reconstructions.size()) != frames)
    return std::to_string(run.reconstructions.size()) + " reconstructions for " + std::to_string(frames) +
           " frames";
  if (decoded.pictures.size() != run.reconstructions.size())
    return std::to_string(decoded.pictures.size()) + " pictures decoded for " + std::to_string(frames) +
           " frames";
  for (size_t i = 0; i < decoded.pictures.size(); ++i) {
    const std::string difference = ComparePictures(run.reconstructions[i], decoded.pictures[i]);
    if (!difference.empty()) return "picture " + std::to_string(i) + ": " + difference;
  }
  return "";
}

// Every allocation of a short session fails in turn, on one coding thread and on four with two slices (the
// fork-join objects and the events of their picture, slice and row tasks, the pools), and every allocation
// from a call between its frames on that starts the session's sequence again: an abort that restarts the
// instance, an update that starts a sequence with new parameter sets (a flush at constant QP allocates
// nothing). A failed creation
// answers null; a failed start or restart 6 (the first result that is not 0) with a message, and the
// session ends there; a failure the library does without (a task run on the calling thread) leaves the
// very stream of the run without it. Nothing leaks, nothing hangs.
enum class Between { kNothing, kAbort, kUpdate };

struct Allocations {
  int threads;
  int slices;
  Between between;
};

constexpr int kBetweenFrame = 2;

BetweenFrames CallBetween(Between between, const EncoderSettings& settings) {
  if (between == Between::kNothing) return {};
  return [between, settings](EncoderHandle* handle, int frame) -> int32_t {
    if (frame != kBetweenFrame) return TV_RESULT_OK;
    if (between == Between::kAbort) return h264OutVideoFlush(handle, 1);
    EncoderSettings finer = settings;
    finer.quant_pI -= 2;
    finer.quant_pP -= 2;
    finer.quant_pB -= 2;
    return h264OutVideoUpdateSettings(handle, &finer);
  };
}

// The first result of the run's calls that was not 0, or 0.
int32_t FirstFailure(const SessionRun& run) {
  for (const int32_t result : {run.init, run.betweenFailure, run.firstPutFailure, run.done}) {
    if (result != TV_RESULT_OK) return result;
  }
  return TV_RESULT_OK;
}

class FailedAllocation : public ::testing::TestWithParam<Allocations> {};

TEST_P(FailedAllocation, GivesNoMemoryOrTheStreamWithoutIt) {
  SessionShape shape = ShortSession();
  shape.threads = GetParam().threads;
  shape.slices = GetParam().slices;
  const Between between = GetParam().between;
  int64_t total = 0;
  int64_t first = 1;  // the first allocation to fail: from the call between frames on, where there is one
  std::vector<uint8_t> clean;
  {
    TestHost host;
    MemoryOutputStream output;
    const EncoderSettings settings = SettingsFor(shape, host.getRc());
    const int64_t before = host.allocator().allocations();
    const BetweenFrames call = CallBetween(between, settings);
    BetweenFrames counted;
    if (call) {
      counted = [&](EncoderHandle* handle, int frame) {
        if (frame == kBetweenFrame) first = host.allocator().allocations() - before + 1;
        return call(handle, frame);
      };
    }
    const SessionRun run = RunSession(settings, shape, host.getRc(), output.stream(), counted);
    ASSERT_EQ(FirstFailure(run), TV_RESULT_OK);
    total = host.allocator().allocations() - before;
    EXPECT_EQ(host.allocator().live(), 0);
    clean = output.bytes();
    if (between == Between::kNothing) {
      EXPECT_EQ(DecodesToReconstruction(clean, run, shape.frames), "");
    }
  }
  ASSERT_GT(total, 0);
  ASSERT_LE(first, total);
  int reported = 0;
  for (int64_t n = first; n <= total; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
    TestHost host;
    MemoryOutputStream output;
    const EncoderSettings settings = SettingsFor(shape, host.getRc());
    host.allocator().FailNthAllocation(n);
    const SessionRun run =
        RunSession(settings, shape, host.getRc(), output.stream(), CallBetween(between, settings));
    EXPECT_EQ(host.allocator().live(), 0) << "blocks left after the instance was freed";
    EXPECT_EQ(host.allocator().foreignFrees(), 0);
    if (host.allocator().failures() == 0) continue;  // this run needed fewer allocations
    if (!run.created) continue;
    // The settings check that an update passes first answers 1 without its validator (the check's own
    // result for a record it cannot check), and the session goes on as it was.
    if (run.betweenFailure == TV_RESULT_ERROR && between == Between::kUpdate &&
        host.Saw(MessageKind::kError, "Failed to create validator instance.")) {
      continue;
    }
    if (const int32_t failure = FirstFailure(run); failure != TV_RESULT_OK) {
      EXPECT_EQ(failure, TV_RESULT_NO_MEMORY) << "init " << run.init << ", between " << run.betweenFailure
                                              << ", put " << run.firstPutFailure << ", done " << run.done;
      EXPECT_GT(host.Count(MessageKind::kError), 0);
      ++reported;
      continue;
    }
    EXPECT_TRUE(output.bytes() == clean)
        << "an allocation failed, and the stream differs from the one without";
  }
  EXPECT_GT(reported, 0);
}

std::string AllocationsName(const ::testing::TestParamInfo<Allocations>& info) {
  static const char* const kBetween[] = {"", "Abort", "Update"};
  return std::to_string(info.param.threads) + "Threads" + std::to_string(info.param.slices) + "Slices" +
         kBetween[static_cast<int>(info.param.between)];
}

INSTANTIATE_TEST_SUITE_P(Robustness, FailedAllocation,
                         ::testing::Values(Allocations{1, 1, Between::kNothing},
                                           Allocations{4, 2, Between::kNothing},
                                           Allocations{1, 1, Between::kAbort},
                                           Allocations{1, 1, Between::kUpdate},
                                           Allocations{4, 2, Between::kUpdate}),
                         AllocationsName);

// Offsets at which the access units of an Annex B stream begin.
std::vector<size_t> AccessUnitStarts(const std::vector<uint8_t>& s) {
  std::vector<size_t> starts;
  bool previousVcl = true;
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
    const size_t begin = i > 0 && s[i - 1] == 0 ? i - 1 : i;
    const int type = s[i + 3] & 31;
    const bool vcl = type == 1 || type == 5;
    const bool firstSlice = vcl && i + 4 < s.size() && (s[i + 4] & 0x80) != 0;
    if ((!vcl && previousVcl && type != 12 && type != 10 && type != 11) || (vcl && previousVcl && firstSlice))
      starts.push_back(begin);
    previousVcl = vcl;
    i += 3;
  }
  return starts;
}

TEST(Robustness, AnOutputStreamThatFailsAtAnyAccessUnitIsReported) {
  const SessionShape shape = ShortSession();
  std::vector<uint8_t> clean;
  {
    TestHost host;
    MemoryOutputStream output;
    const SessionRun run = RunSession(SettingsFor(shape, host.getRc()), shape, host.getRc(), output.stream());
    ASSERT_FALSE(Failed(run));
    clean = output.bytes();
  }
  const std::vector<size_t> starts = AccessUnitStarts(clean);
  ASSERT_EQ(static_cast<int>(starts.size()), shape.frames);
  for (size_t k = 0; k < starts.size(); ++k) {
    SCOPED_TRACE("access unit " + std::to_string(k));
    TestHost host;
    MemoryOutputStream output;
    output.FailRequestsBeyond(starts[k] + 1);
    const SessionRun run = RunSession(SettingsFor(shape, host.getRc()), shape, host.getRc(), output.stream());
    EXPECT_TRUE(Failed(run)) << "the refused access unit went unreported";
    const std::vector<uint8_t> written = output.bytes();
    EXPECT_LE(written.size(), starts[k] + 1);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), clean.begin())) << "written bytes differ";
    EXPECT_TRUE(output.protocolErrors().empty());
    EXPECT_EQ(host.allocator().live(), 0);
  }
}

TEST(Robustness, FourInstancesAtOnceGiveTheBytesOfTheirSoloRuns) {
  std::vector<SessionShape> shapes(4, ShortSession());
  shapes[0].entropy = TV_ENTROPY_CAVLC;
  shapes[1].chroma = TV_CHROMA_422;
  shapes[1].threads = 2;
  shapes[2].bitDepth = 10;
  shapes[2].slices = 2;
  shapes[3].width = 80;
  shapes[3].height = 48;
  shapes[3].idrInterval = 1;
  shapes[3].threads = 3;
  TestHost host;
  std::vector<std::vector<uint8_t>> solo;
  for (const SessionShape& shape : shapes) {
    MemoryOutputStream output;
    const SessionRun run = RunSession(SettingsFor(shape, host.getRc()), shape, host.getRc(), output.stream());
    ASSERT_FALSE(Failed(run));
    solo.push_back(output.bytes());
  }
  std::vector<std::unique_ptr<MemoryOutputStream>> outputs;
  std::vector<EncoderSettings> settings;
  for (const SessionShape& shape : shapes) {
    outputs.push_back(std::make_unique<MemoryOutputStream>());
    settings.push_back(SettingsFor(shape, host.getRc()));
  }
  std::vector<SessionRun> runs(shapes.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < shapes.size(); ++i)
    threads.emplace_back(
        [&, i] { runs[i] = RunSession(settings[i], shapes[i], host.getRc(), outputs[i]->stream()); });
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < shapes.size(); ++i) {
    EXPECT_FALSE(Failed(runs[i])) << "instance " << i;
    EXPECT_EQ(outputs[i]->bytes(), solo[i]) << "instance " << i << " differs from its solo run";
  }
}

// The settings record is 4-byte packed, so a host may hold it at any 4-byte boundary; its 64-bit fields
// are checked and adjusted there too (the sanitizer build catches a misaligned access).
TEST(Robustness, SettingsRecordAtAFourByteBoundaryIsChecked) {
  TestHost host;
  alignas(8) static unsigned char storage[sizeof(EncoderSettings) + 8];
  for (const size_t offset : {size_t{0}, size_t{4}}) {
    auto* settings = new (storage + offset) EncoderSettings;
    *settings = SettingsFor(ShortSession(), host.getRc());
    settings->max_display_mastering_luminance = int64_t{1} << 40;
    settings->min_display_mastering_luminance = -5;
    EXPECT_EQ(h264OutVideoChkSettings(host.getRc(), settings, TV_CHECK_ADJUST), TV_RESULT_ADJUSTED);
    const int64_t maximum = settings->max_display_mastering_luminance;
    const int64_t minimum = settings->min_display_mastering_luminance;
    EXPECT_EQ(maximum, -1);
    EXPECT_EQ(minimum, -1);
    // A format with fixed SEI units checks its rate against the frame rate, a double of the record.
    ASSERT_EQ(
        h264OutVideoDefaultSettings(78, 1920, 1080, TV_PICTURE_DEFAULT, host.getRc(), settings, nullptr, 0),
        TV_RESULT_OK);
    EXPECT_NE(h264OutVideoChkSettings(host.getRc(), settings, TV_CHECK_ADJUST), TV_RESULT_ERROR);
  }
}

// The stream of a session coded with the host pausing `pause` after every frame.
std::vector<uint8_t> StreamWithHostPause(const CaseSpec& c, std::chrono::milliseconds pause) {
  TestHost host;
  EncoderSettings s;
  EXPECT_NE(BuildSettings(c, host.getRc(), &s), TV_RESULT_ERROR);
  const ClipSpec clip = case_runner_detail::CaseClip(c, s, c.frames);
  MemoryOutputStream output(1 << 20);
  EncoderHandle* handle = h264OutVideoNew(host.getRc(), &s);
  EXPECT_NE(handle, nullptr);
  if (handle == nullptr) return {};
  // Made beforehand, so that the host without pauses runs far ahead of the encoder.
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < c.frames; ++i) frames.push_back(PackPlanar(GenerateFrame(clip, i)));
  EXPECT_EQ(h264OutVideoInit(handle, output.stream(), 0, nullptr), TV_RESULT_OK);
  for (std::vector<uint8_t>& bytes : frames) {
    InputFrame frame = PlanarFrame(bytes, clip.width, clip.height, s.chroma_format, clip.bitDepth);
    EXPECT_EQ(h264OutVideoPutFrameV(handle, &frame, 0, nullptr), TV_RESULT_OK);
    std::this_thread::sleep_for(pause);
  }
  EXPECT_EQ(h264OutVideoDone(handle, 0), TV_RESULT_OK);
  h264OutVideoFree(handle);
  return output.bytes();
}

// With detached threads the host's calls return before the frames are coded, so how many frames the
// host has put by the time a picture is coded depends on the timing; the stream must not. CBR steers
// its buffer toward a target fullness over the frames behind each picture.
TEST(Robustness, StreamDoesNotDependOnHowFarTheHostIsAhead) {
  CaseSpec c;
  c.preset = 123;
  c.width = c.height = 457;
  c.frames = 12;
  c.fields = {{"bit_rate_mode", TV_RATE_CBR},  {"bit_rate", 5803026},
              {"vbv_buffer_units", 1},         {"bit_rate_buffer_size", 4038229},
              {"vbv_buffer_fullness", 288233}, {"vbv_buffer_fullness_trg", 55214},
              {"num_parallel_pics", 1},        {"reordering_delay", 1}};
  const std::vector<uint8_t> ahead = StreamWithHostPause(c, std::chrono::milliseconds(0));
  const std::vector<uint8_t> behind = StreamWithHostPause(c, std::chrono::milliseconds(40));
  ASSERT_FALSE(ahead.empty());
  EXPECT_TRUE(ahead == behind) << ahead.size() << " bytes with the host ahead, " << behind.size()
                               << " with the host waiting after each frame";
}

// The sweep over the whole settings record: each seed draws a case (settings_sweep.h) that case_runner.h
// runs and checks. The seeds are split into blocks that ctest runs side by side.
//   TV_SWEEP_CASES       cases in all (default 400; the sanitizer builds run fewer)
//   TV_SWEEP_SEED        the first seed (default 1)
//   TV_SWEEP_KEEP_GOING  1: go on after a failure, one "sweep FAIL" line per failing case
//   TV_SWEEP_SHRINK      1: shrink each failing case and print it as "sweep MINIMAL"
//   TV_SWEEP_BOUND       seconds before a session counts as hung (default 90)
//   TV_SWEEP_REPEAT      N: code each passing case N times in all, every second time with the host pausing
//                        after each frame, and fail it as "stream varies" where the streams differ
//   TV_SWEEP_FIGURES     1: print each passing case's stream hash and its frames' bytes and luma PSNR in
//                        display order ("sweep STREAM"), to compare two libraries case by case
//   TV_SWEEP_PULLDOWN    1: draw a pulldown mode into every case (settings_sweep.h) and print the mode,
//                        structure and B pictures that each passing case kept ("sweep PULLDOWN")
//   TV_SWEEP_CLASS       1: draw a fixed-size intra class at a format of its table into every case
constexpr int kSweepBlocks = 16;

// The first run's outcome where `times` runs in all code the case to one stream.
CaseOutcome CodedAlike(const CaseSpec& c, const CaseOutcome& first, int times, std::chrono::seconds bound) {
  for (int run = 1; run < times; ++run) {
    const std::chrono::microseconds pace(run % 2 == 1 ? 15000 : 0);
    const CaseOutcome again = RunCase(c, bound, pace);
    if (again.status == CaseOutcome::kPassed && again.streamHash == first.streamHash) continue;
    CaseOutcome varies;
    varies.status = CaseOutcome::kFailed;
    varies.kind = "stream varies";
    varies.detail =
        "run " + std::to_string(run + 1) + " of " + std::to_string(times) +
        (again.status == CaseOutcome::kPassed ? " coded another stream" : " failed: " + again.kind);
    return varies;
  }
  return first;
}

class Sweep : public ::testing::TestWithParam<int> {};

TEST_P(Sweep, RandomSettingsKeepTheirStreamsExact) {
  const std::chrono::seconds bound(EnvironmentNumber("TV_SWEEP_BOUND", 90));
  const int repeat = EnvironmentNumber("TV_SWEEP_REPEAT", 1);
  const bool figures = EnvironmentNumber("TV_SWEEP_FIGURES", 0) != 0;
  const bool pulldown = EnvironmentNumber("TV_SWEEP_PULLDOWN", 0) != 0;
  SweepBlock(
      GetParam(), kSweepBlocks, 400,
      [&](uint32_t seed) {
        const CaseSpec c = DrawCase(seed);
        CaseOutcome outcome = RunCase(c, bound);
        if (outcome.status == CaseOutcome::kPassed) outcome = CodedAlike(c, outcome, repeat, bound);
        if (pulldown && outcome.status == CaseOutcome::kPassed) {
          std::printf("sweep PULLDOWN seed %u mode %d structure %d %s\n", seed, outcome.pulldown,
                      outcome.structure, outcome.bPictures ? "B" : "noB");
        }
        if (figures && outcome.status == CaseOutcome::kPassed) {
          std::printf("sweep STREAM seed %u %016llx %s :: %s\n", seed,
                      static_cast<unsigned long long>(outcome.streamHash), Describe(c).c_str(),
                      outcome.frameFigures.c_str());
        }
        return SweptCase{outcome, Describe(c)};
      },
      [&](uint32_t seed, const std::string& kind) {
        return Describe(ShrinkCase(DrawCase(seed), kind, bound));
      });
}

INSTANTIATE_TEST_SUITE_P(Seeds, Sweep, ::testing::Range(0, kSweepBlocks));

}  // namespace
}  // namespace tvh::test
