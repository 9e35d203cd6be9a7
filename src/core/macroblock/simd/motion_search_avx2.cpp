// The integer motion search compiled for AVX2.
#include "core/macroblock/simd/motion_search_tier.h"

namespace tvh {

const MotionSearchKernels& MotionSearchKernelsAvx2() {
  static constexpr MotionSearchKernels kSet = {SearchTier, SearchTierHigh, SearchOfShape,
                                               "SearchIntegerMotion_avx2"};
  return kSet;
}

}  // namespace tvh
