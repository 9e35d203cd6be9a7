// Reference rows of the plane operations: level mapping and chroma resampling.
#include "colour/rows/plane_op_rows.h"

#include <algorithm>
#include <cstring>

#include "colour/rows/reference_rows.h"
#include "colour/rows/sample_io.h"

namespace tvh::colour {

namespace {

// Maps one line of samples from one level range to another, for 8-bit and 16-bit samples on either
// side. With black 64, offset 16, gain 1, rounding 2 and shift 2, x = 943 gives d = 879, (879 + 2)
// >> 2 = 220 and an output of 236.
template <typename In, typename Out>
void LevelMapRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const LevelMapParams& m = *static_cast<const LevelMapParams*>(p);
  // A nonzero gainWide overrides the 16-bit gain, so a block with a small gain must leave it 0.
  const uint64_t gain = m.gainWide ? m.gainWide : m.gain;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t x = Load<In>(src[0], i);
    // Tested before subtracting, since x - black is unsigned here and would wrap to a huge value
    // for samples below black.
    const uint64_t d = x > m.black ? x - m.black : 0;
    const uint64_t v = (d * gain + m.rounding) >> (m.shift & 0xFF);
    // Only the top is limited; the offset is already the floor. The limit must fit Out, because
    // the cast cuts higher bits.
    Store<Out>(dst[0], i, Out(std::min<uint64_t>(m.offset + v, m.upperLimit)));
  }
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

// Vertical filters over three or four lines.
template <typename T, int kLines>
void VerticalFilterRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const VerticalResampleFilter& f = *static_cast<const VerticalResampleFilter*>(p);
  // Three-line filters ignore the block's rounding and add half the divisor: shift 3 gives 4,
  // shift 0 gives 0. Four-line filters take the rounding from the block.
  const int32_t rounding = kLines == 3 ? (1 << f.shift) >> 1 : f.rounding;
  for (int32_t i = 0; i < count; ++i) {
    int32_t sum = 0;
    for (int k = 0; k < kLines; ++k) sum += f.coefficients[k] * int32_t(Load<T>(src[k], i));
    // Negative coefficients can push the sum below zero or above the sample range, so the clamp
    // has to come before the cast to T.
    Store<T>(dst[0], i, T(Clamp((sum + rounding) >> f.shift, f.lowerLimit, f.upperLimit)));
  }
}

template <typename T>
void LineCopyRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  if (count > 0) std::memcpy(dst[0], src[0], size_t(count) * sizeof(T));
}

// The mean rounds down: 10 and 13 give 11. The sum is formed in int, so 255 + 255 does not wrap.
void LineAverageRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void*) {
  for (int32_t i = 0; i < count; ++i) dst[0][i] = uint8_t((src[0][i] + src[1][i]) >> 1);
}

// Horizontal filters; samples left and right of the row are copies of its end samples.
template <typename T>
struct EdgeRow {
  const uint8_t* line;
  int32_t count;
  // Needs count of at least 1. The row loops below meet this, as they do not run on an empty row.
  int32_t operator[](int32_t i) const { return Load<T>(line, Clamp(i, 0, count - 1)); }
};

// Applies the four coefficients at c to samples first .. first + 3. Callers may pass a first of -2
// or a window running past the end, as EdgeRow repeats the end samples.
template <typename T>
T Filter4(const ResampleFilter& f, const int16_t* c, const EdgeRow<T>& s, int32_t first) {
  int32_t sum = 0;
  for (int t = 0; t < 4; ++t) sum += c[t] * s[first + t];
  return T(Clamp((sum + f.rounding) >> f.shift, f.lowerLimit, f.upperLimit));
}

// count is in source samples, so 2 x count samples are written. Phase 0 uses a window one sample
// further left than phase 1; at i = 0 it reads samples 0, 0, 0, 1. The four-tap spacing is fixed
// here and f.taps is not consulted.
template <typename T>
void ResampleUp2Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const ResampleFilter& f = *static_cast<const ResampleFilter*>(p);
  const EdgeRow<T> s{src[0], count};
  for (int32_t i = 0; i < count; ++i) {
    Store<T>(dst[0], 2 * i, Filter4(f, f.coefficients, s, i - 2));
    Store<T>(dst[0], 2 * i + 1, Filter4(f, f.coefficients + 4, s, i - 1));
  }
}

template <typename T>
void ResampleUp4Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const ResampleFilter& f = *static_cast<const ResampleFilter*>(p);
  const EdgeRow<T> s{src[0], count};
  for (int32_t i = 0; i < count; ++i) {
    // Phases 0 and 1 lean to the left neighbour and phases 2 and 3 to the right one, hence the
    // window moves on by one at q = 2.
    for (int q = 0; q < 4; ++q)
      Store<T>(dst[0], 4 * i + q, Filter4(f, f.coefficients + 4 * q, s, q < 2 ? i - 2 : i - 1));
  }
}

template <typename T>
void ResampleDown2Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const ResampleFilter& f = *static_cast<const ResampleFilter*>(p);
  const EdgeRow<T> s{src[0], count};
  // The window is centred on the pair 2i, 2i + 1. count is in source samples, and an odd last one
  // yields no output of its own.
  for (int32_t i = 0; i < count / 2; ++i) Store<T>(dst[0], i, Filter4(f, f.coefficients, s, 2 * i - 1));
}

template <typename T>
void ResampleDown4Row(uint8_t* const* dst, const uint8_t* const* src, int32_t count, const void* p) {
  const ResampleFilter& f = *static_cast<const ResampleFilter*>(p);
  const EdgeRow<T> s{src[0], count};
  // These windows stay inside the row: a count of 10 gives two outputs, from samples 0 .. 3 and 4
  // .. 7.
  for (int32_t i = 0; i < count / 4; ++i) Store<T>(dst[0], i, Filter4(f, f.coefficients, s, 4 * i));
}

// memset repeats a single byte, so this works for 8-bit samples only.
void RepeatRow(uint8_t* const* dst, const uint8_t* const* src, int32_t count, int n) {
  for (int32_t i = 0; i < count; ++i) std::memset(dst[0] + n * i, src[0][i], size_t(n));
}
void Repeat2Row(uint8_t* const* d, const uint8_t* const* s, int32_t c, const void*) {
  RepeatRow(d, s, c, 2);
}
void Repeat4Row(uint8_t* const* d, const uint8_t* const* s, int32_t c, const void*) {
  RepeatRow(d, s, c, 4);
}
void Pick2Row(uint8_t* const* d, const uint8_t* const* s, int32_t c, const void*) {
  for (int32_t i = 0; i < c / 2; ++i) d[0][i] = s[0][2 * i];
}
void Average2Row(uint8_t* const* d, const uint8_t* const* s, int32_t c, const void*) {
  for (int32_t i = 0; i < c / 2; ++i) d[0][i] = uint8_t((s[0][2 * i] + s[0][2 * i + 1]) >> 1);
}
void Pick4Row(uint8_t* const* d, const uint8_t* const* s, int32_t c, const void*) {
  for (int32_t i = 0; i < c / 4; ++i) d[0][i] = s[0][4 * i + 1];
}
// Averages the middle two of each four, rounding down: 10, 20, 31, 40 gives 25.
void Average4Row(uint8_t* const* d, const uint8_t* const* s, int32_t c, const void*) {
  for (int32_t i = 0; i < c / 4; ++i) d[0][i] = uint8_t((s[0][4 * i + 1] + s[0][4 * i + 2]) >> 1);
}

}  // namespace

// Fills only the generic slot and no names. In the filter families the 16-bit row sits 4 above its
// 8-bit twin, such as 115 and 119. An index without a case returns null kernels, which the caller
// has to check.
ReferenceRows FindPlaneOperationRows(int index) {
  ReferenceRows rows;
  RowKernel& r = rows.generic;
  switch (index) {
    case 0:
    case 1:
      r = LevelMapRow<uint8_t, uint8_t>;
      break;
    case 2:
    case 3:
      r = LevelMapRow<uint8_t, uint16_t>;
      break;
    case 4:
    case 5:
      r = LevelMapRow<uint16_t, uint8_t>;
      break;
    case 6:
    case 7:
      r = LevelMapRow<uint16_t, uint16_t>;
      break;
    case 16:
    case 24:
    case 48:
    case 56:
      r = LineCopyRow<uint8_t>;
      break;
    case 17:
    case 25:
    case 49:
    case 57:
      r = LineAverageRow;
      break;
    case 40:
    case 41:
    case 42:
    case 43:
      r = VerticalFilterRow<uint8_t, 3>;
      break;
    case 44:
    case 45:
    case 46:
    case 47:
      r = VerticalFilterRow<uint16_t, 3>;
      break;
    case 19:
    case 27:
    case 51:
    case 59:
      r = VerticalFilterRow<uint8_t, 4>;
      break;
    case 23:
    case 31:
    case 55:
    case 63:
      r = VerticalFilterRow<uint16_t, 4>;
      break;
    case 80:
      r = Pick2Row;
      break;
    case 81:
      r = Average2Row;
      break;
    case 88:
      r = Pick4Row;
      break;
    case 89:
      r = Average4Row;
      break;
    case 83:
      r = ResampleDown2Row<uint8_t>;
      break;
    case 87:
      r = ResampleDown2Row<uint16_t>;
      break;
    case 91:
      r = ResampleDown4Row<uint8_t>;
      break;
    case 95:
      r = ResampleDown4Row<uint16_t>;
      break;
    case 112:
      r = Repeat2Row;
      break;
    case 120:
      r = Repeat4Row;
      break;
    case 115:
      r = ResampleUp2Row<uint8_t>;
      break;
    case 119:
      r = ResampleUp2Row<uint16_t>;
      break;
    case 123:
      r = ResampleUp4Row<uint8_t>;
      break;
    case 127:
      r = ResampleUp4Row<uint16_t>;
      break;
    default:
      break;
  }
  return rows;
}

}  // namespace tvh::colour
