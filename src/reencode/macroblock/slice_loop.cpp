#include "reencode/macroblock/slice_loop.h"

#include <algorithm>
#include <cstring>

#include "reencode/entropy/cabac_coders.h"
#include "reencode/entropy/cavlc_coders.h"
#include "reencode/entropy/macroblock_writers.h"
#include "reencode/kernels/intra_pred.h"
#include "reencode/macroblock/recode.h"

namespace tvh::reencode {

namespace {

MacroblockRecord* Neighbour(MacroblockCodingContext* c, int64_t address, bool exists, int sliceNum) {
  if (!exists || address < 0) return c->unavailable;
  MacroblockRecord* n = &c->records[address];
  return n->sliceNum == sliceNum ? n : c->unavailable;
}

void SetNeighbours(MacroblockCodingContext* c, const MacroblockRecord* r, uint32_t address, int sliceNum) {
  const int64_t w = c->widthMbs;
  const bool left = r->posX8 != 0, top = r->posY8 != 0;
  const bool right = r->posX8 + 8 < 8u * c->widthMbs;
  c->nbLeft = Neighbour(c, int64_t{address} - 1, left, sliceNum);
  c->nbTop = Neighbour(c, int64_t{address} - w, top, sliceNum);
  c->nbTopRight = Neighbour(c, int64_t{address} - w + 1, top && right, sliceNum);
  c->nbTopLeft = Neighbour(c, int64_t{address} - w - 1, top && left, sliceNum);
}

// Availability for intra prediction (clause 6.4.11.4 in the z-scan order).
void SetIntraAvailability(MacroblockCodingContext* c, bool constrained) {
  const auto usable = [&](const MacroblockRecord* n) {
    return n != c->unavailable && (!constrained || IsIntraClass(n->mbClass));
  };
  const uint32_t a = usable(c->nbLeft), b = usable(c->nbTop), cc = usable(c->nbTopRight),
                 d = usable(c->nbTopLeft);
  c->mbAvail = (a ? uint32_t{kIntraLeft | kIntraLeftLower} : 0u) | (b ? uint32_t{kIntraTop} : 0u);
  uint8_t* v = c->intra4x4Avail;
  v[0] = static_cast<uint8_t>(a * kIntraLeft | b * kIntraTop | b * kIntraTopRight | d * kIntraTopLeft);
  v[1] = v[2] = static_cast<uint8_t>(kIntraLeft | b * kIntraTop | b * kIntraTopRight | b * kIntraTopLeft);
  v[3] = static_cast<uint8_t>(kIntraLeft | b * kIntraTop | cc * kIntraTopRight | b * kIntraTopLeft);
  for (int row = 1; row < 4; ++row)
    v[4 * row] = static_cast<uint8_t>(a * kIntraLeft | kIntraTop | kIntraTopRight | a * kIntraTopLeft);
  for (int k : {5, 7, 11, 13, 15}) v[k] = kIntraLeft | kIntraTop | kIntraTopLeft;
  for (int k : {6, 9, 10, 14}) v[k] = kIntraLeft | kIntraTop | kIntraTopRight | kIntraTopLeft;
}

// I_PCM samples go into both sample sets.
void PlacePcmSamples(const MacroblockCodingContext* c, const MacroblockRecord* r) {
  const bool is422 = c->chromaFormat == 2;
  const int rows[3] = {16, is422 ? 16 : 8, is422 ? 16 : 8};
  const int cols[3] = {16, 8, 8};
  const int16_t* levels[3] = {r->lumaLevels, r->cbLevels, r->crLevels};
  const int x[3] = {static_cast<int>(2 * r->posX8), static_cast<int>(r->posX8), static_cast<int>(r->posX8)};
  const int yc = static_cast<int>(is422 ? 2 * r->posY8 : r->posY8);
  const int y[3] = {static_cast<int>(2 * r->posY8), yc, yc};
  for (int p = 0; p < 3; ++p) {
    const ComponentRecord& comp = c->picture->component[p];
    const ptrdiff_t stride = comp.strideBytes / 2;
    for (uint16_t* base : {comp.samples, comp.samplesB}) {
      uint16_t* dst = base + y[p] * stride + x[p];
      for (int row = 0; row < rows[p]; ++row) {
        for (int col = 0; col < cols[p]; ++col)
          dst[row * stride + col] = static_cast<uint16_t>(levels[p][16 * row + col]);
      }
    }
  }
}

// mb_qp_delta from the previous QP to `qp`, inside the range of clause 7.4.5.
int QpDelta(int qp, int previous, int qpBdOffsetY) {
  int d = qp - previous;
  const int low = -(26 + qpBdOffsetY / 2), high = 25 + qpBdOffsetY / 2;
  if (d < low) d += 52 + qpBdOffsetY;
  if (d > high) d -= 52 + qpBdOffsetY;
  return d;
}

}  // namespace

int AdaptQpOffset(MacroblockCodingContext* c, const MacroblockRecord* r, int sliceType) {
  const int64_t bits = static_cast<int64_t>(BitPosition(c->writer)) - c->bitStart;
  c->mbCount += 1;
  const int penalty = (sliceType == kSliceI && r->posX8 == 8u * c->widthMbs - 8) ? 2 : 0;
  int offset;
  if (c->mbCount <= c->widthMbs) {
    offset = c->qpOffsetBase;
  } else {
    const int64_t remaining = int64_t{c->mbTotal} - c->mbCount;
    if (remaining < int64_t{c->widthMbs} - 1) {
      offset = c->qpOffset;
    } else {
      const int64_t left = c->bitTarget - bits;
      if (left <= 0) {
        offset = c->qpOffsetMax;
      } else {
        const int64_t perMb = remaining > 0 ? (left + remaining) / remaining : 1;
        const int64_t ratio = ((bits / c->mbCount) << 5) / std::max<int64_t>(perMb, 1);
        const int64_t v = ratio + c->qpOffsetBase - 32;
        const int cur = c->qpOffset;
        int next;
        if (v >= cur + 2) {
          next = v < cur + 8 ? cur + 1 : cur + 2;
        } else if (v > cur - 2) {
          next = cur;
        } else {
          next = v > cur - 8 ? cur - 1 : cur - 2;
        }
        offset = std::clamp(next - penalty, 0, std::max(c->qpOffsetMax, 0));
      }
    }
  }
  c->qpOffset = offset;
  c->qpOffsetSum += offset;
  return offset;
}

namespace {

// Re-codes one macroblock (or passes it through) and finishes its levels; returns its QP as written.
uint8_t RecodeMacroblock(MacroblockCodingContext* c, MacroblockRecord* r, int sliceType, int offset) {
  const int qpBdOffsetY = 6 * (c->bitDepthLuma - 8);
  int delta = 0;
  if (r->mbClass == kMbIPcm) {
    // No mb_qp_delta: the QP stays that of the previous macroblock.
    r->qp = c->qpState;
    PlacePcmSamples(c, r);
  } else if (sliceType == kSliceB) {
    // B macroblocks keep their decisions and get their levels requantised; both sets are reconstructed
    // so that a B picture can serve as a reference.
    ReconstructBSetA(c, r);
    delta = offset;
    FinishMacroblockLevels(c, r, delta, sliceType);
    ReconstructBSetB(c, r);
  } else {
    const int targetQp = std::min(r->qp + (c->adaptMode == 1 ? 0 : offset), 51);
    int chosen = r->qp;
    if (IsIntraClass(r->mbClass)) {
      chosen = RecodeIntraMacroblock(c, r, targetQp);
    } else {
      chosen = RecodeInterMacroblock(c, r, targetQp);
    }
    delta = chosen - r->qp;
    FinishMacroblockLevels(c, r, delta, sliceType);
  }
  c->qpState = static_cast<uint8_t>(static_cast<int8_t>(QpDelta(r->qp, c->qpState, qpBdOffsetY)));
  return r->qp;
}

void WriteMbType(BitstreamWriter* w, MacroblockRecord* r, MacroblockCodingContext* c, int sliceType,
                 bool cabac) {
  if (cabac) {
    if (sliceType == kSliceP) {
      WriteMbTypePCabac(w, r, c, c->cbp8x8Mask, r->mbClass);
    } else if (sliceType == kSliceB) {
      WriteMbTypeBCabac(w, r, c, c->cbp8x8Mask, r->mbClass);
    } else {
      WriteMbTypeICabac(w, r, c, c->cbp8x8Mask, r->mbClass);
    }
  } else {
    if (sliceType == kSliceI) {
      WriteMbTypeICavlc(w, r, c, c->cbp8x8Mask, r->mbClass);
    } else if (sliceType == kSliceP) {
      WriteMbTypePCavlc(w, r, c, c->cbp8x8Mask, r->mbClass);
    } else {
      WriteMbTypeBCavlc(w, r, c, c->cbp8x8Mask, r->mbClass);
    }
  }
}

// What CAVLC writes ahead of a macroblock's layer (7.3.4): a skipped macroblock lengthens the skip run (a
// B_Skip passes through the mb_type writer for its record updates and writes nothing); a coded one ends
// the run, then gives the pair's field decoding flag where `fieldFlagHere`, and its mb_type.
void WriteMacroblockHeadCavlc(BitstreamWriter* w, MacroblockRecord* r, MacroblockCodingContext* c,
                              int sliceType, bool skipped, bool fieldFlagHere, uint32_t* skipRun) {
  if (skipped) {
    ++*skipRun;
    if (sliceType == kSliceB) WriteMbTypeBCavlc(w, r, c, c->cbp8x8Mask, r->mbClass);
    return;
  }
  if (sliceType != kSliceI) {
    PutUe(w, *skipRun);
    *skipRun = 0;
  }
  if (fieldFlagHere) PutBits(w, r->fieldFlag, 1);
  WriteMbType(w, r, c, sliceType, false);
}

// mb_skip_flag of a P or B slice in CABAC, in context increment `skipInc`.
void WriteSkipFlagCabac(BitstreamWriter* w, int sliceType, int skipInc, bool skipped) {
  if (sliceType == kSliceP) WriteMbSkipFlagPCabac(w, skipInc, skipped);
  if (sliceType == kSliceB) WriteMbSkipFlagBCabac(w, skipInc, skipped);
}

// A skipped macroblock in CABAC: B_Skip passes through the mb_type writer for its record updates; it
// writes no bin.
void FinishSkippedCabac(BitstreamWriter* w, MacroblockRecord* r, MacroblockCodingContext* c, int sliceType) {
  if (sliceType == kSliceB) WriteMbTypeBCabac(w, r, c, c->cbp8x8Mask, r->mbClass);
  c->prevQpDelta = 0;
}

void PrepareSliceMacroblock(MacroblockCodingContext* c, MacroblockRecord* r, int sliceNum) {
  r->sliceNum = static_cast<uint8_t>(sliceNum);
  r->deblockParams = c->sliceDeblock;
  BindMotion(r);
}

}  // namespace

void CodeSliceMacroblocks(MacroblockCodingContext* c, uint32_t firstMb, uint32_t endMb, int sliceNum,
                          int sliceType, int writerMode, int mbaff) {
  if (mbaff) {
    CodeSliceMacroblocksMbaff(c, firstMb, endMb, sliceNum, sliceType, writerMode);
    return;
  }
  BitstreamWriter* w = c->writer;
  const bool cabac = writerMode & 1, constrained = writerMode & 2;
  c->mbaffFrame = 0;
  c->listKind = 0;
  c->qpOffset = c->qpOffsetBase;
  c->prevQpDelta = 0;
  int offset = 0;
  uint32_t skipRun = 0;
  for (uint32_t address = firstMb; address < endMb; ++address) {
    MacroblockRecord* r = &c->records[address];
    PrepareSliceMacroblock(c, r, sliceNum);
    SetNeighbours(c, r, address, sliceNum);
    SetIntraAvailability(c, constrained);
    const uint8_t qpOfMacroblock = RecodeMacroblock(c, r, sliceType, offset);

    const bool skipped = sliceType != kSliceI && !r->coded;
    if (!cabac) {
      WriteMacroblockHeadCavlc(w, r, c, sliceType, skipped, false, &skipRun);
    } else {
      WriteSkipFlagCabac(w, sliceType, c->nbLeft->coded + c->nbTop->coded, skipped);
      if (skipped) {
        FinishSkippedCabac(w, r, c, sliceType);
      } else {
        WriteMbType(w, r, c, sliceType, true);
      }
    }
    MacroblockWriterTable[kMacroblockClassCount * writerMode + r->mbClass](c, r);
    c->qpState = qpOfMacroblock;

    offset = c->adaptMode <= 0 ? AdaptQpOffset(c, r, sliceType) : 0;
    if (cabac) WriteEndOfSliceFlagCabac(w, address + 1 >= endMb);
  }
  if (!cabac && skipRun) PutUe(w, skipRun);
}

// ----- MBAFF frames

namespace {

// Where the sample (xN, yN) next to macroblock `address` of field decoding flag `field` lies: the
// sample's row in the frame (pair rows) decides the pair, that pair's own arrangement the macroblock.
// maxW and maxH are the macroblock's width and height in samples of the plane.
NeighbourBlock LocateMbaff(const MacroblockCodingContext* c, uint32_t address, bool field, int xN, int yN,
                           int maxW, int maxH, int sliceNum) {
  NeighbourBlock n;
  const int w = c->widthMbs;
  const int pair = static_cast<int>(address / 2), bottom = static_cast<int>(address & 1);
  const int col = pair % w;
  const int yP = field ? 2 * yN + bottom : yN + bottom * maxH;
  const int px = xN < 0 ? -1 : xN >= maxW ? 1 : 0;
  const int py = yP < 0 ? -1 : 0;
  if (px == 1 && py == 0) return n;
  if ((px == -1 && col == 0) || (px == 1 && col == w - 1)) return n;
  if (px == 0 && py == 0) {
    const int mb = 2 * pair + (field ? (yP & 1) : (yP >= maxH ? 1 : 0));
    if (mb > static_cast<int>(address)) return n;
    n.record = &c->records[mb];
    n.row = static_cast<uint8_t>(field ? yP >> 1 : yP % maxH);
    return n;
  }
  if (py < 0 && pair < w) return n;
  const int pairN = (py < 0 ? pair - w : pair) + px;
  const MacroblockRecord* top = &c->records[2 * pairN];
  if (top->sliceNum != sliceNum) return n;
  const int yPN = yP < 0 ? yP + 2 * maxH : yP;
  const bool nbField = top->fieldFlag != 0;
  n.record = &c->records[2 * pairN + (nbField ? (yPN & 1) : (yPN >= maxH ? 1 : 0))];
  n.row = static_cast<uint8_t>(nbField ? yPN >> 1 : yPN % maxH);
  n.scale = static_cast<int8_t>(field == nbField ? 0 : field ? -1 : 1);
  return n;
}

// The pair to the left or above when it exists in the slice: its top macroblock, else null.
const MacroblockRecord* PairNeighbour(const MacroblockCodingContext* c, uint32_t address, int dx, int dy,
                                      int sliceNum) {
  const int w = c->widthMbs;
  const int pair = static_cast<int>(address / 2);
  if ((dx < 0 && pair % w == 0) || (dy < 0 && pair < w)) return nullptr;
  const MacroblockRecord* top = &c->records[2 * (pair + dx + dy * w)];
  return top->sliceNum == sliceNum ? top : nullptr;
}

// mb_field_decoding_flag of a pair that carries none: that of the left pair, else of the pair above,
// else frame (clause 7.4.4).
uint8_t InferredFieldFlag(const MacroblockCodingContext* c, uint32_t address, int sliceNum) {
  if (const MacroblockRecord* a = PairNeighbour(c, address, -1, 0, sliceNum)) return a->fieldFlag;
  if (const MacroblockRecord* b = PairNeighbour(c, address, 0, -1, sliceNum)) return b->fieldFlag;
  return 0;
}

MotionVector ScaledVector(MotionVector v, int scale) {
  if (scale > 0) v.y = static_cast<int16_t>(v.y * 2);
  if (scale < 0) v.y = static_cast<int16_t>(v.y / 2);
  return v;
}
RefPair ScaledRef(RefPair ref, int scale) {
  if (ref.refIdx >= 0 && scale > 0) ref.refIdx = static_cast<int8_t>(ref.refIdx >> 1);
  if (ref.refIdx >= 0 && scale < 0) ref.refIdx = static_cast<int8_t>(ref.refIdx * 2);
  return ref;
}
uint32_t ScaledAbsMvd(uint32_t packed, int scale) {
  const uint32_t y = packed >> 16;
  if (scale == 0) return packed;
  return (packed & 0xffff) | ((scale > 0 ? 2 * y : y / 2) << 16);
}

inline void CopyBit(uint32_t* to, int toBit, uint32_t from, int fromBit) {
  *to = (*to & ~(1u << toBit)) | (((from >> fromBit) & 1u) << toBit);
}

// Neighbour A of a macroblock whose left pair has the other field decoding flag: the macroblock-level data
// of the macroblock beside row 0, and in the right column, row by row, what clause 6.4.12.2 assigns to
// each 4x4 row of the current macroblock, vectors and indices scaled. The predicted intra modes take no
// part: the mode cache reads each row's macroblock itself, as its availability and the DC rule go by it.
void FillLeftSubstitute(MacroblockCodingContext* c, MacroblockRecord* s, uint32_t address, bool field,
                        bool cabac, int sliceNum) {
  const NeighbourBlock* left = c->mbaffLeft;
  std::memcpy(static_cast<void*>(s), left[0].record, sizeof(MacroblockRecord));
  BindMotion(s);
  const int scale = left[0].scale;
  for (int row = 0; row < 4; ++row) {
    const NeighbourBlock& n = left[4 * row];
    const MacroblockRecord* src = n.record;
    const int srcRow = n.row >> 2, to = 4 * row + 3, from = 4 * srcRow + 3;
    if (cabac) {
      for (int list = 0; list < 2; ++list) s->absMvd[list][to] = ScaledAbsMvd(src->absMvd[list][from], scale);
    } else {
      s->nzCache[0][CacheCell(3, row)] = src->nzCache[0][CacheCell(3, srcRow)];
    }
    CopyBit(&s->cbfLuma, to, src->cbfLuma, from);
    for (int list = 0; list < 2; ++list)
      s->motion[list].mv[to] = ScaledVector(src->motion[list].mv[from], scale);
  }
  for (int half = 0; half < 2; ++half) {
    const NeighbourBlock& n = left[8 * half];
    const int from = 2 * (n.row >> 3) + 1, to = 2 * half + 1;
    for (int list = 0; list < 2; ++list)
      s->motion[list].refs[to] = ScaledRef(n.record->motion[list].refs[from], scale);
    s->partShape[to] = n.record->partShape[from];
    s->predLists[to] = n.record->predLists[from];
    uint32_t cbp = static_cast<uint32_t>(s->cbp);
    CopyBit(&cbp, to, static_cast<uint32_t>(n.record->cbp), from);
    s->cbp = static_cast<int32_t>(cbp);
  }
  const int chromaRows = c->chromaFormat == 2 ? 4 : 2;
  for (int row = 0; row < chromaRows; ++row) {
    const NeighbourBlock n = LocateMbaff(c, address, field, -1, 4 * row, 8, 4 * chromaRows, sliceNum);
    const int srcRow = n.row >> 2;
    if (!cabac) {
      for (int p = 1; p < 3; ++p)
        s->nzCache[p][CacheCell(1, row)] = n.record->nzCache[p][CacheCell(1, srcRow)];
    }
    CopyBit(&s->cbfCb, 2 * row + 1, n.record->cbfCb, 2 * srcRow + 1);
    CopyBit(&s->cbfCr, 2 * row + 1, n.record->cbfCr, 2 * srcRow + 1);
  }
}

// Neighbour B of another field decoding flag: the record with its bottom row's vectors and indices scaled.
void FillTopSubstitute(MacroblockRecord* s, const NeighbourBlock& top, bool cabac) {
  std::memcpy(static_cast<void*>(s), top.record, sizeof(MacroblockRecord));
  BindMotion(s);
  for (int list = 0; list < 2; ++list) {
    for (int k = 12; k < 16; ++k) {
      s->motion[list].mv[k] = ScaledVector(s->motion[list].mv[k], top.scale);
      if (cabac) s->absMvd[list][k] = ScaledAbsMvd(s->absMvd[list][k], top.scale);
    }
    for (int q = 2; q < 4; ++q) s->motion[list].refs[q] = ScaledRef(s->motion[list].refs[q], top.scale);
  }
}

// Neighbours, substitutes and intra availability of macroblock `address` of an MBAFF frame.
void SetMbaffNeighbours(MacroblockCodingContext* c, MacroblockRecord* r, uint32_t address, int sliceNum,
                        bool cabac, bool constrained) {
  const bool field = r->fieldFlag != 0;
  for (int y = 0; y < 16; ++y) c->mbaffLeft[y] = LocateMbaff(c, address, field, -1, y, 16, 16, sliceNum);
  c->mbaffTop = LocateMbaff(c, address, field, 0, -1, 16, 16, sliceNum);
  c->mbaffTopRight = LocateMbaff(c, address, field, 16, -1, 16, 16, sliceNum);
  c->mbaffTopLeft = LocateMbaff(c, address, field, -1, -1, 16, 16, sliceNum);

  const NeighbourBlock& a = c->mbaffLeft[0];
  if (!a.record) {
    c->nbLeft = c->unavailable;
  } else if (a.scale == 0) {
    c->nbLeft = const_cast<MacroblockRecord*>(a.record);
  } else {
    FillLeftSubstitute(c, &c->substitute[0], address, field, cabac, sliceNum);
    c->nbLeft = &c->substitute[0];
  }
  const NeighbourBlock& b = c->mbaffTop;
  if (!b.record) {
    c->nbTop = c->unavailable;
  } else if (b.scale == 0) {
    c->nbTop = const_cast<MacroblockRecord*>(b.record);
  } else {
    FillTopSubstitute(&c->substitute[1], b, cabac);
    c->nbTop = &c->substitute[1];
  }
  // C and D serve only motion-vector prediction, which reads them through the tables above.
  c->nbTopRight = c->nbTopLeft = c->unavailable;

  // Intra availability: the left neighbours of the upper and the lower half separately, since with
  // constrained intra prediction the two macroblocks of the left pair may differ.
  const auto usable = [&](const NeighbourBlock& n) {
    return n.record != nullptr && (!constrained || IsIntraClass(n.record->mbClass));
  };
  bool upper = true, lower = true;
  for (int y = 0; y < 16; ++y) (y < 8 ? upper : lower) = (y < 8 ? upper : lower) && usable(c->mbaffLeft[y]);
  const uint32_t bt = usable(c->mbaffTop), ct = usable(c->mbaffTopRight), d = usable(c->mbaffTopLeft);
  c->mbAvail = (upper ? uint32_t{kIntraLeft} : 0u) | (lower ? uint32_t{kIntraLeftLower} : 0u) |
               (bt ? uint32_t{kIntraTop} : 0u);
  uint8_t* v = c->intra4x4Avail;
  v[0] = static_cast<uint8_t>(upper * kIntraLeft | bt * kIntraTop | bt * kIntraTopRight | d * kIntraTopLeft);
  v[1] = v[2] = static_cast<uint8_t>(kIntraLeft | bt * kIntraTop | bt * kIntraTopRight | bt * kIntraTopLeft);
  v[3] = static_cast<uint8_t>(kIntraLeft | bt * kIntraTop | ct * kIntraTopRight | bt * kIntraTopLeft);
  for (int row = 1; row < 4; ++row) {
    const uint32_t left = row < 2 ? upper : lower;
    const uint32_t topLeft = usable(c->mbaffLeft[4 * row - 1]);
    v[4 * row] =
        static_cast<uint8_t>(left * kIntraLeft | kIntraTop | kIntraTopRight | topLeft * kIntraTopLeft);
  }
  for (int k : {5, 7, 11, 13, 15}) v[k] = kIntraLeft | kIntraTop | kIntraTopLeft;
  for (int k : {6, 9, 10, 14}) v[k] = kIntraLeft | kIntraTop | kIntraTopRight | kIntraTopLeft;
}

// ctxIdxInc of mb_skip_flag (clause 9.3.3.1.1.1) with the field decoding flag `field` for the pair.
int SkipFlagInc(const MacroblockCodingContext* c, uint32_t address, bool field, int sliceNum) {
  const NeighbourBlock a = LocateMbaff(c, address, field, -1, 0, 16, 16, sliceNum);
  const NeighbourBlock b = LocateMbaff(c, address, field, 0, -1, 16, 16, sliceNum);
  return (a.record && a.record->coded ? 1 : 0) + (b.record && b.record->coded ? 1 : 0);
}

// A field macroblock is predicted and reconstructed in its field of the frame: the field view of its
// parity, at its row in that field.
struct FieldPlacement {
  FieldPlacement(MacroblockCodingContext* c, MacroblockRecord* r, uint32_t address)
      : context(c), record(r), picture(c->picture), posY8(r->posY8) {
    if (!r->fieldFlag) return;
    c->picture = c->fieldViews[address & 1];
    r->posY8 = (r->posY8 & ~15u) / 2;
  }
  ~FieldPlacement() {
    context->picture = picture;
    record->posY8 = posY8;
  }
  MacroblockCodingContext* context;
  MacroblockRecord* record;
  const PlaneRecord* picture;
  uint32_t posY8;
};

}  // namespace

void CodeSliceMacroblocksMbaff(MacroblockCodingContext* c, uint32_t firstMb, uint32_t endMb, int sliceNum,
                               int sliceType, int writerMode) {
  BitstreamWriter* w = c->writer;
  const bool cabac = writerMode & 1, constrained = writerMode & 2;
  c->mbaffFrame = 1;
  c->qpOffset = c->qpOffsetBase;
  c->prevQpDelta = 0;
  int offset = 0;
  uint32_t skipRun = 0;
  uint8_t inferred = 0;
  bool topSkipped = false;
  for (uint32_t address = firstMb; address < endMb; ++address) {
    MacroblockRecord* r = &c->records[address];
    const bool top = (address & 1) == 0;
    if (top) {
      inferred = InferredFieldFlag(c, address, sliceNum);
    } else {
      r->fieldFlag = c->records[address - 1].fieldFlag;  // one flag for the pair
    }
    const bool field = r->fieldFlag != 0;
    // Whether the other macroblock of the pair comes skipped (the bottom one as decoded, not yet coded).
    const bool otherSkipped = top ? !c->records[address + 1].coded : topSkipped;
    PrepareSliceMacroblock(c, r, sliceNum);
    SetMbaffNeighbours(c, r, address, sliceNum, cabac, constrained);
    c->listKind = static_cast<uint8_t>(field ? (top ? 2 : 4) : 0);
    uint8_t qpOfMacroblock;
    {
      FieldPlacement placement(c, r, address);
      qpOfMacroblock = RecodeMacroblock(c, r, sliceType, offset);
    }
    // A pair whose two macroblocks are both skipped takes the inferred field decoding flag; a direct
    // macroblock that lost its residual stays coded where that would change the pair's flag.
    if (r->mbClass == kMbBDirect16x16 && !r->coded && otherSkipped && r->fieldFlag != inferred) r->coded = 1;

    const bool skipped = sliceType != kSliceI && !r->coded;
    // The flag is written with the top macroblock, or with the bottom one after a skipped top one.
    const bool flagHere = !skipped && (top || topSkipped);
    if (!cabac) {
      WriteMacroblockHeadCavlc(w, r, c, sliceType, skipped, flagHere, &skipRun);
    } else {
      if (sliceType != kSliceI) {
        // Until the pair's flag is written, its contexts take the inferred one.
        const bool assumed = top || topSkipped ? inferred != 0 : field;
        WriteSkipFlagCabac(w, sliceType, SkipFlagInc(c, address, assumed, sliceNum), skipped);
      }
      if (skipped) {
        FinishSkippedCabac(w, r, c, sliceType);
      } else {
        if (flagHere) {
          // Its context counts the field pairs to the left and above.
          MacroblockRecord* left = c->nbLeft;
          MacroblockRecord* above = c->nbTop;
          const MacroblockRecord* a = PairNeighbour(c, address, -1, 0, sliceNum);
          const MacroblockRecord* b = PairNeighbour(c, address, 0, -1, sliceNum);
          c->nbLeft = a ? const_cast<MacroblockRecord*>(a) : c->unavailable;
          c->nbTop = b ? const_cast<MacroblockRecord*>(b) : c->unavailable;
          WriteMbFieldFlagCabac(w, r, c, r->fieldFlag);
          c->nbLeft = left;
          c->nbTop = above;
        }
        WriteMbType(w, r, c, sliceType, true);
      }
    }
    MacroblockWriterTable[kMacroblockClassCount * writerMode + r->mbClass](c, r);
    c->qpState = qpOfMacroblock;
    if (top) topSkipped = skipped;

    offset = c->adaptMode <= 0 ? AdaptQpOffset(c, r, sliceType) : 0;
    if (cabac && !top) WriteEndOfSliceFlagCabac(w, address + 1 >= endMb);
  }
  if (!cabac && skipRun) PutUe(w, skipRun);
  c->mbaffFrame = 0;
}

}  // namespace tvh::reencode
