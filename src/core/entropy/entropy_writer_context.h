// The context that the macroblock writers and the bit estimators take.
//
// Each slice of the writing pass has one (filled by the slice task before the slice's macroblocks are
// written); each row worker of the coding pass keeps a second one for its bit estimates. The walk over
// the syntax reads the stream parameters and the macroblock's record and carries the state from one
// macroblock to the next (skip run, QP_Y,PRED, the last mb_qp_delta).
//
// Records are only read: the writers run beside the deblocking of the picture, which reads and writes
// records of its own, so nothing here ever stores into a `MacroblockInfo`.
#pragma once

#include <cstdint>

#include "core/entropy/cabac_engine.h"
#include "h264/parameter_sets.h"
#include "model/macroblock_info.h"

namespace tvh {

struct BitWriter;

// Slice types as the slice coders hold them. SI and SP slices are never coded.
enum SliceTypeCode : uint32_t { kSliceP = 0, kSliceB = 1, kSliceI = 2, kSliceSP = 3 };

// Per-slice words that the macroblock writers add to; the slice task adds them to the picture's.
struct SliceStatistics {
  uint32_t residualBits = 0;
  uint32_t headerBits = 0;
  uint32_t intraMbCount = 0;
  uint32_t codedInterMbCount = 0;  // not intra, cbp != 0
  uint32_t otherMbCount = 0;       // skipped, or not intra with cbp 0
  uint32_t minQp = 0xffffffff;
  uint32_t maxQp = 0;
  uint32_t qpSum = 0;

  // Adds one written macroblock: its QP, its bits before and from its residual, and its kind.
  void AddMacroblock(const MacroblockInfo& r, uint32_t headerBitCount, uint32_t residualBitCount);
};

struct EntropyWriterContext {
  // ---- Stream and slice: set by the slice task (or the row task for the estimation copy). ----
  const SeqParameterSetRecord* settings = nullptr;  // chroma_format_idc, MbaffFrameFlag, bit depths
  const PicParameterSetRecord* pps = nullptr;       // entropy_coding_mode_flag, transform_8x8_mode_flag
  uint32_t sliceType = kSliceI;
  uint32_t mbaffFrame = 0;  // MbaffFrameFlag: mb_adaptive_frame_field_flag in a frame picture
  int32_t picWidthInMbs = 0;
  BitWriter* bitWriter = nullptr;  // slice data writer; unused by the estimators
  CabacEngine* cabacEngine = nullptr;
  // Views of a CabacContextArray: index 0 (94 macroblock-layer contexts) and index 94 (462 residual
  // contexts). The estimation copy points at its own two blocks.
  CabacContextState* headerContexts = nullptr;
  CabacContextState* residualContexts = nullptr;
  SliceStatistics* statistics = nullptr;  // the writers update it; the estimators never do

  // ---- The macroblock to write: set per macroblock. ----
  const MacroblockInfo* currentRecord = nullptr;
  // Read position in the CoefficientStore: set at the start of each macroblock row (the estimator's at
  // the candidate's scratch store) and advanced past every block coded.
  const int16_t* coefficientReader = nullptr;
  // The CABAC estimator may stop once a macroblock's cost (in 1/65536 bit) has reached this: the caller
  // then only needs to know that the figure is at least that high.
  uint64_t costLimit = UINT64_MAX;
  // Active reference indices of list 0 and list 1 for the macroblock's structure.
  int32_t numRefActive[2] = {1, 0};
  uint32_t lastMbInSlice = 0;  // 1 for the last macroblock (in MBAFF frames its bottom macroblock)
  // The record written just before in the slice (the top macroblock when writing a bottom one) and
  // whether it exists (0 before the first macroblock of a slice, and always in the estimation copy).
  const MacroblockInfo* previousRecord = nullptr;
  uint8_t previousValid = 0;

  // Copies of the current record's neighbour links, taken by the walk at the start of a macroblock.
  const MacroblockInfo* leftRecord = nullptr;
  const MacroblockInfo* upperRecord = nullptr;
  uint8_t leftAvailable = 0;
  uint8_t upperAvailable = 0;

  // ---- State carried from macroblock to macroblock. ----
  int32_t qpPrev = 26;      // QP_Y,PRED: the slice QP at the slice start, then the last QP sent
  int32_t lastQpDelta = 0;  // the last mb_qp_delta sent, 0 after a macroblock that sent none
  uint32_t skipRun = 0;     // CAVLC: skipped macroblocks since the last coded one

  // CAVLC: the largest level_prefix of the macroblock just written or counted. Baseline, Main and
  // Extended streams allow at most 15 (9.2.2.1), so mode decision re-decides a macroblock above it.
  int32_t maxLevelPrefix = 0;
};

// Prepares a context for a slice: stream records, slice type and QP, and the running state of a slice
// start (no previous macroblock, QP_Y,PRED = the slice QP, no skip run, no last mb_qp_delta).
inline void StartEntropyWriterContext(EntropyWriterContext& context, const SeqParameterSetRecord* sps,
                                      const PicParameterSetRecord* pps, uint32_t sliceType, int sliceQp,
                                      int picWidthInMbs, bool fieldPicture = false) {
  context.settings = sps;
  context.pps = pps;
  context.sliceType = sliceType;
  context.mbaffFrame = sps->mb_adaptive_frame_field_flag != 0 && !fieldPicture ? 1 : 0;
  context.picWidthInMbs = picWidthInMbs;
  context.previousRecord = nullptr;
  context.previousValid = 0;
  context.lastMbInSlice = 0;
  context.qpPrev = sliceQp;
  context.lastQpDelta = 0;
  context.skipRun = 0;
}

// mb_qp_delta that takes QP_Y,PRED to the macroblock's QP, brought into the range
// -(26 + QpBdOffsetY / 2) .. 25 + QpBdOffsetY / 2 of 7.4.5 by adding or subtracting 52 + QpBdOffsetY
// (a decoder's modular QP arithmetic, 8-401, gives the same QP).
inline int MbQpDelta(int qp, int qpPrev, int qpBdOffsetY) {
  int delta = qp - qpPrev;
  const int low = -(26 + qpBdOffsetY / 2);
  const int high = 25 + qpBdOffsetY / 2;
  if (delta < low) delta += 52 + qpBdOffsetY;
  if (delta > high) delta -= 52 + qpBdOffsetY;
  return delta;
}

inline int QpBdOffsetY(const SeqParameterSetRecord& sps) {
  return 6 * static_cast<int>(sps.bit_depth_luma_minus8);
}

}  // namespace tvh
