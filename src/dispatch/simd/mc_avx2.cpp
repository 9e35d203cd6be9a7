// AVX2 chroma interpolation: two rows of eight per register; a full-sample vector is a copy.
#include <cstring>

#include "dispatch/simd/mc_body.h"
#include "dispatch/simd/sets.h"

namespace tvh::dispatch::simd {
namespace {

template <typename P>
void McChromaW8Avx2(P* dst, const P* src, int32_t rows, int32_t stride, int32_t dx, int32_t dy) {
  using V = V256;
  using T = V::T;
  const T wa = V::Set16((8 - dx) * (8 - dy)), wb = V::Set16(dx * (8 - dy));
  const T wc = V::Set16((8 - dx) * dy), wd = V::Set16(dx * dy), round = V::Set16(32);
  if (dx == 0 && dy == 0) {
    for (int y = 0; y < rows; ++y, dst += 8, src += stride) std::memcpy(dst, src, 8 * sizeof(P));
    return;
  }
  for (int y = 0; y < rows; y += 2, dst += 16, src += 2 * stride) {
    const P* s0 = src;
    const P* s1 = src + stride;
    const P* s2 = src + 2 * stride;
    const T a = V::LoadPair(s0, s1), b = V::LoadPair(s0 + 1, s1 + 1);
    const T c = V::LoadPair(s1, s2), d = V::LoadPair(s1 + 1, s2 + 1);
    const T sum = V::Add(V::Add(V::Mullo(a, wa), V::Mullo(b, wb)), V::Add(V::Mullo(c, wc), V::Mullo(d, wd)));
    V::StorePair(dst, dst + 8, _mm256_srli_epi16(V::Add(sum, round), 6));
  }
}

// 8-bit samples: a row's neighbours s[i], s[i + 1] interleaved in bytes take their two weights in one
// byte multiply-add, rows y and y + 1 in the two lanes; the sum of the four weights is 64, so no lane
// exceeds 255 * 64. A full-sample vector is a copy, and a fraction of 0 along one axis leaves a
// two-tap filter along the other (the same sum: its two weights are 8 times the one-axis ones).
void McChromaW8Bytes(uint8_t* dst, const uint8_t* src, int32_t rows, int32_t stride, int32_t dx, int32_t dy) {
  const auto load = [](const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
  const auto store = [&](const __m256i sum) {
    const __m256i out =
        _mm256_packus_epi16(_mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(32)), 6), sum);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(out));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 8), _mm256_extracti128_si256(out, 1));
  };
  if (dx == 0 && dy == 0) {
    for (int y = 0; y < rows; y += 2, dst += 16, src += 2 * stride) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), load(src));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 8), load(src + stride));
    }
    return;
  }
  if (dx == 0) {
    // Rows y and y + 1 interleaved in bytes.
    const __m256i weights = _mm256_set1_epi16(static_cast<int16_t>((8 * dy) << 8 | 8 * (8 - dy)));
    __m128i row = load(src);
    for (int y = 0; y < rows; y += 2, dst += 16, src += 2 * stride) {
      const __m128i next = load(src + stride), after = load(src + 2 * stride);
      store(_mm256_maddubs_epi16(
          _mm256_set_m128i(_mm_unpacklo_epi8(next, after), _mm_unpacklo_epi8(row, next)), weights));
      row = after;
    }
    return;
  }
  const auto pairs = [&](const uint8_t* p) { return _mm_unpacklo_epi8(load(p), load(p + 1)); };
  const __m256i upperWeights =
      _mm256_set1_epi16(static_cast<int16_t>((dx * (8 - dy)) << 8 | (8 - dx) * (8 - dy)));
  if (dy == 0) {
    for (int y = 0; y < rows; y += 2, dst += 16, src += 2 * stride)
      store(_mm256_maddubs_epi16(_mm256_set_m128i(pairs(src + stride), pairs(src)), upperWeights));
    return;
  }
  const __m256i lowerWeights = _mm256_set1_epi16(static_cast<int16_t>((dx * dy) << 8 | (8 - dx) * dy));
  __m128i row = pairs(src);
  for (int y = 0; y < rows; y += 2, dst += 16, src += 2 * stride) {
    const __m128i next = pairs(src + stride), after = pairs(src + 2 * stride);
    store(_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_set_m128i(next, row), upperWeights),
                           _mm256_maddubs_epi16(_mm256_set_m128i(after, next), lowerWeights)));
    row = after;
  }
}

}  // namespace

void InstallMcAvx2(Slots8& s) {
  s.McChromaW8 = &McChromaW8Bytes;
}
void InstallMcAvx2(Slots16& s, int) {
  s.McChromaW8 = &McChromaW8Avx2<uint16_t>;
}

}  // namespace tvh::dispatch::simd
