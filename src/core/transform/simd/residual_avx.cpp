#define TV_SIMD_TIER avx
#include "core/transform/residual_blocks.h"
#include "core/transform/simd/residual_blocks.h"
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

void ForwardTransform4x4Pairs_avx(const uint8_t* src, const uint8_t* pred, int16_t* out, int32_t stride,
                                  int32_t blocks, const int32_t* steps) {
  avx::blocks::ForwardTransform4x4Pairs(src, pred, out, stride, blocks, steps);
}
uint32_t QuantiseAc4x4Pairs_avx(int16_t* coef, const uint16_t* mul, const uint32_t* rounding, uint32_t qbits,
                                int32_t blocks) {
  return avx::blocks::QuantiseAc4x4Pairs(coef, mul, rounding, qbits, blocks);
}
uint32_t ForwardQuant4x4_avx(const uint8_t* src, const uint8_t* pred, int16_t* out, const uint16_t* mul,
                             const uint32_t* rounding, uint32_t qbits) {
  return avx::blocks::ForwardQuant4x4(src, pred, out, mul, rounding, qbits);
}
uint32_t ForwardQuant4x4Pair_avx(const uint8_t* src, const uint8_t* pred, int16_t* out, const uint16_t* mul,
                                 const uint32_t* rounding, uint32_t qbits) {
  return avx::blocks::ForwardQuant4x4Pair(src, pred, out, mul, rounding, qbits);
}
void Reconstruct4x4_avx(const int16_t* levels, const uint8_t* pred, uint8_t* recon, const uint16_t* scale,
                        uint32_t qpPer) {
  avx::blocks::Reconstruct4x4(levels, pred, recon, scale, qpPer);
}
void Reconstruct4x4Pair_avx(const int16_t* levels, const uint8_t* pred, uint8_t* recon, const uint16_t* scale,
                            uint32_t qpPer) {
  avx::blocks::Reconstruct4x4Pair(levels, pred, recon, scale, qpPer, 16, false);
}
void Reconstruct4x4PairKeepDc_avx(const int16_t* levels, const uint8_t* pred, uint8_t* recon,
                                  const uint16_t* scale, uint32_t qpPer, int32_t stride) {
  avx::blocks::Reconstruct4x4Pair(levels, pred, recon, scale, qpPer, stride, true);
}
void Residual8x8_avx(const uint8_t* src, const uint8_t* pred, int16_t* out, int32_t stride) {
  avx::blocks::Residual8x8(src, pred, out, stride);
}
uint32_t Quantise8x8_avx(int16_t* coef, const uint16_t* mul, const uint32_t* rounding, uint32_t qbits) {
  return avx::blocks::Quantise8x8(coef, mul, rounding, qbits);
}
void Dequantise8x8_avx(int16_t* out, const int16_t* levels, const uint16_t* scale, uint32_t qpPer) {
  avx::blocks::Dequantise8x8(out, levels, scale, qpPer);
}
void AddResidual8x8_avx(const int16_t* residual, const uint8_t* pred, uint8_t* recon, int32_t predStride) {
  avx::blocks::AddResidual8x8(residual, pred, recon, predStride);
}

}  // namespace tvh::transform
