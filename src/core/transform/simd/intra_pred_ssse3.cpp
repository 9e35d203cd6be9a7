// Exposes the SSSE3 build of the intra predictors in two ways: a hook that fills a caller's kernel
// table, and a list of individually named functions, each tied to one slot of the tier's own
// table. The tier name is defined ahead of the includes because the shared SIMD headers use it as
// their namespace, which is what makes ssse3::intra resolve below.
#define TV_SIMD_TIER ssse3
#include "core/transform/intra_pred_members.h"
#include "core/transform/simd/intra_tier.h"

namespace tvh::transform {

// The table is the caller's and is written through the pointer. The false matches the template
// argument in TierMembers, so both routes ask for the same variant of the tier.
void InstallIntraPredSsse3(IntraPredKernels* kernels) {
  ssse3::intra::InstallIntraTier(kernels, false);
}

namespace {

// Hands back a reference, so no table is copied per call. Internal linkage lets another source
// file define the same name for its own tier without a clash.
const IntraPredKernels& TierMembers() {
  return ssse3::intra::Members<false>();
}

}  // namespace

// Each entry pairs a public name with a table slot, so IntraPred4x4HighVerticalLeftSsse3 goes with
// IntraPred4x4High[kINxNVerticalLeft]. Name, block size and mode index must be kept in step by
// hand, since a wrong index in range still compiles. The list is selective: 8-bit 4x4 Vertical,
// for one, has no entry.
TV_INTRA_PRED(IntraPred16x16DcSsse3, IntraPred16x16[kI16Dc])
TV_INTRA_PRED(IntraPred16x16HorizontalSsse3, IntraPred16x16[kI16Horizontal])
TV_INTRA_PRED(IntraPred16x16PlaneSsse3, IntraPred16x16[kI16Plane])
TV_INTRA_PRED(IntraPred16x16VerticalSsse3, IntraPred16x16[kI16Vertical])
TV_INTRA_PRED(IntraPred4x4DcSsse3, IntraPred4x4[kINxNDc])
TV_INTRA_PRED(IntraPred4x4HorizontalDownSsse3, IntraPred4x4[kINxNHorizontalDown])
TV_INTRA_PRED(IntraPred4x4HorizontalUpSsse3, IntraPred4x4[kINxNHorizontalUp])
TV_INTRA_PRED(IntraPred4x4VerticalLeftSsse3, IntraPred4x4[kINxNVerticalLeft])
TV_INTRA_PRED(IntraPred4x4VerticalRightSsse3, IntraPred4x4[kINxNVerticalRight])
TV_INTRA_PRED(IntraPred8x8DcSsse3, IntraPred8x8[kINxNDc])
TV_INTRA_PRED(IntraPred8x8DiagDownLeftSsse3, IntraPred8x8[kINxNDiagDownLeft])
TV_INTRA_PRED(IntraPred8x8VerticalLeftSsse3, IntraPred8x8[kINxNVerticalLeft])
TV_INTRA_PRED_HIGH(IntraPred16x16HighDcSsse3, IntraPred16x16High[kI16Dc])
TV_INTRA_PRED_HIGH(IntraPred16x16HighHorizontalSsse3, IntraPred16x16High[kI16Horizontal])
TV_INTRA_PRED_HIGH(IntraPred16x16HighPlaneSsse3, IntraPred16x16High[kI16Plane])
TV_INTRA_PRED_HIGH(IntraPred16x16HighVerticalSsse3, IntraPred16x16High[kI16Vertical])
TV_INTRA_PRED_HIGH(IntraPred4x4HighDiagDownLeftSsse3, IntraPred4x4High[kINxNDiagDownLeft])
TV_INTRA_PRED_HIGH(IntraPred4x4HighDiagDownRightSsse3, IntraPred4x4High[kINxNDiagDownRight])
TV_INTRA_PRED_HIGH(IntraPred4x4HighVerticalLeftSsse3, IntraPred4x4High[kINxNVerticalLeft])
TV_INTRA_PRED_HIGH(IntraPred8x8HighDcSsse3, IntraPred8x8High[kINxNDc])
TV_INTRA_PRED_HIGH(IntraPred8x8HighDiagDownLeftSsse3, IntraPred8x8High[kINxNDiagDownLeft])
TV_INTRA_PRED_HIGH(IntraPred8x8HighDiagDownRightSsse3, IntraPred8x8High[kINxNDiagDownRight])
TV_INTRA_PRED_HIGH(IntraPred8x8HighHorizontalDownSsse3, IntraPred8x8High[kINxNHorizontalDown])
TV_INTRA_PRED_HIGH(IntraPred8x8HighHorizontalSsse3, IntraPred8x8High[kINxNHorizontal])
TV_INTRA_PRED_HIGH(IntraPred8x8HighHorizontalUpSsse3, IntraPred8x8High[kINxNHorizontalUp])
TV_INTRA_PRED_HIGH(IntraPred8x8HighVerticalLeftSsse3, IntraPred8x8High[kINxNVerticalLeft])
TV_INTRA_PRED_HIGH(IntraPred8x8HighVerticalRightSsse3, IntraPred8x8High[kINxNVerticalRight])
TV_INTRA_PRED_HIGH(IntraPred8x8HighVerticalSsse3, IntraPred8x8High[kINxNVertical])
TV_INTRA_PRED_HIGH(IntraPredChroma420HighPlaneSsse3, IntraPredChroma420High.modes[kChromaPlane])
TV_INTRA_PRED_HIGH(IntraPredChroma422HighHorizontalSsse3, IntraPredChroma422High.modes[kChromaHorizontal])
TV_INTRA_PRED_HIGH(IntraPredChroma422HighVerticalSsse3, IntraPredChroma422High.modes[kChromaVertical])

TV_INTRA_PLANE_ROWS_16X16(IntraPlaneRows16x16HighSsse3)

}  // namespace tvh::transform
