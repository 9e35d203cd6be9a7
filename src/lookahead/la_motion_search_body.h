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

// The search after its first candidate, the predictor, whose cost is `best`: kLowerFirst measures each
// block's lower half before its upper half.
template <bool kLowerFirst, typename Sample, class Measure>
int32_t LaSearchOn(LaSearchContext& c, const Measure& measure, const Sample* block, int32_t best,
                   SearchPoint* vector) {
  const LaMotionCostTables& t = *c.tables;
  const int32_t lineStep = c.lineStep;
  const uint8_t* const costs = t.cost + LaMotionCostTables::kCentre;
  const int32_t px = c.predictorX, py = c.predictorY;
  // The cost of the block at `at` when below the best so far, else any value at or above it: only a
  // point that the search keeps needs its exact cost, so a block whose first half already reaches the best
  // is not measured further. (A vector cost alone reaches it too seldom to be worth a test of its own: the
  // costs at QP 25 are a few units against SADs of hundreds.)
  auto costAt = [&](const Sample* at, int32_t vectorCost) {
    const int32_t part = vectorCost + static_cast<int32_t>(kLowerFirst ? measure.Lower(at, lineStep)
                                                                       : measure.Upper(at, lineStep));
    if (part >= best) return part;
    return part +
           static_cast<int32_t>(kLowerFirst ? measure.Upper(at, lineStep) : measure.Lower(at, lineStep));
  };

  int32_t bx = px, by = py;
  for (int32_t i = best < kLaEarlyExit ? c.candidateCount : 1; i < c.candidateCount; ++i) {
    const int32_t x = c.candidates[i].dx, y = c.candidates[i].dy;
    const int32_t value =
        costAt(block + static_cast<ptrdiff_t>(y) * lineStep + x, costs[x - px] + costs[y - py]);
    if (value < best) {
      best = value;
      bx = x;
      by = y;
      if (best < kLaEarlyExit) break;
    }
  }

  if (best >= kLaEarlyExit) {
    const MotionSearchTables& p = t.pattern;
    const int32_t ringSize = p.patternCount - 1;  // the last point is the centre
    const bool diamond = p.patternIndex == 0;
    if (c.ringTables != &t || c.ringStep != lineStep) {
      for (int32_t i = 0; i < 3 * ringSize; ++i) {
        const SearchPoint point = p.pattern[i % ringSize];
        c.ringPoints[i] = point;
        c.ringOffsets[i] = point.dx + static_cast<ptrdiff_t>(point.dy) * lineStep;
      }
      c.ringTables = &t;
      c.ringStep = lineStep;
    }
    // Entry k + ringSize of the three turns is ring point k, for k from -ringSize to 2 ringSize - 1.
    const SearchPoint* ring = c.ringPoints + ringSize;
    const ptrdiff_t* ringOffsets = c.ringOffsets + ringSize;
    constexpr int32_t kNone = -100;
    int32_t first = 0, last = ringSize - 1;
    for (int32_t step = 0; step < 8 && InsideBy(c, bx, by, 3); ++step) {
      const int32_t cx = bx, cy = by;
      const Sample* centre = block + static_cast<ptrdiff_t>(cy) * lineStep + cx;
      const uint8_t* costX = costs + (cx - px);
      const uint8_t* costY = costs + (cy - py);
      int32_t chosen = kNone;
      // first and last lie at most two points outside the ring: it wraps at both ends, so every
      // direction of a hexagon is reachable.
      for (int32_t i = first; i <= last; ++i) {
        const SearchPoint point = ring[i];
        const int32_t value = costAt(centre + ringOffsets[i], costX[point.dx] + costY[point.dy]);
        if (value < best) {
          best = value;
          chosen = i;
        }
      }
      if (chosen == kNone) break;
      bx = cx + ring[chosen].dx;
      by = cy + ring[chosen].dy;
      chosen = chosen < 0 ? chosen + ringSize : (chosen >= ringSize ? chosen - ringSize : chosen);
      const int32_t reach = diamond && chosen % 2 == 0 ? 2 : 1;
      first = chosen - reach;
      last = chosen + reach;
    }
    if (InsideBy(c, bx, by, 2)) {
      const int32_t cx = bx, cy = by;
      const Sample* centre = block + static_cast<ptrdiff_t>(cy) * lineStep + cx;
      const uint8_t* costX = costs + (cx - px);
      const uint8_t* costY = costs + (cy - py);
      const ptrdiff_t offsets[4] = {-1, -static_cast<ptrdiff_t>(lineStep), 1, lineStep};
      for (int32_t k = 0; k < 4; ++k) {
        const SearchPoint point = kRefinement[k];
        const int32_t value = costAt(centre + offsets[k], costX[point.dx] + costY[point.dy]);
        if (value < best) {
          best = value;
          bx = cx + point.dx;
          by = cy + point.dy;
        }
      }
    }
  }
  vector->dx = static_cast<int16_t>(bx);
  vector->dy = static_cast<int16_t>(by);
  const int32_t sad = best - (costs[bx - px] + costs[by - py]);
  c.bestCost = sad;
  return sad;
}

template <typename Sample, class Measure>
int32_t LaSearch(LaSearchContext& c, const Measure& measure, const Sample* reference, SearchPoint* vector) {
  const int32_t lineStep = c.lineStep;
  const int32_t px = c.predictorX, py = c.predictorY;
  const Sample* block = reference + static_cast<ptrdiff_t>(c.blockY) * lineStep + c.blockX;
  c.candidates[0] = {static_cast<int16_t>(px), static_cast<int16_t>(py)};
  if (c.candidateCount < 1) c.candidateCount = 1;
  // The predictor is measured whole (nothing is below it yet). A later block exits after its first half
  // once that half reaches the best so far, so the half that is larger at the predictor goes first: the
  // two halves of a block keep their shares over the few samples a search moves.
  const Sample* at = block + static_cast<ptrdiff_t>(py) * lineStep + px;
  const int32_t upper = static_cast<int32_t>(measure.Upper(at, lineStep));
  const int32_t lower = static_cast<int32_t>(measure.Lower(at, lineStep));
  const int32_t best = c.tables->Cost(0) + c.tables->Cost(0) + upper + lower;
  if (lower > upper) return LaSearchOn<true>(c, measure, block, best, vector);
  return LaSearchOn<false>(c, measure, block, best, vector);
}

}  // namespace
}  // namespace tvh::__lib_inque__
