#define TV_SIMD_TIER sse2
#include "core/transform/simd/residual_tier.h"

namespace tvh::transform {

void InstallResidualSse2(ResidualKernels* kernels) {
  sse2::ResidualTier<sse2::V128>::Install(kernels, true);
}

void ScanZigzag4x4_sse2(int16_t* block) {
  sse2::ScanZigzag4x4(block);
}
void ScanField4x4_sse2(int16_t* block) {
  sse2::ScanField4x4(block);
}
void ScanZigzag4x4Pair_sse2(int16_t* pair) {
  sse2::ScanZigzag4x4Pair(pair);
}
void ScanField4x4Pair_sse2(int16_t* pair) {
  sse2::ScanField4x4Pair(pair);
}

}  // namespace tvh::transform
