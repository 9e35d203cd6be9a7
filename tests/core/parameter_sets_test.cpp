/*
 * Builds H.264 parameter sets from filled-in records, writes them through the bit writer, and
 * checks the result either as literal bit strings or by reading it back with the parser. Two
 * record builders supply a Main and a High 4:2:2 sequence set, and a third supplies a picture set
 * whose sequence id must match. The usual path is record, writer pair, byte vector, start-code
 * scan, bit reader, typed set, then a field-by-field comparison. A picture set is given its parsed
 * sequence set before it is parsed, so the order of units matters. The remaining tests feed the
 * reader out-of-range values and randomly damaged units, and compare with FFmpeg's header trace.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/bitstream/bit_writer.h"
#include "core/bitstream/nal_unit.h"
#include "core/headers/parameter_set_reader.h"
#include "core/headers/parameter_set_writer.h"
#include "h264/scan_tables.h"

namespace tvh {
namespace {

// Owns the two buffers that a write call takes. Only output is examined by the tests. Units
// written one after another through the same pair accumulate in output, which is how an SPS and
// its PPS end up in one stream.
struct Writers {
  BitWriter scratch, output;
  Writers() {
    BitWriterOpen(&scratch, 1024, nullptr, nullptr);
    BitWriterOpen(&output, 1024, nullptr, nullptr);
  }
  ~Writers() {
    BitWriterClose(&scratch, nullptr);
    BitWriterClose(&output, nullptr);
  }
  // Returns a copy, so the bytes stay valid after the writers are closed at the end of a scope or
  // loop pass.
  std::vector<uint8_t> Bytes() const { return {output.bufferStart, output.writePosition}; }
};

// Most significant bit first, the order in which the syntax is coded: 0x67 becomes "01100111".
std::string Bits(const std::vector<uint8_t>& bytes) {
  std::string s;
  for (uint8_t b : bytes)
    for (int i = 7; i >= 0; --i) s += ((b >> i) & 1) ? '1' : '0';
  return s;
}

// Codes one scaling list on its own, without a NAL header or a surrounding parameter set. The list
// must hold 64 entries for 8x8 and 16 for 4x4.
std::string ListBits(bool is8x8, uint32_t useDefault, const int16_t* list) {
  BitWriter w;
  BitWriterOpen(&w, 256, nullptr, nullptr);
  if (is8x8) {
    WriteScalingList8x8(&w, useDefault, list);
  } else {
    WriteScalingList4x4(&w, useDefault, list);
  }
  // The count is taken before the flush, because flushing completes the last byte. A single
  // nine-bit code would otherwise come back as sixteen characters; substr cuts it to nine.
  int64_t bits = BitWriterBitsWritten(&w);
  BitWriterFlush(&w, 0);
  std::string s = Bits({w.bufferStart, w.writePosition}).substr(0, bits);
  BitWriterClose(&w, nullptr);
  return s;
}

// A 1920-wide picture, (119 + 1) * 16, with 60000 / (2 * 1001) = 29.97 frames per second.
// High422Sps starts from this record, so a change here reaches both fixtures.
SeqParameterSetRecord MainSps() {
  SeqParameterSetRecord sps;
  sps.inUse = 1;
  sps.profile_idc = 77;
  sps.constraint_set1_flag = 1;
  sps.level_idc = 40;
  sps.log2_max_frame_num_minus4 = 4;
  sps.pic_order_cnt_type = 0;
  sps.log2_max_pic_order_cnt_lsb_minus4 = 4;
  sps.max_num_ref_frames = 4;
  sps.pic_width_in_mbs_minus1 = 119;
  sps.pic_height_in_map_units_minus1 = 67;
  sps.frame_cropping_flag = 1;
  sps.frame_crop_bottom_offset = 4;
  sps.vui_parameters_present_flag = 1;
  VuiParametersRecord& v = sps.vui;
  v.aspect_ratio_info_present_flag = 1;
  v.aspect_ratio_idc = 1;
  v.video_signal_type_present_flag = 1;
  v.video_format = 5;
  v.colour_description_present_flag = 1;
  v.colour_primaries = v.transfer_characteristics = v.matrix_coefficients = 1;
  v.timing_info_present_flag = 1;
  v.num_units_in_tick = 1001;
  v.time_scale = 60000;
  v.fixed_frame_rate_flag = 1;
  v.nal_hrd_parameters_present_flag = 1;
  v.nalHrd.bit_rate_scale = 2;
  v.nalHrd.cpb_size_scale = 4;
  // The record holds the value itself, not the coded minus1 form. With scale 2 the rate is 39062 *
  // 2^(6+2) = 9,999,872 bit/s, and with size scale 4 the buffer is 39062 * 2^(4+4), the same
  // number of bits.
  v.nalHrd.bitRateValue[0] = 39062;
  v.nalHrd.cpbSizeValue[0] = 39062;
  v.nalHrd.cbr_flag[0] = 1;
  v.nalHrd.initial_cpb_removal_delay_length_minus1 = 31;
  v.nalHrd.cpb_removal_delay_length_minus1 = 17;
  v.nalHrd.dpb_output_delay_length_minus1 = 17;
  v.nalHrd.time_offset_length = 24;
  v.pic_struct_present_flag = 1;
  v.bitstream_restriction_flag = 1;
  v.max_bytes_per_pic_denom = 2;
  v.max_bits_per_mb_denom = 1;
  v.log2_max_mv_length_horizontal = v.log2_max_mv_length_vertical = 15;
  v.max_num_reorder_frames = 1;
  v.max_dec_frame_buffering = 4;
  return sps;
}

// High 4:2:2 10-bit, field pictures, extended SAR, both HRDs and a scaling matrix.
SeqParameterSetRecord High422Sps() {
  SeqParameterSetRecord sps = MainSps();
  sps.profile_idc = 122;
  sps.constraint_set1_flag = 0;
  sps.constraint_set3_flag = 1;
  sps.level_idc = 41;
  sps.seq_parameter_set_id = 3;
  sps.chroma_format_idc = 2;
  sps.bit_depth_luma_minus8 = sps.bit_depth_chroma_minus8 = 2;
  // Type 2 codes no picture order count LSB, so the length inherited from MainSps is not written
  // and ExpectSpsEqual does not compare it.
  sps.pic_order_cnt_type = 2;
  sps.frame_mbs_only_flag = 0;
  sps.fieldPictures = 1;
  // With frame_mbs_only_flag 0 a map unit covers two macroblock rows: (33 + 1) * 2 * 16 = 1088
  // lines. The vertical crop unit for 4:2:2 is then 2 lines, so an offset of 4 removes 8 and
  // leaves 1080.
  sps.pic_height_in_map_units_minus1 = 33;
  sps.frame_crop_bottom_offset = 4;
  sps.vui.aspect_ratio_idc = 255;
  sps.vui.sar_width = 4;
  sps.vui.sar_height = 3;
  sps.vui.vcl_hrd_parameters_present_flag = 1;
  sps.vui.vclHrd = sps.vui.nalHrd;
  sps.vui.low_delay_hrd_flag = 1;
  sps.seq_scaling_matrix_present_flag = 1;
  // Together with the next line this covers the three states of a list: 2 is absent, 3 is present
  // but signals the default, and the others carry explicit values. Indices 6 and 7 are the 8x8
  // lists, stored at ScalingList8x8[0] and [1].
  for (int i = 0; i < 8; ++i) sps.seq_scaling_list_present_flag[i] = i != 2;
  sps.UseDefaultScalingMatrixFlag[3] = 1;
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 16; ++k) sps.ScalingList4x4[i][k] = static_cast<int16_t>(4 + 3 * k + i);
  // Adding 1 after the modulo keeps entries within 1 to 255. Zero has to be avoided because a next
  // scale of 0 is the syntax's signal to stop or to use the default.
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 64; ++k) sps.ScalingList8x8[i][k] = static_cast<int16_t>(1 + (k * 7 + i) % 255);
  // Raster 5 follows raster 4 in the zig-zag scan. That entry is 1 + (4 * 7 + 1) % 255 = 30, so
  // the step is +225, which fits delta_scale only modulo 256, as -31.
  sps.ScalingList8x8[1][5] = 255;  // a jump of more than 127 from its zig-zag neighbour
  return sps;
}

// spsId must be the id of the SPS that the reader will be given, or parsing is refused. The two
// chroma offsets differ, -2 and 3, so that a mix-up between them shows. The 8x8 flag and the
// second offset reach the stream only with a high-profile SPS.
PicParameterSetRecord HighPps(uint32_t spsId) {
  PicParameterSetRecord pps;
  pps.inUse = 1;
  pps.pic_parameter_set_id = 2;
  pps.seq_parameter_set_id = spsId;
  pps.entropy_coding_mode_flag = 1;
  pps.bottom_field_pic_order_in_frame_present_flag = 1;
  pps.num_ref_idx_l0_default_active_minus1 = 7;
  pps.num_ref_idx_l1_default_active_minus1 = 3;
  pps.weighted_pred_flag = 1;
  pps.weighted_bipred_idc = 1;
  pps.pic_init_qp_minus26 = -4;
  pps.pic_init_qs_minus26 = 3;
  pps.chroma_qp_index_offset = -2;
  pps.second_chroma_qp_index_offset = 3;
  pps.constrained_intra_pred_flag = 1;
  pps.transform_8x8_mode_flag = 1;
  return pps;
}

// One NAL unit of the output, framed with a start code, parsed back.
template <typename Record>
std::unique_ptr<Record> ParseUnit(const std::vector<uint8_t>& stream, HeaderBitReader* reader,
                                  const Parsets::seq_par_set* sps = nullptr) {
  // FindNextNalUnit takes the position and size by reference and moves them on, so it works on
  // local copies. EXPECT is used instead of ASSERT because ASSERT can only return from a void
  // function.
  const uint8_t* data = stream.data();
  uint64_t size = stream.size();
  const uint8_t* unit;
  uint64_t unitSize;
  EXPECT_TRUE(FindNextNalUnit(data, size, unit, unitSize));
  EXPECT_TRUE(reader->Load(unit, unitSize));
  std::unique_ptr<Parsets::par_set> set = Parsets::CreateParSet(reader);
  // Gives null when the unit turned out to be another kind of parameter set. The caller then gets
  // null, and set still frees the object.
  auto* typed = dynamic_cast<Record*>(set.get());
  if (!typed) return nullptr;
  // This has to come before Parse, since the tail of a PPS depends on the profile and chroma
  // format of its SPS. The SPS is only borrowed.
  if constexpr (std::is_same_v<Record, Parsets::pic_par_set>) typed->SetSeqParSet(sps);
  EXPECT_TRUE(typed->Parse());
  // Ownership passes from the base pointer to the typed one; without the release both would delete
  // the same object.
  set.release();
  return std::unique_ptr<Record>(typed);
}

// Only schedule 0 is compared. The written record holds plain values while the parser keeps the
// coded minus1 form, so 39062 is expected to read back as 39061.
void ExpectHrdEqual(const HrdParametersRecord& a, const Parsets::HrdRecord& b) {
  EXPECT_EQ(a.cpb_cnt_minus1, b.cpb_cnt_minus1);
  EXPECT_EQ(a.bit_rate_scale, b.bit_rate_scale);
  EXPECT_EQ(a.cpb_size_scale, b.cpb_size_scale);
  EXPECT_EQ(a.bitRateValue[0] - 1, b.bit_rate_value_minus1);
  EXPECT_EQ(a.cpbSizeValue[0] - 1, b.cpb_size_value_minus1);
  EXPECT_EQ(a.cbr_flag[0], b.cbr_flag);
  EXPECT_EQ(a.initial_cpb_removal_delay_length_minus1, b.initial_cpb_removal_delay_length_minus1);
  EXPECT_EQ(a.cpb_removal_delay_length_minus1, b.cpb_removal_delay_length_minus1);
  EXPECT_EQ(a.dpb_output_delay_length_minus1, b.dpb_output_delay_length_minus1);
  EXPECT_EQ(a.time_offset_length, b.time_offset_length);
}

// Takes the written record first and the parsed one second. Fields that the syntax codes
// conditionally are compared under the same condition, because the parser cannot recover a value
// that was never in the stream.
void ExpectSpsEqual(const SeqParameterSetRecord& a, const Parsets::seq_par_set& b) {
  EXPECT_EQ(a.profile_idc, b.profile_idc);
  EXPECT_EQ(a.constraint_set0_flag, b.constraint_set_flag[0]);
  EXPECT_EQ(a.constraint_set1_flag, b.constraint_set_flag[1]);
  EXPECT_EQ(a.constraint_set2_flag, b.constraint_set_flag[2]);
  EXPECT_EQ(a.constraint_set3_flag, b.constraint_set_flag[3]);
  EXPECT_EQ(a.level_idc, b.level_idc);
  EXPECT_EQ(a.seq_parameter_set_id, b.seq_parameter_set_id);
  if (HasHighProfileSyntax(a.profile_idc)) {
    EXPECT_EQ(a.chroma_format_idc, b.chroma_format_idc);
    EXPECT_EQ(a.bit_depth_luma_minus8, b.bit_depth_luma_minus8);
    EXPECT_EQ(a.bit_depth_chroma_minus8, b.bit_depth_chroma_minus8);
    EXPECT_EQ(a.seq_scaling_matrix_present_flag, b.seq_scaling_matrix_present_flag);
    // The matrix flag sits in the loop condition, so without a matrix no list is looked at.
    for (int i = 0; a.seq_scaling_matrix_present_flag && i < 8; ++i) {
      EXPECT_EQ(a.seq_scaling_list_present_flag[i], b.scaling.present[i]) << i;
      if (!a.seq_scaling_list_present_flag[i]) continue;
      EXPECT_EQ(a.UseDefaultScalingMatrixFlag[i], b.scaling.useDefault[i]) << i;
      if (a.UseDefaultScalingMatrixFlag[i]) continue;
      for (int k = 0; k < (i < 6 ? 16 : 64); ++k) {
        // The record is in raster order and the parser's list in scan order. For example scan 2 of
        // a 4x4 list is raster 4, so list 0 of High422Sps must give 4 + 3 * 4 = 16 there.
        int raster = i < 6 ? h264::kZigzag4x4[k] : h264::kZigzag8x8[k];
        int expected = i < 6 ? a.ScalingList4x4[i][raster] : a.ScalingList8x8[i - 6][raster];
        int got = i < 6 ? b.scaling.list4x4[i][k] : b.scaling.list8x8[i - 6][k];
        // The scaling comparison stops at the first mismatch, since one wrong delta shifts the
        // entries after it. ASSERT leaves only this function; the calling test goes on.
        ASSERT_EQ(expected, got) << "list " << i << " scan " << k;
      }
    }
  } else {
    // Other profiles do not code the field. The 0 expected here means not coded, not monochrome.
    EXPECT_EQ(b.chroma_format_idc, 0);
  }
  EXPECT_EQ(a.log2_max_frame_num_minus4, b.log2_max_frame_num_minus4);
  EXPECT_EQ(a.pic_order_cnt_type, b.pic_order_cnt_type);
  if (a.pic_order_cnt_type == 0) {
    EXPECT_EQ(a.log2_max_pic_order_cnt_lsb_minus4, b.log2_max_pic_order_cnt_lsb_minus4);
  }
  EXPECT_EQ(a.max_num_ref_frames, b.max_num_ref_frames);
  EXPECT_EQ(a.pic_width_in_mbs_minus1, b.pic_width_in_mbs_minus1);
  EXPECT_EQ(a.pic_height_in_map_units_minus1, b.pic_height_in_map_units_minus1);
  EXPECT_EQ(a.frame_mbs_only_flag, b.frame_mbs_only_flag);
  EXPECT_EQ(a.mb_adaptive_frame_field_flag, b.mb_adaptive_frame_field_flag);
  EXPECT_EQ(a.direct_8x8_inference_flag, b.direct_8x8_inference_flag);
  EXPECT_EQ(a.frame_cropping_flag, b.frame_cropping_flag);
  EXPECT_EQ(a.frame_crop_bottom_offset, b.frame_crop_bottom_offset);
  EXPECT_EQ(a.vui_parameters_present_flag, b.vui_parameters_present_flag);
  // The VUI is compared without testing its presence flag, because both records passed to this
  // function have it set.
  const VuiParametersRecord& v = a.vui;
  const Parsets::VuiRecord& u = b.vui;
  EXPECT_EQ(v.aspect_ratio_idc, u.aspect_ratio_idc);
  // 255 is the Extended_SAR code, the only one followed by an explicit width and height.
  if (v.aspect_ratio_idc == 255) {
    EXPECT_EQ(v.sar_width, u.sar_width);
    EXPECT_EQ(v.sar_height, u.sar_height);
  }
  EXPECT_EQ(v.video_format, u.video_format);
  EXPECT_EQ(v.colour_primaries, u.colour_primaries);
  EXPECT_EQ(v.num_units_in_tick << (v.tickDoubling ? 1 : 0), u.num_units_in_tick);
  EXPECT_EQ(v.time_scale, u.time_scale);
  EXPECT_EQ(v.fixed_frame_rate_flag, u.fixed_frame_rate_flag);
  EXPECT_EQ(v.nal_hrd_parameters_present_flag, u.nal_hrd_parameters_present_flag);
  if (v.nal_hrd_parameters_present_flag) ExpectHrdEqual(v.nalHrd, u.nalHrd);
  EXPECT_EQ(v.vcl_hrd_parameters_present_flag, u.vcl_hrd_parameters_present_flag);
  if (v.vcl_hrd_parameters_present_flag) ExpectHrdEqual(v.vclHrd, u.vclHrd);
  EXPECT_EQ(v.low_delay_hrd_flag, u.low_delay_hrd_flag);
  EXPECT_EQ(v.pic_struct_present_flag, u.pic_struct_present_flag);
  EXPECT_EQ(v.bitstream_restriction_flag, u.bitstream_restriction_flag);
  EXPECT_EQ(v.log2_max_mv_length_horizontal, u.log2_max_mv_length_horizontal);
  EXPECT_EQ(v.max_num_reorder_frames, u.max_num_reorder_frames);
  EXPECT_EQ(v.max_dec_frame_buffering, u.max_dec_frame_buffering);
}

TEST(ParameterSets, ScalingListCodes) {
  // Coding starts from a predicted scale of 8. A first entry of 16 is therefore se(8), and a list
  // of eights is nothing but zero deltas.
  int16_t flat[64], eights[64], jump[16];
  for (int k = 0; k < 64; ++k) flat[k] = 16, eights[k] = 8;
  for (int k = 0; k < 16; ++k) jump[k] = 8;
  // The delta wraps modulo 256 to stay within -128 to 127: 208 - 8 = 200 is written as 200 - 256 =
  // -56, and the reader gets 208 back from (8 - 56 + 256) % 256.
  jump[1] = 208;  // scan position 1 is raster 1: +200 is written as -56, then -200 as +56
  EXPECT_EQ(ListBits(false, 0, flat),
            "000010000"
            "111111111111111");                                 // se(8), then fifteen se(0)
  // One code per entry shows that the writer does not shorten a run of equal values at the end of
  // a list.
  EXPECT_EQ(ListBits(false, 0, eights), std::string(16, '1'));  // not the use-default code
  // Only one code comes out of a 64-entry list: the delta -8 brings the first next scale to 0,
  // which means default, and the contents of flat are not coded.
  EXPECT_EQ(ListBits(true, 1, flat), "000010001");              // se(-8) alone
  // se(0), se(-56), se(56), then thirteen se(0).
  EXPECT_EQ(ListBits(false, 0, jump),
            "1"
            "0000001110001"
            "0000001110000"
            "1111111111111");
}

TEST(ParameterSets, BranchesFollowTheProfile) {
  Writers a;
  SeqParameterSetRecord sps = MainSps();
  sps.vui_parameters_present_flag = 0;
  sps.frame_cropping_flag = 0;
  // The last argument selects the start code. 0x67 after it is nal_ref_idc 3 with unit type 7.
  WriteSeqParameterSet(&a.scratch, &a.output, &sps, 1);
  // 4D 40 28: profile 77, constraint_set1, level 40; then ue(0) id directly, no chroma part.
  std::vector<uint8_t> main = a.Bytes();
  // The size has to be asserted first, because the next check forms begin() + 8.
  ASSERT_GE(main.size(), 8u);
  EXPECT_EQ(std::vector<uint8_t>(main.begin(), main.begin() + 8),
            (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 0x4D, 0x40, 0x28}));
  // Main: the PPS ends after redundant_pic_cnt_present_flag.
  Writers b;
  PicParameterSetRecord pps;
  WritePicParameterSet(&b.scratch, &b.output, &sps, &pps, 0);
  // ids 0, 0 (1 1), flags 0 0, ue 0 (1), ue 0 0 (1 1), 0, 00, se 0 0 0 (1 1 1), 1 0 0, stop bit.
  EXPECT_EQ(Bits(b.Bytes()),
            "01101000"
            "11001110"
            "00111100"
            "10000000");
  // High 4:2:2 without a matrix writes the tail 0, 0, then second_chroma_qp_index_offset.
  Writers c;
  // Only the SPS profile changes between units b and c, so the extra PPS bits show that the writer
  // takes the decision from the SPS and not from the PPS.
  sps.profile_idc = 122;
  pps.second_chroma_qp_index_offset = 1;
  WritePicParameterSet(&c.scratch, &c.output, &sps, &pps, 0);
  EXPECT_EQ(Bits(c.Bytes()),
            "01101000"
            "11001110"
            "00111100"
            "00010100");
  // Six lists only without the 8x8 transform.
  Writers d;
  pps.pic_scaling_matrix_present_flag = 1;
  WritePicParameterSet(&d.scratch, &d.output, &sps, &pps, 0);
  // Skips the NAL header and two payload bytes that match the earlier units. The rest reads: 8x8
  // flag 0, matrix flag 1, six absent lists, se(1), stop bit and alignment.
  EXPECT_EQ(Bits(d.Bytes()).substr(24, 16),
            "0"
            "1"
            "000000"
            "010"
            "1"
            "0000");
}

TEST(ParameterSets, VuiAndExtensionDetails) {
  // tickDoubling writes 2002 for a stored 1001; time_scale unchanged.
  SeqParameterSetRecord sps = MainSps();
  sps.vui.tickDoubling = 1;
  Writers a;
  WriteSeqParameterSet(&a.scratch, &a.output, &sps, 1);
  HeaderBitReader reader;
  auto parsed = ParseUnit<Parsets::seq_par_set>(a.Bytes(), &reader);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->vui.num_units_in_tick, 2002u);
  EXPECT_EQ(parsed->vui.time_scale, 60000u);
  // Bit rate value 1 is bit_rate_value_minus1 0.
  EXPECT_EQ(parsed->vui.nalHrd.bit_rate_value_minus1, 39061u);

  // The same record without the start code differs only by the start code.
  Writers b;
  WriteSeqParameterSet(&b.scratch, &b.output, &sps, 0);
  std::vector<uint8_t> withCode = a.Bytes(), without = b.Bytes();
  // The start code written here is four bytes long, so dropping four must leave the bare unit.
  EXPECT_EQ(std::vector<uint8_t>(withCode.begin() + 4, withCode.end()), without);

  // The extension: nothing for a negative aux_format_idc; id, 0 and the flag for 0.
  SeqParameterSetExtensionRecord ext;
  // The same pair serves both extension writes. That works because the first leaves output empty,
  // so the second result stands alone.
  Writers c;
  WriteSeqParameterSetExtension(&c.scratch, &c.output, &ext, 0);
  EXPECT_TRUE(c.Bytes().empty());
  ext.aux_format_idc = 0;
  WriteSeqParameterSetExtension(&c.scratch, &c.output, &ext, 0);
  EXPECT_EQ(Bits(c.Bytes()),
            "01101101"
            "11010000");
  ext.aux_format_idc = 1;
  ext.bit_depth_aux_minus8 = 0;
  // Alpha values are coded with bit_depth_aux_minus8 + 9 bits, hence nine here: 255 appears as
  // 011111111.
  ext.alpha_opaque_value = 255;
  Writers d;
  WriteSeqParameterSetExtension(&d.scratch, &d.output, &ext, 0);
  // id 1, aux 010, depth 1, incr 0, opaque 9 bits, transparent 9 bits, extension flag 0, stop.
  EXPECT_EQ(Bits(d.Bytes()),
            "01101101"
            "10101001"
            "11111110"
            "00000000"
            "01000000");
}

TEST(ParameterSets, PictureParameterSetListDiffersOnlyInItsId) {
  SeqParameterSetRecord sps = MainSps();
  std::vector<std::vector<uint8_t>> units;
  for (uint32_t id = 0; id < 4; ++id) {
    PicParameterSetRecord pps;
    pps.pic_parameter_set_id = id;
    Writers w;
    WritePicParameterSet(&w.scratch, &w.output, &sps, &pps, 0);
    units.push_back(w.Bytes());
  }
  // ue(0) is 1, ue(1) 010, ue(2) 011, ue(3) 00100: the rest of each unit is the same bit string.
  const char* prefixes[4] = {"1", "010", "011", "00100"};
  // Taken from id 0 and used as the reference for the other ids.
  std::string rest;
  for (int id = 0; id < 4; ++id) {
    // Drops the eight bits of the NAL header, so the string begins with the coded id.
    std::string bits = Bits(units[id]).substr(8);
    ASSERT_EQ(bits.substr(0, std::string(prefixes[id]).size()), prefixes[id]);
    std::string tail = bits.substr(std::string(prefixes[id]).size());
    // Ids take 1, 3, 3 and 5 bits, so the same fields end at different bit positions and get
    // different padding. Cutting at the last 1, the stop bit, makes the tails comparable.
    tail = tail.substr(0, tail.find_last_of('1'));  // without the stop bit and its alignment
    if (id == 0) rest = tail;
    EXPECT_EQ(tail, rest) << id;
  }
}

// The payload is three bits of type, a stop bit and four zeros, so type 1 gives 001 1 0000 = 0x30.
// Type 3 yields the same byte as type 2, which means the writer codes both as 2. The header 0x09
// is nal_ref_idc 0 with unit type 9.
TEST(ParameterSets, AccessUnitDelimiters) {
  struct Case {
    uint32_t type;
    uint8_t byte;
  };
  for (Case c : {Case{0, 0x10}, Case{1, 0x30}, Case{2, 0x50}, Case{3, 0x50}}) {
    Writers a;
    WriteAccessUnitDelimiter(&a.scratch, &a.output, c.type, 1);
    EXPECT_EQ(a.Bytes(), (std::vector<uint8_t>{0, 0, 0, 1, 0x09, c.byte}));
  }
}

TEST(ParameterSets, WrittenSetsParseBackIdentically) {
  for (SeqParameterSetRecord sps : {MainSps(), High422Sps()}) {
    Writers a;
    WriteSeqParameterSet(&a.scratch, &a.output, &sps, 1);
    HeaderBitReader spsReader;
    auto parsed = ParseUnit<Parsets::seq_par_set>(a.Bytes(), &spsReader);
    // Must be an ASSERT: the comparison below dereferences the result, and the PPS parse borrows
    // it as its SPS.
    ASSERT_TRUE(parsed);
    ExpectSpsEqual(sps, *parsed);

    PicParameterSetRecord pps = HighPps(sps.seq_parameter_set_id);
    if (HasHighProfileSyntax(sps.profile_idc)) {
      pps.pic_scaling_matrix_present_flag = 1;
      // List 0 is sent explicitly and list 7 as default. List 7 is an 8x8 list and is coded only
      // because HighPps turns the 8x8 transform on.
      pps.pic_scaling_list_present_flag[0] = pps.pic_scaling_list_present_flag[7] = 1;
      pps.UseDefaultScalingMatrixFlag[7] = 1;
      // Falls from 200 to 65 in raster order. The first delta is 200 - 8 = 192 and so also goes
      // through the modulo 256 wrap.
      for (int k = 0; k < 16; ++k) pps.ScalingList4x4[0][k] = static_cast<int16_t>(200 - 9 * k);
    }
    Writers b;
    WritePicParameterSet(&b.scratch, &b.output, &sps, &pps, 1);
    HeaderBitReader ppsReader;
    auto p = ParseUnit<Parsets::pic_par_set>(b.Bytes(), &ppsReader, parsed.get());
    ASSERT_TRUE(p);
    EXPECT_EQ(pps.pic_parameter_set_id, p->pic_parameter_set_id);
    EXPECT_EQ(pps.entropy_coding_mode_flag, p->entropy_coding_mode_flag);
    EXPECT_EQ(pps.bottom_field_pic_order_in_frame_present_flag,
              p->bottom_field_pic_order_in_frame_present_flag);
    EXPECT_EQ(pps.num_ref_idx_l0_default_active_minus1, p->num_ref_idx_l0_default_active_minus1);
    EXPECT_EQ(pps.num_ref_idx_l1_default_active_minus1, p->num_ref_idx_l1_default_active_minus1);
    EXPECT_EQ(pps.weighted_pred_flag, p->weighted_pred_flag);
    EXPECT_EQ(pps.weighted_bipred_idc, p->weighted_bipred_idc);
    EXPECT_EQ(pps.pic_init_qp_minus26, p->pic_init_qp_minus26);
    EXPECT_EQ(pps.pic_init_qs_minus26, p->pic_init_qs_minus26);
    EXPECT_EQ(pps.chroma_qp_index_offset, p->chroma_qp_index_offset);
    EXPECT_EQ(pps.constrained_intra_pred_flag, p->constrained_intra_pred_flag);
    if (HasHighProfileSyntax(sps.profile_idc)) {
      EXPECT_EQ(pps.transform_8x8_mode_flag, p->transform_8x8_mode_flag);
      EXPECT_EQ(pps.second_chroma_qp_index_offset, p->second_chroma_qp_index_offset);
      EXPECT_EQ(p->scaling.present[0], 1);
      EXPECT_EQ(p->scaling.useDefault[7], 1);
      // The parser's list is in scan order, so scan 2 is compared with raster 4: 200 - 36 = 164.
      for (int k = 0; k < 16; ++k) EXPECT_EQ(p->scaling.list4x4[0][k], 200 - 9 * h264::kZigzag4x4[k]);
    } else {
      // Without the high-profile tail the second offset takes the value of the first. The -2 is
      // expected in both, and the 3 set in HighPps is lost.
      EXPECT_EQ(p->second_chroma_qp_index_offset, p->chroma_qp_index_offset);
    }
  }
}

TEST(ParameterSetReader, UnitsAndBits) {
  // Emulation prevention and trailing zeros are removed; counting restarts after each 03.
  const uint8_t unit[] = {0x67, 0, 0, 3, 0, 0, 3, 0x80, 0, 0};
  HeaderBitReader r;
  ASSERT_TRUE(r.Load(unit, sizeof unit));
  // Ten bytes go in; two 03 bytes and two trailing zeros are dropped, which leaves six bytes or 48
  // bits.
  EXPECT_EQ(r.BitsLeft(), 48);
  EXPECT_EQ(r.ReadBits(8), 0x67u);
  EXPECT_EQ(r.ReadBits(32), 0u);
  EXPECT_EQ(r.ReadBits(8), 0x80u);
  EXPECT_FALSE(r.HasError());
  EXPECT_EQ(r.ReadBits(1), 1u);  // past the end: error and the value 1
  EXPECT_TRUE(r.HasError());

  // A start-code scan leaves a zero byte in front of the next start code in the unit.
  const uint8_t stream[] = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE};
  // Each call advances data and size past the unit it reports, so repeated calls walk the stream
  // until one returns false.
  const uint8_t* data = stream;
  uint64_t size = sizeof stream;
  const uint8_t* start;
  uint64_t length;
  ASSERT_TRUE(FindNextNalUnit(data, size, start, length));
  // The unit is 67 42 00: the next start code is matched in its three-byte form, and the first of
  // the three zeros stays with this unit.
  EXPECT_EQ(length, 3u);
  ASSERT_TRUE(FindNextNalUnit(data, size, start, length));
  EXPECT_EQ(start[0], 0x68);
  EXPECT_EQ(length, 2u);
  EXPECT_FALSE(FindNextNalUnit(data, size, start, length));

  // ue with 32 leading zeros is an error, not a shift past 32 bits.
  const uint8_t longCode[] = {0, 0, 0, 0, 0x80, 0, 0, 0, 0x01};
  HeaderBitReader l;
  ASSERT_TRUE(l.Load(longCode, sizeof longCode));
  // There are 39 bits after the leading 1, more than the 32 such a code would need, so the error
  // comes from the length of the prefix and not from running out of data.
  l.ReadUe();
  EXPECT_TRUE(l.HasError());
}

TEST(ParameterSetReader, RefusesOutOfRangeValues) {
  struct Case {
    const char* what;
    void (*mutate)(SeqParameterSetRecord&);
  };
  // Each case spoils one field of a record that otherwise parses, so a refusal can be put down to
  // that field. The crop case removes 544 * 2 = 1088 lines, the whole height, and leaves no
  // picture.
  const Case cases[] = {
      {"sps id 32", [](SeqParameterSetRecord& s) { s.seq_parameter_set_id = 32; }},
      {"bit depth 15", [](SeqParameterSetRecord& s) { s.bit_depth_luma_minus8 = 7; }},
      {"log2_max_frame_num 17", [](SeqParameterSetRecord& s) { s.log2_max_frame_num_minus4 = 13; }},
      {"17 references", [](SeqParameterSetRecord& s) { s.max_num_ref_frames = 17; }},
      {"width 2000 mbs", [](SeqParameterSetRecord& s) { s.pic_width_in_mbs_minus1 = 1999; }},
      {"crop beyond the picture", [](SeqParameterSetRecord& s) { s.frame_crop_bottom_offset = 544; }},
      {"num_units_in_tick 0", [](SeqParameterSetRecord& s) { s.vui.num_units_in_tick = 0; }},
      {"chroma format 4", [](SeqParameterSetRecord& s) { s.chroma_format_idc = 4; }},
  };
  for (const Case& c : cases) {
    SeqParameterSetRecord sps = High422Sps();
    c.mutate(sps);
    Writers a;
    // The writer puts the bad values into the stream unchecked, and the test relies on this to
    // reach the reader's own range checks.
    WriteSeqParameterSet(&a.scratch, &a.output, &sps, 1);
    std::vector<uint8_t> bytes = a.Bytes();
    HeaderBitReader r;
    const uint8_t* data = bytes.data();
    uint64_t size = bytes.size();
    const uint8_t* unit;
    uint64_t length;
    ASSERT_TRUE(FindNextNalUnit(data, size, unit, length));
    ASSERT_TRUE(r.Load(unit, length));
    auto set = Parsets::CreateParSet(&r);
    EXPECT_FALSE(set->Parse()) << c.what;
  }
  // A PPS that names another SPS, or slice groups, is refused.
  SeqParameterSetRecord sps = MainSps();
  Writers s;
  WriteSeqParameterSet(&s.scratch, &s.output, &sps, 1);
  HeaderBitReader sr;
  auto parsed = ParseUnit<Parsets::seq_par_set>(s.Bytes(), &sr);
  ASSERT_TRUE(parsed);
  // Variant 2 adds a range check: chroma_qp_index_offset may be -12 to 12, so 13 is the first
  // value beyond it.
  for (int variant = 0; variant < 3; ++variant) {
    PicParameterSetRecord pps;
    if (variant == 0) pps.seq_parameter_set_id = 1;
    if (variant == 1) pps.num_slice_groups_minus1 = 1;
    if (variant == 2) pps.chroma_qp_index_offset = 13;
    Writers w;
    WritePicParameterSet(&w.scratch, &w.output, &sps, &pps, 1);
    std::vector<uint8_t> bytes = w.Bytes();
    const uint8_t* data = bytes.data();
    uint64_t size = bytes.size();
    const uint8_t* unit;
    uint64_t length;
    ASSERT_TRUE(FindNextNalUnit(data, size, unit, length));
    HeaderBitReader r;
    ASSERT_TRUE(r.Load(unit, length));
    auto set = Parsets::CreateParSet(&r);
    // The cast is unchecked and holds because the unit was just written as a PPS. The valid SPS is
    // supplied so that a missing one cannot be the reason for the refusal.
    static_cast<Parsets::pic_par_set*>(set.get())->SetSeqParSet(parsed.get());
    EXPECT_FALSE(set->Parse()) << variant;
  }
}

// Every mutation of written headers (bit flips, cuts, byte noise) is read without a fault; run under the
// address sanitizer this shows that no read leaves the unit.
TEST(ParameterSetReader, MutatedHeadersNeverCrash) {
  std::vector<std::vector<uint8_t>> seeds;
  for (SeqParameterSetRecord sps : {MainSps(), High422Sps()}) {
    Writers a;
    WriteSeqParameterSet(&a.scratch, &a.output, &sps, 0);
    PicParameterSetRecord pps = HighPps(sps.seq_parameter_set_id);
    pps.pic_scaling_matrix_present_flag = 1;
    pps.pic_scaling_list_present_flag[6] = 1;
    // Goes into the same output as the SPS, so a seed is both units in a row.
    WritePicParameterSet(&a.scratch, &a.output, &sps, &pps, 1);
    seeds.push_back(a.Bytes());
  }
  // The fixed seed gives the same mutations on each run, so a failing iteration can be repeated.
  std::mt19937 random(1234);
  int parsedCount = 0;
  for (int iteration = 0; iteration < 20000; ++iteration) {
    std::vector<uint8_t> bytes = seeds[iteration % seeds.size()];
    int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      size_t at = random() % bytes.size();
      switch (random() % 3) {
        case 0:
          bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
          break;
        case 1:
          bytes[at] = static_cast<uint8_t>(random());
          break;
        case 2:
          // The position is below the current size, so this only shortens. At least one byte is
          // kept, because the next edit takes a remainder by bytes.size().
          bytes.resize(std::max<size_t>(1, at));
          break;
      }
    }
    // The SPS unit is at the start without a start code; the PPS follows after one.
    const uint8_t* data = bytes.data();
    uint64_t size = bytes.size();
    // The start code is added after the edits, so the first unit is found however badly its own
    // bytes were damaged.
    std::vector<uint8_t> framed{0, 0, 1};
    framed.insert(framed.end(), data, data + size);
    data = framed.data();
    size = framed.size();
    std::unique_ptr<Parsets::par_set> sps;
    const uint8_t* unit;
    uint64_t length;
    // Each unit gets its own reader, so loading a later one does not disturb the reader behind the
    // SPS kept in sps. Damage can create extra start codes, and the bound of four keeps index
    // inside this vector.
    std::vector<HeaderBitReader> readers(4);
    int index = 0;
    while (index < 4 && FindNextNalUnit(data, size, unit, length)) {
      HeaderBitReader& r = readers[index++];
      if (!r.Load(unit, length)) continue;
      auto set = Parsets::CreateParSet(&r);
      if (set->GetNalUnitType() == 8) {
        auto* p = static_cast<Parsets::pic_par_set*>(set.get());
        // If no SPS has parsed so far the PPS is given null, so parsing without an SPS is
        // exercised too.
        p->SetSeqParSet(sps ? static_cast<Parsets::seq_par_set*>(sps.get()) : nullptr);
      }
      bool ok = set->Parse();
      parsedCount += ok;
      // The first good SPS is kept for the PPS units that follow. set is empty after the move and
      // is not used again in this pass.
      if (ok && set->GetNalUnitType() == 7 && !sps) sps = std::move(set);
    }
  }
  // Guards against an empty success: a reader that refused every unit would pass the loop without
  // reaching most of its code.
  EXPECT_GT(parsedCount, 0);
}

// An independent reader: FFmpeg's header trace of the units we write.
TEST(ParameterSets, IndependentDecoderReadsTheHeaders) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  SeqParameterSetRecord sps = High422Sps();
  // HighPps(0) below refers to this id, so the two must change together.
  sps.seq_parameter_set_id = 0;
  PicParameterSetRecord pps = HighPps(0);
  Writers a;
  // Both units need start codes, because the file is read as a raw H.264 byte stream.
  WriteSeqParameterSet(&a.scratch, &a.output, &sps, 1);
  WritePicParameterSet(&a.scratch, &a.output, &sps, &pps, 1);
  std::string path = testing::TempDir() + "tv_headers.264";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  std::vector<uint8_t> bytes = a.Bytes();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  // FFmpeg logs to stderr, and popen reads only stdout, hence the 2>&1. Stream copy passes the
  // coded headers to the trace filter without re-encoding.
  std::string command = "ffmpeg -hide_banner -loglevel trace -f h264 -i " + path +
                        " -c:v copy -bsf:v trace_headers -f null - 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string log;
  // A longer log line arrives in pieces, which are appended in order and so come out whole.
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) log += line;
  pclose(pipe);
  // Looks for a log line with the name between spaces and " = value" at its end. The spaces
  // prevent partial matches: " = 2" does not accept a value of 12. The size test keeps the
  // subtraction from wrapping on short lines, and later occurrences are tried until one fits.
  auto has = [&](const std::string& name, const std::string& value) {
    size_t at = log.find(" " + name + " ");
    while (at != std::string::npos) {
      size_t end = log.find('\n', at);
      std::string text = log.substr(at, end - at);
      if (text.size() >= value.size() + 3 && text.substr(text.size() - value.size() - 3) == " = " + value) {
        return true;
      }
      at = log.find(" " + name + " ", at + 1);
    }
    return false;
  };
  // The complete log is attached only here, so a failed run prints it once.
  EXPECT_TRUE(has("profile_idc", "122")) << log;
  EXPECT_TRUE(has("chroma_format_idc", "2"));
  EXPECT_TRUE(has("bit_depth_luma_minus8", "2"));
  EXPECT_TRUE(has("pic_height_in_map_units_minus1", "33"));
  EXPECT_TRUE(has("sar_width", "4"));
  EXPECT_TRUE(has("time_scale", "60000"));
  EXPECT_TRUE(has("bit_rate_value_minus1[0]", "39061"));
  EXPECT_TRUE(has("max_dec_frame_buffering", "4"));
  EXPECT_TRUE(has("second_chroma_qp_index_offset", "3"));
  EXPECT_TRUE(has("num_ref_idx_l0_default_active_minus1", "7"));
  EXPECT_TRUE(has("pic_init_qp_minus26", "-4"));
}

}  // namespace
}  // namespace tvh
