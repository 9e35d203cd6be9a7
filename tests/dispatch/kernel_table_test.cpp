// Every slot of both tables, at every CPU level the processor allows and at 9 and 10 bits, gives
// its reference kernel's result on random and extreme blocks held in exact-size buffers; and each
// set installs exactly the kernels that its name list holds.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/dispatcher.h"
#include "dispatch/kernel_names.h"
#include "platform/cpu_features.h"
#include "test_buffers.h"

namespace tvh::dispatch::testing {
namespace {

// Gives the three tests that run kernels the flags of the real processor, so Init has no grounds
// to install an instruction set the machine lacks. The tests that only compare slot pointers use a
// fixed set of flags instead.
uint32_t DetectedFeatures() {
  CpuFeatures word;
  cpu_features_init(&word);
  cpu_features_detect(&word, 0xffffffffu);
  return word.flags;
}

// CheckRuns indexes its table of 14 counts directly with the iteration, so raising this without
// adding counts there reads past that table.
constexpr int kIterations = 14;

// Picks one of a fixed set of values.
template <typename T, size_t N>
T Pick(const T (&values)[N], std::mt19937& rng) {
  return values[rng() % N];
}

// Everything a check needs, passed by reference through all of them. The tables, the generator and
// so the whole context belong to one CheckAllSlots call and must not outlive it. Because the
// generator is shared, one extra draw in a check changes the data of each check after it.
template <typename D>
struct Context {
  // The table under test at some level, against the table in want, which the tests build at level
  // 1.
  const D& got;
  const D& want;
  // Largest sample value: 255, 511 or 1023. Dividing it by 255 gives 1, 2 or 4, the factor by
  // which the checks scale 8-bit offsets to the sample depth.
  int maxSample;
  std::mt19937& rng;
  // Prefix of each failure message; it names the bit depth and the level, which the checks
  // themselves don't know.
  std::string where;
};

template <typename P>
Fill FillFor(int iteration) {
  // Cycles through the fill patterns. Callers add different amounts to the iteration for the
  // blocks of one comparison, so that the pairings move through the list as well.
  return kFills[iteration % (sizeof(kFills) / sizeof(kFills[0]))];
}

// ---- SAD, SSE and SATD in all nine shapes ----

template <typename D, typename Table>
void CheckMetric(Context<D>& c, const Table& got, const Table& want, const char* metric, bool satd) {
  using P = typename D::P;
  for (int i = 0; i < kIterations; ++i) {
    for (int shape = 0; shape < 3; ++shape) {
      // Shapes 0, 1 and 2 stand for 4, 8 and 16, and the order of the kernels in packed, strided
      // and bi has to agree.
      const int side = 4 << shape;
      // Both bounds are inclusive: a 4x4 block is samples 0 to 15, with no slack behind the last
      // one.
      Region<P> a(0, side * side - 1), b(0, side * side - 1);
      FillRegion(a, FillFor<P>(i), c.maxSample, c.rng);
      FillRegion(b, FillFor<P>(i + shape + 1), c.maxSample, c.rng);
      EXPECT_EQ(got.packed[shape](a.origin(), b.origin()), want.packed[shape](a.origin(), b.origin()))
          << c.where << metric << " packed " << side;
    }
    for (int shape = 0; shape < 3; ++shape) {
      const int width = 4 << shape;
      // SATD takes 4, 8 or 16 rows (8 or 16 for width 16); SAD and SSE any multiple of 4.
      static const int kSatdRows[] = {4, 8, 16};
      // SAD and SSE draw 4, 8 and so on up to 32 rows.
      int rows = satd ? Pick(kSatdRows, c.rng) : 4 * (1 + static_cast<int>(c.rng() % 8));
      if (satd && width == 16 && rows == 4) rows = 8;
      // The first stride is the width plus 0, 32 or 64, so it stays a multiple of the width: 16,
      // 48 or 80 for width 16. The second is the width plus 0 to 39, which puts the rows of b at
      // arbitrary alignments.
      const int strideA = width + static_cast<int>(c.rng() % 3) * 32,
                strideB = width + static_cast<int>(c.rng() % 40);
      auto a = MakeBlock<P>(strideA, 0, rows - 1, 0, width - 1);
      auto b = MakeBlock<P>(strideB, 0, rows - 1, 0, width - 1);
      FillRegion(a, FillFor<P>(i), c.maxSample, c.rng);
      FillRegion(b, FillFor<P>(i + 2), c.maxSample, c.rng);
      EXPECT_EQ(got.strided[shape](a.origin(), b.origin(), strideA, strideB, rows),
                want.strided[shape](a.origin(), b.origin(), strideA, strideB, rows))
          << c.where << metric << " strided " << width << "x" << rows;
      // The two-reference form gets at most 16 rows, so a draw of 32 for the strided form becomes
      // 16 here. Both references share one stride, while the source keeps strideA.
      const int biRows = std::min(rows, 16);
      const int refStride = width + static_cast<int>(c.rng() % 24);
      auto src = MakeBlock<P>(strideA, 0, biRows - 1, 0, width - 1);
      auto r0 = MakeBlock<P>(refStride, 0, biRows - 1, 0, width - 1);
      auto r1 = MakeBlock<P>(refStride, 0, biRows - 1, 0, width - 1);
      FillRegion(src, FillFor<P>(i), c.maxSample, c.rng);
      FillRegion(r0, FillFor<P>(i + 1), c.maxSample, c.rng);
      FillRegion(r1, FillFor<P>(i + 3), c.maxSample, c.rng);
      EXPECT_EQ(got.bi[shape](src.origin(), r0.origin(), r1.origin(), strideA, refStride, biRows),
                want.bi[shape](src.origin(), r0.origin(), r1.origin(), strideA, refStride, biRows))
          << c.where << metric << " two-reference " << width << "x" << biRows;
    }
  }
}

template <typename D>
void CheckMetrics(Context<D>& c) {
  CheckMetric(c, c.got.SadMetrics(), c.want.SadMetrics(), "SAD", false);
  CheckMetric(c, c.got.SseMetrics(), c.want.SseMetrics(), "SSE", false);
  // The last argument restricts the row counts to those SATD accepts; the other two metrics run
  // with any multiple of four.
  CheckMetric(c, c.got.SatdMetrics(), c.want.SatdMetrics(), "SATD", true);
}

// ---- Motion-search SAD against plain and weighted references ----

template <typename D>
void CheckSearchSad(Context<D>& c) {
  using P = typename D::P;
  static const int kSizes[4][2] = {{8, 8}, {8, 16}, {16, 8}, {16, 16}};
  // Pairs of rounding term and shift. Where the shift is not zero the term is half of the divisor,
  // as 16 is for a shift of 5 and 32 for a shift of 6.
  static const int kRoundings[][2] = {{16, 5}, {0, 0}, {32, 6}, {1, 1}};
  for (int i = 0; i < kIterations; ++i) {
    for (const auto& size : kSizes) {
      const int w = size[0], h = size[1];
      // The packed source keeps its full 256 samples at all four sizes, whereas the reference ends
      // exactly at the last sample of the w x h block.
      Region<P> src(0, 255);
      const int stride = w + static_cast<int>(c.rng() % 50);
      auto ref = MakeBlock<P>(stride, 0, h - 1, 0, w - 1);
      FillRegion(src, FillFor<P>(i), c.maxSample, c.rng);
      FillRegion(ref, FillFor<P>(i + 1), c.maxSample, c.rng);
      // Both arrays start with the same non-zero values, so a quadrant that just one of the two
      // kernels writes shows up in the comparison. The weighted call below starts from what the
      // plain call left in them.
      uint16_t quadGot[4] = {1, 2, 3, 4}, quadWant[4] = {1, 2, 3, 4};
      EXPECT_EQ(c.got.SadPackedRefAt(w, h)(src.origin(), ref.origin(), stride, quadGot),
                c.want.SadPackedRefAt(w, h)(src.origin(), ref.origin(), stride, quadWant))
          << c.where << "packed-source SAD " << w << "x" << h;
      EXPECT_EQ(0, std::memcmp(quadGot, quadWant, sizeof(quadGot)))
          << c.where << "quadrants " << w << "x" << h;
      // Weights of at most 128 either way, and every fourth time beyond, where 16 bits no longer hold x w.
      const int weight =
          i % 4 == 3 ? static_cast<int>(c.rng() % 601) - 300 : static_cast<int>(c.rng() % 257) - 128;
      // An 8-bit offset of -128 to 127 scaled to the sample depth; at 10 bits the factor is 4 and
      // the range becomes -512 to 508.
      const int offset = (static_cast<int>(c.rng() % 256) - 128) * (c.maxSample / 255);
      // The modulus has to follow the number of rounding pairs above.
      const auto& rounding = kRoundings[c.rng() % 4];
      EXPECT_EQ(c.got.SadWeightedRefAt(w, h)(src.origin(), ref.origin(), stride, quadGot, weight, offset,
                                             rounding[0], rounding[1]),
                c.want.SadWeightedRefAt(w, h)(src.origin(), ref.origin(), stride, quadWant, weight, offset,
                                              rounding[0], rounding[1]))
          << c.where << "weighted SAD " << w << "x" << h << " w " << weight << " o " << offset;
      EXPECT_EQ(0, std::memcmp(quadGot, quadWant, sizeof(quadGot))) << c.where << "weighted quadrants";
    }
  }
}

// ---- Block and coefficient statistics, transforms ----

template <typename D>
void CheckStatistics(Context<D>& c) {
  using P = typename D::P;
  using Coeff = typename D::Coeff;
  for (int i = 0; i < kIterations; ++i) {
    // One 16x16 block of 256 samples serves all the statistics; the 4x4 and 8x8 kernels start at
    // the same origin.
    Region<P> block(0, 255);
    FillRegion(block, FillFor<P>(i), c.maxSample, c.rng);
    EXPECT_EQ(c.got.Activity4x4(block.origin()), c.want.Activity4x4(block.origin()))
        << c.where << "activity 4x4";
    EXPECT_EQ(c.got.Activity8x8(block.origin()), c.want.Activity8x8(block.origin()))
        << c.where << "activity 8x8";
    EXPECT_EQ(c.got.Activity16x16(block.origin()), c.want.Activity16x16(block.origin()))
        << c.where << "activity 16";
    uint32_t meanGot = 0, rangeGot = 0, meanWant = 0, rangeWant = 0;
    EXPECT_EQ(c.got.MeanAndRange16x16(block.origin(), &meanGot, &rangeGot),
              c.want.MeanAndRange16x16(block.origin(), &meanWant, &rangeWant))
        << c.where << "mean";
    EXPECT_EQ(meanGot, meanWant);
    EXPECT_EQ(rangeGot, rangeWant) << c.where << "range";

    // Coefficients: the full 16-bit range next to 8-bit samples; |c| w below 2^30 next to 16-bit.
    Region<Coeff> coeffs(0, 63);
    const int limit = sizeof(Coeff) == 2 ? 32767 : 79149;
    // The 16-bit type also includes -32768, the value whose negation does not fit in 16 bits; the
    // wider type stays symmetric.
    std::uniform_int_distribution<int> any(-limit - (sizeof(Coeff) == 2 ? 1 : 0), limit);
    // In iterations 1, 4, 7 and so on each coefficient is plus or minus the limit with a random
    // sign, which drives the sums to their largest terms. The other iterations draw from the whole
    // range.
    for (Coeff* p = coeffs.begin(); p != coeffs.end(); ++p) {
      *p = static_cast<Coeff>(i % 3 == 1 ? ((c.rng() & 1) ? limit : -limit) : any(c.rng));
    }
    EXPECT_EQ(c.got.WeightedCoeffSum8x8(coeffs.origin()), c.want.WeightedCoeffSum8x8(coeffs.origin()))
        << c.where << "weighted coefficient sum";
    Region<uint32_t> energyGot(0, 63), energyWant(0, 63);
    // The sums start from equal random 32-bit values: a kernel that stored its result instead of
    // adding it would differ, and totals beyond 2^32 have to wrap alike in both.
    for (int k = 0; k < 64; ++k)
      energyGot.origin()[k] = energyWant.origin()[k] = static_cast<uint32_t>(c.rng());
    c.got.AccumulateCoeffEnergy8x8(coeffs.origin(), energyGot.origin());
    c.want.AccumulateCoeffEnergy8x8(coeffs.origin(), energyWant.origin());
    EXPECT_EQ(0, std::memcmp(energyGot.origin(), energyWant.origin(), 64 * 4))
        << c.where << "coefficient energy";

    // Forward transform of samples or residuals: |x| up to 511 (8-bit) or 4095 (16-bit).
    const int range = sizeof(P) == 1 ? 511 : 4095;
    std::uniform_int_distribution<int> input(-range, range);
    // Each side gets its own copy of the input, so a kernel that used its input as working space
    // could not disturb the other run. Only the outputs are compared.
    Region<int16_t> inGot(0, 63), inWant(0, 63);
    Region<Coeff> outGot(0, 63), outWant(0, 63);
    // In iterations 1, 5, 9 and 13 the samples alternate by the parity of k: with i = 1, k = 0
    // gives 7 * 0 + 1 = 1, odd, so +range, and k = 1 gives 8, even, so -range. As a row has 8
    // samples, whole columns share one sign.
    for (int k = 0; k < 64; ++k) {
      inGot.origin()[k] = inWant.origin()[k] =
          static_cast<int16_t>(i % 4 == 1 ? ((k * 7 + i) % 2 ? range : -range) : input(c.rng));
    }
    c.got.Fdct8x8(inGot.origin(), outGot.origin());
    c.want.Fdct8x8(inWant.origin(), outWant.origin());
    EXPECT_EQ(0, std::memcmp(outGot.origin(), outWant.origin(), 64 * sizeof(Coeff)))
        << c.where << "forward 8x8";
    // Inverse transform of the coefficients of such a block.
    Region<int16_t> resGot(0, 63), resWant(0, 63);
    Region<Coeff> coeffGot(0, 63);
    // Both inverse runs start from the reference's forward output, so a wrong forward kernel does
    // not also make the inverse comparison fail.
    std::memcpy(coeffGot.origin(), outWant.origin(), 64 * sizeof(Coeff));
    // Integer division rounds toward zero, so 15 becomes 1 and -15 becomes -1.
    for (int k = 0; k < 64; ++k) coeffGot.origin()[k] = static_cast<Coeff>(coeffGot.origin()[k] / 8);
    // The reduced coefficients go back into outWant, which gives each inverse kernel a private
    // copy with the same contents, even if it overwrites its input.
    std::memcpy(outWant.origin(), coeffGot.origin(), 64 * sizeof(Coeff));
    c.got.Idct8x8(resGot.origin(), coeffGot.origin());
    c.want.Idct8x8(resWant.origin(), outWant.origin());
    // 64 residuals of 2 bytes each.
    EXPECT_EQ(0, std::memcmp(resGot.origin(), resWant.origin(), 128)) << c.where << "inverse 8x8";
  }
}

// ---- Runs of samples: deviation sums and weighting at any count (plane widths such as 854) ----

template <typename D>
void CheckRuns(Context<D>& c) {
  using P = typename D::P;
  // One count for each iteration. Besides multiples of 8 and 16 there are counts such as 1, 7, 13
  // and 854, which leave a tail after whole vectors.
  static const int kCounts[] = {8, 16, 64, 120, 128, 256, 320, 854, 1920, 1, 7, 13, 130, 1366};
  static const int kRoundings[][2] = {{16, 5}, {0, 0}};
  for (int i = 0; i < kIterations; ++i) {
    const int n = kCounts[i];
    Region<P> src(0, n - 1), dstGot(0, n - 1), dstWant(0, n - 1);
    FillRegion(src, FillFor<P>(i), c.maxSample, c.rng);
    // The value is 0 in every third iteration and otherwise any legal sample; the + 1 makes
    // maxSample itself reachable.
    const int value = i % 3 == 0 ? 0 : static_cast<int>(c.rng() % (c.maxSample + 1));
    EXPECT_EQ(c.got.SumAbsDeviation(src.origin(), value, n), c.want.SumAbsDeviation(src.origin(), value, n))
        << c.where << "deviation sum n " << n;
    // Weights of at most 128 either way, and every fourth time beyond, where 16 bits no longer hold x w.
    const int weight =
        i % 4 == 3 ? static_cast<int>(c.rng() % 601) - 300 : static_cast<int>(c.rng() % 257) - 128;
    const int offset = (static_cast<int>(c.rng() % 256) - 128) * (c.maxSample / 255);
    // Odd iterations take the pair without a shift. The wide weights fall on iterations 3, 7 and
    // 11, so they run with that pair.
    const auto& r = kRoundings[i % 2];
    // The 16-bit form has one argument more, the largest sample. The test has to be if constexpr,
    // because a call with the wrong number of arguments would not compile for the other table.
    if constexpr (sizeof(P) == 1) {
      c.got.WeightSamples(src.origin(), dstGot.origin(), weight, offset, r[0], r[1], n);
      c.want.WeightSamples(src.origin(), dstWant.origin(), weight, offset, r[0], r[1], n);
    } else {
      c.got.WeightSamples(src.origin(), dstGot.origin(), weight, offset, r[0], r[1], n, c.maxSample);
      c.want.WeightSamples(src.origin(), dstWant.origin(), weight, offset, r[0], r[1], n, c.maxSample);
    }
    EXPECT_EQ(0, std::memcmp(dstGot.origin(), dstWant.origin(), n * sizeof(P)))
        << c.where << "weighting n " << n;

    uint16_t costs[4], bestGot[8], bestWant[8];
    // Odd iterations use the whole 16-bit range for the costs, even ones stay below 40000. Two
    // costs can add up to more than 65535 in both cases, so how the kernels treat that has to
    // agree too.
    for (auto& v : costs) v = static_cast<uint16_t>(i % 2 ? c.rng() : c.rng() % 40000);
    // Every third iteration starts from 65535, the largest value of the type, as if no best cost
    // were known yet; the others start from random values. The kernels update the array in place,
    // hence the two equal copies.
    for (int k = 0; k < 8; ++k) bestGot[k] = bestWant[k] = static_cast<uint16_t>(i % 3 ? c.rng() : 65535);
    c.got.MergePartitionCosts(costs, bestGot);
    c.want.MergePartitionCosts(costs, bestWant);
    EXPECT_EQ(0, std::memcmp(bestGot, bestWant, sizeof(bestGot))) << c.where << "cost merge";
  }
}

// ---- Interpolation ----

template <typename D>
void CheckInterpolation(Context<D>& c) {
  using P = typename D::P;
  for (int i = 0; i < kIterations; ++i) {
    const int rows = i % 2 ? 16 : 8;
    const int stride = 40 + static_cast<int>(c.rng() % 30);
    // Width-8 luma reads columns -2..10, vector kernels up to 16; rows -2..rows+2.
    auto src = MakeBlock<P>(stride, -2, rows + 2, -2, 16);
    FillRegion(src, FillFor<P>(i), c.maxSample, c.rng);
    // The two low bits of offsets become the last two arguments: 2 passes 0 and 1, and 3 passes 1
    // and 1. Each of the nine positions runs with all four combinations.
    for (int position = 0; position < 9; ++position) {
      for (int offsets = 0; offsets < 4; ++offsets) {
        // Output rows lie 16 samples apart and are 8 wide, so the buffer ends at the eighth sample
        // of the last row: index 119 for 8 rows, 247 for 16. The comparison spans the whole
        // buffer, the samples between the rows included.
        Region<P> dstGot(0, (rows - 1) * 16 + 7), dstWant(0, (rows - 1) * 16 + 7);
        // One scratch buffer, 256 bytes or 512 for 16-bit samples, serves both calls. The
        // reference starts with whatever the other kernel left in it, so neither may rely on its
        // initial contents.
        Region<uint8_t> scratch(0, sizeof(P) == 1 ? 255 : 511);
        c.got.McLumaW8At(position)(dstGot.origin(), src.origin(), scratch.origin(), rows, stride, offsets & 1,
                                   offsets >> 1);
        c.want.McLumaW8At(position)(dstWant.origin(), src.origin(), scratch.origin(), rows, stride,
                                    offsets & 1, offsets >> 1);
        EXPECT_EQ(0, std::memcmp(dstGot.origin(), dstWant.origin(), dstGot.size() * sizeof(P)))
            << c.where << "luma position " << position << " offsets " << offsets << " rows " << rows;
      }
    }
    static const int kChromaRows[] = {4, 8, 16};
    const int chromaRows = kChromaRows[i % 3];
    // The source has one row more than the block, since row chromaRows is included: 4 rows of
    // output come with 5 rows of source.
    auto chroma = MakeBlock<P>(stride, 0, chromaRows, 0, sizeof(P) == 1 ? 15 : 11);
    FillRegion(chroma, FillFor<P>(i + 1), c.maxSample, c.rng);
    // Every fraction: the full-sample and one-axis positions take their own paths.
    for (int frac = 0; frac < 64; ++frac) {
      for (int width : {4, 8}) {
        // The output stride is 8 for both widths, so for width 4 the comparison also covers
        // columns 4 to 7, which both kernels must leave alike.
        Region<P> dstGot(0, (chromaRows - 1) * 8 + 7), dstWant(0, (chromaRows - 1) * 8 + 7);
        auto got = width == 4 ? c.got.McChromaW4 : c.got.McChromaW8;
        auto want = width == 4 ? c.want.McChromaW4 : c.want.McChromaW8;
        got(dstGot.origin(), chroma.origin(), chromaRows, stride, frac & 7, frac >> 3);
        want(dstWant.origin(), chroma.origin(), chromaRows, stride, frac & 7, frac >> 3);
        EXPECT_EQ(0, std::memcmp(dstGot.origin(), dstWant.origin(), dstGot.size() * sizeof(P)))
            << c.where << "chroma width " << width << " fraction " << frac;
      }
    }
  }
}

template <typename D>
void CheckHalfPelPlanes(Context<D>& c) {
  using P = typename D::P;
  // The iteration modulo 5 picks the shape, so 14 iterations reach each shape at least twice.
  static const int kShapes[][2] = {{18, 16}, {16, 16}, {8, 8}, {16, 8}, {8, 16}};
  for (int i = 0; i < kIterations; ++i) {
    const int w = kShapes[i % 5][0], h = kShapes[i % 5][1];
    const int stride = 48 + static_cast<int>(c.rng() % 16);
    // The source has h + 6 rows, three above the block and three below, and starts three columns
    // to its left. On the right it ends at column 28 for widths 16 and 18 and at column 20 for
    // width 8, which sets how far a vector kernel may load.
    auto src = MakeBlock<P>(stride, -3, h + 2, -3, 8 * (w / 8) + 12);
    FillRegion(src, FillFor<P>(i), c.maxSample, c.rng);
    // An output row is 128 samples long and holds four planes side by side, 32 samples apart;
    // there is one such row for each of the h + 6 source rows.
    Region<P> planesGot(0, (h + 6) * 128 - 1), planesWant(0, (h + 6) * 128 - 1);
    Region<uint8_t> scratch(0, sizeof(P) == 1 ? 767 : 1535);
    c.got.HalfPelPlanes(src.origin(), planesGot.origin(), scratch.origin(), w, h, stride);
    c.want.HalfPelPlanes(src.origin(), planesWant.origin(), scratch.origin(), w, h, stride);
    for (int r = 0; r < h + 6; ++r) {
      for (int plane = 0; plane < 4; ++plane) {
        // The last two planes are compared for rows 2 to h + 2 only, 17 rows when h is 16. A
        // kernel is free in what it leaves in the other rows of these planes.
        if (plane >= 2 && (r < 2 || r > h + 2)) continue;
        const P* g = planesGot.origin() + r * 128 + plane * 32;
        const P* e = planesWant.origin() + r * 128 + plane * 32;
        // Only the first w + 2 samples of each plane row count, so vector kernels may write more
        // within the 32. ASSERT leaves this function at the first difference instead of reporting
        // each later row; the remaining checks still run.
        ASSERT_EQ(0, std::memcmp(g, e, (w + 2) * sizeof(P)))
            << c.where << "half-sample plane " << plane << " row " << r << " shape " << w << "x" << h;
      }
    }
  }
}

// ---- Copies, averages and weighted prediction ----

template <typename D>
void CheckCopies(Context<D>& c) {
  using P = typename D::P;
  for (int i = 0; i < kIterations; ++i) {
    // Function pointers in order of shape, so that index k is the kernel for 4 << k samples; the
    // same holds for the arrays further down.
    const typename D::CopyPackedFn packedGot[3] = {c.got.CopyPacked4x4, c.got.CopyPacked8x8,
                                                   c.got.CopyPacked16x16};
    const typename D::CopyPackedFn packedWant[3] = {c.want.CopyPacked4x4, c.want.CopyPacked8x8,
                                                    c.want.CopyPacked16x16};
    for (int shape = 0; shape < 3; ++shape) {
      const int n = (4 << shape) * (4 << shape);
      Region<P> src(0, n - 1), dstGot(0, n - 1), dstWant(0, n - 1);
      FillRegion(src, FillFor<P>(i), c.maxSample, c.rng);
      packedGot[shape](dstGot.origin(), src.origin());
      packedWant[shape](dstWant.origin(), src.origin());
      EXPECT_EQ(0, std::memcmp(dstGot.origin(), dstWant.origin(), n * sizeof(P)))
          << c.where << "packed copy " << n;
    }
    const typename D::CopyFn copyGot[3] = {c.got.CopyW4, c.got.CopyW8, c.got.CopyW16};
    const typename D::CopyFn copyWant[3] = {c.want.CopyW4, c.want.CopyW8, c.want.CopyW16};
    const typename D::AverageFn avgGot[3] = {c.got.AverageW4, c.got.AverageW8, c.got.AverageW16};
    const typename D::AverageFn avgWant[3] = {c.want.AverageW4, c.want.AverageW8, c.want.AverageW16};
    const typename D::WeightUniFn uniGot[3] = {c.got.WeightUniW4, c.got.WeightUniW8, c.got.WeightUniW16};
    const typename D::WeightUniFn uniWant[3] = {c.want.WeightUniW4, c.want.WeightUniW8, c.want.WeightUniW16};
    const typename D::WeightBiFn biGot[3] = {c.got.WeightBiW4, c.got.WeightBiW8, c.got.WeightBiW16};
    const typename D::WeightBiFn biWant[3] = {c.want.WeightBiW4, c.want.WeightBiW8, c.want.WeightBiW16};
    for (int shape = 0; shape < 3; ++shape) {
      const int width = 4 << shape;
      const int rows = 4 * (1 + static_cast<int>(c.rng() % 4));
      // Destination rows aligned to 32 bytes; sources anywhere.
      const int dstStride = 32 * (1 + static_cast<int>(c.rng() % 3));
      const int srcStride = width + static_cast<int>(c.rng() % 20);
      auto src = MakeBlock<P>(srcStride, 0, rows - 1, 0, width - 1);
      auto src2 = MakeBlock<P>(srcStride, 0, rows - 1, 0, width - 1);
      auto dstGot = MakeBlock<P>(dstStride, 0, rows - 1, 0, width - 1);
      auto dstWant = MakeBlock<P>(dstStride, 0, rows - 1, 0, width - 1);
      FillRegion(src, FillFor<P>(i), c.maxSample, c.rng);
      FillRegion(src2, FillFor<P>(i + 1), c.maxSample, c.rng);
      // Compares the buffers from end to end, including the samples between rows, so a store
      // beyond the block's width in just one of them counts as a difference. It looks at the
      // current state, which lets it serve both the copy and the average.
      const auto same = [&] {
        return std::memcmp(dstGot.begin(), dstWant.begin(), dstGot.size() * sizeof(P)) == 0;
      };
      // Every second copy leaves out the last row: odd row counts as well as multiples of four.
      const int copyRows = rows - (i & 1);
      copyGot[shape](dstGot.origin(), src.origin(), dstStride, srcStride, copyRows);
      copyWant[shape](dstWant.origin(), src.origin(), dstStride, srcStride, copyRows);
      EXPECT_TRUE(same()) << c.where << "copy width " << width << " rows " << copyRows;
      avgGot[shape](dstGot.origin(), src.origin(), src2.origin(), dstStride, srcStride, rows);
      avgWant[shape](dstWant.origin(), src.origin(), src2.origin(), dstStride, srcStride, rows);
      EXPECT_TRUE(same()) << c.where << "average width " << width;
      {
        // Packed blocks (both strides the width) averaged in place, as bi-prediction averages them;
        // row counts of 2 to 16, odd ones too.
        const int packedRows = 2 + static_cast<int>(c.rng() % 15);
        const int n = width * packedRows;
        Region<P> first(0, n - 1), second(0, n - 1), want(0, n - 1);
        FillRegion(first, FillFor<P>(i), c.maxSample, c.rng);
        FillRegion(second, FillFor<P>(i + 1), c.maxSample, c.rng);
        // The reference has to run first, because the next call writes its result over first,
        // which is also its input.
        avgWant[shape](want.origin(), first.origin(), second.origin(), width, width, packedRows);
        avgGot[shape](first.origin(), first.origin(), second.origin(), width, width, packedRows);
        EXPECT_EQ(0, std::memcmp(first.origin(), want.origin(), n * sizeof(P)))
            << c.where << "packed average width " << width << " rows " << packedRows;
      }

      // Weighted prediction works on one stride for all blocks, in place for the single list.
      const int stride = 32 * (1 + static_cast<int>(c.rng() % 2));
      auto blockGot = MakeBlock<P>(stride, 0, rows - 1, 0, width - 1);
      auto blockWant = MakeBlock<P>(stride, 0, rows - 1, 0, width - 1);
      auto a = MakeBlock<P>(stride, 0, rows - 1, 0, width - 1);
      auto b = MakeBlock<P>(stride, 0, rows - 1, 0, width - 1);
      FillRegion(blockGot, FillFor<P>(i), c.maxSample, c.rng);
      // Single-list weighting reads and writes the same block, so both kernels need identical
      // starting contents, and those of the samples between the rows as well.
      std::memcpy(blockWant.begin(), blockGot.begin(), blockGot.size() * sizeof(P));
      FillRegion(a, FillFor<P>(i + 1), c.maxSample, c.rng);
      FillRegion(b, FillFor<P>(i + 2), c.maxSample, c.rng);
      const int scale = c.maxSample / 255;
      // Iterations 0, 5 and 10 use a weight of 1 for both lists; the others draw from -128 to 127.
      const int w0 = i % 5 == 0 ? 1 : static_cast<int>(c.rng() % 256) - 128;
      const int w1 = i % 5 == 0 ? 1 : static_cast<int>(c.rng() % 256) - 128;
      const int o0 = (static_cast<int>(c.rng() % 256) - 128) * scale;
      const int o1 = (static_cast<int>(c.rng() % 256) - 128) * scale;
      const bool log5 = c.rng() & 1;
      // The rounding term and shift are 16 and 5 or 0 and 0 here. The two-list call below uses 32
      // and 6 or 1 and 1, one more bit of shift, as it adds up two weighted samples.
      uniGot[shape](blockGot.origin(), rows, stride, w0, o0, log5 ? 16 : 0, log5 ? 5 : 0);
      uniWant[shape](blockWant.origin(), rows, stride, w0, o0, log5 ? 16 : 0, log5 ? 5 : 0);
      EXPECT_EQ(0, std::memcmp(blockGot.begin(), blockWant.begin(), blockGot.size() * sizeof(P)))
          << c.where << "single-list weighting width " << width << " w " << w0 << " o " << o0;
      auto biDstGot = MakeBlock<P>(stride, 0, rows - 1, 0, width - 1);
      auto biDstWant = MakeBlock<P>(stride, 0, rows - 1, 0, width - 1);
      biGot[shape](biDstGot.origin(), a.origin(), b.origin(), rows, stride, w0, o0, w1, o1, log5 ? 32 : 1,
                   log5 ? 6 : 1);
      biWant[shape](biDstWant.origin(), a.origin(), b.origin(), rows, stride, w0, o0, w1, o1, log5 ? 32 : 1,
                    log5 ? 6 : 1);
      EXPECT_EQ(0, std::memcmp(biDstGot.begin(), biDstWant.begin(), biDstGot.size() * sizeof(P)))
          << c.where << "two-list weighting width " << width << " w " << w0 << "," << w1;
    }
  }
}

// ---- SSIM, residuals, bit estimate and intra fills ----

void* CountingAlloc(size_t bytes) {
  // Passed to the SSIM kernels together with CountingFree. The two forward to malloc and free, so
  // memory from one has to be released through the other.
  return std::malloc(bytes);
}
void CountingFree(void* p) {
  std::free(p);
}

// Hides the difference between the two SSIM signatures: the 8-bit form takes an additional integer
// on either side of the shift, here 1 and 0. Both forms get their working memory through the two
// callbacks.
template <typename D>
double CallSsim(typename D::BlockSsimFn fn, const typename D::P* a, const typename D::P* b, int w, int h,
                int stride, int shift) {
  if constexpr (sizeof(typename D::P) == 1) {
    return fn(a, b, w, h, stride, 1, shift, 0, CountingAlloc, CountingFree);
  } else {
    return fn(a, b, w, h, stride, shift, CountingAlloc, CountingFree);
  }
}

template <typename D>
void CheckPictureKernels(Context<D>& c) {
  using P = typename D::P;
  static const int kSizes[][2] = {{8, 8}, {13, 9}, {64, 16}, {854, 20}, {21, 33}};
  // The bound is the number of sizes above and has to grow with them.
  for (int i = 0; i < 5; ++i) {
    const int w = kSizes[i][0], h = kSizes[i][1];
    const int stride = w + static_cast<int>(c.rng() % 9);
    auto a = MakeBlock<P>(stride, 0, h - 1, 0, w - 1);
    auto b = MakeBlock<P>(stride, 0, h - 1, 0, w - 1);
    FillRegion(a, i == 1 ? Fill::kExtremes : Fill::kRandom, c.maxSample, c.rng);
    std::memcpy(b.begin(), a.begin(), a.size() * sizeof(P));
    // b begins as a copy of a, and about one sample in four is then replaced by a random one. The
    // two pictures stay similar, which unrelated noise would not give.
    for (P* p = b.begin(); p != b.end(); ++p) {
      if (c.rng() % 4 == 0) *p = static_cast<P>(c.rng() % (c.maxSample + 1));
    }
    for (int shift = 0; shift < 2; ++shift) {
      // The results are doubles compared for exact equality, without a tolerance. A kernel that
      // summed its terms in another order could round differently and fail here.
      EXPECT_EQ(CallSsim<D>(c.got.BlockSsim, a.origin(), b.origin(), w, h, stride, shift),
                CallSsim<D>(c.want.BlockSsim, a.origin(), b.origin(), w, h, stride, shift))
          << c.where << "SSIM " << w << "x" << h << " shift " << shift;
    }
  }
  for (int i = 0; i < kIterations; ++i) {
    const int stride = 16 * (1 + static_cast<int>(c.rng() % 4));
    auto src = MakeBlock<P>(stride, 0, 15, 0, 15);
    Region<P> pred(0, 255);
    FillRegion(src, FillFor<P>(i), c.maxSample, c.rng);
    FillRegion(pred, FillFor<P>(i + 1), c.maxSample, c.rng);
    Region<int16_t> resGot(0, 255), resWant(0, 255);
    c.got.Residual16x16(src.origin(), pred.origin(), resGot.origin(), stride);
    c.want.Residual16x16(src.origin(), pred.origin(), resWant.origin(), stride);
    EXPECT_EQ(0, std::memcmp(resGot.origin(), resWant.origin(), 512)) << c.where << "residual";

    Region<uint16_t> scale(0, 63);
    // Every third iteration sets all scales to 65535, the largest products the type allows; the
    // rest use any 16-bit value.
    for (int k = 0; k < 64; ++k) scale.origin()[k] = static_cast<uint16_t>(i % 3 == 0 ? 65535 : c.rng());
    Region<P> pred8(0, 63);
    FillRegion(pred8, FillFor<P>(i + 2), c.maxSample, c.rng);
    // The prediction is packed, 64 samples in rows of 8, while the source keeps the stride of its
    // 16x16 block.
    EXPECT_EQ(c.got.EstimateResidualBits8x8(src.origin(), pred8.origin(), stride, 8, scale.origin()),
              c.want.EstimateResidualBits8x8(src.origin(), pred8.origin(), stride, 8, scale.origin()))
        << c.where << "residual bits";

    // The first three entries are the 8x8 fills and the last three the 16x16 ones; the choice of n
    // below depends on that order.
    const typename D::IntraFillFn got[6] = {c.got.IntraPredVertical8x8,     c.got.IntraPredHorizontal8x8,
                                            c.got.IntraPredDc8x8,           c.got.IntraPredVertical16x16,
                                            c.got.IntraPredHorizontal16x16, c.got.IntraPredDc16x16};
    const typename D::IntraFillFn want[6] = {c.want.IntraPredVertical8x8,     c.want.IntraPredHorizontal8x8,
                                             c.want.IntraPredDc8x8,           c.want.IntraPredVertical16x16,
                                             c.want.IntraPredHorizontal16x16, c.want.IntraPredDc16x16};
    for (int k = 0; k < 6; ++k) {
      const int n = k < 3 ? 8 : 16;
      // Each edge holds exactly n samples, with no corner sample and nothing beyond the end.
      Region<P> top(0, n - 1), left(0, n - 1), dstGot(0, n * n - 1), dstWant(0, n * n - 1);
      FillRegion(top, FillFor<P>(i), c.maxSample, c.rng);
      FillRegion(left, FillFor<P>(i + k), c.maxSample, c.rng);
      got[k](dstGot.origin(), top.origin(), left.origin());
      want[k](dstWant.origin(), top.origin(), left.origin());
      EXPECT_EQ(0, std::memcmp(dstGot.origin(), dstWant.origin(), n * n * sizeof(P)))
          << c.where << "intra fill " << k;
    }
  }
}

template <typename D>
void CheckAllSlots(const D& got, const D& want, int maxSample, const std::string& where) {
  // The fixed seed restarts for each table, so at one bit depth each level meets the same blocks
  // and a failure can be repeated.
  std::mt19937 rng(12345);
  Context<D> c{got, want, maxSample, rng, where};
  CheckMetrics(c);
  CheckSearchSad(c);
  CheckStatistics(c);
  CheckRuns(c);
  CheckInterpolation(c);
  CheckHalfPelPlanes(c);
  CheckCopies(c);
  CheckPictureKernels(c);
}

// Level 1 selects the reference kernels and level 0 all that the features permit. Levels whose set
// the processor lacks fall back to lower kernels and are compared all the same.
TEST(KernelTable, EverySlotEqualsItsReferenceAtEveryLevel8Bit) {
  const uint32_t features = DetectedFeatures();
  CSIMDDispatcher reference;
  reference.Init(features, 1);
  for (int level = 0; level <= 9; ++level) {
    CSIMDDispatcher table;
    table.Init(features, level);
    CheckAllSlots(table, reference, 255, "8-bit level " + std::to_string(level) + ": ");
  }
}

// Single-list weighting of 8-bit samples over the whole range of the weight table: every log2
// denominator 0..7 with its rounding, every weight -128..127 on blocks whose samples run through all
// values, offsets at both ends and between, blocks of 1 to 16 rows in buffers that end at the last
// sample; and weights, roundings and offsets beyond a byte, as the luma denominator of 5 reaches.
TEST(KernelTable, SingleListWeightingIsExactOverTheWholeWeightRange) {
  const uint32_t features = DetectedFeatures();
  CSIMDDispatcher reference;
  reference.Init(features, 1);
  std::mt19937 rng(15);
  static constexpr int kRows[] = {16, 8, 4, 2, 6, 7, 3, 1, 5};
  for (int level = 0; level <= 9; ++level) {
    CSIMDDispatcher table;
    table.Init(features, level);
    const CSIMDDispatcher::WeightUniFn got[3] = {table.WeightUniW4, table.WeightUniW8, table.WeightUniW16};
    const CSIMDDispatcher::WeightUniFn want[3] = {reference.WeightUniW4, reference.WeightUniW8,
                                                  reference.WeightUniW16};
    // Counts the comparisons within a level; check derives both stride and contents from it, so
    // successive calls differ without any random draw.
    int call = 0;
    const auto check = [&](int shape, int rows, int weight, int offset, int round, int shift) {
      const int width = 4 << shape;
      // Odd calls use packed rows. Even calls add 8, 16 or 24 samples: call 0 adds 8, call 2 adds
      // 24 and call 4 adds 16.
      const int stride = (call & 1) ? width : width + 8 * (1 + call % 3);
      auto blockGot = MakeBlock<uint8_t>(stride, 0, rows - 1, 0, width - 1);
      auto blockWant = MakeBlock<uint8_t>(stride, 0, rows - 1, 0, width - 1);
      // As 7 is odd, 256 consecutive samples take each byte value once. A smaller block sees only
      // part of them, and 61 * call moves the starting value on: call 1 begins with 61, 68, 75.
      for (size_t i = 0; i < blockGot.size(); ++i)
        blockGot.begin()[i] = static_cast<uint8_t>(i * 7 + 61 * call);
      std::memcpy(blockWant.begin(), blockGot.begin(), blockGot.size());
      // Advances only after the stride and the contents have been taken from it.
      ++call;
      got[shape](blockGot.origin(), rows, stride, weight, offset, round, shift);
      want[shape](blockWant.origin(), rows, stride, weight, offset, round, shift);
      return std::memcmp(blockGot.begin(), blockWant.begin(), blockGot.size()) == 0;
    };
    for (int logWd = 0; logWd <= 7; ++logWd) {
      // Half of the divisor: 1 for a denominator of 1, 16 for 5 and 64 for 7. Zero needs its own
      // case, since 1 << -1 is undefined.
      const int round = logWd == 0 ? 0 : 1 << (logWd - 1);
      for (int weight = -128; weight <= 127; ++weight) {
        const int offsets[3] = {-128, 127, static_cast<int>(rng() % 256) - 128};
        for (int shape = 0; shape < 3; ++shape) {
          // The three widths get three different offsets for each weight, and the assignment
          // rotates: weight -128 gives width 4 the offset -128, and weight -127 gives it 127.
          const int offset = offsets[(weight + 128 + shape) % 3];
          // The row count steps on with each weight, and adding logWd shifts the pairing, so a
          // given weight meets other row counts at other denominators.
          const int rows = kRows[static_cast<size_t>(weight + 128 + logWd) % std::size(kRows)];
          EXPECT_TRUE(check(shape, rows, weight, offset, round, logWd))
              << "level " << level << " width " << (4 << shape) << " rows " << rows << " w " << weight
              << " o " << offset << " logWD " << logWd;
        }
      }
    }
    // Columns are weight, offset, rounding and shift. The weights 128 and -129 lie just outside a
    // signed byte, and 127 * 32 = 4064 far outside. Offsets of 40000 and -40000 exceed signed 16
    // bits, while 32767 and -32768 sit at its ends.
    static constexpr int kWide[][4] = {{128, 0, 0, 0},           {-129, 5, 0, 0},      {127 * 32, 127, 16, 5},
                                       {-128 * 32, -128, 16, 5}, {1, 40000, 0, 0},     {3, -40000, 200, 8},
                                       {127, 32767, -128, 0},    {127, -32768, 127, 3}};
    for (const auto& v : kWide) {
      for (int shape = 0; shape < 3; ++shape) {
        for (int rows : {4, 8, 16}) {
          EXPECT_TRUE(check(shape, rows, v[0], v[1], v[2], v[3]))
              << "level " << level << " width " << (4 << shape) << " w " << v[0] << " o " << v[1] << " r "
              << v[2] << " s " << v[3];
        }
      }
    }
  }
}

TEST(KernelTable, EverySlotEqualsItsReferenceAtEveryLevel16Bit) {
  const uint32_t features = DetectedFeatures();
  // The reference is rebuilt for each depth, since the bit depth is an argument of the selection
  // and both tables must clip to the same largest sample, 511 or 1023.
  for (int bitDepth : {9, 10}) {
    CSIMDDispatcher_16bit reference;
    reference.Init(features, 1, bitDepth);
    for (int level = 0; level <= 9; ++level) {
      CSIMDDispatcher_16bit table;
      table.Init(features, level, bitDepth);
      CheckAllSlots(table, reference, (1 << bitDepth) - 1,
                    std::to_string(bitDepth) + "-bit level " + std::to_string(level) + ": ");
    }
  }
}

// ---- Installed variants ----

// The slots whose kernels a set's name list holds: for each slot, bit k set when set k + 1 (SSE2, SSE4,
// AVX, AVX2) names a kernel for it, and bit 4 when the reference list does. A name that matches no slot
// is a failure.
std::array<uint8_t, kSlotCount> ListedKernels(bool wide) {
  // The views point at string literals made by the macro, so they stay valid. A slot that the list
  // doesn't mention keeps an empty name and is passed over in the search below.
  std::array<std::string_view, kSlotCount> slotNames{};
#define TV_SLOT_NAME(index, name, type) slotNames[index] = #name;
  if (wide) {
    TV_DISPATCH_SLOTS_16BIT(TV_SLOT_NAME)
  } else {
    TV_DISPATCH_SLOTS_8BIT(TV_SLOT_NAME)
  }
#undef TV_SLOT_NAME
  std::array<uint8_t, kSlotCount> listed{};
  for (int set = 0; set < 5; ++set) {
    const std::string suffix = KernelSuffix(static_cast<Isa>(set), wide);
    // Set 0, the reference list, becomes bit 4; sets 1 to 4 become bits 0 to 3. That lets the
    // caller test variants with 1 << set, counting from SSE2.
    const uint8_t bit = static_cast<uint8_t>(set == 0 ? 16 : 1 << (set - 1));
    for (std::string_view name : KernelNames(static_cast<Isa>(set), wide)) {
      int slot = 0;
      // The slot name plus the suffix of the set has to equal the listed name in full, so an entry
      // with the suffix of another set matches no slot.
      while (slot < kSlotCount && (slotNames[slot].empty() || std::string(slotNames[slot]) + suffix != name))
        ++slot;
      if (slot == kSlotCount) {
        ADD_FAILURE() << name << " names no slot";
      } else {
        EXPECT_FALSE(listed[slot] & bit) << name << " is listed twice";
        listed[slot] |= bit;
      }
    }
  }
  return listed;
}

// Level that enables exactly the sets up to `isa` (bit index): SSE2 5, SSE4 7, AVX 8, AVX2 9.
constexpr int kLevelOfSet[4] = {5, 7, 8, 9};

template <typename D>
void CheckInstalled(bool wide, const char* depth) {
  const std::array<uint8_t, kSlotCount> variants = ListedKernels(wide);
  // A fixed set of flags makes the outcome independent of the machine. It may name sets the
  // processor lacks, which is fine as long as the kernels are only compared as pointers and not
  // called.
  const uint32_t everything = kCpuSse2 | kCpuSse42 | kCpuAvx | kCpuAvx2;
  D reference;
  reference.Init(everything, 1);
  const auto base = reference.Slots();
  for (int slot = 0; slot < kSlotCount; ++slot) {
    // Every slot but 39 and 41 holds a reference kernel, each with its name.
    EXPECT_EQ(base[slot] != nullptr, slot != 39 && slot != 41) << depth << " slot " << slot;
    EXPECT_EQ((variants[slot] & 16) != 0, base[slot] != nullptr) << depth << " slot " << slot;
  }
  // Walking up the levels, a slot changes exactly at the sets that have a variant for it.
  const void* previous[kSlotCount];
  for (int slot = 0; slot < kSlotCount; ++slot) previous[slot] = base[slot];
  for (int set = 0; set < 4; ++set) {
    D table;
    table.Init(everything, kLevelOfSet[set]);
    const auto slots = table.Slots();
    for (int slot = 0; slot < kSlotCount; ++slot) {
      // Bit 0 is SSE2 here, whereas kIsaGate below counts from the reference list, hence its set +
      // 1.
      const bool hasVariant = variants[slot] & (1 << set);
      if (hasVariant) {
        EXPECT_NE(slots[slot], previous[slot])
            << depth << " slot " << slot << " lacks its variant of set " << set;
      } else {
        EXPECT_EQ(slots[slot], previous[slot])
            << depth << " slot " << slot << " has an unlisted variant, set " << set;
      }
      // Carries the selection upward, so a slot with an SSE4 kernel but no AVX one is expected to
      // keep the SSE4 kernel at level 8.
      previous[slot] = slots[slot];
    }
    // The same level without the set's gating bit selects what the level below selects.
    D gated;
    // For AVX2 this asks for level 9 without the AVX2 bit and expects the slots of level 8; for
    // SSE2 the level below is 1, the reference kernels.
    gated.Init(everything & ~kIsaGate[set + 1], kLevelOfSet[set]);
    D lower;
    lower.Init(everything, set == 0 ? 1 : kLevelOfSet[set - 1]);
    EXPECT_EQ(gated.Slots(), lower.Slots()) << depth << " set " << set;
  }
  // Level 0 takes everything detected; a later lower level brings every slot back.
  D all;
  all.Init(everything, 0);
  D top;
  top.Init(everything, 9);
  EXPECT_EQ(all.Slots(), top.Slots());
  // Reuses the object that held the top level, so Init has to restore the slots and not merely add
  // to them.
  all.Init(everything, 1);
  EXPECT_EQ(all.Slots(), base);
  // No detected features: reference kernels only, whatever the level.
  D none;
  none.Init(0, 0);
  EXPECT_EQ(none.Slots(), base);
}

TEST(KernelTable, ListedVariantsAreInstalled) {
  // The flag selects the name list and has to match the table type: false for 8-bit, true for
  // 16-bit.
  CheckInstalled<CSIMDDispatcher>(false, "8-bit");
  CheckInstalled<CSIMDDispatcher_16bit>(true, "16-bit");
}

TEST(KernelTable, MergeSlotsHoldTheSharedKernel) {
  const uint32_t everything = kCpuSse2 | kCpuSse42 | kCpuAvx | kCpuAvx2;
  for (int level : {1, 5, 7, 9}) {
    CSIMDDispatcher d8;
    CSIMDDispatcher_16bit d16;
    d8.Init(everything, level);
    d16.Init(everything, level);
    // The same kernel sits at a different index in each table, 45 and 46, so each class supplies
    // its own constant.
    EXPECT_EQ(d8.Slots()[CSIMDDispatcher::kMergePartitionCostsSlot],
              d16.Slots()[CSIMDDispatcher_16bit::kMergePartitionCostsSlot]);
    // Ties the literal index to the named member, so a change in the slot order fails here. The
    // cast needs a platform where function and object pointers convert into each other.
    EXPECT_EQ(d8.Slots()[45], reinterpret_cast<const void*>(d8.MergePartitionCosts));
    EXPECT_EQ(d16.Slots()[46], reinterpret_cast<const void*>(d16.MergePartitionCosts));
  }
}

// A rebuild of the coding tools asks for the bit depth again: at the depth in force it writes nothing,
// at the other one it selects what Init would at the level and features of the last Init.
TEST(KernelTable, BitDepthReselectionKeepsTheLevel) {
  const uint32_t everything = kCpuSse2 | kCpuSse42 | kCpuAvx | kCpuAvx2;
  for (int level : {1, 7, 9}) {
    SCOPED_TRACE(level);
    // at9 is initialised directly at 9 bits and serves as the expected state after the switch.
    CSIMDDispatcher_16bit d16, at9;
    d16.Init(everything, level, 10);
    const auto slots = d16.Slots();
    d16.SelectBitDepth(10);
    EXPECT_EQ(d16.Slots(), slots);
    d16.SelectBitDepth(9);
    at9.Init(everything, level, 9);
    EXPECT_EQ(d16.bitDepth(), 9);
    EXPECT_EQ(d16.Slots(), at9.Slots());
    // The feature mask has to survive the switch as well, since the selection depends on it.
    EXPECT_EQ(d16.cpuMask(), at9.cpuMask());
  }
}

}  // namespace
}  // namespace tvh::dispatch::testing
