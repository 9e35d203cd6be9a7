// 8x8 transforms compiled for one instruction set.
#include "dispatch/simd/sets.h"
#include "dispatch/simd/transform_body.h"

namespace tvh::dispatch::simd {

void InstallTransformSse2(Slots8& s) {
  s.Fdct8x8 = &Fdct8x8_16;
  s.Idct8x8 = &Idct8x8_16;
}

void InstallTransformSse2(Slots16& s, int) {
  s.Fdct8x8 = &Fdct8x8_32;
  s.Idct8x8 = &Idct8x8_32;
}

}  // namespace tvh::dispatch::simd
