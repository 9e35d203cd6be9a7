// Blu-ray and AVCHD presets: 4:2:0 at 8 bits, the levels each resolution allows, four slices at level 4.1,
// the sample aspect ratio of each resolution; AVCHD 2.0 at level 4.2 with a fixed frame rate.
#include <algorithm>
#include <array>
#include <cmath>

#include "h264/level_limits.h"
#include "settings/presets/families.h"
#include "settings/validator/checks.h"

namespace tvh::settings {
namespace {

// Builds one table row. A height of 1080 is not a multiple of the 16-line macroblock, so those
// rows carry a coded height of 1088 and a crop of 8; the other heights, 720, 576 and 480, divide
// evenly and carry zeros.
constexpr PresetFormat BdRow(int width, int height, int structure, int code, int sarWidth, int sarHeight) {
  const bool tall = height == 1080;
  PresetFormat row = MakeRow({width, height, structure, code, tall ? 1088 : 0, tall ? 8 : 0});
  row.column[kColLevel] = 100;
  row.column[kColSarWidth] = sarWidth;
  row.column[kColSarHeight] = sarHeight;
  return row;
}

// The seven formats of a 1080-line size: interlaced and MBAFF at 25 and 29.97, progressive film rates.
constexpr void AddHd(PresetFormat* rows, int width, int sarWidth, int sarHeight) {
  // The two arrays are read in parallel, so entry i of one belongs to entry i of the other. The
  // caller must leave room for seven rows.
  const int structures[7] = {kInterlaced,  kInterlaced,  kMbaff,      kMbaff,
                             kProgressive, kProgressive, kProgressive};
  // Rates are in hundredths of a frame per second. 23.976 appears as 2398 when rounded and as 2397
  // when cut off, and both have a row.
  const int codes[7] = {2500, 2997, 2500, 2997, 2398, 2397, 2400};
  for (int i = 0; i < 7; ++i) rows[i] = BdRow(width, 1080, structures[i], codes[i], sarWidth, sarHeight);
}

// The order and the count matter: 7 + 7 rows of 1080 lines, 6 of 720, 3 of 576 and 2 + 4 of 480
// make 29. A row too many fails at compile time, while a row too few leaves an all-zero format at
// the end. Row 0, 1920x1080 interlaced at 25, also serves when no row was chosen.
constexpr std::array<PresetFormat, 29> MakeDiscTable() {
  std::array<PresetFormat, 29> rows{};
  AddHd(&rows[0], 1920, 1, 1);
  AddHd(&rows[7], 1440, 4, 3);
  int i = 14;
  for (int code : {2398, 2397, 2400, 5000, 5993, 5994})
    rows[i++] = BdRow(1280, 720, kProgressive, code, 1, 1);
  for (int structure : {kInterlaced, kMbaff, kProgressive})
    rows[i++] = BdRow(720, 576, structure, 2500, 12, 11);
  rows[i++] = BdRow(720, 480, kInterlaced, 2997, 10, 11);
  rows[i++] = BdRow(720, 480, kMbaff, 2997, 10, 11);
  for (int code : {2997, 2397, 2398, 2400}) rows[i++] = BdRow(720, 480, kProgressive, code, 10, 11);
  return rows;
}

// Progressive only, at 50 and 59.94 frames per second, with the three 1920 rows before the three
// 1440 rows.
constexpr std::array<PresetFormat, 6> MakeAvchd2Table() {
  std::array<PresetFormat, 6> rows{};
  int i = 0;
  for (int code : {5000, 5993, 5994}) rows[i++] = BdRow(1920, 1080, kProgressive, code, 1, 1);
  for (int code : {5000, 5993, 5994}) rows[i++] = BdRow(1440, 1080, kProgressive, code, 4, 3);
  return rows;
}

constexpr std::array<PresetFormat, 29> kDiscTable = MakeDiscTable();
constexpr std::array<PresetFormat, 6> kAvchd2Table = MakeAvchd2Table();

// Default level and rates, in bits per second. levelId is ten times the level, so 41 is level 4.1.
struct BdRates {
  int levelId;
  int bitRate;
  int maxBitRate;
};

// Indexed by the result of SubTypeOf: ids 8, 9, 14 and 75 in this order.
constexpr BdRates kRates[4] = {
    {41, 8000000, 10000000}, {41, 20000000, 24000000}, {41, 20000000, 21000000}, {42, 28000000, 28000000}};

// The default case stands for id 75, the one other id in this family, and keeps the result within
// the four rows of kRates.
int SubTypeOf(int presetId) {
  switch (presetId) {
    case 8:
      return 0;
    case 9:
      return 1;
    case 14:
      return 2;
    default:
      return 3;
  }
}

}  // namespace

// Needs no object, so the table can be read without creating a preset. The span views constant
// data that outlives any preset.
std::span<const PresetFormat> BD_Preset::FormatTable(int presetId) {
  if (presetId == 75) return kAvchd2Table;
  return kDiscTable;
}

// The rates row and the table are picked once here, so the defaults and the checks of an object
// work from the same formats.
BD_Preset::BD_Preset(TvGetRcFunc getRc, int presetId)
    : Presets(getRc, presetId), subType_(SubTypeOf(presetId)), table_(FormatTable(presetId)) {
  HoldHdrSei(true);
  HoldSettingsInfo(true);
}

// The order of steps matters: choosing the row comes first because SetBasicSettings takes the
// sample aspect ratio from it, and SetBitrate comes last because it reads the profile, level and
// VUI flags from the record. The size is taken from the request after the table step, not from the
// arguments.
int BD_Preset::SetDefaults(EncoderSettings* s, int width, int height, int structure, double frameRate) {
  Request request{width, height, structure, FrameRateCode(frameRate)};
  const int result = BeginTableDefaults(s, &request, table_, &chosenRow_);
  if (result == kRefused) return kRefused;
  const BdRates& rates = kRates[subType_];
  SetBasicSettings(s, TV_PROFILE_HIGH, rates.levelId, 255, 4, request.width, request.height,
                   request.structure);
  SetBitrate(s, TV_RATE_VBR, rates.bitRate, rates.maxBitRate);
  return result;
}

void BD_Preset::SetBasicSettings(EncoderSettings* s, int profileId, int levelId, int searchRange,
                                 int referenceFrames, int width, int height, int structure) {
  // The base runs first, so where both set the same field the values below win.
  Presets::SetBasicSettings(s, profileId, levelId, searchRange, referenceFrames, width, height, structure);
  // chosenRow_ can be negative when no row was chosen; row 0 then stands in, which keeps the index
  // valid.
  const PresetFormat& row = table_[std::max(chosenRow_, 0)];
  s->hrd_maintain = 1;
  s->reordering_delay = 3;
  s->constrained_ref_list = 1;
  s->write_single_sei = 1;
  s->sar_width = row.column[kColSarWidth];
  s->sar_height = row.column[kColSarHeight];
  s->extended_sar = 0;
  s->chroma_format = TV_CHROMA_420;
  s->bit_depth_luma = 8;
  s->bit_depth_chroma = 8;
  s->write_settings_info = 0;
  if (presetId() == 8 || presetId() == 9) {
    s->frame_num_gaps_allowed_flag = 0;
    // About one second of pictures: 23.976 is rounded up to 24, and 29.97 to 30.
    s->idr_interval = static_cast<int>(std::ceil(s->frame_rate));
  }
  if (presetId() == 75) {
    s->fixed_frame_rate = 1;
    s->vui_presentation = 195;
  }
  s->preset_fixed_slices = 1;
  // Reads the level from the record, so it has to follow the base call. Levels 41 and 42 give four
  // slices, level 40 gives one.
  s->slice_arg = s->level_id > 40 ? 4 : 1;
  if (presetId() == 14) s->idr_interval = 18;
  s->write_pic_par_set = 2;
}

// The buffer is the smallest of the level's limit, the maximum rate and 30000000, so it holds at
// most one second at the maximum rate. For id 9, with a level limit above the maximum rate, that
// is 24000000 bits before alignment.
void BD_Preset::SetBitrate(EncoderSettings* s, int mode, int bitRate, int maxBitRate) {
  s->bit_rate_mode = mode;
  s->bit_rate = bitRate;
  s->max_bit_rate = maxBitRate;
  const int vcl = (s->vui_presentation & TV_VUI_VCL_HRD) != 0 ? 1 : 0;
  const int32_t levelCpb = h264::GetMaxCPB(vcl, s->profile_id, s->level_id);
  int32_t cpb = std::min(levelCpb < maxBitRate ? levelCpb : maxBitRate, 30000000);
  // In the H.264 HRD syntax buffer sizes are coded in steps of 2^(4 + scale) and bit rates in
  // steps of 2^(6 + scale), hence the 4 here and the 6 below.
  cpb = AlignHrdValue(cpb, 4, &s->cpb_size_scale);
  s->bit_rate = AlignHrdValue(s->bit_rate, 6, &s->bit_rate_scale);
  s->max_bit_rate = AlignHrdValue(s->max_bit_rate, 6, &s->bit_rate_scale);
  // Kept in bits when vbv_buffer_units is nonzero, otherwise in bytes: 24000000 bits become
  // 3000000.
  s->bit_rate_buffer_size = s->vbv_buffer_units != 0 ? cpb : cpb / 8;
}

// The table check comes first because it sets chosenRow_, which the restrictions read. A refused
// record skips them; an earlier adjustment is passed on to the final step so that it counts in the
// result.
int BD_Preset::ChkSettings(EncoderSettings* s, unsigned options) {
  const int result = BeginTableCheck(s, options, table_, &chosenRow_);
  if (result == kRefused) return kRefused;
  CheckRestrictions(s);
  return FinishFamilyCheck(s, options, result == kAdjusted);
}

void BD_Preset::CheckRestrictions(EncoderSettings* s) {
  RequireEqual(s->chroma_format, TV_CHROMA_420, 56, "chroma_format");
  RequireEqual(s->bit_depth_luma, 8, 54, "bit_depth_luma");
  RequireEqual(s->bit_depth_chroma, 8, 55, "bit_depth_chroma");
  RequireEqual(s->extended_sar, 0, 52, "extended_sar");
  const int w = s->def_horizontal_size;
  const int h = s->def_vertical_size;
  const bool standardDefinition = w == 720 && (h == 480 || h == 576);
  // Id 75 has its own level and profile rules in the else branch; the sample aspect ratio check
  // further down serves all ids.
  if (presetId() != 75) {
    if (standardDefinition) {
      if (s->level_id != 30 && s->level_id != 31 && s->level_id != 32 && s->level_id != 40 &&
          s->level_id != 41 && s->level_id != 100) {
        report_.Error(
            Mute::kUnmuted,
            "Preset restriction E%d(incorrect value %.1f): for %s and %dx%d resolution level_id should be "
            "equal to 3, 3.1, 3.2, 4 and 4.1%s",
            2, s->level_id / 10.0, name(), w, h, report_.End());
        if (report_.adjust()) s->level_id = 32;
      }
    } else if (s->level_id != 40 && s->level_id != 41 && s->level_id != 100) {
      report_.Error(
          Mute::kUnmuted,
          "Preset restriction E%d(incorrect value %.1f): for %s and %dx%d resolution level_id should be "
          "equal to 4 and 4.1%s",
          2, s->level_id / 10.0, name(), w, h, report_.End());
      // For example, 1280x720 at level 31 is reported and, when adjusting is on, raised to 41.
      if (report_.adjust()) s->level_id = 41;
    }
    // Comes after the level correction, so a level just set to 41 gets its four slices too. Unlike
    // the errors, this change does not depend on adjust().
    if (s->level_id == 41 && s->slice_arg <= 3) {
      report_.Info("slice_arg was adjusted to %d.", 4);
      s->slice_arg = 4;
    }
    RequireEqual(s->frame_num_gaps_allowed_flag, 0, 78, "frame_num_gaps_allowed_flag");
    if (s->profile_id < 1 || s->profile_id > 3) {
      report_.Error(
          Mute::kMuted,
          "%s restriction E%d(incorrect value %d): available range for %s is %d..%d, default is %d%s",
          "Preset", 1, s->profile_id, "profile_id", 1, 3, 3, report_.End(". Adjusted to default value."));
      if (report_.adjust()) s->profile_id = 3;
    }
  } else {
    RequireEqual(s->profile_id, TV_PROFILE_HIGH, 1, "profile_id");
    // An unlimited level is lowered with a note only, whether or not adjusting is on. Another
    // wrong level is an error and changes only with adjust().
    if (s->level_id == h264::kLevelIdUnlimited) {
      report_.Info("Level was adjusted to %.1f.", 4.2);
      s->level_id = 42;
    } else if (s->level_id != 42) {
      report_.Error(Mute::kMuted,
                    "Preset restriction E%d(incorrect value %.1f): for %s level_id should be equal to %.1f%s",
                    2, s->level_id / 10.0, name(), 4.2, report_.End());
      if (report_.adjust()) s->level_id = 42;
    }
    RequireEqual(s->fixed_frame_rate, 1, 72, "fixed_frame_rate");
  }

  const PresetFormat& row = table_[std::max(chosenRow_, 0)];
  const auto sarIs = [&](int sw, int sh) { return s->sar_width == sw && s->sar_height == sh; };
  // The fixed arguments fill the first nine placeholders of each message and the expected ratios
  // and closing text fill the rest, so a new message must keep this order.
  const auto reportSar = [&](Mute mute, const char* format, auto... expected) {
    report_.Error(mute, format, 24, 25, s->sar_width, s->sar_height, name(), w, h,
                  StructureSuffix(s->interlace_mode), s->frame_rate, expected...);
  };
  if (w == 720 && h == 480) {
    // Both ratios are valid here, 10:11 for 4:3 pictures and 40:33 for 16:9, so the table's single
    // value is used only as the replacement, not for the test.
    if (!sarIs(10, 11) && !sarIs(40, 33)) {
      reportSar(
          Mute::kUnmuted,
          "Preset restriction E%d, E%d(incorrect value SAR %d:%d): for %s %dx%d%s @%5.2f sample aspect ratio "
          "should be equal to %d:%d or %d:%d%s",
          10, 11, 40, 33, report_.End(". Adjusted to 10:11."));
      if (report_.adjust()) {
        s->sar_width = row.column[kColSarWidth];
        s->sar_height = row.column[kColSarHeight];
      }
    }
  } else if (w == 720 && h == 576) {
    if (!sarIs(12, 11) && !sarIs(16, 11)) {
      reportSar(
          Mute::kUnmuted,
          "Preset restriction E%d, E%d(incorrect value SAR %d:%d): for %s %dx%d%s @%5.2f sample aspect ratio "
          "should be equal to %d:%d or %d:%d%s",
          12, 11, 16, 11, report_.End(". Adjusted to 12:11."));
      if (report_.adjust()) {
        s->sar_width = row.column[kColSarWidth];
        s->sar_height = row.column[kColSarHeight];
      }
    }
  } else if ((w == 1920 && h == 1080) || (w == 1440 && h == 1080) || (w == 1280 && h == 720)) {
    // These sizes allow just the ratio of their row: 1440x1080 needs 4:3, which stretches 1440 to
    // a display width of 1920.
    if (!sarIs(row.column[kColSarWidth], row.column[kColSarHeight])) {
      reportSar(
          Mute::kMuted,
          "Preset restriction E%d, E%d(incorrect value SAR %d:%d): for %s %dx%d%s @%5.2f sample aspect ratio "
          "should be equal to %d:%d%s",
          row.column[kColSarWidth], row.column[kColSarHeight], report_.End());
      if (report_.adjust()) {
        s->sar_width = row.column[kColSarWidth];
        s->sar_height = row.column[kColSarHeight];
      }
    }
  }
}

}  // namespace tvh::settings
