#include "reencode/deblock/deblock.h"

#include <algorithm>
#include <cstdlib>

#include "h264/deblocking_tables.h"

namespace tvh::reencode {

namespace {

// QPc of Table 8-15 for qPI 30 to 51.
constexpr uint8_t kChromaQpHigh[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                       36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

}  // namespace

const std::array<uint8_t, 84> DeblockBetaTable = [] {
  std::array<uint8_t, 84> t{};
  for (int i = 0; i < 84; ++i) t[i] = h264::kDeblockBetaTable[std::clamp(i - 16, 0, 51)];
  return t;
}();

const std::array<std::array<uint8_t, 4>, 84> DeblockAlphaTc0Table = [] {
  std::array<std::array<uint8_t, 4>, 84> t{};
  for (int i = 0; i < 84; ++i) {
    const int q = std::clamp(i - 16, 0, 51);
    t[i] = {h264::kDeblockAlphaTable[q], h264::kDeblockTc0Table[q][0], h264::kDeblockTc0Table[q][1],
            h264::kDeblockTc0Table[q][2]};
  }
  return t;
}();

namespace {

inline int QuadrantOf(int block) {
  return 2 * (block >> 3) + ((block & 3) >> 1);
}

// bS of a segment between inter blocks p and q (clause 8.7.2.1) without the intra cases.
int InterStrength(const MacroblockRecord* p, int pBlock, const MacroblockRecord* q, int qBlock, int limit) {
  if (((p->cbfLuma >> pBlock) & 1) || ((q->cbfLuma >> qBlock) & 1)) return 2;
  const int pq = QuadrantOf(pBlock), qq = QuadrantOf(qBlock);
  const int p0 = p->motion[0].refs[pq].refPicId, p1 = p->motion[1].refs[pq].refPicId;
  const int q0 = q->motion[0].refs[qq].refPicId, q1 = q->motion[1].refs[qq].refPicId;
  const auto differ = [&](const MotionVector& a, const MotionVector& b) {
    return std::abs(a.x - b.x) >= 4 || std::abs(a.y - b.y) > limit;
  };
  const MotionVector &pv0 = p->motion[0].mv[pBlock], &pv1 = p->motion[1].mv[pBlock];
  const MotionVector &qv0 = q->motion[0].mv[qBlock], &qv1 = q->motion[1].mv[qBlock];
  if (q0 == p0 && q1 == p1) {
    const bool straight = differ(pv0, qv0) || differ(pv1, qv1);
    if (q0 != q1) return straight ? 1 : 0;
    const bool crossed = differ(pv0, qv1) || differ(pv1, qv0);
    return straight && crossed ? 1 : 0;
  }
  if (q0 == p1 && q1 == p0) return differ(pv0, qv1) || differ(pv1, qv0) ? 1 : 0;
  return 1;
}

// bS of the left and the top macroblock edge between inter macroblocks: blocks 0, 4, 8, 12 against the
// left macroblock's 3, 7, 11, 15, and blocks 0 to 3 against the top macroblock's 12 to 15. Each returns
// the sum of its four strengths.
int DeblockLeftStrengths(const MacroblockRecord* r, const MacroblockRecord* left, int limit,
                         uint8_t* strengths) {
  int sum = 0;
  for (int k = 0; k < 4; ++k) {
    strengths[k] = static_cast<uint8_t>(InterStrength(left, 4 * k + 3, r, 4 * k, limit));
    sum += strengths[k];
  }
  return sum;
}
int DeblockTopStrengths(const MacroblockRecord* r, const MacroblockRecord* top, int limit,
                        uint8_t* strengths) {
  int sum = 0;
  for (int k = 0; k < 4; ++k) {
    strengths[k] = static_cast<uint8_t>(InterStrength(top, 12 + k, r, k, limit));
    sum += strengths[k];
  }
  return sum;
}

void SetParams(DeblockEdgeRecord* e, int slot, int qpLuma, int qpCb, int qpCr, const MacroblockRecord* r) {
  const int qps[3] = {qpLuma, qpCb, qpCr};
  for (int plane = 0; plane < 3; ++plane) {
    const int index = kParamsPerPlane * plane + slot;
    e->rows[index] =
        DeblockAlphaTc0Table[std::clamp(qps[plane] + r->deblockParams.filterOffsetA + 16, 0, 83)].data();
    e->beta[index] = DeblockBetaTable[std::clamp(qps[plane] + r->deblockParams.filterOffsetB + 16, 0, 83)];
  }
}

// The strengths of the three inner vertical and horizontal edges of a macroblock, in its own frame or
// field rows; returns their edge-mask bits.
uint16_t InnerEdgeStrengths(DeblockEdgeRecord* e, const MacroblockRecord* r, bool intra, int limit) {
  uint16_t mask = 0;
  for (int edge = 1; edge < 4; ++edge) {
    int vertical = 0, horizontal = 0;
    for (int k = 0; k < 4; ++k) {
      const int v = intra ? 3 : InterStrength(r, 4 * k + edge - 1, r, 4 * k + edge, limit);
      const int h = intra ? 3 : InterStrength(r, 4 * (edge - 1) + k, r, 4 * edge + k, limit);
      e->strength[4 * edge + k] = static_cast<uint8_t>(v);
      e->strength[16 + 4 * edge + k] = static_cast<uint8_t>(h);
      vertical += v;
      horizontal += h;
    }
    if (vertical) mask |= 1 << edge;
    if (horizontal) mask |= 1 << (4 + edge);
  }
  if (r->transform8x8) mask |= kEdgeTransform8x8;
  return mask;
}

// QPc of a macroblock's chroma component (clause 8.5.8): qPI = Clip3(−QpBdOffsetC, 51, QPY + offset), so
// above 8 bits it goes below 0, and qPp of clause 8.7.2.2 takes it as it is.
int ChromaQp(const MacroblockRecord* r, int offset, int qpBdOffsetC) {
  const int qpi = std::clamp(r->qp + offset, -qpBdOffsetC, 51);
  return qpi < 30 ? qpi : kChromaQpHigh[qpi - 30];
}

}  // namespace

void DeblockStrengthsFrame(int widthMbs, int heightMbs, int fieldPicture, int intraEdges,
                           MacroblockRecord* records, const int8_t chromaQpOffsets[2], int qpBdOffsetC,
                           DeblockEdgeRecord* edges) {
  const int limit = fieldPicture ? 1 : 3;
  for (int address = 0; address < widthMbs * heightMbs; ++address) {
    MacroblockRecord* r = &records[address];
    DeblockEdgeRecord* e = &edges[address];
    e->edgeMask = 0;
    e->mbaffFlags = 0;
    std::fill(std::begin(e->strength), std::end(e->strength), 0);
    if (r->mbClass == kMbIPcm) r->qp = 0;
  }
  for (int address = 0; address < widthMbs * heightMbs; ++address) {
    MacroblockRecord* r = &records[address];
    DeblockEdgeRecord* e = &edges[address];
    if (r->deblockParams.disableDeblockingFilterIdc == 1) continue;
    const int mx = address % widthMbs, my = address / widthMbs;
    const MacroblockRecord* left = mx > 0 ? &records[address - 1] : nullptr;
    const MacroblockRecord* top = my > 0 ? &records[address - widthMbs] : nullptr;
    if (r->deblockParams.disableDeblockingFilterIdc == 2) {
      if (left && left->sliceNum != r->sliceNum) left = nullptr;
      if (top && top->sliceNum != r->sliceNum) top = nullptr;
    }
    uint16_t mask = 0;
    const bool intra = IsIntraClass(r->mbClass) || intraEdges;
    if (left) {
      const bool strong = intra || IsIntraClass(left->mbClass);
      if (strong) std::fill_n(e->strength, 4, uint8_t{4});
      if (strong || DeblockLeftStrengths(r, left, limit, e->strength)) mask |= kEdgeLeft;
    }
    if (top) {
      const bool strong = intra || IsIntraClass(top->mbClass);
      if (strong) std::fill_n(e->strength + 16, 4, static_cast<uint8_t>(fieldPicture ? 3 : 4));
      if (strong || DeblockTopStrengths(r, top, limit, e->strength + 16)) mask |= kEdgeTop;
    }
    mask |= InnerEdgeStrengths(e, r, intra, limit);
    e->edgeMask = mask;
    const int cbOffset = chromaQpOffsets[0], crOffset = chromaQpOffsets[1];
    const int qpCb = ChromaQp(r, cbOffset, qpBdOffsetC), qpCr = ChromaQp(r, crOffset, qpBdOffsetC);
    if (left && (mask & kEdgeLeft)) {
      SetParams(e, kParamLeft, (r->qp + left->qp + 1) >> 1,
                (qpCb + ChromaQp(left, cbOffset, qpBdOffsetC) + 1) >> 1,
                (qpCr + ChromaQp(left, crOffset, qpBdOffsetC) + 1) >> 1, r);
    }
    if (top && (mask & kEdgeTop)) {
      SetParams(e, kParamTop, (r->qp + top->qp + 1) >> 1,
                (qpCb + ChromaQp(top, cbOffset, qpBdOffsetC) + 1) >> 1,
                (qpCr + ChromaQp(top, crOffset, qpBdOffsetC) + 1) >> 1, r);
    }
    SetParams(e, kParamInner, r->qp, qpCb, qpCr, r);
  }
}

namespace {

// One line across an edge: p[i] at at[−(i + 1) · step], q[i] at at[i · step].
void FilterLumaLine(uint16_t* at, ptrdiff_t step, int bS, const DeblockEdgeParams& e) {
  const int p0 = at[-step], p1 = at[-2 * step], p2 = at[-3 * step], p3 = at[-4 * step];
  const int q0 = at[0], q1 = at[step], q2 = at[2 * step], q3 = at[3 * step];
  if (!(std::abs(p0 - q0) < e.alpha && std::abs(p1 - p0) < e.beta && std::abs(q1 - q0) < e.beta)) return;
  const bool ap = std::abs(p2 - p0) < e.beta, aq = std::abs(q2 - q0) < e.beta;
  if (bS == 4) {
    const bool small = std::abs(p0 - q0) < (e.alpha >> 2) + 2;
    if (ap && small) {
      at[-step] = static_cast<uint16_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
      at[-2 * step] = static_cast<uint16_t>((p2 + p1 + p0 + q0 + 2) >> 2);
      at[-3 * step] = static_cast<uint16_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
      at[-step] = static_cast<uint16_t>((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (aq && small) {
      at[0] = static_cast<uint16_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
      at[step] = static_cast<uint16_t>((p0 + q0 + q1 + q2 + 2) >> 2);
      at[2 * step] = static_cast<uint16_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
      at[0] = static_cast<uint16_t>((2 * q1 + q0 + p1 + 2) >> 2);
    }
    return;
  }
  const int tc0 = e.row[bS] << e.shift;
  const int tc = tc0 + ap + aq;
  const int delta = std::clamp((((q0 - p0) * 4) + (p1 - q1) + 4) >> 3, -tc, tc);
  at[-step] = static_cast<uint16_t>(std::clamp(p0 + delta, 0, e.max));
  at[0] = static_cast<uint16_t>(std::clamp(q0 - delta, 0, e.max));
  if (ap)
    at[-2 * step] =
        static_cast<uint16_t>(p1 + std::clamp((p2 + ((p0 + q0 + 1) >> 1) - 2 * p1) >> 1, -tc0, tc0));
  if (aq)
    at[step] = static_cast<uint16_t>(q1 + std::clamp((q2 + ((p0 + q0 + 1) >> 1) - 2 * q1) >> 1, -tc0, tc0));
}

void FilterChromaLine(uint16_t* at, ptrdiff_t step, int bS, const DeblockEdgeParams& e) {
  const int p0 = at[-step], p1 = at[-2 * step], q0 = at[0], q1 = at[step];
  if (!(std::abs(p0 - q0) < e.alpha && std::abs(p1 - p0) < e.beta && std::abs(q1 - q0) < e.beta)) return;
  if (bS == 4) {
    at[-step] = static_cast<uint16_t>((2 * p1 + p0 + q1 + 2) >> 2);
    at[0] = static_cast<uint16_t>((2 * q1 + q0 + p1 + 2) >> 2);
    return;
  }
  const int tc = (e.row[bS] << e.shift) + 1;
  const int delta = std::clamp((((q0 - p0) * 4) + (p1 - q1) + 4) >> 3, -tc, tc);
  at[-step] = static_cast<uint16_t>(std::clamp(p0 + delta, 0, e.max));
  at[0] = static_cast<uint16_t>(std::clamp(q0 - delta, 0, e.max));
}

DeblockEdgeParams ParamsOf(const DeblockEdgeRecord* e, int index, int shift) {
  const uint8_t* row = e->rows[index];
  return {row[0] << shift, e->beta[index] << shift, row, shift, (256 << shift) - 1};
}

// Filters one edge: `lines` lines, line k with strength strengths[k / linesPerStrength]; the lines lie
// `lineStep` apart and cross the edge in steps of `across`.
template <bool kLuma>
void FilterEdge_c(uint16_t* at, ptrdiff_t lineStep, ptrdiff_t across, const uint8_t* strengths, int lines,
                  int linesPerStrength, const DeblockEdgeParams& p) {
  if (p.alpha == 0) return;
  for (int k = 0; k < lines; ++k) {
    const int bS = strengths[k / linesPerStrength];
    if (bS == 0) continue;
    if constexpr (kLuma) {
      FilterLumaLine(at + k * lineStep, across, bS, p);
    } else {
      FilterChromaLine(at + k * lineStep, across, bS, p);
    }
  }
}

uint16_t* SetPointer(const PlaneRecord* plane, int component, int sampleSet) {
  const ComponentRecord& c = plane->component[component];
  return sampleSet ? c.samplesB : c.samples;
}

constexpr DeblockEdgeFilters kReferenceFilters = {FilterEdge_c<true>, FilterEdge_c<false>};

}  // namespace

void DeblockLumaEdges_c(uint16_t* at, ptrdiff_t lineStep, ptrdiff_t across, const uint8_t* strengths,
                        int lines, int linesPerStrength, const DeblockEdgeParams& params) {
  FilterEdge_c<true>(at, lineStep, across, strengths, lines, linesPerStrength, params);
}
void DeblockChromaEdges_c(uint16_t* at, ptrdiff_t lineStep, ptrdiff_t across, const uint8_t* strengths,
                          int lines, int linesPerStrength, const DeblockEdgeParams& params) {
  FilterEdge_c<false>(at, lineStep, across, strengths, lines, linesPerStrength, params);
}

template <bool kIs422>
void DeblockChromaPicture(const DeblockEdgeFilters& filters, int widthMbs, int heightMbs,
                          const DeblockEdgeRecord* edges, const PlaneRecord* plane, int sampleSet,
                          int shift) {
  constexpr int kHeight = kIs422 ? 16 : 8;
  for (int component = 1; component < 3; ++component) {
    uint16_t* base = SetPointer(plane, component, sampleSet);
    const ptrdiff_t stride = plane->component[component].strideBytes / 2;
    const int paramBase = kParamsPerPlane * component;
    for (int address = 0; address < widthMbs * heightMbs; ++address) {
      const DeblockEdgeRecord* e = &edges[address];
      if (e->edgeMask == 0) continue;
      uint16_t* mb = base + (address / widthMbs) * kHeight * stride + (address % widthMbs) * 8;
      if (e->edgeMask & kEdgeLeft)
        filters.chroma(mb, stride, 1, e->strength, kHeight, kHeight / 4,
                       ParamsOf(e, paramBase + kParamLeft, shift));
      if (e->edgeMask & 4)
        filters.chroma(mb + 4, stride, 1, e->strength + 8, kHeight, kHeight / 4,
                       ParamsOf(e, paramBase + kParamInner, shift));
      if (e->edgeMask & kEdgeTop)
        filters.chroma(mb, 1, stride, e->strength + 16, 8, 2, ParamsOf(e, paramBase + kParamTop, shift));
      if constexpr (kIs422) {
        for (int edge = 1; edge < 4; ++edge) {
          if (e->edgeMask & (0x10 << edge))
            filters.chroma(mb + 4 * edge * stride, 1, stride, e->strength + 16 + 4 * edge, 8, 2,
                           ParamsOf(e, paramBase + kParamInner, shift));
        }
      } else {
        if (e->edgeMask & 0x40)
          filters.chroma(mb + 4 * stride, 1, stride, e->strength + 24, 8, 2,
                         ParamsOf(e, paramBase + kParamInner, shift));
      }
    }
  }
}

template void DeblockChromaPicture<false>(const DeblockEdgeFilters&, int, int, const DeblockEdgeRecord*,
                                          const PlaneRecord*, int, int);
template void DeblockChromaPicture<true>(const DeblockEdgeFilters&, int, int, const DeblockEdgeRecord*,
                                         const PlaneRecord*, int, int);

void DeblockLumaPicture(const DeblockEdgeFilters& filters, int widthMbs, int heightMbs,
                        const DeblockEdgeRecord* edges, const PlaneRecord* plane, int sampleSet, int shift) {
  uint16_t* base = SetPointer(plane, 0, sampleSet);
  const ptrdiff_t stride = plane->component[0].strideBytes / 2;
  for (int address = 0; address < widthMbs * heightMbs; ++address) {
    const DeblockEdgeRecord* e = &edges[address];
    uint16_t mask = e->edgeMask;
    if (mask == 0) continue;
    if (mask & 0xf000) mask &= 0x0155;
    uint16_t* mb = base + (address / widthMbs) * 16 * stride + (address % widthMbs) * 16;
    if (mask & kEdgeLeft) filters.luma(mb, stride, 1, e->strength, 16, 4, ParamsOf(e, kParamLeft, shift));
    for (int edge = 1; edge < 4; ++edge) {
      if (mask & (1 << edge))
        filters.luma(mb + 4 * edge, stride, 1, e->strength + 4 * edge, 16, 4,
                     ParamsOf(e, kParamInner, shift));
    }
    if (mask & kEdgeTop) filters.luma(mb, 1, stride, e->strength + 16, 16, 4, ParamsOf(e, kParamTop, shift));
    for (int edge = 1; edge < 4; ++edge) {
      if (mask & (0x10 << edge))
        filters.luma(mb + 4 * edge * stride, 1, stride, e->strength + 16 + 4 * edge, 16, 4,
                     ParamsOf(e, kParamInner, shift));
    }
  }
}

void DeblockLumaMb_c(int widthMbs, int heightMbs, const DeblockEdgeRecord* edges, const PlaneRecord* plane,
                     int sampleSet, int shift) {
  DeblockLumaPicture(kReferenceFilters, widthMbs, heightMbs, edges, plane, sampleSet, shift);
}
void DeblockChromaMb420_c(int widthMbs, int heightMbs, const DeblockEdgeRecord* edges,
                          const PlaneRecord* plane, int sampleSet, int shift) {
  DeblockChromaPicture<false>(kReferenceFilters, widthMbs, heightMbs, edges, plane, sampleSet, shift);
}
void DeblockChromaMb422_c(int widthMbs, int heightMbs, const DeblockEdgeRecord* edges,
                          const PlaneRecord* plane, int sampleSet, int shift) {
  DeblockChromaPicture<true>(kReferenceFilters, widthMbs, heightMbs, edges, plane, sampleSet, shift);
}

const DeblockEdgeFilters DeblockEdgeWrappers_sse2 = {DeblockLumaEdge_sse2, DeblockChromaEdge_sse2};

void DeblockLumaMb_sse2(int widthMbs, int heightMbs, const DeblockEdgeRecord* edges, const PlaneRecord* plane,
                        int sampleSet, int shift) {
  DeblockLumaPicture(DeblockEdgeWrappers_sse2, widthMbs, heightMbs, edges, plane, sampleSet, shift);
}
void DeblockChromaMb420_sse2(int widthMbs, int heightMbs, const DeblockEdgeRecord* edges,
                             const PlaneRecord* plane, int sampleSet, int shift) {
  DeblockChromaPicture<false>(DeblockEdgeWrappers_sse2, widthMbs, heightMbs, edges, plane, sampleSet, shift);
}

// ----- MBAFF frames

namespace {

constexpr int kParamSecondLeft = 3, kParamSecondTop = 4;
enum MbaffEdgeFlags : uint8_t { kMbaffField = 1, kMbaffTopTwice = 2, kMbaffLeftField = 4 };

inline bool HasCoefficients(const MacroblockRecord* r, int block) {
  return ((r->cbfLuma >> block) & 1) != 0;
}

// bS of a segment across a macroblock edge between the macroblocks of two pairs of different field
// decoding flags (mixedModeEdgeFlag 1): intra gives 4 across vertical and 3 across horizontal edges.
int MixedStrength(const MacroblockRecord* p, int pBlock, const MacroblockRecord* q, int qBlock,
                  bool vertical) {
  if (IsIntraClass(p->mbClass) || IsIntraClass(q->mbClass)) return vertical ? 4 : 3;
  return HasCoefficients(p, pBlock) || HasCoefficients(q, qBlock) ? 2 : 1;
}

// The macroblock of the left pair, and its row, that luma or chroma row `k` of a macroblock borders:
// the row of the frame decides, the left pair's arrangement places it (`height`: rows of a macroblock).
inline int LeftPartner(uint8_t flags, int bottom, int k, int height, int* row) {
  const int yPair = (flags & kMbaffField) ? 2 * k + bottom : k + height * bottom;
  if (flags & kMbaffLeftField) {
    *row = yPair >> 1;
    return yPair & 1;
  }
  *row = yPair % height;
  return yPair >= height ? 1 : 0;
}

// The luma row whose left-edge bS a line of the plane takes. 4:2:0 chroma halves the rows; beside a field
// pair, a frame macroblock's chroma line takes a luma row of its own parity, so that bS and QP come from
// the same field macroblock.
template <bool kLuma, int kHeight>
inline int LumaRowOfLine(uint8_t flags, int k) {
  if (kLuma || kHeight == 16) return k;
  const bool frameBesideField = !(flags & kMbaffField) && (flags & kMbaffLeftField);
  return frameBesideField ? 4 * (k >> 1) + (k & 1) : 2 * k;
}

}  // namespace

void DeblockStrengthsMbaff(int widthMbs, int heightMbs, int intraEdges, MacroblockRecord* records,
                           const int8_t chromaQpOffsets[2], int qpBdOffsetC, DeblockEdgeRecord* edges) {
  const int count = widthMbs * heightMbs;
  for (int address = 0; address < count; ++address) {
    if (records[address].mbClass == kMbIPcm) records[address].qp = 0;
    DeblockEdgeRecord* e = &edges[address];
    e->edgeMask = 0;
    e->mbaffFlags = 0;
    std::fill(std::begin(e->strength), std::end(e->strength), 0);
    std::fill(std::begin(e->mbaffLeft), std::end(e->mbaffLeft), 0);
  }
  const int cbOffset = chromaQpOffsets[0], crOffset = chromaQpOffsets[1];
  const auto params = [&](DeblockEdgeRecord* e, int slot, const MacroblockRecord* p,
                          const MacroblockRecord* q) {
    SetParams(e, slot, (q->qp + p->qp + 1) >> 1,
              (ChromaQp(q, cbOffset, qpBdOffsetC) + ChromaQp(p, cbOffset, qpBdOffsetC) + 1) >> 1,
              (ChromaQp(q, crOffset, qpBdOffsetC) + ChromaQp(p, crOffset, qpBdOffsetC) + 1) >> 1, q);
  };
  for (int address = 0; address < count; ++address) {
    MacroblockRecord* r = &records[address];
    DeblockEdgeRecord* e = &edges[address];
    if (r->deblockParams.disableDeblockingFilterIdc == 1) continue;
    const int pair = address / 2, bottom = address & 1;
    const int px = pair % widthMbs, py = pair / widthMbs;
    const bool field = r->fieldFlag != 0;
    const int limit = field ? 1 : 3;
    const bool intra = IsIntraClass(r->mbClass) || intraEdges;
    const auto usable = [&](const MacroblockRecord* n) {
      return r->deblockParams.disableDeblockingFilterIdc != 2 || n->sliceNum == r->sliceNum;
    };
    uint16_t mask = 0;
    uint8_t flags = field ? kMbaffField : 0;
    // Left edge, row by row.
    if (px > 0 && usable(&records[2 * (pair - 1)])) {
      const MacroblockRecord* leftTop = &records[2 * (pair - 1)];
      if (leftTop->fieldFlag) flags |= kMbaffLeftField;
      const bool mixed = (leftTop->fieldFlag != 0) != field;
      int sum = 0;
      for (int k = 0; k < 16; ++k) {
        int row;
        const MacroblockRecord* p = leftTop + LeftPartner(flags, bottom, k, 16, &row);
        const int pBlock = 4 * (row >> 2) + 3, qBlock = 4 * (k >> 2);
        int bS;
        if (mixed) {
          bS = MixedStrength(p, pBlock, r, qBlock, true);
        } else {
          bS = intra || IsIntraClass(p->mbClass) ? 4 : InterStrength(p, pBlock, r, qBlock, limit);
        }
        e->mbaffLeft[k] = static_cast<uint8_t>(bS);
        sum += bS;
      }
      if (sum) {
        mask |= kEdgeLeft;
        params(e, kParamLeft, leftTop, r);
        params(e, kParamSecondLeft, leftTop + 1, r);
      }
    }
    // Top edge.
    const MacroblockRecord* aboveTop = py > 0 ? &records[2 * (pair - widthMbs)] : nullptr;
    if (aboveTop && !usable(aboveTop)) aboveTop = nullptr;
    int sum = 0;
    if (!field && bottom) {
      // Inside a frame pair.
      const MacroblockRecord* p = &records[address - 1];
      if (intra || IsIntraClass(p->mbClass)) {
        std::fill_n(e->strength + 16, 4, uint8_t{4});
        sum = 16;
      } else {
        sum = DeblockTopStrengths(r, p, limit, e->strength + 16);
      }
      if (sum) params(e, kParamTop, p, r);
    } else if (aboveTop && !field && aboveTop->fieldFlag) {
      // A frame macroblock under a field pair: its top edge is filtered twice in field fashion, the rows
      // of each parity against the field macroblock of that parity.
      flags |= kMbaffTopTwice;
      for (int k = 0; k < 4; ++k) {
        e->strength[16 + k] = static_cast<uint8_t>(MixedStrength(aboveTop, 12 + k, r, k, false));
        e->strength[k] = static_cast<uint8_t>(MixedStrength(aboveTop + 1, 12 + k, r, k, false));
        sum += e->strength[16 + k] + e->strength[k];
      }
      if (sum) {
        params(e, kParamTop, aboveTop, r);
        params(e, kParamSecondTop, aboveTop + 1, r);
      }
    } else if (aboveTop) {
      // A frame macroblock under a frame pair, or a field macroblock under the pair above: the bottom
      // macroblock of a frame pair, the field macroblock of its own parity in a field pair.
      const MacroblockRecord* p = aboveTop + (field && aboveTop->fieldFlag ? bottom : 1);
      const bool mixed = field != (aboveTop->fieldFlag != 0);
      for (int k = 0; k < 4; ++k) {
        int bS;
        if (mixed) {
          bS = MixedStrength(p, 12 + k, r, k, false);
        } else if (intra || IsIntraClass(p->mbClass)) {
          bS = field ? 3 : 4;
        } else {
          bS = InterStrength(p, 12 + k, r, k, limit);
        }
        e->strength[16 + k] = static_cast<uint8_t>(bS);
        sum += bS;
      }
      if (sum) params(e, kParamTop, p, r);
    }
    if (sum) mask |= kEdgeTop;
    // Inner edges, in the macroblock's own frame or field rows.
    mask |= InnerEdgeStrengths(e, r, intra, limit);
    SetParams(e, kParamInner, r->qp, ChromaQp(r, cbOffset, qpBdOffsetC), ChromaQp(r, crOffset, qpBdOffsetC),
              r);
    e->edgeMask = mask;
    e->mbaffFlags = flags;
  }
}

namespace {

// The first sample of macroblock `address` of an MBAFF frame in a plane whose macroblocks are `width` ×
// `height` samples, and the distance between its rows (twice the stride for a field macroblock).
uint16_t* MbaffOrigin(uint16_t* base, ptrdiff_t stride, int widthMbs, int address, uint8_t flags, int width,
                      int height, ptrdiff_t* lineStride) {
  const int pair = address / 2, bottom = address & 1;
  const int px = pair % widthMbs, py = pair / widthMbs;
  const bool field = flags & kMbaffField;
  *lineStride = field ? 2 * stride : stride;
  const int row = 2 * height * py + (field ? bottom : height * bottom);
  return base + row * stride + px * width;
}

// One macroblock of an MBAFF frame in one plane, from its edge record: `mb` is its first sample, `line` the
// distance between its rows, `stride` that of the plane's frame rows. kSse2 takes the SSE2 edge wrappers,
// except on a left edge beside a pair of the other kind, which goes line by line through the reference
// filters.
template <bool kLuma, int kHeight, bool kSse2>
void DeblockMbaffMacroblock(const DeblockEdgeRecord* e, uint16_t* mb, ptrdiff_t line, ptrdiff_t stride,
                            int paramBase, int bottom, int shift) {
  constexpr int kWidth = kLuma ? 16 : 8;
  const DeblockEdgeFilters& filters = kSse2 ? DeblockEdgeWrappers_sse2 : kReferenceFilters;
  const DeblockEdgeFilter filter = kLuma ? filters.luma : filters.chroma;
  uint16_t mask = e->edgeMask;
  if (kLuma && (mask & kEdgeTransform8x8)) mask &= 0x0155;
  const DeblockEdgeParams inner = ParamsOf(e, paramBase + kParamInner, shift);
  const bool mixed = ((e->mbaffFlags & kMbaffField) != 0) != ((e->mbaffFlags & kMbaffLeftField) != 0);
  if ((mask & kEdgeLeft) && !mixed) {
    // Beside a pair of the same kind, one macroblock borders the whole edge and bS changes every 4 rows.
    int row;
    const int partner = LeftPartner(e->mbaffFlags, bottom, 0, kHeight, &row);
    const uint8_t strengths[4] = {e->mbaffLeft[0], e->mbaffLeft[4], e->mbaffLeft[8], e->mbaffLeft[12]};
    filter(mb, line, 1, strengths, kHeight, kHeight / 4,
           ParamsOf(e, paramBase + (partner ? kParamSecondLeft : kParamLeft), shift));
  } else if (mask & kEdgeLeft) {
    // Row by row: a line takes the bS of its luma row and the QP of the macroblock beside it.
    const DeblockEdgeFilter lineFilter = kLuma ? kReferenceFilters.luma : kReferenceFilters.chroma;
    for (int k = 0; k < kHeight; ++k) {
      const uint8_t bS = e->mbaffLeft[LumaRowOfLine<kLuma, kHeight>(e->mbaffFlags, k)];
      if (bS == 0) continue;
      int row;
      const int partner = LeftPartner(e->mbaffFlags, bottom, k, kHeight, &row);
      lineFilter(mb + k * line, line, 1, &bS, 1, 1,
                 ParamsOf(e, paramBase + (partner ? kParamSecondLeft : kParamLeft), shift));
    }
  }
  if (kLuma) {
    for (int edge = 1; edge < 4; ++edge) {
      if (mask & (1 << edge)) filter(mb + 4 * edge, line, 1, e->strength + 4 * edge, 16, 4, inner);
    }
  } else if (mask & 4) {
    filter(mb + 4, line, 1, e->strength + 8, kHeight, kHeight / 4, inner);
  }
  const int perStrength = kWidth / 4;
  if (mask & kEdgeTop) {
    const DeblockEdgeParams top = ParamsOf(e, paramBase + kParamTop, shift);
    if (e->mbaffFlags & kMbaffTopTwice) {
      filter(mb, 1, 2 * stride, e->strength + 16, kWidth, perStrength, top);
      filter(mb + stride, 1, 2 * stride, e->strength, kWidth, perStrength,
             ParamsOf(e, paramBase + kParamSecondTop, shift));
    } else {
      filter(mb, 1, line, e->strength + 16, kWidth, perStrength, top);
    }
  }
  if (kLuma || kHeight == 16) {
    for (int edge = 1; edge < 4; ++edge) {
      if (mask & (0x10 << edge))
        filter(mb + 4 * edge * line, 1, line, e->strength + 16 + 4 * edge, kWidth, perStrength, inner);
    }
  } else if (mask & 0x40) {
    filter(mb + 4 * line, 1, line, e->strength + 24, kWidth, perStrength, inner);
  }
}

// The per-macroblock routines of the MBAFF drivers.
using DeblockMbaffHelper = void (*)(const DeblockEdgeRecord* e, uint16_t* mb, ptrdiff_t line,
                                    ptrdiff_t stride, int paramBase, int bottom, int shift);
constexpr DeblockMbaffHelper DeblockHelperLuma = &DeblockMbaffMacroblock<true, 16, false>;
constexpr DeblockMbaffHelper DeblockHelperChroma420 = &DeblockMbaffMacroblock<false, 8, false>;
constexpr DeblockMbaffHelper DeblockHelperChroma422 = &DeblockMbaffMacroblock<false, 16, false>;
constexpr DeblockMbaffHelper DeblockHelperLuma_sse2 = &DeblockMbaffMacroblock<true, 16, true>;
constexpr DeblockMbaffHelper DeblockHelperChroma420_sse2 = &DeblockMbaffMacroblock<false, 8, true>;

template <bool kLuma, int kHeight>
void DeblockMbaffPlane(DeblockMbaffHelper helper, int widthMbs, int heightMbs, const DeblockEdgeRecord* edges,
                       const PlaneRecord* plane, int component, int sampleSet, int shift) {
  constexpr int kWidth = kLuma ? 16 : 8;
  uint16_t* base = SetPointer(plane, component, sampleSet);
  const ptrdiff_t stride = plane->component[component].strideBytes / 2;
  const int paramBase = kParamsPerPlane * component;
  for (int address = 0; address < widthMbs * heightMbs; ++address) {
    const DeblockEdgeRecord* e = &edges[address];
    if (e->edgeMask == 0) continue;
    ptrdiff_t line;
    uint16_t* mb = MbaffOrigin(base, stride, widthMbs, address, e->mbaffFlags, kWidth, kHeight, &line);
    helper(e, mb, line, stride, paramBase, address & 1, shift);
  }
}

}  // namespace

void DeblockLumaMbField_c(int widthMbs, int heightMbs, const DeblockEdgeRecord* edges,
                          const PlaneRecord* plane, int sampleSet, int shift) {
  DeblockMbaffPlane<true, 16>(DeblockHelperLuma, widthMbs, heightMbs, edges, plane, 0, sampleSet, shift);
}
void DeblockChromaMbField420_c(int widthMbs, int heightMbs, const DeblockEdgeRecord* edges,
                               const PlaneRecord* plane, int sampleSet, int shift) {
  for (int component = 1; component < 3; ++component)
    DeblockMbaffPlane<false, 8>(DeblockHelperChroma420, widthMbs, heightMbs, edges, plane, component,
                                sampleSet, shift);
}
void DeblockLumaMbField_sse2(int widthMbs, int heightMbs, const DeblockEdgeRecord* edges,
                             const PlaneRecord* plane, int sampleSet, int shift) {
  DeblockMbaffPlane<true, 16>(DeblockHelperLuma_sse2, widthMbs, heightMbs, edges, plane, 0, sampleSet, shift);
}
void DeblockChromaMbField420_sse2(int widthMbs, int heightMbs, const DeblockEdgeRecord* edges,
                                  const PlaneRecord* plane, int sampleSet, int shift) {
  for (int component = 1; component < 3; ++component)
    DeblockMbaffPlane<false, 8>(DeblockHelperChroma420_sse2, widthMbs, heightMbs, edges, plane, component,
                                sampleSet, shift);
}
void DeblockChromaMbField422_c(int widthMbs, int heightMbs, const DeblockEdgeRecord* edges,
                               const PlaneRecord* plane, int sampleSet, int shift) {
  for (int component = 1; component < 3; ++component)
    DeblockMbaffPlane<false, 16>(DeblockHelperChroma422, widthMbs, heightMbs, edges, plane, component,
                                 sampleSet, shift);
}

void FillDeblockDriverTable(DeblockDriverTable* table, uint32_t simd, int chromaFormat) {
  table->luma = simd ? DeblockLumaMb_sse2 : DeblockLumaMb_c;
  table->chroma = chromaFormat == 2 ? DeblockChromaMb422_c
                  : simd            ? DeblockChromaMb420_sse2
                                    : DeblockChromaMb420_c;
  table->lumaMbaff = simd ? DeblockLumaMbField_sse2 : DeblockLumaMbField_c;
  table->chromaMbaff = chromaFormat == 2 ? DeblockChromaMbField422_c
                       : simd            ? DeblockChromaMbField420_sse2
                                         : DeblockChromaMbField420_c;
}

}  // namespace tvh::reencode
