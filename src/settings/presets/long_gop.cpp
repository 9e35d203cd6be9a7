// The long-GOP camera classes: AVC-LongG (78 to 81) and XAVC long GOP (83, 84, 85, 131).
#include <algorithm>
#include <array>

#include "h264/level_limits.h"
#include "settings/presets/families.h"
#include "settings/validator/checks.h"

namespace tvh::settings {
namespace {

constexpr int P = kProgressive;
constexpr int I = kInterlaced;

// Builds one AVC-LongG table row. 1080 is not a multiple of the 16-line macroblock, so such rows
// carry 1088 and the 8 surplus lines; 720 divides evenly (45 x 16) and carries zeros. The GOP
// length is stored here because SetBasicSettings later reads it back from the chosen row.
constexpr PresetFormat GopRow(int width, int height, int structure, int code, int gopLength) {
  const bool tall = height == 1080;
  PresetFormat row = MakeRow({width, height, structure, code, tall ? 1088 : 0, tall ? 8 : 0});
  row.column[kColLevel] = 100;
  row.column[kColGopLength] = gopLength;
  return row;
}

// The seven 1080-line formats every AVC-LongG class carries.
constexpr PresetFormat kLongGHd[7] = {
    GopRow(1920, 1080, P, 2500, 24), GopRow(1920, 1080, I, 2500, 24), GopRow(1920, 1080, P, 2400, 24),
    GopRow(1920, 1080, P, 2398, 24), GopRow(1920, 1080, P, 2397, 24), GopRow(1920, 1080, P, 2997, 30),
    GopRow(1920, 1080, I, 2997, 30),
};
// Codes are the frame rate times one hundred. 59.94 is listed both as 5993 and 5994, as 23.976 is
// under 2397 and 2398 above, so either spelling finds a row. GOP lengths double along with the
// rate, from 24 and 30 to 48 and 60.
constexpr PresetFormat kLongG720[3] = {GopRow(1280, 720, P, 5000, 48), GopRow(1280, 720, P, 5993, 60),
                                       GopRow(1280, 720, P, 5994, 60)};
constexpr PresetFormat kLongGHdHighRate[3] = {
    GopRow(1920, 1080, P, 5000, 48), GopRow(1920, 1080, P, 5993, 60), GopRow(1920, 1080, P, 5994, 60)};

// The table for preset 78: seven common rows, then three 720-line rows from index 7. The 1080-line
// progressive formats at 50 and above are left out, which is the one difference from the table of
// the other classes.
constexpr std::array<PresetFormat, 10> MakeClass50Table() {
  std::array<PresetFormat, 10> rows{};
  for (int i = 0; i < 7; ++i) rows[i] = kLongGHd[i];
  for (int i = 0; i < 3; ++i) rows[7 + i] = kLongG720[i];
  return rows;
}
// Rows 0 to 6 are the common ones, 7 to 9 the fast 1080-line ones and 10 to 12 the 720-line ones.
// The offsets and the array size must change together when a block grows; a row left unfilled
// would stay zeroed and still be part of the table.
constexpr std::array<PresetFormat, 13> MakeLongGTable() {
  std::array<PresetFormat, 13> rows{};
  for (int i = 0; i < 7; ++i) rows[i] = kLongGHd[i];
  for (int i = 0; i < 3; ++i) rows[7 + i] = kLongGHdHighRate[i];
  for (int i = 0; i < 3; ++i) rows[10 + i] = kLongG720[i];
  return rows;
}
constexpr std::array<PresetFormat, 10> kLongGClass50Table = MakeClass50Table();
constexpr std::array<PresetFormat, 13> kLongGTable = MakeLongGTable();

// Target rates in bits per second, indexed by highRate_ and then by subType_. The second row is
// twice the first, so preset 79 gets 25000000 normally and 50000000 for a high-rate format.
constexpr int kLongGRates[2][4] = {{50000000, 25000000, 12000000, 6000000},
                                   {100000000, 50000000, 24000000, 12000000}};

// Picks the decoder buffer in bits for a class, with one size up to the class's normal rate and a
// larger one above it. Preset 78 holds 0.75 seconds at its target (37500000 / 50000000), preset 80
// holds 1.2 seconds (14400000 / 12000000). The default branch serves preset 81.
int LongGCpbSize(int presetId, int bitRate) {
  switch (presetId) {
    case 78:
      return bitRate <= 50000000 ? 37500000 : 75000000;
    case 79:
      return bitRate <= 25000000 ? 30000000 : 37500000;
    case 80:
      return bitRate <= 12000000 ? 14400000 : 28800000;
    default:
      return bitRate <= 6000000 ? 7200000 : 14400000;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// AVC-LongG

std::span<const PresetFormat> LongP2_Preset::FormatTable(int presetId) {
  // Both tables have static storage, so the returned span stays valid for as long as a preset
  // object keeps it in table_.
  if (presetId == 78) return kLongGClass50Table;
  return kLongGTable;
}

// subType_ maps 78 to 81 onto 0 to 3 and is used unchecked as an index into kLongGRates, so the
// constructor must only be given one of those four ids.
LongP2_Preset::LongP2_Preset(TvGetRcFunc getRc, int presetId)
    : Presets(getRc, presetId), subType_(presetId - 78), table_(FormatTable(presetId)) {
  HoldHdrSei(true);
  HoldSettingsInfo(true);
}

// A negative chosenRow_, meaning that no row is selected, falls back to row 0, so callers get a
// valid reference in that case too.
const PresetFormat& LongP2_Preset::ChosenRow() const {
  return table_[std::max(chosenRow_, 0)];
}

// Works in a fixed order: the table step fills chosenRow_, which SetBasicSettings reads through
// ChosenRow; the high-rate decision comes before the level and the rate are picked from it; and
// SetBitrate comes last, because SetBasicSettings resets the two scales that it aligns against.
int LongP2_Preset::SetDefaults(EncoderSettings* s, int width, int height, int structure, double frameRate) {
  Request request{width, height, structure, FrameRateCode(frameRate)};
  const int result = BeginTableDefaults(s, &request, table_, &chosenRow_);
  if (result == kRefused) return kRefused;
  NoteHighRate(request.frameRateCode, request.height);
  const int profile = subType_ <= 1 ? TV_PROFILE_HIGH422 : TV_PROFILE_HIGH;
  // Size and structure come from request, not from the parameters, because the table step receives
  // request by pointer and may change it.
  SetBasicSettings(s, profile, highRate_ ? 42 : 40, 288, 3, request.width, request.height, request.structure);
  const int bitRate = kLongGRates[highRate_ ? 1 : 0][subType_];
  // The peak is one and a half times the average: 25000000 gives 37500000. The largest table rate
  // gives 150000000, and its intermediate product of 300000000 still fits in an int.
  SetBitrate(s, TV_RATE_VBR, bitRate, bitRate * 3 / 2);
  return result;
}

void LongP2_Preset::SetBasicSettings(EncoderSettings* s, int profileId, int levelId, int searchRange,
                                     int referenceFrames, int width, int height, int structure) {
  // The base call has to come first, since the assignments below override the general values it
  // sets. Moving it down would lose the class-specific ones.
  Presets::SetBasicSettings(s, profileId, levelId, searchRange, referenceFrames, width, height, structure);
  const PresetFormat& row = ChosenRow();
  s->vcsd_mode = 0;
  s->write_seq_end_code = 0;
  s->constrained_ref_list = 2;
  s->write_pic_timing_sei = 1;
  s->write_au_delimiters = 1;
  s->write_seq_par_set = 1;
  s->write_pic_par_set = 1;
  s->me_weighted_p_mode = 0;
  s->me_weighted_b_mode = 0;
  s->fixed_frame_rate = 1;
  s->isolated_gops = 0;
  s->leading_b_frames = 1;
  s->hrd_preview = 0;
  s->buffering = 0;
  s->encoding_buffering = 0;
  s->adaptive_b_frames = 0;
  s->pic_order_cnt_type = 0;
  s->entropy_coding_mode = TV_ENTROPY_CABAC;
  // Presets 78 and 79 are 10-bit 4:2:2 with four slices; 80 and 81 are 8-bit 4:2:0 with one slice.
  // CheckRestrictions tests the same split, so a change here needs the matching change there.
  if (subType_ <= 1) {
    s->bit_depth_luma = 10;
    s->bit_depth_chroma = 10;
    s->chroma_format = TV_CHROMA_422;
    s->slice_arg = 4;
    // The frame size cap depends on the rate family: 25 and 50 get the larger value, the others
    // the smaller one. A 720-line picture gets half, so 1280x720 at 50 ends up with 4520000 in
    // each array element. The 8-bit classes do not touch the array.
    int frameSize = row.frameRateCode() == 2500 || row.frameRateCode() == 5000 ? 9040000 : 7530000;
    if (row.height() == 720) frameSize >>= 1;
    std::fill(std::begin(s->max_frame_size), std::end(s->max_frame_size), frameSize);
  } else {
    s->slice_arg = 1;
    s->bit_depth_luma = 8;
    s->bit_depth_chroma = 8;
    s->chroma_format = TV_CHROMA_420;
  }
  s->idr_interval = row.column[kColGopLength];
  // Rates of 50 and above use a delay of 4, which turns the B pyramid on (4 - 3 = 1); slower ones
  // use 3, which leaves it at 0. The pyramid value is derived from the delay, so the delay must be
  // assigned first.
  s->reordering_delay = row.frameRateCode() >= 5000 ? 4 : 3;
  s->b_slice_pyramid = s->reordering_delay - 3;
  // Interlaced material gets a second forward reference, progressive material only one.
  // CheckRestrictions enforces the same pair of values.
  s->max_l0_active = structure == kProgressive ? 1 : 2;
  s->max_l1_active = 1;
  s->vui_presentation = 219;
  s->video_full_range = 0;
  s->video_format = 0;
  s->matrix_coefficients = s->colour_primaries = s->transfer_characteristics = 1;
  s->idr_frequency = 0;
  s->log2_max_frame_num = 16;
  s->b_slice_reference = 1;
  // H.264 codes bit rates in units of 2^(6 + scale) and buffer sizes in units of 2^(4 + scale).
  // Scales of 4 and 6 therefore both start at steps of 1024, and SetBitrate passes them on to the
  // alignment calls.
  s->bit_rate_scale = 4;
  s->cpb_size_scale = 6;
  s->write_settings_info = 0;
  s->enable_intra_big = 0;
  s->enable_inter_big = 0;
  s->enable_intra_8x8 = s->enable_inter_8x8 = s->enable_intra_4x4 = s->enable_inter_4x4 = 1;
  s->enable_intra_pcm = s->enable_inter_pcm = 1;
  s->use_scaling_matrix = 1;
}

// Stores the mode and both rates, then derives the buffer from the average rate. The class lookup
// uses the unaligned argument, so a rate sitting exactly on a limit, such as 50000000, is compared
// before rounding can move it.
void LongP2_Preset::SetBitrate(EncoderSettings* s, int mode, int bitRate, int maxBitRate) {
  s->bit_rate_mode = mode;
  s->bit_rate = bitRate;
  s->max_bit_rate = maxBitRate;
  int32_t cpb = LongGCpbSize(presetId(), bitRate);
  cpb = AlignHrdValue(cpb, 4, &s->cpb_size_scale);
  // Average and peak share a single bit_rate_scale field, so the second call starts from whatever
  // scale the first one left behind.
  s->bit_rate = AlignHrdValue(s->bit_rate, 6, &s->bit_rate_scale);
  s->max_bit_rate = AlignHrdValue(s->max_bit_rate, 6, &s->bit_rate_scale);
  // The buffer was computed in bits. A nonzero vbv_buffer_units keeps it so, while zero stores
  // bytes: 37500000 bits would be 4687500 bytes before alignment.
  s->bit_rate_buffer_size = s->vbv_buffer_units != 0 ? cpb : cpb / 8;
}

// Validates caller-supplied settings along the same path as SetDefaults: find the row, settle the
// high-rate state, then compare. CheckRestrictions depends on both earlier steps, for the expected
// delay and the expected level. A refusal at the table step ends the check before any restriction
// is tested.
int LongP2_Preset::ChkSettings(EncoderSettings* s, unsigned options) {
  int code = 0;
  const int result = BeginTableCheck(s, options, table_, &chosenRow_);
  if (result == kRefused) return kRefused;
  // The small offset lifts a rate that floating point holds a hair below its nominal value, so
  // that it is still given the intended code.
  code = FrameRateCode(s->frame_rate + 0.0001);
  NoteHighRate(code, s->def_vertical_size);
  s->video_format = 0;
  CheckRestrictions(s);
  return FinishFamilyCheck(s, options, result == kAdjusted);
}

// Compares the settings with what SetBasicSettings would have chosen, allowing some freedom in
// slices, reference count and GOP length. In the blocks written out here, a bad value is reported
// in any case but changed only when report_.adjust() is true.
void LongP2_Preset::CheckRestrictions(EncoderSettings* s) {
  if (subType_ <= 1) {
    // The 4:2:2 classes accept 8 slices besides the default 4, whereas the 4:2:0 classes below
    // accept exactly 1.
    if (s->slice_arg != 4 && s->slice_arg != 8) {
      report_.Error(
          Mute::kUnmuted,
          "Preset restriction E%d(incorrect value %d): for %s slice_arg should be equal to 4 or 8%s", 81,
          s->slice_arg, name(), report_.End(". Adjusted to 4."));
      if (report_.adjust()) s->slice_arg = 4;
    }
    RequireEqual(s->profile_id, TV_PROFILE_HIGH422, 1, "profile_id");
    RequireEqual(s->bit_depth_luma, 10, 54, "bit_depth_luma");
    RequireEqual(s->bit_depth_chroma, 10, 55, "bit_depth_chroma");
    RequireEqual(s->chroma_format, TV_CHROMA_422, 56, "chroma_format");
  } else {
    RequireEqual(s->profile_id, TV_PROFILE_HIGH, 1, "profile_id");
    RequireEqual(s->bit_depth_luma, 8, 54, "bit_depth_luma");
    RequireEqual(s->bit_depth_chroma, 8, 55, "bit_depth_chroma");
    RequireEqual(s->chroma_format, TV_CHROMA_420, 56, "chroma_format");
    RequireEqual(s->slice_arg, 1, 81, "slice_arg");
  }
  RequireLevel(s, highRate_ ? 42 : 40, true);
  const int delay = ChosenRow().frameRateCode() >= 5000 ? 4 : 3;
  RequireEqualSized(*s, s->reordering_delay, delay, 4, "reordering_delay");
  // The expected pyramid value is computed from the current reordering_delay, so this test must
  // follow the delay test; if that one changes the delay, the new value is what counts here.
  RequireEqualSized(*s, s->b_slice_pyramid, s->reordering_delay - 3, 83, "b_slice_pyramid");
  RequireEqualSized(*s, s->max_l0_active, s->interlace_mode == kProgressive ? 1 : 2, 12, "max_l0_active");
  RequireEqual(s->fixed_frame_rate, 1, 72, "fixed_frame_rate");
  RequireEqual(s->extended_sar, 0, 52, "extended_sar");
  RequireEqual(s->sar_width, 1, 24, "sar_width");
  RequireEqual(s->sar_height, 1, 25, "sar_height");
  RequireEqual(s->write_seq_par_set, 1, 66, "write_seq_par_set");
  RequireEqual(s->entropy_coding_mode, 1, 22, "entropy_coding_mode");
  RequireEqual(s->enable_intra_big, 0, 120, "enable_intra_big");
  RequireEqual(s->max_l1_active, 1, 13, "max_l1_active");
  RequireEqual(s->constrained_ref_list, 2, 119, "constrained_ref_list");
  RequireEqual(s->vcsd_mode, 0, 79, "vcsd_mode");
  RequireEqual(s->video_full_range, 0, 27, "video_full_range");
  // Cleared without a report, whatever the caller had set.
  s->me_extra_mode = 0;
  if (s->num_reference_frames > 3) {
    report_.Error(
        Mute::kUnmuted,
        "Preset restriction E%d(incorrect value %d): for %s num_reference_frames should be equal to 3 or "
        "less%s",
        9, s->num_reference_frames, name(), report_.End(". Adjusted to 3."));
    if (report_.adjust()) s->num_reference_frames = 3;
  }
  // The limit is two seconds of video, rounded to whole frames: 29.97 gives 59.94 + 0.5, cut to
  // 60, and 23.976 gives 48. The default GOP lengths of 24 to 60 stay well below it.
  const int longestGop = static_cast<int>(2 * s->frame_rate + 0.5);
  if (s->idr_interval > longestGop) {
    report_.Error(
        Mute::kUnmuted,
        "Preset restriction E%d(incorrect value %d): for %s idr_interval should not be greater than "
        "(2*frame_rate) frames%s",
        3, s->idr_interval, name(), report_.End());
    if (report_.adjust()) s->idr_interval = longestGop;
  }
}

// ---------------------------------------------------------------------------------------------------
// XAVC long GOP

namespace {

// One rate class. Each value is already a whole multiple of its H.264 unit, which is why the XAVC
// code stores it without an alignment step: 187990016 with scale 8 is 11474 x 16384, and 192000000
// with scale 6 is 187500 x 1024. A new entry must keep this property.
struct XavcRates {
  int bitRate;
  int bitRateScale;
  int cpbBits;
  int cpbScale;
};

constexpr XavcRates kRate4k25{187990016, 8, 192000000, 6};
constexpr XavcRates kRate4k50{299991040, 9, 299999232, 7};
constexpr XavcRates kRateHd50{79994880, 7, 83999744, 5};
constexpr XavcRates kRateHd51{155992064, 8, 160000000, 6};
constexpr XavcRates kRateHd52{187990016, 8, 192000000, 6};
constexpr XavcRates kRate720L41{39997440, 6, 44000000, 4};
constexpr XavcRates kRate720L50{79994880, 7, 83999744, 5};
constexpr XavcRates kRate720L51{125992960, 7, 129999872, 5};
constexpr XavcRates kRateMxf{49999872, 6, 49999872, 4};
constexpr XavcRates kRate4k422{199999488, 8, 199999488, 6};

// Like GopRow, but the row also carries profile, level and rate class, so the XAVC class can read
// its defaults and limits straight from the table. 2160 is a multiple of 16, so the 4K rows need
// no padding.
constexpr PresetFormat XavcRow(int width, int height, int structure, int code, int profile, int level,
                               const XavcRates& rates) {
  const bool tall = height == 1080;
  PresetFormat row = MakeRow({width, height, structure, code, tall ? 1088 : 0, tall ? 8 : 0});
  row.column[kColProfile] = profile;
  row.column[kColLevel] = level;
  row.column[kColBitRate] = rates.bitRate;
  row.column[kColBitRateScale] = rates.bitRateScale;
  row.column[kColCpbSize] = rates.cpbBits;
  row.column[kColCpbScale] = rates.cpbScale;
  return row;
}

// The order matters here: CheckBitRateClass takes the first row as the 188 Mbps class and the last
// row as the 300 Mbps class. A slow format must stay first and a fast one last.
constexpr PresetFormat kXavc4kTable[7] = {
    XavcRow(3840, 2160, P, 2500, 3, 51, kRate4k25), XavcRow(3840, 2160, P, 2398, 3, 51, kRate4k25),
    XavcRow(3840, 2160, P, 2397, 3, 51, kRate4k25), XavcRow(3840, 2160, P, 2997, 3, 51, kRate4k25),
    XavcRow(3840, 2160, P, 5000, 3, 52, kRate4k50), XavcRow(3840, 2160, P, 5993, 3, 52, kRate4k50),
    XavcRow(3840, 2160, P, 5994, 3, 52, kRate4k50),
};

// Fills 7 + 3 + 2 rows for 1920, 7 for 1440 and 7 + 3 + 2 for 1280, which makes 31. Since the
// result initialises a constexpr array, writing past the end fails to compile, but too few rows
// would leave zeroed entries unnoticed.
constexpr std::array<PresetFormat, 31> MakeXavcHdMp4Table() {
  std::array<PresetFormat, 31> rows{};
  int i = 0;
  for (int code : {2500, 2398, 2397, 2997, 5000, 5993, 5994})
    rows[i++] = XavcRow(1920, 1080, P, code, 3, 50, kRateHd50);
  // Higher frame rates move up to a higher level and rate class: 1920x1080 goes from level 50 to
  // 51 at 100 and to 52 at 200, while 1280x720 goes through 41, 50 and 51.
  for (int code : {10000, 11987, 11988}) rows[i++] = XavcRow(1920, 1080, P, code, 3, 51, kRateHd51);
  for (int code : {20000, 23976}) rows[i++] = XavcRow(1920, 1080, P, code, 3, 52, kRateHd52);
  for (int code : {2500, 2398, 2397, 2997, 5000, 5993, 5994})
    rows[i++] = XavcRow(1440, 1080, P, code, 3, 50, kRateHd50);
  for (int code : {2500, 2398, 2397, 2997, 5000, 5993, 5994})
    rows[i++] = XavcRow(1280, 720, P, code, 3, 41, kRate720L41);
  for (int code : {10000, 11987, 11988}) rows[i++] = XavcRow(1280, 720, P, code, 3, 50, kRate720L50);
  for (int code : {20000, 23976}) rows[i++] = XavcRow(1280, 720, P, code, 3, 51, kRate720L51);
  return rows;
}
constexpr std::array<PresetFormat, 31> kXavcHdMp4Table = MakeXavcHdMp4Table();

// All formats share one rate class whose buffer equals one second of data. Only the 1080-line
// progressive rows at 50 and above need level 42.
constexpr PresetFormat kXavcHdMxfTable[12] = {
    XavcRow(1920, 1080, P, 2500, 5, 41, kRateMxf), XavcRow(1920, 1080, P, 2398, 5, 41, kRateMxf),
    XavcRow(1920, 1080, P, 2397, 5, 41, kRateMxf), XavcRow(1920, 1080, P, 2997, 5, 41, kRateMxf),
    XavcRow(1920, 1080, P, 5000, 5, 42, kRateMxf), XavcRow(1920, 1080, P, 5993, 5, 42, kRateMxf),
    XavcRow(1920, 1080, P, 5994, 5, 42, kRateMxf), XavcRow(1920, 1080, I, 2500, 5, 41, kRateMxf),
    XavcRow(1920, 1080, I, 2997, 5, 41, kRateMxf), XavcRow(1280, 720, P, 5000, 5, 41, kRateMxf),
    XavcRow(1280, 720, P, 5993, 5, 41, kRateMxf),  XavcRow(1280, 720, P, 5994, 5, 41, kRateMxf),
};

constexpr PresetFormat kXavc4k422Table[7] = {
    XavcRow(3840, 2160, P, 2500, 5, 51, kRate4k422), XavcRow(3840, 2160, P, 2398, 5, 51, kRate4k422),
    XavcRow(3840, 2160, P, 2397, 5, 51, kRate4k422), XavcRow(3840, 2160, P, 2997, 5, 51, kRate4k422),
    XavcRow(3840, 2160, P, 5000, 5, 52, kRate4k422), XavcRow(3840, 2160, P, 5993, 5, 52, kRate4k422),
    XavcRow(3840, 2160, P, 5994, 5, 52, kRate4k422),
};

// Sets average and peak to the same value, even though the mode is VBR. The buffer is passed in
// both bytes and bits, and vbv_buffer_units decides which one is stored, as in
// LongP2_Preset::SetBitrate.
void StoreRates(EncoderSettings* s, int bitRate, int bitRateScale, int cpbBytes, int cpbBits, int cpbScale) {
  s->bit_rate = s->max_bit_rate = bitRate;
  s->bit_rate_scale = bitRateScale;
  s->bit_rate_buffer_size = s->vbv_buffer_units != 0 ? cpbBits : cpbBytes;
  s->cpb_size_scale = cpbScale;
}

// The table holds the buffer in bits, so the byte form is derived here: 192000000 bits become
// 24000000 bytes.
void StoreRowRates(EncoderSettings* s, const PresetFormat& row) {
  StoreRates(s, row.column[kColBitRate], row.column[kColBitRateScale], row.column[kColCpbSize] / 8,
             row.column[kColCpbSize], row.column[kColCpbScale]);
}

}  // namespace

std::span<const PresetFormat> LongXAVC_Preset::FormatTable(int presetId) {
  switch (presetId) {
    case 83:
      return kXavc4kTable;
    case 84:
      return kXavcHdMp4Table;
    case 85:
      return kXavcHdMxfTable;
    default:
      return kXavc4k422Table;
  }
}

LongXAVC_Preset::LongXAVC_Preset(TvGetRcFunc getRc, int presetId)
    : Presets(getRc, presetId), table_(FormatTable(presetId)) {}

const PresetFormat& LongXAVC_Preset::ChosenRow() const {
  return table_[std::max(chosenRow_, 0)];
}

// Profile, level and rates all come from the row the table step selected, so ChosenRow may be read
// only after that step has succeeded. Unlike the AVC-LongG class, no rate is calculated.
int LongXAVC_Preset::SetDefaults(EncoderSettings* s, int width, int height, int structure, double frameRate) {
  Request request{width, height, structure, FrameRateCode(frameRate)};
  const int result = BeginTableDefaults(s, &request, table_, &chosenRow_);
  if (result == kRefused) return kRefused;
  const PresetFormat& row = ChosenRow();
  SetBasicSettings(s, row.column[kColProfile], row.column[kColLevel], 288, 3, request.width, request.height,
                   request.structure);
  s->bit_rate_mode = TV_RATE_VBR;
  StoreRowRates(s, row);
  return result;
}

void LongXAVC_Preset::SetBasicSettings(EncoderSettings* s, int profileId, int levelId, int searchRange,
                                       int referenceFrames, int width, int height, int structure) {
  Presets::SetBasicSettings(s, profileId, levelId, searchRange, referenceFrames, width, height, structure);
  // Presets 85 and 131 are the 10-bit 4:2:2 variants, 83 and 84 the 8-bit 4:2:0 ones.
  // CheckRestrictions repeats this test, so both places must agree.
  const bool tenBit = presetId() == 85 || presetId() == 131;
  s->bit_depth_luma = s->bit_depth_chroma = tenBit ? 10 : 8;
  s->chroma_format = tenBit ? TV_CHROMA_422 : TV_CHROMA_420;
  s->preset_fixed_slices = 1;
  // Reads level_id back from the settings, so it relies on the base call above having run. Levels
  // below 50 use 4 slices, the others 8; interlaced video halves this because the count applies to
  // each field picture, so 1080i at level 41 gets 2.
  s->slice_arg = s->level_id < 50 ? 4 : 8;
  if (structure == kInterlaced) s->slice_arg /= 2;
  s->frame_num_gaps_allowed_flag = 0;
  // The two values differ only in bit 64, which is dropped from 200 frames per second upward.
  // CheckRestrictions clears the same bit.
  s->vui_presentation = s->frame_rate * 100 < 20000 ? 451 : 387;
  s->fixed_frame_rate = 1;
  s->entropy_coding_mode = TV_ENTROPY_CABAC;
  s->reordering_delay = 3;
  s->adaptive_b_frames = 0;
  s->b_slice_pyramid = 0;
  s->b_slice_reference = 0;
  s->num_reference_frames = 2;
  s->pic_order_cnt_type = 0;
  s->log2_max_frame_num = 5;
  s->log2_max_poc = 6;
  s->colour_description_present = 0;
  s->rate_control_flag = 0;
  s->me_weighted_p_mode = 0;
  s->me_weighted_b_mode = 0;
  s->write_single_sei = 1;
  s->vcsd_mode = 0;
  // A 1440-wide picture is stored squeezed and shown at 1920: 1440 x 4 / 3. Other widths have
  // square pixels.
  s->sar_width = width == 1440 ? 4 : 1;
  s->sar_height = width == 1440 ? 3 : 1;
  s->idr_frequency = 2;
  s->isolated_gops = 0;
  s->write_seq_par_set = 1;
  s->write_pic_par_set = 1;
  s->write_seq_end_code = 0;
  s->write_au_delimiters = 1;
  s->write_pic_timing_sei = 1;
  s->max_l0_active = 1;
  s->max_l1_active = 1;
  s->hrd_preview = 0;
  s->buffering = 0;
  s->encoding_buffering = 0;
  s->use_deblocking_filter = 0;
  s->constrained_ref_list = 2;
  // Rounds the rate to its code, so 23.976 becomes 2398 and 29.97 becomes 2997. Each listed
  // interval lasts about half a second, such as 12 frames at 25 or 120 at 239.76. An unlisted rate
  // keeps the interval it had before.
  switch (static_cast<int>(s->frame_rate * 100 + 0.5)) {
    case 2397:
    case 2398:
    case 2500:
      s->idr_interval = 12;
      break;
    case 2997:
      s->idr_interval = 15;
      break;
    case 5000:
      s->idr_interval = 24;
      break;
    case 5993:
    case 5994:
      s->idr_interval = 30;
      break;
    case 10000:
      s->idr_interval = 48;
      break;
    case 11987:
    case 11988:
      s->idr_interval = 60;
      break;
    case 20000:
      s->idr_interval = 96;
      break;
    case 23976:
      s->idr_interval = 120;
      break;
    default:
      break;
  }
}

int LongXAVC_Preset::ChkSettings(EncoderSettings* s, unsigned options) {
  const int result = BeginTableCheck(s, options, table_, &chosenRow_);
  if (result == kRefused) return kRefused;
  CheckRestrictions(s);
  return FinishFamilyCheck(s, options, result == kAdjusted);
}

void LongXAVC_Preset::CheckXavcColour(EncoderSettings* s) {
  CheckXavcColourTriple(*this, s);
}

// Checks against the chosen row, so BeginTableCheck must have run. The level test comes before the
// slice tests, which select their limits by level_id, and the bit-rate step comes last and
// rewrites the rate fields.
void LongXAVC_Preset::CheckRestrictions(EncoderSettings* s) {
  const PresetFormat& row = ChosenRow();
  CheckXavcColour(s);
  RequireEqual(s->profile_id, row.column[kColProfile], 1, "profile_id");
  RequireEqual(s->bit_rate_mode, TV_RATE_VBR, 17, "bit_rate_mode");
  const bool tenBit = presetId() == 85 || presetId() == 131;
  RequireEqual(s->chroma_format, tenBit ? TV_CHROMA_422 : TV_CHROMA_420, 56, "chroma_format");
  RequireEqual(s->bit_depth_luma, tenBit ? 10 : 8, 54, "bit_depth_luma");
  RequireEqual(s->bit_depth_chroma, tenBit ? 10 : 8, 55, "bit_depth_chroma");
  // Preset 84 is exempt, so there the caller's deblocking choice is kept.
  if (presetId() != 84) RequireEqual(s->use_deblocking_filter, 0, 42, "use_deblocking_filter");
  RequireEqual(s->fixed_frame_rate, 1, 72, "fixed_frame_rate");
  RequireEqual(s->write_au_delimiters, 1, 60, "write_au_delimiters");
  RequireEqual(s->adaptive_b_frames, 0, 110, "adaptive_b_frames");
  RequireEqual(s->b_slice_reference, 0, 82, "b_slice_reference");
  RequireEqual(s->b_slice_pyramid, 0, 83, "b_slice_pyramid");
  RequireEqual(s->max_l0_active, 1, 12, "max_l0_active");
  RequireEqual(s->max_l1_active, 1, 13, "max_l1_active");
  RequireEqual(s->reordering_delay, 3, 4, "reordering_delay");
  RequireEqual(s->num_reference_frames, 2, 9, "num_reference_frames");
  s->me_extra_mode = 0;
  RequireLevel(s, row.column[kColLevel], true);

  const int sarWidth = s->def_horizontal_size == 1440 ? 4 : 1;
  const int sarHeight = s->def_horizontal_size == 1440 ? 3 : 1;
  // Width and height of the sample aspect ratio are judged as a pair: one message carries both
  // error numbers, and an adjustment replaces both, so no mixed ratio remains.
  if (s->sar_width != sarWidth || s->sar_height != sarHeight) {
    report_.Error(
        Mute::kMuted,
        "Preset restriction E%d, E%d(incorrect value SAR %d:%d): for %s %dx%d%s @%5.2f sample aspect ratio "
        "should be equal to %d:%d%s",
        24, 25, s->sar_width, s->sar_height, name(), s->def_horizontal_size, s->def_vertical_size,
        StructureSuffix(s->interlace_mode), s->frame_rate, sarWidth, sarHeight, report_.End());
    if (report_.adjust()) {
      s->sar_width = sarWidth;
      s->sar_height = sarHeight;
    }
  }

  const bool level5 = s->level_id >= 50 && s->level_id <= 52;
  const bool level4 = s->level_id == 41 || s->level_id == 42;
  // The slice limits depend on level group and scan type. Progressive video allows 8 or 12 at
  // levels 50 to 52 and 4 or 6 at levels 41 and 42; interlaced video allows half of that per
  // picture. A level outside both groups gets no slice test.
  if (s->interlace_mode == kProgressive) {
    if (level5 && s->slice_arg != 8 && s->slice_arg != 12) {
      report_.Error(
          Mute::kUnmuted,
          "Preset restriction E%d(incorrect value %d): for %s slice_arg can be equal to 8 or 12 slices per "
          "frame for level 5, 5.1 and 5.2%s",
          81, s->slice_arg, name(), report_.End(". Adjusted to 8."));
      if (report_.adjust()) s->slice_arg = 8;
    }
    if (level4 && s->slice_arg != 4 && s->slice_arg != 6) {
      report_.Error(
          Mute::kUnmuted,
          "Preset restriction E%d(incorrect value %d): for %s slice_arg can be equal to 4 or 6 slices per "
          "frame for level 4.1 and 4.2%s",
          81, s->slice_arg, name(), report_.End(". Adjusted to 4."));
      if (report_.adjust()) s->slice_arg = 4;
    }
  } else if (s->interlace_mode == kInterlaced) {
    if (level5 && s->slice_arg != 4 && s->slice_arg != 6) {
      // A count that would be valid per frame is taken as such and halved to a per-picture one, so
      // 12 becomes 6. This happens without a report and regardless of report_.adjust(); only other
      // values count as errors.
      if (s->slice_arg == 8 || s->slice_arg == 12) {
        s->slice_arg /= 2;
      } else {
        report_.Error(
            Mute::kUnmuted,
            "Preset restriction E%d(incorrect value %d): for %s slice_arg can be equal to 4 or 6 slices per "
            "picture for level 5, 5.1 and 5.2%s",
            81, s->slice_arg, name(), report_.End(". Adjusted to 4."));
        if (report_.adjust()) s->slice_arg = 4;
      }
    }
    if (level4 && s->slice_arg != 2 && s->slice_arg != 3) {
      // The same conversion for the lower levels: 4 becomes 2 and 6 becomes 3.
      if (s->slice_arg == 4 || s->slice_arg == 6) {
        s->slice_arg /= 2;
      } else {
        report_.Error(
            Mute::kUnmuted,
            "Preset restriction E%d(incorrect value %d): for %s slice_arg can be equal to 2 or 3 slices per "
            "picture for level 4.1 and 4.2%s",
            81, s->slice_arg, name(), report_.End(". Adjusted to 2."));
        if (report_.adjust()) s->slice_arg = 2;
      }
    }
  }
  if (s->frame_rate * 100 >= 20000) s->vui_presentation &= ~64;
  CheckBitRateClass(s);
}

// Treats the requested rate as a choice of class, not as an exact figure. The first limit it fits
// under decides, and that class's rate, scales and buffer replace the caller's values without a
// report. Only a rate above the highest limit is an error.
void LongXAVC_Preset::CheckBitRateClass(EncoderSettings* s) {
  const PresetFormat& row = ChosenRow();
  const int64_t b = s->bit_rate;
  // Reports the excess with the caller's original rate and, when adjusting, falls back to the
  // rates of the chosen row.
  const auto tooHigh = [&](const char* limitText) {
    report_.Error(Mute::kUnmuted, limitText, 19, s->bit_rate, name(), report_.End());
    if (report_.adjust()) StoreRowRates(s, row);
  };
  switch (presetId()) {
    case 83:
      if (b <= 188000000) {
        // The class here follows the requested rate alone, not the frame rate: 100 Mbps becomes
        // 187990016 and 250 Mbps becomes 299991040, even for a 25 fps format.
        StoreRowRates(s, table_[0]);
      } else if (b <= 300000000) {
        StoreRowRates(s, table_[table_.size() - 1]);
      } else {
        tooHigh(
            "Preset restriction E%d(incorrect value %d): for %s bit_rate should be less or equal to 300 "
            "Mbps%s");
      }
      break;
    case 84:
      // Branches that use the row give results that depend on the format: 30 Mbps becomes 39997440
      // for 1280x720 at 25 but 79994880 for 1920x1080 at 25. The fixed branches do not, so 55 Mbps
      // becomes 59998208 for every format.
      if (b <= 40000000) {
        StoreRowRates(s, row);
      } else if (b <= 60000000) {
        StoreRates(s, 59998208, 6, 8000000, 64000000, 4);
      } else if (b <= 80000000) {
        StoreRowRates(s, row);
      } else if (b <= 100000000) {
        StoreRates(s, 99999744, 7, 13000000, 104000000, 5);
      } else if (b <= 126000000) {
        StoreRates(s, 125992960, 7, 16250000, 129999872, 5);
      } else if (b <= 156000000) {
        StoreRowRates(s, row);
      } else if (b <= 188000000) {
        StoreRates(s, 187990016, 8, 24000000, 192000000, 6);
      } else {
        tooHigh(
            "Preset restriction E%d(incorrect value %d): for %s bit_rate should be less or equal to 188 "
            "Mbps%s");
      }
      break;
    case 85:
      // The classes are 25, 35 and 50 Mbps, each with a buffer of one second at its rate. 30 Mbps
      // therefore becomes 34996224.
      if (b <= 25000000) {
        StoreRates(s, 24999936, 5, 3124992, 24999936, 3);
      } else if (b <= 35000000) {
        StoreRates(s, 34996224, 6, 4374528, 34996224, 4);
      } else if (b <= 50000000) {
        StoreRowRates(s, row);
      } else {
        tooHigh(
            "Preset restriction E%d(incorrect value %d): for %s bit_rate should be less or equal to 50 "
            "Mbps%s");
      }
      break;
    default: {
      const int code = FrameRateCode(s->frame_rate);
      const bool slow = code == 2397 || code == 2398 || code == 2500 || code == 2997;
      const bool fast = code == 5000 || code == 5993 || code == 5994;
      // A frame rate in neither group leaves the rate fields as the caller set them.
      if (!slow && !fast) break;
      // The 100 Mbps class is open to the slow formats only. A request for 80 Mbps becomes
      // 99999744 at 25 fps, but at 50 fps it falls through to the next class and becomes
      // 139984896.
      if (slow && b <= 100000000) {
        StoreRates(s, 99999744, 7, 12499968, 99999744, 5);
      } else if (b <= 140000000) {
        StoreRates(s, 139984896, 8, 17498112, 139984896, 6);
      } else if (b <= 200000000) {
        StoreRates(s, 199999488, 8, 24999936, 199999488, 6);
      } else {
        tooHigh(
            "Preset restriction E%d(incorrect value %d): for %s bit_rate should be less or equal to 200 "
            "Mbps%s");
      }
      break;
    }
  }
}

}  // namespace tvh::settings
