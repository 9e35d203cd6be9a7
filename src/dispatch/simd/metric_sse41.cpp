// SSE4 SAD, SSE and SATD kernels: zero-extending loads and SSSE3 absolute values.
#include <cstddef>
#include <cstring>

#include "dispatch/simd/metric_body.h"
#include "dispatch/simd/metric_install.h"
#include "dispatch/simd/sets.h"
#include "dispatch/subpel_kernels.h"

namespace tvh::dispatch::simd {
namespace {

// 8 wide: a row's two tiles side by side.
template <int kRows>
uint32_t SatdChroma8(const uint8_t* src, const uint8_t* ref, int32_t refStride, int32_t dx, int32_t dy,
                     uint32_t* parts) {
  // The weights depend only on dx and dy, so one set serves every row of the block.
  const ChromaTaps taps(dx, dy);
  // Each output row blends a reference row with the one below it. The lower row's pairs are
  // carried over as the next upper row, so each reference row is loaded once, and kRows + 1 rows
  // of ref must be readable.
  __m128i pairs = Pairs8(ref);
  uint32_t total = 0;
  for (int y = 0; y < kRows; y += 4) {
    __m128i r[4];
    for (int k = 0; k < 4; ++k) {
      const __m128i next = Pairs8(ref + static_cast<std::ptrdiff_t>(y + k + 1) * refStride);
      // The source is packed with 8 samples per row, whatever refStride is.
      const __m128i s =
          _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 8 * (y + k))));
      r[k] = _mm_sub_epi16(taps.At(pairs, next), s);
      pairs = next;
    }
    const auto [left, right] = SatdTilesApart<V128>(r[0], r[1], r[2], r[3]);
    // Each band of four rows yields two tiles, so y / 2 is the index of its left tile: y = 0
    // writes parts 0 and 1, y = 4 writes parts 2 and 3. The caller's array needs kRows / 2
    // entries.
    parts[y / 2] = TileSum(left);
    parts[y / 2 + 1] = TileSum(right);
    total += parts[y / 2] + parts[y / 2 + 1];
  }
  return total;
}

// 4 wide: rows y and y + 4 side by side; a lone tile beside zero differences.
template <int kRows>
uint32_t SatdChroma4(const uint8_t* src, const uint8_t* ref, int32_t refStride, int32_t dx, int32_t dy,
                     uint32_t* parts) {
  const ChromaTaps taps(dx, dy);
  __m128i pairs[kRows + 1];
  // All rows are loaded up front because the 8-row case works on rows k and k + 4 together: k = 3
  // needs pairs 3, 4, 7 and 8, the last being row kRows.
  for (int k = 0; k <= kRows; ++k) pairs[k] = Pairs4(ref + static_cast<std::ptrdiff_t>(k) * refStride);
  __m128i r[4];
  for (int k = 0; k < 4; ++k) {
    if constexpr (kRows == 8) {
      // The source keeps its step of 8 samples even though the block is 4 wide. Row k lands in the
      // low half and row k + 4 in the high half, matching the order of the reference pairs below.
      const __m128i s = _mm_unpacklo_epi32(Load4(src + 8 * k), Load4(src + 8 * (k + 4)));
      r[k] = _mm_sub_epi16(
          taps.At(_mm_unpacklo_epi64(pairs[k], pairs[k + 4]), _mm_unpacklo_epi64(pairs[k + 1], pairs[k + 5])),
          _mm_cvtepu8_epi16(s));
    } else {
      // The upper lanes: no samples, a zero sum rounded to zero, less a zero source.
      r[k] = _mm_sub_epi16(taps.At(pairs[k], pairs[k + 1]), _mm_cvtepu8_epi16(Load4(src + 8 * k)));
    }
  }
  const auto [upper, lower] = SatdTilesApart<V128>(r[0], r[1], r[2], r[3]);
  parts[0] = TileSum(upper);
  // With 4 rows the second tile is padding, so parts[1] is not written and may lie outside the
  // caller's array.
  if constexpr (kRows == 8) {
    parts[1] = TileSum(lower);
    return parts[0] + parts[1];
  }
  return parts[0];
}

}  // namespace

// Only the width 8 SSE slots and the SATD slots are written; the SAD slots and the other SSE slots
// keep the pointers they already hold.
void InstallMetricsSse4(Slots8& s) {
  s.SseW8 = &Strided<MetricKind::kSse, V128, 8, uint8_t>;
  s.SseBiW8 = &Bi<MetricKind::kSse, V128, 8, uint8_t>;
  TV_SET_METRIC(s, Satd, kSatd, V128, uint8_t);
}

// SSE and the weighted reference slots are not touched for 16-bit samples.
void InstallMetricsSse4(Slots16& s, int) {
  TV_SET_METRIC(s, Sad, kSad, V128, uint16_t);
  TV_SET_METRIC(s, Satd, kSatd, V128, uint16_t);
  TV_SET_PACKED_REF(s, V128, uint16_t);
}

void InstallSubPelSse4(SubPelKernels& set) {
#define TV_SUBPEL_PARTS(name, w, h, pw, ph, stride)              \
  set.k8.name = &SatdParts<V128, w, h, pw, ph, stride, uint8_t>; \
  set.k16.name = &SatdParts<V128, w, h, pw, ph, stride, uint16_t>;
  TV_SUBPEL_KERNELS(TV_SUBPEL_PARTS)
#undef TV_SUBPEL_PARTS
#define TV_SUBPEL_AVERAGED(name, w, h, pw, ph)              \
  set.k8.name = &SatdAveraged<V128, w, h, pw, ph, uint8_t>; \
  set.k16.name = &SatdAveraged<V128, w, h, pw, ph, uint16_t>;
  TV_SUBPEL_AVERAGED_KERNELS(TV_SUBPEL_AVERAGED)
#undef TV_SUBPEL_AVERAGED
  set.k8.SatdChroma8x8 = &SatdChroma8<8>;
  // The template argument is the number of rows; the width is fixed by the function.
  set.k8.SatdChroma8x4 = &SatdChroma8<4>;
  set.k8.SatdChroma4x8 = &SatdChroma4<8>;
  set.k8.SatdChroma4x4 = &SatdChroma4<4>;
  // The joint kernel takes the single-plane kernel as a template argument, so both must be of the
  // same block size.
  set.k8.SatdCbCr8x8 = &SatdCbCrApart<uint8_t, &SatdChroma8<8>>;
  set.k8.SatdCbCr8x4 = &SatdCbCrApart<uint8_t, &SatdChroma8<4>>;
  set.k8.SatdCbCr4x8 = &SatdCbCrApart<uint8_t, &SatdChroma4<8>>;
  set.k8.SatdCbCr4x4 = &SatdCbCr4x4;
}

}  // namespace tvh::dispatch::simd
