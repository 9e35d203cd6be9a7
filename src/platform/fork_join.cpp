#include "platform/fork_join.h"

namespace tvh {

ForkJoin::ForkJoin(AllocFn alloc, FreeFn free, SharedThreadPool* pool, int32_t slots)
    : ForkJoin(CExtAllacator(alloc, free), pool, slots) {}

ForkJoin::ForkJoin(const CExtAllacator& alloc, SharedThreadPool* pool, int32_t slots)
    : CExtAllacator(alloc), pool_(pool), maxTasks_(slots > 0 ? slots : 0) {
  if (maxTasks_ == 0) return;
  events_ = static_cast<OsEvent**>(AllocateZeroed(sizeof(OsEvent*) * static_cast<size_t>(maxTasks_)));
  if (events_ == nullptr) error_ = 1;
}

ForkJoin::~ForkJoin() {
  if (events_ == nullptr) return;
  for (int32_t i = 0; i < maxTasks_; ++i) {
    if (events_[i] == nullptr) continue;
    EventDestroy(events_[i]);
    Free(events_[i]);
  }
  Free(events_);
}

int32_t ForkJoin::TakeError() {
  const int32_t error = error_;
  error_ = 0;
  return error;
}

int ForkJoin::Fork(TaskFn fn, void* arg, uint64_t affinityKey) {
  if (forked_ >= maxTasks_ || events_ == nullptr) return 0;
  OsEvent*& event = events_[forked_];
  if (event != nullptr) {
    EventReset(event);
  } else {
    event = static_cast<OsEvent*>(AllocateZeroed(sizeof(OsEvent)));
    if (event == nullptr || EventInit(event, 1, 0) != 0) {
      Free(event);
      event = nullptr;
      error_ = 1;
      return 0;
    }
  }
  const TaskRecord record{fn, arg, event, affinityKey, 0};
  forked_ += 1;
  pool_->Submit(&record);
  return 1;
}

int ForkJoin::TryJoin() {
  if (forked_ < 1) return 1;
  pool_->RunPending(0);
  for (int32_t i = 0; i < forked_; ++i) {
    if (EventWait(events_[i], 0) != kWaitOk) return 0;
  }
  forked_ = 0;
  return 1;
}

void ForkJoin::Join() {
  if (forked_ == 0) return;
  // Each slot is waited on while helping: a joiner that is a worker of the pool keeps running pending
  // tasks until its task is done or nothing is left to run, so its own task can never stay queued.
  for (int32_t i = 0; i < forked_; ++i) WaitHelping(pool_, events_[i]);
  forked_ = 0;
}

void ForkJoin::JoinKeyed(uint64_t affinityKey) {
  if (forked_ == 0) return;
  // Every task of the group was forked before this: one that is not queued any more has been taken.
  while (pool_ != nullptr && pool_->RunPendingKeyed(affinityKey) != 0) {
  }
  for (int32_t i = 0; i < forked_; ++i) EventWait(events_[i], -1);
  forked_ = 0;
}

}  // namespace tvh
