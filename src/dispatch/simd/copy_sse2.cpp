// SSE2 copies, averages and single-list weighting.
#include "dispatch/simd/copy_body.h"
#include "dispatch/simd/sets.h"

namespace tvh::dispatch::simd {
namespace {

// The template arguments count samples, not bytes, so one list serves both sample types:
// CopyPacked<16, P> moves 16 bytes for uint8_t and 32 for uint16_t.
template <typename P>
void SetCopies(KernelSlots<P>& s) {
  s.CopyPacked4x4 = &CopyPacked<16, P>;
  s.CopyPacked8x8 = &CopyPacked<64, P>;
  s.CopyPacked16x16 = &CopyPacked<256, P>;
  s.CopyW4 = &CopyStrided<4, P>;
  s.CopyW8 = &CopyStrided<8, P>;
  s.CopyW16 = &CopyStrided<16, P>;
  s.AverageW4 = &AverageStrided<4, P>;
  s.AverageW8 = &AverageStrided<8, P>;
  s.AverageW16 = &AverageStrided<16, P>;
}

}  // namespace

void InstallCopySse2(Slots8& s) {
  SetCopies(s);
  // Width 8 fills one V128 register per row and width 16 takes two, so odd row counts work.
  s.WeightUniW8 = &WeightUni<V128, 8, 255, uint8_t>;
  s.WeightUniW16 = &WeightUni<V128, 16, 255, uint8_t>;
}

void InstallCopySse2(Slots16& s, int bitDepth) {
  SetCopies(s);
  // The bound is the clip maximum: 511 for depth 9, 1023 for every other value.
  if (bitDepth == 9) {
    s.WeightUniW8 = &WeightUni<V128, 8, 511, uint16_t>;
    s.WeightUniW16 = &WeightUni<V128, 16, 511, uint16_t>;
  } else {
    s.WeightUniW8 = &WeightUni<V128, 8, 1023, uint16_t>;
    s.WeightUniW16 = &WeightUni<V128, 16, 1023, uint16_t>;
  }
}

}  // namespace tvh::dispatch::simd
