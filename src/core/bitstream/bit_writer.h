// Bit writer: the one bit-level output primitive of the encoder.
//
// Bits gather right-aligned in a 32-bit word and are stored one big-endian 32-bit word at a time, so the
// stream reads most significant bit first (clause 7.2). A store always writes four bytes at
// `writePosition` and then advances past the bytes that hold data only; the writer keeps room for one
// such store beyond `writePosition` at all times.
//
// A writer that owns its buffer grows it (doubling) whenever a store would not fit. A writer that cannot
// grow (a borrowed buffer, no buffer, or a failed allocation) stops storing and sets `failed`, which stays
// set until the next open or reset: the owner checks it once per unit or picture and fails it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tvh {

using BitWriterAllocate = void* (*)(size_t size);
using BitWriterRelease = void (*)(void* block);

struct BitWriter {
  uint8_t* bufferStart = nullptr;    // aligned to 64 bytes; null when the writer has no buffer
  uint8_t* writePosition = nullptr;  // bytes from bufferStart up to here are final
  uint32_t pendingWord = 0;          // bits not yet stored, right-aligned: the newest bit is bit 0
  int32_t freeBits = 32;             // 1..32 between operations; 32 = nothing pending
  uint32_t counter = 0;              // reset by BitWriterAttach and the CAVLC slice-data start
  uint32_t ownsBuffer = 0;           // 1 when the writer allocated its buffer; only then it grows or frees
  int32_t capacity = 0;              // usable bytes of the buffer
  BitWriterAllocate allocate = nullptr;  // null: calloc
  BitWriterRelease release = nullptr;    // null with a null allocate: free
  uint32_t failed = 0;                   // sticky: a store was lost (no room and no growth)
};

// Opens the writer with a buffer of `capacity` bytes (none for 0). `allocate` null means calloc (and free).
// On allocation failure bufferStart is null and ownsBuffer 0.
void BitWriterOpen(BitWriter* writer, int32_t capacity, BitWriterAllocate allocate, BitWriterRelease release);
// Back to an empty stream; the buffer, its capacity and `counter` stay. Clears `failed`.
void BitWriterReset(BitWriter* writer);
// Switches to a borrowed buffer of `size` bytes (null and 0: a counting writer that never stores). An
// owned buffer is freed first through `release` (free when null). A borrowed buffer never grows.
void BitWriterAttach(BitWriter* writer, uint8_t* buffer, int32_t size, BitWriterRelease release);
// Frees an owned buffer through `release` (free when null). A second close does nothing.
void BitWriterClose(BitWriter* writer, BitWriterRelease release);

// Stores the pending word and advances by `advanceBytes` (0..4). Not for direct use.
void BitWriterStoreWord(BitWriter* writer, uint32_t word, int advanceBytes);
void BitWriterPutBitsLong(BitWriter* writer, uint32_t value, int n);

inline int64_t BitWriterBitsWritten(const BitWriter* writer) {
  return 8 * static_cast<int64_t>(writer->writePosition - writer->bufferStart) + (32 - writer->freeBits);
}
// Whole bytes written so far, stored or still pending.
inline int32_t BitWriterBytes(const BitWriter* writer) {
  return static_cast<int32_t>(BitWriterBitsWritten(writer) / 8);
}
// Bytes already stored in the buffer (everything once the writer is flushed).
inline int32_t BitWriterStoredBytes(const BitWriter* writer) {
  return static_cast<int32_t>(writer->writePosition - writer->bufferStart);
}
inline bool BitWriterFailed(const BitWriter* writer) {
  return writer->failed != 0;
}
inline bool BitWriterByteAligned(const BitWriter* writer) {
  return (writer->freeBits & 7) == 0;
}

// u(n): 1 <= n <= 32 for a value that fits n bits (not masked); longer n put leading zeros first.
inline void BitWriterPutBits(BitWriter* writer, uint32_t value, int n) {
  if (n < writer->freeBits) {
    writer->pendingWord = (writer->pendingWord << n) | value;
    writer->freeBits -= n;
    return;
  }
  BitWriterPutBitsLong(writer, value, n);
}

// u(32), for producers that hand over whole words. The pending bit count stays as it is: the word
// completes the pending one, and its last bits are pending afterwards. While the buffer has room for
// the store, the word is stored here.
inline void BitWriterPutWord(BitWriter* writer, uint32_t value) {
  const int freeBits = writer->freeBits;
  const int rest = 32 - freeBits;  // 0..31
  const auto word = static_cast<uint32_t>((static_cast<uint64_t>(writer->pendingWord) << freeBits) |
                                          (static_cast<uint64_t>(value) >> rest));
  writer->pendingWord = rest ? value & ((1u << rest) - 1) : 0;
  if (writer->failed || !writer->bufferStart || BitWriterStoredBytes(writer) + 4 > writer->capacity) {
    BitWriterStoreWord(writer, word, 4);
    return;
  }
  const uint32_t bigEndian = __builtin_bswap32(word);
  std::memcpy(writer->writePosition, &bigEndian, 4);
  writer->writePosition += 4;
}

inline void BitWriterPutFlag(BitWriter* writer, bool flag) {
  BitWriterPutBits(writer, flag ? 1u : 0u, 1);
}

// ue(v), v >= 0 (clause 9.1): v + 1 in 2 * floor(log2(v + 1)) + 1 bits.
inline void BitWriterPutUe(BitWriter* writer, int32_t v) {
  uint32_t code = static_cast<uint32_t>(v) + 1;
  int length = 1;
  for (uint32_t t = 1; t < code; t = 2 * t + 1) length += 2;
  // t <= v in the counting form is t < v + 1 here; code = v + 1 never overflows for v < 2^31.
  BitWriterPutBits(writer, code, length);
}

// se(v) (clause 9.1.1): codeNum 2v - 1 for v > 0, -2v otherwise.
inline void BitWriterPutSe(BitWriter* writer, int32_t v) {
  uint32_t magnitude = v > 0 ? static_cast<uint32_t>(v) : 0u - static_cast<uint32_t>(v);
  uint32_t codeNum = v > 0 ? 2 * magnitude - 1 : 2 * magnitude;
  uint32_t code = codeNum + 1;
  int length = 1;
  for (uint32_t t = 1; t < code; t = 2 * t + 1) length += 2;
  BitWriterPutBits(writer, code, length);
}

// Flag 0: rbsp_trailing_bits (a stop bit 1, then zeros to the byte boundary). Flag 1: byte alignment
// only: on a byte boundary nothing is added, otherwise a 1 and then zeros complete the byte.
// Either way the partial word is stored and the writer is left empty and byte-aligned.
void BitWriterTrailingBits(BitWriter* writer, uint32_t onlyWhenUnaligned);

// Pads the last partial byte with the leading bits of `fill` and stores it. No stop bit.
void BitWriterFlush(BitWriter* writer, uint32_t fill);

// Puts whole bytes; the writer must be byte-aligned.
void BitWriterPutBytes(BitWriter* writer, const uint8_t* bytes, size_t count);

// Drops everything written after the first `bytes` bytes; the writer must be byte-aligned, and stays so.
void BitWriterTruncate(BitWriter* writer, int32_t bytes);

}  // namespace tvh
