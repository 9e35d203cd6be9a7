// The re-encode engine's own rate control: a bit target and a base QP offset per picture, the bits spent
// booked afterwards against a running buffer error, and stuffing when the surplus grows too large.
//
// It works on the slice kind of a picture's first slice (0 I, 1 P, 2 B). The first estimate of a picture
// comes from the size the picture had in the input and the ratio of input to output rate; without an input
// size each kind gets its share of the rate from what the kinds have spent so far.
#pragma once

#include <cstdint>

#include "platform/allocator.h"

namespace tvh::reencode {

struct RateControlState {
  double frameRate = 25.0;
  uint32_t bitRate = 0;
  int32_t bufferError = 0;  // bits: grows by the budget of each picture, shrinks by its bits
  uint32_t pictureCount = 0;
  uint32_t bitsPerFrame = 0;
  uint32_t kindCount[3] = {};
  uint32_t kindBits[3] = {};
  int32_t target = 0;
  uint32_t macroblocks = 1;
  int8_t averageOffset[3] = {};
  uint8_t firstFieldToggle = 1;
  uint8_t adaptationOff = 0;
  int8_t maximumOffset = 0;
  uint32_t driftThreshold = 128;
  uint32_t ratio = 128;  // 128 × input bits ÷ output bits
};

RateControlState* RateControlCreate(AllocFn alloc, uint32_t bitRate, double frameRate);
void RateControlDestroy(RateControlState* state, FreeFn free);
// Restarts the model with these values as they stand; the kinds' average offsets stay.
void ReencodeRateControlInit(RateControlState* state, uint32_t bitRate, double frameRate);

// The ratio's first value from the input's declared HRD rate (bits per second); kept while it has moved.
void RateControlSeedRatio(RateControlState* state, uint64_t inputBitRate);
// One step of the ratio toward `inputBitsOfWindow` ÷ bits per frame (the input bits of the pictures in
// flight, as the picture driver sums them).
void RateControlTrackRatio(RateControlState* state, uint64_t inputBitsOfWindow);

// Base QP offset of a picture (or field) of `macroblocks` macroblocks that took `inputBytes` in the input.
int RateControlPicture(RateControlState* state, int kind, bool fieldPair, uint32_t macroblocks,
                       int64_t inputBytes);
// Books the picture's bits; the stuffing bytes to append after its last slice (0 for none).
uint32_t RateControlEndPicture(RateControlState* state, int kind, bool fieldPair, uint32_t headerBits,
                               uint32_t sliceBits, int32_t offsetSum);

}  // namespace tvh::reencode
