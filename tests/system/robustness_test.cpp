// The library under stress, through its public functions: every allocation of a short session failing in
// turn, the output stream refusing each access unit in turn, four instances at once, and a seeded sweep of
// random settings whose streams must decode to the encoder's own reconstruction.
//
// TV_SWEEP_CASES sets the number of sweep cases (default 24) and TV_SWEEP_SEED the first seed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "public_session.h"
#include "support/decoder.h"
#include "support/host.h"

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

TEST(Robustness, EachFailedAllocationGivesAnErrorWithoutLeaks) {
  const SessionShape shape = ShortSession();
  int64_t total = 0;
  {
    TestHost host;
    MemoryOutputStream output;
    const EncoderSettings settings = SettingsFor(shape, host.getRc());
    const int64_t before = host.allocator().allocations();
    const SessionRun run = RunSession(settings, shape, host.getRc(), output.stream());
    ASSERT_FALSE(Failed(run));
    total = host.allocator().allocations() - before;
    EXPECT_EQ(host.allocator().live(), 0);
  }
  ASSERT_GT(total, 0);
  int reported = 0;
  for (int64_t n = 1; n <= total; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
    TestHost host;
    MemoryOutputStream output;
    const EncoderSettings settings = SettingsFor(shape, host.getRc());
    host.allocator().FailNthAllocation(n);
    const SessionRun run = RunSession(settings, shape, host.getRc(), output.stream());
    EXPECT_EQ(host.allocator().live(), 0) << "blocks left after the instance was freed";
    EXPECT_EQ(host.allocator().foreignFrees(), 0);
    if (host.allocator().failures() == 0) continue;  // this run needed fewer allocations
    if (Failed(run)) {
      ++reported;
      continue;
    }
    // A failure the library could do without must leave a complete, correct stream.
    EXPECT_EQ(DecodesToReconstruction(output.bytes(), run, shape.frames), "")
        << "an allocation failed, yet the session reported success";
  }
  EXPECT_GT(reported, 0);
}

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
  }
}

// Random settings of the kinds sessions code today: constant QP, progressive, I, P and non-reference B.
struct SweepCase {
  SessionShape shape;
  EncoderSettings settings;
  bool valid = false;
  std::string description;
};

SweepCase MakeSweepCase(uint32_t seed, TvGetRcFunc getRc) {
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  SweepCase c;
  SessionShape& s = c.shape;
  s.seed = seed;
  s.width = 2 * pick(8, 96);
  s.height = 2 * pick(8, 72);
  s.chroma = pick(0, 2) == 0 ? TV_CHROMA_422 : TV_CHROMA_420;
  s.bitDepth = pick(0, 2) == 0 ? 10 : 8;
  s.frames = pick(1, 9);
  s.idrInterval = pick(0, 3) == 0 ? 1 : pick(2, 12);
  s.reorderingDelay = pick(1, 4);
  s.qpI = pick(0, 51);
  s.qpP = pick(0, 51);
  s.qpB = pick(0, 51);
  s.entropy = pick(0, 1);
  s.slices = pick(0, 2) == 0 ? pick(1, 4) : 1;
  s.threads = pick(1, 4);
  s.references = pick(1, 4);
  EncoderSettings& e = c.settings;
  e = SettingsFor(s, getRc);
  e.use_deblocking_filter = pick(0, 3) == 0 ? 0 : 1;
  e.deblocking_alphaC0_offset = pick(-6, 6);
  e.deblocking_beta_offset = pick(-6, 6);
  e.cb_offset = pick(-12, 12);
  e.cr_offset = pick(-12, 12);
  e.me_subpel_mode = pick(0, 3);
  e.search_range = pick(0, 3) == 0 ? pick(0, 8) : pick(8, 64);
  e.rd_optimization = pick(0, 1);
  e.use_hadamard_transform = pick(0, 2);
  e.enable_fast_intra_decisions = pick(0, 2);
  e.enable_fast_inter_decisions = pick(0, 2);
  e.inter_search_shape = pick(0, 1);
  e.cpu_opt = pick(0, 9);
  e.constrained_intra_pred = pick(0, 4) == 0 ? 1 : 0;
  e.write_au_delimiters = pick(0, 1);
  e.denoise_strength_y = pick(0, 3) == 0 ? pick(1, 100) : 0;
  e.denoise_strength_c = pick(0, 3) == 0 ? pick(1, 100) : 0;
  e.enable_intra_pcm = pick(0, 5) == 0 ? 1 : 0;
  e.calc_quality = pick(0, 1);
  if (pick(0, 3) == 0) {
    e.use_scaling_matrix = 1;
    for (int i = 0; i < 8; ++i) e.scaling_list_present[i] = pick(0, 1);
    uint8_t* lists[8] = {e.intra_y_4x4_scaling_list, e.intra_cb_4x4_scaling_list, e.intra_cr_4x4_scaling_list,
                         e.inter_y_4x4_scaling_list, e.inter_cb_4x4_scaling_list, e.inter_cr_4x4_scaling_list,
                         e.intra_y_8x8_scaling_list, e.inter_y_8x8_scaling_list};
    for (int i = 0; i < 8; ++i) {
      const int n = i < 6 ? 16 : 64;
      for (int j = 0; j < n; ++j) lists[i][j] = static_cast<uint8_t>(pick(4, 255));
      if (pick(0, 5) == 0) lists[i][0] = 0;  // the default list
    }
  }
  // Now and then something sessions cannot code yet, which Init must refuse.
  if (pick(0, 9) == 0) e.b_slice_reference = 1;
  if (pick(0, 19) == 0) e.interlace_mode = TV_PICTURE_INTERLACED;
  c.valid = h264OutVideoChkSettings(getRc, &e, 0) == TV_RESULT_OK;
  char text[256];
  std::snprintf(
      text, sizeof(text),
      "seed %u: %dx%d chroma %d depth %d frames %d idr %d reorder %d qp %d/%d/%d entropy %d slices %d "
      "threads %d refs %d cpu %d",
      seed, e.def_horizontal_size, e.def_vertical_size, e.chroma_format, e.bit_depth_luma, s.frames,
      e.idr_interval, e.reordering_delay, e.quant_pI, e.quant_pP, e.quant_pB, e.entropy_coding_mode,
      e.slice_arg, e.num_threads, e.num_reference_frames, e.cpu_opt);
  c.description = text;
  return c;
}

int EnvironmentNumber(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != 0 ? std::atoi(value) : fallback;
}

TEST(Robustness, RandomSettingsDecodeToTheReconstruction) {
  const int cases = EnvironmentNumber("TV_SWEEP_CASES", 24);
  const uint32_t first = static_cast<uint32_t>(EnvironmentNumber("TV_SWEEP_SEED", 1));
  int coded = 0, invalid = 0, refused = 0, failed = 0;
  for (int i = 0; i < cases; ++i) {
    TestHost host;
    SweepCase c = MakeSweepCase(first + static_cast<uint32_t>(i), host.getRc());
    if (!c.valid) {
      ++invalid;
      continue;
    }
    SCOPED_TRACE(c.description);
    c.shape.width = c.settings.def_horizontal_size;
    c.shape.height = c.settings.def_vertical_size;
    MemoryOutputStream output(1 << 20);
    const SessionRun run = RunSession(c.settings, c.shape, host.getRc(), output.stream());
    ASSERT_TRUE(run.created);
    if (run.init != TV_RESULT_OK) {
      ++refused;
      continue;
    }
    ++coded;
    const bool ok = run.firstPutFailure == TV_RESULT_OK && run.done == TV_RESULT_OK;
    EXPECT_TRUE(ok) << "put " << run.firstPutFailure << " done " << run.done;
    const std::string mismatch = DecodesToReconstruction(output.bytes(), run, c.shape.frames);
    EXPECT_EQ(mismatch, "");
    if (!ok || !mismatch.empty()) ++failed;
    EXPECT_EQ(host.allocator().live(), 0);
  }
  std::printf("sweep: %d cases from seed %u: %d coded, %d refused by Init, %d invalid, %d failed\n", cases,
              first, coded, refused, invalid, failed);
  EXPECT_GT(coded, 0);
}

}  // namespace
}  // namespace tvh::test
