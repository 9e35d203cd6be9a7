// AVX2 primitives of 16-bit samples: a 256-bit register holds one row of two horizontally adjacent
// 4x4 blocks (one per 128-bit lane) or one row of an 8x8 block, in 32-bit lanes, with the
// arithmetic of the 128-bit body, so the same results as the reference.
#pragma once

#include "core/transform/simd/residual_simd.h"

namespace tvh::transform::TV_SIMD_TIER {

struct I32x8 {
  __m256i v;
};
inline I32x8 operator+(I32x8 a, I32x8 b) {
  return {_mm256_add_epi32(a.v, b.v)};
}
inline I32x8 operator-(I32x8 a, I32x8 b) {
  return {_mm256_sub_epi32(a.v, b.v)};
}
template <int kShift>
inline I32x8 Shr(I32x8 a) {
  return {_mm256_srai_epi32(a.v, kShift)};
}

// Eight samples: columns 0..3 of the left block and of the right block.
inline __m256i LoadU16x8(const uint16_t* p) {
  return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

inline void Transpose4x32Pairs(__m256i* r) {
  const __m256i a = _mm256_unpacklo_epi32(r[0], r[1]), b = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i c = _mm256_unpacklo_epi32(r[2], r[3]), d = _mm256_unpackhi_epi32(r[2], r[3]);
  r[0] = _mm256_unpacklo_epi64(a, c);
  r[1] = _mm256_unpackhi_epi64(a, c);
  r[2] = _mm256_unpacklo_epi64(b, d);
  r[3] = _mm256_unpackhi_epi64(b, d);
}

template <typename Pass>
inline void Transform4x4HighPairs(__m256i* r, Pass pass) {
  I32x8 s[4];
  for (int round = 0; round < 2; ++round) {
    Transpose4x32Pairs(r);
    for (int i = 0; i < 4; ++i) s[i].v = r[i];
    pass(s);
    for (int i = 0; i < 4; ++i) r[i] = s[i].v;
  }
}

// Levels of one row of both blocks, as i16 in the low four entries of each lane. `mul` and `scale`
// are 4x4 table rows of eight entries (entries 4..7 serve the right block), `rounding` four offsets.
inline __m256i QuantRowHighWide(__m256i c, const uint16_t* mul, __m256i f, __m128i shift) {
  const __m256i sign = _mm256_srai_epi32(c, 31);
  const __m256i magnitude = _mm256_sub_epi32(_mm256_xor_si256(c, sign), sign);
  const __m256i m = LoadU16x8(mul);
  const __m256i low32 = _mm256_set1_epi64x(0xffffffff);
  __m256i even = _mm256_mul_epu32(magnitude, m);
  __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(magnitude, 32), _mm256_srli_epi64(m, 32));
  even = _mm256_srl_epi64(_mm256_add_epi64(even, _mm256_and_si256(f, low32)), shift);
  odd = _mm256_srl_epi64(_mm256_add_epi64(odd, _mm256_srli_epi64(f, 32)), shift);
  const __m256i level = _mm256_or_si256(_mm256_and_si256(even, low32), _mm256_slli_epi64(odd, 32));
  const __m256i level16 = _mm256_packs_epi32(level, level);
  const __m256i sign16 = _mm256_packs_epi32(sign, sign);
  return _mm256_sub_epi16(_mm256_xor_si256(level16, sign16), sign16);
}
inline __m256i QuantRowHighPair(__m256i c, const uint16_t* mul, const uint32_t* rounding, __m128i shift) {
  return QuantRowHighWide(
      c, mul, _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rounding))),
      shift);
}

inline __m256i DequantRowHighPair(__m256i level16, const uint16_t* scale, const DequantShift& s) {
  const __m256i sc = _mm256_permute4x64_epi64(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(scale))), 0x50);
  const __m256i product =
      _mm256_unpacklo_epi16(_mm256_mullo_epi16(level16, sc), _mm256_mulhi_epi16(level16, sc));
  if (s.left) return _mm256_sll_epi32(product, s.count);
  return _mm256_sra_epi32(_mm256_add_epi32(product, _mm256_set1_epi32(s.half)), s.count);
}

inline void LoadResidualHighPair(__m256i* r, const uint16_t* src, const uint16_t* pred, int stride) {
  for (int y = 0; y < 4; ++y)
    r[y] = _mm256_sub_epi32(LoadU16x8(src + y * stride), LoadU16x8(pred + y * stride));
}

inline void StoreReconstructionHighRows(uint16_t* recon, int reconStride, const uint16_t* pred,
                                        int predStride, const __m256i* x, int rows, __m128i maximum) {
  for (int y = 0; y < rows; ++y) {
    const __m256i v = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(x[y], _mm256_set1_epi32(32)), 6),
                                       LoadU16x8(pred + y * predStride));
    const __m128i packed = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packs_epi32(v, v), 0x08));
    const __m128i clipped = _mm_min_epi16(_mm_max_epi16(packed, _mm_setzero_si128()), maximum);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(recon + y * reconStride), clipped);
  }
}
inline void StoreReconstructionHighPair(uint16_t* recon, const uint16_t* pred, int stride, const __m256i* x,
                                        __m128i maximum) {
  StoreReconstructionHighRows(recon, stride, pred, stride, x, 4, maximum);
}

inline void ForwardHighPair(__m256i* r) {
  Transform4x4HighPairs(r, [](I32x8* s) { Forward4(s[0], s[1], s[2], s[3]); });
}
inline void InverseHighPair(__m256i* r) {
  Transform4x4HighPairs(r, [](I32x8* s) { Inverse4(s[0], s[1], s[2], s[3]); });
}

// 8x8 blocks of 32-bit values, one row per register (columns 0..3 in the low lane).
inline void Transpose8x8Wide(__m256i* r) {
  __m256i t[8], u[8];
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = _mm256_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
    t[2 * i + 1] = _mm256_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
  }
  for (int h = 0; h < 2; ++h) {
    u[4 * h] = _mm256_unpacklo_epi64(t[4 * h], t[4 * h + 2]);
    u[4 * h + 1] = _mm256_unpackhi_epi64(t[4 * h], t[4 * h + 2]);
    u[4 * h + 2] = _mm256_unpacklo_epi64(t[4 * h + 1], t[4 * h + 3]);
    u[4 * h + 3] = _mm256_unpackhi_epi64(t[4 * h + 1], t[4 * h + 3]);
  }
  for (int c = 0; c < 4; ++c) {
    r[c] = _mm256_permute2x128_si256(u[c], u[4 + c], 0x20);
    r[4 + c] = _mm256_permute2x128_si256(u[c], u[4 + c], 0x31);
  }
}

template <typename Pass>
inline void Transform8x8Wide(__m256i* r, Pass pass) {
  I32x8 s[8];
  for (int round = 0; round < 2; ++round) {
    Transpose8x8Wide(r);
    for (int i = 0; i < 8; ++i) s[i].v = r[i];
    pass(s);
    for (int i = 0; i < 8; ++i) r[i] = s[i].v;
  }
}

}  // namespace tvh::transform::TV_SIMD_TIER
