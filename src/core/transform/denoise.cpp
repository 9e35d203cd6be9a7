/*
 * Denoises 8x8 blocks in place: a forward transform, a threshold step on each coefficient, and an
 * inverse transform that clips to the sample range. The transform arithmetic and the threshold
 * rule come from the implementation header; the code here orders the passes and the data.
 * BuildDenoiseThresholds chooses the kernels once and fills a cache of two threshold tables, which
 * the block functions search by strength and bit depth. On a miss they compute a table of their
 * own.
 */
#include "core/transform/denoise.h"

#include <algorithm>
#include <cmath>

#include "core/transform/denoise_impl.h"

namespace tvh::transform {
namespace {

template <typename Sample>
void Forward(const Sample* samples, int16_t* coefficients, int32_t stride) {
  int32_t y[8][8];  // y[j][k]: column j, vertical frequency k
  for (int j = 0; j < 8; ++j) {
    int32_t x[8];
    for (int r = 0; r < 8; ++r) x[r] = samples[r * stride + j];
    denoise::VerticalPass(x, y[j]);
  }
  // The second pass runs across the columns for one vertical frequency k. The output is stored
  // with horizontal frequency u as the row, an order that Inverse and the threshold table share.
  for (int k = 0; k < 8; ++k) {
    int32_t row[8], out[8];
    for (int j = 0; j < 8; ++j) row[j] = static_cast<int16_t>(y[j][k]);
    // Frequencies k and k + 4 share a factor row: 1 and 5 both use row 1.
    denoise::HorizontalPass(row, out, denoise::kDctFactors[k & 3]);
    for (int u = 0; u < 8; ++u) coefficients[8 * u + k] = static_cast<int16_t>(out[u]);
  }
}

template <typename Sample>
void Inverse(Sample* samples, const int16_t* coefficients, int32_t stride, int maximum) {
  int32_t z[8][8];  // z[k][x]
  // Undoes the passes in reverse order, across first and then down. Samples are written only in
  // the second loop.
  for (int k = 0; k < 8; ++k) {
    int32_t w[8];
    for (int u = 0; u < 8; ++u) w[u] = coefficients[8 * u + k];
    denoise::InverseFirstPass(w, z[k]);
  }
  for (int x = 0; x < 8; ++x) {
    int32_t col[8], out[8];
    for (int k = 0; k < 8; ++k) col[k] = z[k][x];
    denoise::InverseSecondPass(col, out);
    for (int r = 0; r < 8; ++r) samples[r * stride + x] = static_cast<Sample>(std::clamp(out[r], 0, maximum));
  }
}

// The result points into the cache, so a later BuildDenoiseThresholds can overwrite the table
// behind it.
const DenoiseThresholdTable* FindTable(const DenoiseThresholdCache& cache, uint32_t strength,
                                       uint32_t bitDepth) {
  for (const auto& entry : cache.entries)
    if (entry.strength == strength && entry.bitDepth == bitDepth) return &entry.table;
  return nullptr;
}

}  // namespace

void DenoiseForwardDct8x8(const uint8_t* samples, int16_t* coefficients, int32_t stride) {
  Forward(samples, coefficients, stride);
}
void DenoiseForwardDct8x8High(const uint16_t* samples, int16_t* coefficients, int32_t stride) {
  Forward(samples, coefficients, stride);
}
void DenoiseInverseDct8x8(uint8_t* samples, const int16_t* coefficients, int32_t stride) {
  Inverse(samples, coefficients, stride, 255);
}
void DenoiseInverseDct8x8High(uint16_t* samples, const int16_t* coefficients, int32_t stride,
                              uint16_t maximum) {
  Inverse(samples, coefficients, stride, maximum);
}

void DenoiseThresholdCoefs(int16_t* coefficients, const uint16_t* table) {
  for (int u = 0; u < 8; ++u)
    for (int k = 0; k < 8; ++k) {
      int16_t& c = coefficients[8 * u + k];
      // Each table row holds eight low and then eight high thresholds. For u = 2 and k = 3 they
      // are entries 35 and 43.
      c = denoise::Threshold(c, table[16 * u + k], table[16 * u + 8 + k]);
    }
}

void ComputeDenoiseThresholds(DenoiseThresholdTable* table, uint32_t strength, uint32_t bitDepth) {
  for (uint32_t u = 0; u < 8; ++u)
    for (uint32_t k = 0; k < 8; ++k) {
      const uint32_t m = std::max(u, k);
      uint32_t low = 0, high = 0;
      // The coefficient at u = k = 0 carries the block's mean level and keeps thresholds of 0.
      if (m != 0) {
        // Thresholds grow with the higher of the two frequencies. Strength 10 and m = 3 at 8 bits
        // give x = 91, t = 4, low 2 and high 10. Two more bits multiply x by 64 and so its cube
        // root by 4, as the samples grow.
        const uint32_t x = (m * strength * m + 1) << (3 * (bitDepth - 8));
        const uint32_t t = static_cast<uint32_t>(std::pow(static_cast<double>(x), 1.0 / 3.0));
        low = t / 2;
        high = 5 * t / 2;
      }
      table->rows[u][k] = static_cast<uint16_t>(low);
      table->rows[u][8 + k] = static_cast<uint16_t>(high);
    }
}

uint32_t BuildDenoiseThresholds(Denoiser* d, uint32_t strength, uint32_t bitDepth,
                                const CpuFeatures* features) {
  // Runs before the strength test, so even a call with strength 0 chooses the kernels; later calls
  // ignore the features.
  if (!d->cache.kernelsChosen) {
    d->kernels = {};
    if (cpu_features_has(features, CPU_SSE2)) InstallDenoiseSse2(&d->kernels);
    d->cache.kernelsChosen = true;
  }
  // Strength 0 marks a free cache entry and so cannot be stored. The 0 returned here is also a
  // valid index.
  if (strength == 0 || bitDepth < 8) return 0;
  auto& entries = d->cache.entries;
  uint32_t index = 0;
  // Takes the first free entry. When both are in use both are cleared, so a third build lands in
  // entry 0 and leaves entry 1 empty.
  if (entries[0].strength == 0)
    index = 0;
  else if (entries[1].strength == 0)
    index = 1;
  else
    entries[0] = entries[1] = {};
  ComputeDenoiseThresholds(&entries[index].table, strength, bitDepth);
  entries[index].strength = strength;
  entries[index].bitDepth = bitDepth;
  return index;
}

void DenoiseBlock8x8(const Denoiser& d, uint8_t* samples, int32_t stride, uint32_t strength) {
  DenoiseThresholdTable local;
  const DenoiseThresholdTable* table = FindTable(d.cache, strength, 8);
  // The denoiser is constant here, so a table computed on a miss is not kept and the next such
  // block computes it again.
  if (!table) {
    ComputeDenoiseThresholds(&local, strength, 8);
    table = &local;
  }
  alignas(64) int16_t coefficients[64];
  d.kernels.forward(samples, coefficients, stride);
  d.kernels.threshold(coefficients, &table->rows[0][0]);
  d.kernels.inverse(samples, coefficients, stride);
}

void DenoiseBlock8x8High(const Denoiser& d, uint16_t* samples, int32_t stride, uint32_t strength,
                         uint32_t bitDepth) {
  DenoiseThresholdTable local;
  const DenoiseThresholdTable* table = FindTable(d.cache, strength, bitDepth);
  if (!table) {
    ComputeDenoiseThresholds(&local, strength, bitDepth);
    table = &local;
  }
  alignas(64) int16_t coefficients[64];
  // The transforms are called directly at high bit depth; only the threshold step goes through the
  // kernel table.
  DenoiseForwardDct8x8High(samples, coefficients, stride);
  d.kernels.threshold(coefficients, &table->rows[0][0]);
  DenoiseInverseDct8x8High(samples, coefficients, stride, static_cast<uint16_t>((1u << bitDepth) - 1));
}

}  // namespace tvh::transform
