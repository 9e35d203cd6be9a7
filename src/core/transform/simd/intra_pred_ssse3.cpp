#define TV_SIMD_TIER ssse3
#include "core/transform/simd/intra_tier.h"

namespace tvh::transform {

void InstallIntraPredSsse3(IntraPredKernels* kernels) {
  ssse3::intra::InstallIntraTier(kernels, false);
}

}  // namespace tvh::transform
