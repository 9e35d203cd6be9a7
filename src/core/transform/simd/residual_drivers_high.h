// The 16-bit-sample residual drivers of the 128-bit tiers: each slot strings the 16-bit building
// blocks of residual_blocks_high.h together pair by pair, and copies the prediction where nothing
// is coded. Results, flags, the levels of coded blocks and the reconstruction equal the reference.
#pragma once

#include <cstring>

#include "core/transform/simd/residual_blocks_high.h"

namespace tvh::transform::TV_SIMD_TIER::drivers_high {

using namespace blocks;  // NOLINT: the drivers are written in the blocks' own terms

inline void CopyRows(uint16_t* dst, int dstStride, const uint16_t* src, int srcStride, int width, int rows) {
  for (int y = 0; y < rows; ++y)
    std::memcpy(dst + y * dstStride, src + y * srcStride, width * sizeof(uint16_t));
}

// Pair p of a 16x16 area at stride 16 (8x4 areas in raster order) and the offsets that step there.
inline int LumaPairOrigin(int p) {
  return 64 * (p / 2) + 8 * (p % 2);
}
inline constexpr int32_t kLumaPairSteps[8] = {56, 8, 56, 8, 56, 8, 56, 8};
inline constexpr int32_t kChromaPairSteps[4] = {32, 32, 32, 32};

inline void ScanPair(int16_t* pair, const QuantParams* p) {
  if (p->fieldScan)
    ScanField4x4Pair(pair);
  else
    ScanZigzag4x4Pair(pair);
}
inline void ScanPairNarrowLevels(const int32_t* pair, int16_t* out, const QuantParams* p) {
  if (p->fieldScan)
    ScanPairNarrow<true>(pair, out);
  else
    ScanPairNarrow<false>(pair, out);
}

inline uint32_t CodeIntra16x16High(LumaResidualRecord* job, const QuantParams* p, uint32_t maximum) {
  int32_t* wide = reinterpret_cast<int32_t*>(job->levels);  // eight wide pairs, 1,024 bytes
  ForwardTransform4x4PairsHigh(job->source16, job->prediction16, wide, 16, 16, kLumaPairSteps);
  const bool dc = TransformQuantDc16x16Pairs(wide, job->dcLevels, p->quant[0][0], 2 * p->rounding[0][0],
                                             p->qpPer + 16, p->dequant[0][0], p->qpPer) != 0;
  job->dcNonzero = dc ? -1 : 0;
  const uint32_t map = QuantiseAc4x4PairsHigh(wide, p->quant[0], p->rounding[0], p->qpPer + 15, 16);
  job->nonzeroMap = map;
  if (!dc && map == 0) {
    CopyRows(job->reconstruction16, 16, job->prediction16, 16, 16, 16);
    return 0;
  }
  // Pair k's levels land on bytes 64 k, behind the wide pairs still to be read.
  for (int k = 0; k < 8; ++k) {
    const int at = LumaPairOrigin(k);
    const uint32_t bits = (map >> (14 - 2 * k)) & 3;
    if (!dc && bits == 0) {
      CopyRows(job->reconstruction16 + at, 16, job->prediction16 + at, 16, 8, 4);
      continue;
    }
    Reconstruct4x4PairKeepDcHigh(wide + 32 * k, job->prediction16 + at, job->reconstruction16 + at,
                                 p->dequant[0], p->qpPer, 16, maximum);
    if (bits) ScanPairNarrowLevels(wide + 32 * k, job->levels + 32 * k, p);
  }
  if (dc) ScanBlock4x4(job->dcLevels, job->dcLevels, Scan4x4(p));
  return map ? 15 : 0;
}

inline uint32_t CodeIntra4x4High(LumaResidualRecord* job, const QuantParams* p, uint32_t maximum) {
  if (!ForwardQuant4x4High(job->source16, job->prediction16, job->levels, p->quant[0], p->rounding[0],
                           p->qpPer + 15)) {
    CopyRows(job->reconstruction16, 16, job->prediction16, 4, 4, 4);
    return 0;
  }
  Reconstruct4x4High(job->levels, job->prediction16, job->reconstruction16, p->dequant[0], p->qpPer, maximum);
  ScanBlock4x4(job->levels, job->levels, Scan4x4(p));
  return 1;
}

inline uint32_t CodeInter4x4High(LumaResidualRecord* job, const QuantParams* p, uint32_t maximum) {
  uint32_t map = 0;
  for (int k = 0; k < 8; ++k) {
    const int at = LumaPairOrigin(k);
    map =
        (map << 2) | ForwardQuant4x4PairHigh(job->source16 + at, job->prediction16 + at, job->levels + 32 * k,
                                             p->quant[1], p->rounding[1], p->qpPer + 15);
  }
  job->dcNonzero = 0;
  job->nonzeroMap = map;
  if (map == 0) {
    CopyRows(job->reconstruction16, 16, job->prediction16, 16, 16, 16);
    return 0;
  }
  for (int k = 0; k < 8; ++k) {
    const int at = LumaPairOrigin(k);
    if (((map >> (14 - 2 * k)) & 3) == 0) {
      CopyRows(job->reconstruction16 + at, 16, job->prediction16 + at, 16, 8, 4);
      continue;
    }
    Reconstruct4x4PairHigh(job->levels + 32 * k, job->prediction16 + at, job->reconstruction16 + at,
                           p->dequant[1], p->qpPer, maximum);
    ScanPair(job->levels + 32 * k, p);
  }
  return QuadrantBits(map);
}

// The forward transform of one 8x8 block of 16-bit samples: the row pass on 16-bit lanes (exact
// for residuals of up to 10 bits), stored transposed in `firstPass`, widened back to the natural
// orientation and the column pass at 32 bits.
inline void ForwardTransform8x8High(const uint16_t* src, const uint16_t* pred, int stride, int16_t* firstPass,
                                    int32_t* wide) {
  Transposed8x8 w;
  LoadResidualTransposed8x8High(w, src, pred, stride);
  ForwardTransform8x8Pass(w, firstPass);
  TransposeWiden8x8(wide, firstPass);
  ForwardTransform8x8PassWide(wide);
}
// Levels of a coded 8x8 block into `levels` in the entropy coder's order, then its reconstruction.
inline void Reconstruct8x8High(int32_t* wide, int16_t* levels, const uint16_t* pred, int predStride,
                               uint16_t* recon, const uint16_t* scale, const QuantParams* p,
                               uint32_t maximum) {
  const uint8_t* scan = Scan8x8(p);
  if (p->entropyCodingMode)
    for (int n = 0; n < 64; ++n) levels[n] = static_cast<int16_t>(wide[scan[n]]);
  else
    SplitLevels8x8(levels, wide, scan);
  Dequantise8x8High(wide, scale, p->qpPer);
  for (int pass = 0; pass < 2; ++pass) {
    Transpose8x8Wide(wide);
    InverseTransform8x8PassWide(wide);
  }
  AddResidual8x8High(wide, pred, recon, predStride, maximum);
}

inline uint32_t CodeIntra8x8High(LumaResidualRecord* job, const QuantParams* p, uint32_t maximum) {
  int32_t* wide = reinterpret_cast<int32_t*>(job->levels + 64);  // bytes 128..383
  ForwardTransform8x8High(job->source16, job->prediction16, 8, job->levels, wide);
  if (!Quantise8x8High(wide, p->quant[0], p->rounding[0], p->qpPer + 16)) {
    CopyRows(job->reconstruction16, 16, job->prediction16, 8, 8, 8);
    return 0;
  }
  Reconstruct8x8High(wide, job->levels, job->prediction16, 8, job->reconstruction16, p->dequant[0], p,
                     maximum);
  return 1;
}

inline uint32_t CodeInter8x8High(LumaResidualRecord* job, const QuantParams* p, uint32_t maximum) {
  int32_t* wide = reinterpret_cast<int32_t*>(job->levels + 256);  // block k at 64 k, bytes 512..1535
  alignas(16) int16_t firstPass[64];
  uint32_t bits = 0;
  for (int k = 0; k < 4; ++k) {
    const int at = 128 * (k / 2) + 8 * (k % 2);
    ForwardTransform8x8High(job->source16 + at, job->prediction16 + at, 16, firstPass, wide + 64 * k);
    if (Quantise8x8High(wide + 64 * k, p->quant[1], p->rounding[1], p->qpPer + 16)) bits |= 1u << k;
  }
  constexpr uint32_t kMapBits[4] = {0x8000, 0x2000, 0x80, 0x20};
  uint32_t map = 0;
  for (int k = 0; k < 4; ++k)
    if (bits & (1u << k)) map |= kMapBits[k];
  job->dcNonzero = 0;
  job->nonzeroMap = p->entropyCodingMode ? map : 0;
  if (bits == 0) {
    CopyRows(job->reconstruction16, 16, job->prediction16, 16, 16, 16);
    return 0;
  }
  for (int k = 0; k < 4; ++k) {
    const int at = 128 * (k / 2) + 8 * (k % 2);
    if (bits & (1u << k))
      Reconstruct8x8High(wide + 64 * k, job->levels + 64 * k, job->prediction16 + at, 16,
                         job->reconstruction16 + at, p->dequant[1], p, maximum);
    else
      CopyRows(job->reconstruction16 + at, 16, job->prediction16 + at, 16, 8, 8);
  }
  return bits;
}

// One chroma component of kBlocks blocks (4:2:0 four, 4:2:2 eight); the wide pairs on the stack,
// pair k's narrowed levels at entries 32 k of the component's levels.
template <int kBlocks>
inline uint32_t CodeChromaHigh(ChromaResidualRecord* job, const QuantParams* p, int comp, uint32_t maximum) {
  constexpr int kPairs = kBlocks / 2;
  alignas(16) int32_t wide[32 * kPairs];
  const uint16_t* pred = job->prediction16[comp];
  uint16_t* recon = job->reconstruction16[comp];
  ForwardTransform4x4PairsHigh(job->source16[comp], pred, wide, 8, kBlocks, kChromaPairSteps);
  int32_t* dc[kBlocks];
  for (int b = 0; b < kBlocks; ++b) dc[b] = wide + 32 * (b / 2) + 4 * (b % 2);
  const int32_t dcAny =
      kBlocks == 4 ? ChromaDc2x2(dc, job->dcLevels[comp], p) : ChromaDc2x4(dc, job->dcLevels[comp], p);
  job->dcNonzero[comp] = dcAny ? -1 : 0;
  const int set = static_cast<int>(p->tableSet);
  const uint32_t mask = QuantiseAc4x4PairsHigh(wide, p->quant[set], p->rounding[set], p->qpPer + 15, kBlocks);
  job->acNonzero[comp] = mask;
  if (!dcAny && mask == 0) {
    CopyRows(recon, 8, pred, 8, 8, 4 * kPairs);
    return 0;
  }
  for (int k = 0; k < kPairs; ++k) {
    const uint32_t bits = (mask >> (kBlocks - 2 - 2 * k)) & 3;
    if (!dcAny && bits == 0) {
      CopyRows(recon + 32 * k, 8, pred + 32 * k, 8, 8, 4);
      continue;
    }
    Reconstruct4x4PairKeepDcHigh(wide + 32 * k, pred + 32 * k, recon + 32 * k, p->dequant[set], p->qpPer, 8,
                                 maximum);
    if (bits) ScanPairNarrowLevels(wide + 32 * k, job->levels[comp] + 32 * k, p);
  }
  return (mask ? 2u : 0u) + (dcAny ? 1u : 0u);
}

}  // namespace tvh::transform::TV_SIMD_TIER::drivers_high
