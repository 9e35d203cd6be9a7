// SSE4 half-sample planes, residuals, the 16-bit residual bit estimate and intra fills.
#include "dispatch/simd/picture_body.h"
#include "dispatch/simd/sets.h"

namespace tvh::dispatch::simd {
namespace {

// P is deduced from the slots, so one body serves both sample sizes.
template <typename P>
void SetIntraFills(KernelSlots<P>& s) {
  s.IntraPredVertical8x8 = &IntraPredVertical<8, P>;
  s.IntraPredHorizontal8x8 = &IntraPredHorizontal<8, P>;
  s.IntraPredDc8x8 = &IntraPredDc<8, P>;
  s.IntraPredVertical16x16 = &IntraPredVertical<16, P>;
  s.IntraPredHorizontal16x16 = &IntraPredHorizontal<16, P>;
  s.IntraPredDc16x16 = &IntraPredDc<16, P>;
}

}  // namespace

// The residual bit estimate is not set here, as its kernel takes 16-bit samples only.
void InstallPictureSse4(Slots8& s) {
  s.HalfPelPlanes = &HalfPelPlanes<255, uint8_t>;
  s.Residual16x16 = &Residual16x16<uint8_t>;
  SetIntraFills(s);
}

// The depth is ignored because neither the estimate nor the fills clip to a maximum sample value.
void InstallPictureSse4(Slots16& s, int) {
  s.EstimateResidualBits8x8 = &EstimateResidualBits8x8_16;
  SetIntraFills(s);
}

}  // namespace tvh::dispatch::simd
