// The integer motion search of one vector tier: the search body over the measure of the partition's shape,
// for 8-bit and for 16-bit samples. Included once by the file of each instruction set.
#pragma once

#include "core/macroblock/motion_search_body.h"
#include "core/macroblock/simd/search_measures.h"
#include "core/macroblock/simd/search_measures_high.h"

namespace tvh {
namespace {

// The measure is made here, beside the search that reads it, rather than handed over by value. Everything
// the search calls is inlined into it, so that no call takes the measure's rows out of registers; the
// search itself is never inlined into the choice of the shape's search, where the shapes' searches would
// share one frame and compete for its registers.
template <class Measure, bool kFreeVectors = false>
[[gnu::flatten, gnu::noinline]] int32_t RunWith(MotionSearchContext* context, const uint8_t* source,
                                                const uint8_t* referencePlane, SearchPoint* outVector) {
  Measure measure = [&] {
    if constexpr (requires { Measure(source, context->subPartitionMinima); })
      return Measure(source, context->subPartitionMinima);
    else
      return Measure(source);
  }();
  return RunSearch<uint8_t, Measure, kFreeVectors>(context, referencePlane, measure, outVector);
}

// The search of the context's partition shape, cost band and minima.
MotionSearchKernels::SearchFn SearchOfShape(const MotionSearchContext& c) {
  if (c.partWidth == 16) {
    if (c.partHeight == 8) return RunWith<Measure16<8, false>>;
    if (c.partitionMinima) return RunWith<Measure16<16, true>>;
    // A table of weight 0 (band 3, as the fast 16x16 decision's searches have) prices no vector.
    if (c.freeVectors) return RunWith<Measure16<16, false>, true>;
    return RunWith<Measure16<16, false>>;
  }
  if (c.partHeight == 16) return RunWith<Measure8<16>>;
  return RunWith<Measure8<8>>;
}

int32_t SearchTier(MotionSearchContext* context, const uint8_t* source, const uint8_t* referencePlane,
                   SearchPoint* outVector) {
  return SearchOfShape(*context)(context, source, referencePlane, outVector);
}

template <int kWidth, int kHeight, bool kMinima>
[[gnu::flatten, gnu::noinline]] int32_t RunHigh(MotionSearchContext* context, const uint16_t* source,
                                                const uint16_t* referencePlane, SearchPoint* outVector) {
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
