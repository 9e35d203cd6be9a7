#include "reencode/kernels/block_kernels.h"

#include <gtest/gtest.h>

#include <vector>

namespace tvh::reencode {
namespace {

TEST(BlockKernels, SadOfIdenticalAndOfDistantBlocks) {
  std::vector<uint16_t> a(16 * 32, 0), b(16 * 32, 1023), wide(16 * 32, 4095);
  EXPECT_EQ(Sad16_c(a.data(), 32, a.data(), 32, 16), 0u);
  EXPECT_EQ(Sad4_c(a.data(), 32, b.data(), 32, 8), 1023u * 4 * 8);
  EXPECT_EQ(Sad8_c(b.data(), 32, a.data(), 32, 16), 1023u * 8 * 16);
  EXPECT_EQ(Sad16_c(wide.data(), 32, a.data(), 32, 16), 4095u * 256);  // beyond 10 bits, still exact
}

TEST(BlockKernels, WeightedPrediction) {
  std::vector<uint16_t> block(16 * 16);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint16_t>(i * 4);
  const std::vector<uint16_t> original = block;
  WeightedPred16_c(1 << 5, 0, 5, block.data(), 2 * 16, 16, 1023);  // unit weight: unchanged
  EXPECT_EQ(block, original);
  WeightedPred8_c(20, -7, 0, block.data(), 2 * 16, 2, 1023);  // d = 0: x × w + o exactly, clipped
  EXPECT_EQ(block[0], 0);                                     // 0 − 7 clips to 0
  EXPECT_EQ(block[1], 4 * 20 - 7);
  EXPECT_EQ(block[16 + 7], 1023);    // 92 × 20 − 7 clips to the maximum
  EXPECT_EQ(block[8], original[8]);  // outside the 8-wide block
}

TEST(BlockKernels, ResidualAreasInBlockOrder) {
  std::vector<uint16_t> source(16 * 16), prediction(16 * 16, 0);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) source[16 * y + x] = static_cast<uint16_t>(100 * y + x);
  }
  int32_t area[256];
  Residual16x16Blocks4x4_c(source.data(), 16, prediction.data(), 16, area);
  EXPECT_EQ(area[16 * 1], 4);           // block 1: top-right 4x4 of quadrant 0
  EXPECT_EQ(area[16 * 2], 400);         // block 2: bottom-left of quadrant 0
  EXPECT_EQ(area[16 * 4], 8);           // block 4: quadrant 1
  EXPECT_EQ(area[16 * 15 + 15], 1515);  // last sample of the area
  int32_t block[64];
  Residual8x8_c(source.data(), 16, prediction.data(), 16, block);
  EXPECT_EQ(block[8 * 7 + 7], 707);
  const int16_t levels[4] = {-3, 4, -32768, 0};
  EXPECT_EQ(SumAbsCoeffs_c(levels, 4), 32775u);
  std::vector<uint16_t> copy(16 * 16, 0);
  Copy16_c(source.data(), 16, copy.data(), 16, 16);
  EXPECT_EQ(copy, source);
}

}  // namespace
}  // namespace tvh::reencode
