// SSE2 plane kernels: chroma interleave and split, level maps with depth change, and the
// vertical chroma and scaler filters. Every kernel is one template over its load and store
// forms; the seven slots of a tier are its instances.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "colour/formats/pixel_format.h"
#include "colour/rows/effect_rows.h"
#include "colour/rows/plane_op_rows.h"
#include "colour/rows/scaler_rows.h"
#include "colour/simd/sse2_forms.h"
#include "colour/simd/vector_kernels.h"

namespace tvh::colour::simd {

namespace {

using namespace sse2;

// Interleave: d[2i] = a[i], d[2i + 1] = b[i]. 8 bytes of each line in, 16 bytes out.
template <bool kSrcAligned, int kStore>
struct Interleave8 {
  static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
    const uint8_t* a = src[0];
    const uint8_t* b = src[1];
    uint8_t* d = dst[0];
    for (int32_t i = 0; i < count; i += 8)
      Store16<kStore>(d + 2 * i, _mm_unpacklo_epi8(Load8(a + i), Load8(b + i)));
  }
};

template <bool kSrcAligned, int kStore>
struct Interleave16 {
  // The index counts 16-bit samples: four from each line fill one 16-byte store, hence the byte
  // offsets 2i for reading and 4i for writing.
  static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
    const uint8_t* a = src[0];
    const uint8_t* b = src[1];
    uint8_t* d = dst[0];
    for (int32_t i = 0; i < count; i += 4) {
      Store16<kStore>(d + 4 * i, _mm_unpacklo_epi16(Load8(a + 2 * i), Load8(b + 2 * i)));
    }
  }
};

// Split: d0[i] = s[2i], d1[i] = s[2i + 1]. 16 bytes in, 8 bytes to each line.
template <bool kSrcAligned, int kStore>
struct Split8 {
  static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    const uint8_t* s = src[0];
    for (int32_t i = 0; i < count; i += 8) {
      const __m128i v = Load16<kSrcAligned>(s + 2 * i);
      // Masking gives the even bytes and the word shift the odd ones, both as words of at most
      // 255, so the unsigned pack can't saturate. The even bytes end up in the lower half and the
      // odd ones in the upper.
      const __m128i packed = _mm_packus_epi16(_mm_and_si128(v, low), _mm_srli_epi16(v, 8));
      Store8(dst[0] + i, packed);
      Store8(dst[1] + i, _mm_srli_si128(packed, 8));
    }
  }
};

template <bool kSrcAligned, int kStore>
struct Split16 {
  static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
    const uint8_t* s = src[0];
    for (int32_t i = 0; i < count; i += 4) {
      const __m128i v = Load16<kSrcAligned>(s + 4 * i);
      // Sign-extended words survive the signed pack unchanged.
      const __m128i first = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
      // The arithmetic shift matters: a second sample of 0x9000 shifted in logically would be
      // 36864, and the signed pack would cut it to 32767.
      const __m128i second = _mm_srai_epi32(v, 16);
      const __m128i packed = _mm_packs_epi32(first, second);
      Store8(dst[0] + 2 * i, packed);
      // The pack put the four second samples in the upper eight bytes, so they are moved down to
      // where the 8-byte store takes them.
      Store8(dst[1] + 2 * i, _mm_srli_si128(packed, 8));
    }
  }
};

// Signed 32-bit minimum and maximum (SSE2 has them for 16-bit lanes only).
inline __m128i Min32(__m128i a, __m128i b) {
  // The mask is all ones where a is greater, so it selects b there and a elsewhere. Equal lanes
  // take a, which makes no difference to the value.
  const __m128i greater = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(greater, b), _mm_andnot_si128(greater, a));
}
inline __m128i Max32(__m128i a, __m128i b) {
  const __m128i greater = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, b));
}

// 32-bit lanes of values 0..65535 to unsigned 16-bit words (the signed pack around 32768).
inline __m128i PackU32ToU16(__m128i lo, __m128i hi) {
  // Values somewhat outside the range saturate instead of wrapping: 70000 becomes 37232, is packed
  // to 32767 and comes out as 65535, while -5 comes out as 0.
  const __m128i bias32 = _mm_set1_epi32(32768);
  const __m128i bias16 = _mm_set1_epi16(-32768);
  return _mm_add_epi16(_mm_packs_epi32(_mm_sub_epi32(lo, bias32), _mm_sub_epi32(hi, bias32)), bias16);
}

// Level map: out = min(offset + ((max(x - black, 0) x gain + rounding) >> shift), upper),
// stored as the output type (the low byte for 8-bit outputs). The product is formed in 64
// bits, as in the reference row, and saturated to 32 bits before the offset is added.
struct LevelMapConstants {
  // The parameters are broadcast once per row and read by each Map call. The shift sits in the low
  // 64 bits of its vector, where the SSE2 shift instructions look for a count.
  __m128i black, gain, rounding, offset, upper, shift;

  explicit LevelMapConstants(const LevelMapParams& m) {
    // gainWide, when it isn't zero, replaces gain for the entire row.
    const uint32_t g = m.gainWide ? m.gainWide : m.gain;
    black = _mm_set1_epi32(m.black);
    gain = _mm_set1_epi32(int32_t(g));
    // Each rounding value fills the lower half of a 64-bit lane with zeros above it, because it is
    // added to 64-bit products and not to 32-bit lanes.
    rounding = _mm_set_epi32(0, m.rounding, 0, m.rounding);
    offset = _mm_set1_epi32(m.offset);
    upper = _mm_set1_epi32(m.upperLimit);
    shift = _mm_cvtsi32_si128(m.shift & 0xFF);
  }

  // Four samples in 32-bit lanes to four results in 32-bit lanes.
  __m128i Map(__m128i x) const {
    const __m128i above = _mm_cmpgt_epi32(x, black);  // samples are at most 65535
    const __m128i d = _mm_and_si128(_mm_sub_epi32(x, black), above);
    // With black 16, gain 298, rounding 128 and shift 8, a sample of 235 gives 219 x 298 = 65262,
    // plus 128 is 65390, and shifted that is 255. Lanes 0 and 2 are done here, lanes 1 and 3 in
    // the next line.
    __m128i even = _mm_srl_epi64(_mm_add_epi64(_mm_mul_epu32(d, gain), rounding), shift);
    __m128i odd = _mm_srl_epi64(_mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(d, 32), gain), rounding), shift);
    const __m128i lowMask = _mm_set_epi32(0, -1, 0, -1);
    // The low halves of the four 64-bit results are gathered in sample order here, and the high
    // halves likewise below, so that the size test can look at all 64 bits.
    const __m128i value = _mm_or_si128(_mm_and_si128(even, lowMask), _mm_slli_epi64(odd, 32));
    const __m128i high = _mm_or_si128(_mm_srli_epi64(even, 32), _mm_andnot_si128(lowMask, odd));
    // Values of 65536 and more give the upper limit whatever the offset.
    const __m128i small = _mm_and_si128(_mm_cmpeq_epi32(high, _mm_setzero_si128()),
                                        _mm_cmpeq_epi32(_mm_srli_epi32(value, 16), _mm_setzero_si128()));
    // SSE2 has no blend instruction, so the choice between the value and 65536 is made with the
    // mask and its complement.
    const __m128i v =
        _mm_or_si128(_mm_and_si128(small, value), _mm_andnot_si128(small, _mm_set1_epi32(65536)));
    return Min32(_mm_add_epi32(v, offset), upper);
  }
};

template <typename In, typename Out>
struct LevelMap {
  // The sample types belong to the outer struct and the load and store forms to this inner one,
  // because Slots takes a template with just those two parameters.
  template <bool kSrcAligned, int kStore>
  struct Kernel {
    static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
      // The broadcasts are made before the loop, so a step costs only the loads, two Map calls and
      // a pack.
      const LevelMapConstants k(*static_cast<const LevelMapParams*>(p));
      const uint8_t* s = src[0];
      uint8_t* d = dst[0];
      const __m128i zero = _mm_setzero_si128();
      for (int32_t i = 0; i < count; i += 8) {
        __m128i words;
        // Both branches deliver eight 16-bit words, which lets the widening and mapping below
        // serve either input type.
        if constexpr (sizeof(In) == 1) {
          words = _mm_unpacklo_epi8(Load8(s + i), zero);
        } else {
          words = Load16<kSrcAligned>(s + 2 * i);
        }
        const __m128i lo = k.Map(_mm_unpacklo_epi16(words, zero));
        const __m128i hi = k.Map(_mm_unpackhi_epi16(words, zero));
        if constexpr (sizeof(Out) == 1) {
          // Without this mask the packs would saturate a result above 255 to 255, whereas a byte
          // output has to keep just the low eight bits.
          const __m128i byteMask = _mm_set1_epi32(0xFF);
          const __m128i w = _mm_packs_epi32(_mm_and_si128(lo, byteMask), _mm_and_si128(hi, byteMask));
          Store8(d + i, _mm_packus_epi16(w, w));
        } else {
          Store16<kStore>(d + 2 * i, PackU32ToU16(lo, hi));
        }
      }
    }
  };
};

// Vertical filters: out = clamp((sum of c[k] x line k + rounding) >> shift). 8-bit samples
// multiply exactly in 32-bit lanes. A 16-bit sample x = 2h + l (h its upper fifteen bits,
// l its lowest bit) gives the sums H of c x h and L of c x l, both within 32 bits, and
// (2H + L + r) >> s = (H + ((L + r) >> 1)) >> (s - 1): the exact result without a 64-bit sum.
struct FilterTaps {
  // Room for eight taps in four pairs. A constructor call with more taps would write past the
  // array, so callers limit the count first.
  __m128i pair[4];  // coefficients of lines 2j and 2j + 1, alternating
  int pairs;
  __m128i rounding, lower, upper;
  __m128i shift, shiftLess1;
  // Set when the masked shift is zero. The 16-bit paths must test it before they use shiftLess1,
  // which then holds -1.
  bool noShift;

  // Zero taps is a valid argument and leaves pair unset, for a caller that brings its own
  // coefficients and needs only the rounding, the limits and the shifts.
  FilterTaps(const int16_t* c, int taps, int32_t r, uint32_t s, int32_t lo, int32_t hi) {
    pairs = (taps + 1) / 2;
    for (int j = 0; j < pairs; ++j) {
      // An odd tap count leaves the last pair half empty. For three taps the second pair is (c[2],
      // 0), and c[3] isn't read.
      const int16_t second = 2 * j + 1 < taps ? c[2 * j + 1] : 0;
      pair[j] = _mm_set1_epi32(int32_t(uint32_t(uint16_t(c[2 * j])) | (uint32_t(uint16_t(second)) << 16)));
    }
    rounding = _mm_set1_epi32(r);
    lower = _mm_set1_epi32(lo);
    upper = _mm_set1_epi32(hi);
    // The shift is reduced to 0..31 here, so a value of 32 acts as no shift at all.
    shift = _mm_cvtsi32_si128(int(s & 31));
    shiftLess1 = _mm_cvtsi32_si128(int(s & 31) - 1);
    noShift = (s & 31) == 0;
  }

  __m128i Clamp(__m128i v) const { return Min32(Max32(v, lower), upper); }
};

template <int kMaxTaps>
struct FilterLines {
  // The filters read lines in pairs, so an odd tap count asks for one line more than it has. The
  // extra entry keeps that read inside the array.
  const uint8_t* line[kMaxTaps + 1];
  FilterLines(const uint8_t* const* src, int taps) {
    // Entries past the last tap repeat the last line. With five taps line[5] is src[4], a readable
    // row whose coefficient is zero, so src needs only as many pointers as there are taps.
    for (int k = 0; k < kMaxTaps + 1; ++k) line[k] = src[k < taps ? k : taps - 1];
  }
};

// Filters 16 pixels a step into four accumulators of four pixels each. A count that isn't a
// multiple of 16 makes the last step read and write beyond it.
template <int kMaxTaps, bool kSrcAligned, int kStore>
void FilterRow8(uint8_t* d, const FilterLines<kMaxTaps>& in, const FilterTaps& f, int32_t count) {
  const __m128i zero = _mm_setzero_si128();
  for (int32_t i = 0; i < count; i += 16) {
    // Starting from the rounding value saves an addition after the taps have been summed.
    __m128i acc[4] = {f.rounding, f.rounding, f.rounding, f.rounding};
    for (int j = 0; j < f.pairs; ++j) {
      const __m128i a = Load16<kSrcAligned>(in.line[2 * j] + i);
      const __m128i b = Load16<kSrcAligned>(in.line[2 * j + 1] + i);
      // Interleaving the two lines puts the samples of one pixel side by side. Once widened with
      // zeros they form the words a, b that one multiply-add turns into a x c[2j] + b x c[2j + 1].
      const __m128i lo = _mm_unpacklo_epi8(a, b);
      const __m128i hi = _mm_unpackhi_epi8(a, b);
      acc[0] = _mm_add_epi32(acc[0], _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), f.pair[j]));
      acc[1] = _mm_add_epi32(acc[1], _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), f.pair[j]));
      acc[2] = _mm_add_epi32(acc[2], _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), f.pair[j]));
      acc[3] = _mm_add_epi32(acc[3], _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), f.pair[j]));
    }
    // The clamp follows the arithmetic shift, so a negative sum from negative taps rounds
    // downwards and is then raised to the lower limit.
    for (__m128i& v : acc) v = f.Clamp(_mm_sra_epi32(v, f.shift));
    const __m128i words0 = _mm_packs_epi32(acc[0], acc[1]);
    const __m128i words1 = _mm_packs_epi32(acc[2], acc[3]);
    Store16<kStore>(d + i, _mm_packus_epi16(words0, words1));
  }
}

// Filters eight pixels a step, with the high and low sums each held in two vectors of four pixels.
template <int kMaxTaps, bool kSrcAligned, int kStore>
void FilterRow16(uint8_t* d, const FilterLines<kMaxTaps>& in, const FilterTaps& f, int32_t count) {
  const __m128i one = _mm_set1_epi16(1);
  for (int32_t i = 0; i < count; i += 8) {
    __m128i high[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    // The rounding goes into the low sum only. In the high sum it would count twice, since H
    // stands for 2H in the formula.
    __m128i low[2] = {f.rounding, f.rounding};
    for (int j = 0; j < f.pairs; ++j) {
      const __m128i a = Load16<kSrcAligned>(in.line[2 * j] + 2 * i);
      const __m128i b = Load16<kSrcAligned>(in.line[2 * j + 1] + 2 * i);
      // The upper fifteen bits are at most 32767 and so are valid signed words for the
      // multiply-add, which would take an undivided 65535 for -1.
      const __m128i ha = _mm_srli_epi16(a, 1), hb = _mm_srli_epi16(b, 1);
      const __m128i la = _mm_and_si128(a, one), lb = _mm_and_si128(b, one);
      high[0] = _mm_add_epi32(high[0], _mm_madd_epi16(_mm_unpacklo_epi16(ha, hb), f.pair[j]));
      high[1] = _mm_add_epi32(high[1], _mm_madd_epi16(_mm_unpackhi_epi16(ha, hb), f.pair[j]));
      low[0] = _mm_add_epi32(low[0], _mm_madd_epi16(_mm_unpacklo_epi16(la, lb), f.pair[j]));
      low[1] = _mm_add_epi32(low[1], _mm_madd_epi16(_mm_unpackhi_epi16(la, lb), f.pair[j]));
    }
    __m128i v[2];
    for (int h = 0; h < 2; ++h) {
      if (f.noShift) {
        // 2H + L would wrap; beyond +-2^20 the result clamps to the same limit anyway.
        const __m128i bound = _mm_set1_epi32(1 << 20);
        const __m128i h2 = Min32(Max32(high[h], _mm_sub_epi32(_mm_setzero_si128(), bound)), bound);
        v[h] = _mm_add_epi32(_mm_add_epi32(h2, h2), low[h]);
      } else {
        // The identity holds for negative sums as well, because both shifts round downwards. With
        // H = -5, L = 1 and a shift of 3, (-10 + 1) >> 3 is -2, and (-5 + 0) >> 2 is -2.
        v[h] = _mm_sra_epi32(_mm_add_epi32(high[h], _mm_srai_epi32(low[h], 1)), f.shiftLess1);
      }
      v[h] = f.Clamp(v[h]);
    }
    // The clamp has to leave values of 0..65535 here, which means the limits in the parameter
    // block must lie in that range for the pack to keep them exactly.
    Store16<kStore>(d + 2 * i, PackU32ToU16(v[0], v[1]));
  }
}

// Vertical chroma filters over three lines (rounding 1 << (shift - 1)) or four lines (the
// block's rounding).
template <typename T, int kLines>
struct VerticalChroma {
  template <bool kSrcAligned, int kStore>
  struct Kernel {
    static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
      const VerticalResampleFilter& r = *static_cast<const VerticalResampleFilter*>(p);
      // Shifting up and then down by one gives 64 for a shift of 7 and 0 for a shift of 0, where 1
      // << (shift - 1) would be undefined. The rounding in the block is not used for three lines.
      const int32_t rounding = kLines == 3 ? (1 << r.shift) >> 1 : r.rounding;
      const FilterTaps f(r.coefficients, kLines, rounding, r.shift, r.lowerLimit, r.upperLimit);
      const FilterLines<kLines> lines(src, kLines);
      if constexpr (sizeof(T) == 1) {
        FilterRow8<kLines, kSrcAligned, kStore>(dst[0], lines, f, count);
      } else {
        FilterRow16<kLines, kSrcAligned, kStore>(dst[0], lines, f, count);
      }
    }
  };
};

// Vertical scaler rows: up to eight taps, one line each.
template <typename T>
struct VerticalScale {
  template <bool kSrcAligned, int kStore>
  struct Kernel {
    static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
      const VerticalFilter& r = *static_cast<const VerticalFilter*>(p);
      // The tap count is held to 1..8 to match the four coefficient pairs and the line array. A
      // count of 0 runs as a single tap.
      const int taps = r.taps < 1 ? 1 : r.taps > 8 ? 8 : int(r.taps);
      const FilterTaps f(r.coefficients, taps, r.rounding, r.shift, r.lowerLimit, r.upperLimit);
      // The line array is sized for eight taps whatever the filter has, so one instance of the row
      // function serves each tap count.
      const FilterLines<8> lines(src, taps);
      if constexpr (sizeof(T) == 1) {
        FilterRow8<8, kSrcAligned, kStore>(dst[0], lines, f, count);
      } else {
        FilterRow16<8, kSrcAligned, kStore>(dst[0], lines, f, count);
      }
    }
  };
};

// Horizontal filters: output j reads taps samples from start(j) on. The starts rise with
// j: phase r of R phases, cycle q, start = q x step + offset[r]. Outputs whose window lies
// inside the row are computed four at a time from one 8-sample load each; the outputs at
// the ends read clamped positions one at a time, as the reference rows do.
struct HorizontalGeometry {
  // A divisor in Start and EdgeOutput, so it must be at least 1. The offsets need one entry for
  // each phase.
  int32_t phases;
  // Source samples by which the window moves on after a full cycle of phases.
  int32_t step;
  const int32_t* offsets;
  const int16_t* coefficients;  // eight per phase, zero past the taps
  int taps;
  // Positions above this one are read as this one, and it bounds the outputs that the vector loop
  // may take.
  int32_t last;  // the last sample of the source row
  int32_t firstPhase;

  // For phases 4, step 1 and offsets -2, -2, -1, -1, output 6 is in cycle 1, phase 2, and starts
  // at 1 - 1 = 0. firstPhase + j must not be negative, because the division and remainder would
  // then round towards zero.
  int32_t Start(int32_t j) const {
    const int32_t k = firstPhase + j;
    return k / phases * step + offsets[k % phases];
  }
};

template <typename T>
T EdgeOutput(const uint8_t* s, const HorizontalGeometry& g, int32_t j, int32_t rounding, uint32_t shift,
             int32_t lower, int32_t upper) {
  const int32_t k = g.firstPhase + j;
  // The stride is eight even for shorter filters, the same layout from which the vector loop loads
  // a full register.
  const int16_t* c = g.coefficients + 8 * (k % g.phases);
  const int32_t start = g.Start(j);
  int64_t sum = 0;
  for (int t = 0; t < g.taps; ++t) {
    int32_t i = start + t;
    // Clamping the position repeats the first or last sample for taps that fall outside the row,
    // so a window that begins at -1 reads sample 0 twice.
    i = i < 0 ? 0 : i > g.last ? g.last : i;
    T v;
    // Copying the bytes avoids any demand on the alignment of the source row.
    std::memcpy(&v, s + size_t(i) * sizeof(T), sizeof(T));
    sum += int64_t(c[t]) * v;
  }
  // The sum is kept in 64 bits, so it needs no split of 16-bit samples. The shift is used
  // unmasked, whereas the vector path masks it, so the two agree for shifts of 0 to 31.
  const int64_t v = (sum + rounding) >> shift;
  return T(v < lower ? lower : v > upper ? upper : v);
}

// Sums the four 32-bit lanes of each of four vectors: lane i of the result is the sum of a[i].
inline __m128i SumLanes(__m128i a0, __m128i a1, __m128i a2, __m128i a3) {
  // Lanes 0 and 2 of each input are added, and lanes 1 and 3 likewise, with a0 and a1 interleaved
  // in t0. The last line regroups the halves so that one addition finishes all four sums in input
  // order.
  const __m128i t0 = _mm_add_epi32(_mm_unpacklo_epi32(a0, a1), _mm_unpackhi_epi32(a0, a1));
  const __m128i t1 = _mm_add_epi32(_mm_unpacklo_epi32(a2, a3), _mm_unpackhi_epi32(a2, a3));
  return _mm_add_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1));
}

// Writes the row in three stretches: outputs near the start one by one, the middle in fours, and
// the remainder one by one. Each stretch computes the same formula, so the seams don't show.
template <typename T>
void HorizontalRow(uint8_t* d, const uint8_t* s, int32_t count, const HorizontalGeometry& g, int32_t rounding,
                   uint32_t shift, int32_t lower, int32_t upper) {
  if (count < 1) return;
  // The loops below rely on rising starts to find the outputs that fit. With starts 2j - 1, eight
  // outputs and last = 15, output 0 begins before the row and outputs 5 to 7 would load past it,
  // so begin is 1 and end is 5.
  int32_t begin = 0, end = count;
  // Each vector load takes eight samples however few taps there are, so a source row shorter than
  // eight samples can't use it, nor can a filter of more than eight taps.
  if (g.taps <= 8 && g.last >= 7) {
    while (begin < count && g.Start(begin) < 0) ++begin;
    while (end > begin && g.Start(end - 1) + 7 > g.last) --end;
  } else {
    // With no room for the vector loop, the first scalar loop produces the entire row and the two
    // later loops find nothing to do.
    begin = end = count;
  }
  for (int32_t j = 0; j < begin; ++j) {
    const T v = EdgeOutput<T>(s, g, j, rounding, shift, lower, upper);
    std::memcpy(d + size_t(j) * sizeof(T), &v, sizeof(T));
  }
  // Built with zero taps: the coefficients change with the phase of each output and are loaded in
  // the loop, so just the rounding, limits and shifts are taken from here.
  const FilterTaps f(g.coefficients, 0, rounding, shift, lower, upper);
  // Phase and base are set up once by division and then carried along, which gives the same
  // positions as Start without dividing for each output.
  int32_t k = g.firstPhase + begin;
  int32_t phase = k % g.phases;
  int32_t base = k / g.phases * g.step;
  int32_t j = begin;
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi16(1);
  for (; j + 4 <= end; j += 4) {
    __m128i high[4], low[4];
    for (int n = 0; n < 4; ++n) {
      const int32_t start = base + g.offsets[phase];
      // All eight coefficients take part. Those past the taps must be zero, or samples outside the
      // filter would add to the sum.
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g.coefficients + 8 * phase));
      if constexpr (sizeof(T) == 1) {
        // For bytes this is the complete sum of products and low stays unused, since the samples
        // fit signed words without being split.
        high[n] = _mm_madd_epi16(_mm_unpacklo_epi8(Load8(s + start), zero), c);
      } else {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * size_t(start)));
        high[n] = _mm_madd_epi16(_mm_srli_epi16(v, 1), c);
        low[n] = _mm_madd_epi16(_mm_and_si128(v, one), c);
      }
      // After the last phase the window moves on by one step and the phases begin again. This must
      // happen for each output, so the state is right for the next group of four too.
      if (++phase == g.phases) phase = 0, base += g.step;
    }
    __m128i v = SumLanes(high[0], high[1], high[2], high[3]);
    if constexpr (sizeof(T) == 1) {
      v = f.Clamp(_mm_sra_epi32(_mm_add_epi32(v, f.rounding), f.shift));
      const __m128i w = _mm_packs_epi32(v, v);
      const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
      // Exactly four bytes are written. A wider store would touch outputs that this step hasn't
      // computed and, at the end of the row, memory beyond it.
      std::memcpy(d + j, &bytes, 4);
    } else {
      // The rounding joins the low sums after the lanes are added. Placed in the four lanes
      // earlier, it would be counted four times.
      const __m128i l = _mm_add_epi32(SumLanes(low[0], low[1], low[2], low[3]), f.rounding);
      if (f.noShift) {
        const __m128i bound = _mm_set1_epi32(1 << 20);
        const __m128i h2 = Min32(Max32(v, _mm_sub_epi32(zero, bound)), bound);
        v = _mm_add_epi32(_mm_add_epi32(h2, h2), l);
      } else {
        v = _mm_sra_epi32(_mm_add_epi32(v, _mm_srai_epi32(l, 1)), f.shiftLess1);
      }
      v = f.Clamp(v);
      // Four 16-bit results fill the eight bytes stored, so nothing is written past output j + 3.
      Store8(d + 2 * size_t(j), PackU32ToU16(v, v));
    }
  }
  // Takes up to three outputs of the middle stretch that didn't fill a group of four, as well as
  // those whose loads would run past the source row.
  for (; j < count; ++j) {
    const T v = EdgeOutput<T>(s, g, j, rounding, shift, lower, upper);
    std::memcpy(d + size_t(j) * sizeof(T), &v, sizeof(T));
  }
}

// Horizontal polyphase scaler rows: the whole row, with the ends of the source row repeated.
template <typename T>
struct HorizontalScale {
  template <bool kSrcAligned, int kStore>
  struct Kernel {
    static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
      const PolyphaseFilter& f = *static_cast<const PolyphaseFilter*>(p);
      // A phase count of zero would divide by zero in the next line and in the geometry, so such a
      // block writes nothing.
      if (count < 1 || f.phaseCount < 1) return;
      // The length of the source row is worked out from the output count: 640 outputs with 3
      // samples for each 2 phases give 960, so the last sample is 959. The product is formed in 64
      // bits because it may exceed 32.
      const int64_t sourceCount = int64_t(f.cycleAdvance) * count / f.phaseCount;
      const HorizontalGeometry g{f.phaseCount, f.cycleAdvance,
                                 f.offsets,    f.coefficients,
                                 f.taps,       int32_t(sourceCount > 0 ? sourceCount - 1 : 0),
                                 f.startPhase};
      HorizontalRow<T>(dst[0], src[0], count, g, f.rounding, f.shift, f.lowerLimit, f.upperLimit);
    }
  };
};

// Horizontal chroma rows of four taps: 2:1 and 4:1 down (count inputs give count / 2 or
// count / 4 outputs), 1:2 and 1:4 up (two or four outputs per input).
enum ChromaRatio : int { kDown2, kDown4, kUp2, kUp4 };

template <typename T, int kRatio>
struct HorizontalChroma {
  template <bool kSrcAligned, int kStore>
  struct Kernel {
    static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
      const ResampleFilter& f = *static_cast<const ResampleFilter*>(p);
      // The starts are relative to the current input or group. For 1:2 up, the outputs of input i
      // use samples i - 2 to i + 1 and i - 1 to i + 2. For 4:1 down, the window is the group of
      // four itself.
      static constexpr int32_t kOffsets[4][4] = {{-1}, {0}, {-2, -1}, {-2, -2, -1, -1}};
      constexpr int kPhases = kRatio == kUp4 ? 4 : kRatio == kUp2 ? 2 : 1;
      alignas(16) int16_t c[4 * 8] = {};
      for (int r = 0; r < kPhases; ++r) {
        // The block holds four coefficients for each phase without gaps, while the row code wants
        // eight. Phase 1 moves from entries 4..7 to 8..11, and the zeros behind it cancel the four
        // extra samples of each load.
        for (int t = 0; t < 4; ++t) c[8 * r + t] = f.coefficients[4 * r + t];
      }
      // count is the input length here, and incomplete groups are dropped: seven inputs give three
      // outputs at 2:1 and one at 4:1. With zero outputs the row function returns at once.
      const int32_t outputs = kRatio == kDown2 ? count / 2 : kRatio == kDown4 ? count / 4 : count * kPhases;
      // The geometry points at the local coefficient array, so it is valid only during this call.
      const HorizontalGeometry g{
          kPhases, kRatio == kDown2 ? 2 : kRatio == kDown4 ? 4 : 1, kOffsets[kRatio], c, 4, count - 1, 0};
      HorizontalRow<T>(dst[0], src[0], outputs, g, f.rounding, f.shift, f.lowerLimit, f.upperLimit);
    }
  };
};

// Brightness: out = clamp(x + offset, 0, upper) on the plane the block names, the offset
// a signed byte for 8-bit planes and a signed word for deeper ones; 8-bit rows keep the
// low byte of the result, as the reference row's store does.
template <typename T>
struct PlaneOffset {
  template <bool kSrcAligned, int kStore>
  struct Kernel {
    static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
      const PlaneOffsetParams& m = *static_cast<const PlaneOffsetParams*>(p);
      // The same index picks the source and the output plane. The other plane isn't touched.
      const uint8_t* s = src[m.planeIndex];
      uint8_t* d = dst[m.planeIndex];
      const __m128i zero = _mm_setzero_si128();
      if constexpr (sizeof(T) == 1) {
        // Only the low byte of the offset counts and it is read as signed, so 0xF0 darkens by 16.
        const __m128i offset = _mm_set1_epi16(int8_t(m.offset & 0xFF));
        // The minimum below compares signed words, so a larger limit is cut to 32767 to keep it
        // from turning negative.
        const __m128i upper = _mm_set1_epi16(int16_t(m.upperLimit > 32767 ? 32767 : m.upperLimit));
        const __m128i low = _mm_set1_epi16(0xFF);
        for (int32_t i = 0; i < count; i += 16) {
          const __m128i x = Load16<kSrcAligned>(s + i);
          // Widened to words, the sum lies between -128 and 382 and can't wrap before it is
          // clamped.
          __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(x, zero), offset);
          __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(x, zero), offset);
          // The mask matters only for a limit above 255: 250 + 20 under a limit of 1023 is 270,
          // and the stored byte is 14.
          lo = _mm_and_si128(_mm_min_epi16(_mm_max_epi16(lo, zero), upper), low);
          hi = _mm_and_si128(_mm_min_epi16(_mm_max_epi16(hi, zero), upper), low);
          Store16<kStore>(d + i, _mm_packus_epi16(lo, hi));
        }
      } else {
        // Deep samples are added in 32-bit lanes because 65535 plus a positive offset no longer
        // fits a 16-bit word.
        const __m128i offset = _mm_set1_epi32(m.offset);
        const __m128i upper = _mm_set1_epi32(m.upperLimit);
        for (int32_t i = 0; i < count; i += 8) {
          const __m128i x = Load16<kSrcAligned>(s + 2 * i);
          const __m128i lo = _mm_add_epi32(_mm_unpacklo_epi16(x, zero), offset);
          const __m128i hi = _mm_add_epi32(_mm_unpackhi_epi16(x, zero), offset);
          Store16<kStore>(d + 2 * i,
                          PackU32ToU16(Min32(Max32(lo, zero), upper), Min32(Max32(hi, zero), upper)));
        }
      }
    }
  };
};

// Vertical chroma rows that pick one line or average two: a copy of line 0, or
// (a + b) >> 1 (the rounding average less the carry of odd sums). 16 bytes a step.
template <bool kSrcAligned, int kStore>
struct LineCopy {
  static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
    // Whole 16-byte blocks are copied, so a count between multiples of 16 also copies the bytes up
    // to the next one.
    for (int32_t i = 0; i < count; i += 16) Store16<kStore>(dst[0] + i, Load16<kSrcAligned>(src[0] + i));
  }
};

template <bool kSrcAligned, int kStore>
struct LineAverage {
  static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
    const __m128i one = _mm_set1_epi8(1);
    for (int32_t i = 0; i < count; i += 16) {
      const __m128i a = Load16<kSrcAligned>(src[0] + i), b = Load16<kSrcAligned>(src[1] + i);
      // The average instruction computes (a + b + 1) >> 1, which is one too high when the sum is
      // odd. For 3 and 4 it gives 4, the lowest bits differ, and subtracting 1 leaves 3.
      const __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), one);
      Store16<kStore>(dst[0] + i, _mm_sub_epi8(_mm_avg_epu8(a, b), odd));
    }
  }
};

// Sharpening: out = clamp(((gain x (9c - the 3x3 sum)) >> shift) + c, 0, upper) on lines
// n, n + 1 and n + 2 around the output line, whole rows: the first and last pixels (whose
// neighbours beyond the row are copies of the end samples) one at a time, the others eight
// a step from three loads a line.
template <typename T>
int32_t SharpenPixel(const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t count, int32_t i,
                     const SharpenParams& m) {
  // Positions before and after the row are clamped to its first and last sample, so pixel 0 sees
  // itself as its left neighbour. A row of one pixel has both neighbours equal to itself.
  auto at = [count](const uint8_t* line, int32_t k) {
    T v;
    std::memcpy(&v, line + size_t(k < 0 ? 0 : k >= count ? count - 1 : k) * sizeof(T), sizeof(T));
    return int32_t(v);
  };
  const int32_t centre = at(b, i);
  // Eight times the centre less its eight neighbours equals 9c less the full sum. In a flat area
  // it is zero, and the pixel passes unchanged apart from the limits.
  const int32_t l = 8 * centre - (at(a, i - 1) + at(a, i) + at(a, i + 1) + at(b, i - 1) + at(b, i + 1) +
                                  at(c, i - 1) + at(c, i) + at(c, i + 1));
  // With a centre of 100, neighbours of 90, a gain of 64 and a shift of 8, l is 80, 80 x 64 >> 8
  // is 20, and the pixel becomes 120.
  const int32_t v = ((m.gain * l) >> m.shift) + centre;
  return v < 0 ? 0 : v > m.upperLimit ? m.upperLimit : v;
}

// g x d for signed 32-bit d with |d| < 2^24 and a signed 16-bit gain g, from unsigned
// 32 x 32-bit products: (d + 2^24) g - 2^24 g, in the low 32 bits.
inline __m128i MultiplyGain(__m128i d, __m128i gain, __m128i gainBias) {
  // SSE2 multiplies 32-bit lanes only as unsigned numbers. Adding 2^24 makes each difference
  // positive, and the surplus is taken off at the end.
  const __m128i biased = _mm_add_epi32(d, _mm_set1_epi32(1 << 24));
  const __m128i even = _mm_mul_epu32(biased, gain);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(biased, 32), gain);
  // Puts the low halves of the four products back in lane order. The high halves are dropped, so
  // gain x d has to fit a signed 32-bit lane for the arithmetic shift that follows.
  const __m128i product = _mm_unpacklo_epi64(_mm_unpacklo_epi32(even, odd), _mm_unpackhi_epi32(even, odd));
  return _mm_sub_epi32(product, gainBias);
}

template <typename T>
struct Sharpen {
  template <bool kSrcAligned, int kStore>
  struct Kernel {
    static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
      const SharpenParams& m = *static_cast<const SharpenParams*>(p);
      // The index selects the first of three consecutive source lines and also the output line.
      const int n = m.lineIndex;
      const uint8_t* a = src[n];
      const uint8_t* b = src[n + 1];
      const uint8_t* c = src[n + 2];
      uint8_t* d = dst[n];
      // Pixel 0 is written without a further test, so an empty row must leave before that.
      if (count < 1) return;
      // Runs the scalar formula for one pixel, used for both ends of the row and for what the
      // vector loop leaves over.
      auto edge = [&](int32_t i) {
        const T v = T(SharpenPixel<T>(a, b, c, count, i, m));
        std::memcpy(d + size_t(i) * sizeof(T), &v, sizeof(T));
      };
      edge(0);
      const __m128i zero = _mm_setzero_si128();
      const __m128i shift = _mm_cvtsi32_si128(int(m.shift));
      const __m128i upper = _mm_set1_epi32(m.upperLimit);
      // The vector loop starts at 1 because its loads reach one sample to the left.
      int32_t i = 1;
      if constexpr (sizeof(T) == 1) {
        const __m128i gain = _mm_set1_epi16(m.gain), nine = _mm_set1_epi16(9),
                      byteMask = _mm_set1_epi32(0xFF);
        auto load = [&](const uint8_t* line, int32_t k) { return _mm_unpacklo_epi8(Load8(line + k), zero); };
        // The load at i + 1 reads up to sample i + 8, which must exist. A row of 17 gets one step
        // for pixels 1 to 8, then i = 9 fails the test and pixels 9 to 16 are done singly.
        for (; i + 9 <= count; i += 8) {
          const __m128i centre = load(b, i);
          __m128i sum = _mm_add_epi16(_mm_add_epi16(load(a, i - 1), load(a, i)), load(a, i + 1));
          sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_add_epi16(load(b, i - 1), centre), load(b, i + 1)));
          sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_add_epi16(load(c, i - 1), load(c, i)), load(c, i + 1)));
          // Words are wide enough for bytes: the sum and 9c reach at most 2295, and their
          // difference stays within 2040 either way.
          const __m128i l = _mm_sub_epi16(_mm_mullo_epi16(centre, nine), sum);
          // The low and high words of the signed products are computed apart and interleaved below
          // into full 32-bit products, so the gain can't overflow a word.
          const __m128i lo = _mm_mullo_epi16(l, gain), hi = _mm_mulhi_epi16(l, gain);
          __m128i v[2];
          for (int h = 0; h < 2; ++h) {
            const __m128i product = h ? _mm_unpackhi_epi16(lo, hi) : _mm_unpacklo_epi16(lo, hi);
            const __m128i x = h ? _mm_unpackhi_epi16(centre, zero) : _mm_unpacklo_epi16(centre, zero);
            v[h] = _mm_add_epi32(_mm_sra_epi32(product, shift), x);
            // After the clamp only the low byte is kept, matching the conversion to T in the
            // scalar path when the limit is above 255.
            v[h] = _mm_and_si128(Min32(Max32(v[h], zero), upper), byteMask);
          }
          const __m128i w = _mm_packs_epi32(v[0], v[1]);
          Store8(d + i, _mm_packus_epi16(w, w));
        }
      } else {
        const __m128i gain = _mm_set1_epi32(m.gain);
        // This is the 2^24 x gain that MultiplyGain subtracts. It is shifted as an unsigned number
        // so that a negative or large gain wraps modulo 2^32 in a defined way.
        const __m128i gainBias = _mm_set1_epi32(int32_t(uint32_t(int32_t(m.gain)) << 24));
        for (; i + 9 <= count; i += 8) {
          __m128i v[2];
          // Deep samples need 32-bit lanes, so each half of the eight pixels is summed separately.
          // The load lambda takes the same eight samples and keeps the half that h names.
          for (int h = 0; h < 2; ++h) {
            auto load = [&](const uint8_t* line, int32_t k) {
              const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 2 * size_t(k)));
              return h ? _mm_unpackhi_epi16(x, zero) : _mm_unpacklo_epi16(x, zero);
            };
            const __m128i centre = load(b, i);
            __m128i sum = _mm_add_epi32(_mm_add_epi32(load(a, i - 1), load(a, i)), load(a, i + 1));
            sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_add_epi32(load(b, i - 1), centre), load(b, i + 1)));
            sum =
                _mm_add_epi32(sum, _mm_add_epi32(_mm_add_epi32(load(c, i - 1), load(c, i)), load(c, i + 1)));
            // Nine times the centre is built from a shift and an addition, since SSE2 has no
            // instruction for the low half of 32-bit products.
            const __m128i l = _mm_sub_epi32(_mm_add_epi32(_mm_slli_epi32(centre, 3), centre), sum);
            v[h] = _mm_add_epi32(_mm_sra_epi32(MultiplyGain(l, gain, gainBias), shift), centre);
            v[h] = Min32(Max32(v[h], zero), upper);
          }
          // The loop begins at pixel 1, so even in an aligned row this address is two bytes past a
          // 16-byte boundary, and kStore can't be honoured.
          Store16<kStoreUnaligned>(d + 2 * size_t(i), PackU32ToU16(v[0], v[1]));
        }
      }
      // Whenever the row has more than one pixel this reaches its last one, because the vector
      // loop stops with at least one pixel to go.
      for (; i < count; ++i) edge(i);
    }
  };
};

// Planar 3x3 matrix on three planes around per-plane offsets. Fixed point, 8-bit samples:
// each term is ((int16(d << pre) x weight) >> 16 + rounding) >> post with a 16-bit weight,
// the terms summed onto the output plane's offset. Floating point, 8-bit and 16-bit samples:
// (m0 d0 + m1 d1) + m2 d2 + 0.5 onto the offset, truncated, in the reference row's order.
// Output plane k is written in pass k; eight pixels a step.
template <typename T>
inline __m128i LoadWords(const uint8_t* line, int32_t i) {
  // Bytes are widened with zeros to words, so the matrix code sees eight words for either sample
  // type. The index is in samples, not bytes.
  if constexpr (sizeof(T) == 1) {
    return _mm_unpacklo_epi8(Load8(line + i), _mm_setzero_si128());
  } else {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 2 * size_t(i)));
  }
}

template <typename T, int kStore>
inline void StoreClamped(uint8_t* line, int32_t i, __m128i lo, __m128i hi, __m128i low, __m128i high) {
  // lo holds the first four pixels and hi the next four. Each is raised to low and then cut to
  // high, so high wins if the two limits cross.
  lo = Min32(Max32(lo, low), high);
  hi = Min32(Max32(hi, low), high);
  if constexpr (sizeof(T) == 1) {
    // If the limits reach beyond a byte, the low eight bits are stored. With limits of 0..255 the
    // mask changes nothing.
    const __m128i byteMask = _mm_set1_epi32(0xFF);
    const __m128i w = _mm_packs_epi32(_mm_and_si128(lo, byteMask), _mm_and_si128(hi, byteMask));
    Store8(line + i, _mm_packus_epi16(w, w));
  } else {
    const __m128i wordMask = _mm_set1_epi32(0xFFFF);
    Store16<kStore>(line + 2 * size_t(i),
                    PackU32ToU16(_mm_and_si128(lo, wordMask), _mm_and_si128(hi, wordMask)));
  }
}

template <bool kSrcAligned, int kStore>
struct PlaneMatrixFixed8 {
  static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
    const ComponentMatrixParams& m = *static_cast<const ComponentMatrixParams*>(p);
    // Each pass reads all three source planes and writes one output. An output plane that shared
    // memory with a source would be overwritten before the later passes read it.
    for (int k = 0; k < 3; ++k) {
      __m128i weight[3], pre[3], post[3], rounding[3], offset[3];
      for (int j = 0; j < 3; ++j) {
        // The nine entries are stored by rows: k is the output plane and j the source plane.
        const int e = 3 * k + j;
        weight[j] = _mm_set1_epi16(int16_t(m.coefFixed[e]));
        pre[j] = _mm_cvtsi32_si128(m.preShift[e] & 0xFF);
        post[j] = _mm_cvtsi32_si128(m.postShift[e] & 0xFF);
        rounding[j] = _mm_set1_epi32(m.rounding[e]);
        offset[j] = _mm_set1_epi16(int16_t(m.planeOffset[j]));
      }
      // One offset array serves both sides: entry j is subtracted from source plane j, and entry k
      // is added to output plane k.
      const __m128i base = _mm_set1_epi32(m.planeOffset[k]);
      const __m128i low = _mm_set1_epi32(m.planeMin[k]), high = _mm_set1_epi32(m.planeMax[k]);
      for (int32_t i = 0; i < count; i += 8) {
        __m128i lo = base, hi = base;
        for (int j = 0; j < 3; ++j) {
          // Subtraction and shift stay in 16 bits, so the shifted difference must fit a signed
          // word. A difference of 219 shifted by 7 is 28032 and fits; shifted by 8 it would wrap.
          const __m128i d = _mm_sll_epi16(_mm_sub_epi16(LoadWords<uint8_t>(src[j], i), offset[j]), pre[j]);
          // A difference of 100 shifted by 7 is 12800. Times a weight of 16384 the high word is
          // 3200, and with rounding 16 and a post shift of 5 the term is 3216 >> 5 = 100.
          const __m128i product = _mm_mulhi_epi16(d, weight[j]);
          // SSE2 has no widening instruction for signed words, so a word of sign bits is made to
          // fill the upper half of each 32-bit lane.
          const __m128i sign = _mm_srai_epi16(product, 15);
          // Each term is rounded and shifted by itself before it is added. Summing first and
          // shifting once would give other results in the last bit.
          lo = _mm_add_epi32(
              lo, _mm_sra_epi32(_mm_add_epi32(_mm_unpacklo_epi16(product, sign), rounding[j]), post[j]));
          hi = _mm_add_epi32(
              hi, _mm_sra_epi32(_mm_add_epi32(_mm_unpackhi_epi16(product, sign), rounding[j]), post[j]));
        }
        StoreClamped<uint8_t, kStore>(dst[k], i, lo, hi, low, high);
      }
    }
  }
};

// Fixed point, 16-bit samples: each term is (high 32 bits of int32(d << pre) x weight +
// rounding) >> post with a 32-bit weight, the signed products formed from the unsigned ones.
template <bool kSrcAligned, int kStore>
struct PlaneMatrixFixed16 {
  // The upper half of the signed 64-bit products of the lanes of x and the weight w.
  static __m128i ProductHigh(__m128i x, __m128i w, bool negative) {
    // These products treat both factors as unsigned. The even ones are moved down to their own
    // lanes, while the odd ones already have their upper half in the right place and need only a
    // mask.
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(x, w), 32);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(x, 32), w);
    __m128i high = _mm_or_si128(even, _mm_and_si128(odd, _mm_set_epi32(-1, 0, -1, 0)));
    // A negative lane of x was read as x + 2^32, which adds w to the upper half, so w is taken off
    // again. For x = -1 and w = 1 the unsigned upper half is 0, and 0 - 1 gives the correct -1.
    high = _mm_sub_epi32(high, _mm_and_si128(_mm_srai_epi32(x, 31), w));
    // A negative weight causes the same surplus the other way round, and x is subtracted. The
    // weight is constant over the row, so one flag replaces a mask for each lane.
    return negative ? _mm_sub_epi32(high, x) : high;
  }
  static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
    const ComponentMatrixParams& m = *static_cast<const ComponentMatrixParams*>(p);
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < 3; ++k) {
      __m128i weight[3], pre[3], post[3], rounding[3], offset[3];
      bool negative[3];
      for (int j = 0; j < 3; ++j) {
        const int e = 3 * k + j;
        weight[j] = _mm_set1_epi32(m.coefFixed[e]);
        // The flag belongs to the signed weight and has to be set from the same entry as the
        // broadcast value above.
        negative[j] = m.coefFixed[e] < 0;
        pre[j] = _mm_cvtsi32_si128(m.preShift[e] & 0xFF);
        post[j] = _mm_cvtsi32_si128(m.postShift[e] & 0xFF);
        rounding[j] = _mm_set1_epi32(m.rounding[e]);
        offset[j] = _mm_set1_epi32(m.planeOffset[j]);
      }
      const __m128i base = _mm_set1_epi32(m.planeOffset[k]);
      const __m128i low = _mm_set1_epi32(m.planeMin[k]), high = _mm_set1_epi32(m.planeMax[k]);
      for (int32_t i = 0; i < count; i += 8) {
        __m128i v[2] = {base, base};
        for (int j = 0; j < 3; ++j) {
          const __m128i words = LoadWords<uint16_t>(src[j], i);
          for (int h = 0; h < 2; ++h) {
            const __m128i wide = h ? _mm_unpackhi_epi16(words, zero) : _mm_unpacklo_epi16(words, zero);
            // Samples are widened before the offset is taken off, so the difference keeps its
            // sign. The shifted value must still fit a signed 32-bit lane.
            const __m128i d = _mm_sll_epi32(_mm_sub_epi32(wide, offset[j]), pre[j]);
            const __m128i term = _mm_add_epi32(ProductHigh(d, weight[j], negative[j]), rounding[j]);
            v[h] = _mm_add_epi32(v[h], _mm_sra_epi32(term, post[j]));
          }
        }
        // Both halves carry the output offset from their start value, so only the clamp and the
        // pack remain.
        StoreClamped<uint16_t, kStore>(dst[k], i, v[0], v[1], low, high);
      }
    }
  }
};

template <typename T>
struct PlaneMatrixFloat {
  template <bool kSrcAligned, int kStore>
  struct Kernel {
    static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
      const ComponentMatrixParams& m = *static_cast<const ComponentMatrixParams*>(p);
      const __m128i zero = _mm_setzero_si128();
      const __m128 half = _mm_set1_ps(0.5f);
      for (int k = 0; k < 3; ++k) {
        // Row k of the matrix yields output plane k, with one factor for each source plane.
        const float* row = m.matrix + 3 * k;
        const __m128 r0 = _mm_set1_ps(row[0]), r1 = _mm_set1_ps(row[1]), r2 = _mm_set1_ps(row[2]);
        const __m128 base = _mm_set1_ps(float(m.planeOffset[k]));
        const __m128i low = _mm_set1_epi32(m.planeMin[k]), high = _mm_set1_epi32(m.planeMax[k]);
        for (int32_t i = 0; i < count; i += 8) {
          __m128 d[3][2];
          for (int j = 0; j < 3; ++j) {
            const __m128i words = LoadWords<T>(src[j], i);
            const __m128i off = _mm_set1_epi32(m.planeOffset[j]);
            // The subtraction is done in integers. For offsets of sample size the difference is
            // far below 2^24, so its conversion to float is exact.
            d[j][0] = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_unpacklo_epi16(words, zero), off));
            d[j][1] = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_unpackhi_epi16(words, zero), off));
          }
          __m128i v[2];
          for (int h = 0; h < 2; ++h) {
            // Floating-point addition isn't associative, so regrouping these sums could change the
            // last bit and, after truncation, the pixel.
            __m128 t = _mm_add_ps(_mm_mul_ps(r0, d[0][h]), _mm_mul_ps(r1, d[1][h]));
            t = _mm_add_ps(t, _mm_mul_ps(r2, d[2][h]));
            t = _mm_add_ps(t, half);
            // The conversion truncates towards zero, so the half added above makes it round to
            // nearest for positive results. Values too large for 32 bits, and NaN, become the most
            // negative integer and are clamped to low.
            v[h] = _mm_cvttps_epi32(_mm_add_ps(base, t));
          }
          StoreClamped<T, kStore>(dst[k], i, v[0], v[1], low, high);
        }
      }
    }
  };
};

// Horizontal chroma rows without a filter, whole rows: pick or average within pairs or
// quads of samples (count inputs, count / 2 or count / 4 outputs, averages truncated), or
// repeat each sample two or four times. Sixteen outputs a step, the rest one at a time.
enum SampleMove : int { kPick2, kAverage2, kPick4, kAverage4, kRepeat2, kRepeat4 };

template <int kMove>
struct MoveSamples {
  template <bool kSrcAligned, int kStore>
  struct Kernel {
    // count is the number of input samples. The vector loops run only while all their reads and
    // writes lie inside the row, so any count works without padding.
    static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
      const uint8_t* s = src[0];
      uint8_t* d = dst[0];
      const __m128i lowByte = _mm_set1_epi16(0xFF), byte = _mm_set1_epi32(0xFF);
      auto loadu = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
      auto storeu = [](uint8_t* q, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(q), v); };
      int32_t i = 0;
      if constexpr (kMove == kPick2 || kMove == kAverage2) {
        const int32_t outputs = count / 2;
        // Sixteen outputs take 32 input bytes. The test on outputs also bounds the input, since 2
        // x (i + 16) is then at most count.
        for (; i + 16 <= outputs; i += 16) {
          const __m128i a = loadu(s + 2 * i), b = loadu(s + 2 * i + 16);
          __m128i lo = _mm_and_si128(a, lowByte), hi = _mm_and_si128(b, lowByte);
          if constexpr (kMove == kAverage2) {
            // The sum of two bytes is at most 510 and fits its word. The shift truncates, so 3 and
            // 4 average to 3.
            lo = _mm_srli_epi16(_mm_add_epi16(lo, _mm_srli_epi16(a, 8)), 1);
            hi = _mm_srli_epi16(_mm_add_epi16(hi, _mm_srli_epi16(b, 8)), 1);
          }
          storeu(d + i, _mm_packus_epi16(lo, hi));
        }
        for (; i < outputs; ++i) {
          // Follows the vector loop exactly, truncation included. An odd last input belongs to no
          // pair and is ignored.
          d[i] = kMove == kPick2 ? s[2 * i] : uint8_t((s[2 * i] + s[2 * i + 1]) >> 1);
        }
      } else if constexpr (kMove == kPick4 || kMove == kAverage4) {
        const int32_t outputs = count / 4;
        for (; i + 16 <= outputs; i += 16) {
          __m128i v[4];
          for (int q = 0; q < 4; ++q) {
            const __m128i x = loadu(s + 4 * i + 16 * q);
            // The second sample of each four is the one picked: on a little-endian machine byte 1
            // of the lane, brought down by the shift of 8. The scalar loop reads the same one as
            // s[4i + 1].
            v[q] = _mm_and_si128(_mm_srli_epi32(x, 8), byte);
            if constexpr (kMove == kAverage4) {
              // The average takes the two middle samples of the four, bytes 1 and 2. The outer two
              // don't contribute.
              v[q] = _mm_srli_epi32(_mm_add_epi32(v[q], _mm_and_si128(_mm_srli_epi32(x, 16), byte)), 1);
            }
          }
          // Four vectors of four lanes shrink to sixteen bytes in two packs. No lane exceeds 255,
          // so neither pack saturates.
          storeu(d + i, _mm_packus_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], v[3])));
        }
        for (; i < outputs; ++i) {
          d[i] = kMove == kPick4 ? s[4 * i + 1] : uint8_t((s[4 * i + 1] + s[4 * i + 2]) >> 1);
        }
      } else {
        constexpr int kTimes = kMove == kRepeat2 ? 2 : 4;
        for (; i + 16 <= count; i += 16) {
          const __m128i x = loadu(s + i);
          // Interleaving a vector with itself doubles each byte. Doing the same with the resulting
          // words doubles the pairs, which gives the four copies.
          const __m128i lo = _mm_unpacklo_epi8(x, x), hi = _mm_unpackhi_epi8(x, x);
          if constexpr (kTimes == 2) {
            storeu(d + 2 * i, lo);
            storeu(d + 2 * i + 16, hi);
          } else {
            storeu(d + 4 * i, _mm_unpacklo_epi16(lo, lo));
            storeu(d + 4 * i + 16, _mm_unpackhi_epi16(lo, lo));
            storeu(d + 4 * i + 32, _mm_unpacklo_epi16(hi, hi));
            storeu(d + 4 * i + 48, _mm_unpackhi_epi16(hi, hi));
          }
        }
        // The last samples, fewer than sixteen, are repeated one at a time so that no store passes
        // the end of the output.
        for (; i < count; ++i) {
          for (int t = 0; t < kTimes; ++t) d[kTimes * i + t] = s[i];
        }
      }
    }
  };
};

// Takes the set by value and returns the changed copy, which lets the table set a precision while
// it is still a constant expression.
constexpr VectorKernelSet WithPrecision(VectorKernelSet set, int precision) {
  set.precision = precision;
  return set;
}

template <int kOp, int... kMore>
struct OperationList {
  // The records are static members, so they outlive the table entries that point at them.
  // Operation lists leave the other two fields at 0.
  static constexpr KernelRecord kRecords[] = {{kOp, 0, 0}, {kMore, 0, 0}...};
  static constexpr int kCount = 1 + sizeof...(kMore);
};

// A record with -1 names a pair of formats instead of an operation. kNV12 and kNV21 share one
// kernel without parameters, so the order in which the two source lines are passed is all that can
// tell them apart.
constexpr KernelRecord kInterleave8Records[] = {{-1, kI444, kNV24}, {-1, kI420, kNV12}, {-1, kI420, kNV21}};
constexpr KernelRecord kInterleave16Records[] = {{-1, kW210, k210P}, {-1, kW216, kP210}, {-1, kW216, kP216},
                                                 {-1, kW010, k010P}, {-1, kW016, kP010}, {-1, kW016, kP016}};
// The kernel sends even samples to the first output line and odd ones to the second, so for kNV21
// the caller's order of output lines has to make the difference.
constexpr KernelRecord kSplit8Records[] = {{-1, kNV12, kI420}, {-1, kNV21, kI420}, {-1, kNV24, kI444}};
constexpr KernelRecord kSplit16Records[] = {{-1, kP210, kW216}, {-1, kP216, kW216}, {-1, kP010, kW016},
                                            {-1, kP016, kW016}, {-1, k010P, kW010}, {-1, k210P, kW210}};
using LevelMap88 = OperationList<0, 1>;
using LevelMap816 = OperationList<2, 3>;
using LevelMap168 = OperationList<4, 5>;
using LevelMap1616 = OperationList<6, 7>;
using Chroma3x8 = OperationList<40, 41, 42, 43>;
using Chroma3x16 = OperationList<44, 45, 46, 47>;
using Chroma4x8 = OperationList<19, 27, 51, 59>;
using Chroma4x16 = OperationList<23, 31, 55, 63>;
using Scale8 = OperationList<kOpScaleV8>;
using Scale16 = OperationList<kOpScaleV16>;
using Copies = OperationList<16, 24, 48, 56>;
using Averages = OperationList<17, 25, 49, 57>;
using Sharpen8 = OperationList<kOpSharpen8>;
using Sharpen16 = OperationList<kOpSharpen16>;
using Matrix8 = OperationList<kOpMatrix8>;
using Matrix16 = OperationList<kOpMatrix16>;
using Pick2 = OperationList<80>;
using Average2 = OperationList<81>;
using Pick4 = OperationList<88>;
using Average4 = OperationList<89>;
using Repeat2 = OperationList<112>;
using Repeat4 = OperationList<120>;
using Offset8 = OperationList<kOpOffset8>;
using Offset16 = OperationList<kOpOffset16>;
using ScaleH8 = OperationList<kOpScaleH8>;
using ScaleH16 = OperationList<kOpScaleH16>;
using Down2x8 = OperationList<83>;
using Down2x16 = OperationList<87>;
using Down4x8 = OperationList<91>;
using Down4x16 = OperationList<95>;
using Up2x8 = OperationList<115>;
using Up2x16 = OperationList<119>;
using Up4x8 = OperationList<123>;
using Up4x16 = OperationList<127>;

// The numbers after each name are the granularity, the source and output lines, and the bytes of a
// pixel in each source and output line. A granularity above 1 equals the kernel's loop step;
// kernels that finish the row themselves have 1. Changing a loop step means changing it here too.
constexpr VectorKernelSet kSets[] = {
    Slots<Interleave8>("interleave 8-bit", 8, 2, 1, 1, 2, KernelParams::kNone, kInterleave8Records, 3),
    Slots<Interleave16>("interleave 16-bit", 4, 2, 1, 2, 4, KernelParams::kNone, kInterleave16Records, 6),
    Slots<Split8>("split 8-bit", 8, 1, 2, 2, 1, KernelParams::kNone, kSplit8Records, 3),
    Slots<Split16>("split 16-bit", 4, 1, 2, 4, 2, KernelParams::kNone, kSplit16Records, 6),
    Slots<LevelMap<uint8_t, uint8_t>::Kernel>("level map 8 to 8", 8, 1, 1, 1, 1, KernelParams::kLevelMap,
                                              LevelMap88::kRecords, LevelMap88::kCount),
    Slots<LevelMap<uint8_t, uint16_t>::Kernel>("level map 8 to 16", 8, 1, 1, 1, 2, KernelParams::kLevelMap,
                                               LevelMap816::kRecords, LevelMap816::kCount),
    Slots<LevelMap<uint16_t, uint8_t>::Kernel>("level map 16 to 8", 8, 1, 1, 2, 1, KernelParams::kLevelMap,
                                               LevelMap168::kRecords, LevelMap168::kCount),
    Slots<LevelMap<uint16_t, uint16_t>::Kernel>("level map 16 to 16", 8, 1, 1, 2, 2, KernelParams::kLevelMap,
                                                LevelMap1616::kRecords, LevelMap1616::kCount),
    Slots<VerticalChroma<uint8_t, 3>::Kernel>("vertical chroma 3-line 8-bit", 16, 3, 1, 1, 1,
                                              KernelParams::kVerticalFilter3, Chroma3x8::kRecords,
                                              Chroma3x8::kCount),
    Slots<VerticalChroma<uint16_t, 3>::Kernel>("vertical chroma 3-line 16-bit", 8, 3, 1, 2, 2,
                                               KernelParams::kVerticalFilter3, Chroma3x16::kRecords,
                                               Chroma3x16::kCount),
    Slots<VerticalChroma<uint8_t, 4>::Kernel>("vertical chroma 4-line 8-bit", 16, 4, 1, 1, 1,
                                              KernelParams::kVerticalFilter4, Chroma4x8::kRecords,
                                              Chroma4x8::kCount),
    Slots<VerticalChroma<uint16_t, 4>::Kernel>("vertical chroma 4-line 16-bit", 8, 4, 1, 2, 2,
                                               KernelParams::kVerticalFilter4, Chroma4x16::kRecords,
                                               Chroma4x16::kCount),
    Slots<VerticalScale<uint8_t>::Kernel>("vertical scale 8-bit", 16, 8, 1, 1, 1,
                                          KernelParams::kVerticalScale, Scale8::kRecords, Scale8::kCount),
    Slots<VerticalScale<uint16_t>::Kernel>("vertical scale 16-bit", 8, 8, 1, 2, 2,
                                           KernelParams::kVerticalScale, Scale16::kRecords, Scale16::kCount),
    Slots<LineCopy>("line pick 8-bit", 16, 1, 1, 1, 1, KernelParams::kNone, Copies::kRecords, Copies::kCount),
    Slots<LineAverage>("line average 8-bit", 16, 2, 1, 1, 1, KernelParams::kNone, Averages::kRecords,
                       Averages::kCount),
    Slots<Sharpen<uint8_t>::Kernel>("sharpen 8-bit", 1, 3, 1, 1, 1, KernelParams::kSharpen,
                                    Sharpen8::kRecords, 1),
    Slots<Sharpen<uint16_t>::Kernel>("sharpen 16-bit", 1, 3, 1, 2, 2, KernelParams::kSharpen,
                                     Sharpen16::kRecords, 1),
    WithPrecision(Slots<PlaneMatrixFixed8>("plane matrix 8-bit fixed", 8, 3, 3, 1, 1,
                                           KernelParams::kPlaneMatrix, Matrix8::kRecords, 1),
                  kPrecisionFixed),
    WithPrecision(Slots<PlaneMatrixFloat<uint8_t>::Kernel>("plane matrix 8-bit float", 8, 3, 3, 1, 1,
                                                           KernelParams::kPlaneMatrix, Matrix8::kRecords, 1),
                  kPrecisionFloat),
    WithPrecision(
        Slots<PlaneMatrixFloat<uint16_t>::Kernel>("plane matrix 16-bit float", 8, 3, 3, 2, 2,
                                                  KernelParams::kPlaneMatrix, Matrix16::kRecords, 1),
        kPrecisionFloat),
    WithPrecision(Slots<PlaneMatrixFixed16>("plane matrix 16-bit fixed", 8, 3, 3, 2, 2,
                                            KernelParams::kPlaneMatrix, Matrix16::kRecords, 1),
                  kPrecisionFixed),
    Slots<MoveSamples<kPick2>::Kernel>("pick 2:1", 1, 1, 1, 1, 1, KernelParams::kHalve, Pick2::kRecords, 1),
    Slots<MoveSamples<kAverage2>::Kernel>("average 2:1", 1, 1, 1, 1, 1, KernelParams::kHalve,
                                          Average2::kRecords, 1),
    Slots<MoveSamples<kPick4>::Kernel>("pick 4:1", 1, 1, 1, 1, 1, KernelParams::kQuarter, Pick4::kRecords, 1),
    Slots<MoveSamples<kAverage4>::Kernel>("average 4:1", 1, 1, 1, 1, 1, KernelParams::kQuarter,
                                          Average4::kRecords, 1),
    Slots<MoveSamples<kRepeat2>::Kernel>("repeat 1:2", 1, 1, 1, 1, 1, KernelParams::kDouble,
                                         Repeat2::kRecords, 1),
    Slots<MoveSamples<kRepeat4>::Kernel>("repeat 1:4", 1, 1, 1, 1, 1, KernelParams::kQuadruple,
                                         Repeat4::kRecords, 1),
    Slots<PlaneOffset<uint8_t>::Kernel>("brightness 8-bit", 16, 2, 2, 1, 1, KernelParams::kPlaneOffset,
                                        Offset8::kRecords, 1),
    Slots<PlaneOffset<uint16_t>::Kernel>("brightness 16-bit", 8, 2, 2, 2, 2, KernelParams::kPlaneOffset,
                                         Offset16::kRecords, 1),
    Slots<HorizontalScale<uint8_t>::Kernel>("horizontal scale 8-bit", 1, 1, 1, 1, 1,
                                            KernelParams::kHorizontalScale, ScaleH8::kRecords,
                                            ScaleH8::kCount),
    Slots<HorizontalScale<uint16_t>::Kernel>("horizontal scale 16-bit", 1, 1, 1, 2, 2,
                                             KernelParams::kHorizontalScale, ScaleH16::kRecords,
                                             ScaleH16::kCount),
    Slots<HorizontalChroma<uint8_t, kDown2>::Kernel>("horizontal chroma 2:1 8-bit", 1, 1, 1, 1, 1,
                                                     KernelParams::kChromaDown2, Down2x8::kRecords, 1),
    Slots<HorizontalChroma<uint16_t, kDown2>::Kernel>("horizontal chroma 2:1 16-bit", 1, 1, 1, 2, 2,
                                                      KernelParams::kChromaDown2, Down2x16::kRecords, 1),
    Slots<HorizontalChroma<uint8_t, kDown4>::Kernel>("horizontal chroma 4:1 8-bit", 1, 1, 1, 1, 1,
                                                     KernelParams::kChromaDown4, Down4x8::kRecords, 1),
    Slots<HorizontalChroma<uint16_t, kDown4>::Kernel>("horizontal chroma 4:1 16-bit", 1, 1, 1, 2, 2,
                                                      KernelParams::kChromaDown4, Down4x16::kRecords, 1),
    Slots<HorizontalChroma<uint8_t, kUp2>::Kernel>("horizontal chroma 1:2 8-bit", 1, 1, 1, 1, 1,
                                                   KernelParams::kChromaUp2, Up2x8::kRecords, 1),
    Slots<HorizontalChroma<uint16_t, kUp2>::Kernel>("horizontal chroma 1:2 16-bit", 1, 1, 1, 2, 2,
                                                    KernelParams::kChromaUp2, Up2x16::kRecords, 1),
    Slots<HorizontalChroma<uint8_t, kUp4>::Kernel>("horizontal chroma 1:4 8-bit", 1, 1, 1, 1, 1,
                                                   KernelParams::kChromaUp4, Up4x8::kRecords, 1),
    Slots<HorizontalChroma<uint16_t, kUp4>::Kernel>("horizontal chroma 1:4 16-bit", 1, 1, 1, 2, 2,
                                                    KernelParams::kChromaUp4, Up4x16::kRecords, 1),
};

}  // namespace

// Stores the table length through count, which must point to an int, and hands out the constant
// table itself. The pointer stays valid for the whole run and isn't the caller's to free.
const VectorKernelSet* Sse2PlaneKernels(int* count) {
  *count = int(sizeof(kSets) / sizeof(kSets[0]));
  return kSets;
}

}  // namespace tvh::colour::simd
