// Per-sequence tables of the integer motion search: motion-vector costs and search patterns. Built at
// sequence set-up (BuildMvCostTables), read-only while coding.
#pragma once

#include <cstdint>

namespace tvh {

struct SearchPoint {
  int16_t dx;
  int16_t dy;
};

struct MotionSearchTables {
  static constexpr int kQpCount = 52;
  static constexpr int kWeightCount = 4;
  static constexpr int kMvCostCentre = 16382;  // tables hold 2 * centre + 1 entries

  // Centre entries of u8 tables indexed by a full-sample vector difference k in -16382..16382.
  const uint8_t* mvCost[kQpCount][kWeightCount] = {};
  SearchPoint gridPoints[64] = {};  // full-sample vectors of the coarse grid
  int32_t gridCount = 0;
  int32_t patternIndex = 0;           // search pattern in force (SearchMode 0..4)
  int32_t patternOffsets[2][9] = {};  // dx + dy * stride: [0] frame stride, [1] doubled (field macroblocks)
  int32_t refineOffsets[2][5] = {};
  int32_t patternCount = 0;
  int32_t refineCount = 5;
  const SearchPoint* pattern = nullptr;
  const SearchPoint* refinePattern = nullptr;
  void* costStorage = nullptr;  // the allocation behind mvCost, released by FreeMvCostTables
};

}  // namespace tvh
