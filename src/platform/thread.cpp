/*
 * Wraps POSIX threads, mutexes and condition variables in the event, semaphore and thread calls
 * the platform layer uses. Events and semaphores pair a mutex with a condition variable and
 * re-test their state in a loop, because a condition wait may return without a signal. Their waits
 * share one timeout convention: negative blocks without limit, zero only polls, and positive is a
 * number of milliseconds. Timed waits turn that number into an absolute deadline once, so repeated
 * wake-ups do not extend it.
 */
#include "platform/thread.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>

namespace tvh {

namespace {

constexpr long kNanosPerSecond = 1000000000L;

timespec DeadlineFromNow(int64_t timeoutMs) {
  timeval now{};
  // The condition variables are created with default attributes and so measure deadlines on the
  // real-time clock, which is the clock read here. Setting the system time during a timed wait
  // therefore shifts its end.
  gettimeofday(&now, nullptr);
  return WaitDeadline(now, timeoutMs);
}

}  // namespace

timespec WaitDeadline(const timeval& now, int64_t timeoutMs) {
  timespec deadline{};
  deadline.tv_sec = now.tv_sec + static_cast<time_t>(timeoutMs / 1000);
  deadline.tv_nsec = static_cast<long>(now.tv_usec) * 1000 + static_cast<long>(timeoutMs % 1000) * 1000000L;
  // One carry is enough, as both parts are below a second. From 10 s 900000 us, a timeout of 1250
  // ms gives 11 s and 1150000000 ns, which becomes 12 s and 150000000 ns.
  if (deadline.tv_nsec >= kNanosPerSecond) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= kNanosPerSecond;
  }
  return deadline;
}

// ---- Mutex ------------------------------------------------------------------------------------------

int MutexInit(OsMutex* m) {
  // The attributes keep their defaults, so the mutex is not recursive: a thread must not lock it
  // again while holding it.
  if (pthread_mutexattr_init(&m->attributes) != 0) return 1;
  if (pthread_mutex_init(&m->mutex, &m->attributes) != 0) return 2;
  return 0;
}

void MutexDestroy(OsMutex* m) {
  pthread_mutex_destroy(&m->mutex);
  pthread_mutexattr_destroy(&m->attributes);
}

void MutexLock(OsMutex* m) {
  pthread_mutex_lock(&m->mutex);
}
void MutexUnlock(OsMutex* m) {
  pthread_mutex_unlock(&m->mutex);
}

// ---- Event ------------------------------------------------------------------------------------------

int EventInit(OsEvent* e, int32_t manualReset, int32_t initialState) {
  if (pthread_mutex_init(&e->mutex, nullptr) != 0) return 1;
  if (pthread_cond_init(&e->condition, nullptr) != 0) {
    // Undoes the first step, so a failed call leaves nothing for EventDestroy.
    pthread_mutex_destroy(&e->mutex);
    return 2;
  }
  e->manualReset = manualReset;
  e->signalled = initialState != 0 ? 1 : 0;
  e->valid = 1;
  return 0;
}

void EventSet(OsEvent* e) {
  pthread_mutex_lock(&e->mutex);
  e->signalled = 1;
  // Wakes all waiters. On a self-resetting event the first to regain the mutex clears the signal,
  // and the others find it clear and wait on. Sets do not add up: two before a wait count as one.
  pthread_cond_broadcast(&e->condition);
  pthread_mutex_unlock(&e->mutex);
}

void EventReset(OsEvent* e) {
  pthread_mutex_lock(&e->mutex);
  e->signalled = 0;
  pthread_mutex_unlock(&e->mutex);
}

int EventWait(OsEvent* e, int64_t timeoutMs) {
  int result = kWaitTimeout;
  pthread_mutex_lock(&e->mutex);
  if (timeoutMs == 0) {
    // A poll reports the signal without consuming it, even on a self-resetting event.
    result = e->signalled != 0 ? kWaitOk : kWaitTimeout;
  } else if (timeoutMs < 0) {
    bool failed = false;
    while (e->signalled == 0 && !failed) failed = pthread_cond_wait(&e->condition, &e->mutex) != 0;
    if (!failed) result = kWaitOk;
  } else {
    const timespec deadline = DeadlineFromNow(timeoutMs);
    int status = 0;
    while (e->signalled == 0 && status == 0)
      status = pthread_cond_timedwait(&e->condition, &e->mutex, &deadline);
    // Decided by the signal and not by the wait status, so a set that arrives just as the deadline
    // passes still counts.
    if (e->signalled != 0) result = kWaitOk;
  }
  // Only a successful blocking wait on a self-resetting event clears the signal; a manual-reset
  // event stays set until EventReset.
  if (result == kWaitOk && timeoutMs != 0 && e->manualReset == 0) e->signalled = 0;
  pthread_mutex_unlock(&e->mutex);
  return result;
}

void EventDestroy(OsEvent* e) {
  pthread_mutex_destroy(&e->mutex);
  pthread_cond_destroy(&e->condition);
}

// Changes only the flag that EventInit set to 1; it neither signals nor wakes waiters. It locks
// the event's mutex, so it must come before EventDestroy.
void EventClearValid(OsEvent* e) {
  pthread_mutex_lock(&e->mutex);
  e->valid = 0;
  pthread_mutex_unlock(&e->mutex);
}

int32_t EventIsValid(OsEvent* e) {
  pthread_mutex_lock(&e->mutex);
  const int32_t valid = e->valid;
  pthread_mutex_unlock(&e->mutex);
  return valid;
}

// ---- Semaphore --------------------------------------------------------------------------------------

int SemInit(OsSemaphore* s, int32_t initialCount, int32_t maxCount) {
  s->maxCount = maxCount;
  s->count = initialCount;
  if (pthread_mutex_init(&s->mutex, nullptr) != 0) return 1;
  if (pthread_cond_init(&s->condition, nullptr) != 0) {
    pthread_mutex_destroy(&s->mutex);
    return 2;
  }
  return 0;
}

int SemWait(OsSemaphore* s, int64_t timeoutMs) {
  int result = kWaitTimeout;
  pthread_mutex_lock(&s->mutex);
  if (s->count <= 0 && timeoutMs < 0) {
    bool failed = false;
    while (s->count <= 0 && !failed) failed = pthread_cond_wait(&s->condition, &s->mutex) != 0;
  } else if (s->count <= 0 && timeoutMs > 0) {
    const timespec deadline = DeadlineFromNow(timeoutMs);
    int status = 0;
    while (s->count <= 0 && status == 0) status = pthread_cond_timedwait(&s->condition, &s->mutex, &deadline);
  }
  // Every path ends here, including a zero timeout, which skips both waits. The count is lowered
  // under the same lock that saw it positive, so one unit never goes to two threads.
  if (s->count > 0) {
    s->count -= 1;
    result = kWaitOk;
  }
  pthread_mutex_unlock(&s->mutex);
  return result;
}

void SemPost(OsSemaphore* s, int64_t* previousCount) {
  pthread_mutex_lock(&s->mutex);
  const int32_t previous = s->count;
  // The count stops at maxCount: at 2 of 2 a post leaves 2 and reports a previous count of 2.
  if (s->count < s->maxCount) s->count += 1;
  pthread_cond_signal(&s->condition);
  pthread_mutex_unlock(&s->mutex);
  if (previousCount != nullptr) *previousCount = previous;
}

void SemDestroy(OsSemaphore* s) {
  pthread_mutex_destroy(&s->mutex);
  pthread_cond_destroy(&s->condition);
}

// ---- Threads ----------------------------------------------------------------------------------------

int ThreadCreate(OsThread* t, OsThreadEntry entry, void* argument, OsThreadId* id) {
  // A local handle leaves *t and *id untouched on failure. The new thread may run before they are
  // filled in, so its entry function must not rely on them.
  pthread_t handle{};
  if (pthread_create(&handle, nullptr, entry, argument) != 0) return 1;
  t->handle = handle;
  if (id != nullptr) *id = handle;
  return 0;
}

int ThreadGetCurrentId(OsThreadId* id) {
  *id = pthread_self();
  return 0;
}

int ThreadIdEqual(const OsThreadId* a, const OsThreadId* b) {
  return pthread_equal(*a, *b) != 0 ? 1 : 0;
}

// The timeout is ignored and the call blocks until the thread ends. The handle stays set, so the
// owner clears it afterwards to keep it from being joined twice.
int ThreadJoin(OsThread* t, int64_t) {
  pthread_join(t->handle, nullptr);
  return 0;
}

int ThreadClose(OsThread*) {
  return 0;
}

void ThreadHandleClear(OsThread* t) {
  t->handle = pthread_t{};
}

// A zero handle stands for no thread, which is what a value-initialised OsThread holds.
int ThreadHandleIsSet(const OsThread* t) {
  return t->handle != pthread_t{} ? 1 : 0;
}

int ThreadGetPriority(OsThread* t, int32_t* priority) {
  int policy = 0;
  sched_param parameters{};
  pthread_getschedparam(t->handle, &policy, &parameters);
  *priority = parameters.sched_priority;
  return 0;
}

int ThreadSetPriority(OsThread* t, int32_t priority) {
  int policy = 0;
  sched_param parameters{};
  // The current policy is read first so that only the priority changes. Under Linux's default
  // policy only priority 0 is accepted, and other values end in -2.
  if (pthread_getschedparam(t->handle, &policy, &parameters) != 0) return -1;
  parameters.sched_priority = priority;
  if (pthread_setschedparam(t->handle, policy, &parameters) != 0) return -2;
  return 0;
}

int GetCpuCount(int) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors this thread may run on, not those installed: when pinned to 4 of 16, the
  // result is 4. The online count is used only if this query fails, and the result is at least 1.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

void SleepMs(uint32_t milliseconds) {
  // Widened first, because the product can exceed 32 bits. 2500 ms becomes 2500000 us, then 2 s
  // and 500000000 ns.
  const uint64_t micros = static_cast<uint64_t>(milliseconds) * 1000;
  timespec remaining{static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000) * 1000};
  // When a signal interrupts the sleep, nanosleep stores the time left and the loop sleeps for
  // just that; any other error ends it.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace tvh
