// The members of the SSE2 and AVX tiers of ResidualKernels: the drivers over the tier's building
// blocks.
#pragma once

#include "core/transform/simd/residual_drivers_8bit.h"
#include "core/transform/simd/residual_drivers_high.h"
#include "core/transform/simd/residual_simd.h"

namespace tvh::transform::TV_SIMD_TIER {

// Forwards each static member to the matching driver template or function, so that all share plain
// function signatures and contain no transform code of their own. The 8-bit members go to
// drivers_8bit and the High ones to drivers_high, with the record, the parameters and the driver's
// result passed through unchanged. Only Intra4x4 decides anything: it picks one of two
// instantiations from the quantiser parameters. The struct has no state, and its enclosing
// namespace is named by TV_SIMD_TIER, so each tier gets a distinct type.
struct ResidualTier {
  static uint32_t Intra16x16(LumaResidualRecord* j, const QuantParams* p) {
    return drivers_8bit::CodeIntra16x16(j, p);
  }
  // In both forms of the quantiser where the tier has the 16-bit one, each a flattened function of its
  // own (see residual_avx2.cpp).
  template <bool kSplit>
  [[gnu::noinline, gnu::flatten]] static uint32_t Intra4x4In(LumaResidualRecord* j, const QuantParams* p) {
    return drivers_8bit::CodeIntra4x4<kSplit>(j, p);
  }
  static uint32_t Intra4x4(LumaResidualRecord* j, const QuantParams* p) {
    // This function is not a template, so the branch is still type-checked where kSplitQuant is
    // false: SplitQuant has to be declared in every tier that includes this header.
    if constexpr (kSplitQuant) {
      // Tested once per call; the driver receives the answer as a template constant.
      if (SplitQuant(p, 0)) return Intra4x4In<true>(j, p);
    }
    return Intra4x4In<false>(j, p);
  }
  static uint32_t Inter4x4(LumaResidualRecord* j, const QuantParams* p) {
    return drivers_8bit::CodeInter4x4(j, p);
  }
  static uint32_t Intra8x8(LumaResidualRecord* j, const QuantParams* p) {
    return drivers_8bit::CodeIntra8x8(j, p);
  }
  static uint32_t Inter8x8(LumaResidualRecord* j, const QuantParams* p) {
    return drivers_8bit::CodeInter8x8(j, p);
  }
  static uint32_t Chroma420(ChromaResidualRecord* j, const QuantParams* p, int32_t c) {
    // The template argument is the number of 4x4 blocks in one component: 8x8 chroma samples make
    // 2 x 2 = 4.
    return drivers_8bit::CodeChroma<4>(j, p, c);
  }
  static uint32_t Chroma422(ChromaResidualRecord* j, const QuantParams* p, int32_t c) {
    // 4:2:2 chroma is 8 wide and 16 high, so 2 x 4 = 8 blocks.
    return drivers_8bit::CodeChroma<8>(j, p, c);
  }
  static uint32_t Intra16x16High(LumaResidualRecord* j, const QuantParams* p, uint32_t m) {
    return drivers_high::CodeIntra16x16High(j, p, m);
  }
  static uint32_t Intra4x4High(LumaResidualRecord* j, const QuantParams* p, uint32_t m) {
    // Unlike Intra4x4, there is a single form here, with no choice by quantiser.
    return drivers_high::CodeIntra4x4High(j, p, m);
  }
  static uint32_t Inter4x4High(LumaResidualRecord* j, const QuantParams* p, uint32_t m) {
    return drivers_high::CodeInter4x4High(j, p, m);
  }
  static uint32_t Intra8x8High(LumaResidualRecord* j, const QuantParams* p, uint32_t m) {
    return drivers_high::CodeIntra8x8High(j, p, m);
  }
  static uint32_t Inter8x8High(LumaResidualRecord* j, const QuantParams* p, uint32_t m) {
    return drivers_high::CodeInter8x8High(j, p, m);
  }
  static uint32_t Chroma420High(ChromaResidualRecord* j, const QuantParams* p, int32_t c, uint32_t m) {
    return drivers_high::CodeChromaHigh<4>(j, p, c, m);
  }
  static uint32_t Chroma422High(ChromaResidualRecord* j, const QuantParams* p, int32_t c, uint32_t m) {
    return drivers_high::CodeChromaHigh<8>(j, p, c, m);
  }
};

}  // namespace tvh::transform::TV_SIMD_TIER
