// Every vector tier of the residual kernels against the reference members: random and extreme
// blocks, every QP, both bit depths above 8, both scans and entropy modes, flat and custom lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core/transform/residual.h"
#include "core/transform/transform_core.h"
#include "dispatch/test_buffers.h"
#include "h264/scan_tables.h"
#include "transform_fixture.h"

namespace tvh::transform {

namespace {

using testing::TestQuantTables;

struct Tier {
  const char* name;
  void (*install)(ResidualKernels*);
  bool supported;
};

std::vector<Tier> Tiers() {
  return {{"sse2", InstallResidualSse2, __builtin_cpu_supports("sse2") != 0},
          {"avx", InstallResidualAvx, __builtin_cpu_supports("avx") != 0},
          {"avx2", InstallResidualAvx2, __builtin_cpu_supports("avx2") != 0}};
}

// Sample patterns: random, full-scale opposites, and random extremes (the ones that push the
// transforms to their limits); and a residual confined to one random 4x4 block, so that the other
// blocks, pairs, strips and quadrants take the copy paths of the vector members.
enum class Pattern {
  kRandom,
  kSmallNoise,
  kSourceMaxPredZero,
  kSourceZeroPredMax,
  kRandomExtremes,
  kCheckerboard,
  kOneBlock
};
constexpr Pattern kPatterns[] = {Pattern::kRandom,
                                 Pattern::kSmallNoise,
                                 Pattern::kSourceMaxPredZero,
                                 Pattern::kSourceZeroPredMax,
                                 Pattern::kRandomExtremes,
                                 Pattern::kCheckerboard,
                                 Pattern::kOneBlock};

template <typename Sample>
void Fill(Pattern pattern, std::mt19937& rng, int maximum, Sample* src, Sample* pred, int count) {
  std::uniform_int_distribution<int> any(0, maximum), bit(0, 1), noise(-3, 3);
  // Luma areas are 16 wide, chroma areas 8; the confined block is picked once per area.
  const int width = count == 256 ? 16 : 8;
  const int block = std::uniform_int_distribution<int>(0, count / 16 - 1)(rng);
  for (int i = 0; i < count; ++i) {
    int s = 0, p = 0;
    switch (pattern) {
      case Pattern::kRandom:
        s = any(rng), p = any(rng);
        break;
      case Pattern::kSmallNoise:
        p = any(rng), s = std::clamp(p + noise(rng), 0, maximum);
        break;
      case Pattern::kSourceMaxPredZero:
        s = maximum;
        break;
      case Pattern::kSourceZeroPredMax:
        p = maximum;
        break;
      case Pattern::kRandomExtremes:
        s = bit(rng) * maximum, p = maximum - s;
        break;
      case Pattern::kCheckerboard:
        s = ((i ^ (i >> 4)) & 1) * maximum, p = maximum - s;
        break;
      case Pattern::kOneBlock:
        p = any(rng);
        s = (i / width / 4) * (width / 4) + (i % width) / 4 == block ? any(rng) : p;
        break;
    }
    src[i] = static_cast<Sample>(s);
    pred[i] = static_cast<Sample>(p);
  }
}

// Custom lists: ordinary weights, or (`extreme`) weights of 1 to 3 whose multipliers no longer fit
// 16 bits and are held at 65535, which drives levels to their 16-bit limit.
ScalingLists CustomLists(std::mt19937& rng, bool extreme) {
  ScalingLists lists;
  std::uniform_int_distribution<int> weight(4, 80), small8x8(6, 17), tiny(1, 3);
  for (auto& l : lists.list4x4)
    for (auto& w : l) w = static_cast<uint16_t>(extreme ? tiny(rng) : weight(rng));
  for (auto& l : lists.list8x8)
    for (auto& w : l) w = static_cast<uint16_t>(extreme ? tiny(rng) : small8x8(rng));
  return lists;
}

struct Case {
  int qp;
  uint32_t fieldScan;
  uint32_t cabac;
  int roundingClass;
};

template <typename Sample>
struct LumaSet {
  alignas(64) Sample source[256];
  alignas(64) Sample prediction[256];
  alignas(64) Sample recon[256];
  alignas(64) int16_t levels[768];
  alignas(64) int16_t dcLevels[16];
  LumaResidualRecord Job() {
    LumaResidualRecord j;
    if constexpr (sizeof(Sample) == 1) {
      j.source = source, j.prediction = prediction, j.reconstruction = recon;
    } else {
      j.source16 = source, j.prediction16 = prediction, j.reconstruction16 = recon;
    }
    j.levels = levels;
    j.dcLevels = dcLevels;
    return j;
  }
};

// Blocks whose levels a consumer reads, as the kernel reported them.
std::vector<int> CodedBlocks(int slot, uint32_t result, const LumaResidualRecord& j) {
  std::vector<int> blocks;
  if (slot == 1 || slot == 3) {
    if (result) blocks.push_back(0);
  } else if (slot == 4) {
    for (int b = 0; b < 4; ++b)
      if (result & (1u << b)) blocks.push_back(b);
  } else {
    for (int b = 0; b < 16; ++b)
      if (j.nonzeroMap & (0x8000u >> b)) blocks.push_back(b);
  }
  return blocks;
}

template <typename Sample>
void CompareLuma(const ResidualKernels& ref, const ResidualKernels& simd, int slot, const QuantParams& p,
                 LumaSet<Sample>& a, LumaSet<Sample>& b, int maximum, const std::string& where) {
  // The vector member works on exact-size buffers, so that an address checker reports any access
  // beyond the layout. Intra 4x4 and 8x8 read packed blocks and write at stride 16.
  const int inputs = slot == 1 ? 16 : slot == 3 ? 64 : 256;
  const int reconExtent = slot == 1 ? 3 * 16 + 4 : slot == 3 ? 7 * 16 + 8 : 256;
  dispatch::testing::Region<Sample> src(0, inputs - 1), pred(0, inputs - 1), recon(0, reconExtent - 1);
  dispatch::testing::Region<int16_t> levels(0, 767), dcLevels(0, 15);
  std::memcpy(src.origin(), b.source, inputs * sizeof(Sample));
  std::memcpy(pred.origin(), b.prediction, inputs * sizeof(Sample));
  LumaResidualRecord ja = a.Job(), jb = b.Job();
  if constexpr (sizeof(Sample) == 1) {
    jb.source = src.origin(), jb.prediction = pred.origin(), jb.reconstruction = recon.origin();
  } else {
    jb.source16 = src.origin(), jb.prediction16 = pred.origin(), jb.reconstruction16 = recon.origin();
  }
  jb.levels = levels.origin();
  jb.dcLevels = dcLevels.origin();
  uint32_t ra = 0, rb = 0;
  if constexpr (sizeof(Sample) == 1) {
    const LumaResidualFn fa[5] = {ref.CodeIntra16x16Residual, ref.CodeIntra4x4Residual,
                                  ref.CodeInter4x4Residual, ref.CodeIntra8x8Residual,
                                  ref.CodeInter8x8Residual};
    const LumaResidualFn fb[5] = {simd.CodeIntra16x16Residual, simd.CodeIntra4x4Residual,
                                  simd.CodeInter4x4Residual, simd.CodeIntra8x8Residual,
                                  simd.CodeInter8x8Residual};
    ra = fa[slot](&ja, &p);
    rb = fb[slot](&jb, &p);
  } else {
    const LumaResidualHighFn fa[5] = {ref.CodeIntra16x16ResidualHigh, ref.CodeIntra4x4ResidualHigh,
                                      ref.CodeInter4x4ResidualHigh, ref.CodeIntra8x8ResidualHigh,
                                      ref.CodeInter8x8ResidualHigh};
    const LumaResidualHighFn fb[5] = {simd.CodeIntra16x16ResidualHigh, simd.CodeIntra4x4ResidualHigh,
                                      simd.CodeInter4x4ResidualHigh, simd.CodeIntra8x8ResidualHigh,
                                      simd.CodeInter8x8ResidualHigh};
    ra = fa[slot](&ja, &p, maximum);
    rb = fb[slot](&jb, &p, maximum);
  }
  std::memcpy(b.recon, recon.origin(), reconExtent * sizeof(Sample));
  std::memcpy(b.levels, levels.origin(), sizeof(b.levels));
  std::memcpy(b.dcLevels, dcLevels.origin(), sizeof(b.dcLevels));
  ASSERT_EQ(ra, rb) << where;
  const int rows = slot == 1 ? 4 : slot == 3 ? 8 : 16, cols = rows;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      ASSERT_EQ(a.recon[16 * y + x], b.recon[16 * y + x]) << where << " at " << y << "," << x;
  if (slot == 0 || slot == 2 || slot == 4) {
    ASSERT_EQ(ja.nonzeroMap, jb.nonzeroMap) << where;
    ASSERT_EQ(ja.dcNonzero, jb.dcNonzero) << where;
  }
  if (slot == 0 && ja.dcNonzero) {
    for (int i = 0; i < 16; ++i) ASSERT_EQ(a.dcLevels[i], b.dcLevels[i]) << where << " dc " << i;
  }
  const int size = (slot == 3 || slot == 4) ? 64 : 16;
  for (int blk : CodedBlocks(slot, ra, ja))
    for (int i = (slot == 0 ? 1 : 0); i < size; ++i)
      ASSERT_EQ(a.levels[size * blk + i], b.levels[size * blk + i])
          << where << " block " << blk << " level " << i;
}

template <typename Sample>
void CompareChroma(const ResidualKernels& ref, const ResidualKernels& simd, int blocks, const QuantParams& p,
                   const Sample* src, const Sample* pred, int maximum, const std::string& where) {
  alignas(64) Sample recon[2][128];
  alignas(64) int16_t levels[2][256], dc[2][8];
  // The vector member on exact-size buffers.
  dispatch::testing::Region<Sample> exactSrc(0, 16 * blocks - 1), exactPred(0, 16 * blocks - 1),
      exactRecon(0, 16 * blocks - 1);
  dispatch::testing::Region<int16_t> exactLevels(0, 16 * blocks - 1), exactDc(0, blocks - 1);
  std::memcpy(exactSrc.origin(), src, 16 * blocks * sizeof(Sample));
  std::memcpy(exactPred.origin(), pred, 16 * blocks * sizeof(Sample));
  ChromaResidualRecord j[2];
  for (int k = 0; k < 2; ++k) {
    const Sample* s = k ? exactSrc.origin() : src;
    const Sample* pr = k ? exactPred.origin() : pred;
    Sample* r = k ? exactRecon.origin() : recon[0];
    if constexpr (sizeof(Sample) == 1) {
      j[k].source[1] = s, j[k].prediction[1] = pr, j[k].reconstruction[1] = r;
    } else {
      j[k].source16[1] = s, j[k].prediction16[1] = pr, j[k].reconstruction16[1] = r;
    }
    j[k].levels[1] = k ? exactLevels.origin() : levels[0];
    j[k].dcLevels[1] = k ? exactDc.origin() : dc[0];
  }
  uint32_t ra, rb;
  if constexpr (sizeof(Sample) == 1) {
    ra = (blocks == 4 ? ref.CodeChroma420Residual : ref.CodeChroma422Residual)(&j[0], &p, 1);
    rb = (blocks == 4 ? simd.CodeChroma420Residual : simd.CodeChroma422Residual)(&j[1], &p, 1);
  } else {
    ra = (blocks == 4 ? ref.CodeChroma420ResidualHigh : ref.CodeChroma422ResidualHigh)(&j[0], &p, 1, maximum);
    rb = (blocks == 4 ? simd.CodeChroma420ResidualHigh : simd.CodeChroma422ResidualHigh)(&j[1], &p, 1,
                                                                                         maximum);
  }
  ASSERT_EQ(ra, rb) << where;
  std::memcpy(recon[1], exactRecon.origin(), 16 * blocks * sizeof(Sample));
  std::memcpy(levels[1], exactLevels.origin(), 16 * blocks * sizeof(int16_t));
  std::memcpy(dc[1], exactDc.origin(), blocks * sizeof(int16_t));
  ASSERT_EQ(j[0].dcNonzero[1], j[1].dcNonzero[1]) << where;
  ASSERT_EQ(j[0].acNonzero[1], j[1].acNonzero[1]) << where;
  ASSERT_EQ(0, std::memcmp(recon[0], recon[1], 16 * blocks * sizeof(Sample))) << where;
  if (j[0].dcNonzero[1]) {
    for (int i = 0; i < blocks; ++i) ASSERT_EQ(dc[0][i], dc[1][i]) << where;
  }
  for (int b = 0; b < blocks; ++b) {
    if (j[0].acNonzero[1] & (1u << (blocks - 1 - b))) {
      for (int i = 1; i < 16; ++i) ASSERT_EQ(levels[0][16 * b + i], levels[1][16 * b + i]) << where;
    }
  }
}

// The reference members, and the AVX2 tier over the tiers below it.
void InstallReferenceAndAvx2(ResidualKernels* ref, ResidualKernels* avx2) {
  InstallResidualReference(ref);
  InstallResidualReference(avx2);
  InstallResidualAvx(avx2);
  InstallResidualAvx2(avx2);
}

template <typename Sample>
void RunTier(const Tier& tier, int bitDepth) {
  ResidualKernels ref, simd;
  InstallResidualReference(&ref);
  InstallResidualReference(&simd);
  tier.install(&simd);
  std::mt19937 rng(bitDepth * 7919 + 17);
  const int maximum = (1 << bitDepth) - 1;
  const ScalingLists custom[2] = {CustomLists(rng, false), CustomLists(rng, true)};
  for (int lists = 0; lists < 3; ++lists) {
    TestQuantTables tables(lists ? &custom[lists - 1] : nullptr, lists ? 2 : 0);
    for (int qp = 0; qp < 52; ++qp)
      for (const Pattern pattern : kPatterns) {
        const Case c = {qp, static_cast<uint32_t>(rng() & 1), static_cast<uint32_t>(rng() & 1),
                        static_cast<int>(rng() & 1)};
        const int qpPrime = qp + 6 * (bitDepth - 8);
        const std::string where = std::string(tier.name) + " depth " + std::to_string(bitDepth) + " lists " +
                                  std::to_string(lists) + " qp " + std::to_string(qp) + " pattern " +
                                  std::to_string(static_cast<int>(pattern)) + " field " +
                                  std::to_string(c.fieldScan) + " cabac " + std::to_string(c.cabac);
        for (int slot = 0; slot < 5; ++slot) {
          const QuantParams p =
              tables.Params(slot >= 3 ? 1 : 0, qpPrime, qp, c.roundingClass, 0, c.fieldScan, c.cabac);
          LumaSet<Sample> a, b;
          Fill(pattern, rng, maximum, a.source, a.prediction, 256);
          std::memcpy(b.source, a.source, sizeof(a.source));
          std::memcpy(b.prediction, a.prediction, sizeof(a.prediction));
          CompareLuma(ref, simd, slot, p, a, b, maximum, where + " slot " + std::to_string(slot));
          if (::testing::Test::HasFatalFailure()) return;
        }
        for (int blocks : {4, 8}) {
          const QuantParams p = tables.Params(3, qpPrime, qp, c.roundingClass,
                                              static_cast<uint32_t>(rng() & 1), c.fieldScan, c.cabac);
          alignas(64) Sample src[128], pred[128];
          Fill(pattern, rng, maximum, src, pred, 128);
          CompareChroma(ref, simd, blocks, p, src, pred, maximum,
                        where + " chroma " + std::to_string(blocks));
          if (::testing::Test::HasFatalFailure()) return;
        }
      }
  }
}

class ResidualTiers : public ::testing::TestWithParam<int> {};

TEST_P(ResidualTiers, EqualTheReference) {
  const Tier tier = Tiers()[GetParam()];
  if (!tier.supported) GTEST_SKIP() << tier.name << " not available";
  RunTier<uint8_t>(tier, 8);
  RunTier<uint16_t>(tier, 9);
  RunTier<uint16_t>(tier, 10);
}

INSTANTIATE_TEST_SUITE_P(AllTiers, ResidualTiers, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(Tiers()[info.param].name);
                         });

// The named scan kernels of both 128-bit tiers (word shuffles in SSE2, byte shuffles in AVX)
// against the standard's scan tables, on values that tell every position and sign apart.
TEST(ResidualTiers, ScanKernelsFollowTheStandardScans) {
  using ScanFn = void (*)(int16_t*);
  struct Case {
    const char* name;
    bool supported, field;
    ScanFn block, pair;
  };
  const bool avx = __builtin_cpu_supports("avx") != 0;
  const Case cases[] = {{"sse2 zigzag", true, false, ScanZigzag4x4_sse2, ScanZigzag4x4Pair_sse2},
                        {"sse2 field", true, true, ScanField4x4_sse2, ScanField4x4Pair_sse2},
                        {"avx zigzag", avx, false, ZigzagScan4x4_avx, ZigzagScan4x4Pair_avx},
                        {"avx field", avx, true, FieldScan4x4_avx, FieldScan4x4Pair_avx}};
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    if (!c.supported) continue;
    const uint8_t* scan = c.field ? h264::kField4x4 : h264::kZigzag4x4;
    for (int round = 0; round < 4; ++round) {
      alignas(16) int16_t block[16], pair[32], rasterBlock[16], rasterPair[32];
      for (int i = 0; i < 16; ++i) rasterBlock[i] = static_cast<int16_t>(round == 0 ? 100 + i : rng());
      for (int i = 0; i < 32; ++i) rasterPair[i] = static_cast<int16_t>(round == 0 ? -32768 + i : rng());
      std::memcpy(block, rasterBlock, sizeof(block));
      std::memcpy(pair, rasterPair, sizeof(pair));
      c.block(block);
      c.pair(pair);
      for (int i = 0; i < 16; ++i) {
        const int x = scan[i] & 3, y = scan[i] >> 2;
        EXPECT_EQ(block[i], rasterBlock[scan[i]]) << c.name << " entry " << i;
        EXPECT_EQ(pair[i], rasterPair[8 * y + x]) << c.name << " pair A entry " << i;
        EXPECT_EQ(pair[16 + i], rasterPair[8 * y + 4 + x]) << c.name << " pair B entry " << i;
      }
    }
  }
}

// The zero bounds of chroma never hide a level: wherever a component's largest 4x4 SAD and its whole
// SAD lie within them, the reference member codes no level, at every QP, table set and list, on
// residuals that reach just past the bounds; 4:2:0 and 4:2:2.
TEST(ResidualTiers, ChromaZeroBoundsHoldOnlyComponentsWithoutLevels) {
  ResidualKernels ref;
  InstallResidualReference(&ref);
  std::mt19937 rng(4201);
  const ScalingLists custom[2] = {CustomLists(rng, false), CustomLists(rng, true)};
  for (const int blocks : {4, 8}) {
    int proven = 0;
    for (int lists = 0; lists < 3; ++lists) {
      TestQuantTables tables(lists ? &custom[lists - 1] : nullptr, lists ? 2 : 0);
      for (int qp = 0; qp < 52; ++qp)
        for (uint32_t set = 0; set < 2; ++set) {
          const QuantParams p = tables.Params(3, qp, qp, static_cast<int>(rng() & 1), set);
          ASSERT_GE(p.zeroAcSad[set], 0) << "qp " << qp;
          const int32_t dcBound = blocks == 4 ? p.zeroDcSad[set] : p.zeroDc422Sad[set];
          for (int trial = 0; trial < 40; ++trial) {
            // Residuals of up to twice the bound's mean per sample, so that both sides are met; every
            // other trial of one sign, which gathers the SAD into the DC levels.
            const int reach = std::max(1, 2 * p.zeroAcSad[set] / 16) >> (trial % 3);
            const int low = trial % 2 ? 0 : -reach, high = trial % 4 == 1 ? 0 : reach;
            std::uniform_int_distribution<int> base(0, 255), step(trial % 4 == 1 ? -reach : low, high);
            alignas(64) uint8_t src[128], pred[128], recon[128];
            alignas(64) int16_t levels[128], dc[8];
            int blockSad[8] = {};
            for (int i = 0; i < 16 * blocks; ++i) {
              pred[i] = static_cast<uint8_t>(base(rng));
              src[i] = static_cast<uint8_t>(std::clamp(pred[i] + step(rng), 0, 255));
              blockSad[(i / 32) * 2 + (i % 8) / 4] += std::abs(src[i] - pred[i]);
            }
            const int most = *std::max_element(blockSad, blockSad + blocks);
            int total = 0;
            for (int b = 0; b < blocks; ++b) total += blockSad[b];
            if (most > p.zeroAcSad[set] || total > dcBound) continue;
            ++proven;
            ChromaResidualRecord j;
            j.source[0] = src, j.prediction[0] = pred, j.reconstruction[0] = recon;
            j.levels[0] = levels, j.dcLevels[0] = dc;
            EXPECT_EQ(0u, (blocks == 4 ? ref.CodeChroma420Residual : ref.CodeChroma422Residual)(&j, &p, 0))
                << "blocks " << blocks << " lists " << lists << " qp " << qp;
            EXPECT_EQ(0, j.dcNonzero[0]);
            EXPECT_EQ(0u, j.acNonzero[0]);
          }
        }
    }
    EXPECT_GT(proven, 1000) << "blocks " << blocks;
  }
}

// The zero bounds of luma never hide a level: an inter macroblock whose 4x4 (8x8) blocks all have a SAD
// within the inter bound, and an intra block within the intra bound, get no level from the reference
// members, at every QP and list, on residuals spread
// thinly or gathered into a few samples (where the transform gains most), all at the bound.
TEST(ResidualTiers, LumaZeroBoundsHoldOnlyBlocksWithoutLevels) {
  ResidualKernels ref;
  InstallResidualReference(&ref);
  std::mt19937 rng(4202);
  const ScalingLists custom[2] = {CustomLists(rng, false), CustomLists(rng, true)};
  for (const int size : {4, 8})
    for (const uint32_t tableSet : {0u, 1u}) {
      int proven = 0;
      for (int lists = 0; lists < 3; ++lists) {
        TestQuantTables tables(lists ? &custom[lists - 1] : nullptr, lists ? 2 : 0);
        for (int qp = 0; qp < 52; ++qp) {
          const QuantParams p = tables.Params(size / 8, qp, qp, static_cast<int>(rng() & 1), tableSet);
          const int bound = p.zeroBlockSad[tableSet];
          if (bound < 0) continue;
          for (int trial = 0; trial < 12; ++trial) {
            LumaSet<uint8_t> set;
            int residual[256] = {};
            for (int by = 0; by < 16; by += size)
              for (int bx = 0; bx < 16; bx += size) {
                // Trial % 3: 0 thin noise, 1 one or a few full samples, 2 the bound over a few samples.
                std::vector<int> at;
                for (int y = 0; y < size; ++y)
                  for (int x = 0; x < size; ++x) at.push_back(16 * (by + y) + bx + x);
                std::shuffle(at.begin(), at.end(), rng);
                int left = bound;
                const int pieces = trial % 3 == 0 ? size * size : 1 + static_cast<int>(rng() % 3);
                for (int k = 0; k < static_cast<int>(at.size()) && left > 0; ++k) {
                  const int share = trial % 3 == 0 ? static_cast<int>(rng() % (2 * bound / (size * size) + 1))
                                    : trial % 3 == 1 || k + 1 >= pieces
                                        ? left
                                        : static_cast<int>(rng() % (left + 1));
                  const int magnitude = std::min({share, left, 255});
                  residual[at[k]] = rng() & 1 ? magnitude : -magnitude;
                  left -= magnitude;
                }
              }
            // An intra member reads its one block packed: the first block of the residual.
            if (tableSet == 0)
              for (int i = 0; i < size * size; ++i) residual[i] = residual[16 * (i / size) + i % size];
            for (int i = 0; i < 256; ++i) {
              const int r = tableSet == 0 && i >= size * size ? 0 : residual[i];
              set.prediction[i] = static_cast<uint8_t>(r >= 0 ? rng() % (256 - r) : -r + rng() % (256 + r));
              set.source[i] = static_cast<uint8_t>(set.prediction[i] + r);
            }
            ++proven;
            LumaResidualRecord j = set.Job();
            const LumaResidualFn code =
                tableSet == 0 ? (size == 4 ? ref.CodeIntra4x4Residual : ref.CodeIntra8x8Residual)
                              : (size == 4 ? ref.CodeInter4x4Residual : ref.CodeInter8x8Residual);
            EXPECT_EQ(0u, code(&j, &p)) << "size " << size << " set " << tableSet << " lists " << lists
                                        << " qp " << qp << " trial " << trial;
            EXPECT_EQ(0u, j.nonzeroMap);
          }
        }
      }
      EXPECT_GT(proven, 800) << "size " << size << " set " << tableSet;
    }
}

// The Intra 16x16 AC bound never hides a level: blocks whose SADs lie at the bound get no AC level
// from the reference member, and the AVX2 member, which skips quantising the strips it proves, codes
// macroblocks mixing such blocks with ones past the bound exactly as the reference does.
TEST(ResidualTiers, Intra16x16AcBoundHidesNoLevel) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
  ResidualKernels ref, avx2;
  InstallReferenceAndAvx2(&ref, &avx2);
  std::mt19937 rng(4203);
  const ScalingLists custom = CustomLists(rng, false);
  int proven = 0;
  for (int lists = 0; lists < 2; ++lists) {
    TestQuantTables tables(lists ? &custom : nullptr, lists ? 2 : 0);
    for (int qp = 0; qp < 52; ++qp) {
      const QuantParams p = tables.Params(0, qp, qp, static_cast<int>(rng() & 1), 0);
      const int bound = p.zeroAcSad[0];
      ASSERT_GE(bound, 0) << "qp " << qp;
      for (int trial = 0; trial < 8; ++trial) {
        // Trial 0-3: every block at the bound; 4-7: a random half of the blocks past it. Even trials
        // spread a block's SAD thinly, odd ones gather it into as few samples as hold it.
        LumaSet<uint8_t> set, mine;
        int residual[256] = {};
        bool allWithin = true;
        for (int b = 0; b < 16; ++b) {
          const bool past = trial >= 4 && (rng() & 1);
          allWithin = allWithin && !past;
          int left = past ? bound + 1 + static_cast<int>(rng() % (bound + 16)) : bound;
          const int sign = rng() & 1 ? 1 : -1;
          for (int k = 0; k < 16 && left > 0; ++k) {
            const int share = trial % 2 ? left : std::max(1, left / (16 - k));
            const int magnitude = std::min({share, left, 255});
            residual[16 * (4 * (b / 4) + k / 4) + 4 * (b % 4) + k % 4] = sign * magnitude;
            left -= magnitude;
          }
        }
        for (int i = 0; i < 256; ++i) {
          const int r = residual[i];
          set.prediction[i] = static_cast<uint8_t>(r >= 0 ? rng() % (256 - r) : -r + rng() % (256 + r));
          set.source[i] = static_cast<uint8_t>(set.prediction[i] + r);
        }
        std::memcpy(mine.source, set.source, 256);
        std::memcpy(mine.prediction, set.prediction, 256);
        if (allWithin) {
          ++proven;
          LumaSet<uint8_t> probe = set;
          LumaResidualRecord j = probe.Job();
          ref.CodeIntra16x16Residual(&j, &p);
          EXPECT_EQ(0u, j.nonzeroMap) << "lists " << lists << " qp " << qp << " trial " << trial;
        }
        CompareLuma(ref, avx2, 0, p, set, mine, 255,
                    "lists " + std::to_string(lists) + " qp " + std::to_string(qp) + " trial " +
                        std::to_string(trial));
      }
    }
  }
  EXPECT_GT(proven, 300);
}

// The per-position limits of zeroLevel are the real quantiser's zero edge: at the limit (or at the largest
// 16-bit magnitude when the limit lies beyond it) the level is zero, one past it is not; chroma's DC
// positions are left out, as are luma's in its second (Intra 16x16 AC) table. Every QP, both table sets
// and rounding classes, flat, custom and extreme lists.
TEST(ResidualTiers, ZeroLevelsAreTheQuantisersZeroEdge) {
  // Offsets that reach 2^qbits leave no magnitude zero; a zero multiplier leaves every one.
  EXPECT_EQ(-1, LargestZeroCoefficient(100, 1u << 15, 15));
  EXPECT_EQ(65535, LargestZeroCoefficient(0, 0, 15));
  EXPECT_EQ(0, LargestZeroCoefficient(65535, 0, 15));
  EXPECT_EQ(65535, LargestZeroCoefficient(1, 0, 24));
  std::mt19937 rng(4204);
  const ScalingLists custom[2] = {CustomLists(rng, false), CustomLists(rng, true)};
  for (int lists = 0; lists < 3; ++lists) {
    TestQuantTables tables(lists ? &custom[lists - 1] : nullptr, lists ? 2 : 0);
    for (int qp = 0; qp < 52; ++qp)
      for (const int roundingClass : {0, 1})
        for (const int plane : {0, 1, 2, 3}) {
          const QuantParams p = tables.Params(plane, qp, qp, roundingClass, 0);
          // Luma 4x4 holds a second table at 64 without the DC positions (Intra 16x16 AC).
          const int entries = plane >= 2 ? 64 : 128, width = plane == 1 ? 8 : 4;
          const uint32_t qbits = p.qpPer + (plane == 1 ? 16 : 15);
          for (int set = 0; set < 2; ++set) {
            ASSERT_TRUE(p.zeroLevelKnown[set]) << "plane " << plane << " qp " << qp;
            for (int i = 0; i < entries; ++i) {
              const int v = (plane == 0 ? i % 64 : i) / 16, lane = i % 16, u = lane % width;
              const int32_t limit = p.zeroLevel[set][i];
              const std::string where = "lists " + std::to_string(lists) + " qp " + std::to_string(qp) +
                                        " class " + std::to_string(roundingClass) + " plane " +
                                        std::to_string(plane) + " set " + std::to_string(set) + " at " +
                                        std::to_string(i);
              if ((plane >= 2 || (plane == 0 && i >= 64)) && u == 0 && v == 0) {
                EXPECT_EQ(65535, limit) << where;
                continue;
              }
              const uint32_t m = plane == 1 ? p.quant[set][8 * v + u] : p.quant[set][8 * v + lane % 8];
              const uint32_t f = p.rounding[set][width * v + u];
              const int32_t edge = std::min(limit, 32768);
              EXPECT_EQ(0, QuantiseLevel(edge, m, f, qbits)) << where;
              EXPECT_EQ(0, QuantiseLevel(-edge, m, f, qbits)) << where;
              if (limit < 32768) {
                EXPECT_NE(0, QuantiseLevel(limit + 1, m, f, qbits)) << where;
              }
            }
          }
        }
  }
}

// The AVX2 members that skip quantising transformed rows within the limits (Intra 16x16, inter 4x4,
// inter 8x8 and chroma) code residuals around the zero edge (a few samples per
// block, past the SAD bound) as the reference does; many inter 4x4 strips past the SAD bound come out without
// a level, so the limits decide them.
TEST(ResidualTiers, ZeroLevelSkipsMatchTheReferenceAtTheEdge) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
  ResidualKernels ref, avx2;
  InstallReferenceAndAvx2(&ref, &avx2);
  std::mt19937 rng(4205);
  const ScalingLists custom = CustomLists(rng, false);
  int decided = 0;
  // A residual of `width`-wide area: per 4x4 block one to three samples sharing a SAD of `sad`.
  const auto fill = [&](int count, int width, int sad, uint8_t* src, uint8_t* pred) {
    int residual[256] = {};
    for (int b = 0; b < count / 16; ++b) {
      const int bx = 4 * (b % (width / 4)), by = 4 * (b / (width / 4));
      int left = sad;
      for (int k = 0, pieces = 1 + static_cast<int>(rng() % 3); k < pieces && left > 0; ++k) {
        const int magnitude = std::min(k + 1 == pieces ? left : static_cast<int>(rng() % (left + 1)), 255);
        residual[width * (by + static_cast<int>(rng() % 4)) + bx + static_cast<int>(rng() % 4)] +=
            rng() & 1 ? magnitude : -magnitude;
        left -= magnitude;
      }
    }
    for (int i = 0; i < count; ++i) {
      const int r = std::clamp(residual[i], -255, 255);
      pred[i] = static_cast<uint8_t>(r >= 0 ? rng() % (256 - r) : -r + rng() % (256 + r));
      src[i] = static_cast<uint8_t>(pred[i] + r);
    }
  };
  for (int lists = 0; lists < 2; ++lists) {
    TestQuantTables tables(lists ? &custom : nullptr, lists ? 2 : 0);
    for (int qp = 0; qp < 52; ++qp)
      for (int trial = 0; trial < 6; ++trial) {
        const std::string where = "lists " + std::to_string(lists) + " qp " + std::to_string(qp) + " trial " +
                                  std::to_string(trial);
        const QuantParams p = tables.Params(0, qp, qp, static_cast<int>(rng() & 1), 1, rng() & 1, rng() & 1);
        const int bound = std::max(p.zeroBlockSad[1], 0);
        LumaSet<uint8_t> a, b;
        fill(256, 16, bound + 1 + static_cast<int>(rng() % (2 * bound + 2)), a.source, a.prediction);
        std::memcpy(b.source, a.source, 256);
        std::memcpy(b.prediction, a.prediction, 256);
        CompareLuma(ref, avx2, 2, p, a, b, 255, where);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        {
          // Intra 16x16: blocks past the AC bound.
          const QuantParams q =
              tables.Params(0, qp, qp, static_cast<int>(rng() & 1), 0, rng() & 1, rng() & 1);
          const int acBound = std::max(q.zeroAcSad[0], 0);
          LumaSet<uint8_t> ai, bi;
          fill(256, 16, acBound + 1 + static_cast<int>(rng() % (2 * acBound + 2)), ai.source, ai.prediction);
          std::memcpy(bi.source, ai.source, 256);
          std::memcpy(bi.prediction, ai.prediction, 256);
          CompareLuma(ref, avx2, 0, q, ai, bi, 255, where + " intra 16x16");
          ASSERT_FALSE(::testing::Test::HasFatalFailure());
        }
        {
          // Inter 8x8: each 8x8 block's SAD just past its bound.
          const QuantParams p8 =
              tables.Params(1, qp, qp, static_cast<int>(rng() & 1), 1, rng() & 1, rng() & 1);
          const int bound8 = std::max(p8.zeroBlockSad[1], 0);
          LumaSet<uint8_t> a8, b8;
          fill(256, 16, (bound8 + 4 + static_cast<int>(rng() % (2 * bound8 + 2))) / 4, a8.source,
               a8.prediction);
          std::memcpy(b8.source, a8.source, 256);
          std::memcpy(b8.prediction, a8.prediction, 256);
          CompareLuma(ref, avx2, 4, p8, a8, b8, 255, where + " 8x8");
          ASSERT_FALSE(::testing::Test::HasFatalFailure());
        }
        // Strips with a block past the SAD bound that the reference codes without a level.
        LumaSet<uint8_t> probe = a;
        LumaResidualRecord j = probe.Job();
        ref.CodeInter4x4Residual(&j, &p);
        for (int s = 0; s < 4; ++s) {
          int largest = 0;
          for (int k = 0; k < 4; ++k) {
            int sad = 0;
            for (int i = 0; i < 16; ++i) {
              const int at = 64 * s + 16 * (i / 4) + 4 * k + i % 4;
              sad += std::abs(a.source[at] - a.prediction[at]);
            }
            largest = std::max(largest, sad);
          }
          if (largest > p.zeroBlockSad[1] && ((j.nonzeroMap >> (12 - 4 * s)) & 15) == 0) ++decided;
        }
        for (const int blocks : {4, 8}) {
          const QuantParams c =
              tables.Params(3, qp, qp, static_cast<int>(rng() & 1), rng() & 1, rng() & 1, 1);
          const int acBound = std::max(c.zeroAcSad[c.tableSet], 0);
          alignas(64) uint8_t src[128], pred[128];
          fill(16 * blocks, 8, acBound + 1 + static_cast<int>(rng() % (2 * acBound + 2)), src, pred);
          CompareChroma(ref, avx2, blocks, c, src, pred, 255, where + " chroma " + std::to_string(blocks));
          ASSERT_FALSE(::testing::Test::HasFatalFailure());
        }
      }
  }
  EXPECT_GT(decided, 200);
}

// Whether every row of the column pass of one 4x4 block of `residual` (16 wide) sums in magnitude within
// the inter set's zeroLineSum, computed apart from the kernels on exact integers.
bool RowsWithin(const QuantParams& p, const int* residual) {
  int t[4][4];
  for (int x = 0; x < 4; ++x) {
    int a = residual[x], b = residual[16 + x], c = residual[32 + x], d = residual[48 + x];
    Forward4(a, b, c, d);
    t[0][x] = a, t[1][x] = b, t[2][x] = c, t[3][x] = d;
  }
  for (int v = 0; v < 4; ++v) {
    const int sum = std::abs(t[v][0]) + std::abs(t[v][1]) + std::abs(t[v][2]) + std::abs(t[v][3]);
    if (sum > p.zeroLineSum[1][8 * (v / 2) + 2 * (v % 2)]) return false;
  }
  return true;
}

// The row bounds of zeroLineSum never hide a level. Each 4x4 block of an inter macroblock gets a shape
// that the bounds serve badly: a cosine basis of random frequencies, samples in the corners where the
// passes weigh most, one row or column, one to three samples, or noise; scaled to the largest amplitude
// whose column pass lies within the bounds, or a step or a few past it. A block within them gets no level
// from the reference member, and the AVX2 member, which skips the row pass of such strips, codes every
// macroblock as the reference does; so do the Intra 16x16 and chroma members, whose AC levels take the
// row sums of their limits, on the same residuals.
TEST(ResidualTiers, LineZeroSumsHideNoLevel) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
  ResidualKernels ref, avx2;
  InstallReferenceAndAvx2(&ref, &avx2);
  std::mt19937 rng(4206);
  const ScalingLists custom[2] = {CustomLists(rng, false), CustomLists(rng, true)};
  std::uniform_int_distribution<int> any(-16, 16), at(0, 3), sign(0, 1);
  const auto signed16 = [&] { return sign(rng) ? 16 : -16; };
  const auto shapeOf = [&](int* shape) {
    std::fill(shape, shape + 16, 0);
    switch (rng() % 5) {
      case 0: {
        const int u = at(rng), v = at(rng);
        for (int i = 0; i < 16; ++i)
          shape[i] =
              static_cast<int>(std::lround(16 * std::cos((2 * (i % 4) + 1) * u * std::numbers::pi / 8) *
                                           std::cos((2 * (i / 4) + 1) * v * std::numbers::pi / 8)));
        break;
      }
      case 1:
        for (const int i : {0, 3, 12, 15}) shape[i] = signed16();
        break;
      case 2: {
        const int line = at(rng);
        const bool row = sign(rng);
        for (int k = 0; k < 4; ++k) shape[row ? 4 * line + k : 4 * k + line] = signed16();
        break;
      }
      case 3:
        for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) shape[4 * at(rng) + at(rng)] = signed16();
        break;
      default:
        for (int i = 0; i < 16; ++i) shape[i] = any(rng);
    }
  };
  int proven = 0, past = 0;
  for (int lists = 0; lists < 3; ++lists) {
    TestQuantTables tables(lists ? &custom[lists - 1] : nullptr, lists ? 2 : 0);
    for (int qp = 0; qp < 52; ++qp)
      for (int trial = 0; trial < 4; ++trial) {
        const QuantParams p = tables.Params(0, qp, qp, static_cast<int>(rng() & 1), 1, rng() & 1, rng() & 1);
        if (!p.zeroLevelKnown[1]) continue;
        int residual[256] = {};
        bool within[16] = {};
        for (int blk = 0; blk < 16; ++blk) {
          int shape[16];
          shapeOf(shape);
          int* origin = residual + 64 * (blk / 4) + 4 * (blk % 4);
          const auto scale = [&](int amplitude) {
            for (int i = 0; i < 16; ++i)
              origin[16 * (i / 4) + i % 4] = std::clamp(shape[i] * amplitude / 16, -255, 255);
            return RowsWithin(p, origin);
          };
          // The largest amplitude within, coarse steps then single ones; then it, or a little past it.
          int amplitude = 0;
          while (amplitude + 16 <= 4080 && scale(amplitude + 16)) amplitude += 16;
          while (amplitude + 1 <= 4080 && scale(amplitude + 1)) ++amplitude;
          within[blk] = scale(amplitude + (trial == 0   ? 0
                                           : trial == 1 ? 1
                                                        : 1 + static_cast<int>(rng() % 8)));
        }
        LumaSet<uint8_t> a;
        for (int i = 0; i < 256; ++i) {
          const int r = residual[i];
          a.prediction[i] = static_cast<uint8_t>(r >= 0 ? rng() % (256 - r) : -r + rng() % (256 + r));
          a.source[i] = static_cast<uint8_t>(a.prediction[i] + r);
        }
        const std::string where = "lists " + std::to_string(lists) + " qp " + std::to_string(qp) + " trial " +
                                  std::to_string(trial);
        LumaSet<uint8_t> probe = a;
        LumaResidualRecord j = probe.Job();
        ref.CodeInter4x4Residual(&j, &p);
        for (int blk = 0; blk < 16; ++blk) {
          const bool levels = (j.nonzeroMap & (0x8000u >> blk)) != 0;
          if (within[blk]) {
            ++proven;
            EXPECT_FALSE(levels) << where << " block " << blk;
          } else {
            past += levels ? 1 : 0;
          }
        }
        LumaSet<uint8_t> ra = a, rb = a;
        CompareLuma(ref, avx2, 2, p, ra, rb, 255, where);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        // The same residuals through the members whose AC levels take the AC row sums: Intra 16x16, and
        // chroma (the left 8 columns, 4:2:0 and 4:2:2).
        const QuantParams q = tables.Params(0, qp, qp, static_cast<int>(rng() & 1), 0, rng() & 1, rng() & 1);
        LumaSet<uint8_t> ai = a, bi = a;
        CompareLuma(ref, avx2, 0, q, ai, bi, 255, where + " intra 16x16");
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        alignas(64) uint8_t src[128], pred[128];
        for (int i = 0; i < 128; ++i) {
          src[i] = a.source[16 * (i / 8) + i % 8];
          pred[i] = a.prediction[16 * (i / 8) + i % 8];
        }
        for (const int chromaBlocks : {4, 8}) {
          const QuantParams c =
              tables.Params(3, qp, qp, static_cast<int>(rng() & 1), rng() & 1, rng() & 1, 1);
          CompareChroma(ref, avx2, chromaBlocks, c, src, pred, 255, where + " chroma");
          ASSERT_FALSE(::testing::Test::HasFatalFailure());
        }
      }
  }
  EXPECT_GT(proven, 2000);
  EXPECT_GT(past, 300);
}

TEST(ResidualTiers, InitPicksTheHighestTier) {
  ResidualKernels none, sse2, avx2, check;
  const CpuFeatures noVector = {0, 1}, sse2Only = {CPU_SSE2, 1}, all = {CPU_SSE2 | CPU_AVX | CPU_AVX2, 1};
  InitResidualKernels(&none, &noVector);
  InstallResidualReference(&check);
  EXPECT_EQ(0, std::memcmp(&none, &check, sizeof(check)));
  InitResidualKernels(&sse2, &sse2Only);
  InstallResidualSse2(&check);
  EXPECT_EQ(0, std::memcmp(&sse2, &check, sizeof(check)));
  InitResidualKernels(&avx2, &all);
  InstallResidualAvx(&check);
  InstallResidualAvx2(&check);
  EXPECT_EQ(0, std::memcmp(&avx2, &check, sizeof(check)));
  ResidualKernels avxOnly;
  InstallResidualReference(&avxOnly);
  InstallResidualAvx(&avxOnly);
  EXPECT_EQ(avx2.CodeIntra4x4Residual, avxOnly.CodeIntra4x4Residual);  // no AVX2 member
}

}  // namespace
}  // namespace tvh::transform
