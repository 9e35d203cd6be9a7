// The integer motion search compiled for SSE2.
#include "core/macroblock/simd/motion_search_tier.h"

namespace tvh {

const MotionSearchKernels& MotionSearchKernelsSse2() {
  static constexpr MotionSearchKernels kSet = {SearchTier, SearchTierHigh, SearchOfShape,
                                               "SearchIntegerMotion_sse2"};
  return kSet;
}

}  // namespace tvh
