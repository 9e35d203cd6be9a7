// Hands the AVX2 kernels to the shared checks and returns their mismatch counts, with a 16x16
// search besides the smaller blocks. The macro has to be set before the include, since it names
// the namespace that holds the header's types and checks.
#define TV_SIMD_TIER avx2
#include "intra_sad4x4_check.h"

namespace tvh::transform {

int CheckIntraSad4x4_avx2(const avx2::ReferencePredictor* refs, avx2::ReferenceSatd satd, uint32_t seed) {
  using namespace avx2;
  // Entries pair with refs by index, so a kernel in the wrong slot shows up as SAD mismatches; the
  // null marks DC.
  const IntraSad4x4Set set = {
      PackSource4x4BlocksAvx2,
      IntraSad4x4SetupAvx2,
      {IntraSad4x4VerticalAvx2, IntraSad4x4HorizontalAvx2, nullptr, IntraSad4x4DiagDownLeftAvx2,
       IntraSad4x4DiagDownRightAvx2, IntraSad4x4VerticalRightAvx2, IntraSad4x4HorizontalDownAvx2,
       IntraSad4x4VerticalLeftAvx2, IntraSad4x4HorizontalUpAvx2},
      IntraSad4x4KeepBestAvx2,
      SearchIntra4x4BlockAvx2,
      SearchIntra4x4BlockSatdAvx2};
  return CheckIntraSad4x4(set, refs, satd, seed);
}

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

// The header declares the 16x16 check only when __AVX2__ is defined, so this source must be built
// with AVX2 enabled.
int CheckIntraSearch16x16_avx2(const avx2::ReferencePredictor* refs, avx2::ReferenceMeasure sad,
                               avx2::ReferenceMeasure satd, uint32_t seed) {
  using namespace avx2;
  return CheckIntraSearch16x16({SearchIntra16x16Avx2, SearchIntra16x16SatdAvx2}, refs, sad, satd, seed);
}

}  // namespace tvh::transform
