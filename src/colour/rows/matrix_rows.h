// Parameter blocks of the colour-matrix rows between RGB and YUV.
#pragma once

#include <cstdint>

namespace tvh::colour {

struct RgbToYuvParams {
  float lumaCoef[3];  // weights of R, G, B in Y
  float cbScale;      // factor of B - Y
  float crScale;      // factor of R - Y
  int32_t clipMin;
  int32_t lumaMax;
  int32_t chromaMax;
};

struct YuvToRgbParams {
  float crToR, cbToG, crToG, cbToB;
  int32_t clipMin;
  int32_t clipMax;
};

}  // namespace tvh::colour
