// Residuals, sums of absolute differences, explicit weighted prediction, copies and the sum of absolute
// levels on 16-bit samples. Strides count samples, except for weighted prediction, whose stride counts bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tvh::reencode {

// Entry d + 1024 is |d| for d from −1024 to 1023 (differences of samples of at most 10 bits).
inline constexpr auto AbsDiffTable = [] {
  std::array<int16_t, 2048> table{};
  for (int i = 0; i < 2048; ++i) table[i] = static_cast<int16_t>(i < 1024 ? 1024 - i : i - 1024);
  return table;
}();

void Residual4x4_c(const uint16_t* source, ptrdiff_t sourceStride, const uint16_t* prediction,
                   ptrdiff_t predictionStride, int32_t* out);
// Four 4x4 blocks of 16 values: top-left, top-right, bottom-left, bottom-right.
void Residual8x8Blocks4x4_c(const uint16_t* source, ptrdiff_t sourceStride, const uint16_t* prediction,
                            ptrdiff_t predictionStride, int32_t* out);
// Sixteen 4x4 blocks in z-order: blocks 4q to 4q + 3 in 8x8 quadrant q.
void Residual16x16Blocks4x4_c(const uint16_t* source, ptrdiff_t sourceStride, const uint16_t* prediction,
                              ptrdiff_t predictionStride, int32_t* out);
void Residual8x8_c(const uint16_t* source, ptrdiff_t sourceStride, const uint16_t* prediction,
                   ptrdiff_t predictionStride, int32_t* out);

uint32_t Sad4_c(const uint16_t* a, ptrdiff_t strideA, const uint16_t* b, ptrdiff_t strideB, int rows);
uint32_t Sad8_c(const uint16_t* a, ptrdiff_t strideA, const uint16_t* b, ptrdiff_t strideB, int rows);
uint32_t Sad16_c(const uint16_t* a, ptrdiff_t strideA, const uint16_t* b, ptrdiff_t strideB, int rows);

// x = Clip(((x × weight + 2^(d − 1)) >> d) + offset) in place (H.264 8.4.2.3.2 for one list).
void WeightedPred4_c(int32_t weight, int32_t offset, uint32_t log2Denominator, uint16_t* block,
                     ptrdiff_t strideBytes, int rows, int32_t max);
void WeightedPred8_c(int32_t weight, int32_t offset, uint32_t log2Denominator, uint16_t* block,
                     ptrdiff_t strideBytes, int rows, int32_t max);
void WeightedPred16_c(int32_t weight, int32_t offset, uint32_t log2Denominator, uint16_t* block,
                      ptrdiff_t strideBytes, int rows, int32_t max);

void Copy8_c(const uint16_t* source, ptrdiff_t sourceStride, uint16_t* destination,
             ptrdiff_t destinationStride, int rows);
void Copy16_c(const uint16_t* source, ptrdiff_t sourceStride, uint16_t* destination,
              ptrdiff_t destinationStride, int rows);

uint32_t SumAbsCoeffs_c(const int16_t* values, int32_t count);

}  // namespace tvh::reencode
