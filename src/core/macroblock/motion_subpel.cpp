#include "core/macroblock/motion_subpel.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <utility>

namespace tvh {
namespace {

template <typename Sample>
struct SubPelPath;
template <>
struct SubPelPath<uint8_t> {
  static const CSIMDDispatcher& Kernels(const SubPelContext& c) { return *c.mc.dispatcher8; }
  static const dispatch::SubPelKernelSet<uint8_t>& Own(const SubPelContext& c) {
    return (c.kernels ? *c.kernels : ReferenceSubPelKernels()).k8;
  }
  static const uint8_t* Luma(const PictureRecord& p) { return p.luma8; }
  static const uint8_t* const* Halves(const PictureRecord& p) { return p.halfSamples8; }
  static const uint8_t* Chroma(const PictureRecord& p, int component) { return component ? p.cr8 : p.cb8; }
  static const uint8_t* Source(const SubPelContext& c, int component) {
    return component == 0 ? c.srcLuma : (component == 1 ? c.srcCb : c.srcCr);
  }
  static HalfPelCache<uint8_t>& Cache(SubPelContext& c, int list) { return c.cache[list]; }
  static constexpr bool kGrainRaise = true;  // FGOStrength raises quarter-sample distortions
  static constexpr size_t kScratch = dispatch::kHalfPelScratchBytes8;
};
template <>
struct SubPelPath<uint16_t> {
  static const CSIMDDispatcher_16bit& Kernels(const SubPelContext& c) { return *c.mc.dispatcher16; }
  static const dispatch::SubPelKernelSet<uint16_t>& Own(const SubPelContext& c) {
    return (c.kernels ? *c.kernels : ReferenceSubPelKernels()).k16;
  }
  static const uint16_t* Luma(const PictureRecord& p) { return p.luma16; }
  static const uint16_t* const* Halves(const PictureRecord& p) { return p.halfSamples16; }
  static const uint16_t* Chroma(const PictureRecord& p, int component) { return component ? p.cr16 : p.cb16; }
  static const uint16_t* Source(const SubPelContext& c, int component) {
    return component == 0 ? c.srcLumaHigh : (component == 1 ? c.srcCbHigh : c.srcCrHigh);
  }
  static HalfPelCache<uint16_t>& Cache(SubPelContext& c, int list) { return c.cacheHigh[list]; }
  static constexpr bool kGrainRaise = false;
  static constexpr size_t kScratch = dispatch::kHalfPelScratchBytes16;
};

constexpr SearchPoint kHalfOffsets[8] = {{-2, -2}, {0, -2}, {2, -2}, {-2, 0},
                                         {2, 0},   {-2, 2}, {0, 2},  {2, 2}};
constexpr SearchPoint kQuarterOffsets[8] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                            {1, 0},   {-1, 1}, {0, 1},  {1, 1}};

// A full- or half-sample point (px, py even, quarter samples from the integer vector) as the plane
// that holds it (full, horizontal, vertical, centre) and its offset there in whole samples.
struct PlanePoint {
  int8_t plane, dx, dy;
};
constexpr PlanePoint PlanePointOf(int32_t px, int32_t py) {
  return {static_cast<int8_t>(((px & 3) == 2 ? 1 : 0) + ((py & 3) == 2 ? 2 : 0)),
          static_cast<int8_t>(px >> 2), static_cast<int8_t>(py >> 2)};
}

// The two full- or half-sample points whose rounded average is the quarter sample (qx, qy).
struct QuarterEnds {
  int32_t ax, ay, bx, by;
};
constexpr QuarterEnds EndsOf(int32_t qx, int32_t qy) {
  if ((qx & 1) && (qy & 1) == 0) return {qx - 1, qy, qx + 1, qy};
  if ((qx & 1) == 0) return {qx, qy - 1, qx, qy + 1};
  // Both odd: the diagonal whose ends are both half samples of one direction.
  if ((((qx - 1) & 3) == 2) != (((qy - 1) & 3) == 2)) return {qx - 1, qy - 1, qx + 1, qy + 1};
  return {qx + 1, qy - 1, qx - 1, qy + 1};
}

// Where a candidate's prediction is read: one point of the planes, or the rounded average of two.
struct CandidateSource {
  PlanePoint a, b;
  bool averaged;
};
struct RingSources {
  CandidateSource candidates[8];
};
constexpr RingSources SourcesAround(const SearchPoint (&offsets)[8], int32_t cx, int32_t cy) {
  RingSources ring{};
  for (int i = 0; i < 8; ++i) {
    const int32_t qx = cx + offsets[i].dx, qy = cy + offsets[i].dy;
    if ((qx & 1) == 0 && (qy & 1) == 0) {
      ring.candidates[i] = {PlanePointOf(qx, qy), PlanePointOf(qx, qy), false};
    } else {
      const QuarterEnds e = EndsOf(qx, qy);
      ring.candidates[i] = {PlanePointOf(e.ax, e.ay), PlanePointOf(e.bx, e.by), true};
    }
  }
  return ring;
}
// The half-sample ring, and the quarter-sample rings around the centre and each half-sample point,
// by 3 (cy / 2 + 1) + cx / 2 + 1.
constexpr RingSources kHalfRing = SourcesAround(kHalfOffsets, 0, 0);
constexpr RingSources kQuarterRings[9] = {
    SourcesAround(kQuarterOffsets, -2, -2), SourcesAround(kQuarterOffsets, 0, -2),
    SourcesAround(kQuarterOffsets, 2, -2),  SourcesAround(kQuarterOffsets, -2, 0),
    SourcesAround(kQuarterOffsets, 0, 0),   SourcesAround(kQuarterOffsets, 2, 0),
    SourcesAround(kQuarterOffsets, -2, 2),  SourcesAround(kQuarterOffsets, 0, 2),
    SourcesAround(kQuarterOffsets, 2, 2)};

// Whether every candidate of the rings reads two plane points (or every one reads one).
constexpr bool AllAveraged(const RingSources* rings, int count, bool averaged) {
  for (int r = 0; r < count; ++r)
    for (const CandidateSource& c : rings[r].candidates)
      if (c.averaged != averaged) return false;
  return true;
}
static_assert(AllAveraged(&kHalfRing, 1, false) && AllAveraged(kQuarterRings, 9, true));

// Every quarter-sample ring shares its blocks among its candidates: the rings around the full-sample
// point and the centre-sample points (the even entries of kQuarterRings) are cross rings, those around
// the other half-sample points star rings.
constexpr dispatch::RingShare ShareOf(size_t ring) {
  return ring % 2 == 0 ? dispatch::RingShare::kCross : dispatch::RingShare::kStar;
}
// A quarter-sample ring's distinct blocks, in the order its kernel takes them.
struct SharedPoints {
  PlanePoint blocks[dispatch::kStarBlocks];
};
constexpr SharedPoints SharedAround(size_t ring) {
  const int32_t cx = 2 * static_cast<int32_t>(ring % 3) - 2, cy = 2 * static_cast<int32_t>(ring / 3) - 2;
  SharedPoints points{};
  points.blocks[0] = PlanePointOf(cx, cy);
  if (ShareOf(ring) == dispatch::RingShare::kCross) {
    points.blocks[dispatch::kCrossLeft] = PlanePointOf(cx - 2, cy);
    points.blocks[dispatch::kCrossRight] = PlanePointOf(cx + 2, cy);
    points.blocks[dispatch::kCrossUp] = PlanePointOf(cx, cy - 2);
    points.blocks[dispatch::kCrossDown] = PlanePointOf(cx, cy + 2);
  } else {
    for (int c = 0; c < 8; ++c)
      points.blocks[1 + c] = PlanePointOf(cx + 2 * kQuarterOffsets[c].dx, cy + 2 * kQuarterOffsets[c].dy);
  }
  return points;
}
constexpr SharedPoints kSharedRings[9] = {SharedAround(0), SharedAround(1), SharedAround(2),
                                          SharedAround(3), SharedAround(4), SharedAround(5),
                                          SharedAround(6), SharedAround(7), SharedAround(8)};
constexpr bool SamePoint(PlanePoint a, PlanePoint b) {
  return a.plane == b.plane && a.dx == b.dx && a.dy == b.dy;
}
// Whether each quarter-sample ring's candidates are the averages its shared ring kernels form.
constexpr bool SharedRingsMatch() {
  for (size_t r = 0; r < std::size(kQuarterRings); ++r) {
    for (int c = 0; c < 8; ++c) {
      const CandidateSource& from = kQuarterRings[r].candidates[c];
      const PlanePoint first = kSharedRings[r].blocks[dispatch::SharedPair(ShareOf(r), c, 0)];
      const PlanePoint second = kSharedRings[r].blocks[dispatch::SharedPair(ShareOf(r), c, 1)];
      if (!(SamePoint(from.a, first) && SamePoint(from.b, second)) &&
          !(SamePoint(from.a, second) && SamePoint(from.b, first)))
        return false;
    }
  }
  return true;
}
static_assert(SharedRingsMatch());

// The candidates of a ring not found in the metric cache from which one kernel call measures the ring.
constexpr int32_t kRingMisses = 3;

// A ring's candidates as slots of a metric cache patch: their offsets from the centre's slot, the
// smallest of them, and their live bits shifted down by the centre's slot plus that smallest offset.
struct RingSlots {
  int32_t offsets[8];
  int32_t first;
  uint64_t liveMask;
};
constexpr RingSlots SlotsOf(const SearchPoint (&offsets)[8]) {
  RingSlots slots{};
  for (int i = 0; i < 8; ++i)
    slots.offsets[i] = offsets[i].dy * SubPelMetricCache::kPatchSide + offsets[i].dx;
  slots.first = slots.offsets[0];
  for (int32_t offset : slots.offsets) slots.first = std::min(slots.first, offset);
  for (int32_t offset : slots.offsets) slots.liveMask |= uint64_t{1} << (offset - slots.first);
  return slots;
}
constexpr RingSlots kHalfSlots = SlotsOf(kHalfOffsets);
constexpr RingSlots kQuarterSlots = SlotsOf(kQuarterOffsets);

// A partition of kW8 x kH8 quadrants: its shape is known to the compiler, so that the quadrants' sums,
// the kernels' choice and the block copies cost no loops and branches of their own.
template <typename Sample, bool kSatd, int kW8, int kH8>
class Refiner {
 public:
  Refiner(SubPelContext& c, Sample* predWeighted, Sample* predPlain, MotionRecord& motion,
          SearchPoint predictor, int32_t x8, int32_t y8, SubPelCost& cost, int32_t list)
      : c_(c),
        k_(SubPelPath<Sample>::Kernels(c)),
        own_(SubPelPath<Sample>::Own(c)),
        predWeighted_(predWeighted + 8 * y8 * 16 + 8 * x8),
        predPlain_(predPlain + 8 * y8 * 16 + 8 * x8),
        motion_(motion),
        predictor_(predictor),
        x8_(x8),
        y8_(y8),
        firstQuadrant_(x8 + 2 * y8),
        quadrantBits_(kQuadrantMask << firstQuadrant_),
        cost_(cost),
        list_(list),
        ref_(*c.mc.refLists[list][motion.refIdx]),
        stride_(c.mc.lumaStride << (c.mc.fieldFlag ? 1 : 0)) {}

  void Run() {
    sadFactor_ = c_.exactRdo ? 61 : 63;
    const int32_t x = motion_.mvX, y = motion_.mvY;  // full samples on entry
    block_ = SubPelPath<Sample>::Luma(ref_) + static_cast<ptrdiff_t>(c_.mc.lumaRow + 8 * y8_ + y) * stride_ +
             c_.mc.lumaX + 8 * x8_ + x;
    source_ = SubPelPath<Sample>::Source(c_, 0) + 8 * y8_ * 16 + 8 * x8_;
    LookUpWeights();
    mvX_ = 4 * x;
    mvY_ = 4 * y;
    if (kSatd) patch_ = FindPatch();  // only the SATD metric goes through the metric cache
    if (kSatd && c_.satdChroma) PrepareChroma();
    refIndexBits_ = 2 * RefBits(motion_.refIdx);
    int32_t distortion = cost_.distortion;
    int32_t rate = Rate(0, 0);
    bestSad_ = distortion;
    if (kSatd) distortion = MeasureIntegerPoint();
    bestTotal_ = distortion + rate;
    bestDistortion_ = distortion;
    bestRate_ = rate;
    int32_t bestX = 0, bestY = 0;  // offsets in quarter samples
    const SearchWindow& w = c_.window;
    const int32_t threshold =
        kW8 == 2 && kH8 == 2 ? c_.thrEarly : (kW8 + kH8 == 3 ? c_.thrEarly2 : c_.thrEarly3);
    const bool refine = c_.subPelMode >= 1 && w.minX + 4 < x && x < w.maxX - 4 && w.minY + 4 < y &&
                        y < w.maxY - 4 && distortion + rate > threshold;
    if (refine) {
      PreparePlanes();
      TryRing(kHalfOffsets, kHalfRing, 0, 0, false, bestX, bestY);
      if (c_.subPelMode >= 2) {
        // 3 (bestY / 2 + 1) + bestX / 2 + 1; both are even, so the shift is the division.
        const RingSources& around = kQuarterRings[((3 * bestY + bestX) >> 1) + 4];
        TryRing(kQuarterOffsets, around, bestX, bestY, true, bestX, bestY);
      }
    }
    // The final prediction at the chosen vector; predPlain keeps it unweighted. A full- or half-sample
    // one is read from its plane into both buffers at once.
    if (refine && ((bestX | bestY) & 1) != 0) {
      Form(bestX, bestY, predWeighted_);
      Copy(predPlain_, 16, predWeighted_, 16);
    } else if (refine && (bestX != 0 || bestY != 0)) {
      CopyTwice(PlaneAt(bestX, bestY), planeStride_);
    } else {
      CopyTwice(block_, stride_);
    }
    if (weighted_) WeightLuma(predWeighted_);
    motion_.mvX = static_cast<int16_t>(mvX_ + bestX);
    motion_.mvY = static_cast<int16_t>(mvY_ + bestY);
    cost_.distortion = bestDistortion_;
    cost_.rate = bestRate_;
  }

 private:
  static constexpr int32_t kRows = 8 * kH8;
  static constexpr int32_t kQuadrants = kW8 * kH8;
  // The partition's quadrants are firstQuadrant_ + kQuadrantStep n in raster order, and their bits q
  // of a metric cache entry's SAD are kQuadrantMask shifted by firstQuadrant_.
  static constexpr int32_t kQuadrantStep = kW8 == 2 ? 1 : 2;
  static constexpr uint32_t kQuadrantMask =
      kQuadrants == 4 ? 0xfu : (kQuadrants == 1 ? 1u : (kW8 == 2 ? 0x3u : 0x5u));
  static constexpr bool Wide() { return kW8 == 2; }
  int32_t Quadrant(int n) const { return firstQuadrant_ + kQuadrantStep * n; }

  void LookUpWeights() {
    const PredictionWeights* w = c_.mc.weights[list_];
    const int32_t i = c_.mc.mbaffFrame && (c_.mc.mbFlags & MB_FIELD) ? motion_.refIdx >> 1 : motion_.refIdx;
    if (w != nullptr) {
      lumaWeight_ = w->lumaWeight[i];
      lumaOffset_ = w->lumaOffset[i];
      chromaWeight_[0] = w->cbWeight[i];
      chromaOffset_[0] = w->cbOffset[i];
      chromaWeight_[1] = w->crWeight[i];
      chromaOffset_[1] = w->crOffset[i];
    }
    weighted_ = lumaOffset_ != 0 || lumaWeight_ != 32;
  }

  int32_t Rate(int32_t offsetX, int32_t offsetY) const {
    return (static_cast<int32_t>(SeCodeLength(mvX_ + offsetX - predictor_.dx)) +
            static_cast<int32_t>(SeCodeLength(mvY_ + offsetY - predictor_.dy)) + refIndexBits_) *
           c_.lambdaMode;
  }

  // Quarter-sample distortions raised by the film-grain strength.
  int32_t GrainRaised(int32_t distortion) const {
    if (!SubPelPath<Sample>::kGrainRaise || c_.fgoStrength == 0) return distortion;
    return distortion + distortion * c_.fgoStrength / 64;
  }

  void Copy(Sample* dst, int32_t dstStride, const Sample* src, int32_t srcStride) const {
    (Wide() ? k_.CopyW16 : k_.CopyW8)(dst, src, dstStride, srcStride, kRows);
  }
  // The block at `src` into both prediction buffers (stride 16), each row read once.
  void CopyTwice(const Sample* src, int32_t srcStride) const {
    if (Wide()) {
      CopyTwiceRows<16>(src, srcStride);
    } else {
      CopyTwiceRows<8>(src, srcStride);
    }
  }
  template <int kWidth>
  void CopyTwiceRows(const Sample* src, int32_t srcStride) const {
    for (int32_t y = 0; y < kRows; ++y) {
      Sample row[kWidth];
      std::memcpy(row, src + static_cast<ptrdiff_t>(y) * srcStride, sizeof(row));
      std::memcpy(predWeighted_ + 16 * y, row, sizeof(row));
      std::memcpy(predPlain_ + 16 * y, row, sizeof(row));
    }
  }
  void WeightLuma(Sample* block) const {
    (Wide() ? k_.WeightUniW16 : k_.WeightUniW8)(block, kRows, 16, lumaWeight_, lumaOffset_, 16, 5);
  }
  int32_t Sad(const Sample* block, int32_t stride = 16) const {
    return static_cast<int32_t>((Wide() ? k_.SadW16 : k_.SadW8)(source_, block, 16, stride, kRows));
  }
  // By the shape's own kernel, a sum of 4x4 SATDs like the block kernels' and shorter; its parts are
  // not kept.
  int32_t Satd(const Sample* block, int32_t stride) const {
    uint32_t parts[4];
    if constexpr (kQuadrants == 1) {
      return static_cast<int32_t>(own_.SatdQuadrant8x8(source_, block, stride, parts));
    } else {
      return static_cast<int32_t>(own_.LumaParts(kW8, kH8)(source_, block, stride, parts));
    }
  }

  // The patch of the refinement's list, reference and integer vector; null without a cache or when it
  // is full.
  SubPelMetricCache::Patch* FindPatch() const {
    SubPelMetricCache* cache = c_.metrics;
    if (cache == nullptr) return nullptr;
    const uint64_t key = static_cast<uint64_t>(static_cast<uint16_t>(mvX_)) |
                         static_cast<uint64_t>(static_cast<uint16_t>(mvY_)) << 16 |
                         static_cast<uint64_t>(static_cast<uint8_t>(motion_.refIdx)) << 32 |
                         static_cast<uint64_t>(list_) << 40;
    for (int i = 0; i < cache->patchCount; ++i)
      if (cache->patches[i].key == key) return &cache->patches[i];
    if (cache->patchCount >= SubPelMetricCache::kPatches) return nullptr;
    SubPelMetricCache::Patch& patch = cache->patches[cache->patchCount++];
    patch.key = key;
    patch.live = 0;
    return &patch;
  }

  // The metrics cached for the vector at offset (qx, qy) quarter samples (each within -3..3); null
  // without a patch.
  SubPelMetricCache::Entry* Metrics(int32_t qx, int32_t qy) const {
    if (patch_ == nullptr) return nullptr;
    const int32_t slot = (qy + 3) * SubPelMetricCache::kPatchSide + qx + 3;
    SubPelMetricCache::Entry& entry = patch_->entries[slot];
    if ((patch_->live >> slot & 1) == 0) {
      patch_->live |= uint64_t{1} << slot;
      entry.valid = 0;
    }
    return &entry;
  }
  // The bits of a metric that the partition's quadrants hold in a cache entry.
  uint32_t Need(int metric) const { return quadrantBits_ << (4 * metric); }

  // Whether every quadrant of the partition holds the metric.
  bool Cached(const SubPelMetricCache::Entry* entry, int metric) const {
    if (entry == nullptr) return false;
    const uint32_t need = Need(metric);
    return (entry->valid & need) == need;
  }

  // The partition's metric as the sum of its quadrants', measuring those not cached yet with
  // `measure(i, j)` (the quadrant's column and row in the partition).
  template <typename Measure>
  int32_t QuadrantSum(SubPelMetricCache::Entry* entry, int metric, const Measure& measure) const {
    const uint32_t need = Need(metric);
    if ((entry->valid & need) == need) return CachedSum(entry, metric);
    int32_t sum = 0;
    for (int n = 0; n < kQuadrants; ++n) {
      const int q = Quadrant(n);
      const uint32_t bit = 1u << (4 * metric + q);
      if (!(entry->valid & bit)) {
        entry->values[metric][q] = measure((q & 1) - x8_, (q >> 1) - y8_);
        entry->valid |= bit;
      }
      sum += static_cast<int32_t>(entry->values[metric][q]);
    }
    return sum;
  }

  // A luma metric of the prediction `block`, its rows `stride` samples apart.
  int32_t LumaMetric(SubPelMetricCache::Entry* entry, int metric, const Sample* block, int32_t stride) const {
    const bool sad = metric == SubPelMetricCache::kSad;
    if (entry == nullptr) return sad ? Sad(block, stride) : Satd(block, stride);
    if (kQuadrants > 1 && (entry->valid & Need(metric)) == 0) {
      // A partition measured afresh: one pass gives its quadrants' sums.
      uint32_t quad[4];
      uint32_t total;
      if (!sad) {
        total = own_.LumaParts(kW8, kH8)(source_, block, stride, quad);
      } else if (kQuadrants == 4) {
        uint16_t sads[4];
        total = k_.SadPackedRef16x16Quad(source_, block, stride, sads);
        for (int q = 0; q < 4; ++q) quad[q] = sads[q];
      } else {
        return QuadrantSum(entry, metric, [&](int i, int j) {
          return k_.SadW8(source_ + 128 * j + 8 * i, block + 8 * stride * j + 8 * i, 16, stride, 8);
        });
      }
      StoreParts(entry, metric, quad);
      return static_cast<int32_t>(total);
    }
    return QuadrantSum(entry, metric, [&](int i, int j) {
      const Sample* at = block + 8 * stride * j + 8 * i;
      if (sad) return k_.SadW8(source_ + 128 * j + 8 * i, at, 16, stride, 8);
      uint32_t part;
      return own_.SatdQuadrant8x8(source_ + 128 * j + 8 * i, at, stride, &part);
    });
  }

  // The luma SATD of the rounded average of the plane blocks b and c.
  int32_t AveragedSatd(SubPelMetricCache::Entry* entry, const Sample* b, const Sample* c) const {
    uint32_t quad[4];
    if (entry == nullptr)
      return static_cast<int32_t>(own_.LumaAveraged(kW8, kH8)(source_, b, c, planeStride_, quad));
    if (kQuadrants == 1 || (entry->valid & Need(SubPelMetricCache::kSatd)) == 0) {
      // A partition measured afresh: one pass gives its quadrants' sums.
      const uint32_t total = own_.LumaAveraged(kW8, kH8)(source_, b, c, planeStride_, quad);
      StoreParts(entry, SubPelMetricCache::kSatd, quad);
      return static_cast<int32_t>(total);
    }
    return QuadrantSum(entry, SubPelMetricCache::kSatd, [&](int i, int j) {
      const ptrdiff_t at = static_cast<ptrdiff_t>(8 * j) * planeStride_ + 8 * i;
      uint32_t part;
      return own_.SatdAveragedQuadrant8x8(source_ + 128 * j + 8 * i, b + at, c + at, planeStride_, &part);
    });
  }

  // The sums of the partition's quadrants, in raster order, into the cache entry.
  void StoreParts(SubPelMetricCache::Entry* entry, int metric, const uint32_t* parts) const {
    uint32_t* const at = entry->values[metric] + firstQuadrant_;
    for (int n = 0; n < kQuadrants; ++n) at[kQuadrantStep * n] = parts[n];
    entry->valid |= Need(metric);
  }

  // A partition's chroma measured afresh: one pass gives its quadrants' sums. Out of line, so that the
  // chroma error stays small enough to inline.
  [[gnu::noinline]] int32_t ChromaQuadrants(SubPelMetricCache::Entry* entry, int metric, const Sample* src,
                                            const Sample* block) const {
    uint32_t quad[4];
    const uint32_t total = own_.ChromaParts(c_.chromaFormatIdc == 2, kW8, kH8)(src, block, 8, quad);
    StoreParts(entry, metric, quad);
    return static_cast<int32_t>(total);
  }

  // Where the partition's chroma lies at the integer vector, for the chroma measured in one pass:
  // 8-bit 4:2:0 components without weights.
  void PrepareChroma() {
    chromaStride_ = c_.mc.chromaStride << (c_.mc.fieldFlag ? 1 : 0);
    chromaX_ = 4 * (c_.mc.lumaX + 8 * x8_) + mvX_;
    const int32_t refParity = ref_.IsBottomField() ? 2 : 0;
    chromaY_ = 4 * (c_.mc.lumaRow + 8 * y8_) + mvY_ + c_.mc.fieldParity - refParity;
    chromaKernel_ = own_.ChromaSatd(kW8, kH8);
    cbCrKernel_ = own_.CbCrSatd(kW8, kH8);
    for (int component = 0; component < 2; ++component) {
      chromaOnePass_[component] = sizeof(Sample) == 1 && c_.chromaFormatIdc == 1 &&
                                  chromaWeight_[component] == 1 && chromaOffset_[component] == 0;
      chromaSource_[component] = SubPelPath<Sample>::Source(c_, component + 1) + 4 * y8_ * 8 + 4 * x8_;
      chromaPlane_[component] = SubPelPath<Sample>::Chroma(ref_, component);
    }
    cbCrOnePass_ = chromaOnePass_[0] && chromaOnePass_[1];
  }

  // The distortion with the chroma errors at offset (qx, qy) added while it stays below `limit`: Cb,
  // then Cr, or both in one pass where each is measured in one pass. Measuring Cr beside a Cb that
  // already reached the limit changes no choice: the candidate loses either way.
  [[gnu::always_inline]] int32_t WithChroma(int32_t distortion, int32_t limit, int32_t qx, int32_t qy,
                                            SubPelMetricCache::Entry* entry) const {
    if (cbCrOnePass_) return distortion < limit ? distortion + CbCrError(qx, qy, entry) : distortion;
    for (int component = 0; component < 2 && distortion < limit; ++component) {
      distortion += ChromaError(component, qx, qy, entry);
    }
    return distortion;
  }

  // Both chroma errors at offset (qx, qy), interpolated and measured in one kernel call.
  int32_t CbCrError(int32_t qx, int32_t qy, SubPelMetricCache::Entry* entry) const {
    const uint32_t both = Need(SubPelMetricCache::kCb) | Need(SubPelMetricCache::kCr);
    if (entry != nullptr && (entry->valid & both) == both)
      return CachedSum(entry, SubPelMetricCache::kCb) + CachedSum(entry, SubPelMetricCache::kCr);
    const int32_t x = chromaX_ + qx, y = chromaY_ + qy;  // eighth samples
    const ptrdiff_t at = static_cast<ptrdiff_t>(y >> 3) * chromaStride_ + (x >> 3);
    const Sample* const ref[2] = {chromaPlane_[0] + at, chromaPlane_[1] + at};
    uint32_t parts[2][4];
    const uint32_t total = cbCrKernel_(chromaSource_, ref, chromaStride_, x & 7, y & 7, parts);
    if (entry != nullptr) {
      StoreParts(entry, SubPelMetricCache::kCb, parts[0]);
      StoreParts(entry, SubPelMetricCache::kCr, parts[1]);
    }
    return static_cast<int32_t>(total);
  }

  // The chroma error of one component at offset (qx, qy) quarter samples from the integer vector.
  [[gnu::always_inline]] int32_t ChromaError(int component, int32_t qx, int32_t qy,
                                             SubPelMetricCache::Entry* entry) const {
    const int metric = SubPelMetricCache::kCb + component;
    if (Cached(entry, metric)) return CachedSum(entry, metric);
    if (!chromaOnePass_[component]) return MeasureChroma(component, mvX_ + qx, mvY_ + qy, entry);
    // Interpolated and measured in one pass, each 4x4 tile a quadrant's.
    const int32_t x = chromaX_ + qx, y = chromaY_ + qy;  // eighth samples
    uint32_t parts[4];
    const uint32_t total =
        chromaKernel_(chromaSource_[component],
                      chromaPlane_[component] + static_cast<ptrdiff_t>(y >> 3) * chromaStride_ + (x >> 3),
                      chromaStride_, x & 7, y & 7, parts);
    if (entry != nullptr) StoreParts(entry, metric, parts);
    return static_cast<int32_t>(total);
  }

  // The chroma error of one component at a quarter-sample vector from a prediction block. 4:2:2
  // measures at its own rows.
  [[gnu::noinline]] int32_t MeasureChroma(int component, int32_t mvX, int32_t mvY,
                                          SubPelMetricCache::Entry* entry) const {
    const int metric = SubPelMetricCache::kCb + component;
    const int32_t quadrantRows = c_.chromaFormatIdc == 2 ? 8 : 4;
    const Sample* src = SubPelPath<Sample>::Source(c_, component + 1) + quadrantRows * y8_ * 8 + 4 * x8_;
    alignas(64) Sample block[8 * 16];
    if (!Cached(entry, metric)) {
      const int32_t stride = c_.mc.chromaStride << (c_.mc.fieldFlag ? 1 : 0);
      const int32_t xEighths = 4 * (c_.mc.lumaX + 8 * x8_) + mvX;
      int32_t row, dy;
      if (c_.chromaFormatIdc == 2) {
        const int32_t yQuarters = 4 * (c_.mc.lumaRow + 8 * y8_) + mvY;
        row = yQuarters >> 2;
        dy = (2 * yQuarters) & 6;
      } else {
        const int32_t refParity = ref_.IsBottomField() ? 2 : 0;
        const int32_t yEighths = 4 * (c_.mc.lumaRow + 8 * y8_) + mvY + c_.mc.fieldParity - refParity;
        row = yEighths >> 3;
        dy = yEighths & 7;
      }
      const int32_t rows = quadrantRows * kH8;
      const Sample* at = SubPelPath<Sample>::Chroma(ref_, component) + static_cast<ptrdiff_t>(row) * stride +
                         (xEighths >> 3);
      (Wide() ? k_.McChromaW8 : k_.McChromaW4)(block, at, rows, stride, xEighths & 7, dy);
      if (chromaWeight_[component] != 1 || chromaOffset_[component] != 0) {
        (Wide() ? k_.WeightUniW8 : k_.WeightUniW4)(block, rows, 8, chromaWeight_[component],
                                                   chromaOffset_[component], 0, 0);
      }
      if (entry == nullptr)
        return static_cast<int32_t>((Wide() ? k_.SatdW8 : k_.SatdW4)(src, block, 8, 8, rows));
      if (kQuadrants > 1 && (entry->valid & Need(metric)) == 0)
        return ChromaQuadrants(entry, metric, src, block);
    }
    return QuadrantSum(entry, metric, [&](int i, int j) {
      const int32_t at = 8 * quadrantRows * j + 4 * i;
      uint32_t part;
      return own_.ChromaQuadrant(quadrantRows == 8)(src + at, block + at, 8, &part);
    });
  }

  int32_t MeasureIntegerPoint() {
    SubPelMetricCache::Entry* entry = Metrics(0, 0);
    alignas(64) Sample block[256];
    // An unweighted prediction is read in place.
    const Sample* at = block_;
    int32_t stride = stride_;
    if (weighted_ && !Cached(entry, SubPelMetricCache::kSatd)) {
      if (WeightsFit()) {
        own_.FormWeighted(Wide(), false)(block, block_, block_, stride_, kRows, lumaWeight_, lumaOffset_);
      } else {
        Copy(block, 16, block_, stride_);
        WeightLuma(block);
      }
      at = block;
      stride = 16;
    }
    const int32_t distortion = LumaMetric(entry, SubPelMetricCache::kSatd, at, stride);
    return c_.satdChroma ? WithChroma(distortion, 0x0fffffff, 0, 0, entry) : distortion;
  }

  // The half-sample planes around the block: those of a progressive reference frame where it keeps
  // them, else the block's own, with the 16x16 ones kept for the partitions of the macroblock.
  void PreparePlanes() {
    const Sample* const* halves = SubPelPath<Sample>::Halves(ref_);
    if (halves[0] != nullptr && !c_.mc.fieldFlag) {
      const ptrdiff_t at = block_ - SubPelPath<Sample>::Luma(ref_);
      planes_[0] = block_;
      for (int i = 0; i < 3; ++i) planes_[i + 1] = halves[i] + at;
      planeStride_ = stride_;
      return;
    }
    alignas(64) unsigned char scratch[SubPelPath<Sample>::kScratch];
    HalfPelCache<Sample>& cache = SubPelPath<Sample>::Cache(c_, list_);
    if (kW8 == 2 && kH8 == 2 && cache.planes != nullptr) {
      k_.HalfPelPlanes(block_, cache.planes, scratch, 16, 16, stride_);
      cache.vector = {static_cast<int16_t>(mvX_), static_cast<int16_t>(mvY_)};
      cache.refIdx = motion_.refIdx;
      cache.refPicId = motion_.refPicId;
      UseBlockPlanes(cache.planes, 0, 0);
      return;
    }
    if (cache.planes != nullptr && cache.refIdx == motion_.refIdx) {
      // The block within the cached planes. Every plane sample a candidate reads lies in the columns
      // and rows the planes were filled for (full and horizontal planes one column either side).
      const int32_t dx = (cache.vector.dx - mvX_) / 4, dy = (cache.vector.dy - mvY_) / 4;
      const int32_t column = 8 * x8_ - dx, row = 8 * y8_ - dy;
      if (row >= 0 && row + 8 * kH8 <= 16 && column >= 0 && column + 8 * kW8 <= 16) {
        UseBlockPlanes(cache.planes, row, column);
        return;
      }
    }
    k_.HalfPelPlanes(block_, local_, scratch, 8 * kW8, 8 * kH8, stride_);
    UseBlockPlanes(local_, 0, 0);
  }

  // Planes laid out as HalfPelPlanes writes them, the block's top-left full sample at (row, column).
  void UseBlockPlanes(const Sample* planes, int32_t row, int32_t column) {
    const Sample* origin = planes + static_cast<ptrdiff_t>(3 + row) * kHalfPelPlaneStride + 1 + column;
    for (int i = 0; i < 4; ++i) planes_[i] = origin + 32 * i;
    planeStride_ = kHalfPelPlaneStride;
  }

  const Sample* PlaneAt(PlanePoint p) const {
    return planes_[p.plane] + static_cast<ptrdiff_t>(p.dy) * planeStride_ + p.dx;
  }
  // A full- or half-sample point (px, py even, quarter samples) relative to the integer vector.
  const Sample* PlaneAt(int32_t px, int32_t py) const { return PlaneAt(PlanePointOf(px, py)); }

  // A ring candidate's prediction, read as its source lists.
  void Form(const CandidateSource& from, Sample* dst) const {
    if (!from.averaged) {
      Copy(dst, 16, PlaneAt(from.a), planeStride_);
      return;
    }
    (Wide() ? k_.AverageW16 : k_.AverageW8)(dst, PlaneAt(from.a), PlaneAt(from.b), 16, planeStride_, kRows);
  }

  // The prediction at offset (qx, qy) quarter samples from the integer vector (clause 8.4.2.2.1).
  void Form(int32_t qx, int32_t qy, Sample* dst) const {
    if ((qx & 1) == 0 && (qy & 1) == 0) {
      Copy(dst, 16, PlaneAt(qx, qy), planeStride_);
      return;
    }
    const QuarterEnds ends = EndsOf(qx, qy);
    (Wide() ? k_.AverageW16 : k_.AverageW8)(dst, PlaneAt(ends.ax, ends.ay), PlaneAt(ends.bx, ends.by), 16,
                                            planeStride_, kRows);
  }

  // The eight candidates (cx, cy) + offsets[i], read as `ring` lists; the last to become the best goes
  // to (bestX, bestY). The SAD of an unweighted prediction comes from the planes without forming it,
  // with the running best in locals across the kernel calls. Inlined at both calls, so that the
  // offsets and the patch slots they address are constants.
  [[gnu::always_inline]] void TryRing(const SearchPoint (&offsets)[8], const RingSources& ring, int32_t cx,
                                      int32_t cy, bool quarter, int32_t& bestX, int32_t& bestY) {
    int32_t winner = -1;
    if (kSatd && patch_ != nullptr) {
      winner = TryCachedRing(offsets, ring, cx, cy, quarter);
    } else if (kSatd && !weighted_) {
      // Without the cache every candidate's SAD is measured: one kernel call measures them all.
      uint32_t sads[8];
      MeasureRing(ring, quarter, sads);
      for (int32_t i = 0; i < 8; ++i) {
        candidate_ = &ring.candidates[i];
        formedValid_ = false;
        const int32_t sad = static_cast<int32_t>(sads[i]);
        if ((sad * sadFactor_) >> 6 >= bestSad_) continue;
        bestSad_ = std::min(bestSad_, sad);
        if (TrySatdPastSad(nullptr, cx + offsets[i].dx, cy + offsets[i].dy, quarter, sad)) winner = i;
      }
    } else if (kSatd || (weighted_ && !WeightedRing(quarter))) {
      for (int32_t i = 0; i < 8; ++i) {
        candidate_ = &ring.candidates[i];
        if (TryCandidate(cx + offsets[i].dx, cy + offsets[i].dy, quarter)) winner = i;
      }
    } else {
      uint32_t sads[8];
      if (weighted_) {
        const Sample* refs[16];
        RingBlocks(ring, false, refs);
        (Wide() ? own_.SadRingWeightedW16 : own_.SadRingWeightedW8)(source_, refs, planeStride_, kRows,
                                                                    lumaWeight_, lumaOffset_, sads);
      } else {
        MeasureRing(ring, quarter, sads);
      }
      // Each component of the ring's vectors takes three values: Rate's terms for each.
      const int32_t step = quarter ? 1 : 2;
      int32_t lengthX[3], lengthY[3];
      for (int k = 0; k < 3; ++k) {
        lengthX[k] = static_cast<int32_t>(SeCodeLength(mvX_ + cx + (k - 1) * step - predictor_.dx));
        lengthY[k] =
            static_cast<int32_t>(SeCodeLength(mvY_ + cy + (k - 1) * step - predictor_.dy)) + refIndexBits_;
      }
      const int32_t fgo = SubPelPath<Sample>::kGrainRaise && quarter ? c_.fgoStrength : 0;
      int32_t total = bestTotal_, distortion = bestDistortion_, rate = bestRate_;
      for (int32_t i = 0; i < 8; ++i) {
        const int32_t r =
            (lengthX[offsets[i].dx / step + 1] + lengthY[offsets[i].dy / step + 1]) * c_.lambdaMode;
        int32_t d = static_cast<int32_t>(sads[i]);
        d += (d * fgo) >> 6;  // GrainRaised: neither is negative
        if (d + r < total) {
          total = d + r;
          distortion = d;
          rate = r;
          winner = i;
        }
      }
      bestTotal_ = total;
      bestDistortion_ = distortion;
      bestRate_ = rate;
    }
    if (winner >= 0) {
      bestX = cx + offsets[winner].dx;
      bestY = cy + offsets[winner].dy;
    }
  }

  // Whether the weighted ring kernels measure the ring: 8-bit full- and half-sample candidates with
  // weights and offsets within -128..127 (the explicit weights of 8-bit luma).
  bool WeightedRing(bool quarter) const { return !quarter && WeightsFit(); }
  // Whether the weighted ring kernels can weight the candidates: 8-bit samples, weights and offsets
  // within -128..127.
  bool WeightsFit() const {
    return sizeof(Sample) == 1 && lumaWeight_ >= -128 && lumaWeight_ <= 127 && lumaOffset_ >= -128 &&
           lumaOffset_ <= 127;
  }

  // The blocks of a ring's unweighted candidates as the ring kernels read them: every quarter-sample
  // candidate averages two plane points, no half-sample one does.
  void RingBlocks(const RingSources& ring, bool quarter, const Sample* (&refs)[16]) const {
    if (quarter) {
      QuarterRingBlocks(ring, refs, std::make_index_sequence<std::size(kQuarterRings)>());
      return;
    }
    RingBlocksOf(ring, quarter, refs);
  }
  // A quarter-sample ring's blocks, expanded for each ring of kQuarterRings so that its plane points are
  // constants in the expansion that matches.
  template <size_t... kRing>
  void QuarterRingBlocks(const RingSources& ring, const Sample* (&refs)[16],
                         std::index_sequence<kRing...>) const {
    (void)((&ring == &kQuarterRings[kRing] && (RingBlocksOf(kQuarterRings[kRing], true, refs), true)) || ...);
  }
  // The blocks of `ring`, inlined where its plane points are constants.
  [[gnu::always_inline]] void RingBlocksOf(const RingSources& ring, bool quarter,
                                           const Sample* (&refs)[16]) const {
    for (int32_t i = 0; i < 8; ++i) {
      const CandidateSource& from = ring.candidates[i];
      if (quarter) {
        refs[2 * i] = PlaneAt(from.a);
        refs[2 * i + 1] = PlaneAt(from.b);
      } else {
        refs[i] = PlaneAt(from.a);
      }
    }
  }
  // A quarter-sample ring's distinct blocks, expanded for each ring of kQuarterRings so that its plane
  // points are constants in the expansion that matches; true for a cross ring, false for a star ring.
  template <size_t... kRing>
  bool SharedRingBlocks(const RingSources& ring, const Sample* (&blocks)[dispatch::kStarBlocks],
                        std::index_sequence<kRing...>) const {
    const auto fill = [&](const SharedPoints& points, dispatch::RingShare share) {
      for (int b = 0; b < dispatch::SharedBlocks(share); ++b) blocks[b] = PlaneAt(points.blocks[b]);
      return true;
    };
    (void)((&ring == &kQuarterRings[kRing] && fill(kSharedRings[kRing], ShareOf(kRing))) || ...);
    return (&ring - kQuarterRings) % 2 == 0;
  }
  // The SADs of a ring's eight unweighted candidates in one kernel call; a quarter-sample ring's kernel
  // reads each of its distinct blocks once.
  void MeasureRing(const RingSources& ring, bool quarter, uint32_t (&sads)[8]) const {
    if (quarter) {
      const Sample* blocks[dispatch::kStarBlocks];
      const bool cross = SharedRingBlocks(ring, blocks, std::make_index_sequence<std::size(kQuarterRings)>());
      const auto kernel = cross ? (Wide() ? own_.SadRingCrossW16 : own_.SadRingCrossW8)
                                : (Wide() ? own_.SadRingStarW16 : own_.SadRingStarW8);
      kernel(source_, blocks, planeStride_, kRows, sads);
      return;
    }
    const Sample* refs[16];
    RingBlocks(ring, quarter, refs);
    own_.Ring(Wide())(source_, refs, planeStride_, kRows, sads);
  }

  // The SAD of the weighted prediction at (qx, qy). Apart from the candidate loop, whose frame then
  // needs no block of its own.
  [[gnu::noinline]] int32_t WeightedSad(int32_t qx, int32_t qy) const {
    alignas(64) Sample block[256];
    Form(qx, qy, block);
    WeightLuma(block);
    return Sad(block);
  }

  // Measures one candidate; true when it became the best.
  bool TryCandidate(int32_t qx, int32_t qy, bool quarter) {
    if (kSatd) return TrySatdCandidate(qx, qy, quarter);
    const int32_t rate = Rate(qx, qy);
    if (rate >= bestTotal_) return false;
    int32_t distortion = WeightedSad(qx, qy);  // TryRing measures the unweighted SAD itself
    if (quarter) distortion = GrainRaised(distortion);
    return Keep(distortion, rate);
  }

  // The SATD metric: candidates that lose clearly on SAD are not measured further.
  bool TrySatdCandidate(int32_t qx, int32_t qy, bool quarter) {
    SubPelMetricCache::Entry* entry = Metrics(qx, qy);
    formedValid_ = false;
    int32_t sad;
    if (entry != nullptr && (entry->valid & quadrantBits_) == quadrantBits_) {  // the SAD is bit q
      sad = CachedSum(entry, SubPelMetricCache::kSad);
    } else {
      sad = MeasureLuma<SubPelMetricCache::kSad>(entry);
    }
    // sad >= 0: the shift is the division by 64.
    if ((sad * sadFactor_) >> 6 >= bestSad_) return false;
    bestSad_ = std::min(bestSad_, sad);
    return TrySatdPastSad(entry, qx, qy, quarter, sad);
  }

  // The ring's candidates with the SATD metric through the metric cache; the last to become the best,
  // -1 for none. Most candidates find their SAD there and fail the SAD filter: that path reads only the
  // patch's live bits and the candidate's entry, at fixed places around (cx, cy) (inlined at both rings,
  // so that they are constants).
  [[gnu::always_inline]] int32_t TryCachedRing(const SearchPoint (&offsets)[8], const RingSources& ring,
                                               int32_t cx, int32_t cy, bool quarter) {
    const int32_t centre = (cy + 3) * SubPelMetricCache::kPatchSide + cx + 3;
    SubPelMetricCache::Entry* const around = patch_->entries + centre;
    const uint32_t need = quadrantBits_;  // the SAD of each quadrant: bit q
    // Once a partitioning of the macroblock has measured the patch, the usual case: every candidate
    // live and holding its SAD, told by one test of the live bits and one of the valid words.
    const RingSlots& slots = quarter ? kQuarterSlots : kHalfSlots;
    if ((patch_->live >> (centre + slots.first) & slots.liveMask) == slots.liveMask) {
      uint32_t valid = need;
#pragma GCC unroll 8
      for (int32_t i = 0; i < 8; ++i) valid &= around[slots.offsets[i]].valid;
      if (valid == need) return TryRingSads<true>(offsets, ring, around, cx, cy, quarter, 0xff, nullptr);
    }
    int32_t misses = 0;
    uint32_t measured = 0;  // bit i: candidate i's entry holds its SAD
    uint64_t live = patch_->live;
#pragma GCC unroll 8
    for (int32_t i = 0; i < 8; ++i) {
      const int32_t offset = slots.offsets[i];
      SubPelMetricCache::Entry& entry = around[offset];
      if (live >> (centre + offset) & 1) {
        if ((entry.valid & need) == need) {
          measured |= 1u << i;
        } else {
          ++misses;
        }
      } else {
        live |= uint64_t{1} << (centre + offset);
        entry.valid = 0;
        ++misses;
      }
    }
    patch_->live = live;
    // Several candidates to measure: one kernel call measures the ring's quadrants, weighting the
    // candidates as it reads them where a weighted kernel can.
    uint32_t parts[8][4];
    const bool ringMeasured = misses >= kRingMisses && (!weighted_ || WeightsFit());
    if (ringMeasured && !weighted_ && quarter) {
      const Sample* blocks[dispatch::kStarBlocks];
      const bool cross = SharedRingBlocks(ring, blocks, std::make_index_sequence<std::size(kQuarterRings)>());
      const auto kernel = cross ? (Wide() ? own_.SadRingPartsCrossW16 : own_.SadRingPartsCrossW8)
                                : (Wide() ? own_.SadRingPartsStarW16 : own_.SadRingPartsStarW8);
      kernel(source_, blocks, planeStride_, kRows, parts);
    } else if (ringMeasured) {
      const Sample* refs[16];
      RingBlocks(ring, quarter, refs);
      if (weighted_) {
        own_.RingPartsWeighted(Wide(), quarter)(source_, refs, planeStride_, kRows, lumaWeight_, lumaOffset_,
                                                parts);
      } else {
        own_.RingParts(Wide())(source_, refs, planeStride_, kRows, parts);
      }
    }
    return TryRingSads<false>(offsets, ring, around, cx, cy, quarter, measured,
                              ringMeasured ? parts : nullptr);
  }

  // The SAD filter over a ring's candidates in order, each SAD cached (bit i of `measured`), else in
  // `parts` from the ring's kernel call, else measured alone; the last candidate to become the best, -1
  // for none. kAllCached: every bit of `measured` set, its tests compiled away.
  template <bool kAllCached>
  [[gnu::always_inline]] int32_t TryRingSads(const SearchPoint (&offsets)[8], const RingSources& ring,
                                             SubPelMetricCache::Entry* around, int32_t cx, int32_t cy,
                                             bool quarter, uint32_t measured, const uint32_t (*parts)[4]) {
    const RingSlots& slots = quarter ? kQuarterSlots : kHalfSlots;
    int32_t bestSad = bestSad_;  // TrySatdPastSad leaves it to its caller
    int32_t bound = SadBound(bestSad);
    int32_t winner = -1;
#pragma GCC unroll 8
    for (int32_t i = 0; i < 8; ++i) {
      SubPelMetricCache::Entry* const entry = &around[slots.offsets[i]];
      bool formed = false;  // MeasureLuma formed the prediction
      int32_t sad;
      if (kAllCached || (measured >> i & 1)) {
        sad = CachedSum(entry, SubPelMetricCache::kSad);
      } else if (parts != nullptr) {
        sad = static_cast<int32_t>(parts[i][0]);
        for (int n = 1; n < kQuadrants; ++n) sad += static_cast<int32_t>(parts[i][n]);
        StoreParts(entry, SubPelMetricCache::kSad, parts[i]);
      } else {
        formedValid_ = false;
        candidate_ = &ring.candidates[i];
        sad = MeasureLuma<SubPelMetricCache::kSad>(entry);
        formed = true;
      }
      if (sad < bound) {
        if (sad < bestSad) {
          bestSad = sad;
          bound = SadBound(bestSad);
        }
        if (!formed) {
          formedValid_ = false;
          candidate_ = &ring.candidates[i];
        }
        if (TrySatdPastSad(entry, cx + offsets[i].dx, cy + offsets[i].dy, quarter, sad)) winner = i;
      }
    }
    bestSad_ = bestSad;
    return winner;
  }

  // The least SAD that fails the SAD filter against `bestSad`: for sad >= 0, (sad sadFactor_) / 64,
  // rounded down, stays below bestSad exactly when sad sadFactor_ < 64 bestSad, that is when sad is
  // below 64 bestSad / sadFactor_ rounded up. Formed once for each new best SAD, so that each candidate
  // of a ring costs one compare.
  int32_t SadBound(int32_t bestSad) const {
    if (bestSad <= 0) return 0;
    return static_cast<int32_t>((int64_t{64} * bestSad + sadFactor_ - 1) / sadFactor_);
  }

  // The candidate's SAD or SATD where the cache lacks it: on its prediction, formed once; an unweighted
  // full- or half-sample one is read in its plane.
  // By the metric, so that its cache bits and its kernels are constants.
  template <int kMetric>
  [[gnu::noinline]] int32_t MeasureLuma(SubPelMetricCache::Entry* entry) {
    if (!formedValid_) {
      const CandidateSource& from = *candidate_;
      if (!weighted_ && !from.averaged) {
        formedAt_ = PlaneAt(from.a);
        formedStride_ = planeStride_;
      } else {
        if (weighted_ && WeightsFit()) {
          own_.FormWeighted(Wide(), from.averaged)(formed_, PlaneAt(from.a), PlaneAt(from.b), planeStride_,
                                                   kRows, lumaWeight_, lumaOffset_);
        } else {
          Form(from, formed_);
          if (weighted_) WeightLuma(formed_);
        }
        formedAt_ = formed_;
        formedStride_ = 16;
      }
      formedValid_ = true;
    }
    return LumaMetric(entry, kMetric, formedAt_, formedStride_);
  }

  // A candidate that passed the SAD filter, its caller having taken its SAD into the best SAD. By the
  // ring, a constant where it is called.
  [[gnu::always_inline]] bool TrySatdPastSad(SubPelMetricCache::Entry* entry, int32_t qx, int32_t qy,
                                             bool quarter, int32_t sad) {
    return quarter ? TrySatdPastSadOf<true>(entry, qx, qy, sad) : TrySatdPastSadOf<false>(entry, qx, qy, sad);
  }
  template <bool kQuarter>
  [[gnu::noinline]] bool TrySatdPastSadOf(SubPelMetricCache::Entry* entry, int32_t qx, int32_t qy,
                                          int32_t sad) {
    const int32_t rate = Rate(qx, qy);
    // A prediction's SATD is never below its SAD: a candidate whose SAD cannot win is not measured on.
    if ((kQuarter ? GrainRaised(sad) : sad) + rate >= bestTotal_) return false;
    // The SATD of an unweighted quarter-sample candidate not yet formed averages its two plane blocks as
    // it reads them; an unweighted half-sample one is read in its plane.
    int32_t distortion;
    if (Cached(entry, SubPelMetricCache::kSatd)) {
      distortion = CachedSum(entry, SubPelMetricCache::kSatd);
    } else if (kQuarter && !weighted_ && !formedValid_) {
      distortion = AveragedSatd(entry, PlaneAt(candidate_->a), PlaneAt(candidate_->b));
    } else if (!kQuarter && !weighted_) {
      distortion = LumaMetric(entry, SubPelMetricCache::kSatd, PlaneAt(candidate_->a), planeStride_);
    } else {
      distortion = MeasureLuma<SubPelMetricCache::kSatd>(entry);
    }
    if (kQuarter) distortion = GrainRaised(distortion);
    if (c_.satdChroma) distortion = WithChroma(distortion, bestTotal_ - rate, qx, qy, entry);
    return Keep(distortion, rate);
  }

  // The sum of a metric that every quadrant of the partition holds.
  int32_t CachedSum(const SubPelMetricCache::Entry* entry, int metric) const {
    const uint32_t* const v = entry->values[metric] + firstQuadrant_;
    uint32_t sum = v[0];
    if (kQuadrants > 1) {  // 1, 2 or 4 quadrants
      sum += v[kQuadrantStep];
      if (kQuadrants > 2) sum += v[2] + v[3];
    }
    return static_cast<int32_t>(sum);
  }

  bool Keep(int32_t distortion, int32_t rate) {
    if (distortion + rate >= bestTotal_) return false;
    bestTotal_ = distortion + rate;
    bestDistortion_ = distortion;
    bestRate_ = rate;
    return true;
  }

  SubPelContext& c_;
  const typename std::remove_reference_t<decltype(SubPelPath<Sample>::Kernels(
      std::declval<SubPelContext&>()))>& k_;
  const dispatch::SubPelKernelSet<Sample>& own_;
  Sample* predWeighted_;
  Sample* predPlain_;
  MotionRecord& motion_;
  SearchPoint predictor_;
  int32_t x8_, y8_;
  int32_t firstQuadrant_;  // the partition's first 8x8 quadrant, x8 + 2 y8
  uint32_t quadrantBits_;  // its quadrants' bits q of a metric cache entry
  SubPelCost& cost_;
  int32_t list_;
  const PictureRecord& ref_;
  int32_t stride_;
  // The members from here on without an initializer are written by Run (the chroma ones by
  // PrepareChroma, the planes by PreparePlanes) before they are read: a refinement object runs once.
  const Sample* block_;   // the reference block at the integer vector
  const Sample* source_;  // the partition's source, stride 16
  int32_t mvX_, mvY_;     // the integer vector in quarter samples
  int32_t refIndexBits_;  // 2 RefBits(refIdx), the reference index's share of Rate
  int32_t lumaWeight_ = 32, lumaOffset_ = 0;
  int32_t chromaWeight_[2] = {1, 1}, chromaOffset_[2] = {0, 0};
  bool weighted_;
  int32_t bestSad_, bestTotal_, bestDistortion_, bestRate_;
  // The chroma measured in one pass (PrepareChroma): per component whether it is, its source and
  // reference plane; the block's position at the integer vector in eighth samples.
  bool chromaOnePass_[2];
  const Sample* chromaSource_[2];
  const Sample* chromaPlane_[2];
  int32_t chromaX_, chromaY_, chromaStride_;
  typename dispatch::SubPelKernelSet<Sample>::SatdChromaFn chromaKernel_;
  bool cbCrOnePass_;  // both components measured in one pass, by one call
  typename dispatch::SubPelKernelSet<Sample>::SatdCbCrFn cbCrKernel_;
  // Full, horizontal, vertical and centre samples at the block's top-left position.
  const Sample* planes_[4];
  int32_t planeStride_;
  alignas(64) Sample local_[kHalfPelPlaneRows * kHalfPelPlaneStride];
  alignas(64) Sample formed_[256];    // a candidate's prediction, stride 16
  const CandidateSource* candidate_;  // where the candidate being measured is read
  bool formedValid_ = false;          // formedAt_ holds the candidate being measured
  const Sample* formedAt_;            // its prediction: formed_ or a plane
  int32_t formedStride_;
  int32_t sadFactor_;                          // 64ths of a candidate's SAD that must stay below the best SAD
  SubPelMetricCache::Patch* patch_ = nullptr;  // of the integer vector, in the macroblock's cache
};

}  // namespace

void ResetHalfPelCaches(SubPelContext& c) {
  for (int list = 0; list < 2; ++list) {
    c.cache[list].refIdx = -1;
    c.cacheHigh[list].refIdx = -1;
  }
  if (SubPelMetricCache* m = c.metrics) {
    m->patchCount = 0;
  }
}

int32_t RefBits(int32_t refIdx) {
  if (refIdx <= 0) return 0;
  int32_t log2 = 0;
  while ((refIdx >> (log2 + 1)) != 0) ++log2;
  return 2 * log2 + 1;
}

namespace {

// One shape's refinement, its object in a frame of its own: the shapes' frames differ in size, and
// the small shapes, the most frequent, do not pay for the largest.
template <typename Sample, bool kSatd, int kW8, int kH8>
[[gnu::noinline]] void RefineShape(SubPelContext& c, Sample* predWeighted, Sample* predPlain,
                                   MotionRecord& motion, SearchPoint predictor, int32_t x8, int32_t y8,
                                   SubPelCost& cost, int32_t list) {
  Refiner<Sample, kSatd, kW8, kH8>(c, predWeighted, predPlain, motion, predictor, x8, y8, cost, list).Run();
}

// The refinement of a partition of w8 x h8 quadrants, by its shape.
template <typename Sample, bool kSatd>
void Refine(SubPelContext& c, Sample* predWeighted, Sample* predPlain, MotionRecord& motion,
            SearchPoint predictor, int32_t x8, int32_t y8, int32_t w8, int32_t h8, SubPelCost& cost,
            int32_t list) {
  switch (2 * (w8 - 1) + h8 - 1) {
    case 0:
      return RefineShape<Sample, kSatd, 1, 1>(c, predWeighted, predPlain, motion, predictor, x8, y8, cost,
                                              list);
    case 1:
      return RefineShape<Sample, kSatd, 1, 2>(c, predWeighted, predPlain, motion, predictor, x8, y8, cost,
                                              list);
    case 2:
      return RefineShape<Sample, kSatd, 2, 1>(c, predWeighted, predPlain, motion, predictor, x8, y8, cost,
                                              list);
    default:
      return RefineShape<Sample, kSatd, 2, 2>(c, predWeighted, predPlain, motion, predictor, x8, y8, cost,
                                              list);
  }
}

}  // namespace

void RefineSubPelSad(SubPelContext& c, uint8_t* predWeighted, uint8_t* predPlain, MotionRecord& motion,
                     SearchPoint predictor, int32_t x8, int32_t y8, int32_t w8, int32_t h8, SubPelCost& cost,
                     int32_t list) {
  Refine<uint8_t, false>(c, predWeighted, predPlain, motion, predictor, x8, y8, w8, h8, cost, list);
}
void RefineSubPelSatd(SubPelContext& c, uint8_t* predWeighted, uint8_t* predPlain, MotionRecord& motion,
                      SearchPoint predictor, int32_t x8, int32_t y8, int32_t w8, int32_t h8, SubPelCost& cost,
                      int32_t list) {
  Refine<uint8_t, true>(c, predWeighted, predPlain, motion, predictor, x8, y8, w8, h8, cost, list);
}
void RefineSubPelSadHigh(SubPelContext& c, uint16_t* predWeighted, uint16_t* predPlain, MotionRecord& motion,
                         SearchPoint predictor, int32_t x8, int32_t y8, int32_t w8, int32_t h8,
                         SubPelCost& cost, int32_t list) {
  Refine<uint16_t, false>(c, predWeighted, predPlain, motion, predictor, x8, y8, w8, h8, cost, list);
}
void RefineSubPelSatdHigh(SubPelContext& c, uint16_t* predWeighted, uint16_t* predPlain, MotionRecord& motion,
                          SearchPoint predictor, int32_t x8, int32_t y8, int32_t w8, int32_t h8,
                          SubPelCost& cost, int32_t list) {
  Refine<uint16_t, true>(c, predWeighted, predPlain, motion, predictor, x8, y8, w8, h8, cost, list);
}

}  // namespace tvh
