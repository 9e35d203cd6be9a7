// Consistency of the generated tables of the standard: properties that a mistyped or mis-parsed entry breaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "h264/cabac_tables.h"
#include "h264/cavlc_tables.h"
#include "h264/deblocking_tables.h"
#include "h264/level_limits_table.h"
#include "h264/scaling_tables.h"
#include "h264/scan_tables.h"

namespace tvh::h264 {
namespace {

// Checks structural properties of the H.264 tables, so that one wrong entry shows without a second
// copy of the table. Variable-length codes are turned into text by Bits and compared pairwise by
// ExpectPrefixFree, coded block pattern maps are run through their inverses, and scans are sorted
// and compared with 0 to n - 1. Single known entries are pinned in addition, because a consistent
// table can still hold wrong values.
std::string Bits(VlcCode code) {
  std::string s;
  // The highest of the length bits comes first and leading zeros are kept: length 3 with bits 2
  // gives 010.
  for (int i = code.length - 1; i >= 0; --i) s += ((code.bits >> i) & 1) ? '1' : '0';
  return s;
}

// A set of codes that a decoder can read must be prefix-free.
void ExpectPrefixFree(const std::vector<VlcCode>& codes) {
  std::vector<std::string> words;
  // Entries of length 0 carry no code and are left out; as empty words they would count as a
  // prefix of the others.
  for (VlcCode c : codes)
    if (c.length) words.push_back(Bits(c));
  for (size_t i = 0; i < words.size(); ++i) {
    for (size_t j = 0; j < words.size(); ++j) {
      // Skips by index and not by text, so two entries with the same code still fail.
      if (i != j) {
        EXPECT_NE(words[j].rfind(words[i], 0), 0u) << words[i] << " prefixes " << words[j];
      }
    }
  }
}

TEST(H264Tables, CoeffTokenTablesArePrefixFree) {
  for (int table = 0; table < 6; ++table) {
    std::vector<VlcCode> codes;
    for (auto& row : kCoeffToken[table])
      for (VlcCode c : row) codes.push_back(c);
    SCOPED_TRACE(table);
    ExpectPrefixFree(codes);
  }
}

TEST(H264Tables, TotalZerosAndRunBeforeArePrefixFree) {
  for (auto& row : kTotalZeros4x4) ExpectPrefixFree({std::begin(row), std::end(row)});
  for (auto& row : kTotalZerosChromaDc420) ExpectPrefixFree({std::begin(row), std::end(row)});
  for (auto& row : kTotalZerosChromaDc422) ExpectPrefixFree({std::begin(row), std::end(row)});
  for (auto& row : kRunBefore) ExpectPrefixFree({std::begin(row), std::end(row)});
}

TEST(H264Tables, CodedBlockPatternMapsInvert) {
  for (int code = 0; code < 48; ++code) {
    // kCbpIntra[0] is 47, so codeNum[47] has to be 0. Running over all codes also rules out
    // duplicates, since two codes with one pattern would need two values in the same entry.
    EXPECT_EQ(kCbpIntraCodeNum.codeNum[kCbpIntra[code]], code);
    EXPECT_EQ(kCbpInterCodeNum.codeNum[kCbpInter[code]], code);
  }
  for (int code = 0; code < 16; ++code)
    EXPECT_EQ(kCbpInterNoChromaCodeNum.codeNum[kCbpInterNoChroma[code]], code);
  EXPECT_EQ(kCbpIntra[0], 47);
  EXPECT_EQ(kCbpInter[0], 0);
}

TEST(H264Tables, ScansArePermutations) {
  auto isPermutation = [](const uint8_t* scan, int n) {
    std::vector<int> v(scan, scan + n);
    std::sort(v.begin(), v.end());
    for (int i = 0; i < n; ++i)
      if (v[i] != i) return false;
    return true;
  };
  EXPECT_TRUE(isPermutation(kZigzag4x4, 16));
  EXPECT_TRUE(isPermutation(kField4x4, 16));
  EXPECT_TRUE(isPermutation(kZigzag8x8, 64));
  EXPECT_TRUE(isPermutation(kField8x8, 64));
  // Two swapped scans would both still be permutations. The frame zigzag starts 0, 1, 8 and the
  // field scan 0, 8, which tells them apart.
  EXPECT_EQ(kZigzag8x8[2], 8);
  EXPECT_EQ(kField8x8[1], 8);
}

TEST(H264Tables, KnownValues) {
  EXPECT_EQ(kDefault4x4Intra[15], 42);
  EXPECT_EQ(kDefault8x8Inter[63], 35);
  EXPECT_EQ(kNormAdjust8x8[0][0][0], 20);
  EXPECT_EQ(kDeblockAlphaTable[51], 255);
  EXPECT_EQ(kDeblockTc0Table[51][2], 25);
  EXPECT_EQ(kRangeTabLps[0][0], 128);
  EXPECT_EQ(kTransIdxMps[62], 62);
  EXPECT_TRUE(kCabacInitI[0].defined);
  EXPECT_EQ(kCabacInitPB[2][459].m, 20);
  EXPECT_EQ(kLevelLimitTable[1].levelNumber, 9);
  EXPECT_EQ(kLevelLimitTable[kLevelCount - 1].maxMbps, 16711680u);
}

}  // namespace
}  // namespace tvh::h264
