#include "platform/allocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/thread_pool.h"
#include "support/counting_allocator.h"

namespace tvh {
namespace {

using test::CountingAllocator;

// The pair is used only when both functions are given; a single one is never used alone, not for the
// object and not for anything it allocates.
TEST(AllocatorTest, PairIsBothOrNeither) {
  struct Case {
    bool giveAlloc;
    bool giveFree;
    bool hostSeesCalls;
  };
  for (const Case& c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false},
                        Case{false, false, false}}) {
    SCOPED_TRACE(testing::Message() << "alloc " << c.giveAlloc << " free " << c.giveFree);
    CountingAllocator host;
    const CExtAllacator pair(c.giveAlloc ? &CountingAllocator::Malloc : nullptr,
                             c.giveFree ? &CountingAllocator::Free : nullptr);
    EXPECT_EQ(pair.tag(), CExtAllacator::kNoTag);
    {
      // A pool and its queue, worker blocks and worker array all come from the object's pair.
      OwnedPtr<IThreadPool> pool = MakeOwned<SharedThreadPool>(pair, 1, 2, 2);
      ASSERT_TRUE(pool);
      EXPECT_EQ(pool->GetThreadCount(), 2);
      void* block = pair.Allocate(100);
      ASSERT_NE(block, nullptr);
      pair.Free(block);
    }
    if (c.hostSeesCalls) {
      EXPECT_GE(host.allocations(), 5);
    } else {
      EXPECT_EQ(host.allocations(), 0);
    }
    EXPECT_EQ(host.live(), 0);
    EXPECT_EQ(host.foreignFrees(), 0);
    EXPECT_EQ(host.nullFrees(), 0);
  }
}

// An owning pointer to a second base frees the whole object's block, through the pair that made it.
TEST(AllocatorTest, OwnedPointerFreesTheWholeObjectThroughItsPair) {
  CountingAllocator host;
  const CExtAllacator pair(&CountingAllocator::Malloc, &CountingAllocator::Free);
  {
    OwnedPtr<SharedThreadPool> pool = MakeOwned<SharedThreadPool>(pair, 1, -2, 1);
    ASSERT_TRUE(pool);
    OwnedPtr<IThreadPool> asInterface = std::move(pool);
    EXPECT_FALSE(pool);
    EXPECT_EQ(asInterface->GetThreadCount(), 0);
    EXPECT_GT(host.live(), 0);
  }
  EXPECT_EQ(host.live(), 0);
  EXPECT_EQ(host.foreignFrees(), 0);

  OwnedPtr<IThreadPool> empty;
  empty.reset();  // nothing to free
  EXPECT_EQ(host.nullFrees(), 0);
}

// A failed allocation yields no object; a constructor that throws gives its block back.
TEST(AllocatorTest, FactoryFailures) {
  CountingAllocator host;
  const CExtAllacator pair(&CountingAllocator::Malloc, &CountingAllocator::Free);
  host.FailNthAllocation(1);
  EXPECT_FALSE(MakeOwned<SharedThreadPool>(pair, 1, 1, 1));

  // The pool's own block succeeds, its queue ring fails.
  host.FailNthAllocation(2);
  EXPECT_THROW(MakeOwned<SharedThreadPool>(pair, 1, 1, 1), std::bad_alloc);
  EXPECT_EQ(host.live(), 0);

  // Every failure point of a pool with workers unwinds completely.
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    host.FailNthAllocation(n);
    try {
      OwnedPtr<SharedThreadPool> pool = MakeOwned<SharedThreadPool>(pair, 1, 3, 1);
      if (pool) {
        EXPECT_EQ(pool->GetThreadCount(), 3);
      }
    } catch (const std::bad_alloc&) {
    }
    EXPECT_EQ(host.live(), 0);
  }
}

TEST(AllocatorTest, ContainerAllocatorRaisesOnFailure) {
  CountingAllocator host;
  StlAllocatorT<int> alloc(&CountingAllocator::Malloc, &CountingAllocator::Free);
  std::vector<int, StlAllocatorT<int>> values(alloc);
  values.assign(1000, 7);
  EXPECT_EQ(host.live(), 1);
  host.FailNthAllocation(1);
  EXPECT_THROW(values.resize(100000), std::bad_alloc);
  EXPECT_EQ(values.size(), 1000u);
  values.clear();
  values.shrink_to_fit();
  EXPECT_EQ(host.live(), 0);
}

TEST(AllocatorTest, AlignedBlocks) {
  CountingAllocator host;
  const CExtAllacator pair(&CountingAllocator::Malloc, &CountingAllocator::Free);
  std::vector<void*> blocks;
  // Large blocks sit on a 2 MB boundary, the others on 64 bytes; each goes back whole to the pair.
  for (size_t size : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{1000}, size_t{4096},
                      kHugePageSize - 1, kHugePageSize, kHugePageSize + 4097}) {
    const bool large = size >= kHugePageSize;
    for (int repeat = 0; repeat < 8; ++repeat) {
      auto* block = static_cast<uint8_t*>(AllocAligned(pair, size, true));
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (large ? kHugePageSize : kBlockAlignment), 0u);
      if (!large) {
        EXPECT_GE(block[-1], 1);
        EXPECT_LE(block[-1], 64);
      }
      for (size_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0);
      if (size > 0) block[size - 1] = 1;  // the whole size is the block's own
      blocks.push_back(block);
    }
  }
  for (void* block : blocks) FreeAligned(pair, block);
  FreeAligned(pair, nullptr);
  EXPECT_EQ(host.live(), 0);
  EXPECT_EQ(host.foreignFrees(), 0);

  host.FailNthAllocation(1);
  EXPECT_EQ(AllocAligned(pair, 16), nullptr);
  EXPECT_EQ(AllocAligned(pair, SIZE_MAX - 10), nullptr);
}

// Mapping a block's pages ahead keeps what it holds, at any offset and size, and takes null and empty blocks.
TEST(AllocatorTest, PrefaultKeepsTheContents) {
  std::vector<uint8_t> block(5 * 4096 + 123);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 1);
  for (size_t offset : {size_t{0}, size_t{1}, size_t{4095}}) {
    for (size_t size : {size_t{0}, size_t{10}, size_t{4096}, block.size() - offset}) {
      PrefaultForWriting(block.data() + offset, size);
    }
  }
  PrefaultForWriting(nullptr, 4096);
  for (size_t i = 0; i < block.size(); ++i) ASSERT_EQ(block[i], static_cast<uint8_t>(i * 7 + 1)) << i;
}

TEST(AllocatorTest, AlignedBufferRemembersItsAllocator) {
  CountingAllocator host;
  const CExtAllacator pair(&CountingAllocator::Malloc, &CountingAllocator::Free);
  {
    AlignedBuffer<int16_t> buffer;
    ASSERT_TRUE(buffer.Allocate(pair, 333));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % kBlockAlignment, 0u);
    for (int16_t v : buffer) EXPECT_EQ(v, 0);
    AlignedBuffer<int16_t> moved = std::move(buffer);
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(moved.size(), 333u);
    EXPECT_EQ(host.live(), 1);
    ASSERT_TRUE(moved.Allocate(pair, 10));  // replaces the old block
    EXPECT_EQ(host.live(), 1);
    host.FailNthAllocation(1);
    EXPECT_FALSE(moved.Allocate(pair, 10));
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(host.live(), 0);
    ASSERT_TRUE(moved.Allocate(pair, 5));
  }
  EXPECT_EQ(host.live(), 0);
  EXPECT_EQ(host.foreignFrees(), 0);
}

}  // namespace
}  // namespace tvh
