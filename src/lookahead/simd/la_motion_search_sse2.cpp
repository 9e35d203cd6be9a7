// The look-ahead's full-sample search compiled for SSE2.
#include "core/macroblock/simd/search_measures.h"
#include "core/macroblock/simd/search_measures_high.h"
#include "lookahead/la_motion_search_body.h"

namespace tvh::__lib_inque__ {
namespace {

// Wraps the source block in a 16x16 measure and leaves the search itself to the shared LaSearch
// template.
int32_t SearchTier(LaSearchContext& context, const uint8_t* source, int32_t sourceStride,
                   const uint8_t* reference, SearchPoint* vector) {
  const Measure16<16, false> measure(source, nullptr, sourceStride);
  return LaSearch(context, measure, reference, vector);
}

// Takes no source stride, unlike the 8-bit entry, so the block must already lie in the layout that
// the measure expects.
int32_t SearchTierHigh(LaSearchContext& context, const uint16_t* source, const uint16_t* reference,
                       SearchPoint* vector) {
  const MeasureHigh<16, 16, false> measure(source, nullptr);
  return LaSearch(context, measure, reference, vector);
}

}  // namespace

const LaSearchKernels& LaSearchKernelsSse2() {
  // The null last entry means no in-place activity kernel; callers must test it before use.
  static constexpr LaSearchKernels kSet = {SearchTier, SearchTierHigh, "LaMotionSearch_sse2", nullptr};
  return kSet;
}

}  // namespace tvh::__lib_inque__
