// The validator: the check groups' rules and messages, the level check, the family rules, and the faults
// it refuses rather than passes on.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "settings/performance.h"
#include "settings/presets/factory.h"
#include "settings/printer_capture.h"
#include "settings/validator/checks.h"

namespace tvh::settings {
namespace {

using tvh::test::PrinterCapture;

int FrameSizeOf(const EncoderSettings& s) {
  return (s.def_horizontal_size + 15) / 16 * ((s.def_vertical_size + 15) / 16);
}

class ValidatorTest : public ::testing::Test {
 protected:
  // A record as the defaults call leaves it: the preset's defaults, performance level 9, the adjusting check.
  EncoderSettings Defaults(int presetId, int width = 0, int height = 0, int structure = -1,
                           double rate = 0.0) {
    PresetPtr preset = CreatePreset(PrinterCapture::GetRc, presetId, true);
    EncoderSettings s;
    EXPECT_NE(preset->SetDefaults(&s, width, height, structure, rate), kRefused);
    ApplyPerformanceLevel(&s, kDefaultPerformanceLevel);
    EXPECT_NE(preset->ChkSettings(&s, TV_CHECK_ADJUST | TV_CHECK_DERIVE_LEVEL), kRefused);
    PrinterCapture::Clear();
    return s;
  }
  // The check as a host asks for it.
  int Check(EncoderSettings& s, unsigned options) {
    PrinterCapture::Clear();
    PresetPtr preset = CreatePreset(PrinterCapture::GetRc, s.video_type, false);
    return preset->ChkSettings(&s, options);
  }
  std::string Lines() const { return PrinterCapture::All(); }

  PrinterCapture capture_;
};

TEST_F(ValidatorTest, CbrMaximumRateIsMadeRepresentable) {
  EncoderSettings s = Defaults(5, 1920, 1080, 0, 25.0);
  s.bit_rate_mode = TV_RATE_CBR;
  s.hrd_maintain = 1;
  s.bit_rate = s.max_bit_rate = 10000001;
  s.bit_rate_scale = 0;
  s.bit_rate_buffer_size = 2000000;
  EXPECT_EQ(Check(s, TV_CHECK_ADJUST), kDone) << Lines();
  EXPECT_EQ(s.max_bit_rate, 9999872);  // 39062 x 256
  EXPECT_EQ(s.bit_rate, 9999872);
  EXPECT_EQ(s.bit_rate_scale, 2);
  EXPECT_TRUE(PrinterCapture::HasInfo(
      "Bitrate and max bitrate was scaled to 9999872 in order to write value in a stream."))
      << Lines();
}

TEST_F(ValidatorTest, CpbHoldsFourFramesAndFullnessStaysInItsUnit) {
  EncoderSettings s = Defaults(5, 1920, 1080, 0, 25.0);
  s.bit_rate_mode = TV_RATE_VBR;
  s.hrd_maintain = 1;
  s.bit_rate = 4000000;
  s.max_bit_rate = 6000000;
  s.vbv_buffer_units = 0;
  s.bit_rate_buffer_size = 100000;
  s.vbv_buffer_fullness = 101;
  EXPECT_EQ(Check(s, 0), kRefused);
  EXPECT_TRUE(
      PrinterCapture::HasError("Encoder restriction E18(incorrect value 800000 bits): illegal bit rate, "
                               "frame rate and CPB size combination. "
                               "CPB should be able to hold at least 4 frames (960000 bits)."))
      << Lines();
  // In percent the field is the part of the buffer left empty: the first picture needs one frame period
  // at the maximum rate, 30 percent of the buffer given, a quarter of one that holds four frames.
  EXPECT_TRUE(
      PrinterCapture::HasError("General restriction E30(incorrect value 101): initial buffer fullness must "
                               "be less than 70 percent."));
  EXPECT_TRUE(PrinterCapture::HasInfo("2 error(s) were found while bitrate values check."));
  EXPECT_EQ(Check(s, TV_CHECK_ADJUST), kAdjusted);
  EXPECT_EQ(s.bit_rate_buffer_size, 120000);
  EXPECT_EQ(s.vbv_buffer_fullness, 75);
}

// A frame at the peak counts whole bits of num_units_in_tick x max_bit_rate / time_scale, one figure for
// every time base of a rate: at 12 Hz on the 27 MHz clock a floating-point product gave 253,727.99... and
// the buffer 16 bits less than the stream's own time base of 12 ticks asks of the record from its headers.
TEST_F(ValidatorTest, AFourFrameMinimumIsOneFigureOnEveryTimeBaseOfItsRate) {
  struct TimeBase {
    uint32_t timeScale;
    uint32_t unitsInTick;
  };
  for (const TimeBase base : {TimeBase{27000000, 2250000}, TimeBase{12, 1}, TimeBase{24000, 2000}}) {
    SCOPED_TRACE(base.timeScale);
    EncoderSettings s = Defaults(5, 128, 80, 0, 12.0);
    s.time_scale = base.timeScale;
    s.num_units_in_tick = base.unitsInTick;
    s.bit_rate_mode = TV_RATE_VBR;
    s.hrd_maintain = 1;
    s.level_id = 100;
    s.bit_rate = 1235584;
    s.max_bit_rate = 3044736;  // 47574 x 64, carried as it is
    s.vbv_buffer_units = 0;
    s.bit_rate_buffer_size = 14500;
    EXPECT_EQ(Check(s, 0), kRefused);
    EXPECT_TRUE(PrinterCapture::HasErrorContaining("at least 4 frames (1014912 bits)")) << Lines();
    EXPECT_EQ(Check(s, TV_CHECK_ADJUST), kAdjusted) << Lines();
    EXPECT_EQ(s.bit_rate_buffer_size, 126864);
    EXPECT_EQ(Check(s, 0), kDone) << Lines();
  }
}

TEST_F(ValidatorTest, AFourFrameMinimumBeyond31BitsIsReportedAsItIs) {
  // 4 frames of 10 s at 60 Mbit/s: 2.4 Gbit, past a 32-bit signed count.
  EncoderSettings s = Defaults(5, 1920, 1080, 0, 0.1);
  s.bit_rate_mode = TV_RATE_VBR;
  s.hrd_maintain = 1;
  s.level_id = 100;
  s.bit_rate = 60000000;
  s.max_bit_rate = 60000000;
  s.vbv_buffer_units = 0;
  s.bit_rate_buffer_size = 100000;
  EXPECT_EQ(Check(s, 0), kRefused);
  EXPECT_FALSE(PrinterCapture::HasErrorContaining("(-")) << Lines();
  EXPECT_TRUE(PrinterCapture::HasErrorContaining("at least 4 frames (2400000000 bits)")) << Lines();
}

TEST_F(ValidatorTest, DerivedLevelOfA1080p30Stream) {
  EncoderSettings s = Defaults(5, 1920, 1080, 0, 30.0);
  s.level_id = 100;
  s.hrd_maintain = 0;
  s.bit_rate_mode = TV_RATE_VBR;
  s.search_range = 63;
  s.num_reference_frames = 4;
  EXPECT_EQ(Check(s, 0), kDone) << Lines();
  EXPECT_EQ(s.level_id, 40);
  EXPECT_TRUE(PrinterCapture::HasInfo("Level_id equal to 4.0 will be written in a stream."));
}

TEST_F(ValidatorTest, DerivedLevelCountsTheRateWithoutHrdAndTheSquareRootBound) {
  EncoderSettings s = Defaults(0, 320, 240, 0, 25.0);
  s.level_id = 100;
  s.hrd_maintain = 0;
  s.bit_rate = s.max_bit_rate = 20000000;  // 20 Mbit/s needs level 3.2 at the NAL factor of Baseline
  EXPECT_EQ(Check(s, 0), kDone) << Lines();
  EXPECT_EQ(s.level_id, 32);

  // One macroblock wide and 256 high: 256 macroblocks, but a frame height of 256 macroblocks needs a MaxFS of
  // at least 256^2 / 8 (A.3.1).
  s = Defaults(0, 16, 4096, 0, 25.0);
  s.level_id = 100;
  EXPECT_EQ(Check(s, 0), kDone) << Lines();
  EXPECT_EQ(s.level_id, 40);
}

TEST_F(ValidatorTest, EnforcedLevelShrinksThePictureOrRefusesWhenItCannot) {
  EncoderSettings s = Defaults(5, 1920, 1080, 0, 25.0);
  s.level_id = 31;
  EXPECT_EQ(Check(s, TV_CHECK_ADJUST), kAdjusted);
  EXPECT_TRUE(PrinterCapture::HasError(
      "Level restriction L2(incorrect value 8160): Level 3.1 does not allow frame_size be greater than 3600 "
      "macroblocks. Adjusted."))
      << Lines();
  EXPECT_LE(FrameSizeOf(s), 3600);
  EXPECT_EQ(Check(s, 0), kDone) << Lines();

  // With a crop rectangle the size stays, so the record cannot be made to fit.
  s = Defaults(5, 1920, 1088, 0, 25.0);
  s.frame_crop_left_offset = s.frame_crop_right_offset = s.frame_crop_top_offset = 0;
  s.frame_crop_bottom_offset = 8;
  s.level_id = 31;
  EXPECT_EQ(Check(s, TV_CHECK_ADJUST), kRefused);
  EXPECT_TRUE(PrinterCapture::HasInfo("Some parameters cannot be adjusted.")) << Lines();
  EXPECT_EQ(s.def_horizontal_size, 1920);
}

// A buffer model must carry the coarsest coding there is: an I picture at QP 51 in the CPB, and at the
// peak rate one such picture per intra period with the skipped pictures between. At 8-bit 4:2:0 the
// I picture is bounded by 64 bits per macroblock, else by 128, plus 672 bytes of other units; a skipped
// picture by a bit per four macroblocks plus 160 bytes. An intra refresh band below QP 51 counts in raw
// macroblocks.
TEST_F(ValidatorTest, BufferModelCarriesTheCoarsestCoding) {
  struct Row {
    const char* name;
    int preset, width, height, structure;
    std::function<void(EncoderSettings&)> set;
    int32_t maxRate;  // after the adjusting check
    int64_t cpbBits;
    const char* message;  // the first one expected, nullptr for none
  };
  const Row rows[] = {
      // 8160 macroblocks: an I picture of 527616 bits and a skipped one of 3320, every 33 frames at 25 fps.
      {"Frames1080AtALowRate", 5, 1920, 1080, 0,
       [](EncoderSettings& s) {
         s.bit_rate_mode = TV_RATE_CBR;
         s.bit_rate = s.max_bit_rate = 99968;
         s.vbv_buffer_units = TV_VBV_UNITS_BITS;
         s.bit_rate_buffer_size = 400000;
       },
       480256, 527616,
       "Encoder restriction E168(incorrect value 99968): max_bit_rate must carry an I picture of 1920x1080 "
       "at its coarsest coding every 33 frames and the skipped pictures between them (480256 bit/s). "
       "Adjusted."},
      // 10-bit 4:2:2 fields of 810 macroblocks: an I field of 109056 bits; the rate carries it.
      {"Fields422TenBitSmallBuffer", 7, 720, 576, 1,
       [](EncoderSettings& s) {
         s.bit_rate_mode = TV_RATE_VBR;
         s.bit_rate = 400000;
         s.max_bit_rate = 599936;
         s.vbv_buffer_units = TV_VBV_UNITS_BYTES_PERCENT;
         s.bit_rate_buffer_size = 12000;
       },
       599936, 109056,
       "Encoder restriction E168(incorrect value 96000 bits): CPB should be able to hold an I picture of "
       "720x576 at its coarsest coding (109056 bits). CPB size value is adjusted."},
      // An intra refresh band of 3 rows kept at QP 0 by max_quant: 135 macroblocks at five quarters of
      // their 3072 raw bits beside 1485 at 64.
      {"RefreshBandBelowTheCoarsestQp", 5, 720, 576, 0,
       [](EncoderSettings& s) {
         s.bit_rate_mode = TV_RATE_CBR;
         s.bit_rate = s.max_bit_rate = 1000000;
         s.bit_rate_scale = 0;
         s.vbv_buffer_units = TV_VBV_UNITS_BITS;
         s.bit_rate_buffer_size = 400000;
         s.air_mode = 3;
         s.max_quant = 0;
       },
       1000000, 618816,
       "Encoder restriction E168(incorrect value 400000 bits): CPB should be able to hold an I picture of "
       "720x576 at its coarsest coding (618816 bits). CPB size value is adjusted."},
      // Alpha pictures: each picture's auxiliary picture of 1620 macroblocks at 64 bits and its slice,
      // beside the primary's; 212992 bits for the I picture and 2346 for a skipped one.
      {"AlphaPicturesBesideTheirPrimaries", 5, 720, 576, 0,
       [](EncoderSettings& s) {
         s.bit_rate_mode = TV_RATE_CBR;
         s.bit_rate = s.max_bit_rate = 200000;
         s.bit_rate_scale = 0;
         s.vbv_buffer_units = TV_VBV_UNITS_BITS;
         s.bit_rate_buffer_size = 147456;
         s.aux_format_idc = 2;
       },
       218240, 212992,
       "Encoder restriction E168(incorrect value 200000): max_bit_rate must carry an I picture of 720x576 "
       "at its coarsest coding every 33 frames and the skipped pictures between them (218240 bit/s). "
       "Adjusted."},
      // Exactly what the first row is raised to holds.
      {"Frames1080AtTheBound", 5, 1920, 1080, 0,
       [](EncoderSettings& s) {
         s.bit_rate_mode = TV_RATE_CBR;
         s.bit_rate = s.max_bit_rate = 480256;
         s.vbv_buffer_units = TV_VBV_UNITS_BITS;
         s.bit_rate_buffer_size = 527616;
       },
       480256, 527616, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EncoderSettings s = Defaults(row.preset, row.width, row.height, row.structure, 25.0);
    s.hrd_maintain = 1;
    s.idr_interval = 33;
    s.vbv_buffer_fullness = 0;
    row.set(s);
    const EncoderSettings given = s;
    EncoderSettings refused = s;
    const int checked = Check(refused, 0);
    if (row.message == nullptr) {
      EXPECT_EQ(checked, kDone) << Lines();
      EXPECT_FALSE(PrinterCapture::HasErrorContaining("E168")) << Lines();
      continue;
    }
    EXPECT_EQ(checked, kRefused) << Lines();
    EXPECT_EQ(refused.max_bit_rate, given.max_bit_rate);
    EXPECT_EQ(refused.bit_rate_buffer_size, given.bit_rate_buffer_size);
    EXPECT_EQ(Check(s, TV_CHECK_ADJUST), kAdjusted) << Lines();
    EXPECT_TRUE(PrinterCapture::HasError(row.message)) << Lines();
    EXPECT_EQ(s.max_bit_rate, row.maxRate);
    EXPECT_EQ(s.vbv_buffer_units == TV_VBV_UNITS_BYTES_PERCENT ? int64_t{s.bit_rate_buffer_size} * 8
                                                               : int64_t{s.bit_rate_buffer_size},
              row.cpbBits);
    // What the check left stands.
    EXPECT_EQ(Check(s, 0), kDone) << Lines();
  }
}

// Scene detection places an I picture at a cut no sooner than min_idr_interval frames after the last one;
// the check raises that distance to the frames over which the peak rate carries an I picture at its
// coarsest coding (527616 bits at 1080 lines) and the skipped pictures before the next, and leaves the
// rate as it is.
TEST_F(ValidatorTest, SceneCutsComeNoSoonerThanThePeakRateCarries) {
  struct Row {
    const char* name;
    int32_t rate;
    int32_t scd;
    int32_t minimum;   // given
    int32_t expected;  // after the check
  };
  const Row rows[] = {
      {"FourMegabits", 4000000, 1, 1, 4},  // 4 frames: (527616 + 3 x 3320) x 25 / 4 bit/s
      {"EightMegabits", 8000000, 1, 1, 2},
      {"FourteenMegabits", 14000000, 1, 1, 1},
      {"GivenDistanceAlreadyFarEnough", 4000000, 1, 6, 6},
      {"WithoutSceneDetection", 4000000, 0, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EncoderSettings s = Defaults(5, 1920, 1080, 0, 25.0);
    s.bit_rate_mode = TV_RATE_CBR;
    s.hrd_maintain = 1;
    s.bit_rate = s.max_bit_rate = row.rate;
    s.vbv_buffer_units = TV_VBV_UNITS_BITS;
    s.bit_rate_buffer_size = 4000000;
    s.idr_interval = 33;
    s.vcsd_mode = row.scd;
    s.min_idr_interval = row.minimum;
    EXPECT_EQ(Check(s, 0), kDone) << Lines();
    EXPECT_EQ(s.min_idr_interval, row.expected);
    EXPECT_EQ(s.max_bit_rate, row.rate);
    if (row.expected != row.minimum) {
      EXPECT_TRUE(
          PrinterCapture::HasInfo("min_idr_interval was raised to " + std::to_string(row.expected) +
                                  ": max_bit_rate carries an I picture at a scene cut at its coarsest "
                                  "coding no sooner."))
          << Lines();
    }
  }
}

TEST_F(ValidatorTest, LoweredMaximumRateTakesTheAverageRateAlong) {
  EncoderSettings s = Defaults(5, 720, 576, 0, 25.0);
  s.level_id = 30;
  s.bit_rate_mode = TV_RATE_VBR;
  s.hrd_maintain = 1;
  s.bit_rate = 16000000;
  s.max_bit_rate = 18000000;
  s.bit_rate_buffer_size = 1000000;
  EXPECT_EQ(Check(s, TV_CHECK_ADJUST), kAdjusted) << Lines();
  EXPECT_EQ(s.max_bit_rate, 10000 * 1500);
  EXPECT_EQ(s.bit_rate, 10000 * 1500);
  EXPECT_EQ(Check(s, 0), kDone) << Lines();
}

TEST_F(ValidatorTest, ReductionNeverGoesBelowOneMacroblockPair) {
  int w = 16;
  int h = 16384;
  ReduceResolutionToMbs(99, &w, &h);
  EXPECT_EQ(w, 16);
  EXPECT_GE(h, 32);
  EXPECT_LE(w / 16 * (h / 16), 99);
  w = 16384;
  h = 16;
  ReduceResolutionToMbs(99, &w, &h);
  EXPECT_GE(h, 32);
  EXPECT_EQ(w % 16, 0);

  EncoderSettings s = Defaults(0, 16, 16384, 0, 1.0);
  s.level_id = 10;
  s.hrd_maintain = 0;
  EXPECT_EQ(Check(s, TV_CHECK_ADJUST), kAdjusted) << Lines();
  EXPECT_GE(s.def_vertical_size, 32);
  EXPECT_EQ(Check(s, 0), kDone) << Lines();
}

TEST_F(ValidatorTest, ValueRangesOfAClearedRecord) {
  PresetPtr preset = CreatePreset(PrinterCapture::GetRc, 0, false);
  preset->report().SetAdjust(true);
  EncoderSettings s{};
  CheckValueRanges(*preset, s);
  EncoderSettings expected{};
  expected.level_id = 31;
  expected.reordering_delay = 1;
  expected.num_units_in_tick = 1;
  expected.time_scale = 25;
  expected.frame_rate = 25.0;
  expected.bit_rate = 6000000;
  expected.max_bit_rate = 11500000;
  expected.sar_width = expected.sar_height = 1;
  expected.bit_depth_luma = expected.bit_depth_chroma = 8;
  expected.chroma_format = 2;
  expected.log2_max_poc = 8;
  expected.pic_ar_x = expected.pic_ar_y = -1;
  expected.min_idr_interval = 1;
  expected.bit_depth_aux = 8;  // an auxiliary depth of 0 is taken as not given
  EXPECT_EQ(std::memcmp(&s, &expected, sizeof(s)), 0);
  EXPECT_DOUBLE_EQ(s.frame_rate, 25.0);
}

TEST_F(ValidatorTest, ValueRangeRules) {
  PresetPtr preset = CreatePreset(PrinterCapture::GetRc, 5, false);
  Reporter& report = preset->report();
  const EncoderSettings base = Defaults(5, 1920, 1080, 0, 25.0);
  const auto run = [&](bool adjust, const std::function<void(EncoderSettings&)>& change) {
    EncoderSettings s = base;
    change(s);
    PrinterCapture::Clear();
    report.ResetCount();
    report.SetAdjust(adjust);
    CheckValueRanges(*preset, s);
    return s;
  };

  EncoderSettings s = run(false, [](EncoderSettings& r) { r.bit_rate = 0; });
  EXPECT_EQ(s.bit_rate, 6000000);
  EXPECT_TRUE(
      PrinterCapture::HasError("General restriction E19(incorrect value 0): available range for bit_rate is "
                               "0..2147483647, zero excluded, "
                               "default is 6000000."));
  s = run(false, [](EncoderSettings& r) { r.bit_rate = -5; });
  EXPECT_EQ(s.bit_rate, -5);
  EXPECT_EQ(report.errors(), 1);

  s = run(false, [](EncoderSettings& r) {
    r.frame_rate = 0.0;
    r.time_scale = 30000;
    r.num_units_in_tick = 1001;
  });
  EXPECT_DOUBLE_EQ(s.frame_rate, 30000.0 / 1001);
  EXPECT_TRUE(PrinterCapture::errors().empty());
  s = run(false, [](EncoderSettings& r) { r.frame_rate = 29.97; });
  EXPECT_EQ(s.time_scale, 30000u);
  EXPECT_EQ(s.num_units_in_tick, 1001u);
  s = run(true, [](EncoderSettings& r) {
    r.frame_rate = 0.0;
    r.time_scale = 0;
    r.num_units_in_tick = 0;
  });
  EXPECT_DOUBLE_EQ(s.frame_rate, 25.0);

  s = run(false, [](EncoderSettings& r) { r.reordering_delay = 0; });
  EXPECT_EQ(s.reordering_delay, 1);
  EXPECT_EQ(report.errors(), 0);

  s = run(false, [](EncoderSettings& r) {
    r.enable_intra_4x4 = 13;
    r.enable_intra_big = 2;
    r.enable_intra_8x8 = 1023;
  });
  EXPECT_EQ(s.enable_intra_4x4, 5);
  EXPECT_EQ(s.enable_intra_big, 0);
  EXPECT_EQ(s.enable_intra_8x8, 0);
  EXPECT_EQ(report.errors(), 0);
  EXPECT_TRUE(
      PrinterCapture::HasError("General restriction E121(incorrect value 1023): check the documentation for "
                               "8x8 intra prediction modes "
                               "correct setting."));

  run(false, [](EncoderSettings& r) {
    r.log2_max_frame_num = 3;
    r.idr_frequency = 0;
  });
  EXPECT_TRUE(
      PrinterCapture::HasError("General restriction E69(incorrect value 3): available range for "
                               "log2_max_frame_num is 4..16, default is 16."));
  run(false, [](EncoderSettings& r) {
    r.min_quant = 40;
    r.max_quant = 30;
  });
  EXPECT_TRUE(PrinterCapture::HasError(
      "General restriction E99(incorrect value 40): available range for min_quant is 0..30, default is 0."));
  run(true, [](EncoderSettings& r) { r.level_id = 14; });
  EXPECT_TRUE(PrinterCapture::HasError(
      "General restriction E2(incorrect value 1.4): Level 1.4 is undefined. Adjusted."));

  // Silent and adjusting: every bad value replaced, nothing printed or counted.
  report.SetSilent(true);
  s = run(true, [](EncoderSettings& r) {
    r.quant_pI = 99;
    r.search_range = -3;
  });
  EXPECT_EQ(s.quant_pI, 28);
  EXPECT_EQ(s.search_range, 63);
  EXPECT_EQ(report.errors(), 0);
  EXPECT_TRUE(PrinterCapture::errors().empty());
}

// Values that passed the checks and then broke the stream are refused in the usual range form.
TEST_F(ValidatorTest, ValuesThatCannotBeCodedAreRefused) {
  PresetPtr preset = CreatePreset(PrinterCapture::GetRc, 6, false);
  Reporter& report = preset->report();
  const EncoderSettings base = Defaults(6, 1920, 1080, 0, 25.0);
  struct Case {
    std::function<void(EncoderSettings&)> change;
    const char* message;
  };
  const Case cases[] = {
      {[](EncoderSettings& r) { r.bit_depth_luma = 7; },
       "General restriction E54(incorrect value 7): available range for bit_depth_luma is 8..10, default is "
       "8."},
      {[](EncoderSettings& r) { r.bit_depth_chroma = 8; },
       "General restriction E55(incorrect value 8): available range for bit_depth_chroma is 10..10, default "
       "is 10."},
      {[](EncoderSettings& r) { r.bit_depth_aux = 4; },
       "General restriction E138(incorrect value 4): available range for bit_depth_aux is 8..10, default is "
       "8."},
      {[](EncoderSettings& r) { r.bit_rate_scale = 16; },
       "General restriction E34(incorrect value 16): available range for bit_rate_scale is 0..15, default is "
       "0."},
      {[](EncoderSettings& r) { r.cpb_size_scale = 20; },
       "General restriction E35(incorrect value 20): available range for cpb_size_scale is 0..15, default is "
       "0."},
      {[](EncoderSettings& r) {
         r.use_scaling_matrix = 1;
         r.scaling_list_present[0] = 1;
         std::memset(r.intra_y_4x4_scaling_list, 16, 16);
         r.intra_y_4x4_scaling_list[5] = 0;
       },
       "General restriction(incorrect value 0): available range for intra_y_4x4_scaling_list entries is "
       "4..255, "
       "default is 16."},
      {[](EncoderSettings& r) {
         r.use_scaling_matrix = 1;
         r.scaling_list_present[6] = 1;
         std::memset(r.intra_y_8x8_scaling_list, 20, 64);
         r.intra_y_8x8_scaling_list[63] = 5;
       },
       "General restriction(incorrect value 5): available range for intra_y_8x8_scaling_list entries is "
       "6..255, "
       "default is 16."},
      {[](EncoderSettings& r) { r.frame_rate = NAN; },
       "General restriction E8(incorrect value nan): available range for frame_rate is 0.01..1000000.00, "
       "default is "
       "25.00."},
      {[](EncoderSettings& r) { r.frame_rate = 1e12; },
       "General restriction E8(incorrect value 1000000000000.00): available range for frame_rate is "
       "0.01..1000000.00, default is 25.00."},
  };
  for (const Case& c : cases) {
    EncoderSettings s = base;
    c.change(s);
    PrinterCapture::Clear();
    report.ResetCount();
    report.SetAdjust(false);
    CheckValueRanges(*preset, s);
    EXPECT_TRUE(PrinterCapture::HasError(c.message)) << c.message << "\n" << Lines();
    EXPECT_EQ(report.errors(), 1) << c.message;
    report.SetAdjust(true);
    report.ResetCount();
    CheckValueRanges(*preset, s);
    report.ResetCount();
    CheckValueRanges(*preset, s);
    EXPECT_EQ(report.errors(), 0) << "adjusted once, passes again: " << c.message;
  }
  // A first entry of 0 still selects the default list.
  EncoderSettings s = base;
  s.use_scaling_matrix = 1;
  s.scaling_list_present[1] = 1;
  std::memset(s.intra_cb_4x4_scaling_list, 0, 16);
  report.ResetCount();
  report.SetAdjust(false);
  CheckValueRanges(*preset, s);
  EXPECT_EQ(report.errors(), 0);
}

TEST_F(ValidatorTest, CropRectangleRules) {
  struct Case {
    int width, height, structure, chroma;
    int top, bottom;
    const char* message;  // null: accepted
  };
  const Case cases[] = {
      {1920, 1080, 0, 2, 0, 8,
       "General restriction E7(incorrect value 1080): In case if cropping parameters are manually set "
       "def_vertical_size must be multiple of 16 for progressive encoding (H.264 requirements). No "
       "adjustment "
       "available."},
      {1920, 1088, 0, 2, 0, 8, nullptr},
      {1920, 1088, 0, 2, 3, 8,
       "General restriction E155(incorrect value 3): frame_crop_top_offset must be positive number is "
       "multiple of 2 "
       "for 4:2:0 progressive encoding (H.264 requirements). No adjustment available."},
      {1920, 1088, 0, 4, 3, 8, nullptr},
      // Fields of 4:2:0 crop in units of 4 lines.
      {1920, 1088, 1, 2, 2, 8,
       "General restriction E155(incorrect value 2): frame_crop_top_offset must be positive number is "
       "multiple of 4 "
       "for 4:2:0 interlaced encoding (H.264 requirements). No adjustment available."},
      {1920, 1088, 1, 2, 4, 8, nullptr},
  };
  for (const Case& c : cases) {
    EncoderSettings s = Defaults(5, 1920, 1080, 1);
    s.def_horizontal_size = c.width;
    s.def_vertical_size = c.height;
    s.interlace_mode = c.structure;
    s.chroma_format = c.chroma;
    s.frame_crop_left_offset = -1;
    s.frame_crop_right_offset = -1;
    s.frame_crop_top_offset = c.top;
    s.frame_crop_bottom_offset = c.bottom;
    PresetPtr preset = CreatePreset(PrinterCapture::GetRc, 5, false);
    PrinterCapture::Clear();
    CheckResolutionCrop(*preset, s);
    EXPECT_EQ(s.frame_crop_left_offset, 0);
    if (c.message == nullptr) {
      EXPECT_EQ(preset->report().errors(), 0) << Lines();
    } else {
      EXPECT_TRUE(PrinterCapture::HasError(c.message)) << Lines();
    }
  }
}

// A chroma format out of range crops in units of one; once it is adjusted to 4:2:0 an odd offset no longer
// fits, and the adjusting check must refuse the record rather than report it adjusted.
TEST_F(ValidatorTest, CropIsCheckedAgainstTheAdjustedChromaFormat) {
  for (int right : {1, 2}) {
    EncoderSettings s = Defaults(5, 1920, 1080, 0, 25.0);
    s.def_vertical_size = 1088;
    s.chroma_format = 0;
    s.frame_crop_left_offset = s.frame_crop_top_offset = 0;
    s.frame_crop_right_offset = right;
    s.frame_crop_bottom_offset = 8;
    const int result = Check(s, TV_CHECK_ADJUST);
    if (right == 1) {
      EXPECT_EQ(result, kRefused) << Lines();
      EXPECT_TRUE(PrinterCapture::HasError(
          "General restriction E155(incorrect value 1): frame_crop_right_offset must be positive number is "
          "multiple of 2 for 4:2:0 progressive encoding (H.264 requirements). No adjustment available."))
          << Lines();
    } else {
      ASSERT_EQ(result, kAdjusted) << Lines();
      EXPECT_EQ(Check(s, 0), kDone) << Lines();
    }
  }
}

// Without a crop rectangle the height follows the crop unit of the chroma format that the check leaves:
// a 4:2:2 or 4:4:4 height of 2 mod 4 fits fields, but not once the profile has made the format 4:2:0.
// The adjusted record is final: a second check changes nothing.
TEST_F(ValidatorTest, HeightFollowsTheAdjustedChromaFormat) {
  struct Row {
    int preset, chroma, structure, width, height, adjustedHeight;
  };
  const Row rows[] = {
      {5, TV_CHROMA_422, TV_PICTURE_INTERLACED, 649, 474, 472},
      {5, TV_CHROMA_444, TV_PICTURE_MBAFF, 384, 322, 320},
      {7, TV_CHROMA_444, TV_PICTURE_INTERLACED, 384, 330, 328},
      {7, TV_CHROMA_422, TV_PICTURE_INTERLACED, 384, 330, 330},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.preset * 1000 + r.chroma * 10 + r.structure);
    EncoderSettings s = Defaults(r.preset, r.width, r.height, TV_PICTURE_PROGRESSIVE, 25.0);
    s.def_horizontal_size = r.width;
    s.def_vertical_size = r.height;
    s.chroma_format = r.chroma;
    s.interlace_mode = r.structure;
    ASSERT_NE(Check(s, TV_CHECK_ADJUST), kRefused) << Lines();
    EXPECT_EQ(s.interlace_mode, r.structure);
    EXPECT_EQ(s.def_vertical_size, r.adjustedHeight) << Lines();
    if (r.adjustedHeight != r.height) {
      EXPECT_TRUE(PrinterCapture::HasInfo("Provided resolution is not allowed. Adjusted to " +
                                          std::to_string(r.width / 2 * 2) + "x" +
                                          std::to_string(r.adjustedHeight) + "."))
          << Lines();
    }
    EXPECT_EQ(Check(s, TV_CHECK_ADJUST), kDone) << Lines();
    EXPECT_EQ(s.def_vertical_size, r.adjustedHeight);
  }
}

// A level that shrinks the picture shrinks the slice count's range with it: the adjusted record must pass
// a plain check.
TEST_F(ValidatorTest, SliceCountFollowsThePictureTheLevelLeaves) {
  EncoderSettings s = Defaults(5, 1920, 1080, 0, 25.0);
  s.level_id = 12;
  s.slice_arg = 68;
  ASSERT_EQ(Check(s, TV_CHECK_ADJUST), kAdjusted) << Lines();
  ASSERT_LT(s.def_vertical_size, 1080);
  EXPECT_LE(s.slice_arg, (s.def_vertical_size + 15) / 16);
  EXPECT_NE(Check(s, 0), kRefused) << Lines();
}

// The HRD that the SPS carries, by default or by either set bit, times every access unit.
TEST_F(ValidatorTest, SignalledHrdKeepsPictureTiming) {
  for (const int32_t vui : {0, 0x101, 0x81}) {
    EncoderSettings s = Defaults(5, 1920, 1080, 0, 25.0);
    ASSERT_NE(s.hrd_maintain, 0);
    s.vui_presentation = vui;
    s.write_pic_timing_sei = 0;
    EXPECT_EQ(Check(s, 0), kDone) << Lines();
    EXPECT_EQ(s.write_pic_timing_sei, 1) << "vui_presentation " << vui;
  }
  EncoderSettings s = Defaults(5, 1920, 1080, 0, 25.0);
  s.vui_presentation = 1;  // the VUI without HRD parameters
  s.write_pic_timing_sei = 0;
  EXPECT_EQ(Check(s, 0), kDone) << Lines();
  EXPECT_EQ(s.write_pic_timing_sei, 0);
}

// The HRD times each field on its own tick, which a doubled tick cannot express; frames keep the doubling.
TEST_F(ValidatorTest, TickDoublingLeavesTimedFieldPictures) {
  EncoderSettings s = Defaults(5, 1920, 1080, TV_PICTURE_INTERLACED, 25.0);
  ASSERT_NE(s.hrd_maintain, 0);
  s.tick_doubling = 1;
  EXPECT_EQ(Check(s, 0), kDone) << Lines();
  EXPECT_TRUE(
      PrinterCapture::HasInfo("Logical restriction E73(incorrect value 1): if field pictures are timed "
                              "by the HRD tick_doubling can be equal only to 0. Adjusted."))
      << Lines();
  EXPECT_EQ(s.tick_doubling, 0);
  for (const int structure : {TV_PICTURE_MBAFF, TV_PICTURE_PROGRESSIVE}) {
    s = Defaults(5, 1920, 1080, structure, 25.0);
    s.tick_doubling = 1;
    s.fixed_frame_rate = 0;
    EXPECT_EQ(Check(s, 0), kDone) << Lines();
    EXPECT_EQ(s.tick_doubling, 1) << "structure " << structure;
  }
}

// A fixed frame rate times a frame by two ticks (E.2.1), and the HRD's output times a doubled tick's frame
// by one: such frames lose the doubling, frames without an HRD or without a fixed rate keep it.
TEST_F(ValidatorTest, TickDoublingLeavesAFixedFrameRateTimedByTheHrd) {
  for (const bool hrd : {true, false}) {
    for (const int32_t fixed : {1, 0}) {
      EncoderSettings s = Defaults(5, 1920, 1080, TV_PICTURE_PROGRESSIVE, 25.0);
      s.tick_doubling = 1;
      s.fixed_frame_rate = fixed;
      if (!hrd) s.bit_rate_mode = TV_RATE_CONST_QP;
      ASSERT_NE(Check(s, TV_CHECK_ADJUST), kRefused) << Lines();
      const bool kept = !hrd || fixed == 0;
      EXPECT_EQ(s.tick_doubling, kept ? 1 : 0) << "HRD " << hrd << ", fixed " << fixed;
      EXPECT_EQ(s.fixed_frame_rate, fixed);
      EXPECT_EQ(
          PrinterCapture::HasInfo("Logical restriction E73(incorrect value 1): if the HRD times a fixed "
                                  "frame rate tick_doubling can be equal only to 0. Adjusted."),
          !kept)
          << Lines();
    }
  }
}

// Frames shown twice or three times (pic_struct 7 and 8) are for a fixed frame rate only (Table D-1): the
// pulldown modes that show them, and the host's own structures, turn it on; the others leave it.
TEST_F(ValidatorTest, DoublingAndTriplingFixTheFrameRate) {
  for (int pulldown = 0; pulldown <= 8; ++pulldown) {
    EncoderSettings s = Defaults(TV_PRESET_HIGH, 1920, 1080, TV_PICTURE_PROGRESSIVE, 29.97);
    s.video_pulldown_flag = pulldown;
    s.fixed_frame_rate = 0;
    ASSERT_NE(Check(s, TV_CHECK_ADJUST), kRefused) << Lines();
    const bool repeats = pulldown >= 4 && pulldown != 3;
    EXPECT_EQ(s.video_pulldown_flag, pulldown);
    EXPECT_EQ(s.fixed_frame_rate, repeats ? 1 : 0) << "pulldown " << pulldown;
    EXPECT_EQ(
        PrinterCapture::HasInfo("Logical restriction E72(incorrect value 0): if frames may be shown twice "
                                "or three times fixed_frame_rate can be equal only to 1. Adjusted."),
        repeats)
        << "pulldown " << pulldown << Lines();
  }
  // Nor can a VUI without its timing carry the flag: such frames are not shown.
  for (int pulldown = 4; pulldown <= 8; ++pulldown) {
    EncoderSettings s = Defaults(TV_PRESET_HIGH, 1920, 1080, TV_PICTURE_PROGRESSIVE, 29.97);
    s.video_pulldown_flag = pulldown;
    s.vui_presentation = 0x201;  // the bit form: pic_struct, no timing
    ASSERT_NE(Check(s, TV_CHECK_ADJUST), kRefused) << Lines();
    EXPECT_EQ(s.video_pulldown_flag, TV_PULLDOWN_NONE) << "pulldown " << pulldown;
    EXPECT_TRUE(PrinterCapture::HasError("Logical restriction E47(incorrect value " +
                                         std::to_string(pulldown) +
                                         "): frames shown twice or three times need fixed_frame_rate_flag, "
                                         "but vui_presentation leaves the timing out. Adjusted to "
                                         "VIDEO_PULLDOWN_NONE."))
        << Lines();
  }
}

// Nor can a doubled tick count the three fields of a 3:2 pulldown frame, which the host's own picture
// structures (mode 6) may show too; doubling and tripling fix the frame rate, which the HRD times by plain
// ticks. A stream without an HRD keeps the doubling.
TEST_F(ValidatorTest, TickDoublingLeavesPulldownOfThreeFieldFrames) {
  for (int pulldown = 1; pulldown <= 8; ++pulldown) {
    SCOPED_TRACE(pulldown);
    const bool odd = pulldown == 1 || pulldown == 2 || pulldown == 6;
    for (const bool hrd : {true, false}) {
      EncoderSettings s = Defaults(5, 1920, 1080, TV_PICTURE_PROGRESSIVE, 29.97);
      s.video_pulldown_flag = pulldown;
      s.tick_doubling = 1;
      s.fixed_frame_rate = 0;
      if (!hrd) s.bit_rate_mode = TV_RATE_CONST_QP;
      ASSERT_NE(Check(s, TV_CHECK_ADJUST), kRefused) << Lines();
      EXPECT_EQ(s.video_pulldown_flag, pulldown);
      // Doubling and tripling fix the frame rate, whose frames the HRD times by plain ticks.
      const bool fixed = pulldown >= 4;
      EXPECT_EQ(s.tick_doubling, hrd && (odd || fixed) ? 0 : 1) << Lines();
      EXPECT_EQ(PrinterCapture::HasInfo("Logical restriction E73(incorrect value 1): if pulldown frames of "
                                        "three fields are timed by the HRD tick_doubling can be equal only "
                                        "to 0. Adjusted."),
                hrd && odd)
          << Lines();
    }
  }
}

// A sample aspect ratio may stretch a picture down to one sample high or wide (W x H shows at least
// 1 x 1 when drawn with square samples), not beyond: decoders drop such a ratio.
TEST_F(ValidatorTest, SampleAspectRatioKeepsThePictureVisible) {
  struct Row {
    int width, height;
    int32_t sarWidth, sarHeight;
    int result;  // of the adjusting check
    int32_t adjustedWidth, adjustedHeight;
  };
  for (const Row& r : {Row{320, 240, 240, 1, kDone, 240, 1}, Row{320, 240, 479, 2, kDone, 479, 2},
                       Row{320, 240, 241, 1, kAdjusted, 240, 1}, Row{320, 240, 481, 2, kAdjusted, 240, 1},
                       Row{320, 240, 1, 320, kDone, 1, 320}, Row{320, 240, 2, 641, kAdjusted, 1, 320},
                       Row{167, 78, 8486, 1, kAdjusted, 78, 1}, Row{176, 144, 12, 11, kDone, 12, 11}}) {
    EncoderSettings s = Defaults(5, r.width, r.height, 0, 25.0);
    s.sar_width = r.sarWidth;
    s.sar_height = r.sarHeight;
    EXPECT_EQ(Check(s, TV_CHECK_ADJUST), r.result) << Lines();
    EXPECT_EQ(s.sar_width, r.adjustedWidth) << r.sarWidth << ":" << r.sarHeight;
    EXPECT_EQ(s.sar_height, r.adjustedHeight) << r.sarWidth << ":" << r.sarHeight;
  }
  EncoderSettings s = Defaults(5, 320, 240, 0, 25.0);
  s.sar_width = 1;
  s.sar_height = 1303;
  EXPECT_EQ(Check(s, 0), kRefused);
  EXPECT_TRUE(
      PrinterCapture::HasError("Logical restriction E167(incorrect value 1303): sample aspect ratio "
                               "1:1303 shows the 320x240 picture less than one sample wide."))
      << Lines();
  EXPECT_EQ(s.sar_height, 1303);
}

TEST_F(ValidatorTest, CrossFieldNoticesAndErrors) {
  EncoderSettings s = Defaults(5, 1920, 1080, 0, 25.0);
  s.reordering_delay = 3;
  s.b_slice_reference = 1;
  s.b_slice_pyramid = 1;
  EXPECT_EQ(Check(s, 0), kDone);
  EXPECT_TRUE(
      PrinterCapture::HasInfo("Logical restriction E83(incorrect value 1): if number of B frames is less "
                              "than 3 b_slice_pyramid flag can be "
                              "equal only to 0. Adjusted."))
      << Lines();
  EXPECT_EQ(s.b_slice_pyramid, 0);
  s.reordering_delay = 4;
  s.b_slice_pyramid = 1;
  s.num_reference_frames = 1;
  EXPECT_EQ(Check(s, 0), kRefused);
  EXPECT_EQ(s.b_slice_pyramid, 1);
  EXPECT_TRUE(
      PrinterCapture::HasError("Logical restriction E9(incorrect value 1): for current stream configuration "
                               "num_reference_frames should be "
                               "at least 2."));

  s = Defaults(5, 1920, 1080, 0, 25.0);
  s.reordering_delay = 11;
  s.log2_max_poc = 5;
  s.log2_max_frame_num = 0;
  s.idr_frequency = 2;
  s.idr_interval = 300;
  s.num_reference_frames = 6;
  EXPECT_EQ(Check(s, TV_CHECK_ADJUST), kAdjusted) << Lines();
  EXPECT_TRUE(
      PrinterCapture::HasError("Logical restriction E68(incorrect value 5): log2_max_poc should be in the "
                               "range of [6..16] for reordering "
                               "delay 11. Adjusted."));
  EXPECT_EQ(s.log2_max_poc, 6);
  EXPECT_EQ(s.log2_max_frame_num, 10);

  s = Defaults(5, 1920, 1080, 0, 25.0);
  s.bit_rate_mode = TV_RATE_CONST_QP;
  s.max_frame_size[0] = 5000;
  EXPECT_EQ(Check(s, 0), kDone) << Lines();
  EXPECT_TRUE(
      PrinterCapture::HasInfo("Maximum frame sizes cannot be set when ConstQ mode is chosen. Set to zero."));
  EXPECT_FALSE(
      PrinterCapture::HasInfo("Minimum frame sizes cannot be set when ConstQ mode is chosen. Set to zero."));
  EXPECT_EQ(s.max_frame_size[0], 0);

  s = Defaults(6, 1920, 1080, 0, 25.0);
  for (int i = 0; i < 3; ++i) s.display_primaries_x[i] = s.display_primaries_y[i] = 1000;
  s.white_point_x = 1000;
  s.white_point_y = 1000;
  s.max_display_mastering_luminance = 10000000;  // nine of ten set
  EXPECT_EQ(Check(s, 0), kRefused);
  EXPECT_EQ(s.white_point_x, -1);
  EXPECT_EQ(s.max_display_mastering_luminance, -1);

  s = Defaults(5, 1920, 1080, 0, 25.0);
  s.level_id = 42;
  s.video_pulldown_flag = 1;
  s.frame_rate = 60000.0 / 1001;
  EXPECT_EQ(Check(s, 0), kDone) << Lines();  // pulldown at 59.94
  s.video_pulldown_flag = 1;
  s.frame_rate = 25.0;
  EXPECT_EQ(Check(s, TV_CHECK_ADJUST), kAdjusted) << Lines();
  EXPECT_EQ(s.video_pulldown_flag, 0);
}

TEST_F(ValidatorTest, PrimaryChecks) {
  EncoderSettings s = Defaults(5, 1921, 1081, 0, 25.0);
  EXPECT_EQ(s.def_horizontal_size, 1920);
  s.def_horizontal_size = 1921;
  s.def_vertical_size = 1081;
  EXPECT_EQ(Check(s, 0), kDone) << Lines();
  EXPECT_TRUE(PrinterCapture::HasInfo("Provided resolution is not allowed. Adjusted to 1920x1080."));

  s = Defaults(37);
  s.interlace_mode = kMbaff;
  EXPECT_EQ(Check(s, 0), kRefused);
  EXPECT_TRUE(
      PrinterCapture::HasError("Primary check restriction E1(incorrect picture structure 2): picture "
                               "structure for H.264 fMP4 IIS Smooth "
                               "Streaming video can be only progressive."))
      << Lines();
  EXPECT_EQ(Check(s, TV_CHECK_ADJUST), kAdjusted);
  EXPECT_EQ(s.interlace_mode, 0);

  s = Defaults(5, 1920, 1080, 0, 25.0);
  s.def_horizontal_size = 20000;
  s.def_vertical_size = 1000;
  s.level_id = 100;
  EXPECT_EQ(Check(s, TV_CHECK_ADJUST), kAdjusted);
  EXPECT_EQ(s.def_horizontal_size, 16384);
  EXPECT_EQ(s.def_vertical_size, 832);
}

TEST_F(ValidatorTest, FamilyRules) {
  // Blu-ray at level 4.1 needs four slices, without an error.
  EncoderSettings s = Defaults(8, 1920, 1080, 1, 29.97);
  s.slice_arg = 1;
  EXPECT_EQ(Check(s, 0), kDone) << Lines();
  EXPECT_TRUE(PrinterCapture::HasInfo("slice_arg was adjusted to 4."));
  EXPECT_EQ(s.slice_arg, 4);

  s = Defaults(9, 720, 576, 1, 25.0);
  s.level_id = 50;
  EXPECT_EQ(Check(s, 0), kRefused);
  EXPECT_TRUE(
      PrinterCapture::HasError("Preset restriction E2(incorrect value 5.0): for H.264 Blu-ray HDMV and "
                               "720x576 resolution level_id should be "
                               "equal to 3, 3.1, 3.2, 4 and 4.1."))
      << Lines();
  EXPECT_TRUE(PrinterCapture::HasInfo("1 error(s) found during H.264 Blu-ray HDMV check."));
  EXPECT_EQ(Check(s, TV_CHECK_ADJUST), kAdjusted);
  EXPECT_EQ(s.level_id, 32);

  s = Defaults(75, 1920, 1080, 0, 50.0);
  s.level_id = 100;
  EXPECT_EQ(Check(s, 0), kDone) << Lines();
  EXPECT_TRUE(PrinterCapture::HasInfo("Level was adjusted to 4.2."));
  EXPECT_EQ(s.level_id, 42);

  s = Defaults(8, 720, 480, 1, 29.97);
  s.sar_width = 40;
  s.sar_height = 33;
  EXPECT_EQ(Check(s, 0), kDone) << Lines();
  s.sar_width = 16;
  s.sar_height = 11;
  EXPECT_EQ(Check(s, TV_CHECK_ADJUST), kAdjusted);
  EXPECT_EQ(s.sar_width, 10);

  // A family's own adjustment makes the record adjusted, though the common checks find nothing more.
  s = Defaults(8, 1920, 1080, 1, 29.97);
  s.extended_sar = 1;
  EXPECT_EQ(Check(s, TV_CHECK_ADJUST), kAdjusted) << Lines();
  EXPECT_EQ(s.extended_sar, 0);

  s = Defaults(133, 1280, 720, 0, 59.94);
  s.bit_rate = 20000000;
  EXPECT_EQ(Check(s, 0), kRefused);
  EXPECT_EQ(s.bit_rate, 15000000);

  s = Defaults(86, 1920, 1080, 0, 25.0);
  s.level_id = 51;
  PresetPtr silent = CreatePreset(PrinterCapture::GetRc, 86, true);
  PrinterCapture::Clear();
  EXPECT_EQ(silent->ChkSettings(&s, 0), kRefused);
  EXPECT_TRUE(
      PrinterCapture::HasError("Preset restriction E2(incorrect value 5.1): for H.264 SONY XAVC HD Intra VBR "
                               "for MP4 1920x1080 level_id should "
                               "be equal to 4, 4.1, 4.2 or 5."))
      << Lines();

  s = Defaults(84, 1920, 1080, 0, 25.0);
  s.bit_rate = 35000000;
  EXPECT_EQ(Check(s, 0), kDone) << Lines();
  EXPECT_EQ(s.bit_rate, 79994880);
  s.bit_rate = 45000000;
  Check(s, 0);
  EXPECT_EQ(s.bit_rate, 59998208);
  s = Defaults(131, 3840, 2160, 0, 50.0);
  s.bit_rate = 50000000;
  Check(s, 0);
  EXPECT_EQ(s.bit_rate, 139984896);

  s = Defaults(105, 3840, 2160, 0, 25.0);
  s.enable_intra_4x4 = 1;
  EXPECT_EQ(Check(s, TV_CHECK_ADJUST), kAdjusted) << Lines();
  EXPECT_EQ(s.enable_intra_4x4, 3);

  s = Defaults(18, 1440, 1080, 0, 25.0);
  s.slice_arg = 8;
  EXPECT_EQ(Check(s, 0), kRefused);
  EXPECT_TRUE(
      PrinterCapture::HasError("Preset restriction E81(incorrect value 8): for H.264 P2 Intra Class 50 "
                               "slice_arg should be equal to 10."))
      << Lines();

  s = Defaults(124);
  s.max_content_light_level = 1000;
  EXPECT_EQ(Check(s, TV_CHECK_ADJUST), kAdjusted) << Lines();
  EXPECT_EQ(s.max_content_light_level, -1);

  s = Defaults(76);
  s.vui_presentation = 1;
  EXPECT_EQ(Check(s, TV_CHECK_ADJUST), kAdjusted) << Lines();
  EXPECT_EQ(s.vui_presentation, 129);

  s = Defaults(37);
  s.bit_rate_mode = TV_RATE_VBR;
  EXPECT_EQ(Check(s, 0), kRefused);
  EXPECT_TRUE(
      PrinterCapture::HasError("Preset restriction E17(incorrect value 2): for H.264 fMP4 IIS Smooth "
                               "Streaming video bit_rate_mode should be "
                               "equal to 0."));

  s = Defaults(78, 1920, 1080, 0, 25.0);
  s.slice_arg = 6;
  s.idr_interval = 60;
  EXPECT_EQ(Check(s, TV_CHECK_ADJUST), kAdjusted) << Lines();
  EXPECT_EQ(s.slice_arg, 4);
  EXPECT_EQ(s.idr_interval, 50);
}

}  // namespace
}  // namespace tvh::settings

namespace tvh::settings {
namespace {

TEST_F(ValidatorTest, StreamingAndCameraMessages) {
  EncoderSettings s = Defaults(119, 416, 234, 0, 29.97);
  s.frame_rate = 60.0;
  EXPECT_EQ(Check(s, 0), kRefused);
  EXPECT_TRUE(
      PrinterCapture::HasError("Primary check restriction E3(incorrect frame rate 60.00): frame rate cannot "
                               "be be more than 60 fps for HLS "
                               "group of presets. No adjustment available."))
      << Lines();
  s.frame_rate = 30.0;
  EXPECT_EQ(Check(s, TV_CHECK_ADJUST), kDone) << Lines();

  s = Defaults(124);
  s.matrix_coefficients = 9;
  s.profile_id = 4;
  EXPECT_EQ(Check(s, 0), kRefused);
  EXPECT_TRUE(
      PrinterCapture::HasError("Preset restriction E51(incorrect value 9): matrix coefficiens BT.2020 are "
                               "not allowed for HLS presets."));
  EXPECT_TRUE(PrinterCapture::HasInfo("2 error(s) found during HLS L6 3300kb check."));

  // XAVC colour: an allowed triple other than BT.709 marks the VUI; a foreign one is refused.
  s = Defaults(88, 1920, 1080, 0, 25.0);
  s.colour_primaries = 9;
  s.transfer_characteristics = 14;
  s.matrix_coefficients = 9;
  const int32_t vui = s.vui_presentation;
  EXPECT_EQ(Check(s, 0), kDone) << Lines();
  EXPECT_EQ(s.vui_presentation, vui | 24);
  s.transfer_characteristics = 3;
  EXPECT_EQ(Check(s, 0), kRefused);
  EXPECT_TRUE(
      PrinterCapture::HasError("XAVC restriction (colour_primaries = 9, transfer_characteristics = 3, "
                               "matrix_coefficients = 9): invalid "
                               "colour parameters combination."));

  // P2 class 50 in MBAFF expects the 8x8 list of interlaced pictures: a warning only.
  s = Defaults(18, 1440, 1080, 2, 25.0);
  EXPECT_EQ(Check(s, 0), kDone) << Lines();
  EXPECT_TRUE(PrinterCapture::warnings().empty());
  std::memset(s.intra_y_8x8_scaling_list, 16, 64);
  EXPECT_EQ(Check(s, 0), kDone) << Lines();
  EXPECT_TRUE(
      PrinterCapture::HasWarning("Warning: intra_y_8x8_scaling_list values does not match defaults for H.264 "
                                 "P2 Intra Class 50 1440x1080 "
                                 "mbaff."))
      << Lines();

  // A record that names another preset is checked as the one its object serves.
  s = Defaults(26);
  s.video_type = 26;
  s.chroma_format = 3;
  EXPECT_EQ(Check(s, TV_CHECK_ADJUST), kAdjusted);
  EXPECT_EQ(s.chroma_format, 2);

  s = Defaults(85, 1920, 1080, 1, 25.0);
  s.slice_arg = 4;
  EXPECT_EQ(Check(s, 0), kDone) << Lines();
  EXPECT_EQ(s.slice_arg, 2);
  s.slice_arg = 5;
  EXPECT_EQ(Check(s, TV_CHECK_ADJUST), kAdjusted);
  EXPECT_EQ(s.slice_arg, 2);

  s = Defaults(5, 1920, 1080, 0, 25.0);
  s.level_id = 31;
  EXPECT_EQ(Check(s, TV_CHECK_DERIVE_LEVEL), kRefused);
  EXPECT_TRUE(PrinterCapture::HasError(
      "Level restriction L2(incorrect value 31): Level 3.1 does not allow such a frame_size."))
      << Lines();
}

}  // namespace
}  // namespace tvh::settings
