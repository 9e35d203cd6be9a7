#define TV_SIMD_TIER avx
#include "core/transform/residual_blocks.h"
#include "core/transform/simd/residual_blocks.h"
#include "core/transform/simd/residual_blocks_high.h"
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

TV_DEFINE_RESIDUAL_BLOCKS_HIGH(avx, ForwardTransform4x4PairsHigh_avx, QuantiseAc4x4PairsHigh_avx,
                               TransformQuantDc16x16High_avx, Reconstruct4x4PairKeepDcHigh_avx,
                               ZigzagScan4x4PairHigh_avx, FieldScan4x4PairHigh_avx, ForwardQuant4x4High_avx,
                               Reconstruct4x4High_avx, ForwardQuant4x4PairHigh_avx,
                               Reconstruct4x4PairHigh_avx, TransposeWiden8x8_avx,
                               ForwardTransform8x8PassWide_avx, Transpose8x8Wide_avx,
                               InverseTransform8x8PassWide_avx, Quantise8x8High_avx, Dequantise8x8High_avx,
                               AddResidual8x8High_avx)

TV_DEFINE_DC_AND_SPLIT_BLOCKS(avx, TransformQuantDc16x16_avx, SplitLevels8x8_avx, SplitLevels8x8High_avx)

}  // namespace tvh::transform
