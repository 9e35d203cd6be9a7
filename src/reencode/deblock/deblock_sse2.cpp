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
    const __m128i filter = _mm_and_si128(
        _mm_and_si128(_mm_cmplt_epi32(Abs(_mm_sub_epi32(p0, q0)), alpha),
                      _mm_cmplt_epi32(Abs(_mm_sub_epi32(p1, p0)), beta)),
        _mm_and_si128(_mm_cmplt_epi32(Abs(_mm_sub_epi32(q1, q0)), beta), _mm_cmpgt_epi32(bS, zero)));
    const __m128i ap = _mm_cmplt_epi32(Abs(_mm_sub_epi32(p2, p0)), beta);
    const __m128i aq = _mm_cmplt_epi32(Abs(_mm_sub_epi32(q2, q0)), beta);
    const __m128i strong = _mm_cmpeq_epi32(bS, Set(4));
    const __m128i one = Set(1);

    // bS below 4
    const __m128i tc = _mm_sub_epi32(_mm_sub_epi32(tc0, ap), aq);  // masks are −1
    const __m128i numerator =
        _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(_mm_sub_epi32(q0, p0), 2), _mm_sub_epi32(p1, q1)), Set(4));
    const __m128i delta = Clip(_mm_srai_epi32(numerator, 3), _mm_sub_epi32(zero, tc), tc);
    const __m128i n_p0 = Clip(_mm_add_epi32(p0, delta), zero, max);
    const __m128i n_q0 = Clip(_mm_sub_epi32(q0, delta), zero, max);
    const __m128i avg = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(p0, q0), one), 1);
    const __m128i minusTc0 = _mm_sub_epi32(zero, tc0);
    const __m128i n_p1 =
        Select(ap,
               _mm_add_epi32(
                   p1, Clip(_mm_srai_epi32(_mm_sub_epi32(_mm_add_epi32(p2, avg), _mm_slli_epi32(p1, 1)), 1),
                            minusTc0, tc0)),
               p1);
    const __m128i n_q1 =
        Select(aq,
               _mm_add_epi32(
                   q1, Clip(_mm_srai_epi32(_mm_sub_epi32(_mm_add_epi32(q2, avg), _mm_slli_epi32(q1, 1)), 1),
                            minusTc0, tc0)),
               q1);

    // bS 4
    const __m128i small = _mm_cmplt_epi32(Abs(_mm_sub_epi32(p0, q0)), smallLimit);
    const __m128i strongP = _mm_and_si128(ap, small), strongQ = _mm_and_si128(aq, small);
    const __m128i two = Set(2);
    const auto twice = [](__m128i v) { return _mm_slli_epi32(v, 1); };
    const __m128i s_p0 = Select(
        strongP,
        _mm_srai_epi32(
            _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(p2, twice(p1)), _mm_add_epi32(twice(p0), twice(q0))),
                          _mm_add_epi32(q1, Set(4))),
            3),
        _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(twice(p1), p0), _mm_add_epi32(q1, two)), 2));
    const __m128i s_p1 = Select(
        strongP,
        _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(p2, p1), _mm_add_epi32(_mm_add_epi32(p0, q0), two)), 2),
        p1);
    const __m128i s_p2 =
        Select(strongP,
               _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(twice(p3), _mm_add_epi32(twice(p2), p2)),
                                            _mm_add_epi32(_mm_add_epi32(p1, p0), _mm_add_epi32(q0, Set(4)))),
                              3),
               p2);
    const __m128i s_q0 = Select(
        strongQ,
        _mm_srai_epi32(
            _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(p1, twice(p0)), _mm_add_epi32(twice(q0), twice(q1))),
                          _mm_add_epi32(q2, Set(4))),
            3),
        _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(twice(q1), q0), _mm_add_epi32(p1, two)), 2));
    const __m128i s_q1 = Select(
        strongQ,
        _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(p0, q0), _mm_add_epi32(_mm_add_epi32(q1, q2), two)), 2),
        q1);
    const __m128i s_q2 =
        Select(strongQ,
               _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(twice(q3), _mm_add_epi32(twice(q2), q2)),
                                            _mm_add_epi32(_mm_add_epi32(q1, q0), _mm_add_epi32(p0, Set(4)))),
                              3),
               q2);

    l.v[1] = Select(filter, Select(strong, s_p2, p2), p2);
    l.v[2] = Select(filter, Select(strong, s_p1, n_p1), p1);
    l.v[3] = Select(filter, Select(strong, s_p0, n_p0), p0);
    l.v[4] = Select(filter, Select(strong, s_q0, n_q0), q0);
    l.v[5] = Select(filter, Select(strong, s_q1, n_q1), q1);
    l.v[6] = Select(filter, Select(strong, s_q2, q2), q2);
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
    const __m128i filter = _mm_and_si128(
        _mm_and_si128(_mm_cmplt_epi32(Abs(_mm_sub_epi32(p0, q0)), alpha),
                      _mm_cmplt_epi32(Abs(_mm_sub_epi32(p1, p0)), beta)),
        _mm_and_si128(_mm_cmplt_epi32(Abs(_mm_sub_epi32(q1, q0)), beta), _mm_cmpgt_epi32(bS, zero)));
    const __m128i strong = _mm_cmpeq_epi32(bS, Set(4));
    const __m128i two = Set(2);
    const __m128i s_p0 =
        _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(p1, 1), p0), _mm_add_epi32(q1, two)), 2);
    const __m128i s_q0 =
        _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(q1, 1), q0), _mm_add_epi32(p1, two)), 2);
    const __m128i tc = _mm_add_epi32(tc0, Set(1));
    const __m128i numerator =
        _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(_mm_sub_epi32(q0, p0), 2), _mm_sub_epi32(p1, q1)), Set(4));
    const __m128i delta = Clip(_mm_srai_epi32(numerator, 3), _mm_sub_epi32(zero, tc), tc);
    const __m128i n_p0 = Clip(_mm_add_epi32(p0, delta), zero, max);
    const __m128i n_q0 = Clip(_mm_sub_epi32(q0, delta), zero, max);
    l.v[3] = Select(filter, Select(strong, s_p0, n_p0), p0);
    l.v[4] = Select(filter, Select(strong, s_q0, n_q0), q0);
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
