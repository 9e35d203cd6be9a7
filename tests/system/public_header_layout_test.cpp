// The records of the public header have the byte layout that hosts compile against.
#include <cstddef>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tarvenholme/tarvenholme.h"

namespace {

// One row of a layout table: the compiler's offset for a field beside the number that a host build
// relies on. The two record tests each fill a local array with these rows through TV_FIELD and
// compare them in one loop, so pinning another field takes one more line in the table. The member
// order matters, because the macro initialises the row by position.
struct FieldOffset {
  // Points at the string literal that the macro makes from the field's name, so it needs no owner
  // and stays valid for the whole run. The record's name is not kept: a mismatch on `next` in the
  // interface table may concern AuxInfoBlock or UserDataItem, and the two offsets in the message
  // tell them apart.
  const char* name;
  size_t actual;
  size_t expected;
};

// `#field` turns the field's name into text, while offsetof uses the same token as a member, so
// the label can't drift from what is measured. A field that is renamed or removed in the public
// header stops this file from compiling instead of failing at run time. The offset should be a
// non-negative constant: inside braces, a negative literal or an int known only at run time would
// be a narrowing conversion to size_t and would be rejected.
#define TV_FIELD(record, field, offset)     \
  FieldOffset {                             \
#field, offsetof(record, field), offset \
  }

// Pins the settings record at three levels: where the listed fields start, how large the whole
// record is, and how wide one field is. An offset alone says nothing about a field's type, so two
// members of equal size and alignment that trade types would still pass.
TEST(PublicHeaderLayout, EncoderSettingsFieldsSitAtTheirOffsets) {
  // Rows follow ascending offsets, and jumps between them are stretches that the table does not
  // name; a change inside such a stretch passes as long as the later fields stay put. Neighbouring
  // rows also bound the size of a field: the six 4x4 lists start 16 bytes apart from 6504, so 6504
  // + 6 * 16 = 6600 is where the first 8x8 list starts, and 64 bytes later, at 6664, comes the
  // second.
  const FieldOffset fields[] = {
      TV_FIELD(EncoderSettings, profile_id, 0),
      TV_FIELD(EncoderSettings, level_id, 4),
      TV_FIELD(EncoderSettings, idr_interval, 8),
      TV_FIELD(EncoderSettings, reordering_delay, 12),
      TV_FIELD(EncoderSettings, interlace_mode, 20),
      TV_FIELD(EncoderSettings, def_horizontal_size, 24),
      TV_FIELD(EncoderSettings, def_vertical_size, 28),
      TV_FIELD(EncoderSettings, frame_rate, 32),
      TV_FIELD(EncoderSettings, num_reference_frames, 40),
      TV_FIELD(EncoderSettings, search_range, 44),
      TV_FIELD(EncoderSettings, rd_optimization, 48),
      TV_FIELD(EncoderSettings, max_l0_active, 52),
      TV_FIELD(EncoderSettings, max_l1_active, 56),
      TV_FIELD(EncoderSettings, quant_pI, 60),
      TV_FIELD(EncoderSettings, quant_pP, 64),
      TV_FIELD(EncoderSettings, quant_pB, 68),
      TV_FIELD(EncoderSettings, bit_rate_mode, 72),
      TV_FIELD(EncoderSettings, bit_rate_buffer_size, 76),
      TV_FIELD(EncoderSettings, bit_rate, 80),
      TV_FIELD(EncoderSettings, max_bit_rate, 84),
      TV_FIELD(EncoderSettings, inter_search_shape, 88),
      TV_FIELD(EncoderSettings, entropy_coding_mode, 92),
      TV_FIELD(EncoderSettings, use_hadamard_transform, 96),
      TV_FIELD(EncoderSettings, sar_width, 100),
      TV_FIELD(EncoderSettings, sar_height, 104),
      TV_FIELD(EncoderSettings, video_format, 108),
      TV_FIELD(EncoderSettings, video_full_range, 112),
      TV_FIELD(EncoderSettings, num_units_in_tick, 116),
      TV_FIELD(EncoderSettings, time_scale, 120),
      TV_FIELD(EncoderSettings, vbv_buffer_fullness, 124),
      TV_FIELD(EncoderSettings, vbv_buffer_fullness_trg, 128),
      TV_FIELD(EncoderSettings, vbv_buffer_units, 132),
      TV_FIELD(EncoderSettings, cpb_removal_delay, 136),
      TV_FIELD(EncoderSettings, bit_rate_scale, 152),
      TV_FIELD(EncoderSettings, cpb_size_scale, 156),
      TV_FIELD(EncoderSettings, max_frame_size, 160),
      TV_FIELD(EncoderSettings, hrd_maintain, 176),
      TV_FIELD(EncoderSettings, min_frame_size, 180),
      TV_FIELD(EncoderSettings, rate_control_flag, 196),
      TV_FIELD(EncoderSettings, smooth_factor, 200),
      TV_FIELD(EncoderSettings, hrd_preview, 204),
      TV_FIELD(EncoderSettings, frame_crop_left_offset, 208),
      TV_FIELD(EncoderSettings, frame_crop_right_offset, 212),
      TV_FIELD(EncoderSettings, frame_crop_top_offset, 216),
      TV_FIELD(EncoderSettings, frame_crop_bottom_offset, 220),
      TV_FIELD(EncoderSettings, me_extra_mode, 224),
      TV_FIELD(EncoderSettings, use_deblocking_filter, 256),
      TV_FIELD(EncoderSettings, deblocking_alphaC0_offset, 260),
      TV_FIELD(EncoderSettings, deblocking_beta_offset, 264),
      TV_FIELD(EncoderSettings, adaptive_deblocking, 280),
      TV_FIELD(EncoderSettings, video_type, 1804),
      TV_FIELD(EncoderSettings, video_pulldown_flag, 1808),
      TV_FIELD(EncoderSettings, colour_description_present, 1932),
      TV_FIELD(EncoderSettings, colour_primaries, 1936),
      TV_FIELD(EncoderSettings, transfer_characteristics, 1940),
      TV_FIELD(EncoderSettings, matrix_coefficients, 1944),
      TV_FIELD(EncoderSettings, extended_sar, 1948),
      TV_FIELD(EncoderSettings, stream_type, 2212),
      TV_FIELD(EncoderSettings, bit_depth_luma, 2244),
      TV_FIELD(EncoderSettings, bit_depth_chroma, 2248),
      TV_FIELD(EncoderSettings, chroma_format, 2252),
      TV_FIELD(EncoderSettings, pic_init_qp, 2304),
      TV_FIELD(EncoderSettings, pic_init_qs, 2308),
      TV_FIELD(EncoderSettings, vui_presentation, 2312),
      TV_FIELD(EncoderSettings, write_au_delimiters, 2316),
      TV_FIELD(EncoderSettings, write_seq_end_code, 2320),
      TV_FIELD(EncoderSettings, write_timestamps, 2324),
      TV_FIELD(EncoderSettings, timestamp_offset, 2328),
      TV_FIELD(EncoderSettings, drop_frame_timecode, 2332),
      TV_FIELD(EncoderSettings, write_single_sei, 2336),
      TV_FIELD(EncoderSettings, write_seq_par_set, 2340),
      TV_FIELD(EncoderSettings, write_pic_par_set, 2344),
      TV_FIELD(EncoderSettings, log2_max_poc, 2348),
      TV_FIELD(EncoderSettings, log2_max_frame_num, 2352),
      TV_FIELD(EncoderSettings, pic_order_cnt_type, 2356),
      TV_FIELD(EncoderSettings, bottom_field_pic_order_in_frame_present, 2360),
      TV_FIELD(EncoderSettings, fixed_frame_rate, 2364),
      TV_FIELD(EncoderSettings, tick_doubling, 2368),
      TV_FIELD(EncoderSettings, frame_packing_arrangement_mode, 2372),
      TV_FIELD(EncoderSettings, stream_creation_product_info, 2376),
      TV_FIELD(EncoderSettings, write_pic_timing_sei, 2380),
      TV_FIELD(EncoderSettings, write_settings_info, 2384),
      TV_FIELD(EncoderSettings, frame_num_gaps_allowed_flag, 2388),
      TV_FIELD(EncoderSettings, custom_bit_flags, 2392),
      TV_FIELD(EncoderSettings, normalize_dts, 2396),
      TV_FIELD(EncoderSettings, display_primaries_x, 2400),
      TV_FIELD(EncoderSettings, display_primaries_y, 2412),
      TV_FIELD(EncoderSettings, white_point_x, 2424),
      TV_FIELD(EncoderSettings, white_point_y, 2428),
      TV_FIELD(EncoderSettings, max_display_mastering_luminance, 2432),
      TV_FIELD(EncoderSettings, min_display_mastering_luminance, 2440),
      TV_FIELD(EncoderSettings, max_content_light_level, 2448),
      TV_FIELD(EncoderSettings, max_pic_average_light_level, 2452),
      TV_FIELD(EncoderSettings, vcsd_mode, 2836),
      TV_FIELD(EncoderSettings, preset_fixed_slices, 2844),
      TV_FIELD(EncoderSettings, slice_arg, 2848),
      TV_FIELD(EncoderSettings, b_slice_reference, 2852),
      TV_FIELD(EncoderSettings, b_slice_pyramid, 2856),
      TV_FIELD(EncoderSettings, cb_offset, 2860),
      TV_FIELD(EncoderSettings, cr_offset, 2864),
      TV_FIELD(EncoderSettings, me_subpel_mode, 2868),
      TV_FIELD(EncoderSettings, me_weighted_p_mode, 2872),
      TV_FIELD(EncoderSettings, me_weighted_b_mode, 2876),
      TV_FIELD(EncoderSettings, enable_fast_intra_decisions, 2880),
      TV_FIELD(EncoderSettings, enable_fast_inter_decisions, 2884),
      TV_FIELD(EncoderSettings, pic_ar_x, 2888),
      TV_FIELD(EncoderSettings, pic_ar_y, 2892),
      TV_FIELD(EncoderSettings, calc_quality, 2896),
      TV_FIELD(EncoderSettings, cpu_opt, 2900),
      TV_FIELD(EncoderSettings, num_threads, 2904),
      TV_FIELD(EncoderSettings, live_mode, 2908),
      TV_FIELD(EncoderSettings, buffering, 2912),
      TV_FIELD(EncoderSettings, min_quant, 2916),
      TV_FIELD(EncoderSettings, max_quant, 2920),
      TV_FIELD(EncoderSettings, max_slice_size, 2924),
      TV_FIELD(EncoderSettings, encoding_buffering, 2940),
      TV_FIELD(EncoderSettings, air_mode, 2948),
      TV_FIELD(EncoderSettings, detach_thread, 2952),
      TV_FIELD(EncoderSettings, constrained_intra_pred, 2956),
      TV_FIELD(EncoderSettings, air_split_frequency, 2960),
      TV_FIELD(EncoderSettings, air_qp_offset, 2964),
      TV_FIELD(EncoderSettings, convert_pixel_range, 2968),
      TV_FIELD(EncoderSettings, deinterlacing_mode, 2972),
      TV_FIELD(EncoderSettings, num_parallel_pics, 2976),
      TV_FIELD(EncoderSettings, min_idr_interval, 4100),
      TV_FIELD(EncoderSettings, adaptive_b_frames, 4104),
      TV_FIELD(EncoderSettings, idr_frequency, 4108),
      TV_FIELD(EncoderSettings, field_order, 4112),
      TV_FIELD(EncoderSettings, intra_on_gop_grid, 4116),
      TV_FIELD(EncoderSettings, isolated_gops, 4120),
      TV_FIELD(EncoderSettings, leading_b_frames, 4124),
      TV_FIELD(EncoderSettings, fast_multi_ref_me, 4316),
      TV_FIELD(EncoderSettings, fast_sub_block_me, 4320),
      TV_FIELD(EncoderSettings, allow_out_of_pic_mvs, 4324),
      TV_FIELD(EncoderSettings, constrained_ref_list, 4328),
      TV_FIELD(EncoderSettings, motion_search_pattern, 4332),
      TV_FIELD(EncoderSettings, enable_intra_big, 4716),
      TV_FIELD(EncoderSettings, enable_intra_8x8, 4720),
      TV_FIELD(EncoderSettings, enable_intra_4x4, 4724),
      TV_FIELD(EncoderSettings, enable_intra_pcm, 4728),
      TV_FIELD(EncoderSettings, enable_inter_big, 4732),
      TV_FIELD(EncoderSettings, enable_inter_8x8, 4736),
      TV_FIELD(EncoderSettings, enable_inter_4x4, 4740),
      TV_FIELD(EncoderSettings, enable_inter_pcm, 4744),
      TV_FIELD(EncoderSettings, fast_rd_optimization, 5116),
      TV_FIELD(EncoderSettings, quant_mode, 5120),
      TV_FIELD(EncoderSettings, grain_mode, 5124),
      TV_FIELD(EncoderSettings, grain_opt_strength, 5128),
      TV_FIELD(EncoderSettings, adaptive_quant_strength, 5492),
      TV_FIELD(EncoderSettings, denoise_strength_y, 5524),
      TV_FIELD(EncoderSettings, denoise_strength_c, 5528),
      TV_FIELD(EncoderSettings, black_norm_level, 5532),
      TV_FIELD(EncoderSettings, pulse_reduction, 5536),
      TV_FIELD(EncoderSettings, aux_format_idc, 6048),
      TV_FIELD(EncoderSettings, bit_depth_aux, 6052),
      TV_FIELD(EncoderSettings, alpha_incr_flag, 6056),
      TV_FIELD(EncoderSettings, alpha_opaque_value, 6060),
      TV_FIELD(EncoderSettings, alpha_transparent_value, 6064),
      TV_FIELD(EncoderSettings, use_scaling_matrix, 6468),
      TV_FIELD(EncoderSettings, scaling_list_present, 6472),
      TV_FIELD(EncoderSettings, intra_y_4x4_scaling_list, 6504),
      TV_FIELD(EncoderSettings, intra_cb_4x4_scaling_list, 6520),
      TV_FIELD(EncoderSettings, intra_cr_4x4_scaling_list, 6536),
      TV_FIELD(EncoderSettings, inter_y_4x4_scaling_list, 6552),
      TV_FIELD(EncoderSettings, inter_cb_4x4_scaling_list, 6568),
      TV_FIELD(EncoderSettings, inter_cr_4x4_scaling_list, 6584),
      TV_FIELD(EncoderSettings, intra_y_8x8_scaling_list, 6600),
      TV_FIELD(EncoderSettings, inter_y_8x8_scaling_list, 6664),
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run shows every field that moved. An
  // extra four-byte member near the front shifts the rows behind it too; since the table ascends,
  // the first name reported is the one closest to the change.
  for (const FieldOffset& field : fields) EXPECT_EQ(field.actual, field.expected) << field.name;
  // Covers the tail behind the last listed field at 6664, where an added or dropped member would
  // move none of the offsets above. The number also limits alignment: a record's size is a
  // multiple of its alignment, and 8316 divides by 4 but not by 8. If a member brought in
  // eight-byte alignment, the size would round up to 8320 and this line would fail.
  EXPECT_EQ(sizeof(EncoderSettings), 8316u);
  // The offsets 2432 and 2440 leave eight bytes for this field but don't prove that it fills them:
  // a four-byte field followed by four other bytes would give the same two numbers. The operand of
  // sizeof is not evaluated, so the member can be named without an object.
  EXPECT_EQ(sizeof(EncoderSettings::max_display_mastering_luminance), 8u);
}

// Does the same for the smaller records that pass between host and library. The numbers assume
// eight-byte pointers: `plane0` starts at 0 and `lineSize0` at 8, and a target with narrower
// pointers would generally lay these records out differently.
TEST(PublicHeaderLayout, InterfaceRecordsSitAtTheirOffsets) {
  // Rows are grouped by record and ascend within each group. In InputFrame the planes repeat every
  // 24 bytes with the line size 8 bytes in, so plane 2 sits at 2 * 24 = 48 and its line size at
  // 56; width and height use the rest of the first group. In PreviewFrame, `planes` spans 48 - 16
  // = 32 bytes, room for four eight-byte pointers. In TimeStampInfo, `sequenceStart` at 6 leaves
  // `codingType` at 4 no more than two bytes.
  const FieldOffset fields[] = {
      TV_FIELD(OutputStream, request, 8),
      TV_FIELD(OutputStream, confirm, 16),
      TV_FIELD(OutputStream, usableSize, 32),
      TV_FIELD(OutputStream, sideRecord, 40),
      TV_FIELD(InputFrame, plane0, 0),
      TV_FIELD(InputFrame, lineSize0, 8),
      TV_FIELD(InputFrame, width, 12),
      TV_FIELD(InputFrame, height, 16),
      TV_FIELD(InputFrame, plane1, 24),
      TV_FIELD(InputFrame, lineSize1, 32),
      TV_FIELD(InputFrame, plane2, 48),
      TV_FIELD(InputFrame, lineSize2, 56),
      TV_FIELD(InputFrame, plane3, 72),
      TV_FIELD(InputFrame, lineSize3, 80),
      TV_FIELD(InputFrame, fourcc, 96),
      TV_FIELD(InputFrame, userContext, 104),
      TV_FIELD(InputFrame, release, 112),
      TV_FIELD(AuxInfoBlock, payload, 8),
      TV_FIELD(AuxInfoBlock, next, 16),
      TV_FIELD(CompressedInput, length, 4),
      TV_FIELD(CompressedInput, data, 8),
      TV_FIELD(UserDataItem, size, 4),
      TV_FIELD(UserDataItem, data, 8),
      TV_FIELD(UserDataItem, state, 16),
      TV_FIELD(UserDataItem, next, 24),
      TV_FIELD(UserDataItem, field, 32),
      TV_FIELD(UserDataItem, flags, 36),
      TV_FIELD(PreviewFrame, fourcc, 8),
      TV_FIELD(PreviewFrame, status, 12),
      TV_FIELD(PreviewFrame, planes, 16),
      TV_FIELD(PreviewFrame, lineSizes, 48),
      TV_FIELD(PreviewFrame, delivered, 64),
      TV_FIELD(SequenceInfo, frameRateCode, 4),
      TV_FIELD(SequenceInfo, bitRate, 8),
      TV_FIELD(SequenceInfo, maxBitRate, 12),
      TV_FIELD(SequenceInfo, pulldownMode, 16),
      TV_FIELD(SequenceInfo, cpbSizeBytes, 20),
      TV_FIELD(GroupInfo, gopLength, 4),
      TV_FIELD(GroupInfo, idrPicture, 16),
      TV_FIELD(PictureInfo, displayFrame, 4),
      TV_FIELD(PictureInfo, topFieldFirst, 16),
      TV_FIELD(PictureInfo, notInterlaced, 20),
      TV_FIELD(EncoderStatisticsInfo, kilobits, 16),
      TV_FIELD(EncoderStatisticsInfo, averageKbps, 24),
      TV_FIELD(EncoderStatisticsInfo, framesPerSecond, 32),
      TV_FIELD(EncoderStatisticsInfo, lastPsnr, 40),
      TV_FIELD(EncoderStatisticsInfo, sessionPsnr, 72),
      TV_FIELD(EncoderStatisticsInfo, lastMinQp, 104),
      TV_FIELD(EncoderStatisticsInfo, lastMaxQp, 112),
      TV_FIELD(EncoderStatisticsInfo, lastAverageQp, 120),
      TV_FIELD(EncoderStatisticsInfo, encodingTimeDeltaMs, 136),
      TV_FIELD(EncoderStatisticsInfo, totalTimeDeltaMs, 140),
      TV_FIELD(BufferFullnessInfo, fullnessAfter, 4),
      TV_FIELD(BufferFullnessInfo, thirdValue, 8),
      TV_FIELD(BufferFullnessInfo, fullnessUnits, 12),
      TV_FIELD(BufferFullnessInfo, cpbSize, 16),
      TV_FIELD(TimeStampInfo, codingType, 4),
      TV_FIELD(TimeStampInfo, sequenceStart, 6),
      TV_FIELD(TimeStampInfo, dts, 16),
      TV_FIELD(TimeStampInfo, pts, 24),
      TV_FIELD(HostTimeStamp, unit, 20),
      TV_FIELD(ChapterEntry, flags, 4),
      TV_FIELD(CpbFullnessTarget, value, 4),
  };
  for (const FieldOffset& field : fields) EXPECT_EQ(field.actual, field.expected) << field.name;
  // Sizes are pinned for five of the records; for the others the table fixes field positions
  // alone. Here `release` at 112 plus an eight-byte pointer gives exactly 120, so any member added
  // behind it changes the size.
  EXPECT_EQ(sizeof(InputFrame), 120u);
  EXPECT_EQ(sizeof(AuxInfoBlock), 24u);
  EXPECT_EQ(sizeof(UserDataItem), 40u);
  EXPECT_EQ(sizeof(EncoderStatisticsInfo), 152u);
  // The last listed field of this record is at 16, so this size is what guards the long remainder
  // up to 148. As 148 is not a multiple of 8, it also keeps the record's alignment at four bytes
  // or less.
  EXPECT_EQ(sizeof(GroupInfo), 148u);
}

// Checks the codes in two ways. Printable ones are read back as text from memory, which needs a
// little-endian machine, where the lowest byte comes first. Codes that end in a raw number are
// compared as integers further down.
TEST(PublicHeaderLayout, FourccsSpellTheirCharactersInMemoryOrder) {
  struct Case {
    uint32_t code;
    // Must hold exactly four characters, because the comparison covers length as well as content.
    // Case and a leading space count: " Y09" begins with a blank, and "argb" is not "ARGB".
    const char* text;
  };
  // The parameterised macros write their argument as two decimal digits, padded with a zero: 9
  // gives "09" and 12 gives "12". TV_FOURCC_RP differs, since its 9 appears as 27, three times the
  // argument.
  const Case cases[] = {
      {TV_FOURCC_I420, "I420"}, {TV_FOURCC_YUYV_C, "YuYv"}, {TV_FOURCC_V210, "v210"},
      {TV_FOURCC_Y(9), " Y09"}, {TV_FOURCC_Y(16), " Y16"},  {TV_FOURCC_W0(12), "W012"},
      {TV_FOURCC_W410, "W410"}, {TV_FOURCC_X2(16), "X216"}, {TV_FOURCC_RP(9), "R27P"},
      {TV_FOURCC_R48P, "R48P"}, {TV_FOURCC_ARGB_C, "argb"}, {TV_FOURCC_B64A, "b64a"},
  };
  for (const Case& c : cases) {
    // Looking at an object's bytes through a char pointer is allowed by the aliasing rules. The
    // explicit length of 4 is needed because the code has no terminating zero; without it the
    // constructor would read on past the integer.
    std::string text(reinterpret_cast<const char*>(&c.code), 4);
    EXPECT_EQ(text, c.text);
  }
  // Repeats two codes from the table as plain numbers, which ties the value to the text whatever
  // the byte order of the machine. From the low byte up, 0x39305920 is 0x20, 0x59, 0x30, 0x39: a
  // space, 'Y', '0', '9'.
  EXPECT_EQ(TV_FOURCC_Y(9), 0x39305920u);
  EXPECT_EQ(TV_FOURCC_Y(16), 0x36315920u);
  // In the codes from here on, the top byte is a number and not a digit character, so they have no
  // readable four-letter text. TV_FOURCC_PLXYZ(8) ends up with 0x08 there and TV_FOURCC_PLXYZ(16)
  // with 0x10, while the three lower bytes stay the same.
  EXPECT_EQ(TV_FOURCC_PLAYUV16, 0x10594150u);
  EXPECT_EQ(TV_FOURCC_DPX10, 0x0a585044u);
  EXPECT_EQ(TV_FOURCC_XYZ8, 0x085a5958u);
  EXPECT_EQ(TV_FOURCC_XYZ12, 0x0c5a5958u);
  EXPECT_EQ(TV_FOURCC_PLXYZ(8), 0x08595850u);
  EXPECT_EQ(TV_FOURCC_PLXYZ(16), 0x10595850u);
}

}  // namespace
