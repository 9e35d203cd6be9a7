// AVX2 block statistics: a 16-sample row per register.
#include "dispatch/simd/sets.h"
#include "dispatch/simd/stats_body.h"

namespace tvh::dispatch::simd {
namespace {

// Points the statistics slots at 256-bit kernels: both installers run this shared template first,
// then add the coefficient and weighting kernels that depend on sample width. MergePartitionCosts
// is not assigned, so that slot keeps its earlier value.
template <typename P>
void SetBlockStatistics(KernelSlots<P>& s) {
  s.Activity4x4 = &Activity<V256, 4, P>;
  s.Activity8x8 = &Activity<V256, 8, P>;
  s.Activity16x16 = &Activity<V256, 16, P>;
  s.MeanAndRange16x16 = &MeanAndRange16x16<V256, P>;
  s.SumAbsDeviation = &SumAbsDeviation<V256, P>;
}

}  // namespace

void InstallStatsAvx2(Slots8& s) {
  SetBlockStatistics(s);
  // Widens int16_t coefficients to 32 bits before taking magnitudes, so -32768 becomes exactly
  // 32768.
  s.WeightedCoeffSum8x8 = &WeightedCoeffSum16Avx2;
  s.AccumulateCoeffEnergy8x8 = &AccumulateCoeffEnergy16Avx2;
  s.WeightSamples = &WeightSamples8<V256>;
}

void InstallStatsAvx2(Slots16& s, int) {
  SetBlockStatistics(s);
  s.WeightedCoeffSum8x8 = &WeightedCoeffSum32Avx2;
  s.AccumulateCoeffEnergy8x8 = &AccumulateCoeffEnergy32Avx2;
  // The clip limit arrives with each call as maxValue, so the installer ignores its bit depth.
  s.WeightSamples = &WeightSamples16<V256>;
}

}  // namespace tvh::dispatch::simd
