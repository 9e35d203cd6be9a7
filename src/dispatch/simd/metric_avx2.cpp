// AVX2 SAD, SSE and SATD kernels: 16 lanes, two half-width rows per register.
#include <cstddef>

#include "dispatch/simd/metric_body.h"
#include "dispatch/simd/metric_install.h"
#include "dispatch/simd/sets.h"
#include "dispatch/subpel_kernels.h"

namespace tvh::dispatch::simd {
namespace {

// Fills the SSE and SATD slots for either sample type. SAD is left to the callers because 8-bit
// SAD sums bytes directly while 16-bit SAD sums widened lanes. Strided rows of 4 samples get no
// kernel here: they would fill only a quarter of a register, and the row loops accept a full or a
// half one.
template <typename P>
void SetCommon(KernelSlots<P>& s) {
  TV_SET_PACKED(s, Sse, kSse, V256, P);
  s.SseW16 = &Strided<MetricKind::kSse, V256, 16, P>;
  // Bi first writes the averaged prediction to a buffer of 16 rows and then measures it, so
  // callers must not pass more than 16 rows.
  s.SseBiW16 = &Bi<MetricKind::kSse, V256, 16, P>;
  // A 4x4 tile pair fills only 128 bits.
  s.SatdPacked4x4 = &Packed<MetricKind::kSatd, V128, 4, P>;
  s.SatdPacked8x8 = &Packed<MetricKind::kSatd, V256, 8, P>;
  s.SatdPacked16x16 = &Packed<MetricKind::kSatd, V256, 16, P>;
  // Rows go in groups of four, two groups a register, so the row count must be a multiple of 4.
  // With 12 rows, rows 0-3 pair with 4-7, and rows 8-11 pair with a zero difference.
  s.SatdW8 = &Strided<MetricKind::kSatd, V256, 8, P>;
  s.SatdW16 = &Strided<MetricKind::kSatd, V256, 16, P>;
  s.SatdBiW8 = &Bi<MetricKind::kSatd, V256, 8, P>;
  s.SatdBiW16 = &Bi<MetricKind::kSatd, V256, 16, P>;
}

// The 8x8 chroma block interpolated and measured in one pass: rows y and y + 4 in the two lanes, so
// one SATD pass covers the four tiles. A row's neighbours s[i], s[i + 1] interleaved in bytes take
// their two weights in one byte multiply-add.
uint32_t SatdChroma8x8Avx2(const uint8_t* src, const uint8_t* ref, int32_t refStride, int32_t dx, int32_t dy,
                           uint32_t* parts) {
  // dx and dy must be 0..7 to stay inside the 64 entries. For dx = 2, dy = 4 the upper row's
  // weights are 24 and 8, and so are the lower row's: 64 in total.
  const __m256i upper = _mm256_set1_epi32(kChromaTapWords[8 * dy + dx].upper);
  const __m256i lower = _mm256_set1_epi32(kChromaTapWords[8 * dy + dx].lower);
  // Eight predicted rows need nine reference rows, since each blends with the one below. The ninth
  // row and ninth column are read even when dy or dx is 0, so they must be readable.
  __m128i pairs[9];
  for (int k = 0; k < 9; ++k) {
    const uint8_t* p = ref + static_cast<std::ptrdiff_t>(k) * refStride;
    pairs[k] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 1)));
  }
  __m256i r[4];
  for (int k = 0; k < 4; ++k) {
    // The weights total 64, so a sum is at most 255 * 64 = 16320 and the signed 16-bit additions
    // cannot saturate or wrap.
    const __m256i sum =
        _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_set_m128i(pairs[k + 4], pairs[k]), upper),
                         _mm256_maddubs_epi16(_mm256_set_m128i(pairs[k + 5], pairs[k + 1]), lower));
    // Source rows lie 8 samples apart. Rows k and k + 4 sit in the low and high eight bytes, so
    // widening puts them in the same lanes as their predictions.
    const __m128i s =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 8 * k)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 8 * (k + 4))));
    r[k] = _mm256_sub_epi16(RoundSixtyFourths(sum), _mm256_cvtepu8_epi16(s));
  }
  const auto [left, right] = SatdTilesApart<V256>(r[0], r[1], r[2], r[3]);
  const __m256i ones = _mm256_set1_epi16(1);
  // The multiply-add by 1 widens the partial sums to 32 bits. LaneSums then yields top left, top
  // right, bottom left, bottom right, which is the raster order of parts.
  const __m128i sums = LaneSums(_mm256_madd_epi16(left, ones), _mm256_madd_epi16(right, ones));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(parts), sums);
  return V128::Sum32(sums);
}

// Both components of a 4x8 or 8x4 block at once, Cb in the low lane and Cr in the high: the lanes
// hold the rows that SatdChroma4<8> and SatdChroma8<4> hold in one register, so each lane's two tiles
// are the component's two.
template <int kWidth, int kRows>
uint32_t SatdCbCrLanesAvx2(const uint8_t* const* src, const uint8_t* const* ref, int32_t refStride,
                           int32_t dx, int32_t dy, uint32_t (*parts)[4]) {
  // 32 samples are two 4x4 tiles per component, so both components together fill the four
  // registers r[0..3] exactly.
  static_assert(kWidth * kRows == 32);
  const __m256i upper = _mm256_set1_epi32(kChromaTapWords[8 * dy + dx].upper);
  const __m256i lower = _mm256_set1_epi32(kChromaTapWords[8 * dy + dx].lower);
  // 8 wide: each component's row k apart. 4 wide: both components' row k in one register, Cb's pairs
  // in the low eight bytes.
  __m128i pairs[2][kRows + 1];
  // One row beyond the block is loaded because lanes(k + 1) supplies the lower neighbours. In the
  // 4-wide case k = 3 reaches pairs[0][8].
  for (int k = 0; k <= kRows; ++k) {
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(k) * refStride;
    if constexpr (kWidth == 8) {
      for (int c = 0; c < 2; ++c) pairs[c][k] = Pairs8(ref[c] + at);
    } else {
      pairs[0][k] =
          _mm_unpacklo_epi8(Load4Pair(ref[0] + at, ref[1] + at), Load4Pair(ref[0] + at + 1, ref[1] + at + 1));
    }
  }
  // A component's register rows: row k, or (4 wide) rows k and k + 4.
  const auto lanes = [&](int k) {
    if constexpr (kWidth == 8) return _mm256_set_m128i(pairs[1][k], pairs[0][k]);
    return _mm256_set_m128i(_mm_unpackhi_epi64(pairs[0][k], pairs[0][k + 4]),
                            _mm_unpacklo_epi64(pairs[0][k], pairs[0][k + 4]));
  };
  // The source has 8 samples a row for both widths, so a 4-wide block also steps by 8.
  const auto source = [&](int c, int k) {
    if constexpr (kWidth == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src[c] + 8 * k));
    return Load4Pair(src[c] + 8 * k, src[c] + 8 * (k + 4));
  };
  __m256i r[4];
  for (int k = 0; k < 4; ++k) {
    const __m256i sum =
        _mm256_add_epi16(_mm256_maddubs_epi16(lanes(k), upper), _mm256_maddubs_epi16(lanes(k + 1), lower));
    const __m256i s = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(source(0, k), source(1, k)));
    r[k] = _mm256_sub_epi16(RoundSixtyFourths(sum), s);
  }
  // The two tiles are left and right in an 8x4 block, but upper and lower in a 4x8 block.
  const auto [first, second] = SatdTilesApart<V256>(r[0], r[1], r[2], r[3]);
  const __m256i ones = _mm256_set1_epi16(1);
  // Cb's first and second tiles, then Cr's.
  const __m128i sums = LaneSums(_mm256_madd_epi16(first, ones), _mm256_madd_epi16(second, ones));
  // Only entries 0 and 1 of each component's parts are written; entries 2 and 3 keep their old
  // values.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(parts[0]), sums);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(parts[1]), _mm_unpackhi_epi64(sums, sums));
  return V128::Sum32(sums);
}

}  // namespace

void InstallMetricsAvx2(Slots8& s) {
  SetCommon(s);
  s.SadPacked16x16 = &Packed<MetricKind::kSad, V256, 16, uint8_t>;
  // This kernel, like SadBiW16 below, takes two rows a register, so the row count must be even.
  s.SadW16 = &Strided<MetricKind::kSad, V256, 16, uint8_t>;
  s.SadBiW16 = &Bi<MetricKind::kSad, V256, 16, uint8_t>;
  s.SadPackedRef16x8 = &SadPackedRef<V256, 16, 8, uint8_t>;
  s.SadPackedRef16x16Quad = &SadPackedRefQuad<V256, uint8_t>;
  TV_SET_WEIGHTED_REF(s, V256, 255, uint8_t);
}

void InstallMetricsAvx2(Slots16& s, int) {
  SetCommon(s);
  TV_SET_PACKED(s, Sad, kSad, V256, uint16_t);
  s.SadW16 = &Strided<MetricKind::kSad, V256, 16, uint16_t>;
  s.SadBiW16 = &Bi<MetricKind::kSad, V256, 16, uint16_t>;
  s.SadPackedRef16x8 = &SadPackedRef<V256, 16, 8, uint16_t>;
  // Sixteen-bit samples are summed one 8x8 quadrant at a time, and each sum is stored in 16 bits.
  // With samples up to 1023 the largest is 64 * 1023 = 65472, which still fits.
  s.SadPackedRef16x16Quad = &SadPackedRefQuad<V256, uint16_t>;
  TV_SET_WEIGHTED_REF(s, V256, 1023, uint16_t);
}

void InstallSubPelAvx2(SubPelKernels& set) {
  set.k8.SatdPacked16x16Quad = &SatdPackedQuad<V256, uint8_t>;
  set.k16.SatdPacked16x16Quad = &SatdPackedQuad<V256, uint16_t>;
  set.k8.SatdPacked16x8Pair = &SatdPackedQuad<V256, uint8_t, 8>;
  set.k16.SatdPacked16x8Pair = &SatdPackedQuad<V256, uint16_t, 8>;
  set.k8.SatdPacked8x16Pair = &SatdParts8Avx2<16, 8, 8, 16, uint8_t>;
  set.k8.SatdQuadrant8x8 = &SatdParts8Avx2<8, 8, 8, 16, uint8_t>;
  // Here the source is packed 8 samples a row and the parts are the four 4x4 tiles; the 8x16 and
  // quadrant kernels above read rows 16 samples apart and sum 8x8 parts.
  set.k8.SatdPacked8x8Quad = &SatdParts8Avx2<8, 4, 4, 8, uint8_t>;
  set.k16.SatdPacked8x16Pair = &SatdParts8Avx2<16, 8, 8, 16, uint16_t>;
  set.k16.SatdQuadrant8x8 = &SatdParts8Avx2<8, 8, 8, 16, uint16_t>;
  set.k16.SatdPacked8x8Quad = &SatdParts8Avx2<8, 4, 4, 8, uint16_t>;
  set.k8.SatdAveraged16x16Quad = &SatdPackedQuadOf<V256, uint8_t, 16, true>;
  set.k16.SatdAveraged16x16Quad = &SatdPackedQuadOf<V256, uint16_t, 16, true>;
  set.k8.SatdAveraged16x8Pair = &SatdPackedQuadOf<V256, uint8_t, 8, true>;
  set.k16.SatdAveraged16x8Pair = &SatdPackedQuadOf<V256, uint16_t, 8, true>;
  set.k8.SatdAveraged8x16Pair = &SatdParts8Avx2Of<16, 8, 8, 16, uint8_t, true>;
  set.k16.SatdAveraged8x16Pair = &SatdParts8Avx2Of<16, 8, 8, 16, uint16_t, true>;
  set.k8.SatdAveragedQuadrant8x8 = &SatdParts8Avx2Of<8, 8, 8, 16, uint8_t, true>;
  set.k16.SatdAveragedQuadrant8x8 = &SatdParts8Avx2Of<8, 8, 8, 16, uint16_t, true>;
  // A register holds two 16-sample rows or four 8-sample rows, so rows must be a multiple of 2
  // here and of 4 for SadRingW8. With no rows, all eight SADs are set to 0.
  set.k8.SadRingW16 = &SadRing8Avx2<16, false>;
  set.k8.SadRingW8 = &SadRing8Avx2<8, false>;
  set.k16.SadRingW16 = &SadRing<V256, 16, false, uint16_t>;
  set.k8.SadRingCrossW16 = &SadRing8Avx2<16, true, RingShare::kCross>;
  set.k8.SadRingCrossW8 = &SadRing8Avx2<8, true, RingShare::kCross>;
  set.k16.SadRingCrossW16 = &SadRing<V256, 16, true, uint16_t, RingShare::kCross>;
  // A star ring averages refs[0] with each of refs[1] to refs[8], so it needs nine reference
  // pointers, where the plain ring needs eight.
  set.k8.SadRingStarW16 = &SadRing8Avx2<16, true, RingShare::kStar>;
  set.k8.SadRingStarW8 = &SadRing8Avx2<8, true, RingShare::kStar>;
  set.k16.SadRingStarW16 = &SadRing<V256, 16, true, uint16_t, RingShare::kStar>;
  // The parts kernels work in bands of 8 rows, so rows must be a multiple of 8. Unlike the
  // whole-block rings, they write nothing when rows is 0.
  set.k8.SadRingPartsW16 = &SadRingPartsPlain8Avx2<16, false>;
  set.k8.SadRingPartsW8 = &SadRingPartsPlain8Avx2<8, false>;
  set.k8.SadRingPartsCrossW16 = &SadRingPartsPlain8Avx2<16, true, RingShare::kCross>;
  set.k8.SadRingPartsCrossW8 = &SadRingPartsPlain8Avx2<8, true, RingShare::kCross>;
  set.k8.SadRingPartsStarW16 = &SadRingPartsPlain8Avx2<16, true, RingShare::kStar>;
  set.k8.SadRingPartsStarW8 = &SadRingPartsPlain8Avx2<8, true, RingShare::kStar>;
  // Weighting is ((x * weight + 16) >> 5) + offset, clipped to 0..255, so weight 32 with offset 0
  // leaves samples unchanged. The weight must lie in -128..127, as only its low byte is kept.
  set.k8.SadRingWeightedW16 = &SadRingWeighted8Avx2<16>;
  set.k8.SadRingWeightedW8 = &SadRingWeighted8Avx2<8>;
  set.k8.SadRingPartsWeightedW16 = &SadRingPartsWeighted8Avx2<16, false>;
  set.k8.SadRingPartsWeightedBiW16 = &SadRingPartsWeighted8Avx2<16, true>;
  set.k8.SadRingPartsWeightedW8 = &SadRingPartsWeighted8Avx2<8, false>;
  set.k8.SadRingPartsWeightedBiW8 = &SadRingPartsWeighted8Avx2<8, true>;
  set.k8.SatdChroma8x8 = &SatdChroma8x8Avx2;
// The kernel list applies this macro to its entries, each assigning one slot from its width and
// averaging flag.
#define TV_SUBPEL_FORM_WEIGHTED(name, width, averaged) set.k8.name = &FormWeighted8<V256, width, averaged>;
  TV_SUBPEL_FORM_WEIGHTED_KERNELS(TV_SUBPEL_FORM_WEIGHTED)
#undef TV_SUBPEL_FORM_WEIGHTED
  set.k8.SatdCbCr8x8 = &SatdCbCrApart<uint8_t, &SatdChroma8x8Avx2>;
  set.k8.SatdCbCr8x4 = &SatdCbCrLanesAvx2<8, 4>;
  set.k8.SatdCbCr4x8 = &SatdCbCrLanesAvx2<4, 8>;
  set.k8.SatdCbCr4x4 = &SatdCbCr4x4;
}

}  // namespace tvh::dispatch::simd
