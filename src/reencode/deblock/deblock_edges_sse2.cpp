// The twelve SSE2 edge kernels of the deblocking filter on 16-bit samples of up to 13 bits. The segment
// kernels hold the p side of their lines in the low half of a register and the q side in the high half,
// so that one instruction filters both sides; the whole-edge chroma kernels hold the eight lines of one
// sample position per register. No kernel branches on the samples: every decision is a mask.
#include <emmintrin.h>

#include <cstring>

#include "platform/sse2_transpose.h"
#include "reencode/deblock/deblock.h"

namespace tvh::reencode {

namespace {

inline __m128i Splat(int v) {
  return _mm_set1_epi16(static_cast<int16_t>(v));
}
inline __m128i AbsDiff(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_subs_epu16(a, b), _mm_subs_epu16(b, a));
}
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline __m128i Clip(__m128i v, __m128i lo, __m128i hi) {
  return _mm_min_epi16(_mm_max_epi16(v, lo), hi);
}
// The other side: the two halves exchanged.
inline __m128i Other(__m128i v) {
  return _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
}
inline __m128i Load(const uint16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load4(const uint16_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void Store(uint16_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline void Store4(uint16_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
inline __m128i Load2(const uint16_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof(v));
  return _mm_cvtsi32_si128(v);
}
inline void Store2(uint16_t* p, __m128i v) {
  const int32_t s = _mm_cvtsi128_si32(v);
  std::memcpy(p, &s, sizeof(s));
}
inline uint16_t* Offset(uint16_t* pixel, int32_t bytes) {
  return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(pixel) + bytes);
}

// ----- both sides at once: x[i] = [p_i of the lines | q_i of the lines]

// filterSamplesFlag of every line, in both halves.
inline __m128i SidedFilter(const __m128i* x, int alpha, int beta) {
  const __m128i side = _mm_cmplt_epi16(AbsDiff(x[1], x[0]), Splat(beta));
  return _mm_and_si128(_mm_and_si128(_mm_cmplt_epi16(AbsDiff(x[0], Other(x[0])), Splat(alpha)), side),
                       Other(side));
}

// delta of the p side in the low half and its negation in the high half, limited to ±tc (clause 8.7.2.3).
inline __m128i SidedDelta(const __m128i* x, __m128i tc) {
  const __m128i q0 = Other(x[0]), q1 = Other(x[1]);
  const __m128i numerator = _mm_add_epi16(
      _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, x[0]), 2), _mm_sub_epi16(x[1], q1)), Splat(4));
  const __m128i delta = Clip(_mm_srai_epi16(numerator, 3), _mm_sub_epi16(_mm_setzero_si128(), tc), tc);
  const __m128i low = _mm_set_epi32(0, 0, -1, -1);
  return Select(low, delta, _mm_sub_epi16(_mm_setzero_si128(), Other(delta)));
}

// Luma, bS below 4: p0, q0 and, where ap or aq, p1 and q1.
void LumaNormalSided(__m128i* x, int alpha, int beta, int tc0, int max) {
  const __m128i filter = SidedFilter(x, alpha, beta);
  const __m128i side = _mm_cmplt_epi16(AbsDiff(x[2], x[0]), Splat(beta));  // ap | aq
  const __m128i limit = Splat(tc0);
  const __m128i tc = _mm_sub_epi16(_mm_sub_epi16(limit, side), Other(side));
  const __m128i p0 = Clip(_mm_add_epi16(x[0], SidedDelta(x, tc)), _mm_setzero_si128(), Splat(max));
  const __m128i average = _mm_avg_epu16(x[0], Other(x[0]));
  const __m128i step =
      _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(x[2], average), _mm_slli_epi16(x[1], 1)), 1);
  const __m128i p1 = _mm_add_epi16(x[1], Clip(step, _mm_sub_epi16(_mm_setzero_si128(), limit), limit));
  x[1] = Select(_mm_and_si128(filter, side), p1, x[1]);
  x[0] = Select(filter, p0, x[0]);
}

// Luma, bS 4 (clause 8.7.2.4): the sums stay below 2^16 up to 13 bits and are shifted as unsigned values.
void LumaStrongSided(__m128i* x, int alpha, int beta) {
  const __m128i filter = SidedFilter(x, alpha, beta);
  const __m128i q0 = Other(x[0]), q1 = Other(x[1]);
  const __m128i side = _mm_cmplt_epi16(AbsDiff(x[2], x[0]), Splat(beta));
  const __m128i small = _mm_cmplt_epi16(AbsDiff(x[0], q0), Splat((alpha >> 2) + 2));
  const __m128i strong = _mm_and_si128(filter, _mm_and_si128(side, small));
  const __m128i p0p0 = _mm_add_epi16(x[0], q0);  // p0 + q0
  const __m128i s0 = _mm_srli_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(x[2], _mm_slli_epi16(_mm_add_epi16(x[1], p0p0), 1)), q1),
                    Splat(4)),
      3);
  const __m128i s1 =
      _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x[2], x[1]), _mm_add_epi16(p0p0, Splat(2))), 2);
  const __m128i s2 = _mm_srli_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(x[3], 1), _mm_add_epi16(_mm_slli_epi16(x[2], 1), x[2])),
                    _mm_add_epi16(_mm_add_epi16(x[1], p0p0), Splat(4))),
      3);
  const __m128i weak = _mm_srli_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(x[1], 1), x[0]), _mm_add_epi16(q1, Splat(2))), 2);
  x[2] = Select(strong, s2, x[2]);
  x[1] = Select(strong, s1, x[1]);
  x[0] = Select(filter, Select(strong, s0, weak), x[0]);
}

// Chroma, bS below 4: p0 and q0 with tc = tC0 + 1.
void ChromaNormalSided(__m128i* x, int alpha, int beta, int tc0, int max) {
  const __m128i filter = SidedFilter(x, alpha, beta);
  const __m128i p0 =
      Clip(_mm_add_epi16(x[0], SidedDelta(x, Splat(tc0 + 1))), _mm_setzero_si128(), Splat(max));
  x[0] = Select(filter, p0, x[0]);
}

// Chroma, bS 4: the sums are shifted as signed values.
void ChromaStrongSided(__m128i* x, int alpha, int beta) {
  const __m128i filter = SidedFilter(x, alpha, beta);
  const __m128i p0 = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(x[1], 1), x[0]), _mm_add_epi16(Other(x[1]), Splat(2))), 2);
  x[0] = Select(filter, p0, x[0]);
}

// ----- the lines of a segment into halves and back

// Four rows across a vertical luma edge: positions p3 .. q3 of each row.
void GatherLumaRows(const uint16_t* pixel, int32_t stride, __m128i* x) {
  __m128i r[8];
  for (int k = 0; k < 4; ++k) r[k] = r[k + 4] = Load(Offset(const_cast<uint16_t*>(pixel), k * stride) - 4);
  Transpose8x8x16(r);
  for (int i = 0; i < 4; ++i) x[i] = _mm_unpacklo_epi64(r[3 - i], r[4 + i]);
}
void ScatterLumaRows(uint16_t* pixel, int32_t stride, const __m128i* x) {
  __m128i r[8];
  for (int i = 0; i < 4; ++i) {
    r[3 - i] = x[i];
    r[4 + i] = Other(x[i]);
  }
  Transpose8x8x16(r);
  for (int k = 0; k < 4; ++k) Store(Offset(pixel, k * stride) - 4, r[k]);
}

// Four columns across a horizontal luma edge: the rows p0 .. p3 above and q0 .. q3 below.
void GatherLumaColumns(const uint16_t* pixel, int32_t stride, int count, __m128i* x) {
  uint16_t* at = const_cast<uint16_t*>(pixel);
  for (int i = 0; i < count; ++i)
    x[i] = _mm_unpacklo_epi64(Load4(Offset(at, -(i + 1) * stride)), Load4(Offset(at, i * stride)));
}
void ScatterLumaColumns(uint16_t* pixel, int32_t stride, int count, const __m128i* x) {
  for (int i = 0; i < count; ++i) {
    Store4(Offset(pixel, -(i + 1) * stride), x[i]);
    Store4(Offset(pixel, i * stride), Other(x[i]));
  }
}

// Two rows across a vertical chroma edge: [p_i of both rows twice | q_i of both rows twice].
void GatherChromaRows(const uint16_t* pixel, int32_t stride, __m128i* x) {
  uint16_t* at = const_cast<uint16_t*>(pixel);
  const __m128i t = _mm_unpacklo_epi16(Load4(at - 2), Load4(Offset(at, stride) - 2));  // P1 P0 Q0 Q1
  x[0] = _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 2, 1, 1));
  x[1] = _mm_shuffle_epi32(t, _MM_SHUFFLE(3, 3, 0, 0));
}
void ScatterChromaRows(uint16_t* pixel, int32_t stride, const __m128i* x) {
  const __m128i t = _mm_unpacklo_epi64(_mm_unpacklo_epi32(x[1], x[0]), _mm_unpackhi_epi32(x[0], x[1]));
  __m128i rows = _mm_shufflelo_epi16(t, _MM_SHUFFLE(3, 1, 2, 0));
  rows = _mm_shufflehi_epi16(rows, _MM_SHUFFLE(3, 1, 2, 0));
  rows = _mm_shuffle_epi32(rows, _MM_SHUFFLE(3, 1, 2, 0));
  Store4(pixel - 2, rows);
  Store4(Offset(pixel, stride) - 2, _mm_srli_si128(rows, 8));
}

// Two columns across a horizontal chroma edge.
void GatherChromaColumns(const uint16_t* pixel, int32_t stride, __m128i* x) {
  uint16_t* at = const_cast<uint16_t*>(pixel);
  for (int i = 0; i < 2; ++i) {
    x[i] = _mm_unpacklo_epi64(_mm_shuffle_epi32(Load2(Offset(at, -(i + 1) * stride)), 0),
                              _mm_shuffle_epi32(Load2(Offset(at, i * stride)), 0));
  }
}
void ScatterChromaColumns(uint16_t* pixel, int32_t stride, const __m128i* x) {
  Store2(Offset(pixel, -stride), x[0]);
  Store2(pixel, Other(x[0]));
}

// ----- whole chroma edges: one register per position, eight lines

struct ChromaLines {
  __m128i p1, p0, q0, q1;
};

ChromaLines GatherWholeRows(const uint16_t* pixel, int32_t stride) {
  __m128i r[8];
  for (int k = 0; k < 8; ++k) r[k] = Load4(Offset(const_cast<uint16_t*>(pixel), k * stride) - 2);
  Transpose8x8x16(r);
  return {r[0], r[1], r[2], r[3]};
}
void ScatterWholeRows(uint16_t* pixel, int32_t stride, const ChromaLines& l) {
  __m128i r[8] = {l.p1,
                  l.p0,
                  l.q0,
                  l.q1,
                  _mm_setzero_si128(),
                  _mm_setzero_si128(),
                  _mm_setzero_si128(),
                  _mm_setzero_si128()};
  Transpose8x8x16(r);
  for (int k = 0; k < 8; ++k) Store4(Offset(pixel, k * stride) - 2, r[k]);
}
ChromaLines GatherWholeColumns(const uint16_t* pixel, int32_t stride) {
  uint16_t* at = const_cast<uint16_t*>(pixel);
  return {Load(Offset(at, -2 * stride)), Load(Offset(at, -stride)), Load(at), Load(Offset(at, stride))};
}
void ScatterWholeColumns(uint16_t* pixel, int32_t stride, const ChromaLines& l) {
  Store(Offset(pixel, -stride), l.p0);
  Store(pixel, l.q0);
}

inline __m128i WholeFilter(const ChromaLines& l, __m128i alpha, __m128i beta) {
  return _mm_and_si128(
      _mm_cmplt_epi16(AbsDiff(l.p0, l.q0), alpha),
      _mm_and_si128(_mm_cmplt_epi16(AbsDiff(l.p1, l.p0), beta), _mm_cmplt_epi16(AbsDiff(l.q1, l.q0), beta)));
}

// bS below 4 with a tc per line (0 for lines of bS 0, which so keep their samples).
void WholeNormal(ChromaLines* l, __m128i alpha, __m128i beta, __m128i tc, __m128i max) {
  const __m128i filter = WholeFilter(*l, alpha, beta);
  const __m128i numerator = _mm_add_epi16(
      _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(l->q0, l->p0), 2), _mm_sub_epi16(l->p1, l->q1)), Splat(4));
  const __m128i delta = Clip(_mm_srai_epi16(numerator, 3), _mm_sub_epi16(_mm_setzero_si128(), tc), tc);
  l->p0 = Select(filter, Clip(_mm_add_epi16(l->p0, delta), _mm_setzero_si128(), max), l->p0);
  l->q0 = Select(filter, Clip(_mm_sub_epi16(l->q0, delta), _mm_setzero_si128(), max), l->q0);
}

void WholeStrong(ChromaLines* l, __m128i alpha, __m128i beta) {
  const __m128i filter = WholeFilter(*l, alpha, beta);
  const __m128i two = Splat(2);
  const __m128i p0 = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(l->p1, 1), l->p0), _mm_add_epi16(l->q1, two)), 2);
  const __m128i q0 = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(l->q1, 1), l->q0), _mm_add_epi16(l->p1, two)), 2);
  l->p0 = Select(filter, p0, l->p0);
  l->q0 = Select(filter, q0, l->q0);
}

// tc of each of the eight lines from the bS bytes of its two-line segment.
__m128i WholeTc(const uint8_t* bS, const uint8_t* row, int shift) {
  alignas(16) int16_t tc[8];
  for (int k = 0; k < 8; ++k) {
    const int s = bS[k >> 1];
    tc[k] = static_cast<int16_t>(s ? (row[s] << shift) + 1 : 0);
  }
  return _mm_load_si128(reinterpret_cast<const __m128i*>(tc));
}

}  // namespace

void DeblockLumaVerEdgeStrong16_sse2(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta) {
  __m128i x[4];
  GatherLumaRows(pixel, stride, x);
  LumaStrongSided(x, alpha & 0xffff, beta & 0xffff);
  ScatterLumaRows(pixel, stride, x);
}

void DeblockLumaVerEdge16_sse2(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                               int32_t max) {
  __m128i x[4];
  GatherLumaRows(pixel, stride, x);
  LumaNormalSided(x, alpha & 0xffff, beta & 0xffff, tc0 & 0xffff, max & 0xffff);
  ScatterLumaRows(pixel, stride, x);
}

void DeblockLumaHorEdgeStrong16_sse2(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta) {
  __m128i x[4];
  GatherLumaColumns(pixel, stride, 4, x);
  LumaStrongSided(x, alpha & 0xffff, beta & 0xffff);
  ScatterLumaColumns(pixel, stride, 3, x);
}

void DeblockLumaHorEdge16_sse2(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                               int32_t max) {
  __m128i x[3];
  GatherLumaColumns(pixel, stride, 3, x);
  LumaNormalSided(x, alpha & 0xffff, beta & 0xffff, tc0 & 0xffff, max & 0xffff);
  ScatterLumaColumns(pixel, stride, 2, x);
}

void DeblockChromaVerEdgeStrong16_sse2(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta) {
  __m128i x[2];
  GatherChromaRows(pixel, stride, x);
  ChromaStrongSided(x, alpha & 0xffff, beta & 0xffff);
  ScatterChromaRows(pixel, stride, x);
}

void DeblockChromaVerEdge16_sse2(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                                 int32_t max) {
  __m128i x[2];
  GatherChromaRows(pixel, stride, x);
  ChromaNormalSided(x, alpha & 0xffff, beta & 0xffff, tc0 & 0xffff, max & 0xffff);
  ScatterChromaRows(pixel, stride, x);
}

void DeblockChromaHorEdgeStrong16_sse2(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta) {
  __m128i x[2];
  GatherChromaColumns(pixel, stride, x);
  ChromaStrongSided(x, alpha & 0xffff, beta & 0xffff);
  ScatterChromaColumns(pixel, stride, x);
}

void DeblockChromaHorEdge16_sse2(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                                 int32_t max) {
  __m128i x[2];
  GatherChromaColumns(pixel, stride, x);
  ChromaNormalSided(x, alpha & 0xffff, beta & 0xffff, tc0 & 0xffff, max & 0xffff);
  ScatterChromaColumns(pixel, stride, x);
}

void DeblockChromaVerEdgeWhole16_sse2(const uint8_t* bS, const uint8_t* row, int32_t beta, uint16_t* pixel,
                                      int32_t stride, int32_t shift) {
  ChromaLines l = GatherWholeRows(pixel, stride);
  WholeNormal(&l, Splat(row[0] << shift), Splat(beta << shift), WholeTc(bS, row, shift),
              Splat((256 << shift) - 1));
  ScatterWholeRows(pixel, stride, l);
}

void DeblockChromaVerEdgeWholeStrong16_sse2(int32_t alpha, int32_t beta, uint16_t* pixel, int32_t stride) {
  ChromaLines l = GatherWholeRows(pixel, stride);
  WholeStrong(&l, Splat(alpha), Splat(beta));
  ScatterWholeRows(pixel, stride, l);
}

void DeblockChromaHorEdgeWhole16_sse2(const uint8_t* bS, const uint8_t* row, int32_t beta, uint16_t* pixel,
                                      int32_t stride, int32_t shift) {
  ChromaLines l = GatherWholeColumns(pixel, stride);
  WholeNormal(&l, Splat(row[0] << shift), Splat(beta << shift), WholeTc(bS, row, shift),
              Splat((256 << shift) - 1));
  ScatterWholeColumns(pixel, stride, l);
}

void DeblockChromaHorEdgeWholeStrong16_sse2(int32_t alpha, int32_t beta, uint16_t* pixel, int32_t stride) {
  ChromaLines l = GatherWholeColumns(pixel, stride);
  WholeStrong(&l, Splat(alpha), Splat(beta));
  ScatterWholeColumns(pixel, stride, l);
}

}  // namespace tvh::reencode
