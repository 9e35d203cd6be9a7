// The engine's own decoded picture buffer (H.264 clauses 8.2.4 and 8.2.5).
//
// The store mirrors the reference marking of the compressed input and builds each slice's reference
// lists as a decoder of that input does: initial lists, the slice's modification commands, truncation to
// the active counts, and for MBAFF frames the field lists of field macroblocks. It holds the pool's
// pictures by pointer and pool index and knows nothing of their samples; both fields of a frame are one
// pool picture, which is how the second field finds its first.
#pragma once

#include <array>
#include <cstdint>

#include "platform/allocator.h"
#include "reencode/bitstream/slice_header.h"

namespace tvh::reencode {

struct DecodedPicture;  // a picture of the decoded picture pool

inline constexpr int kReferenceEntryCount = 18;
inline constexpr int kRefListBlocks = 6;

enum PictureStructure : uint8_t { kFramePicture = 0, kTopField = 1, kBottomField = 2 };

struct ReferenceEntry {
  DecodedPicture* picture = nullptr;
  uint8_t poolIndex = 0;
  int32_t frameNum = 0;
  int32_t topPoc = 0, bottomPoc = 0;
  uint8_t structure = 0;          // reference bits: 1 top field, 2 bottom field, 3 both; 0 free
  int32_t longTermFrameIdx = -1;  // -1 for a short-term entry
  int32_t picNum = 0;             // FrameNumWrap, or MaxFrameNum + LongTermFrameIdx
};

struct ReferencePictureStore {
  ReferenceEntry entries[kReferenceEntryCount];
  ReferenceEntry* shortTerm[kReferenceEntryCount] = {};  // in marking order, oldest first
  ReferenceEntry* longTerm[kReferenceEntryCount] = {};
  uint8_t shortTermCount = 0, longTermCount = 0;
  uint8_t windowSize = 1;  // max_num_ref_frames, at least 1
  uint8_t mbaff = 0;
  uint32_t maxFrameNum = 16;
  // The current picture.
  uint32_t frameNum = 0;
  int32_t topPoc = 0, bottomPoc = 0;
  uint32_t structure = kFramePicture;
};

struct RefListEntry {
  DecodedPicture* picture = nullptr;
  int32_t picNum = 0;    // PicNum, or MaxPicNum + LongTermPicNum
  int32_t poc = 0;       // of the frame (the smaller count) or of the field referred to
  int32_t pocDelta = 0;  // bottom − top count of a frame
  uint8_t refPicId = 0;  // 2 × pool index, + 1 for a bottom field
  uint8_t parity = kFramePicture;
  uint8_t longTerm = 0;
  int8_t chromaOffset = 0;  // eighth chroma samples: −2 from a top to a bottom field, +2 the other way
};

// Blocks: 0 and 1 lists 0 and 1 of frames, fields and frame macroblocks; 2 and 3 of top-field
// macroblocks of an MBAFF frame; 4 and 5 of its bottom-field macroblocks.
using RefListCounts = std::array<uint32_t, kRefListBlocks>;  // entries per block
struct RefLists {
  RefListEntry entries[kRefListBlocks][2 * kMaxRefIdx];
  RefListCounts counts = {};
};

ReferencePictureStore* CreateReferencePictureStore(AllocFn alloc, int maxNumRefFrames, uint32_t maxFrameNum,
                                                   int mbaff);
void DestroyReferencePictureStore(ReferencePictureStore* store, FreeFn free);
void SetReferenceStoreParams(ReferencePictureStore* store, uint32_t structure, uint32_t frameNum,
                             int32_t topPoc, int32_t bottomPoc);

// Builds the lists of one slice. The current picture stands in for a list that finds no reference,
// and the first entry for places of the active count that the list leaves empty.
void BuildRefPicLists(ReferencePictureStore* store, int kind, int numRefIdxL0Active,
                      const ListModification* commandsL0, int numRefIdxL1Active,
                      const ListModification* commandsL1, RefLists* lists, DecodedPicture* current,
                      uint8_t currentPoolIndex);

// Applies the marking of the current picture or field once it has been coded. Returns 1 when operation 5
// was executed; the store's current frame_num and counts are then those after it (clause 8.2.1).
int MarkReferencePictures(ReferencePictureStore* store, bool reference, bool idr, bool longTermReference,
                          const MarkingCommand* commands, DecodedPicture* current, uint8_t currentPoolIndex);

}  // namespace tvh::reencode
