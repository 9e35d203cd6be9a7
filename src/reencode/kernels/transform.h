// Transform, quantisation and reconstruction kernels on 16-bit samples.
//
// The inverse side is that of H.264 clauses 8.5.12 and 8.5.13 exactly. The forward side and the quantiser
// are the engine's own: a division-based quantiser that works from the same scale tables as
// dequantisation. A scale table entry at (i, j) for parameter qP is LevelScale(qP % 6, i, j) << (qP / 6),
// weight included. Blocks are in raster order; area variants hold consecutive 4x4 blocks, block b of an
// 8x8 area at column 4 × (b & 1), row 4 × (b >> 1), blocks 4q to 4q + 3 of a 16x16 area in quadrant q.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvh::reencode {

extern const int16_t QuantNorm4x4[16];
extern const int16_t QuantNorm8x8[64];

void Fdct4x4_c(int32_t* values);
void Fdct8x8Blocks4x4_c(int32_t* values);
void Fdct16x16Blocks4x4_c(int32_t* values);
void Quant4x4_c(const int32_t* coefficients, const uint32_t* step, int16_t* out);
void Quant8x8Blocks4x4_c(const int32_t* coefficients, const uint32_t* step, int16_t* out);
void Quant16x16Blocks4x4_c(const int32_t* coefficients, const uint32_t* step, int16_t* out);
void FdctQuant4x4_c(int32_t* residual, const uint32_t* step, int16_t* out);
void FdctQuant8x8Blocks4x4_c(int32_t* residual, const uint32_t* step, int16_t* out);
void FdctQuant16x16Blocks4x4_c(int32_t* residual, const uint32_t* step, int16_t* out);
void FdctQuant8x8_c(int32_t* residual, const uint32_t* step, int16_t* out);
// Strides in samples.
void DequantIdctAdd4x4_c(const int16_t* levels, const uint32_t* scale, uint16_t* destination,
                         ptrdiff_t stride, uint32_t max);
// A 4x4 block whose DC coefficient `dc` is already dequantised (and may exceed 16 bits).
void DequantIdctAdd4x4Dc_c(const int16_t* levels, const uint32_t* scale, int32_t dc, uint16_t* destination,
                           ptrdiff_t stride, uint32_t max);
void DequantIdctAdd8x8Blocks4x4_c(const int16_t* levels, const uint32_t* scale, uint16_t* destination,
                                  ptrdiff_t stride, uint32_t max);
void DequantIdctAdd16x16Blocks4x4_c(const int16_t* levels, const uint32_t* scale, uint16_t* destination,
                                    ptrdiff_t stride, uint32_t max);
void DequantIdctAdd8x8_c(const int16_t* levels, const uint32_t* scale, uint16_t* destination,
                         ptrdiff_t stride, uint32_t max);
void ScaleLevels4x4_c(const int16_t* levels, const uint32_t* factors, int32_t* out);
void ScaleLevels8x8_c(const int16_t* levels, const uint32_t* factors, int32_t* out);

// DC transforms over the first coefficient of each 4x4 block of a macroblock's levels (16 values a block).
void LumaDcTransform4x4(int16_t* coefficients);    // 16 blocks
void ChromaDcTransform2x2(int16_t* coefficients);  // 4 blocks
void ChromaDcTransform2x4(int16_t* coefficients);  // 8 blocks

}  // namespace tvh::reencode
