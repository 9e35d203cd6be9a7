// The macroblock-layer writers: after the slice loop has written a macroblock's skip information, field
// flag and mb_type, one call of MacroblockWriterTable[36 × writer mode + class] writes the rest of the
// layer (clause 7.3.5): prediction modes or reference indices and mvds, coded_block_pattern,
// transform_size_8x8_flag, mb_qp_delta and the residual, or the PCM samples. Each writer leaves in the
// record what later macroblocks, the deblocking and the entropy coders read: references with their picture
// ids, caches, coded-block words, absolute mvds, and in the context the previous mb_qp_delta.
//
// Writer mode: entropy_coding_mode_flag + 2 × constrained_intra_pred_flag.
#pragma once

#include <array>
#include <cstdint>

#include "reencode/macroblock/macroblock_record.h"

namespace tvh::reencode {

using MacroblockWriter = void (*)(MacroblockCodingContext* context, MacroblockRecord* record);
extern const std::array<MacroblockWriter, 4 * kMacroblockClassCount> MacroblockWriterTable;

// The residual tails (mb_qp_delta and the residual blocks) and the PCM writers.
void WriteResidualCabac420(BitstreamWriter* writer, MacroblockRecord* record,
                           MacroblockCodingContext* context, int qpDelta, int fieldPicture,
                           int previousQpDelta);
void WriteResidualCabac422(BitstreamWriter* writer, MacroblockRecord* record,
                           MacroblockCodingContext* context, int qpDelta, int fieldPicture,
                           int previousQpDelta);
void WriteResidualCavlc420(BitstreamWriter* writer, MacroblockRecord* record,
                           MacroblockCodingContext* context, int qpDelta, int fieldPicture);
void WriteResidualCavlc422(BitstreamWriter* writer, MacroblockRecord* record,
                           MacroblockCodingContext* context, int qpDelta, int fieldPicture);
// The sample depths are the context's.
void WritePcmSamples420(BitstreamWriter* writer, MacroblockRecord* record,
                        const MacroblockCodingContext* context);
void WritePcmSamples422(BitstreamWriter* writer, MacroblockRecord* record,
                        const MacroblockCodingContext* context);

}  // namespace tvh::reencode
