// The worker pool: workers sharing one bounded task queue. Submitting never blocks and never fails: a task
// that finds no worker or a full queue runs at once on the submitting thread. A worker of the pool that
// waits for work it submitted helps by running pending tasks itself.
//
// Several pools exist at once (the encoder's, the picture-coding pool, the look-ahead's, the colour
// converter's), each with its own workers and queue; they share nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/allocator.h"
#include "platform/task_queue.h"
#include "platform/thread.h"

namespace tvh {

class IThreadPool {
 public:
  // Returns the error word and clears it: non-zero when a worker could not be started.
  virtual int32_t TakeError() = 0;
  virtual void Submit(const TaskRecord* record) = 0;
  // -2: no worker; 0 and -1: the default count; any other n: n workers.
  virtual void SetThreadCount(int32_t count) = 0;
  virtual int32_t GetThreadCount() = 0;
  virtual ~IThreadPool() = default;
};

// The size of a pool's queue, when it is not the usual kQueueRecords.
struct QueueRecords {
  int32_t count;
};

class SharedThreadPool : public IThreadPool, public CExtAllacator {
 public:
  static constexpr int32_t kQueueRecords = 512;
  static constexpr int32_t kNoWorkers = -2;

  // Starts `count` workers (see SetThreadCount). An allocation failure raises std::bad_alloc after the
  // workers made so far are stopped; a refused thread sets the error word (TakeError).
  SharedThreadPool(AllocFn alloc, FreeFn free, int32_t affinity, int32_t count, int32_t defaultCount,
                   uint64_t reserved = 0);
  SharedThreadPool(AllocFn alloc, FreeFn free, int32_t affinity, int32_t count, QueueRecords queueRecords,
                   int32_t defaultCount);
  SharedThreadPool(const CExtAllacator& alloc, int32_t affinity, int32_t count, int32_t defaultCount);
  // Stops every worker, then joins them. Pending records are dropped unrun: owners join their work first.
  ~SharedThreadPool() override;
  SharedThreadPool(const SharedThreadPool&) = delete;
  SharedThreadPool& operator=(const SharedThreadPool&) = delete;

  int32_t TakeError() override;
  void Submit(const TaskRecord* record) override;
  // Called only by the owner, while no other thread uses the pool. A thread that cannot be started sets
  // the error word and ends the growth; an allocation failure raises std::bad_alloc.
  void SetThreadCount(int32_t count) override;
  int32_t GetThreadCount() override;

  // Runs one pending task on the calling thread when it is a worker of this pool: the oldest with `key`
  // (the caller's last key when `key` is 0), else the oldest. 1 when a task ran, else 0.
  int RunPending(uint64_t key);
  // Runs the oldest pending task that carries `key` on the calling thread, whichever thread it is; 1 when
  // one ran, 0 when none is pending.
  int RunPendingKeyed(uint64_t key);
  // True when the calling thread is one of this pool's workers.
  bool IsWorkerThread() const;

 protected:
  // Starts a worker's thread; a stand-in can refuse it.
  virtual int CreateWorkerThread(OsThread* thread, OsThreadEntry entry, void* argument, OsThreadId* id);

 private:
  using WorkerVector = std::vector<ThreadPoolItem*, StlAllocatorT<ThreadPoolItem*>>;

  static int StartThread(void* pool, OsThread* thread, OsThreadEntry entry, void* argument, OsThreadId* id);
  void Construct(int32_t count);
  void RemoveLastWorker();
  const ThreadPoolItem* CallingWorker() const;

  WorkerVector workers_;
  TaskQueue queue_;
  int32_t defaultCount_;
  int32_t error_ = 0;
};

// Waits for `event` while lending the calling thread to `pool`: runs pending tasks as long as the event
// is clear and the queue holds any, then waits without limit. A thread that is not a worker of the pool
// only waits. A task still queued is thus never waited on by the only thread that could run it.
void WaitHelping(SharedThreadPool* pool, OsEvent* event);

}  // namespace tvh
