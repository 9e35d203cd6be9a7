// Source denoiser: per 8x8 block a forward integer DCT, a frequency-dependent threshold on every
// coefficient but the DC (small ones removed, middle ones shrunk, large ones kept) and the inverse
// DCT written back over the source. Each encoder instance owns one Denoiser: its kernel choice and
// its two cached threshold tables.
#pragma once

#include <cstdint>

#include "platform/cpu_features.h"

namespace tvh::transform {

// Coefficient of horizontal frequency u and vertical frequency k at entry 8u + k.
using DenoiseForwardFn = void (*)(const uint8_t* samples, int16_t* coefficients, int32_t stride);
using DenoiseInverseFn = void (*)(uint8_t* samples, const int16_t* coefficients, int32_t stride);
using DenoiseThresholdFn = void (*)(int16_t* coefficients, const uint16_t* table);

// Reference members.
void DenoiseForwardDct8x8(const uint8_t* samples, int16_t* coefficients, int32_t stride);
void DenoiseInverseDct8x8(uint8_t* samples, const int16_t* coefficients, int32_t stride);
void DenoiseThresholdCoefs(int16_t* coefficients, const uint16_t* table);
void DenoiseForwardDct8x8High(const uint16_t* samples, int16_t* coefficients, int32_t stride);
void DenoiseInverseDct8x8High(uint16_t* samples, const int16_t* coefficients, int32_t stride,
                              uint16_t maximum);

struct DenoiseKernels {
  DenoiseForwardFn forward = DenoiseForwardDct8x8;
  DenoiseInverseFn inverse = DenoiseInverseDct8x8;
  DenoiseThresholdFn threshold = DenoiseThresholdCoefs;
};

// Row u = 0..7: entries 0..7 the low thresholds for k = 0..7, entries 8..15 the high ones.
struct DenoiseThresholdTable {
  alignas(16) uint16_t rows[8][16];
};

// The SSE2 members.
void InstallDenoiseSse2(DenoiseKernels* kernels);

struct DenoiseThresholdCache {
  struct Entry {
    uint32_t strength = 0;  // 0: empty
    uint32_t bitDepth = 0;
    DenoiseThresholdTable table = {};
  };
  bool kernelsChosen = false;
  Entry entries[2];
};

struct Denoiser {
  DenoiseKernels kernels;
  DenoiseThresholdCache cache;
};

// Chooses the kernels on the first call (SSE2 when `features`, limited by the CPU level, has it), then fills
// a cache entry for (strength, bit depth): entry 0 when empty, else entry 1 when empty, else both are emptied
// and entry 0 is taken. Returns the entry; 0 also when nothing was built (strength 0, depth below 8).
uint32_t BuildDenoiseThresholds(Denoiser* denoiser, uint32_t strength, uint32_t bitDepth,
                                const CpuFeatures* features);

// The thresholds of (strength, bit depth), as the cache holds them.
void ComputeDenoiseThresholds(DenoiseThresholdTable* table, uint32_t strength, uint32_t bitDepth);

// Denoise the 8x8 block at `samples` in place; stride in samples. A table the cache lacks is
// computed for the call alone, so that coding never writes the cache.
void DenoiseBlock8x8(const Denoiser& denoiser, uint8_t* samples, int32_t stride, uint32_t strength);
// The same for 16-bit storage of `bitDepth`-bit samples (9 or 10): thresholds of that depth,
// clipped to its maximum.
void DenoiseBlock8x8High(const Denoiser& denoiser, uint16_t* samples, int32_t stride, uint32_t strength,
                         uint32_t bitDepth);

}  // namespace tvh::transform
