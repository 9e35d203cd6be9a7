#include "platform/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/fork_join.h"

namespace tvh {
namespace {

// A manual event that tasks block on until the test opens it.
class Gate {
 public:
  Gate() { EventInit(&event_, 1, 0); }
  ~Gate() { EventDestroy(&event_); }
  void Open() { EventSet(&event_); }
  void Pass() { EventWait(&event_, -1); }

 private:
  OsEvent event_{};
};

class Done {
 public:
  Done() { EventInit(&event, 1, 0); }
  ~Done() { EventDestroy(&event); }
  bool WaitFor(int64_t ms) { return EventWait(&event, ms) == kWaitOk; }
  bool IsSet() { return EventWait(&event, 0) == kWaitOk; }
  OsEvent event{};
};

// Fails the test instead of hanging it: a deadlock shows up as a wait that runs out.
void ExpectCompletes(Done& done, const char* what) {
  if (!done.WaitFor(20000)) {
    ADD_FAILURE() << what << " did not complete";
    std::abort();
  }
}

struct Counter {
  std::atomic<int> runs{0};
  static int Run(void* self) {
    static_cast<Counter*>(self)->runs.fetch_add(1);
    return 0;
  }
};

class PoolWorkersTest : public testing::TestWithParam<int> {
 protected:
  // -2 has no worker; the others are worker counts.
  int32_t count() const { return GetParam(); }
};

TEST_P(PoolWorkersTest, EveryTaskRunsAndSetsItsEvent) {
  SharedThreadPool pool(nullptr, nullptr, 1, count(), 4, 0);
  EXPECT_EQ(pool.TakeError(), 0);
  EXPECT_EQ(pool.GetThreadCount(), count() == -2 ? 0 : count());
  Counter counter;
  std::vector<Done> done(2000);
  for (Done& d : done) {
    const TaskRecord record{&Counter::Run, &counter, &d.event, 0, 0};
    pool.Submit(&record);
    if (count() == -2) {
      EXPECT_TRUE(d.IsSet());  // ran on the caller before Submit returned
    }
  }
  for (Done& d : done) ExpectCompletes(d, "task");
  EXPECT_EQ(counter.runs.load(), 2000);
}

// Tasks submit tasks and wait for them, helping: with any worker count, nothing stays queued for ever.
TEST_P(PoolWorkersTest, NestedForksComplete) {
  SharedThreadPool pool(nullptr, nullptr, 1, count(), 2, 0);
  struct Node {
    SharedThreadPool* pool;
    int depth;
    std::atomic<int>* leaves;
    static int Run(void* p) {
      auto* self = static_cast<Node*>(p);
      if (self->depth == 0) {
        self->leaves->fetch_add(1);
        return 0;
      }
      ForkJoin group(nullptr, nullptr, self->pool, 3);
      Node children[3];
      for (Node& child : children) {
        child = Node{self->pool, self->depth - 1, self->leaves};
        EXPECT_EQ(group.Fork(&Node::Run, &child, reinterpret_cast<uint64_t>(self)), 1);
      }
      group.Join();
      return 0;
    }
  };
  std::atomic<int> leaves{0};
  for (int round = 0; round < 4; ++round) {
    Node root{&pool, 4, &leaves};
    Done done;
    const TaskRecord record{&Node::Run, &root, &done.event, 0, 0};
    pool.Submit(&record);
    ExpectCompletes(done, "nested forks");
  }
  EXPECT_EQ(leaves.load(), 4 * 81);
}

INSTANTIATE_TEST_SUITE_P(Workers, PoolWorkersTest, testing::Values(-2, 1, 2, 8));

TEST(ThreadPoolTest, CountsMapToWorkers) {
  struct Case {
    int32_t count;
    int32_t workers;
  };
  for (const Case& c : {Case{-2, 0}, Case{-1, 3}, Case{0, 3}, Case{1, 1}, Case{5, 5}}) {
    SharedThreadPool pool(nullptr, nullptr, 1, c.count, 3, 0);
    EXPECT_EQ(pool.GetThreadCount(), c.workers) << c.count;
  }
  EXPECT_THROW(SharedThreadPool(nullptr, nullptr, 1, -3, 3, 0), std::bad_alloc);

  SharedThreadPool pool(nullptr, nullptr, 1, 4, 1, 0);
  Gate gate;
  Done running[4];
  Done finished[4];
  struct Blocker {
    Gate* gate;
    Done* running;
    // Reads the gate before it says that it runs: from then on the test may end and free the blocker.
    static int Run(void* p) {
      auto* self = static_cast<Blocker*>(p);
      Gate* gate = self->gate;
      EventSet(&self->running->event);
      gate->Pass();
      return 0;
    }
  };
  Blocker blockers[4];
  for (int i = 0; i < 4; ++i) {
    blockers[i] = Blocker{&gate, &running[i]};
    const TaskRecord record{&Blocker::Run, &blockers[i], &finished[i].event, 0, 0};
    pool.Submit(&record);
  }
  for (Done& d : running) ExpectCompletes(d, "blocker start");
  std::thread opener([&] {
    SleepMs(30);
    gate.Open();
  });
  pool.SetThreadCount(2);  // joins the last two after their tasks complete
  EXPECT_EQ(pool.GetThreadCount(), 2);
  // The two joined workers finished their tasks first; which blockers ran on them is the pool's choice.
  int finishedCount = 0;
  for (Done& d : finished) finishedCount += d.IsSet() ? 1 : 0;
  EXPECT_GE(finishedCount, 2);
  opener.join();
  pool.SetThreadCount(4);
  EXPECT_EQ(pool.GetThreadCount(), 4);
  for (Done& d : finished) ExpectCompletes(d, "blocker");
}

struct BlockedPool {
  // `workers` workers, each blocked inside a task until the gate opens.
  BlockedPool(int workers, int32_t queueRecords)
      : pool(nullptr, nullptr, 1, workers > 0 ? workers : SharedThreadPool::kNoWorkers,
             QueueRecords{queueRecords}, 1) {
    blockers.resize(workers);
    for (auto& b : blockers) {
      b = Blocker{&gate, new Done};
      const TaskRecord record{&Blocker::Run, &b, nullptr, 0, 0};
      pool.Submit(&record);
    }
    for (auto& b : blockers) ExpectCompletes(*b.running, "blocker start");
  }
  ~BlockedPool() {
    gate.Open();
    for (auto& b : blockers) delete b.running;
  }
  struct Blocker {
    Gate* gate;
    Done* running;
    // Reads the gate before it says that it runs: from then on the test may end and free the blocker.
    static int Run(void* p) {
      auto* self = static_cast<Blocker*>(p);
      Gate* gate = self->gate;
      EventSet(&self->running->event);
      gate->Pass();
      return 0;
    }
  };
  Gate gate;
  SharedThreadPool pool;
  std::vector<Blocker> blockers;
};

// With every worker blocked inside a task, the queue fills; the record after that runs on the submitter.
TEST(ThreadPoolTest, FullQueueRunsOnTheSubmitter) {
  Counter queued;  // outlives the pool, whose workers may still run the queued records
  BlockedPool blocked(2, SharedThreadPool::kQueueRecords);
  for (int i = 0; i < SharedThreadPool::kQueueRecords; ++i) {
    const TaskRecord record{&Counter::Run, &queued, nullptr, 0, 0};
    blocked.pool.Submit(&record);
  }
  EXPECT_EQ(queued.runs.load(), 0);
  Counter inline_;
  Done done;
  const TaskRecord record{&Counter::Run, &inline_, &done.event, 0, 0};
  blocked.pool.Submit(&record);
  EXPECT_EQ(inline_.runs.load(), 1);
  EXPECT_TRUE(done.IsSet());
  // A thread outside the pool cannot take pending work.
  EXPECT_EQ(blocked.pool.RunPending(0), 0);
  EXPECT_FALSE(blocked.pool.IsWorkerThread());
}

TEST(ThreadPoolTest, DestroyingDropsPendingRecords) {
  Counter pending;
  {
    BlockedPool blocked(1, 16);
    for (int i = 0; i < 5; ++i) {
      const TaskRecord record{&Counter::Run, &pending, nullptr, 0, 0};
      blocked.pool.Submit(&record);
    }
    // The worker is told to stop while it is still blocked: it finishes its task and takes no other.
    std::thread opener([&] {
      SleepMs(30);
      blocked.gate.Open();
    });
    blocked.pool.SetThreadCount(SharedThreadPool::kNoWorkers);
    opener.join();
  }
  EXPECT_EQ(pending.runs.load(), 0);
}

// keepPending: a worker leaves the done event clear when the function reports non-zero.
TEST(ThreadPoolTest, KeepPendingLeavesTheEventClear) {
  SharedThreadPool pool(nullptr, nullptr, 1, 1, 1, 0);
  Done kept, notKept, after;
  const TaskRecord failing{[](void*) { return 1; }, nullptr, &kept.event, 0, 1};
  const TaskRecord succeeding{[](void*) { return 0; }, nullptr, &notKept.event, 0, 1};
  const TaskRecord marker{[](void*) { return 0; }, nullptr, &after.event, 0, 0};
  pool.Submit(&failing);
  pool.Submit(&succeeding);
  pool.Submit(&marker);
  ExpectCompletes(notKept, "succeeding task");
  ExpectCompletes(after, "marker");
  EXPECT_FALSE(kept.IsSet());
}

// A worker that waits for a task it queued itself, with no other worker free, runs the queued tasks
// until its own is done instead of running one and then blocking for ever.
TEST(ThreadPoolTest, WaitHelpingRunsUntilItsTaskIsDone) {
  for (int workers : {1, 2}) {
    BlockedPool blocked(workers - 1, 16);
    struct Waiter {
      SharedThreadPool* pool;
      Counter counter;
      static int Run(void* p) {
        auto* self = static_cast<Waiter*>(p);
        Done first, second, third;
        const TaskRecord records[] = {{&Counter::Run, &self->counter, &first.event, 0, 0},
                                      {&Counter::Run, &self->counter, &second.event, 0, 0},
                                      {&Counter::Run, &self->counter, &third.event, 0, 0}};
        for (const TaskRecord& r : records) self->pool->Submit(&r);
        WaitHelping(self->pool, &third.event);
        EXPECT_TRUE(first.IsSet() && second.IsSet());
        return 0;
      }
    };
    Waiter waiter{&blocked.pool, {}};
    Done done;
    const TaskRecord record{&Waiter::Run, &waiter, &done.event, 0, 0};
    // Grow the pool by one worker for the waiter; the others stay blocked.
    blocked.pool.SetThreadCount(workers);
    blocked.pool.Submit(&record);
    ExpectCompletes(done, "helping waiter");
    EXPECT_EQ(waiter.counter.runs.load(), 3);
  }
}

// A pool whose system refuses threads reports it through its error word and counts no phantom worker.
class RefusingPool : public SharedThreadPool {
 public:
  RefusingPool(int allowed) : SharedThreadPool(nullptr, nullptr, 1, kNoWorkers, 4, 0), allowed_(allowed) {}

 protected:
  int CreateWorkerThread(OsThread* thread, OsThreadEntry entry, void* argument, OsThreadId* id) override {
    if (allowed_-- <= 0) return 1;
    return SharedThreadPool::CreateWorkerThread(thread, entry, argument, id);
  }

 private:
  int allowed_;
};

TEST(ThreadPoolTest, RefusedThreadIsReported) {
  RefusingPool pool(2);
  EXPECT_EQ(pool.TakeError(), 0);
  pool.SetThreadCount(4);
  EXPECT_EQ(pool.GetThreadCount(), 2);
  EXPECT_NE(pool.TakeError(), 0);
  EXPECT_EQ(pool.TakeError(), 0);  // taken and cleared
  Counter counter;
  Done done;
  const TaskRecord record{&Counter::Run, &counter, &done.event, 0, 0};
  pool.Submit(&record);
  ExpectCompletes(done, "task on the remaining workers");
}

// RunPending on a worker prefers a pending record with the key of the task that worker ran last.
TEST(ThreadPoolTest, RunPendingPrefersTheLastKey) {
  SharedThreadPool pool(nullptr, nullptr, 1, 1, 1, 0);
  struct Probe {
    SharedThreadPool* pool;
    std::mutex mutex;
    std::vector<int> order;
    int id;
  };
  struct Item {
    Probe* probe;
    int id;
    static int Run(void* p) {
      auto* self = static_cast<Item*>(p);
      std::lock_guard lock(self->probe->mutex);
      self->probe->order.push_back(self->id);
      return 0;
    }
  };
  Probe probe{&pool, {}, {}, 0};
  (void)probe.id;
  Item items[] = {{&probe, 1}, {&probe, 2}, {&probe, 3}};
  constexpr uint64_t kKey = 0x51;
  struct Driver {
    SharedThreadPool* pool;
    Item* items;
    int ran = 0;
    static int Run(void* p) {
      auto* self = static_cast<Driver*>(p);
      const TaskRecord records[] = {{&Item::Run, &self->items[0], nullptr, 0x99, 0},
                                    {&Item::Run, &self->items[1], nullptr, 0, 0},
                                    {&Item::Run, &self->items[2], nullptr, kKey, 0}};
      for (const TaskRecord& r : records) self->pool->Submit(&r);
      while (self->pool->RunPending(0) != 0) self->ran += 1;
      return 0;
    }
  };
  Driver driver{&pool, items};
  Done done;
  const TaskRecord record{&Driver::Run, &driver, &done.event, kKey, 0};
  pool.Submit(&record);
  ExpectCompletes(done, "driver");
  EXPECT_EQ(driver.ran, 3);
  EXPECT_EQ(probe.order, (std::vector<int>{3, 1, 2}));
}

}  // namespace
}  // namespace tvh
