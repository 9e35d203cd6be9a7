#define TV_SIMD_TIER avx
#include "core/transform/residual_blocks.h"
#include "core/transform/simd/residual_blocks.h"
#include "core/transform/simd/residual_tier.h"

namespace tvh::transform {

void InstallResidualAvx(ResidualKernels* kernels) {
  avx::ResidualTier<avx::V128>::Install(kernels, true);
}

TV_DEFINE_RESIDUAL_BLOCKS(avx, ScanZigzag4x4_avx, ScanField4x4_avx, ScanZigzag4x4Pair_avx,
                          ScanField4x4Pair_avx, ForwardTransform4x4Pairs_avx, QuantiseAc4x4Pairs_avx,
                          ForwardQuant4x4_avx, ForwardQuant4x4Pair_avx, Reconstruct4x4_avx,
                          Reconstruct4x4Pair_avx, Reconstruct4x4PairKeepDc_avx, Residual8x8_avx,
                          Quantise8x8_avx, Dequantise8x8_avx, AddResidual8x8_avx)

}  // namespace tvh::transform
