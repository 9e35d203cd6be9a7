// The slice macroblock loop: re-codes and writes the slice data of one slice. Per macroblock it sets up
// the neighbours, chooses the target QP, re-codes the residual against the re-encoded references or
// passes the decoded levels through, finishes the levels, writes the macroblock, and adapts the QP
// offset from the bits spent so far. Decisions of the input stream are not taken again.
#pragma once

#include <cstdint>

#include "reencode/bitstream/slice_header.h"
#include "reencode/macroblock/macroblock_record.h"

namespace tvh::reencode {

// Slice type: kSliceI, kSliceP or kSliceB. Writer mode: bit 0 CABAC, bit 1 constrained_intra_pred_flag. The
// CABAC contexts are initialised and the arithmetic coder started before the call; trailing bits and the
// CABAC flush follow it. MBAFF frames are not coded yet: the call writes nothing for them.
void CodeSliceMacroblocks(MacroblockCodingContext* context, uint32_t firstMb, uint32_t endMb, int sliceNum,
                          int sliceType, int writerMode, int mbaff);

// The QP offset for the macroblock after `record` from the bits spent so far in the picture (the context's
// bit target, start position, macroblock counts and offset bounds); updates `qpOffset`, `qpOffsetSum` and
// `mbCount`. `sliceType` as above.
int AdaptQpOffset(MacroblockCodingContext* context, const MacroblockRecord* record, int sliceType);

}  // namespace tvh::reencode
