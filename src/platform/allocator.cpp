#include "platform/allocator.h"

#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tvh {

CExtAllacator::CExtAllacator(AllocFn alloc, FreeFn free) noexcept {
  if (alloc != nullptr && free != nullptr) {
    alloc_ = alloc;
    free_ = free;
  } else {
    alloc_ = &std::malloc;
    free_ = &std::free;
  }
}

void* CExtAllacator::Allocate(size_t size) const noexcept {
  // A tagged pair takes the tag as a second argument; the generic function type keeps the cast explicit.
  if (tag_ >= 0) return reinterpret_cast<TaggedAllocFn>(reinterpret_cast<void (*)()>(alloc_))(size, tag_);
  return alloc_(size);
}

void* CExtAllacator::AllocateZeroed(size_t size) const noexcept {
  void* block = Allocate(size);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

void CExtAllacator::Free(void* block) const noexcept {
  if (block != nullptr) free_(block);
}

namespace {

// Asks for huge pages over the 2 MB pages that lie wholly inside [first, end). Advice only: where the
// system does not grant them on request the range keeps its small pages.
void AdviseHugePages(uintptr_t first, uintptr_t end) noexcept {
#if defined(__linux__)
  const uintptr_t hugeFirst = (first + kHugePageSize - 1) & ~uintptr_t{kHugePageSize - 1};
  const uintptr_t hugeEnd = end & ~uintptr_t{kHugePageSize - 1};
  if (hugeEnd > hugeFirst) madvise(reinterpret_cast<void*>(hugeFirst), hugeEnd - hugeFirst, MADV_HUGEPAGE);
#else
  (void)first;
  (void)end;
#endif
}

constexpr size_t kLargeLead = 16;  // the large block's distance word sits this far before the block

}  // namespace

void* AllocAligned(const CExtAllacator& alloc, size_t size, bool zeroed) noexcept {
  const bool large = size >= kHugePageSize;
  const size_t alignment = large ? kHugePageSize : kBlockAlignment;
  const size_t lead = large ? kLargeLead : 1;
  if (size > SIZE_MAX - alignment - lead) return nullptr;
  auto* raw = static_cast<uint8_t*>(alloc.Allocate(size + alignment + lead - 1));
  if (raw == nullptr) return nullptr;
  const auto address = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (address + lead + alignment - 1) & ~uintptr_t{alignment - 1};
  const uintptr_t distance = aligned - address;
  uint8_t* block = raw + distance;
  if (large) {
    std::memcpy(block - kLargeLead, &distance, sizeof distance);
    block[-1] = 0;
    AdviseHugePages(aligned, aligned + size);
  } else {
    block[-1] = static_cast<uint8_t>(distance);  // 1 to 64
  }
  if (zeroed) std::memset(block, 0, size);
  return block;
}

void FreeAligned(const CExtAllacator& alloc, void* block) noexcept {
  if (block == nullptr) return;
  auto* aligned = static_cast<uint8_t*>(block);
  uintptr_t distance = aligned[-1];
  if (distance == 0) std::memcpy(&distance, aligned - kLargeLead, sizeof distance);
  alloc.Free(aligned - distance);
}

void PrefaultForWriting(void* block, size_t size) noexcept {
#if defined(__linux__)
#ifndef MADV_POPULATE_WRITE
  constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14; older kernels refuse it, which changes nothing
#endif
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  if (block == nullptr || page == 0 || (page & (page - 1)) != 0) return;
  const auto start = reinterpret_cast<uintptr_t>(block);
  // Only the whole pages inside the block: a page it shares with a neighbour is left to its first write.
  const uintptr_t first = (start + page - 1) & ~(page - 1);
  const uintptr_t end = (start + size) & ~(page - 1);
  if (end <= first) return;
  // The 2 MB pages that lie wholly inside the block are asked for as huge pages, which the system grants
  // where it allows them on request: a 1080p plane then takes a few faults in place of hundreds.
  AdviseHugePages(first, end);
  madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  (void)block;
  (void)size;
#endif
}

}  // namespace tvh
