// Vector register types for the transform kernels, compiled once per instruction set: the tier's
// source defines TV_SIMD_TIER (sse2, avx, avx2) before including this header, which keeps every
// inline function in that tier's own namespace.
//
// V128 holds one row of a pair of 4x4 blocks (8 x i16) or of one 8x8 block; V256 holds the same
// for two pairs or two 8x8 blocks side by side, one per 128-bit lane. Every shuffle works within a
// lane, so one body serves both widths.
#pragma once

#ifndef TV_SIMD_TIER
#error "define TV_SIMD_TIER before including this header"
#endif

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace tvh::transform::TV_SIMD_TIER {

struct V128 {
  using T = __m128i;
  static constexpr int kBlocks4x4 = 2;  // 4x4 blocks across one register row
  static constexpr int kBlocks8x8 = 1;
  static constexpr int kSamples = 8;

  static T Zero() { return _mm_setzero_si128(); }
  static T Set16(int v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }
  static T Set32(int v) { return _mm_set1_epi32(v); }
  static T Adds(T a, T b) { return _mm_adds_epi16(a, b); }
  static T Subs(T a, T b) { return _mm_subs_epi16(a, b); }
  static T Add16(T a, T b) { return _mm_add_epi16(a, b); }
  static T Sub16(T a, T b) { return _mm_sub_epi16(a, b); }
  static T Add32(T a, T b) { return _mm_add_epi32(a, b); }
  static T Sub32(T a, T b) { return _mm_sub_epi32(a, b); }
  template <int kShift>
  static T Sra16(T a) {
    return _mm_srai_epi16(a, kShift);
  }
  template <int kShift>
  static T Sra32(T a) {
    return _mm_srai_epi32(a, kShift);
  }
  static T Srl32(T a, __m128i count) { return _mm_srl_epi32(a, count); }
  static T Sll32(T a, __m128i count) { return _mm_sll_epi32(a, count); }
  static T Sra32(T a, __m128i count) { return _mm_sra_epi32(a, count); }
  static T Max16(T a, T b) { return _mm_max_epi16(a, b); }
  static T Min16(T a, T b) { return _mm_min_epi16(a, b); }
  static T Or(T a, T b) { return _mm_or_si128(a, b); }
  static T And(T a, T b) { return _mm_and_si128(a, b); }
  static T AndNot(T a, T b) { return _mm_andnot_si128(a, b); }  // ~a & b
  static T Xor(T a, T b) { return _mm_xor_si128(a, b); }
  static T MulLo16(T a, T b) { return _mm_mullo_epi16(a, b); }
  static T MulHiU16(T a, T b) { return _mm_mulhi_epu16(a, b); }
  static T MulHi16(T a, T b) { return _mm_mulhi_epi16(a, b); }
  static T Packs32(T a, T b) { return _mm_packs_epi32(a, b); }
  static T Lo16(T a, T b) { return _mm_unpacklo_epi16(a, b); }
  static T Hi16(T a, T b) { return _mm_unpackhi_epi16(a, b); }
  static T Lo32(T a, T b) { return _mm_unpacklo_epi32(a, b); }
  static T Hi32(T a, T b) { return _mm_unpackhi_epi32(a, b); }
  static T Lo64(T a, T b) { return _mm_unpacklo_epi64(a, b); }
  static T Hi64(T a, T b) { return _mm_unpackhi_epi64(a, b); }
  // Bit i set when byte i is zero.
  static uint32_t ZeroBytes(T a) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_setzero_si128())));
  }

  // One row of 8 samples as i16, and back with 0..255 saturation.
  static T LoadU8(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
  }
  static void StoreU8(uint8_t* p, T v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
  }
  // A table row of 8 u16 (or 4 u32), the same for every block of the register.
  static T Row(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
  static T Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
  static void Store(void* p, T v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

  // Row v of consecutive 4x4 blocks in block layout (16 values per block).
  static void StoreBlocks4(int16_t* first, int v, T x) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(first + 4 * v), x);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(first + 16 + 4 * v), _mm_unpackhi_epi64(x, x));
  }
  static T LoadBlocks4(const int16_t* first, int v) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first + 4 * v)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first + 16 + 4 * v)));
  }
  // Row y of consecutive 8x8 blocks in block layout (64 values per block).
  static void StoreBlocks8(int16_t* first, int y, T x) { Store(first + 8 * y, x); }
  static T LoadBlocks8(const int16_t* first, int y) { return Load(first + 8 * y); }
};

#ifdef __AVX2__
struct V256 {
  using T = __m256i;
  static constexpr int kBlocks4x4 = 4;
  static constexpr int kBlocks8x8 = 2;
  static constexpr int kSamples = 16;

  static T Zero() { return _mm256_setzero_si256(); }
  static T Set16(int v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }
  static T Set32(int v) { return _mm256_set1_epi32(v); }
  static T Adds(T a, T b) { return _mm256_adds_epi16(a, b); }
  static T Subs(T a, T b) { return _mm256_subs_epi16(a, b); }
  static T Add16(T a, T b) { return _mm256_add_epi16(a, b); }
  static T Sub16(T a, T b) { return _mm256_sub_epi16(a, b); }
  static T Add32(T a, T b) { return _mm256_add_epi32(a, b); }
  static T Sub32(T a, T b) { return _mm256_sub_epi32(a, b); }
  template <int kShift>
  static T Sra16(T a) {
    return _mm256_srai_epi16(a, kShift);
  }
  template <int kShift>
  static T Sra32(T a) {
    return _mm256_srai_epi32(a, kShift);
  }
  static T Srl32(T a, __m128i count) { return _mm256_srl_epi32(a, count); }
  static T Sll32(T a, __m128i count) { return _mm256_sll_epi32(a, count); }
  static T Sra32(T a, __m128i count) { return _mm256_sra_epi32(a, count); }
  static T Max16(T a, T b) { return _mm256_max_epi16(a, b); }
  static T Min16(T a, T b) { return _mm256_min_epi16(a, b); }
  static T Or(T a, T b) { return _mm256_or_si256(a, b); }
  static T And(T a, T b) { return _mm256_and_si256(a, b); }
  static T AndNot(T a, T b) { return _mm256_andnot_si256(a, b); }
  static T Xor(T a, T b) { return _mm256_xor_si256(a, b); }
  static T MulLo16(T a, T b) { return _mm256_mullo_epi16(a, b); }
  static T MulHiU16(T a, T b) { return _mm256_mulhi_epu16(a, b); }
  static T MulHi16(T a, T b) { return _mm256_mulhi_epi16(a, b); }
  static T Packs32(T a, T b) { return _mm256_packs_epi32(a, b); }
  static T Lo16(T a, T b) { return _mm256_unpacklo_epi16(a, b); }
  static T Hi16(T a, T b) { return _mm256_unpackhi_epi16(a, b); }
  static T Lo32(T a, T b) { return _mm256_unpacklo_epi32(a, b); }
  static T Hi32(T a, T b) { return _mm256_unpackhi_epi32(a, b); }
  static T Lo64(T a, T b) { return _mm256_unpacklo_epi64(a, b); }
  static T Hi64(T a, T b) { return _mm256_unpackhi_epi64(a, b); }
  static uint32_t ZeroBytes(T a) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, _mm256_setzero_si256())));
  }

  static T LoadU8(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static void StoreU8(uint8_t* p, T v) {
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
  }
  static T Row(const void* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(p)));
  }
  static T Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
  static void Store(void* p, T v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

  static void StoreBlocks4(int16_t* first, int v, T x) {
    V128::StoreBlocks4(first, v, _mm256_castsi256_si128(x));
    V128::StoreBlocks4(first + 32, v, _mm256_extracti128_si256(x, 1));
  }
  static T LoadBlocks4(const int16_t* first, int v) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(V128::LoadBlocks4(first, v)),
                                   V128::LoadBlocks4(first + 32, v), 1);
  }
  static void StoreBlocks8(int16_t* first, int y, T x) {
    V128::Store(first + 8 * y, _mm256_castsi256_si128(x));
    V128::Store(first + 64 + 8 * y, _mm256_extracti128_si256(x, 1));
  }
  static T LoadBlocks8(const int16_t* first, int y) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(V128::Load(first + 8 * y)),
                                   V128::Load(first + 64 + 8 * y), 1);
  }
};
#endif

}  // namespace tvh::transform::TV_SIMD_TIER
