#include "core/macroblock/motion_search.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace tvh {
namespace {

// Search patterns in full samples, ring order; the last point of each is the centre, never evaluated.
constexpr SearchPoint kPatterns[5][9] = {
    {{0, 2}, {-1, 1}, {-2, 0}, {-1, -1}, {0, -2}, {1, -1}, {2, 0}, {1, 1}, {0, 0}},  // diamond, radius 2
    {{-1, 2}, {-2, 0}, {-1, -2}, {1, -2}, {2, 0}, {1, 2}, {0, 0}},                   // upright hexagon
    {{-1, 1}, {-2, 0}, {-1, -1}, {1, -1}, {2, 0}, {1, 1}, {0, 0}},                   // flat hexagon
    {{0, 2}, {-2, 1}, {-2, -1}, {0, -2}, {2, -1}, {2, 1}, {0, 0}},                   // wide hexagon
    {{0, 2}, {-1, 1}, {-1, -1}, {0, -2}, {1, -1}, {1, 1}, {0, 0}},                   // narrow hexagon
};
constexpr int32_t kPatternCounts[5] = {9, 7, 7, 7, 7};
constexpr SearchPoint kRefinePattern[5] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}, {0, 0}};

// SAD lambda by max(QP - 12, 0).
constexpr uint8_t kSadLambda[40] = {1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  3,  4,  4,
                                    4,  4,  6,  6,  6,  6,  8,  8,  8,  8,  12, 12, 12, 12,
                                    17, 17, 17, 17, 25, 25, 25, 25, 35, 35, 35, 35};
// Weights of the four cost bands, in 1/256.
constexpr int32_t kBandWeights[MotionSearchTables::kWeightCount] = {205, 192, 154, 0};
constexpr int32_t kCostTableSize = 2 * MotionSearchTables::kMvCostCentre + 1;

int32_t SadLambda(int32_t qp) {
  const int32_t index = qp - 12 < 0 ? 0 : qp - 12;
  return kSadLambda[index > 39 ? 39 : index];
}

void BuildGrid(MotionSearchTables* tables, int32_t width, int32_t range) {
  int32_t step, n;
  if (width == 1920) {
    step = 16;
    n = 7;
  } else if (width >= 704 && width <= 720) {
    step = 8;
    n = 6;
  } else {
    const int32_t m = width >> 4 < 1 ? 1 : width >> 4;
    step = 2 * m + 1 >= 12 ? (2 * m + 1) / 12 : 1;
    n = m / step < 7 ? m / step : 7;
  }
  int32_t count = 0;
  const auto add = [&](int32_t x, int32_t y) {
    tables->gridPoints[count++] = {static_cast<int16_t>(x), static_cast<int16_t>(y)};
  };
  for (int32_t j = 0; j <= n / 2; ++j) {
    for (int32_t i = 0; i <= n - 2 * j; ++i) {
      const int32_t x = i * step, y = j * step;
      if (x > range || y > range) continue;
      add(-x, -y);
      if (i > 0) add(x, -y);
      if (j > 0) add(-x, y);
      if (i > 0 && j > 0) add(x, y);
    }
  }
  tables->gridCount = count;
}

// A ring index that a walk has moved at most one ring length below 0 or past its end.
int32_t Wrap(int32_t i, int32_t ringSize) {
  return i < 0 ? i + ringSize : (i >= ringSize ? i - ringSize : i);
}

bool InsideBy(const MotionSearchContext& c, int32_t x, int32_t y, int32_t margin) {
  return x >= c.minX + margin && x <= c.maxX - margin && y >= c.minY + margin && y <= c.maxY - margin;
}

template <typename Sample>
struct Kernels;
template <>
struct Kernels<uint8_t> {
  using MetricFn = dispatch::KernelTypes<uint8_t>::SadPackedRef;
  using MergeFn = dispatch::KernelTypes<uint8_t>::MergePartitionCosts;
  static MetricFn Metric(const MotionSearchContext& c) { return c.metric8; }
  static MetricFn Half(const MotionSearchContext& c) {
    return c.dispatcher8 ? c.dispatcher8->SadPackedRef16x8 : nullptr;
  }
  static MergeFn Merge(const MotionSearchContext& c) {
    return c.dispatcher8 ? c.dispatcher8->MergePartitionCosts : nullptr;
  }
};
template <>
struct Kernels<uint16_t> {
  using MetricFn = dispatch::KernelTypes<uint16_t>::SadPackedRef;
  using MergeFn = dispatch::KernelTypes<uint16_t>::MergePartitionCosts;
  static MetricFn Metric(const MotionSearchContext& c) { return c.metric16; }
  static MetricFn Half(const MotionSearchContext& c) {
    return c.dispatcher16 ? c.dispatcher16->SadPackedRef16x8 : nullptr;
  }
  static MergeFn Merge(const MotionSearchContext& c) {
    return c.dispatcher16 ? c.dispatcher16->MergePartitionCosts : nullptr;
  }
};

// One search over one partition: the best point so far and the evaluation of a point.
template <typename Sample>
class Search {
 public:
  Search(MotionSearchContext& c, const Sample* source, const Sample* referencePlane)
      : c_(c),
        source_(source),
        stride_(c.lumaStride << (c.fieldFlag ? 1 : 0)),
        block_(referencePlane + static_cast<ptrdiff_t>(c.partY) * stride_ + c.partX),
        quadMerge_(c.partWidth == 16 && c.partHeight == 16),
        metric_(Kernels<Sample>::Metric(c)),
        merge_(Kernels<Sample>::Merge(c)),
        half_(quadMerge_ ? Kernels<Sample>::Half(c) : nullptr),
        everyPoint_(quadMerge_ && merge_ && c.partitionMinima) {}

  int32_t Run() {
    c_.bestSearchCost = 0x0fffffff;
    c_.stepLimit = 8;
    best_ = c_.bestSearchCost;
    x_ = c_.centreX;
    y_ = c_.centreY;
    if (!ScanSearchStarts()) {
      const MotionSearchTables& t = *c_.tables;
      if (vectorCostSum_ < c_.costRow[10] * candidateCount_ && c_.partX >= 2 && c_.partY >= 2) {
        RefineSearch();
      } else {
        PatternSearch(t);
      }
    }
    c_.bestSearchCost = best_;
    c_.bestX = c_.partX + x_;
    c_.bestY = c_.partY + y_;
    return best_ - VectorCost(x_, y_);
  }

  int32_t x() const { return x_; }
  int32_t y() const { return y_; }

 private:
  int32_t VectorCost(int32_t x, int32_t y) const {
    return c_.costRow[x - c_.centreX] + c_.costRow[y - c_.centreY];
  }

  int32_t Cost(int32_t x, int32_t y) {
    uint16_t quad[4] = {};
    const auto sad = static_cast<int32_t>(
        metric_(source_, block_ + static_cast<ptrdiff_t>(y) * stride_ + x, stride_, quad));
    if (quadMerge_ && merge_) merge_(quad, c_.subPartitionMinima);
    return sad + VectorCost(x, y);
  }

  // The cost of a point when below best_, else any value at or above it. Only a point that the search
  // keeps needs its exact cost: a vector cost at the bound needs no SAD, and a 16x16 block whose upper
  // half already reaches it needs no lower half.
  int32_t BoundedCost(int32_t x, int32_t y) const {
    const int32_t vectorCost = VectorCost(x, y);
    if (vectorCost >= best_) return vectorCost;
    const Sample* reference = block_ + static_cast<ptrdiff_t>(y) * stride_ + x;
    uint16_t unused[4];
    if (half_ == nullptr)
      return vectorCost + static_cast<int32_t>(metric_(source_, reference, stride_, unused));
    const int32_t upper = vectorCost + static_cast<int32_t>(half_(source_, reference, stride_, unused));
    if (upper >= best_) return upper;
    return upper + static_cast<int32_t>(half_(source_ + 128, reference + 8 * stride_, stride_, unused));
  }

  // Keeps the point when strictly cheaper. The 16x16 minima of the partitions need every point's SAD.
  bool Try(int32_t x, int32_t y) {
    const int32_t cost = everyPoint_ ? Cost(x, y) : BoundedCost(x, y);
    if (cost >= best_) return false;
    best_ = cost;
    x_ = x;
    y_ = y;
    return true;
  }

  // The start candidates, then for 16x16 the coarse grid (ScanSearchStarts16x16 when quadMerge_). True
  // when a cost fell below the exit threshold.
  bool ScanSearchStarts() {
    const SearchPoint centre = {static_cast<int16_t>(c_.centreX), static_cast<int16_t>(c_.centreY)};
    const SearchPoint* candidates = c_.candidates;
    // Without candidates the search starts at the predictor, never at a point left by an earlier search.
    candidateCount_ = c_.candidateCount;
    if (candidates == nullptr || candidateCount_ < 1) {
      candidates = &centre;
      candidateCount_ = 1;
    } else {
      c_.candidates[0] = centre;
    }
    // The centre from registers: read back from the list it would wait for the store of its halves.
    for (int32_t i = 0; i < candidateCount_; ++i) {
      const int32_t x = i == 0 ? c_.centreX : candidates[i].dx, y = i == 0 ? c_.centreY : candidates[i].dy;
      Try(x, y);
      vectorCostSum_ += VectorCost(x, y);
      if (best_ < c_.exitThreshold) return true;
    }
    if (quadMerge_ && c_.gridEnabled && best_ > 2 * c_.exitThreshold) {
      const MotionSearchTables& t = *c_.tables;
      for (int32_t i = 0; i < t.gridCount; ++i) {
        const int32_t x = t.gridPoints[i].dx, y = t.gridPoints[i].dy;
        if (!(x > c_.minX && x < c_.maxX && y > c_.minY && y < c_.maxY)) continue;
        Try(x, y);
        vectorCostSum_ += VectorCost(x, y);
        if (best_ < c_.exitThreshold) return true;
      }
    }
    return best_ < c_.exitThreshold;
  }

  void PatternSearch(const MotionSearchTables& t) {
    const SearchPoint* ring = t.pattern;
    const int32_t ringSize = t.patternCount - 1;
    const bool diamond = t.patternIndex == 0;
    int32_t first = 0, last = ringSize - 1;
    for (int32_t moves = 0; moves < c_.stepLimit;) {
      if (!InsideBy(c_, x_, y_, 3)) break;
      const int32_t cx = x_, cy = y_;
      int32_t bestIndex = -1;
      // first and last lie at most two points outside the ring.
      for (int32_t i = first; i <= last; ++i) {
        const int32_t k = Wrap(i, ringSize);
        if (Try(cx + ring[k].dx, cy + ring[k].dy)) bestIndex = k;
      }
      if (bestIndex < 0) break;
      ++moves;
      const int32_t reach = diamond && bestIndex % 2 == 0 ? 2 : 1;
      first = bestIndex - reach;
      last = bestIndex + reach;
    }
    if (InsideBy(c_, x_, y_, 2)) {
      const int32_t cx = x_, cy = y_;
      for (int32_t k = 0; k < 4; ++k) Try(cx + kRefinePattern[k].dx, cy + kRefinePattern[k].dy);
    }
  }

  void RefineSearch() {
    int32_t first = 0, last = 3;
    for (int32_t step = 0; step < c_.stepLimit && InsideBy(c_, x_, y_, 2); ++step) {
      const int32_t cx = x_, cy = y_;
      int32_t bestIndex = -1;
      for (int32_t i = first; i <= last; ++i) {
        const int32_t k = Wrap(i, 4);
        if (Try(cx + kRefinePattern[k].dx, cy + kRefinePattern[k].dy)) bestIndex = k;
      }
      if (bestIndex < 0) break;
      first = bestIndex - 1;
      last = bestIndex + 1;
    }
  }

  MotionSearchContext& c_;
  const Sample* source_;
  int32_t stride_;
  const Sample* block_;  // the partition's position in the reference (vector 0)
  bool quadMerge_;
  typename Kernels<Sample>::MetricFn metric_;
  typename Kernels<Sample>::MergeFn merge_;
  typename Kernels<Sample>::MetricFn half_;  // 16x8, for the two halves of a 16x16 block
  bool everyPoint_;
  int32_t best_ = 0x0fffffff;
  int32_t x_ = 0, y_ = 0;
  int32_t candidateCount_ = 0;
  int32_t vectorCostSum_ = 0;
};

template <typename Sample>
int32_t SearchIntegerMotionT(MotionSearchContext* context, const Sample* source, const Sample* referencePlane,
                             SearchPoint* outVector) {
  Search<Sample> search(*context, source, referencePlane);
  const int32_t distortion = search.Run();
  outVector->dx = static_cast<int16_t>(search.x());
  outVector->dy = static_cast<int16_t>(search.y());
  return distortion;
}

}  // namespace

// The cost is constant over each run of differences whose quarter-sample code se(4 k) has one length,
// so each run is one fill on either side.
void FillMvCostTable(uint8_t* centre, int32_t weight, int32_t lambda) {
  constexpr int32_t kLast = MotionSearchTables::kMvCostCentre;
  for (int32_t k = 0; k <= kLast;) {
    const int32_t runEnd = k == 0 ? 0 : std::min(2 * k - 1, kLast);  // k .. 2k - 1 share a length
    const int32_t cost = ((static_cast<int32_t>(SeCodeLength(4 * k)) * weight) >> 8) * lambda;
    const auto value = static_cast<uint8_t>(cost < 255 ? cost : 255);
    const size_t run = static_cast<size_t>(runEnd - k + 1);
    std::memset(centre + k, value, run);
    std::memset(centre - runEnd, value, run);
    k = runEnd + 1;
  }
}

int32_t BuildMvCostTables(MotionSearchTables* tables, const PlaneGeometry& luma, int32_t range,
                          int32_t patternIndex, AllocFn allocate) {
  // Many QPs share a lambda, and a zero weight makes every lambda's table zero: each distinct
  // (weight, lambda) pair is built once and the QPs that use it point at the same table.
  struct Key {
    int32_t weight, lambda;
  };
  Key keys[MotionSearchTables::kQpCount * MotionSearchTables::kWeightCount];
  int32_t owner[MotionSearchTables::kQpCount][MotionSearchTables::kWeightCount];
  int32_t distinct = 0;
  for (int32_t qp = 0; qp < MotionSearchTables::kQpCount; ++qp) {
    for (int32_t band = 0; band < MotionSearchTables::kWeightCount; ++band) {
      const Key key = {kBandWeights[band], kBandWeights[band] == 0 ? 0 : SadLambda(qp)};
      int32_t i = 0;
      while (i < distinct && (keys[i].weight != key.weight || keys[i].lambda != key.lambda)) ++i;
      if (i == distinct) keys[distinct++] = key;
      owner[qp][band] = i;
    }
  }
  auto* storage = static_cast<uint8_t*>(allocate(static_cast<size_t>(distinct) * kCostTableSize));
  if (storage == nullptr) return 2;
  tables->costStorage = storage;
  for (int32_t i = 0; i < distinct; ++i) {
    FillMvCostTable(storage + static_cast<size_t>(i) * kCostTableSize + MotionSearchTables::kMvCostCentre,
                    keys[i].weight, keys[i].lambda);
  }
  for (int32_t qp = 0; qp < MotionSearchTables::kQpCount; ++qp) {
    for (int32_t band = 0; band < MotionSearchTables::kWeightCount; ++band) {
      tables->mvCost[qp][band] =
          storage + static_cast<size_t>(owner[qp][band]) * kCostTableSize + MotionSearchTables::kMvCostCentre;
    }
  }
  SetSearchPattern(tables, patternIndex, luma.pitch);
  BuildGrid(tables, luma.width, range);
  return 0;
}

void FreeMvCostTables(MotionSearchTables* tables, FreeFn free) {
  if (tables->costStorage) free(tables->costStorage);
  tables->costStorage = nullptr;
  for (auto& qp : tables->mvCost) {
    for (auto& band : qp) band = nullptr;
  }
}

void SetSearchPattern(MotionSearchTables* tables, int32_t patternIndex, int32_t stride) {
  const int32_t index = patternIndex < 0 || patternIndex > 4 ? 0 : patternIndex;
  tables->patternIndex = index;
  tables->pattern = kPatterns[index];
  tables->patternCount = kPatternCounts[index];
  tables->refinePattern = kRefinePattern;
  tables->refineCount = 5;
  for (int32_t f = 0; f < 2; ++f) {
    const int32_t s = stride << f;
    for (int32_t i = 0; i < tables->patternCount; ++i)
      tables->patternOffsets[f][i] = kPatterns[index][i].dx + kPatterns[index][i].dy * s;
    for (int32_t i = 0; i < 5; ++i)
      tables->refineOffsets[f][i] = kRefinePattern[i].dx + kRefinePattern[i].dy * s;
  }
}

void InitMotionSearch(MotionSearchContext* context, const MotionSearchTables* tables,
                      const CSIMDDispatcher* dispatcher8, const CSIMDDispatcher_16bit* dispatcher16,
                      int32_t lumaStride) {
  *context = MotionSearchContext{};
  context->tables = tables;
  context->dispatcher8 = dispatcher8;
  context->dispatcher16 = dispatcher16;
  context->lumaStride = lumaStride;
}

void ReleaseMotionSearch(MotionSearchContext*) {}

void SetMotionSearchQp(MotionSearchContext* context, int32_t qp, int32_t fieldFlag) {
  context->qp = qp < 0 ? 0 : (qp > 51 ? 51 : qp);
  context->fieldFlag = fieldFlag;
}

void SetupPartitionSearch(MotionSearchContext* context, int32_t x, int32_t y, int32_t w, int32_t h,
                          int32_t weight) {
  context->partX = x;
  context->partY = y;
  context->partWidth = w;
  context->partHeight = h;
  if (w == 16 && h == 16) std::memset(context->subPartitionMinima, 0xff, sizeof(context->subPartitionMinima));
  if (context->dispatcher8) context->metric8 = context->dispatcher8->SadPackedRefAt(w, h);
  if (context->dispatcher16) context->metric16 = context->dispatcher16->SadPackedRefAt(w, h);
  int32_t band = weight >> 10;
  band = band < 0 ? 0 : (band > 3 ? 3 : band);
  context->costRow = context->tables->mvCost[context->qp][band];
}

int32_t SearchIntegerMotion(MotionSearchContext* context, const uint8_t* source,
                            const uint8_t* referencePlane, SearchPoint* outVector) {
  return SearchIntegerMotionT(context, source, referencePlane, outVector);
}

int32_t SearchIntegerMotionHigh(MotionSearchContext* context, const uint16_t* source,
                                const uint16_t* referencePlane, SearchPoint* outVector) {
  return SearchIntegerMotionT(context, source, referencePlane, outVector);
}

}  // namespace tvh
