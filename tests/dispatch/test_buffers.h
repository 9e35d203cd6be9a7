// Exact-size sample buffers for kernel tests: the allocation ends at the last sample a kernel may
// read, so an address checker reports every read beyond it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace tvh::dispatch::testing {

// Elements lo..hi around an origin that is 64-byte aligned.
template <typename T>
class Region {
 public:
  Region(ptrdiff_t lo, ptrdiff_t hi) {
    const ptrdiff_t perLine = 64 / static_cast<ptrdiff_t>(sizeof(T));
    lead_ = ((-lo + perLine - 1) / perLine) * perLine;
    count_ = static_cast<size_t>(lead_ + hi + 1);
    void* raw = nullptr;
    if (posix_memalign(&raw, 64, count_ * sizeof(T)) != 0) std::abort();
    base_ = static_cast<T*>(raw);
    std::memset(base_, 0, count_ * sizeof(T));
  }
  ~Region() { std::free(base_); }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;

  T* origin() { return base_ + lead_; }
  const T* origin() const { return base_ + lead_; }
  T* begin() { return base_; }
  T* end() { return base_ + count_; }
  size_t size() const { return count_; }

 private:
  T* base_ = nullptr;
  ptrdiff_t lead_ = 0;
  size_t count_ = 0;
};

// A strided block: rows top..bottom and columns left..right around the origin, readable exactly.
template <typename T>
Region<T> MakeBlock(int stride, int top, int bottom, int left, int right) {
  return Region<T>(static_cast<ptrdiff_t>(top) * stride + left,
                   static_cast<ptrdiff_t>(bottom) * stride + right);
}

enum class Fill { kRandom, kZero, kMax, kCheckerboard, kExtremes };
inline constexpr Fill kFills[] = {Fill::kRandom,   Fill::kZero,   Fill::kMax,   Fill::kCheckerboard,
                                  Fill::kExtremes, Fill::kRandom, Fill::kRandom};

template <typename T>
void FillSamples(T* first, T* last, Fill fill, int maxValue, std::mt19937& rng) {
  std::uniform_int_distribution<int> any(0, maxValue);
  size_t i = 0;
  for (T* p = first; p != last; ++p, ++i) {
    switch (fill) {
      case Fill::kRandom:
        *p = static_cast<T>(any(rng));
        break;
      case Fill::kZero:
        *p = 0;
        break;
      case Fill::kMax:
        *p = static_cast<T>(maxValue);
        break;
      case Fill::kCheckerboard:
        *p = static_cast<T>(((i ^ (i >> 4)) & 1) ? maxValue : 0);
        break;
      case Fill::kExtremes:
        *p = static_cast<T>((rng() & 1) ? maxValue : 0);
        break;
    }
  }
}

template <typename T>
void FillRegion(Region<T>& region, Fill fill, int maxValue, std::mt19937& rng) {
  FillSamples(region.begin(), region.end(), fill, maxValue, rng);
}

}  // namespace tvh::dispatch::testing
