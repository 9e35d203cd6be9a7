// The fused Intra 16x16 predict-and-measure search, for the mode analysis (AVX2): the DC, Vertical,
// Horizontal and Plane predictions are formed in registers (exactly the IntraPred16x16 samples) and
// measured against the packed source, by SAD or by the 4x4 SATD; only the best prediction is stored.
//
// The SATD is linear in the difference: the coefficients of source minus prediction are those of the
// source less those of the prediction. The source is transformed once. A DC prediction has one nonzero
// coefficient in each 4x4 block, a Vertical one only the first coefficient row of each block and a
// Horizontal one only the first column, so those three modes correct a few of the source's
// coefficients in place of a transform of their own; Plane is transformed in full.
//
// Inline, compiled in the caller's tier: define TV_SIMD_TIER (avx2) before including.
#pragma once

#include "core/transform/simd/intra_simd.h"

#if !defined(__AVX2__)
#error "the fused 16x16 search is written for AVX2"
#endif

namespace tvh::transform::TV_SIMD_TIER {

namespace i16 {

// A 16x16 block of bytes as eight registers of two rows each.
struct Block16 {
  __m256i rows[8];
};

inline void StoreBlock16(uint8_t* dst, const Block16& b) {
  for (int k = 0; k < 8; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32 * k), b.rows[k]);
}

// The DC value (8.3.3.3) from the sides that `sides` marks (bit 0 above, bit 1 left), else 128.
inline int DcValue(const uint8_t* top, const uint8_t* left, int sides) {
  if (sides == 0) return 128;
  const uint8_t* t = sides & 1 ? top : left;
  const uint8_t* l = sides & 2 ? left : top;
  const __m128i zero = _mm_setzero_si128();
  const __m128i sad = _mm_add_epi64(_mm_sad_epu8(intra::Load(t), zero), _mm_sad_epu8(intra::Load(l), zero));
  return (_mm_cvtsi128_si32(_mm_add_epi64(sad, _mm_srli_si128(sad, 8))) + 16) >> 5;
}

inline Block16 DcOf(int dc) {
  const __m256i v = _mm256_set1_epi8(static_cast<char>(dc));
  return {{v, v, v, v, v, v, v, v}};
}
inline Block16 VerticalOf(const uint8_t* top) {
  const __m256i v = _mm256_broadcastsi128_si256(intra::Load(top));
  return {{v, v, v, v, v, v, v, v}};
}
// The Plane parameters (8.3.3.4): row y, column x is Clip((start + b x + c y) >> 5).
struct PlaneParams {
  int start, b, c;
};
inline PlaneParams PlaneParamsOf(const uint8_t* top, const uint8_t* left) {
  // (i + 1) (p[8 + i] - p[6 - i]) for i = 0..7 on both sides at once: the row above in the low lane,
  // the left column in the high one; p[-1] is the corner.
  const __m128i reverse = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  const auto eight = [](const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
  const __m256i after = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(eight(top + 8), eight(left + 8)));
  const __m256i before =
      _mm256_cvtepu8_epi16(_mm_shuffle_epi8(_mm_unpacklo_epi64(eight(top - 1), eight(left - 1)), reverse));
  const __m256i weighted = _mm256_madd_epi16(
      _mm256_sub_epi16(after, before), _mm256_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8));
  __m128i sums = _mm_hadd_epi32(_mm256_castsi256_si128(weighted), _mm256_extracti128_si256(weighted, 1));
  sums = _mm_hadd_epi32(sums, sums);
  const int gradH = _mm_cvtsi128_si32(sums), gradV = _mm_extract_epi32(sums, 1);
  const int b = (5 * gradH + 32) >> 6, c = (5 * gradV + 32) >> 6;
  return {16 * (left[15] + top[15]) + 16 - 7 * b - 7 * c, b, c};
}
// Row 0 of the Plane sums in 16-bit lanes, one per column, and the step to the next row. For 8-bit
// samples every sum lies within +-2^15 (see intra::Plane).
inline __m256i PlaneFirstRow(const PlaneParams& p) {
  return _mm256_add_epi16(
      _mm256_set1_epi16(static_cast<int16_t>(p.start)),
      _mm256_mullo_epi16(_mm256_set1_epi16(static_cast<int16_t>(p.b)),
                         _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)));
}
inline uint32_t SumLanes64(__m256i v) {
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(s, _mm_srli_si128(s, 8))));
}
inline uint32_t SumLanes32(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

// Rows 2k and 2k + 1 of the Horizontal prediction from the column broadcast to both lanes: `pick`
// holds 2k in the low lane and 2k + 1 in the high one.
inline __m256i HorizontalPair(__m256i column, __m256i pick) {
  return _mm256_shuffle_epi8(column, pick);
}
inline __m256i HorizontalPick() {
  return _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                          1, 1, 1, 1);
}
// Rows 2k and 2k + 1 of the Plane prediction from the sums of row 2k; `row` moves on to row 2k + 2.
inline __m256i PlanePair(__m256i& row, __m256i step) {
  const __m256i next = _mm256_add_epi16(row, step);
  // The pack interleaves the rows by 8 samples; the permutation puts each row in one lane.
  const __m256i pair = _mm256_permute4x64_epi64(
      _mm256_packus_epi16(_mm256_srai_epi16(row, 5), _mm256_srai_epi16(next, 5)), 0xd8);
  row = _mm256_add_epi16(next, step);
  return pair;
}

inline Block16 HorizontalOf(const uint8_t* left) {
  const __m256i column = _mm256_broadcastsi128_si256(intra::Load(left));
  __m256i pick = HorizontalPick();
  Block16 b;
  for (int k = 0; k < 8; ++k) {
    b.rows[k] = HorizontalPair(column, pick);
    pick = _mm256_add_epi8(pick, _mm256_set1_epi8(2));
  }
  return b;
}
inline Block16 PlaneOf(const PlaneParams& p) {
  const __m256i step = _mm256_set1_epi16(static_cast<int16_t>(p.c));
  __m256i row = PlaneFirstRow(p);
  Block16 b;
  for (int k = 0; k < 8; ++k) b.rows[k] = PlanePair(row, step);
  return b;
}

// The SADs of the four predictions (those of `modes`; DC always) in one pass over the source.
struct Sads16x16 {
  uint32_t dc, vertical, horizontal, plane;
};
inline Sads16x16 SadsOf(const uint8_t* source, const uint8_t* top, const uint8_t* left, int dc,
                        uint32_t modes, const PlaneParams& planeParams) {
  const __m256i dcRows = _mm256_set1_epi8(static_cast<char>(dc));
  const __m256i verticalRows = _mm256_broadcastsi128_si256(intra::Load(top));
  const __m256i column = _mm256_broadcastsi128_si256(intra::Load(left));
  const __m256i two = _mm256_set1_epi8(2);
  const __m256i step = _mm256_set1_epi16(static_cast<int16_t>(planeParams.c));
  const bool vertical = modes & (1u << kI16Vertical), horizontal = modes & (1u << kI16Horizontal);
  const bool plane = modes & (1u << kI16Plane);
  __m256i pick = HorizontalPick();
  __m256i row = plane ? PlaneFirstRow(planeParams) : _mm256_setzero_si256();
  __m256i sumDc = _mm256_setzero_si256(), sumV = sumDc, sumH = sumDc, sumP = sumDc;
  for (int k = 0; k < 8; ++k) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 32 * k));
    sumDc = _mm256_add_epi64(sumDc, _mm256_sad_epu8(dcRows, s));
    if (vertical) sumV = _mm256_add_epi64(sumV, _mm256_sad_epu8(verticalRows, s));
    if (horizontal) {
      sumH = _mm256_add_epi64(sumH, _mm256_sad_epu8(HorizontalPair(column, pick), s));
      pick = _mm256_add_epi8(pick, two);
    }
    if (plane) sumP = _mm256_add_epi64(sumP, _mm256_sad_epu8(PlanePair(row, step), s));
  }
  return {SumLanes64(sumDc), SumLanes64(sumV), SumLanes64(sumH), SumLanes64(sumP)};
}

// The 4-point Walsh-Hadamard transform of x0..x3 as (x0 + x1 + x2 + x3, (x1 + x2) - (x0 + x3),
// (x3 - x0) - (x1 - x2), (x1 - x2) + (x3 - x0)): the standard basis with some rows negated, which leaves
// every absolute value as it is. Horizontally within each group of four 16-bit lanes, and vertically
// across four registers in the same form, so that the coefficients of a block whose rows (or columns)
// are equal lie where the corrections expect them.
inline __m256i Transform4Lanes(__m256i x) {
  const __m256i reversed = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(x, 0x1b), 0x1b);  // x3 x2 x1 x0
  // p u -v -q, with p = x0 + x3, u = x1 + x2, q = x0 - x3, v = x1 - x2
  const __m256i a = _mm256_blend_epi16(_mm256_add_epi16(x, reversed), _mm256_sub_epi16(x, reversed), 0xcc);
  const __m256i swapped = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(a, 0xb1), 0xb1);  // u p -q -v
  return _mm256_blend_epi16(_mm256_add_epi16(a, swapped), _mm256_sub_epi16(a, swapped), 0xaa);
}
inline void Transform4Rows(__m256i& r0, __m256i& r1, __m256i& r2, __m256i& r3) {
  const __m256i p = _mm256_add_epi16(r0, r3), u = _mm256_add_epi16(r1, r2);
  const __m256i q = _mm256_sub_epi16(r3, r0), v = _mm256_sub_epi16(r1, r2);  // -q and v as above
  r0 = _mm256_add_epi16(p, u);
  r1 = _mm256_sub_epi16(u, p);
  r2 = _mm256_sub_epi16(q, v);
  r3 = _mm256_add_epi16(v, q);
}
// The coefficients of one row of four 4x4 blocks (rows 4 by .. 4 by + 3 of a 16-bit 16x16 block, one
// row a register), in place: coefficient row k of the four blocks in rows[k].
inline void Transform4Blocks(__m256i* rows) {
  Transform4Rows(rows[0], rows[1], rows[2], rows[3]);
  for (int k = 0; k < 4; ++k) rows[k] = Transform4Lanes(rows[k]);
}

// |a| + |b| + |c| + |d| in 32-bit lanes; each coefficient of an 8-bit difference is at most 16 x 255 in
// magnitude, so four of them still fit 16 bits.
inline __m256i AbsSum4(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_abs_epi16(a), _mm256_abs_epi16(b)),
                                       _mm256_add_epi16(_mm256_abs_epi16(c), _mm256_abs_epi16(d)));
  return _mm256_madd_epi16(sum, _mm256_set1_epi16(1));
}

inline __m256i Widen(const uint8_t* row) {
  return _mm256_cvtepu8_epi16(intra::Load(row));
}

// The source's coefficients, block row by block row, and the sum of the absolute values of all but the
// first coefficient row of each block.
struct SourceCoefficients {
  __m256i rows[16];  // coefficient row k of block row by in rows[4 by + k]
  __m256i restSum;   // 32-bit lanes
};
inline void TransformSource(const uint8_t* source, SourceCoefficients& s) {
  __m256i rest = _mm256_setzero_si256();
  for (int by = 0; by < 4; ++by) {
    __m256i* rows = s.rows + 4 * by;
    for (int k = 0; k < 4; ++k) rows[k] = Widen(source + 16 * (4 * by + k));
    Transform4Blocks(rows);
    rest = _mm256_add_epi32(rest, AbsSum4(rows[1], rows[2], rows[3], _mm256_setzero_si256()));
  }
  s.restSum = rest;
}

// The SATD of a prediction whose coefficients are zero outside the first row of each block, where they
// are `first` in every block row.
inline uint32_t SatdFirstRows(const SourceCoefficients& s, __m256i first) {
  const __m256i sum = AbsSum4(_mm256_sub_epi16(s.rows[0], first), _mm256_sub_epi16(s.rows[4], first),
                              _mm256_sub_epi16(s.rows[8], first), _mm256_sub_epi16(s.rows[12], first));
  return SumLanes32(_mm256_add_epi32(sum, s.restSum));
}
inline uint32_t SatdDc(const SourceCoefficients& s, int dc) {
  // The one coefficient, 16 dc, opens each group of four lanes.
  return SatdFirstRows(s, _mm256_set1_epi64x(16 * dc));
}
inline uint32_t SatdVertical(const SourceCoefficients& s, const uint8_t* top) {
  // Every row of a block is its four samples above: the first coefficient row is 4 times their
  // transform.
  return SatdFirstRows(s, _mm256_slli_epi16(Transform4Lanes(Widen(top)), 2));
}
inline uint32_t SatdHorizontal(const SourceCoefficients& s, const uint8_t* left) {
  // Every column of a block is its four samples to the left: coefficient row k of block row by has
  // only its first column, 4 times coefficient k of left[4 by .. 4 by + 3], in each block.
  alignas(32) int16_t coefficients[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(coefficients),
                     _mm256_slli_epi16(Transform4Lanes(Widen(left)), 2));
  const __m256i first = _mm256_set1_epi64x(0xffff);
  __m256i sum = _mm256_setzero_si256();
  for (int by = 0; by < 4; ++by) {
    __m256i d[4];
    for (int k = 0; k < 4; ++k)
      d[k] = _mm256_sub_epi16(s.rows[4 * by + k],
                              _mm256_and_si256(_mm256_set1_epi16(coefficients[4 * by + k]), first));
    sum = _mm256_add_epi32(sum, AbsSum4(d[0], d[1], d[2], d[3]));
  }
  return SumLanes32(sum);
}
inline uint32_t SatdPlane(const uint8_t* source, const PlaneParams& p) {
  const __m256i step = _mm256_set1_epi16(static_cast<int16_t>(p.c)), zero = _mm256_setzero_si256(),
                maximum = _mm256_set1_epi16(255);
  __m256i row = PlaneFirstRow(p);
  __m256i sum = _mm256_setzero_si256();
  for (int by = 0; by < 4; ++by) {
    __m256i d[4];
    for (int k = 0; k < 4; ++k) {
      const __m256i prediction = _mm256_min_epi16(_mm256_max_epi16(_mm256_srai_epi16(row, 5), zero), maximum);
      d[k] = _mm256_sub_epi16(Widen(source + 16 * (4 * by + k)), prediction);
      row = _mm256_add_epi16(row, step);
    }
    Transform4Blocks(d);
    sum = _mm256_add_epi32(sum, AbsSum4(d[0], d[1], d[2], d[3]));
  }
  return SumLanes32(sum);
}

}  // namespace i16

// See IntraSearch16x16::search.
template <bool kSatd>
inline uint32_t SearchIntra16x16By(const uint8_t* top, const uint8_t* left, const uint8_t* source,
                                   uint8_t* best, uint32_t modes, int sides, int* bestMode) {
  const int dc = i16::DcValue(top, left, sides);
  const bool plane = modes & (1u << kI16Plane);
  const i16::PlaneParams planeParams = plane ? i16::PlaneParamsOf(top, left) : i16::PlaneParams{};
  uint32_t cost;
  int mode = kI16Dc;
  const auto consider = [&](int m, uint32_t c) {
    if (c < cost) cost = c, mode = m;
  };
  if constexpr (kSatd) {
    i16::SourceCoefficients s;
    i16::TransformSource(source, s);
    cost = i16::SatdDc(s, dc);
    if (modes & (1u << kI16Vertical)) consider(kI16Vertical, i16::SatdVertical(s, top));
    if (modes & (1u << kI16Horizontal)) consider(kI16Horizontal, i16::SatdHorizontal(s, left));
    if (plane) consider(kI16Plane, i16::SatdPlane(source, planeParams));
  } else {
    const i16::Sads16x16 sads = i16::SadsOf(source, top, left, dc, modes, planeParams);
    cost = sads.dc;
    if (modes & (1u << kI16Vertical)) consider(kI16Vertical, sads.vertical);
    if (modes & (1u << kI16Horizontal)) consider(kI16Horizontal, sads.horizontal);
    if (plane) consider(kI16Plane, sads.plane);
  }
  switch (mode) {
    case kI16Vertical:
      i16::StoreBlock16(best, i16::VerticalOf(top));
      break;
    case kI16Horizontal:
      i16::StoreBlock16(best, i16::HorizontalOf(left));
      break;
    case kI16Plane:
      i16::StoreBlock16(best, i16::PlaneOf(planeParams));
      break;
    default:
      i16::StoreBlock16(best, i16::DcOf(dc));
  }
  *bestMode = mode;
  return cost;
}

inline uint32_t SearchIntra16x16(const uint8_t* top, const uint8_t* left, const uint8_t* source,
                                 uint8_t* best, uint32_t modes, int sides, int* bestMode) {
  return SearchIntra16x16By<false>(top, left, source, best, modes, sides, bestMode);
}
inline uint32_t SearchIntra16x16Satd(const uint8_t* top, const uint8_t* left, const uint8_t* source,
                                     uint8_t* best, uint32_t modes, int sides, int* bestMode) {
  return SearchIntra16x16By<true>(top, left, source, best, modes, sides, bestMode);
}

inline constexpr auto& SearchIntra16x16Avx2 = SearchIntra16x16;
inline constexpr auto& SearchIntra16x16SatdAvx2 = SearchIntra16x16Satd;

}  // namespace tvh::transform::TV_SIMD_TIER
