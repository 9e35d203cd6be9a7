// Builds the AVX tier of intra prediction from headers shared with the other tiers, and hands it
// out as an installed kernel table, three search sets and individually named predictors. The tier
// macro must come before the includes, because it names the namespace their inline code lands in;
// that keeps these AVX bodies from being merged with the same functions built for another tier.
// The chroma names ending in Avx exist only when __AVX__ is defined and __AVX2__ is not, so the
// build flags must match.
#define TV_SIMD_TIER avx
#include "core/transform/intra_pred_members.h"
#include "core/transform/simd/intra_chroma_search.h"
#include "core/transform/simd/intra_sad4x4.h"
#include "core/transform/simd/intra_search8x8.h"
#include "core/transform/simd/intra_tier.h"

namespace tvh::transform {

// Call it only on a processor with AVX. The flag agrees with the argument of Members in
// TierMembers below; change the two together.
void InstallIntraPredAvx(IntraPredKernels* kernels) {
  avx::intra::InstallIntraTier(kernels, true);
}

const IntraSad4x4Search& IntraSad4x4SearchAvx() {
  static constexpr IntraSad4x4Search kSet = {avx::PackSource4x4BlocksAvx, avx::SearchIntra4x4BlockAvx,
                                             avx::SearchIntra4x4BlockSatdAvx};
  return kSet;
}

const IntraSearch8x8& IntraSearch8x8Avx() {
  static constexpr IntraSearch8x8 kSet = {avx::SearchIntra8x8BlockAvx, avx::SearchIntra8x8BlockSatdAvx};
  return kSet;
}

// Both entries have the same signature, so swapping them would still compile and would silently
// exchange the SAD and SATD searches.
const IntraChromaSearch420& IntraChromaSearch420Avx() {
  static constexpr IntraChromaSearch420 kSet = {avx::SearchChroma420Avx, avx::SearchChroma420SatdAvx};
  return kSet;
}

namespace {

// The SSE2 tier defines a function of the same name in the same outer namespace; internal linkage
// keeps the two apart.
const IntraPredKernels& TierMembers() {
  return avx::intra::Members<true>();
}

}  // namespace

// Each line pairs a function name with the table entry it stands for, and the _HIGH macros go with
// the High tables. Only some modes are listed: 8-bit 4x4, for one, has just DiagDownRight,
// HorizontalUp and Vertical. The last two lines take a name alone.
TV_INTRA_FILTER(IntraFilterRefs8x8_avx, IntraFilterRefs8x8)
TV_INTRA_PRED(IntraPred16x16Dc_avx, IntraPred16x16[kI16Dc])
TV_INTRA_PRED_HIGH(IntraPred16x16HighDc_avx, IntraPred16x16High[kI16Dc])
TV_INTRA_PRED_HIGH(IntraPred16x16HighPlane_avx, IntraPred16x16High[kI16Plane])
TV_INTRA_PRED(IntraPred16x16Horizontal_avx, IntraPred16x16[kI16Horizontal])
TV_INTRA_PRED(IntraPred16x16Plane_avx, IntraPred16x16[kI16Plane])
TV_INTRA_PRED(IntraPred16x16Vertical_avx, IntraPred16x16[kI16Vertical])
TV_INTRA_PRED(IntraPred4x4DiagDownRight_avx, IntraPred4x4[kINxNDiagDownRight])
TV_INTRA_PRED_HIGH(IntraPred4x4HighDc_avx, IntraPred4x4High[kINxNDc])
TV_INTRA_PRED_HIGH(IntraPred4x4HighDiagDownRight_avx, IntraPred4x4High[kINxNDiagDownRight])
TV_INTRA_PRED_HIGH(IntraPred4x4HighHorizontalUp_avx, IntraPred4x4High[kINxNHorizontalUp])
TV_INTRA_PRED_HIGH(IntraPred4x4HighVertical_avx, IntraPred4x4High[kINxNVertical])
TV_INTRA_PRED(IntraPred4x4HorizontalUp_avx, IntraPred4x4[kINxNHorizontalUp])
TV_INTRA_PRED(IntraPred4x4Vertical_avx, IntraPred4x4[kINxNVertical])
TV_INTRA_PRED(IntraPred8x8DiagDownLeft_avx, IntraPred8x8[kINxNDiagDownLeft])
TV_INTRA_PRED(IntraPred8x8DiagDownRight_avx, IntraPred8x8[kINxNDiagDownRight])
TV_INTRA_PRED_HIGH(IntraPred8x8HighDc_avx, IntraPred8x8High[kINxNDc])
TV_INTRA_PRED(IntraPred8x8HorizontalDown_avx, IntraPred8x8[kINxNHorizontalDown])
TV_INTRA_PRED(IntraPred8x8HorizontalUp_avx, IntraPred8x8[kINxNHorizontalUp])
TV_INTRA_PRED(IntraPred8x8VerticalRight_avx, IntraPred8x8[kINxNVerticalRight])
TV_INTRA_PRED(IntraPred8x8Vertical_avx, IntraPred8x8[kINxNVertical])
TV_INTRA_DC(IntraPredChroma420Dc_avx, IntraPredChroma420.dc)
TV_INTRA_DC_HIGH(IntraPredChroma420HighDc_avx, IntraPredChroma420High.dc)
TV_INTRA_PRED_HIGH(IntraPredChroma420HighPlane_avx, IntraPredChroma420High.modes[kChromaPlane])
TV_INTRA_PRED(IntraPredChroma420Horizontal_avx, IntraPredChroma420.modes[kChromaHorizontal])
TV_INTRA_PRED(IntraPredChroma420Plane_avx, IntraPredChroma420.modes[kChromaPlane])
TV_INTRA_PRED(IntraPredChroma420Vertical_avx, IntraPredChroma420.modes[kChromaVertical])
TV_INTRA_DC(IntraPredChroma422Dc_avx, IntraPredChroma422.dc)
TV_INTRA_PRED_HIGH(IntraPredChroma422HighPlane_avx, IntraPredChroma422High.modes[kChromaPlane])
TV_INTRA_PRED(IntraPredChroma422Horizontal_avx, IntraPredChroma422.modes[kChromaHorizontal])
TV_INTRA_PRED(IntraPredChroma422Plane_avx, IntraPredChroma422.modes[kChromaPlane])
TV_INTRA_PRED(IntraPredChroma422Vertical_avx, IntraPredChroma422.modes[kChromaVertical])

TV_INTRA_PLANE_ROWS_16X16(FillPlaneRows16x16High_avx)
TV_INTRA_PLANE_ROWS_CHROMA420(FillPlaneRowsChroma420High_avx)

}  // namespace tvh::transform
