#include "platform/fork_join.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "support/counting_allocator.h"

namespace tvh {
namespace {

struct Counter {
  std::atomic<int> runs{0};
  static int Run(void* self) {
    static_cast<Counter*>(self)->runs.fetch_add(1);
    return 0;
  }
};

// Holds one worker of a pool until `gate` is set.
struct Blocker {
  OsEvent* gate;
  OsEvent* blocked;
  static int Run(void* p) {
    auto* self = static_cast<Blocker*>(p);
    EventSet(self->blocked);
    EventWait(self->gate, -1);
    return 0;
  }
  // Submits `record` (which runs Run on this blocker) and returns once a worker is held by it.
  void Occupy(SharedThreadPool& pool, const TaskRecord& record) const {
    pool.Submit(&record);
    EventWait(blocked, -1);
  }
};

class ForkJoinWorkersTest : public testing::TestWithParam<int> {};

TEST_P(ForkJoinWorkersTest, GroupsAreJoinedAndSlotsReused) {
  SharedThreadPool pool(nullptr, nullptr, 1, GetParam(), 4, 0);
  ForkJoin group(nullptr, nullptr, &pool, 6);
  EXPECT_EQ(group.TakeError(), 0);
  group.Join();  // nothing forked: returns at once
  EXPECT_EQ(group.TryJoin(), 1);
  Counter counter;
  for (int round = 1; round <= 50; ++round) {
    for (int i = 0; i < 6; ++i) ASSERT_EQ(group.Fork(&Counter::Run, &counter, 0), 1);
    Counter extra;
    EXPECT_EQ(group.Fork(&Counter::Run, &extra, 0), 0);  // every slot in use: not run
    if (round % 2 == 0) {
      group.Join();
    } else {
      while (group.TryJoin() == 0) std::this_thread::yield();
    }
    EXPECT_EQ(group.forked(), 0);
    EXPECT_EQ(counter.runs.load(), 6 * round);
    EXPECT_EQ(extra.runs.load(), 0);
  }
}

// A tree of groups, each task forking its own group on the same pool and joining it.
TEST_P(ForkJoinWorkersTest, NestedGroups) {
  SharedThreadPool pool(nullptr, nullptr, 1, GetParam(), 4, 0);
  struct Node {
    SharedThreadPool* pool;
    int depth;
    std::atomic<int64_t>* sum;
    int64_t value;
    static int Run(void* p) {
      auto* self = static_cast<Node*>(p);
      self->sum->fetch_add(self->value);
      if (self->depth == 0) return 0;
      ForkJoin group(nullptr, nullptr, self->pool, 4);
      Node children[4];
      for (int i = 0; i < 4; ++i) {
        children[i] = Node{self->pool, self->depth - 1, self->sum, self->value * 4 + i};
        group.Fork(&Node::Run, &children[i], reinterpret_cast<uint64_t>(self));
      }
      if (self->depth % 2 == 0) {
        group.Join();
      } else {
        while (group.TryJoin() == 0) std::this_thread::yield();
      }
      return 0;
    }
  };
  std::atomic<int64_t> sum{0};
  ForkJoin top(nullptr, nullptr, &pool, 2);
  Node roots[2] = {{&pool, 4, &sum, 1}, {&pool, 4, &sum, 1}};
  for (Node& root : roots) ASSERT_EQ(top.Fork(&Node::Run, &root, 0), 1);
  top.Join();
  // Every node adds its own value once.
  struct Expected {
    static int64_t Sum(int64_t value, int depth) {
      int64_t sum = value;
      if (depth > 0) {
        for (int i = 0; i < 4; ++i) sum += Sum(value * 4 + i, depth - 1);
      }
      return sum;
    }
  };
  EXPECT_EQ(sum.load(), 2 * Expected::Sum(1, 4));
}

INSTANTIATE_TEST_SUITE_P(Workers, ForkJoinWorkersTest, testing::Values(-2, 1, 2, 8));

TEST(ForkJoinTest, WithoutWorkersTheTaskRunsInFork) {
  SharedThreadPool pool(nullptr, nullptr, 1, SharedThreadPool::kNoWorkers, 4, 0);
  ForkJoin group(nullptr, nullptr, &pool, 2);
  Counter counter;
  EXPECT_EQ(group.Fork(&Counter::Run, &counter, 0), 1);
  EXPECT_EQ(counter.runs.load(), 1);
  EXPECT_EQ(group.TryJoin(), 1);
}

TEST(ForkJoinTest, TryJoinKeepsTheGroupOpenWhileATaskRuns) {
  SharedThreadPool pool(nullptr, nullptr, 1, 2, 4, 0);
  OsEvent gate{};
  EventInit(&gate, 1, 0);
  ForkJoin group(nullptr, nullptr, &pool, 3);
  Counter counter;
  group.Fork(&Counter::Run, &counter, 0);
  group.Fork([](void* g) { return EventWait(static_cast<OsEvent*>(g), -1) == kWaitOk ? 0 : 1; }, &gate, 0);
  EXPECT_EQ(group.TryJoin(), 0);
  EXPECT_EQ(group.TryJoin(), 0);
  EXPECT_EQ(group.forked(), 2);
  EventSet(&gate);
  group.Join();
  EXPECT_EQ(group.forked(), 0);
  EXPECT_EQ(counter.runs.load(), 1);
  EventDestroy(&gate);
}

// A worker that forks onto its own pool while the other worker is busy runs its tasks itself, oldest
// first unless one carries the key of the task it ran last.
TEST(ForkJoinTest, BusyPoolJoinerRunsItsOwnTasks) {
  OsEvent gate{}, blocked{}, done{};
  for (OsEvent* e : {&gate, &blocked, &done}) EventInit(e, 1, 0);
  {
    SharedThreadPool pool(nullptr, nullptr, 1, 2, 4, 0);
    Blocker blocker{&gate, &blocked};
    const TaskRecord blockRecord{&Blocker::Run, &blocker, nullptr, 0, 0};
    blocker.Occupy(pool, blockRecord);

    struct Joiner {
      SharedThreadPool* pool;
      std::thread::id self;
      std::mutex mutex;
      std::vector<int> order;
      bool sameThread = true;
      struct Item {
        Joiner* joiner;
        int id;
        static int Run(void* p) {
          auto* item = static_cast<Item*>(p);
          std::lock_guard lock(item->joiner->mutex);
          item->joiner->order.push_back(item->id);
          item->joiner->sameThread &= std::this_thread::get_id() == item->joiner->self;
          return 0;
        }
      };
      static int Run(void* p) {
        auto* self = static_cast<Joiner*>(p);
        self->self = std::this_thread::get_id();
        ForkJoin group(nullptr, nullptr, self->pool, 4);
        Item items[4] = {{self, 1}, {self, 2}, {self, 3}, {self, 4}};
        group.Fork(&Item::Run, &items[0], 0x1);
        group.Fork(&Item::Run, &items[1], 0x2);
        group.Fork(&Item::Run, &items[2], 0x7);  // the joiner's own key
        group.Fork(&Item::Run, &items[3], 0x3);
        group.Join();
        return 0;
      }
    } joiner{&pool, {}, {}, {}};
    const TaskRecord joinRecord{&Joiner::Run, &joiner, &done, 0x7, 0};
    pool.Submit(&joinRecord);
    EXPECT_EQ(EventWait(&done, 20000), kWaitOk);
    EventSet(&gate);
    EXPECT_EQ(joiner.order, (std::vector<int>{3, 1, 2, 4}));
    EXPECT_TRUE(joiner.sameThread);
  }  // the pool's workers are joined before the events go
  for (OsEvent* e : {&gate, &blocked, &done}) EventDestroy(e);
}

// A keyed join runs its own queued tasks, from any thread, and leaves every other queued task alone: here
// the only worker is busy, so a helping join from this thread would wait for it, and one run by a worker
// would take the unrelated task queued before the group's.
TEST(ForkJoinTest, KeyedJoinRunsOnlyItsOwnQueuedTasks) {
  OsEvent gate{}, blocked{}, otherDone{};
  for (OsEvent* e : {&gate, &blocked, &otherDone}) EventInit(e, 1, 0);
  {
    SharedThreadPool pool(nullptr, nullptr, 1, 1, 4, 0);
    Blocker blocker{&gate, &blocked};
    const TaskRecord blockRecord{&Blocker::Run, &blocker, nullptr, 0, 0};
    blocker.Occupy(pool, blockRecord);

    Counter other;
    const TaskRecord otherRecord{&Counter::Run, &other, &otherDone, 0x5, 0};
    pool.Submit(&otherRecord);
    Counter own;
    ForkJoin group(nullptr, nullptr, &pool, 3);
    EXPECT_EQ(group.Fork(&Counter::Run, &own, 0x9), 1);
    EXPECT_EQ(group.Fork(&Counter::Run, &own, 0x9), 1);
    group.JoinKeyed(0x9);
    EXPECT_EQ(group.forked(), 0);
    EXPECT_EQ(own.runs.load(), 2);
    EXPECT_EQ(other.runs.load(), 0);
    EventSet(&gate);
    EXPECT_EQ(EventWait(&otherDone, 20000), kWaitOk);
    EXPECT_EQ(other.runs.load(), 1);
  }
  for (OsEvent* e : {&gate, &blocked, &otherDone}) EventDestroy(e);
}

TEST(ForkJoinTest, MissingMemoryIsReported) {
  test::CountingAllocator host;
  SharedThreadPool pool(nullptr, nullptr, 1, 1, 1, 0);
  host.FailNthAllocation(1);
  {
    ForkJoin group(&test::CountingAllocator::Malloc, &test::CountingAllocator::Free, &pool, 4);
    EXPECT_EQ(group.TakeError(), 1);
    EXPECT_EQ(group.TakeError(), 0);
    Counter counter;
    EXPECT_EQ(group.Fork(&Counter::Run, &counter, 0), 0);
  }
  {
    ForkJoin group(&test::CountingAllocator::Malloc, &test::CountingAllocator::Free, &pool, 4);
    host.FailNthAllocation(2);  // the second slot's event
    Counter counter;
    EXPECT_EQ(group.Fork(&Counter::Run, &counter, 0), 1);
    EXPECT_EQ(group.Fork(&Counter::Run, &counter, 0), 0);
    EXPECT_EQ(group.TakeError(), 1);
    group.Join();
    EXPECT_EQ(counter.runs.load(), 1);
    EXPECT_EQ(group.Fork(&Counter::Run, &counter, 0), 1);  // slot 0 again, its event reset
    group.Join();
    EXPECT_EQ(counter.runs.load(), 2);
  }
  EXPECT_EQ(host.live(), 0);
}

}  // namespace
}  // namespace tvh
