// CAVLC macroblock layer: the writer of the writing pass and the exact bit counter of mode decision.
//
// Both run one walk over the syntax of clauses 7.3.4, 7.3.5 and 7.3.5.3.2, templated on a sink that
// either puts the codes into the slice's BitWriter or adds their lengths, so the two cannot disagree.
// The count equals the bits written for the same record, stream position and context state, except for
// what the estimation context cannot know: the skip run of an earlier row and of the current candidate,
// the bottom macroblock's mb_field_decoding_flag (always counted), mb_qp_delta (priced against the
// estimation context's QP_Y,PRED) and the I_PCM alignment bits (not counted).
#pragma once

#include <bit>
#include <cstdint>

#include "core/entropy/entropy_writer_context.h"
#include "dispatch/dispatcher.h"  // SeCodeLength, the length of se(v)

namespace tvh {

// Writes the current macroblock (with the mb_skip_run and mb_field_decoding_flag in front of it) into
// the context's BitWriter, advances the coefficient reader past its residual, carries the skip run and
// QP_Y,PRED to the next macroblock and updates the slice statistics. Returns the bits written.
uint32_t WriteMacroblockCavlc(EntropyWriterContext& context);

// The bits that WriteMacroblockCavlc would write for the current macroblock; changes only the context's
// skip run, QP_Y,PRED, last mb_qp_delta and coefficient reader.
int32_t CountMacroblockBitsCavlc(EntropyWriterContext& context);

// One residual_block_cavlc of the class at 4x4 block (x, y) of the component (0 Cb, 1 Cr; ignored for
// luma), whose nC comes from the neighbours; the chroma DC blocks with their fixed coeff_token tables.
// The Count forms add the same lengths to `bits` instead of writing.
void WriteResidualBlockCavlc(EntropyWriterContext& context, int blockClass, int x, int y, int component,
                             int totalCoeff);
void WriteChromaDc420Cavlc(EntropyWriterContext& context, int component);
void WriteChromaDc422Cavlc(EntropyWriterContext& context, int component);
void WriteChromaDc444Cavlc(EntropyWriterContext& context, int component);
int64_t CountResidualBlockCavlc(EntropyWriterContext& context, int blockClass, int x, int y, int component,
                                int totalCoeff);
int64_t CountChromaDc420Cavlc(EntropyWriterContext& context, int component);
int64_t CountChromaDc422Cavlc(EntropyWriterContext& context, int component);
int64_t CountChromaDc444Cavlc(EntropyWriterContext& context, int component);
// `count` I_PCM samples from the store, `bitDepth` bits each.
void WritePcmSamplesCavlc(EntropyWriterContext& context, int count, int bitDepth);

// Length of ue(v) (clause 9.1), computed for any 32-bit value.
constexpr int UeCodeLength(uint32_t v) {
  return 2 * static_cast<int>(std::bit_width(uint64_t{v} + 1)) - 1;
}

}  // namespace tvh
