// Sub-sample refinement of a searched vector: half, then quarter samples around the integer search's
// result, each candidate measured on its exact interpolated (and, where the slice says so, weighted)
// prediction. The partition's final prediction is left in the list's prediction buffers.
//
// Half samples come from the planes a progressive reference frame keeps (core/refs/half_sample_planes.h),
// else from one HalfPelPlanes call per block (full, horizontal half, vertical half and centre planes with
// the standard's 6-tap filter); a quarter sample is the rounded average of the two plane samples that
// the standard's quarter-sample equations name, so the prediction equals a decoder's for the chosen
// vector.
#pragma once

#include <cstdint>

#include "core/macroblock/motion_compensation.h"
#include "core/macroblock/motion_prediction.h"
#include "dispatch/subpel_kernels.h"

namespace tvh {

// Rows of 128 samples: full samples at columns 0..31, horizontal halves at 32, vertical halves at 64,
// centres at 96; the block's top-left full sample at row 3, column 1.
inline constexpr int kHalfPelPlaneStride = 128;
inline constexpr int kHalfPelPlaneRows = 22;

template <typename Sample>
struct HalfPelCache {
  Sample* planes = nullptr;  // kHalfPelPlaneRows x kHalfPelPlaneStride samples
  SearchPoint vector = {};   // quarter samples
  int32_t refIdx = -1;       // -1: empty; set so at the start of every macroblock
  uint32_t refPicId = 0;
};

// Metrics of the candidates measured in one macroblock, by list, reference index and quarter-sample
// vector, each 8x8 quadrant apart: SAD and SATD of the luma prediction and the SATD of each chroma
// component. Both metrics are sums over 4x4 tiles and every prediction sample depends only on its
// position and the vector, so a partition's metric is the sum of its quadrants' and the partitionings
// of one macroblock share what they have measured. Valid for one macroblock's source and references:
// ResetHalfPelCaches empties it.
struct SubPelMetricCache {
  // A refinement visits offsets -3..3 quarter samples around its integer vector in each direction; the
  // refinements of one list, reference and integer vector share one patch of those 7 x 7 offsets.
  static constexpr int kPatchSide = 7;
  static constexpr int kPatchSlots = kPatchSide * kPatchSide;
  static constexpr int kPatches = 64;
  enum Metric { kSad, kSatd, kCb, kCr, kMetricCount };
  struct Entry {
    uint32_t valid;                    // bit 4 metric + q
    uint32_t values[kMetricCount][4];  // by metric, then quadrant q
  };
  struct Patch {
    uint64_t key;                // list, reference index and integer vector
    uint64_t live;               // bit: the offset's entry is in use, its valid word current
    Entry entries[kPatchSlots];  // by offset, (dy + 3) kPatchSide + dx + 3
  };
  int32_t patchCount = 0;
  Patch patches[kPatches];
};

struct SubPelCost {
  int32_t distortion = 0;
  int32_t rate = 0;
};

// What refinement reads of the macroblock encoder.
struct SubPelContext {
  MotionCompensationContext mc;            // position, field coding, references, weights, kernels
  const SubPelKernels* kernels = nullptr;  // the refinement's own; null: the reference kernels
  int32_t chromaFormatIdc = 1;
  int32_t subPelMode = 2;  // 0 full samples, 1 half, 2 quarter
  int32_t exactRdo = 0;
  int32_t satdChroma = 0;
  int32_t lambdaMode = 1;
  int32_t thrEarly = 0;   // 16x16
  int32_t thrEarly2 = 0;  // 16x8 and 8x16
  int32_t thrEarly3 = 0;  // 8x8
  int32_t fgoStrength = 0;
  SearchWindow window;
  // The macroblock's packed source: luma stride 16, chroma stride 8.
  const uint8_t* srcLuma = nullptr;
  const uint8_t* srcCb = nullptr;
  const uint8_t* srcCr = nullptr;
  const uint16_t* srcLumaHigh = nullptr;
  const uint16_t* srcCbHigh = nullptr;
  const uint16_t* srcCrHigh = nullptr;
  HalfPelCache<uint8_t> cache[2];
  HalfPelCache<uint16_t> cacheHigh[2];
  SubPelMetricCache* metrics = nullptr;  // null: every candidate is measured
};

// Empties both lists' plane caches and the metric cache; called at the start of every macroblock.
void ResetHalfPelCaches(SubPelContext& c);

// Bits of a reference index: 0 for 0, else 2 floor(log2 r) + 1.
int32_t RefBits(int32_t refIdx);

// motion: on entry the integer vector in full samples, on return in quarter samples. cost: on entry
// the integer search's SAD as distortion. predWeighted and predPlain: the list's 16x16 prediction
// buffers (stride 16), the partition written at row 8 y8, column 8 x8; predPlain holds it unweighted.
void RefineSubPelSad(SubPelContext& c, uint8_t* predWeighted, uint8_t* predPlain, MotionRecord& motion,
                     SearchPoint predictor, int32_t x8, int32_t y8, int32_t w8, int32_t h8, SubPelCost& cost,
                     int32_t list);
void RefineSubPelSatd(SubPelContext& c, uint8_t* predWeighted, uint8_t* predPlain, MotionRecord& motion,
                      SearchPoint predictor, int32_t x8, int32_t y8, int32_t w8, int32_t h8, SubPelCost& cost,
                      int32_t list);
void RefineSubPelSadHigh(SubPelContext& c, uint16_t* predWeighted, uint16_t* predPlain, MotionRecord& motion,
                         SearchPoint predictor, int32_t x8, int32_t y8, int32_t w8, int32_t h8,
                         SubPelCost& cost, int32_t list);
void RefineSubPelSatdHigh(SubPelContext& c, uint16_t* predWeighted, uint16_t* predPlain, MotionRecord& motion,
                          SearchPoint predictor, int32_t x8, int32_t y8, int32_t w8, int32_t h8,
                          SubPelCost& cost, int32_t list);

}  // namespace tvh
