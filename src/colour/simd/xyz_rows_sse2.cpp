// SSE2 rows into and out of DCI X'Y'Z': RGB to X'Y'Z', Y'CbCr to X'Y'Z', X'Y'Z' to RGB and
// X'Y'Z' to Y'CbCr, each fixed and float, and the repacking of packed and planar X'Y'Z'.
// Every kernel is one instance of the row template; the matrices run four pixels in the
// lanes, and the transfer tables are read one entry a lane (SSE2 has no gather).
//
// The cores repeat their reference rows step for step: table indices are clamped the same
// way (truncated, not-a-number gives index 0), the float Y'CbCr-to-X'Y'Z' path does not
// round between its halves, and 8-bit Y'CbCr scales its codes by 65535 / 255 = 257 in every
// slot, so white does not depend on the alignment of a row.
#include <cstdint>

#include "colour/formats/pixel_format.h"
#include "colour/rows/xyz_rows.h"
#include "colour/simd/matrix_cores_sse2.h"
#include "colour/simd/pixel_rows_sse2.h"
#include "colour/simd/vector_kernels.h"

namespace tvh::colour::simd {

namespace {

using namespace sse2;

// ---------------------------------------------------------------------------------------
// Constant vectors, read-only and shared by every kernel.

alignas(16) constexpr uint32_t ConstF32x4_1[4] = {0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000};
// 1 / 255 rounded to single precision.
alignas(16) constexpr uint32_t ConstF32x4_Inv255[4] = {0x3B808081, 0x3B808081, 0x3B808081, 0x3B808081};

inline __m128i LoadConstant(const uint32_t (&vector)[4]) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(vector));
}

// ---------------------------------------------------------------------------------------
// Table reads and index clamps.

inline __m128 ReadTable(const float* table, __m128i index) {
  alignas(16) int32_t at[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
  return _mm_setr_ps(table[at[0]], table[at[1]], table[at[2]], table[at[3]]);
}
inline __m128i ReadTable(const uint16_t* table, __m128i index) {
  alignas(16) int32_t at[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
  return _mm_setr_epi32(table[at[0]], table[at[1]], table[at[2]], table[at[3]]);
}

// Codes clamped to 0 .. count - 1.
inline __m128i CodeIndex(__m128i code, __m128i last) {
  return Clamp32(code, _mm_setzero_si128(), last);
}
// Float positions truncated and clamped to 0 .. count - 1; not a number gives 0.
inline __m128i FloatIndex(__m128 v, __m128 count, __m128i last) {
  const __m128i above = _mm_castps_si128(_mm_cmpgt_ps(v, _mm_setzero_ps()));
  const __m128i beyond = _mm_castps_si128(_mm_cmpge_ps(v, count));
  return Select(beyond, last, _mm_and_si128(_mm_cvttps_epi32(v), above));
}
// Unsigned indices at most last.
inline __m128i AtMost(__m128i index, __m128i last) {
  const __m128i sign = _mm_set1_epi32(int32_t(0x80000000u));
  return Select(_mm_cmpgt_epi32(_mm_xor_si128(index, sign), _mm_xor_si128(last, sign)), last, index);
}
// (a x b) >> 16 of 32-bit lanes that hold 0 .. 65535.
inline __m128i ProductHigh16(__m128i a, __m128i b) {
  const __m128i a16 = PackWords(a, a), b16 = PackWords(b, b);
  return WidenWords(_mm_mulhi_epu16(a16, b16));
}

// ---------------------------------------------------------------------------------------
// Layouts of their own.

// Three 16-bit words a pixel (XYZ12): four pixels are exactly 24 bytes, read and written as
// 16 and 8 bytes.
struct Words3 {
  static constexpr uint8_t kBytes = 6, kLines = 1;
  template <class Load>
  static void Read(const uint8_t* const* src, int32_t i, Quad& q) {
    const uint8_t* p = src[0] + 6 * i;
    const __m128i a = Load16<false>(p), b = Load8(p + 16);
    // Each pixel's three words at the bottom of a vector, then interleaved.
    const __m128i p0 = a, p1 = _mm_srli_si128(a, 6);
    const __m128i p2 = _mm_or_si128(_mm_srli_si128(a, 12), _mm_slli_si128(b, 4)), p3 = _mm_srli_si128(b, 2);
    const __m128i s = _mm_unpacklo_epi16(p0, p1), t = _mm_unpacklo_epi16(p2, p3);
    const __m128i xy = _mm_unpacklo_epi32(s, t), z = _mm_unpackhi_epi32(s, t);  // X0-3 Y0-3, Z0-3
    const __m128i zero = _mm_setzero_si128();
    q.v[0] = _mm_unpacklo_epi16(xy, zero), q.v[1] = _mm_unpackhi_epi16(xy, zero);
    q.v[2] = _mm_unpacklo_epi16(z, zero);
    q.v[3] = _mm_set1_epi32(255);
  }
  template <class Store>
  static void Write(uint8_t* const* dst, int32_t i, const Quad& q) {
    const __m128i xy = PackWords(q.v[0], q.v[1]);                                          // X0-3 Y0-3
    const __m128i pairs = _mm_unpacklo_epi16(xy, _mm_srli_si128(xy, 8));                   // X0 Y0 X1 Y1 ...
    const __m128i z = _mm_unpacklo_epi16(PackWords(q.v[2], q.v[2]), _mm_setzero_si128());  // Z0 0 Z1 0 ...
    // Pixels 0 and 1, and 2 and 3, as four words each in 64-bit halves, then joined to 12 bytes.
    auto join = [](__m128i v) {
      return _mm_or_si128(_mm_and_si128(v, _mm_set_epi32(0, 0, -1, -1)),
                          _mm_srli_si128(_mm_and_si128(v, _mm_set_epi32(-1, -1, 0, 0)), 2));
    };
    const __m128i r0 = join(_mm_unpacklo_epi32(pairs, z)), r1 = join(_mm_unpackhi_epi32(pairs, z));
    uint8_t* p = dst[0] + 6 * i;
    Store16<kStoreUnaligned>(p, _mm_or_si128(r0, _mm_slli_si128(r1, 12)));
    Store8(p + 16, _mm_srli_si128(r1, 4));
  }
};

// B32F as table indices: float rows index the 65536-entry table by f x 65535 + 0.5, fixed
// rows the 256-entry table by f x 255 + 0.5; both clamped, so values outside 0 .. 1 do not
// wrap.
template <bool kFloat>
struct B32FIndex {
  static constexpr uint8_t kBytes = 16, kLines = 1;
  template <class Load>
  static void Read(const uint8_t* const* src, int32_t i, Quad& q) {
    __m128 x[4];
    ReadFloatPixels<Load>(src[0], i, x);
    const float scale = kFloat ? 65535.0f : 255.0f, count = kFloat ? 65536.0f : 256.0f;
    const __m128i last = _mm_set1_epi32(kFloat ? 65535 : 255);
    for (int k = 0; k < 3; ++k) {
      const __m128 v = _mm_add_ps(_mm_mul_ps(x[2 - k], _mm_set1_ps(scale)), _mm_set1_ps(0.5f));
      q.v[k] = FloatIndex(v, _mm_set1_ps(count), last);
    }
    q.v[3] = _mm_set1_epi32(255);
  }
};

// Y32F read for the fixed rows: 8-bit codes of Y, Cr and Cb (luma x 255 + 0.5, chroma
// x 255 + 128), clamped to 0 .. 255.
struct Y32FCodes {
  static constexpr uint8_t kBytes = 16, kLines = 1;
  template <class Load>
  static void Read(const uint8_t* const* src, int32_t i, Quad& q) {
    YuvY32F::Read<Load>(src, i, q);
    const __m128 scale = _mm_set1_ps(255.0f), count = _mm_set1_ps(256.0f);
    const __m128i last = _mm_set1_epi32(255);
    const __m128 add[3] = {_mm_set1_ps(0.5f), _mm_set1_ps(128.0f), _mm_set1_ps(128.0f)};
    for (int k = 0; k < 3; ++k) {
      q.v[k] = FloatIndex(_mm_add_ps(_mm_mul_ps(_mm_castsi128_ps(q.v[k]), scale), add[k]), count, last);
    }
  }
};

// ---------------------------------------------------------------------------------------
// Cores.

// Linear light to X'Y'Z' codes: the matrix rows X, Y, Z, then the encode table.
struct EncodeFloat {
  __m128 m[9];
  const float* table;
  __m128 count;
  __m128i last;
  explicit EncodeFloat(const RgbToXyzParams& p)
      : table(p.encodeLut),
        count(_mm_set1_ps(float(p.encodeCount))),
        last(_mm_set1_epi32(p.encodeCount - 1)) {
    for (int e = 0; e < 9; ++e) m[e] = _mm_set1_ps(p.matrix[e]);
  }
  void Apply(const __m128 lin[3], Quad& q) const {
    for (int k = 0; k < 3; ++k) {
      const __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m[3 * k], lin[0]), _mm_mul_ps(m[3 * k + 1], lin[1])),
                                  _mm_mul_ps(m[3 * k + 2], lin[2]));
      const __m128 code = ReadTable(table, FloatIndex(_mm_add_ps(v, _mm_set1_ps(0.5f)), count, last));
      q.v[k] = _mm_cvttps_epi32(_mm_add_ps(code, _mm_set1_ps(0.5f)));
    }
  }
};

struct EncodeFixed {
  __m128i m[9], shift[3], last;
  const uint16_t* table;
  explicit EncodeFixed(const RgbToXyzParams& p)
      : last(_mm_set1_epi32(p.encodeCount - 1)), table(p.encodeLut16) {
    for (int e = 0; e < 9; ++e) m[e] = _mm_set1_epi32(p.matrixFixed[e]);
    for (int k = 0; k < 3; ++k) shift[k] = _mm_cvtsi32_si128(int(p.rowShiftAdjust[k] & 0xFF));
  }
  void Apply(const __m128i lin[3], Quad& q) const {
    for (int k = 0; k < 3; ++k) {
      const __m128i sum =
          _mm_add_epi32(_mm_add_epi32(ProductHigh16(m[3 * k], lin[0]), ProductHigh16(m[3 * k + 1], lin[1])),
                        ProductHigh16(m[3 * k + 2], lin[2]));
      q.v[k] = ReadTable(table, AtMost(_mm_sll_epi32(sum, shift[k]), last));
    }
  }
};

// RGB codes (or B32F indices) through the linearisation table, then to X'Y'Z'.
template <bool kFixed>
struct RgbToXyz {
  static constexpr int kPixels = 4;
  using Params = RgbToXyzParams;
  struct Constants {
    const float* linear;
    const uint16_t* linear16;
    __m128i last;
    std::conditional_t<kFixed, EncodeFixed, EncodeFloat> encode;
    explicit Constants(const RgbToXyzParams& p)
        : linear(p.linearLut), linear16(p.linearLut16), last(_mm_set1_epi32(p.linearCount - 1)), encode(p) {}
  };
  static void Apply(const Constants& k, Quad* q) {
    if constexpr (kFixed) {
      const __m128i lin[3] = {ReadTable(k.linear16, CodeIndex(q->v[0], k.last)),
                              ReadTable(k.linear16, CodeIndex(q->v[1], k.last)),
                              ReadTable(k.linear16, CodeIndex(q->v[2], k.last))};
      k.encode.Apply(lin, *q);
    } else {
      const __m128 lin[3] = {ReadTable(k.linear, CodeIndex(q->v[0], k.last)),
                             ReadTable(k.linear, CodeIndex(q->v[1], k.last)),
                             ReadTable(k.linear, CodeIndex(q->v[2], k.last))};
      k.encode.Apply(lin, *q);
    }
  }
};

// Y'CbCr to X'Y'Z' in float: full-range R'G'B' scaled to table positions (65535 / (2^bits -
// 1), or 65535 for Y32F), linearised and encoded, with no rounding between the halves. Y32F
// chroma is already centred.
template <bool kFloatSource>
struct YuvToXyzFloat {
  static constexpr int kPixels = 4;
  using Params = YuvToXyzParams;
  struct Constants {
    __m128 crToR, cbToG, crToG, cbToB, offset, indexScale, count;
    __m128i last;
    const float* linear;
    EncodeFloat encode;
    explicit Constants(const YuvToXyzParams& p)
        : crToR(_mm_set1_ps(p.yuv.crToR)),
          cbToG(_mm_set1_ps(p.yuv.cbToG)),
          crToG(_mm_set1_ps(p.yuv.crToG)),
          cbToB(_mm_set1_ps(p.yuv.cbToB)),
          offset(_mm_set1_ps(p.yuv.chromaOffset)),
          indexScale(_mm_set1_ps(p.indexScale)),
          count(_mm_set1_ps(65536.0f)),
          last(_mm_set1_epi32(65535)),
          linear(p.xyz.linearLut),
          encode(p.xyz) {}
  };
  static void Apply(const Constants& k, Quad* q) {
    __m128 y, cr, cb;
    if constexpr (kFloatSource) {
      y = _mm_castsi128_ps(q->v[0]), cr = _mm_castsi128_ps(q->v[1]), cb = _mm_castsi128_ps(q->v[2]);
    } else {
      y = _mm_cvtepi32_ps(q->v[0]);
      cr = _mm_sub_ps(_mm_cvtepi32_ps(q->v[1]), k.offset),
      cb = _mm_sub_ps(_mm_cvtepi32_ps(q->v[2]), k.offset);
    }
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 rgb[3] = {
        _mm_add_ps(_mm_mul_ps(_mm_add_ps(y, _mm_mul_ps(k.crToR, cr)), k.indexScale), half),
        _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(k.cbToG, cb), y), _mm_mul_ps(k.crToG, cr)),
                              k.indexScale),
                   half),
        _mm_add_ps(_mm_mul_ps(_mm_add_ps(y, _mm_mul_ps(k.cbToB, cb)), k.indexScale), half)};
    __m128 lin[3];
    for (int c = 0; c < 3; ++c) lin[c] = ReadTable(k.linear, FloatIndex(rgb[c], k.count, k.last));
    k.encode.Apply(lin, *q);
  }
};

// Y'CbCr to X'Y'Z' in fixed point: the fixed-point R'G'B' of the Y'CbCr core, its codes
// masked to the sample width, then the fixed-point X'Y'Z' encoding.
template <bool kDeep>
struct YuvToXyzFixed {
  using ToRgb = std::conditional_t<kDeep, YuvToRgbFixedDeep, YuvToRgbFixed8>;
  static constexpr int kPixels = ToRgb::kPixels;
  using Params = YuvToXyzParams;
  struct Constants {
    typename ToRgb::Constants toRgb;
    typename RgbToXyz<true>::Constants toXyz;
    explicit Constants(const YuvToXyzParams& p) : toRgb(p.yuv), toXyz(p.xyz) {}
  };
  static void Apply(const Constants& k, Quad* q) {
    ToRgb::Apply(k.toRgb, q);
    const __m128i mask = _mm_set1_epi32(kDeep ? 0xFFFF : 0xFF);
    for (int n = 0; n < kPixels / 4; ++n) {
      for (int c = 0; c < 3; ++c) q[n].v[c] = _mm_and_si128(q[n].v[c], mask);
      RgbToXyz<true>::Apply(k.toXyz, &q[n]);
    }
  }
};

// X'Y'Z' codes decoded to linear light, the inverse matrix, then the R'G'B' table: float
// lanes of the table's values (codes, or fractions 0 .. 1).
struct XyzDecode {
  __m128 m[9], count;
  __m128i last, codeLast;
  const float* encode;
  const float* decode;
  explicit XyzDecode(const XyzToRgbParams& p)
      : count(_mm_set1_ps(65536.0f)),
        last(_mm_set1_epi32(65535)),
        codeLast(_mm_set1_epi32(p.decodeCount - 1)),
        encode(p.outputLut),
        decode(p.inputLut) {
    for (int e = 0; e < 9; ++e) m[e] = _mm_set1_ps(p.coeffs[e]);
  }
  void Apply(const Quad& q, __m128 rgb[3]) const {
    const __m128 x = ReadTable(decode, CodeIndex(q.v[0], codeLast));
    const __m128 y = ReadTable(decode, CodeIndex(q.v[1], codeLast));
    const __m128 z = ReadTable(decode, CodeIndex(q.v[2], codeLast));
    for (int k = 0; k < 3; ++k) {
      const __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m[3 * k], x), _mm_mul_ps(m[3 * k + 1], y)),
                                  _mm_mul_ps(m[3 * k + 2], z));
      rgb[k] = ReadTable(encode, FloatIndex(_mm_add_ps(v, _mm_set1_ps(0.5f)), count, last));
    }
  }
};

// X'Y'Z' to RGB: codes rounded from the table (kFraction: the table's fractions as they are,
// for B32F).
template <bool kFraction>
struct XyzToRgb {
  static constexpr int kPixels = 4;
  using Params = XyzToRgbParams;
  using Constants = XyzDecode;
  static void Apply(const Constants& k, Quad* q) {
    __m128 rgb[3];
    k.Apply(*q, rgb);
    for (int c = 0; c < 3; ++c) {
      q->v[c] =
          kFraction ? _mm_castps_si128(rgb[c]) : _mm_cvttps_epi32(_mm_add_ps(rgb[c], _mm_set1_ps(0.5f)));
    }
    q->v[3] = _mm_set1_epi32(255);
  }
};

// X'Y'Z' to RGB in fixed point, from the block's fixed form. The rows work in 16-bit lanes,
// where saturating additions and subtractions in the order below give exactly the signed
// sum of the three truncated products clamped to 0 .. 65535, whatever the magnitudes.
enum class FixedRgbPack {
  kSaturate,  // every entry taken as a signed 16-bit value and saturated to 0 .. 255
  kBgr4,      // B and G saturated, the R entry whole in the pixel's upper two bytes
  kEntries,   // the entries as they are (deep planes, 16-bit words, DPX10)
  kScaled,    // entry x the float nearest 1/255 (B32F)
};

template <FixedRgbPack kPack>
struct XyzToRgbFixed {
  static constexpr int kPixels = 4;
  using Params = XyzToRgbParams;
  struct Constants {
    __m128i m[9], complement, shift[3];
    const uint16_t* input;
    const uint16_t* output;
    explicit Constants(const XyzToRgbParams& p)
        : complement(_mm_set1_epi16(int16_t(p.clampComplement))), input(p.inputLut16), output(p.outputLut16) {
      for (int e = 0; e < 9; ++e) m[e] = _mm_set1_epi16(int16_t(p.fixedCoeffs[e]));
      // The whole 32-bit count: 16 or more clears the lane.
      for (int k = 0; k < 3; ++k) shift[k] = _mm_cvtsi32_si128(int32_t(p.rowShifts[k]));
    }
  };
  static __m128i Saturated(__m128i entry) {
    const __m128i signedEntry = _mm_srai_epi32(_mm_slli_epi32(entry, 16), 16);
    return Clamp32(signedEntry, _mm_setzero_si128(), _mm_set1_epi32(255));
  }
  static void Apply(const Constants& k, Quad* q) {
    __m128i x[3];  // samples of the four pixels in words 0 to 3
    for (int c = 0; c < 3; ++c) {
      const __m128i v = ReadTable(k.input, q->v[c]);
      x[c] = PackWords(v, v);
    }
    auto p = [&](int c, int e) { return _mm_mulhi_epu16(x[c], k.m[e]); };
    __m128i row[3];
    {  // R = +X -Y -Z
      const __m128i y = p(1, 1), z = p(2, 2), s = _mm_adds_epu16(y, z);
      const __m128i lost = _mm_subs_epu16(z, _mm_subs_epu16(s, y));
      row[0] = _mm_subs_epu16(_mm_subs_epu16(p(0, 0), s), lost);
    }
    {  // G = -X +Y +Z
      const __m128i xg = p(0, 3), yg = p(1, 4), d = _mm_subs_epu16(yg, xg);
      const __m128i smaller = _mm_subs_epu16(yg, d);
      row[1] = _mm_subs_epu16(_mm_adds_epu16(p(2, 5), d), _mm_subs_epu16(xg, smaller));
    }
    {  // B = +X -Y +Z
      const __m128i xb = p(0, 6), yb = p(1, 7), d = _mm_subs_epu16(xb, yb);
      const __m128i smaller = _mm_subs_epu16(xb, d);
      row[2] = _mm_subs_epu16(_mm_adds_epu16(d, p(2, 8)), _mm_subs_epu16(yb, smaller));
    }
    for (int c = 0; c < 3; ++c) {
      const __m128i shifted = _mm_sll_epi16(row[c], k.shift[c]);
      const __m128i limited = _mm_subs_epu16(_mm_adds_epu16(shifted, k.complement), k.complement);
      const __m128i entry = ReadTable(k.output, WidenWords(limited));
      if constexpr (kPack == FixedRgbPack::kSaturate) {
        q->v[c] = Saturated(entry);
      } else if constexpr (kPack == FixedRgbPack::kBgr4) {
        q->v[c] = c == 0 ? entry : Saturated(entry);
      } else if constexpr (kPack == FixedRgbPack::kScaled) {
        const __m128 inverse = _mm_castsi128_ps(LoadConstant(ConstF32x4_Inv255));
        q->v[c] = _mm_castps_si128(_mm_mul_ps(_mm_cvtepi32_ps(entry), inverse));
      } else {
        q->v[c] = entry;
      }
    }
    q->v[3] = _mm_set1_epi32(kPack == FixedRgbPack::kBgr4 ? 0 : 255);
  }
};

// 16-bit words of 5-5-5 or 5-6-5 fields from whole entries: the shifted entries are joined
// unmasked, so an entry above 255 spills into the field above its own.
template <bool k565>
struct EntryFields {
  static constexpr uint8_t kBytes = 2, kLines = 1;
  template <class Store>
  static void Write(uint8_t* const* dst, int32_t i, const Quad& q) {
    const __m128i r = _mm_slli_epi32(_mm_srli_epi32(q.v[0], 3), k565 ? 11 : 10);
    const __m128i g = _mm_slli_epi32(_mm_srli_epi32(q.v[1], k565 ? 2 : 3), 5);
    const __m128i w =
        _mm_and_si128(_mm_or_si128(_mm_or_si128(r, g), _mm_srli_epi32(q.v[2], 3)), _mm_set1_epi32(0xFFFF));
    Store8(dst[0] + 2 * i, PackWords(w, w));
  }
};

// DPX10 words R << 2 | G << 12 | B << 22 of whole entries, most significant byte first.
struct EntryDpx10 {
  static constexpr uint8_t kBytes = 4, kLines = 1;
  template <class Store>
  static void Write(uint8_t* const* dst, int32_t i, const Quad& q) {
    const __m128i w = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(q.v[0], 2), _mm_slli_epi32(q.v[1], 12)),
                                   _mm_slli_epi32(q.v[2], 22));
    Store::At(dst[0] + 4 * i, SwapBytes32(w));
  }
};

// X'Y'Z' to Y'CbCr in float: the matrix of the destination on the full-range R'G'B' of the
// table, codes scaled by 2^bits - 1, truncated and clamped; alpha 255.
struct XyzToYuvFloat {
  static constexpr int kPixels = 4;
  using Params = XyzToYuvParams;
  struct Constants {
    XyzDecode decode;
    __m128 wR, wG, wB, cbScale, crScale, fullScale;
    __m128i clipMin, lumaMax, chromaMax;
    explicit Constants(const XyzToYuvParams& p)
        : decode(p.xyzToRgb),
          wR(_mm_set1_ps(p.yuv.lumaCoef[0])),
          wG(_mm_set1_ps(p.yuv.lumaCoef[1])),
          wB(_mm_set1_ps(p.yuv.lumaCoef[2])),
          cbScale(_mm_set1_ps(p.yuv.cbScale)),
          crScale(_mm_set1_ps(p.yuv.crScale)),
          fullScale(_mm_set1_ps(p.fullScale)),
          clipMin(_mm_set1_epi32(p.yuv.clipMin)),
          lumaMax(_mm_set1_epi32(p.yuv.lumaMax)),
          chromaMax(_mm_set1_epi32(p.yuv.chromaMax)) {}
  };
  static void Apply(const Constants& k, Quad* q) {
    __m128 rgb[3];
    k.decode.Apply(*q, rgb);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 y =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(k.wR, rgb[0]), _mm_mul_ps(k.wG, rgb[1])), _mm_mul_ps(k.wB, rgb[2]));
    const __m128 cb = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(rgb[2], y), k.cbScale), half);
    const __m128 cr = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(rgb[0], y), k.crScale), half);
    auto code = [&](__m128 v, __m128 scale, __m128i top) {
      return Clamp32(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, scale), half)), k.clipMin, top);
    };
    q->v[0] = code(y, k.fullScale, k.lumaMax);
    q->v[1] = code(cr, k.fullScale, k.chromaMax);
    q->v[2] = code(cb, k.fullScale, k.chromaMax);
    q->v[3] = _mm_set1_epi32(255);
  }
};

// X'Y'Z' to Y32F: luma bounded to 0 .. 1, chroma to -0.5 .. 0.5, as float lanes.
struct XyzToY32F {
  static constexpr int kPixels = 4;
  using Params = XyzToYuvParams;
  using Constants = XyzToYuvFloat::Constants;
  static void Apply(const Constants& k, Quad* q) {
    __m128 rgb[3];
    k.decode.Apply(*q, rgb);
    const __m128 y =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(k.wR, rgb[0]), _mm_mul_ps(k.wG, rgb[1])), _mm_mul_ps(k.wB, rgb[2]));
    const __m128 lo = _mm_set1_ps(-0.5f), hi = _mm_set1_ps(0.5f);
    q->v[0] = _mm_castps_si128(Bound(y, _mm_setzero_ps(), _mm_castsi128_ps(LoadConstant(ConstF32x4_1))));
    q->v[1] = _mm_castps_si128(Bound(_mm_mul_ps(_mm_sub_ps(rgb[0], y), k.crScale), lo, hi));
    q->v[2] = _mm_castps_si128(Bound(_mm_mul_ps(_mm_sub_ps(rgb[2], y), k.cbScale), lo, hi));
  }
};

// X'Y'Z' to Y'CbCr in fixed point: R'G'B' codes rounded from the table, then the fixed-point
// RGB-to-Y'CbCr core of the destination's depth; alpha 255.
template <bool kDeep>
struct XyzToYuvFixed {
  using ToYuv = std::conditional_t<kDeep, RgbToYuvFixedDeep, RgbToYuvFixed8>;
  static constexpr int kPixels = ToYuv::kPixels;
  using Params = XyzToYuvParams;
  struct Constants {
    XyzDecode decode;
    typename ToYuv::Constants toYuv;
    explicit Constants(const XyzToYuvParams& p) : decode(p.xyzToRgb), toYuv(p.yuv) {}
  };
  static void Apply(const Constants& k, Quad* q) {
    for (int n = 0; n < kPixels / 4; ++n) {
      __m128 rgb[3];
      k.decode.Apply(q[n], rgb);
      for (int c = 0; c < 3; ++c) q[n].v[c] = _mm_cvttps_epi32(_mm_add_ps(rgb[c], _mm_set1_ps(0.5f)));
      q[n].v[3] = _mm_set1_epi32(255);
    }
    ToYuv::Apply(k.toYuv, q);
  }
};

// ---------------------------------------------------------------------------------------
// Records and instances.

using PXY8 = Planes<false>;
using PXY16 = Planes<true>;
using XYZ8 = Rgb3Bytes<0, 1, 2>;
using Y8 = Planes<false>;
using Y16 = Planes<true>;
using ZeroBGR4 = FourthLane<RgbBGR4, 0>;
constexpr int kFx = kPrecisionFixed, kFl = kPrecisionFloat;

constexpr KernelRecord kDeepRgbToXyz[] = {{-1, kR27P, kPXY9},  {-1, kR30P, kPXY10}, {-1, kR33P, kPXY11},
                                          {-1, kR36P, kPXY12}, {-1, kR39P, kPXY13}, {-1, kR42P, kPXY14},
                                          {-1, kR45P, kPXY15}, {-1, kR48P, kPXY16}};
constexpr KernelRecord kDeepYuvToXyz[] = {{-1, kW409, kPXY9},  {-1, kW410, kPXY10}, {-1, kW411, kPXY11},
                                          {-1, kW412, kPXY12}, {-1, kW413, kPXY13}, {-1, kW414, kPXY14},
                                          {-1, kW415, kPXY15}, {-1, kW416, kPXY16}};
constexpr KernelRecord kDeepXyzToRgb[] = {{-1, kPXY9, kR27P},  {-1, kPXY10, kR30P}, {-1, kPXY11, kR33P},
                                          {-1, kPXY12, kR36P}, {-1, kPXY13, kR39P}, {-1, kPXY14, kR42P},
                                          {-1, kPXY15, kR45P}, {-1, kPXY16, kR48P}};
constexpr KernelRecord kDeepXyzToYuv[] = {{-1, kPXY9, kW409},  {-1, kPXY10, kW410}, {-1, kPXY11, kW411},
                                          {-1, kPXY12, kW412}, {-1, kPXY13, kW413}, {-1, kPXY14, kW414},
                                          {-1, kPXY15, kW415}, {-1, kPXY16, kW416}};

#define TV_XYZ(NAME, READER, CORE, WRITER, PRECISION, SRC, DST)                           \
  Kernel<READER, CORE, WRITER>("RowConvert_" NAME, PRECISION, Pair<SRC, DST>::kRecord, 1, \
                               KernelParams::kStage)
// Both precisions of one pair.
#define TV_XYZ2(NAME, READER, FIXED, FLOAT, WRITER, SRC, DST)  \
  TV_XYZ(NAME "_Fixed", READER, FIXED, WRITER, kFx, SRC, DST), \
      TV_XYZ(NAME "_Float", READER, FLOAT, WRITER, kFl, SRC, DST)
#define TV_XYZ_RGB_FIXED(NAME, READER, PACK, WRITER, SRC, DST) \
  Kernel<READER, XyzToRgbFixed<FixedRgbPack::PACK>, WRITER>(   \
      "RowConvert_" NAME "_Fixed", kFx, Pair<SRC, DST>::kRecord, 1, KernelParams::kXyzToRgbFixed)
#define TV_RGB_TO_XYZ(F, T) TV_XYZ2(#F "_to_" #T, Rgb##F, RgbToXyz<true>, RgbToXyz<false>, T, k##F, k##T)

using RgbR24P = Planes<false>;
using FromPXY8 = Planes<false>;

constexpr VectorKernelSet kSets[] = {
    // RGB to X'Y'Z'.
    TV_RGB_TO_XYZ(BGRA, PXY8),
    TV_RGB_TO_XYZ(ARGB, PXY8),
    TV_RGB_TO_XYZ(R555, PXY8),
    TV_RGB_TO_XYZ(R565, PXY8),
    TV_RGB_TO_XYZ(RGB3, PXY8),
    TV_RGB_TO_XYZ(BGR4, PXY8),
    TV_RGB_TO_XYZ(BGR3, PXY8),
    TV_RGB_TO_XYZ(BGR3, XYZ8),
    TV_RGB_TO_XYZ(R24P, PXY8),
    TV_RGB_TO_XYZ(R24P, XYZ8),
    TV_XYZ("B32F_to_PXY8_Fixed", B32FIndex<false>, RgbToXyz<true>, PXY8, kFx, kB32F, kPXY8),
    TV_XYZ("B32F_to_PXY8_Float", B32FIndex<true>, RgbToXyz<false>, PXY8, kFl, kB32F, kPXY8),
    Kernel<Planes<true>, RgbToXyz<true>, PXY16>("RowConvert_R48P_to_PXY16_Fixed", kFx, kDeepRgbToXyz, 8,
                                                KernelParams::kStage),
    Kernel<Planes<true>, RgbToXyz<false>, PXY16>("RowConvert_R36P_to_PXY12_Float", kFl, kDeepRgbToXyz, 8,
                                                 KernelParams::kStage),

    // Y'CbCr to X'Y'Z'.
    TV_XYZ2("VUYA_to_XYZ8", YuvVUYA, YuvToXyzFixed<false>, YuvToXyzFloat<false>, XYZ8, kVUYA, kXYZ8),
    TV_XYZ2("VUYA_to_PXY8", YuvVUYA, YuvToXyzFixed<false>, YuvToXyzFloat<false>, PXY8, kVUYA, kPXY8),
    TV_XYZ2("AYUV_to_PXY8", YuvAYUV, YuvToXyzFixed<false>, YuvToXyzFloat<false>, PXY8, kAYUV, kPXY8),
    TV_XYZ2("I444_to_XYZ8", Y8, YuvToXyzFixed<false>, YuvToXyzFloat<false>, XYZ8, kI444, kXYZ8),
    TV_XYZ2("I444_to_PXY8", Y8, YuvToXyzFixed<false>, YuvToXyzFloat<false>, PXY8, kI444, kPXY8),
    TV_XYZ("Y32F_to_PXY8_Fixed", Y32FCodes, YuvToXyzFixed<false>, PXY8, kFx, kY32F, kPXY8),
    TV_XYZ("Y32F_to_PXY8_Float", YuvY32F, YuvToXyzFloat<true>, PXY8, kFl, kY32F, kPXY8),
    Kernel<Y16, YuvToXyzFloat<false>, PXY16>("RowConvert_W409_to_PXY9_Float", kFl, kDeepYuvToXyz, 8,
                                             KernelParams::kStage),
    // Installed beside the float rows, though the records' restriction keeps their stages on the float
    // path.
    Kernel<Y16, YuvToXyzFixed<true>, PXY16>("RowConvert_W409_to_PXY9_Fixed", kFx, kDeepYuvToXyz, 8,
                                            KernelParams::kStage),

    // X'Y'Z' to RGB.
    TV_XYZ("XYZ8_to_BGRA_Float", XYZ8, XyzToRgb<false>, RgbBGRA, kFl, kXYZ8, kBGRA),
    TV_XYZ("XYZ8_to_BGR3_Float", XYZ8, XyzToRgb<false>, RgbBGR3, kFl, kXYZ8, kBGR3),
    TV_XYZ("XYZ8_to_BGR4_Float", XYZ8, XyzToRgb<false>, ZeroBGR4, kFl, kXYZ8, kBGR4),
    TV_XYZ("XYZ8_to_R24P_Float", XYZ8, XyzToRgb<false>, Planes<false>, kFl, kXYZ8, kR24P),
    TV_XYZ("PXY8_to_BGRA_Float", FromPXY8, XyzToRgb<false>, RgbBGRA, kFl, kPXY8, kBGRA),
    TV_XYZ("PXY8_to_ARGB_Float", FromPXY8, XyzToRgb<false>, RgbARGB, kFl, kPXY8, kARGB),
    TV_XYZ("PXY8_to_R555_Float", FromPXY8, XyzToRgb<false>, RgbR555, kFl, kPXY8, kR555),
    TV_XYZ("PXY8_to_R565_Float", FromPXY8, XyzToRgb<false>, RgbR565, kFl, kPXY8, kR565),
    TV_XYZ("PXY8_to_BGR3_Float", FromPXY8, XyzToRgb<false>, RgbBGR3, kFl, kPXY8, kBGR3),
    TV_XYZ("PXY8_to_BGR4_Float", FromPXY8, XyzToRgb<false>, ZeroBGR4, kFl, kPXY8, kBGR4),
    TV_XYZ("PXY8_to_R24P_Float", FromPXY8, XyzToRgb<false>, Planes<false>, kFl, kPXY8, kR24P),
    TV_XYZ("PXY8_to_B32F_Float", FromPXY8, XyzToRgb<true>, RgbB32F<true>, kFl, kPXY8, kB32F),
    TV_XYZ("PXY10_to_DPX10_Float", PXY16, XyzToRgb<false>, RgbDpx10, kFl, kPXY10, kDPX10),
    Kernel<PXY16, XyzToRgb<false>, Planes<true>>("RowConvert_PXY10_to_R30P_Float", kFl, kDeepXyzToRgb, 8,
                                                 KernelParams::kStage),
    // The fixed-point forms: installed, though a record's restriction keeps its stage on the
    // float path, so only a stage built at fixed precision (BuildXyzParamsAt) reaches them.
    TV_XYZ_RGB_FIXED("XYZ8_to_BGRA", XYZ8, kSaturate, RgbBGRA, kXYZ8, kBGRA),
    TV_XYZ_RGB_FIXED("XYZ8_to_BGR3", XYZ8, kSaturate, RgbBGR3, kXYZ8, kBGR3),
    TV_XYZ_RGB_FIXED("XYZ8_to_BGR4", XYZ8, kBgr4, RgbBGR4, kXYZ8, kBGR4),
    TV_XYZ_RGB_FIXED("XYZ8_to_R24P", XYZ8, kSaturate, Planes<false>, kXYZ8, kR24P),
    TV_XYZ_RGB_FIXED("PXY8_to_BGRA", FromPXY8, kSaturate, RgbBGRA, kPXY8, kBGRA),
    TV_XYZ_RGB_FIXED("PXY8_to_ARGB", FromPXY8, kSaturate, RgbARGB, kPXY8, kARGB),
    TV_XYZ_RGB_FIXED("PXY8_to_R555", FromPXY8, kEntries, EntryFields<false>, kPXY8, kR555),
    TV_XYZ_RGB_FIXED("PXY8_to_R565", FromPXY8, kEntries, EntryFields<true>, kPXY8, kR565),
    TV_XYZ_RGB_FIXED("PXY8_to_BGR3", FromPXY8, kSaturate, RgbBGR3, kPXY8, kBGR3),
    TV_XYZ_RGB_FIXED("PXY8_to_BGR4", FromPXY8, kBgr4, RgbBGR4, kPXY8, kBGR4),
    TV_XYZ_RGB_FIXED("PXY8_to_R24P", FromPXY8, kSaturate, Planes<false>, kPXY8, kR24P),
    TV_XYZ_RGB_FIXED("PXY8_to_B32F", FromPXY8, kScaled, RgbB32F<true>, kPXY8, kB32F),
    TV_XYZ_RGB_FIXED("PXY10_to_DPX10", PXY16, kEntries, EntryDpx10, kPXY10, kDPX10),
    Kernel<PXY16, XyzToRgbFixed<FixedRgbPack::kEntries>, Planes<true>>(
        "RowConvert_PXY10_to_R30P_Fixed", kFx, kDeepXyzToRgb, 8, KernelParams::kXyzToRgbFixed),

    // X'Y'Z' to Y'CbCr.
    TV_XYZ2("XYZ8_to_I444", XYZ8, XyzToYuvFixed<false>, XyzToYuvFloat, Y8, kXYZ8, kI444),
    TV_XYZ2("PXY8_to_I444", FromPXY8, XyzToYuvFixed<false>, XyzToYuvFloat, Y8, kPXY8, kI444),
    TV_XYZ2("PXY8_to_VUYA", FromPXY8, XyzToYuvFixed<false>, XyzToYuvFloat, YuvVUYA, kPXY8, kVUYA),
    TV_XYZ2("PXY8_to_AYUV", FromPXY8, XyzToYuvFixed<false>, XyzToYuvFloat, YuvAYUV, kPXY8, kAYUV),
    TV_XYZ2("PXY8_to_Y32F", FromPXY8, XyzToY32F, XyzToY32F, YuvY32F, kPXY8, kY32F),
    Kernel<PXY16, XyzToYuvFloat, Y16>("RowConvert_PXY10_to_W410_Float", kFl, kDeepXyzToYuv, 8,
                                      KernelParams::kStage),
    Kernel<PXY16, XyzToYuvFixed<true>, Y16>("RowConvert_PXY10_to_W410_Fixed", kFx, kDeepXyzToYuv, 8,
                                            KernelParams::kStage),

    // Packed and planar X'Y'Z' as they are.
    Kernel<XYZ8, Repack<8, -1>, PXY8>("RowConvert_XYZ8_to_PXY8_Simd", kPrecisionGeneric,
                                      Pair<kXYZ8, kPXY8>::kRecord, 1, KernelParams::kNone),
    Kernel<PXY8, Repack<16, -1>, XYZ8>("RowConvert_PXY8_to_XYZ8_Simd", kPrecisionGeneric,
                                       Pair<kPXY8, kXYZ8>::kRecord, 1, KernelParams::kNone),
    Kernel<Words3, Repack<4, -1>, PXY16>("RowConvert_XYZ12_to_PXY12_Simd", kPrecisionGeneric,
                                         Pair<kXYZ12, kPXY12>::kRecord, 1, KernelParams::kNone),
    Kernel<PXY16, Repack<4, -1>, Words3>("RowConvert_PXY12_to_XYZ12_Simd", kPrecisionGeneric,
                                         Pair<kPXY12, kXYZ12>::kRecord, 1, KernelParams::kNone),
};

// Built for completeness though no record holds them: DPX10 straight to PXY10, with the
// block of the R30P to PXY10 stage.
constexpr VectorKernelSet kUnwired[] = {
    Kernel<RgbDpx10, RgbToXyz<true>, PXY16>("RowConvert_DPX10_to_PXY10_Fixed", kFx, nullptr, 0,
                                            KernelParams::kStage),
    Kernel<RgbDpx10, RgbToXyz<false>, PXY16>("RowConvert_DPX10_to_PXY10_Float", kFl, nullptr, 0,
                                             KernelParams::kStage),
};

// No record converts Y'CbCr to XYZ12 directly: the two steps through PXY12 in one row.
constexpr VectorKernelSet kUnwiredXyz12[] = {
    Kernel<Y16, YuvToXyzFixed<true>, Words3>("RowConvert_W412_to_XYZ12_Fixed", kFx, nullptr, 0,
                                             KernelParams::kStage),
    Kernel<Y16, YuvToXyzFloat<false>, Words3>("RowConvert_W412_to_XYZ12_Float", kFl, nullptr, 0,
                                              KernelParams::kStage),
};

#undef TV_XYZ
#undef TV_XYZ_RGB_FIXED
#undef TV_XYZ2
#undef TV_RGB_TO_XYZ

}  // namespace

const VectorKernelSet* Sse2XyzKernels(int* count) {
  *count = int(sizeof(kSets) / sizeof(kSets[0]));
  return kSets;
}

const VectorKernelSet* Sse2UnwiredXyzKernels(int* count) {
  *count = int(sizeof(kUnwired) / sizeof(kUnwired[0]));
  return kUnwired;
}

const VectorKernelSet* Sse2UnwiredXyz12Kernels(int* count) {
  *count = int(sizeof(kUnwiredXyz12) / sizeof(kUnwiredXyz12[0]));
  return kUnwiredXyz12;
}

}  // namespace tvh::colour::simd
