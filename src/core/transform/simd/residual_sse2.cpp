#define TV_SIMD_TIER sse2
#include "core/transform/residual_blocks.h"
#include "core/transform/simd/residual_blocks.h"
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

void ResidualFdct4x4Pairs_sse2(const uint8_t* src, const uint8_t* pred, int16_t* out, int32_t stride,
                               int32_t blocks, const int32_t* steps) {
  sse2::blocks::ForwardTransform4x4Pairs(src, pred, out, stride, blocks, steps);
}
uint32_t QuantAc4x4Pairs_sse2(int16_t* coef, const uint16_t* mul, const uint32_t* rounding, uint32_t qbits,
                              int32_t blocks) {
  return sse2::blocks::QuantiseAc4x4Pairs(coef, mul, rounding, qbits, blocks);
}
uint32_t ResidualFdctQuant4x4_sse2(const uint8_t* src, const uint8_t* pred, int16_t* out, const uint16_t* mul,
                                   const uint32_t* rounding, uint32_t qbits) {
  return sse2::blocks::ForwardQuant4x4(src, pred, out, mul, rounding, qbits);
}
uint32_t ResidualFdctQuant4x4Pair_sse2(const uint8_t* src, const uint8_t* pred, int16_t* out,
                                       const uint16_t* mul, const uint32_t* rounding, uint32_t qbits) {
  return sse2::blocks::ForwardQuant4x4Pair(src, pred, out, mul, rounding, qbits);
}
void ReconstructBlock4x4_sse2(const int16_t* levels, const uint8_t* pred, uint8_t* recon,
                              const uint16_t* scale, uint32_t qpPer) {
  sse2::blocks::Reconstruct4x4(levels, pred, recon, scale, qpPer);
}
void ReconstructPair4x4_sse2(const int16_t* levels, const uint8_t* pred, uint8_t* recon,
                             const uint16_t* scale, uint32_t qpPer) {
  sse2::blocks::Reconstruct4x4Pair(levels, pred, recon, scale, qpPer, 16, false);
}
void ReconstructPair4x4KeepDc_sse2(const int16_t* levels, const uint8_t* pred, uint8_t* recon,
                                   const uint16_t* scale, uint32_t qpPer, int32_t stride) {
  sse2::blocks::Reconstruct4x4Pair(levels, pred, recon, scale, qpPer, stride, true);
}
void Residual8x8Block_sse2(const uint8_t* src, const uint8_t* pred, int16_t* out, int32_t stride) {
  sse2::blocks::Residual8x8(src, pred, out, stride);
}
uint32_t Quant8x8_sse2(int16_t* coef, const uint16_t* mul, const uint32_t* rounding, uint32_t qbits) {
  return sse2::blocks::Quantise8x8(coef, mul, rounding, qbits);
}
void Dequant8x8_sse2(int16_t* out, const int16_t* levels, const uint16_t* scale, uint32_t qpPer) {
  sse2::blocks::Dequantise8x8(out, levels, scale, qpPer);
}
void AddResidual8x8_sse2(const int16_t* residual, const uint8_t* pred, uint8_t* recon, int32_t predStride) {
  sse2::blocks::AddResidual8x8(residual, pred, recon, predStride);
}

}  // namespace tvh::transform
