// The level-limit lookups of H.264 Table A-1: forward limits, reverse lookups in table order, id 100.
#include <gtest/gtest.h>

#include "h264/level_limits.h"

namespace tvh::h264 {
namespace {

// Checks the lookups between level ids and their limits in both directions, with demands placed on
// a limit and just past it. A reverse lookup takes the first row that meets the demand, and
// kLevelIdUnlimited when no numbered level does. The last tests cover the level that the SPS
// fields signal and the rounding of picture sizes to macroblocks.
TEST(LevelLimits, ReverseLookupsTakeTheFirstRowInTableOrder) {
  struct Case {
    int (*lookup)(int64_t);
    int64_t demand;
    int level;
  };
  const Case cases[] = {
      {GetLevelForMBPS, 11880, 13},  // 1.3 and 2 share 11880
      {GetLevelForFS, 396, 11},     {GetLevelForFS, 8160, 40},
      {GetLevelForFS, 139264, 60},  {GetLevelForFS, 139265, kLevelIdUnlimited},
      {GetLevelForVmvR, 63, 10},    {GetLevelForVmvR, 64, 11},
      {GetLevelForVmvR, 8191, 60},
  };
  for (const Case& c : cases) EXPECT_EQ(c.lookup(c.demand), c.level) << c.demand;
  // With 1 as first argument the factor for profile index 0 is 1000. Level 1 then allows 64 x 1000
  // = 64000 and level 1b 128 x 1000 = 128000, so 100000 needs 1b and 128001 already level 1.1.
  EXPECT_EQ(GetLevelForBR(1, 0, 100000), kLevelId1b);
  EXPECT_EQ(GetLevelForBR(1, 0, 64000), 10);
  EXPECT_EQ(GetLevelForBR(1, 0, 128001), 11);
  EXPECT_EQ(GetLevelForDpbMbs(0xffffffffu), kLevelIdUnlimited);
  EXPECT_EQ(GetLevelForCPB(0, 3, 25000LL * 1500), 40);
}

TEST(LevelLimits, ForwardLookupsAndTheUnlimitedLevel) {
  EXPECT_EQ(GetMaxFS(kLevelIdUnlimited), 1048576);
  EXPECT_EQ(GetMaxMBPS(kLevelIdUnlimited), 16711680);
  EXPECT_EQ(GetMaxDpbMbs(kLevelIdUnlimited), 16777216);
  EXPECT_EQ(GetMaxVmvR(kLevelIdUnlimited), 8191);
  EXPECT_EQ(GetMaxVmvR(10), 63);
  EXPECT_EQ(GetMaxVmvR(31), 511);
  EXPECT_EQ(GetMaxFS(99), 139264);  // an id without a row takes level 6.2
  EXPECT_EQ(GetLevelIndex(100), 19);
  EXPECT_EQ(GetLevelIndex(99), 19);
  EXPECT_EQ(GetLevelIndex(16), 1);
  EXPECT_EQ(GetMaxBR(1, 6, 62), 2147483647);  // 800000 x 4000 saturates
  EXPECT_EQ(GetMaxCPB(1, 3, 40), 25000 * 1250);
  EXPECT_EQ(GetMaxBR(0, 0, 16), 128 * 1200);
  EXPECT_EQ(GetMinCR(31, 100), 4);
  EXPECT_EQ(GetMinCR(31, 110), 0);
  EXPECT_EQ(GetProfileIndex(244), -1);
  EXPECT_EQ(GetProfileIndex(122), 5);
  EXPECT_EQ(IsKnownLevel(100), 1);
  EXPECT_EQ(IsKnownLevel(16), 1);
  EXPECT_EQ(IsKnownLevel(14), 0);
  EXPECT_EQ(GetMaxLevelId(0), 62);
  EXPECT_EQ(LevelLimitsAt(0).maxMvsPer2Mb, 0x0FFFFFFF);
}

TEST(LevelLimits, TheLevelThatAnSpsSignals) {
  struct Case {
    int profileIdc, levelIdc;
    bool constraintSet3;
    int level;
  };
  // For profiles 66, 77 and 88, level_idc 11 with constraint_set3_flag means level 1b. In profile
  // 100 the flag does not change the level, so 11 stays 11, and level_idc 9 gives 1b.
  const Case cases[] = {
      {66, 11, true, kLevelId1b}, {77, 11, true, kLevelId1b}, {88, 11, true, kLevelId1b},
      {66, 11, false, 11},        {77, 9, false, kLevelId1b}, {100, 9, false, kLevelId1b},
      {100, 11, true, 11},        {44, 11, true, 11},         {110, 31, true, 31},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LevelIdOfSps(c.profileIdc, c.levelIdc, c.constraintSet3), c.level)
        << c.profileIdc << " " << c.levelIdc << " " << c.constraintSet3;
  }
}

TEST(LevelLimits, MacroblockSizes) {
  // 1080 / 16 = 67.5 rounds up to 68. With 0 as second argument the height is rounded to pairs of
  // macroblock rows: 1090 / 32 rounds up to 35 pairs, which is 70 rows.
  EXPECT_EQ(HeightInMbs(1080, 1), 68);
  EXPECT_EQ(HeightInMbs(1090, 1), 69);
  EXPECT_EQ(HeightInMbs(1090, 0), 70);
  EXPECT_EQ(WidthInMbs(1920), 120);
  EXPECT_EQ(FrameSizeInMbs(1920, 1080, 1), 8160);
  EXPECT_EQ(LevelRank(16), 21);
  EXPECT_GT(LevelRank(100), LevelRank(62));
}

}  // namespace
}  // namespace tvh::h264
