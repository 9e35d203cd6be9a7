/*
 * Copies a linked list of user data items into a list the caller keeps, and picks tagged payloads
 * out of single items into a record of ancillary data. The copy validates each source item, then
 * reuses the nodes and buffers already in the destination list, so repeated copies into one list
 * allocate little. Parsing takes one item per call and gathers its results in a single record,
 * made on first need and emptied or freed separately. Lists and records must be freed with the
 * allocator that made them. Functions that allocate return 0, or 2 when memory runs out.
 */
#include "lookahead/user_data_intake.h"

#include <algorithm>
#include <cstring>

namespace tvh::__lib_inque__ {
namespace {

// The items' addresses appear in messages as 32-bit hexadecimal numbers.
unsigned AddressWord(const void* item) {
  // On a 64-bit platform the upper half is dropped: 0x7f12345678 is printed as 0x12345678. The
  // number serves to match messages with each other, not to find the item again.
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(item));
}

constexpr char kCopyOutOfMemory[] =
    "H.264/AVC Error: Unable to allocate memory buffer for user data copy due to lack of free memory";

// The text goes through "%s", so a percent sign in it is never read as a format directive.
void PrintError(const PrinterTable* printers, const char* text) {
  if (printers && printers->error) printers->error("%s", text);
}

void FreeNode(UserDataItem* node, const CExtAllacator& allocator) {
  allocator.Free(node->data);
  allocator.Free(node);
}

// The size test comes first, so a short payload is never read past its end: a tag at offset 5
// needs at least 9 bytes.
bool HasTag(const UserDataItem* item, int offset, const char (&tag)[5]) {
  return item->size >= static_cast<uint32_t>(offset + 4) && std::memcmp(item->data + offset, tag, 4) == 0;
}

// The record is made only once a payload has been recognised, so input without such tags costs no
// memory. On failure the caller's pointer stays null and a later item tries again.
AncillaryRecord* EnsureRecord(const CExtAllacator& allocator, const PrinterTable* printers,
                              AncillaryRecord** record) {
  if (*record != nullptr) return *record;
  void* block = allocator.AllocateZeroed(sizeof(AncillaryRecord));
  if (block == nullptr) {
    PrintError(
        printers,
        "H.264/AVC Error: Unable to allocate memory buffer for parsing user data due to lack of free memory");
    return nullptr;
  }
  *record = new (block) AncillaryRecord();
  return *record;
}

// A UMID group: byte 0 the group's tag, then payload bytes 9, 10 and 11, 12 between 0xFF markers.
void FillUmidGroup(uint8_t (&group)[8], uint8_t tag, const uint8_t* payload) {
  std::memset(group, 0xFF, sizeof(group));
  group[0] = tag;
  group[2] = payload[9];
  group[3] = payload[10];
  group[5] = payload[11];
  group[6] = payload[12];
}

}  // namespace

// `item` itself must not be null. The tests form one chain, so an item gets one message with its
// first defect and then the notice that it was skipped. An unregistered payload needs 16 bytes
// because H.264 begins it with a 16-byte UUID.
int CheckUserData(const PrinterTable* printers, const UserDataItem* item) {
  const auto error = printers ? printers->error : nullptr;
  const unsigned address = AddressWord(item);
  bool valid = true;
  if (item->data == nullptr) {
    if (error) error("H.264/AVC Error: invalid user data 0x%x with NULL pointer", address);
    valid = false;
  } else if (item->size == 0) {
    if (error) error("H.264/AVC Error: invalid user data 0x%x with 0 size", address);
    valid = false;
  } else if (item->type != TV_USER_DATA_REGISTERED && item->type != TV_USER_DATA_UNREGISTERED) {
    if (error) error("H.264/AVC Error: invalid user data 0x%x with incorrect type %d", address, item->type);
    valid = false;
  } else if (item->type == TV_USER_DATA_UNREGISTERED && item->size < 16) {
    if (error) {
      error(
          "H.264/AVC Error: invalid unregistered user data 0x%x with payload size less than minimum required "
          "16 bytes",
          address);
    }
    valid = false;
  }
  if (!valid && error) error("H.264/AVC Error: invalid user data 0x%x was skipped", address);
  return valid ? 1 : 0;
}

// `slot` points at the link to fill, not at a node, so the head and later links are handled alike.
// On failure the items copied before it stay linked and usable.
int CopyUserData(const CExtAllacator& allocator, const PrinterTable* printers, UserDataItem** head,
                 const UserDataItem* source) {
  UserDataItem** slot = head;
  int result = 0;
  for (; source != nullptr; source = source->next) {
    // A rejected item does not advance `slot`: from valid, invalid, valid the copy has two
    // adjacent nodes, and the result is still 0.
    if (!CheckUserData(printers, source)) continue;
    if (*slot == nullptr) {
      *slot = static_cast<UserDataItem*>(allocator.AllocateZeroed(sizeof(UserDataItem)));
      if (*slot == nullptr) {
        PrintError(printers, kCopyOutOfMemory);
        result = 2;
        break;
      }
    }
    UserDataItem* node = *slot;
    // The node keeps its buffer while it is large enough; its old size is the buffer's size.
    if (node->data != nullptr && node->size < source->size) {
      allocator.Free(node->data);
      node->data = nullptr;
    }
    if (node->data == nullptr) {
      node->data = static_cast<uint8_t*>(allocator.Allocate(source->size));
      if (node->data == nullptr) {
        PrintError(printers, kCopyOutOfMemory);
        node->size = 0;
        result = 2;
        break;
      }
    }
    std::memcpy(node->data, source->data, source->size);
    // The size follows the payload, even below what the buffer could hold. After 100 and then 40
    // bytes the node counts as 40, so a payload of 60 gets a new buffer.
    node->size = source->size;
    node->type = source->type;
    node->flags = source->flags;
    node->field = source->field;
    // Values 0, 1 and 2 pass unchanged; a larger one costs the item only its field number, not its
    // place in the list.
    if (node->field >= 3) {
      if (printers && printers->warning) {
        printers->warning(
            "H.264/AVC Warning: invalid field number %ud for user_data->field. Field number has been reset "
            "to "
            "default (ud_first_field(0))",
            source->field);
      }
      node->field = 0;
    }
    node->state = 2;
    slot = &node->next;
  }
  if (result != 0) {
    // A failed node holds nothing; the copy ends before it.
    UserDataItem* failed = *slot;
    if (failed != nullptr && failed->data == nullptr) {
      *slot = failed->next;
      allocator.Free(failed);
    }
  }
  // Nodes left from a longer list before are freed, so no stale item stays linked.
  UserDataItem* stale = *slot;
  *slot = nullptr;
  while (stale != nullptr) {
    // The link is read before the node that holds it is freed.
    UserDataItem* next = stale->next;
    FreeNode(stale, allocator);
    stale = next;
  }
  return result;
}

// An item of another type or without a known tag is no error: it returns 0 and leaves the record
// untouched. A later item with the same tag overwrites what an earlier one stored.
int ParseAncillaryUserData(const CExtAllacator& allocator, const PrinterTable* printers,
                           AncillaryRecord** record, const UserDataItem* item) {
  if (item->type != TV_USER_DATA_UNREGISTERED || item->data == nullptr || item->size < 4) return 0;
  if (HasTag(item, 0, "UMID")) {
    // The second tag starts at offset 5; the byte at offset 4 is not examined.
    const bool binary = HasTag(item, 5, "BINA");
    const bool time = HasTag(item, 5, "TIME");
    if (!binary && !time) return 0;
    // The highest byte read is at index 12, hence 13 bytes.
    if (item->size < 13) return 0;  // too short to hold a group
    AncillaryRecord* r = EnsureRecord(allocator, printers, record);
    if (r == nullptr) return 2;
    if (binary) FillUmidGroup(r->binaryGroup, 0x14, item->data);
    if (time) FillUmidGroup(r->timeGroup, 0x13, item->data);
    return 0;
  }
  if (HasTag(item, 0, "VANC")) {
    AncillaryRecord* r = EnsureRecord(allocator, printers, record);
    if (r == nullptr) return 2;
    int32_t length = static_cast<int32_t>(item->size - 4);
    if (length > kMaxVancPacketBytes) {
      if (printers && printers->warning) {
        printers->warning(
            "H.264/AVC Warning: User data packet size exceeds the maximum capacity for SEI message type-2 "
            "for "
            "Panasonic presets, data will be cut");
      }
      length = kMaxVancPacketBytes;
    }
    // The buffer only grows. With a capacity of 200, a packet of 50 overwrites the first 50 bytes
    // and leaves older ones behind it, so readers must stop at `packetLength`.
    if (r->packetData == nullptr || r->packetCapacity < length) {
      allocator.Free(r->packetData);
      // Zeroed before the allocation, so that a failure leaves a null buffer with no capacity and
      // the next packet allocates afresh.
      r->packetCapacity = 0;
      // A payload of just the tag has length 0; one byte is requested so that the allocation is
      // never of size zero.
      r->packetData = static_cast<uint8_t*>(allocator.Allocate(static_cast<size_t>(std::max(length, 1))));
      if (r->packetData == nullptr) {
        r->packetLength = 0;
        PrintError(printers,
                   "H.264/AVC Error: Unable to allocate memory buffer for VANC packets copy due to lack of "
                   "free memory");
        return 2;
      }
      std::memset(r->packetData, 0xFF, static_cast<size_t>(std::max(length, 1)));
      r->packetCapacity = length;
    }
    std::memcpy(r->packetData, item->data + 4, static_cast<size_t>(length));
    r->packetLength = length;
  }
  return 0;
}

// The packet buffer and its capacity are kept, so the next packet can be stored without
// allocating.
void ClearAncillaryRecord(AncillaryRecord* record) {
  if (record == nullptr) return;
  std::memset(record->timeGroup, 0, sizeof(record->timeGroup));
  std::memset(record->binaryGroup, 0, sizeof(record->binaryGroup));
  record->packetLength = 0;
}

// Setting the caller's pointer to null makes a second call harmless and lets parsing build a new
// record.
void FreeAncillaryRecord(const CExtAllacator& allocator, AncillaryRecord** record) {
  if (*record == nullptr) return;
  allocator.Free((*record)->packetData);
  allocator.Free(*record);
  *record = nullptr;
}

void FreeUserDataList(UserDataItem** head, const CExtAllacator& allocator) {
  UserDataItem* node = *head;
  while (node != nullptr) {
    UserDataItem* next = node->next;
    FreeNode(node, allocator);
    node = next;
  }
  *head = nullptr;
}

void SetUserDataState(UserDataItem* head, uint32_t state) {
  for (; head != nullptr; head = head->next) head->state = state;
}

}  // namespace tvh::__lib_inque__
