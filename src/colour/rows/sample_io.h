// Unaligned loads and stores of samples in the machine's byte order.
#pragma once

#include <cstdint>
#include <cstring>

namespace tvh::colour {

template <typename T>
inline T Load(const uint8_t* line, int32_t index) {
  T v;
  std::memcpy(&v, line + size_t(index) * sizeof(T), sizeof(T));
  return v;
}

template <typename T>
inline void Store(uint8_t* line, int32_t index, T v) {
  std::memcpy(line + size_t(index) * sizeof(T), &v, sizeof(T));
}

}  // namespace tvh::colour
