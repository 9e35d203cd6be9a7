/*
 * Reads bits through a 64-bit cache that holds the unread ones at its top. Refill loads whole
 * bytes, ReadBits shifts bits out, and the Exp-Golomb and skip functions build on it. position
 * counts the bytes loaded rather than read, so the place in the stream is always position less the
 * bits still cached.
 */
#include "reencode/bitstream/bit_reader.h"

#include <bit>
#include <cstring>

namespace tvh::reencode {

namespace {

// Tops the cache up to at least 57 valid bits.
inline void Refill(BitReader* r) {
  if (r->bitsLeft > 56) return;
  if (r->position + 8 <= r->size) {
    uint64_t word;
    std::memcpy(&word, r->data + r->position, 8);
    word = __builtin_bswap64(word);
    // With 20 bits cached, take is 5: the top 40 bits of the word land right below the 20, which
    // makes 60.
    const int take = (64 - r->bitsLeft) >> 3;  // whole bytes that fit
    r->cache |= (take == 8 ? word : word >> (64 - 8 * take)) << (64 - r->bitsLeft - 8 * take);
    r->position += take;
    r->bitsLeft += 8 * take;
    return;
  }
  while (r->bitsLeft <= 56) {
    const uint64_t byte = r->position < r->size ? r->data[r->position] : 0;
    // Advances past the end as well, which is how BitReaderOk notices an overrun.
    r->position++;
    r->cache |= byte << (56 - r->bitsLeft);
    r->bitsLeft += 8;
  }
}

inline void Skip(BitReader* r, int n) {
  r->cache = n < 64 ? r->cache << n : 0;
  r->bitsLeft -= n;
}

}  // namespace

BitReader* CreateBitReader(AllocFn alloc) {
  void* block = alloc(sizeof(BitReader));
  return block ? new (block) BitReader{} : nullptr;
}

void DestroyBitReader(BitReader* reader, FreeFn free) {
  if (reader) free(reader);
}

void BitReaderInit(BitReader* reader, const uint8_t* data, size_t size) {
  *reader = BitReader{};
  reader->data = data;
  reader->size = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

uint32_t ReadBits(BitReader* r, int n) {
  Refill(r);
  // n must not be 0, as a shift by 64 is undefined; SkipBits tests for that.
  const uint32_t value = static_cast<uint32_t>(r->cache >> (64 - n));
  Skip(r, n);
  return value;
}

uint32_t ReadBit(BitReader* r) {
  return ReadBits(r, 1);
}

uint32_t ReadUe(BitReader* r) {
  Refill(r);
  const int zeros = r->cache ? std::countl_zero(r->cache) : 64;
  if (zeros > 31) {
    r->badCode = true;
    Skip(r, zeros > r->bitsLeft ? r->bitsLeft : zeros);
    return 0;
  }
  // For 00110 this drops two zeros, then 110 is read as 6 and the value is 5.
  Skip(r, zeros);
  // The 1 and the information bits: 2^zeros + info, at most 2^32 - 1.
  const uint64_t code = ReadBits(r, zeros + 1);
  return static_cast<uint32_t>(code - 1);
}

int32_t ReadSe(BitReader* r) {
  const uint32_t k = ReadUe(r);
  // Odd codes are positive: 3 gives 2, and 4 gives -2. In 64 bits k + 1 cannot wrap.
  const int64_t magnitude = (static_cast<int64_t>(k) + 1) >> 1;
  return static_cast<int32_t>((k & 1) ? magnitude : -magnitude);
}

void SkipBits(BitReader* r, uint64_t n) {
  while (n >= 32) {
    ReadBits(r, 32);
    n -= 32;
  }
  if (n) ReadBits(r, static_cast<int>(n));
}

uint64_t BitsConsumed(const BitReader* r) {
  return 8 * static_cast<uint64_t>(r->position) - r->bitsLeft;
}

bool BitReaderOk(const BitReader* r) {
  return !r->badCode && BitsConsumed(r) <= 8 * static_cast<uint64_t>(r->size);
}

int MoreRbspData(const BitReader* r) {
  // The stop bit is the last 1 of the RBSP; trailing zero bytes after it are tolerated.
  uint32_t last = r->size;
  while (last > 0 && r->data[last - 1] == 0) last--;
  if (last == 0) return 0;
  // Position of the stop bit from the start: a last byte of 0x80 at offset 2 gives 16.
  const uint64_t stopBit = 8 * static_cast<uint64_t>(last - 1) + 7 - std::countr_zero(r->data[last - 1]);
  return BitsConsumed(r) < stopBit ? 1 : 0;
}

}  // namespace tvh::reencode
