// AVX2 bodies of the 16-bit-sample 4x4 classes: each 256-bit register holds one row of two
// horizontally adjacent 4x4 blocks (one per 128-bit lane) in 32-bit lanes. Same arithmetic as the
// 128-bit body, so the same results as the reference.
#pragma once

#include "core/transform/simd/residual_simd.h"

namespace tvh::transform::TV_SIMD_TIER {

struct I32x8 {
  __m256i v;
};
inline I32x8 operator+(I32x8 a, I32x8 b) {
  return {_mm256_add_epi32(a.v, b.v)};
}
inline I32x8 operator-(I32x8 a, I32x8 b) {
  return {_mm256_sub_epi32(a.v, b.v)};
}
template <int kShift>
inline I32x8 Shr(I32x8 a) {
  return {_mm256_srai_epi32(a.v, kShift)};
}

// Eight samples: columns 0..3 of the left block and of the right block.
inline __m256i LoadU16x8(const uint16_t* p) {
  return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

inline void Transpose4x32Pairs(__m256i* r) {
  const __m256i a = _mm256_unpacklo_epi32(r[0], r[1]), b = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i c = _mm256_unpacklo_epi32(r[2], r[3]), d = _mm256_unpackhi_epi32(r[2], r[3]);
  r[0] = _mm256_unpacklo_epi64(a, c);
  r[1] = _mm256_unpackhi_epi64(a, c);
  r[2] = _mm256_unpacklo_epi64(b, d);
  r[3] = _mm256_unpackhi_epi64(b, d);
}

template <typename Pass>
inline void Transform4x4HighPairs(__m256i* r, Pass pass) {
  I32x8 s[4];
  for (int round = 0; round < 2; ++round) {
    Transpose4x32Pairs(r);
    for (int i = 0; i < 4; ++i) s[i].v = r[i];
    pass(s);
    for (int i = 0; i < 4; ++i) r[i] = s[i].v;
  }
}

// Levels of one row of both blocks, as i16 in the low four entries of each lane. `mul` and `scale`
// are 4x4 table rows of eight entries (entries 4..7 serve the right block), `rounding` four offsets.
inline __m256i QuantRowHighWide(__m256i c, const uint16_t* mul, __m256i f, __m128i shift) {
  const __m256i sign = _mm256_srai_epi32(c, 31);
  const __m256i magnitude = _mm256_sub_epi32(_mm256_xor_si256(c, sign), sign);
  const __m256i m = LoadU16x8(mul);
  const __m256i low32 = _mm256_set1_epi64x(0xffffffff);
  __m256i even = _mm256_mul_epu32(magnitude, m);
  __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(magnitude, 32), _mm256_srli_epi64(m, 32));
  even = _mm256_srl_epi64(_mm256_add_epi64(even, _mm256_and_si256(f, low32)), shift);
  odd = _mm256_srl_epi64(_mm256_add_epi64(odd, _mm256_srli_epi64(f, 32)), shift);
  const __m256i level = _mm256_or_si256(_mm256_and_si256(even, low32), _mm256_slli_epi64(odd, 32));
  const __m256i level16 = _mm256_packs_epi32(level, level);
  const __m256i sign16 = _mm256_packs_epi32(sign, sign);
  return _mm256_sub_epi16(_mm256_xor_si256(level16, sign16), sign16);
}
inline __m256i QuantRowHighPair(__m256i c, const uint16_t* mul, const uint32_t* rounding, __m128i shift) {
  return QuantRowHighWide(
      c, mul, _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rounding))),
      shift);
}

inline __m256i DequantRowHighPair(__m256i level16, const uint16_t* scale, const DequantShift& s) {
  const __m256i sc = _mm256_permute4x64_epi64(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(scale))), 0x50);
  const __m256i product =
      _mm256_unpacklo_epi16(_mm256_mullo_epi16(level16, sc), _mm256_mulhi_epi16(level16, sc));
  if (s.left) return _mm256_sll_epi32(product, s.count);
  return _mm256_sra_epi32(_mm256_add_epi32(product, _mm256_set1_epi32(s.half)), s.count);
}

// Quantises and dequantises the rows of two blocks in place; raster levels to the two blocks at
// `raster` (16 each). With `keepDc` each block's (0, 0) stays and gets no level. Returns the
// 2-bit mask (left block in bit 1).
inline uint32_t QuantDequantHighPair(__m256i* r, int16_t* raster, const QuantParams* p, int set,
                                     bool keepDc) {
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(p->qpPer) + 15);
  const DequantShift dequant = DequantShift::Make<4>(p->qpPer);
  __m256i acc = _mm256_setzero_si256();
  for (int v = 0; v < 4; ++v) {
    __m256i level = QuantRowHighPair(r[v], p->quant[set] + 8 * v, p->rounding[set] + 4 * v, shift);
    __m256i deq = DequantRowHighPair(level, p->dequant[set] + 8 * v, dequant);
    if (keepDc && v == 0) {
      level = _mm256_andnot_si256(_mm256_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0), level);
      const __m256i first = _mm256_setr_epi32(-1, 0, 0, 0, -1, 0, 0, 0);
      deq = _mm256_or_si256(_mm256_and_si256(first, r[0]), _mm256_andnot_si256(first, deq));
    }
    r[v] = deq;
    acc = _mm256_or_si256(acc, level);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(raster + 4 * v), _mm256_castsi256_si128(level));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(raster + 16 + 4 * v), _mm256_extracti128_si256(level, 1));
  }
  const uint32_t zeros =
      static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(acc, _mm256_setzero_si256())));
  return ((zeros & 0xff) != 0xff ? 2u : 0u) | (((zeros >> 16) & 0xff) != 0xff ? 1u : 0u);
}

inline void LoadResidualHighPair(__m256i* r, const uint16_t* src, const uint16_t* pred, int stride) {
  for (int y = 0; y < 4; ++y)
    r[y] = _mm256_sub_epi32(LoadU16x8(src + y * stride), LoadU16x8(pred + y * stride));
}

inline void StoreReconstructionHighRows(uint16_t* recon, int reconStride, const uint16_t* pred,
                                        int predStride, const __m256i* x, int rows, __m128i maximum) {
  for (int y = 0; y < rows; ++y) {
    const __m256i v = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(x[y], _mm256_set1_epi32(32)), 6),
                                       LoadU16x8(pred + y * predStride));
    const __m128i packed = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packs_epi32(v, v), 0x08));
    const __m128i clipped = _mm_min_epi16(_mm_max_epi16(packed, _mm_setzero_si128()), maximum);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(recon + y * reconStride), clipped);
  }
}
inline void StoreReconstructionHighPair(uint16_t* recon, const uint16_t* pred, int stride, const __m256i* x,
                                        __m128i maximum) {
  StoreReconstructionHighRows(recon, stride, pred, stride, x, 4, maximum);
}

inline void StoreCoefPair(int32_t* first, const __m256i* r) {
  for (int v = 0; v < 4; ++v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(first + 4 * v), _mm256_castsi256_si128(r[v]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(first + 16 + 4 * v), _mm256_extracti128_si256(r[v], 1));
  }
}
inline void LoadCoefPair(__m256i* r, const int32_t* first) {
  for (int v = 0; v < 4; ++v)
    r[v] = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 4 * v))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 16 + 4 * v)), 1);
}

inline void ForwardHighPair(__m256i* r) {
  Transform4x4HighPairs(r, [](I32x8* s) { Forward4(s[0], s[1], s[2], s[3]); });
}
inline void InverseHighPair(__m256i* r) {
  Transform4x4HighPairs(r, [](I32x8* s) { Inverse4(s[0], s[1], s[2], s[3]); });
}

// Pair k of a W-wide area of 4x4 blocks (W 16 or 8): blocks 2k and 2k + 1 in raster order.
template <int kWidth>
inline int PairOffset(int k) {
  constexpr int kPairsPerRow = kWidth / 8;
  return 4 * kWidth * (k / kPairsPerRow) + 8 * (k % kPairsPerRow);
}

inline uint32_t CodeInter4x4HighWide(LumaResidualRecord* job, const QuantParams* p, uint32_t maximum) {
  alignas(32) int16_t raster[256];
  const __m128i max = _mm_set1_epi16(static_cast<int16_t>(maximum));
  uint32_t mask = 0;
  for (int k = 0; k < 8; ++k) {
    const int at = PairOffset<16>(k);
    __m256i r[4];
    LoadResidualHighPair(r, job->source16 + at, job->prediction16 + at, 16);
    ForwardHighPair(r);
    const uint32_t pair = QuantDequantHighPair(r, raster + 32 * k, p, 1, false);
    mask = (mask << 2) | pair;
    if (!pair) {
      for (int y = 0; y < 4; ++y)
        std::memcpy(job->reconstruction16 + at + 16 * y, job->prediction16 + at + 16 * y, 16);
      continue;
    }
    InverseHighPair(r);
    StoreReconstructionHighPair(job->reconstruction16 + at, job->prediction16 + at, 16, r, max);
  }
  ScanBlocks4x4(job->levels, raster, mask, 16, Scan4x4(p), 0);
  job->dcNonzero = 0;
  job->nonzeroMap = mask;
  return QuadrantBits(mask);
}

// The DC-first classes over kBlocks blocks of a kWidth-wide area.
template <int kWidth, int kBlocks, typename DcStage>
inline uint32_t CodeWithDcHighWide(const uint16_t* src, const uint16_t* pred, uint16_t* recon,
                                   int16_t* levels, const QuantParams* p, int set, uint32_t maximum,
                                   DcStage dcStage) {
  alignas(32) int32_t coef[16 * kBlocks];
  alignas(32) int16_t raster[16 * kBlocks];
  for (int k = 0; k < kBlocks / 2; ++k) {
    const int at = PairOffset<kWidth>(k);
    __m256i r[4];
    LoadResidualHighPair(r, src + at, pred + at, kWidth);
    ForwardHighPair(r);
    StoreCoefPair(coef + 32 * k, r);
  }
  dcStage(coef);
  const __m128i max = _mm_set1_epi16(static_cast<int16_t>(maximum));
  uint32_t mask = 0;
  for (int k = 0; k < kBlocks / 2; ++k) {
    const int at = PairOffset<kWidth>(k);
    __m256i r[4];
    LoadCoefPair(r, coef + 32 * k);
    mask = (mask << 2) | QuantDequantHighPair(r, raster + 32 * k, p, set, true);
    InverseHighPair(r);
    StoreReconstructionHighPair(recon + at, pred + at, kWidth, r, max);
  }
  ScanBlocks4x4(levels, raster, mask, kBlocks, Scan4x4(p), 1);
  return mask;
}

inline uint32_t CodeIntra16x16HighWide(LumaResidualRecord* job, const QuantParams* p, uint32_t maximum) {
  bool dc = false;
  job->nonzeroMap =
      CodeWithDcHighWide<16, 16>(job->source16, job->prediction16, job->reconstruction16, job->levels, p, 0,
                                 maximum, [&](int32_t* coef) { dc = LumaDcStage(coef, job->dcLevels, p); });
  job->dcNonzero = dc ? -1 : 0;
  return job->nonzeroMap ? 15 : 0;
}

// The chroma DC stage over 4 or 8 blocks whose DC entries lie 16 apart.
template <int kBlocks, typename Coef>
inline int32_t ChromaDcBlocks(Coef* coef, int16_t* levels, const QuantParams* p) {
  Coef* dc[kBlocks];
  for (int b = 0; b < kBlocks; ++b) dc[b] = coef + 16 * b;
  if constexpr (kBlocks == 4)
    return ChromaDc2x2(dc, levels, p);
  else
    return ChromaDc2x4(dc, levels, p);
}

template <int kBlocks>
uint32_t CodeChromaHighWide(ChromaResidualRecord* job, const QuantParams* p, int comp, uint32_t maximum) {
  int32_t dcAny = 0;
  const uint32_t mask = CodeWithDcHighWide<8, kBlocks>(
      job->source16[comp], job->prediction16[comp], job->reconstruction16[comp], job->levels[comp], p,
      static_cast<int>(p->tableSet), maximum,
      [&](int32_t* coef) { dcAny = ChromaDcBlocks<kBlocks>(coef, job->dcLevels[comp], p); });
  job->dcNonzero[comp] = dcAny ? -1 : 0;
  job->acNonzero[comp] = mask;
  return (mask ? 2u : 0u) + (dcAny ? 1u : 0u);
}

// 8x8 blocks of 32-bit values, one row per register (columns 0..3 in the low lane).
inline void Transpose8x8Wide(__m256i* r) {
  __m256i t[8], u[8];
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = _mm256_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
    t[2 * i + 1] = _mm256_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
  }
  for (int h = 0; h < 2; ++h) {
    u[4 * h] = _mm256_unpacklo_epi64(t[4 * h], t[4 * h + 2]);
    u[4 * h + 1] = _mm256_unpackhi_epi64(t[4 * h], t[4 * h + 2]);
    u[4 * h + 2] = _mm256_unpacklo_epi64(t[4 * h + 1], t[4 * h + 3]);
    u[4 * h + 3] = _mm256_unpackhi_epi64(t[4 * h + 1], t[4 * h + 3]);
  }
  for (int c = 0; c < 4; ++c) {
    r[c] = _mm256_permute2x128_si256(u[c], u[4 + c], 0x20);
    r[4 + c] = _mm256_permute2x128_si256(u[c], u[4 + c], 0x31);
  }
}

template <typename Pass>
inline void Transform8x8Wide(__m256i* r, Pass pass) {
  I32x8 s[8];
  for (int round = 0; round < 2; ++round) {
    Transpose8x8Wide(r);
    for (int i = 0; i < 8; ++i) s[i].v = r[i];
    pass(s);
    for (int i = 0; i < 8; ++i) r[i] = s[i].v;
  }
}

// One 8x8 block of 16-bit samples: transform, quantisation, scan, reconstruction.
inline bool Code8x8BlockHighWide(const uint16_t* src, const uint16_t* pred, int srcStride, uint16_t* recon,
                                 int16_t* levels, const QuantParams* p, int set, __m128i max) {
  __m256i r[8];
  for (int y = 0; y < 8; ++y)
    r[y] = _mm256_sub_epi32(LoadU16x8(src + y * srcStride), LoadU16x8(pred + y * srcStride));
  Transform8x8Wide(r, [](I32x8* s) { Forward8(s); });
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(p->qpPer) + 16);
  const DequantShift dequant = DequantShift::Make<6>(p->qpPer);
  alignas(32) int16_t raster[64];
  __m256i acc = _mm256_setzero_si256();
  for (int y = 0; y < 8; ++y) {
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p->rounding[set] + 8 * y));
    const __m256i level = QuantRowHighWide(r[y], p->quant[set] + 8 * y, f, shift);
    r[y] = DequantRowHighPair(level, p->dequant[set] + 8 * y, dequant);
    acc = _mm256_or_si256(acc, level);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(raster + 8 * y), _mm256_castsi256_si128(level));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(raster + 8 * y + 4), _mm256_extracti128_si256(level, 1));
  }
  const uint32_t zeros =
      static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(acc, _mm256_setzero_si256())));
  if ((zeros & 0x00ff00ff) == 0x00ff00ff) {
    for (int y = 0; y < 8; ++y) std::memcpy(recon + 16 * y, pred + y * srcStride, 16);
    return false;
  }
  ScanBlock8x8(levels, raster, p);
  Transform8x8Wide(r, [](I32x8* s) { Inverse8(s); });
  StoreReconstructionHighRows(recon, 16, pred, srcStride, r, 8, max);
  return true;
}

inline uint32_t CodeIntra8x8HighWide(LumaResidualRecord* job, const QuantParams* p, uint32_t maximum) {
  return Code8x8BlockHighWide(job->source16, job->prediction16, 8, job->reconstruction16, job->levels, p, 0,
                              _mm_set1_epi16(static_cast<int16_t>(maximum)))
             ? 1
             : 0;
}

inline uint32_t CodeInter8x8HighWide(LumaResidualRecord* job, const QuantParams* p, uint32_t maximum) {
  const __m128i max = _mm_set1_epi16(static_cast<int16_t>(maximum));
  uint32_t mask = 0, map = 0;
  constexpr uint32_t kMapBits[4] = {0x8000, 0x2000, 0x80, 0x20};
  for (int b = 0; b < 4; ++b) {
    const int at = 128 * (b >> 1) + 8 * (b & 1);
    if (Code8x8BlockHighWide(job->source16 + at, job->prediction16 + at, 16, job->reconstruction16 + at,
                             job->levels + 64 * b, p, 1, max)) {
      mask |= 1u << b;
      map |= kMapBits[b];
    }
  }
  job->dcNonzero = 0;
  job->nonzeroMap = p->entropyCodingMode ? map : 0;
  return mask;
}

}  // namespace tvh::transform::TV_SIMD_TIER
