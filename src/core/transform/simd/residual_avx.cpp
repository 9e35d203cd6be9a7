#define TV_SIMD_TIER avx
#include "core/transform/simd/residual_tier.h"

namespace tvh::transform {

void InstallResidualAvx(ResidualKernels* kernels) {
  avx::ResidualTier<avx::V128>::Install(kernels, true);
}

}  // namespace tvh::transform
