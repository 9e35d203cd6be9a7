// The transform and quantisation building blocks and the reference residual kernels, one body
// for both sample paths: 16-bit coefficients with saturating 16-bit transform arithmetic for
// 8-bit samples, 32-bit coefficients for 16-bit samples.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "core/transform/quant_tables.h"
#include "core/transform/residual.h"
#include "core/transform/transform_core.h"
#include "h264/scan_tables.h"

namespace tvh::transform::ref {

// Turns source minus prediction into quantised levels, then rebuilds the samples from those
// levels, in scalar code templated on the sample and coefficient types. The Code routines at the
// end run one chain on a local coefficient array: gather the residual, transform forward, quantise
// while overwriting the coefficients with their dequantised values, transform back, add the
// prediction and clamp. For Intra_16x16 luma and for chroma, the DC entries take a second
// transform and their own quantisation, while the AC pass starts at scan position 1 and leaves
// them alone; both must finish before the inverse transform. Levels and nonzero flags go into the
// job record, coded-block bits into the return value, and the quantiser parameters are only read.
template <typename Coef>
using LaneOf = std::conditional_t<std::is_same_v<Coef, int16_t>, Sat16, int32_t>;

// Wraps a 16-bit coefficient so that the butterflies shared by both paths pick up saturating
// arithmetic; a 32-bit coefficient passes through and uses plain int arithmetic.
template <typename Coef>
inline LaneOf<Coef> ToLane(Coef c) {
  if constexpr (std::is_same_v<Coef, int16_t>)
    return Sat16{c};
  else
    return c;
}
template <typename Coef>
inline Coef FromLane(LaneOf<Coef> v) {
  if constexpr (std::is_same_v<Coef, int16_t>)
    return v.v;
  else
    return v;
}
// A wide intermediate stored as a coefficient: 8-bit path coefficients saturate to 16 bits.
template <typename Coef>
inline Coef StoreCoef(int64_t v) {
  if constexpr (std::is_same_v<Coef, int16_t>)
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
  else
    return static_cast<int32_t>(v);
}
// The inverse transform's output x as a residual sample: (x + 32) >> 6.
template <typename Coef>
inline int ResidualOf(Coef x) {
  // The 8-bit path saturates the rounding addition as well, so x = 32760 gives 32767 >> 6 = 511,
  // where plain arithmetic would give 512. The shift rounds down: x = -33 gives -1.
  if constexpr (std::is_same_v<Coef, int16_t>)
    return Saturate16(x + 32) >> 6;
  else
    return (x + 32) >> 6;
}

// Entries are raster positions in a 4x4 block, 4 * y + x, so callers split them with & 3 and >> 2.
inline const uint8_t* Scan4x4(const QuantParams* p) {
  return p->fieldScan ? h264::kField4x4 : h264::kZigzag4x4;
}
inline const uint8_t* Scan8x8(const QuantParams* p) {
  return p->fieldScan ? h264::kField8x8 : h264::kZigzag8x8;
}

// 2D transform of one N x N block: rows first, then columns.
template <int N, typename Coef, typename Pass>
inline void Transform2d(Coef* c, Pass pass) {
  using V = LaneOf<Coef>;
  // The pass order is part of the result: with saturating lanes, running columns before rows can
  // give different values. Both passes work in place, each through a local copy of one row or
  // column.
  for (int y = 0; y < N; ++y) {
    V v[N];
    for (int x = 0; x < N; ++x) v[x] = ToLane<Coef>(c[N * y + x]);
    pass(v);
    for (int x = 0; x < N; ++x) c[N * y + x] = FromLane<Coef>(v[x]);
  }
  for (int x = 0; x < N; ++x) {
    V v[N];
    for (int y = 0; y < N; ++y) v[y] = ToLane<Coef>(c[N * y + x]);
    pass(v);
    for (int y = 0; y < N; ++y) c[N * y + x] = FromLane<Coef>(v[y]);
  }
}

// Transforms n consecutive blocks of 16 coefficients in place; each block is stored contiguously
// in raster order, not interleaved with its neighbours.
template <typename Coef>
void ForwardCore4x4(Coef* c, int n) {
  for (int b = 0; b < n; ++b)
    Transform2d<4>(c + 16 * b, [](LaneOf<Coef>* v) { Forward4(v[0], v[1], v[2], v[3]); });
}
template <typename Coef>
void InverseCore4x4(Coef* c, int n) {
  for (int b = 0; b < n; ++b)
    Transform2d<4>(c + 16 * b, [](LaneOf<Coef>* v) { Inverse4(v[0], v[1], v[2], v[3]); });
}
template <typename Coef>
void ForwardCore8x8(Coef* c, int n) {
  for (int b = 0; b < n; ++b) Transform2d<8>(c + 64 * b, [](LaneOf<Coef>* v) { Forward8(v); });
}
template <typename Coef>
void InverseCore8x8(Coef* c, int n) {
  for (int b = 0; b < n; ++b) Transform2d<8>(c + 64 * b, [](LaneOf<Coef>* v) { Inverse8(v); });
}

// Levels in scan order from scan position `start`; coefficients replaced by their dequantised
// values. Mask: one bit per block, the first block in bit n - 1.
template <typename Coef>
uint32_t QuantizeBlocks4x4(Coef* coef, int16_t* levels, const QuantParams* p, int s, int start, int n) {
  const uint8_t* scan = Scan4x4(p);
  uint32_t mask = 0;
  for (int b = 0; b < n; ++b) {
    Coef* c = coef + 16 * b;
    bool nonzero = false;
    // With start = 1 neither the DC coefficient nor levels[16 * b] is touched, so a DC value
    // already dequantised by the separate DC path survives to the inverse transform.
    for (int i = start; i < 16; ++i) {
      const int x = scan[i] & 3, y = scan[i] >> 2;
      // The two tables have different row strides: quant and dequant use 8 entries per row even
      // for 4x4 blocks, rounding uses 4. Position 6 (x = 2, y = 1) therefore reads quant[10] and
      // rounding[6].
      const int16_t level =
          QuantiseLevel(c[scan[i]], p->quant[s][x + 8 * y], p->rounding[s][x + 4 * y], p->qpPer + 15);
      levels[16 * b + i] = level;
      nonzero |= level != 0;
      // The inverse transform later reads this same array, so reconstruction is built from what
      // the levels can express, not from the exact coefficients.
      c[scan[i]] = StoreCoef<Coef>(DequantiseLevel<4>(level, p->dequant[s][x + 8 * y], p->qpPer));
    }
    // Shifting in one bit per block puts later blocks lower: with n = 4 and only block 1 nonzero
    // the mask is 0100 binary. The 8x8 version numbers its bits the other way round.
    mask = (mask << 1) | (nonzero ? 1 : 0);
  }
  return mask;
}

// Levels in the 8x8 scan (CABAC) or in the four interleaved lists of CAVLC. Mask bit b for block b.
template <typename Coef>
uint32_t QuantizeBlocks8x8(Coef* coef, int16_t* levels, const QuantParams* p, int s, int n) {
  const uint8_t* scan = Scan8x8(p);
  uint32_t mask = 0;
  for (int b = 0; b < n; ++b) {
    Coef* c = coef + 64 * b;
    bool nonzero = false;
    for (int i = 0; i < 64; ++i) {
      const int pos = scan[i];
      const int16_t level = QuantiseLevel(c[pos], p->quant[s][pos], p->rounding[s][pos], p->qpPer + 16);
      // Without CABAC, every fourth scan position goes to the same 16-entry list, so each list can
      // be coded like a 4x4 block. Scan index 5 lands in list 1 at entry 1, offset 17.
      levels[64 * b + (p->entropyCodingMode ? i : 16 * (i & 3) + (i >> 2))] = level;
      nonzero |= level != 0;
      c[pos] = StoreCoef<Coef>(DequantiseLevel<6>(level, p->dequant[s][pos], p->qpPer));
    }
    // Block b sets bit b, which matches the luma bits of coded_block_pattern, so callers can
    // return the mask without remapping it.
    if (nonzero) mask |= 1u << b;
  }
  return mask;
}

// Four-point Hadamard over elements a, b, c, d spaced by stride: the outputs are a+b+c+d, a+b-c-d,
// a-b-c+d and a-b+c-d. The matrix is symmetric and its square is four times the identity, so the
// same routine serves forward and inverse, with the gain absorbed by the callers' scaling. Inputs
// are combined into temporaries before any output is stored, which makes it safe in place.
inline void Hadamard4(int64_t* v, int stride) {
  const int64_t t0 = v[0] + v[stride], t1 = v[2 * stride] + v[3 * stride];
  const int64_t t2 = v[0] - v[stride], t3 = v[2 * stride] - v[3 * stride];
  v[0] = t0 + t1;
  v[stride] = t0 - t1;
  v[2 * stride] = t2 - t3;
  v[3 * stride] = t2 + t3;
}
inline void Hadamard4x4(int64_t* d) {
  for (int c = 0; c < 4; ++c) Hadamard4(d + c, 4);
  for (int r = 0; r < 4; ++r) Hadamard4(d + 4 * r, 1);
}

// The halved DC entries of the 16 blocks through H x D x H, back into the DC entries.
template <typename Coef>
void ForwardLumaDcHadamard(Coef* coef) {
  int64_t d[16];
  // Each DC is halved before the transform, rounding down, not the sum afterwards. Sixteen DCs of
  // 100 become 50 each and give 800 in the first entry and 0 in the others.
  for (int i = 0; i < 16; ++i) d[i] = coef[16 * i] >> 1;
  Hadamard4x4(d);
  for (int i = 0; i < 16; ++i) coef[16 * i] = StoreCoef<Coef>(d[i]);
}

// The DC levels through the same Hadamard, (x * scale + 32) >> 6; scale = LevelScale(0,0) << qpPer.
template <typename Coef>
void InverseLumaDcHadamard(Coef* coef, int64_t scale) {
  int64_t d[16];
  for (int i = 0; i < 16; ++i) d[i] = coef[16 * i];
  Hadamard4x4(d);
  // Scaling comes after the Hadamard and in 64 bits, so saturation applies only to the final
  // value. A lone first level of 1 with scale 160 gives (160 + 32) >> 6 = 3 in each of the 16 DC
  // entries.
  for (int i = 0; i < 16; ++i) coef[16 * i] = StoreCoef<Coef>((d[i] * scale + 32) >> 6);
}

// Intra_16x16 DC quantisation in scan order; levels also replace the DC entries. Nonzero when a
// level is.
template <typename Coef>
bool QuantLumaDc(Coef* coef, int16_t* dcLevels, const QuantParams* p) {
  const uint8_t* scan = Scan4x4(p);
  bool nonzero = false;
  for (int i = 0; i < 16; ++i) {
    const int x = scan[i] & 3, y = scan[i] >> 2;
    // The scan here runs over the 4x4 grid of blocks, not over samples: scan value 4 means x = 0,
    // y = 1, so block 4 and coef[64]. The reference lets the level overwrite the coefficient it
    // came from, ready for the inverse Hadamard.
    Coef& dc = coef[16 * (4 * y + x)];
    // DC uses the (0,0) table entry for all sixteen values. The last argument is one larger than
    // for AC and the rounding term is doubled with it, which keeps the rounding the same fraction
    // of a quantiser step.
    const int16_t level = QuantiseLevel(dc, p->quant[0][0], 2 * p->rounding[0][0], p->qpPer + 16);
    dcLevels[i] = level;
    dc = level;
    nonzero |= level != 0;
  }
  return nonzero;
}

// Chroma DC of 4:2:0: 2x2 transform, quantisation, inverse and dequantisation into the four DC
// entries (or zeros). Returns the OR of the levels.
template <typename Coef>
int32_t QuantChromaDc2x2(Coef* const* dc, int16_t* levels, const QuantParams* p) {
  const int s = p->tableSet;
  // Widened to 64 bits because a sum of four 16-bit coefficients can reach 131068, beyond the
  // 16-bit range.
  const int64_t d0 = *dc[0], d1 = *dc[1], d2 = *dc[2], d3 = *dc[3];
  const int64_t f[4] = {d0 + d1 + d2 + d3, d0 - d1 + d2 - d3, d0 + d1 - d2 - d3, d0 - d1 - d2 + d3};
  int32_t any = 0;
  for (int i = 0; i < 4; ++i) {
    levels[i] =
        QuantiseLevel(static_cast<int32_t>(f[i]), p->quant[s][0], 2 * p->rounding[s][0], p->qpPer + 16);
    any |= levels[i];
  }
  // The DC entries still hold forward transform output here; they must be cleared, or the inverse
  // transform would add a residual that no level describes.
  if (any == 0) {
    for (int i = 0; i < 4; ++i) *dc[i] = 0;
    return 0;
  }
  // The extra left shift by one together with >> 6 below amounts to a net >> 5, without a rounding
  // term. With dequant 160 and qpPer 0 the scale is 320, so a transformed sum of 2 becomes 640 >>
  // 6 = 10.
  const int64_t scale = int64_t{p->dequant[s][0]} << (p->qpPer + 1);
  const int64_t l0 = levels[0], l1 = levels[1], l2 = levels[2], l3 = levels[3];
  const int64_t r[4] = {l0 + l1 + l2 + l3, l0 - l1 + l2 - l3, l0 + l1 - l2 - l3, l0 - l1 - l2 + l3};
  for (int i = 0; i < 4; ++i) *dc[i] = StoreCoef<Coef>((r[i] * scale) >> 6);
  return any;
}

// Chroma DC of 4:2:2 (dc[2 * row + column], rows 0..3): levels column by column of the 2x4 DC
// matrix (F00, F10, F20, F30, F01, ...), at QP'c + 3.
template <typename Coef>
int32_t QuantChromaDc2x4(Coef* const* dc, int16_t* levels, const QuantParams* p) {
  const int s = p->tableSet;
  int64_t f[8];  // column-major: f[4 * column + row]
  for (int r = 0; r < 4; ++r) {
    // The two-point transform across each row comes first: sums fill column 0 and differences
    // column 1. The four-point Hadamard then runs down each column with stride 1.
    f[r] = int64_t{*dc[2 * r]} + *dc[2 * r + 1];
    f[4 + r] = int64_t{*dc[2 * r]} - *dc[2 * r + 1];
  }
  Hadamard4(f, 1);
  Hadamard4(f + 4, 1);
  int32_t any = 0;
  for (int i = 0; i < 8; ++i) {
    // The 4:2:2 DC has its own quant, rounding, dequant and qpPer fields, separate from those the
    // AC coefficients use, since its quantiser parameter differs.
    levels[i] =
        QuantiseLevel(static_cast<int32_t>(f[i]), p->dcQuant[s][0], 2 * p->dcRounding[s][0], p->dcQpPer + 16);
    any |= levels[i];
  }
  if (any == 0) {
    for (int i = 0; i < 8; ++i) *dc[i] = 0;
    return 0;
  }
  const int64_t scale = int64_t{p->dcDequant[s][0]} << p->dcQpPer;
  int64_t g[8];
  // Scaling before the inverse transform is exact because nothing is shifted or rounded until the
  // final + 32 and >> 6.
  for (int i = 0; i < 8; ++i) g[i] = levels[i] * scale;
  Hadamard4(g, 1);
  Hadamard4(g + 4, 1);
  for (int r = 0; r < 4; ++r) {
    *dc[2 * r] = StoreCoef<Coef>((g[r] + g[4 + r] + 32) >> 6);
    *dc[2 * r + 1] = StoreCoef<Coef>((g[r] - g[4 + r] + 32) >> 6);
  }
  return any;
}

// Residual of a W-wide area into N x N blocks in raster order of the block grid.
template <int N, typename Sample, typename Coef>
void GatherResidual(Coef* coef, const Sample* src, const Sample* pred, int stride, int blocksWide,
                    int blocksHigh) {
  for (int by = 0; by < blocksHigh; ++by)
    for (int bx = 0; bx < blocksWide; ++bx) {
      Coef* c = coef + N * N * (by * blocksWide + bx);
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
          // Source and prediction share one stride, counted in samples, so both must be packed the
          // same way. The output is regrouped block by block, as the transforms expect.
          const int at = (N * by + y) * stride + N * bx + x;
          c[N * y + x] = static_cast<Coef>(src[at] - pred[at]);
        }
    }
}

// Adds the rounded residual to the prediction and clamps to 0..maximum, the largest value at the
// current bit depth. Reconstruction and prediction have separate strides because a single intra
// block has a tightly packed prediction but is written into a 16-wide area.
template <int N, typename Sample, typename Coef>
void Reconstruct(Sample* recon, int reconStride, const Sample* pred, int predStride, const Coef* coef,
                 int blocksWide, int blocksHigh, int maximum) {
  for (int by = 0; by < blocksHigh; ++by)
    for (int bx = 0; bx < blocksWide; ++bx) {
      const Coef* c = coef + N * N * (by * blocksWide + bx);
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
          const int v = pred[(N * by + y) * predStride + N * bx + x] + ResidualOf(c[N * y + x]);
          recon[(N * by + y) * reconStride + N * bx + x] = static_cast<Sample>(std::clamp(v, 0, maximum));
        }
    }
}

// Picks the 8-bit or 16-bit pointer set of a job record by sample size at compile time, so the
// coding routines need no branch on bit depth. Only the set matching the instantiated sample type
// is read.
template <typename Sample>
struct SamplesOf {
  static const Sample* Source(const LumaResidualRecord* j) {
    if constexpr (sizeof(Sample) == 1)
      return j->source;
    else
      return j->source16;
  }
  static const Sample* Prediction(const LumaResidualRecord* j) {
    if constexpr (sizeof(Sample) == 1)
      return j->prediction;
    else
      return j->prediction16;
  }
  static Sample* Reconstruction(LumaResidualRecord* j) {
    if constexpr (sizeof(Sample) == 1)
      return j->reconstruction;
    else
      return j->reconstruction16;
  }
  static const Sample* Source(const ChromaResidualRecord* j, int c) {
    if constexpr (sizeof(Sample) == 1)
      return j->source[c];
    else
      return j->source16[c];
  }
  static const Sample* Prediction(const ChromaResidualRecord* j, int c) {
    if constexpr (sizeof(Sample) == 1)
      return j->prediction[c];
    else
      return j->prediction16[c];
  }
  static Sample* Reconstruction(ChromaResidualRecord* j, int c) {
    if constexpr (sizeof(Sample) == 1)
      return j->reconstruction[c];
    else
      return j->reconstruction16[c];
  }
};

// Bits of coded_block_pattern from a 16-block mask (block 0 in bit 15).
inline uint32_t QuadrantBits(uint32_t mask) {
  // Blocks are in raster order, so 0xcc00 selects blocks 0, 1, 4 and 5, the top-left 8x8 quadrant.
  // A mask with only block 6 set is 0x0200 and yields 2, the top-right quadrant.
  return ((mask & 0xcc00) ? 1u : 0u) | ((mask & 0x3300) ? 2u : 0u) | ((mask & 0x00cc) ? 4u : 0u) |
         ((mask & 0x0033) ? 8u : 0u);
}
// nonzeroMap bits of the top-left 4x4 block of each coded 8x8 block.
inline uint32_t Map8x8(uint32_t mask) {
  // In the 16-block order with block 0 in bit 15, these are raster blocks 0, 2, 8 and 10.
  constexpr uint32_t kBits[4] = {0x8000, 0x2000, 0x80, 0x20};
  uint32_t map = 0;
  for (int q = 0; q < 4; ++q)
    if (mask & (1u << q)) map |= kBits[q];
  return map;
}

template <typename Sample, typename Coef>
uint32_t CodeIntra16x16(LumaResidualRecord* job, const QuantParams* p, int maximum) {
  using S = SamplesOf<Sample>;
  alignas(64) Coef coef[256];
  GatherResidual<4>(coef, S::Source(job), S::Prediction(job), 16, 4, 4);
  ForwardCore4x4(coef, 16);
  ForwardLumaDcHadamard(coef);
  // The flag is stored as -1 or 0, not as 1 or 0. It is kept apart from nonzeroMap because DC
  // levels do not count towards the returned pattern.
  job->dcNonzero = QuantLumaDc(coef, job->dcLevels, p) ? -1 : 0;
  // Must follow the DC quantisation, which left levels in the DC entries, and precede the inverse
  // core transform, which needs dequantised values there.
  InverseLumaDcHadamard(coef, int64_t{p->dequant[0][0]} << p->qpPer);
  job->nonzeroMap = QuantizeBlocks4x4(coef, job->levels, p, 0, 1, 16);
  InverseCore4x4(coef, 16);
  Reconstruct<4>(S::Reconstruction(job), 16, S::Prediction(job), 16, coef, 4, 4, maximum);
  // Intra_16x16 signals luma AC for the whole macroblock at once, so one coded AC block sets all
  // four bits. A macroblock with only DC levels returns 0.
  return job->nonzeroMap ? 15 : 0;
}

// Codes one 4x4 block per call, with source and prediction packed 4 samples wide. Returns 1 if a
// level is nonzero and otherwise 0, and leaves dcNonzero and nonzeroMap in the record unchanged,
// so the caller has to collect the results.
template <typename Sample, typename Coef>
uint32_t CodeIntra4x4(LumaResidualRecord* job, const QuantParams* p, int maximum) {
  using S = SamplesOf<Sample>;
  alignas(64) Coef coef[16];
  GatherResidual<4>(coef, S::Source(job), S::Prediction(job), 4, 1, 1);
  ForwardCore4x4(coef, 1);
  const uint32_t mask = QuantizeBlocks4x4(coef, job->levels, p, 0, 0, 1);
  InverseCore4x4(coef, 1);
  Reconstruct<4>(S::Reconstruction(job), 16, S::Prediction(job), 4, coef, 1, 1, maximum);
  return mask;
}

template <typename Sample, typename Coef>
uint32_t CodeInter4x4(LumaResidualRecord* job, const QuantParams* p, int maximum) {
  using S = SamplesOf<Sample>;
  alignas(64) Coef coef[256];
  GatherResidual<4>(coef, S::Source(job), S::Prediction(job), 16, 4, 4);
  ForwardCore4x4(coef, 16);
  job->dcNonzero = 0;
  // Table set 1 is used here, where the intra routines use set 0. Starting at scan position 0
  // makes DC an ordinary coefficient, hence dcNonzero is cleared above.
  job->nonzeroMap = QuantizeBlocks4x4(coef, job->levels, p, 1, 0, 16);
  InverseCore4x4(coef, 16);
  Reconstruct<4>(S::Reconstruction(job), 16, S::Prediction(job), 16, coef, 4, 4, maximum);
  return QuadrantBits(job->nonzeroMap);
}

// Codes one 8x8 block per call, with source and prediction packed 8 samples wide and
// reconstruction at stride 16. The result is bit 0 only; the record's nonzero fields are not
// written.
template <typename Sample, typename Coef>
uint32_t CodeIntra8x8(LumaResidualRecord* job, const QuantParams* p, int maximum) {
  using S = SamplesOf<Sample>;
  alignas(64) Coef coef[64];
  GatherResidual<8>(coef, S::Source(job), S::Prediction(job), 8, 1, 1);
  ForwardCore8x8(coef, 1);
  const uint32_t mask = QuantizeBlocks8x8(coef, job->levels, p, 0, 1);
  InverseCore8x8(coef, 1);
  Reconstruct<8>(S::Reconstruction(job), 16, S::Prediction(job), 8, coef, 1, 1, maximum);
  return mask;
}

template <typename Sample, typename Coef>
uint32_t CodeInter8x8(LumaResidualRecord* job, const QuantParams* p, int maximum) {
  using S = SamplesOf<Sample>;
  alignas(64) Coef coef[256];
  GatherResidual<8>(coef, S::Source(job), S::Prediction(job), 16, 2, 2);
  ForwardCore8x8(coef, 4);
  const uint32_t mask = QuantizeBlocks8x8(coef, job->levels, p, 1, 4);
  job->dcNonzero = 0;
  // The map is filled only under CABAC. Without it the map is 0 even when blocks are coded, so the
  // returned mask is the one to test for coded blocks.
  job->nonzeroMap = p->entropyCodingMode ? Map8x8(mask) : 0;
  InverseCore8x8(coef, 4);
  Reconstruct<8>(S::Reconstruction(job), 16, S::Prediction(job), 16, coef, 2, 2, maximum);
  return mask;
}

// One chroma component: 4 blocks (4:2:0) or 8 (4:2:2) of an 8-wide packed block.
template <int kBlocks, typename Sample, typename Coef>
uint32_t CodeChroma(ChromaResidualRecord* job, const QuantParams* p, int comp, int maximum) {
  using S = SamplesOf<Sample>;
  alignas(64) Coef coef[16 * kBlocks];
  GatherResidual<4>(coef, S::Source(job, comp), S::Prediction(job, comp), 8, 2, kBlocks / 2);
  ForwardCore4x4(coef, kBlocks);
  Coef* dc[kBlocks];
  // Blocks lie two per row, so dc[b] follows the 2 * row + column order that the DC routines index
  // by. The pointers refer into coef, which lets those routines replace the DC values in place.
  for (int b = 0; b < kBlocks; ++b) dc[b] = coef + 16 * b;
  const int32_t dcAny = kBlocks == 4 ? QuantChromaDc2x2(dc, job->dcLevels[comp], p)
                                     : QuantChromaDc2x4(dc, job->dcLevels[comp], p);
  job->dcNonzero[comp] = dcAny ? -1 : 0;
  // The mask has one bit per block with block 0 in bit kBlocks - 1, so bit 3 for 4:2:0 and bit 7
  // for 4:2:2.
  job->acNonzero[comp] = QuantizeBlocks4x4(coef, job->levels[comp], p, p->tableSet, 1, kBlocks);
  InverseCore4x4(coef, kBlocks);
  Reconstruct<4>(S::Reconstruction(job, comp), 8, S::Prediction(job, comp), 8, coef, 2, kBlocks / 2, maximum);
  // Bit 1 reports AC levels and bit 0 DC levels, so a component with both returns 3. This is a
  // pair of flags, not yet the chroma value of coded_block_pattern, which goes only up to 2.
  return (job->acNonzero[comp] ? 2u : 0u) + (dcAny ? 1u : 0u);
}

}  // namespace tvh::transform::ref
