/*
 * Checks the transform kernels against values worked out by hand, then runs forward and inverse
 * against each other. Scale4x4 and Scale8x8 build the scale tables; one table serves both
 * directions of a round trip. The inverse kernels add to the samples already in the block, so each
 * block is filled first and the change is compared.
 */
#include "reencode/kernels/transform.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "h264/scaling_tables.h"

namespace tvh::reencode {
namespace {

// Flat-list scale tables of clause 8.5.9 for qP: LevelScale << (qP / 6).
void Scale4x4(int qp, uint32_t* scale) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      // The adjust value depends on the parity of row and column: both even 0, both odd 1, mixed
      // 2. Position 0 at qp 0 gives 16 x 10 = 160.
      const int kind = (i % 2 == 0 && j % 2 == 0) ? 0 : (i % 2 == 1 && j % 2 == 1) ? 1 : 2;
      scale[4 * i + j] = (16u * h264::kNormAdjust4x4[qp % 6][kind]) << (qp / 6);
    }
  }
}
void Scale8x8(int qp, uint32_t* scale) {
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j)
      scale[8 * i + j] = (16u * h264::kNormAdjust8x8[qp % 6][i % 4][j % 4]) << (qp / 6);
  }
}

TEST(Transform, InverseBasisResponses) {
  uint32_t scale[16];
  for (uint32_t& s : scale) s = 16;  // d = level
  int16_t levels[16] = {};
  // Along a row the inverse turns 64 into 64, 32, -32, -64, and (x + 32) >> 6 makes these 1, 1, 0,
  // -1.
  levels[1] = 64;  // first horizontal frequency
  std::vector<uint16_t> block(4 * 8, 100);
  DequantIdctAdd4x4_c(levels, scale, block.data(), 8, 255);
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(block[8 * y + 0], 101);
    EXPECT_EQ(block[8 * y + 1], 101);
    EXPECT_EQ(block[8 * y + 2], 100);
    EXPECT_EQ(block[8 * y + 3], 99);
  }
  // qP 0: level 1 at position 0 dequantises to (160 + 8) >> 4 = 10.
  Scale4x4(0, scale);
  EXPECT_EQ(scale[0], 160u);
  // Clipping at both ends.
  int16_t dc[16] = {2000};
  // (2000 x 160 + 8) >> 4 is 20000, which adds 313 to each sample, so 1020 must stop at 1023; the
  // negative level takes 3 down to 0.
  std::vector<uint16_t> low(4 * 4, 3), high(4 * 4, 1020);
  DequantIdctAdd4x4_c(dc, scale, high.data(), 4, 1023);
  for (uint16_t v : high) EXPECT_EQ(v, 1023);
  dc[0] = -2000;
  DequantIdctAdd4x4_c(dc, scale, low.data(), 4, 1023);
  for (uint16_t v : low) EXPECT_EQ(v, 0);
}

TEST(Transform, QuantiserRoundsHalvesDown) {
  // The cases follow c x 64 / step: 64 / 128 is exactly a half and gives 0, while 64 / 127 lies
  // just above it and gives 1.
  const uint32_t step128[16] = {128}, step127[16] = {127};
  struct Case {
    int32_t c;
    const uint32_t* step;
    int16_t level;
  };
  const Case cases[] = {
      {1, step128, 0}, {3, step128, 1}, {1, step127, 1}, {-1, step127, -1}, {-3, step128, -1}};
  for (const Case& c : cases) {
    int32_t coefficients[16] = {c.c};
    int16_t out[16];
    Quant4x4_c(coefficients, c.step, out);
    EXPECT_EQ(out[0], c.level) << c.c;
  }
}

// Forward transform, quantisation at a fine qP, dequantisation and the inverse give back the residual
// within the quantiser's error: the two directions agree on every basis function.
TEST(Transform, RoundTripAtFineQuantisation) {
  std::mt19937 random(8);
  uint32_t scale4[16], scale8[64];
  Scale4x4(0, scale4);
  Scale8x8(0, scale8);
  for (int trial = 0; trial < 200; ++trial) {
    int32_t residual[64], original[64];
    for (int k = 0; k < 64; ++k) original[k] = residual[k] = static_cast<int32_t>(random() % 161) - 80;
    int16_t levels[64];
    // From 512, a residual within 80 cannot reach 0 or 1023, so a correct result is never clipped.
    std::vector<uint16_t> block(64, 512);
    if (trial % 2) {
      FdctQuant8x8_c(residual, scale8, levels);
      DequantIdctAdd8x8_c(levels, scale8, block.data(), 8, 1023);
      for (int k = 0; k < 64; ++k) ASSERT_NEAR(block[k] - 512, original[k], 2) << "8x8 at " << k;
    } else {
      FdctQuant4x4_c(residual, scale4, levels);
      DequantIdctAdd4x4_c(levels, scale4, block.data(), 4, 1023);
      for (int k = 0; k < 16; ++k) ASSERT_NEAR(block[k] - 512, original[k], 2) << "4x4 at " << k;
    }
  }
  // The area variants place their blocks: block 1 of a 16x16 area is the top-right 4x4 of quadrant 0.
  int16_t area[256] = {};
  // Each block owns 16 levels, so index 16 opens block 1, and (640 + 32) >> 6 = 10. Blocks 0 and 3
  // must stay 0.
  area[16] = 640;  // DC of block 1
  uint32_t flat[16];
  for (uint32_t& s : flat) s = 16;
  std::vector<uint16_t> plane(16 * 16, 0);
  DequantIdctAdd16x16Blocks4x4_c(area, flat, plane.data(), 16, 1023);
  EXPECT_EQ(plane[4], 10);
  EXPECT_EQ(plane[3], 0);
  EXPECT_EQ(plane[4 * 16 + 4], 0);
}

TEST(Transform, DcTransformsOfEqualValues) {
  std::vector<int16_t> luma(256, 0), chroma(64, 0), chroma422(128, 0);
  // Equal DCs hold only the zero frequency: the first comes out as 37, not as the sum, and the
  // others as 0.
  for (int b = 0; b < 16; ++b) luma[16 * b] = 37;
  for (int b = 0; b < 4; ++b) chroma[16 * b] = 37;
  for (int b = 0; b < 8; ++b) chroma422[16 * b] = 37;
  LumaDcTransform4x4(luma.data());
  ChromaDcTransform2x2(chroma.data());
  ChromaDcTransform2x4(chroma422.data());
  for (int b = 0; b < 16; ++b) EXPECT_EQ(luma[16 * b], b == 0 ? 37 : 0);
  for (int b = 0; b < 4; ++b) EXPECT_EQ(chroma[16 * b], b == 0 ? 37 : 0);
  for (int b = 0; b < 8; ++b) EXPECT_EQ(chroma422[16 * b], b == 0 ? 37 : 0);
}

}  // namespace
}  // namespace tvh::reencode
