// Boundary strengths and edge QPs of small pictures built record by record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/deblock/boundary_strengths.h"

namespace tvh::deblock {
namespace {

constexpr int kP = 0, kB = 1;

// A picture of inter 16x16 macroblocks predicting from list 0, index 0, with QP 30, in one slice.
struct TestPicture {
  int width, height;
  bool mbaff;
  std::vector<MacroblockInfo> mbs;
  std::vector<DeblockMbEdges> edges;
  std::vector<DeblockSlice> slices;
  DeblockPictureDesc desc;

  TestPicture(int w, int h, int sliceType, bool mbaffFrame = false, bool fieldPicture = false)
      : width(w), height(h), mbaff(mbaffFrame), mbs(w * h), edges(w * h), slices(1) {
    for (int a = 0; a < w * h; ++a) {
      MacroblockInfo& m = mbs[a];
      std::memset(&m, 0, sizeof(m));
      m.mbAddress = a;
      m.mbFlags = MB_INTER | (fieldPicture ? MB_FIELD : 0);
      m.qpPred = m.mbQp = 30;
      for (int q = 0; q < 4; ++q) {
        m.motion[0][q].refIdx = 0;
        m.motion[1][q].refIdx = -1;
      }
    }
    DeblockSlice& s = slices[0];
    s.context.sliceType = sliceType;
    s.mbCount = w * h;
    for (int set = 0; set < 3; ++set) {
      for (int list = 0; list < 2; ++list) {
        for (int i = 0; i < kMaxRefListEntries; ++i) s.refPicIds[set][list][i] = 100 * (set + 1) + i;
      }
    }
    desc.widthMbs = w;
    desc.heightMbs = h;
    desc.mbaff = mbaff;
  }

  // Splits the picture into two slices at `firstMb` of the second.
  void SplitAt(int firstMb, int idc) {
    slices.push_back(slices[0]);
    slices[0].mbCount = firstMb;
    slices[1].firstMb = firstMb;
    slices[1].mbCount = width * height - firstMb;
    for (auto& s : slices) s.disableDeblockingFilterIdc = idc;
  }

  const DeblockMbEdges& Derive(int upTo = -1) {
    desc.mbs = mbs.data();
    desc.slices = slices.data();
    desc.sliceCount = static_cast<int>(slices.size());
    const int last = upTo < 0 ? width * height - 1 : upTo;
    for (int a = 0; a <= last; ++a) {
      const DeblockSlice& s = slices.size() > 1 && a >= slices[1].firstMb ? slices[1] : slices[0];
      DeblockBoundaryStrengths(desc, s, a, edges.data());
    }
    return edges[last];
  }
};

std::vector<int> Row(const uint8_t* bs, int n = 4) {
  return std::vector<int>(bs, bs + n);
}
const std::vector<int> k0000 = {0, 0, 0, 0};

TEST(DeblockStrengths, IntraMacroblock) {
  for (bool fieldPicture : {false, true}) {
    TestPicture p(2, 2, kP, false, fieldPicture);
    p.mbs[3].mbFlags |= MB_INTRA_NXN;
    const DeblockMbEdges& e = p.Derive();
    for (const auto& edge : e.bsInner) EXPECT_EQ(Row(edge), std::vector<int>(4, 3));
    EXPECT_EQ(Row(e.bsLeft), std::vector<int>(4, 4));
    EXPECT_EQ(Row(e.bsTop), std::vector<int>(4, fieldPicture ? 3 : 4));
    EXPECT_TRUE(e.filterFlag);
  }
}

TEST(DeblockStrengths, MotionThresholds) {
  struct Case {
    int dx, dy;
    bool field;
    int bs;
  };
  const Case cases[] = {{3, 0, false, 0}, {4, 0, false, 1}, {-4, 0, false, 1}, {0, 2, false, 0},
                        {0, 2, true, 1},  {0, 1, true, 0},  {0, 4, false, 1}};
  for (const Case& c : cases) {
    TestPicture p(2, 1, kP, false, c.field);
    for (auto& m : p.mbs[1].motion[0]) {
      m.mvX = static_cast<int16_t>(c.dx);
      m.mvY = static_cast<int16_t>(c.dy);
    }
    EXPECT_EQ(Row(p.Derive().bsLeft), std::vector<int>(4, c.bs))
        << c.dx << "," << c.dy << " field " << c.field;
  }
  // Another reference picture gives 1; another index naming the same picture does not.
  TestPicture p(2, 1, kP);
  for (auto& m : p.mbs[1].motion[0]) m.refIdx = 1;
  EXPECT_EQ(Row(p.Derive().bsLeft), std::vector<int>(4, 1));
  p.slices[0].refPicIds[0][0][1] = p.slices[0].refPicIds[0][0][0];
  EXPECT_EQ(Row(p.Derive().bsLeft), k0000);
}

TEST(DeblockStrengths, BiPredictionPairings) {
  // Both lists name one picture and the vectors cross over: no discontinuity.
  TestPicture p(2, 1, kB);
  for (int a = 0; a < 2; ++a) {
    for (int q = 0; q < 4; ++q) {
      for (int list = 0; list < 2; ++list) {
        MotionRecord& m = p.mbs[a].motion[list][q];
        m.refIdx = 0;
        m.mvX = static_cast<int16_t>((list == a) ? 8 : -8);
      }
    }
  }
  EXPECT_EQ(Row(p.Derive().bsLeft), k0000);
  // One vector against two: a different number of vectors.
  for (auto& m : p.mbs[1].motion[1]) m.refIdx = -1;
  EXPECT_EQ(Row(p.Derive().bsLeft), std::vector<int>(4, 1));
  // The same picture from the other list, with the same vector: no discontinuity.
  for (int q = 0; q < 4; ++q) {
    p.mbs[0].motion[0][q] = {5, 0, -1, 0};
    p.mbs[0].motion[1][q] = {5, 0, 0, 0};
    p.mbs[1].motion[0][q] = {5, 0, 0, 0};
    p.mbs[1].motion[1][q] = {99, 99, -1, 0};  // unused: its vector plays no part
  }
  EXPECT_EQ(Row(p.Derive().bsLeft), k0000);
}

TEST(DeblockStrengths, InnerEdges) {
  enum { kV1, kV2, kV3, kH1, kH2, kH3 };
  {
    // 16x16 with coefficients only in block (0, 1).
    TestPicture p(1, 1, kP);
    p.mbs[0].cbp = 1;
    p.mbs[0].codedBits[kLuma] = 1u << (1 + 1);
    const DeblockMbEdges& e = p.Derive();
    EXPECT_EQ(Row(e.bsInner[kV1]), std::vector<int>({2, 0, 0, 0}));
    EXPECT_EQ(Row(e.bsInner[kV2]), std::vector<int>({2, 0, 0, 0}));
    EXPECT_EQ(Row(e.bsInner[kV3]), k0000);
    EXPECT_EQ(Row(e.bsInner[kH1]), std::vector<int>({0, 2, 0, 0}));
    EXPECT_EQ(Row(e.bsInner[kH2]), k0000);
  }
  {
    // cbp 0: the coefficient pass does not run.
    TestPicture p(1, 1, kP);
    p.mbs[0].codedBits[kLuma] = 0xfffe;
    EXPECT_EQ(Row(p.Derive().bsInner[kV1]), k0000);
  }
  {
    // 8x8 partitions with one quadrant moved; B skip gets the same tests, a P skip none.
    for (int sliceType : {kP, kB}) {
      TestPicture p(1, 1, sliceType);
      p.mbs[0].partitionKind = 0;
      p.mbs[0].mbFlags = MB_SKIP;
      p.mbs[0].motion[0][3].mvX = 16;
      const DeblockMbEdges& e = p.Derive();
      const int expected = sliceType == kB ? 1 : 0;
      EXPECT_EQ(Row(e.bsInner[kV2]), std::vector<int>({0, 0, expected, expected}));
      EXPECT_EQ(Row(e.bsInner[kH2]), std::vector<int>({0, 0, expected, expected}));
    }
  }
  {
    // 16x8 with all four H2 segments coded: 2 without a motion test.
    TestPicture p(1, 1, kP);
    p.mbs[0].partitionKind = 1;
    p.mbs[0].cbp = 0xf;
    p.mbs[0].codedBits[kLuma] = 0xf << 9;  // row 2
    p.mbs[0].motion[0][2].mvX = 40;
    const DeblockMbEdges& e = p.Derive();
    EXPECT_EQ(Row(e.bsInner[kH2]), std::vector<int>(4, 2));
    EXPECT_EQ(Row(e.bsInner[kH3]), std::vector<int>(4, 2));
    EXPECT_EQ(Row(e.bsInner[kH1]), k0000);
  }
}

TEST(DeblockStrengths, SliceEdges) {
  // idc 2: no filtering across the slice edge, left or top; idc 0: both, also for a slice that
  // starts inside a row.
  for (int idc : {0, 2}) {
    TestPicture p(3, 2, kP);
    p.SplitAt(4, idc);
    p.mbs[4].mbFlags |= MB_INTRA_NXN;
    const DeblockMbEdges& e = p.Derive(4);
    EXPECT_EQ(Row(e.bsLeft), std::vector<int>(4, idc == 0 ? 4 : 0)) << idc;
    EXPECT_EQ(Row(e.bsTop), std::vector<int>(4, idc == 0 ? 4 : 0)) << idc;
  }
}

TEST(DeblockStrengths, EdgeQps) {
  // I_PCM counts as QP 0 on every edge, its inner ones too.
  TestPicture p(2, 1, kP, false, false);
  p.mbs[0].mbFlags = MB_PCM;
  p.mbs[0].qpPred = 40;
  p.mbs[1].qpPred = 30;
  p.Derive();
  EXPECT_EQ(p.edges[1].qpAvgLeft[0][0], 15);
  EXPECT_EQ(p.edges[0].qp[0], 0);
  // A macroblock without mb_qp_delta filters with the QP a decoder derives, not its decided one.
  p.mbs[1].mbQp = 20;
  p.Derive();
  EXPECT_EQ(p.edges[1].qp[0], 30);
  // Chroma QPs are signed above 8 bits: QP 0 with offset -12 at 10 bits.
  TestPicture deep(1, 1, kP);
  deep.desc.bitDepthChroma = 10;
  deep.slices[0].chromaQpIndexOffset = -12;
  deep.slices[0].secondChromaQpIndexOffset = 12;
  deep.mbs[0].qpPred = 0;
  const DeblockMbEdges& e = deep.Derive();
  EXPECT_EQ(e.qp[1], -12);
  EXPECT_EQ(e.qp[2], 12);
}

// MBAFF: pair rows of two records each, top first.
TEST(DeblockStrengths, MbaffFrameUnderFieldPair) {
  TestPicture p(1, 4, kP, true);  // pairs 0 (above) and 1
  p.mbs[0].mbFlags |= MB_FIELD;
  p.mbs[1].mbFlags |= MB_FIELD;
  p.mbs[0].qpPred = 20;
  p.mbs[1].qpPred = 40;
  const DeblockMbEdges& e = p.Derive(2);
  EXPECT_TRUE(e.filterFlag);
  for (int k = 0; k < 4; ++k) {
    EXPECT_GE(e.bsTop[k], 1);
    EXPECT_GE(e.bsTopSecond[k], 1);
  }
  // Each pass averages with the field macroblock it faces.
  EXPECT_EQ(e.qpAvgTop[0][0], 25);
  EXPECT_EQ(e.qpAvgTop[1][0], 35);
  // The bottom frame macroblock faces the top one of its own pair.
  const DeblockMbEdges& bottom = p.Derive(3);
  EXPECT_EQ(Row(bottom.bsTopSecond), k0000);
  EXPECT_EQ(Row(bottom.bsTop), k0000);
}

TEST(DeblockStrengths, MbaffMixedLeftEdge) {
  // Current pair field, left pair frame: rows 0-7 face the top, rows 8-15 the bottom macroblock.
  TestPicture p(2, 2, kP, true);
  p.mbs[2].mbFlags |= MB_FIELD;
  p.mbs[3].mbFlags |= MB_FIELD;
  p.mbs[0].qpPred = 20;
  p.mbs[1].qpPred = 40;
  p.mbs[1].mbFlags |= MB_INTRA_NXN;
  const DeblockMbEdges& e = p.Derive(2);
  for (int y = 0; y < 16; ++y) EXPECT_EQ(e.bsLeft[y], y < 8 ? 1 : 4) << y;
  EXPECT_EQ(e.leftFacing, 0xff00);
  EXPECT_EQ(e.qpAvgLeft[0][0], 25);
  EXPECT_EQ(e.qpAvgLeft[1][0], 35);
  // Current frame, left field: even rows face the top field, odd rows the bottom field macroblock.
  TestPicture q(2, 2, kP, true);
  q.mbs[0].mbFlags |= MB_FIELD;
  q.mbs[1].mbFlags |= MB_FIELD | MB_INTRA_NXN;
  const DeblockMbEdges& f = q.Derive(2);
  for (int y = 0; y < 16; ++y) EXPECT_EQ(f.bsLeft[y], y % 2 ? 4 : 1) << y;
  EXPECT_EQ(f.leftFacing, 0xaaaa);
}

}  // namespace
}  // namespace tvh::deblock
