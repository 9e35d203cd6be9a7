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
          std::printf("sweep RATES seed %u target %.0f pass1 %.0f pass2 %.0f structure %d coded %d\n", seed,
                      rates.target, rates.first, rates.second, c.structure, rates.codedStructure);
        std::string description = Describe(c);
        if (rates.codedStructure != TV_PICTURE_DEFAULT && rates.codedStructure != c.structure)
          description += " coded as structure " + std::to_string(rates.codedStructure);
        return SweptCase{outcome, description};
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

// The lower bound where the rate is near constant, on the figures of two swept cases: nine MBAFF frames in
// VBR without a buffer model, and three frames in VBR whose maximum rate is the average (about 2.9 Mbit/s).
// Both plans aim at 1 / 1.2 of the rate factor that meets the budget; their encoding passes came out at
// 0.761 times the target. The same figures at a maximum rate of 1.1 times the average or more, or in CBR,
// where the plan aims at the budget itself, lie below the tolerance. The target is a multiple of ten, so
// that 1.1 times it is a whole rate.
struct NearConstantRow {
  const char* name;
  int32_t mode;
  double peak;  // the maximum rate as a multiple of the target
  int32_t hrdMaintain;
  double second;  // the encoding pass as a multiple of the target
  bool off;
};

TEST(TwoPassRateCheck, CountsTheMarginOfAPlanAtANearConstantRate) {
  const NearConstantRow rows[] = {
      {"VBR without a buffer model", TV_RATE_VBR, 0, 0, 0.761, false},
      {"VBR at the maximum rate", TV_RATE_VBR, 1.0, 1, 0.761, false},
      {"VBR just below 1.1 times", TV_RATE_VBR, 1.099, 1, 0.761, false},
      {"VBR at 1.1 times", TV_RATE_VBR, 1.1, 1, 0.761, true},
      {"VBR at 1.5 times", TV_RATE_VBR, 1.5, 1, 0.761, true},
      {"CBR", TV_RATE_CBR, 1.0, 1, 0.761, true},
      {"VBR at the maximum rate below the aim's tolerance", TV_RATE_VBR, 1.0, 1, 0.62, true},
      {"VBR without a buffer model below the aim's tolerance", TV_RATE_VBR, 0, 0, 0.62, true},
  };
  const double target = 2915710;
  for (const NearConstantRow& row : rows) {
    EncoderSettings s{};
    s.bit_rate_mode = row.mode;
    s.bit_rate = static_cast<int32_t>(target);
    s.max_bit_rate = static_cast<int32_t>(std::lround(row.peak * target));
    s.hrd_maintain = row.hrdMaintain;
    // Three frames at 25 a second.
    const double second = row.second * target;
    TwoPassRates r{target, 0.895 * target, second, second * 3 / 25, 3, 8000000};
    r.nearConstantRate = NearConstantRate(s);
    EXPECT_EQ(!TwoPassRateFault(r, RateBounds{}).empty(), row.off) << row.name;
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
                                                   {15, FrameEvent::kChapterStart}}}},
                      // A frame of noise, in a buffer of 8,383 bits: too large at QP 51 by 343 bits, it came
                      // out at the last resort (QP 51 without the map, the halved chroma multipliers) 5,640
                      // bits larger, which stood, and the encoding pass gave 1.25 times the analysis pass.
                      SweptRow{"LoneNoisyFrameWhoseLastResortCostsMoreThanQp51",
                               CaseSpec{.seed = 853880,
                                        .preset = 3,
                                        .width = 448,
                                        .height = 384,
                                        .structure = TV_PICTURE_MBAFF,
                                        .frameRate = 50,
                                        .fields = {{"reordering_delay", 2},
                                                   {"bit_rate_mode", TV_RATE_VBR},
                                                   {"bit_rate", 12173.93764},
                                                   {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                                   {"bit_rate_buffer_size", 8383},
                                                   {"vbv_buffer_fullness", 37},
                                                   {"num_threads", 4}},
                                        .frames = 1,
                                        .noisy = true,
                                        .events = {}}},
                      // Twenty noisy frames as fields with a cut and a chapter point: the analysis pass's
                      // I fields came out at the last resort about 4,000 bits larger than at QP 51 and, taken
                      // so, broke the signalled buffer model.
                      SweptRow{"NoisyFieldsWhoseIPicturesCostMoreAtTheLastResort",
                               CaseSpec{.seed = 893940,
                                        .preset = 1,
                                        .width = 576,
                                        .height = 320,
                                        .structure = kFields,
                                        .frameRate = 30,
                                        .fields = {{"reordering_delay", 3},
                                                   {"b_slice_reference", 1},
                                                   {"b_slice_pyramid", 1},
                                                   {"bit_rate_mode", TV_RATE_VBR},
                                                   {"bit_rate", 69146.80941},
                                                   {"max_bit_rate", 97149},
                                                   {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                                   {"bit_rate_buffer_size", 24081}},
                                        .frames = 20,
                                        .noisy = true,
                                        .events = {{1, FrameEvent::kChapterStart},
                                                   {12, FrameEvent::kPictureType, 7},
                                                   {13, FrameEvent::kChapterStart}}}}),
    [](const ::testing::TestParamInfo<SweptRow>& info) { return std::string(info.param.name); });

// Pictures that the encoding pass coded far from what the analysis pass did, by the plan, by the in-pass
// correction or at the coarsest coding, where the bit model, read so far from the analysis pass's QP and
// its references, foresaw a small share of what they cost.
INSTANTIATE_TEST_SUITE_P(
    FarFromTheirAnalysisPass, TwoPassSweptCases,
    ::testing::Values(
        // Thirteen frames of noise as fields in CBR, the buffer 98 % full at the start: the plan coded the
        // P pictures five to ten QPs finer than the analysis pass, where each cost three to six times its
        // prediction, and the encoding pass came out at 1.34 times the target where the analysis pass
        // gave 0.86.
        SweptRow{"CbrNoiseInFieldsAtSeveralTimesItsPrediction",
                 CaseSpec{.seed = 850264,
                          .preset = 5,
                          .width = 176,
                          .height = 224,
                          .structure = kFields,
                          .frameRate = 25,
                          .fields = {{"reordering_delay", 1},
                                     {"idr_interval", 6},
                                     {"bit_rate_mode", TV_RATE_CBR},
                                     {"bit_rate", 647427.4698},
                                     {"vbv_buffer_fullness", 98},
                                     {"num_parallel_pics", 0}},
                          .frames = 13,
                          .noisy = true,
                          .events = {}}},
        // Four frames of noise whose last P picture the analysis pass coded at QP 49 with 234 texture bits:
        // the plan coded it at QP 25, 323,720 bits for 6,540 predicted, and the encoding pass came out
        // at 1.41 times the target where the analysis pass gave 0.91.
        SweptRow{"LastPictureOfNoisePlannedTwentyQpsFinerThanItsAnalysisPass",
                 CaseSpec{.seed = 850908,
                          .preset = 5,
                          .width = 256,
                          .height = 256,
                          .structure = TV_PICTURE_MBAFF,
                          .frameRate = 25,
                          .fields = {{"reordering_delay", 1},
                                     {"bit_rate_mode", TV_RATE_VBR},
                                     {"bit_rate", 4707212.844},
                                     {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                     {"bit_rate_buffer_size", 1266335}},
                          .frames = 4,
                          .noisy = true,
                          .events = {}}},
        // Four frames of noise, two P pictures of which the analysis pass coded at QP 51 with under 130
        // texture bits: coded ten and thirteen QPs finer, each cost about 37 times its prediction, and the
        // encoding pass came out at 1.36 times the target where the analysis pass gave 1.06.
        SweptRow{"NoiseAtQp51PlannedTenQpsFinerNearItsTarget",
                 CaseSpec{.seed = 852626,
                          .preset = 5,
                          .width = 272,
                          .height = 208,
                          .structure = kFrames,
                          .frameRate = 25,
                          .fields = {{"reordering_delay", 1},
                                     {"bit_rate_mode", TV_RATE_VBR},
                                     {"bit_rate", 464505.1949},
                                     {"max_bit_rate", 1486437},
                                     {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                     {"bit_rate_buffer_size", 192720},
                                     {"num_parallel_pics", 4}},
                          .frames = 4,
                          .noisy = true,
                          .events = {}}},
        // Six frames of noise in a buffer of less than half a second: the in-pass correction, at its bound,
        // coded a P picture that the analysis pass coded at QP 47 (3,792 bits) at QP 35, 119,072 bits, and
        // the encoding pass came out at 2.30 times the target where the analysis pass gave 1.12.
        SweptRow{"NoiseCorrectedTwelveQpsFinerInASmallBuffer",
                 CaseSpec{.seed = 862235,
                          .preset = 1,
                          .width = 272,
                          .height = 192,
                          .structure = kFrames,
                          .frameRate = 25,
                          .fields = {{"reordering_delay", 7},
                                     {"idr_interval", 24},
                                     {"bit_rate_mode", TV_RATE_VBR},
                                     {"bit_rate", 324937.3462},
                                     {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                     {"bit_rate_buffer_size", 148497},
                                     {"num_threads", 4},
                                     {"adaptive_deblocking", 8},
                                     {"write_timestamps", 1},
                                     {"write_pic_timing_sei", 0}},
                          .frames = 6,
                          .noisy = true,
                          .events = {}}},
        // Twenty-four still frames of noise in a B pyramid: a P picture that the analysis pass coded at QP 51
        // (728 bits) was taken by the in-pass correction to QP 29, 43,144 bits for 4,400 predicted, and the
        // encoding pass came out at 1.77 times the target where the analysis pass gave 1.08.
        SweptRow{"StillNoiseCorrectedTwentyTwoQpsFinerThanItsAnalysisPass",
                 CaseSpec{.seed = 870021,
                          .preset = 5,
                          .width = 176,
                          .height = 288,
                          .structure = kFrames,
                          .frameRate = 25,
                          .fields = {{"reordering_delay", 4},
                                     {"b_slice_reference", 1},
                                     {"b_slice_pyramid", 1},
                                     {"bit_rate_mode", TV_RATE_VBR},
                                     {"bit_rate", 27866.49216},
                                     {"max_bit_rate", 27866.49216},
                                     {"num_threads", 3},
                                     {"num_parallel_pics", 2}},
                          .frames = 24,
                          .noisy = true,
                          .hard = HardContent::kStatic,
                          .events = {}}},
        // Four MBAFF frames of noise at 10 bits: a P picture that the analysis pass coded at QP 51 with 680
        // texture bits was planned at QP 35, 88,280 bits for 7,933 predicted, and the encoding pass came out
        // at 1.33 times the analysis pass, which lay 1.24 times above the target.
        SweptRow{"MbaffNoiseAtQp51PlannedSixteenQpsFiner",
                 CaseSpec{.seed = 871438,
                          .preset = 6,
                          .width = 178,
                          .height = 288,
                          .structure = TV_PICTURE_MBAFF,
                          .frameRate = 50,
                          .fields = {{"bit_depth_luma", 10},
                                     {"bit_depth_chroma", 10},
                                     {"idr_interval", 9},
                                     {"bit_rate_mode", TV_RATE_VBR},
                                     {"bit_rate", 2192167.416},
                                     {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                     {"bit_rate_buffer_size", 6275793},
                                     {"num_threads", 4}},
                          .frames = 4,
                          .noisy = true,
                          .events = {}}},
        // Five frames of noise with flashes in a buffer of a third of a second: 35,000 bits below its plan
        // before its last P picture, the in-pass correction coded that picture at its bound ten QPs finer
        // than planned, where the model foresaw 110,000 bits more, and the encoding pass came out at 1.47
        // times the target where the analysis pass gave 0.91.
        SweptRow{"LastPictureCorrectedFinerThanTheStreamLayBelowItsPlan",
                 CaseSpec{.seed = 872270,
                          .preset = 6,
                          .width = 160,
                          .height = 208,
                          .structure = kFrames,
                          .frameRate = 25,
                          .fields = {{"bit_depth_luma", 10},
                                     {"bit_depth_chroma", 10},
                                     {"reordering_delay", 3},
                                     {"idr_interval", 6},
                                     {"bit_rate_mode", TV_RATE_VBR},
                                     {"bit_rate", 788409.5269},
                                     {"max_bit_rate", 1452780},
                                     {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                     {"bit_rate_buffer_size", 256880}},
                          .frames = 5,
                          .noisy = true,
                          .hard = HardContent::kFlashes,
                          .events = {}}},
        // Thirty-seven still frames of a smooth clip whose second I picture came four pictures before the end
        // with the stream 3,771 bits below its plan: the in-pass correction coded it at 0.31 of its planned
        // scale, 30,008 bits for 10,356 planned, and the encoding pass came out at 1.30 times the target
        // where the analysis pass gave 1.00.
        SweptRow{"SecondIntraPictureCorrectedThreeTimesFinerNearTheEnd",
                 CaseSpec{.seed = 890029,
                          .preset = 5,
                          .width = 32,
                          .height = 144,
                          .structure = kFrames,
                          .frameRate = 25,
                          .fields = {{"reordering_delay", 1},
                                     {"bit_rate_mode", TV_RATE_VBR},
                                     {"bit_rate", 36363.5845},
                                     {"vbv_buffer_fullness", 60},
                                     {"num_threads", 2},
                                     {"num_parallel_pics", 1}},
                          .frames = 37,
                          .hard = HardContent::kStatic,
                          .events = {}}},
        // Thirty smooth frames at a target a third of what the analysis pass spent, below its coarsest
        // coding: every picture planned at QP 51, where the B pictures behind an I picture at QP 51 cost
        // 2,000 to 3,000 bits, which the analysis pass had coded at QP 42 to 47 behind an I picture at QP 29
        // for 340 to 700; the encoding pass came out at 1.54 times the analysis pass.
        SweptRow{"CoarsestPlanWhosePicturesAtQp51CostMoreThanTheAnalysisPass",
                 CaseSpec{.seed = 891844,
                          .preset = 6,
                          .width = 336,
                          .height = 144,
                          .structure = kFrames,
                          .frameRate = 25,
                          .fields = {{"bit_depth_luma", 9},
                                     {"bit_depth_chroma", 10},
                                     {"reordering_delay", 4},
                                     {"bit_rate_mode", TV_RATE_VBR},
                                     {"bit_rate", 12164.592},
                                     {"rd_optimization", 0},
                                     {"deblocking_beta_offset", 6},
                                     {"adaptive_deblocking", 7},
                                     {"drop_frame_timecode", 0},
                                     {"log2_max_poc", 12},
                                     {"encoding_buffering", 0},
                                     {"field_order", 1},
                                     {"fast_multi_ref_me", 1},
                                     {"adaptive_quant_strength[5]", -100},
                                     {"alpha_incr_flag", 0},
                                     {"scaling_list_present[1]", 1},
                                     {"scaling_list_present[5]", 1},
                                     {"enable_intra_8x8", 79},
                                     {"matrix_coefficients", 1}},
                          .frames = 30,
                          .events = {}}},
        // Twenty-four smooth frames at a target below the coarsest coding, without a buffer model, in slices
        // of at most 600 bits that P and B pictures at QP 51 outgrow: the analysis pass coded them as all
        // skips (its model foresaw the buffer breaking at the coarsest QP), the encoding pass let them stand
        // at the last resort, three times as large, and came out at 1.31 times the analysis pass.
        SweptRow{"CoarsestPlanWithoutABufferModelWhoseSlicesStayAboveTheirLimit",
                 CaseSpec{.seed = 886903,
                          .preset = 6,
                          .width = 349,
                          .height = 36,
                          .structure = kFrames,
                          .frameRate = 25,
                          .fields = {{"bit_depth_luma", 10},
                                     {"bit_depth_chroma", 10},
                                     {"reordering_delay", 9},
                                     {"b_slice_reference", 1},
                                     {"b_slice_pyramid", 1},
                                     {"bit_rate_mode", TV_RATE_VBR},
                                     {"bit_rate", 12257.16093},
                                     {"max_bit_rate", 12257.16093},
                                     {"vbv_buffer_fullness", 80},
                                     {"num_threads", 1},
                                     {"num_parallel_pics", 2},
                                     {"bit_rate_scale", 11},
                                     {"hrd_maintain", 0},
                                     {"smooth_factor", 0},
                                     {"use_deblocking_filter", 1},
                                     {"pic_init_qs", 32},
                                     {"timestamp_offset", 264},
                                     {"frame_num_gaps_allowed_flag", 0},
                                     {"me_weighted_p_mode", 1},
                                     {"max_slice_size", 600},
                                     {"air_split_frequency", 64},
                                     {"convert_pixel_range", 0},
                                     {"isolated_gops", 0},
                                     {"adaptive_quant_strength[1]", 25},
                                     {"adaptive_quant_strength[7]", 68},
                                     {"alpha_incr_flag", 0},
                                     {"display_primaries_x[0]", 29687}},
                          .frames = 24,
                          .events = {{3, FrameEvent::kPictureType, 0},
                                     {10, FrameEvent::kChapterStart},
                                     {23, FrameEvent::kPictureType, 4}}}},
        // One frame of noise coded as two fields at a target below what the analysis pass spent: the plan
        // coded the P field at QP 49, two QPs finer than the analysis pass, where it cost 182,104 bits for
        // 126,865 planned (the analysis pass spent 89,176 at QP 51), and the encoding pass came out at 1.12
        // times the analysis pass.
        SweptRow{"LoneFrameOfNoiseAsFieldsWhoseSecondFieldTakesItAboveItsAnalysisPass",
                 CaseSpec{.seed = 883623,
                          .preset = 6,
                          .width = 640,
                          .height = 384,
                          .structure = kFields,
                          .frameRate = 30,
                          .fields = {{"bit_depth_luma", 10},
                                     {"bit_depth_chroma", 10},
                                     {"reordering_delay", 1},
                                     {"idr_interval", 29},
                                     {"bit_rate_mode", TV_RATE_VBR},
                                     {"bit_rate", 12045300.53},
                                     {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                     {"bit_rate_buffer_size", 36254185}},
                          .frames = 1,
                          .hard = HardContent::kNoise,
                          .events = {}}},
        // Two intra-only frames as MBAFF: the plan coded the first ten QPs finer than the analysis pass,
        // where it cost 1.47 times its prediction (526,624 bits for 357,997), and the in-pass correction took
        // the last only 1.2 times coarser; the encoding pass came out at 1.30 times the target where the
        // analysis pass gave 0.99.
        SweptRow{"IntraOnlyMbaffFramePlannedTenQpsFinerBeforeTheLast",
                 CaseSpec{.seed = 883714,
                          .preset = 7,
                          .width = 448,
                          .height = 256,
                          .structure = TV_PICTURE_MBAFF,
                          .frameRate = 25,
                          .fields = {{"idr_interval", 1},
                                     {"bit_rate_mode", TV_RATE_VBR},
                                     {"bit_rate", 18012884.09},
                                     {"vbv_buffer_fullness", 45}},
                          .frames = 2,
                          .events = {}}},
        // Six noisy frames as fields whose I pictures may take 144 bits: the analysis pass coded the last P
        // field at QP 49 for 54,768 bits, the plan at 50.8 for 43,980, and at QP 51 it cost 3,744; the
        // encoding pass came out at 0.77 times the target where the analysis pass gave 1.06.
        SweptRow{"NoisyFieldsAtQp51AFifteenthOfTheirCostTwoQpsFiner",
                 CaseSpec{.seed = 903643,
                          .preset = 5,
                          .width = 704,
                          .height = 384,
                          .structure = kFields,
                          .frameRate = 30,
                          .fields = {{"idr_interval", 5},        {"bit_rate_mode", TV_RATE_VBR},
                                     {"bit_rate", 869815.3677},  {"num_parallel_pics", 2},
                                     {"rd_optimization", 1},     {"max_frame_size[0]", 144},
                                     {"min_frame_size[2]", 0},   {"pic_init_qp", 0},
                                     {"pic_init_qs", 25},        {"write_pic_par_set", 0},
                                     {"preset_fixed_slices", 0}, {"cr_offset", -5},
                                     {"me_weighted_p_mode", 1},  {"pic_ar_y", 862},
                                     {"detach_thread", 0},       {"min_idr_interval", 1},
                                     {"denoise_strength_y", 0},  {"scaling_list_present[1]", 0},
                                     {"reordering_delay", 4},    {"bit_depth_chroma", 10},
                                     {"enable_intra_big", 29}},
                          .frames = 6,
                          .noisy = true,
                          .events = {}}},
        // Eight noisy frames in a buffer that starts full, with `max_quant` 39: the buffer took every picture
        // of the analysis pass to QP 49 to 51, and the plan at the coarsest coding put them at 39. The buffer
        // took them coarser again but for the last B picture, which it let stand at QP 47 for 4,600 bits (the
        // analysis pass: 1,824 at 49); the encoding pass came out at 1.17 times the analysis pass, which lay
        // 1.42 times above the target.
        SweptRow{"NoiseInAFullBufferPlannedAtAMaxQuantOf39",
                 CaseSpec{.seed = 905641,
                          .preset = 7,
                          .width = 208,
                          .height = 72,
                          .structure = kFrames,
                          .frameRate = 25,
                          .fields = {{"reordering_delay", 6},
                                     {"b_slice_reference", 1},
                                     {"b_slice_pyramid", 1},
                                     {"bit_rate_mode", TV_RATE_VBR},
                                     {"bit_rate", 36599.45926},
                                     {"max_bit_rate", 46308},
                                     {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                     {"bit_rate_buffer_size", 39457},
                                     {"vbv_buffer_fullness", 100},
                                     {"num_parallel_pics", 0},
                                     {"video_format", 0},
                                     {"deblocking_alphaC0_offset", 3},
                                     {"extended_sar", 0},
                                     {"frame_num_gaps_allowed_flag", 1},
                                     {"vcsd_mode", 1},
                                     {"me_subpel_mode", 1},
                                     {"max_quant", 39},
                                     {"scaling_list_present[7]", 0},
                                     {"normalize_dts", 1}},
                          .frames = 8,
                          .noisy = true,
                          .events = {}}},
        // Noise at the preset's own size, intra only, in a buffer of 1.8 s: the plan coded the I picture two
        // QPs finer than the analysis pass, where it cost 937,320 bits, 417,192 more than the buffer held,
        // and the re-encode step's model took it to QP 51, where it cost 133,920 (the analysis pass: 338,784
        // at QP 50); the encoding pass came out at 0.40 times the target where the analysis pass gave 1.02.
        SweptRow{"NoiseAtTheCoarsestQpsTooLargeForItsBufferTwoQpsFiner",
                 CaseSpec{.seed = 910136,
                          .preset = 5,
                          .width = 0,
                          .height = 0,
                          .structure = kFrames,
                          .frameRate = 25,
                          .fields = {{"reordering_delay", 4},
                                     {"b_slice_reference", 1},
                                     {"b_slice_pyramid", 1},
                                     {"idr_interval", 1},
                                     {"bit_rate_mode", TV_RATE_VBR},
                                     {"bit_rate", 8323639.659},
                                     {"max_bit_rate", 12230894},
                                     {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                     {"bit_rate_buffer_size", 22030140},
                                     {"num_threads", 4}},
                          .frames = 17,
                          .noisy = true,
                          .events = {}}},
        // Three smooth frames coded as six fields: the plan coded the P fields six to eight QPs finer than
        // the analysis pass, where each cost about twice its prediction, and the encoding pass came out at
        // 1.33 times the target where the analysis pass gave 0.92.
        SweptRow{"SmoothFieldsPlannedFinerAtTwiceTheirPrediction",
                 CaseSpec{.seed = 880191,
                          .preset = 5,
                          .width = 690,
                          .height = 448,
                          .structure = kFields,
                          .frameRate = 25,
                          .fields = {{"idr_interval", 15},
                                     {"bit_rate_mode", TV_RATE_VBR},
                                     {"bit_rate", 10156665.48},
                                     {"max_bit_rate", 33154469},
                                     {"vbv_buffer_units", TV_VBV_UNITS_BITS_TICKS},
                                     {"bit_rate_buffer_size", 10201303},
                                     {"vbv_buffer_fullness", 93},
                                     {"num_threads", 2}},
                          .frames = 3,
                          .events = {}}}),
    [](const ::testing::TestParamInfo<SweptRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tvh::test
