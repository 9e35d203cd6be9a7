/*
 * Writes the macroblock layer in CAVLC form: header elements as Exp-Golomb or fixed codes,
 * residual blocks through the table codes of clause 9.2. An mb_type writer has to run first for a
 * macroblock, since it clears the coded-block words that the residual writers then fill and, for
 * Intra_16x16, normalises the cbp that they test. Every residual writer ends in
 * WriteResidualBlock, which picks its coeff_token table from nC. For luma and chroma AC, nC comes
 * from nzCache, which each non-empty block updates for the blocks after it. Levels are zeroed as
 * they are read, so a block can be coded only once.
 */
#include "reencode/entropy/cavlc_coders.h"

#include <algorithm>
#include <cstdlib>

#include "h264/cavlc_tables.h"
#include "h264/scan_tables.h"
#include "reencode/entropy/cabac_coders.h"

namespace tvh::reencode {

namespace {

inline void PutCode(BitstreamWriter* w, h264::VlcCode code) {
  PutBits(w, code.bits, code.length);
}

// ue(v) of the I-slice mb_type of an intra class, and whether a transform-size flag follows.
uint32_t IntraMbTypeValue(MacroblockRecord* r, int mbClass) {
  switch (mbClass) {
    case kMbI16x16: {
      // The Intra_16x16 mb_type can only say that all luma AC blocks are coded or none, so a
      // partial luma pattern is widened to 15. The change is stored because
      // WriteIntra16x16ResidualCavlc decides from the same bits whether to write AC blocks.
      if (r->cbp & 15) r->cbp = (r->cbp & ~15) | 15;
      // Example: prediction mode 2 with cbp 0x13 becomes 0x1F, giving 1 + 2 + 12 + 4 = 19.
      return 1 + r->intraPredModes[0] + 12 * ((r->cbp & 15) != 0) + 4 * (r->cbp >> 4);
    }
    case kMbIPcm:
      // I_PCM follows the largest Intra_16x16 value, 1 + 3 + 12 + 4 * 2 = 24.
      return 25;
    default:
      return 0;
  }
}

// `base` is the number of inter types that precede the intra ones in the slice's mb_type
// numbering: 0 in I, 5 in P and 23 in B slices. An Intra_16x16 value of 19 is thus sent as 24 in a
// P slice.
void WriteIntraMbType(BitstreamWriter* w, MacroblockRecord* r, uint32_t cbp8x8Mask, int mbClass,
                      uint32_t base) {
  for (int q = 0; q < 4; ++q) r->partShape[q] = r->predLists[q] = 0;
  PutUe(w, base + IntraMbTypeValue(r, mbClass));
  // The transform-size flag directly follows mb_type for I_NxN. The 8x8 class itself implies that
  // the flag is present, while the 4x4 class sends its 0 only if the mask says the mode is in
  // force.
  if (mbClass == kMbINxN8x8) {
    PutBit(w, 1);
  } else if (mbClass == kMbINxN4x4 && cbp8x8Mask) {
    PutBit(w, 0);
  }
}

// The luma and chroma AC writers only OR bits into these words, and an empty block writes nothing,
// so flags of earlier use would survive without this reset.
inline void ClearCodedBlocks(MacroblockRecord* r) {
  r->cbfLuma = r->cbfCb = r->cbfCr = 0;
}

}  // namespace

void WriteMbTypeICavlc(BitstreamWriter* w, MacroblockRecord* r, MacroblockCodingContext*, uint32_t cbp8x8Mask,
                       int mbClass) {
  ClearCodedBlocks(r);
  WriteIntraMbType(w, r, cbp8x8Mask, mbClass, 0);
}

void WriteMbTypePCavlc(BitstreamWriter* w, MacroblockRecord* r, MacroblockCodingContext*, uint32_t cbp8x8Mask,
                       int mbClass) {
  ClearCodedBlocks(r);
  if (IsIntraClass(mbClass)) {
    WriteIntraMbType(w, r, cbp8x8Mask, mbClass, 5);
    return;
  }
  for (int q = 0; q < 4; ++q) r->predLists[q] = 1;
  PutUe(w, mbClass - kMbPL016x16);
  if (mbClass <= kMbPL0L08x16) {
    // Relies on the three unsplit P classes and the partition codes from kPart16x16 running in the
    // same order.
    for (int q = 0; q < 4; ++q) r->partShape[q] = static_cast<uint8_t>(mbClass - kMbPL016x16 + kPart16x16);
    return;
  }
  // One sub_mb_type per quadrant, counted from kPart8x8. A shape code below kPart8x8 is raised to
  // it and goes out as 0; the record keeps its own code.
  for (int q = 0; q < 4; ++q) PutUe(w, std::max<int>(r->partShape[q], kPart8x8) - kPart8x8);
}

void WriteMbTypeBCavlc(BitstreamWriter* w, MacroblockRecord* r, MacroblockCodingContext*, uint32_t cbp8x8Mask,
                       int mbClass) {
  ClearCodedBlocks(r);
  if (IsIntraClass(mbClass)) {
    WriteIntraMbType(w, r, cbp8x8Mask, mbClass, 23);
    return;
  }
  if (mbClass == kMbBDirect16x16) {
    for (int q = 0; q < 4; ++q) r->partShape[q] = r->predLists[q] = 0;
    // An uncoded direct macroblock puts no mb_type in the stream, but its shapes and list flags
    // are still reset above.
    if (r->coded) PutUe(w, 0);
    return;
  }
  // From here on the class value itself is the B mb_type number, so the enum order is part of the
  // bitstream format.
  PutUe(w, mbClass);
  if (mbClass < kMbB8x8) {
    SetBPartitions(r, mbClass);
  } else {
    for (int q = 0; q < 4; ++q) PutUe(w, BSubMbType(r->predLists[q], r->partShape[q]));
  }
}

namespace {

// Predicts the mode as the smaller of the left and top modes, or 2 (DC) if either is negative. A
// match costs one bit. Otherwise the predicted mode is left out of the numbering, so the remainder
// is 0 to 7 and fits three bits; written in four, its leading zero is the flag. Example: left 1,
// top 5, mode 4 gives predicted 1, remainder 3 and the bits 0011.
void WriteOneIntraMode(BitstreamWriter* w, int8_t* cache, int cell, int mode) {
  const int left = cache[cell - 1], top = cache[cell - 5];
  const int predicted = (left < 0 || top < 0) ? 2 : std::min(left, top);
  if (mode == predicted) {
    PutBit(w, 1);
  } else {
    PutBits(w, mode > predicted ? mode - 1 : mode, 4);
  }
}

}  // namespace

void WriteIntra4x4PredModesCavlc(BitstreamWriter* w, const MacroblockRecord* r, int8_t* cache) {
  for (int k = 0; k < 16; ++k) {
    const int raster = kBlkIdxToRaster[k];
    const int cell = CacheCell(raster & 3, raster >> 2);
    WriteOneIntraMode(w, cache, cell, r->intraPredModes[raster]);
    // Must be stored before the next block, whose left or top neighbour this cell may be.
    cache[cell] = r->intraPredModes[raster];
  }
}

void WriteIntra8x8PredModesCavlc(BitstreamWriter* w, const MacroblockRecord* r, int8_t* cache) {
  for (int b = 0; b < 4; ++b) {
    const int col = 2 * (b & 1), row = 2 * (b >> 1);
    const int cell = CacheCell(col, row);
    const int8_t mode = r->intraPredModes[4 * row + col];
    WriteOneIntraMode(w, cache, cell, mode);
    // One 8x8 mode fills all four of its 4x4 cells, so the next 8x8 block finds it directly to the
    // left or above.
    cache[cell] = cache[cell + 1] = cache[cell + 5] = cache[cell + 6] = mode;
  }
}

void WriteIntraChromaPredModeCavlc(BitstreamWriter* w, const MacroblockRecord* r) {
  PutUe(w, r->intraChromaPredMode);
}

// Coded as me(v): the table maps cbp to a codeNum, by the intra column for `row` 0 and the inter
// column for any other value.
void WriteCbpCavlc(BitstreamWriter* w, int row, int32_t cbp) {
  PutUe(w, row == 0 ? h264::kCbpIntraCodeNum.codeNum[cbp] : h264::kCbpInterCodeNum.codeNum[cbp]);
}

void WriteMbQpDeltaCavlc(BitstreamWriter* w, int delta) {
  PutSe(w, delta);
}

// Coded as te(v): with only two choices the element is a single inverted bit, so refIdx 0 is sent
// as 1. Larger ranges use ue(v).
void WriteRefIdxCavlc(BitstreamWriter* w, int cMax, int refIdx) {
  if (cMax == 1) {
    PutBit(w, refIdx ? 0 : 1);
  } else {
    PutUe(w, refIdx);
  }
}

void WriteMvdCavlc(BitstreamWriter* w, MotionVector mvd) {
  PutSe(w, mvd.x);
  PutSe(w, mvd.y);
}

// ---------------------------------------------------------------------------------------------------------
// Residual blocks (clause 9.2)

namespace {

enum class TotalZerosTable { k4x4, kChromaDc420, kChromaDc422 };

// One block: `levels` in coding order (scan position 0 first), `maxCoeff` positions, `nC` (−1 or −2 for
// chroma DC). Returns TotalCoeff.
int WriteResidualBlock(BitstreamWriter* w, const int32_t* levels, int maxCoeff, int nC, TotalZerosTable tz) {
  // Worked example: levels 0, 3, 0, -1, 1 and then zeros give highest 4, coded 1, -1, 3, total 3,
  // trailingOnes 2, totalZeros 2 and runs 0, 1, 1.
  int total = 0, trailingOnes = 0, totalZeros = 0, highest = -1;
  int32_t coded[16];
  int runs[16];
  for (int i = maxCoeff - 1; i >= 0; --i) {
    if (levels[i] == 0) continue;
    if (highest < 0) highest = i;
    coded[total++] = levels[i];
  }
  // Trailing ones: the first up to three levels of magnitude 1, from the highest position down.
  for (int k = 0; k < total && k < 3 && std::abs(coded[k]) == 1; ++k) trailingOnes = k + 1;
  // Runs before each coded level, from the highest position down.
  {
    int k = 0, run = 0;
    for (int i = highest; i >= 0; --i) {
      if (levels[i] == 0) {
        ++run;
        continue;
      }
      if (k > 0) runs[k - 1] = run;
      run = 0;
      ++k;
    }
    if (total) runs[total - 1] = run;
    totalZeros = highest + 1 - total;
  }

  int table;
  if (nC == -1) {
    table = 4;
  } else if (nC == -2) {
    table = 5;
  } else {
    // Ranges of nC: 0 to 1, 2 to 3, 4 to 7, and 8 upwards.
    table = nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3;
  }
  PutCode(w, h264::kCoeffToken[table][total][trailingOnes]);
  // An empty block is still represented by its coeff_token, and nothing follows it.
  if (total == 0) return 0;

  uint32_t signs = 0;
  for (int k = 0; k < trailingOnes; ++k) signs = (signs << 1) | (coded[k] < 0);
  if (trailingOnes) PutBits(w, signs, trailingOnes);

  int suffixLength = (total > 10 && trailingOnes < 3) ? 1 : 0;
  for (int k = trailingOnes; k < total; ++k) {
    const int32_t level = coded[k];
    const uint32_t magnitude = static_cast<uint32_t>(std::abs(level));
    uint32_t levelCode = 2 * (magnitude - 1) + (level < 0);
    // With fewer than three trailing ones, the next level cannot have magnitude 1, so the two
    // codes for ±1 are dropped. The magnitude is at least 2 here, hence the unsigned value cannot
    // wrap. In the example, level 3 has code 4 and is sent as 2, the bits 001.
    if (k == trailingOnes && trailingOnes < 3) levelCode -= 2;
    if (suffixLength == 0 && levelCode < 14) {
      PutBits(w, 1, levelCode + 1);
    } else if (suffixLength == 0 && levelCode < 30) {
      // Without a suffix length, prefix 14 is special: it carries four suffix bits and covers
      // codes 14 to 29.
      PutBits(w, 1, 15);
      PutBits(w, levelCode - 14, 4);
    } else if (suffixLength > 0 && levelCode < (15u << suffixLength)) {
      // Example: suffixLength 2 and levelCode 13 give prefix 3 and suffix 1, the bits 0001 01.
      PutBits(w, 1, (levelCode >> suffixLength) + 1);
      PutBits(w, levelCode & ((1u << suffixLength) - 1), suffixLength);
    } else {
      // Escape: level_prefix 15 carries 12 suffix bits; a prefix p above 15 carries p − 3 bits and
      // starts at (1 << (p − 3)) − 4096 (clause 9.2.2.1).
      const uint32_t escape = levelCode - (suffixLength == 0 ? 30 : (15u << suffixLength));
      if (escape < 4096) {
        PutBits(w, 1, 16);
        PutBits(w, escape, 12);
      } else {
        // Finds the prefix whose range holds the value. Example: escape 5000 is below 16384 -
        // 4096, so prefix 16 stays and 5000 - 4096 = 904 goes out in 13 bits.
        int prefix = 16;
        while (escape >= (2u << (prefix - 3)) - 4096) ++prefix;
        // level_prefix zeros and a one, in pieces that PutBits takes.
        for (int zeros = prefix; zeros > 0; zeros -= std::min(zeros, 31)) PutBits(w, 0, std::min(zeros, 31));
        PutBit(w, 1);
        PutBits(w, escape - ((1u << (prefix - 3)) - 4096), prefix - 3);
      }
    }
    // Both steps can apply to one level: a first level of magnitude 4 moves the length from 0 to 1
    // and on to 2. The decoder adapts identically, so the order matters.
    if (suffixLength == 0) suffixLength = 1;
    if (magnitude > (3u << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
  }

  // When every position holds a level there can be no zeros, and total_zeros is absent.
  if (total < maxCoeff) {
    switch (tz) {
      case TotalZerosTable::k4x4:
        PutCode(w, h264::kTotalZeros4x4[total - 1][totalZeros]);
        break;
      case TotalZerosTable::kChromaDc420:
        PutCode(w, h264::kTotalZerosChromaDc420[total - 1][totalZeros]);
        break;
      case TotalZerosTable::kChromaDc422:
        PutCode(w, h264::kTotalZerosChromaDc422[total - 1][totalZeros]);
        break;
    }
  }
  int zerosLeft = totalZeros;
  // The run of the lowest level is never sent, because it equals the zeros left over. Writing also
  // stops once none are left. In the example only runs 0 and 1 are coded.
  for (int k = 0; k < total - 1 && zerosLeft > 0; ++k) {
    PutCode(w, h264::kRunBefore[std::min(zerosLeft, 7) - 1][runs[k]]);
    zerosLeft -= runs[k];
  }
  return total;
}

// Reads `count` levels from scan positions first.. of a 16-level block (element step `step`), clearing them.
void CollectLevels(int16_t* base, const uint8_t* scan, int first, int count, int step, int32_t* out) {
  for (int i = 0; i < count; ++i) {
    int16_t& level = base[step * scan[first + i]];
    out[i] = level;
    level = 0;
  }
}

// Cells hold 2 * TotalCoeff + 1, or 0 for a neighbour that does not count, so the low bit marks
// availability. Totals 3 and 4 give (7 + 9) >> 2 = 4, the rounded mean; a lone 3 gives 7 >> 1 = 3;
// two absent neighbours give 0.
inline int PredictNc(const int8_t* cache, int cell) {
  const int a = cache[cell - 1], b = cache[cell - 5];
  return (a + b) >> ((a & 1) + (b & 1));
}

inline const uint8_t* Scan4x4(int fieldMode) {
  return fieldMode ? h264::kField4x4 : h264::kZigzag4x4;
}

// A 4x4 block of the luma plane at luma4x4BlkIdx k; returns TotalCoeff.
int WriteLumaBlock(BitstreamWriter* w, MacroblockRecord* r, int k, int first, int fieldMode) {
  const int raster = kBlkIdxToRaster[k];
  const int cell = CacheCell(raster & 3, raster >> 2);
  int32_t levels[16];
  CollectLevels(r->lumaLevels + 16 * k, Scan4x4(fieldMode), first, 16 - first, 1, levels);
  const int total =
      WriteResidualBlock(w, levels, 16 - first, PredictNc(r->nzCache[0], cell), TotalZerosTable::k4x4);
  // An empty block leaves its cell as the caller filled it, so that cell must already hold 1 to
  // count as an available block with no levels.
  if (total) {
    r->nzCache[0][cell] = static_cast<int8_t>(2 * total + 1);
    r->cbfLuma |= 1u << raster;
  }
  return total;
}

template <int kBlocks>
void WriteChromaDc(BitstreamWriter* w, MacroblockRecord* r) {
  constexpr uint8_t kSlots420[4] = {0, 1, 2, 3};
  // Block numbers in 4:2:2 chroma DC scan order, over two columns and four rows. Step 16 then
  // picks element 0 of each block.
  constexpr uint8_t kSlots422[8] = {0, 2, 1, 4, 6, 3, 5, 7};
  const uint8_t* slots = kBlocks == 8 ? kSlots422 : kSlots420;
  int16_t* planes[2] = {r->cbLevels, r->crLevels};
  uint32_t* words[2] = {&r->cbfCb, &r->cbfCr};
  for (int p = 0; p < 2; ++p) {
    int32_t levels[8];
    CollectLevels(planes[p], slots, 0, kBlocks, 16, levels);
    // The flag is assigned, not ORed, so DC must be written before AC or the AC bits would be
    // lost.
    if (WriteResidualBlock(w, levels, kBlocks, kBlocks == 8 ? -2 : -1,
                           kBlocks == 8 ? TotalZerosTable::kChromaDc422 : TotalZerosTable::kChromaDc420)) {
      *words[p] = 1u << 16;
    }
  }
}

template <int kBlocks>
void WriteChromaAc(BitstreamWriter* w, MacroblockRecord* r, int fieldMode) {
  int16_t* planes[2] = {r->cbLevels, r->crLevels};
  uint32_t* words[2] = {&r->cbfCb, &r->cbfCr};
  for (int p = 0; p < 2; ++p) {
    int8_t* cache = r->nzCache[1 + p];
    for (int k = 0; k < kBlocks; ++k) {
      const int cell = CacheCell(k & 1, k >> 1);
      int32_t levels[15];
      // Starts at scan position 1, as the DC level has its own block; at most 15 levels remain.
      CollectLevels(planes[p] + 16 * k, Scan4x4(fieldMode), 1, 15, 1, levels);
      const int total = WriteResidualBlock(w, levels, 15, PredictNc(cache, cell), TotalZerosTable::k4x4);
      if (total) {
        cache[cell] = static_cast<int8_t>(2 * total + 1);
        *words[p] |= 1u << k;
      }
    }
  }
}

}  // namespace

void WriteIntra16x16ResidualCavlc(BitstreamWriter* w, MacroblockRecord* r, int fieldMode) {
  int32_t dc[16];
  CollectLevels(r->lumaLevels, Scan4x4(fieldMode), 0, 16, 16, dc);
  // The DC block borrows the nC of block 0 but does not store its own total in the cache; only AC
  // totals count for later blocks. Bit 16 keeps its flag apart from the 16 raster bits, and the
  // assignment has to precede the AC loop.
  if (WriteResidualBlock(w, dc, 16, PredictNc(r->nzCache[0], CacheCell(0, 0)), TotalZerosTable::k4x4))
    r->cbfLuma = 1u << 16;
  if ((r->cbp & 15) == 0) return;
  for (int k = 0; k < 16; ++k) WriteLumaBlock(w, r, k, 1, fieldMode);
}

void WriteLuma4x4ResidualCavlc(BitstreamWriter* w, MacroblockRecord* r, int fieldMode) {
  for (int k = 0; k < 16; ++k) {
    // Four consecutive block indices share one cbp bit. Quadrants with a clear bit are neither
    // written nor zeroed.
    if ((r->cbp >> (k >> 2)) & 1) WriteLumaBlock(w, r, k, 0, fieldMode);
  }
}

void WriteLuma8x8ResidualCavlc(BitstreamWriter* w, MacroblockRecord* r, int fieldMode) {
  const uint8_t* scan = fieldMode ? h264::kField8x8 : h264::kZigzag8x8;
  for (int q = 0; q < 4; ++q) {
    if (!((r->cbp >> q) & 1)) continue;
    int16_t* block = r->lumaLevels + 64 * q;
    for (int k = 0; k < 4; ++k) {
      const int blkIdx = 4 * q + k;
      const int raster = kBlkIdxToRaster[blkIdx];
      const int cell = CacheCell(raster & 3, raster >> 2);
      int32_t levels[16];
      // Splits the 64 levels into four interleaved blocks: block k takes scan positions k, k + 4,
      // k + 8 and so on, so k = 1 reads 1, 5, ..., 61.
      for (int i = 0; i < 16; ++i) levels[i] = block[scan[4 * i + k]];
      const int total =
          WriteResidualBlock(w, levels, 16, PredictNc(r->nzCache[0], cell), TotalZerosTable::k4x4);
      if (total) {
        r->nzCache[0][cell] = static_cast<int8_t>(2 * total + 1);
        const int first = 2 * (q & 1) + 8 * (q >> 1);
        // Any non-empty part marks the whole 8x8 block. 0x33 covers a 2 x 2 square of raster bits;
        // quadrant 3 shifts it by 10, setting bits 10, 11, 14 and 15.
        r->cbfLuma |= 0x33u << first;
      }
    }
    // Cleared only after all four passes, since each reads a different quarter of the same 64
    // levels.
    for (int i = 0; i < 64; ++i) block[i] = 0;
  }
}

void WriteChromaDc420Cavlc(BitstreamWriter* w, MacroblockRecord* r) {
  WriteChromaDc<4>(w, r);
}
void WriteChromaDc422Cavlc(BitstreamWriter* w, MacroblockRecord* r) {
  WriteChromaDc<8>(w, r);
}
void WriteChromaAc420Cavlc(BitstreamWriter* w, MacroblockRecord* r, int fieldMode) {
  WriteChromaAc<4>(w, r, fieldMode);
}
void WriteChromaAc422Cavlc(BitstreamWriter* w, MacroblockRecord* r, int fieldMode) {
  WriteChromaAc<8>(w, r, fieldMode);
}

}  // namespace tvh::reencode
