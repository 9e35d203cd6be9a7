// Support of the entropy stream tests: a picture buffer, a minimal writer of the parameter sets and
// slice headers that the test streams need, and decoding through the system's ffmpeg.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/bitstream/bit_writer.h"
#include "core/bitstream/nal_unit.h"
#include "core/entropy/entropy_writer_context.h"
#include "h264/parameter_sets.h"
#include "model/macroblock_info.h"

namespace tvh::test {

// Goes into both chroma QP offsets of the PPS, so Cb and Cr share one QP mapping. It is signed and
// is written with the signed Exp-Golomb code.
inline constexpr int kChromaQpOffset = -2;

// The last two both clear frame_mbs_only_flag, and only kMbaff also sets
// mb_adaptive_frame_field_flag. Whether a given picture is a field is not decided here but by the
// fieldPicture argument of each slice header.
enum class Structure { kProgressive, kFieldPictures, kMbaff };

struct StreamCase {
  const char* name;
  uint32_t cabac;
  uint32_t chromaFormat;  // 1 or 2
  Structure structure;
  int widthMbs;
  int heightMbs;  // frame height in macroblocks, even for interlaced streams
  uint32_t seed;
};

// An 8-bit frame of three planes.
struct Frame {
  int width = 0;
  int height = 0;
  int chromaWidth = 0;
  int chromaHeight = 0;
  std::vector<uint8_t> planes[3];

  // Zero-fills the planes, dropping earlier samples. For 32x16 luma, format 1 gives chroma planes
  // of 16x8 and format 2 gives 16x16, since 4:2:2 halves only the width.
  void Allocate(int w, int h, uint32_t chromaFormat) {
    width = w;
    height = h;
    chromaWidth = w / 2;
    chromaHeight = chromaFormat == 1 ? h / 2 : h;
    planes[0].assign(static_cast<size_t>(w * h), 0);
    planes[1].assign(static_cast<size_t>(chromaWidth * chromaHeight), 0);
    planes[2].assign(static_cast<size_t>(chromaWidth * chromaHeight), 0);
  }
  // Rows are packed without padding, so the plane width is also the stride. Plane 0 is luma; x and
  // y count samples of the chosen plane.
  uint8_t& At(int c, int x, int y) {
    return planes[c][static_cast<size_t>(y * (c ? chromaWidth : width) + x)];
  }
  uint8_t At(int c, int x, int y) const {
    return planes[c][static_cast<size_t>(y * (c ? chromaWidth : width) + x)];
  }
  // Also the size of one frame in the output of DecodeWithFfmpeg: 32x16 in 4:2:0 takes 512 + 128 +
  // 128 = 768 bytes.
  size_t Bytes() const { return planes[0].size() + planes[1].size() + planes[2].size(); }
};

// The two records are public so that a test can adjust them, for instance transform_8x8_mode_flag,
// before writing. Slice headers read the same records, so they must not change once the parameter
// sets are out. Syntax elements written as literals below ignore the records.
class StreamHeaders {
 public:
  SeqParameterSetRecord sps;
  PicParameterSetRecord pps;

  explicit StreamHeaders(const StreamCase& streamCase) : case_(streamCase) {
    // 4:2:2 needs the High 4:2:2 profile (122); High (100) stops at 4:2:0. Both profiles carry the
    // chroma format, bit depth and scaling matrix fields in the SPS, so these are written
    // unconditionally.
    sps.profile_idc = streamCase.chromaFormat == 2 ? 122 : 100;
    sps.level_idc = 40;
    sps.chroma_format_idc = streamCase.chromaFormat;
    sps.frame_mbs_only_flag = streamCase.structure == Structure::kProgressive ? 1 : 0;
    sps.mb_adaptive_frame_field_flag = streamCase.structure == Structure::kMbaff ? 1 : 0;
    sps.max_num_ref_frames = 3;
    pps.entropy_coding_mode_flag = streamCase.cabac;
    pps.chroma_qp_index_offset = kChromaQpOffset;
    pps.second_chroma_qp_index_offset = kChromaQpOffset;
  }

  // Builds each payload in a scratch writer and lets WriteNalUnit append it to the output. The SPS
  // goes first because the PPS refers to it by id 0.
  void WriteParameterSets(BitWriter* output) {
    BitWriter scratch;
    BitWriterOpen(&scratch, 1024, nullptr, nullptr);
    BitWriterPutBits(&scratch, sps.profile_idc, 8);
    BitWriterPutBits(&scratch, 0, 8);  // constraint flags, reserved_zero_2bits
    BitWriterPutBits(&scratch, sps.level_idc, 8);
    BitWriterPutUe(&scratch, 0);  // seq_parameter_set_id
    BitWriterPutUe(&scratch, static_cast<int32_t>(sps.chroma_format_idc));
    BitWriterPutUe(&scratch, 0);       // bit_depth_luma_minus8
    BitWriterPutUe(&scratch, 0);       // bit_depth_chroma_minus8
    BitWriterPutBits(&scratch, 0, 1);  // qpprime_y_zero_transform_bypass_flag
    BitWriterPutBits(&scratch, 0, 1);  // seq_scaling_matrix_present_flag
    // Zero makes frame_num 4 bits wide, which the slice header must match.
    BitWriterPutUe(&scratch, 0);       // log2_max_frame_num_minus4
    BitWriterPutUe(&scratch, 0);       // pic_order_cnt_type
    // Four makes the picture order count field 4 + 4 = 8 bits wide, again matched in the slice
    // header.
    BitWriterPutUe(&scratch, 4);       // log2_max_pic_order_cnt_lsb_minus4
    BitWriterPutUe(&scratch, static_cast<int32_t>(sps.max_num_ref_frames));
    BitWriterPutBits(&scratch, 0, 1);  // gaps_in_frame_num_value_allowed_flag
    BitWriterPutUe(&scratch, case_.widthMbs - 1);
    // Interlaced streams count the height in units of two macroblock rows: 6 rows are sent as 6 /
    // 2 - 1 = 2. An odd height would lose a row here.
    BitWriterPutUe(&scratch, (sps.frame_mbs_only_flag ? case_.heightMbs : case_.heightMbs / 2) - 1);
    BitWriterPutBits(&scratch, sps.frame_mbs_only_flag, 1);
    if (!sps.frame_mbs_only_flag) BitWriterPutBits(&scratch, sps.mb_adaptive_frame_field_flag, 1);
    // The standard requires 1 whenever frame_mbs_only_flag is 0.
    BitWriterPutBits(&scratch, 1, 1);  // direct_8x8_inference_flag
    BitWriterPutBits(&scratch, 0, 1);  // frame_cropping_flag
    BitWriterPutBits(&scratch, 0, 1);  // vui_parameters_present_flag
    BitWriterTrailingBits(&scratch, 0);
    NalUnitHeader spsHeader{3, kNalSps, 1};
    WriteNalUnit(&scratch, output, &spsHeader);

    BitWriterReset(&scratch);
    BitWriterPutUe(&scratch, 0);  // pic_parameter_set_id
    BitWriterPutUe(&scratch, 0);  // seq_parameter_set_id
    BitWriterPutBits(&scratch, pps.entropy_coding_mode_flag, 1);
    // Zero keeps delta_pic_order_cnt_bottom out of the slice headers.
    BitWriterPutBits(&scratch, 0, 1);  // bottom_field_pic_order_in_frame_present_flag
    BitWriterPutUe(&scratch, 0);       // num_slice_groups_minus1
    // One active reference per list is the default that the override test in WriteSliceHeader
    // compares against.
    BitWriterPutUe(&scratch, 0);       // num_ref_idx_l0_default_active_minus1
    BitWriterPutUe(&scratch, 0);       // num_ref_idx_l1_default_active_minus1
    BitWriterPutBits(&scratch, 0, 1);  // weighted_pred_flag
    BitWriterPutBits(&scratch, 0, 2);  // weighted_bipred_idc
    BitWriterPutSe(&scratch, 0);       // pic_init_qp_minus26
    BitWriterPutSe(&scratch, 0);       // pic_init_qs_minus26
    BitWriterPutSe(&scratch, pps.chroma_qp_index_offset);
    BitWriterPutBits(&scratch, 1, 1);  // deblocking_filter_control_present_flag
    BitWriterPutBits(&scratch, 0, 1);  // constrained_intra_pred_flag
    BitWriterPutBits(&scratch, 0, 1);  // redundant_pic_cnt_present_flag
    BitWriterPutBits(&scratch, pps.transform_8x8_mode_flag, 1);
    BitWriterPutBits(&scratch, 0, 1);  // pic_scaling_matrix_present_flag
    BitWriterPutSe(&scratch, pps.second_chroma_qp_index_offset);
    BitWriterTrailingBits(&scratch, 0);
    NalUnitHeader ppsHeader{3, kNalPps, 1};
    WriteNalUnit(&scratch, output, &ppsHeader);
    BitWriterClose(&scratch, nullptr);
  }

  // Slice header of an I or P slice (one reference, deblocking off). For CABAC it ends with the
  // cabac_alignment_one_bit run.
  void WriteSliceHeader(BitWriter* w, uint32_t sliceType, bool fieldPicture, int bottomField, bool idr,
                        int frameNum, int poc, int firstMbInSlice, int sliceQp, int refCountL0 = 1,
                        int refCountL1 = 1, bool reference = true) {
    // In an MBAFF frame this element counts macroblock pairs, so a slice starting at address 8 is
    // passed as 4.
    BitWriterPutUe(w, firstMbInSlice);
    // Types 5 to 7 promise that all slices of the picture have the same type, so a picture must
    // not mix them.
    BitWriterPutUe(w, static_cast<int32_t>(sliceType == kSliceI ? 7 : sliceType == kSliceP ? 5 : 6));
    BitWriterPutUe(w, 0);  // pic_parameter_set_id
    BitWriterPutBits(w, static_cast<uint32_t>(frameNum) & 15, 4);
    if (!sps.frame_mbs_only_flag) {
      BitWriterPutBits(w, fieldPicture ? 1 : 0, 1);
      if (fieldPicture) BitWriterPutBits(w, static_cast<uint32_t>(bottomField), 1);
    }
    if (idr) BitWriterPutUe(w, 0);  // idr_pic_id
    // Only the low 8 bits are sent, so a negative count wraps: -2 becomes 254.
    BitWriterPutBits(w, static_cast<uint32_t>(poc) & 255, 8);
    if (sliceType == kSliceB) BitWriterPutBits(w, 1, 1);  // direct_spatial_mv_pred_flag
    if (sliceType != kSliceI) {
      // The L1 count matters only for B slices. A B slice with counts 2 and 1 sends the flag, then
      // 1 and 0.
      const bool override = refCountL0 != 1 || (sliceType == kSliceB && refCountL1 != 1);
      BitWriterPutBits(w, override ? 1 : 0, 1);  // num_ref_idx_active_override_flag
      if (override) {
        BitWriterPutUe(w, refCountL0 - 1);
        if (sliceType == kSliceB) BitWriterPutUe(w, refCountL1 - 1);
      }
      BitWriterPutBits(w, 0, 1);  // ref_pic_list_modification_flag_l0
      if (sliceType == kSliceB) BitWriterPutBits(w, 0, 1);
    }
    // The marking syntax exists only in reference pictures, so the reference argument must agree
    // with the nal_ref_idc the caller gives the NAL unit. For IDR pictures the argument is
    // ignored.
    if (idr) {
      BitWriterPutBits(w, 0, 2);  // no_output_of_prior_pics_flag, long_term_reference_flag
    } else if (reference) {
      BitWriterPutBits(w, 0, 1);  // adaptive_ref_pic_marking_mode_flag
    }
    if (pps.entropy_coding_mode_flag && sliceType != kSliceI) BitWriterPutUe(w, 0);  // cabac_init_idc
    // The PPS sets the initial QP to 26, so a slice QP of 30 is sent as 4.
    BitWriterPutSe(w, sliceQp - 26);
    // With the value 1 no filter offsets follow in the header.
    BitWriterPutUe(w, 1);  // disable_deblocking_filter_idc
    // CAVLC slice data starts at the very next bit, so only CABAC is padded to a byte boundary.
    if (pps.entropy_coding_mode_flag) BitWriterFlush(w, 0xffffffff);
  }

 private:
  // A reference, not a copy: the case must outlive this object, as WriteParameterSets reads the
  // picture size from it.
  const StreamCase& case_;
};

// The slice number occupies the bits above the other flags, so the shift alone isolates it.
inline int SliceOfRecord(const std::vector<MacroblockInfo>& records, int address) {
  return static_cast<int>(records[static_cast<size_t>(address)].mbFlags >> kMbSliceShift);
}

// The field decoding flag a decoder infers for a wholly skipped pair (7.4.4).
inline int InferredPairField(const std::vector<MacroblockInfo>& records, int address, int slice,
                             const std::vector<int>& pairField, int widthMbs) {
  const int pair = address / 2;
  const int column = pair % widthMbs;
  // The left pair is asked first, then the one above, each only within the same slice. With 4
  // macroblocks per row, address 10 is pair 5 in column 1: it looks at record 8 and pairField[4],
  // then at record 2 and pairField[1].
  if (column > 0 && SliceOfRecord(records, address - 2) == slice) return pairField[pair - 1];
  if (pair >= widthMbs && SliceOfRecord(records, address - 2 * widthMbs) == slice)
    return pairField[pair - widthMbs];
  // With no neighbour in the slice the pair counts as a frame pair.
  return 0;
}

// What StartMacroblock sets: address, field, slice and availability bits, and the neighbour links.
inline void StartTestMacroblock(std::vector<MacroblockInfo>& records, int address, int slice, bool fieldMb,
                                bool mbaff, int widthMbs) {
  MacroblockInfo& r = records[static_cast<size_t>(address)];
  r.mbAddress = static_cast<uint32_t>(address);
  uint32_t flags = static_cast<uint32_t>(slice) << kMbSliceShift;
  if (fieldMb) flags |= MB_FIELD;
  // The links point into the vector, so it must not be resized while they are in use.
  r.leftRecord = r.upperRecord = nullptr;
  r.leftAvailable = r.upperAvailable = 0;
  // Neighbours are recognised by the slice number in their own flags, so macroblocks must be
  // started in address order.
  auto sameSlice = [&](int other) {
    return other >= 0 && SliceOfRecord(records, other) == slice && other < address;
  };
  if (!mbaff) {
    const int column = address % widthMbs;
    if (column > 0 && sameSlice(address - 1)) {
      flags |= MB_LEFT_AVAILABLE;
      r.leftRecord = &records[static_cast<size_t>(address - 1)];
      r.leftAvailable = 1;
    }
    if (address >= widthMbs && sameSlice(address - widthMbs)) {
      flags |= MB_UPPER_AVAILABLE;
      r.upperRecord = &records[static_cast<size_t>(address - widthMbs)];
      r.upperAvailable = 1;
    }
    r.mbFlags = flags;
    return;
  }
  // With 4 macroblocks per row, address 11 has top 10, pair 5, leftTop 8 and upperTop 2.
  const int top = address & ~1;
  const bool bottom = (address & 1) != 0;
  const int pair = address / 2;
  const int leftTop = top - 2;
  const int upperTop = top - 2 * widthMbs;
  if (pair % widthMbs > 0 && sameSlice(leftTop)) {
    flags |= MB_LEFT_AVAILABLE;
    const bool leftField = (records[static_cast<size_t>(leftTop)].mbFlags & MB_FIELD) != 0;
    // Pairs of the same kind link top to top and bottom to bottom; a mixed pair links to its top
    // macroblock. Frame macroblock 11 takes 9 beside a frame pair but 8 beside a field pair.
    r.leftRecord = &records[static_cast<size_t>(leftField == fieldMb ? leftTop + (bottom ? 1 : 0) : leftTop)];
    r.leftAvailable = 1;
  }
  const bool upperPair = pair >= widthMbs && sameSlice(upperTop);
  // This flag describes the pair above, whereas upperAvailable describes the linked record. They
  // differ for a bottom frame macroblock in the first row, whose upper neighbour lies inside its
  // own pair.
  if (upperPair) flags |= MB_UPPER_AVAILABLE;
  if (!fieldMb && bottom) {
    r.upperRecord = &records[static_cast<size_t>(top)];
    r.upperAvailable = 1;
  } else if (upperPair) {
    const bool upperField = (records[static_cast<size_t>(upperTop)].mbFlags & MB_FIELD) != 0;
    // Only a top field macroblock under a field pair takes the upper pair's top macroblock, the
    // one of equal parity. Address 10 then links to 2; in the other cases the link goes to 3.
    const int upper = fieldMb && !bottom && upperField ? upperTop : upperTop + 1;
    r.upperRecord = &records[static_cast<size_t>(upper)];
    r.upperAvailable = 1;
  }
  r.mbFlags = flags;
}

// Decodes an Annex B stream with the system's ffmpeg into raw frames; empty with a message on failure.
inline std::vector<uint8_t> DecodeWithFfmpeg(const std::vector<uint8_t>& stream, uint32_t chromaFormat,
                                             std::string& message) {
  const std::string base = "/tmp/tv_entropy_" + std::to_string(getpid()) + "_" + std::to_string(std::rand());
  const std::string input = base + ".264";
  const std::string output = base + ".yuv";
  const std::string errors = base + ".txt";
  {
    // The enclosing block closes the file, so all bytes are on disk before ffmpeg starts.
    std::ofstream file(input, std::ios::binary);
    file.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
  }
  // Only errors are printed, and explode makes the decoder fail on damage it might otherwise
  // conceal. The pixel format equals the coded one, so samples are not converted.
  const std::string command = "ffmpeg -nostdin -v error -err_detect explode -i " + input +
                              " -f rawvideo -pix_fmt " + (chromaFormat == 2 ? "yuv422p" : "yuv420p") +
                              " -y " + output + " 2>" + errors;
  const int result = std::system(command.c_str());
  std::ifstream errorFile(errors);
  message.assign(std::istreambuf_iterator<char>(errorFile), std::istreambuf_iterator<char>());
  std::vector<uint8_t> frames;
  // Both conditions are needed, since ffmpeg can report an error and still exit with zero.
  if (result == 0 && message.empty()) {
    std::ifstream file(output, std::ios::binary);
    // Frames follow each other without headers, in output order, which need not be coding order.
    frames.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  } else if (message.empty()) {
    message = "ffmpeg failed";
  }
  std::remove(input.c_str());
  std::remove(output.c_str());
  std::remove(errors.c_str());
  return frames;
}

// True only if the shell finds ffmpeg and it exits with zero; its output is discarded.
inline bool FfmpegAvailable() {
  return std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}

}  // namespace tvh::test
