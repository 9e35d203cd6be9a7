// Builds the AVX tier of the residual coder: wrappers that give the tier's shared driver bodies
// plain function addresses, an installer that puts them in a kernel table, and macro calls that
// emit the building blocks under names of their own. TV_SIMD_TIER has to be defined before the
// includes, because the shared headers open their namespace under that name. A caller reaches the
// drivers through the table, while the named blocks can be called directly on caller memory.
#define TV_SIMD_TIER avx
#include "core/transform/residual_blocks.h"
#include "core/transform/simd/residual_blocks.h"
#include "core/transform/simd/residual_blocks_high.h"
#include "core/transform/simd/residual_tier.h"

namespace tvh::transform {

// The members of the tier, over the shared bodies.
uint32_t CodeIntra16x16Residual_avx(LumaResidualRecord* j, const QuantParams* p) {
  return avx::ResidualTier::Intra16x16(j, p);
}
// InstallResidualAvx2 writes neither intra 4x4 slot, so in a table filled here first and by AVX2
// second, this member and its High form stay in use.
uint32_t CodeIntra4x4Residual_avx(LumaResidualRecord* j, const QuantParams* p) {
  return avx::ResidualTier::Intra4x4(j, p);
}
uint32_t CodeInter4x4Residual_avx(LumaResidualRecord* j, const QuantParams* p) {
  return avx::ResidualTier::Inter4x4(j, p);
}
uint32_t CodeIntra8x8Residual_avx(LumaResidualRecord* j, const QuantParams* p) {
  return avx::ResidualTier::Intra8x8(j, p);
}
uint32_t CodeInter8x8Residual_avx(LumaResidualRecord* j, const QuantParams* p) {
  return avx::ResidualTier::Inter8x8(j, p);
}
uint32_t CodeChroma420Residual_avx(ChromaResidualRecord* j, const QuantParams* p, int32_t c) {
  return avx::ResidualTier::Chroma420(j, p, c);
}
uint32_t CodeChroma422Residual_avx(ChromaResidualRecord* j, const QuantParams* p, int32_t c) {
  return avx::ResidualTier::Chroma422(j, p, c);
}
uint32_t CodeIntra16x16ResidualHigh_avx(LumaResidualRecord* j, const QuantParams* p, uint32_t m) {
  return avx::ResidualTier::Intra16x16High(j, p, m);
}
uint32_t CodeIntra4x4ResidualHigh_avx(LumaResidualRecord* j, const QuantParams* p, uint32_t m) {
  return avx::ResidualTier::Intra4x4High(j, p, m);
}
uint32_t CodeInter4x4ResidualHigh_avx(LumaResidualRecord* j, const QuantParams* p, uint32_t m) {
  return avx::ResidualTier::Inter4x4High(j, p, m);
}
uint32_t CodeIntra8x8ResidualHigh_avx(LumaResidualRecord* j, const QuantParams* p, uint32_t m) {
  return avx::ResidualTier::Intra8x8High(j, p, m);
}
uint32_t CodeInter8x8ResidualHigh_avx(LumaResidualRecord* j, const QuantParams* p, uint32_t m) {
  return avx::ResidualTier::Inter8x8High(j, p, m);
}
// The extra argument of the High form comes last, after c; both are integers, so swapped arguments
// would still compile.
uint32_t CodeChroma420ResidualHigh_avx(ChromaResidualRecord* j, const QuantParams* p, int32_t c, uint32_t m) {
  return avx::ResidualTier::Chroma420High(j, p, c, m);
}
uint32_t CodeChroma422ResidualHigh_avx(ChromaResidualRecord* j, const QuantParams* p, int32_t c, uint32_t m) {
  return avx::ResidualTier::Chroma422High(j, p, c, m);
}

// Fills the table by position, the seven 8-bit members first and then the seven High ones in the
// same order, so the list must follow the field order of ResidualKernels. Luma members of one
// depth share a signature, and the compiler would accept two of them exchanged. The assignment
// replaces the whole table, including whatever another tier had put there.
void InstallResidualAvx(ResidualKernels* kernels) {
  *kernels = {CodeIntra16x16Residual_avx,    CodeIntra4x4Residual_avx,       CodeInter4x4Residual_avx,
              CodeIntra8x8Residual_avx,      CodeInter8x8Residual_avx,       CodeChroma420Residual_avx,
              CodeChroma422Residual_avx,     CodeIntra16x16ResidualHigh_avx, CodeIntra4x4ResidualHigh_avx,
              CodeInter4x4ResidualHigh_avx,  CodeIntra8x8ResidualHigh_avx,   CodeInter8x8ResidualHigh_avx,
              CodeChroma420ResidualHigh_avx, CodeChroma422ResidualHigh_avx};
}

// Names bind to blocks by position. ForwardTransform4x4Pairs_avx reads its steps backwards: with 8
// blocks there are 4 pairs, and the first pair is followed by steps[3], the last by steps[0].
TV_DEFINE_RESIDUAL_BLOCKS(avx, ZigzagScan4x4_avx, FieldScan4x4_avx, ZigzagScan4x4Pair_avx,
                          FieldScan4x4Pair_avx, ForwardTransform4x4Pairs_avx, QuantiseAc4x4Pairs_avx,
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
