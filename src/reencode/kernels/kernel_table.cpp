#include "reencode/kernels/kernel_table.h"

#include "reencode/kernels/block_kernels.h"
#include "reencode/kernels/transform.h"

namespace tvh::reencode {

namespace {

constexpr KernelTable kReferenceKernels = {
    McLuma4_c,
    McLuma8_c,
    McLuma16_c,
    McChroma2_c,
    McChroma4_c,
    McChroma8_c,
    WeightedPred4_c,
    WeightedPred8_c,
    WeightedPred16_c,
    Sad4_c,
    Sad8_c,
    Sad16_c,
    DequantIdctAdd4x4_c,
    DequantIdctAdd8x8Blocks4x4_c,
    DequantIdctAdd16x16Blocks4x4_c,
    DequantIdctAdd8x8_c,
    Residual4x4_c,
    Residual8x8Blocks4x4_c,
    Residual16x16Blocks4x4_c,
    Residual8x8_c,
    FdctQuant4x4_c,
    FdctQuant8x8Blocks4x4_c,
    FdctQuant16x16Blocks4x4_c,
    FdctQuant8x8_c,
    Fdct4x4_c,
    Fdct8x8Blocks4x4_c,
    Fdct16x16Blocks4x4_c,
    Quant4x4_c,
    Quant8x8Blocks4x4_c,
    Quant16x16Blocks4x4_c,
    ScaleLevels4x4_c,
    ScaleLevels8x8_c,
    Copy8_c,
    Copy16_c,
    SumAbsCoeffs_c,
};

}  // namespace

void FillKernelTable(KernelTable* table, uint32_t simd) {
  // The SSE2 set is not built yet: every slot keeps its reference entry.
  (void)simd;
  *table = kReferenceKernels;
}

}  // namespace tvh::reencode
