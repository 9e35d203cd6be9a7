// The named building blocks of the SSE2 and AVX tiers against the reference transform and
// quantiser, on random and extreme blocks at every qp_per, with random multiplier, rounding and
// scale tables: the 8-bit blocks, the 16-bit blocks at 9 and 10 bits, and the DC stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "core/transform/residual_blocks.h"
#include "core/transform/residual_ref.h"
#include "core/transform/transform_core.h"
#include "h264/scan_tables.h"

namespace tvh::transform {
namespace {

// The functions of one instruction tier. Each field takes its type from the SSE2 function, so a
// function of another tier must have exactly the same signature or the table does not compile.
struct BlockSet {
  const char* name;
  // Must be tested before any pointer of the set is called, since running AVX code on a processor
  // without it raises an illegal instruction fault.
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

// The initialisers are positional and have to follow the field order of BlockSet. Both tiers are
// listed even when the processor lacks one; the tests skip it through the supported flag.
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
  // The 16-byte alignment lets the SSE2 and AVX blocks use aligned loads on the tables.
  alignas(16) uint16_t mul4[32], scale4[32], mul8[64], scale8[64];
  alignas(16) uint32_t round4[16], round8[64];
};

// Draws one set of tables for a given qp_per. All values come from the caller's generator, so
// adding or reordering a draw changes the data of every later round.
Tables RandomTables(std::mt19937& rng, uint32_t qpPer) {
  Tables t;
  auto u16 = [&](int lo, int hi) {
    return static_cast<uint16_t>(std::uniform_int_distribution<int>(lo, hi)(rng));
  };
  for (int i = 0; i < 16; ++i) {
    // Maps a raster position to its place in a row of eight. Position 6 is row 1, column 2, so it
    // goes to entry 10 and is repeated at entry 14, which lets two blocks side by side use one
    // load.
    const int at = 8 * (i / 4) + i % 4;
    t.mul4[at] = t.mul4[at + 4] = u16(1, 65535);
    t.scale4[at] = t.scale4[at + 4] = u16(1, 6400);
    // The rounding stays below one quantisation step, 1 << (qpPer + 15), so a zero coefficient can
    // never become a level. At qpPer 0 the largest value is 32767, and 32767 >> 15 is 0.
    t.round4[i] = std::uniform_int_distribution<uint32_t>(0, (1u << (qpPer + 15)) - 1)(rng);
  }
  for (int i = 0; i < 64; ++i) {
    t.mul8[i] = u16(1, 65535);
    t.scale8[i] = u16(1, 8200);
    // The 8x8 shift is one bit longer than the 4x4 shift, and the upper limit of the rounding
    // doubles with it.
    t.round8[i] = std::uniform_int_distribution<uint32_t>(0, (1u << (qpPer + 16)) - 1)(rng);
  }
  return t;
}

// Samples: random, or all at one extreme against the other.
void FillSamples(std::mt19937& rng, int kind, uint8_t* src, uint8_t* pred, int n) {
  for (int i = 0; i < n; ++i) {
    // Kind 1 gives a residual of +255 everywhere and kind 2 gives -255. Only kind 0 takes values
    // from the generator.
    src[i] = kind == 0 ? static_cast<uint8_t>(rng()) : kind == 1 ? 255 : 0;
    pred[i] = kind == 0 ? static_cast<uint8_t>(rng()) : kind == 1 ? 0 : 255;
  }
}

// One 4x4 block of the reference: forward transform of the residual at (x0, y0) of a plane.
void ReferenceForward(const uint8_t* src, const uint8_t* pred, int stride, int16_t* block) {
  // The difference lies between -255 and 255. Both transform passes of 8-bit samples then stay
  // within 16 bits: the largest gain is 36, and 36 x 255 is 9180.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      block[4 * y + x] = static_cast<int16_t>(src[y * stride + x] - pred[y * stride + x]);
  ref::ForwardCore4x4(block, 1);
}

// Reference reconstruction of one block from its (already dequantised) coefficients.
void ReferenceReconstruct(int16_t* block, const uint8_t* pred, int predStride, uint8_t* out, int outStride) {
  // The transform works in place, so the caller's coefficients are gone afterwards and block has
  // to be refilled before the next use.
  ref::InverseCore4x4(block, 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      out[y * outStride + x] = static_cast<uint8_t>(
          std::clamp(pred[y * predStride + x] + ref::ResidualOf(block[4 * y + x]), 0, 255));
}

// The 8-bit blocks keep dequantised coefficients in 16 bits, so the reference value is saturated
// the same way. A shift of 4 selects the 4x4 scaling; any other value selects the 8x8 scaling.
int16_t Dequant(int16_t level, uint16_t scale, uint32_t qpPer, int shift) {
  return Saturate16(shift == 4 ? DequantiseLevel<4>(level, scale, qpPer)
                               : DequantiseLevel<6>(level, scale, qpPer));
}

// Each round sends one pair of sample buffers through three layouts: an 8x8 area of stride 8, a
// packed block of stride 4 and a pair of blocks at stride 16. The seed is fixed, so a failure
// repeats, but the generator runs on from one tier to the next and the tiers therefore see
// different data.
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
          // Four rows of 8 samples are 32 samples, which is the distance from the upper pair of
          // blocks to the lower pair.
          const int32_t steps[2] = {32, 32};
          set.pairs(src, pred, pairs, 8, 4, steps);
          int16_t expected[4][16];
          // Block b starts at row 4 * (b / 2) and column 4 * (b % 2). Block 3 therefore starts at
          // sample 36 in rows of 8.
          for (int b = 0; b < 4; ++b)
            ReferenceForward(src + 32 * (b / 2) + 4 * (b % 2), pred + 32 * (b / 2) + 4 * (b % 2), 8,
                             expected[b]);
          // A pair is stored as four rows of eight, with the left block in columns 0 to 3 and the
          // right block in columns 4 to 7. Coefficient 6 of block 3 is at 32 + 8 + 4 + 2 = 46.
          for (int b = 0; b < 4; ++b)
            for (int i = 0; i < 16; ++i)
              ASSERT_EQ(pairs[32 * (b / 2) + 8 * (i / 4) + 4 * (b % 2) + i % 4], expected[b][i])
                  << "pair block " << b;
          // Quantisation overwrites pairs, so the transform had to be compared before this call.
          // The final 4 is the number of blocks.
          const uint32_t mask = set.quantAc(pairs, t.mul4, t.round4, qbits, 4);
          uint32_t expectedMask = 0;
          for (int b = 0; b < 4; ++b) {
            bool nonzero = false;
            for (int i = 0; i < 16; ++i) {
              // The DC must come through untouched, because it is quantised by a separate stage
              // after its own transform.
              const int16_t want =
                  i == 0 ? expected[b][0]
                         : QuantiseLevel(expected[b][i], t.mul4[8 * (i / 4) + i % 4], t.round4[i], qbits);
              // The DC does not count here, so a block whose only nonzero value is its DC reports
              // 0.
              nonzero |= i != 0 && want != 0;
              ASSERT_EQ(pairs[32 * (b / 2) + 8 * (i / 4) + 4 * (b % 2) + i % 4], want) << "AC level " << i;
            }
            // The first block ends up in the highest bit. If only block 1 of the four has AC
            // levels, the mask is binary 0100, or 4.
            expectedMask = (expectedMask << 1) | (nonzero ? 1u : 0u);
          }
          EXPECT_EQ(mask, expectedMask);

          // One packed block: levels, then its reconstruction.
          alignas(16) int16_t levels[16];
          // Here the DC is quantised together with the other positions, and the result is packed
          // in raster order. The block is the first 16 samples of the same buffers, now read as
          // rows of 4.
          const uint32_t any = set.forwardQuant(src, pred, levels, t.mul4, t.round4, qbits);
          int16_t block[16], want[16];
          ReferenceForward(src, pred, 4, block);
          bool wantAny = false;
          for (int i = 0; i < 16; ++i) {
            want[i] = QuantiseLevel(block[i], t.mul4[8 * (i / 4) + i % 4], t.round4[i], qbits);
            wantAny |= want[i] != 0;
            ASSERT_EQ(levels[i], want[i]) << "level " << i;
          }
          // Only zero against nonzero is compared. The pair and AC functions differ in this: their
          // masks are compared bit for bit.
          EXPECT_EQ(any != 0, wantAny);
          alignas(16) uint8_t recon[16 * 4], wantRecon[16 * 4];
          // Prediction is read as packed rows of 4 while the output is written in rows of 16. Only
          // four columns of each output row are defined, so the comparison below is limited to
          // those.
          set.reconstruct(levels, pred, recon, t.scale4, qpPer);
          // The expected reconstruction starts from the reference levels, not from the output
          // under test. The block buffer, which held coefficients until here, now takes the
          // dequantised values.
          for (int i = 0; i < 16; ++i) block[i] = Dequant(want[i], t.scale4[8 * (i / 4) + i % 4], qpPer, 4);
          ReferenceReconstruct(block, pred, 4, wantRecon, 16);
          for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
              ASSERT_EQ(recon[16 * y + x], wantRecon[16 * y + x]) << "recon " << x << "," << y;

          // One pair at stride 16, and its reconstruction with and without kept DC values.
          alignas(16) int16_t pair[32];
          // Both blocks go through one call and share each row of eight. Coefficient 5 of the
          // right block is entry 8 + 4 + 1 = 13.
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
            // With two blocks, the left one is bit 1 and the right one is bit 0.
            wantBits = (wantBits << 1) | (nonzero ? 1u : 0u);
          }
          EXPECT_EQ(bits, wantBits);
          // The same levels are reconstructed twice. With keepDc the function must use entry 0 of
          // each block as it stands and scale only the other 15, as it would after a DC stage that
          // has already dequantised it. The quantised DC level serves as that value here.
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
              // The inverse transform destroys block, and the loop above fills it again for each
              // block and each mode.
              ReferenceReconstruct(block, pred + 4 * b, 16, wantOut + 4 * b, 16);
            }
            for (int y = 0; y < 4; ++y)
              for (int x = 0; x < 8; ++x)
                ASSERT_EQ(out[16 * y + x], wantOut[16 * y + x]) << "keepDc " << keepDc;
          }
        }
  }
}

// The 8x8 path is checked one step at a time. BlockSet has no 8x8 transform for 8-bit samples, so
// the reference transforms run on the tested buffers between the steps, and each step starts from
// input already known to be right.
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
        // This step only subtracts. The 64 differences are stored as packed rows of 8, although
        // the samples lie 16 apart.
        set.residual8(src, pred, coef, 16);
        for (int i = 0; i < 64; ++i)
          wantCoef[i] = static_cast<int16_t>(src[16 * (i / 8) + i % 8] - pred[16 * (i / 8) + i % 8]);
        ASSERT_EQ(0, std::memcmp(coef, wantCoef, sizeof(coef)));
        // The tested buffer itself goes through the reference transform, then a copy is kept
        // because quant8 replaces the coefficients with levels in place.
        ref::ForwardCore8x8(coef, 1);
        std::memcpy(wantCoef, coef, sizeof(coef));
        const uint32_t any = set.quant8(coef, t.mul8, t.round8, qpPer + 16);
        bool wantAny = false;
        for (int i = 0; i < 64; ++i) {
          const int16_t level = QuantiseLevel(wantCoef[i], t.mul8[i], t.round8[i], qpPer + 16);
          wantAny |= level != 0;
          ASSERT_EQ(coef[i], level) << "level " << i;
        }
        // The return value must be exactly 0 or 1, not merely nonzero.
        EXPECT_EQ(any, wantAny ? 1u : 0u);
        alignas(16) int16_t deq[64];
        // The output goes to a separate buffer, so the levels in coef are still there for the
        // comparison.
        set.dequant8(deq, coef, t.scale8, qpPer);
        for (int i = 0; i < 64; ++i)
          ASSERT_EQ(deq[i], Dequant(coef[i], t.scale8[i], qpPer, 6)) << "dequantised " << i;
        // From here deq holds the inverse transform before its final rounding. ResidualOf applies
        // that rounding in the expected value, and add8 has to do the same itself.
        ref::InverseCore8x8(deq, 1);
        alignas(16) uint8_t recon[16 * 8];
        set.add8(deq, pred, recon, 16);
        for (int i = 0; i < 64; ++i)
          ASSERT_EQ(recon[16 * (i / 8) + i % 8],
                    std::clamp(pred[16 * (i / 8) + i % 8] + ref::ResidualOf(deq[i]), 0, 255));
      }
  }
}

// ---------------------------------------------------------------------------------------------
// 16-bit samples.

struct HighSet {
  // One tier for samples stored in 16 bits. Coefficients are 32 bits wide here, and the 8x8
  // transforms appear as separate passes and transposes, so that the test can run them one after
  // another.
  const char* name;
  bool supported;
  decltype(&ResidualFdct4x4Pairs_sse2_16) pairs;
  decltype(&QuantAc4x4Pairs_sse2_16) quantAc;
  decltype(&ReconstructPair4x4KeepDc_sse2_16) reconstructKeepDc;
  decltype(&ScanZigzag4x4PairNarrow_sse2_16) zigzagPair;
  decltype(&ScanField4x4PairNarrow_sse2_16) fieldPair;
  decltype(&ResidualFdctQuant4x4_sse2_16) forwardQuant;
  decltype(&ReconstructBlock4x4_sse2_16) reconstruct;
  decltype(&ResidualFdctQuant4x4Pair_sse2_16) forwardQuantPair;
  decltype(&ReconstructPair4x4_sse2_16) reconstructPair;
  decltype(&WidenTranspose8x8_sse2_16) transposeWiden;
  decltype(&Fdct8PassWide_sse2_16) forwardPass;
  decltype(&Transpose8x8Wide_sse2_16) transpose;
  decltype(&Idct8PassWide_sse2_16) inversePass;
  decltype(&Quant8x8_sse2_16) quant8;
  decltype(&Dequant8x8_sse2_16) dequant8;
  decltype(&AddResidual8x8_sse2_16) add8;
  decltype(&SplitLevels8x8High_sse2) split;
};

// The positional order must follow HighSet. Several functions have similar roles, so a new field
// needs its entry at the same place in both rows.
std::vector<HighSet> HighSets() {
  return {
      {"sse2", true, ResidualFdct4x4Pairs_sse2_16, QuantAc4x4Pairs_sse2_16, ReconstructPair4x4KeepDc_sse2_16,
       ScanZigzag4x4PairNarrow_sse2_16, ScanField4x4PairNarrow_sse2_16, ResidualFdctQuant4x4_sse2_16,
       ReconstructBlock4x4_sse2_16, ResidualFdctQuant4x4Pair_sse2_16, ReconstructPair4x4_sse2_16,
       WidenTranspose8x8_sse2_16, Fdct8PassWide_sse2_16, Transpose8x8Wide_sse2_16, Idct8PassWide_sse2_16,
       Quant8x8_sse2_16, Dequant8x8_sse2_16, AddResidual8x8_sse2_16, SplitLevels8x8High_sse2},
      {"avx", __builtin_cpu_supports("avx") != 0, ForwardTransform4x4PairsHigh_avx,
       QuantiseAc4x4PairsHigh_avx, Reconstruct4x4PairKeepDcHigh_avx, ZigzagScan4x4PairHigh_avx,
       FieldScan4x4PairHigh_avx, ForwardQuant4x4High_avx, Reconstruct4x4High_avx, ForwardQuant4x4PairHigh_avx,
       Reconstruct4x4PairHigh_avx, TransposeWiden8x8_avx, ForwardTransform8x8PassWide_avx,
       Transpose8x8Wide_avx, InverseTransform8x8PassWide_avx, Quantise8x8High_avx, Dequantise8x8High_avx,
       AddResidual8x8High_avx, SplitLevels8x8High_avx}};
}

// 16-bit samples up to `maximum`: random; source at the maximum against zero and the reverse; the
// checkerboard and the pattern (+ + - -) along rows and columns of every 4x4 block at the extremes,
// whose (3, 3) and (1, 1) coefficients pass 32767 at 10 bits.
void FillHigh(std::mt19937& rng, int kind, int maximum, uint16_t* src, uint16_t* pred, int stride, int rows) {
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < stride; ++x) {
      // checker changes sign with every sample, basis with every second one. In row 0 basis is 0,
      // 0, 1, 1 and in row 2 it is 1, 1, 0, 0. Each matches the signs of one transform row, whose
      // weights add up to 6 in each direction, so at 10 bits the coefficient reaches 36 x 1023 =
      // 36828.
      const bool checker = ((x ^ y) & 1) != 0, basis = (((x >> 1) ^ (y >> 1)) & 1) != 0;
      const bool high = kind == 1 || (kind == 3 && checker) || (kind == 4 && basis);
      uint16_t& s = src[y * stride + x];
      uint16_t& p = pred[y * stride + x];
      if (kind == 0) {
        s = static_cast<uint16_t>(std::uniform_int_distribution<int>(0, maximum)(rng));
        p = static_cast<uint16_t>(std::uniform_int_distribution<int>(0, maximum)(rng));
      } else if (kind == 2) {
        // The residual is -maximum at every sample.
        s = 0, p = static_cast<uint16_t>(maximum);
      } else {
        // Kind 1 makes every sample high. Kinds 3 and 4 switch between +maximum and -maximum
        // according to their pattern, so the residual is never smaller in size than the maximum.
        s = static_cast<uint16_t>(high ? maximum : 0), p = static_cast<uint16_t>(high ? 0 : maximum);
      }
    }
}

// The block is 32 bits wide because coefficients at 10 bits can exceed the 16-bit range.
void ReferenceForwardHigh(const uint16_t* src, const uint16_t* pred, int stride, int32_t* block) {
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) block[4 * y + x] = src[y * stride + x] - pred[y * stride + x];
  ref::ForwardCore4x4(block, 1);
}

// Reference reconstruction of one block from dequantised 32-bit coefficients.
void ReferenceReconstructHigh(int32_t* block, const uint16_t* pred, int predStride, uint16_t* out,
                              int outStride, int maximum) {
  // As in the 8-bit version, block is overwritten; the upper clamp is now the largest sample of
  // the bit depth.
  ref::InverseCore4x4(block, 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      out[y * outStride + x] = static_cast<uint16_t>(
          std::clamp(pred[y * predStride + x] + ref::ResidualOf(block[4 * y + x]), 0, maximum));
}

// Number of patterns that FillHigh knows, 0 to 4. The AVX2 rounds use it as well, so a new pattern
// is picked up there too.
constexpr int kHighKinds = 5;

// qp_per runs to 10 instead of 8 because two extra bits of depth raise the largest QP from 51 to
// 63, and 63 / 6 is 10. Blocks 0 and 1 of the area serve twice: first with a separate DC, then
// with all positions quantised.
TEST(NamedResidualBlocks, SixteenBitFourByFourBlocksEqualTheReference) {
  std::mt19937 rng(16);
  for (const HighSet& set : HighSets()) {
    if (!set.supported) continue;
    for (int depth = 9; depth <= 10; ++depth)
      for (uint32_t qpPer = 0; qpPer <= 10; ++qpPer)
        for (int kind = 0; kind < kHighKinds; ++kind) {
          SCOPED_TRACE(std::string(set.name) + " depth " + std::to_string(depth) + " qp_per " +
                       std::to_string(qpPer) + " kind " + std::to_string(kind));
          const int maximum = (1 << depth) - 1;
          const Tables t = RandomTables(rng, qpPer);
          const uint32_t qbits = qpPer + 15;
          // The area takes 8 columns of a 16-wide buffer, so blocks 2 and 3 begin at samples 64
          // and 68.
          alignas(16) uint16_t src[16 * 8], pred[16 * 8];
          FillHigh(rng, kind, maximum, src, pred, 16, 8);

          // Wide pairs of an 8x8 area at stride 16 (steps of 64), AC levels, reconstruction and scans.
          alignas(16) int32_t pairs[64];
          const int32_t steps[2] = {64, 64};
          set.pairs(src, pred, pairs, 16, 4, steps);
          int32_t coef[4][16];
          for (int b = 0; b < 4; ++b)
            ReferenceForwardHigh(src + 64 * (b / 2) + 4 * (b % 2), pred + 64 * (b / 2) + 4 * (b % 2), 16,
                                 coef[b]);
          // Index of coefficient i of block b in the wide pairs. Coefficient 7 of block 2 is 32 +
          // 8 + 0 + 3 = 43.
          auto at = [](int b, int i) { return 32 * (b / 2) + 8 * (i / 4) + 4 * (b % 2) + i % 4; };
          for (int b = 0; b < 4; ++b)
            for (int i = 0; i < 16; ++i)
              ASSERT_EQ(pairs[at(b, i)], coef[b][i]) << "coefficient " << b << "," << i;
          const uint32_t mask = set.quantAc(pairs, t.mul4, t.round4, qbits, 4);
          uint32_t wantMask = 0;
          int16_t wantLevels[4][16];
          for (int b = 0; b < 4; ++b) {
            bool nonzero = false;
            for (int i = 0; i < 16; ++i) {
              // The right block of a pair reads the repeated half of the multiplier row, as a
              // vector load over eight columns would. The level at position 0 is computed as well,
              // but the checks below take the DC from coef.
              wantLevels[b][i] =
                  QuantiseLevel(coef[b][i], t.mul4[8 * (i / 4) + 4 * (b % 2) + i % 4], t.round4[i], qbits);
              const int32_t want = i == 0 ? coef[b][0] : wantLevels[b][i];
              nonzero |= i != 0 && want != 0;
              ASSERT_EQ(pairs[at(b, i)], want) << "AC level " << b << "," << i;
            }
            wantMask = (wantMask << 1) | (nonzero ? 1u : 0u);
          }
          EXPECT_EQ(mask, wantMask);
          // Pair p covers rows 4p to 4p + 3, which is why the wide values advance by 32 and the
          // prediction by 64.
          for (int p = 0; p < 2; ++p) {
            alignas(16) uint16_t out[16 * 4], wantOut[16 * 4];
            set.reconstructKeepDc(pairs + 32 * p, pred + 64 * p, out, t.scale4, qpPer, 16,
                                  static_cast<uint32_t>(maximum));
            for (int side = 0; side < 2; ++side) {
              const int b = 2 * p + side;
              int32_t block[16];
              // The DC goes in unscaled and the AC levels are dequantised. Nothing is saturated to
              // 16 bits, because the wide blocks keep 32-bit coefficients.
              for (int i = 0; i < 16; ++i)
                block[i] = i == 0
                               ? coef[b][0]
                               : DequantiseLevel<4>(wantLevels[b][i], t.scale4[8 * (i / 4) + i % 4], qpPer);
              ReferenceReconstructHigh(block, pred + 64 * p + 4 * side, 16, wantOut + 4 * side, 16, maximum);
            }
            for (int y = 0; y < 4; ++y)
              for (int x = 0; x < 8; ++x)
                ASSERT_EQ(out[16 * y + x], wantOut[16 * y + x]) << "keep-DC pair " << p;
          }
          for (int field = 0; field < 2; ++field) {
            // The scan overwrites its input, so each of the two scans starts from a fresh copy of
            // the quantised pairs.
            alignas(16) int32_t copy[64];
            std::memcpy(copy, pairs, sizeof(copy));
            // In place: the 16-bit scan of pair 0 lands on the start of its own wide values.
            (field ? set.fieldPair : set.zigzagPair)(copy, reinterpret_cast<int16_t*>(copy));
            const int16_t* scanned = reinterpret_cast<const int16_t*>(copy);
            const uint8_t* scan = field ? h264::kField4x4 : h264::kZigzag4x4;
            // The scanned levels of block b are 16 consecutive values. The comparison starts at 1
            // because entry 0 comes from the unquantised DC, which is not an AC level.
            for (int b = 0; b < 2; ++b)
              for (int n = 1; n < 16; ++n)
                ASSERT_EQ(scanned[16 * b + n], wantLevels[b][scan[n]]) << "scan " << field;
          }

          // One packed block and one pair at stride 16 with all positions quantised, and back.
          alignas(16) uint16_t packedSrc[16], packedPred[16];
          // Gathers the upper left block from rows of 16 into rows of 4. It is the same block as
          // coef[0], so no new reference transform is needed.
          for (int i = 0; i < 16; ++i)
            packedSrc[i] = src[16 * (i / 4) + i % 4], packedPred[i] = pred[16 * (i / 4) + i % 4];
          // Room for a pair: the single block uses the first 16 entries, and the pair further down
          // overwrites all 32.
          alignas(16) int16_t levels[32];
          const uint32_t any = set.forwardQuant(packedSrc, packedPred, levels, t.mul4, t.round4, qbits);
          bool wantAny = false;
          for (int i = 0; i < 16; ++i) {
            const int16_t want = QuantiseLevel(coef[0][i], t.mul4[8 * (i / 4) + i % 4], t.round4[i], qbits);
            wantAny |= want != 0;
            ASSERT_EQ(levels[i], want) << "level " << i;
          }
          EXPECT_EQ(any != 0, wantAny);
          alignas(16) uint16_t recon[16 * 4], wantRecon[16 * 4];
          // The maximum is passed on because the clamp depends on the bit depth, which the sample
          // type alone does not tell.
          set.reconstruct(levels, packedPred, recon, t.scale4, qpPer, static_cast<uint32_t>(maximum));
          int32_t block[16];
          for (int i = 0; i < 16; ++i)
            block[i] = DequantiseLevel<4>(levels[i], t.scale4[8 * (i / 4) + i % 4], qpPer);
          ReferenceReconstructHigh(block, packedPred, 4, wantRecon, 16, maximum);
          for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) ASSERT_EQ(recon[16 * y + x], wantRecon[16 * y + x]);

          // Same samples as blocks 0 and 1 above, but now the DC is quantised as well and counts
          // towards the bits.
          const uint32_t bits = set.forwardQuantPair(src, pred, levels, t.mul4, t.round4, qbits);
          uint32_t wantBits = 0;
          for (int b = 0; b < 2; ++b) {
            bool nonzero = false;
            for (int i = 0; i < 16; ++i) {
              const int16_t want =
                  QuantiseLevel(coef[b][i], t.mul4[8 * (i / 4) + 4 * b + i % 4], t.round4[i], qbits);
              nonzero |= want != 0;
              ASSERT_EQ(levels[8 * (i / 4) + 4 * b + i % 4], want) << "pair level " << b << "," << i;
            }
            wantBits = (wantBits << 1) | (nonzero ? 1u : 0u);
          }
          EXPECT_EQ(bits, wantBits);
          // recon and wantRecon are used again. The single block filled four columns; the pair
          // writes eight, so nothing stale is compared.
          set.reconstructPair(levels, pred, recon, t.scale4, qpPer, static_cast<uint32_t>(maximum));
          for (int b = 0; b < 2; ++b) {
            for (int i = 0; i < 16; ++i)
              block[i] = DequantiseLevel<4>(levels[8 * (i / 4) + 4 * b + i % 4],
                                            t.scale4[8 * (i / 4) + 4 * b + i % 4], qpPer);
            ReferenceReconstructHigh(block, pred + 4 * b, 16, wantRecon + 4 * b, 16, maximum);
          }
          for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_EQ(recon[16 * y + x], wantRecon[16 * y + x]) << "pair recon";
        }
  }
}

// The chain is row pass, widening transpose, column pass, quantisation, scan split,
// dequantisation, inverse passes and addition. One buffer, coef, goes through all steps in place,
// while want and levels follow it with the reference results.
TEST(NamedResidualBlocks, SixteenBitEightByEightStepsEqualTheReference) {
  std::mt19937 rng(32);
  for (const HighSet& set : HighSets()) {
    if (!set.supported) continue;
    for (int depth = 9; depth <= 10; ++depth)
      for (uint32_t qpPer = 0; qpPer <= 10; ++qpPer)
        for (int kind = 0; kind < kHighKinds; ++kind) {
          SCOPED_TRACE(std::string(set.name) + " depth " + std::to_string(depth) + " qp_per " +
                       std::to_string(qpPer) + " kind " + std::to_string(kind));
          const int maximum = (1 << depth) - 1;
          const Tables t = RandomTables(rng, qpPer);
          alignas(16) uint16_t src[16 * 8], pred[16 * 8];
          FillHigh(rng, kind, maximum, src, pred, 16, 8);
          // want changes its meaning on the way: first the residual, then the coefficients, then
          // the dequantised values, and finally the result of the inverse transform.
          int32_t want[64];
          for (int i = 0; i < 64; ++i) want[i] = src[16 * (i / 8) + i % 8] - pred[16 * (i / 8) + i % 8];
          // The row pass in 16 bits, stored transposed (it never leaves 16 bits at 10 bits), then the
          // widening transpose and the column pass at 32 bits.
          alignas(16) int16_t firstPass[64];
          // Builds the input that the widening transpose expects. Coefficient 5 of row 2 is stored
          // at 8 x 5 + 2 = 42, so each column of the block lies in one stored row.
          for (int y = 0; y < 8; ++y) {
            int32_t line[8];
            for (int x = 0; x < 8; ++x) line[x] = want[8 * y + x];
            Forward8(line);
            for (int x = 0; x < 8; ++x) firstPass[8 * x + y] = static_cast<int16_t>(line[x]);
          }
          ref::ForwardCore8x8(want, 1);
          alignas(16) int32_t coef[64];
          // The transpose restores raster order and widens to 32 bits before the second pass,
          // whose results can exceed 16 bits.
          set.transposeWiden(coef, firstPass);
          set.forwardPass(coef);
          ASSERT_EQ(0, std::memcmp(coef, want, sizeof(coef))) << "forward transform";
          // A flat residual puts everything into the DC. At 10 bits this is 64 x 1023 = 65472, too
          // large for a signed 16-bit value; at 9 bits it is 32704 and still fits.
          if (kind == 1) {
            EXPECT_EQ(coef[0], 64 * maximum);  // exact beyond 16 bits
          }

          // The levels replace the coefficients but stay 32 bits wide, and they are compared with
          // 16-bit reference levels.
          const uint32_t any = set.quant8(coef, t.mul8, t.round8, qpPer + 16);
          bool wantAny = false;
          int16_t levels[64];
          for (int i = 0; i < 64; ++i) {
            levels[i] = QuantiseLevel(want[i], t.mul8[i], t.round8[i], qpPer + 16);
            wantAny |= levels[i] != 0;
            ASSERT_EQ(coef[i], levels[i]) << "level " << i;
          }
          EXPECT_EQ(any, wantAny ? 1u : 0u);
          // The split has to be checked before dequantisation overwrites the levels. It deals the
          // scan out to four lists of 16, as four interleaved 4x4 blocks: scan position 6 goes to
          // list 2, entry 1, which is index 33.
          for (int field = 0; field < 2; ++field) {
            const uint8_t* scan = field ? h264::kField8x8 : h264::kZigzag8x8;
            int16_t split[64];
            set.split(split, coef, scan);
            for (int n = 0; n < 64; ++n)
              ASSERT_EQ(split[16 * (n % 4) + n / 4], levels[scan[n]]) << "split " << n;
          }

          // Works in place. The expected values come from the separate levels array, so they do
          // not depend on the overwritten buffer.
          set.dequant8(coef, t.scale8, qpPer);
          for (int i = 0; i < 64; ++i) {
            want[i] = DequantiseLevel<6>(levels[i], t.scale8[i], qpPer);
            ASSERT_EQ(coef[i], want[i]) << "dequantised " << i;
          }
          ref::InverseCore8x8(want, 1);
          // Each turn transposes and then runs one pass, so the two turns cover both directions
          // and the two transposes cancel, leaving raster order. The order of directions matters
          // for exact equality, since the 8x8 inverse contains right shifts that lose bits between
          // the passes.
          for (int round = 0; round < 2; ++round) {
            set.transpose(coef);
            set.inversePass(coef);
          }
          ASSERT_EQ(0, std::memcmp(coef, want, sizeof(coef))) << "inverse transform";
          alignas(16) uint16_t recon[16 * 8];
          // coef now holds the inverse transform before rounding. This step rounds, adds the
          // prediction and clamps to the maximum.
          set.add8(coef, pred, recon, 16, static_cast<uint32_t>(maximum));
          for (int i = 0; i < 64; ++i)
            ASSERT_EQ(recon[16 * (i / 8) + i % 8],
                      std::clamp(pred[16 * (i / 8) + i % 8] + ref::ResidualOf(want[i]), 0, maximum));
        }
  }
}

// The Intra_16x16 DC stages over pairs against the reference DC path: the Part's worked value (a
// flat residual of 1 with flat tables at QP 0 gives the DC level 25 where its halving leaves 8),
// random and extreme macroblocks with random (0, 0) entries at every qp_per.
template <typename Coef, typename Stage>
void CheckLumaDcStage(Stage stage, const Coef* pairs, uint32_t mul, uint32_t round2, uint32_t scale,
                      uint32_t qpPer) {
  // The reference keeps 16 coefficients per block with the DC first, so only every 16th entry is
  // set and the others stay zero.
  Coef blocks[256] = {};
  // Position of the DC of block b, counted in raster order over the macroblock. Block 6 is in the
  // second row of four, second pair, left side: 64 + 32 + 0 = 96.
  auto at = [](int b) { return 64 * (b / 4) + 32 * ((b % 4) / 2) + 4 * (b % 2); };
  for (int b = 0; b < 16; ++b) blocks[16 * b] = pairs[at(b)];
  alignas(16) uint16_t quant[32] = {}, dequant[32] = {};
  alignas(16) uint32_t rounding[16] = {};
  // The stage takes the rounding already doubled, while the reference takes the plain table entry.
  // The callers pass an even round2, so halving it loses nothing.
  quant[0] = static_cast<uint16_t>(mul), dequant[0] = static_cast<uint16_t>(scale), rounding[0] = round2 / 2;
  QuantParams p = {};
  // The DC path uses entry 0 of each table, so the rest stays zero. The view also leaves tableSet
  // at 0, which matches the one set of pointers filled here.
  p.qpPer = qpPer;
  p.quant[0] = quant, p.dequant[0] = dequant, p.rounding[0] = rounding;
  ref::ForwardLumaDcHadamard(blocks);
  int16_t wantLevels[16];
  const bool wantNonzero = ref::QuantLumaDc(blocks, wantLevels, &p);
  // After this call the DC entries of blocks hold the dequantised values that the stage has to
  // write back into the pairs.
  ref::InverseLumaDcHadamard(blocks, int64_t{scale} << qpPer);

  alignas(16) Coef coef[256];
  // The stage works in place, and the same pairs are given to every tier, so it runs on a copy.
  std::memcpy(coef, pairs, sizeof(coef));
  alignas(16) int16_t levels[16];
  EXPECT_EQ(stage(coef, levels, mul, round2, qpPer + 16, scale, qpPer) != 0, wantNonzero);
  // The stage leaves its levels in raster order, whereas the reference writes them in zigzag
  // order. The scan table connects the two.
  for (int n = 0; n < 16; ++n) ASSERT_EQ(levels[h264::kZigzag4x4[n]], wantLevels[n]) << "DC level " << n;
  // All 256 entries are compared. The 16 DC positions must match the reference and the other 240
  // must keep their input, so a store that spills over neighbouring AC values is caught.
  for (int i = 0; i < 256; ++i) {
    // Used only in the failure message. It marks entries 0 and 4 of every 32, the two DC positions
    // of a pair.
    const bool isDc = (i % 32) % 4 == 0 && (i % 32) < 8;
    // Looks for the block whose DC lies at entry i; -1 means that the entry belongs to no DC.
    int b = -1;
    for (int k = 0; k < 16; ++k)
      if (at(k) == i) b = k;
    ASSERT_EQ(coef[i], b >= 0 ? blocks[16 * b] : pairs[i]) << "entry " << i << (isDc ? " (DC row)" : "");
  }
}

TEST(NamedResidualBlocks, LumaDcStagesEqualTheReference) {
  // Two types are needed because the coefficient pointer is 16 bits wide for 8-bit samples and 32
  // bits wide for the others.
  struct Stage8 {
    const char* name;
    bool supported;
    decltype(&LumaDcTransformQuant_sse2) stage;
  };
  struct Stage16 {
    const char* name;
    bool supported;
    decltype(&LumaDcTransformQuant_sse2_16) stage;
  };
  const bool avx = __builtin_cpu_supports("avx") != 0;
  const Stage8 stages8[] = {{"sse2", true, LumaDcTransformQuant_sse2},
                            {"avx", avx, TransformQuantDc16x16_avx}};
  const Stage16 stages16[] = {{"sse2", true, LumaDcTransformQuant_sse2_16},
                              {"avx", avx, TransformQuantDc16x16High_avx}};
  // The worked value: residual 1 everywhere transforms to a DC of 16 per block, 8 after halving,
  // 128 after the Hadamard transform; (128 x 13107 + 2 x 10912) >> 16 = 25.
  for (const Stage8& s : stages8) {
    if (!s.supported) continue;
    alignas(16) int16_t coef[256] = {};
    // Only the 16 DC positions receive the value 16. The AC entries stay zero and play no part in
    // the stage.
    for (int b = 0; b < 16; ++b) coef[64 * (b / 4) + 32 * ((b % 4) / 2) + 4 * (b % 2)] = 16;
    alignas(16) int16_t levels[16];
    // The arguments are multiplier, doubled rounding, shift 16, scale 10 and qp_per 0. The sum
    // 1677696 + 21824 = 1699520, divided by 65536, is about 25.9, and the shift drops the
    // fraction.
    EXPECT_NE(s.stage(coef, levels, 13107, 2 * 10912, 16, 10, 0), 0u) << s.name;
    EXPECT_EQ(levels[0], 25) << s.name;
  }
  std::mt19937 rng(64);
  auto u = [&](int lo, int hi) {
    return static_cast<uint32_t>(std::uniform_int_distribution<int>(lo, hi)(rng));
  };
  for (uint32_t qpPer = 0; qpPer <= 10; ++qpPer)
    for (int kind = 0; kind < 4; ++kind) {
      SCOPED_TRACE("qp_per " + std::to_string(qpPer) + " kind " + std::to_string(kind));
      // kind 0 random, 1 all DCs at the positive extreme, 2 at the negative one, 3 mixed extremes.
      const uint32_t mul = kind == 0 ? u(1, 65535) : 65535, scale = u(1, 6400);
      // Doubling keeps the value even, as CheckLumaDcStage needs, and at most 2^(qpPer + 16) - 2,
      // which is below one step of the shift used there.
      const uint32_t round2 = 2 * u(0, (1 << (qpPer + 15)) - 1);
      // limit is the largest DC of a 4x4 block, 16 times the largest sample: 4080 at 8 bits and
      // 16368 at 10 bits. The random kind draws from 0 to twice the limit and subtracts the limit,
      // so both signs occur.
      const auto value = [&](int limit) {
        const int v = kind == 0   ? static_cast<int>(u(0, 2 * limit)) - limit
                      : kind == 1 ? limit
                      : kind == 2 ? -limit
                                  : (u(0, 1) ? limit : -limit);
        return v;
      };
      int16_t pairs8[256];
      int32_t pairs16[256];
      // All entries are filled, not just the DCs, so that the untouched ones carry recognisable
      // values.
      for (int i = 0; i < 256; ++i) {
        pairs8[i] = static_cast<int16_t>(value(16 * 255));
        pairs16[i] = value(16 * 1023);
      }
      // Every supported tier gets the same input within a round, so a failure in just one of them
      // points to that tier.
      for (const Stage8& s : stages8)
        if (s.supported) CheckLumaDcStage<int16_t>(s.stage, pairs8, mul, round2, scale, qpPer);
      for (const Stage16& s : stages16)
        if (s.supported) CheckLumaDcStage<int32_t>(s.stage, pairs16, mul, round2, scale, qpPer);
    }
}

// ---------------------------------------------------------------------------------------------
// The AVX2 blocks: strips of four 4x4 blocks, 16x16 and chroma areas, 8x8 pairs, with both sample
// sizes.

template <typename Sample>
using CoefOf = std::conditional_t<sizeof(Sample) == 1, int16_t, int32_t>;

// The reference forward transform of the 4x4 block at `at` (stride `stride`).
template <typename Sample>
void RefForward4(const Sample* src, const Sample* pred, int stride, CoefOf<Sample>* block) {
  // The cast narrows to 16 bits only for 8-bit samples, where the difference is at most 255 in
  // size. Larger samples keep 32 bits.
  for (int i = 0; i < 16; ++i)
    block[i] = static_cast<CoefOf<Sample>>(src[(i / 4) * stride + i % 4] - pred[(i / 4) * stride + i % 4]);
  ref::ForwardCore4x4(block, 1);
}
// Matches the coefficient width of the tested blocks: saturated to 16 bits for 8-bit samples, left
// at full 32 bits otherwise. kShift is 4 for 4x4 blocks and 6 for 8x8 blocks.
template <typename Sample, int kShift>
CoefOf<Sample> RefDequant(int16_t level, uint16_t scale, uint32_t qpPer) {
  const int32_t d = DequantiseLevel<kShift>(level, scale, qpPer);
  return sizeof(Sample) == 1 ? Saturate16(d) : d;
}
// Overwrites block with its inverse transform, then adds and clamps. The prediction and the output
// have separate strides, but block is always packed in rows of N.
template <typename Sample, int N>
void RefReconstruct(CoefOf<Sample>* block, const Sample* pred, int predStride, Sample* out, int outStride,
                    int maximum) {
  if constexpr (N == 4)
    ref::InverseCore4x4(block, 1);
  else
    ref::InverseCore8x8(block, 1);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x)
      out[y * outStride + x] = static_cast<Sample>(
          std::clamp(pred[y * predStride + x] + ref::ResidualOf(block[N * y + x]), 0, maximum));
}

// Samples of a 16x16 area for one round: 8-bit kinds 0..2, 16-bit kinds 0..4.
template <typename Sample>
void FillRound(std::mt19937& rng, int kind, int maximum, Sample* src, Sample* pred) {
  // The choice is made at compile time because each filler accepts only one sample type, and the
  // other call would not compile. For 8-bit samples the maximum is not needed.
  if constexpr (sizeof(Sample) == 1)
    FillSamples(rng, kind, src, pred, 256);
  else
    FillHigh(rng, kind, maximum, src, pred, 16, 16);
}

// Parameters of one round: the largest sample, the shift part of the QP and the sample pattern.
struct Avx2Round {
  int maximum;
  uint32_t qpPer;
  int kind;
};
// Rounds of one sample size: 8-bit at every qp_per of 8-bit coding, 16-bit at 9 and 10 bits.
template <typename Sample>
std::vector<Avx2Round> Avx2Rounds() {
  std::vector<Avx2Round> rounds;
  // 8-bit samples give one depth, 9 values of qp_per and 3 kinds, 27 rounds in all. 16-bit samples
  // give 2 x 11 x 5 = 110.
  for (int depth = sizeof(Sample) == 1 ? 8 : 9; depth <= (sizeof(Sample) == 1 ? 8 : 10); ++depth)
    for (uint32_t qpPer = 0; qpPer <= (sizeof(Sample) == 1 ? 8u : 10u); ++qpPer)
      for (int kind = 0; kind < (sizeof(Sample) == 1 ? 3 : kHighKinds); ++kind)
        rounds.push_back({(1 << depth) - 1, qpPer, kind});
  return rounds;
}

// The AVX2 tests skip as a whole when this is false; the SSE2 and AVX tests leave out single tiers
// instead.
bool HasAvx2() {
  return __builtin_cpu_supports("avx2") != 0;
}

// Inter strips: all positions quantised, reconstructed, scanned.
template <typename Sample, typename Quantize, typename Reconstruct>
void CheckInterStrips(Quantize quantize, Reconstruct reconstruct) {
  // The seed depends on the sample size, 101 or 201, so the two instantiations run on different
  // tables and samples.
  std::mt19937 rng(sizeof(Sample) * 100 + 1);
  for (const Avx2Round& round : Avx2Rounds<Sample>()) {
    SCOPED_TRACE("maximum " + std::to_string(round.maximum) + " qp_per " + std::to_string(round.qpPer) +
                 " kind " + std::to_string(round.kind));
    const Tables t = RandomTables(rng, round.qpPer);
    // AVX2 works on 32 bytes at a time, hence the wider alignment. A strip is 16 x 4 samples, so
    // only the first 64 of the 256 filled samples are used.
    alignas(32) Sample src[256], pred[256], recon[64], want[64];
    FillRound(rng, round.kind, round.maximum, src, pred);
    alignas(32) int16_t strip[64];
    const uint32_t mask = quantize(src, pred, strip, t.mul4, t.round4, round.qpPer + 15);
    uint32_t wantMask = 0;
    for (int b = 0; b < 4; ++b) {
      CoefOf<Sample> block[16];
      RefForward4(src + 4 * b, pred + 4 * b, 16, block);
      bool nonzero = false;
      for (int i = 0; i < 16; ++i) {
        // Table rows hold eight entries for two blocks, so blocks 2 and 3 use them again through b
        // % 2. Coefficient 9 of block 3 reads entry 16 + 4 + 1 = 21.
        const int m = 8 * (i / 4) + 4 * (b % 2) + i % 4;
        const int16_t level = QuantiseLevel(block[i], t.mul4[m], t.round4[i], round.qpPer + 15);
        nonzero |= level != 0;
        // The strip has rows of 16 with the four blocks side by side. The same coefficient 9 of
        // block 3 lies at 32 + 12 + 1 = 45.
        ASSERT_EQ(strip[16 * (i / 4) + 4 * b + i % 4], level) << "block " << b << " level " << i;
        // The level replaces the coefficient in dequantised form, so block is ready for the
        // reference reconstruction below.
        block[i] = RefDequant<Sample, 4>(level, t.scale4[m], round.qpPer);
      }
      // Block 0 becomes bit 3 and block 3 becomes bit 0.
      wantMask = (wantMask << 1) | (nonzero ? 1u : 0u);
      RefReconstruct<Sample, 4>(block, pred + 4 * b, 16, want + 4 * b, 16, round.maximum);
    }
    EXPECT_EQ(mask, wantMask);
    reconstruct(strip, pred, recon, t.scale4, round.qpPer, round.maximum);
    // The four blocks fill all 16 columns of the four rows, so the whole buffer is defined and can
    // be compared at once.
    ASSERT_EQ(0, std::memcmp(recon, want, sizeof(recon))) << "reconstruction";
    for (int field = 0; field < 2; ++field) {
      alignas(32) int16_t scanned[64];
      // The scan reorders in place from rows of 16 to 16 consecutive levels per block. A copy is
      // needed so that strip stays available as the reference for both scans.
      std::memcpy(scanned, strip, sizeof(scanned));
      (field ? FieldScan4x4Blocks_avx2 : ZigzagScan4x4Blocks_avx2)(scanned);
      const uint8_t* scan = field ? h264::kField4x4 : h264::kZigzag4x4;
      for (int b = 0; b < 4; ++b)
        for (int n = 0; n < 16; ++n)
          ASSERT_EQ(scanned[16 * b + n], strip[16 * (scan[n] / 4) + 4 * b + scan[n] % 4]) << "scan " << field;
    }
  }
}

TEST(NamedResidualBlocks, Avx2StripsEqualTheReference) {
  if (!HasAvx2()) GTEST_SKIP() << "no AVX2";
  // The wrapper drops the maximum, which the 8-bit function does not take, so one check can drive
  // both sample sizes.
  CheckInterStrips<uint8_t>(TransformQuantizeStrip4x4_avx2,
                            [](const int16_t* l, const uint8_t* p, uint8_t* r, const uint16_t* s, uint32_t q,
                               int) { ReconstructStrip4x4_avx2(l, p, r, s, q); });
  CheckInterStrips<uint16_t>(
      TransformQuantizeStrip4x4High_avx2,
      [](const int16_t* l, const uint16_t* p, uint16_t* r, const uint16_t* s, uint32_t q, int maximum) {
        ReconstructStrip4x4High_avx2(l, p, r, s, q, static_cast<uint32_t>(maximum));
      });
}

// The DC-first classes on strips: a 16x16 luma area (four strips, the luma DC stage) or a chroma
// block of 1 or 2 strips (the chroma DC stage of 16-bit samples against the reference's).
template <typename Sample>
struct DcClassBlocks;
template <>
struct DcClassBlocks<uint8_t> {
  using Coef = int16_t;
  // luma decides first; the number of strips only tells 4:2:0 chroma, one strip, from 4:2:2
  // chroma, two strips.
  static void SubFdct(int strips, bool luma, const uint8_t* s, const uint8_t* p, Coef* out) {
    if (luma) return SubFdct16x16_avx2(s, p, out);
    (strips == 1 ? SubFdctChroma8x8_avx2 : SubFdctChroma8x16_avx2)(s, p, out);
  }
  static uint32_t QuantAc(int strips, bool luma, Coef* l, const uint16_t* m, const uint32_t* r, uint32_t q) {
    if (luma) return QuantAc16x16_avx2(l, m, r, q);
    return (strips == 1 ? QuantAcChroma8x8_avx2 : QuantAcChroma8x16_avx2)(l, m, r, q);
  }
  // Handles one strip per call, unlike the transform and AC quantiser, which process the whole
  // area. The unnamed last argument keeps the signature equal to the 16-bit one.
  static void Reconstruct(bool luma, const Coef* strip, const uint8_t* p, uint8_t* r, const uint16_t* s,
                          uint32_t q, int) {
    (luma ? DequantIdctAddStrip_avx2 : DequantIdctAddChroma8x8_avx2)(strip, p, r, s, q);
  }
  // A pointer to the function, so the check can call it through the traits type.
  static constexpr auto kLumaDc = QuantLumaDc_avx2;
};
template <>
struct DcClassBlocks<uint16_t> {
  using Coef = int32_t;
  // The choice is the same as for 8-bit samples, but the coefficients are 32 bits wide.
  static void SubFdct(int strips, bool luma, const uint16_t* s, const uint16_t* p, Coef* out) {
    if (luma) return SubFdct16x16High_avx2(s, p, out);
    (strips == 1 ? SubFdctChroma8x8High_avx2 : SubFdctChroma8x16High_avx2)(s, p, out);
  }
  static uint32_t QuantAc(int strips, bool luma, Coef* l, const uint16_t* m, const uint32_t* r, uint32_t q) {
    if (luma) return QuantAc16x16High_avx2(l, m, r, q);
    return (strips == 1 ? QuantAcChroma8x8High_avx2 : QuantAcChroma8x16High_avx2)(l, m, r, q);
  }
  // Here the maximum is passed on, since 9-bit and 10-bit samples share one type.
  static void Reconstruct(bool luma, const Coef* strip, const uint16_t* p, uint16_t* r, const uint16_t* s,
                          uint32_t q, int maximum) {
    (luma ? DequantIdctAddStripHigh_avx2 : DequantIdctAddChroma8x8High_avx2)(strip, p, r, s, q,
                                                                             static_cast<uint32_t>(maximum));
  }
  static constexpr auto kLumaDc = QuantLumaDcHigh_avx2;
};

// Follows one area through transform, DC stage, AC quantisation and reconstruction. strip holds
// the tested state and refCoef the reference state; both are updated in place and compared after
// each stage, so a failure names the first stage that differs.
template <typename Sample>
void CheckDcClasses() {
  using B = DcClassBlocks<Sample>;
  using Coef = typename B::Coef;
  std::mt19937 rng(sizeof(Sample) * 100 + 2);
  for (const Avx2Round& round : Avx2Rounds<Sample>())
    for (int shape = 0; shape < 3; ++shape) {  // 16x16 luma, 4:2:0 chroma, 4:2:2 chroma
      SCOPED_TRACE("maximum " + std::to_string(round.maximum) + " qp_per " + std::to_string(round.qpPer) +
                   " kind " + std::to_string(round.kind) + " shape " + std::to_string(shape));
      const bool luma = shape == 0;
      // Shape 0 gives 4 strips, 16 blocks and width 16. Shape 1 gives 1 strip and 4 blocks, shape
      // 2 gives 2 strips and 8 blocks, both of width 8.
      const int strips = luma ? 4 : shape, blocks = 4 * strips, width = luma ? 16 : 8;
      const Tables t = RandomTables(rng, round.qpPer);
      alignas(32) Sample src[256], pred[256], recon[256], want[256];
      FillRound(rng, round.kind, round.maximum, src, pred);
      // Block b of the area: raster order of its 4x4 grid; its entries in the strips.
      auto origin = [&](int b) { return 4 * (b / (width / 4)) * width + 4 * (b % (width / 4)); };
      // A strip holds four consecutive blocks in rows of 16. For chroma these are two rows of two
      // blocks placed side by side, so the strip layout differs from the sample layout.
      // Coefficient 5 of block 6 is 64 + 16 + 8 + 1 = 89.
      auto entry = [](int b, int i) { return 64 * (b / 4) + 16 * (i / 4) + 4 * (b % 4) + i % 4; };
      alignas(32) Coef strip[256];
      B::SubFdct(strips, luma, src, pred, strip);
      Coef coef[16][16];
      for (int b = 0; b < blocks; ++b) {
        RefForward4(src + origin(b), pred + origin(b), width, coef[b]);
        for (int i = 0; i < 16; ++i)
          ASSERT_EQ(strip[entry(b, i)], coef[b][i]) << "coefficient " << b << "," << i;
      }
      // DC stage: the luma one of the strips, or the 16-bit chroma one against the reference.
      int16_t dcLevels[16], wantDc[16];
      // The reference stages expect 16 consecutive coefficients per block. For chroma only the
      // first blocks are filled, and nothing beyond them is read below.
      Coef refCoef[16 * 16];
      for (int b = 0; b < blocks; ++b)
        for (int i = 0; i < 16; ++i) refCoef[16 * b + i] = coef[b][i];
      if (luma) {
        alignas(16) uint16_t quant[32] = {}, dequant[32] = {};
        alignas(16) uint32_t rounding[16] = {};
        quant[0] = t.mul4[0], dequant[0] = t.scale4[0], rounding[0] = t.round4[0];
        QuantParams p = {};
        p.qpPer = round.qpPer, p.quant[0] = quant, p.dequant[0] = dequant, p.rounding[0] = rounding;
        ref::ForwardLumaDcHadamard(refCoef);
        const bool wantNonzero = ref::QuantLumaDc(refCoef, wantDc, &p);
        ref::InverseLumaDcHadamard(refCoef, int64_t{t.scale4[0]} << round.qpPer);
        // The DC sum has one more bit than an AC coefficient, so the shift is qpPer + 16 and the
        // rounding is doubled. The reference receives the plain entry in rounding[0].
        EXPECT_EQ(B::kLumaDc(strip, dcLevels, t.mul4[0], 2 * t.round4[0], round.qpPer + 16, t.scale4[0],
                             round.qpPer) != 0,
                  wantNonzero);
        for (int n = 0; n < 16; ++n)
          ASSERT_EQ(dcLevels[h264::kZigzag4x4[n]], wantDc[n]) << "luma DC level " << n;
      } else {
        // DC and AC share one set of random tables and the same shift here. The QP offset between
        // them belongs to the choice of tables and does not affect the arithmetic under test.
        QuantParams p = {};
        p.qpPer = p.dcQpPer = round.qpPer;
        p.quant[0] = p.dcQuant[0] = t.mul4, p.dequant[0] = p.dcDequant[0] = t.scale4;
        p.rounding[0] = p.dcRounding[0] = t.round4;
        Coef* refDc[8];
        Coef* dc[8];
        // The chroma stages reach the DCs through pointers, which hides the layout from them. For
        // block 5 the reference pointer is at 80 and the strip pointer at 64 + 4 = 68.
        for (int b = 0; b < blocks; ++b) refDc[b] = refCoef + 16 * b, dc[b] = strip + entry(b, 0);
        const int32_t wantAny =
            blocks == 4 ? ref::QuantChromaDc2x2(refDc, wantDc, &p) : ref::QuantChromaDc2x4(refDc, wantDc, &p);
        int32_t any;
        // For 8-bit samples the reference function runs on the strip itself. That leaves the
        // dequantised DCs in place, which the AC and reconstruction stages need as their starting
        // point.
        if constexpr (sizeof(Sample) == 2)
          any = blocks == 4 ? QuantChromaDc2x2High_avx2(dc, dcLevels, &p)
                            : QuantChromaDc2x4High_avx2(dc, dcLevels, &p);
        else
          any =
              blocks == 4 ? ref::QuantChromaDc2x2(dc, dcLevels, &p) : ref::QuantChromaDc2x4(dc, dcLevels, &p);
        EXPECT_EQ(any, wantAny);
        for (int n = 0; n < blocks; ++n) ASSERT_EQ(dcLevels[n], wantDc[n]) << "chroma DC level " << n;
      }
      // After the DC stage the strip holds dequantised DCs, no longer transform coefficients. They
      // must be exact, since reconstruction uses them without further scaling.
      for (int b = 0; b < blocks; ++b)
        ASSERT_EQ(strip[entry(b, 0)], refCoef[16 * b]) << "dequantised DC " << b;

      const uint32_t mask = B::QuantAc(strips, luma, strip, t.mul4, t.round4, round.qpPer + 15);
      uint32_t wantMask = 0;
      for (int b = 0; b < blocks; ++b) {
        Coef* block = refCoef + 16 * b;
        bool nonzero = false;
        // Starts at 1, so block[0] keeps its dequantised DC and is combined with the dequantised
        // AC values in the reconstruction below.
        for (int i = 1; i < 16; ++i) {
          const int m = 8 * (i / 4) + 4 * (b % 2) + i % 4;
          const int16_t level = QuantiseLevel(block[i], t.mul4[m], t.round4[i], round.qpPer + 15);
          nonzero |= level != 0;
          ASSERT_EQ(strip[entry(b, i)], level) << "AC level " << b << "," << i;
          block[i] = RefDequant<Sample, 4>(level, t.scale4[m], round.qpPer);
        }
        // The mask has one bit per block with the first block highest: bit 15 for luma, bit 3 for
        // 4:2:0 and bit 7 for 4:2:2.
        wantMask = (wantMask << 1) | (nonzero ? 1u : 0u);
        RefReconstruct<Sample, 4>(block, pred + origin(b), width, want + origin(b), width, round.maximum);
      }
      EXPECT_EQ(mask, wantMask);
      // Strip s covers samples 64 s onward in both shapes (four rows of 16, or eight rows of 8).
      for (int s = 0; s < strips; ++s)
        B::Reconstruct(luma, strip + 64 * s, pred + 64 * s, recon + 64 * s, t.scale4, round.qpPer,
                       round.maximum);
      // Compares only the samples of this shape, 64 for each strip. The rest of both buffers was
      // never written.
      ASSERT_EQ(0, std::memcmp(recon, want, sizeof(Sample) * 64 * strips)) << "reconstruction";
    }
}

TEST(NamedResidualBlocks, Avx2DcClassesEqualTheReference) {
  if (!HasAvx2()) GTEST_SKIP() << "no AVX2";
  CheckDcClasses<uint8_t>();
  CheckDcClasses<uint16_t>();
}

// 8x8: pairs of the inter halves, the intra block and the scans with their tables.
TEST(NamedResidualBlocks, Avx2EightByEightEqualTheReference) {
  if (!HasAvx2()) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(88);
  // A generic lambda that takes the sample type from its argument; the value passed in is not
  // used.
  const auto check = [&](auto sample) {
    using Sample = decltype(sample);
    for (const Avx2Round& round : Avx2Rounds<Sample>()) {
      SCOPED_TRACE("maximum " + std::to_string(round.maximum) + " qp_per " + std::to_string(round.qpPer) +
                   " kind " + std::to_string(round.kind));
      const Tables t = RandomTables(rng, round.qpPer);
      alignas(32) Sample src[256], pred[256], recon[128], want[128];
      FillRound(rng, round.kind, round.maximum, src, pred);
      // At odd qp_per the right half predicts the source exactly, so its residual and levels are
      // zero. This exercises results in which only one block of the pair has levels.
      if (round.qpPer % 2)  // only the left block codes
        for (int y = 0; y < 8; ++y) std::memcpy(pred + 16 * y + 8, src + 16 * y + 8, 8 * sizeof(Sample));
      int16_t wantLevels[2][64];
      uint32_t wantBits = 0;
      for (int b = 0; b < 2; ++b) {
        CoefOf<Sample> block[64];
        for (int i = 0; i < 64; ++i)
          block[i] = static_cast<CoefOf<Sample>>(src[16 * (i / 8) + 8 * b + i % 8] -
                                                 pred[16 * (i / 8) + 8 * b + i % 8]);
        ref::ForwardCore8x8(block, 1);
        for (int i = 0; i < 64; ++i) {
          wantLevels[b][i] = QuantiseLevel(block[i], t.mul8[i], t.round8[i], round.qpPer + 16);
          // Here the left block is bit 0 and the right one bit 1, the opposite of the order in the
          // 4x4 masks.
          if (wantLevels[b][i]) wantBits |= 1u << b;
          block[i] = RefDequant<Sample, 6>(wantLevels[b][i], t.scale8[i], round.qpPer);
        }
        RefReconstruct<Sample, 8>(block, pred + 8 * b, 16, want + 8 * b, 16, round.maximum);
      }
      uint32_t bits;
      if constexpr (sizeof(Sample) == 1) {
        // The levels are kept in the upper half and the dequantised values go to the start, so
        // dequantising leaves the levels intact for the scans that follow.
        alignas(32) int16_t buffer[512];
        int16_t* pair = buffer + 256;
        TransformPair8x8_avx2(src, pred, pair);
        bits = QuantizePair8x8_avx2(pair, t.mul8, t.round8, round.qpPer + 16);
        // The two blocks share rows of 16. Coefficient 10 of the right block is at 16 + 8 + 2 =
        // 26.
        for (int b = 0; b < 2; ++b)
          for (int i = 0; i < 64; ++i) ASSERT_EQ(pair[16 * (i / 8) + 8 * b + i % 8], wantLevels[b][i]);
        DequantizePair8x8_avx2(buffer, t.scale8, round.qpPer);
        ReconstructPair8x8_avx2(recon, pred, buffer);
        // Bit 0 of the index selects the field scan and bit 1 selects plain order. Without bit 1
        // the output is split into four lists, so scan position 6 lands at 33.
        for (int index = 0; index < 4; ++index)
          for (int b = 0; b < 2; ++b) {
            int16_t out[64];
            InterScan8x8Kernels[index](out, pair + 8 * b);
            const uint8_t* scan = index & 1 ? h264::kField8x8 : h264::kZigzag8x8;
            for (int n = 0; n < 64; ++n)
              ASSERT_EQ(out[index & 2 ? n : 16 * (n % 4) + n / 4], wantLevels[b][scan[n]]);
          }
        // The left block once more as an intra block (stride 8).
        alignas(32) uint8_t s8[64], p8[64];
        // The intra functions take packed rows of 8, so the left block is gathered from its rows
        // of 16.
        for (int i = 0; i < 64; ++i) s8[i] = src[16 * (i / 8) + i % 8], p8[i] = pred[16 * (i / 8) + i % 8];
        // The levels are in the upper 64 entries, while both intra calls receive the start of the
        // buffer. Reconstruction must leave the upper part unchanged, because the scans below
        // still read it.
        alignas(32) int16_t levels[128];
        EXPECT_EQ(TransformQuantizeIntra8x8_avx2(levels, s8, p8, t.mul8, t.round8, round.qpPer + 16),
                  (wantBits & 1));
        ASSERT_EQ(0, std::memcmp(levels + 64, wantLevels[0], sizeof(wantLevels[0])));
        alignas(32) uint8_t intra[128];
        ReconstructIntra8x8_avx2(levels, p8, intra, t.scale8, round.qpPer);
        // The left half of the earlier reference result is used again. Only 8 bytes of each
        // 16-byte row are written by the intra block.
        for (int y = 0; y < 8; ++y)
          ASSERT_EQ(0, std::memcmp(intra + 16 * y, want + 16 * y, 8)) << "intra row " << y;
        for (int index = 0; index < 4; ++index) {
          int16_t out[64];
          IntraScan8x8Kernels[index](out, levels + 64);
          const uint8_t* scan = index & 1 ? h264::kField8x8 : h264::kZigzag8x8;
          for (int n = 0; n < 64; ++n)
            ASSERT_EQ(out[index & 2 ? n : 16 * (n % 4) + n / 4], wantLevels[0][scan[n]]);
        }
      } else {
        // Unlike the 8-bit pair, the two wide blocks follow each other, so coefficient 10 of the
        // right block is at 74.
        alignas(32) int32_t wide[128];
        TransformPair8x8High_avx2(src, pred, wide);
        bits = QuantizePair8x8High_avx2(wide, t.mul8, t.round8, round.qpPer + 16);
        for (int b = 0; b < 2; ++b) {
          for (int i = 0; i < 64; ++i) ASSERT_EQ(wide[64 * b + i], wantLevels[b][i]);
          // The left block goes through the inter kernels and the right one through the intra
          // kernels. Both tables read packed wide levels here, and the bits of the index mean the
          // same as above.
          for (int index = 0; index < 4; ++index) {
            int16_t out[64];
            (b ? IntraScan8x8KernelsHigh : InterScan8x8KernelsHigh)[index](out, wide + 64 * b);
            const uint8_t* scan = index & 1 ? h264::kField8x8 : h264::kZigzag8x8;
            for (int n = 0; n < 64; ++n)
              ASSERT_EQ(out[index & 2 ? n : 16 * (n % 4) + n / 4], wantLevels[b][scan[n]]);
          }
          // Overwrites the levels, so it has to come after their comparison and all four scans.
          Dequantize8x8High_avx2(wide + 64 * b, t.scale8, round.qpPer);
          Reconstruct8x8High_avx2(recon + 8 * b, pred + 8 * b, wide + 64 * b,
                                  static_cast<uint32_t>(round.maximum));
        }
        alignas(32) uint16_t s8[64], p8[64];
        for (int i = 0; i < 64; ++i) s8[i] = src[16 * (i / 8) + i % 8], p8[i] = pred[16 * (i / 8) + i % 8];
        // Holds 64 16-bit entries followed by 64 wide levels, each of which takes the space of two
        // entries: 64 + 128 = 192.
        alignas(32) int16_t levels[192];
        EXPECT_EQ(TransformQuantizeIntra8x8High_avx2(levels, s8, p8, t.mul8, t.round8, round.qpPer + 16),
                  (wantBits & 1));
        // The wide levels begin 128 bytes into the buffer, which keeps the 32-byte alignment.
        int32_t* intraWide = reinterpret_cast<int32_t*>(levels + 64);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(intraWide[i], wantLevels[0][i]);
        Dequantize8x8High_avx2(intraWide, t.scale8, round.qpPer);
        alignas(32) uint16_t intra[128];
        ReconstructIntra8x8High_avx2(intra, p8, intraWide, static_cast<uint32_t>(round.maximum));
        // Eight 16-bit samples make 16 bytes per row; the right half of each row is not written.
        for (int y = 0; y < 8; ++y)
          ASSERT_EQ(0, std::memcmp(intra + 16 * y, want + 16 * y, 16)) << "intra row " << y;
      }
      EXPECT_EQ(bits, wantBits);
      // Both blocks together fill 8 rows of 16 samples, so the whole buffer is compared, whichever
      // branch produced it.
      ASSERT_EQ(0, std::memcmp(recon, want, sizeof(recon))) << "reconstruction";
    }
  };
  check(uint8_t{});
  check(uint16_t{});
}

}  // namespace
}  // namespace tvh::transform
