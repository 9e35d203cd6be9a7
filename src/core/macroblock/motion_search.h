// The integer motion search: for one partition, one list and one reference picture, the full-sample
// vector that minimises the block SAD plus a motion-vector cost from per-QP tables.
//
// It is a predictive pattern search: the start candidates (the rounded predictor and the neighbours'
// vectors) first, for 16x16 partitions optionally a coarse grid of far vectors, then a diamond or
// hexagon walk from the best point ending in one step of a 4-point diamond. A cost below the caller's
// exit threshold ends the candidate and grid stages at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatcher.h"
#include "model/motion_search_tables.h"
#include "model/plane_geometry.h"
#include "platform/allocator.h"
#include "platform/cpu_features.h"

namespace tvh {

struct MotionSearchContext;

// The ring of search pattern 0, the diamond of radius 2, in ring order: a measure that takes the whole
// ring at once gives its points' SADs in this order.
inline constexpr SearchPoint kDiamondRing[8] = {{0, 2},  {-1, 1}, {-2, 0}, {-1, -1},
                                                {0, -2}, {1, -1}, {2, 0},  {1, 1}};

// The searches of one vector tier, with the block shape and its SAD compiled into the search body: one
// call per search in place of a kernel call per point. Each returns exactly what the plain search through
// the instance's kernel table returns.
struct MotionSearchKernels {
  using SearchFn = int32_t (*)(MotionSearchContext* context, const uint8_t* source,
                               const uint8_t* referencePlane, SearchPoint* outVector);
  using SearchHighFn = int32_t (*)(MotionSearchContext* context, const uint16_t* source,
                                   const uint16_t* referencePlane, SearchPoint* outVector);
  // The shape's search with its cost band and minima, chosen once for every reference of a partition.
  using SelectFn = SearchFn (*)(const MotionSearchContext& context);
  SearchFn search8 = nullptr;
  SearchHighFn search16 = nullptr;  // samples of at most 10 bits
  SelectFn select8 = nullptr;
  const char* name = nullptr;  // SearchIntegerMotion_ and the set
};
const MotionSearchKernels& MotionSearchKernelsSse2();
const MotionSearchKernels& MotionSearchKernelsAvx2();
// The best set the feature word allows; null when it allows none (the plain search).
const MotionSearchKernels* SelectMotionSearchKernels(const CpuFeatures* features);

// The state of one search, a member of each macroblock encoder.
struct MotionSearchContext {
  int32_t qp = 0;
  int32_t fieldFlag = 0;   // field macroblock: stride doubled, offsets [1]
  int32_t lumaStride = 0;  // of the frame, in samples
  int32_t partX = 0;       // partition position in the addressed plane (field rows for field macroblocks)
  int32_t partY = 0;
  int32_t partWidth = 0;  // 8 or 16
  int32_t partHeight = 0;
  int32_t bestX = 0;  // best vector of the last search (full samples)
  int32_t bestY = 0;
  int32_t centreX = 0;  // the rounded, clipped predictor; vector costs are measured from it
  int32_t centreY = 0;
  int32_t minX = 0, maxX = 0, minY = 0, maxY = 0;  // the search window of full-sample vectors
  int32_t bestSearchCost = 0x0fffffff;
  int32_t exitThreshold = 0;
  int32_t gridEnabled = 0;
  const uint8_t* costRow = nullptr;  // centre of the motion-vector cost table in use
  bool freeVectors = false;          // costRow is the zero table of weight 0
  const MotionSearchTables* tables = nullptr;
  SearchPoint* candidates = nullptr;  // full-sample start vectors; entry 0 is replaced by the centre
  int32_t candidateCount = 0;
  dispatch::KernelTypes<uint8_t>::SadPackedRef metric8 = nullptr;
  uint16_t subPartitionMinima[8] = {};  // 16x16: quadrants, left and right halves, top and bottom halves
  // Whether a 16x16 search fills subPartitionMinima; without them it skips what cannot win.
  bool partitionMinima = true;
  dispatch::KernelTypes<uint16_t>::SadPackedRef metric16 = nullptr;
  // The instance's kernel tables.
  const CSIMDDispatcher* dispatcher8 = nullptr;
  const CSIMDDispatcher_16bit* dispatcher16 = nullptr;
  const MotionSearchKernels* kernels = nullptr;  // null: the plain search
  // The points of ringPattern at the row stride ringStride (null: none yet), kept between searches: entry
  // i + 2 is ring point i for walk indices -2 .. ring size + 1, wrapped onto the ring.
  struct RingStep {
    ptrdiff_t offset;
    int32_t dx, dy;
  };
  RingStep ringSteps[12] = {};
  const SearchPoint* ringPattern = nullptr;
  int32_t ringStride = 0;
};

// Cost tables for every QP and weight band, the grid for the picture width and the pattern.
// 0, or 2 when memory ran out. `allocate` and `free` are the instance's allocation pair.
int32_t BuildMvCostTables(MotionSearchTables* tables, const PlaneGeometry& luma, int32_t range,
                          int32_t patternIndex, AllocFn allocate);
void FreeMvCostTables(MotionSearchTables* tables, FreeFn free);
// One table of vector costs, ((length of se(4 k)) * weight >> 8) * lambda limited to 255, for k in
// -kMvCostCentre..kMvCostCentre; `centre` is the entry of k = 0. weight is in 1/256.
void FillMvCostTable(uint8_t* centre, int32_t weight, int32_t lambda);
// Pattern 0 diamond, 1 to 4 hexagons (settings SearchMode); offsets for the frame and doubled strides.
void SetSearchPattern(MotionSearchTables* tables, int32_t patternIndex, int32_t stride);

void InitMotionSearch(MotionSearchContext* context, const MotionSearchTables* tables,
                      const CSIMDDispatcher* dispatcher8, const CSIMDDispatcher_16bit* dispatcher16,
                      int32_t lumaStride, const MotionSearchKernels* kernels = nullptr);
void ReleaseMotionSearch(MotionSearchContext* context);
void SetMotionSearchQp(MotionSearchContext* context, int32_t qp, int32_t fieldFlag);
// w and h 8 or 16; weight picks the cost band (weight >> 10, limited to 0..3).
void SetupPartitionSearch(MotionSearchContext* context, int32_t x, int32_t y, int32_t w, int32_t h,
                          int32_t weight);

// Searches with the caller's centre, window, threshold, grid switch and candidates. source: the
// macroblock's packed luma at the partition (stride 16); referencePlane: sample (0, 0) of the plane the
// partition's position addresses. Returns the SAD of the best point; its vector goes to outVector.
int32_t SearchIntegerMotion(MotionSearchContext* context, const uint8_t* source,
                            const uint8_t* referencePlane, SearchPoint* outVector);
int32_t SearchIntegerMotionHigh(MotionSearchContext* context, const uint16_t* source,
                                const uint16_t* referencePlane, SearchPoint* outVector);
// The search that SearchIntegerMotion makes for the context's partition: its shape, cost band and minima
// are fixed by SetupPartitionSearch and partitionMinima, so that one choice serves every reference.
MotionSearchKernels::SearchFn IntegerMotionSearchOf(const MotionSearchContext* context);
// SearchIntegerMotion through the instance's kernel table alone, whatever the context's kernel set.
int32_t SearchIntegerMotionPlain(MotionSearchContext* context, const uint8_t* source,
                                 const uint8_t* referencePlane, SearchPoint* outVector);

}  // namespace tvh
