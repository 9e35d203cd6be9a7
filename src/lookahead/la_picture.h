// A look-ahead picture as the analysis sees it: the shared view (planes and sums that the encoder
// reads) and the per-macroblock arrays of the analysis and the masking pass. Owned by the source picture.
#ifndef TV_LOOKAHEAD_LA_PICTURE_H
#define TV_LOOKAHEAD_LA_PICTURE_H

#include <cstdint>

#include "model/lookahead_record.h"
#include "model/motion_search_tables.h"

namespace tvh::__lib_inque__ {

inline constexpr uint16_t kNoCost = 0xFFFF;

struct LaPicture;

// The searches of one earlier analysis of a picture, and what they were measured against. A search is a
// function of the two pictures and the weighted copy alone, so an analysis against the same reference
// input and the same weighted copy takes these in place of searching again.
struct LaSearchMemo {
  const LaPicture* reference = nullptr;
  uint32_t referenceGeneration = 0;
  int32_t weight = 0, offset = 0;  // of the weighted copy; 32 and 0 when it is the plain reference
  bool valid = false;
  int32_t* costs = nullptr;        // two per macroblock: against the plain and the weighted reference
  SearchPoint* vectors = nullptr;  // two per macroblock, in the same order
};

struct LaPicture {
  SourcePictureView view;
  int32_t columns = 0;  // macroblocks across
  int32_t rows = 0;     // macroblock rows of the analysis (every second line in decimated analysis)
  // Four 16-bit entries per macroblock: inter cost against the plain reference, against the weighted
  // reference, intra cost, unused. In fixed-size intra coding one intra cost per macroblock.
  uint16_t* costMap = nullptr;
  // Vectors per list (0 an earlier reference, 1 a later one): against the plain and the weighted plane.
  SearchPoint* vectors[2][2] = {};
  uint8_t* intraFlags[2] = {};
  double* ratioMap = nullptr;        // fixed-size intra coding: intra cost over its mean, 0.3..2.8
  int64_t* maskingValues = nullptr;  // one per macroblock
  int32_t maskingMean = 0;
  int32_t textureScore = 0;
  // Counts the inputs that the picture has held; 0 (never stamped) keeps no memos.
  uint32_t generation = 0;
  LaSearchMemo memos[2];
  int32_t nextMemo = 0;  // the memo that the next new search replaces
  // The intra activity of each analysed macroblock, measured once per input: valid when
  // activityGeneration equals generation.
  uint32_t* activity = nullptr;
  uint32_t activityGeneration = 0;

  int32_t MacroblockCount() const { return columns * rows; }
};

}  // namespace tvh::__lib_inque__

#endif  // TV_LOOKAHEAD_LA_PICTURE_H
