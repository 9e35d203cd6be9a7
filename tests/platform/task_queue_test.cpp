#include "platform/task_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tvh {
namespace {

TaskRecord Record(uintptr_t arg, uint64_t key = 0) {
  return TaskRecord{[](void*) { return 0; }, reinterpret_cast<void*>(arg), nullptr, key, 0};
}

int Push(TaskQueue& queue, const TaskRecord& record) {
  return queue.Push(&record);
}

std::vector<uintptr_t> Drain(TaskQueue& queue, uint64_t key) {
  std::vector<uintptr_t> order;
  TaskRecord r;
  queue.Lock();
  while (queue.Pop(&r, key) != 0) {
    order.push_back(reinterpret_cast<uintptr_t>(r.arg));
    if (key != 0) key = r.affinityKey;  // as a worker does: prefer the key of the task it took last
  }
  queue.Unlock();
  return order;
}

TEST(TaskQueueTest, HoldsExactlyItsRequestedCount) {
  TaskQueue queue(nullptr, nullptr, 512, 1);
  EXPECT_EQ(queue.capacity(), 513);
  for (uintptr_t i = 0; i < 512; ++i) ASSERT_EQ(Push(queue, Record(i + 1)), 1) << i;
  const TaskRecord extra = Record(999);
  EXPECT_EQ(queue.Push(&extra), 0);
  TaskRecord r;
  queue.Lock();
  EXPECT_EQ(queue.Pop(&r, 0), 1);
  EXPECT_EQ(r.arg, reinterpret_cast<void*>(1));
  queue.Unlock();
  EXPECT_EQ(queue.Push(&extra), 1);
  EXPECT_EQ(queue.Push(&extra), 0);

  TaskQueue none(nullptr, nullptr, 0, 1);
  EXPECT_EQ(none.Push(&extra), 0);  // room for no record
}

TEST(TaskQueueTest, AffinityPrefersTheLastKey) {
  constexpr uint64_t kA = 0xa, kB = 0xb;
  struct Case {
    int32_t affinity;
    uint64_t startKey;
    std::vector<uintptr_t> expected;
  };
  for (const Case& c :
       {Case{1, kA, {1, 3, 2}}, Case{1, 0, {1, 2, 3}}, Case{0, kA, {1, 2, 3}}, Case{1, kB, {2, 1, 3}}}) {
    SCOPED_TRACE(testing::Message() << "affinity " << c.affinity << " key " << c.startKey);
    TaskQueue queue(nullptr, nullptr, 8, c.affinity);
    const TaskRecord records[] = {Record(1, kA), Record(2, kB), Record(3, kA)};
    for (const TaskRecord& r : records) queue.Push(&r);
    EXPECT_EQ(Drain(queue, c.startKey), c.expected);
  }
}

// Removal from the middle keeps the order of the rest, also when the records wrap around the ring.
TEST(TaskQueueTest, RemovalKeepsOrderAcrossTheWrap) {
  TaskQueue queue(nullptr, nullptr, 5, 1);  // capacity 6
  for (uintptr_t i = 1; i <= 4; ++i) Push(queue, Record(i));
  TaskRecord r;
  queue.Lock();
  queue.Pop(&r, 0);
  queue.Pop(&r, 0);
  queue.Pop(&r, 0);  // head at index 3
  queue.Unlock();
  for (uintptr_t i = 5; i <= 8; ++i) ASSERT_EQ(Push(queue, Record(i, i == 7 ? 0x77 : 0)), 1);  // wraps
  // Pending 4 5 6 7 8 at ring indexes 3 4 5 0 1.
  EXPECT_EQ(queue.RemoveByArg(reinterpret_cast<void*>(5)), 1);
  EXPECT_EQ(queue.RemoveByArg(reinterpret_cast<void*>(42)), 0);
  queue.Lock();
  EXPECT_EQ(queue.Count(), 4);
  EXPECT_EQ(queue.Pop(&r, 0x77), 1);  // from the middle, across the wrap
  EXPECT_EQ(r.arg, reinterpret_cast<void*>(7));
  queue.Unlock();
  EXPECT_EQ(Drain(queue, 0), (std::vector<uintptr_t>{4, 6, 8}));
}

}  // namespace
}  // namespace tvh
