/*
 * Turns a filled SliceHeaderRecord into slice_header() bits in the order the syntax demands.
 * PutSliceHeader resets the writer first, so whatever it held is gone and the header always starts
 * at bit zero. The parameter sets reached through the record and the NAL unit header decide which
 * values appear, so they must be the ones the decoder will use for this slice. The repeated parts
 * for each reference list go through PutModification and PutWeights.
 */
#include "core/macroblock/slice_header.h"

namespace tvh {

namespace {

// Entries end at `count` or at the first idc of 3, whichever comes first. The closing 3 is written
// after the loop in both cases, so it appears exactly once; a flag of 0 writes one bit and nothing
// else.
void PutModification(BitWriter* w, int32_t flag, int32_t count, const int32_t* idc, const int32_t* absDiff) {
  BitWriterPutBits(w, static_cast<uint32_t>(flag), 1);
  if (!flag) return;
  for (int i = 0; i < count && i < kSliceListEntries; ++i) {
    if (idc[i] == 3) break;
    BitWriterPutUe(w, idc[i]);
    BitWriterPutUe(w, absDiff[i]);
  }
  BitWriterPutUe(w, 3);
}

// Offsets are stored at the coded bit depth while the syntax carries them in 8-bit units, hence
// the shifts: with 10-bit luma the shift is 2 and a stored 40 is written as 10.
void PutWeights(BitWriter* w, const SliceHeaderRecord& h, int list, int count, int lumaShift, int chromaShift,
                bool withChroma) {
  for (int i = 0; i < count && i < kSliceListEntries; ++i) {
    BitWriterPutBits(w, h.luma_weight_flag[list][i] ? 1 : 0, 1);
    if (h.luma_weight_flag[list][i]) {
      BitWriterPutSe(w, h.luma_weight[list][i]);
      BitWriterPutSe(w, h.luma_offset[list][i] >> lumaShift);
    }
    if (!withChroma) continue;
    BitWriterPutBits(w, h.chroma_weight_flag[list][i] ? 1 : 0, 1);
    if (h.chroma_weight_flag[list][i]) {
      for (int c = 0; c < 2; ++c) {
        BitWriterPutSe(w, h.chroma_weight[list][c][i]);
        BitWriterPutSe(w, h.chroma_offset[list][c][i] >> chromaShift);
      }
    }
  }
}

}  // namespace

void PutSliceHeader(BitWriter* w, const SliceHeaderRecord* header, const NalUnitHeader* nal,
                    const WorkingSettings* /*settings*/) {
  const SliceHeaderRecord& h = *header;
  const SeqParameterSetRecord& sps = *h.sps;
  const PicParameterSetRecord& pps = *h.pps;
  const bool p = h.slice_type == 0;
  const bool b = h.slice_type == 1;

  BitWriterReset(w);
  BitWriterPutUe(w, h.first_mb_in_slice);
  BitWriterPutUe(w, h.slice_type + 5);
  BitWriterPutUe(w, static_cast<int32_t>(pps.pic_parameter_set_id));
  BitWriterPutBits(w, static_cast<uint32_t>(h.frame_num),
                   static_cast<int>(sps.log2_max_frame_num_minus4) + 4);
  if (!sps.frame_mbs_only_flag) {
    BitWriterPutBits(w, h.field_pic_flag ? 1 : 0, 1);
    if (h.field_pic_flag) BitWriterPutBits(w, h.bottom_field_flag ? 1 : 0, 1);
  }
  const bool idr = nal->nalUnitType == kNalSliceIdr || h.IdrPicFlag != 0;
  if (idr) BitWriterPutUe(w, h.idr_pic_id);
  if (sps.pic_order_cnt_type == 0) {
    BitWriterPutBits(w, static_cast<uint32_t>(h.pic_order_cnt_lsb),
                     static_cast<int>(sps.log2_max_pic_order_cnt_lsb_minus4) + 4);
    if (pps.bottom_field_pic_order_in_frame_present_flag && !h.field_pic_flag)
      BitWriterPutSe(w, h.delta_pic_order_cnt_bottom);
  }
  if (b) BitWriterPutBits(w, h.direct_spatial_mv_pred_flag ? 1 : 0, 1);
  if (p || b) {
    BitWriterPutBits(w, h.num_ref_idx_active_override_flag ? 1 : 0, 1);
    // Without the override the decoder takes its counts from the PPS. The record's counts must
    // then equal those defaults, because the loops over the weights below still run on them.
    if (h.num_ref_idx_active_override_flag) {
      BitWriterPutUe(w, h.num_ref_idx_l0_active_minus1);
      if (b) BitWriterPutUe(w, h.num_ref_idx_l1_active_minus1);
    }
    PutModification(w, h.ref_pic_list_modification_flag_l0, h.num_ref_idx_l0_active_minus1 + 1,
                    h.modification_of_pic_nums_idc_l0, h.abs_diff_pic_num_minus1_l0);
    if (b) {
      PutModification(w, h.ref_pic_list_modification_flag_l1, h.num_ref_idx_l1_active_minus1 + 1,
                      h.modification_of_pic_nums_idc_l1, h.abs_diff_pic_num_minus1_l1);
    }
  }
  // With weighted_bipred_idc 2 the decoder derives the weights itself, so a B slice carries a
  // table only for the value 1.
  if ((pps.weighted_pred_flag && p) || (pps.weighted_bipred_idc == 1 && b)) {
    const bool withChroma = sps.chroma_format_idc != 0;
    BitWriterPutUe(w, h.luma_log2_weight_denom);
    if (withChroma) BitWriterPutUe(w, h.chroma_log2_weight_denom);
    const int lumaShift = static_cast<int>(sps.bit_depth_luma_minus8);
    const int chromaShift = static_cast<int>(sps.bit_depth_chroma_minus8);
    PutWeights(w, h, 0, h.num_ref_idx_l0_active_minus1 + 1, lumaShift, chromaShift, withChroma);
    if (b) PutWeights(w, h, 1, h.num_ref_idx_l1_active_minus1 + 1, lumaShift, chromaShift, withChroma);
  }
  if (nal->nalRefIdc != 0) {
    if (idr) {
      BitWriterPutBits(w, h.no_output_of_prior_pics_flag ? 1 : 0, 1);
      BitWriterPutBits(w, h.long_term_reference_flag ? 1 : 0, 1);
    } else {
      BitWriterPutBits(w, h.adaptive_ref_pic_marking_mode_flag ? 1 : 0, 1);
      if (h.adaptive_ref_pic_marking_mode_flag) {
        // The ending operation 0 is written before the loop leaves, as the decoder needs it to
        // stop. A single pair (1, 2) followed by (0, 0) gives the values 1, 2, 0.
        for (int i = 0; i < kSliceMarkingPairs; ++i) {
          BitWriterPutUe(w, h.marking[i][0]);
          if (h.marking[i][0] == 0) break;
          if (h.marking[i][0] == 1) BitWriterPutUe(w, h.marking[i][1]);
        }
      }
    }
  }
  if (pps.entropy_coding_mode_flag && (p || b)) BitWriterPutUe(w, h.cabac_init_idc);
  BitWriterPutSe(w, h.slice_qp_delta);
  if (pps.deblocking_filter_control_present_flag) {
    BitWriterPutUe(w, h.disable_deblocking_filter_idc);
    if (h.disable_deblocking_filter_idc != 1) {
      BitWriterPutSe(w, h.slice_alpha_c0_offset_div2);
      BitWriterPutSe(w, h.slice_beta_offset_div2);
    }
  }
  // With CAVLC nothing is aligned: the slice data continues at the next bit.
  if (pps.entropy_coding_mode_flag) BitWriterFlush(w, 0xffffffffu);
}

}  // namespace tvh
