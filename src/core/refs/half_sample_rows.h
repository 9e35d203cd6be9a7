// Row kernels of the half-sample planes: the horizontal, vertical and centre planes of a band of lines,
// written straight into the planes in one pass over the luma. A kernel set of the reference planes' own,
// chosen by the features the encoder's block-metric tables were built for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvh {

// Lines [firstLine, endLine) and columns [firstColumn, firstColumn + width) of the three planes, each laid
// out as the luma (one pitch, origin at the same offset): planes[0] the half sample right of each sample,
// planes[1] the one below it, planes[2] the one below and right, as the standard's six-tap filter and
// its rounding give them (clause 8.4.2.2.1). Reads luma columns firstColumn - 2 to firstColumn + width + 2
// and lines firstLine - 2 to endLine + 2; width is a multiple of 16.
using HalfSampleRows8Fn = void (*)(const uint8_t* luma, uint8_t* const planes[3], ptrdiff_t pitch,
                                   int32_t firstColumn, int32_t width, int32_t firstLine, int32_t endLine);

namespace halfsample {
void Rows8_c(const uint8_t* luma, uint8_t* const planes[3], ptrdiff_t pitch, int32_t firstColumn,
             int32_t width, int32_t firstLine, int32_t endLine);
void Rows8_sse2(const uint8_t* luma, uint8_t* const planes[3], ptrdiff_t pitch, int32_t firstColumn,
                int32_t width, int32_t firstLine, int32_t endLine);
void Rows8_avx2(const uint8_t* luma, uint8_t* const planes[3], ptrdiff_t pitch, int32_t firstColumn,
                int32_t width, int32_t firstLine, int32_t endLine);
}  // namespace halfsample

// The widest kernel that the feature word allows.
HalfSampleRows8Fn SelectHalfSampleRows8(uint32_t cpuFeatures);

}  // namespace tvh
