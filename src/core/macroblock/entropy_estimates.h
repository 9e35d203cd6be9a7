// The entropy coder's exact bit counts, reached from files that also see the block-metric dispatcher
// (whose header declares a code-length helper of the same name as the CAVLC writer's).
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/entropy/cabac_contexts.h"
#include "core/entropy/entropy_writer_context.h"
#include "model/macroblock_info.h"

namespace tvh {

int32_t CountCavlcMacroblockBits(EntropyWriterContext& context);
uint32_t WriteCavlcMacroblock(EntropyWriterContext& context);
int32_t EstimateCabacMacroblockBits(EntropyWriterContext& context);
// The CABAC estimate in two steps (EstimateMacroblockPrefixCostCabac): the cost in 1/65536 bit before
// the residual, then the whole estimate in bits once the residual is packed.
uint64_t EstimateCabacPrefixCost(EntropyWriterContext& context);
int32_t EstimateCabacBitsWithResidual(EntropyWriterContext& context, uint64_t prefixCost);
// Bits of an estimator cost: rounded to a whole number and held within int32_t.
inline int32_t CabacCostBits(uint64_t cost) {
  return static_cast<int32_t>(std::min<uint64_t>((cost + 32768) >> 16, 0x7fffffff));
}

// The context states that estimating a macroblock of type `mbFlags` can read or change: the frame or
// the field significance tables as its field flag says, from the first residual category its blocks
// can take (Intra 16x16 DC and AC 0 and 1, 8x8 luma 2, 4x4 luma 3, chroma 4 and 5); a skipped
// macroblock codes macroblock-layer bins alone.
inline CabacContextArray::Span CandidateContextSpan(uint32_t mbFlags) {
  const int first = (mbFlags & MB_SKIP)            ? CabacContextArray::kNoResidual
                    : (mbFlags & MB_INTRA_16X16)   ? 0
                    : (mbFlags & MB_TRANSFORM_8X8) ? 2
                                                   : 3;
  return {.field = static_cast<uint8_t>((mbFlags & MB_FIELD) ? 1 : 0),
          .firstCategory = static_cast<uint8_t>(first)};
}

// Lengths of the Exp-Golomb codes ue(v) and se(v) (9.1).
int32_t UeLength(uint32_t v);
int32_t SeLength(int32_t v);

}  // namespace tvh
