// Forward-quantisation multipliers, dequantisation scales and rounding offsets, built once per
// encoder instance from the constant tables, the scaling lists and the rounding setting.
//
// Layouts, which the vector kernels rely on exactly:
//  - 4x4 per-QP%6 table: for each m = QP % 6, 4 rows of 8 u16; row r holds columns 0..3 at entries
//    0..3 and again at 4..7, so one row serves two horizontally adjacent blocks. Entry 32m + 8r + c.
//  - 8x8 per-QP%6 table: 64 u16 per m in raster order. Entry 64m + 8r + c.
//  - 4x4 rounding table: 16 u32 per QP 0..51 in raster order; 8x8: 64 u32 per QP.
#pragma once

#include <cstddef>
#include <cstdint>

#include "h264/parameter_sets.h"
#include "model/working_settings.h"

namespace tvh::transform {

using QuantAllocFn = void* (*)(size_t bytes);
using QuantFreeFn = void (*)(void* block);

inline constexpr int kQuantQpCount = 52;

// Forward 4x4 multipliers MF by QP % 6 and position class (a: row and column even, b: both odd,
// c: the rest).
inline constexpr uint16_t kQuantMul4x4[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                                                {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};
// Forward 8x8 multipliers by QP % 6 and the six position classes of normAdjust8x8 (8.5.9).
inline constexpr uint16_t kQuantMul8x8[6][6] = {
    {13107, 11428, 20972, 12222, 16777, 15481}, {11916, 10826, 19174, 11058, 14980, 14290},
    {10082, 8943, 15978, 9675, 12710, 11985},   {9362, 8228, 14913, 8931, 11984, 11259},
    {8192, 7346, 13159, 7740, 10486, 9777},     {7282, 6428, 11570, 6830, 9118, 8640}};

// [intra/inter] index 0 is the intra set; [Cb/Cr] index 0 is Cb; rounding [class].
struct QuantTables {
  uint16_t* LumaQuant4x4[2];
  uint16_t* LumaQuant8x8[2];
  uint16_t* ChromaQuant4x4[2][2];
  uint16_t* LumaDequant4x4[2];
  uint16_t* LumaDequant8x8[2];
  uint16_t* ChromaDequant4x4[2][2];
  uint32_t* IntraRound4x4[2];
  uint32_t* IntraRound8x8[2];
  uint32_t* IntraRoundChroma[2][2];
  uint32_t* InterRound4x4[2];
  uint32_t* InterRound8x8[2];
  uint32_t* InterRoundChroma[2][2];
  uint16_t* ChromaQuantHalf;  // floor(MF / 2): chroma multipliers of over-range pictures
};

// The view of QuantTables for the current QP that the residual kernels read. Pointer pairs are
// [intra set, inter set].
struct QuantParams {
  uint32_t qpPer;               // QP' / 6
  uint32_t entropyCodingMode;   // decides the order of 8x8 levels
  uint32_t tableSet;            // chroma kernels: 0 intra, 1 inter
  uint32_t fieldScan;           // field scans in place of zig-zag
  const uint16_t* quant[2];     // the QP' % 6 block of the multipliers
  const uint16_t* dequant[2];   // the QP' % 6 block of the dequantisation scales
  const uint32_t* rounding[2];  // the QP block of the rounding offsets of the slice's class
  uint32_t dcQpPer;             // chroma: (QP'c + 3) / 6, for the 4:2:2 DC
  const uint16_t* dcQuant[2];   // chroma: the (QP'c + 3) % 6 block
  const uint16_t* dcDequant[2];
  const uint32_t* dcRounding[2];
  // 4:2:0 chroma, per table set: the largest 4x4 block SAD of the residual that proves every AC level
  // of a component zero, and the largest 8x8 SAD that proves its DC levels zero; -1 proves nothing.
  // Filled by SetChromaZeroBounds; a kernel may code such a component without transforming it. Luma
  // 4x4 parameters hold in zeroAcSad the same AC bound for the blocks of Intra 16x16 (SetLumaZeroBounds).
  int32_t zeroAcSad[2] = {-1, -1};
  int32_t zeroDcSad[2] = {-1, -1};
  // 4:2:2 chroma, per table set: the largest SAD of a component's 8x16 residual that proves its eight
  // DC levels zero (they take the DC quantiser); -1 proves nothing. The AC bound is zeroAcSad.
  int32_t zeroDc422Sad[2] = {-1, -1};
  // Luma, per table set: the largest SAD of one transform block's residual (4x4 or 8x8 by the record)
  // that proves all its levels zero; -1 proves nothing. Filled by SetLumaZeroBounds; a kernel may code
  // such blocks without transforming them.
  int32_t zeroBlockSad[2] = {-1, -1};
  // Per table set, when zeroLevelKnown: the largest |c| of each position whose level is zero, in the
  // layout of the rows the AVX2 kernels quantise. 4x4 luma and chroma: four rows of a strip of four
  // blocks, entry 16 v + 4 b + u for position (u, v) of block b; chroma holds 65535 at the DC positions,
  // which its AC levels leave alone; luma follows with the same rows at 64 with the DC positions left out
  // (the AC levels of Intra 16x16). 8x8: eight rows of a pair of blocks, entry 16 v + 8 b + u. Rows
  // whose coefficients all lie within have no level and need not be quantised. Filled by
  // SetLumaZeroBounds and SetChromaZeroBounds.
  uint16_t zeroLevel[2][128] = {};
  bool zeroLevelKnown[2] = {false, false};
  // 4x4 blocks, per table set, when zeroLevelKnown: the largest sum of magnitudes of a row of a block
  // after the column pass of its transform that proves every level of that row zero, in the layout of
  // the AVX2 kernels' row sums: entry 8 (v / 2) + 2 (v % 2) + (k % 2) + 4 (k / 2) for row v and any k of
  // 0..3. Luma takes every level, chroma its AC levels; luma parameters hold the same for the AC levels
  // of Intra 16x16 (intra set) in zeroAcLineSum. Filled by SetLumaZeroBounds and SetChromaZeroBounds
  // (LineZeroSums); all zeros prove only rows of zeros.
  int32_t zeroLineSum[2][16] = {};
  int32_t zeroAcLineSum[16] = {};
  // Per table set, when roundingSplitKnown: the rounding offsets f of `rounding` as 16-bit halves,
  // ~f mod 2^16 in roundingNotLow and f / 2^16 + 1 in roundingHighUp, so that kernels can quantise in
  // 16-bit lanes (see SetSplitRounding). 8x8: the layout of `quant`; 4x4: that of `quant` (rows of 8),
  // then at 32 the 16 positions of one block in raster order. Filled by SetSplitRounding.
  uint16_t roundingNotLow[2][64] = {};
  uint16_t roundingHighUp[2][64] = {};
  bool roundingSplitKnown[2] = {false, false};
};

// The zero bounds of chroma parameters from their multipliers, rounding offsets and qpPer. A
// coefficient of a 4x4 block is at most w x SAD in magnitude, w = 1, 2 or 4 by its row and column in
// the core transform, and a 2x2 (4:2:0) or 2x4 (4:2:2) DC coefficient at most the SAD of the whole
// component; a level is zero when |c| x M + f stays below 2^shift. The 4:2:2 DC bound needs the DC
// quantiser (dcQuant, dcRounding, dcQpPer).
void SetChromaZeroBounds(QuantParams* p);

// The zero bounds of luma parameters of 4x4 (`blockSize` 4, with the AC bound) or 8x8 blocks. In a 4x4 block
// every coefficient is at most w x SAD as for chroma. The 8x8 forward transform gains at most 1 (even
// frequencies) or 3/2 (odd ones) per dimension, and its halving and quartering steps add at most 1/2
// (frequencies 2 and 6) or 11/8 (odd ones) to an output of one dimension; over both dimensions a
// coefficient is at most g(u) g(v) SAD + the larger of 8 g(v) e(u) + e(v) and 8 g(u) e(v) + e(u).
void SetLumaZeroBounds(QuantParams* p, int blockSize);

// The 16-bit halves of the rounding offsets of luma 4x4 (`blockSize` 4, also the AC levels of Intra 16x16
// and chroma) or 8x8 parameters. With qbits = qpPer + 15 (4x4) or + 16 (8x8), a level is
// (|c| x M + f) >> qbits, and (|c| x M + f) >> 16 is the high half of the product plus f / 2^16 plus the
// carry out of the low halves, which fits 16 bits as the sum is below 2^32. A set's halves are known when
// qbits is at least 17, so that every level fits 15 bits, and every f lies below 2^qbits, so that a zero
// coefficient has a zero level.
void SetSplitRounding(QuantParams* p, int blockSize);

// The row bounds of zeroLineSum from one set's 4x4 zeroLevel limits L(u, v) (entry 16 v + u). Each pass
// of the 4x4 transform of an 8-bit residual stays within 16 bits (|c| <= 36 x 255), so the saturating
// kernels compute the exact map C = H R H^T and may take the columns first: t = H R, then
// c(u, v) = sum_x H[u][x] t_v(x), at most w(u) sum_x |t_v(x)| with w(u) = max_x |H[u][x]| (1 for even
// u, 2 for odd). A row v whose sum lies within min_u floor(L(u, v) / w(u)) thus has no level. The bound
// takes in the SAD bound: |t_v(x)| <= w(v) sum_y |r(x, y)|, so a block within zeroBlockSad has every
// row within its sum.
void LineZeroSums(int32_t* out, const uint16_t* limits);

// The largest |c| whose level (|c| x M + f) >> qbits is zero, held at 65535 when every 16-bit magnitude
// is; -1 when none is (f reaches 2^qbits).
int32_t LargestZeroCoefficient(uint32_t m, uint32_t f, uint32_t qbits);

// Effective scaling lists in raster order, the standard's list order: 4x4 Intra Y, Cb, Cr, Inter
// Y, Cb, Cr; 8x8 Intra Y, Inter Y.
struct ScalingLists {
  uint16_t list4x4[6][16];
  uint16_t list8x8[2][64];
};

// 0, or 2 when memory ran out (the blocks obtained stay for FreeQuantTables).
int AllocQuantTables(QuantTables* tables, QuantAllocFn alloc);
void FreeQuantTables(QuantTables* tables, QuantFreeFn release);

// Defaults of Tables 7-3 and 7-4 in raster order.
void DefaultScalingLists(ScalingLists* lists);

// Multipliers and scales from effective lists: all 4x4 tables, and the 8x8 ones when `with8x8`.
// A list entry of 0 counts as 1 and a multiplier above 16 bits is held at 65535 (the standard's
// syntax never makes such lists).
void BuildQuantTablesFromLists(QuantTables* tables, const ScalingLists& lists, bool with8x8);
// Flat tables (all weights 16): luma 4x4, chroma when `withChroma`, 8x8 when `with8x8`.
void FillFlatQuantTables(QuantTables* tables, bool withChroma, bool with8x8);

// Rounding offsets of both sets and classes for every QP; `quantOptimization` is the setting of
// the same name (2 makes the offset fall with frequency and QP).
void FillQuantRoundingTables(QuantTables* tables, uint32_t quantOptimization);

// Parameter-set side. Every list a decoder uses follows the records exactly: a list marked present
// is its default (use-default flag) or the record's list; an absent one falls back as clause 7.4.2.1
// says (Table 7-2, rules A and B), so chroma follows a custom luma list. A list supplied by the
// settings is taken into the record and marked present. Whoever rebuilds the parameter sets calls
// FillQuantTables and FillPictureQuantTables again, so that the tables never outlive their lists.

// Default_4x4_Intra, Default_4x4_Inter, Default_8x8_Intra and Default_8x8_Inter into every list of
// the SPS and of every PPS in the list. `tables` is not used.
void SetDefaultScalingLists(QuantTables* tables, SpsRecord* sps, PpsRecord* firstPps);
// The sequence's tables: flat without an SPS matrix (unless the first PPS brings one, which its own
// FillPictureQuantTables call then builds), else from the SPS lists with the settings' custom lists
// taken in; the first PPS decides the 8x8 part.
void FillQuantTables(QuantTables* tables, SpsRecord* sps, PpsRecord* firstPps,
                     const WorkingSettings* settings);
// The tables of one PPS; the last record that fills decides, since all share the one set.
void FillPictureQuantTables(QuantTables* tables, SpsRecord* sps, PpsRecord* pps,
                            const WorkingSettings* settings);
void FillQuantRoundingTables(QuantTables* tables, const WorkingSettings* settings);

// The lists a decoder derives from the SPS (rule A), and from a PPS over them (rule B, or rule A
// when the SPS has no matrix).
void EffectiveSequenceLists(const SpsRecord& sps, ScalingLists* lists);
void EffectivePictureLists(const SpsRecord& sps, const PpsRecord& pps, ScalingLists* lists);
// The lists a decoder applies to a picture of `pps` (null: the sequence's): Flat_4x4_16 and
// Flat_8x8_16 when neither record carries a matrix, the sequence's lists when only the SPS does.
void EffectiveListsInUse(const SpsRecord& sps, const PpsRecord* pps, ScalingLists* lists);

}  // namespace tvh::transform
