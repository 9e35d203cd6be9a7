/*
 * Captures what the encoder library hands to its host, so that a test can inspect it.
 * MemoryOutputStream fills a C record with static callbacks, which find their object again through
 * the owner pointer; coded bytes go from the staging buffer of Request into the stream at Confirm.
 * TestHost registers itself in one global pointer, through which the static lookup and printers
 * reach it. Each object guards its collected data with its own mutex, because callbacks may arrive
 * on other threads while the test reads.
 */
#include "support/host.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tvh::test {

// ---- MemoryOutputStream -----------------------------------------------------------------------------

MemoryOutputStream::MemoryOutputStream(int32_t usableSize) : usableSize_(usableSize > 0 ? usableSize : 1) {
  record_.stream = OutputStream{};
  record_.stream.request = &MemoryOutputStream::Request;
  record_.stream.confirm = &MemoryOutputStream::Confirm;
  record_.stream.usableSize = &MemoryOutputStream::UsableSize;
  record_.stream.sideRecord = &MemoryOutputStream::TakeSideRecord;
  // Owner() reads this pointer back from the record's address. It is the reason the object must
  // stay where it was built, and why copying is deleted.
  record_.owner = this;
}

void MemoryOutputStream::FailRequestsBeyond(size_t bytes) {
  std::lock_guard lock(mutex_);
  failBeyond_ = bytes;
}

uint8_t* MemoryOutputStream::Request(OutputStream* stream, uint32_t bytes) {
  MemoryOutputStream& self = Owner(stream);
  std::lock_guard lock(self.mutex_);
  // Counted before the limit is checked, so a refused request also wakes AwaitFirstRequest.
  self.requests_ += 1;
  self.requestMade_.notify_all();
  // Only confirmed bytes count as held. With a limit of 100 and 60 bytes held, a request of 40 is
  // granted and one of 50 gets null.
  if (self.bytes_.size() + bytes > self.failBeyond_) return nullptr;
  // At least one byte, so that a request of 0 still yields a usable pointer and null keeps the
  // single meaning of refusal. Each granted request overwrites the staging buffer, so an earlier
  // pointer must not be used after it.
  self.staging_.assign(bytes > 0 ? bytes : 1, 0);
  self.requested_ = bytes;
  self.pending_ = true;
  return self.staging_.data();
}

void MemoryOutputStream::Confirm(OutputStream* stream, uint32_t bytes) {
  MemoryOutputStream& self = Owner(stream);
  std::lock_guard lock(self.mutex_);
  // One request allows one confirm. A second confirm is recorded as an error and adds nothing to
  // the stream.
  if (!self.pending_) {
    self.protocolErrors_.push_back("confirm of " + std::to_string(bytes) + " bytes without a request");
    return;
  }
  if (bytes > self.requested_) {
    self.protocolErrors_.push_back("confirm of " + std::to_string(bytes) + " bytes after a request of " +
                                   std::to_string(self.requested_));
    // Clamped after the error is noted, since the copy below would otherwise run past the staging
    // buffer. Confirming fewer bytes than requested is allowed; the rest is dropped.
    bytes = static_cast<uint32_t>(self.requested_);
  }
  self.bytes_.insert(self.bytes_.end(), self.staging_.begin(), self.staging_.begin() + bytes);
  self.pending_ = false;
}

int32_t MemoryOutputStream::UsableSize(OutputStream* stream) {
  // Needs no lock: the value is set in the constructor and not written again.
  return Owner(stream).usableSize_;
}

int32_t MemoryOutputStream::TakeSideRecord(OutputStream* stream, uint32_t offset, uint32_t id, void* data,
                                           uint32_t size) {
  MemoryOutputStream& self = Owner(stream);
  std::lock_guard lock(self.mutex_);
  // The position is the count of confirmed bytes, so a request still pending does not move it.
  SideRecord record{id, offset, self.bytes_.size(), {}};
  if (data != nullptr && size > 0) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    record.data.assign(bytes, bytes + size);
  }
  self.sideRecords_.push_back(std::move(record));
  return 0;
}

std::vector<uint8_t> MemoryOutputStream::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::vector<MemoryOutputStream::SideRecord> MemoryOutputStream::sideRecords() const {
  std::lock_guard lock(mutex_);
  return sideRecords_;
}

std::vector<MemoryOutputStream::SideRecord> MemoryOutputStream::SideRecordsWithId(uint32_t id) const {
  std::lock_guard lock(mutex_);
  std::vector<SideRecord> matching;
  for (const SideRecord& r : sideRecords_) {
    if (r.id == id) matching.push_back(r);
  }
  return matching;
}

std::vector<std::string> MemoryOutputStream::protocolErrors() const {
  std::lock_guard lock(mutex_);
  return protocolErrors_;
}

bool MemoryOutputStream::AwaitFirstRequest(std::chrono::milliseconds guard) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before the first wait, so a request made earlier returns true at once,
  // and a spurious wakeup does not end the wait.
  return requestMade_.wait_for(lock, guard, [this] { return requests_ > 0; });
}

int MemoryOutputStream::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// ---- TestHost ---------------------------------------------------------------------------------------

namespace {

// The printers and the lookup are plain C functions without a pointer to their host, so they find
// it here. Atomic because they may run on other threads than the one that sets it.
std::atomic<TestHost*> g_host{nullptr};

// Formats in two passes: the first measures the text, the second writes it. A null format, an
// empty result and a formatting error all give an empty string.
std::string Format(char const* format, va_list arguments) {
  if (format == nullptr) return {};
  va_list copy;
  // The measuring pass uses up the list it is given, so it works on a copy and leaves the original
  // for the second pass.
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  // One more byte for the terminator that vsnprintf writes, removed again below. "%d" with 42
  // measures 2, takes 3 bytes and ends as "42".
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, arguments);
  text.pop_back();
  return text;
}

TestHost& ActiveHost() {
  TestHost* host = g_host.load();
  if (host == nullptr) std::abort();  // the library kept a printer past its test
  return *host;
}

}  // namespace

TestHost::TestHost(Offer offer) : offer_(offer) {
  TestHost* expected = nullptr;
  // Swaps only if no host is registered, so a second live host aborts instead of silently taking
  // over the first one's messages.
  if (!g_host.compare_exchange_strong(expected, this)) std::abort();  // two at once
}

TestHost::~TestHost() {
  // From here on, a call to a printer or the lookup aborts in ActiveHost, so the library must be
  // finished with them by now.
  g_host.store(nullptr);
}

void* TestHost::GetResource(char const* name) {
  const TestHost& host = ActiveHost();
  // Tested before the string_view is built, which must not be given a null pointer.
  if (name == nullptr) return nullptr;
  const std::string_view n(name);
  if (n == "malloc")
    return host.offer_.malloc ? reinterpret_cast<void*>(&CountingAllocator::Malloc) : nullptr;
  if (n == "free") return host.offer_.free ? reinterpret_cast<void*>(&CountingAllocator::Free) : nullptr;
  // The allocator names are answered above, so switching the printers off leaves them available.
  if (!host.offer_.printers) return nullptr;
  if (n == "err_printf") return reinterpret_cast<void*>(&TestHost::ErrorPrinter);
  if (n == "wrn_printf") return reinterpret_cast<void*>(&TestHost::WarningPrinter);
  if (n == "inf_printf") return reinterpret_cast<void*>(&TestHost::InformationPrinter);
  if (n == "prg_printf") return reinterpret_cast<void*>(&TestHost::ProgressPrinter);
  if (n == "dbg_printf") return reinterpret_cast<void*>(&TestHost::DebugPrinter);
  return nullptr;
}

void TestHost::Add(Message message) {
  std::lock_guard lock(mutex_);
  messages_.push_back(std::move(message));
}

void TestHost::ErrorPrinter(char const* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // The text is complete before Add takes the lock, so formatting on one thread does not hold up
  // the others.
  ActiveHost().Add(Message{MessageKind::kError, 0, nullptr, Format(format, arguments)});
  va_end(arguments);
}

void TestHost::WarningPrinter(char const* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  ActiveHost().Add(Message{MessageKind::kWarning, 0, nullptr, Format(format, arguments)});
  va_end(arguments);
}

void TestHost::InformationPrinter(char const* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  ActiveHost().Add(Message{MessageKind::kInformation, 0, nullptr, Format(format, arguments)});
  va_end(arguments);
}

// There is no format string to tell the types of the variable arguments, so they are left unread.
void TestHost::ProgressPrinter(void* context, int32_t level, ...) {
  // The library never calls it; a call is recorded without text.
  ActiveHost().Add(Message{MessageKind::kProgress, level, context, {}});
}

void TestHost::DebugPrinter(void* context, int32_t level, char const* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  ActiveHost().Add(Message{MessageKind::kDebug, level, context, Format(format, arguments)});
  va_end(arguments);
}

std::vector<Message> TestHost::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::string> TestHost::Texts(MessageKind kind) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (const Message& m : messages_) {
    if (m.kind == kind) texts.push_back(m.text);
  }
  return texts;
}

bool TestHost::Saw(MessageKind kind, std::string_view text) const {
  std::lock_guard lock(mutex_);
  for (const Message& m : messages_) {
    // An empty text is found in every string, so it matches as soon as one message of the kind
    // exists.
    if (m.kind == kind && m.text.find(text) != std::string::npos) return true;
  }
  return false;
}

int TestHost::Count(MessageKind kind) const {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (const Message& m : messages_) count += m.kind == kind ? 1 : 0;
  return count;
}

void TestHost::ClearMessages() {
  std::lock_guard lock(mutex_);
  messages_.clear();
}

}  // namespace tvh::test
