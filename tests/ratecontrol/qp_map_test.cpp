// The adaptive-quantisation QP map.
#include <gtest/gtest.h>

#include <vector>

#include "ratecontrol/rc_calc_quant.h"

namespace tvh {
namespace {

// The arguments after the map are the picture QP 30, the mean 100, a 3 by 1 picture, the limits 17
// and 42 and the strength. A value at the mean keeps the QP, and the offset is symmetric: 100
// below gives trunc(30 - 6.418 + 0.5) = 24.
TEST(QpMap, LinearMapFollowsTheMaskingValue) {
  const std::vector<int64_t> values = {100, 200, 0};
  std::vector<uint8_t> map(3);
  FillQpMapLinear(values.data(), map.data(), 30, 100, 3, 1, 17, 42, 1.0f);
  EXPECT_EQ(map[0], 30);
  EXPECT_EQ(map[1], 36);  // 100 above the mean at strength 1: trunc(30 + 6.418 + 0.5)
  EXPECT_EQ(map[2], 24);
}

TEST(QpMap, AdaptiveMapOfOneMacroblockIsItsOwnValue) {
  const std::vector<int64_t> values = {1000};
  uint8_t map = 0;
  FillQpMapAdaptive(values.data(), &map, 30, 1000, 1, 1, 0, 51, 1.0f);
  EXPECT_EQ(map, 30);
}

TEST(QpMap, IntraMapLimits) {
  const std::vector<double> weights = {4.0, 0.25, 1.0};
  std::vector<uint8_t> map(3);
  // At QP 17 even the weight of 4.0 moves nothing.
  FillQpMapIntra(weights.data(), map.data(), 17, 0, 3, 1, 0, 0, 80.0f);
  EXPECT_EQ(map, (std::vector<uint8_t>{17, 17, 17}));
  FillQpMapIntra(weights.data(), map.data(), 20, 0, 3, 1, 0, 0, 80.0f);  // held to 25: d = 3
  EXPECT_LE(map[0], 23);
  EXPECT_GE(map[1], 17);
  // The weight of 4.0 raises the QP by the whole d, 40 + 6 = 46, and a weight below 1 may lower it
  // by no more than d, to 34.
  FillQpMapIntra(weights.data(), map.data(), 40, 0, 3, 1, 0, 0, 100.0f);  // d stays 6
  EXPECT_EQ(map[0], 46);
  EXPECT_GE(map[1], 34);
}

// With crossed limits each entry meets only one bound: the low value is raised to 40 and not cut
// back to 35, the high one is cut to 35 and not raised again.
TEST(QpMap, MaximumBelowMinimum) {
  const std::vector<int64_t> values = {0, 1000};
  std::vector<uint8_t> map(2);
  FillQpMapLinear(values.data(), map.data(), 30, 500, 2, 1, 40, 35, 1.0f);
  EXPECT_EQ(map[0], 40);
  EXPECT_EQ(map[1], 35);
}

TEST(QpMap, StrengthsSelectTheMap) {
  WorkingSettings settings;
  RateControlSequence sequence;
  // The sequence keeps a pointer, so each block below builds and initialises a new object to pick
  // up the settings changed before it.
  sequence.settings = &settings;
  sequence.widthMbs = 2;
  sequence.heightMbs = 1;
  const std::vector<int64_t> values = {0, 5000};
  std::vector<uint8_t> map(2);
  RcPicture picture;
  picture.qpMap = map.data();
  picture.masking.values = values.data();
  {
    CRcCalcQuant quant(nullptr, nullptr, sequence);
    quant.Init();
    EXPECT_EQ(quant.mapFunction(), &FillQpMapUniform);
    quant.ComputeQpMap(picture, 28);
    EXPECT_EQ(map, (std::vector<uint8_t>{28, 28}));
  }
  settings.rc.MaskingStrengthLuma = 50;
  {
    CRcCalcQuant quant(nullptr, nullptr, sequence);
    quant.Init();
    EXPECT_EQ(quant.mapFunction(), &FillQpMapLinear);
    quant.ComputeQpMap(picture, 28);
    EXPECT_EQ(map[0], 28);
    EXPECT_EQ(map[1], 40);  // 8-bit: at most QP + 12
  }
  // The luma strength is still 50, so this shows that the complexity strength takes precedence
  // when both are set.
  settings.rc.MaskingStrengthCplx = 90;
  {
    CRcCalcQuant quant(nullptr, nullptr, sequence);
    quant.Init();
    EXPECT_EQ(quant.mapFunction(), &FillQpMapAdaptive);
  }
  // Luma strength 50 alone gave the linear map above, so the uniform map here is due to the mode.
  settings.rc.RCMode = 4;
  settings.rc.MaskingStrengthCplx = 0;
  {
    CRcCalcQuant quant(nullptr, nullptr, sequence);
    quant.Init();
    EXPECT_EQ(quant.mapFunction(), &FillQpMapUniform);
  }
}

}  // namespace
}  // namespace tvh
