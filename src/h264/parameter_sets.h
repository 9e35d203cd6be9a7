// The encoder's parameter-set records: what the sequence set-up derives from the settings, what the
// header writers put into the stream and what the entropy coders, the reference management and the
// deblocking read while coding.
//
// Members named as in the standard's syntax (clauses 7.3.2.1, 7.3.2.2, E.1) hold that syntax element;
// every flag is a 32-bit word 0 or 1 that the writers copy unchecked. Members in camelCase are the
// encoder's own words that are not written. Scaling lists are stored row by row (entry y * size + x),
// not in scan order; the writers walk them in the frame zig-zag scan.
#pragma once

#include <cstdint>

namespace tvh {

inline constexpr int kMaxCpbCount = 32;         // cpb_cnt_minus1 is at most 31
inline constexpr int kScalingListCount = 8;     // six 4x4 lists, then 8x8 intra Y and inter Y
inline constexpr int kScalingList4x4Count = 6;  // Intra Y, Cb, Cr, Inter Y, Cb, Cr
inline constexpr int kScalingList8x8Count = 2;  // Intra Y, Inter Y
inline constexpr int kOffsetForRefFrameCount = 255;

// The profiles the encoder can signal, in the order of SeqParameterSetRecord::profileIndex.
inline constexpr uint32_t kEncoderProfiles[7] = {66, 77, 88, 100, 110, 122, 144};

// True for the profiles whose SPS carries chroma_format_idc, the bit depths and the scaling matrix, and
// whose PPS carries transform_8x8_mode_flag and the rest of the tail (7.3.2.1.1, 7.3.2.2).
constexpr bool HasHighProfileSyntax(uint32_t profileIdc) {
  return profileIdc == 100 || profileIdc == 110 || profileIdc == 122 || profileIdc == 144;
}

// hrd_parameters() (E.1.2). The rates and sizes are stored as the value itself (value_minus1 + 1), at
// least 1; the set-up fills one schedule.
struct HrdParametersRecord {
  uint32_t cpb_cnt_minus1 = 0;
  uint32_t bit_rate_scale = 0;               // 4 bits
  uint32_t cpb_size_scale = 0;               // 4 bits
  uint32_t bitRateValue[kMaxCpbCount] = {};  // bit_rate_value_minus1 + 1 per SchedSelIdx
  uint32_t cpbSizeValue[kMaxCpbCount] = {};  // cpb_size_value_minus1 + 1 per SchedSelIdx
  uint32_t cbr_flag[kMaxCpbCount] = {};
  uint32_t initial_cpb_removal_delay_length_minus1 = 23;  // 5 bits each
  uint32_t cpb_removal_delay_length_minus1 = 23;
  uint32_t dpb_output_delay_length_minus1 = 23;
  uint32_t time_offset_length = 24;
};

// vui_parameters() (E.1.1).
struct VuiParametersRecord {
  uint32_t aspect_ratio_info_present_flag = 0;
  uint32_t aspect_ratio_idc = 0;  // 255 = Extended_SAR
  uint32_t sar_width = 0;
  uint32_t sar_height = 0;
  uint32_t overscan_info_present_flag = 0;
  uint32_t overscan_appropriate_flag = 0;
  uint32_t video_signal_type_present_flag = 0;
  uint32_t video_format = 5;
  uint32_t video_full_range_flag = 0;
  uint32_t colour_description_present_flag = 0;
  uint32_t colour_primaries = 2;
  uint32_t transfer_characteristics = 2;
  uint32_t matrix_coefficients = 2;
  uint32_t chroma_loc_info_present_flag = 0;  // the set-up always stores 0: the writer has no branch for it
  uint32_t chroma_sample_loc_type_top_field = 0;
  uint32_t chroma_sample_loc_type_bottom_field = 0;
  uint32_t timing_info_present_flag = 0;
  uint32_t num_units_in_tick = 0;
  uint32_t time_scale = 0;
  uint32_t fixed_frame_rate_flag = 0;
  // Non-zero: num_units_in_tick is written doubled (the stored value is the tick of a field pair).
  uint32_t tickDoubling = 0;
  uint32_t nal_hrd_parameters_present_flag = 0;
  HrdParametersRecord nalHrd;
  uint32_t vcl_hrd_parameters_present_flag = 0;
  HrdParametersRecord vclHrd;
  uint32_t low_delay_hrd_flag = 0;
  uint32_t pic_struct_present_flag = 0;
  uint32_t bitstream_restriction_flag = 0;
  uint32_t motion_vectors_over_pic_boundaries_flag = 1;
  uint32_t max_bytes_per_pic_denom = 0;
  uint32_t max_bits_per_mb_denom = 0;
  uint32_t log2_max_mv_length_vertical = 16;
  uint32_t log2_max_mv_length_horizontal = 16;
  uint32_t max_num_reorder_frames = 0;
  uint32_t max_dec_frame_buffering = 0;
};

// seq_parameter_set_data() (7.3.2.1.1) and what the encoder derives beside it.
struct SeqParameterSetRecord {
  uint32_t inUse = 0;  // 1 once the set-up has filled the record
  uint32_t profile_idc = 0;
  int32_t profileIndex = -1;  // position of profile_idc in kEncoderProfiles, -1 when absent
  uint32_t constraint_set0_flag = 0;
  uint32_t constraint_set1_flag = 0;
  uint32_t constraint_set2_flag = 0;
  uint32_t constraint_set3_flag = 0;
  uint32_t level_idc = 0;
  int32_t levelIndex = 19;  // row of level_idc in the level-limits table; 19 when absent
  uint32_t seq_parameter_set_id = 0;
  uint32_t log2_max_frame_num_minus4 = 0;
  uint32_t pic_order_cnt_type = 0;  // 0 or 2: the encoder never writes type 1
  uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  uint32_t max_num_ref_frames = 0;
  uint32_t gaps_in_frame_num_value_allowed_flag = 0;
  uint32_t pic_width_in_mbs_minus1 = 0;
  uint32_t pic_height_in_map_units_minus1 = 0;  // in macroblock pairs unless frame_mbs_only_flag
  uint32_t frame_mbs_only_flag = 1;
  uint32_t fieldPictures = 0;  // the sequence is coded as field pictures (InterlaceMode 1)
  uint32_t mb_adaptive_frame_field_flag = 0;
  uint32_t direct_8x8_inference_flag = 1;
  uint32_t frame_cropping_flag = 0;
  uint32_t frame_crop_left_offset = 0;
  uint32_t frame_crop_right_offset = 0;
  uint32_t frame_crop_top_offset = 0;
  uint32_t frame_crop_bottom_offset = 0;
  uint32_t vui_parameters_present_flag = 0;
  VuiParametersRecord vui;
  uint32_t chroma_format_idc = 1;  // written for the high profiles only
  uint32_t separate_colour_plane_flag = 0;
  uint32_t bit_depth_luma_minus8 = 0;
  uint32_t bit_depth_chroma_minus8 = 0;
  uint32_t qpprime_y_zero_transform_bypass_flag = 0;
  uint32_t seq_scaling_matrix_present_flag = 0;
  uint32_t seq_scaling_list_present_flag[kScalingListCount] = {};
  int16_t ScalingList4x4[kScalingList4x4Count][16] = {};  // row by row
  int16_t ScalingList8x8[kScalingList8x8Count][64] = {};  // row by row
  uint32_t UseDefaultScalingMatrixFlag[kScalingListCount] = {};

  uint32_t BitDepthLuma() const { return 8 + bit_depth_luma_minus8; }
  uint32_t BitDepthChroma() const { return 8 + bit_depth_chroma_minus8; }
  bool HighBitDepth() const { return bit_depth_luma_minus8 != 0 || bit_depth_chroma_minus8 != 0; }
  bool Mbaff() const { return frame_mbs_only_flag == 0 && mb_adaptive_frame_field_flag != 0; }
};

// seq_parameter_set_extension_rbsp() (7.3.2.1.2), for streams with auxiliary (alpha) pictures.
struct SeqParameterSetExtensionRecord {
  uint32_t seq_parameter_set_id = 0;
  int32_t aux_format_idc = -1;  // negative: no extension unit is written
  uint32_t bit_depth_aux_minus8 = 0;
  uint32_t alpha_incr_flag = 0;
  uint32_t alpha_opaque_value = 0;
  uint32_t alpha_transparent_value = 0;
  uint32_t additional_extension_flag = 0;
};

// pic_parameter_set_rbsp() (7.3.2.2). The sequence keeps its records in a singly linked list: normally
// one, four (ids 0..3, otherwise identical) for the long-GOP camera formats.
struct PicParameterSetRecord {
  uint32_t inUse = 0;  // 1 once the set-up has filled the record
  uint32_t pic_parameter_set_id = 0;
  uint32_t seq_parameter_set_id = 0;
  uint32_t entropy_coding_mode_flag = 0;  // 1 = CABAC
  uint32_t bottom_field_pic_order_in_frame_present_flag = 0;
  uint32_t num_slice_groups_minus1 = 0;  // always 0: no slice-group syntax is ever written
  uint32_t num_ref_idx_l0_default_active_minus1 = 0;
  uint32_t num_ref_idx_l1_default_active_minus1 = 0;
  uint32_t weighted_pred_flag = 0;
  uint32_t weighted_bipred_idc = 0;  // 0 or 1 (explicit); 2 is never produced
  int32_t pic_init_qp_minus26 = 0;
  int32_t pic_init_qs_minus26 = 0;
  int32_t chroma_qp_index_offset = 0;
  int32_t second_chroma_qp_index_offset = 0;
  uint32_t deblocking_filter_control_present_flag = 1;
  uint32_t constrained_intra_pred_flag = 0;
  uint32_t redundant_pic_cnt_present_flag = 0;
  uint32_t transform_8x8_mode_flag = 0;
  uint32_t pic_scaling_matrix_present_flag = 0;
  uint32_t pic_scaling_list_present_flag[kScalingListCount] = {};
  int16_t ScalingList4x4[kScalingList4x4Count][16] = {};  // row by row; every entry 1..255
  int16_t ScalingList8x8[kScalingList8x8Count][64] = {};  // row by row; every entry 1..255
  uint32_t UseDefaultScalingMatrixFlag[kScalingListCount] = {};
  PicParameterSetRecord* next = nullptr;  // null ends the list
};

// Shorter names used across the coding layers.
using SpsRecord = SeqParameterSetRecord;
using SpsExtensionRecord = SeqParameterSetExtensionRecord;
using PpsRecord = PicParameterSetRecord;

}  // namespace tvh
