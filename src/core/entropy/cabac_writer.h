// CABAC macroblock layer: the writer of the writing pass and the bit-cost estimator of mode decision.
//
// Both run one walk over the syntax (clauses 7.3.4, 7.3.5, 9.3), templated on a bin sink: CabacEngine
// codes each bin, CabacCost adds its cost in the current context state. The estimator therefore sees the
// same binarisations, neighbours and context choices as the writer, and its context states adapt as the
// writer's do.
#pragma once

#include <cstdint>

#include "core/entropy/cabac_contexts.h"
#include "core/entropy/entropy_writer_context.h"

namespace tvh {

// Opens the slice data of a slice: for CABAC (the PPS's entropy_coding_mode_flag) initialises the
// contexts from the slice type and SliceQPY and the engine on the context's BitWriter, with zero bin and
// bit counts; for CAVLC clears the writer's counter. The slice header has left the writer byte-aligned.
void StartSliceData(EntropyWriterContext& context, CabacContextArray& contexts, int sliceQp);
// Closes it: end_of_slice_flag 1 and the flush (CABAC), or rbsp_slice_trailing_bits (CAVLC).
void FinishSliceData(EntropyWriterContext& context);

// Writes the current macroblock, preceded by the end_of_slice_flag 0 of the macroblock before it (not
// in front of the first macroblock of a slice, nor between the two macroblocks of an MBAFF pair).
// Carries QP_Y,PRED and the last mb_qp_delta, updates the slice statistics, and returns the bits that
// the macroblock took (the engine's bit count after minus before).
uint32_t WriteMacroblockCabac(EntropyWriterContext& context);

// Estimated bits of the current macroblock on the context's (estimation) context states, which are left
// adapted; (cost in 1/65536 bit + 32768) >> 16, at least 0. Carries QP_Y,PRED and the last mb_qp_delta
// like the writer. Only the two context views and the running state are used: the estimate needs no
// engine, so a caller that starts every candidate from the same state copies the 94 + 462 context bytes
// alone. The cost accumulates in 64 bits; the sign bins of the whole residual are added before its
// blocks. Once the cost has reached the context's costLimit after the macroblock header, after its
// motion, after the syntax before the residual, after the residual's sign bins or after a block with
// levels, the walk stops: the result is then at least the bits of
// that limit, and the context states and running state are partly adapted.
int32_t EstimateMacroblockBitsCabac(EntropyWriterContext& context);
// The same cost unrounded, in 1/65536 bit.
uint64_t EstimateMacroblockCostCabac(EntropyWriterContext& context);
// That cost in two steps, for a caller that packs the residual only once it is needed: the cost of the
// macroblock's syntax before its residual (all of a skipped macroblock), which reads no residual counts
// or levels of the record; then, with the residual packed, that cost plus the residual's (or the I_PCM
// samples'). A prefix cost at or above costLimit is the estimate as it stands (the walk may have stopped
// within the prefix).
uint64_t EstimateMacroblockPrefixCostCabac(EntropyWriterContext& context);
uint64_t EstimateMacroblockResidualCostCabac(EntropyWriterContext& context, uint64_t prefixCost);

// The syntax pieces of the walk, by the names of the writer and estimator families (the estimators add
// the cost in 1/65536 bit and adapt the context states). The neighbour links are taken from the current
// record.
// mb_skip_flag .. intra_chroma_pred_mode; 0 when the macroblock is skipped (only mb_skip_flag coded).
uint32_t WriteMacroblockHeaderCabac(EntropyWriterContext& context);
// sub_mb_type of 8x8 quadrant (x, y).
void WriteSubMbTypeCabac(EntropyWriterContext& context, int x, int y);
uint64_t EstimateSubMbTypeBitsCabac(EntropyWriterContext& context, int x, int y);
// ref_idx and mvd of quadrant (x, y) for a list: nothing when the quadrant does not use the list.
void WriteRefIdxCabac(EntropyWriterContext& context, int x, int y, int list);
uint64_t EstimateRefIdxBitsCabac(EntropyWriterContext& context, int x, int y, int list);
void WriteMvdCabac(EntropyWriterContext& context, int x, int y, int list);
uint64_t EstimateMvdBitsCabac(EntropyWriterContext& context, int x, int y, int list);
// One mvd component with the neighbours' (already scaled) values of it; componentOffset 0 horizontal,
// 5 vertical.
void WriteMvdComponentCabac(EntropyWriterContext& context, int mvd, int neighbourA, int neighbourB,
                            int componentOffset);
uint64_t EstimateMvdComponentBitsCabac(EntropyWriterContext& context, int mvd, int neighbourA, int neighbourB,
                                       int componentOffset);

// residual_block_cabac of one block (x, y in the class's grid, 0 for DC classes; component 0 Cb, 1 Cr)
// with its number of nonzero coefficients, and its cost twin (1/65536 bit).
void WriteResidualBlockCabac(EntropyWriterContext& context, int blockClass, int x, int y, int component,
                             int count);
uint64_t EstimateResidualBlockBitsCabac(EntropyWriterContext& context, int blockClass, int x, int y,
                                        int component, int count);

}  // namespace tvh
