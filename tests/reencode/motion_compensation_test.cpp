/*
 * Checks the luma and chroma motion compensation functions sample by sample against a slow, direct
 * model of the H.264 interpolation. Reference builds a noisy picture in the layout the functions
 * read and also holds the model, which works from a separate copy of the samples. That copy is
 * taken by Keep, so Keep has to run before the model is asked for anything. One test draws random
 * positions for a table of functions and block sizes, the other pins a single vector far to the
 * left.
 */
#include "reencode/kernels/motion_compensation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace tvh::reencode {
namespace {

// A reference component with extended rows and margin rows of garbage, and the standard's prediction from
// the border-extended picture (clauses 8.4.2.2.1 and 8.4.2.2.2 with clamped coordinates).
struct Reference {
  static constexpr int kPad = 32;
  // Members are initialised in this order. The buffer's size calls Stride(), which reads width, so
  // width has to stay ahead of buffer.
  int width, height, margin;
  int32_t max;
  std::vector<uint16_t> buffer;
  PlaneComponent component;
  int Stride() const { return width + 2 * kPad; }

  Reference(int w, int h, int marginRows, int bitDepth, uint32_t seed)
      : width(w),
        height(h),
        margin(marginRows),
        max((1 << bitDepth) - 1),
        buffer(static_cast<size_t>(Stride()) * (h + 2 * marginRows), 0) {
    std::mt19937 random(seed);
    // The noise covers the whole buffer. The loop below then replaces the side columns of the
    // picture's rows, while the margin rows stay noise, so a prediction that used them as they are
    // would not match the model.
    for (auto& s : buffer) s = static_cast<uint16_t>(random() % (max + 1));  // margins hold garbage
    for (int y = 0; y < h; ++y) {
      uint16_t* row = Row(y);
      for (int x = -kPad; x < 0; ++x) row[x] = row[0];
      for (int x = w; x < w + kPad; ++x) row[x] = row[w - 1];
    }
    // This points at the picture's first sample, past the margin and the left pad. It would still
    // point into the old buffer if a Reference were copied.
    component.samples = Row(0);
    component.strideBytes = Stride() * 2;
    component.lastColumn = w - 1;
    component.lastRow = h - 1;
    component.sampleMax = static_cast<uint32_t>(max);
    component.marginRows = marginRows;
  }
  // Valid for y from -margin to height + margin - 1.
  uint16_t* Row(int y) { return buffer.data() + static_cast<size_t>(y + margin) * Stride() + kPad; }
  std::vector<int32_t> original;  // the picture's own samples, kept before any margin write
  void Keep() {
    original.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) std::copy(Row(y), Row(y) + width, original.begin() + y * width);
  }
  // Clamping each coordinate stands for an endless border: At(-7, 3) is the first sample of row 3.
  int32_t At(int x, int y) const {
    return original[std::clamp(y, 0, height - 1) * width + std::clamp(x, 0, width - 1)];
  }
  int32_t Clip(int32_t v) const { return std::clamp(v, 0, max); }
  // The result is left unrounded and unclipped because the centre position filters these sums a
  // second time. The weights add up to 32, which is why single-pass callers add 16 and shift by 5.
  int32_t Tap(int x, int y, int dx, int dy) const {
    auto s = [&](int k) { return At(x + k * dx, y + k * dy); };
    return s(-2) - 5 * s(-1) + 20 * s(0) + 20 * s(1) - 5 * s(2) + s(3);
  }
  int32_t Luma(int x, int y, int fx, int fy) const {
    auto b = [&](int xx, int yy) { return Clip((Tap(xx, yy, 1, 0) + 16) >> 5); };
    auto h = [&](int xx, int yy) { return Clip((Tap(xx, yy, 0, 1) + 16) >> 5); };
    int32_t j1 = 0;
    const int taps[6] = {1, -5, 20, 20, -5, 1};
    // Six unrounded horizontal sums are filtered vertically, so the total weight is 32 * 32 = 1024
    // and rounding happens once, with 512 and a shift by 10. Using the rounded b values here would
    // give different results.
    for (int k = 0; k < 6; ++k) j1 += taps[k] * Tap(x, y + k - 2, 1, 0);
    const int32_t j = Clip((j1 + 512) >> 10);
    const int32_t G = At(x, y), H = At(x + 1, y), M = At(x, y + 1);
    const int32_t bb = b(x, y), hh = h(x, y), s = b(x, y + 1), m = h(x + 1, y);
    auto avg = [](int32_t p, int32_t q) { return (p + q + 1) >> 1; };
    // Rows are the vertical fraction and columns the horizontal one. Quarter positions average two
    // neighbours: fx = 1, fy = 0 gives avg(G, bb), and fx = 3, fy = 3 gives avg(m, s).
    const int32_t table[4][4] = {{G, avg(G, bb), bb, avg(H, bb)},
                                 {avg(G, hh), avg(bb, hh), avg(bb, j), avg(bb, m)},
                                 {hh, avg(hh, j), j, avg(j, m)},
                                 {avg(M, hh), avg(hh, s), avg(j, s), avg(m, s)}};
    return table[fy][fx];
  }
  // The four weights add up to 64, so the result stays within the sample range without clipping.
  // For dx = 2, dy = 0 they are 48, 16, 0 and 0.
  int32_t Chroma(int x, int y, int dx, int dy) const {
    return ((8 - dx) * (8 - dy) * At(x, y) + dx * (8 - dy) * At(x + 1, y) + (8 - dx) * dy * At(x, y + 1) +
            dx * dy * At(x + 1, y + 1) + 32) >>
           6;
  }
};

using FrontEnd = void (*)(const PlaneComponent&, int32_t, int32_t, uint16_t*, int32_t);

TEST(MotionCompensation, AnyPositionPredictsFromTheBorderExtendedPicture) {
  struct Case {
    FrontEnd frontEnd;
    int width;
    bool luma;
    std::vector<int> heights;
    int margin;
  };
  // Chroma blocks of 16 rows have entries of their own because they run with a margin of 16 rows
  // instead of 8.
  const Case cases[] = {
      {McLuma4_c, 4, true, {4, 8}, 20},      {McLuma8_c, 8, true, {4, 8, 16}, 20},
      {McLuma16_c, 16, true, {8, 16}, 20},   {McChroma2_c, 2, false, {2, 4, 8}, 8},
      {McChroma4_c, 4, false, {2, 4, 8}, 8}, {McChroma8_c, 8, false, {4, 8}, 8},
      {McChroma4_c, 4, false, {16}, 16},     {McChroma8_c, 8, false, {16}, 16},
  };
  std::mt19937 random(21);
  for (const Case& c : cases) {
    Reference ref(24, 20, c.margin, c.luma ? 10 : 14, static_cast<uint32_t>(c.width * 31 + c.margin));
    ref.Keep();
    const int unit = c.luma ? 4 : 8;
    for (int trial = 0; trial < 300; ++trial) {
      // Positions inside, near the edges and far outside the picture.
      const int spread = trial % 3 == 0 ? 4000 : 40;
      // With a spread of 40, luma x runs from -120 to 199 quarter samples, which is -30 to 49.75
      // samples around a picture 24 wide.
      const int32_t x = static_cast<int32_t>(random() % (2 * spread * unit)) - spread * unit + 10 * unit;
      const int32_t y = static_cast<int32_t>(random() % (2 * spread * unit)) - spread * unit + 10 * unit;
      const int rows = c.heights[random() % c.heights.size()];
      // The functions take no output stride. Their rows land at the reference's stride, so the
      // buffer is sized and read with it.
      std::vector<uint16_t> out(static_cast<size_t>(ref.Stride()) * 16);
      c.frontEnd(ref.component, x, y, out.data(), rows);
      // The shift rounds down and the mask gives the matching non-negative fraction: x = -5 in
      // luma splits into -2 and 3, since -2 * 4 + 3 = -5.
      const int xi = x >> (c.luma ? 2 : 3), yi = y >> (c.luma ? 2 : 3);
      const int fx = x & (unit - 1), fy = y & (unit - 1);
      for (int r = 0; r < rows; ++r) {
        for (int col = 0; col < c.width; ++col) {
          const int32_t expected =
              c.luma ? ref.Luma(xi + col, yi + r, fx, fy) : ref.Chroma(xi + col, yi + r, fx, fy);
          ASSERT_EQ(out[static_cast<size_t>(r) * ref.Stride() + col], expected)
              << "width " << c.width << " at " << x << "," << y << " sample " << col << "," << r;
        }
      }
    }
  }
}

TEST(MotionCompensation, FractionsOfNegativePositions) {
  // −1 quarter sample: integer part −1, fraction 3. A full-sample vector far to the left repeats the
  // first sample of each row.
  Reference ref(24, 20, 20, 8, 5);
  ref.Keep();
  std::vector<uint16_t> out(static_cast<size_t>(ref.Stride()) * 16);
  // -4000 is 1000 whole samples to the left, and 8 is row 2 exactly. Rows 2 to 17 lie inside the
  // 20-row picture, so just the horizontal clamp is at work.
  McLuma16_c(ref.component, -4000, 8, out.data(), 16);
  for (int r = 0; r < 16; ++r) {
    for (int col = 0; col < 16; ++col) EXPECT_EQ(out[r * ref.Stride() + col], ref.At(0, 2 + r));
  }
}

}  // namespace
}  // namespace tvh::reencode
