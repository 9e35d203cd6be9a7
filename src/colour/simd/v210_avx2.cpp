// AVX2 v210 to W210: four groups of six pixels a step (64 bytes in, 48 bytes of Y and 24 bytes
// each of V and U out). Each 32-byte load holds one group in each 128-bit lane; the fields
// are gathered within the lanes by blends and shuffles and put in pixel order across them by
// 32-bit and 64-bit permutes. Every load and store is unaligned, so all slots are one body.
#include <immintrin.h>

#include <cstdint>

#include "colour/formats/pixel_format.h"
#include "colour/simd/vector_kernels.h"

namespace tvh::colour::simd {

namespace avx2 {

namespace {

// The fields of one half (two groups): luma as 32-bit pairs of samples in elements 0 to 2
// of each lane (Y0 Y1, Y2 Y3, Y4 Y5), and chroma as 32-bit samples in elements 0 to 2 of
// each lane.
struct V210Half {
  __m256i lumaPairs;
  __m256i cr;
  __m256i cb;
};

// Words W0 to W3 of a group hold (Cb0 Y0 Cr0), (Y1 Cb1 Y2), (Cr1 Y3 Cb2), (Y4 Cr2 Y5), one
// 10-bit field each at bits 0, 10 and 20.
inline V210Half UnpackHalf(const uint8_t* s) {
  const __m256i field = _mm256_set1_epi32(0x3FF);
  const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  const __m256i f0 = _mm256_and_si256(w, field);
  const __m256i f1 = _mm256_and_si256(_mm256_srli_epi32(w, 10), field);
  const __m256i f2 = _mm256_and_si256(_mm256_srli_epi32(w, 20), field);
  // (Y0, Y1, Y2, Y3) = (W0.f1, W1.f0, W1.f2, W2.f1); (Y2, Y3, Y4, Y5) = (W1.f2, W2.f1, W3.f0, W3.f2).
  const __m256i a = _mm256_blend_epi32(_mm256_blend_epi32(_mm256_shuffle_epi32(f1, 0xA0), f0, 0x22),
                                       _mm256_shuffle_epi32(f2, 0x55), 0x44);
  const __m256i b = _mm256_blend_epi32(
      _mm256_blend_epi32(_mm256_shuffle_epi32(f2, 0xF5), _mm256_shuffle_epi32(f1, 0xAA), 0x22),
      _mm256_shuffle_epi32(f0, 0xFF), 0x44);
  // Pairs Y0 Y1, Y2 Y3, Y2 Y3, Y4 Y5 of each lane; the permute drops the repeated pair.
  const __m256i pairs = _mm256_packus_epi32(a, b);
  // Cr = (W0.f2, W2.f0, W3.f1); Cb = (W0.f0, W1.f1, W2.f2).
  const __m256i crMid = _mm256_shuffle_epi32(_mm256_blend_epi32(f0, f1, 0x88), 0xF8);
  const __m256i cr = _mm256_blend_epi32(crMid, f2, 0x11);
  const __m256i cb = _mm256_blend_epi32(_mm256_blend_epi32(f0, f1, 0x22), f2, 0x44);
  return {pairs, cr, cb};
}

// Twelve 32-bit chroma samples of a block, elements 0 to 2 of each lane of two halves, as
// eight 16-bit samples and four after them.
inline void StoreChroma(uint8_t* d, __m256i first, __m256i second) {
  const __m256i a = _mm256_permutevar8x32_epi32(first, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 6, 6));
  const __m256i b = _mm256_permutevar8x32_epi32(second, _mm256_setr_epi32(2, 4, 5, 6, 6, 6, 0, 1));
  // Samples 0 to 7 and 8 to 11; packed per lane to 0-3, 8-11 | 4-7, spare.
  const __m256i packed = _mm256_packus_epi32(_mm256_blend_epi32(a, b, 0xC0), b);
  const __m256i ordered = _mm256_permute4x64_epi64(packed, 0xD8);  // 0-3, 4-7, 8-11, spare
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(ordered));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm256_extracti128_si256(ordered, 1));
}

struct V210ToW210 {
  static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
    const uint8_t* s = src[0];
    uint8_t* y = dst[0];
    uint8_t* cr = dst[1];
    uint8_t* cb = dst[2];
    const __m256i firstOrder = _mm256_setr_epi32(0, 1, 3, 4, 5, 7, 7, 7);
    const __m256i secondOrder = _mm256_setr_epi32(3, 4, 5, 7, 7, 7, 0, 1);
    for (int32_t i = 0; i < count; i += 24, s += 64, y += 48, cr += 24, cb += 24) {
      const V210Half h0 = UnpackHalf(s), h1 = UnpackHalf(s + 32);
      // Samples 0 to 11 in elements 0 to 5; 16 to 23 in elements 0 to 3 and 12 to 15 in 6 and 7.
      const __m256i y0 = _mm256_permutevar8x32_epi32(h0.lumaPairs, firstOrder);
      const __m256i y1 = _mm256_permutevar8x32_epi32(h1.lumaPairs, secondOrder);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(y), _mm256_blend_epi32(y0, y1, 0xC0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(y + 32), _mm256_castsi256_si128(y1));
      StoreChroma(cr, h0.cr, h1.cr);
      StoreChroma(cb, h0.cb, h1.cb);
    }
  }
};

constexpr KernelRecord kRecord[] = {{-1, kV210, kW210}};

// Lines 1 and 2 (V and U) hold one sample per pair.
constexpr uint8_t kPlanarChromaOut = 0x06;

constexpr VectorKernelSet kSets[] = {
    {"RowConvert_v210_to_W210_Avx2",
     kLevelAvx2,
     kPrecisionGeneric,
     24,
     {V210ToW210::Row, V210ToW210::Row, V210ToW210::Row, V210ToW210::Row, V210ToW210::Row, V210ToW210::Row,
      V210ToW210::Row},
     1,
     3,
     1,
     2,
     KernelParams::kV210Source,
     kRecord,
     1,
     kPlanarChromaOut},
};

}  // namespace

}  // namespace avx2

const VectorKernelSet* Avx2V210Kernels(int* count) {
  *count = int(sizeof(avx2::kSets) / sizeof(avx2::kSets[0]));
  return avx2::kSets;
}

}  // namespace tvh::colour::simd
