// Fuzz entry for user data: the bytes are cut into a host's list of SEI items, which is copied twice into
// one list (the second time over the nodes of the first), and each copy's ancillary packets are parsed.
//
// Each item takes a header of five bytes (type, field, flags, size low, size high; a type byte with its
// top bit set gives the item a null data pointer) and then its payload, cut short at the end of the input.
#ifndef TV_TESTS_LOOKAHEAD_USER_DATA_FUZZ_ENTRY_H
#define TV_TESTS_LOOKAHEAD_USER_DATA_FUZZ_ENTRY_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_printer.h"
#include "lookahead/user_data_intake.h"

namespace tvh::fuzz {

// The host's items, each payload in a block of exactly its size.
struct HostUserData {
  std::vector<UserDataItem> items;
  std::vector<std::unique_ptr<uint8_t[]>> payloads;

  HostUserData(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at + 5 <= size && items.size() < 64) {
      UserDataItem item{};
      item.type = data[at] & 0x7fu;
      item.field = data[at + 1];
      item.flags = data[at + 2];
      const size_t wanted = data[at + 3] | static_cast<size_t>(data[at + 4]) << 8;
      at += 5;
      const size_t length = std::min(wanted, size - at);
      item.size = static_cast<uint32_t>(length);
      if (!(data[at - 5] & 0x80u)) {
        payloads.emplace_back(new uint8_t[std::max<size_t>(length, 1)]);
        std::copy(data + at, data + at + length, payloads.back().get());
        item.data = payloads.back().get();
      }
      at += length;
      items.push_back(item);
    }
    for (size_t i = 0; i + 1 < items.size(); ++i) items[i].next = &items[i + 1];
  }
  const UserDataItem* head(size_t first) const { return first < items.size() ? &items[first] : nullptr; }
};

inline void FeedUserData(const uint8_t* data, size_t size) {
  const HostUserData host(data, size);
  const CExtAllacator allocator;
  PrinterTable printers;
  printers.error = printers.warning = printers.info = FormatAndDrop;
  UserDataItem* copy = nullptr;
  AncillaryRecord* record = nullptr;
  // The whole list, then its second half over the first copy's nodes.
  for (size_t first : {size_t{0}, host.items.size() / 2}) {
    __lib_inque__::CopyUserData(allocator, &printers, &copy, host.head(first));
    __lib_inque__::ClearAncillaryRecord(record);
    for (const UserDataItem* node = copy; node != nullptr; node = node->next) {
      __lib_inque__::ParseAncillaryUserData(allocator, &printers, &record, node);
    }
    __lib_inque__::SetUserDataState(copy, 2);
  }
  __lib_inque__::FreeAncillaryRecord(allocator, &record);
  __lib_inque__::FreeUserDataList(&copy, allocator);
}

}  // namespace tvh::fuzz

#endif  // TV_TESTS_LOOKAHEAD_USER_DATA_FUZZ_ENTRY_H
