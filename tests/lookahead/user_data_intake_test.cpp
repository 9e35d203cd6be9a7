// The intake of the host's SEI payload lists and ancillary packets.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "lookahead/user_data_intake.h"

namespace tvh::__lib_inque__ {
namespace {

// Holds every formatted message in the order it was sent. Capture gets no context argument, so the
// list has to be global, and SetUp empties it to keep counts from leaking between tests.
std::vector<std::string> g_messages;

// Stands in for all three printers. Text beyond 511 characters is cut, so a needle must occur
// before that point.
void Capture(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  g_messages.emplace_back(text);
}

struct Intake : ::testing::Test {
  void SetUp() override { g_messages.clear(); }
  // Runs after a failed ASSERT too. Tests that only copy leave record null and those that only
  // parse leave copy null, so both frees are also called on null pointers.
  void TearDown() override {
    FreeUserDataList(&copy, allocator);
    FreeAncillaryRecord(allocator, &record);
  }
  // The item borrows the vector's storage: bytes must outlive it and must not be resized while it
  // is in use.
  UserDataItem Item(uint32_t type, std::vector<uint8_t>& bytes) {
    UserDataItem item{};
    item.type = type;
    item.size = static_cast<uint32_t>(bytes.size());
    item.data = bytes.data();
    return item;
  }
  // Counts messages that contain the needle, not the occurrences within one message.
  int Count(const std::string& needle) const {
    int n = 0;
    for (const auto& m : g_messages) n += m.find(needle) != std::string::npos;
    return n;
  }

  CExtAllacator allocator;
  PrinterTable printers{&Capture, &Capture, &Capture};
  UserDataItem* copy = nullptr;
  AncillaryRecord* record = nullptr;
};

TEST_F(Intake, InvalidItemsAreSkippedAndTheRestLinked) {
  std::vector<uint8_t> a(20, 1), b(20, 2), c(20, 3), shortUnregistered(15, 4);
  UserDataItem first = Item(TV_USER_DATA_REGISTERED, a), second = Item(3, b),
               third = Item(TV_USER_DATA_REGISTERED, c);
  UserDataItem fourth = Item(TV_USER_DATA_UNREGISTERED, shortUnregistered);
  first.next = &second;
  second.next = &third;
  third.next = &fourth;
  third.field = 7;
  // Dropped items do not fail the call: type 3 and the 15-byte unregistered payload go, while the
  // first and third items become neighbours.
  EXPECT_EQ(CopyUserData(allocator, &printers, &copy, &first), 0);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->next, nullptr);
  EXPECT_EQ(copy->data[0], 1);
  EXPECT_EQ(copy->next->data[0], 3);
  EXPECT_EQ(copy->next->field, 0u);
  EXPECT_EQ(copy->next->next, nullptr);
  EXPECT_EQ(Count("with incorrect type 3"), 1);
  EXPECT_EQ(Count("payload size less than minimum required 16 bytes"), 1);
  EXPECT_EQ(Count("was skipped"), 2);
  EXPECT_EQ(Count("Field number has been reset"), 1);
}

TEST_F(Intake, ShorterListLeavesNoStaleNodes) {
  std::vector<uint8_t> a(40, 1), b(40, 2);
  UserDataItem first = Item(TV_USER_DATA_REGISTERED, a), second = Item(TV_USER_DATA_REGISTERED, b);
  first.next = &second;
  ASSERT_EQ(CopyUserData(allocator, &printers, &copy, &first), 0);
  std::vector<uint8_t> small(8, 9);
  UserDataItem only = Item(TV_USER_DATA_REGISTERED, small);
  // Taken before the second copy, because the 8 bytes should land in the buffer already holding
  // 40.
  const uint8_t* buffer = copy->data;
  ASSERT_EQ(CopyUserData(allocator, &printers, &copy, &only), 0);
  EXPECT_EQ(copy->data, buffer);  // the larger buffer is reused
  EXPECT_EQ(copy->size, 8u);
  EXPECT_EQ(copy->next, nullptr);
}

TEST_F(Intake, VancPacketsAreCutAtTheLimit) {
  std::vector<uint8_t> payload(6000);
  std::memcpy(payload.data(), "VANC", 4);
  for (size_t i = 4; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
  UserDataItem item = Item(TV_USER_DATA_UNREGISTERED, payload);
  ASSERT_EQ(ParseAncillaryUserData(allocator, &printers, &record, &item), 0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->packetLength, kMaxVancPacketBytes);
  EXPECT_EQ(record->packetData[0], 4);
  // The four tag bytes are not stored, so packet byte n comes from payload index n + 4, whose
  // value is that index modulo 256.
  EXPECT_EQ(record->packetData[kMaxVancPacketBytes - 1], static_cast<uint8_t>(kMaxVancPacketBytes + 3));
  EXPECT_EQ(Count("data will be cut"), 1);
}

TEST_F(Intake, UmidGroupsAndClearingBetweenPictures) {
  // At 14 bytes this is below the 16-byte minimum that copying enforces, yet parsing it directly
  // succeeds.
  std::vector<uint8_t> payload = {'U', 'M', 'I', 'D', 0, 'T', 'I', 'M', 'E', 0x11, 0x22, 0x33, 0x44, 0};
  UserDataItem item = Item(TV_USER_DATA_UNREGISTERED, payload);
  ASSERT_EQ(ParseAncillaryUserData(allocator, &printers, &record, &item), 0);
  // The four bytes after TIME land at positions 2, 3, 5 and 6.
  const uint8_t expected[8] = {0x13, 0xFF, 0x11, 0x22, 0xFF, 0x33, 0x44, 0xFF};
  EXPECT_EQ(std::memcmp(record->timeGroup, expected, 8), 0);
  EXPECT_EQ(record->binaryGroup[0], 0);
  // A picture without the item must not repeat it.
  ClearAncillaryRecord(record);
  EXPECT_EQ(record->timeGroup[0], 0);
}

}  // namespace
}  // namespace tvh::__lib_inque__
