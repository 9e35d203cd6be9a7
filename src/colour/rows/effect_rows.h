// Parameter blocks of the component-matrix, brightness, detail and overlay rows.
#pragma once

#include <cstdint>

#include "colour/convert/picture.h"

namespace tvh::colour {

// A 3x3 matrix on three planes of one colour model, rows by output plane.
struct ComponentMatrixParams {
  int32_t planeOffset[3];  // subtracted from input plane j, added to output plane k
  int32_t planeMin[3];
  int32_t planeMax[3];
  float matrix[9];
  int32_t bits;
  int32_t coefFixed[9];
  int32_t preShift[9];
  int32_t postShift[9];
  int32_t rounding[9];
};

struct PlaneOffsetParams {
  int16_t offset;
  uint8_t planeIndex;
  uint16_t upperLimit;
};

struct SharpenParams {
  int16_t gain;
  uint32_t shift;
  uint8_t lineIndex;
  uint16_t upperLimit;
};

struct OverlayParams {
  const ConvOverlay* overlays;
  uint8_t bits;
  uint8_t luma;
  int32_t currentRow;
  uint8_t horizontal;
  uint8_t vertical;
};

}  // namespace tvh::colour
