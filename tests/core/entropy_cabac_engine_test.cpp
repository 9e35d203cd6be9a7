#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "core/bitstream/bit_writer.h"
#include "core/entropy/cabac_bin_limit.h"
#include "core/entropy/cabac_contexts.h"
#include "core/entropy/cabac_engine.h"
#include "core/entropy/entropy_writer_context.h"
#include "entropy_test_support.h"

namespace tvh {
namespace {

enum class Op { kDecision, kBypass, kBypassBits, kTerminateZero, kPcmBreak };

struct Step {
  Op op;
  int context;
  uint32_t value;
  int count;
};

// A random mix of all engine operations, with contexts that are often far from equiprobable so that
// long runs of outstanding bits and 0xff bytes occur.
std::vector<Step> RandomSteps(uint32_t seed, int length) {
  std::mt19937 random(seed);
  std::vector<Step> steps;
  for (int i = 0; i < length; ++i) {
    const int kind = static_cast<int>(random() % 100);
    Step step{Op::kDecision, static_cast<int>(random() % 8), 0, 0};
    if (kind < 70) {
      // Contexts 0..3 mostly code their MPS, 4..7 are random.
      step.value = step.context < 4 ? (random() % 64 == 0) : random() & 1;
    } else if (kind < 85) {
      step.op = Op::kBypass;
      step.value = random() & 1;
    } else if (kind < 95) {
      step.op = Op::kBypassBits;
      step.count = 1 + static_cast<int>(random() % 16);
      step.value = static_cast<uint32_t>(random()) & ((1u << step.count) - 1);
    } else if (kind < 99) {
      step.op = Op::kTerminateZero;
    } else {
      step.op = Op::kPcmBreak;
      step.count = 1 + static_cast<int>(random() % 5);
      step.value = static_cast<uint32_t>(random());
    }
    steps.push_back(step);
  }
  return steps;
}

// Contexts 0..3 start at the MPS 1 or 0 and a high state; 4..7 equiprobable.
CabacContextState InitialState(int context) {
  return context < 4 ? CabacStateByte(50 + context, context & 1) : CabacStateByte(0, context & 1);
}

TEST(CabacEngine, DecodesBackWithAnIndependentDecoderAndCountsEveryBit) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    const std::vector<Step> steps = RandomSteps(seed, seed % 10 == 0 ? 20000 : 2000);
    BitWriter writer;
    BitWriterOpen(&writer, 1 << 16, nullptr, nullptr);
    CabacEngine engine;
    CabacEngineInit(engine);
    engine.writer = &writer;
    CabacContextState states[8];
    for (int c = 0; c < 8; ++c) states[c] = InitialState(c);
    uint32_t pcmBits = 0;
    for (const Step& step : steps) {
      switch (step.op) {
        case Op::kDecision:
          engine.EncodeDecision(states[step.context], static_cast<int>(step.value));
          break;
        case Op::kBypass:
          engine.EncodeBypass(static_cast<int>(step.value));
          break;
        case Op::kBypassBits:
          engine.EncodeBypassBits(step.value, step.count);
          break;
        case Op::kTerminateZero:
          engine.EncodeTerminate(0);
          break;
        case Op::kPcmBreak:
          engine.EncodeTerminate(1);
          engine.Flush();
          for (int b = 0; b < step.count; ++b)
            BitWriterPutBits(&writer, (step.value >> (8 * (b % 4))) & 0xff, 8);
          pcmBits += 8 * step.count;
          CabacEngineInit(engine);
          break;
      }
    }
    engine.EncodeTerminate(1);
    engine.Flush();
    ASSERT_FALSE(BitWriterFailed(&writer));
    const int bytes = BitWriterBytes(&writer);
    EXPECT_EQ(engine.bitCount + pcmBits, 8u * static_cast<uint32_t>(bytes)) << "seed " << seed;

    test::BitReader reader(writer.bufferStart, static_cast<size_t>(bytes));
    test::CabacDecoder decoder(reader);
    test::DecoderContext contexts[8];
    for (int c = 0; c < 8; ++c) {
      contexts[c] = {CabacStateIndex(InitialState(c)), CabacStateMps(InitialState(c))};
    }
    int index = 0;
    for (const Step& step : steps) {
      switch (step.op) {
        case Op::kDecision:
          ASSERT_EQ(decoder.Decision(contexts[step.context]), static_cast<int>(step.value))
              << "seed " << seed << " step " << index;
          break;
        case Op::kBypass:
          ASSERT_EQ(decoder.Bypass(), static_cast<int>(step.value)) << "seed " << seed;
          break;
        case Op::kBypassBits: {
          uint32_t value = 0;
          for (int b = 0; b < step.count; ++b) value = (value << 1) | static_cast<uint32_t>(decoder.Bypass());
          ASSERT_EQ(value, step.value) << "seed " << seed << " step " << index;
          break;
        }
        case Op::kTerminateZero:
          ASSERT_EQ(decoder.Terminate(), 0) << "seed " << seed;
          break;
        case Op::kPcmBreak:
          ASSERT_EQ(decoder.Terminate(), 1) << "seed " << seed;
          reader.AlignToByte();
          for (int b = 0; b < step.count; ++b) {
            ASSERT_EQ(reader.Bits(8), (step.value >> (8 * (b % 4))) & 0xff) << "seed " << seed;
          }
          decoder.Init();
          break;
      }
      ++index;
    }
    ASSERT_EQ(decoder.Terminate(), 1);
    // The slice data ends with the stop bit of the flush, then zero bits to the byte boundary.
    EXPECT_EQ((reader.Position() + 7) / 8, static_cast<size_t>(bytes)) << "seed " << seed;
    BitWriterClose(&writer, nullptr);
  }
}

TEST(CabacEngine, SliceOfOneTerminateIsStopBitAndPadding) {
  BitWriter writer;
  BitWriterOpen(&writer, 256, nullptr, nullptr);
  CabacEngine engine;
  CabacEngineInit(engine);
  engine.writer = &writer;
  engine.EncodeTerminate(1);
  engine.Flush();
  // codILow 508 after the terminate bin: seven renormalisation steps leave seven outstanding bits that the
  // flush's first bit (0, dropped as the code's first bit) resolves to ones, then bits 0 and 1 (the stop
  // bit): 1111111 0 1, padded with zeros.
  ASSERT_EQ(BitWriterBytes(&writer), 2);
  EXPECT_EQ(writer.bufferStart[0], 0xfe);
  EXPECT_EQ(writer.bufferStart[1], 0x80);
  EXPECT_EQ(engine.bitCount, 16u);
  BitWriterClose(&writer, nullptr);
}

TEST(CabacEngine, TerminateZeroWithRoomChangesOnlyTheRange) {
  CabacEngine engine;
  CabacEngineInit(engine);
  engine.low = 123;
  engine.range = 300;
  engine.EncodeTerminate(0);
  EXPECT_EQ(engine.range, 298u);
  EXPECT_EQ(engine.low, 123u);
  EXPECT_EQ(engine.bitCount, 0u);
}

TEST(CabacCostTable, HoldsTheTellingEntries) {
  // State byte 1 and 126: pStateIdx 0 (both values cost one bit); 125: pStateIdx 62, valMPS 1;
  // 4: pStateIdx 61, valMPS 0.
  EXPECT_EQ(CabacBinCostTable[0][1], 65536u);
  EXPECT_EQ(CabacBinCostTable[1][1], 65536u);
  EXPECT_EQ(CabacBinCostTable[0][126], 65536u);
  EXPECT_NEAR(CabacBinCostTable[0][125], 371051, 2);
  EXPECT_NEAR(CabacBinCostTable[1][125], 1886, 2);
  EXPECT_NEAR(CabacBinCostTable[0][4], 1988, 2);
  EXPECT_NEAR(CabacBinCostTable[1][4], 366122, 2);
}

TEST(CabacCost, RunStepsEqualTheirBinsOneByOne) {
  // Every state and run length of the level and the mvd runs, against the same bins coded one at a time:
  // each run below the longest closes with a zero.
  struct Run {
    int longest;
    void (CabacCost::*step)(CabacContextState&, int);
  };
  for (const Run r : {Run{13, &CabacCost::EncodeLevelRest}, Run{5, &CabacCost::EncodeMvdRest}}) {
    for (int s = 0; s < 128; ++s) {
      for (int ones = 0; ones <= r.longest; ++ones) {
        CabacCost stepped;
        CabacContextState steppedState = static_cast<CabacContextState>(s);
        for (int b = 0; b < ones; ++b) stepped.EncodeDecision(steppedState, 1);
        if (ones < r.longest) stepped.EncodeDecision(steppedState, 0);
        CabacCost run;
        CabacContextState runState = static_cast<CabacContextState>(s);
        (run.*r.step)(runState, ones);
        ASSERT_EQ(run.cost, stepped.cost) << r.longest << ", state " << s << ", ones " << ones;
        ASSERT_EQ(runState, steppedState) << r.longest << ", state " << s << ", ones " << ones;
      }
    }
  }
}

TEST(CabacContexts, InitialisationClipsAndFollowsTheLayout) {
  for (uint32_t sliceType : {kSliceI, kSliceP, kSliceB}) {
    for (int qp : {0, 26, 51}) {
      CabacContextArray contexts;
      InitSliceCabacContexts(contexts, sliceType, qp);
      for (int k = 0; k < kCabacContextCount; ++k) {
        ASSERT_NE(contexts.states[k], 0) << k;
        ASSERT_NE(contexts.states[k], 127) << k;
      }
    }
    // SliceQPY enters clipped to 0..51, as in 9.3.1.1 (a High 10 SliceQPY may lie below 0).
    for (const auto& [outside, clipped] : {std::pair{-12, 0}, std::pair{60, 51}}) {
      CabacContextArray a;
      CabacContextArray b;
      InitSliceCabacContexts(a, sliceType, outside);
      InitSliceCabacContexts(b, sliceType, clipped);
      EXPECT_EQ(std::memcmp(a.states, b.states, sizeof(a.states)), 0) << outside;
    }
  }
  // Anchors of the layout: each index holds the standard's context named for it.
  struct Anchor {
    int index;
    int ctxIdx;
  } const anchors[] = {
      {0, 3},     {4, 6},     {8, 10},    {11, 11},   {15, 14},   {21, 20},   {22, 27},   {26, 30},
      {29, 24},   {34, 21},   {42, 36},   {51, 40},   {54, 42},   {56, 47},   {61, 43},   {69, 53},
      {71, 54},   {76, 59},   {83, 70},   {87, 399},  {90, 60},   {94, 68},   {96, 64},   {100, 73},
      {111, 84},  {112, 85},  {124, 93},  {128, 97},  {136, 227}, {146, 426}, {165, 270}, {166, 232},
      {176, 431}, {189, 265}, {194, 274}, {196, 105}, {212, 120}, {226, 402}, {241, 134}, {256, 149},
      {272, 152}, {286, 277}, {376, 166}, {406, 417}, {466, 338}, {496, 451}, {555, 398},
  };
  for (const Anchor& anchor : anchors) {
    EXPECT_EQ(CabacContextStandardIndex[anchor.index], anchor.ctxIdx) << "index " << anchor.index;
  }
  EXPECT_EQ(CabacContextStandardIndex[3], -1);
  EXPECT_EQ(CabacContextStandardIndex[120], -1);  // luma 8x8 blocks carry no coded_block_flag
  EXPECT_EQ(CabacContextStandardIndex[190], -1);  // chroma DC uses four later-bin contexts
}

TEST(CabacBinLimit, PadsOnlyPicturesWithTooManyBinsAndDoesNotOverflow) {
  // RawMbBits of 8-bit 4:2:0: 256 * 8 + 2 * 64 * 8 = 3072.
  EXPECT_EQ(MinimumVclBytesForBins(0, 3072, 8160), 0);
  EXPECT_EQ(MinimumVclBytesForBins(3072u * 8160 / 32, 3072, 8160), 0);  // exactly at the raw term
  EXPECT_EQ(MinimumVclBytesForBins(3072u * 8160 / 32 + 1, 3072, 8160), 1);
  EXPECT_EQ(MinimumVclBytesForBins(1000000, 0, 1), 93750);
  // 8K at a low QP: 96 x bins no longer fits 32 bits.
  EXPECT_EQ(MinimumVclBytesForBins(60000000, 3072, 129600),
            (96 * int64_t{60000000} - 3 * 3072 * int64_t{129600} + 1023) / 1024);
}

}  // namespace
}  // namespace tvh
