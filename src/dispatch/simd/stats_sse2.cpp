// SSE2 block statistics, coefficient sums, runs and the cost merge.
#include "dispatch/simd/sets.h"
#include "dispatch/simd/stats_body.h"

namespace tvh::dispatch::simd {
namespace {

// Fills every statistics slot these files use with 128-bit kernels, the shared ones here and the
// width-dependent ones in the two installers.
template <typename P>
void SetBlockStatistics(KernelSlots<P>& s) {
  s.Activity4x4 = &Activity<V128, 4, P>;
  s.Activity8x8 = &Activity<V128, 8, P>;
  s.Activity16x16 = &Activity<V128, 16, P>;
  s.MeanAndRange16x16 = &MeanAndRange16x16<V128, P>;
  s.SumAbsDeviation = &SumAbsDeviation<V128, P>;
  // Costs are uint16_t at either sample width, so one untemplated kernel serves both tables.
  s.MergePartitionCosts = &MergePartitionCosts;
}

}  // namespace

void InstallStatsSse2(Slots8& s) {
  SetBlockStatistics(s);
  s.WeightedCoeffSum8x8 = &WeightedCoeffSum16;
  s.AccumulateCoeffEnergy8x8 = &AccumulateCoeffEnergy16;
  // Stays in 16-bit lanes while weight and rounding are small: 255 * 128 + 127 = 32767 just fits.
  // Other parameters take the 32-bit path.
  s.WeightSamples = &WeightSamples8<V128>;
}

void InstallStatsSse2(Slots16& s, int) {
  SetBlockStatistics(s);
  s.WeightedCoeffSum8x8 = &WeightedCoeffSum32;
  // Halves each coefficient before squaring, so 5 adds 2 * 2 = 4.
  s.AccumulateCoeffEnergy8x8 = &AccumulateCoeffEnergy32;
  s.WeightSamples = &WeightSamples16<V128>;
}

}  // namespace tvh::dispatch::simd
