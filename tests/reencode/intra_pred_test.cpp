#include "reencode/kernels/intra_pred.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tvh::reencode {
namespace {

constexpr int32_t kStride = 40;
constexpr uint32_t kAll = kIntraLeft | kIntraTop | kIntraTopRight | kIntraTopLeft | kIntraLeftLower;

// A plane whose block starts at (8, 8), with the block pre-filled by a marker.
struct Canvas {
  std::vector<uint16_t> samples = std::vector<uint16_t>(kStride * 40, 0);
  uint16_t* block() { return samples.data() + 8 * kStride + 8; }
  uint16_t& top(int x) { return block()[x - kStride]; }
  uint16_t& left(int y) { return block()[y * kStride - 1]; }
  uint16_t& corner() { return block()[-kStride - 1]; }
  void Neighbours(uint16_t value) {
    for (int x = -1; x < 24; ++x) top(x) = value;
    for (int y = 0; y < 24; ++y) left(y) = value;
  }
  void Mark(int width, int height, uint16_t marker) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) block()[y * kStride + x] = marker;
    }
  }
  bool All(int width, int height, uint16_t value) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (block()[y * kStride + x] != value) return false;
      }
    }
    return true;
  }
};

TEST(IntraPred, EqualNeighboursPredictThemselvesInEveryMode) {
  struct Table {
    const IntraPredictor* entries;
    int count, width, height;
  };
  const Table tables[] = {{IntraPred4x4Table.data(), 9, 4, 4},
                          {IntraPred8x8Table.data(), 9, 8, 8},
                          {IntraPred16x16Table.data(), 4, 16, 16},
                          {IntraPredChroma420Table.data(), 4, 8, 8},
                          {IntraPredChroma422Table.data(), 4, 8, 16}};
  for (const Table& t : tables) {
    for (int mode = 0; mode < t.count; ++mode) {
      Canvas c;
      c.Neighbours(700);
      c.Mark(t.width, t.height, 1);
      t.entries[mode](c.block(), kStride, kAll, 1023);
      EXPECT_TRUE(c.All(t.width, t.height, 700)) << t.width << "x" << t.height << " mode " << mode;
    }
  }
  EXPECT_EQ(IntraPred4x4Table[9], nullptr);
}

TEST(IntraPred, MissingNeighboursAndUntouchedBlocks) {
  Canvas c;
  c.Neighbours(100);
  for (int mode : {2}) {  // DC without neighbours: h
    c.Mark(4, 4, 1);
    IntraPred4x4Table[mode](c.block(), kStride, 0, 1023);
    EXPECT_TRUE(c.All(4, 4, 512));
    c.Mark(16, 16, 1);
    IntraPred16x16Table[mode](c.block(), kStride, 0, 255);
    EXPECT_TRUE(c.All(16, 16, 128));
  }
  c.Mark(16, 16, 9);
  IntraPred16x16Table[0](c.block(), kStride, kIntraLeft, 1023);  // V without top
  IntraPred16x16Table[3](c.block(), kStride, kIntraTop, 1023);   // Plane without left
  EXPECT_TRUE(c.All(16, 16, 9));
  c.Mark(4, 4, 9);
  IntraPred4x4Table[0](c.block(), kStride, kIntraLeft, 1023);
  EXPECT_TRUE(c.All(4, 4, 9));

  // Diagonal down left with the top-right missing repeats p[3, −1].
  Canvas d;
  for (int x = 0; x < 8; ++x) d.top(x) = static_cast<uint16_t>(10 * x);
  IntraPred4x4Table[3](d.block(), kStride, kIntraTop, 1023);
  EXPECT_EQ(d.block()[3 * kStride + 3], 30);            // (p6 + 3 p7 + 2) >> 2 with copies of p3
  EXPECT_EQ(d.block()[0], (0 + 2 * 10 + 20 + 2) >> 2);  // x + y = 0
  EXPECT_EQ(d.block()[2 * kStride + 2], (30 + 60 + 30 + 2) >> 2);

  // Vertical right without the corner takes h for it.
  Canvas v;
  v.Neighbours(0);
  v.corner() = 1000;
  IntraPred4x4Table[5](v.block(), kStride, kIntraTop | kIntraLeft, 1023);
  EXPECT_EQ(v.block()[1 * kStride + 0], (0 + 2 * 512 + 0 + 2) >> 2);  // zVR = −1
}

TEST(IntraPred, EightByEightFilteringAndMissingSides) {
  // V without top, H without left, DDL and VL without top: 64 samples of h whatever the top-right bit says.
  const std::pair<int, uint32_t> cases[] = {
      {0, kIntraLeft}, {1, kIntraTop}, {3, kIntraTopRight}, {7, kIntraTopRight | kIntraLeft}};
  for (auto [mode, availability] : cases) {
    Canvas c;
    c.Neighbours(77);
    c.Mark(8, 8, 1);
    IntraPred8x8Table[mode](c.block(), kStride, availability, 1023);
    EXPECT_TRUE(c.All(8, 8, 512)) << mode;
  }
  // Corner filtering with top and no left: (3c + p[0, −1] + 2) >> 2, seen through the sample of vertical
  // right that mixes the corner with the first top and left samples (h on the left).
  Canvas c;
  c.Neighbours(0);
  for (int x = 0; x < 16; ++x) c.top(x) = 400;
  c.corner() = 800;
  IntraPred8x8Table[5](c.block(), kStride, kIntraTop | kIntraTopRight | kIntraTopLeft, 1023);
  const int32_t corner = (3 * 800 + 400 + 2) >> 2;      // 700
  const int32_t top0 = (400 + 2 * 400 + 800 + 2) >> 2;  // 500
  EXPECT_EQ(c.block()[1 * kStride + 0], (512 + 2 * corner + top0 + 2) >> 2);
  // Vertical: the filtered top row, its first sample smoothed with the corner.
  IntraPred8x8Table[0](c.block(), kStride, kIntraTop | kIntraTopRight | kIntraTopLeft, 1023);
  EXPECT_EQ(c.block()[5 * kStride + 0], top0);
  EXPECT_EQ(c.block()[5 * kStride + 3], 400);
}

TEST(IntraPred, HorizontalUpByHand) {
  Canvas c;
  for (int y = 0; y < 4; ++y) c.left(y) = static_cast<uint16_t>(8 * (y + 1));  // 8, 16, 24, 32
  IntraPred4x4Table[8](c.block(), kStride, kIntraLeft, 255);
  const uint16_t expected[4][4] = {{12, 16, 20, 24}, {20, 24, 28, 30}, {28, 30, 32, 32}, {32, 32, 32, 32}};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(c.block()[y * kStride + x], expected[y][x]) << x << "," << y;
  }
}

// A field macroblock of an MBAFF frame beside a frame pair of one intra and one inter macroblock, under
// constrained intra prediction: only one half of its left column may be used. For chroma the halves
// split at MbHeightC / 2 (Table 6-4: rows 0 to 7 of a 4:2:2 block come from the pair's top macroblock),
// and with no top each 4x4 block takes the mean of its four left samples where they may be used, else
// the mid value (8.3.4.3). Intra 16x16 DC counts a left column only when all of it may be used (8.3.3.3).
TEST(IntraPred, HalfOfTheLeftColumnInMbaffFrames) {
  struct Case {
    const char* name;
    int table;  // 0 4:2:0 chroma, 1 4:2:2 chroma, 2 Intra 16x16
    uint32_t availability;
    uint16_t rows[4];  // expected value of each band of 4 rows
  };
  // Left rows 0-3 hold 40, 4-7 200, 8-11 600, 12-15 900.
  const Case cases[] = {
      {"420_upper", 0, kIntraLeft, {40, 512}},
      {"420_lower", 0, kIntraLeftLower, {512, 200}},
      {"422_upper", 1, kIntraLeft, {40, 200, 512, 512}},
      {"422_lower", 1, kIntraLeftLower, {512, 512, 600, 900}},
      {"422_both", 1, kIntraLeft | kIntraLeftLower, {40, 200, 600, 900}},
      {"16x16_upper", 2, kIntraLeft, {512, 512, 512, 512}},
      {"16x16_lower", 2, kIntraLeftLower, {512, 512, 512, 512}},
      {"16x16_both", 2, kIntraLeft | kIntraLeftLower, {435, 435, 435, 435}},
  };
  const uint16_t bands[4] = {40, 200, 600, 900};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Canvas c;
    for (int y = 0; y < 16; ++y) c.left(y) = bands[y / 4];
    const int width = k.table == 2 ? 16 : 8, height = k.table == 0 ? 8 : 16;
    const IntraPredictor predict = k.table == 0   ? IntraPredChroma420Table[0]
                                   : k.table == 1 ? IntraPredChroma422Table[0]
                                                  : IntraPred16x16Table[2];
    predict(c.block(), kStride, k.availability, 1023);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) EXPECT_EQ(c.block()[y * kStride + x], k.rows[y / 4]) << x << "," << y;
  }
}

// The same arrangement on the samples of a coded macroblock (10 bits, nothing above, the left pair's top
// macroblock intra and its bottom one inter): rows 0 to 3 and 4 to 7 take the means of their left samples,
// rows 8 to 15 the mid value, as 8.3.4.3 gives them, in both columns.
TEST(IntraPred, ChromaDc422BesideAnIntraTopAndAnInterBottomMacroblock) {
  const uint16_t left[16] = {528, 702, 624, 516, 469, 452, 476, 620, 365, 474, 458, 412, 293, 437, 324, 291};
  Canvas c;
  for (int y = 0; y < 16; ++y) c.left(y) = left[y];
  IntraPredChroma422Table[0](c.block(), kStride, kIntraLeft, 1023);
  const uint16_t bands[4] = {593, 504, 512, 512};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(c.block()[y * kStride + x], bands[y / 4]) << x << "," << y;
}

TEST(IntraPred, ChromaDcSubBlocksAndPlaneClipping) {
  // 4:2:0: left rows 0 to 3 only, no top: the upper sub-blocks from those rows, the lower ones h.
  Canvas c;
  for (int y = 0; y < 4; ++y) c.left(y) = 40;
  for (int y = 4; y < 8; ++y) c.left(y) = 900;
  IntraPredChroma420Table[0](c.block(), kStride, kIntraLeft, 1023);
  EXPECT_EQ(c.block()[0], 40);
  EXPECT_EQ(c.block()[7], 40);
  EXPECT_EQ(c.block()[4 * kStride], 512);
  EXPECT_EQ(c.block()[4 * kStride + 7], 512);

  // A steep plane clips at both ends.
  Canvas p;
  for (int x = -1; x < 16; ++x) p.top(x) = static_cast<uint16_t>(x < 8 ? 0 : 255);
  for (int y = 0; y < 16; ++y) p.left(y) = static_cast<uint16_t>(y < 8 ? 0 : 255);
  IntraPred16x16Table[3](p.block(), kStride, kIntraLeft | kIntraTop, 255);
  EXPECT_EQ(p.block()[0], 0);
  EXPECT_EQ(p.block()[15 * kStride + 15], 255);
}

}  // namespace
}  // namespace tvh::reencode
