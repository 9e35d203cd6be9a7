// A host allocator pair that counts its calls and can fail the n-th allocation.
//
// Host allocation functions take no context, so the pair works on the one active CountingAllocator: make
// one per test, on the test's thread; the library may call the pair from any of its threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace tvh::test {

class CountingAllocator {
 public:
  // Becomes the active allocator; only one may be active at a time.
  CountingAllocator();
  // Stops being active and frees the blocks still live (live() reports them before that).
  ~CountingAllocator();
  CountingAllocator(const CountingAllocator&) = delete;
  CountingAllocator& operator=(const CountingAllocator&) = delete;

  // The pair to hand to the library.
  static void* Malloc(size_t size);
  static void Free(void* block);
  // A resource lookup that answers "malloc" and "free" with the pair and everything else with null.
  static void* GetResource(const char* name);

  // The n-th allocation from now on (1 = the next one) returns null; 0 fails none.
  void FailNthAllocation(int64_t n);
  // Every allocation from the n-th on fails.
  void FailFromNthAllocation(int64_t n);

  int64_t allocations() const { return allocations_.load(); }  // calls of Malloc, failed ones included
  int64_t failures() const { return failures_.load(); }
  int64_t frees() const { return frees_.load(); }  // calls of Free with a block of this allocator
  int64_t live() const { return live_.load(); }    // blocks allocated and not yet freed
  int64_t liveBytes() const { return liveBytes_.load(); }
  // Frees of a block that this allocator did not make (or freed twice), and frees of null.
  int64_t foreignFrees() const { return foreignFrees_.load(); }
  int64_t nullFrees() const { return nullFrees_.load(); }

 private:
  std::atomic<int64_t> allocations_{0};
  std::atomic<int64_t> failures_{0};
  std::atomic<int64_t> frees_{0};
  std::atomic<int64_t> live_{0};
  std::atomic<int64_t> liveBytes_{0};
  std::atomic<int64_t> foreignFrees_{0};
  std::atomic<int64_t> nullFrees_{0};
  std::atomic<int64_t> failAt_{0};  // allocation number that fails; 0 none
  std::atomic<bool> failOnwards_{false};
  std::mutex mutex_;
  std::unordered_map<void*, size_t> blocks_;  // live block -> size
};

}  // namespace tvh::test
