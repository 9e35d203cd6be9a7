// The HLS bit-rate ladder (119 to 127) and the CableLabs cable-television presets (132 to 135).
#include <array>
#include <cstring>

#include "h264/level_limits.h"
#include "settings/presets/families.h"
#include "settings/validator/checks.h"

namespace tvh::settings {
namespace {

// Writes the one rate into both the nominal and the maximum column, since the ladder runs at
// constant bit rate. The arguments to MakeRow go by position, so they must follow the field order
// of RowSpec.
constexpr PresetFormat HlsStep(int width, int height, int code, int searchRange, int bitRate, int codedHeight,
                               int bottomCrop) {
  PresetFormat row = MakeRow({width, height, kProgressive, code, codedHeight, bottomCrop});
  row.column[kColProfile] = TV_PROFILE_HIGH;
  row.column[kColLevel] = 100;
  row.column[kColSearchRange] = searchRange;
  row.column[kColBitRate] = bitRate;
  row.column[kColMaxBitRate] = bitRate;
  return row;
}

// Indexed by preset id minus 119, so the order of the rows is the mapping: id 124 is index 5,
// which is 1280x720 at 3,000,000 bits per second, and id 125 is the same picture at 4,500,000.
// Each coded height is a multiple of 16, the macroblock size, and the crop brings it back to the
// visible height: 240 - 6 = 234 and 544 - 4 = 540.
constexpr PresetFormat kHlsLadder[9] = {
    HlsStep(416, 234, 1200, 96, 145000, 240, 6),      HlsStep(480, 270, 1500, 112, 365000, 272, 2),
    HlsStep(640, 360, 2997, 144, 730000, 368, 8),     HlsStep(768, 432, 2997, 144, 1100000, 432, 0),
    HlsStep(960, 540, 2997, 144, 2000000, 544, 4),    HlsStep(1280, 720, 2997, 144, 3000000, 720, 0),
    HlsStep(1280, 720, 2997, 144, 4500000, 720, 0),   HlsStep(1920, 1080, 2997, 144, 6000000, 1088, 8),
    HlsStep(1920, 1080, 2997, 288, 7800000, 1088, 8),
};

}  // namespace

// ---------------------------------------------------------------------------------------------------
// HLS

HLS_Preset::HLS_Preset(TvGetRcFunc getRc, int presetId)
    : Presets(getRc, presetId),
      ladderIndex_(presetId - 119),
      frameRateCeiling_(presetId <= 122 ? 3000 : 6000) {
  // Each row of the ladder is progressive, and this tells the base class so before any check runs.
  SetProgressiveOnly();
  HoldHdrSei(true);
}

const PresetFormat& HLS_Preset::Step() const {
  return kHlsLadder[ladderIndex_];
}

// Does its own clearing and rate check, because an id has one ladder step and not a table to
// search. The order is ceiling, primary check, frame rate, basic settings, bit rate.
int HLS_Preset::SetDefaults(EncoderSettings* s, int width, int height, int structure, double frameRate) {
  // Wipes the whole structure before the request is examined. After a refusal the caller therefore
  // holds zeroed settings with only the preset id filled in, not its earlier values.
  std::memset(s, 0, sizeof(*s));
  s->video_type = presetId();
  Request request{width, height, structure, FrameRateCode(frameRate)};
  // Integer comparison in hundredths. A request for 60 fps has code 6000, which passes for id 123
  // but is refused for id 122, whose ceiling is 3000. No adjustment is tried.
  if (request.frameRateCode > frameRateCeiling_) {
    report_.Error(
        Mute::kUnmuted,
        "Primary check restriction E%d(incorrect frame rate %.2f): frame rate cannot be be more than %.2f "
        "fps for this HLS preset. No adjustment available.",
        3, request.frameRateCode / 100.0, frameRateCeiling_ / 100.0);
    return kRefused;
  }
  const PresetFormat& step = Step();
  // Takes the request by pointer and the ladder step by value, so it can change the request. The
  // lines below therefore read the size, structure and rate from the request.
  const int result = CheckFrameRatePrimary(*this, &request.width, &request.height, &request.structure,
                                           &request.frameRateCode, step.width(), step.height(),
                                           step.structure(), step.frameRateCode(), h264::kLevelIdUnlimited);
  if (result == kRefused) return kRefused;
  // Must come before SetBasicSettings, which computes the GOP length from the frame rate. After
  // the clearing above, that field is still zero here.
  SetFrameRate(s, request.frameRateCode);
  SetBasicSettings(s, step.column[kColProfile], step.column[kColLevel], step.column[kColSearchRange], 3,
                   request.width, request.height, request.structure);
  SetBitrate(s, TV_RATE_CBR, step.column[kColMaxBitRate], step.column[kColMaxBitRate]);
  return result;
}

void HLS_Preset::SetBasicSettings(EncoderSettings* s, int profileId, int levelId, int searchRange,
                                  int referenceFrames, int width, int height, int structure) {
  // The base filling goes first, so that the HLS values below replace its choices.
  Presets::SetBasicSettings(s, profileId, levelId, searchRange, referenceFrames, width, height, structure);
  // Rounds to the nearest whole frame: 29.97 fps gives 59.94 + 0.5, cut to 60, and 12 fps gives
  // 24.
  s->idr_interval = static_cast<int>(2 * s->frame_rate + 0.5);  // a two-second GOP
  s->idr_frequency = 1;
  s->vcsd_mode = 0;
  s->hrd_maintain = 1;
  s->hrd_preview = 0;
  s->buffering = 0;
  s->encoding_buffering = 0;
  s->write_settings_info = 0;
}

// Takes rates in bits per second. The 4 and 6 passed to AlignHrdValue match the base shifts that
// H.264 uses for the CPB size and bit rate in its HRD parameters.
void HLS_Preset::SetBitrate(EncoderSettings* s, int mode, int bitRate, int maxBitRate) {
  s->bit_rate_mode = mode;
  s->bit_rate = bitRate;
  s->max_bit_rate = maxBitRate;
  // 0.8 seconds at the maximum rate.
  const int32_t cpb = AlignHrdValue(static_cast<int32_t>(maxBitRate * 0.8), 4, &s->cpb_size_scale);
  // Both rates are aligned with the same scale field. SetDefaults passes equal rates, so the two
  // calls agree on it.
  s->bit_rate = AlignHrdValue(s->bit_rate, 6, &s->bit_rate_scale);
  s->max_bit_rate = AlignHrdValue(s->max_bit_rate, 6, &s->bit_rate_scale);
  // The buffer is computed in bits and stored in bytes when vbv_buffer_units is 0. At 3,000,000
  // bits per second, 0.8 seconds is 2,400,000 bits or 300,000 bytes before alignment.
  s->bit_rate_buffer_size = s->vbv_buffer_units != 0 ? cpb : cpb / 8;
}

// Tests the three colour fields one by one, so a stream marked as BT.2020 throughout raises three
// separate errors. Values are changed only when adjustment is on.
void HLS_Preset::CheckColour(EncoderSettings* s) {
  const char* ending = report_.End(". Adjusted to 1 (ITU-R Rec. BT.709-5 ).");
  // In the H.264 colour tables, 16 is the PQ transfer curve and 18 is HLG.
  if (s->transfer_characteristics == 16 || s->transfer_characteristics == 18) {
    report_.Error(
        Mute::kUnmuted,
        "Preset restriction E%d(incorrect value %d): transfer characteristics BT.2020 and HDR are not "
        "allowed for HLS presets%s",
        50, s->transfer_characteristics, ending);
    if (report_.adjust()) s->transfer_characteristics = 1;
  }
  if (s->colour_primaries == 9) {
    report_.Error(
        Mute::kUnmuted,
        "Preset restriction E%d(incorrect value %d): colour primaries BT.2020 are not allowed for HLS "
        "presets%s",
        49, s->colour_primaries, ending);
    if (report_.adjust()) s->colour_primaries = 1;
  }
  // Values 9 and 10 are the non-constant and constant luminance forms of BT.2020.
  if (s->matrix_coefficients == 9 || s->matrix_coefficients == 10) {
    report_.Error(
        Mute::kUnmuted,
        "Preset restriction E%d(incorrect value %d): matrix coefficiens BT.2020 are not allowed for HLS "
        "presets%s",
        51, s->matrix_coefficients, ending);
    if (report_.adjust()) s->matrix_coefficients = 1;
  }
}

void HLS_Preset::CheckProfileLevel(EncoderSettings* s) {
  CheckColour(s);
  // Relies on the numeric order of the profile constants: High 10 and anything above it is
  // rejected.
  if (s->profile_id >= TV_PROFILE_HIGH10) {
    report_.Error(
        Mute::kUnmuted,
        "Preset restriction E%d(incorrect value %d): High profile_id is maximum profile for HLS presets%s", 1,
        s->profile_id, report_.End(". Adjusted to High profile_id."));
    if (report_.adjust()) s->profile_id = TV_PROFILE_HIGH;
  }
  // Level ids are tenths of a level, so 42 is level 4.2 and a value of 51 becomes 42 when
  // adjustment is on. The unlimited id is exempt, because it stands for no level limit and not for
  // a high level.
  if (s->level_id >= 43 && s->level_id != h264::kLevelIdUnlimited) {
    report_.Error(
        Mute::kUnmuted,
        "Preset restriction E%d(incorrect value %.1f): level_id less or equal to 4.2 for HLS presets%s", 2,
        s->level_id / 10.0, report_.End(". Adjusted to 4.2."));
    if (report_.adjust()) s->level_id = 42;
  }
}

int HLS_Preset::ChkSettings(EncoderSettings* s, unsigned options) {
  report_.ResetCount();
  // Must be set before the first rule runs, since each later rule asks the reporter whether it may
  // change a value.
  report_.SetAdjust((options & TV_CHECK_ADJUST) != 0);
  s->video_type = presetId();
  int code = FrameRateCode(s->frame_rate);
  NoteCrop(*s);
  // This refusal applies even with adjustment on, and it comes before any size is changed.
  if (code > frameRateCeiling_) {
    report_.Error(
        Mute::kUnmuted,
        "Primary check restriction E%d(incorrect frame rate %.2f): frame rate cannot be be more than 60 fps "
        "for HLS group of presets. No adjustment available.",
        3, code / 100.0);
    return kRefused;
  }
  const PresetFormat& step = Step();
  // Receives pointers into the caller's settings, so an adjustment of size or structure lands
  // there directly. The frame rate goes through the local code instead and is written back below.
  const int result = CheckFrameRatePrimary(*this, &s->def_horizontal_size, &s->def_vertical_size,
                                           &s->interlace_mode, &code, step.width(), step.height(),
                                           step.structure(), step.frameRateCode(), h264::kLevelIdUnlimited);
  if (result == kRefused) return kRefused;
  // Without permission to adjust, an error from the primary check ends the work here, before the
  // colour, profile and level rules are tried.
  if (report_.errors() != 0 && !report_.adjust()) return kRefused;
  SetFrameRate(s, code);
  CheckProfileLevel(s);
  return FinishFamilyCheck(s, options, result == kAdjusted);
}

// ---------------------------------------------------------------------------------------------------
// CableLabs

namespace {

// The two rows differ only in width, so both 720 and 704 columns are accepted at 480 lines.
constexpr PresetFormat kCableSd[2] = {MakeRow({720, 480, kInterlaced, 2997}),
                                      MakeRow({704, 480, kInterlaced, 2997})};
constexpr PresetFormat kCableHd1[2] = {MakeRow({1280, 720, kProgressive, 5993}),
                                       MakeRow({1280, 720, kProgressive, 5994})};
constexpr PresetFormat kCableHd2[1] = {MakeRow({1920, 1080, kInterlaced, 2997, 1088, 8})};
constexpr PresetFormat kCableHd3[3] = {MakeRow({1920, 1080, kProgressive, 2398, 1088, 8}),
                                       MakeRow({1920, 1080, kProgressive, 2397, 1088, 8}),
                                       MakeRow({1920, 1080, kProgressive, 2400, 1088, 8})};

// Bits per second. For SD this is both the default rate and the highest one allowed.
constexpr int kSdRateLimit = 3180000;
constexpr int kHdRateLimit = 18100000;
// Lower than the HD limit on purpose of neither rule but the default: the check accepts
// 17,000,000, while 20,000,000 falls back to 15,000,000 and not to 18,100,000.
constexpr int kHdDefaultRate = 15000000;

}  // namespace

// The spans refer to constant arrays that live as long as the program, so the object can hold one
// without owning it.
std::span<const PresetFormat> Cablelabs_Preset::FormatTable(int presetId) {
  switch (presetId) {
    case 132:
      return kCableSd;
    case 133:
      return kCableHd1;
    case 134:
      return kCableHd2;
    default:
      return kCableHd3;
  }
}

Cablelabs_Preset::Cablelabs_Preset(TvGetRcFunc getRc, int presetId)
    : Presets(getRc, presetId), table_(FormatTable(presetId)), sd_(presetId == 132) {}

int Cablelabs_Preset::SetDefaults(EncoderSettings* s, int width, int height, int structure,
                                  double frameRate) {
  Request request{width, height, structure, FrameRateCode(frameRate)};
  // No chosen-row index is asked for, because the rest of the filling depends on the SD flag and
  // the request, not on the matching row.
  const int result = BeginTableDefaults(s, &request, table_, nullptr);
  if (result == kRefused) return kRefused;
  // The reference counts fit the decoded picture buffer of each H.264 level. Level 3 holds 8100
  // macroblocks, and 720x480 has 45 x 30 = 1350, giving 6. Level 4 holds 32768, and 1920x1088 has
  // 120 x 68 = 8160, giving 4.
  SetBasicSettings(s, TV_PROFILE_HIGH, sd_ ? 30 : 40, sd_ ? 127 : 255, sd_ ? 6 : 4, request.width,
                   request.height, request.structure);
  const int rate = sd_ ? kSdRateLimit : kHdDefaultRate;
  SetBitrate(s, TV_RATE_CBR, rate, rate);
  return result;
}

void Cablelabs_Preset::SetBasicSettings(EncoderSettings* s, int profileId, int levelId, int searchRange,
                                        int referenceFrames, int width, int height, int structure) {
  Presets::SetBasicSettings(s, profileId, levelId, searchRange, referenceFrames, width, height, structure);
  s->write_au_delimiters = 1;
  s->write_seq_end_code = 1;
  s->frame_num_gaps_allowed_flag = 0;
  s->fixed_frame_rate = 1;
  s->leading_b_frames = 0;
  s->pic_order_cnt_type = 0;
  s->field_order = 0;
  s->chroma_format = TV_CHROMA_420;
  s->vui_presentation = 1627;
  // One code serves all three colour fields: 6 is SMPTE 170M for SD and 1 is BT.709 for HD.
  const int colour = sd_ ? 6 : 1;
  s->colour_primaries = s->transfer_characteristics = s->matrix_coefficients = colour;
  // SD samples are 10:11, so 704 columns span 640 square pixels, which is 4:3 against 480 lines.
  // HD samples are square.
  s->sar_width = sd_ ? 10 : 1;
  s->sar_height = sd_ ? 11 : 1;
}

int Cablelabs_Preset::ChkSettings(EncoderSettings* s, unsigned options) {
  const int result = BeginTableCheck(s, options, table_, nullptr);
  if (result == kRefused) return kRefused;
  CheckRestrictions(s);
  return FinishFamilyCheck(s, options, result == kAdjusted);
}

void Cablelabs_Preset::CheckRestrictions(EncoderSettings* s) {
  if (s->profile_id >= TV_PROFILE_HIGH10) {
    report_.Error(
        Mute::kUnmuted,
        "Preset restriction E%d(incorrect value %d): High profile_id is maximum profile for CableLabs "
        "presets%s",
        1, s->profile_id, report_.End(". Adjusted to High profile_id."));
    if (report_.adjust()) s->profile_id = TV_PROFILE_HIGH;
  }
  // Level 4.0 is the highest accepted for SD and HD alike, although SD defaults to 3.0. The
  // unlimited id passes.
  if (s->level_id >= 41 && s->level_id != h264::kLevelIdUnlimited) {
    report_.Error(Mute::kUnmuted,
                  "Preset restriction E%d(incorrect value %.1f): level_id should be less or equal to 4.0 for "
                  "CableLabs presets%s",
                  2, s->level_id / 10.0, report_.End(". Adjusted to 4.0."));
    if (report_.adjust()) s->level_id = 40;
  }
  const int limit = sd_ ? kSdRateLimit : kHdRateLimit;
  // One rate above the limit is enough, and then both are replaced together. The caller's rate
  // mode is kept, and SetBitrate is used so that the fields derived from the rates follow.
  if (s->bit_rate > limit || s->max_bit_rate > limit) {
    report_.Error(
        Mute::kUnmuted,
        "Preset restriction E%d, E%d(incorrect value: %d or %d): bitrate and max_bit_rate should be less or "
        "equal 3.18 Mbit for SD and 18.1 Mbit (to be safe with TS rates) for CableLabs presets%s",
        19, 20, s->bit_rate, s->max_bit_rate, report_.End(". Adjusted to default."));
    const int rate = sd_ ? kSdRateLimit : kHdDefaultRate;
    SetBitrate(s, s->bit_rate_mode, rate, rate);
  }
  // Expects the same ratios that SetBasicSettings stores, so the two places must be changed
  // together.
  RequireEqual(s->sar_width, sd_ ? 10 : 1, 24, "sar_width");
  RequireEqual(s->sar_height, sd_ ? 11 : 1, 25, "sar_height");
}

}  // namespace tvh::settings
