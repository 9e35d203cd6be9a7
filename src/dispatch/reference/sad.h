// Reference SAD, SSE and SATD kernels of all nine shapes, and the motion search's packed-source
// and weighted-reference SADs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "dispatch/cross_ring.h"
#include "dispatch/reference/common.h"
#include "dispatch/reference/mc.h"

namespace tvh::dispatch::ref {

// Sums over a block of kWidth columns; fits 32 bits for every shape the slots serve.
template <int kWidth, typename P>
uint32_t SadBlock(const P* a, const P* b, int32_t strideA, int32_t strideB, int32_t rows) {
  uint32_t sum = 0;
  for (int y = 0; y < rows; ++y, a += strideA, b += strideB) {
    for (int x = 0; x < kWidth; ++x) sum += AbsDiff(a[x], b[x]);
  }
  return sum;
}

template <int kWidth, typename P>
uint32_t SseBlock(const P* a, const P* b, int32_t strideA, int32_t strideB, int32_t rows) {
  uint32_t sum = 0;
  for (int y = 0; y < rows; ++y, a += strideA, b += strideB) {
    for (int x = 0; x < kWidth; ++x) {
      const int d = int{a[x]} - int{b[x]};
      sum += static_cast<uint32_t>(d * d);
    }
  }
  return sum;
}

// Sum of the absolute 4x4 Walsh-Hadamard coefficients of the difference of one tile; unnormalised.
template <typename P>
uint32_t Satd4x4Core(const P* a, const P* b, int32_t strideA, int32_t strideB) {
  int d[4][4];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) d[r][c] = int{a[r * strideA + c]} - int{b[r * strideB + c]};
  }
  int t[4][4];
  for (int c = 0; c < 4; ++c) {
    const int s03 = d[0][c] + d[3][c], d03 = d[0][c] - d[3][c];
    const int s12 = d[1][c] + d[2][c], d12 = d[1][c] - d[2][c];
    t[0][c] = s03 + s12;
    t[1][c] = d03 + d12;
    t[2][c] = s03 - s12;
    t[3][c] = d03 - d12;
  }
  uint32_t sum = 0;
  for (int r = 0; r < 4; ++r) {
    const int p = t[r][0] + t[r][3], q = t[r][0] - t[r][3];
    const int u = t[r][1] + t[r][2], v = t[r][1] - t[r][2];
    sum += static_cast<uint32_t>(std::abs(p + u) + std::abs(p - u) + std::abs(q + v) + std::abs(q - v));
  }
  return sum;
}

// Every shape is a sum over independent 4x4 tiles; rows continue in groups of 4 while a group starts
// inside the block.
template <int kWidth, typename P>
uint32_t SatdBlock(const P* a, const P* b, int32_t strideA, int32_t strideB, int32_t rows) {
  uint32_t sum = 0;
  for (int y = 0; y < rows; y += 4) {
    for (int x = 0; x < kWidth; x += 4)
      sum += Satd4x4Core(a + y * strideA + x, b + y * strideB + x, strideA, strideB);
  }
  return sum;
}

enum class Metric { kSad, kSse, kSatd };

template <Metric kMetric, int kWidth, typename P>
uint32_t MetricBlock(const P* a, const P* b, int32_t strideA, int32_t strideB, int32_t rows) {
  if constexpr (kMetric == Metric::kSad) return SadBlock<kWidth>(a, b, strideA, strideB, rows);
  if constexpr (kMetric == Metric::kSse) return SseBlock<kWidth>(a, b, strideA, strideB, rows);
  if constexpr (kMetric == Metric::kSatd) return SatdBlock<kWidth>(a, b, strideA, strideB, rows);
}

template <Metric kMetric, int kSide, typename P>
uint32_t MetricPacked(const P* a, const P* b) {
  return MetricBlock<kMetric, kSide>(a, b, kSide, kSide, kSide);
}

template <Metric kMetric, int kWidth, typename P>
uint32_t MetricStrided(const P* a, const P* b, int32_t strideA, int32_t strideB, int32_t rows) {
  if (rows < 1) return 0;
  return MetricBlock<kMetric, kWidth>(a, b, strideA, strideB, rows);
}

// Against the rounded average of two references sharing one stride; at most 16 rows.
template <Metric kMetric, int kWidth, typename P>
uint32_t MetricBi(const P* src, const P* ref0, const P* ref1, int32_t srcStride, int32_t refStride,
                  int32_t rows) {
  if (rows < 1) return 0;
  P average[16 * kWidth];
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      average[y * kWidth + x] = static_cast<P>((ref0[y * refStride + x] + ref1[y * refStride + x] + 1) >> 1);
    }
  }
  return MetricBlock<kMetric, kWidth>(src, average, srcStride, kWidth, rows);
}

// Source rows 16 samples apart against a strided reference.
template <int kWidth, int kHeight, typename P>
uint32_t SadPackedRef(const P* src, const P* ref, int32_t refStride, uint16_t* /*quad*/) {
  return SadBlock<kWidth>(src, ref, 16, refStride, kHeight);
}

template <typename P>
uint32_t SadPackedRef16x16Quad(const P* src, const P* ref, int32_t refStride, uint16_t* quad) {
  uint32_t total = 0;
  for (int q = 0; q < 4; ++q) {
    const int row = (q >> 1) * 8, col = (q & 1) * 8;
    quad[q] = static_cast<uint16_t>(
        SadBlock<8>(src + row * 16 + col, ref + row * refStride + col, 16, refStride, 8));
    total += quad[q];
  }
  return total;
}

// The SATD of a kWidth x kRows block, with the sums of its kPartWidth x kPartRows parts in raster
// order; a's rows lie kStride samples apart, b's strideB.
template <int kWidth, int kRows, int kPartWidth, int kPartRows, int kStride, typename P>
uint32_t SatdParts(const P* a, const P* b, int32_t strideB, uint32_t* parts) {
  constexpr int kColumns = kWidth / kPartWidth;
  uint32_t total = 0;
  for (int q = 0; q < kColumns * (kRows / kPartRows); ++q) {
    const int row = (q / kColumns) * kPartRows, column = (q % kColumns) * kPartWidth;
    parts[q] = SatdBlock<kPartWidth>(a + row * kStride + column, b + row * strideB + column, kStride, strideB,
                                     kPartRows);
    total += parts[q];
  }
  return total;
}

// SatdParts of a prediction that is the rounded average of the blocks b and c, both rows strideB apart;
// a's rows lie 16 samples apart.
template <int kWidth, int kRows, int kPartWidth, int kPartRows, typename P>
uint32_t SatdAveraged(const P* a, const P* b, const P* c, int32_t strideB, uint32_t* parts) {
  P average[kWidth * kRows];
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      average[y * kWidth + x] = static_cast<P>((b[y * strideB + x] + c[y * strideB + x] + 1) >> 1);
    }
  }
  return SatdParts<kWidth, kRows, kPartWidth, kPartRows, 16, P>(a, average, kWidth, parts);
}

// The SADs of eight candidates against a source packed 16 samples a row: candidate c is refs[c], or
// (kAveraged) the rounded average of refs[2 c] and refs[2 c + 1].
template <int kWidth, bool kAveraged, typename P>
void SadRing(const P* src, const P* const* refs, int32_t refStride, int32_t rows, uint32_t* sads) {
  for (int c = 0; c < 8; ++c) {
    sads[c] = kAveraged
                  ? MetricBi<Metric::kSad, kWidth>(src, refs[2 * c], refs[2 * c + 1], 16, refStride, rows)
                  : SadBlock<kWidth>(src, refs[c], 16, refStride, rows);
  }
}

// The sixteen block pointers (two a candidate) of a ring that shares its blocks, refs those blocks.
template <RingShare kShare, typename P>
std::array<const P*, 16> SharedRingPairs(const P* const* refs) {
  std::array<const P*, 16> pairs;
  for (int c = 0; c < 8; ++c) {
    pairs[2 * c] = refs[SharedPair(kShare, c, 0)];
    pairs[2 * c + 1] = refs[SharedPair(kShare, c, 1)];
  }
  return pairs;
}

// The averaged SadRing of a ring that shares its blocks, refs those blocks.
template <int kWidth, RingShare kShare, typename P>
void SadRingShared(const P* src, const P* const* refs, int32_t refStride, int32_t rows, uint32_t* sads) {
  SadRing<kWidth, true>(src, SharedRingPairs<kShare>(refs).data(), refStride, rows, sads);
}

// SadRing with each candidate's 8x8 quadrants apart, in raster order.
template <int kWidth, bool kAveraged, typename P>
void SadRingParts(const P* src, const P* const* refs, int32_t refStride, int32_t rows, uint32_t (*parts)[4]) {
  for (int c = 0; c < 8; ++c) {
    int n = 0;
    for (int y = 0; y < rows; y += 8) {
      for (int x = 0; x < kWidth; x += 8) {
        const P* s = src + 16 * y + x;
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * refStride + x;
        parts[c][n++] =
            kAveraged ? MetricBi<Metric::kSad, 8>(s, refs[2 * c] + at, refs[2 * c + 1] + at, 16, refStride, 8)
                      : SadBlock<8>(s, refs[c] + at, 16, refStride, 8);
      }
    }
  }
}

// The averaged SadRingParts of a ring that shares its blocks, refs those blocks.
template <int kWidth, RingShare kShare, typename P>
void SadRingPartsShared(const P* src, const P* const* refs, int32_t refStride, int32_t rows,
                        uint32_t (*parts)[4]) {
  SadRingParts<kWidth, true>(src, SharedRingPairs<kShare>(refs).data(), refStride, rows, parts);
}

// The chroma block interpolated as McChroma does, then each 4x4 tile's SATD against the source.
template <int kWidth, int kRows, typename P>
uint32_t SatdChroma(const P* src, const P* ref, int32_t refStride, int32_t dx, int32_t dy, uint32_t* parts) {
  P block[kChromaPitch * kRows];
  McChroma<kWidth>(block, ref, kRows, refStride, dx, dy);
  uint32_t total = 0;
  int n = 0;
  for (int y = 0; y < kRows; y += 4) {
    for (int x = 0; x < kWidth; x += 4) {
      parts[n] = Satd4x4Core(src + 8 * y + x, block + kChromaPitch * y + x, 8, kChromaPitch);
      total += parts[n++];
    }
  }
  return total;
}

// Weighted reference sample ((x w + r) >> (s mod 32)) + o clipped to 0..kMax.
template <int kMax>
inline int WeightedRefSample(int x, int32_t weight, int32_t offset, int32_t round, uint32_t shift) {
  return Clip<kMax>(Add32(Add32(Mul32(x, weight), round) >> (shift & 31), offset));
}

template <int kWidth, int kMax, typename P>
uint32_t SadWeightedBlock(const P* src, const P* ref, int32_t refStride, int rows, int32_t weight,
                          int32_t offset, int32_t round, uint32_t shift) {
  uint32_t sum = 0;
  for (int y = 0; y < rows; ++y, src += 16, ref += refStride) {
    for (int x = 0; x < kWidth; ++x)
      sum += AbsDiff(src[x], WeightedRefSample<kMax>(ref[x], weight, offset, round, shift));
  }
  return sum;
}

// The SADs of eight candidates refs[c], each weighted as it is read: ((x w + 16) >> 5) + o clipped to
// 0..kMax.
template <int kWidth, int kMax, typename P>
void SadRingWeighted(const P* src, const P* const* refs, int32_t refStride, int32_t rows, int32_t weight,
                     int32_t offset, uint32_t* sads) {
  for (int c = 0; c < 8; ++c)
    sads[c] = SadWeightedBlock<kWidth, kMax>(src, refs[c], refStride, rows, weight, offset, 16, 5);
}

// SadRingWeighted with each candidate's 8x8 quadrants apart, in raster order; candidate c (kAveraged)
// the rounded average of refs[2 c] and refs[2 c + 1], weighted after averaging.
template <int kWidth, bool kAveraged, int kMax, typename P>
void SadRingPartsWeighted(const P* src, const P* const* refs, int32_t refStride, int32_t rows, int32_t weight,
                          int32_t offset, uint32_t (*parts)[4]) {
  for (int c = 0; c < 8; ++c) {
    P block[16 * 16];
    for (int y = 0; y < rows; ++y) {
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * refStride;
      for (int x = 0; x < kWidth; ++x) {
        block[16 * y + x] = kAveraged
                                ? static_cast<P>((refs[2 * c][at + x] + refs[2 * c + 1][at + x] + 1) >> 1)
                                : refs[c][at + x];
      }
    }
    int n = 0;
    for (int y = 0; y < rows; y += 8) {
      for (int x = 0; x < kWidth; x += 8) {
        parts[c][n++] =
            SadWeightedBlock<8, kMax>(src + 16 * y + x, block + 16 * y + x, 16, 8, weight, offset, 16, 5);
      }
    }
  }
}

// One candidate of SadRingPartsWeighted, formed: its weighted prediction packed 16 samples a row.
template <int kWidth, bool kAveraged, int kMax, typename P>
void FormWeighted(P* dst, const P* a, const P* b, int32_t refStride, int32_t rows, int32_t weight,
                  int32_t offset) {
  for (int y = 0; y < rows; ++y) {
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * refStride;
    for (int x = 0; x < kWidth; ++x) {
      const int p = kAveraged ? (a[at + x] + b[at + x] + 1) >> 1 : a[at + x];
      dst[16 * y + x] = static_cast<P>(WeightedRefSample<kMax>(p, weight, offset, 16, 5));
    }
  }
}

template <int kWidth, int kHeight, int kMax, typename P>
uint32_t SadWeightedRef(const P* src, const P* ref, int32_t refStride, uint16_t* /*quad*/, int32_t weight,
                        int32_t offset, int32_t round, uint32_t shift) {
  return SadWeightedBlock<kWidth, kMax>(src, ref, refStride, kHeight, weight, offset, round, shift);
}

template <int kMax, typename P>
uint32_t SadWeightedRef16x16Quad(const P* src, const P* ref, int32_t refStride, uint16_t* quad,
                                 int32_t weight, int32_t offset, int32_t round, uint32_t shift) {
  uint32_t total = 0;
  for (int q = 0; q < 4; ++q) {
    const int row = (q >> 1) * 8, col = (q & 1) * 8;
    quad[q] = static_cast<uint16_t>(SadWeightedBlock<8, kMax>(
        src + row * 16 + col, ref + row * refStride + col, refStride, 8, weight, offset, round, shift));
    total += quad[q];
  }
  return total;
}

}  // namespace tvh::dispatch::ref
