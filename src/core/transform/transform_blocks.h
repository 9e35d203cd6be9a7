// Named building blocks of the reference path that the vector tiers call for the small DC stages.
// They are compiled once, for the baseline instruction set.
#pragma once

#include <cstdint>

#include "core/transform/quant_tables.h"

namespace tvh::transform {

// The Intra_16x16 DC stage over 16 blocks of coefficients (block b at 16b): halve, Hadamard,
// quantise into dcLevels in scan order, inverse Hadamard and dequantise back into the DC entries.
// Returns true when a DC level is nonzero.
bool TransformQuantDc16x16(int16_t* coef, int16_t* dcLevels, const QuantParams* params);
bool TransformQuantDc16x16High(int32_t* coef, int16_t* dcLevels, const QuantParams* params);

// Chroma DC of one component over 4 (4:2:0) or 8 (4:2:2) blocks at 16b; the OR of the levels.
int32_t QuantChromaDcBlocks(int16_t* coef, int blocks, int16_t* dcLevels, const QuantParams* params);
int32_t QuantChromaDcBlocksHigh(int32_t* coef, int blocks, int16_t* dcLevels, const QuantParams* params);

}  // namespace tvh::transform
