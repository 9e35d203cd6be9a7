// SSE2 members of the kernel table for inter prediction: the front ends of the reference set with position
// kernels of their own. Every sum runs in 32-bit lanes (the 6-tap and bilinear products by
// _mm_madd_epi16 on sample pairs), so the results equal the reference for samples of up to 15 bits.
#include <emmintrin.h>

#include <array>
#include <utility>

#include "reencode/kernels/kernels_sse2.h"

namespace tvh::reencode {

namespace {

// Strides are in bytes, so the row offset is added to a byte pointer before the cast back to
// samples.
inline const uint16_t* RowOf(const uint16_t* base, ptrdiff_t strideBytes, int row) {
  return reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(base) + row * strideBytes);
}
inline uint16_t* RowOf(uint16_t* base, ptrdiff_t strideBytes, int row) {
  return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(base) + row * strideBytes);
}

// Four consecutive samples into the low half (the high half is don't-care).
inline __m128i Load4(const uint16_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
// Two samples.
inline __m128i Load2(const uint16_t* p) {
  // The copy reads exactly 4 bytes and needs no alignment, so a 2-wide block touches no sample
  // beyond the two asked for.
  int32_t v;
  __builtin_memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// Zero extension keeps samples non-negative in 32-bit lanes, so they can be averaged directly with
// the clipped filter results.
inline __m128i Widen(__m128i v) {
  return _mm_unpacklo_epi16(v, _mm_setzero_si128());
}

// Clips 32-bit lanes to 0..max and stores `count` (2 or 4) samples.
template <int kCount>
inline void StoreClipped(uint16_t* p, __m128i v, __m128i max32) {
  const __m128i zero = _mm_setzero_si128();
  // SSE2 has no 32-bit minimum or maximum, so both bounds are built from compares: this mask
  // zeroes negative lanes, and the select below puts max32 into lanes above it.
  v = _mm_and_si128(v, _mm_cmpgt_epi32(v, zero));
  const __m128i over = _mm_cmpgt_epi32(v, max32);
  v = _mm_or_si128(_mm_and_si128(over, max32), _mm_andnot_si128(over, v));
  // _mm_packs_epi32 saturates to the signed 16-bit range, so lanes are moved down by 32768 before
  // the pack and back after it. A lane of 40000 packs as 7232, and the last addition wraps to the
  // bit pattern of 40000; a direct pack would give 32767.
  const __m128i packed =
      _mm_add_epi16(_mm_packs_epi32(_mm_sub_epi32(v, _mm_set1_epi32(32768)), zero), _mm_set1_epi16(-32768));
  if constexpr (kCount == 4) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), packed);
  } else {
    const int32_t bits = _mm_cvtsi128_si32(packed);
    __builtin_memcpy(p, &bits, 4);
  }
}

// The unrounded 6-tap sum (1, −5, 20, 20, −5, 1) of four positions whose taps start at p and lie `step`
// samples apart.
inline __m128i Tap6(const uint16_t* p, ptrdiff_t step) {
  const __m128i t0 = Load4(p), t1 = Load4(p + step), t2 = Load4(p + 2 * step);
  const __m128i t3 = Load4(p + 3 * step), t4 = Load4(p + 4 * step), t5 = Load4(p + 5 * step);
  // Interleaving puts the sample of the first tap in the low half of each lane and that of the
  // second in the high half, so each constant holds its weights in the same order: 1 low and −5
  // high here, −5 (0xfffb) low and 1 high in the last one. Four equal samples of 100 give −400 +
  // 4000 − 400 = 3200, which is 32 times the sample.
  const __m128i a = _mm_madd_epi16(_mm_unpacklo_epi16(t0, t1), _mm_set1_epi32((-5 << 16) | 1));
  const __m128i b = _mm_madd_epi16(_mm_unpacklo_epi16(t2, t3), _mm_set1_epi32((20 << 16) | 20));
  const __m128i c = _mm_madd_epi16(_mm_unpacklo_epi16(t4, t5), _mm_set1_epi32((1 << 16) | 0xfffb));
  return _mm_add_epi32(_mm_add_epi32(a, b), c);
}

// The same filter over six vectors of 32-bit sums.
inline __m128i Tap6Wide(const __m128i* v) {
  // SSE2 has no 32-bit multiply that keeps the low half of signed products, so 5x is formed as 4x
  // + x and 20x as 5x shifted left by 2.
  const auto times5 = [](__m128i x) { return _mm_add_epi32(_mm_slli_epi32(x, 2), x); };
  const __m128i outer = _mm_add_epi32(v[0], v[5]);
  const __m128i inner = _mm_add_epi32(v[2], v[3]);
  const __m128i minus = _mm_add_epi32(v[1], v[4]);
  return _mm_sub_epi32(_mm_add_epi32(outer, _mm_slli_epi32(times5(inner), 2)), times5(minus));
}

// The clip of StoreClipped without the pack. Half samples have to be clipped before they enter an
// average, because clipping only the average would give a different result whenever one operand
// overshoots.
inline __m128i ClipLanes(__m128i v, __m128i max32) {
  const __m128i zero = _mm_setzero_si128();
  v = _mm_and_si128(v, _mm_cmpgt_epi32(v, zero));
  const __m128i over = _mm_cmpgt_epi32(v, max32);
  return _mm_or_si128(_mm_and_si128(over, max32), _mm_andnot_si128(over, v));
}
// The taps sum to 32, hence the shift by 5 with 16 as rounding. The shift is arithmetic, so a
// negative sum stays negative and is clipped to 0.
inline __m128i Round5(__m128i v, __m128i max32) {
  return ClipLanes(_mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(16)), 5), max32);
}
// Halves round up: 100 and 101 give 101.
inline __m128i Average(__m128i a, __m128i b) {
  return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(a, b), _mm_set1_epi32(1)), 1);
}

// Luma interpolation of one position (clause 8.4.2.2.1) for four columns at a time.
template <int kWidth, int kFx, int kFy>
void LumaQpel(uint16_t* dst, const uint16_t* src, ptrdiff_t stride, int rows, uint32_t sampleMax) {
  const __m128i max32 = _mm_set1_epi32(static_cast<int32_t>(sampleMax));
  // Row distance in samples for pointer arithmetic on uint16_t, which requires an even byte
  // stride.
  const ptrdiff_t rowStep = stride / 2;
  // True for the five positions that use the centre sample j: (2,1), (2,2), (2,3), (1,2) and
  // (3,2), written as (kFx, kFy).
  constexpr bool kNeedsJ = (kFx == 2 && kFy != 0) || (kFy == 2 && kFx != 0);
  // The unrounded horizontal sums of rows −2 .. rows + 2 around the block, for the centre samples j.
  __m128i b1[kNeedsJ ? 16 + 5 : 1][kWidth / 4];
  // The array has room for 16 + 5 rows, so `rows` must not exceed 16. A vertical 6-tap over `rows`
  // outputs needs five input rows more than it produces.
  if constexpr (kNeedsJ) {
    for (int r = 0; r < rows + 5; ++r) {
      // The last group of four loads support columns up to kWidth + 4, which is exactly the last
      // column its taps need.
      for (int c = 0; c < kWidth; c += 4) b1[r][c / 4] = Tap6(RowOf(src, stride, r) + c, 1);
    }
  }
  for (int r = 0; r < rows; ++r) {
    uint16_t* out = RowOf(dst, stride, r);
    for (int c = 0; c < kWidth; c += 4) {
      const uint16_t* g = RowOf(src, stride, r + 2) + c + 2;  // G at (X, Y)
      // These lambdas do their work only when called, so each instantiation loads and filters just
      // the samples that its own branch below names. s is b one row down and m is h one column to
      // the right.
      const auto G = [&] { return Widen(Load4(g)); };
      const auto H = [&] { return Widen(Load4(g + 1)); };
      const auto M = [&] { return Widen(Load4(g + rowStep)); };
      const auto b = [&] { return Round5(Tap6(g - 2, 1), max32); };
      const auto h = [&] { return Round5(Tap6(g - 2 * rowStep, rowStep), max32); };
      const auto s = [&] { return Round5(Tap6(g + rowStep - 2, 1), max32); };
      const auto m = [&] { return Round5(Tap6(g + 1 - 2 * rowStep, rowStep), max32); };
      const auto j = [&] {
        __m128i column[6];
        // Row r of the block is row r + 2 of the support, so the entries r .. r + 5 are the sums
        // of the rows Y − 2 .. Y + 3.
        for (int k = 0; k < 6; ++k) column[k] = b1[r + k][c / 4];
        // Two unrounded passes scale by 32 × 32 = 1024, hence the single rounding by 512 and shift
        // by 10. Rounding b first and filtering it again would not give the same values.
        return ClipLanes(_mm_srai_epi32(_mm_add_epi32(Tap6Wide(column), _mm_set1_epi32(512)), 10), max32);
      };
      __m128i v;
      // Quarter positions average two neighbouring integer or half samples. With kFx = 3 and kFy =
      // 1, for instance, these are b on row Y and m in column X + 1.
      if constexpr (kFx == 0 && kFy == 0)
        v = G();
      else if constexpr (kFx == 1 && kFy == 0)
        v = Average(G(), b());
      else if constexpr (kFx == 2 && kFy == 0)
        v = b();
      else if constexpr (kFx == 3 && kFy == 0)
        v = Average(H(), b());
      else if constexpr (kFx == 0 && kFy == 1)
        v = Average(G(), h());
      else if constexpr (kFx == 1 && kFy == 1)
        v = Average(b(), h());
      else if constexpr (kFx == 2 && kFy == 1)
        v = Average(b(), j());
      else if constexpr (kFx == 3 && kFy == 1)
        v = Average(b(), m());
      else if constexpr (kFx == 0 && kFy == 2)
        v = h();
      else if constexpr (kFx == 1 && kFy == 2)
        v = Average(h(), j());
      else if constexpr (kFx == 2 && kFy == 2)
        v = j();
      else if constexpr (kFx == 3 && kFy == 2)
        v = Average(j(), m());
      else if constexpr (kFx == 0 && kFy == 3)
        v = Average(M(), h());
      else if constexpr (kFx == 1 && kFy == 3)
        v = Average(h(), s());
      else if constexpr (kFx == 2 && kFy == 3)
        v = Average(j(), s());
      else
        v = Average(m(), s());
      StoreClipped<4>(out + c, v, max32);
    }
  }
}

template <int kWidth, size_t... kPositions>
constexpr std::array<LumaPositionKernel, 16> LumaTable(std::index_sequence<kPositions...>) {
  // Index i maps to fraction (i % 4, i / 4), the inverse of the index that McLuma computes: entry
  // 6 is kFx = 2, kFy = 1.
  return {&LumaQpel<kWidth, kPositions % 4, kPositions / 4>...};
}

// Chroma interpolation of one position (clause 8.4.2.2.2):
// ((8 − dx)(8 − dy)A + dx(8 − dy)B + (8 − dx)dy C + dx dy D + 32) >> 6.
template <int kWidth, int kDx, int kDy>
void ChromaPosition(const uint16_t* src, ptrdiff_t stride, uint16_t* dst, int rows) {
  // A 2-wide block is handled with two lanes, so that it loads 3 and stores 2 samples per row.
  constexpr int kLanes = kWidth == 2 ? 2 : 4;
  // The low half weights the left sample and the high half its right neighbour, matching the
  // interleave below. The right neighbour is loaded even when kDx is 0, where its weight is 0.
  const __m128i weightsX = _mm_set1_epi32((kDx << 16) | (8 - kDx));
  const auto horizontal = [&](const uint16_t* p) {
    const __m128i a = kLanes == 2 ? Load2(p) : Load4(p);
    const __m128i b = kLanes == 2 ? Load2(p + 1) : Load4(p + 1);
    return _mm_madd_epi16(_mm_unpacklo_epi16(a, b), weightsX);  // (8 − dx)A + dx B, at most 8 × 32767
  };
  // The weights sum to 64, so the result cannot exceed the largest input and needs no clip to the
  // bit depth; this bound just satisfies StoreClipped.
  const __m128i max32 = _mm_set1_epi32(65535);
  for (int r = 0; r < rows; ++r) {
    const uint16_t* line = RowOf(src, stride, r);
    uint16_t* out = RowOf(dst, stride, r);
    for (int c = 0; c < kWidth; c += kLanes) {
      const __m128i t0 = horizontal(line + c);
      __m128i v = _mm_slli_epi32(t0, 3);
      // With kDy = 0 the row below has no weight and is not read.
      if constexpr (kDy != 0) {
        const __m128i t1 = horizontal(RowOf(src, stride, r + 1) + c);
        // (8 − dy) t0 + dy t1 = 8 t0 + dy (t1 − t0)
        const __m128i d = _mm_sub_epi32(t1, t0);
        // The multiplication by kDy is a sum of shifted differences, one for each set bit. With
        // kDx = 2, kDy = 4 and samples 10, 20 over 30, 40, t0 is 100, t1 is 260 and d is 160, so v
        // = 800 + 640 = 1440 and (1440 + 32) >> 6 = 23.
        __m128i scaled = _mm_setzero_si128();
        for (int bit = 0; bit < 3; ++bit) {
          if (kDy & (1 << bit)) scaled = _mm_add_epi32(scaled, _mm_slli_epi32(d, bit));
        }
        v = _mm_add_epi32(v, scaled);
      }
      v = _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(32)), 6);
      StoreClipped<kLanes>(out + c, v, max32);
    }
  }
}

template <int kWidth, size_t... kPositions>
constexpr std::array<ChromaPositionKernel, 64> ChromaTable(std::index_sequence<kPositions...>) {
  return {&ChromaPosition<kWidth, kPositions % 8, kPositions / 8>...};
}

}  // namespace

const std::array<LumaPositionKernel, 16> McLuma4Positions_sse2 = LumaTable<4>(std::make_index_sequence<16>());
const std::array<LumaPositionKernel, 16> McLuma8Positions_sse2 = LumaTable<8>(std::make_index_sequence<16>());
const std::array<LumaPositionKernel, 16> McLuma16Positions_sse2 =
    LumaTable<16>(std::make_index_sequence<16>());
const std::array<ChromaPositionKernel, 64> McChroma2Positions_sse2 =
    ChromaTable<2>(std::make_index_sequence<64>());
const std::array<ChromaPositionKernel, 64> McChroma4Positions_sse2 =
    ChromaTable<4>(std::make_index_sequence<64>());
const std::array<ChromaPositionKernel, 64> McChroma8Positions_sse2 =
    ChromaTable<8>(std::make_index_sequence<64>());

namespace {

template <int kWidth>
void McLuma(const PlaneComponent& ref, int32_t x, int32_t y, uint16_t* destination, int32_t rows) {
  // The conditional yields a reference to one of the arrays, so no table is copied.
  const auto& table = kWidth == 4   ? McLuma4Positions_sse2
                      : kWidth == 8 ? McLuma8Positions_sse2
                                    : McLuma16Positions_sse2;
  // The mask gives a non-negative fraction for negative positions too: x = −3 is −1 + 1/4 and
  // gives 1. PrepareLumaSupport is evaluated as an argument, so the margin rows are filled before
  // the kernel reads them.
  table[(x & 3) + 4 * (y & 3)](destination, PrepareLumaSupport(ref, x, y, kWidth, rows), ref.strideBytes,
                               rows, ref.sampleMax);
}

template <int kWidth>
void McChroma(const PlaneComponent& ref, int32_t x, int32_t y, uint16_t* destination, int32_t rows) {
  const auto& table = kWidth == 2   ? McChroma2Positions_sse2
                      : kWidth == 4 ? McChroma4Positions_sse2
                                    : McChroma8Positions_sse2;
  // Chroma kernels take the source before the destination, the reverse of the luma order, and no
  // sample maximum. The fraction is in eighths, so x = −3 gives 5.
  table[(x & 7) + 8 * (y & 7)](PrepareChromaSupport(ref, x, y, kWidth, rows), ref.strideBytes, destination,
                               rows);
}

}  // namespace

// The entry points below fix the width and have the same signatures as their counterparts with the
// _c suffix.
void McLuma4_sse2(const PlaneComponent& r, int32_t x, int32_t y, uint16_t* d, int32_t rows) {
  McLuma<4>(r, x, y, d, rows);
}
void McLuma8_sse2(const PlaneComponent& r, int32_t x, int32_t y, uint16_t* d, int32_t rows) {
  McLuma<8>(r, x, y, d, rows);
}
void McLuma16_sse2(const PlaneComponent& r, int32_t x, int32_t y, uint16_t* d, int32_t rows) {
  McLuma<16>(r, x, y, d, rows);
}
void McChroma2_sse2(const PlaneComponent& r, int32_t x, int32_t y, uint16_t* d, int32_t rows) {
  McChroma<2>(r, x, y, d, rows);
}
void McChroma4_sse2(const PlaneComponent& r, int32_t x, int32_t y, uint16_t* d, int32_t rows) {
  McChroma<4>(r, x, y, d, rows);
}
void McChroma8_sse2(const PlaneComponent& r, int32_t x, int32_t y, uint16_t* d, int32_t rows) {
  McChroma<8>(r, x, y, d, rows);
}

}  // namespace tvh::reencode
