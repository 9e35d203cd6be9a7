// Builds the SSE2 tier of intra prediction: the shared headers are compiled into namespace sse2,
// and the results leave through an install function, three getters for search sets and a long list
// of named predictors. The getters and named predictors sit outside the tier namespace, so their
// suffixes are what keep them distinct from other tiers. The chroma search names ending in Sse are
// declared only when neither __AVX__ nor __AVX2__ is defined, so enabling AVX for this source
// would break the build.
#define TV_SIMD_TIER sse2
#include "core/transform/intra_pred_members.h"
#include "core/transform/simd/intra_chroma_search.h"
#include "core/transform/simd/intra_sad4x4.h"
#include "core/transform/simd/intra_search8x8.h"
#include "core/transform/simd/intra_tier.h"

namespace tvh::transform {

// The flag is false here and true in the AVX tier, and it agrees with Members<false> in
// TierMembers.
void InstallIntraPredSse2(IntraPredKernels* kernels) {
  sse2::intra::InstallIntraTier(kernels, false);
}

// The set is a constexpr static, so it is built at compile time, needs no initialisation on the
// first call, and the returned reference stays valid for the whole run. The packing routine and
// both searches are taken from one tier; keep them together when changing an entry.
const IntraSad4x4Search& IntraSad4x4SearchSse() {
  static constexpr IntraSad4x4Search kSet = {sse2::PackSource4x4BlocksSse, sse2::SearchIntra4x4BlockSse,
                                             sse2::SearchIntra4x4BlockSatdSse};
  return kSet;
}

// Holds the plain search first and the SATD one second, the order the 4x4 and chroma sets follow
// too.
const IntraSearch8x8& IntraSearch8x8Sse() {
  static constexpr IntraSearch8x8 kSet = {sse2::SearchIntra8x8BlockSse, sse2::SearchIntra8x8BlockSatdSse};
  return kSet;
}

// Either search starts from the DC prediction, which is measured whatever the mode mask says, then
// tries Horizontal, Vertical and Plane where their bits are set. The costs of both components are
// summed, so they share one mode. A later mode wins only with a strictly lower cost: if DC and
// Vertical both total 500, DC stays. A mask of 0 therefore still returns DC and stores its
// predictions.
const IntraChromaSearch420& IntraChromaSearch420Sse() {
  static constexpr IntraChromaSearch420 kSet = {sse2::SearchChroma420Sse, sse2::SearchChroma420SatdSse};
  return kSet;
}

namespace {

// Gives this source its own tier's table under a name that the AVX source also uses, which works
// because the unnamed namespace makes it local.
const IntraPredKernels& TierMembers() {
  return sse2::intra::Members<false>();
}

}  // namespace

// The list covers all nine directional and DC modes of 4x4 and 8x8 and all four of 16x16, for
// 8-bit and High samples alike. Chroma 4:2:0 has both depths, while 4:2:2 appears only in its High
// form. Chroma DC has its own macros and a separate dc member, whereas the other chroma modes are
// indexed through modes[]; luma DC is an ordinary mode index. A wrong index here would bind a name
// to another predictor without a compile error, so check name and entry together.
TV_INTRA_DC(IntraPredChroma420DcSse2, IntraPredChroma420.dc)
TV_INTRA_DC_HIGH(IntraPredChroma420HighDcSse2, IntraPredChroma420High.dc)
TV_INTRA_DC_HIGH(IntraPredChroma422HighDcSse2, IntraPredChroma422High.dc)
TV_INTRA_FILTER(IntraFilterRefs8x8Sse2, IntraFilterRefs8x8)
TV_INTRA_PRED(IntraPred16x16DcSse2, IntraPred16x16[kI16Dc])
TV_INTRA_PRED(IntraPred16x16HorizontalSse2, IntraPred16x16[kI16Horizontal])
TV_INTRA_PRED(IntraPred16x16PlaneSse2, IntraPred16x16[kI16Plane])
TV_INTRA_PRED(IntraPred16x16VerticalSse2, IntraPred16x16[kI16Vertical])
TV_INTRA_PRED(IntraPred4x4DcSse2, IntraPred4x4[kINxNDc])
TV_INTRA_PRED(IntraPred4x4DiagDownLeftSse2, IntraPred4x4[kINxNDiagDownLeft])
TV_INTRA_PRED(IntraPred4x4DiagDownRightSse2, IntraPred4x4[kINxNDiagDownRight])
TV_INTRA_PRED(IntraPred4x4HorizontalDownSse2, IntraPred4x4[kINxNHorizontalDown])
TV_INTRA_PRED(IntraPred4x4HorizontalSse2, IntraPred4x4[kINxNHorizontal])
TV_INTRA_PRED(IntraPred4x4HorizontalUpSse2, IntraPred4x4[kINxNHorizontalUp])
TV_INTRA_PRED(IntraPred4x4VerticalLeftSse2, IntraPred4x4[kINxNVerticalLeft])
TV_INTRA_PRED(IntraPred4x4VerticalRightSse2, IntraPred4x4[kINxNVerticalRight])
TV_INTRA_PRED(IntraPred4x4VerticalSse2, IntraPred4x4[kINxNVertical])
TV_INTRA_PRED(IntraPred8x8DcSse2, IntraPred8x8[kINxNDc])
TV_INTRA_PRED(IntraPred8x8DiagDownLeftSse2, IntraPred8x8[kINxNDiagDownLeft])
TV_INTRA_PRED(IntraPred8x8DiagDownRightSse2, IntraPred8x8[kINxNDiagDownRight])
TV_INTRA_PRED(IntraPred8x8HorizontalDownSse2, IntraPred8x8[kINxNHorizontalDown])
TV_INTRA_PRED(IntraPred8x8HorizontalSse2, IntraPred8x8[kINxNHorizontal])
TV_INTRA_PRED(IntraPred8x8HorizontalUpSse2, IntraPred8x8[kINxNHorizontalUp])
TV_INTRA_PRED(IntraPred8x8VerticalLeftSse2, IntraPred8x8[kINxNVerticalLeft])
TV_INTRA_PRED(IntraPred8x8VerticalRightSse2, IntraPred8x8[kINxNVerticalRight])
TV_INTRA_PRED(IntraPred8x8VerticalSse2, IntraPred8x8[kINxNVertical])
TV_INTRA_PRED(IntraPredChroma420HorizontalSse2, IntraPredChroma420.modes[kChromaHorizontal])
TV_INTRA_PRED(IntraPredChroma420PlaneSse2, IntraPredChroma420.modes[kChromaPlane])
TV_INTRA_PRED(IntraPredChroma420VerticalSse2, IntraPredChroma420.modes[kChromaVertical])
TV_INTRA_PRED_HIGH(IntraPred16x16HighDcSse2, IntraPred16x16High[kI16Dc])
TV_INTRA_PRED_HIGH(IntraPred16x16HighHorizontalSse2, IntraPred16x16High[kI16Horizontal])
TV_INTRA_PRED_HIGH(IntraPred16x16HighPlaneSse2, IntraPred16x16High[kI16Plane])
TV_INTRA_PRED_HIGH(IntraPred16x16HighVerticalSse2, IntraPred16x16High[kI16Vertical])
TV_INTRA_PRED_HIGH(IntraPred4x4HighDcSse2, IntraPred4x4High[kINxNDc])
TV_INTRA_PRED_HIGH(IntraPred4x4HighDiagDownLeftSse2, IntraPred4x4High[kINxNDiagDownLeft])
TV_INTRA_PRED_HIGH(IntraPred4x4HighDiagDownRightSse2, IntraPred4x4High[kINxNDiagDownRight])
TV_INTRA_PRED_HIGH(IntraPred4x4HighHorizontalDownSse2, IntraPred4x4High[kINxNHorizontalDown])
TV_INTRA_PRED_HIGH(IntraPred4x4HighHorizontalSse2, IntraPred4x4High[kINxNHorizontal])
TV_INTRA_PRED_HIGH(IntraPred4x4HighHorizontalUpSse2, IntraPred4x4High[kINxNHorizontalUp])
TV_INTRA_PRED_HIGH(IntraPred4x4HighVerticalLeftSse2, IntraPred4x4High[kINxNVerticalLeft])
TV_INTRA_PRED_HIGH(IntraPred4x4HighVerticalRightSse2, IntraPred4x4High[kINxNVerticalRight])
TV_INTRA_PRED_HIGH(IntraPred4x4HighVerticalSse2, IntraPred4x4High[kINxNVertical])
TV_INTRA_PRED_HIGH(IntraPred8x8HighDcSse2, IntraPred8x8High[kINxNDc])
TV_INTRA_PRED_HIGH(IntraPred8x8HighDiagDownLeftSse2, IntraPred8x8High[kINxNDiagDownLeft])
TV_INTRA_PRED_HIGH(IntraPred8x8HighDiagDownRightSse2, IntraPred8x8High[kINxNDiagDownRight])
TV_INTRA_PRED_HIGH(IntraPred8x8HighHorizontalDownSse2, IntraPred8x8High[kINxNHorizontalDown])
TV_INTRA_PRED_HIGH(IntraPred8x8HighHorizontalSse2, IntraPred8x8High[kINxNHorizontal])
TV_INTRA_PRED_HIGH(IntraPred8x8HighHorizontalUpSse2, IntraPred8x8High[kINxNHorizontalUp])
TV_INTRA_PRED_HIGH(IntraPred8x8HighVerticalLeftSse2, IntraPred8x8High[kINxNVerticalLeft])
TV_INTRA_PRED_HIGH(IntraPred8x8HighVerticalRightSse2, IntraPred8x8High[kINxNVerticalRight])
TV_INTRA_PRED_HIGH(IntraPred8x8HighVerticalSse2, IntraPred8x8High[kINxNVertical])
TV_INTRA_PRED_HIGH(IntraPredChroma420HighHorizontalSse2, IntraPredChroma420High.modes[kChromaHorizontal])
TV_INTRA_PRED_HIGH(IntraPredChroma420HighPlaneSse2, IntraPredChroma420High.modes[kChromaPlane])
TV_INTRA_PRED_HIGH(IntraPredChroma420HighVerticalSse2, IntraPredChroma420High.modes[kChromaVertical])
TV_INTRA_PRED_HIGH(IntraPredChroma422HighHorizontalSse2, IntraPredChroma422High.modes[kChromaHorizontal])
TV_INTRA_PRED_HIGH(IntraPredChroma422HighPlaneSse2, IntraPredChroma422High.modes[kChromaPlane])
TV_INTRA_PRED_HIGH(IntraPredChroma422HighVerticalSse2, IntraPredChroma422High.modes[kChromaVertical])

TV_INTRA_PLANE_ROWS_16X16(IntraPlaneRows16x16HighSse2)
TV_INTRA_PLANE_ROWS_CHROMA420(IntraPlaneRowsChroma420HighSse2)

}  // namespace tvh::transform
