// The look-ahead's full-sample motion search for one 16x16 block: start vectors first, then a diamond or
// hexagon walk of at most eight steps and one refinement step, minimising SAD plus a vector cost at QP 25.
#ifndef TV_LOOKAHEAD_LA_MOTION_SEARCH_H
#define TV_LOOKAHEAD_LA_MOTION_SEARCH_H

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatcher.h"
#include "model/motion_search_tables.h"
#include "platform/cpu_features.h"

namespace tvh::__lib_inque__ {

inline constexpr int32_t kLaEarlyExit = 256;
inline constexpr int32_t kLaNoCost = 0xFFFFFFF;

struct LaSearchContext;

// The searches of one vector tier; each returns exactly what the search through the kernel table returns.
struct LaSearchKernels {
  // source: the block's first row, its rows sourceStride apart (in place in its picture, or 16 packed).
  int32_t (*search8)(LaSearchContext& context, const uint8_t* source, int32_t sourceStride,
                     const uint8_t* reference, SearchPoint* vector) = nullptr;
  int32_t (*search16)(LaSearchContext& context, const uint16_t* source, const uint16_t* reference,
                      SearchPoint* vector) = nullptr;  // samples of at most 10 bits
  const char* name = nullptr;                          // LaMotionSearch_ and the set
  // The kernel table's Activity4x4 of a 16x16 block of 8-bit samples read in place, its rows `stride`
  // apart (null: the block is packed for the kernel table).
  uint32_t (*activity8)(const uint8_t* source, int32_t stride) = nullptr;
};
const LaSearchKernels& LaSearchKernelsSse2();
const LaSearchKernels& LaSearchKernelsAvx2();

// The one vector-cost table the look-ahead reads (QP 25, first weight band) and its search pattern.
struct LaMotionCostTables {
  static constexpr int32_t kCentre = MotionSearchTables::kMvCostCentre;
  uint8_t cost[2 * kCentre + 1];
  MotionSearchTables pattern;  // the pattern points and their offsets for the frame and doubled strides
  const LaSearchKernels* tier = nullptr;  // the searches' vector tier (null: the kernel table)

  int32_t Cost(int32_t d) const { return cost[kCentre + d]; }
};

// Builds the cost table and the pattern (SearchMode 0..4) for a luma line size, and picks the best tier
// of the searches that `features` allows (null: none).
void LaMotionSearchInit(LaMotionCostTables* tables, int32_t patternIndex, int32_t lumaPitch,
                        const CpuFeatures* features = nullptr);

struct LaSearchContext {
  int32_t lineStep = 0;   // luma line size << decimation shift
  int32_t offsetSet = 0;  // 0 frame stride offsets, 1 doubled
  int32_t blockX = 0, blockY = 0;
  int32_t predictorX = 0, predictorY = 0;
  int32_t minX = 0, maxX = 0, minY = 0, maxY = 0;
  int32_t bestCost = kLaNoCost;
  const LaMotionCostTables* tables = nullptr;
  SearchPoint candidates[10] = {};
  int32_t candidateCount = 0;  // entry 0 is the predictor
  // The pattern's points and offsets for a line size, three turns of the ring so that a walk reaches one
  // turn either side without wrapping, kept between searches with the tables and the line size they were
  // made for (null: none yet).
  const LaMotionCostTables* ringTables = nullptr;
  int32_t ringStep = 0;
  SearchPoint ringPoints[24] = {};
  ptrdiff_t ringOffsets[24] = {};
};

// Returns the SAD of the best vector (without its vector cost) and stores the vector; the source block is
// packed, 16 samples a row.
int32_t LaMotionSearch8(LaSearchContext& context, const CSIMDDispatcher& kernels, const uint8_t* source,
                        const uint8_t* reference, SearchPoint* vector);
// The searches through the kernel table alone, whatever the tables' tier.
int32_t LaMotionSearch8Plain(LaSearchContext& context, const CSIMDDispatcher& kernels, const uint8_t* source,
                             const uint8_t* reference, SearchPoint* vector);
int32_t LaMotionSearch16Plain(LaSearchContext& context, const CSIMDDispatcher_16bit& kernels,
                              const uint16_t* source, const uint16_t* reference, SearchPoint* vector);
int32_t LaMotionSearch16(LaSearchContext& context, const CSIMDDispatcher_16bit& kernels,
                         const uint16_t* source, const uint16_t* reference, SearchPoint* vector);

}  // namespace tvh::__lib_inque__

#endif  // TV_LOOKAHEAD_LA_MOTION_SEARCH_H
