/*
 * Turns a byte stream into checked parameter set records. A caller cuts out a unit with
 * FindNextNalUnit, loads it into a HeaderBitReader, lets CreateParSet consume the header byte and
 * pick the record, then calls Parse on it. A picture parameter set needs its sequence parameter
 * set linked before Parse. Overruns stay recorded in the bit reader and range violations in
 * SyntaxReader, neither of which stops the reading at once; the closing Ok() combines both. A
 * record is usable only when Parse has returned true.
 */
#include "core/headers/parameter_set_reader.h"

#include <algorithm>

#include "core/bitstream/nal_unit.h"

namespace tvh {

// Call it in a loop with the same data and size, which carry the scan position. For the 9 bytes 00
// 00 01 67 AA 00 00 01 68 the first call finds begin 3 and next 5, returns the 2 bytes 67 AA and
// leaves 4 bytes; the second returns the single byte 68 and leaves none.
bool FindNextNalUnit(const uint8_t*& data, uint64_t& size, const uint8_t*& unitStart, uint64_t& unitSize) {
  if (size == 0) return false;
  const uint64_t prefix = NextStartCode(data, 0, size);
  if (prefix == size) {
    data += size;
    size = 0;
    return false;
  }
  const uint64_t begin = prefix + 3;
  const uint64_t next = NextStartCode(data, begin, size);
  unitStart = data + begin;
  if (next < size) {
    unitSize = next - begin;
    data += next;
    size -= next;
  } else {
    unitSize = size - begin;
    data += size;
    size = 0;
  }
  return true;
}

// The state is cleared before the input is checked, so after a failed load the reader is empty and
// does not serve bits of the previous unit. Dropping the trailing zero bytes matters to
// pic_par_set::Parse, which judges from the number of bits left whether optional elements follow.
bool HeaderBitReader::Load(const uint8_t* data, uint64_t size) {
  bitsLeft_ = 0;
  position_ = 0;
  error_ = false;
  rbsp_.clear();
  if (!data || size == 0) return false;
  rbsp_.reserve(size);
  int zeros = 0;
  for (uint64_t i = 0; i < size; ++i) {
    uint8_t b = data[i];
    if (zeros >= 2 && b == 3) {  // emulation_prevention_three_byte (7.4.1)
      // Counting restarts after a dropped byte, so 00 00 03 00 00 03 01 becomes 00 00 00 00 01,
      // with both inserted bytes removed.
      zeros = 0;
      continue;
    }
    rbsp_.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  while (rbsp_.size() > 1 && rbsp_.back() == 0) rbsp_.pop_back();
  // Units longer than the reader can count are not parameter sets; they read as empty.
  uint64_t bits = 8 * static_cast<uint64_t>(rbsp_.size());
  bitsLeft_ = bits > 0x7FFFFFFF ? 0 : static_cast<int32_t>(bits);
  return true;
}

// Bits are taken from the most significant end of each byte: bit 10 lies in byte 1 and is shifted
// down by 5. An overrun sets the error even though the method is const, but unlike ReadBits it
// leaves the remaining count alone.
uint32_t HeaderBitReader::PeekBits(int n) const {
  if (n <= 0) return 0;
  if (n > 32 || n > bitsLeft_) {
    error_ = true;
    return 1;
  }
  uint64_t value = 0;
  for (int i = 0; i < n; ++i) {
    uint64_t bit = position_ + i;
    value = (value << 1) | ((rbsp_[bit >> 3] >> (7 - (bit & 7))) & 1);
  }
  return static_cast<uint32_t>(value);
}

uint32_t HeaderBitReader::ReadBits(int n) {
  if (n <= 0) return 0;
  if (n > 32 || n > bitsLeft_) {
    error_ = true;
    // With the count at zero, later reads of one or more bits fail too, so parsing cannot resume
    // in the middle of an element that did not fit.
    bitsLeft_ = 0;
    return 1;
  }
  uint32_t value = PeekBits(n);
  position_ += n;
  bitsLeft_ -= n;
  return value;
}

void HeaderBitReader::SkipBits(int n) {
  if (n <= 0) return;
  if (n > bitsLeft_) {
    error_ = true;
    bitsLeft_ = 0;
    return;
  }
  position_ += n;
  bitsLeft_ -= n;
}

// Exp-Golomb code: count the zeros before the first 1, then read as many bits again. The bits
// 00101 have two zeros and the suffix 01, giving 4 - 1 + 1 = 4. An overrun makes ReadBits return
// 1, which ends the loop, and the error test after it catches that case.
uint32_t HeaderBitReader::ReadUe() {
  int zeros = 0;
  while (ReadBits(1) == 0) {
    if (++zeros > 31) {
      error_ = true;
      bitsLeft_ = 0;
      return 1;
    }
  }
  if (error_) return 1;
  if (zeros == 0) return 0;
  uint64_t value = (uint64_t{1} << zeros) - 1 + ReadBits(zeros);
  return static_cast<uint32_t>(value);  // at most 2^32 - 2
}

// Maps the unsigned codes 1, 2, 3, 4 to 1, -1, 2, -2. The arithmetic is in 64 bits because k + 1
// and the negation would not fit 32-bit signed values for large codes; the results, at most 2^31 -
// 1 in magnitude, do fit.
int32_t HeaderBitReader::ReadSe() {
  uint32_t k = ReadUe();
  int64_t value = (k & 1) ? (static_cast<int64_t>(k) + 1) / 2 : -static_cast<int64_t>(k / 2);
  return static_cast<int32_t>(value);
}

namespace Parsets {
namespace {

// A reader bound to one unit that also collects range violations: any of them makes the parse fail.
class SyntaxReader {
 public:
  explicit SyntaxReader(HeaderBitReader* reader) : reader_(reader) {}

  uint32_t Flag() { return reader_->ReadBits(1); }
  uint32_t Bits(int n) { return reader_->ReadBits(n); }
  // An excessive value is noted and clamped rather than returned, so callers can narrow it to a
  // small field or use it as a loop bound while the parse runs on to its refusal.
  uint32_t Ue(uint32_t maximum) {
    uint32_t v = reader_->ReadUe();
    if (v > maximum) valid_ = false;
    return std::min(v, maximum);
  }
  int32_t Se(int32_t minimum, int32_t maximum) {
    int32_t v = reader_->ReadSe();
    if (v < minimum || v > maximum) valid_ = false;
    return std::clamp(v, minimum, maximum);
  }
  // Once false, the state stays false: a later condition that holds cannot undo an earlier
  // violation.
  void Require(bool condition) { valid_ = valid_ && condition; }
  bool Ok() const { return valid_ && !reader_->HasError(); }
  HeaderBitReader* reader() { return reader_; }

 private:
  HeaderBitReader* reader_;
  bool valid_ = true;
};

// scaling_list() (7.3.2.1.1.1): values in scan order; use-default when nextScale is 0 at the first entry.
bool ParseScalingList(SyntaxReader& r, uint8_t* list, int size, uint8_t* useDefault) {
  int last = 8;
  int next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      int delta = r.Se(-128, 127);
      if (r.reader()->HasError()) return false;
      // Adding 256 keeps the dividend from going negative. At the first entry a delta of -8 gives
      // (8 - 8 + 256) % 256 = 0, the signal for the default list.
      next = (last + delta + 256) % 256;
      if (j == 0 && next == 0) *useDefault = 1;
    }
    // After next has become 0 no more deltas are read and the last value fills the rest. Deltas 8
    // and -16 thus give 16 for the first entry and 16 for all that follow.
    list[j] = static_cast<uint8_t>(next == 0 ? last : next);
    last = list[j];
  }
  return true;
}

// Indexes 0 to 5 are the 4x4 lists and those from 6 on the 8x8 lists, while present and useDefault
// use one index across both. An absent list only has its present flag cleared; no fall-back list
// is filled in here.
bool ParseScalingLists(SyntaxReader& r, ScalingBlock* block, int count) {
  for (int i = 0; i < count; ++i) {
    block->present[i] = static_cast<uint8_t>(r.Flag());
    if (r.reader()->HasError()) return false;
    if (!block->present[i]) continue;
    bool ok = i < 6 ? ParseScalingList(r, block->list4x4[i], 16, &block->useDefault[i])
                    : ParseScalingList(r, block->list8x8[i - 6], 64, &block->useDefault[i]);
    if (!ok) return false;
  }
  return true;
}

// The scaling lists of a sequence parameter set (7.3.2.1.1): 8 lists, or 12 for 4:4:4.
bool ParseSpsScalingLists(SyntaxReader& r, ScalingBlock* block, uint32_t chromaFormatIdc) {
  return ParseScalingLists(r, block, chromaFormatIdc != 3 ? 8 : 12);
}

// The scaling lists of a picture parameter set (7.3.2.2): the six 4x4 lists, and with the 8x8 transform
// two 8x8 lists, or six for 4:4:4 (the linked sequence's chroma_format_idc).
bool ParsePpsScalingLists(SyntaxReader& r, ScalingBlock* block, uint32_t chromaFormatIdc, int transform8x8) {
  // Without the 8x8 transform this gives 6 lists; with it, 6 + 2 = 8, or 6 + 6 = 12 for 4:4:4. A
  // wrong count would misplace the offset that follows the lists.
  return ParseScalingLists(r, block, 6 + (chromaFormatIdc != 3 ? 2 : 6) * transform8x8);
}

void ParseHrdParameters(SyntaxReader& r, HrdRecord* hrd) {
  hrd->cpb_cnt_minus1 = r.Ue(31);
  hrd->bit_rate_scale = static_cast<uint8_t>(r.Bits(4));
  hrd->cpb_size_scale = static_cast<uint8_t>(r.Bits(4));
  // Each round overwrites the same three fields, but all entries must be read to reach the delay
  // lengths behind them. The error test ends the loop early on a truncated unit.
  for (uint32_t i = 0; i <= hrd->cpb_cnt_minus1 && !r.reader()->HasError(); ++i) {
    hrd->bit_rate_value_minus1 = r.Ue(0xFFFFFFFE);
    hrd->cpb_size_value_minus1 = r.Ue(0xFFFFFFFE);
    hrd->cbr_flag = static_cast<uint8_t>(r.Flag());
  }
  hrd->initial_cpb_removal_delay_length_minus1 = static_cast<uint8_t>(r.Bits(5));
  hrd->cpb_removal_delay_length_minus1 = static_cast<uint8_t>(r.Bits(5));
  hrd->dpb_output_delay_length_minus1 = static_cast<uint8_t>(r.Bits(5));
  hrd->time_offset_length = static_cast<uint8_t>(r.Bits(5));
}

// The order of reads is the bitstream's own and must not change. Elements behind a cleared present
// flag are not in the stream, so their fields keep the record's initial zeros.
void ParseVuiParameters(SyntaxReader& r, VuiRecord* vui) {
  vui->aspect_ratio_info_present_flag = static_cast<uint8_t>(r.Flag());
  if (vui->aspect_ratio_info_present_flag) {
    vui->aspect_ratio_idc = static_cast<uint8_t>(r.Bits(8));
    if (vui->aspect_ratio_idc == 255) {
      vui->sar_width = static_cast<uint16_t>(r.Bits(16));
      vui->sar_height = static_cast<uint16_t>(r.Bits(16));
    }
  }
  vui->overscan_info_present_flag = static_cast<uint8_t>(r.Flag());
  if (vui->overscan_info_present_flag) vui->overscan_appropriate_flag = static_cast<uint8_t>(r.Flag());
  vui->video_signal_type_present_flag = static_cast<uint8_t>(r.Flag());
  if (vui->video_signal_type_present_flag) {
    vui->video_format = static_cast<uint8_t>(r.Bits(3));
    vui->video_full_range_flag = static_cast<uint8_t>(r.Flag());
    vui->colour_description_present_flag = static_cast<uint8_t>(r.Flag());
    if (vui->colour_description_present_flag) {
      vui->colour_primaries = static_cast<uint8_t>(r.Bits(8));
      vui->transfer_characteristics = static_cast<uint8_t>(r.Bits(8));
      vui->matrix_coefficients = static_cast<uint8_t>(r.Bits(8));
    }
  }
  vui->chroma_loc_info_present_flag = static_cast<uint8_t>(r.Flag());
  if (vui->chroma_loc_info_present_flag) {
    vui->chroma_sample_loc_type_top_field = static_cast<uint8_t>(r.Ue(5));
    vui->chroma_sample_loc_type_bottom_field = static_cast<uint8_t>(r.Ue(5));
  }
  vui->timing_info_present_flag = static_cast<uint8_t>(r.Flag());
  if (vui->timing_info_present_flag) {
    vui->num_units_in_tick = r.Bits(32);
    vui->time_scale = r.Bits(32);
    vui->fixed_frame_rate_flag = static_cast<uint8_t>(r.Flag());
    r.Require(vui->num_units_in_tick > 0 && vui->time_scale > 0);  // both shall be above 0 (E.2.1)
  }
  vui->nal_hrd_parameters_present_flag = static_cast<uint8_t>(r.Flag());
  if (vui->nal_hrd_parameters_present_flag) ParseHrdParameters(r, &vui->nalHrd);
  vui->vcl_hrd_parameters_present_flag = static_cast<uint8_t>(r.Flag());
  if (vui->vcl_hrd_parameters_present_flag) ParseHrdParameters(r, &vui->vclHrd);
  // One low-delay flag serves both HRD sets and is in the stream when at least one of them is.
  if (vui->nal_hrd_parameters_present_flag || vui->vcl_hrd_parameters_present_flag) {
    vui->low_delay_hrd_flag = static_cast<uint8_t>(r.Flag());
  }
  vui->pic_struct_present_flag = static_cast<uint8_t>(r.Flag());
  vui->bitstream_restriction_flag = static_cast<uint8_t>(r.Flag());
  if (vui->bitstream_restriction_flag) {
    vui->motion_vectors_over_pic_boundaries_flag = static_cast<uint8_t>(r.Flag());
    vui->max_bytes_per_pic_denom = static_cast<uint8_t>(r.Ue(16));
    vui->max_bits_per_mb_denom = static_cast<uint8_t>(r.Ue(16));
    vui->log2_max_mv_length_horizontal = static_cast<uint8_t>(r.Ue(16));
    vui->log2_max_mv_length_vertical = static_cast<uint8_t>(r.Ue(16));
    vui->max_num_reorder_frames = static_cast<uint8_t>(r.Ue(16));
    vui->max_dec_frame_buffering = static_cast<uint8_t>(r.Ue(16));
    // Frames waiting for output occupy the decoded picture buffer, so the reorder count cannot
    // exceed its size.
    r.Require(vui->max_num_reorder_frames <= vui->max_dec_frame_buffering);
  }
}

// Tells whether the sequence parameter set of this profile carries the chroma format, bit depth
// and scaling elements. A wrong answer makes every later element start at the wrong bit.
bool HasChromaSyntax(uint32_t profileIdc) {
  switch (profileIdc) {
    case 44:
    case 83:
    case 86:
    case 100:
    case 110:
    case 118:
    case 122:
    case 128:
    case 138:
    case 244:
      return true;
    default:
      return false;
  }
}

// The largest frame of any level (Table A-1, level 6.2) bounds the picture dimensions (A.3.1, A.3.2).
constexpr uint32_t kMaxFrameMbs = 139264;
// 8 * 139264 = 1114112, whose square root is about 1055.5, rounded down.
constexpr uint32_t kMaxDimensionMbs = 1055;  // sqrt(8 * MaxFS)

}  // namespace

// Expects the reader just behind the NAL header byte. Fields are filled while reading, so a
// refused unit leaves a partly filled record, and absent elements rely on the initial zeros; use a
// fresh record for each unit.
bool seq_par_set::Parse() {
  SyntaxReader r(reader_);
  profile_idc = static_cast<uint8_t>(r.Bits(8));
  for (uint8_t& flag : constraint_set_flag) flag = static_cast<uint8_t>(r.Flag());
  reserved_zero_2bits = static_cast<uint8_t>(r.Bits(2));
  level_idc = static_cast<uint8_t>(r.Bits(8));
  seq_parameter_set_id = static_cast<uint8_t>(r.Ue(31));
  if (HasChromaSyntax(profile_idc)) {
    chroma_format_idc = static_cast<uint8_t>(r.Ue(3));
    if (chroma_format_idc == 3) separate_colour_plane_flag = static_cast<uint8_t>(r.Flag());
    bit_depth_luma_minus8 = static_cast<uint8_t>(r.Ue(6));
    bit_depth_chroma_minus8 = static_cast<uint8_t>(r.Ue(6));
    qpprime_y_zero_transform_bypass_flag = static_cast<uint8_t>(r.Flag());
    seq_scaling_matrix_present_flag = static_cast<uint8_t>(r.Flag());
    if (seq_scaling_matrix_present_flag && !ParseSpsScalingLists(r, &scaling, chroma_format_idc)) {
      return false;
    }
  } else {
    // Profiles without the chroma part are 4:2:0 at 8 bits (7.4.2.1.1); the fields keep 0 for the reader.
  }
  log2_max_frame_num_minus4 = static_cast<uint8_t>(r.Ue(12));
  pic_order_cnt_type = static_cast<uint8_t>(r.Ue(2));
  if (pic_order_cnt_type == 0) {
    log2_max_pic_order_cnt_lsb_minus4 = static_cast<uint8_t>(r.Ue(12));
  } else if (pic_order_cnt_type == 1) {
    delta_pic_order_always_zero_flag = static_cast<uint8_t>(r.Flag());
    offset_for_non_ref_pic = r.Se(-0x7FFFFFFF, 0x7FFFFFFF);
    offset_for_top_to_bottom_field = r.Se(-0x7FFFFFFF, 0x7FFFFFFF);
    num_ref_frames_in_pic_order_cnt_cycle = static_cast<uint8_t>(r.Ue(255));
    // The count is at most 255, the size of offset_for_ref_frame.
    for (int i = 0; i < num_ref_frames_in_pic_order_cnt_cycle && !reader_->HasError(); ++i) {
      offset_for_ref_frame[i] = r.Se(-0x7FFFFFFF, 0x7FFFFFFF);
    }
  }
  max_num_ref_frames = static_cast<uint8_t>(r.Ue(16));
  gaps_in_frame_num_value_allowed_flag = static_cast<uint8_t>(r.Flag());
  pic_width_in_mbs_minus1 = static_cast<uint16_t>(r.Ue(kMaxDimensionMbs - 1));
  pic_height_in_map_units_minus1 = static_cast<uint16_t>(r.Ue(kMaxDimensionMbs - 1));
  frame_mbs_only_flag = static_cast<uint8_t>(r.Flag());
  if (!frame_mbs_only_flag) mb_adaptive_frame_field_flag = static_cast<uint8_t>(r.Flag());
  direct_8x8_inference_flag = static_cast<uint8_t>(r.Flag());
  frame_cropping_flag = static_cast<uint8_t>(r.Flag());
  if (frame_cropping_flag) {
    frame_crop_left_offset = r.Ue(0xFFFFFFFE);
    frame_crop_right_offset = r.Ue(0xFFFFFFFE);
    frame_crop_top_offset = r.Ue(0xFFFFFFFE);
    frame_crop_bottom_offset = r.Ue(0xFFFFFFFE);
  }
  vui_parameters_present_flag = static_cast<uint8_t>(r.Flag());
  if (vui_parameters_present_flag) ParseVuiParameters(r, &vui);

  // Picture size and cropping inside the picture (7.4.2.1.1, Table 6-1).
  uint64_t widthMbs = pic_width_in_mbs_minus1 + 1u;
  // A map unit covers two macroblock rows when field coding is allowed: 34 units give 34 * 2 = 68
  // rows, while with frame_mbs_only_flag set they give 34.
  uint64_t heightMbs = (pic_height_in_map_units_minus1 + 1u) * (2u - frame_mbs_only_flag);
  // Both limits are needed: 1055 by 1055 macroblocks would pass the limit on each side but exceeds
  // the largest frame area.
  r.Require(heightMbs <= kMaxDimensionMbs && widthMbs * heightMbs <= kMaxFrameMbs);
  // The stored chroma_format_idc is 0 for profiles without the chroma part, though they are 4:2:0,
  // so 1 is substituted for the crop units.
  uint32_t chroma = HasChromaSyntax(profile_idc) ? chroma_format_idc : 1;
  uint64_t cropUnitX = (chroma == 1 || chroma == 2) && !separate_colour_plane_flag ? 2 : 1;
  uint64_t cropUnitY = (chroma == 1 && !separate_colour_plane_flag ? 2 : 1) * (2u - frame_mbs_only_flag);
  // Offsets count crop units, not samples. A 4:2:0 frame of 68 rows with a bottom offset of 4
  // loses 2 * 4 = 8 of its 1088 lines and shows 1080. The sums are 64-bit so that two large
  // offsets cannot wrap around, and the strict comparison leaves at least one sample in each
  // direction.
  r.Require(cropUnitX * (uint64_t{frame_crop_left_offset} + frame_crop_right_offset) < 16 * widthMbs);
  r.Require(cropUnitY * (uint64_t{frame_crop_top_offset} + frame_crop_bottom_offset) < 16 * heightMbs);
  return r.Ok();
}

// Needs SetSeqParSet first: the linked record supplies the expected id, the luma bit depth for the
// QP range and the chroma format for the number of scaling lists.
bool pic_par_set::Parse() {
  if (!sps_) return false;
  SyntaxReader r(reader_);
  pic_parameter_set_id = static_cast<uint8_t>(r.Ue(255));
  uint32_t spsId = reader_->ReadUe();
  // A set that refers to another sequence is refused, since its ranges and list count would be
  // judged by the wrong record.
  if (spsId != sps_->seq_parameter_set_id) return false;
  seq_parameter_set_id = static_cast<uint8_t>(spsId);
  entropy_coding_mode_flag = static_cast<uint8_t>(r.Flag());
  bottom_field_pic_order_in_frame_present_flag = static_cast<uint8_t>(r.Flag());
  uint32_t sliceGroups = reader_->ReadUe();
  // The slice group map elements are not read, so parsing cannot go on past a nonzero count; the
  // count, limited to 7, stays in the record.
  if (sliceGroups != 0) {
    num_slice_groups_minus1 = static_cast<uint8_t>(std::min<uint32_t>(sliceGroups, 7));
    return false;
  }
  num_ref_idx_l0_default_active_minus1 = static_cast<uint8_t>(r.Ue(31));
  num_ref_idx_l1_default_active_minus1 = static_cast<uint8_t>(r.Ue(31));
  weighted_pred_flag = static_cast<uint8_t>(r.Flag());
  weighted_bipred_idc = static_cast<uint8_t>(r.Bits(2));
  r.Require(weighted_bipred_idc <= 2);
  // Each extra bit of luma depth extends the QP range downwards by 6: at 10 bits the offset is 12
  // and the lowest value accepted is -38.
  int32_t qpBdOffset = 6 * sps_->bit_depth_luma_minus8;
  pic_init_qp_minus26 = static_cast<int8_t>(r.Se(-(26 + qpBdOffset), 25));
  pic_init_qs_minus26 = static_cast<int8_t>(r.Se(-26, 25));
  chroma_qp_index_offset = static_cast<int8_t>(r.Se(-12, 12));
  deblocking_filter_control_present_flag = static_cast<uint8_t>(r.Flag());
  constrained_intra_pred_flag = static_cast<uint8_t>(r.Flag());
  redundant_pic_cnt_present_flag = static_cast<uint8_t>(r.Flag());

  // more_rbsp_data(): the tail is absent when only the stop bit and its alignment remain.
  int32_t left = reader_->BitsLeft();
  // The shortest tail is two flags, a one-bit offset and the stop bit, 4 bits together, so with
  // fewer left there is none. With 5 bits left, the pattern 10000 is just the stop bit and its
  // alignment, and any other pattern means a tail.
  bool tail = false;
  if (left >= 9) {
    tail = reader_->PeekBits(8) != 0x80;
  } else if (left >= 4) {
    tail = reader_->PeekBits(left) != (1u << (left - 1));
  }
  if (tail) {
    transform_8x8_mode_flag = static_cast<uint8_t>(r.Flag());
    pic_scaling_matrix_present_flag = static_cast<uint8_t>(r.Flag());
    if (pic_scaling_matrix_present_flag) {
      if (!ParsePpsScalingLists(r, &scaling, sps_->chroma_format_idc, transform_8x8_mode_flag)) return false;
    }
    second_chroma_qp_index_offset = static_cast<int8_t>(r.Se(-12, 12));
  } else {
    // Without the tail the second chroma component uses the offset of the first.
    second_chroma_qp_index_offset = chroma_qp_index_offset;
  }
  return r.Ok();
}

// Consumes the header byte and keeps its low five bits, so 0x67 gives 7 and 0x68 gives 8. The
// record keeps the reader pointer and continues from there in Parse, so the reader must outlive
// that call and must not be reloaded before it. For other types the plain record's Parse returns
// false.
std::unique_ptr<par_set> CreateParSet(HeaderBitReader* reader) {
  uint32_t type = reader->ReadBits(8) & 31;
  if (type == 7) return std::make_unique<seq_par_set>(reader);
  if (type == 8) return std::make_unique<pic_par_set>(reader);
  return std::make_unique<par_set>(reader, 0);
}

}  // namespace Parsets
}  // namespace tvh
