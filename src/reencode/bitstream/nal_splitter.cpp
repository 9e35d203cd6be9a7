#include "reencode/bitstream/nal_splitter.h"

#include <new>

namespace tvh::reencode {

namespace {

constexpr uint32_t kNoWindow = 0xFFFF;
constexpr uint32_t kPrefixMark = 0xFFFF0000;  // a start code prefix has just been completed

// Completes the unit of the last prefix (or the end of the stream) with the header that follows it.
void ReportBoundary(NalSplitState* s, uint32_t header, uint32_t* unitLength) {
  s->phase = kNalBoundary;
  s->window = kNoWindow;
  s->currentHeader = s->nextHeader;
  s->nextHeader = header;
  s->currentTruncated = s->pendingTruncated;
  s->currentTrailingZeros = s->pendingTrailingZeros;
  s->currentIsEnd = s->nextIsEnd;
  s->nextIsEnd = 0;
  *unitLength = s->pendingLength;
  s->unitBytes = 0;
  s->zeroRun = 0;
  s->pendingLength = 0;
  s->pendingTruncated = 0;
  s->pendingTrailingZeros = 0;
}

// The unit being built ends here, before its last `prefixZeros` zero bytes (those of the next start code);
// the zero bytes before them are trailing zeros of the unit.
void EndUnit(NalSplitState* s, uint32_t prefixZeros, uint32_t limit) {
  s->pendingLength = s->unitBytes - s->zeroRun;
  s->pendingTruncated = s->pendingLength > limit;
  if (s->pendingTruncated) s->pendingLength = limit;
  s->pendingTrailingZeros = s->zeroRun > prefixZeros ? s->zeroRun - prefixZeros : 0;
}

}  // namespace

NalSplitState* CreateNalSplitState(AllocFn alloc) {
  void* block = alloc(sizeof(NalSplitState));
  return block ? new (block) NalSplitState{} : nullptr;
}

void DestroyNalSplitState(NalSplitState* state, FreeFn free) {
  if (state) free(state);
}

void ResetNalSplitState(NalSplitState* state) {
  *state = NalSplitState{};
}

size_t SplitNalUnit(NalSplitState* s, const uint8_t* input, size_t length, uint8_t* unit,
                    uint32_t* unitLength, uint32_t limit) {
  if (length == 0) {
    // The unit ends with the stream: strip its trailing zeros.
    if (s->window != kPrefixMark) EndUnit(s, 0, limit);
    ReportBoundary(s, kNalHeaderEndOfStream, unitLength);
    s->nextIsEnd = 1;
    return 0;
  }
  if (s->window == kPrefixMark) {
    ReportBoundary(s, input[0], unitLength);
    return 1;
  }
  s->phase = kNalCopying;
  uint32_t window = s->window;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = input[i];
    if (byte == 1 && window == 0) {
      // A start code: the unit ends before the zeros of the prefix (and any trailing zero bytes), which
      // the framing writes again as a four-byte start code.
      EndUnit(s, 3, limit);
      if (i + 1 < length) {
        ReportBoundary(s, input[i + 1], unitLength);
        return i + 2;
      }
      s->phase = kNalHeaderAhead;
      s->window = kPrefixMark;
      *unitLength = s->unitBytes < limit ? s->unitBytes : limit;
      return length;
    }
    if (s->unitBytes < limit) unit[s->unitBytes] = byte;
    if (s->unitBytes != UINT32_MAX) s->unitBytes++;
    s->zeroRun = byte == 0 ? s->zeroRun + 1 : 0;
    window = ((window << 8) | byte) & 0xFFFF;
  }
  s->window = window;
  *unitLength = s->unitBytes < limit ? s->unitBytes : limit;
  return length;
}

size_t RemoveEmulationPrevention(const uint8_t* in, size_t length, uint8_t* out) {
  size_t written = 0;
  int zeros = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = in[i];
    if (zeros >= 2 && byte == 3) {
      zeros = 0;
      continue;
    }
    out[written++] = byte;
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return written;
}

size_t FrameNalUnit(uint8_t header, const uint8_t* rbsp, size_t length, uint8_t* out, size_t capacity) {
  // The worst case: a three-byte escape after every two payload bytes, and one after the last.
  if (capacity < 6 || (capacity - 6) / 3 * 2 < length) {
    // Count exactly before refusing: most payloads need few escapes.
    size_t needed = 5, zeros = 0;
    for (size_t i = 0; i < length; ++i) {
      if (zeros >= 2 && rbsp[i] <= 3) {
        needed++;
        zeros = 0;
      }
      needed++;
      zeros = rbsp[i] == 0 ? zeros + 1 : 0;
    }
    if (length > 0 && rbsp[length - 1] == 0) needed++;
    if (needed > capacity) return 0;
  }
  out[0] = out[1] = out[2] = 0;
  out[3] = 1;
  out[4] = header;
  return 5 + AddEmulationPrevention(rbsp, length, out + 5);
}

size_t AddEmulationPrevention(const uint8_t* in, size_t length, uint8_t* out) {
  size_t written = 0;
  int zeros = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = in[i];
    if (zeros >= 2 && byte <= 3) {
      out[written++] = 3;
      zeros = 0;
    }
    out[written++] = byte;
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  if (length > 0 && in[length - 1] == 0) out[written++] = 3;
  return written;
}

}  // namespace tvh::reencode
