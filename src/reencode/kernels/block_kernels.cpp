/*
 * Plain C++ block operations on 16-bit samples: templates carry the block size, and the exported
 * functions instantiate them for fixed sizes. The residuals of larger areas are built from 4x4
 * blocks, so their output is grouped by block and not by picture row.
 */
#include "reencode/kernels/block_kernels.h"

#include <cstring>

namespace tvh::reencode {

namespace {

// Widening before the subtraction keeps the sign of the difference. The output is packed, kSize
// values per row, whatever the input strides are.
template <int kSize>
void Residual(const uint16_t* s, ptrdiff_t ss, const uint16_t* p, ptrdiff_t ps, int32_t* out) {
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) out[kSize * y + x] = int32_t{s[y * ss + x]} - int32_t{p[y * ps + x]};
  }
}

template <int kWidth>
uint32_t Sad(const uint16_t* a, ptrdiff_t sa, const uint16_t* b, ptrdiff_t sb, int rows) {
  uint32_t sum = 0;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Differences beyond the table (samples above 10 bits) are taken directly.
      const int32_t d = int32_t{a[y * sa + x]} - int32_t{b[y * sb + x]};
      // A difference of −5 reads entry 1019, which is 5. The range test has to come first, as the
      // table ends at index 2047.
      sum += (d >= -1024 && d < 1024) ? static_cast<uint32_t>(AbsDiffTable[d + 1024])
                                      : static_cast<uint32_t>(d < 0 ? -d : d);
    }
  }
  return sum;
}

template <int kWidth>
void WeightedPred(int32_t w, int32_t o, uint32_t denominator, uint16_t* block, ptrdiff_t strideBytes,
                  int rows, int32_t max) {
  // The mask keeps the shift count below 32. With d = 0 there is no rounding term, because 1 << (d
  // − 1) would then shift by a huge unsigned count, which is undefined.
  const uint32_t d = denominator & 31;
  const int32_t half = d ? int32_t{1} << (d - 1) : 0;
  for (int y = 0; y < rows; ++y) {
    uint16_t* row = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(block) + y * strideBytes);
    for (int x = 0; x < kWidth; ++x) {
      // Sample 100 with weight 40, d = 5 and offset 3: (4000 + 16) >> 5 = 125, plus 3 gives 128.
      // The offset is added after the shift, so it is in sample units.
      const int32_t t = ((int32_t{row[x]} * w + half) >> d) + o;
      row[x] = static_cast<uint16_t>(t < 1 ? 0 : t > max ? max : t);
    }
  }
}

template <int kWidth>
void Copy(const uint16_t* s, ptrdiff_t ss, uint16_t* d, ptrdiff_t ds, int rows) {
  // Strides may differ, but a source row must not overlap its destination row, as memcpy requires.
  for (int y = 0; y < rows; ++y) std::memcpy(d + y * ds, s + y * ss, kWidth * sizeof(uint16_t));
}

}  // namespace

void Residual4x4_c(const uint16_t* s, ptrdiff_t ss, const uint16_t* p, ptrdiff_t ps, int32_t* out) {
  Residual<4>(s, ss, p, ps, out);
}

void Residual8x8Blocks4x4_c(const uint16_t* s, ptrdiff_t ss, const uint16_t* p, ptrdiff_t ps, int32_t* out) {
  for (int b = 0; b < 4; ++b) {
    const int x = 4 * (b & 1), y = 4 * (b >> 1);
    // Block 3 starts at sample (4, 4) and fills out[48] to out[63].
    Residual<4>(s + y * ss + x, ss, p + y * ps + x, ps, out + 16 * b);
  }
}

void Residual16x16Blocks4x4_c(const uint16_t* s, ptrdiff_t ss, const uint16_t* p, ptrdiff_t ps,
                              int32_t* out) {
  for (int q = 0; q < 4; ++q) {
    const int x = 8 * (q & 1), y = 8 * (q >> 1);
    // Quadrant 2 starts at sample (0, 8) and fills 64 values from out[128], itself split into four
    // blocks.
    Residual8x8Blocks4x4_c(s + y * ss + x, ss, p + y * ps + x, ps, out + 64 * q);
  }
}

void Residual8x8_c(const uint16_t* s, ptrdiff_t ss, const uint16_t* p, ptrdiff_t ps, int32_t* out) {
  Residual<8>(s, ss, p, ps, out);
}

uint32_t Sad4_c(const uint16_t* a, ptrdiff_t sa, const uint16_t* b, ptrdiff_t sb, int rows) {
  return Sad<4>(a, sa, b, sb, rows);
}
uint32_t Sad8_c(const uint16_t* a, ptrdiff_t sa, const uint16_t* b, ptrdiff_t sb, int rows) {
  return Sad<8>(a, sa, b, sb, rows);
}
uint32_t Sad16_c(const uint16_t* a, ptrdiff_t sa, const uint16_t* b, ptrdiff_t sb, int rows) {
  return Sad<16>(a, sa, b, sb, rows);
}

void WeightedPred4_c(int32_t w, int32_t o, uint32_t d, uint16_t* block, ptrdiff_t stride, int rows,
                     int32_t max) {
  WeightedPred<4>(w, o, d, block, stride, rows, max);
}
void WeightedPred8_c(int32_t w, int32_t o, uint32_t d, uint16_t* block, ptrdiff_t stride, int rows,
                     int32_t max) {
  WeightedPred<8>(w, o, d, block, stride, rows, max);
}
void WeightedPred16_c(int32_t w, int32_t o, uint32_t d, uint16_t* block, ptrdiff_t stride, int rows,
                      int32_t max) {
  WeightedPred<16>(w, o, d, block, stride, rows, max);
}

void Copy8_c(const uint16_t* s, ptrdiff_t ss, uint16_t* d, ptrdiff_t ds, int rows) {
  Copy<8>(s, ss, d, ds, rows);
}
void Copy16_c(const uint16_t* s, ptrdiff_t ss, uint16_t* d, ptrdiff_t ds, int rows) {
  Copy<16>(s, ss, d, ds, rows);
}

uint32_t SumAbsCoeffs_c(const int16_t* values, int32_t count) {
  uint32_t sum = 0;
  // Each value is widened before it is negated, so −32768 counts as 32768. A count of zero or less
  // gives 0.
  for (int32_t i = 0; i < count; ++i)
    sum += static_cast<uint32_t>(values[i] < 0 ? -int32_t{values[i]} : values[i]);
  return sum;
}

}  // namespace tvh::reencode
