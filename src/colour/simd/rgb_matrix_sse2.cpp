// SSE2 fixed-point rows from 8-bit RGB with four bytes a pixel to planar Y'CbCr 4:4:4. The
// arithmetic is the reference row's, lane for lane: 16-bit shifted components times 16-bit
// weights, the upper half of each 32-bit product, sums in 32 bits. A step is eight pixels.
#include <emmintrin.h>

#include <cstdint>

#include "colour/formats/pixel_format.h"
#include "colour/rows/matrix_rows.h"
#include "colour/simd/sse2_forms.h"
#include "colour/simd/vector_kernels.h"

namespace tvh::colour::simd {

namespace {

using namespace sse2;

// SSE2 has no 32-bit signed minimum or maximum, so this and Max32 choose per lane with a compare
// mask: all ones takes b here, zero keeps a.
inline __m128i Min32(__m128i a, __m128i b) {
  const __m128i greater = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(greater, b), _mm_andnot_si128(greater, a));
}
inline __m128i Max32(__m128i a, __m128i b) {
  const __m128i greater = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, b));
}

// Byte `position` of each pixel of two vectors of four pixels, as eight 16-bit lanes.
inline __m128i Component(__m128i a, __m128i b, int position) {
  // After the shift and mask each lane is 0 to 255, so the signed saturation of the pack cannot
  // alter it.
  const __m128i low = _mm_set1_epi32(0xFF);
  return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 8 * position), low),
                         _mm_and_si128(_mm_srli_epi32(b, 8 * position), low));
}

// The upper 16 bits of the 32-bit product of an unsigned 16-bit value and a signed 16-bit
// weight, as the reference row forms it in unsigned 32-bit arithmetic.
inline __m128i ProductHigh(__m128i x, __m128i weight) {
  // The multiply reads x as signed, so from 0x8000 up it sees x - 65536 and the upper half comes
  // out short by one weight, which the masked add restores. For x = 0xFF00 and weight 0x4000 it
  // yields -64, and -64 + 16384 = 16320 = 65280 * 16384 / 65536.
  return _mm_add_epi16(_mm_mulhi_epi16(x, weight), _mm_and_si128(_mm_srai_epi16(x, 15), weight));
}

// The low 16 bits of each 32-bit lane, sign-extended: the int16 cast of the reference row.
inline __m128i Int16Of(__m128i v) {
  return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
}

// The eight bytes appear in both halves of the result; Store8 writes the lower one.
inline __m128i Narrow(__m128i lo, __m128i hi) {
  const __m128i w = _mm_packs_epi32(lo, hi);
  return _mm_packus_epi16(w, w);
}

// kR, kG and kB are byte offsets within a pixel in memory. Nesting Kernel leaves a template with
// just the two parameters that Slots expects.
template <int kR, int kG, int kB>
struct RgbToI444Fixed {
  template <bool kSrcAligned, int kStore>
  struct Kernel {
    // Steps are whole: a count of 10 runs two of them, reading 64 bytes and writing 16 to each
    // plane. With kSrcAligned, src[0] must be 16-byte aligned; the eight-byte stores need no
    // alignment, so kStore changes nothing here.
    static void Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
      const RgbToYuvParams& m = *static_cast<const RgbToYuvParams*>(p);
      const __m128i weight[3] = {_mm_set1_epi16(int16_t(m.lumaCoefFixed[0])),
                                 _mm_set1_epi16(int16_t(m.lumaCoefFixed[1])),
                                 _mm_set1_epi16(int16_t(m.lumaCoefFixed[2]))};
      // The shifts vary at run time, and the SSE2 shifts used below take such a count from the low
      // 64 bits of a vector.
      const __m128i pre[3] = {_mm_cvtsi32_si128(m.lumaPreShift[0]), _mm_cvtsi32_si128(m.lumaPreShift[1]),
                              _mm_cvtsi32_si128(m.lumaPreShift[2])};
      const __m128i crPre = _mm_cvtsi32_si128(m.crPreShift), cbPre = _mm_cvtsi32_si128(m.cbPreShift);
      const __m128i crScale = _mm_set1_epi16(int16_t(m.crScaleFixed));
      const __m128i cbScale = _mm_set1_epi16(int16_t(m.cbScaleFixed));
      const __m128i lumaShift = _mm_cvtsi32_si128(m.lumaShift);
      const __m128i chromaShift = _mm_cvtsi32_si128(m.chromaShift);
      const __m128i lumaRound = _mm_set1_epi32(m.lumaRound), chromaRound = _mm_set1_epi32(m.chromaRound);
      const __m128i clipMin = _mm_set1_epi32(m.clipMin), lumaMax = _mm_set1_epi32(m.lumaMax);
      const __m128i chromaMax = _mm_set1_epi32(m.chromaMax);
      const __m128i zero = _mm_setzero_si128(), word = _mm_set1_epi32(0xFFFF), code128 = _mm_set1_epi32(128);
      const uint8_t* s = src[0];
      for (int32_t i = 0; i < count; i += 8) {
        const __m128i a = Load16<kSrcAligned>(s + 4 * i);
        const __m128i b = Load16<kSrcAligned>(s + 4 * i + 16);
        const __m128i r = Component(a, b, kR), g = Component(a, b, kG), bl = Component(a, b, kB);
        const __m128i tr = ProductHigh(_mm_sll_epi16(r, pre[0]), weight[0]);
        const __m128i tg = ProductHigh(_mm_sll_epi16(g, pre[1]), weight[1]);
        const __m128i tb = ProductHigh(_mm_sll_epi16(bl, pre[2]), weight[2]);
        __m128i y[2];
        for (int h = 0; h < 2; ++h) {
          auto widen = [&](__m128i v) {
            // Zero-extension makes each product 0 to 65535 before the 32-bit sum.
            return h ? _mm_unpackhi_epi16(v, zero) : _mm_unpacklo_epi16(v, zero);
          };
          const __m128i sum =
              _mm_add_epi32(_mm_add_epi32(widen(tr), widen(tg)), _mm_add_epi32(lumaRound, widen(tb)));
          y[h] = _mm_and_si128(_mm_sra_epi32(sum, lumaShift), word);
        }
        Store8(dst[0] + i,
               Narrow(Min32(Max32(y[0], clipMin), lumaMax), Min32(Max32(y[1], clipMin), lumaMax)));
        // Chroma is taken from luma before its clamp. Int16Of must come first because the pack
        // saturates: 40000 would become 32767 instead of wrapping to -25536.
        const __m128i y16 = _mm_packs_epi32(Int16Of(y[0]), Int16Of(y[1]));
        auto chroma = [&](__m128i component, __m128i shift, __m128i scale) {
          // Here the difference may be negative and is meant as signed, so the plain signed
          // multiply serves without the correction in ProductHigh.
          const __m128i product = _mm_mulhi_epi16(_mm_sll_epi16(_mm_sub_epi16(component, y16), shift), scale);
          const __m128i sign = _mm_srai_epi16(product, 15);
          __m128i v[2];
          for (int h = 0; h < 2; ++h) {
            // Interleaving with the sign words sign-extends each product to 32 bits.
            const __m128i wide = h ? _mm_unpackhi_epi16(product, sign) : _mm_unpacklo_epi16(product, sign);
            // The offset of 128 is added after the shift. A component equal to luma gives product
            // 0, hence 128 whenever chromaRound is below 1 << chromaShift.
            v[h] =
                Int16Of(_mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(wide, chromaRound), chromaShift), code128));
            v[h] = Min32(Max32(v[h], clipMin), chromaMax);
          }
          return Narrow(v[0], v[1]);
        };
        // Cr goes to the second plane and Cb to the third.
        Store8(dst[1] + i, chroma(r, crPre, crScale));
        Store8(dst[2] + i, chroma(bl, cbPre, cbScale));
      }
    }
  };
};

template <uint32_t kSrc>
struct ToI444 {
  // A static member gives the record a lasting address for the set to point at.
  static constexpr KernelRecord kRecord[] = {{-1, kSrc, kI444}};
};

template <template <bool, int> class K>
constexpr VectorKernelSet FixedSlots(const char* name, const KernelRecord* record) {
  VectorKernelSet set = Slots<K>(name, 8, 1, 3, 4, 1, KernelParams::kRgbToYuv8, record, 1);
  // Slots marks every set kPrecisionGeneric, so the fixed-point mark has to be written afterwards.
  set.precision = kPrecisionFixed;
  return set;
}

// BGRA and BGR4 share one row body and differ only in name and record; ARGB has its colours from
// byte 1 on.
constexpr VectorKernelSet kSets[] = {
    FixedSlots<RgbToI444Fixed<2, 1, 0>::Kernel>("BGRA to I444 fixed", ToI444<kBGRA>::kRecord),
    FixedSlots<RgbToI444Fixed<1, 2, 3>::Kernel>("ARGB to I444 fixed", ToI444<kARGB>::kRecord),
    FixedSlots<RgbToI444Fixed<0, 1, 2>::Kernel>("RGBA to I444 fixed", ToI444<kRGBA>::kRecord),
    FixedSlots<RgbToI444Fixed<2, 1, 0>::Kernel>("BGR4 to I444 fixed", ToI444<kBGR4>::kRecord),
};

}  // namespace

const VectorKernelSet* Sse2RgbMatrixKernels(int* count) {
  *count = int(sizeof(kSets) / sizeof(kSets[0]));
  return kSets;
}

}  // namespace tvh::colour::simd
