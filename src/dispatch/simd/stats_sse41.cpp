// SSE4 block statistics: zero-extending loads, 32-bit multiplies and unsigned packs.
#include "dispatch/simd/sets.h"
#include "dispatch/simd/stats_body.h"

namespace tvh::dispatch::simd {
namespace {

// Replaces only some statistics slots, using the same 128-bit templates compiled for this set.
// Neither installer assigns AccumulateCoeffEnergy8x8 or WeightSamples, so those slots keep their
// earlier values.
template <typename P>
void SetBlockStatistics(KernelSlots<P>& s) {
  s.Activity4x4 = &Activity<V128, 4, P>;
  s.Activity8x8 = &Activity<V128, 8, P>;
  s.Activity16x16 = &Activity<V128, 16, P>;
  s.MeanAndRange16x16 = &MeanAndRange16x16<V128, P>;
  s.MergePartitionCosts = &MergePartitionCosts;
}

}  // namespace

void InstallStatsSse4(Slots8& s) {
  SetBlockStatistics(s);
  s.WeightedCoeffSum8x8 = &WeightedCoeffSum16;
}

void InstallStatsSse4(Slots16& s, int) {
  SetBlockStatistics(s);
  // With SSE4.1, MulLow32 is one multiply instead of two and a shuffle.
  s.WeightedCoeffSum8x8 = &WeightedCoeffSum32;
  // Set here, not in the shared template, so the 8-bit slot is left alone.
  s.SumAbsDeviation = &SumAbsDeviation<V128, uint16_t>;
}

}  // namespace tvh::dispatch::simd
