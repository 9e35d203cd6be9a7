// Intra-only camera and mastering formats: every picture intra-coded, with profile, chroma format, bit depth,
// entropy coder, slice count, bytes per frame and for some formats the scaling matrices fixed by the class.
#include <algorithm>
#include <array>
#include <cstring>

#include "h264/level_limits.h"
#include "settings/presets/families.h"
#include "settings/validator/checks.h"

namespace tvh::settings {
namespace {

// A row of an intra table: size, structure, rate code, level, and bytes per frame (or the two rates).
constexpr PresetFormat IntraRow(int width, int height, int structure, int code, int profile, int level,
                                int bytes, int bitRate = 0, int maxBitRate = 0) {
  // 1080 is not a multiple of the 16-line macroblock, so such rows are coded as 1088 lines with 8
  // cropped. 720 and 2160 are multiples (45 and 135 macroblocks), and the 0 passed for them makes
  // MakeRow use the height itself.
  const bool tall = height == 1080;
  PresetFormat row = MakeRow({width, height, structure, code, tall ? 1088 : 0, tall ? 8 : 0});
  row.column[kColProfile] = profile;
  row.column[kColLevel] = level;
  row.column[kColBitRate] = bitRate;
  row.column[kColMaxBitRate] = maxBitRate;
  row.column[kColBytesPerFrame] = bytes;
  return row;
}

// The part of a row that changes with the frame rate. Width, height and profile are given once per
// table.
struct Rate {
  int code;
  int structure;
  int level;
  int bytes;
};

// The table length is deduced from the array of rates, so adding a rate needs no second count to
// be changed.
template <size_t N>
constexpr std::array<PresetFormat, N> Rows(int width, int height, int profile, const Rate (&rates)[N]) {
  std::array<PresetFormat, N> rows{};
  for (size_t i = 0; i < N; ++i) {
    rows[i] =
        IntraRow(width, height, rates[i].structure, rates[i].code, profile, rates[i].level, rates[i].bytes);
  }
  return rows;
}

// Keeps the order, with the rows of `a` first. The first row of `a` becomes row 0 of the table,
// which is the row used when none has been chosen.
template <size_t A, size_t B>
constexpr std::array<PresetFormat, A + B> Join(const std::array<PresetFormat, A>& a,
                                               const std::array<PresetFormat, B>& b) {
  std::array<PresetFormat, A + B> rows{};
  for (size_t i = 0; i < A; ++i) rows[i] = a[i];
  for (size_t i = 0; i < B; ++i) rows[A + i] = b[i];
  return rows;
}

constexpr int P = kProgressive;
constexpr int M = kMbaff;

// The nine 1080-line formats of the HD classes: film and 29.97 rates, 59.94, 29.97 MBAFF, then 25, 50 and
// 25 MBAFF, at a level for the normal rates and one for the doubled ones.
template <int kLevel, int kHighLevel, int kBytes60, int kBytes50>
constexpr Rate kHd9[9] = {
    {2398, P, kLevel, kBytes60},     {2397, P, kLevel, kBytes60},     {2997, P, kLevel, kBytes60},
    {5993, P, kHighLevel, kBytes60}, {5994, P, kHighLevel, kBytes60}, {2997, M, kLevel, kBytes60},
    {2500, P, kLevel, kBytes50},     {5000, P, kHighLevel, kBytes50}, {2500, M, kLevel, kBytes50},
};
// The byte count depends on the rate family and not on the rate itself. The 50 fps row has the
// same bytes per frame as the 25 fps row and so runs at twice the bit rate.
template <int kLevel, int kBytes60, int kBytes50>
constexpr Rate k720x7[7] = {
    {2398, P, kLevel, kBytes60}, {2397, P, kLevel, kBytes60}, {2997, P, kLevel, kBytes60},
    {5993, P, kLevel, kBytes60}, {5994, P, kLevel, kBytes60}, {2500, P, kLevel, kBytes50},
    {5000, P, kLevel, kBytes50},
};

constexpr auto kClass50Table =
    Join(Rows(1440, 1080, 4, kHd9<40, 42, 223232, 271360>), Rows(960, 720, 4, k720x7<32, 111104, 135168>));
// The doubled rates need the higher level. A 1080-line picture has 8160 macroblocks, so 29.97 fps
// is about 244,600 per second, just inside the 245,760 of level 4.1, while 59.94 fps is about
// 489,100.
constexpr auto kClass100Table =
    Join(Rows(1920, 1080, 5, kHd9<41, 42, 462848, 559104>), Rows(1280, 720, 5, k720x7<41, 230912, 279040>));
constexpr auto kClass200Table =
    Join(Rows(1920, 1080, 5, kHd9<41, 50, 943104, 1134592>), Rows(1280, 720, 5, k720x7<41, 471040, 566784>));
constexpr Rate kXavc50Rates[6] = {
    {2398, P, 40, 223232}, {2397, P, 40, 223232}, {2997, P, 40, 223232},
    {2997, M, 40, 223232}, {2500, P, 40, 271360}, {2500, M, 40, 271360},
};
constexpr auto kXavc50Table = Rows(1440, 1080, 4, kXavc50Rates);
// At 720 lines this table accepts only the 50 and 59.94 group of rates, unlike the class 100 table
// above.
constexpr Rate kXavc100Rates720[3] = {{5993, P, 41, 230912}, {5994, P, 41, 230912}, {5000, P, 41, 279040}};
constexpr auto kXavc100Table =
    Join(Rows(1920, 1080, 5, kHd9<41, 42, 462848, 559104>), Rows(1280, 720, 5, kXavc100Rates720));
constexpr auto kXavc200Table = Rows(1920, 1080, 5, kHd9<41, 50, 943104, 1134592>);
constexpr Rate kAvcIntraHdRates[7] = {
    {2398, P, 41, 462848}, {2397, P, 41, 462848}, {2500, P, 41, 559104}, {2997, P, 41, 462848},
    {5000, P, 42, 559104}, {5993, P, 42, 462848}, {5994, P, 42, 462848},
};
constexpr auto kAvcIntraHdTable = Rows(1920, 1080, 5, kAvcIntraHdRates);

// Used by the 2K and 4K classes, whose tables state a target and a maximum bit rate in bits per
// second where the others state bytes per frame.
struct RateRow {
  int code;
  int bitRate;
  int maxBitRate;
};
// Fixes the structure as progressive and leaves the bytes per frame at 0. SetDefaults must
// therefore read the rate columns for these tables, or the bit rate would come out as zero.
template <size_t N>
constexpr std::array<PresetFormat, N> RateRows(int width, int height, int level, const RateRow (&rates)[N]) {
  std::array<PresetFormat, N> rows{};
  for (size_t i = 0; i < N; ++i) {
    rows[i] = IntraRow(width, height, P, rates[i].code, 5, level, 0, rates[i].bitRate, rates[i].maxBitRate);
  }
  return rows;
}
constexpr RateRow k2kRates[8] = {
    {2398, 90000000, 98000000},   {2397, 90000000, 98000000},   {2400, 90000000, 98000000},
    {2500, 110000000, 120000000}, {2997, 110000000, 120000000}, {5000, 220000000, 240000000},
    {5993, 220000000, 240000000}, {5994, 220000000, 240000000},
};
constexpr auto kAvcIntra2kTable = RateRows(2048, 1080, 42, k2kRates);
constexpr RateRow kUhdRates[7] = {
    {2398, 320000000, 360000000}, {2397, 320000000, 360000000}, {2500, 400000000, 450000000},
    {2997, 400000000, 450000000}, {5000, 800000000, 900000000}, {5993, 800000000, 900000000},
    {5994, 800000000, 900000000},
};
// The same rates as for 3840 columns plus 24.00 fps, which is accepted only at 4096.
constexpr RateRow kDciRates[8] = {
    {2398, 320000000, 360000000}, {2397, 320000000, 360000000}, {2400, 320000000, 360000000},
    {2500, 400000000, 450000000}, {2997, 400000000, 450000000}, {5000, 800000000, 900000000},
    {5993, 800000000, 900000000}, {5994, 800000000, 900000000},
};
constexpr auto kAvcIntra4kTable =
    Join(RateRows(3840, 2160, 52, kUhdRates), RateRows(4096, 2160, 52, kDciRates));

// XAVC intra tables of XAVC_Intra_Preset.
constexpr Rate kXavcHd1080[7] = {{2500, P, 41, 462848}, {2398, P, 41, 462848}, {2397, P, 41, 462848},
                                 {2997, P, 41, 462848}, {5000, P, 42, 462848}, {5993, P, 42, 462848},
                                 {5994, P, 42, 462848}};
// One byte count for all rates, so here the bit rate follows the frame rate without the correction
// that other tables make for 25 and 50 fps.
constexpr Rate kXavcHd720[7] = {{2500, P, 41, 230912}, {2398, P, 41, 230912}, {2397, P, 41, 230912},
                                {2997, P, 41, 230912}, {5000, P, 41, 230912}, {5993, P, 41, 230912},
                                {5994, P, 41, 230912}};
constexpr auto kXavcHdTable = Join(Rows(1920, 1080, 5, kXavcHd1080), Rows(1280, 720, 5, kXavcHd720));
constexpr Rate kXavc2kRates[8] = {{2500, P, 42, 462848}, {2398, P, 42, 462848}, {2397, P, 42, 462848},
                                  {2400, P, 42, 462848}, {2997, P, 42, 462848}, {5000, P, 42, 462848},
                                  {5993, P, 50, 462848}, {5994, P, 50, 462848}};
constexpr auto kXavc2kTable = Rows(2048, 1080, 5, kXavc2kRates);
template <int kBytes>
constexpr Rate kUhd7[7] = {{2500, P, 51, kBytes}, {2398, P, 51, kBytes}, {2397, P, 51, kBytes},
                           {2997, P, 51, kBytes}, {5000, P, 52, kBytes}, {5993, P, 52, kBytes},
                           {5994, P, 52, kBytes}};
// 29.97 fps needs level 5.2 at this width. 4096x2160 has 34560 macroblocks, about 1,035,800 per
// second, above the 983,040 of level 5.1. 3840x2160 has 32400, about 971,000 per second, which
// still fits, so the table above keeps 5.1.
template <int kBytes>
constexpr Rate kDci8[8] = {{2500, P, 51, kBytes}, {2398, P, 51, kBytes}, {2397, P, 51, kBytes},
                           {2400, P, 51, kBytes}, {2997, P, 52, kBytes}, {5000, P, 52, kBytes},
                           {5993, P, 52, kBytes}, {5994, P, 52, kBytes}};
// Starts with 3840 columns while the next table starts with 4096, so the row used when none has
// been chosen has a different width in each.
constexpr auto kXavc300Table = Join(Rows(3840, 2160, 5, kUhd7<1250304>), Rows(4096, 2160, 5, kDci8<1250304>));
constexpr auto kXavc480Table = Join(Rows(4096, 2160, 5, kDci8<1999872>), Rows(3840, 2160, 5, kUhd7<1999872>));

// Scaling lists, raster order.
constexpr uint8_t kList4x4A[16] = {16, 22, 28, 40, 22, 28, 40, 44, 28, 40, 44, 48, 40, 44, 48, 60};
constexpr uint8_t kList4x4B[16] = {16, 20, 26, 32, 20, 26, 32, 38, 26, 32, 38, 44, 32, 38, 44, 50};
constexpr uint8_t kList4x4C[16] = {16, 21, 27, 34, 21, 27, 34, 41, 27, 34, 41, 46, 34, 41, 46, 54};
constexpr uint8_t kList8x8A[64] = {16, 18, 19, 21, 27, 33, 81, 87, 18, 19, 21, 24, 30, 33, 81, 87,
                                   19, 21, 24, 27, 30, 78, 84, 90, 21, 24, 27, 30, 33, 78, 84, 90,
                                   24, 27, 30, 33, 78, 81, 84, 90, 24, 27, 30, 33, 78, 81, 84, 93,
                                   27, 30, 33, 78, 78, 81, 87, 93, 30, 33, 33, 78, 81, 84, 87, 96};
constexpr uint8_t kList8x8B[64] = {16, 18, 19, 21, 24, 27, 30, 33, 18, 19, 21, 24, 27, 30, 33, 78,
                                   19, 21, 24, 27, 30, 33, 78, 81, 21, 24, 27, 30, 33, 78, 81, 84,
                                   24, 27, 30, 33, 78, 81, 84, 87, 27, 30, 33, 78, 81, 84, 87, 90,
                                   30, 33, 78, 81, 84, 87, 90, 93, 33, 78, 81, 84, 87, 90, 93, 96};
constexpr uint8_t kList8x8C[64] = {16, 19, 20, 23, 24, 26, 32, 42, 18, 19, 22, 24, 26, 32, 36, 42,
                                   18, 20, 23, 24, 26, 32, 36, 63, 19, 20, 23, 26, 32, 36, 42, 63,
                                   20, 22, 24, 26, 32, 36, 59, 63, 22, 23, 24, 26, 32, 36, 59, 68,
                                   22, 23, 24, 26, 32, 42, 59, 68, 22, 23, 24, 26, 36, 42, 59, 72};
constexpr uint8_t kList8x8D[64] = {16, 18, 19, 20, 22, 23, 24, 26, 18, 19, 20, 22, 23, 24, 26, 32,
                                   19, 20, 22, 23, 24, 26, 32, 36, 20, 22, 23, 24, 26, 32, 36, 42,
                                   22, 23, 24, 26, 32, 36, 42, 59, 23, 24, 26, 32, 36, 42, 59, 63,
                                   24, 26, 32, 36, 42, 59, 63, 68, 26, 32, 36, 42, 59, 63, 68, 72};
constexpr uint8_t kList8x8E[64] = {16, 18, 19, 21, 22, 24, 26, 32, 18, 19, 19, 21, 22, 24, 26, 32,
                                   19, 19, 21, 22, 22, 24, 26, 32, 21, 21, 22, 22, 23, 24, 26, 34,
                                   22, 22, 22, 23, 24, 25, 26, 34, 24, 24, 24, 24, 25, 26, 34, 36,
                                   26, 26, 26, 26, 26, 34, 36, 38, 32, 32, 32, 34, 34, 36, 38, 42};

// Points at the constant lists above and owns nothing. The first pointer must refer to 16 bytes
// and the second to 64, because they are copied and compared with those lengths.
struct DefaultLists {
  const uint8_t* chroma4x4;
  const uint8_t* luma8x8;
};

// The class 50 test comes first, so its 720-line pictures are chosen by structure and never reach
// the height test. A 1280x720 picture outside that class gets kList4x4C and kList8x8E, and a
// 1080-line MBAFF one gets kList4x4B and kList8x8C.
DefaultLists ListsFor(bool classFifty, const EncoderSettings& s) {
  if (classFifty) return {kList4x4A, s.interlace_mode == kProgressive ? kList8x8B : kList8x8A};
  if (s.def_vertical_size == 720) return {kList4x4C, kList8x8E};
  return {kList4x4B, s.interlace_mode == kProgressive ? kList8x8D : kList8x8C};
}

int IntraSubType(int presetId) {
  switch (presetId) {
    case 33:
    case 34:
    case 72:
      return Intra_Preset::kRp2027;
    case 18:
    case 19:
    case 82:
      return Intra_Preset::kP2;
    case 106:
      return Intra_Preset::kAvcIntraHd;
    case 104:
      return Intra_Preset::kAvcIntra2k;
    case 105:
      return Intra_Preset::kAvcIntra4k;
    // Covers ids 87, 88 and 89, and also the ids of the XAVC subclass, whose base part is built
    // through this function too.
    default:
      return Intra_Preset::kXavc;
  }
}

// Slices per picture, indexed by Intra_Preset::SubType. The six entries must stay in the order of
// that enum: the third, 8, is for kXavc and the last, 16, is for kAvcIntra4k.
constexpr int kSlices[6] = {10, 10, 8, 10, 8, 16};

// The allowed XAVC colour triples (primaries, transfer, matrix).
constexpr int kXavcColours[10][3] = {{1, 1, 1}, {1, 2, 1}, {1, 11, 1}, {1, 16, 1}, {1, 18, 1},
                                     {2, 2, 2}, {9, 2, 9}, {9, 14, 9}, {9, 16, 9}, {9, 18, 9}};

}  // namespace

// The XAVC colour-combination rule, shared by the intra and long-GOP XAVC classes.
void CheckXavcColourTriple(Presets& preset, EncoderSettings* s) {
  // The three values are judged together, since each may be valid alone and still not combine. (9,
  // 16, 9) is on the list, while (9, 16, 1) is not and becomes (1, 1, 1) when adjustment is on.
  bool allowed = false;
  for (const auto& triple : kXavcColours) {
    allowed = allowed || (s->colour_primaries == triple[0] && s->transfer_characteristics == triple[1] &&
                          s->matrix_coefficients == triple[2]);
  }
  Reporter& report = preset.report();
  if (!allowed) {
    // The adjustment falls back to the BT.709 colour description (1, 1, 1).
    report.Error(
        Mute::kMuted,
        "XAVC restriction (colour_primaries = %d, transfer_characteristics = %d, matrix_coefficients = %d): "
        "invalid colour parameters combination%s",
        s->colour_primaries, s->transfer_characteristics, s->matrix_coefficients,
        report.End(". Adjusted to BT.709 usage."));
    if (report.adjust()) s->colour_primaries = s->transfer_characteristics = s->matrix_coefficients = 1;
  } else if (!(s->colour_primaries == 1 && s->transfer_characteristics == 1 && s->matrix_coefficients == 1)) {
    s->vui_presentation |= 24;
  }
}

// Ids that share a table can still differ in subtype: 18 and 33 accept the same formats, but 18 is
// kP2 and 33 is kRp2027, so their scaling lists and colour rules differ.
std::span<const PresetFormat> Intra_Preset::FormatTable(int presetId) {
  switch (presetId) {
    case 18:
    case 33:
      return kClass50Table;
    case 19:
    case 34:
      return kClass100Table;
    case 72:
    case 82:
      return kClass200Table;
    case 87:
      return kXavc50Table;
    case 88:
      return kXavc100Table;
    case 89:
      return kXavc200Table;
    case 106:
      return kAvcIntraHdTable;
    case 104:
      return kAvcIntra2kTable;
    case 105:
      return kAvcIntra4kTable;
    // Reached for the ids of XAVC_Intra_Preset, which supplies its own table. The empty span must
    // not be indexed.
    default:
      return {};
  }
}

Intra_Preset::Intra_Preset(TvGetRcFunc getRc, int presetId)
    : Presets(getRc, presetId),
      subType_(IntraSubType(presetId)),
      classFifty_(presetId == 18 || presetId == 33 || presetId == 87),
      table_(FormatTable(presetId)) {
  HoldSettingsInfo(true);
  HoldHdrSei(presetId != 87 && presetId != 88 && presetId != 89);
}

const PresetFormat& Intra_Preset::ChosenRow() const {
  // Turns the -1 of an unset index into row 0.
  return table_[std::max(chosenRow_, 0)];
}

int Intra_Preset::SetDefaults(EncoderSettings* s, int width, int height, int structure, double frameRate) {
  // The tables hold progressive and MBAFF rows but no interlaced ones, so an interlaced request is
  // treated as MBAFF; otherwise it could not match a row by structure.
  Request request{width, height, structure == kInterlaced ? kMbaff : structure, FrameRateCode(frameRate)};
  // Stores the index of the row in chosenRow_, which ChosenRow reads just below.
  const int result = BeginTableDefaults(s, &request, table_, &chosenRow_);
  if (result == kRefused) return kRefused;
  const PresetFormat& row = ChosenRow();
  int bitRate;
  int maxBitRate;
  if (subType_ == kAvcIntra2k || subType_ == kAvcIntra4k) {
    bitRate = row.column[kColBitRate];
    maxBitRate = row.column[kColMaxBitRate];
    // Bytes per picture at the maximum rate. The code is in hundredths, hence the factor of 100:
    // 240,000,000 / 8 = 30,000,000, divided by 5000 is 6000, times 100 is 600,000 bytes at 50 fps.
    // Dividing first keeps the value inside a 32-bit int, and std::max prevents a division by zero
    // for a zero rate code.
    s->max_frame_size[0] = (row.column[kColMaxBitRate] / 8) / std::max(request.frameRateCode, 1) * 100;
  } else {
    // Target and maximum are equal, since each picture has a fixed size. 559104 bytes at 25 fps
    // gives 111,820,800 bits per second; the 0.5 rounds rates that are not whole.
    bitRate = maxBitRate = static_cast<int>(row.column[kColBytesPerFrame] * s->frame_rate * 8 + 0.5);
  }
  // Search range and reference count are 0 because no picture is predicted from another.
  SetBasicSettings(s, row.column[kColProfile], row.column[kColLevel], 0, 0, request.width, request.height,
                   request.structure);
  SetBitrate(s, TV_RATE_INTRA, bitRate, maxBitRate);
  return result;
}

// Fills what the intra classes have in common. It depends on subType_ alone, so that must have its
// final value before the first call.
void Intra_Preset::SetIntraDefaults(EncoderSettings* s) {
  s->idr_interval = 1;
  s->idr_frequency = 1;
  s->preset_fixed_slices = 1;
  s->slice_arg = kSlices[subType_];
  s->use_deblocking_filter = 0;
  s->log2_max_frame_num = 4;
  s->log2_max_poc = 4;
  s->reordering_delay = 1;
  s->adaptive_b_frames = 0;
  s->me_weighted_p_mode = 0;
  s->me_weighted_b_mode = 0;
  s->bit_depth_luma = 10;
  s->bit_depth_chroma = 10;
  s->num_reference_frames = 0;
  s->colour_description_present = 1;
  s->pic_order_cnt_type = 0;
  // A bit mask. The 2K and 4K classes set the two lowest bits, the combination that AdjustLevel
  // accepts for them; the other classes must have 0.
  s->enable_intra_4x4 = subType_ == kAvcIntra2k || subType_ == kAvcIntra4k ? 3 : 0;
  s->enable_intra_big = 0;
  s->enable_intra_pcm = 1;
  s->enable_intra_8x8 = 1;
  // True for kRp2027, kP2 and kXavc. The check later enforces the value for kP2 and for the
  // subtypes from kAvcIntraHd on, and leaves the caller's choice for the other two.
  s->video_full_range = subType_ <= kXavc ? 1 : 0;
  s->quant_pI = 10;
  s->write_au_delimiters = 1;
  s->vui_presentation = 95;
  s->video_format = 0;
  s->write_seq_end_code = 0;
  s->fixed_frame_rate = 1;
  s->hrd_maintain = 1;
  s->write_single_sei = 1;
  s->write_seq_par_set = subType_ == kP2 ? 0 : 1;
  s->write_pic_par_set = subType_ == kP2 ? 0 : 1;
  s->write_settings_info = 0;
  s->frame_num_gaps_allowed_flag = 0;
  s->hrd_preview = 0;
  s->buffering = 0;
  s->encoding_buffering = 0;
  s->bottom_field_pic_order_in_frame_present = 0;
  s->pic_init_qp = 26;
  s->pic_init_qs = 26;
  s->colour_primaries = s->transfer_characteristics = s->matrix_coefficients = 1;
}

// Works in layers, each replacing parts of the one before: the base filling, the common intra
// fields, the fields that depend on class 50, and last the scaling lists.
void Intra_Preset::SetBasicSettings(EncoderSettings* s, int profileId, int levelId, int searchRange,
                                    int referenceFrames, int width, int height, int structure) {
  Presets::SetBasicSettings(s, profileId, levelId, searchRange, referenceFrames, width, height, structure);
  SetIntraDefaults(s);
  if (classFifty_) {
    s->chroma_format = TV_CHROMA_420;
    s->entropy_coding_mode = TV_ENTROPY_CABAC;
    s->extended_sar = 1;
    // The pictures of this class are stored narrower than they are shown. With 4:3 samples, 1440
    // columns become 1920 and 960 become 1280, both 16:9.
    s->sar_width = 4;
    s->sar_height = 3;
    s->cb_offset = s->cr_offset = 4;
  } else {
    s->chroma_format = TV_CHROMA_422;
    s->entropy_coding_mode = TV_ENTROPY_CAVLC;
    s->sar_width = 1;
    s->sar_height = 1;
    // The 2K and 4K classes keep the chroma offsets from the base filling. For the others the
    // offset is 3 at 1080 lines and 4 at 720.
    if (subType_ != kAvcIntra2k && subType_ != kAvcIntra4k)
      s->cb_offset = s->cr_offset = height == 1080 ? 3 : 4;
  }
  // The remaining subtypes, kRp2027 and the 2K and 4K classes, get no scaling lists here.
  if (subType_ == kP2 || subType_ == kXavc || subType_ == kAvcIntraHd) {
    if (subType_ == kXavc) s->adaptive_quant_strength[2] = 70;
    s->use_scaling_matrix = 1;
    // Follows the H.264 list order: entries 1 and 2 are the intra Cb and Cr 4x4 lists and entry 6
    // is the intra luma 8x8 list. These are the three lists copied below, so flags and copies must
    // change together.
    const int32_t present[8] = {0, 1, 1, 0, 0, 0, 1, 0};
    std::copy(std::begin(present), std::end(present), s->scaling_list_present);
    // Reads the height and structure from the settings and not from the parameters, so it must
    // come after the base call has run.
    const DefaultLists lists = ListsFor(classFifty_, *s);
    std::memcpy(s->intra_cb_4x4_scaling_list, lists.chroma4x4, 16);
    std::memcpy(s->intra_cr_4x4_scaling_list, lists.chroma4x4, 16);
    std::memcpy(s->intra_y_8x8_scaling_list, lists.luma8x8, 64);
  }
}

// The table check goes first because it chooses the row that AdjustLevel takes its level from.
// AdjustLevel goes last because it can switch prediction modes and must see the final values.
int Intra_Preset::ChkSettings(EncoderSettings* s, unsigned options) {
  const int result = BeginTableCheck(s, options, table_, &chosenRow_);
  if (result == kRefused) return kRefused;
  s->video_format = 0;
  CheckRestrictions(s);
  AdjustLevel(s);
  return FinishFamilyCheck(s, options, result == kAdjusted);
}

// Rate mode and video range are simply overwritten, without a report. The other fields go through
// RequireEqual with an error number and the field's name.
void Intra_Preset::CheckRestrictions(EncoderSettings* s) {
  s->bit_rate_mode = TV_RATE_INTRA;
  if (subType_ == kP2) s->video_full_range = 1;
  if (subType_ >= kAvcIntraHd) s->video_full_range = 0;
  // The expected values here and below mirror those written by SetBasicSettings and
  // SetIntraDefaults. A default changed there without this check would make a preset fail its own
  // rules.
  RequireEqual(s->profile_id, classFifty_ ? TV_PROFILE_HIGH10 : TV_PROFILE_HIGH422, 1, "profile_id");
  RequireEqual(s->chroma_format, classFifty_ ? TV_CHROMA_420 : TV_CHROMA_422, 56, "chroma_format");
  RequireEqual(s->extended_sar, classFifty_ ? 1 : 0, 52, "extended_sar");
  RequireEqual(s->idr_interval, 1, 3, "idr_interval");
  RequireEqual(s->idr_frequency, 1, 111, "idr_frequency");
  RequireEqual(s->fixed_frame_rate, 1, 72, "fixed_frame_rate");
  RequireEqual(s->entropy_coding_mode, classFifty_ ? 1 : 0, 22, "entropy_coding_mode");
  RequireEqual(s->bit_depth_luma, 10, 54, "bit_depth_luma");
  RequireEqual(s->bit_depth_chroma, 10, 55, "bit_depth_chroma");
  RequireEqual(s->slice_arg, kSlices[subType_], 81, "slice_arg");
  RequireEqual(s->use_deblocking_filter, 0, 42, "use_deblocking_filter");
  CheckIntraColour(s);
}

// Three cases: kXavc accepts any of the listed triples, kRp2027 accepts any colour description,
// and the others must be BT.709 in all three fields.
void Intra_Preset::CheckIntraColour(EncoderSettings* s) {
  if (subType_ == kXavc) {
    CheckXavcColourTriple(*this, s);
  } else if (subType_ != kRp2027) {
    RequireEqual(s->colour_primaries, 1, 49, "colour_primaries");
    RequireEqual(s->transfer_characteristics, 1, 50, "transfer_characteristics");
    RequireEqual(s->matrix_coefficients, 1, 51, "matrix_coefficients");
  }
}

void Intra_Preset::AdjustLevel(EncoderSettings* s) {
  RequireLevel(s, ChosenRow().column[kColLevel], true);
  RequireEqual(s->enable_intra_big, 0, 120, "enable_intra_big");
  if (subType_ == kAvcIntra2k || subType_ == kAvcIntra4k) {
    // Bit 0 set without bit 1 means that 4x4 prediction is on with the vertical mode still
    // allowed. A value of 1 is reported and becomes 3 when adjustment is on, while 0 and 3 pass.
    if ((s->enable_intra_4x4 & 3) == 1) {
      report_.Count();
      report_.ErrorNote(Mute::kMuted,
                        "Preset restriction: for %s 4x4 vertical prediction mode shall not be used%s", name(),
                        report_.End(". Intra 4x4 vertical prediction mode is switched off."));
      if (report_.adjust()) s->enable_intra_4x4 |= 2;
      CheckModeMask(report_, 122, s->enable_intra_4x4, 1023, "4x4");
    }
  } else {
    RequireEqual(s->enable_intra_4x4, 0, 122, "enable_intra_4x4");
    // kRp2027 is left out because SetBasicSettings gives it no default lists to compare with.
    if (subType_ != kRp2027) CheckScalingLists(*s);
  }
  CheckModeMask(report_, 121, s->enable_intra_8x8, 1023, "8x8");
  // Comes after the rules above, which may themselves have set masks to 0. An intra-only encoder
  // needs at least one prediction mode, so 8x8 is switched on here.
  if (s->enable_intra_8x8 == 0 && s->enable_intra_big == 0 && s->enable_intra_4x4 == 0) {
    report_.ErrorNote(
        Mute::kMuted,
        "All intra prediction modes are disabled. %s will be switched on and used for encoding.", "8x8");
    s->enable_intra_8x8 = 1;
  }
}

// Compares the three lists that SetBasicSettings fills, using the same ListsFor choice for the
// current size and structure. A change of structure after the defaults can therefore cause a
// warning even if the lists were not touched.
void Intra_Preset::CheckScalingLists(const EncoderSettings& s) {
  const DefaultLists lists = ListsFor(classFifty_, s);
  const char* suffix = StructureSuffix(s.interlace_mode);
  if (std::memcmp(s.intra_cb_4x4_scaling_list, lists.chroma4x4, 16) != 0) {
    report_.Warning(Mute::kUnmuted,
                    "Warning: intra_cb_4x4_scaling_list values does not match defaults for %s %dx%d%s.",
                    name(), s.def_horizontal_size, s.def_vertical_size, suffix);
  }
  if (std::memcmp(s.intra_cr_4x4_scaling_list, lists.chroma4x4, 16) != 0) {
    report_.Warning(Mute::kUnmuted,
                    "Warning: intra_cr_4x4_scaling_list values does not match defaults for %s %dx%d%s.",
                    name(), s.def_horizontal_size, s.def_vertical_size, suffix);
  }
  if (std::memcmp(s.intra_y_8x8_scaling_list, lists.luma8x8, 64) != 0) {
    report_.Warning(Mute::kUnmuted,
                    "Warning: intra_y_8x8_scaling_list values does not match defaults for %s %dx%d%s.",
                    name(), s.def_horizontal_size, s.def_vertical_size, suffix);
  }
}

// ---------------------------------------------------------------------------------------------------
// XAVC intra

std::span<const PresetFormat> XAVC_Intra_Preset::FormatTable(int presetId) {
  // The ids come in pairs that share a table: 90 with 93, 91 with 94, and 92 with 95. Id 86 stands
  // alone with the HD formats.
  switch (presetId) {
    case 86:
      return kXavcHdTable;
    case 90:
    case 93:
      return kXavc2kTable;
    case 91:
    case 94:
      return kXavc300Table;
    case 92:
    case 95:
      return kXavc480Table;
    default:
      return {};
  }
}

XAVC_Intra_Preset::XAVC_Intra_Preset(TvGetRcFunc getRc, int presetId)
    : Intra_Preset(getRc, presetId), xavcTable_(FormatTable(presetId)) {
  subType_ = kXavc;
  // Undoes the base constructor, which passed true because the id is not 87, 88 or 89. It must
  // stay in the body, after the base part has been built.
  HoldHdrSei(false);
}

int XAVC_Intra_Preset::SetDefaults(EncoderSettings* s, int width, int height, int structure,
                                   double frameRate) {
  Request request{width, height, structure, FrameRateCode(frameRate)};
  // Fills this class's own row index. The base class's index stays at -1, so code here must read
  // xavcTable_ and not call ChosenRow.
  const int result = BeginTableDefaults(s, &request, xavcTable_, &xavcChosenRow_);
  if (result == kRefused) return kRefused;
  const PresetFormat& row = xavcTable_[std::max(xavcChosenRow_, 0)];
  // The largest table entry still fits an int: 1999872 bytes x 8 x 60 fps is about 960 million,
  // below the limit of about 2147 million.
  const int bitRate = static_cast<int>(row.column[kColBytesPerFrame] * s->frame_rate * 8 + 0.5);
  SetBasicSettings(s, row.column[kColProfile], row.column[kColLevel], 0, 0, request.width, request.height,
                   request.structure);
  SetBitrate(s, TV_RATE_INTRA, bitRate, bitRate);
  return result;
}

void XAVC_Intra_Preset::SetBasicSettings(EncoderSettings* s, int profileId, int levelId, int searchRange,
                                         int referenceFrames, int width, int height, int structure) {
  // Calls the grandparent directly and skips Intra_Preset's version, so these presets get neither
  // its scaling lists nor its chroma offsets. Only the common intra block is shared.
  Presets::SetBasicSettings(s, profileId, levelId, searchRange, referenceFrames, width, height, structure);
  SetIntraDefaults(s);
  s->chroma_format = TV_CHROMA_422;
  s->entropy_coding_mode = TV_ENTROPY_CAVLC;
  s->sar_width = 1;
  s->sar_height = 1;
  // Reverses the value that SetIntraDefaults has just set, so the order of the two matters. The
  // next line clears one bit of the VUI mask in the same way, turning 95 into 91.
  s->colour_description_present = 0;
  s->vui_presentation &= ~4;
  s->hrd_preview = 0;
  s->adaptive_quant_strength[2] = 70;
}

int XAVC_Intra_Preset::ChkSettings(EncoderSettings* s, unsigned options) {
  const int result = BeginTableCheck(s, options, xavcTable_, &xavcChosenRow_);
  if (result == kRefused) return kRefused;
  s->video_format = 0;
  // Runs the base rules with this object's subtype and with classFifty_ false, which means High
  // 4:2:2, 4:2:2 chroma, CAVLC, 10 bits and 8 slices.
  CheckRestrictions(s);
  AdjustLevel(s);
  return FinishFamilyCheck(s, options, result == kAdjusted);
}

void XAVC_Intra_Preset::AdjustLevel(EncoderSettings* s) {
  const int rowLevel = xavcTable_[std::max(xavcChosenRow_, 0)].column[kColLevel];
  // Records that a wrong level has already been reported, so that RequireLevel does not report the
  // same field again.
  bool levelDone = false;
  if (s->def_horizontal_size == 1920) {
    // At this width several levels are accepted whichever rate was chosen. Level 5.1, for
    // instance, is an error and becomes the level of the chosen row, such as 41 at 25 fps, when
    // adjustment is on.
    if (s->level_id != 40 && s->level_id != 41 && s->level_id != 42 && s->level_id != 50 &&
        s->level_id != 100) {
      report_.Error(
          Mute::kUnmuted,
          "Preset restriction E%d(incorrect value %.1f): for %s 1920x1080 level_id should be equal to 4, "
          "4.1, 4.2 or 5%s",
          2, s->level_id / 10.0, name(), report_.End());
      if (report_.adjust()) s->level_id = rowLevel;
      levelDone = true;
    }
  } else if (s->def_horizontal_size == 1280) {
    if (s->level_id != 40 && s->level_id != 41 && s->level_id != 100) {
      report_.Error(
          Mute::kUnmuted,
          "Preset restriction E%d(incorrect value %.1f): for %s 1280x720 level_id should be equal to 4 or "
          "4.1%s",
          2, s->level_id / 10.0, name(), report_.End(". Adjusted to 4.1."));
      // A constant suffices here, because each 1280x720 row of the table has level 41.
      if (report_.adjust()) s->level_id = 41;
      levelDone = true;
    }
  }
  // Reached by the widths 2048, 3840 and 4096, which have no list of accepted levels above, and by
  // HD levels that passed their list.
  if (!levelDone) RequireLevel(s, rowLevel, false);
  // Unlike the base version, this one does not require the big or 4x4 masks to be 0; it steps in
  // only when all three are off.
  if (s->enable_intra_big == 0 && s->enable_intra_8x8 == 0 && s->enable_intra_4x4 == 0) {
    report_.ErrorNote(
        Mute::kMuted,
        "All intra prediction modes are disabled. %s will be switched on and used for encoding.", "8x8");
    s->enable_intra_8x8 = 1;
  }
}

}  // namespace tvh::settings
