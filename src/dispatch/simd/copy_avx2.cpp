// AVX2 averages and weighting: sixteen lanes, two half-width rows per register.
#include "dispatch/simd/copy_body.h"
#include "dispatch/simd/sets.h"

namespace tvh::dispatch::simd {
namespace {

template <int kMax, typename P>
void SetWeights(KernelSlots<P>& s) {
  s.WeightUniW8 = &WeightUni<V256, 8, kMax, P>;
  s.WeightUniW16 = &WeightUni<V256, 16, kMax, P>;
  s.WeightBiW8 = &WeightBi<V256, 8, kMax, P>;
  s.WeightBiW16 = &WeightBi<V256, 16, kMax, P>;
}

}  // namespace

void InstallCopyAvx2(Slots8& s) {
  s.AverageW8 = &AverageStrided<8, uint8_t>;
  s.AverageW16 = &AverageStrided<16, uint8_t>;
  SetWeights<255>(s);
  // Replaces the pointers SetWeights has just stored, so it must come after that call;
  // WeightUniBytes still falls back to the same 32-bit WeightUni when weight, offset or round is
  // out of range.
  s.WeightUniW8 = &WeightUniBytes<V256, 8>;
  s.WeightUniW16 = &WeightUniBytes<V256, 16>;
}

void InstallCopyAvx2(Slots16& s, int bitDepth) {
  s.AverageW16 = &AverageStrided<16, uint16_t>;
  if (bitDepth == 9) {
    SetWeights<511>(s);
    // TransformRows takes rows that fill a register or half of one, so width 4 needs V128, and an
    // even row count.
    s.WeightBiW4 = &WeightBi<V128, 4, 511, uint16_t>;
  } else {
    SetWeights<1023>(s);
    s.WeightBiW4 = &WeightBi<V128, 4, 1023, uint16_t>;
  }
}

}  // namespace tvh::dispatch::simd
