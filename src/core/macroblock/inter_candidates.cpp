// The skip candidate of P slices and the coding of an inter prediction with its transform variants.
//
// The P_Skip motion is predicted as a decoder predicts it, priced in the metric domain, and then coded
// with each allowed transform and without luma residual; the candidate becomes P_Skip when nothing is
// coded and P_L0_16x16 with the skip vector otherwise. Searched vectors, partitions and B slices are not
// decided yet.
#include <algorithm>
#include <cstring>

#include "core/macroblock/entropy_estimates.h"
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

MotionCompensationContext CompensationContext(const MacroblockEncoder& enc, bool high) {
  MotionCompensationContext c;
  c.lumaX = enc.lumaX;
  c.lumaRow = enc.lumaRow;
  c.fieldFlag = static_cast<int32_t>(enc.fieldPicture);
  c.mbFlags = enc.mbFlags & MB_FIELD;
  const PictureRecord& ref0 = *enc.refLists[0][0];
  const int32_t reconLuma = high ? enc.planes16.reconStride[0] : enc.planes8.reconStride[0];
  const int32_t reconChroma = high ? enc.planes16.reconStride[1] : enc.planes8.reconStride[1];
  c.lumaStride = ref0.lumaGeometry ? ref0.lumaGeometry->pitch : reconLuma >> enc.fieldPicture;
  c.chromaStride = ref0.chromaGeometry ? ref0.chromaGeometry->pitch : reconChroma >> enc.fieldPicture;
  c.refLists[0] = enc.refLists[0];
  c.refLists[1] = enc.refLists[1];
  c.weights[0] = enc.weights[0];
  c.weights[1] = enc.weights[1];
  c.dispatcher8 = enc.dispatcher8;
  c.dispatcher16 = enc.dispatcher16;
  return c;
}

void PrepareMotionState(MacroblockEncoder& enc) {
  MotionPredictionState& s = enc.mvState;
  std::memcpy(s.neighbourA, enc.neighbourA, sizeof(s.neighbourA));
  std::memcpy(s.neighbourB, enc.neighbourB, sizeof(s.neighbourB));
  std::memcpy(s.neighbourD, enc.neighbourD, sizeof(s.neighbourD));
  s.neighbourC = enc.neighbourC;
  s.mbaffFrame = static_cast<int32_t>(enc.mbaffFrame);
  s.mbFlags = enc.mbFlags & MB_FIELD;
  s.bSlice = static_cast<int32_t>(enc.bSlice);
  s.refCount[0] = enc.refCount[0];
  s.refCount[1] = enc.refCount[1];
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

template <typename Sample>
int EvaluateSkipOf(MacroblockEncoder& enc) {
  if (enc.sliceType != kSliceP || !enc.refLists[0]) return 0;
  PrepareMotionState(enc);
  MotionPredictionState& s = enc.mvState;
  PredictPartitionMotionVectors(s, 0, 0, 2, 2);
  if (!PredictSkipMotionVector(s)) return 0;
  for (int q = 0; q < 4; ++q) s.predictedMotion[0][q].refPicId = enc.refPicIds[0] ? enc.refPicIds[0][0] : 1;
  const MotionCompensationContext c = CompensationContext(enc, InterPath<Sample>::kHigh);
  Sample* pred = InterPath<Sample>::Pred(enc);
  Sample* dst[2] = {pred, InterPath<Sample>::Pred(enc) + 256};
  if constexpr (InterPath<Sample>::kHigh)
    MotionCompensateBiHigh(c, s.predictedMotion, dst);
  else
    MotionCompensateBi(c, s.predictedMotion, dst);
  int64_t cost = Metric16x16(enc, InterPath<Sample>::Src(enc), pred);
  if (enc.thrEarly < cost) {
    const SearchPoint p = s.mvPredictors[0][0];
    cost += static_cast<int64_t>(enc.lambdaMode) *
            (SeLength(s.predictedMotion[0][0].mvX - p.dx) + SeLength(s.predictedMotion[0][0].mvY - p.dy));
  }
  cost = std::min<int64_t>(cost, kNoCost);
  if (cost < enc.bestInterCost) {
    enc.bestInterCost = static_cast<int32_t>(cost);
    enc.curMbInfo->mv16x16[0][0] = s.predictedMotion[0][0].mvX;
    enc.curMbInfo->mv16x16[0][1] = s.predictedMotion[0][0].mvY;
  }
  std::memcpy(enc.motion, s.predictedMotion, sizeof(enc.motion));
  for (int list = 0; list < 2; ++list)
    for (int q = 0; q < 4; ++q) {
      const int32_t r = s.predictedMotion[list][q].refIdx;
      const SearchPoint p = r >= 0 ? s.mvPredictors[list][r] : SearchPoint{0, 0};
      enc.motionPredictors[list][q] = {p.dx, p.dy, r, 0};
    }
  InterPath<Sample>::SetPrediction(enc.luma[0].record, pred);
  InterPath<Sample>::SetPrediction(enc.luma[1].record, pred);
  return 1;
}

template int EvaluateSkipOf<uint8_t>(MacroblockEncoder& enc);
template int EvaluateSkipOf<uint16_t>(MacroblockEncoder& enc);

}  // namespace tvh
