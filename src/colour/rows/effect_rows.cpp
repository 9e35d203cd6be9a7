// Reference rows of the component matrix, brightness, detail (sharpening) and overlay.
#include "colour/rows/effect_rows.h"

#include <cmath>
#include <cstring>

#include "colour/rows/reference_rows.h"
#include "colour/rows/sample_io.h"

namespace tvh::colour {

namespace {

// Takes 64 bits so that a sum beyond the 32-bit range reaches the right limit instead of wrapping
// first.
int32_t Clamp(int64_t v, int32_t lo, int32_t hi) {
  return int32_t(v < lo ? lo : v > hi ? hi : v);
}

template <typename T>
void MatrixFloatRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const ComponentMatrixParams& m = *static_cast<const ComponentMatrixParams*>(p);
  for (int k = 0; k < 3; ++k) {
    const float* row = m.matrix + 3 * k;
    for (int32_t i = 0; i < count; ++i) {
      float d[3];
      for (int j = 0; j < 3; ++j) d[j] = float(int32_t(Load<T>(src[j], i)) - m.planeOffset[j]);
      float t = row[0] * d[0] + row[1] * d[1];
      t = t + row[2] * d[2];
      t = t + 0.5f;
      const float v = float(m.planeOffset[k]) + t;
      Store<T>(dst[k], i, T(Clamp(int64_t(std::trunc(v)), m.planeMin[k], m.planeMax[k])));
    }
  }
}

// Each product is shifted, multiplied, cut to its upper half and rounded on its own before it is
// summed. For 8 bits with difference 10, preShift 7, coefficient 16384, rounding 32 and postShift
// 6: 1280 * 16384 >> 16 = 320, then (320 + 32) >> 6 = 5, a factor of one half. As in the float
// row, dst must be separate from src.
template <typename T>
void MatrixFixedRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const ComponentMatrixParams& m = *static_cast<const ComponentMatrixParams*>(p);
  constexpr bool kDeep = sizeof(T) == 2;
  for (int k = 0; k < 3; ++k) {
    for (int32_t i = 0; i < count; ++i) {
      int64_t v = m.planeOffset[k];
      for (int j = 0; j < 3; ++j) {
        const int e = 3 * k + j;
        const int32_t d = int32_t(Load<T>(src[j], i)) - m.planeOffset[j];
        const int pre = m.preShift[e] & 0xFF, post = m.postShift[e] & 0xFF;
        if (kDeep) {
          const int32_t shifted = int32_t(uint32_t(d) << pre);
          v += ((int64_t(shifted) * m.coefFixed[e] >> 32) + m.rounding[e]) >> post;
        } else {
          // The operand is cut to signed 16 bits: 255 << 7 = 32640 fits, but 255 << 8 would become
          // -256, so preShift must leave room for the largest difference.
          const int32_t shifted = int16_t(uint16_t(uint32_t(d) << pre));
          v += (((shifted * m.coefFixed[e]) >> 16) + m.rounding[e]) >> post;
        }
      }
      Store<T>(dst[k], i, T(Clamp(v, m.planeMin[k], m.planeMax[k])));
    }
  }
}

template <typename T>
void OffsetRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const PlaneOffsetParams& m = *static_cast<const PlaneOffsetParams*>(p);
  // 8-bit rows take the low byte of the offset as a signed number, which limits it to -128..127.
  const int32_t offset = sizeof(T) == 1 ? int8_t(m.offset & 0xFF) : m.offset;
  const int n = m.planeIndex;
  for (int32_t i = 0; i < count; ++i) {
    Store<T>(dst[n], i, T(Clamp(int64_t(Load<T>(src[n], i)) + offset, 0, m.upperLimit)));
  }
}

// Rows above, at and below the output row; neighbours beyond the row ends are copies.
template <typename T>
void SharpenRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const SharpenParams& m = *static_cast<const SharpenParams*>(p);
  // Selects both the output plane and the first of three consecutive source lines. The output must
  // not overwrite any of them, since the left neighbour is read again after its result is stored.
  const int n = m.lineIndex;
  const uint8_t* a = src[n];
  const uint8_t* b = src[n + 1];
  const uint8_t* c = src[n + 2];
  auto at = [count](const uint8_t* line, int32_t i) {
    return int32_t(Load<T>(line, i < 0 ? 0 : i >= count ? count - 1 : i));
  };
  for (int32_t i = 0; i < count; ++i) {
    const int32_t centre = at(b, i);
    // A flat area gives 0 and stays unchanged. Centre 110 among neighbours of 100 gives 80; with
    // gain 4 and shift 4 that adds 20, so 130 is stored.
    const int32_t l = 8 * centre - (at(a, i - 1) + at(a, i) + at(a, i + 1) + at(b, i - 1) + at(b, i + 1) +
                                    at(c, i - 1) + at(c, i) + at(c, i + 1));
    const int32_t v = ((m.gain * l) >> m.shift) + centre;
    Store<T>(dst[n], i, T(Clamp(v, 0, m.upperLimit)));
  }
}

template <typename T>
void OverlayRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const OverlayParams& m = *static_cast<const OverlayParams*>(p);
  if (count < 1) return;
  // The row is copied first; the nodes then work on dst in list order, later ones over the results
  // of earlier ones.
  std::memmove(dst[0], src[0], size_t(count) * sizeof(T));
  const int h = m.horizontal ? m.horizontal : 1, v = m.vertical ? m.vertical : 1;
  const int scale = m.bits > 8 ? m.bits - 8 : 0;
  for (const ConvOverlay* node = m.overlays; node; node = node->next) {
    const int32_t x0 = node->x / h, y0 = node->y / v, w = int32_t(node->width) / h;
    const int32_t r = m.currentRow;
    if (r < y0 || r >= y0 + int32_t(node->height) / v) continue;
    const int32_t k = r - y0;
    for (int32_t i = 0; i < w && x0 + i < count; ++i) {
      // Chroma goes to the neutral middle level (512 at 10 bits) wherever the mask is nonzero,
      // whatever the mode. The mask is not subsampled, so sample i of row k reads mask column i *
      // h in row k * v.
      if (!m.luma) {
        if (node->mask[size_t(h) * i + size_t(k) * v * node->width])
          Store<T>(dst[0], x0 + i, T(1u << (m.bits - 1)));
        continue;
      }
      const uint32_t a = node->mask[size_t(k) * w + i];
      if (!a) continue;
      if (node->mode == 1) {
        Store<T>(dst[0], x0 + i, T(a << scale));
      } else if (node->mode == 0) {
        const uint32_t out = Load<T>(dst[0], x0 + i);
        // The mask value acts as both opacity and brightness. At 8 bits, a = 128 over 100 gives 49
        // + 32 = 81, and a = 255 gives 255 whatever lay below.
        Store<T>(dst[0], x0 + i, T((255 - a) * out / 255 + ((a * a * a / 65025) << scale)));
      }
    }
  }
}

}  // namespace

// The matrix has a fixed-point and a floating-point row, the other effects a single row in the
// third slot. An unknown index gives an empty set.
ReferenceRows FindEffectRows(int index) {
  switch (index) {
    case kOpMatrix8:
      return {MatrixFixedRow<uint8_t>, MatrixFloatRow<uint8_t>, nullptr};
    case kOpMatrix16:
      return {MatrixFixedRow<uint16_t>, MatrixFloatRow<uint16_t>, nullptr};
    case kOpOffset8:
      return {nullptr, nullptr, OffsetRow<uint8_t>};
    case kOpOffset16:
      return {nullptr, nullptr, OffsetRow<uint16_t>};
    case kOpSharpen8:
      return {nullptr, nullptr, SharpenRow<uint8_t>};
    case kOpSharpen16:
      return {nullptr, nullptr, SharpenRow<uint16_t>};
    case kOpOverlay8:
      return {nullptr, nullptr, OverlayRow<uint8_t>};
    case kOpOverlay16:
      return {nullptr, nullptr, OverlayRow<uint16_t>};
    default:
      return {};
  }
}

}  // namespace tvh::colour
