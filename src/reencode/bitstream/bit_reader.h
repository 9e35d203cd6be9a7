// Big-endian bit reader over one RBSP in memory (H.264 clauses 7.2 and 9.1).
//
// The reader never touches a byte outside the data it was given: bits past the end read as zeros and
// the overrun is recorded, so a parser reads its fields and then asks once whether they were all there.
// An Exp-Golomb code with 32 or more leading zeros cannot be represented and is recorded as an error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/allocator.h"

namespace tvh::reencode {

struct BitReader {
  const uint8_t* data = nullptr;
  uint32_t size = 0;      // bytes of RBSP
  uint32_t position = 0;  // next byte to load into the cache; may run past size (zeros)
  int32_t bitsLeft = 0;   // valid bits at the top of the cache
  uint64_t cache = 0;     // unread bits, oldest at bit 63
  bool badCode = false;   // an Exp-Golomb code longer than 63 bits was met
};

BitReader* CreateBitReader(AllocFn alloc);
void DestroyBitReader(BitReader* reader, FreeFn free);
void BitReaderInit(BitReader* reader, const uint8_t* data, size_t size);

uint32_t ReadBit(BitReader* reader);
uint32_t ReadBits(BitReader* reader, int n);  // u(n), n in 1..32
uint32_t ReadUe(BitReader* reader);           // ue(v), values up to 2^32 - 2
int32_t ReadSe(BitReader* reader);            // se(v), values from -(2^31 - 1) to 2^31 - 1
// Skips n bytes' worth of bits (n × 8), for payloads that are not kept.
void SkipBits(BitReader* reader, uint64_t n);

// 1 while syntax bits other than rbsp_trailing_bits remain (clause 7.2, more_rbsp_data()).
int MoreRbspData(const BitReader* reader);

// Number of bits consumed since BitReaderInit.
uint64_t BitsConsumed(const BitReader* reader);
// True when the reads so far stayed inside the data and met no unreadable code.
bool BitReaderOk(const BitReader* reader);
// True when the reader stands on a byte boundary.
inline bool ByteAligned(const BitReader* reader) {
  return (BitsConsumed(reader) & 7) == 0;
}

}  // namespace tvh::reencode
