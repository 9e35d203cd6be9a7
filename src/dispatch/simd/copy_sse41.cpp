// SSE4 two-list weighting, and the 8-bit single-list weighting in byte pairs.
#include "dispatch/simd/copy_body.h"
#include "dispatch/simd/sets.h"

namespace tvh::dispatch::simd {
namespace {

template <int kMax, typename P>
void SetBi(KernelSlots<P>& s) {
  s.WeightBiW4 = &WeightBi<V128, 4, kMax, P>;
  s.WeightBiW8 = &WeightBi<V128, 8, kMax, P>;
  s.WeightBiW16 = &WeightBi<V128, 16, kMax, P>;
}

}  // namespace

void InstallCopySse4(Slots8& s) {
  SetBi<255>(s);
  s.WeightUniW4 = &WeightUniBytes<V128, 4>;
  s.WeightUniW8 = &WeightUniBytes<V128, 8>;
  s.WeightUniW16 = &WeightUniBytes<V128, 16>;
}
void InstallCopySse4(Slots16& s, int bitDepth) {
  bitDepth == 9 ? SetBi<511>(s) : SetBi<1023>(s);
}

}  // namespace tvh::dispatch::simd
