/*
 * Forms the luma motion-vector predictor of a partition and writes the vector's difference from
 * it. Locate turns a sample position beside the partition into a record, quadrant and 4x4 block,
 * Fetch reads the reference and vector there, and Predict chooses the result by the shape's rule
 * or through MvPredictorTable. WriteOneMvd subtracts that predictor and, for CABAC, also sums the
 * neighbours' absolute mvds. Partitions have to be written in decoding order, because absMvd of
 * the current record is read back for the partitions that follow.
 */
#include "reencode/entropy/mv_prediction.h"

#include <algorithm>

#include "reencode/entropy/cabac_coders.h"
#include "reencode/entropy/cavlc_coders.h"

namespace tvh::reencode {

namespace {

// Orders a and b, then fits c in: for (3, 9, 5) hi is above c and the result is max(3, 5) = 5; for
// (3, 9, 12) it is hi, 9.
inline int16_t Median(int16_t a, int16_t b, int16_t c) {
  const int16_t lo = std::min(a, b), hi = std::max(a, b);
  return hi > c ? std::max(lo, c) : hi;
}

// The components are handled apart, so the result may be a vector that none of the three
// neighbours has. It overwrites mvA, where each entry of MvPredictorTable leaves its result.
void MedianOf(MvPredNeighbours* n) {
  n->mvA = {Median(n->mvA.x, n->mvB.x, n->mvC.x), Median(n->mvA.y, n->mvB.y, n->mvC.y)};
}

// No neighbour has the current reference. One without a reference in this list counts as a zero
// vector, so its stored vector must not reach the median. A is cleared before the early return
// because that return hands back mvA.
void MvPredMedian(MvPredNeighbours* n) {
  if (n->refA < 0) n->mvA = {0, 0};
  if (n->refB + n->refC < -7) return;  // B and C not available: A stands for all three
  if (n->refB < 0) n->mvB = {0, 0};
  if (n->refC < 0) n->mvC = {0, 0};
  MedianOf(n);
}
void MvPredFromA(MvPredNeighbours*) {}
void MvPredFromB(MvPredNeighbours* n) {
  n->mvA = n->mvB;
}
// Only C can lack a reference here: A and B equal the current index, which is not negative for a
// list in use. The AC and BC cases rest on the same reasoning.
void MvPredMedianAB(MvPredNeighbours* n) {
  if (n->refC < 0) n->mvC = {0, 0};
  MedianOf(n);
}
void MvPredFromC(MvPredNeighbours* n) {
  n->mvA = n->mvC;
}
void MvPredMedianAC(MvPredNeighbours* n) {
  if (n->refB < 0) n->mvB = {0, 0};
  MedianOf(n);
}
void MvPredMedianBC(MvPredNeighbours* n) {
  if (n->refA < 0) n->mvA = {0, 0};
  MedianOf(n);
}
void MvPredMedianABC(MvPredNeighbours* n) {
  MedianOf(n);
}

// The quadrant indexes the references, one per 8x8 block; the block indexes vectors and absolute
// mvds, one per 4x4 block in raster order.
struct Neighbour {
  const MacroblockRecord* record;
  int quadrant;
  int block;
  int scale;  // of NeighbourBlock
};

// The record, quadrant and 4x4 block that hold luma position (x, y), −1 ≤ x ≤ 16, −1 ≤ y ≤ 15.
Neighbour Locate(const MacroblockCodingContext* c, const MacroblockRecord* current, int x, int y) {
  // Wraps into the neighbour's own coordinates: −1 becomes 15 and 16 becomes 0. Position (−1, 5)
  // thus gives quadrant 1 and block 7 of the left macroblock. A position with x = 16 and y ≥ 0
  // would wrap into the current record, so Predict does not ask for one.
  const int xi = (x + 16) & 15;
  if (c->mbaffFrame && (x < 0 || y < 0)) {
    const NeighbourBlock& n = y >= 0    ? c->mbaffLeft[y]
                              : x < 0   ? c->mbaffTopLeft
                              : x >= 16 ? c->mbaffTopRight
                                        : c->mbaffTop;
    // Fetch and AbsMvdOf read through the record without a test, so a missing neighbour is
    // replaced by c->unavailable and not passed on as null.
    if (!n.record) return {c->unavailable, 0, 0, 0};
    const int yi = n.row;
    return {n.record, 2 * (yi >> 3) + (xi >> 3), 4 * (yi >> 2) + (xi >> 2), n.scale};
  }
  const MacroblockRecord* r = current;
  if (y < 0) {
    r = x < 0 ? c->nbTopLeft : x >= 16 ? c->nbTopRight : c->nbTop;
  } else if (x < 0) {
    r = c->nbLeft;
  }
  const int yi = (y + 16) & 15;
  return {r, 2 * (yi >> 3) + (xi >> 3), 4 * (yi >> 2) + (xi >> 2), 0};
}

// Whether the block of the current macroblock at (x, y) precedes the partition whose first 4x4 block is
// `firstBlkIdx` in decoding order.
bool DecodedBefore(int x, int y, int firstBlkIdx) {
  // For the 4x4 block at (4, 4), C lies at (8, 3): raster 2 is block 4 in decoding order and the
  // partition starts at block 3, so C comes later and D is used.
  const int raster = 4 * (y >> 2) + (x >> 2);
  return kBlkIdxToRaster[raster] < firstBlkIdx;  // the mapping is its own inverse
}

void Fetch(const Neighbour& n, int list, int32_t* ref, MotionVector* mv) {
  const MotionRecord& m = n.record->motion[list];
  *ref = m.refs[n.quadrant].refIdx;
  *mv = m.mv[n.block];
  // A frame neighbour of a field macroblock or the opposite (clause 8.4.1.3.1).
  if (n.scale != 0 && *ref >= 0) {
    // Reference 3 with vertical part 5 becomes 1 and 10 for a positive scale, 6 and 2 for a
    // negative one; −5 halves to −2, as the division truncates toward zero. Negative references
    // stay unscaled because Predict compares them with kRefUnavailable.
    if (n.scale > 0) {
      *ref >>= 1;
      mv->y = static_cast<int16_t>(mv->y * 2);
    } else {
      *ref *= 2;
      mv->y = static_cast<int16_t>(mv->y / 2);
    }
  }
}

// |mvd| of a neighbouring block, the vertical part scaled between frame and field (clause 9.3.3.1.1.7).
uint32_t AbsMvdOf(const Neighbour& n, int list) {
  const uint32_t packed = n.record->absMvd[list][n.block];
  if (n.scale == 0) return packed;
  const uint32_t y = packed >> 16;
  return (packed & 0xffff) | ((n.scale > 0 ? 2 * y : y / 2) << 16);
}

}  // namespace

// Entries 1, 2 and 4 have a single matching neighbour and take its vector without a median.
const MvPredictorCase MvPredictorTable[8] = {MvPredMedian, MvPredFromA,    MvPredFromB,    MvPredMedianAB,
                                             MvPredFromC,  MvPredMedianAC, MvPredMedianBC, MvPredMedianABC};

namespace {

// The predictor of clause 8.4.1.3; inlined into the writers below with the partition's position, width and
// shape as constants, so that the neighbour positions are fixed there.
[[gnu::always_inline]] inline MotionVector Predict(const MacroblockCodingContext* c,
                                                   const MacroblockRecord* r, int list, int x, int y,
                                                   int width, int shape, int partition) {
  const int32_t ref = r->motion[list].refs[2 * (y >> 3) + (x >> 3)].refIdx;
  MvPredNeighbours n;
  Fetch(Locate(c, r, x - 1, y), list, &n.refA, &n.mvA);
  Fetch(Locate(c, r, x, y - 1), list, &n.refB, &n.mvB);
  const int cx = x + width, cy = y - 1;
  const int firstBlkIdx = kBlkIdxToRaster[4 * (y >> 2) + (x >> 2)];
  bool useD;
  // Above the macroblock, the fetched reference tells whether C is available. Inside it, decoding
  // order decides, and to its right (cx ≥ 16) nothing has been decoded yet.
  if (cy < 0) {
    Fetch(Locate(c, r, cx, cy), list, &n.refC, &n.mvC);
    useD = n.refC == kRefUnavailable;
  } else {
    useD = cx >= 16 || !DecodedBefore(cx, cy, firstBlkIdx);
    if (!useD) Fetch(Locate(c, r, cx, cy), list, &n.refC, &n.mvC);
  }
  if (useD) Fetch(Locate(c, r, x - 1, y - 1), list, &n.refC, &n.mvC);

  // An equal reference on the preferred side gives that vector directly; otherwise the partition
  // goes on to the general rule. For the right 8x16 partition, refC is already D's reference if C
  // was replaced.
  if (shape == kPart16x8) {
    if (partition == 0 && n.refB == ref) return n.mvB;
    if (partition == 1 && n.refA == ref) return n.mvA;
  } else if (shape == kPart8x16) {
    if (partition == 0 && n.refA == ref) return n.mvA;
    if (partition == 1 && n.refC == ref) return n.mvC;
  }
  // If A and C match, the mask is 1 | 4 = 5, which selects MvPredMedianAC.
  const int mask = (n.refA == ref) | ((n.refB == ref) << 1) | ((n.refC == ref) << 2);
  MvPredictorTable[mask](&n);
  return n.mvA;
}

}  // namespace

MotionVector PredictMotionVector(const MacroblockCodingContext* c, const MacroblockRecord* r, int list, int x,
                                 int y, int width, int shape, int partition) {
  return Predict(c, r, list, x, y, width, shape, partition);
}

namespace {

// The mvd of the partition or sub-partition whose top-left luma sample is (kX, kY), kWidth wide.
template <bool kCabac, int kX, int kY, int kWidth, int kShape, int kPartition>
void WriteOneMvd(BitstreamWriter* w, const MacroblockCodingContext* c, int list, MacroblockRecord* r) {
  constexpr int kBlock = 4 * (kY >> 2) + (kX >> 2);
  const MotionVector mv = r->motion[list].mv[kBlock];
  const MotionVector pred = Predict(c, r, list, kX, kY, kWidth, kShape, kPartition);
  const MotionVector mvd = {static_cast<int16_t>(mv.x - pred.x), static_cast<int16_t>(mv.y - pred.y)};
  if constexpr (kCabac) {
    const Neighbour a = Locate(c, r, kX - 1, kY), b = Locate(c, r, kX, kY - 1);
    // H.264 selects the CABAC contexts of an mvd by these sums, one per component. References are
    // not consulted here, so absMvd has to be zero wherever a neighbour has no mvd in this list.
    const uint32_t packedA = AbsMvdOf(a, list), packedB = AbsMvdOf(b, list);
    const uint32_t sumX = (packedA & 0xffff) + (packedB & 0xffff), sumY = (packedA >> 16) + (packedB >> 16);
    WriteMvdCabac(w, sumX, sumY, &r->absMvd[list][kBlock], mvd, kShape);
  } else {
    WriteMvdCavlc(w, mvd);
  }
}

// Turns the run-time shape and partition into template constants. A shape other than 16x8 and 8x16
// is written as 16x16, and a partition other than 0 as the second one.
template <bool kCabac>
void WritePartition(BitstreamWriter* w, const MacroblockCodingContext* c, int list, MacroblockRecord* r,
                    int shape, int partition) {
  switch (shape) {
    case kPart16x8:
      if (partition == 0) {
        WriteOneMvd<kCabac, 0, 0, 16, kPart16x8, 0>(w, c, list, r);
      } else {
        WriteOneMvd<kCabac, 0, 8, 16, kPart16x8, 1>(w, c, list, r);
      }
      break;
    case kPart8x16:
      if (partition == 0) {
        WriteOneMvd<kCabac, 0, 0, 8, kPart8x16, 0>(w, c, list, r);
      } else {
        WriteOneMvd<kCabac, 8, 0, 8, kPart8x16, 1>(w, c, list, r);
      }
      break;
    default:
      WriteOneMvd<kCabac, 0, 0, 16, kPart16x16, 0>(w, c, list, r);
      break;
  }
}

// The sub-partitions of quadrant kQuadrant with shape kShape (8x8, 8x4, 4x8 or 4x4), in their order.
template <bool kCabac, int kQuadrant, int kShape>
void WriteSubMvd(BitstreamWriter* w, const MacroblockCodingContext* c, int list, MacroblockRecord* r) {
  constexpr int kX = 8 * (kQuadrant & 1), kY = 8 * (kQuadrant >> 1);
  if constexpr (kShape == kPart8x4) {
    WriteOneMvd<kCabac, kX, kY, 8, kShape, 0>(w, c, list, r);
    WriteOneMvd<kCabac, kX, kY + 4, 8, kShape, 0>(w, c, list, r);
  } else if constexpr (kShape == kPart4x8) {
    WriteOneMvd<kCabac, kX, kY, 4, kShape, 0>(w, c, list, r);
    WriteOneMvd<kCabac, kX + 4, kY, 4, kShape, 0>(w, c, list, r);
  } else if constexpr (kShape == kPart4x4) {
    // Left to right, then top to bottom: this is the bitstream order, and the later blocks use the
    // earlier ones as neighbours.
    WriteOneMvd<kCabac, kX, kY, 4, kShape, 0>(w, c, list, r);
    WriteOneMvd<kCabac, kX + 4, kY, 4, kShape, 0>(w, c, list, r);
    WriteOneMvd<kCabac, kX, kY + 4, 4, kShape, 0>(w, c, list, r);
    WriteOneMvd<kCabac, kX + 4, kY + 4, 4, kShape, 0>(w, c, list, r);
  } else {
    WriteOneMvd<kCabac, kX, kY, 8, kShape, 0>(w, c, list, r);
  }
}

// The two families of sub-macroblock writers, one member per quadrant and shape.
template <int kQuadrant, int kShape>
constexpr SubMvdWriter WriteSubMvdCabac = WriteSubMvd<true, kQuadrant, kShape>;
template <int kQuadrant, int kShape>
constexpr SubMvdWriter WriteSubMvdCavlc = WriteSubMvd<false, kQuadrant, kShape>;

template <bool kCabac, int kQuadrant, int kShape>
constexpr SubMvdWriter SubMvdMember() {
  if constexpr (kCabac) return WriteSubMvdCabac<kQuadrant, kShape>;
  return WriteSubMvdCavlc<kQuadrant, kShape>;
}

template <bool kCabac, int kQuadrant>
constexpr std::array<SubMvdWriter, 8> SubRow() {
  constexpr SubMvdWriter w8x8 = SubMvdMember<kCabac, kQuadrant, kPart8x8>();
  return {w8x8,
          w8x8,
          w8x8,
          w8x8,
          w8x8,
          SubMvdMember<kCabac, kQuadrant, kPart8x4>(),
          SubMvdMember<kCabac, kQuadrant, kPart4x8>(),
          SubMvdMember<kCabac, kQuadrant, kPart4x4>()};
}

}  // namespace

// The quadrant is the first index: [2][6] writes the two 4x8 partitions that start at (0, 8) and
// (4, 8).
const SubMvdWriterTable SubMvdWriterTableCabac = {SubRow<true, 0>(), SubRow<true, 1>(), SubRow<true, 2>(),
                                                  SubRow<true, 3>()};
const SubMvdWriterTable SubMvdWriterTableCavlc = {SubRow<false, 0>(), SubRow<false, 1>(), SubRow<false, 2>(),
                                                  SubRow<false, 3>()};

void WriteMvdPartitionCabac(BitstreamWriter* w, const MacroblockCodingContext* c, int list,
                            MacroblockRecord* r, int shape, int partition) {
  WritePartition<true>(w, c, list, r, shape, partition);
}
void WriteMvdPartitionCavlc(BitstreamWriter* w, const MacroblockCodingContext* c, int list,
                            MacroblockRecord* r, int shape, int partition) {
  WritePartition<false>(w, c, list, r, shape, partition);
}

}  // namespace tvh::reencode
