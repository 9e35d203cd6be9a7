// The sequence state: geometry, settings import and level fitting, SPS and PPS derivation, the sequence
// context's tables, and pending settings applied at IDR pictures.
#include <cstdint>

#include <gtest/gtest.h>

#include "encoder/avc_state.h"

namespace tvh {
namespace {

// Checks CAVCState from outside, by feeding it WorkingSettings and a PictureFormat and comparing
// what it derives with figures worked out by hand. Data goes one way: an import corrects the
// settings record, the state takes it over, geometry is computed, and the SPS and PPS are built
// from both. Built runs that chain in its constructor for the tests that look at its end products,
// while the geometry, import, level and aspect ratio tests call single steps on a bare state. The
// last test carries on from a built state and changes its settings while it is in use.
PictureFormat Format(int32_t width, int32_t height) {
  PictureFormat f;
  f.Width = width;
  f.Height = height;
  return f;
}

// A state holding `s` at `format`, imported and with its geometry and parameter sets built.
struct Built {
  CAVCState state{nullptr, nullptr};
  int importResult = 0;
  // The settings come by value because the import writes its corrections into them. Callers go on
  // editing and reusing their own record for the next Built, which has to start from the values
  // they wrote.
  explicit Built(WorkingSettings s, PictureFormat format) {
    // The import comes first so that geometry and parameter sets are derived from corrected
    // values. The PPS list is built last, after the SPS.
    importResult = state.ImportSettings(&s, &format);
    state.SetSettings(&s, &format);
    state.ComputeGeometry();
    state.BuildSps();
    state.BuildSpsExtension();
    // EXPECT, not ASSERT: the fatal form returns from the enclosing function and cannot be used in
    // a constructor. A failure here is reported, and the test body still runs.
    EXPECT_EQ(state.BuildPpsList(), 0);
  }
};

TEST(AvcStateGeometry, ProgressiveInterlacedAndChromaFormats) {
  CAVCState state(nullptr, nullptr);
  WorkingSettings s;
  PictureFormat f = Format(1920, 1080);
  state.SetSettings(&s, &f);
  state.ComputeGeometry();
  EXPECT_EQ(state.lumaGeometry().alignedWidth, 1920);
  EXPECT_EQ(state.lumaGeometry().alignedHeight, 1088);
  // The padding lies on both sides: 1920 + 2 x 32 = 1984 across, and 1088 + 2 x 32 lines down.
  // 1080 is no multiple of 16, so the height goes up to 68 macroblock rows, 1088.
  EXPECT_EQ(state.lumaGeometry().pitch, 1984);
  EXPECT_EQ(state.lumaGeometry().bufferSize, (1088 + 64) * 1984);
  EXPECT_EQ(state.chromaGeometry().width, 960);
  EXPECT_EQ(state.chromaGeometry().alignedHeight, 544);
  EXPECT_EQ(state.chromaGeometry().padding, 16);
  EXPECT_EQ(state.chromaGeometry().pitch, 992);
  EXPECT_EQ(state.mbGeometry().widthMbs, 120);
  EXPECT_EQ(state.mbGeometry().heightMbs, 68);
  EXPECT_EQ(state.mbGeometry().mbCount, 8160);

  s.InterlaceMode = 1;
  // A null format keeps the one given before, so the figures below are still those of 1920x1080.
  // ComputeGeometry has to run again after a change of settings, as the getters return its last
  // result.
  state.SetSettings(&s, nullptr);
  state.ComputeGeometry();
  EXPECT_EQ(state.lumaGeometry().alignedHeight, 1088);
  // Interlaced coding doubles the vertical padding to 64 lines at top and bottom. The aligned
  // height stays, because 1088 is also a multiple of 32, a whole number of macroblock rows in
  // either field.
  EXPECT_EQ(state.lumaGeometry().bufferSize, (1088 + 128) * 1984);

  s.InterlaceMode = 0;
  s.ChromaFormat = 2;
  f = Format(1280, 720);
  state.SetSettings(&s, &f);
  state.ComputeGeometry();
  // 4:2:2 halves the chroma width alone. The height stays 720 and the padding is 32, where 4:2:0
  // had 16.
  EXPECT_EQ(state.chromaGeometry().width, 640);
  EXPECT_EQ(state.chromaGeometry().height, 720);
  EXPECT_EQ(state.chromaGeometry().padding, 32);
  EXPECT_EQ(state.chromaGeometry().pitch, 640 + 64);

  s.ChromaFormat = 0;
  state.SetSettings(&s, nullptr);
  state.ComputeGeometry();
  // Monochrome has no chroma planes. The state has just held 4:2:2 geometry, so this also shows
  // that the old size is cleared.
  EXPECT_EQ(state.chromaGeometry().bufferSize, 0);
}

TEST(AvcStateImport, RulesAndIdempotence) {
  CAVCState state(nullptr, nullptr);
  const PictureFormat f = Format(1280, 720);
  // Plain function pointers are enough, since the lambdas in the table capture nothing. A case
  // works on the record it is handed and nothing else.
  struct Case {
    const char* name;
    void (*prepare)(WorkingSettings&);
    void (*check)(const WorkingSettings&);
  };
  // The POC cases share one rule: the step between the pictures in question may not exceed half
  // the lsb range. Three B frames give an anchor step of 2 x 4 = 8, half of 16, so 4 bits hold.
  // Seven give 2 x 8 = 16, which needs a range of 32, so 5 bits.
  const Case cases[] = {
      {"unknown profile becomes main", [](WorkingSettings& s) { s.Profile = 144, s.BitDepthLuma = 10; },
       [](const WorkingSettings& s) {
         // Main profile codes 8-bit samples, so the depth has to follow the profile that was
         // substituted.
         EXPECT_EQ(s.Profile, 77);
         EXPECT_EQ(s.BitDepthLuma, 8);
       }},
      {"baseline drops B frames and CABAC", [](WorkingSettings& s) { s.Profile = 66, s.BFramesCount = 2; },
       [](const WorkingSettings& s) {
         EXPECT_EQ(s.BFramesCount, 0);
         EXPECT_EQ(s.EntropyMode, 0);
       }},
      {"open intra period",
       [](WorkingSettings& s) { s.MaxIntraPeriod = 0, s.MinIntraPeriod = 500, s.BFramesCount = 9; },
       [](const WorkingSettings& s) {
         // Values beyond a limit are brought down to it and the import goes on: 500 becomes 301,
         // and 9 B frames become 7.
         EXPECT_EQ(s.MinIntraPeriod, 301);
         EXPECT_EQ(s.BFramesCount, 7);
       }},
      {"POC lsb covers seven B frames", [](WorkingSettings& s) { s.BFramesCount = 7, s.Log2MaxPOC = 4; },
       [](const WorkingSettings& s) { EXPECT_EQ(s.Log2MaxPOC, 5); }},
      {"POC lsb with three B frames", [](WorkingSettings& s) { s.BFramesCount = 3, s.Log2MaxPOC = 4; },
       [](const WorkingSettings& s) { EXPECT_EQ(s.Log2MaxPOC, 4); }},
      // With reference B pictures the step from a reference B of one group to the next anchor is
      // 2 x (2 x 7 + 2) = 32 POC units, which needs a 64-value lsb.
      {"POC lsb with reference B frames",
       [](WorkingSettings& s) { s.BFramesCount = 7, s.BFramesReference = 1, s.Log2MaxPOC = 4; },
       [](const WorkingSettings& s) { EXPECT_EQ(s.Log2MaxPOC, 6); }},
      {"intra class format 105", [](WorkingSettings& s) { s.VideoType = 105, s.Level = 100; },
       [](const WorkingSettings& s) {
         EXPECT_EQ(s.SliceArgument, 16);
         EXPECT_EQ(s.Profile, 122);
         EXPECT_EQ(s.ChromaFormat, 2);
         EXPECT_EQ(s.BitDepthLuma, 10);
         EXPECT_EQ(s.deblock.DeblockMode, 1);
         EXPECT_EQ(s.rc.RCMode, 4);
         EXPECT_EQ(s.MaxIntraPeriod, 1);
       }},
      {"HRD units and rates",
       [](WorkingSettings& s) { s.rc.RCMode = 1, s.rc.AvgBitrate = 4000000, s.rc.HssRate = 3999900; },
       [](const WorkingSettings& s) {
         // 64 bits per second is the smallest HRD rate unit. The peak was set 100 below the
         // average, so the two must also be put back in order.
         EXPECT_EQ(s.rc.HssRate % 64, 0);
         EXPECT_LE(s.rc.AvgBitrate, s.rc.HssRate);
         EXPECT_EQ(s.seiEnable & 0x3u, 0x3u);
       }},
      // The QP model raises its peak rate to an average above it, and the buffer to four frames at that
      // rate (800,800 bits at 29.97 Hz): at a fixed scale of 128-bit units it signals them still, as the
      // settings check asks of a record read from the stream.
      {"buffer raised to four frames at a fixed scale",
       [](WorkingSettings& s) {
         s.rc.RCMode = 3, s.rc.AvgBitrate = 6000000, s.rc.HssRate = 4000000, s.rc.CpbSize = 560000;
         s.cpbSizeScale = 3, s.video.TimeScale = 30000, s.video.NumUnitsInTick = 1001;
       },
       [](const WorkingSettings& s) {
         EXPECT_EQ(s.rc.HssRate, 6000000);
         // 800,800 / 128 = 6256.25 units, rounded up to 6257 x 128 = 800,896. Rounding down would
         // leave the buffer short of four frames.
         EXPECT_EQ(s.rc.CpbSize, 800896);
       }},
      // A buffer that the settings check sized for four frames at the peak (1,067,648 bits, just short of
      // four frames at 8 Mbit/s), 1/52 short of four frames at the average that the QP model raises the peak
      // to: it grows to them (1,088,512 bits), as the stream then signals that peak.
      {"buffer a little short of four frames at a raised peak",
       [](WorkingSettings& s) {
         s.rc.RCMode = 3, s.rc.AvgBitrate = 8155693, s.rc.HssRate = 8000000, s.rc.CpbSize = 1067648;
         s.video.TimeScale = 30000, s.video.NumUnitsInTick = 1001;
       },
       [](const WorkingSettings& s) {
         // The rate rounds down to its unit, the size rounds up. 8,155,693 / 64 gives 127,432
         // whole units, or 8,155,648. Four frames at that rate take 8,155,648 x 4 x 1001 / 30000 =
         // 1,088,507.2 bits, and 1,088,512 is the next multiple of 16.
         EXPECT_EQ(s.rc.HssRate, 8155648);
         EXPECT_EQ(s.rc.CpbSize, 1088512);
       }},
      {"constant rate", [](WorkingSettings& s) { s.rc.RCMode = 2, s.rc.AvgBitrate = 3000000; },
       [](const WorkingSettings& s) { EXPECT_EQ(s.rc.HssRate, s.rc.AvgBitrate); }},
      {"8x8-only transform keeps an intra mode",
       [](WorkingSettings& s) { s.Profile = 100, s.TransformType = 2; },
       [](const WorkingSettings& s) {
         // Intra 4x4 and 16x16 both code their residual with the 4x4 transform, so neither can
         // stay. Intra 8x8 must then be on, or a macroblock would have no transformed intra mode
         // left.
         EXPECT_EQ(s.modes.EnableIntra_4x4, 0);
         EXPECT_EQ(s.modes.EnableIntra_16x16, 0);
         EXPECT_NE(s.modes.EnableIntra_8x8 & 1, 0);
       }},
      {"interlace dropped from level 4.2", [](WorkingSettings& s) { s.InterlaceMode = 2, s.Level = 42; },
       [](const WorkingSettings& s) { EXPECT_EQ(s.InterlaceMode, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkingSettings s;
    s.motion.SearchPattern = 256;
    c.prepare(s);
    PictureFormat format = f;
    const int first = state.ImportSettings(&s, &format);
    // 1 reports a corrected record, against 0 for the second import below. It does not tell which
    // field moved: the case with three B frames expects it too, though the field it checks keeps
    // its value.
    EXPECT_EQ(first, 1);
    c.check(s);
    // A second import leaves an imported record as it is, and the check agrees.
    WorkingSettings again = s;
    EXPECT_EQ(state.ImportSettings(&again, &format), 0);
    EXPECT_TRUE(again == s);
    EXPECT_EQ(state.CheckSettings(&s, &format), 0);
  }
  WorkingSettings raw;
  raw.Profile = 1;
  // The check refuses what an import would repair, and it leaves the record untouched.
  EXPECT_EQ(state.CheckSettings(&raw, &f), -3);
  EXPECT_EQ(raw.Profile, 1);
  EXPECT_EQ(state.ImportSettings(nullptr, &f), -2);
}

TEST(AvcStateLevel, MinimumLevelAndLimits) {
  CAVCState state(nullptr, nullptr);
  WorkingSettings s;
  s.motion.SearchPattern = 256;
  s.rc.RCMode = 0;
  s.rc.HrdMaintain = 0;
  s.Level = 100;
  PictureFormat f = Format(1920, 1080);
  // Level 100 comes back as it is, although the same pictures need no more than level 40 below.
  EXPECT_EQ(state.MinimumLevel(&s, &f), 100);
  s.Level = 51;
  // 8160 macroblocks at 25 pictures a second with 4 references: level 4.
  EXPECT_EQ(state.MinimumLevel(&s, &f), 40);
  s.Level = 30;
  // A frame of 8160 macroblocks is beyond the 1620 of level 3. Slowing the picture rate cannot
  // cure that, so the call fails instead of adjusting.
  EXPECT_EQ(state.LimitToLevel(&s, &f), -3);
  EXPECT_EQ(state.ImportSettings(&s, &f), -3);

  // 720 x 576 at 60 pictures a second does not fit level 3 (40500 MB/s): the tick grows until it does.
  WorkingSettings t;
  t.motion.SearchPattern = 256;
  t.rc.RCMode = 0;
  t.rc.HrdMaintain = 0;
  t.Level = 30;
  t.motion.NumRefFrames = 2;
  t.video.TimeScale = 60000;
  t.video.NumUnitsInTick = 1000;
  PictureFormat sd = Format(720, 576);
  EXPECT_EQ(state.LimitToLevel(&t, &sd), 1);
  // 45 x 36 = 1620 macroblocks, and 40500 / 1620 = 25 pictures a second. At a time scale of 60000
  // that is a tick of 2400; 2399 would give 40516. The two bounds together pin the smallest tick
  // that fits.
  const int64_t mbps = int64_t{1620} * t.video.TimeScale / t.video.NumUnitsInTick;
  EXPECT_LE(mbps, 40500);
  EXPECT_GT(int64_t{1620} * t.video.TimeScale / (t.video.NumUnitsInTick - 1), 40500);
}

TEST(AvcStateSps, LevelCroppingColoursAndHrd) {
  WorkingSettings s;
  s.Level = 16;
  s.motion.SearchPattern = 64;
  s.rc.RCMode = 0;
  {
    Built b(s, Format(176, 144));
    EXPECT_EQ(b.state.sps().level_idc, 11u);
    // Level 1b: below the High profiles it is written as level_idc 11 with this flag, without
    // which 11 would read as level 1.1. High profile writes it as 9 instead.
    EXPECT_EQ(b.state.sps().constraint_set3_flag, 1u);
  }
  s.Profile = 100;
  {
    Built b(s, Format(176, 144));
    EXPECT_EQ(b.state.sps().level_idc, 9u);
  }

  WorkingSettings hd;
  hd.Level = 40;
  hd.motion.SearchPattern = 256;
  {
    Built b(hd, Format(1920, 1080));
    const SpsRecord& sps = b.state.sps();
    EXPECT_EQ(sps.frame_cropping_flag, 1u);
    // 1088 - 1080 = 8 lines to hide, counted in units of 2 lines for 4:2:0 frames. With interlaced
    // coding the unit is 4 lines, hence 2 further down.
    EXPECT_EQ(sps.frame_crop_bottom_offset, 4u);
    EXPECT_EQ(sps.frame_crop_right_offset, 0u);
    EXPECT_EQ(sps.vui.colour_primaries, 1u);
    EXPECT_LE(sps.vui.max_num_reorder_frames, sps.vui.max_dec_frame_buffering);
    EXPECT_EQ(sps.vui.num_units_in_tick, 1u);
    // The VUI tick lasts one field, so a frame takes two: 50 / (2 x 1) = 25 pictures a second. The
    // same doubling turns 30000 into 60000 below.
    EXPECT_EQ(sps.vui.time_scale, 50u);
  }
  hd.InterlaceMode = 1;
  {
    Built b(hd, Format(1920, 1080));
    // Map units are 32 lines high when fields are allowed: 1088 / 32 = 34, less one.
    EXPECT_EQ(b.state.sps().pic_height_in_map_units_minus1, 33u);
    EXPECT_EQ(b.state.sps().frame_crop_bottom_offset, 2u);
  }

  WorkingSettings sd;
  sd.video.videoFormat = 1;
  sd.video.NumUnitsInTick = 1001;
  sd.video.TimeScale = 30000;
  sd.rc.HssRate = 10000000;
  sd.rc.AvgBitrate = 10000000;
  sd.rc.CpbSize = 10000000;
  {
    Built b(sd, Format(720, 576));
    const VuiParametersRecord& vui = b.state.sps().vui;
    EXPECT_EQ(vui.colour_primaries, 5u);
    EXPECT_EQ(vui.matrix_coefficients, 5u);
    EXPECT_EQ(vui.num_units_in_tick, 1001u);
    EXPECT_EQ(vui.time_scale, 60000u);
    EXPECT_EQ(vui.nalHrd.bit_rate_scale, 2u);
    // Scale 2 means units of 2^(6 + 2) = 256 bits, and 10,000,000 / 256 = 39062.5 drops its half.
    // The buffer size starts from 16-bit units, so scale 4 reaches the same 256 and the same word.
    EXPECT_EQ(vui.nalHrd.bitRateValue[0], 39062u);
    EXPECT_EQ(vui.nalHrd.cpb_size_scale, 4u);
    EXPECT_EQ(vui.nalHrd.cpbSizeValue[0], 39062u);
  }

  // Reference B pictures reorder as deep as the group: the buffer holds them all.
  WorkingSettings rb;
  rb.BFramesCount = 7;
  rb.BFramesReference = 1;
  // Fewer references than the seven pictures to reorder, so a buffer sized from this count alone
  // would be too small.
  rb.motion.NumRefFrames = 3;
  rb.MaxIntraPeriod = 32;
  {
    Built b(rb, Format(352, 288));
    EXPECT_EQ(b.state.sps().vui.max_num_reorder_frames, 7u);
    EXPECT_GE(b.state.sps().vui.max_dec_frame_buffering, 7u);
  }

  EXPECT_EQ(ScaleShiftForBits(10000000, 32, 6), 2);
  EXPECT_EQ(ScaleShiftForBits(1000, 32, 6), 0);
}

TEST(AvcStateSps, AspectRatio) {
  struct Case {
    int32_t width, height, sarIdc, parW, parH, sarW, sarH;
    uint32_t idc, outW, outH;
  };
  // 300 asks for a derived ratio, from the picture's shape or the sample's; -1 leaves a pair
  // unset. In the first row 16 x 1080 to 9 x 1440 is 4:3, which is entry 14. Width and height are
  // written out for 255, the code for an explicit ratio.
  const Case cases[] = {
      {1440, 1080, 300, 16, 9, -1, -1, 14, 0, 0},      // 4:3 samples
      {1920, 1080, 300, -1, -1, -1, -1, 1, 0, 0},      // square
      {720, 576, 300, -1, -1, 12, 11, 2, 0, 0},        // exact table entry
      {720, 576, 300, -1, -1, 100, 77, 255, 100, 77},  // no entry near it
      {720, 576, 5, -1, -1, -1, -1, 5, 0, 0},          // given as it stands
  };
  for (const Case& c : cases) {
    CAVCState state(nullptr, nullptr);
    WorkingSettings s;
    s.video.SAR_IDC = c.sarIdc;
    s.video.PAR_Width = c.parW;
    s.video.PAR_Height = c.parH;
    s.video.SAR_Width = c.sarW;
    s.video.SAR_Height = c.sarH;
    PictureFormat f = Format(c.width, c.height);
    state.SetSettings(&s, &f);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(state.ComputeAspectRatio(&w, &h), c.idc) << c.width << "x" << c.height;
    EXPECT_EQ(w, c.outW);
    EXPECT_EQ(h, c.outH);
  }
}

TEST(AvcStatePps, CountsReferencesAndOffsets) {
  WorkingSettings s;
  s.VideoType = 79;
  {
    Built b(s, Format(1920, 1080));
    ASSERT_EQ(b.state.ppsCount(), 4);
    uint32_t id = 0;
    for (const PpsRecord* p = b.state.ppsList(); p != nullptr; p = p->next)
      EXPECT_EQ(p->pic_parameter_set_id, id++);
  }
  WorkingSettings f;
  f.Profile = 77;
  f.InterlaceMode = 1;
  f.motion.NumRefFrames = 4;
  f.motion.SearchPattern = 256;
  f.BFramesCount = 2;
  f.rc.CbOffset = -2;
  f.rc.CrOffset = 3;
  {
    Built b(f, Format(720, 576));
    // Fatal, because the head of the list is dereferenced next.
    ASSERT_EQ(b.state.ppsCount(), 1);
    const PpsRecord& p = *b.state.ppsList();
    // Four reference frames are eight fields when interlaced, less one. An explicit
    // maxL0ActiveMinus1 takes the place of this count below.
    EXPECT_EQ(p.num_ref_idx_l0_default_active_minus1, 7u);
    EXPECT_EQ(p.num_ref_idx_l1_default_active_minus1, 7u);
    EXPECT_EQ(p.chroma_qp_index_offset, -2);
    // A Main profile PPS cannot carry a second offset, so Cr shares the Cb value and the 3 is
    // dropped. High profile can, and keeps it.
    EXPECT_EQ(p.second_chroma_qp_index_offset, -2);
  }
  f.Profile = 100;
  f.motion.maxL0ActiveMinus1 = 2;
  {
    Built b(f, Format(720, 576));
    const PpsRecord& p = *b.state.ppsList();
    EXPECT_EQ(p.num_ref_idx_l0_default_active_minus1, 2u);
    EXPECT_EQ(p.second_chroma_qp_index_offset, 3);
  }
}

TEST(AvcStateContext, LambdasAndCodeLengths) {
  for (int depth : {8, 10}) {
    WorkingSettings s;
    s.Profile = depth == 8 ? 100 : 110;
    s.BitDepthLuma = depth;
    s.BitDepthChroma = depth;
    Built b(s, Format(352, 288));
    SequenceContext context;
    ASSERT_EQ(b.state.BuildSequenceContext(&context), 0);
    if (depth == 8) {
      EXPECT_EQ(context.lambda[0], 10u);
      EXPECT_EQ(context.lambda[12], 10u);
      // The values fit 10.88 x 2^((QP - 12) / 3) with the fraction dropped: 174.08 here, 89128.96
      // at QP 51. QP 0 has the same 10 as QP 12 instead of falling further.
      EXPECT_EQ(context.lambda[24], 174u);
      EXPECT_EQ(context.lambda[51], 89128u);
    } else {
      EXPECT_EQ(context.lambda[24], 1740u);
      // Ten times the 8-bit figure before its fraction is dropped: 891289.6, not 10 x 89128.
      EXPECT_EQ(context.lambda[51], 891289u);
    }
    const int32_t n = context.levelCostHalfRange;
    EXPECT_EQ(n, 1 << (depth - 8 + 15));
    EXPECT_EQ(context.levelCostTable[0], 1);
    EXPECT_EQ(context.levelCostTable[1], 2 * 3 + 1);
    // The pointer stands at level 0 inside its table, so indices run from -n to n. A nonzero level
    // costs twice its signed Exp-Golomb length plus one: -2 takes 5 bits, hence 11. Both ends
    // repeat the cost of n - 1.
    EXPECT_EQ(context.levelCostTable[-2], 2 * 5 + 1);
    EXPECT_EQ(context.levelCostTable[n], context.levelCostTable[n - 1]);
    EXPECT_EQ(context.levelCostTable[-n], context.levelCostTable[n - 1]);
    EXPECT_EQ(context.noAdaptiveQuant, 1u);
    EXPECT_EQ(context.noRefreshOffset, 1u);
    // The context points at the state's own SPS, so it must not outlive the state.
    EXPECT_EQ(context.sps, &b.state.sps());
    b.state.ReleaseSequenceContext(&context);
    EXPECT_EQ(context.levelCostTable, nullptr);
  }
}

TEST(AvcStatePending, AppliedAtIdrFromItsStartIndex) {
  Built b(WorkingSettings{}, Format(352, 288));
  CAVCState& state = b.state;
  WorkingSettings same = state.settings();
  state.SetPendingSettings(&same, 0, 0);
  // Settings equal to the current ones leave nothing to apply.
  EXPECT_EQ(state.ApplyPendingSettings(0), 0);

  WorkingSettings faster = state.settings();
  faster.rc.AvgBitrate = 900000;
  state.SetPendingSettings(&faster, 0, 100);
  // A new bit rate is no runtime change: it waits for an IDR picture at index 100 or later, so 99
  // leaves the old rate in force.
  EXPECT_FALSE(state.runtimeChangePending());
  EXPECT_EQ(state.ApplyPendingSettings(99), 0);
  EXPECT_EQ(state.settings().rc.AvgBitrate, 500000);
  EXPECT_EQ(state.ApplyPendingSettings(100), 1);
  EXPECT_EQ(state.settings().rc.AvgBitrate, 900000);
  EXPECT_TRUE(state.rateControlChanged());
  EXPECT_FALSE(state.pending());
  // The parameter sets are rebuilt in place of the old ones, not added to them.
  EXPECT_EQ(state.ppsCount(), 1);
  EXPECT_EQ(state.sps().inUse, 1u);

  WorkingSettings modes = state.settings();
  modes.modes.EnableIntra_PCM = 1;
  modes.motion.NumRefFrames = 1;
  state.SetPendingSettings(&modes, 0, 0);
  EXPECT_TRUE(state.runtimeChangePending());
  state.ApplyRuntimeChanges(nullptr);
  EXPECT_EQ(state.settings().modes.EnableIntra_PCM, 1);
  // The two edits part ways. The PCM switch takes effect at once, while the reference count, which
  // the SPS declares, stays at 4 because no IDR picture has come.
  EXPECT_EQ(state.settings().motion.NumRefFrames, 4);
  EXPECT_FALSE(state.runtimeChangePending());
}

}  // namespace
}  // namespace tvh
