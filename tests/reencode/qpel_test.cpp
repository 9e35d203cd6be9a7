/*
 * Compares the luma and chroma interpolation kernels, sample by sample, with a plain model that
 * follows the H.264 formulas. Plane holds a random picture and computes the expected value at any
 * fractional position directly from it. The luma test runs every kernel of the three width tables
 * over several bit depths and heights. The chroma test chains a horizontal and a vertical pass
 * through a work buffer and checks only the final result. Strides passed to the kernels are in
 * bytes, so 96 stands for the 48 samples of a row.
 */
#include "reencode/kernels/qpel.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tvh::reencode {
namespace {

// A plane of random samples and the interpolation of clause 8.4.2.2.1 written out sample by sample.
struct Plane {
  int width = 48, height = 48;
  std::vector<uint16_t> samples;
  int32_t max;
  Plane(int bitDepth, uint32_t seed, bool steps) : samples(48 * 48), max((1 << bitDepth) - 1) {
    std::mt19937 random(seed);
    // With steps, each sample is either 0 or the maximum, which pushes the filter past both ends
    // of the range.
    for (auto& s : samples) s = static_cast<uint16_t>(steps ? (random() % 2) * max : random() % (max + 1));
  }
  // There is no bounds check, so callers keep the whole filter window, from 2 before to 3 after a
  // sample, inside the plane.
  int32_t At(int x, int y) const { return samples[y * width + x]; }
  int32_t Clip(int32_t v) const { return std::clamp(v, 0, max); }
  // The weights add up to 32, hence the later shift by 5. The result can leave the sample range:
  // at 10 bits, g and h at 1023 with the others at 0 give 40920, which rounds to 1279 and is
  // clipped to 1023.
  int32_t Tap(int32_t e, int32_t f, int32_t g, int32_t h, int32_t i, int32_t j) const {
    return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
  }
  int32_t B1(int x, int y) const {
    return Tap(At(x - 2, y), At(x - 1, y), At(x, y), At(x + 1, y), At(x + 2, y), At(x + 3, y));
  }
  int32_t H1(int x, int y) const {
    return Tap(At(x, y - 2), At(x, y - 1), At(x, y), At(x, y + 1), At(x, y + 2), At(x, y + 3));
  }
  // Filters the column sums before any rounding or clipping, so the gain is 32 * 32 = 1024 and
  // Luma rounds once, with 512 and a shift by 10. Using the rounded h values here would give other
  // results.
  int32_t J1(int x, int y) const {
    return Tap(H1(x - 2, y), H1(x - 1, y), H1(x, y), H1(x + 1, y), H1(x + 2, y), H1(x + 3, y));
  }
  // Table 8-12 over the luma sample at (x, y) with fraction (fx, fy).
  int32_t Luma(int x, int y, int fx, int fy) const {
    const int32_t G = At(x, y), H = At(x + 1, y), M = At(x, y + 1);
    const int32_t b = Clip((B1(x, y) + 16) >> 5), h = Clip((H1(x, y) + 16) >> 5);
    const int32_t s = Clip((B1(x, y + 1) + 16) >> 5), m = Clip((H1(x + 1, y) + 16) >> 5);
    const int32_t j = Clip((J1(x, y) + 512) >> 10);
    auto avg = [](int32_t p, int32_t q) { return (p + q + 1) >> 1; };
    // Rows are fy and columns fx. Quarter positions average two neighbours, rounding up; the
    // diagonal ones use the nearest horizontal and vertical half samples and not j, so (1, 1) is
    // the average of b and h.
    const int32_t table[4][4] = {{G, avg(G, b), b, avg(H, b)},
                                 {avg(G, h), avg(b, h), avg(b, j), avg(b, m)},
                                 {h, avg(h, j), j, avg(j, m)},
                                 {avg(M, h), avg(h, s), avg(j, s), avg(m, s)}};
    return table[fy][fx];
  }
  int32_t Chroma(int x, int y, int dx, int dy) const {
    // The four weights add up to 64, so the result stays within the sample range without a clip,
    // and dx = dy = 0 returns the sample itself.
    return ((8 - dx) * (8 - dy) * At(x, y) + dx * (8 - dy) * At(x + 1, y) + (8 - dx) * dy * At(x, y + 1) +
            dx * dy * At(x + 1, y + 1) + 32) >>
           6;
  }
};

TEST(Qpel, LumaKernelsMatchTheStandardAtEveryPositionAndDepth) {
  const std::array<const std::array<LumaQpelKernel, 16>*, 3> tables = {&LumaQpelTable4, &LumaQpelTable8,
                                                                       &LumaQpelTable16};
  for (int depth : {8, 10, 14}) {
    for (bool steps : {false, true}) {  // steps between 0 and the maximum drive the clips
      const Plane plane(depth, depth * 7 + steps, steps);
      for (int t = 0; t < 3; ++t) {
        const int width = 4 << t;
        for (int rows : {4, 8, 16}) {
          // H.264 has no partition 4 samples wide and 16 high.
          if (width == 4 && rows == 16) continue;
          for (int position = 0; position < 16; ++position) {
            // The kernel is given the start of the filter window, two rows above and two columns
            // left of the block, here (3, 4). The largest block reads up to column 5 + 15 + 3 = 23
            // and row 24, well inside the plane.
            const int x = 5, y = 6;
            std::vector<uint16_t> out(48 * 48, 0);
            (*tables[t])[position](out.data(), plane.samples.data() + (y - 2) * 48 + (x - 2), 96, rows,
                                   static_cast<uint32_t>(plane.max));
            for (int r = 0; r < rows; ++r) {
              for (int c = 0; c < width; ++c) {
                // A table index is 4 * fy + fx: position 6 is fx = 2, fy = 1.
                ASSERT_EQ(out[r * 48 + c], plane.Luma(x + c, y + r, position % 4, position / 4))
                    << "depth " << depth << " width " << width << " position " << position << " at " << c
                    << "," << r;
              }
            }
          }
        }
      }
    }
  }
}

TEST(Qpel, ChromaPassesMatchTheBilinearFilter) {
  const Plane plane(14, 3, false);
  const std::array<const std::array<ChromaHorPass, 8>*, 3> hor = {&ChromaHorPassTable2, &ChromaHorPassTable4,
                                                                  &ChromaHorPassTable8};
  const std::array<const std::array<ChromaVerPass, 8>*, 3> ver = {&ChromaVerPassTable2, &ChromaVerPassTable4,
                                                                  &ChromaVerPassTable8};
  for (int t = 0; t < 3; ++t) {
    const int width = 2 << t;
    for (int dx = 0; dx < 8; ++dx) {
      for (int dy = 0; dy < 8; ++dy) {
        const int x = 3, y = 4, rows = 8;
        // The horizontal pass leaves unrounded sums, up to 8 * 16383 = 131064 at 14 bits, which
        // need more than 16 bits. For a fractional dy the vertical pass also reads the row below
        // the block, so 8 rows need 9 rows of sums.
        uint32_t work[17 * 8];
        std::vector<uint16_t> out(48 * 48, 0);
        (*hor[t])[dx](plane.samples.data() + y * 48 + x, 96, work, rows);
        (*ver[t])[dy](work, out.data(), 96, rows);
        for (int r = 0; r < rows; ++r) {
          for (int c = 0; c < width; ++c) {
            ASSERT_EQ(out[r * 48 + c], plane.Chroma(x + c, y + r, dx, dy)) << width << " " << dx << "," << dy;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tvh::reencode
