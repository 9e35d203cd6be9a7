// The processor's floating-point state around a conversion: the MMX state is cleared,
// and the rounding control is set to round-to-nearest and restored afterwards.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tvh::colour {

inline void ClearMmxState() {
#if defined(__MMX__) && defined(__x86_64__)
  __asm__ volatile("emms");
#endif
}

// Stores MXCSR into `save` and clears its rounding-control field (bits 13 and 14);
// exception masks, flags, flush-to-zero and denormals-are-zero stay as they were.
inline void SaveMxcsrRoundNearest(uint32_t* save) {
#if defined(__SSE2__)
  *save = _mm_getcsr();
  _mm_setcsr(*save & ~0x6000u);
#else
  *save = 0;
#endif
}

inline void RestoreMxcsr(const uint32_t* save) {
#if defined(__SSE2__)
  _mm_setcsr(*save);
#else
  (void)save;
#endif
}

}  // namespace tvh::colour
