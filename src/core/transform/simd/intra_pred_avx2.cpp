// The AVX2 sets of the fused 4x4, 8x8 and 4:2:0 chroma searches (their SATD measures two 4x4 blocks
// or tiles per register) and the fused 16x16 search.
#define TV_SIMD_TIER avx2
#include "core/transform/simd/intra_chroma_search.h"
#include "core/transform/simd/intra_search16x16.h"

namespace tvh::transform {

const IntraSad4x4Search& IntraSad4x4SearchAvx2() {
  static constexpr IntraSad4x4Search kSet = {avx2::PackSource4x4BlocksAvx2, avx2::SearchIntra4x4BlockAvx2,
                                             avx2::SearchIntra4x4BlockSatdAvx2};
  return kSet;
}

const IntraSearch8x8& IntraSearch8x8Avx2() {
  static constexpr IntraSearch8x8 kSet = {avx2::SearchIntra8x8BlockAvx2, avx2::SearchIntra8x8BlockSatdAvx2};
  return kSet;
}

const IntraChromaSearch420& IntraChromaSearch420Avx2() {
  static constexpr IntraChromaSearch420 kSet = {avx2::SearchChroma420Avx2, avx2::SearchChroma420SatdAvx2};
  return kSet;
}

const IntraSearch16x16& IntraSearch16x16Avx2() {
  static constexpr IntraSearch16x16 kSet = {avx2::SearchIntra16x16Avx2, avx2::SearchIntra16x16SatdAvx2};
  return kSet;
}

}  // namespace tvh::transform
