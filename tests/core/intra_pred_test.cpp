// Intra predictors: worked cases of the reference members, and every vector tier against them on
// random and extreme neighbours at 8, 9 and 10 bits.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "core/transform/intra_pred.h"
#include "core/transform/intra_pred_ref.h"
#include "dispatch/test_buffers.h"

namespace tvh::transform {
namespace {

// Checks single samples of the reference by hand, since the tier tests can show nothing more than
// agreement with it.
TEST(IntraPredReference, WorkedCases) {
  IntraPredKernels k;
  InstallIntraPredReference(&k);
  uint8_t topBuf[17], leftBuf[17];
  uint8_t* top = topBuf + 1;
  uint8_t* left = leftBuf + 1;
  // A ramp with the corner at 0, top[0] = 10 and top[15] = 160, so neighbouring samples differ and
  // reading the wrong one changes the result. The left edge is the same ramp.
  for (int i = -1; i < 16; ++i) top[i] = static_cast<uint8_t>(10 * (i + 1)), left[i] = top[i];
  alignas(64) uint8_t dst[256];
  k.IntraPred8x8[kINxNDiagDownLeft](dst, top, left);
  // The last sample has no neighbour beyond top[15], so that one counts three times: (150 + 480 +
  // 2) >> 2 = 158.
  EXPECT_EQ(dst[63], (top[14] + 3 * top[15] + 2) >> 2);
  k.IntraPred4x4[kINxNHorizontalUp](dst, top, left);
  EXPECT_EQ(dst[15], left[3]);  // zHU above 5 repeats the last left sample
  EXPECT_EQ(dst[14], left[3]);
  // Column 1 of row 2, where x + 2 * y is 5: (30 + 120 + 2) >> 2 = 38.
  EXPECT_EQ(dst[9], (left[2] + 3 * left[3] + 2) >> 2);  // zHU 5
  k.IntraPred4x4[kINxNDc](dst, top, left);
  EXPECT_EQ(dst[0], (10 + 20 + 30 + 40) * 2 / 8 + 0);

  // Plane beyond the range is clipped sample by sample.
  for (int i = 0; i < 16; ++i) top[i] = static_cast<uint8_t>(i < 8 ? 0 : 255), left[i] = top[i];
  // The loop above starts at 0, so the corner still holds its ramp value and is set here for both
  // edges.
  top[-1] = left[-1] = 0;
  k.IntraPred16x16[kI16Plane](dst, top, left);
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(dst[255], 255);
  uint16_t top16Buf[17], left16Buf[17], dst16[256];
  uint16_t* top16 = top16Buf + 1;
  uint16_t* left16 = left16Buf + 1;
  for (int i = -1; i < 16; ++i) top16[i] = left16[i] = static_cast<uint16_t>(i < 8 ? 0 : 511);
  // The limit is passed in, so the steep gradient must stop at 511 although uint16_t could hold
  // more.
  k.IntraPred16x16High[kI16Plane](dst16, top16, left16, 511);
  EXPECT_EQ(dst16[255], 511);
}

// The three flags stand for corner, top and left. The filter changes its inputs in place, hence
// the reset before each call.
TEST(IntraPredReference, FilterCornerRules) {
  uint8_t topBuf[17], leftBuf[9];
  uint8_t* top = topBuf + 1;
  uint8_t* left = leftBuf + 1;
  auto reset = [&] {
    for (int i = 0; i < 16; ++i) top[i] = static_cast<uint8_t>(100 + 3 * i);
    for (int i = 0; i < 8; ++i) left[i] = static_cast<uint8_t>(50 + 7 * i);
    top[-1] = left[-1] = 80;
  };
  reset();
  ref::FilterRefs8x8(top, left, -1, 0, 0);
  // With neither edge flagged, the corner has nothing to be smoothed with and keeps its value.
  EXPECT_EQ(top[-1], 80);
  EXPECT_EQ(left[3], 71);
  reset();
  ref::FilterRefs8x8(top, left, -1, -1, 0);
  // With the top edge alone the corner weighs three times: (240 + 100 + 2) >> 2 = 85. It is stored
  // in both edges.
  EXPECT_EQ(top[-1], (3 * 80 + 100 + 2) >> 2);
  EXPECT_EQ(left[-1], top[-1]);
  EXPECT_EQ(left[0], 50);  // the left column stays unfiltered
  // Uses the corner from before filtering: (80 + 200 + 103 + 2) >> 2 = 96. The filtered corner 85
  // would give 97, so this catches a wrong order of writes.
  EXPECT_EQ(top[0], (80 + 200 + 103 + 2) >> 2);
}

struct TierCase {
  const char* name;
  void (*install)(IntraPredKernels*);
  bool supported;
};

// Valid for 0 to 2, the values the suite is instantiated with. It also supplies the test names.
TierCase IntraTier(int i) {
  const TierCase tiers[3] = {{"sse2", InstallIntraPredSse2, __builtin_cpu_supports("sse2") != 0},
                             {"ssse3", InstallIntraPredSsse3, __builtin_cpu_supports("ssse3") != 0},
                             {"avx", InstallIntraPredAvx, __builtin_cpu_supports("avx") != 0}};
  return tiers[i];
}

// Origin 8 leaves room before index 0 for the corner. The pointers aim into the object's own
// arrays, so a copied object would still point at the samples of the first; pass it by reference.
template <typename Sample>
struct Neighbours {
  Sample topBuf[40], leftBuf[40];
  Sample* top = topBuf + 8;
  Sample* left = leftBuf + 8;
  // Pattern 0 is random, 1 and 2 are flat extremes, 3 mixes the extremes at random, and 4 steps
  // the two edges in opposite directions.
  void Fill(std::mt19937& rng, int maximum, int pattern) {
    std::uniform_int_distribution<int> any(0, maximum), bit(0, 1);
    for (int i = -1; i < 24; ++i) {
      int t = any(rng), l = any(rng);
      if (pattern == 1) t = l = maximum;
      if (pattern == 2) t = l = 0;
      if (pattern == 3) t = bit(rng) * maximum, l = bit(rng) * maximum;
      if (pattern == 4) t = i < 8 ? 0 : maximum, l = i < 8 ? maximum : 0;
      // Steepest gradients of one sign on both sides, for 16- and 8-wide blocks: the extreme Plane sums.
      if (pattern >= 5) {
        // Patterns 5 and 6 rise from 0 to the maximum at index 8 and 4; patterns 7 and 8 fall at
        // the same places.
        const int split = pattern % 2 ? 8 : 4;
        t = l = (i < split) == (pattern < 7) ? 0 : maximum;
      }
      top[i] = static_cast<Sample>(t);
      left[i] = static_cast<Sample>(l);
    }
    // Both edges share one corner sample, so the separate draw for the left one is replaced.
    left[-1] = top[-1];
  }
};

// The neighbours of one block kind in exact-size buffers (top[-1..topLength - 1],
// left[-1..leftLength - 1]) and an exact-size destination, so that an address checker reports any
// access beyond them.
template <typename Sample>
struct Exact {
  dispatch::testing::Region<Sample> top, left, dst;
  Exact(const Neighbours<Sample>& n, int topLength, int leftLength, int samples)
      : top(-1, topLength - 1), left(-1, leftLength - 1), dst(0, samples - 1) {
    // One more than the length, because the copy starts at the corner.
    std::memcpy(top.origin() - 1, n.top - 1, (topLength + 1) * sizeof(Sample));
    std::memcpy(left.origin() - 1, n.left - 1, (leftLength + 1) * sizeof(Sample));
  }
};

class IntraTiers : public ::testing::TestWithParam<int> {};

TEST_P(IntraTiers, EqualTheReference) {
  const TierCase tier = IntraTier(GetParam());
  if (!tier.supported) GTEST_SKIP() << tier.name << " not available";
  IntraPredKernels ref, simd;
  InstallIntraPredReference(&ref);
  // The reference goes in first and the tier on top, so a slot the tier does not fill still holds
  // a callable member.
  InstallIntraPredReference(&simd);
  tier.install(&simd);
  std::mt19937 rng(GetParam() + 11);
  alignas(64) uint8_t a[256], b[256];
  alignas(64) uint16_t a16[256], b16[256];
  for (int iter = 0; iter < 400; ++iter) {
    const int pattern = iter % 9;
    const std::string where = std::string(tier.name) + " iteration " + std::to_string(iter);
    Neighbours<uint8_t> n8;
    n8.Fill(rng, 255, pattern);
    // Both members read the same exact-size edges, but the tested one alone writes to the
    // exact-size destination. A failed ASSERT leaves just this lambda, and the remaining checks
    // still run.
    auto check8 = [&](IntraPredFn fa, IntraPredFn fb, int size, int topLength, int leftLength,
                      const char* what) {
      Exact<uint8_t> e(n8, topLength, leftLength, size);
      fa(a, e.top.origin(), e.left.origin());
      fb(e.dst.origin(), e.top.origin(), e.left.origin());
      ASSERT_EQ(0, std::memcmp(a, e.dst.origin(), size)) << where << " " << what;
    };
    for (int m = 0; m < 4; ++m) check8(ref.IntraPred16x16[m], simd.IntraPred16x16[m], 256, 16, 16, "16x16");
    // An 8x8 block reads 16 samples above it, including those above and to the right, but 8 at its
    // left.
    for (int m = 0; m < 9; ++m) check8(ref.IntraPred8x8[m], simd.IntraPred8x8[m], 64, 16, 8, "8x8");
    for (int m = 0; m < 9; ++m) check8(ref.IntraPred4x4[m], simd.IntraPred4x4[m], 16, 8, 4, "4x4");
    // Starts at 1 because chroma DC is called through the dc member below, with different inputs.
    for (int m = 1; m < 4; ++m) {
      check8(ref.IntraPredChroma420.modes[m], simd.IntraPredChroma420.modes[m], 64, 8, 8, "chroma 4:2:0");
      check8(ref.IntraPredChroma422.modes[m], simd.IntraPredChroma422.modes[m], 128, 8, 16, "chroma 4:2:2");
    }
    ref.IntraPredChroma420.dc(a, n8.top, n8.top + 2);
    simd.IntraPredChroma420.dc(b, n8.top, n8.top + 2);
    ASSERT_EQ(0, std::memcmp(a, b, 64)) << where;
    ref.IntraPredChroma422.dc(a, n8.top, n8.top + 4);
    simd.IntraPredChroma422.dc(b, n8.top, n8.top + 4);
    ASSERT_EQ(0, std::memcmp(a, b, 128)) << where;
    for (int flags = 0; flags < 8; ++flags) {
      Exact<uint8_t> fa(n8, 16, 8, 1), fb(n8, 16, 8, 1);
      // Set flags are masks of all ones here, so flags 5 passes -1, 0, -1.
      const int32_t c = (flags & 1) ? -1 : 0, t = (flags & 2) ? -1 : 0, l = (flags & 4) ? -1 : 0;
      ref.IntraFilterRefs8x8(fa.top.origin(), fa.left.origin(), c, t, l);
      simd.IntraFilterRefs8x8(fb.top.origin(), fb.left.origin(), c, t, l);
      // 17 is the corner and 16 samples above; the left edge has the corner and 8.
      ASSERT_EQ(0, std::memcmp(fa.top.origin() - 1, fb.top.origin() - 1, 17)) << where << " filter " << flags;
      ASSERT_EQ(0, std::memcmp(fa.left.origin() - 1, fb.left.origin() - 1, 9))
          << where << " filter " << flags;
    }
    for (int depth : {9, 10}) {
      const uint32_t maximum = (1u << depth) - 1;
      Neighbours<uint16_t> n16;
      n16.Fill(rng, static_cast<int>(maximum), pattern);
      auto check16 = [&](IntraPredHighFn fa, IntraPredHighFn fb, int size, const char* what) {
        fa(a16, n16.top, n16.left, maximum);
        fb(b16, n16.top, n16.left, maximum);
        // memcmp counts bytes, two for each sample; the DC checks below therefore compare 256
        // bytes for 128 samples and 128 for 64.
        ASSERT_EQ(0, std::memcmp(a16, b16, 2 * size)) << where << " depth " << depth << " " << what;
      };
      for (int m = 0; m < 4; ++m)
        check16(ref.IntraPred16x16High[m], simd.IntraPred16x16High[m], 256, "16x16");
      for (int m = 0; m < 9; ++m) check16(ref.IntraPred8x8High[m], simd.IntraPred8x8High[m], 64, "8x8");
      for (int m = 0; m < 9; ++m) check16(ref.IntraPred4x4High[m], simd.IntraPred4x4High[m], 16, "4x4");
      for (int m = 1; m < 4; ++m) {
        check16(ref.IntraPredChroma420High.modes[m], simd.IntraPredChroma420High.modes[m], 64,
                "chroma 4:2:0");
        check16(ref.IntraPredChroma422High.modes[m], simd.IntraPredChroma422High.modes[m], 128,
                "chroma 4:2:2");
      }
      ref.IntraPredChroma422High.dc(a16, n16.top, n16.top + 4);
      simd.IntraPredChroma422High.dc(b16, n16.top, n16.top + 4);
      ASSERT_EQ(0, std::memcmp(a16, b16, 256)) << where;
      ref.IntraPredChroma420High.dc(a16, n16.top, n16.top + 2);
      simd.IntraPredChroma420High.dc(b16, n16.top, n16.top + 2);
      ASSERT_EQ(0, std::memcmp(a16, b16, 128)) << where;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllTiers, IntraTiers, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(IntraTier(info.param).name);
                         });

// Compares function pointers and calls no predictor, so the AVX choice can be tested on a
// processor without AVX.
TEST(IntraTiers, CpuLevelSelectsTheSlots) {
  IntraPredKernels refOnly, sse2, avx, check;
  const CpuFeatures none = {0, 1}, sse2Word = {CPU_SSE2, 1}, avxWord = {CPU_SSE2 | CPU_SSSE3 | CPU_AVX, 1};
  InitIntraPredKernels(&refOnly, &none);
  InstallIntraPredReference(&check);
  // With no feature bit set, the whole table must equal the reference, slot by slot.
  EXPECT_EQ(0, std::memcmp(&refOnly, &check, sizeof(check)));
  InitIntraPredKernels(&sse2, &sse2Word);
  // At the SSE2 level these three slots must stay with the reference, while the 4x4 slot below
  // must have been replaced.
  EXPECT_EQ(sse2.IntraPredChroma422.modes[kChromaPlane], check.IntraPredChroma422.modes[kChromaPlane]);
  EXPECT_EQ(sse2.IntraFilterRefs8x8High, check.IntraFilterRefs8x8High);
  EXPECT_EQ(sse2.IntraPredChroma444.dc, check.IntraPredChroma444.dc);
  EXPECT_NE(sse2.IntraPred4x4[kINxNVerticalRight], check.IntraPred4x4[kINxNVerticalRight]);
  InitIntraPredKernels(&avx, &avxWord);
  EXPECT_NE(avx.IntraPredChroma422.modes[kChromaPlane], check.IntraPredChroma422.modes[kChromaPlane]);
}

}  // namespace
}  // namespace tvh::transform
