// Two-pass coding through the public functions: a seeded sweep of two-pass cases (two_pass_case.h) whose
// streams keep every promise of a raw case and whose encoding pass keeps to its rate, and a table of
// targets down to a hundredth of what the analysis pass spends.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "sweep_block.h"
#include "two_pass_case.h"

namespace tvh::test {
namespace {

// The sweep of two-pass cases, with the raw sweep's switches (robustness_test.cpp) but its own seeds:
//   TV_SWEEP_CASES       cases in all (default 48)
//   TV_SWEEP_SEED        the first seed (default 1)
//   TV_SWEEP_KEEP_GOING  1: go on after a failure, one "sweep FAIL" line per failing case
//   TV_SWEEP_BOUND       seconds before a case counts as hung (default 180)
//   TV_SWEEP_RATES       1: print the target and the rates of both passes of every case, "sweep RATES"
// TV_SWEEP_SHRINK does not shrink a two-pass case.
constexpr int kSweepBlocks = 8;

class TwoPassSweep : public ::testing::TestWithParam<int> {};

TEST_P(TwoPassSweep, RandomCasesKeepTheirStreamsAndTheirRate) {
  const bool printRates = EnvironmentNumber("TV_SWEEP_RATES", 0) != 0;
  const std::chrono::seconds bound(EnvironmentNumber("TV_SWEEP_BOUND", 180));
  SweepBlock(
      GetParam(), kSweepBlocks, 48,
      [&](uint32_t seed) {
        const CaseSpec c = DrawTwoPassCase(seed);
        TwoPassRates rates;
        const CaseOutcome outcome = RunTwoPassCase(c, bound, &rates);
        if (printRates && rates.target > 0)
          std::printf("sweep RATES seed %u target %.0f pass1 %.0f pass2 %.0f\n", seed, rates.target,
                      rates.first, rates.second);
        return SweptCase{outcome, Describe(c)};
      },
      [](uint32_t, const std::string&) { return std::string("(two-pass cases are not shrunk)"); });
}

INSTANTIATE_TEST_SUITE_P(Seeds, TwoPassSweep, ::testing::Range(0, kSweepBlocks));

// Two passes over a small noisy clip at targets from a hundredth of what its analysis pass spends at a
// generous rate up to all of it. Where the analysis pass came near the target, the encoding pass lands
// within the tolerance; where the analysis pass lay further above it (coding at its coarsest by then), the
// encoding pass codes no finer. Each row is one structure, picture kind, depth and rate mode.
enum class Structure { kIntraOnly, kIAndP, kBPyramid };

struct TargetRow {
  Structure structure;
  int picture;  // TV_PICTURE_PROGRESSIVE or TV_PICTURE_INTERLACED
  int bitDepth;
  int mode;  // TV_RATE_VBR or TV_RATE_CBR
};

CaseSpec TargetCase(const TargetRow& row, double rate) {
  CaseSpec c;
  c.preset = row.bitDepth > 8 ? TV_PRESET_HIGH10 : TV_PRESET_HIGH;
  // Fields need a level from 2.1 on, and so more than 396 macroblocks a frame.
  const bool fields = row.picture == TV_PICTURE_INTERLACED;
  c.width = fields ? 352 : 160;
  c.height = fields ? 320 : 128;
  c.structure = row.picture;
  c.frameRate = 25;
  c.frames = 12;
  c.noisy = true;
  Set(c, "bit_depth_luma", row.bitDepth);
  Set(c, "bit_depth_chroma", row.bitDepth);
  switch (row.structure) {
    case Structure::kIntraOnly:
      Set(c, "idr_interval", 1);
      break;
    case Structure::kIAndP:
      Set(c, "reordering_delay", 1);
      break;
    case Structure::kBPyramid:
      Set(c, "reordering_delay", 4);
      Set(c, "b_slice_reference", 1);
      Set(c, "b_slice_pyramid", 1);
      break;
  }
  Set(c, "bit_rate_mode", row.mode);
  Set(c, "bit_rate", rate);
  return c;
}

class TwoPassTargets : public ::testing::TestWithParam<TargetRow> {};

TEST_P(TwoPassTargets, LandOnTheTargetOrCodeNoFinerThanTheAnalysisPass) {
  const std::chrono::seconds bound(120);
  TwoPassRates generous;
  ASSERT_EQ(RunTwoPassCase(TargetCase(GetParam(), 2000000), bound, &generous).status, CaseOutcome::kPassed);
  ASSERT_GT(generous.first, 0);
  ASSERT_EQ(generous.codedStructure, GetParam().picture) << "the settings code another picture structure";
  for (const double share : {0.01, 0.03, 0.1, 0.3, 1.0}) {
    SCOPED_TRACE("a target of " + std::to_string(share) + " of the analysis pass's " +
                 std::to_string(generous.first) + " bit/s");
    TwoPassRates r;
    const CaseOutcome outcome = RunTwoPassCase(TargetCase(GetParam(), share * generous.first), bound, &r);
    EXPECT_EQ(outcome.status, CaseOutcome::kPassed) << outcome.kind << ": " << outcome.detail;
    EXPECT_EQ(r.codedStructure, GetParam().picture) << "the settings code another picture structure";
    // The analysis pass that came near the target shows it reachable.
    constexpr double kTolerance = 0.15;
    // Above the target an intra-only row is held to the sweep's tolerance: every picture is an I picture
    // coded at the QP that its planned scale stands for with the P factor, about 2.8 QP finer than its bit
    // model means (kLoneIntraBits), and the in-pass correction, which answers bits above the plan by the
    // drift over the buffer's reference (at most 1.5 s of the rate), takes that up only in part over a
    // short stream. Where the buffer holds it (a CBR buffer starts 90 % full), the stream spends the rest
    // from what the buffer holds beyond rate x duration: 24 I fields of CBR land at 1.18 x the target.
    const double high =
        GetParam().structure == Structure::kIntraOnly ? RateBounds{}.tolerance : 1 + kTolerance;
    if (std::fabs(r.first / r.target - 1) <= kTolerance) {
      EXPECT_GE(r.second / r.target, 1 - kTolerance) << "analysis pass " << r.first;
      EXPECT_LE(r.second / r.target, high) << "analysis pass " << r.first;
    } else if (r.first > r.target) {
      EXPECT_LE(r.second, r.first) << "target " << r.target;
    }
  }
}

std::string TargetRowName(const ::testing::TestParamInfo<TargetRow>& info) {
  static const char* const kStructures[] = {"IntraOnly", "IAndP", "BPyramid"};
  const TargetRow& row = info.param;
  return std::string(kStructures[static_cast<int>(row.structure)]) +
         (row.picture == TV_PICTURE_INTERLACED ? "Fields" : "Frames") + std::to_string(row.bitDepth) + "Bit" +
         (row.mode == TV_RATE_CBR ? "Cbr" : "Vbr");
}

constexpr int kFrames = TV_PICTURE_PROGRESSIVE, kFields = TV_PICTURE_INTERLACED;
INSTANTIATE_TEST_SUITE_P(Rows, TwoPassTargets,
                         ::testing::Values(TargetRow{Structure::kIntraOnly, kFrames, 8, TV_RATE_VBR},
                                           TargetRow{Structure::kIntraOnly, kFields, 10, TV_RATE_VBR},
                                           TargetRow{Structure::kIntraOnly, kFrames, 10, TV_RATE_CBR},
                                           TargetRow{Structure::kIntraOnly, kFields, 8, TV_RATE_CBR},
                                           TargetRow{Structure::kIAndP, kFrames, 10, TV_RATE_VBR},
                                           TargetRow{Structure::kIAndP, kFields, 8, TV_RATE_VBR},
                                           TargetRow{Structure::kIAndP, kFrames, 8, TV_RATE_CBR},
                                           TargetRow{Structure::kIAndP, kFields, 10, TV_RATE_CBR},
                                           TargetRow{Structure::kBPyramid, kFrames, 8, TV_RATE_VBR},
                                           TargetRow{Structure::kBPyramid, kFields, 10, TV_RATE_VBR},
                                           TargetRow{Structure::kBPyramid, kFrames, 10, TV_RATE_CBR},
                                           TargetRow{Structure::kBPyramid, kFields, 8, TV_RATE_CBR}),
                         TargetRowName);

// The rate check on the figures of swept cases (target, both passes, and of the encoding pass its bits, its
// access units, the bits its buffer delivers by the first removal and the structure it codes). A stream of
// one I picture may lie above the tolerance by what the plan's I scale codes finer, and below it only where
// its buffer has it coded again; a lone frame coded as two fields may lie above it as one picture; a stream
// of more pictures is held to the tolerance either way.
struct RateCheckRow {
  const char* name;
  TwoPassRates r;
  bool off;
};

TEST(TwoPassRateCheck, AllowsALoneIntraPictureWhatItsPlanAndItsBufferMakeOfIt) {
  // Frames at 50 a second: each frame's bits are a fiftieth of the rate.
  const RateCheckRow rows[] = {
      {"one I picture 1.34 x the target", {652800, 740800, 876400, 17528, 1, 7200000}, false},
      {"two pictures 1.34 x the target", {652800, 740800, 876400, 17528, 2, 7200000}, true},
      {"one I picture 1.9 x the target", {652800, 740800, 1240000, 24800, 1, 7200000}, true},
      {"one I picture coded again for its buffer", {2086656, 1978000, 571200, 11424, 1, 41733}, false},
      {"one I picture below, its buffer roomy", {2086656, 1978000, 571200, 11424, 1, 7200000}, true},
      {"one I picture below, no buffer model", {2086656, 1978000, 571200, 11424, 1, 0}, true},
      {"seven pictures coded again for their buffer", {2086656, 1978000, 571200, 79968, 7, 41733}, true},
      {"one I picture above, analysis pass further below", {557301, 411771, 1154971, 23099, 1, 34875}, true},
      // A frame at 25 a second coded as two I fields.
      {"one frame as two fields 1.31 x the target",
       {8000000, 9389000, 10472000, 418880, 2, 4720000, 1},
       false},
      {"one frame as two fields 1.9 x the target", {8000000, 9389000, 15200000, 608000, 2, 4720000, 1}, true},
      {"two MBAFF frames 1.31 x the target", {8000000, 9389000, 10472000, 837760, 2, 4720000, 2}, true},
      {"two frames as fields 1.31 x the target", {8000000, 9389000, 10472000, 837760, 4, 4720000, 1}, true},
  };
  for (const RateCheckRow& row : rows) {
    EXPECT_EQ(!TwoPassRateFault(row.r, RateBounds{}).empty(), row.off) << row.name;
  }
}

// Cases of the sweep whose encoding pass once left its rate, as the sweep drew them (the seed picks the
// clip), each held to the sweep's checks.
struct SweptRow {
  const char* name;
  CaseSpec c;
};

void PrintTo(const SweptRow& row, std::ostream* os) {
  *os << row.name;
}

class TwoPassSweptCases : public ::testing::TestWithParam<SweptRow> {};

TEST_P(TwoPassSweptCases, KeepTheirStreamsAndTheirRate) {
  const CaseOutcome outcome = RunTwoPassCase(GetParam().c, std::chrono::seconds(120), nullptr);
  EXPECT_EQ(outcome.status, CaseOutcome::kPassed) << outcome.kind << ": " << outcome.detail;
}

// Twelve frames cut at every frame at the lowest rate (which the settings check raises to 45 kbit/s), in a
// buffer of 1459 bits: the encoding pass came out at 1.13 times the analysis pass, which lay above the
// target.
INSTANTIATE_TEST_SUITE_P(
    Rows, TwoPassSweptCases,
    ::testing::Values(SweptRow{"CutEveryFrameAtTheLowestRate",
                               CaseSpec{.seed = 501169,
                                        .preset = 5,
                                        .width = 320,
                                        .height = 144,
                                        .structure = kFrames,
                                        .frameRate = 25,
                                        .fields = {{"reordering_delay", 2},
                                                   {"bit_rate_mode", TV_RATE_VBR},
                                                   {"bit_rate", 2000},
                                                   {"max_bit_rate", 2000},
                                                   {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                                   {"bit_rate_buffer_size", 1459}},
                                        .frames = 12,
                                        .noisy = true,
                                        .hard = HardContent::kCutEveryFrame,
                                        .events = {}}},
                      // Four frames of noise at the edge of QP 51 whose first picture does not fit the
                      // initial buffer fullness and is written again with a later removal: that writing lost
                      // the settings information of the first IDR picture, and the buffer, started on bits
                      // that never went out, let the encoding pass code its last P picture at QP 50, 1.8
                      // times the analysis pass.
                      SweptRow{"FirstPictureWrittenAgainKeepsItsSettingsInformation",
                               CaseSpec{.seed = 501617,
                                        .preset = 3,
                                        .width = 176,
                                        .height = 48,
                                        .structure = kFrames,
                                        .frameRate = 25,
                                        .fields = {{"reordering_delay", 1},
                                                   {"bit_rate_mode", TV_RATE_VBR},
                                                   {"bit_rate", 99071.63297},
                                                   {"max_bit_rate", 99071.63297},
                                                   {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                                   {"bit_rate_buffer_size", 189207},
                                                   {"num_threads", 4},
                                                   {"write_settings_info", 1}},
                                        .frames = 4,
                                        .noisy = true,
                                        .hard = HardContent::kNoise,
                                        .events = {}}},
                      // Short CBR streams whose buffer starts 90 % full and whose budget asks for P pictures
                      // at QP 51 (noise, or cuts, that cost up to eight times more at QP 50): the full
                      // buffer's frame-size limit made every P and B picture finer than the coarsest scale
                      // that the plan had given it, in the plan and again in the picture, and the encoding
                      // pass came out at 1.13 to 1.2 times the analysis pass, 1.5 to 3.4 times the target.
                      SweptRow{"NoiseAtTheCoarsestQpInAFullCbrBuffer",
                               CaseSpec{.seed = 641524,
                                        .preset = 2,
                                        .width = 97,
                                        .height = 272,
                                        .structure = kFrames,
                                        .frameRate = 30,
                                        .fields = {{"reordering_delay", 1},
                                                   {"idr_interval", 30},
                                                   {"bit_rate_mode", TV_RATE_CBR},
                                                   {"bit_rate", 331388},
                                                   {"max_bit_rate", 635215}},
                                        .frames = 11,
                                        .noisy = true,
                                        .hard = HardContent::kNoise,
                                        .events = {}}},
                      SweptRow{"SmoothNoiseAtTheCoarsestQpInAFullCbrBuffer",
                               CaseSpec{.seed = 501199,
                                        .preset = 5,
                                        .width = 240,
                                        .height = 240,
                                        .structure = kFrames,
                                        .frameRate = 25,
                                        .fields = {{"reordering_delay", 1},
                                                   {"idr_interval", 18},
                                                   {"bit_rate_mode", TV_RATE_CBR},
                                                   {"bit_rate", 1199713},
                                                   {"max_bit_rate", 2740937},
                                                   {"num_parallel_pics", 1}},
                                        .frames = 35,
                                        .hard = HardContent::kNoise,
                                        .events = {}}},
                      SweptRow{"CutEveryFrameAtTheCoarsestQpInAFullCbrBuffer",
                               CaseSpec{.seed = 600652,
                                        .preset = 3,
                                        .width = 304,
                                        .height = 64,
                                        .structure = kFrames,
                                        .frameRate = 25,
                                        .fields = {{"reordering_delay", 1},
                                                   {"bit_rate_mode", TV_RATE_CBR},
                                                   {"bit_rate", 62967},
                                                   {"num_threads", 2}},
                                        .frames = 40,
                                        .hard = HardContent::kCutEveryFrame,
                                        .events = {}}},
                      SweptRow{"BPicturesAtTheCoarsestQpInAFullCbrBuffer",
                               CaseSpec{.seed = 640675,
                                        .preset = 5,
                                        .width = 80,
                                        .height = 112,
                                        .structure = kFrames,
                                        .frameRate = 25,
                                        .fields = {{"reordering_delay", 4},
                                                   {"idr_interval", 28},
                                                   {"bit_rate_mode", TV_RATE_CBR},
                                                   {"bit_rate", 2000},
                                                   {"max_bit_rate", 6377}},
                                        .frames = 40,
                                        .noisy = true,
                                        .hard = HardContent::kCutEveryFrame,
                                        .events = {{16, FrameEvent::kPictureType, 1},
                                                   {37, FrameEvent::kPictureType, 3}}}},
                      // Sixteen smooth frames shown by frame tripling, at a rate the finest coding does not
                      // reach: the streams last three frame periods a frame, and counted over one frame
                      // period a frame the encoding pass seemed to lie at 1.14 times the analysis pass, above
                      // the target.
                      SweptRow{"FrameTriplingCountsTheTimeItShows",
                               CaseSpec{.seed = 641138,
                                        .preset = 1,
                                        .width = 208,
                                        .height = 64,
                                        .structure = kFrames,
                                        .frameRate = 25,
                                        .fields = {{"idr_interval", 18},
                                                   {"bit_rate_mode", TV_RATE_VBR},
                                                   {"bit_rate", 753880.4732},
                                                   {"max_bit_rate", 753880.4732},
                                                   {"vbv_buffer_fullness", 21},
                                                   {"num_units_in_tick", 1886},
                                                   {"rd_optimization", 0},
                                                   {"video_full_range", 0},
                                                   {"rate_control_flag", 1},
                                                   {"hrd_preview", 1},
                                                   {"video_pulldown_flag", TV_PULLDOWN_FRAME_TRIPLING},
                                                   {"colour_description_present", 0},
                                                   {"frame_packing_arrangement_mode", 0},
                                                   {"convert_pixel_range", 0},
                                                   {"min_idr_interval", 187},
                                                   {"adaptive_quant_strength[6]", 43}},
                                        .frames = 16,
                                        .events = {}}},
                      // One intra picture of noise with flashes at 1920x1080, 10 bits (the sweep's macroblock
                      // budget keeps one of its twelve frames), whose analysis pass fits the target only when
                      // coded again up to QP 51: the plan at the coarsest I scale still lay above the budget
                      // and was coded at the QP that scale stands for, 3 finer than QP 51, at 8.3 times the
                      // analysis pass.
                      SweptRow{"LoneIntraPictureWhoseBudgetAsksForTheCoarsestCoding",
                               CaseSpec{.seed = 711577,
                                        .preset = 6,
                                        .structure = kFrames,
                                        .frameRate = 25,
                                        .fields = {{"bit_depth_luma", 10},
                                                   {"bit_depth_chroma", 10},
                                                   {"idr_interval", 1},
                                                   {"bit_rate_mode", TV_RATE_VBR},
                                                   {"bit_rate", 2913426.668},
                                                   {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                                   {"bit_rate_buffer_size", 3971076},
                                                   {"num_threads", 1},
                                                   {"sar_width", 50},
                                                   {"bit_rate_scale", 8},
                                                   {"min_frame_size[2]", 0},
                                                   {"write_timestamps", 2},
                                                   {"me_subpel_mode", 0},
                                                   {"air_split_frequency", 53},
                                                   {"isolated_gops", 0},
                                                   {"enable_intra_4x4", 547}},
                                        .frames = 12,
                                        .noisy = true,
                                        .hard = HardContent::kFlashes,
                                        .events = {}}},
                      // One I picture (the sweep's macroblock budget keeps one frame of the larger clips)
                      // whose analysis pass lay 1.23 to 1.27 times above the target: the plan met its budget
                      // at an I scale that stands for one QP finer than the analysis pass had coded, and the
                      // encoding pass came out at 1.10 to 1.15 times the analysis pass. Frames and MBAFF, 8
                      // and 10 bits, VBR and CBR, smooth, flashes and noise coded again up to its buffer.
                      SweptRow{"LoneFlashFrameOfCbrPlannedFinerThanItsAnalysisPass",
                               CaseSpec{.seed = 800209,
                                        .preset = 5,
                                        .width = 192,
                                        .height = 256,
                                        .structure = kFields,
                                        .frameRate = 25,
                                        .fields =
                                            {
                                                {"idr_interval", 1},
                                                {"bit_rate_mode", TV_RATE_CBR},
                                                {"bit_rate", 1948782.18},
                                            },
                                        .frames = 1,
                                        .hard = HardContent::kFlashes,
                                        .events = {}}},
                      SweptRow{"LoneMbaffFrameOfVbrPlannedFinerThanItsAnalysisPass",
                               CaseSpec{.seed = 801740,
                                        .preset = 7,
                                        .width = 96,
                                        .height = 160,
                                        .structure = TV_PICTURE_MBAFF,
                                        .frameRate = 25,
                                        .fields = {{"reordering_delay", 1},
                                                   {"bit_rate_mode", TV_RATE_VBR},
                                                   {"bit_rate", 905012.3823},
                                                   {"max_bit_rate", 1369903},
                                                   {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                                   {"bit_rate_buffer_size", 330414},
                                                   {"num_threads", 3},
                                                   {"num_parallel_pics", 4}},
                                        .frames = 1,
                                        .events = {}}},
                      SweptRow{"LoneNoisyFrameCodedAgainInCbrPlannedFinerThanItsAnalysisPass",
                               CaseSpec{.seed = 803038,
                                        .preset = 6,
                                        .structure = kFrames,
                                        .frameRate = 25,
                                        .fields = {{"bit_depth_luma", 10},
                                                   {"bit_depth_chroma", 10},
                                                   {"reordering_delay", 3},
                                                   {"b_slice_reference", 1},
                                                   {"b_slice_pyramid", 0},
                                                   {"bit_rate_mode", TV_RATE_CBR},
                                                   {"bit_rate", 60000000},
                                                   {"vbv_buffer_fullness", 65},
                                                   {"num_units_in_tick", 1},
                                                   {"hrd_maintain", 1},
                                                   {"max_quant", 47},
                                                   {"air_qp_offset", 4},
                                                   {"adaptive_b_frames", 1},
                                                   {"adaptive_quant_strength[4]", 100},
                                                   {"display_primaries_x[2]", 1},
                                                   {"display_primaries_y[0]", -1},
                                                   {"max_content_light_level", -1},
                                                   {"enable_inter_big", 31}},
                                        .frames = 4,
                                        .noisy = true,
                                        .events = {}}},
                      SweptRow{"LoneNoisyFrameCodedAgainInVbrPlannedFinerThanItsAnalysisPass",
                               CaseSpec{.seed = 812013,
                                        .preset = 6,
                                        .structure = kFrames,
                                        .frameRate = 25,
                                        .fields = {{"bit_depth_luma", 10},
                                                   {"bit_depth_chroma", 10},
                                                   {"reordering_delay", 1},
                                                   {"bit_rate_mode", TV_RATE_VBR},
                                                   {"bit_rate", 56847725.09},
                                                   {"max_bit_rate", 85521587},
                                                   {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                                   {"bit_rate_buffer_size", 134012773}},
                                        .frames = 1,
                                        .noisy = true,
                                        .events = {}}},
                      SweptRow{"LoneFlashFrameOfVbrPlannedFinerThanItsAnalysisPass",
                               CaseSpec{.seed = 500482,
                                        .preset = 6,
                                        .structure = kFrames,
                                        .frameRate = 25,
                                        .fields = {{"bit_depth_luma", 10},
                                                   {"bit_depth_chroma", 10},
                                                   {"reordering_delay", 4},
                                                   {"bit_rate_mode", TV_RATE_VBR},
                                                   {"bit_rate", 55732821.49},
                                                   {"max_bit_rate", 55732821.49},
                                                   {"num_parallel_pics", 4}},
                                        .frames = 6,
                                        .hard = HardContent::kFlashes,
                                        .events = {}}},
                      SweptRow{"LoneIntraOnlyFrameOfVbrPlannedFinerThanItsAnalysisPass",
                               CaseSpec{.seed = 700553,
                                        .preset = 6,
                                        .structure = kFrames,
                                        .frameRate = 25,
                                        .fields = {{"bit_depth_luma", 10},
                                                   {"bit_depth_chroma", 10},
                                                   {"idr_interval", 1},
                                                   {"bit_rate_mode", TV_RATE_VBR},
                                                   {"bit_rate", 60000000},
                                                   {"max_bit_rate", 233369117},
                                                   {"num_threads", 1}},
                                        .frames = 8,
                                        .events = {}}},
                      SweptRow{"LoneFrameOfACbrPyramidPlannedFinerThanItsAnalysisPass",
                               CaseSpec{.seed = 721420,
                                        .preset = 6,
                                        .structure = kFrames,
                                        .frameRate = 25,
                                        .fields = {{"bit_depth_luma", 10},
                                                   {"bit_depth_chroma", 10},
                                                   {"reordering_delay", 2},
                                                   {"b_slice_reference", 1},
                                                   {"b_slice_pyramid", 1},
                                                   {"idr_interval", 25},
                                                   {"bit_rate_mode", TV_RATE_CBR},
                                                   {"bit_rate", 60000000},
                                                   {"vbv_buffer_fullness", 17},
                                                   {"quant_pI", 51},
                                                   {"video_format", 4},
                                                   {"min_frame_size[0]", 0},
                                                   {"min_frame_size[1]", 0},
                                                   {"deinterlacing_mode", 4},
                                                   {"scaling_list_present[4]", 1},
                                                   {"normalize_dts", 1}},
                                        .frames = 1,
                                        .events = {}}},
                      SweptRow{"LoneInterlacedFrameOfAVbrPyramidPlannedFinerThanItsAnalysisPass",
                               CaseSpec{.seed = 833058,
                                        .preset = 6,
                                        .width = 320,
                                        .height = 192,
                                        .structure = kFields,
                                        .frameRate = 25,
                                        .fields = {{"bit_depth_luma", 10},
                                                   {"bit_depth_chroma", 10},
                                                   {"reordering_delay", 3},
                                                   {"b_slice_reference", 1},
                                                   {"b_slice_pyramid", 1},
                                                   {"bit_rate_mode", TV_RATE_VBR},
                                                   {"bit_rate", 3278719.115},
                                                   {"max_bit_rate", 7705749},
                                                   {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                                   {"bit_rate_buffer_size", 1125608},
                                                   {"num_threads", 4},
                                                   {"max_frame_size[2]", 1000},
                                                   {"enable_fast_intra_decisions", 0},
                                                   {"air_mode", 1},
                                                   {"min_idr_interval", 1223},
                                                   {"scaling_list_present[7]", 0},
                                                   {"display_primaries_y[0]", 273},
                                                   {"white_point_x", -1}},
                                        .frames = 1,
                                        .events = {}}},
                      // Eighteen frames of noise whose analysis pass lay 1.30 times above the target and
                      // coded a P picture at QP 51 with 35 texture bits: the plan read it as an easy picture
                      // and coded it 15 QPs finer at 35 times its prediction, and the P pictures after the
                      // next I, coded near QP 50 in the analysis pass, alike; the encoding pass came out at
                      // 1.24 times the analysis pass.
                      SweptRow{"NoiseAtTheCoarsestQpsPlannedFarFinerAboveItsAnalysisPass",
                               CaseSpec{.seed = 853739,
                                        .preset = 5,
                                        .width = 112,
                                        .height = 272,
                                        .structure = kFrames,
                                        .frameRate = 50,
                                        .fields = {{"reordering_delay", 1},
                                                   {"idr_interval", 28},
                                                   {"bit_rate_mode", TV_RATE_VBR},
                                                   {"bit_rate", 871029.6496},
                                                   {"max_bit_rate", 871029.6496},
                                                   {"vbv_buffer_fullness", 79}},
                                        .frames = 18,
                                        .noisy = true,
                                        .events = {}}},
                      // Sixteen noisy frames cut at every frame at 5.2 kbit/s, where the analysis pass at
                      // the coarsest coding spent 57 kbit/s, in a buffer (20 kbit, as the settings check
                      // raises it) that the bound on an I picture at its coarsest coding nearly fills: the
                      // look-ahead showed the next I picture only two pictures ahead, the encoding pass took
                      // a P picture at QP 51 five pictures before it that the analysis pass had skipped,
                      // and the I picture then arrived after its removal time.
                      SweptRow{"AnIPictureBeyondTheLookaheadInABufferItNearlyFills",
                               CaseSpec{.seed = 862068,
                                        .preset = 0,
                                        .width = 303,
                                        .height = 192,
                                        .structure = kFrames,
                                        .frameRate = 30,
                                        .fields = {{"reordering_delay", 3},
                                                   {"b_slice_reference", 1},
                                                   {"b_slice_pyramid", 1},
                                                   {"bit_rate_mode", TV_RATE_VBR},
                                                   {"bit_rate", 5157.320446},
                                                   {"max_bit_rate", 7800},
                                                   {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                                   {"bit_rate_buffer_size", 8687},
                                                   {"num_threads", 1},
                                                   {"num_parallel_pics", 3},
                                                   {"idr_interval", 132},
                                                   {"hrd_preview", 0},
                                                   {"use_deblocking_filter", 1},
                                                   {"adaptive_deblocking", 0},
                                                   {"pic_init_qp", 0},
                                                   {"me_subpel_mode", 3},
                                                   {"convert_pixel_range", 0},
                                                   {"field_order", 1},
                                                   {"allow_out_of_pic_mvs", 1},
                                                   {"black_norm_level", 0},
                                                   {"display_primaries_x[1]", 237},
                                                   {"white_point_x", 2802}},
                                        .frames = 16,
                                        .noisy = true,
                                        .hard = HardContent::kCutEveryFrame,
                                        .events = {{7, FrameEvent::kChapterStart},
                                                   {11, FrameEvent::kPictureType, 7},
                                                   {14, FrameEvent::kPictureType, 7},
                                                   {15, FrameEvent::kChapterStart}}}}),
    [](const ::testing::TestParamInfo<SweptRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tvh::test
