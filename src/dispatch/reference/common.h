// Helpers shared by the reference kernels.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace tvh::dispatch::ref {

// |x| for every difference of two 16-bit samples, x in -65535..65535.
inline constexpr int kAbsTableHalf = 65535;
constexpr std::array<uint32_t, 2 * kAbsTableHalf + 1> MakeAbsTable() {
  std::array<uint32_t, 2 * kAbsTableHalf + 1> table{};
  for (int v = 0; v <= kAbsTableHalf; ++v) {
    table[kAbsTableHalf + v] = static_cast<uint32_t>(v);
    table[kAbsTableHalf - v] = static_cast<uint32_t>(v);
  }
  return table;
}
inline constexpr std::array<uint32_t, 2 * kAbsTableHalf + 1> kAbsTableStorage = MakeAbsTable();
// Points at the middle entry: g_AbsTable[d] == |d|.
inline constexpr const uint32_t* g_AbsTable = kAbsTableStorage.data() + kAbsTableHalf;

inline uint32_t AbsDiff(int a, int b) {
  return g_AbsTable[a - b];
}

// Two's-complement arithmetic on 32 bits without undefined overflow.
inline int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

template <int kMax>
inline int Clip(int v) {
  return std::clamp(v, 0, kMax);
}

// Largest sample value that a kernel of this sample type and bit depth produces.
template <typename P, int kBitDepth>
inline constexpr int kMaxSample = (1 << kBitDepth) - 1;

}  // namespace tvh::dispatch::ref
