/*
 * Checks a bit writer that gathers bits in a 32-bit word and stores full words to a buffer, and
 * the NAL unit functions that frame one writer's bytes into another. Bits go in most significant
 * first, so bytes can be read from the buffer only once their word has filled or a flush or
 * trailing bits have pushed it out. Buffers opened with a capacity can grow, while attached ones
 * cannot, and both record a lack of room as a failure that lasts until a reset. The NAL tests
 * build a payload in one writer, frame it into a second and compare the bytes, including the
 * escapes put after two zeros.
 */
#include "core/bitstream/bit_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/bitstream/nal_unit.h"

namespace tvh {
namespace {

// Returns only what has reached the buffer. Bits still pending in the word are missing, so a test
// has to flush or fill the word first.
std::vector<uint8_t> Bytes(const BitWriter& w) {
  return {w.bufferStart, w.writePosition};
}

// Renders everything written as text without flushing, so the writer is left as it was. Stored
// bytes are read from their top bit, then the pending bits, of which the newest sits at bit 0.
// After putting 5 in 3 bits, freeBits is 29, the pending count is 3, and bits 2, 1, 0 give "101".
std::string BitString(BitWriter& w) {
  int64_t bits = BitWriterBitsWritten(&w);
  std::string s;
  for (int64_t i = 0; i < bits; ++i) {
    int64_t byte = i / 8;
    int64_t stored = w.writePosition - w.bufferStart;
    uint32_t bit;
    if (byte < stored) {
      bit = (w.bufferStart[byte] >> (7 - i % 8)) & 1;
    } else {
      int64_t pendingIndex = i - 8 * stored;  // 0 = oldest pending bit
      int pendingCount = 32 - w.freeBits;
      bit = (w.pendingWord >> (pendingCount - 1 - pendingIndex)) & 1;
    }
    s += bit ? '1' : '0';
  }
  return s;
}

// Closes the buffer in its destructor, so it is released even when an ASSERT leaves the test
// early. Null functions are passed for allocation and release.
struct Writer {
  BitWriter w;
  explicit Writer(int32_t capacity = 256) { BitWriterOpen(&w, capacity, nullptr, nullptr); }
  ~Writer() { BitWriterClose(&w, nullptr); }
};

TEST(BitWriter, PutsAndStoresWholeWords) {
  Writer a;
  BitWriterPutBits(&a.w, 0xDEADBEEF, 32);
  EXPECT_EQ(a.w.freeBits, 32);
  EXPECT_EQ(Bytes(a.w), (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
  BitWriterPutBits(&a.w, 5, 3);
  BitWriterPutBits(&a.w, 0x1FFFFFFF, 29);  // exactly freeBits: stored at once
  EXPECT_EQ(a.w.freeBits, 32);
  EXPECT_EQ(BitWriterBytes(&a.w), 8);
  // 5 in 3 bits followed by 29 ones starts with 101 11111, which is 0xBF.
  EXPECT_EQ(a.w.bufferStart[4], 0xBF);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.w.bufferStart) % 64, 0u);
}

TEST(BitWriter, PutWordEqualsAPutOf32Bits) {
  // After every pending length, through the growth of a small buffer and into a borrowed one that fills.
  for (int pending = 0; pending < 32; ++pending) {
    Writer bits(8);
    Writer words(8);
    std::vector<uint8_t> borrowed(20, 0xEE);
    BitWriter full;
    BitWriterOpen(&full, 0, nullptr, nullptr);
    // Only 16 of the 20 bytes are lent; the remaining four keep their fill and reveal a write past
    // the end.
    BitWriterAttach(&full, borrowed.data(), 16, nullptr);
    if (pending > 0) {
      // Keeps the low `pending` bits: for 3 the mask is (2 << 2) - 1 = 7. The form needs pending
      // of at least 1, which the condition above ensures.
      const uint32_t lead = 0x5A5A5A5Au & ((2u << (pending - 1)) - 1);
      BitWriterPutBits(&bits.w, lead, pending);
      BitWriterPutBits(&words.w, lead, pending);
      BitWriterPutBits(&full, lead, pending);
    }
    // Twelve words are 48 bytes, beyond both the 8 bytes the two growing writers start with and
    // the 16 that were lent.
    for (uint32_t i = 0; i < 12; ++i) {
      const uint32_t value = 0x9E3779B9u * (i + 1) ^ static_cast<uint32_t>(pending);
      BitWriterPutBits(&bits.w, value, 32);
      BitWriterPutWord(&words.w, value);
      BitWriterPutWord(&full, value);
    }
    // A whole word leaves the number of pending bits as it was: 32 bits go in and 32 go out to the
    // buffer.
    ASSERT_EQ(words.w.freeBits, 32 - pending) << pending;
    ASSERT_EQ(BitString(words.w), BitString(bits.w)) << pending;
    EXPECT_FALSE(BitWriterFailed(&words.w));
    EXPECT_TRUE(BitWriterFailed(&full));
    EXPECT_EQ(borrowed[16], 0xEE);
  }
}

// A value v is coded as v + 1 in binary after one zero fewer than it has digits: 6 becomes 7, 111,
// and so 00111. Signed values are first mapped to 2v - 1 when positive and -2v otherwise, so -8
// becomes 16, then 17, which is 000010001.
TEST(BitWriter, ExpGolombCodes) {
  struct Case {
    bool isSigned;
    int32_t value;
    const char* bits;
  };
  const Case cases[] = {
      {false, 0, "1"},         {false, 1, "010"},
      {false, 6, "00111"},     {false, 65535, "000000000000000010000000000000000"},
      {true, -8, "000010001"}, {true, 1, "010"},
      {true, -1, "011"},       {true, 0, "1"},
  };
  for (const Case& c : cases) {
    Writer a;
    BitWriterPutBits(&a.w, 1, 5);  // an unaligned start, so long codes straddle words
    if (c.isSigned) {
      BitWriterPutSe(&a.w, c.value);
    } else {
      BitWriterPutUe(&a.w, c.value);
    }
    EXPECT_EQ(BitString(a.w), std::string("00001") + c.bits) << c.value;
  }
  Writer big;
  BitWriterPutUe(&big.w, 0x7FFFFFFF);  // 63 bits: 31 zeros, then 2^31 in 32 bits
  EXPECT_EQ(BitString(big.w), std::string(31, '0') + "1" + std::string(31, '0'));
}

// The second argument of BitWriterTrailingBits decides what happens on a byte boundary: 0 still
// adds a whole byte 0x80, 1 adds nothing. Off a boundary both add the stop bit. The flush, by
// contrast, adds no stop bit and only fills the last byte from the pattern it is given.
TEST(BitWriter, TrailingBitsAndFlush) {
  {
    Writer a;
    BitWriterTrailingBits(&a.w, 0);
    EXPECT_EQ(Bytes(a.w), (std::vector<uint8_t>{0x80}));
  }
  {
    Writer a;
    BitWriterPutBits(&a.w, 0xAB, 8);
    BitWriterTrailingBits(&a.w, 1);  // on a byte boundary: nothing added
    EXPECT_EQ(Bytes(a.w), (std::vector<uint8_t>{0xAB}));
  }
  {
    Writer a;
    BitWriterPutBits(&a.w, 5, 3);
    BitWriterTrailingBits(&a.w, 1);  // unaligned: a one, then zeros
    // 101, the stop bit 1 and four zeros make 1011 0000. The unfinished word is stored too, which
    // is why all 32 bits are free again.
    EXPECT_EQ(Bytes(a.w), (std::vector<uint8_t>{0xB0}));
    EXPECT_EQ(a.w.freeBits, 32);
  }
  {
    Writer a;
    BitWriterPutBits(&a.w, 0x7FFFFFFF, 31);  // the stop bit fills the word
    BitWriterTrailingBits(&a.w, 0);
    EXPECT_EQ(Bytes(a.w), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
  }
  {
    Writer a;
    BitWriterFlush(&a.w, 0xFFFFFFFF);
    EXPECT_EQ(BitWriterBytes(&a.w), 0);
    BitWriterPutBits(&a.w, 2, 3);
    BitWriterFlush(&a.w, 0xFFFFFFFF);
    // 010 filled up with ones is 0101 1111. The earlier flush of the empty writer left no byte
    // behind.
    EXPECT_EQ(Bytes(a.w), (std::vector<uint8_t>{0x5F}));
  }
}

// These globals are shared by the tests, so a test that uses the counting functions sets them
// first.
int gAllocations = 0;
size_t gLastSize = 0;
// Number of allocations that may succeed before the next one returns null; -1 lets all through.
// Refused requests are not counted.
int gFailAfter = -1;
void* CountingAllocate(size_t size) {
  if (gFailAfter >= 0 && gAllocations >= gFailAfter) return nullptr;
  ++gAllocations;
  gLastSize = size;
  return std::malloc(size);
}
void CountingRelease(void* p) {
  std::free(p);
}

// 1001 bytes exceed the requested 1000, so the capacity doubles once to 2000. In both allocations
// the size asked for is the capacity plus 64 bytes: 1064, then 2064.
TEST(BitWriter, GrowsAndKeepsEveryByte) {
  gAllocations = 0;
  gFailAfter = -1;
  BitWriter w;
  BitWriterOpen(&w, 1000, CountingAllocate, CountingRelease);
  EXPECT_EQ(gLastSize, 1064u);
  for (int i = 0; i < 1000; ++i) BitWriterPutBits(&w, static_cast<uint32_t>(i & 0xFF), 8);
  BitWriterPutBits(&w, 0xAA, 8);
  BitWriterFlush(&w, 0);
  EXPECT_EQ(w.capacity, 2000);
  EXPECT_EQ(gLastSize, 2064u);
  ASSERT_EQ(BitWriterBytes(&w), 1001);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(w.bufferStart[i], i & 0xFF);
  EXPECT_EQ(w.bufferStart[1000], 0xAA);
  EXPECT_FALSE(BitWriterFailed(&w));
  BitWriterClose(&w, CountingRelease);
  BitWriterClose(&w, CountingRelease);  // a second close does nothing
}

TEST(BitWriter, CallocWriterGrowsToo) {
  Writer a(8);
  for (int i = 0; i < 100; ++i) BitWriterPutBits(&a.w, 0x11, 8);
  BitWriterFlush(&a.w, 0);
  EXPECT_EQ(BitWriterBytes(&a.w), 100);
  EXPECT_FALSE(BitWriterFailed(&a.w));
}

TEST(BitWriter, FailureIsStickyAndNeverOverruns) {
  // A failed growth keeps the old buffer and everything in it.
  gAllocations = 0;
  // The opening gets its buffer, and the first attempt to grow gets null.
  gFailAfter = 1;
  BitWriter w;
  BitWriterOpen(&w, 16, CountingAllocate, CountingRelease);
  for (int i = 0; i < 64; ++i) BitWriterPutBits(&w, 0x22, 8);
  BitWriterTrailingBits(&w, 0);
  EXPECT_TRUE(BitWriterFailed(&w));
  EXPECT_LE(BitWriterBytes(&w), 16);
  EXPECT_EQ(w.bufferStart[0], 0x22);
  // A reset clears the failure and leaves the writer usable.
  BitWriterReset(&w);
  EXPECT_FALSE(BitWriterFailed(&w));
  BitWriterClose(&w, CountingRelease);
  // Lifts the limit again, so that it does not reach a later user of the allocator.
  gFailAfter = -1;

  // A borrowed buffer never grows and is never written past its end.
  std::vector<uint8_t> borrowed(12, 0xEE);
  BitWriter b;
  BitWriterOpen(&b, 0, nullptr, nullptr);
  BitWriterAttach(&b, borrowed.data(), 8, nullptr);
  // Twenty bytes offered to a buffer of eight. The byte at index 8 is the first one outside it.
  for (int i = 0; i < 5; ++i) BitWriterPutBits(&b, 0, 32);
  EXPECT_TRUE(BitWriterFailed(&b));
  EXPECT_EQ(borrowed[8], 0xEE);

  // A failed unit fails the writer it is framed into.
  Writer out;
  NalUnitHeader header{0, 12, 1};
  WriteNalUnit(&b, &out.w, &header);
  EXPECT_TRUE(BitWriterFailed(&out.w));

  // A counting writer with no buffer touches no memory while no word fills up.
  BitWriter counting;
  BitWriterOpen(&counting, 0, nullptr, nullptr);
  BitWriterAttach(&counting, nullptr, 0, nullptr);
  // 20 bits leave 12 free, so nothing has to be stored yet. The next 20 complete a word, and with
  // no room for it the writer fails.
  BitWriterPutBits(&counting, 3, 20);
  EXPECT_EQ(counting.freeBits, 12);
  EXPECT_FALSE(BitWriterFailed(&counting));
  BitWriterPutBits(&counting, 3, 20);
  EXPECT_TRUE(BitWriterFailed(&counting));
}

// ---- NAL framing -------------------------------------------------------------------------------------

std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload, uint32_t startCode, uint32_t type = 1) {
  // With a reference field of 2, the header byte is 0x40 plus the type: type 1 gives 0x41, type 7
  // gives 0x47. A nonzero startCode puts 0, 0, 0, 1 in front.
  Writer p, out;
  BitWriterPutBytes(&p.w, payload.data(), payload.size());
  BitWriterFlush(&p.w, 0);
  NalUnitHeader header{2, type, startCode};
  WriteNalUnit(&p.w, &out.w, &header);
  return Bytes(out.w);
}

// A four-byte start code is found at its second byte, and a prefix that the searched range cuts off is
// none.
TEST(NalUnit, NextStartCode) {
  // The result is the index of the first 0, 0, 1 that lies wholly between `from` and `end`, or
  // `end` when there is none. Searching from 1 in 0 0 1 0 0 1 skips the prefix that began at 0 and
  // finds the one at 3.
  struct Case {
    std::vector<uint8_t> bytes;
    size_t from, end, found;
  };
  const Case cases[] = {
      {{0, 0, 1, 0x65}, 0, 4, 0},
      {{0, 0, 0, 1, 0x65}, 0, 5, 1},
      {{0x12, 0, 0, 1}, 0, 4, 1},
      {{0, 0, 1, 0, 0, 1, 9}, 1, 7, 3},
      {{0, 0, 1, 0, 0, 1, 9}, 3, 7, 3},
      {{0, 0, 2, 0, 1, 0}, 0, 6, 6},
      {{0, 0, 1}, 0, 2, 2},
      {{0, 0, 1}, 1, 3, 3},
      {{}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "from " << c.from << " of " << c.bytes.size());
    EXPECT_EQ(NextStartCode(c.bytes.data(), c.from, c.end), c.found);
  }
}

// A 3 is inserted when two zeros are followed by a byte of 3 or less, and the count of zeros then
// starts again. That is why six zeros take two escapes, and why 0 0 4 passes unchanged.
TEST(NalUnit, EmulationPrevention) {
  struct Case {
    std::vector<uint8_t> in, out;
  };
  const Case cases[] = {
      {{0, 0, 1}, {0, 0, 3, 1}},
      {{0, 0, 0, 0}, {0, 0, 3, 0, 0}},
      {{0, 0, 0, 0, 0, 0}, {0, 0, 3, 0, 0, 3, 0, 0}},
      {{0, 0, 4}, {0, 0, 4}},
      {{0, 3, 0}, {0, 3, 0}},
      {{0, 0, 3}, {0, 0, 3, 3}},
      {{0, 0, 2, 0, 0, 0}, {0, 0, 3, 2, 0, 0, 3, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> expected{0x41};
    for (uint8_t b : c.out) expected.push_back(b);
    EXPECT_EQ(Frame(c.in, 0), expected);
  }
  EXPECT_EQ(Frame({0x80}, 1, 7), (std::vector<uint8_t>{0, 0, 0, 1, 0x47, 0x80}));
  EXPECT_EQ(Frame({}, 0), (std::vector<uint8_t>{0x41}));
  // Whole bytes still pending in the payload's word are framed too (a partial byte is not).
  {
    Writer p, out;
    BitWriterPutBits(&p.w, 0x000001, 24);
    // A single bit beyond the three whole bytes; it must not appear in the framed unit.
    BitWriterPutBits(&p.w, 1, 1);
    NalUnitHeader h{0, 12, 0};
    WriteNalUnit(&p.w, &out.w, &h);
    EXPECT_EQ(Bytes(out.w), (std::vector<uint8_t>{0x0C, 0, 0, 3, 1}));
  }
  // Only the low bits of the header fields are written.
  Writer p, out;
  // 7 keeps two bits and 0x25 keeps five, so the header is 3 << 5 | 5 = 0x65.
  NalUnitHeader header{7, 0x25, 0};
  WriteNalUnit(&p.w, &out.w, &header);
  EXPECT_EQ(Bytes(out.w), (std::vector<uint8_t>{0x65}));
}

// Long payloads, dense in zero bytes, some bytes left pending in the payload's word, framed into a writer
// that has to grow: the escapes fall where the byte-by-byte rule puts them, across every run boundary.
TEST(NalUnit, EmulationPreventionOfLongPayloads) {
  uint32_t seed = 12345;
  const auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<uint8_t> payload(next() % 400);
    // About two bytes in three are forced to zero; the others run from 0 to 5, on both sides of
    // the limit of 3 for an escape.
    for (uint8_t& b : payload) b = static_cast<uint8_t>(next() % 3 ? 0 : next() % 6);
    Writer p, out(8);
    // Up to three bytes go in through BitWriterPutBits and no flush follows, so the framing has to
    // collect bytes from the pending word as well as from the buffer.
    const size_t pending = std::min<size_t>(payload.size(), next() % 4);
    BitWriterPutBytes(&p.w, payload.data(), payload.size() - pending);
    for (size_t i = payload.size() - pending; i < payload.size(); ++i) BitWriterPutBits(&p.w, payload[i], 8);
    NalUnitHeader header{1, 5, static_cast<uint32_t>(trial & 1)};
    WriteNalUnit(&p.w, &out.w, &header);

    std::vector<uint8_t> expected;
    if (trial & 1) expected = {0, 0, 0, 1};
    expected.push_back(0x25);
    int zeros = 0;
    for (uint8_t b : payload) {
      // The plain rule as the yardstick. The count is cleared after an inserted 3 and the current
      // byte is counted afterwards, so a zero that was just escaped is the first of a new pair.
      if (zeros == 2 && b <= 3) expected.push_back(3), zeros = 0;
      expected.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    ASSERT_EQ(Bytes(out.w), expected) << "trial " << trial;
    EXPECT_FALSE(BitWriterFailed(&out.w));
  }
  // A borrowed buffer too small for the unit fails it and is not written past its end.
  std::vector<uint8_t> payload(64, 0x55), borrowed(40, 0xEE);
  Writer p;
  BitWriterPutBytes(&p.w, payload.data(), payload.size());
  BitWriter small;
  BitWriterOpen(&small, 0, nullptr, nullptr);
  BitWriterAttach(&small, borrowed.data(), 32, nullptr);
  NalUnitHeader header{0, 1, 0};
  WriteNalUnit(&p.w, &small, &header);
  EXPECT_TRUE(BitWriterFailed(&small));
  EXPECT_EQ(borrowed[32], 0xEE);
}

// The size passed to WriteFillerNalUnit is the whole unit, and the result is the number of bytes
// after the header. With a start code, 6 - 4 - 1 = 1 leaves just the byte 0x80; a size of 5 leaves
// no room for it, so nothing is written. Without one, 10 gives 9: eight 0xFF and the 0x80.
TEST(NalUnit, FillerAndEndOfSequence) {
  Writer scratch, out;
  EXPECT_EQ(WriteFillerNalUnit(&scratch.w, &out.w, 6, 1), 1);
  EXPECT_EQ(Bytes(out.w), (std::vector<uint8_t>{0, 0, 0, 1, 0x0C, 0x80}));
  EXPECT_EQ(WriteFillerNalUnit(&scratch.w, &out.w, 5, 1), 0);
  EXPECT_EQ(BitWriterBytes(&out.w), 6);
  BitWriterReset(&out.w);
  EXPECT_EQ(WriteFillerNalUnit(&scratch.w, &out.w, 10, 0), 9);
  std::vector<uint8_t> filler{0x0C};
  for (int i = 0; i < 8; ++i) filler.push_back(0xFF);
  filler.push_back(0x80);
  EXPECT_EQ(Bytes(out.w), filler);

  BitWriterPutBits(&scratch.w, 0x1234, 16);  // whatever the scratch held
  // The unit is a header without payload, so the 16 bits left in the scratch writer must not show
  // up in the output.
  WriteEndOfSequence(&scratch.w, &out.w, 1, 1);
  EXPECT_EQ(Bytes(out.w), (std::vector<uint8_t>{0, 0, 0, 1, 0x0A}));
  WriteEndOfSequence(&scratch.w, &out.w, 0, 0);
  EXPECT_EQ(Bytes(out.w), (std::vector<uint8_t>{0, 0, 0, 1, 0x0A, 0x0A}));
}

TEST(NalUnit, PaddingAndStuffing) {
  {
    Writer a;
    for (int i = 0; i < 10; ++i) BitWriterPutBits(&a.w, 0xAA, 8);
    // Padding goes in whole three-byte words. One word would bring 10 bytes to 13, which is no
    // multiple of 4; the second brings them to 16.
    PadBitWriter(&a.w, 10, 4, SlicePadding::kCabacZeroWords);
    std::vector<uint8_t> expected(10, 0xAA);
    for (uint8_t b : {0, 0, 3, 0, 0, 3}) expected.push_back(b);
    EXPECT_EQ(Bytes(a.w), expected);
    PadBitWriter(&a.w, 0, 1, SlicePadding::kCabacZeroWords);
    EXPECT_EQ(BitWriterBytes(&a.w), 16);
  }
  {
    // CAVLC slices carry no cabac_zero_words: zero bytes instead.
    Writer a;
    for (int i = 0; i < 10; ++i) BitWriterPutBits(&a.w, 0xAA, 8);
    // Single bytes can be added here: the minimum of 13 is rounded up to the next multiple of 4,
    // so six zeros follow the ten bytes.
    PadBitWriter(&a.w, 13, 4, SlicePadding::kZeroBytes);
    std::vector<uint8_t> expected(16, 0);
    for (int i = 0; i < 10; ++i) expected[i] = 0xAA;
    EXPECT_EQ(Bytes(a.w), expected);
  }
  {
    Writer a, b;
    // The escape counts towards the four bytes asked for, so the escaped form is as long as the
    // plain one.
    AppendStuffingBytes(&a.w, 4, 1);
    AppendStuffingBytes(&b.w, 4, 0);
    EXPECT_EQ(Bytes(a.w), (std::vector<uint8_t>{0, 0, 3, 0}));
    EXPECT_EQ(Bytes(b.w), (std::vector<uint8_t>{0, 0, 0, 0}));
  }
  {
    Writer a(1024);
    for (int i = 0; i < 500; ++i) BitWriterPutBits(&a.w, 1, 8);
    // The target is the sum of the last two arguments. 300 + 0 is already passed by the 500 bytes,
    // so nothing is added; 300 + 256 = 556 adds 56 zeros.
    PadWithZeroBytes(&a.w, 300, 0);
    EXPECT_EQ(BitWriterBytes(&a.w), 500);
    PadWithZeroBytes(&a.w, 300, 256);
    EXPECT_EQ(BitWriterBytes(&a.w), 556);
    EXPECT_EQ(a.w.bufferStart[555], 0);
  }
}

}  // namespace
}  // namespace tvh
