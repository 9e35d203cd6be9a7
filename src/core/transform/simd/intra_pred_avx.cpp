#define TV_SIMD_TIER avx
#include "core/transform/simd/intra_tier.h"

namespace tvh::transform {

void InstallIntraPredAvx(IntraPredKernels* kernels) {
  avx::intra::InstallIntraTier(kernels, true);
}

}  // namespace tvh::transform
