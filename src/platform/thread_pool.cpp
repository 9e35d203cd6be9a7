/*
 * Runs submitted tasks on worker threads that share one queue, or on the caller when they cannot
 * be queued. The three constructors differ in allocator source and queue size, then all grow the
 * pool through SetThreadCount, the one place that creates workers. Submit pushes a record and
 * wakes an idle worker, while RunPending and RunPendingKeyed let other code pull records back out.
 * The worker list has no lock of its own, so resizing must not overlap any other use of the pool.
 */
#include "platform/thread_pool.h"

#include <new>

namespace tvh {

// The allocator base is built before the members, so their initialisers can already call
// allocator(). Workers start last because each one is handed the address of queue_.
SharedThreadPool::SharedThreadPool(AllocFn alloc, FreeFn free, int32_t affinity, int32_t count,
                                   int32_t defaultCount, uint64_t)
    : CExtAllacator(alloc, free),
      workers_(StlAllocatorT<ThreadPoolItem*>(allocator())),
      queue_(allocator(), kQueueRecords, affinity),
      defaultCount_(defaultCount) {
  Construct(count);
}

SharedThreadPool::SharedThreadPool(AllocFn alloc, FreeFn free, int32_t affinity, int32_t count,
                                   QueueRecords queueRecords, int32_t defaultCount)
    : CExtAllacator(alloc, free),
      workers_(StlAllocatorT<ThreadPoolItem*>(allocator())),
      queue_(allocator(), queueRecords.count, affinity),
      defaultCount_(defaultCount) {
  Construct(count);
}

SharedThreadPool::SharedThreadPool(const CExtAllacator& alloc, int32_t affinity, int32_t count,
                                   int32_t defaultCount)
    : CExtAllacator(alloc),
      workers_(StlAllocatorT<ThreadPoolItem*>(allocator())),
      queue_(allocator(), kQueueRecords, affinity),
      defaultCount_(defaultCount) {
  Construct(count);
}

void SharedThreadPool::Construct(int32_t count) {
  try {
    SetThreadCount(count);
  } catch (const std::bad_alloc&) {
    // The destructor does not run for an object whose constructor throws, so workers already
    // started must be removed here, while queue_ still exists.
    SetThreadCount(kNoWorkers);
    throw;
  }
}

SharedThreadPool::~SharedThreadPool() {
  // Every worker is told first, so that all of them wind down together; then each is joined.
  for (ThreadPoolItem* worker : workers_) worker->RequestStop();
  while (!workers_.empty()) RemoveLastWorker();
}

int32_t SharedThreadPool::TakeError() {
  const int32_t error = error_;
  error_ = 0;
  return error;
}

void SharedThreadPool::Submit(const TaskRecord* record) {
  // With no workers nothing would drain the queue, so that case is tested before the push.
  if (workers_.empty() || queue_.Push(record) == 0) {
    RunTaskInline(*record);
    return;
  }
  // One idle worker per queued record; a busy worker drains the queue before it sleeps.
  for (ThreadPoolItem* worker : workers_) {
    if (worker->WakeIfIdle()) return;
  }
}

void SharedThreadPool::RemoveLastWorker() {
  ThreadPoolItem* worker = workers_.back();
  workers_.pop_back();
  std::destroy_at(worker);
  FreeAligned(allocator(), worker);
}

// Virtual, but calls made during construction reach this version: an override takes effect only
// when SetThreadCount runs later.
int SharedThreadPool::CreateWorkerThread(OsThread* thread, OsThreadEntry entry, void* argument,
                                         OsThreadId* id) {
  return ThreadCreate(thread, entry, argument, id);
}

void SharedThreadPool::SetThreadCount(int32_t count) {
  if (count < kNoWorkers) throw std::bad_alloc();
  // With defaultCount_ 4, a count of 0 or -1 gives 4 workers, -2 gives none and 3 gives 3; -3 has
  // already thrown above.
  const size_t wanted = count == kNoWorkers ? 0
                        : (count == 0 || count == -1)
                            ? static_cast<size_t>(defaultCount_ > 0 ? defaultCount_ : 0)
                            : static_cast<size_t>(count);
  while (workers_.size() > wanted) RemoveLastWorker();
  // Reserving first means push_back below cannot reallocate and throw once a worker's thread is
  // running.
  workers_.reserve(wanted);
  while (workers_.size() < wanted) {
    void* block = AllocAligned(allocator(), sizeof(ThreadPoolItem));
    if (block == nullptr) throw std::bad_alloc();
    auto* worker = ::new (block) ThreadPoolItem(&queue_);
    // A worker whose thread the system refuses would never run: the pool reports it rather than
    // counting a worker that does not exist.
    if (!worker->valid() || !worker->Start(&SharedThreadPool::StartThread, this)) {
      std::destroy_at(worker);
      FreeAligned(allocator(), block);
      error_ = 1;
      return;
    }
    workers_.push_back(worker);
  }
}

int SharedThreadPool::StartThread(void* pool, OsThread* thread, OsThreadEntry entry, void* argument,
                                  OsThreadId* id) {
  return static_cast<SharedThreadPool*>(pool)->CreateWorkerThread(thread, entry, argument, id);
}

int32_t SharedThreadPool::GetThreadCount() {
  return static_cast<int32_t>(workers_.size());
}

const ThreadPoolItem* SharedThreadPool::CallingWorker() const {
  OsThreadId self{};
  ThreadGetCurrentId(&self);
  for (const ThreadPoolItem* worker : workers_) {
    if (ThreadIdEqual(&worker->threadId(), &self) != 0) return worker;
  }
  return nullptr;
}

bool SharedThreadPool::IsWorkerThread() const {
  return CallingWorker() != nullptr;
}

int SharedThreadPool::RunPending(uint64_t key) {
  const ThreadPoolItem* worker = CallingWorker();
  if (worker == nullptr) return 0;
  TaskRecord record;
  queue_.Lock();
  // Only the pop is done under the lock; the task runs from the local copy after the unlock, so a
  // long task does not hold up the queue.
  const int taken = queue_.Pop(&record, key != 0 ? key : worker->lastKey());
  queue_.Unlock();
  if (taken == 0) return 0;
  RunTaskInline(record);
  return 1;
}

int SharedThreadPool::RunPendingKeyed(uint64_t key) {
  if (!queue_.ready()) return 0;
  TaskRecord record;
  queue_.Lock();
  const int taken = queue_.PopKeyed(&record, key);
  queue_.Unlock();
  if (taken == 0) return 0;
  RunTaskInline(record);
  return 1;
}

void WaitHelping(SharedThreadPool* pool, OsEvent* event) {
  while (EventWait(event, 0) != kWaitOk) {
    if (pool == nullptr || pool->RunPending(0) == 0) break;
  }
  // Needed even after a successful poll: polling leaves the event set, so this wait is what
  // consumes an automatic-reset event.
  EventWait(event, -1);
}

}  // namespace tvh
