// Pool tasks, the bounded ring that holds pending ones, and the worker that runs them.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/allocator.h"
#include "platform/thread.h"

namespace tvh {

using TaskFn = int (*)(void* argument);

// One pool task, copied by value into and out of the ring.
struct TaskRecord {
  TaskFn fn;
  void* arg;
  OsEvent* doneEvent;    // may be null; set once the task has run
  uint64_t affinityKey;  // 0: no preference; else the address of the slice, picture or record worked on
  uint32_t keepPending;  // non-zero: a worker leaves doneEvent unset when fn returns non-zero
};

// Runs one record on the calling thread and sets its done event, whatever the function returned.
void RunTaskInline(const TaskRecord& record);

// A bounded first-in, first-out ring of task records. With affinity on, a pop with a non-zero key takes
// the oldest record carrying that key, so that a worker keeps to the piece of work it ran last.
class TaskQueue : public CExtAllacator {
 public:
  // Room for `records` records. Init allocates the ring; a failure raises std::bad_alloc.
  TaskQueue(AllocFn alloc, FreeFn free, int32_t records, int32_t affinity);
  TaskQueue(const CExtAllacator& alloc, int32_t records, int32_t affinity);
  ~TaskQueue() override;
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // 0 when there is no ring; under the mutex: 0 when full, else appends the record and returns 1.
  int Push(const TaskRecord* record);
  // The caller holds the mutex. 0 when empty, else takes one record (see the class comment) and returns 1.
  int Pop(TaskRecord* out, uint64_t key);
  // The caller holds the mutex. Takes the oldest record carrying `key` (whatever the affinity) and returns
  // 1; 0 when none does.
  int PopKeyed(TaskRecord* out, uint64_t key);
  // Under the mutex: removes the oldest pending record whose arg is `arg`; 1 when one was removed.
  int RemoveByArg(const void* arg);
  // The caller holds the mutex. Removes the record at ring index `index`, keeping the order of the rest;
  // 0 when the index is the tail.
  int RemoveAt(int32_t index);
  void Lock() { MutexLock(&mutex_); }
  void Unlock() { MutexUnlock(&mutex_); }

  // The caller holds the mutex.
  bool Empty() const { return head_ == tail_; }
  bool Full() const { return (tail_ + 1) % capacity_ == head_; }
  int32_t Count() const { return (tail_ - head_ + capacity_) % capacity_; }
  int32_t capacity() const { return capacity_; }
  bool ready() const { return ring_ != nullptr; }

 private:
  void Init();

  OsMutex mutex_{};
  TaskRecord* ring_ = nullptr;
  int32_t capacity_;
  int32_t head_ = 0;
  int32_t tail_ = 0;
  int32_t affinity_;
};

// One worker of a pool: a thread that sleeps on its wake event and, once woken, runs queued tasks back to
// back until the queue is empty. Lock order: the queue's mutex before a worker's mutex.
class ThreadPoolItem {
 public:
  // Makes the mutex and the wake event; the owner starts the thread with Start.
  explicit ThreadPoolItem(TaskQueue* queue);
  // Stops the worker (a running task finishes first), joins the thread and destroys the event and mutex.
  ~ThreadPoolItem();
  ThreadPoolItem(const ThreadPoolItem&) = delete;
  ThreadPoolItem& operator=(const ThreadPoolItem&) = delete;

  // True once the mutex and event were made.
  bool valid() const { return valid_; }
  // Starts the worker thread through `create` (which calls ThreadCreate, or refuses); false when the
  // thread was refused.
  using ThreadCreator = int (*)(void* context, OsThread* thread, OsThreadEntry entry, void* argument,
                                OsThreadId* id);
  bool Start(ThreadCreator create, void* context);
  bool running() const { return ThreadHandleIsSet(&thread_) != 0; }

  // Under the worker mutex: stop = 1; then wakes the worker.
  void RequestStop();
  // Used by the pool: hands the worker work when it is idle. True when it was idle and is now woken.
  bool WakeIfIdle();

  const OsThreadId& threadId() const { return threadId_; }
  uint64_t lastKey() const { return lastKey_; }

 private:
  static void* ThreadProc(void* self);
  void Run();

  OsThread thread_{};
  OsThreadId threadId_{};
  OsEvent wakeEvent_{};
  OsMutex workerMutex_{};
  int32_t busy_ = 0;              // guarded by workerMutex_
  std::atomic<int32_t> stop_{0};  // written under workerMutex_, read between tasks
  int32_t waitTimeout_ = -1;
  uint64_t lastKey_ = 0;  // written only by the worker thread
  TaskQueue* queue_;
  bool valid_ = false;
};

}  // namespace tvh
