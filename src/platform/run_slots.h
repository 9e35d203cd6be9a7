// Run slots: how many workers of a pool compute at once. A pool may keep more workers than it has slots,
// so that a worker blocked inside a task (a row waiting for the row above or for its references, a join)
// lends its slot to one that can run: as many threads compute as the host asked for, and those that
// wait hold none, so a task that waits no longer keeps a queued one from running.
#pragma once

#include <cstdint>
#include <semaphore>

namespace tvh {

class RunSlots {
 public:
  explicit RunSlots(int32_t count) : count_(count > 0 ? count : 1), free_(count_) {}
  RunSlots(const RunSlots&) = delete;
  RunSlots& operator=(const RunSlots&) = delete;

  int32_t count() const { return count_; }
  // Blocks until a slot is free and makes the calling thread its holder.
  void Take();
  // Gives back the slot that the calling thread holds.
  void Give();
  // The slots of which the calling thread holds one, or null.
  static RunSlots* HeldByCaller();

 private:
  int32_t count_;
  std::counting_semaphore<> free_;
};

// A scope around a wait that may be long: the calling worker's run slot, if it holds one, goes to another
// worker of its pool meanwhile and is taken back before the scope ends.
class LentRunSlot {
 public:
  LentRunSlot();
  ~LentRunSlot();
  LentRunSlot(const LentRunSlot&) = delete;
  LentRunSlot& operator=(const LentRunSlot&) = delete;

 private:
  RunSlots* slots_;
};

}  // namespace tvh
