// SSE2 members of the kernel table for transforms, quantisation and reconstruction. The transforms run in
// 32-bit lanes like the reference; the products of levels and scales and the quantiser's division are
// formed in double precision, where they are exact, so every result equals the reference.
#include <emmintrin.h>

#include "platform/sse2_transpose.h"
#include "reencode/kernels/kernels_sse2.h"
#include "reencode/kernels/transform.h"

namespace tvh::reencode {

namespace {

// The load is unaligned, as is the matching store, so coefficient and residual buffers need no
// 16-byte alignment.
inline __m128i Load(const int32_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(int32_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The forward 4-point transform across four vectors (one position each).
inline void Forward4(__m128i& p0, __m128i& p1, __m128i& p2, __m128i& p3) {
  // All sums and differences are taken before p0 to p3 are overwritten, which lets the transform
  // run in place. For the inputs 1, 2, 3, 4 they are 5, −3, 5, −1 and the outputs 10, −7, 0, −1.
  const __m128i s03 = _mm_add_epi32(p0, p3), d03 = _mm_sub_epi32(p0, p3);
  const __m128i s12 = _mm_add_epi32(p1, p2), d12 = _mm_sub_epi32(p1, p2);
  p0 = _mm_add_epi32(s03, s12);
  p1 = _mm_add_epi32(_mm_slli_epi32(d03, 1), d12);
  p2 = _mm_sub_epi32(s03, s12);
  p3 = _mm_sub_epi32(d03, _mm_slli_epi32(d12, 1));
}

// The inverse 4-point transform across four vectors, in place. The halvings are arithmetic shifts
// that round down (−1 >> 1 is −1), so the result depends on running the rows before the columns.
// An input with only p0 set, say 64, gives 64 in all four outputs.
inline void Inverse4(__m128i& p0, __m128i& p1, __m128i& p2, __m128i& p3) {
  const __m128i e0 = _mm_add_epi32(p0, p2), e1 = _mm_sub_epi32(p0, p2);
  const __m128i e2 = _mm_sub_epi32(_mm_srai_epi32(p1, 1), p3), e3 = _mm_add_epi32(p1, _mm_srai_epi32(p3, 1));
  p0 = _mm_add_epi32(e0, e3);
  p1 = _mm_add_epi32(e1, e2);
  p2 = _mm_sub_epi32(e1, e2);
  p3 = _mm_sub_epi32(e0, e3);
}

// The 8-point transforms over eight vectors, as the reference computes them.
inline void Forward8(__m128i* x) {
  const __m128i a0 = _mm_add_epi32(x[0], x[7]), a1 = _mm_add_epi32(x[1], x[6]);
  const __m128i a2 = _mm_add_epi32(x[2], x[5]), a3 = _mm_add_epi32(x[3], x[4]);
  const __m128i b0 = _mm_add_epi32(a0, a3), b1 = _mm_add_epi32(a1, a2);
  const __m128i b2 = _mm_sub_epi32(a0, a3), b3 = _mm_sub_epi32(a1, a2);
  const __m128i a4 = _mm_sub_epi32(x[0], x[7]), a5 = _mm_sub_epi32(x[1], x[6]);
  const __m128i a6 = _mm_sub_epi32(x[2], x[5]), a7 = _mm_sub_epi32(x[3], x[4]);
  // v + (v >> 1), that is 1.5 × v rounded down. Because this and the later shifts drop bits,
  // regrouping the terms can change the result.
  const auto plusHalf = [](__m128i v) { return _mm_add_epi32(v, _mm_srai_epi32(v, 1)); };
  const __m128i b4 = _mm_add_epi32(_mm_add_epi32(a5, a6), plusHalf(a4));
  const __m128i b5 = _mm_sub_epi32(_mm_sub_epi32(a4, a7), plusHalf(a6));
  const __m128i b6 = _mm_sub_epi32(_mm_add_epi32(a4, a7), plusHalf(a5));
  const __m128i b7 = _mm_add_epi32(_mm_sub_epi32(a5, a6), plusHalf(a7));
  // The even outputs come from the sums b0 to b3 and the odd ones from the differences b4 to b7. A
  // constant input of 1 gives 8 in x[0] and 0 elsewhere.
  x[0] = _mm_add_epi32(b0, b1);
  x[1] = _mm_add_epi32(b4, _mm_srai_epi32(b7, 2));
  x[2] = _mm_add_epi32(b2, _mm_srai_epi32(b3, 1));
  x[3] = _mm_add_epi32(b5, _mm_srai_epi32(b6, 2));
  x[4] = _mm_sub_epi32(b0, b1);
  x[5] = _mm_sub_epi32(b6, _mm_srai_epi32(b5, 2));
  x[6] = _mm_sub_epi32(_mm_srai_epi32(b2, 1), b3);
  x[7] = _mm_sub_epi32(_mm_srai_epi32(b4, 2), b7);
}

// Even inputs form b0, b2, b4, b6 and odd inputs b1, b3, b5, b7; the final butterflies add and
// subtract the two sets, so outputs k and 7 − k share their terms. With only d[0] set, every
// output equals d[0].
inline void Inverse8(__m128i* d) {
  const __m128i a0 = _mm_add_epi32(d[0], d[4]), a4 = _mm_sub_epi32(d[0], d[4]);
  const __m128i a2 = _mm_sub_epi32(_mm_srai_epi32(d[2], 1), d[6]),
                a6 = _mm_add_epi32(d[2], _mm_srai_epi32(d[6], 1));
  const __m128i b0 = _mm_add_epi32(a0, a6), b2 = _mm_add_epi32(a4, a2);
  const __m128i b4 = _mm_sub_epi32(a4, a2), b6 = _mm_sub_epi32(a0, a6);
  const auto half = [](__m128i v) { return _mm_srai_epi32(v, 1); };
  const __m128i a1 = _mm_sub_epi32(
      _mm_sub_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_setzero_si128(), d[3]), d[5]), d[7]), half(d[7]));
  const __m128i a3 = _mm_sub_epi32(_mm_sub_epi32(_mm_add_epi32(d[1], d[7]), d[3]), half(d[3]));
  const __m128i a5 = _mm_add_epi32(
      _mm_add_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_setzero_si128(), d[1]), d[7]), d[5]), half(d[5]));
  const __m128i a7 = _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(d[3], d[5]), d[1]), half(d[1]));
  const __m128i b1 = _mm_add_epi32(a1, _mm_srai_epi32(a7, 2)), b7 = _mm_sub_epi32(a7, _mm_srai_epi32(a1, 2));
  const __m128i b3 = _mm_add_epi32(a3, _mm_srai_epi32(a5, 2)), b5 = _mm_sub_epi32(_mm_srai_epi32(a3, 2), a5);
  d[0] = _mm_add_epi32(b0, b7);
  d[1] = _mm_add_epi32(b2, b5);
  d[2] = _mm_add_epi32(b4, b3);
  d[3] = _mm_add_epi32(b6, b1);
  d[4] = _mm_sub_epi32(b6, b1);
  d[5] = _mm_sub_epi32(b4, b3);
  d[6] = _mm_sub_epi32(b2, b5);
  d[7] = _mm_sub_epi32(b0, b7);
}

// Columns of an 8x8 block in 32-bit vectors: the transform over rows 0..7 for column halves 0 and 1.
template <typename Transform>
inline void ColumnPass(__m128i* v, Transform transform) {
  // Row r of the block lies in v[2r] (columns 0 to 3) and v[2r + 1] (columns 4 to 7), so each half
  // gathers every second vector. Callers get a row pass by transposing before and after.
  for (int half = 0; half < 2; ++half) {
    __m128i x[8];
    for (int r = 0; r < 8; ++r) x[r] = v[2 * r + half];
    transform(x);
    for (int r = 0; r < 8; ++r) v[2 * r + half] = x[r];
  }
}

// (level × scale + 2^(k − 1)) >> k for four values, exactly, in 64-bit products of the magnitudes:
// for a negative level −a the result is −((a × scale + 2^(k − 1) − 1) >> k).
template <int kShift>
inline __m128i Dequantise(const int16_t* levels, const uint32_t* scale) {
  // Interleaving below zeros puts each level in the upper 16 bits of its lane, and the arithmetic
  // shift brings it down sign-extended.
  const __m128i l = _mm_srai_epi32(
      _mm_unpacklo_epi16(_mm_setzero_si128(), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(levels))), 16);
  const __m128i sign = _mm_srai_epi32(l, 31);
  // SSE2 multiplies 32-bit lanes only as unsigned values, hence the magnitudes. Level −32768
  // becomes 32768, which fits the lane.
  const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(l, sign), sign);
  const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale));
  // Rounding constant per lane, 64-bit: 2^(k − 1), less one for negative levels.
  const __m128i half = _mm_add_epi32(_mm_set1_epi32(1 << (kShift - 1)), sign);
  const __m128i halfEven =
      _mm_and_si128(half, _mm_set_epi32(0, -1, 0, -1));  // lanes 0 and 2 as 64-bit values
  const __m128i halfOdd = _mm_srli_epi64(half, 32);      // lanes 1 and 3
  // The multiply reads only lanes 0 and 2 and yields 64-bit products; shifting both operands right
  // by 32 brings lanes 1 and 3 into reach.
  __m128i even = _mm_mul_epu32(magnitude, s);            // lanes 0, 2
  __m128i odd = _mm_mul_epu32(_mm_srli_epi64(magnitude, 32), _mm_srli_epi64(s, 32));  // lanes 1, 3
  even = _mm_srli_epi64(_mm_add_epi64(even, halfEven), kShift);
  odd = _mm_srli_epi64(_mm_add_epi64(odd, halfOdd), kShift);
  // even holds lanes 0 and 2, odd lanes 1 and 3, each in the low half of a 64-bit element.
  const __m128i v = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
  return _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
}

// prediction + ((v + 32) >> 6), clipped to 0..max, for four samples.
inline void AddClip4(uint16_t* dst, __m128i v, __m128i max32) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i prediction = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)), zero);
  __m128i s = _mm_add_epi32(prediction, _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(32)), 6));
  // Negative sums become zero here and sums above max are replaced by max below. With max 255,
  // prediction 250 and v = 640, the sum is 250 + 10 = 260 and 255 is stored.
  s = _mm_and_si128(s, _mm_cmpgt_epi32(s, zero));
  const __m128i over = _mm_cmpgt_epi32(s, max32);
  s = _mm_or_si128(_mm_and_si128(over, max32), _mm_andnot_si128(over, s));
  // SSE2 can narrow 32-bit lanes only with signed saturation, so the range is moved down by 32768
  // and back afterwards. 65535 passes as 32767 and returns as 65535; packed directly it would
  // saturate to 32767.
  const __m128i packed =
      _mm_add_epi16(_mm_packs_epi32(_mm_sub_epi32(s, _mm_set1_epi32(32768)), zero), _mm_set1_epi16(-32768));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), packed);
}

// trunc((n × c + sign(c) × (s − 1)) / (2s)), 0 for c = 0, narrowed to 16 bits by its low bits. The terms
// are integers below 2^53 and the quotient's fraction is at least 1 / 2s away from an integer, so the
// double-precision division truncates exactly.
inline void QuantiseValues(const int32_t* c, const uint32_t* s, const int16_t* n, int count, int16_t* out) {
  const __m128i zero = _mm_setzero_si128();
  // Each round reads eight coefficients, steps and norms.
  for (int k = 0; k < count; k += 8) {
    const __m128i norms = _mm_loadu_si128(reinterpret_cast<const __m128i*>(n + k));
    __m128i q[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i cv = Load(c + k + 4 * h);
      const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k + 4 * h));
      const __m128i nv =
          _mm_srai_epi32(h ? _mm_unpackhi_epi16(zero, norms) : _mm_unpacklo_epi16(zero, norms), 16);
      // sign(c) × (s − 1)
      const __m128i sign = _mm_sub_epi32(_mm_cmplt_epi32(cv, zero), _mm_cmpgt_epi32(cv, zero));  // 1, 0 or −1
      const __m128i bias = _mm_sub_epi32(sv, _mm_set1_epi32(1));
      __m128i result[2];
      for (int half = 0; half < 2; ++half) {
        // The conversion takes the two low lanes only, so the second half first moves lanes 2 and
        // 3 down.
        const auto pick = [&](__m128i v) { return _mm_cvtepi32_pd(half ? _mm_shuffle_epi32(v, 0x0e) : v); };
        const __m128d numerator =
            _mm_add_pd(_mm_mul_pd(pick(nv), pick(cv)), _mm_mul_pd(pick(sign), pick(bias)));
        // Doubling the step in double precision avoids a 32-bit overflow, and the truncating
        // conversion does not depend on the current rounding mode.
        result[half] = _mm_cvttpd_epi32(_mm_div_pd(numerator, _mm_add_pd(pick(sv), pick(sv))));
      }
      q[h] = _mm_unpacklo_epi64(result[0], result[1]);
      // Sign-extending the low 16 bits keeps the pack below from saturating: 40000 becomes −25536,
      // not 32767.
      q[h] = _mm_srai_epi32(_mm_slli_epi32(q[h], 16), 16);
    }
    if (count - k >= 8) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(q[0], q[1]));
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(q[0], q[0]));
    }
  }
}

}  // namespace

// Forward4 works across vectors, so the first transpose turns rows into vectors of equal position
// and the second restores raster order for the columns. The coefficients replace the input.
void Fdct4x4_sse2(int32_t* values) {
  __m128i r[4] = {Load(values), Load(values + 4), Load(values + 8), Load(values + 12)};
  Transpose4x4x32(r);
  Forward4(r[0], r[1], r[2], r[3]);  // the rows
  Transpose4x4x32(r);
  Forward4(r[0], r[1], r[2], r[3]);  // the columns
  for (int i = 0; i < 4; ++i) Store(values + 4 * i, r[i]);
}
void Fdct8x8Blocks4x4_sse2(int32_t* values) {
  for (int b = 0; b < 4; ++b) Fdct4x4_sse2(values + 16 * b);
}
void Fdct16x16Blocks4x4_sse2(int32_t* values) {
  for (int b = 0; b < 16; ++b) Fdct4x4_sse2(values + 16 * b);
}

void Quant4x4_sse2(const int32_t* c, const uint32_t* step, int16_t* out) {
  QuantiseValues(c, step, QuantNorm4x4, 16, out);
}
// All blocks share one 16-entry step table; only the coefficients and the output advance.
void Quant8x8Blocks4x4_sse2(const int32_t* c, const uint32_t* step, int16_t* out) {
  for (int b = 0; b < 4; ++b) Quant4x4_sse2(c + 16 * b, step, out + 16 * b);
}
void Quant16x16Blocks4x4_sse2(const int32_t* c, const uint32_t* step, int16_t* out) {
  for (int b = 0; b < 16; ++b) Quant4x4_sse2(c + 16 * b, step, out + 16 * b);
}

void FdctQuant4x4_sse2(int32_t* residual, const uint32_t* step, int16_t* out) {
  // Like the reference, the residual keeps the row-transformed values.
  __m128i r[4] = {Load(residual), Load(residual + 4), Load(residual + 8), Load(residual + 12)};
  Transpose4x4x32(r);
  Forward4(r[0], r[1], r[2], r[3]);
  Transpose4x4x32(r);
  // The store sits after the second transpose, so the kept values are in raster order, and before
  // the column pass. The finished coefficients go only to the local array, so callers must not
  // read them from the residual.
  for (int i = 0; i < 4; ++i) Store(residual + 4 * i, r[i]);
  Forward4(r[0], r[1], r[2], r[3]);
  alignas(16) int32_t c[16];
  for (int i = 0; i < 4; ++i) Store(c + 4 * i, r[i]);
  Quant4x4_sse2(c, step, out);
}
void FdctQuant8x8Blocks4x4_sse2(int32_t* residual, const uint32_t* step, int16_t* out) {
  for (int b = 0; b < 4; ++b) FdctQuant4x4_sse2(residual + 16 * b, step, out + 16 * b);
}
void FdctQuant16x16Blocks4x4_sse2(int32_t* residual, const uint32_t* step, int16_t* out) {
  for (int b = 0; b < 16; ++b) FdctQuant4x4_sse2(residual + 16 * b, step, out + 16 * b);
}

// Both halves of a row are adjacent in v, the layout ColumnPass expects. Forward8 rounds in its
// shifts, so rows must come before columns to match the reference.
void FdctQuant8x8_sse2(int32_t* residual, const uint32_t* step, int16_t* out) {
  __m128i v[16];
  for (int i = 0; i < 16; ++i) v[i] = Load(residual + 4 * i);
  Transpose8x8x32(v);
  ColumnPass(v, Forward8);  // the rows of the block
  Transpose8x8x32(v);
  for (int i = 0; i < 16; ++i) Store(residual + 4 * i, v[i]);
  ColumnPass(v, Forward8);
  alignas(16) int32_t c[64];
  for (int i = 0; i < 16; ++i) Store(c + 4 * i, v[i]);
  QuantiseValues(c, step, QuantNorm8x8, 64, out);
}

// With only level 10 at position 0 and scale 160, dequantisation gives (1600 + 8) >> 4 = 100, both
// passes spread 100 over the block, and (100 + 32) >> 6 adds 2 to each sample. The destination
// must already hold the prediction.
void DequantIdctAdd4x4_sse2(const int16_t* levels, const uint32_t* scale, uint16_t* dst, ptrdiff_t stride,
                            uint32_t max) {
  __m128i r[4];
  for (int i = 0; i < 4; ++i) r[i] = Dequantise<4>(levels + 4 * i, scale + 4 * i);
  Transpose4x4x32(r);
  Inverse4(r[0], r[1], r[2], r[3]);
  Transpose4x4x32(r);
  Inverse4(r[0], r[1], r[2], r[3]);
  const __m128i max32 = _mm_set1_epi32(static_cast<int32_t>(max));
  for (int y = 0; y < 4; ++y) AddClip4(dst + y * stride, r[y], max32);
}
void DequantIdctAdd8x8Blocks4x4_sse2(const int16_t* levels, const uint32_t* scale, uint16_t* dst,
                                     ptrdiff_t stride, uint32_t max) {
  // Block 3, for example, takes levels 48 to 63 and starts at row 4, column 4. The scale table is
  // common to all four.
  for (int b = 0; b < 4; ++b)
    DequantIdctAdd4x4_sse2(levels + 16 * b, scale, dst + 4 * (b >> 1) * stride + 4 * (b & 1), stride, max);
}
void DequantIdctAdd16x16Blocks4x4_sse2(const int16_t* levels, const uint32_t* scale, uint16_t* dst,
                                       ptrdiff_t stride, uint32_t max) {
  // Quadrants nest the 8x8 order: block 6 is block 2 of quadrant 1 and lands at column 8, row 4.
  for (int q = 0; q < 4; ++q)
    DequantIdctAdd8x8Blocks4x4_sse2(levels + 64 * q, scale, dst + 8 * (q >> 1) * stride + 8 * (q & 1), stride,
                                    max);
}

void DequantIdctAdd8x8_sse2(const int16_t* levels, const uint32_t* scale, uint16_t* dst, ptrdiff_t stride,
                            uint32_t max) {
  __m128i v[16];
  // The 8x8 path shifts by 6 where the 4x4 path shifts by 4: level 10 with scale 320 gives (3200 +
  // 32) >> 6 = 50.
  for (int i = 0; i < 16; ++i) v[i] = Dequantise<6>(levels + 4 * i, scale + 4 * i);
  Transpose8x8x32(v);
  ColumnPass(v, Inverse8);  // the rows
  Transpose8x8x32(v);
  ColumnPass(v, Inverse8);
  const __m128i max32 = _mm_set1_epi32(static_cast<int32_t>(max));
  // The two vectors of a row cover samples 0 to 3 and 4 to 7.
  for (int y = 0; y < 8; ++y) {
    AddClip4(dst + y * stride, v[2 * y], max32);
    AddClip4(dst + y * stride + 4, v[2 * y + 1], max32);
  }
}

namespace {

// Low 32 bits of level × factor, four at a time.
inline void ScaleValues(const int16_t* levels, const uint32_t* factors, int32_t* out, int count) {
  const __m128i zero = _mm_setzero_si128();
  for (int k = 0; k < count; k += 4) {
    const __m128i l16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(levels + k));
    const __m128i l = _mm_srai_epi32(_mm_unpacklo_epi16(zero, l16), 16);  // sign-extended
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(factors + k));
    // The low 32 bits of a product are the same for signed and unsigned operands, so no magnitudes
    // are needed here: −2 × 3 still ends as −6. Nothing is rounded or shifted, and higher bits are
    // dropped.
    const __m128i even = _mm_mul_epu32(l, f);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(l, 32), _mm_srli_epi64(f, 32));
    Store(out + k, _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08)));
  }
}

}  // namespace

// Factors are matched to levels position by position, and the products are stored in the same
// order.
void ScaleLevels4x4_sse2(const int16_t* levels, const uint32_t* factors, int32_t* out) {
  ScaleValues(levels, factors, out, 16);
}
void ScaleLevels8x8_sse2(const int16_t* levels, const uint32_t* factors, int32_t* out) {
  ScaleValues(levels, factors, out, 64);
}

}  // namespace tvh::reencode
