// The 4x4 scan kernels (byte-shuffle form of the AVX tier) against the standard's scan tables;
// returns the number of mismatches, so that no test framework code is compiled for AVX.
#define TV_SIMD_TIER avx
#include "core/transform/simd/residual_simd.h"

namespace tvh::transform {

int CheckScanKernels_avx() {
  int mismatches = 0;
  for (int field = 0; field < 2; ++field) {
    const uint8_t* scan = field ? h264::kField4x4 : h264::kZigzag4x4;
    alignas(16) int16_t block[16], pair[32];
    for (int i = 0; i < 16; ++i) block[i] = static_cast<int16_t>(100 + i);
    for (int i = 0; i < 32; ++i) pair[i] = static_cast<int16_t>(-i);
    (field ? avx::ScanField4x4 : avx::ScanZigzag4x4)(block);
    (field ? avx::ScanField4x4Pair : avx::ScanZigzag4x4Pair)(pair);
    for (int i = 0; i < 16; ++i) {
      const int x = scan[i] & 3, y = scan[i] >> 2;
      mismatches += block[i] != 100 + scan[i];
      mismatches += pair[i] != -(8 * y + x);
      mismatches += pair[16 + i] != -(8 * y + 4 + x);
    }
  }
  return mismatches;
}

}  // namespace tvh::transform
