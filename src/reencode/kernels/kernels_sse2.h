// The SSE2 set of the kernel table. Every member takes the arguments of its reference twin and gives the
// same result for samples of up to 14 bits: products and transforms run in 32-bit lanes (or in double
// precision where the reference divides or multiplies beyond 32 bits), so nothing wraps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "reencode/kernels/motion_compensation.h"

namespace tvh::reencode {

// Position kernels of the prediction front ends, entry fx + 4 · fy (luma) or dx + 8 · dy (chroma): from the
// support origin that the front end returns, with one stride in bytes for source and destination.
using LumaPositionKernel = void (*)(uint16_t* destination, const uint16_t* source, ptrdiff_t strideBytes,
                                    int rows, uint32_t sampleMax);
using ChromaPositionKernel = void (*)(const uint16_t* source, ptrdiff_t strideBytes, uint16_t* destination,
                                      int rows);
// The index takes the quarter-sample fractions, each 0 to 3: fx = 1, fy = 2 is entry 9. Luma
// kernels take the destination first, while the chroma ones take the source first.
extern const std::array<LumaPositionKernel, 16> McLuma4Positions_sse2;
extern const std::array<LumaPositionKernel, 16> McLuma8Positions_sse2;
extern const std::array<LumaPositionKernel, 16> McLuma16Positions_sse2;
// The eighth-sample fractions run from 0 to 7, so dx = 3, dy = 5 is entry 43. There is no sample
// maximum in this form: the bilinear weights of H.264 chroma are non-negative and add up to 64, so
// the result cannot exceed its inputs.
extern const std::array<ChromaPositionKernel, 64> McChroma2Positions_sse2;
extern const std::array<ChromaPositionKernel, 64> McChroma4Positions_sse2;
extern const std::array<ChromaPositionKernel, 64> McChroma8Positions_sse2;

// x and y are in quarter samples and may point outside the picture, as in the reference twin,
// which splits them into whole part and fraction. The destination has no stride of its own; the
// twin steps it by ref.strideBytes.
void McLuma4_sse2(const PlaneComponent& ref, int32_t x, int32_t y, uint16_t* destination, int32_t rows);
void McLuma8_sse2(const PlaneComponent& ref, int32_t x, int32_t y, uint16_t* destination, int32_t rows);
void McLuma16_sse2(const PlaneComponent& ref, int32_t x, int32_t y, uint16_t* destination, int32_t rows);
// Here x and y count eighths of a chroma sample; the low three bits are the fraction. As for luma,
// the destination is laid out with the reference plane's stride.
void McChroma2_sse2(const PlaneComponent& ref, int32_t x, int32_t y, uint16_t* destination, int32_t rows);
void McChroma4_sse2(const PlaneComponent& ref, int32_t x, int32_t y, uint16_t* destination, int32_t rows);
void McChroma8_sse2(const PlaneComponent& ref, int32_t x, int32_t y, uint16_t* destination, int32_t rows);

// The block is both input and output, and its stride is in bytes, unlike the sample strides of the
// SAD, copy and residual kernels below. Passing a sample stride here would address the wrong rows.
void WeightedPred4_sse2(int32_t weight, int32_t offset, uint32_t log2Denominator, uint16_t* block,
                        ptrdiff_t strideBytes, int rows, int32_t max);
void WeightedPred8_sse2(int32_t weight, int32_t offset, uint32_t log2Denominator, uint16_t* block,
                        ptrdiff_t strideBytes, int rows, int32_t max);
void WeightedPred16_sse2(int32_t weight, int32_t offset, uint32_t log2Denominator, uint16_t* block,
                         ptrdiff_t strideBytes, int rows, int32_t max);
// The two strides are independent, so blocks from differently laid out buffers can be compared. A
// 16x16 block of 14-bit samples sums to at most 256 * 16383 = 4194048, well within the result.
uint32_t Sad4_sse2(const uint16_t* a, ptrdiff_t strideA, const uint16_t* b, ptrdiff_t strideB, int rows);
uint32_t Sad8_sse2(const uint16_t* a, ptrdiff_t strideA, const uint16_t* b, ptrdiff_t strideB, int rows);
uint32_t Sad16_sse2(const uint16_t* a, ptrdiff_t strideA, const uint16_t* b, ptrdiff_t strideB, int rows);
void Copy8_sse2(const uint16_t* source, ptrdiff_t sourceStride, uint16_t* destination,
                ptrdiff_t destinationStride, int rows);
void Copy16_sse2(const uint16_t* source, ptrdiff_t sourceStride, uint16_t* destination,
                 ptrdiff_t destinationStride, int rows);
void Residual4x4_sse2(const uint16_t* source, ptrdiff_t sourceStride, const uint16_t* prediction,
                      ptrdiff_t predictionStride, int32_t* out);
// Has the same signature as Residual8x8_sse2 but its own slot in the table. The compiler accepts
// either in place of the other, so the choice must match the transform size used afterwards.
void Residual8x8Blocks4x4_sse2(const uint16_t* source, ptrdiff_t sourceStride, const uint16_t* prediction,
                               ptrdiff_t predictionStride, int32_t* out);
void Residual16x16Blocks4x4_sse2(const uint16_t* source, ptrdiff_t sourceStride, const uint16_t* prediction,
                                 ptrdiff_t predictionStride, int32_t* out);
void Residual8x8_sse2(const uint16_t* source, ptrdiff_t sourceStride, const uint16_t* prediction,
                      ptrdiff_t predictionStride, int32_t* out);
uint32_t SumAbsCoeffs_sse2(const int16_t* values, int32_t count);

// The transforms have a single buffer, which is both input and output; the residual is gone after
// the call.
void Fdct4x4_sse2(int32_t* values);
void Fdct8x8Blocks4x4_sse2(int32_t* values);
void Fdct16x16Blocks4x4_sse2(int32_t* values);
// The coefficients are const, so they can be quantised again with another step after one
// transform.
void Quant4x4_sse2(const int32_t* coefficients, const uint32_t* step, int16_t* out);
void Quant8x8Blocks4x4_sse2(const int32_t* coefficients, const uint32_t* step, int16_t* out);
void Quant16x16Blocks4x4_sse2(const int32_t* coefficients, const uint32_t* step, int16_t* out);
// Transform and quantiser in one call. The residual is not const, so a caller that still needs it
// must keep a copy.
void FdctQuant4x4_sse2(int32_t* residual, const uint32_t* step, int16_t* out);
void FdctQuant8x8Blocks4x4_sse2(int32_t* residual, const uint32_t* step, int16_t* out);
void FdctQuant16x16Blocks4x4_sse2(int32_t* residual, const uint32_t* step, int16_t* out);
void FdctQuant8x8_sse2(int32_t* residual, const uint32_t* step, int16_t* out);
// The destination is the only sample buffer passed, so it must hold the prediction before the call
// and holds the reconstruction after it. max is the largest sample value.
void DequantIdctAdd4x4_sse2(const int16_t* levels, const uint32_t* scale, uint16_t* destination,
                            ptrdiff_t stride, uint32_t max);
void DequantIdctAdd8x8Blocks4x4_sse2(const int16_t* levels, const uint32_t* scale, uint16_t* destination,
                                     ptrdiff_t stride, uint32_t max);
void DequantIdctAdd16x16Blocks4x4_sse2(const int16_t* levels, const uint32_t* scale, uint16_t* destination,
                                       ptrdiff_t stride, uint32_t max);
void DequantIdctAdd8x8_sse2(const int16_t* levels, const uint32_t* scale, uint16_t* destination,
                            ptrdiff_t stride, uint32_t max);
// Takes 16-bit levels and writes 32-bit values to a separate buffer, leaving the levels untouched.
void ScaleLevels4x4_sse2(const int16_t* levels, const uint32_t* factors, int32_t* out);
void ScaleLevels8x8_sse2(const int16_t* levels, const uint32_t* factors, int32_t* out);

}  // namespace tvh::reencode
