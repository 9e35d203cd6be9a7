// Residual block classes and the neighbour rules that both entropy modes share.
#pragma once

#include <cstdint>

#include "core/entropy/entropy_writer_context.h"
#include "model/macroblock_info.h"

namespace tvh {

// The residual blocks of a macroblock, numbered alike for CAVLC and CABAC. Chroma of 4:4:4 is coded as a
// 16-coefficient DC block and 16 AC blocks per component, like the other chroma formats.
enum BlockClass : int {
  kBlockIntra16x16Dc = 0,
  kBlockIntra16x16Ac = 1,
  kBlockLuma8x8 = 2,  // one block of 64 (CABAC only; CAVLC codes an 8x8 block as four 4x4 parts)
  kBlockLuma4x4 = 3,
  kBlockChromaDc420 = 4,
  kBlockChromaAc420 = 5,
  kBlockChromaDc422 = 6,
  kBlockChromaAc422 = 7,
  kBlockChromaDc444 = 8,
  kBlockChromaAc444 = 9,
};

inline constexpr int kBlockClassMaxCoeff[10] = {16, 15, 64, 16, 4, 15, 8, 15, 16, 15};
inline constexpr int kBlockClassFirstPosition[10] = {0, 1, 0, 0, 0, 1, 0, 1, 0, 1};
// Block grid of the component (columns x rows); DC classes have none.
inline constexpr int kBlockClassColumns[10] = {0, 4, 4, 4, 0, 2, 0, 2, 0, 4};
inline constexpr int kBlockClassRows[10] = {0, 4, 4, 4, 0, 2, 0, 4, 0, 4};

constexpr bool IsChromaClass(int blockClass) {
  return blockClass >= kBlockChromaDc420;
}
constexpr bool IsDcClass(int blockClass) {
  return blockClass == kBlockIntra16x16Dc || blockClass == kBlockChromaDc420 ||
         blockClass == kBlockChromaDc422 || blockClass == kBlockChromaDc444;
}

// A neighbouring block: the record holding it (null when not available) and its row in that record's
// grid. The column is the neighbour's right column (left neighbour) or the same column (upper).
struct BlockNeighbour {
  const MacroblockInfo* record;
  int row;
};

// Left neighbour of the block in row `y` of the current macroblock's left column, for a grid of `rows`
// rows (4, or 2 for 4:2:0 chroma and for 8x8 quadrants), following clause 6.4.12 with Table 6-4: in MBAFF
// frames with different frame/field coding the left link is the left pair's top record.
inline BlockNeighbour LeftBlockNeighbour(const EntropyWriterContext& context, int y, int rows) {
  const MacroblockInfo* left = context.leftAvailable ? context.leftRecord : nullptr;
  if (left == nullptr) return {nullptr, 0};
  const MacroblockInfo& current = *context.currentRecord;
  const bool currentField = (current.mbFlags & MB_FIELD) != 0;
  const bool leftField = (left->mbFlags & MB_FIELD) != 0;
  if (currentField == leftField) return {left, y};
  if (!currentField) {
    // Frame macroblock beside a field pair: the top field macroblock of the pair.
    const int bottom = static_cast<int>(current.mbAddress & 1);
    return {left, rows == 4 ? (y >> 1) + 2 * bottom : bottom};
  }
  // Field macroblock beside a frame pair: rows of the pair's top or bottom macroblock.
  if (rows == 4) return {y < 2 ? left : left + 1, (2 * y) & 2};
  return {y == 0 ? left : left + 1, 0};
}

// Upper neighbour of the block in column `x` of the top row: the bottom row of the upper link.
inline BlockNeighbour UpperBlockNeighbour(const EntropyWriterContext& context, int rows) {
  const MacroblockInfo* upper = context.upperAvailable ? context.upperRecord : nullptr;
  return {upper, rows - 1};
}

}  // namespace tvh
