// Boundary strengths (H.264 clause 8.7.2.1) and the QPs of the edges (clause 8.7.2.2) of one
// macroblock. Neighbours are derived here from the macroblock address and the picture's geometry,
// never taken from the links that coding keeps for itself.
#pragma once

#include <cstdint>

#include "core/deblock/deblock_picture.h"

namespace tvh::deblock {

// MbPartitionDims: width and height of a partition in 4x4 blocks, by partition kind
// (0 16x16, 1 16x8, 2 8x16, 3 8x8).
inline constexpr int32_t MbPartitionDims[4][2] = {{4, 4}, {4, 2}, {2, 4}, {2, 2}};

// Fills edges[mbAddr] from the macroblock's record and those of its left and upper neighbours, whose
// own entries of `edges` must be complete. `slice` is the slice of the macroblock.
void DeblockBoundaryStrengths(const DeblockPictureDesc& picture, const DeblockSlice& slice, int32_t mbAddr,
                              DeblockMbEdges* edges);

}  // namespace tvh::deblock
