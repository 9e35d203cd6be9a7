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
// CABAC flush follow it. `mbaff`: the slice belongs to an MBAFF frame (addresses count macroblocks, pairs
// top first), which CodeSliceMacroblocksMbaff codes.
void CodeSliceMacroblocks(MacroblockCodingContext* context, uint32_t firstMb, uint32_t endMb, int sliceNum,
                          int sliceType, int writerMode, int mbaff);

// The loop over the pairs of an MBAFF frame: neighbours after clause 6.4.12.2 with substitute records where
// a neighbour has the other field decoding flag, mb_field_decoding_flag where the syntax carries it, field
// macroblocks predicted and reconstructed in the field views of the context, end_of_slice_flag after each
// pair. A pair whose two macroblocks end skipped takes the inferred field decoding flag, so a direct
// macroblock that loses its residual stays coded where that flag differs from the pair's.
void CodeSliceMacroblocksMbaff(MacroblockCodingContext* context, uint32_t firstMb, uint32_t endMb,
                               int sliceNum, int sliceType, int writerMode);

// The QP offset for the macroblock after `record` from the bits spent so far in the picture (the context's
// bit target, start position, macroblock counts and offset bounds); updates `qpOffset`, `qpOffsetSum` and
// `mbCount`. `sliceType` as above.
int AdaptQpOffset(MacroblockCodingContext* context, const MacroblockRecord* record, int sliceType);

}  // namespace tvh::reencode
