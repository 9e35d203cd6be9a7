// 8x8 transforms compiled for one instruction set.
#include "dispatch/simd/sets.h"
#include "dispatch/simd/transform_body.h"

namespace tvh::dispatch::simd {

void InstallTransformAvx2(Slots8& s) {
  s.Fdct8x8 = &Fdct8x8_16;
}

void InstallTransformAvx2(Slots16&, int) {}

}  // namespace tvh::dispatch::simd
