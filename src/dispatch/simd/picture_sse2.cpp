// SSE2 half-sample planes, SSIM and residuals.
#include "dispatch/simd/picture_body.h"
#include "dispatch/simd/sets.h"

namespace tvh::dispatch::simd {

// The 8-bit SSIM slot goes through BlockSsim8, which drops two unused parameters; the 16-bit slot
// takes BlockSsimColumns directly.
void InstallPictureSse2(Slots8& s) {
  s.HalfPelPlanes = &HalfPelPlanes<255, uint8_t>;
  s.BlockSsim = &BlockSsim8;
  s.Residual16x16 = &Residual16x16<uint8_t>;
}

// The depth matters only to the half-sample planes, which clip to it.
void InstallPictureSse2(Slots16& s, int bitDepth) {
  s.HalfPelPlanes = bitDepth == 9 ? &HalfPelPlanes<511, uint16_t> : &HalfPelPlanes<1023, uint16_t>;
  s.BlockSsim = &BlockSsimColumns<uint16_t>;
  s.Residual16x16 = &Residual16x16<uint16_t>;
}

}  // namespace tvh::dispatch::simd
