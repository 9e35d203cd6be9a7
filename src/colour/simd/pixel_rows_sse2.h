// The vector row template of the SSE2 colour kernels, Row<Reader, Core, Writer, Load,
// Store>: a reader gathers the components of four pixels into the 32-bit lanes of a Quad,
// a core transforms the quads of one step, a writer scatters them into the destination
// layout, and Load and Store are the 16-byte memory forms of the alignment slot. The pixel
// layouts here serve every family (repacking, the RGB and Y'CbCr matrices, X'Y'Z').
// Included only by files built for SSE2.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "colour/simd/sse2_forms.h"
#include "colour/simd/vector_kernels.h"

namespace tvh::colour::simd::sse2 {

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

// Pixels 4i to 4i + 3 of a row of four-float pixels, one component a vector.
template <class Load>
[[gnu::always_inline]] inline void ReadFloatPixels(const uint8_t* row, int32_t i, __m128 (&x)[4]) {
  const uint8_t* p = row + 16 * i;
  x[0] = _mm_castsi128_ps(Load::At(p)), x[1] = _mm_castsi128_ps(Load::At(p + 16));
  x[2] = _mm_castsi128_ps(Load::At(p + 32)), x[3] = _mm_castsi128_ps(Load::At(p + 48));
  Transpose(x);
}

// The reverse: one component a vector to pixels 4i to 4i + 3 (`x` is transposed in place).
template <class Store>
[[gnu::always_inline]] inline void WriteFloatPixels(uint8_t* row, int32_t i, __m128 (&x)[4]) {
  Transpose(x);
  uint8_t* p = row + 16 * i;
  for (int k = 0; k < 4; ++k) Store::At(p + 16 * k, _mm_castps_si128(x[k]));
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
struct StoreAs {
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

// Four floats B, G, R, A a pixel. The matrix rows (kMatrix) read 8-bit codes rounded half up
// and clamped to 0 .. 255 (not a number reads as 255) and write float lanes of 0 .. 255 as
// fractions; the repacking rows read codes clamped to 0 .. 255 and rounded to nearest, ties to
// even (not a number reads as 0), and write integer codes as fractions. Alpha is written 1.0.
template <bool kMatrix>
struct RgbB32F {
  static constexpr uint8_t kBytes = 16, kLines = 1;
  static constexpr bool kHasAlpha = false;
  static constexpr int kAlphaDefault = 255;
  template <class Load>
  static void Read(const uint8_t* const* src, int32_t i, Quad& q) {
    __m128 x[4];
    ReadFloatPixels<Load>(src[0], i, x);  // x[0] B, x[1] G, x[2] R
    const __m128 top = _mm_set1_ps(255.0f);
    auto code = [&](__m128 f) {
      __m128 v = _mm_mul_ps(f, top);
      if constexpr (!kMatrix) {
        // MAXPS returns its second operand for a NaN lane.
        return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), top));
      }
      v = _mm_add_ps(v, _mm_set1_ps(0.5f));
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
    WriteFloatPixels<Store>(dst[0], i, x);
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
    __m128 x[4];
    ReadFloatPixels<Load>(src[0], i, x);
    q.v[0] = _mm_castps_si128(x[2]), q.v[1] = _mm_castps_si128(x[0]), q.v[2] = _mm_castps_si128(x[1]);
    q.v[3] = _mm_castps_si128(x[3]);
  }
  template <class Store>
  static void Write(uint8_t* const* dst, int32_t i, const Quad& q) {
    __m128 x[4] = {_mm_castsi128_ps(q.v[1]), _mm_castsi128_ps(q.v[2]), _mm_castsi128_ps(q.v[0]),
                   _mm_set1_ps(1.0f)};
    WriteFloatPixels<Store>(dst[0], i, x);
  }
};

// One little-endian 32-bit word a pixel: Cb at bit 0, Y at 10, Cr at 20, alpha 3 at 30. Each
// sample is written with its low 10 bits, so that no sample reaches a neighbouring field.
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
    __m128i v[3] = {q.v[0], q.v[1], q.v[2]};
    for (__m128i& x : v) x = _mm_and_si128(x, _mm_set1_epi32(0x3FF));
    const __m128i w =
        _mm_or_si128(_mm_or_si128(v[2], _mm_slli_epi32(v[0], 10)),
                     _mm_or_si128(_mm_slli_epi32(v[1], 20), _mm_set1_epi32(int32_t(0xC0000000u))));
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

// Bound(v, lower, upper) of the reference rows: below lower gives lower, not a number the
// upper bound.
inline __m128 Bound(__m128 v, __m128 lower, __m128 upper) {
  return _mm_max_ps(_mm_min_ps(v, upper), lower);
}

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
// Samples moved by a shift in 16-bit words: left (low 16 bits kept) or right, by a fixed count
// or by the count the parameter block holds; a count of 16 or more gives 0.
template <bool kLeft>
inline __m128i ShiftWords(__m128i v, __m128i count) {
  return kLeft ? _mm_and_si128(_mm_sll_epi32(v, count), _mm_set1_epi32(0xFFFF)) : _mm_srl_epi32(v, count);
}
template <bool kLeft, int kCount>
struct FixedShift {
  static constexpr int kPixels = 4;
  using Params = void;
  struct Constants {};
  static void Apply(const Constants&, Quad* q) {
    for (int c = 0; c < 3; ++c) q->v[c] = ShiftWords<kLeft>(q->v[c], _mm_cvtsi32_si128(kCount));
  }
};
template <bool kLeft>
struct ShiftBy {
  static constexpr int kPixels = 4;
  using Params = int32_t;
  struct Constants {
    __m128i count;
    explicit Constants(const int32_t& n) : count(_mm_cvtsi32_si128(uint32_t(n) > 16 ? 16 : n)) {}
  };
  static void Apply(const Constants& k, Quad* q) {
    for (int c = 0; c < 3; ++c) q->v[c] = ShiftWords<kLeft>(q->v[c], k.count);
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

// The seven slots of one row, with the shapes of its lines, which the kernel tests read.
template <class Reader, class Core, class Writer>
constexpr VectorKernelSet Kernel(const char* name, int precision, const KernelRecord* records, int count,
                                 KernelParams params) {
  using LA = LoadAligned;
  using LU = LoadUnaligned;
  using SA = StoreAs<kStoreAligned>;
  using SN = StoreAs<kStoreStreaming>;
  using SU = StoreAs<kStoreUnaligned>;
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

template <uint32_t kSrc, uint32_t kDst>
struct Pair {
  static constexpr KernelRecord kRecord[] = {{-1, kSrc, kDst}};
};

}  // namespace tvh::colour::simd::sse2
