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

void CodeSliceMacroblocks(MacroblockCodingContext* c, uint32_t firstMb, uint32_t endMb, int sliceNum,
                          int sliceType, int writerMode, int mbaff) {
  if (mbaff) return;  // not yet: MBAFF neighbours and substitutes
  BitstreamWriter* w = c->writer;
  const bool cabac = writerMode & 1, constrained = writerMode & 2;
  const int qpBdOffsetY = 6 * (c->bitDepthLuma - 8);
  c->listKind = 0;
  c->qpOffset = c->qpOffsetBase;
  c->prevQpDelta = 0;
  int offset = 0;
  uint32_t skipRun = 0;
  for (uint32_t address = firstMb; address < endMb; ++address) {
    MacroblockRecord* r = &c->records[address];
    r->sliceNum = static_cast<uint8_t>(sliceNum);
    r->disableDeblockingFilterIdc = c->sliceDisableDeblocking;
    r->filterOffsetA = c->sliceFilterOffsetA;
    r->filterOffsetB = c->sliceFilterOffsetB;
    BindMotion(r);
    SetNeighbours(c, r, address, sliceNum);

    int delta = 0;
    if (r->mbClass == kMbIPcm) {
      // No mb_qp_delta: the QP stays that of the previous macroblock.
      r->qp = c->qpState;
      PlacePcmSamples(c, r);
    } else if (sliceType == kSliceB) {
      // B macroblocks keep their decisions and get their levels requantised; both sets are reconstructed
      // so that a B picture can serve as a reference.
      SetIntraAvailability(c, constrained);
      ReconstructBSetA(c, r);
      delta = offset;
      FinishMacroblockLevels(c, r, delta, sliceType);
      ReconstructBSetB(c, r);
    } else {
      const int targetQp = std::min(r->qp + (c->adaptMode == 1 ? 0 : offset), 51);
      SetIntraAvailability(c, constrained);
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
    const uint8_t qpOfMacroblock = r->qp;

    const int mbClass = r->mbClass;
    if (!cabac) {
      if (sliceType != kSliceI && !r->coded) {
        ++skipRun;
      } else {
        if (sliceType != kSliceI) {
          PutUe(w, skipRun);
          skipRun = 0;
        }
        if (sliceType == kSliceI) {
          WriteMbTypeICavlc(w, r, c, c->cbp8x8Mask, mbClass);
        } else if (sliceType == kSliceP) {
          WriteMbTypePCavlc(w, r, c, c->cbp8x8Mask, mbClass);
        } else {
          WriteMbTypeBCavlc(w, r, c, c->cbp8x8Mask, mbClass);
        }
      }
    } else {
      const int skipInc = c->nbLeft->coded + c->nbTop->coded;
      if (sliceType != kSliceI && !r->coded) {
        if (sliceType == kSliceP) {
          WriteMbSkipFlagPCabac(w, skipInc, 1);
        } else {
          WriteMbSkipFlagBCabac(w, skipInc, 1);
          // B_Skip passes through the mb_type writer for its record updates; it writes no bin.
          WriteMbTypeBCabac(w, r, c, c->cbp8x8Mask, mbClass);
        }
        c->prevQpDelta = 0;
      } else {
        if (sliceType == kSliceP) {
          WriteMbSkipFlagPCabac(w, skipInc, 0);
          WriteMbTypePCabac(w, r, c, c->cbp8x8Mask, mbClass);
        } else if (sliceType == kSliceB) {
          WriteMbSkipFlagBCabac(w, skipInc, 0);
          WriteMbTypeBCabac(w, r, c, c->cbp8x8Mask, mbClass);
        } else {
          WriteMbTypeICabac(w, r, c, c->cbp8x8Mask, mbClass);
        }
      }
    }
    if (!cabac && sliceType == kSliceB && !r->coded) WriteMbTypeBCavlc(w, r, c, c->cbp8x8Mask, mbClass);
    MacroblockWriterTable[kMacroblockClassCount * writerMode + mbClass](c, r);
    c->qpState = qpOfMacroblock;

    if (c->adaptMode <= 0) {
      offset = AdaptQpOffset(c, r, sliceType);
    } else {
      offset = 0;
    }
    if (cabac) WriteEndOfSliceFlagCabac(w, address + 1 >= endMb);
  }
  if (!cabac && skipRun) PutUe(w, skipRun);
}

}  // namespace tvh::reencode
