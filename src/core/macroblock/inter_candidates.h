// Inter candidates of mode decision (see inter_candidates.cpp).
#pragma once

#include "core/macroblock/macroblock_encoder.h"

namespace tvh {

// The skip or direct candidate: predicts the P_Skip motion (P slices) or the spatial direct motion (B
// slices), compensates it into the encoder's inter prediction and lowers `bestInterCost` by its metric
// cost. 1 when a candidate was built; 0 in I slices, or when the motion points too far outside the
// picture.
template <typename Sample>
int EvaluateSkipOf(MacroblockEncoder& enc);

inline int EvaluateSkip(MacroblockEncoder& enc) {
  return EvaluateSkipOf<uint8_t>(enc);
}
inline int EvaluateSkipHigh(MacroblockEncoder& enc) {
  return EvaluateSkipOf<uint16_t>(enc);
}

// Gathers the search start points and searches the 16x16 partition over the list-0 references: 1 when
// the search ran, 0 when the best inter cost is already at or below the early threshold, outside P
// slices or when the slice has no search tables.
int PrepareListSearch(MacroblockEncoder& enc);

// The 16x16 candidate of one list: refines the searched vector to sub-samples, leaves the motion in the
// encoder and its prediction in the inter buffer. 1 when a candidate was built; 0 when the best inter
// cost is at or below the early threshold or the list holds no searched reference.
template <typename Sample>
int EvaluateListCandidateOf(MacroblockEncoder& enc, int32_t list);

inline int EvaluateListCandidate(MacroblockEncoder& enc, int32_t list) {
  return EvaluateListCandidateOf<uint8_t>(enc, list);
}
inline int EvaluateListCandidateHigh(MacroblockEncoder& enc, int32_t list) {
  return EvaluateListCandidateOf<uint16_t>(enc, list);
}

// The bi-predicted 16x16 candidate from both lists' refined vectors: 1 when it was built; 0 when the
// best inter cost is at or below the early threshold or a list holds no searched reference.
template <typename Sample>
int EvaluateBiPredictionOf(MacroblockEncoder& enc);

inline int EvaluateBiPrediction(MacroblockEncoder& enc) {
  return EvaluateBiPredictionOf<uint8_t>(enc);
}
inline int EvaluateBiPredictionHigh(MacroblockEncoder& enc) {
  return EvaluateBiPredictionOf<uint16_t>(enc);
}

}  // namespace tvh
