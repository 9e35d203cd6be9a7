/*
 * Turns the generated level table into an immutable table at compile time and answers two kinds of
 * question from it. Forward lookups go from a level id to its row and read one limit; reverse
 * lookups walk the rows in order and return the first level that satisfies a demand. Bit-rate and
 * buffer limits are also scaled by a profile factor, with products formed in 64 bits. Nothing here
 * changes after start-up, so the functions can be called in any order.
 */
#include "h264/level_limits.h"

#include <algorithm>
#include <array>

#include "h264/level_limits_table.h"

namespace tvh::h264 {
namespace {

// The loops and the array size use kLevelLimitRows for both tables, so a generated table with
// another row count must stop the build.
static_assert(kLevelCount == kLevelLimitRows);

constexpr int32_t kNoMvsLimit = 0x0FFFFFFF;
constexpr int32_t kUnlimitedMaxFs = 0x100000;
constexpr int32_t kUnlimitedMaxDpbMbs = 0x1000000;
constexpr int32_t kUnlimitedMaxVmvR = 8191;

// The generated table names level 1b 9 and gives the full vertical range; this module speaks level ids
// (1b = 16) and the range's positive integer bound.
constexpr std::array<LevelLimits, kLevelLimitRows> MakeRows() {
  std::array<LevelLimits, kLevelLimitRows> rows{};
  for (int i = 0; i < kLevelLimitRows; ++i) {
    const LevelLimitRow& source = kLevelLimitTable[i];
    // A source range of 64 is stored as 63. A zero motion-vector limit means none, and becomes a
    // large number so that a plain comparison needs no special case.
    rows[i] = LevelLimits{source.levelNumber == 9 ? kLevelId1b : source.levelNumber,
                          static_cast<int32_t>(source.maxMbps),
                          static_cast<int32_t>(source.maxFs),
                          static_cast<int32_t>(source.maxDpbMbs),
                          static_cast<int32_t>(source.maxBr),
                          static_cast<int32_t>(source.maxCpb),
                          source.maxVmvR - 1,
                          source.minCr,
                          source.maxMvsPer2Mb == 0 ? kNoMvsLimit : source.maxMvsPer2Mb};
  }
  return rows;
}

constexpr std::array<LevelLimits, kLevelLimitRows> kRows = MakeRows();

struct ProfileFactors {
  int profileIdc;
  int vclFactor;
  int nalFactor;
};

// Table A-2.
constexpr ProfileFactors kCpbBrFactorTable[kProfileCount] = {
    {66, 1000, 1200},  {77, 1000, 1200},  {88, 1000, 1200},  {100, 1250, 1500},
    {110, 3000, 3600}, {122, 4000, 4800}, {144, 4000, 4800},
};

const LevelLimits* FindRow(int levelId) {
  for (const LevelLimits& row : kRows) {
    if (row.levelId == levelId) return &row;
  }
  return nullptr;
}

// An unknown id gives the last row instead of an error; kLevelIdUnlimited lands here too, so
// callers with a separate unlimited value must test for it first.
const LevelLimits& RowOrLast(int levelId) {
  const LevelLimits* row = FindRow(levelId);
  return row != nullptr ? *row : kRows[kLevelLimitRows - 1];
}

// Caps only the upper end: 800000 * 4800 = 3840000000 becomes 2147483647.
int32_t Saturate(int64_t value) {
  return static_cast<int32_t>(std::min<int64_t>(value, 0x7fffffff));
}

// The result follows row order, not the numeric order of ids: level 1b (16) is tried before 11.
template <typename Limit>
int FirstLevelMeeting(Limit limit, int64_t demand) {
  for (const LevelLimits& row : kRows) {
    if (limit(row) >= demand) return row.levelId;
  }
  return kLevelIdUnlimited;
}

}  // namespace

const LevelLimits& LevelLimitsAt(int index) {
  return kRows[std::clamp(index, 0, kLevelLimitRows - 1)];
}

int GetMaxLevelId(int unrestricted) {
  return unrestricted != 0 ? kLevelIdUnlimited : 62;
}

int IsKnownLevel(int levelId) {
  return levelId == kLevelIdUnlimited || FindRow(levelId) != nullptr ? 1 : 0;
}

int GetLevelIndex(int levelId) {
  for (int i = 0; i < kLevelLimitRows; ++i) {
    if (kRows[i].levelId == levelId) return i;
  }
  return kLevelLimitRows - 1;
}

int GetProfileIndex(int profileIdc) {
  for (int i = 0; i < kProfileCount; ++i) {
    if (kCpbBrFactorTable[i].profileIdc == profileIdc) return i;
  }
  return -1;
}

// The -1 that GetProfileIndex returns for an unlisted profile clamps to 0, giving the factors of
// profile_idc 66: 1000 and 1200.
int GetCpbBrFactor(int vcl, int profileIndex) {
  const ProfileFactors& profile = kCpbBrFactorTable[std::clamp(profileIndex, 0, kProfileCount - 1)];
  return vcl != 0 ? profile.vclFactor : profile.nalFactor;
}

int WidthInMbs(int width) {
  // Rounds up in 64 bits, so adding 15 cannot overflow: 1080 gives 1095 >> 4 = 68.
  return static_cast<int>((static_cast<int64_t>(width) + 15) >> 4);
}

int HeightInMbs(int height, int progressive) {
  if (progressive != 0) return static_cast<int>((static_cast<int64_t>(height) + 15) >> 4);
  // An odd last line is dropped, then the height is rounded up to 32 lines: 720 gives 736 / 16 =
  // 46 rows, where progressive gives 45.
  const int64_t even = static_cast<int64_t>(height / 2) * 2;
  return static_cast<int>(((even + 31) & ~int64_t{31}) / 16);
}

int FrameSizeInMbs(int width, int height, int progressive) {
  return static_cast<int>(
      Saturate(static_cast<int64_t>(WidthInMbs(width)) * HeightInMbs(height, progressive)));
}

int32_t GetMaxMBPS(int levelId) {
  return RowOrLast(levelId).maxMbps;
}

int LevelIdOfSps(int profileIdc, int levelIdc, bool constraintSet3) {
  const bool setsLevel1b = profileIdc == 66 || profileIdc == 77 || profileIdc == 88;
  // The conditional applies to the whole || expression. With constraintSet3, level_idc 11 becomes
  // 16 for profile 77 but stays 11 for profile 100.
  return levelIdc == 9 || (levelIdc == 11 && setsLevel1b && constraintSet3) ? kLevelId1b : levelIdc;
}

int32_t GetMaxFS(int levelId) {
  return levelId == kLevelIdUnlimited ? kUnlimitedMaxFs : RowOrLast(levelId).maxFs;
}

int32_t GetMaxDpbMbs(int levelId) {
  return levelId == kLevelIdUnlimited ? kUnlimitedMaxDpbMbs : RowOrLast(levelId).maxDpbMbs;
}

int32_t GetMaxBR(int vcl, int profileIndex, int levelId) {
  return Saturate(static_cast<int64_t>(RowOrLast(levelId).maxBr) * GetCpbBrFactor(vcl, profileIndex));
}

int32_t GetMaxCPB(int vcl, int profileIndex, int levelId) {
  return Saturate(static_cast<int64_t>(RowOrLast(levelId).maxCpb) * GetCpbBrFactor(vcl, profileIndex));
}

int32_t GetMaxVmvR(int levelId) {
  return levelId == kLevelIdUnlimited ? kUnlimitedMaxVmvR : RowOrLast(levelId).maxVmvR;
}

// Takes profile_idc itself, unlike GetMaxBR and GetMaxCPB, which take a profile index.
int32_t GetMinCR(int levelId, int profileIdc) {
  if (profileIdc != 66 && profileIdc != 77 && profileIdc != 88 && profileIdc != 100) return 0;
  return RowOrLast(levelId).minCr;
}

int GetLevelForMBPS(int64_t mbps) {
  return FirstLevelMeeting([](const LevelLimits& row) { return int64_t{row.maxMbps}; }, mbps);
}

int GetLevelForFS(int64_t frameSizeInMbs) {
  return FirstLevelMeeting([](const LevelLimits& row) { return int64_t{row.maxFs}; }, frameSizeInMbs);
}

int GetLevelForDpbMbs(uint32_t dpbMbs) {
  return FirstLevelMeeting([](const LevelLimits& row) { return int64_t{row.maxDpbMbs}; }, int64_t{dpbMbs});
}

int GetLevelForBR(int vcl, int profileIndex, int64_t bitRate) {
  // The 64-bit factor widens each product, which is compared unsaturated. At factor 1250, a demand
  // of 10000000 needs a row value of at least 8000.
  const int64_t factor = GetCpbBrFactor(vcl, profileIndex);
  return FirstLevelMeeting([factor](const LevelLimits& row) { return row.maxBr * factor; }, bitRate);
}

int GetLevelForCPB(int vcl, int profileIndex, int64_t cpbBits) {
  const int64_t factor = GetCpbBrFactor(vcl, profileIndex);
  return FirstLevelMeeting([factor](const LevelLimits& row) { return row.maxCpb * factor; }, cpbBits);
}

int GetLevelForVmvR(int64_t verticalRange) {
  return FirstLevelMeeting([](const LevelLimits& row) { return int64_t{row.maxVmvR}; }, verticalRange);
}

int LevelRank(int levelId) {
  // Doubling leaves a gap for level 1b: 10 ranks 20, 1b ranks 21 and 11 ranks 22, whereas the raw
  // id 16 would sort after 13.
  return levelId == kLevelId1b ? 21 : 2 * levelId;
}

}  // namespace tvh::h264
