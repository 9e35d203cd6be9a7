// The decoder module: the companion shared object that decodes the compressed input for re-encoding.
//
// The engine loads the module by name, opens one decoder object through the module's entry and talks to it
// only through the operations carried inside that object. The module parses the input's slice data and
// reports, per decoded picture, what every macroblock was coded as: partitions with their lists, reference
// indices and motion vectors (skipped and direct ones included, as the standard derives them), intra
// prediction modes, QP and the coefficient levels. It reconstructs no samples.
//
// Everything here is plain data with fixed byte positions, shared by the library and the module.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvh {

struct ExternalDecoder;

namespace reencode {

// Bytes used of `data` (0 to `length`), or a negative value for input that cannot be decoded. A null
// `data` with length 0 asks the module to give out the pictures it still holds (end of the stream).
using ExternalDecodeFn = int32_t (*)(ExternalDecoder* decoder, const uint8_t* data, uint32_t length);
using ExternalControlFn = uint32_t (*)(ExternalDecoder* decoder, uint32_t value, uint32_t id, void* pointer,
                                       uint32_t size);
using ExternalCloseFn = void (*)(ExternalDecoder* decoder, uint32_t flags);
using ExternalReleaseFn = void (*)(ExternalDecoder* decoder);
// The module's entry, called with three zero arguments: a new decoder object, or null.
using ExternalOpenFn = ExternalDecoder* (*)(void* reserved0, void* reserved1, void* reserved2);

inline constexpr char kExternalDecoderEntry[] = "open_h264in_Video_stream_ex";
// Tried in this order; the first one that loads is used.
inline constexpr const char* kExternalDecoderNames[3] = {"tq_ex_dec_avc", "tq_dec_avc", "tq_h264dec"};

// Control identifiers.
inline constexpr uint32_t kControlReset = 0x10000;
inline constexpr uint32_t kControlFlush = 0x10001;
inline constexpr uint32_t kControlOutputMode = 0x10002;  // value 0x400010: headers only; 0x400000: decode
inline constexpr uint32_t kControlThreads = 0x200001;
inline constexpr uint32_t kControlReorder = 0x101B7;  // value 1: report in decoding order
inline constexpr uint32_t kControlConcealment = 0x101B5;
inline constexpr uint32_t kControlMacroblockExport = 0x10096;  // 16 bytes: 12 × 0xFF, then 4 zero bytes
inline constexpr uint32_t kControlStatus = 0x10010;
inline constexpr uint32_t kControlPictureInfo = 0x1000F;     // 8-byte area: ExternalPictureInfo
inline constexpr uint32_t kControlMacroblockData = 0x10098;  // 16-byte area: DecoderListDescriptor

inline constexpr uint32_t kOutputModeHeaders = 0x400010;
inline constexpr uint32_t kOutputModeDecode = 0x400000;

// Status word of kControlStatus: both bits of kStatusPictureReady set = a picture is ready.
inline constexpr uint32_t kStatusPictureReady = 0x400001;
inline constexpr uint32_t kStatusEndOfStream = 0x2000;

// The answer to kControlPictureInfo (not needed by the engine).
struct ExternalPictureInfo {
  uint16_t pictureNumber;  // pictures reported so far, this one included
  uint8_t fieldCount;      // 1 for a frame, 2 for a field pair
  uint8_t structure;       // 0 frame, 1 top field first, 2 bottom field first
  int32_t picOrderCnt;     // PicOrderCnt of the frame or of the first field
};
static_assert(sizeof(ExternalPictureInfo) == 8);

// Entry tags of the macroblock data list.
inline constexpr uint32_t kTagFieldSeparator = 0x200000;
inline constexpr uint32_t kTagMacroblocks = 0x200003;
inline constexpr uint32_t kTagPartitions = 0x400000;
inline constexpr uint32_t kTagResidualBlocks = 0x400001;
inline constexpr uint32_t kTagMotionVectors = 0x430002;
inline constexpr uint32_t kTagReferenceIndices = 0x430004;
inline constexpr uint32_t kTagIntraModes = 0x430005;
inline constexpr uint32_t kTagLevels = 0x430006;

// One entry of the list (56 bytes). Entries before the first field separator count for field 1, so a list
// that starts with a separator fills field 0 (the first field in decoding order, or the frame) first.
struct DecoderDataEntry {
  uint32_t tag;
  uint32_t reserved0;
  const void* data;
  uint32_t elementSize;    // bytes of one element
  uint32_t count;          // elements
  uint32_t stridePresent;  // 0: macroblock elements lie sizeof(MacroblockElement) bytes apart
  uint32_t stride;         // otherwise their distance in bytes
  uint8_t reserved1[24];
};
static_assert(sizeof(DecoderDataEntry) == 56);
static_assert(offsetof(DecoderDataEntry, data) == 8 && offsetof(DecoderDataEntry, count) == 20 &&
              offsetof(DecoderDataEntry, stridePresent) == 24 && offsetof(DecoderDataEntry, stride) == 28);

struct DecoderListDescriptor {
  const DecoderDataEntry* entries;
  uint32_t count;  // 0: no data
  uint32_t reserved;
};
static_assert(sizeof(DecoderListDescriptor) == 16);

// One macroblock, in macroblock-address order of its frame or field (pairs top first in MBAFF frames).
struct MacroblockElement {
  uint32_t address;         // CurrMbAddr
  uint32_t sliceIndex;      // slice of the picture or field, counted from 0 in decoding order
  uint8_t mbType;           // mb_type as coded in the slice's table; kSkippedMbType for a skipped macroblock
  uint8_t cbp;              // coded_block_pattern as decoded (derived from mb_type for Intra_16x16)
  uint8_t transform8x8;     // transform_size_8x8_flag
  uint8_t sliceKind;        // 0 I, 1 P, 2 B
  uint8_t fieldFlag;        // bit 0: mb_field_decoding_flag (inferred where not coded)
  uint8_t intraChromaMode;  // intra_chroma_pred_mode; 0 for inter and I_PCM macroblocks
  int8_t qpDelta;           // mb_qp_delta
  uint8_t reserved0;
  uint8_t qp;              // QP_Y (two's complement below 0, which only deep samples allow)
  uint8_t qpChromaOffset;  // reserved, 0
  uint8_t partitionCount;  // 0 for I_PCM
  uint8_t residualCount;
  uint32_t firstPartition;  // index into the partition array
  uint32_t firstResidual;   // index into the residual block array
};
static_assert(sizeof(MacroblockElement) == 28);
static_assert(offsetof(MacroblockElement, sliceIndex) == 4 && offsetof(MacroblockElement, fieldFlag) == 12 &&
              offsetof(MacroblockElement, qp) == 16 && offsetof(MacroblockElement, partitionCount) == 18 &&
              offsetof(MacroblockElement, residualCount) == 19 &&
              offsetof(MacroblockElement, firstPartition) == 20 &&
              offsetof(MacroblockElement, firstResidual) == 24);

inline constexpr uint8_t kSkippedMbType = 0xFF;

// Partition flags.
inline constexpr uint32_t kPlaneMask = 3;  // 0 luma, 1 Cb, 2 Cr
inline constexpr uint32_t kPartitionInferred =
    4;  // motion of a skipped or direct macroblock or sub-macroblock
inline constexpr uint32_t kPartitionList0 = 8;
inline constexpr uint32_t kPartitionList1 = 16;

// A prediction partition of a macroblock, in samples inside the macroblock.
//
// Inter macroblocks list their luma partitions in decoding order: one (16x16), two (16x8, 8x16), or the
// sub-macroblock partitions quadrant by quadrant. Skipped and direct areas are split into 8x8 partitions
// (direct_8x8_inference_flag 1, or P_Skip as one 16x16) or 4x4 ones, each with its derived motion and the
// inferred flag. `index` is the position of its list-0 vector and reference index, or of its list-1 pair
// when only list 1 is used; a partition with both lists has list 1 at `index` + 1.
//
// Intra macroblocks list their luma partitions (16 of 4x4 in luma4x4BlkIdx order, 4 of 8x8, or one of
// 16x16) with `index` into the intra mode array, then one Cb partition covering the chroma block whose mode
// is intra_chroma_pred_mode (absent for monochrome input). I_PCM macroblocks have no partitions.
struct PartitionElement {
  uint8_t x, y, width, height;
  uint32_t flags;
  uint32_t index;
};
static_assert(sizeof(PartitionElement) == 12);

// A block with at least one non-zero level. Its width × height levels lie consecutively from `firstLevel`,
// in raster order inside the block, unscaled. Element 0 of an Intra_16x16 luma block and of every chroma
// block holds the block's entry of its DC matrix after the inverse DC transform (H.264 clauses 8.5.10,
// 8.5.11.1), before scaling; such blocks carry kResidualDcTransformed.
//
// I_PCM macroblocks carry their samples instead: 16 luma blocks of 4x4, the block at raster position p
// holding luma row luma4x4BlkIdx(p) (16 samples); and per chroma component one 4x4 block per chroma row r
// at x = 4 × (r & 1), y = 4 × (r >> 1), holding the row's samples followed by zeros.
struct ResidualBlockElement {
  uint8_t x, y, width, height;  // luma or chroma samples of the macroblock
  uint32_t flags;               // plane in kPlaneMask, kResidualDcTransformed, kResidualPcm
  uint32_t firstLevel;
};
static_assert(sizeof(ResidualBlockElement) == 12);

inline constexpr uint32_t kResidualDcTransformed = 4;
inline constexpr uint32_t kResidualPcm = 8;

// Motion vectors (quarter luma samples; vertical in field units for field macroblocks and fields) and
// reference indices are arrays of these, indexed by the partitions.
struct MotionVectorElement {
  int16_t x, y;
};
static_assert(sizeof(MotionVectorElement) == 4);

}  // namespace reencode

// The decoder object. The engine reaches the operations at these byte positions: 24 Decode, 40 Control,
// 56 Close, 64 Release; the other words are the module's.
struct ExternalDecoder {
  void* moduleState;
  uint64_t magic;
  void* reserved16;
  reencode::ExternalDecodeFn decode;
  void* reserved32;
  reencode::ExternalControlFn control;
  void* reserved48;
  reencode::ExternalCloseFn close;
  reencode::ExternalReleaseFn release;
};
static_assert(offsetof(ExternalDecoder, decode) == 24 && offsetof(ExternalDecoder, control) == 40 &&
              offsetof(ExternalDecoder, close) == 56 && offsetof(ExternalDecoder, release) == 64);

}  // namespace tvh
