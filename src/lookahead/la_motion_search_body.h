// The body of the look-ahead's full-sample search over a measure of the 16x16 block: the plain search
// measures through the kernel table (la_motion_search.cpp), the vector tiers with the source in registers
// (la_motion_search_<set>.cpp). A measure gives Upper(at, lineStep) and Lower(at, lineStep), the exact SADs
// of the two 16x8 halves of the block whose first row is at `at`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lookahead/la_motion_search.h"

namespace tvh::__lib_inque__ {
namespace {

constexpr SearchPoint kRefinement[4] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};

inline bool InsideBy(const LaSearchContext& c, int32_t x, int32_t y, int32_t margin) {
  return x >= c.minX + margin && x <= c.maxX - margin && y >= c.minY + margin && y <= c.maxY - margin;
}

template <typename Sample, class Measure>
int32_t LaSearch(LaSearchContext& c, const Measure& measure, const Sample* reference, SearchPoint* vector) {
  const LaMotionCostTables& t = *c.tables;
  auto vectorCost = [&](int32_t x, int32_t y) { return t.Cost(x - c.predictorX) + t.Cost(y - c.predictorY); };
  const Sample* block = reference + static_cast<ptrdiff_t>(c.blockY) * c.lineStep + c.blockX;
  // The cost of a point when below the best so far, else any value at or above it: only a point that
  // the search keeps needs its exact cost, so a block whose vector cost or upper half already reaches
  // the best is not measured further.
  auto cost = [&](int32_t x, int32_t y) {
    const int32_t bound = c.bestCost;
    const int32_t vector = vectorCost(x, y);
    if (vector >= bound) return vector;
    const Sample* at = block + static_cast<ptrdiff_t>(y) * c.lineStep + x;
    const int32_t upper = vector + static_cast<int32_t>(measure.Upper(at, c.lineStep));
    if (upper >= bound) return upper;
    return upper + static_cast<int32_t>(measure.Lower(at, c.lineStep));
  };

  c.bestCost = kLaNoCost;
  c.candidates[0] = {static_cast<int16_t>(c.predictorX), static_cast<int16_t>(c.predictorY)};
  if (c.candidateCount < 1) c.candidateCount = 1;
  int32_t bx = 0, by = 0;
  for (int32_t i = 0; i < c.candidateCount; ++i) {
    const int32_t x = c.candidates[i].dx, y = c.candidates[i].dy;
    const int32_t value = cost(x, y);
    if (value < c.bestCost) {
      c.bestCost = value;
      bx = x;
      by = y;
      if (c.bestCost < kLaEarlyExit) break;
    }
  }

  if (c.bestCost >= kLaEarlyExit) {
    const MotionSearchTables& p = t.pattern;
    const int32_t ringSize = p.patternCount - 1;  // the last point is the centre
    const bool diamond = p.patternIndex == 0;
    int32_t first = 0, last = ringSize - 1;
    for (int32_t step = 0; step < 8 && InsideBy(c, bx, by, 3); ++step) {
      const int32_t cx = bx, cy = by;
      int32_t chosen = -1;
      for (int32_t i = first; i <= last; ++i) {
        // The ring wraps at both ends, so every direction of a hexagon is reachable.
        const int32_t k = i < 0 ? i + ringSize : (i >= ringSize ? i - ringSize : i);
        const int32_t value = cost(cx + p.pattern[k].dx, cy + p.pattern[k].dy);
        if (value < c.bestCost) {
          c.bestCost = value;
          chosen = k;
          bx = cx + p.pattern[k].dx;
          by = cy + p.pattern[k].dy;
        }
      }
      if (chosen < 0) break;
      const int32_t reach = diamond && chosen % 2 == 0 ? 2 : 1;
      first = chosen - reach;
      last = chosen + reach;
    }
    if (InsideBy(c, bx, by, 2)) {
      const int32_t cx = bx, cy = by;
      for (const SearchPoint& point : kRefinement) {
        const int32_t value = cost(cx + point.dx, cy + point.dy);
        if (value < c.bestCost) {
          c.bestCost = value;
          bx = cx + point.dx;
          by = cy + point.dy;
        }
      }
    }
  }
  vector->dx = static_cast<int16_t>(bx);
  vector->dy = static_cast<int16_t>(by);
  const int32_t sad = c.bestCost - vectorCost(bx, by);
  c.bestCost = sad;
  return sad;
}

}  // namespace
}  // namespace tvh::__lib_inque__
