// Hands the AVX kernels to the shared checks and returns their mismatch counts. The tier macro
// must precede the include, because the header names its namespace with it and so keeps this
// tier's inline checks apart from the others at link time.
#define TV_SIMD_TIER avx
#include "intra_sad4x4_check.h"

namespace tvh::transform {

int CheckIntraSad4x4_avx(const avx::ReferencePredictor* refs, avx::ReferenceSatd satd, uint32_t seed) {
  using namespace avx;
  // The mode table runs in the same order as refs; the null at index 2 is DC, which the per-mode
  // loop skips.
  const IntraSad4x4Set set = {
      PackSource4x4BlocksAvx,
      IntraSad4x4SetupAvx,
      {IntraSad4x4VerticalAvx, IntraSad4x4HorizontalAvx, nullptr, IntraSad4x4DiagDownLeftAvx,
       IntraSad4x4DiagDownRightAvx, IntraSad4x4VerticalRightAvx, IntraSad4x4HorizontalDownAvx,
       IntraSad4x4VerticalLeftAvx, IntraSad4x4HorizontalUpAvx},
      IntraSad4x4KeepBestAvx,
      SearchIntra4x4BlockAvx,
      SearchIntra4x4BlockSatdAvx};
  return CheckIntraSad4x4(set, refs, satd, seed);
}

int CheckIntraSearch8x8_avx(const avx::ReferencePredictor* refs, avx::ReferenceMeasure sad,
                            avx::ReferenceMeasure satd, uint32_t seed) {
  using namespace avx;
  // SAD comes first, then SATD; both have one type, so a swap would still compile.
  return CheckIntraSearch8x8({SearchIntra8x8BlockAvx, SearchIntra8x8BlockSatdAvx}, refs, sad, satd, seed);
}

int CheckIntraChromaSearch420_avx(const avx::ReferencePredictor* refs, avx::ReferenceMeasure sad,
                                  avx::ReferenceMeasure satd, uint32_t seed) {
  using namespace avx;
  return CheckIntraChromaSearch420({SearchChroma420Avx, SearchChroma420SatdAvx}, refs, sad, satd, seed);
}

}  // namespace tvh::transform
