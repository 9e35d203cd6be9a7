/*
 * Writes the CABAC syntax elements of a macroblock: a value is turned into bins, and each
 * context-coded bin gets its context from the element, earlier bins and neighbours before it goes
 * to the arithmetic coder. The mb_type writers have to run before the residual writers, since they
 * clear the record's coded-block words and prepare the shared record for unavailable neighbours.
 * The residual writers take levels out of the record, zeroing them, and mark coded blocks in those
 * words and in the neighbour caches that later blocks read. The levels can therefore be written
 * only once.
 */
#include "reencode/entropy/cabac_coders.h"

#include <algorithm>
#include <cstdlib>

#include "h264/cabac_tables.h"
#include "h264/scan_tables.h"

namespace tvh::reencode {

namespace {

inline void Bin(BitstreamWriter* w, int ctxIdx, uint32_t bin) {
  CabacEncodeDecision(w, &w->contexts[ctxIdx], bin);
}

// Every coded-block bit of a macroblock whose neighbours count as coded.
constexpr uint32_t kAllCoded = 0x1ffff;

// The record updates that precede the mb_type bins of an intra class.
void ClearForIntra(MacroblockRecord* r, MacroblockCodingContext* c) {
  for (int q = 0; q < 4; ++q) r->partShape[q] = r->predLists[q] = 0;
  // The standard counts blocks of an unavailable neighbour as coded for an intra macroblock and as
  // not coded for an inter one. That neighbour record is shared, so each mb_type writer sets it
  // anew.
  c->unavailable->cbfLuma = c->unavailable->cbfCb = c->unavailable->cbfCr = kAllCoded;
}

void ClearCodedBlocks(MacroblockRecord* r) {
  r->cbfLuma = r->cbfCb = r->cbfCr = 0;
}

// The intra part of mb_type after its first bin (of the I-slice mb_type, or of the suffix at `offset` in P
// and B slices, where the second chroma bin and the two mode bits share contexts).
void WriteIntraMbTypeTail(BitstreamWriter* w, MacroblockRecord* r, int mbClass, int offset, bool iSlice) {
  switch (mbClass) {
    case kMbINxN4x4:
    case kMbINxN8x8:
      break;
    case kMbI16x16: {
      // An Intra_16x16 mb_type can only say that all luma quadrants have AC levels or none, so a
      // partial pattern such as 5 is raised to 15. WriteIntra16x16ResidualCabac relies on this.
      if (r->cbp & 15) r->cbp = (r->cbp & ~15) | 15;
      const int chroma = r->cbp >> 4;
      CabacEncodeTerminate(w, 0);
      const int lumaCtx = iSlice ? 6 : offset + 1;
      Bin(w, lumaCtx, (r->cbp & 15) != 0);
      Bin(w, lumaCtx + 1, chroma != 0);
      if (chroma) Bin(w, iSlice ? lumaCtx + 2 : lumaCtx + 1, chroma == 2);
      const int mode = r->intraPredModes[0];
      const int modeCtx = iSlice ? 9 : offset + 3;
      Bin(w, modeCtx, (mode >> 1) & 1);
      Bin(w, iSlice ? modeCtx + 1 : modeCtx, mode & 1);
      return;
    }
    case kMbIPcm:
      CabacEncodeTerminate(w, 1);
      return;
    default:
      return;
  }
}

void WriteNxNTransformFlag(BitstreamWriter* w, MacroblockCodingContext* c, uint32_t cbp8x8Mask, int mbClass) {
  // The 8x8 class sends its flag whatever the mask, while 4x4 sends a 0 only if the mask is
  // non-zero. The standard has this flag only when the picture parameter set enables the 8x8
  // transform, and an extra bin would put the decoder out of step.
  if (mbClass == kMbINxN8x8) {
    WriteTransformSize8x8FlagCabac(w, c, 1);
  } else if (mbClass == kMbINxN4x4 && cbp8x8Mask) {
    WriteTransformSize8x8FlagCabac(w, c, 0);
  }
}

// Bins of the B mb_type prefix after bin 0 (bin 1 ctxIdx 30, bin 2 32 / 31, later 32).
void WriteBTypeBins(BitstreamWriter* w, const uint8_t* bins, int count) {
  for (int i = 1; i < count; ++i) {
    int ctx = 32;
    if (i == 1) ctx = 30;
    if (i == 2) ctx = bins[1] ? 31 : 32;
    Bin(w, ctx, bins[i]);
  }
}

}  // namespace

// Lists per quadrant for the two-partition B classes, indexed by class minus 4, each 16x8 row
// followed by its 8x16 twin. Class 13 reads row 9, {1, 3, 1, 3}: list 0 on the left, both lists on
// the right.
const uint8_t kBPartitionLists[18][4] = {
#define TV_16X8(a, b) \
  {a, a, b, b}, {     \
    a, b, a, b        \
  }
    TV_16X8(1, 1), TV_16X8(2, 2), TV_16X8(1, 2), TV_16X8(2, 1), TV_16X8(1, 3),
    TV_16X8(2, 3), TV_16X8(3, 1), TV_16X8(3, 2), TV_16X8(3, 3),
#undef TV_16X8
};

// For the 16x16 classes the class number is itself the list mask. Above them, even classes are
// 16x8 and odd ones 8x16. B_8x8 has no table row and must not be passed.
void SetBPartitions(MacroblockRecord* r, int mbClass) {
  for (int q = 0; q < 4; ++q) {
    if (mbClass <= kMbBBi16x16) {
      r->partShape[q] = kPart16x16;
      r->predLists[q] = static_cast<uint8_t>(mbClass);
    } else {
      r->partShape[q] = (mbClass & 1) ? kPart8x16 : kPart16x8;
      r->predLists[q] = kBPartitionLists[mbClass - 4][q];
    }
  }
}

int BSubMbType(int lists, int shape) {
  if (lists == 0 || shape == kPartDirect) return 0;
  switch (shape) {
    case kPart8x4:
      return 2 + 2 * lists;  // 4, 6, 8
    case kPart4x8:
      return 3 + 2 * lists;  // 5, 7, 9
    case kPart4x4:
      return 9 + lists;  // 10, 11, 12
    default:
      return lists;  // 1, 2, 3
  }
}

// P and B slices keep separate skip contexts, 11 to 13 and 24 to 26. The increment counts the left
// and top macroblocks that are available and not skipped.
void WriteMbSkipFlagPCabac(BitstreamWriter* w, int ctxIdxInc, uint32_t bin) {
  Bin(w, 11 + ctxIdxInc, bin);
}
void WriteMbSkipFlagBCabac(BitstreamWriter* w, int ctxIdxInc, uint32_t bin) {
  Bin(w, 24 + ctxIdxInc, bin);
}

void WriteMbFieldFlagCabac(BitstreamWriter* w, const MacroblockRecord*, const MacroblockCodingContext* c,
                           uint32_t flag) {
  Bin(w, 70 + c->nbLeft->fieldFlag + c->nbTop->fieldFlag, flag);
}

void WriteEndOfSliceFlagCabac(BitstreamWriter* w, uint32_t flag) {
  CabacEncodeTerminate(w, flag);
}

void WriteTransformSize8x8FlagCabac(BitstreamWriter* w, const MacroblockCodingContext* c, uint32_t flag) {
  Bin(w, 399 + c->nbLeft->transform8x8 + c->nbTop->transform8x8, flag);
}

void WriteMbTypeICabac(BitstreamWriter* w, MacroblockRecord* r, MacroblockCodingContext* c,
                       uint32_t cbp8x8Mask, int mbClass) {
  ClearCodedBlocks(r);
  ClearForIntra(r, c);
  // A neighbour adds 1 only if it exists and is neither Intra_4x4 nor Intra_8x8, so the first bin
  // uses context 3, 4 or 5.
  const auto cond = [&](const MacroblockRecord* n) {
    return n != c->unavailable && n->mbClass != kMbINxN4x4 && n->mbClass != kMbINxN8x8 ? 1 : 0;
  };
  Bin(w, 3 + cond(c->nbLeft) + cond(c->nbTop), mbClass == kMbINxN4x4 || mbClass == kMbINxN8x8 ? 0 : 1);
  WriteIntraMbTypeTail(w, r, mbClass, 3, true);
  WriteNxNTransformFlag(w, c, cbp8x8Mask, mbClass);
}

void WriteMbTypePCabac(BitstreamWriter* w, MacroblockRecord* r, MacroblockCodingContext* c,
                       uint32_t cbp8x8Mask, int mbClass) {
  ClearCodedBlocks(r);
  if (IsIntraClass(mbClass)) {
    ClearForIntra(r, c);
    Bin(w, 14, 1);
    Bin(w, 17, mbClass == kMbINxN4x4 || mbClass == kMbINxN8x8 ? 0 : 1);
    WriteIntraMbTypeTail(w, r, mbClass, 17, false);
    WriteNxNTransformFlag(w, c, cbp8x8Mask, mbClass);
    return;
  }
  c->unavailable->cbfLuma = c->unavailable->cbfCb = c->unavailable->cbfCr = 0;
  for (int q = 0; q < 4; ++q) r->predLists[q] = 1;
  Bin(w, 14, 0);
  // With the 0 above, the bins are 000 for 16x16, 011 for 16x8, 010 for 8x16 and 001 for P_8x8.
  // The third bin's context depends on the second.
  switch (mbClass) {
    case kMbPL016x16:
      Bin(w, 15, 0);
      Bin(w, 16, 0);
      for (int q = 0; q < 4; ++q) r->partShape[q] = kPart16x16;
      break;
    case kMbPL0L016x8:
    case kMbPL0L08x16:
      Bin(w, 15, 1);
      Bin(w, 17, mbClass == kMbPL0L016x8 ? 1 : 0);
      for (int q = 0; q < 4; ++q) r->partShape[q] = mbClass == kMbPL0L016x8 ? kPart16x8 : kPart8x16;
      break;
    default: {  // P_8x8 and P_8x8ref0
      Bin(w, 15, 0);
      Bin(w, 16, 1);
      // Here partShape is input and must be set beforehand, whereas the other inter classes
      // overwrite it. The bins are 1 for 8x8, 00 for 8x4, 011 for 4x8 and 010 for 4x4.
      for (int q = 0; q < 4; ++q) {
        switch (r->partShape[q]) {
          case kPart8x4:
            Bin(w, 21, 0);
            Bin(w, 22, 0);
            break;
          case kPart4x8:
            Bin(w, 21, 0);
            Bin(w, 22, 1);
            Bin(w, 23, 1);
            break;
          case kPart4x4:
            Bin(w, 21, 0);
            Bin(w, 22, 1);
            Bin(w, 23, 0);
            break;
          default:
            Bin(w, 21, 1);
            break;
        }
      }
      break;
    }
  }
}

void WriteMbTypeBCabac(BitstreamWriter* w, MacroblockRecord* r, MacroblockCodingContext* c,
                       uint32_t cbp8x8Mask, int mbClass) {
  ClearCodedBlocks(r);
  c->unavailable->cbfLuma = c->unavailable->cbfCb = c->unavailable->cbfCr = 0;
  // Counts the neighbours whose class is not 0. The standard lets an unavailable neighbour add
  // nothing, so its record has to hold class 0 in B slices.
  const int inc = (c->nbLeft->mbClass != 0 ? 1 : 0) + (c->nbTop->mbClass != 0 ? 1 : 0);
  if (mbClass == kMbBDirect16x16) {
    for (int q = 0; q < 4; ++q) r->partShape[q] = r->predLists[q] = 0;
    // Without coded data this is a skipped macroblock, which has no mb_type in the stream.
    if (r->coded) Bin(w, 27 + inc, 0);
    return;
  }
  uint8_t bins[7];
  int count = 0;
  bins[count++] = 1;
  if (IsIntraClass(mbClass)) {
    // The prefix 111101 announces an intra mb_type in a B slice. ClearForIntra has to come after
    // the clearing at the top, as it turns the unavailable neighbour's bits back on.
    const uint8_t prefix[6] = {1, 1, 1, 1, 0, 1};
    Bin(w, 27 + inc, 1);
    WriteBTypeBins(w, prefix, 6);
    ClearForIntra(r, c);
    Bin(w, 32, mbClass == kMbINxN4x4 || mbClass == kMbINxN8x8 ? 0 : 1);
    WriteIntraMbTypeTail(w, r, mbClass, 32, false);
    WriteNxNTransformFlag(w, c, cbp8x8Mask, mbClass);
    return;
  }
  if (mbClass <= 2) {
    bins[count++] = 0;
    bins[count++] = static_cast<uint8_t>(mbClass - 1);
  } else if (mbClass <= 10) {
    bins[count++] = 1;
    bins[count++] = 0;
    // Classes 3 to 10 send class minus 3 in three bits after 110, so class 5 gives 110010.
    for (int b = 2; b >= 0; --b) bins[count++] = ((mbClass - 3) >> b) & 1;
  } else {
    bins[count++] = 1;
    bins[count++] = 1;
    if (mbClass == 11 || mbClass == kMbB8x8) {  // 1 1 1 1 1 0 and 1 1 1 1 1 1
      bins[count++] = 1;
      bins[count++] = 1;
      bins[count++] = mbClass == kMbB8x8;
    } else {
      // The remaining classes send class minus 12 in four bits after 111. The last bit can be
      // taken from the class itself because 12 is even. Class 15 gives 1110011.
      for (int b = 3; b >= 1; --b) bins[count++] = ((mbClass - 12) >> b) & 1;
      bins[count++] = mbClass & 1;
    }
  }
  Bin(w, 27 + inc, 1);
  WriteBTypeBins(w, bins, count);
  if (mbClass < kMbB8x8) {
    SetBPartitions(r, mbClass);
  } else {
    // For B_8x8 the record's shapes and lists are input. Types 1 and 2 are 100 and 101, 3 to 6 are
    // 110 plus two bits, 7 to 10 are 1110 plus two bits, 11 and 12 are 1111 plus one. An 8x4
    // quadrant with both lists is type 8 and gives 111001.
    for (int q = 0; q < 4; ++q) {
      const int value = BSubMbType(r->predLists[q], r->partShape[q]);
      if (value == 0) {
        Bin(w, 36, 0);
        continue;
      }
      Bin(w, 36, 1);
      if (value <= 2) {
        Bin(w, 37, 0);
        Bin(w, 39, value - 1);
      } else if (value <= 6) {
        Bin(w, 37, 1);
        Bin(w, 38, 0);
        Bin(w, 39, ((value - 3) >> 1) & 1);
        Bin(w, 39, (value - 3) & 1);
      } else if (value <= 10) {
        Bin(w, 37, 1);
        Bin(w, 38, 1);
        Bin(w, 39, 0);
        Bin(w, 39, ((value - 7) >> 1) & 1);
        Bin(w, 39, (value - 7) & 1);
      } else {
        Bin(w, 37, 1);
        Bin(w, 38, 1);
        Bin(w, 39, 1);
        Bin(w, 39, value - 11);
      }
    }
  }
}

namespace {

// Prediction of one Intra_4x4 or Intra_8x8 mode from the cache, written into `cells`.
void WriteOneIntraMode(BitstreamWriter* w, int8_t* cache, int cell, int mode) {
  // The cache has five cells per row, so the cell above lies five back. A negative neighbour is
  // unavailable and makes DC, mode 2, the prediction.
  const int left = cache[cell - 1], top = cache[cell - 5];
  const int predicted = (left < 0 || top < 0) ? 2 : std::min(left, top);
  if (mode == predicted) {
    Bin(w, 68, 1);
    return;
  }
  Bin(w, 68, 0);
  // The predicted mode is already ruled out, so modes above it move down by one and nine modes fit
  // three bits, sent lowest first. With prediction 2, mode 5 becomes 4 and gives 0, 0, 1.
  const int rem = mode > predicted ? mode - 1 : mode;
  for (int b = 0; b < 3; ++b) Bin(w, 69, (rem >> b) & 1);
}

}  // namespace

void WriteIntra4x4PredModesCabac(BitstreamWriter* w, const MacroblockRecord* r, int8_t* cache) {
  for (int k = 0; k < 16; ++k) {
    const int raster = kBlkIdxToRaster[k];
    const int cell = CacheCell(raster & 3, raster >> 2);
    const int mode = r->intraPredModes[raster];
    WriteOneIntraMode(w, cache, cell, mode);
    cache[cell] = static_cast<int8_t>(mode);
  }
}

void WriteIntra8x8PredModesCabac(BitstreamWriter* w, const MacroblockRecord* r, int8_t* cache) {
  for (int b = 0; b < 4; ++b) {
    const int col = 2 * (b & 1), row = 2 * (b >> 1);
    const int cell = CacheCell(col, row);
    const int mode = r->intraPredModes[4 * row + col];
    WriteOneIntraMode(w, cache, cell, mode);
    // The mode fills the whole quadrant because later quadrants read its right and lower cells as
    // their neighbours.
    cache[cell] = cache[cell + 1] = cache[cell + 5] = cache[cell + 6] = static_cast<int8_t>(mode);
  }
}

void WriteIntraChromaPredModeCabac(BitstreamWriter* w, int ctxIdxInc, int mode) {
  Bin(w, 64 + ctxIdxInc, mode != 0);
  if (mode == 0) return;
  Bin(w, 67, mode != 1);
  if (mode == 1) return;
  Bin(w, 67, mode != 2);
}

void WriteCbpCabac(BitstreamWriter* w, int32_t cbpA, int32_t cbpB, int32_t cbp) {
  // Gives 1 where a bit is clear, since the standard raises the context for neighbours without
  // coded luma. `cbpA` is the left word and `cbpB` the top one: quadrant 0 looks at quadrant 1 on
  // the left and quadrant 2 above. An unavailable neighbour must add nothing to either the luma or
  // the chroma contexts, which takes a word of 15.
  const auto z = [](int32_t word, int bit) { return ((word >> bit) & 1) ^ 1; };
  Bin(w, 73 + z(cbpA, 1) + 2 * z(cbpB, 2), cbp & 1);
  Bin(w, 73 + z(cbp, 0) + 2 * z(cbpB, 3), (cbp >> 1) & 1);
  Bin(w, 73 + z(cbpA, 3) + 2 * z(cbp, 0), (cbp >> 2) & 1);
  Bin(w, 73 + z(cbp, 2) + 2 * z(cbp, 1), (cbp >> 3) & 1);
  const int chroma = cbp >> 4;
  Bin(w, 77 + (cbpA > 15) + 2 * (cbpB > 15), chroma != 0);
  if (chroma) Bin(w, 81 + ((cbpA & ~15) == 32) + 2 * ((cbpB & ~15) == 32), chroma == 2);
}

void WriteMbQpDeltaCabac(BitstreamWriter* w, int delta, int previousDelta) {
  // Signs are interleaved: 1, -1, 2, -2 become 1, 2, 3, 4. A delta of -2 is sent as 11110.
  const uint32_t mapped = delta > 0 ? 2 * delta - 1 : -2 * delta;
  Bin(w, 60 + (previousDelta != 0), mapped != 0);
  if (mapped == 0) return;
  for (uint32_t i = 1; i < mapped; ++i) Bin(w, i == 1 ? 62 : 63, 1);
  Bin(w, mapped == 1 ? 62 : 63, 0);
}

// Unary code: index 2 gives 110 in contexts 54 plus the increment, 58 and 59.
void WriteRefIdxCabac(BitstreamWriter* w, int ctxIdxInc, int refIdx) {
  Bin(w, 54 + ctxIdxInc, refIdx != 0);
  if (refIdx == 0) return;
  for (int i = 1; i < refIdx; ++i) Bin(w, i == 1 ? 58 : 59, 1);
  Bin(w, refIdx == 1 ? 58 : 59, 0);
}

namespace {

void WriteExpGolombBypass(BitstreamWriter* w, uint32_t value, int k) {
  // Each 1 takes off 2^k and widens the remainder by a bit. With k = 3, value 10 sends 1, leaves 2
  // with k = 4, then sends 0 and the bits 0010.
  while (value >= (1u << k)) {
    CabacEncodeBypass(w, 1);
    value -= 1u << k;
    ++k;
  }
  CabacEncodeBypass(w, 0);
  while (k--) CabacEncodeBypass(w, (value >> k) & 1);
}

void WriteMvdComponent(BitstreamWriter* w, int base, uint32_t sum, int mvd) {
  const uint32_t magnitude = static_cast<uint32_t>(std::abs(mvd));
  Bin(w, base + (sum < 3 ? 0 : sum <= 32 ? 1 : 2), magnitude != 0);
  if (magnitude == 0) return;
  // The prefix stops at nine ones, counting the bin above, and the rest goes to an Exp-Golomb
  // suffix. An mvd of -12 gives nine ones, then 0 and 011 for the remaining 3, then the sign bin
  // 1.
  const uint32_t ones = std::min<uint32_t>(magnitude - 1, 8);
  for (uint32_t k = 1; k <= ones; ++k) Bin(w, base + 2 + std::min<uint32_t>(k, 4), 1);
  if (magnitude < 9) {
    Bin(w, base + 2 + std::min<uint32_t>(ones + 1, 4), 0);
  } else {
    WriteExpGolombBypass(w, magnitude - 9, 3);
  }
  CabacEncodeBypass(w, mvd < 0);
}

// Offsets count 4x4 blocks in a grid four entries wide, starting at the partition's first block.
// Entries not listed keep their old values.
template <int... kOffsets>
void StoreAbsMvdAt(uint32_t* entry, uint32_t packed) {
  ((entry[kOffsets] = packed), ...);
}

// The entries of the 4x4 blocks right of and below the partition's first one that later mvds read.
constexpr AbsMvdStore StoreAbsMvd16x16 = StoreAbsMvdAt<3, 7, 11, 12, 13, 14, 15>;
constexpr AbsMvdStore StoreAbsMvd16x8 = StoreAbsMvdAt<3, 4, 5, 6, 7>;
constexpr AbsMvdStore StoreAbsMvd8x16 = StoreAbsMvdAt<1, 5, 9, 12, 13>;
constexpr AbsMvdStore StoreAbsMvd8x8 = StoreAbsMvdAt<1, 4, 5>;
constexpr AbsMvdStore StoreAbsMvd8x4 = StoreAbsMvdAt<0, 1>;
constexpr AbsMvdStore StoreAbsMvd4x8 = StoreAbsMvdAt<0, 4>;
constexpr AbsMvdStore StoreAbsMvd4x4 = StoreAbsMvdAt<0>;

}  // namespace

// Indexed by the shape code, so the order has to match the kPart constants. Entry 0 repeats the
// 16x16 routine.
const AbsMvdStore AbsMvdStoreTable[8] = {
    StoreAbsMvd16x16, StoreAbsMvd16x16, StoreAbsMvd16x8, StoreAbsMvd8x16,
    StoreAbsMvd8x8,   StoreAbsMvd8x4,   StoreAbsMvd4x8,  StoreAbsMvd4x4,
};

void WriteMvdCabac(BitstreamWriter* w, uint32_t sumAbsX, uint32_t sumAbsY, uint32_t* entry, MotionVector mvd,
                   int shape) {
  WriteMvdComponent(w, 40, sumAbsX, mvd.x);
  WriteMvdComponent(w, 47, sumAbsY, mvd.y);
  // Each magnitude is capped at 16 bits so that x cannot spill into y in the upper half. An mvd of
  // (-5, 3) is stored as 0x00030005.
  const uint32_t packed =
      (std::min<uint32_t>(std::abs(mvd.y), 0xffff) << 16) | std::min<uint32_t>(std::abs(mvd.x), 0xffff);
  AbsMvdStoreTable[shape](entry, packed);
}

void WriteLevelsCabac(BitstreamWriter* w, int ctxIdx, uint32_t value) {
  // The caller has already sent the bin for a magnitude above 1 and passes the magnitude minus 2.
  // Magnitude 20 passes 18: thirteen ones, then 5 for the suffix.
  const uint32_t ones = std::min<uint32_t>(value, 13);
  for (uint32_t i = 0; i < ones; ++i) Bin(w, ctxIdx, 1);
  if (value < 13) {
    Bin(w, ctxIdx, 0);
  } else {
    WriteExpGolombBypass(w, value - 13, 0);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Residual blocks

namespace {

struct BlockCategory {
  int16_t codedBlockFlag;  // -1: not coded (8x8 blocks)
  int16_t significant[2];  // frame, field
  int16_t last[2];
  int16_t level;
};

// Absolute context indices, one row per Category value in the same order. Frame and field
// macroblocks differ in the significance and last contexts but share those for the levels.
constexpr BlockCategory kCategories[6] = {
    {85, {105, 277}, {166, 338}, 227},   // Intra_16x16 DC
    {89, {120, 292}, {181, 353}, 237},   // Intra_16x16 AC
    {93, {134, 306}, {195, 367}, 247},   // luma 4x4
    {97, {149, 321}, {210, 382}, 257},   // chroma DC
    {101, {152, 324}, {213, 385}, 266},  // chroma AC
    {-1, {402, 436}, {417, 451}, 426},   // luma 8x8
};

enum Category {
  kCatLumaDc = 0,
  kCatLumaAc = 1,
  kCatLuma4x4 = 2,
  kCatChromaDc = 3,
  kCatChromaAc = 4,
  kCatLuma8x8 = 5
};

// A collected block: the levels in coding order (position 0 is the block's first coded position).
struct CollectedBlock {
  int32_t levels[64];
  int count;  // coded positions
  int last;   // highest significant position, -1 when none
};

// Reads the levels of positions first..first + count − 1 of the scan `scan` (indices into `base`, step
// `step` between raster elements), clearing them.
void Collect(int16_t* base, const uint8_t* scan, int first, int count, int step, CollectedBlock* b) {
  b->count = count;
  b->last = -1;
  for (int i = 0; i < count; ++i) {
    int16_t& level = base[step * scan[first + i]];
    b->levels[i] = level;
    level = 0;
    if (b->levels[i]) b->last = i;
  }
}

// Significance map and levels of a block whose coded_block_flag is 1.
void WriteBlockBody(BitstreamWriter* w, const CollectedBlock& b, int category, int fieldMode, int numC8x8) {
  const BlockCategory& cat = kCategories[category];
  const int significantBase = cat.significant[fieldMode], lastBase = cat.last[fieldMode];
  // The final position is not sent: if no earlier one was marked last, the decoder infers that it
  // is significant. This needs a block with at least one level, which the callers check.
  for (int i = 0; i < b.count - 1; ++i) {
    int sigInc = i, lastInc = i;
    if (category == kCatChromaDc) {
      sigInc = lastInc = std::min(i / numC8x8, 2);
    } else if (category == kCatLuma8x8) {
      sigInc = fieldMode ? h264::kSignificant8x8Field[i] : h264::kSignificant8x8Frame[i];
      lastInc = h264::kLastSignificant8x8[i];
    }
    const uint32_t significant = b.levels[i] != 0;
    Bin(w, significantBase + sigInc, significant);
    if (significant) {
      Bin(w, lastBase + lastInc, i == b.last);
      if (i == b.last) break;
    }
  }
  int equal1 = 0, greater1 = 0;
  const int cap = category == kCatChromaDc ? 3 : 4;
  // Levels go from the highest position down, and the contexts follow what was seen. For 1, -1, 3
  // the first bins use increments 1, 2 and 3; after the 3, the rest of the block uses 0.
  for (int i = b.last; i >= 0; --i) {
    const int32_t level = b.levels[i];
    if (level == 0) continue;
    const uint32_t magnitude = static_cast<uint32_t>(std::abs(level));
    const int inc0 = greater1 ? 0 : std::min(4, 1 + equal1);
    Bin(w, cat.level + inc0, magnitude > 1);
    if (magnitude > 1) {
      WriteLevelsCabac(w, cat.level + 5 + std::min(cap, greater1), magnitude - 2);
      ++greater1;
    } else {
      ++equal1;
    }
    CabacEncodeBypass(w, level < 0);
  }
}

// One block of categories 0 to 4: coded_block_flag, then the body. Returns the flag.
bool WriteBlock(BitstreamWriter* w, const CollectedBlock& b, int category, int ctxInc, int fieldMode,
                int numC8x8 = 1) {
  const bool coded = b.last >= 0;
  Bin(w, kCategories[category].codedBlockFlag + ctxInc, coded);
  if (coded) WriteBlockBody(w, b, category, fieldMode, numC8x8);
  return coded;
}

inline const uint8_t* Scan4x4(int fieldMode) {
  return fieldMode ? h264::kField4x4 : h264::kZigzag4x4;
}

inline int CacheInc(const uint8_t* cache, int cell) {
  return cache[cell - 1] + 2 * cache[cell - 5];
}

// Chroma DC slot order c0..c7 of clause 8.5.11.1 for 4:2:2 (entry (x, y) in slot 2y + x).
constexpr uint8_t kChromaDc422Slots[8] = {0, 2, 1, 4, 6, 3, 5, 7};
constexpr uint8_t kChromaDc420Slots[4] = {0, 1, 2, 3};

template <int kBlocks>
void WriteChromaDc(BitstreamWriter* w, MacroblockRecord* r, int incCb, int incCr, int fieldMode) {
  const uint8_t* slots = kBlocks == 8 ? kChromaDc422Slots : kChromaDc420Slots;
  int16_t* planes[2] = {r->cbLevels, r->crLevels};
  uint32_t* words[2] = {&r->cbfCb, &r->cbfCr};
  const int incs[2] = {incCb, incCr};
  // The slots become a scan of element 0 of each 16-level block.
  uint8_t scan[8];
  for (int i = 0; i < kBlocks; ++i) scan[i] = slots[i];
  for (int p = 0; p < 2; ++p) {
    CollectedBlock b;
    // A step of 16 reaches element 0 of each block, where the DC levels lie. The flag goes to bit
    // 16, above the bits of the AC blocks.
    Collect(planes[p], scan, 0, kBlocks, 16, &b);
    if (WriteBlock(w, b, kCatChromaDc, incs[p], fieldMode, kBlocks / 4)) *words[p] |= 1u << 16;
  }
}

template <int kBlocks>
void WriteChromaAc(BitstreamWriter* w, MacroblockRecord* r, uint8_t* cacheCb, uint8_t* cacheCr,
                   int fieldMode) {
  int16_t* planes[2] = {r->cbLevels, r->crLevels};
  uint32_t* words[2] = {&r->cbfCb, &r->cbfCr};
  uint8_t* caches[2] = {cacheCb, cacheCr};
  const uint8_t* scan = Scan4x4(fieldMode);
  for (int p = 0; p < 2; ++p) {
    for (int k = 0; k < kBlocks; ++k) {
      const int cell = CacheCell(k & 1, k >> 1);
      CollectedBlock b;
      Collect(planes[p] + 16 * k, scan, 1, 15, 1, &b);
      if (WriteBlock(w, b, kCatChromaAc, CacheInc(caches[p], cell), fieldMode)) {
        *words[p] |= 1u << k;
        caches[p][cell] = 1;
      }
    }
  }
}

}  // namespace

void WriteIntra16x16ResidualCabac(BitstreamWriter* w, MacroblockRecord* r, uint8_t* cache, int fieldMode) {
  // DC matrix entry (x, y) in slot 4y + x; the scan runs over the matrix.
  uint8_t scan[16];
  const uint8_t* matrixScan = Scan4x4(fieldMode);
  for (int i = 0; i < 16; ++i) scan[i] = matrixScan[i];
  CollectedBlock dc;
  Collect(r->lumaLevels, scan, 0, 16, 16, &dc);
  // Cell 0 is read as the DC flag's context increment, which the caller has to place there. The
  // word is assigned, not added to, as the mb_type writer has just cleared it.
  if (WriteBlock(w, dc, kCatLumaDc, cache[0], fieldMode)) r->cbfLuma = 1u << 16;
  if ((r->cbp & 15) == 0) return;
  const uint8_t* acScan = Scan4x4(fieldMode);
  for (int k = 0; k < 16; ++k) {
    const int raster = kBlkIdxToRaster[k];
    const int cell = CacheCell(raster & 3, raster >> 2);
    CollectedBlock b;
    Collect(r->lumaLevels + 16 * k, acScan, 1, 15, 1, &b);
    if (WriteBlock(w, b, kCatLumaAc, CacheInc(cache, cell), fieldMode)) {
      r->cbfLuma |= 1u << raster;
      cache[cell] = 1;
    }
  }
}

void WriteLuma4x4ResidualCabac(BitstreamWriter* w, MacroblockRecord* r, uint8_t* cache, int fieldMode) {
  const uint8_t* scan = Scan4x4(fieldMode);
  for (int k = 0; k < 16; ++k) {
    // A quadrant with a clear cbp bit sends nothing and its cache cells keep the caller's values,
    // so these must start at 0.
    if (!((r->cbp >> (k >> 2)) & 1)) continue;
    const int raster = kBlkIdxToRaster[k];
    const int cell = CacheCell(raster & 3, raster >> 2);
    CollectedBlock b;
    Collect(r->lumaLevels + 16 * k, scan, 0, 16, 1, &b);
    if (WriteBlock(w, b, kCatLuma4x4, CacheInc(cache, cell), fieldMode)) {
      r->cbfLuma |= 1u << raster;
      cache[cell] = 1;
    }
  }
}

void WriteLuma8x8ResidualCabac(BitstreamWriter* w, MacroblockRecord* r, int fieldMode) {
  const uint8_t* scan = fieldMode ? h264::kField8x8 : h264::kZigzag8x8;
  for (int q = 0; q < 4; ++q) {
    if (!((r->cbp >> q) & 1)) continue;
    const int first = 2 * (q & 1) + 8 * (q >> 1);
    // 8x8 blocks send no coded_block_flag here, so the whole quadrant is marked coded from its cbp
    // bit alone; quadrant 3 gives 0x33 << 10 = 0xCC00. A set bit promises the decoder a block
    // body, so cbp must not name a quadrant whose levels are all zero.
    r->cbfLuma |= (0x33u << first);
    CollectedBlock b;
    Collect(r->lumaLevels + 64 * q, scan, 0, 64, 1, &b);
    if (b.last >= 0) WriteBlockBody(w, b, kCatLuma8x8, fieldMode, 1);
  }
}

void WriteChromaDc420Cabac(BitstreamWriter* w, MacroblockRecord* r, int incCb, int incCr, int fieldMode) {
  WriteChromaDc<4>(w, r, incCb, incCr, fieldMode);
}
void WriteChromaDc422Cabac(BitstreamWriter* w, MacroblockRecord* r, int incCb, int incCr, int fieldMode) {
  WriteChromaDc<8>(w, r, incCb, incCr, fieldMode);
}
// The caches' left and top cells must be filled from the neighbours beforehand, as only the cells
// of this macroblock's own blocks are updated.
void WriteChromaAc420Cabac(BitstreamWriter* w, MacroblockRecord* r, uint8_t* cacheCb, uint8_t* cacheCr,
                           int fieldMode) {
  WriteChromaAc<4>(w, r, cacheCb, cacheCr, fieldMode);
}
void WriteChromaAc422Cabac(BitstreamWriter* w, MacroblockRecord* r, uint8_t* cacheCb, uint8_t* cacheCr,
                           int fieldMode) {
  WriteChromaAc<8>(w, r, cacheCb, cacheCr, fieldMode);
}

}  // namespace tvh::reencode
