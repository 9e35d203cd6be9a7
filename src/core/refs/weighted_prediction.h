// Explicit weighted-prediction estimation: luma weight and offset from the means and mean absolute
// deviations of the current picture and the reference, chroma offsets from the chroma means, and the
// weighted copy of the reference's luma that motion search compares against. Luma denominator 5 (32 is
// unity); chroma weights are 1 with denominator 0.
#pragma once

#include <cstdint>

#include "dispatch/dispatcher.h"
#include "model/picture_job.h"
#include "model/picture_record.h"

namespace tvh {

inline constexpr int32_t kLumaLog2WeightDenominator = 5;
inline constexpr int32_t kUnitLumaWeight = 1 << kLumaLog2WeightDenominator;

// The plane sums and the weighted copy run on the given kernel tables (the reference kernels by default).
void EstimateWeights(PictureJob* picture, PictureRecord* reference, uint32_t list, uint32_t index,
                     const CSIMDDispatcher& kernels = ReferenceSIMDDispatcher());
void EstimateWeightsHigh(PictureJob* picture, PictureRecord* reference, uint32_t list, uint32_t index,
                         uint32_t lumaBitDepth, uint32_t chromaBitDepth,
                         const CSIMDDispatcher_16bit& kernels = ReferenceSIMDDispatcher16());

}  // namespace tvh
