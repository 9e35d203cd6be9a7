// The body of the integer motion search over a block measure. The plain search measures through the
// instance's kernel table (motion_search.cpp); each vector tier compiles the same body over a measure of
// its own with the block shape known and the source held in registers (motion_search_<set>.cpp). Every
// measure returns exact SADs, so every instance keeps the same points.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/macroblock/motion_search.h"

namespace tvh {
namespace {

// The 4-point diamond of the refining steps, ring order; the last point is the centre, never evaluated.
constexpr SearchPoint kRefinePattern[5] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}, {0, 0}};

// A ring index that a walk has moved at most one ring length below 0 or past its end.
inline int32_t Wrap(int32_t i, int32_t ringSize) {
  return i < 0 ? i + ringSize : (i >= ringSize ? i - ringSize : i);
}

// One search over one partition: the best point so far and the evaluation of a point. Measure gives
//   EveryPoint()          whether every point's quadrant SADs go into the partition minima (16x16);
//   Halves()              whether a block can be measured as two 16x8 halves (16x16);
//   Whole(ref, stride)    the block's SAD at ref;
//   Upper / Lower         the SADs of the upper and lower halves, both given the block's first row;
//   Merged(ref, stride)   the whole SAD, its quadrants folded into the minima;
//   Rings()               whether Ring(at, steps, n, stride, sads) gives the SADs of n ring points at once;
//   FixedSteps()          whether the 4-point steps are compiled direction by direction, each with a copy
//                         of the measure (a 16x16 block by halves keeps one copy, in a loop);
//   Diamonds()            whether Diamond(at, stride, sads) gives the SADs of the diamond's first ring
//                         (kDiamondRing) and Cross(at, stride, sads) those of a 4-point step at once;
//   Crosses()             whether Cross is there without Diamond;
//   Finish(context)       leaves the minima in the context.
// kFreeVectors: the cost table is the zero table of weight 0, so that every vector costs nothing and no
// table is read.
template <typename Sample, class Measure, bool kFreeVectors = false>
class Search {
 public:
  Search(MotionSearchContext& c, const Sample* referencePlane, Measure& measure)
      : c_(c),
        stride_(c.lumaStride << (c.fieldFlag ? 1 : 0)),
        block_(referencePlane + static_cast<ptrdiff_t>(c.partY) * stride_ + c.partX),
        m_(measure),
        inner_{c.minX + 2, c.maxX - 2, c.minY + 2, c.maxY - 2} {}

  int32_t Run() {
    x_ = c_.centreX;
    y_ = c_.centreY;
    if (!ScanSearchStarts()) {
      const MotionSearchTables& t = *c_.tables;
      // Free vectors sum to nothing, which is never below nothing.
      if (!kFreeVectors && vectorCostSum_ < c_.costRow[10] * candidateCount_ && c_.partX >= 2 &&
          c_.partY >= 2) {
        RefineSearch();
      } else {
        PatternSearch(t);
      }
    }
    m_.Finish(c_);
    c_.bestSearchCost = best_;
    c_.bestX = c_.partX + x_;
    c_.bestY = c_.partY + y_;
    return best_ - VectorCost(x_, y_);
  }

  int32_t x() const { return x_; }
  int32_t y() const { return y_; }

 private:
  int32_t VectorCost(int32_t x, int32_t y) const {
    if constexpr (kFreeVectors) return 0;
    return c_.costRow[x - c_.centreX] + c_.costRow[y - c_.centreY];
  }

  // Whether the 4-point diamond around (x, y) stays inside the window, and the ring of the pattern (one
  // sample more each way).
  bool StepInside(int32_t x, int32_t y) const {
    return x >= inner_.minX && x <= inner_.maxX && y >= inner_.minY && y <= inner_.maxY;
  }
  bool RingInside(int32_t x, int32_t y) const {
    return x > inner_.minX && x < inner_.maxX && y > inner_.minY && y < inner_.maxY;
  }

  const Sample* At(int32_t x, int32_t y) const { return block_ + static_cast<ptrdiff_t>(y) * stride_ + x; }

  // The cost of the point at `at` when below best_, else any value at or above it. Only a point that the
  // search keeps needs its exact cost: a vector cost at the bound needs no SAD, and a 16x16 block whose
  // upper half already reaches it needs no lower half. The 16x16 minima of the partitions need every
  // point's SAD. A free vector reaches the bound only once a point of SAD 0 is kept, and then the SAD of
  // any point reaches it too. Halves pay only where many points end with the upper half (kFar): on the
  // coarse grid and the first ring of the walk, unless the measure takes the ring whole (Diamonds). The
  // starts and the walk's later points mostly need both.
  template <bool kFar = false>
  [[gnu::always_inline]] int32_t CostAt(const Sample* at, int32_t vectorCost) {
    if (m_.EveryPoint()) return static_cast<int32_t>(m_.Merged(at, stride_)) + vectorCost;
    if (!kFreeVectors && vectorCost >= best_) return vectorCost;
    if (!(kFar && m_.Halves())) return vectorCost + static_cast<int32_t>(m_.Whole(at, stride_));
    const int32_t upper = vectorCost + static_cast<int32_t>(m_.Upper(at, stride_));
    if (upper >= best_) return upper;
    return upper + static_cast<int32_t>(m_.Lower(at, stride_));
  }

  // Keeps the point when strictly cheaper.
  [[gnu::always_inline]] bool Keep(int32_t cost, int32_t x, int32_t y) {
    if (cost >= best_) return false;
    best_ = cost;
    x_ = x;
    y_ = y;
    return true;
  }

  template <bool kFar = false>
  bool Try(int32_t x, int32_t y) {
    return Keep(CostAt<kFar>(At(x, y), VectorCost(x, y)), x, y);
  }

  // The points of a ring around (cx, cy): positions as offsets from the centre's, vector costs from the
  // cost table moved to the centre.
  struct Ring {
    const Sample* at;
    const uint8_t* costX;
    const uint8_t* costY;
  };
  Ring RingAt(int32_t cx, int32_t cy) const {
    return {At(cx, cy), c_.costRow + (cx - c_.centreX), c_.costRow + (cy - c_.centreY)};
  }
  // The vector cost of the ring point (dx, dy).
  int32_t CostOnRing(const Ring& r, int32_t dx, int32_t dy) const {
    if constexpr (kFreeVectors) return 0;
    return r.costX[dx] + r.costY[dy];
  }
  // Direction k of the 4-point diamond from the ring's centre, its offset and vector costs fixed when
  // compiled.
  template <int k>
  [[gnu::always_inline]] bool TryDirection(const Ring& r, int32_t cx, int32_t cy) {
    constexpr SearchPoint p = kRefinePattern[k];
    const ptrdiff_t offset = p.dx + (p.dy < 0 ? -static_cast<ptrdiff_t>(stride_) : p.dy > 0 ? stride_ : 0);
    return Keep(CostAt(r.at + offset, CostOnRing(r, p.dx, p.dy)), cx + p.dx, cy + p.dy);
  }
  // The loops over a ring or a 4-point step: a strictly cheaper point's cost is kept at once, the move to
  // the last point kept is made once the loop is done.
  int32_t CostOnStep(const Ring& r, int32_t k, ptrdiff_t offset) {
    return CostAt(r.at + offset, CostOnRing(r, kRefinePattern[k].dx, kRefinePattern[k].dy));
  }
  bool KeepCheaper(int32_t cost) {
    if (cost >= best_) return false;
    best_ = cost;
    return true;
  }
  void MoveBy(int32_t cx, int32_t cy, int32_t k) {
    x_ = cx + kRefinePattern[k].dx;
    y_ = cy + kRefinePattern[k].dy;
  }
  // Directions k0, k1 and k2 in this order: the last one kept, or -1.
  template <int k0, int k1, int k2>
  [[gnu::always_inline]] int32_t TryThree(const Ring& r, int32_t cx, int32_t cy) {
    int32_t kept = -1;
    if (TryDirection<k0>(r, cx, cy)) kept = k0;
    if (TryDirection<k1>(r, cx, cy)) kept = k1;
    if (TryDirection<k2>(r, cx, cy)) kept = k2;
    return kept;
  }

  // The start candidates, then for 16x16 the coarse grid. True when a cost fell below the exit threshold.
  bool ScanSearchStarts() {
    const SearchPoint* candidates = c_.candidates;
    // Without candidates the search starts at the predictor, never at a point left by an earlier search;
    // entry 0, the centre, is never read back.
    candidateCount_ = c_.candidateCount;
    if (candidates == nullptr || candidateCount_ < 1)
      candidateCount_ = 1;
    else
      c_.candidates[0] = {static_cast<int16_t>(c_.centreX), static_cast<int16_t>(c_.centreY)};
    // The centre from registers: read back from the list it would wait for the store of its halves. A
    // start at the centre is measured again for nothing: it cannot be strictly cheaper than itself, and its
    // quadrants are in the minima already. Only its vector cost counts once more. The search whose steps
    // loop measures the centre in the loop of the starts too, the others before it.
    int32_t i = 0;
    if constexpr (Measure::FixedSteps()) {
      Try(c_.centreX, c_.centreY);
      vectorCostSum_ += VectorCost(c_.centreX, c_.centreY);
      if (best_ < c_.exitThreshold) return true;
      i = 1;
    }
    for (; i < candidateCount_; ++i) {
      const int32_t x = i == 0 ? c_.centreX : candidates[i].dx, y = i == 0 ? c_.centreY : candidates[i].dy;
      vectorCostSum_ += VectorCost(x, y);
      if (i > 0 && x == c_.centreX && y == c_.centreY) continue;
      Try(x, y);
      if (best_ < c_.exitThreshold) return true;
    }
    if (c_.partWidth == 16 && c_.partHeight == 16 && c_.gridEnabled && best_ > 2 * c_.exitThreshold) {
      const MotionSearchTables& t = *c_.tables;
      for (int32_t i = 0; i < t.gridCount; ++i) {
        const int32_t x = t.gridPoints[i].dx, y = t.gridPoints[i].dy;
        if (!(x > c_.minX && x < c_.maxX && y > c_.minY && y < c_.maxY)) continue;
        Try<true>(x, y);
        vectorCostSum_ += VectorCost(x, y);
        if (best_ < c_.exitThreshold) return true;
      }
    }
    return best_ < c_.exitThreshold;
  }

  // The points first..last of the ring r measured one by one, each kept when strictly cheaper than the
  // best: the index of the last one kept, or `none`.
  template <bool kFar>
  int32_t PointsOfRing(const Ring& r, const MotionSearchContext::RingStep* steps, int32_t first, int32_t last,
                       int32_t none) {
    int32_t kept = none;
    for (int32_t i = first; i <= last; ++i) {
      const MotionSearchContext::RingStep& e = steps[i];
      if (KeepCheaper(CostAt<kFar>(r.at + e.offset, CostOnRing(r, e.dx, e.dy)))) kept = i;
    }
    return kept;
  }

  // The ring points first..last whose SADs are sads[0..]: the first of the cheapest below the best is kept,
  // the point that keeping each strictly cheaper point one by one would leave. Its index, or `none`.
  int32_t KeepCheapest(const Ring& r, const MotionSearchContext::RingStep* steps, int32_t first, int32_t last,
                       const uint32_t* sads, int32_t cx, int32_t cy, int32_t none) {
    int32_t cheapest = best_, bestIndex = none;
    for (int32_t i = first; i <= last; ++i) {
      const MotionSearchContext::RingStep& e = steps[i];
      const int32_t cost = static_cast<int32_t>(sads[i - first]) + CostOnRing(r, e.dx, e.dy);
      if (cost < cheapest) {
        cheapest = cost;
        bestIndex = i;
      }
    }
    if (bestIndex != none) Keep(cheapest, cx + steps[bestIndex].dx, cy + steps[bestIndex].dy);
    return bestIndex;
  }

  // The whole first ring of the diamond around (cx, cy) at once, when the measure can: the rows its points
  // share are loaded once, and the whole SADs cost less than the halves. False when the measure cannot.
  bool WholeDiamond(const Ring& r, const MotionSearchContext::RingStep* steps, int32_t cx, int32_t cy,
                    int32_t none, int32_t& bestIndex) {
    if constexpr (Measure::Diamonds()) {
      alignas(16) uint32_t sads[8];
      m_.Diamond(r.at, stride_, sads);
      bestIndex = KeepCheapest(r, steps, 0, 7, sads, cx, cy, none);
      return true;
    }
    return false;
  }

  // All four points of a 4-point step around (cx, cy) at once (Diamonds or Crosses): the point moved to,
  // the first of the cheapest below the best, or -1.
  int32_t CrossAtOnce(const Ring& r, int32_t cx, int32_t cy) {
    alignas(16) uint32_t sads[4];
    m_.Cross(r.at, stride_, sads);
    int32_t kept = -1;
    for (int32_t k = 0; k < 4; ++k)
      if (KeepCheaper(static_cast<int32_t>(sads[k]) +
                      CostOnRing(r, kRefinePattern[k].dx, kRefinePattern[k].dy)))
        kept = k;
    if (kept >= 0) MoveBy(cx, cy, kept);
    return kept;
  }

  void PatternSearch(const MotionSearchTables& t) {
    const int32_t ringSize = t.patternCount - 1;
    const bool diamond = t.patternIndex == 0;
    if (c_.ringPattern != t.pattern || c_.ringStride != stride_) {
      for (int32_t i = -2; i < ringSize + 2; ++i) {
        const SearchPoint p = t.pattern[Wrap(i, ringSize)];
        c_.ringSteps[i + 2] = {p.dx + static_cast<ptrdiff_t>(p.dy) * stride_, p.dx, p.dy};
      }
      c_.ringPattern = t.pattern;
      c_.ringStride = stride_;
    }
    const MotionSearchContext::RingStep* steps = c_.ringSteps + 2;
    constexpr int32_t kStayed = -1000;
    int32_t first = 0, last = ringSize - 1;
    for (int32_t moves = 0; moves < kStepLimit;) {
      if (!RingInside(x_, y_)) break;
      const int32_t cx = x_, cy = y_;
      const Ring r = RingAt(cx, cy);
      int32_t bestIndex = kStayed;
      // first and last lie at most two points outside the ring.
      if constexpr (Measure::Rings()) {
        // Every point's exact cost, measured together.
        alignas(16) uint32_t sads[8];
        m_.Ring(r.at, steps + first, last - first + 1, stride_, sads);
        bestIndex = KeepCheapest(r, steps, first, last, sads, cx, cy, kStayed);
      } else if (!(moves == 0 && diamond && WholeDiamond(r, steps, cx, cy, kStayed, bestIndex))) {
        // A first ring not measured whole is measured by halves, as the grid is: its points end with the
        // upper half two to six times as often as the walk's later points.
        bestIndex = moves == 0 ? PointsOfRing<true>(r, steps, first, last, kStayed)
                               : PointsOfRing<false>(r, steps, first, last, kStayed);
        if (bestIndex != kStayed) {
          x_ = cx + steps[bestIndex].dx;
          y_ = cy + steps[bestIndex].dy;
        }
      }
      if (bestIndex == kStayed) break;
      ++moves;
      const int32_t k = Wrap(bestIndex, ringSize);
      const int32_t reach = diamond && k % 2 == 0 ? 2 : 1;
      first = k - reach;
      last = k + reach;
    }
    if (StepInside(x_, y_)) {
      const int32_t cx = x_, cy = y_;
      const Ring r = RingAt(cx, cy);
      if constexpr (Measure::Diamonds() || Measure::Crosses()) {
        CrossAtOnce(r, cx, cy);
      } else if constexpr (Measure::FixedSteps()) {
        TryThree<0, 1, 2>(r, cx, cy);
        TryDirection<3>(r, cx, cy);
      } else {
        const ptrdiff_t offsets[4] = {-1, -static_cast<ptrdiff_t>(stride_), 1, stride_};
        int32_t kept = -1;
        for (int32_t k = 0; k < 4; ++k)
          if (KeepCheaper(CostOnStep(r, k, offsets[k]))) kept = k;
        if (kept >= 0) MoveBy(cx, cy, kept);
      }
    }
  }

  // Steps of the 4-point diamond: all four points first, then the three around the point moved to, from
  // the one before it on the ring.
  void RefineSearch() {
    if constexpr (!Measure::FixedSteps()) {
      const ptrdiff_t offsets[4] = {-1, -static_cast<ptrdiff_t>(stride_), 1, stride_};
      int32_t first = 0, count = 4;
      for (int32_t step = 0; step < kStepLimit && StepInside(x_, y_); ++step) {
        const int32_t cx = x_, cy = y_;
        const Ring r = RingAt(cx, cy);
        int32_t bestIndex = -1;
        for (int32_t j = 0; j < count; ++j) {
          const int32_t k = (first + j) & 3;
          if (KeepCheaper(CostOnStep(r, k, offsets[k]))) bestIndex = k;
        }
        if (bestIndex < 0) break;
        MoveBy(cx, cy, bestIndex);
        first = bestIndex + 3;  // bestIndex - 1 on the ring
        count = 3;
      }
      return;
    }
    int32_t kept = -1;
    for (int32_t step = 0; step < kStepLimit && StepInside(x_, y_); ++step) {
      const int32_t cx = x_, cy = y_;
      const Ring r = RingAt(cx, cy);
      switch (kept) {
        case -1: {
          if constexpr (Measure::Crosses()) {
            kept = CrossAtOnce(r, cx, cy);
          } else {
            kept = TryThree<0, 1, 2>(r, cx, cy);
            if (TryDirection<3>(r, cx, cy)) kept = 3;
          }
          break;
        }
        case 0:
          kept = TryThree<3, 0, 1>(r, cx, cy);
          break;
        case 1:
          kept = TryThree<0, 1, 2>(r, cx, cy);
          break;
        case 2:
          kept = TryThree<1, 2, 3>(r, cx, cy);
          break;
        default:
          kept = TryThree<2, 3, 0>(r, cx, cy);
          break;
      }
      if (kept < 0) break;
    }
  }

  static constexpr int32_t kStepLimit = 8;  // most pattern moves or 4-point steps of one search

  MotionSearchContext& c_;
  int32_t stride_;
  const Sample* block_;  // the partition's position in the reference (vector 0)
  Measure& m_;
  struct {
    int32_t minX, maxX, minY, maxY;
  } inner_;  // the window shrunk by the 4-point diamond's reach
  int32_t best_ = 0x0fffffff;
  int32_t x_ = 0, y_ = 0;
  int32_t candidateCount_ = 0;
  int32_t vectorCostSum_ = 0;
};

// Inlined into each tier's dispatch on the shape, so that the measure's source rows stay in registers.
template <typename Sample, class Measure, bool kFreeVectors = false>
[[gnu::always_inline]] inline int32_t RunSearch(MotionSearchContext* context, const Sample* referencePlane,
                                                Measure& measure, SearchPoint* outVector) {
  Search<Sample, Measure, kFreeVectors> search(*context, referencePlane, measure);
  const int32_t distortion = search.Run();
  outVector->dx = static_cast<int16_t>(search.x());
  outVector->dy = static_cast<int16_t>(search.y());
  return distortion;
}

}  // namespace
}  // namespace tvh
