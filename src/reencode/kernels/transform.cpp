/*
 * Turns residual blocks into quantised levels and levels back into samples. On the way in, a block
 * is transformed in rows and columns, and each coefficient is divided by its own step with a norm
 * factor for its position. On the way back, levels are scaled, inverse transformed, rounded by 6
 * bits and added to the prediction that the destination already holds. Residuals, coefficients and
 * levels lie block after block, 16 or 64 values each, while the destination is a picture area
 * whose stride counts samples. The DC transforms work in place on the first value of each 16-value
 * block and leave the other values alone.
 */
#include "reencode/kernels/transform.h"

namespace tvh::reencode {

// Indexed like the coefficients, row by row. The factor is smaller where the row or column index
// is odd, as Forward4 weights those outputs by 2 and 1 and thereby makes them larger.
const int16_t QuantNorm4x4[16] = {128, 102, 128, 102, 102, 82, 102, 82, 128, 102, 128, 102, 102, 82, 102, 82};

namespace {

constexpr int16_t kNorm8x8Pattern[4][4] = {
    {128, 113, 205, 113}, {113, 100, 181, 100}, {205, 181, 328, 181}, {113, 100, 181, 100}};

// Origin of block b of a 16x16 area: quadrant b / 4, then position b % 4 within it.
inline int BlockColumn(int b) {
  // Block 6 is position 2 of quadrant 1: column 8 + 0 = 8 and, from BlockRow, row 0 + 4 = 4.
  return 8 * ((b >> 2) & 1) + 4 * (b & 1);
}
inline int BlockRow(int b) {
  return 8 * (b >> 3) + 4 * ((b >> 1) & 1);
}

void Forward4(int32_t* p, int step) {
  // Works in place with `step` 1 for a row and 4 for a column; all four inputs are consumed before
  // the first write. Inputs 1, 2, 3, 4 give 10, −7, 0, −1.
  const int32_t s03 = p[0] + p[3 * step], d03 = p[0] - p[3 * step];
  const int32_t s12 = p[step] + p[2 * step], d12 = p[step] - p[2 * step];
  p[0] = s03 + s12;
  p[step] = 2 * d03 + d12;
  p[2 * step] = s03 - s12;
  p[3 * step] = d03 - 2 * d12;
}

void Forward8(int32_t* p, int step) {
  int32_t x[8];
  // The shifts below drop low bits, so the 8x8 transform is not exactly linear: swapping the row
  // and column passes can change coefficients.
  for (int i = 0; i < 8; ++i) x[i] = p[i * step];
  const int32_t a0 = x[0] + x[7], a1 = x[1] + x[6], a2 = x[2] + x[5], a3 = x[3] + x[4];
  const int32_t b0 = a0 + a3, b1 = a1 + a2, b2 = a0 - a3, b3 = a1 - a2;
  const int32_t a4 = x[0] - x[7], a5 = x[1] - x[6], a6 = x[2] - x[5], a7 = x[3] - x[4];
  const int32_t b4 = a5 + a6 + (a4 + (a4 >> 1));
  const int32_t b5 = a4 - a7 - (a6 + (a6 >> 1));
  const int32_t b6 = a4 + a7 - (a5 + (a5 >> 1));
  const int32_t b7 = a5 - a6 + (a7 + (a7 >> 1));
  const int32_t y[8] = {b0 + b1, b4 + (b7 >> 2), b2 + (b3 >> 1), b5 + (b6 >> 2),
                        b0 - b1, b6 - (b5 >> 2), (b2 >> 1) - b3, (b4 >> 2) - b7};
  for (int i = 0; i < 8; ++i) p[i * step] = y[i];
}

void Inverse4(int32_t* p, int step) {
  const int32_t e0 = p[0] + p[2 * step], e1 = p[0] - p[2 * step];
  // The odd inputs are halved with truncation, so the result depends on the pass order. The
  // callers run the rows first, then the columns.
  const int32_t e2 = (p[step] >> 1) - p[3 * step], e3 = p[step] + (p[3 * step] >> 1);
  p[0] = e0 + e3;
  p[step] = e1 + e2;
  p[2 * step] = e1 - e2;
  p[3 * step] = e0 - e3;
}

// Clause 8.5.13.2 for one row or column of 8.
void Inverse8(int32_t* p, int step) {
  int32_t d[8];
  for (int i = 0; i < 8; ++i) d[i] = p[i * step];
  const int32_t a0 = d[0] + d[4], a4 = d[0] - d[4];
  const int32_t a2 = (d[2] >> 1) - d[6], a6 = d[2] + (d[6] >> 1);
  const int32_t b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
  // x + (x >> 1) is 1.5x with the fraction dropped. The order of shift and addition matters for
  // exact results: regrouping the terms under one shift would round differently.
  const int32_t a1 = -d[3] + d[5] - d[7] - (d[7] >> 1);
  const int32_t a3 = d[1] + d[7] - d[3] - (d[3] >> 1);
  const int32_t a5 = -d[1] + d[7] + d[5] + (d[5] >> 1);
  const int32_t a7 = d[3] + d[5] + d[1] + (d[1] >> 1);
  const int32_t b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2);
  const int32_t b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
  // The even part (b0, b2, b4, b6) and the odd part (b7, b5, b3, b1) combine as mirrored sums and
  // differences, so outputs i and 7 − i share the same pair.
  const int32_t y[8] = {b0 + b7, b2 + b5, b4 + b3, b6 + b1, b6 - b1, b4 - b3, b2 - b5, b0 - b7};
  for (int i = 0; i < 8; ++i) p[i * step] = y[i];
}

inline int16_t Quantise(int32_t c, uint32_t s, int32_t n) {
  if (c == 0) return 0;
  // Computes n · c / (2s) rounded to nearest, with ties towards zero: adding s − 1 with the sign
  // of c before the truncating division keeps the result symmetric. For n = 128, c = 64 and s =
  // 1000 this is (8192 + 999) / 2000 = 4, and c = −64 gives −4. The step must be non-zero, and the
  // quotient must fit 16 bits since the cast does not saturate.
  const int64_t r = c >= 0 ? int64_t{s} - 1 : -(int64_t{s} - 1);
  return static_cast<int16_t>((int64_t{n} * c + r) / (2 * int64_t{s}));
}

inline uint16_t AddClip(uint16_t prediction, int32_t residual, uint32_t max) {
  const int32_t v = int32_t{prediction} + residual;
  return static_cast<uint16_t>(v < 0 ? 0 : v > static_cast<int32_t>(max) ? max : v);
}

}  // namespace

// Each TV_ROW pair is one row of eight, so the 4x4 pattern repeats in both directions: entry (r,
// c) is the pattern's (r % 4, c % 4).
const int16_t QuantNorm8x8[64] = {
#define TV_ROW(i) kNorm8x8Pattern[i][0], kNorm8x8Pattern[i][1], kNorm8x8Pattern[i][2], kNorm8x8Pattern[i][3]
    TV_ROW(0), TV_ROW(0), TV_ROW(1), TV_ROW(1), TV_ROW(2), TV_ROW(2), TV_ROW(3), TV_ROW(3),
    TV_ROW(0), TV_ROW(0), TV_ROW(1), TV_ROW(1), TV_ROW(2), TV_ROW(2), TV_ROW(3), TV_ROW(3),
#undef TV_ROW
};

void Fdct4x4_c(int32_t* v) {
  // Forward4 has no shifts, so here the order of the passes does not affect the result.
  for (int row = 0; row < 4; ++row) Forward4(v + 4 * row, 1);
  for (int column = 0; column < 4; ++column) Forward4(v + column, 4);
}

void Fdct8x8Blocks4x4_c(int32_t* v) {
  for (int b = 0; b < 4; ++b) Fdct4x4_c(v + 16 * b);
}
void Fdct16x16Blocks4x4_c(int32_t* v) {
  for (int b = 0; b < 16; ++b) Fdct4x4_c(v + 16 * b);
}

void Quant4x4_c(const int32_t* c, const uint32_t* step, int16_t* out) {
  for (int k = 0; k < 16; ++k) out[k] = Quantise(c[k], step[k], QuantNorm4x4[k]);
}
void Quant8x8Blocks4x4_c(const int32_t* c, const uint32_t* step, int16_t* out) {
  // All blocks share the same 16 steps; only the coefficients and levels advance.
  for (int b = 0; b < 4; ++b) Quant4x4_c(c + 16 * b, step, out + 16 * b);
}
void Quant16x16Blocks4x4_c(const int32_t* c, const uint32_t* step, int16_t* out) {
  for (int b = 0; b < 16; ++b) Quant4x4_c(c + 16 * b, step, out + 16 * b);
}

void FdctQuant4x4_c(int32_t* residual, const uint32_t* step, int16_t* out) {
  // The residual keeps the row-transformed values; the columns are transformed in a copy.
  for (int row = 0; row < 4; ++row) Forward4(residual + 4 * row, 1);
  int32_t c[16];
  for (int k = 0; k < 16; ++k) c[k] = residual[k];
  for (int column = 0; column < 4; ++column) Forward4(c + column, 4);
  Quant4x4_c(c, step, out);
}
// Each block of `residual` is left with its row pass applied, so a caller that still needs the
// residual has to keep its own copy.
void FdctQuant8x8Blocks4x4_c(int32_t* residual, const uint32_t* step, int16_t* out) {
  for (int b = 0; b < 4; ++b) FdctQuant4x4_c(residual + 16 * b, step, out + 16 * b);
}
void FdctQuant16x16Blocks4x4_c(int32_t* residual, const uint32_t* step, int16_t* out) {
  for (int b = 0; b < 16; ++b) FdctQuant4x4_c(residual + 16 * b, step, out + 16 * b);
}

void FdctQuant8x8_c(int32_t* residual, const uint32_t* step, int16_t* out) {
  for (int row = 0; row < 8; ++row) Forward8(residual + 8 * row, 1);
  // As in the 4x4 version, the column pass runs on a copy and `residual` ends up holding the row
  // pass alone.
  int32_t c[64];
  for (int k = 0; k < 64; ++k) c[k] = residual[k];
  for (int column = 0; column < 8; ++column) Forward8(c + column, 8);
  for (int k = 0; k < 64; ++k) out[k] = Quantise(c[k], step[k], QuantNorm8x8[k]);
}

void DequantIdctAdd4x4_c(const int16_t* levels, const uint32_t* scale, uint16_t* dst, ptrdiff_t stride,
                         uint32_t max) {
  int32_t d[16];
  // The 64-bit product keeps the sign of the level; multiplying by the unsigned scale in 32 bits
  // would make negative levels wrap. A scale of 16 means a factor of 1. Level 4 at scale 256 gives
  // 64, which as the sole coefficient spreads to 64 everywhere and adds (64 + 32) >> 6 = 1 to each
  // sample.
  for (int k = 0; k < 16; ++k) d[k] = static_cast<int32_t>((int64_t{levels[k]} * scale[k] + 8) >> 4);
  for (int row = 0; row < 4; ++row) Inverse4(d + 4 * row, 1);
  for (int column = 0; column < 4; ++column) Inverse4(d + column, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x)
      dst[y * stride + x] = AddClip(dst[y * stride + x], (d[4 * y + x] + 32) >> 6, max);
  }
}

void DequantIdctAdd4x4Dc_c(const int16_t* levels, const uint32_t* scale, int32_t dc, uint16_t* dst,
                           ptrdiff_t stride, uint32_t max) {
  int32_t d[16];
  // The DC value arrives already scaled and enters the transform as it is; levels[0] and scale[0]
  // are not read.
  d[0] = dc;
  for (int k = 1; k < 16; ++k) d[k] = static_cast<int32_t>((int64_t{levels[k]} * scale[k] + 8) >> 4);
  for (int row = 0; row < 4; ++row) Inverse4(d + 4 * row, 1);
  for (int column = 0; column < 4; ++column) Inverse4(d + column, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x)
      dst[y * stride + x] = AddClip(dst[y * stride + x], (d[4 * y + x] + 32) >> 6, max);
  }
}

void DequantIdctAdd8x8Blocks4x4_c(const int16_t* levels, const uint32_t* scale, uint16_t* dst,
                                  ptrdiff_t stride, uint32_t max) {
  for (int b = 0; b < 4; ++b) {
    // Blocks 0 and 1 lie side by side, 2 and 3 below them. The factor 4 applies to rows, so the
    // offset is a multiple of the stride.
    DequantIdctAdd4x4_c(levels + 16 * b, scale, dst + 4 * (b >> 1) * stride + 4 * (b & 1), stride, max);
  }
}

void DequantIdctAdd16x16Blocks4x4_c(const int16_t* levels, const uint32_t* scale, uint16_t* dst,
                                    ptrdiff_t stride, uint32_t max) {
  for (int b = 0; b < 16; ++b) {
    DequantIdctAdd4x4_c(levels + 16 * b, scale, dst + BlockRow(b) * stride + BlockColumn(b), stride, max);
  }
}

void DequantIdctAdd8x8_c(const int16_t* levels, const uint32_t* scale, uint16_t* dst, ptrdiff_t stride,
                         uint32_t max) {
  int32_t d[64];
  // The 8x8 scale carries 6 fraction bits instead of 4, so 64 means a factor of 1 here.
  for (int k = 0; k < 64; ++k) d[k] = static_cast<int32_t>((int64_t{levels[k]} * scale[k] + 32) >> 6);
  for (int row = 0; row < 8; ++row) Inverse8(d + 8 * row, 1);
  for (int column = 0; column < 8; ++column) Inverse8(d + column, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x)
      dst[y * stride + x] = AddClip(dst[y * stride + x], (d[8 * y + x] + 32) >> 6, max);
  }
}

void ScaleLevels4x4_c(const int16_t* levels, const uint32_t* factors, int32_t* out) {
  // Multiplying as unsigned makes an overflow wrap instead of being undefined, and the cast back
  // restores the sign: −3 times 10 gives −30. No rounding or shift is applied.
  for (int k = 0; k < 16; ++k)
    out[k] = static_cast<int32_t>(static_cast<uint32_t>(int32_t{levels[k]}) * factors[k]);
}
void ScaleLevels8x8_c(const int16_t* levels, const uint32_t* factors, int32_t* out) {
  for (int k = 0; k < 64; ++k)
    out[k] = static_cast<int32_t>(static_cast<uint32_t>(int32_t{levels[k]}) * factors[k]);
}

void LumaDcTransform4x4(int16_t* c) {
  // Maps block order, quadrant by quadrant, to raster order: block 4, the first of the top right
  // quadrant, goes to row 0, column 2.
  constexpr int kPlace[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
  int16_t m[16];
  // All 16 DC values are gathered before any is written, because the results go back in raster
  // order and land in the slots of other blocks.
  for (int k = 0; k < 16; ++k) m[kPlace[k]] = c[16 * k];
  int16_t rows[16];
  for (int i = 0; i < 4; ++i) {
    const int32_t x0 = m[4 * i], x1 = m[4 * i + 1], x2 = m[4 * i + 2], x3 = m[4 * i + 3];
    // Sums are narrowed to 16 bits after the row pass, so the result is exact only while they fit.
    rows[4 * i] = static_cast<int16_t>(x0 + x1 + x2 + x3);
    rows[4 * i + 1] = static_cast<int16_t>(x0 + x1 - x2 - x3);
    rows[4 * i + 2] = static_cast<int16_t>(x0 - x1 - x2 + x3);
    rows[4 * i + 3] = static_cast<int16_t>(x0 - x1 + x2 - x3);
  }
  for (int j = 0; j < 4; ++j) {
    const int32_t x0 = rows[j], x1 = rows[4 + j], x2 = rows[8 + j], x3 = rows[12 + j];
    const int32_t y[4] = {x0 + x1 + x2 + x3, x0 + x1 - x2 - x3, x0 - x1 - x2 + x3, x0 - x1 + x2 - x3};
    // The shift by 4 divides the sum of 16 values, rounding down: 16 DC values of 5 give 80 >> 4 =
    // 5 in the first slot and 0 elsewhere.
    for (int i = 0; i < 4; ++i) c[16 * (4 * i + j)] = static_cast<int16_t>(y[i] >> 4);
  }
}

void ChromaDcTransform2x2(int16_t* c) {
  // The blocks are in raster order, two per row. DC values 8, 4, 8, 4 give 6, 2, 0, 0: the mean,
  // then a quarter of the signed sum for the horizontal, vertical and diagonal differences.
  const int32_t d0 = c[0], d1 = c[16], d2 = c[32], d3 = c[48];
  c[0] = static_cast<int16_t>((d0 + d1 + d2 + d3) >> 2);
  c[16] = static_cast<int16_t>((d0 - d1 + d2 - d3) >> 2);
  c[32] = static_cast<int16_t>((d0 + d1 - d2 - d3) >> 2);
  c[48] = static_cast<int16_t>((d0 - d1 - d2 + d3) >> 2);
}

void ChromaDcTransform2x4(int16_t* c) {
  constexpr int kA[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  int32_t sum[4], difference[4];
  // Row r of the area, two blocks wide and four high, holds the blocks 2r and 2r + 1. Their sum
  // and difference form the horizontal pass, and taking them all first makes the writes below safe
  // in place.
  for (int r = 0; r < 4; ++r) {
    sum[r] = int32_t{c[16 * (2 * r)]} + c[16 * (2 * r + 1)];
    difference[r] = int32_t{c[16 * (2 * r)]} - c[16 * (2 * r + 1)];
  }
  for (int i = 0; i < 4; ++i) {
    int32_t s = 0, d = 0;
    for (int r = 0; r < 4; ++r) {
      s += kA[i][r] * sum[r];
      d += kA[i][r] * difference[r];
    }
    // Sums land in the left column and differences in the right. The shift by 3 matches the eight
    // inputs: eight values of 3 give 24 >> 3 = 3 in the first slot.
    c[16 * (2 * i)] = static_cast<int16_t>(s >> 3);
    c[16 * (2 * i + 1)] = static_cast<int16_t>(d >> 3);
  }
}

}  // namespace tvh::reencode
