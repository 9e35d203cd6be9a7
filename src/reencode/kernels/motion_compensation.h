// Inter prediction front ends: a block of a reference component at a fractional position.
//
// They split the position into an integer part and a fraction, keep the support inside the area where the
// reference's samples are defined, fill the margin rows that the block reads with copies of the edge row,
// and call the interpolation kernel of the fraction. The result equals the standard's prediction from the
// border-extended reference for every 32-bit position.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvh::reencode {

// One colour component of a reference plane. Rows extend at least 20 (luma) or 8 (chroma) samples left
// and right with copies of their edge samples; above row 0 and below the last row lie `marginRows` rows
// whose contents the front ends rewrite on demand.
struct PlaneComponent {
  uint16_t* samples = nullptr;  // column 0, row 0
  int32_t strideBytes = 0;
  int32_t lastColumn = 0;  // width − 1
  int32_t lastRow = 0;     // height − 1, in the record's own rows (frame or field)
  uint32_t sampleMax = 255;
  int32_t marginRows = 20;  // at least 20 for luma, 16 for 4:2:2 chroma, 8 for 4:2:0 chroma
};

// x, y: the block's top-left position in quarter (luma) or eighth (chroma) samples. The destination has the
// stride of the reference. Luma widths 4, 8, 16; chroma widths 2, 4, 8.
// The front ends' common part: clamps the position, fills the margin rows that the block reads and returns
// the support origin (luma: two samples left of and above the integer position; chroma: the integer
// position). Both kernel sets predict from it.
const uint16_t* PrepareLumaSupport(const PlaneComponent& ref, int32_t x, int32_t y, int32_t width,
                                   int32_t rows);
const uint16_t* PrepareChromaSupport(const PlaneComponent& ref, int32_t x, int32_t y, int32_t width,
                                     int32_t rows);

void McLuma4_c(const PlaneComponent& ref, int32_t x, int32_t y, uint16_t* destination, int32_t rows);
void McLuma8_c(const PlaneComponent& ref, int32_t x, int32_t y, uint16_t* destination, int32_t rows);
void McLuma16_c(const PlaneComponent& ref, int32_t x, int32_t y, uint16_t* destination, int32_t rows);
void McChroma2_c(const PlaneComponent& ref, int32_t x, int32_t y, uint16_t* destination, int32_t rows);
void McChroma4_c(const PlaneComponent& ref, int32_t x, int32_t y, uint16_t* destination, int32_t rows);
void McChroma8_c(const PlaneComponent& ref, int32_t x, int32_t y, uint16_t* destination, int32_t rows);

}  // namespace tvh::reencode
