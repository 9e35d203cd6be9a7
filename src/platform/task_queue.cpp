/*
 * Holds pending pool tasks in a fixed ring and runs them on worker threads. Submitters push copies
 * of records under the queue mutex; a worker sleeps on its wake event, then pops and runs records
 * until the ring is empty. The worker's busy flag links the two sides: WakeIfIdle sets it, and Run
 * clears it while still holding the queue mutex. A worker's last affinity key steers its next pop
 * towards related work.
 */
#include "platform/task_queue.h"

#include <new>

namespace tvh {

void RunTaskInline(const TaskRecord& record) {
  record.fn(record.arg);
  if (record.doneEvent != nullptr) EventSet(record.doneEvent);
}

// ---- TaskQueue --------------------------------------------------------------------------------------

TaskQueue::TaskQueue(AllocFn alloc, FreeFn free, int32_t records, int32_t affinity)
    : CExtAllacator(alloc, free), capacity_(records >= 0 ? records + 1 : 1), affinity_(affinity) {
  // One ring entry always stays unused, so that a full ring differs from an empty one: 3 records
  // need a capacity of 4. A negative count gives capacity 1, and every push then reports full.
  Init();
}

TaskQueue::TaskQueue(const CExtAllacator& alloc, int32_t records, int32_t affinity)
    : CExtAllacator(alloc), capacity_(records >= 0 ? records + 1 : 1), affinity_(affinity) {
  Init();
}

void TaskQueue::Init() {
  ring_ = static_cast<TaskRecord*>(Allocate(sizeof(TaskRecord) * static_cast<size_t>(capacity_)));
  if (ring_ == nullptr) throw std::bad_alloc();
  MutexInit(&mutex_);
}

TaskQueue::~TaskQueue() {
  if (ring_ != nullptr) {
    MutexDestroy(&mutex_);
    Free(ring_);
  }
}

int TaskQueue::Push(const TaskRecord* record) {
  if (ring_ == nullptr) return 0;
  OsMutexGuard lock(&mutex_);
  if (Full()) return 0;
  ring_[tail_] = *record;
  tail_ = (tail_ + 1) % capacity_;
  return 1;
}

int TaskQueue::Pop(TaskRecord* out, uint64_t key) {
  if (Empty()) return 0;
  // When no record carries the key, control falls through to the oldest record, so affinity never
  // leaves a worker idle while work is queued.
  if (affinity_ != 0 && key != 0) {
    for (int32_t i = head_; i != tail_; i = (i + 1) % capacity_) {
      if (ring_[i].affinityKey == key) {
        *out = ring_[i];
        RemoveAt(i);
        return 1;
      }
    }
  }
  *out = ring_[head_];
  head_ = (head_ + 1) % capacity_;
  return 1;
}

int TaskQueue::PopKeyed(TaskRecord* out, uint64_t key) {
  for (int32_t i = head_; i != tail_; i = (i + 1) % capacity_) {
    if (ring_[i].affinityKey == key) {
      *out = ring_[i];
      RemoveAt(i);
      return 1;
    }
  }
  return 0;
}

// The record is dropped without being run and without its done event being set.
int TaskQueue::RemoveByArg(const void* arg) {
  if (ring_ == nullptr) return 0;
  OsMutexGuard lock(&mutex_);
  for (int32_t i = head_; i != tail_; i = (i + 1) % capacity_) {
    if (ring_[i].arg == arg) return RemoveAt(i);
  }
  return 0;
}

int TaskQueue::RemoveAt(int32_t index) {
  if (index == tail_) return 0;
  int32_t i = index;
  // Closes the gap by moving each later record back one place, then pulls the tail in. With
  // capacity 4, head 3 and tail 2, removing index 0 copies entry 1 to entry 0 and sets the tail to
  // 1.
  for (int32_t next = (i + 1) % capacity_; next != tail_; next = (next + 1) % capacity_) {
    ring_[i] = ring_[next];
    i = next;
  }
  tail_ = i;
  return 1;
}

// ---- ThreadPoolItem ---------------------------------------------------------------------------------

ThreadPoolItem::ThreadPoolItem(TaskQueue* queue) : queue_(queue) {
  if (MutexInit(&workerMutex_) != 0) return;
  // The event resets itself and starts unsignalled. A wake sent before the worker waits is kept,
  // so it is not lost.
  if (EventInit(&wakeEvent_, 0, 0) != 0) {
    MutexDestroy(&workerMutex_);
    return;
  }
  valid_ = true;
}

bool ThreadPoolItem::Start(ThreadCreator create, void* context) {
  if (!valid_) return false;
  return create(context, &thread_, &ThreadPoolItem::ThreadProc, this, &threadId_) == 0;
}

ThreadPoolItem::~ThreadPoolItem() {
  if (!valid_) return;
  if (running()) {
    RequestStop();
    // The thread must have ended before the event and mutex it uses are destroyed.
    ThreadJoin(&thread_, -1);
    ThreadClose(&thread_);
    ThreadHandleClear(&thread_);
  }
  EventDestroy(&wakeEvent_);
  MutexDestroy(&workerMutex_);
}

void ThreadPoolItem::RequestStop() {
  MutexLock(&workerMutex_);
  stop_.store(1);
  MutexUnlock(&workerMutex_);
  EventSet(&wakeEvent_);
}

bool ThreadPoolItem::WakeIfIdle() {
  MutexLock(&workerMutex_);
  if (busy_ != 0) {
    MutexUnlock(&workerMutex_);
    return false;
  }
  // Set here rather than by the woken thread, so that a second submitter already sees this worker
  // as taken and can try another.
  busy_ = 1;
  MutexUnlock(&workerMutex_);
  EventSet(&wakeEvent_);
  return true;
}

void* ThreadPoolItem::ThreadProc(void* self) {
  static_cast<ThreadPoolItem*>(self)->Run();
  return nullptr;
}

void ThreadPoolItem::Run() {
  for (;;) {
    EventWait(&wakeEvent_, waitTimeout_);
    for (;;) {
      // Checked before each pop: a stop lets the running task finish but leaves queued records in
      // the ring.
      if (stop_.load() != 0) return;
      queue_->Lock();
      TaskRecord record;
      if (queue_->Pop(&record, lastKey_) == 0) {
        // Cleared under the queue mutex: a submitter that pushed under it either still sees this worker
        // busy (and the worker finds the record) or sees it idle and wakes it.
        MutexLock(&workerMutex_);
        busy_ = 0;
        MutexUnlock(&workerMutex_);
        queue_->Unlock();
        break;
      }
      queue_->Unlock();
      // Remembered before the task runs; the next pop prefers a record with the same key.
      lastKey_ = record.affinityKey;
      const int result = record.fn(record.arg);
      // With keepPending 1, a result of 0 sets the event and a result of 3 leaves it unset; with
      // keepPending 0 both set it.
      if (record.doneEvent != nullptr && !(record.keepPending != 0 && result != 0))
        EventSet(record.doneEvent);
    }
  }
}

}  // namespace tvh
