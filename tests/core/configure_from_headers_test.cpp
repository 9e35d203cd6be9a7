/*
 * Turns hand-built parameter set records into H.264 bytes, runs them through ConfigureFromHeaders
 * and checks the encoder settings that come out. A test starts from the HighSps and HighPps
 * records, changes a few fields, and passes them through Stream, which serializes them, and
 * Configure, which parses them. Defaults plays the preset, so a result can be traced to the
 * stream, the preset or a level limit. Messages gather in the shared gMessages, which Configure
 * clears first, so a message check has to come before the next Configure call. The last test flips
 * bits and cuts bytes in a serialized stream instead of changing records.
 */
#include "core/headers/configure_from_headers.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <random>
#include <string>
#include <vector>

#include "core/bitstream/bit_writer.h"
#include "core/headers/parameter_set_writer.h"
#include "h264/scan_tables.h"

namespace tvh {
namespace {

std::string gMessages;
void Capture(const char* format, ...) {
  // vsnprintf cuts a longer message at 511 characters and still terminates it, so a substring that
  // a test looks for has to lie within that length.
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  gMessages += text;
}

// Stands in for the preset lookup. It echoes the requested code, size, structure and rate into the
// settings, so the tests can see what ConfigureFromHeaders asked for, then fills in fixed values.
// Changing one of these values can change the expectations below that count on it being kept or
// replaced.
bool Defaults(void*, int32_t presetCode, uint32_t width, uint32_t height, uint32_t structure, double rate,
              EncoderSettings* s) {
  s->video_type = presetCode;
  s->def_horizontal_size = static_cast<int32_t>(width);
  s->def_vertical_size = static_cast<int32_t>(height);
  s->interlace_mode = static_cast<int32_t>(structure);
  s->frame_rate = rate;
  s->constrained_ref_list = 1;
  // 9 is more than the 4 reference frames of HighSps, so a 9 in the result can only be the
  // preset's limit left alone.
  s->max_l0_active = s->max_l1_active = 9;
  // A generic preset's structure and rate, which a stream may contradict or leave unsaid.
  s->idr_interval = 33;
  s->min_idr_interval = 1;
  s->vcsd_mode = 1;
  s->reordering_delay = 4;
  s->b_slice_reference = s->b_slice_pyramid = 1;
  s->adaptive_b_frames = 1;
  // Differs from both 511 and 127, the ranges expected below, so neither can pass by simply
  // keeping the preset.
  s->search_range = 255;
  s->me_subpel_mode = 2;
  s->inter_search_shape = 1;
  s->fast_sub_block_me = 1;
  s->hrd_maintain = 1;
  // Below the 30000000 peak expected at level 4 but above the 460800 expected at level 1.2, so the
  // first keeps this rate and the second lowers it.
  s->bit_rate = 6000000;
  s->max_bit_rate = 8000000;
  s->bit_rate_buffer_size = 1000000;
  s->bit_rate_scale = 1;
  s->cpb_size_scale = 3;
  return true;
}

// A 1080-line High profile SPS that the cases alter one aspect at a time. Fields not set here,
// such as frame_mbs_only_flag and the parameter set id, keep the record's defaults, and the
// expected sizes depend on them.
SeqParameterSetRecord HighSps() {
  SeqParameterSetRecord sps;
  sps.profile_idc = 100;
  sps.level_idc = 40;
  sps.chroma_format_idc = 1;
  sps.log2_max_frame_num_minus4 = 4;
  sps.log2_max_pic_order_cnt_lsb_minus4 = 2;
  sps.max_num_ref_frames = 4;
  // (119 + 1) * 16 gives 1920 columns and (67 + 1) * 16 gives 1088 lines; the crop of 4 units of 2
  // lines brings that to 1080. A case that changes the size must reset the crop too.
  sps.pic_width_in_mbs_minus1 = 119;
  sps.pic_height_in_map_units_minus1 = 67;
  sps.frame_cropping_flag = 1;
  sps.frame_crop_bottom_offset = 4;
  sps.vui_parameters_present_flag = 1;
  sps.vui.timing_info_present_flag = 1;
  // A frame lasts two ticks, so 60000 / 1001 ticks a second make 29.97 frames a second.
  sps.vui.num_units_in_tick = 1001;
  sps.vui.time_scale = 60000;
  sps.vui.fixed_frame_rate_flag = 1;
  sps.vui.bitstream_restriction_flag = 1;
  sps.vui.log2_max_mv_length_horizontal = sps.vui.log2_max_mv_length_vertical = 12;
  sps.vui.max_num_reorder_frames = 2;
  sps.vui.max_dec_frame_buffering = 4;
  return sps;
}

PicParameterSetRecord HighPps() {
  PicParameterSetRecord pps;
  pps.entropy_coding_mode_flag = 1;
  pps.num_ref_idx_l0_default_active_minus1 = 3;
  pps.weighted_pred_flag = 1;
  pps.weighted_bipred_idc = 1;
  pps.pic_init_qp_minus26 = -2;
  pps.chroma_qp_index_offset = -1;
  pps.second_chroma_qp_index_offset = 2;
  pps.transform_8x8_mode_flag = 1;
  return pps;
}

// Serializes the SPS and then the PPS into one buffer. The order matters: a PPS that arrives
// before its SPS is discarded, as the Refusals test shows. The bytes are copied into the vector
// before the writers are closed, so the result doesn't depend on their buffers.
std::vector<uint8_t> Stream(const SeqParameterSetRecord& sps, const PicParameterSetRecord& pps) {
  BitWriter scratch, out;
  BitWriterOpen(&scratch, 1024, nullptr, nullptr);
  BitWriterOpen(&out, 1024, nullptr, nullptr);
  WriteSeqParameterSet(&scratch, &out, &sps, 1);
  WritePicParameterSet(&scratch, &out, &sps, &pps, 1);
  std::vector<uint8_t> bytes(out.bufferStart, out.writePosition);
  BitWriterClose(&scratch, nullptr);
  BitWriterClose(&out, nullptr);
  return bytes;
}

// Returns 0 when the headers are accepted and 1 when they are refused. Clearing the messages first
// means that a later search sees only what this call reported.
int Configure(const std::vector<uint8_t>& bytes, EncoderSettings* s) {
  gMessages.clear();
  return ConfigureFromHeaders(bytes.data(), bytes.size(), s, Capture, Defaults, nullptr);
}

TEST(ConfigureFromHeaders, HighProfileStream) {
  EncoderSettings s{};
  ASSERT_EQ(Configure(Stream(HighSps(), HighPps()), &s), 0) << gMessages;
  EXPECT_EQ(s.def_horizontal_size, 1920);
  EXPECT_EQ(s.def_vertical_size, 1080);
  EXPECT_NEAR(s.frame_rate, 29.97, 0.01);
  // The settings count frames: 30000 / 1001, not the VUI's 60000 / 1001 ticks.
  EXPECT_EQ(s.time_scale, 30000u);
  EXPECT_EQ(s.num_units_in_tick, 1001u);
  // Defaults copies the preset code it receives into video_type, so this checks which preset was
  // requested for the stream.
  EXPECT_EQ(s.video_type, 5);
  EXPECT_EQ(s.profile_id, TV_PROFILE_HIGH);
  EXPECT_EQ(s.level_id, 40);
  EXPECT_EQ(s.chroma_format, TV_CHROMA_420);
  EXPECT_EQ(s.log2_max_frame_num, 8);
  EXPECT_EQ(s.log2_max_poc, 6);
  EXPECT_EQ(s.reordering_delay, 4);
  EXPECT_EQ(s.b_slice_pyramid, 1);
  // The preset sets 1, so the 2 is derived from the stream; the field case below, without
  // reordering, keeps the 1.
  EXPECT_EQ(s.constrained_ref_list, 2);
  EXPECT_EQ(s.search_range, 511);  // 2^12 quarter samples, within level 4's vertical range
  EXPECT_EQ(s.entropy_coding_mode, 1);
  EXPECT_EQ(s.pic_init_qp, 24);
  EXPECT_EQ(s.cb_offset, -1);
  EXPECT_EQ(s.cr_offset, 2);
  EXPECT_EQ(s.enable_intra_8x8, 1);
  EXPECT_EQ(s.me_weighted_b_mode, 1);
  // num_ref_idx_l0_default_active_minus1 + 1 equals max_num_ref_frames: the preset's limits stay.
  EXPECT_EQ(s.max_l0_active, 9);
  EXPECT_EQ(s.me_extra_mode, 0);
  // Exact equality also proves the other bits clear, among them the 0x180 that the HRD case below
  // expects, since HighSps carries no HRD parameters.
  EXPECT_EQ(s.vui_presentation, 0x1 | 0x40 | 0x400 | 0x0);
  EXPECT_EQ(s.hrd_maintain, 1);
  EXPECT_EQ(s.bit_rate_mode, TV_RATE_VBR);
}

TEST(ConfigureFromHeaders, FormatsLevelsAndLists) {
  {
    // Field pairs: structure 1 and 32 lines per map unit; 4:2:2 10-bit; level 1b.
    SeqParameterSetRecord sps = HighSps();
    sps.profile_idc = 122;
    sps.chroma_format_idc = 2;
    sps.bit_depth_luma_minus8 = sps.bit_depth_chroma_minus8 = 2;
    sps.frame_mbs_only_flag = 0;
    // (33 + 1) * 32 - 8 gives the same 1080 lines as the progressive stream. A picture this large
    // is still expected to be accepted at level 1b.
    sps.pic_height_in_map_units_minus1 = 33;
    sps.frame_crop_bottom_offset = 4;  // CropUnitY 2 for 4:2:2 fields: 8 lines
    sps.level_idc = 9;
    sps.vui.max_num_reorder_frames = 0;
    PicParameterSetRecord pps = HighPps();
    // 1 + 1 = 2 active references is below max_num_ref_frames, 4, so the stream's counts replace
    // the preset's 9 in both lists.
    pps.num_ref_idx_l0_default_active_minus1 = 1;
    pps.num_ref_idx_l1_default_active_minus1 = 0;
    EncoderSettings s{};
    ASSERT_EQ(Configure(Stream(sps, pps), &s), 0) << gMessages;
    EXPECT_EQ(s.interlace_mode, TV_PICTURE_INTERLACED);
    EXPECT_EQ(s.def_vertical_size, 34 * 32 - 8);
    EXPECT_EQ(s.chroma_format, TV_CHROMA_422);
    EXPECT_EQ(s.bit_depth_luma, 10);
    EXPECT_EQ(s.level_id, TV_LEVEL_1B);
    EXPECT_EQ(s.reordering_delay, 1);
    EXPECT_EQ(s.constrained_ref_list, 1);  // as the preset set it
    EXPECT_EQ(s.max_l0_active, 2);
    EXPECT_EQ(s.max_l1_active, 1);
    EXPECT_EQ(s.me_extra_mode, 1);
  }
  {
    // Scaling lists arrive in scan order and reach the settings in raster order; default lists as zeros.
    SeqParameterSetRecord sps = HighSps();
    sps.seq_scaling_matrix_present_flag = 1;
    // List 1 is the 4x4 intra Cb list and is sent in full; list 6 is the 8x8 intra luma list and
    // only signals the default.
    sps.seq_scaling_list_present_flag[1] = sps.seq_scaling_list_present_flag[6] = 1;
    sps.UseDefaultScalingMatrixFlag[6] = 1;
    // Sixteen different values, 10 to 25, expose an error in the scan conversion, which a flat
    // list would hide: what goes in at index k must come back at index k.
    for (int k = 0; k < 16; ++k) sps.ScalingList4x4[1][k] = static_cast<int16_t>(10 + k);
    EncoderSettings s{};
    ASSERT_EQ(Configure(Stream(sps, HighPps()), &s), 0) << gMessages;
    EXPECT_EQ(s.use_scaling_matrix, 1);
    EXPECT_EQ(s.scaling_list_present[1], 1);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(s.intra_cb_4x4_scaling_list[k], 10 + k);
    EXPECT_EQ(s.intra_y_8x8_scaling_list[0], 0);
  }
  {
    // Both HRDs: the rates come from the NAL parameters and both presentation bits are set.
    SeqParameterSetRecord sps = HighSps();
    sps.vui.nal_hrd_parameters_present_flag = sps.vui.vcl_hrd_parameters_present_flag = 1;
    // These are the coded values before scaling: 1000 << 6 is 64000 bits a second, and 2000 << 4
    // is 32000 bits, or 4000 bytes of buffer.
    sps.vui.nalHrd.bitRateValue[0] = 1000;
    sps.vui.nalHrd.cpbSizeValue[0] = 2000;
    sps.vui.nalHrd.cbr_flag[0] = 1;
    sps.vui.vclHrd = sps.vui.nalHrd;
    // Makes the two HRDs differ: reading the VCL rate by mistake would give 7 << 6 = 448 instead
    // of 64000.
    sps.vui.vclHrd.bitRateValue[0] = 7;
    EncoderSettings s{};
    ASSERT_EQ(Configure(Stream(sps, HighPps()), &s), 0) << gMessages;
    EXPECT_EQ(s.bit_rate, 1000 << 6);
    EXPECT_EQ(s.bit_rate_buffer_size, (2000 << 4) / 8);
    EXPECT_EQ(s.bit_rate_mode, TV_RATE_CBR);
    EXPECT_EQ(s.vui_presentation & 0x180, 0x180);
  }
}

// What a stream leaves unsaid, or implies beyond its syntax, comes out as values that fit its profile and
// level, where the preset's defaults would not: the settings check accepts them without a word.
TEST(ConfigureFromHeaders, UnsaidSettingsFitTheStream) {
  // Plain function pointers, so the lambdas in the table can't capture; each works only on the
  // records or settings it is handed.
  struct Case {
    const char* name;
    void (*mutate)(SeqParameterSetRecord&, PicParameterSetRecord&);
    void (*expect)(const EncoderSettings&);
  };
  const Case cases[] = {
      {"vectors of 2^16 quarter samples at level 4",
       [](SeqParameterSetRecord& s, PicParameterSetRecord&) {
         // 2^16 quarter samples are 16384 samples, far beyond the vertical range of level 4, so
         // the level decides the result and not the VUI.
         s.vui.log2_max_mv_length_horizontal = s.vui.log2_max_mv_length_vertical = 16;
       },
       [](const EncoderSettings& s) { EXPECT_EQ(s.search_range, 511); }},
      {"the preset's search range at level 1.2",
       [](SeqParameterSetRecord& s, PicParameterSetRecord&) {
         // 22 by 18 macroblocks, 352x288, with the 1080-line crop removed. Turning the restriction
         // flag off leaves the vector length unsaid, so the preset's 255 is the starting point and
         // the level cuts it to 127.
         s.level_idc = 12;
         s.pic_width_in_mbs_minus1 = 21;
         s.pic_height_in_map_units_minus1 = 17;
         s.frame_crop_bottom_offset = 0;
         s.vui.bitstream_restriction_flag = 0;
       },
       [](const EncoderSettings& s) { EXPECT_EQ(s.search_range, 127); }},
      {"intra only: no reference frames",
       [](SeqParameterSetRecord& s, PicParameterSetRecord&) { s.max_num_ref_frames = 0; },
       [](const EncoderSettings& s) {
         EXPECT_EQ(s.num_reference_frames, 0);
         EXPECT_EQ(s.idr_interval, 1);
         EXPECT_EQ(s.min_idr_interval, 1);
         EXPECT_EQ(s.vcsd_mode, 0);
         EXPECT_EQ(s.reordering_delay, 1);
         EXPECT_EQ(s.b_slice_reference + s.b_slice_pyramid + s.adaptive_b_frames, 0);
         EXPECT_EQ(s.me_weighted_p_mode + s.me_weighted_b_mode, 0);  // no P or B slices to weight
         // Without HRD parameters, the level's peak rate and buffer (High at level 4).
         EXPECT_EQ(s.max_bit_rate, 1500 * 20000);
         EXPECT_EQ(s.bit_rate, 6000000);
         EXPECT_EQ(s.bit_rate_buffer_size, 1500 * 25000 / 8);
       }},
      {"High 10 Intra: every picture IDR",
       [](SeqParameterSetRecord& s, PicParameterSetRecord&) {
         s.profile_idc = 110;
         // Profile 110 with this flag is the intra-only variant of High 10.
         s.constraint_set3_flag = 1;
         s.bit_depth_luma_minus8 = s.bit_depth_chroma_minus8 = 2;
         s.max_num_ref_frames = 0;
         s.vui.bitstream_restriction_flag = 0;
       },
       [](const EncoderSettings& s) {
         EXPECT_EQ(s.idr_interval, 1);
         EXPECT_EQ(s.idr_frequency, 1);
         EXPECT_EQ(s.reordering_delay, 1);
       }},
      {"Baseline without bitstream restriction or HRD at level 1.2",
       [](SeqParameterSetRecord& s, PicParameterSetRecord&) {
         s.profile_idc = 66;
         // Without this flag a profile 66 stream draws the Constrained Baseline message that the
         // Refusals test checks.
         s.constraint_set1_flag = 1;
         s.level_idc = 12;
         s.pic_width_in_mbs_minus1 = 21;
         s.pic_height_in_map_units_minus1 = 17;
         s.frame_crop_bottom_offset = 0;
         s.vui.bitstream_restriction_flag = 0;
       },
       [](const EncoderSettings& s) {
         EXPECT_EQ(s.reordering_delay, 1);
         EXPECT_EQ(s.b_slice_reference + s.b_slice_pyramid + s.adaptive_b_frames, 0);
         EXPECT_EQ(s.max_bit_rate, 1200 * 384);
         // The preset's 6000000 exceeds the level's 460800, so the target rate falls to the peak;
         // at level 4 above it stayed as it was.
         EXPECT_EQ(s.bit_rate, 1200 * 384);
         EXPECT_EQ(s.bit_rate_buffer_size, 1200 * 1000 / 8);
         EXPECT_EQ(s.bit_rate_scale, 0);  // the scale that carries the level's rate
       }},
      {"output in decoding order (pic_order_cnt_type 2)",
       [](SeqParameterSetRecord& s, PicParameterSetRecord&) {
         // With this type, output order equals decoding order, which leaves no room for reordered
         // B pictures, so the preset's delay of 4 can't stand.
         s.pic_order_cnt_type = 2;
         s.vui.bitstream_restriction_flag = 0;
       },
       [](const EncoderSettings& s) { EXPECT_EQ(s.reordering_delay, 1); }},
      {"one reference frame: no B pictures",
       [](SeqParameterSetRecord& s, PicParameterSetRecord&) {
         s.max_num_ref_frames = 1;
         s.vui.bitstream_restriction_flag = 0;
       },
       [](const EncoderSettings& s) {
         EXPECT_EQ(s.reordering_delay, 1);
         EXPECT_EQ(s.b_slice_reference, 0);
       }},
      {"one picture reordered: B pictures that are no references",
       [](SeqParameterSetRecord& s, PicParameterSetRecord&) { s.vui.max_num_reorder_frames = 1; },
       [](const EncoderSettings& s) {
         EXPECT_EQ(s.reordering_delay, 3);
         EXPECT_EQ(s.b_slice_reference + s.b_slice_pyramid, 0);
       }},
      {"more reorders than the setting and the order counts hold",
       [](SeqParameterSetRecord& s, PicParameterSetRecord&) {
         // Sixteen reference frames, so the references are not what limits the delay here;
         // b_slice_reference stays on, unlike in the next case.
         s.max_num_ref_frames = 16;
         s.vui.max_num_reorder_frames = s.vui.max_dec_frame_buffering = 16;
       },
       [](const EncoderSettings& s) {
         EXPECT_EQ(s.reordering_delay, 11);
         EXPECT_EQ(s.b_slice_reference, 1);
       }},
      {"B references that the reference frames cannot keep",
       [](SeqParameterSetRecord& s, PicParameterSetRecord&) {
         s.max_num_ref_frames = 2;
         s.vui.max_num_reorder_frames = 5;
         s.vui.max_dec_frame_buffering = 5;
       },
       [](const EncoderSettings& s) {
         EXPECT_EQ(s.reordering_delay, 6);
         EXPECT_EQ(s.b_slice_reference, 0);
       }},
      {"no timing: 30 frames a second, or what level 2.1 carries",
       [](SeqParameterSetRecord& s, PicParameterSetRecord&) {
         // 30 by 24 macroblocks make 720 a picture. At 30 frames a second that is 21600
         // macroblocks, more than the 19800 the level allows, so the rate drops to 27.5.
         s.level_idc = 21;
         s.pic_width_in_mbs_minus1 = 29;
         s.pic_height_in_map_units_minus1 = 23;
         s.frame_crop_bottom_offset = 0;
         s.vui.timing_info_present_flag = 0;
       },
       [](const EncoderSettings& s) { EXPECT_DOUBLE_EQ(s.frame_rate, 27.5); }},  // 19800 / 720
      {"a low rate in the HRD parameters lengthens the intra period and the scene-cut distance",
       [](SeqParameterSetRecord& s, PicParameterSetRecord&) {
         s.vui.nal_hrd_parameters_present_flag = 1;
         // 6250 << 6 is 400000 bits a second, and the buffer is 62500 << 4 = 1000000 bits. The
         // expectations ask only for intervals longer than the preset's 33 and 1, not for exact
         // values.
         s.vui.nalHrd.bitRateValue[0] = 6250;  // 400 kbit/s for 1080p
         s.vui.nalHrd.cpbSizeValue[0] = 62500;
       },
       [](const EncoderSettings& s) {
         EXPECT_EQ(s.max_bit_rate, 400000);
         EXPECT_GT(s.idr_interval, 33);
         EXPECT_GT(s.min_idr_interval, 1);
       }},
  };
  // Each case gets fresh records and zeroed settings, so no change leaks into the next. A refused
  // stream ends the whole test through ASSERT_EQ, and the trace names the case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeqParameterSetRecord sps = HighSps();
    PicParameterSetRecord pps = HighPps();
    c.mutate(sps, pps);
    EncoderSettings s{};
    ASSERT_EQ(Configure(Stream(sps, pps), &s), 0) << gMessages;
    c.expect(s);
  }
}

TEST(ConfigureFromHeaders, Refusals) {
  struct Case {
    const char* message;
    void (*mutate)(SeqParameterSetRecord&, PicParameterSetRecord&);
  };
  const Case cases[] = {
      {"profile 88 is unsupported",
       [](SeqParameterSetRecord& s, PicParameterSetRecord&) { s.profile_idc = 88; }},
      {"direct_8x8_inference_flag = 0",
       [](SeqParameterSetRecord& s, PicParameterSetRecord&) { s.direct_8x8_inference_flag = 0; }},
      {"weighted_bipred_idc = 2",
       [](SeqParameterSetRecord&, PicParameterSetRecord& p) { p.weighted_bipred_idc = 2; }},
      {"pic scaling matrices",
       [](SeqParameterSetRecord&, PicParameterSetRecord& p) {
         // The list is flat, with the neutral weight 16, and is refused all the same: its presence
         // is what counts, not its effect.
         p.pic_scaling_matrix_present_flag = 1;
         p.pic_scaling_list_present_flag[0] = 1;
         for (int16_t& v : p.ScalingList4x4[0]) v = 16;
       }},
      {"HRD bit rate",
       [](SeqParameterSetRecord& s, PicParameterSetRecord&) {
         s.vui.nal_hrd_parameters_present_flag = 1;
         // Scaled by 2^(6 + 15), this comes to about 2^52 bits a second, far outside 32 bits.
         s.vui.nalHrd.bitRateValue[0] = 0x7FFFFFFF;
         s.vui.nalHrd.bit_rate_scale = 15;
         s.vui.nalHrd.cpbSizeValue[0] = 1;
       }},
      {"PPS wasn't read",
       [](SeqParameterSetRecord&, PicParameterSetRecord& p) { p.seq_parameter_set_id = 3; }},
  };
  for (const Case& c : cases) {
    SeqParameterSetRecord sps = HighSps();
    PicParameterSetRecord pps = HighPps();
    c.mutate(sps, pps);
    EncoderSettings s{};
    // A marker that differs from the level 40 in the stream; finding it afterwards shows that a
    // refusal wrote nothing to this field.
    s.level_id = 77;
    EXPECT_EQ(Configure(Stream(sps, pps), &s), 1) << c.message;
    EXPECT_NE(gMessages.find(c.message), std::string::npos) << gMessages;
    EXPECT_EQ(s.level_id, 77);  // the caller's settings stay untouched
  }
  // Baseline without constraint_set1_flag is taken as Constrained Baseline after the message.
  SeqParameterSetRecord sps = HighSps();
  sps.profile_idc = 66;
  // Dropping the VUI also drops the timing, so the rate falls back to 30 frames a second. At level
  // 4 the 8160 macroblocks of this picture fit that rate, so the level doesn't lower it.
  sps.vui_parameters_present_flag = 0;
  EncoderSettings s{};
  EXPECT_EQ(Configure(Stream(sps, PicParameterSetRecord{}), &s), 0);
  EXPECT_NE(gMessages.find("Constrained Baseline profile will be set."), std::string::npos);
  EXPECT_EQ(s.frame_rate, 30.0);
  // A start code followed by a NAL unit of type 9, an access unit delimiter: well formed, but
  // neither parameter set.
  EXPECT_EQ(Configure({0, 0, 1, 0x09, 0x10}, &s), 1);
  EXPECT_NE(gMessages.find("SPS and PPS weren't read."), std::string::npos);
  // A PPS with no SPS before it is discarded, and the message names the missing SPS alone.
  const std::vector<uint8_t> both = Stream(HighSps(), HighPps());
  // Looks for a start code followed by a NAL header whose low five bits are 8, the PPS type.
  // Starting at 1 skips the SPS at the front, and the bound on ppsStart + 3 keeps the four-byte
  // look inside the vector.
  size_t ppsStart = 1;
  while (ppsStart + 3 < both.size() && !(both[ppsStart] == 0 && both[ppsStart + 1] == 0 &&
                                         both[ppsStart + 2] == 1 && (both[ppsStart + 3] & 0x1F) == 8)) {
    ++ppsStart;
  }
  // Fails here if the search ran out without a match, so the tail passed on below really begins
  // with a PPS.
  ASSERT_LT(ppsStart + 3, both.size());
  EXPECT_EQ(Configure(std::vector<uint8_t>(both.begin() + ppsStart, both.end()), &s), 1);
  EXPECT_NE(gMessages.find("H.264/AVC Error: SPS wasn't read."), std::string::npos) << gMessages;
}

// Mutated parameter sets go through the whole configuration without a fault (run under the address
// sanitizer), and whatever is accepted is a configuration of in-range values.
TEST(ConfigureFromHeaders, MutatedHeadersNeverCrash) {
  SeqParameterSetRecord sps = HighSps();
  // HRD parameters and an explicit scaling list lengthen the seed, so that the mutations reach
  // those parts of the parser too.
  sps.vui.nal_hrd_parameters_present_flag = 1;
  sps.vui.nalHrd.bitRateValue[0] = sps.vui.nalHrd.cpbSizeValue[0] = 500;
  sps.seq_scaling_matrix_present_flag = 1;
  sps.seq_scaling_list_present_flag[0] = 1;
  for (int16_t& v : sps.ScalingList4x4[0]) v = 20;
  const std::vector<uint8_t> seed = Stream(sps, HighPps());
  // The fixed seed, and plain remainders instead of a library distribution, repeat the same
  // mutations on every run.
  std::mt19937 random(99);
  int accepted = 0;
  for (int iteration = 0; iteration < 5000; ++iteration) {
    std::vector<uint8_t> bytes = seed;
    for (int e = 0, edits = 1 + static_cast<int>(random() % 3); e < edits && bytes.size() > 5; ++e) {
      // Offsets 0 to 4 are never touched. The loop's size check keeps the divisor above zero after
      // a cut has shortened the stream, even down to 5 bytes.
      size_t at = 5 + random() % (bytes.size() - 5);
      if (random() % 4 == 0) {
        bytes.resize(at);
      } else {
        bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
      }
    }
    EncoderSettings s{};
    // Passes no message callback, so this also covers configuring without one.
    if (ConfigureFromHeaders(bytes.data(), bytes.size(), &s, nullptr, Defaults, nullptr) == 0) {
      ++accepted;
      EXPECT_GT(s.def_horizontal_size, 0);
      EXPECT_GT(s.def_vertical_size, 0);
      EXPECT_LE(s.num_reference_frames, 16);
      // A corrupted HRD can carry huge values; a negative rate would betray an overflow.
      EXPECT_GE(s.bit_rate, 0);
    }
  }
  // If every mutant were refused, the range checks above would never have run.
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace tvh
