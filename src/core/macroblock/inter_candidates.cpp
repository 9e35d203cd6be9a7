// The inter candidates of mode decision and the reference loop every inter search uses.
//
// Candidates compete here by metric cost (SAD or SATD of the prediction, the chroma metric with SATD,
// and a motion rate in units of the metric lambda); mode decision then codes and prices the ones offered.
// - Skip and direct: the P_Skip motion or the spatial direct motion, predicted as a decoder predicts it.
// - 16x16 of one list: the integer search over the list's references, then sub-sample refinement.
// - 16x16 of both lists: the average (or explicit weighting) of the two refined predictions.
// - Partitionings 16x8, 8x16 and 8x8: each partition searched, refined and predicted from the list or
//   lists that cost least.
// `bestInterCost`, the least metric cost of the macroblock so far, gates every further search.
#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/macroblock/inter_candidates.h"

namespace tvh {

namespace {

template <typename Sample>
struct InterPath;

template <>
struct InterPath<uint8_t> {
  static constexpr bool kHigh = false;
  static const dispatch::Slots8& Kernels(const MacroblockEncoder& e) { return *e.dispatcher8; }
  static const uint8_t* Src(const MacroblockEncoder& e) { return e.srcLuma; }
  static uint8_t* Pred(MacroblockEncoder& e) { return e.interPred8; }
  static uint8_t* PredChroma(MacroblockEncoder& e, int slot, int c) { return e.interChroma8[slot][c]; }
  static void SetPrediction(transform::LumaResidualRecord& r, const uint8_t* p) { r.prediction = p; }
  static uint8_t* Recon(LumaCandidate& l) { return l.reconstruction; }
  static void SetChroma(transform::ChromaResidualRecord& r, int c, const uint8_t* p) { r.prediction[c] = p; }
};

template <>
struct InterPath<uint16_t> {
  static constexpr bool kHigh = true;
  static const dispatch::Slots16& Kernels(const MacroblockEncoder& e) { return *e.dispatcher16; }
  static const uint16_t* Src(const MacroblockEncoder& e) { return e.srcLuma16; }
  static uint16_t* Pred(MacroblockEncoder& e) { return e.interPred16; }
  static uint16_t* PredChroma(MacroblockEncoder& e, int slot, int c) { return e.interChroma16[slot][c]; }
  static void SetPrediction(transform::LumaResidualRecord& r, const uint16_t* p) { r.prediction16 = p; }
  static uint16_t* Recon(LumaCandidate& l) { return l.reconstruction16; }
  static void SetChroma(transform::ChromaResidualRecord& r, int c, const uint16_t* p) {
    r.prediction16[c] = p;
  }
};

}  // namespace

MotionCompensationContext CompensationContextOf(const MacroblockEncoder& enc, bool high) {
  MotionCompensationContext c;
  c.lumaX = enc.lumaX;
  c.lumaRow = enc.lumaRow;
  c.fieldFlag = static_cast<int32_t>(enc.fieldFlag);
  c.mbaffFrame = static_cast<int32_t>(enc.mbaffFrame);
  c.mbFlags = enc.mbFlags & MB_FIELD;
  const bool bottomField = enc.mbaffFrame ? enc.fieldFlag && (enc.mbAddr & 1) : enc.bottomFieldPicture != 0;
  c.fieldParity = bottomField ? 2 : 0;
  // Reference planes share the geometry of the pictures they were reconstructed as; without one, the
  // strides are those of the planes coded into, as a frame.
  const PictureRecord& ref0 = *enc.refLists[0][0];
  const int32_t reconLuma = high ? enc.planes16.reconStride[0] : enc.planes8.reconStride[0];
  const int32_t reconChroma = high ? enc.planes16.reconStride[1] : enc.planes8.reconStride[1];
  c.lumaStride = ref0.lumaGeometry ? ref0.lumaGeometry->pitch : reconLuma >> enc.fieldFlag;
  c.chromaStride = ref0.chromaGeometry ? ref0.chromaGeometry->pitch : reconChroma >> enc.fieldFlag;
  c.refLists[0] = enc.refLists[0];
  c.refLists[1] = enc.refLists[1];
  c.weights[0] = enc.weights[0];
  c.weights[1] = enc.weights[1];
  c.dispatcher8 = enc.dispatcher8;
  c.dispatcher16 = enc.dispatcher16;
  return c;
}

namespace {

void PrepareMotionState(MacroblockEncoder& enc) {
  MotionPredictionState& s = enc.mvState;
  // The block neighbours are in place: macroblock start fills them in this record.
  s.mbaffFrame = static_cast<int32_t>(enc.mbaffFrame);
  s.mbFlags = enc.mbFlags & MB_FIELD;
  s.bSlice = static_cast<int32_t>(enc.bSlice);
  s.refCount[0] = enc.refCount[0];
  s.refCount[1] = enc.refCount[1];
  s.ownSideRefCount[0] = enc.ownSideRefCount[0];
  s.ownSideRefCount[1] = enc.ownSideRefCount[1];
  s.curMbInfo = enc.curMbInfo;
  // The search window (full samples): the picture plus half the border where vectors may point outside.
  const int f = static_cast<int>(enc.fieldFlag);
  const int w = 16 * enc.widthMbs;
  const int h = 16 * enc.heightMbs * (enc.fieldPicture ? 2 : 1);
  const int border = 32;
  const int range = enc.settings ? enc.settings->motion.SearchPattern : 8191;
  const bool outside = enc.sps->vui.motion_vectors_over_pic_boundaries_flag != 0;
  const int eh = outside ? border / 2 : 0;
  const int ev = enc.mbaffFrame || !outside ? 0 : (eh >> f) / 2;
  const int x = enc.lumaX;
  const int y = enc.lumaRow;
  s.searchWindow.minX = std::max(f - eh - x, -range);
  s.searchWindow.maxX = std::min(w + eh - 16 - f - x, range);
  s.searchWindow.minY = std::max(f - ev - y, -(range >> f));
  s.searchWindow.maxY = std::min((h >> f) + ev - 16 - f - y, range >> f);
}

template <typename Sample>
int64_t Metric16x16(const MacroblockEncoder& e, const Sample* a, const Sample* b) {
  const auto& k = InterPath<Sample>::Kernels(e);
  return e.useSatdMetric ? k.SatdPacked16x16(a, b) : k.SadPacked16x16(a, b);
}

}  // namespace

// Grain preservation in B slices: averaged and direct predictions smooth grain away, so their metric
// costs rise with the strength, except in pictures of class 2.
int64_t GrainTerm(const MacroblockEncoder& enc, int64_t cost) {
  const int g = enc.settings ? enc.settings->decision.FGOStrength : 0;
  if (!enc.bSlice || enc.pictureClass == 2 || g < 1) return 0;
  return (g * cost) / 512;
}

// The chroma metric of the whole macroblock under `motion`, compensated into the chroma slots, which
// then hold the chroma of that motion: coding the candidate reads it.
template <typename Sample>
int64_t WholeChromaMetric(MacroblockEncoder& enc, const MotionRecord (&motion)[2][4], int64_t lumaCost) {
  Sample* planes[2][2];
  const Sample* src[2];
  const MotionCompensationContext& c = enc.compensation;
  // Quadrants that move differently (direct motion) are compensated and priced block by block.
  const bool split = !UniformMotion(motion);
  if constexpr (InterPath<Sample>::kHigh) {
    planes[0][0] = enc.interChroma16[0][0], planes[0][1] = enc.interChroma16[0][1];
    planes[1][0] = enc.interChroma16[1][0], planes[1][1] = enc.interChroma16[1][1];
    src[0] = enc.srcCb16, src[1] = enc.srcCr16;
    if (split)
      (enc.chromaFormat == 1 ? MotionCompensateChroma420High : MotionCompensateChroma422High)(c, motion, 0, 0,
                                                                                              planes);
  } else {
    planes[0][0] = enc.interChroma8[0][0], planes[0][1] = enc.interChroma8[0][1];
    planes[1][0] = enc.interChroma8[1][0], planes[1][1] = enc.interChroma8[1][1];
    src[0] = enc.srcCb, src[1] = enc.srcCr;
    if (split)
      (enc.chromaFormat == 1 ? MotionCompensateChroma420 : MotionCompensateChroma422)(c, motion, 0, 0,
                                                                                      planes);
  }
  if (!split)
    MotionCompensateChromaPartition(c, static_cast<int32_t>(enc.chromaFormat), motion[0][0], motion[1][0], 0,
                                    0, 2, 2, planes);
  enc.interChromaOfLast = 0;
  enc.interChromaValid = 1;
  std::memcpy(enc.interChromaMotion, motion, sizeof(enc.interChromaMotion));
  const auto& k = InterPath<Sample>::Kernels(enc);
  const int rowsPerQuadrant = enc.chromaFormat == 2 ? 8 : 4;
  auto metric = [&](int comp, int qx, int qy, int qw, int qh) -> int64_t {
    const int o = 8 * rowsPerQuadrant * qy + 4 * qx;
    const int rows = rowsPerQuadrant * qh;
    const Sample* a = src[comp] + o;
    const Sample* b = planes[0][comp] + o;
    return enc.useSatdMetric ? (qw == 2 ? k.SatdW8 : k.SatdW4)(a, b, 8, 8, rows)
                             : (qw == 2 ? k.SadW8 : k.SadW4)(a, b, 8, 8, rows);
  };
  int64_t added = 0;
  if (split) {
    // In raster order, Cb before Cr.
    for (int b = 0; b < 4; ++b)
      for (int comp = 0; comp < 2 && lumaCost + added < kNoCost; ++comp)
        added += metric(comp, b & 1, b >> 1, 1, 1);
    return added;
  }
  for (int comp = 0; comp < 2 && lumaCost + added < kNoCost; ++comp) added += metric(comp, 0, 0, 2, 2);
  return added;
}

// The skip or direct motion and its metric cost, the prediction in the inter buffer; kNoCost + 1 when
// the motion may not be used.
template <typename Sample>
int64_t EvaluateInter16x16(MacroblockEncoder& enc) {
  constexpr int64_t kRefused = static_cast<int64_t>(kNoCost) + 1;
  if (!enc.interSlice || !enc.refLists[0] || (enc.bSlice && !enc.refLists[1])) return kRefused;
  PrepareMotionState(enc);
  MotionPredictionState& s = enc.mvState;
  PredictPartitionMotionVectors(s, 0, 0, 2, 2);
  if (enc.bSlice) {
    // The co-located motion of an MBAFF frame is the frame's, whose pairs are frame or field coded, for
    // frame and field macroblocks alike.
    const PictureRecord* colocated = enc.mbaffFrame ? enc.frameRefLists[1][0] : enc.refLists[1][0];
    s.colocated = colocated->motion;
    s.bottomFieldPicOrderInFramePresent =
        static_cast<int32_t>(enc.pps->bottom_field_pic_order_in_frame_present_flag);
    s.deltaPicOrderCntBottom = enc.deltaPicOrderCntBottom;
    if (!PredictDirectSpatialMotion(s)) return kRefused;
  } else if (!PredictSkipMotionVector(s)) {
    return kRefused;
  }
  for (int list = 0; list < 2; ++list)
    for (int q = 0; q < 4; ++q) {
      MotionRecord& m = s.predictedMotion[list][q];
      m.refPicId = m.refIdx < 0 ? 0 : enc.refPicIds[list] ? enc.refPicIds[list][m.refIdx] : 1;
    }
  const MotionCompensationContext& c = enc.compensation;
  Sample* pred = InterPath<Sample>::Pred(enc);
  Sample* dst[2] = {pred, InterPath<Sample>::Pred(enc) + 256};
  if constexpr (InterPath<Sample>::kHigh)
    MotionCompensateBiHigh(c, s.predictedMotion, dst);
  else
    MotionCompensateBi(c, s.predictedMotion, dst);
  int64_t cost = Metric16x16(enc, InterPath<Sample>::Src(enc), pred);
  if (enc.satdChroma && cost < kNoCost && (enc.chromaFormat == 1 || enc.chromaFormat == 2))
    cost += WholeChromaMetric<Sample>(enc, s.predictedMotion, cost);
  if (enc.bSlice) {
    // Direct motion costs no vector bits: a bonus of 10 lambdas in non-reference pictures, 5 otherwise.
    cost -= static_cast<int64_t>(10 >> enc.referencePicture) * enc.lambdaMode;
  } else if (enc.thrEarly < cost) {
    const SearchPoint p = s.mvPredictors[0][0];
    cost += static_cast<int64_t>(enc.lambdaMode) * (SeCodeLength(s.predictedMotion[0][0].mvX - p.dx) +
                                                    SeCodeLength(s.predictedMotion[0][0].mvY - p.dy));
  }
  return std::min<int64_t>(cost, kNoCost);
}

// The 16x16 motion in the encoder's candidate: each list's motion in all quadrants, coded against the
// predictor of its reference index, and the macroblock's search result for later neighbours.
void RecordWholeMotion(MacroblockEncoder& enc, const MotionRecord (&motion)[2][4], bool updateVectors) {
  const MotionPredictionState& s = enc.mvState;
  enc.partitionMode = 0;
  std::memcpy(enc.motion, motion, sizeof(enc.motion));
  for (int list = 0; list < 2; ++list) {
    for (int q = 0; q < 4; ++q) {
      const int32_t r = motion[list][q].refIdx;
      const SearchPoint p = MotionPredictorOf(s, list, r);
      enc.motionPredictors[list][q] = {p.dx, p.dy, r, 0};
    }
    if (updateVectors) {
      const MotionRecord& m = motion[list][0];
      enc.curMbInfo->mv16x16[list][0] = m.refIdx < 0 ? 0 : m.mvX;
      enc.curMbInfo->mv16x16[list][1] = m.refIdx < 0 ? 0 : m.mvY;
    }
  }
}

template <typename Sample>
int EvaluateSkipOf(MacroblockEncoder& enc) {
  const int64_t cost = EvaluateInter16x16<Sample>(enc);
  if (cost > kNoCost - 1) return 0;
  const bool better = cost < enc.bestInterCost;
  if (better) enc.bestInterCost = static_cast<int32_t>(cost);
  RecordWholeMotion(enc, enc.mvState.predictedMotion, better);
  Sample* pred = InterPath<Sample>::Pred(enc);
  InterPath<Sample>::SetPrediction(enc.luma[0].record, pred);
  InterPath<Sample>::SetPrediction(enc.luma[1].record, pred);
  return 1;
}

template int EvaluateSkipOf<uint8_t>(MacroblockEncoder& enc);
template int EvaluateSkipOf<uint16_t>(MacroblockEncoder& enc);

namespace {

// The second-best motion of a reference loop: list 1 is seeded from it.
struct RunnerUp {
  SearchPoint vector = {0, 0};
  int32_t refIdx = 0;
  int32_t distortion = kNoCost;
  int32_t rate = 0;
};

// Bits of a reference index in a search's motion rate: 0 for index 0, else len(ue(r - 1)), which is
// 2 floor(log2 r) + 1.
int32_t RefIndexRate(int32_t r) {
  return r <= 0 ? 0 : 2 * static_cast<int32_t>(std::bit_width(static_cast<uint32_t>(r))) - 1;
}

// A quarter-sample component to full samples, halves rounded away from zero.
int32_t RoundToFullSamples(int32_t v) {
  return v >= 0 ? (v + 2) / 4 : (v - 2) / 4;
}

bool HasLumaWeight(const MacroblockEncoder& enc, int32_t list, int32_t r) {
  const PredictionWeights* w = enc.weights[list];
  if (enc.mbaffFrame && enc.fieldFlag) r >>= 1;  // weights follow the frame list
  return w != nullptr && (w->lumaWeight[r] != 32 || w->lumaOffset[r] != 0);
}

uint16_t CostEntry(int32_t d) {
  return static_cast<uint16_t>(std::clamp(d, 0, 0xffff));
}

// What every reference's search of one partition shares, settled once per partition.
struct PartitionSearch {
  int32_t x8, y8, w8, h8;
  bool whole;            // 16x16
  bool partitionMinima;  // a 16x16 search that also leaves the minima of its partitions
  bool gridAlways;       // the coarse grid for every reference
  bool gridFirst;        // the coarse grid for reference 0 of a 16x16 partition
  bool skipBReferences;  // P slices that may not predict from B pictures kept for reference
  bool high;
  int32_t reconStride;  // of the luma coded into, for references without a geometry of their own
  const uint8_t* source8;
  const uint16_t* source16;
  MotionSearchKernels::SearchFn search8;  // the partition's search over 8-bit samples
};

PartitionSearch SetupReferenceSearches(MacroblockEncoder& enc, int32_t x8, int32_t y8, int32_t w8,
                                       int32_t h8) {
  const MotionPredictionState& s = enc.mvState;
  MotionSearchContext& c = enc.motionSearch;
  PartitionSearch p;
  p.x8 = x8, p.y8 = y8, p.w8 = w8, p.h8 = h8;
  p.whole = w8 == 2 && h8 == 2;
  const SearchWindow& w = s.searchWindow;
  c.minX = w.minX;
  c.maxX = w.maxX;
  c.minY = w.minY;
  c.maxY = w.maxY;
  const int64_t limit = p.whole ? enc.lambdaSad64 : (w8 == 2 || h8 == 2) ? enc.thrInter : enc.thrInter2;
  c.exitThreshold = static_cast<int32_t>(
      std::min<int64_t>((static_cast<int64_t>(w8 + h8) * s.neighbourInterCost) >> 2, limit));
  const bool allNeighbours = s.neighbourA[0].available && s.neighbourB[0].available && s.neighbourC.available;
  p.gridAlways = enc.referencePicture && !allNeighbours;
  p.gridFirst = p.whole && enc.referencePicture && enc.lambdaSad64 < s.neighbourInterCost;
  p.partitionMinima = p.whole && enc.subBlockMode >= 1;
  c.partitionMinima = p.partitionMinima;
  const int constrained = enc.settings ? enc.settings->motion.ConstrainedME : 0;
  p.skipBReferences = !enc.bSlice && constrained;
  p.high = enc.sps->HighBitDepth();
  p.reconStride = (p.high ? enc.planes16.reconStride[0] : enc.planes8.reconStride[0]) >> enc.fieldFlag;
  const int offset = 16 * 8 * y8 + 8 * x8;
  p.source8 = p.high ? nullptr : enc.srcLuma + offset;
  p.source16 = p.high ? enc.srcLuma16 + offset : nullptr;
  p.search8 = p.high ? nullptr : IntegerMotionSearchOf(&c);
  return p;
}

// The integer search of one list and reference for the partition `p`. 1 stops the reference loop (only
// with the fast reference decision).
[[gnu::always_inline]] inline int SearchReference(MacroblockEncoder& enc, const PartitionSearch& p,
                                                  int32_t list, int32_t r, RunnerUp& runnerUp) {
  if (r < 0) return 0;
  const PictureRecord& ref = *enc.refLists[list][r];
  if (p.skipBReferences && ref.codingType == kCodingBReference) return 0;
  const MotionPredictionState& s = enc.mvState;
  MotionSearchContext& c = enc.motionSearch;
  const SearchPoint predictor = MotionPredictorOf(s, list, r);
  c.centreX = std::clamp(RoundToFullSamples(predictor.dx), c.minX, c.maxX);
  c.centreY = std::clamp(RoundToFullSamples(predictor.dy), c.minY, c.maxY);
  const int slot = std::min(r, kSearchStartSlots - 1);
  c.candidates = enc.mvState.searchStarts[list][slot];
  c.candidateCount = s.searchStartCount[list][slot];
  c.gridEnabled = p.gridAlways || (p.gridFirst && r == 0) ? 1 : 0;
  c.lumaStride = ref.lumaGeometry ? ref.lumaGeometry->pitch : p.reconStride;
  const bool weighted = HasLumaWeight(enc, list, r);
  SearchPoint v{};
  int32_t d;
  if (p.high) {
    const uint16_t* plane = weighted && ref.weightedLuma16 ? ref.weightedLuma16 : ref.luma16;
    d = SearchIntegerMotionHigh(&c, p.source16, plane, &v);
  } else {
    const uint8_t* plane = weighted && ref.weightedLuma8 ? ref.weightedLuma8 : ref.luma8;
    d = p.search8(&c, p.source8, plane, &v);
  }
  if (p.partitionMinima) {
    uint16_t* costs = enc.partitionCosts[list];
    int32_t* refs = enc.partitionRefs[list];
    costs[0] = std::min(costs[0], CostEntry(d));
    // The search's minima: quadrants at 0..3, left and right halves at 4 and 5, upper and lower at 6
    // and 7; here upper and lower come first (entries 1 and 2), then left and right, then quadrants.
    static constexpr int kFrom[8] = {6, 7, 4, 5, 0, 1, 2, 3};
    const int entries = enc.subBlockMode >= 2 ? 8 : 4;
    for (int e = 0; e < entries; ++e) {
      const uint16_t m = c.subPartitionMinima[kFrom[e]];
      if (m < costs[1 + e]) {
        costs[1 + e] = m;
        refs[e] = r;
      }
    }
  }
  if (static_cast<int64_t>(d) >= static_cast<int64_t>(runnerUp.distortion) + runnerUp.rate) return 0;
  const int32_t rate = (static_cast<int32_t>(SeCodeLength(v.dx - c.centreX)) +
                        static_cast<int32_t>(SeCodeLength(v.dy - c.centreY)) + 2 * RefIndexRate(r)) *
                       enc.lambdaSad;
  const int64_t t = static_cast<int64_t>(d) + rate;
  MotionRecord& best = enc.bestMotion[list];
  SubPelCost& bestCost = enc.bestMotionCost[list];
  if (t < static_cast<int64_t>(bestCost.distortion) + bestCost.rate) {
    runnerUp = {{best.mvX, best.mvY}, best.refIdx, bestCost.distortion, bestCost.rate};
    best = {v.dx, v.dy, r, 0};
    bestCost = {d, rate};
  } else if (t < static_cast<int64_t>(runnerUp.distortion) + runnerUp.rate) {
    runnerUp = {v, r, d, rate};
  }
  return enc.fastMrme && t < c.exitThreshold ? 1 : 0;
}

// The reference loop of one partition: leaves each list's best motion and cost. Only list 0 is
// searched; list 1 (B pictures) is not decided yet.
void SearchPartitionReferences(MacroblockEncoder& enc, int32_t x8, int32_t y8, int32_t w8, int32_t h8) {
  const int64_t weight =
      ((static_cast<int64_t>(8 >> enc.useSatdMetric) - enc.satdChroma) * enc.bestInterCost) >> 3;
  SetupPartitionSearch(&enc.motionSearch, enc.lumaX + 8 * x8, enc.lumaRow + 8 * y8, 8 * w8, 8 * h8,
                       static_cast<int32_t>(std::clamp<int64_t>(weight, 0, INT32_MAX)));
  for (int list = 0; list < 2; ++list) {
    enc.bestMotion[list] = {0, 0, -1, 0};
    enc.bestMotionCost[list] = {kNoCost, 0};
  }
  RunnerUp runnerUp;
  const int32_t count = enc.refCount[0];
  if (count < 1) return;
  const PartitionSearch partition = SetupReferenceSearches(enc, x8, y8, w8, h8);
  int32_t last = count - 1;
  if (enc.fastMrme) {
    if (w8 == 2 && h8 == 2) {
      last = std::max(std::min(static_cast<int32_t>(enc.fieldFlag), last),
                      count - 2 + static_cast<int32_t>(enc.referencePicture));
    } else {
      const int entry = w8 == 2 ? y8 : h8 == 2 ? 2 + x8 : 4 + x8 + 2 * y8;
      const int32_t recorded = enc.partitionRefs[0][entry];
      last = recorded < 0 ? last : recorded;
    }
  }
  for (int32_t r = 0; r <= last && r < count; ++r)
    if (SearchReference(enc, partition, 0, r, runnerUp)) break;
  const int32_t count1 = enc.refCount[1];
  if (count1 <= 0) return;
  // List 1 starts from list 0's runner-up, its reference index mapped to list 1.
  const int32_t r0 = runnerUp.refIdx;
  int32_t q = r0 < 0 ? -1 : !enc.list1Swapped ? r0 + enc.ownSideRefCount[1] : r0 < 2 ? (r0 ^ 1) : r0;
  if (q >= count1) q = -1;
  enc.bestMotion[1] = {runnerUp.vector.dx, runnerUp.vector.dy, q, 0};
  enc.bestMotionCost[1] =
      q < 0 ? SubPelCost{kNoCost, 0} : SubPelCost{runnerUp.distortion, 2 * RefIndexRate(q) * enc.lambdaSad};
  int32_t last1 = std::max(count1 - enc.ownSideRefCount[0], 1) - 1;
  if (enc.fastMrme) {
    if (w8 == 2 && h8 == 2) {
      last1 = std::max(std::min(static_cast<int32_t>(enc.fieldFlag), last1),
                       last1 + static_cast<int32_t>(enc.referencePicture) - 1);
    } else {
      const int entry = w8 == 2 ? y8 : h8 == 2 ? 2 + x8 : 4 + x8 + 2 * y8;
      const int32_t recorded = enc.partitionRefs[1][entry];
      last1 = recorded < 0 ? last1 : recorded;
    }
  }
  for (int32_t r = 0; r <= last1 && r < count1; ++r)
    if (SearchReference(enc, partition, 1, r, runnerUp)) break;
}

using BiMetricEntry = MacroblockEncoder::BiMetricEntry;

// A list's motion as a key of the bi-prediction metrics: vector and reference index.
uint64_t BiMetricKey(const MotionRecord& m) {
  return static_cast<uint64_t>(static_cast<uint16_t>(m.mvX)) |
         static_cast<uint64_t>(static_cast<uint16_t>(m.mvY)) << 16 |
         static_cast<uint64_t>(static_cast<uint32_t>(m.refIdx)) << 32;
}

BiMetricEntry* FindBiMetrics(MacroblockEncoder& enc, int q, const uint64_t (&key)[2]) {
  constexpr uint32_t kWays = MacroblockEncoder::kBiMetricWays;
  const uint32_t count = std::min(enc.biMetricsAdded[q], kWays);
  for (uint32_t i = 0; i < count; ++i) {
    BiMetricEntry& e = enc.biMetrics[q][i];
    if (e.motion[0] == key[0] && e.motion[1] == key[1]) return &e;
  }
  return nullptr;
}

BiMetricEntry* AddBiMetrics(MacroblockEncoder& enc, int q, const uint64_t (&key)[2], uint32_t luma) {
  static_assert(std::has_single_bit(static_cast<uint32_t>(MacroblockEncoder::kBiMetricWays)));
  BiMetricEntry& e = enc.biMetrics[q][enc.biMetricsAdded[q]++ % MacroblockEncoder::kBiMetricWays];
  e = {{key[0], key[1]}, luma, {0, 0}, 0};
  return &e;
}

template <typename Sample>
const dispatch::SubPelKernelSet<Sample>& PartKernels(const MacroblockEncoder& enc) {
  const SubPelKernels& own = enc.subPelKernels ? *enc.subPelKernels : ReferenceSubPelKernels();
  if constexpr (InterPath<Sample>::kHigh)
    return own.k16;
  else
    return own.k8;
}

// The bi-prediction of the partition into dst (stride 16): both lists' predictions averaged, or weighted
// where a list's luma is.
template <typename Sample>
[[gnu::always_inline]] inline void FormBiPrediction(MacroblockEncoder& enc, int32_t x8, int32_t y8,
                                                    int32_t w8, int32_t h8, Sample* dst) {
  const auto& k = InterPath<Sample>::Kernels(enc);
  const int32_t r0 = enc.bestMotion[0].refIdx;
  const int32_t r1 = enc.bestMotion[1].refIdx;
  const int o = 16 * 8 * y8 + 8 * x8;
  const bool wide = w8 == 2;
  const int rows = 8 * h8;
  if (HasLumaWeight(enc, 0, r0) || HasLumaWeight(enc, 1, r1)) {
    const Sample* plain0;
    const Sample* plain1;
    if constexpr (InterPath<Sample>::kHigh)
      plain0 = enc.listPlain16[0], plain1 = enc.listPlain16[1];
    else
      plain0 = enc.listPlain8[0], plain1 = enc.listPlain8[1];
    const auto weight = [&](int list, int32_t r, bool offset) {
      const PredictionWeights* w = enc.weights[list];
      if (!w) return offset ? 0 : 32;
      return offset ? w->lumaOffset[r] : w->lumaWeight[r];
    };
    (wide ? k.WeightBiW16 : k.WeightBiW8)(dst + o, plain0 + o, plain1 + o, rows, 16, weight(0, r0, false),
                                          weight(0, r0, true), weight(1, r1, false), weight(1, r1, true), 32,
                                          6);
  } else {
    const Sample* pred0;
    const Sample* pred1;
    if constexpr (InterPath<Sample>::kHigh)
      pred0 = enc.listPred16[0], pred1 = enc.listPred16[1];
    else
      pred0 = enc.listPred8[0], pred1 = enc.listPred8[1];
    (wide ? k.AverageW16 : k.AverageW8)(dst + o, pred0 + o, pred1 + o, 16, 16, rows);
  }
}

// The chroma of the partition's bi-prediction from both lists' best motion, compensated into the chroma
// slots, and the SATD of each component's quadrants in raster order of the partition.
template <typename Sample>
void MeasureBiChromaParts(MacroblockEncoder& enc, int32_t x8, int32_t y8, int32_t w8, int32_t h8,
                          uint32_t (&parts)[2][4]) {
  Sample* planes[2][2];
  const Sample* src[2];
  if constexpr (InterPath<Sample>::kHigh) {
    planes[0][0] = enc.interChroma16[0][0], planes[0][1] = enc.interChroma16[0][1];
    planes[1][0] = enc.interChroma16[1][0], planes[1][1] = enc.interChroma16[1][1];
    src[0] = enc.srcCb16, src[1] = enc.srcCr16;
  } else {
    planes[0][0] = enc.interChroma8[0][0], planes[0][1] = enc.interChroma8[0][1];
    planes[1][0] = enc.interChroma8[1][0], planes[1][1] = enc.interChroma8[1][1];
    src[0] = enc.srcCb, src[1] = enc.srcCr;
  }
  MotionCompensateChromaPartition(enc.compensation, static_cast<int32_t>(enc.chromaFormat), enc.bestMotion[0],
                                  enc.bestMotion[1], x8, y8, w8, h8, planes);
  const bool whole = w8 == 2 && h8 == 2;
  enc.interChromaOfLast = 0;
  enc.interChromaValid = whole ? 1 : 0;
  if (whole) {
    for (int list = 0; list < 2; ++list)
      for (int q = 0; q < 4; ++q) enc.interChromaMotion[list][q] = enc.bestMotion[list];
  }
  const auto& own = PartKernels<Sample>(enc);
  const bool tall = enc.chromaFormat == 2;
  const int o = 8 * (tall ? 8 : 4) * y8 + 4 * x8;
  const auto kernel = w8 * h8 == 1 ? own.ChromaQuadrant(tall) : own.ChromaParts(tall, w8, h8);
  for (int comp = 0; comp < 2; ++comp) kernel(src[comp] + o, planes[0][comp] + o, 8, parts[comp]);
}

// The chroma metric added to a luma cost from both components' SATDs: Cr is left out once Cb brings
// the cost to kNoCost, as WholeChromaMetric leaves it out.
int64_t WithChroma(int64_t lumaCost, const int64_t (&sums)[2]) {
  return lumaCost + sums[0] < kNoCost ? sums[0] + sums[1] : sums[0];
}

// The metric cost of the partition's bi-prediction from both lists' searched predictions, with both
// motion rates. Where the luma cost and the rates reach `bound` already, the cost is that much: no
// chroma metric could bring it below the bound, and the chroma slots are left as they were. The whole
// macroblock's prediction is formed into dst (stride 16); a partition's need not be, and is formed by
// FormBiPrediction once it is chosen.
//
// A SATD is a sum over 4x4 blocks, so an unweighted bi-prediction is measured by quadrant, and a
// quadrant measured before in the decision with the same motion of both lists is priced from its sums
// without being predicted again. Partitions of each shape often settle on the same vectors. The whole
// macroblock's chroma is always compensated: coding the candidate reads it. The partition's place and
// size are constants, as in SearchPartition.
template <typename Sample, int32_t kX8, int32_t kY8, int32_t kW8, int32_t kH8>
int64_t MeasureBiPrediction(MacroblockEncoder& enc, Sample* dst, int64_t bound) {
  const auto& k = InterPath<Sample>::Kernels(enc);
  const bool whole = kW8 == 2 && kH8 == 2;
  const int o = 16 * 8 * kY8 + 8 * kX8;
  const Sample* src = InterPath<Sample>::Src(enc) + o;
  const int64_t rates = static_cast<int64_t>(enc.bestMotionCost[0].rate) + enc.bestMotionCost[1].rate;
  const bool chroma = enc.satdChroma && (enc.chromaFormat == 1 || enc.chromaFormat == 2);
  if (!enc.useSatdMetric || HasLumaWeight(enc, 0, enc.bestMotion[0].refIdx) ||
      HasLumaWeight(enc, 1, enc.bestMotion[1].refIdx)) {
    FormBiPrediction<Sample>(enc, kX8, kY8, kW8, kH8, dst);
    const bool wide = kW8 == 2;
    const int rows = 8 * kH8;
    int64_t cost = enc.useSatdMetric ? (wide ? k.SatdW16 : k.SatdW8)(src, dst + o, 16, 16, rows)
                                     : (wide ? k.SadW16 : k.SadW8)(src, dst + o, 16, 16, rows);
    if (chroma && cost < kNoCost && cost + rates < bound) {
      uint32_t parts[2][4];
      MeasureBiChromaParts<Sample>(enc, kX8, kY8, kW8, kH8, parts);
      int64_t sums[2] = {0, 0};
      for (int i = 0; i < kW8 * kH8; ++i) sums[0] += parts[0][i], sums[1] += parts[1][i];
      cost += WithChroma(cost, sums);
    }
    return cost + rates;
  }
  const uint64_t key[2] = {BiMetricKey(enc.bestMotion[0]), BiMetricKey(enc.bestMotion[1])};
  // The partition's quadrants: n of them from q0, step apart.
  const int n = kW8 * kH8;
  const int q0 = kX8 + 2 * kY8;
  const int step = kW8 == 2 ? 1 : 2;
  BiMetricEntry* entries[4] = {};
  // The whole macroblock is measured once a decision: it finds none.
  bool known = !whole;
  for (int i = 0; i < n && known; ++i) {
    entries[i] = FindBiMetrics(enc, q0 + step * i, key);
    known = entries[i] != nullptr;
  }
  const Sample* pred0;
  const Sample* pred1;
  if constexpr (InterPath<Sample>::kHigh)
    pred0 = enc.listPred16[0], pred1 = enc.listPred16[1];
  else
    pred0 = enc.listPred8[0], pred1 = enc.listPred8[1];
  if (whole) k.AverageW16(dst, pred0, pred1, 16, 16, 16);
  int64_t cost = 0;
  if (known) {
    for (int i = 0; i < n; ++i) cost += entries[i]->luma;
  } else {
    const auto& own = PartKernels<Sample>(enc);
    uint32_t parts[4];
    cost = whole ? own.SatdPacked16x16Quad(src, dst, 16, parts)
                 : own.LumaAveraged(kW8, kH8)(src, pred0 + o, pred1 + o, 16, parts);
    // Quadrants found already are entered again: their sums are the same.
    for (int i = 0; i < n; ++i) entries[i] = AddBiMetrics(enc, q0 + step * i, key, parts[i]);
  }
  if (chroma && cost < kNoCost && cost + rates < bound) {
    bool measured = !whole;
    for (int i = 0; i < n; ++i) measured = measured && entries[i]->withChroma;
    int64_t sums[2] = {0, 0};
    if (measured) {
      // The chroma slots are left as measuring a partition leaves them: holding no candidate's chroma.
      enc.interChromaOfLast = 0;
      enc.interChromaValid = 0;
      for (int i = 0; i < n; ++i) sums[0] += entries[i]->chroma[0], sums[1] += entries[i]->chroma[1];
    } else {
      uint32_t parts[2][4];
      MeasureBiChromaParts<Sample>(enc, kX8, kY8, kW8, kH8, parts);
      for (int i = 0; i < n; ++i) {
        entries[i]->chroma[0] = parts[0][i];
        entries[i]->chroma[1] = parts[1][i];
        entries[i]->withChroma = 1;
        sums[0] += parts[0][i], sums[1] += parts[1][i];
      }
    }
    cost += WithChroma(cost, sums);
  }
  return cost + rates;
}

void PrepareRefinement(MacroblockEncoder& enc) {
  SubPelContext& c = enc.subPel;
  c.mc = enc.compensation;
  c.kernels = enc.subPelKernels;
  c.chromaFormatIdc = static_cast<int32_t>(enc.chromaFormat);
  int mode = enc.settings ? enc.settings->motion.SubPelMode : 2;
  if (mode == 3) mode = enc.referencePicture ? 2 : 1;
  c.subPelMode = mode;
  c.exactRdo = static_cast<int32_t>(enc.exactRdo);
  c.satdChroma = static_cast<int32_t>(enc.satdChroma);
  c.lambdaMode = enc.lambdaMode;
  c.thrEarly = enc.thrEarly;
  c.thrEarly2 = enc.thrEarly2;
  c.thrEarly3 = enc.thrEarly3;
  c.fgoStrength = enc.settings ? enc.settings->decision.FGOStrength : 0;
  c.window = enc.mvState.searchWindow;
  c.srcLuma = enc.srcLuma;
  c.srcCb = enc.srcCb;
  c.srcCr = enc.srcCr;
  c.srcLumaHigh = enc.srcLuma16;
  c.srcCbHigh = enc.srcCb16;
  c.srcCrHigh = enc.srcCr16;
}

}  // namespace

int PrepareListSearch(MacroblockEncoder& enc) {
  if (!enc.searchTables || !enc.refLists[0] || (enc.bSlice && !enc.refLists[1])) return 0;
  GatherSearchStarts(enc.mvState);
  if (enc.thrEarly >= enc.bestInterCost) return 0;
  SearchPartitionReferences(enc, 0, 0, 2, 2);
  return 1;
}

template <typename Sample>
int EvaluateListCandidateOf(MacroblockEncoder& enc, int32_t list) {
  if (enc.thrEarly >= enc.bestInterCost) return 0;
  if (enc.bestMotion[list].refIdx < 0) return 0;
  constexpr bool kHigh = InterPath<Sample>::kHigh;
  PrepareRefinement(enc);
  MotionRecord m = enc.bestMotion[list];
  SubPelCost cost = enc.bestMotionCost[list];
  const SearchPoint p = MotionPredictorOf(enc.mvState, list, m.refIdx);
  Sample* pred;
  if constexpr (kHigh) {
    pred = enc.listPred16[list];
    (enc.useSatdMetric ? RefineSubPelSatdHigh : RefineSubPelSadHigh)(enc.subPel, pred, enc.listPlain16[list],
                                                                     m, p, 0, 0, 2, 2, cost, list);
  } else {
    pred = enc.listPred8[list];
    (enc.useSatdMetric ? RefineSubPelSatd : RefineSubPelSad)(enc.subPel, pred, enc.listPlain8[list], m, p, 0,
                                                             0, 2, 2, cost, list);
  }
  m.refPicId = enc.refPicIds[list] ? enc.refPicIds[list][m.refIdx] : 1;
  enc.bestMotion[list] = m;
  enc.bestMotionCost[list] = cost;
  const int64_t c = static_cast<int64_t>(cost.distortion) + cost.rate;
  if (c < enc.bestInterCost) {
    enc.bestInterCost = static_cast<int32_t>(c);
    enc.curMbInfo->mv16x16[list][0] = m.mvX;
    enc.curMbInfo->mv16x16[list][1] = m.mvY;
  }
  enc.partitionMode = 0;
  for (int l = 0; l < 2; ++l)
    for (int q = 0; q < 4; ++q) {
      enc.motion[l][q] = l == list ? m : MotionRecord{0, 0, -1, 0};
      enc.motionPredictors[l][q] =
          l == list ? MotionRecord{p.dx, p.dy, m.refIdx, 0} : MotionRecord{0, 0, -1, 0};
    }
  Sample* dst = InterPath<Sample>::Pred(enc);
  std::memcpy(dst, pred, 256 * sizeof(Sample));
  InterPath<Sample>::SetPrediction(enc.luma[0].record, dst);
  InterPath<Sample>::SetPrediction(enc.luma[1].record, dst);
  return 1;
}

template int EvaluateListCandidateOf<uint8_t>(MacroblockEncoder& enc, int32_t list);
template int EvaluateListCandidateOf<uint16_t>(MacroblockEncoder& enc, int32_t list);

template <typename Sample>
int EvaluateBiPredictionOf(MacroblockEncoder& enc) {
  if (enc.thrEarly >= enc.bestInterCost) return 0;
  if (enc.bestMotion[0].refIdx < 0 || enc.bestMotion[1].refIdx < 0) return 0;
  enc.partitionMode = 0;
  for (int list = 0; list < 2; ++list) {
    const MotionRecord& m = enc.bestMotion[list];
    const SearchPoint p = MotionPredictorOf(enc.mvState, list, m.refIdx);
    for (int q = 0; q < 4; ++q) {
      enc.motion[list][q] = m;
      enc.motionPredictors[list][q] = {p.dx, p.dy, m.refIdx, 0};
    }
  }
  Sample* dst = InterPath<Sample>::Pred(enc);
  const int64_t c = MeasureBiPrediction<Sample, 0, 0, 2, 2>(enc, dst, INT64_MAX);
  if (c < enc.bestInterCost) enc.bestInterCost = static_cast<int32_t>(c);
  InterPath<Sample>::SetPrediction(enc.luma[0].record, dst);
  InterPath<Sample>::SetPrediction(enc.luma[1].record, dst);
  return 1;
}

template int EvaluateBiPredictionOf<uint8_t>(MacroblockEncoder& enc);
template int EvaluateBiPredictionOf<uint16_t>(MacroblockEncoder& enc);

namespace {

// Where each partition's prediction lies: 0 list 0, 1 list 1, 2 both.
struct PartitionChoice {
  int32_t source = 0;
};

// One partition of a partitioning: search, refinement of each list, the choice between the lists and
// their bi-prediction, recorded in the macroblock's motion and the candidate's predictors. Returns the
// partition's metric cost. The partition's place and size are constants, so that its neighbours are
// chosen and its quadrants written without tests.
template <typename Sample, int32_t kX8, int32_t kY8, int32_t kW8, int32_t kH8>
int64_t SearchPartition(MacroblockEncoder& enc, PartitionChoice& choice) {
  constexpr bool kHigh = InterPath<Sample>::kHigh;
  MotionPredictionState& s = enc.mvState;
  PredictPartitionMotionVectorsAt<kX8, kY8, kW8, kH8>(s);
  SearchPartitionReferences(enc, kX8, kY8, kW8, kH8);
  int64_t cost[3] = {kNoCost, kNoCost, kNoCost};
  const int lists = enc.bSlice ? 2 : 1;
  for (int list = 0; list < lists; ++list) {
    MotionRecord& m = enc.bestMotion[list];
    if (m.refIdx < 0) continue;
    SubPelCost& c = enc.bestMotionCost[list];
    const SearchPoint p = MotionPredictorOf(s, list, m.refIdx);
    if constexpr (kHigh)
      (enc.useSatdMetric ? RefineSubPelSatdHigh : RefineSubPelSadHigh)(
          enc.subPel, enc.listPred16[list], enc.listPlain16[list], m, p, kX8, kY8, kW8, kH8, c, list);
    else
      (enc.useSatdMetric ? RefineSubPelSatd : RefineSubPelSad)(
          enc.subPel, enc.listPred8[list], enc.listPlain8[list], m, p, kX8, kY8, kW8, kH8, c, list);
    m.refPicId = enc.refPicIds[list] ? enc.refPicIds[list][m.refIdx] : 1;
    cost[list] = static_cast<int64_t>(c.distortion) + c.rate;
  }
  if (enc.bSlice && enc.bestMotion[0].refIdx >= 0 && enc.bestMotion[1].refIdx >= 0) {
    Sample* bi;
    if constexpr (kHigh)
      bi = enc.biPred16;
    else
      bi = enc.biPred8;
    // A single list wins a tie with both, and the grain term only raises a cost.
    cost[2] = MeasureBiPrediction<Sample, kX8, kY8, kW8, kH8>(enc, bi, std::min(cost[0], cost[1]));
    if (!kHigh) cost[2] += GrainTerm(enc, cost[2]);
  }
  // Ties: a single list wins over both, list 0 over list 1.
  int chosen = 0;
  if (cost[1] < cost[chosen]) chosen = 1;
  if (cost[2] < cost[chosen]) chosen = 2;
  choice.source = chosen;
  if (chosen == 2) {
    if constexpr (kHigh)
      FormBiPrediction<Sample>(enc, kX8, kY8, kW8, kH8, enc.biPred16);
    else
      FormBiPrediction<Sample>(enc, kX8, kY8, kW8, kH8, enc.biPred8);
  }
  // The partition's quadrants: kCount of them from kFirst, kStep apart.
  constexpr int kFirst = kX8 + 2 * kY8;
  constexpr int kCount = kW8 * kH8;
  constexpr int kStep = kW8 == 2 ? 1 : 2;
  for (int list = 0; list < 2; ++list) {
    const bool used = chosen == 2 || chosen == list;
    const MotionRecord& m = enc.bestMotion[list];
    const SearchPoint p = used ? MotionPredictorOf(s, list, m.refIdx) : SearchPoint{0, 0};
    const MotionRecord motion =
        used ? MotionRecord{m.mvX, m.mvY, m.refIdx, m.refPicId} : MotionRecord{0, 0, -1, 0};
    const MotionRecord predictor = used ? MotionRecord{p.dx, p.dy, m.refIdx, 0} : MotionRecord{0, 0, -1, 0};
    MotionRecord* const motionOut = enc.curMbInfo->motion[list];
    MotionRecord* const predictorOut = enc.motionPredictors[list];
    for (int i = 0; i < kCount; ++i) {
      motionOut[kFirst + kStep * i] = motion;
      predictorOut[kFirst + kStep * i] = predictor;
    }
  }
  return cost[chosen];
}

// The prediction of a partitioning in the inter buffer, partition by partition from the list or
// bi-prediction buffer that predicted it; the shape a constant, so that the rows are unrolled moves.
template <typename Sample, int kW8, int kH8>
void AssembleShape(MacroblockEncoder& enc, const PartitionChoice (&choices)[4]) {
  Sample* dst = InterPath<Sample>::Pred(enc);
  int i = 0;
  for (int y8 = 0; y8 < 2; y8 += kH8)
    for (int x8 = 0; x8 < 2; x8 += kW8) {
      const Sample* from;
      const int c = choices[i++].source;
      if constexpr (InterPath<Sample>::kHigh)
        from = c == 2 ? enc.biPred16 : enc.listPred16[c];
      else
        from = c == 2 ? enc.biPred8 : enc.listPred8[c];
#pragma GCC unroll 16
      for (int row = 8 * y8; row < 8 * (y8 + kH8); ++row)
        std::memcpy(dst + 16 * row + 8 * x8, from + 16 * row + 8 * x8, 8 * kW8 * sizeof(Sample));
    }
}

template <typename Sample>
void AssemblePartitions(MacroblockEncoder& enc, int kind, const PartitionChoice (&choices)[4]) {
  switch (kind) {
    case 0:
      AssembleShape<Sample, 2, 2>(enc, choices);
      break;
    case 1:
      AssembleShape<Sample, 2, 1>(enc, choices);
      break;
    case 2:
      AssembleShape<Sample, 1, 2>(enc, choices);
      break;
    default:
      AssembleShape<Sample, 1, 1>(enc, choices);
  }
}

// The sum of the partition costs of a partitioning into kW8 x kH8 quadrants, stopped once it reaches
// `bound`; `complete` when every partition was searched below it.
template <typename Sample, int kW8, int kH8>
int64_t SearchShape(MacroblockEncoder& enc, int64_t sum, int64_t bound, PartitionChoice (&choices)[4],
                    bool& complete) {
  constexpr int kAcross = 2 / kW8;
  constexpr int kPartitions = kAcross * (2 / kH8);
  // Partition i in raster order.
  const auto partition = [&]<int i>(std::integral_constant<int, i>) {
    constexpr int kX8 = kW8 * (i % kAcross);
    constexpr int kY8 = kH8 * (i / kAcross);
    sum += SearchPartition<Sample, kX8, kY8, kW8, kH8>(enc, choices[i]);
    return sum < bound;
  };
  complete = [&]<int... i>(std::integer_sequence<int, i...>) {
    return (partition(std::integral_constant<int, i>{}) && ...);
  }
  (std::make_integer_sequence<int, kPartitions>{});
  return sum;
}

template <typename Sample>
int64_t SearchPartitioning(MacroblockEncoder& enc, int kind, int64_t sum, int64_t bound,
                           PartitionChoice (&choices)[4], bool& complete) {
  switch (kind) {
    case 0:
      return SearchShape<Sample, 2, 2>(enc, sum, bound, choices, complete);
    case 1:
      return SearchShape<Sample, 2, 1>(enc, sum, bound, choices, complete);
    case 2:
      return SearchShape<Sample, 1, 2>(enc, sum, bound, choices, complete);
    default:
      return SearchShape<Sample, 1, 1>(enc, sum, bound, choices, complete);
  }
}

}  // namespace

bool SkipPartitionSearch(const MacroblockEncoder& enc) {
  if (!enc.fastSbme) return false;
  const int w = 16 * enc.widthMbs;
  const int h = 16 * enc.heightMbs * (enc.fieldPicture ? 2 : 1);
  if (!(enc.lumaX > 0 && enc.lumaX <= w - 17 && enc.lumaY >= 2 && enc.lumaY <= h - 17)) return false;
  if (enc.bestCost < (static_cast<int64_t>(16) * enc.lambdaRate6) << enc.bSlice) return true;
  const int32_t whole = std::min(enc.partitionCosts[0][0], enc.partitionCosts[1][0]);
  if (whole < static_cast<int64_t>(enc.lambdaSad64) << enc.bSlice) return true;
  int32_t most = 0;
  int32_t least = 0xffff;
  for (int q = 0; q < 4; ++q) {
    const int32_t m = std::min(enc.partitionCosts[0][5 + q], enc.partitionCosts[1][5 + q]);
    most = std::max(most, m);
    least = std::min(least, m);
  }
  return 28 * most < 32 * least;
}

template <typename Sample>
int SearchInterPartitionsOf(MacroblockEncoder& enc, int kind) {
  int64_t bound = kNoCost;
  if (enc.fastSbme) {
    const int64_t a = (17 * static_cast<int64_t>(enc.bestInterCost)) / 16;
    const int64_t b = (5 * ((enc.lambdaRate * enc.bestBits) << enc.useSatdMetric)) / 16;
    bound = std::min(a, b);
  }
  enc.partitionMode = kind;
  if (enc.mvState.startsPending) GatherSearchStarts(enc.mvState);
  AddOwnSearchStart(enc.mvState);
  PrepareRefinement(enc);
  PartitionChoice choices[4];
  bool complete;
  const int64_t start = kind == 3 ? (static_cast<int64_t>(4) * enc.lambdaMode) << enc.bSlice : 0;
  const int64_t sum = SearchPartitioning<Sample>(enc, kind, start, bound, choices, complete);
  if (!complete || sum >= bound) return 0;
  std::memcpy(enc.motion, enc.curMbInfo->motion, sizeof(enc.motion));
  Sample* dst = InterPath<Sample>::Pred(enc);
  AssemblePartitions<Sample>(enc, kind, choices);
  InterPath<Sample>::SetPrediction(enc.luma[0].record, dst);
  InterPath<Sample>::SetPrediction(enc.luma[1].record, dst);
  if (sum < enc.bestInterCost) enc.bestInterCost = static_cast<int32_t>(sum);
  return 1;
}

template int SearchInterPartitionsOf<uint8_t>(MacroblockEncoder& enc, int kind);
template int SearchInterPartitionsOf<uint16_t>(MacroblockEncoder& enc, int kind);

template <typename Sample>
int SearchSubPartitionsOf(MacroblockEncoder& enc, int kinds) {
  int64_t bound = kNoCost;
  if (enc.fastSbme) {
    const int64_t b = ((enc.lambdaRate * enc.bestBits) << enc.useSatdMetric) * 4 / 16;
    bound = std::min<int64_t>(enc.bestInterCost, b);
  }
  if (enc.mvState.startsPending) GatherSearchStarts(enc.mvState);
  AddOwnSearchStart(enc.mvState);
  PrepareRefinement(enc);
  int order[3];
  int n = 0;
  if (kinds != 4) {
    order[n++] = kinds;
  } else {
    if (enc.subBlockMode >= 2) order[n++] = 3;
    order[n++] = 2;
    order[n++] = 1;
  }
  int keptKind = -1;
  int64_t keptCost = kNoCost;
  MotionRecord keptMotion[2][4];
  MotionRecord keptPredictors[2][4];
  for (int i = 0; i < n; ++i) {
    const int kind = order[i];
    enc.partitionMode = kind;
    PartitionChoice choices[4];
    bool complete;
    const int64_t sum = SearchPartitioning<Sample>(enc, kind, 0, bound, choices, complete);
    if (kind == 3 && sum >= bound) return 0;  // 8x16 and 16x8 are not searched either
    const int64_t total = sum + (kind == 3 ? (static_cast<int64_t>(4) * enc.lambdaMode) << enc.bSlice : 0);
    if (!complete || total >= bound) continue;
    // Accepted: it replaces any kind accepted before it.
    keptKind = kind;
    keptCost = total;
    std::memcpy(keptMotion, enc.curMbInfo->motion, sizeof(keptMotion));
    std::memcpy(keptPredictors, enc.motionPredictors, sizeof(keptPredictors));
    AssemblePartitions<Sample>(enc, kind, choices);
  }
  if (keptKind < 0) return 0;
  enc.partitionMode = keptKind;
  std::memcpy(enc.motion, keptMotion, sizeof(enc.motion));
  std::memcpy(enc.motionPredictors, keptPredictors, sizeof(enc.motionPredictors));
  Sample* dst = InterPath<Sample>::Pred(enc);
  InterPath<Sample>::SetPrediction(enc.luma[0].record, dst);
  InterPath<Sample>::SetPrediction(enc.luma[1].record, dst);
  if (keptCost < enc.bestInterCost) enc.bestInterCost = static_cast<int32_t>(keptCost);
  return 1;
}

template int SearchSubPartitionsOf<uint8_t>(MacroblockEncoder& enc, int kinds);
template int SearchSubPartitionsOf<uint16_t>(MacroblockEncoder& enc, int kinds);

template <typename Sample>
int SearchInter16x16Of(MacroblockEncoder& enc) {
  constexpr bool kHigh = InterPath<Sample>::kHigh;
  int64_t skip = EvaluateInter16x16<Sample>(enc);
  if (!kHigh && skip < kNoCost) skip += GrainTerm(enc, skip);
  const bool skipUsable = skip < kNoCost;
  if (!enc.refLists[0] || (enc.bSlice && !enc.refLists[1])) return -1;
  MotionPredictionState& s = enc.mvState;  // prepared by the skip or direct evaluation
  const bool search = enc.searchTables && !(skipUsable && enc.thrEarly >= skip);
  if (search)
    GatherSearchStarts(s);
  else
    s.startsPending = 1;
  int64_t cost[4] = {skipUsable ? skip : kNoCost, kNoCost, kNoCost, kNoCost};  // skip, list 0, list 1, bi
  if (search) {
    SearchPartitionReferences(enc, 0, 0, 2, 2);
    PrepareRefinement(enc);
    for (int list = 0; list <= static_cast<int>(enc.bSlice); ++list) {
      MotionRecord& m = enc.bestMotion[list];
      if (m.refIdx < 0) continue;
      SubPelCost& c = enc.bestMotionCost[list];
      const SearchPoint p = MotionPredictorOf(s, list, m.refIdx);
      if constexpr (kHigh)
        (enc.useSatdMetric ? RefineSubPelSatdHigh : RefineSubPelSadHigh)(
            enc.subPel, enc.listPred16[list], enc.listPlain16[list], m, p, 0, 0, 2, 2, c, list);
      else
        (enc.useSatdMetric ? RefineSubPelSatd : RefineSubPelSad)(
            enc.subPel, enc.listPred8[list], enc.listPlain8[list], m, p, 0, 0, 2, 2, c, list);
      m.refPicId = enc.refPicIds[list] ? enc.refPicIds[list][m.refIdx] : 1;
      cost[1 + list] = static_cast<int64_t>(c.distortion) + c.rate;
    }
    if (enc.bSlice && enc.bestMotion[0].refIdx >= 0 && enc.bestMotion[1].refIdx >= 0) {
      Sample* bi;
      if constexpr (kHigh)
        bi = enc.biPred16;
      else
        bi = enc.biPred8;
      cost[3] = MeasureBiPrediction<Sample, 0, 0, 2, 2>(enc, bi, INT64_MAX);
      cost[3] += GrainTerm(enc, cost[3]);
    }
  }
  // Ties: skip or direct over any searched one, a single list over both, list 0 over list 1.
  int chosen = 0;
  for (int k = 1; k < 4; ++k)
    if (cost[k] < cost[chosen]) chosen = k;
  if (cost[chosen] >= kNoCost && !(chosen == 0 && skipUsable)) return -1;  // nothing to predict from
  Sample* dst = InterPath<Sample>::Pred(enc);
  if (chosen == 0) {
    RecordWholeMotion(enc, s.predictedMotion, false);
  } else {
    MotionRecord motion[2][4];
    for (int list = 0; list < 2; ++list) {
      const bool used = chosen == 3 || chosen == 1 + list;
      for (int q = 0; q < 4; ++q) motion[list][q] = used ? enc.bestMotion[list] : MotionRecord{0, 0, -1, 0};
    }
    RecordWholeMotion(enc, motion, false);
    const Sample* from;
    if constexpr (kHigh)
      from = chosen == 3 ? enc.biPred16 : enc.listPred16[chosen - 1];
    else
      from = chosen == 3 ? enc.biPred8 : enc.listPred8[chosen - 1];
    std::memcpy(dst, from, 256 * sizeof(Sample));
  }
  InterPath<Sample>::SetPrediction(enc.luma[0].record, dst);
  InterPath<Sample>::SetPrediction(enc.luma[1].record, dst);
  if (cost[chosen] < enc.bestInterCost) enc.bestInterCost = static_cast<int32_t>(cost[chosen]);
  for (int list = 0; list < 2; ++list) {
    const MotionRecord& m = enc.motion[list][0];
    enc.curMbInfo->mv16x16[list][0] = m.refIdx < 0 ? 0 : m.mvX;
    enc.curMbInfo->mv16x16[list][1] = m.refIdx < 0 ? 0 : m.mvY;
  }
  return chosen == 0 ? 1 : 0;
}

template int SearchInter16x16Of<uint8_t>(MacroblockEncoder& enc);
template int SearchInter16x16Of<uint16_t>(MacroblockEncoder& enc);

}  // namespace tvh
