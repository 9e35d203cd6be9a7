// The AVX2 residual drivers: each slot strings the building blocks of residual_blocks_avx2.h
// together, strip by strip (4x4 classes) or half by half (inter 8x8), and copies the prediction
// where nothing is coded. Results, flags, the levels of coded blocks and the reconstruction equal
// the reference members.
#pragma once

#include <algorithm>
#include <cstring>

#include "core/transform/simd/residual_blocks_avx2.h"

namespace tvh::transform::avx2::drivers {

using namespace blocks;  // NOLINT: the drivers are written in the blocks' own terms

// Rows packed at both ends (every caller's strides and sizes are constants) go 32 bytes at a time.
template <typename Sample>
inline void CopyRows(Sample* dst, int dstStride, const Sample* src, int srcStride, int width, int rows) {
  const int bytes = width * rows * static_cast<int>(sizeof(Sample));
  if (dstStride == width && srcStride == width && bytes % 32 == 0) {
    for (int i = 0; i < bytes; i += 32)
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(reinterpret_cast<uint8_t*>(dst) + i),
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reinterpret_cast<const uint8_t*>(src) + i)));
    return;
  }
  for (int y = 0; y < rows; ++y)
    std::memcpy(dst + y * dstStride, src + y * srcStride, width * sizeof(Sample));
}

// Bits of coded_block_pattern from a 16-block mask (block 0 in bit 15).
inline uint32_t LumaCbp(uint32_t mask) {
  return QuadrantBits(mask);
}
inline uint32_t Map8x8(uint32_t bits, const QuantParams* p) {
  constexpr uint32_t kMapBits[4] = {0x8000, 0x2000, 0x80, 0x20};
  uint32_t map = 0;
  for (int k = 0; k < 4; ++k)
    if (bits & (1u << k)) map |= kMapBits[k];
  return p->entropyCodingMode ? map : 0;
}
inline int ScanIndex(const QuantParams* p) {
  return 2 * (p->entropyCodingMode ? 1 : 0) + (p->fieldScan ? 1 : 0);
}

inline void ScanStripLevels(int16_t* strip, const QuantParams* p) {
  if (p->fieldScan)
    ScanStrip<true>(strip);
  else
    ScanStrip<false>(strip);
}
// A 32-bit strip of levels narrowed (saturating) into four blocks of 16 in scan order at `out`.
template <bool kField>
inline void ScanStripNarrow(const int32_t* strip, int16_t* out) {
  for (int b = 0; b < 4; ++b) {
    const auto row = [&](int v) { return Load32(strip + 16 * v + 4 * b); };
    __m128i lo = _mm_packs_epi32(row(0), row(1)), hi = _mm_packs_epi32(row(2), row(3));
    ScanRows4x4<kField>(lo, hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * b), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * b + 8), hi);
  }
}
inline void ScanStripNarrowLevels(const int32_t* strip, int16_t* out, const QuantParams* p) {
  if (p->fieldScan)
    ScanStripNarrow<true>(strip, out);
  else
    ScanStripNarrow<false>(strip, out);
}

// ---------------------------------------------------------------------------------------------
// 8-bit samples.

template <bool kSplit>
inline uint32_t CodeInter4x4(LumaResidualRecord* job, const QuantParams* p) {
  const bool known = p->zeroLevelKnown[1];
  const uint16_t* zeroLevel = known ? p->zeroLevel[1] : nullptr;
  const int32_t* zeroLine = known ? p->zeroLineSum[1] : nullptr;
  const Quantiser q = Quantiser::Of<kSplit>(p, 1, p->qpPer + 15);
  uint32_t map = 0;
  for (int s = 0; s < 4; ++s)
    map = (map << 4) | TransformQuantizeStrip4x4<kSplit>(job->source + 64 * s, job->prediction + 64 * s,
                                                         job->levels + 64 * s, q, zeroLine, zeroLevel);
  job->dcNonzero = 0;
  job->nonzeroMap = map;
  if (map == 0) {
    CopyRows(job->reconstruction, 16, job->prediction, 16, 16, 16);
    return 0;
  }
  for (int s = 0; s < 4; ++s) {
    if (((map >> (12 - 4 * s)) & 15) == 0) {
      CopyRows(job->reconstruction + 64 * s, 16, job->prediction + 64 * s, 16, 16, 4);
      continue;
    }
    ReconstructStrip4x4(job->levels + 64 * s, job->prediction + 64 * s, job->reconstruction + 64 * s,
                        p->dequant[1], p->qpPer, false);
    ScanStripLevels(job->levels + 64 * s, p);
  }
  return LumaCbp(map);
}

template <bool kSplit>
inline uint32_t CodeIntra8x8(LumaResidualRecord* job, const QuantParams* p) {
  if (!TransformQuantizeIntra8x8<kSplit>(job->levels, job->source, job->prediction,
                                         Quantiser::Of<kSplit>(p, 0, p->qpPer + 16))) {
    CopyRows(job->reconstruction, 16, job->prediction, 8, 8, 8);
    return 0;
  }
  ReconstructIntra8x8(job->levels, job->prediction, job->reconstruction, p->dequant[0], p->qpPer);
  IntraScan8x8Kernels[ScanIndex(p)](job->levels, job->levels + 64);
  return 1;
}

template <bool kSplit>
inline uint32_t CodeInter8x8(LumaResidualRecord* job, const QuantParams* p) {
  const uint16_t* zeroLevel = p->zeroLevelKnown[1] ? p->zeroLevel[1] : nullptr;
  const Quantiser q = Quantiser::Of<kSplit>(p, 1, p->qpPer + 16);
  uint32_t bits = 0;
  for (int h = 0; h < 2; ++h) {
    const int at = 128 * h;
    int16_t* pair = job->levels + 256 + 128 * h;
    const uint32_t half =
        TransformQuantizePair8x8<kSplit>(job->source + at, job->prediction + at, pair, q, zeroLevel);
    bits |= half << (2 * h);
    if (half == 0) {
      CopyRows(job->reconstruction + at, 16, job->prediction + at, 16, 16, 8);
      continue;
    }
    DequantizeReconstructPair8x8(job->reconstruction + at, job->prediction + at, pair, p->dequant[1],
                                 p->qpPer);
  }
  job->dcNonzero = 0;
  job->nonzeroMap = Map8x8(bits, p);
  if (bits == 0) return 0;  // the halves were copied
  const Scan8x8Fn scan = InterScan8x8Kernels[ScanIndex(p)];
  for (int k = 0; k < 4; ++k)
    if (bits & (1u << k)) scan(job->levels + 64 * k, job->levels + 256 + 128 * (k / 2) + 8 * (k % 2));
  return bits;
}

template <bool kSplit>
inline uint32_t CodeIntra16x16(LumaResidualRecord* job, const QuantParams* p) {
  int16_t* strips = job->levels;
  // The AC levels straight from the transform, each DC coefficient kept for the DC stage, which then
  // writes the dequantised DC values over them. A strip whose column pass lies within the AC line sums
  // has no AC level and gets no row pass, its DC coefficients summed from the column pass; one whose
  // AC coefficients lie within the AC limits is not quantised. The line proof takes in the SAD bound
  // zeroAcSad, which this member leaves alone.
  const bool known = p->zeroLevelKnown[0];
  const Quantiser q = Quantiser::Of<kSplit>(p, 0, p->qpPer + 15);
  uint32_t map = 0;
  for (int s = 0; s < 4; ++s) {
    __m256i r[4];
    StripResidual(r, job->source + 64 * s, job->prediction + 64 * s, 16);
    ForwardStripColumns(r);
    map <<= 4;
    if (known && StripLinesWithin(r, p->zeroAcLineSum)) {
      StripDcOnly(r);
    } else {
      ForwardStripRows(r);
      if (known && StripLevelsSurelyZero(r, p->zeroLevel[0] + 64)) {
        r[0] = V256::And(DcLanes<V256>(), r[0]);
        for (int v = 1; v < 4; ++v) r[v] = V256::Zero();
      } else {
        map |= QuantStrip<kSplit>(r, q, true);
      }
    }
    StoreStrip(strips + 64 * s, r);
  }
  const bool dc = QuantLumaDcStrips(strips, job->dcLevels, p->quant[0][0], 2 * p->rounding[0][0],
                                    p->qpPer + 16, p->dequant[0][0], p->qpPer) != 0;
  job->dcNonzero = dc ? -1 : 0;
  job->nonzeroMap = map;
  if (!dc && map == 0) {
    CopyRows(job->reconstruction, 16, job->prediction, 16, 16, 16);
    return 0;
  }
  for (int s = 0; s < 4; ++s) {
    const uint32_t nibble = (map >> (12 - 4 * s)) & 15;
    if (nibble == 0) {
      if (dc)
        ReconstructDcOnlyStrip4x4(strips + 64 * s, job->prediction + 64 * s, job->reconstruction + 64 * s);
      else
        CopyRows(job->reconstruction + 64 * s, 16, job->prediction + 64 * s, 16, 16, 4);
      continue;
    }
    ReconstructStrip4x4(strips + 64 * s, job->prediction + 64 * s, job->reconstruction + 64 * s,
                        p->dequant[0], p->qpPer, true);
    ScanStripLevels(strips + 64 * s, p);
  }
  if (dc) (p->fieldScan ? FieldScan4x4_avx : ZigzagScan4x4_avx)(job->dcLevels);
  return map ? 15 : 0;
}

// Whether every level of a component of kStrips 8x8 halves (4:2:0 one, 4:2:2 two) is zero by the
// bounds of SetChromaZeroBounds: its largest 4x4 block SAD within the AC bound and its whole SAD within
// the DC bound. The SADs come from the samples (stride 8) by byte sums: each half's two loads of four
// rows, their bytes regrouped so that each 64-bit lane holds two rows of one block.
template <int kStrips>
inline bool ChromaLevelsSurelyZero(const uint8_t* src, const uint8_t* pred, const QuantParams* p) {
  const int set = static_cast<int>(p->tableSet);
  const int32_t acBound = p->zeroAcSad[set],
                dcBound = kStrips == 1 ? p->zeroDcSad[set] : p->zeroDc422Sad[set];
  if (acBound < 0 || dcBound < 0) return false;
  // Rows y and y + 1 of a 128-bit lane: columns 0..3 of both, then columns 4..7 of both.
  const __m256i regroup = _mm256_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15, 0, 1, 2, 3,
                                           8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15);
  const auto sads = [&](int at) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + at));
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pred + at));
    return _mm256_sad_epu8(_mm256_shuffle_epi8(s, regroup), _mm256_shuffle_epi8(q, regroup));
  };
  __m256i total = _mm256_setzero_si256();
  for (int h = 0; h < kStrips; ++h) {
    // 64-bit lanes [b0, b1 | b0, b1] of rows 0..3 (upper blocks) and [b2, b3 | b2, b3] of rows 4..7.
    const __m256i upper = sads(64 * h), lower = sads(64 * h + 32);
    const __m256i blocks = _mm256_add_epi64(_mm256_permute2x128_si256(upper, lower, 0x20),
                                            _mm256_permute2x128_si256(upper, lower, 0x31));
    const __m256i over = _mm256_cmpgt_epi64(blocks, _mm256_set1_epi64x(acBound));
    if (!_mm256_testz_si256(over, over)) return false;
    total = _mm256_add_epi64(total, blocks);
  }
  const __m128i pair = _mm_add_epi64(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
  return _mm_cvtsi128_si64(_mm_add_epi64(pair, _mm_unpackhi_epi64(pair, pair))) <= dcBound;
}

// One chroma component of kStrips strips (4:2:0 one, 4:2:2 two).
template <int kStrips, bool kSplit>
inline uint32_t CodeChroma(ChromaResidualRecord* job, const QuantParams* p, int comp) {
  int16_t* strips = job->levels[comp];
  const uint8_t* pred = job->prediction[comp];
  uint8_t* recon = job->reconstruction[comp];
  if (ChromaLevelsSurelyZero<kStrips>(job->source[comp], pred, p)) {
    // What coding it gives: zero levels, the prediction as the reconstruction.
    // Vector stores: the compiler makes a string store of a memset of this size, slower to start.
    for (int i = 0; i < 64 * kStrips; i += 16)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(strips + i), _mm256_setzero_si256());
    std::memset(job->dcLevels[comp], 0, 4 * kStrips * sizeof(int16_t));
    job->dcNonzero[comp] = 0;
    job->acNonzero[comp] = 0;
    CopyRows(recon, 8, pred, 8, 8, 8 * kStrips);
    return 0;
  }
  // The AC levels straight from the transform, each DC coefficient kept for the DC stage; the DC
  // stage then writes the dequantised DC values over them. A strip whose column pass lies within the AC
  // line sums gets no row pass, its DC coefficients summed from the column pass.
  const int set = static_cast<int>(p->tableSet);
  const bool known = p->zeroLevelKnown[set];
  const Quantiser q = Quantiser::Of<kSplit>(p, set, p->qpPer + 15);
  __m256i r[kStrips][4];
  uint32_t mask = 0;
  for (int h = 0; h < kStrips; ++h) {
    ChromaResidual(r[h], job->source[comp] + 64 * h, pred + 64 * h);
    ForwardStripColumns(r[h]);
    mask <<= 4;
    if (known && StripLinesWithin(r[h], p->zeroLineSum[set])) {
      StripDcOnly(r[h]);
    } else {
      ForwardStripRows(r[h]);
      if (known && StripLevelsSurelyZero(r[h], p->zeroLevel[set])) {
        // No AC level: the DC coefficients stay for the DC stage.
        r[h][0] = V256::And(DcLanes<V256>(), r[h][0]);
        for (int v = 1; v < 4; ++v) r[h][v] = V256::Zero();
      } else {
        mask |= QuantStrip<kSplit>(r[h], q, true);
      }
    }
    StoreStrip(strips + 64 * h, r[h]);
  }
  int16_t* dc[4 * kStrips];
  for (int b = 0; b < 4 * kStrips; ++b) dc[b] = strips + 64 * (b / 4) + 4 * (b % 4);
  const int32_t dcAny =
      kStrips == 1 ? ChromaDc2x2(dc, job->dcLevels[comp], p) : ChromaDc2x4(dc, job->dcLevels[comp], p);
  job->dcNonzero[comp] = dcAny ? -1 : 0;
  job->acNonzero[comp] = mask;
  if (!dcAny && mask == 0) {
    CopyRows(recon, 8, pred, 8, 8, 8 * kStrips);
    return 0;
  }
  for (int h = 0; h < kStrips; ++h) {
    const uint32_t nibble = (mask >> (4 * (kStrips - 1 - h))) & 15;
    if (!dcAny && nibble == 0) {
      CopyRows(recon + 64 * h, 8, pred + 64 * h, 8, 8, 8);
      continue;
    }
    DequantIdctAddChroma8x8(strips + 64 * h, pred + 64 * h, recon + 64 * h, p->dequant[set], p->qpPer);
    if (nibble) ScanStripLevels(strips + 64 * h, p);
  }
  return (mask ? 2u : 0u) + (dcAny ? 1u : 0u);
}

// ---------------------------------------------------------------------------------------------
// 16-bit samples.

inline uint32_t CodeInter4x4High(LumaResidualRecord* job, const QuantParams* p, uint32_t maximum) {
  uint32_t map = 0;
  for (int s = 0; s < 4; ++s)
    map = (map << 4) | TransformQuantizeStrip4x4High(job->source16 + 64 * s, job->prediction16 + 64 * s,
                                                     job->levels + 64 * s, p->quant[1], p->rounding[1],
                                                     p->qpPer + 15);
  job->dcNonzero = 0;
  job->nonzeroMap = map;
  if (map == 0) {
    CopyRows(job->reconstruction16, 16, job->prediction16, 16, 16, 16);
    return 0;
  }
  for (int s = 0; s < 4; ++s) {
    if (((map >> (12 - 4 * s)) & 15) == 0) {
      CopyRows(job->reconstruction16 + 64 * s, 16, job->prediction16 + 64 * s, 16, 16, 4);
      continue;
    }
    ReconstructStrip4x4High(job->levels + 64 * s, job->prediction16 + 64 * s, job->reconstruction16 + 64 * s,
                            p->dequant[1], p->qpPer, maximum);
    ScanStripLevels(job->levels + 64 * s, p);
  }
  return LumaCbp(map);
}

inline uint32_t CodeIntra8x8High(LumaResidualRecord* job, const QuantParams* p, uint32_t maximum) {
  if (!TransformQuantizeIntra8x8High(job->levels, job->source16, job->prediction16, p->quant[0],
                                     p->rounding[0], p->qpPer + 16)) {
    CopyRows(job->reconstruction16, 16, job->prediction16, 8, 8, 8);
    return 0;
  }
  int32_t* wide = reinterpret_cast<int32_t*>(job->levels + 64);
  IntraScan8x8KernelsHigh[ScanIndex(p)](job->levels, wide);
  DequantizeWide8x8(wide, p->dequant[0], p->qpPer);
  Reconstruct8x8High(job->reconstruction16, job->prediction16, 8, wide, maximum);
  return 1;
}

inline uint32_t CodeInter8x8High(LumaResidualRecord* job, const QuantParams* p, uint32_t maximum) {
  int32_t* wide = reinterpret_cast<int32_t*>(job->levels + 256);  // block k at 64 k
  uint32_t bits = 0;
  for (int h = 0; h < 2; ++h) {
    TransformPair8x8High(job->source16 + 128 * h, job->prediction16 + 128 * h, wide + 128 * h);
    bits |= QuantizePair8x8High(wide + 128 * h, p->quant[1], p->rounding[1], p->qpPer + 16) << (2 * h);
  }
  job->dcNonzero = 0;
  job->nonzeroMap = Map8x8(bits, p);
  if (bits == 0) {
    CopyRows(job->reconstruction16, 16, job->prediction16, 16, 16, 16);
    return 0;
  }
  const Scan8x8WideFn scan = InterScan8x8KernelsHigh[ScanIndex(p)];
  for (int k = 0; k < 4; ++k) {
    const int at = 128 * (k / 2) + 8 * (k % 2);
    if (!(bits & (1u << k))) {
      CopyRows(job->reconstruction16 + at, 16, job->prediction16 + at, 16, 8, 8);
      continue;
    }
    scan(job->levels + 64 * k, wide + 64 * k);
    DequantizeWide8x8(wide + 64 * k, p->dequant[1], p->qpPer);
    Reconstruct8x8High(job->reconstruction16 + at, job->prediction16 + at, 16, wide + 64 * k, maximum);
  }
  return bits;
}

// The 32-bit work strips of the 16-bit Intra_16x16 and chroma classes live on the stack; the
// narrowed levels of strip s go to levels + 64 s.
inline uint32_t CodeIntra16x16High(LumaResidualRecord* job, const QuantParams* p, uint32_t maximum) {
  alignas(32) int32_t strips[256];
  SubFdctStripsHigh<4>(job->source16, job->prediction16, strips, 16);
  const bool dc = QuantLumaDcStrips(strips, job->dcLevels, p->quant[0][0], 2 * p->rounding[0][0],
                                    p->qpPer + 16, p->dequant[0][0], p->qpPer) != 0;
  job->dcNonzero = dc ? -1 : 0;
  const uint32_t map = QuantAcStripsHigh<4>(strips, p->quant[0], p->rounding[0], p->qpPer + 15);
  job->nonzeroMap = map;
  if (!dc && map == 0) {
    CopyRows(job->reconstruction16, 16, job->prediction16, 16, 16, 16);
    return 0;
  }
  for (int s = 0; s < 4; ++s) {
    const uint32_t nibble = (map >> (12 - 4 * s)) & 15;
    if (!dc && nibble == 0) {
      CopyRows(job->reconstruction16 + 64 * s, 16, job->prediction16 + 64 * s, 16, 16, 4);
      continue;
    }
    DequantIdctAddStripHigh(strips + 64 * s, job->prediction16 + 64 * s, job->reconstruction16 + 64 * s,
                            p->dequant[0], p->qpPer, maximum, false);
    if (nibble) ScanStripNarrowLevels(strips + 64 * s, job->levels + 64 * s, p);
  }
  if (dc) (p->fieldScan ? FieldScan4x4_avx : ZigzagScan4x4_avx)(job->dcLevels);
  return map ? 15 : 0;
}

template <int kStrips>
inline uint32_t CodeChromaHigh(ChromaResidualRecord* job, const QuantParams* p, int comp, uint32_t maximum) {
  alignas(32) int32_t strips[64 * kStrips];
  const uint16_t* pred = job->prediction16[comp];
  uint16_t* recon = job->reconstruction16[comp];
  SubFdctStripsHigh<kStrips>(job->source16[comp], pred, strips, 8);
  int32_t* dc[4 * kStrips];
  for (int b = 0; b < 4 * kStrips; ++b) dc[b] = strips + 64 * (b / 4) + 4 * (b % 4);
  const int32_t dcAny =
      kStrips == 1 ? ChromaDc2x2(dc, job->dcLevels[comp], p) : ChromaDc2x4(dc, job->dcLevels[comp], p);
  job->dcNonzero[comp] = dcAny ? -1 : 0;
  const int set = static_cast<int>(p->tableSet);
  const uint32_t mask = QuantAcStripsHigh<kStrips>(strips, p->quant[set], p->rounding[set], p->qpPer + 15);
  job->acNonzero[comp] = mask;
  if (!dcAny && mask == 0) {
    CopyRows(recon, 8, pred, 8, 8, 8 * kStrips);
    return 0;
  }
  for (int h = 0; h < kStrips; ++h) {
    const uint32_t nibble = (mask >> (4 * (kStrips - 1 - h))) & 15;
    if (!dcAny && nibble == 0) {
      CopyRows(recon + 64 * h, 8, pred + 64 * h, 8, 8, 8);
      continue;
    }
    DequantIdctAddStripHigh(strips + 64 * h, pred + 64 * h, recon + 64 * h, p->dequant[set], p->qpPer,
                            maximum, true);
    if (nibble) ScanStripNarrowLevels(strips + 64 * h, job->levels[comp] + 64 * h, p);
  }
  return (mask ? 2u : 0u) + (dcAny ? 1u : 0u);
}

}  // namespace tvh::transform::avx2::drivers
