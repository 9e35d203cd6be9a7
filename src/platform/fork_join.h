// A bounded group of pool tasks and the wait for all of them. One ForkJoin belongs to one forking thread
// at a time; forks may nest (a forked task may fork and join a group of its own on the same pool).
#pragma once

#include <cstdint>

#include "platform/allocator.h"
#include "platform/thread.h"
#include "platform/thread_pool.h"

namespace tvh {

class ForkJoin : public CExtAllacator {
 public:
  // `slots`: the most tasks forked between two joins. A failed allocation sets the error word.
  ForkJoin(AllocFn alloc, FreeFn free, SharedThreadPool* pool, int32_t slots);
  ForkJoin(const CExtAllacator& alloc, SharedThreadPool* pool, int32_t slots);
  // The owner joins first: the slot events must outlive the tasks that set them.
  ~ForkJoin() override;
  ForkJoin(const ForkJoin&) = delete;
  ForkJoin& operator=(const ForkJoin&) = delete;

  // Returns the error word and clears it: non-zero when the slot array or an event could not be made.
  int32_t TakeError();

  // 1 when the task was handed to the pool (on a pool without free worker or with a full queue it has
  // then already run); 0 when every slot is in use or its event could not be made: the task does not run.
  int Fork(TaskFn fn, void* arg, uint64_t affinityKey);
  // 1 when every forked task has finished (the group is closed), 0 while one has not. Runs at most one
  // pending task when the caller is a worker of the pool.
  int TryJoin();
  // Returns once every forked task has finished, helping the pool meanwhile when the caller is one of
  // its workers; the group is then closed.
  void Join();
  // Like Join for a group whose every task was forked with `affinityKey` and ends on its own once taken:
  // the tasks still queued run here, and those that workers took are waited for without running other
  // work, which could keep the joiner long after its own tasks have finished.
  void JoinKeyed(uint64_t affinityKey);

  int32_t forked() const { return forked_; }
  int32_t slots() const { return maxTasks_; }
  SharedThreadPool* pool() const { return pool_; }

 private:
  SharedThreadPool* pool_;
  int32_t maxTasks_;
  int32_t forked_ = 0;
  OsEvent** events_ = nullptr;
  int32_t error_ = 0;
};

}  // namespace tvh
