// Parameter blocks of the plane-operation rows.
#pragma once

#include <cstdint>

namespace tvh::colour {

// Level map: out = min(offset + ((max(x - black, 0) x gain + rounding) >> shift), upper).
struct LevelMapParams {
  uint16_t black;
  uint16_t offset;
  uint16_t upperLimit;
  uint16_t gain;
  uint16_t rounding;
  uint16_t shift;
  uint16_t roundingOverGain;
  uint16_t bitDifference;
  uint32_t gainWide;  // the gain when it does not fit 16 bits
};

// Horizontal chroma filter: phase q of `taps` coefficients at q x taps.
struct ResampleFilter {
  int16_t coefficients[64];
  int16_t rounding;
  uint32_t shift;
  uint32_t factor;
  uint32_t taps;
  int32_t lowerLimit;
  int32_t upperLimit;
};

// Vertical 3-line and 4-line filters, one block per phase.
struct VerticalResampleFilter {
  int16_t coefficients[32];
  int16_t rounding;
  uint32_t shift;
  uint32_t factor;
  uint32_t taps;
  int32_t lowerLimit;
  int32_t upperLimit;
};

}  // namespace tvh::colour
