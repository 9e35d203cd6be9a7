/*
 * Measures, weights and pads sample planes of a frame or of one field, walking them row by row
 * from an origin pointer. A field shift of 1 doubles the row step and halves the row count, so the
 * origin must then be the field's own first line. Sums and weighting go through kernels that the
 * caller passes in, while padding uses plain fills and copies. The templates are defined here and
 * instantiated at the end for 8-bit and 16-bit samples.
 */
#include "core/refs/plane_statistics.h"

#include <algorithm>
#include <cstring>

namespace tvh {

template <typename Sample>
void GetPlaneDcAndDeviation(const Sample* plane, const PlaneGeometry& geometry, int fieldShift,
                            uint32_t* mean, uint32_t* deviation, int rowStep,
                            RowDeviationFn<Sample> rowDeviation) {
  int64_t width = geometry.alignedWidth;
  int64_t rows = (geometry.alignedHeight >> fieldShift) / rowStep;
  // The divisor comes from planeSize, not from width times rows, so the mean is per sample only
  // while planeSize counts the same samples.
  int64_t count = (static_cast<int64_t>(geometry.planeSize) >> fieldShift) / rowStep;
  // A plane with fewer rows than rowStep has nothing to sample; returning zeros also keeps the
  // divisions below from dividing by 0.
  if (rows < 1 || count < 1) {
    *mean = *deviation = 0;
    return;
  }
  ptrdiff_t step = static_cast<ptrdiff_t>(geometry.pitch) << fieldShift;
  // A row's sums fit 32 bits (at most 2^16 samples of 16 bits). The mean is at most the largest sample,
  // so the kernel takes it as a sample value unchanged.
  const auto columns = static_cast<int32_t>(width);
  // Two passes are needed because the deviation is taken around the rounded mean. Adding count / 2
  // rounds to nearest: a sum of 1003 over 4 samples gives 1005 / 4 = 251.
  uint64_t sum = 0;
  for (int64_t r = 0; r < rows; ++r) sum += rowDeviation(plane + r * rowStep * step, 0, columns);
  uint32_t m = static_cast<uint32_t>((sum + count / 2) / count);
  const auto level = static_cast<int32_t>(m);
  uint64_t spread = 0;
  for (int64_t r = 0; r < rows; ++r) spread += rowDeviation(plane + r * rowStep * step, level, columns);
  *mean = m;
  *deviation = static_cast<uint32_t>((spread + count / 2) / count);
}

template <typename Sample, typename Kernels>
void WeightPlane(const Sample* source, Sample* destination, const PlaneGeometry& geometry, int fieldShift,
                 int32_t weight, int32_t offset, int32_t rounding, int32_t log2Denominator, int32_t maxSample,
                 const Kernels& kernels) {
  int padding = geometry.padding;
  int width = geometry.alignedWidth + 2 * padding;
  int rows = (geometry.alignedHeight >> fieldShift) + 2 * padding;
  ptrdiff_t step = static_cast<ptrdiff_t>(geometry.pitch) << fieldShift;
  // Starts in the upper left corner of the margin. For a field the margin is counted in field
  // lines, so it reaches 2 * padding frame lines up.
  const Sample* src = source - padding * step - padding;
  Sample* dst = destination - padding * step - padding;
  for (int r = 0; r < rows; ++r, src += step, dst += step) {
    // The two kernel tables have different signatures, so the choice must be made at compile time;
    // maxSample plays no part for 8-bit samples.
    if constexpr (sizeof(Sample) == 1) {
      kernels.WeightSamples(src, dst, weight, offset, rounding, log2Denominator, width);
    } else {
      kernels.WeightSamples(src, dst, weight, offset, rounding, log2Denominator, width, maxSample);
    }
  }
}

template <typename Sample>
void PadPlaneBorders(Sample* origin, const PlaneGeometry& geometry, int fieldShift) {
  int m = geometry.padding;
  if (!origin || m == 0) return;
  int width = geometry.alignedWidth;
  int rows = geometry.alignedHeight >> fieldShift;
  ptrdiff_t step = static_cast<ptrdiff_t>(geometry.pitch) << fieldShift;
  for (int r = 0; r < rows; ++r) {
    Sample* row = origin + r * step;
    std::fill(row - m, row, row[0]);
    std::fill(row + width, row + width + m, row[width - 1]);
  }
  // The copied rows already carry their left and right margins, so these copies fill the corners
  // too. Copying before the fills above would leave stale corners.
  size_t bytes = static_cast<size_t>(width + 2 * m) * sizeof(Sample);
  Sample* first = origin - m;
  Sample* last = origin + (rows - 1) * step - m;
  for (int k = 1; k <= m; ++k) {
    std::memcpy(first - k * step, first, bytes);
    std::memcpy(last + k * step, last, bytes);
  }
}

template <typename Sample>
void PadPlaneLines(Sample* origin, const PlaneGeometry& geometry, int firstLine, int endLine) {
  const int m = geometry.padding;
  if (!origin || m == 0 || firstLine >= endLine) return;
  const int width = geometry.alignedWidth;
  const int rows = geometry.alignedHeight;
  const ptrdiff_t step = geometry.pitch;
  for (int r = firstLine; r < endLine; ++r) {
    Sample* row = origin + r * step;
    std::fill(row - m, row, row[0]);
    std::fill(row + width, row + width + m, row[width - 1]);
  }
  const size_t bytes = static_cast<size_t>(width + 2 * m) * sizeof(Sample);
  if (firstLine == 0) {
    const Sample* first = origin - m;
    for (int k = 1; k <= m; ++k) std::memcpy(origin - m - k * step, first, bytes);
  }
  if (endLine == rows) {
    const Sample* last = origin + (rows - 1) * step - m;
    for (int k = 1; k <= m; ++k) std::memcpy(origin + (rows - 1 + k) * step - m, last, bytes);
  }
}

template void GetPlaneDcAndDeviation<uint8_t>(const uint8_t*, const PlaneGeometry&, int, uint32_t*, uint32_t*,
                                              int, RowDeviationFn<uint8_t>);
template void GetPlaneDcAndDeviation<uint16_t>(const uint16_t*, const PlaneGeometry&, int, uint32_t*,
                                               uint32_t*, int, RowDeviationFn<uint16_t>);
template void WeightPlane(const uint8_t*, uint8_t*, const PlaneGeometry&, int, int32_t, int32_t, int32_t,
                          int32_t, int32_t, const CSIMDDispatcher&);
template void WeightPlane(const uint16_t*, uint16_t*, const PlaneGeometry&, int, int32_t, int32_t, int32_t,
                          int32_t, int32_t, const CSIMDDispatcher_16bit&);
template void PadPlaneBorders<uint8_t>(uint8_t*, const PlaneGeometry&, int);
template void PadPlaneBorders<uint16_t>(uint16_t*, const PlaneGeometry&, int);
template void PadPlaneLines<uint8_t>(uint8_t*, const PlaneGeometry&, int, int);
template void PadPlaneLines<uint16_t>(uint16_t*, const PlaneGeometry&, int, int);

}  // namespace tvh
