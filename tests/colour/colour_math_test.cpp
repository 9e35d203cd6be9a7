/*
 * Checks the arithmetic behind the colour stages on single values and small matrices, without
 * converting a picture. Descriptions are normalised first, because the weights and chromaticities
 * that normalising fills in are what the matrix builders read. The parameter builders then combine
 * two such pictures with format descriptors, and the tests compare the resulting fixed-point
 * weights and shifts with hand-worked numbers.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "colour/convert/picture.h"
#include "colour/stages/colour_matrix.h"
#include "colour/stages/filter_math.h"
#include "colour/stages/matrix_stage.h"

namespace tvh::colour {
namespace {

// Matrix code 5 is what reaches the normalising call; the zero codes for primaries and transfer
// are resolved there, so the result is ready for the matrix builders.
ConvPicture Bt709Picture() {
  ConvPicture p{};
  p.matrix = 1;  // replaced below
  p.matrix = 5;
  NormalisePictureColour(&p);
  return p;
}

TEST(ColourMath, NormaliseColourDescription) {
  ConvPicture p{};
  p.matrix = 0, p.transfer = 6, p.primaries = 0;
  NormalisePictureColour(&p);
  EXPECT_FLOAT_EQ(p.kr, 0.2126f);
  EXPECT_FLOAT_EQ(p.kb, 0.0722f);
  EXPECT_EQ(p.transfer, 0u);
  EXPECT_FLOAT_EQ(p.chromaticities[2], 0.30f);
  // Matrix code 3 and primaries code 4 keep the caller's own numbers, so 0.5 and 0.9 survive,
  // where code 0 above replaced them with defaults.
  p.matrix = 3, p.kr = 0.5f, p.primaries = 4, p.chromaticities[0] = 0.9f, p.transfer = 9;
  NormalisePictureColour(&p);
  EXPECT_FLOAT_EQ(p.kr, 0.5f);
  EXPECT_FLOAT_EQ(p.chromaticities[0], 0.9f);
  EXPECT_EQ(p.transfer, 9u);
}

TEST(ColourMath, CoefficientShiftAndWindows) {
  EXPECT_EQ(FindCoefficientShift(32767, -32768, 0.0f), 127);
  // The largest shift that still fits is wanted: 0.5 x 2^15 = 16384 fits below 32767, while 2^16
  // would give 32768. Zero fits at any shift, and 127 is the answer for it.
  EXPECT_EQ(FindCoefficientShift(32767, -32768, 0.5f), 15);
  EXPECT_DOUBLE_EQ(WindowQuadratic(1), 0.25);
  EXPECT_DOUBLE_EQ(WindowCubicKeys(0), 1);
  EXPECT_DOUBLE_EQ(WindowCubicKeys(1), 0);
  EXPECT_NEAR(WindowMitchell(1), 1.0 / 18, 1e-12);
  EXPECT_DOUBLE_EQ(WindowLanczos3(0), 1);
  EXPECT_NE(WindowLanczos3(2.5), 0);
  EXPECT_EQ(WindowLanczos2(2.5), 0);
  EXPECT_DOUBLE_EQ(WindowGaussian2(1), 0.25);
  EXPECT_EQ(SelectResamplingWindow(0), WindowCubicKeys);
  EXPECT_EQ(SelectResamplingWindow(6), WindowCubicKeys);
  EXPECT_EQ(Gcd(12, 18), 6);
  EXPECT_EQ(Gcd(7, 0), 7);
  EXPECT_EQ(Gcd(0, 0), 0);
  // The four add up to 66, so 2 must go while the mirrored pairs stay equal, as in {-4, 36, 36,
  // -4}.
  int16_t c[4] = {-4, 37, 37, -4};
  BalanceCoefficientSum(c, 66, 64, 4);
  EXPECT_EQ(c[0] + c[1] + c[2] + c[3], 64);
  EXPECT_EQ(c[0], c[3]);
  EXPECT_EQ(c[1], c[2]);
}

TEST(ColourMath, EqualPrimariesGiveTheIdentity) {
  const ConvPicture p = Bt709Picture();
  const Matrix3 c = PrimariesConversion(p, p);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(c.m[i][j], i == j ? 1.0f : 0.0f);
  }
  ConvPicture bt2020 = p;
  bt2020.primaries = 5;
  // Changing the code alone would leave the old chromaticities in the copy; normalising again
  // replaces them.
  NormalisePictureColour(&bt2020);
  const Matrix3 npm = NormalisedPrimaryMatrix(bt2020.chromaticities);
  EXPECT_NEAR(npm.m[1][0] + npm.m[1][1] + npm.m[1][2], 1.0f, 1e-5);  // white has Y = 1
  const Matrix3 there = PrimariesConversion(p, bt2020), back = PrimariesConversion(bt2020, p);
  const Matrix3 round = Multiply(back, there);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(round.m[i][j], i == j ? 1.0f : 0.0f, 1e-5);
  }
}

TEST(ColourMath, FixedPointMatricesOfTheWorkedExamples) {
  const ConvPicture p = Bt709Picture();
  FormatDesc i444;
  BuildFormatDescriptor(&i444, kI444, kRoleDestination, true);
  RgbToYuvParams toYuv{};
  BuildRgbToYuvParams(&toYuv, p, p, i444);
  EXPECT_EQ(toYuv.lumaCoefFixed[0], int32_t(0.2126f * 131072));
  // The larger the weight, the larger its pre-shift: 0.7152 takes 6, 0.2126 takes 4 and 0.0722
  // takes 3.
  EXPECT_EQ(toYuv.lumaPreShift[0], 4);
  EXPECT_EQ(toYuv.lumaPreShift[1], 6);
  EXPECT_EQ(toYuv.lumaPreShift[2], 3);
  EXPECT_EQ(toYuv.lumaShift, 5);
  YuvToRgbParams toRgb{};
  FormatDesc bgra;
  BuildFormatDescriptor(&bgra, kBGRA, kRoleDestination, true);
  BuildYuvToRgbParams(&toRgb, p, p, i444, bgra);
  // The factor is 2 x (1 - 0.2126) = 1.5748; scaled by 16384 and truncated it becomes 25801.
  EXPECT_NEAR(toRgb.crToR, 1.5748f, 1e-4);
  EXPECT_EQ(toRgb.crToRFixed, int32_t(std::trunc(double(toRgb.crToR) * 16384)));
  EXPECT_EQ(toRgb.preShiftCrR, 7);
  EXPECT_EQ(toRgb.shiftR, 5);
}

// A weight of zero has no pre-shift that fits: its term is left out, in both directions.
TEST(ColourMath, AWeightTooSmallForThePrecisionGivesNoTerm) {
  ConvPicture p = Bt709Picture();
  // Set after normalising, which would otherwise be free to fill the weight in again. The Cb share
  // of green is proportional to kb, so it vanishes too.
  p.kb = 0.0f;
  for (uint32_t format : {kI444, kW416}) {
    FormatDesc yuv;
    BuildFormatDescriptor(&yuv, format, kRoleDestination, true);
    RgbToYuvParams toYuv{};
    BuildRgbToYuvParams(&toYuv, p, p, yuv);
    EXPECT_EQ(toYuv.lumaCoefFixed[2], 0);
    EXPECT_EQ(toYuv.lumaPreShift[2], 0);
    for (int k = 0; k < 3; ++k) EXPECT_GE(toYuv.lumaPreShift[k], 0);
    FormatDesc rgb;
    BuildFormatDescriptor(&rgb, format == kI444 ? kBGRA : kR48P, kRoleDestination, true);
    YuvToRgbParams toRgb{};
    BuildYuvToRgbParams(&toRgb, p, p, yuv, rgb);
    EXPECT_EQ(toRgb.cbToGFixed, 0);
    for (int16_t shift : {toRgb.preShiftCrR, toRgb.preShiftCbG, toRgb.preShiftCrG, toRgb.preShiftCbB})
      EXPECT_GE(shift, 0);
  }
}

}  // namespace
}  // namespace tvh::colour
