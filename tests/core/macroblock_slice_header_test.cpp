// The slice header writer, read back with a small parser of the standard's slice_header() syntax, and
// the per-QP values of the macroblock encoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/bitstream/bit_writer.h"
#include "core/macroblock/macroblock_encoder.h"
#include "core/macroblock/picture_passes.h"
#include "core/macroblock/slice_coder.h"
#include "core/macroblock/slice_header.h"
#include "core/transform/quant_tables.h"

namespace tvh {
namespace {

// Fills parameter set and slice header records, has the writer code them, and reads the bits back
// in syntax order, most significant bit first. Fields carry no markers, so one that is dropped or
// added shifts what follows and makes later expectations fail. A fixture ties header, parameter
// sets and writer together, and the written bytes are copied out before parsing. Other cases
// directly call the functions that fill the header or set up the macroblock encoder, and check NAL
// unit headers, filter offsets, per-QP lambdas, black level clamping and the field decision of
// macroblock pairs.
class BitReader {
 public:
  explicit BitReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  // Position 10 is byte 1, shifted right by 7 - 2 = 5. With n = 0 nothing is consumed and the
  // result is 0, which Ue needs for the one-bit codeword of value 0.
  uint32_t U(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      const size_t byte = position_ >> 3;
      const int bit = byte < bytes_.size() ? (bytes_[byte] >> (7 - (position_ & 7))) & 1 : 0;
      v = (v << 1) | static_cast<uint32_t>(bit);
      ++position_;
    }
    return v;
  }
  // Exp-Golomb code: the loop also consumes the one bit that ends the zeros, then as many suffix
  // bits follow. For 00110 it counts 2 zeros, reads the suffix 10 and returns 4 - 1 + 2 = 5.
  uint32_t Ue() {
    int zeros = 0;
    while (U(1) == 0) ++zeros;
    return (1u << zeros) - 1 + U(zeros);
  }
  // Maps the unsigned code to alternating signs, odd codes being positive: 7 gives 4, 8 gives -4
  // and 0 stays 0.
  int32_t Se() {
    const uint32_t k = Ue();
    return k & 1 ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
  size_t position() const { return position_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
};

// Flushes first, so that bits not yet in the buffer are counted and copied. The returned vector
// owns its bytes, so a parser built from it does not depend on what the writer does later.
std::vector<uint8_t> Bytes(BitWriter* w) {
  BitWriterFlush(w, 0);
  return std::vector<uint8_t>(w->bufferStart, w->bufferStart + BitWriterBytes(w));
}

// The header points at the sps and pps members of the same object, so a fixture has to be used in
// place: the header of a copy would still point into the source object, and both destructors would
// close the same writer state.
struct HeaderFixture {
  SeqParameterSetRecord sps;
  PicParameterSetRecord pps;
  SliceHeaderRecord header;
  BitWriter writer;
  HeaderFixture() {
    // frame_num takes 2 + 4 = 6 bits and the POC field 3 + 4 = 7, the widths the cases below read
    // with U(6) and U(7).
    sps.log2_max_frame_num_minus4 = 2;
    sps.log2_max_pic_order_cnt_lsb_minus4 = 3;
    pps.pic_parameter_set_id = 1;
    header.sps = &sps;
    header.pps = &pps;
    BitWriterOpen(&writer, 256, nullptr, nullptr);
  }
  ~HeaderFixture() { BitWriterClose(&writer, nullptr); }
};

TEST(SliceHeader, IdrIntraSliceWithCabacEndsAligned) {
  HeaderFixture f;
  f.pps.entropy_coding_mode_flag = 1;
  f.header.first_mb_in_slice = 7;
  f.header.slice_type = 2;
  f.header.frame_num = 5;
  f.header.idr_pic_id = 3;
  f.header.pic_order_cnt_lsb = 9;
  f.header.slice_qp_delta = -4;
  f.header.slice_alpha_c0_offset_div2 = -6;
  f.header.slice_beta_offset_div2 = 2;
  // A non-zero nal_ref_idc puts marking syntax in the header, and the IDR type adds idr_pic_id and
  // reduces that marking to the two flags read together below.
  const NalUnitHeader nal{3, kNalSliceIdr, 1};
  BitWriterPutBits(&f.writer, 0x5, 3);  // stale content: the writer starts afresh
  PutSliceHeader(&f.writer, &f.header, &nal, nullptr);
  EXPECT_TRUE(BitWriterByteAligned(&f.writer));
  // Taken before Bytes flushes the writer, so it is the length the header itself left. The fields
  // add up to 57 bits here, so seven alignment bits follow up to 64.
  const int64_t bits = BitWriterBitsWritten(&f.writer);
  BitReader r(Bytes(&f.writer));
  EXPECT_EQ(r.Ue(), 7u);
  EXPECT_EQ(r.Ue(), 7u);  // I, every slice of the picture
  EXPECT_EQ(r.Ue(), 1u);
  EXPECT_EQ(r.U(6), 5u);
  EXPECT_EQ(r.Ue(), 3u);
  EXPECT_EQ(r.U(7), 9u);
  EXPECT_EQ(r.U(2), 0u);  // no_output_of_prior_pics_flag, long_term_reference_flag
  EXPECT_EQ(r.Se(), -4);
  EXPECT_EQ(r.Ue(), 0u);
  EXPECT_EQ(r.Se(), -6);
  EXPECT_EQ(r.Se(), 2);
  while (r.position() < static_cast<size_t>(bits)) EXPECT_EQ(r.U(1), 1u);  // cabac_alignment_one_bit
}

TEST(SliceHeader, NonReferenceBSliceWithListModification) {
  HeaderFixture f;
  f.pps.entropy_coding_mode_flag = 1;
  f.sps.frame_mbs_only_flag = 0;
  f.header.slice_type = 1;
  f.header.field_pic_flag = 1;
  f.header.bottom_field_flag = 1;
  f.header.num_ref_idx_active_override_flag = 1;
  f.header.num_ref_idx_l0_active_minus1 = 1;
  f.header.num_ref_idx_l1_active_minus1 = 0;
  f.header.ref_pic_list_modification_flag_l0 = 1;
  // An idc of 0 subtracts and 1 adds, by the stored difference plus one: these two entries mean
  // minus 3, then plus 1.
  f.header.modification_of_pic_nums_idc_l0[0] = 0;
  f.header.abs_diff_pic_num_minus1_l0[0] = 2;
  f.header.modification_of_pic_nums_idc_l0[1] = 1;
  f.header.abs_diff_pic_num_minus1_l0[1] = 0;
  f.header.disable_deblocking_filter_idc = 1;
  f.header.slice_qp_delta = 3;
  const NalUnitHeader nal{0, kNalSliceNonIdr, 1};
  PutSliceHeader(&f.writer, &f.header, &nal, nullptr);
  BitReader r(Bytes(&f.writer));
  EXPECT_EQ(r.Ue(), 0u);
  EXPECT_EQ(r.Ue(), 6u);
  EXPECT_EQ(r.Ue(), 1u);
  EXPECT_EQ(r.U(6), 0u);
  EXPECT_EQ(r.U(1), 1u);  // field_pic_flag
  EXPECT_EQ(r.U(1), 1u);  // bottom_field_flag
  EXPECT_EQ(r.U(7), 0u);
  EXPECT_EQ(r.U(1), 1u);  // direct_spatial_mv_pred_flag
  EXPECT_EQ(r.U(1), 1u);  // num_ref_idx_active_override_flag
  EXPECT_EQ(r.Ue(), 1u);
  EXPECT_EQ(r.Ue(), 0u);
  EXPECT_EQ(r.U(1), 1u);
  EXPECT_EQ(r.Ue(), 0u);
  EXPECT_EQ(r.Ue(), 2u);
  EXPECT_EQ(r.Ue(), 1u);
  EXPECT_EQ(r.Ue(), 0u);
  EXPECT_EQ(r.Ue(), 3u);  // end of the list
  EXPECT_EQ(r.U(1), 0u);  // list 1 unmodified
  // No marking in a non-reference picture.
  EXPECT_EQ(r.Ue(), 0u);  // cabac_init_idc
  EXPECT_EQ(r.Se(), 3);
  EXPECT_EQ(r.Ue(), 1u);  // no offsets follow
}

TEST(SliceHeader, WeightedPSliceWritesOffsetsInEightBitUnitsAndMarking) {
  HeaderFixture f;
  // Ten-bit samples make the stored offsets four times those in the syntax: 8, -12 and 4 are read
  // back as 2, -3 and 1.
  f.sps.bit_depth_luma_minus8 = 2;
  f.sps.bit_depth_chroma_minus8 = 2;
  f.sps.pic_order_cnt_type = 2;
  f.pps.weighted_pred_flag = 1;
  f.header.slice_type = 0;
  f.header.luma_log2_weight_denom = 5;
  // The flag decides whether a weight and offset are written. One chroma flag covers both Cb and
  // Cr of a reference, so the four chroma values below follow a single bit.
  f.header.luma_weight_flag[0][0] = 1;
  f.header.luma_weight[0][0] = 40;
  f.header.luma_offset[0][0] = 8;
  f.header.chroma_weight_flag[0][0] = 1;
  f.header.chroma_weight[0][0][0] = 30;
  f.header.chroma_offset[0][0][0] = -12;
  f.header.chroma_weight[0][1][0] = 34;
  f.header.chroma_offset[0][1][0] = 4;
  f.header.adaptive_ref_pic_marking_mode_flag = 1;
  // A marking row is an operation and its operand, and operation 0 ends the list. These two rows
  // are thus coded as 1, 4, 0.
  f.header.marking[0][0] = 1;
  f.header.marking[0][1] = 4;
  f.header.marking[1][0] = 0;
  const NalUnitHeader nal{2, kNalSliceNonIdr, 1};
  PutSliceHeader(&f.writer, &f.header, &nal, nullptr);
  BitReader r(Bytes(&f.writer));
  EXPECT_EQ(r.Ue(), 0u);
  EXPECT_EQ(r.Ue(), 5u);
  EXPECT_EQ(r.Ue(), 1u);
  EXPECT_EQ(r.U(6), 0u);
  // pic_order_cnt_type 2: no POC field.
  EXPECT_EQ(r.U(1), 0u);  // num_ref_idx_active_override_flag
  EXPECT_EQ(r.U(1), 0u);  // ref_pic_list_modification_flag_l0
  EXPECT_EQ(r.Ue(), 5u);
  EXPECT_EQ(r.Ue(), 0u);
  EXPECT_EQ(r.U(1), 1u);
  EXPECT_EQ(r.Se(), 40);
  EXPECT_EQ(r.Se(), 2);  // 8 in 10-bit units is 2 in the syntax's 8-bit units
  EXPECT_EQ(r.U(1), 1u);
  EXPECT_EQ(r.Se(), 30);
  EXPECT_EQ(r.Se(), -3);
  EXPECT_EQ(r.Se(), 34);
  EXPECT_EQ(r.Se(), 1);
  EXPECT_EQ(r.U(1), 1u);  // adaptive_ref_pic_marking_mode_flag
  EXPECT_EQ(r.Ue(), 1u);
  EXPECT_EQ(r.Ue(), 4u);
  EXPECT_EQ(r.Ue(), 0u);
  EXPECT_EQ(r.Se(), 0);  // slice_qp_delta
}

TEST(SliceValues, FilterOffsetsAndBitLimits) {
  WorkingSettings settings;
  int32_t a = 0;
  int32_t b = 0;
  settings.deblock.AdaptiveStrength = 1;
  // With adaptive strength on, the offsets follow the QP and not the configured values: a low QP
  // weakens the filter, a high one strengthens it a little.
  SliceFilterOffsets(settings, 20, &a, &b);
  EXPECT_EQ(a, -12);
  SliceFilterOffsets(settings, 50, &a, &b);
  EXPECT_EQ(a, 2);
  settings.deblock.AdaptiveStrength = 0;
  // With adaptive strength off, the settings are in half units like the syntax fields, and the
  // results are doubled: -3 gives -6 and 2 gives 4.
  settings.deblock.AlphaC0Offset = -3;
  settings.deblock.BetaOffset = 2;
  SliceFilterOffsets(settings, 30, &a, &b);
  EXPECT_EQ(a, -6);
  EXPECT_EQ(b, 4);

  SeqParameterSetRecord sps;
  EXPECT_EQ(MacroblockBitLimit(sps, 3, true), kNoCost);
  sps.vui.max_bits_per_mb_denom = 1;
  EXPECT_EQ(MacroblockBitLimit(sps, 3, false), 3200);
  EXPECT_EQ(MacroblockBitLimit(sps, 1, false), 3296);
  EXPECT_EQ(MacroblockBitLimit(sps, 2, false), 3296);
  EXPECT_EQ(MacroblockBitLimit(sps, 2, true), 3200);
}

TEST(MacroblockQp, LambdasThresholdsAndLimits) {
  transform::QuantTables tables{};
  ASSERT_EQ(transform::AllocQuantTables(&tables, nullptr), 0);
  transform::FillFlatQuantTables(&tables, true, true);
  transform::FillQuantRoundingTables(&tables, 2u);
  SeqParameterSetRecord sps;
  PicParameterSetRecord pps;
  WorkingSettings settings;
  settings.BFramesCount = 0;
  uint32_t lambda[52];
  FillRateLambdas(lambda, 8);
  // The scaled product is truncated: 10.88 gives 10, 89128.96 gives 89128, and 126 x 1088 / 10000
  // = 13.7 gives 13.
  EXPECT_EQ(lambda[12], 10u);     // 100 x 1088 / 10000
  EXPECT_EQ(lambda[51], 89128u);  // 100 x 2^13 x 1088 / 10000
  EXPECT_EQ(lambda[13], 13u);     // ceil(100 x 2^(1/3)) = 126
  auto enc = std::make_unique<MacroblockEncoder>();
  InitMacroblockEncoder(enc.get());
  // The encoder keeps pointers to these locals, so later writes to settings and sps take effect at
  // the next SetMacroblockQp without being assigned again.
  enc->sps = &sps;
  enc->pps = &pps;
  enc->settings = &settings;
  enc->quantTables = &tables;
  enc->rateLambda = lambda;
  enc->sliceType = kSliceP;
  enc->interSlice = 1;
  enc->useSatdMetric = 1;

  // The QP is clamped to 0..51 before the lambda lookup, so 60 takes the values of 51, and -3
  // below those of 0.
  SetMacroblockQp(enc.get(), 60);
  EXPECT_EQ(enc->qp, 51);
  EXPECT_EQ(enc->lambdaSad, 35);
  EXPECT_EQ(enc->lambdaMode, 182);
  EXPECT_EQ(enc->thrEarly, 200);
  EXPECT_EQ(enc->lambdaRate, static_cast<int32_t>(lambda[51]));  // P slice without B pictures
  SetMacroblockQp(enc.get(), -3);
  EXPECT_EQ(enc->qp, 0);
  EXPECT_EQ(enc->lambdaSad, 1);
  EXPECT_EQ(enc->lambdaMode, 2);

  enc->sliceType = kSliceI;
  enc->interSlice = 0;
  settings.MaxIntraPeriod = 30;
  SetMacroblockQp(enc.get(), 30);
  EXPECT_EQ(enc->lambdaRate, static_cast<int32_t>(2 * lambda[30] / 3));
  EXPECT_EQ(enc->quant4x4.qpPer, 5u);

  // With the bypass flag set, the requested 40 is replaced by QP 0 and the rate lambda by 1. A
  // check of ordinary QPs added after this point would have to clear the flag first.
  sps.qpprime_y_zero_transform_bypass_flag = 1;
  SetMacroblockQp(enc.get(), 40);
  EXPECT_EQ(enc->qp, 0);
  EXPECT_EQ(enc->lambdaRate, 1);
  transform::FreeQuantTables(&tables, nullptr);
}

}  // namespace
}  // namespace tvh

namespace tvh {
namespace {

TEST(MacroblockSource, BlackLevelClamp) {
  uint8_t block[256];
  auto fill = [&] {
    for (int i = 0; i < 256; ++i) block[i] = static_cast<uint8_t>(18 + (i % 7) * 10);
  };
  fill();
  ClampBlackLevel(block, 16);  // at black already: nothing changes
  EXPECT_EQ(block[0], 18);
  ClampBlackLevel(block, 20);  // below 30: every sample up to the level
  EXPECT_EQ(block[0], 16);
  EXPECT_EQ(block[1], 28);
  // From 30 on only dark samples with at least four dark neighbours: a lone dark sample survives.
  for (int i = 0; i < 256; ++i) block[i] = 100;
  block[5 * 16 + 5] = 20;
  for (int y = 10; y < 13; ++y)
    for (int x = 10; x < 13; ++x) block[16 * y + x] = 25;
  ClampBlackLevel(block, 40);
  EXPECT_EQ(block[5 * 16 + 5], 20);
  EXPECT_EQ(block[11 * 16 + 11], 16);  // eight dark neighbours
  EXPECT_EQ(block[10 * 16 + 11], 16);  // edge of the patch: five dark neighbours
  EXPECT_EQ(block[10 * 16 + 10], 25);  // corner of the patch: only three
  uint16_t high[256];
  for (int i = 0; i < 256; ++i) high[i] = 70;
  // The last argument scales the 8-bit constants: 16 x 4 = 64 and 30 x 4 = 120. The sample 70 is
  // not above the level 80, so it is clamped without a look at its neighbours.
  ClampBlackLevelHigh(high, 80, 4);  // 10-bit: black is 64, the level below 120 clamps everything
  EXPECT_EQ(high[0], 64);
}

}  // namespace
}  // namespace tvh

namespace tvh {
namespace {

TEST(PictureSlices, NalUnitHeaders) {
  PictureJob job;
  job.structureFlags = kPictureFrame | kPictureIdr;
  NalUnitHeader nal = SliceNalUnitHeader(job, 1);
  EXPECT_EQ(nal.nalRefIdc, 3u);
  EXPECT_EQ(nal.nalUnitType, static_cast<uint32_t>(kNalSliceIdr));
  // The auxiliary picture of an IDR picture: type 19, so that decoders of the primary pictures skip it.
  job.structureFlags = kPictureFrame | kPictureIdr | kJobAuxiliary;
  nal = SliceNalUnitHeader(job, 1);
  EXPECT_EQ(nal.nalRefIdc, 3u);
  EXPECT_EQ(nal.nalUnitType, static_cast<uint32_t>(kNalAuxiliarySlice));
  job.structureFlags = kPictureFrame | kJobAuxiliary;
  nal = SliceNalUnitHeader(job, 0);
  EXPECT_EQ(nal.nalRefIdc, 0u);
  EXPECT_EQ(nal.nalUnitType, static_cast<uint32_t>(kNalAuxiliarySlice));
  job.structureFlags = kPictureFrame | kPictureReference;
  EXPECT_EQ(SliceNalUnitHeader(job, 1).nalRefIdc, 2u);
}

TEST(PictureSlices, HeaderFromThePictureJob) {
  SeqParameterSetRecord sps;
  PicParameterSetRecord pps;
  WorkingSettings settings;
  settings.BFramesReference = 1;
  settings.motion.WeightedPred = 0;
  SliceCoder slice;
  ASSERT_TRUE(slice.Init(1, 1, 1, 1));
  slice.picture.sps = &sps;
  slice.picture.pps = &pps;
  slice.sliceType = kSliceP;
  slice.sliceQp = 30;
  PictureRecord refs[2];
  refs[0].frameNum = 6;
  refs[1].frameNum = 5;
  PictureJob job;
  job.structureFlags = kPictureFrame | kPictureReference;
  // The untouched sps gives a MaxFrameNum of 16, and 23 modulo 16 is 7.
  job.frameNum = 7 + 16;  // frame_num is the counter modulo MaxFrameNum
  job.refList[kListFrame][0][0] = &refs[0];
  job.refList[kListFrame][0][1] = &refs[1];
  job.activeCount[kListFrame][0] = 2;
  job.weightsPresent = 1;
  job.weights[0].cbWeight[1] = 3;
  FillSliceHeader(slice, job, settings);
  // A reference and not a copy, so the checks after the later FillSliceHeader calls see the
  // refilled record.
  const SliceHeaderRecord& h = slice.header;
  EXPECT_EQ(h.frame_num, 7);
  EXPECT_EQ(h.num_ref_idx_l0_active_minus1, 1);
  EXPECT_EQ(h.num_ref_idx_active_override_flag, 1);
  // Default order, listed explicitly: 23 -> 22 -> 21 (pic nums on the counter: 22 and 21).
  EXPECT_EQ(h.ref_pic_list_modification_flag_l0, 1);
  // These frame numbers are on the same running counter as job.frameNum: 23 - 22 and 22 - 21 are
  // both 1, coded as 0 because the syntax stores the difference minus one.
  refs[0].frameNum = 22;
  refs[1].frameNum = 21;
  FillSliceHeader(slice, job, settings);
  EXPECT_EQ(h.modification_of_pic_nums_idc_l0[0], 0);
  EXPECT_EQ(h.abs_diff_pic_num_minus1_l0[0], 0);
  EXPECT_EQ(h.modification_of_pic_nums_idc_l0[1], 0);
  EXPECT_EQ(h.abs_diff_pic_num_minus1_l0[1], 0);
  // Weights on, the flag off for P pictures: default weight and offset, chroma copied.
  EXPECT_EQ(h.luma_log2_weight_denom, 5);
  EXPECT_EQ(h.luma_weight_flag[0][1], 0);
  EXPECT_EQ(h.luma_weight[0][1], 32);
  EXPECT_EQ(h.luma_offset[0][1], 0);
  EXPECT_EQ(h.chroma_weight[0][0][1], 3);
  // The delta is relative to the initial QP of the pps, 26 when untouched: 30 - 26 = 4.
  EXPECT_EQ(h.slice_qp_delta, 4);
  // Adaptive strength at QP 20: offsets -12.
  settings.deblock.AdaptiveStrength = 1;
  slice.sliceQp = 20;
  FillSliceHeader(slice, job, settings);
  EXPECT_EQ(h.slice_alpha_c0_offset_div2, -6);
  EXPECT_EQ(h.slice_beta_offset_div2, -6);
}

}  // namespace
}  // namespace tvh

namespace tvh {
namespace {

// A picture coded as all skips, the rate control's last resort, predicts every macroblock from the first
// entry of each list: its slices list that entry alone, with its modification and weights as a coded
// picture's, so that each slice stays within the 32 bytes a slice that the settings check counts for the
// coarsest coding. A P field of 16 weighted references and a B frame of 13 in each list.
TEST(PictureSlices, AllSkipPictureListsTheFirstEntryAlone) {
  struct Row {
    const char* name;
    uint32_t structure;
    int sliceType;
    uint32_t count;
  };
  const Row rows[] = {{"P field", kPictureTopField | kPictureReference, kSliceP, 16},
                      {"B frame", kPictureFrame, kSliceB, 13}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SeqParameterSetRecord sps;
    sps.frame_mbs_only_flag = 0;
    PicParameterSetRecord pps;
    pps.weighted_pred_flag = 1;
    pps.weighted_bipred_idc = 1;
    // The pps default equals the number of active references, so the coded picture needs no
    // override, while the shortened list of the skipped one does.
    pps.num_ref_idx_l0_default_active_minus1 = row.count - 1;
    pps.num_ref_idx_l1_default_active_minus1 = row.count - 1;
    WorkingSettings settings;
    settings.motion.WeightedPred = 1;
    settings.motion.WeightedBiPred = 1;
    SliceCoder slice;
    ASSERT_TRUE(slice.Init(1, 1, 1, 1));
    slice.picture.sps = &sps;
    slice.picture.pps = &pps;
    slice.sliceType = row.sliceType;
    slice.sliceQp = 51;
    const int structure = (row.structure & kPictureFrame) != 0 ? kListFrame : kListField;
    PictureRecord refs[2][16];
    PictureJob job;
    job.structureFlags = row.structure;
    job.frameNum = 40;
    job.weightsPresent = 1;
    for (int list = 0; list < 2; ++list) {
      job.activeCount[structure][list] = row.sliceType == kSliceB || list == 0 ? row.count : 0;
      job.listModified[list] = 1;
      for (uint32_t i = 0; i < row.count; ++i) {
        // Neighbouring entries of list 0 share a frame number, like the two fields of a frame: 39,
        // 39, 38, 38 and so on. List 1 counts up from 20.
        refs[list][i].frameNum = static_cast<int32_t>(list == 0 ? 39 - i / 2 : 20 + i);
        job.refList[structure][list][i] = &refs[list][i];
        // The weight passes through 32 at i = 3, but the offset of -5 still keeps that entry from
        // being a default one.
        job.weights[list].lumaWeight[i] = 29 + static_cast<int32_t>(i);
        job.weights[list].lumaOffset[i] = -5;
        job.weights[list].cbWeight[i] = job.weights[list].crWeight[i] = 1;
      }
    }
    const NalUnitHeader nal{2, kNalSliceNonIdr, 1};
    FillSliceHeader(slice, job, settings);
    // A copy, because the next FillSliceHeader overwrites slice.header.
    const SliceHeaderRecord coded = slice.header;
    // Just its writer serves here. PutSliceHeader starts it afresh, so the second header can go
    // into the same writer after Bytes has flushed it.
    HeaderFixture written;
    PutSliceHeader(&written.writer, &coded, &nal, &settings);
    const size_t codedBytes = Bytes(&written.writer).size();

    job.skipPicture = 1;
    FillSliceHeader(slice, job, settings);
    const SliceHeaderRecord& h = slice.header;
    EXPECT_EQ(coded.num_ref_idx_l0_active_minus1, static_cast<int32_t>(row.count) - 1);
    EXPECT_EQ(coded.num_ref_idx_active_override_flag, 0);
    EXPECT_EQ(h.num_ref_idx_l0_active_minus1, 0);
    EXPECT_EQ(h.num_ref_idx_l1_active_minus1, row.sliceType == kSliceB ? 0 : -1);
    EXPECT_EQ(h.num_ref_idx_active_override_flag, 1);
    for (int list = 0; list < (row.sliceType == kSliceB ? 2 : 1); ++list) {
      const int32_t* idc = list ? h.modification_of_pic_nums_idc_l1 : h.modification_of_pic_nums_idc_l0;
      const int32_t* codedIdc =
          list ? coded.modification_of_pic_nums_idc_l1 : coded.modification_of_pic_nums_idc_l0;
      const int32_t* diff = list ? h.abs_diff_pic_num_minus1_l1 : h.abs_diff_pic_num_minus1_l0;
      const int32_t* codedDiff = list ? coded.abs_diff_pic_num_minus1_l1 : coded.abs_diff_pic_num_minus1_l0;
      EXPECT_EQ(idc[0], codedIdc[0]);
      EXPECT_EQ(diff[0], codedDiff[0]);
      EXPECT_EQ(h.luma_weight_flag[list][0], coded.luma_weight_flag[list][0]);
      EXPECT_EQ(h.luma_weight[list][0], coded.luma_weight[list][0]);
      EXPECT_EQ(h.luma_offset[list][0], coded.luma_offset[list][0]);
    }
    PutSliceHeader(&written.writer, &h, &nal, &settings);
    const size_t skippedBytes = Bytes(&written.writer).size();
    // Shows that the full lists exceed the limit, so the next check tests the shortening and not a
    // header that would be short anyway.
    EXPECT_GT(codedBytes, 32u);
    EXPECT_LE(skippedBytes, 32u - 5u);  // the NAL unit's start code and header beside it
  }
}

TEST(MacroblockPair, FieldDecisionFollowsTheLineDifferences) {
  constexpr int kWidth = 32;
  constexpr int kHeight = 64;
  constexpr int kMarginRows = 2;  // the look-ahead plane's margin below the picture
  std::vector<uint8_t> plane(static_cast<size_t>(kWidth * (kHeight + kMarginRows)));
  auto enc = std::make_unique<MacroblockEncoder>();
  InitMacroblockEncoder(enc.get());
  enc->dispatcher8 = &ReferenceSIMDDispatcher();
  enc->widthMbs = 2;
  enc->lookaheadLuma8 = plane.data();
  enc->lookaheadStride = kWidth;
  enc->lookaheadHeight = kHeight;
  // Combed lines (two fields far apart): field pairs.
  for (int y = 0; y < kHeight + kMarginRows; ++y)
    for (int x = 0; x < kWidth; ++x) plane[static_cast<size_t>(y * kWidth + x)] = (y & 1) ? 200 : 20;
  // Neighbouring lines differ by 180 and lines of one parity by 0, so the pair is far smoother as
  // two fields.
  EXPECT_EQ(DecidePairFieldCoding(enc.get(), 0), 1);
  EXPECT_EQ(enc->fieldFlag, 1u);
  EXPECT_EQ(DecidePairFieldCoding(enc.get(), 4), 1);  // second pair row: lines 32..63 fit
  // A pair row whose 32 lines do not fit inside the plane is frame coded.
  enc->lookaheadHeight = 56;
  EXPECT_EQ(DecidePairFieldCoding(enc.get(), 4), 0);
  enc->lookaheadHeight = kHeight;
  // Smooth vertical detail: frame pairs.
  for (int y = 0; y < kHeight + kMarginRows; ++y)
    for (int x = 0; x < kWidth; ++x) plane[static_cast<size_t>(y * kWidth + x)] = static_cast<uint8_t>(3 * y);
  // The ramp rises by 3 a line, so neighbours differ by 3 and lines of one parity by 6. Its
  // largest value, 3 x 65 = 195, does not wrap in 8 bits.
  EXPECT_EQ(DecidePairFieldCoding(enc.get(), 2), 0);
  // Skipped pictures code every pair as frames.
  for (int y = 0; y < kHeight + kMarginRows; ++y)
    for (int x = 0; x < kWidth; ++x) plane[static_cast<size_t>(y * kWidth + x)] = (y & 1) ? 200 : 20;
  // The plane is combed again, so the result 0 comes from skipPicture and not from the samples.
  enc->skipPicture = 1;
  EXPECT_EQ(DecidePairFieldCoding(enc.get(), 0), 0);
}

}  // namespace
}  // namespace tvh
