// Every member of the SSE2 kernel set equals its reference twin, on random and extreme inputs at 8 to 10
// bits (and 12 where the kernels promise it).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "reencode/kernels/kernel_table.h"
#include "reencode/macroblock/macroblock_record.h"

namespace tvh::reencode {
namespace {

// Each test gets a fresh fixture, and so both kernel tables and a generator that starts from the
// same seed. Tests feed the same input to a kernel of each table and demand identical output.
class KernelSets : public ::testing::TestWithParam<int> {  // bit depth
 protected:
  void SetUp() override {
    // The second argument picks the set: 0 the reference kernels, 1 the SSE2 ones.
    FillKernelTable(&reference, 0);
    FillKernelTable(&simd, 1);
    // The largest sample at this depth, 1023 for 10 bits. It must be set before Sample or Fill is
    // used.
    max = (1u << GetParam()) - 1;
  }
  // Random samples, or one of the extreme fills.
  uint16_t Sample(int pattern, int i) {
    switch (pattern) {
      case 0:
        return 0;
      case 1:
        return static_cast<uint16_t>(max);
      case 2:
        return (i & 1) ? static_cast<uint16_t>(max) : 0;
      default:
        return static_cast<uint16_t>(rng() % (max + 1));
    }
  }
  // Adding i / 37 shifts the phase of the alternating pattern every 37 samples: indexes 36 and 37
  // become 36 and 38, both even, and give two zeros in a row. Without it, rows of an even stride
  // would all look the same.
  void Fill(std::vector<uint16_t>& v, int pattern) {
    for (size_t i = 0; i < v.size(); ++i) v[i] = Sample(pattern, static_cast<int>(i + (i / 37)));
  }
  KernelTable reference, simd;
  uint32_t max = 255;
  std::mt19937 rng{99};
};

// Reads each table as a plain array of pointers, which holds only while KernelTable is made of
// kKernelSlots function pointers and nothing else. A kernel missing from the SSE2 set is then
// found by its slot number.
TEST_P(KernelSets, EverySlotIsFilledAndDiffers) {
  const void* const* r = reinterpret_cast<const void* const*>(&reference);
  const void* const* s = reinterpret_cast<const void* const*>(&simd);
  for (int k = 0; k < kKernelSlots; ++k) {
    EXPECT_NE(r[k], nullptr) << k;
    EXPECT_NE(s[k], nullptr) << k;
    EXPECT_NE(r[k], s[k]) << "slot " << k << " of the SSE2 set holds the reference kernel";
  }
}

TEST_P(KernelSets, MotionCompensationAtEveryFractionAndFarOutside) {
  constexpr int kWidth = 40, kHeight = 24, kPad = 40;
  const int stride = kWidth + 2 * kPad;
  // Component 0 stands for luma and 1 for chroma, whose blocks are half as wide and whose vectors
  // are twice as fine.
  for (int component = 0; component < 2; ++component) {
    std::vector<uint16_t> plane(static_cast<size_t>(stride) * (kHeight + 2 * kPad));
    for (int pattern = 0; pattern < 6; ++pattern) {
      // Patterns 3 to 5 all become 3, which gives three rounds of random samples after the three
      // extreme fills.
      Fill(plane, std::min(pattern, 3));
      PlaneComponent ref;
      // Points at the picture's first sample inside the padding, 40 * 120 + 40 = 4840 samples into
      // the plane, so that negative rows and columns stay within the vector.
      ref.samples = plane.data() + kPad * stride + kPad;
      // The stride is given in bytes, two for each sample, so 240 here.
      ref.strideBytes = 2 * stride;
      ref.lastColumn = kWidth - 1;
      ref.lastRow = kHeight - 1;
      ref.sampleMax = max;
      ref.marginRows = component == 0 ? 20 : 16;
      // Columns beyond the edges repeat the edge samples, as the picture pool keeps them.
      for (int y = 0; y < kHeight; ++y) {
        uint16_t* row = ref.samples + y * stride;
        for (int x = 1; x <= kPad; ++x) {
          row[-x] = row[0];
          row[kWidth - 1 + x] = row[kWidth - 1];
        }
      }
      const int widths[3] = {component == 0 ? 4 : 2, component == 0 ? 8 : 4, component == 0 ? 16 : 8};
      const McKernel refKernels[3] = {component == 0 ? reference.mcLuma4 : reference.mcChroma2,
                                      component == 0 ? reference.mcLuma8 : reference.mcChroma4,
                                      component == 0 ? reference.mcLuma16 : reference.mcChroma8};
      const McKernel simdKernels[3] = {component == 0 ? simd.mcLuma4 : simd.mcChroma2,
                                       component == 0 ? simd.mcLuma8 : simd.mcChroma4,
                                       component == 0 ? simd.mcLuma16 : simd.mcChroma8};
      // Steps per sample: quarters for luma, eighths for chroma.
      const int unit = component == 0 ? 4 : 8;
      for (int k = 0; k < 3; ++k) {
        for (int trial = 0; trial < 200; ++trial) {
          // Gives 2, 4, 8 or 16 rows. Luma has no blocks of two rows, so such a draw is passed
          // over.
          const int rows = 2 << (rng() % 4);
          if (component == 0 && rows < 4) continue;
          // Positions run from 20 samples before the picture to almost 20 past it. For luma that
          // is -80 to 239 quarter samples, or column -20 to 59.75 of a picture 40 wide, with every
          // fraction among them.
          const int x = static_cast<int>(rng() % ((kWidth + 40) * unit)) - 20 * unit;
          const int y = static_cast<int>(rng() % ((kHeight + 40) * unit)) - 20 * unit;
          // Both targets start out filled with 7 and are compared whole, so a write outside the
          // block by only one of the kernels is noticed as well.
          std::vector<uint16_t> a(static_cast<size_t>(stride) * 16, 7), b = a;
          refKernels[k](ref, x, y, a.data(), rows);
          simdKernels[k](ref, x, y, b.data(), rows);
          ASSERT_EQ(a, b) << "component " << component << " width " << widths[k] << " x " << x << " y " << y
                          << " rows " << rows << " pattern " << pattern;
        }
      }
    }
  }
}

TEST_P(KernelSets, WeightedPredictionSadAndCopies) {
  const int shift = GetParam() - 8;
  for (int trial = 0; trial < 300; ++trial) {
    const int pattern = trial % 5;
    std::vector<uint16_t> block(32 * 16), other(32 * 16);
    Fill(block, std::min(pattern, 3));
    // The second block is random, except in pattern 4, where it is zero and the SAD becomes the
    // plain sum of the first block.
    Fill(other, pattern == 4 ? 0 : 3);
    const int rows = 2 << (rng() % 4);
    const int32_t weight = static_cast<int32_t>(rng() % 256) - 128;
    // Offsets are defined for 8 bits and grow with the depth: at 10 bits, -128 to 127 becomes -512
    // to 508. It multiplies because the value can be negative.
    const int32_t offset = (static_cast<int32_t>(rng() % 256) - 128) * (1 << shift);
    const uint32_t d = rng() % 8;
    const WeightedPredKernel refWp[3] = {reference.weightedPred4, reference.weightedPred8,
                                         reference.weightedPred16};
    const WeightedPredKernel simdWp[3] = {simd.weightedPred4, simd.weightedPred8, simd.weightedPred16};
    const SadKernel refSad[3] = {reference.sad4, reference.sad8, reference.sad16};
    const SadKernel simdSad[3] = {simd.sad4, simd.sad8, simd.sad16};
    for (int k = 0; k < 3; ++k) {
      // Weighting works in place, so each kernel needs its own copy. Its stride of 64 is in bytes
      // for rows of 32 samples, whereas the SAD and copy kernels below count the same stride in
      // samples.
      std::vector<uint16_t> a = block, b = block;
      refWp[k](weight, offset, d, a.data(), 64, rows, static_cast<int32_t>(max));
      simdWp[k](weight, offset, d, b.data(), 64, rows, static_cast<int32_t>(max));
      ASSERT_EQ(a, b) << "weighted prediction " << (4 << k) << " w " << weight << " o " << offset << " d "
                      << d;
      ASSERT_EQ(refSad[k](block.data(), 32, other.data(), 32, rows),
                simdSad[k](block.data(), 32, other.data(), 32, rows));
    }
    std::vector<uint16_t> a(32 * 16, 1), b = a;
    reference.copy16(block.data(), 32, a.data(), 32, rows);
    simd.copy16(block.data(), 32, b.data(), 32, rows);
    // Odd offsets make source and target unaligned. The target starts at column 17, so column 16,
    // just after the 16 columns copied before, must keep its 1 and reveals a copy that runs over.
    reference.copy8(block.data() + 3, 32, a.data() + 17, 32, rows);
    simd.copy8(block.data() + 3, 32, b.data() + 17, 32, rows);
    ASSERT_EQ(a, b);
  }
}

// Stands apart from the bit-depth fixture and fills its own tables, as its sample range is set by
// each trial.
TEST(KernelSets16Bit, WeightedPredictionOfFullRangeSamplesAndWideWeights) {
  KernelTable reference, simd;
  FillKernelTable(&reference, 0);
  FillKernelTable(&simd, 1);
  std::mt19937 rng(3);
  for (int trial = 0; trial < 200; ++trial) {
    const int32_t max = trial % 2 ? 65535 : 1023;
    std::vector<uint16_t> block(16 * 16);
    for (auto& v : block) v = static_cast<uint16_t>(rng() % (max + 1));
    // Weights up to 2000 either way exceed the 8-bit range of coded weights. With samples of 65535
    // the products reach about 131 million, far more than 16-bit arithmetic holds.
    const int32_t weight = static_cast<int32_t>(rng() % 4001) - 2000;
    const int32_t offset = static_cast<int32_t>(rng() % 2001) - 1000;
    std::vector<uint16_t> a = block, b = block;
    reference.weightedPred16(weight, offset, 6, a.data(), 32, 16, max);
    simd.weightedPred16(weight, offset, 6, b.data(), 32, 16, max);
    ASSERT_EQ(a, b) << weight << " " << offset;
  }
}

TEST_P(KernelSets, ResidualsTransformsQuantisersAndReconstruction) {
  std::unique_ptr<ScaleTables> tables(new ScaleTables());
  uint8_t weights[12][64];
  for (auto& list : weights) {
    // Weights lie between 4 and 63 and are never zero.
    for (auto& w : list) w = static_cast<uint8_t>(4 + rng() % 60);
  }
  BuildScaleTables(weights, 0, 0, GetParam(), GetParam(), tables.get());
  for (int trial = 0; trial < 400; ++trial) {
    const int pattern = trial % 4;
    std::vector<uint16_t> source(16 * 16), prediction(16 * 16);
    Fill(source, pattern);
    // The extreme fills are paired so that source and prediction differ: zeros against the
    // maximum, the maximum against the alternating fill, and that fill against zeros. The first
    // pair gives the most negative residual, -1023 at 10 bits. Pattern 3 is random on both sides.
    Fill(prediction, pattern == 3 ? 3 : (pattern + 1) % 3);
    // One entry for each of the 52 quantiser steps, with the two halves taken in turn.
    const ScaleEntry& entry = tables->half[trial & 1][rng() % 52];

    int32_t ra[256], rb[256];
    reference.residual16x16Blocks4x4(source.data(), 16, prediction.data(), 16, ra);
    simd.residual16x16Blocks4x4(source.data(), 16, prediction.data(), 16, rb);
    ASSERT_EQ(0, std::memcmp(ra, rb, sizeof(ra)));
    reference.residual8x8Blocks4x4(source.data() + 8, 16, prediction.data(), 16, ra);
    simd.residual8x8Blocks4x4(source.data() + 8, 16, prediction.data(), 16, rb);
    ASSERT_EQ(0, std::memcmp(ra, rb, 64 * sizeof(int32_t)));
    // Offset 17 is row 1, column 1 of a block 16 wide, which makes the source unaligned.
    reference.residual8x8(source.data() + 17, 16, prediction.data(), 16, ra);
    simd.residual8x8(source.data() + 17, 16, prediction.data(), 16, rb);
    ASSERT_EQ(0, std::memcmp(ra, rb, 64 * sizeof(int32_t)));
    reference.residual4x4(source.data(), 16, prediction.data() + 5, 16, ra);
    simd.residual4x4(source.data(), 16, prediction.data() + 5, 16, rb);
    ASSERT_EQ(0, std::memcmp(ra, rb, 16 * sizeof(int32_t)));

    // Forward transforms and quantisers, with the residual buffers they leave behind.
    reference.residual16x16Blocks4x4(source.data(), 16, prediction.data(), 16, ra);
    // The transforms overwrite their residuals, so the second kernel needs a copy taken before the
    // first one runs. The buffers are compared afterwards too, since callers may use what is left
    // in them.
    std::memcpy(rb, ra, sizeof(ra));
    int16_t la[256], lb[256];
    reference.fdctQuant16x16Blocks4x4(ra, entry.luma4x4, la);
    simd.fdctQuant16x16Blocks4x4(rb, entry.luma4x4, lb);
    ASSERT_EQ(0, std::memcmp(la, lb, sizeof(la)));
    ASSERT_EQ(0, std::memcmp(ra, rb, sizeof(ra)));
    reference.residual8x8(source.data(), 16, prediction.data(), 16, ra);
    std::memcpy(rb, ra, 64 * sizeof(int32_t));
    reference.fdctQuant8x8(ra, entry.scale8x8, la);
    simd.fdctQuant8x8(rb, entry.scale8x8, lb);
    ASSERT_EQ(0, std::memcmp(la, lb, 64 * sizeof(int16_t)));
    ASSERT_EQ(0, std::memcmp(ra, rb, 64 * sizeof(int32_t)));
    reference.residual16x16Blocks4x4(source.data(), 16, prediction.data(), 16, ra);
    std::memcpy(rb, ra, sizeof(ra));
    reference.fdct16x16Blocks4x4(ra);
    simd.fdct16x16Blocks4x4(rb);
    ASSERT_EQ(0, std::memcmp(ra, rb, sizeof(ra)));
    // Both quantisers read ra, which the check above has just shown to equal rb.
    reference.quant16x16Blocks4x4(ra, entry.cb4x4, la);
    simd.quant16x16Blocks4x4(ra, entry.cb4x4, lb);
    ASSERT_EQ(0, std::memcmp(la, lb, sizeof(la)));

    // Reconstruction from levels whose dequantised values stay within the standard's range.
    int16_t levels[256];
    const int limit = 1 << (6 + GetParam());
    for (int k = 0; k < 256; ++k) {
      // The same levels go through the 4x4 and the 8x8 path, so the larger of the two scales sets
      // the bound. At 8 bits the limit is 16384; with a scale of 1024 the bound is 16384 * 16 /
      // 1024 = 256.
      const uint32_t scale = std::max(entry.luma4x4[k & 15], entry.scale8x8[k & 63]);
      const int bound = std::max<int>(1, static_cast<int>((int64_t{limit} * 16) / scale));
      // About two levels in three are zero, and the rest are spread evenly from -bound to bound.
      levels[k] = rng() % 3 ? 0 : static_cast<int16_t>(static_cast<int>(rng() % (2 * bound + 1)) - bound);
      // Replaces the random level by the extremes, negative at even and positive at odd places.
      if (pattern == 0) levels[k] = static_cast<int16_t>(k & 1 ? bound : -bound);
    }
    // The three reconstructions below add to the same two pictures one after another, so each
    // starts from the result of the last. This works because every step is compared before the
    // next begins.
    std::vector<uint16_t> a = prediction, b = prediction;
    reference.dequantIdctAdd16x16Blocks4x4(levels, entry.luma4x4, a.data(), 16, max);
    simd.dequantIdctAdd16x16Blocks4x4(levels, entry.luma4x4, b.data(), 16, max);
    ASSERT_EQ(a, b);
    reference.dequantIdctAdd8x8(levels, entry.scale8x8, a.data() + 8, 16, max);
    simd.dequantIdctAdd8x8(levels, entry.scale8x8, b.data() + 8, 16, max);
    ASSERT_EQ(a, b);
    reference.dequantIdctAdd4x4(levels + 16, entry.luma4x4, a.data() + 3, 16, max);
    simd.dequantIdctAdd4x4(levels + 16, entry.luma4x4, b.data() + 3, 16, max);
    ASSERT_EQ(a, b);

    int32_t sa[64], sb[64];
    // Any 16-bit level will do from here on: these kernels only scale or sum, and no inverse
    // transform follows that needs the bound.
    for (auto& l : levels) l = static_cast<int16_t>(rng());
    reference.scaleLevels8x8(levels, entry.scale8x8, sa);
    simd.scaleLevels8x8(levels, entry.scale8x8, sb);
    ASSERT_EQ(0, std::memcmp(sa, sb, sizeof(sa)));
    reference.scaleLevels4x4(levels, entry.cr4x4, sa);
    simd.scaleLevels4x4(levels, entry.cr4x4, sb);
    ASSERT_EQ(0, std::memcmp(sa, sb, 16 * sizeof(int32_t)));
    if (pattern == 1) {
      // The magnitude of -32768 does not fit in 16 signed bits, so a kernel must widen it
      // correctly. The sum over 256 levels is 8388608.
      for (auto& l : levels) l = -32768;
    }
    ASSERT_EQ(reference.sumAbsCoeffs(levels, 256), simd.sumAbsCoeffs(levels, 256));
    ASSERT_EQ(reference.sumAbsCoeffs(levels, 64), simd.sumAbsCoeffs(levels, 64));
  }
}

// Runs every test of the fixture at each depth; the 16-bit test above is not among them.
INSTANTIATE_TEST_SUITE_P(BitDepths, KernelSets, ::testing::Values(8, 9, 10, 12));

}  // namespace
}  // namespace tvh::reencode
