// Parameter blocks of the polyphase scaler rows.
#pragma once

#include <cstdint>

namespace tvh::colour {

// Horizontal 8-tap polyphase filter. Output j of a row has phase p = j mod P and cycle
// c = j div P; its window starts at c x A + offsets[p] of the source row, whose samples
// left and right of the row are copies of its end samples.
struct PolyphaseFilter {
  const int16_t* coefficients;  // 8 slots per phase
  const int32_t* offsets;       // per phase
  uint8_t shift;
  int32_t rounding;
  int32_t cycleAdvance;  // A
  int32_t phaseCount;    // P
  int32_t taps;
  int32_t startPhase;
  int32_t lowerLimit;
  int32_t upperLimit;
};

// Vertical filter of one phase: the window's lines, top first.
struct VerticalFilter {
  int16_t coefficients[8];
  int16_t rounding;
  uint8_t shift;
  uint32_t taps;
  int32_t lowerLimit;
  int32_t upperLimit;
};

}  // namespace tvh::colour
