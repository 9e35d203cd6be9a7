#define TV_SIMD_TIER sse2
#include "core/transform/residual_blocks.h"
#include "core/transform/simd/residual_blocks.h"
#include "core/transform/simd/residual_blocks_high.h"
#include "core/transform/simd/residual_tier.h"

namespace tvh::transform {

void InstallResidualSse2(ResidualKernels* kernels) {
  sse2::ResidualTier<sse2::V128>::Install(kernels, true);
}

TV_DEFINE_RESIDUAL_BLOCKS(sse2, ScanZigzag4x4_sse2, ScanField4x4_sse2, ScanZigzag4x4Pair_sse2,
                          ScanField4x4Pair_sse2, ResidualFdct4x4Pairs_sse2, QuantAc4x4Pairs_sse2,
                          ResidualFdctQuant4x4_sse2, ResidualFdctQuant4x4Pair_sse2, ReconstructBlock4x4_sse2,
                          ReconstructPair4x4_sse2, ReconstructPair4x4KeepDc_sse2, Residual8x8Block_sse2,
                          Quant8x8_sse2, Dequant8x8_sse2, AddResidual8x8_sse2)

TV_DEFINE_RESIDUAL_BLOCKS_HIGH(sse2, ResidualFdct4x4Pairs_sse2_16, QuantAc4x4Pairs_sse2_16,
                               LumaDcTransformQuant_sse2_16, ReconstructPair4x4KeepDc_sse2_16,
                               ScanZigzag4x4PairNarrow_sse2_16, ScanField4x4PairNarrow_sse2_16,
                               ResidualFdctQuant4x4_sse2_16, ReconstructBlock4x4_sse2_16,
                               ResidualFdctQuant4x4Pair_sse2_16, ReconstructPair4x4_sse2_16,
                               WidenTranspose8x8_sse2_16, Fdct8PassWide_sse2_16, Transpose8x8Wide_sse2_16,
                               Idct8PassWide_sse2_16, Quant8x8_sse2_16, Dequant8x8_sse2_16,
                               AddResidual8x8_sse2_16)

TV_DEFINE_DC_AND_SPLIT_BLOCKS(sse2, LumaDcTransformQuant_sse2, SplitLevels8x8_sse2, SplitLevels8x8High_sse2)

}  // namespace tvh::transform
