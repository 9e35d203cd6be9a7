// The slice header of a coded slice (clause 7.3.3) as the slice coder fills it, and its writer.
//
// The record holds the syntax values; the writer decides from the SPS, the PPS, the NAL unit header and
// IdrPicFlag which of them appear. The encoder never writes redundant_pic_cnt, the SP/SI fields or
// slice_group_change_cycle, and pic_order_cnt_type 1 is never used.
#pragma once

#include <cstdint>

#include "core/bitstream/bit_writer.h"
#include "core/bitstream/nal_unit.h"
#include "h264/parameter_sets.h"
#include "model/working_settings.h"

namespace tvh {

inline constexpr int kSliceListEntries = 32;
inline constexpr int kSliceMarkingPairs = 33;

struct SliceHeaderRecord {
  const SeqParameterSetRecord* sps = nullptr;
  const PicParameterSetRecord* pps = nullptr;
  int32_t first_mb_in_slice = 0;  // MBAFF frames: the pair address
  int32_t slice_type = 2;         // 0 P, 1 B, 2 I; written + 5
  int32_t frame_num = 0;
  int32_t frame_mbs_only_flag = 1;
  int32_t field_pic_flag = 0;
  int32_t bottom_field_flag = 0;
  // The picture is an IDR picture: idr_pic_id and the IDR form of dec_ref_pic_marking() are written. Set
  // for the slices of an IDR picture's auxiliary picture too, whose NAL unit type is 19.
  int32_t IdrPicFlag = 0;
  int32_t idr_pic_id = 0;
  int32_t pic_order_cnt_lsb = 0;
  int32_t delta_pic_order_cnt_bottom = 1;
  int32_t delta_pic_order_cnt[2] = {};
  int32_t redundant_pic_cnt = 0;
  int32_t direct_spatial_mv_pred_flag = 1;
  int32_t num_ref_idx_active_override_flag = 0;
  int32_t num_ref_idx_l0_active_minus1 = 0;
  int32_t num_ref_idx_l1_active_minus1 = 0;
  int32_t ref_pic_list_modification_flag_l0 = 0;
  int32_t modification_of_pic_nums_idc_l0[kSliceListEntries] = {};
  int32_t abs_diff_pic_num_minus1_l0[kSliceListEntries] = {};
  int32_t ref_pic_list_modification_flag_l1 = 0;
  int32_t modification_of_pic_nums_idc_l1[kSliceListEntries] = {};
  int32_t abs_diff_pic_num_minus1_l1[kSliceListEntries] = {};
  int32_t luma_log2_weight_denom = 0;
  int32_t chroma_log2_weight_denom = 0;
  int32_t luma_weight_flag[2][kSliceListEntries] = {};
  int32_t luma_weight[2][kSliceListEntries] = {};
  int32_t luma_offset[2][kSliceListEntries] = {};  // sample units of the coded luma bit depth
  int32_t chroma_weight_flag[2][kSliceListEntries] = {};
  int32_t chroma_weight[2][2][kSliceListEntries] = {};  // [list][Cb, Cr][index]
  int32_t chroma_offset[2][2][kSliceListEntries] = {};  // sample units of the coded chroma bit depth
  int32_t no_output_of_prior_pics_flag = 0;
  int32_t long_term_reference_flag = 0;
  int32_t adaptive_ref_pic_marking_mode_flag = 0;
  // (memory_management_control_operation, difference_of_pic_nums_minus1), ended by operation 0.
  int32_t marking[kSliceMarkingPairs][2] = {};
  int32_t cabac_init_idc = 0;
  int32_t slice_qp_delta = 0;
  int32_t sp_for_switch_flag = 0;
  int32_t slice_qs_delta = 0;
  int32_t disable_deblocking_filter_idc = 0;
  int32_t slice_alpha_c0_offset_div2 = 0;
  int32_t slice_beta_offset_div2 = 0;
};

// Resets the writer and writes slice_header(); with CABAC the cabac_alignment_one_bit run follows, so
// the slice data starts byte-aligned. `settings` may be null.
void PutSliceHeader(BitWriter* writer, const SliceHeaderRecord* header, const NalUnitHeader* nal,
                    const WorkingSettings* settings);

}  // namespace tvh
