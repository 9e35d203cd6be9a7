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
  int32_t chromaOffset;  // 2^(bits - 1): the code of zero chroma
};

struct YuvToRgbParams {
  float crToR, cbToG, crToG, cbToB;
  int32_t clipMin;
  int32_t clipMax;
  float chromaOffset;
};

// Between Y32F floats and integer Y'CbCr of the levels of the integer side.
struct YuvToYuvParams {
  float lumaSpan;
  float chromaSpan;
  float lumaStoreOffset;
  float chromaStoreOffset;
  float lumaZero;
  float chromaZero;
  float chromaLower;
  float lumaLower;
  float chromaUpper;
  float lumaUpper;
};

}  // namespace tvh::colour
