// Packing and writing of single macroblocks: mb_type codes, the coefficient store, long codes, I_PCM at
// high bit depth, QP wrap-around and the 4:4:4 syntax, which the independent decoder does not read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/bitstream/bit_writer.h"
#include "core/entropy/cabac_writer.h"
#include "core/entropy/cavlc_writer.h"
#include "core/entropy/macroblock_packing.h"
#include "core/entropy/residual_block.h"
#include "core/macroblock/entropy_estimates.h"
#include "entropy_test_support.h"

namespace tvh {
namespace {

MotionRecord Motion(int refIdx) {
  return {0, 0, refIdx, 0};
}

TEST(MacroblockPacking, TypeCodesFollowTables7_11To7_14) {
  MotionRecord motion[2][4];
  struct Case {
    uint32_t sliceType;
    uint32_t flags;
    uint32_t partitionKind;
    int ref0[4];
    int ref1[4];
    uint32_t intra16x16Mode;
    uint32_t cbp;
    int expected;
  } const cases[] = {
      {kSliceP, MB_INTER, 0, {0, 0, 0, 0}, {-1, -1, -1, -1}, 0, 0, 1},      // P_L0_16x16
      {kSliceP, MB_INTER, 2, {0, 0, 0, 0}, {-1, -1, -1, -1}, 0, 0, 3},      // P_L0_L0_8x16
      {kSliceP, MB_INTER_8X8, 3, {0, 0, 0, 0}, {-1, -1, -1, -1}, 0, 0, 4},  // P_8x8
      {kSliceP, MB_SKIP, 0, {0, 0, 0, 0}, {-1, -1, -1, -1}, 0, 0, 0},       // P_Skip
      {kSliceP, MB_INTRA_NXN, 0, {-1}, {-1}, 0, 0, 6},                      // I_NxN
      {kSliceP, MB_INTRA_16X16, 0, {-1}, {-1}, 2, 0x2f, 29},                // I_16x16_2_2_1
      {kSliceP, MB_PCM, 0, {-1}, {-1}, 0, 0, 31},                           // I_PCM
      {kSliceI, MB_INTRA_16X16, 0, {-1}, {-1}, 1, 0x1f, 18},                // I_16x16_1_1_1
      {kSliceI, MB_PCM, 0, {-1}, {-1}, 0, 0, 25},                           // I_PCM
      {kSliceB, MB_DIRECT, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, 0},         // B_Direct_16x16
      {kSliceB, MB_INTER, 0, {-1, -1, -1, -1}, {0, 0, 0, 0}, 0, 0, 2},      // B_L1_16x16
      {kSliceB, MB_INTER, 0, {1, 1, 1, 1}, {0, 0, 0, 0}, 0, 0, 3},          // B_Bi_16x16
      {kSliceB, MB_INTER, 1, {0, 0, 0, 0}, {-1, -1, -1, -1}, 0, 0, 4},      // B_L0_L0_16x8
      {kSliceB, MB_INTER, 2, {-1, 0, -1, 0}, {0, -1, 0, -1}, 0, 0, 11},     // B_L1_L0_8x16
      {kSliceB, MB_INTER, 1, {0, 0, 0, 0}, {-1, -1, 0, 0}, 0, 0, 12},       // B_L0_Bi_16x8
      {kSliceB, MB_INTER, 1, {0, 0, 0, 0}, {0, 0, -1, -1}, 0, 0, 16},       // B_Bi_L0_16x8
      {kSliceB, MB_INTER, 2, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, 21},         // B_Bi_Bi_8x16
      {kSliceB, MB_INTER_8X8, 3, {0, -1, 0, 0}, {-1, 0, 0, 0}, 0, 0, 22},   // B_8x8
      {kSliceB, MB_INTRA_NXN, 0, {-1}, {-1}, 0, 0, 23},                     // I_NxN
  };
  for (const Case& c : cases) {
    for (int q = 0; q < 4; ++q) {
      motion[0][q] = Motion(c.ref0[q]);
      motion[1][q] = Motion(c.ref1[q]);
    }
    MacroblockDecision decision;
    decision.mbFlags = c.flags;
    decision.intra16x16PredMode = c.intra16x16Mode;
    decision.inter.motion = motion;
    decision.inter.partitionKind = c.partitionKind;
    EXPECT_EQ(MacroblockTypeCode(decision, c.sliceType, c.cbp), c.expected) << "expected " << c.expected;
  }
}

// A 4:2:2 Intra16x16 macroblock with an 8x8-transform-free residual: the stored runs and counts.
TEST(MacroblockPacking, StoresRunsUpToTheLastNonzeroLevel) {
  int16_t dc[16] = {0, 0, 5};
  int16_t levels[256] = {};
  levels[16 * 5 + 1] = -3;   // block 5 (row 1, column 1): only its first AC position
  levels[16 * 12 + 15] = 1;  // block 12 (row 3, column 0): the last position
  int16_t chromaDc[2][8] = {{1, 2, 3, 4, 5, 6, 7, 8}, {}};
  int16_t chromaAc[2][128] = {};
  chromaAc[1][16 * 7 + 15] = 2;  // Cr block 7 (x 1, y 3), last position
  MacroblockDecision decision;
  decision.mbFlags = MB_INTRA_16X16;
  decision.qp = 30;
  decision.luma = {dc, levels, 15, 1, (1u << (15 - 5)) | (1u << (15 - 12)), nullptr};
  decision.chroma.dcLevels[0] = chromaDc[0];
  decision.chroma.dcLevels[1] = chromaDc[1];
  decision.chroma.acLevels[0] = chromaAc[0];
  decision.chroma.acLevels[1] = chromaAc[1];
  decision.chroma.cbpBits = 0x20;
  decision.chroma.dcNonzero[0] = 1;
  decision.chroma.acMask[1] = 1u << (7 - 7);
  PackingParams params;
  params.sliceType = kSliceI;
  params.chromaFormatIdc = 2;
  MacroblockInfo record{};
  PackMacroblockInfo(decision, params, record, nullptr);
  std::vector<int16_t> store(kMaxCoefficientValuesPerMb, 99);
  int16_t* end = PackMacroblockCoefficients(decision, params, record, store.data());

  const std::vector<int16_t> expected = {
      0,  0, 5,                                      // luma DC
      -3,                                            // block 5 from position 1
      0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,  // block 12: positions 1..15
      1,  2, 5, 3, 4, 6, 7, 8,                       // Cb DC in the standard's 4:2:2 order
      0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2,  // Cr block 7
  };
  ASSERT_EQ(end - store.data(), static_cast<ptrdiff_t>(expected.size()));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), store.begin()));
  // The candidate form copies whole blocks into a store with room past its end: the same runs and counts.
  MacroblockInfo candidate{};
  PackMacroblockInfo(decision, params, candidate, nullptr);
  std::vector<int16_t> scratch(kMaxCoefficientValuesPerMb + kPackingOverrun, 99);
  ASSERT_EQ(PackCandidateCoefficients(decision, params, candidate, scratch.data()) - scratch.data(),
            static_cast<ptrdiff_t>(expected.size()));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), scratch.begin()));
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(candidate.dcTotalCoeff[c], record.dcTotalCoeff[c]);
    EXPECT_EQ(candidate.codedBits[c], record.codedBits[c]);
    EXPECT_TRUE(std::equal(std::begin(candidate.totalCoeff[c]), std::end(candidate.totalCoeff[c]),
                           std::begin(record.totalCoeff[c])));
  }
  EXPECT_EQ(record.mbTypeCode, 1 + 2 * 0 + 4 * 2 + 12);
  EXPECT_EQ(record.dcTotalCoeff[kLuma], 1);
  EXPECT_EQ(record.totalCoeff[kLuma][4 * 1 + 1], 1);
  EXPECT_EQ(record.totalCoeff[kLuma][4 * 0 + 3], 1);
  EXPECT_EQ(record.codedBits[kLuma], 1u | (1u << (1 + 5)) | (1u << (1 + 12)));
  EXPECT_EQ(record.dcTotalCoeff[kCb], 8);
  EXPECT_EQ(record.dcTotalCoeff[kCr], 0);
  EXPECT_EQ(record.totalCoeff[kCr][4 * 1 + 3], 1);
  EXPECT_EQ(record.codedBits[kCr], 1u << (1 + 7));
  EXPECT_EQ(chromaDc[0][2], 3);  // the source buffer keeps its order
}

TEST(MacroblockPacking, EightByEightBlocksAndPcmAndSkip) {
  int16_t levels[256] = {};
  levels[64 * 1 + 16 * 2 + 0] = 4;  // quadrant 1, CAVLC part 2 (row 1, column 2)
  levels[64 * 1 + 16 * 3 + 5] = 1;  // quadrant 1, part 3 (row 1, column 3)
  MacroblockDecision decision;
  decision.mbFlags = MB_INTER | MB_TRANSFORM_8X8;
  MotionRecord motion[2][4] = {{Motion(0), Motion(0), Motion(0), Motion(0)},
                               {Motion(-1), Motion(-1), Motion(-1), Motion(-1)}};
  decision.inter.motion = motion;
  decision.inter.predictors = motion;
  decision.luma = {nullptr, levels, 0x2, 0, (1u << (15 - 6)) | (1u << (15 - 7)) | (1u << (15 - 2)), nullptr};
  PackingParams params;
  params.sliceType = kSliceP;
  params.chromaFormatIdc = 0;
  std::vector<int16_t> store(kMaxCoefficientValuesPerMb);

  MacroblockInfo cavlc{};
  PackMacroblockInfo(decision, params, cavlc, nullptr);
  EXPECT_EQ(PackMacroblockCoefficients(decision, params, cavlc, store.data()) - store.data(), 1 + 6);
  EXPECT_EQ(cavlc.totalCoeff[kLuma][4 * 2 + 1], 1);
  EXPECT_EQ(cavlc.totalCoeff[kLuma][4 * 3 + 1], 1);
  EXPECT_EQ(cavlc.totalCoeff[kLuma][4 * 2 + 0], 0);
  EXPECT_EQ(cavlc.codedBits[kLuma], (1u << 3) | (1u << 4) | (1u << 7) | (1u << 8));

  params.entropyCodingModeFlag = 1;
  MacroblockInfo cabac{};
  PackMacroblockInfo(decision, params, cabac, nullptr);
  EXPECT_EQ(PackMacroblockCoefficients(decision, params, cabac, store.data()) - store.data(), 16 * 3 + 6);
  std::vector<int16_t> scratch(kMaxCoefficientValuesPerMb + kPackingOverrun);
  EXPECT_EQ(PackCandidateCoefficients(decision, params, cabac, scratch.data()) - scratch.data(), 16 * 3 + 6);
  EXPECT_TRUE(std::equal(store.begin(), store.begin() + 16 * 3 + 6, scratch.begin()));
  EXPECT_EQ(cabac.totalCoeff[kLuma][4 * 2 + 0], 2);
  EXPECT_EQ(cabac.codedBits[kLuma], (1u << 3) | (1u << 4) | (1u << 7) | (1u << 8));

  uint16_t samples[3][256];
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 256; ++i) samples[c][i] = static_cast<uint16_t>(1000 + i + c);
  }
  MacroblockDecision pcm;
  pcm.mbFlags = MB_PCM;
  for (int c = 0; c < 3; ++c) pcm.pcmSamples[c] = samples[c];
  for (uint32_t format : {1u, 2u, 3u}) {
    params.chromaFormatIdc = format;
    MacroblockInfo record{};
    PackMacroblockInfo(pcm, params, record, nullptr);
    const ptrdiff_t count = PackMacroblockCoefficientsHigh(pcm, params, record, store.data()) - store.data();
    EXPECT_EQ(count, format == 1 ? 384 : format == 2 ? 512 : 768);
    EXPECT_EQ(store[256], 1001);
    EXPECT_EQ(record.totalCoeff[kCr][7], 16);
    EXPECT_EQ(record.motion[0][0].refIdx, -1);
  }

  MacroblockDecision skip;
  skip.mbFlags = MB_SKIP;
  skip.inter.motion = motion;
  skip.luma.cbpBits = 15;  // whatever the candidates hold, a skipped macroblock has no residual
  MacroblockInfo record{};
  PackMacroblockInfo(skip, params, record, nullptr);
  EXPECT_EQ(PackMacroblockCoefficients(skip, params, record, store.data()), store.data());
  EXPECT_EQ(record.cbp, 0);
  EXPECT_EQ(record.mbTypeCode, 0);
  EXPECT_EQ(record.totalCoeff[kLuma][0], 0);
}

// A candidate packed for counting over a record left by another macroblock holds every field that the
// writers read as the full packing gives it, whatever the record held before.
TEST(MacroblockPacking, CandidateRecordHoldsWhatTheWritersRead) {
  int16_t levels[256] = {};
  levels[16 * 3 + 2] = 7;
  IntraModePair modes[16];
  for (int i = 0; i < 16; ++i) modes[i] = {static_cast<uint8_t>(i % 9), static_cast<uint8_t>((i * 5) % 9)};
  MotionRecord motion[2][4] = {{{5, -3, 0, 1}, {5, -3, 0, 1}, {-8, 2, 1, 2}, {-8, 2, 1, 2}},
                               {{0, 0, -1, 0}, {0, 0, -1, 0}, {4, 4, 0, 3}, {4, 4, 0, 3}}};
  MotionRecord predictors[2][4] = {{{1, 1, 0, 0}, {1, 1, 0, 0}, {-9, 0, 1, 0}, {-9, 0, 1, 0}},
                                   {{0, 0, -1, 0}, {0, 0, -1, 0}, {6, -2, 0, 0}, {6, -2, 0, 0}}};
  const uint32_t types[] = {MB_INTRA_NXN,   MB_INTRA_NXN | MB_TRANSFORM_8X8,
                            MB_INTRA_16X16, MB_INTER,
                            MB_INTER_8X8,   MB_SKIP,
                            MB_DIRECT,      MB_PCM};
  for (const uint32_t type : types) {
    MacroblockDecision decision;
    decision.mbFlags = type | MB_LEFT_AVAILABLE;
    decision.qp = 33;
    decision.intraChromaPredMode = 2;
    decision.intra16x16PredMode = 1;
    decision.luma = {levels, levels, 0x1, 1, 1u << (15 - 3), modes};
    decision.inter = {motion, predictors, (type & MB_INTER_8X8) ? 3u : 1u};
    PackingParams params;
    params.sliceType = kSliceB;
    params.entropyCodingModeFlag = 1;
    MacroblockInfo full;
    std::memset(&full, 0x5a, sizeof(full));
    PackMacroblockInfo(decision, params, full, nullptr);
    MacroblockInfo candidate;
    std::memset(&candidate, 0xa5, sizeof(candidate));
    PackCandidateInfo(decision, params, candidate);
    SCOPED_TRACE(type);
    EXPECT_EQ(candidate.cbp, full.cbp);
    EXPECT_EQ(candidate.mbTypeCode, full.mbTypeCode);
    EXPECT_EQ(candidate.partitionKind, full.partitionKind);
    EXPECT_EQ(candidate.intraChromaPredMode, full.intraChromaPredMode);
    EXPECT_EQ(candidate.mbFlags, full.mbFlags);
    EXPECT_EQ(candidate.mbQp, full.mbQp);
    if (type & MB_INTRA_NXN) {
      EXPECT_EQ(std::memcmp(candidate.intraModes, full.intraModes, sizeof(modes)), 0);
    }
    EXPECT_EQ(std::memcmp(candidate.codedBits, full.codedBits, sizeof(full.codedBits)), 0);
    EXPECT_EQ(std::memcmp(candidate.totalCoeff, full.totalCoeff, sizeof(full.totalCoeff)), 0);
    EXPECT_EQ(std::memcmp(candidate.dcTotalCoeff, full.dcTotalCoeff, sizeof(full.dcTotalCoeff)), 0);
    EXPECT_EQ(std::memcmp(candidate.motion, full.motion, sizeof(full.motion)), 0);
    EXPECT_EQ(std::memcmp(candidate.mvd, full.mvd, sizeof(full.mvd)), 0);
  }
}

TEST(MacroblockPacking, ChromaQpKeepsItsSignAboveEightBits) {
  MacroblockDecision decision;
  decision.mbFlags = MB_INTRA_16X16;
  decision.qp = 0;
  PackingParams params;
  params.chromaQpIndexOffset = -12;
  params.secondChromaQpIndexOffset = 6;
  params.qpBdOffsetC = 12;  // 10-bit chroma
  MacroblockInfo record{};
  PackMacroblockInfo(decision, params, record, nullptr);
  EXPECT_EQ(record.chromaQp[0], -12);
  EXPECT_EQ(record.chromaQp[1], 6);
}

// One macroblock alone in its slice, written with the context of a slice start.
struct SingleMacroblock {
  SeqParameterSetRecord sps;
  PicParameterSetRecord pps;
  MacroblockInfo record{};
  std::vector<int16_t> store = std::vector<int16_t>(kMaxCoefficientValuesPerMb);
  BitWriter writer;
  CabacEngine engine;
  CabacContextArray contexts;
  EntropyWriterContext context;

  SingleMacroblock() { BitWriterOpen(&writer, 1 << 16, nullptr, nullptr); }
  ~SingleMacroblock() { BitWriterClose(&writer, nullptr); }

  void Start(uint32_t sliceType, int sliceQp) {
    BitWriterReset(&writer);
    StartEntropyWriterContext(context, &sps, &pps, sliceType, sliceQp, 1);
    context.bitWriter = &writer;
    context.cabacEngine = &engine;
    context.currentRecord = &record;
    context.coefficientReader = store.data();
    context.lastMbInSlice = 1;
    StartSliceData(context, contexts, sliceQp);
  }
  std::vector<uint8_t> Finish() {
    FinishSliceData(context);
    return std::vector<uint8_t>(writer.bufferStart, writer.bufferStart + BitWriterBytes(&writer));
  }
};

TEST(CavlcWriter, SkipRunBeyondSixteenBitsIsCodedInFull) {
  SingleMacroblock mb;
  mb.record.mbFlags = MB_SKIP;
  mb.Start(kSliceP, 26);
  mb.context.skipRun = 129599;  // 8K: 129,600 skipped macroblocks end the slice
  EntropyWriterContext twin = mb.context;
  EXPECT_EQ(CountMacroblockBitsCavlc(twin), 33);
  EXPECT_EQ(WriteMacroblockCavlc(mb.context), 33u);
  const std::vector<uint8_t> bytes = mb.Finish();
  test::BitReader reader(bytes.data(), bytes.size());
  EXPECT_EQ(reader.Ue(), 129600u);
  EXPECT_EQ(reader.Bit(), 1);  // rbsp_stop_one_bit
}

// Intra16x16 macroblocks with a DC block, written after a given QP_Y,PRED.
TEST(CavlcWriter, QpDeltaWrapsAroundAndLevelsEscape) {
  struct Case {
    int bitDepth;
    int qpPrev;
    int qp;
    int16_t dcLevel;
    int expectedDelta;
    int expectedPrefix;
  } const cases[] = {
      {8, 0, 51, 2, -1, 0},      {8, 51, 0, -2, 1, 1},      {10, 0, 51, 2, -13, 0},
      {8, 26, 26, 2064, 0, 15},  {8, 26, 26, -2064, 0, 15}, {8, 26, 26, 2065, 0, 16},
      {8, 26, 26, 30000, 0, 18},
  };
  for (const Case& c : cases) {
    SingleMacroblock mb;
    mb.sps.bit_depth_luma_minus8 = static_cast<uint32_t>(c.bitDepth - 8);
    int16_t dc[16] = {c.dcLevel};
    int16_t levels[256] = {};
    MacroblockDecision decision;
    decision.mbFlags = MB_INTRA_16X16;
    decision.qp = c.qp;
    decision.intra16x16PredMode = 2;
    decision.luma = {dc, levels, 0, 1, 0, nullptr};
    PackingParams params;
    params.chromaFormatIdc = 0;
    mb.sps.chroma_format_idc = 0;
    PackMacroblockInfo(decision, params, mb.record, nullptr);
    PackMacroblockCoefficients(decision, params, mb.record, mb.store.data());
    mb.Start(kSliceI, c.qpPrev);
    EntropyWriterContext twin = mb.context;
    const int32_t counted = CountMacroblockBitsCavlc(twin);
    EXPECT_EQ(static_cast<uint32_t>(counted), WriteMacroblockCavlc(mb.context));
    EXPECT_EQ(mb.context.maxLevelPrefix, c.expectedPrefix);
    EXPECT_EQ(twin.maxLevelPrefix, c.expectedPrefix);
    const std::vector<uint8_t> bytes = mb.Finish();

    // Parse it back: mb_type, mb_qp_delta, then the DC block of one coefficient (nC 0).
    test::BitReader reader(bytes.data(), bytes.size());
    EXPECT_EQ(reader.Ue(), mb.record.mbTypeCode);
    EXPECT_EQ(reader.Se(), c.expectedDelta);
    EXPECT_EQ(reader.Bits(6), 0x5u);  // coeff_token TotalCoeff 1, TrailingOnes 0
    int prefix = 0;
    while (prefix < 32 && reader.Bit() == 0) ++prefix;
    EXPECT_EQ(prefix, c.expectedPrefix);
    int levelCode;
    if (prefix < 14) {
      levelCode = prefix;
    } else if (prefix == 14) {
      levelCode = 14 + static_cast<int>(reader.Bits(4));
    } else {
      levelCode = 15 + 15 + static_cast<int>(reader.Bits(prefix - 3));
      if (prefix >= 16) levelCode += (1 << (prefix - 3)) - 4096;
    }
    levelCode += 2;  // the first level after fewer than three trailing ones
    const int level = (levelCode % 2 == 0) ? (levelCode + 2) >> 1 : (-levelCode - 1) >> 1;
    EXPECT_EQ(level, c.dcLevel);
  }
}

// I_PCM samples take BitDepth bits in both entropy modes.
TEST(PcmMacroblock, SamplesTakeTheirBitDepth) {
  for (uint32_t cabac : {0u, 1u}) {
    SingleMacroblock mb;
    mb.sps.bit_depth_luma_minus8 = 2;
    mb.sps.bit_depth_chroma_minus8 = 1;
    mb.sps.chroma_format_idc = 1;
    mb.pps.entropy_coding_mode_flag = cabac;
    uint16_t samples[3][256];
    for (int i = 0; i < 256; ++i) {
      samples[0][i] = static_cast<uint16_t>((i * 37) & 1023);
      samples[1][i] = static_cast<uint16_t>((i * 11) & 511);
      samples[2][i] = static_cast<uint16_t>(511 - ((i * 5) & 511));
    }
    MacroblockDecision decision;
    decision.mbFlags = MB_PCM;
    for (int c = 0; c < 3; ++c) decision.pcmSamples[c] = samples[c];
    PackingParams params;
    params.entropyCodingModeFlag = cabac;
    PackMacroblockInfo(decision, params, mb.record, nullptr);
    PackMacroblockCoefficientsHigh(decision, params, mb.record, mb.store.data());
    mb.Start(kSliceI, 26);
    const CabacContextState mbTypeState = mb.contexts.states[cabac_ctx::kMbTypeI];
    if (cabac) {
      // mb_type bin 0, the terminate bin of I_PCM, and the samples as whole bits.
      const uint64_t expected =
          CabacBinCostTable[1][mbTypeState] + kCabacTerminateOneCost + (uint64_t{256 * 10 + 128 * 9} << 16);
      EXPECT_EQ(EstimateMacroblockCostCabac(mb.context), expected);
      mb.Start(kSliceI, 26);
    }
    const uint32_t bits = cabac ? WriteMacroblockCabac(mb.context) : WriteMacroblockCavlc(mb.context);
    EXPECT_GE(bits, 256u * 10 + 128u * 9);
    const std::vector<uint8_t> bytes = mb.Finish();
    test::BitReader reader(bytes.data(), bytes.size());
    if (cabac) {
      test::CabacDecoder decoder(reader);
      test::DecoderContext mbType{CabacStateIndex(mbTypeState), CabacStateMps(mbTypeState)};
      EXPECT_EQ(decoder.Decision(mbType), 1);  // not I_NxN
      EXPECT_EQ(decoder.Terminate(), 1);       // I_PCM
    } else {
      EXPECT_EQ(reader.Ue(), 25u);
    }
    reader.AlignToByte();
    for (int i = 0; i < 256; ++i) ASSERT_EQ(reader.Bits(10), samples[0][i]) << i;
    for (int c = 1; c < 3; ++c) {
      for (int i = 0; i < 64; ++i) ASSERT_EQ(reader.Bits(9), samples[c][i]) << i;
    }
  }
}

// prev_intra4x4_pred_mode_flag and rem_intra4x4_pred_mode (and their 8x8 forms) read back as sent: CAVLC
// puts rem most significant bit first, CABAC least significant bin first.
TEST(IntraModes, ReadBackInBothEntropyModes) {
  std::mt19937 random(7);
  for (uint32_t cabac : {0u, 1u}) {
    for (int transform8x8 = 0; transform8x8 < 2; ++transform8x8) {
      SingleMacroblock mb;
      mb.sps.chroma_format_idc = 0;
      mb.pps.entropy_coding_mode_flag = cabac;
      mb.pps.transform_8x8_mode_flag = 1;
      IntraModePair modes[16];
      for (auto& m : modes) m = {static_cast<uint8_t>(random() % 9), static_cast<uint8_t>(random() % 9)};
      modes[0].predicted = modes[0].chosen;  // at least one prev_intra_pred_mode_flag 1
      MacroblockDecision decision;
      decision.mbFlags = MB_INTRA_NXN | (transform8x8 ? MB_TRANSFORM_8X8 : 0);
      decision.luma.intraModes = modes;
      PackingParams params;
      params.chromaFormatIdc = 0;
      params.entropyCodingModeFlag = cabac;
      PackMacroblockInfo(decision, params, mb.record, nullptr);
      PackMacroblockCoefficients(decision, params, mb.record, mb.store.data());
      mb.Start(kSliceI, 26);
      const CabacContextArray initial = mb.contexts;
      if (cabac) {
        WriteMacroblockCabac(mb.context);
      } else {
        WriteMacroblockCavlc(mb.context);
      }
      const std::vector<uint8_t> bytes = mb.Finish();
      test::BitReader reader(bytes.data(), bytes.size());
      test::BitReader arithmetic(bytes.data(), bytes.size());
      test::CabacDecoder decoder(arithmetic);  // reads the CABAC slice data; `reader` the CAVLC one
      auto decoderContext = [&initial](int index) {
        const CabacContextState state = initial.states[index];
        return test::DecoderContext{CabacStateIndex(state), CabacStateMps(state)};
      };
      test::DecoderContext mbType = decoderContext(cabac_ctx::kMbTypeI);
      test::DecoderContext transform = decoderContext(cabac_ctx::kTransform8x8);
      test::DecoderContext flag = decoderContext(cabac_ctx::kPrevIntraMode);
      test::DecoderContext rem = decoderContext(cabac_ctx::kRemIntraMode);
      if (cabac) {
        ASSERT_EQ(decoder.Decision(mbType), 0);  // I_NxN
        ASSERT_EQ(decoder.Decision(transform), transform8x8);
      } else {
        ASSERT_EQ(reader.Ue(), 0u);
        ASSERT_EQ(static_cast<int>(reader.Bit()), transform8x8);
      }
      constexpr int kZigzagRaster[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
      for (int k = 0; k < 16; k += transform8x8 ? 4 : 1) {
        const IntraModePair& pair = modes[kZigzagRaster[k]];
        const int prevFlag = cabac ? decoder.Decision(flag) : reader.Bit();
        ASSERT_EQ(prevFlag, pair.chosen == pair.predicted ? 1 : 0) << "block " << k;
        if (prevFlag) continue;
        int value = 0;
        if (cabac) {
          for (int b = 0; b < 3; ++b) value |= decoder.Decision(rem) << b;
        } else {
          value = static_cast<int>(reader.Bits(3));
        }
        const int decoded = value < pair.predicted ? value : value + 1;
        EXPECT_EQ(decoded, pair.chosen) << "block " << k;
      }
    }
  }
}

// 4:4:4 follows the chroma DC plus AC syntax: the counter and the estimator agree with the writers.
TEST(ChromaFormat444, CountsAndEstimatesMatchTheWriters) {
  std::mt19937 random(444);
  for (int trial = 0; trial < 40; ++trial) {
    for (uint32_t cabac : {0u, 1u}) {
      SingleMacroblock mb;
      mb.sps.chroma_format_idc = 3;
      mb.pps.entropy_coding_mode_flag = cabac;
      mb.pps.transform_8x8_mode_flag = 1;
      int16_t dc[16] = {};
      int16_t levels[256] = {};
      int16_t chromaDc[2][16] = {};
      int16_t chromaAc[2][256] = {};
      uint32_t codedMask = 0;
      for (int b = 0; b < 16; ++b) {
        if (random() % 2) {
          levels[16 * b + random() % 16] = static_cast<int16_t>(static_cast<int>(random() % 41) - 20);
        }
        if (std::any_of(levels + 16 * b, levels + 16 * b + 16, [](int16_t v) { return v; })) {
          codedMask |= 1u << (15 - b);
        }
      }
      MacroblockDecision decision;
      decision.mbFlags = MB_INTRA_NXN;
      decision.qp = static_cast<int>(random() % 52);
      IntraModePair modes[16];
      for (auto& m : modes) m = {static_cast<uint8_t>(random() % 9), static_cast<uint8_t>(random() % 9)};
      decision.luma = {dc, levels, 15, 0, codedMask, modes};
      for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 16; ++i)
          chromaDc[c][i] = static_cast<int16_t>(random() % 3 == 0 ? random() % 9 : 0);
        for (int b = 0; b < 16; ++b) {
          if (random() % 3 == 0)
            chromaAc[c][16 * b + 1 + random() % 15] = static_cast<int16_t>(random() % 7 + 1);
          if (std::any_of(chromaAc[c] + 16 * b + 1, chromaAc[c] + 16 * b + 16, [](int16_t v) { return v; })) {
            decision.chroma.acMask[c] |= 1u << (15 - b);
          }
        }
        decision.chroma.dcLevels[c] = chromaDc[c];
        decision.chroma.acLevels[c] = chromaAc[c];
        decision.chroma.dcNonzero[c] =
            std::any_of(chromaDc[c], chromaDc[c] + 16, [](int16_t v) { return v; });
      }
      decision.chroma.cbpBits = 0x20;
      decision.intraChromaPredMode = random() % 4;
      PackingParams params;
      params.chromaFormatIdc = 3;
      params.entropyCodingModeFlag = cabac;
      PackMacroblockInfo(decision, params, mb.record, nullptr);
      const int16_t* end = PackMacroblockCoefficients(decision, params, mb.record, mb.store.data());
      mb.Start(kSliceI, 30);
      EntropyWriterContext twin = mb.context;
      CabacContextArray estimation = mb.contexts;
      twin.headerContexts = estimation.Header();
      twin.residualContexts = estimation.Residual();
      const int64_t estimate = cabac ? EstimateMacroblockBitsCabac(twin) : CountMacroblockBitsCavlc(twin);
      const uint32_t bits = cabac ? WriteMacroblockCabac(mb.context) : WriteMacroblockCavlc(mb.context);
      EXPECT_EQ(mb.context.coefficientReader, end);
      EXPECT_EQ(twin.coefficientReader, end);
      if (cabac) {
        EXPECT_NEAR(static_cast<double>(estimate), static_cast<double>(bits), 0.05 * bits + 4);
      } else {
        EXPECT_EQ(estimate, static_cast<int64_t>(bits));
      }
      EXPECT_EQ(std::memcmp(estimation.states, mb.contexts.states, sizeof(estimation.states)), 0);
    }
  }
}

// Every level nonzero, in a store that ends at the macroblock's last value: the CABAC coders read each
// block at the full length of its class, which stays within such a store, and the estimator follows the
// writer through blocks whose last level lies at their last position (no last flag is coded). With
// every block coded the estimate also shows that it stays within its type's context span.
TEST(CabacWriter, FullBlocksAtTheEndOfAnExactStore) {
  struct Case {
    uint32_t chromaFormat;
    uint32_t flags;
  } const cases[] = {{1, MB_INTRA_NXN},
                     {1, MB_INTRA_16X16},
                     {2, MB_INTRA_NXN | MB_TRANSFORM_8X8},
                     {2, MB_INTRA_16X16},
                     {3, MB_INTRA_NXN},
                     {3, MB_INTRA_NXN | MB_TRANSFORM_8X8},
                     {1, MB_INTRA_NXN | MB_FIELD},
                     {1, MB_INTRA_NXN | MB_TRANSFORM_8X8 | MB_FIELD},
                     {2, MB_INTRA_16X16 | MB_FIELD}};
  std::mt19937 random(7);
  auto level = [&] {
    const int magnitudes[] = {1, 1, 2, 3, 15, 16, 40};
    const int magnitude = magnitudes[random() % 7];
    return static_cast<int16_t>(random() % 2 ? magnitude : -magnitude);
  };
  for (const Case& c : cases) {
    SingleMacroblock mb;
    mb.sps.chroma_format_idc = c.chromaFormat;
    mb.pps.entropy_coding_mode_flag = 1;
    mb.pps.transform_8x8_mode_flag = 1;
    int16_t dc[16];
    int16_t levels[256];
    int16_t chromaDc[2][16];
    int16_t chromaAc[2][256];
    for (int16_t& v : dc) v = level();
    for (int16_t& v : levels) v = level();
    for (int k = 0; k < 2; ++k) {
      for (int16_t& v : chromaDc[k]) v = level();
      for (int16_t& v : chromaAc[k]) v = level();
    }
    IntraModePair modes[16];
    for (auto& m : modes) m = {2, 2};
    const bool intra16x16 = (c.flags & MB_INTRA_16X16) != 0;
    MacroblockDecision decision;
    decision.mbFlags = c.flags;
    decision.qp = 20;
    decision.intra16x16PredMode = 2;
    decision.luma = {dc, levels, 15, intra16x16 ? 1u : 0u, 0xffff, modes};
    const int chromaBlocks = 4 << (c.chromaFormat - 1);
    for (int k = 0; k < 2; ++k) {
      decision.chroma.dcLevels[k] = chromaDc[k];
      decision.chroma.acLevels[k] = chromaAc[k];
      decision.chroma.dcNonzero[k] = 1;
      decision.chroma.acMask[k] = (1u << chromaBlocks) - 1;
    }
    decision.chroma.cbpBits = 0x20;
    PackingParams params;
    params.chromaFormatIdc = c.chromaFormat;
    params.entropyCodingModeFlag = 1;
    PackMacroblockInfo(decision, params, mb.record, nullptr);
    const ptrdiff_t count =
        PackMacroblockCoefficients(decision, params, mb.record, mb.store.data()) - mb.store.data();
    const int chromaCount = 2 * chromaBlocks * 16;
    ASSERT_EQ(count, 256 + chromaCount) << c.chromaFormat;
    mb.store = std::vector<int16_t>(mb.store.begin(), mb.store.begin() + count);
    mb.Start(kSliceI, 30);
    const CabacContextArray start = mb.contexts;
    const EntropyWriterContext startContext = mb.context;
    EntropyWriterContext twin = mb.context;
    CabacContextArray estimation = mb.contexts;
    twin.headerContexts = estimation.Header();
    twin.residualContexts = estimation.Residual();
    const int64_t estimate = EstimateMacroblockBitsCabac(twin);
    const uint32_t bits = WriteMacroblockCabac(mb.context);
    EXPECT_EQ(mb.context.coefficientReader, mb.store.data() + count);
    EXPECT_EQ(twin.coefficientReader, mb.store.data() + count);
    EXPECT_NEAR(static_cast<double>(estimate), static_cast<double>(bits), 0.05 * bits + 4);
    EXPECT_EQ(std::memcmp(estimation.states, mb.contexts.states, sizeof(estimation.states)), 0);

    // Started from the span alone, other states of another slice, the estimate is the same, and the
    // span taken back into the start states gives those of the whole copy.
    const CabacContextArray::Span span = CandidateContextSpan(c.flags);
    CabacContextArray spanned;
    InitSliceCabacContexts(spanned, kSliceP, 3);
    spanned.CopySpan(start, span);
    EntropyWriterContext spanTwin = startContext;
    spanTwin.headerContexts = spanned.Header();
    spanTwin.residualContexts = spanned.Residual();
    EXPECT_EQ(EstimateMacroblockBitsCabac(spanTwin), estimate) << c.chromaFormat << " " << c.flags;
    CabacContextArray running = start;
    running.CopySpan(spanned, span);
    EXPECT_EQ(std::memcmp(running.states, estimation.states, sizeof(running.states)), 0)
        << c.chromaFormat << " " << c.flags;

    // Given a cost limit, the estimate may stop once it reaches it: at or above the limit, at most the
    // full cost, and the full cost when the limit lies above it; a limit of 0 ends it after the header.
    auto limitedCost = [&](uint64_t limit) {
      CabacContextArray limited = start;
      EntropyWriterContext limitedTwin = startContext;
      limitedTwin.headerContexts = limited.Header();
      limitedTwin.residualContexts = limited.Residual();
      limitedTwin.costLimit = limit;
      return EstimateMacroblockCostCabac(limitedTwin);
    };
    const uint64_t fullCost = limitedCost(UINT64_MAX);
    EXPECT_EQ(static_cast<int64_t>((fullCost + 32768) >> 16), estimate);
    for (const uint64_t limit : {uint64_t{0}, fullCost / 3, fullCost / 2, fullCost, fullCost + 1}) {
      const uint64_t cost = limitedCost(limit);
      EXPECT_GE(cost, std::min(limit, fullCost)) << c.chromaFormat << " " << c.flags << " " << limit;
      EXPECT_LE(cost, fullCost);
      if (limit == 0) {
        EXPECT_LT(cost, fullCost);
      }
      if (limit > fullCost) {
        EXPECT_EQ(cost, fullCost);
      }
    }

    // In two steps: the syntax before the residual reads none of the residual's counts, so it costs the
    // same on a record whose residual is not packed yet; the residual step, on the packed record and
    // the states the first step left, completes the whole estimate.
    MacroblockInfo unpacked = mb.record;
    std::memset(unpacked.codedBits, 0, sizeof(unpacked.codedBits));
    std::memset(unpacked.totalCoeff, 0, sizeof(unpacked.totalCoeff));
    std::memset(unpacked.dcTotalCoeff, 0, sizeof(unpacked.dcTotalCoeff));
    CabacContextArray stepped = start;
    EntropyWriterContext steppedTwin = startContext;
    steppedTwin.headerContexts = stepped.Header();
    steppedTwin.residualContexts = stepped.Residual();
    steppedTwin.currentRecord = &unpacked;
    const uint64_t prefixCost = EstimateMacroblockPrefixCostCabac(steppedTwin);
    EXPECT_GT(prefixCost, 0u);
    EXPECT_LT(prefixCost, fullCost);
    steppedTwin.currentRecord = &mb.record;
    EXPECT_EQ(EstimateMacroblockResidualCostCabac(steppedTwin, prefixCost), fullCost)
        << c.chromaFormat << " " << c.flags;
    EXPECT_EQ(std::memcmp(stepped.states, estimation.states, sizeof(stepped.states)), 0);
  }
}

// An inter macroblock's estimate may also stop within the syntax before its residual (after the type,
// after the motion): at or above its limit, at most the full cost, and the full cost above it.
TEST(CabacWriter, LimitedInterEstimateStopsWithinItsLimitAndFullCost) {
  SingleMacroblock mb;
  mb.pps.entropy_coding_mode_flag = 1;
  const MotionRecord motion[2][4] = {{{40, -22, 0, 0}, {-3, 5, 0, 0}, {17, 0, -1, 0}, {0, -90, 0, 0}},
                                     {{12, 3, 0, 0}, {0, 0, -1, 0}, {-60, 8, 0, 0}, {2, 2, 0, 0}}};
  const MotionRecord predictors[2][4] = {};
  MacroblockDecision decision;
  decision.mbFlags = MB_INTER_8X8;
  decision.qp = 26;
  decision.inter = {.motion = motion, .predictors = predictors, .partitionKind = 3};
  PackingParams params;
  params.sliceType = kSliceB;
  params.entropyCodingModeFlag = 1;
  PackCandidateInfo(decision, params, mb.record);
  mb.Start(kSliceB, 26);
  mb.context.numRefActive[0] = mb.context.numRefActive[1] = 1;
  const CabacContextArray start = mb.contexts;
  auto limitedCost = [&](uint64_t limit) {
    CabacContextArray limited = start;
    EntropyWriterContext twin = mb.context;
    twin.headerContexts = limited.Header();
    twin.residualContexts = limited.Residual();
    twin.costLimit = limit;
    return EstimateMacroblockCostCabac(twin);
  };
  const uint64_t fullCost = limitedCost(UINT64_MAX);
  EXPECT_GT(fullCost, uint64_t{40} << 16);
  EXPECT_LT(limitedCost(1), fullCost / 4);  // the type and sub-types alone
  for (uint64_t limit = 0; limit <= fullCost; limit += fullCost / 50 + 1) {
    const uint64_t cost = limitedCost(limit);
    EXPECT_GE(cost, limit) << limit;
    EXPECT_LE(cost, fullCost) << limit;
  }
  EXPECT_EQ(limitedCost(fullCost + 1), fullCost);
}

// A skipped macroblock codes macroblock-layer bins alone: estimated from its span, with the other states
// of another slice, it costs the same, and the span taken back gives the states of the whole copy.
TEST(CabacWriter, SkippedMacroblockStaysInItsSpan) {
  for (const uint32_t sliceType : {kSliceP, kSliceB}) {
    for (const uint32_t field : {0u, MB_FIELD}) {
      SingleMacroblock mb;
      mb.pps.entropy_coding_mode_flag = 1;
      const MotionRecord motion[2][4] = {{{4, -2, 0, 0}, {4, -2, 0, 0}, {4, -2, 0, 0}, {4, -2, 0, 0}},
                                         {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}}};
      MacroblockDecision decision;
      decision.mbFlags = MB_SKIP | field;
      decision.qp = 26;
      decision.inter.motion = motion;
      decision.inter.predictors = motion;
      PackingParams params;
      params.sliceType = sliceType;
      params.entropyCodingModeFlag = 1;
      PackCandidateInfo(decision, params, mb.record);
      mb.Start(sliceType, 26);

      CabacContextArray whole = mb.contexts;
      EntropyWriterContext twin = mb.context;
      twin.headerContexts = whole.Header();
      twin.residualContexts = whole.Residual();
      const uint64_t estimate = EstimateMacroblockCostCabac(twin);
      EXPECT_GT(estimate, 0u);

      const CabacContextArray::Span span = CandidateContextSpan(decision.mbFlags);
      CabacContextArray spanned;
      InitSliceCabacContexts(spanned, kSliceI, 3);
      spanned.CopySpan(mb.contexts, span);
      EntropyWriterContext spanTwin = mb.context;
      spanTwin.headerContexts = spanned.Header();
      spanTwin.residualContexts = spanned.Residual();
      EXPECT_EQ(EstimateMacroblockCostCabac(spanTwin), estimate) << sliceType << " " << field;
      CabacContextArray running = mb.contexts;
      running.CopySpan(spanned, span);
      EXPECT_EQ(std::memcmp(running.states, whole.states, sizeof(running.states)), 0)
          << sliceType << " " << field;
    }
  }
}

// The engine's bin count, which bounds a picture's size, counts every bin of a residual block: its
// coded_block_flag (none for 8x8 luma), each significance and last flag that is coded, and each level's
// prefix, escape and sign bins.
TEST(CabacWriter, ResidualBlockCountsEveryBin) {
  struct Case {
    int blockClass;
    std::vector<int16_t> values;  // by index in the block, zeros after
    uint32_t bins;
  } const cases[] = {
      {kBlockLuma4x4, {}, 1},           // coded_block_flag alone
      {kBlockLuma4x4, {3, 0, -1}, 12},  // 1 + map 5 + levels 2 and 4
      {kBlockLuma4x4, {14}, 18},        // 12 ones and a zero after the first bin
      {kBlockLuma4x4, {15}, 19},        // 13 ones, then an escape of one bin
      {kBlockLuma4x4, {-20}, 23},       // an escape of five bins
      {kBlockLuma4x4, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 18},  // last flags implied
      {kBlockIntra16x16Ac, {0, 0, 5}, 11},
      {kBlockChromaDc420, {1, -2, 1, 1}, 16},  // every position: the last value's flags implied
      {kBlockChromaDc422, {0, 2, 0, 0, 1}, 13},
      {kBlockLuma8x8, {2}, 5},  // no coded_block_flag
  };
  for (const Case& c : cases) {
    SingleMacroblock mb;
    mb.pps.entropy_coding_mode_flag = 1;
    mb.record.mbFlags = MB_INTRA_NXN;
    std::copy(c.values.begin(), c.values.end(), mb.store.begin());
    mb.Start(kSliceI, 26);
    const int count =
        static_cast<int>(std::count_if(c.values.begin(), c.values.end(), [](int16_t v) { return v != 0; }));
    const uint32_t before = mb.engine.binCount;
    WriteResidualBlockCabac(mb.context, c.blockClass, 0, 0, 0, count);
    EXPECT_EQ(mb.engine.binCount - before, c.bins) << c.blockClass << " " << c.values.size();
  }
  // An 8x8 block whose last value is at its last position: 63 significance flags, one last flag.
  SingleMacroblock mb;
  mb.pps.entropy_coding_mode_flag = 1;
  mb.record.mbFlags = MB_INTRA_NXN | MB_TRANSFORM_8X8;
  mb.store[0] = 2;
  mb.store[63] = -1;
  mb.Start(kSliceI, 26);
  WriteResidualBlockCabac(mb.context, kBlockLuma8x8, 0, 0, 0, 2);
  EXPECT_EQ(mb.engine.binCount, 69u);
}

}  // namespace
}  // namespace tvh
