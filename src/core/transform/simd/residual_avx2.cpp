#define TV_SIMD_TIER avx2
#include "core/transform/simd/residual_tier.h"

namespace tvh::transform {

void InstallResidualAvx2(ResidualKernels* kernels) {
  avx2::ResidualTier<avx2::V256>::Install(kernels, false);
}

}  // namespace tvh::transform
