// SSE2 kernels of the packed Y'CbCr layouts with quarter-width chroma and their planes:
// Y41P (12 bytes per eight pixels: Cb0 Y0 Cr0 Y1 Cb1 Y2 Cr1 Y3 Y4 Y5 Y6 Y7), CLJR (one
// word per four pixels: Cr in bits 0-5, Cb in 6-11, five bits of each luma from bit 12 on)
// and Y211 (Y0 Cb Y1 Cr per two luma samples), to and from 411P and 211P. CLJR keeps the
// top bits of each sample and widens by a plain shift. A step is sixteen pixels (sixteen
// luma samples for 211P to Y211, eight for Y211 to 211P).
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "colour/formats/pixel_format.h"
#include "colour/simd/sse2_forms.h"
#include "colour/simd/vector_kernels.h"

namespace tvh::colour::simd {

namespace {

using namespace sse2;

inline __m128i Load4(const uint8_t* p) {
  int32_t bytes;
  std::memcpy(&bytes, p, 4);
  return _mm_cvtsi32_si128(bytes);
}
inline void Store4(uint8_t* p, __m128i v) {
  const int32_t bytes = _mm_cvtsi128_si32(v);
  std::memcpy(p, &bytes, 4);
}
// The low byte of each 16-bit lane of a and b, as sixteen bytes.
inline __m128i LowBytes(__m128i a, __m128i b) {
  const __m128i mask = _mm_set1_epi16(0xFF);
  return _mm_packus_epi16(_mm_and_si128(a, mask), _mm_and_si128(b, mask));
}

// Sixteen pixels of 4:1:1: sixteen luma bytes and four bytes each of Cb and Cr.
struct Block411 {
  __m128i y, cb, cr;
};

template <bool kAligned>
inline Block411 Read411P(const uint8_t* const* src, int32_t i) {
  return {Load16<kAligned>(src[0] + i), Load4(src[2] + i / 4), Load4(src[1] + i / 4)};
}
template <int kStore>
inline void Write411P(uint8_t* const* dst, int32_t i, const Block411& b) {
  Store16<kStore>(dst[0] + i, b.y);
  Store4(dst[1] + i / 4, b.cr);
  Store4(dst[2] + i / 4, b.cb);
}

// Two Y41P groups, read and written as 8 + 4 + 8 + 4 bytes.
inline Block411 ReadY41P(const uint8_t* s) {
  const __m128i a = Load8(s), b = Load4(s + 8), c = Load8(s + 12), d = Load4(s + 20);
  // Luma 0-3 and 8-11 from the odd bytes of a and c; 4-7 and 12-15 are b and d.
  const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(c, 8));
  const __m128i rest = _mm_shuffle_epi32(_mm_unpacklo_epi32(b, d), 0x62);  // 0, b, 0, d
  const __m128i chroma = _mm_shuffle_epi32(LowBytes(a, c), 0xD8);          // Cb0 Cr0 Cb1 Cr1 Cb2 ...
  const __m128i zero = _mm_setzero_si128();
  return {_mm_or_si128(odd, rest), LowBytes(chroma, zero), _mm_packus_epi16(_mm_srli_epi16(chroma, 8), zero)};
}
inline void WriteY41P(uint8_t* d, const Block411& b) {
  const __m128i chroma = _mm_unpacklo_epi8(b.cb, b.cr);  // Cb0 Cr0 Cb1 Cr1 Cb2 Cr2 Cb3 Cr3
  Store8(d, _mm_unpacklo_epi8(chroma, b.y));
  Store4(d + 8, _mm_srli_si128(b.y, 4));
  Store8(d + 12, _mm_unpacklo_epi8(_mm_srli_si128(chroma, 4), _mm_srli_si128(b.y, 8)));
  Store4(d + 20, _mm_srli_si128(b.y, 12));
}

// Four CLJR words; each 32-bit lane of the luma vector holds the four luma bytes of a word.
inline __m128i EncodeCljr(const Block411& b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i cb = _mm_unpacklo_epi16(_mm_unpacklo_epi8(b.cb, zero), zero);
  const __m128i cr = _mm_unpacklo_epi16(_mm_unpacklo_epi8(b.cr, zero), zero);
  const __m128i luma =
      _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(b.y, _mm_set1_epi32(0xF8)), 9),
                                _mm_slli_epi32(_mm_and_si128(b.y, _mm_set1_epi32(0xF800)), 6)),
                   _mm_or_si128(_mm_slli_epi32(_mm_and_si128(b.y, _mm_set1_epi32(0xF80000)), 3),
                                _mm_and_si128(b.y, _mm_set1_epi32(int32_t(0xF8000000u)))));
  return _mm_or_si128(
      luma, _mm_or_si128(_mm_slli_epi32(_mm_and_si128(cb, _mm_set1_epi32(0xFC)), 4), _mm_srli_epi32(cr, 2)));
}
inline Block411 DecodeCljr(__m128i w) {
  const __m128i luma =
      _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(w, 9), _mm_set1_epi32(0xF8)),
                                _mm_and_si128(_mm_srli_epi32(w, 6), _mm_set1_epi32(0xF800))),
                   _mm_or_si128(_mm_and_si128(_mm_srli_epi32(w, 3), _mm_set1_epi32(0xF80000)),
                                _mm_and_si128(w, _mm_set1_epi32(int32_t(0xF8000000u)))));
  auto bytes = [](__m128i lanes) {
    const __m128i words = _mm_packs_epi32(lanes, lanes);
    return _mm_packus_epi16(words, words);
  };
  const __m128i fc = _mm_set1_epi32(0xFC);
  return {luma, bytes(_mm_and_si128(_mm_srli_epi32(w, 4), fc)),
          bytes(_mm_and_si128(_mm_slli_epi32(w, 2), fc))};
}

template <bool kSrcAligned, int kStore>
struct P411ToY41P {
  static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
    for (int32_t i = 0; i < count; i += 16) WriteY41P(dst[0] + i / 8 * 12, Read411P<kSrcAligned>(src, i));
  }
};
template <bool kSrcAligned, int kStore>
struct Y41PTo411P {
  static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
    for (int32_t i = 0; i < count; i += 16) Write411P<kStore>(dst, i, ReadY41P(src[0] + i / 8 * 12));
  }
};
template <bool kSrcAligned, int kStore>
struct P411ToCljr {
  static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
    for (int32_t i = 0; i < count; i += 16)
      Store16<kStore>(dst[0] + i, EncodeCljr(Read411P<kSrcAligned>(src, i)));
  }
};
template <bool kSrcAligned, int kStore>
struct CljrTo411P {
  static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
    for (int32_t i = 0; i < count; i += 16)
      Write411P<kStore>(dst, i, DecodeCljr(Load16<kSrcAligned>(src[0] + i)));
  }
};
template <bool kSrcAligned, int kStore>
struct CljrToY41P {
  static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
    for (int32_t i = 0; i < count; i += 16) {
      WriteY41P(dst[0] + i / 8 * 12, DecodeCljr(Load16<kSrcAligned>(src[0] + i)));
    }
  }
};
template <bool kSrcAligned, int kStore>
struct Y41PToCljr {
  static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
    for (int32_t i = 0; i < count; i += 16)
      Store16<kStore>(dst[0] + i, EncodeCljr(ReadY41P(src[0] + i / 8 * 12)));
  }
};

// Y211: the count is in luma samples, two of them a group of four bytes.
template <bool kSrcAligned, int kStore>
struct Y211To211P {
  static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
    const __m128i zero = _mm_setzero_si128();
    for (int32_t i = 0; i < count; i += 8) {
      const __m128i v = Load16<kSrcAligned>(src[0] + 2 * i);
      Store8(dst[0] + i, LowBytes(v, zero));
      const __m128i chroma = _mm_srli_epi16(v, 8);  // Cb Cr of each group in 16-bit lanes
      const __m128i cb = _mm_and_si128(chroma, _mm_set1_epi32(0xFFFF)), cr = _mm_srli_epi32(chroma, 16);
      const __m128i cbWords = _mm_packs_epi32(cb, cb), crWords = _mm_packs_epi32(cr, cr);
      Store4(dst[2] + i / 2, _mm_packus_epi16(cbWords, cbWords));
      Store4(dst[1] + i / 2, _mm_packus_epi16(crWords, crWords));
    }
  }
};
template <bool kSrcAligned, int kStore>
struct P211ToY211 {
  static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
    for (int32_t i = 0; i < count; i += 16) {
      const __m128i y = Load16<kSrcAligned>(src[0] + i);
      const __m128i chroma = _mm_unpacklo_epi8(Load8(src[2] + i / 2), Load8(src[1] + i / 2));  // Cb Cr ...
      Store16<kStore>(dst[0] + 2 * i, _mm_unpacklo_epi8(y, chroma));
      Store16<kStore>(dst[0] + 2 * i + 16, _mm_unpackhi_epi8(y, chroma));
    }
  }
};

template <uint32_t kSrc, uint32_t kDst>
struct PairRecord {
  static constexpr KernelRecord kRecord[] = {{-1, kSrc, kDst}};
};

// Lines 1 and 2 (V and U) of 4:1:1 hold one sample per four pixels, of 2:1:1 one per two
// luma samples.
constexpr uint8_t kChromaIn = 0x60, kChromaOut = 0x06;

constexpr VectorKernelSet kSets[] = {
    Slots<P411ToY41P>("RowConvert_411P_to_Y41P_Simd", 16, 3, 1, 1, 1, KernelParams::kY41PDestination,
                      PairRecord<k411P, kY41P>::kRecord, 1, 0, kChromaIn),
    Slots<Y41PTo411P>("RowConvert_Y41P_to_411P_Simd", 16, 1, 3, 1, 1, KernelParams::kY41PSource,
                      PairRecord<kY41P, k411P>::kRecord, 1, 0, kChromaOut),
    Slots<P211ToY211>("RowConvert_211P_to_Y211_Simd", 16, 3, 1, 1, 2, KernelParams::kNone,
                      PairRecord<k211P, kY211>::kRecord, 1, kChromaIn),
    Slots<Y211To211P>("RowConvert_Y211_to_211P_Simd", 8, 1, 3, 2, 1, KernelParams::kNone,
                      PairRecord<kY211, k211P>::kRecord, 1, kChromaOut),
    Slots<P411ToCljr>("RowConvert_411P_to_CLJR_Simd", 16, 3, 1, 1, 1, KernelParams::kNone,
                      PairRecord<k411P, kCLJR>::kRecord, 1, 0, kChromaIn),
    Slots<CljrTo411P>("RowConvert_CLJR_to_411P_Simd", 16, 1, 3, 1, 1, KernelParams::kNone,
                      PairRecord<kCLJR, k411P>::kRecord, 1, 0, kChromaOut),
    Slots<CljrToY41P>("RowConvert_CLJR_to_Y41P_Simd", 16, 1, 1, 1, 1, KernelParams::kY41PDestination,
                      PairRecord<kCLJR, kY41P>::kRecord, 1),
    Slots<Y41PToCljr>("RowConvert_Y41P_to_CLJR_Simd", 16, 1, 1, 1, 1, KernelParams::kY41PSource,
                      PairRecord<kY41P, kCLJR>::kRecord, 1),
};

}  // namespace

const VectorKernelSet* Sse2Packed411Kernels(int* count) {
  *count = int(sizeof(kSets) / sizeof(kSets[0]));
  return kSets;
}

}  // namespace tvh::colour::simd
