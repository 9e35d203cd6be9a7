#define TV_SIMD_TIER ssse3
#include "core/transform/intra_pred_members.h"
#include "core/transform/simd/intra_tier.h"

namespace tvh::transform {

void InstallIntraPredSsse3(IntraPredKernels* kernels) {
  ssse3::intra::InstallIntraTier(kernels, false);
}

namespace {

const IntraPredKernels& TierMembers() {
  return ssse3::intra::Members<false>();
}

}  // namespace

TV_INTRA_PRED(IntraPred16x16Dc_ssse3, IntraPred16x16[kI16Dc])
TV_INTRA_PRED_HIGH(IntraPred16x16HighDc_ssse3, IntraPred16x16High[kI16Dc])
TV_INTRA_PRED_HIGH(IntraPred16x16HighHorizontal_ssse3, IntraPred16x16High[kI16Horizontal])
TV_INTRA_PRED_HIGH(IntraPred16x16HighPlane_ssse3, IntraPred16x16High[kI16Plane])
TV_INTRA_PRED_HIGH(IntraPred16x16HighVertical_ssse3, IntraPred16x16High[kI16Vertical])
TV_INTRA_PRED(IntraPred16x16Horizontal_ssse3, IntraPred16x16[kI16Horizontal])
TV_INTRA_PRED(IntraPred16x16Plane_ssse3, IntraPred16x16[kI16Plane])
TV_INTRA_PRED(IntraPred16x16Vertical_ssse3, IntraPred16x16[kI16Vertical])
TV_INTRA_PRED(IntraPred4x4Dc_ssse3, IntraPred4x4[kINxNDc])
TV_INTRA_PRED_HIGH(IntraPred4x4HighDiagDownLeft_ssse3, IntraPred4x4High[kINxNDiagDownLeft])
TV_INTRA_PRED_HIGH(IntraPred4x4HighDiagDownRight_ssse3, IntraPred4x4High[kINxNDiagDownRight])
TV_INTRA_PRED_HIGH(IntraPred4x4HighVerticalLeft_ssse3, IntraPred4x4High[kINxNVerticalLeft])
TV_INTRA_PRED(IntraPred4x4HorizontalDown_ssse3, IntraPred4x4[kINxNHorizontalDown])
TV_INTRA_PRED(IntraPred4x4HorizontalUp_ssse3, IntraPred4x4[kINxNHorizontalUp])
TV_INTRA_PRED(IntraPred4x4VerticalLeft_ssse3, IntraPred4x4[kINxNVerticalLeft])
TV_INTRA_PRED(IntraPred4x4VerticalRight_ssse3, IntraPred4x4[kINxNVerticalRight])
TV_INTRA_PRED(IntraPred8x8Dc_ssse3, IntraPred8x8[kINxNDc])
TV_INTRA_PRED(IntraPred8x8DiagDownLeft_ssse3, IntraPred8x8[kINxNDiagDownLeft])
TV_INTRA_PRED_HIGH(IntraPred8x8HighDc_ssse3, IntraPred8x8High[kINxNDc])
TV_INTRA_PRED_HIGH(IntraPred8x8HighHorizontal_ssse3, IntraPred8x8High[kINxNHorizontal])
TV_INTRA_PRED_HIGH(IntraPred8x8HighVerticalLeft_ssse3, IntraPred8x8High[kINxNVerticalLeft])
TV_INTRA_PRED_HIGH(IntraPred8x8HighVertical_ssse3, IntraPred8x8High[kINxNVertical])
TV_INTRA_PRED(IntraPred8x8VerticalLeft_ssse3, IntraPred8x8[kINxNVerticalLeft])
TV_INTRA_PRED_HIGH(IntraPredChroma420HighPlane_ssse3, IntraPredChroma420High.modes[kChromaPlane])
TV_INTRA_PRED_HIGH(IntraPredChroma422HighHorizontal_ssse3, IntraPredChroma422High.modes[kChromaHorizontal])
TV_INTRA_PRED_HIGH(IntraPredChroma422HighVertical_ssse3, IntraPredChroma422High.modes[kChromaVertical])

TV_FILL_PLANE_ROWS_16X16(FillPlaneRows16x16High_ssse3)

}  // namespace tvh::transform
