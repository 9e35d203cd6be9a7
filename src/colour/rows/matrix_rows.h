// Parameter blocks of the colour-matrix rows between RGB and Y'CbCr, and of the rows
// between Y32F floats and integer Y'CbCr.
#pragma once

#include <cstdint>

namespace tvh::colour {

struct RgbToYuvParams {
  float lumaCoef[3];  // weights of R, G, B in Y (float rows)
  float cbScale;      // factor of B - Y
  float crScale;      // factor of R - Y
  int32_t lumaCoefFixed[3];
  int32_t cbScaleFixed;
  int32_t crScaleFixed;
  int16_t lumaPreShift[3];
  int16_t cbPreShift;
  int16_t crPreShift;
  int32_t lumaShift;
  int32_t lumaRound;
  int32_t chromaRound;
  int32_t chromaShift;
  int32_t clampLow;
  int32_t lumaMax;
  int32_t chromaMax;
  int32_t chromaOffset;  // 2^(bits - 1): the code of zero chroma
};

struct YuvToRgbParams {
  float crToR, cbToG, crToG, cbToB;
  int32_t crToRFixed, cbToGFixed, crToGFixed, cbToBFixed;
  int16_t preShiftCbG, preShiftCbB, preShiftCrG, preShiftCrR;
  int32_t shiftR, shiftG, shiftB;
  int32_t roundR, roundG, roundB;
  int32_t clampLow;
  int32_t clipMax;
  float chromaOffset;
};

// The block of the rows between Y32F and integer Y'CbCr, built from the integer side's levels;
// the vector rows read it too, and round as the reference rows do.
struct YuvFloatParamsRef {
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
