// The chroma thresholds of a macroblock edge between macroblocks of other QPs, in frames and in MBAFF
// frames: qPp and qPq are the QPc of each macroblock (clause 8.7.2.2 through 8.5.8), which above 8 bits
// goes below 0 down to −QpBdOffsetC, and an I_PCM macroblock counts with QPY 0. The expected qPav of each
// row is worked out by hand from those clauses.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "h264/deblocking_tables.h"
#include "reencode/deblock/deblock.h"

namespace tvh::reencode {
namespace {

struct ChromaEdgeCase {
  const char* name;
  int bitDepthChroma;
  bool pcmLeft;
  int qpLeft, qpRight;
  int8_t offsets[2];  // chroma_qp_index_offset, second_chroma_qp_index_offset
  int8_t filterOffset;
  int qpAv[2];  // qPav of Cb and Cr
};

const ChromaEdgeCase kCases[] = {
    // Cb: QPc −7 and QPc(38) = 35; Cr: 5 and QPc(50) = 39.
    {"TenBitsBelowZero", 10, false, 5, 50, {-12, 0}, 0, {14, 22}},
    // At 8 bits qPI stops at 0.
    {"EightBitsStopAtZero", 8, false, 5, 50, {-12, 0}, 0, {18, 22}},
    // Cb: qPI −8 clipped to −6, and 28; Cr: 16 and QPc(51) = 39.
    {"NineBitsStopAtMinusSix", 9, false, 4, 40, {-12, 12}, 12, {11, 28}},
    // I_PCM: QPY 0, so QPc −12 in both components, beside QPc(38) = 35.
    {"TenBitsPcm", 10, true, 30, 50, {-12, -12}, 12, {12, 12}},
};

class ChromaEdgeThresholds : public ::testing::TestWithParam<ChromaEdgeCase> {};

TEST_P(ChromaEdgeThresholds, TakeEachMacroblocksChromaQp) {
  const ChromaEdgeCase& c = GetParam();
  const int qpBdOffsetC = 6 * (c.bitDepthChroma - 8);
  for (const bool mbaff : {false, true}) {
    // Frames: two macroblocks side by side; MBAFF: two frame pairs, each pair's macroblocks alike.
    const int count = mbaff ? 4 : 2, right = mbaff ? 2 : 1;
    std::vector<MacroblockRecord> records(count);
    std::vector<DeblockEdgeRecord> edges(count);
    for (int address = 0; address < count; ++address) {
      MacroblockRecord& r = records[address];
      const bool left = address < right;
      r.mbClass = left && c.pcmLeft ? kMbIPcm : kMbINxN4x4;
      r.qp = static_cast<uint8_t>(left ? c.qpLeft : c.qpRight);
      r.deblockParams = {0, c.filterOffset, c.filterOffset};
    }
    if (mbaff) {
      DeblockStrengthsMbaff(2, 2, 0, records.data(), c.offsets, qpBdOffsetC, edges.data());
    } else {
      DeblockStrengthsFrame(2, 1, 0, 0, records.data(), c.offsets, qpBdOffsetC, edges.data());
    }
    const DeblockEdgeRecord& e = edges[right];
    ASSERT_TRUE(e.edgeMask & kEdgeLeft);
    for (int plane = 1; plane < 3; ++plane) {
      const int index = kParamsPerPlane * plane + kParamLeft;
      const int indexAB = std::clamp(c.qpAv[plane - 1] + c.filterOffset, 0, 51);
      EXPECT_EQ(e.rows[index][0], h264::kDeblockAlphaTable[indexAB]) << (mbaff ? "MBAFF" : "frame") << plane;
      EXPECT_EQ(e.beta[index], h264::kDeblockBetaTable[indexAB]) << (mbaff ? "MBAFF" : "frame") << plane;
      EXPECT_EQ(e.rows[index][1], h264::kDeblockTc0Table[indexAB][0]) << (mbaff ? "MBAFF" : "frame") << plane;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChromaEdgeThresholds, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ChromaEdgeCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace tvh::reencode
