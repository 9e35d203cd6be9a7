// The SSE2 edge wrappers of the deblocking drivers: the edge kernels for samples of up to 13 bits, four
// lines at a time in 32-bit lanes above, so that they equal the reference filters for every sample depth.
#include <emmintrin.h>

#include "reencode/deblock/deblock.h"

namespace tvh::reencode {

namespace {

inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline __m128i Abs(__m128i v) {
  const __m128i sign = _mm_srai_epi32(v, 31);
  return _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
}
inline __m128i Min(__m128i a, __m128i b) {
  return Select(_mm_cmplt_epi32(a, b), a, b);
}
inline __m128i Max(__m128i a, __m128i b) {
  return Select(_mm_cmpgt_epi32(a, b), a, b);
}
inline __m128i Clip(__m128i v, __m128i lo, __m128i hi) {
  return Min(Max(v, lo), hi);
}
inline __m128i Set(int v) {
  return _mm_set1_epi32(v);
}

// Samples p3..q3 (index 0..7, q0 at 4) of four lines, one vector per position.
struct Lines {
  __m128i v[8];
};

// `first` positions before q0 (4 luma, 2 chroma), `count` positions in all (8 or 4).
void Gather(const uint16_t* at, ptrdiff_t lineStep, ptrdiff_t across, int first, int count, Lines* lines) {
  const __m128i zero = _mm_setzero_si128();
  const int base = 4 - first;
  if (across == 1) {
    // Lines are rows: load each row's samples and transpose.
    __m128i row[4];
    for (int k = 0; k < 4; ++k) {
      const uint16_t* p = at + k * lineStep - first;
      row[k] = count == 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                          : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }
    const __m128i a = _mm_unpacklo_epi16(row[0], row[1]), b = _mm_unpacklo_epi16(row[2], row[3]);
    const __m128i c = _mm_unpackhi_epi16(row[0], row[1]), d = _mm_unpackhi_epi16(row[2], row[3]);
    const __m128i s01 = _mm_unpacklo_epi32(a, b), s23 = _mm_unpackhi_epi32(a, b);
    const __m128i s45 = _mm_unpacklo_epi32(c, d), s67 = _mm_unpackhi_epi32(c, d);
    const __m128i pairs[4] = {s01, s23, s45, s67};
    for (int i = 0; i < count; ++i) {
      const __m128i pair = pairs[i >> 1];
      lines->v[base + i] = (i & 1) ? _mm_unpackhi_epi16(pair, zero) : _mm_unpacklo_epi16(pair, zero);
    }
  } else {
    // Lines are columns: each position is four consecutive samples of one row.
    for (int i = 0; i < count; ++i) {
      const uint16_t* p = at + (i - first) * across;
      lines->v[base + i] = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    }
  }
}

// Unsigned 16-bit samples of two vectors of 32-bit lanes: [a0 .. a3, b0 .. b3].
inline __m128i Pack(__m128i a, __m128i b) {
  const __m128i bias = _mm_set1_epi32(32768);
  return _mm_add_epi16(_mm_packs_epi32(_mm_sub_epi32(a, bias), _mm_sub_epi32(b, bias)),
                       _mm_set1_epi16(-32768));
}

// Writes the filtered positions back: p3 .. q3 for luma (`first` 4), p1 .. q1 for chroma (`first` 2); the
// positions that a filter keeps are written with the values read.
void Scatter(uint16_t* at, ptrdiff_t lineStep, ptrdiff_t across, int first, const Lines& l) {
  if (across != 1) {
    for (int i = 4 - first; i < 4 + first; ++i) {
      const __m128i v = Pack(l.v[i], l.v[i]);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(at + (i - 4) * across), v);
    }
    return;
  }
  if (first == 4) {
    const __m128i a = Pack(l.v[0], l.v[2]), b = Pack(l.v[1], l.v[3]);
    const __m128i c = Pack(l.v[4], l.v[6]), d = Pack(l.v[5], l.v[7]);
    __m128i e0 = _mm_unpacklo_epi16(a, b), e1 = _mm_unpackhi_epi16(a, b);
    __m128i e2 = _mm_unpacklo_epi16(c, d), e3 = _mm_unpackhi_epi16(c, d);
    // Element k of e0 .. e3 holds positions (0, 1), (2, 3), (4, 5), (6, 7) of line k.
    const __m128i t0 = _mm_unpacklo_epi32(e0, e1), t1 = _mm_unpacklo_epi32(e2, e3);
    const __m128i t2 = _mm_unpackhi_epi32(e0, e1), t3 = _mm_unpackhi_epi32(e2, e3);
    const __m128i rows[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                             _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
    for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(at + k * lineStep - 4), rows[k]);
    return;
  }
  const __m128i a = Pack(l.v[2], l.v[4]), b = Pack(l.v[3], l.v[5]);
  const __m128i lo = _mm_unpacklo_epi16(a, b), hi = _mm_unpackhi_epi16(a, b);
  const __m128i lines01 = _mm_unpacklo_epi32(lo, hi), lines23 = _mm_unpackhi_epi32(lo, hi);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(at - 2), lines01);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(at + lineStep - 2), _mm_srli_si128(lines01, 8));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 2 * lineStep - 2), lines23);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 3 * lineStep - 2), _mm_srli_si128(lines23, 8));
}

// Per-line bS and tC0 of four lines.
void LineStrengths(const uint8_t* strengths, int firstLine, int linesPerStrength, const DeblockEdgeParams& p,
                   __m128i* bS, __m128i* tc0) {
  alignas(16) int32_t s[4], t[4];
  for (int k = 0; k < 4; ++k) {
    s[k] = strengths[(firstLine + k) / linesPerStrength];
    t[k] = (s[k] >= 1 && s[k] <= 3) ? p.row[s[k]] << p.shift : 0;
  }
  *bS = _mm_load_si128(reinterpret_cast<const __m128i*>(s));
  *tc0 = _mm_load_si128(reinterpret_cast<const __m128i*>(t));
}

}  // namespace

namespace {

// The lines whose samples are filtered (8.7.2.2): bS above 0, |p0 - q0| < alpha, |p1 - p0| < beta and
// |q1 - q0| < beta.
inline __m128i FilteredLines(__m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i bS, __m128i alpha,
                             __m128i beta) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_and_si128(
      _mm_and_si128(_mm_cmplt_epi32(Abs(_mm_sub_epi32(p0, q0)), alpha),
                    _mm_cmplt_epi32(Abs(_mm_sub_epi32(p1, p0)), beta)),
      _mm_and_si128(_mm_cmplt_epi32(Abs(_mm_sub_epi32(q1, q0)), beta), _mm_cmpgt_epi32(bS, zero)));
}

// p0 and q0 filtered with bS below 4 (8.7.2.3): the difference across the edge clipped to +-tc, each
// side clipped to 0..max.
inline void FilterNearest(__m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i tc, __m128i max,
                          __m128i* filteredP0, __m128i* filteredQ0) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i numerator =
      _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(_mm_sub_epi32(q0, p0), 2), _mm_sub_epi32(p1, q1)), Set(4));
  const __m128i delta = Clip(_mm_srai_epi32(numerator, 3), _mm_sub_epi32(zero, tc), tc);
  *filteredP0 = Clip(_mm_add_epi32(p0, delta), zero, max);
  *filteredQ0 = Clip(_mm_sub_epi32(q0, delta), zero, max);
}

// The sample next to the edge, (2 a1 + a0 + b1 + 2) >> 2, of side a against side b: the chroma filter
// with bS 4, and the luma one where a side is not smooth (8.7.2.4).
inline __m128i FilterNearestStrong(__m128i a1, __m128i a0, __m128i b1) {
  return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(a1, 1), a0), _mm_add_epi32(b1, Set(2))),
                        2);
}

// The luma filters of one side of an edge, its samples a0 (nearest) to a3 against b0 and b1 of the other
// side. With bS below 4 (8.7.2.3): where the side is smooth (`smooth`, |a2 - a0| < beta), a1 moves towards
// the mean of a2 and `average` (the rounded mean of p0 and q0) by at most tc0.
inline __m128i FilterSecond(__m128i a2, __m128i a1, __m128i average, __m128i smooth, __m128i tc0) {
  const __m128i minusTc0 = _mm_sub_epi32(_mm_setzero_si128(), tc0);
  return Select(
      smooth,
      _mm_add_epi32(a1,
                    Clip(_mm_srai_epi32(_mm_sub_epi32(_mm_add_epi32(a2, average), _mm_slli_epi32(a1, 1)), 1),
                         minusTc0, tc0)),
      a1);
}

// With bS 4 (8.7.2.4): where `strongSide` holds, the three samples from the long filters; elsewhere a0
// from FilterNearestStrong and a1, a2 unchanged.
struct StrongSide {
  __m128i a0, a1, a2;
};
inline StrongSide FilterStrongSide(__m128i a3, __m128i a2, __m128i a1, __m128i a0, __m128i b0, __m128i b1,
                                   __m128i strongSide) {
  const auto twice = [](__m128i v) { return _mm_slli_epi32(v, 1); };
  const __m128i two = Set(2), four = Set(4);
  StrongSide out;
  out.a0 = Select(strongSide,
                  _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_add_epi32(a2, twice(a1)),
                                                             _mm_add_epi32(twice(a0), twice(b0))),
                                               _mm_add_epi32(b1, four)),
                                 3),
                  FilterNearestStrong(a1, a0, b1));
  out.a1 = Select(
      strongSide,
      _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(a2, a1), _mm_add_epi32(_mm_add_epi32(a0, b0), two)), 2), a1);
  out.a2 = Select(strongSide,
                  _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(twice(a3), _mm_add_epi32(twice(a2), a2)),
                                               _mm_add_epi32(_mm_add_epi32(a1, a0), _mm_add_epi32(b0, four))),
                                 3),
                  a2);
  return out;
}

// Four lines at a time in 32-bit lanes, for samples of any depth.
void LumaEdgeWide(uint16_t* at, ptrdiff_t lineStep, ptrdiff_t across, const uint8_t* strengths, int lines,
                  int linesPerStrength, const DeblockEdgeParams& p) {
  const __m128i alpha = Set(p.alpha), beta = Set(p.beta), zero = _mm_setzero_si128(), max = Set(p.max);
  const __m128i smallLimit = Set((p.alpha >> 2) + 2);
  for (int line = 0; line < lines; line += 4) {
    __m128i bS, tc0;
    LineStrengths(strengths, line, linesPerStrength, p, &bS, &tc0);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(bS, zero)) == 0xffff) continue;
    uint16_t* first = at + line * lineStep;
    Lines l;
    Gather(first, lineStep, across, 4, 8, &l);
    const __m128i p3 = l.v[0], p2 = l.v[1], p1 = l.v[2], p0 = l.v[3];
    const __m128i q0 = l.v[4], q1 = l.v[5], q2 = l.v[6], q3 = l.v[7];
    const __m128i filter = FilteredLines(p1, p0, q0, q1, bS, alpha, beta);
    const __m128i ap = _mm_cmplt_epi32(Abs(_mm_sub_epi32(p2, p0)), beta);
    const __m128i aq = _mm_cmplt_epi32(Abs(_mm_sub_epi32(q2, q0)), beta);
    const __m128i strong = _mm_cmpeq_epi32(bS, Set(4));

    // bS below 4
    const __m128i tc = _mm_sub_epi32(_mm_sub_epi32(tc0, ap), aq);  // masks are −1
    __m128i n_p0, n_q0;
    FilterNearest(p1, p0, q0, q1, tc, max, &n_p0, &n_q0);
    const __m128i average = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(p0, q0), Set(1)), 1);
    const __m128i n_p1 = FilterSecond(p2, p1, average, ap, tc0);
    const __m128i n_q1 = FilterSecond(q2, q1, average, aq, tc0);

    // bS 4
    const __m128i small = _mm_cmplt_epi32(Abs(_mm_sub_epi32(p0, q0)), smallLimit);
    const StrongSide s_p = FilterStrongSide(p3, p2, p1, p0, q0, q1, _mm_and_si128(ap, small));
    const StrongSide s_q = FilterStrongSide(q3, q2, q1, q0, p0, p1, _mm_and_si128(aq, small));

    l.v[1] = Select(filter, Select(strong, s_p.a2, p2), p2);
    l.v[2] = Select(filter, Select(strong, s_p.a1, n_p1), p1);
    l.v[3] = Select(filter, Select(strong, s_p.a0, n_p0), p0);
    l.v[4] = Select(filter, Select(strong, s_q.a0, n_q0), q0);
    l.v[5] = Select(filter, Select(strong, s_q.a1, n_q1), q1);
    l.v[6] = Select(filter, Select(strong, s_q.a2, q2), q2);
    Scatter(first, lineStep, across, 4, l);
  }
}

void ChromaEdgeWide(uint16_t* at, ptrdiff_t lineStep, ptrdiff_t across, const uint8_t* strengths, int lines,
                    int linesPerStrength, const DeblockEdgeParams& p) {
  const __m128i alpha = Set(p.alpha), beta = Set(p.beta), zero = _mm_setzero_si128(), max = Set(p.max);
  for (int line = 0; line < lines; line += 4) {
    __m128i bS, tc0;
    LineStrengths(strengths, line, linesPerStrength, p, &bS, &tc0);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(bS, zero)) == 0xffff) continue;
    uint16_t* first = at + line * lineStep;
    Lines l;
    Gather(first, lineStep, across, 2, 4, &l);
    const __m128i p1 = l.v[2], p0 = l.v[3], q0 = l.v[4], q1 = l.v[5];
    const __m128i filter = FilteredLines(p1, p0, q0, q1, bS, alpha, beta);
    const __m128i strong = _mm_cmpeq_epi32(bS, Set(4));
    __m128i n_p0, n_q0;
    FilterNearest(p1, p0, q0, q1, _mm_add_epi32(tc0, Set(1)), max, &n_p0, &n_q0);
    l.v[3] = Select(filter, Select(strong, FilterNearestStrong(p1, p0, q1), n_p0), p0);
    l.v[4] = Select(filter, Select(strong, FilterNearestStrong(q1, q0, p1), n_q0), q0);
    Scatter(first, lineStep, across, 2, l);
  }
}

}  // namespace

// The edge wrappers of the SSE2 drivers: segment by segment through the twelve edge kernels for samples
// of up to 13 bits (a luma segment is 4 lines, a chroma segment 2; a chroma edge of 8 lines takes one
// whole-edge kernel unless its bS mix 4 and less), otherwise the 32-bit lanes above.
void DeblockLumaEdge_sse2(uint16_t* at, ptrdiff_t lineStep, ptrdiff_t across, const uint8_t* strengths,
                          int lines, int linesPerStrength, const DeblockEdgeParams& p) {
  if (p.alpha == 0) return;
  const bool vertical = across == 1;
  if (p.shift > 5 || linesPerStrength != 4 || lines % 4 != 0 || (!vertical && lineStep != 1)) {
    LumaEdgeWide(at, lineStep, across, strengths, lines, linesPerStrength, p);
    return;
  }
  const int32_t stride = static_cast<int32_t>(2 * (vertical ? lineStep : across));
  for (int k = 0; k < lines / 4; ++k) {
    const int bS = strengths[k];
    uint16_t* segment = at + 4 * k * lineStep;
    if (bS == 4) {
      (vertical ? DeblockLumaVerEdgeStrong16_sse2 : DeblockLumaHorEdgeStrong16_sse2)(segment, stride, p.alpha,
                                                                                     p.beta);
    } else if (bS > 0) {
      (vertical ? DeblockLumaVerEdge16_sse2 : DeblockLumaHorEdge16_sse2)(segment, stride, p.alpha, p.beta,
                                                                         p.row[bS] << p.shift, p.max);
    }
  }
}

void DeblockChromaEdge_sse2(uint16_t* at, ptrdiff_t lineStep, ptrdiff_t across, const uint8_t* strengths,
                            int lines, int linesPerStrength, const DeblockEdgeParams& p) {
  if (p.alpha == 0) return;
  const bool vertical = across == 1;
  if (p.shift > 5 || linesPerStrength != 2 || lines % 8 != 0 || (!vertical && lineStep != 1)) {
    ChromaEdgeWide(at, lineStep, across, strengths, lines, linesPerStrength, p);
    return;
  }
  const int32_t stride = static_cast<int32_t>(2 * (vertical ? lineStep : across));
  for (int edge = 0; edge < lines / 8; ++edge) {
    const uint8_t* bS = strengths + 4 * edge;
    uint16_t* first = at + 8 * edge * lineStep;
    const int strong = (bS[0] == 4) + (bS[1] == 4) + (bS[2] == 4) + (bS[3] == 4);
    if (strong == 0) {
      if ((bS[0] | bS[1] | bS[2] | bS[3]) == 0) continue;
      (vertical ? DeblockChromaVerEdgeWhole16_sse2 : DeblockChromaHorEdgeWhole16_sse2)(
          bS, p.row, p.beta >> p.shift, first, stride, p.shift);
    } else if (strong == 4) {
      (vertical ? DeblockChromaVerEdgeWholeStrong16_sse2 : DeblockChromaHorEdgeWholeStrong16_sse2)(
          p.alpha, p.beta, first, stride);
    } else {
      for (int k = 0; k < 4; ++k) {
        uint16_t* segment = first + 2 * k * lineStep;
        if (bS[k] == 4) {
          (vertical ? DeblockChromaVerEdgeStrong16_sse2 : DeblockChromaHorEdgeStrong16_sse2)(segment, stride,
                                                                                             p.alpha, p.beta);
        } else if (bS[k] > 0) {
          (vertical ? DeblockChromaVerEdge16_sse2 : DeblockChromaHorEdge16_sse2)(
              segment, stride, p.alpha, p.beta, p.row[bS[k]] << p.shift, p.max);
        }
      }
    }
  }
}

}  // namespace tvh::reencode
