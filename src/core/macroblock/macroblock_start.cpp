// Macroblock start (positions, neighbours, source copy), QP set-up and finish (write-back).
#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/macroblock/macroblock_encoder.h"

namespace tvh {

const int32_t kLambdaSadTable[40] = {1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  3,  4,  4,
                                     4,  4,  6,  6,  6,  6,  8,  8,  8,  8,  12, 12, 12, 12,
                                     17, 17, 17, 17, 25, 25, 25, 25, 35, 35, 35, 35};
const int32_t kLambdaSatdTable[40] = {1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  4,  4,  4,
                                      5,  6,  6,  7,  8,  9,  10, 11, 13, 14, 16, 18, 20, 23,
                                      25, 29, 32, 36, 40, 45, 51, 57, 64, 72, 81, 91};

uint32_t BuildModeMask(int32_t intra16x16, int32_t intra8x8, int32_t intra4x4, int32_t pcm) {
  uint32_t mask = 0;
  if (intra16x16 & 1) mask |= static_cast<uint32_t>(intra16x16 & 0x1f);
  if (intra8x8 & 1) mask |= static_cast<uint32_t>(intra8x8 & 0x3ff) << 5;
  if (intra4x4 & 1) mask |= static_cast<uint32_t>(intra4x4 & 0x3ff) << 15;
  if (pcm & 1) mask |= kModePcm;
  return mask;
}

namespace {

// The neighbour entries of the 4x4 blocks whose neighbour lies inside the macroblock itself, with their
// block positions; the macroblock's start then only points them at its record.
void SetInnerNeighbours(MotionPredictionState& s) {
  for (int i = 0; i < 16; ++i) {
    const uint8_t x4 = static_cast<uint8_t>(i & 3);
    const uint8_t y4 = static_cast<uint8_t>(i >> 2);
    NeighbourRef inner;
    inner.available = inner.usable = 1;
    if (x4 > 0) {
      inner.x4 = static_cast<uint8_t>(x4 - 1), inner.y4 = y4;
      s.neighbourA[i] = inner;
    }
    if (y4 > 0) {
      inner.x4 = x4, inner.y4 = static_cast<uint8_t>(y4 - 1);
      s.neighbourB[i] = inner;
    }
    if (x4 > 0 && y4 > 0) {
      inner.x4 = static_cast<uint8_t>(x4 - 1), inner.y4 = static_cast<uint8_t>(y4 - 1);
      s.neighbourD[i] = inner;
    }
  }
}

}  // namespace

void InitMacroblockEncoder(MacroblockEncoder* enc) {
  SetInnerNeighbours(enc->mvState);
  for (int list = 0; list < 2; ++list) {
    enc->subPel.cache[list].planes = enc->halfPelPlanes8[list];
    enc->subPel.cacheHigh[list].planes = enc->halfPelPlanes16[list];
  }
  enc->subPel.metrics = &enc->subPelMetrics;
  ResetHalfPelCaches(enc->subPel);
  for (LumaCandidate& c : enc->luma) {
    c.record = {};
    c.record.levels = c.levels;
    c.record.dcLevels = c.dcLevels;
    c.record.reconstruction = c.reconstruction;
    c.record.reconstruction16 = c.reconstruction16;
    c.record.source = enc->srcLuma;
    c.record.source16 = enc->srcLuma16;
    c.record.prediction = enc->predLuma8[0];
    c.record.prediction16 = enc->predLuma16[0];
    c.intra16x16PredMode = 2;
  }
  for (ChromaCandidate& c : enc->chroma) {
    c.record = {};
    c.record.source[0] = enc->srcCb;
    c.record.source[1] = enc->srcCr;
    c.record.source16[0] = enc->srcCb16;
    c.record.source16[1] = enc->srcCr16;
    for (int k = 0; k < 2; ++k) {
      c.record.levels[k] = c.levels[k];
      c.record.dcLevels[k] = c.dcLevels[k];
      c.record.reconstruction[k] = c.reconstruction[k];
      c.record.reconstruction16[k] = c.reconstruction16[k];
      c.record.prediction[k] = enc->predChroma8[0][k];
      c.record.prediction16[k] = enc->predChroma16[0][k];
    }
    c.chromaPredMode = 0;
  }
  enc->qp = -1;
}

namespace {

NeighbourRef MacroblockNeighbour(const MacroblockEncoder& enc, int address, bool inside) {
  NeighbourRef n;
  // A neighbour is available when it lies in the picture and in the current slice: the slice's
  // macroblocks are coded in address order, so every address from the slice's first one up to the
  // current one is a finished macroblock of the same slice, whatever state the records of other slices
  // are in.
  if (!inside || address < 0 || address < enc.firstMbAddr || address >= enc.mbAddr) return n;
  n.mb = &enc.mbInfo[address];
  n.available = 1;
  n.intra = (n.mb->mbFlags & MB_INTRA_ANY) ? 1 : 0;
  n.usable = enc.pps->constrained_intra_pred_flag && !n.intra ? 0 : 1;
  return n;
}

template <typename Sample>
void CopyBlock(Sample* dst, int dstStride, const Sample* src, int srcStride, int width, int height) {
  for (int y = 0; y < height; ++y)
    std::memcpy(dst + y * dstStride, src + y * srcStride, width * sizeof(Sample));
}

// 8-byte rows between a plane and a block packed 8 bytes a row, two rows a move; `height` is even.
void CopyRows8ToPacked(uint8_t* dst, const uint8_t* src, ptrdiff_t srcStride, int height) {
  for (int y = 0; y < height; y += 2) {
    const __m128d upper =
        _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + y * srcStride)));
    const __m128d both = _mm_loadh_pd(upper, reinterpret_cast<const double*>(src + (y + 1) * srcStride));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8 * y), _mm_castpd_si128(both));
  }
}

void CopyRows8FromPacked(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, int height) {
  for (int y = 0; y < height; y += 2) {
    const __m128i both = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8 * y));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstStride), both);
    _mm_storeh_pd(reinterpret_cast<double*>(dst + (y + 1) * dstStride), _mm_castsi128_pd(both));
  }
}

template <typename Sample>
PicturePlanes<Sample>& PlanesOf(MacroblockEncoder* enc) {
  if constexpr (sizeof(Sample) == 1)
    return enc->planes8;
  else
    return enc->planes16;
}

// The rows of the block of `width` samples right of `block`, unless that block lies in the cache lines
// of this one's rows. Rows a multiple of 64 bytes apart share their alignment; rows an odd multiple of
// 32 bytes apart take two alignments in turn.
template <typename Sample>
void PrefetchRight(const Sample* block, ptrdiff_t stride, int rows, int width) {
  const Sample* first = block + width;
  const auto start = reinterpret_cast<uintptr_t>(first);
  const uintptr_t bytes = static_cast<uintptr_t>(width) * sizeof(Sample);
  const ptrdiff_t strideBytes = stride * static_cast<ptrdiff_t>(sizeof(Sample));
  const auto inRowLine = [bytes](uintptr_t at) { return (at - 1) / 64 == (at + bytes - 1) / 64; };
  if (strideBytes % 32 == 0 && inRowLine(start) && (strideBytes % 64 == 0 || inRowLine(start + 32))) return;
  for (int y = 0; y < rows; ++y) __builtin_prefetch(first + y * stride);
}

template <typename Sample>
void CopySource(MacroblockEncoder* enc) {
  PicturePlanes<Sample>& p = PlanesOf<Sample>(enc);
  Sample* luma;
  Sample* cb;
  Sample* cr;
  if constexpr (sizeof(Sample) == 1) {
    luma = enc->srcLuma, cb = enc->srcCb, cr = enc->srcCr;
  } else {
    luma = enc->srcLuma16, cb = enc->srcCb16, cr = enc->srcCr16;
  }
  const Sample* sourceLuma = p.source[0] + enc->lumaRow * p.sourceStride[0] + enc->lumaX;
  CopyBlock(luma, 16, sourceLuma, p.sourceStride[0], 16, 16);
  // The source of the macroblock to the right is asked for now: the source picture was last read by the
  // look-ahead, long out of the cache, and its lines arrive while this macroblock is decided.
  PrefetchRight(sourceLuma, p.sourceStride[0], 16, 16);
  if (enc->chromaFormat == 0) return;
  const int height = enc->chromaFormat == 1 ? 8 : 16;
  const Sample* sourceCb = p.source[1] + enc->chromaRow * p.sourceStride[1] + enc->chromaX;
  const Sample* sourceCr = p.source[2] + enc->chromaRow * p.sourceStride[2] + enc->chromaX;
  if constexpr (sizeof(Sample) == 1) {
    CopyRows8ToPacked(cb, sourceCb, p.sourceStride[1], height);
    CopyRows8ToPacked(cr, sourceCr, p.sourceStride[2], height);
  } else {
    CopyBlock(cb, 8, sourceCb, p.sourceStride[1], 8, height);
    CopyBlock(cr, 8, sourceCr, p.sourceStride[2], 8, height);
  }
  PrefetchRight(sourceCb, p.sourceStride[1], height, 8);
  PrefetchRight(sourceCr, p.sourceStride[2], height, 8);
}

template <typename Sample>
void WriteBack(MacroblockEncoder* enc) {
  PicturePlanes<Sample>& p = PlanesOf<Sample>(enc);
  const LumaCandidate& luma = enc->luma[enc->lumaWork];
  const ChromaCandidate& chroma = enc->chroma[enc->chromaWork];
  const Sample* lumaRecon;
  const Sample* chromaRecon[2];
  if constexpr (sizeof(Sample) == 1) {
    lumaRecon = luma.reconstruction;
    chromaRecon[0] = chroma.reconstruction[0];
    chromaRecon[1] = chroma.reconstruction[1];
  } else {
    lumaRecon = luma.reconstruction16;
    chromaRecon[0] = chroma.reconstruction16[0];
    chromaRecon[1] = chroma.reconstruction16[1];
  }
  CopyBlock(p.reconstruction[0] + enc->lumaRow * p.reconStride[0] + enc->lumaX, p.reconStride[0], lumaRecon,
            16, 16, 16);
  if (enc->chromaFormat == 0) return;
  const int height = enc->chromaFormat == 1 ? 8 : 16;
  for (int c = 0; c < 2; ++c) {
    Sample* target = p.reconstruction[1 + c] + enc->chromaRow * p.reconStride[1 + c] + enc->chromaX;
    if constexpr (sizeof(Sample) == 1)
      CopyRows8FromPacked(target, p.reconStride[1 + c], chromaRecon[c], height);
    else
      CopyBlock(target, p.reconStride[1 + c], chromaRecon[c], 8, 8, height);
  }
}

template <typename Sample>
[[gnu::noinline]] void ClampBlack(Sample* block, int level, int scale) {
  const int black = 16 * scale;
  if (level <= black) return;
  if (level < 30 * scale) {
    for (int i = 0; i < 256; ++i)
      if (block[i] <= level) block[i] = static_cast<Sample>(black);
    return;
  }
  bool dark[16][16];
  for (int i = 0; i < 256; ++i) dark[i >> 4][i & 15] = block[i] <= level;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      if (!dark[y][x]) continue;
      int count = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int ny = y + dy;
          const int nx = x + dx;
          if ((dx || dy) && ny >= 0 && ny < 16 && nx >= 0 && nx < 16 && dark[ny][nx]) ++count;
        }
      if (count >= 4) block[16 * y + x] = static_cast<Sample>(black);
    }
}

void FinishCommon(MacroblockEncoder* enc) {
  if (enc->exactRdo) {
    // The decided candidate's estimator state is what the next macroblock's estimates start from.
    const MacroblockEncoder::TrialState& best = enc->BestTrial();
    enc->runningContexts.CopySpan(best.contexts, best.span);
    enc->estWriter.qpPrev = best.writer.qpPrev;
    enc->estWriter.lastQpDelta = best.writer.lastQpDelta;
    enc->estWriter.skipRun = (enc->mbFlags & MB_SKIP) ? enc->estWriter.skipRun + 1 : 0;
  }
}

}  // namespace

namespace {

NeighbourRef BlockOf(NeighbourRef n, int x4, int y4) {
  n.x4 = static_cast<uint8_t>(x4);
  n.y4 = static_cast<uint8_t>(y4);
  return n;
}

// A neighbour reference as two words: the macroblock and the bytes after it (available, x4, y4, intra,
// usable), so that a block's entry is written in two stores with its position folded in as a constant.
struct PackedNeighbour {
  const MacroblockInfo* mb;
  uint64_t bytes;
};
static_assert(sizeof(NeighbourRef) == sizeof(PackedNeighbour) && std::is_trivially_copyable_v<NeighbourRef>);
static_assert(offsetof(NeighbourRef, available) == 8 && offsetof(NeighbourRef, x4) == 9 &&
              offsetof(NeighbourRef, y4) == 10 && offsetof(NeighbourRef, intra) == 11 &&
              offsetof(NeighbourRef, usable) == 12);

PackedNeighbour Pack(const NeighbourRef& n) {
  // x4 and y4 of `n` are 0; the bytes past `usable` are padding.
  return {n.mb, uint64_t{n.available} | uint64_t{n.intra} << 24 | uint64_t{n.usable} << 32};
}

void StoreBlockOf(NeighbourRef* entry, PackedNeighbour n, int x4, int y4) {
  n.bytes |= static_cast<uint64_t>(x4) << 8 | static_cast<uint64_t>(y4) << 16;
  std::memcpy(static_cast<void*>(entry), &n, sizeof(n));
}

// Progressive frames and field pictures (6.4.9, 6.4.11.4): edge entries point into the neighbour
// macroblocks, inner ones at the current macroblock.
void StartNeighbours(MacroblockEncoder* enc, int a, int column, int row, uint32_t* flags) {
  const int w = enc->widthMbs;
  MacroblockInfo& r = *enc->curMbInfo;
  const NeighbourRef left = MacroblockNeighbour(*enc, a - 1, column > 0);
  const NeighbourRef upper = MacroblockNeighbour(*enc, a - w, row > 0);
  const NeighbourRef upperRight = MacroblockNeighbour(*enc, a - w + 1, row > 0 && column < w - 1);
  const NeighbourRef upperLeft = MacroblockNeighbour(*enc, a - w - 1, row > 0 && column > 0);
  if (left.available) *flags |= MB_LEFT_AVAILABLE;
  if (upper.available) *flags |= MB_UPPER_AVAILABLE;
  if (upperRight.available) *flags |= MB_UPPER_RIGHT_AVAILABLE;
  if (upperLeft.available) *flags |= MB_UPPER_LEFT_AVAILABLE;
  r.leftRecord = left.mb;
  r.upperRecord = upper.mb;
  r.leftAvailable = left.available;
  r.upperAvailable = upper.available;

  const PackedNeighbour leftBlock = Pack(left);
  const PackedNeighbour upperBlock = Pack(upper);
  const PackedNeighbour upperLeftBlock = Pack(upperLeft);
  // Unrolled, every choice below is known for each block and only the stores remain. An entry inside the
  // macroblock keeps the flags and position InitMacroblockEncoder gave it (the MBAFF start writes the
  // same ones) and only takes the record.
  MotionPredictionState& s = enc->mvState;
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    const int x4 = i & 3;
    const int y4 = i >> 2;
    if (x4 > 0)
      s.neighbourA[i].mb = &r;
    else
      StoreBlockOf(&s.neighbourA[i], leftBlock, 3, y4);
    if (y4 > 0)
      s.neighbourB[i].mb = &r;
    else
      StoreBlockOf(&s.neighbourB[i], upperBlock, x4, 3);
    if (x4 > 0 && y4 > 0)
      s.neighbourD[i].mb = &r;
    else
      StoreBlockOf(&s.neighbourD[i], x4 > 0 ? upperBlock : (y4 > 0 ? leftBlock : upperLeftBlock),
                   x4 > 0 ? x4 - 1 : 3, y4 > 0 ? y4 - 1 : 3);
  }
  enc->mvState.neighbourC = BlockOf(upperRight, 0, 3);
  enc->leftIntraUsable[0] = enc->leftIntraUsable[1] = left.available && left.usable;
  enc->ambiguousLeft = 0;
}

// The macroblock (0 top, 1 bottom) of a neighbouring pair that holds a neighbouring luma location of an
// MBAFF macroblock, and the row in it (6.4.12.2, Table 6-4).
struct PairLocation {
  int bottom;
  int row;
};

// xN < 0, 0 <= yN <= 15: the left pair.
PairLocation LeftLocation(bool curField, bool curBottom, bool leftField, int yN) {
  if (!curField) {
    if (leftField) return {yN & 1, (yN + (curBottom ? 16 : 0)) >> 1};
    return {curBottom ? 1 : 0, yN};
  }
  if (leftField) return {curBottom ? 1 : 0, yN};
  const int frameRow = 2 * yN + (curBottom ? 1 : 0);
  return {frameRow >= 16 ? 1 : 0, frameRow & 15};
}

// The macroblock pairs around an MBAFF pair, each with its top macroblock's record.
struct PairNeighbours {
  NeighbourRef left, upper, upperRight, upperLeft;  // the top macroblock of each pair
};

NeighbourRef SecondOfPair(const MacroblockEncoder& enc, const NeighbourRef& top) {
  if (!top.available) return top;
  NeighbourRef n = top;
  n.mb = top.mb + 1;
  n.intra = (n.mb->mbFlags & MB_INTRA_ANY) ? 1 : 0;
  n.usable = enc.pps->constrained_intra_pred_flag && !n.intra ? 0 : 1;
  return n;
}

NeighbourRef PairMember(const MacroblockEncoder& enc, const NeighbourRef& top, int bottom) {
  return bottom ? SecondOfPair(enc, top) : top;
}

bool PairIsField(const NeighbourRef& top) {
  return top.available && (top.mb->mbFlags & MB_FIELD) != 0;
}

// MBAFF frames: pairs in the order of 6.4.10, blocks by Table 6-4. Out of line, like the rest of the
// MBAFF and high bit depth set-up, so that the progressive 8-bit start stays short in the code cache.
[[gnu::noinline]] void StartMbaffNeighbours(MacroblockEncoder* enc, int a, int column, int pairRow,
                                            uint32_t* flags) {
  const int w = enc->widthMbs;
  const int top = a & ~1;
  const bool bottom = (a & 1) != 0;
  const bool field = enc->fieldFlag != 0;
  MacroblockInfo& r = *enc->curMbInfo;
  PairNeighbours p;
  p.left = MacroblockNeighbour(*enc, top - 2, column > 0);
  p.upper = MacroblockNeighbour(*enc, top - 2 * w, pairRow > 0);
  p.upperRight = MacroblockNeighbour(*enc, top - 2 * w + 2, pairRow > 0 && column < w - 1);
  p.upperLeft = MacroblockNeighbour(*enc, top - 2 * w - 2, pairRow > 0 && column > 0);
  if (p.left.available) *flags |= MB_LEFT_AVAILABLE;
  if (p.upper.available) *flags |= MB_UPPER_AVAILABLE;
  if (p.upperRight.available) *flags |= MB_UPPER_RIGHT_AVAILABLE;
  if (p.upperLeft.available) *flags |= MB_UPPER_LEFT_AVAILABLE;
  const bool leftField = PairIsField(p.left);

  // B: the macroblock above the first row (the own pair's top one for a bottom frame macroblock).
  NeighbourRef upper;
  if (!field && bottom) {
    upper.mb = &enc->mbInfo[top];
    upper.available = 1;
    upper.intra = (upper.mb->mbFlags & MB_INTRA_ANY) ? 1 : 0;
    upper.usable = enc->pps->constrained_intra_pred_flag && !upper.intra ? 0 : 1;
  } else {
    upper = PairMember(*enc, p.upper, field && !bottom && PairIsField(p.upper) ? 0 : 1);
  }
  // C: none for a bottom frame macroblock (its pair on the right is not coded yet).
  NeighbourRef upperRight;
  if (field || !bottom)
    upperRight = PairMember(*enc, p.upperRight, field && !bottom && PairIsField(p.upperRight) ? 0 : 1);
  // D: from the upper-left pair, or for a bottom frame macroblock from the left pair: the sample above
  // its first row, which a field pair holds in row 7 of its bottom macroblock.
  NeighbourRef upperLeft;
  int upperLeftRow = 15;
  if (!field && bottom) {
    upperLeft = PairMember(*enc, p.left, leftField ? 1 : 0);
    if (leftField) upperLeftRow = 7;
  } else {
    upperLeft = PairMember(*enc, p.upperLeft, field && !bottom && PairIsField(p.upperLeft) ? 0 : 1);
  }

  // The entropy coders' links: the left pair's macroblock at the same position when both pairs are
  // coded alike, else its top one; the upper link is B.
  r.leftRecord = p.left.available ? p.left.mb + (leftField == field && bottom ? 1 : 0) : nullptr;
  r.leftAvailable = p.left.available;
  r.upperRecord = upper.available ? upper.mb : nullptr;
  r.upperAvailable = upper.available;

  NeighbourRef inner;
  inner.mb = &r;
  inner.available = inner.usable = 1;
  auto left = [&](int yN) {
    const PairLocation l = LeftLocation(field, bottom, leftField, yN);
    return BlockOf(PairMember(*enc, p.left, l.bottom), 3, l.row >> 2);
  };
  for (int i = 0; i < 16; ++i) {
    const int x4 = i & 3;
    const int y4 = i >> 2;
    enc->mvState.neighbourA[i] = x4 > 0 ? BlockOf(inner, x4 - 1, y4) : left(4 * y4);
    enc->mvState.neighbourB[i] = BlockOf(y4 > 0 ? inner : upper, x4, y4 > 0 ? y4 - 1 : 3);
    if (x4 > 0)
      enc->mvState.neighbourD[i] = BlockOf(y4 > 0 ? inner : upper, x4 - 1, y4 > 0 ? y4 - 1 : 3);
    else if (y4 > 0)
      enc->mvState.neighbourD[i] = left(4 * y4 - 1);
    else
      enc->mvState.neighbourD[i] = BlockOf(upperLeft, 3, upperLeftRow >> 2);
  }
  enc->mvState.neighbourC = BlockOf(upperRight, 0, 3);

  // Intra prediction's left samples (constrained intra prediction checks each macroblock they come from).
  const NeighbourRef leftTop = p.left;
  const NeighbourRef leftBottom = SecondOfPair(*enc, p.left);
  const bool topOk = leftTop.available && leftTop.usable;
  const bool bottomOk = leftBottom.available && leftBottom.usable;
  if (!p.left.available) {
    enc->leftIntraUsable[0] = enc->leftIntraUsable[1] = 0;
  } else if (field == leftField) {
    enc->leftIntraUsable[0] = enc->leftIntraUsable[1] = bottom ? bottomOk : topOk;
  } else if (!field) {
    enc->leftIntraUsable[0] = enc->leftIntraUsable[1] = topOk && bottomOk;  // alternate lines of both
  } else {
    enc->leftIntraUsable[0] = topOk;
    enc->leftIntraUsable[1] = bottomOk;
  }
  enc->ambiguousLeft = p.left.available && field != leftField && topOk != bottomOk ? 1 : 0;
}

// Lines of the frame planes a macroblock of an MBAFF frame works on: its field's for a field macroblock.
template <typename Sample>
void SetMbaffPlanes(const PicturePlanes<Sample>& frame, PicturePlanes<Sample>& mb, bool field, bool bottom) {
  mb = frame;
  if (!field) return;
  for (int c = 0; c < 3; ++c) {
    if (mb.source[c] && bottom) mb.source[c] += frame.sourceStride[c];
    if (mb.reconstruction[c] && bottom) mb.reconstruction[c] += frame.reconStride[c];
    mb.sourceStride[c] *= 2;
    mb.reconStride[c] *= 2;
  }
}

[[gnu::noinline]] void StartMbaffStructure(MacroblockEncoder* enc, bool bottom) {
  const bool field = enc->fieldFlag != 0;
  if (enc->sps->HighBitDepth())
    SetMbaffPlanes(enc->framePlanes16, enc->planes16, field, bottom);
  else
    SetMbaffPlanes(enc->framePlanes8, enc->planes8, field, bottom);
  for (int list = 0; list < 2; ++list) {
    enc->refLists[list] = field ? enc->fieldRefLists[bottom][list] : enc->frameRefLists[list];
    enc->refPicIds[list] = field ? enc->fieldRefPicIds[bottom][list] : enc->frameRefPicIds[list];
    enc->refCount[list] = enc->frameRefCount[list] << (field ? 1 : 0);
  }
  enc->curMbInfo->structure = field ? (bottom ? 2u : 1u) : 0u;
  enc->estWriter.numRefActive[0] = enc->refCount[0];
  enc->estWriter.numRefActive[1] = enc->refCount[1];
}

[[gnu::noinline]] void StartSourceHigh(MacroblockEncoder* enc) {
  CopySource<uint16_t>(enc);
  const int blackLevel = enc->settings ? enc->settings->BlackLevel : 0;
  ClampBlackLevelHigh(enc->srcLuma16, blackLevel, 1 << (enc->sps->BitDepthLuma() - 8));
}

// The field decoding flag a decoder infers for a pair that sends none (7.4.4): the left pair's, else the
// upper pair's, else frame coding. `top` is the pair's top macroblock, its availability bits set.
bool InferredPairField(const MacroblockEncoder& enc, int top) {
  const uint32_t flags = enc.mbInfo[top].mbFlags;
  if (flags & MB_LEFT_AVAILABLE) return (enc.mbInfo[top - 2].mbFlags & MB_FIELD) != 0;
  if (flags & MB_UPPER_AVAILABLE) return (enc.mbInfo[top - 2 * enc.widthMbs].mbFlags & MB_FIELD) != 0;
  return false;
}

}  // namespace

void StartMacroblock(MacroblockEncoder* enc, int a) {
  const int w = enc->widthMbs;
  enc->mbAddr = a;
  enc->curMbInfo = &enc->mbInfo[a];
  enc->motionStoreEntry = enc->motionStore ? &enc->motionStore[a] : nullptr;
  MacroblockInfo& r = *enc->curMbInfo;
  r.mbAddress = static_cast<uint32_t>(a);
  uint32_t flags = enc->sliceIndex << kMbSliceShift;
  if (enc->fieldFlag) flags |= MB_FIELD;

  // Positions: frame coordinates in the record, lines of the macroblock's planes in the encoder.
  const int chromaHeight = enc->chromaFormat == 1 ? 8 : 16;
  if (enc->mbaffFrame) {
    const int pair = a / 2;
    const int column = pair % w;
    const int pairRow = pair / w;
    const bool bottom = (a & 1) != 0;
    const int field = static_cast<int>(enc->fieldFlag);
    enc->lumaX = 16 * column;
    enc->chromaX = enc->chromaFormat == 3 ? 16 * column : 8 * column;
    enc->lumaY = 32 * pairRow + (bottom ? (field ? 1 : 16) : 0);
    enc->chromaY = 2 * chromaHeight * pairRow + (bottom ? (field ? 1 : chromaHeight) : 0);
    enc->lumaRow = field ? 16 * pairRow : enc->lumaY;
    enc->chromaRow = field ? chromaHeight * pairRow : enc->chromaY;
    StartMbaffStructure(enc, bottom);
    StartMbaffNeighbours(enc, a, column, pairRow, &flags);
  } else {
    const int column = a % w;
    const int row = a / w;
    enc->lumaX = 16 * column;
    enc->chromaX = enc->chromaFormat == 3 ? 16 * column : 8 * column;
    enc->lumaY = 16 * row * (enc->fieldFlag + 1);
    enc->chromaY = chromaHeight * row * (enc->fieldFlag + 1);
    enc->lumaRow = 16 * row;
    enc->chromaRow = chromaHeight * row;
    r.structure = enc->fieldFlag;
    StartNeighbours(enc, a, column, row, &flags);
  }
  r.lumaX = static_cast<uint16_t>(enc->lumaX);
  r.lumaY = static_cast<uint16_t>(enc->lumaY);
  r.chromaX = static_cast<uint16_t>(enc->chromaX);
  r.chromaY = static_cast<uint16_t>(enc->chromaY);
  r.mbFlags = flags;
  enc->mbFlags = flags | MB_INTRA_16X16;
  // Field macroblocks scan their coefficients in field order; in MBAFF frames the choice changes from
  // pair to pair whatever the QP does.
  for (transform::QuantParams* q : {&enc->quant4x4, &enc->quant8x8, &enc->quantCb, &enc->quantCr})
    q->fieldScan = enc->fieldFlag;
  enc->skipForbidden = enc->mbaffFrame && (a & 1) && (enc->mbInfo[a - 1].mbFlags & MB_SKIP) &&
                       InferredPairField(*enc, a - 1) != (enc->fieldFlag != 0);

  // Fresh work records.
  enc->lumaWork ^= 1;
  enc->chromaWork ^= 1;
  for (LumaCandidate& c : enc->luma) c.record.codedFlags = 0xffffffffu;
  for (ChromaCandidate& c : enc->chroma) c.record.chromaCbp = enc->chromaFormat ? 0xffffffffu : 0;

  if (enc->exactRdo) {
    enc->estWriter.currentRecord = &r;
    // A bottom macroblock of a pair sends the field decoding flag only after a skipped top one.
    const bool pairBottom = enc->mbaffFrame && (a & 1);
    enc->estWriter.previousRecord = pairBottom ? &enc->mbInfo[a - 1] : nullptr;
    enc->estWriter.previousValid = pairBottom ? 1 : 0;
  }

  if (enc->sps->HighBitDepth()) {
    StartSourceHigh(enc);
  } else {
    CopySource<uint8_t>(enc);
    const int blackLevel = enc->settings ? enc->settings->BlackLevel : 0;
    if (blackLevel > 16) ClampBlackLevel(enc->srcLuma, blackLevel);
  }
  if (enc->settings && enc->denoiser) DenoiseMacroblockSource(enc);
}

namespace {

// The last line of each plane of a macroblock: intra prediction's upper samples for the one below.
template <typename Sample>
void PrefetchBottomLines(const PicturePlanes<Sample>& p, int chromaFormat, int row, int column) {
  __builtin_prefetch(p.reconstruction[0] + (16 * row - 1) * p.reconStride[0] + 16 * column);
  if (chromaFormat == 0) return;
  const int height = chromaFormat == 1 ? 8 : 16;
  const int width = chromaFormat == 3 ? 16 : 8;
  for (int c = 1; c < 3; ++c)
    __builtin_prefetch(p.reconstruction[c] + (height * row - 1) * p.reconStride[c] + width * column);
}

}  // namespace

// A finished macroblock of the row above was written by whichever worker coded that row. Without a
// prefetch its lines arrive one miss after the other, as the start, the vector prediction, the estimate
// and the intra search first reach them; asked for at once they come over together, while this worker
// goes on. Its deblocking fields are left out: the deblocking of the picture writes them later.
void PrefetchUpperMacroblock(const MacroblockEncoder& enc, int row, int column) {
  const MacroblockInfo* upper = &enc.mbInfo[(row - 1) * enc.widthMbs + column];
  const auto at = reinterpret_cast<uintptr_t>(upper);
  const uintptr_t last = at + offsetof(MacroblockInfo, deblockWord) - 1;
  for (uintptr_t line = at & ~uintptr_t{63}; line <= last; line += 64)
    __builtin_prefetch(reinterpret_cast<const void*>(line));
  if (enc.sps->HighBitDepth())
    PrefetchBottomLines(enc.planes16, enc.chromaFormat, row, column);
  else
    PrefetchBottomLines(enc.planes8, enc.chromaFormat, row, column);
}

namespace {

template <typename Sample, typename Kernels>
int PairFieldDecision(const Kernels& k, const Sample* p, int32_t s) {
  // Adjacent frame lines of each half against adjacent lines of each field.
  const uint32_t d1 = k.SadW16(p, p + s, s, s, 16);
  const uint32_t d2 = k.SadW16(p, p + 2 * s, 2 * s, 2 * s, 16);
  const uint32_t d3 = k.SadW16(p + s, p + 3 * s, 2 * s, 2 * s, 16);
  const uint32_t d4 = k.SadW16(p + 16 * s, p + 17 * s, s, s, 16);
  return static_cast<int64_t>(d1) + d4 - d2 - d3 > 0 ? 1 : 0;
}

}  // namespace

int DecidePairFieldCoding(MacroblockEncoder* enc, int a) {
  enc->fieldFlag = 0;
  if (enc->skipPicture) return 0;
  const int pair = a / 2;
  const int x = 16 * (pair % enc->widthMbs);
  const int y = 32 * (pair / enc->widthMbs);
  if (y >= enc->lookaheadHeight - 31) return 0;
  // The field lines need one line below the pair (rows y + 32 and y + 33).
  const ptrdiff_t at = static_cast<ptrdiff_t>(y) * enc->lookaheadStride + x;
  int field = 0;
  if (enc->lookaheadLuma16)
    field = PairFieldDecision(*enc->dispatcher16, enc->lookaheadLuma16 + at, enc->lookaheadStride);
  else if (enc->lookaheadLuma8)
    field = PairFieldDecision(*enc->dispatcher8, enc->lookaheadLuma8 + at, enc->lookaheadStride);
  enc->fieldFlag = static_cast<uint32_t>(field);
  return field;
}

void ClampBlackLevel(uint8_t block[256], int level) {
  ClampBlack(block, level, 1);
}

void ClampBlackLevelHigh(uint16_t block[256], int level, int scale) {
  ClampBlack(block, level, scale);
}

void DenoiseMacroblockSource(MacroblockEncoder* enc) {
  if (!enc->settings || !enc->denoiser) return;
  const auto strengthY = static_cast<uint32_t>(enc->settings->DenoiseStrengthY);
  const auto strengthC = static_cast<uint32_t>(enc->settings->DenoiseStrengthC);
  const transform::Denoiser& d = *enc->denoiser;
  const uint32_t depthY = enc->sps->BitDepthLuma();
  const uint32_t depthC = enc->sps->BitDepthChroma();
  const bool high = enc->sps->HighBitDepth();
  if (strengthY) {
    for (int q = 0; q < 4; ++q) {
      const int at = 128 * (q >> 1) + 8 * (q & 1);
      if (high)
        transform::DenoiseBlock8x8High(d, enc->srcLuma16 + at, 16, strengthY, depthY);
      else
        transform::DenoiseBlock8x8(d, enc->srcLuma + at, 16, strengthY);
    }
  }
  if (!strengthC || enc->chromaFormat == 0 || enc->chromaFormat == 3) return;
  const int blocks = enc->chromaFormat == 2 ? 2 : 1;
  for (int b = 0; b < blocks; ++b) {
    if (high) {
      transform::DenoiseBlock8x8High(d, enc->srcCb16 + 64 * b, 8, strengthC, depthC);
      transform::DenoiseBlock8x8High(d, enc->srcCr16 + 64 * b, 8, strengthC, depthC);
    } else {
      transform::DenoiseBlock8x8(d, enc->srcCb + 64 * b, 8, strengthC);
      transform::DenoiseBlock8x8(d, enc->srcCr + 64 * b, 8, strengthC);
    }
  }
}

void SetMacroblockQpRecords(MacroblockEncoder* enc, int qp) {
  enc->qp = qp;
  const int i = std::max(qp - 12, 0);
  enc->lambdaSad = kLambdaSadTable[i];
  enc->lambdaMode = enc->useSatdMetric ? kLambdaSatdTable[i] : enc->lambdaSad;
  enc->lambdaSad64 = enc->lambdaSad << 6;
  // The picture's switch: a setting of 2 holds for non-reference pictures only.
  const bool fastSbme = enc->fastSbme != 0;
  if (fastSbme) {
    enc->thrInter = (enc->lambdaSad * 10880) >> 8;
    enc->thrInter2 = (enc->thrInter * 170) >> 8;
  } else {
    enc->thrInter = enc->lambdaSad64 >> 1;
    enc->thrInter2 = enc->lambdaSad64 >> 2;
  }
  enc->thrEarly = std::min(enc->lambdaMode << 6, 200);
  if (fastSbme) {
    enc->thrEarly2 = (enc->thrEarly * 170) >> 8;
    enc->thrEarly3 = (enc->thrEarly2 * 170) >> 8;
  } else {
    enc->thrEarly2 = enc->thrEarly >> 1;
    enc->thrEarly3 = enc->thrEarly >> 2;
  }
  enc->lambdaMode <<= enc->useSatdMetric;
  enc->chromaLambdaShift = (qp < 51 ? 1 : 0) + (enc->referencePicture ? 1 : 0);

  if (enc->sps->qpprime_y_zero_transform_bypass_flag) {
    enc->lambdaRate = 1;
  } else {
    int32_t lambda = static_cast<int32_t>(enc->rateLambda[qp]);
    const int bFrames = enc->settings ? enc->settings->BFramesCount : 0;
    const int intraPeriod = enc->settings ? enc->settings->MaxIntraPeriod : 0;
    if ((enc->sliceType == kSliceP && bFrames > 0) || (enc->sliceType == kSliceI && intraPeriod != 1))
      lambda = 2 * lambda / 3;
    enc->lambdaRate = lambda;
  }
  enc->lambdaRate6 = 6 * enc->lambdaRate;

  // Quantiser records.
  const transform::QuantTables& t = *enc->quantTables;
  const uint32_t cabac = enc->pps->entropy_coding_mode_flag;
  const int qpY = qp + enc->qpBdOffsetY;
  const int mY = qpY % 6;
  const int intraClass = enc->interSlice ? 1 : 0;
  const int interClass = enc->bSlice ? 1 : 0;
  for (transform::QuantParams* p : {&enc->quant4x4, &enc->quant8x8}) {
    p->qpPer = static_cast<uint32_t>(qpY / 6);
    p->entropyCodingMode = cabac;
    p->tableSet = enc->interSlice;
    p->fieldScan = enc->fieldFlag;
  }
  for (int set = 0; set < 2; ++set) {
    enc->quant4x4.quant[set] = t.LumaQuant4x4[set] + 32 * mY;
    enc->quant4x4.dequant[set] = t.LumaDequant4x4[set] + 32 * mY;
    enc->quant8x8.quant[set] = t.LumaQuant8x8[set] + 64 * mY;
    enc->quant8x8.dequant[set] = t.LumaDequant8x8[set] + 64 * mY;
  }
  enc->quant4x4.rounding[0] = t.IntraRound4x4[intraClass] + 16 * qp;
  enc->quant4x4.rounding[1] = t.InterRound4x4[interClass] + 16 * qp;
  enc->quant8x8.rounding[0] = t.IntraRound8x8[intraClass] + 64 * qp;
  enc->quant8x8.rounding[1] = t.InterRound8x8[interClass] + 64 * qp;
  transform::SetLumaZeroBounds(&enc->quant4x4, 4);
  transform::SetSplitRounding(&enc->quant4x4, 4);
  // Without the 8x8 transform its tables may hold no values.
  if (enc->pps->transform_8x8_mode_flag) {
    transform::SetLumaZeroBounds(&enc->quant8x8, 8);
    transform::SetSplitRounding(&enc->quant8x8, 8);
  } else {
    for (int set = 0; set < 2; ++set) {
      enc->quant8x8.zeroBlockSad[set] = -1;
      enc->quant8x8.zeroLevelKnown[set] = false;
      enc->quant8x8.roundingSplitKnown[set] = false;
    }
  }
  if (enc->chromaFormat == 0) return;
  const int32_t offsets[2] = {enc->pps->chroma_qp_index_offset, enc->pps->second_chroma_qp_index_offset};
  transform::QuantParams* records[2] = {&enc->quantCb, &enc->quantCr};
  for (int c = 0; c < 2; ++c) {
    transform::QuantParams& p = *records[c];
    const int qpc = ChromaQpFromLumaQp(qp, offsets[c], enc->qpBdOffsetC) + enc->qpBdOffsetC;
    const int dcQp = qpc + 3;
    p.qpPer = static_cast<uint32_t>(qpc / 6);
    p.dcQpPer = static_cast<uint32_t>(dcQp / 6);
    p.entropyCodingMode = cabac;
    p.tableSet = enc->interSlice;
    p.fieldScan = enc->fieldFlag;
    for (int set = 0; set < 2; ++set) {
      const uint16_t* forward = enc->overRangeChroma ? t.ChromaQuantHalf : t.ChromaQuant4x4[set][c];
      p.quant[set] = forward + 32 * (qpc % 6);
      p.dequant[set] = t.ChromaDequant4x4[set][c] + 32 * (qpc % 6);
      p.dcQuant[set] = forward + 32 * (dcQp % 6);
      p.dcDequant[set] = t.ChromaDequant4x4[set][c] + 32 * (dcQp % 6);
    }
    const int roundingQp = std::min(qpc, 51);
    p.rounding[0] = t.IntraRoundChroma[intraClass][c] + 16 * roundingQp;
    p.rounding[1] = t.InterRoundChroma[interClass][c] + 16 * roundingQp;
    p.dcRounding[0] = p.rounding[0];
    p.dcRounding[1] = p.rounding[1];
    if (enc->chromaFormat == 1 || enc->chromaFormat == 2) transform::SetChromaZeroBounds(&p);
    transform::SetSplitRounding(&p, 4);
  }
}

void FinishMacroblock(MacroblockEncoder* enc) {
  FinishCommon(enc);
  WriteBack<uint8_t>(enc);
}

void FinishMacroblockHigh(MacroblockEncoder* enc) {
  FinishCommon(enc);
  WriteBack<uint16_t>(enc);
}

}  // namespace tvh
