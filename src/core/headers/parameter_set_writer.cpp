/*
 * Serialises parameter set records and the access unit delimiter into NAL units. A unit is built
 * by resetting scratch, putting the syntax elements into it in bitstream order, and letting
 * FrameUnit close the payload and write it to output. The two writers must be different ones,
 * because the reset discards what scratch held. The syntax carries no names or lengths, so a
 * conditional element must depend on the same flag or profile test that a decoder applies; one bit
 * too many or too few shifts all that follows.
 */
#include "core/headers/parameter_set_writer.h"

#include "core/bitstream/nal_unit.h"
#include "h264/scan_tables.h"

namespace tvh {
namespace {

void PutFlag(BitWriter* w, uint32_t flag) {
  BitWriterPutBits(w, flag, 1);
}
void PutUe(BitWriter* w, uint32_t v) {
  BitWriterPutUe(w, static_cast<int32_t>(v));
}

// ue(value - 1) for a stored value of at least 1.
void PutUeMinus1(BitWriter* w, uint32_t value) {
  // A stored 0 is written like a 1, as code 0; subtracting from it would wrap around to the
  // largest unsigned value.
  PutUe(w, value > 0 ? value - 1 : 0);
}

// Writes each entry as the difference from the one before it in scan order, starting from 8; list
// itself is indexed by coefficient position, which scan supplies. Entries must lie in 1 to 255,
// because a reader takes a resulting 0 as the end of the deltas, or at the first entry as the
// default list.
template <int kSize>
void WriteScalingList(BitWriter* writer, uint32_t useDefault, const int16_t* list, const uint8_t* scan) {
  if (useDefault) {
    BitWriterPutSe(writer, -8);  // nextScale reaches 0 at the first entry: the default list
    return;
  }
  int last = 8;
  for (int k = 0; k < kSize; ++k) {
    int value = list[scan[k]];
    int delta = value - last;
    // Deltas are coded modulo 256 to stay within -128 to 127. Going from 8 to 200 gives 192,
    // written as -64; a reader computes (8 - 64 + 256) % 256 = 200.
    if (delta < -128) delta += 256;
    if (delta > 127) delta -= 256;
    BitWriterPutSe(writer, delta);
    last = value;
  }
}

// The trailing bits must go in before the unit is written, as they mark where the payload ends.
// Scratch still holds the finished payload afterwards, hence the reset at the start of each
// writer.
void FrameUnit(BitWriter* scratch, BitWriter* output, uint32_t refIdc, uint32_t type, uint32_t startCode) {
  BitWriterTrailingBits(scratch, 0);
  NalUnitHeader header{refIdc, type, startCode};
  WriteNalUnit(scratch, output, &header);
}

}  // namespace

// Scaling lists are coded in zig-zag order even for field pictures, whose coefficients use another
// scan.
void WriteScalingList4x4(BitWriter* writer, uint32_t useDefault, const int16_t list[16]) {
  WriteScalingList<16>(writer, useDefault, list, h264::kZigzag4x4);
}

void WriteScalingList8x8(BitWriter* writer, uint32_t useDefault, const int16_t list[64]) {
  WriteScalingList<64>(writer, useDefault, list, h264::kZigzag8x8);
}

namespace {

// The first `count` scaling lists of a parameter set (7.3.2.1.1, 7.3.2.2): each list's present flag and,
// when present, the list; the six 4x4 lists come first.
void WriteScalingLists(BitWriter* w, int count, const uint32_t* present, const uint32_t* useDefault,
                       const int16_t (*lists4x4)[16], const int16_t (*lists8x8)[64]) {
  for (int i = 0; i < count; ++i) {
    PutFlag(w, present[i]);
    if (!present[i]) continue;
    // The present and default flags share one index over both sizes, but the 8x8 lists are an
    // array of their own that starts at 0, so the count of 4x4 lists is subtracted.
    if (i < kScalingList4x4Count) {
      WriteScalingList4x4(w, useDefault[i], lists4x4[i]);
    } else {
      WriteScalingList8x8(w, useDefault[i], lists8x8[i - kScalingList4x4Count]);
    }
  }
}

}  // namespace

void WriteHrdParameters(BitWriter* w, const HrdParametersRecord* hrd) {
  PutUe(w, hrd->cpb_cnt_minus1);
  BitWriterPutBits(w, hrd->bit_rate_scale & 15, 4);
  BitWriterPutBits(w, hrd->cpb_size_scale & 15, 4);
  // The number of rounds is capped at kMaxCpbCount, which keeps the indexes inside the record's
  // arrays.
  uint32_t count = hrd->cpb_cnt_minus1 < kMaxCpbCount ? hrd->cpb_cnt_minus1 + 1 : kMaxCpbCount;
  for (uint32_t i = 0; i < count; ++i) {
    // The record holds the rate and size values themselves while the stream carries them less one:
    // a stored 1000 is written as 999.
    PutUeMinus1(w, hrd->bitRateValue[i]);
    PutUeMinus1(w, hrd->cpbSizeValue[i]);
    PutFlag(w, hrd->cbr_flag[i]);
  }
  BitWriterPutBits(w, hrd->initial_cpb_removal_delay_length_minus1 & 31, 5);
  BitWriterPutBits(w, hrd->cpb_removal_delay_length_minus1 & 31, 5);
  BitWriterPutBits(w, hrd->dpb_output_delay_length_minus1 & 31, 5);
  BitWriterPutBits(w, hrd->time_offset_length & 31, 5);
}

// Follows the same element order as ParseVuiParameters. Each present flag is written even when it
// is 0, since a decoder needs it to know that the part is left out.
void WriteVuiParameters(BitWriter* w, const VuiParametersRecord* vui) {
  PutFlag(w, vui->aspect_ratio_info_present_flag);
  if (vui->aspect_ratio_info_present_flag) {
    BitWriterPutBits(w, vui->aspect_ratio_idc, 8);
    if (vui->aspect_ratio_idc == 255) {  // Extended_SAR
      BitWriterPutBits(w, vui->sar_width, 16);
      BitWriterPutBits(w, vui->sar_height, 16);
    }
  }
  PutFlag(w, vui->overscan_info_present_flag);
  if (vui->overscan_info_present_flag) PutFlag(w, vui->overscan_appropriate_flag);
  PutFlag(w, vui->video_signal_type_present_flag);
  if (vui->video_signal_type_present_flag) {
    BitWriterPutBits(w, vui->video_format, 3);
    PutFlag(w, vui->video_full_range_flag);
    PutFlag(w, vui->colour_description_present_flag);
    if (vui->colour_description_present_flag) {
      BitWriterPutBits(w, vui->colour_primaries, 8);
      BitWriterPutBits(w, vui->transfer_characteristics, 8);
      BitWriterPutBits(w, vui->matrix_coefficients, 8);
    }
  }
  PutFlag(w, vui->chroma_loc_info_present_flag);
  PutFlag(w, vui->timing_info_present_flag);
  if (vui->timing_info_present_flag) {
    // With tickDoubling the tick lasts twice as long for the same time_scale: 1000 units at a
    // scale of 60000 are written as 2000, so a tick is 1/30 s instead of 1/60 s. The record itself
    // is not changed.
    BitWriterPutBits(w, vui->tickDoubling ? vui->num_units_in_tick << 1 : vui->num_units_in_tick, 32);
    BitWriterPutBits(w, vui->time_scale, 32);
    PutFlag(w, vui->fixed_frame_rate_flag);
  }
  PutFlag(w, vui->nal_hrd_parameters_present_flag);
  if (vui->nal_hrd_parameters_present_flag) WriteHrdParameters(w, &vui->nalHrd);
  PutFlag(w, vui->vcl_hrd_parameters_present_flag);
  if (vui->vcl_hrd_parameters_present_flag) WriteHrdParameters(w, &vui->vclHrd);
  // The flag is shared by both HRD sets, so it is written once, after them, and left out when
  // neither is present.
  if (vui->nal_hrd_parameters_present_flag || vui->vcl_hrd_parameters_present_flag) {
    PutFlag(w, vui->low_delay_hrd_flag);
  }
  PutFlag(w, vui->pic_struct_present_flag);
  PutFlag(w, vui->bitstream_restriction_flag);
  if (vui->bitstream_restriction_flag) {
    PutFlag(w, vui->motion_vectors_over_pic_boundaries_flag);
    PutUe(w, vui->max_bytes_per_pic_denom);
    PutUe(w, vui->max_bits_per_mb_denom);
    PutUe(w, vui->log2_max_mv_length_horizontal);
    PutUe(w, vui->log2_max_mv_length_vertical);
    PutUe(w, vui->max_num_reorder_frames);
    PutUe(w, vui->max_dec_frame_buffering);
  }
}

// The identifiers, sizes and limits are written as the record states them, without range checks,
// so the record must be consistent before the call.
void WriteSeqParameterSet(BitWriter* scratch, BitWriter* output, const SeqParameterSetRecord* sps,
                          uint32_t startCode) {
  BitWriter* w = scratch;
  BitWriterReset(w);
  BitWriterPutBits(w, sps->profile_idc, 8);
  PutFlag(w, sps->constraint_set0_flag);
  PutFlag(w, sps->constraint_set1_flag);
  PutFlag(w, sps->constraint_set2_flag);
  PutFlag(w, sps->constraint_set3_flag);
  BitWriterPutBits(w, 0, 4);  // constraint_set4_flag, constraint_set5_flag, reserved_zero_2bits
  BitWriterPutBits(w, sps->level_idc, 8);
  PutUe(w, sps->seq_parameter_set_id);
  // A decoder decides from profile_idc alone whether this part exists. Written for a profile
  // without it, chroma_format_idc would be read as log2_max_frame_num_minus4.
  if (HasHighProfileSyntax(sps->profile_idc)) {
    PutUe(w, sps->chroma_format_idc);
    if (sps->chroma_format_idc == 3) PutFlag(w, sps->separate_colour_plane_flag);
    PutUe(w, sps->bit_depth_luma_minus8);
    PutUe(w, sps->bit_depth_chroma_minus8);
    PutFlag(w, sps->qpprime_y_zero_transform_bypass_flag);
    PutFlag(w, sps->seq_scaling_matrix_present_flag);
    if (sps->seq_scaling_matrix_present_flag)
      WriteScalingLists(w, kScalingListCount, sps->seq_scaling_list_present_flag,
                        sps->UseDefaultScalingMatrixFlag, sps->ScalingList4x4, sps->ScalingList8x8);
  }
  PutUe(w, sps->log2_max_frame_num_minus4);
  PutUe(w, sps->pic_order_cnt_type);
  // Type 2 has no element of its own, since output order then follows decoding order.
  if (sps->pic_order_cnt_type == 0) PutUe(w, sps->log2_max_pic_order_cnt_lsb_minus4);
  PutUe(w, sps->max_num_ref_frames);
  PutFlag(w, sps->gaps_in_frame_num_value_allowed_flag);
  PutUe(w, sps->pic_width_in_mbs_minus1);
  PutUe(w, sps->pic_height_in_map_units_minus1);
  PutFlag(w, sps->frame_mbs_only_flag);
  if (!sps->frame_mbs_only_flag) PutFlag(w, sps->mb_adaptive_frame_field_flag);
  PutFlag(w, sps->direct_8x8_inference_flag);
  PutFlag(w, sps->frame_cropping_flag);
  if (sps->frame_cropping_flag) {
    PutUe(w, sps->frame_crop_left_offset);
    PutUe(w, sps->frame_crop_right_offset);
    PutUe(w, sps->frame_crop_top_offset);
    PutUe(w, sps->frame_crop_bottom_offset);
  }
  PutFlag(w, sps->vui_parameters_present_flag);
  if (sps->vui_parameters_present_flag) WriteVuiParameters(w, &sps->vui);
  FrameUnit(scratch, output, 3, kNalSps, startCode);
}

void WriteSeqParameterSetExtension(BitWriter* scratch, BitWriter* output,
                                   const SeqParameterSetExtensionRecord* extension, uint32_t startCode) {
  // A negative aux_format_idc means that there is no extension: the function returns before
  // touching either writer.
  if (extension->aux_format_idc < 0) return;
  BitWriter* w = scratch;
  BitWriterReset(w);
  PutUe(w, extension->seq_parameter_set_id);
  PutUe(w, static_cast<uint32_t>(extension->aux_format_idc));
  if (extension->aux_format_idc != 0) {
    PutUe(w, extension->bit_depth_aux_minus8);
    PutFlag(w, extension->alpha_incr_flag);
    // The alpha values take one bit more than the auxiliary samples: at 8 bits the field is 9 bits
    // wide and the mask is 511. The separate case for 32 bits avoids a shift by the full width of
    // the type, which is undefined.
    int bits = static_cast<int>(extension->bit_depth_aux_minus8) + 9;
    uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    BitWriterPutBits(w, extension->alpha_opaque_value & mask, bits);
    BitWriterPutBits(w, extension->alpha_transparent_value & mask, bits);
  }
  PutFlag(w, extension->additional_extension_flag);
  FrameUnit(scratch, output, 3, kNalSpsExtension, startCode);
}

// The sequence record is consulted only for its profile, which decides whether the tail is
// written; it must be the one that seq_parameter_set_id names.
void WritePicParameterSet(BitWriter* scratch, BitWriter* output, const SeqParameterSetRecord* sps,
                          const PicParameterSetRecord* pps, uint32_t startCode) {
  BitWriter* w = scratch;
  BitWriterReset(w);
  PutUe(w, pps->pic_parameter_set_id);
  PutUe(w, pps->seq_parameter_set_id);
  PutFlag(w, pps->entropy_coding_mode_flag);
  PutFlag(w, pps->bottom_field_pic_order_in_frame_present_flag);
  PutUe(w, pps->num_slice_groups_minus1);
  PutUe(w, pps->num_ref_idx_l0_default_active_minus1);
  PutUe(w, pps->num_ref_idx_l1_default_active_minus1);
  PutFlag(w, pps->weighted_pred_flag);
  BitWriterPutBits(w, pps->weighted_bipred_idc & 3, 2);
  BitWriterPutSe(w, pps->pic_init_qp_minus26);
  BitWriterPutSe(w, pps->pic_init_qs_minus26);
  BitWriterPutSe(w, pps->chroma_qp_index_offset);
  PutFlag(w, pps->deblocking_filter_control_present_flag);
  PutFlag(w, pps->constrained_intra_pred_flag);
  PutFlag(w, pps->redundant_pic_cnt_present_flag);
  // No flag announces the tail; a decoder notices it by the data left before the stop bit. When it
  // is left out, the 8x8 transform is off, there are no picture scaling lists, and the second
  // chroma offset equals the first.
  if (HasHighProfileSyntax(sps->profile_idc)) {
    PutFlag(w, pps->transform_8x8_mode_flag);
    PutFlag(w, pps->pic_scaling_matrix_present_flag);
    if (pps->pic_scaling_matrix_present_flag) {
      // The 8x8 lists belong to the stream only with the 8x8 transform on. Writing their flags
      // without it would make a decoder take them for the second chroma offset.
      const int lists = kScalingList4x4Count + (pps->transform_8x8_mode_flag ? kScalingList8x8Count : 0);
      WriteScalingLists(w, lists, pps->pic_scaling_list_present_flag, pps->UseDefaultScalingMatrixFlag,
                        pps->ScalingList4x4, pps->ScalingList8x8);
    }
    BitWriterPutSe(w, pps->second_chroma_qp_index_offset);
  }
  FrameUnit(scratch, output, 3, kNalPps, startCode);
}

void WriteAccessUnitDelimiter(BitWriter* scratch, BitWriter* output, uint32_t codingType,
                              uint32_t startCode) {
  BitWriterReset(scratch);
  uint32_t primaryPicType = codingType == 0 ? 0 : codingType == 1 ? 1 : 2;
  BitWriterPutBits(scratch, primaryPicType, 3);
  FrameUnit(scratch, output, 0, kNalAccessUnitDelimiter, startCode);
}

}  // namespace tvh
