// Picture order counts of the compressed input (H.264 clause 8.2.1), carried from picture to picture.
#pragma once

#include <cstdint>

#include "reencode/bitstream/slice_header.h"

namespace tvh::reencode {

// What the derivation keeps of the pictures before the current one.
struct PocState {
  uint32_t prevFrameNum = 0;       // frame_num of the previous picture (0 after operation 5)
  int64_t prevFrameNumOffset = 0;  // FrameNumOffset of the previous picture (0 after operation 5)
  int64_t prevPicOrderCntMsb = 0;  // of the previous reference picture (type 0)
  int64_t prevPicOrderCntLsb = 0;
};

struct PictureOrder {
  int64_t topFieldOrderCnt = 0;
  int64_t bottomFieldOrderCnt = 0;
  int64_t picOrderCnt = 0;  // the smaller of the two for a frame, the field's own for a field
};

// Derives the counts of the picture that `slice` (its first slice) starts and updates the state for the
// next picture. `memoryManagement5`: the picture's marking holds operation 5, after which the state
// continues from frame_num 0 and counts relative to this picture (clause 8.2.1, tempPicOrderCnt).
PictureOrder DerivePictureOrder(const SpsRecord& sps, const SliceHeaderRecord& slice, bool idr, int nalRefIdc,
                                bool memoryManagement5, PocState* state);

// True when the marking commands hold operation 5.
bool HasMemoryManagement5(const MarkingCommand* commands);

}  // namespace tvh::reencode
