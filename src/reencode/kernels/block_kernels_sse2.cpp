// SSE2 members of the kernel table: weighted prediction, SADs, copies, residuals, the sum of absolute
// levels. Sums run in 32-bit lanes, so they are exact for every 16-bit sample.
#include <emmintrin.h>

#include "reencode/kernels/kernels_sse2.h"

namespace tvh::reencode {

namespace {

// The stride counts bytes, so the row offset is added to a byte pointer; added to a uint16_t
// pointer it would reach twice as far.
inline uint16_t* RowAt(uint16_t* base, ptrdiff_t strideBytes, int row) {
  return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(base) + row * strideBytes);
}

// Loads 4 or 8 samples.
template <int kCount>
inline __m128i LoadSamples(const uint16_t* p) {
  // The 4-sample load reads just 8 bytes and clears the upper four lanes, so nothing past the
  // block is touched and the unused lanes add nothing to a sum. The 8-sample form accepts
  // unaligned addresses.
  if constexpr (kCount == 4) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  } else {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
}
template <int kCount>
inline void StoreSamples(uint16_t* p, __m128i v) {
  // Writes 8 bytes for four samples, which leaves the samples to the right of a 4-wide block
  // unchanged.
  if constexpr (kCount == 4) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
}

// Clips signed 32-bit lanes to 0..max (max at most 65535) into unsigned 16-bit lanes.
inline __m128i ClipToSamples(__m128i lo, __m128i hi, __m128i max32) {
  const __m128i zero = _mm_setzero_si128();
  const auto clip = [&](__m128i v) {
    v = _mm_and_si128(v, _mm_cmpgt_epi32(v, zero));  // below 1: 0
    const __m128i over = _mm_cmpgt_epi32(v, max32);  // above max: max
    return _mm_or_si128(_mm_and_si128(over, max32), _mm_andnot_si128(over, v));
  };
  // Unsigned 16-bit packing without SSE4.1: bias into the signed range and back.
  const __m128i bias = _mm_set1_epi32(32768);
  // _mm_packs_epi32 saturates to signed 16 bits, so the clipped range 0..65535 is first moved to
  // −32768..32767, where nothing saturates. The wrapping addition moves it back: 65535 becomes
  // 32767, then the bit pattern 0xffff. Clipping has to be done before the bias, or values out of
  // range would saturate at 0 or 65535 and not at max.
  const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(clip(lo), bias), _mm_sub_epi32(clip(hi), bias));
  return _mm_add_epi16(packed, _mm_set1_epi16(-32768));
}

template <int kWidth>
void WeightedPred(int32_t w, int32_t o, uint32_t denominator, uint16_t* block, ptrdiff_t strideBytes,
                  int rows, int32_t max) {
  // Same masking and rounding term as in the C++ kernel, so that both give equal results for a
  // denominator of 0 or above 31.
  const uint32_t d = denominator & 31;
  const __m128i offset = _mm_set1_epi32(o), max32 = _mm_set1_epi32(max);
  const __m128i half = _mm_set1_epi32(d ? int32_t{1} << (d - 1) : 0);
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(d));
  const __m128i zero = _mm_setzero_si128();
  // The low 32 bits of sample × weight: the weight in two 16-bit halves, each product by _mm_mul_epu32.
  const __m128i weightLow = _mm_set1_epi32(w & 0xffff);
  // The shift is made on the unsigned value, so a negative weight gives its upper 16 bits without
  // sign extension. For weight −2 the halves are 0xfffe and 0xffff.
  const __m128i weightHigh = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(w) >> 16));
  // _mm_mul_epu32 multiplies lanes 0 and 2 only, so lanes 1 and 3 are shifted down for a second
  // product. Shuffle 0x08 gathers the low 32 bits of each pair of products, and the unpack
  // restores the order 0, 1, 2, 3.
  const auto mul = [](__m128i a, __m128i b) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
  };
  // Samples and weight within the signed 16-bit range (every sample up to 15 bits, weights of 8 bits): the
  // 32-bit products come from the low and high halves of 16-bit multiplications.
  const bool narrow = w >= -32768 && w <= 32767 && max <= 32767;
  const __m128i weight16 = _mm_set1_epi16(static_cast<int16_t>(w));
  const auto multiply = [&](__m128i v) {
    // The sum is right modulo 2^32, which also covers negative weights: sample 3 with weight −2
    // gives 196602 + (196605 << 16), whose low 32 bits are −6.
    return _mm_add_epi32(mul(v, weightLow), _mm_slli_epi32(mul(v, weightHigh), 16));
  };
  if (narrow) {
    for (int y = 0; y < rows; ++y) {
      uint16_t* row = RowAt(block, strideBytes, y);
      // For width 4 the loop runs once with kCount 4; the hi half then comes from cleared lanes
      // and is not stored.
      for (int x = 0; x < kWidth; x += 8) {
        constexpr int kCount = kWidth < 8 ? kWidth : 8;
        const __m128i s = LoadSamples<kCount>(row + x);
        const __m128i low = _mm_mullo_epi16(s, weight16), high = _mm_mulhi_epi16(s, weight16);
        // Interleaving the low and high halves forms whole 32-bit products: 300 × 300 has low half
        // 24464 and high half 1, and 65536 + 24464 = 90000.
        __m128i lo = _mm_unpacklo_epi16(low, high), hi = _mm_unpackhi_epi16(low, high);
        // The shift is arithmetic, so negative products round the same way as with >> in the C++
        // kernel.
        lo = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(lo, half), shift), offset);
        hi = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(hi, half), shift), offset);
        StoreSamples<kCount>(row + x, ClipToSamples(lo, hi, max32));
      }
    }
    return;
  }
  for (int y = 0; y < rows; ++y) {
    uint16_t* row = RowAt(block, strideBytes, y);
    for (int x = 0; x < kWidth; x += 8) {
      constexpr int kCount = kWidth < 8 ? kWidth : 8;
      const __m128i s = LoadSamples<kCount>(row + x);
      // Unpacking with zero widens the samples as unsigned, so values from 32768 up stay positive
      // in this path.
      __m128i lo = _mm_unpacklo_epi16(s, zero), hi = _mm_unpackhi_epi16(s, zero);
      lo = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(multiply(lo), half), shift), offset);
      hi = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(multiply(hi), half), shift), offset);
      StoreSamples<kCount>(row + x, ClipToSamples(lo, hi, max32));
    }
  }
}

// |a − b| of unsigned 16-bit lanes.
inline __m128i AbsDiff(__m128i a, __m128i b) {
  // Unsigned saturation turns the subtraction with the negative result into 0, so the OR keeps the
  // other one: for 5 and 9 it is 0 | 4 = 4.
  return _mm_or_si128(_mm_subs_epu16(a, b), _mm_subs_epu16(b, a));
}

template <int kWidth>
uint32_t Sad(const uint16_t* a, ptrdiff_t strideA, const uint16_t* b, ptrdiff_t strideB, int rows) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = zero;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < kWidth; x += 8) {
      constexpr int kCount = kWidth < 8 ? kWidth : 8;
      const __m128i d =
          AbsDiff(LoadSamples<kCount>(a + y * strideA + x), LoadSamples<kCount>(b + y * strideB + x));
      sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_unpacklo_epi16(d, zero), _mm_unpackhi_epi16(d, zero)));
    }
  }
  // Adds the four lanes into one: 0x4e swaps the 64-bit halves and 0xb1 the neighbouring lanes.
  // Lanes 1, 2, 3, 4 become 4, 6, 4, 6 and then 10 in each.
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4e));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xb1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}

template <int kWidth>
void Copy(const uint16_t* s, ptrdiff_t ss, uint16_t* d, ptrdiff_t ds, int rows) {
  for (int y = 0; y < rows; ++y) {
    // Moves eight samples at a time, so kWidth has to be a multiple of 8; a smaller width would
    // write past the block.
    for (int x = 0; x < kWidth; x += 8) StoreSamples<8>(d + y * ds + x, LoadSamples<8>(s + y * ss + x));
  }
}

// Differences of unsigned 16-bit samples as signed 32-bit values.
inline void StoreDifference(const uint16_t* s, const uint16_t* p, int32_t* out, int count) {
  // The samples are widened with zeros before subtracting, because a difference such as 0 − 65535
  // does not fit 16 bits.
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = count == 4 ? LoadSamples<4>(s) : LoadSamples<8>(s);
  const __m128i b = count == 4 ? LoadSamples<4>(p) : LoadSamples<8>(p);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_sub_epi32(_mm_unpacklo_epi16(a, zero), _mm_unpacklo_epi16(b, zero)));
  // The upper four differences are stored just for count 8; with count 4 the output receives four
  // values, so a 4x4 block stays within its 16.
  if (count == 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4),
                     _mm_sub_epi32(_mm_unpackhi_epi16(a, zero), _mm_unpackhi_epi16(b, zero)));
}

}  // namespace

void WeightedPred4_sse2(int32_t w, int32_t o, uint32_t d, uint16_t* block, ptrdiff_t stride, int rows,
                        int32_t max) {
  WeightedPred<4>(w, o, d, block, stride, rows, max);
}
void WeightedPred8_sse2(int32_t w, int32_t o, uint32_t d, uint16_t* block, ptrdiff_t stride, int rows,
                        int32_t max) {
  WeightedPred<8>(w, o, d, block, stride, rows, max);
}
void WeightedPred16_sse2(int32_t w, int32_t o, uint32_t d, uint16_t* block, ptrdiff_t stride, int rows,
                         int32_t max) {
  WeightedPred<16>(w, o, d, block, stride, rows, max);
}

uint32_t Sad4_sse2(const uint16_t* a, ptrdiff_t sa, const uint16_t* b, ptrdiff_t sb, int rows) {
  return Sad<4>(a, sa, b, sb, rows);
}
uint32_t Sad8_sse2(const uint16_t* a, ptrdiff_t sa, const uint16_t* b, ptrdiff_t sb, int rows) {
  return Sad<8>(a, sa, b, sb, rows);
}
uint32_t Sad16_sse2(const uint16_t* a, ptrdiff_t sa, const uint16_t* b, ptrdiff_t sb, int rows) {
  return Sad<16>(a, sa, b, sb, rows);
}

void Copy8_sse2(const uint16_t* s, ptrdiff_t ss, uint16_t* d, ptrdiff_t ds, int rows) {
  Copy<8>(s, ss, d, ds, rows);
}
void Copy16_sse2(const uint16_t* s, ptrdiff_t ss, uint16_t* d, ptrdiff_t ds, int rows) {
  Copy<16>(s, ss, d, ds, rows);
}

void Residual4x4_sse2(const uint16_t* s, ptrdiff_t ss, const uint16_t* p, ptrdiff_t ps, int32_t* out) {
  for (int y = 0; y < 4; ++y) StoreDifference(s + y * ss, p + y * ps, out + 4 * y, 4);
}
void Residual8x8Blocks4x4_sse2(const uint16_t* s, ptrdiff_t ss, const uint16_t* p, ptrdiff_t ps,
                               int32_t* out) {
  for (int b = 0; b < 4; ++b) {
    const ptrdiff_t x = 4 * (b & 1), y = 4 * (b >> 1);
    // Each block goes to its own 16 values, in the same order as in the C++ kernel, so callers can
    // use either one.
    Residual4x4_sse2(s + y * ss + x, ss, p + y * ps + x, ps, out + 16 * b);
  }
}
void Residual16x16Blocks4x4_sse2(const uint16_t* s, ptrdiff_t ss, const uint16_t* p, ptrdiff_t ps,
                                 int32_t* out) {
  for (int q = 0; q < 4; ++q) {
    const ptrdiff_t x = 8 * (q & 1), y = 8 * (q >> 1);
    Residual8x8Blocks4x4_sse2(s + y * ss + x, ss, p + y * ps + x, ps, out + 64 * q);
  }
}
void Residual8x8_sse2(const uint16_t* s, ptrdiff_t ss, const uint16_t* p, ptrdiff_t ps, int32_t* out) {
  for (int y = 0; y < 8; ++y) StoreDifference(s + y * ss, p + y * ps, out + 8 * y, 8);
}

uint32_t SumAbsCoeffs_sse2(const int16_t* values, int32_t count) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = zero;
  int32_t i = 0;
  // Whole groups of eight go through the vector loop: with count 19 it covers 16 values and leaves
  // 3 for the scalar loop.
  for (; i + 8 <= count; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
    const __m128i sign = _mm_srai_epi16(v, 15);
    // The sign mask is −1 for negative values and 0 otherwise, so XOR and subtraction negate just
    // the negative ones: −5 becomes 4, then 5.
    const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);  // 32768 for −32768, read unsigned
    sum = _mm_add_epi32(
        sum, _mm_add_epi32(_mm_unpacklo_epi16(magnitude, zero), _mm_unpackhi_epi16(magnitude, zero)));
  }
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4e));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xb1));
  uint32_t total = static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
  // Continues at the index where the vector loop stopped; for counts below 8 it does all the work.
  for (; i < count; ++i) total += static_cast<uint32_t>(values[i] < 0 ? -int32_t{values[i]} : values[i]);
  return total;
}

}  // namespace tvh::reencode
