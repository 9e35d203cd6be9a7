/*
 * Interpolates luma and chroma blocks at fractional positions with scalar code, one template
 * instance per block width and fraction, reached through tables of function pointers. A luma
 * kernel does its whole prediction in one call: if its position uses the centre sample, it first
 * filters all rows horizontally and then those sums vertically, and afterwards blends the samples
 * of its position. Chroma takes two calls, a horizontal pass that fills the caller's work buffer
 * and a vertical pass that reads it, and both must come from tables of the same width because the
 * buffer's row pitch is that width. The kernels keep no state between calls.
 */
#include "reencode/kernels/qpel.h"

#include <utility>

namespace tvh::reencode {

namespace {

inline const uint16_t* Row(const uint16_t* base, ptrdiff_t strideBytes, int row) {
  return reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(base) + row * strideBytes);
}
inline uint16_t* Row(uint16_t* base, ptrdiff_t strideBytes, int row) {
  return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(base) + row * strideBytes);
}

// The 6-tap filter (1, −5, 20, 20, −5, 1) over six values spaced `step` apart, unrounded.
template <typename T>
inline int32_t Tap6(const T* p, ptrdiff_t step) {
  // T is uint16_t for samples and int32_t for the sums of a first pass. The weights add up to 32,
  // so six equal values of 100 give 3200.
  return int32_t(p[0]) - 5 * int32_t(p[step]) + 20 * int32_t(p[2 * step]) + 20 * int32_t(p[3 * step]) -
         5 * int32_t(p[4 * step]) + int32_t(p[5 * step]);
}

// The filter's negative taps can leave the sample range on both sides of an edge: 0, 0, 255, 255,
// 0, 0 gives 10200, which rounds to 319 and is clipped to 255.
inline int32_t Clip(int32_t v, int32_t max) {
  return v < 0 ? 0 : v > max ? max : v;
}

// Luma interpolation of one position. The support origin (column 0, row 0 of `src`) is two samples left of
// and above the block. Sums that feed the centre sample j are kept unrounded in `sums`.
template <int kWidth, int kFx, int kFy>
void LumaQpel(uint16_t* dst, const uint16_t* src, ptrdiff_t stride, int rows, uint32_t sampleMax) {
  const int32_t max = static_cast<int32_t>(sampleMax);
  const ptrdiff_t rowStep = stride / 2;  // in samples
  constexpr bool kNeedsJ = (kFx == 2 && kFy != 0) || (kFy == 2 && kFx != 0);
  // Horizontal sums b1 of rows −2 .. rows + 2 around the block, columns 0 .. kWidth (one extra for m users).
  int32_t centre[16][kWidth];
  // `centre` is filled just for the five positions that read it. Both arrays bound `rows` to 16.
  if constexpr (kNeedsJ) {
    int32_t b1[16 + 5][kWidth];
    for (int r = 0; r < rows + 5; ++r) {
      const uint16_t* line = Row(src, stride, r);
      for (int c = 0; c < kWidth; ++c) b1[r][c] = Tap6(line + c, 1);
    }
    // Stepping by kWidth walks down one column of b1, whose rows are contiguous and exactly kWidth
    // long. Two passes scale by 1024, so rounding happens once, with 512 and a shift by 10: flat
    // samples of 100 give 102400 and come back as 100.
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < kWidth; ++c) centre[r][c] = Clip((Tap6(&b1[r][c], kWidth) + 512) >> 10, max);
    }
  }
  for (int r = 0; r < rows; ++r) {
    const uint16_t* line = Row(src, stride, r + 2);  // row Y
    uint16_t* out = Row(dst, stride, r);
    for (int c = 0; c < kWidth; ++c) {
      const uint16_t* g = line + c + 2;  // G at (X, Y)
      auto G = [&] { return int32_t(g[0]); };
      auto H = [&] { return int32_t(g[1]); };
      auto M = [&] { return int32_t(g[rowStep]); };
      auto b = [&] { return Clip((Tap6(g - 2, 1) + 16) >> 5, max); };
      // Reads the rows Y − 2 .. Y + 3 of column X, which is why the support begins two rows above
      // the block.
      auto h = [&] { return Clip((Tap6(g - 2 * rowStep, rowStep) + 16) >> 5, max); };
      auto s = [&] { return Clip((Tap6(g + rowStep - 2, 1) + 16) >> 5, max); };  // b of row Y + 1
      auto m = [&] {
        return Clip((Tap6(g + 1 - 2 * rowStep, rowStep) + 16) >> 5, max);
      };  // h of column X + 1
      auto avg = [](int32_t p, int32_t q) { return (p + q + 1) >> 1; };
      int32_t v;
      // Half positions take b, h or the centre sample directly; quarter positions average the two
      // samples next to them, rounding halves up. Each operand is already within 0..max, so the
      // average needs no further clip.
      if constexpr (kFx == 0 && kFy == 0)
        v = G();
      else if constexpr (kFx == 1 && kFy == 0)
        v = avg(G(), b());
      else if constexpr (kFx == 2 && kFy == 0)
        v = b();
      else if constexpr (kFx == 3 && kFy == 0)
        v = avg(H(), b());
      else if constexpr (kFx == 0 && kFy == 1)
        v = avg(G(), h());
      else if constexpr (kFx == 1 && kFy == 1)
        v = avg(b(), h());
      else if constexpr (kFx == 2 && kFy == 1)
        v = avg(b(), centre[r][c]);
      else if constexpr (kFx == 3 && kFy == 1)
        v = avg(b(), m());
      else if constexpr (kFx == 0 && kFy == 2)
        v = h();
      else if constexpr (kFx == 1 && kFy == 2)
        v = avg(h(), centre[r][c]);
      else if constexpr (kFx == 2 && kFy == 2)
        v = centre[r][c];
      else if constexpr (kFx == 3 && kFy == 2)
        v = avg(centre[r][c], m());
      else if constexpr (kFx == 0 && kFy == 3)
        v = avg(M(), h());
      else if constexpr (kFx == 1 && kFy == 3)
        v = avg(h(), s());
      else if constexpr (kFx == 2 && kFy == 3)
        v = avg(centre[r][c], s());
      else
        v = avg(m(), s());
      out[c] = static_cast<uint16_t>(v);
    }
  }
}

template <int kWidth, size_t... kPositions>
constexpr std::array<LumaQpelKernel, 16> MakeLumaTable(std::index_sequence<kPositions...>) {
  // Entry i holds the fraction (i % 4, i / 4), so entry 9 is kFx = 1, kFy = 2.
  return {&LumaQpel<kWidth, kPositions % 4, kPositions / 4>...};
}

template <int kWidth, int kDx>
void ChromaHor(const uint16_t* src, ptrdiff_t stride, uint32_t* work, int rows) {
  // One row more than the block has, because ChromaVer blends each row with the next, even when
  // its fraction is 0.
  for (int r = 0; r <= rows; ++r) {
    const uint16_t* line = Row(src, stride, r);
    for (int c = 0; c < kWidth; ++c) {
      // At kDx = 0 the column to the right is not read. The values are left scaled by 8, so that
      // rounding happens just once, in the vertical pass.
      work[r * kWidth + c] = (8 - kDx) * uint32_t{line[c]} + (kDx ? kDx * uint32_t{line[c + 1]} : 0);
    }
  }
}

template <int kWidth, int kDy>
void ChromaVer(const uint32_t* work, uint16_t* dst, ptrdiff_t stride, int rows) {
  for (int r = 0; r < rows; ++r) {
    uint16_t* out = Row(dst, stride, r);
    for (int c = 0; c < kWidth; ++c) {
      const uint32_t t0 = work[r * kWidth + c], t1 = work[(r + 1) * kWidth + c];
      // The weights of both passes multiply to a total of 64, so the result stays within the input
      // range without a clip. With kDx = 3 and kDy = 1, samples 10, 20 over 30, 40 give t0 = 110
      // and t1 = 270, and (770 + 270 + 32) >> 6 = 16.
      out[c] = static_cast<uint16_t>(((8 - kDy) * t0 + kDy * t1 + 32) >> 6);
    }
  }
}

template <int kWidth, size_t... kFractions>
constexpr std::array<ChromaHorPass, 8> MakeHorTable(std::index_sequence<kFractions...>) {
  // The index is the fraction itself, 0 to 7.
  return {&ChromaHor<kWidth, kFractions>...};
}
template <int kWidth, size_t... kFractions>
constexpr std::array<ChromaVerPass, 8> MakeVerTable(std::index_sequence<kFractions...>) {
  return {&ChromaVer<kWidth, kFractions>...};
}

}  // namespace

const std::array<LumaQpelKernel, 16> LumaQpelTable4 = MakeLumaTable<4>(std::make_index_sequence<16>());
const std::array<LumaQpelKernel, 16> LumaQpelTable8 = MakeLumaTable<8>(std::make_index_sequence<16>());
const std::array<LumaQpelKernel, 16> LumaQpelTable16 = MakeLumaTable<16>(std::make_index_sequence<16>());

const std::array<ChromaHorPass, 8> ChromaHorPassTable2 = MakeHorTable<2>(std::make_index_sequence<8>());
const std::array<ChromaHorPass, 8> ChromaHorPassTable4 = MakeHorTable<4>(std::make_index_sequence<8>());
const std::array<ChromaHorPass, 8> ChromaHorPassTable8 = MakeHorTable<8>(std::make_index_sequence<8>());
const std::array<ChromaVerPass, 8> ChromaVerPassTable2 = MakeVerTable<2>(std::make_index_sequence<8>());
const std::array<ChromaVerPass, 8> ChromaVerPassTable4 = MakeVerTable<4>(std::make_index_sequence<8>());
const std::array<ChromaVerPass, 8> ChromaVerPassTable8 = MakeVerTable<8>(std::make_index_sequence<8>());

}  // namespace tvh::reencode
