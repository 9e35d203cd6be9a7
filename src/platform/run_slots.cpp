#include "platform/run_slots.h"

namespace tvh {

namespace {

// The slots of which this thread holds one: set by a worker for itself while it runs tasks, so that a
// wait deep inside a task finds the slot to lend without being handed its pool.
thread_local RunSlots* tHeldSlots = nullptr;

}  // namespace

void RunSlots::Take() {
  free_.acquire();
  tHeldSlots = this;
}

void RunSlots::Give() {
  tHeldSlots = nullptr;
  free_.release();
}

RunSlots* RunSlots::HeldByCaller() {
  return tHeldSlots;
}

LentRunSlot::LentRunSlot() : slots_(RunSlots::HeldByCaller()) {
  if (slots_ != nullptr) slots_->Give();
}

LentRunSlot::~LentRunSlot() {
  if (slots_ != nullptr) slots_->Take();
}

}  // namespace tvh
