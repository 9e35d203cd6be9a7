/*
 * Checks the platform layer's events, semaphores, mutexes and threads against the real scheduler
 * and clock. Event tests share a fixture that makes one automatic and one manual event afresh for
 * each test; the other tests build their own objects. Where a test needs a second thread, short
 * sleeps arrange the likely order of events, and each thread is joined before the locals it uses
 * go out of scope. Elapsed times are checked with a margin, since scheduling can stretch a wait.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tvh {
namespace {

using Clock = std::chrono::steady_clock;

// The cast truncates towards zero, so 39.9 ms reads as 39. That is why the lower bounds in the
// tests lie one below the requested time.
int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class EventTest : public testing::Test {
 protected:
  // The second argument of EventInit selects manual reset and the third the initial state, so both
  // events start unset.
  void SetUp() override {
    ASSERT_EQ(EventInit(&automatic_, 0, 0), 0);
    ASSERT_EQ(EventInit(&manual_, 1, 0), 0);
  }
  void TearDown() override {
    EventDestroy(&automatic_);
    EventDestroy(&manual_);
  }
  OsEvent automatic_{};
  OsEvent manual_{};
};

TEST_F(EventTest, PollNeverConsumesAnAutomaticEvent) {
  EXPECT_EQ(EventIsValid(&automatic_), 1);
  EXPECT_EQ(EventWait(&automatic_, 0), kWaitTimeout);
  EventSet(&automatic_);
  EXPECT_EQ(EventWait(&automatic_, 0), kWaitOk);
  EXPECT_EQ(EventWait(&automatic_, 0), kWaitOk);
  EXPECT_EQ(EventWait(&automatic_, -1), kWaitOk);  // takes it
  EXPECT_EQ(EventWait(&automatic_, 0), kWaitTimeout);
  EventSet(&automatic_);
  EXPECT_EQ(EventWait(&automatic_, 10), kWaitOk);  // a timed wait takes it too
  EXPECT_EQ(EventWait(&automatic_, 0), kWaitTimeout);
  EventClearValid(&automatic_);
  EXPECT_EQ(EventIsValid(&automatic_), 0);
}

TEST_F(EventTest, ManualEventLetsEveryWaitThroughUntilReset) {
  EventSet(&manual_);
  // Poll, unlimited wait and timed wait are mixed, with the unlimited one repeated: had any of
  // them consumed the set state, the last wait would hang.
  for (int64_t timeout : {int64_t{0}, int64_t{-1}, int64_t{5}, int64_t{-1}})
    EXPECT_EQ(EventWait(&manual_, timeout), kWaitOk);
  EventReset(&manual_);
  EXPECT_EQ(EventWait(&manual_, 0), kWaitTimeout);
  // Destroyed first because the same object is initialised again; TearDown then destroys the new
  // event.
  EventDestroy(&manual_);
  ASSERT_EQ(EventInit(&manual_, 1, 1), 0);  // initially set
  EXPECT_EQ(EventWait(&manual_, 0), kWaitOk);
}

TEST_F(EventTest, AutomaticSetReleasesOneOfTwoWaiters) {
  std::atomic<int> released{0};
  auto waiter = [&] {
    EXPECT_EQ(EventWait(&automatic_, -7), kWaitOk);  // any negative time-out waits without limit
    released.fetch_add(1);
  };
  std::thread a(waiter);
  std::thread b(waiter);
  // Gives both threads time to block, so that the set meets two waiters.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EventSet(&automatic_);
  // Leaves a wrongly released second waiter time to show up in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(released.load(), 1);
  // The waiter still blocked has no time limit, so without this second set one of the joins would
  // never return.
  EventSet(&automatic_);
  a.join();
  b.join();
  EXPECT_EQ(released.load(), 2);
  EXPECT_EQ(EventWait(&automatic_, 0), kWaitTimeout);
}

TEST_F(EventTest, TimedWaitRunsOutOrEndsEarly) {
  const auto start = Clock::now();
  EXPECT_EQ(EventWait(&automatic_, 40), kWaitTimeout);
  EXPECT_GE(MillisecondsSince(start), 39);

  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EventSet(&manual_);
  });
  const auto early = Clock::now();
  EXPECT_EQ(EventWait(&manual_, 10000), kWaitOk);
  // Far below the 10 s time-out yet far above the 20 ms delay, so a slow machine passes but a wait
  // that misses the set does not.
  EXPECT_LT(MillisecondsSince(early), 5000);
  setter.join();
}

TEST(SemaphoreTest, CountStaysWithinItsBounds) {
  OsSemaphore s{};
  ASSERT_EQ(SemInit(&s, 0, 2), 0);
  EXPECT_EQ(SemWait(&s, 0), kWaitTimeout);
  EXPECT_EQ(s.count, 0);
  int64_t previous = -1;
  SemPost(&s, &previous);
  EXPECT_EQ(previous, 0);
  SemPost(&s, &previous);
  SemPost(&s, &previous);  // at its maximum: unchanged, reports the maximum
  EXPECT_EQ(previous, 2);
  EXPECT_EQ(s.count, 2);
  // The count is still 2 after this post, so exactly two waits succeed below and the third times
  // out.
  SemPost(&s);
  EXPECT_EQ(SemWait(&s, 0), kWaitOk);
  EXPECT_EQ(SemWait(&s, -5), kWaitOk);
  EXPECT_EQ(SemWait(&s, 0), kWaitTimeout);

  const auto start = Clock::now();
  EXPECT_EQ(SemWait(&s, 30), kWaitTimeout);
  EXPECT_GE(MillisecondsSince(start), 29);

  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SemPost(&s);
  });
  EXPECT_EQ(SemWait(&s, -5), kWaitOk);  // waits without limit like -1
  poster.join();
  // The waiter took the one posted unit, so nothing is left over.
  EXPECT_EQ(s.count, 0);
  SemDestroy(&s);
}

TEST(ThreadTest, DeadlineCarriesIntoTheSeconds) {
  struct Case {
    timeval now;
    int64_t timeout;
    time_t seconds;
    long nanoseconds;
  };
  // Microseconds and milliseconds add up to a normalised time: 100.999999 s plus 2500 ms is
  // 103.499999 s, giving 103 and 499999000. The first and last cases land exactly on a full
  // second, which must carry and leave 0 nanoseconds.
  for (const Case& c : {Case{{100, 1000}, 999, 101, 0}, Case{{100, 0}, 1, 100, 1000000},
                        Case{{100, 999999}, 2500, 103, 499999000}, Case{{7, 500000}, 500, 8, 0}}) {
    const timespec deadline = WaitDeadline(c.now, c.timeout);
    EXPECT_EQ(deadline.tv_sec, c.seconds);
    EXPECT_EQ(deadline.tv_nsec, c.nanoseconds);
  }
}

TEST(ThreadTest, ThreadsIdsAndProcessors) {
  OsMutex m{};
  ASSERT_EQ(MutexInit(&m), 0);
  int shared = 0;
  OsThread t{};
  EXPECT_EQ(ThreadHandleIsSet(&t), 0);
  OsThreadId id{};
  struct Argument {
    OsMutex* m;
    int* shared;
    OsThreadId seen;
  } argument{&m, &shared, {}};
  ASSERT_EQ(ThreadCreate(
                &t,
                [](void* p) -> void* {
                  auto* a = static_cast<Argument*>(p);
                  ThreadGetCurrentId(&a->seen);
                  OsMutexGuard lock(a->m);
                  *a->shared += 1;
                  return nullptr;
                },
                &argument, &id),
            0);
  EXPECT_EQ(ThreadHandleIsSet(&t), 1);
  {
    OsMutexGuard lock(&m);
    shared += 1;
  }
  // The join makes the new thread's writes visible, so shared and argument.seen can be read below
  // without the mutex.
  EXPECT_EQ(ThreadJoin(&t, -1), 0);
  EXPECT_EQ(ThreadClose(&t), 0);
  EXPECT_EQ(shared, 2);
  EXPECT_EQ(ThreadIdEqual(&id, &argument.seen), 1);
  OsThreadId self{};
  ThreadGetCurrentId(&self);
  EXPECT_EQ(ThreadIdEqual(&self, &self), 1);
  EXPECT_EQ(ThreadIdEqual(&self, &id), 0);
  ThreadHandleClear(&t);
  EXPECT_EQ(ThreadHandleIsSet(&t), 0);
  MutexDestroy(&m);

  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  // The expected count is that of the processors this thread may run on, which an affinity mask
  // can make smaller than the number in the machine.
  EXPECT_EQ(GetCpuCount(0), CPU_COUNT(&set));
  EXPECT_EQ(GetCpuCount(12345), GetCpuCount(0));

  const auto start = Clock::now();
  SleepMs(15);
  EXPECT_GE(MillisecondsSince(start), 14);
}

}  // namespace
}  // namespace tvh
