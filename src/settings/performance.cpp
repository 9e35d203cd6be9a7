#include "settings/performance.h"

#include <cstdint>

namespace tvh::settings {
namespace {

struct PerformanceRow {
  int8_t maxL0Active;
  int8_t maxL1Active;
  int8_t intra8x8;
  int8_t inter8x8;
  int8_t intra4x4;
  int8_t deblocking;
  int8_t interSearchShape;
  int8_t inter4x4;
  int8_t fastRdOptimization;
  int8_t fastMultiRefMe;
  int8_t subpelMode;
  int8_t fastInterDecisions;
  int8_t hadamard;
  int8_t fastSubBlockMe;
  int8_t fastIntraDecisions;
};

constexpr PerformanceRow kLevels[kPerformanceLevels] = {
    {2, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 1},  // 0
    {0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 3, 1, 0, 0, 1},  // 1
    {0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 3, 1, 0, 0, 2},  // 2
    {0, 0, 1, 1, 1, 1, 0, 0, 1, 1, 3, 1, 0, 0, 1},  // 3
    {0, 0, 1, 1, 1, 1, 0, 0, 1, 1, 2, 1, 0, 0, 1},  // 4
    {0, 0, 1, 1, 1, 1, 0, 0, 1, 1, 2, 2, 0, 0, 1},  // 5
    {0, 0, 1, 1, 1, 1, 0, 0, 1, 1, 2, 2, 0, 0, 2},  // 6
    {0, 0, 1, 1, 1, 1, 1, 0, 1, 1, 2, 2, 0, 1, 1},  // 7
    {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 0, 1, 1},  // 8
    {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 0, 1, 2},  // 9
    {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 0, 0, 1, 2},  // 10
    {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 0, 2, 1, 2},  // 11
    {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 0, 1, 1, 2},  // 12
    {0, 0, 1, 1, 1, 1, 1, 1, 0, 1, 2, 0, 1, 1, 2},  // 13
    {0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 2, 0, 1, 0, 2},  // 14
    {0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 2, 0, 1, 0, 0},  // 15
};

}  // namespace

void ApplyPerformanceLevel(EncoderSettings* s, int level) {
  if (static_cast<unsigned>(level) >= static_cast<unsigned>(kPerformanceLevels)) return;
  const PerformanceRow& row = kLevels[level];
  s->max_l0_active = row.maxL0Active;
  s->max_l1_active = row.maxL1Active;
  s->enable_intra_8x8 = row.intra8x8;
  s->enable_inter_8x8 = row.inter8x8;
  s->enable_intra_4x4 = row.intra4x4;
  s->use_deblocking_filter = row.deblocking;
  s->inter_search_shape = row.interSearchShape;
  s->enable_inter_4x4 = row.inter4x4;
  s->fast_rd_optimization = row.fastRdOptimization;
  s->fast_multi_ref_me = row.fastMultiRefMe;
  s->me_subpel_mode = row.subpelMode;
  s->enable_fast_inter_decisions = row.fastInterDecisions;
  s->use_hadamard_transform = row.hadamard;
  s->fast_sub_block_me = row.fastSubBlockMe;
  s->enable_fast_intra_decisions = row.fastIntraDecisions;
}

}  // namespace tvh::settings
