#define TV_SIMD_TIER sse2
#include "core/transform/simd/residual_tier.h"

namespace tvh::transform {

void InstallResidualSse2(ResidualKernels* kernels) {
  sse2::ResidualTier<sse2::V128>::Install(kernels, true);
}

}  // namespace tvh::transform
