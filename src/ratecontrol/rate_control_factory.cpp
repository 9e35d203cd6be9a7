// The factories: one strategy object per RCMode, and its clone for trial codings.
#include <new>

#include "ratecontrol/abr_rc.h"
#include "ratecontrol/intra_rc.h"
#include "ratecontrol/rate_control.h"
#include "ratecontrol/tqm_rc.h"

namespace tvh {
namespace {

// Builds each object in two steps: the mode picks the class to construct in the caller's memory,
// then Init or InitCopy fills in its state. Creating and cloning share the mode switch, and an
// update finishes the new object before it destroys the old one.
template <typename Strategy>
RateControl* Construct(const CExtAllacator& allocator) {
  void* block = allocator.Allocate(sizeof(Strategy));
  if (block == nullptr) return nullptr;
  return new (block) Strategy(allocator.allocFn(), allocator.freeFn());
}

RateControl* ConstructForMode(uint32_t mode, const CExtAllacator& allocator) {
  switch (static_cast<RateControlMode>(mode)) {
    case RateControlMode::kConstantQp:
      return Construct<ConstQ_RC>(allocator);
    case RateControlMode::kVbr:
    case RateControlMode::kCbr:
      return Construct<ABR_RC>(allocator);
    case RateControlMode::kTargetQuality:
      return Construct<TQM_RC>(allocator);
    case RateControlMode::kFixedSizeIntra:
      return Construct<Intra_RC>(allocator);
  }
  // The cast accepts numbers outside the enumeration, so a mode of 7 matches no case and ends
  // here.
  return nullptr;
}

}  // namespace

RateControl* CreateRateControl(AllocFn alloc, FreeFn free, const RateControlSequence& sequence) {
  if (sequence.settings == nullptr) return nullptr;
  RateControl* rc = ConstructForMode(sequence.settings->rc.RCMode, CExtAllacator(alloc, free));
  if (rc != nullptr) rc->Init(sequence);
  return rc;
}

RateControl* CloneRateControl(const RateControl* source) {
  if (source == nullptr) return nullptr;
  // The mode is read through the source's settings pointer, so the source must already be
  // initialised.
  RateControl* clone = ConstructForMode(source->GetBitRateMode(), source->allocator());
  if (clone == nullptr) return nullptr;
  clone->InitCopy(*source);
  // InitCopy returns nothing, so an incomplete ABR_RC copy shows only here.
  if (const auto* abr = dynamic_cast<const ABR_RC*>(clone); abr != nullptr && !abr->CopyComplete()) {
    RateControl::Destroy(clone);
    return nullptr;
  }
  return clone;
}

RateControl* UpdateRateControl(RateControl* current, const RateControlSequence& sequence) {
  if (current == nullptr || sequence.settings == nullptr) return nullptr;
  // Modes are compared, not classes: going from 1 to 2 replaces one ABR_RC with another.
  if (static_cast<int32_t>(current->GetBitRateMode()) == sequence.settings->rc.RCMode) {
    current->Reconfigure(sequence);
    return current;
  }
  RateControl* replacement = CreateRateControl(current->allocFn(), current->freeFn(), sequence);
  if (replacement == nullptr) return nullptr;
  // Must follow the Init inside CreateRateControl and precede Destroy, which ends the state read
  // here.
  replacement->GetHrdState()->CarryStateFrom(*current->GetHrdState());
  RateControl::Destroy(current);
  return replacement;
}

}  // namespace tvh
