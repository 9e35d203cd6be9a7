// The named 8-bit building blocks of the SSE2 and AVX tiers against the reference transform and
// quantiser, on random and extreme blocks at every qp_per, with random multiplier, rounding and
// scale tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/transform/residual_blocks.h"
#include "core/transform/residual_ref.h"
#include "core/transform/transform_core.h"

namespace tvh::transform {
namespace {

struct BlockSet {
  const char* name;
  bool supported;
  decltype(&ResidualFdct4x4Pairs_sse2) pairs;
  decltype(&QuantAc4x4Pairs_sse2) quantAc;
  decltype(&ResidualFdctQuant4x4_sse2) forwardQuant;
  decltype(&ResidualFdctQuant4x4Pair_sse2) forwardQuantPair;
  decltype(&ReconstructBlock4x4_sse2) reconstruct;
  decltype(&ReconstructPair4x4_sse2) reconstructPair;
  decltype(&ReconstructPair4x4KeepDc_sse2) reconstructKeepDc;
  decltype(&Residual8x8Block_sse2) residual8;
  decltype(&Quant8x8_sse2) quant8;
  decltype(&Dequant8x8_sse2) dequant8;
  decltype(&AddResidual8x8_sse2) add8;
};

std::vector<BlockSet> Sets() {
  return {{"sse2", true, ResidualFdct4x4Pairs_sse2, QuantAc4x4Pairs_sse2, ResidualFdctQuant4x4_sse2,
           ResidualFdctQuant4x4Pair_sse2, ReconstructBlock4x4_sse2, ReconstructPair4x4_sse2,
           ReconstructPair4x4KeepDc_sse2, Residual8x8Block_sse2, Quant8x8_sse2, Dequant8x8_sse2,
           AddResidual8x8_sse2},
          {"avx", __builtin_cpu_supports("avx") != 0, ForwardTransform4x4Pairs_avx, QuantiseAc4x4Pairs_avx,
           ForwardQuant4x4_avx, ForwardQuant4x4Pair_avx, Reconstruct4x4_avx, Reconstruct4x4Pair_avx,
           Reconstruct4x4PairKeepDc_avx, Residual8x8_avx, Quantise8x8_avx, Dequantise8x8_avx,
           AddResidual8x8_avx}};
}

// Tables of one round: 4x4 rows of 8 (the last four repeating the first four), 8x8 raster.
struct Tables {
  alignas(16) uint16_t mul4[32], scale4[32], mul8[64], scale8[64];
  alignas(16) uint32_t round4[16], round8[64];
};

Tables RandomTables(std::mt19937& rng, uint32_t qpPer) {
  Tables t;
  auto u16 = [&](int lo, int hi) {
    return static_cast<uint16_t>(std::uniform_int_distribution<int>(lo, hi)(rng));
  };
  for (int i = 0; i < 16; ++i) {
    const int at = 8 * (i / 4) + i % 4;
    t.mul4[at] = t.mul4[at + 4] = u16(1, 65535);
    t.scale4[at] = t.scale4[at + 4] = u16(1, 6400);
    t.round4[i] = std::uniform_int_distribution<uint32_t>(0, (1u << (qpPer + 15)) - 1)(rng);
  }
  for (int i = 0; i < 64; ++i) {
    t.mul8[i] = u16(1, 65535);
    t.scale8[i] = u16(1, 8200);
    t.round8[i] = std::uniform_int_distribution<uint32_t>(0, (1u << (qpPer + 16)) - 1)(rng);
  }
  return t;
}

// Samples: random, or all at one extreme against the other.
void FillSamples(std::mt19937& rng, int kind, uint8_t* src, uint8_t* pred, int n) {
  for (int i = 0; i < n; ++i) {
    src[i] = kind == 0 ? static_cast<uint8_t>(rng()) : kind == 1 ? 255 : 0;
    pred[i] = kind == 0 ? static_cast<uint8_t>(rng()) : kind == 1 ? 0 : 255;
  }
}

// One 4x4 block of the reference: forward transform of the residual at (x0, y0) of a plane.
void ReferenceForward(const uint8_t* src, const uint8_t* pred, int stride, int16_t* block) {
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      block[4 * y + x] = static_cast<int16_t>(src[y * stride + x] - pred[y * stride + x]);
  ref::ForwardCore4x4(block, 1);
}

// Reference reconstruction of one block from its (already dequantised) coefficients.
void ReferenceReconstruct(int16_t* block, const uint8_t* pred, int predStride, uint8_t* out, int outStride) {
  ref::InverseCore4x4(block, 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      out[y * outStride + x] = static_cast<uint8_t>(
          std::clamp(pred[y * predStride + x] + ref::ResidualOf(block[4 * y + x]), 0, 255));
}

int16_t Dequant(int16_t level, uint16_t scale, uint32_t qpPer, int shift) {
  return Saturate16(shift == 4 ? DequantiseLevel<4>(level, scale, qpPer)
                               : DequantiseLevel<6>(level, scale, qpPer));
}

TEST(NamedResidualBlocks, FourByFourBlocksEqualTheReference) {
  std::mt19937 rng(4);
  for (const BlockSet& set : Sets()) {
    if (!set.supported) continue;
    for (uint32_t qpPer = 0; qpPer <= 8; ++qpPer)
      for (int kind = 0; kind < 3; ++kind)
        for (int round = 0; round < 4; ++round) {
          SCOPED_TRACE(std::string(set.name) + " qp_per " + std::to_string(qpPer) + " kind " +
                       std::to_string(kind));
          const Tables t = RandomTables(rng, qpPer);
          const uint32_t qbits = qpPer + 15;
          alignas(16) uint8_t src[16 * 16], pred[16 * 16];
          FillSamples(rng, kind, src, pred, 256);

          // Pairs of an 8x8 area at stride 8 (the chroma table), then their AC levels.
          alignas(16) int16_t pairs[64];
          const int32_t steps[2] = {32, 32};
          set.pairs(src, pred, pairs, 8, 4, steps);
          int16_t expected[4][16];
          for (int b = 0; b < 4; ++b)
            ReferenceForward(src + 32 * (b / 2) + 4 * (b % 2), pred + 32 * (b / 2) + 4 * (b % 2), 8,
                             expected[b]);
          for (int b = 0; b < 4; ++b)
            for (int i = 0; i < 16; ++i)
              ASSERT_EQ(pairs[32 * (b / 2) + 8 * (i / 4) + 4 * (b % 2) + i % 4], expected[b][i])
                  << "pair block " << b;
          const uint32_t mask = set.quantAc(pairs, t.mul4, t.round4, qbits, 4);
          uint32_t expectedMask = 0;
          for (int b = 0; b < 4; ++b) {
            bool nonzero = false;
            for (int i = 0; i < 16; ++i) {
              const int16_t want =
                  i == 0 ? expected[b][0]
                         : QuantiseLevel(expected[b][i], t.mul4[8 * (i / 4) + i % 4], t.round4[i], qbits);
              nonzero |= i != 0 && want != 0;
              ASSERT_EQ(pairs[32 * (b / 2) + 8 * (i / 4) + 4 * (b % 2) + i % 4], want) << "AC level " << i;
            }
            expectedMask = (expectedMask << 1) | (nonzero ? 1u : 0u);
          }
          EXPECT_EQ(mask, expectedMask);

          // One packed block: levels, then its reconstruction.
          alignas(16) int16_t levels[16];
          const uint32_t any = set.forwardQuant(src, pred, levels, t.mul4, t.round4, qbits);
          int16_t block[16], want[16];
          ReferenceForward(src, pred, 4, block);
          bool wantAny = false;
          for (int i = 0; i < 16; ++i) {
            want[i] = QuantiseLevel(block[i], t.mul4[8 * (i / 4) + i % 4], t.round4[i], qbits);
            wantAny |= want[i] != 0;
            ASSERT_EQ(levels[i], want[i]) << "level " << i;
          }
          EXPECT_EQ(any != 0, wantAny);
          alignas(16) uint8_t recon[16 * 4], wantRecon[16 * 4];
          set.reconstruct(levels, pred, recon, t.scale4, qpPer);
          for (int i = 0; i < 16; ++i) block[i] = Dequant(want[i], t.scale4[8 * (i / 4) + i % 4], qpPer, 4);
          ReferenceReconstruct(block, pred, 4, wantRecon, 16);
          for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
              ASSERT_EQ(recon[16 * y + x], wantRecon[16 * y + x]) << "recon " << x << "," << y;

          // One pair at stride 16, and its reconstruction with and without kept DC values.
          alignas(16) int16_t pair[32];
          const uint32_t bits = set.forwardQuantPair(src, pred, pair, t.mul4, t.round4, qbits);
          uint32_t wantBits = 0;
          int16_t pairWant[2][16];
          for (int b = 0; b < 2; ++b) {
            ReferenceForward(src + 4 * b, pred + 4 * b, 16, block);
            bool nonzero = false;
            for (int i = 0; i < 16; ++i) {
              pairWant[b][i] = QuantiseLevel(block[i], t.mul4[8 * (i / 4) + i % 4], t.round4[i], qbits);
              nonzero |= pairWant[b][i] != 0;
              ASSERT_EQ(pair[8 * (i / 4) + 4 * b + i % 4], pairWant[b][i]);
            }
            wantBits = (wantBits << 1) | (nonzero ? 1u : 0u);
          }
          EXPECT_EQ(bits, wantBits);
          for (int keepDc = 0; keepDc < 2; ++keepDc) {
            alignas(16) uint8_t out[16 * 4], wantOut[16 * 4];
            if (keepDc)
              set.reconstructKeepDc(pair, pred, out, t.scale4, qpPer, 16);
            else
              set.reconstructPair(pair, pred, out, t.scale4, qpPer);
            for (int b = 0; b < 2; ++b) {
              for (int i = 0; i < 16; ++i)
                block[i] = keepDc && i == 0
                               ? pairWant[b][0]
                               : Dequant(pairWant[b][i], t.scale4[8 * (i / 4) + i % 4], qpPer, 4);
              ReferenceReconstruct(block, pred + 4 * b, 16, wantOut + 4 * b, 16);
            }
            for (int y = 0; y < 4; ++y)
              for (int x = 0; x < 8; ++x)
                ASSERT_EQ(out[16 * y + x], wantOut[16 * y + x]) << "keepDc " << keepDc;
          }
        }
  }
}

TEST(NamedResidualBlocks, EightByEightStepsEqualTheReference) {
  std::mt19937 rng(8);
  for (const BlockSet& set : Sets()) {
    if (!set.supported) continue;
    for (uint32_t qpPer = 0; qpPer <= 8; ++qpPer)
      for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(std::string(set.name) + " qp_per " + std::to_string(qpPer) + " kind " +
                     std::to_string(kind));
        const Tables t = RandomTables(rng, qpPer);
        alignas(16) uint8_t src[16 * 8], pred[16 * 8];
        FillSamples(rng, kind, src, pred, 128);
        alignas(16) int16_t coef[64], wantCoef[64];
        set.residual8(src, pred, coef, 16);
        for (int i = 0; i < 64; ++i)
          wantCoef[i] = static_cast<int16_t>(src[16 * (i / 8) + i % 8] - pred[16 * (i / 8) + i % 8]);
        ASSERT_EQ(0, std::memcmp(coef, wantCoef, sizeof(coef)));
        ref::ForwardCore8x8(coef, 1);
        std::memcpy(wantCoef, coef, sizeof(coef));
        const uint32_t any = set.quant8(coef, t.mul8, t.round8, qpPer + 16);
        bool wantAny = false;
        for (int i = 0; i < 64; ++i) {
          const int16_t level = QuantiseLevel(wantCoef[i], t.mul8[i], t.round8[i], qpPer + 16);
          wantAny |= level != 0;
          ASSERT_EQ(coef[i], level) << "level " << i;
        }
        EXPECT_EQ(any, wantAny ? 1u : 0u);
        alignas(16) int16_t deq[64];
        set.dequant8(deq, coef, t.scale8, qpPer);
        for (int i = 0; i < 64; ++i)
          ASSERT_EQ(deq[i], Dequant(coef[i], t.scale8[i], qpPer, 6)) << "dequantised " << i;
        ref::InverseCore8x8(deq, 1);
        alignas(16) uint8_t recon[16 * 8];
        set.add8(deq, pred, recon, 16);
        for (int i = 0; i < 64; ++i)
          ASSERT_EQ(recon[16 * (i / 8) + i % 8],
                    std::clamp(pred[16 * (i / 8) + i % 8] + ref::ResidualOf(deq[i]), 0, 255));
      }
  }
}

}  // namespace
}  // namespace tvh::transform
