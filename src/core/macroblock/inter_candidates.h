// Inter candidates of mode decision (see inter_candidates.cpp).
#pragma once

#include "core/macroblock/macroblock_encoder.h"

namespace tvh {

// The P_Skip candidate: predicts the skip motion, compensates it into the encoder's inter prediction
// and lowers `bestInterCost` by its metric cost. 1 when a candidate was built; 0 outside P slices, or
// when the skip vector points too far outside the picture.
template <typename Sample>
int EvaluateSkipOf(MacroblockEncoder& enc);

inline int EvaluateSkip(MacroblockEncoder& enc) {
  return EvaluateSkipOf<uint8_t>(enc);
}
inline int EvaluateSkipHigh(MacroblockEncoder& enc) {
  return EvaluateSkipOf<uint16_t>(enc);
}

}  // namespace tvh
