// The common part of every preset: construction, the default filling shared by the families (basic fields,
// frame rate and time base, bit rates with their HRD scales), the preset rules, and the check driver.
#include "settings/presets/presets.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "h264/level_limits.h"
#include "settings/validator/checks.h"

namespace tvh::settings {

// The code is the rate in hundredths, rounded down: 30000/1001 is 29.97003 and gives 2997, while
// 24000/1001 is 23.97602 and gives 2397, not 2398. The bounds are tested on the double because
// converting an out-of-range double to int is undefined.
int FrameRateCode(double frameRate) {
  if (!std::isfinite(frameRate)) return 0;
  const double code = std::floor(frameRate * 100.0);
  if (code >= 2147483647.0) return 2147483647;
  if (code <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(code);
}

// Zero and negative rates pass, so RequestedFrameRateCode turns them into a code of 0 or less
// without raising an error. What fails is NaN, infinity, a positive rate below kMinFrameRate and a
// rate above kMaxFrameRate.
bool FrameRateUsable(double frameRate) {
  if (!std::isfinite(frameRate)) return false;
  return frameRate <= 0.0 || (frameRate >= kMinFrameRate && frameRate <= kMaxFrameRate);
}

// The text is printed straight after "%dx%d", which gives "1920x1080i". The longer names therefore
// carry their own leading space.
const char* StructureSuffix(int structure) {
  switch (structure) {
    case kProgressive:
      return "p";
    case kInterlaced:
      return "i";
    case kMbaff:
      return " mbaff";
    default:
      return " unrecognized picture structure";
  }
}

const char* StructureName(int structure) {
  switch (structure) {
    case kProgressive:
      return "progressive";
    case kInterlaced:
      return "interlaced";
    case kMbaff:
      return " mbaff";
    default:
      return " unrecognized picture structure";
  }
}

namespace {

// The host's allocator is looked up by name through its callback. Without a callback the result is
// null, and that null is what the allocator base class receives.
AllocFn HostMalloc(TvGetRcFunc getRc) {
  return getRc != nullptr ? reinterpret_cast<AllocFn>(getRc("malloc")) : nullptr;
}
FreeFn HostFree(TvGetRcFunc getRc) {
  return getRc != nullptr ? reinterpret_cast<FreeFn>(getRc("free")) : nullptr;
}

}  // namespace

// The base class is built before report_, so the allocation functions are fetched from the getRc
// argument and not through a member.
Presets::Presets(TvGetRcFunc getRc, int presetId)
    : CExtAllacator(HostMalloc(getRc), HostFree(getRc)), report_(getRc), presetId_(presetId) {}

// An offset of -1 means "not given", the value SetBasicSettings writes to all four. One other
// value is enough to set the flag, and 0 counts as given: offsets 0, -1, -1, -1 make cropGiven_
// true.
void Presets::NoteCrop(const EncoderSettings& s) {
  cropGiven_ = s.frame_crop_left_offset != -1 || s.frame_crop_right_offset != -1 ||
               s.frame_crop_top_offset != -1 || s.frame_crop_bottom_offset != -1;
}

// ---------------------------------------------------------------------------------------------------
// Default filling

void Presets::SetBasicSettings(EncoderSettings* s, int profileId, int levelId, int searchRange,
                               int referenceFrames, int width, int height, int structure) {
  // SetBitrate reads the profile, level, buffer units, VUI flags and HRD scales written here, so
  // it has to run after this method. In the other order the zeroing below would wipe the scales it
  // had chosen.
  s->num_parallel_pics = 0;
  s->motion_search_pattern = 0;
  s->profile_id = profileId;
  s->level_id = levelId;
  s->search_range = searchRange;
  s->num_reference_frames = referenceFrames;
  s->def_horizontal_size = width;
  s->def_vertical_size = height;

  s->frame_crop_left_offset = s->frame_crop_right_offset = -1;
  s->frame_crop_top_offset = s->frame_crop_bottom_offset = -1;
  // An 8K picture is buffered no further than the encoder needs.
  const bool eightK = width >= 7680 && height >= 4320;
  // Both dimensions must reach the limit, so a 4320x7680 portrait picture still gets the ordinary
  // buffering values.
  s->hrd_preview = eightK ? 0 : 1;
  s->buffering = eightK ? 0 : 3;
  s->encoding_buffering = eightK ? 0 : 3;

  s->enable_intra_8x8 = 1;
  s->enable_inter_8x8 = 1;
  s->reordering_delay = 2;
  s->leading_b_frames = 0;
  s->adaptive_b_frames = 1;
  s->b_slice_reference = 0;
  s->b_slice_pyramid = 0;
  s->entropy_coding_mode = 1;
  s->me_weighted_p_mode = 1;
  s->me_weighted_b_mode = 0;
  s->interlace_mode = structure;
  s->bit_depth_luma = 8;
  s->bit_depth_chroma = 8;
  // The profile overrides must stay below the general values, which would otherwise overwrite
  // them. The 8x8 transform belongs to the High profiles of H.264, so the lower profile ids switch
  // it off.
  if (profileId <= 2) {
    s->enable_intra_8x8 = 0;
    s->enable_inter_8x8 = 0;
  }
  // Profile 0 passes through this block as well as the one above. It goes back to CAVLC entropy
  // coding without weighted prediction, and it forces progressive coding whatever structure the
  // caller passed.
  if (profileId == 0) {
    s->reordering_delay = 1;
    s->entropy_coding_mode = 0;
    s->me_weighted_p_mode = 0;
    s->interlace_mode = kProgressive;
    s->adaptive_b_frames = 0;
  }

  // The list holds plain int32_t pointers. A field of another type does not compile here and needs
  // its own assignment, as do the arrays below.
  for (int32_t* field : {&s->max_l0_active,
                         &s->max_l1_active,
                         &s->vbv_buffer_units,
                         &s->cpb_removal_delay,
                         &s->bit_rate_scale,
                         &s->cpb_size_scale,
                         &s->rate_control_flag,
                         &s->smooth_factor,
                         &s->adaptive_deblocking,
                         &s->video_pulldown_flag,
                         &s->colour_description_present,
                         &s->colour_primaries,
                         &s->transfer_characteristics,
                         &s->matrix_coefficients,
                         &s->extended_sar,
                         &s->vui_presentation,
                         &s->timestamp_offset,
                         &s->write_single_sei,
                         &s->write_seq_par_set,
                         &s->write_pic_par_set,
                         &s->pic_order_cnt_type,
                         &s->bottom_field_pic_order_in_frame_present,
                         &s->tick_doubling,
                         &s->frame_packing_arrangement_mode,
                         &s->stream_creation_product_info,
                         &s->frame_num_gaps_allowed_flag,
                         &s->min_quant,
                         &s->num_threads,
                         &s->live_mode,
                         &s->calc_quality,
                         &s->cpu_opt,
                         &s->air_mode,
                         &s->constrained_intra_pred,
                         &s->air_split_frequency,
                         &s->air_qp_offset,
                         &s->convert_pixel_range,
                         &s->deinterlacing_mode,
                         &s->field_order,
                         &s->intra_on_gop_grid,
                         &s->isolated_gops,
                         &s->constrained_ref_list,
                         &s->enable_intra_pcm,
                         &s->enable_inter_pcm,
                         &s->grain_mode,
                         &s->grain_opt_strength,
                         &s->denoise_strength_y,
                         &s->denoise_strength_c,
                         &s->black_norm_level,
                         &s->pulse_reduction,
                         &s->alpha_incr_flag,
                         &s->alpha_opaque_value,
                         &s->alpha_transparent_value,
                         &s->normalize_dts,
                         &s->use_scaling_matrix}) {
    *field = 0;
  }
  std::fill(std::begin(s->adaptive_quant_strength), std::end(s->adaptive_quant_strength), 0);
  std::fill(std::begin(s->scaling_list_present), std::end(s->scaling_list_present), 0);

  for (int32_t* field : {&s->rd_optimization,
                         &s->inter_search_shape,
                         &s->use_hadamard_transform,
                         &s->sar_width,
                         &s->sar_height,
                         &s->hrd_maintain,
                         &s->use_deblocking_filter,
                         &s->write_au_delimiters,
                         &s->write_seq_end_code,
                         &s->write_timestamps,
                         &s->fixed_frame_rate,
                         &s->write_pic_timing_sei,
                         &s->write_settings_info,
                         &s->vcsd_mode,
                         &s->preset_fixed_slices,
                         &s->slice_arg,
                         &s->cb_offset,
                         &s->cr_offset,
                         &s->enable_fast_intra_decisions,
                         &s->enable_fast_inter_decisions,
                         &s->detach_thread,
                         &s->min_idr_interval,
                         &s->idr_frequency,
                         &s->fast_multi_ref_me,
                         &s->fast_sub_block_me,
                         &s->allow_out_of_pic_mvs,
                         &s->enable_intra_big,
                         &s->enable_intra_4x4,
                         &s->enable_inter_big,
                         &s->enable_inter_4x4,
                         &s->fast_rd_optimization}) {
    *field = 1;
  }

  for (int32_t* field : {&s->pic_ar_x, &s->pic_ar_y, &s->deblocking_alphaC0_offset,
                         &s->deblocking_beta_offset, &s->aux_format_idc, &s->white_point_x, &s->white_point_y,
                         &s->max_content_light_level, &s->max_pic_average_light_level}) {
    *field = -1;
  }
  std::fill(std::begin(s->display_primaries_x), std::end(s->display_primaries_x), -1);
  std::fill(std::begin(s->display_primaries_y), std::end(s->display_primaries_y), -1);
  s->max_display_mastering_luminance = -1;
  s->min_display_mastering_luminance = -1;

  s->idr_interval = 33;
  s->quant_pI = 24;
  s->quant_pP = 25;
  s->quant_pB = 27;
  s->vbv_buffer_fullness = 10;
  s->vbv_buffer_fullness_trg = 100;
  s->stream_type = 2;
  s->chroma_format = TV_CHROMA_420;
  s->pic_init_qp = 26;
  s->pic_init_qs = 26;
  s->log2_max_poc = 8;
  s->log2_max_frame_num = 8;
  s->me_subpel_mode = 2;
  s->max_quant = 51;
  s->video_full_range = 2;
  s->quant_mode = 2;
  s->bit_depth_aux = 8;
}

namespace {

// The rate is timeScale / unitsInTick, counted in frames and not in fields: 30000/1001 stands for
// 29.97 frames per second.
struct TimeBase {
  int code;
  uint32_t timeScale;
  uint32_t unitsInTick;
};

// Several rates appear under two neighbouring codes because a code is rounded down. The exact
// 24000/1001 gives 2397, while a host that writes 23.98 means 2398, and both must reach the same
// exact ratio. No code occurs twice. A rate that is not listed, such as 120, is expressed on the
// 27 MHz scale by SetFrameRate.
constexpr TimeBase kTimeBases[] = {
    {399, 4000, 1001},     {400, 4, 1},           {499, 5000, 1001},   {500, 5, 1},
    {1198, 12000, 1001},   {1199, 12000, 1001},   {1498, 15000, 1001}, {1499, 15000, 1001},
    {1500, 15, 1},         {2397, 24000, 1001},   {2398, 24000, 1001}, {2400, 24, 1},
    {2500, 25, 1},         {2997, 30000, 1001},   {3000, 30, 1},       {5000, 50, 1},
    {5993, 60000, 1001},   {5994, 60000, 1001},   {6000, 60, 1},       {10000, 100, 1},
    {11987, 120000, 1001}, {11988, 120000, 1001}, {20000, 200, 1},     {23976, 240000, 1001},
};

// A tick of 0 means there is no time base yet. Returning 0 avoids the division and makes
// SetFrameRate build a new one.
int CurrentFrameRateCode(const EncoderSettings& s) {
  if (s.num_units_in_tick == 0) return 0;
  return FrameRateCode(static_cast<double>(s.time_scale) / s.num_units_in_tick);
}

// VUI video_format of a frame rate and a picture height: 1 PAL, 2 NTSC, 5 unspecified.
int VideoFormatOf(double frameRate, int height) {
  // Adding half a hundredth turns the rounding down of FrameRateCode into rounding to nearest:
  // 23.976 becomes 23.981 and gives 2398, and 29.97003 still gives 2997.
  const int r = FrameRateCode(frameRate + 0.005);
  for (int ntsc : {1499, 2397, 2398, 2997, 3000, 5993, 5994, 6000, 11987, 11988, 12000}) {
    if (r == ntsc) return 2;
  }
  for (int pal : {2500, 5000, 10000}) {
    if (r == pal) return 1;
  }
  if (height == 288 || height == 576) return 1;
  if (height == 240 || height == 480) return 2;
  return 5;
}

}  // namespace

// Brings time_scale, num_units_in_tick and frame_rate into agreement with the code, then derives
// the fields that depend on the rate. The video format also uses def_vertical_size when the rate
// alone does not settle it.
void Presets::SetFrameRate(EncoderSettings* s, int frameRateCode) {
  const int current = CurrentFrameRateCode(*s);
  // A time base that already yields the requested code is kept, so a host's own ratio survives:
  // 60000/2002 gives 2997 and is not rewritten as 30000/1001.
  if (current < 1 || current != frameRateCode) {
    const TimeBase* known = nullptr;
    for (const TimeBase& base : kTimeBases) {
      if (base.code == frameRateCode) known = &base;
    }
    if (known != nullptr) {
      s->time_scale = known->timeScale;
      s->num_units_in_tick = known->unitsInTick;
    } else {
      s->time_scale = 27000000;
      int64_t units;
      // After the Begin...Defaults methods have cleared the record, frame_rate is 0 and cannot be
      // divided by, so this branch works from the code alone.
      if (s->frame_rate < 1.0) {
        // Below 0.1 frames per second a tick of the 27 MHz scale would exceed the largest
        // num_units_in_tick: a tenth of the scale keeps it in range.
        if (frameRateCode > 0 && frameRateCode < 10) s->time_scale = 2700000;
        // The product needs 64 bits, since 27000000 * 100 already exceeds a 32-bit int. Code 1250
        // gives 2160000 units, which is 12.5 frames per second. A code of 0 or less falls back to
        // 1080000 units, which is 25.
        units = frameRateCode > 0 ? int64_t{s->time_scale} * 100 / frameRateCode : 1080000;
      } else {
        // The rate itself is used here because the code has lost everything beyond two decimals.
        // The added 0.5 rounds to the nearest tick.
        units = static_cast<int64_t>(27000000.0 / s->frame_rate + 0.5);
      }
      // A tick of 0 would make the frame rate infinite.
      s->num_units_in_tick = static_cast<uint32_t>(std::clamp<int64_t>(units, 1, 0xffffffffLL));
    }
  }
  // The stored rate becomes the exact quotient, so a request for 23.98 that matched code 2398
  // reads 23.976 from here on.
  s->frame_rate = static_cast<double>(s->time_scale) / s->num_units_in_tick;

  // Outside silent mode a video format set by the host is kept, and only -1 asks for a derived
  // one. This must follow the update of frame_rate, which it reads.
  if (report_.silent() || s->video_format == -1) {
    s->video_format = VideoFormatOf(s->frame_rate, s->def_vertical_size);
  }
  if (report_.silent()) {
    // Drop-frame counting is for the rates of 1000/1001 of a whole one: the check clears it at a whole rate.
    s->drop_frame_timecode = s->video_format != 1 && frameRateCode % 100 != 0 ? 1 : 0;
  } else if (current % 100 == 0) {
    s->drop_frame_timecode = 0;
  }
}

// Finds the smallest extra shift that brings the value below 65536. For 20000000 with base shift 6
// the steps are 312500, 156250, 78125 and 39062, so the result is 3. Negative values count as 0,
// and the limit of 63 keeps the shift defined for a 64-bit operand.
int ScaleShiftForBits(int64_t value, int baseShift) {
  const uint64_t v = value > 0 ? static_cast<uint64_t>(value) : 0;
  int k = 0;
  while (baseShift + k < 63 && (v >> (baseShift + k)) >= 65536) ++k;
  return k;
}

namespace {

// max(value >> shift, 1) << shift, the value representable at that shift. The shift is wide: a host's
// scale field may hold any 32-bit value, added to the base shift.
int64_t Representable(int64_t value, int64_t shift) {
  // The clamp keeps a host's extreme or negative scale from causing an undefined shift, and 1 <<
  // 30 still fits an int32_t. The result is at least one unit, so 0 at shift 6 becomes 64.
  shift = std::clamp<int64_t>(shift, 0, 30);
  return std::max<int64_t>(value >> shift, 1) << shift;
}

}  // namespace

// Returns a value that can be written as mantissa << (baseShift + scale) and stores the scale
// used. A non-zero *scale on entry is binding, while 0 lets the function choose, so 0 serves both
// as "not chosen" and as a valid result.
int32_t AlignHrdValue(int32_t value, int baseShift, int32_t* scale) {
  const int k = *scale != 0 ? *scale : ScaleShiftForBits(value, baseShift);
  const int64_t candidate = Representable(value, int64_t{baseShift} + k);
  if (candidate == value) {
    *scale = k;
    return value;
  }
  if (*scale == 0) {
    // An exact value is preferred to a 16-bit mantissa.
    for (int j = k; j >= 0; --j) {
      // With 20000000 and base shift 6, k is 3 and shift 9 would give 19999744. Going down one
      // step, shift 8 divides it exactly into 78125, so the value is kept with scale 2.
      if (Representable(value, int64_t{baseShift} + j) == value) {
        *scale = j;
        return value;
      }
    }
  }
  *scale = k;
  // No scale was exact, so the value is rounded down to a whole unit: 20000001 becomes 19999744
  // with scale 3. A value smaller than one unit is raised to it instead: 1000 with a fixed scale
  // of 10 and base shift 6 becomes 65536.
  return static_cast<int32_t>(candidate);
}

// Stores the rates and derives the buffer size from the level and the maximum rate. The level,
// profile, VUI flags, buffer units and scales must already be in the record.
void Presets::SetBitrate(EncoderSettings* s, int mode, int bitRate, int maxBitRate) {
  s->bit_rate_mode = mode;
  s->bit_rate = bitRate;
  s->max_bit_rate = maxBitRate;
  s->bit_rate_buffer_size = 1000000;
  const int vcl = (s->vui_presentation & TV_VUI_VCL_HRD) != 0 ? 1 : 0;
  // These defaults apply only to the unlimited level. They are working sizes in bits, and the
  // division at the end brings 8000000 down to 1000000, so both cases start from the same stored
  // number.
  uint32_t levelDefault = s->vbv_buffer_units != 0 ? 1000000u : 8000000u;
  if (s->level_id != h264::kLevelIdUnlimited) {
    levelDefault = static_cast<uint32_t>(h264::GetMaxCPB(vcl, s->profile_id, s->level_id));
  }
  // The buffer holds at most four seconds at the maximum rate, so 1000000 bits per second caps it
  // at 4000000 bits. Preset 16 allows 13/9 of a second instead, which turns 9000000 into 13000000.
  const uint32_t cap = presetId_ == 16
                           ? static_cast<uint32_t>(static_cast<int64_t>(maxBitRate * 130000.0 / 90000.0))
                           : static_cast<uint32_t>(maxBitRate) * 4u;
  int32_t cpb = static_cast<int32_t>(std::min(levelDefault, cap));
  if (mode != TV_RATE_INTRA) {
    cpb = AlignHrdValue(cpb, 4, &s->cpb_size_scale);
    // Both rates share bit_rate_scale, so the order matters: a non-zero scale chosen for bit_rate
    // then binds max_bit_rate. With bit_rate 20000000 the scale is 2, and a maximum of 25000001 is
    // rounded down to 24999936, a multiple of 256.
    s->bit_rate = AlignHrdValue(s->bit_rate, 6, &s->bit_rate_scale);
    s->max_bit_rate = AlignHrdValue(s->max_bit_rate, 6, &s->bit_rate_scale);
  }
  // The size was computed in bits. With vbv_buffer_units at 0 the field holds an eighth of it,
  // that is bytes.
  s->bit_rate_buffer_size = s->vbv_buffer_units != 0 ? cpb : cpb / 8;
}

// ---------------------------------------------------------------------------------------------------
// Preset rules

void Presets::RequireEqual(int32_t& field, int32_t expected, int eNumber, const char* fieldName, Mute mute,
                           const char* adjustedEnding) {
  if (field == expected) return;
  report_.Error(mute, "Preset restriction E%d(incorrect value %d): for %s %s should be equal to %d%s",
                eNumber, field, name(), fieldName, expected, report_.End(adjustedEnding));
  if (report_.adjust()) field = expected;
}

void Presets::RequireEqualSized(const EncoderSettings& s, int32_t& field, int32_t expected, int eNumber,
                                const char* fieldName) {
  if (field == expected) return;
  report_.Error(
      Mute::kMuted,
      "Preset restriction E%d(incorrect value %d): for %s %dx%d%s @%5.2f %s should be equal to %d%s", eNumber,
      field, name(), s.def_horizontal_size, s.def_vertical_size, StructureSuffix(s.interlace_mode),
      s.frame_rate, fieldName, expected, report_.End());
  if (report_.adjust()) field = expected;
}

// Levels are held as ten times their number, so 41 prints as 4.1. An unlimited level counts as
// "not chosen": it is filled in with an information message even when adjusting is off. A
// different explicit level is an error and is replaced only when adjusting.
void Presets::RequireLevel(EncoderSettings* s, int requiredLevel, bool sized) {
  if (s->level_id == h264::kLevelIdUnlimited) {
    report_.Info("Level was adjusted to %.1f.", requiredLevel / 10.0);
    s->level_id = requiredLevel;
    return;
  }
  if (s->level_id == requiredLevel) return;
  if (sized) {
    report_.Error(
        Mute::kMuted,
        "Preset restriction E%d(incorrect value %.1f): for %s %dx%d%s @%5.2f level_id should be equal to "
        "%.1f%s",
        2, s->level_id / 10.0, name(), s->def_horizontal_size, s->def_vertical_size,
        StructureSuffix(s->interlace_mode), s->frame_rate, requiredLevel / 10.0, report_.End());
  } else {
    report_.Error(Mute::kMuted,
                  "Preset restriction E%d(incorrect value %.1f): for %s level_id should be equal to %.1f%s",
                  2, s->level_id / 10.0, name(), requiredLevel / 10.0, report_.End());
  }
  if (report_.adjust()) s->level_id = requiredLevel;
}

// ---------------------------------------------------------------------------------------------------
// Family flows

int Presets::BeginTableDefaults(EncoderSettings* s, Request* r, std::span<const PresetFormat> table,
                                int* chosenRow) {
  // Clearing comes first, since it would wipe everything set before it. It also leaves no time
  // base, so SetFrameRate builds one from the code. On refusal the record holds nothing but
  // video_type.
  std::memset(s, 0, sizeof(*s));
  s->video_type = presetId_;
  // The request fields go in by address, so the check can replace them, and SetFrameRate must use
  // the code as it stands afterwards.
  const int result =
      CheckFrameRatePreset(*this, &r->width, &r->height, &r->structure, &r->frameRateCode, table, chosenRow);
  if (result == kRefused) return kRefused;
  SetFrameRate(s, r->frameRateCode);
  return result;
}

int Presets::BeginGenericDefaults(EncoderSettings* s, Request* r, const Defaults& d) {
  std::memset(s, 0, sizeof(*s));
  s->video_type = presetId_;
  // The same flow as for a table, but the fallback size, structure and rate come from d, and the
  // level is passed as unlimited.
  const int result =
      CheckFrameRatePrimary(*this, &r->width, &r->height, &r->structure, &r->frameRateCode, d.width, d.height,
                            d.structure, d.frameRateCode, h264::kLevelIdUnlimited);
  if (result == kRefused) return kRefused;
  SetFrameRate(s, r->frameRateCode);
  return result;
}

// Gives the check a code even for an unusable rate: the error is reported and 0 is returned. The
// caller must have set the adjust mode and reset the count beforehand, because this method may
// already report.
int Presets::RequestedFrameRateCode(EncoderSettings* s) {
  if (FrameRateUsable(s->frame_rate)) return FrameRateCode(s->frame_rate);
  // No code of its own: an error, which the preset's default replaces when adjusting.
  report_.Error(
      Mute::kMuted,
      "General restriction E%d(incorrect value %.2f): available range for frame_rate is %.2f..%.2f%s", 8,
      s->frame_rate, kMinFrameRate, kMaxFrameRate, report_.End(". Adjusted to default value."));
  return 0;
}

int Presets::BeginTableCheck(EncoderSettings* s, unsigned options, std::span<const PresetFormat> table,
                             int* chosenRow) {
  // The count and the adjust mode are set before anything can report. Otherwise an error from
  // RequestedFrameRateCode would be lost in the reset or handled under the mode of a previous
  // call.
  report_.ResetCount();
  report_.SetAdjust((options & TV_CHECK_ADJUST) != 0);
  fixedPictureSize_ = true;
  int code = RequestedFrameRateCode(s);
  // The crop flag is taken from the record as the host passed it, before the check below receives
  // pointers into that record.
  NoteCrop(*s);
  const int result = CheckFrameRatePreset(*this, &s->def_horizontal_size, &s->def_vertical_size,
                                          &s->interlace_mode, &code, table, chosenRow);
  // A refusal leaves the time base and frame_rate as the host supplied them.
  if (result == kRefused) return kRefused;
  SetFrameRate(s, code);
  return result;
}

// Follows the same order as BeginTableCheck but does not set fixedPictureSize_, and it takes its
// fallback values from d instead of a table row.
int Presets::BeginGenericCheck(EncoderSettings* s, unsigned options, const Defaults& d) {
  report_.ResetCount();
  report_.SetAdjust((options & TV_CHECK_ADJUST) != 0);
  int code = RequestedFrameRateCode(s);
  NoteCrop(*s);
  const int result =
      CheckFrameRatePrimary(*this, &s->def_horizontal_size, &s->def_vertical_size, &s->interlace_mode, &code,
                            d.width, d.height, d.structure, d.frameRateCode, h264::kLevelIdUnlimited);
  if (result == kRefused) return kRefused;
  SetFrameRate(s, code);
  return result;
}

// ---------------------------------------------------------------------------------------------------
// The check driver

int Presets::ChkSettings(EncoderSettings* settings, unsigned options) {
  return RunCommonChecks(settings, options);
}

// Runs the checks in a fixed order on one record. The result is kDone with no errors, kAdjusted
// when errors were found and corrected, and kRefused otherwise. A refused record may already carry
// changes made on the way.
int Presets::RunCommonChecks(EncoderSettings* settings, unsigned options) {
  EncoderSettings& s = *settings;
  report_.ResetCount();
  // The odd size and the 4:0:0 format are corrected before the adjust mode is read, so they change
  // the record even when the caller did not ask for adjusting. 1921x1081 becomes 1920x1080.
  if ((s.def_horizontal_size & 1) != 0 || (s.def_vertical_size & 1) != 0) {
    s.def_horizontal_size = s.def_horizontal_size / 2 * 2;
    s.def_vertical_size = s.def_vertical_size / 2 * 2;
    report_.Info("Provided resolution is not allowed. Adjusted to %dx%d.", s.def_horizontal_size,
                 s.def_vertical_size);
  }
  if (s.chroma_format == TV_CHROMA_400) {
    report_.Info(
        "Encoder restriction E%d(incorrect value %d): Encoder does not support 4:0:0 chroma at the moment. "
        "Adjusted to 4:2:0.",
        56, 1);
    s.chroma_format = TV_CHROMA_420;
  }
  report_.SetAdjust((options & TV_CHECK_ADJUST) != 0);

  CheckResolutionCrop(*this, s);
  // Errors in the resolution or the crop rectangle refuse the record even when adjusting, unlike
  // the errors of the groups below.
  if (report_.errors() != 0) {
    report_.Info("%d error(s) were found while checking resolution and crop rectangle parameters.",
                 report_.errors());
    return kRefused;
  }
  FitHeightToCropUnit(*this, s);

  struct Group {
    void (*check)(Presets&, EncoderSettings&);
    const char* total;
  };
  // The order counts: each group works on the record as the groups before it left it, so the bit
  // rate check sees values that have already passed the range and profile checks. Each total is a
  // format string that takes one int.
  static constexpr Group kGroups[] = {
      {CheckValueRanges, "%d error(s) were found while checking values ranges."},
      {CheckProfileRestrictions, "%d error(s) were found while checking encoder profile restrictions."},
      {CheckColour, "%d error(s) were found while checking colour restrictions."},
      {CheckSei, "%d error(s) were found during SEI assignment check."},
      {CheckCrossLogical, "%d error(s) were found during cross logical check."},
      {CheckBitrate, "%d error(s) were found while bitrate values check."},
  };
  for (const Group& group : kGroups) {
    group.check(*this, s);
    // Without adjusting, the first group that leaves errors ends the run, so its message does not
    // mix in the findings of later groups. When adjusting, the count keeps growing and is judged
    // at the end.
    if (report_.errors() != 0 && !report_.adjust()) {
      report_.Info(group.total, report_.errors());
      return kRefused;
    }
  }
  // An adjusted chroma format or picture structure brings its own crop unit: a 4:2:2 height that fits
  // fields may not fit them once the profile has made it 4:2:0.
  FitHeightToCropUnit(*this, s);

  // This must be set before CheckLevel, which receives this object. The level is read only now
  // because a group above may have changed it.
  levelAuto_ = (options & TV_CHECK_DERIVE_LEVEL) != 0 || s.level_id == h264::kLevelIdUnlimited;
  // Remembered so that the ranges are checked again only if the level check itself reported
  // something.
  const int beforeLevel = report_.errors();
  if (CheckLevel(*this, s) == kCannotAdjust) {
    report_.Info("Some parameters cannot be adjusted.");
    return kRefused;
  }
  // The level may have made the picture smaller, and the ranges that follow its size (slice_arg) with it.
  if (report_.adjust() && report_.errors() != beforeLevel) CheckValueRanges(*this, s);
  if (report_.errors() != 0 && report_.adjust()) {
    // The crop units follow the chroma format and the picture structure, which an adjustment may have
    // changed: the crop rectangle must still fit them.
    const int before = report_.errors();
    CheckResolutionCrop(*this, s);
    // The count already includes everything adjusted so far, so only its growth shows a new crop
    // problem. With 3 errors before and 5 after, the message says 2 and the record is refused.
    if (report_.errors() != before) {
      report_.Info("%d error(s) were found while checking resolution and crop rectangle parameters.",
                   report_.errors() - before);
      return kRefused;
    }
  }
  if (report_.errors() == 0) return kDone;
  if (report_.adjust()) return kAdjusted;
  report_.Info("%d error(s) were found during common validation.", report_.errors());
  return kRefused;
}

// Closes a family's check: it judges the errors of the family's own rules, then runs the common
// checks. The family's errors must be read first, because RunCommonChecks resets the count.
int Presets::FinishFamilyCheck(EncoderSettings* settings, unsigned options, bool familyAdjusted) {
  if (report_.errors() != 0 && !report_.adjust()) {
    report_.Info("%d error(s) found during %s check.", report_.errors(), name());
    return kRefused;
  }
  // Keeps the family's corrections in mind across that reset. If its rules adjusted two fields and
  // the common checks find nothing, the result is still kAdjusted unless the report is silent.
  familyAdjusted = familyAdjusted || (report_.errors() != 0 && report_.adjust());
  const int result = RunCommonChecks(settings, options);
  // The driver starts a new count; what the family's own rules adjusted still makes the record adjusted.
  if (result == kDone && familyAdjusted && !report_.silent()) return kAdjusted;
  return result;
}

}  // namespace tvh::settings
