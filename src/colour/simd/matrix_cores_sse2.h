// The cores of the SSE2 matrix rows between RGB and Y'CbCr and between Y32F and integer
// Y'CbCr, for the row template of pixel_rows_sse2.h. Each core computes what the reference
// row of its record computes, lane for lane, in the same order and at the same precision
// (the float cores round halves up and clamp before converting, as the reference rows do),
// so a row that ends in the reference tail shows no seam. Included only by files built for
// SSE2.
#pragma once

#include "colour/rows/matrix_rows.h"
#include "colour/simd/pixel_rows_sse2.h"

namespace tvh::colour::simd::sse2 {

// Each core has its constants, built once a call from the reference block, the number of
// pixels of one step, and Apply over the quads of a step.

// RGB to Y'CbCr in float: Y = (wG G + wR R) + wB B, chroma (C - Y) x scale; Y rounded by
// adding one half and truncating after the clamp, chroma in double precision as the
// reference row does (8-bit: + 128.5; deep: float(offset + product) + 0.5).
template <bool kDeep>
struct RgbToYuvFloat {
  static constexpr int kPixels = 4;
  using Params = RgbToYuvParams;
  struct Constants {
    __m128 wR, wG, wB, crScale, cbScale, half, lumaMin, lumaMax, offset;
    __m128d chromaMin, chromaMax, chromaAdd;
    explicit Constants(const RgbToYuvParams& m)
        : wR(_mm_set1_ps(m.lumaCoef[0])),
          wG(_mm_set1_ps(m.lumaCoef[1])),
          wB(_mm_set1_ps(m.lumaCoef[2])),
          crScale(_mm_set1_ps(m.crScale)),
          cbScale(_mm_set1_ps(m.cbScale)),
          half(_mm_set1_ps(0.5f)),
          lumaMin(_mm_set1_ps(float(m.clipMin))),
          lumaMax(_mm_set1_ps(float(m.lumaMax))),
          offset(_mm_set1_ps(float(m.chromaOffset))),
          chromaMin(_mm_set1_pd(double(m.clipMin))),
          chromaMax(_mm_set1_pd(double(m.chromaMax))),
          chromaAdd(_mm_set1_pd(kDeep ? 0.5 : 128.5)) {}
  };
  static __m128i Chroma(const Constants& k, __m128 v) {
    if constexpr (kDeep) v = _mm_add_ps(k.offset, v);
    auto half = [&](__m128d d) {
      d = _mm_add_pd(d, k.chromaAdd);
      return _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(d, k.chromaMin), k.chromaMax));
    };
    const __m128i lo = half(_mm_cvtps_pd(v)), hi = half(_mm_cvtps_pd(_mm_movehl_ps(v, v)));
    return _mm_unpacklo_epi64(lo, hi);
  }
  static void Apply(const Constants& k, Quad* q) {
    const __m128 r = _mm_cvtepi32_ps(q->v[0]), g = _mm_cvtepi32_ps(q->v[1]), b = _mm_cvtepi32_ps(q->v[2]);
    const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(k.wG, g), _mm_mul_ps(k.wR, r)), _mm_mul_ps(k.wB, b));
    const __m128 luma = _mm_min_ps(_mm_max_ps(_mm_add_ps(y, k.half), k.lumaMin), k.lumaMax);
    q->v[0] = _mm_cvttps_epi32(luma);
    q->v[1] = Chroma(k, _mm_mul_ps(_mm_sub_ps(r, y), k.crScale));
    q->v[2] = Chroma(k, _mm_mul_ps(_mm_sub_ps(b, y), k.cbScale));
  }
};

// RGB to Y'CbCr in fixed point on 8-bit samples: 16-bit shifted components times 16-bit
// weights, the upper half of each 32-bit product, sums in 32 bits. Sixteen pixels a step,
// two halves of eight in 16-bit lanes.
struct RgbToYuvFixed8 {
  static constexpr int kPixels = 16;
  using Params = RgbToYuvParams;
  struct Constants {
    __m128i weight[3], pre[3], crPre, cbPre, crScale, cbScale, lumaShift, chromaShift;
    __m128i lumaRound, chromaRound, clipMin, lumaMax, chromaMax;
    // Blocks of the stage's kind (non-negative weights, pre-shifts that keep an 8-bit
    // component in 15 bits, sums below 2^16, chroma rounded by half its shift) run in
    // 16-bit lanes throughout, which gives the same codes.
    bool narrow;
    __m128i lumaRound16, chromaHalfShift;
    explicit Constants(const RgbToYuvParams& m) {
      int64_t largestSum = m.lumaRound;
      narrow = m.lumaRound >= 0 && m.lumaShift >= 0 && m.lumaShift < 16;
      for (int c = 0; c < 3; ++c) {
        weight[c] = _mm_set1_epi16(int16_t(m.lumaCoefFixed[c]));
        pre[c] = _mm_cvtsi32_si128(m.lumaPreShift[c]);
        narrow = narrow && m.lumaCoefFixed[c] >= 0 && m.lumaCoefFixed[c] < 32768 && m.lumaPreShift[c] >= 0 &&
                 m.lumaPreShift[c] < 8;
        if (narrow) largestSum += (int64_t(255) << m.lumaPreShift[c]) * m.lumaCoefFixed[c] >> 16;
      }
      narrow = narrow && largestSum < 65536 && (largestSum >> m.lumaShift) < 32768 && m.chromaShift >= 2 &&
               m.chromaShift < 16 && m.chromaRound == 1 << (m.chromaShift - 1);
      lumaRound16 = _mm_set1_epi16(int16_t(m.lumaRound));
      chromaHalfShift = _mm_cvtsi32_si128(narrow ? m.chromaShift - 1 : 0);
      crPre = _mm_cvtsi32_si128(m.crPreShift), cbPre = _mm_cvtsi32_si128(m.cbPreShift);
      crScale = _mm_set1_epi16(int16_t(m.crScaleFixed)), cbScale = _mm_set1_epi16(int16_t(m.cbScaleFixed));
      lumaShift = _mm_cvtsi32_si128(m.lumaShift), chromaShift = _mm_cvtsi32_si128(m.chromaShift);
      lumaRound = _mm_set1_epi32(m.lumaRound), chromaRound = _mm_set1_epi32(m.chromaRound);
      clipMin = _mm_set1_epi16(int16_t(m.clipMin)), lumaMax = _mm_set1_epi16(int16_t(m.lumaMax));
      chromaMax = _mm_set1_epi16(int16_t(m.chromaMax));
    }
  };
  // The upper 16 bits of the 32-bit product of an unsigned 16-bit value and a signed 16-bit
  // weight, formed in unsigned 32-bit arithmetic.
  static __m128i ProductHigh(__m128i x, __m128i weight) {
    return _mm_add_epi16(_mm_mulhi_epi16(x, weight), _mm_and_si128(_mm_srai_epi16(x, 15), weight));
  }
  // The low 16 bits of each 32-bit lane, sign-extended.
  static __m128i Int16Of(__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); }
  // Eight pixels of two quads; the results are clamped in 16-bit lanes (every limit of an
  // 8-bit block lies in 0 .. 255) and widened back.
  static void Half(const Constants& k, Quad& a, Quad& b) {
    const __m128i zero = _mm_setzero_si128(), word = _mm_set1_epi32(0xFFFF), code128 = _mm_set1_epi32(128);
    const __m128i r = _mm_packs_epi32(a.v[0], b.v[0]), g = _mm_packs_epi32(a.v[1], b.v[1]);
    const __m128i bl = _mm_packs_epi32(a.v[2], b.v[2]);
    const __m128i tr = ProductHigh(_mm_sll_epi16(r, k.pre[0]), k.weight[0]);
    const __m128i tg = ProductHigh(_mm_sll_epi16(g, k.pre[1]), k.weight[1]);
    const __m128i tb = ProductHigh(_mm_sll_epi16(bl, k.pre[2]), k.weight[2]);
    const __m128i sumLo =
        _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(tr, zero), _mm_unpacklo_epi16(tg, zero)),
                      _mm_add_epi32(k.lumaRound, _mm_unpacklo_epi16(tb, zero)));
    const __m128i sumHi =
        _mm_add_epi32(_mm_add_epi32(_mm_unpackhi_epi16(tr, zero), _mm_unpackhi_epi16(tg, zero)),
                      _mm_add_epi32(k.lumaRound, _mm_unpackhi_epi16(tb, zero)));
    // Y as 16-bit codes 0 .. 65535: wrapped for the differences, saturated for the clamp.
    const __m128i yLo = _mm_and_si128(_mm_sra_epi32(sumLo, k.lumaShift), word);
    const __m128i yHi = _mm_and_si128(_mm_sra_epi32(sumHi, k.lumaShift), word);
    const __m128i y16 = _mm_packs_epi32(Int16Of(yLo), Int16Of(yHi));
    const __m128i y = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(yLo, yHi), k.clipMin), k.lumaMax);
    auto chroma = [&](__m128i component, __m128i shift, __m128i scale) {
      const __m128i product = _mm_mulhi_epi16(_mm_sll_epi16(_mm_sub_epi16(component, y16), shift), scale);
      const __m128i sign = _mm_srai_epi16(product, 15);
      auto finish = [&](__m128i wide) {
        return Int16Of(
            _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(wide, k.chromaRound), k.chromaShift), code128));
      };
      const __m128i v = _mm_packs_epi32(finish(_mm_unpacklo_epi16(product, sign)),
                                        finish(_mm_unpackhi_epi16(product, sign)));
      return _mm_min_epi16(_mm_max_epi16(v, k.clipMin), k.chromaMax);
    };
    const __m128i cr = chroma(r, k.crPre, k.crScale), cb = chroma(bl, k.cbPre, k.cbScale);
    a.v[0] = _mm_unpacklo_epi16(y, zero), b.v[0] = _mm_unpackhi_epi16(y, zero);
    a.v[1] = _mm_unpacklo_epi16(cr, zero), b.v[1] = _mm_unpackhi_epi16(cr, zero);
    a.v[2] = _mm_unpacklo_epi16(cb, zero), b.v[2] = _mm_unpackhi_epi16(cb, zero);
  }
  // The same codes in 16-bit lanes, for the blocks that allow it: the weights and the sums are
  // non-negative and below 2^16, and (p + 2^(s-1)) >> s is ((p >> (s-1)) + 1) >> 1.
  static void NarrowHalf(const Constants& k, Quad& a, Quad& b) {
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1), code128 = _mm_set1_epi16(128);
    const __m128i r = _mm_packs_epi32(a.v[0], b.v[0]), g = _mm_packs_epi32(a.v[1], b.v[1]);
    const __m128i bl = _mm_packs_epi32(a.v[2], b.v[2]);
    const __m128i sum = _mm_add_epi16(
        _mm_add_epi16(_mm_mulhi_epu16(_mm_sll_epi16(r, k.pre[0]), k.weight[0]),
                      _mm_mulhi_epu16(_mm_sll_epi16(g, k.pre[1]), k.weight[1])),
        _mm_add_epi16(k.lumaRound16, _mm_mulhi_epu16(_mm_sll_epi16(bl, k.pre[2]), k.weight[2])));
    const __m128i y16 = _mm_srl_epi16(sum, k.lumaShift);
    const __m128i y = _mm_min_epi16(_mm_max_epi16(y16, k.clipMin), k.lumaMax);
    auto chroma = [&](__m128i component, __m128i shift, __m128i scale) {
      const __m128i product = _mm_mulhi_epi16(_mm_sll_epi16(_mm_sub_epi16(component, y16), shift), scale);
      const __m128i v = _mm_add_epi16(
          _mm_srai_epi16(_mm_add_epi16(_mm_sra_epi16(product, k.chromaHalfShift), one), 1), code128);
      return _mm_min_epi16(_mm_max_epi16(v, k.clipMin), k.chromaMax);
    };
    const __m128i cr = chroma(r, k.crPre, k.crScale), cb = chroma(bl, k.cbPre, k.cbScale);
    a.v[0] = _mm_unpacklo_epi16(y, zero), b.v[0] = _mm_unpackhi_epi16(y, zero);
    a.v[1] = _mm_unpacklo_epi16(cr, zero), b.v[1] = _mm_unpackhi_epi16(cr, zero);
    a.v[2] = _mm_unpacklo_epi16(cb, zero), b.v[2] = _mm_unpackhi_epi16(cb, zero);
  }
  static void Apply(const Constants& k, Quad* q) {
    if (k.narrow) {
      NarrowHalf(k, q[0], q[1]);
      NarrowHalf(k, q[2], q[3]);
    } else {
      Half(k, q[0], q[1]);
      Half(k, q[2], q[3]);
    }
  }
};

// RGB to Y'CbCr in fixed point on deep samples: 32-bit shifted components, the upper half of
// 64-bit products, sums modulo 2^32.
struct RgbToYuvFixedDeep {
  static constexpr int kPixels = 4;
  using Params = RgbToYuvParams;
  struct Constants {
    __m128i weight[3], pre[3], crPre, cbPre, crScale, cbScale, lumaShift, chromaShift;
    __m128i lumaRound, chromaRound, clipMin, lumaMax, chromaMax, chromaOffset;
    bool negative[3], crNegative, cbNegative;
    explicit Constants(const RgbToYuvParams& m) {
      for (int c = 0; c < 3; ++c) {
        weight[c] = _mm_set1_epi32(m.lumaCoefFixed[c]);
        pre[c] = _mm_cvtsi32_si128(m.lumaPreShift[c] & 31);
        negative[c] = m.lumaCoefFixed[c] < 0;
      }
      crPre = _mm_cvtsi32_si128(m.crPreShift & 31), cbPre = _mm_cvtsi32_si128(m.cbPreShift & 31);
      crScale = _mm_set1_epi32(m.crScaleFixed), cbScale = _mm_set1_epi32(m.cbScaleFixed);
      crNegative = m.crScaleFixed < 0, cbNegative = m.cbScaleFixed < 0;
      lumaShift = _mm_cvtsi32_si128(m.lumaShift & 31), chromaShift = _mm_cvtsi32_si128(m.chromaShift & 31);
      lumaRound = _mm_set1_epi32(m.lumaRound), chromaRound = _mm_set1_epi32(m.chromaRound);
      clipMin = _mm_set1_epi32(m.clipMin), lumaMax = _mm_set1_epi32(m.lumaMax);
      chromaMax = _mm_set1_epi32(m.chromaMax), chromaOffset = _mm_set1_epi32(m.chromaOffset);
    }
  };
  static void Apply(const Constants& k, Quad* q) {
    __m128i t[3];
    for (int c = 0; c < 3; ++c)
      t[c] = MulHighUS32(_mm_sll_epi32(q->v[c], k.pre[c]), k.weight[c], k.negative[c]);
    const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(t[0], k.lumaRound), t[1]), t[2]);
    const __m128i y = _mm_srl_epi32(sum, k.lumaShift);
    auto chroma = [&](__m128i component, __m128i pre, __m128i scale, bool negative) {
      const __m128i d = _mm_sll_epi32(_mm_sub_epi32(component, y), pre);
      const __m128i product = MulHighS32(d, scale, negative);
      const __m128i v =
          _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(product, k.chromaRound), k.chromaShift), k.chromaOffset);
      return Clamp32(v, k.clipMin, k.chromaMax);
    };
    q->v[1] = chroma(q->v[0], k.crPre, k.crScale, k.crNegative);
    q->v[2] = chroma(q->v[2], k.cbPre, k.cbScale, k.cbNegative);
    q->v[0] = Clamp32(y, k.clipMin, k.lumaMax);
  }
};

// Y'CbCr to RGB in float: R = (c Cr + Y) + h, G = ((c Cb + Y) + c Cr) + h, B = (Y + c Cb) + h
// with chroma centred on the block's offset. Integer output adds one half and truncates
// after the clamp; float output (kFraction) clamps and divides by 255.
template <bool kFraction>
struct YuvToRgbFloat {
  static constexpr int kPixels = 4;
  using Params = YuvToRgbParams;
  struct Constants {
    __m128 crToR, cbToG, crToG, cbToB, offset, rounding, lo, hi;
    __m128i fourth;
    explicit Constants(const YuvToRgbParams& m)
        : crToR(_mm_set1_ps(m.crToR)),
          cbToG(_mm_set1_ps(m.cbToG)),
          crToG(_mm_set1_ps(m.crToG)),
          cbToB(_mm_set1_ps(m.cbToB)),
          offset(_mm_set1_ps(m.chromaOffset)),
          rounding(_mm_set1_ps(kFraction ? 0.0f : 0.5f)),
          lo(_mm_set1_ps(float(m.clipMin))),
          hi(_mm_set1_ps(float(m.clipMax))) {}
  };
  static __m128i Out(const Constants& k, __m128 v) {
    const __m128 clipped = _mm_min_ps(_mm_max_ps(v, k.lo), k.hi);
    if constexpr (kFraction) return _mm_castps_si128(_mm_div_ps(clipped, _mm_set1_ps(255.0f)));
    return _mm_cvttps_epi32(clipped);
  }
  static void Apply(const Constants& k, Quad* q) {
    const __m128 y = _mm_cvtepi32_ps(q->v[0]);
    const __m128 cr = _mm_sub_ps(_mm_cvtepi32_ps(q->v[1]), k.offset);
    const __m128 cb = _mm_sub_ps(_mm_cvtepi32_ps(q->v[2]), k.offset);
    const __m128 r = _mm_add_ps(_mm_add_ps(_mm_mul_ps(k.crToR, cr), y), k.rounding);
    const __m128 g =
        _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(k.cbToG, cb), y), _mm_mul_ps(k.crToG, cr)), k.rounding);
    const __m128 b = _mm_add_ps(_mm_add_ps(y, _mm_mul_ps(k.cbToB, cb)), k.rounding);
    q->v[0] = Out(k, r), q->v[1] = Out(k, g), q->v[2] = Out(k, b);
  }
};

// Y'CbCr to RGB in fixed point on 8-bit samples: centred chroma shifted into 16 bits, times
// 16-bit weights, the upper half of each product; sums in 32 bits. Sixteen pixels a step.
struct YuvToRgbFixed8 {
  static constexpr int kPixels = 16;
  using Params = YuvToRgbParams;
  struct Constants {
    __m128i crToR, cbToG, crToG, cbToB, crToRPre, cbToGPre, crToGPre, cbToBPre;
    __m128i rShift, gShift, bShift, rRound, gRound, bRound, clipMin, clipMax;
    explicit Constants(const YuvToRgbParams& m) {
      crToR = _mm_set1_epi16(int16_t(m.crToRFixed)), cbToG = _mm_set1_epi16(int16_t(m.cbToGFixed));
      crToG = _mm_set1_epi16(int16_t(m.crToGFixed)), cbToB = _mm_set1_epi16(int16_t(m.cbToBFixed));
      crToRPre = _mm_cvtsi32_si128(m.crToRPreShift), cbToGPre = _mm_cvtsi32_si128(m.cbToGPreShift);
      crToGPre = _mm_cvtsi32_si128(m.crToGPreShift), cbToBPre = _mm_cvtsi32_si128(m.cbToBPreShift);
      rShift = _mm_cvtsi32_si128(m.rShift), gShift = _mm_cvtsi32_si128(m.gShift);
      bShift = _mm_cvtsi32_si128(m.bShift);
      rRound = _mm_set1_epi32(m.rRound), gRound = _mm_set1_epi32(m.gRound), bRound = _mm_set1_epi32(m.bRound);
      clipMin = _mm_set1_epi32(m.clipMin), clipMax = _mm_set1_epi32(m.clipMax);
      // A product of a 16-bit value and a weight w is at most 2^15 |w| / 2^16 in magnitude; when the
      // sums of every channel, with their rounding and Y, stay inside 16 bits, all runs in 16 bits.
      auto bound = [](int32_t w) { return (int64_t(32768) * (w < 0 ? -int64_t(w) : w) >> 16) + 1; };
      auto fits = [](int64_t terms, int32_t round, int32_t shift) {
        return round >= 0 && shift >= 0 && shift < 16 && terms + round + 255 < 32768;
      };
      narrow = fits(bound(m.crToRFixed), m.rRound, m.rShift) &&
               fits(bound(m.cbToBFixed), m.bRound, m.bShift) &&
               fits(bound(m.cbToGFixed) + bound(m.crToGFixed), m.gRound, m.gShift) && m.clipMin >= 0 &&
               m.clipMax < 32768 && m.clipMin <= m.clipMax;
      rRound16 = _mm_set1_epi16(int16_t(m.rRound)), gRound16 = _mm_set1_epi16(int16_t(m.gRound));
      bRound16 = _mm_set1_epi16(int16_t(m.bRound));
      clipMin16 = _mm_set1_epi16(int16_t(m.clipMin)), clipMax16 = _mm_set1_epi16(int16_t(m.clipMax));
    }
    bool narrow;
    __m128i rRound16, gRound16, bRound16, clipMin16, clipMax16;
  };
  static void NarrowHalf(const Constants& k, Quad& a, Quad& b) {
    const __m128i code128 = _mm_set1_epi16(128), zero = _mm_setzero_si128();
    const __m128i y = _mm_packs_epi32(a.v[0], b.v[0]);
    const __m128i cr = _mm_sub_epi16(_mm_packs_epi32(a.v[1], b.v[1]), code128);
    const __m128i cb = _mm_sub_epi16(_mm_packs_epi32(a.v[2], b.v[2]), code128);
    const __m128i pR = _mm_mulhi_epi16(_mm_sll_epi16(cr, k.crToRPre), k.crToR);
    const __m128i pGb = _mm_mulhi_epi16(_mm_sll_epi16(cb, k.cbToGPre), k.cbToG);
    const __m128i pGr = _mm_mulhi_epi16(_mm_sll_epi16(cr, k.crToGPre), k.crToG);
    const __m128i pB = _mm_mulhi_epi16(_mm_sll_epi16(cb, k.cbToBPre), k.cbToB);
    auto finish = [&](__m128i sum, __m128i round, __m128i shift) {
      const __m128i v = _mm_add_epi16(_mm_sra_epi16(_mm_add_epi16(sum, round), shift), y);
      return _mm_min_epi16(_mm_max_epi16(v, k.clipMin16), k.clipMax16);
    };
    const __m128i r = finish(pR, k.rRound16, k.rShift);
    const __m128i g = finish(_mm_add_epi16(pGb, pGr), k.gRound16, k.gShift);
    const __m128i bl = finish(pB, k.bRound16, k.bShift);
    a.v[0] = _mm_unpacklo_epi16(r, zero), b.v[0] = _mm_unpackhi_epi16(r, zero);
    a.v[1] = _mm_unpacklo_epi16(g, zero), b.v[1] = _mm_unpackhi_epi16(g, zero);
    a.v[2] = _mm_unpacklo_epi16(bl, zero), b.v[2] = _mm_unpackhi_epi16(bl, zero);
  }
  static void Half(const Constants& k, Quad& a, Quad& b) {
    const __m128i code128 = _mm_set1_epi32(128);
    const __m128i cr = _mm_packs_epi32(_mm_sub_epi32(a.v[1], code128), _mm_sub_epi32(b.v[1], code128));
    const __m128i cb = _mm_packs_epi32(_mm_sub_epi32(a.v[2], code128), _mm_sub_epi32(b.v[2], code128));
    const __m128i pR = _mm_mulhi_epi16(_mm_sll_epi16(cr, k.crToRPre), k.crToR);
    const __m128i pGb = _mm_mulhi_epi16(_mm_sll_epi16(cb, k.cbToGPre), k.cbToG);
    const __m128i pGr = _mm_mulhi_epi16(_mm_sll_epi16(cr, k.crToGPre), k.crToG);
    const __m128i pB = _mm_mulhi_epi16(_mm_sll_epi16(cb, k.cbToBPre), k.cbToB);
    Quad* out[2] = {&a, &b};
    for (int h = 0; h < 2; ++h) {
      auto widen = [&](__m128i v) {
        return _mm_srai_epi32(h ? _mm_unpackhi_epi16(v, v) : _mm_unpacklo_epi16(v, v), 16);
      };
      const __m128i y = out[h]->v[0];
      const __m128i r = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(widen(pR), k.rRound), k.rShift), y);
      const __m128i g = _mm_add_epi32(
          _mm_sra_epi32(_mm_add_epi32(_mm_add_epi32(widen(pGb), widen(pGr)), k.gRound), k.gShift), y);
      const __m128i bl = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(widen(pB), k.bRound), k.bShift), y);
      out[h]->v[0] = Clamp32(r, k.clipMin, k.clipMax);
      out[h]->v[1] = Clamp32(g, k.clipMin, k.clipMax);
      out[h]->v[2] = Clamp32(bl, k.clipMin, k.clipMax);
    }
  }
  static void Apply(const Constants& k, Quad* q) {
    if (k.narrow) {
      NarrowHalf(k, q[0], q[1]);
      NarrowHalf(k, q[2], q[3]);
    } else {
      Half(k, q[0], q[1]);
      Half(k, q[2], q[3]);
    }
  }
};

// Y'CbCr to RGB in fixed point on deep samples: centred chroma shifted in 32 bits, the
// upper half of signed 64-bit products.
struct YuvToRgbFixedDeep {
  static constexpr int kPixels = 4;
  using Params = YuvToRgbParams;
  struct Constants {
    __m128i crToR, cbToG, crToG, cbToB, crToRPre, cbToGPre, crToGPre, cbToBPre;
    __m128i rShift, gShift, bShift, rRound, gRound, bRound, clipMin, clipMax, offset;
    bool crToRNegative, cbToGNegative, crToGNegative, cbToBNegative;
    explicit Constants(const YuvToRgbParams& m) {
      crToR = _mm_set1_epi32(m.crToRFixed), cbToG = _mm_set1_epi32(m.cbToGFixed);
      crToG = _mm_set1_epi32(m.crToGFixed), cbToB = _mm_set1_epi32(m.cbToBFixed);
      crToRNegative = m.crToRFixed < 0, cbToGNegative = m.cbToGFixed < 0;
      crToGNegative = m.crToGFixed < 0, cbToBNegative = m.cbToBFixed < 0;
      crToRPre = _mm_cvtsi32_si128(m.crToRPreShift & 31), cbToGPre = _mm_cvtsi32_si128(m.cbToGPreShift & 31);
      crToGPre = _mm_cvtsi32_si128(m.crToGPreShift & 31), cbToBPre = _mm_cvtsi32_si128(m.cbToBPreShift & 31);
      rShift = _mm_cvtsi32_si128(m.rShift), gShift = _mm_cvtsi32_si128(m.gShift);
      bShift = _mm_cvtsi32_si128(m.bShift);
      rRound = _mm_set1_epi32(m.rRound), gRound = _mm_set1_epi32(m.gRound), bRound = _mm_set1_epi32(m.bRound);
      clipMin = _mm_set1_epi32(m.clipMin), clipMax = _mm_set1_epi32(m.clipMax);
      offset = _mm_set1_epi32(int32_t(m.chromaOffset));
    }
  };
  static void Apply(const Constants& k, Quad* q) {
    const __m128i y = q->v[0];
    const __m128i cr = _mm_sub_epi32(q->v[1], k.offset), cb = _mm_sub_epi32(q->v[2], k.offset);
    const __m128i pR = MulHighS32(_mm_sll_epi32(cr, k.crToRPre), k.crToR, k.crToRNegative);
    const __m128i pGb = MulHighS32(_mm_sll_epi32(cb, k.cbToGPre), k.cbToG, k.cbToGNegative);
    const __m128i pGr = MulHighS32(_mm_sll_epi32(cr, k.crToGPre), k.crToG, k.crToGNegative);
    const __m128i pB = MulHighS32(_mm_sll_epi32(cb, k.cbToBPre), k.cbToB, k.cbToBNegative);
    const __m128i r = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(pR, k.rRound), k.rShift), y);
    const __m128i g =
        _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(_mm_add_epi32(pGb, pGr), k.gRound), k.gShift), y);
    const __m128i b = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(pB, k.bRound), k.bShift), y);
    q->v[0] = Clamp32(r, k.clipMin, k.clipMax);
    q->v[1] = Clamp32(g, k.clipMin, k.clipMax);
    q->v[2] = Clamp32(b, k.clipMin, k.clipMax);
  }
};

// Y32F floats to integer Y'CbCr: each component scaled, moved by its store offset, bounded
// and truncated. The bound comes first, so samples outside 0 .. 1 cannot wrap; a sample that
// is not a number gives the lower bound (MAXPS returns its second operand for a NaN lane).
struct FromY32F {
  static constexpr int kPixels = 4;
  using Params = YuvToYuvParams;
  struct Constants {
    __m128 lumaSpan, chromaSpan, lumaOffset, chromaOffset, lumaLower, lumaUpper, chromaLower, chromaUpper;
    explicit Constants(const YuvToYuvParams& m)
        : lumaSpan(_mm_set1_ps(m.lumaSpan)),
          chromaSpan(_mm_set1_ps(m.chromaSpan)),
          lumaOffset(_mm_set1_ps(m.lumaStoreOffset)),
          chromaOffset(_mm_set1_ps(m.chromaStoreOffset)),
          lumaLower(_mm_set1_ps(m.lumaLower)),
          lumaUpper(_mm_set1_ps(m.lumaUpper)),
          chromaLower(_mm_set1_ps(m.chromaLower)),
          chromaUpper(_mm_set1_ps(m.chromaUpper)) {}
  };
  static void Apply(const Constants& k, Quad* q) {
    auto code = [](__m128i f, __m128 span, __m128 offset, __m128 lower, __m128 upper) {
      const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_castsi128_ps(f), span), offset);
      return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, lower), upper));
    };
    q->v[0] = code(q->v[0], k.lumaSpan, k.lumaOffset, k.lumaLower, k.lumaUpper);
    q->v[1] = code(q->v[1], k.chromaSpan, k.chromaOffset, k.chromaLower, k.chromaUpper);
    q->v[2] = code(q->v[2], k.chromaSpan, k.chromaOffset, k.chromaLower, k.chromaUpper);
  }
};

// Integer Y'CbCr to Y32F floats: (code - zero) / span, bounded to 0 .. 1 for luma and
// -0.5 .. 0.5 for chroma.
struct ToY32F {
  static constexpr int kPixels = 4;
  using Params = YuvToYuvParams;
  struct Constants {
    __m128 lumaZero, chromaZero, lumaSpan, chromaSpan;
    explicit Constants(const YuvToYuvParams& m)
        : lumaZero(_mm_set1_ps(m.lumaZero)),
          chromaZero(_mm_set1_ps(m.chromaZero)),
          lumaSpan(_mm_set1_ps(m.lumaSpan)),
          chromaSpan(_mm_set1_ps(m.chromaSpan)) {}
  };
  static void Apply(const Constants& k, Quad* q) {
    auto value = [](__m128i c, __m128 zero, __m128 span, float lower, float upper) {
      const __m128 v = _mm_div_ps(_mm_sub_ps(_mm_cvtepi32_ps(c), zero), span);
      return _mm_castps_si128(Bound(v, _mm_set1_ps(lower), _mm_set1_ps(upper)));
    };
    q->v[0] = value(q->v[0], k.lumaZero, k.lumaSpan, 0.0f, 1.0f);
    q->v[1] = value(q->v[1], k.chromaZero, k.chromaSpan, -0.5f, 0.5f);
    q->v[2] = value(q->v[2], k.chromaZero, k.chromaSpan, -0.5f, 0.5f);
  }
};

}  // namespace tvh::colour::simd::sse2
