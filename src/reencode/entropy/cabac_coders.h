// CABAC coders of the macroblock layer (H.264 clauses 7.3.5, 9.3.2, 9.3.3.1): the header elements and the
// residual blocks. Each coder turns a value into bins with the standard's binarisation and codes every
// bin in the context that clause 9.3.3.1 assigns to it (the store is indexed by ctxIdx). Neighbour
// information comes from the records A and B of the coding context, from caches that the callers fill and
// from increments that the callers work out. The residual coders consume the levels: they leave zeros.
#pragma once

#include <cstdint>

#include "reencode/macroblock/macroblock_record.h"

namespace tvh::reencode {

void WriteMbSkipFlagPCabac(BitstreamWriter* writer, int ctxIdxInc, uint32_t bin);
void WriteMbSkipFlagBCabac(BitstreamWriter* writer, int ctxIdxInc, uint32_t bin);
void WriteMbFieldFlagCabac(BitstreamWriter* writer, const MacroblockRecord* record,
                           const MacroblockCodingContext* context, uint32_t flag);
// mb_type (with sub_mb_type and the transform size of I_NxN); `cbp8x8Mask` non-zero when
// transform_8x8_mode_flag is in force. They also set the record's partition codes, list-use flags and
// coded-block words, and the coded-block words of the unavailable record.
void WriteMbTypeICabac(BitstreamWriter* writer, MacroblockRecord* record, MacroblockCodingContext* context,
                       uint32_t cbp8x8Mask, int mbClass);
void WriteMbTypePCabac(BitstreamWriter* writer, MacroblockRecord* record, MacroblockCodingContext* context,
                       uint32_t cbp8x8Mask, int mbClass);
void WriteMbTypeBCabac(BitstreamWriter* writer, MacroblockRecord* record, MacroblockCodingContext* context,
                       uint32_t cbp8x8Mask, int mbClass);
void WriteTransformSize8x8FlagCabac(BitstreamWriter* writer, const MacroblockCodingContext* context,
                                    uint32_t flag);
// `modeCache`: 5 x 5 cells (CacheCell), -1 where a neighbour's modes may not be used.
void WriteIntra4x4PredModesCabac(BitstreamWriter* writer, const MacroblockRecord* record, int8_t* modeCache);
void WriteIntra8x8PredModesCabac(BitstreamWriter* writer, const MacroblockRecord* record, int8_t* modeCache);
void WriteIntraChromaPredModeCabac(BitstreamWriter* writer, int ctxIdxInc, int mode);
void WriteCbpCabac(BitstreamWriter* writer, int32_t cbpA, int32_t cbpB, int32_t cbp);
void WriteMbQpDeltaCabac(BitstreamWriter* writer, int delta, int previousDelta);
void WriteRefIdxCabac(BitstreamWriter* writer, int ctxIdxInc, int refIdx);
// Codes both components, then stores the packed absolute values through AbsMvdStoreTable[shape].
void WriteMvdCabac(BitstreamWriter* writer, uint32_t sumAbsX, uint32_t sumAbsY, uint32_t* absMvdEntry,
                   MotionVector mvd, int shape);
void WriteEndOfSliceFlagCabac(BitstreamWriter* writer, uint32_t flag);

using AbsMvdStore = void (*)(uint32_t* entry, uint32_t packed);
extern const AbsMvdStore AbsMvdStoreTable[8];

// Residual blocks. `fieldMode`: field scans and field significance contexts.
// `lumaCache`: 5 x 5 coded-block flags (CacheCell), cell 0 the increment of the Intra_16x16 DC flag.
void WriteIntra16x16ResidualCabac(BitstreamWriter* writer, MacroblockRecord* record, uint8_t* lumaCache,
                                  int fieldMode);
void WriteLuma4x4ResidualCabac(BitstreamWriter* writer, MacroblockRecord* record, uint8_t* lumaCache,
                               int fieldMode);
void WriteLuma8x8ResidualCabac(BitstreamWriter* writer, MacroblockRecord* record, int fieldMode);
void WriteChromaDc420Cabac(BitstreamWriter* writer, MacroblockRecord* record, int ctxIncCb, int ctxIncCr,
                           int fieldMode);
void WriteChromaDc422Cabac(BitstreamWriter* writer, MacroblockRecord* record, int ctxIncCb, int ctxIncCr,
                           int fieldMode);
// Two caches of 25 cells, Cb then Cr.
void WriteChromaAc420Cabac(BitstreamWriter* writer, MacroblockRecord* record, uint8_t* cacheCb,
                           uint8_t* cacheCr, int fieldMode);
void WriteChromaAc422Cabac(BitstreamWriter* writer, MacroblockRecord* record, uint8_t* cacheCb,
                           uint8_t* cacheCr, int fieldMode);
// The prefix bins after bin 0 and the Exp-Golomb suffix of coeff_abs_level_minus1 − 1 = `value`.
void WriteLevelsCabac(BitstreamWriter* writer, int ctxIdx, uint32_t value);

// List-use flags of B 16x8 / 8x16 mb_type 4 to 21 by quadrant (Table 7-14).
extern const uint8_t kBPartitionLists[18][4];
// The partition shape and list-use flags of every quadrant that B mb_type 1 to 21 gives (Table 7-14):
// 16x16 for 1 to 3, 16x8 or 8x16 for 4 to 21.
void SetBPartitions(MacroblockRecord* record, int mbClass);
// sub_mb_type of a B_8x8 quadrant by list flags (0 to 3) and partition code (4 to 7); flags 0 direct.
int BSubMbType(int lists, int shape);

}  // namespace tvh::reencode
