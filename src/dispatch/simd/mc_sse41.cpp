// SSE4 interpolation kernels: zero-extending loads.
#include <cstring>

#include "dispatch/simd/mc_body.h"
#include "dispatch/simd/sets.h"

namespace tvh::dispatch::simd {
namespace {

// 4-sample-wide 8-bit chroma: a row's neighbours s[i], s[i + 1] interleaved in bytes take their two
// weights in one byte multiply-add, two rows a register; the sum of the four weights is 64, so no lane
// exceeds 255 * 64. A full-sample vector is a copy, and a fraction of 0 along one axis leaves a
// two-tap filter along the other (the same sum: its two weights are 8 times the one-axis ones).
void McChromaW4Bytes(uint8_t* dst, const uint8_t* src, int32_t rows, int32_t stride, int32_t dx, int32_t dy) {
  constexpr int kPitch = ref::kChromaPitch;
  const auto load = [](const uint8_t* p) {
    int32_t a;
    std::memcpy(&a, p, 4);
    return _mm_cvtsi32_si128(a);
  };
  const auto store = [&](const __m128i sum) {
    const __m128i out = _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(32)), 6), sum);
    const int32_t first = _mm_cvtsi128_si32(out), second = _mm_cvtsi128_si32(_mm_srli_si128(out, 4));
    std::memcpy(dst, &first, 4);
    std::memcpy(dst + kPitch, &second, 4);
  };
  if (dx == 0 && dy == 0) {
    for (int y = 0; y < rows; ++y, dst += kPitch, src += stride) std::memcpy(dst, src, 4);
    return;
  }
  if (dx == 0) {
    // Rows y and y + 1 interleaved in bytes.
    const __m128i weights = _mm_set1_epi16(static_cast<int16_t>((8 * dy) << 8 | 8 * (8 - dy)));
    __m128i row = load(src);
    for (int y = 0; y < rows; y += 2, dst += 2 * kPitch, src += 2 * stride) {
      const __m128i next = load(src + stride), after = load(src + 2 * stride);
      store(_mm_maddubs_epi16(
          _mm_unpacklo_epi64(_mm_unpacklo_epi8(row, next), _mm_unpacklo_epi8(next, after)), weights));
      row = after;
    }
    return;
  }
  const auto pairs = [&](const uint8_t* p) { return _mm_unpacklo_epi8(load(p), load(p + 1)); };
  const __m128i upperWeights =
      _mm_set1_epi16(static_cast<int16_t>((dx * (8 - dy)) << 8 | (8 - dx) * (8 - dy)));
  if (dy == 0) {
    for (int y = 0; y < rows; y += 2, dst += 2 * kPitch, src += 2 * stride)
      store(_mm_maddubs_epi16(_mm_unpacklo_epi64(pairs(src), pairs(src + stride)), upperWeights));
    return;
  }
  const __m128i lowerWeights = _mm_set1_epi16(static_cast<int16_t>((dx * dy) << 8 | (8 - dx) * dy));
  __m128i row = pairs(src);
  for (int y = 0; y < rows; y += 2, dst += 2 * kPitch, src += 2 * stride) {
    const __m128i next = pairs(src + stride), after = pairs(src + 2 * stride);
    store(_mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi64(row, next), upperWeights),
                        _mm_maddubs_epi16(_mm_unpacklo_epi64(next, after), lowerWeights)));
    row = after;
  }
}

}  // namespace

void InstallMcSse4(Slots8& s) {
  s.McLumaW8QuarterH = &McLumaW8<LumaPosition::kQuarterH, 255, uint8_t>;
  s.McLumaW8HalfH = &McLumaW8<LumaPosition::kHalfH, 255, uint8_t>;
  s.McLumaW8QuarterV = &McLumaW8<LumaPosition::kQuarterV, 255, uint8_t>;
  s.McLumaW8QuarterDiag = &McLumaW8<LumaPosition::kQuarterDiag, 255, uint8_t>;
  s.McLumaW8HalfV = &McLumaW8<LumaPosition::kHalfV, 255, uint8_t>;
  s.McChromaW4 = &McChromaW4Bytes;
  s.McChromaW8 = &McChroma<V128, 8, uint8_t>;
}

void InstallMcSse4(Slots16& s, int) {
  s.McChromaW4 = &McChroma<V128, 4, uint16_t>;
  s.McChromaW8 = &McChroma<V128, 8, uint16_t>;
}

}  // namespace tvh::dispatch::simd
