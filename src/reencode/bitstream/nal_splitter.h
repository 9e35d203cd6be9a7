// Incremental cutting of an H.264 byte stream (Annex B) into NAL units.
//
// The input arrives in arbitrary chunks. The splitter copies unit bytes into the caller's buffer until it
// meets the next start code prefix (00 00 01); its state carries a prefix split over two chunks and the
// header byte of the unit that has begun. A reported unit holds the payload only: no start code, no header
// byte, no trailing zero bytes (the leading zero of a four-byte start code and trailing_zero_8bits). The
// zero bytes that followed it beyond a four-byte start code of the next unit are counted instead, so that
// a caller that passes the stream on can keep them: a byte stream's NAL buffer model counts them (C.1).
//
// A unit longer than the buffer is never cut into pieces: its bytes past the limit are dropped and the
// unit is reported with `currentTruncated` set, so that the caller can refuse it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/allocator.h"

namespace tvh::reencode {

enum NalSplitPhase : uint32_t {
  kNalBoundary = 0,     // the unit buffer holds one complete unit of `currentHeader`
  kNalCopying = 1,      // the chunk was used up inside a unit
  kNalHeaderAhead = 2,  // a start code prefix ended the chunk; the next byte is a header byte
};

// Header value made up by the splitter: the end of the stream (a call with no input).
inline constexpr uint32_t kNalHeaderEndOfStream = 10;

struct NalSplitState {
  uint32_t phase = kNalBoundary;
  uint32_t window = 0xFFFF;           // the last two input bytes, the newer one low; 0xFFFF: none yet
  uint32_t currentHeader = 0;         // header byte of the unit in the caller's buffer
  uint32_t nextHeader = 0;            // header byte of the unit that has begun
  uint32_t unitBytes = 0;             // bytes of the unit being built, also those dropped past the limit
  uint32_t zeroRun = 0;               // zero bytes at the end of the unit being built
  uint32_t pendingLength = 0;         // length of the unit that a prefix just ended
  uint32_t pendingTruncated = 0;      // that unit lost bytes past the limit
  uint32_t currentTruncated = 0;      // the reported unit lost bytes past the limit
  uint32_t pendingTrailingZeros = 0;  // zero bytes after the unit that a prefix just ended, beyond 00 00 00
  uint32_t currentTrailingZeros = 0;  // of the reported unit: trailing_zero_8bits, all at the stream's end
  uint32_t nextIsEnd = 0;             // the unit that has begun is the end of the stream, not a unit of it
  uint32_t currentIsEnd = 0;          // the reported unit is the end of the stream
};

NalSplitState* CreateNalSplitState(AllocFn alloc);
void DestroyNalSplitState(NalSplitState* state, FreeFn free);
void ResetNalSplitState(NalSplitState* state);

// Consumes input bytes up to and including the next unit boundary; returns the number consumed. `unit`
// holds `limit` bytes; `*unitLength` is the unit's length so far, and the complete length at a boundary
// (phase kNalBoundary). A call with length 0 ends the stream and completes the buffered unit. Bytes before
// the first start code form a unit of header 0.
size_t SplitNalUnit(NalSplitState* state, const uint8_t* input, size_t length, uint8_t* unit,
                    uint32_t* unitLength, uint32_t limit);

// Removes emulation_prevention_three_byte (clause 7.4.1) from a NAL payload; returns the RBSP length.
// `out` may equal `in`.
size_t RemoveEmulationPrevention(const uint8_t* in, size_t length, uint8_t* out);

// Inserts emulation_prevention_three_byte wherever two zero bytes precede a byte of 0 to 3, and after a
// payload that ends in a zero byte; `out` holds at least length × 3 / 2 + 1 bytes. Returns the length.
size_t AddEmulationPrevention(const uint8_t* in, size_t length, uint8_t* out);

// Frames one unit for the output: the start code 00 00 00 01, the header byte and the RBSP with emulation
// prevention. Returns the framed length, or 0 when it would not fit into `capacity`.
size_t FrameNalUnit(uint8_t header, const uint8_t* rbsp, size_t length, uint8_t* out, size_t capacity);

}  // namespace tvh::reencode
