// Motion-vector prediction (H.264 clause 8.4.1.3) and the mvd writers of inter partitions.
//
// The engine writes every inter macroblock with the motion that the decoded input carries; nothing here
// searches or changes motion. For each partition and list it derives the luma predictor from the
// neighbours A, B and C (C replaced by D where C is not available), subtracts it from the partition's
// vector and hands the difference to the CABAC or CAVLC mvd coder.
#pragma once

#include <array>
#include <cstdint>

#include "reencode/macroblock/macroblock_record.h"

namespace tvh::reencode {

struct MvPredNeighbours {
  int32_t refA, refB, refC;
  MotionVector mvA, mvB, mvC;
};

using MvPredictorCase = void (*)(MvPredNeighbours* n);
// Indexed by the match mask: bit 0 refA, bit 1 refB, bit 2 refC equals the current reference index.
extern const MvPredictorCase MvPredictorTable[8];

// The predictor of the partition at (x, y) (luma samples inside the macroblock), `width` wide, of
// `shape` (16x8 and 8x16 partitions take their directional rules; `partition` is 0 or 1 there).
MotionVector PredictMotionVector(const MacroblockCodingContext* context, const MacroblockRecord* record,
                                 int list, int x, int y, int width, int shape, int partition);

// The mvds of one partition or sub-macroblock, through the CABAC or CAVLC coder. Partition writers of
// 16x16, 16x8 (0 top, 1 bottom) and 8x16 (0 left, 1 right) macroblocks.
void WriteMvdPartitionCabac(BitstreamWriter* writer, const MacroblockCodingContext* context, int list,
                            MacroblockRecord* record, int shape, int partition);
void WriteMvdPartitionCavlc(BitstreamWriter* writer, const MacroblockCodingContext* context, int list,
                            MacroblockRecord* record, int shape, int partition);

// Sub-macroblock writers by quadrant and partition code (0 to 4 the 8x8 writer, 5 8x4, 6 4x8, 7 4x4).
using SubMvdWriter = void (*)(BitstreamWriter* writer, const MacroblockCodingContext* context, int list,
                              MacroblockRecord* record);
using SubMvdWriterTable = std::array<std::array<SubMvdWriter, 8>, 4>;
extern const SubMvdWriterTable SubMvdWriterTableCabac;
extern const SubMvdWriterTable SubMvdWriterTableCavlc;

}  // namespace tvh::reencode
