// Parameter blocks of the rows into and out of DCI X'Y'Z', and the transfer tables.
#pragma once

#include <cstdint>

#include "colour/rows/matrix_rows.h"

namespace tvh::colour {

// The encode tables reach relative XYZ 1.0910506 (about 52.37 / 48); with room for
// every index that the matrices and tables can produce.
inline constexpr int kTransferTableEntries = 71502;

struct RgbToXyzParams {
  const float* linearLut;  // linear light per code, 1.0 = 65535
  float matrix[9];         // rows X, Y, Z over R, G, B
  const uint16_t* linearLut16;
  uint16_t matrixFixed[9];
  const float* encodeLut;  // X'Y'Z' code per index (unrounded)
  const uint16_t* encodeLut16;
  uint32_t rowShiftAdjust[3];
  uint32_t encodeIndexMask;
  int32_t linearCount;  // entries of the linearisation tables
  int32_t encodeCount;  // entries of the encode table in use
};

struct YuvToXyzParams {
  YuvToRgbParams yuv;  // to full-range R'G'B'
  RgbToXyzParams xyz;
  float indexScale;  // 65535 / (2^bits - 1), or 65535 for Y32F
};

struct XyzToRgbParams {
  const float* outputLut;  // R'G'B' per index 0 .. 65535 (codes, or fractions 0 .. 1)
  float coeffs[9];         // rows R, G, B over X, Y, Z
  const float* inputLut;   // linear light per X'Y'Z' code, 1.0 = 65535
  int32_t decodeCount;

  // The fixed-point form, filled only for a stage on the fixed-point path. The signs of the
  // matrix are the kernels' own: R = +X -Y -Z, G = -X +Y +Z, B = +X -Y +Z, each row the
  // sum of the high halves of 16 x 16-bit products, clamped to 0 .. 65535, shifted left by
  // its count within 16 bits and limited to 65535 - clampComplement.
  uint16_t fixedCoeffs[9];      // magnitudes, rows R, G, B over X, Y, Z
  const uint16_t* outputLut16;  // code per limited row value, 65536 - clampComplement entries
  const uint16_t* inputLut16;   // linear light per sample word, 1.0 = 65535
  uint16_t clampComplement;
  uint32_t rowShifts[3];
};

struct XyzToYuvParams {
  XyzToRgbParams xyzToRgb;  // to full-range R'G'B'
  RgbToYuvParams yuv;
  float fullScale;  // 2^bits - 1 of the destination: luma and chroma codes per unit
};

void BuildLinearisationLut(float* table, int32_t n, int32_t mode);
void BuildSrgbEncodeLut(float* table, int32_t n, int32_t mode, float lower, float upper, float scale);
int32_t BuildDciXyzEncodeLut(float* table, uint16_t* table16, uint32_t n, float luminance, float scale);
void BuildDciXyzDecodeLut(float* table, uint32_t n, float luminance);

}  // namespace tvh::colour
