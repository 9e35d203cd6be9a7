// The fused Intra_8x8 predict-and-measure search, for the mode analysis: the predictions of one block
// are formed in registers from its filtered neighbours (exactly the IntraPred8x8 samples) and measured
// against the packed source at once, by SAD or by the 8x8 SATD; only the best prediction is stored.
// Inline, compiled in the caller's tier: define TV_SIMD_TIER (sse2 for the SSE set, avx for the AVX
// set, avx2 for the AVX2 set) before including.
#pragma once

#include "core/transform/simd/intra_sad4x4.h"

namespace tvh::transform::TV_SIMD_TIER {

// Tile 2 ty + tx of the block in `rows`, its four rows of four samples in order.
inline __m128i Tile8x8(const __m128i* rows, int ty, int tx) {
  const __m128 a = _mm_castsi128_ps(rows[2 * ty]), b = _mm_castsi128_ps(rows[2 * ty + 1]);
  return _mm_castps_si128(tx ? _mm_shuffle_ps(a, b, 0xdd) : _mm_shuffle_ps(a, b, 0x88));
}

#if defined(__AVX2__)
// Tiles tx and 2 + tx of the block, one per 128-bit lane.
inline __m256i TilePair8x8(const __m128i* rows, int tx) {
  const __m256 a = _mm256_castsi256_ps(_mm256_inserti128_si256(_mm256_castsi128_si256(rows[0]), rows[2], 1));
  const __m256 b = _mm256_castsi256_ps(_mm256_inserti128_si256(_mm256_castsi128_si256(rows[1]), rows[3], 1));
  return _mm256_castps_si256(tx ? _mm256_shuffle_ps(a, b, 0xdd) : _mm256_shuffle_ps(a, b, 0x88));
}
#endif

// The source of one 8x8 block as the measures read it: four registers of two rows, and for the SATD
// its four 4x4 tiles as words (in pairs of lanes with AVX2).
struct Source8x8 {
  __m128i rows[4];
#if defined(__AVX2__)
  __m256i pairLow[2], pairHigh[2];  // tiles tx | 2 + tx; rows 0-1, rows 2-3
#else
  __m128i tileLow[4], tileHigh[4];  // tiles in raster order; rows 0-1, rows 2-3
#endif
};

template <bool kSatd>
inline Source8x8 LoadSource8x8(const uint8_t* source) {
  Source8x8 s;
  for (int k = 0; k < 4; ++k) s.rows[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(source + 16 * k));
  if constexpr (kSatd) {
#if defined(__AVX2__)
    for (int tx = 0; tx < 2; ++tx) {
      const __m256i pair = TilePair8x8(s.rows, tx);
      s.pairLow[tx] = _mm256_unpacklo_epi8(pair, _mm256_setzero_si256());
      s.pairHigh[tx] = _mm256_unpackhi_epi8(pair, _mm256_setzero_si256());
    }
#else
    for (int t = 0; t < 4; ++t) {
      const __m128i tile = Tile8x8(s.rows, t >> 1, t & 1);
      s.tileLow[t] = _mm_unpacklo_epi8(tile, _mm_setzero_si128());
      s.tileHigh[t] = _mm_unpackhi_epi8(tile, _mm_setzero_si128());
    }
#endif
  }
  return s;
}

template <bool kSatd>
inline int64_t Measure8x8(const intra::small::Block8& p, const Source8x8& s) {
  if constexpr (kSatd) {
#if defined(__AVX2__)
    const __m256i halved =
        _mm256_add_epi16(Satd4x4HalvedPair(TilePair8x8(p.rows, 0), s.pairLow[0], s.pairHigh[0]),
                         Satd4x4HalvedPair(TilePair8x8(p.rows, 1), s.pairLow[1], s.pairHigh[1]));
    return SatdOfHalved(_mm_add_epi16(_mm256_castsi256_si128(halved), _mm256_extracti128_si256(halved, 1)));
#else
    __m128i halved = Satd4x4Halved(Tile8x8(p.rows, 0, 0), s.tileLow[0], s.tileHigh[0]);
    for (int t = 1; t < 4; ++t)
      halved =
          _mm_add_epi16(halved, Satd4x4Halved(Tile8x8(p.rows, t >> 1, t & 1), s.tileLow[t], s.tileHigh[t]));
    return SatdOfHalved(halved);
#endif
  } else {
    __m128i sum = _mm_sad_epu8(p.rows[0], s.rows[0]);
    for (int k = 1; k < 4; ++k) sum = _mm_add_epi64(sum, _mm_sad_epu8(p.rows[k], s.rows[k]));
    return _mm_cvtsi128_si32(_mm_add_epi64(sum, _mm_srli_si128(sum, 8)));
  }
}

// The DC prediction (8.3.2.2.4) from the sides that `sides` marks (bit 0 above, bit 1 left): the mean
// of both, of the one available side, or 128.
inline intra::small::Block8 Dc8x8Of(const uint8_t* top, const uint8_t* left, int sides) {
  __m128i v;
  if (sides == 0) {
    v = _mm_set1_epi8(static_cast<char>(128));
  } else {
    const uint8_t* t = sides & 1 ? top : left;
    const uint8_t* l = sides & 2 ? left : top;
    const __m128i both = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(l)));
    const __m128i sad = _mm_sad_epu8(both, _mm_setzero_si128());
    const int sum = _mm_cvtsi128_si32(_mm_add_epi64(sad, _mm_srli_si128(sad, 8)));
    v = _mm_set1_epi8(static_cast<char>((sum + 8) >> 4));
  }
  return {{v, v, v, v}};
}

#if defined(__AVX2__)
// Eight 32-bit lanes whose sum is the SAD of a prediction, or half its SATD.
template <bool kSatd>
inline __m256i MeasureParts8x8(const intra::small::Block8& p, const Source8x8& s) {
  if constexpr (kSatd) {
    const __m256i halved =
        _mm256_add_epi16(Satd4x4HalvedPair(TilePair8x8(p.rows, 0), s.pairLow[0], s.pairHigh[0]),
                         Satd4x4HalvedPair(TilePair8x8(p.rows, 1), s.pairLow[1], s.pairHigh[1]));
    return _mm256_madd_epi16(halved, _mm256_set1_epi16(1));
  } else {
    const auto pair = [](const __m128i* rows) {
      return _mm256_inserti128_si256(_mm256_castsi128_si256(rows[0]), rows[1], 1);
    };
    return _mm256_add_epi64(_mm256_sad_epu8(pair(p.rows), pair(s.rows)),
                            _mm256_sad_epu8(pair(p.rows + 2), pair(s.rows + 2)));
  }
}

// The sums of eight registers' lanes, register k in lane k.
inline __m256i SumLanes8(const __m256i* v) {
  const __m256i low = _mm256_hadd_epi32(_mm256_hadd_epi32(v[0], v[1]), _mm256_hadd_epi32(v[2], v[3]));
  const __m256i high = _mm256_hadd_epi32(_mm256_hadd_epi32(v[4], v[5]), _mm256_hadd_epi32(v[6], v[7]));
  return _mm256_add_epi32(_mm256_permute2x128_si256(low, high, 0x20),
                          _mm256_permute2x128_si256(low, high, 0x31));
}
#endif

// One 8x8 block of the analysis, as IntraSad4x4Search::searchBlock runs a 4x4 block: DC first, its
// cost less `bonus` when `mpm` is DC; then `mpm` when it is another mode set in `modes`, less `bonus`,
// kept on a cost not above the best; then the other modes of `modes` in the order Vertical,
// DiagDownLeft, VerticalLeft, Horizontal, HorizontalUp, DiagDownRight, VerticalRight, HorizontalDown,
// each kept on a strictly lower cost. `top` (16 samples, corner at -1) and `left` (8) are the filtered
// neighbours; `source` the packed block and `best` 16-byte aligned.
template <bool kSatd>
inline IntraBlockChoice SearchIntra8x8BlockBy(const uint8_t* top, const uint8_t* left, const uint8_t* source,
                                              uint8_t* best, uint32_t modes, int sides, int mpm,
                                              int64_t bonus) {
  namespace small = intra::small;
  const Source8x8 src = LoadSource8x8<kSatd>(source);
  // Each edge is gathered once, when a mode needs it.
  const small::Top8 t = modes & kINxNModesFromTop ? small::Top8(top) : small::Top8();
  const small::Left8 l = modes & kINxNModesFromLeft ? small::Left8(left) : small::Left8();
  const small::Edge8 e = modes & kINxNModesFromBoth ? small::Edge8(top, left) : small::Edge8();
  const auto predict = [&](int m) {
    switch (m) {
      case kINxNVertical:
        return small::Vertical8Of(t);
      case kINxNHorizontal:
        return small::Horizontal8Of(l);
      case kINxNDiagDownLeft:
        return small::DiagDownLeft8Of(t);
      case kINxNDiagDownRight:
        return small::DiagDownRight8Of(e);
      case kINxNVerticalRight:
        return small::VerticalRight8Of(e);
      case kINxNHorizontalDown:
        return small::HorizontalDown8Of(e);
      case kINxNVerticalLeft:
        return small::VerticalLeft8Of(t);
      default:
        return small::HorizontalUp8Of(l);
    }
  };
#if defined(__AVX2__)
  {
    // The measures of the eight directional modes summed at once, then the same choice over the
    // costs. Each prediction is measured as it is formed and the chosen one formed again: nine
    // blocks held at once would live on the stack.
    static constexpr const int(&kOrder)[8] = kDirectionalOrder;
    static constexpr int8_t kLane[9] = {0, 3, -1, 1, 5, 6, 7, 2, 4};  // of each mode in kOrder
    const __m256i parts[8] = {MeasureParts8x8<kSatd>(small::Vertical8Of(t), src),
                              MeasureParts8x8<kSatd>(small::DiagDownLeft8Of(t), src),
                              MeasureParts8x8<kSatd>(small::VerticalLeft8Of(t), src),
                              MeasureParts8x8<kSatd>(small::Horizontal8Of(l), src),
                              MeasureParts8x8<kSatd>(small::HorizontalUp8Of(l), src),
                              MeasureParts8x8<kSatd>(small::DiagDownRight8Of(e), src),
                              MeasureParts8x8<kSatd>(small::VerticalRight8Of(e), src),
                              MeasureParts8x8<kSatd>(small::HorizontalDown8Of(e), src)};
    static_assert(kOrder[0] == kINxNVertical && kOrder[1] == kINxNDiagDownLeft &&
                  kOrder[2] == kINxNVerticalLeft && kOrder[3] == kINxNHorizontal &&
                  kOrder[4] == kINxNHorizontalUp && kOrder[5] == kINxNDiagDownRight &&
                  kOrder[6] == kINxNVerticalRight && kOrder[7] == kINxNHorizontalDown);
    const __m256i sum = SumLanes8(parts);
    const __m256i all = kSatd ? _mm256_slli_epi32(sum, 1) : sum;
    alignas(32) int32_t sums[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums), all);
    int64_t cost = Measure8x8<kSatd>(Dc8x8Of(top, left, sides), src) - (mpm == kINxNDc ? bonus : 0);
    int mode = kINxNDc;
    const bool mpmSearched = mpm != kINxNDc && (modes & (1u << mpm));
    if (mpmSearched && sums[kLane[mpm]] - bonus <= cost) cost = sums[kLane[mpm]] - bonus, mode = mpm;
    const uint32_t rest = mpmSearched ? modes & ~(1u << mpm) : modes;
    // Those outside `rest` at the largest cost: a strictly lower cost replaces the best, so the first
    // of the least costs wins when it is below `cost`.
    KeepFirstLeastDirectional(all, rest, cost, mode);
    small::Store8(best, mode == kINxNDc ? Dc8x8Of(top, left, sides) : predict(mode));
    return {cost, mode};
  }
#endif
  small::Block8 kept = Dc8x8Of(top, left, sides);
  int64_t cost = Measure8x8<kSatd>(kept, src) - (mpm == kINxNDc ? bonus : 0);
  int mode = kINxNDc;
  const bool mpmSearched = mpm != kINxNDc && (modes & (1u << mpm));
  if (mpmSearched) {
    const small::Block8 prediction = predict(mpm);
    const int64_t c = Measure8x8<kSatd>(prediction, src) - bonus;
    if (c <= cost) cost = c, mode = mpm, kept = prediction;
  }
  const uint32_t rest = mpmSearched ? modes & ~(1u << mpm) : modes;
  auto step = [&](int m) {
    if (!(rest & (1u << m))) return;
    const small::Block8 prediction = predict(m);
    const int64_t c = Measure8x8<kSatd>(prediction, src);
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
  small::Store8(best, kept);
  return {cost, mode};
}

inline IntraBlockChoice SearchIntra8x8Block(const uint8_t* top, const uint8_t* left, const uint8_t* source,
                                            uint8_t* best, uint32_t modes, int sides, int mpm,
                                            int64_t bonus) {
  return SearchIntra8x8BlockBy<false>(top, left, source, best, modes, sides, mpm, bonus);
}
inline IntraBlockChoice SearchIntra8x8BlockSatd(const uint8_t* top, const uint8_t* left,
                                                const uint8_t* source, uint8_t* best, uint32_t modes,
                                                int sides, int mpm, int64_t bonus) {
  return SearchIntra8x8BlockBy<true>(top, left, source, best, modes, sides, mpm, bonus);
}

// The sets under their own names (see intra_sad4x4.h), and the AVX2 set compiled for AVX2.
#if defined(__AVX2__)
inline constexpr auto& SearchIntra8x8BlockAvx2 = SearchIntra8x8Block;
inline constexpr auto& SearchIntra8x8BlockSatdAvx2 = SearchIntra8x8BlockSatd;
#elif defined(__AVX__)
inline constexpr auto& SearchIntra8x8BlockAvx = SearchIntra8x8Block;
inline constexpr auto& SearchIntra8x8BlockSatdAvx = SearchIntra8x8BlockSatd;
#else
inline constexpr auto& SearchIntra8x8BlockSse = SearchIntra8x8Block;
inline constexpr auto& SearchIntra8x8BlockSatdSse = SearchIntra8x8BlockSatd;
#endif

}  // namespace tvh::transform::TV_SIMD_TIER
