// Check groups on the picture: the crop rectangle, what the profile allows, the VUI colour description and
// the SEI payloads a preset forbids.
#include <algorithm>
#include <cstdint>

#include "settings/validator/checks.h"

namespace tvh::settings {
namespace {

// Gives the text that goes into the crop error. A value outside the named cases also reads as
// "4:4:4", so the result is never null and can go straight to a %s.
const char* ChromaName(int chromaFormat) {
  switch (chromaFormat) {
    case TV_CHROMA_400:
      return "4:0:0";
    case TV_CHROMA_420:
      return "4:2:0";
    case TV_CHROMA_422:
      return "4:2:2";
    default:
      return "4:4:4";
  }
}

// Reports without touching the offset, since a bad crop value has no obvious replacement. The
// chroma format and picture structure are printed because they decide the unit: the same offset of
// 2 passes in progressive 4:2:0 and fails vertically in interlaced 4:2:0.
void ReportCropOffset(Reporter& report, const EncoderSettings& s, int32_t value, const char* name, int unit) {
  report.Error(
      Mute::kUnmuted,
      "General restriction E%d(incorrect value %d): %s must be positive number is multiple of %d for %s %s "
      "encoding (H.264 requirements). No adjustment available.",
      155, value, name, unit, ChromaName(s.chroma_format), StructureName(s.interlace_mode));
}

}  // namespace

// Vertical crop step in luma rows. 4:2:0 has one chroma row for two luma rows, which gives 2, and
// the factor for field or MBAFF coding makes that 4. The other formats give 1 in progressive and 2
// otherwise.
int CropUnitY(const EncoderSettings& s) {
  const int subHeightC = s.chroma_format == TV_CHROMA_420 ? 2 : 1;
  return s.interlace_mode == kProgressive ? subHeightC : 2 * subHeightC;
}

// Relies on cropGiven() being settled beforehand: with a manual rectangle the height has to stay
// as the caller set it, because the offsets are measured against it. Progressive heights are left
// alone here.
void FitHeightToCropUnit(Presets& preset, EncoderSettings& s) {
  if (preset.cropGiven() || (s.interlace_mode != kInterlaced && s.interlace_mode != kMbaff)) return;
  // Without a crop rectangle the stream crops the coded height to the picture's by whole crop units: a
  // height between two units would come out larger. It is made smaller, as an odd one is.
  const int unit = CropUnitY(s);
  // In interlaced 4:2:0 the unit is 4, so 1080 is kept and 1082 becomes 1080. In interlaced 4:2:2
  // the unit is 2 and 1082 stays. The width is never changed and appears in the message just to
  // complete the size.
  if (s.def_vertical_size % unit == 0) return;
  s.def_vertical_size -= s.def_vertical_size % unit;
  preset.report().Info("Provided resolution is not allowed. Adjusted to %dx%d.", s.def_horizontal_size,
                       s.def_vertical_size);
}

// Records whether a crop rectangle was given, then checks it. Errors do not end the method, so one
// call reports every broken rule. Its only writes to the settings turn unset offsets into 0; bad
// sizes and offsets stay as they were.
void CheckResolutionCrop(Presets& preset, EncoderSettings& s) {
  // An offset of -1 means unset, and the rectangle counts as absent just when all four are unset.
  // An explicit 0 in one of them is enough to make it a manual crop, with the stricter size rules
  // below.
  if (s.frame_crop_left_offset == -1 && s.frame_crop_right_offset == -1 && s.frame_crop_top_offset == -1 &&
      s.frame_crop_bottom_offset == -1) {
    preset.SetCropGiven(false);
    return;
  }
  // This flag reaches beyond this method: FitHeightToCropUnit then leaves the height alone, and
  // CheckFrameRatePrimary refuses a bad size instead of adjusting it.
  preset.SetCropGiven(true);
  Reporter& report = preset.report();
  // With manual cropping the size is taken as the coded one, which H.264 builds from whole 16x16
  // macroblocks. A 1080-row picture is therefore given as 1088 rows with 8 cropped away.
  if (s.def_horizontal_size % 16 != 0) {
    report.Error(
        Mute::kUnmuted,
        "General restriction E%d(incorrect value %d): In case if cropping parameters are manually set "
        "def_horizontal_size must be multiple of 16 (H.264 requirements). No adjustment available.",
        6, s.def_horizontal_size);
  }
  // Field and MBAFF coding work on pairs of macroblock rows, hence 32 rather than 16. 1088 is 34
  // times 32 and passes in both structures, while 1104 is 69 times 16 and passes in progressive
  // alone.
  if (s.interlace_mode != kProgressive) {
    if (s.def_vertical_size % 32 != 0) {
      report.Error(
          Mute::kUnmuted,
          "General restriction E%d(incorrect value %d): In case if cropping parameters are manually set "
          "def_vertical_size must be multiple of 32 for interlaced or MBAFF encoding (H.264 requirements). "
          "No adjustment available.",
          7, s.def_vertical_size);
    }
  } else if (s.def_vertical_size % 16 != 0) {
    report.Error(
        Mute::kUnmuted,
        "General restriction E%d(incorrect value %d): In case if cropping parameters are manually set "
        "def_vertical_size must be multiple of 16 for progressive encoding (H.264 requirements). No "
        "adjustment available.",
        7, s.def_vertical_size);
  }

  // CropUnitX and CropUnitY of H.264 7.4.2.1.1: field and MBAFF coding double the vertical unit, so 4:2:0
  // in fields crops by 4 lines.
  const int unit = s.chroma_format == TV_CHROMA_420 || s.chroma_format == TV_CHROMA_422 ? 2 : 1;
  // Outside progressive this gives 4 for 4:2:0 and 2 for the other formats; in progressive it
  // equals the horizontal unit.
  const int verticalUnit = s.interlace_mode != kProgressive ? std::max(unit, CropUnitY(s)) : unit;
  struct Offset {
    int32_t* value;
    const char* name;
    int unit;
  };
  // Holds pointers into the settings, so the loop can fill unset offsets in place and the
  // comparisons after it see the result.
  const Offset offsets[] = {
      {&s.frame_crop_left_offset, "frame_crop_left_offset", unit},
      {&s.frame_crop_right_offset, "frame_crop_right_offset", unit},
      {&s.frame_crop_top_offset, "frame_crop_top_offset", verticalUnit},
      {&s.frame_crop_bottom_offset, "frame_crop_bottom_offset", verticalUnit},
  };
  for (const Offset& offset : offsets) {
    // A partly given rectangle is completed here: with bottom 8 and the rest -1, the others become
    // 0. This has to come before the sign test, which would otherwise reject -1 as negative.
    if (*offset.value == -1) *offset.value = 0;
    // The sign needs its own test because the remainder alone lets negatives through: -4 % 2 is 0
    // in C++.
    if (*offset.value < 0 || *offset.value % offset.unit != 0) {
      ReportCropOffset(report, s, *offset.value, offset.name, offset.unit);
    }
  }

  // Negative offsets have been reported but are still in the settings, so the subtractions below
  // can exceed 32 bits: 1920 minus a right offset near the lowest int32_t is such a case. 64-bit
  // operands keep the comparisons correct.
  const int64_t width = s.def_horizontal_size;
  const int64_t height = s.def_vertical_size;
  if (s.frame_crop_right_offset >= width) {
    report.Error(Mute::kUnmuted,
                 "General restriction E%d(incorrect value %d): frame_crop_right_offset must be less than "
                 "def_horizontal_size. No adjustments available.",
                 155, s.frame_crop_right_offset);
  }
  // At least one column has to remain: with width 1920 and right offset 1900, left must be below
  // 20. If right already takes the whole width, the difference is 0 or less, so a left offset of 0
  // is reported as well.
  if (s.frame_crop_left_offset >= width - s.frame_crop_right_offset) {
    report.Error(Mute::kUnmuted,
                 "General restriction E%d(incorrect value %d): frame_crop_left_offset must be less than "
                 "(def_horizontal_size - frame_crop_right_offset). No adjustments available.",
                 155, s.frame_crop_left_offset);
  }
  if (s.frame_crop_bottom_offset >= height) {
    report.Error(Mute::kUnmuted,
                 "General restriction E%d(incorrect value %d): frame_crop_bottom_offset must be less than "
                 "def_vertical_size. No adjustments available.",
                 155, s.frame_crop_bottom_offset);
  }
  // The same rule for rows: a height of 1088 with bottom 8 leaves 1080, so a top offset of 1080 is
  // an error and 1076 is not.
  if (s.frame_crop_top_offset >= height - s.frame_crop_bottom_offset) {
    report.Error(Mute::kUnmuted,
                 "General restriction E%d(incorrect value %d): frame_crop_top_offset must be less than "
                 "(def_vertical_size - frame_crop_bottom_offset). No adjustments available.",
                 155, s.frame_crop_top_offset);
  }
}

namespace {

// Both ends of the range are allowed. An out-of-range value is reported in either mode, but
// replaced only when adjust() is on, so callers must not assume it is in range afterwards. The
// default is not checked against lo and hi; a caller has to pass one that lies between them.
void ProfileRange(Reporter& report, const char* group, int eNumber, int32_t& value, const char* name,
                  int32_t lo, int32_t hi, int32_t def) {
  if (value >= lo && value <= hi) return;
  report.Error(Mute::kMuted,
               "%s restriction E%d(incorrect value %d): available range for %s is %d..%d, default is %d%s",
               group, eNumber, value, name, lo, hi, def, report.End(". Adjusted to default value."));
  if (report.adjust()) value = def;
}

// Unlike ProfileRange, this clears the mask without asking adjust() and reports it as a notice.
// Any nonzero mask counts, whichever bits are set.
void EightByEightOff(Reporter& report, int eNumber, int32_t& mask, const char* name) {
  if (mask == 0) return;
  report.Notice("Logical restriction E%d(incorrect value %d): if %s %s can be equal only to %d. Adjusted.",
                eNumber, mask, "profile_id is less than High Profile", name, 0);
  mask = 0;
}

}  // namespace

void CheckProfileRestrictions(Presets& preset, EncoderSettings& s) {
  Reporter& report = preset.report();
  const char* group = GetValidatorProfileName(s.profile_id);
  // Equal ends of a range, such as 0, 0 or 1, 1, admit a single value. Replacing interlace_mode
  // here can change the result of CropUnitY and the height rule in CheckResolutionCrop, so the
  // order of these checks matters.
  if (s.profile_id == TV_PROFILE_BASELINE) {
    ProfileRange(report, group, 5, s.interlace_mode, "interlace_mode", 0, 0, 0);
    ProfileRange(report, group, 22, s.entropy_coding_mode, "entropy_coding_mode", 0, 0, 0);
    ProfileRange(report, group, 4, s.reordering_delay, "reordering_delay", 1, 1, 1);
    ProfileRange(report, group, 84, s.cb_offset, "cb_offset", -12, 12, 0);
    ProfileRange(report, group, 85, s.cr_offset, "cr_offset", -12, 12, 0);
    ProfileRange(report, group, 87, s.me_weighted_p_mode, "me_weighted_p_mode", 0, 0, 0);
    ProfileRange(report, group, 88, s.me_weighted_b_mode, "me_weighted_b_mode", 0, 0, 0);
  }
  // A depth of 0 is accepted along with 1 to the maximum. A 10-bit depth below High 10 is reported
  // and, when adjusting, becomes 8.
  const int maxDepth = s.profile_id < TV_PROFILE_HIGH10 ? 8 : 10;
  ProfileRange(report, group, 54, s.bit_depth_luma, "bit_depth_luma", 0, maxDepth, 8);
  ProfileRange(report, group, 55, s.bit_depth_chroma, "bit_depth_chroma", 0, maxDepth, 8);
  const int lowestChroma = s.profile_id <= 2 ? 2 : 1;
  const int highestChroma = s.profile_id <= 2 ? 2 : (s.profile_id <= 4 ? 2 : 3);
  ProfileRange(report, group, 56, s.chroma_format, "chroma_format", lowestChroma, highestChroma, 2);
  // The 8x8 transform entered H.264 with the High profiles, so lower ones cannot carry these
  // modes.
  if (s.profile_id < TV_PROFILE_HIGH) {
    EightByEightOff(report, 121, s.enable_intra_8x8, "enable_intra_8x8");
    EightByEightOff(report, 125, s.enable_inter_8x8, "enable_inter_8x8");
  }
}

// Reads the bit depths that CheckProfileRestrictions may replace. If that check lowers a depth
// from 10 to 8, a PQ or HLG transfer is caught here only when this method runs after it.
void CheckColour(Presets& preset, EncoderSettings& s) {
  Reporter& report = preset.report();
  ProfileRange(report, "General", 49, s.colour_primaries, "colour_primaries", 0, 22, 1);
  ProfileRange(report, "General", 51, s.matrix_coefficients, "matrix_coefficients", 0, 11, 1);
  ProfileRange(report, "General", 50, s.transfer_characteristics, "transfer_characteristics", 0, 18, 1);
  // 16 is PQ and 18 is HLG. Both lie inside 0..18 and pass the range check above, so they need
  // this test. It fires only if luma and chroma are both 8 bits deep. A value such as 25 has
  // already become 1 when adjusting and is not reported twice.
  if (s.bit_depth_luma == 8 && s.bit_depth_chroma == 8 &&
      (s.transfer_characteristics == 16 || s.transfer_characteristics == 18)) {
    report.Error(
        Mute::kMuted,
        "General restriction E%d(incorrect value %d): HLG and PQ values for transfer_characteristics are "
        "only available with 10 bit colour%s",
        50, s.transfer_characteristics, report.End(". Adjusted to BT.709."));
    if (report.adjust()) s.transfer_characteristics = 1;
  }
}

// Applies only what the preset holds, so a preset that holds neither group passes untouched. The
// two groups are independent of each other.
void CheckSei(Presets& preset, EncoderSettings& s) {
  Reporter& report = preset.report();
  if (preset.holdsHdrSei()) {
    // Pairs a 32-bit field with its error number and printed name. Packing to 4 bytes still leaves
    // int32_t aligned, so a plain pointer to it works; a 64-bit field may sit on a 4-byte
    // boundary, where such a pointer would be misaligned.
    struct Word {
      int32_t* value;
      int eNumber;
      const char* name;
    };
    const Word before[] = {
        {&s.display_primaries_x[0], 157, "mastering_display_metadata.display_primaries_x[0]"},
        {&s.display_primaries_x[1], 157, "mastering_display_metadata.display_primaries_x[1]"},
        {&s.display_primaries_x[2], 157, "mastering_display_metadata.display_primaries_x[2]"},
        {&s.display_primaries_y[0], 157, "mastering_display_metadata.display_primaries_y[0]"},
        {&s.display_primaries_y[1], 157, "mastering_display_metadata.display_primaries_y[1]"},
        {&s.display_primaries_y[2], 157, "mastering_display_metadata.display_primaries_y[2]"},
    };
    // Kept apart from the first table so that the two luminance fields are reported between the
    // primaries and the white point.
    const Word after[] = {
        {&s.white_point_x, 157, "mastering_display_metadata.white_point_x"},
        {&s.white_point_y, 157, "mastering_display_metadata.white_point_y"},
        {&s.max_content_light_level, 158, "content_light_level.max_content_light_level,   "},
        {&s.max_pic_average_light_level, 158, "content_light_level.max_pic_average_light_level"},
    };
    // For these fields -1 means not set, and 0 is a value like any other: a
    // max_content_light_level of 0 is reported too.
    const auto hold = [&](const Word& word) {
      if (*word.value == -1) return;
      report.Error(Mute::kMuted,
                   "Preset restriction E%d(incorrect value %d): for %s %s should be equal to %d%s",
                   word.eNumber, *word.value, preset.name(), word.name, -1, report.End());
      if (report.adjust()) *word.value = -1;
    };
    // The 64-bit fields of the 4-byte packed record go in and come back by value.
    const auto holdWide = [&](int64_t value, const char* name) {
      if (value == -1) return value;
      report.Error(Mute::kMuted,
                   "Preset restriction E%d(incorrect value %lld): for %s %s should be equal to %lld%s", 157,
                   static_cast<long long>(value), preset.name(), name, -1LL, report.End());
      // Without adjustment the old value comes back, so the assignments below store what was
      // already there.
      return report.adjust() ? int64_t{-1} : value;
    };
    for (const Word& word : before) hold(word);
    s.max_display_mastering_luminance = holdWide(
        s.max_display_mastering_luminance, "mastering_display_metadata.max_display_mastering_luminance");
    s.min_display_mastering_luminance = holdWide(
        s.min_display_mastering_luminance, "mastering_display_metadata.min_display_mastering_luminance");
    for (const Word& word : after) hold(word);
  }
  // Here 0 is the off state, not -1 as for the HDR fields, and any other value breaks the preset.
  if (preset.holdsSettingsInfo() && s.write_settings_info != 0) {
    report.Error(Mute::kMuted,
                 "Preset restriction E%d(incorrect value %d): for %s %s should be equal to %d%s", 77,
                 s.write_settings_info, preset.name(), "write_settings_info", 0, report.End());
    if (report.adjust()) s.write_settings_info = 0;
  }
}

}  // namespace tvh::settings
