// SSE2 interpolation kernels.
#include "dispatch/simd/mc_body.h"
#include "dispatch/simd/sets.h"

namespace tvh::dispatch::simd {

void InstallMcSse2(Slots8& s) {
  TV_SET_LUMA_W8(s, 255, uint8_t);
  s.McChromaW4 = &McChroma<V128, 4, uint8_t>;
  s.McChromaW8 = &McChroma<V128, 8, uint8_t>;
}

void InstallMcSse2(Slots16& s, int bitDepth) {
  // Nine-bit samples reach 2^9 - 1 = 511; any other depth takes the 10-bit maximum, 1023. Both
  // limits are constants at compile time.
  if (bitDepth == 9) {
    TV_SET_LUMA_W8(s, 511, uint16_t);
  } else {
    TV_SET_LUMA_W8(s, 1023, uint16_t);
  }
  s.McChromaW4 = &McChroma<V128, 4, uint16_t>;
}

}  // namespace tvh::dispatch::simd
