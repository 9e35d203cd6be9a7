#define TV_SIMD_TIER sse2
#include "core/transform/simd/intra_tier.h"

namespace tvh::transform {

void InstallIntraPredSse2(IntraPredKernels* kernels) {
  sse2::intra::InstallIntraTier(kernels, false);
}

}  // namespace tvh::transform
