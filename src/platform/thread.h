// The operating-system thread layer: mutex, event, counting semaphore, thread handle, processor count and
// sleep, over POSIX threads. The layer holds no global state.
//
// Every wait takes a time-out in milliseconds: a negative value waits without limit, 0 only polls, a
// positive value waits at most that long. A wait reports kWaitOk or kWaitTimeout; a failed platform wait
// also reports kWaitTimeout.
//
// The records are plain: owners keep them zero-filled (embedded or allocated), call the Init function
// once and the Destroy function once no thread uses them any more.
#pragma once

#include <pthread.h>
#include <sys/time.h>
#include <time.h>

#include <cstdint>

namespace tvh {

inline constexpr int kWaitOk = 4;
inline constexpr int kWaitTimeout = 60;

// A plain, non-recursive mutex.
struct OsMutex {
  pthread_mutexattr_t attributes;
  pthread_mutex_t mutex;
};

// An event with manual or automatic reset. A manual-reset event, once set, lets every wait through until
// it is reset; an automatic-reset event releases exactly one non-polling wait per set. A poll never
// changes the state.
struct OsEvent {
  int32_t manualReset;
  int32_t signalled;
  int32_t valid;
  pthread_cond_t condition;
  pthread_mutex_t mutex;
};

// A counting semaphore whose count stays between 0 and maxCount.
struct OsSemaphore {
  int32_t maxCount;
  int32_t count;
  pthread_mutex_t mutex;
  pthread_cond_t condition;
};

// One platform thread handle; 0 when unset.
struct OsThread {
  pthread_t handle;
};

using OsThreadId = pthread_t;
using OsThreadEntry = void* (*)(void* argument);

// Mutex. MutexInit: 0, 1 when the attributes failed, 2 when the mutex failed.
int MutexInit(OsMutex* m);
void MutexDestroy(OsMutex* m);
void MutexLock(OsMutex* m);
void MutexUnlock(OsMutex* m);

// Holds an OsMutex for one scope.
class OsMutexGuard {
 public:
  explicit OsMutexGuard(OsMutex* m) : m_(m) { MutexLock(m_); }
  ~OsMutexGuard() { MutexUnlock(m_); }
  OsMutexGuard(const OsMutexGuard&) = delete;
  OsMutexGuard& operator=(const OsMutexGuard&) = delete;

 private:
  OsMutex* m_;
};

// Event. EventInit: 0, 1 when the mutex failed, 2 when the condition variable failed; the state words
// are stored only when both were made.
int EventInit(OsEvent* e, int32_t manualReset, int32_t initialState);
void EventSet(OsEvent* e);
void EventReset(OsEvent* e);
int EventWait(OsEvent* e, int64_t timeoutMs);
void EventDestroy(OsEvent* e);
void EventClearValid(OsEvent* e);
int32_t EventIsValid(OsEvent* e);

// Semaphore. SemInit: 0, 1 when the mutex failed, 2 when the condition variable failed.
int SemInit(OsSemaphore* s, int32_t initialCount, int32_t maxCount);
int SemWait(OsSemaphore* s, int64_t timeoutMs);
// Adds one while the count is below the maximum and wakes one waiter in every case. The count before the
// post is stored through `previousCount` when it is given.
void SemPost(OsSemaphore* s, int64_t* previousCount = nullptr);
void SemDestroy(OsSemaphore* s);

// Threads. ThreadCreate starts a joinable thread with default attributes: 0, or 1 when the platform
// refused it (nothing is stored then).
int ThreadCreate(OsThread* t, OsThreadEntry entry, void* argument, OsThreadId* id = nullptr);
int ThreadGetCurrentId(OsThreadId* id);
int ThreadIdEqual(const OsThreadId* a, const OsThreadId* b);
// Waits without limit until the thread has ended (every caller passes -1); 0.
int ThreadJoin(OsThread* t, int64_t timeoutMs = -1);
int ThreadClose(OsThread* t);
void ThreadHandleClear(OsThread* t);
int ThreadHandleIsSet(const OsThread* t);
int ThreadGetPriority(OsThread* t, int32_t* priority);
// 0, -1 when reading the scheduling parameters failed, -2 when writing them failed.
int ThreadSetPriority(OsThread* t, int32_t priority);

// The logical processors available to this process (its affinity mask); the argument is not used.
int GetCpuCount(int unused = 0);
void SleepMs(uint32_t milliseconds);

// The absolute wall-clock deadline of a positive time-out started at `now`.
timespec WaitDeadline(const timeval& now, int64_t timeoutMs);

}  // namespace tvh
