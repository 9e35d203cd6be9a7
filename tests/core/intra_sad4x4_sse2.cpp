#define TV_SIMD_TIER sse2
#include "intra_sad4x4_check.h"

namespace tvh::transform {

int CheckIntraSad4x4_sse2(const sse2::ReferencePredictor* refs, uint32_t seed) {
  return sse2::CheckIntraSad4x4(refs, seed);
}

}  // namespace tvh::transform
