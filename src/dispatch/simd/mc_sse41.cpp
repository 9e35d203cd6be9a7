// SSE4 interpolation kernels: zero-extending loads.
#include "dispatch/simd/mc_body.h"
#include "dispatch/simd/sets.h"

namespace tvh::dispatch::simd {

void InstallMcSse4(Slots8& s) {
  s.McLumaW8QuarterH = &McLumaW8<LumaPosition::kQuarterH, 255, uint8_t>;
  s.McLumaW8HalfH = &McLumaW8<LumaPosition::kHalfH, 255, uint8_t>;
  s.McLumaW8QuarterV = &McLumaW8<LumaPosition::kQuarterV, 255, uint8_t>;
  s.McLumaW8QuarterDiag = &McLumaW8<LumaPosition::kQuarterDiag, 255, uint8_t>;
  s.McLumaW8HalfV = &McLumaW8<LumaPosition::kHalfV, 255, uint8_t>;
  s.McChromaW4 = &McChroma<V128, 4, uint8_t>;
  s.McChromaW8 = &McChroma<V128, 8, uint8_t>;
}

void InstallMcSse4(Slots16& s, int) {
  s.McChromaW4 = &McChroma<V128, 4, uint16_t>;
  s.McChromaW8 = &McChroma<V128, 8, uint16_t>;
}

}  // namespace tvh::dispatch::simd
