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

void* AllocAligned(const CExtAllacator& alloc, size_t size, bool zeroed) noexcept {
  if (size > SIZE_MAX - kBlockAlignment) return nullptr;
  auto* raw = static_cast<uint8_t*>(alloc.Allocate(size + kBlockAlignment));
  if (raw == nullptr) return nullptr;
  const auto address = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (address + kBlockAlignment) & ~uintptr_t{kBlockAlignment - 1};
  uint8_t* block = raw + (aligned - address);
  block[-1] = static_cast<uint8_t>(aligned - address);  // 1 to 64
  if (zeroed) std::memset(block, 0, size);
  return block;
}

void FreeAligned(const CExtAllacator& alloc, void* block) noexcept {
  if (block == nullptr) return;
  auto* aligned = static_cast<uint8_t*>(block);
  alloc.Free(aligned - aligned[-1]);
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
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const uintptr_t hugeFirst = (first + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t hugeEnd = end & ~(kHuge - 1);
  if (hugeEnd > hugeFirst) madvise(reinterpret_cast<void*>(hugeFirst), hugeEnd - hugeFirst, MADV_HUGEPAGE);
  madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  (void)block;
  (void)size;
#endif
}

}  // namespace tvh
