#define TV_SIMD_TIER sse2
#include "core/transform/intra_pred_members.h"
#include "core/transform/simd/intra_tier.h"

namespace tvh::transform {

void InstallIntraPredSse2(IntraPredKernels* kernels) {
  sse2::intra::InstallIntraTier(kernels, false);
}

namespace {

const IntraPredKernels& TierMembers() {
  return sse2::intra::Members<false>();
}

}  // namespace

TV_INTRA_FILTER(IntraFilterRefs8x8_sse2, IntraFilterRefs8x8)
TV_INTRA_PRED(IntraPred16x16Dc_sse2, IntraPred16x16[kI16Dc])
TV_INTRA_PRED_HIGH(IntraPred16x16HighDc_sse2, IntraPred16x16High[kI16Dc])
TV_INTRA_PRED_HIGH(IntraPred16x16HighHorizontal_sse2, IntraPred16x16High[kI16Horizontal])
TV_INTRA_PRED_HIGH(IntraPred16x16HighPlane_sse2, IntraPred16x16High[kI16Plane])
TV_INTRA_PRED_HIGH(IntraPred16x16HighVertical_sse2, IntraPred16x16High[kI16Vertical])
TV_INTRA_PRED(IntraPred16x16Horizontal_sse2, IntraPred16x16[kI16Horizontal])
TV_INTRA_PRED(IntraPred16x16Plane_sse2, IntraPred16x16[kI16Plane])
TV_INTRA_PRED(IntraPred16x16Vertical_sse2, IntraPred16x16[kI16Vertical])
TV_INTRA_PRED(IntraPred4x4Dc_sse2, IntraPred4x4[kINxNDc])
TV_INTRA_PRED(IntraPred4x4DiagDownLeft_sse2, IntraPred4x4[kINxNDiagDownLeft])
TV_INTRA_PRED(IntraPred4x4DiagDownRight_sse2, IntraPred4x4[kINxNDiagDownRight])
TV_INTRA_PRED_HIGH(IntraPred4x4HighHorizontalUp_sse2, IntraPred4x4High[kINxNHorizontalUp])
TV_INTRA_PRED_HIGH(IntraPred4x4HighVertical_sse2, IntraPred4x4High[kINxNVertical])
TV_INTRA_PRED(IntraPred4x4HorizontalDown_sse2, IntraPred4x4[kINxNHorizontalDown])
TV_INTRA_PRED(IntraPred4x4HorizontalUp_sse2, IntraPred4x4[kINxNHorizontalUp])
TV_INTRA_PRED(IntraPred4x4Horizontal_sse2, IntraPred4x4[kINxNHorizontal])
TV_INTRA_PRED(IntraPred4x4VerticalLeft_sse2, IntraPred4x4[kINxNVerticalLeft])
TV_INTRA_PRED(IntraPred4x4VerticalRight_sse2, IntraPred4x4[kINxNVerticalRight])
TV_INTRA_PRED(IntraPred4x4Vertical_sse2, IntraPred4x4[kINxNVertical])
TV_INTRA_PRED(IntraPred8x8Dc_sse2, IntraPred8x8[kINxNDc])
TV_INTRA_PRED(IntraPred8x8DiagDownLeft_sse2, IntraPred8x8[kINxNDiagDownLeft])
TV_INTRA_PRED(IntraPred8x8DiagDownRight_sse2, IntraPred8x8[kINxNDiagDownRight])
TV_INTRA_PRED_HIGH(IntraPred8x8HighDc_sse2, IntraPred8x8High[kINxNDc])
TV_INTRA_PRED_HIGH(IntraPred8x8HighHorizontal_sse2, IntraPred8x8High[kINxNHorizontal])
TV_INTRA_PRED_HIGH(IntraPred8x8HighVerticalLeft_sse2, IntraPred8x8High[kINxNVerticalLeft])
TV_INTRA_PRED_HIGH(IntraPred8x8HighVertical_sse2, IntraPred8x8High[kINxNVertical])
TV_INTRA_PRED(IntraPred8x8HorizontalDown_sse2, IntraPred8x8[kINxNHorizontalDown])
TV_INTRA_PRED(IntraPred8x8HorizontalUp_sse2, IntraPred8x8[kINxNHorizontalUp])
TV_INTRA_PRED(IntraPred8x8Horizontal_sse2, IntraPred8x8[kINxNHorizontal])
TV_INTRA_PRED(IntraPred8x8VerticalLeft_sse2, IntraPred8x8[kINxNVerticalLeft])
TV_INTRA_PRED(IntraPred8x8VerticalRight_sse2, IntraPred8x8[kINxNVerticalRight])
TV_INTRA_PRED(IntraPred8x8Vertical_sse2, IntraPred8x8[kINxNVertical])
TV_INTRA_DC(IntraPredChroma420Dc_sse2, IntraPredChroma420.dc)
TV_INTRA_DC_HIGH(IntraPredChroma420HighDc_sse2, IntraPredChroma420High.dc)
TV_INTRA_PRED_HIGH(IntraPredChroma420HighHorizontal_sse2, IntraPredChroma420High.modes[kChromaHorizontal])
TV_INTRA_PRED_HIGH(IntraPredChroma420HighPlane_sse2, IntraPredChroma420High.modes[kChromaPlane])
TV_INTRA_PRED_HIGH(IntraPredChroma420HighVertical_sse2, IntraPredChroma420High.modes[kChromaVertical])
TV_INTRA_PRED(IntraPredChroma420Horizontal_sse2, IntraPredChroma420.modes[kChromaHorizontal])
TV_INTRA_PRED(IntraPredChroma420Plane_sse2, IntraPredChroma420.modes[kChromaPlane])
TV_INTRA_PRED(IntraPredChroma420Vertical_sse2, IntraPredChroma420.modes[kChromaVertical])
TV_INTRA_DC_HIGH(IntraPredChroma422HighDc_sse2, IntraPredChroma422High.dc)
TV_INTRA_PRED_HIGH(IntraPredChroma422HighHorizontal_sse2, IntraPredChroma422High.modes[kChromaHorizontal])
TV_INTRA_PRED_HIGH(IntraPredChroma422HighPlane_sse2, IntraPredChroma422High.modes[kChromaPlane])
TV_INTRA_PRED_HIGH(IntraPredChroma422HighVertical_sse2, IntraPredChroma422High.modes[kChromaVertical])

TV_FILL_PLANE_ROWS_16X16(FillPlaneRows16x16High_sse2)
TV_FILL_PLANE_ROWS_CHROMA420(FillPlaneRowsChroma420High_sse2)

}  // namespace tvh::transform
