// The decoded picture pool: every picture the engine works on, each with two sample sets of 16-bit samples
// (A, the input as it was coded, and B, the output as the engine codes it), a macroblock data area, a
// packed copy for previews, and views of its planes for the frame and for each field.
#pragma once

#include <cstdint>

#include "platform/allocator.h"
#include "reencode/macroblock/macroblock_record.h"

namespace tvh::reencode {

inline constexpr int kMaxPoolPictures = 34;
inline constexpr uint32_t kMbDataBytes = 160;

struct PoolGeometry {
  uint32_t fourcc = 0;  // "I420", "I422" or "I444"
  uint32_t width = 0, height = 0;
  uint8_t bitDepthLuma = 8, bitDepthChroma = 8;
  uint8_t maxNumRefFrames = 1;
  uint8_t mbAdaptiveFrameFieldFlag = 0;
  uint8_t frameMbsOnlyFlag = 1;
  uint8_t direct8x8InferenceFlag = 0;
};

inline constexpr uint32_t FourCc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 |
         static_cast<uint32_t>(d) << 24;
}
inline constexpr uint32_t kFourCcI420 = FourCc('I', '4', '2', '0');
inline constexpr uint32_t kFourCcI422 = FourCc('I', '4', '2', '2');
inline constexpr uint32_t kFourCcI444 = FourCc('I', '4', '4', '4');

struct DecodedPicture {
  uint8_t flags = 0;  // bit 0: in use (decoded and still a reference)
  uint8_t index = 0;
  uint8_t parity = 0;  // fields held: 1 top, 2 bottom
  uint8_t longTerm = 0;
  int32_t poc = 0;
  int32_t frameNum = INT32_MIN;
  PlaneRecord views[3];  // frame, top field, bottom field
  int32_t viewPoc[3] = {};
  uint8_t* mbData[3] = {};  // the macroblock data area as each view sees it
  uint32_t viewStructure[3] = {0, 1, 2};
  void* packed = nullptr;
};

struct DecodedPicturePool {
  uint8_t referenceCount = 1;
  uint8_t mbAdaptiveFrameFieldFlag = 0, frameMbsOnlyFlag = 1, direct8x8InferenceFlag = 0;
  uint8_t bitDepthLuma = 8, bitDepthChroma = 8;
  uint8_t count = 0;
  uint8_t lastIndex = 0;
  uint32_t width = 0, height = 0;
  uint32_t lumaStride = 0;
  uint32_t chromaWidth = 0, chromaHeight = 0, chromaStride = 0;
  uint32_t widthMbs = 0, mbCount = 0;
  DecodedPicture pictures[kMaxPoolPictures];
  uint32_t fourcc = 0;
  uint8_t* samples = nullptr;
};

DecodedPicturePool* CreateDecodedPicturePool(AllocFn alloc, const PoolGeometry& geometry);
void DestroyDecodedPicturePool(DecodedPicturePool* pool, FreeFn free);
DecodedPicture* AcquirePictureEntry(DecodedPicturePool* pool);
DecodedPicture* FindPictureEntry(DecodedPicturePool* pool, int parityBit, int32_t frameNum);
// Widen the rows of a plane's set A sideways: 20 samples for luma, 8 for chroma (16 for "I444").
void PadLumaEdges(const ComponentRecord& component);
void PadChromaEdges(const ComponentRecord& component, uint32_t fourcc);

}  // namespace tvh::reencode
