/*
 * Answers level queries by a linear search of the shared H.264 limits table, each query with its
 * own fallback for a level without a row.
 */
#include "ratecontrol/level_lookup.h"

#include "h264/level_limits_table.h"

namespace tvh {
namespace {

const h264::LevelLimitRow* FindLevel(int32_t levelId) {
  const int number = levelId == 16 ? 9 : levelId;  // level 1b
  for (const auto& row : h264::kLevelLimitTable) {
    if (row.levelNumber == number) return &row;
  }
  return nullptr;
}

}  // namespace

uint32_t GetMinCR(int32_t levelId, int32_t profileIdc) {
  if (profileIdc != 66 && profileIdc != 77 && profileIdc != 88 && profileIdc != 100) return 0;
  const h264::LevelLimitRow* row = FindLevel(levelId);
  return row ? static_cast<uint32_t>(row->minCr) : 0;
}

uint32_t GetMaxMBPS(int32_t levelId) {
  const h264::LevelLimitRow* row = FindLevel(levelId);
  // The fallback goes by position, so the highest level has to stay last in the table.
  return row ? row->maxMbps : h264::kLevelLimitTable[h264::kLevelCount - 1].maxMbps;
}

}  // namespace tvh
