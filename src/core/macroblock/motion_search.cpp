/*
 * Supplies the motion search with its tables, its per-partition setup and its entry points.
 * BuildMvCostTables prepares the vector costs, pattern and grid that searches read.
 * InitMotionSearch then binds a context to them, SetMotionSearchQp sets the QP, and
 * SetupPartitionSearch uses that QP to pick the cost row, so these calls go in this order. A
 * search runs either in the context's vector kernel set or, when that is null, in the shared
 * search body over TableMeasure, which reaches the SAD kernels through function pointers.
 */
#include "core/macroblock/motion_search.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/macroblock/motion_search_body.h"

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
// Counts include the closing centre point, so the ring walked is one shorter: 8 points for the
// diamond, 6 for a hexagon.
constexpr int32_t kPatternCounts[5] = {9, 7, 7, 7, 7};
// A measure that returns the whole ring at once orders its SADs by kDiamondRing, while the walk
// pairs them with steps built from pattern 0. If the two orders differed, SADs would be credited
// to the wrong vectors.
static_assert([] {
  for (int i = 0; i < 8; ++i)
    if (kPatterns[0][i].dx != kDiamondRing[i].dx || kPatterns[0][i].dy != kDiamondRing[i].dy) return false;
  return true;
}());

// SAD lambda by max(QP - 12, 0).
constexpr uint8_t kSadLambda[40] = {1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  3,  4,  4,
                                    4,  4,  6,  6,  6,  6,  8,  8,  8,  8,  12, 12, 12, 12,
                                    17, 17, 17, 17, 25, 25, 25, 25, 35, 35, 35, 35};
// Weights of the four cost bands, in 1/256.
constexpr int32_t kBandWeights[MotionSearchTables::kWeightCount] = {205, 192, 154, 0};
// One entry for each difference from -kMvCostCentre to kMvCostCentre. The search indexes the row
// by vector minus centre without a range check, so window and centre must keep differences inside
// this span.
constexpr int32_t kCostTableSize = 2 * MotionSearchTables::kMvCostCentre + 1;

// QPs up to 12 share the first entry and QP 51 reaches the last one, index 39. QP 30 gives index
// 18 and lambda 6.
int32_t SadLambda(int32_t qp) {
  const int32_t index = qp - 12 < 0 ? 0 : qp - 12;
  return kSadLambda[index > 39 ? 39 : index];
}

// Fills the coarse grid as a diamond-like set of points: row j holds columns up to n - 2j,
// mirrored into the four quadrants. With n = 7 and a range that drops nothing this makes 15 + 22 +
// 14 + 6 = 57 points, the largest count, which gridPoints must hold.
void BuildGrid(MotionSearchTables* tables, int32_t width, int32_t range) {
  int32_t step, n;
  if (width == 1920) {
    step = 16;
    n = 7;
  } else if (width >= 704 && width <= 720) {
    step = 8;
    n = 6;
  } else {
    // Other widths scale the step with the picture: width 1280 gives m = 80, step 161 / 12 = 13
    // and n = 80 / 13 = 6. The lower bound of 1 on m keeps one step around the centre for widths
    // under 16.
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
      // Points on an axis are their own mirror image, so these tests keep duplicates out of the
      // grid.
      if (i > 0) add(x, -y);
      if (j > 0) add(-x, y);
      if (i > 0 && j > 0) add(x, y);
    }
  }
  tables->gridCount = count;
}

// The measure of the plain search: the instance's kernels, reached through the table at each point.
template <typename Sample>
struct Kernels;
template <>
struct Kernels<uint8_t> {
  using MetricFn = dispatch::KernelTypes<uint8_t>::SadPackedRef;
  using MergeFn = dispatch::KernelTypes<uint8_t>::MergePartitionCosts;
  // The metric was already chosen for the block shape by SetupPartitionSearch; a measure built
  // before that call would hold a stale or null pointer.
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

// Adapts the kernel table to the Measure interface of the search body. It holds raw pointers into
// the source and the context, so it lives only for one search.
template <typename Sample>
class TableMeasure {
 public:
  TableMeasure(MotionSearchContext& c, const Sample* source)
      : source_(source),
        minima_(c.subPartitionMinima),
        metric_(Kernels<Sample>::Metric(c)),
        merge_(Kernels<Sample>::Merge(c)),
        half_(c.partWidth == 16 && c.partHeight == 16 ? Kernels<Sample>::Half(c) : nullptr),
        everyPoint_(c.partWidth == 16 && c.partHeight == 16 && merge_ && c.partitionMinima) {}

  bool EveryPoint() const { return everyPoint_; }
  // These constants are resolved at compile time: the body measures rings point by point and
  // unrolls the 4-point steps by direction.
  static constexpr bool Rings() { return false; }
  static constexpr bool Diamonds() { return false; }
  static constexpr bool Crosses() { return false; }
  static constexpr bool FixedSteps() { return true; }
  bool Halves() const { return half_ != nullptr; }
  uint32_t Whole(const Sample* reference, int32_t stride) const {
    // The kernel signature has an output for four quadrant SADs; only Merged uses them.
    uint16_t unused[4];
    return metric_(source_, reference, stride, unused);
  }
  uint32_t Upper(const Sample* reference, int32_t stride) const {
    uint16_t unused[4];
    return half_(source_, reference, stride, unused);
  }
  uint32_t Lower(const Sample* reference, int32_t stride) const {
    uint16_t unused[4];
    // The source is packed at stride 16, so its ninth row starts at 8 * 16 = 128, whereas the
    // reference advances by its own stride.
    return half_(source_ + 128, reference + 8 * stride, stride, unused);
  }
  uint32_t Merged(const Sample* reference, int32_t stride) {
    uint16_t quad[4] = {};
    const uint32_t sad = metric_(source_, reference, stride, quad);
    merge_(quad, minima_);
    return sad;
  }
  // Nothing to copy back, because minima_ points straight at the context's array.
  void Finish(MotionSearchContext&) const {}

 private:
  const Sample* source_;
  uint16_t* minima_;
  typename Kernels<Sample>::MetricFn metric_;
  typename Kernels<Sample>::MergeFn merge_;
  typename Kernels<Sample>::MetricFn half_;  // 16x8, for the two halves of a 16x16 block
  bool everyPoint_;
};

template <typename Sample>
int32_t SearchThroughTable(MotionSearchContext* context, const Sample* source, const Sample* referencePlane,
                           SearchPoint* outVector) {
  TableMeasure<Sample> measure(*context, source);
  return RunSearch(context, referencePlane, measure, outVector);
}

}  // namespace

// The cost is constant over each run of differences whose quarter-sample code se(4 k) has one length,
// so each run is one fill on either side.
void FillMvCostTable(uint8_t* centre, int32_t weight, int32_t lambda) {
  constexpr int32_t kLast = MotionSearchTables::kMvCostCentre;
  for (int32_t k = 0; k <= kLast;) {
    // Runs are 0, 1, 2..3, 4..7 and so on, the last one cut at the table's end.
    const int32_t runEnd = k == 0 ? 0 : std::min(2 * k - 1, kLast);  // k .. 2k - 1 share a length
    // The shift comes before the multiplication by lambda, so the fraction is dropped first. For k
    // = 2 the code has 9 bits: with weight 205 and lambda 6, 9 * 205 >> 8 = 7 and the cost is 42.
    const int32_t cost = ((static_cast<int32_t>(SeCodeLength(4 * k)) * weight) >> 8) * lambda;
    const auto value = static_cast<uint8_t>(cost < 255 ? cost : 255);
    const size_t run = static_cast<size_t>(runEnd - k + 1);
    std::memset(centre + k, value, run);
    // The negative side mirrors the positive one; starting at -runEnd lets the fill run upwards in
    // memory.
    std::memset(centre - runEnd, value, run);
    k = runEnd + 1;
  }
}

// Works in three passes: collect distinct keys, fill one table per key, then point each QP and
// band at its table. Ten lambdas with three nonzero weights, plus the zero table, make at most 31
// tables. An earlier costStorage is overwritten without being freed, so call FreeMvCostTables
// before rebuilding.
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
      // Lambda is forced to 0 for a zero weight so that those keys compare equal across QPs.
      const Key key = {kBandWeights[band], kBandWeights[band] == 0 ? 0 : SadLambda(qp)};
      int32_t i = 0;
      while (i < distinct && (keys[i].weight != key.weight || keys[i].lambda != key.lambda)) ++i;
      if (i == distinct) keys[distinct++] = key;
      owner[qp][band] = i;
    }
  }
  auto* storage = static_cast<uint8_t*>(allocate(static_cast<size_t>(distinct) * kCostTableSize));
  // Returns before anything in tables has been changed.
  if (storage == nullptr) return 2;
  tables->costStorage = storage;
  for (int32_t i = 0; i < distinct; ++i) {
    FillMvCostTable(storage + static_cast<size_t>(i) * kCostTableSize + MotionSearchTables::kMvCostCentre,
                    keys[i].weight, keys[i].lambda);
  }
  for (int32_t qp = 0; qp < MotionSearchTables::kQpCount; ++qp) {
    for (int32_t band = 0; band < MotionSearchTables::kWeightCount; ++band) {
      // Points at the entry for difference 0, which makes negative indices valid.
      tables->mvCost[qp][band] =
          storage + static_cast<size_t>(owner[qp][band]) * kCostTableSize + MotionSearchTables::kMvCostCentre;
    }
  }
  SetSearchPattern(tables, patternIndex, luma.pitch);
  BuildGrid(tables, luma.width, range);
  return 0;
}

// Frees the single block behind all rows and clears the pointers into it, so a repeated call frees
// nothing. Contexts still holding a costRow must be set up again before searching.
void FreeMvCostTables(MotionSearchTables* tables, FreeFn free) {
  if (tables->costStorage) free(tables->costStorage);
  tables->costStorage = nullptr;
  for (auto& qp : tables->mvCost) {
    for (auto& band : qp) band = nullptr;
  }
}

// An index outside 0..4 falls back to the diamond. The pattern pointer refers to static data, and
// PatternSearch compares it to decide whether its cached ring steps still apply.
void SetSearchPattern(MotionSearchTables* tables, int32_t patternIndex, int32_t stride) {
  const int32_t index = patternIndex < 0 || patternIndex > 4 ? 0 : patternIndex;
  tables->patternIndex = index;
  tables->pattern = kPatterns[index];
  tables->patternCount = kPatternCounts[index];
  tables->refinePattern = kRefinePattern;
  tables->refineCount = 5;
  for (int32_t f = 0; f < 2; ++f) {
    // Entry 0 is for frame rows and entry 1 for field rows at twice the stride: with stride 2000,
    // point (-1, 1) becomes 1999 and 3999.
    const int32_t s = stride << f;
    for (int32_t i = 0; i < tables->patternCount; ++i)
      tables->patternOffsets[f][i] = kPatterns[index][i].dx + kPatterns[index][i].dy * s;
    for (int32_t i = 0; i < 5; ++i)
      tables->refineOffsets[f][i] = kRefinePattern[i].dx + kRefinePattern[i].dy * s;
  }
}

// Resets the whole context, including the cached ring, and stores the pointers without taking
// ownership: tables and dispatchers must outlive it.
void InitMotionSearch(MotionSearchContext* context, const MotionSearchTables* tables,
                      const CSIMDDispatcher* dispatcher8, const CSIMDDispatcher_16bit* dispatcher16,
                      int32_t lumaStride, const MotionSearchKernels* kernels) {
  *context = MotionSearchContext{};
  context->kernels = kernels;
  context->tables = tables;
  context->dispatcher8 = dispatcher8;
  context->dispatcher16 = dispatcher16;
  context->lumaStride = lumaStride;
}

void ReleaseMotionSearch(MotionSearchContext*) {}

const MotionSearchKernels* SelectMotionSearchKernels(const CpuFeatures* features) {
  // The wider set is tested first, since a processor with AVX2 also reports SSE2.
  if (cpu_features_has(features, CPU_AVX2)) return &MotionSearchKernelsAvx2();
  if (cpu_features_has(features, CPU_SSE2)) return &MotionSearchKernelsSse2();
  return nullptr;
}

void SetMotionSearchQp(MotionSearchContext* context, int32_t qp, int32_t fieldFlag) {
  // The clamped value indexes the mvCost rows directly in SetupPartitionSearch.
  context->qp = qp < 0 ? 0 : (qp > 51 ? 51 : qp);
  context->fieldFlag = fieldFlag;
}

// Must follow SetMotionSearchQp, because the cost row is taken from the QP at this moment; a later
// QP change has no effect until the next setup.
void SetupPartitionSearch(MotionSearchContext* context, int32_t x, int32_t y, int32_t w, int32_t h,
                          int32_t weight) {
  context->partX = x;
  context->partY = y;
  context->partWidth = w;
  context->partHeight = h;
  // Sets each 16-bit minimum to 65535 so that measured SADs can replace it. Searches do not reset
  // the minima, so results for several references gather here until the next 16x16 setup.
  if (w == 16 && h == 16) std::memset(context->subPartitionMinima, 0xff, sizeof(context->subPartitionMinima));
  // The block's SAD through the kernel table, picked without building the table of shapes.
  const auto pick = [w, h](const auto& k) {
    if (w == 16) return h == 16 ? k.SadPackedRef16x16Quad : k.SadPackedRef16x8;
    return h == 16 ? k.SadPackedRef8x16 : k.SadPackedRef8x8;
  };
  if (context->dispatcher8) context->metric8 = pick(*context->dispatcher8);
  if (context->dispatcher16) context->metric16 = pick(*context->dispatcher16);
  // Weight 2500 gives band 2, a factor of 154/256; 3072 and above give band 3, where vectors are
  // free.
  int32_t band = weight >> 10;
  band = band < 0 ? 0 : (band > 3 ? 3 : band);
  context->costRow = context->tables->mvCost[context->qp][band];
  context->freeVectors = kBandWeights[band] == 0;
}

int32_t SearchIntegerMotion(MotionSearchContext* context, const uint8_t* source,
                            const uint8_t* referencePlane, SearchPoint* outVector) {
  if (context->kernels != nullptr)
    return context->kernels->search8(context, source, referencePlane, outVector);
  return SearchThroughTable(context, source, referencePlane, outVector);
}

// The returned function fits the current shape and band, so fetch it again after each
// SetupPartitionSearch.
MotionSearchKernels::SearchFn IntegerMotionSearchOf(const MotionSearchContext* context) {
  if (context->kernels != nullptr) return context->kernels->select8(*context);
  return SearchIntegerMotionPlain;
}

int32_t SearchIntegerMotionPlain(MotionSearchContext* context, const uint8_t* source,
                                 const uint8_t* referencePlane, SearchPoint* outVector) {
  return SearchThroughTable(context, source, referencePlane, outVector);
}

int32_t SearchIntegerMotionHigh(MotionSearchContext* context, const uint16_t* source,
                                const uint16_t* referencePlane, SearchPoint* outVector) {
  if (context->kernels != nullptr)
    return context->kernels->search16(context, source, referencePlane, outVector);
  return SearchThroughTable(context, source, referencePlane, outVector);
}

}  // namespace tvh
