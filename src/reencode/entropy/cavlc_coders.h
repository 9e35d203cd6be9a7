// CAVLC coders of the macroblock layer (H.264 clauses 7.3.5, 9.1, 9.2): mb_type with sub_mb_type and the
// transform size of I_NxN, the prediction modes, coded_block_pattern, mb_qp_delta, ref_idx, mvd, and the
// residual blocks of every family. The residual coders consume the levels, leaving zeros, and keep the
// total-coefficient caches (`nzCache`) and coded-block words that later macroblocks read.
#pragma once

#include <cstdint>

#include "reencode/macroblock/macroblock_record.h"

namespace tvh::reencode {

void WriteMbTypeICavlc(BitstreamWriter* writer, MacroblockRecord* record, MacroblockCodingContext* context,
                       uint32_t cbp8x8Mask, int mbClass);
void WriteMbTypePCavlc(BitstreamWriter* writer, MacroblockRecord* record, MacroblockCodingContext* context,
                       uint32_t cbp8x8Mask, int mbClass);
void WriteMbTypeBCavlc(BitstreamWriter* writer, MacroblockRecord* record, MacroblockCodingContext* context,
                       uint32_t cbp8x8Mask, int mbClass);
void WriteIntra4x4PredModesCavlc(BitstreamWriter* writer, const MacroblockRecord* record, int8_t* modeCache);
void WriteIntra8x8PredModesCavlc(BitstreamWriter* writer, const MacroblockRecord* record, int8_t* modeCache);
void WriteIntraChromaPredModeCavlc(BitstreamWriter* writer, const MacroblockRecord* record);
// `row`: 0 intra (Intra_4x4, Intra_8x8), 1 inter.
void WriteCbpCavlc(BitstreamWriter* writer, int row, int32_t cbp);
void WriteMbQpDeltaCavlc(BitstreamWriter* writer, int delta);
void WriteRefIdxCavlc(BitstreamWriter* writer, int cMax, int refIdx);
void WriteMvdCavlc(BitstreamWriter* writer, MotionVector mvd);

// Residual blocks; the caches must hold the neighbour cells. `fieldMode` selects the field scans.
void WriteIntra16x16ResidualCavlc(BitstreamWriter* writer, MacroblockRecord* record, int fieldMode);
void WriteLuma4x4ResidualCavlc(BitstreamWriter* writer, MacroblockRecord* record, int fieldMode);
void WriteLuma8x8ResidualCavlc(BitstreamWriter* writer, MacroblockRecord* record, int fieldMode);
void WriteChromaDc420Cavlc(BitstreamWriter* writer, MacroblockRecord* record);
void WriteChromaDc422Cavlc(BitstreamWriter* writer, MacroblockRecord* record);
void WriteChromaAc420Cavlc(BitstreamWriter* writer, MacroblockRecord* record, int fieldMode);
void WriteChromaAc422Cavlc(BitstreamWriter* writer, MacroblockRecord* record, int fieldMode);

}  // namespace tvh::reencode
