/*
 * Moves bits from a pending 32-bit word into a byte buffer and manages that buffer. Puts that fill
 * the pending word reach BitWriterStoreWord, which makes room by growing an owned buffer or else
 * marks the writer failed. Flushing stores the partial word early, so trailing bits, byte runs and
 * truncation start with it or end on it to bring writePosition up to date. Growth moves the
 * buffer, so pointers into it do not outlive a store.
 */
#include "core/bitstream/bit_writer.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace tvh {
namespace {

// Also the slack added to each block. The distance is kept in one byte, so a value above 255 would
// break FreeAligned.
constexpr int kAlignment = 64;

// A buffer of capacity c is one raw block of c + 64 bytes; the aligned start lies 1..64 bytes into it and
// the byte before it holds that distance.
uint8_t* AllocateAligned(int32_t capacity, BitWriterAllocate allocate) {
  size_t size = static_cast<size_t>(capacity) + kAlignment;
  void* raw = allocate ? allocate(size) : std::calloc(1, size);
  if (!raw) return nullptr;
  uintptr_t address = reinterpret_cast<uintptr_t>(raw);
  // A block at an address with remainder 16 gives 48. An aligned one gives 64 rather than 0, so
  // start[-1] still lies inside the block.
  uintptr_t distance = kAlignment - (address % kAlignment);  // 1..64
  uint8_t* start = static_cast<uint8_t*>(raw) + distance;
  start[-1] = static_cast<uint8_t>(distance);
  return start;
}

void FreeAligned(uint8_t* start, BitWriterRelease release) {
  if (!start) return;
  void* raw = start - start[-1];
  if (release) {
    release(raw);
  } else {
    std::free(raw);
  }
}

// The release that matches the stored allocate: a null allocate means calloc, hence free.
bool CanGrow(const BitWriter* writer) {
  if (!writer->ownsBuffer || !writer->bufferStart) return false;
  return writer->allocate == nullptr || writer->release != nullptr;
}

bool Grow(BitWriter* writer) {
  // The bound keeps both the doubled capacity and the added 64 bytes within int32_t.
  if (!CanGrow(writer) || writer->capacity > (INT32_MAX - kAlignment) / 2) return false;
  int32_t newCapacity = writer->capacity > 0 ? 2 * writer->capacity : kAlignment;
  uint8_t* fresh = AllocateAligned(newCapacity, writer->allocate);
  if (!fresh) return false;
  // Measured before bufferStart changes, since the count is the difference of the two pointers.
  // Bits in pendingWord are unaffected by the move.
  int32_t used = BitWriterStoredBytes(writer);
  std::memcpy(fresh, writer->bufferStart, static_cast<size_t>(used));
  FreeAligned(writer->bufferStart, writer->allocate ? writer->release : nullptr);
  writer->bufferStart = fresh;
  writer->writePosition = fresh + used;
  writer->capacity = newCapacity;
  return true;
}

}  // namespace

void BitWriterOpen(BitWriter* writer, int32_t capacity, BitWriterAllocate allocate,
                   BitWriterRelease release) {
  // A buffer held from an earlier open is not freed here, so close the writer first.
  writer->bufferStart = capacity > 0 ? AllocateAligned(capacity, allocate) : nullptr;
  writer->writePosition = writer->bufferStart;
  writer->pendingWord = 0;
  writer->freeBits = 32;
  writer->counter = 0;
  writer->ownsBuffer = writer->bufferStart ? 1 : 0;
  // Keeps the requested size even when the allocation failed; bufferStart, not capacity, tells
  // whether there is a buffer.
  writer->capacity = capacity;
  writer->allocate = allocate;
  writer->release = release;
  writer->failed = 0;
}

void BitWriterReset(BitWriter* writer) {
  writer->writePosition = writer->bufferStart;
  writer->pendingWord = 0;
  writer->freeBits = 32;
  writer->failed = 0;
}

void BitWriterAttach(BitWriter* writer, uint8_t* buffer, int32_t size, BitWriterRelease release) {
  if (writer->ownsBuffer) {
    FreeAligned(writer->bufferStart, release);
    writer->bufferStart = nullptr;
  }
  writer->ownsBuffer = 0;
  writer->bufferStart = buffer;
  writer->writePosition = buffer;
  writer->capacity = buffer ? size : 0;
  writer->counter = 0;
  writer->pendingWord = 0;
  writer->freeBits = 32;
  writer->failed = 0;
}

void BitWriterClose(BitWriter* writer, BitWriterRelease release) {
  if (writer->ownsBuffer && writer->bufferStart) {
    FreeAligned(writer->bufferStart, release);
    writer->bufferStart = nullptr;
    writer->writePosition = nullptr;
  }
}

void BitWriterStoreWord(BitWriter* writer, uint32_t word, int advanceBytes) {
  if (writer->failed) return;
  if (!writer->bufferStart) {
    writer->failed = 1;
    return;
  }
  // One doubling may not be enough: capacity 1 goes to 2 and then 4 before the first word fits.
  while (BitWriterStoredBytes(writer) + 4 > writer->capacity) {
    if (!Grow(writer)) {
      writer->failed = 1;
      return;
    }
  }
  uint8_t* out = writer->writePosition;
  out[0] = static_cast<uint8_t>(word >> 24);
  out[1] = static_cast<uint8_t>(word >> 16);
  out[2] = static_cast<uint8_t>(word >> 8);
  out[3] = static_cast<uint8_t>(word);
  // After a partial advance the next store overwrites the padding bytes left behind.
  writer->writePosition += advanceBytes;
}

void BitWriterPutBitsLong(BitWriter* writer, uint32_t value, int n) {
  // Codes longer than 32 bits (ue of large values) start with n - 32 zeros.
  int zeros = n > 32 ? n - 32 : 0;
  while (zeros > 0) {
    if (zeros < writer->freeBits) {
      writer->pendingWord <<= zeros;
      writer->freeBits -= zeros;
      break;
    }
    zeros -= writer->freeBits;
    // Widened to 64 bits because freeBits can be 32, a shift that is undefined on a 32-bit value.
    uint32_t word = static_cast<uint32_t>(static_cast<uint64_t>(writer->pendingWord) << writer->freeBits);
    BitWriterStoreWord(writer, word, 4);
    writer->pendingWord = 0;
    writer->freeBits = 32;
  }
  n -= n > 32 ? n - 32 : 0;
  if (n < writer->freeBits) {
    writer->pendingWord = (writer->pendingWord << n) | value;
    writer->freeBits -= n;
    return;
  }
  // With 3 free bits and n = 8, rest is 5: the top 3 bits of value complete the word, the low 5
  // stay pending and freeBits becomes 27.
  int rest = n - writer->freeBits;  // 0..31
  uint32_t word = static_cast<uint32_t>((static_cast<uint64_t>(writer->pendingWord) << writer->freeBits) |
                                        (static_cast<uint64_t>(value) >> rest));
  BitWriterStoreWord(writer, word, 4);
  writer->pendingWord = rest ? value & ((1u << rest) - 1) : 0;
  writer->freeBits = 32 - rest;
}

void BitWriterTrailingBits(BitWriter* writer, uint32_t onlyWhenUnaligned) {
  if (onlyWhenUnaligned && BitWriterByteAligned(writer)) {
    BitWriterFlush(writer, 0);
    return;
  }
  BitWriterPutBits(writer, 1, 1);
  BitWriterFlush(writer, 0);
}

void BitWriterFlush(BitWriter* writer, uint32_t fill) {
  // Besides skipping an empty store, this keeps both shifts below within 1..31.
  if (writer->freeBits == 32) return;
  int freeBits = writer->freeBits;
  uint32_t word = (writer->pendingWord << freeBits) | (fill >> (32 - freeBits));
  // Rounds the 32 - freeBits pending bits up to bytes: 5 pending bits (freeBits 27) give 12 / 8 =
  // 1, and 31 give 4.
  BitWriterStoreWord(writer, word, (39 - freeBits) / 8);
  writer->pendingWord = 0;
  writer->freeBits = 32;
}

void BitWriterPutBytes(BitWriter* writer, const uint8_t* bytes, size_t count) {
  if (count == 0) return;
  // Aligned, the run is copied whole behind the stored bytes once they and the room for a store after
  // them fit; a writer that stores nothing, or one that cannot grow enough, takes the run byte by byte
  // and fails where it runs out, as any put would.
  if (BitWriterByteAligned(writer) && writer->bufferStart && !writer->failed) {
    // Pending whole bytes must be stored first, or the run would land ahead of them.
    BitWriterFlush(writer, 0);
    const auto needed = static_cast<size_t>(BitWriterStoredBytes(writer)) + count + 4;
    while (static_cast<size_t>(writer->capacity) < needed && Grow(writer)) {
    }
    if (!writer->failed && static_cast<size_t>(writer->capacity) >= needed) {
      std::memcpy(writer->writePosition, bytes, count);
      writer->writePosition += count;
      return;
    }
  }
  for (size_t i = 0; i < count; ++i) BitWriterPutBits(writer, bytes[i], 8);
}

void BitWriterTruncate(BitWriter* writer, int32_t bytes) {
  // Pending bytes count towards the length, so they are stored before the comparison. A negative
  // or longer length drops nothing, and `failed` is not cleared.
  BitWriterFlush(writer, 0);
  if (bytes >= 0 && bytes < BitWriterStoredBytes(writer)) writer->writePosition = writer->bufferStart + bytes;
}

}  // namespace tvh
