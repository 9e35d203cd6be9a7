// Motion-vector prediction (H.264 clause 8.4.1.3), the P_Skip vector (8.4.1.1), spatial direct motion
// (8.4.1.2.2) and the start points of the integer motion search, for the macroblock being decided.
// Motion is kept per 8x8 quadrant; a neighbouring 4x4 block stands for the quadrant that holds it.
#pragma once

#include <cstdint>

#include "model/macroblock_info.h"
#include "model/motion_search_tables.h"

namespace tvh {

// One neighbouring 4x4 block position (the standard's neighbouring-location process, MBAFF included).
struct NeighbourRef {
  const MacroblockInfo* mb = nullptr;  // the macroblock holding the block
  uint8_t available = 0;  // exists in the same slice and is coded, or lies inside the current macroblock
  uint8_t x4 = 0;         // block column and row inside that macroblock, 0..3
  uint8_t y4 = 0;
  uint8_t intra = 0;
  uint8_t usable = 0;
};

struct SearchWindow {
  int32_t minX = 0, maxX = 0, minY = 0, maxY = 0;  // full-sample vectors
};

inline constexpr int kSearchStartSlots = 4;  // reference index r uses slot min(r, 3)
inline constexpr int kSearchStartsPerSlot = 8;
inline constexpr int kMaxPredictorRefs = 32;

// What prediction reads and writes of the macroblock being decided.
struct MotionPredictionState {
  NeighbourRef neighbourA[16];  // per 4x4 block (x4 + 4 y4): left, upper and upper-left neighbour block
  NeighbourRef neighbourB[16];
  NeighbourRef neighbourD[16];
  NeighbourRef neighbourC;  // above and to the right of the macroblock
  int32_t mbaffFrame = 0;
  uint32_t mbFlags = 0;  // MB_FIELD of the macroblock being decided
  int32_t bSlice = 0;
  int32_t refCount[2] = {};         // num_ref_idx_lX_active
  int32_t ownSideRefCount[2] = {};  // leading references with start candidates of their own
  SearchWindow searchWindow;
  const MacroblockInfo* curMbInfo = nullptr;
  // Spatial direct: the motion store of RefPicList1[0], addressed like the current picture.
  const MacroblockMotionRecord* colocated = nullptr;
  int32_t colocatedLongTerm = 0;  // a long-term RefPicList1[0] has no zero co-located motion
  int32_t bottomFieldPicOrderInFramePresent = 0;
  int32_t deltaPicOrderCntBottom = 0;

  // Results.
  SearchPoint mvPredictors[2][kMaxPredictorRefs];  // quarter samples, per list and reference index
  MotionRecord predictedMotion[2][4];              // P_Skip or direct motion
  SearchPoint searchStarts[2][kSearchStartSlots][kSearchStartsPerSlot];  // full samples
  int32_t searchStartCount[2][kSearchStartSlots] = {};
  int32_t neighbourInterCost = 0x0fffffff;
  // The 16x16 search was left out and the start candidates not gathered: a partition search gathers them.
  int32_t startsPending = 0;
};

// The median predictor of `motion.refIdx` from A, B, C into motion's vector; nothing for refIdx < 0.
void PredictMotionVector(const MotionPredictionState& s, MotionRecord& motion, int32_t list,
                         const NeighbourRef& a, const NeighbourRef& b, const NeighbourRef& c);
// Predictors of every reference index of every active list for the partition at quadrant (x8, y8) of
// w8 x h8 quadrants.
void PredictPartitionMotionVectors(MotionPredictionState& s, int32_t x8, int32_t y8, int32_t w8, int32_t h8);
// The same for a partition whose place and size are constants, with its neighbours chosen at compile time.
// Instances for every partition of 16x16, 16x8, 8x16 and 8x8.
template <int32_t kX8, int32_t kY8, int32_t kW8, int32_t kH8>
void PredictPartitionMotionVectorsAt(MotionPredictionState& s);
// The predictor a list's motion is coded against; (0, 0) for a list that is not used (refIdx < 0).
inline SearchPoint MotionPredictorOf(const MotionPredictionState& s, int32_t list, int32_t refIdx) {
  if (refIdx < 0 || refIdx >= kMaxPredictorRefs) return {0, 0};
  return s.mvPredictors[list][refIdx];
}
// P_Skip motion into predictedMotion; false when the skip candidate may not be evaluated.
bool PredictSkipMotionVector(MotionPredictionState& s);
// Spatial direct motion into predictedMotion; false when the direct candidate may not be evaluated. It
// follows PredictPartitionMotionVectors(s, 0, 0, 2, 2) of the same macroblock, whose predictors are the
// vectors of its reference indices.
bool PredictDirectSpatialMotion(MotionPredictionState& s);
// Start candidates before the 16x16 search, and with the macroblock's own 16x16 result after it.
void GatherSearchStarts(MotionPredictionState& s);
void AddOwnSearchStart(MotionPredictionState& s);
void ExtendSearchStarts(MotionPredictionState& s);
void ExtendSearchStartsForList(MotionPredictionState& s, int32_t list, int32_t count);

}  // namespace tvh
