// The entropy coder's exact bit counts, reached from files that also see the block-metric dispatcher
// (whose header declares a code-length helper of the same name as the CAVLC writer's).
#pragma once

#include <cstdint>

#include "core/entropy/entropy_writer_context.h"

namespace tvh {

int32_t CountCavlcMacroblockBits(EntropyWriterContext& context);
uint32_t WriteCavlcMacroblock(EntropyWriterContext& context);
int32_t EstimateCabacMacroblockBits(EntropyWriterContext& context);

// Lengths of the Exp-Golomb codes ue(v) and se(v) (9.1).
int32_t UeLength(uint32_t v);
int32_t SeLength(int32_t v);

}  // namespace tvh
