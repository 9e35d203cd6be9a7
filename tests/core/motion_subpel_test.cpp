// Sub-sample refinement: the prediction it leaves equals the standard's interpolation at the vector it
// returns, its cost is that prediction's, and its stages and limits hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "core/macroblock/motion_subpel.h"
#include "motion_interpolation.h"

namespace tvh {
namespace {

constexpr int kPad = 40, kW = 64, kH = 64, kStride = kW + 2 * kPad;

class SubPelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(11);
    luma_.resize(static_cast<size_t>(kStride) * (kH + 2 * kPad));
    for (int y = 0; y < kH + 2 * kPad; ++y) {
      for (int x = 0; x < kStride; ++x) {
        const double v = 128 + 60 * std::sin(x * 0.37 + y * 0.11) + 40 * std::cos(y * 0.29 - x * 0.05);
        luma_[static_cast<size_t>(y) * kStride + x] = static_cast<uint8_t>(
            std::clamp<int>(static_cast<int>(v) + static_cast<int>(rng() % 7) - 3, 0, 255));
      }
    }
    chroma_.assign(luma_.size(), 128);
    record_.luma8 = luma_.data() + kPad * kStride + kPad;
    record_.cb8 = record_.cr8 = chroma_.data() + kPad * kStride + kPad;
    record_.structureFlags = kPictureFrame;
    lists_[0] = &record_;
    c_.mc.lumaX = 24;
    c_.mc.lumaRow = 24;
    c_.mc.lumaStride = c_.mc.chromaStride = kStride;
    c_.mc.refLists[0] = c_.mc.refLists[1] = lists_;
    c_.mc.dispatcher8 = &ReferenceSIMDDispatcher();
    c_.mc.dispatcher16 = &ReferenceSIMDDispatcher16();
    c_.window = {-16, 16, -16, 16};
    c_.lambdaMode = 1;
    cachePlanes_.resize(kHalfPelPlaneRows * kHalfPelPlaneStride);
    c_.cache[0].planes = cachePlanes_.data();
    chromaSource_.assign(256, 128);
    c_.srcCb = c_.srcCr = chromaSource_.data();
  }

  const uint8_t* Origin() const { return luma_.data() + kPad * kStride + kPad; }
  int Interpolated(int x, int y, int mvX, int mvY) const {
    return LumaAt(Origin(), kStride, x + (mvX >> 2), y + (mvY >> 2), mvX & 3, mvY & 3, 255);
  }
  // The macroblock's source: the reference at a quarter-sample vector.
  void SourceAt(int mvX, int mvY) {
    source_.resize(256);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x)
        source_[y * 16 + x] = static_cast<uint8_t>(Interpolated(24 + x, 24 + y, mvX, mvY));
    }
    c_.srcLuma = source_.data();
  }
  // Refines and checks the prediction and the cost against the standard.
  MotionRecord Refine(bool satd, int startX, int startY, int x8, int y8, int w8, int h8,
                      SubPelCost* costOut = nullptr) {
    MotionRecord m{static_cast<int16_t>(startX), static_cast<int16_t>(startY), 0, 7};
    SubPelCost cost;
    cost.distortion = 1 << 20;
    std::vector<uint8_t> weighted(256, 0), plain(256, 0);
    (satd ? RefineSubPelSatd : RefineSubPelSad)(c_, weighted.data(), plain.data(), m, {0, 0}, x8, y8, w8, h8,
                                                cost, 0);
    int sad = 0;
    for (int y = 0; y < 8 * h8; ++y) {
      for (int x = 0; x < 8 * w8; ++x) {
        const int px = 8 * x8 + x, py = 8 * y8 + y;
        const int expected = Interpolated(24 + px, 24 + py, m.mvX, m.mvY);
        EXPECT_EQ(weighted[py * 16 + px], expected)
            << "mv " << m.mvX << "," << m.mvY << " at " << px << "," << py;
        EXPECT_EQ(plain[py * 16 + px], expected);
        sad += std::abs(expected - source_[py * 16 + px]);
      }
    }
    const int rate = static_cast<int>(SeCodeLength(m.mvX) + SeCodeLength(m.mvY));
    const bool moved = m.mvX != 4 * startX || m.mvY != 4 * startY;
    if (!satd && moved) {
      EXPECT_EQ(cost.distortion, sad);
    }
    if (moved) {
      EXPECT_EQ(cost.rate, rate);
    }
    if (costOut) *costOut = cost;
    return m;
  }

  std::vector<uint8_t> luma_, chroma_, source_, chromaSource_, cachePlanes_;
  PictureRecord record_;
  const PictureRecord* lists_[1];
  SubPelContext c_;
};

TEST_F(SubPelTest, FindsQuarterSampleVectors) {
  for (bool satd : {false, true}) {
    for (const SearchPoint truth :
         {SearchPoint{5, -3}, SearchPoint{-6, 2}, SearchPoint{9, 11}, SearchPoint{2, 0}}) {
      SourceAt(truth.dx, truth.dy);
      ResetHalfPelCaches(c_);
      // Start from the nearest full-sample vector.
      const int sx = static_cast<int>(std::lround(truth.dx / 4.0)),
                sy = static_cast<int>(std::lround(truth.dy / 4.0));
      const MotionRecord m = Refine(satd, sx, sy, 0, 0, 2, 2);
      EXPECT_EQ(m.mvX, truth.dx) << (satd ? "satd" : "sad");
      EXPECT_EQ(m.mvY, truth.dy) << (satd ? "satd" : "sad");
    }
  }
}

TEST_F(SubPelTest, PartitionsReuseOrRebuildThePlanes) {
  SourceAt(3, -5);
  c_.cache[0].refIdx = -1;
  Refine(false, 2, -1, 0, 0, 2, 2);  // fills the cache at (8, -4)
  // Partitions around it: inside the cached area, one sample beyond its left and right edges, and
  // nine rows away. Each prediction must still be the standard's.
  struct Case {
    int x, y, x8, y8, w8, h8;
  };
  for (const Case& k : {Case{2, -1, 0, 1, 2, 1}, Case{1, -1, 0, 0, 1, 2}, Case{3, -1, 1, 0, 1, 2},
                        Case{3, 0, 0, 0, 1, 1}, Case{2, 8, 0, 1, 2, 1}}) {
    const MotionRecord m = Refine(false, k.x, k.y, k.x8, k.y8, k.w8, k.h8);
    if (k.x == 1) {
      // One sample left of the cached block: the true vector is within reach and must be found, which
      // takes the half samples left of the cached area.
      EXPECT_EQ(m.mvX, 3);
      EXPECT_EQ(m.mvY, -5);
    }
  }
}

TEST_F(SubPelTest, ModesAndLimits) {
  SourceAt(5, 3);
  // Mode 0: full samples, the prediction a copy of the reference block.
  c_.subPelMode = 0;
  MotionRecord m = Refine(false, 1, 1, 0, 0, 2, 2);
  EXPECT_EQ(m.mvX, 4);
  EXPECT_EQ(m.mvY, 4);
  // Mode 1: half samples only.
  c_.subPelMode = 1;
  c_.cache[0].refIdx = -1;
  m = Refine(false, 1, 1, 0, 0, 2, 2);
  EXPECT_EQ(m.mvX % 2, 0);
  EXPECT_EQ(m.mvY % 2, 0);
  // Within 4 samples of the window's edge nothing is refined.
  c_.subPelMode = 2;
  c_.window = {-16, 5, -16, 16};
  m = Refine(false, 1, 1, 0, 0, 2, 2);
  EXPECT_EQ(m.mvX, 4);
  c_.window = {-16, 16, -16, 16};
  // Below the early threshold nothing is refined either.
  c_.thrEarly = 1 << 30;
  m = Refine(false, 1, 1, 0, 0, 2, 2);
  EXPECT_EQ(m.mvX, 4);
}

// The SATD variant adds the chroma error where the chroma really is: for 4:2:2 at the rows of the 4:2:2
// chroma grid, not at those of 4:2:0. The cost it returns is luma SATD plus both chroma SATDs there.
TEST_F(SubPelTest, SatdAddsChromaAtItsOwnRows) {
  std::mt19937 rng(4);
  for (auto& s : chroma_) s = static_cast<uint8_t>(rng() % 256);
  SourceAt(6, -3);
  c_.satdChroma = 1;
  c_.chromaFormatIdc = 2;
  std::vector<uint8_t> cb(8 * 16), cr(8 * 16);
  for (auto& s : cb) s = static_cast<uint8_t>(rng() % 256);
  for (auto& s : cr) s = static_cast<uint8_t>(rng() % 256);
  c_.srcCb = cb.data();
  c_.srcCr = cr.data();
  ResetHalfPelCaches(c_);
  SubPelCost cost;
  const MotionRecord m = Refine(true, 2, -1, 0, 0, 2, 2, &cost);
  const CSIMDDispatcher& k = ReferenceSIMDDispatcher();
  // Luma SATD of the prediction the standard gives at the returned vector.
  std::vector<uint8_t> pred(256);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x)
      pred[y * 16 + x] = static_cast<uint8_t>(Interpolated(24 + x, 24 + y, m.mvX, m.mvY));
  }
  int expected = static_cast<int>(k.SatdW16(source_.data(), pred.data(), 16, 16, 16));
  // 4:2:2 chroma: 8 wide, 16 rows, horizontal eighths and vertical quarters of a chroma sample.
  const uint8_t* plane = chroma_.data() + kPad * kStride + kPad;
  for (const std::vector<uint8_t>* src : {&cb, &cr}) {
    std::vector<uint8_t> block(8 * 16);
    const int xe = 4 * 24 + m.mvX, yq = 4 * 24 + m.mvY;
    const int fx = xe & 7, fy = (2 * yq) & 6;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 8; ++x) {
        const uint8_t* p = plane + ((yq >> 2) + y) * kStride + (xe >> 3) + x;
        block[y * 8 + x] =
            static_cast<uint8_t>(((8 - fx) * (8 - fy) * p[0] + fx * (8 - fy) * p[1] +
                                  (8 - fx) * fy * p[kStride] + fx * fy * p[kStride + 1] + 32) >>
                                 6);
      }
    }
    expected += static_cast<int>(k.SatdW8(src->data(), block.data(), 8, 8, 16));
  }
  EXPECT_EQ(cost.distortion, expected) << "mv " << m.mvX << "," << m.mvY;
}

// The metric cache shares measurements between the partitionings of one macroblock: every vector and
// cost equals that of measuring each candidate anew, with chroma in both layouts and partitions whose
// quadrants were measured before, in part or not at all.
TEST_F(SubPelTest, MetricCacheChangesNoResult) {
  std::mt19937 rng(9);
  for (auto& s : chroma_) s = static_cast<uint8_t>(rng() % 256);
  std::vector<uint8_t> cb(8 * 16), cr(8 * 16);
  for (auto& s : cb) s = static_cast<uint8_t>(rng() % 256);
  for (auto& s : cr) s = static_cast<uint8_t>(rng() % 256);
  c_.srcCb = cb.data();
  c_.srcCr = cr.data();
  c_.satdChroma = 1;
  SourceAt(7, -2);
  struct Case {
    int x, y, x8, y8, w8, h8;
  };
  const Case cases[] = {{2, -1, 0, 0, 2, 2}, {2, -1, 0, 0, 1, 1}, {1, 0, 1, 0, 1, 1}, {2, 0, 0, 1, 1, 1},
                        {2, -1, 1, 1, 1, 1}, {2, -1, 0, 0, 1, 2}, {1, 0, 1, 0, 1, 2}, {2, -1, 0, 0, 2, 1},
                        {2, 0, 0, 1, 2, 1},  {3, -2, 0, 0, 2, 2}, {0, 1, 0, 0, 1, 1}, {0, 1, 0, 0, 2, 1},
                        {0, 1, 0, 0, 1, 2},  {3, 1, 1, 1, 1, 1},  {3, 1, 0, 1, 2, 1}};
  auto metrics = std::make_unique<SubPelMetricCache>();
  for (const int chromaFormat : {1, 2}) {
    c_.chromaFormatIdc = chromaFormat;
    std::vector<std::pair<MotionRecord, SubPelCost>> plain;
    for (SubPelMetricCache* cache : {static_cast<SubPelMetricCache*>(nullptr), metrics.get()}) {
      c_.metrics = cache;
      ResetHalfPelCaches(c_);
      for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        SubPelCost cost;
        const MotionRecord m = Refine(true, k.x, k.y, k.x8, k.y8, k.w8, k.h8, &cost);
        if (cache == nullptr) {
          plain.emplace_back(m, cost);
          continue;
        }
        EXPECT_EQ(m.mvX, plain[i].first.mvX) << chromaFormat << " case " << i;
        EXPECT_EQ(m.mvY, plain[i].first.mvY) << chromaFormat << " case " << i;
        EXPECT_EQ(cost.distortion, plain[i].second.distortion) << chromaFormat << " case " << i;
        EXPECT_EQ(cost.rate, plain[i].second.rate) << chromaFormat << " case " << i;
      }
    }
    EXPECT_GT(metrics->patchCount, 0);
  }
  c_.metrics = nullptr;
}

TEST(SubPelRefBits, Table) {
  const int expected[] = {0, 1, 3, 3, 5, 5, 5, 5, 7};
  for (int r = 0; r < 9; ++r) EXPECT_EQ(RefBits(r), expected[r]) << r;
}

}  // namespace
}  // namespace tvh
