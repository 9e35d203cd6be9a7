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

// The partitioning `kind` (1 16x8, 2 8x16, 3 8x8), each partition searched, refined and, in B slices,
// predicted from list 0, list 1 or both: 1 when every partition was predicted below the bound (the
// best 16x16 cost with the fast partition decision) and the candidate was left in the encoder.
template <typename Sample>
int SearchInterPartitionsOf(MacroblockEncoder& enc, int kind);

inline int SearchInterPartitions(MacroblockEncoder& enc, int kind) {
  return SearchInterPartitionsOf<uint8_t>(enc, kind);
}
inline int SearchInterPartitionsHigh(MacroblockEncoder& enc, int kind) {
  return SearchInterPartitionsOf<uint16_t>(enc, kind);
}

// The fast inter decision's 16x16 candidate: the skip or direct motion against the searched list-0,
// list-1 and bi-predicted vectors, by metric cost; the winner is left in the encoder. 1 when the skip
// or direct motion won, 0 when a searched one won, -1 when nothing could be predicted.
template <typename Sample>
int SearchInter16x16Of(MacroblockEncoder& enc);

inline int SearchInter16x16(MacroblockEncoder& enc) {
  return SearchInter16x16Of<uint8_t>(enc);
}
inline int SearchInter16x16High(MacroblockEncoder& enc) {
  return SearchInter16x16Of<uint16_t>(enc);
}

// The fast inter decision's partitionings: `kinds` 4 searches 8x8 (with sub-block mode 2 and above),
// 8x16 and 16x8 in turn by metric cost and keeps the last one below the bound; another value searches
// that kind only. 1 when a partitioning was left in the encoder.
template <typename Sample>
int SearchSubPartitionsOf(MacroblockEncoder& enc, int kinds);

inline int SearchSubPartitions(MacroblockEncoder& enc, int kinds) {
  return SearchSubPartitionsOf<uint8_t>(enc, kinds);
}
inline int SearchSubPartitionsHigh(MacroblockEncoder& enc, int kinds) {
  return SearchSubPartitionsOf<uint16_t>(enc, kinds);
}

// The fast partition decision's shortcut, for macroblocks inside the picture border: true when the best
// candidate is already cheap, the 16x16 search found a cheap vector, or the four quadrants cost nearly
// the same.
bool SkipPartitionSearch(const MacroblockEncoder& enc);

// What motion compensation reads of the macroblock being coded: its position, structure, parity and
// reference lists.
MotionCompensationContext CompensationContextOf(const MacroblockEncoder& enc, bool high);

}  // namespace tvh
