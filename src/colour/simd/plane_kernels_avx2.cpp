// AVX2 plane kernels: the vertical chroma filter over four lines of 16-bit samples (the
// arithmetic of the SSE2 row, a sample split into its upper fifteen bits and its lowest bit,
// exact 32-bit sums) and the level map from 16-bit to 8-bit samples, sixteen pixels a step.
// Loads and stores are unaligned in every slot.
#include <immintrin.h>

#include <cstdint>

#include "colour/rows/plane_op_rows.h"
#include "colour/simd/vector_kernels.h"

namespace tvh::colour::simd {

namespace avx2 {

namespace {

inline __m256i Min32(__m256i a, __m256i b) {
  return _mm256_min_epi32(a, b);
}
inline __m256i Max32(__m256i a, __m256i b) {
  return _mm256_max_epi32(a, b);
}

// The two template parameters only give the struct the shape AvxSlots expects. Neither is used in
// Row, so all seven slots run the same code.
template <bool kSrcAligned, int kStore>
struct VerticalChroma4x16 {
  // Each step handles 16 pixels, whatever is left of count. With count 20 the second step reads
  // and writes pixels 16 to 31, so the lines need a count in whole sixteens or room behind the
  // row.
  static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
    const VerticalResampleFilter& f = *static_cast<const VerticalResampleFilter*>(p);
    auto pair = [](int16_t a, int16_t b) {
      // The casts through uint16_t stop a negative first coefficient from spreading its sign into
      // the second. The pair (-1, 2) becomes 0x0002FFFF, which the multiply-add reads back as the
      // words -1 and 2.
      return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(a)) | (uint32_t(uint16_t(b)) << 16)));
    };
    const __m256i c01 = pair(f.coefficients[0], f.coefficients[1]);
    const __m256i c23 = pair(f.coefficients[2], f.coefficients[3]);
    const __m256i rounding = _mm256_set1_epi32(f.rounding);
    const __m256i lower = _mm256_set1_epi32(f.lowerLimit), upper = _mm256_set1_epi32(f.upperLimit);
    const int shift = int(f.shift & 31);
    // For a shift of 0 this count is -1 and has no use, because the loop then takes the branch
    // that doubles the high sum instead of shifting.
    const __m128i shiftLess1 = _mm_cvtsi32_si128(shift - 1);
    const __m256i one = _mm256_set1_epi16(1), bound = _mm256_set1_epi32(1 << 20);
    const __m256i bias32 = _mm256_set1_epi32(32768), bias16 = _mm256_set1_epi16(-32768);
    const uint8_t* line[4] = {src[0], src[1], src[2], src[3]};
    for (int32_t i = 0; i < count; i += 16) {
      __m256i high[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
      __m256i low[2] = {rounding, rounding};
      for (int j = 0; j < 2; ++j) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line[2 * j] + 2 * i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line[2 * j + 1] + 2 * i));
        const __m256i c = j ? c23 : c01;
        // The multiply-add treats its words as signed, so a sample of 65535 would count as -1.
        // Halved to 32767 it stays positive, and the lost bit is summed separately in low.
        const __m256i ha = _mm256_srli_epi16(a, 1), hb = _mm256_srli_epi16(b, 1);
        const __m256i la = _mm256_and_si256(a, one), lb = _mm256_and_si256(b, one);
        // In-lane unpacks: the packs below put the pixels back in row order.
        high[0] = _mm256_add_epi32(high[0], _mm256_madd_epi16(_mm256_unpacklo_epi16(ha, hb), c));
        high[1] = _mm256_add_epi32(high[1], _mm256_madd_epi16(_mm256_unpackhi_epi16(ha, hb), c));
        low[0] = _mm256_add_epi32(low[0], _mm256_madd_epi16(_mm256_unpacklo_epi16(la, lb), c));
        low[1] = _mm256_add_epi32(low[1], _mm256_madd_epi16(_mm256_unpackhi_epi16(la, lb), c));
      }
      __m256i v[2];
      for (int h = 0; h < 2; ++h) {
        if (shift == 0) {
          // Doubling a high sum of 1200000000 would wrap a 32-bit lane. Held to 2^20 in size it
          // doubles without wrapping and, with 16-bit limits, still lands on the same limit.
          const __m256i h2 = Min32(Max32(high[h], _mm256_sub_epi32(_mm256_setzero_si256(), bound)), bound);
          v[h] = _mm256_add_epi32(_mm256_add_epi32(h2, h2), low[h]);
        } else {
          // Halving the low sum first loses nothing that the full shift would keep. With H = 100,
          // L = 3 and a shift of 2, (200 + 3) >> 2 is 50, and (100 + 1) >> 1 is 50 too.
          v[h] = _mm256_sra_epi32(_mm256_add_epi32(high[h], _mm256_srai_epi32(low[h], 1)), shiftLess1);
        }
        // The pack below saturates as signed, so 0..65535 is moved to -32768..32767 first. A
        // result of 40000 travels as 7232 and gets its value back when bias16 is added.
        v[h] = _mm256_sub_epi32(Min32(Max32(v[h], lower), upper), bias32);
      }
      const __m256i out = _mm256_add_epi16(_mm256_packs_epi32(v[0], v[1]), bias16);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst[0] + 2 * i), out);
    }
  }
};

// Level map of 16-bit samples to bytes: the SSE2 row's 64-bit products on eight lanes.
template <bool kSrcAligned, int kStore>
struct LevelMap16To8 {
  static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
    const LevelMapParams& m = *static_cast<const LevelMapParams*>(p);
    // A nonzero gainWide takes the place of gain. The value is used as an unsigned 32-bit factor,
    // so its top bit is magnitude and not a sign.
    const uint32_t g = m.gainWide ? m.gainWide : m.gain;
    const __m256i black = _mm256_set1_epi32(m.black), gain = _mm256_set1_epi32(int32_t(g));
    const __m256i rounding = _mm256_set1_epi64x(m.rounding);
    const __m256i offset = _mm256_set1_epi32(m.offset), upper = _mm256_set1_epi32(m.upperLimit);
    const __m128i shift = _mm_cvtsi32_si128(m.shift & 0xFF);
    const __m256i zero = _mm256_setzero_si256(), lowMask = _mm256_set1_epi64x(0xFFFFFFFF);
    const __m256i limit = _mm256_set1_epi32(65536), byteMask = _mm256_set1_epi32(0xFF);
    auto map = [&](__m256i x) {
      // The comparison mask clears lanes at or below black, which gives max(x - black, 0) without
      // a negative value ever reaching the unsigned multiply.
      const __m256i d = _mm256_and_si256(_mm256_sub_epi32(x, black), _mm256_cmpgt_epi32(x, black));
      const __m256i even = _mm256_srl_epi64(_mm256_add_epi64(_mm256_mul_epu32(d, gain), rounding), shift);
      // The multiply reads only the even 32-bit lanes, so the odd samples are shifted down for a
      // second product and put back in place when value is assembled.
      const __m256i odd = _mm256_srl_epi64(
          _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(d, 32), gain), rounding), shift);
      const __m256i value = _mm256_or_si256(_mm256_and_si256(even, lowMask), _mm256_slli_epi64(odd, 32));
      const __m256i high = _mm256_or_si256(_mm256_srli_epi64(even, 32), _mm256_andnot_si256(lowMask, odd));
      // A lane counts as small when its whole 64-bit result is below 65536: the upper half is zero
      // and so are the top sixteen bits of the lower half.
      const __m256i small = _mm256_and_si256(_mm256_cmpeq_epi32(high, zero),
                                             _mm256_cmpeq_epi32(_mm256_srli_epi32(value, 16), zero));
      // Larger results are replaced by 65536 before the offset is added. Their low 32 bits alone
      // could look like a small number and slip under the upper limit.
      const __m256i v = _mm256_blendv_epi8(limit, value, small);
      // The mask keeps the low byte, as a plain store to a byte would, and leaves the packs below
      // nothing to saturate.
      return _mm256_and_si256(_mm256_min_epi32(_mm256_add_epi32(v, offset), upper), byteMask);
    };
    for (int32_t i = 0; i < count; i += 16) {
      const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src[0] + 2 * i));
      // In-lane unpacks and packs keep the pixels in row order.
      const __m256i lo = map(_mm256_unpacklo_epi16(words, zero)),
                    hi = map(_mm256_unpackhi_epi16(words, zero));
      // Packing against zero leaves eight result bytes at the bottom of each 128-bit half. The
      // next step joins those two groups into the 16 bytes to store.
      const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(lo, hi), zero);
      const __m128i out =
          _mm_unpacklo_epi64(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[0] + i), out);
    }
  }
};

// These two operations also appear in the SSE2 list for four 16-bit lines, which holds 55 and 63
// besides.
constexpr KernelRecord kRecords[] = {{23, 0, 0}, {31, 0, 0}};
constexpr KernelRecord kLevelMapRecords[] = {{5, 0, 0}};

// Builds a table entry from one kernel template. The seven slots differ only in template
// arguments, and the output line count is fixed at 1, so a kernel that writes two lines can't be
// described through this helper.
template <template <bool, int> class K>
constexpr VectorKernelSet AvxSlots(const char* name, uint32_t granularity, uint8_t srcLines, uint8_t srcBytes,
                                   uint8_t dstBytes, KernelParams params, const KernelRecord* records,
                                   int recordCount) {
  return VectorKernelSet{name,
                         kLevelAvx2,
                         kPrecisionGeneric,
                         granularity,
                         {K<true, 0>::Row, K<true, 0>::Row, K<true, 1>::Row, K<true, 2>::Row,
                          K<false, 0>::Row, K<false, 1>::Row, K<false, 2>::Row},
                         srcLines,
                         1,
                         srcBytes,
                         dstBytes,
                         params,
                         records,
                         recordCount,
                         0};
}

// The granularity of 16 matches the loop step of both kernels and is twice that of their SSE2
// counterparts, so it must change together with the loops.
constexpr VectorKernelSet kSets[] = {
    AvxSlots<VerticalChroma4x16>("vertical chroma 4-line 16-bit, AVX2", 16, 4, 2, 2,
                                 KernelParams::kVerticalFilter4, kRecords, 2),
    AvxSlots<LevelMap16To8>("level map 16 to 8, AVX2", 16, 1, 2, 1, KernelParams::kLevelMap, kLevelMapRecords,
                            1),
};

}  // namespace

}  // namespace avx2

// Writes the number of sets through count, which must not be null, and returns a constant table
// with static lifetime that the caller must not free.
const VectorKernelSet* Avx2PlaneKernels(int* count) {
  *count = int(sizeof(avx2::kSets) / sizeof(avx2::kSets[0]));
  return avx2::kSets;
}

}  // namespace tvh::colour::simd
