// The vector primitives of the residual tiers, one body for every tier: the tier's source defines
// TV_SIMD_TIER and includes this header once. 8-bit samples run on 16-bit lanes with the saturating
// arithmetic of the reference; 16-bit samples on 32-bit lanes. The building blocks and drivers of
// each tier are written over these.
#pragma once

#include <utility>

#include "core/transform/residual.h"
#include "core/transform/simd/dc_simd.h"
#include "core/transform/transform_core.h"
#include "dispatch/simd/vec.h"
#include "h264/scan_tables.h"

#ifndef TV_SIMD_TIER
#error "define TV_SIMD_TIER before including this header"
#endif

namespace tvh::transform::TV_SIMD_TIER {

// The shared register wrappers; V128 rows hold a pair of 4x4 blocks or one 8x8 block, V256 rows
// the same for two pairs or two 8x8 blocks.
using dispatch::simd::V128;
#ifdef __AVX2__
using dispatch::simd::V256;
#endif

// Saturating 16-bit lanes and plain 32-bit lanes for the one-dimensional transforms.
template <class V>
struct S16 {
  typename V::T v;
};
template <class V>
inline S16<V> operator+(S16<V> a, S16<V> b) {
  return {V::AddSat(a.v, b.v)};
}
template <class V>
inline S16<V> operator-(S16<V> a, S16<V> b) {
  return {V::SubSat(a.v, b.v)};
}
template <int kShift, class V>
inline S16<V> Shr(S16<V> a) {
  return {V::Srai(a.v, kShift)};
}
struct I32 {
  __m128i v;
};
inline I32 operator+(I32 a, I32 b) {
  return {_mm_add_epi32(a.v, b.v)};
}
inline I32 operator-(I32 a, I32 b) {
  return {_mm_sub_epi32(a.v, b.v)};
}
template <int kShift>
inline I32 Shr(I32 a) {
  return {_mm_srai_epi32(a.v, kShift)};
}

// Two 4x4 blocks (per lane) held as four rows, transposed in place.
template <class V>
inline void TransposePairs(typename V::T* r) {
  const auto a = V::Lo16(r[0], r[1]), b = V::Hi16(r[0], r[1]), c = V::Lo16(r[2], r[3]),
             d = V::Hi16(r[2], r[3]);
  const auto e = V::Lo32(a, c), f = V::Hi32(a, c), g = V::Lo32(b, d), h = V::Hi32(b, d);
  r[0] = V::Lo64(e, g);
  r[1] = V::Hi64(e, g);
  r[2] = V::Lo64(f, h);
  r[3] = V::Hi64(f, h);
}

template <class V>
inline void Transpose8(typename V::T* r) {
  const auto a0 = V::Lo16(r[0], r[1]), a1 = V::Hi16(r[0], r[1]), a2 = V::Lo16(r[2], r[3]),
             a3 = V::Hi16(r[2], r[3]);
  const auto a4 = V::Lo16(r[4], r[5]), a5 = V::Hi16(r[4], r[5]), a6 = V::Lo16(r[6], r[7]),
             a7 = V::Hi16(r[6], r[7]);
  const auto b0 = V::Lo32(a0, a2), b1 = V::Hi32(a0, a2), b2 = V::Lo32(a1, a3), b3 = V::Hi32(a1, a3);
  const auto b4 = V::Lo32(a4, a6), b5 = V::Hi32(a4, a6), b6 = V::Lo32(a5, a7), b7 = V::Hi32(a5, a7);
  r[0] = V::Lo64(b0, b4);
  r[1] = V::Hi64(b0, b4);
  r[2] = V::Lo64(b1, b5);
  r[3] = V::Hi64(b1, b5);
  r[4] = V::Lo64(b2, b6);
  r[5] = V::Hi64(b2, b6);
  r[6] = V::Lo64(b3, b7);
  r[7] = V::Hi64(b3, b7);
}

// Rows first, then columns, as the reference: a row pass is a vertical pass over the transpose.
template <class V, typename Pass>
inline void Transform4x4Pairs(typename V::T* r, Pass pass) {
  S16<V> s[4];
  TransposePairs<V>(r);
  for (int i = 0; i < 4; ++i) s[i].v = r[i];
  pass(s);
  for (int i = 0; i < 4; ++i) r[i] = s[i].v;
  TransposePairs<V>(r);
  for (int i = 0; i < 4; ++i) s[i].v = r[i];
  pass(s);
  for (int i = 0; i < 4; ++i) r[i] = s[i].v;
}
template <class V>
inline void Forward4x4Pairs(typename V::T* r) {
  Transform4x4Pairs<V>(r, [](S16<V>* s) { Forward4(s[0], s[1], s[2], s[3]); });
}
template <class V>
inline void Inverse4x4Pairs(typename V::T* r) {
  Transform4x4Pairs<V>(r, [](S16<V>* s) { Inverse4(s[0], s[1], s[2], s[3]); });
}

template <class V, typename Pass>
inline void Transform8x8(typename V::T* r, Pass pass) {
  S16<V> s[8];
  Transpose8<V>(r);
  for (int i = 0; i < 8; ++i) s[i].v = r[i];
  pass(s);
  for (int i = 0; i < 8; ++i) r[i] = s[i].v;
  Transpose8<V>(r);
  for (int i = 0; i < 8; ++i) s[i].v = r[i];
  pass(s);
  for (int i = 0; i < 8; ++i) r[i] = s[i].v;
}

// Dequantisation shift of a block: left by qpPer - kShift, or rounded right by kShift - qpPer.
struct DequantShift {
  bool left;
  __m128i count;
  int half;
  template <int kShift>
  static DequantShift Make(uint32_t qpPer) {
    if (qpPer >= static_cast<uint32_t>(kShift))
      return {true, _mm_cvtsi32_si128(static_cast<int>(qpPer) - kShift), 0};
    const int shift = kShift - static_cast<int>(qpPer);
    return {false, _mm_cvtsi32_si128(shift), 1 << (shift - 1)};
  }
};

// Levels of one row: sign(c) x min(32767, (|c| x mul + rounding) >> shift); `roundLo` serves the
// first four entries of each lane, `roundHi` the last four.
template <class V>
inline typename V::T QuantRow(typename V::T c, typename V::T mul, typename V::T roundLo,
                              typename V::T roundHi, __m128i shift) {
  const auto sign = V::Srai(c, 15);
  const auto magnitude = V::Max(c, V::Sub(V::Zero(), c));  // |c| as u16, 32768 included
  const auto lo = V::Mullo(magnitude, mul), hi = V::MulhiU(magnitude, mul);
  const auto p0 = V::Srl32(V::Add32(V::Lo16(lo, hi), roundLo), shift);
  const auto p1 = V::Srl32(V::Add32(V::Hi16(lo, hi), roundHi), shift);
  return V::Sub(V::Xor(V::Pack32(p0, p1), sign), sign);
}

#ifdef __SSE4_1__
inline constexpr bool kSplitQuant = true;
inline __m128i MaxU16(__m128i a, __m128i b) {
  return _mm_max_epu16(a, b);
}
inline __m128i Eq16(__m128i a, __m128i b) {
  return _mm_cmpeq_epi16(a, b);
}
inline __m128i Srl16(__m128i a, __m128i count) {
  return _mm_srl_epi16(a, count);
}
inline __m128i Sign16(__m128i a, __m128i b) {
  return _mm_sign_epi16(a, b);
}
#ifdef __AVX2__
inline __m256i MaxU16(__m256i a, __m256i b) {
  return _mm256_max_epu16(a, b);
}
inline __m256i Eq16(__m256i a, __m256i b) {
  return _mm256_cmpeq_epi16(a, b);
}
inline __m256i Srl16(__m256i a, __m128i count) {
  return _mm256_srl_epi16(a, count);
}
inline __m256i Sign16(__m256i a, __m256i b) {
  return _mm256_sign_epi16(a, b);
}
#endif

// QuantRow in 16-bit lanes from the halves of the rounding offsets (QuantParams::roundingNotLow and
// roundingHighUp), `shift` holding qbits - 16: the high product, f / 2^16 and the carry of the low
// product past ~f mod 2^16, shifted. The same levels where SetSplitRounding knows the halves: they fit
// 15 bits, and a zero coefficient's level is zero, so the sign of c is taken as it is.
template <class V>
inline typename V::T QuantRowSplit(typename V::T c, typename V::T mul, typename V::T notLow,
                                   typename V::T highUp, __m128i shift) {
  const auto magnitude = V::Abs(c);  // |c| as u16, 32768 included
  const auto lo = V::Mullo(magnitude, mul);
  const auto noCarry = Eq16(MaxU16(lo, notLow), notLow);  // -1 without a carry
  const auto sum = V::Add(V::Add(V::MulhiU(magnitude, mul), highUp), noCarry);
  return Sign16(Srl16(sum, shift), c);
}
#else
inline constexpr bool kSplitQuant = false;
#endif

// The quantiser of one table set as the kernels take it: in 16-bit lanes (QuantRowSplit, kSplit) or in
// 32-bit lanes. The 16-bit form serves where SplitQuant holds.
struct Quantiser {
  const uint16_t* mul;
  const uint32_t* rounding;
  const uint16_t* notLow;  // the 16-bit form's halves of the offsets
  const uint16_t* highUp;
  __m128i shift;  // qbits, or qbits - 16 in the 16-bit form

  static Quantiser Wide(const uint16_t* mul, const uint32_t* rounding, uint32_t qbits) {
    return {mul, rounding, nullptr, nullptr, _mm_cvtsi32_si128(static_cast<int>(qbits))};
  }
  // Table set `set` of `p` at qbits (qpPer + 15 for 4x4 blocks, + 16 for 8x8 ones).
  template <bool kSplit>
  static Quantiser Of(const QuantParams* p, int set, uint32_t qbits) {
    static_assert(!kSplit || kSplitQuant);
    if constexpr (!kSplit) return Wide(p->quant[set], p->rounding[set], qbits);
    return {p->quant[set], p->rounding[set], p->roundingNotLow[set], p->roundingHighUp[set],
            _mm_cvtsi32_si128(static_cast<int>(qbits) - 16)};
  }

  // The levels of row v of 4x4 blocks side by side (multiplier rows of 8, offsets of 4 a row).
  template <bool kSplit, class V>
  typename V::T Row4(typename V::T c, int v) const {
#ifdef __SSE4_1__
    if constexpr (kSplit)
      return QuantRowSplit<V>(c, V::Row(mul + 8 * v), V::Row(notLow + 8 * v), V::Row(highUp + 8 * v), shift);
#endif
    const auto round = V::Row(rounding + 4 * v);
    return QuantRow<V>(c, V::Row(mul + 8 * v), round, round, shift);
  }
  // The levels of row y of 8x8 blocks side by side.
  template <bool kSplit, class V>
  typename V::T Row8(typename V::T c, int y) const {
#ifdef __SSE4_1__
    if constexpr (kSplit)
      return QuantRowSplit<V>(c, V::Row(mul + 8 * y), V::Row(notLow + 8 * y), V::Row(highUp + 8 * y), shift);
#endif
    return QuantRow<V>(c, V::Row(mul + 8 * y), V::Row(rounding + 8 * y), V::Row(rounding + 8 * y + 4), shift);
  }
};

// Whether table set `set` of `p` takes the 16-bit form in this tier.
inline bool SplitQuant(const QuantParams* p, int set) {
  return kSplitQuant && p->roundingSplitKnown[set];
}

template <class V>
inline typename V::T DequantRow(typename V::T level, typename V::T scale, const DequantShift& s) {
  const auto lo = V::Mullo(level, scale), hi = V::Mulhi(level, scale);
  auto p0 = V::Lo16(lo, hi), p1 = V::Hi16(lo, hi);
  if (s.left) {
    p0 = V::Sll32(p0, s.count);
    p1 = V::Sll32(p1, s.count);
  } else {
    const auto half = V::Set32(s.half);
    p0 = V::Sra32(V::Add32(p0, half), s.count);
    p1 = V::Sra32(V::Add32(p1, half), s.count);
  }
  return V::Pack32(p0, p1);
}

// pred + ((x + 32) >> 6), with the reference's saturation.
template <class V>
inline typename V::T AddResidual(typename V::T x, typename V::T pred) {
  return V::AddSat(V::Srai(V::AddSat(x, V::Set16(32)), 6), pred);
}

// Nonzero flags of the kBlocks blocks whose levels were OR-ed into `acc`, first block in the top bit.
template <class V, int kBlocks>
inline uint32_t NonzeroBlocks(typename V::T acc) {
  constexpr int kBytes = static_cast<int>(sizeof(typename V::T)) / kBlocks;
  constexpr uint32_t kAll = (1u << kBytes) - 1;
  const uint32_t zeros = V::ZeroBytes(acc);
  uint32_t mask = 0;
  for (int i = 0; i < kBlocks; ++i) mask = (mask << 1) | (((zeros >> (kBytes * i)) & kAll) != kAll ? 1u : 0u);
  return mask;
}

inline uint32_t QuadrantBits(uint32_t mask) {
  return ((mask & 0xcc00) ? 1u : 0u) | ((mask & 0x3300) ? 2u : 0u) | ((mask & 0x00cc) ? 4u : 0u) |
         ((mask & 0x0033) ? 8u : 0u);
}

inline const uint8_t* Scan4x4(const QuantParams* p) {
  return p->fieldScan ? h264::kField4x4 : h264::kZigzag4x4;
}
inline const uint8_t* Scan8x8(const QuantParams* p) {
  return p->fieldScan ? h264::kField8x8 : h264::kZigzag8x8;
}

// Byte shuffles of a 4x4 scan: output half h (entries 8h..8h+7) from source half s of the raster
// block; a byte 0x80 yields zero.
struct ScanShuffle {
  alignas(16) uint8_t bytes[2][2][16];
};
constexpr ScanShuffle MakeScanShuffle(const uint8_t* scan) {
  ScanShuffle m = {};
  for (int h = 0; h < 2; ++h)
    for (int src = 0; src < 2; ++src)
      for (int j = 0; j < 16; ++j) {
        const int from = scan[8 * h + j / 2];
        m.bytes[h][src][j] = from / 8 == src ? static_cast<uint8_t>(2 * (from % 8) + (j & 1)) : 0x80;
      }
  return m;
}
inline constexpr ScanShuffle kZigzagShuffle = MakeScanShuffle(h264::kZigzag4x4);
inline constexpr ScanShuffle kFieldShuffle = MakeScanShuffle(h264::kField4x4);

// Word shuffles of a 4x4 scan for instruction sets without a byte shuffle. Output half h (entries
// 8h..8h+7) is the OR of a few masked steps; each step takes words of one source half (raster
// entries 0..7 or 8..15) through a dword shuffle and the low and high word shuffles, so the words
// of the output's low four must lie in two dwords of the source, and likewise the high four.
struct WordShuffleStep {
  int source;             // 0: raster entries 0..7, 1: entries 8..15
  int dwords, low, high;  // immediates of the dword, low word and high word shuffles
  alignas(16) uint16_t keep[8];
};
struct WordShufflePlan {
  int steps[2];
  WordShuffleStep step[2][8];
};
constexpr WordShufflePlan MakeWordShufflePlan(const uint8_t* scan) {
  WordShufflePlan plan = {};
  for (int h = 0; h < 2; ++h) {
    bool done[8] = {};
    int count = 0;
    for (int first = 0; first < 8; ++first) {
      if (done[first]) continue;
      WordShuffleStep s = {};
      s.source = scan[8 * h + first] / 8;
      int dw[2][2] = {{-1, -1}, {-1, -1}};  // [output quarter][slot] source dword
      for (int q = first; q < 8; ++q) {
        const int from = scan[8 * h + q];
        if (done[q] || from / 8 != s.source) continue;
        const int word = from % 8, d = word / 2, quarter = q / 4;
        int slot = dw[quarter][0] == d ? 0 : dw[quarter][1] == d ? 1 : -1;
        if (slot < 0) {
          if (dw[quarter][0] < 0) {
            slot = 0;
          } else if (dw[quarter][1] < 0) {
            slot = 1;
          } else {
            continue;  // left for a later step
          }
          dw[quarter][slot] = d;
        }
        const int pick = 2 * slot + (word & 1);
        if (quarter == 0)
          s.low |= pick << (2 * q);
        else
          s.high |= pick << (2 * (q - 4));
        s.keep[q] = 0xffff;
        done[q] = true;
      }
      for (int quarter = 0; quarter < 2; ++quarter)
        for (int slot = 0; slot < 2; ++slot)
          s.dwords |= (dw[quarter][slot] < 0 ? 0 : dw[quarter][slot]) << (2 * (2 * quarter + slot));
      plan.step[h][count++] = s;
    }
    plan.steps[h] = count;
  }
  return plan;
}
inline constexpr WordShufflePlan kZigzagWords = MakeWordShufflePlan(h264::kZigzag4x4);
inline constexpr WordShufflePlan kFieldWords = MakeWordShufflePlan(h264::kField4x4);

template <const WordShufflePlan& kPlan, int kHalf, int kStep>
inline __m128i ApplyWordShuffleStep(__m128i lo, __m128i hi) {
  constexpr const WordShuffleStep& s = kPlan.step[kHalf][kStep];
  constexpr int kDwords = s.dwords, kLow = s.low, kHigh = s.high;
  __m128i v = _mm_shuffle_epi32(s.source ? hi : lo, kDwords);
  v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, kLow), kHigh);
  return _mm_and_si128(v, _mm_load_si128(reinterpret_cast<const __m128i*>(s.keep)));
}
template <const WordShufflePlan& kPlan, int kHalf, int... kSteps>
inline __m128i ApplyWordShuffleHalf(__m128i lo, __m128i hi, std::integer_sequence<int, kSteps...>) {
  __m128i out = _mm_setzero_si128();
  ((out = _mm_or_si128(out, ApplyWordShuffleStep<kPlan, kHalf, kSteps>(lo, hi))), ...);
  return out;
}

// Raster rows 0-1 (`lo`) and 2-3 (`hi`) of one block into entries 0..7 and 8..15 of its scan.
template <bool kField>
inline void ScanRows4x4(__m128i& lo, __m128i& hi) {
#ifdef __SSSE3__
  const ScanShuffle& m = kField ? kFieldShuffle : kZigzagShuffle;
  __m128i half[2];
  for (int h = 0; h < 2; ++h)
    half[h] =
        _mm_or_si128(_mm_shuffle_epi8(lo, _mm_load_si128(reinterpret_cast<const __m128i*>(m.bytes[h][0]))),
                     _mm_shuffle_epi8(hi, _mm_load_si128(reinterpret_cast<const __m128i*>(m.bytes[h][1]))));
#else
  constexpr const WordShufflePlan& kPlan = kField ? kFieldWords : kZigzagWords;
  const __m128i half[2] = {
      ApplyWordShuffleHalf<kPlan, 0>(lo, hi, std::make_integer_sequence<int, kPlan.steps[0]>()),
      ApplyWordShuffleHalf<kPlan, 1>(lo, hi, std::make_integer_sequence<int, kPlan.steps[1]>())};
#endif
  lo = half[0];
  hi = half[1];
}

// One block of 16 raster values into scan order (out may equal raster).
template <bool kField>
inline void ScanBlock4x4(int16_t* out, const int16_t* raster) {
  __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raster));
  __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raster + 8));
  ScanRows4x4<kField>(lo, hi);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), hi);
}
inline void ScanBlock4x4(int16_t* out, const int16_t* raster, const uint8_t* scan) {
  if (scan == h264::kField4x4)
    ScanBlock4x4<true>(out, raster);
  else
    ScanBlock4x4<false>(out, raster);
}

// In place, raster to the standard's 4x4 zig-zag or field scan.
inline void ScanZigzag4x4(int16_t* block) {
  ScanBlock4x4<false>(block, block);
}
inline void ScanField4x4(int16_t* block) {
  ScanBlock4x4<true>(block, block);
}
// In place, a pair (8x4: row y holds x 0..3 of block A, then of block B) to A's scan, then B's.
template <bool kField>
inline void ScanPair4x4(int16_t* pair) {
  __m128i row[4];
  for (int y = 0; y < 4; ++y) row[y] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pair + 8 * y));
  __m128i aLo = _mm_unpacklo_epi64(row[0], row[1]), aHi = _mm_unpacklo_epi64(row[2], row[3]);
  __m128i bLo = _mm_unpackhi_epi64(row[0], row[1]), bHi = _mm_unpackhi_epi64(row[2], row[3]);
  ScanRows4x4<kField>(aLo, aHi);
  ScanRows4x4<kField>(bLo, bHi);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pair), aLo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pair + 8), aHi);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pair + 16), bLo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pair + 24), bHi);
}
inline void ScanZigzag4x4Pair(int16_t* pair) {
  ScanPair4x4<false>(pair);
}
inline void ScanField4x4Pair(int16_t* pair) {
  ScanPair4x4<true>(pair);
}

// The CAVLC order of an 8x8 block: level n of the scan at entry 16 (n mod 4) + n div 4, four lists
// of 16 (the low 16 bits of 32-bit levels).
template <typename Level>
inline void SplitLevels8x8(int16_t* out, const Level* levels, const uint8_t* scan) {
  for (int k = 0; k < 16; ++k)
    for (int j = 0; j < 4; ++j) out[16 * j + k] = static_cast<int16_t>(levels[scan[4 * k + j]]);
}
template <class V>
inline typename V::T DcLanes() {
  if constexpr (sizeof(typename V::T) == 16)
    return _mm_setr_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  else
    return _mm256_setr_epi16(-1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0);
}

// ---------------------------------------------------------------------------------------------
// 8-bit samples.

template <class V>
inline void LoadResidualRows(typename V::T* r, const uint8_t* src, const uint8_t* pred, int stride) {
  for (int y = 0; y < 4; ++y) r[y] = V::Sub(V::Load(src + y * stride), V::Load(pred + y * stride));
}
template <class V>
inline void StoreReconstruction(uint8_t* recon, int reconStride, const uint8_t* pred, int predStride,
                                const typename V::T* x, int rows) {
  for (int y = 0; y < rows; ++y)
    V::Store(recon + y * reconStride, AddResidual<V>(x[y], V::Load(pred + y * predStride)));
}
inline __m128i LoadU8x4(const uint8_t* p) {
  int32_t word;
  std::memcpy(&word, p, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(word), _mm_setzero_si128());
}
inline void StoreU8x4(uint8_t* p, __m128i v) {
  const int32_t word = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
  std::memcpy(p, &word, 4);
}

template <class V>
inline void Forward8x8(typename V::T* r) {
  Transform8x8<V>(r, [](S16<V>* s) { Forward8(s); });
}
template <class V>
inline void Inverse8x8(typename V::T* r) {
  Transform8x8<V>(r, [](S16<V>* s) { Inverse8(s); });
}

// ---------------------------------------------------------------------------------------------
// 16-bit samples: one 4x4 block row per register of four 32-bit lanes.

inline __m128i LoadU16x4(const uint16_t* p) {
  return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

inline __m128i DequantRowHigh(__m128i level16, const uint16_t* scale, const DequantShift& s) {
  const __m128i sc = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(scale));
  const __m128i product = _mm_unpacklo_epi16(_mm_mullo_epi16(level16, sc), _mm_mulhi_epi16(level16, sc));
  if (s.left) return _mm_sll_epi32(product, s.count);
  return _mm_sra_epi32(_mm_add_epi32(product, _mm_set1_epi32(s.half)), s.count);
}

template <typename Pass>
inline void Transform4x4High(__m128i* r, Pass pass) {
  I32 s[4];
  Transpose4x4x32(r);
  for (int i = 0; i < 4; ++i) s[i].v = r[i];
  pass(s);
  for (int i = 0; i < 4; ++i) r[i] = s[i].v;
  Transpose4x4x32(r);
  for (int i = 0; i < 4; ++i) s[i].v = r[i];
  pass(s);
  for (int i = 0; i < 4; ++i) r[i] = s[i].v;
}
inline void Forward4x4High(__m128i* r) {
  Transform4x4High(r, [](I32* s) { Forward4(s[0], s[1], s[2], s[3]); });
}
inline void Inverse4x4High(__m128i* r) {
  Transform4x4High(r, [](I32* s) { Inverse4(s[0], s[1], s[2], s[3]); });
}

inline void LoadResidualHigh(__m128i* r, const uint16_t* src, const uint16_t* pred, int stride) {
  for (int y = 0; y < 4; ++y) r[y] = _mm_sub_epi32(LoadU16x4(src + y * stride), LoadU16x4(pred + y * stride));
}

inline void StoreReconstructionHigh(uint16_t* recon, int reconStride, const uint16_t* pred, int predStride,
                                    const __m128i* x, __m128i maximum) {
  for (int y = 0; y < 4; ++y) {
    const __m128i v = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(x[y], _mm_set1_epi32(32)), 6),
                                    LoadU16x4(pred + y * predStride));
    const __m128i clipped = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128()), maximum);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(recon + y * reconStride), clipped);
  }
}

}  // namespace tvh::transform::TV_SIMD_TIER
