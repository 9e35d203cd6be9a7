// Reading existing sequence and picture parameter sets: a start-code scanner, a bit reader over one NAL
// unit's RBSP, and the parsed records of the namespace Parsets.
//
// The parser reads every element of seq_parameter_set_rbsp() (with VUI and HRD parameters) and of
// pic_parameter_set_rbsp() that the standard's profiles can carry, and refuses a unit whose values lie
// outside the ranges of clauses 7.4.2.1 and 7.4.2.2, so that nothing downstream meets a value it cannot
// hold. Which of the valid values the encoder can honour is decided by the configuration from headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tvh {

// Finds the next NAL unit after a start code 00 00 01 in [data, data + size). On success the unit runs to
// the next start code (a zero byte in front of it stays in the unit) or to the end, and data/size are
// moved to that start code. False when no start code is left (data then moves to the end).
bool FindNextNalUnit(const uint8_t*& data, uint64_t& size, const uint8_t*& unitStart, uint64_t& unitSize);

class HeaderBitReader {
 public:
  // Takes a copy of the unit without its emulation prevention bytes and trailing zero bytes.
  bool Load(const uint8_t* data, uint64_t size);
  uint32_t ReadBits(int n);  // n 0..32; past the end: error, result 1
  uint32_t PeekBits(int n) const;
  void SkipBits(int n);
  uint32_t ReadUe();  // more than 31 leading zeros is an error
  int32_t ReadSe();
  bool HasError() const { return error_; }
  int32_t BitsLeft() const { return bitsLeft_; }

 private:
  std::vector<uint8_t> rbsp_;
  uint64_t position_ = 0;  // in bits
  int32_t bitsLeft_ = 0;
  mutable bool error_ = false;
};

namespace Parsets {

// Scaling lists as decoded, in scan order, list i in the standard's order (six 4x4, then six 8x8).
struct ScalingBlock {
  uint8_t present[12] = {};
  uint8_t list4x4[6][16] = {};
  uint8_t list8x8[6][64] = {};
  uint8_t useDefault[12] = {};
};

struct HrdRecord {
  uint32_t cpb_cnt_minus1 = 0;
  uint8_t bit_rate_scale = 0;
  uint8_t cpb_size_scale = 0;
  uint32_t bit_rate_value_minus1 = 0;  // of the last SchedSelIdx
  uint32_t cpb_size_value_minus1 = 0;
  uint8_t cbr_flag = 0;
  uint8_t initial_cpb_removal_delay_length_minus1 = 0;
  uint8_t cpb_removal_delay_length_minus1 = 0;
  uint8_t dpb_output_delay_length_minus1 = 0;
  uint8_t time_offset_length = 0;
};

struct VuiRecord {
  uint8_t aspect_ratio_info_present_flag = 0;
  uint8_t aspect_ratio_idc = 0;
  uint16_t sar_width = 0;
  uint16_t sar_height = 0;
  uint8_t overscan_info_present_flag = 0;
  uint8_t overscan_appropriate_flag = 0;
  uint8_t video_signal_type_present_flag = 0;
  uint8_t video_format = 0;
  uint8_t video_full_range_flag = 0;
  uint8_t colour_description_present_flag = 0;
  uint8_t colour_primaries = 0;
  uint8_t transfer_characteristics = 0;
  uint8_t matrix_coefficients = 0;
  uint8_t chroma_loc_info_present_flag = 0;
  uint8_t chroma_sample_loc_type_top_field = 0;
  uint8_t chroma_sample_loc_type_bottom_field = 0;
  uint8_t timing_info_present_flag = 0;
  uint32_t num_units_in_tick = 0;
  uint32_t time_scale = 0;
  uint8_t fixed_frame_rate_flag = 0;
  uint8_t nal_hrd_parameters_present_flag = 0;
  HrdRecord nalHrd;
  uint8_t vcl_hrd_parameters_present_flag = 0;
  HrdRecord vclHrd;
  uint8_t low_delay_hrd_flag = 0;
  uint8_t pic_struct_present_flag = 0;
  uint8_t bitstream_restriction_flag = 0;
  uint8_t motion_vectors_over_pic_boundaries_flag = 0;
  uint8_t max_bytes_per_pic_denom = 0;
  uint8_t max_bits_per_mb_denom = 0;
  uint8_t log2_max_mv_length_horizontal = 0;
  uint8_t log2_max_mv_length_vertical = 0;
  uint8_t max_num_reorder_frames = 0;
  uint8_t max_dec_frame_buffering = 0;
};

class par_set {
 public:
  explicit par_set(HeaderBitReader* reader, uint32_t nalUnitType)
      : reader_(reader), nal_unit_type(nalUnitType) {}
  virtual ~par_set() = default;
  virtual bool Parse() { return false; }
  uint32_t GetNalUnitType() const { return nal_unit_type; }

 protected:
  HeaderBitReader* reader_;  // not owned

 public:
  uint32_t nal_unit_type;  // 7, 8, or 0 for any other unit
};

class seq_par_set : public par_set {
 public:
  explicit seq_par_set(HeaderBitReader* reader) : par_set(reader, 7) {}
  bool Parse() override;

  uint8_t profile_idc = 0;
  uint8_t constraint_set_flag[6] = {};  // constraint_set0_flag .. constraint_set5_flag
  uint8_t reserved_zero_2bits = 0;
  uint8_t level_idc = 0;
  uint8_t seq_parameter_set_id = 0;
  uint8_t chroma_format_idc = 0;
  uint8_t separate_colour_plane_flag = 0;
  uint8_t bit_depth_luma_minus8 = 0;
  uint8_t bit_depth_chroma_minus8 = 0;
  uint8_t qpprime_y_zero_transform_bypass_flag = 0;
  uint8_t seq_scaling_matrix_present_flag = 0;
  ScalingBlock scaling;
  uint8_t log2_max_frame_num_minus4 = 0;
  uint8_t pic_order_cnt_type = 0;
  uint8_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  uint8_t delta_pic_order_always_zero_flag = 0;
  int32_t offset_for_non_ref_pic = 0;
  int32_t offset_for_top_to_bottom_field = 0;
  uint8_t num_ref_frames_in_pic_order_cnt_cycle = 0;
  int32_t offset_for_ref_frame[255] = {};
  uint8_t max_num_ref_frames = 0;
  uint8_t gaps_in_frame_num_value_allowed_flag = 0;
  uint16_t pic_width_in_mbs_minus1 = 0;
  uint16_t pic_height_in_map_units_minus1 = 0;
  uint8_t frame_mbs_only_flag = 0;
  uint8_t mb_adaptive_frame_field_flag = 0;
  uint8_t direct_8x8_inference_flag = 0;
  uint8_t frame_cropping_flag = 0;
  uint32_t frame_crop_left_offset = 0;
  uint32_t frame_crop_right_offset = 0;
  uint32_t frame_crop_top_offset = 0;
  uint32_t frame_crop_bottom_offset = 0;
  uint8_t vui_parameters_present_flag = 0;
  VuiRecord vui;
};

class pic_par_set : public par_set {
 public:
  explicit pic_par_set(HeaderBitReader* reader) : par_set(reader, 8) {}
  bool Parse() override;
  void SetSeqParSet(const seq_par_set* sps) { sps_ = sps; }

  uint8_t pic_parameter_set_id = 0;
  uint8_t seq_parameter_set_id = 0;
  uint8_t entropy_coding_mode_flag = 0;
  uint8_t bottom_field_pic_order_in_frame_present_flag = 0;
  uint8_t num_slice_groups_minus1 = 0;
  uint8_t num_ref_idx_l0_default_active_minus1 = 0;
  uint8_t num_ref_idx_l1_default_active_minus1 = 0;
  uint8_t weighted_pred_flag = 0;
  uint8_t weighted_bipred_idc = 0;
  int8_t pic_init_qp_minus26 = 0;
  int8_t pic_init_qs_minus26 = 0;
  int8_t chroma_qp_index_offset = 0;
  uint8_t deblocking_filter_control_present_flag = 0;
  uint8_t constrained_intra_pred_flag = 0;
  uint8_t redundant_pic_cnt_present_flag = 0;
  uint8_t transform_8x8_mode_flag = 0;
  uint8_t pic_scaling_matrix_present_flag = 0;
  ScalingBlock scaling;
  int8_t second_chroma_qp_index_offset = 0;

 private:
  const seq_par_set* sps_ = nullptr;  // not owned
};

// Reads the NAL header byte and makes the record for the unit: seq_par_set for 7, pic_par_set for 8, a
// plain par_set (type 0) otherwise.
std::unique_ptr<par_set> CreateParSet(HeaderBitReader* reader);

}  // namespace Parsets
}  // namespace tvh
