// SSE2 colour-matrix rows between RGB and Y'CbCr 4:4:4, and between Y32F floats and
// integer Y'CbCr. Every kernel is one instance of Row<Reader, Core, Writer, Load, Store>:
// the reader gathers the components of four pixels into 32-bit lanes, the core applies the
// matrix of the stage's reference block, the writer scatters the lanes into the destination
// layout, and Load and Store are the 16-byte memory forms of the alignment slot.
//
// Each core computes what the reference row of its record computes, lane for lane, in the
// same order and at the same precision (the float cores round halves up and clamp before
// converting, as the reference rows do), so a row that ends in the reference tail shows no
// seam and every slot gives the same bytes.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "colour/formats/pixel_format.h"
#include "colour/rows/matrix_rows.h"
#include "colour/simd/sse2_forms.h"
#include "colour/simd/vector_kernels.h"

namespace tvh::colour::simd {

namespace {

using namespace sse2;

// ---------------------------------------------------------------------------------------
// Lanes.

// Four pixels: components 0 to 2 (R, G, B or Y, Cr, Cb) and the fourth (alpha), one pixel
// a 32-bit lane; integers, or float bit patterns where a core says so.
struct Quad {
  __m128i v[4];
};

inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline __m128i Min32(__m128i a, __m128i b) {
  return Select(_mm_cmpgt_epi32(a, b), b, a);
}
inline __m128i Max32(__m128i a, __m128i b) {
  return Select(_mm_cmpgt_epi32(a, b), a, b);
}
inline __m128i Clamp32(__m128i v, __m128i lo, __m128i hi) {
  return Min32(Max32(v, lo), hi);
}

// Upper 32 bits of the unsigned 64-bit products of the lanes.
inline __m128i MulHighU32(__m128i a, __m128i b) {
  const __m128i even = _mm_srli_epi64(_mm_mul_epu32(a, b), 32);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_or_si128(even, _mm_and_si128(odd, _mm_set_epi32(-1, 0, -1, 0)));
}
// Upper 32 bits of the 64-bit products of unsigned lanes a and a signed weight w.
inline __m128i MulHighUS32(__m128i a, __m128i w, bool negative) {
  const __m128i high = MulHighU32(a, w);
  return negative ? _mm_sub_epi32(high, a) : high;
}
// Upper 32 bits of the 64-bit products of signed lanes a and a signed weight w.
inline __m128i MulHighS32(__m128i a, __m128i w, bool negative) {
  const __m128i high = MulHighUS32(a, w, negative);
  return _mm_sub_epi32(high, _mm_and_si128(_mm_srai_epi32(a, 31), w));
}

// Narrowing of 32-bit lanes that hold 0 .. 255 or 0 .. 65535.
inline __m128i PackBytes(__m128i a, __m128i b, __m128i c, __m128i d) {
  return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
}
inline __m128i PackWords(__m128i a, __m128i b) {
  const __m128i bias = _mm_set1_epi32(32768);
  return _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(a, bias), _mm_sub_epi32(b, bias)),
                       _mm_set1_epi16(-32768));
}

inline __m128i Load4Bytes(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline void Store4Bytes(uint8_t* p, __m128i v) {
  const int32_t bytes = _mm_cvtsi128_si32(v);
  std::memcpy(p, &bytes, 4);
}
inline __m128i WidenBytes(__m128i v) {  // bytes 0 to 3 to four 32-bit lanes
  const __m128i zero = _mm_setzero_si128();
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(v, zero), zero);
}
inline __m128i WidenWords(__m128i v) {  // words 0 to 3 to four 32-bit lanes
  return _mm_unpacklo_epi16(v, _mm_setzero_si128());
}
inline __m128i ByteOf(__m128i v, int position) {
  return _mm_and_si128(_mm_srli_epi32(v, 8 * position), _mm_set1_epi32(0xFF));
}
// The bytes of each 32-bit lane in the opposite order.
inline __m128i SwapBytes32(__m128i v) {
  const __m128i halves = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(halves, 0xB1), 0xB1);
}

// Four pixels of four floats each (16 bytes a pixel) to four vectors of one component each,
// and back.
inline void Transpose(__m128 (&x)[4]) {
  const __m128 t0 = _mm_unpacklo_ps(x[0], x[1]), t1 = _mm_unpacklo_ps(x[2], x[3]);
  const __m128 t2 = _mm_unpackhi_ps(x[0], x[1]), t3 = _mm_unpackhi_ps(x[2], x[3]);
  x[0] = _mm_movelh_ps(t0, t1), x[1] = _mm_movehl_ps(t1, t0);
  x[2] = _mm_movelh_ps(t2, t3), x[3] = _mm_movehl_ps(t3, t2);
}

// ---------------------------------------------------------------------------------------
// Memory forms of the slots.

struct LoadAligned {
  static __m128i At(const uint8_t* p) { return Load16<true>(p); }
};
struct LoadUnaligned {
  static __m128i At(const uint8_t* p) { return Load16<false>(p); }
};
template <int kForm>
struct StoreForm {
  static void At(uint8_t* p, __m128i v) { Store16<kForm>(p, v); }
};

// ---------------------------------------------------------------------------------------
// RGB readers and writers. Readers fill all four lanes; the fourth holds the pixel's alpha
// (255 when the layout has none).

// Four bytes a pixel at the positions of R, G, B and A (kA < 0: no alpha); the repacking
// rows write kDefault into the fourth byte when there is no alpha to carry.
template <int kR, int kG, int kB, int kA, int kDefault>
struct Rgb4Bytes {
  static constexpr uint8_t kBytes = 4, kLines = 1;
  static constexpr bool kHasAlpha = kA >= 0;
  static constexpr int kAlphaDefault = kDefault;
  template <class Load>
  static void Read(const uint8_t* const* src, int32_t i, Quad& q) {
    const __m128i v = Load::At(src[0] + 4 * i);
    q.v[0] = ByteOf(v, kR), q.v[1] = ByteOf(v, kG), q.v[2] = ByteOf(v, kB);
    q.v[3] = kA >= 0 ? ByteOf(v, kA < 0 ? 0 : kA) : _mm_set1_epi32(255);
  }
  template <class Store>
  static void Write(uint8_t* const* dst, int32_t i, const Quad& q) {
    constexpr int kFourth = 6 - kR - kG - kB;
    const __m128i v =
        _mm_or_si128(_mm_or_si128(_mm_slli_epi32(q.v[0], 8 * kR), _mm_slli_epi32(q.v[1], 8 * kG)),
                     _mm_or_si128(_mm_slli_epi32(q.v[2], 8 * kB), _mm_slli_epi32(q.v[3], 8 * kFourth)));
    Store::At(dst[0] + 4 * i, v);
  }
};
using RgbBGRA = Rgb4Bytes<2, 1, 0, 3, 255>;
using RgbARGB = Rgb4Bytes<1, 2, 3, 0, 255>;
using RgbRGBA = Rgb4Bytes<0, 1, 2, -1, 0>;
using RgbBGR4 = Rgb4Bytes<2, 1, 0, -1, 0>;

// Three bytes a pixel. Four pixels are exactly 12 bytes, read and written in 4- and 8-byte
// pieces, so no form reads or writes past them.
template <int kR, int kG, int kB>
struct Rgb3Bytes {
  static constexpr uint8_t kBytes = 3, kLines = 1;
  static constexpr bool kHasAlpha = false;
  static constexpr int kAlphaDefault = 255;
  template <class Load>
  static void Read(const uint8_t* const* src, int32_t i, Quad& q) {
    const uint8_t* p = src[0] + 3 * i;
    const __m128i lo = _mm_unpacklo_epi32(Load4Bytes(p), Load4Bytes(p + 3));
    const __m128i hi = _mm_unpacklo_epi32(Load4Bytes(p + 6), _mm_srli_epi32(Load4Bytes(p + 8), 8));
    const __m128i v = _mm_unpacklo_epi64(lo, hi);
    q.v[0] = ByteOf(v, kR), q.v[1] = ByteOf(v, kG), q.v[2] = ByteOf(v, kB);
    q.v[3] = _mm_set1_epi32(255);
  }
  template <class Store>
  static void Write(uint8_t* const* dst, int32_t i, const Quad& q) {
    const __m128i v =
        _mm_or_si128(_mm_or_si128(_mm_slli_epi32(q.v[0], 8 * kR), _mm_slli_epi32(q.v[1], 8 * kG)),
                     _mm_slli_epi32(q.v[2], 8 * kB));
    // Pixels 2k and 2k + 1 as 6 bytes of each 64-bit half, then the halves joined.
    const __m128i pairs = _mm_or_si128(_mm_and_si128(v, _mm_set_epi32(0, -1, 0, -1)),
                                       _mm_srli_epi64(_mm_and_si128(v, _mm_set_epi32(-1, 0, -1, 0)), 8));
    const __m128i packed = _mm_or_si128(_mm_and_si128(pairs, _mm_set_epi32(0, 0, -1, -1)),
                                        _mm_srli_si128(_mm_and_si128(pairs, _mm_set_epi32(-1, -1, 0, 0)), 2));
    uint8_t* p = dst[0] + 3 * i;
    Store8(p, packed);
    Store4Bytes(p + 8, _mm_srli_si128(packed, 8));
  }
};
using RgbBGR3 = Rgb3Bytes<2, 1, 0>;
using RgbRGB3 = Rgb3Bytes<0, 1, 2>;

// 16-bit words of 5-5-5 or 5-6-5 fields; fields widen by a plain shift and narrow by
// truncation.
template <bool k565>
struct Rgb16Bits {
  static constexpr uint8_t kBytes = 2, kLines = 1;
  static constexpr bool kHasAlpha = false;
  static constexpr int kAlphaDefault = 255;
  template <class Load>
  static void Read(const uint8_t* const* src, int32_t i, Quad& q) {
    const __m128i w = WidenWords(Load8(src[0] + 2 * i));
    const __m128i five = _mm_set1_epi32(31);
    if constexpr (k565) {
      q.v[0] = _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(w, 11), five), 3);
      q.v[1] = _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(w, 5), _mm_set1_epi32(63)), 2);
    } else {
      q.v[0] = _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(w, 10), five), 3);
      q.v[1] = _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(w, 5), five), 3);
    }
    q.v[2] = _mm_slli_epi32(_mm_and_si128(w, five), 3);
    q.v[3] = _mm_set1_epi32(255);
  }
  template <class Store>
  static void Write(uint8_t* const* dst, int32_t i, const Quad& q) {
    __m128i w;
    if constexpr (k565) {
      w = _mm_or_si128(_mm_slli_epi32(_mm_srli_epi32(q.v[0], 3), 11),
                       _mm_slli_epi32(_mm_srli_epi32(q.v[1], 2), 5));
    } else {
      w = _mm_or_si128(_mm_slli_epi32(_mm_srli_epi32(q.v[0], 3), 10),
                       _mm_slli_epi32(_mm_srli_epi32(q.v[1], 3), 5));
    }
    w = _mm_and_si128(_mm_or_si128(w, _mm_srli_epi32(q.v[2], 3)), _mm_set1_epi32(0xFFFF));
    Store8(dst[0] + 2 * i, PackWords(w, w));
  }
};
using RgbR555 = Rgb16Bits<false>;
using RgbR565 = Rgb16Bits<true>;

// One 32-bit word a pixel with three 10-bit fields at the given bits, little- or big-endian;
// written with the fixed bits kFill (the 2-bit field).
template <int kRShift, int kGShift, int kBShift, bool kBigEndian, uint32_t kFill>
struct RgbWord10 {
  static constexpr uint8_t kBytes = 4, kLines = 1;
  static constexpr bool kHasAlpha = false;
  static constexpr int kAlphaDefault = 3;
  template <class Load>
  static void Read(const uint8_t* const* src, int32_t i, Quad& q) {
    __m128i w = Load::At(src[0] + 4 * i);
    if constexpr (kBigEndian) w = SwapBytes32(w);
    const __m128i field = _mm_set1_epi32(0x3FF);
    q.v[0] = _mm_and_si128(_mm_srli_epi32(w, kRShift), field);
    q.v[1] = _mm_and_si128(_mm_srli_epi32(w, kGShift), field);
    q.v[2] = _mm_and_si128(_mm_srli_epi32(w, kBShift), field);
    q.v[3] = _mm_set1_epi32(255);
  }
  template <class Store>
  static void Write(uint8_t* const* dst, int32_t i, const Quad& q) {
    __m128i w = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(q.v[0], kRShift), _mm_slli_epi32(q.v[1], kGShift)),
                              _mm_add_epi32(_mm_slli_epi32(q.v[2], kBShift), _mm_set1_epi32(int32_t(kFill))));
    if constexpr (kBigEndian) w = SwapBytes32(w);
    Store::At(dst[0] + 4 * i, w);
  }
};
using RgbAR10 = RgbWord10<2, 12, 22, false, 3>;
using RgbAB10 = RgbWord10<22, 12, 2, false, 3>;
using RgbDpx10 = RgbWord10<2, 12, 22, true, 0>;

// Four floats B, G, R, A a pixel. The matrix rows (kMatrix) read 8-bit codes rounded and
// clamped to 0 .. 255 and write float lanes of 0 .. 255 as fractions; the repacking rows
// read codes truncated and clamped and write integer codes as fractions. Not a number reads
// as 255 in both. Alpha is written 1.0.
template <bool kMatrix>
struct RgbB32F {
  static constexpr uint8_t kBytes = 16, kLines = 1;
  static constexpr bool kHasAlpha = false;
  static constexpr int kAlphaDefault = 255;
  template <class Load>
  static void Read(const uint8_t* const* src, int32_t i, Quad& q) {
    const uint8_t* p = src[0] + 16 * i;
    __m128 x[4] = {_mm_castsi128_ps(Load::At(p)), _mm_castsi128_ps(Load::At(p + 16)),
                   _mm_castsi128_ps(Load::At(p + 32)), _mm_castsi128_ps(Load::At(p + 48))};
    Transpose(x);  // x[0] B, x[1] G, x[2] R
    const __m128 top = _mm_set1_ps(255.0f);
    auto code = [&](__m128 f) {
      __m128 v = _mm_mul_ps(f, top);
      if constexpr (kMatrix) v = _mm_add_ps(v, _mm_set1_ps(0.5f));
      const __m128i below = _mm_castps_si128(_mm_cmplt_ps(v, top));
      return Select(below, _mm_cvttps_epi32(_mm_max_ps(v, _mm_setzero_ps())), _mm_set1_epi32(255));
    };
    q.v[0] = code(x[2]), q.v[1] = code(x[1]), q.v[2] = code(x[0]);
    q.v[3] = _mm_set1_epi32(255);
  }
  template <class Store>
  static void Write(uint8_t* const* dst, int32_t i, const Quad& q) {
    auto fraction = [](__m128i v) {
      if constexpr (kMatrix) return _mm_castsi128_ps(v);
      return _mm_div_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(255.0f));
    };
    __m128 x[4] = {fraction(q.v[2]), fraction(q.v[1]), fraction(q.v[0]), _mm_set1_ps(1.0f)};
    Transpose(x);
    uint8_t* p = dst[0] + 16 * i;
    for (int k = 0; k < 4; ++k) Store::At(p + 16 * k, _mm_castps_si128(x[k]));
  }
};

// ---------------------------------------------------------------------------------------
// Planar and packed Y'CbCr readers and writers, in the converter's plane order Y, Cr, Cb.

// Three planes of bytes (kDeep false) or 16-bit words: R, G, B or Y, Cr, Cb.
template <bool kDeep>
struct Planes {
  static constexpr uint8_t kBytes = kDeep ? 2 : 1, kLines = 3;
  static constexpr bool kHasAlpha = false;
  static constexpr int kAlphaDefault = 255;
  template <class Load>
  static void Read(const uint8_t* const* src, int32_t i, Quad& q) {
    for (int k = 0; k < 3; ++k) {
      q.v[k] = kDeep ? WidenWords(Load8(src[k] + 2 * i)) : WidenBytes(Load4Bytes(src[k] + i));
    }
    q.v[3] = _mm_set1_epi32(255);
  }
  template <class Store>
  static void Write(uint8_t* const* dst, int32_t i, const Quad& q) {
    for (int k = 0; k < 3; ++k) {
      if constexpr (kDeep) {
        Store8(dst[k] + 2 * i, PackWords(q.v[k], q.v[k]));
      } else {
        Store4Bytes(dst[k] + i, PackBytes(q.v[k], q.v[k], q.v[k], q.v[k]));
      }
    }
  }
  // Sixteen pixels of 8-bit planes as whole vectors, in the form of the slot.
  template <class Load>
  static void Read16(const uint8_t* const* src, int32_t i, Quad (&q)[4]) {
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < 3; ++k) {
      const __m128i v = Load::At(src[k] + i);
      const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
      q[0].v[k] = _mm_unpacklo_epi16(lo, zero), q[1].v[k] = _mm_unpackhi_epi16(lo, zero);
      q[2].v[k] = _mm_unpacklo_epi16(hi, zero), q[3].v[k] = _mm_unpackhi_epi16(hi, zero);
    }
    for (Quad& x : q) x.v[3] = _mm_set1_epi32(255);
  }
  template <class Store>
  static void Write16(uint8_t* const* dst, int32_t i, const Quad (&q)[4]) {
    for (int k = 0; k < 3; ++k) Store::At(dst[k] + i, PackBytes(q[0].v[k], q[1].v[k], q[2].v[k], q[3].v[k]));
  }
};

// Packed Y'CbCr with alpha at the byte positions of Y, Cb, Cr and A.
template <int kY, int kCb, int kCr, int kA>
struct YuvPacked {
  static constexpr uint8_t kBytes = 4, kLines = 1;
  static constexpr bool kHasAlpha = true;
  static constexpr int kAlphaDefault = 255;
  template <class Load>
  static void Read(const uint8_t* const* src, int32_t i, Quad& q) {
    const __m128i v = Load::At(src[0] + 4 * i);
    q.v[0] = ByteOf(v, kY), q.v[1] = ByteOf(v, kCr), q.v[2] = ByteOf(v, kCb), q.v[3] = ByteOf(v, kA);
  }
  template <class Store>
  static void Write(uint8_t* const* dst, int32_t i, const Quad& q) {
    const __m128i v =
        _mm_or_si128(_mm_or_si128(_mm_slli_epi32(q.v[0], 8 * kY), _mm_slli_epi32(q.v[1], 8 * kCr)),
                     _mm_or_si128(_mm_slli_epi32(q.v[2], 8 * kCb), _mm_slli_epi32(q.v[3], 8 * kA)));
    Store::At(dst[0] + 4 * i, v);
  }
};
using YuvVUYA = YuvPacked<2, 1, 0, 3>;
using YuvAYUV = YuvPacked<1, 2, 3, 0>;

// Four floats Cr, Cb, Y, A a pixel; read and written as float lanes Y, Cr, Cb.
struct YuvY32F {
  static constexpr uint8_t kBytes = 16, kLines = 1;
  template <class Load>
  static void Read(const uint8_t* const* src, int32_t i, Quad& q) {
    const uint8_t* p = src[0] + 16 * i;
    __m128 x[4] = {_mm_castsi128_ps(Load::At(p)), _mm_castsi128_ps(Load::At(p + 16)),
                   _mm_castsi128_ps(Load::At(p + 32)), _mm_castsi128_ps(Load::At(p + 48))};
    Transpose(x);
    q.v[0] = _mm_castps_si128(x[2]), q.v[1] = _mm_castps_si128(x[0]), q.v[2] = _mm_castps_si128(x[1]);
    q.v[3] = _mm_castps_si128(x[3]);
  }
  template <class Store>
  static void Write(uint8_t* const* dst, int32_t i, const Quad& q) {
    __m128 x[4] = {_mm_castsi128_ps(q.v[1]), _mm_castsi128_ps(q.v[2]), _mm_castsi128_ps(q.v[0]),
                   _mm_set1_ps(1.0f)};
    Transpose(x);
    uint8_t* p = dst[0] + 16 * i;
    for (int k = 0; k < 4; ++k) Store::At(p + 16 * k, _mm_castps_si128(x[k]));
  }
};

// One little-endian 32-bit word a pixel: Cb at bit 0, Y at 10, Cr at 20, alpha 3 at 30.
struct YuvY410 {
  static constexpr uint8_t kBytes = 4, kLines = 1;
  template <class Load>
  static void Read(const uint8_t* const* src, int32_t i, Quad& q) {
    const __m128i w = Load::At(src[0] + 4 * i), field = _mm_set1_epi32(0x3FF);
    q.v[0] = _mm_and_si128(_mm_srli_epi32(w, 10), field);
    q.v[1] = _mm_and_si128(_mm_srli_epi32(w, 20), field);
    q.v[2] = _mm_and_si128(w, field);
    q.v[3] = _mm_srli_epi32(w, 30);
  }
  template <class Store>
  static void Write(uint8_t* const* dst, int32_t i, const Quad& q) {
    const __m128i w =
        _mm_or_si128(_mm_or_si128(q.v[2], _mm_slli_epi32(q.v[0], 10)),
                     _mm_or_si128(_mm_slli_epi32(q.v[1], 20), _mm_set1_epi32(int32_t(0xC0000000u))));
    Store::At(dst[0] + 4 * i, w);
  }
};

// Four little-endian 16-bit words a pixel: Cb, Y, Cr, A; written with A 0xFFFF.
struct YuvY416 {
  static constexpr uint8_t kBytes = 8, kLines = 1;
  template <class Load>
  static void Read(const uint8_t* const* src, int32_t i, Quad& q) {
    const __m128i a = Load::At(src[0] + 8 * i), b = Load::At(src[0] + 8 * i + 16);
    const __m128i cbY = _mm_unpacklo_epi64(_mm_shuffle_epi32(a, 0x08), _mm_shuffle_epi32(b, 0x08));
    const __m128i crA = _mm_unpacklo_epi64(_mm_shuffle_epi32(a, 0x0D), _mm_shuffle_epi32(b, 0x0D));
    const __m128i low = _mm_set1_epi32(0xFFFF);
    q.v[0] = _mm_srli_epi32(cbY, 16), q.v[1] = _mm_and_si128(crA, low), q.v[2] = _mm_and_si128(cbY, low);
    q.v[3] = _mm_srli_epi32(crA, 16);
  }
  template <class Store>
  static void Write(uint8_t* const* dst, int32_t i, const Quad& q) {
    const __m128i low = _mm_set1_epi32(0xFFFF);
    const __m128i cbY = _mm_or_si128(_mm_and_si128(q.v[2], low), _mm_slli_epi32(q.v[0], 16));
    const __m128i crA = _mm_or_si128(_mm_and_si128(q.v[1], low), _mm_set1_epi32(int32_t(0xFFFF0000u)));
    Store::At(dst[0] + 8 * i, _mm_unpacklo_epi32(cbY, crA));
    Store::At(dst[0] + 8 * i + 16, _mm_unpackhi_epi32(cbY, crA));
  }
};

// ---------------------------------------------------------------------------------------
// Cores. Each has its constants, built once a call from the reference block, the number of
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
    explicit Constants(const RgbToYuvParams& m) {
      for (int c = 0; c < 3; ++c) {
        weight[c] = _mm_set1_epi16(int16_t(m.lumaCoefFixed[c]));
        pre[c] = _mm_cvtsi32_si128(m.lumaPreShift[c]);
      }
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
  static void Apply(const Constants& k, Quad* q) {
    Half(k, q[0], q[1]);
    Half(k, q[2], q[3]);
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
    }
  };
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
    Half(k, q[0], q[1]);
    Half(k, q[2], q[3]);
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

// Bound(v, lower, upper) of the reference rows: below lower gives lower, not a number the
// upper bound.
inline __m128 Bound(__m128 v, __m128 lower, __m128 upper) {
  return _mm_max_ps(_mm_min_ps(v, upper), lower);
}

// Y32F floats to integer Y'CbCr: each component scaled, moved by its store offset, bounded
// and truncated. The bound comes first, so samples outside 0 .. 1 (or not numbers) cannot
// wrap or turn black.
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
      return _mm_cvttps_epi32(Bound(v, lower, upper));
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

// No matrix: the components move as they are. The fourth lane becomes kFourth, or keeps
// the source's alpha when kFourth < 0.
template <int kStep, int kFourth>
struct Repack {
  static constexpr int kPixels = kStep;
  using Params = void;
  struct Constants {};
  static void Apply(const Constants&, Quad* q) {
    if constexpr (kFourth >= 0) {
      for (int n = 0; n < kStep / 4; ++n) q[n].v[3] = _mm_set1_epi32(kFourth);
    }
  }
};
// The RGB repacking rule: alpha is carried between two layouts that have it, otherwise the
// destination's fourth byte gets its default.
template <class From, class To, int kStep>
using RgbRepack = Repack<kStep, From::kHasAlpha && To::kHasAlpha ? -1 : To::kAlphaDefault>;

template <class Core>
typename Core::Constants ConstantsOf(const void* params) {
  if constexpr (std::is_void_v<typename Core::Params>) {
    return {};
  } else {
    return typename Core::Constants(*static_cast<const typename Core::Params*>(params));
  }
}

// ---------------------------------------------------------------------------------------
// The row.

template <class Reader, class Core, class Writer, class Load, class Store>
struct Row {
  static constexpr int kQuads = Core::kPixels / 4;
  static void Run(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* params) {
    const typename Core::Constants k = ConstantsOf<Core>(params);
    for (int32_t i = 0; i < count; i += Core::kPixels) {
      Quad q[kQuads];
      if constexpr (kQuads == 4 && std::is_same_v<Reader, Planes<false>>) {
        Reader::template Read16<Load>(src, i, q);
      } else {
        for (int n = 0; n < kQuads; ++n) Reader::template Read<Load>(src, i + 4 * n, q[n]);
      }
      Core::Apply(k, q);
      if constexpr (kQuads == 4 && std::is_same_v<Writer, Planes<false>>) {
        Writer::template Write16<Store>(dst, i, q);
      } else {
        for (int n = 0; n < kQuads; ++n) Writer::template Write<Store>(dst, i + 4 * n, q[n]);
      }
    }
  }
};

// A writer whose fourth byte is always kFourth (BGR4 writes 0 there).
template <class Inner, int kFourth>
struct FourthLane {
  static constexpr uint8_t kBytes = Inner::kBytes, kLines = Inner::kLines;
  template <class Store>
  static void Write(uint8_t* const* dst, int32_t i, Quad q) {
    q.v[3] = _mm_set1_epi32(kFourth);
    Inner::template Write<Store>(dst, i, q);
  }
};

// The seven slots of one row, with the shapes of its lines, which the kernel tests read.
template <class Reader, class Core, class Writer>
constexpr VectorKernelSet Kernel(const char* name, int precision, const KernelRecord* records, int count,
                                 KernelParams params) {
  using LA = LoadAligned;
  using LU = LoadUnaligned;
  using SA = StoreForm<kStoreAligned>;
  using SN = StoreForm<kStoreStreaming>;
  using SU = StoreForm<kStoreUnaligned>;
  return VectorKernelSet{name,
                         kLevelSse2,
                         precision,
                         uint32_t(Core::kPixels),
                         {Row<Reader, Core, Writer, LA, SA>::Run, Row<Reader, Core, Writer, LA, SA>::Run,
                          Row<Reader, Core, Writer, LA, SN>::Run, Row<Reader, Core, Writer, LA, SU>::Run,
                          Row<Reader, Core, Writer, LU, SA>::Run, Row<Reader, Core, Writer, LU, SN>::Run,
                          Row<Reader, Core, Writer, LU, SU>::Run},
                         Reader::kLines,
                         Writer::kLines,
                         Reader::kBytes,
                         Writer::kBytes,
                         params,
                         records,
                         count,
                         0};
}

// ---------------------------------------------------------------------------------------
// Records and instances.

template <uint32_t kSrc, uint32_t kDst>
struct Pair {
  static constexpr KernelRecord kRecord[] = {{-1, kSrc, kDst}};
};

// Deep planar RGB and Y'CbCr of the same depth, and Y32F with each deep 4:4:4 format.
constexpr KernelRecord kDeepRgbToYuv[] = {{-1, kR27P, kW409}, {-1, kR30P, kW410}, {-1, kR33P, kW411},
                                          {-1, kR36P, kW412}, {-1, kR39P, kW413}, {-1, kR42P, kW414},
                                          {-1, kR45P, kW415}, {-1, kR48P, kW416}};
constexpr KernelRecord kDeepYuvToRgb[] = {{-1, kW409, kR27P}, {-1, kW410, kR30P}, {-1, kW411, kR33P},
                                          {-1, kW412, kR36P}, {-1, kW413, kR39P}, {-1, kW414, kR42P},
                                          {-1, kW415, kR45P}, {-1, kW416, kR48P}};
constexpr KernelRecord kFromY32FDeep[] = {{-1, kY32F, kW409}, {-1, kY32F, kW410}, {-1, kY32F, kW411},
                                          {-1, kY32F, kW412}, {-1, kY32F, kW413}, {-1, kY32F, kW414},
                                          {-1, kY32F, kW415}, {-1, kY32F, kW416}};
constexpr KernelRecord kToY32FDeep[] = {{-1, kW409, kY32F}, {-1, kW410, kY32F}, {-1, kW411, kY32F},
                                        {-1, kW412, kY32F}, {-1, kW413, kY32F}, {-1, kW414, kY32F},
                                        {-1, kW415, kY32F}, {-1, kW416, kY32F}};

// The layout of each format tag.
using FmtBGRA = RgbBGRA;
using FmtARGB = RgbARGB;
using FmtRGBA = RgbRGBA;
using FmtBGR4 = RgbBGR4;
using FmtBGR3 = RgbBGR3;
using FmtRGB3 = RgbRGB3;
using FmtR555 = RgbR555;
using FmtR565 = RgbR565;
using FmtR24P = Planes<false>;
using FmtR30P = Planes<true>;
using FmtAR10 = RgbAR10;
using FmtAB10 = RgbAB10;
using FmtDPX10 = RgbDpx10;
using FmtB32F = RgbB32F<false>;
using FmtI444 = Planes<false>;
using FmtW410 = Planes<true>;
using FmtW416 = Planes<true>;
using FmtAYUV = YuvAYUV;
using FmtVUYA = YuvVUYA;
using FmtY410 = YuvY410;
using FmtY416 = YuvY416;

#define TV_MATRIX(NAME, READER, CORE, WRITER, PRECISION, SRC, DST, PARAMS)                \
  Kernel<READER, CORE, WRITER>("RowConvert_" NAME, PRECISION, Pair<SRC, DST>::kRecord, 1, \
                               KernelParams::PARAMS)
#define TV_RGB_TO_YUV(NAME, READER, CORE, WRITER, PRECISION, SRC, DST) \
  TV_MATRIX(NAME, READER, CORE, WRITER, PRECISION, SRC, DST, kRgbToYuv)
#define TV_YUV_TO_RGB(NAME, READER, CORE, WRITER, PRECISION, SRC, DST) \
  TV_MATRIX(NAME, READER, CORE, WRITER, PRECISION, SRC, DST, kYuvToRgb)
#define TV_REPACK(F, T, STEP)                                                                              \
  Kernel<Fmt##F, RgbRepack<Fmt##F, Fmt##T, STEP>, Fmt##T>("RowConvert_" #F "_to_" #T "_Simd",              \
                                                          kPrecisionGeneric, Pair<k##F, k##T>::kRecord, 1, \
                                                          KernelParams::kNone)
#define TV_MOVE(F, T, STEP)                                                                       \
  Kernel<Fmt##F, Repack<STEP, -1>, Fmt##T>("RowConvert_" #F "_to_" #T "_Simd", kPrecisionGeneric, \
                                           Pair<k##F, k##T>::kRecord, 1, KernelParams::kNone)

using Y8 = Planes<false>;
using Y16 = Planes<true>;
// Planar Y'CbCr readers fill the fourth lane with 255, which the alpha layouts store.
using Opaque = RgbBGRA;
using OpaqueARGB = RgbARGB;
using OpaqueRGBA = RgbRGBA;
using ZeroBGR4 = FourthLane<RgbBGR4, 0>;
using Fixed8 = RgbToYuvFixed8;
using FloatYuv = RgbToYuvFloat<false>;
using FloatYuvDeep = RgbToYuvFloat<true>;
using ToRgbFixed = YuvToRgbFixed8;
using ToRgbFloat = YuvToRgbFloat<false>;
constexpr int kFx = kPrecisionFixed, kFl = kPrecisionFloat;

constexpr VectorKernelSet kSets[] = {
    // RGB to Y'CbCr.
    TV_RGB_TO_YUV("BGR4_to_I444_Fixed", RgbBGR4, Fixed8, Y8, kFx, kBGR4, kI444),
    TV_RGB_TO_YUV("BGRA_to_I444_Fixed", RgbBGRA, Fixed8, Y8, kFx, kBGRA, kI444),
    TV_RGB_TO_YUV("ARGB_to_I444_Fixed", RgbARGB, Fixed8, Y8, kFx, kARGB, kI444),
    TV_RGB_TO_YUV("R555_to_I444_Fixed", RgbR555, Fixed8, Y8, kFx, kR555, kI444),
    TV_RGB_TO_YUV("R565_to_I444_Fixed", RgbR565, Fixed8, Y8, kFx, kR565, kI444),
    TV_RGB_TO_YUV("BGRA_to_VUYA_Fixed", RgbBGRA, Fixed8, YuvVUYA, kFx, kBGRA, kVUYA),
    TV_RGB_TO_YUV("ARGB_to_VUYA_Fixed", RgbARGB, Fixed8, YuvVUYA, kFx, kARGB, kVUYA),
    TV_RGB_TO_YUV("ARGB_to_AYUV_Fixed", RgbARGB, Fixed8, YuvAYUV, kFx, kARGB, kAYUV),
    TV_RGB_TO_YUV("BGRA_to_AYUV_Fixed", RgbBGRA, Fixed8, YuvAYUV, kFx, kBGRA, kAYUV),
    TV_RGB_TO_YUV("BGRA_to_VUYA_Float", RgbBGRA, FloatYuv, YuvVUYA, kFl, kBGRA, kVUYA),
    TV_RGB_TO_YUV("BGRA_to_AYUV_Float", RgbBGRA, FloatYuv, YuvAYUV, kFl, kBGRA, kAYUV),
    TV_RGB_TO_YUV("ARGB_to_VUYA_Float", RgbARGB, FloatYuv, YuvVUYA, kFl, kARGB, kVUYA),
    TV_RGB_TO_YUV("ARGB_to_AYUV_Float", RgbARGB, FloatYuv, YuvAYUV, kFl, kARGB, kAYUV),
    TV_RGB_TO_YUV("BGR4_to_I444_Float", RgbBGR4, FloatYuv, Y8, kFl, kBGR4, kI444),
    TV_RGB_TO_YUV("BGR3_to_I444_Fixed", RgbBGR3, Fixed8, Y8, kFx, kBGR3, kI444),
    TV_RGB_TO_YUV("BGR3_to_I444_Float", RgbBGR3, FloatYuv, Y8, kFl, kBGR3, kI444),
    TV_RGB_TO_YUV("RGB3_to_I444_Float", RgbRGB3, FloatYuv, Y8, kFl, kRGB3, kI444),
    TV_RGB_TO_YUV("RGBA_to_I444_Float", RgbRGBA, FloatYuv, Y8, kFl, kRGBA, kI444),
    TV_RGB_TO_YUV("R24P_to_I444_Float", Planes<false>, FloatYuv, Y8, kFl, kR24P, kI444),
    TV_RGB_TO_YUV("RGB3_to_I444_Fixed", RgbRGB3, Fixed8, Y8, kFx, kRGB3, kI444),
    TV_RGB_TO_YUV("RGBA_to_I444_Fixed", RgbRGBA, Fixed8, Y8, kFx, kRGBA, kI444),
    TV_RGB_TO_YUV("R24P_to_I444_Fixed", Planes<false>, Fixed8, Y8, kFx, kR24P, kI444),
    TV_RGB_TO_YUV("ARGB_to_I444_Float", RgbARGB, FloatYuv, Y8, kFl, kARGB, kI444),
    TV_RGB_TO_YUV("BGRA_to_I444_Float", RgbBGRA, FloatYuv, Y8, kFl, kBGRA, kI444),
    TV_RGB_TO_YUV("R565_to_I444_Float", RgbR565, FloatYuv, Y8, kFl, kR565, kI444),
    TV_RGB_TO_YUV("R555_to_I444_Float", RgbR555, FloatYuv, Y8, kFl, kR555, kI444),
    // B32F sources are quantised to codes first in both precisions.
    TV_RGB_TO_YUV("B32F_to_I444_Fixed", RgbB32F<true>, FloatYuv, Y8, kFx, kB32F, kI444),
    TV_RGB_TO_YUV("B32F_to_I444_Float", RgbB32F<true>, FloatYuv, Y8, kFl, kB32F, kI444),
    TV_RGB_TO_YUV("DPX10_to_W410_Float", RgbDpx10, FloatYuvDeep, Y16, kFl, kDPX10, kW410),
    Kernel<Planes<true>, FloatYuvDeep, Y16>("RowConvert_R36P_to_W412_Float", kFl, kDeepRgbToYuv, 8,
                                            KernelParams::kRgbToYuv),
    Kernel<Planes<true>, RgbToYuvFixedDeep, Y16>("RowConvert_R27P_to_W409_Fixed", kFx, kDeepRgbToYuv, 8,
                                                 KernelParams::kRgbToYuv),
    TV_RGB_TO_YUV("DPX10_to_W410_Fixed", RgbDpx10, RgbToYuvFixedDeep, Y16, kFx, kDPX10, kW410),

    // Y'CbCr to RGB.
    TV_YUV_TO_RGB("AYUV_to_BGRA_Fixed", YuvAYUV, ToRgbFixed, RgbBGRA, kFx, kAYUV, kBGRA),
    TV_YUV_TO_RGB("AYUV_to_ARGB_Fixed", YuvAYUV, ToRgbFixed, RgbARGB, kFx, kAYUV, kARGB),
    TV_YUV_TO_RGB("VUYA_to_BGRA_Fixed", YuvVUYA, ToRgbFixed, RgbBGRA, kFx, kVUYA, kBGRA),
    TV_YUV_TO_RGB("VUYA_to_ARGB_Fixed", YuvVUYA, ToRgbFixed, RgbARGB, kFx, kVUYA, kARGB),
    TV_YUV_TO_RGB("I444_to_R555_Fixed", Y8, ToRgbFixed, RgbR555, kFx, kI444, kR555),
    TV_YUV_TO_RGB("I444_to_R565_Fixed", Y8, ToRgbFixed, RgbR565, kFx, kI444, kR565),
    TV_YUV_TO_RGB("I444_to_BGRA_Fixed", Y8, ToRgbFixed, Opaque, kFx, kI444, kBGRA),
    TV_YUV_TO_RGB("I444_to_ARGB_Fixed", Y8, ToRgbFixed, OpaqueARGB, kFx, kI444, kARGB),
    TV_YUV_TO_RGB("I444_to_RGB3_Fixed", Y8, ToRgbFixed, RgbRGB3, kFx, kI444, kRGB3),
    TV_YUV_TO_RGB("I444_to_RGBA_Fixed", Y8, ToRgbFixed, OpaqueRGBA, kFx, kI444, kRGBA),
    TV_YUV_TO_RGB("I444_to_BGR3_Fixed", Y8, ToRgbFixed, RgbBGR3, kFx, kI444, kBGR3),
    TV_YUV_TO_RGB("I444_to_BGR4_Fixed", Y8, ToRgbFixed, ZeroBGR4, kFx, kI444, kBGR4),
    TV_YUV_TO_RGB("I444_to_R24P_Fixed", Y8, ToRgbFixed, Planes<false>, kFx, kI444, kR24P),
    TV_YUV_TO_RGB("VUYA_to_ARGB_Float", YuvVUYA, ToRgbFloat, RgbARGB, kFl, kVUYA, kARGB),
    TV_YUV_TO_RGB("VUYA_to_BGRA_Float", YuvVUYA, ToRgbFloat, RgbBGRA, kFl, kVUYA, kBGRA),
    TV_YUV_TO_RGB("AYUV_to_ARGB_Float", YuvAYUV, ToRgbFloat, RgbARGB, kFl, kAYUV, kARGB),
    TV_YUV_TO_RGB("AYUV_to_BGRA_Float", YuvAYUV, ToRgbFloat, RgbBGRA, kFl, kAYUV, kBGRA),
    TV_YUV_TO_RGB("I444_to_BGR4_Float", Y8, ToRgbFloat, ZeroBGR4, kFl, kI444, kBGR4),
    TV_YUV_TO_RGB("I444_to_BGR3_Float", Y8, ToRgbFloat, RgbBGR3, kFl, kI444, kBGR3),
    TV_YUV_TO_RGB("I444_to_RGB3_Float", Y8, ToRgbFloat, RgbRGB3, kFl, kI444, kRGB3),
    TV_YUV_TO_RGB("I444_to_RGBA_Float", Y8, ToRgbFloat, OpaqueRGBA, kFl, kI444, kRGBA),
    TV_YUV_TO_RGB("I444_to_BGRA_Float", Y8, ToRgbFloat, Opaque, kFl, kI444, kBGRA),
    TV_YUV_TO_RGB("I444_to_ARGB_Float", Y8, ToRgbFloat, OpaqueARGB, kFl, kI444, kARGB),
    TV_YUV_TO_RGB("I444_to_R555_Float", Y8, ToRgbFloat, RgbR555, kFl, kI444, kR555),
    TV_YUV_TO_RGB("I444_to_R565_Float", Y8, ToRgbFloat, RgbR565, kFl, kI444, kR565),
    TV_YUV_TO_RGB("I444_to_R24P_Float", Y8, ToRgbFloat, Planes<false>, kFl, kI444, kR24P),
    TV_YUV_TO_RGB("W410_to_DPX10_Float", Y16, ToRgbFloat, RgbDpx10, kFl, kW410, kDPX10),
    TV_YUV_TO_RGB("I444_to_B32F_Fixed", Y8, YuvToRgbFloat<true>, RgbB32F<true>, kFx, kI444, kB32F),
    TV_YUV_TO_RGB("I444_to_B32F_Float", Y8, YuvToRgbFloat<true>, RgbB32F<true>, kFl, kI444, kB32F),
    Kernel<Y16, ToRgbFloat, Planes<true>>("RowConvert_W409_to_R27P_Float", kFl, kDeepYuvToRgb, 8,
                                          KernelParams::kYuvToRgb),
    Kernel<Y16, YuvToRgbFixedDeep, Planes<true>>("RowConvert_W412_to_R36P_Fixed", kFx, kDeepYuvToRgb, 8,
                                                 KernelParams::kYuvToRgb),
    TV_YUV_TO_RGB("W410_to_DPX10_Fixed", Y16, YuvToRgbFixedDeep, RgbDpx10, kFx, kW410, kDPX10),

    // Y32F floats and integer Y'CbCr 4:4:4.
    TV_MATRIX("Y32F_to_I444", YuvY32F, FromY32F, Y8, kPrecisionGeneric, kY32F, kI444, kYuvToYuv),
    Kernel<YuvY32F, FromY32F, Y16>("RowConvert_Y32F_to_W416", kPrecisionGeneric, kFromY32FDeep, 8,
                                   KernelParams::kYuvToYuv),
    TV_MATRIX("I444_to_Y32F", Y8, ToY32F, YuvY32F, kPrecisionGeneric, kI444, kY32F, kYuvToYuv),
    Kernel<Y16, ToY32F, YuvY32F>("RowConvert_W416_to_Y32F", kPrecisionGeneric, kToY32FDeep, 8,
                                 KernelParams::kYuvToYuv),

    // 8-bit RGB and its planar form.
    TV_REPACK(BGR3, R24P, 8),
    TV_REPACK(RGB3, R24P, 8),
    TV_REPACK(ARGB, R24P, 4),
    TV_REPACK(BGRA, R24P, 4),
    TV_REPACK(BGR4, R24P, 4),
    TV_REPACK(R24P, BGRA, 4),
    TV_REPACK(R24P, ARGB, 4),
    TV_REPACK(R24P, BGR4, 4),
    TV_REPACK(R24P, RGB3, 16),
    TV_REPACK(R24P, BGR3, 16),
    // Reorderings of interleaved 8-bit RGB.
    TV_REPACK(BGR3, RGB3, 4),
    TV_REPACK(RGB3, BGR3, 4),
    TV_REPACK(RGB3, BGRA, 4),
    TV_REPACK(RGB3, ARGB, 4),
    TV_REPACK(BGR3, ARGB, 4),
    TV_REPACK(BGR3, BGRA, 4),
    TV_REPACK(RGB3, BGR4, 4),
    TV_REPACK(BGR3, BGR4, 4),
    TV_REPACK(ARGB, RGB3, 4),
    TV_REPACK(ARGB, BGR3, 4),
    TV_REPACK(BGRA, RGB3, 4),
    TV_REPACK(BGRA, BGR3, 4),
    TV_REPACK(BGR4, ARGB, 4),
    TV_REPACK(BGR4, BGRA, 4),
    TV_REPACK(BGRA, BGR4, 4),
    TV_REPACK(ARGB, BGR4, 4),
    TV_REPACK(BGR4, RGB3, 4),
    TV_REPACK(BGR4, BGR3, 4),
    TV_REPACK(ARGB, BGRA, 4),
    TV_REPACK(BGRA, ARGB, 4),
    // 5-5-5 and 5-6-5 words, widened by a shift and narrowed by truncation.
    TV_REPACK(R555, R24P, 8),
    TV_REPACK(R565, R24P, 8),
    TV_REPACK(R555, BGR3, 8),
    TV_REPACK(R565, BGR3, 8),
    TV_REPACK(R555, RGB3, 8),
    TV_REPACK(R565, RGB3, 8),
    TV_REPACK(R555, BGRA, 8),
    TV_REPACK(R565, BGRA, 8),
    TV_REPACK(R555, ARGB, 8),
    TV_REPACK(R565, ARGB, 8),
    TV_REPACK(R555, BGR4, 8),
    TV_REPACK(R565, BGR4, 8),
    TV_REPACK(R565, R555, 8),
    TV_REPACK(R555, R565, 8),
    TV_REPACK(R24P, R555, 8),
    TV_REPACK(R24P, R565, 8),
    TV_REPACK(RGB3, R555, 8),
    TV_REPACK(RGB3, R565, 8),
    TV_REPACK(BGR3, R555, 4),
    TV_REPACK(BGR3, R565, 4),
    TV_REPACK(ARGB, R555, 8),
    TV_REPACK(ARGB, R565, 8),
    TV_REPACK(BGRA, R555, 8),
    TV_REPACK(BGRA, R565, 8),
    TV_REPACK(BGR4, R555, 4),
    TV_REPACK(BGR4, R565, 4),
    // Float RGB and the 10-bit words, to and from their planes.
    TV_REPACK(R24P, B32F, 4),
    TV_REPACK(B32F, R24P, 4),
    TV_REPACK(R30P, AR10, 4),
    TV_REPACK(AR10, R30P, 4),
    TV_REPACK(R30P, AB10, 4),
    TV_REPACK(AB10, R30P, 4),
    TV_REPACK(R30P, DPX10, 8),
    TV_REPACK(DPX10, R30P, 8),
    // Packed 4:4:4 Y'CbCr.
    TV_MOVE(I444, AYUV, 4),
    TV_MOVE(I444, VUYA, 4),
    TV_MOVE(AYUV, I444, 8),
    TV_MOVE(VUYA, I444, 4),
    TV_MOVE(AYUV, VUYA, 4),
    TV_MOVE(VUYA, AYUV, 4),
    TV_MOVE(Y410, W410, 4),
    TV_MOVE(W410, Y410, 4),
    TV_MOVE(Y416, W416, 4),
    TV_MOVE(W416, Y416, 4),
};

#undef TV_MATRIX
#undef TV_RGB_TO_YUV
#undef TV_YUV_TO_RGB
#undef TV_REPACK
#undef TV_MOVE

}  // namespace

const VectorKernelSet* Sse2MatrixKernels(int* count) {
  *count = int(sizeof(kSets) / sizeof(kSets[0]));
  return kSets;
}

}  // namespace tvh::colour::simd
