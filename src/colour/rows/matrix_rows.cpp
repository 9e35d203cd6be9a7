// Reference rows of the colour matrices between RGB and Y'CbCr 4:4:4 in floating point,
// and the rows between Y32F floats and integer Y'CbCr. Each row is an instance over the
// RGB layout traits and the sample type of the planar Y'CbCr side.
#include "colour/rows/matrix_rows.h"

#include <type_traits>

#include "colour/rows/reference_rows.h"
#include "colour/rows/rgb_layouts.h"

namespace tvh::colour {

namespace {

// B32F components reduced to 8-bit codes with rounding, for the matrix rows.
struct LayoutB32FCodes {
  // The test against 255 comes first and is negated so that a value that is not a number never
  // reaches the integer conversion, whose result would be undefined. 0.5 gives 127.5 + 0.5 = 128.
  static uint32_t ToCode(float f) {
    const float v = f * 255.0f + 0.5f;
    if (!(v < 255.0f)) return 255;  // also not a number
    if (v < 0.0f) return 0;
    return uint32_t(v);
  }
  // A pixel is four floats in the order B, G, R and a fourth that is not read; alpha is reported
  // as 255. The namespace is spelled out because this member hides the free Load.
  static Rgba Load(const uint8_t* const* lines, int32_t i) {
    const uint8_t* p = lines[0] + 16 * i;
    return {ToCode(tvh::colour::Load<float>(p, 2)), ToCode(tvh::colour::Load<float>(p, 1)),
            ToCode(tvh::colour::Load<float>(p, 0)), 255};
  }
};

// Luma is the weighted sum of R, G and B; chroma is the scaled difference R - Y or B - Y, taken
// from the unrounded sum. No black offset is added, so RGB 0, 0, 0 gives luma 0 before the clip.
// The output planes are Y, Cr, Cb, the order in which YuvToRgbAt reads them.
template <typename From, typename T>
void RgbToYuvFloatRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const RgbToYuvParams& m = *static_cast<const RgbToYuvParams*>(p);
  constexpr bool kDeep = sizeof(T) == 2;
  for (int32_t i = 0; i < count; ++i) {
    const Rgba c = From::Load(src, i);
    const float r = float(c.r), g = float(c.g), b = float(c.b);
    const float y = (m.lumaCoef[1] * g + m.lumaCoef[0] * r) + m.lumaCoef[2] * b;
    auto chroma = [&](float difference, float scale) {
      // The 8-bit form has its centre built in, as 128 plus the rounding half, while deep samples
      // take theirs from chromaOffset. If the weights sum to 1, a grey pixel has a difference near
      // 0 and lands on 128. The clip below precedes the integer conversion, which therefore stays
      // in range.
      double v = kDeep ? double(float(m.chromaOffset) + difference * scale) + 0.5
                       : double(difference * scale) + 128.5;
      v = v < m.clipMin ? m.clipMin : (v > m.chromaMax ? m.chromaMax : v);
      return T(int32_t(v));
    };
    float luma = y + 0.5f;
    luma = luma < float(m.clipMin) ? float(m.clipMin) : (luma > float(m.lumaMax) ? float(m.lumaMax) : luma);
    Store<T>(dst[0], i, T(int32_t(luma)));
    Store<T>(dst[1], i, chroma(r - y, m.crScale));
    Store<T>(dst[2], i, chroma(b - y, m.cbScale));
  }
}

struct Rgbf {
  float r, g, b;
};

// Applies the inverse matrix to one sample without clipping, so components can be negative or
// above the top level. Only Cr and Cb are centred; luma goes in as stored. The caller that
// truncates to integers passes 0.5 as rounding, the one that writes floats passes 0.
template <typename T>
Rgbf YuvToRgbAt(const YuvToRgbParams& m, const uint8_t* const* src, int32_t i, float rounding) {
  const float y = float(Load<T>(src[0], i));
  const float cr = float(Load<T>(src[1], i)) - m.chromaOffset;
  const float cb = float(Load<T>(src[2], i)) - m.chromaOffset;
  return {(m.crToR * cr + y) + rounding, ((m.cbToG * cb + y) + m.crToG * cr) + rounding,
          (y + m.cbToB * cb) + rounding};
}

// YuvToRgbAt has already added the rounding half, so clipping and truncating finish the rounding:
// 99.6 arrives as 100.1 and is stored as 100.
template <typename To, typename T>
void YuvToRgbFloatRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const YuvToRgbParams& m = *static_cast<const YuvToRgbParams*>(p);
  const float lo = float(m.clipMin), hi = float(m.clipMax);
  auto clip = [&](float v) { return uint32_t(int32_t(v < lo ? lo : (v > hi ? hi : v))); };
  for (int32_t i = 0; i < count; ++i) {
    const Rgbf v = YuvToRgbAt<T>(m, src, i, 0.5f);
    // PackedYuvToRgbRow later replaces this value with the alpha of the source pixel.
    const uint32_t fourth = std::is_same_v<To, LayoutBGR4> ? 0 : 255;
    To::Store(dst, i, Rgba{clip(v.r), clip(v.g), clip(v.b), fourth});
  }
}

// The limits are 8-bit code levels, so the clip has to come before the division by 255. No
// rounding half is added because the result stays fractional.
void I444ToB32FRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const YuvToRgbParams& m = *static_cast<const YuvToRgbParams*>(p);
  const float lo = float(m.clipMin), hi = float(m.clipMax);
  auto clip = [&](float v) { return v < lo ? lo : (v > hi ? hi : v); };
  for (int32_t i = 0; i < count; ++i) {
    const Rgbf v = YuvToRgbAt<uint8_t>(m, src, i, 0.0f);
    uint8_t* d = dst[0] + 16 * i;
    Store<float>(d, 0, clip(v.b) / 255.0f);
    Store<float>(d, 1, clip(v.g) / 255.0f);
    Store<float>(d, 2, clip(v.r) / 255.0f);
    Store<float>(d, 3, 1.0f);
  }
}

float Bound(float v, float lower, float upper) {
  if (v < lower) return lower;
  return v < upper ? v : upper;  // not a number gives the upper bound
}

// A level of a Y32F sample: not a number gives the lower bound.
float BoundLevel(float v, float lower, float upper) {
  return v > lower ? (v < upper ? v : upper) : lower;
}

// A Y32F pixel holds Cr, Cb, Y and a constant 1, with chroma in -0.5..0.5 and luma in 0..1. With
// chromaZero 128 and chromaSpan 224, sample 240 gives 112 / 224 = 0.5, and 250 is held at 0.5 as
// well. Both spans must be nonzero.
template <typename T>
void ToY32FRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const YuvToYuvParams& m = *static_cast<const YuvToYuvParams*>(p);
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* d = dst[0] + 16 * i;
    Store<float>(d, 0, Bound((float(Load<T>(src[1], i)) - m.chromaZero) / m.chromaSpan, -0.5f, 0.5f));
    Store<float>(d, 1, Bound((float(Load<T>(src[2], i)) - m.chromaZero) / m.chromaSpan, -0.5f, 0.5f));
    Store<float>(d, 2, Bound((float(Load<T>(src[0], i)) - m.lumaZero) / m.lumaSpan, 0.0f, 1.0f));
    Store<float>(d, 3, 1.0f);
  }
}

// The reverse of ToY32FRow. The integer conversion truncates, so any rounding half has to be part
// of the store offsets: luma 0.5 with span 219 and offset 16.5 gives 126. BoundLevel runs first so
// that the conversion sees a number within the limits.
template <typename T>
void FromY32FRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const YuvToYuvParams& m = *static_cast<const YuvToYuvParams*>(p);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* s = src[0] + 16 * i;
    const float cr = Load<float>(s, 0) * m.chromaSpan + m.chromaStoreOffset;
    const float cb = Load<float>(s, 1) * m.chromaSpan + m.chromaStoreOffset;
    const float y = Load<float>(s, 2) * m.lumaSpan + m.lumaStoreOffset;
    Store<T>(dst[0], i, T(int32_t(BoundLevel(y, m.lumaLower, m.lumaUpper))));
    Store<T>(dst[1], i, T(int32_t(BoundLevel(cr, m.chromaLower, m.chromaUpper))));
    Store<T>(dst[2], i, T(int32_t(BoundLevel(cb, m.chromaLower, m.chromaUpper))));
  }
}

// Fixed point, 8-bit samples: 16-bit shifted operands, 32-bit products.
template <typename From>
void RgbToI444FixedRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const RgbToYuvParams& m = *static_cast<const RgbToYuvParams*>(p);
  // Luma operands are never negative, so all 16 bits are usable. 200 << 8 = 51200, times 19595 and
  // >> 16, gives 15308; with lumaRound 128 and lumaShift 8 this term alone becomes 60, which is
  // 200 * 0.299 rounded.
  auto term = [&](uint32_t c, int k) {
    const uint32_t shifted = (c << m.lumaPreShift[k]) & 0xFFFF;
    return uint32_t(shifted * uint32_t(m.lumaCoefFixed[k])) >> 16;
  };
  auto clip = [&](int32_t v, int32_t top) { return v < m.clipMin ? m.clipMin : (v > top ? top : v); };
  for (int32_t i = 0; i < count; ++i) {
    const Rgba c = From::Load(src, i);
    const uint32_t sum = term(c.r, 0) + term(c.g, 1) + uint32_t(m.lumaRound) + term(c.b, 2);
    // Chroma below uses this rounded luma before its clip, whereas the floating-point row keeps
    // the fraction, so the two can differ slightly. Clipping y here would change the chroma of
    // pixels whose luma lies outside the limits.
    const int32_t y = int32_t(uint16_t(int32_t(sum) >> m.lumaShift));
    auto chroma = [&](int32_t difference, int pre, int32_t scale) {
      // Differences are signed, which leaves one bit less than in term: 255 << 7 = 32640 still
      // fits, 255 << 8 would change sign.
      const int32_t d = int16_t(uint16_t(uint32_t(difference) << pre));
      const int32_t product = (d * scale) >> 16;
      return int32_t(int16_t(uint16_t(((product + m.chromaRound) >> m.chromaShift) + 128)));
    };
    dst[0][i] = uint8_t(clip(y, m.lumaMax));
    dst[1][i] = uint8_t(clip(chroma(int32_t(c.r) - y, m.crPreShift, m.crScaleFixed), m.chromaMax));
    dst[2][i] = uint8_t(clip(chroma(int32_t(c.b) - y, m.cbPreShift, m.cbScaleFixed), m.chromaMax));
  }
}

// Fixed point, deep samples: 32-bit shifted operands, the upper half of 64-bit products.
template <typename From>
void RgbToYuvDeepFixedRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const RgbToYuvParams& m = *static_cast<const RgbToYuvParams*>(p);
  auto term = [&](uint32_t c, int k) {
    // The shift works on 32 bits, so a full 16-bit sample allows a lumaPreShift of at most 16
    // before high bits are lost. The operand is widened as an unsigned number and stays positive
    // in the 64-bit product.
    const uint32_t shifted = c << m.lumaPreShift[k];
    return uint32_t((int64_t(shifted) * m.lumaCoefFixed[k]) >> 32);
  };
  auto clip = [&](int32_t v, int32_t top) { return v < m.clipMin ? m.clipMin : (v > top ? top : v); };
  for (int32_t i = 0; i < count; ++i) {
    const Rgba c = From::Load(src, i);
    const uint32_t sum = term(c.r, 0) + uint32_t(m.lumaRound) + term(c.g, 1) + term(c.b, 2);
    const int32_t y = int32_t(sum >> m.lumaShift);
    auto chroma = [&](int32_t difference, int pre, int32_t scale) {
      // A difference of 16-bit samples also needs a sign bit, so 15 is the largest shift that
      // holds 65535: 65535 << 15 = 2147450880.
      const int32_t d = int32_t(uint32_t(difference) << pre);
      const int32_t product = int32_t((int64_t(d) * scale) >> 32);
      // The centre comes from chromaOffset, not from a constant 128 as in the 8-bit row, because
      // it depends on the sample depth.
      return ((product + m.chromaRound) >> m.chromaShift) + m.chromaOffset;
    };
    Store<uint16_t>(dst[0], i, uint16_t(clip(y, m.lumaMax)));
    Store<uint16_t>(dst[1], i,
                    uint16_t(clip(chroma(int32_t(c.r) - y, m.crPreShift, m.crScaleFixed), m.chromaMax)));
    Store<uint16_t>(dst[2], i,
                    uint16_t(clip(chroma(int32_t(c.b) - y, m.cbPreShift, m.cbScaleFixed), m.chromaMax)));
  }
}

// The chroma terms are corrections in whole levels added to an unscaled luma. With Y 100, Cr 138,
// crToRPreShift 7, crToRFixed 22970, rRound 16 and rShift 5: 1280 * 22970 >> 16 = 448, (448 + 16)
// >> 5 = 14, so R = 114.
template <typename To>
void I444ToRgbFixedRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const YuvToRgbParams& m = *static_cast<const YuvToRgbParams*>(p);
  auto product = [](int32_t v, int pre, int32_t coefficient) {
    // Centred 8-bit chroma runs from -128 to 127, so shifts up to 8 keep it within 16 bits; a
    // larger one could wrap.
    return (int32_t(int16_t(uint16_t(uint32_t(v) << pre))) * coefficient) >> 16;
  };
  auto clip = [&](int32_t v) {
    return uint32_t(v < m.clipMin ? m.clipMin : (v > m.clipMax ? m.clipMax : v));
  };
  for (int32_t i = 0; i < count; ++i) {
    const int32_t y = src[0][i], cr = int32_t(src[1][i]) - 128, cb = int32_t(src[2][i]) - 128;
    const int32_t r = ((product(cr, m.crToRPreShift, m.crToRFixed) + m.rRound) >> m.rShift) + y;
    // Both chroma products are added before the common shift, so green is rounded once and the two
    // products must share one scale.
    const int32_t g = ((product(cb, m.cbToGPreShift, m.cbToGFixed) +
                        product(cr, m.crToGPreShift, m.crToGFixed) + m.gRound) >>
                       m.gShift) +
                      y;
    const int32_t b = ((product(cb, m.cbToBPreShift, m.cbToBFixed) + m.bRound) >> m.bShift) + y;
    const uint32_t fourth = std::is_same_v<To, LayoutBGR4> ? 0 : 255;
    To::Store(dst, i, Rgba{clip(r), clip(g), clip(b), fourth});
  }
}

// Same steps as I444ToRgbFixedRow with 32-bit operands and 64-bit products. The sums stay 64 bits
// wide up to the clip, so an extreme pixel reaches the limit instead of wrapping.
template <typename To>
void YuvToRgbDeepFixedRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const YuvToRgbParams& m = *static_cast<const YuvToRgbParams*>(p);
  const int32_t offset = int32_t(m.chromaOffset);
  auto product = [](int32_t v, int pre, int32_t coefficient) {
    return (int64_t(int32_t(uint32_t(v) << pre)) * coefficient) >> 32;
  };
  auto clip = [&](int64_t v) {
    return uint32_t(v < m.clipMin ? m.clipMin : (v > m.clipMax ? m.clipMax : v));
  };
  for (int32_t i = 0; i < count; ++i) {
    const int64_t y = Load<uint16_t>(src[0], i);
    const int32_t cr = int32_t(Load<uint16_t>(src[1], i)) - offset;
    const int32_t cb = int32_t(Load<uint16_t>(src[2], i)) - offset;
    const int64_t r = ((product(cr, m.crToRPreShift, m.crToRFixed) + m.rRound) >> m.rShift) + y;
    const int64_t g = ((product(cb, m.cbToGPreShift, m.cbToGFixed) +
                        product(cr, m.crToGPreShift, m.crToGFixed) + m.gRound) >>
                       m.gShift) +
                      y;
    const int64_t b = ((product(cb, m.cbToBPreShift, m.cbToBFixed) + m.bRound) >> m.bShift) + y;
    To::Store(dst, i, Rgba{clip(r), clip(g), clip(b), 0});
  }
}

// Packed Y'CbCr with alpha and packed RGB with alpha: A is carried over.
template <int kY, int kCb, int kCr, int kA>
struct PackedYuv {
  // The template arguments are byte positions within a four-byte pixel: PackedVUYA finds Cr, Cb,
  // Y, A in bytes 0 to 3, PackedAYUV finds A, Y, Cb, Cr.
  static void Load(const uint8_t* p, int32_t* y, int32_t* cb, int32_t* cr, uint32_t* a) {
    *y = p[kY], *cb = p[kCb], *cr = p[kCr], *a = p[kA];
  }
  static void Store(uint8_t* p, int32_t y, int32_t cb, int32_t cr, uint32_t a) {
    p[kY] = uint8_t(y), p[kCb] = uint8_t(cb), p[kCr] = uint8_t(cr), p[kA] = uint8_t(a);
  }
};
using PackedVUYA = PackedYuv<2, 1, 0, 3>;
using PackedAYUV = PackedYuv<1, 2, 3, 0>;

// Runs the planar row on one pixel at a time through one-byte planes, so packed and planar output
// agree for the same parameters. The pixel is also loaded here because the planar rows do not hand
// on alpha.
template <typename From, typename To, bool kFixed>
void RgbToPackedYuvRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  uint8_t y[1], cr[1], cb[1];
  // Must keep the order Y, Cr, Cb that the planar rows write, although To::Store takes Cb before
  // Cr.
  uint8_t* planes[3] = {y, cr, cb};
  for (int32_t i = 0; i < count; ++i) {
    const Rgba c = From::Load(src, i);
    const uint8_t* pixel[1] = {src[0] + 4 * size_t(i)};
    if (kFixed) {
      RgbToI444FixedRow<From>(planes, pixel, 1, p);
    } else {
      RgbToYuvFloatRow<From, uint8_t>(planes, pixel, 1, p);
    }
    To::Store(dst[0] + 4 * size_t(i), y[0], cb[0], cr[0], c.a);
  }
}

template <typename From, typename To, bool kFixed>
void PackedYuvToRgbRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  for (int32_t i = 0; i < count; ++i) {
    int32_t y, cb, cr;
    uint32_t a;
    From::Load(src[0] + 4 * size_t(i), &y, &cb, &cr, &a);
    const uint8_t py[1] = {uint8_t(y)}, pcr[1] = {uint8_t(cr)}, pcb[1] = {uint8_t(cb)};
    const uint8_t* planes[3] = {py, pcr, pcb};
    uint8_t* out[1] = {dst[0] + 4 * size_t(i)};
    if (kFixed) {
      I444ToRgbFixedRow<To>(out, planes, 1, p);
    } else {
      YuvToRgbFloatRow<To, uint8_t>(out, planes, 1, p);
    }
    // The planar row has just filled the fourth component with a constant, so the pixel is read
    // back and stored again with the source alpha.
    Rgba v = To::Load(out, 0);
    v.a = a;
    To::Store(out, 0, v);
  }
}

// The fixed-point row comes first and the floating-point row second. All rows have the same
// function type, so a swap would compile unnoticed.
template <typename Rgb, typename Yuv>
ReferenceRows PackedRows(bool toYuv) {
  if (toYuv) return {RgbToPackedYuvRow<Rgb, Yuv, true>, RgbToPackedYuvRow<Rgb, Yuv, false>, nullptr};
  return {PackedYuvToRgbRow<Yuv, Rgb, true>, PackedYuvToRgbRow<Yuv, Rgb, false>, nullptr};
}

template <typename Layout, typename T>
ReferenceRows MatrixRowsOf(bool toYuv) {
  ReferenceRows rows;
  rows.floating = toYuv ? RgbToYuvFloatRow<Layout, T> : YuvToRgbFloatRow<Layout, T>;
  // The branch not taken is not instantiated, so 8-bit layouts are not compiled into the deep
  // fixed-point rows, nor deep layouts into the 8-bit ones.
  if constexpr (sizeof(T) == 1) {
    rows.fixed = toYuv ? RgbToI444FixedRow<Layout> : I444ToRgbFixedRow<Layout>;
  } else {
    rows.fixed = toYuv ? RgbToYuvDeepFixedRow<Layout> : YuvToRgbDeepFixedRow<Layout>;
  }
  return rows;
}

// Serves the RGB side of pairs with planar 8-bit 4:4:4. A layout is a compile-time type, so the
// run-time id has to be turned into one by this switch; an id not listed gives an empty set.
ReferenceRows RowsForRgb8(uint32_t rgb, bool toYuv) {
  switch (rgb) {
    case kBGRA:
      return MatrixRowsOf<LayoutBGRA, uint8_t>(toYuv);
    case kARGB:
      return MatrixRowsOf<LayoutARGB, uint8_t>(toYuv);
    case kRGBA:
      return MatrixRowsOf<LayoutRGBA, uint8_t>(toYuv);
    case kBGR4:
      return MatrixRowsOf<LayoutBGR4, uint8_t>(toYuv);
    case kBGR3:
      return MatrixRowsOf<LayoutBGR3, uint8_t>(toYuv);
    case kRGB3:
      return MatrixRowsOf<LayoutRGB3, uint8_t>(toYuv);
    case kR555:
      return MatrixRowsOf<LayoutR555, uint8_t>(toYuv);
    case kR565:
      return MatrixRowsOf<LayoutR565, uint8_t>(toYuv);
    case kR24P:
      return MatrixRowsOf<LayoutR24P, uint8_t>(toYuv);
    case kB32F:
      // Float only: the fixed block holds the same floating-point body.
      if (toYuv)
        return {RgbToYuvFloatRow<LayoutB32FCodes, uint8_t>, RgbToYuvFloatRow<LayoutB32FCodes, uint8_t>,
                nullptr};
      return {I444ToB32FRow, I444ToB32FRow, nullptr};
    default:
      return {};
  }
}

// The ids are not consecutive (kR48P is 51, kR27P is 61), so a range test would not do.
// FindMatrixRows uses LayoutR48P for all of them; the depth reaches the rows through the parameter
// block.
bool IsDeepPlanarRgb(uint32_t id) {
  switch (id) {
    case kR27P:
    case kR30P:
    case kR33P:
    case kR36P:
    case kR39P:
    case kR42P:
    case kR45P:
    case kR48P:
      return true;
    default:
      return false;
  }
}

bool IsDeepPlanarYuv444(uint32_t id) {
  switch (id) {
    case kW409:
    case kW410:
    case kW411:
    case kW412:
    case kW413:
    case kW414:
    case kW415:
    case kW416:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Pairs with alpha on both sides are tried first, then those with kI444, then Y32F and the deep
// formats; a pair that fits no rule gets an empty set. BGRA to I444 fails the first test, since
// I444 has no alpha, and goes to RowsForRgb8.
ReferenceRows FindMatrixRows(uint32_t src, uint32_t dst) {
  const bool rgbA = src == kBGRA || src == kARGB || dst == kBGRA || dst == kARGB;
  const bool yuvA = src == kVUYA || src == kAYUV || dst == kVUYA || dst == kAYUV;
  if (rgbA && yuvA) {
    // No id is in both lists, so when both flags are set one side is RGB and the other Y'CbCr, and
    // dst alone tells the direction.
    const bool toYuv = dst == kVUYA || dst == kAYUV;
    const uint32_t rgb = toYuv ? src : dst, yuv = toYuv ? dst : src;
    if (rgb == kBGRA)
      return yuv == kVUYA ? PackedRows<LayoutBGRA, PackedVUYA>(toYuv)
                          : PackedRows<LayoutBGRA, PackedAYUV>(toYuv);
    return yuv == kVUYA ? PackedRows<LayoutARGB, PackedVUYA>(toYuv)
                        : PackedRows<LayoutARGB, PackedAYUV>(toYuv);
  }
  if (dst == kI444) {
    if (src == kY32F) return {nullptr, nullptr, FromY32FRow<uint8_t>};
    return RowsForRgb8(src, true);
  }
  if (src == kI444) {
    if (dst == kY32F) return {nullptr, nullptr, ToY32FRow<uint8_t>};
    return RowsForRgb8(dst, false);
  }
  if (src == kY32F && IsDeepPlanarYuv444(dst)) return {nullptr, nullptr, FromY32FRow<uint16_t>};
  if (dst == kY32F && IsDeepPlanarYuv444(src)) return {nullptr, nullptr, ToY32FRow<uint16_t>};
  // The depths need not match: kR30P to kW416 is accepted too, so the parameters must carry the
  // change of scale.
  if (IsDeepPlanarRgb(src) && IsDeepPlanarYuv444(dst)) return MatrixRowsOf<LayoutR48P, uint16_t>(true);
  if (IsDeepPlanarYuv444(src) && IsDeepPlanarRgb(dst)) return MatrixRowsOf<LayoutR48P, uint16_t>(false);
  if (src == kDPX10 && dst == kW410) return MatrixRowsOf<LayoutDPX10, uint16_t>(true);
  if (src == kW410 && dst == kDPX10) return MatrixRowsOf<LayoutDPX10, uint16_t>(false);
  return {};
}

}  // namespace tvh::colour
