// Builds the SSE2 tier by compiling the shared vector bodies into namespace sse2 and putting plain
// functions of tvh::transform in front of them. Calls arrive through the pointers that
// InstallResidualSse2 writes, pass through a Code function with their arguments unchanged, and
// return the result of a ResidualTier member. The define must precede the includes, since
// residual_simd.h stops the build without it and names its namespace by it. It selects no
// instructions: that header tests __SSSE3__, __SSE4_1__ and __AVX2__, so build flags enabling
// these would put newer instructions behind the sse2 names.
#define TV_SIMD_TIER sse2
#include "core/transform/residual_blocks.h"
#include "core/transform/simd/residual_blocks.h"
#include "core/transform/simd/residual_blocks_high.h"
#include "core/transform/simd/residual_tier.h"

namespace tvh::transform {

// The members of the tier, over the shared bodies.
uint32_t CodeIntra16x16Residual_sse2(LumaResidualRecord* j, const QuantParams* p) {
  return sse2::ResidualTier::Intra16x16(j, p);
}
uint32_t CodeIntra4x4Residual_sse2(LumaResidualRecord* j, const QuantParams* p) {
  return sse2::ResidualTier::Intra4x4(j, p);
}
uint32_t CodeInter4x4Residual_sse2(LumaResidualRecord* j, const QuantParams* p) {
  return sse2::ResidualTier::Inter4x4(j, p);
}
uint32_t CodeIntra8x8Residual_sse2(LumaResidualRecord* j, const QuantParams* p) {
  return sse2::ResidualTier::Intra8x8(j, p);
}
uint32_t CodeInter8x8Residual_sse2(LumaResidualRecord* j, const QuantParams* p) {
  return sse2::ResidualTier::Inter8x8(j, p);
}
uint32_t CodeChroma420Residual_sse2(ChromaResidualRecord* j, const QuantParams* p, int32_t c) {
  return sse2::ResidualTier::Chroma420(j, p, c);
}
uint32_t CodeChroma422Residual_sse2(ChromaResidualRecord* j, const QuantParams* p, int32_t c) {
  return sse2::ResidualTier::Chroma422(j, p, c);
}
// The extra argument gives these entries another function type than the ones above, so the
// compiler rejects an entry of one family placed in a table slot of the other.
uint32_t CodeIntra16x16ResidualHigh_sse2(LumaResidualRecord* j, const QuantParams* p, uint32_t m) {
  return sse2::ResidualTier::Intra16x16High(j, p, m);
}
uint32_t CodeIntra4x4ResidualHigh_sse2(LumaResidualRecord* j, const QuantParams* p, uint32_t m) {
  return sse2::ResidualTier::Intra4x4High(j, p, m);
}
uint32_t CodeInter4x4ResidualHigh_sse2(LumaResidualRecord* j, const QuantParams* p, uint32_t m) {
  return sse2::ResidualTier::Inter4x4High(j, p, m);
}
uint32_t CodeIntra8x8ResidualHigh_sse2(LumaResidualRecord* j, const QuantParams* p, uint32_t m) {
  return sse2::ResidualTier::Intra8x8High(j, p, m);
}
uint32_t CodeInter8x8ResidualHigh_sse2(LumaResidualRecord* j, const QuantParams* p, uint32_t m) {
  return sse2::ResidualTier::Inter8x8High(j, p, m);
}
// c and m are both 32-bit integers that convert implicitly, so swapping them in the call would
// still compile.
uint32_t CodeChroma420ResidualHigh_sse2(ChromaResidualRecord* j, const QuantParams* p, int32_t c,
                                        uint32_t m) {
  return sse2::ResidualTier::Chroma420High(j, p, c, m);
}
uint32_t CodeChroma422ResidualHigh_sse2(ChromaResidualRecord* j, const QuantParams* p, int32_t c,
                                        uint32_t m) {
  return sse2::ResidualTier::Chroma422High(j, p, c, m);
}

// Overwrites the whole table, so anything stored in it earlier is lost. The initialiser is
// positional and must follow the field order of ResidualKernels; several entries share one
// signature, such as the five luma functions without m, and swapping two of those compiles
// silently. The pointer is dereferenced unchecked and must not be null.
void InstallResidualSse2(ResidualKernels* kernels) {
  *kernels = {CodeIntra16x16Residual_sse2,    CodeIntra4x4Residual_sse2,       CodeInter4x4Residual_sse2,
              CodeIntra8x8Residual_sse2,      CodeInter8x8Residual_sse2,       CodeChroma420Residual_sse2,
              CodeChroma422Residual_sse2,     CodeIntra16x16ResidualHigh_sse2, CodeIntra4x4ResidualHigh_sse2,
              CodeInter4x4ResidualHigh_sse2,  CodeIntra8x8ResidualHigh_sse2,   CodeInter8x8ResidualHigh_sse2,
              CodeChroma420ResidualHigh_sse2, CodeChroma422ResidualHigh_sse2};
}

// The first argument repeats the TV_SIMD_TIER name and has to change with it. The other names are
// matched by position, and the _16 suffix in the second list keeps pairs such as
// ResidualFdct4x4Pairs_sse2 and ResidualFdct4x4Pairs_sse2_16 distinct.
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
