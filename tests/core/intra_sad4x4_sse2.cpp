// Hands the SSE kernels to the shared checks and returns their mismatch counts. The macro, set
// before the include, puts the header's types and checks in namespace sse2, which the signatures
// below rely on.
#define TV_SIMD_TIER sse2
#include "intra_sad4x4_check.h"

namespace tvh::transform {

int CheckIntraSad4x4_sse2(const sse2::ReferencePredictor* refs, sse2::ReferenceSatd satd, uint32_t seed) {
  using namespace sse2;
  // DC has no kernel of its own here, hence the null at index 2; the two whole-block searches at
  // the end still cover it.
  const IntraSad4x4Set set = {
      PackSource4x4BlocksSse,
      IntraSad4x4SetupSse,
      {IntraSad4x4VerticalSse, IntraSad4x4HorizontalSse, nullptr, IntraSad4x4DiagDownLeftSse,
       IntraSad4x4DiagDownRightSse, IntraSad4x4VerticalRightSse, IntraSad4x4HorizontalDownSse,
       IntraSad4x4VerticalLeftSse, IntraSad4x4HorizontalUpSse},
      IntraSad4x4KeepBestSse,
      SearchIntra4x4BlockSse,
      SearchIntra4x4BlockSatdSse};
  return CheckIntraSad4x4(set, refs, satd, seed);
}

int CheckIntraSearch8x8_sse2(const sse2::ReferencePredictor* refs, sse2::ReferenceMeasure sad,
                             sse2::ReferenceMeasure satd, uint32_t seed) {
  using namespace sse2;
  return CheckIntraSearch8x8({SearchIntra8x8BlockSse, SearchIntra8x8BlockSatdSse}, refs, sad, satd, seed);
}

int CheckIntraChromaSearch420_sse2(const sse2::ReferencePredictor* refs, sse2::ReferenceMeasure sad,
                                   sse2::ReferenceMeasure satd, uint32_t seed) {
  using namespace sse2;
  // The order is SAD, then SATD, matching the measures passed after refs.
  return CheckIntraChromaSearch420({SearchChroma420Sse, SearchChroma420SatdSse}, refs, sad, satd, seed);
}

}  // namespace tvh::transform
