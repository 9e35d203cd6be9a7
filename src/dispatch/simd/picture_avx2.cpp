// Half-sample planes compiled for AVX2.
#include "dispatch/simd/picture_body.h"
#include "dispatch/simd/sets.h"

namespace tvh::dispatch::simd {

// This file's own copy of the template; with __AVX2__ defined it takes sixteen columns at a time.
void InstallPictureAvx2(Slots8& s) {
  s.HalfPelPlanes = &HalfPelPlanes<255, uint8_t>;
}

// Depth 9 clips at 511, other depths at 1023.
void InstallPictureAvx2(Slots16& s, int bitDepth) {
  s.HalfPelPlanes = bitDepth == 9 ? &HalfPelPlanes<511, uint16_t> : &HalfPelPlanes<1023, uint16_t>;
}

}  // namespace tvh::dispatch::simd
