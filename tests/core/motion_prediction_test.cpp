// Motion-vector predictors, the P_Skip vector, spatial direct motion and the search start points.
#include <gtest/gtest.h>

#include <cstring>

#include "core/macroblock/motion_prediction.h"

namespace tvh {
namespace {

MacroblockInfo Inter(int mvX, int mvY, int refIdx, uint32_t flags = MB_INTER) {
  MacroblockInfo m;
  std::memset(&m, 0, sizeof(m));
  m.mbFlags = flags;
  for (int q = 0; q < 4; ++q) {
    m.motion[0][q] = {static_cast<int16_t>(mvX), static_cast<int16_t>(mvY), refIdx, 0};
    m.motion[1][q] = {0, 0, -1, 0};
  }
  m.mv16x16[0][0] = static_cast<int16_t>(mvX);
  m.mv16x16[0][1] = static_cast<int16_t>(mvY);
  m.interCost = 1000;
  return m;
}

// Neighbours of a macroblock in the middle of a slice: A to the left, B above, C above right, D above
// left, each a whole macroblock; inner blocks see the current macroblock, which holds `self`.
struct Neighbourhood {
  MacroblockInfo left, up, upRight, upLeft, self;
  MotionPredictionState s;

  Neighbourhood()
      : left(Inter(0, 0, 0)),
        up(Inter(0, 0, 0)),
        upRight(Inter(0, 0, 0)),
        upLeft(Inter(0, 0, 0)),
        self(Inter(0, 0, 0)) {
    s.refCount[0] = 2;
    s.ownSideRefCount[0] = 1;
    s.searchWindow = {-64, 64, -64, 64};
    s.curMbInfo = &self;
    for (int b = 0; b < 16; ++b) {
      const int x4 = b & 3, y4 = b >> 2;
      s.neighbourA[b] = x4 == 0 ? Ref(&left, 3, y4) : Ref(&self, x4 - 1, y4);
      s.neighbourB[b] = y4 == 0 ? Ref(&up, x4, 3) : Ref(&self, x4, y4 - 1);
      if (x4 == 0 && y4 == 0)
        s.neighbourD[b] = Ref(&upLeft, 3, 3);
      else if (y4 == 0)
        s.neighbourD[b] = Ref(&up, x4 - 1, 3);
      else if (x4 == 0)
        s.neighbourD[b] = Ref(&left, 3, y4 - 1);
      else
        s.neighbourD[b] = Ref(&self, x4 - 1, y4 - 1);
    }
    s.neighbourC = Ref(&upRight, 0, 3);
  }
  static NeighbourRef Ref(const MacroblockInfo* mb, int x4, int y4) {
    NeighbourRef r;
    r.mb = mb;
    r.available = r.usable = 1;
    r.x4 = static_cast<uint8_t>(x4);
    r.y4 = static_cast<uint8_t>(y4);
    return r;
  }
  void Unavailable(std::initializer_list<const MacroblockInfo*> mbs) {
    for (NeighbourRef* table : {s.neighbourA, s.neighbourB, s.neighbourD}) {
      for (int b = 0; b < 16; ++b) {
        for (const MacroblockInfo* mb : mbs) {
          if (table[b].mb == mb) table[b].available = table[b].usable = 0;
        }
      }
    }
    for (const MacroblockInfo* mb : mbs) {
      if (s.neighbourC.mb == mb) s.neighbourC.available = 0;
    }
  }
};

bool Equal(SearchPoint p, int x, int y) {
  return p.dx == x && p.dy == y;
}

TEST(MotionPrediction, FirstMacroblockOfASlice) {
  Neighbourhood n;
  n.Unavailable({&n.left, &n.up, &n.upRight, &n.upLeft});
  PredictPartitionMotionVectors(n.s, 0, 0, 2, 2);
  EXPECT_TRUE(Equal(n.s.mvPredictors[0][0], 0, 0));
  EXPECT_TRUE(Equal(n.s.mvPredictors[0][1], 0, 0));
  EXPECT_TRUE(PredictSkipMotionVector(n.s));
  EXPECT_EQ(n.s.predictedMotion[0][0].mvX, 0);
  n.s.bSlice = 1;
  n.s.refCount[1] = 1;
  PredictPartitionMotionVectors(n.s, 0, 0, 2, 2);
  EXPECT_TRUE(PredictDirectSpatialMotion(n.s));
  EXPECT_EQ(n.s.predictedMotion[1][3].refIdx, 0);
  GatherSearchStarts(n.s);
  EXPECT_EQ(n.s.searchStartCount[0][0], 1);
  EXPECT_EQ(n.s.neighbourInterCost, 0x0fffffff);
}

TEST(MotionPrediction, MedianAndSingleMatch) {
  {
    // Only A: B and C take A, whatever the target index.
    Neighbourhood n;
    n.left = Inter(12, -8, 1);
    n.Unavailable({&n.up, &n.upRight, &n.upLeft});
    PredictPartitionMotionVectors(n.s, 0, 0, 2, 2);
    EXPECT_TRUE(Equal(n.s.mvPredictors[0][0], 12, -8));
    EXPECT_TRUE(Equal(n.s.mvPredictors[0][1], 12, -8));
  }
  {
    // Two neighbours with the target index and one without: the median of all three.
    Neighbourhood n;
    n.left = Inter(4, 40, 0);
    n.up = Inter(8, -4, 0);
    n.upRight = Inter(-20, 2, 1);
    PredictPartitionMotionVectors(n.s, 0, 0, 2, 2);
    EXPECT_TRUE(Equal(n.s.mvPredictors[0][0], 4, 2));
    // Index 1: only C has it.
    EXPECT_TRUE(Equal(n.s.mvPredictors[0][1], -20, 2));
    EXPECT_TRUE(Equal(MotionPredictorOf(n.s, 0, -1), 0, 0));  // an unused list predicts nothing
  }
  {
    // 16x8 bottom partition: the left neighbour with the target index wins over B and C agreeing.
    Neighbourhood n;
    n.left = Inter(-12, 4, 0);
    n.self = Inter(24, 24, 1);  // the upper partition, B of the lower one
    n.up = Inter(24, 24, 1);
    PredictPartitionMotionVectors(n.s, 0, 1, 2, 1);
    EXPECT_TRUE(Equal(n.s.mvPredictors[0][0], -12, 4));
  }
}

TEST(MotionPrediction, MbaffNeighbourScaling) {
  Neighbourhood n;
  n.s.mbaffFrame = 1;
  n.s.mbFlags = MB_FIELD;
  n.left = Inter(8, -3, 1);  // a frame macroblock beside the field macroblock
  n.Unavailable({&n.up, &n.upRight, &n.upLeft});
  n.s.refCount[0] = 3;
  PredictPartitionMotionVectors(n.s, 0, 0, 2, 2);
  EXPECT_TRUE(Equal(n.s.mvPredictors[0][2], 8, -1));
  // Index 2 is the only one matched exactly when A reads as index 2.
  Neighbourhood m;
  m.s.mbaffFrame = 1;
  m.s.mbFlags = MB_FIELD;
  m.left = Inter(8, -3, 1);
  m.up = Inter(0, 0, 0, MB_INTER | MB_FIELD);
  m.upRight = Inter(0, 0, 0, MB_INTER | MB_FIELD);
  m.s.refCount[0] = 3;
  PredictPartitionMotionVectors(m.s, 0, 0, 2, 2);
  EXPECT_TRUE(Equal(m.s.mvPredictors[0][2], 8, -1));
  EXPECT_TRUE(Equal(m.s.mvPredictors[0][1], 0, 0));
}

// Each partition's constant-place form predicts as the general form, whichever neighbours are there and
// whether the median, a single match or the directional rule of 16x8 and 8x16 decides.
TEST(MotionPrediction, ConstantPartitionFormsMatchTheGeneralForm) {
  using Form = void (*)(MotionPredictionState&);
  const struct {
    int x8, y8, w8, h8;
    Form form;
  } partitions[] = {{0, 0, 2, 2, PredictPartitionMotionVectorsAt<0, 0, 2, 2>},
                    {0, 0, 2, 1, PredictPartitionMotionVectorsAt<0, 0, 2, 1>},
                    {0, 1, 2, 1, PredictPartitionMotionVectorsAt<0, 1, 2, 1>},
                    {0, 0, 1, 2, PredictPartitionMotionVectorsAt<0, 0, 1, 2>},
                    {1, 0, 1, 2, PredictPartitionMotionVectorsAt<1, 0, 1, 2>},
                    {0, 0, 1, 1, PredictPartitionMotionVectorsAt<0, 0, 1, 1>},
                    {1, 0, 1, 1, PredictPartitionMotionVectorsAt<1, 0, 1, 1>},
                    {0, 1, 1, 1, PredictPartitionMotionVectorsAt<0, 1, 1, 1>},
                    {1, 1, 1, 1, PredictPartitionMotionVectorsAt<1, 1, 1, 1>}};
  for (int mixed = 0; mixed < 2; ++mixed) {          // every neighbour with index 1, or indices apart
    for (int missing = 0; missing < 3; ++missing) {  // all there, no C, only A and the macroblock itself
      for (const auto& p : partitions) {
        Neighbourhood n;
        n.s.bSlice = 1;
        n.s.refCount[0] = 3;
        n.s.refCount[1] = 2;
        n.left = Inter(4, -8, 1);
        n.up = Inter(-12, 16, mixed ? 0 : 1);
        n.upRight = Inter(20, 4, mixed ? 2 : 1);
        n.upLeft = Inter(-4, -4, 1);
        for (int q = 0; q < 4; ++q) {
          n.self.motion[0][q] = {static_cast<int16_t>(8 * q), static_cast<int16_t>(-3 * q), mixed ? q % 3 : 1,
                                 0};
          n.self.motion[1][q] = {static_cast<int16_t>(-5 * q), 6, q % 2 ? 1 : -1, 0};
        }
        n.up.motion[1][2] = {7, -9, 0, 0};
        if (missing == 1) n.Unavailable({&n.upRight});
        if (missing == 2) n.Unavailable({&n.up, &n.upRight, &n.upLeft});
        PredictPartitionMotionVectors(n.s, p.x8, p.y8, p.w8, p.h8);
        SearchPoint general[2][kMaxPredictorRefs];
        std::memcpy(general, n.s.mvPredictors, sizeof(general));
        std::memset(n.s.mvPredictors, 0x55, sizeof(n.s.mvPredictors));
        p.form(n.s);
        for (int list = 0; list < 2; ++list) {
          for (int r = 0; r < n.s.refCount[list]; ++r) {
            EXPECT_TRUE(Equal(n.s.mvPredictors[list][r], general[list][r].dx, general[list][r].dy))
                << p.x8 << p.y8 << p.w8 << p.h8 << " mixed " << mixed << " missing " << missing << " list "
                << list << " ref " << r;
          }
        }
      }
    }
  }
}

TEST(MotionPrediction, SkipWindow) {
  Neighbourhood n;
  n.left = Inter(0, 0, 0);
  n.s.searchWindow = {0, 64, -64, 64};
  EXPECT_FALSE(PredictSkipMotionVector(n.s));  // (0, 0) is not more than 4 inside minX 0
  n.s.searchWindow = {-5, 64, -64, 64};
  EXPECT_TRUE(PredictSkipMotionVector(n.s));
  // Zero when A uses index 0 with a zero vector; otherwise the median.
  n.left = Inter(4, 0, 1);
  n.up = Inter(16, 16, 0);
  n.upRight = Inter(20, 8, 0);
  EXPECT_TRUE(PredictSkipMotionVector(n.s));
  EXPECT_EQ(n.s.predictedMotion[0][2].mvX, 16);
  EXPECT_EQ(n.s.predictedMotion[0][2].mvY, 8);
  EXPECT_EQ(n.s.predictedMotion[1][0].refIdx, -1);
}

TEST(MotionPrediction, SpatialDirectColocatedZero) {
  for (int colX : {1, 2}) {
    Neighbourhood n;
    n.s.bSlice = 1;
    n.s.refCount[1] = 1;
    n.left = Inter(12, 12, 0);
    n.up = Inter(12, 12, 0);
    n.upRight = Inter(12, 12, 0);
    MacroblockMotionRecord store[1];
    std::memset(store, 0, sizeof(store));
    for (int q = 0; q < 4; ++q) {
      store[0].motion[0][q] = {static_cast<int16_t>(colX), -1, 0, 0};
      store[0].motion[1][q] = {0, 0, -1, 0};
    }
    n.s.colocated = store;
    PredictPartitionMotionVectors(n.s, 0, 0, 2, 2);
    EXPECT_TRUE(PredictDirectSpatialMotion(n.s));
    EXPECT_EQ(n.s.predictedMotion[0][0].mvX, colX == 1 ? 0 : 12) << colX;
    EXPECT_EQ(n.s.predictedMotion[1][0].refIdx, -1);
  }
}

// The direct index is the least one the neighbours use; its vector is the one neighbour's that uses
// it, else the median (8.4.1.2.2).
TEST(MotionPrediction, SpatialDirectIndexAndVector) {
  struct Case {
    int refA, refB, refC;
    int expectedRef, expectedX;
  } cases[] = {{1, 2, 2, 1, 8}, {2, 1, 1, 1, 16}, {2, 2, 3, 2, 16}};
  for (const Case& k : cases) {
    Neighbourhood n;
    n.s.bSlice = 1;
    n.s.refCount[0] = 4;
    n.s.refCount[1] = 1;
    n.left = Inter(8, 4, k.refA);
    n.up = Inter(16, 4, k.refB);
    n.upRight = Inter(24, 4, k.refC);
    PredictPartitionMotionVectors(n.s, 0, 0, 2, 2);
    EXPECT_TRUE(PredictDirectSpatialMotion(n.s));
    for (int q = 0; q < 4; ++q) {
      EXPECT_EQ(n.s.predictedMotion[0][q].refIdx, k.expectedRef) << k.refA << k.refB << k.refC;
      EXPECT_EQ(n.s.predictedMotion[0][q].mvX, k.expectedX) << k.refA << k.refB << k.refC;
      EXPECT_EQ(n.s.predictedMotion[0][q].mvY, 4);
      EXPECT_EQ(n.s.predictedMotion[1][q].refIdx, -1);
    }
  }
}

// Stillness is decided quadrant by quadrant, from list 1 where list 0 is unused, and through the pair
// mapping of an MBAFF frame; a zero vector outside the window refuses the motion, the candidate inside it.
TEST(MotionPrediction, SpatialDirectColocatedPerQuadrant) {
  const MotionRecord still{1, -1, 0, 0}, moving{2, 0, 0, 0}, otherRef{0, 0, 1, 0}, unused{0, 0, -1, 0};
  struct Case {
    int mbaff;
    uint32_t addr;
    MotionRecord col[2][2][4];  // record, list, quadrant
    int zeroQuadrants;          // bit q: quadrant q takes the zero vector
  } cases[] = {
      {0, 0, {{{still, otherRef, unused, still}, {unused, unused, still, unused}}, {}}, 0b1101},
      {0, 0, {{{moving, moving, moving, moving}, {unused, unused, unused, unused}}, {}}, 0},
      // A field macroblock of a frame-coded co-located pair: its upper quadrants from the top record,
      // its lower ones from the bottom record.
      {1,
       1,
       {{{still, still, still, still}, {unused, unused, unused, unused}},
        {{moving, moving, moving, moving}, {unused, unused, unused, unused}}},
       0b0011},
  };
  for (const Case& k : cases) {
    for (bool zeroInWindow : {true, false}) {
      Neighbourhood n;
      n.s.bSlice = 1;
      n.s.refCount[1] = 1;
      n.s.mbaffFrame = k.mbaff;
      const uint32_t flags = MB_INTER | (k.mbaff ? MB_FIELD : 0u);
      n.s.mbFlags = k.mbaff ? MB_FIELD : 0u;
      n.left = n.up = n.upRight = Inter(12, 12, 0, flags);
      n.self.mbAddress = k.addr;
      MacroblockMotionRecord store[2];
      std::memset(store, 0, sizeof(store));
      for (int r = 0; r < 2; ++r) {
        for (int list = 0; list < 2; ++list)
          for (int q = 0; q < 4; ++q) store[r].motion[list][q] = k.col[r][list][q];
      }
      n.s.colocated = store;
      // (12, 12) is 3 full samples, inside either window; zero lies within 4 samples of minX -3.
      n.s.searchWindow = zeroInWindow ? SearchWindow{-64, 64, -64, 64} : SearchWindow{-3, 64, -3, 64};
      PredictPartitionMotionVectors(n.s, 0, 0, 2, 2);
      EXPECT_EQ(PredictDirectSpatialMotion(n.s), zeroInWindow || k.zeroQuadrants == 0) << k.addr;
      for (int q = 0; q < 4; ++q) {
        const MotionRecord& m = n.s.predictedMotion[0][q];
        const int expected = (k.zeroQuadrants >> q) & 1 ? 0 : 12;
        EXPECT_EQ(m.mvX, expected) << k.mbaff << " quadrant " << q;
        EXPECT_EQ(m.mvY, expected) << k.mbaff << " quadrant " << q;
        EXPECT_EQ(m.refIdx, 0);
        EXPECT_EQ(n.s.predictedMotion[1][q].refIdx, -1);
      }
    }
  }
}

TEST(MotionPrediction, SearchStarts) {
  Neighbourhood n;
  n.left = Inter(17, 5, 0);    // full samples (4, 1)
  n.up = Inter(18, 7, 0);      // also (4, 1): a duplicate, its cost still counts
  n.upRight = Inter(0, 3, 0);  // (0, 0): the placeholder already stands for it
  n.up.interCost = 300;
  n.upLeft = Inter(-40, 8, 0);
  n.s.ownSideRefCount[0] = 4;
  n.s.refCount[0] = 4;
  GatherSearchStarts(n.s);
  ASSERT_EQ(n.s.searchStartCount[0][0], 3);
  EXPECT_TRUE(Equal(n.s.searchStarts[0][0][1], 4, 1));
  EXPECT_TRUE(Equal(n.s.searchStarts[0][0][2], -10, 2));
  EXPECT_EQ(n.s.neighbourInterCost, 300);
  // Slot 2 holds twice and slot 3 three times the vectors of slot 0.
  EXPECT_EQ(n.s.searchStartCount[0][3], 3);
  EXPECT_TRUE(Equal(n.s.searchStarts[0][1][2], -10, 2));
  EXPECT_TRUE(Equal(n.s.searchStarts[0][2][2], -20, 4));
  EXPECT_TRUE(Equal(n.s.searchStarts[0][3][1], 12, 3));
  // The macroblock's own 16x16 result joins before the partition searches.
  n.self.mv16x16[0][0] = 100;
  n.self.mv16x16[0][1] = -100;
  AddOwnSearchStart(n.s);
  EXPECT_EQ(n.s.searchStartCount[0][0], 4);
  EXPECT_TRUE(Equal(n.s.searchStarts[0][0][3], 25, -25));
}

// A window without the zero vector (a field macroblock in the picture's first column): vectors of less
// than a full sample clamp to its edge and join as that point.
TEST(MotionPrediction, SearchStartsWhereTheWindowLacksTheZeroVector) {
  Neighbourhood n;
  n.s.searchWindow = {1, 64, -64, 64};
  n.left = Inter(3, -2, 0);  // (0, 0), clamped to (1, 0)
  n.up = Inter(-3, 0, 0);    // the same point
  n.upRight = Inter(0, 0, 0);
  n.upLeft = Inter(8, 3, 0);  // (2, 0)
  GatherSearchStarts(n.s);
  ASSERT_EQ(n.s.searchStartCount[0][0], 3);
  EXPECT_TRUE(Equal(n.s.searchStarts[0][0][1], 1, 0));
  EXPECT_TRUE(Equal(n.s.searchStarts[0][0][2], 2, 0));
}

}  // namespace
}  // namespace tvh
