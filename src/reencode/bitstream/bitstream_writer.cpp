/*
 * Writes H.264 syntax, both plain and CABAC coded, into a buffer that the caller provides.
 * Everything goes through PutBits into one accumulator, and Drain moves whole bytes from there to
 * the buffer. The CABAC part keeps low and range, and passes on a bit once no carry can change it.
 * A CABAC slice needs CabacInitContexts and CabacStart before its first decision, and ends with a
 * terminating bin of 1 followed by WriteTrailingBits.
 */
#include "reencode/bitstream/bitstream_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <new>

#include "h264/cabac_tables.h"

namespace tvh::reencode {

namespace {

void StoreByte(BitstreamWriter* w, uint8_t byte) {
  if (w->position < w->capacity) {
    w->buffer[w->position++] = byte;
  } else {
    // Bytes that do not fit are dropped and position stays at capacity, so the length alone does
    // not show that output was lost.
    w->overflow = true;
  }
}

void Drain(BitstreamWriter* w) {
  while (w->pendingBits >= 8) {
    w->pendingBits -= 8;
    StoreByte(w, static_cast<uint8_t>(w->accumulator >> w->pendingBits));
  }
}

// PutBit of clause 9.3.4.2: b, then the outstanding bits as NOT b; the very first bit is dropped.
void PutDecided(BitstreamWriter* w, uint32_t b) {
  if (w->firstBit) {
    w->firstBit = false;
  } else {
    PutBit(w, b);
  }
  while (w->outstanding > 0) {
    const int n = static_cast<int>(std::min<uint32_t>(w->outstanding, 32));
    // Three outstanding bits after a decided 1 come out as 1000. The 64-bit shift is needed for n
    // = 32.
    PutBits(w, b ? 0 : static_cast<uint32_t>((uint64_t{1} << n) - 1), n);
    w->outstanding -= n;
  }
}

void Renormalise(BitstreamWriter* w) {
  while (w->range < 256) {
    if (w->low < 256) {
      PutDecided(w, 0);
    } else if (w->low >= 512) {
      w->low -= 512;
      PutDecided(w, 1);
    } else {
      // Between 256 and 511 a later carry can still flip the bit, so it is only counted until the
      // next decided bit settles it.
      w->low -= 256;
      w->outstanding++;
    }
    w->range <<= 1;
    w->low <<= 1;
  }
}

}  // namespace

BitstreamWriter* CreateBitstreamWriter(AllocFn alloc) {
  void* block = alloc(sizeof(BitstreamWriter));
  return block ? new (block) BitstreamWriter{} : nullptr;
}

void DestroyBitstreamWriter(BitstreamWriter* writer, FreeFn free) {
  if (writer) free(writer);
}

void BitWriterInit(BitstreamWriter* w, uint8_t* buffer, uint32_t capacity) {
  w->buffer = buffer;
  w->capacity = capacity;
  w->position = 0;
  w->accumulator = 0;
  w->pendingBits = 0;
  w->overflow = false;
  w->outstanding = 0;
  w->firstBit = false;
}

void PutBits(BitstreamWriter* w, uint32_t value, int n) {
  // value must have no bits set above its n lowest, or they would spoil bits already queued. At
  // most 31 bits wait here, so 32 more still fit.
  w->accumulator = (w->accumulator << n) | value;
  w->pendingBits += n;
  if (w->pendingBits >= 32) Drain(w);
}

void PutBit(BitstreamWriter* w, uint32_t bit) {
  PutBits(w, bit, 1);
}

void PutUe(BitstreamWriter* w, uint32_t value) {
  const uint64_t code = uint64_t{value} + 1;
  const int k = std::bit_width(code) - 1;
  // The value 4 has the code 101 and is written as 00101. From 65535 on the code word takes 33
  // bits or more, too many for one PutBits.
  if (2 * k + 1 <= 32) {
    PutBits(w, static_cast<uint32_t>(code), 2 * k + 1);
  } else {
    PutBits(w, 0, k);
    PutBits(w, static_cast<uint32_t>(code >> 1), k);  // the leading 1 and k − 1 more bits
    PutBits(w, static_cast<uint32_t>(code & 1), 1);
  }
}

void PutSe(BitstreamWriter* w, int32_t value) {
  const int64_t v = value;
  // Positive values take the odd codes: 3 becomes 5, -3 becomes 6.
  PutUe(w, static_cast<uint32_t>(v > 0 ? 2 * v - 1 : -2 * v));
}

void AlignZero(BitstreamWriter* w) {
  const int pad = (8 - (w->pendingBits & 7)) & 7;
  if (pad) PutBits(w, 0, pad);
}

uint32_t WriteTrailingBits(BitstreamWriter* w) {
  PutBit(w, 1);
  AlignZero(w);
  Drain(w);
  return w->position;
}

uint32_t FlushBytes(BitstreamWriter* w) {
  Drain(w);
  return w->position;
}

uint64_t BitPosition(const BitstreamWriter* w) {
  // Outstanding bits count as well, since they are certain to be written.
  return 8 * uint64_t{w->position} + w->pendingBits + w->outstanding;
}

bool ByteAligned(const BitstreamWriter* w) {
  return (w->pendingBits & 7) == 0;
}

uint8_t CabacStateFromInit(int m, int n, int qp) {
  qp = std::clamp(qp, 0, 51);
  const int p = std::clamp(((m * qp) >> 4) + n, 1, 126);
  // Bit 0 is the more probable symbol, set from p = 64 up, and the bits above hold the low six
  // bits of p: p = 100 gives 73. The two CABAC tables are indexed in this layout.
  return static_cast<uint8_t>((p >> 6) | ((2 * p) & 126));
}

void CabacInitContexts(BitstreamWriter* w, int kind, int sliceQp, int cabacInitIdc) {
  const h264::CabacInitValue* values =
      kind == 0 ? h264::kCabacInitI : h264::kCabacInitPB[std::clamp(cabacInitIdc, 0, 2)];
  for (int i = 0; i < h264::kCabacContextCount; ++i) {
    // Contexts that the slice type does not use get the pair (0, 64).
    w->contexts[i] = values[i].defined ? CabacStateFromInit(values[i].m, values[i].n, sliceQp)
                                       : CabacStateFromInit(0, 64, sliceQp);
  }
}

void CabacStart(BitstreamWriter* w) {
  const int pad = (8 - (w->pendingBits & 7)) & 7;
  // CABAC data begins on a byte boundary, and the gap is filled with ones.
  if (pad) PutBits(w, (1u << pad) - 1, pad);
  Drain(w);
  w->range = 510;
  w->low = 0;
  w->outstanding = 0;
  w->firstBit = true;
}

void CabacEncodeDecision(BitstreamWriter* w, uint8_t* state, uint32_t bin) {
  const uint32_t s = *state;
  const uint32_t lps = kCabacRangeLpsTable[s][(w->range >> 6) & 3];
  w->range -= lps;
  // The less probable symbol takes the upper part of the interval, so low moves up past the other
  // part.
  if (bin != (s & 1)) {
    w->low += w->range;
    w->range = lps;
  }
  *state = kCabacTransitionTable[bin][s];
  Renormalise(w);
}

// Both symbols are equally likely, so low is doubled instead of range being halved. The thresholds
// are therefore twice those of Renormalise, and range needs no renormalising.
void CabacEncodeBypass(BitstreamWriter* w, uint32_t bin) {
  w->low <<= 1;
  if (bin) w->low += w->range;
  if (w->low >= 1024) {
    w->low -= 1024;
    PutDecided(w, 1);
  } else if (w->low < 512) {
    PutDecided(w, 0);
  } else {
    w->low -= 512;
    w->outstanding++;
  }
}

// Uses no context: a fixed 2 of the range stands for the end. After a bin of 1 the engine is
// flushed, and CabacStart must run before the next decision.
void CabacEncodeTerminate(BitstreamWriter* w, uint32_t bin) {
  w->range -= 2;
  if (bin) {
    w->low += w->range;
    // EncodeFlush: range 2, RenormE, PutBit((low >> 9) & 1), then bit 8 of low; the final 1 of
    // WriteBits(((low >> 7) & 3) | 1, 2) is the rbsp_stop_one_bit that WriteTrailingBits writes.
    w->range = 2;
    Renormalise(w);
    PutDecided(w, (w->low >> 9) & 1);
    PutBit(w, (w->low >> 8) & 1);
  } else {
    Renormalise(w);
  }
}

}  // namespace tvh::reencode
