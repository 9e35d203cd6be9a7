// Worked values of the block kernels, and every luma and chroma fraction against the standard's
// interpolation formulas (8.4.2.2.1, 8.4.2.2.2) at 8, 9 and 10 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dispatch/dispatcher.h"
#include "platform/cpu_features.h"
#include "test_buffers.h"

namespace tvh::dispatch::testing {
namespace {

// Initialisation must come first, since detection is handed the same word to fill.
uint32_t Detected() {
  CpuFeatures word;
  cpu_features_init(&word);
  cpu_features_detect(&word, 0xffffffffu);
  return word.flags;
}

// The levels to check a worked value at: reference only and every set the processor has.
std::vector<int> Levels() {
  return {1, 5, 7, 8, 9};
}

template <typename T>
struct alignas(64) Block {
  // Twice the 256 samples of a 16x16 block at stride 16. Some tests fill only the first half, so
  // nothing may depend on the second.
  T v[256 * 2];
};

TEST(WorkedValues, Sad) {
  for (int level : Levels()) {
    CSIMDDispatcher d;
    d.Init(Detected(), level);
    Block<uint8_t> white, black;
    std::fill(std::begin(white.v), std::end(white.v), 255);
    std::fill(std::begin(black.v), std::end(black.v), 0);
    // 256 samples of difference 255 give 65280, which still fits in 16 bits. Each quadrant below
    // gets 64 * 255 = 16320.
    EXPECT_EQ(d.SadPacked16x16(white.v, black.v), 65280u);
    uint16_t quad[4];
    EXPECT_EQ(d.SadPackedRef16x16Quad(white.v, black.v, 16, quad), 65280u);
    for (uint16_t q : quad) EXPECT_EQ(q, 16320);
    // Average of 1 and 2 rounds up to 2: against 1 every sample costs 1.
    Block<uint8_t> ones, twos;
    std::fill(std::begin(ones.v), std::end(ones.v), 1);
    std::fill(std::begin(twos.v), std::end(twos.v), 2);
    EXPECT_EQ(d.SadBiW16(ones.v, ones.v, twos.v, 16, 16, 16), 256u) << level;
    // The average of 0 and 1 rounds up to 1, so each of the 8 * 16 samples costs 1.
    EXPECT_EQ(d.SadBiW8(black.v, black.v, ones.v, 16, 16, 16), 128u) << level;
    // Weighted reference with unit weight gives the plain SAD; a negative intermediate floors.
    EXPECT_EQ(d.SadWeightedRef16x8(white.v, twos.v, 16, nullptr, 1, 0, 0, 0), 128u * 253);
    uint16_t q2[4];
    EXPECT_EQ(d.SadWeightedRef16x16Quad(black.v, ones.v, 16, q2, -3, 0, 0, 1), 0u);
    // The shift must floor: -3 >> 1 is -2, and adding the offset 3 gives 1, which costs 256 in
    // all. Truncating to -1 would give 2 and a sum of 512. In the line before, with no offset, -2
    // clips to 0 and costs nothing.
    EXPECT_EQ(d.SadWeightedRef16x16Quad(black.v, ones.v, 16, q2, -3, 3, 0, 1), 256u);
  }
  CSIMDDispatcher_16bit d16;
  for (int level : Levels()) {
    d16.Init(Detected(), level, 9);
    Block<uint16_t> src, ref;
    std::fill(std::begin(src.v), std::end(src.v), 0);
    // 1100 lies above both the 9-bit and the 10-bit maximum, so the sum shows which bound is used:
    // 64 * 1023 here, where a 9-bit bound would give 64 * 511.
    std::fill(std::begin(ref.v), std::end(ref.v), 1100);
    // The motion search's weighted reference clips at 1023 also for 9-bit streams.
    EXPECT_EQ(d16.SadWeightedRef8x8(src.v, ref.v, 16, nullptr, 1, 0, 0, 0), 64u * 1023);
  }
}

TEST(WorkedValues, SseAndSatd) {
  for (int level : Levels()) {
    CSIMDDispatcher d;
    d.Init(Detected(), level);
    Block<uint8_t> a, b;
    std::fill(std::begin(a.v), std::end(a.v), 0);
    std::fill(std::begin(b.v), std::end(b.v), 255);
    EXPECT_EQ(d.SsePacked16x16(a.v, b.v), 256u * 255 * 255);
    EXPECT_EQ(d.SseW8(a.v, b.v, 8, 8, 0), 0u);
    // A height of zero or below must give zero and not start a loop that counts down past its end.
    EXPECT_EQ(d.SseW8(a.v, b.v, 8, 8, -1), 0u);
    // The sign pattern that drives every coefficient to 4 M.
    static const int kSigns[4][4] = {{-1, 1, 1, -1}, {1, -1, 1, -1}, {1, 1, -1, -1}, {-1, -1, -1, -1}};
    Block<uint8_t> p, q;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const bool plus = kSigns[y & 3][x & 3] > 0;
        p.v[16 * y + x] = plus ? 255 : 0;
        q.v[16 * y + x] = plus ? 0 : 255;
      }
    }
    // The differences are 255 or -255 in the sign pattern, so each of the 16 coefficients of a 4x4
    // block has magnitude 4 * 255 = 1020. One block sums to 16320, without halving, and a 16x16
    // block holds sixteen of them.
    EXPECT_EQ(d.SatdPacked16x16(p.v, q.v), 16u * 16320) << level;
    EXPECT_EQ(d.SatdW16(p.v, q.v, 16, 16, 8), 8u * 16320) << level;
  }
  for (int level : Levels()) {
    CSIMDDispatcher_16bit d;
    d.Init(Detected(), level);
    Block<uint16_t> a, b;
    std::fill(std::begin(a.v), std::end(a.v), 0);
    std::fill(std::begin(b.v), std::end(b.v), 1023);
    EXPECT_EQ(d.SsePacked16x16(a.v, b.v), 256u * 1023 * 1023);
    // A constant difference leaves one coefficient in each 4x4 block, of size 16 * 1023. The 8x8
    // block has four such blocks.
    EXPECT_EQ(d.SatdPacked8x8(a.v, b.v), 4u * 16 * 1023);
  }
}

TEST(WorkedValues, ActivityAndCoefficients) {
  for (int level : Levels()) {
    CSIMDDispatcher d;
    d.Init(Detected(), level);
    Block<uint8_t> halves;
    for (int i = 0; i < 256; ++i) halves.v[i] = (i % 16) < 8 ? 0 : 255;
    // Half of the samples are 0 and half 255, so the mean is 127.5. Whether it is taken as 127 or
    // 128, the deviations sum to 128 * 127 + 128 * 128 = 32640. The smaller blocks see only the
    // zero columns on the left and give 0.
    EXPECT_EQ(d.Activity16x16(halves.v), 32640u);
    EXPECT_EQ(d.Activity8x8(halves.v), 0u);
    EXPECT_EQ(d.Activity4x4(halves.v), 0u);
    uint32_t mean = 0, range = 0;
    EXPECT_EQ(d.MeanAndRange16x16(halves.v, &mean, &range), 128u);
    EXPECT_EQ(range, 382u);
    Block<uint8_t> corner{};
    corner.v[0] = 15;
    // The mean of 15 / 16 truncates to 0, which leaves 15. A mean rounded to 1 would give 14 + 15
    // = 29.
    EXPECT_EQ(d.Activity4x4(corner.v), 15u);
    alignas(64) int16_t coeffs[64] = {};
    coeffs[1] = 4096;
    // This sits on a rounding boundary: (4096 * 3230 + 8192) >> 14 is exactly 808, while leaving
    // out the 8192 would give 807.
    EXPECT_EQ(d.WeightedCoeffSum8x8(coeffs), 808u);
    // The one 16-bit value whose magnitude does not fit in a signed 16-bit integer. A kernel must
    // treat the result of its absolute value as the unsigned 32768.
    coeffs[1] = -32768;
    EXPECT_EQ(d.WeightedCoeffSum8x8(coeffs), (32768u * 3230 + 8192) >> 14);
  }
  for (int level : Levels()) {
    CSIMDDispatcher_16bit d;
    d.Init(Detected(), level);
    alignas(64) int32_t coeffs[64] = {};
    coeffs[8] = 4096;
    EXPECT_EQ(d.WeightedCoeffSum8x8(coeffs), 403u);
    coeffs[8] = -3;
    coeffs[9] = 3;
    alignas(64) uint32_t energy[64] = {};
    d.AccumulateCoeffEnergy8x8(coeffs, energy);
    // The expected values are those of an arithmetic shift by one before squaring: -3 becomes -2
    // and then 4, while 3 becomes 1 and stays 1. Working on magnitudes would give 1 for both.
    EXPECT_EQ(energy[8], 4u);
    EXPECT_EQ(energy[9], 1u);
  }
}

TEST(WorkedValues, Transforms) {
  for (int level : Levels()) {
    CSIMDDispatcher d;
    d.Init(Detected(), level);
    alignas(64) int16_t in[64], out[64];
    std::fill(in, in + 64, 511);
    d.Fdct8x8(in, out);
    // The DC is the plain sum of the 64 samples: 64 * 511 = 32704, the largest multiple of 64 that
    // fits in a signed 16-bit integer.
    EXPECT_EQ(out[0], 32704);
    EXPECT_TRUE(std::all_of(out + 1, out + 64, [](int16_t v) { return v == 0; }));
    // A lone DC reaches each sample as (dc + 32) >> 6, and the pairs lie on both sides of the
    // steps: 31 gives 0 and 32 gives 1, -32 gives 0 and -33 gives -1.
    for (const auto& dcAndValue : {std::pair{31, 0}, {32, 1}, {-32, 0}, {-33, -1}, {100, 2}}) {
      alignas(64) int16_t coeffs[64] = {};
      coeffs[0] = static_cast<int16_t>(dcAndValue.first);
      d.Idct8x8(out, coeffs);
      const int expected = dcAndValue.second;
      EXPECT_TRUE(std::all_of(out, out + 64, [&](int16_t v) { return v == expected; })) << dcAndValue.first;
    }
  }
  // The wrap is checked on the reference kernels alone: 64 * 512 = 32768 is one more than 16 bits
  // can hold.
  CSIMDDispatcher reference;
  reference.Init(0, 1);
  alignas(64) int16_t in[64], out[64];
  std::fill(in, in + 64, 512);
  reference.Fdct8x8(in, out);
  EXPECT_EQ(out[0], -32768);  // 16-bit wrap of the DC
  CSIMDDispatcher_16bit reference16;
  reference16.Init(0, 1);
  alignas(64) int32_t out32[64];
  std::fill(in, in + 64, 4096);
  reference16.Fdct8x8(in, out32);
  // With 32-bit coefficients the sum 64 * 4096 = 262144 is kept whole.
  EXPECT_EQ(out32[0], 8 * 32768);
}

TEST(WorkedValues, RunsAndMerge) {
  for (int level : Levels()) {
    CSIMDDispatcher d;
    d.Init(Detected(), level);
    const uint8_t samples[8] = {0, 10, 20, 10, 10, 10, 10, 10};
    EXPECT_EQ(d.SumAbsDeviation(samples, 10, 8), 20u);
    EXPECT_EQ(d.SumAbsDeviation(samples, 10, 0), 0u);
    uint8_t in[8] = {255, 255, 255, 255, 255, 255, 255, 255}, out[8];
    // 300 * 255 = 76500 exceeds 16 bits and must clip to 255, not wrap. The next call gives -255
    // and must clip to 0.
    d.WeightSamples(in, out, 300, 0, 0, 0, 8);
    EXPECT_EQ(out[0], 255);
    d.WeightSamples(in, out, -1, 0, 0, 0, 8);
    EXPECT_EQ(out[7], 0);
    d.WeightSamples(in, out, 32, 0, 16, 5, 8);
    EXPECT_EQ(out[3], 255);
    uint16_t best[8] = {65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535};
    const uint16_t costs[4] = {40000, 40000, 1, 1};
    d.MergePartitionCosts(costs, best);
    // The first four entries take the costs themselves and the others take sums of two. 40000 + 1
    // gives 40001, 1 + 1 gives 2, and 40000 + 40000 must saturate at 65535: wrapped to 14464 it
    // would look like the cheaper choice.
    const uint16_t expected[8] = {40000, 40000, 1, 1, 40001, 40001, 65535, 2};
    EXPECT_EQ(0, std::memcmp(best, expected, sizeof(best))) << level;
  }
  CSIMDDispatcher_16bit d16;
  d16.Init(Detected(), 0);
  uint16_t in[8] = {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, out[8];
  // The 16-bit kernel is told its upper bound in the last argument, so 2 * 1000 clips to 1023.
  d16.WeightSamples(in, out, 2, 0, 0, 0, 8, 1023);
  EXPECT_EQ(out[0], 1023);
}

// One sample of the standard's fractional luma interpolation (8.4.2.2.1) at quarter position
// (xFrac, yFrac) right of and below full sample (x, y).
int StandardLuma(const std::vector<int>& plane, int stride, int x, int y, int xFrac, int yFrac,
                 int bitDepth) {
  const int maxValue = (1 << bitDepth) - 1;
  const auto s = [&](int px, int py) { return plane[py * stride + px]; };
  const auto clip = [&](int v) { return std::clamp(v, 0, maxValue); };
  // The six weights add up to 32, hence the shift by 5 after one pass. Two passes multiply by
  // 1024, hence the shift by 10 for the centre sample.
  const auto tap = [](int e, int f, int g, int h, int i, int j) {
    return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
  };
  const auto b1 = [&](int px, int py) {
    return tap(s(px - 2, py), s(px - 1, py), s(px, py), s(px + 1, py), s(px + 2, py), s(px + 3, py));
  };
  const auto h1 = [&](int px, int py) {
    return tap(s(px, py - 2), s(px, py - 1), s(px, py), s(px, py + 1), s(px, py + 2), s(px, py + 3));
  };
  const auto b = [&](int px, int py) { return clip((b1(px, py) + 16) >> 5); };
  const auto h = [&](int px, int py) { return clip((h1(px, py) + 16) >> 5); };
  const auto j = [&](int px, int py) {
    // The second pass runs over unrounded, unclipped first-pass sums. Feeding it finished half
    // samples would change the result.
    const int j1 =
        tap(b1(px, py - 2), b1(px, py - 1), b1(px, py), b1(px, py + 1), b1(px, py + 2), b1(px, py + 3));
    return clip((j1 + 512) >> 10);
  };
  const int G = s(x, y), H = s(x + 1, y), M = s(x, y + 1);
  // Every half sample is computed on each call, even if the fraction does not use it. The plane
  // must therefore reach two samples left of and above the position and three right of and below
  // it.
  const int bb = b(x, y), hh = h(x, y), jj = j(x, y), m = h(x + 1, y), ss = b(x, y + 1);
  const auto avg = [](int p, int q) { return (p + q + 1) >> 1; };
  const int table[4][4] = {
      // [yFrac][xFrac]: G a b c / d e f g / h i j k / n p q r
      {G, avg(G, bb), bb, avg(H, bb)},
      {avg(G, hh), avg(bb, hh), avg(bb, jj), avg(bb, m)},
      {hh, avg(hh, jj), jj, avg(jj, m)},
      {avg(M, hh), avg(hh, ss), avg(jj, ss), avg(m, ss)},
  };
  return table[yFrac][xFrac];
}

template <typename D>
void CheckLumaFractions(const D& d, int bitDepth, std::mt19937& rng) {
  using P = typename D::P;
  const int maxValue = (1 << bitDepth) - 1;
  constexpr int kStride = 48, kRows = 40;
  std::vector<int> plane(kStride * kRows);
  for (int i = 0; i < kStride * kRows; ++i) {
    // Runs of seven samples cycle through random values, then two runs of extremes. Next to each
    // other, extremes push the filter beyond the sample range, so that clipping is exercised.
    plane[i] = (i / 7) % 3 == 0 ? static_cast<int>(rng() % (maxValue + 1)) : ((rng() & 1) ? maxValue : 0);
  }
  std::vector<P> samples(plane.begin(), plane.end());
  // Block at (12, 12); motion vectors in quarter samples covering every fraction, negative too.
  constexpr int kBlockX = 12, kBlockY = 12;
  alignas(64) uint8_t scratch[512];
  for (int mvy = -6; mvy <= 6; ++mvy) {
    for (int mvx = -6; mvx <= 6; ++mvx) {
      // For negative vectors the mask and the arithmetic shift go together: -6 & 3 is 2 and -6 >>
      // 2 is -2, and -2 * 4 + 2 is -6 again.
      const int xFrac = mvx & 3, yFrac = mvy & 3;
      // Fractions 1 and 3 share a kernel, and the flags in the call tell them apart. xFrac 3 with
      // yFrac 2 selects kernel 3 * 2 + 1 = 7 with only the first flag set.
      const int xClass = xFrac == 3 ? 1 : xFrac, yClass = yFrac == 3 ? 1 : yFrac;
      const int fullX = kBlockX + (mvx >> 2), fullY = kBlockY + (mvy >> 2);
      const P* src = samples.data() + fullY * kStride + fullX;
      for (int width : {4, 8}) {
        alignas(64) P dst[16 * 16] = {};
        const auto kernel =
            width == 4 ? d.McLumaW4At(3 * yClass + xClass) : d.McLumaW8At(3 * yClass + xClass);
        kernel(dst, src, scratch, 8, kStride, xFrac == 3, yFrac == 3);
        for (int y = 0; y < 8; ++y) {
          for (int x = 0; x < width; ++x) {
            ASSERT_EQ(dst[16 * y + x],
                      StandardLuma(plane, kStride, fullX + x, fullY + y, xFrac, yFrac, bitDepth))
                << "bit depth " << bitDepth << " mv " << mvx << "," << mvy << " width " << width << " at "
                << x << "," << y;
          }
        }
      }
    }
  }
  // Chroma (8.4.2.2.2), every eighth-sample fraction.
  for (int frac = 0; frac < 64; ++frac) {
    const int dx = frac & 7, dy = frac >> 3;
    for (int width : {2, 4, 8}) {
      alignas(64) P dst[8 * 16] = {};
      const auto kernel = width == 2 ? d.McChromaW2 : width == 4 ? d.McChromaW4 : d.McChromaW8;
      kernel(dst, samples.data() + 10 * kStride + 10, 8, kStride, dx, dy);
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < width; ++x) {
          const auto s = [&](int px, int py) { return plane[(10 + py) * kStride + 10 + px]; };
          // The four weights add up to 8 * 8 = 64, so adding 32 and shifting by 6 rounds to
          // nearest and can never leave the sample range.
          const int expected = ((8 - dx) * (8 - dy) * s(x, y) + dx * (8 - dy) * s(x + 1, y) +
                                (8 - dx) * dy * s(x, y + 1) + dx * dy * s(x + 1, y + 1) + 32) >>
                               6;
          ASSERT_EQ(dst[8 * y + x], expected) << "chroma " << dx << "," << dy << " width " << width;
        }
      }
    }
  }
}

TEST(Interpolation, EveryFractionMatchesTheStandard) {
  // One generator runs through all levels and depths, so each round gets a new plane. A failure at
  // one level is therefore not on the same samples as another level's.
  std::mt19937 rng(7);
  for (int level : Levels()) {
    CSIMDDispatcher d8;
    d8.Init(Detected(), level);
    for (int round = 0; round < 3; ++round) CheckLumaFractions(d8, 8, rng);
    for (int bitDepth : {9, 10}) {
      CSIMDDispatcher_16bit d16;
      d16.Init(Detected(), level, bitDepth);
      for (int round = 0; round < 3; ++round) CheckLumaFractions(d16, bitDepth, rng);
    }
  }
}

TEST(Interpolation, NineBitHalfSamplesClipAtTheNineBitMaximum) {
  // Row 0, 0, 400, 511, 0, 0: the half sample is 569 before the clip.
  for (int level : Levels()) {
    CSIMDDispatcher_16bit d;
    d.Init(Detected(), level, 9);
    std::vector<uint16_t> plane(48 * 32, 0);
    for (int y = 0; y < 32; ++y) {
      plane[y * 48 + 10] = 400;
      plane[y * 48 + 11] = 511;
    }
    alignas(64) uint16_t dst[16 * 16];
    alignas(64) uint8_t scratch[512];
    const uint16_t* src = plane.data() + 8 * 48 + 10;
    d.McLumaW8HalfH(dst, src, scratch, 8, 48, 0, 0);
    EXPECT_EQ(dst[0], 511) << level;
    d.McLumaW8QuarterH(dst, src, scratch, 8, 48, 0, 0);
    // The quarter sample averages the clipped half sample: (400 + 511 + 1) >> 1 = 456. The
    // unclipped 569 would give 485.
    EXPECT_EQ(dst[0], 456) << level;
    alignas(64) uint16_t planes[22 * 128];
    alignas(64) uint8_t halfScratch[1536];
    d.HalfPelPlanes(src, planes, halfScratch, 8, 16, 48);
    // Rows of the output are 128 samples apart and the planes lie side by side, 32 samples each.
    // Entry 1 of the second plane is the half sample between block columns 0 and 1, here 400 and
    // 511.
    EXPECT_EQ(planes[3 * 128 + 32 + 1], 511) << level;
    // Weighted prediction bounds 9-bit samples at 511 as well.
    alignas(64) uint16_t block[16 * 2];
    std::fill(block, block + 32, 500);
    // (500 * 64 + 16) >> 5 = 1000, beyond the 9-bit maximum.
    d.WeightUniW16(block, 2, 16, 64, 0, 16, 5);
    EXPECT_EQ(block[0], 511) << level;
  }
}

TEST(WorkedValues, CentreUsesUnclippedIntermediates) {
  // Rows y-2 and y+3 zero, rows y-1 and y+2 hold 0 0 255 255 0 0, rows y and y+1 0 0 146 146 0 0.
  std::vector<uint8_t> plane(48 * 24, 0);
  const int rowValues[6] = {0, 255, 146, 146, 255, 0};
  for (int k = 0; k < 6; ++k) {
    plane[(8 + k) * 48 + 10] = static_cast<uint8_t>(rowValues[k]);
    plane[(8 + k) * 48 + 11] = static_cast<uint8_t>(rowValues[k]);
  }
  for (int level : Levels()) {
    CSIMDDispatcher d;
    d.Init(Detected(), level);
    alignas(64) uint8_t dst[16 * 16], scratch[256];
    d.McLumaW8Centre(dst, plane.data() + 10 * 48 + 10, scratch, 8, 48, 0, 0);
    // A row of v, v between zeros sums to 40 v, giving 10200 for 255 and 5840 for 146. The second
    // pass yields 2 * 20 * 5840 - 2 * 5 * 10200 = 131600, and (131600 + 512) >> 10 = 129. Half
    // samples clipped first, 255 and 183, would give 149.
    EXPECT_EQ(dst[0], 129) << level;
  }
}

TEST(WorkedValues, ResidualBitsAndFills) {
  for (int level : Levels()) {
    CSIMDDispatcher d;
    d.Init(Detected(), level);
    alignas(64) uint8_t src[64], pred[64];
    alignas(64) uint16_t scale[64];
    std::fill(scale, scale + 64, 65535);
    std::fill(src, src + 64, 1);
    std::fill(pred, pred + 64, 0);
    EXPECT_EQ(d.EstimateResidualBits8x8(src, pred, 8, 8, scale), 1u);
    std::fill(src, src + 64, 255);
    EXPECT_EQ(d.EstimateResidualBits8x8(src, pred, 8, 8, scale), 5u);
    alignas(64) uint8_t top[16], left[16], block[256];
    std::fill(top, top + 16, 0);
    std::fill(left, left + 16, 255);
    d.IntraPredDc8x8(block, top, left);
    // The DC averages eight samples from each side: (8 * 255 + 8) >> 4 = 128. The second case, (8
    // + 8) >> 4 = 1, lies exactly on the half that must round up.
    EXPECT_EQ(block[63], 128);
    std::fill(top, top + 8, 1);
    std::fill(left, left + 8, 0);
    d.IntraPredDc8x8(block, top, left);
    EXPECT_EQ(block[0], 1);
  }
  for (int level : Levels()) {
    CSIMDDispatcher_16bit d;
    d.Init(Detected(), level);
    alignas(64) uint16_t src[64], pred[64];
    alignas(64) uint16_t scale[64];
    std::fill(scale, scale + 64, 65535);
    std::fill(src, src + 64, 1023);
    std::fill(pred, pred + 64, 0);
    EXPECT_EQ(d.EstimateResidualBits8x8(src, pred, 8, 8, scale), 6u);
    alignas(64) uint16_t top[16], left[16], block[256];
    std::fill(top, top + 16, 1023);
    std::fill(left, left + 16, 1023);
    d.IntraPredDc16x16(block, top, left);
    EXPECT_EQ(block[255], 1023);
  }
  // A positive v is coded as number 2v - 1 and any other as -2v; the length is twice the whole
  // part of log2(number + 1), plus one. For 4095 that is log2(8190), so 25 bits, and for -4096
  // log2(8193), so 27.
  for (const auto& [v, length] :
       {std::pair{0, 1u}, {1, 3u}, {-1, 3u}, {2, 5u}, {-3, 5u}, {4, 7u}, {4095, 25u}, {-4096, 27u}}) {
    EXPECT_EQ(SeCodeLength(v), length) << v;
  }
}

TEST(WorkedValues, WeightedPredictionAtTheWeightBounds) {
  // The largest weighted sums of white samples must clip to white, not wrap.
  struct Case {
    int w0, o0, w1, o1, expected;
  };
  const Case cases[] = {{64, 0, 64, 0, 255}, {127, 1, 1, 0, 255},  {127, 127, 1, 127, 255},
                        {32, 0, 32, 0, 255}, {-128, 0, 127, 0, 0}, {0, 3, 64, 4, 255}};
  for (int level : Levels()) {
    CSIMDDispatcher d;
    d.Init(Detected(), level);
    for (const Case& c : cases) {
      alignas(64) uint8_t a[16 * 2], b[16 * 2], dst[16 * 2];
      std::fill(a, a + 32, 255);
      // A negative first weight is paired with a black second block, so that nothing offsets it:
      // -128 * 255 = -32640 is as low as the sum can go.
      std::fill(b, b + 32, c.w0 < 0 ? 0 : 255);
      for (auto kernel : {d.WeightBiW4, d.WeightBiW8, d.WeightBiW16}) {
        // The preset 7 is none of the expected values, so a kernel that writes nothing cannot
        // pass.
        std::fill(dst, dst + 32, 7);
        kernel(dst, a, b, 2, 16, c.w0, c.o0, c.w1, c.o1, 32, 6);
        EXPECT_EQ(dst[0], c.expected) << level << " weights " << c.w0 << "," << c.w1;
        // Column 3 of the second row is the last sample that the narrowest kernel writes, which
        // checks both the row count and the stride of 16.
        EXPECT_EQ(dst[16 + 3], c.expected) << level;
      }
    }
    alignas(64) uint8_t block[16 * 2];
    std::fill(block, block + 32, 255);
    d.WeightUniW16(block, 2, 16, 127, 127, 16, 5);
    EXPECT_EQ(block[31], 255);
    std::fill(block, block + 32, 200);
    d.WeightUniW8(block, 2, 16, 64, 0, 16, 5);
    EXPECT_EQ(block[0], 255);
  }
}

// The balance of allocations and frees, shared by the two hooks below. It returns to zero only
// when each counted buffer has been released.
int allocations = 0;
void* FailingAlloc(size_t) {
  return nullptr;
}
void* CountedAlloc(size_t n) {
  ++allocations;
  return std::malloc(n);
}
void CountedFree(void* p) {
  --allocations;
  std::free(p);
}

TEST(WorkedValues, Ssim) {
  std::mt19937 rng(3);
  for (int level : Levels()) {
    CSIMDDispatcher d;
    d.Init(Detected(), level);
    std::vector<uint8_t> a(64 * 32), dark(64 * 32);
    for (auto& v : a) v = static_cast<uint8_t>(rng());
    for (auto& v : dark) v = static_cast<uint8_t>(rng() % 30);
    EXPECT_EQ(d.BlockSsim(a.data(), a.data(), 64, 32, 64, 1, 0, 0, CountedAlloc, CountedFree), 1.0);
    EXPECT_EQ(d.BlockSsim(dark.data(), a.data(), 8, 8, 64, 1, 0, 0, CountedAlloc, CountedFree) < 1.0, true);
    std::vector<uint8_t> dark2(64 * 32);
    for (auto& v : dark2) v = static_cast<uint8_t>(rng() % 30);
    // Two different blocks whose samples all stay below 30 still score exactly 1.0, whereas the
    // dark block against the full-range one scores less.
    EXPECT_EQ(d.BlockSsim(dark.data(), dark2.data(), 64, 32, 64, 1, 0, 0, CountedAlloc, CountedFree), 1.0);
    // A failed allocation must give 0.0 and must not pass the null pointer to the free hook, as
    // that would take the balance checked next to -1.
    EXPECT_EQ(d.BlockSsim(a.data(), dark.data(), 64, 32, 64, 1, 0, 0, FailingAlloc, CountedFree), 0.0);
    EXPECT_EQ(allocations, 0);
    CSIMDDispatcher_16bit d16;
    d16.Init(Detected(), level);
    std::vector<uint16_t> b(64 * 32);
    for (auto& v : b) v = static_cast<uint16_t>(rng() % 1024);
    EXPECT_EQ(d16.BlockSsim(b.data(), b.data(), 64, 32, 64, 1, CountedAlloc, CountedFree), 1.0);
  }
}

TEST(WorkedValues, HalfPelPlanesFlatAndClipped) {
  for (int level : Levels()) {
    CSIMDDispatcher d;
    d.Init(Detected(), level);
    std::vector<uint8_t> plane(64 * 32, 77);
    alignas(64) uint8_t planes[22 * 128], scratch[768];
    d.HalfPelPlanes(plane.data() + 8 * 64 + 8, planes, scratch, 16, 16, 64);
    // On a flat plane the weights of 32 cancel the shift, (77 * 32 + 16) >> 5 = 77, so each plane
    // must repeat the value. The layout is the same as above: rows 128 apart, four planes of 32
    // samples.
    for (int r = 2; r <= 18; ++r) {
      for (int plane4 = 0; plane4 < 4; ++plane4) EXPECT_EQ(planes[r * 128 + plane4 * 32 + 5], 77);
    }
    for (int y = 0; y < 32; ++y) {
      const uint8_t row[6] = {0, 0, 255, 255, 0, 0};
      std::memcpy(plane.data() + y * 64 + 6, row, 6);
    }
    // Source columns 6..11 around the half position between columns 8 and 9 (block column 0 is 8).
    d.HalfPelPlanes(plane.data() + 8 * 64 + 8, planes, scratch, 16, 16, 64);
    // Two neighbours of 255 between zeros give (40 * 255 + 16) >> 5 = 319, which must clip to 255
    // and not wrap to 63.
    EXPECT_EQ(planes[3 * 128 + 32 + 1], 255) << level;
  }
}

}  // namespace
}  // namespace tvh::dispatch::testing
