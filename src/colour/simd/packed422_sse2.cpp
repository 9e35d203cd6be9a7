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

template <uint32_t kSrc, uint32_t kDst>
struct PairRecord {
  static constexpr KernelRecord kRecord[] = {{-1, kSrc, kDst}};
};

// Lines 1 and 2 (V and U) hold one sample per pair.
constexpr uint8_t kPlanarChromaOut = 0x06;
constexpr uint8_t kPlanarChromaIn = 0x60;

#define TV_UNPACK(F)                                                                   \
  Slots<Unpack<kLayout##F>::Kernel>(#F " to I422", 8, 1, 3, 2, 1, KernelParams::kNone, \
                                    PairRecord<k##F, kI422>::kRecord, 1, kPlanarChromaOut)
#define TV_PACK(F)                                                                   \
  Slots<Pack<kLayout##F>::Kernel>("I422 to " #F, 8, 3, 1, 1, 2, KernelParams::kNone, \
                                  PairRecord<kI422, k##F>::kRecord, 1, kPlanarChromaIn)
#define TV_REORDER(F, T)                                                                           \
  Slots<Reorder<kLayout##F, kLayout##T>::Kernel>(#F " to " #T, 8, 1, 1, 2, 2, KernelParams::kNone, \
                                                 PairRecord<k##F, k##T>::kRecord, 1)

constexpr VectorKernelSet kSets[] = {
    TV_UNPACK(UYVY),        TV_UNPACK(YUY2),        TV_UNPACK(YVYU),        TV_UNPACK(VYUY),
    TV_PACK(UYVY),          TV_PACK(YUY2),          TV_PACK(YVYU),          TV_PACK(VYUY),
    TV_REORDER(YUY2, UYVY), TV_REORDER(YUY2, YVYU), TV_REORDER(YUY2, VYUY), TV_REORDER(UYVY, YUY2),
    TV_REORDER(UYVY, YVYU), TV_REORDER(UYVY, VYUY), TV_REORDER(YVYU, YUY2), TV_REORDER(YVYU, UYVY),
    TV_REORDER(YVYU, VYUY), TV_REORDER(VYUY, YUY2), TV_REORDER(VYUY, UYVY), TV_REORDER(VYUY, YVYU),
};

#undef TV_UNPACK
#undef TV_PACK
#undef TV_REORDER

}  // namespace

const VectorKernelSet* Sse2Packed422Kernels(int* count) {
  *count = int(sizeof(kSets) / sizeof(kSets[0]));
  return kSets;
}

}  // namespace tvh::colour::simd
