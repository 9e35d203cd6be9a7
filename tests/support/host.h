// A test host: an output stream in memory, printers that capture every message, and a resource lookup
// that hands the library a counting allocator pair.
//
// The printers and the lookup take no context of their own, so they work on the one active TestHost: make
// one per test, on the test's thread. The library may call them from any of its threads.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/counting_allocator.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh::test {

// The host's output object, collecting the coded bytes and the side records.
class MemoryOutputStream {
 public:
  struct SideRecord {
    uint32_t id;
    uint32_t offset;            // as passed (the library passes 0)
    size_t streamPosition;      // bytes of the stream written before the record arrived
    std::vector<uint8_t> data;  // a copy of the record

    // The record as the struct it carries: its first bytes. A record shorter than the struct fails the
    // test (the struct is then filled with zeros past it).
    template <typename Record>
    Record As() const {
      Record record{};
      if (data.size() < sizeof(Record)) {
        ADD_FAILURE() << "side record " << id << " holds " << data.size() << " bytes, its struct "
                      << sizeof(Record);
      }
      std::memcpy(&record, data.data(), std::min(data.size(), sizeof(Record)));
      return record;
    }
  };

  explicit MemoryOutputStream(int32_t usableSize = 64 * 1024);
  MemoryOutputStream(const MemoryOutputStream&) = delete;
  MemoryOutputStream& operator=(const MemoryOutputStream&) = delete;

  // The record to hand to h264OutVideoInit.
  OutputStream* stream() { return &record_.stream; }

  // From now on, a request that would take the stream past `bytes` bytes fails (returns null).
  void FailRequestsBeyond(size_t bytes);

  // Copies, taken under the stream's lock.
  std::vector<uint8_t> bytes() const;
  std::vector<SideRecord> sideRecords() const;
  std::vector<SideRecord> SideRecordsWithId(uint32_t id) const;
  // Calls that broke the protocol: a confirm without request, or of more than was requested.
  std::vector<std::string> protocolErrors() const;
  int requests() const;
  // Waits until the library has asked for room to write; false when `guard` passed first, which only a
  // library that never writes lets happen.
  bool AwaitFirstRequest(std::chrono::milliseconds guard);

 private:
  // The C record first, so that the callbacks find this object from the record's address.
  struct Record {
    OutputStream stream;
    MemoryOutputStream* owner;
  };
  static uint8_t* Request(OutputStream* stream, uint32_t bytes);
  static void Confirm(OutputStream* stream, uint32_t bytes);
  static int32_t UsableSize(OutputStream* stream);
  static int32_t TakeSideRecord(OutputStream* stream, uint32_t offset, uint32_t id, void* data,
                                uint32_t size);
  static MemoryOutputStream& Owner(OutputStream* stream) { return *reinterpret_cast<Record*>(stream)->owner; }

  Record record_;
  int32_t usableSize_;
  mutable std::mutex mutex_;
  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> staging_;
  size_t requested_ = 0;
  bool pending_ = false;
  size_t failBeyond_ = SIZE_MAX;
  int requests_ = 0;
  std::condition_variable requestMade_;
  std::vector<SideRecord> sideRecords_;
  std::vector<std::string> protocolErrors_;
};

enum class MessageKind { kError, kWarning, kInformation, kProgress, kDebug };

struct Message {
  MessageKind kind;
  int32_t level;  // debug and progress lines; 0 otherwise
  void* context;  // debug lines: the instance handle
  std::string text;
};

// The host of a test: the counting allocator, captured printers and the lookup that offers them.
class TestHost {
 public:
  // Which resources the lookup answers; the others get null (the library's default).
  struct Offer {
    bool malloc = true;
    bool free = true;
    bool printers = true;
  };

  explicit TestHost(Offer offer = Offer{true, true, true});
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // The lookup to hand to the library.
  TvGetRcFunc getRc() const { return &TestHost::GetResource; }
  CountingAllocator& allocator() { return allocator_; }

  std::vector<Message> messages() const;
  std::vector<std::string> Texts(MessageKind kind) const;
  // True when a message of that kind contains the text.
  bool Saw(MessageKind kind, std::string_view text) const;
  int Count(MessageKind kind) const;
  void ClearMessages();

  // The printers, for a host that builds its own lookup.
  static void ErrorPrinter(char const* format, ...);
  static void WarningPrinter(char const* format, ...);
  static void InformationPrinter(char const* format, ...);
  static void ProgressPrinter(void* context, int32_t level, ...);
  static void DebugPrinter(void* context, int32_t level, char const* format, ...);

 private:
  static void* GetResource(char const* name);
  void Add(Message message);

  Offer offer_;
  CountingAllocator allocator_;
  mutable std::mutex mutex_;
  std::vector<Message> messages_;
};

}  // namespace tvh::test
