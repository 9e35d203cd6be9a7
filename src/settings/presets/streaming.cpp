// Streaming presets without a format table: Smooth Streaming, DASH264 and the DASH bit-rate ladder. Each
// checks a record with the generic primary check against its default size and frame rate.
#include <array>

#include "h264/level_limits.h"
#include "settings/presets/families.h"
#include "settings/validator/checks.h"

namespace tvh::settings {
namespace {

// The profile rule of the streaming presets: Baseline, Main or High.
void RequireStreamingProfile(Reporter& report, EncoderSettings* s, const char* presetName, const char* verb) {
  // The three accepted profiles leave the record untouched; any other becomes High with the adjust
  // flag, or is only reported without it.
  const int p = s->profile_id;
  if (p == TV_PROFILE_BASELINE || p == TV_PROFILE_MAIN || p == TV_PROFILE_HIGH) return;
  // Unmuted, so even a silent object prints and counts this error. `verb` is a whole format
  // string, and the value printed is the one found, since the change comes afterwards.
  report.Error(Mute::kUnmuted, verb, 1, p, presetName, report.End(". Adjusted to High."));
  if (report.adjust()) s->profile_id = TV_PROFILE_HIGH;
}

// Both profile formats must take the error number, the value, the preset name and the ending in
// this order, because RequireStreamingProfile passes the same four arguments to either.
constexpr const char* kProfileCanBe =
    "Preset restriction E%d(incorrect value %d): for %s profile_id can be equal to Baseline, Main or High%s";
constexpr const char* kProfileShouldBe =
    "Preset restriction E%d(incorrect value %d): for %s profile_id should be equal to Baseline, Main or "
    "High%s";

struct Rung {
  int width;
  int height;
  int levelId;
  int bitRate;
};

// Indexed by preset id minus 107, so only ids 107 to 118 have a row: id 113 gives row 6, 1920x1080
// at 3500000. Reordering the rows would change what each id means and which rungs pass the `rung_
// <= 5` test in SetBasicSettings.
constexpr Rung kLadder[12] = {
    {768, 432, 100, 400000},    {768, 432, 100, 600000},    {768, 432, 100, 800000},
    {768, 432, 100, 1200000},   {1280, 720, 100, 1750000},  {1280, 720, 100, 2400000},
    {1920, 1080, 100, 3500000}, {1920, 1080, 100, 5300000}, {1920, 1080, 100, 8400000},
    {3840, 2160, 52, 15000000}, {3840, 2160, 52, 20000000}, {3840, 2160, 52, 25000000},
};
constexpr int kLadderSearchRange = 511;

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Smooth Streaming

namespace {
// The last value is a frame-rate code, frames per second times 100, so 2500 stands for 25.
constexpr Presets::Defaults kSmoothDefaults{640, 480, kProgressive, 2500};
}

SS_Preset::SS_Preset(TvGetRcFunc getRc, int presetId) : Presets(getRc, presetId) {
  SetProgressiveOnly();
}

int SS_Preset::SetDefaults(EncoderSettings* s, int width, int height, int structure, double frameRate) {
  Request request{width, height, structure, FrameRateCode(frameRate)};
  const int result = BeginGenericDefaults(s, &request, kSmoothDefaults);
  if (result == kRefused) return kRefused;
  // Size and structure come from the request, not from the parameters, because the primary check
  // may have replaced them.
  SetBasicSettings(s, TV_PROFILE_HIGH, h264::kLevelIdUnlimited, 127, 4, request.width, request.height,
                   request.structure);
  // Id 37 must start as CBR, since CheckRestrictions accepts no other mode for it.
  SetBitrate(s, presetId() == 37 ? TV_RATE_CBR : TV_RATE_VBR, 500000, 500000);
  return result;
}

void SS_Preset::SetBasicSettings(EncoderSettings* s, int profileId, int levelId, int searchRange,
                                 int referenceFrames, int width, int height, int structure) {
  // The base runs first so that the values below stand whatever it wrote.
  Presets::SetBasicSettings(s, profileId, levelId, searchRange, referenceFrames, width, height, structure);
  s->hrd_maintain = 0;
  s->idr_interval = 33;
  s->min_idr_interval = 5;
  // A delay of 4 means three B frames, the fewest with which CheckCrossLogical leaves
  // b_slice_pyramid on; it also needs b_slice_reference set.
  s->reordering_delay = 4;
  s->b_slice_reference = 1;
  s->b_slice_pyramid = 1;
  s->sar_width = 1;
  s->sar_height = 1;
  s->write_au_delimiters = 0;
  s->entropy_coding_mode = TV_ENTROPY_CABAC;
  s->hrd_preview = 0;
  s->buffering = 0;
  s->encoding_buffering = 0;
}

int SS_Preset::ChkSettings(EncoderSettings* s, unsigned options) {
  // Stored before the checks run, because CheckCrossLogical reads video_type when it decides
  // whether pulldown can be signalled.
  s->video_type = presetId();
  const int result = BeginGenericCheck(s, options, kSmoothDefaults);
  if (result == kRefused) return kRefused;
  // The family's rules have to precede FinishFamilyCheck, which refuses on the errors they counted
  // when adjusting is off.
  CheckRestrictions(s);
  return FinishFamilyCheck(s, options, result == kAdjusted);
}

void SS_Preset::CheckRestrictions(EncoderSettings* s) {
  // RequireEqual is muted by default: a silent object adjusts the field without a message or a
  // count, unlike the profile rule below.
  if (presetId() == 37) RequireEqual(s->bit_rate_mode, TV_RATE_CBR, 17, "bit_rate_mode");
  RequireStreamingProfile(report_, s, name(), kProfileCanBe);
  RequireEqual(s->chroma_format, TV_CHROMA_420, 56, "chroma_format");
}

// ---------------------------------------------------------------------------------------------------
// DASH264

namespace {
constexpr Presets::Defaults kDashDefaults{1280, 720, kProgressive, 2500};
}

int DASH_Preset::SetDefaults(EncoderSettings* s, int width, int height, int structure, double frameRate) {
  Request request{width, height, structure, FrameRateCode(frameRate)};
  const int result = BeginGenericDefaults(s, &request, kDashDefaults);
  if (result == kRefused) return kRefused;
  SetBasicSettings(s, TV_PROFILE_HIGH, h264::kLevelIdUnlimited, 255, 4, request.width, request.height,
                   request.structure);
  SetBitrate(s, TV_RATE_CBR, 6000000, 6000000);
  return result;
}

void DASH_Preset::SetBasicSettings(EncoderSettings* s, int profileId, int levelId, int searchRange,
                                   int referenceFrames, int width, int height, int structure) {
  Presets::SetBasicSettings(s, profileId, levelId, searchRange, referenceFrames, width, height, structure);
  s->vcsd_mode = 0;
  // Reads the record's frame rate, so BeginGenericDefaults must have set it already. The product
  // is truncated: 25 gives 50 frames, 29.97 gives 59.
  s->idr_interval = static_cast<int>(2 * s->frame_rate);  // a two-second GOP
  s->reordering_delay = 3;
  s->idr_frequency = 1;
  s->write_au_delimiters = 1;
  s->isolated_gops = 1;
  s->fixed_frame_rate = 1;
  s->write_seq_par_set = 1;
  s->write_pic_par_set = 1;
  s->write_pic_timing_sei = 1;
  // With this set, CheckCrossLogical raises a stream_type of 0 or 1 to 2.
  s->write_seq_end_code = 1;
  s->hrd_preview = 0;
  s->buffering = 0;
  s->encoding_buffering = 0;
  // 193 is 0x80 + 0x40 + 0x01: the two bits CheckRestrictions demands plus the timing bit, which
  // fixed_frame_rate needs to be carried. Bit 0x200 is absent, so pic_struct is not signalled.
  s->vui_presentation = 193;
}

int DASH_Preset::ChkSettings(EncoderSettings* s, unsigned options) {
  const int result = BeginGenericCheck(s, options, kDashDefaults);
  if (result == kRefused) return kRefused;
  CheckRestrictions(s);
  return FinishFamilyCheck(s, options, result == kAdjusted);
}

void DASH_Preset::CheckRestrictions(EncoderSettings* s) {
  RequireStreamingProfile(report_, s, name(), kProfileCanBe);
  constexpr int32_t kNalHrdBits = 0x81;
  // Both bits must be set, so a value with just one of them fails, and so does 0. OR keeps the
  // other bits: 0x41 becomes 0xC1, while 0 becomes 0x81.
  if ((s->vui_presentation & kNalHrdBits) != kNalHrdBits) {
    report_.Error(Mute::kUnmuted,
                  "Preset restriction E%d(incorrect value %d): for %s vui_presentation requires "
                  "nal_hrd_parameters_present_flags%s",
                  59, s->vui_presentation, name(), report_.End());
    if (report_.adjust()) s->vui_presentation |= kNalHrdBits;
  }
  RequireEqual(s->isolated_gops, 1, 114, "isolated_gops");
  RequireEqual(s->vcsd_mode, 0, 79, "vcsd_mode");
  RequireEqual(s->extended_sar, 0, 52, "extended_sar");
  // Outside CBR, CheckCrossLogical strips the HRD bits from vui_presentation when hrd_maintain is
  // 0, which would undo the rule above.
  RequireEqual(s->hrd_maintain, 1, 37, "hrd_maintain");
  RequireEqual(s->write_seq_par_set, 1, 66, "write_seq_par_set");
  RequireEqual(s->write_pic_par_set, 1, 67, "write_pic_par_set");
}

// ---------------------------------------------------------------------------------------------------
// The DASH ladder

Ladder_DASH_Preset::Ladder_DASH_Preset(TvGetRcFunc getRc, int presetId)
    : Presets(getRc, presetId), rung_(presetId - 107) {}

int Ladder_DASH_Preset::SetDefaults(EncoderSettings* s, int width, int height, int structure,
                                    double frameRate) {
  const Rung& rung = kLadder[rung_];
  Request request{width, height, structure, FrameRateCode(frameRate)};
  const int result = BeginGenericDefaults(s, &request, {rung.width, rung.height, kProgressive, 2500});
  if (result == kRefused) return kRefused;
  SetBasicSettings(s, TV_PROFILE_HIGH, rung.levelId, kLadderSearchRange, 3, request.width, request.height,
                   request.structure);
  // Comes after SetBasicSettings because the buffer size depends on the record's vbv_buffer_units.
  SetBitrate(s, TV_RATE_VBR, rung.bitRate, rung.bitRate);
  // Drops the errors counted while the request was fitted; `result` still tells the caller of an
  // adjustment.
  report_.ResetCount();
  return result;
}

void Ladder_DASH_Preset::SetBasicSettings(EncoderSettings* s, int profileId, int levelId, int searchRange,
                                          int referenceFrames, int width, int height, int structure) {
  Presets::SetBasicSettings(s, profileId, levelId, searchRange, referenceFrames, width, height, structure);
  s->hrd_maintain = 1;
  s->idr_interval = static_cast<int>(2 * s->frame_rate);
  s->vcsd_mode = 0;
  s->isolated_gops = 1;
  s->leading_b_frames = 0;
  s->write_au_delimiters = 0;
  s->write_seq_par_set = 1;
  s->write_pic_par_set = 1;
  s->grain_opt_strength = 50;
  // Only element 2 is set; the others keep what the base left.
  s->adaptive_quant_strength[2] = 50;
  s->reordering_delay = 4;
  s->adaptive_b_frames = 1;
  s->b_slice_reference = 1;
  s->b_slice_pyramid = 1;
  s->enable_fast_intra_decisions = 0;
  s->enable_fast_inter_decisions = 0;
  s->fast_multi_ref_me = 1;
  s->fast_sub_block_me = 1;
  s->fast_rd_optimization = 0;
  s->use_hadamard_transform = 0;
  // Rungs 0 to 5 are the 768x432 and 1280x720 rows; larger pictures keep the base's weighted
  // prediction modes.
  if (rung_ <= 5) {
    s->me_weighted_p_mode = 0;
    s->me_weighted_b_mode = 0;
  }
}

void Ladder_DASH_Preset::SetBitrate(EncoderSettings* s, int mode, int bitRate, int maxBitRate) {
  s->bit_rate_mode = mode;
  s->bit_rate = bitRate;
  s->max_bit_rate = maxBitRate;
  // Non-zero units keep the size in bits, otherwise it is in bytes: a rate of 3500000 gives
  // 437500.
  s->bit_rate_buffer_size = s->vbv_buffer_units != 0 ? bitRate : bitRate / 8;  // one second at the rate
}

int Ladder_DASH_Preset::ChkSettings(EncoderSettings* s, unsigned options) {
  const Rung& rung = kLadder[rung_];
  const int result = BeginGenericCheck(s, options, {rung.width, rung.height, kProgressive, 2500});
  if (result == kRefused) return kRefused;
  // The profile is the sole rule added here; the rung's bit rate is a default and is not compared
  // with the record.
  RequireStreamingProfile(report_, s, name(), kProfileShouldBe);
  return FinishFamilyCheck(s, options, result == kAdjusted);
}

}  // namespace tvh::settings
