#define TV_SIMD_TIER avx
#include "core/transform/simd/residual_tier.h"

namespace tvh::transform {

void InstallResidualAvx(ResidualKernels* kernels) {
  avx::ResidualTier<avx::V128>::Install(kernels, true);
}

void ScanZigzag4x4_avx(int16_t* block) {
  avx::ScanZigzag4x4(block);
}
void ScanField4x4_avx(int16_t* block) {
  avx::ScanField4x4(block);
}
void ScanZigzag4x4Pair_avx(int16_t* pair) {
  avx::ScanZigzag4x4Pair(pair);
}
void ScanField4x4Pair_avx(int16_t* pair) {
  avx::ScanField4x4Pair(pair);
}

}  // namespace tvh::transform
