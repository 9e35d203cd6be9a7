#define TV_SIMD_TIER avx2
#include "intra_sad4x4_check.h"

namespace tvh::transform {

int CheckIntraSearch8x8_avx2(const avx2::ReferencePredictor* refs, avx2::ReferenceMeasure sad,
                             avx2::ReferenceMeasure satd, uint32_t seed) {
  using namespace avx2;
  return CheckIntraSearch8x8({SearchIntra8x8BlockAvx2, SearchIntra8x8BlockSatdAvx2}, refs, sad, satd, seed);
}

int CheckIntraChromaSearch420_avx2(const avx2::ReferencePredictor* refs, avx2::ReferenceMeasure sad,
                                   avx2::ReferenceMeasure satd, uint32_t seed) {
  using namespace avx2;
  return CheckIntraChromaSearch420({SearchChroma420Avx2, SearchChroma420SatdAvx2}, refs, sad, satd, seed);
}

}  // namespace tvh::transform
