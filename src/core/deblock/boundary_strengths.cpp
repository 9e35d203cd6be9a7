#include "core/deblock/boundary_strengths.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tvh::deblock {
namespace {

bool IsIntra(const MacroblockInfo& mb) {
  return (mb.mbFlags & MB_INTRA_ANY) != 0;
}
bool IsField(const MacroblockInfo& mb) {
  return (mb.mbFlags & MB_FIELD) != 0;
}

// Luma 4x4 block (row, column) of the macroblock has non-zero coefficients.
bool Coded(const MacroblockInfo& mb, int row, int column) {
  return ((mb.codedBits[kLuma] >> (1 + 4 * row + column)) & 1) != 0;
}

// The blocks of one column (bit k for row k) or of one row (bit k for column k) that have non-zero
// coefficients, taken from the record's mask at once.
uint32_t CodedColumn(const MacroblockInfo& mb, int column) {
  const uint32_t x = (mb.codedBits[kLuma] >> (1 + column)) & 0x1111u;
  return (x | x >> 3 | x >> 6 | x >> 9) & 15u;
}
uint32_t CodedRow(const MacroblockInfo& mb, int row) {
  return (mb.codedBits[kLuma] >> (1 + 4 * row)) & 15u;
}

int8_t Average(int a, int b) {
  return static_cast<int8_t>((a + b + 1) >> 1);
}

void AverageQps(const DeblockMbEdges& current, const DeblockMbEdges& neighbour, int8_t (&average)[3]) {
  for (int c = 0; c < 3; ++c) average[c] = Average(current.qp[c], neighbour.qp[c]);
}

using QuadrantMotion = DeblockQuadrantMotion;

// Vectors differ by 4 or more in quarter frame samples; vertical field vectors count twice.
bool VectorsDiffer(const QuadrantMotion& p, int listP, const QuadrantMotion& q, int listQ, bool field) {
  return std::abs(p.mvX[listP] - q.mvX[listQ]) >= 4 ||
         std::abs(p.mvY[listP] - q.mvY[listQ]) >= (field ? 2 : 4);
}

// MotionDiscontinuity for two quadrants whose motion records differ: out of line, since most edges see
// the same motion on both sides and never reach it.
[[gnu::noinline]] bool DifferentMotionDiscontinuity(const QuadrantMotion& p, const QuadrantMotion& q,
                                                    bool field) {
  const uint32_t p0 = p.ref[0], p1 = p.ref[1], q0 = q.ref[0], q1 = q.ref[1];
  if (!((p0 == q0 && p1 == q1) || (p0 == q1 && p1 == q0))) return true;
  const bool straight = VectorsDiffer(p, 0, q, 0, field) || VectorsDiffer(p, 1, q, 1, field);
  const bool crossed = VectorsDiffer(p, 0, q, 1, field) || VectorsDiffer(p, 1, q, 0, field);
  if (p0 == p1) return straight && crossed;
  if (p0 == q0) return straight;
  return crossed;
}

// Different reference pictures, a different number of vectors, or vectors that differ (bS 1). The
// same motion on both sides, the common case, is none of these.
[[gnu::always_inline]] inline bool MotionDiscontinuity(const QuadrantMotion& p, const QuadrantMotion& q,
                                                       bool field) {
  if (std::memcmp(&p, &q, sizeof(QuadrantMotion)) == 0) return false;
  return DifferentMotionDiscontinuity(p, q, field);
}

struct Macroblock {
  const MacroblockInfo& info;
  const DeblockMbEdges& edges;
};

// Strength of a segment between two inter macroblocks (or inside one).
uint8_t InterStrength(bool coefficients, const Macroblock& p, int quadrantP, const Macroblock& q,
                      int quadrantQ, bool field, bool mixed) {
  if (coefficients) return 2;
  if (mixed) return 1;
  return MotionDiscontinuity(p.edges.motion[quadrantP], q.edges.motion[quadrantQ], field) ? 1 : 0;
}

// Strengths of the two segments k and k + 1 of an edge that face the same two quadrants: 2 where either
// side has coefficients (bit 0 of `coded` for segment k, bit 1 for segment k + 1), else the motion test
// of the quadrants, made once for both.
inline void SegmentPair(uint32_t coded, const Macroblock& p, int quadrantP, const Macroblock& q,
                        int quadrantQ, bool field, bool mixed, uint8_t* bs0, uint8_t* bs1) {
  const bool coefficients0 = (coded & 1) != 0, coefficients1 = (coded & 2) != 0;
  uint8_t motion = 0;
  if (!coefficients0 || !coefficients1) {
    motion =
        mixed || MotionDiscontinuity(p.edges.motion[quadrantP], q.edges.motion[quadrantQ], field) ? 1 : 0;
  }
  *bs0 = coefficients0 ? 2 : motion;
  *bs1 = coefficients1 ? 2 : motion;
}

void OwnValues(const DeblockPictureDesc& picture, const DeblockSlice& slice, const MacroblockInfo& mb,
               DeblockMbEdges& e) {
  if (!IsIntra(mb)) {
    // The record is read into locals first: the stores into `e` could otherwise alias it and make every
    // entry reload it.
    const uint32_t(&ids)[2][kMaxRefListEntries] = slice.refPicIds[mb.structure < 3 ? mb.structure : 0];
    for (int q = 0; q < 4; ++q) {
      const MotionRecord motion[2] = {mb.motion[0][q], mb.motion[1][q]};
      QuadrantMotion m;
      for (int list = 0; list < 2; ++list) {
        const MotionRecord& r = motion[list];
        const bool used = r.refIdx >= 0;
        m.ref[list] = used && r.refIdx < kMaxRefListEntries ? ids[list][r.refIdx] : 0;
        m.mvX[list] = used ? r.mvX : int16_t{0};
        m.mvY[list] = used ? r.mvY : int16_t{0};
      }
      e.motion[q] = m;
    }
  }
  // An I_PCM macroblock filters with QP_Y 0 on every edge, its inner ones included (clause 8.7.2.2).
  const int qpY = (mb.mbFlags & MB_PCM) ? 0 : mb.qpPred;
  const int qpBdOffsetC = 6 * (picture.bitDepthChroma - 8);
  e.qp[0] = static_cast<int8_t>(qpY);
  e.qp[1] = static_cast<int8_t>(ChromaQpFromLumaQp(qpY, slice.chromaQpIndexOffset, qpBdOffsetC));
  e.qp[2] = static_cast<int8_t>(ChromaQpFromLumaQp(qpY, slice.secondChromaQpIndexOffset, qpBdOffsetC));
}

// A neighbour at `neighbourAddr` may be filtered against: it exists, and it lies in the slice or the
// slice filters across slice edges.
bool EdgeFiltered(const DeblockSlice& slice, int32_t neighbourAddr) {
  return slice.disableDeblockingFilterIdc == 0 || neighbourAddr >= slice.firstMb;
}

void LeftEdge(const DeblockPictureDesc& picture, const DeblockSlice& slice, int32_t addr,
              DeblockMbEdges* edges) {
  DeblockMbEdges& e = edges[addr];
  const MacroblockInfo& mb = picture.mbs[addr];
  const Macroblock cur{mb, e};
  const int W = picture.widthMbs;
  if (!picture.mbaff) {
    if (addr % W == 0 || !EdgeFiltered(slice, addr - 1)) return;
    const Macroblock left{picture.mbs[addr - 1], edges[addr - 1]};
    AverageQps(e, left.edges, e.qpAvgLeft[0]);
    if (IsIntra(mb) || IsIntra(left.info)) {
      std::memset(e.bsLeft, 4, 4);
      e.filterFlag = 1;
      return;
    }
    const bool field = IsField(mb), mixed = IsField(mb) != IsField(left.info);
    const uint32_t coded = CodedColumn(left.info, 3) | CodedColumn(mb, 0);
    for (int k = 0; k < 4; k += 2) {
      SegmentPair(coded >> k, cur, k, left, k + 1, field, mixed, &e.bsLeft[k], &e.bsLeft[k + 1]);
      e.filterFlag |= e.bsLeft[k] | e.bsLeft[k + 1];
    }
    return;
  }
  const int32_t pair = addr / 2;
  const int32_t leftTop = 2 * (pair - 1);
  if (pair % W == 0 || !EdgeFiltered(slice, leftTop)) return;
  const bool top = (addr & 1) == 0;
  const bool curField = IsField(mb);
  const bool leftField = IsField(picture.mbs[leftTop]);
  const Macroblock leftMbs[2] = {{picture.mbs[leftTop], edges[leftTop]},
                                 {picture.mbs[leftTop + 1], edges[leftTop + 1]}};
  e.leftMixed = curField != leftField;
  if (curField == leftField) {
    AverageQps(e, leftMbs[top ? 0 : 1].edges, e.qpAvgLeft[0]);
  } else {
    AverageQps(e, leftMbs[0].edges, e.qpAvgLeft[0]);
    AverageQps(e, leftMbs[1].edges, e.qpAvgLeft[1]);
  }
  for (int y = 0; y < 16; ++y) {
    // The macroblock of the left pair and its row that row y faces (6.4.12.2).
    int facing, row;
    if (curField == leftField) {
      facing = top ? 0 : 1;
      row = y;
    } else if (curField) {
      facing = y < 8 ? 0 : 1;
      row = (2 * y) % 16 + (top ? 0 : 1);
    } else {
      facing = y % 2;
      row = top ? y / 2 : (y + 16) / 2;
    }
    const Macroblock& n = leftMbs[facing];
    if (curField != leftField && facing == 1) e.leftFacing |= static_cast<uint16_t>(1u << y);
    uint8_t bs;
    if (IsIntra(mb) || IsIntra(n.info)) {
      bs = 4;
    } else {
      const bool coefficients = Coded(n.info, row / 4, 3) || Coded(mb, y / 4, 0);
      bs = InterStrength(coefficients, cur, 2 * (y / 8), n, 2 * (row / 8) + 1, curField,
                         curField != leftField);
    }
    e.bsLeft[y] = bs;
    e.filterFlag |= bs;
  }
}

void TopEdge(const DeblockPictureDesc& picture, const DeblockSlice& slice, int32_t addr,
             DeblockMbEdges* edges) {
  DeblockMbEdges& e = edges[addr];
  const MacroblockInfo& mb = picture.mbs[addr];
  const int W = picture.widthMbs;
  const bool curField = IsField(mb);
  int32_t upper = -1;        // the macroblock above
  int32_t upperSecond = -1;  // MBAFF frame macroblock under a field pair: the bottom field macroblock
  if (!picture.mbaff) {
    if (addr >= W && EdgeFiltered(slice, addr - W)) upper = addr - W;
  } else {
    const int32_t pair = addr / 2;
    const bool top = (addr & 1) == 0;
    if (!curField && !top) {
      upper = addr - 1;  // the top macroblock of its own frame pair
    } else if (pair >= W && EdgeFiltered(slice, 2 * (pair - W))) {
      const int32_t upperTop = 2 * (pair - W);
      const bool upperField = IsField(picture.mbs[upperTop]);
      if (!curField) {
        upper = upperField ? upperTop : upperTop + 1;
        if (upperField) upperSecond = upperTop + 1;
      } else {
        upper = top && upperField ? upperTop : upperTop + 1;
      }
    }
  }
  if (upper < 0) return;
  const Macroblock cur{mb, e};
  const Macroblock n{picture.mbs[upper], edges[upper]};
  AverageQps(e, n.edges, e.qpAvgTop[0]);
  const bool mixed = curField != IsField(n.info);
  if (IsIntra(mb) || IsIntra(n.info)) {
    std::memset(e.bsTop, curField || IsField(n.info) ? 3 : 4, 4);
    e.filterFlag = 1;
  } else {
    const uint32_t coded = CodedRow(n.info, 3) | CodedRow(mb, 0);
    for (int k = 0; k < 4; k += 2) {
      SegmentPair(coded >> k, cur, k / 2, n, 2 + k / 2, curField, mixed, &e.bsTop[k], &e.bsTop[k + 1]);
      e.filterFlag |= e.bsTop[k] | e.bsTop[k + 1];
    }
  }
  if (upperSecond >= 0) {
    const MacroblockInfo& bottom = picture.mbs[upperSecond];
    AverageQps(e, edges[upperSecond], e.qpAvgTop[1]);
    for (int k = 0; k < 4; ++k) {
      e.bsTopSecond[k] =
          IsIntra(bottom) || IsIntra(mb) ? 3 : (Coded(bottom, 3, k) || Coded(mb, 0, k) ? 2 : 1);
    }
    e.filterFlag = 1;
  }
}

void InnerEdges(const DeblockSlice& slice, const MacroblockInfo& mb, DeblockMbEdges& e) {
  if (IsIntra(mb)) {
    std::memset(e.bsInner, 3, sizeof(e.bsInner));
    e.filterFlag = 1;
    return;
  }
  enum { kV1, kV2, kV3, kH1, kH2, kH3 };
  const bool bSlice = slice.context.sliceType == 1;
  const int shape = bSlice && (mb.mbFlags & (MB_SKIP | MB_DIRECT)) ? 3 : (mb.partitionKind & 3);
  const bool field = IsField(mb);
  const Macroblock cur{mb, e};
  // The middle edges between partitions, segment pairs k and k + 1 facing the same two quadrants (a
  // 16x8 or 8x16 partition holds one motion over both of its quadrants).
  const uint32_t codedAcross = CodedColumn(mb, 1) | CodedColumn(mb, 2);
  const uint32_t codedDown = CodedRow(mb, 1) | CodedRow(mb, 2);
  const auto vertical = [&](int k, int quadrantP, int quadrantQ) {
    SegmentPair(codedAcross >> k, cur, quadrantP, cur, quadrantQ, field, false, &e.bsInner[kV2][k],
                &e.bsInner[kV2][k + 1]);
  };
  const auto horizontal = [&](int k, int quadrantP, int quadrantQ) {
    SegmentPair(codedDown >> k, cur, quadrantP, cur, quadrantQ, field, false, &e.bsInner[kH2][k],
                &e.bsInner[kH2][k + 1]);
  };
  if (shape == 1) {
    horizontal(0, 0, 2);
    horizontal(2, 0, 2);
  } else if (shape == 2) {
    vertical(0, 0, 1);
    vertical(2, 0, 1);
  } else if (shape == 3) {
    vertical(0, 0, 1);
    vertical(2, 2, 3);
    horizontal(0, 0, 2);
    horizontal(2, 1, 3);
  }
  if (mb.cbp != 0) {
    // Bit 4 row + column: the 4x4 block has coefficients. `across` holds a block's bit or its right
    // neighbour's, `down` a block's or the one below it.
    const uint32_t coded = (mb.codedBits[kLuma] >> 1) & 0xFFFF;
    const uint32_t across = coded | (coded >> 1), down = coded | (coded >> 4);
    const int w = MbPartitionDims[shape][0], h = MbPartitionDims[shape][1];
    for (int edge = 1; edge < 4; edge += 3 - w / 2) {
      for (int k = 0; k < 4; ++k) {
        if ((across >> (4 * k + edge - 1)) & 1) e.bsInner[kV1 + edge - 1][k] = 2;
      }
    }
    for (int edge = 1; edge < 4; edge += 3 - h / 2) {
      for (int k = 0; k < 4; ++k) {
        if ((down >> (4 * (edge - 1) + k)) & 1) e.bsInner[kH1 + edge - 1][k] = 2;
      }
    }
  }
  uint64_t inner[3];
  std::memcpy(inner, e.bsInner, sizeof(inner));
  if ((inner[0] | inner[1] | inner[2]) != 0) e.filterFlag = 1;
}

}  // namespace

void DeblockBoundaryStrengths(const DeblockPictureDesc& picture, const DeblockSlice& slice, int32_t mbAddr,
                              DeblockMbEdges* edges) {
  DeblockMbEdges& e = edges[mbAddr];
  // The strengths, flags and averages start at zero; OwnValues writes the QPs and the motion.
  std::memset(&e, 0, offsetof(DeblockMbEdges, qp));
  const MacroblockInfo& mb = picture.mbs[mbAddr];
  OwnValues(picture, slice, mb, e);
  LeftEdge(picture, slice, mbAddr, edges);
  TopEdge(picture, slice, mbAddr, edges);
  InnerEdges(slice, mb, e);
}

}  // namespace tvh::deblock
