// The look-ahead's full-sample search compiled for AVX2.
#include "core/macroblock/simd/search_measures.h"
#include "core/macroblock/simd/search_measures_high.h"
#include "lookahead/la_motion_search_body.h"

namespace tvh::__lib_inque__ {
namespace {

int32_t SearchTier(LaSearchContext& context, const uint8_t* source, int32_t sourceStride,
                   const uint8_t* reference, SearchPoint* vector) {
  const Measure16<16, false> measure(source, nullptr, sourceStride);
  return LaSearch(context, measure, reference, vector);
}

int32_t SearchTierHigh(LaSearchContext& context, const uint16_t* source, const uint16_t* reference,
                       SearchPoint* vector) {
  const MeasureHigh<16, 16, false> measure(source, nullptr);
  return LaSearch(context, measure, reference, vector);
}

// The 4x4 activity of a 16x16 block in place. Each step takes rows r and r + 4 of a band of eight rows
// into the two halves of a register: the pair sums of its four rows give the sixteen-sample sums of the
// four 4x4 blocks of each half, and each mean, spread over the four bytes of its columns, is the operand
// of the byte SADs of those rows.
uint32_t ActivityInPlace(const uint8_t* source, int32_t stride) {
  const __m256i ones8 = _mm256_set1_epi8(1);
  const __m256i ones16 = _mm256_set1_epi16(1);
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0, 0, 0, 4,
                                          4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12);
  const ptrdiff_t step = stride;
  __m256i total = _mm256_setzero_si256();
  for (int band = 0; band < 16; band += 8) {
    __m256i rows[4];
    __m256i pairs = _mm256_setzero_si256();
    for (int r = 0; r < 4; ++r) {
      const uint8_t* row = source + (band + r) * step;
      rows[r] = _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(row)), Load16(row + 4 * step), 1);
      pairs = _mm256_add_epi16(pairs, _mm256_maddubs_epi16(rows[r], ones8));
    }
    const __m256i means = _mm256_srli_epi32(_mm256_madd_epi16(pairs, ones16), 4);
    const __m256i meanBytes = _mm256_shuffle_epi8(means, spread);
    for (int r = 0; r < 4; ++r) total = _mm256_add_epi64(total, _mm256_sad_epu8(rows[r], meanBytes));
  }
  return Total(Fold(total));
}

}  // namespace

const LaSearchKernels& LaSearchKernelsAvx2() {
  static constexpr LaSearchKernels kSet = {SearchTier, SearchTierHigh, "LaMotionSearch_avx2",
                                           ActivityInPlace};
  return kSet;
}

}  // namespace tvh::__lib_inque__
