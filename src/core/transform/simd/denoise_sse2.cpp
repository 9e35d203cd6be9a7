// SSE2 members of the denoiser: the passes of the reference on four 32-bit lanes (columns or
// frequencies), and the thresholding rule on rows of eight coefficients.
#include <emmintrin.h>

#include "core/transform/denoise.h"
#include "core/transform/denoise_impl.h"

namespace tvh::transform {
namespace {

// The class type is there because C++ does not overload operators on two bare register values.
// Through it the denoise:: passes run on four columns or frequencies at once.
struct Lanes {
  __m128i v;
};
inline Lanes operator+(Lanes a, Lanes b) {
  return {_mm_add_epi32(a.v, b.v)};
}
inline Lanes operator-(Lanes a, Lanes b) {
  return {_mm_sub_epi32(a.v, b.v)};
}
inline Lanes operator+(Lanes a, int b) {
  return {_mm_add_epi32(a.v, _mm_set1_epi32(b))};
}
// Arithmetic shift, so negative lanes round down: -5 >> 1 gives -3.
inline Lanes operator>>(Lanes a, int n) {
  return {_mm_sra_epi32(a.v, _mm_cvtsi32_si128(n))};
}
// The low 32 bits of each product, which is the product itself whenever it fits.
inline Lanes operator*(Lanes a, Lanes b) {
  // The SSE2 multiply takes only lanes 0 and 2, as unsigned values, so lanes 1 and 3 are shifted
  // down for a second product. Signedness does not affect the low half: -3 x 5 is 0xFFFFFFFD x 5 =
  // 0x4FFFFFFF1, whose low 32 bits are -15.
  const __m128i even = _mm_mul_epu32(a.v, b.v);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a.v, 32), _mm_srli_epi64(b.v, 32));
  return {_mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08))};
}
inline Lanes operator*(int a, Lanes b) {
  return Lanes{_mm_set1_epi32(a)} * b;
}

// m[2r + h]: row r, columns 4h..4h+3 of an 8x8 block of 32-bit values; transposed in place.
void Transpose8x8(Lanes* m) {
  // Each 4x4 quadrant is transposed into the mirrored one, so hr and hc trade places in the index
  // of t. Without the copy, quadrant (0, 1) would overwrite (1, 0) before it is read. Row 1,
  // column 6 moves from m[3] lane 2 to m[12] lane 1.
  Lanes t[16];
  for (int hr = 0; hr < 2; ++hr)
    for (int hc = 0; hc < 2; ++hc) {
      const __m128i r0 = m[2 * (4 * hr) + hc].v, r1 = m[2 * (4 * hr + 1) + hc].v;
      const __m128i r2 = m[2 * (4 * hr + 2) + hc].v, r3 = m[2 * (4 * hr + 3) + hc].v;
      const __m128i a = _mm_unpacklo_epi32(r0, r1), b = _mm_unpackhi_epi32(r0, r1);
      const __m128i c = _mm_unpacklo_epi32(r2, r3), d = _mm_unpackhi_epi32(r2, r3);
      t[2 * (4 * hc) + hr].v = _mm_unpacklo_epi64(a, c);
      t[2 * (4 * hc + 1) + hr].v = _mm_unpackhi_epi64(a, c);
      t[2 * (4 * hc + 2) + hr].v = _mm_unpacklo_epi64(b, d);
      t[2 * (4 * hc + 3) + hr].v = _mm_unpackhi_epi64(b, d);
    }
  for (int i = 0; i < 16; ++i) m[i] = t[i];
}

// Keeps the low 16 bits with their sign: 40000 becomes -25536, where a saturating pack would give
// 32767.
inline __m128i Wrap16(__m128i v) {
  return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
}

void DenoiseForwardDct8x8Sse2(const uint8_t* samples, int16_t* coefficients, int32_t stride) {
  Lanes x[2][8], m[16];
  for (int r = 0; r < 8; ++r) {
    const __m128i s16 = _mm_unpacklo_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + r * stride)), _mm_setzero_si128());
    x[0][r].v = _mm_unpacklo_epi16(s16, _mm_setzero_si128());
    x[1][r].v = _mm_unpackhi_epi16(s16, _mm_setzero_si128());
  }
  for (int h = 0; h < 2; ++h) {
    Lanes y[8];
    denoise::VerticalPass(x[h], y);
    for (int k = 0; k < 8; ++k) m[2 * k + h].v = Wrap16(y[k].v);  // row k (frequency), columns 4h..
  }
  Transpose8x8(m);  // row j (column of the block), lanes k
  for (int h = 0; h < 2; ++h) {
    Lanes t[16], y[8], out[8];
    // Lane k takes factor row k, and both halves use the same registers, so vertical frequencies 4
    // to 7 reuse rows 0 to 3.
    for (int i = 0; i < 16; ++i)
      t[i].v = _mm_setr_epi32(denoise::kDctFactors[0][i], denoise::kDctFactors[1][i],
                              denoise::kDctFactors[2][i], denoise::kDctFactors[3][i]);
    for (int j = 0; j < 8; ++j) y[j] = m[2 * j + h];
    denoise::HorizontalPass(y, out, t);
    for (int u = 0; u < 8; ++u) m[2 * u + h].v = Wrap16(out[u].v);
  }
  // Row u holds one horizontal frequency and its eight words are the vertical ones. The block is
  // not transposed back, and the inverse reads this same layout. The pack cannot saturate, since
  // Wrap16 has already brought the lanes into range.
  for (int u = 0; u < 8; ++u)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(coefficients + 8 * u),
                     _mm_packs_epi32(m[2 * u].v, m[2 * u + 1].v));
}

void DenoiseInverseDct8x8Sse2(uint8_t* samples, const int16_t* coefficients, int32_t stride) {
  Lanes m[16];
  for (int h = 0; h < 2; ++h) {
    Lanes w[8], z[8];
    for (int u = 0; u < 8; ++u) {
      const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * u));
      w[u].v = _mm_srai_epi32(h ? _mm_unpackhi_epi16(row, row) : _mm_unpacklo_epi16(row, row), 16);
    }
    denoise::InverseFirstPass(w, z);
    for (int x = 0; x < 8; ++x) m[2 * x + h] = z[x];  // row x, lanes k
  }
  Transpose8x8(m);  // row k, lanes x
  __m128i rows[2][8];
  for (int h = 0; h < 2; ++h) {
    Lanes z[8], out[8];
    for (int k = 0; k < 8; ++k) z[k] = m[2 * k + h];
    denoise::InverseSecondPass(z, out);
    for (int r = 0; r < 8; ++r) rows[h][r] = out[r].v;
  }
  for (int r = 0; r < 8; ++r) {
    // The two saturating packs together clip to 0..255: 300 becomes 255, -7 becomes 0, and 40000
    // passes through 32767 to 255.
    const __m128i v = _mm_packs_epi32(rows[0][r], rows[1][r]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(samples + r * stride), _mm_packus_epi16(v, v));
  }
}

void DenoiseThresholdCoefsSse2(int16_t* coefficients, const uint16_t* table) {
  for (int u = 0; u < 8; ++u) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * u));
    // A row of eight coefficients uses sixteen table entries, eight lower bounds and then eight
    // upper ones. The compares are signed, so bounds must not exceed 32767.
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * u));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * u + 8));
    const __m128i sign = _mm_srai_epi16(c, 15);
    const __m128i a = _mm_max_epi16(c, _mm_subs_epi16(_mm_setzero_si128(), c));  // |-32768| held at 32767
    const __m128i keep = _mm_cmpgt_epi16(a, high);
    const __m128i removed = _mm_cmpgt_epi16(low, a);
    // Between the bounds a magnitude loses a quarter of its distance to the upper one. With low 8
    // and high 20, -12 gives 12 - (8 >> 2) = 10, stored as -10; 20 stays 20, 21 is kept and 7
    // becomes 0.
    const __m128i shrunk = _mm_sub_epi16(a, _mm_srai_epi16(_mm_sub_epi16(high, a), 2));
    const __m128i signedShrunk = _mm_sub_epi16(_mm_xor_si128(shrunk, sign), sign);
    const __m128i result =
        _mm_or_si128(_mm_and_si128(keep, c), _mm_andnot_si128(_mm_or_si128(keep, removed), signedShrunk));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(coefficients + 8 * u), result);
  }
}

}  // namespace

// Replaces the whole table in one assignment; the order of the initialisers must follow the
// members of DenoiseKernels.
void InstallDenoiseSse2(DenoiseKernels* kernels) {
  *kernels = {DenoiseForwardDct8x8Sse2, DenoiseInverseDct8x8Sse2, DenoiseThresholdCoefsSse2};
}

}  // namespace tvh::transform
