/*
 * Confines the output picture to an inner rectangle of the destination and paints the frame around
 * it black. CheckDestinationInsets has to accept the insets first, because ApplyDestinationRect
 * subtracts and divides them without tests of its own. For every plane the latter asks
 * BuildBlackPattern for a byte pattern, repeats it over the border and moves the plane pointer
 * inwards. Insets are in pixels of the full-size picture, in the order left, top, right, bottom,
 * and are divided down for subsampled planes.
 */
#include "colour/stages/insets.h"

#include <cstring>
#include <initializer_list>

#include "colour/formats/pixel_format.h"
#include "colour/rows/sample_io.h"

namespace tvh::colour {

namespace {

// Returns the number of bytes written, which BuildBlackPattern passes on as the pattern length.
int Put16(uint8_t* p, std::initializer_list<uint32_t> words) {
  int n = 0;
  for (uint32_t w : words) Store<uint16_t>(p, n++, uint16_t(w));
  return 2 * n;
}

int Put32(uint8_t* p, std::initializer_list<uint32_t> words) {
  int n = 0;
  for (uint32_t w : words) Store<uint32_t>(p, n++, w);
  return 4 * n;
}

int PutFloats(uint8_t* p, std::initializer_list<float> values) {
  int n = 0;
  for (float v : values) Store<float>(p, n++, v);
  return 4 * n;
}

// The pattern starts afresh at row[0], so a strip has to begin on a group boundary or its
// components would land in the wrong bytes.
void FillPattern(uint8_t* row, size_t bytes, const uint8_t* pattern, int length) {
  for (size_t i = 0; i < bytes; ++i) row[i] = pattern[i % size_t(length)];
}

uint32_t PlaneRowBytes(const FormatDesc& d, int plane, uint32_t width) {
  return SlotRowBytes(d, plane, width);
}

}  // namespace

int BuildBlackPattern(uint8_t p[16], int plane, const FormatDesc& d) {
  const uint32_t v = d.minLevel[0];
  switch (d.formatId) {
    case kVUYA:
      p[0] = 128, p[1] = 128, p[2] = uint8_t(v), p[3] = 255;
      return 4;
    case kAYUV:
      p[0] = 255, p[1] = uint8_t(v), p[2] = 128, p[3] = 128;
      return 4;
    case kY410:
      // Chroma 512 is the 10-bit mid level and the top two bits are opaque alpha; v = 64 gives
      // 0xE0010200.
      return Put32(p, {512u | v << 10 | 512u << 20 | 3u << 30});
    case kY416:
      return Put16(p, {0x8000, v, 0x8000, 0xFFFF});
    case kUYVY:
    case kVYUY:
      p[0] = 128, p[1] = uint8_t(v), p[2] = 128, p[3] = uint8_t(v);
      return 4;
    case kYUY2:
    case kYVYU:
    case kY211:
      p[0] = uint8_t(v), p[1] = 128, p[2] = uint8_t(v), p[3] = 128;
      return 4;
    case kY210:
      // The 10-bit values sit in the upper bits of 16-bit words: 64 becomes 0x1000, and 0x8000 is
      // 512 x 64.
      return Put16(p, {v * 64, 0x8000, v * 64, 0x8000});
    case kY216:
      return Put16(p, {v, 0x8000, v, 0x8000});
    case kV210:
      // Two words are enough although a v210 group has four: with both chroma values at 512, the
      // second pair equals the first.
      return Put32(p, {512u | v << 10 | 512u << 20, v | 512u << 10 | v << 20});
    case kY41P: {
      const uint8_t b = uint8_t(v);
      const uint8_t group[12] = {128, b, 128, b, 128, b, 128, b, b, b, b, b};
      std::memcpy(p, group, 12);
      return 12;
    }
    case kCLJR: {
      const uint32_t l = v / 8;
      // Two 6-bit chroma fields at their midpoint 32, then four 5-bit lumas; v = 16 gives l = 2.
      return Put32(p, {32u | 32u << 6 | l << 12 | l << 17 | l << 22 | l << 27});
    }
    case kR555:
      return Put16(p, {(v / 8) | (v / 8) << 5 | (v / 8) << 10});
    case kR565:
      return Put16(p, {(v / 8) << 11 | (v / 4) << 5 | (v / 8)});
    case kAR10:
    case kAB10:
      return Put32(p, {4 * v + (v << 12) + (v << 22) + 3});
    case kDPX10: {
      // Equals the three 10-bit fields shifted up by two bits and stored high byte first; v = 64
      // gives the bytes 10 04 01 00 in hexadecimal.
      const uint32_t w = v | v << 10 | v << 20;
      p[0] = uint8_t(w >> 22), p[1] = uint8_t(w >> 14), p[2] = uint8_t((w & 0xFFFFF) >> 6),
      p[3] = uint8_t(4 * v);
      return 4;
    }
    case kId71: {
      // The words are stored high byte first, so the level is swapped; 0xFFFF reads the same
      // either way.
      const uint32_t swapped = (v >> 8 | v << 8) & 0xFFFF;
      return Put16(p, {0xFFFF, swapped, swapped, swapped});
    }
    case kB64A:
      return Put16(p, {v, v, v, 0xFFFF});
    case kV216:
      return Put16(p, {0x8000, v, 0x8000, v});
    // Floating-point formats get floating-point black: the lowest level, opaque.
    case kB32F: {
      const float f = float(v) / 255.0f;
      return PutFloats(p, {f, f, f, 1.0f});
    }
    case kY32F:
      return PutFloats(p, {0.0f, 0.0f, 0.0f, 1.0f});
    default:
      break;
  }
  const int bits = d.bits[plane];
  const int bytes = (bits + 7) / 8;
  const uint32_t content = d.planeContent[plane];
  auto put = [&](int at, uint32_t value) {
    // Low byte first: the 10-bit neutral 512 is stored as 00 02.
    for (int b = 0; b < bytes; ++b) p[at * bytes + b] = uint8_t(value >> (8 * b));
  };
  const uint32_t neutral = 1u << (bits - 1);
  if (content == kCompU || content == kCompV) {
    put(0, neutral);
    return bytes;
  }
  if (content == kCompUV || content == kCompVU) {
    put(0, neutral), put(1, neutral);
    return 2 * bytes;
  }
  // A plane without a minimum of its own falls back to that of plane 0.
  put(0, d.minLevel[plane] ? d.minLevel[plane] : d.minLevel[0]);
  return bytes;
}

int CheckDestinationInsets(const ConvPicture& dst, const FormatDesc& d, const ConvParams& params) {
  const uint32_t L = params.insets[0], T = params.insets[1], R = params.insets[2], B = params.insets[3];
  const uint32_t W = dst.width, H = dst.height;
  // The inner area needs at least one column and one row.
  if (W <= L + R || H <= T + B) return 2;
  const bool v210 = d.formatId == kV210;
  if (d.pixelsPerGroup) {
    const uint32_t g = v210 ? 48 : d.pixelsPerGroup;
    if (L % g) return 2;
    // v210 rows are laid out in blocks of 48 pixels, so a right border has to begin on such a
    // block. Without one, the picture ends with the row and an even width is enough.
    const uint32_t right = v210 ? (R ? 48 : 2) : d.pixelsPerGroup;
    if ((W - R) % right) return 2;
  }
  for (int s = 0; s < 4; ++s) {
    const uint32_t h = d.subsampling[s].horizontal, v = d.subsampling[s].vertical;
    // Both the origin and the size must divide evenly: with vertical subsampling 2, a top inset of
    // 3 would cut through a chroma row.
    if (h && (L % h || (W - L - R) % h)) return 2;
    const uint32_t samples = d.step[s].samples;
    if (samples && d.step[s].bytes && !v210 && (L % samples || (W - L - R) % samples)) return 2;
    if (v && (T % v || (H - T - B) % v)) return 2;
  }
  return 0;
}

// Call it once per picture: a second call would inset the already reduced rectangle again.
void ApplyDestinationRect(const ConvParams& params, const FormatDesc& d, ConvPicture* dst) {
  const uint32_t L = params.insets[0], T = params.insets[1], R = params.insets[2], B = params.insets[3];
  const uint32_t W = dst->width, H = dst->height;
  for (uint32_t p = 0; p < d.planeCount; ++p) {
    const int plane = int(p);
    const uint32_t v = d.subsampling[p].vertical ? d.subsampling[p].vertical : 1;
    const ptrdiff_t stride = dst->strides[p];
    uint8_t pattern[16];
    const int length = BuildBlackPattern(pattern, plane, d);
    const uint32_t rowBytes = PlaneRowBytes(d, plane, W);
    const uint32_t rows = SlotRows(d, plane, H);
    uint8_t* base = dst->planes[p];
    // Top and bottom rows: the whole row of the plane, and no byte beyond it.
    for (uint32_t y = 0; y < rows; ++y) {
      // With H = 1080 and T = B = 140, this paints luma rows below 140 and from 940 on; at
      // vertical subsampling 2 the limits are 70 and 470. The signed multiplication keeps negative
      // strides valid.
      if (y < T / v || y >= (H - B) / v) FillPattern(base + ptrdiff_t(y) * stride, rowBytes, pattern, length);
    }
    // Left and right strips between them.
    const uint32_t left = PlaneRowBytes(d, plane, L);
    const uint32_t rightStart = PlaneRowBytes(d, plane, W - R);
    for (uint32_t y = T / v; y < (H - B) / v; ++y) {
      uint8_t* row = base + ptrdiff_t(y) * stride;
      if (L) FillPattern(row, left, pattern, length);
      if (R) FillPattern(row + rightStart, rowBytes - rightStart, pattern, length);
    }
    // The stride stays that of the full picture, so later rows step over the border by themselves.
    dst->planes[p] = base + ptrdiff_t(T / v) * stride + left;
  }
  dst->width = W - L - R;
  dst->height = H - T - B;
}

}  // namespace tvh::colour
