// Thin wrappers over 128-bit and 256-bit integer vectors, so that one kernel body serves SSE2,
// SSE4, AVX and AVX2: the block-metric kernels here and the transform kernels above. Include only
// from files compiled for one instruction set: everything here has internal linkage, so no body
// compiled for a wider set can reach a narrower machine.
//
// V256 holds what V128 holds twice, one copy per 128-bit lane: every unpack and shuffle works
// within a lane, so one body serves both widths.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace tvh::dispatch::simd {
namespace {

// Signed 16-bit lanes unless a name says otherwise.
struct V128 {
  using T = __m128i;
  static constexpr int kLanes = 8;
  static constexpr int kBlocks4x4 = 2;  // 4x4 blocks side by side in one row of lanes
  static constexpr int kBlocks8x8 = 1;

  static T Zero() { return _mm_setzero_si128(); }
  static T Set16(int v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }
  static T Set32(int v) { return _mm_set1_epi32(v); }
  static T Add(T a, T b) { return _mm_add_epi16(a, b); }
  static T Sub(T a, T b) { return _mm_sub_epi16(a, b); }
  static T AddSat(T a, T b) { return _mm_adds_epi16(a, b); }
  static T SubSat(T a, T b) { return _mm_subs_epi16(a, b); }
  static T Add32(T a, T b) { return _mm_add_epi32(a, b); }
  static T Sub32(T a, T b) { return _mm_sub_epi32(a, b); }
  static T Mullo(T a, T b) { return _mm_mullo_epi16(a, b); }
  static T Mulhi(T a, T b) { return _mm_mulhi_epi16(a, b); }
  static T MulhiU(T a, T b) { return _mm_mulhi_epu16(a, b); }
  static T Madd(T a, T b) { return _mm_madd_epi16(a, b); }
  static T Max(T a, T b) { return _mm_max_epi16(a, b); }
  static T Min(T a, T b) { return _mm_min_epi16(a, b); }
  static T Avg(T a, T b) { return _mm_avg_epu16(a, b); }
  static T Abs(T a) {
#ifdef __SSSE3__
    return _mm_abs_epi16(a);
#else
    return _mm_max_epi16(a, _mm_sub_epi16(_mm_setzero_si128(), a));
#endif
  }
  static T Sra(T a, int n) {
    return _mm_sra_epi16(a, _mm_cvtsi32_si128(n));
  }
  static T Sra32(T a, int n) {
    return _mm_sra_epi32(a, _mm_cvtsi32_si128(n));
  }
  static T Srai32(T a, int n) {
    return _mm_srai_epi32(a, n);
  }
  // 32-bit shifts by the count in the low 64 bits of `count`.
  static T Sra32(T a, __m128i count) {
    return _mm_sra_epi32(a, count);
  }
  static T Srl32(T a, __m128i count) {
    return _mm_srl_epi32(a, count);
  }
  static T Sll32(T a, __m128i count) {
    return _mm_sll_epi32(a, count);
  }
  static T Or(T a, T b) {
    return _mm_or_si128(a, b);
  }
  static T And(T a, T b) {
    return _mm_and_si128(a, b);
  }
  static T AndNot(T a, T b) {
    return _mm_andnot_si128(a, b);
  }  // ~a & b
  static T Xor(T a, T b) {
    return _mm_xor_si128(a, b);
  }
  static T Slli(T a, int n) {
    return _mm_slli_epi16(a, n);
  }
  static T Srai(T a, int n) {
    return _mm_srai_epi16(a, n);
  }
  static T Lo16(T a, T b) {
    return _mm_unpacklo_epi16(a, b);
  }
  static T Hi16(T a, T b) {
    return _mm_unpackhi_epi16(a, b);
  }
  static T Lo32(T a, T b) {
    return _mm_unpacklo_epi32(a, b);
  }
  static T Hi32(T a, T b) {
    return _mm_unpackhi_epi32(a, b);
  }
  static T Lo64(T a, T b) {
    return _mm_unpacklo_epi64(a, b);
  }
  static T Hi64(T a, T b) {
    return _mm_unpackhi_epi64(a, b);
  }
  static T SwapHalves64(T a) {
    return _mm_shuffle_epi32(a, 0x4E);
  }
  static T Pack32(T a, T b) {  // saturating
    return _mm_packs_epi32(a, b);
  }
  static T PackU8(T a, T b) {
    return _mm_packus_epi16(a, b);
  }
  // Signed 16-bit to 32 bits.
  static T WidenLo(T a) {
    return _mm_srai_epi32(_mm_unpacklo_epi16(a, a), 16);
  }
  static T WidenHi(T a) {
    return _mm_srai_epi32(_mm_unpackhi_epi16(a, a), 16);
  }
  static T Min32(T a, T b) {
#ifdef __SSE4_1__
    return _mm_min_epi32(a, b);
#else
    const T lt = _mm_cmplt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(lt, a), _mm_andnot_si128(lt, b));
#endif
  }
  static T Max32(T a, T b) {
#ifdef __SSE4_1__
    return _mm_max_epi32(a, b);
#else
    const T gt = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(gt, a), _mm_andnot_si128(gt, b));
#endif
  }
  // 32-bit signed lanes to 16-bit lanes; values must fit.
  static T Narrow32(T a, T b) {
    return _mm_packs_epi32(a, b);
  }

  // Bit i set when byte i is zero.
  static uint32_t ZeroBytes(T a) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_setzero_si128())));
  }

  static uint32_t Sum32(T a) {
    a = _mm_add_epi32(a, _mm_shuffle_epi32(a, 0x4E));
    a = _mm_add_epi32(a, _mm_shuffle_epi32(a, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(a));
  }
  // Smallest and largest signed 16-bit lane.
  static int MinLane(T a) {
    a = _mm_min_epi16(a, _mm_shuffle_epi32(a, 0x4E));
    a = _mm_min_epi16(a, _mm_shuffle_epi32(a, 0xB1));
    a = _mm_min_epi16(a, _mm_srli_epi32(a, 16));
    return static_cast<int16_t>(_mm_cvtsi128_si32(a));
  }
  static int MaxLane(T a) {
    a = _mm_max_epi16(a, _mm_shuffle_epi32(a, 0x4E));
    a = _mm_max_epi16(a, _mm_shuffle_epi32(a, 0xB1));
    a = _mm_max_epi16(a, _mm_srli_epi32(a, 16));
    return static_cast<int16_t>(_mm_cvtsi128_si32(a));
  }
  static uint32_t Sum64(T a) {  // two 64-bit lanes of sums below 2^32
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(a, _mm_unpackhi_epi64(a, a))));
  }

  // kLanes samples widened to 16-bit lanes.
  static T Load(const uint8_t* p) {
#ifdef __SSE4_1__
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
#else
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
#endif
  }
  static T Load(const uint16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  // kLanes / 2 samples of each of two rows, the first row in the low half.
  static T LoadPair(const uint8_t* p0, const uint8_t* p1) {
    int32_t a, b;
    std::memcpy(&a, p0, 4);
    std::memcpy(&b, p1, 4);
    return _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b)),
                             _mm_setzero_si128());
  }
  static T LoadPair(const uint16_t* p0, const uint16_t* p1) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1)));
  }
  static void Store(uint8_t* p, T a) {  // values must lie in 0..255
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(a, a));
  }
  static void Store(uint16_t* p, T a) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a);
  }
  static void StorePair(uint8_t* p0, uint8_t* p1, T a) {
    const T packed = _mm_packus_epi16(a, a);
    const int32_t lo = _mm_cvtsi128_si32(packed), hi = _mm_cvtsi128_si32(_mm_srli_si128(packed, 4));
    std::memcpy(p0, &lo, 4);
    std::memcpy(p1, &hi, 4);
  }
  static void StorePair(uint16_t* p0, uint16_t* p1, T a) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p0), a);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p1), _mm_unpackhi_epi64(a, a));
  }
  static T Load(const int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void Store(int16_t* p, T a) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a);
  }
  // A table row of 8 u16 (or 4 u32), the same for every 128-bit lane.
  static T Row(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
  }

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
  static void StoreBlocks8(int16_t* first, int y, T x) {
    Store(first + 8 * y, x);
  }
  static T LoadBlocks8(const int16_t* first, int y) {
    return Load(first + 8 * y);
  }
};

#ifdef __AVX2__
struct V256 {
  using T = __m256i;
  static constexpr int kLanes = 16;
  static constexpr int kBlocks4x4 = 4;
  static constexpr int kBlocks8x8 = 2;

  static T Zero() { return _mm256_setzero_si256(); }
  static T Set16(int v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }
  static T Set32(int v) { return _mm256_set1_epi32(v); }
  static T Add(T a, T b) { return _mm256_add_epi16(a, b); }
  static T Sub(T a, T b) { return _mm256_sub_epi16(a, b); }
  static T AddSat(T a, T b) { return _mm256_adds_epi16(a, b); }
  static T SubSat(T a, T b) { return _mm256_subs_epi16(a, b); }
  static T Add32(T a, T b) { return _mm256_add_epi32(a, b); }
  static T Sub32(T a, T b) { return _mm256_sub_epi32(a, b); }
  static T Mullo(T a, T b) { return _mm256_mullo_epi16(a, b); }
  static T Mulhi(T a, T b) { return _mm256_mulhi_epi16(a, b); }
  static T MulhiU(T a, T b) { return _mm256_mulhi_epu16(a, b); }
  static T Madd(T a, T b) { return _mm256_madd_epi16(a, b); }
  static T Max(T a, T b) { return _mm256_max_epi16(a, b); }
  static T Min(T a, T b) { return _mm256_min_epi16(a, b); }
  static T Avg(T a, T b) { return _mm256_avg_epu16(a, b); }
  static T Abs(T a) { return _mm256_abs_epi16(a); }
  static T Sra(T a, int n) { return _mm256_sra_epi16(a, _mm_cvtsi32_si128(n)); }
  static T Sra32(T a, int n) { return _mm256_sra_epi32(a, _mm_cvtsi32_si128(n)); }
  static T Srai32(T a, int n) { return _mm256_srai_epi32(a, n); }
  static T Sra32(T a, __m128i count) { return _mm256_sra_epi32(a, count); }
  static T Srl32(T a, __m128i count) { return _mm256_srl_epi32(a, count); }
  static T Sll32(T a, __m128i count) { return _mm256_sll_epi32(a, count); }
  static T Or(T a, T b) { return _mm256_or_si256(a, b); }
  static T And(T a, T b) { return _mm256_and_si256(a, b); }
  static T AndNot(T a, T b) { return _mm256_andnot_si256(a, b); }
  static T Xor(T a, T b) { return _mm256_xor_si256(a, b); }
  static T Slli(T a, int n) { return _mm256_slli_epi16(a, n); }
  static T Srai(T a, int n) { return _mm256_srai_epi16(a, n); }
  static T Lo16(T a, T b) { return _mm256_unpacklo_epi16(a, b); }
  static T Hi16(T a, T b) { return _mm256_unpackhi_epi16(a, b); }
  static T Lo32(T a, T b) { return _mm256_unpacklo_epi32(a, b); }
  static T Hi32(T a, T b) { return _mm256_unpackhi_epi32(a, b); }
  static T Lo64(T a, T b) { return _mm256_unpacklo_epi64(a, b); }
  static T Hi64(T a, T b) { return _mm256_unpackhi_epi64(a, b); }
  static T SwapHalves64(T a) { return _mm256_shuffle_epi32(a, 0x4E); }
  static T WidenLo(T a) { return _mm256_srai_epi32(_mm256_unpacklo_epi16(a, a), 16); }
  static T WidenHi(T a) { return _mm256_srai_epi32(_mm256_unpackhi_epi16(a, a), 16); }
  static T Min32(T a, T b) { return _mm256_min_epi32(a, b); }
  static T Max32(T a, T b) { return _mm256_max_epi32(a, b); }
  static T Narrow32(T a, T b) { return _mm256_packs_epi32(a, b); }
  static T Pack32(T a, T b) { return _mm256_packs_epi32(a, b); }

  static uint32_t ZeroBytes(T a) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, _mm256_setzero_si256())));
  }

  static uint32_t Sum32(T a) {
    return V128::Sum32(_mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1)));
  }
  // The sums of the 32-bit lanes of each 128-bit lane: the low one in halves[0].
  static void Sum32Halves(T a, uint32_t* halves) {
    halves[0] = V128::Sum32(_mm256_castsi256_si128(a));
    halves[1] = V128::Sum32(_mm256_extracti128_si256(a, 1));
  }
  static uint32_t Sum64(T a) {
    return V128::Sum64(_mm_add_epi64(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1)));
  }
  static int MinLane(T a) {
    return V128::MinLane(_mm_min_epi16(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1)));
  }
  static int MaxLane(T a) {
    return V128::MaxLane(_mm_max_epi16(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1)));
  }

  static T Load(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static T Load(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  // Eight samples of each of two rows, the first row in the low 128-bit half.
  static T LoadPair(const uint8_t* p0, const uint8_t* p1) {
    const __m128i both = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1)));
    return _mm256_cvtepu8_epi16(both);
  }
  // The rounded averages of eight samples of rows b0 and c0 and of rows b1 and c1, formed in bytes: the
  // same averages as those of the widened samples.
  static T AvgPair(const uint8_t* b0, const uint8_t* b1, const uint8_t* c0, const uint8_t* c1) {
    const auto both = [](const uint8_t* p0, const uint8_t* p1) {
      return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0)),
                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1)));
    };
    return _mm256_cvtepu8_epi16(_mm_avg_epu8(both(b0, b1), both(c0, c1)));
  }
  static T LoadPair(const uint16_t* p0, const uint16_t* p1) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1)), 1);
  }
  static void Store(uint8_t* p, T a) {
    const __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), packed);
  }
  static void Store(uint16_t* p, T a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a); }
  static void StorePair(uint8_t* p0, uint8_t* p1, T a) {
    const __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p0), packed);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p1), _mm_unpackhi_epi64(packed, packed));
  }
  static void StorePair(uint16_t* p0, uint16_t* p1, T a) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p0), _mm256_castsi256_si128(a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p1), _mm256_extracti128_si256(a, 1));
  }
  static T Load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void Store(int16_t* p, T a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a); }
  static T Row(const void* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(p)));
  }

  // The same block rows as V128, the second 128-bit lane for the blocks that follow.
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

}  // namespace
}  // namespace tvh::dispatch::simd
