// What the presets write into a record, before the performance level and the check run.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/performance.h"
#include "settings/preset_registry.h"
#include "settings/presets/factory.h"
#include "settings/printer_capture.h"

namespace tvh::settings {
namespace {

using tvh::test::PrinterCapture;

// One expected value, held as a pointer to member so that a single loop can compare different
// fields of different cases. The pointer type admits int32_t fields only; a double such as the
// frame rate or an array such as max_frame_size needs its own test.
struct Expect {
  int32_t EncoderSettings::*field;
  int32_t value;
  const char* name;
};
// Takes the field's name once and makes both the member pointer and the text for a failure message
// from it, so the two cannot drift apart.
#define TV_EXPECT(field, value)            \
  Expect {                                 \
    &EncoderSettings::field, value, #field \
  }

// One call of SetDefaults and what must come of it. A width and height of 0, a structure of -1 and
// a rate of 0.0 leave the choice to the preset, as in the row of preset 76, which ends at
// 1280x720. Only the listed fields are compared, so a row says nothing about the rest of the
// record.
struct DefaultsCase {
  int presetId;
  int width;
  int height;
  int structure;
  double frameRate;
  int result;
  std::vector<Expect> fields;
};

// Runs SetDefaults alone, without ApplyPerformanceLevel or ChkSettings, so the values seen are the
// preset's own. Nothing is stored in the record before that call, and the caller must read result
// to learn whether the request was done, adjusted or refused. The record is returned by value and
// outlives the preset object, which goes at the end of this function.
EncoderSettings Fill(int presetId, int width, int height, int structure, double frameRate, int* result) {
  // The last argument asks for a fallback object when the id has no class, as RefusalsAndNotices
  // shows for 96; without it the pointer can be empty, and it is dereferenced below.
  PresetPtr preset = CreatePreset(PrinterCapture::GetRc, presetId, true);
  EncoderSettings settings;
  *result = preset->SetDefaults(&settings, width, height, structure, frameRate);
  return settings;
}

// Rates and buffer sizes are rounded down to what the HRD syntax can carry. For preset 84,
// bit_rate_scale 7 means units of 2^(6+7) = 8192 bits, and 9765 x 8192 = 79994880; cpb_size_scale
// 5 means units of 2^(4+5) = 512 bits, and 83999744 is 164062 x 512. The buffer field of these
// rows counts bytes, hence the divisions by 8. Preset 19 instead fixes a frame at 462848 bytes:
// 462848 x 8 x 30000 / 1001 gives 110972547 with the fraction dropped.
TEST(PresetDefaults, WorkedValues) {
  // The captured lines are static and shared by the whole program. This object is never read; its
  // constructor and destructor empty them, so that no message passes from one test into another.
  PrinterCapture capture;
  const std::vector<DefaultsCase> cases = {
      // Baseline generic: the maximum rate rounded down to a multiple of 64; a CPB of 4 x 1150000 bits that
      // is exact at scale 2.
      {0,
       320,
       240,
       0,
       25.0,
       kDone,
       {TV_EXPECT(bit_rate, 600000), TV_EXPECT(bit_rate_scale, 0), TV_EXPECT(max_bit_rate, 1149952),
        TV_EXPECT(cpb_size_scale, 2), TV_EXPECT(bit_rate_buffer_size, 575000), TV_EXPECT(reordering_delay, 1),
        TV_EXPECT(entropy_coding_mode, 0), TV_EXPECT(video_type, 0)}},
      {17,
       1440,
       1080,
       1,
       25.0,
       kDone,
       {TV_EXPECT(cpb_size_scale, 3), TV_EXPECT(bit_rate_buffer_size, 1000000), TV_EXPECT(bit_rate, 54299648),
        TV_EXPECT(max_bit_rate, 54299648), TV_EXPECT(bit_rate_scale, 4), TV_EXPECT(idr_interval, 1)}},
      // 1seg: the rate cap 384000 x 130000 / 90000 = 554666 bits, aligned to 554656.
      {16,
       320,
       240,
       0,
       14.99,
       kDone,
       {TV_EXPECT(cpb_size_scale, 0), TV_EXPECT(bit_rate_buffer_size, 69332),
        TV_EXPECT(vui_presentation, 193), TV_EXPECT(pic_order_cnt_type, 2)}},
      {30, 720, 480, 2, 29.97, kDone, {TV_EXPECT(sar_width, 10), TV_EXPECT(sar_height, 11)}},
      {30, 704, 480, 2, 29.97, kDone, {TV_EXPECT(sar_width, 1), TV_EXPECT(sar_height, 1)}},
      {5, 1920, 1080, 0, 25.0, kDone, {TV_EXPECT(interlace_mode, 0), TV_EXPECT(reordering_delay, 3)}},
      {5, 1920, 1080, -1, 25.0, kDone, {TV_EXPECT(interlace_mode, 1)}},
      {6,
       1920,
       1080,
       0,
       25.0,
       kDone,
       {TV_EXPECT(bit_depth_luma, 10), TV_EXPECT(bit_depth_chroma, 10), TV_EXPECT(chroma_format, 2)}},
      {7,
       1920,
       1080,
       0,
       25.0,
       kDone,
       {TV_EXPECT(bit_depth_luma, 10), TV_EXPECT(bit_depth_chroma, 10), TV_EXPECT(chroma_format, 3)}},
      {0, 320, 240, 1, 25.0, kDone, {TV_EXPECT(interlace_mode, 0)}},  // Baseline codes frames only
      // HLS L6: a two-second GOP and 0.8 seconds of CPB at the maximum rate.
      {124,
       1280,
       720,
       0,
       29.97,
       kDone,
       {TV_EXPECT(idr_interval, 60), TV_EXPECT(bit_rate_buffer_size, 300000), TV_EXPECT(bit_rate_mode, 0),
        TV_EXPECT(hrd_maintain, 1)}},
      {76,
       0,
       0,
       -1,
       0.0,
       kDone,
       {TV_EXPECT(def_horizontal_size, 1280), TV_EXPECT(def_vertical_size, 720), TV_EXPECT(idr_interval, 50),
        TV_EXPECT(bit_rate_mode, 0), TV_EXPECT(bit_rate, 6000000), TV_EXPECT(vui_presentation, 193)}},
      {113,
       1920,
       1080,
       0,
       29.97,
       kDone,
       {TV_EXPECT(idr_interval, 59), TV_EXPECT(bit_rate_buffer_size, 437500)}},
      {116,
       0,
       0,
       -1,
       0.0,
       kDone,
       {TV_EXPECT(level_id, 52), TV_EXPECT(def_horizontal_size, 3840), TV_EXPECT(me_weighted_p_mode, 1)}},
      // 500000 bit/s, as the HRD carries it: a multiple of 64.
      {37,
       0,
       0,
       -1,
       0.0,
       kDone,
       {TV_EXPECT(def_horizontal_size, 640), TV_EXPECT(def_vertical_size, 480), TV_EXPECT(bit_rate_mode, 0),
        TV_EXPECT(bit_rate, 499968), TV_EXPECT(max_bit_rate, 499968)}},
      {26, 0, 0, -1, 0.0, kDone, {TV_EXPECT(bit_rate_mode, 2)}},
      // AVC-LongG Class 50 at 1080p25: rates and CPB rounded down to multiples of 1024.
      {78,
       1920,
       1080,
       0,
       25.0,
       kDone,
       {TV_EXPECT(profile_id, 5), TV_EXPECT(level_id, 40), TV_EXPECT(bit_rate, 49999872),
        TV_EXPECT(max_bit_rate, 74999808), TV_EXPECT(bit_rate_buffer_size, 4687488),
        TV_EXPECT(idr_interval, 24), TV_EXPECT(reordering_delay, 3), TV_EXPECT(b_slice_pyramid, 0)}},
      {79,
       1920,
       1080,
       0,
       50.0,
       kDone,
       {TV_EXPECT(level_id, 42), TV_EXPECT(bit_rate, 49999872), TV_EXPECT(bit_rate_buffer_size, 37499904 / 8),
        TV_EXPECT(idr_interval, 48), TV_EXPECT(reordering_delay, 4), TV_EXPECT(b_slice_pyramid, 1)}},
      {78, 1280, 720, 0, 59.94, kDone, {TV_EXPECT(level_id, 40)}},
      {80, 1920, 1080, 0, 25.0, kDone, {TV_EXPECT(slice_arg, 1), TV_EXPECT(chroma_format, 2)}},
      // Intra classes: bytes per frame at the frame rate; the 2K class's fixed rates.
      {19,
       1920,
       1080,
       1,
       30000.0 / 1001,
       kDone,
       {TV_EXPECT(interlace_mode, 2), TV_EXPECT(bit_rate, 110972547), TV_EXPECT(max_bit_rate, 110972547),
        TV_EXPECT(bit_rate_mode, 4), TV_EXPECT(slice_arg, 10)}},
      {104,
       2048,
       1080,
       0,
       24000.0 / 1001,
       kDone,
       {TV_EXPECT(bit_rate, 90000000), TV_EXPECT(max_bit_rate, 98000000), TV_EXPECT(enable_intra_4x4, 3)}},
      {33,
       1440,
       1080,
       0,
       25.0,
       kDone,
       {TV_EXPECT(profile_id, 4), TV_EXPECT(chroma_format, 2), TV_EXPECT(entropy_coding_mode, 1),
        TV_EXPECT(sar_width, 4), TV_EXPECT(sar_height, 3), TV_EXPECT(extended_sar, 1),
        TV_EXPECT(use_scaling_matrix, 0)}},
      {34,
       1920,
       1080,
       0,
       25.0,
       kDone,
       {TV_EXPECT(profile_id, 5), TV_EXPECT(chroma_format, 3), TV_EXPECT(entropy_coding_mode, 0),
        TV_EXPECT(sar_width, 1), TV_EXPECT(cb_offset, 3)}},
      {92,
       4096,
       2160,
       0,
       25.0,
       kDone,
       {TV_EXPECT(bit_rate, 399974400), TV_EXPECT(max_bit_rate, 399974400), TV_EXPECT(bit_rate_mode, 4),
        TV_EXPECT(vui_presentation, 91), TV_EXPECT(slice_arg, 8)}},
      {84, 1280, 720, 0, 200.0, kDone, {TV_EXPECT(idr_interval, 96), TV_EXPECT(vui_presentation, 387)}},
      {84,
       1920,
       1080,
       0,
       25.0,
       kDone,
       {TV_EXPECT(bit_rate, 79994880), TV_EXPECT(bit_rate_scale, 7), TV_EXPECT(cpb_size_scale, 5),
        TV_EXPECT(bit_rate_buffer_size, 83999744 / 8), TV_EXPECT(slice_arg, 8), TV_EXPECT(idr_interval, 12)}},
      {85, 1920, 1080, 1, 25.0, kDone, {TV_EXPECT(slice_arg, 2), TV_EXPECT(chroma_format, 3)}},
      {8,
       1920,
       1080,
       1,
       29.97,
       kDone,
       {TV_EXPECT(idr_interval, 30), TV_EXPECT(slice_arg, 4), TV_EXPECT(bit_rate_buffer_size, 10000000 / 8)}},
      {8, 1920, 1080, 0, 24000.0 / 1001, kDone, {TV_EXPECT(idr_interval, 24)}},
      {14, 1920, 1080, 1, 25.0, kDone, {TV_EXPECT(idr_interval, 18)}},
      {75, 1920, 1080, 0, 50.0, kDone, {TV_EXPECT(idr_interval, 33), TV_EXPECT(vui_presentation, 195)}},
      {132,
       720,
       480,
       1,
       29.97,
       kDone,
       {TV_EXPECT(level_id, 30), TV_EXPECT(colour_primaries, 6), TV_EXPECT(sar_width, 10),
        TV_EXPECT(bit_rate, 3179968)}},
  };
  for (const DefaultsCase& c : cases) {
    // Cleared for each row, so that a failure prints only the lines its own preset wrote.
    PrinterCapture::Clear();
    int result = 0;
    const EncoderSettings s = Fill(c.presetId, c.width, c.height, c.structure, c.frameRate, &result);
    // Built after Fill, since it copies the lines captured during that call.
    const std::string where = "preset " + std::to_string(c.presetId) + "\n" + PrinterCapture::All();
    EXPECT_EQ(result, c.result) << where;
    // Every field is compared with EXPECT rather than ASSERT, so one run reports all the wrong
    // values of all rows.
    for (const Expect& e : c.fields) EXPECT_EQ(s.*e.field, e.value) << where << e.name;
  }
}

// The limit depends on size and rate as well as on the preset: 78 gives 9040000 for 1080 lines at
// 25 fps but 3765000 for 720 lines at 59.94, and 80 sets no entry at all. For 78 and 80 the whole
// array is compared, for 104 just its first entry.
TEST(PresetDefaults, FrameSizeLimitsOfTheCameraClasses) {
  PrinterCapture capture;
  int result = 0;
  EncoderSettings s = Fill(78, 1920, 1080, 0, 25.0, &result);
  for (int entry : s.max_frame_size) EXPECT_EQ(entry, 9040000);
  s = Fill(78, 1280, 720, 0, 59.94, &result);
  for (int entry : s.max_frame_size) EXPECT_EQ(entry, 3765000);
  s = Fill(80, 1920, 1080, 0, 25.0, &result);
  for (int entry : s.max_frame_size) EXPECT_EQ(entry, 0);
  s = Fill(104, 2048, 1080, 0, 24000.0 / 1001, &result);
  EXPECT_EQ(s.max_frame_size[0], 511000);
}

TEST(PresetDefaults, TimeBaseFromTheFrameRateCode) {
  PrinterCapture capture;
  struct Case {
    double rate;
    uint32_t timeScale;
    uint32_t unitsInTick;
  };
  const Case cases[] = {
      {25.0, 25, 1},        {29.97, 30000, 1001}, {23.976, 24000, 1001}, {12.5, 27000000, 2160000},
      {59.94, 60000, 1001},
  };
  for (const Case& c : cases) {
    int result = 0;
    const EncoderSettings s = Fill(5, 1920, 1080, 0, c.rate, &result);
    EXPECT_EQ(s.time_scale, c.timeScale) << c.rate;
    EXPECT_EQ(s.num_units_in_tick, c.unitsInTick) << c.rate;
  }
}

// Separates the outcomes of a request: kRefused when no value can be put right, kAdjusted when the
// preset replaces a given value, and kDone when it fills in what was left open. Messages are
// compared as whole lines, so a change of wording or spacing breaks these checks.
TEST(PresetDefaults, RefusalsAndNotices) {
  PrinterCapture capture;
  int result = 0;
  // A rate no row of the table has.
  EncoderSettings s = Fill(135, 1920, 1080, 0, 25.0, &result);
  EXPECT_EQ(result, kRefused);
  EXPECT_TRUE(PrinterCapture::HasError(
      "Primary check restriction E3(incorrect frame rate 25.00): current frame rate does not fit preset "
      "restrictions. No adjustment available."));
  PrinterCapture::Clear();
  // Nothing is given, so the preset chooses size, structure and rate together and must report its
  // choice as information, not as an error.
  s = Fill(132, 0, 0, -1, 0.0, &result);
  EXPECT_EQ(result, kDone);
  EXPECT_TRUE(PrinterCapture::HasInfo("Encoder will use 720x480i @ 29.97.")) << PrinterCapture::All();
  PrinterCapture::Clear();
  s = Fill(119, 416, 234, 0, 60.0, &result);
  EXPECT_EQ(result, kRefused);
  EXPECT_TRUE(
      PrinterCapture::HasError("Primary check restriction E3(incorrect frame rate 60.00): frame rate cannot "
                               "be be more than 30.00 fps for "
                               "this HLS preset. No adjustment available."));
  PrinterCapture::Clear();
  // An interlaced structure on a progressive preset is replaced, unlike the unsuitable rates
  // above, for which no adjustment exists.
  s = Fill(127, 1920, 1080, 1, 29.97, &result);  // progressive only
  EXPECT_EQ(result, kAdjusted);
  EXPECT_EQ(s.interlace_mode, 0);
  PrinterCapture::Clear();
  // Size and structure are not -1 or a full request here; the point is the rate of 0.0, which the
  // preset fills in and announces.
  s = Fill(121, 0, 0, 0, 0.0, &result);
  EXPECT_TRUE(PrinterCapture::HasInfo("Frame rate was set to 29.97."));
  // A refused request leaves a cleared record that names the preset.
  s = Fill(0, -5, 240, 0, -1.0, &result);
  EXPECT_EQ(result, kRefused);
  EXPECT_EQ(s.video_type, 0);
  EXPECT_EQ(s.def_horizontal_size, 0);
  // No class: the fallback with the notice when silent, nothing otherwise.
  PrinterCapture::Clear();
  EXPECT_TRUE(CreatePreset(PrinterCapture::GetRc, 96, true));
  EXPECT_FALSE(CreatePreset(PrinterCapture::GetRc, 136, false));
  EXPECT_FALSE(CreatePreset(PrinterCapture::GetRc, -1, false));
  EXPECT_TRUE(
      PrinterCapture::HasError("Chosen preset either unknown or not available in this encoder version."));
}

// Both numberings are accepted: the code 0x1020 and the plain id 28 lead to the same preset.
// 0x2808 comes back unchanged, so a caller cannot take the result for a valid id without a further
// check.
TEST(PresetDefaults, PresetCodesAndNames) {
  EXPECT_EQ(PresetCodeToId(0x1020), 28);
  EXPECT_EQ(PresetCodeToId(28), 28);
  EXPECT_EQ(PresetCodeToId(0x2808), 0x2808);
  EXPECT_EQ(PresetCodeToId(0x14015), 123);
  EXPECT_EQ(PresetCodeToId(0x14011), 124);
  EXPECT_EQ(PresetCodeToId(0x13009), 115);
  EXPECT_EQ(PresetCodeToId(0x2832), 95);
  EXPECT_STREQ(PresetName(28), "H.264 DVB HDTV video");
  EXPECT_STREQ(PresetName(136), "UNKNOWN video type");
  EXPECT_STREQ(PresetName(99), "Old HLS 1200 kb preset");
  EXPECT_STREQ(PresetName(3), "Reserved");
  int withClass = 0;
  // Each comparison adds 1 or 0. The total pins the registry: giving an id a class, or taking one
  // away, must change the 77 below as well.
  for (int id = 0; id < kPresetCount; ++id) withClass += FamilyOf(id) != PresetFamily::kNone;
  EXPECT_EQ(withClass, 77);
}

// The levels are applied one after another to the same record, so every later call must overwrite
// the switches that an earlier level set and that differ in its own.
TEST(PresetDefaults, PerformanceLevelsSetTheirSwitches) {
  EncoderSettings s{};
  ApplyPerformanceLevel(&s, 9);
  EXPECT_EQ(s.enable_intra_8x8, 1);
  EXPECT_EQ(s.enable_intra_4x4, 1);
  EXPECT_EQ(s.use_deblocking_filter, 1);
  EXPECT_EQ(s.inter_search_shape, 1);
  EXPECT_EQ(s.me_subpel_mode, 2);
  EXPECT_EQ(s.enable_fast_inter_decisions, 2);
  EXPECT_EQ(s.enable_fast_intra_decisions, 2);
  EXPECT_EQ(s.fast_rd_optimization, 1);
  EXPECT_EQ(s.use_hadamard_transform, 0);
  // The transform switch goes from 0 at level 9 to 2 at level 11.
  ApplyPerformanceLevel(&s, 11);
  EXPECT_EQ(s.use_hadamard_transform, 2);
  ApplyPerformanceLevel(&s, 15);
  EXPECT_EQ(s.enable_fast_intra_decisions, 0);
  EXPECT_EQ(s.fast_multi_ref_me, 0);
  // Levels just outside 0..15 must leave the record as it is, not clamp to the nearest level; the
  // comparison covers the whole record, so a stray write to any field shows.
  const EncoderSettings before = s;
  ApplyPerformanceLevel(&s, -1);
  ApplyPerformanceLevel(&s, 16);
  EXPECT_EQ(std::memcmp(&before, &s, sizeof(s)), 0);
}

// A value is carried as a mantissa times 2^(base + scale), with base 6 for bit rates and 4 for CPB
// sizes. 1150000 / 64 is 17968.75, so it becomes 17968 x 64 = 1149952. Zero becomes one unit, 64
// or 16, because the syntax codes the mantissa minus one and has no way to write zero. With scale
// 6 given, the unit is 2^(4+6) = 1024, and 37500000 becomes 36621 x 1024 = 37499904.
TEST(PresetDefaults, HrdAlignment) {
  struct Case {
    int32_t value;
    int base;
    int32_t scaleIn;
    int32_t aligned;
    int32_t scaleOut;
  };
  const Case cases[] = {
      {5000000, 6, 0, 5000000, 0},  // exact at scale 0 although the mantissa needs 17 bits
      {6000000, 6, 0, 6000000, 1},  // 46875 x 128
      {0, 6, 0, 64, 0},
      {0, 4, 0, 16, 0},
      {1150000, 6, 0, 1149952, 0},
      {37500000, 4, 6, 37499904, 6},  // a given scale rounds down
  };
  for (const Case& c : cases) {
    // AlignHrdValue reads the scale and writes it back, so it works on a copy and the constant row
    // stays as it was.
    int32_t scale = c.scaleIn;
    EXPECT_EQ(AlignHrdValue(c.value, c.base, &scale), c.aligned) << c.value;
    EXPECT_EQ(scale, c.scaleOut) << c.value;
  }
}

}  // namespace
}  // namespace tvh::settings

namespace tvh::settings {
namespace {

// Plain globals, because the allocator pair is handed over as bare function pointers that have no
// room for a context. Each part of the test resets them before use.
int gHostAllocations = 0;
int gHostFrees = 0;
void* CountingMalloc(size_t size) {
  ++gHostAllocations;
  return std::malloc(size);
}
void CountingFree(void* block) {
  ++gHostFrees;
  std::free(block);
}
// Offers both functions of the pair and answers null for every other name, the printers included,
// which leaves those to the library's defaults.
void* PairRc(const char* name) {
  if (std::strcmp(name, "malloc") == 0) return reinterpret_cast<void*>(&CountingMalloc);
  if (std::strcmp(name, "free") == 0) return reinterpret_cast<void*>(&CountingFree);
  return nullptr;
}
// Offers half a pair. Using it would hand a block from the host's malloc to a different free, so
// the library must ignore it.
void* MallocOnlyRc(const char* name) {
  return std::strcmp(name, "malloc") == 0 ? reinterpret_cast<void*>(&CountingMalloc) : nullptr;
}

// The preset lives in a block of its own so that it is destroyed before the counters are read;
// otherwise the count of frees would still be 0. One allocation and one free show that object
// creation goes through the pair once and that the deleter returns the block to the same host.
TEST(PresetDefaults, PresetObjectsLiveInTheHostsAllocatorPair) {
  gHostAllocations = gHostFrees = 0;
  { PresetPtr preset = CreatePreset(PairRc, 84, false); }
  EXPECT_EQ(gHostAllocations, 1);
  EXPECT_EQ(gHostFrees, 1);
  // Either function alone is never used.
  gHostAllocations = gHostFrees = 0;
  { PresetPtr preset = CreatePreset(MallocOnlyRc, 84, false); }
  // Zero calls, not one: the lone malloc must be passed over when the object is created, and not
  // merely left without its free.
  EXPECT_EQ(gHostAllocations, 0);
  EXPECT_EQ(gHostFrees, 0);
}

}  // namespace
}  // namespace tvh::settings
