// SSE2 kernels of packed 8-bit 4:2:2: unpacking into the Y, V and U planes of I422,
// packing them, and reordering one packed byte order into another. A group of four bytes
// holds one pair of pixels; a step is four groups, eight pixels.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "colour/formats/pixel_format.h"
#include "colour/rows/yuv_layouts.h"
#include "colour/simd/sse2_forms.h"
#include "colour/simd/vector_kernels.h"

namespace tvh::colour::simd {

namespace {

using namespace sse2;

// Byte `position` of every 32-bit lane, in the low byte of the lane.
inline __m128i LaneByte(__m128i v, int position) {
  return _mm_and_si128(_mm_srli_epi32(v, 8 * position), _mm_set1_epi32(0xFF));
}

inline void Store4(uint8_t* p, __m128i lanes) {
  const __m128i words = _mm_packs_epi32(lanes, lanes);
  const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
  std::memcpy(p, &bytes, 4);
}

inline __m128i Load4(const uint8_t* p) {
  int32_t bytes;
  std::memcpy(&bytes, p, 4);
  return _mm_cvtsi32_si128(bytes);
}

template <Packed422 kFrom>
struct Unpack {
  template <bool kSrcAligned, int kStore>
  struct Kernel {
    static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
      static_assert(kFrom.y1 == kFrom.y0 + 2, "luma bytes are two apart");
      const __m128i lumaMask = _mm_set1_epi32(0x00FF00FF);
      const uint8_t* s = src[0];
      for (int32_t i = 0; i < count; i += 8) {
        const __m128i v = Load16<kSrcAligned>(s + 2 * i);
        const __m128i luma = _mm_and_si128(_mm_srli_epi32(v, 8 * kFrom.y0), lumaMask);
        Store8(dst[0] + i, _mm_packus_epi16(luma, luma));
        Store4(dst[1] + i / 2, LaneByte(v, kFrom.cr));
        Store4(dst[2] + i / 2, LaneByte(v, kFrom.cb));
      }
    }
  };
};

template <Packed422 kTo>
struct Pack {
  template <bool kSrcAligned, int kStore>
  struct Kernel {
    static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
      static_assert(kTo.y1 == kTo.y0 + 2, "luma bytes are two apart");
      const __m128i zero = _mm_setzero_si128();
      uint8_t* d = dst[0];
      for (int32_t i = 0; i < count; i += 8) {
        // Y0 in the low half of each lane, Y1 in the high half.
        const __m128i luma = _mm_unpacklo_epi8(Load8(src[0] + i), zero);
        const __m128i cr = _mm_unpacklo_epi16(_mm_unpacklo_epi8(Load4(src[1] + i / 2), zero), zero);
        const __m128i cb = _mm_unpacklo_epi16(_mm_unpacklo_epi8(Load4(src[2] + i / 2), zero), zero);
        const __m128i v =
            _mm_or_si128(_mm_slli_epi32(luma, 8 * kTo.y0),
                         _mm_or_si128(_mm_slli_epi32(cr, 8 * kTo.cr), _mm_slli_epi32(cb, 8 * kTo.cb)));
        Store16<kStore>(d + 2 * i, v);
      }
    }
  };
};

template <Packed422 kFrom, Packed422 kTo>
struct Reorder {
  template <bool kSrcAligned, int kStore>
  struct Kernel {
    static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
      for (int32_t i = 0; i < count; i += 8) {
        const __m128i v = Load16<kSrcAligned>(src[0] + 2 * i);
        const __m128i y = _mm_slli_epi32(
            _mm_and_si128(_mm_srli_epi32(v, 8 * kFrom.y0), _mm_set1_epi32(0x00FF00FF)), 8 * kTo.y0);
        const __m128i c = _mm_or_si128(_mm_slli_epi32(LaneByte(v, kFrom.cb), 8 * kTo.cb),
                                       _mm_slli_epi32(LaneByte(v, kFrom.cr), 8 * kTo.cr));
        Store16<kStore>(dst[0] + 2 * i, _mm_or_si128(y, c));
      }
    }
  };
};

// v210 to W210: a group of four 32-bit words holds six pixels, three 10-bit fields a word
// (word 0 Cb0 Y0 Cr0, word 1 Y1 Cb1 Y2, word 2 Cr1 Y3 Cb2, word 3 Y4 Cr2 Y5). A step is one
// group: 16 bytes in, 12 bytes of Y and 6 bytes each of V and U out.
inline __m128i Lanes(__m128i a, __m128i b, __m128i c, __m128i d, const __m128i* mask) {
  return _mm_or_si128(_mm_or_si128(_mm_and_si128(a, mask[0]), _mm_and_si128(b, mask[1])),
                      _mm_or_si128(_mm_and_si128(c, mask[2]), _mm_and_si128(d, mask[3])));
}

// One group's six Y words (lanes 0 to 5) and its V and U words (lanes 0 to 2 and 4 to 6).
struct V210Group {
  __m128i y;
  __m128i chroma;
};

template <bool kSrcAligned>
inline V210Group UnpackV210Group(const uint8_t* s) {
  const __m128i field = _mm_set1_epi32(0x3FF);
  const __m128i mask[4] = {_mm_set_epi32(0, 0, 0, -1), _mm_set_epi32(0, 0, -1, 0), _mm_set_epi32(0, -1, 0, 0),
                           _mm_set_epi32(-1, 0, 0, 0)};
  const __m128i zero = _mm_setzero_si128();
  const __m128i w = Load16<kSrcAligned>(s);
  const __m128i f0 = _mm_and_si128(w, field);
  const __m128i f1 = _mm_and_si128(_mm_srli_epi32(w, 10), field);
  const __m128i f2 = _mm_and_si128(_mm_srli_epi32(w, 20), field);
  // Y0..Y3 = f1.0, f0.1, f2.1, f1.2; Y4, Y5 = f0.3, f2.3.
  const __m128i y03 = Lanes(f1, f0, _mm_shuffle_epi32(f2, 0x10), _mm_shuffle_epi32(f1, 0x80), mask);
  const __m128i y45 = Lanes(_mm_shuffle_epi32(f0, 0x03), _mm_shuffle_epi32(f2, 0x0C), zero, zero, mask);
  // Cb = f0.0, f1.1, f2.2; Cr = f2.0, f0.2, f1.3.
  const __m128i cb = Lanes(f0, f1, f2, zero, mask);
  const __m128i cr = Lanes(f2, _mm_shuffle_epi32(f0, 0x08), _mm_shuffle_epi32(f1, 0x30), zero, mask);
  return {_mm_packs_epi32(y03, y45), _mm_packs_epi32(cr, cb)};
}

inline void Store4Bytes(uint8_t* p, __m128i v) {
  const int32_t bytes = _mm_cvtsi128_si32(v);
  std::memcpy(p, &bytes, 4);
}

template <bool kSrcAligned, int kStore>
struct V210ToW210 {
  static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
    const uint8_t* s = src[0];
    uint8_t* y = dst[0];
    uint8_t* cr = dst[1];
    uint8_t* cb = dst[2];
    const __m128i low3 = _mm_set_epi32(0, 0, 0xFFFF, -1);  // words 0 to 2
    int32_t i = 0;
    // Two groups a step: 24 bytes of Y and 12 bytes each of V and U.
    for (; i + 12 <= count; i += 12, s += 32, y += 24, cr += 12, cb += 12) {
      const V210Group a = UnpackV210Group<kSrcAligned>(s), b = UnpackV210Group<kSrcAligned>(s + 16);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(y), _mm_or_si128(a.y, _mm_slli_si128(b.y, 12)));
      Store8(y + 16, _mm_srli_si128(b.y, 4));
      const __m128i crPair = _mm_or_si128(_mm_and_si128(a.chroma, low3), _mm_slli_si128(b.chroma, 6));
      Store8(cr, crPair);
      Store4Bytes(cr + 8, _mm_srli_si128(crPair, 8));
      const __m128i cbA = _mm_srli_si128(a.chroma, 8), cbB = _mm_srli_si128(b.chroma, 8);
      const __m128i cbPair = _mm_or_si128(_mm_and_si128(cbA, low3), _mm_slli_si128(cbB, 6));
      Store8(cb, cbPair);
      Store4Bytes(cb + 8, _mm_srli_si128(cbPair, 8));
    }
    if (i < count) {  // one group left
      const V210Group a = UnpackV210Group<kSrcAligned>(s);
      Store8(y, a.y);
      Store4Bytes(y + 8, _mm_srli_si128(a.y, 8));
      const uint16_t cr2 = uint16_t(_mm_extract_epi16(a.chroma, 2)),
                     cb2 = uint16_t(_mm_extract_epi16(a.chroma, 6));
      Store4Bytes(cr, a.chroma);
      std::memcpy(cr + 4, &cr2, 2);
      Store4Bytes(cb, _mm_srli_si128(a.chroma, 8));
      std::memcpy(cb + 4, &cb2, 2);
    }
  }
};

// Packed 4:2:2 of 16-bit words (Y210, Y216, v216): four words hold one pair of pixels, at
// the positions of the layout; the samples move by the layout's shift. A step is four
// pairs: 32 bytes in, 16 bytes of Y and 8 bytes each of V and U out (or the reverse).
template <Packed422Words kLayout>
constexpr int kWordOrder = kLayout.y0 | kLayout.y1 << 2 | kLayout.cb << 4 | kLayout.cr << 6;

// Words Y0 Y1 Cb Cr of each pair in place of the layout's order, and back.
template <Packed422Words kLayout>
inline __m128i ToPairOrder(__m128i v) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, kWordOrder<kLayout>), kWordOrder<kLayout>);
}
template <Packed422Words kLayout>
constexpr int InverseOrder() {
  const int at[4] = {kLayout.y0, kLayout.y1, kLayout.cb, kLayout.cr};
  int order = 0;
  for (int k = 0; k < 4; ++k) order |= k << (2 * at[k]);
  return order;
}
template <Packed422Words kLayout>
inline __m128i FromPairOrder(__m128i v) {
  constexpr int kOrder = InverseOrder<kLayout>();
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, kOrder), kOrder);
}

template <Packed422Words kFrom>
struct UnpackWords {
  template <bool kSrcAligned, int kStore>
  struct Kernel {
    static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
      const uint8_t* s = src[0];
      for (int32_t i = 0; i < count; i += 8) {
        // Pairs 0, 1 and 2, 3 as Y0 Y1 Cb Cr each; luma dwords 0 and 2, chroma 1 and 3.
        const __m128i a = _mm_shuffle_epi32(ToPairOrder<kFrom>(Load16<kSrcAligned>(s + 4 * i)), 0xD8);
        const __m128i b = _mm_shuffle_epi32(ToPairOrder<kFrom>(Load16<kSrcAligned>(s + 4 * i + 16)), 0xD8);
        const __m128i luma = _mm_srli_epi16(_mm_unpacklo_epi64(a, b), kFrom.shift);
        // Cb0 Cr0 Cb1 Cr1 ... to Cb0 Cb1 Cb2 Cb3 | Cr0 Cr1 Cr2 Cr3.
        const __m128i chroma = _mm_shuffle_epi32(
            _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_unpackhi_epi64(a, b), 0xD8), 0xD8), 0xD8);
        const __m128i shifted = _mm_srli_epi16(chroma, kFrom.shift);
        Store16<kStore>(dst[0] + 2 * i, luma);
        Store8(dst[1] + i, _mm_srli_si128(shifted, 8));
        Store8(dst[2] + i, shifted);
      }
    }
  };
};

template <Packed422Words kTo>
struct PackWords {
  template <bool kSrcAligned, int kStore>
  struct Kernel {
    static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
      uint8_t* d = dst[0];
      for (int32_t i = 0; i < count; i += 8) {
        const __m128i luma = _mm_slli_epi16(Load16<kSrcAligned>(src[0] + 2 * i), kTo.shift);
        const __m128i cr = _mm_slli_epi16(Load8(src[1] + i), kTo.shift);
        const __m128i cb = _mm_slli_epi16(Load8(src[2] + i), kTo.shift);
        const __m128i chroma = _mm_unpacklo_epi16(cb, cr);  // Cb0 Cr0 Cb1 Cr1 ...
        // Y0 Y1 Cb Cr of pairs 0 to 3.
        const __m128i a = _mm_unpacklo_epi32(luma, chroma), b = _mm_unpackhi_epi32(luma, chroma);
        Store16<kStore>(d + 4 * i, FromPairOrder<kTo>(a));
        Store16<kStore>(d + 4 * i + 16, FromPairOrder<kTo>(b));
      }
    }
  };
};

// Packed 4:2:2 words to and from the two planes of P216 / P210 (luma words; Cb, Cr words
// interleaved), the words as they are or cut to their upper ten bits (kMasked).
template <bool kMasked>
inline __m128i Masked(__m128i v) {
  return kMasked ? _mm_and_si128(v, _mm_set1_epi16(int16_t(0xFFC0))) : v;
}

template <Packed422Words kFrom, bool kMasked>
struct WordsToSemiPlanar {
  template <bool kSrcAligned, int kStore>
  struct Kernel {
    static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
      for (int32_t i = 0; i < count; i += 8) {
        const __m128i a = _mm_shuffle_epi32(ToPairOrder<kFrom>(Load16<kSrcAligned>(src[0] + 4 * i)), 0xD8);
        const __m128i b =
            _mm_shuffle_epi32(ToPairOrder<kFrom>(Load16<kSrcAligned>(src[0] + 4 * i + 16)), 0xD8);
        Store16<kStore>(dst[0] + 2 * i, Masked<kMasked>(_mm_unpacklo_epi64(a, b)));
        Store16<kStore>(dst[1] + 2 * i, Masked<kMasked>(_mm_unpackhi_epi64(a, b)));
      }
    }
  };
};

template <Packed422Words kTo, bool kMasked>
struct SemiPlanarToWords {
  template <bool kSrcAligned, int kStore>
  struct Kernel {
    static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
      for (int32_t i = 0; i < count; i += 8) {
        const __m128i luma = Masked<kMasked>(Load16<kSrcAligned>(src[0] + 2 * i));
        const __m128i chroma = Masked<kMasked>(Load16<kSrcAligned>(src[1] + 2 * i));
        Store16<kStore>(dst[0] + 4 * i, FromPairOrder<kTo>(_mm_unpacklo_epi32(luma, chroma)));
        Store16<kStore>(dst[0] + 4 * i + 16, FromPairOrder<kTo>(_mm_unpackhi_epi32(luma, chroma)));
      }
    }
  };
};

// W210 to v210: one group of six pixels a step, 12 bytes of Y and 6 bytes each of V and U
// in, four words out (Cb0 Y0 Cr0, Y1 Cb1 Y2, Cr1 Y3 Cb2, Y4 Cr2 Y5, fields at bits 0, 10
// and 20), the samples OR-ed in as they are.
inline __m128i Load6Bytes(const uint8_t* p) {
  uint16_t last;
  std::memcpy(&last, p + 4, 2);
  return _mm_insert_epi16(Load4(p), last, 2);
}

template <bool kSrcAligned, int kStore>
struct W210ToV210 {
  static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i mask[4] = {_mm_set_epi32(0, 0, 0, -1), _mm_set_epi32(0, 0, -1, 0),
                             _mm_set_epi32(0, -1, 0, 0), _mm_set_epi32(-1, 0, 0, 0)};
    for (int32_t g = 0; g < count / 6; ++g) {
      const __m128i luma = _mm_unpacklo_epi64(Load8(src[0] + 12 * g), Load4(src[0] + 12 * g + 8));
      const __m128i y03 = _mm_unpacklo_epi16(luma, zero), y45 = _mm_unpackhi_epi16(luma, zero);
      const __m128i cr = _mm_unpacklo_epi16(Load6Bytes(src[1] + 6 * g), zero);
      const __m128i cb = _mm_unpacklo_epi16(Load6Bytes(src[2] + 6 * g), zero);
      // Fields 0, 1 and 2 of the four words.
      const __m128i f0 = Lanes(cb, _mm_shuffle_epi32(y03, 0x04), _mm_shuffle_epi32(cr, 0x10),
                               _mm_shuffle_epi32(y45, 0x00), mask);
      const __m128i f1 = Lanes(y03, _mm_shuffle_epi32(cb, 0x04), _mm_shuffle_epi32(y03, 0x30),
                               _mm_shuffle_epi32(cr, 0x80), mask);
      const __m128i f2 = Lanes(cr, _mm_shuffle_epi32(y03, 0x08), cb, _mm_shuffle_epi32(y45, 0x40), mask);
      const __m128i w = _mm_or_si128(f0, _mm_or_si128(_mm_slli_epi32(f1, 10), _mm_slli_epi32(f2, 20)));
      Store16<kStore>(dst[0] + 16 * g, w);
    }
  }
};

template <uint32_t kSrc, uint32_t kDst>
struct PairRecord {
  static constexpr KernelRecord kRecord[] = {{-1, kSrc, kDst}};
};

// Lines 1 and 2 (V and U) hold one sample per pair.
constexpr uint8_t kPlanarChromaOut = 0x06;
constexpr uint8_t kPlanarChromaIn = 0x60;

#define TV_UNPACK(F)                                                                                      \
  Slots<Unpack<kLayout##F>::Kernel>("RowConvert_" #F "_to_I422_Simd", 8, 1, 3, 2, 1, KernelParams::kNone, \
                                    PairRecord<k##F, kI422>::kRecord, 1, kPlanarChromaOut)
#define TV_PACK(F)                                                                                      \
  Slots<Pack<kLayout##F>::Kernel>("RowConvert_I422_to_" #F "_Simd", 8, 3, 1, 1, 2, KernelParams::kNone, \
                                  PairRecord<kI422, k##F>::kRecord, 1, kPlanarChromaIn)
#define TV_REORDER(F, T)                                                                            \
  Slots<Reorder<kLayout##F, kLayout##T>::Kernel>("RowConvert_" #F "_to_" #T "_Simd", 8, 1, 1, 2, 2, \
                                                 KernelParams::kNone, PairRecord<k##F, k##T>::kRecord, 1)

constexpr VectorKernelSet kSets[] = {
    TV_UNPACK(UYVY),
    TV_UNPACK(YUY2),
    TV_UNPACK(YVYU),
    TV_UNPACK(VYUY),
    TV_PACK(UYVY),
    TV_PACK(YUY2),
    TV_PACK(YVYU),
    TV_PACK(VYUY),
    TV_REORDER(YUY2, UYVY),
    TV_REORDER(YUY2, YVYU),
    TV_REORDER(YUY2, VYUY),
    TV_REORDER(UYVY, YUY2),
    TV_REORDER(UYVY, YVYU),
    TV_REORDER(UYVY, VYUY),
    TV_REORDER(YVYU, YUY2),
    TV_REORDER(YVYU, UYVY),
    TV_REORDER(YVYU, VYUY),
    TV_REORDER(VYUY, YUY2),
    TV_REORDER(VYUY, UYVY),
    TV_REORDER(VYUY, YVYU),
    Slots<V210ToW210>("RowConvert_v210_to_W210_Simd", 6, 1, 3, 1, 2, KernelParams::kV210Source,
                      PairRecord<kV210, kW210>::kRecord, 1, kPlanarChromaOut),
    Slots<UnpackWords<kLayoutY210>::Kernel>("RowConvert_Y210_to_W210_Simd", 8, 1, 3, 4, 2,
                                            KernelParams::kNone, PairRecord<kY210, kW210>::kRecord, 1,
                                            kPlanarChromaOut),
    Slots<UnpackWords<kLayoutY216>::Kernel>("RowConvert_Y216_to_W216_Simd", 8, 1, 3, 4, 2,
                                            KernelParams::kNone, PairRecord<kY216, kW216>::kRecord, 1,
                                            kPlanarChromaOut),
    Slots<UnpackWords<kLayoutV216>::Kernel>("RowConvert_v216_to_W216_Simd", 8, 1, 3, 4, 2,
                                            KernelParams::kNone, PairRecord<kV216, kW216>::kRecord, 1,
                                            kPlanarChromaOut),
    Slots<PackWords<kLayoutY210>::Kernel>("RowConvert_W210_to_Y210_Simd", 8, 3, 1, 2, 4, KernelParams::kNone,
                                          PairRecord<kW210, kY210>::kRecord, 1, kPlanarChromaIn),
    Slots<PackWords<kLayoutY216>::Kernel>("RowConvert_W216_to_Y216_Simd", 8, 3, 1, 2, 4, KernelParams::kNone,
                                          PairRecord<kW216, kY216>::kRecord, 1, kPlanarChromaIn),
    Slots<PackWords<kLayoutV216>::Kernel>("RowConvert_W216_to_v216_Simd", 8, 3, 1, 2, 4, KernelParams::kNone,
                                          PairRecord<kW216, kV216>::kRecord, 1, kPlanarChromaIn),
    Slots<W210ToV210>("RowConvert_W210_to_v210_Simd", 48, 3, 1, 2, 1, KernelParams::kV210Destination,
                      PairRecord<kW210, kV210>::kRecord, 1, kPlanarChromaIn),
};

// Rows built though no record holds them: Y216 and Y210 with the two planes of P216 and P210.
constexpr VectorKernelSet kUnwired[] = {
    Slots<WordsToSemiPlanar<kLayoutY216, false>::Kernel>("RowConvert_Y216_to_P216_Kernel", 8, 1, 2, 4, 2,
                                                         KernelParams::kNone, nullptr, 0),
    Slots<WordsToSemiPlanar<kLayoutY216, true>::Kernel>("RowConvert_Y210_to_P210_Simd", 8, 1, 2, 4, 2,
                                                        KernelParams::kNone, nullptr, 0),
    Slots<SemiPlanarToWords<kLayoutY216, false>::Kernel>("RowConvert_P216_to_Y216_Kernel", 8, 2, 1, 2, 4,
                                                         KernelParams::kNone, nullptr, 0),
    Slots<SemiPlanarToWords<kLayoutY216, true>::Kernel>("RowConvert_P210_to_Y210_Simd", 8, 2, 1, 2, 4,
                                                        KernelParams::kNone, nullptr, 0),
};

#undef TV_UNPACK
#undef TV_PACK
#undef TV_REORDER

}  // namespace

const VectorKernelSet* Sse2Packed422Kernels(int* count) {
  *count = int(sizeof(kSets) / sizeof(kSets[0]));
  return kSets;
}

const VectorKernelSet* Sse2UnwiredPacked422Kernels(int* count) {
  *count = int(sizeof(kUnwired) / sizeof(kUnwired[0]));
  return kUnwired;
}

}  // namespace tvh::colour::simd
