/*
 * Turns one level number into encoder switches by copying a row of a constant table into a
 * settings record. The two overloads share a name and a range of levels but not their data: the
 * public record is filled from kLevels, the working record from kWorkingLevels plus a search range
 * computed from the picture size. The working overload reads performanceLevel, Profile and
 * InterlaceMode from the record it writes, so these must be set before the call. A level out of
 * range is turned away before the first write, so a record is not left half filled.
 */
#include "settings/performance.h"

#include <algorithm>
#include <cstdint>

namespace tvh::settings {
namespace {

// The rows of kLevels fill these fields by position. All have the same type, so reordering them
// shifts the values to other switches without a compile error.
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

// The columns do not all move in one direction: hadamard is 0 up to level 10, 2 at level 11 and 1
// from level 12. Only level 0 has nonzero maxL0Active and maxL1Active.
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

// The working settings' levels. Flags are 1 for on.
struct WorkingPerformanceRow {
  int8_t cabac;  // where the profile has CABAC
  int8_t subPelMode;
  int8_t subBlockMode;
  int8_t fastSubBlockMe;
  int8_t fastMultiRefMe;
  int8_t refFrames;
  int8_t noBFrames;  // else the count is kept
  int8_t fastInterDecision;
  int8_t fastIntraDecision;
  int8_t hadamard;
  int8_t rdoMode;
  int8_t intra8x8;
  int8_t intra4x4;
  int8_t inter16x16;
  int8_t inter8x8;
  int8_t inter4x4;
  // Copied as it is into DeblockMode, so 1 means no filter, the reverse of the deblocking column
  // in the public table.
  int8_t noDeblocking;
  int8_t weightedPred;
  int8_t liveMode;
  int8_t noComplexityMasking;  // else the strength is kept
};

// clang-format off
constexpr WorkingPerformanceRow kWorkingLevels[kPerformanceLevels] = {
    {0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 1},  // 0
    {0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 1},  // 1
    {0, 0, 0, 1, 1, 2, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 1},  // 2
    {0, 0, 0, 1, 1, 2, 0, 1, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 1},  // 3
    {0, 0, 0, 1, 1, 3, 0, 1, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 1},  // 4
    {0, 0, 0, 1, 1, 3, 0, 1, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 1},  // 5
    {0, 0, 0, 1, 1, 3, 0, 1, 1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 1},  // 6
    {0, 2, 0, 1, 1, 3, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 0, 1},  // 7
    {1, 2, 0, 1, 1, 3, 0, 1, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1},  // 8
    {1, 2, 2, 1, 1, 3, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 0, 1},  // 9
    {1, 2, 2, 1, 0, 3, 0, 1, 1, 0, 3, 1, 1, 1, 1, 1, 0, 1, 0, 1},  // 10
    {1, 2, 2, 0, 0, 4, 0, 1, 1, 0, 3, 1, 1, 1, 1, 1, 0, 1, 0, 1},  // 11
    {1, 2, 2, 0, 0, 4, 0, 1, 1, 1, 3, 1, 1, 1, 1, 1, 0, 1, 0, 0},  // 12
    {1, 2, 2, 0, 0, 4, 0, 0, 1, 0, 3, 1, 1, 1, 1, 1, 0, 1, 0, 0},  // 13
    {1, 2, 2, 0, 0, 5, 0, 0, 1, 1, 3, 1, 1, 1, 1, 1, 0, 1, 0, 0},  // 14
    {1, 2, 2, 0, 0, 7, 0, 0, 0, 1, 3, 1, 1, 1, 1, 1, 0, 1, 0, 0},  // 15
};
// clang-format on

// The motion search range of a level, a power of two minus 1: 0 at level 0; above it the larger
// side of the picture (of a field when fields are coded) over 2^(7 - (level + 1) / 3), rounded up
// to a power of two of at least 4, at most 8191, and at most 2^(level + 1) - 1 up to level 3.
int32_t SearchRangeMask(int level, const PictureFormat& format, int32_t interlaceMode) {
  if (level == 0) return 0;
  // Only mode 1 halves the height: a 1080x1920 picture gives 1920 as frames and max(1080, 960) =
  // 1080 as fields.
  const int32_t side = std::max(format.Width, interlaceMode == 1 ? format.Height / 2 : format.Height);
  // The shift falls from 7 at level 1 to 2 at level 15. A side of 1920 at level 9 is shifted by 7
  // - 10 / 3 = 4 to 120, the loop stops at 128 and the mask is 127.
  const int32_t scaled = side >> (7 - (level + 1) / 3);
  int32_t range = 4;
  while (range < scaled) range <<= 1;
  int32_t mask = std::min(range - 1, 8191);
  // The cap holds the lowest levels down on large pictures: at level 3 a side of 1920 gives 1920
  // >> 6 = 30 and a mask of 31, which is cut to 15.
  if (level <= 3) mask = std::min(mask, (1 << (level + 1)) - 1);
  return mask;
}

}  // namespace

void ApplyPerformanceLevel(EncoderSettings* s, int level) {
  // As unsigned, a negative level becomes a huge number, so one comparison rejects both ends of
  // the range.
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

bool ApplyPerformanceLevel(WorkingSettings* s, const PictureFormat& format) {
  const int level = s->performanceLevel;
  if (level < 0 || level >= kPerformanceLevels) return false;
  const WorkingPerformanceRow& row = kWorkingLevels[level];
  const bool hasCabac = s->Profile != 66 && s->Profile != 88;  // not Baseline, not Extended
  // The profile wins over the level: level 12 gives 1 with Profile 77 but 0 with Profile 66.
  s->EntropyMode = row.cabac && hasCabac ? 1 : 0;
  s->motion.SubPelMode = row.subPelMode;
  s->motion.SubBlockMode = row.subBlockMode;
  s->decision.FastSBME = row.fastSubBlockMe;
  s->decision.FastMRME = row.fastMultiRefMe;
  s->motion.NumRefFrames = row.refFrames;
  // This works one way only. Applying level 1 and then level 9 to the same record leaves the count
  // at 0, because level 9 does not restore it.
  if (row.noBFrames) s->BFramesCount = 0;
  s->decision.FastInterDecision = row.fastInterDecision;
  s->decision.FastIntraDecision = row.fastIntraDecision;
  s->decision.HadamardTransform = row.hadamard;
  s->decision.RDOMode = row.rdoMode;
  s->modes.EnableIntra_16x16 = 1;
  s->modes.EnableIntra_8x8 = row.intra8x8;
  s->modes.EnableIntra_4x4 = row.intra4x4;
  s->modes.EnableInter_16x16 = row.inter16x16;
  s->modes.EnableInter_8x8 = row.inter8x8;
  s->modes.EnableInter_4x4 = row.inter4x4;
  s->deblock.DeblockMode = row.noDeblocking;
  s->motion.WeightedPred = row.weightedPred;
  s->motion.SearchPattern = SearchRangeMask(level, format, s->InterlaceMode);
  s->LiveMode = row.liveMode;
  // Cleared up to level 11; from level 12 the strength already in the record stays.
  if (row.noComplexityMasking) s->rc.MaskingStrengthCplx = 0;
  return true;
}

}  // namespace tvh::settings
