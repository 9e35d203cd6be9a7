/*
 * Writes fixed-length bits, Exp-Golomb codes and CABAC bins into caller-owned buffers, then checks
 * the raw bytes or decodes them back. Plain syntax is read with BitReader, arithmetic-coded bins
 * with a bitwise decoder that keeps its own contexts. A CABAC slice needs a fixed order: header
 * bits, CabacInitContexts, CabacStart, the bins, a terminating bin of 1, then WriteTrailingBits,
 * whose result is the unit's length in bytes. The decoder starts at the byte position taken right
 * after CabacStart.
 */
#include "reencode/bitstream/bitstream_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "h264/cabac_tables.h"
#include "reencode/bitstream/bit_reader.h"

namespace tvh::reencode {
namespace {

// Shrinks the buffer to the finished unit, so that a reader built on buffer.size() finds the stop
// bit at the end and not the unused space. Shrinking does not reallocate, so the writer's pointer
// stays valid.
std::vector<uint8_t> Finish(BitstreamWriter* w, std::vector<uint8_t>& buffer) {
  buffer.resize(WriteTrailingBits(w));
  return buffer;
}

TEST(BitstreamWriter, EmptyUnitIsTheStopBitByte) {
  std::vector<uint8_t> buffer(8);
  BitstreamWriter w;
  BitWriterInit(&w, buffer.data(), 8);
  EXPECT_EQ(Finish(&w, buffer), std::vector<uint8_t>{0x80});
}

TEST(BitstreamWriter, ExpGolombCodesReadBack) {
  std::vector<uint8_t> buffer(64);
  BitstreamWriter w;
  BitWriterInit(&w, buffer.data(), 64);
  PutUe(&w, 0);
  PutUe(&w, 1);
  PutUe(&w, 2);
  EXPECT_EQ(BitPosition(&w), 7u);  // 1 010 011
  PutUe(&w, 65535);                // 16 zeros and the 17 bits of 65536
  EXPECT_EQ(BitPosition(&w), 40u);
  // 0xFFFFFFFE needs the longest code, 31 zeros, a one and 31 information bits, 63 bits in all.
  const std::vector<uint32_t> values = {0xFFFFFFFEu, 12345, 0};
  for (uint32_t v : values) PutUe(&w, v);
  PutSe(&w, -1);
  PutSe(&w, INT32_MAX);
  // The signed mapping turns −v into 2v, so −INT32_MAX becomes 0xFFFFFFFE, the largest code that
  // fits; INT32_MIN would need 2^32.
  PutSe(&w, -INT32_MAX);
  PutBits(&w, 0xDEADBEEF, 32);
  Finish(&w, buffer);

  BitReader r;
  BitReaderInit(&r, buffer.data(), buffer.size());
  for (uint32_t v : {0u, 1u, 2u, 65535u}) EXPECT_EQ(ReadUe(&r), v);
  for (uint32_t v : values) EXPECT_EQ(ReadUe(&r), v);
  EXPECT_EQ(ReadSe(&r), -1);
  EXPECT_EQ(ReadSe(&r), INT32_MAX);
  EXPECT_EQ(ReadSe(&r), -INT32_MAX);
  EXPECT_EQ(ReadBits(&r, 32), 0xDEADBEEFu);
  EXPECT_EQ(MoreRbspData(&r), 0);
  EXPECT_TRUE(BitReaderOk(&r));
}

TEST(BitstreamWriter, NeverStoresPastItsCapacity) {
  std::vector<uint8_t> buffer(8, 0xAA);
  BitstreamWriter w;
  // The writer is told of 4 of the 8 bytes. The 16 bytes offered must set overflow and stop
  // position at 4, and the 0xAA in byte 4 shows a store beyond the limit.
  BitWriterInit(&w, buffer.data(), 4);
  for (int i = 0; i < 4; ++i) PutBits(&w, 0x12345678, 32);
  WriteTrailingBits(&w);
  EXPECT_TRUE(w.overflow);
  EXPECT_EQ(w.position, 4u);
  EXPECT_EQ(buffer[4], 0xAA);
}

TEST(Cabac, StateBytesAndTables) {
  // I slice, QP 26, ctxIdx 0 (m 20, n -15): preCtxState 17, byte 34; the pair (0, 64) gives byte 1.
  EXPECT_EQ(CabacStateFromInit(20, -15, 26), 34);
  // Bit 0 of a state byte is valMPS. With valMPS 1 the upper bits hold pStateIdx, with valMPS 0
  // they hold 63 − pStateIdx: 34 is pStateIdx 46 with valMPS 0, and 1 is pStateIdx 0 with valMPS
  // 1.
  EXPECT_EQ(CabacStateFromInit(0, 64, 40), 1);
  EXPECT_EQ(CabacStateFromInit(20, -15, -12), CabacStateFromInit(20, -15, 0));  // negative QP counts as 0
  // Bytes 1 and 126 are both pStateIdx 0, with valMPS 1 and 0, so their LPS ranges must agree.
  // Byte 0 is pStateIdx 63.
  for (int q = 0; q < 4; ++q) {
    EXPECT_EQ(kCabacRangeLpsTable[1][q], kCabacRangeLpsTable[126][q]);
    EXPECT_EQ(kCabacRangeLpsTable[0][q], 2);
  }
  EXPECT_EQ(kCabacRangeLpsTable[1][0], 128);
  // The first index is the bin, the second the state byte. pStateIdx 63, bytes 0 and 127, maps to
  // itself on its MPS.
  EXPECT_EQ(kCabacTransitionTable[0][1], 126);  // an LPS at pStateIdx 0 switches valMPS
  EXPECT_EQ(kCabacTransitionTable[1][126], 1);
  EXPECT_EQ(kCabacTransitionTable[1][127], 127);
  EXPECT_EQ(kCabacTransitionTable[0][0], 0);
}

TEST(Cabac, AlignmentBitsComeBeforeTheCoder) {
  std::vector<uint8_t> buffer(16);
  BitstreamWriter w;
  BitWriterInit(&w, buffer.data(), 16);
  PutBits(&w, 0b101, 3);
  CabacStart(&w);
  EXPECT_EQ(w.position, 1u);
  // The three header bits 101 are filled up with five one bits, so the arithmetic code begins on a
  // byte boundary.
  EXPECT_EQ(buffer[0], 0b10111111);
}

// The arithmetic decoder of clause 9.3.3.2, written from the standard's own tables.
struct ReferenceDecoder {
  BitReader reader;
  // Between calls range lies in 256 to 510 and offset stays below range; the methods rely on both.
  uint32_t range = 510, offset = 0;
  struct Context {
    int pStateIdx, valMps;
  };
  // start is a byte offset, and bits are counted from there. The data must outlive the decoder,
  // which reads it as it goes.
  explicit ReferenceDecoder(const std::vector<uint8_t>& data, size_t start) {
    BitReaderInit(&reader, data.data() + start, data.size() - start);
    offset = ReadBits(&reader, 9);
  }
  void Renormalise() {
    while (range < 256) {
      range <<= 1;
      offset = (offset << 1) | ReadBit(&reader);
    }
  }
  int Decision(Context& c) {
    // Bits 6 and 7 of range pick one of four columns: 256 gives 0, 510 gives 3.
    const uint32_t lps = h264::kRangeTabLps[c.pStateIdx][(range >> 6) & 3];
    range -= lps;
    int bin;
    if (offset >= range) {
      bin = 1 - c.valMps;
      offset -= range;
      range = lps;
      // The bin was taken from valMps before this switch, and the test for state 0 must come
      // before the state is replaced.
      if (c.pStateIdx == 0) c.valMps = 1 - c.valMps;
      c.pStateIdx = h264::kTransIdxLps[c.pStateIdx];
    } else {
      bin = c.valMps;
      c.pStateIdx = h264::kTransIdxMps[c.pStateIdx];
    }
    Renormalise();
    return bin;
  }
  // Doubles offset instead of halving range, so range is unchanged and no renormalisation is
  // needed.
  int Bypass() {
    offset = (offset << 1) | ReadBit(&reader);
    if (offset >= range) {
      offset -= range;
      return 1;
    }
    return 0;
  }
  int Terminate() {
    range -= 2;
    // A terminating 1 returns without renormalising, so no bit is read after the decision; the
    // check of the final bit position depends on this.
    if (offset >= range) return 1;
    Renormalise();
    return 0;
  }
};

TEST(Cabac, BinsDecodeBackAndTheSliceEndsAtTheStopBit) {
  std::mt19937 random(9);
  for (int trial = 0; trial < 20; ++trial) {
    struct Bin {
      int kind, context, value;  // kind 0 decision, 1 bypass, 2 terminate 0
    };
    std::vector<Bin> bins;
    const int count = 1 + static_cast<int>(random() % 5000);
    // Skewed bins, so that long runs of outstanding bits occur.
    for (int i = 0; i < count; ++i) {
      // About 70% decisions, 25% bypass bins and 5% terminating zeros.
      const int kind = random() % 10 < 7 ? 0 : (random() % 6 ? 1 : 2);
      const int context = static_cast<int>(random() % 8);
      const int value =
          kind == 2
              ? 0
              : static_cast<int>(static_cast<int>(random() % 100) < (kind == 0 ? 5 + 12 * context : 50));
      bins.push_back({kind, context, value});
    }
    // One byte per bin is ample: the smallest LPS range in use is 6, which takes 6 shifts to get
    // back to 256 or more.
    std::vector<uint8_t> buffer(count + 64);
    BitstreamWriter w;
    BitWriterInit(&w, buffer.data(), static_cast<uint32_t>(buffer.size()));
    PutBits(&w, 0b11, 2);  // a header that ends mid-byte
    CabacInitContexts(&w, 1, 30, trial % 3);
    uint8_t stateBytes[8];
    ReferenceDecoder::Context contexts[8];
    for (int c = 0; c < 8; ++c) {
      // The encoder adapts these copies of contexts 100 to 107, while the decoder adapts its own
      // unpacked ones, so a wrong transition on either side shows up as a differing bin.
      stateBytes[c] = w.contexts[100 + c];
      const int b = stateBytes[c];
      contexts[c] = {(b & 1) ? b >> 1 : 63 - (b >> 1), b & 1};
    }
    CabacStart(&w);
    // Must be read after CabacStart, which completes the byte holding the two header bits.
    const uint32_t start = w.position;
    for (const Bin& bin : bins) {
      if (bin.kind == 0) CabacEncodeDecision(&w, &stateBytes[bin.context], bin.value);
      if (bin.kind == 1) CabacEncodeBypass(&w, bin.value);
      if (bin.kind == 2) CabacEncodeTerminate(&w, 0);
    }
    CabacEncodeTerminate(&w, 1);
    buffer.resize(WriteTrailingBits(&w));
    ASSERT_FALSE(w.overflow);

    ReferenceDecoder d(buffer, start);
    for (size_t i = 0; i < bins.size(); ++i) {
      const Bin& bin = bins[i];
      const int got = bin.kind == 0   ? d.Decision(contexts[bin.context])
                      : bin.kind == 1 ? d.Bypass()
                                      : d.Terminate();
      ASSERT_EQ(got, bin.value) << "trial " << trial << " bin " << i;
    }
    ASSERT_EQ(d.Terminate(), 1);
    // The decoder has read up to and including the rbsp_stop_one_bit, the last 1 of the unit.
    const uint64_t stopBit = 8 * (buffer.size() - 1) + 7 - __builtin_ctz(buffer.back());
    // BitsConsumed counts from start, hence the 8 * start. If the last byte is 0x80, its 7
    // trailing zeros put stopBit on that byte's first bit.
    EXPECT_EQ(8 * start + BitsConsumed(&d.reader), stopBit + 1) << "trial " << trial;
  }
}

}  // namespace
}  // namespace tvh::reencode
