// The 8-bit-sample residual drivers of the 128-bit tiers: each slot strings the 8-bit building
// blocks of residual_blocks.h together pair by pair, and copies the prediction where nothing is
// coded. Results, flags, the levels of coded blocks and the reconstruction equal the reference.
#pragma once

#include <emmintrin.h>

#include <cstring>

#include "core/transform/simd/residual_blocks.h"
#include "core/transform/simd/residual_drivers_high.h"

namespace tvh::transform::TV_SIMD_TIER::drivers_8bit {

using namespace blocks;  // NOLINT: the drivers are written in the blocks' own terms
using drivers_high::kChromaPairSteps;
using drivers_high::kLumaPairSteps;
using drivers_high::LumaPairOrigin;
using drivers_high::ScanPair;

// Strides and width count 8-bit samples, which are bytes here, so memcpy takes the width
// unchanged; source and destination rows must not overlap.
inline void CopyRows(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width, int rows) {
  for (int y = 0; y < rows; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, width);
}

inline uint32_t CodeIntra16x16(LumaResidualRecord* job, const QuantParams* p) {
  // The level buffer doubles as the working area: it holds the coefficients, then the AC levels in
  // raster order, and last the scanned levels of coded pairs.
  int16_t* pairs = job->levels;
  ForwardTransform4x4Pairs(job->source, job->prediction, pairs, 16, 16, kLumaPairSteps);
  // This runs before the AC quantiser because it needs the unquantised DCs. The rounding is
  // doubled to match a shift one larger than the AC shift of qpPer + 15, so the rounding fraction
  // stays the same.
  const bool dc = TransformQuantDc16x16Pairs(pairs, job->dcLevels, p->quant[0][0], 2 * p->rounding[0][0],
                                             p->qpPer + 16, p->dequant[0][0], p->qpPer) != 0;
  job->dcNonzero = dc ? -1 : 0;
  const uint32_t map = QuantiseAc4x4Pairs(pairs, p->quant[0], p->rounding[0], p->qpPer + 15, 16);
  job->nonzeroMap = map;
  if (!dc && map == 0) {
    CopyRows(job->reconstruction, 16, job->prediction, 16, 16, 16);
    return 0;
  }
  for (int k = 0; k < 8; ++k) {
    const int at = LumaPairOrigin(k);
    // Block 0 sits in bit 15, so pair k occupies bits 15 - 2k (left) and 14 - 2k (right). For k =
    // 3 the shift is 8 and blocks 6 and 7 are read.
    const uint32_t bits = (map >> (14 - 2 * k)) & 3;
    // One nonzero DC level can spread through the DC transform into every block, so a pair without
    // AC levels is copied only when the whole DC matrix is zero.
    if (!dc && bits == 0) {
      CopyRows(job->reconstruction + at, 16, job->prediction + at, 16, 8, 4);
      continue;
    }
    // Reconstruction reads the pair in raster order, so it must precede the in-place scan. The
    // final true marks the (0, 0) entries as already dequantised.
    Reconstruct4x4Pair(pairs + 32 * k, job->prediction + at, job->reconstruction + at, p->dequant[0],
                       p->qpPer, 16, true);
    if (bits) ScanPair(pairs + 32 * k, p);
  }
  if (dc) ScanBlock4x4(job->dcLevels, job->dcLevels, Scan4x4(p));
  // DC levels alone still return 0; they are signalled through dcNonzero. A single AC level sets
  // the flags of all four quadrants.
  return map ? 15 : 0;
}

template <bool kSplit>
inline uint32_t CodeIntra4x4(LumaResidualRecord* job, const QuantParams* p) {
  // A packed block whose SAD lies within the bound has no level: what the transform would give.
  const __m128i sad = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(job->source)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(job->prediction)));
  // The SAD instruction leaves one sum per eight samples in each 64-bit half, so the halves are
  // added first. The total is at most 16 x 255 = 4080 and fits the low 32 bits.
  if (_mm_cvtsi128_si32(_mm_add_epi64(sad, _mm_unpackhi_epi64(sad, sad))) <= p->zeroBlockSad[0]) {
    // This exit bypasses the quantiser, which would otherwise have written the zero levels.
    std::memset(job->levels, 0, 16 * sizeof(int16_t));
    CopyRows(job->reconstruction, 16, job->prediction, 4, 4, 4);
    return 0;
  }
  if (!ForwardQuant4x4<kSplit>(job->source, job->prediction, job->levels,
                               Quantiser::Of<kSplit>(p, 0, p->qpPer + 15))) {
    CopyRows(job->reconstruction, 16, job->prediction, 4, 4, 4);
    return 0;
  }
  Reconstruct4x4(job->levels, job->prediction, job->reconstruction, p->dequant[0], p->qpPer);
  ScanBlock4x4(job->levels, job->levels, Scan4x4(p));
  return 1;
}

inline uint32_t CodeInter4x4(LumaResidualRecord* job, const QuantParams* p) {
  uint32_t map = 0;
  for (int k = 0; k < 8; ++k) {
    const int at = LumaPairOrigin(k);
    // Each call returns 2 for the left block plus 1 for the right. If only the right block of pair
    // 2 has a level, its 1 is shifted by five later pairs to bit 10, where the loop below finds
    // it.
    map = (map << 2) | ForwardQuant4x4Pair(job->source + at, job->prediction + at, job->levels + 32 * k,
                                           p->quant[1], p->rounding[1], p->qpPer + 15);
  }
  job->dcNonzero = 0;
  job->nonzeroMap = map;
  if (map == 0) {
    CopyRows(job->reconstruction, 16, job->prediction, 16, 16, 16);
    return 0;
  }
  for (int k = 0; k < 8; ++k) {
    const int at = LumaPairOrigin(k);
    if (((map >> (14 - 2 * k)) & 3) == 0) {
      CopyRows(job->reconstruction + at, 16, job->prediction + at, 16, 8, 4);
      continue;
    }
    // Here the (0, 0) entry is an ordinary level, so false has it dequantised with the rest.
    Reconstruct4x4Pair(job->levels + 32 * k, job->prediction + at, job->reconstruction + at, p->dequant[1],
                       p->qpPer, 16, false);
    ScanPair(job->levels + 32 * k, p);
  }
  return QuadrantBits(map);
}

// The two one-dimensional passes of an 8x8 transform over 64 raster values in place: rows first.
template <bool kInverse>
inline void Transform8x8InPlace(int16_t* block) {
  Transposed8x8 w;
  // Each load transposes the block, so the first pass works on rows and the second on columns, and
  // the two transpositions cancel to leave raster order.
  for (int pass = 0; pass < 2; ++pass) {
    LoadTransposed8x8(w, block);
    if constexpr (kInverse)
      InverseTransform8x8Pass(w, block);
    else
      ForwardTransform8x8Pass(w, block);
  }
}

// The raster levels of a coded 8x8 block at `raster` onto its prediction, `work` receiving the
// dequantised values; then the levels in the entropy coder's order at `levels`.
inline void Reconstruct8x8(const int16_t* raster, int16_t* work, int16_t* levels, const uint8_t* pred,
                           int predStride, uint8_t* recon, const uint16_t* scale, const QuantParams* p) {
  // Callers pass the same buffer as work and levels, so the residual must be added to the
  // prediction before levels are written. The raster levels need separate storage because they are
  // read again for the scan.
  Dequantise8x8(work, raster, scale, p->qpPer);
  Transform8x8InPlace<true>(work);
  AddResidual8x8(work, pred, recon, predStride);
  const uint8_t* scan = Scan8x8(p);
  if (p->entropyCodingMode)
    for (int n = 0; n < 64; ++n) levels[n] = raster[scan[n]];
  else
    SplitLevels8x8(levels, raster, scan);
}

inline uint32_t CodeIntra8x8(LumaResidualRecord* job, const QuantParams* p) {
  // The second 64 entries hold the raster block and the first 64 serve as work area and final
  // output, so the buffer needs 128 entries. When nothing is coded, the first 64 are left
  // unwritten.
  int16_t* raster = job->levels + 64;
  Residual8x8(job->source, job->prediction, raster, 8);
  Transform8x8InPlace<false>(raster);
  if (!Quantise8x8(raster, p->quant[0], p->rounding[0], p->qpPer + 16)) {
    CopyRows(job->reconstruction, 16, job->prediction, 8, 8, 8);
    return 0;
  }
  Reconstruct8x8(raster, job->levels, job->levels, job->prediction, 8, job->reconstruction, p->dequant[0], p);
  return 1;
}

inline uint32_t CodeInter8x8(LumaResidualRecord* job, const QuantParams* p) {
  uint32_t bits = 0;
  for (int k = 0; k < 4; ++k) {
    const int at = 128 * (k / 2) + 8 * (k % 2);
    // Raster blocks use entries 256 to 511, clear of the final levels in 0 to 255, so writing one
    // quadrant's output cannot damage another's input.
    int16_t* raster = job->levels + 256 + 64 * k;
    Residual8x8(job->source + at, job->prediction + at, raster, 16);
    Transform8x8InPlace<false>(raster);
    if (Quantise8x8(raster, p->quant[1], p->rounding[1], p->qpPer + 16)) bits |= 1u << k;
  }
  // Each quadrant is marked at its top-left 4x4 block: blocks 0, 2, 8 and 10, with block 0 in bit
  // 15. Quadrants 0 and 2 coded give bits = 5 and map = 0x8080.
  constexpr uint32_t kMapBits[4] = {0x8000, 0x2000, 0x80, 0x20};
  uint32_t map = 0;
  for (int k = 0; k < 4; ++k)
    if (bits & (1u << k)) map |= kMapBits[k];
  job->dcNonzero = 0;
  job->nonzeroMap = p->entropyCodingMode ? map : 0;
  if (bits == 0) {
    CopyRows(job->reconstruction, 16, job->prediction, 16, 16, 16);
    return 0;
  }
  for (int k = 0; k < 4; ++k) {
    const int at = 128 * (k / 2) + 8 * (k % 2);
    if (bits & (1u << k))
      Reconstruct8x8(job->levels + 256 + 64 * k, job->levels + 64 * k, job->levels + 64 * k,
                     job->prediction + at, 16, job->reconstruction + at, p->dequant[1], p);
    else
      CopyRows(job->reconstruction + at, 16, job->prediction + at, 16, 8, 8);
  }
  return bits;
}

// One chroma component of kBlocks blocks (4:2:0 four, 4:2:2 eight) in pairs at stride 8.
template <int kBlocks>
inline uint32_t CodeChroma(ChromaResidualRecord* job, const QuantParams* p, int comp) {
  constexpr int kPairs = kBlocks / 2;
  int16_t* pairs = job->levels[comp];
  const uint8_t* pred = job->prediction[comp];
  uint8_t* recon = job->reconstruction[comp];
  ForwardTransform4x4Pairs(job->source[comp], pred, pairs, 8, kBlocks, kChromaPairSteps);
  int16_t* dc[kBlocks];
  // Blocks of a pair lie side by side in rows of eight, so block 3 has its DC at 32 + 4 = 36.
  for (int b = 0; b < kBlocks; ++b) dc[b] = pairs + 32 * (b / 2) + 4 * (b % 2);
  const int32_t dcAny =
      kBlocks == 4 ? ChromaDc2x2(dc, job->dcLevels[comp], p) : ChromaDc2x4(dc, job->dcLevels[comp], p);
  job->dcNonzero[comp] = dcAny ? -1 : 0;
  // Chroma serves both table sets, so the index comes from the parameters, where the luma drivers
  // fix it at 0 or 1.
  const int set = static_cast<int>(p->tableSet);
  const uint32_t mask = QuantiseAc4x4Pairs(pairs, p->quant[set], p->rounding[set], p->qpPer + 15, kBlocks);
  job->acNonzero[comp] = mask;
  if (!dcAny && mask == 0) {
    CopyRows(recon, 8, pred, 8, 8, 4 * kPairs);
    return 0;
  }
  for (int k = 0; k < kPairs; ++k) {
    // Block b is in bit kBlocks - 1 - b. With eight blocks, pair 1 is shifted by 4, giving blocks
    // 2 and 3.
    const uint32_t bits = (mask >> (kBlocks - 2 - 2 * k)) & 3;
    if (!dcAny && bits == 0) {
      CopyRows(recon + 32 * k, 8, pred + 32 * k, 8, 8, 4);
      continue;
    }
    Reconstruct4x4Pair(pairs + 32 * k, pred + 32 * k, recon + 32 * k, p->dequant[set], p->qpPer, 8, true);
    if (bits) ScanPair(pairs + 32 * k, p);
  }
  // AC and DC are reported independently: 3 means both, 2 means AC levels with an all-zero DC.
  return (mask ? 2u : 0u) + (dcAny ? 1u : 0u);
}

}  // namespace tvh::transform::TV_SIMD_TIER::drivers_8bit
