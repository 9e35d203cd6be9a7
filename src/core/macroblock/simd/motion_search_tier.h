// The integer motion search of one vector tier: the search body over the measure of the partition's shape,
// for 8-bit and for 16-bit samples. Included once by the file of each instruction set.
#pragma once

#include "core/macroblock/motion_search_body.h"
#include "core/macroblock/simd/search_measures.h"
#include "core/macroblock/simd/search_measures_high.h"

namespace tvh {
namespace {

template <class Measure>
int32_t RunWith(MotionSearchContext* context, const uint8_t* referencePlane, Measure measure,
                SearchPoint* outVector) {
  return RunSearch(context, referencePlane, measure, outVector);
}

// The search of the context's partition shape.
int32_t SearchTier(MotionSearchContext* context, const uint8_t* source, const uint8_t* referencePlane,
                   SearchPoint* outVector) {
  const MotionSearchContext& c = *context;
  if (c.partWidth == 16) {
    if (c.partHeight == 8)
      return RunWith(context, referencePlane, Measure16<8, false>(source, nullptr), outVector);
    if (c.partitionMinima)
      return RunWith(context, referencePlane, Measure16<16, true>(source, c.subPartitionMinima), outVector);
    return RunWith(context, referencePlane, Measure16<16, false>(source, nullptr), outVector);
  }
  if (c.partHeight == 16) return RunWith(context, referencePlane, Measure8<16>(source), outVector);
  return RunWith(context, referencePlane, Measure8<8>(source), outVector);
}

template <int kWidth, int kHeight, bool kMinima>
int32_t RunHigh(MotionSearchContext* context, const uint16_t* source, const uint16_t* referencePlane,
                SearchPoint* outVector) {
  MeasureHigh<kWidth, kHeight, kMinima> measure(source, context->subPartitionMinima);
  return RunSearch(context, referencePlane, measure, outVector);
}

int32_t SearchTierHigh(MotionSearchContext* context, const uint16_t* source, const uint16_t* referencePlane,
                       SearchPoint* outVector) {
  const MotionSearchContext& c = *context;
  if (c.partWidth == 16) {
    if (c.partHeight == 8) return RunHigh<16, 8, false>(context, source, referencePlane, outVector);
    if (c.partitionMinima) return RunHigh<16, 16, true>(context, source, referencePlane, outVector);
    return RunHigh<16, 16, false>(context, source, referencePlane, outVector);
  }
  if (c.partHeight == 16) return RunHigh<8, 16, false>(context, source, referencePlane, outVector);
  return RunHigh<8, 8, false>(context, source, referencePlane, outVector);
}

}  // namespace
}  // namespace tvh
