/*
 * Checks the tables and the planner that a conversion rests on, without converting a pixel: codes
 * to format ids, ids to level ranges and chroma layouts, pairs of ids to conversion records, and
 * all of these to a list of stages. The planner cases build a source and a destination descriptor,
 * give both pictures the same flags, pass in the shared conversion table and compare the stages
 * that come out. Refusals are part of the contract: 2 from the descriptor builder, 3 from the
 * planner.
 */
#include <gtest/gtest.h>

#include <set>

#include "colour/convert/plan.h"
#include "colour/formats/conversion_records.h"
#include "colour/formats/format_desc.h"
#include "colour/formats/pixel_format.h"

namespace tvh::colour {
namespace {

TEST(PixelFormats, FourccTableHoldsEachCodeOnce) {
  std::set<uint32_t> codes;
  for (const FourccFormatPair& pair : FourccFormatPairs) {
    EXPECT_NE(pair.fourcc, 0u);
    EXPECT_LT(pair.id, uint32_t(kFormatCount));
    EXPECT_NE(pair.id, uint32_t(kUnassigned52));
    EXPECT_NE(pair.id, uint32_t(kId71));
    codes.insert(pair.fourcc);
  }
  // The set keeps one copy of a repeated code, so a duplicate in the table makes this count fall
  // short.
  EXPECT_EQ(codes.size(), size_t(kFourccPairCount));
}

// Several codes may share an id, as BGR3 and R24C do. The bytes are matched exactly: the space in
// Y10 comes first, and the last byte of PXY12's code is the number 12, so the character '1' in its
// place finds nothing.
TEST(PixelFormats, LookupByCode) {
  struct Case {
    uint32_t fourcc, id;
  } cases[] = {
      {Fourcc('B', 'G', 'R', '3'), kBGR3}, {Fourcc('R', 'G', 'B', '3'), kRGB3},
      {Fourcc('R', '2', '4', 'C'), kBGR3}, {Fourcc('R', '3', '2', 'C'), kBGRA},
      {Fourcc('Y', 'u', 'Y', 'v'), kYUY2}, {Fourcc('Y', '4', '1', '1'), kY41P},
      {Fourcc('I', 'M', 'C', '2'), kI420}, {Fourcc('X', '4', '1', '0'), kW410},
      {Fourcc('P', 'X', 'Y', 12), kPXY12}, {Fourcc('P', 'X', 'Y', '1'), kNoFormat},
      {Fourcc(' ', 'Y', '1', '0'), kY10},  {Fourcc('Y', '1', '0', ' '), kNoFormat},
      {Fourcc('Y', 'V', 'Y', 'U'), kYVYU}, {Fourcc('U', 'Y', 'V', 'Y'), kUYVY},
      {Fourcc('b', '6', '4', 'a'), kB64A},
  };
  for (const Case& c : cases) EXPECT_EQ(LookupPixelFormatId(c.fourcc), c.id) << c.fourcc;
}

// Legal levels are the 8-bit ones scaled by the depth: luma 16 to 235 becomes 64 to 940 at 10 bits
// (times 4) and 4096 to 60160 in P010 (times 256). Chroma reaches 240 instead, while RGB and XYZ
// use 235 in the second component too. Alpha keeps its whole range, 255 for 8 bits and 3 for the
// two bits of Y410.
TEST(FormatDescriptors, LegalLevels) {
  FormatDesc d;
  ASSERT_EQ(BuildFormatDescriptor(&d, kI444, kRoleSource, false), 0);
  EXPECT_EQ(d.minLevel[0], 16u);
  EXPECT_EQ(d.maxLevel[0], 235u);
  EXPECT_EQ(d.maxLevel[1], 240u);
  EXPECT_EQ(d.bits[3], 0);
  ASSERT_EQ(BuildFormatDescriptor(&d, kBGRA, kRoleDestination, false), 0);
  EXPECT_EQ(d.maxLevel[1], 235u);
  EXPECT_EQ(d.maxLevel[3], 255u);
  ASSERT_EQ(BuildFormatDescriptor(&d, kY410, kRoleSource, false), 0);
  EXPECT_EQ(d.minLevel[0], 64u);
  EXPECT_EQ(d.maxLevel[0], 940u);
  EXPECT_EQ(d.maxLevel[2], 960u);
  EXPECT_EQ(d.maxLevel[3], 3u);
  ASSERT_EQ(BuildFormatDescriptor(&d, kP010, kRoleSource, false), 0);
  EXPECT_EQ(d.minLevel[0], 4096u);
  EXPECT_EQ(d.maxLevel[0], 60160u);
  EXPECT_EQ(d.maxLevel[1], 61440u);
  ASSERT_EQ(BuildFormatDescriptor(&d, kXYZ8, kRoleSource, false), 0);
  EXPECT_EQ(d.maxLevel[1], 235u);
  // Without a role the legal range is not applied, although the last argument is the same as
  // above.
  ASSERT_EQ(BuildFormatDescriptor(&d, kI444, kRoleNone, false), 0);
  EXPECT_EQ(d.maxLevel[0], 255u);
  EXPECT_EQ(BuildFormatDescriptor(&d, kUnassigned52, kRoleSource, true), 2);
  EXPECT_EQ(BuildFormatDescriptor(&d, kNoFormat, kRoleSource, true), 2);
}

TEST(FormatDescriptors, Predicates) {
  FormatDesc a, b;
  BuildFormatDescriptor(&a, kUYVY, 1, true);
  EXPECT_TRUE(FormatIs422(a));
  BuildFormatDescriptor(&a, kGRAY, 1, true);
  EXPECT_TRUE(FormatIs422(a));
  BuildFormatDescriptor(&a, k211P, 1, true);
  EXPECT_TRUE(FormatIs211(a));
  BuildFormatDescriptor(&a, kYUV9, 1, true);
  EXPECT_FALSE(FormatIs410(a));
  EXPECT_TRUE(FormatHasSquareFactors(a));
  BuildFormatDescriptor(&a, kI444, 1, false);
  BuildFormatDescriptor(&b, kW410, 1, false);
  EXPECT_TRUE(LevelRangeDiffers(a, b));
  BuildFormatDescriptor(&a, kI444, 1, true);
  BuildFormatDescriptor(&b, kW410, 1, true);
  EXPECT_FALSE(LevelRangeDiffers(a, b));
  // At full range the two formats still differ in depth, 8 bits against 10, which only this
  // predicate counts. Below, the float format is compared with the same W410 descriptor and counts
  // as no difference.
  EXPECT_TRUE(LevelsOrDepthDiffer(a, b));
  BuildFormatDescriptor(&a, kY32F, 1, true);
  EXPECT_FALSE(LevelsOrDepthDiffer(a, b));
}

TEST(ConversionRecords, TableContents) {
  const ConversionTable& t = ConversionTable::Get();
  EXPECT_EQ(t.PairCount(), 304);
  EXPECT_TRUE(t.Pair(kY216, kY210).isCopy);
  EXPECT_TRUE(t.Pair(kXYZ8, kBGRA).floatOnly);
  EXPECT_FALSE(t.Pair(kXYZ8, kI444).floatOnly);
  // A pair that changes only depth or only chroma sampling has no record of its own; the planner
  // reaches such results through other stages, as W010 to I420 does with levels stages.
  EXPECT_FALSE(t.Available(kW410, kI444));
  EXPECT_FALSE(t.Available(kI420, kI444));
  EXPECT_FALSE(t.Available(kNoFormat, kI420));
  int floatOnly = 0;
  for (uint32_t s = 0; s < kFormatCount; ++s) {
    for (uint32_t d = 0; d < kFormatCount; ++d) floatOnly += t.Pair(s, d).floatOnly;
  }
  EXPECT_EQ(floatOnly, 39);
}

// Plans of the planner, by stage kinds.
struct PlanCase {
  uint32_t src, dst;
  uint32_t srcW, srcH, dstW, dstH;
  uint32_t downscaleSteps;
  std::vector<uint32_t> kinds;
};

// Returns the stage kinds in running order; an empty list means that no stage is needed. The
// result is copied out because the static plan is overwritten by the next call. The check on the
// planner is an EXPECT since an ASSERT cannot be used in a function that returns a value.
std::vector<uint32_t> Plan(const PlanCase& c) {
  FormatDesc s, d;
  BuildFormatDescriptor(&s, c.src, kRoleSource, true);
  BuildFormatDescriptor(&d, c.dst, kRoleDestination, true);
  for (int i = 0; i < 4; ++i)
    s.width[i] = c.srcW, s.height[i] = c.srcH, d.width[i] = c.dstW, d.height[i] = c.dstH;
  ConvPicture sp{}, dp{};
  sp.flags = dp.flags = kPictureProgressive | kPictureFullRange;
  ConvParams params{};
  params.downscaleSteps = c.downscaleSteps;
  static ConversionPlan plan;
  PlanRequest q{&s, &d, &sp, &dp, &params, &ConversionTable::Get()};
  EXPECT_EQ(PlanConversion(q, &plan), 0);
  return std::vector<uint32_t>(plan.kinds, plan.kinds + plan.stageCount);
}

TEST(Planner, Plans) {
  // A reduction by 4 in each direction takes two passes per direction for each of the three
  // planes, the vertical ones first. With downscaleSteps at 10 one pass per direction is enough,
  // which halves the list.
  const std::vector<uint32_t> eightScales = {KindScaleV, KindScaleV, KindScaleV, KindScaleV,
                                             KindScaleV, KindScaleV, KindScaleH, KindScaleH,
                                             KindScaleH, KindScaleH, KindScaleH, KindScaleH};
  const PlanCase cases[] = {
      {kUYVY, kUYVY, 64, 16, 64, 16, 0, {}},
      {kI420, kI420, 64, 16, 64, 16, 0, {}},
      {kUYVY, kYUY2, 64, 16, 64, 16, 0, {KindConvert}},
      {kY216, kY210, 64, 16, 64, 16, 0, {KindPlaneCopy}},
      {kNV12, kI420, 64, 16, 64, 16, 0, {KindConvert}},
      {kBGRA,
       kI420,
       64,
       16,
       64,
       16,
       0,
       {KindConvert, KindChromaDownV, KindChromaDownV, KindChromaDownH, KindChromaDownH}},
      {kW010, kI420, 64, 16, 64, 16, 0, {KindLevels, KindLevels, KindLevels}},
      {kI420, kI420, 1920, 1080, 480, 270, 0, eightScales},
      {kI420,
       kI420,
       1920,
       1080,
       480,
       270,
       10,
       {KindScaleV, KindScaleV, KindScaleV, KindScaleH, KindScaleH, KindScaleH}},
  };
  for (const PlanCase& c : cases) EXPECT_EQ(Plan(c), c.kinds) << c.src << " " << c.dst;
}

// Only the height changes, so the six stages are two vertical passes for each of three planes. The
// passes share the reduction by 3 about evenly: 1080 to 624 and 624 to 360 are both a factor of
// about 1.73.
TEST(Planner, DownscaleIntermediateSize) {
  FormatDesc s, d;
  BuildFormatDescriptor(&s, kI420, 1, true);
  BuildFormatDescriptor(&d, kI420, 2, true);
  for (int i = 0; i < 4; ++i) s.width[i] = d.width[i] = 64, s.height[i] = 1080, d.height[i] = 360;
  ConvPicture sp{}, dp{};
  sp.flags = dp.flags = kPictureProgressive | kPictureFullRange;
  ConvParams params{};
  static ConversionPlan plan;
  PlanRequest q{&s, &d, &sp, &dp, &params, &ConversionTable::Get()};
  ASSERT_EQ(PlanConversion(q, &plan), 0);
  ASSERT_EQ(plan.stageCount, 6u);
  EXPECT_EQ(plan.descriptors[1].height[0], 624u);
  EXPECT_EQ(plan.descriptors[2].height[0], 360u);
}

TEST(Planner, BrightnessOnPlanarRgbIsUnsupported) {
  FormatDesc s, d;
  BuildFormatDescriptor(&s, kR24P, 1, true);
  BuildFormatDescriptor(&d, kR24P, 2, true);
  ConvPicture sp{}, dp{};
  ConvParams params{};
  params.brightness = 10;
  static ConversionPlan plan;
  PlanRequest q{&s, &d, &sp, &dp, &params, &ConversionTable::Get()};
  EXPECT_EQ(PlanConversion(q, &plan), 3);
}

}  // namespace
}  // namespace tvh::colour
