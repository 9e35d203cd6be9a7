// The fused Intra_4x4 predict-and-SAD search, for the mode analysis: a set-up loads one block's
// neighbours and packed source into a small context, each mode call forms that mode's prediction
// (exactly the IntraPred4x4 samples) and returns its SAD against the source, and KeepBest copies the
// last prediction into the caller's best-prediction buffer. Inline over a context, compiled in the
// caller's tier: define TV_SIMD_TIER (sse2 for the SSE set, avx for the AVX set) before including.
//
// Calling order per macroblock: PackSource4x4Blocks once; per 4x4 block in raster order a set-up
// with the block's arrays (corner at index -1 of both, same value; top[0..7], left[0..3]) and its
// 16 packed source bytes, then any mode calls, each followed by KeepBest when it is the best so far.
// The arrays must stay unchanged from the set-up to the block's last mode call.
#pragma once

#include <initializer_list>

#include "core/transform/simd/intra_simd.h"

namespace tvh::transform::TV_SIMD_TIER {

struct IntraSad4x4Context {
  const uint8_t* top;
  const uint8_t* left;
  __m128i source;   // the block's 16 samples, row by row
  uint8_t* best;    // 16-byte aligned
  __m128i current;  // the prediction of the last mode call
};

// The 16x16 source (stride 16) as sixteen packed 4x4 blocks, block 4 by + bx at dst + 16 (4 by + bx).
inline void PackSource4x4Blocks(uint8_t* dst, const uint8_t* src) {
  for (int by = 0; by < 4; ++by) {
    const __m128i r0 = intra::Load(src + 64 * by), r1 = intra::Load(src + 64 * by + 16);
    const __m128i r2 = intra::Load(src + 64 * by + 32), r3 = intra::Load(src + 64 * by + 48);
    const __m128i a = _mm_unpacklo_epi32(r0, r1), b = _mm_unpackhi_epi32(r0, r1);
    const __m128i c = _mm_unpacklo_epi32(r2, r3), d = _mm_unpackhi_epi32(r2, r3);
    intra::Store(dst + 64 * by, _mm_unpacklo_epi64(a, c));
    intra::Store(dst + 64 * by + 16, _mm_unpackhi_epi64(a, c));
    intra::Store(dst + 64 * by + 32, _mm_unpacklo_epi64(b, d));
    intra::Store(dst + 64 * by + 48, _mm_unpackhi_epi64(b, d));
  }
}

inline void IntraSad4x4Setup(IntraSad4x4Context* ctx, const uint8_t* top, const uint8_t* left,
                             const uint8_t* sourceBlock, uint8_t* best) {
  ctx->top = top;
  ctx->left = left;
  ctx->source = _mm_load_si128(reinterpret_cast<const __m128i*>(sourceBlock));
  ctx->best = best;
  ctx->current = _mm_setzero_si128();
}

inline uint32_t Sad4x4(__m128i prediction, __m128i source) {
  const __m128i sad = _mm_sad_epu8(prediction, source);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(sad, _mm_srli_si128(sad, 8))));
}
inline uint32_t IntraSad4x4Measure(IntraSad4x4Context* ctx, __m128i prediction) {
  ctx->current = prediction;
  return Sad4x4(prediction, ctx->source);
}

inline uint32_t IntraSad4x4Vertical(IntraSad4x4Context* c) {
  return IntraSad4x4Measure(c, intra::small::VerticalOf(intra::small::TopEdge(c->top)));
}
inline uint32_t IntraSad4x4Horizontal(IntraSad4x4Context* c) {
  return IntraSad4x4Measure(c, intra::small::HorizontalOf(intra::small::LeftEdge(c->left)));
}
inline uint32_t IntraSad4x4DiagDownLeft(IntraSad4x4Context* c) {
  return IntraSad4x4Measure(c, intra::small::DiagDownLeftOf(intra::small::TopEdge(c->top)));
}
inline uint32_t IntraSad4x4DiagDownRight(IntraSad4x4Context* c) {
  return IntraSad4x4Measure(c, intra::small::DiagDownRightOf(intra::small::FullEdge(c->top, c->left)));
}
inline uint32_t IntraSad4x4VerticalRight(IntraSad4x4Context* c) {
  return IntraSad4x4Measure(c, intra::small::VerticalRightOf(intra::small::FullEdge(c->top, c->left)));
}
inline uint32_t IntraSad4x4HorizontalDown(IntraSad4x4Context* c) {
  return IntraSad4x4Measure(c, intra::small::HorizontalDownOf(intra::small::FullEdge(c->top, c->left)));
}
inline uint32_t IntraSad4x4VerticalLeft(IntraSad4x4Context* c) {
  return IntraSad4x4Measure(c, intra::small::VerticalLeftOf(intra::small::TopEdge(c->top)));
}
inline uint32_t IntraSad4x4HorizontalUp(IntraSad4x4Context* c) {
  return IntraSad4x4Measure(c, intra::small::HorizontalUpOf(intra::small::LeftEdge(c->left)));
}
inline void IntraSad4x4KeepBest(IntraSad4x4Context* c) {
  _mm_store_si128(reinterpret_cast<__m128i*>(c->best), c->current);
}

// The DC prediction (8.3.1.2.4) from the sides that `sides` marks (bit 0 above, bit 1 left): the
// mean of both, of the one available side, or 128.
inline __m128i DcOf(const uint8_t* top, const uint8_t* left, int sides) {
  if (sides == 0) return _mm_set1_epi8(static_cast<char>(128));
  const uint8_t* t = sides & 1 ? top : left;
  const uint8_t* l = sides & 2 ? left : top;
  const __m128i both =
      _mm_unpacklo_epi32(_mm_cvtsi32_si128(intra::small::Word(t)), _mm_cvtsi32_si128(intra::small::Word(l)));
  const int sum = _mm_cvtsi128_si32(_mm_sad_epu8(both, _mm_setzero_si128()));
  return _mm_set1_epi8(static_cast<char>((sum + 4) >> 3));
}

// The 4x4 SATD of the analysis (the sum of the absolute Walsh-Hadamard coefficients of the
// difference, unnormalised) against a source held as words, rows 0-1 in `sourceLow`, rows 2-3 in
// `sourceHigh`. The transform's basis is the standard one in another order, so the sum is the same;
// the last butterfly is folded into |x + y| + |x - y| = 2 max(|x|, |y|). 8-bit differences stay
// within 16 bits at every stage.
inline __m128i AbsWords(__m128i v) {
#if defined(__SSSE3__)
  return _mm_abs_epi16(v);
#else
  return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
#endif
}
// Eight words whose sum is half the SATD of one 4x4 block (rows in order, 4 bytes each).
inline __m128i Satd4x4Halved(__m128i prediction, __m128i sourceLow, __m128i sourceHigh) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i d01 = _mm_sub_epi16(sourceLow, _mm_unpacklo_epi8(prediction, zero));
  const __m128i d23 = _mm_sub_epi16(sourceHigh, _mm_unpackhi_epi8(prediction, zero));
  // Down the columns: rows r0 + r2 | r1 + r3 and r0 - r2 | r1 - r3, then the second butterfly gives
  // the four coefficient rows a.low, a.high, b.low, b.high.
  const __m128i s = _mm_add_epi16(d01, d23), t = _mm_sub_epi16(d01, d23);
  const __m128i u = _mm_unpacklo_epi64(s, t), w = _mm_unpackhi_epi64(s, t);
  const __m128i a = _mm_add_epi16(u, w), b = _mm_sub_epi16(u, w);
  // Transposed: columns 0 | 1 in c01, columns 2 | 3 in c23, then along the rows.
  const __m128i p = _mm_unpacklo_epi16(a, b), q = _mm_unpackhi_epi16(a, b);
  const __m128i c01 = _mm_unpacklo_epi32(p, q), c23 = _mm_unpackhi_epi32(p, q);
  const __m128i even = AbsWords(_mm_add_epi16(c01, c23)), odd = AbsWords(_mm_sub_epi16(c01, c23));
  return _mm_max_epi16(_mm_unpacklo_epi64(even, odd), _mm_unpackhi_epi64(even, odd));
}
// Twice the sum of the eight words (each sum of halves stays below 2^15).
inline uint32_t SatdOfHalved(__m128i halved) {
  __m128i sum = _mm_madd_epi16(halved, _mm_set1_epi16(1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4e));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xb1));
  return 2 * static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}
inline uint32_t Satd4x4(__m128i prediction, __m128i sourceLow, __m128i sourceHigh) {
  return SatdOfHalved(Satd4x4Halved(prediction, sourceLow, sourceHigh));
}

#if defined(__AVX2__)
// Satd4x4Halved of two blocks at once, one per 128-bit lane (every step stays within its lane).
inline __m256i Satd4x4HalvedPair(__m256i prediction, __m256i sourceLow, __m256i sourceHigh) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i d01 = _mm256_sub_epi16(sourceLow, _mm256_unpacklo_epi8(prediction, zero));
  const __m256i d23 = _mm256_sub_epi16(sourceHigh, _mm256_unpackhi_epi8(prediction, zero));
  const __m256i s = _mm256_add_epi16(d01, d23), t = _mm256_sub_epi16(d01, d23);
  const __m256i u = _mm256_unpacklo_epi64(s, t), w = _mm256_unpackhi_epi64(s, t);
  const __m256i a = _mm256_add_epi16(u, w), b = _mm256_sub_epi16(u, w);
  const __m256i p = _mm256_unpacklo_epi16(a, b), q = _mm256_unpackhi_epi16(a, b);
  const __m256i c01 = _mm256_unpacklo_epi32(p, q), c23 = _mm256_unpackhi_epi32(p, q);
  const __m256i even = _mm256_abs_epi16(_mm256_add_epi16(c01, c23));
  const __m256i odd = _mm256_abs_epi16(_mm256_sub_epi16(c01, c23));
  return _mm256_max_epi16(_mm256_unpacklo_epi64(even, odd), _mm256_unpackhi_epi64(even, odd));
}
// The eight directional modes in the analysis order, the order of the lanes of KeepFirstLeastDirectional.
inline constexpr int kDirectionalOrder[8] = {kINxNVertical,      kINxNDiagDownLeft,  kINxNVerticalLeft,
                                             kINxNHorizontal,    kINxNHorizontalUp,  kINxNDiagDownRight,
                                             kINxNVerticalRight, kINxNHorizontalDown};

// `costs` holds the directional modes' costs in kDirectionalOrder. Of the modes in `searched`, the first of
// the least costs replaces (`cost`, `mode`) when it is strictly below `cost`; the others count as the
// largest cost.
template <typename Cost>
inline void KeepFirstLeastDirectional(__m256i costs, uint32_t searched, Cost& cost, int& mode) {
  constexpr const int(&kOrder)[8] = kDirectionalOrder;
  const __m256i bits = _mm256_setr_epi32(1 << kOrder[0], 1 << kOrder[1], 1 << kOrder[2], 1 << kOrder[3],
                                         1 << kOrder[4], 1 << kOrder[5], 1 << kOrder[6], 1 << kOrder[7]);
  const __m256i on =
      _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int32_t>(searched)), bits), bits);
  const __m256i masked =
      _mm256_or_si256(_mm256_and_si256(on, costs), _mm256_andnot_si256(on, _mm256_set1_epi32(INT32_MAX)));
  __m256i least = _mm256_min_epi32(masked, _mm256_permute4x64_epi64(masked, 0x4e));
  least = _mm256_min_epi32(least, _mm256_shuffle_epi32(least, 0x4e));
  least = _mm256_min_epi32(least, _mm256_shuffle_epi32(least, 0xb1));
  const int32_t lowest = _mm_cvtsi128_si32(_mm256_castsi256_si128(least));
  if (lowest < cost) {
    const uint32_t at =
        static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(masked, least))));
    cost = lowest;
    mode = kOrder[__builtin_ctz(at)];
  }
}
#endif

// One block of the analysis (see IntraSad4x4Search::searchBlock): DC, the most probable mode with its
// bonus, then the other modes of `modes` in the analysis order. Each edge is gathered once, when a
// mode needs it, and the predictions stay in registers; only the best one is stored. `kSatd` measures
// with the 4x4 SATD in place of the SAD.
template <bool kSatd>
inline IntraBlockChoice SearchIntra4x4BlockBy(const uint8_t* top, const uint8_t* left, const uint8_t* source,
                                              uint8_t* best, uint32_t modes, int sides, int mpm,
                                              int64_t bonus) {
  namespace small = intra::small;
  const __m128i src = _mm_load_si128(reinterpret_cast<const __m128i*>(source));
  const __m128i srcLow = _mm_unpacklo_epi8(src, _mm_setzero_si128());
  const __m128i srcHigh = _mm_unpackhi_epi8(src, _mm_setzero_si128());
  const auto measure = [&](__m128i prediction) -> int64_t {
    if constexpr (kSatd)
      return Satd4x4(prediction, srcLow, srcHigh);
    else
      return Sad4x4(prediction, src);
  };
  const __m128i t = modes & kINxNModesFromTop ? small::TopEdge(top) : _mm_setzero_si128();
  const __m128i l = modes & kINxNModesFromLeft ? small::LeftEdge(left) : _mm_setzero_si128();
  const __m128i e = modes & kINxNModesFromBoth ? small::FullEdge(top, left) : _mm_setzero_si128();
  const auto predict = [&](int m) {
    switch (m) {
      case kINxNVertical:
        return small::VerticalOf(t);
      case kINxNHorizontal:
        return small::HorizontalOf(l);
      case kINxNDiagDownLeft:
        return small::DiagDownLeftOf(t);
      case kINxNDiagDownRight:
        return small::DiagDownRightOf(e);
      case kINxNVerticalRight:
        return small::VerticalRightOf(e);
      case kINxNHorizontalDown:
        return small::HorizontalDownOf(e);
      case kINxNVerticalLeft:
        return small::VerticalLeftOf(t);
      default:
        return small::HorizontalUpOf(l);
    }
  };
#if defined(__AVX2__)
  {
    // Every prediction first and their measures two to a register, then the same choice over the
    // costs.
    __m128i p[9];
    p[kINxNDc] = DcOf(top, left, sides);
    p[kINxNVertical] = small::VerticalOf(t);
    p[kINxNHorizontal] = small::HorizontalOf(l);
    p[kINxNDiagDownLeft] = small::DiagDownLeftOf(t);
    p[kINxNDiagDownRight] = small::DiagDownRightOf(e);
    p[kINxNVerticalRight] = small::VerticalRightOf(e);
    p[kINxNHorizontalDown] = small::HorizontalDownOf(e);
    p[kINxNVerticalLeft] = small::VerticalLeftOf(t);
    p[kINxNHorizontalUp] = small::HorizontalUpOf(l);
    const __m256i low = _mm256_broadcastsi128_si256(srcLow), high = _mm256_broadcastsi128_si256(srcHigh);
    const __m256i source2 = _mm256_broadcastsi128_si256(src);
    // A pair's measures in its two lanes: the halved SATDs as four sums of two words each, or the SADs
    // of the two halves of the block in 32-bit lanes 0 and 2.
    const auto pair = [&](int m0, int m1) {
      const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(p[m0]), p[m1], 1);
      if constexpr (kSatd)
        return _mm256_madd_epi16(Satd4x4HalvedPair(both, low, high), _mm256_set1_epi16(1));
      else
        return _mm256_sad_epu8(both, source2);
    };
    // Summed across the four pairs at once: lane 0 holds the first mode of each pair, lane 1 the
    // second, in pair order.
    const __m256i pairs01 =
        _mm256_hadd_epi32(pair(kINxNDc, kINxNVertical), pair(kINxNDiagDownLeft, kINxNVerticalLeft));
    const __m256i pairs23 = _mm256_hadd_epi32(pair(kINxNHorizontal, kINxNHorizontalUp),
                                              pair(kINxNDiagDownRight, kINxNVerticalRight));
    const __m256i sum = _mm256_hadd_epi32(pairs01, pairs23);
    const __m256i all = kSatd ? _mm256_slli_epi32(sum, 1) : sum;
    alignas(32) int32_t sums[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums), all);
    const int32_t hd = static_cast<int32_t>(measure(p[kINxNHorizontalDown]));
    // The lane of each mode's cost in `sums`; Horizontal_Down's stands apart.
    static constexpr int8_t kLane[9] = {4, 2, 0, 1, 3, 7, -1, 5, 6};
    int64_t cost = sums[0] - (mpm == kINxNDc ? bonus : 0);
    int mode = kINxNDc;
    const bool mpmSearched = mpm != kINxNDc && (modes & (1u << mpm));
    if (mpmSearched) {
      const int64_t c = (mpm == kINxNHorizontalDown ? hd : sums[kLane[mpm]]) - bonus;
      if (c <= cost) cost = c, mode = mpm;
    }
    const uint32_t rest = mpmSearched ? modes & ~(1u << mpm) : modes;
    // The other modes in the analysis order, those outside `rest` at the largest cost: a strictly
    // lower cost replaces the best, so the first of the least costs wins when it is below `cost`.
    static constexpr const int(&kOrder)[8] = kDirectionalOrder;
    const __m256i ordered = _mm256_blend_epi32(
        _mm256_permutevar8x32_epi32(
            all, _mm256_setr_epi32(kLane[kOrder[0]], kLane[kOrder[1]], kLane[kOrder[2]], kLane[kOrder[3]],
                                   kLane[kOrder[4]], kLane[kOrder[5]], kLane[kOrder[6]], 0)),
        _mm256_set1_epi32(hd), 0x80);
    KeepFirstLeastDirectional(ordered, rest, cost, mode);
    _mm_store_si128(reinterpret_cast<__m128i*>(best), p[mode]);
    return {cost, mode};
  }
#endif
  __m128i kept = DcOf(top, left, sides);
  int64_t cost = measure(kept) - (mpm == kINxNDc ? bonus : 0);
  int mode = kINxNDc;
  const bool mpmSearched = mpm != kINxNDc && (modes & (1u << mpm));
  if (mpmSearched) {
    const __m128i prediction = predict(mpm);
    const int64_t c = measure(prediction) - bonus;
    if (c <= cost) cost = c, mode = mpm, kept = prediction;
  }
  // Without its bonus the most probable mode cannot beat its own cost again.
  const uint32_t rest = mpmSearched ? modes & ~(1u << mpm) : modes;
  // Called with constant modes, so that each call keeps only its own predictor.
  auto step = [&](int m) {
    if (!(rest & (1u << m))) return;
    const __m128i prediction = predict(m);
    const int64_t c = measure(prediction);
    if (c < cost) cost = c, mode = m, kept = prediction;
  };
  step(kINxNVertical);
  step(kINxNDiagDownLeft);
  step(kINxNVerticalLeft);
  step(kINxNHorizontal);
  step(kINxNHorizontalUp);
  step(kINxNDiagDownRight);
  step(kINxNVerticalRight);
  step(kINxNHorizontalDown);
  _mm_store_si128(reinterpret_cast<__m128i*>(best), kept);
  return {cost, mode};
}

inline IntraBlockChoice SearchIntra4x4Block(const uint8_t* top, const uint8_t* left, const uint8_t* source,
                                            uint8_t* best, uint32_t modes, int sides, int mpm,
                                            int64_t bonus) {
  return SearchIntra4x4BlockBy<false>(top, left, source, best, modes, sides, mpm, bonus);
}
inline IntraBlockChoice SearchIntra4x4BlockSatd(const uint8_t* top, const uint8_t* left,
                                                const uint8_t* source, uint8_t* best, uint32_t modes,
                                                int sides, int mpm, int64_t bonus) {
  return SearchIntra4x4BlockBy<true>(top, left, source, best, modes, sides, mpm, bonus);
}

// The sets under their own names. All are the code above: the SSE set compiled for SSE2 (names
// ending in Sse), the AVX set compiled for AVX (names ending in Avx), the AVX2 set compiled for AVX2,
// whose searches measure two predictions per register (names ending in Avx2).
#if defined(__AVX2__)
inline constexpr auto& PackSource4x4BlocksAvx2 = PackSource4x4Blocks;
inline constexpr auto& IntraSad4x4SetupAvx2 = IntraSad4x4Setup;
inline constexpr auto& IntraSad4x4VerticalAvx2 = IntraSad4x4Vertical;
inline constexpr auto& IntraSad4x4HorizontalAvx2 = IntraSad4x4Horizontal;
inline constexpr auto& IntraSad4x4DiagDownLeftAvx2 = IntraSad4x4DiagDownLeft;
inline constexpr auto& IntraSad4x4DiagDownRightAvx2 = IntraSad4x4DiagDownRight;
inline constexpr auto& IntraSad4x4VerticalRightAvx2 = IntraSad4x4VerticalRight;
inline constexpr auto& IntraSad4x4HorizontalDownAvx2 = IntraSad4x4HorizontalDown;
inline constexpr auto& IntraSad4x4VerticalLeftAvx2 = IntraSad4x4VerticalLeft;
inline constexpr auto& IntraSad4x4HorizontalUpAvx2 = IntraSad4x4HorizontalUp;
inline constexpr auto& IntraSad4x4KeepBestAvx2 = IntraSad4x4KeepBest;
inline constexpr auto& SearchIntra4x4BlockAvx2 = SearchIntra4x4Block;
inline constexpr auto& SearchIntra4x4BlockSatdAvx2 = SearchIntra4x4BlockSatd;
#elif defined(__AVX__)
inline constexpr auto& PackSource4x4BlocksAvx = PackSource4x4Blocks;
inline constexpr auto& IntraSad4x4SetupAvx = IntraSad4x4Setup;
inline constexpr auto& IntraSad4x4VerticalAvx = IntraSad4x4Vertical;
inline constexpr auto& IntraSad4x4HorizontalAvx = IntraSad4x4Horizontal;
inline constexpr auto& IntraSad4x4DiagDownLeftAvx = IntraSad4x4DiagDownLeft;
inline constexpr auto& IntraSad4x4DiagDownRightAvx = IntraSad4x4DiagDownRight;
inline constexpr auto& IntraSad4x4VerticalRightAvx = IntraSad4x4VerticalRight;
inline constexpr auto& IntraSad4x4HorizontalDownAvx = IntraSad4x4HorizontalDown;
inline constexpr auto& IntraSad4x4VerticalLeftAvx = IntraSad4x4VerticalLeft;
inline constexpr auto& IntraSad4x4HorizontalUpAvx = IntraSad4x4HorizontalUp;
inline constexpr auto& IntraSad4x4KeepBestAvx = IntraSad4x4KeepBest;
inline constexpr auto& SearchIntra4x4BlockAvx = SearchIntra4x4Block;
inline constexpr auto& SearchIntra4x4BlockSatdAvx = SearchIntra4x4BlockSatd;
#else
inline constexpr auto& PackSource4x4BlocksSse = PackSource4x4Blocks;
inline constexpr auto& IntraSad4x4SetupSse = IntraSad4x4Setup;
inline constexpr auto& IntraSad4x4VerticalSse = IntraSad4x4Vertical;
inline constexpr auto& IntraSad4x4HorizontalSse = IntraSad4x4Horizontal;
inline constexpr auto& IntraSad4x4DiagDownLeftSse = IntraSad4x4DiagDownLeft;
inline constexpr auto& IntraSad4x4DiagDownRightSse = IntraSad4x4DiagDownRight;
inline constexpr auto& IntraSad4x4VerticalRightSse = IntraSad4x4VerticalRight;
inline constexpr auto& IntraSad4x4HorizontalDownSse = IntraSad4x4HorizontalDown;
inline constexpr auto& IntraSad4x4VerticalLeftSse = IntraSad4x4VerticalLeft;
inline constexpr auto& IntraSad4x4HorizontalUpSse = IntraSad4x4HorizontalUp;
inline constexpr auto& IntraSad4x4KeepBestSse = IntraSad4x4KeepBest;
inline constexpr auto& SearchIntra4x4BlockSse = SearchIntra4x4Block;
inline constexpr auto& SearchIntra4x4BlockSatdSse = SearchIntra4x4BlockSatd;
#endif

}  // namespace tvh::transform::TV_SIMD_TIER
