/*
 * Instantiates the shared strip kernel for 32-byte registers, so each strip down the band fills
 * sixteen columns of all three planes.
 */
#include "core/refs/half_sample_rows.h"
#include "core/refs/half_sample_rows_simd.h"

namespace tvh::halfsample {

void Rows8_avx2(const uint8_t* luma, uint8_t* const planes[3], ptrdiff_t pitch, int32_t firstColumn,
                int32_t width, int32_t firstLine, int32_t endLine) {
  Rows<dispatch::simd::V256>(luma, planes, pitch, firstColumn, width, firstLine, endLine);
}

}  // namespace tvh::halfsample
