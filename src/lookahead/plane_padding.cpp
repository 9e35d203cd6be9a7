/*
 * Extends a plane from its visible samples outwards by repeating the nearest edge sample, through
 * one template for both sample sizes.
 */
#include "lookahead/plane_padding.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace tvh::__lib_inque__ {
namespace {

// Rows are widened first, because the copies above and below take whole padded lines and so fill
// the corners too. With width 1910, aligned width 1920 and padding 16, columns 1910 to 1935 repeat
// column 1909.
template <typename Sample>
void Pad(Sample* plane, const PlaneGeometry& g) {
  if (plane == nullptr || g.width <= 0 || g.height <= 0) return;
  const int32_t w = g.width, h = g.height, m = g.padding, s = g.pitch;
  const int32_t right = g.alignedWidth + m;  // one past the last column to fill
  for (int32_t y = 0; y < h; ++y) {
    Sample* row = plane + static_cast<ptrdiff_t>(y) * s;
    std::fill(row - m, row, row[0]);
    std::fill(row + w, row + right, row[w - 1]);
  }
  const size_t span = static_cast<size_t>(g.alignedWidth + 2 * m) * sizeof(Sample);
  const Sample* first = plane - m;
  for (int32_t y = 1; y <= m; ++y) std::memcpy(plane - static_cast<ptrdiff_t>(y) * s - m, first, span);
  const Sample* last = plane + static_cast<ptrdiff_t>(h - 1) * s - m;
  // Starts at the visible height, so the aligned rows are filled as well as the margin.
  for (int32_t y = h; y < g.alignedHeight + m; ++y)
    std::memcpy(plane + static_cast<ptrdiff_t>(y) * s - m, last, span);
}

}  // namespace

void PadLookaheadPlane8(uint8_t* plane, const PlaneGeometry& geometry) {
  Pad(plane, geometry);
}
void PadLookaheadPlane16(uint16_t* plane, const PlaneGeometry& geometry) {
  Pad(plane, geometry);
}

}  // namespace tvh::__lib_inque__
