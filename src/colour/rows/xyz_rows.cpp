// Reference rows between RGB or Y'CbCr and DCI X'Y'Z' (SMPTE 428-1), and the builders of
// their transfer tables. Transfer functions are evaluated once per table entry.
#include "colour/rows/xyz_rows.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "colour/rows/reference_rows.h"
#include "colour/rows/rgb_layouts.h"

namespace tvh::colour {

// Converts rows between RGB or Y'CbCr and X'Y'Z' by table lookups around a 3 x 3 matrix. Rows take
// their tables and matrices from the parameter block passed as p and keep no state of their own.
// Towards X'Y'Z', a row forms table indices, looks up linear light, and EncodeFloat or EncodeFixed
// applies the matrix and the encoding table. From X'Y'Z', DecodeToRgb runs the opposite way in
// float, after which the row stores RGB or derives Y'CbCr. FindXyzRows selects the kernels for a
// format pair from kXyzRows.
void BuildLinearisationLut(float* t, int32_t n, int32_t mode) {
  for (int32_t i = 0; i < n; ++i) {
    // Index 0 maps to 0 and index n - 1 to exactly 1. The divisor requires n to be at least 2.
    const float x = float(i) / float(n - 1);
    // Mode 0 is the sRGB curve with its linear toe, and every other mode a plain 2.2 power. With n
    // = 256, index 10 is x = 0.0392 and takes the toe, giving about 0.00304, while index 11 is x =
    // 0.0431 and takes the power branch.
    t[i] = mode == 0 ? (x <= 0.04045f ? x / 12.92f : powf((x + 0.055f) / 1.055f, 2.4f)) : powf(x, 2.2f);
  }
}

// The opposite direction of BuildLinearisationLut: the index is linear light and the entry the
// encoded value, multiplied by scale and held between lower and upper. Mode has the same meaning
// in both, so a matching pair of tables needs the same mode.
void BuildSrgbEncodeLut(float* t, int32_t n, int32_t mode, float lower, float upper, float scale) {
  for (int32_t i = 0; i < n; ++i) {
    const float x = float(i) / float(n - 1);
    const float e = mode == 0 ? (x <= 0.0031308f ? 12.92f * x : 1.055f * powf(x, 0.41666666f) - 0.055f)
                              : powf(x, 0.45454544f);
    // Entries stay unrounded floats. A user that wants integer codes has to round after the
    // lookup, as XyzToRgbRow does.
    const float v = e * scale;
    // The order of the comparisons sends a not-a-number to upper, since both tests are false for
    // it.
    t[i] = lower > v ? lower : (v < upper ? v : upper);
  }
}

// Fills one table or both and returns the number of entries written, which is larger than n - 1
// because the table runs on past x = 1. An index into the table has to be limited by this count
// and not by n. Below n = 2 it returns 0 and leaves both tables untouched.
int32_t BuildDciXyzEncodeLut(float* t, uint16_t* t16, uint32_t n, float luminance, float scale) {
  if (n < 2) return 0;
  // For n = 101 this is 109.1 rounded to 109 entries, so the last index, 108, stands for x = 1.08.
  int32_t count = int32_t(0.5 + double(1.0910506f * float(n - 1)));
  // The arrays passed in need room for kTransferTableEntries at most, whatever n is.
  if (count > kTransferTableEntries) count = kTransferTableEntries;
  for (int32_t i = 0; i < count; ++i) {
    const float x = float(i) / float(n - 1);
    // Above a luminance of 48 the brightest indices pass the peak: they hold the top code.
    const float v = std::fmin(powf(x * luminance / 52.37f, 0.3846154f) * scale, scale);
    // Either pointer may be null, which skips that precision. The float entry keeps its fraction
    // and EncodeFloat rounds it after the lookup; the 16-bit entry is rounded here, as EncodeFixed
    // uses it unchanged.
    if (t) t[i] = v;
    if (t16) t16[i] = uint16_t(int32_t(v + 0.5f));
  }
  return count;
}

// Undoes the encoding curve: the exponent 2.6 is the reciprocal of 0.3846154, and the luminance
// ratio is inverted.
void BuildDciXyzDecodeLut(float* t, uint32_t n, float luminance) {
  // The signed view also turns away counts above the int32_t range, not just zero.
  if (int32_t(n) < 1) return;
  for (uint32_t i = 0; i < n; ++i) {
    const float x = float(i) / float(n - 1);
    // The factor 65535 puts the result on the scale of a 16-bit index. Nothing is clamped: at a
    // luminance of 48 the top entry is about 71501, so a user must limit the value after the
    // matrix.
    t[i] = powf(x, 2.6f) * 52.37f / luminance * 65535.0f;
  }
}

namespace {

using LayoutXYZ8 = LayoutBytes3<0, 1, 2>;
using LayoutPXY8 = LayoutPlanarRgb<uint8_t>;
using LayoutPXY16 = LayoutPlanarRgb<uint16_t>;
// Three consecutive 16-bit words per pixel, six bytes in all, with X, Y and Z travelling in the r,
// g and b members of Rgba. The fourth member is 0 on loading and ignored on storing.
struct LayoutXYZ12 {
  static Rgba Load(const uint8_t* const* lines, int32_t i) {
    const uint8_t* p = lines[0] + 6 * i;
    // The namespace has to be spelled out, because the member Load hides the free function of that
    // name inside this struct.
    return {tvh::colour::Load<uint16_t>(p, 0), tvh::colour::Load<uint16_t>(p, 1),
            tvh::colour::Load<uint16_t>(p, 2), 0};
  }
  static void Store(uint8_t* const* lines, int32_t i, Rgba v) {
    uint8_t* p = lines[0] + 6 * i;
    // Only the low 16 bits are kept, so values must already be in range.
    tvh::colour::Store<uint16_t>(p, 0, uint16_t(v.r));
    tvh::colour::Store<uint16_t>(p, 1, uint16_t(v.g));
    tvh::colour::Store<uint16_t>(p, 2, uint16_t(v.b));
  }
};

// Truncated and clamped to 0 .. count - 1; not-a-number gives 0.
int32_t ClampIndex(float v, int32_t count) {
  // Written as a negated comparison so that a not-a-number, for which v > 0 is false, leaves here
  // too. Testing v <= 0 would let it through to the integer cast, whose result is then undefined.
  if (!(v > 0.0f)) return 0;
  // The upper limit is tested in float, before the cast, because casting a float beyond the
  // int32_t range is undefined as well. With count 256, both 255.9 and 256.0 give 255.
  if (v >= float(count)) return count - 1;
  return int32_t(v);
}

// B32F sources: float indices clamped to 0 .. 65535 (float rows) or codes clamped to
// 0 .. 255 (fixed rows); components outside 0 .. 1 do not wrap.
struct B32FIndices {
  // A pixel is four floats with blue first, so reading element 2 - k puts red into out[0]. The
  // fourth float is not read. A component of 0.5 becomes 32767.5 + 0.5, which is index 32768.
  static void Float(const uint8_t* const* lines, int32_t i, int32_t out[3]) {
    const uint8_t* p = lines[0] + 16 * i;
    for (int k = 0; k < 3; ++k)
      out[k] = ClampIndex(tvh::colour::Load<float>(p, 2 - k) * 65535.0f + 0.5f, 65536);
  }
  // Same channel reversal at 8-bit scale: 0.5 gives 127.5 + 0.5, which is code 128.
  static void Codes(const uint8_t* const* lines, int32_t i, int32_t out[3]) {
    const uint8_t* p = lines[0] + 16 * i;
    for (int k = 0; k < 3; ++k) out[k] = ClampIndex(tvh::colour::Load<float>(p, 2 - k) * 255.0f + 0.5f, 256);
  }
};

// For integer sources the stored code is itself the table index, so the linear table has one entry
// per code and both arithmetics use the same index. RgbToXyzRow still limits it with LinearIndex,
// which matters when a 16-bit sample holds more than its nominal depth.
template <typename From>
struct CodeIndices {
  static void Float(const uint8_t* const* lines, int32_t i, int32_t out[3]) {
    const Rgba c = From::Load(lines, i);
    out[0] = int32_t(c.r), out[1] = int32_t(c.g), out[2] = int32_t(c.b);
  }
  static void Codes(const uint8_t* const* lines, int32_t i, int32_t out[3]) { Float(lines, i, out); }
};

// Linear light to X'Y'Z' codes, both precisions.
void EncodeFloat(const RgbToXyzParams& m, const float lin[3], uint32_t out[3]) {
  for (int k = 0; k < 3; ++k) {
    const float* row = m.matrix + 3 * k;
    // The parentheses fix the order of the additions. Float sums depend on grouping, so regrouping
    // them can move a result by one code.
    const float v = (row[0] * lin[0] + row[1] * lin[1]) + row[2] * lin[2];
    // Two roundings happen here: the first 0.5 picks the nearest table index, the second rounds
    // the entry to a code. The matrix must therefore deliver its result in units of table entries.
    out[k] = uint32_t(int32_t(m.encodeLut[ClampIndex(v + 0.5f, m.encodeCount)] + 0.5f));
  }
}

// Integer counterpart of EncodeFloat. The coefficients are unsigned, so this path can only express
// matrices without negative terms.
void EncodeFixed(const RgbToXyzParams& m, const uint32_t lin[3], uint32_t out[3]) {
  for (int k = 0; k < 3; ++k) {
    const uint16_t* row = m.matrixFixed + 3 * k;
    // Each product is cut to its high half before adding, which keeps the sum within 32 bits but
    // can leave it up to 2 below the cut of the full sum. The linear values must not exceed 65535,
    // or a product could wrap.
    const uint32_t sum = ((row[0] * lin[0]) >> 16) + ((row[1] * lin[1]) >> 16) + ((row[2] * lin[2]) >> 16);
    // The shift restores the scale of a row whose coefficients were stored scaled down: 32768 x
    // 65535 >> 16 is 32767, and a shift of 1 makes it 65534.
    uint32_t index = sum << (m.rowShiftAdjust[k] & 0xFF);
    // Limits the index after the shift, since the shift can carry it past the table. encodeCount
    // has to be at least 1.
    if (index >= uint32_t(m.encodeCount)) index = uint32_t(m.encodeCount - 1);
    out[k] = m.encodeLut16[index];
  }
}

// Integer companion of ClampIndex for values that are already codes. The count must be at least 1,
// otherwise the upper limit becomes -1.
int32_t LinearIndex(int32_t code, int32_t count) {
  return code < 0 ? 0 : code >= count ? count - 1 : code;
}

// Instances differ in how indices are read, how the result is stored, and which arithmetic runs.
// The choice by kFixed is a plain if, so both branches are compiled and every Indices type must
// offer Float and Codes.
template <typename Indices, typename To, bool kFixed>
void RgbToXyzRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const RgbToXyzParams& m = *static_cast<const RgbToXyzParams*>(p);
  for (int32_t i = 0; i < count; ++i) {
    int32_t idx[3];
    uint32_t out[3];
    if (kFixed) {
      Indices::Codes(src, i, idx);
      // The fixed branch uses the 16-bit tables throughout and the float branch the float ones, so
      // a parameter block must hold the set that belongs to the chosen row.
      const uint32_t lin[3] = {m.linearLut16[LinearIndex(idx[0], m.linearCount)],
                               m.linearLut16[LinearIndex(idx[1], m.linearCount)],
                               m.linearLut16[LinearIndex(idx[2], m.linearCount)]};
      EncodeFixed(m, lin, out);
    } else {
      Indices::Float(src, i, idx);
      const float lin[3] = {m.linearLut[LinearIndex(idx[0], m.linearCount)],
                            m.linearLut[LinearIndex(idx[1], m.linearCount)],
                            m.linearLut[LinearIndex(idx[2], m.linearCount)]};
      EncodeFloat(m, lin, out);
    }
    To::Store(dst, i, Rgba{out[0], out[1], out[2], 0});
  }
}

// Y'CbCr sources.
struct YuvSample {
  // The readers subtract the chroma offset here, so neutral chroma is 0.
  float y, cb, cr;       // float rows: chroma centred
  // Chroma still includes its offset; YuvToXyzRow subtracts it as an integer.
  int32_t iy, icb, icr;  // fixed rows: codes
};

struct ReadI444 {
  static constexpr bool kDeep = false;
  static YuvSample Read(const uint8_t* const* l, int32_t i, float offset) {
    // The second plane holds Cr and the third Cb, hence the crossed indices. WriteI444 uses the
    // same order.
    return {float(l[0][i]), float(l[2][i]) - offset, float(l[1][i]) - offset, l[0][i], l[2][i], l[1][i]};
  }
};
struct ReadW4xx {
  static constexpr bool kDeep = true;
  static YuvSample Read(const uint8_t* const* l, int32_t i, float offset) {
    // Same plane order as ReadI444, with samples of two bytes.
    const int32_t y = Load<uint16_t>(l[0], i), cr = Load<uint16_t>(l[1], i), cb = Load<uint16_t>(l[2], i);
    return {float(y), float(cb) - offset, float(cr) - offset, y, cb, cr};
  }
};
// The parameters are byte positions within a 4-byte pixel. The fourth byte is not read, so source
// alpha has no influence.
template <int kY, int kCb, int kCr>
struct ReadPacked {
  static constexpr bool kDeep = false;
  static YuvSample Read(const uint8_t* const* l, int32_t i, float offset) {
    const uint8_t* p = l[0] + 4 * i;
    return {float(p[kY]), float(p[kCb]) - offset, float(p[kCr]) - offset, p[kY], p[kCb], p[kCr]};
  }
};
using ReadVUYA = ReadPacked<2, 1, 0>;
using ReadAYUV = ReadPacked<1, 2, 3>;
struct ReadY32F {
  static constexpr bool kDeep = false;
  // The offset parameter is left unnamed because float chroma is already centred on 0.
  static YuvSample Read(const uint8_t* const* l, int32_t i, float) {
    const uint8_t* p = l[0] + 16 * i;
    const float cr = Load<float>(p, 0), cb = Load<float>(p, 1), y = Load<float>(p, 2);
    // Fixed rows take 8-bit codes, clamped so that values outside 0 .. 1 do not wrap.
    auto code = [](float v) { return ClampIndex(v, 256); };
    // Luma is rounded with 0.5, while chroma is only moved to centre 128 and then truncated: cb =
    // 0 gives 128, cb = 0.5 gives 255.5 and so 255, and cb = -0.5 gives 0.
    return {y, cb, cr, code(y * 255.0f + 0.5f), code(cb * 255.0f + 128.0f), code(cr * 255.0f + 128.0f)};
  }
};

// Goes from Y'CbCr to R'G'B', then linear light, then X'Y'Z', with the last step shared with the
// RGB sources. Luma enters unscaled and without an offset in both arithmetics.
template <typename Read, typename To, bool kFixed>
void YuvToXyzRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const YuvToXyzParams& m = *static_cast<const YuvToXyzParams*>(p);
  const YuvToRgbParams& c = m.yuv;
  for (int32_t i = 0; i < count; ++i) {
    const YuvSample s = Read::Read(src, i, c.chromaOffset);
    uint32_t out[3];
    if (!kFixed) {
      // indexScale takes the R'G'B' value to the scale of the linear table, and 0.5 rounds to the
      // nearest entry.
      const float rgb[3] = {(s.y + c.crToR * s.cr) * m.indexScale + 0.5f,
                            ((c.cbToG * s.cb + s.y) + c.crToG * s.cr) * m.indexScale + 0.5f,
                            (s.y + c.cbToB * s.cb) * m.indexScale + 0.5f};
      float lin[3];
      // The index may reach 65535 whatever linearCount says, so the float table must have 65536
      // entries for this row.
      for (int k = 0; k < 3; ++k) lin[k] = m.xyz.linearLut[ClampIndex(rgb[k], 65536)];
      EncodeFloat(m.xyz, lin, out);
    } else {
      const int32_t offset = int32_t(c.chromaOffset);
      const int64_t cb = s.icb - offset, cr = s.icr - offset;
      // Multiplies in the manner of a high-half SIMD multiply: pre-shift, multiply, keep the upper
      // half. For an 8-bit source with v = 64, a pre-shift of 7 and a coefficient of 16384, 8192 x
      // 16384 >> 16 is 2048; a final shift of 5 would turn that into 64 again. The return type is
      // spelled out because the two returns differ in type.
      auto product = [](int64_t v, int pre, int32_t coefficient) -> int64_t {
        if (Read::kDeep) return (int64_t(int32_t(uint32_t(v) << pre)) * coefficient) >> 32;
        // The shift is done unsigned, where it is defined for negative chroma too, and the result
        // is reread as signed 16 bits. Chroma of -128 to 127 fits up to a pre-shift of 8.
        return (int32_t(int16_t(uint16_t(uint32_t(v) << pre))) * coefficient) >> 16;
      };
      const int64_t rgb[3] = {((product(cr, c.crToRPreShift, c.crToRFixed) + c.rRound) >> c.rShift) + s.iy,
                              ((product(cb, c.cbToGPreShift, c.cbToGFixed) +
                                product(cr, c.crToGPreShift, c.crToGFixed) + c.gRound) >>
                               c.gShift) +
                                  s.iy,
                              ((product(cb, c.cbToBPreShift, c.cbToBFixed) + c.bRound) >> c.bShift) + s.iy};
      uint32_t lin[3];
      for (int k = 0; k < 3; ++k) {
        // Clipping has to come before the mask in the lookup: masked alone, a bright 300 would
        // turn into a dark 44.
        const int64_t v = rgb[k] < c.clipMin ? c.clipMin : rgb[k] > c.clipMax ? c.clipMax : rgb[k];
        lin[k] =
            m.xyz.linearLut16[LinearIndex(int32_t(v & (Read::kDeep ? 0xFFFF : 0xFF)), m.xyz.linearCount)];
      }
      EncodeFixed(m.xyz, lin, out);
    }
    To::Store(dst, i, Rgba{out[0], out[1], out[2], 0});
  }
}

// X'Y'Z' sources: decoded, the inverse matrix, then the R'G'B' table.
template <typename From>
void DecodeToRgb(const XyzToRgbParams& m, const uint8_t* const* src, int32_t i, float out[3]) {
  // The members r, g and b hold X, Y and Z codes here; decodeCount limits them so that a stray
  // high code reads the last entry.
  const Rgba c = From::Load(src, i);
  const float x = m.inputLut[LinearIndex(int32_t(c.r), m.decodeCount)];
  const float y = m.inputLut[LinearIndex(int32_t(c.g), m.decodeCount)];
  const float z = m.inputLut[LinearIndex(int32_t(c.b), m.decodeCount)];
  for (int k = 0; k < 3; ++k) {
    const float* row = m.coeffs + 3 * k;
    // The inverse matrix can give negative results or results above the table, and ClampIndex
    // sends these to the first or last entry. The output table must therefore have 65536 entries.
    out[k] = m.outputLut[ClampIndex((row[0] * x + row[1] * y) + row[2] * z + 0.5f, 65536)];
  }
}

// Fills both the fixed and the float slot of XyzToRgb, so the two reference names of such a pair
// run the same float arithmetic.
template <typename From, typename To>
void XyzToRgbRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const XyzToRgbParams& m = *static_cast<const XyzToRgbParams*>(p);
  for (int32_t i = 0; i < count; ++i) {
    float rgb[3];
    DecodeToRgb<From>(m, src, i, rgb);
    uint32_t c[3];
    // The output table is expected to hold values on the scale of the destination's codes, since
    // they are only rounded here.
    for (int k = 0; k < 3; ++k) c[k] = uint32_t(int32_t(rgb[k] + 0.5f));
    // BGR4 gets 0 in its fourth byte and all other destinations are handed 255.
    const uint32_t fourth = std::is_same_v<To, LayoutBGR4> ? 0 : 255;
    To::Store(dst, i, Rgba{c[0], c[1], c[2], fourth});
  }
}

// Stores the output table's entries as they are, so this row needs a table on the float scale of
// the destination, unlike XyzToB32FCodeRow. Channels are written blue first, with a fourth value
// of 1.
void XyzToB32FRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const XyzToRgbParams& m = *static_cast<const XyzToRgbParams*>(p);
  for (int32_t i = 0; i < count; ++i) {
    float rgb[3];
    DecodeToRgb<LayoutPXY8>(m, src, i, rgb);
    uint8_t* d = dst[0] + 16 * i;
    Store<float>(d, 0, rgb[2]), Store<float>(d, 1, rgb[1]), Store<float>(d, 2, rgb[0]),
        Store<float>(d, 3, 1.0f);
  }
}

// The fixed-point path's B32F: the table holds codes 0 .. 255, each stored as code / 255.
void XyzToB32FCodeRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const XyzToRgbParams& m = *static_cast<const XyzToRgbParams*>(p);
  for (int32_t i = 0; i < count; ++i) {
    float rgb[3];
    DecodeToRgb<LayoutPXY8>(m, src, i, rgb);
    float c[3];
    // An entry of 127.6 is rounded to 128 and stored as 128 / 255, about 0.502, so the result
    // takes at most 256 distinct values.
    for (int k = 0; k < 3; ++k) c[k] = float(uint32_t(int32_t(rgb[k] + 0.5f)) & 0xFF) / 255.0f;
    uint8_t* d = dst[0] + 16 * i;
    Store<float>(d, 0, c[2]), Store<float>(d, 1, c[1]), Store<float>(d, 2, c[0]), Store<float>(d, 3, 1.0f);
  }
}

// Y'CbCr destinations.
struct WriteI444 {
  static void Write(uint8_t* const* l, int32_t i, int32_t y, int32_t cb, int32_t cr) {
    // The casts keep the low byte only, so the rows clip before they call Write.
    l[0][i] = uint8_t(y), l[1][i] = uint8_t(cr), l[2][i] = uint8_t(cb);
  }
};
struct WriteW4xx {
  static void Write(uint8_t* const* l, int32_t i, int32_t y, int32_t cb, int32_t cr) {
    Store<uint16_t>(l[0], i, uint16_t(y)), Store<uint16_t>(l[1], i, uint16_t(cr));
    Store<uint16_t>(l[2], i, uint16_t(cb));
  }
};
// The four positions have to be a permutation of 0 to 3, otherwise a byte of the pixel stays
// unwritten. Alpha is set to 255.
template <int kY, int kCb, int kCr, int kA>
struct WritePacked {
  static void Write(uint8_t* const* l, int32_t i, int32_t y, int32_t cb, int32_t cr) {
    uint8_t* p = l[0] + 4 * i;
    p[kY] = uint8_t(y), p[kCb] = uint8_t(cb), p[kCr] = uint8_t(cr), p[kA] = 255;
  }
};
using WriteVUYA = WritePacked<2, 1, 0, 3>;
using WriteAYUV = WritePacked<1, 2, 3, 0>;

int32_t ClipCode(float v, int32_t lo, int32_t hi) {
  // Truncates towards zero before limiting, so callers add 0.5 beforehand, and v must lie within
  // the int32_t range.
  const int32_t c = int32_t(v);
  return c < lo ? lo : c > hi ? hi : c;
}

// Expects DecodeToRgb to deliver values on a 0 to 1 scale, as fullScale is applied only at the
// end.
template <typename From, typename Write>
void XyzToYuvFloatRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const XyzToYuvParams& m = *static_cast<const XyzToYuvParams*>(p);
  const RgbToYuvParams& w = m.yuv;
  for (int32_t i = 0; i < count; ++i) {
    float rgb[3];
    DecodeToRgb<From>(m.xyzToRgb, src, i, rgb);
    const float y = (w.lumaCoef[0] * rgb[0] + w.lumaCoef[1] * rgb[1]) + w.lumaCoef[2] * rgb[2];
    // Chroma is centred at 0.5 here. For grey with luma weights that sum to 1 the difference is 0,
    // and a fullScale of 255 gives 127.5 + 0.5, which is code 128.
    const float cb = (rgb[2] - y) * w.cbScale + 0.5f, cr = (rgb[0] - y) * w.crScale + 0.5f;
    Write::Write(dst, i, ClipCode(y * m.fullScale + 0.5f, w.clipMin, w.lumaMax),
                 ClipCode(cb * m.fullScale + 0.5f, w.clipMin, w.chromaMax),
                 ClipCode(cr * m.fullScale + 0.5f, w.clipMin, w.chromaMax));
  }
}

float Bound(float v, float lo, float hi) {
  // A not-a-number fails both comparisons and gives hi.
  return v < lo ? lo : (v < hi ? v : hi);
}

// Serves as both the fixed and the float row of its pair. Chroma is stored centred on 0, in the
// order Cr, Cb, Y that ReadY32F reads.
void XyzToY32FRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const XyzToYuvParams& m = *static_cast<const XyzToYuvParams*>(p);
  const RgbToYuvParams& w = m.yuv;
  for (int32_t i = 0; i < count; ++i) {
    float rgb[3];
    DecodeToRgb<LayoutPXY8>(m.xyzToRgb, src, i, rgb);
    const float y = (w.lumaCoef[0] * rgb[0] + w.lumaCoef[1] * rgb[1]) + w.lumaCoef[2] * rgb[2];
    uint8_t* d = dst[0] + 16 * i;
    Store<float>(d, 0, Bound((rgb[0] - y) * w.crScale, -0.5f, 0.5f));
    Store<float>(d, 1, Bound((rgb[2] - y) * w.cbScale, -0.5f, 0.5f));
    Store<float>(d, 2, Bound(y, 0.0f, 1.0f));
    Store<float>(d, 3, 1.0f);
  }
}

// Only the step from R'G'B' to Y'CbCr is integer arithmetic; the decoding before it is the float
// path shared with the other rows. kDeep selects 16-bit or 32-bit intermediates.
template <typename From, typename Write, bool kDeep>
void XyzToYuvFixedRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const XyzToYuvParams& m = *static_cast<const XyzToYuvParams*>(p);
  const RgbToYuvParams& w = m.yuv;
  for (int32_t i = 0; i < count; ++i) {
    float rgb[3];
    DecodeToRgb<From>(m.xyzToRgb, src, i, rgb);
    uint32_t c[3];
    for (int k = 0; k < 3; ++k) c[k] = uint32_t(int32_t(rgb[k] + 0.5f));
    int32_t y, cb, cr;
    auto clip = [&](int64_t v, int32_t top) {
      // Limits the value before Write narrows it: a chroma of 256 would otherwise be stored in a
      // byte as 0.
      return int32_t(v < w.clipMin ? w.clipMin : v > top ? top : v);
    };
    if (!kDeep) {
      auto term = [&](uint32_t v, int k) {
        // With v = 255, a pre-shift of 7 and a coefficient of 32768, 32640 x 32768 >> 16 is 16320.
        // A rounding term of 64 and a luma shift of 7 then give 128, half of 255 rounded.
        return uint32_t(((v << w.lumaPreShift[k]) & 0xFFFF) * uint32_t(w.lumaCoefFixed[k])) >> 16;
      };
      const uint32_t sum = term(c[0], 0) + term(c[1], 1) + uint32_t(w.lumaRound) + term(c[2], 2);
      y = int32_t(uint16_t(int32_t(sum) >> w.lumaShift));
      auto chroma = [&](int32_t d, int pre, int32_t scale) {
        const int32_t e = int16_t(uint16_t(uint32_t(d) << pre));
        // The 8-bit branch adds a literal centre of 128, while the deep branch takes chromaOffset
        // from the parameters because its centre varies with the depth.
        return int32_t(int16_t(uint16_t(((((e * scale) >> 16) + w.chromaRound) >> w.chromaShift) + 128)));
      };
      // Chroma is formed from the rounded integer luma, so y has to be complete first and its
      // rounding error carries into cb and cr.
      cb = chroma(int32_t(c[2]) - y, w.cbPreShift, w.cbScaleFixed);
      cr = chroma(int32_t(c[0]) - y, w.crPreShift, w.crScaleFixed);
    } else {
      auto term = [&](uint32_t v, int k) {
        // The same high-half multiply as above with 32 bits kept, which leaves room for samples
        // deeper than 8 bits.
        return uint32_t((int64_t(v << w.lumaPreShift[k]) * w.lumaCoefFixed[k]) >> 32);
      };
      const uint32_t sum = term(c[0], 0) + uint32_t(w.lumaRound) + term(c[1], 1) + term(c[2], 2);
      y = int32_t(sum >> w.lumaShift);
      auto chroma = [&](int32_t d, int pre, int32_t scale) {
        const int32_t e = int32_t(uint32_t(d) << pre);
        return ((int32_t((int64_t(e) * scale) >> 32) + w.chromaRound) >> w.chromaShift) + w.chromaOffset;
      };
      cb = chroma(int32_t(c[2]) - y, w.cbPreShift, w.cbScaleFixed);
      cr = chroma(int32_t(c[0]) - y, w.crPreShift, w.crScaleFixed);
    }
    Write::Write(dst, i, clip(y, w.lumaMax), clip(cb, w.chromaMax), clip(cr, w.chromaMax));
  }
}

// Packed and planar X'Y'Z' without a value change.
template <typename From, typename To>
void RepackXyzRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  // Codes are copied without a shift, so both sides must hold them at the same bit position.
  for (int32_t i = 0; i < count; ++i) To::Store(dst, i, From::Load(src, i));
}

template <typename Indices, typename To>
constexpr ReferenceRows RgbToXyz() {
  // The slots are filled by position: fixed, float, generic. The later builders keep this order.
  return {RgbToXyzRow<Indices, To, true>, RgbToXyzRow<Indices, To, false>, nullptr};
}

template <typename Read, typename To>
constexpr ReferenceRows YuvToXyz() {
  return {YuvToXyzRow<Read, To, true>, YuvToXyzRow<Read, To, false>, nullptr};
}

template <typename From, typename To>
constexpr ReferenceRows XyzToRgb() {
  return {XyzToRgbRow<From, To>, XyzToRgbRow<From, To>, nullptr};
}

template <typename From, typename Write, bool kDeep>
constexpr ReferenceRows XyzToYuv() {
  return {XyzToYuvFixedRow<From, Write, kDeep>, XyzToYuvFloatRow<From, Write>, nullptr};
}

// The reference rows of one conversion under their names: RefFixed, RefFloat and Ref. A
// family of deep pairs shares its rows and is named by its first pair. The rows from RGB
// into X'Y'Z' and the repacking rows take their names beside the colour-matrix rows.
struct NamedXyzRows {
  // In the order fixed, float, generic. A null means that no name is supplied from here.
  const char* names[3];
  ReferenceRows rows;
  // Number of valid entries in pairs. The unused ones are zero, and scanning them would make a
  // query for 0 and 0 match.
  int pairCount;
  struct {
    uint32_t src, dst;
  } pairs[8];
};

// Within a family the order matters, because only the first pair receives the names: kPXY10 to
// kR30P stands ahead of kPXY9 to kR27P since the names speak of PXY10 and R30P.
constexpr NamedXyzRows kXyzRows[] = {
    {{nullptr, nullptr, nullptr},
     {nullptr, nullptr, RepackXyzRow<LayoutXYZ8, LayoutPXY8>},
     1,
     {{kXYZ8, kPXY8}}},
    {{nullptr, nullptr, nullptr},
     {nullptr, nullptr, RepackXyzRow<LayoutPXY8, LayoutXYZ8>},
     1,
     {{kPXY8, kXYZ8}}},
    {{nullptr, nullptr, nullptr},
     {nullptr, nullptr, RepackXyzRow<LayoutXYZ12, LayoutPXY16>},
     1,
     {{kXYZ12, kPXY12}}},
    {{nullptr, nullptr, nullptr},
     {nullptr, nullptr, RepackXyzRow<LayoutPXY16, LayoutXYZ12>},
     1,
     {{kPXY12, kXYZ12}}},
    {{nullptr, nullptr, nullptr}, RgbToXyz<CodeIndices<LayoutBGRA>, LayoutPXY8>(), 1, {{kBGRA, kPXY8}}},
    {{nullptr, nullptr, nullptr}, RgbToXyz<CodeIndices<LayoutARGB>, LayoutPXY8>(), 1, {{kARGB, kPXY8}}},
    {{nullptr, nullptr, nullptr}, RgbToXyz<CodeIndices<LayoutR555>, LayoutPXY8>(), 1, {{kR555, kPXY8}}},
    {{nullptr, nullptr, nullptr}, RgbToXyz<CodeIndices<LayoutR565>, LayoutPXY8>(), 1, {{kR565, kPXY8}}},
    {{nullptr, nullptr, nullptr}, RgbToXyz<CodeIndices<LayoutRGB3>, LayoutPXY8>(), 1, {{kRGB3, kPXY8}}},
    {{nullptr, nullptr, nullptr}, RgbToXyz<CodeIndices<LayoutBGR4>, LayoutPXY8>(), 1, {{kBGR4, kPXY8}}},
    {{nullptr, nullptr, nullptr}, RgbToXyz<CodeIndices<LayoutBGR3>, LayoutPXY8>(), 1, {{kBGR3, kPXY8}}},
    {{nullptr, nullptr, nullptr}, RgbToXyz<CodeIndices<LayoutBGR3>, LayoutXYZ8>(), 1, {{kBGR3, kXYZ8}}},
    {{nullptr, nullptr, nullptr}, RgbToXyz<CodeIndices<LayoutR24P>, LayoutPXY8>(), 1, {{kR24P, kPXY8}}},
    {{nullptr, nullptr, nullptr}, RgbToXyz<CodeIndices<LayoutR24P>, LayoutXYZ8>(), 1, {{kR24P, kXYZ8}}},
    {{nullptr, nullptr, nullptr}, RgbToXyz<B32FIndices, LayoutPXY8>(), 1, {{kB32F, kPXY8}}},
    {{nullptr, nullptr, nullptr},
     RgbToXyz<CodeIndices<LayoutR48P>, LayoutPXY16>(),
     8,
     {{kR27P, kPXY9},
      {kR30P, kPXY10},
      {kR33P, kPXY11},
      {kR36P, kPXY12},
      {kR39P, kPXY13},
      {kR42P, kPXY14},
      {kR45P, kPXY15},
      {kR48P, kPXY16}}},
    {{"RowConvert_VUYA_to_XYZ8_RefFixed", "RowConvert_VUYA_to_XYZ8_RefFloat", nullptr},
     YuvToXyz<ReadVUYA, LayoutXYZ8>(),
     1,
     {{kVUYA, kXYZ8}}},
    {{"RowConvert_VUYA_to_PXY8_RefFixed", "RowConvert_VUYA_to_PXY8_RefFloat", nullptr},
     YuvToXyz<ReadVUYA, LayoutPXY8>(),
     1,
     {{kVUYA, kPXY8}}},
    {{"RowConvert_AYUV_to_PXY8_RefFixed", "RowConvert_AYUV_to_PXY8_RefFloat", nullptr},
     YuvToXyz<ReadAYUV, LayoutPXY8>(),
     1,
     {{kAYUV, kPXY8}}},
    {{"RowConvert_I444_to_XYZ8_RefFixed", "RowConvert_I444_to_XYZ8_RefFloat", nullptr},
     YuvToXyz<ReadI444, LayoutXYZ8>(),
     1,
     {{kI444, kXYZ8}}},
    {{"RowConvert_I444_to_PXY8_RefFixed", "RowConvert_I444_to_PXY8_RefFloat", nullptr},
     YuvToXyz<ReadI444, LayoutPXY8>(),
     1,
     {{kI444, kPXY8}}},
    {{"RowConvert_Y32F_to_PXY8_RefFixed", "RowConvert_Y32F_to_PXY8_RefFloat", nullptr},
     YuvToXyz<ReadY32F, LayoutPXY8>(),
     1,
     {{kY32F, kPXY8}}},
    {{"RowConvert_W409_to_PXY9_RefFixed", "RowConvert_W409_to_PXY9_RefFloat", nullptr},
     YuvToXyz<ReadW4xx, LayoutPXY16>(),
     8,
     {{kW409, kPXY9},
      {kW410, kPXY10},
      {kW411, kPXY11},
      {kW412, kPXY12},
      {kW413, kPXY13},
      {kW414, kPXY14},
      {kW415, kPXY15},
      {kW416, kPXY16}}},
    {{"RowConvert_XYZ8_to_BGR3_RefFixed", "RowConvert_XYZ8_to_BGR3_RefFloat", nullptr},
     XyzToRgb<LayoutXYZ8, LayoutBGR3>(),
     1,
     {{kXYZ8, kBGR3}}},
    {{"RowConvert_XYZ8_to_BGRA_RefFixed", "RowConvert_XYZ8_to_BGRA_RefFloat", nullptr},
     XyzToRgb<LayoutXYZ8, LayoutBGRA>(),
     1,
     {{kXYZ8, kBGRA}}},
    {{"RowConvert_XYZ8_to_BGR4_RefFixed", "RowConvert_XYZ8_to_BGR4_RefFloat", nullptr},
     XyzToRgb<LayoutXYZ8, LayoutBGR4>(),
     1,
     {{kXYZ8, kBGR4}}},
    {{"RowConvert_XYZ8_to_R24P_RefFixed", "RowConvert_XYZ8_to_R24P_RefFloat", nullptr},
     XyzToRgb<LayoutXYZ8, LayoutR24P>(),
     1,
     {{kXYZ8, kR24P}}},
    {{"RowConvert_PXY8_to_R555_RefFixed", "RowConvert_PXY8_to_R555_RefFloat", nullptr},
     XyzToRgb<LayoutPXY8, LayoutR555>(),
     1,
     {{kPXY8, kR555}}},
    {{"RowConvert_PXY8_to_R565_RefFixed", "RowConvert_PXY8_to_R565_RefFloat", nullptr},
     XyzToRgb<LayoutPXY8, LayoutR565>(),
     1,
     {{kPXY8, kR565}}},
    {{"RowConvert_PXY8_to_BGR3_RefFixed", "RowConvert_PXY8_to_BGR3_RefFloat", nullptr},
     XyzToRgb<LayoutPXY8, LayoutBGR3>(),
     1,
     {{kPXY8, kBGR3}}},
    {{"RowConvert_PXY8_to_ARGB_RefFixed", "RowConvert_PXY8_to_ARGB_RefFloat", nullptr},
     XyzToRgb<LayoutPXY8, LayoutARGB>(),
     1,
     {{kPXY8, kARGB}}},
    {{"RowConvert_PXY8_to_BGRA_RefFixed", "RowConvert_PXY8_to_BGRA_RefFloat", nullptr},
     XyzToRgb<LayoutPXY8, LayoutBGRA>(),
     1,
     {{kPXY8, kBGRA}}},
    {{"RowConvert_PXY8_to_BGR4_RefFixed", "RowConvert_PXY8_to_BGR4_RefFloat", nullptr},
     XyzToRgb<LayoutPXY8, LayoutBGR4>(),
     1,
     {{kPXY8, kBGR4}}},
    {{"RowConvert_PXY8_to_B32F_RefFixed", "RowConvert_PXY8_to_B32F_RefFloat", nullptr},
     {XyzToB32FCodeRow, XyzToB32FRow, nullptr},
     1,
     {{kPXY8, kB32F}}},
    {{"RowConvert_PXY8_to_R24P_RefFixed", "RowConvert_PXY8_to_R24P_RefFloat", nullptr},
     XyzToRgb<LayoutPXY8, LayoutR24P>(),
     1,
     {{kPXY8, kR24P}}},
    {{"RowConvert_PXY10_to_R30P_RefFixed", "RowConvert_PXY10_to_R30P_RefFloat", nullptr},
     XyzToRgb<LayoutPXY16, LayoutR48P>(),
     8,
     {{kPXY10, kR30P},
      {kPXY9, kR27P},
      {kPXY11, kR33P},
      {kPXY12, kR36P},
      {kPXY13, kR39P},
      {kPXY14, kR42P},
      {kPXY15, kR45P},
      {kPXY16, kR48P}}},
    {{"RowConvert_PXY10_to_DPX10_RefFixed", "RowConvert_PXY10_to_DPX10_RefFloat", nullptr},
     XyzToRgb<LayoutPXY16, LayoutDPX10>(),
     1,
     {{kPXY10, kDPX10}}},
    {{"RowConvert_XYZ8_to_I444_RefFixed", "RowConvert_XYZ8_to_I444_RefFloat", nullptr},
     XyzToYuv<LayoutXYZ8, WriteI444, false>(),
     1,
     {{kXYZ8, kI444}}},
    {{"RowConvert_PXY8_to_I444_RefFixed", "RowConvert_PXY8_to_I444_RefFloat", nullptr},
     XyzToYuv<LayoutPXY8, WriteI444, false>(),
     1,
     {{kPXY8, kI444}}},
    {{"RowConvert_PXY8_to_VUYA_RefFixed", "RowConvert_PXY8_to_VUYA_RefFloat", nullptr},
     XyzToYuv<LayoutPXY8, WriteVUYA, false>(),
     1,
     {{kPXY8, kVUYA}}},
    {{"RowConvert_PXY8_to_AYUV_RefFixed", "RowConvert_PXY8_to_AYUV_RefFloat", nullptr},
     XyzToYuv<LayoutPXY8, WriteAYUV, false>(),
     1,
     {{kPXY8, kAYUV}}},
    {{"RowConvert_PXY8_to_Y32F_RefFixed", "RowConvert_PXY8_to_Y32F_RefFloat", nullptr},
     {XyzToY32FRow, XyzToY32FRow, nullptr},
     1,
     {{kPXY8, kY32F}}},
    {{"RowConvert_PXY10_to_W410_RefFixed", "RowConvert_PXY10_to_W410_RefFloat", nullptr},
     XyzToYuv<LayoutPXY16, WriteW4xx, true>(),
     8,
     {{kPXY10, kW410},
      {kPXY9, kW409},
      {kPXY11, kW411},
      {kPXY12, kW412},
      {kPXY13, kW413},
      {kPXY14, kW414},
      {kPXY15, kW415},
      {kPXY16, kW416}}},
};

}  // namespace

// Returns the first entry that lists the exact pair, or an empty result when none does.
ReferenceRows FindXyzRows(uint32_t src, uint32_t dst) {
  for (const NamedXyzRows& entry : kXyzRows) {
    for (int k = 0; k < entry.pairCount; ++k) {
      if (entry.pairs[k].src != src || entry.pairs[k].dst != dst) continue;
      // Works on a copy, as the table is constant and the names are filled in per query.
      ReferenceRows rows = entry.rows;
      // A later family member, such as kPXY9 to kR27P, gets the same kernels without these names,
      // which would describe another pair.
      if (k == 0)
        rows.fixedName = entry.names[0], rows.floatName = entry.names[1], rows.genericName = entry.names[2];
      return rows;
    }
  }
  return {};
}

}  // namespace tvh::colour
