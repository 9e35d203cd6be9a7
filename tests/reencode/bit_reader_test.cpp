#include "reencode/bitstream/bit_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tvh::reencode {
namespace {

// Packs a string of '0' and '1' (other characters ignored) into bytes, zero-padded.
std::vector<uint8_t> Bits(const std::string& text) {
  std::vector<uint8_t> bytes;
  int count = 0;
  for (char c : text) {
    if (c != '0' && c != '1') continue;
    if (count % 8 == 0) bytes.push_back(0);
    if (c == '1') bytes.back() |= 0x80 >> (count % 8);
    count++;
  }
  return bytes;
}

TEST(BitReader, ReadsExpGolombCodes) {
  auto data = Bits("1 010 011 00100 00101 1 010 011 00100 00101");
  BitReader r;
  BitReaderInit(&r, data.data(), data.size());
  for (uint32_t expected : {0u, 1u, 2u, 3u, 4u}) EXPECT_EQ(ReadUe(&r), expected);
  for (int32_t expected : {0, 1, -1, 2, -2}) EXPECT_EQ(ReadSe(&r), expected);
  EXPECT_TRUE(BitReaderOk(&r));
}

TEST(BitReader, ReadsLongCodesAndCodesAcrossWords) {
  // 20 leading zeros, then 1 and 20 information bits 0x5A5A5: value 2^20 - 1 + 0x5A5A5.
  std::string code(20, '0');
  code += "1";
  for (int i = 19; i >= 0; --i) code += ((0x5A5A5 >> i) & 1) ? '1' : '0';
  // Preceded by 61 bits so that the code straddles the reader's 64-bit cache.
  auto data = Bits(std::string(61, '1') + code + std::string(31, '0') + "1" + std::string(31, '1') + "0");
  BitReader r;
  BitReaderInit(&r, data.data(), data.size());
  EXPECT_EQ(ReadBits(&r, 32), 0xFFFFFFFFu);
  EXPECT_EQ(ReadBits(&r, 29), 0x1FFFFFFFu);
  EXPECT_EQ(ReadUe(&r), (1u << 20) - 1 + 0x5A5A5);
  // The longest representable code: 31 zeros, value 2^32 - 2.
  EXPECT_EQ(ReadUe(&r), 0xFFFFFFFEu);
  EXPECT_TRUE(BitReaderOk(&r));
}

TEST(BitReader, ReportsOverrunAndUnreadableCodesWithoutReadingPastTheData) {
  const std::vector<uint8_t> data = {0xA5};
  BitReader r;
  BitReaderInit(&r, data.data(), data.size());
  EXPECT_EQ(ReadBits(&r, 8), 0xA5u);
  EXPECT_TRUE(BitReaderOk(&r));
  EXPECT_EQ(ReadBits(&r, 32), 0u);  // zeros past the end
  EXPECT_FALSE(BitReaderOk(&r));

  const std::vector<uint8_t> zeros(8, 0);
  BitReaderInit(&r, zeros.data(), zeros.size());
  ReadUe(&r);
  EXPECT_FALSE(BitReaderOk(&r));
}

TEST(BitReader, MoreRbspDataStopsAtTheStopBit) {
  // A final byte 0x80 after the syntax: nothing more. One more set bit before the stop bit: more data.
  const std::vector<uint8_t> plain = {0xFF, 0x80};
  BitReader r;
  BitReaderInit(&r, plain.data(), plain.size());
  EXPECT_EQ(MoreRbspData(&r), 1);
  ReadBits(&r, 8);
  EXPECT_EQ(MoreRbspData(&r), 0);
  const std::vector<uint8_t> extra = {0xFF, 0xC0, 0x00};  // trailing zero byte tolerated
  BitReaderInit(&r, extra.data(), extra.size());
  ReadBits(&r, 8);
  EXPECT_EQ(MoreRbspData(&r), 1);
  ReadBit(&r);
  EXPECT_EQ(MoreRbspData(&r), 0);
}

}  // namespace
}  // namespace tvh::reencode
