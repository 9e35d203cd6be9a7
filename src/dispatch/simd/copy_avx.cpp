// AVX block copies: 32-byte moves.
#include "dispatch/simd/copy_body.h"
#include "dispatch/simd/sets.h"

namespace tvh::dispatch::simd {

void InstallCopyAvx(Slots8& s) {
  s.CopyPacked8x8 = &CopyPacked<64, uint8_t>;
  s.CopyPacked16x16 = &CopyPacked<256, uint8_t>;
}

void InstallCopyAvx(Slots16& s, int) {
  s.CopyPacked4x4 = &CopyPacked<16, uint16_t>;
  s.CopyPacked8x8 = &CopyPacked<64, uint16_t>;
  s.CopyPacked16x16 = &CopyPacked<256, uint16_t>;
  // Sixteen words make 32 bytes, one move per row; the 8-bit overload leaves CopyW16 alone, since
  // a row there is only 16 bytes.
  s.CopyW16 = &CopyStrided<16, uint16_t>;
}

}  // namespace tvh::dispatch::simd
