#define TV_SIMD_TIER avx2
#include "core/transform/simd/residual_high_avx2.h"
#include "core/transform/simd/residual_tier.h"

namespace tvh::transform {
namespace {

uint32_t CodeIntra16x16ResidualHigh_avx2(LumaResidualRecord* j, const QuantParams* p, uint32_t m) {
  return avx2::CodeIntra16x16HighWide(j, p, m);
}
uint32_t CodeInter4x4ResidualHigh_avx2(LumaResidualRecord* j, const QuantParams* p, uint32_t m) {
  return avx2::CodeInter4x4HighWide(j, p, m);
}
uint32_t CodeIntra8x8ResidualHigh_avx2(LumaResidualRecord* j, const QuantParams* p, uint32_t m) {
  return avx2::CodeIntra8x8HighWide(j, p, m);
}
uint32_t CodeInter8x8ResidualHigh_avx2(LumaResidualRecord* j, const QuantParams* p, uint32_t m) {
  return avx2::CodeInter8x8HighWide(j, p, m);
}
uint32_t CodeChroma420ResidualHigh_avx2(ChromaResidualRecord* j, const QuantParams* p, int32_t c,
                                        uint32_t m) {
  return avx2::CodeChromaHighWide<4>(j, p, c, m);
}
uint32_t CodeChroma422ResidualHigh_avx2(ChromaResidualRecord* j, const QuantParams* p, int32_t c,
                                        uint32_t m) {
  return avx2::CodeChromaHighWide<8>(j, p, c, m);
}

}  // namespace

// The 16x16 luma classes on 256-bit registers, the 16-bit 4x4 classes two blocks per register and
// the 16-bit 8x8 classes one row per register; no intra 4x4 member.
void InstallResidualAvx2(ResidualKernels* kernels) {
  avx2::ResidualTier<avx2::V256>::Install(kernels, false);
  kernels->CodeIntra16x16ResidualHigh = CodeIntra16x16ResidualHigh_avx2;
  kernels->CodeInter4x4ResidualHigh = CodeInter4x4ResidualHigh_avx2;
  kernels->CodeIntra8x8ResidualHigh = CodeIntra8x8ResidualHigh_avx2;
  kernels->CodeInter8x8ResidualHigh = CodeInter8x8ResidualHigh_avx2;
  kernels->CodeChroma420ResidualHigh = CodeChroma420ResidualHigh_avx2;
  kernels->CodeChroma422ResidualHigh = CodeChroma422ResidualHigh_avx2;
}

}  // namespace tvh::transform
