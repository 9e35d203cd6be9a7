/*
 * Fetches motion-compensated blocks from a reference plane. Each fetch first finds the top-left
 * sample that the interpolation filter needs, pulls it back near the picture if the vector points
 * far outside, and fills the margin rows it will read; only then does the position kernel run. The
 * margin rows are therefore written on demand, in the reference plane itself, although it is
 * passed as const. Side margins are not filled here and must already hold their padding.
 */
#include "reencode/kernels/motion_compensation.h"

#include <algorithm>
#include <cstring>

#include "reencode/kernels/qpel.h"

namespace tvh::reencode {

namespace {

// The stride is in bytes, so the row step is taken on a byte pointer. y may be negative to reach
// the top margin.
uint16_t* SampleAt(const PlaneComponent& p, int32_t x, int32_t y) {
  return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(p.samples) + ptrdiff_t{y} * p.strideBytes) +
         x;
}

// Copies of row `from` into rows first..last, columns x0..x0 + columns − 1.
void FillRows(const PlaneComponent& p, int32_t from, int32_t first, int32_t last, int32_t x0,
              int32_t columns) {
  const uint16_t* source = SampleAt(p, x0, from);
  for (int32_t row = first; row <= last; ++row)
    std::memcpy(SampleAt(p, x0, row), source, columns * sizeof(uint16_t));
}

// Keeps the support of `supportRows` rows from y0 inside the defined rows and the margins, filling the margin
// rows that it reads; returns the adjusted y0.
int32_t PrepareRows(const PlaneComponent& p, int32_t y0, int32_t supportRows, int32_t topLimit, int32_t x0,
                    int32_t columns) {
  if (y0 < 0) {
    // Rows above the picture all repeat row 0, so moving a distant block closer does not change
    // what it reads.
    y0 = std::max(y0, -topLimit);
    FillRows(p, 0, y0, -1, x0, columns);
  }
  // The 64-bit sum cannot overflow for a far-off y0. With lastRow = 1079, y0 = 1070 and 21 support
  // rows, rows 1080 to 1090 are filled.
  if (int64_t{y0} + supportRows - 1 >= p.lastRow) {
    y0 = std::min(y0, p.lastRow);
    FillRows(p, p.lastRow, p.lastRow + 1, std::max(y0 + supportRows - 1, p.lastRow + 1), x0, columns);
  }
  return y0;
}

template <int kWidth>
void McLuma(const PlaneComponent& ref, int32_t x, int32_t y, uint16_t* destination, int32_t rows) {
  const auto& table = kWidth == 4 ? LumaQpelTable4 : kWidth == 8 ? LumaQpelTable8 : LumaQpelTable16;
  // The mask and the shift in PrepareLumaSupport agree for negative vectors: x = −3 gives whole
  // part −1 and fraction 1.
  table[(x & 3) + 4 * (y & 3)](destination, PrepareLumaSupport(ref, x, y, kWidth, rows), ref.strideBytes,
                               rows, ref.sampleMax);
}

template <int kWidth>
void McChroma(const PlaneComponent& ref, int32_t x, int32_t y, uint16_t* destination, int32_t rows) {
  const int32_t dx = x & 7, dy = y & 7;
  const uint16_t* support = PrepareChromaSupport(ref, x, y, kWidth, rows);
  // Room for 16 + 1 rows of up to 8 samples; the vertical pass needs one row more than it writes,
  // so rows must not exceed 16.
  uint32_t work[17 * 8];
  const auto& hor = kWidth == 2   ? ChromaHorPassTable2
                    : kWidth == 4 ? ChromaHorPassTable4
                                  : ChromaHorPassTable8;
  const auto& ver = kWidth == 2   ? ChromaVerPassTable2
                    : kWidth == 4 ? ChromaVerPassTable4
                                  : ChromaVerPassTable8;
  hor[dx](support, ref.strideBytes, work, rows);
  ver[dy](work, destination, ref.strideBytes, rows);
}

}  // namespace

const uint16_t* PrepareLumaSupport(const PlaneComponent& ref, int32_t x, int32_t y, int32_t width,
                                   int32_t rows) {
  const int32_t tallest = width == 4 ? 8 : 16;
  // The six-tap filter starts two samples before the block and needs five more than its size. At
  // the left limit, −(width + 4), the support ends exactly on column 0.
  const int32_t x0 = std::clamp((x >> 2) - 2, -(width + 4), ref.lastColumn);
  const int32_t y0 = PrepareRows(ref, (y >> 2) - 2, rows + 5, tallest + 4, x0, width + 5);
  return SampleAt(ref, x0, y0);
}

const uint16_t* PrepareChromaSupport(const PlaneComponent& ref, int32_t x, int32_t y, int32_t width,
                                     int32_t rows) {
  const int32_t tallest = width == 2 ? 8 : 16;
  const int32_t x0 = std::clamp(x >> 3, -width, ref.lastColumn);
  // Bilinear filtering needs one extra row and column. The upward limit also respects marginRows,
  // so no row above the margin is written.
  const int32_t y0 = PrepareRows(ref, y >> 3, rows + 1, std::min(tallest, ref.marginRows), x0, width + 1);
  return SampleAt(ref, x0, y0);
}

void McLuma4_c(const PlaneComponent& r, int32_t x, int32_t y, uint16_t* d, int32_t rows) {
  McLuma<4>(r, x, y, d, rows);
}
void McLuma8_c(const PlaneComponent& r, int32_t x, int32_t y, uint16_t* d, int32_t rows) {
  McLuma<8>(r, x, y, d, rows);
}
void McLuma16_c(const PlaneComponent& r, int32_t x, int32_t y, uint16_t* d, int32_t rows) {
  McLuma<16>(r, x, y, d, rows);
}
void McChroma2_c(const PlaneComponent& r, int32_t x, int32_t y, uint16_t* d, int32_t rows) {
  McChroma<2>(r, x, y, d, rows);
}
void McChroma4_c(const PlaneComponent& r, int32_t x, int32_t y, uint16_t* d, int32_t rows) {
  McChroma<4>(r, x, y, d, rows);
}
void McChroma8_c(const PlaneComponent& r, int32_t x, int32_t y, uint16_t* d, int32_t rows) {
  McChroma<8>(r, x, y, d, rows);
}

}  // namespace tvh::reencode
