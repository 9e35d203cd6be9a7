// The macroblock record and the per-slice coding context of the re-encode engine.
//
// Every macroblock of a picture half has one record: the decoder feeding fills it with what the input
// stream decided (class, partitions, intra modes, QP, field flag, transform size, coded block pattern,
// reference indices, motion vectors and levels), the slice loop re-codes its residual and QP and the
// macroblock-layer writers put it out; motion-vector prediction and the deblocking read it afterwards.
// Decisions carry over: only levels, coded-block information and QP change.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reencode/bitstream/bitstream_writer.h"
#include "reencode/kernels/kernel_table.h"
#include "reencode/kernels/motion_compensation.h"

namespace tvh::reencode {

// The coded macroblock kind; indexes the 36 writers of one writer mode.
enum MacroblockClass : uint8_t {
  kMbBDirect16x16 = 0,  // B_Skip when the record is not coded
  // 1 to 22: the B-slice mb_type values of Table 7-14 (1 to 3 16x16, 4 to 21 16x8 / 8x16, 22 B_8x8)
  kMbBL016x16 = 1,
  kMbBL116x16 = 2,
  kMbBBi16x16 = 3,
  kMbB8x8 = 22,
  kMbPSkip = 24,
  kMbPL016x16 = 25,
  kMbPL0L016x8 = 26,
  kMbPL0L08x16 = 27,
  kMbP8x8 = 28,
  kMbP8x8Ref0 = 29,
  kMbINxN4x4 = 32,
  kMbINxN8x8 = 33,
  kMbI16x16 = 34,
  kMbIPcm = 35,
};
inline constexpr int kMacroblockClassCount = 36;
inline constexpr uint8_t kMbIntraBit = 32;
constexpr bool IsIntraClass(int mbClass) {
  return (mbClass & kMbIntraBit) != 0;
}

// Partition codes of `part_shape`.
enum PartitionShape : uint8_t {
  kPartDirect = 0,  // direct, skipped or intra
  kPart16x16 = 1,
  kPart16x8 = 2,
  kPart8x16 = 3,
  kPart8x8 = 4,
  kPart8x4 = 5,
  kPart4x8 = 6,
  kPart4x4 = 7,
};

// Reference index values.
inline constexpr int8_t kRefUnused = -1;       // list not used by the quadrant, or intra
inline constexpr int8_t kRefUnavailable = -4;  // a neighbour that is not available
inline constexpr uint8_t kNoRefPicId = 255;

// luma4x4BlkIdx to raster block index; the mapping is its own inverse.
inline constexpr uint8_t kBlkIdxToRaster[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

struct MotionVector {
  int16_t x, y;  // quarter luma samples
};

struct RefPair {
  int8_t refIdx;
  uint8_t refPicId;
};

// One list of one macroblock: a reference per 8x8 quadrant (top-left, top-right, bottom-left,
// bottom-right) and a vector per 4x4 block in raster order.
struct MotionRecord {
  RefPair refs[4];
  MotionVector mv[16];
};

// Cell 6 + 5 × row + col of a 5 x 5 neighbour cache belongs to the 4x4 block (col, row); cells 1 to 4
// mirror the bottom row of the block above, cells 5, 10, 15, 20 the right column of the block to the left.
constexpr int CacheCell(int col, int row) {
  return 6 + 5 * row + col;
}

// The deblocking values of a slice: disable_deblocking_filter_idc and the doubled FilterOffsetA and
// FilterOffsetB, which add to qPav directly.
struct DeblockParams {
  uint8_t disableDeblockingFilterIdc;
  int8_t filterOffsetA, filterOffsetB;
};

struct MacroblockRecord {
  // 4x4 transform: 16 blocks of 16 levels, slot luma4x4BlkIdx, raster order inside; 8x8 transform: 4 blocks
  // of 64. I_PCM: the samples, 16 a row. Chroma: slots of chroma4x4BlkIdx, DC in element 0 of each slot;
  // I_PCM chroma samples at 16 × row + column.
  int16_t lumaLevels[256];
  int16_t cbLevels[256];
  int16_t crLevels[256];
  // Intra_4x4 modes in raster order; an Intra_8x8 mode in all four entries of its block; entry 0 holds the
  // Intra_16x16 mode. Other classes hold 2 everywhere.
  int8_t intraPredModes[16];
  uint32_t posX8;  // macroblock column × 8
  uint32_t posY8;  // macroblock row × 8 within the frame or field; the bottom of an MBAFF pair: top + 8
  uint8_t partShape[4];
  uint8_t predLists[4];  // bit 0 list 0, bit 1 list 1
  uint8_t mbClass;
  uint8_t intraChromaPredMode;
  uint8_t fieldFlag;
  uint8_t qp;
  uint8_t coded;  // 0 for P_Skip and B_Skip
  uint8_t sliceNum;
  DeblockParams deblockParams;
  uint8_t transform8x8;
  int32_t cbp;  // luma bits 0 to 3, chroma 0, 16 or 32
  // Coded-block bits: luma bit (4 × row + column) of the raster block, chroma bit chroma4x4BlkIdx, bit 16
  // the DC block (Intra_16x16 luma, chroma).
  uint32_t cbfLuma, cbfCb, cbfCr;
  MotionRecord* motionL0;
  MotionRecord* motionL1;
  // Entropy-coder state that later neighbours read.
  union {
    int8_t nzCache[3][25];   // CAVLC: 2 × TotalCoeff + 1 per block, luma, Cb, Cr
    uint32_t absMvd[2][16];  // CABAC: |mvd x| + (|mvd y| << 16) per 4x4 block and list
  };
  MotionRecord motion[2];
};

// Samples of one colour component of a picture: set A (the input as coded) through the base, set B (the
// output as coded) beside it. Motion compensation reads the base's pointer.
struct ComponentRecord : PlaneComponent {
  uint16_t* samplesB = nullptr;
};

struct PlaneRecord {
  ComponentRecord component[3];  // luma, Cb, Cr, each with its own largest sample value
  uint32_t sampleMax = 255;      // of luma
};

// Scale tables of one half (intra or inter): per QP 64 entries for 8x8 blocks, then 16 each for luma,
// Cb and Cr 4x4 blocks, raster order, LevelScale << (QP / 6) with the weights folded in.
struct ScaleEntry {
  uint32_t scale8x8[64];
  uint32_t luma4x4[16];
  uint32_t cb4x4[16];
  uint32_t cr4x4[16];
  // What the exact DC dequantisation needs: qP′ of luma, Cb and Cr and the weights of position 0.
  uint8_t qpPrime[3];
  uint8_t dcWeight[3];
};
struct ScaleTables {
  ScaleEntry half[2][52];  // 0 intra, 1 inter
};

// A reference of a list as the coding context sees it.
struct CodingRefEntry {
  uint8_t refPicId = kNoRefPicId;
  int8_t chromaOffset = 0;  // eighth chroma samples
  const PlaneRecord* plane = nullptr;
};

// MBAFF frames: where a neighbouring luma row or corner lies (clause 6.4.12.2), found from the sample's place
// in the frame and the field decoding flags of the pairs.
struct NeighbourBlock {
  const MacroblockRecord* record = nullptr;  // null when not available
  uint8_t row = 0;                           // the row inside `record`, in its own frame or field
  // +1: current frame macroblock, field neighbour (vertical vectors doubled, reference indices halved);
  // −1: current field macroblock, frame neighbour (vertical vectors halved, indices doubled); 0 alike.
  int8_t scale = 0;
};

inline constexpr int kCodingRefBlocks = 6;
inline constexpr int kCodingRefEntries = 32;

struct MacroblockCodingContext {
  MacroblockRecord* nbLeft = nullptr;
  MacroblockRecord* nbTop = nullptr;
  MacroblockRecord* nbTopRight = nullptr;
  MacroblockRecord* nbTopLeft = nullptr;
  uint8_t intra4x4Avail[16] = {};  // per 4x4 block: 1 left, 2 top, 4 top-right, 8 top-left
  uint32_t mbAvail = 0;            // bit 0 left (upper half), bit 1 top, bit 4 left (lower half)
  MacroblockRecord* unavailable = nullptr;
  RefPair spareLeftRefs[2][2] = {};  // [list][rows 4..7, rows 12..15]
  MacroblockRecord* records = nullptr;
  BitstreamWriter* writer = nullptr;
  ScaleTables* scaleTables = nullptr;
  DeblockParams sliceDeblock = {};
  uint8_t qpState = 0;  // previous QP between macroblocks; the mb_qp_delta while a macroblock is written
  int8_t prevQpDelta = 0;
  uint8_t fieldPicture = 0;  // 0 frame, 1 top field, 2 bottom field
  uint8_t weightedPredMode = 0;
  uint8_t lumaLog2Denom = 0, chromaLog2Denom = 0;
  int16_t lumaWeight[64] = {}, cbWeight[64] = {}, crWeight[64] = {};
  int16_t lumaOffset[64] = {}, cbOffset[64] = {}, crOffset[64] = {};  // in units of 8-bit samples
  // B slices: weighted_bipred_idc (0 default, 1 explicit, 2 implicit), the list-1 weights of explicit
  // prediction, and for implicit prediction w1 by (refIdxL0, refIdxL1) for frame (or field-picture)
  // macroblocks and the top and bottom field macroblocks of MBAFF frames (`list_kind` / 2), w0 being
  // 64 − w1.
  uint8_t bipredMode = 0;
  int16_t lumaWeightL1[64] = {}, cbWeightL1[64] = {}, crWeightL1[64] = {};
  int16_t lumaOffsetL1[64] = {}, cbOffsetL1[64] = {}, crOffsetL1[64] = {};
  int16_t implicitWeight1[3][32][32] = {};
  CodingRefEntry refs[kCodingRefBlocks][kCodingRefEntries];
  uint8_t numRefActive[kCodingRefBlocks] = {};  // active references of each block (list kind + list)
  const PlaneRecord* picture = nullptr;
  uint32_t direct8x8Pattern = 0;  // 4 per quadrant when direct_8x8_inference_flag is set
  uint32_t cbp8x8Mask = 0;        // 15 when transform_8x8_mode_flag is in force
  uint16_t widthMbs = 0;
  uint8_t listKind = 0;  // 0 frame macroblock, 2 top and 4 bottom field macroblock of an MBAFF pair
  uint8_t chromaFormat = 1;
  uint8_t inferredFieldFlag = 0;
  uint8_t bitDepthLuma = 8, bitDepthChroma = 8;
  MacroblockRecord unavailableImage;
  MacroblockRecord substitute[3];  // MBAFF: for A, for B, shared by C and D
  // MBAFF frames: the neighbours of the current macroblock for motion-vector prediction, mvd contexts,
  // intra availability and the predicted intra modes (left rows 0 to 15, the row above, the corners), and
  // the two field views of the current picture.
  uint8_t mbaffFrame = 0;
  NeighbourBlock mbaffLeft[16];
  NeighbourBlock mbaffTop, mbaffTopRight, mbaffTopLeft;
  const PlaneRecord* fieldViews[2] = {};
  // Work area of 16 rows at the luma stride of the pictures for the second list of bi-prediction.
  uint16_t* biPredScratch = nullptr;
  int32_t driftThreshold = 0;
  int32_t adaptMode = 0;
  int32_t bitTarget = 0, bitStart = 0, mbTotal = 0, mbCount = 0;
  int32_t qpOffset = 0, qpOffsetMax = 0, qpOffsetBase = 0, qpOffsetSum = 0;
  KernelTable kernels;
};

// Sets up the unavailable record, its motion records and the record pointers of a context.
void InitCodingContext(MacroblockCodingContext* context);
// Points a record's motion pointers at its own motion records.
inline void BindMotion(MacroblockRecord* record) {
  record->motionL0 = &record->motion[0];
  record->motionL1 = &record->motion[1];
}

// The scale tables for the weights in force (lists in raster order, 0 to 5 4x4, 6 and 7 the 8x8 intra
// and inter luma lists) and the chroma QP mapping of the PPS.
void BuildScaleTables(const uint8_t weights[][64], int chromaQpIndexOffset, int secondChromaQpIndexOffset,
                      int bitDepthLuma, int bitDepthChroma, ScaleTables* tables);

}  // namespace tvh::reencode
