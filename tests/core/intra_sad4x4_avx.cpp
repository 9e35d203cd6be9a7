#define TV_SIMD_TIER avx
#include "intra_sad4x4_check.h"

namespace tvh::transform {

int CheckIntraSad4x4_avx(const avx::ReferencePredictor* refs, uint32_t seed) {
  return avx::CheckIntraSad4x4(refs, seed);
}

}  // namespace tvh::transform
