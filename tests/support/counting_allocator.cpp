#include "support/counting_allocator.h"

#include <cstdlib>
#include <cstring>

namespace tvh::test {

namespace {

// Each block carries a header in front of the caller's bytes: a tag word that marks it as ours and its
// size. The header is 16 bytes, so blocks keep malloc's alignment.
struct BlockHeader {
  uint64_t magic;
  uint64_t size;
};
static_assert(sizeof(BlockHeader) == 16);

constexpr uint64_t kLiveMagic = 0x7476616c6c6f6321ull;
constexpr uint64_t kFreedMagic = 0x7476667265656421ull;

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
  failAt_.store(n > 0 ? allocations_.load() + n : 0);
}

void CountingAllocator::FailFromNthAllocation(int64_t n) {
  failOnwards_.store(true);
  failAt_.store(n > 0 ? allocations_.load() + n : 0);
}

void* CountingAllocator::Malloc(size_t size) {
  CountingAllocator* self = g_active.load();
  if (self == nullptr) std::abort();  // the library kept a pair past its test
  const int64_t number = self->allocations_.fetch_add(1) + 1;
  const int64_t failAt = self->failAt_.load();
  if (failAt != 0 && (number == failAt || (self->failOnwards_.load() && number > failAt))) {
    self->failures_.fetch_add(1);
    return nullptr;
  }
  if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
  if (header == nullptr) return nullptr;
  header->magic = kLiveMagic;
  header->size = size;
  self->live_.fetch_add(1);
  self->liveBytes_.fetch_add(static_cast<int64_t>(size));
  return header + 1;
}

void CountingAllocator::Free(void* block) {
  CountingAllocator* self = g_active.load();
  if (self == nullptr) std::abort();
  if (block == nullptr) {
    self->nullFrees_.fetch_add(1);
    return;
  }
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  if (header->magic != kLiveMagic) {
    // Not ours, or freed twice: count it and leave the block alone.
    self->foreignFrees_.fetch_add(1);
    return;
  }
  header->magic = kFreedMagic;
  self->frees_.fetch_add(1);
  self->live_.fetch_sub(1);
  self->liveBytes_.fetch_sub(static_cast<int64_t>(header->size));
  std::free(header);
}

void* CountingAllocator::GetResource(const char* name) {
  if (std::strcmp(name, "malloc") == 0) return reinterpret_cast<void*>(&CountingAllocator::Malloc);
  if (std::strcmp(name, "free") == 0) return reinterpret_cast<void*>(&CountingAllocator::Free);
  return nullptr;
}

}  // namespace tvh::test
