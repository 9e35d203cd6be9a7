/*
 * Backs a malloc/free pair with counters and a table of live blocks, and makes chosen allocations
 * return null. The static pair finds its state through one global pointer, which the constructor
 * sets and the destructor clears; calling either function outside that span aborts.
 */
#include "support/counting_allocator.h"

#include <cstdlib>
#include <cstring>

namespace tvh::test {

namespace {

std::atomic<CountingAllocator*> g_active{nullptr};

}  // namespace

CountingAllocator::CountingAllocator() {
  CountingAllocator* expected = nullptr;
  if (!g_active.compare_exchange_strong(expected, this)) std::abort();  // two at once
}

CountingAllocator::~CountingAllocator() {
  g_active.store(nullptr);
}

void CountingAllocator::FailNthAllocation(int64_t n) {
  failOnwards_.store(false);
  // With 5 calls already made, n = 2 stores 7, so call 7 fails; zero or a negative n stores 0,
  // which disarms.
  failAt_.store(n > 0 ? allocations_.load() + n : 0);
}

void CountingAllocator::FailFromNthAllocation(int64_t n) {
  failOnwards_.store(true);
  failAt_.store(n > 0 ? allocations_.load() + n : 0);
}

void* CountingAllocator::Malloc(size_t size) {
  CountingAllocator* self = g_active.load();
  if (self == nullptr) std::abort();  // the library kept a pair past its test
  // Numbers start at 1 and are unique across threads, leaving 0 free to mean no failure.
  const int64_t number = self->allocations_.fetch_add(1) + 1;
  const int64_t failAt = self->failAt_.load();
  if (failAt != 0 && (number == failAt || (self->failOnwards_.load() && number > failAt))) {
    self->failures_.fetch_add(1);
    return nullptr;
  }
  // malloc(0) may return null, which would look like a failure.
  void* block = std::malloc(size > 0 ? size : 1);
  if (block == nullptr) return nullptr;
  {
    std::lock_guard lock(self->mutex_);
    self->blocks_.emplace(block, size);
  }
  self->live_.fetch_add(1);
  self->liveBytes_.fetch_add(static_cast<int64_t>(size));
  return block;
}

void CountingAllocator::Free(void* block) {
  CountingAllocator* self = g_active.load();
  if (self == nullptr) std::abort();
  if (block == nullptr) {
    self->nullFrees_.fetch_add(1);
    return;
  }
  size_t size = 0;
  {
    std::lock_guard lock(self->mutex_);
    auto it = self->blocks_.find(block);
    if (it == self->blocks_.end()) {
      // Not ours, or freed twice: count it and leave the block alone.
      self->foreignFrees_.fetch_add(1);
      return;
    }
    size = it->second;
    // Erase before freeing: once freed, the address may be reused by another thread, whose emplace
    // would not replace a stale entry.
    self->blocks_.erase(it);
  }
  self->frees_.fetch_add(1);
  self->live_.fetch_sub(1);
  self->liveBytes_.fetch_sub(static_cast<int64_t>(size));
  std::free(block);
}

void* CountingAllocator::GetResource(const char* name) {
  // The name must not be null, since strcmp reads it.
  if (std::strcmp(name, "malloc") == 0) return reinterpret_cast<void*>(&CountingAllocator::Malloc);
  if (std::strcmp(name, "free") == 0) return reinterpret_cast<void*>(&CountingAllocator::Free);
  return nullptr;
}

}  // namespace tvh::test
