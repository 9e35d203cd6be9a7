// Feature bits that select the vector tiers of the transform kernels, as the processor's feature
// word carries them once limited by the settings' CPU level.
#pragma once

#include <cstdint>

namespace tvh::transform {

inline constexpr uint32_t kCpuSse2 = 0x2000;
inline constexpr uint32_t kCpuSsse3 = 0x20000;
inline constexpr uint32_t kCpuAvx = 0x200000;
inline constexpr uint32_t kCpuAvx2 = 0x800000;

inline bool HasFeature(uint32_t features, uint32_t bit) {
  return (features & bit) == bit;
}

}  // namespace tvh::transform
