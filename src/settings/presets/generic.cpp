// The generic presets and the simple format presets on Valid_Preset.
#include "h264/level_limits.h"
#include "settings/presets/families.h"
#include "settings/validator/checks.h"

namespace tvh::settings {
namespace {

// Ties a parameter row to its preset id. The ids have gaps, so the table is searched and not
// indexed.
struct GenericEntry {
  int presetId;
  GenericPresetParams params;
};

// Rate code, profile_id, search_range, num_reference_frames, bit_rate_mode, bit_rate, max_bit_rate, width,
// height, picture structure.
constexpr GenericEntry kGeneric[] = {
    {0, {2500, 0, 63, 1, 2, 600000, 1150000, 320, 240, 0}},
    {1, {2500, 0, 63, 1, 2, 600000, 1150000, 352, 288, 0}},
    {2, {2500, 1, 127, 4, 2, 3000000, 8000000, 704, 576, 0}},
    {4, {2500, 1, 127, 4, 2, 3000000, 8000000, 720, 576, 1}},
    {5, {2500, 3, 255, 4, 2, 6000000, 8000000, 1920, 1080, 1}},
    {6, {2500, 4, 255, 4, 2, 6000000, 8000000, 1920, 1080, 0}},
    {7, {2500, 5, 255, 4, 2, 6000000, 8000000, 1920, 1080, 0}},
    {11, {2500, 3, 255, 4, 2, 8000000, 8000000, 1280, 720, 0}},
    {12, {2500, 3, 511, 4, 2, 10000000, 10000000, 1920, 1080, 1}},
    {16, {1499, 0, 63, 3, 0, 384000, 384000, 320, 240, 0}},
    {17, {2500, 4, 0, 0, 0, 54300000, 54300000, 1440, 1080, 1}},
    {25, {1500, 0, 63, 1, 2, 256000, 384000, 352, 288, 0}},
    {27, {2500, 1, 127, 4, 0, 2000000, 2000000, 720, 576, 1}},
    {28, {2500, 3, 255, 4, 0, 10000000, 10000000, 1920, 1080, 1}},
    {30, {2997, 1, 127, 4, 2, 2000000, 3000000, 720, 480, 2}},
    {31, {5994, 3, 144, 4, 2, 6000000, 8000000, 1280, 720, 0}},
    {32, {2997, 3, 144, 4, 2, 10000000, 12000000, 1920, 1080, 2}},
    {64, {2500, 3, 511, 4, 2, 20000000, 24000000, 1920, 1080, 1}},
};

}  // namespace

// The result refers to constant data that lives as long as the program, so callers may keep the
// reference. The fallback is the first entry by position, which means that id 0 must stay at the
// head of the table.
const GenericPresetParams& GenericParamsOf(int presetId) {
  for (const GenericEntry& entry : kGeneric) {
    if (entry.presetId == presetId) return entry.params;
  }
  return kGeneric[0].params;
}

// Checks the request first and fills the settings only if it was not refused. The result of that
// first step is returned at the end, so the caller still learns whether the request was adjusted.
int Valid_Preset::SetDefaults(EncoderSettings* s, int width, int height, int structure, double frameRate) {
  // Passed by address below. From then on the code reads the size and structure from this object
  // and not from the arguments, since the first step may have changed them.
  Request request{width, height, structure, FrameRateCode(frameRate)};
  const int result = BeginGenericDefaults(
      s, &request, {params_.width, params_.height, params_.structure, params_.frameRateCode});
  if (result == kRefused) return kRefused;
  // The generic presets set no level limit of their own, so they pass the unlimited level id in
  // place of a real one.
  SetBasicSettings(s, params_.profileId, h264::kLevelIdUnlimited, params_.searchRange,
                   params_.referenceFrames, request.width, request.height, request.structure);
  SetBitrate(s, params_.bitRateMode, params_.bitRate, params_.maxBitRate);
  // Clears the counter last, so that reports raised while filling the defaults are not left in it.
  report_.ResetCount();
  return result;
}

// Applies the format check and the shared finish with no family rules in between. An adjustment
// made by the first step is passed on as a flag so that the final result can reflect it.
int Valid_Preset::ChkSettings(EncoderSettings* s, unsigned options) {
  const int result = BeginGenericCheck(
      s, options, {params_.width, params_.height, params_.structure, params_.frameRateCode});
  if (result == kRefused) return kRefused;
  return FinishFamilyCheck(s, options, result == kAdjusted);
}

int Main_Preset::SetDefaults(EncoderSettings* s, int width, int height, int structure, double frameRate) {
  const int result = Valid_Preset::SetDefaults(s, width, height, structure, frameRate);
  if (result == kRefused) return kRefused;
  // Written after the common filling, as in the other subclasses, so that these values replace
  // whatever Valid_Preset stored. A refused request returns before this point and gets none of
  // them.
  s->reordering_delay = 4;
  s->b_slice_reference = 1;
  s->b_slice_pyramid = 1;
  return result;
}

int High_Preset::SetDefaults(EncoderSettings* s, int width, int height, int structure, double frameRate) {
  const int result = Valid_Preset::SetDefaults(s, width, height, structure, frameRate);
  if (result == kRefused) return kRefused;
  s->reordering_delay = 3;
  // The two thresholds build on each other: id 5 passes neither, id 6 gets 10-bit samples, and id
  // 7 gets 10-bit samples and 4:2:2 chroma.
  if (presetId() >= 6) {
    s->bit_depth_luma = 10;
    s->bit_depth_chroma = 10;
  }
  if (presetId() >= 7) s->chroma_format = TV_CHROMA_422;
  return result;
}

int HDTV_Preset::SetDefaults(EncoderSettings* s, int width, int height, int structure, double frameRate) {
  const int result = Valid_Preset::SetDefaults(s, width, height, structure, frameRate);
  if (result == kRefused) return kRefused;
  s->reordering_delay = 3;
  return result;
}

int ThreeGP_Preset::SetDefaults(EncoderSettings* s, int width, int height, int structure, double frameRate) {
  const int result = Valid_Preset::SetDefaults(s, width, height, structure, frameRate);
  if (result == kRefused) return kRefused;
  s->reordering_delay = 1;
  return result;
}

int OneSEG_Preset::SetDefaults(EncoderSettings* s, int width, int height, int structure, double frameRate) {
  const int result = Valid_Preset::SetDefaults(s, width, height, structure, frameRate);
  if (result == kRefused) return kRefused;
  s->hrd_maintain = 1;
  s->log2_max_frame_num = 7;
  // In H.264, picture order count type 2 derives output order from decoding order, so this stream
  // cannot reorder pictures.
  s->pic_order_cnt_type = 2;
  s->vui_presentation = 193;
  s->hrd_preview = 0;
  s->buffering = 0;
  s->encoding_buffering = 0;
  return result;
}

int IntraHigh10_Preset::SetDefaults(EncoderSettings* s, int width, int height, int structure,
                                    double frameRate) {
  const int result = Valid_Preset::SetDefaults(s, width, height, structure, frameRate);
  if (result == kRefused) return kRefused;
  s->hrd_maintain = 1;
  // With an IDR interval of one there is nothing to predict from earlier pictures, so adaptive
  // B-frames and weighted prediction are switched off below.
  s->idr_interval = 1;
  s->reordering_delay = 1;
  s->adaptive_b_frames = 0;
  s->me_weighted_p_mode = 0;
  s->me_weighted_b_mode = 0;
  s->bit_depth_luma = 10;
  s->bit_depth_chroma = 10;
  s->hrd_preview = 0;
  s->buffering = 0;
  s->encoding_buffering = 0;
  return result;
}

int DVB_Preset::SetDefaults(EncoderSettings* s, int width, int height, int structure, double frameRate) {
  const int result = Valid_Preset::SetDefaults(s, width, height, structure, frameRate);
  if (result == kRefused) return kRefused;
  // Tests the size stored in the settings and not the arguments, because the common filling may
  // have changed the request. With 12:11 samples, 704 of the 720 columns span 768 square pixels,
  // which is 4:3 against 576 lines.
  if (s->def_horizontal_size == 720 && s->def_vertical_size == 576) {
    s->sar_width = 12;
    s->sar_height = 11;
  }
  s->hrd_maintain = 1;
  s->idr_interval = 33;
  s->min_idr_interval = 5;
  s->reordering_delay = 2;
  s->b_slice_reference = 0;
  s->b_slice_pyramid = 0;
  s->pic_ar_x = -1;
  s->pic_ar_y = -1;
  s->write_au_delimiters = 1;
  s->entropy_coding_mode = 1;
  return result;
}

int IPTV_Preset::SetDefaults(EncoderSettings* s, int width, int height, int structure, double frameRate) {
  const int result = Valid_Preset::SetDefaults(s, width, height, structure, frameRate);
  if (result == kRefused) return kRefused;
  // The 480-line counterpart uses 10:11 samples: 704 columns span 640 square pixels, which is 4:3
  // against 480 lines. Other sizes keep the aspect ratio from the common filling.
  if (s->def_horizontal_size == 720 && s->def_vertical_size == 480) {
    s->sar_width = 10;
    s->sar_height = 11;
  }
  s->write_au_delimiters = 1;
  s->write_seq_par_set = 1;
  s->write_pic_par_set = 2;
  s->write_seq_end_code = 1;
  s->fixed_frame_rate = 1;
  s->hrd_maintain = 1;
  s->bottom_field_pic_order_in_frame_present = 1;
  s->constrained_ref_list = 1;
  return result;
}

int DVD_Preset::SetDefaults(EncoderSettings* s, int width, int height, int structure, double frameRate) {
  const int result = Valid_Preset::SetDefaults(s, width, height, structure, frameRate);
  if (result == kRefused) return kRefused;
  if (s->def_horizontal_size == 720 && s->def_vertical_size == 576) {
    s->sar_width = 12;
    s->sar_height = 11;
  }
  s->hrd_maintain = 1;
  s->idr_interval = 18;
  s->reordering_delay = 3;
  // Only id 64 gets these three fields; another id served by this class keeps the common values.
  if (presetId() == 64) {
    s->constrained_ref_list = 1;
    s->write_single_sei = 1;
    s->write_pic_par_set = 2;
  }
  s->bottom_field_pic_order_in_frame_present = 1;
  return result;
}

}  // namespace tvh::settings
