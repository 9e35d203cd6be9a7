#include "lookahead/la_motion_search.h"

#include "core/macroblock/motion_search.h"

namespace tvh::__lib_inque__ {
namespace {

constexpr int32_t kMvCostScale = 205;  // the first weight band
constexpr int32_t kLambdaAtQp25 = 4;   // MotionLambdaTable[25 - 12]

constexpr SearchPoint kRefinement[4] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};

// The search of one block, with everything it reads per point held in locals: the context and the kernel
// table are behind references the kernel calls could otherwise be taken to change.
template <typename Sample, typename SadFn>
int32_t Search(LaSearchContext& c, SadFn sad, const Sample* source, const Sample* reference,
               SearchPoint* vector) {
  const LaMotionCostTables& t = *c.tables;
  const uint8_t* const costs = t.cost + LaMotionCostTables::kCentre;
  const int32_t predictorX = c.predictorX, predictorY = c.predictorY;
  const int32_t minX = c.minX, maxX = c.maxX, minY = c.minY, maxY = c.maxY;
  const ptrdiff_t lineStep = c.lineStep;
  auto vectorCost = [&](int32_t x, int32_t y) { return costs[x - predictorX] + costs[y - predictorY]; };
  auto insideBy = [&](int32_t x, int32_t y, int32_t margin) {
    return x >= minX + margin && x <= maxX - margin && y >= minY + margin && y <= maxY - margin;
  };
  const Sample* block = reference + static_cast<ptrdiff_t>(c.blockY) * lineStep + c.blockX;
  uint16_t unused[4];
  int32_t best = kLaNoCost;
  // The cost of a point when below the best so far, else any value at or above it: only a point that
  // the search keeps needs its exact cost, so a block whose vector cost or upper half already reaches
  // the best is not measured further.
  auto cost = [&](int32_t x, int32_t y) {
    const int32_t bound = best;
    const int32_t vector = vectorCost(x, y);
    if (vector >= bound) return vector;
    const Sample* at = block + y * lineStep + x;
    const int32_t upper =
        vector + static_cast<int32_t>(sad(source, at, static_cast<int32_t>(lineStep), unused));
    if (upper >= bound) return upper;
    return upper +
           static_cast<int32_t>(sad(source + 128, at + 8 * lineStep, static_cast<int32_t>(lineStep), unused));
  };

  c.candidates[0] = {static_cast<int16_t>(predictorX), static_cast<int16_t>(predictorY)};
  if (c.candidateCount < 1) c.candidateCount = 1;
  int32_t bx = 0, by = 0;
  for (int32_t i = 0; i < c.candidateCount; ++i) {
    const int32_t x = c.candidates[i].dx, y = c.candidates[i].dy;
    const int32_t value = cost(x, y);
    if (value < best) {
      best = value;
      bx = x;
      by = y;
      if (best < kLaEarlyExit) break;
    }
  }

  if (best >= kLaEarlyExit) {
    const MotionSearchTables& p = t.pattern;
    const SearchPoint* const pattern = p.pattern;
    const int32_t ringSize = p.patternCount - 1;  // the last point is the centre
    const bool diamond = p.patternIndex == 0;
    int32_t first = 0, last = ringSize - 1;
    for (int32_t step = 0; step < 8 && insideBy(bx, by, 3); ++step) {
      const int32_t cx = bx, cy = by;
      int32_t chosen = -1;
      for (int32_t i = first; i <= last; ++i) {
        // The ring wraps at both ends, so every direction of a hexagon is reachable.
        const int32_t k = i < 0 ? i + ringSize : (i >= ringSize ? i - ringSize : i);
        const int32_t value = cost(cx + pattern[k].dx, cy + pattern[k].dy);
        if (value < best) {
          best = value;
          chosen = k;
          bx = cx + pattern[k].dx;
          by = cy + pattern[k].dy;
        }
      }
      if (chosen < 0) break;
      const int32_t reach = diamond && chosen % 2 == 0 ? 2 : 1;
      first = chosen - reach;
      last = chosen + reach;
    }
    if (insideBy(bx, by, 2)) {
      const int32_t cx = bx, cy = by;
      for (const SearchPoint& point : kRefinement) {
        const int32_t value = cost(cx + point.dx, cy + point.dy);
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
  const int32_t sadOfBest = best - vectorCost(bx, by);
  c.bestCost = sadOfBest;
  return sadOfBest;
}

}  // namespace

void LaMotionSearchInit(LaMotionCostTables* tables, int32_t patternIndex, int32_t lumaPitch) {
  FillMvCostTable(tables->cost + LaMotionCostTables::kCentre, kMvCostScale, kLambdaAtQp25);
  tables->pattern = MotionSearchTables();
  SetSearchPattern(&tables->pattern, patternIndex, lumaPitch);
}

int32_t LaMotionSearch8(LaSearchContext& context, const CSIMDDispatcher& kernels, const uint8_t* source,
                        const uint8_t* reference, SearchPoint* vector) {
  return Search(context, kernels.SadPackedRef16x8, source, reference, vector);
}

int32_t LaMotionSearch16(LaSearchContext& context, const CSIMDDispatcher_16bit& kernels,
                         const uint16_t* source, const uint16_t* reference, SearchPoint* vector) {
  return Search(context, kernels.SadPackedRef16x8, source, reference, vector);
}

}  // namespace tvh::__lib_inque__
