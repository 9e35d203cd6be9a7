/*
 * Holds two complete sets of kernel pointers, the portable one and the SSE2 one, as constants, and
 * copies one of them into the caller's table. After that copy the caller reaches the kernels
 * through its own table, with no further selection here.
 */
#include "reencode/kernels/kernel_table.h"

#include "reencode/kernels/block_kernels.h"
#include "reencode/kernels/kernels_sse2.h"
#include "reencode/kernels/transform.h"

namespace tvh::reencode {

namespace {

// The entries are positional and must follow the member order of KernelTable. Neighbours such as
// Sad4_c and Sad8_c have the same type, so swapping them would still compile and call the wrong
// block size.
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

// Same order as the reference set; a slot added to the struct needs an entry in both.
constexpr KernelTable kSse2Kernels = {
    McLuma4_sse2,
    McLuma8_sse2,
    McLuma16_sse2,
    McChroma2_sse2,
    McChroma4_sse2,
    McChroma8_sse2,
    WeightedPred4_sse2,
    WeightedPred8_sse2,
    WeightedPred16_sse2,
    Sad4_sse2,
    Sad8_sse2,
    Sad16_sse2,
    DequantIdctAdd4x4_sse2,
    DequantIdctAdd8x8Blocks4x4_sse2,
    DequantIdctAdd16x16Blocks4x4_sse2,
    DequantIdctAdd8x8_sse2,
    Residual4x4_sse2,
    Residual8x8Blocks4x4_sse2,
    Residual16x16Blocks4x4_sse2,
    Residual8x8_sse2,
    FdctQuant4x4_sse2,
    FdctQuant8x8Blocks4x4_sse2,
    FdctQuant16x16Blocks4x4_sse2,
    FdctQuant8x8_sse2,
    Fdct4x4_sse2,
    Fdct8x8Blocks4x4_sse2,
    Fdct16x16Blocks4x4_sse2,
    Quant4x4_sse2,
    Quant8x8Blocks4x4_sse2,
    Quant16x16Blocks4x4_sse2,
    ScaleLevels4x4_sse2,
    ScaleLevels8x8_sse2,
    Copy8_sse2,
    Copy16_sse2,
    SumAbsCoeffs_sse2,
};

}  // namespace

// Any non-zero value selects SSE2, and the caller must know that the processor supports it. Every
// slot is overwritten.
void FillKernelTable(KernelTable* table, uint32_t simd) {
  *table = simd ? kSse2Kernels : kReferenceKernels;
}

}  // namespace tvh::reencode
