// Reference rows of the colour matrices between 8-bit RGB and 8-bit Y'CbCr 4:4:4, in
// floating point. Each row is an instance over the RGB layout traits.
#include "colour/rows/matrix_rows.h"

#include <type_traits>

#include "colour/rows/reference_rows.h"
#include "colour/rows/rgb_layouts.h"

namespace tvh::colour {

namespace {

template <typename From>
void RgbToI444FloatRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const RgbToYuvParams& m = *static_cast<const RgbToYuvParams*>(p);
  for (int32_t i = 0; i < count; ++i) {
    const Rgba c = From::Load(src, i);
    const float r = float(c.r), g = float(c.g), b = float(c.b);
    const float y = (m.lumaCoef[1] * g + m.lumaCoef[0] * r) + m.lumaCoef[2] * b;
    auto chroma = [&](float difference, float scale) {
      double v = double(difference * scale) + 128.5;
      v = v < m.clipMin ? m.clipMin : (v > m.chromaMax ? m.chromaMax : v);
      return uint8_t(int32_t(v));
    };
    float luma = y + 0.5f;
    luma = luma < float(m.clipMin) ? float(m.clipMin) : (luma > float(m.lumaMax) ? float(m.lumaMax) : luma);
    dst[0][i] = uint8_t(int32_t(luma));
    dst[1][i] = chroma(r - y, m.crScale);
    dst[2][i] = chroma(b - y, m.cbScale);
  }
}

template <typename To>
void I444ToRgbFloatRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const YuvToRgbParams& m = *static_cast<const YuvToRgbParams*>(p);
  const float lo = float(m.clipMin), hi = float(m.clipMax);
  auto clip = [&](float v) { return uint32_t(int32_t(v < lo ? lo : (v > hi ? hi : v))); };
  for (int32_t i = 0; i < count; ++i) {
    const float y = float(src[0][i]);
    const float cr = float(int32_t(src[1][i]) - 128), cb = float(int32_t(src[2][i]) - 128);
    const float r = (m.crToR * cr + y) + 0.5f;
    const float g = ((m.cbToG * cb + y) + m.crToG * cr) + 0.5f;
    const float b = (y + m.cbToB * cb) + 0.5f;
    const uint32_t fourth = std::is_same_v<To, LayoutBGR4> ? 0 : 255;
    To::Store(dst, i, Rgba{clip(r), clip(g), clip(b), fourth});
  }
}

template <typename Layout>
ReferenceRows MatrixRowsOf(bool toYuv) {
  ReferenceRows rows;
  rows.floating = toYuv ? RgbToI444FloatRow<Layout> : I444ToRgbFloatRow<Layout>;
  return rows;
}

ReferenceRows RowsForRgb(uint32_t rgb, bool toYuv) {
  switch (rgb) {
    case kBGRA:
      return MatrixRowsOf<LayoutBGRA>(toYuv);
    case kARGB:
      return MatrixRowsOf<LayoutARGB>(toYuv);
    case kRGBA:
      return MatrixRowsOf<LayoutRGBA>(toYuv);
    case kBGR4:
      return MatrixRowsOf<LayoutBGR4>(toYuv);
    case kBGR3:
      return MatrixRowsOf<LayoutBGR3>(toYuv);
    case kRGB3:
      return MatrixRowsOf<LayoutRGB3>(toYuv);
    case kR555:
      return MatrixRowsOf<LayoutR555>(toYuv);
    case kR565:
      return MatrixRowsOf<LayoutR565>(toYuv);
    case kR24P:
      return MatrixRowsOf<LayoutR24P>(toYuv);
    default:
      return {};
  }
}

}  // namespace

// Not yet built: the fixed-point rows, the high-bit-depth, AYUV, VUYA, float-format
// and XYZ matrix rows. Pairs without a row plan normally and report 3 when built.
ReferenceRows FindMatrixRows(uint32_t src, uint32_t dst) {
  if (dst == kI444) return RowsForRgb(src, true);
  if (src == kI444) return RowsForRgb(dst, false);
  return {};
}

}  // namespace tvh::colour
