// The SSE2 deblocking drivers filter exactly like the reference drivers, for random strengths, parameters
// and samples at 8 to 14 bits, including extreme samples and every edge of a macroblock.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "reencode/deblock/deblock.h"

namespace tvh::reencode {
namespace {

// The parameter is the bit depth.
class DeblockSets : public ::testing::TestWithParam<int> {};

TEST_P(DeblockSets, Sse2DriversEqualTheReference) {
  const int bitDepth = GetParam(), shift = bitDepth - 8;
  const int max = (1 << bitDepth) - 1;
  constexpr int kWidthMbs = 4, kHeightMbs = 3;
  std::mt19937 rng(7 + bitDepth);
  for (int trial = 0; trial < 40; ++trial) {
    // Planes: luma 64 x 48, chroma 32 x 24, with smooth content plus noise so that many lines filter.
    std::vector<uint16_t> planes[2][3];
    const int widths[3] = {16 * kWidthMbs, 8 * kWidthMbs, 8 * kWidthMbs};
    const int heights[3] = {16 * kHeightMbs, 8 * kHeightMbs, 8 * kHeightMbs};
    // Every fourth trial uses noise over the full range; otherwise it is ±4 at 8 bits and ±16 at
    // 10 bits, small enough for many lines to pass the thresholds.
    const int noise = trial % 4 == 0 ? max : 4 << shift;
    for (int p = 0; p < 3; ++p) {
      planes[0][p].resize(static_cast<size_t>(widths[p]) * heights[p]);
      const int base = static_cast<int>(rng() % (max + 1));
      for (auto& v : planes[0][p])
        v = static_cast<uint16_t>(
            std::clamp(base + static_cast<int>(rng() % (2 * noise + 1)) - noise, 0, max));
      // Runs of three zeros and three maxima place full-range steps at varying distances from the
      // edges.
      if (trial % 7 == 1) {
        for (size_t i = 0; i < planes[0][p].size(); ++i)
          planes[0][p][i] = (i / 3) % 2 ? static_cast<uint16_t>(max) : 0;
      }
      // Both sets start out identical; the reference filters set 0, the SSE2 drivers set 1.
      planes[1][p] = planes[0][p];
    }
    std::vector<DeblockEdgeRecord> edges(kWidthMbs * kHeightMbs);
    for (size_t address = 0; address < edges.size(); ++address) {
      DeblockEdgeRecord& e = edges[address];
      for (auto& s : e.strength) s = static_cast<uint8_t>(rng() % 5);
      for (int k = 0; k < 15; ++k) {
        // Rows and beta stay at 8-bit scale here; the drivers receive the shift as an argument.
        e.rows[k] = DeblockAlphaTc0Table[16 + rng() % 52].data();
        e.beta[k] = DeblockBetaTable[16 + rng() % 52];
      }
      e.edgeMask = static_cast<uint16_t>(rng() & 0x10ff);
      // Addresses run row by row, so with a width of 4 the left column is 0, 4 and 8, and the top
      // row is 0 to 3. Their outer edges would need samples from outside the planes.
      if (address % kWidthMbs == 0) e.edgeMask &= ~kEdgeLeft;  // no samples left of the picture
      if (address < kWidthMbs) e.edgeMask &= ~kEdgeTop;
      e.mbaffFlags = 0;
    }
    PlaneRecord records[2];
    for (int set = 0; set < 2; ++set) {
      records[set].sampleMax = static_cast<uint32_t>(max);
      for (int p = 0; p < 3; ++p) {
        ComponentRecord& c = records[set].component[p];
        // Both pointers name the same buffer, so the filtered samples end up in planes whichever
        // one a driver uses.
        c.samples = c.samplesB = planes[set][p].data();
        c.strideBytes = 2 * widths[p];
      }
    }
    DeblockDriverTable reference, simd;
    FillDeblockDriverTable(&reference, 0, 1);
    FillDeblockDriverTable(&simd, 1, 1);
    // If both tables held the same driver, the comparison below would prove nothing.
    ASSERT_NE(reference.luma, simd.luma);
    ASSERT_NE(reference.chroma, simd.chroma);
    reference.chroma(kWidthMbs, kHeightMbs, edges.data(), &records[0], 0, shift);
    reference.luma(kWidthMbs, kHeightMbs, edges.data(), &records[0], 0, shift);
    simd.chroma(kWidthMbs, kHeightMbs, edges.data(), &records[1], 1, shift);
    simd.luma(kWidthMbs, kHeightMbs, edges.data(), &records[1], 1, shift);
    for (int p = 0; p < 3; ++p) ASSERT_EQ(planes[0][p], planes[1][p]) << "trial " << trial << " plane " << p;
  }
}

// At 14 bits the largest sample is 16383, which is still positive as a signed 16-bit value.
INSTANTIATE_TEST_SUITE_P(BitDepths, DeblockSets, ::testing::Values(8, 9, 10, 12, 14));

}  // namespace
}  // namespace tvh::reencode
