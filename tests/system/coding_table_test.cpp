// One table of short constant-QP sessions that together pair every coding option with every other: both
// entropy coders, 4:2:0 and 4:2:2, 8, 9 and 10 bits, frames, field pictures and MBAFF frames, P pictures,
// B pictures and B pyramids, weighted fades, scaling lists, adaptive quantisation, intra refresh,
// denoising, one and several slices, QPs from 0 to 51 with filter offsets of -6 to +6, every performance
// level, and sizes that are no multiple of 16 down to one macroblock. Each row's stream must decode to the
// encoder's own reconstruction, picture for picture, and be the same bytes on any number of threads and
// with any kernel level.
#include <gtest/gtest.h>

#include <string>

#include "public_session.h"
#include "support/decoder.h"
#include "support/host.h"

namespace tvh::test {
namespace {

enum Gop { kP, kB, kPyramid };

struct Row {
  int level;  // performance level
  int entropy;
  int chroma;
  int bitDepth;
  int structure;  // TV_PICTURE_*
  Gop gop;
  bool fade;
  bool scalingLists;
  bool adaptiveQuant;
  bool intraRefresh;
  bool denoise;
  int slices;
  int qpP;  // I pictures one below, B pictures two above, within 0..51
  int filterOffset;
  int width, height;
  int references;
};

constexpr int kCavlc = TV_ENTROPY_CAVLC;
constexpr int kCabac = TV_ENTROPY_CABAC;
constexpr int k420 = TV_CHROMA_420;
constexpr int k422 = TV_CHROMA_422;
constexpr int kFrame = TV_PICTURE_PROGRESSIVE;
constexpr int kField = TV_PICTURE_INTERLACED;
constexpr int kMbaff = TV_PICTURE_MBAFF;

// Field and MBAFF rows are 416x288: smaller pictures fall to levels that allow frames only (Table A-1).
// level entropy chroma depth structure gop fade lists aq refresh denoise slices qp offset width height refs
constexpr Row kRows[] = {
    {0, kCavlc, k420, 8, kFrame, kP, false, false, false, false, false, 1, 28, 0, 176, 144, 1},
    {1, kCabac, k422, 10, kField, kB, true, false, true, false, false, 2, 22, 6, 416, 288, 2},
    {2, kCavlc, k420, 9, kMbaff, kPyramid, false, true, false, true, false, 1, 30, -6, 416, 288, 2},
    {3, kCabac, k420, 8, kFrame, kB, false, true, false, false, true, 3, 0, 3, 98, 66, 3},
    {4, kCavlc, k422, 8, kMbaff, kP, true, false, true, false, true, 1, 36, -3, 416, 288, 2},
    {5, kCabac, k420, 10, kFrame, kPyramid, false, false, false, true, false, 2, 51, 6, 16, 16, 2},
    {6, kCavlc, k420, 8, kField, kB, false, true, false, false, false, 1, 14, -6, 416, 288, 3},
    {7, kCabac, k422, 9, kFrame, kP, false, false, true, true, false, 4, 24, 0, 144, 112, 2},
    {8, kCavlc, k420, 10, kMbaff, kB, false, false, false, false, true, 2, 40, 2, 416, 288, 2},
    {9, kCabac, k420, 8, kField, kPyramid, true, false, false, false, false, 1, 28, -1, 416, 288, 2},
    {10, kCavlc, k422, 10, kFrame, kB, false, true, true, false, false, 1, 33, -2, 100, 58, 2},
    {11, kCabac, k420, 8, kMbaff, kP, false, true, false, true, true, 3, 18, 5, 416, 288, 3},
    {12, kCavlc, k420, 9, kFrame, kB, true, false, false, false, false, 2, 45, 4, 128, 96, 2},
    {13, kCabac, k422, 8, kField, kP, false, false, true, false, true, 1, 8, -4, 416, 288, 2},
    {14, kCavlc, k420, 8, kFrame, kPyramid, false, false, false, true, false, 1, 22, 1, 176, 144, 2},
    {15, kCabac, k420, 10, kMbaff, kB, true, true, true, false, false, 2, 26, 6, 416, 288, 3},
};

std::string Describe(const Row& r) {
  static const char* const kGops[] = {"P", "B", "pyramid"};
  static const char* const kStructures[] = {"frames", "fields", "MBAFF"};
  std::string s = "level " + std::to_string(r.level) + (r.entropy == kCabac ? " CABAC " : " CAVLC ") +
                  (r.chroma == k422 ? "4:2:2 " : "4:2:0 ") + std::to_string(r.bitDepth) + " bits " +
                  kStructures[r.structure] + " " + kGops[r.gop] + " qp " + std::to_string(r.qpP) +
                  " offset " + std::to_string(r.filterOffset) + " " + std::to_string(r.width) + "x" +
                  std::to_string(r.height) + " slices " + std::to_string(r.slices);
  if (r.fade) s += " fade";
  if (r.scalingLists) s += " lists";
  if (r.adaptiveQuant) s += " aq";
  if (r.intraRefresh) s += " refresh";
  if (r.denoise) s += " denoise";
  return s;
}

int Clamp51(int qp) {
  return qp < 0 ? 0 : qp > 51 ? 51 : qp;
}

SessionShape ShapeOf(const Row& r) {
  SessionShape s;
  s.width = r.width;
  s.height = r.height;
  s.chroma = r.chroma;
  s.bitDepth = r.bitDepth;
  s.structure = r.structure;
  s.frames = r.gop == kPyramid ? 7 : 6;
  s.idrInterval = 12;
  s.reorderingDelay = r.gop == kP ? 1 : r.gop == kB ? 3 : 5;
  s.qpI = Clamp51(r.qpP - 1);
  s.qpP = r.qpP;
  s.qpB = Clamp51(r.qpP + 2);
  s.entropy = r.entropy;
  s.slices = r.slices;
  s.references = r.references;
  s.seed = static_cast<uint32_t>(r.level + 1);
  return s;
}

EncoderSettings SettingsOf(const Row& r, const SessionShape& shape, TvGetRcFunc getRc) {
  EncoderSettings e = SettingsFor(shape, getRc);
  h264OutVideoPerformance(&e, 0, static_cast<uint32_t>(r.level), 0);
  e.entropy_coding_mode = r.entropy;
  e.use_deblocking_filter = 1;
  e.deblocking_alphaC0_offset = r.filterOffset;
  e.deblocking_beta_offset = -r.filterOffset;
  if (r.gop == kPyramid) e.b_slice_reference = e.b_slice_pyramid = 1;
  if (r.fade) e.me_weighted_p_mode = e.me_weighted_b_mode = 1;
  if (r.adaptiveQuant) e.adaptive_quant_strength[0] = e.adaptive_quant_strength[1] = 60;
  if (r.intraRefresh) e.air_mode = 1;
  if (r.denoise) e.denoise_strength_y = e.denoise_strength_c = 40;
  if (r.scalingLists) {
    e.use_scaling_matrix = 1;
    uint8_t* lists[8] = {e.intra_y_4x4_scaling_list, e.intra_cb_4x4_scaling_list, e.intra_cr_4x4_scaling_list,
                         e.inter_y_4x4_scaling_list, e.inter_cb_4x4_scaling_list, e.inter_cr_4x4_scaling_list,
                         e.intra_y_8x8_scaling_list, e.inter_y_8x8_scaling_list};
    for (int i = 0; i < 8; ++i) {
      e.scaling_list_present[i] = 1;
      for (int j = 0; j < (i < 6 ? 16 : 64); ++j)
        lists[i][j] = static_cast<uint8_t>(12 + (5 * j + 7 * i) % 40);
    }
  }
  return e;
}

TEST(CodingTable, EveryRowDecodesToTheReconstruction) {
  if (!DecoderAvailable()) GTEST_SKIP() << "built without the independent decoder";
  for (const Row& r : kRows) {
    SCOPED_TRACE(Describe(r));
    TestHost host;
    MemoryOutputStream output(1 << 20);
    const SessionShape shape = ShapeOf(r);
    EncoderSettings settings = SettingsOf(r, shape, host.getRc());
    ASSERT_EQ(h264OutVideoChkSettings(host.getRc(), &settings, 0), TV_RESULT_OK);
    ClipSpec clip = SessionClip(settings, shape);
    clip.panX = 1.75;
    clip.panY = -0.5;
    if (r.fade) {
      clip.fadeStart = 1;
      clip.fadeFrames = shape.frames - 1;
    }
    const SessionRun run = RunSession(settings, shape, clip, host.getRc(), output.stream());
    ASSERT_EQ(run.init, TV_RESULT_OK);
    ASSERT_EQ(run.firstPutFailure, TV_RESULT_OK);
    ASSERT_EQ(run.done, TV_RESULT_OK);
    ASSERT_EQ(static_cast<int>(run.reconstructions.size()), shape.frames);
    const DecodedStream decoded = DecodeAnnexB(output.bytes());
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.pictures.size(), run.reconstructions.size());
    for (size_t i = 0; i < decoded.pictures.size(); ++i) {
      EXPECT_EQ(ComparePictures(run.reconstructions[i], decoded.pictures[i]), "") << "picture " << i;
    }
    EXPECT_EQ(decoded.fieldPictures > 0, r.structure == kField) << "coded as asked";
    EXPECT_EQ(host.allocator().live(), 0);
  }
}

// Constant-QP streams are the same bytes whatever the number of threads and whichever kernels the
// processor level selects. The tall rows are taller than the rows a search can reach, so that with
// several threads a picture starts behind the rows of the one before it (with B pictures and weighted
// fades, a pyramid, and two slices); their streams on eight threads decode to the reconstruction too.
TEST(CodingTable, BytesDoNotDependOnThreadsOrKernels) {
  // level entropy chroma depth structure gop fade lists aq refresh denoise slices qp offset width height refs
  constexpr Row kTall[] = {
      {3, kCabac, k420, 8, kFrame, kB, true, false, false, false, false, 2, 26, 0, 192, 640, 2},
      {7, kCavlc, k420, 8, kFrame, kPyramid, false, false, true, false, false, 1, 30, 0, 160, 720, 3},
  };
  for (const Row& r : {kRows[3], kRows[10], kRows[12], kTall[0], kTall[1]}) {
    SCOPED_TRACE(Describe(r));
    const bool tall = r.height > 288;
    std::vector<uint8_t> first;
    for (const int threads : {1, 2, 8}) {
      for (int cpu = 0; cpu <= 9; ++cpu) {
        if ((threads > 1 || tall) && cpu != 0) continue;  // every kernel level on one thread
        SCOPED_TRACE(std::to_string(threads) + " threads, cpu_opt " + std::to_string(cpu));
        TestHost host;
        MemoryOutputStream output(1 << 21);
        SessionShape shape = ShapeOf(r);
        shape.threads = threads;
        EncoderSettings settings = SettingsOf(r, shape, host.getRc());
        settings.num_threads = threads;
        settings.cpu_opt = cpu;
        ASSERT_EQ(h264OutVideoChkSettings(host.getRc(), &settings, 0), TV_RESULT_OK);
        ClipSpec clip = SessionClip(settings, shape);
        clip.panX = 3.25;  // vectors that reach down the picture
        clip.panY = 5.5;
        const SessionRun run = RunSession(settings, shape, clip, host.getRc(), output.stream());
        ASSERT_EQ(run.done, TV_RESULT_OK);
        if (first.empty()) {
          first = output.bytes();
        } else {
          EXPECT_TRUE(output.bytes() == first);
        }
        if (!tall || threads != 8 || !DecoderAvailable()) continue;
        const DecodedStream decoded = DecodeAnnexB(output.bytes());
        ASSERT_TRUE(decoded.ok) << decoded.error;
        ASSERT_EQ(decoded.pictures.size(), run.reconstructions.size());
        for (size_t i = 0; i < decoded.pictures.size(); ++i)
          EXPECT_EQ(ComparePictures(run.reconstructions[i], decoded.pictures[i]), "") << "picture " << i;
      }
    }
  }
}

// A switch value of 2 applies to non-reference pictures only: with P pictures alone, the Hadamard
// metric and the fast decisions at 2 code exactly what they code at 0. (The public record's
// fast_sub_block_me is a flag.)
TEST(CodingTable, SwitchValueTwoLeavesReferencePicturesAlone) {
  const Row& r = kRows[7];
  std::vector<uint8_t> streams[2];
  for (const int value : {0, 2}) {
    TestHost host;
    MemoryOutputStream output(1 << 20);
    const SessionShape shape = ShapeOf(r);
    EncoderSettings settings = SettingsOf(r, shape, host.getRc());
    settings.use_hadamard_transform = value;
    settings.enable_fast_inter_decisions = value;
    settings.enable_fast_intra_decisions = value;
    settings.fast_multi_ref_me = value;
    ASSERT_EQ(h264OutVideoChkSettings(host.getRc(), &settings, 0), TV_RESULT_OK);
    ASSERT_EQ(RunSession(settings, shape, host.getRc(), output.stream()).done, TV_RESULT_OK);
    streams[value / 2] = output.bytes();
  }
  EXPECT_TRUE(streams[0] == streams[1]);
}

}  // namespace
}  // namespace tvh::test
