// Level limits of H.264 Annex A (Table A-1) and the cpbBrVclFactor / cpbBrNalFactor of Table A-2, with the
// lookups the settings, the sequence set-up and the rate control use: the limit of a level, and the lowest
// level that meets a demand.
//
// Level ids are the level times ten (10 = level 1, 62 = level 6.2); level 1b is 16; 100 means no level limit
// and has no row of its own. Rows are in the order 1, 1b, 1.1, ..., 6.2, so a reverse lookup tries level 1b
// after level 1 and before level 1.1.
#pragma once

#include <cstdint>

namespace tvh::h264 {

inline constexpr int kLevelIdUnlimited = 100;
inline constexpr int kLevelId1b = 16;
inline constexpr int kLevelLimitRows = 20;
inline constexpr int kProfileCount = 7;

// One row of the level-limit table, in the units of Table A-1. MaxBR and MaxCPB are in units of the profile's
// bit-rate factor. MaxVmvR is the positive integer bound of the vertical range (63 for -64..63.75); levels
// without a motion-vector-pair limit carry 0x0FFFFFFF.
struct LevelLimits {
  int levelId;
  int32_t maxMbps;
  int32_t maxFs;
  int32_t maxDpbMbs;
  int32_t maxBr;
  int32_t maxCpb;
  int32_t maxVmvR;
  int32_t minCr;
  int32_t maxMvsPer2Mb;
};

// The row of table order `index` (0..19).
const LevelLimits& LevelLimitsAt(int index);

// 100 when `unrestricted` is non-zero, else 62.
int GetMaxLevelId(int unrestricted);
// 1 for a level with a row or 100.
int IsKnownLevel(int levelId);
// Row index 0..19; 19 (level 6.2) for an id without a row.
int GetLevelIndex(int levelId);
// Index 0..6 of profile_idc 66, 77, 88, 100, 110, 122, 144; -1 when not listed.
int GetProfileIndex(int profileIdc);
// cpbBrVclFactor (vcl non-zero) or cpbBrNalFactor of a profile index (clamped to 0..6).
int GetCpbBrFactor(int vcl, int profileIndex);

// The level id that an SPS signals (A.3.1, A.3.2): level 1b is level_idc 9, or level_idc 11 with
// constraint_set3_flag in the Baseline, Main and Extended profiles; any other level_idc is the id itself.
int LevelIdOfSps(int profileIdc, int levelIdc, bool constraintSet3);

int WidthInMbs(int width);
// Progressive: whole macroblock rows; otherwise whole macroblock pairs of the even height.
int HeightInMbs(int height, int progressive);
int FrameSizeInMbs(int width, int height, int progressive);

// Forward lookups: the limit of a level; an id without a row takes the level 6.2 row. Only frame size, DPB
// size and vertical range have a value of their own for id 100.
int32_t GetMaxMBPS(int levelId);
int32_t GetMaxFS(int levelId);
int32_t GetMaxDpbMbs(int levelId);
// In bit/s and bits: the row's value times the profile's factor, at most 2147483647.
int32_t GetMaxBR(int vcl, int profileIndex, int levelId);
int32_t GetMaxCPB(int vcl, int profileIndex, int levelId);
int32_t GetMaxVmvR(int levelId);
// 0 unless profile_idc is 66, 77, 88 or 100.
int32_t GetMinCR(int levelId, int profileIdc);

// Reverse lookups: the id of the first row (table order) whose limit is not below the demand; 100 when none.
int GetLevelForMBPS(int64_t mbps);
int GetLevelForFS(int64_t frameSizeInMbs);
int GetLevelForDpbMbs(uint32_t dpbMbs);
int GetLevelForBR(int vcl, int profileIndex, int64_t bitRate);
int GetLevelForCPB(int vcl, int profileIndex, int64_t cpbBits);
int GetLevelForVmvR(int64_t verticalRange);

// Levels ordered by rank: level 1b between 1 and 1.1, 100 above every level.
int LevelRank(int levelId);

}  // namespace tvh::h264
