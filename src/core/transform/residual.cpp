/*
 * Scalar residual coding for every kernel slot, plus the code that fills the slot table. The
 * wrappers add no arithmetic of their own: each fixes the sample type, the coefficient type and
 * the sample limit of a shared template in ref and passes its result through. They have internal
 * linkage, so callers reach them through the function pointers of ResidualKernels.
 * InitResidualKernels writes these members first and then lets the vector tiers replace them.
 */
#include "core/transform/residual.h"

#include "core/transform/residual_ref.h"

namespace tvh::transform {
namespace {

uint32_t CodeIntra16x16Residual_c(LumaResidualRecord* j, const QuantParams* p) {
  return ref::CodeIntra16x16<uint8_t, int16_t>(j, p, 255);
}
uint32_t CodeIntra4x4Residual_c(LumaResidualRecord* j, const QuantParams* p) {
  return ref::CodeIntra4x4<uint8_t, int16_t>(j, p, 255);
}
uint32_t CodeInter4x4Residual_c(LumaResidualRecord* j, const QuantParams* p) {
  return ref::CodeInter4x4<uint8_t, int16_t>(j, p, 255);
}
uint32_t CodeIntra8x8Residual_c(LumaResidualRecord* j, const QuantParams* p) {
  return ref::CodeIntra8x8<uint8_t, int16_t>(j, p, 255);
}
uint32_t CodeInter8x8Residual_c(LumaResidualRecord* j, const QuantParams* p) {
  return ref::CodeInter8x8<uint8_t, int16_t>(j, p, 255);
}
// The first template argument is the number of 4x4 blocks in one component: 4 for 8x8 samples
// here, 8 for the 8x16 of 4:2:2.
uint32_t CodeChroma420Residual_c(ChromaResidualRecord* j, const QuantParams* p, int32_t c) {
  return ref::CodeChroma<4, uint8_t, int16_t>(j, p, c, 255);
}
uint32_t CodeChroma422Residual_c(ChromaResidualRecord* j, const QuantParams* p, int32_t c) {
  return ref::CodeChroma<8, uint8_t, int16_t>(j, p, c, 255);
}
// Samples of 16-bit storage can exceed 255, so coefficients widen to 32 bits and the caller passes
// the largest sample value, for example 1023 at 10 bits.
uint32_t CodeIntra16x16ResidualHigh_c(LumaResidualRecord* j, const QuantParams* p, uint32_t maximum) {
  return ref::CodeIntra16x16<uint16_t, int32_t>(j, p, static_cast<int>(maximum));
}
uint32_t CodeIntra4x4ResidualHigh_c(LumaResidualRecord* j, const QuantParams* p, uint32_t maximum) {
  return ref::CodeIntra4x4<uint16_t, int32_t>(j, p, static_cast<int>(maximum));
}
uint32_t CodeInter4x4ResidualHigh_c(LumaResidualRecord* j, const QuantParams* p, uint32_t maximum) {
  return ref::CodeInter4x4<uint16_t, int32_t>(j, p, static_cast<int>(maximum));
}
uint32_t CodeIntra8x8ResidualHigh_c(LumaResidualRecord* j, const QuantParams* p, uint32_t maximum) {
  return ref::CodeIntra8x8<uint16_t, int32_t>(j, p, static_cast<int>(maximum));
}
uint32_t CodeInter8x8ResidualHigh_c(LumaResidualRecord* j, const QuantParams* p, uint32_t maximum) {
  return ref::CodeInter8x8<uint16_t, int32_t>(j, p, static_cast<int>(maximum));
}
uint32_t CodeChroma420ResidualHigh_c(ChromaResidualRecord* j, const QuantParams* p, int32_t c,
                                     uint32_t maximum) {
  return ref::CodeChroma<4, uint16_t, int32_t>(j, p, c, static_cast<int>(maximum));
}
uint32_t CodeChroma422ResidualHigh_c(ChromaResidualRecord* j, const QuantParams* p, int32_t c,
                                     uint32_t maximum) {
  return ref::CodeChroma<8, uint16_t, int32_t>(j, p, c, static_cast<int>(maximum));
}

}  // namespace

// The initialisers are positional and must follow the member order of ResidualKernels. Slots of
// the same type, such as the intra and inter 4x4 ones, would swap without a compile error.
void InstallResidualReference(ResidualKernels* k) {
  *k = {CodeIntra16x16Residual_c,    CodeIntra4x4Residual_c,       CodeInter4x4Residual_c,
        CodeIntra8x8Residual_c,      CodeInter8x8Residual_c,       CodeChroma420Residual_c,
        CodeChroma422Residual_c,     CodeIntra16x16ResidualHigh_c, CodeIntra4x4ResidualHigh_c,
        CodeInter4x4ResidualHigh_c,  CodeIntra8x8ResidualHigh_c,   CodeInter8x8ResidualHigh_c,
        CodeChroma420ResidualHigh_c, CodeChroma422ResidualHigh_c};
}

void InitResidualKernels(ResidualKernels* kernels, const CpuFeatures* features) {
  // This assigns the whole table, so it has to come first: run later, it would overwrite the
  // vector members. It also leaves no slot unset when a tier brings no member for it.
  InstallResidualReference(kernels);
  // Each feature is tested on its own, and the calls run from the oldest tier to the newest
  // because a later one overwrites the slots it shares.
  if (cpu_features_has(features, CPU_SSE2)) InstallResidualSse2(kernels);
  if (cpu_features_has(features, CPU_AVX)) InstallResidualAvx(kernels);
  if (cpu_features_has(features, CPU_AVX2)) InstallResidualAvx2(kernels);
}

}  // namespace tvh::transform
