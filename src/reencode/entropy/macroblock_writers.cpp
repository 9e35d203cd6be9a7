/*
 * Writes the part of a macroblock that follows its type: prediction modes or references and vector
 * differences, coded_block_pattern, QP delta and residual. MacroblockWriterTable picks a writer by
 * entropy mode, constrained intra prediction and macroblock class; the writer takes the bitstream,
 * neighbours and QP state from the context and the data from the record. Each writer also brings
 * the record into the state that later macroblocks read as their left or top neighbour: reference
 * ids, coefficient counts or absolute vector differences, coded-block words and cbp. Macroblocks
 * therefore have to be written in coding order, with the neighbour pointers of the context set
 * beforehand. In CABAC, prevQpDelta carries the last QP delta from one call to the next.
 */
#include "reencode/entropy/macroblock_writers.h"

#include <cstring>

#include "reencode/entropy/cabac_coders.h"
#include "reencode/entropy/cavlc_coders.h"
#include "reencode/entropy/mv_prediction.h"

namespace tvh::reencode {

namespace {

// Bits 0 to 15 stand for the 4x4 blocks in raster order and bit 16 for the DC block, the layout
// that the cache builders and DcInc read.
constexpr uint32_t kAllCoded = 0x1ffff;

// A field macroblock of a frame and any macroblock of a field picture use the field scans alike.
inline int FieldMode(const MacroblockRecord* r, int fieldPicture) {
  return (r->fieldFlag || fieldPicture) ? 1 : 0;
}

inline bool Is422(const MacroblockCodingContext* c) {
  return c->chromaFormat == 2;
}

inline int ChromaRows(const MacroblockCodingContext* c) {
  return Is422(c) ? 4 : 2;  // 4x4 block rows of a chroma component
}

// ----- CAVLC total-coefficient caches

void PresetOwnCells(MacroblockRecord* r, int chromaRows, int8_t value) {
  // Fills the cells of this macroblock and leaves the neighbour cells alone. Callers pass 1 ahead
  // of the residual or where there is none, and 33 for I_PCM, so a block that no residual coder
  // visits still has a defined count for its neighbours.
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) r->nzCache[0][CacheCell(col, row)] = value;
  }
  for (int p = 1; p < 3; ++p) {
    for (int row = 0; row < chromaRows; ++row) {
      for (int col = 0; col < 2; ++col) r->nzCache[p][CacheCell(col, row)] = value;
    }
  }
}

// Brings in the cells that border this macroblock: column 3 of the left one and row 3 of the top
// one. Both pointers are read directly, so they must point at a record even at a slice or picture
// edge.
void CopyLumaNeighbourCells(MacroblockRecord* r, const MacroblockCodingContext* c) {
  for (int k = 0; k < 4; ++k) {
    r->nzCache[0][CacheCell(-1, k)] = c->nbLeft->nzCache[0][CacheCell(3, k)];
    r->nzCache[0][CacheCell(k, -1)] = c->nbTop->nzCache[0][CacheCell(k, 3)];
  }
}

void CopyChromaNeighbourCells(MacroblockRecord* r, const MacroblockCodingContext* c, int chromaRows) {
  for (int p = 1; p < 3; ++p) {
    // A chroma component is two blocks wide, so the left neighbour gives its column 1.
    for (int row = 0; row < chromaRows; ++row)
      r->nzCache[p][CacheCell(-1, row)] = c->nbLeft->nzCache[p][CacheCell(1, row)];
    // The bottom row of the top neighbour depends on the format: row 1 in 4:2:0, row 3 in 4:2:2.
    for (int col = 0; col < 2; ++col)
      r->nzCache[p][CacheCell(col, -1)] = c->nbTop->nzCache[p][CacheCell(col, chromaRows - 1)];
  }
}

// ----- CABAC coded-block-flag caches

void BuildLumaCbfCache(const MacroblockCodingContext* c, uint8_t* cache) {
  // The coders read the neighbours' flags from this 25-entry cache, whose own cells start at zero.
  std::memset(cache, 0, 25);
  for (int k = 0; k < 4; ++k) {
    // The bottom row of the top macroblock is bits 12 to 15 of its word; the right column of the
    // left one is bits 3, 7, 11 and 15.
    cache[CacheCell(k, -1)] = (c->nbTop->cbfLuma >> (12 + k)) & 1;
    cache[CacheCell(-1, k)] = (c->nbLeft->cbfLuma >> (3 + 4 * k)) & 1;
  }
}

// Chroma words hold two blocks a row. From the top come the last two blocks, bits 2 and 3 in 4:2:0
// or 6 and 7 in 4:2:2; from the left come the odd bits, 1 and 3, and in 4:2:2 also 5 and 7.
void BuildChromaCbfCache(uint32_t left, uint32_t top, int chromaRows, uint8_t* cache) {
  std::memset(cache, 0, 25);
  for (int col = 0; col < 2; ++col) cache[CacheCell(col, -1)] = (top >> (2 * (chromaRows - 1) + col)) & 1;
  for (int row = 0; row < chromaRows; ++row) cache[CacheCell(-1, row)] = (left >> (2 * row + 1)) & 1;
}

// Context increment of a DC coded_block_flag, from 0 to 3: the left neighbour counts 1 and the top
// one 2. With DC coded in the top macroblock alone the result is 2.
inline int DcInc(uint32_t left, uint32_t top) {
  return static_cast<int>(((left >> 16) & 1) + 2 * ((top >> 16) & 1));
}

// The chroma part of cbp is its value above the four luma bits: below 16 nothing is sent, from 16
// the DC blocks, and from 32 the AC blocks too. A cbp of 21 (16 + 5) thus stops after the DC
// blocks.
template <bool kIs422>
void WriteChromaCabac(BitstreamWriter* w, MacroblockRecord* r, const MacroblockCodingContext* c,
                      int fieldMode) {
  if (r->cbp < 16) return;
  const MacroblockRecord *a = c->nbLeft, *b = c->nbTop;
  if constexpr (kIs422) {
    WriteChromaDc422Cabac(w, r, DcInc(a->cbfCb, b->cbfCb), DcInc(a->cbfCr, b->cbfCr), fieldMode);
  } else {
    WriteChromaDc420Cabac(w, r, DcInc(a->cbfCb, b->cbfCb), DcInc(a->cbfCr, b->cbfCr), fieldMode);
  }
  if (r->cbp < 32) return;
  uint8_t cacheCb[25], cacheCr[25];
  constexpr int kRows = kIs422 ? 4 : 2;
  // Cb and Cr have separate coded-block words, so each needs its own cache.
  BuildChromaCbfCache(a->cbfCb, b->cbfCb, kRows, cacheCb);
  BuildChromaCbfCache(a->cbfCr, b->cbfCr, kRows, cacheCr);
  if constexpr (kIs422) {
    WriteChromaAc422Cabac(w, r, cacheCb, cacheCr, fieldMode);
  } else {
    WriteChromaAc420Cabac(w, r, cacheCb, cacheCr, fieldMode);
  }
}

// Follows the same cbp thresholds as the CABAC variant. The own cells must have been preset by the
// caller, since a return before the AC blocks leaves them as they are for the neighbours.
template <bool kIs422>
void WriteChromaCavlc(BitstreamWriter* w, MacroblockRecord* r, const MacroblockCodingContext* c,
                      int fieldMode) {
  if (r->cbp < 16) return;
  if constexpr (kIs422) {
    WriteChromaDc422Cavlc(w, r);
  } else {
    WriteChromaDc420Cavlc(w, r);
  }
  if (r->cbp < 32) return;
  // The DC coders take no neighbour counts, so the border cells are filled just before the AC
  // blocks that need them.
  CopyChromaNeighbourCells(r, c, kIs422 ? 4 : 2);
  if constexpr (kIs422) {
    WriteChromaAc422Cavlc(w, r, fieldMode);
  } else {
    WriteChromaAc420Cavlc(w, r, fieldMode);
  }
}

// Sends the QP delta unconditionally, so the caller must come here with a non-zero cbp or the
// stream gets an element that a decoder does not expect. It leaves prevQpDelta of the context to
// the caller.
template <bool kIs422>
void ResidualCabac(BitstreamWriter* w, MacroblockRecord* r, MacroblockCodingContext* c, int qpDelta,
                   int fieldPicture, int previousQpDelta) {
  const int fieldMode = FieldMode(r, fieldPicture);
  WriteMbQpDeltaCabac(w, qpDelta, previousQpDelta);
  if (r->transform8x8) {
    // No flag cache is built for 8x8 blocks: outside 4:4:4 the standard sends no coded_block_flag
    // for them.
    WriteLuma8x8ResidualCabac(w, r, fieldMode);
  } else {
    uint8_t cache[25];
    BuildLumaCbfCache(c, cache);
    WriteLuma4x4ResidualCabac(w, r, cache, fieldMode);
  }
  WriteChromaCabac<kIs422>(w, r, c, fieldMode);
}

template <bool kIs422>
void ResidualCavlc(BitstreamWriter* w, MacroblockRecord* r, MacroblockCodingContext* c, int qpDelta,
                   int fieldPicture) {
  // The preset comes before the test of cbp, because a macroblock without residual must also leave
  // counts for its right and lower neighbours. It then ends without a QP delta, which the syntax
  // omits when cbp is 0.
  PresetOwnCells(r, kIs422 ? 4 : 2, 1);
  if (r->cbp == 0) return;
  const int fieldMode = FieldMode(r, fieldPicture);
  WriteMbQpDeltaCavlc(w, qpDelta);
  // Must precede the luma coders, which choose their code tables from the counts of the left and
  // top blocks.
  CopyLumaNeighbourCells(r, c);
  if (r->transform8x8) {
    WriteLuma8x8ResidualCavlc(w, r, fieldMode);
  } else {
    WriteLuma4x4ResidualCavlc(w, r, fieldMode);
  }
  WriteChromaCavlc<kIs422>(w, r, c, fieldMode);
}

// Sends raw samples from the byte boundary on: 256 luma, then Cb and Cr with 64 samples each in
// 4:2:0 or 128 in 4:2:2. The level arrays hold the samples here and are zeroed while being read,
// so a second call on the same record would send zeros.
template <bool kIs422>
void PcmSamples(BitstreamWriter* w, MacroblockRecord* r, const MacroblockCodingContext* c) {
  AlignZero(w);
  for (int k = 0; k < 256; ++k) {
    // The cast to unsigned keeps the 16-bit value from being sign-extended when it is widened for
    // PutBits.
    PutBits(w, static_cast<uint16_t>(r->lumaLevels[k]), c->bitDepthLuma);
    r->lumaLevels[k] = 0;
  }
  constexpr int kRows = kIs422 ? 16 : 8;
  for (int16_t* plane : {r->cbLevels, r->crLevels}) {
    for (int y = 0; y < kRows; ++y) {
      for (int x = 0; x < 8; ++x) {
        // Chroma rows are 8 samples wide but lie 16 entries apart in the level arrays: sample (3,
        // 2) is entry 35.
        PutBits(w, static_cast<uint16_t>(plane[16 * y + x]), c->bitDepthChroma);
        plane[16 * y + x] = 0;
      }
    }
  }
}

// ----- record updates

void SetNoReference(MotionRecord* m, int quadrant) {
  // Vectors are stored per 4x4 block in raster order, so the blocks of a quadrant are its first
  // one plus 0, 1, 4 and 5. For quadrant 3 the first is 2 + 8 = 10, which gives blocks 10, 11, 14
  // and 15.
  m->refs[quadrant] = {kRefUnused, kNoRefPicId};
  const int first = 2 * (quadrant & 1) + 8 * (quadrant >> 1);
  for (int k : {0, 1, 4, 5}) m->mv[first + k] = {0, 0};
}

// An intra macroblock has no motion. Resetting both lists keeps stale references and vectors in
// the record from being taken for its own by later inter prediction.
void SetIntraMotion(MacroblockRecord* r) {
  for (auto& m : r->motion) {
    for (int q = 0; q < 4; ++q) SetNoReference(&m, q);
  }
}

// The stored absolute differences choose the CABAC contexts of the neighbours' mvd, so a
// macroblock that sends none has to leave zeros. The CAVLC writers do not need this.
void ClearAbsMvd(MacroblockRecord* r, int list) {
  for (auto& v : r->absMvd[list]) v = 0;
}
void ClearAbsMvdQuadrant(MacroblockRecord* r, int list, int quadrant) {
  const int first = 2 * (quadrant & 1) + 8 * (quadrant >> 1);
  for (int k : {0, 1, 4, 5}) r->absMvd[list][first + k] = 0;
}

// listKind is the index of the first list of a pair, and list 0 or 1 is added to it; the reference
// tables of the context are indexed the same way.
inline int ActiveRefs(const MacroblockCodingContext* c, int list) {
  return c->numRefActive[c->listKind + list];
}

// Refreshes a quadrant's reference picture id from its reference index.
void RefreshRefPicId(const MacroblockCodingContext* c, MotionRecord* m, int list, int quadrant) {
  // A negative index means no reference and must not reach the table lookup. The index has to be
  // valid for the pair of lists that listKind selects.
  const int8_t ref = m->refs[quadrant].refIdx;
  m->refs[quadrant].refPicId = ref >= 0 ? c->refs[c->listKind + list][ref].refPicId : kNoRefPicId;
}

// ----- inter macroblocks

// The partitions of a macroblock: count, the first quadrant and the quadrants of each.
struct PartitionLayout {
  int count;
  int shape;
  // Just the first entry of each row is filled and read; the other three are zero.
  uint8_t quadrants[4][4];  // per partition, a mask of quadrants in bits 0 to 3
};

// Quadrants count in raster order, so 16x8 splits into 0x3 (top, 0 and 1) and 0xc (bottom, 2 and
// 3), and 8x16 into 0x5 (left, 0 and 2) and 0xa (right, 1 and 3). Any other shape gives four
// single quadrants, which makes the partition number equal to the quadrant number.
PartitionLayout LayoutOf(int shape) {
  switch (shape) {
    case kPart16x16:
      return {1, kPart16x16, {{0xf}}};
    case kPart16x8:
      return {2, kPart16x8, {{0x3}, {0xc}}};
    case kPart8x16:
      return {2, kPart8x16, {{0x5}, {0xa}}};
    default:
      return {4, kPart8x8, {{0x1}, {0x2}, {0x4}, {0x8}}};
  }
}
// Finds the lowest set bit: 0xc gives 2 and 0xa gives 1. The mask must not be empty, as 0 would
// also give 3.
inline int FirstQuadrant(uint8_t mask) {
  return mask & 1 ? 0 : mask & 2 ? 1 : mask & 4 ? 2 : 3;
}

// ctxIdxInc of ref_idx for the partition whose top-left 4x4 block is at (x, y).
int RefIdxInc(const MacroblockCodingContext* c, const MacroblockRecord* r, int list, int x, int y) {
  // A neighbour counts when its index is above 0 and was really sent; a direct partition has an
  // inferred index, which the standard treats as 0 here.
  const auto cond = [&](const MacroblockRecord* n, int quadrant) {
    return n->motion[list].refs[quadrant].refIdx > 0 && n->partShape[quadrant] != kPartDirect ? 1 : 0;
  };
  // At the left or top edge the neighbour is another macroblock, otherwise an earlier quadrant of
  // this one. For (8, 8), a looks at quadrant 2 and b at quadrant 1 of the record; for (0, 8), a
  // looks at quadrant 3 of the left macroblock and b at quadrant 0 of this one.
  const int a = x == 0 ? cond(c->nbLeft, y < 8 ? 1 : 3) : cond(r, 2 * (y >> 3) + ((x - 1) >> 3));
  const int b = y == 0 ? cond(c->nbTop, x < 8 ? 2 : 3) : cond(r, 2 * ((y - 1) >> 3) + (x >> 3));
  return a + 2 * b;
}

// transform_size_8x8_flag is sent when luma is coded, cbp8x8Mask is set and no partition is
// smaller than 8x8. A cbp of 32 has chroma alone and gives no flag. Direct partitions qualify just
// where direct8x8Pattern is non-zero.
bool TransformFlagAllowed(const MacroblockCodingContext* c, const MacroblockRecord* r) {
  if ((r->cbp & 15) == 0 || c->cbp8x8Mask == 0) return false;
  switch (r->mbClass) {
    case kMbBDirect16x16:
      return c->direct8x8Pattern != 0;
    case kMbP8x8:
    case kMbP8x8Ref0:
      for (int q = 0; q < 4; ++q) {
        if (r->partShape[q] != kPart8x8) return false;
      }
      return true;
    case kMbB8x8:
      for (int q = 0; q < 4; ++q) {
        if (r->partShape[q] != kPart8x8 && !(r->partShape[q] == kPartDirect && c->direct8x8Pattern))
          return false;
      }
      return true;
    default:
      return true;
  }
}

template <bool kCabac>
void WriteResidualTail(MacroblockCodingContext* c, MacroblockRecord* r) {
  BitstreamWriter* w = c->writer;
  // The delta is the low byte of qpState read as signed: a low byte of 0xfe means -2.
  const int delta = static_cast<int8_t>(c->qpState);
  if constexpr (kCabac) {
    if (r->cbp != 0) {
      if (Is422(c)) {
        ResidualCabac<true>(w, r, c, delta, c->fieldPicture, c->prevQpDelta);
      } else {
        ResidualCabac<false>(w, r, c, delta, c->fieldPicture, c->prevQpDelta);
      }
      // Stored after the residual is written, because the context for this delta depends on the
      // previous one. A macroblock that sends no delta sets it to 0, as the standard requires for
      // the next macroblock's context.
      c->prevQpDelta = static_cast<int8_t>(delta);
    } else {
      c->prevQpDelta = 0;
    }
  } else {
    // No test of cbp here, unlike in CABAC: ResidualCavlc has to run for cbp 0 as well to preset
    // the counts.
    if (Is422(c)) {
      ResidualCavlc<true>(w, r, c, delta, c->fieldPicture);
    } else {
      ResidualCavlc<false>(w, r, c, delta, c->fieldPicture);
    }
  }
}

// Keeps the order of the syntax: cbp, the transform flag for non-intra macroblocks, then QP delta
// and residual. For I_NxN, intraRow is true: the transform size is not sent here and the value in
// the record stays.
template <bool kCabac>
void WriteCbpAndResidual(MacroblockCodingContext* c, MacroblockRecord* r, bool intraRow) {
  BitstreamWriter* w = c->writer;
  if constexpr (kCabac) {
    // The neighbours' cbp selects the contexts, so every writer must leave the right cbp in its
    // record even where none was sent.
    WriteCbpCabac(w, c->nbLeft->cbp, c->nbTop->cbp, r->cbp);
  } else {
    WriteCbpCavlc(w, intraRow ? 0 : 1, r->cbp);
  }
  if (!intraRow && TransformFlagAllowed(c, r)) {
    if constexpr (kCabac) {
      WriteTransformSize8x8FlagCabac(w, c, r->transform8x8);
    } else {
      PutBit(w, r->transform8x8);
    }
  } else if (!intraRow) {
    // A decoder infers 0 when the flag is absent, and the residual writer below picks its block
    // size from this field.
    r->transform8x8 = 0;
  }
  WriteResidualTail<kCabac>(c, r);
}

// Inter macroblocks of every class but the direct and skipped ones.
template <bool kCabac, bool kExplicitRefs>
void WriteInterMacroblock(MacroblockCodingContext* c, MacroblockRecord* r) {
  BitstreamWriter* w = c->writer;
  // For 8x8 classes partShape holds the sub-partition of each quadrant, so it cannot give the
  // layout; for the others entry 0 is the shape of the whole macroblock.
  const bool subPartitioned = r->mbClass == kMbB8x8 || r->mbClass == kMbP8x8 || r->mbClass == kMbP8x8Ref0;
  const PartitionLayout layout = LayoutOf(subPartitioned ? int{kPart8x8} : int{r->partShape[0]});
  // References of the record: the ids of the used lists, no reference for the others.
  for (int list = 0; list < 2; ++list) {
    MotionRecord* m = &r->motion[list];
    for (int q = 0; q < 4; ++q) {
      // A direct quadrant uses its inferred references whatever predLists says, so this test comes
      // first and keeps the index, renewing just the id.
      if (subPartitioned && r->partShape[q] == kPartDirect) {
        RefreshRefPicId(c, m, list, q);
      } else if (r->predLists[q] & (1 << list)) {
        // P_8x8ref0 sends no indices and a decoder takes them as 0, so the record must say the
        // same before the id is looked up.
        if (!kExplicitRefs) m->refs[q].refIdx = 0;
        RefreshRefPicId(c, m, list, q);
      } else {
        SetNoReference(m, q);
      }
    }
  }
  // All quadrants of a partition share their lists, so the first one answers for it. Direct
  // quadrants are left out, since they have neither ref_idx nor mvd in the stream.
  const auto usesList = [&](int p, int list) {
    const int q = FirstQuadrant(layout.quadrants[p][0]);
    return (r->predLists[q] & (1 << list)) && !(subPartitioned && r->partShape[q] == kPartDirect);
  };
  if (kExplicitRefs) {
    for (int list = 0; list < 2; ++list) {
      const int active = ActiveRefs(c, list);
      // With a single active reference the index can only be 0, and the syntax leaves it out.
      if (active <= 1) continue;
      for (int p = 0; p < layout.count; ++p) {
        if (!usesList(p, list)) continue;
        const int q = FirstQuadrant(layout.quadrants[p][0]);
        const int ref = r->motion[list].refs[q].refIdx;
        if constexpr (kCabac) {
          // The quadrant becomes the luma position of its corner: quadrant 2 gives (0, 8). The
          // contexts read indices of this same record, which is why the references were completed
          // for both lists first.
          WriteRefIdxCabac(w, RefIdxInc(c, r, list, 8 * (q & 1), 8 * (q >> 1)), ref);
        } else {
          // The code depends on the largest possible index: with two active references it is 1 and
          // the index takes a single bit.
          WriteRefIdxCavlc(w, active - 1, ref);
        }
      }
    }
  }
  // A second pass over the lists, because the syntax puts the indices of both lists before the
  // first vector difference.
  for (int list = 0; list < 2; ++list) {
    if constexpr (kCabac) {
      // Entries that no partition of this list fills are zero for the neighbours.
      for (int q = 0; q < 4; ++q) {
        if (!(r->predLists[q] & (1 << list)) || (subPartitioned && r->partShape[q] == kPartDirect))
          ClearAbsMvdQuadrant(r, list, q);
      }
    }
    for (int p = 0; p < layout.count; ++p) {
      if (!usesList(p, list)) continue;
      if (subPartitioned) {
        // The layout is four single quadrants here, so p serves as the quadrant number, and its
        // sub-partition shape selects the writer.
        const auto& table = kCabac ? SubMvdWriterTableCabac : SubMvdWriterTableCavlc;
        table[p][r->partShape[p]](w, c, list, r);
      } else if constexpr (kCabac) {
        WriteMvdPartitionCabac(w, c, list, r, layout.shape, p);
      } else {
        WriteMvdPartitionCavlc(w, c, list, r, layout.shape, p);
      }
    }
  }
  WriteCbpAndResidual<kCabac>(c, r, false);
}

// B_Direct_16x16 and B_Skip.
template <bool kCabac>
void WriteDirectMacroblock(MacroblockCodingContext* c, MacroblockRecord* r) {
  // Direct prediction sends no indices or vectors; the record must already hold the derived ones,
  // and just the picture ids are looked up.
  for (int list = 0; list < 2; ++list) {
    for (int q = 0; q < 4; ++q) RefreshRefPicId(c, &r->motion[list], list, q);
  }
  // If no residual follows, neighbours must see every block as not coded.
  r->cbfLuma = r->cbfCb = r->cbfCr = 0;
  if constexpr (kCabac) {
    ClearAbsMvd(r, 0);
    ClearAbsMvd(r, 1);
  } else {
    PresetOwnCells(r, ChromaRows(c), 1);
  }
  // This separates B_Skip from B_Direct_16x16: a skipped macroblock writes no bits here, and its
  // cbp, transform size and previous delta become the values a decoder infers.
  if (!r->coded) {
    if constexpr (kCabac) c->prevQpDelta = 0;
    r->cbp = 0;
    r->transform8x8 = 0;
    return;
  }
  WriteCbpAndResidual<kCabac>(c, r, false);
}

// Writes no bits; it just sets the record to what P_Skip implies: one 16x16 partition from index 0
// of list 0 (predLists 1 is bit 0). The list 0 vectors are not touched, so they must be in the
// record already.
template <bool kCabac>
void WritePSkip(MacroblockCodingContext* c, MacroblockRecord* r) {
  for (int q = 0; q < 4; ++q) {
    r->partShape[q] = 0;
    r->predLists[q] = 1;
    r->motion[0].refs[q] = {0, c->refs[c->listKind][0].refPicId};
    SetNoReference(&r->motion[1], q);
  }
  r->cbp = 0;
  r->transform8x8 = 0;
  r->cbfLuma = r->cbfCb = r->cbfCr = 0;
  if constexpr (kCabac) {
    // List 0 is enough, since P macroblocks send no list 1 differences.
    ClearAbsMvd(r, 0);
    c->prevQpDelta = 0;
  } else {
    PresetOwnCells(r, ChromaRows(c), 1);
  }
}

// ----- intra macroblocks

// The mode a neighbouring 4x4 block (raster `block` of `n`) offers to the prediction of clauses 8.3.1.1
// and 8.3.2.1: -1 where its macroblock is not available, or is inter under constrained intra prediction;
// else its stored mode, which is 2 (DC) for every class but I_NxN.
template <bool kConstrained>
int8_t NeighbourMode(const MacroblockCodingContext* c, const MacroblockRecord* n, int block) {
  if (n == nullptr || n == c->unavailable || (kConstrained && !IsIntraClass(n->mbClass))) return -1;
  return n->intraPredModes[block];
}

// The cache's left column and top row. Left of 4x4 row k lies the block that holds the sample beside the
// row's first line (clause 6.4.11.4): in MBAFF frames the macroblock and row that Table 6-4 names, which
// beside a pair of the other field decoding flag is not the same macroblock for every row. For an 8x8
// block that is the 4x4 block the standard names for an Intra 4x4 neighbour, n = 1 or, for luma8x8BlkIdx
// 2 of a frame macroblock beside a field pair, n = 3 (clause 8.3.2.1); an Intra 8x8 neighbour repeats its
// modes in its four entries.
template <bool kConstrained>
void BuildModeCache(const MacroblockCodingContext* c, int8_t* cache) {
  std::memset(cache, 0, 25);
  for (int k = 0; k < 4; ++k) {
    // Blocks 12 to 15 are the bottom row of the top macroblock.
    cache[CacheCell(k, -1)] = NeighbourMode<kConstrained>(c, c->nbTop, 12 + k);
    if (c->mbaffFrame) {
      // Entry 4 * k describes the first luma line of 4x4 row k. Its row within the left macroblock
      // is reduced to a 4x4 row, and 3 picks the right column: row 9 gives 4 * 2 + 3 = block 11.
      const NeighbourBlock& left = c->mbaffLeft[4 * k];
      cache[CacheCell(-1, k)] = NeighbourMode<kConstrained>(c, left.record, 4 * (left.row >> 2) + 3);
    } else {
      cache[CacheCell(-1, k)] = NeighbourMode<kConstrained>(c, c->nbLeft, 4 * k + 3);
    }
  }
}

// Counts the neighbours whose chroma mode is not 0 (DC), giving 0 to 2. A record without a chroma
// mode must therefore hold 0 in this field.
inline int ChromaModeInc(const MacroblockCodingContext* c) {
  return (c->nbLeft->intraChromaPredMode != 0) + (c->nbTop->intraChromaPredMode != 0);
}

// Sends the luma modes, the chroma mode, then cbp and residual. The template fixes the transform
// size and whether inter neighbours count as unavailable, so the table entry must fit the class in
// the record.
template <bool kCabac, bool kConstrained, bool k8x8>
void WriteINxN(MacroblockCodingContext* c, MacroblockRecord* r) {
  BitstreamWriter* w = c->writer;
  SetIntraMotion(r);
  if constexpr (kCabac) {
    ClearAbsMvd(r, 0);
    ClearAbsMvd(r, 1);
  }
  r->transform8x8 = k8x8 ? 1 : 0;
  int8_t cache[25];
  BuildModeCache<kConstrained>(c, cache);
  if constexpr (kCabac) {
    if (k8x8) {
      WriteIntra8x8PredModesCabac(w, r, cache);
    } else {
      WriteIntra4x4PredModesCabac(w, r, cache);
    }
    WriteIntraChromaPredModeCabac(w, ChromaModeInc(c), r->intraChromaPredMode);
  } else {
    if (k8x8) {
      WriteIntra8x8PredModesCavlc(w, r, cache);
    } else {
      WriteIntra4x4PredModesCavlc(w, r, cache);
    }
    WriteIntraChromaPredModeCavlc(w, r);
  }
  WriteCbpAndResidual<kCabac>(c, r, true);
}

// Does not go through WriteCbpAndResidual, because mb_type of I_16x16 already carries the cbp. For
// the same reason the QP delta is sent even when cbp is 0: the luma DC block is present in any
// case.
template <bool kCabac>
void WriteI16x16(MacroblockCodingContext* c, MacroblockRecord* r) {
  BitstreamWriter* w = c->writer;
  SetIntraMotion(r);
  r->transform8x8 = 0;
  const int delta = static_cast<int8_t>(c->qpState);
  const int fieldMode = FieldMode(r, c->fieldPicture);
  if constexpr (kCabac) {
    ClearAbsMvd(r, 0);
    ClearAbsMvd(r, 1);
    WriteIntraChromaPredModeCabac(w, ChromaModeInc(c), r->intraChromaPredMode);
    WriteMbQpDeltaCabac(w, delta, c->prevQpDelta);
    c->prevQpDelta = static_cast<int8_t>(delta);
    uint8_t cache[25];
    BuildLumaCbfCache(c, cache);
    // Entry 0 passes the context increment of the luma DC flag to the coder. It must be set after
    // BuildLumaCbfCache, which clears the whole cache.
    cache[0] = static_cast<uint8_t>(DcInc(c->nbLeft->cbfLuma, c->nbTop->cbfLuma));
    WriteIntra16x16ResidualCabac(w, r, cache, fieldMode);
    if (Is422(c)) {
      WriteChromaCabac<true>(w, r, c, fieldMode);
    } else {
      WriteChromaCabac<false>(w, r, c, fieldMode);
    }
  } else {
    WriteIntraChromaPredModeCavlc(w, r);
    WriteMbQpDeltaCavlc(w, delta);
    // The preset must come before the coders, which put the real counts into these cells.
    PresetOwnCells(r, ChromaRows(c), 1);
    CopyLumaNeighbourCells(r, c);
    WriteIntra16x16ResidualCavlc(w, r, fieldMode);
    if (Is422(c)) {
      WriteChromaCavlc<true>(w, r, c, fieldMode);
    } else {
      WriteChromaCavlc<false>(w, r, c, fieldMode);
    }
  }
}

template <bool kCabac>
void WriteIPcm(MacroblockCodingContext* c, MacroblockRecord* r) {
  BitstreamWriter* w = c->writer;
  SetIntraMotion(r);
  if constexpr (kCabac) PutBit(w, 1);  // the last bit of the arithmetic code's flush
  // The samples start with zero bits up to the byte boundary, so the flush bit above has to be out
  // before this call.
  if (Is422(c)) {
    WritePcmSamples422(w, r, c);
  } else {
    WritePcmSamples420(w, r, c);
  }
  // No cbp is sent for I_PCM, but neighbours treat it as fully coded: 47 is 15 for all four luma
  // quadrants plus 32 for chroma with AC.
  r->cbp = 47;
  r->transform8x8 = 0;
  r->cbfLuma = r->cbfCb = r->cbfCr = kAllCoded;
  if constexpr (kCabac) {
    // The samples bypass the arithmetic coder, so it has to be started afresh after them, before
    // the next macroblock is coded.
    CabacStart(w);
    ClearAbsMvd(r, 0);
    ClearAbsMvd(r, 1);
    c->prevQpDelta = 0;
  } else {
    // The standard counts 16 coefficients in each I_PCM block, so the cells get a different value
    // from the 1 of an empty block.
    PresetOwnCells(r, ChromaRows(c), 33);
  }
}

// Stands in the table for classes without a writer, so that a lookup gives a callable function and
// not a null pointer.
void WriteMacroblockNop(MacroblockCodingContext*, MacroblockRecord*) {}

// The writers by name: macroblock type after the entropy mode.
constexpr MacroblockWriter WriteMbCavlc_B_Direct_16x16 = WriteDirectMacroblock<false>;
constexpr MacroblockWriter WriteMbCabac_B_Direct_16x16 = WriteDirectMacroblock<true>;
// The inter names below share few instantiations: lists, shapes and sub-partitions are read from
// the record at run time, so just the entropy mode and explicit references differ.
constexpr MacroblockWriter WriteMbCavlc_B_L0_16x16 = WriteInterMacroblock<false, true>;
constexpr MacroblockWriter WriteMbCabac_B_L0_16x16 = WriteInterMacroblock<true, true>;
constexpr MacroblockWriter WriteMbCavlc_B_L1_16x16 = WriteInterMacroblock<false, true>;
constexpr MacroblockWriter WriteMbCabac_B_L1_16x16 = WriteInterMacroblock<true, true>;
constexpr MacroblockWriter WriteMbCavlc_B_Bi_16x16 = WriteInterMacroblock<false, true>;
constexpr MacroblockWriter WriteMbCabac_B_Bi_16x16 = WriteInterMacroblock<true, true>;
constexpr MacroblockWriter WriteMbCavlc_B_L0_L0_16x8 = WriteInterMacroblock<false, true>;
constexpr MacroblockWriter WriteMbCabac_B_L0_L0_16x8 = WriteInterMacroblock<true, true>;
constexpr MacroblockWriter WriteMbCavlc_B_L0_L0_8x16 = WriteInterMacroblock<false, true>;
constexpr MacroblockWriter WriteMbCabac_B_L0_L0_8x16 = WriteInterMacroblock<true, true>;
constexpr MacroblockWriter WriteMbCavlc_B_L1_L1_16x8 = WriteInterMacroblock<false, true>;
constexpr MacroblockWriter WriteMbCabac_B_L1_L1_16x8 = WriteInterMacroblock<true, true>;
constexpr MacroblockWriter WriteMbCavlc_B_L1_L1_8x16 = WriteInterMacroblock<false, true>;
constexpr MacroblockWriter WriteMbCabac_B_L1_L1_8x16 = WriteInterMacroblock<true, true>;
constexpr MacroblockWriter WriteMbCavlc_B_L0_L1_16x8 = WriteInterMacroblock<false, true>;
constexpr MacroblockWriter WriteMbCabac_B_L0_L1_16x8 = WriteInterMacroblock<true, true>;
constexpr MacroblockWriter WriteMbCavlc_B_L0_L1_8x16 = WriteInterMacroblock<false, true>;
constexpr MacroblockWriter WriteMbCabac_B_L0_L1_8x16 = WriteInterMacroblock<true, true>;
constexpr MacroblockWriter WriteMbCavlc_B_L1_L0_16x8 = WriteInterMacroblock<false, true>;
constexpr MacroblockWriter WriteMbCabac_B_L1_L0_16x8 = WriteInterMacroblock<true, true>;
constexpr MacroblockWriter WriteMbCavlc_B_L1_L0_8x16 = WriteInterMacroblock<false, true>;
constexpr MacroblockWriter WriteMbCabac_B_L1_L0_8x16 = WriteInterMacroblock<true, true>;
constexpr MacroblockWriter WriteMbCavlc_B_L0_Bi_16x8 = WriteInterMacroblock<false, true>;
constexpr MacroblockWriter WriteMbCabac_B_L0_Bi_16x8 = WriteInterMacroblock<true, true>;
constexpr MacroblockWriter WriteMbCavlc_B_L0_Bi_8x16 = WriteInterMacroblock<false, true>;
constexpr MacroblockWriter WriteMbCabac_B_L0_Bi_8x16 = WriteInterMacroblock<true, true>;
constexpr MacroblockWriter WriteMbCavlc_B_L1_Bi_16x8 = WriteInterMacroblock<false, true>;
constexpr MacroblockWriter WriteMbCabac_B_L1_Bi_16x8 = WriteInterMacroblock<true, true>;
constexpr MacroblockWriter WriteMbCavlc_B_L1_Bi_8x16 = WriteInterMacroblock<false, true>;
constexpr MacroblockWriter WriteMbCabac_B_L1_Bi_8x16 = WriteInterMacroblock<true, true>;
constexpr MacroblockWriter WriteMbCavlc_B_Bi_L0_16x8 = WriteInterMacroblock<false, true>;
constexpr MacroblockWriter WriteMbCabac_B_Bi_L0_16x8 = WriteInterMacroblock<true, true>;
constexpr MacroblockWriter WriteMbCavlc_B_Bi_L0_8x16 = WriteInterMacroblock<false, true>;
constexpr MacroblockWriter WriteMbCabac_B_Bi_L0_8x16 = WriteInterMacroblock<true, true>;
constexpr MacroblockWriter WriteMbCavlc_B_Bi_L1_16x8 = WriteInterMacroblock<false, true>;
constexpr MacroblockWriter WriteMbCabac_B_Bi_L1_16x8 = WriteInterMacroblock<true, true>;
constexpr MacroblockWriter WriteMbCavlc_B_Bi_L1_8x16 = WriteInterMacroblock<false, true>;
constexpr MacroblockWriter WriteMbCabac_B_Bi_L1_8x16 = WriteInterMacroblock<true, true>;
constexpr MacroblockWriter WriteMbCavlc_B_Bi_Bi_16x8 = WriteInterMacroblock<false, true>;
constexpr MacroblockWriter WriteMbCabac_B_Bi_Bi_16x8 = WriteInterMacroblock<true, true>;
constexpr MacroblockWriter WriteMbCavlc_B_Bi_Bi_8x16 = WriteInterMacroblock<false, true>;
constexpr MacroblockWriter WriteMbCabac_B_Bi_Bi_8x16 = WriteInterMacroblock<true, true>;
constexpr MacroblockWriter WriteMbCavlc_B_8x8 = WriteInterMacroblock<false, true>;
constexpr MacroblockWriter WriteMbCabac_B_8x8 = WriteInterMacroblock<true, true>;
constexpr MacroblockWriter WriteMbCavlc_P_Skip = WritePSkip<false>;
constexpr MacroblockWriter WriteMbCabac_P_Skip = WritePSkip<true>;
constexpr MacroblockWriter WriteMbCavlc_P_L0_16x16 = WriteInterMacroblock<false, true>;
constexpr MacroblockWriter WriteMbCabac_P_L0_16x16 = WriteInterMacroblock<true, true>;
constexpr MacroblockWriter WriteMbCavlc_P_L0_L0_16x8 = WriteInterMacroblock<false, true>;
constexpr MacroblockWriter WriteMbCabac_P_L0_L0_16x8 = WriteInterMacroblock<true, true>;
constexpr MacroblockWriter WriteMbCavlc_P_L0_L0_8x16 = WriteInterMacroblock<false, true>;
constexpr MacroblockWriter WriteMbCabac_P_L0_L0_8x16 = WriteInterMacroblock<true, true>;
constexpr MacroblockWriter WriteMbCavlc_P_8x8 = WriteInterMacroblock<false, true>;
constexpr MacroblockWriter WriteMbCabac_P_8x8 = WriteInterMacroblock<true, true>;
// The one writer with kExplicitRefs false: it omits ref_idx and sets the indices to 0.
constexpr MacroblockWriter WriteMbCavlc_P_8x8ref0 = WriteInterMacroblock<false, false>;
constexpr MacroblockWriter WriteMbCavlc_I_16x16 = WriteI16x16<false>;
constexpr MacroblockWriter WriteMbCabac_I_16x16 = WriteI16x16<true>;
constexpr MacroblockWriter WriteMbCavlc_I_PCM = WriteIPcm<false>;
constexpr MacroblockWriter WriteMbCabac_I_PCM = WriteIPcm<true>;
constexpr MacroblockWriter WriteMbCavlc_I_NxN_4x4 = WriteINxN<false, false, false>;
constexpr MacroblockWriter WriteMbCabac_I_NxN_4x4 = WriteINxN<true, false, false>;
constexpr MacroblockWriter WriteMbCavlc_I_NxN_8x8 = WriteINxN<false, false, true>;
constexpr MacroblockWriter WriteMbCabac_I_NxN_8x8 = WriteINxN<true, false, true>;
constexpr MacroblockWriter WriteMbCavlc_I_NxN_4x4_ConstrainedIntra = WriteINxN<false, true, false>;
constexpr MacroblockWriter WriteMbCabac_I_NxN_4x4_ConstrainedIntra = WriteINxN<true, true, false>;
constexpr MacroblockWriter WriteMbCavlc_I_NxN_8x8_ConstrainedIntra = WriteINxN<false, true, true>;
constexpr MacroblockWriter WriteMbCabac_I_NxN_8x8_ConstrainedIntra = WriteINxN<true, true, true>;

// One row per class that occurs: its CAVLC and its CABAC writer. In CABAC, P_8x8ref0 is written as P_8x8
// with its (zero) indices.
struct ClassWriters {
  int mbClass;
  MacroblockWriter cavlc, cabac;
};
// The numbers index the writer table and must agree with the kMb class constants. Classes 23, 30
// and 31 have no row and keep the empty writer.
constexpr ClassWriters kClassWriters[] = {
    {0, WriteMbCavlc_B_Direct_16x16, WriteMbCabac_B_Direct_16x16},
    {1, WriteMbCavlc_B_L0_16x16, WriteMbCabac_B_L0_16x16},
    {2, WriteMbCavlc_B_L1_16x16, WriteMbCabac_B_L1_16x16},
    {3, WriteMbCavlc_B_Bi_16x16, WriteMbCabac_B_Bi_16x16},
    {4, WriteMbCavlc_B_L0_L0_16x8, WriteMbCabac_B_L0_L0_16x8},
    {5, WriteMbCavlc_B_L0_L0_8x16, WriteMbCabac_B_L0_L0_8x16},
    {6, WriteMbCavlc_B_L1_L1_16x8, WriteMbCabac_B_L1_L1_16x8},
    {7, WriteMbCavlc_B_L1_L1_8x16, WriteMbCabac_B_L1_L1_8x16},
    {8, WriteMbCavlc_B_L0_L1_16x8, WriteMbCabac_B_L0_L1_16x8},
    {9, WriteMbCavlc_B_L0_L1_8x16, WriteMbCabac_B_L0_L1_8x16},
    {10, WriteMbCavlc_B_L1_L0_16x8, WriteMbCabac_B_L1_L0_16x8},
    {11, WriteMbCavlc_B_L1_L0_8x16, WriteMbCabac_B_L1_L0_8x16},
    {12, WriteMbCavlc_B_L0_Bi_16x8, WriteMbCabac_B_L0_Bi_16x8},
    {13, WriteMbCavlc_B_L0_Bi_8x16, WriteMbCabac_B_L0_Bi_8x16},
    {14, WriteMbCavlc_B_L1_Bi_16x8, WriteMbCabac_B_L1_Bi_16x8},
    {15, WriteMbCavlc_B_L1_Bi_8x16, WriteMbCabac_B_L1_Bi_8x16},
    {16, WriteMbCavlc_B_Bi_L0_16x8, WriteMbCabac_B_Bi_L0_16x8},
    {17, WriteMbCavlc_B_Bi_L0_8x16, WriteMbCabac_B_Bi_L0_8x16},
    {18, WriteMbCavlc_B_Bi_L1_16x8, WriteMbCabac_B_Bi_L1_16x8},
    {19, WriteMbCavlc_B_Bi_L1_8x16, WriteMbCabac_B_Bi_L1_8x16},
    {20, WriteMbCavlc_B_Bi_Bi_16x8, WriteMbCabac_B_Bi_Bi_16x8},
    {21, WriteMbCavlc_B_Bi_Bi_8x16, WriteMbCabac_B_Bi_Bi_8x16},
    {22, WriteMbCavlc_B_8x8, WriteMbCabac_B_8x8},
    {24, WriteMbCavlc_P_Skip, WriteMbCabac_P_Skip},
    {25, WriteMbCavlc_P_L0_16x16, WriteMbCabac_P_L0_16x16},
    {26, WriteMbCavlc_P_L0_L0_16x8, WriteMbCabac_P_L0_L0_16x8},
    {27, WriteMbCavlc_P_L0_L0_8x16, WriteMbCabac_P_L0_L0_8x16},
    {28, WriteMbCavlc_P_8x8, WriteMbCabac_P_8x8},
    {29, WriteMbCavlc_P_8x8ref0, WriteMbCabac_P_8x8},
    {32, WriteMbCavlc_I_NxN_4x4, WriteMbCabac_I_NxN_4x4},
    {33, WriteMbCavlc_I_NxN_8x8, WriteMbCabac_I_NxN_8x8},
    {34, WriteMbCavlc_I_16x16, WriteMbCabac_I_16x16},
    {35, WriteMbCavlc_I_PCM, WriteMbCabac_I_PCM},
};

// Starts from empty writers and then places each listed one. It is evaluated at compile time, so a
// class number beyond the row stops the build.
template <bool kCabac, bool kConstrained>
constexpr std::array<MacroblockWriter, kMacroblockClassCount> WriterRow() {
  std::array<MacroblockWriter, kMacroblockClassCount> row{};
  for (auto& entry : row) entry = WriteMacroblockNop;
  for (const ClassWriters& writers : kClassWriters)
    row[writers.mbClass] = kCabac ? writers.cabac : writers.cavlc;
  // Just the I_NxN writers read neighbouring modes, so constrained intra prediction changes these
  // two entries and no others.
  if (kConstrained) {
    row[kMbINxN4x4] =
        kCabac ? WriteMbCabac_I_NxN_4x4_ConstrainedIntra : WriteMbCavlc_I_NxN_4x4_ConstrainedIntra;
    row[kMbINxN8x8] =
        kCabac ? WriteMbCabac_I_NxN_8x8_ConstrainedIntra : WriteMbCavlc_I_NxN_8x8_ConstrainedIntra;
  }
  return row;
}

}  // namespace

// Index is kMacroblockClassCount * mode + class, where mode is 1 for CABAC plus 2 for constrained
// intra prediction. CAVLC with constrained prediction is thus mode 2. The order of kRows has to
// match this.
const std::array<MacroblockWriter, 4 * kMacroblockClassCount> MacroblockWriterTable = [] {
  constexpr std::array<std::array<MacroblockWriter, kMacroblockClassCount>, 4> kRows = {
      WriterRow<false, false>(), WriterRow<true, false>(), WriterRow<false, true>(), WriterRow<true, true>()};
  std::array<MacroblockWriter, 4 * kMacroblockClassCount> table{};
  for (int mode = 0; mode < 4; ++mode) {
    for (int k = 0; k < kMacroblockClassCount; ++k) table[kMacroblockClassCount * mode + k] = kRows[mode][k];
  }
  return table;
}();

// Call with a non-zero cbp, and update prevQpDelta afterwards: neither is handled here.
void WriteResidualCabac420(BitstreamWriter* w, MacroblockRecord* r, MacroblockCodingContext* c, int qpDelta,
                           int fieldPicture, int previousQpDelta) {
  ResidualCabac<false>(w, r, c, qpDelta, fieldPicture, previousQpDelta);
}
void WriteResidualCabac422(BitstreamWriter* w, MacroblockRecord* r, MacroblockCodingContext* c, int qpDelta,
                           int fieldPicture, int previousQpDelta) {
  ResidualCabac<true>(w, r, c, qpDelta, fieldPicture, previousQpDelta);
}
// May be called with cbp 0: it then writes no bits but still presets the counts.
void WriteResidualCavlc420(BitstreamWriter* w, MacroblockRecord* r, MacroblockCodingContext* c, int qpDelta,
                           int fieldPicture) {
  ResidualCavlc<false>(w, r, c, qpDelta, fieldPicture);
}
void WriteResidualCavlc422(BitstreamWriter* w, MacroblockRecord* r, MacroblockCodingContext* c, int qpDelta,
                           int fieldPicture) {
  ResidualCavlc<true>(w, r, c, qpDelta, fieldPicture);
}
// Writes the samples and clears them. The cbp, coded-block words and counts of the record, and in
// CABAC the flush bit before and the restart after, are left to the caller, as WriteIPcm does.
void WritePcmSamples420(BitstreamWriter* w, MacroblockRecord* r, const MacroblockCodingContext* c) {
  PcmSamples<false>(w, r, c);
}
void WritePcmSamples422(BitstreamWriter* w, MacroblockRecord* r, const MacroblockCodingContext* c) {
  PcmSamples<true>(w, r, c);
}

}  // namespace tvh::reencode
