#include "core/headers/configure_from_headers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "h264/level_limits.h"
#include "h264/scan_tables.h"
#include "settings/coarsest_coding.h"

namespace tvh {
namespace {

// Table E-1: the sample aspect ratios of aspect_ratio_idc 1..16.
constexpr uint16_t kSampleAspectRatios[16][2] = {{1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11},
                                                 {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11}, {64, 33},
                                                 {160, 99}, {4, 3},   {3, 2},   {2, 1}};

// Bits of vui_presentation.
constexpr int32_t kVuiDetailed = 0x1, kVuiAspect = 0x2, kVuiOverscan = 0x4, kVuiSignal = 0x8,
                  kVuiColour = 0x10, kVuiTiming = 0x40, kVuiPicStruct = 0x200, kVuiRestriction = 0x400;

bool HasChromaSyntax(uint8_t profile) {
  return profile == 100 || profile == 110 || profile == 122 || profile == 144 || profile == 44 ||
         profile == 83 || profile == 86 || profile == 118 || profile == 128 || profile == 138 ||
         profile == 244;
}

// A scan-order list into a raster-order settings list.
void CopyList(const uint8_t* scanOrder, int size, uint8_t* raster, bool useDefault) {
  const uint8_t* scan = size == 16 ? h264::kZigzag4x4 : h264::kZigzag8x8;
  for (int k = 0; k < size; ++k) raster[scan[k]] = useDefault ? 0 : scanOrder[k];
}

template <typename... Args>
void Print(HeaderPrinter print, const char* format, Args... args) {
  if (print) print(format, args...);
}

// The HRD rate and buffer of schedule values, refused when the settings cannot hold them.
bool ApplyHrd(const Parsets::HrdRecord& hrd, EncoderSettings* s, HeaderPrinter print) {
  uint64_t rate = (uint64_t{hrd.bit_rate_value_minus1} + 1) << (6 + hrd.bit_rate_scale);
  uint64_t cpbBits = (uint64_t{hrd.cpb_size_value_minus1} + 1) << (4 + hrd.cpb_size_scale);
  if (rate > INT32_MAX || cpbBits / 8 > INT32_MAX) {
    Print(print, "H.264/AVC Error: HRD bit rate %llu or CPB size %llu is unsupported.",
          static_cast<unsigned long long>(rate), static_cast<unsigned long long>(cpbBits));
    return false;
  }
  s->hrd_maintain = 1;
  s->bit_rate_mode = hrd.cbr_flag ? TV_RATE_CBR : TV_RATE_VBR;
  s->bit_rate = s->max_bit_rate = static_cast<int32_t>(rate);
  s->bit_rate_buffer_size = static_cast<int32_t>(cpbBits / 8);
  s->bit_rate_scale = hrd.bit_rate_scale;
  s->cpb_size_scale = hrd.cpb_size_scale;
  return true;
}

int32_t LevelIdOf(const Parsets::seq_par_set& sps) {
  return h264::LevelIdOfSps(sps.profile_idc, sps.level_idc, sps.constraint_set_flag[3] != 0);
}

// The most frames a second that the level's macroblock rate carries (Table A-1), rounded down to
// hundredths.
double LevelFrameRate(const Parsets::seq_par_set& sps) {
  const int64_t frameMbs = int64_t{sps.pic_width_in_mbs_minus1 + 1} *
                           (sps.pic_height_in_map_units_minus1 + 1) * (2 - sps.frame_mbs_only_flag);
  const double rate = std::floor(100.0 * h264::GetMaxMBPS(LevelIdOf(sps)) / static_cast<double>(frameMbs));
  return std::max(rate, 1.0) / 100.0;
}

// The largest time_scale of the settings.
constexpr uint32_t kMaxTimeScale = 27000000;

// The largest reordering_delay of the settings.
constexpr int32_t kMaxReorderingDelay = 11;

// The picture structure that the stream's reference frames and order counts can hold: B pictures only
// where the stream can have them, B references only where its reference frames keep them.
void FitReferenceStructure(const Parsets::seq_par_set& sps, bool intraOnly, EncoderSettings* s) {
  // No picture waits for a later one without inter prediction, in Baseline (no B slices), where
  // pictures are output in decoding order (pic_order_cnt_type 2, 8.2.1.3), or with fewer than two
  // reference frames (a B picture keeps the anchors on both sides).
  if (intraOnly || s->profile_id == TV_PROFILE_BASELINE || sps.pic_order_cnt_type == 2 ||
      s->num_reference_frames < 2) {
    s->reordering_delay = 1;
  }
  // A B picture lies within half the range of pic_order_cnt_lsb of the anchor after it (8.2.1.1), at two
  // counts a frame.
  const int32_t pocFrames = (1 << std::clamp(s->log2_max_poc, 4, 16)) / 4;
  s->reordering_delay = std::clamp(s->reordering_delay, 1, std::min(kMaxReorderingDelay, pocFrames));
  const int32_t bFrames = s->reordering_delay - 1;
  // B references need half the anchor distance in reference frames; a pyramid needs three B pictures.
  if (bFrames == 0 || s->num_reference_frames < s->reordering_delay / 2) s->b_slice_reference = 0;
  if (bFrames < 3 || s->b_slice_reference == 0) s->b_slice_pyramid = 0;
  if (bFrames == 0) {
    s->adaptive_b_frames = s->leading_b_frames = 0;
    s->me_weighted_b_mode = 0;
  }
}

// Whether the record keeps a buffer model that the rate control holds to.
bool KeepsBufferModel(const EncoderSettings& s) {
  return s.hrd_maintain != 0 && s.bit_rate_mode != TV_RATE_CONST_QP && s.bit_rate_mode != TV_RATE_INTRA;
}

// What the stream leaves unsaid, or implies beyond its syntax, taken as the settings check accepts it for
// the stream's profile and level: the defaults came from a generic preset for its own structure and rate.
void FitUnsaidSettings(const Parsets::seq_par_set& sps, EncoderSettings* s) {
  const bool intraProfile =
      (sps.profile_idc == 110 || sps.profile_idc == 122) && sps.constraint_set_flag[3] != 0;
  // max_num_ref_frames 0 leaves no picture to predict from (7.4.2.1.1): every picture is intra, and in
  // the intra profiles every picture is an IDR picture (A.2.8, A.2.9).
  const bool intraOnly = sps.max_num_ref_frames == 0 || intraProfile;
  if (intraOnly) {
    s->idr_interval = s->min_idr_interval = 1;
    if (intraProfile) s->idr_frequency = 1;
    s->vcsd_mode = 0;
    s->me_weighted_p_mode = 0;
  }
  FitReferenceStructure(sps, intraOnly, s);

  // The search range, the stream's or the preset's, within the vertical range of the level (Table A-1),
  // which every level keeps within the range of the setting. (The largest vector length, 16, is what
  // many encoders write for no restriction at all.)
  s->search_range = std::clamp(s->search_range, 0, h264::GetMaxVmvR(s->level_id));
  if (s->search_range == 0) {
    s->me_subpel_mode = 0;
    s->inter_search_shape = 0;
    s->fast_sub_block_me = 0;
  }

  // Without HRD parameters the stream's rate and buffer are those of its level (E.2.2 infers them from
  // MaxBR and MaxCPB). The preset's stay where they fit, and an intra-only stream takes the level's peak
  // rate and buffer, which its I pictures need. A value taken from the level takes the scale that
  // carries it.
  const bool hrdGiven = sps.vui_parameters_present_flag &&
                        (sps.vui.nal_hrd_parameters_present_flag || sps.vui.vcl_hrd_parameters_present_flag);
  if (!hrdGiven) {
    const int32_t levelRate = h264::GetMaxBR(0, s->profile_id, s->level_id);
    if (s->max_bit_rate > levelRate || intraOnly) {
      s->max_bit_rate = levelRate;
      s->bit_rate = std::min(s->bit_rate, levelRate);
      s->bit_rate_scale = 0;
    }
    const int64_t levelCpb = h264::GetMaxCPB(0, s->profile_id, s->level_id);
    const int64_t levelBuffer = s->vbv_buffer_units == 0 ? levelCpb / 8 : levelCpb;
    if (s->bit_rate_buffer_size > levelBuffer || intraOnly) {
      s->bit_rate_buffer_size = static_cast<int32_t>(levelBuffer);
      s->cpb_size_scale = 0;
    }
  }
  // Under a rate control that keeps the buffer model, intra periods and scene cuts no shorter than the
  // peak rate carries their I pictures at the coarsest coding.
  if (KeepsBufferModel(*s)) {
    if (!intraOnly) s->idr_interval = settings::CarriedIntraPeriodOf(*s);
    s->min_idr_interval = settings::SceneCutDistanceOf(*s);
  }
}

// How many clock ticks the stream's frames last, as its picture timing shows it.
enum class FrameTicks {
  kTwo,   // as the VUI's frame rate counts them (E.2.1)
  kOne,   // the second picture is removed one tick after the first, as a doubled tick writes them
  kOpen,  // a single timed frame, whose duration nothing in the stream shows
};

// The ticks a frame lasts, read from the picture timing of the stream's first two pictures, both frames:
// one where the second is removed one clock tick after the first. Read from the first access unit's
// buffering period on, up to the second picture.
FrameTicks TicksOfFrames(const uint8_t* data, uint64_t size, const Parsets::seq_par_set& sps) {
  if (!sps.vui_parameters_present_flag || !sps.vui.timing_info_present_flag) return FrameTicks::kTwo;
  const Parsets::VuiRecord& v = sps.vui;
  if (!v.nal_hrd_parameters_present_flag && !v.vcl_hrd_parameters_present_flag) return FrameTicks::kTwo;
  const Parsets::HrdRecord& hrd = v.nal_hrd_parameters_present_flag ? v.nalHrd : v.vclHrd;
  // A slice header up to field_pic_flag fits in its first bytes.
  constexpr uint64_t kSliceHeadBytes = 32;
  HeaderBitReader reader;
  bool buffering = false, timed = false, firstBuffered = false;
  uint32_t removalDelay = 0;
  int pictures = 0;
  const uint8_t* unit;
  uint64_t unitSize;
  while (FindNextNalUnit(data, size, unit, unitSize)) {
    if (unitSize == 0) continue;
    if (!reader.Load(unit, (unit[0] & 31) == 6 ? unitSize : std::min(unitSize, kSliceHeadBytes)))
      return FrameTicks::kTwo;
    const uint32_t type = reader.ReadBits(8) & 31;
    if (type == 6) {
      // sei_message()s (7.3.2.3.1): payload type and size in bytes of 255 and a last byte each.
      while (reader.BitsLeft() > 16 && !reader.HasError()) {
        uint32_t payloadType = 0, payloadSize = 0, byte;
        while ((byte = reader.ReadBits(8)) == 255) payloadType += 255;
        payloadType += byte;
        while ((byte = reader.ReadBits(8)) == 255) payloadSize += 255;
        payloadSize += byte;
        const int32_t end = reader.BitsLeft() - static_cast<int32_t>(8 * payloadSize);
        if (payloadType == 0) buffering = true;
        if (payloadType == 1) {
          removalDelay = reader.ReadBits(hrd.cpb_removal_delay_length_minus1 + 1);
          timed = true;
        }
        if (end < 0) return FrameTicks::kTwo;
        reader.SkipBits(reader.BitsLeft() - end);
      }
    } else if (type == 1 || type == 5) {
      if (reader.ReadUe() != 0) continue;  // a later slice of the picture
      reader.ReadUe();                     // slice_type
      reader.ReadUe();                     // pic_parameter_set_id
      if (sps.separate_colour_plane_flag) reader.ReadBits(2);
      reader.ReadBits(sps.log2_max_frame_num_minus4 + 4);
      const bool field = !sps.frame_mbs_only_flag && reader.ReadBits(1) != 0;
      if (reader.HasError() || field || !timed) return FrameTicks::kTwo;
      if (pictures == 0) {
        firstBuffered = buffering;
      } else {
        // The second picture's delay counts from the first picture's removal (C.1.2).
        return firstBuffered && removalDelay == 1 ? FrameTicks::kOne : FrameTicks::kTwo;
      }
      ++pictures;
      buffering = timed = false;
    }
  }
  return pictures == 1 && firstBuffered ? FrameTicks::kOpen : FrameTicks::kTwo;
}

// The record's CPB size in bits.
double CpbBitsOf(const EncoderSettings& s) {
  return s.vbv_buffer_units == 0 ? 8.0 * s.bit_rate_buffer_size : s.bit_rate_buffer_size;
}

// Whether the record's CPB holds the four frames at its peak rate that the check asks, as the HRD
// parameters carry them; a record that keeps no buffer model holds them.
bool BufferHoldsFourFrames(const EncoderSettings& s) {
  return !KeepsBufferModel(s) || CpbBitsOf(s) >= static_cast<double>(settings::FourFrameCpbBitsOf(s));
}

// Whether the record's peak rate carries its intra period at the coarsest coding and its CPB the four
// frames that the check asks, at the frame rate of its time base; a record that keeps no buffer model does.
bool BufferModelHoldsAtTimeBase(const EncoderSettings& s) {
  return !KeepsBufferModel(s) ||
         (s.frame_rate <= settings::CarriedFrameRateOf(s) && BufferHoldsFourFrames(s));
}

// A stream without timing information leaves its frame rate unsaid: `rate` (30, or the most its level
// carries), moved where its buffer model is one the rate control keeps when one is: its peak rate carries
// the intra period at the coarsest coding, and its CPB holds four frames at the peak rate. To hundredths,
// within the level's most.
double UnsaidFrameRate(const EncoderSettings& s, double rate, double levelRate) {
  if (!KeepsBufferModel(s)) return rate;
  const double highest = std::min(std::floor(100.0 * settings::CarriedFrameRateOf(s)) / 100.0, levelRate);
  const double cpbBits = CpbBitsOf(s);
  const double lowest = std::ceil(100.0 * 4.0 * s.max_bit_rate / std::max(cpbBits, 1.0)) / 100.0;
  if (lowest > highest || highest < 0.01) return rate;
  return std::clamp(rate, lowest, highest);
}

}  // namespace

bool ReadSpsPictureFormat(const Parsets::seq_par_set& sps, uint32_t& profileId, uint32_t& width,
                          uint32_t& height, double& frameRate, uint32_t& pictureStructure,
                          HeaderPrinter print) {
  switch (sps.profile_idc) {
    case 66:
      profileId = TV_PROFILE_BASELINE;
      if (sps.constraint_set_flag[1] != 1) {
        Print(print,
              "H.264/AVC Error: Baseline profile is not supported without constraint_set1_flag set to 1 "
              "(Constrained Baseline supported only). Constrained Baseline profile will be set.");
      }
      break;
    case 77:
      profileId = TV_PROFILE_MAIN;
      break;
    case 100:
      profileId = TV_PROFILE_HIGH;
      break;
    case 110:
      profileId = TV_PROFILE_HIGH10;
      break;
    case 122:
      profileId = TV_PROFILE_HIGH422;
      break;
    default:
      Print(print, "H.264/AVC Error: profile %u is unsupported.", static_cast<unsigned>(sps.profile_idc));
      return false;
  }
  uint32_t chroma = profileId <= TV_PROFILE_MAIN ? 1 : sps.chroma_format_idc;
  uint32_t subWidth = (chroma == 1 || chroma == 2) ? 2 : 1;
  uint32_t subHeight = chroma == 1 ? 2 : 1;
  uint32_t frameFactor = 2 - sps.frame_mbs_only_flag;
  uint64_t cropX = chroma == 0 ? 1 : subWidth;
  uint64_t cropY = (chroma == 0 ? 1 : subHeight) * frameFactor;
  // The reader has checked that the crop window lies inside the picture.
  width = static_cast<uint32_t>(16u * (sps.pic_width_in_mbs_minus1 + 1u) -
                                cropX * (uint64_t{sps.frame_crop_left_offset} + sps.frame_crop_right_offset));
  height =
      static_cast<uint32_t>(16u * (sps.pic_height_in_map_units_minus1 + 1u) * frameFactor -
                            cropY * (uint64_t{sps.frame_crop_top_offset} + sps.frame_crop_bottom_offset));
  frameRate = 30.0;
  if (sps.vui_parameters_present_flag && sps.vui.timing_info_present_flag && sps.vui.num_units_in_tick > 0) {
    frameRate = static_cast<double>(sps.vui.time_scale) / (2.0 * sps.vui.num_units_in_tick);
  }
  pictureStructure = sps.frame_mbs_only_flag            ? TV_PICTURE_PROGRESSIVE
                     : sps.mb_adaptive_frame_field_flag ? TV_PICTURE_MBAFF
                                                        : TV_PICTURE_INTERLACED;
  return true;
}

bool ApplySeqParSetToSettings(const Parsets::seq_par_set& sps, EncoderSettings* s, HeaderPrinter print) {
  bool ok = true;
  bool chromaSyntax = HasChromaSyntax(sps.profile_idc);
  s->level_id = LevelIdOf(sps);
  s->chroma_format = chromaSyntax ? sps.chroma_format_idc + 1 : TV_CHROMA_420;
  s->bit_depth_luma = sps.bit_depth_luma_minus8 + 8;
  s->bit_depth_chroma = sps.bit_depth_chroma_minus8 + 8;
  if (sps.seq_scaling_matrix_present_flag) {
    s->use_scaling_matrix = 1;
    uint8_t* lists4x4[6] = {s->intra_y_4x4_scaling_list,  s->intra_cb_4x4_scaling_list,
                            s->intra_cr_4x4_scaling_list, s->inter_y_4x4_scaling_list,
                            s->inter_cb_4x4_scaling_list, s->inter_cr_4x4_scaling_list};
    for (int i = 0; i < 8; ++i) {
      s->scaling_list_present[i] = sps.scaling.present[i];
      if (!sps.scaling.present[i]) continue;
      bool useDefault = sps.scaling.useDefault[i] != 0;
      if (i < 6) {
        CopyList(sps.scaling.list4x4[i], 16, lists4x4[i], useDefault);
      } else {
        CopyList(sps.scaling.list8x8[i - 6], 64,
                 i == 6 ? s->intra_y_8x8_scaling_list : s->inter_y_8x8_scaling_list, useDefault);
      }
    }
  }
  s->log2_max_frame_num = sps.log2_max_frame_num_minus4 + 4;
  if (sps.pic_order_cnt_type == 0) {
    s->pic_order_cnt_type = 0;
    s->log2_max_poc = sps.log2_max_pic_order_cnt_lsb_minus4 + 4;
  } else if (sps.pic_order_cnt_type == 2) {
    s->pic_order_cnt_type = 2;
  } else {
    Print(print, "H.264/AVC Error: pic_order_cnt_type = %u is unsupported.",
          static_cast<unsigned>(sps.pic_order_cnt_type));
    ok = false;
  }
  s->num_reference_frames = sps.max_num_ref_frames;
  s->frame_num_gaps_allowed_flag = sps.gaps_in_frame_num_value_allowed_flag;
  if (sps.direct_8x8_inference_flag != 1) {
    Print(print, "H.264/AVC Error: direct_8x8_inference_flag = %u is unsupported.",
          static_cast<unsigned>(sps.direct_8x8_inference_flag));
    ok = false;
  }
  s->vui_presentation = kVuiDetailed;
  if (!sps.vui_parameters_present_flag) return ok;

  const Parsets::VuiRecord& v = sps.vui;
  int32_t bits = kVuiDetailed;
  if (v.aspect_ratio_info_present_flag) {
    bits |= kVuiAspect;
    if (v.aspect_ratio_idc == 255) {
      s->sar_width = v.sar_width;
      s->sar_height = v.sar_height;
      s->extended_sar = 1;
    } else if (v.aspect_ratio_idc >= 1 && v.aspect_ratio_idc <= 16) {
      s->sar_width = kSampleAspectRatios[v.aspect_ratio_idc - 1][0];
      s->sar_height = kSampleAspectRatios[v.aspect_ratio_idc - 1][1];
      s->extended_sar = 0;
    }
  }
  if (v.overscan_info_present_flag) bits |= kVuiOverscan;  // the settings carry no overscan value
  if (v.video_signal_type_present_flag) {
    bits |= kVuiSignal;
    s->video_format = v.video_format;
    s->video_full_range = v.video_full_range_flag;
    s->convert_pixel_range = v.video_full_range_flag ? 4 : 3;
  }
  if (v.colour_description_present_flag) {
    bits |= kVuiColour;
    s->colour_description_present = 1;
    s->colour_primaries = v.colour_primaries;
    s->transfer_characteristics = v.transfer_characteristics;
    s->matrix_coefficients = v.matrix_coefficients;
  }
  if (v.chroma_loc_info_present_flag) {
    Print(print, "H.264/AVC Error: chroma_loc_info_present_flag = %u is unsupported.",
          static_cast<unsigned>(v.chroma_loc_info_present_flag));
    ok = false;
  }
  if (v.timing_info_present_flag) {
    bits |= kVuiTiming;
    // The settings count frames: time_scale / num_units_in_tick is the frame rate, half the tick rate of
    // the VUI (whose ticks are fields).
    if (v.time_scale % 2 == 0) {
      s->num_units_in_tick = v.num_units_in_tick;
      s->time_scale = v.time_scale / 2;
    } else if (v.num_units_in_tick <= UINT32_MAX / 2) {
      s->num_units_in_tick = 2 * v.num_units_in_tick;
      s->time_scale = v.time_scale;
    } else {
      Print(print, "H.264/AVC Error: num_units_in_tick = %u is unsupported.", v.num_units_in_tick);
      ok = false;
    }
    s->fixed_frame_rate = v.fixed_frame_rate_flag;
  }
  if (v.pic_struct_present_flag) bits |= kVuiPicStruct;
  if (v.nal_hrd_parameters_present_flag) {
    ok = ApplyHrd(v.nalHrd, s, print) && ok;
    bits |= TV_VUI_NAL_HRD;
    if (v.vcl_hrd_parameters_present_flag) bits |= TV_VUI_VCL_HRD;
  } else if (v.vcl_hrd_parameters_present_flag) {
    ok = ApplyHrd(v.vclHrd, s, print) && ok;
    bits |= TV_VUI_VCL_HRD;
  } else {
    s->hrd_maintain = 1;
    s->bit_rate_mode = TV_RATE_VBR;
  }
  bool fewReorders = false;
  if (v.bitstream_restriction_flag) {
    bits |= kVuiRestriction;
    s->allow_out_of_pic_mvs = v.motion_vectors_over_pic_boundaries_flag;
    // Vectors of 2^length quarter samples reach 2^length / 4 - 1 whole samples.
    const int length = std::min(v.log2_max_mv_length_horizontal, v.log2_max_mv_length_vertical);
    s->search_range = static_cast<int32_t>(std::max<int64_t>((int64_t{1} << length) / 4 - 1, 0));
    switch (v.max_num_reorder_frames) {
      case 0:
        s->reordering_delay = 1;
        fewReorders = true;
        break;
      case 1:
        // Two B pictures that are no references: one waits for output at a time.
        s->reordering_delay = 3;
        s->b_slice_reference = s->b_slice_pyramid = 0;
        fewReorders = true;
        break;
      case 2:
        s->reordering_delay = 4;
        s->b_slice_reference = s->b_slice_pyramid = 1;
        break;
      default:
        s->reordering_delay = v.max_num_reorder_frames + 1;
        s->b_slice_reference = 1;
        s->b_slice_pyramid = 0;
        break;
    }
  } else {
    s->reordering_delay = 4;
    s->b_slice_reference = s->b_slice_pyramid = 1;
  }
  if (!fewReorders) s->constrained_ref_list = 2;
  s->vui_presentation = bits;
  return ok;
}

bool ApplyPicParSetToSettings(const Parsets::pic_par_set& pps, EncoderSettings* s, HeaderPrinter print) {
  bool ok = true;
  s->entropy_coding_mode = pps.entropy_coding_mode_flag;
  s->bottom_field_pic_order_in_frame_present = pps.bottom_field_pic_order_in_frame_present_flag;
  if (pps.num_slice_groups_minus1 != 0) {
    Print(print, "H.264/AVC Error: num_slice_groups_minus1 = %u is unsupported.",
          static_cast<unsigned>(pps.num_slice_groups_minus1));
    ok = false;
  }
  if (pps.num_ref_idx_l0_default_active_minus1 + 1 != s->num_reference_frames) {
    s->max_l0_active = pps.num_ref_idx_l0_default_active_minus1 + 1;
    s->max_l1_active = pps.num_ref_idx_l1_default_active_minus1 + 1;
    s->me_extra_mode = 1;  // the active-count override: the reference management uses these counts
  }
  s->me_weighted_p_mode = pps.weighted_pred_flag;
  s->me_weighted_b_mode = pps.weighted_bipred_idc;
  if (pps.weighted_bipred_idc == 2) {
    Print(print, "H.264/AVC Error: weighted_bipred_idc = %u is unsupported.",
          static_cast<unsigned>(pps.weighted_bipred_idc));
    ok = false;
  }
  s->pic_init_qp = pps.pic_init_qp_minus26 + 26;
  s->pic_init_qs = pps.pic_init_qs_minus26 + 26;
  s->cb_offset = pps.chroma_qp_index_offset;
  s->cr_offset = pps.second_chroma_qp_index_offset;
  s->use_deblocking_filter = pps.deblocking_filter_control_present_flag;
  s->constrained_intra_pred = pps.constrained_intra_pred_flag;
  s->enable_intra_8x8 = s->enable_inter_8x8 = pps.transform_8x8_mode_flag;
  if (pps.pic_scaling_matrix_present_flag) {
    Print(print, "H.264/AVC Error: pic scaling matrices are not supported.");
    ok = false;
  }
  return ok;
}

int ConfigureFromHeaders(const uint8_t* data, uint64_t size, EncoderSettings* out, HeaderPrinter print,
                         FillPresetDefaults fillDefaults, void* context) {
  const uint8_t* const start = data;
  const uint64_t length = size;
  HeaderBitReader spsReader, ppsReader, otherReader;
  std::unique_ptr<Parsets::par_set> sps, pps;
  bool ppsSeen = false;  // a PPS unit came, even one discarded for want of an SPS
  const uint8_t* unit;
  uint64_t unitSize;
  while ((!sps || !pps) && FindNextNalUnit(data, size, unit, unitSize)) {
    HeaderBitReader& reader = !sps ? spsReader : !pps ? ppsReader : otherReader;
    if (!reader.Load(unit, unitSize)) return 1;
    std::unique_ptr<Parsets::par_set> set = Parsets::CreateParSet(&reader);
    if (set->GetNalUnitType() == 8) ppsSeen = true;
    if (set->GetNalUnitType() == 7 && !sps) {
      if (set->Parse()) sps = std::move(set);
    } else if (set->GetNalUnitType() == 8 && sps && !pps) {
      static_cast<Parsets::pic_par_set*>(set.get())->SetSeqParSet(
          static_cast<Parsets::seq_par_set*>(sps.get()));
      if (set->Parse()) pps = std::move(set);
    }
  }
  if (!sps) {
    Print(print,
          ppsSeen ? "H.264/AVC Error: SPS wasn't read." : "H.264/AVC Error: SPS and PPS weren't read.");
    return 1;
  }
  if (!pps) {
    Print(print, "H.264/AVC Error: PPS wasn't read.");
    return 1;
  }
  const auto& seq = *static_cast<Parsets::seq_par_set*>(sps.get());
  const auto& pic = *static_cast<Parsets::pic_par_set*>(pps.get());
  uint32_t profileId, width, height, structure;
  double rate;
  if (!ReadSpsPictureFormat(seq, profileId, width, height, rate, structure, print)) return 1;
  static constexpr int32_t kPresetOfProfile[6] = {0, 2, 0, 5, 6, 7};
  // The record at a frame rate: the generic preset's defaults for the stream's format and that rate, what
  // the stream says, and what it leaves unsaid.
  // Frames that last a tick run at the tick rate, a doubled tick as the settings write it. (The HRD times
  // field pictures by plain ticks, where the settings keep no doubled one.)
  const Parsets::VuiRecord& vui = seq.vui;
  const bool halved = vui.time_scale % 2 == 0 && vui.num_units_in_tick % 2 == 0;
  const FrameTicks ticks = structure != TV_PICTURE_INTERLACED && (halved || vui.time_scale <= kMaxTimeScale)
                               ? TicksOfFrames(start, length, seq)
                               : FrameTicks::kTwo;
  auto configure = [&](double frameRate, bool doubledTick, EncoderSettings* s) {
    std::memset(s, 0, sizeof(EncoderSettings));
    if (fillDefaults &&
        !fillDefaults(context, kPresetOfProfile[profileId], width, height, structure, frameRate, s)) {
      return false;
    }
    s->profile_id = static_cast<int32_t>(profileId);
    if (!ApplySeqParSetToSettings(seq, s, print) || !ApplyPicParSetToSettings(pic, s, print)) return false;
    if (doubledTick) {
      s->tick_doubling = 1;
      s->time_scale = halved ? vui.time_scale / 2 : vui.time_scale;
      s->num_units_in_tick = halved ? vui.num_units_in_tick / 2 : vui.num_units_in_tick;
    }
    FitUnsaidSettings(seq, s);
    return true;
  };
  auto settings = std::make_unique<EncoderSettings>();
  if (seq.vui_parameters_present_flag && seq.vui.timing_info_present_flag) {
    const bool doubledTick = ticks == FrameTicks::kOne;
    if (!configure(doubledTick ? 2 * rate : rate, doubledTick, settings.get())) return 1;
    // A single frame may last two ticks or one: it takes the doubled tick only where that alone keeps its
    // buffer model.
    if (ticks == FrameTicks::kOpen && !BufferHoldsFourFrames(*settings) && 2 * rate <= LevelFrameRate(seq)) {
      auto doubled = std::make_unique<EncoderSettings>();
      if (configure(2 * rate, true, doubled.get()) && BufferHoldsFourFrames(*doubled) &&
          2 * rate <= settings::CarriedFrameRateOf(*doubled)) {
        settings = std::move(doubled);
      }
    }
  } else {
    const double levelRate = LevelFrameRate(seq);
    rate = std::min(rate, levelRate);
    if (!configure(rate, false, settings.get())) return 1;
    const double fitted = UnsaidFrameRate(*settings, rate, levelRate);
    if (fitted != rate && !configure(fitted, false, settings.get())) return 1;
    // The record counts the fitted rate in whole ticks of its time base, a little off it: where that
    // leaves the rate beyond a bound of the buffer model that it lay at, a hundredth further in, if the
    // buffer model holds there.
    if (fitted != rate && !BufferModelHoldsAtTimeBase(*settings)) {
      const double step = settings->frame_rate > settings::CarriedFrameRateOf(*settings) ? -0.01 : 0.01;
      auto inner = std::make_unique<EncoderSettings>();
      if (configure(std::round(100.0 * (fitted + step)) / 100.0, false, inner.get()) &&
          BufferModelHoldsAtTimeBase(*inner))
        settings = std::move(inner);
    }
    // Where no frame rate keeps the buffer model that the rate and buffer describe, the record keeps none
    // and writes no HRD parameters, at the same rate as VBR (CBR keeps a buffer model always): without
    // timing information the stream signals none either. (A stream of I pictures whose rate carries them
    // at up to 29.9703 frames a second and whose buffer holds four frames from 29.9702 up, which no rate
    // to hundredths meets.)
    if (!BufferModelHoldsAtTimeBase(*settings)) {
      settings->hrd_maintain = 0;
      settings->vui_presentation &= ~static_cast<int32_t>(TV_VUI_NAL_HRD | TV_VUI_VCL_HRD);
      if (settings->bit_rate_mode == TV_RATE_CBR) settings->bit_rate_mode = TV_RATE_VBR;
    }
  }
  *out = *settings;
  return 0;
}

}  // namespace tvh
