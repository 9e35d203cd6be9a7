// The integer motion search: its cost tables and grid, and searches over synthetic pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/macroblock/motion_search.h"
#include "platform/cpu_features.h"

namespace tvh {
namespace {

class MotionSearchTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 128, kHeight = 96, kPad = 32;
  static constexpr int kStride = kWidth + 2 * kPad;

  void SetUp() override {
    PlaneGeometry luma;
    luma.width = kWidth;
    luma.pitch = kStride;
    ASSERT_EQ(BuildMvCostTables(&tables_, luma, 8191, 0, &malloc), 0);
    // A smooth bowl around (70, 50): its SAD against a shifted copy falls towards the true shift.
    plane_.resize(static_cast<size_t>(kStride) * (kHeight + 2 * kPad));
    for (int y = -kPad; y < kHeight + kPad; ++y) {
      for (int x = -kPad; x < kWidth + kPad; ++x) {
        const double d = std::hypot(x - 70.0, (y - 50.0) * 1.3);
        At(x, y) = static_cast<uint8_t>(std::lround(250.0 - std::min(d * 2.2, 250.0)));
      }
    }
  }
  void TearDown() override { FreeMvCostTables(&tables_, &free); }

  uint8_t& At(int x, int y) { return plane_[static_cast<size_t>(y + kPad) * kStride + x + kPad]; }
  const uint8_t* Origin() { return &At(0, 0); }

  // The 16x16 (or w x h) block at (x, y) packed with stride 16.
  std::vector<uint8_t> Packed(int x, int y, int w, int h) {
    std::vector<uint8_t> block(16 * 16);
    for (int r = 0; r < h; ++r) {
      for (int c = 0; c < w; ++c) block[r * 16 + c] = At(x + c, y + r);
    }
    return block;
  }

  // A search at partition (px, py) of size w x h with window +-range and no vector cost.
  void Prepare(MotionSearchContext& c, int px, int py, int w, int h, int range, int band) {
    InitMotionSearch(&c, &tables_, &ReferenceSIMDDispatcher(), &ReferenceSIMDDispatcher16(), kStride);
    SetMotionSearchQp(&c, 30, 0);
    SetupPartitionSearch(&c, px, py, w, h, band << 10);
    c.minX = c.minY = -range;
    c.maxX = c.maxY = range;
  }

  MotionSearchTables tables_;
  std::vector<uint8_t> plane_;
};

TEST_F(MotionSearchTest, CostTables) {
  struct Case {
    int qp, band;
    std::vector<int> costs;  // for differences 0, 1, 2, 3, 4 samples
  };
  const Case cases[] = {{51, 0, {0, 175, 245, 245, 255}},
                        {12, 0, {0, 5, 7, 7, 8}},
                        {0, 0, {0, 5, 7, 7, 8}},
                        {30, 3, {0, 0, 0, 0, 0}}};
  for (const Case& c : cases) {
    const uint8_t* row = tables_.mvCost[c.qp][c.band];
    for (int k = 0; k < 5; ++k) {
      EXPECT_EQ(row[k], c.costs[k]) << "qp " << c.qp << " k " << k;
      EXPECT_EQ(row[-k], c.costs[k]);
    }
  }
  EXPECT_EQ(tables_.mvCost[51][0][MotionSearchTables::kMvCostCentre], 255);
}

// Every entry of every table against the cost rule written out, across the length changes at powers of 2.
TEST_F(MotionSearchTest, CostTablesEveryEntry) {
  constexpr int kLambda[40] = {1, 1, 1, 1, 2,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,  4,  6,  6,  6,  6,
                               8, 8, 8, 8, 12, 12, 12, 12, 17, 17, 17, 17, 25, 25, 25, 25, 35, 35, 35, 35};
  constexpr int kWeight[4] = {205, 192, 154, 0};
  for (int qp = 0; qp < MotionSearchTables::kQpCount; ++qp) {
    const int lambda = kLambda[std::min(std::max(qp - 12, 0), 39)];
    for (int band = 0; band < MotionSearchTables::kWeightCount; ++band) {
      const uint8_t* row = tables_.mvCost[qp][band];
      int wrong = 0;
      for (int k = -MotionSearchTables::kMvCostCentre; k <= MotionSearchTables::kMvCostCentre; ++k) {
        const int cost = ((static_cast<int>(SeCodeLength(4 * k)) * kWeight[band]) >> 8) * lambda;
        wrong += row[k] != std::min(cost, 255);
      }
      EXPECT_EQ(wrong, 0) << "qp " << qp << " band " << band;
    }
  }
}

TEST_F(MotionSearchTest, CoarseGrid) {
  struct Case {
    int width, count, reachX, reachY;
  };
  for (const Case& c : {Case{1920, 57, 112, 48}, Case{720, 43, 48, 24}}) {
    MotionSearchTables t;
    PlaneGeometry luma;
    luma.width = c.width;
    luma.pitch = c.width + 64;
    ASSERT_EQ(BuildMvCostTables(&t, luma, 8191, 1, &malloc), 0);
    EXPECT_EQ(t.gridCount, c.count);
    int reachX = 0, reachY = 0;
    for (int i = 0; i < t.gridCount; ++i) {
      reachX = std::max(reachX, std::abs(t.gridPoints[i].dx));
      reachY = std::max(reachY, std::abs(t.gridPoints[i].dy));
    }
    EXPECT_EQ(reachX, c.reachX);
    EXPECT_EQ(reachY, c.reachY);
    EXPECT_EQ(t.patternCount, 7);
    EXPECT_EQ(t.patternOffsets[1][0], -1 + 2 * 2 * luma.pitch);  // (-1, 2) at the doubled stride
    FreeMvCostTables(&t, &free);
  }
}

TEST_F(MotionSearchTest, PatternSearchWalksToTheTrueVector) {
  for (int pattern = 0; pattern < 5; ++pattern) {
    SetSearchPattern(&tables_, pattern, kStride);
    for (const SearchPoint truth : {SearchPoint{5, -3}, SearchPoint{-4, 3}, SearchPoint{0, 0}}) {
      MotionSearchContext c;
      Prepare(c, 56, 40, 16, 16, 16, 3);
      const std::vector<uint8_t> source = Packed(56 + truth.dx, 40 + truth.dy, 16, 16);
      SearchPoint candidates[1] = {};
      c.candidates = candidates;
      c.candidateCount = 1;
      SearchPoint found;
      const int32_t distortion = SearchIntegerMotion(&c, source.data(), Origin(), &found);
      EXPECT_EQ(found.dx, truth.dx) << "pattern " << pattern;
      EXPECT_EQ(found.dy, truth.dy) << "pattern " << pattern;
      EXPECT_EQ(distortion, 0);
      // Every sub-partition saw the exact match.
      for (uint16_t minimum : c.subPartitionMinima) EXPECT_EQ(minimum, 0);
      // The 16-bit twin finds the same on the same samples.
      std::vector<uint16_t> plane16(plane_.begin(), plane_.end()), source16(source.begin(), source.end());
      MotionSearchContext c16;
      Prepare(c16, 56, 40, 16, 16, 16, 3);
      c16.candidates = candidates;
      c16.candidateCount = 1;
      SearchPoint found16;
      const int32_t distortion16 = SearchIntegerMotionHigh(
          &c16, source16.data(), plane16.data() + static_cast<size_t>(kPad) * kStride + kPad, &found16);
      EXPECT_EQ(found16.dx, found.dx);
      EXPECT_EQ(found16.dy, found.dy);
      EXPECT_EQ(distortion16, distortion);
    }
  }
}

TEST_F(MotionSearchTest, ExitThresholdAndStartingPoint) {
  // The first candidate cheaper than the threshold ends the search although a later one is exact.
  MotionSearchContext c;
  Prepare(c, 56, 40, 8, 8, 16, 3);
  const std::vector<uint8_t> source = Packed(56 + 4, 40 + 2, 8, 8);
  SearchPoint near = {3, 2}, exact = {4, 2};
  uint16_t quad[4];
  const auto sadNear = static_cast<int32_t>(
      c.metric8(source.data(), Origin() + (40 + near.dy) * kStride + 56 + near.dx, kStride, quad));
  ASSERT_GT(sadNear, 0);
  SearchPoint candidates[3] = {{}, near, exact};
  c.candidates = candidates;
  c.candidateCount = 3;
  c.centreX = -10;
  c.centreY = -10;  // far from both: the centre alone does not pass
  c.exitThreshold = sadNear + 1;
  SearchPoint found;
  EXPECT_EQ(SearchIntegerMotion(&c, source.data(), Origin(), &found), sadNear);
  EXPECT_EQ(found.dx, near.dx);
  EXPECT_EQ(found.dy, near.dy);

  // A search without start candidates begins at the predictor, not where the last one ended.
  c.candidates = nullptr;
  c.candidateCount = 0;
  c.centreX = 1;
  c.centreY = -1;
  c.exitThreshold = 0x7fffffff;
  EXPECT_GE(SearchIntegerMotion(&c, source.data(), Origin(), &found), 0);
  EXPECT_EQ(found.dx, 1);
  EXPECT_EQ(found.dy, -1);
}

TEST_F(MotionSearchTest, WindowMarginsStopThePattern) {
  // The exact match lies outside a window of +-2: at 2 samples inside the edge the walk takes no pattern
  // move, only the one refinement step, so it ends 1 sample nearer the match.
  SetSearchPattern(&tables_, 0, kStride);
  MotionSearchContext c;
  Prepare(c, 56, 40, 16, 16, 4, 3);
  const std::vector<uint8_t> source = Packed(56 + 6, 40, 16, 16);
  SearchPoint candidates[2] = {{}, {2, 0}};
  c.candidates = candidates;
  c.candidateCount = 2;
  SearchPoint found;
  SearchIntegerMotion(&c, source.data(), Origin(), &found);
  EXPECT_EQ(found.dx, 3);
  EXPECT_EQ(found.dy, 0);
  // At 1 sample inside: neither.
  Prepare(c, 56, 40, 16, 16, 4, 3);
  SearchPoint edge[2] = {{}, {3, 0}};
  c.candidates = edge;
  c.candidateCount = 2;
  SearchIntegerMotion(&c, source.data(), Origin(), &found);
  EXPECT_EQ(found.dx, 3);
}

// A 16x16 search that fills no partition minima measures less of the points that cannot win, and finds
// the same vector, distortion and cost as the search that measures every point.
TEST_F(MotionSearchTest, SearchWithoutMinimaFindsTheSame) {
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) & 0x7fff);
  };
  for (uint8_t& sample : plane_) sample = static_cast<uint8_t>(std::clamp(sample + next() % 41 - 20, 0, 255));
  int cases = 0;
  for (int pattern = 0; pattern < 5; ++pattern) {
    SetSearchPattern(&tables_, pattern, kStride);
    for (int trial = 0; trial < 40; ++trial, ++cases) {
      const int px = 16 + next() % 80, py = 16 + next() % 56;
      // A noisy copy: near the match many points cost about the same.
      std::vector<uint8_t> source = Packed(px + next() % 9 - 4, py + next() % 9 - 4, 16, 16);
      for (uint8_t& sample : source)
        sample = static_cast<uint8_t>(std::clamp(sample + next() % 31 - 15, 0, 255));
      SearchPoint candidates[3] = {
          {},
          {static_cast<int16_t>(next() % 7 - 3), static_cast<int16_t>(next() % 7 - 3)},
          {static_cast<int16_t>(next() % 13 - 6), 0}};
      SearchPoint found[2];
      int32_t distortion[2], cost[2];
      for (int minima = 0; minima < 2; ++minima) {
        MotionSearchContext c;
        Prepare(c, px, py, 16, 16, 12, trial % 3);
        c.partitionMinima = minima != 0;
        c.centreX = static_cast<int16_t>(trial % 5 - 2);
        c.candidates = candidates;
        c.candidateCount = 1 + trial % 3;
        c.gridEnabled = trial % 2;
        c.exitThreshold = trial % 4 == 0 ? 300 : 0;
        distortion[minima] = SearchIntegerMotion(&c, source.data(), Origin(), &found[minima]);
        cost[minima] = c.bestSearchCost;
      }
      EXPECT_EQ(found[0].dx, found[1].dx) << "pattern " << pattern << " trial " << trial;
      EXPECT_EQ(found[0].dy, found[1].dy) << "pattern " << pattern << " trial " << trial;
      EXPECT_EQ(distortion[0], distortion[1]);
      EXPECT_EQ(cost[0], cost[1]);
    }
  }
  EXPECT_EQ(cases, 200);
}

// A context kept between searches, as the macroblock coder keeps it, finds what a fresh one finds when the
// pattern and the row stride (frame and field macroblocks) change between its searches.
TEST_F(MotionSearchTest, KeptContextFollowsPatternAndStride) {
  for (const MotionSearchKernels* tier :
       {static_cast<const MotionSearchKernels*>(nullptr), &MotionSearchKernelsSse2()}) {
    MotionSearchContext kept;
    InitMotionSearch(&kept, &tables_, &ReferenceSIMDDispatcher(), &ReferenceSIMDDispatcher16(), kStride,
                     tier);
    for (int round = 0; round < 20; ++round) {
      const int pattern = round / 2 % 5, field = round % 2, py = field ? 20 : 40;
      SetSearchPattern(&tables_, pattern, kStride);
      const std::vector<uint8_t> source = Packed(56 + 5, py + 3, 16, 16);
      SearchPoint found[2];
      int32_t distortion[2];
      for (int fresh = 0; fresh < 2; ++fresh) {
        MotionSearchContext other;
        MotionSearchContext& c = fresh ? other : kept;
        if (fresh)
          InitMotionSearch(&c, &tables_, &ReferenceSIMDDispatcher(), &ReferenceSIMDDispatcher16(), kStride,
                           tier);
        SetMotionSearchQp(&c, 30, field);
        SetupPartitionSearch(&c, 56, py, 16, 16, 3 << 10);
        c.minX = c.minY = -12;
        c.maxX = c.maxY = 12;
        c.centreX = c.centreY = 0;
        c.candidates = nullptr;
        c.candidateCount = 0;
        c.exitThreshold = 0;
        distortion[fresh] = SearchIntegerMotion(&c, source.data(), Origin(), &found[fresh]);
      }
      EXPECT_EQ(distortion[0], distortion[1]) << "round " << round;
      EXPECT_EQ(found[0].dx, found[1].dx) << "round " << round;
      EXPECT_EQ(found[0].dy, found[1].dy) << "round " << round;
    }
  }
}

// Each vector tier of the search against the plain search through the reference kernels: the same
// vector, distortion, cost and partition minima for every shape, pattern, start list and window, at 8 and
// 10 bits, on noisy, flat and extreme pictures, in planes that end at the last sample the window lets a
// search read.
TEST(MotionSearchTiers, EveryTierFindsWhatThePlainSearchFinds) {
  std::vector<const MotionSearchKernels*> tiers = {&MotionSearchKernelsSse2()};
  if (__builtin_cpu_supports("avx2")) tiers.push_back(&MotionSearchKernelsAvx2());
  CpuFeatures none;
  cpu_features_init(&none);
  EXPECT_EQ(SelectMotionSearchKernels(&none), nullptr);

  uint32_t seed = 777;
  auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) & 0x7fff) % n;
  };
  constexpr int kLumaStride = 96, kMaxWindow = 12;
  constexpr int kShapes[5][3] = {
      {16, 16, 1}, {16, 16, 0}, {16, 8, 0}, {8, 16, 0}, {8, 8, 0}};  // w, h, minima
  int differ = 0, cases = 0;
  for (int pattern = 0; pattern < 5; ++pattern) {
    MotionSearchTables tables;
    PlaneGeometry luma;
    luma.width = 64;
    luma.pitch = kLumaStride;
    ASSERT_EQ(BuildMvCostTables(&tables, luma, 8191, pattern, &malloc), 0);
    for (int trial = 0; trial < 60; ++trial) {
      const int kind =
          trial % 6;  // 0-3 noisy, 4 flat source on a flat picture, 5 zero source, maximum picture
      const int field = trial % 5 == 4 ? 1 : 0;
      const int stride = kLumaStride << field;
      const int range = 3 + next(kMaxWindow - 2);
      const int px = range + next(24), py = range + next(8);
      for (const auto& shape : kShapes) {
        const int w = shape[0], h = shape[1];
        // Sample (0, 0) is the first of the plane and the farthest block's last sample its last.
        const size_t size = static_cast<size_t>(py + range + h - 1) * stride + (px + range + w - 1) + 1;
        std::vector<uint8_t> plane(size);
        std::vector<uint8_t> source(256);
        const int base = next(256);
        for (uint8_t& sample : plane)
          sample = static_cast<uint8_t>(kind < 4    ? std::clamp(base + next(61) - 30, 0, 255)
                                        : kind == 4 ? base
                                                    : 255);
        // A noisy copy of a block near the partition, or a flat or zero block.
        const int sx = px + next(2 * range + 1) - range, sy = py + next(2 * range + 1) - range;
        for (int r = 0; r < 16; ++r) {
          for (int col = 0; col < 16; ++col) {
            const bool inside = r < h && col < w;
            const int at = inside ? plane[static_cast<size_t>(sy + r) * stride + sx + col] : 0;
            source[16 * r + col] = static_cast<uint8_t>(kind < 4    ? std::clamp(at + next(21) - 10, 0, 255)
                                                        : kind == 4 ? base + 1 - 2 * (base > 127)
                                                                    : 0);
          }
        }
        // The same pictures at 10 bits, 255 becoming 1023: a zero block's pairs of quadrants pass 65535.
        std::vector<uint16_t> plane16(plane.size()), source16(source.size());
        std::transform(plane.begin(), plane.end(), plane16.begin(),
                       [](uint8_t v) { return 4 * v + (v & 3); });
        std::transform(source.begin(), source.end(), source16.begin(),
                       [](uint8_t v) { return 4 * v + (v & 3); });
        SearchPoint starts[6];
        for (SearchPoint& p : starts)
          p = {static_cast<int16_t>(next(2 * range + 1) - range),
               static_cast<int16_t>(next(2 * range + 1) - range)};
        starts[3] = starts[1];  // a repeated start
        struct Outcome {
          int32_t distortion, cost, bestX, bestY;
          SearchPoint found;
          uint16_t minima[8];
        };
        auto run = [&](const MotionSearchKernels* tier, bool high) {
          MotionSearchContext c;
          InitMotionSearch(&c, &tables, &ReferenceSIMDDispatcher(), &ReferenceSIMDDispatcher16(), kLumaStride,
                           tier);
          SetMotionSearchQp(&c, 20 + trial % 25, field);
          SetupPartitionSearch(&c, px, py, w, h, (trial % 4) << 10);
          c.partitionMinima = shape[2] != 0;
          c.minX = c.minY = -range;
          c.maxX = c.maxY = range;
          c.centreX = next(2 * range + 1) - range;
          c.centreY = next(2 * range + 1) - range;
          SearchPoint list[6];
          std::copy(std::begin(starts), std::end(starts), list);
          c.candidates = trial % 7 == 0 ? nullptr : list;
          c.candidateCount = 1 + trial % 6;
          c.gridEnabled = trial % 3 != 0;
          c.exitThreshold = trial % 4 == 1 ? 200 + next(800) : 0;
          Outcome o;
          if (high) {
            o.distortion = SearchIntegerMotionHigh(&c, source16.data(), plane16.data(), &o.found);
          } else {
            o.distortion = tier ? tier->search8(&c, source.data(), plane.data(), &o.found)
                                : SearchIntegerMotionPlain(&c, source.data(), plane.data(), &o.found);
          }
          o.cost = c.bestSearchCost;
          o.bestX = c.bestX;
          o.bestY = c.bestY;
          std::copy(std::begin(c.subPartitionMinima), std::end(c.subPartitionMinima), o.minima);
          return o;
        };
        const uint32_t caseSeed = seed;
        for (int high = 0; high < 2; ++high) {
          seed = caseSeed;  // the same centre and threshold for every run
          const Outcome plain = run(nullptr, high);
          for (const MotionSearchKernels* tier : tiers) {
            seed = caseSeed;
            const Outcome o = run(tier, high);
            const bool same = o.distortion == plain.distortion && o.cost == plain.cost &&
                              o.bestX == plain.bestX && o.bestY == plain.bestY &&
                              o.found.dx == plain.found.dx && o.found.dy == plain.found.dy &&
                              std::equal(std::begin(o.minima), std::end(o.minima), plain.minima);
            if (!same) {
              ++differ;
              ADD_FAILURE() << tier->name << (high ? " 10-bit" : " 8-bit") << " pattern " << pattern
                            << " trial " << trial << " shape " << w << "x" << h << " minima " << shape[2];
            }
          }
        }
        ++cases;
      }
    }
    FreeMvCostTables(&tables, &free);
  }
  EXPECT_EQ(differ, 0);
  EXPECT_EQ(cases, 1500);
}

}  // namespace
}  // namespace tvh
