// Reference block copies, rounded averages and explicit weighted prediction (8.4.2.3).
#pragma once

#include <cstdint>

#include "dispatch/reference/common.h"

namespace tvh::dispatch::ref {

// Sample by sample: the scalar definition that the vector copies are measured against.
template <int kCount, typename P>
void CopyPacked(P* dst, const P* src) {
  for (int i = 0; i < kCount; ++i) dst[i] = src[i];
}

template <int kWidth, typename P>
void CopyStrided(P* dst, const P* src, int32_t dstStride, int32_t srcStride, int32_t rows) {
  for (int y = 0; y < rows; ++y, dst += dstStride, src += srcStride) {
    for (int x = 0; x < kWidth; ++x) dst[x] = src[x];
  }
}

// dst may be the first source (in-place averaging with equal strides).
template <int kWidth, typename P>
void AverageStrided(P* dst, const P* a, const P* b, int32_t dstStride, int32_t srcStride, int32_t rows) {
  for (int y = 0; y < rows; ++y, dst += dstStride, a += srcStride, b += srcStride) {
    for (int x = 0; x < kWidth; ++x) dst[x] = static_cast<P>((a[x] + b[x] + 1) >> 1);
  }
}

// In place: ((x w + r) >> s) + o clipped to 0..kMax, in signed 32-bit arithmetic.
template <int kWidth, int kMax, typename P>
void WeightUni(P* block, int32_t rows, int32_t stride, int32_t weight, int32_t offset, int32_t round,
               int32_t shift) {
  for (int y = 0; y < rows; ++y, block += stride) {
    for (int x = 0; x < kWidth; ++x) {
      block[x] =
          static_cast<P>(Clip<kMax>(Add32(Add32(Mul32(block[x], weight), round) >> (shift & 31), offset)));
    }
  }
}

// ((a w0 + b w1 + r) >> s) + ((o0 + o1 + 1) >> 1) clipped to 0..kMax; dst may be the first source.
template <int kWidth, int kMax, typename P>
void WeightBi(P* dst, const P* a, const P* b, int32_t rows, int32_t stride, int32_t weight0, int32_t offset0,
              int32_t weight1, int32_t offset1, int32_t round, int32_t shift) {
  const int32_t offset = Add32(Add32(offset0, offset1), 1) >> 1;
  for (int y = 0; y < rows; ++y, dst += stride, a += stride, b += stride) {
    for (int x = 0; x < kWidth; ++x) {
      const int32_t sum = Add32(Add32(Mul32(a[x], weight0), Mul32(b[x], weight1)), round);
      dst[x] = static_cast<P>(Clip<kMax>(Add32(sum >> (shift & 31), offset)));
    }
  }
}

}  // namespace tvh::dispatch::ref
