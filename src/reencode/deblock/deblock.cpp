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

const std::array<int8_t, 84> DeblockChromaQpTable = [] {
  std::array<int8_t, 84> t{};
  for (int i = 0; i < 84; ++i) {
    const int q = i - 16;
    t[i] = static_cast<int8_t>(q < 0 ? 0 : q < 30 ? q : q <= 51 ? kChromaQpHigh[q - 30] : 39);
  }
  return t;
}();

const std::array<uint8_t, 84> DeblockBetaTable = [] {
  std::array<uint8_t, 84> t{};
  for (int i = 0; i < 84; ++i) t[i] = h264::kDeblockBeta[std::clamp(i - 16, 0, 51)];
  return t;
}();

const std::array<std::array<uint8_t, 4>, 84> DeblockAlphaTc0Table = [] {
  std::array<std::array<uint8_t, 4>, 84> t{};
  for (int i = 0; i < 84; ++i) {
    const int q = std::clamp(i - 16, 0, 51);
    t[i] = {h264::kDeblockAlpha[q], h264::kDeblockTc0[q][0], h264::kDeblockTc0[q][1],
            h264::kDeblockTc0[q][2]};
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

void SetParams(DeblockEdgeRecord* e, int slot, int qpLuma, int qpCb, int qpCr, const MacroblockRecord* r) {
  const int qps[3] = {qpLuma, qpCb, qpCr};
  for (int plane = 0; plane < 3; ++plane) {
    const int index = kParamsPerPlane * plane + slot;
    e->rows[index] = DeblockAlphaTc0Table[std::clamp(qps[plane] + r->filterOffsetA + 16, 0, 83)].data();
    e->beta[index] = DeblockBetaTable[std::clamp(qps[plane] + r->filterOffsetB + 16, 0, 83)];
  }
}

int ChromaQp(const MacroblockRecord* r, int offset) {
  return DeblockChromaQpTable[std::clamp(r->qp + offset + 16, 0, 83)];
}

}  // namespace

void DeblockStrengthsFrame(int widthMbs, int heightMbs, int fieldPicture, int intraEdges,
                           MacroblockRecord* records, const int8_t chromaQpOffsets[2],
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
    if (r->disableDeblockingFilterIdc == 1) continue;
    const int mx = address % widthMbs, my = address / widthMbs;
    const MacroblockRecord* left = mx > 0 ? &records[address - 1] : nullptr;
    const MacroblockRecord* top = my > 0 ? &records[address - widthMbs] : nullptr;
    if (r->disableDeblockingFilterIdc == 2) {
      if (left && left->sliceNum != r->sliceNum) left = nullptr;
      if (top && top->sliceNum != r->sliceNum) top = nullptr;
    }
    uint16_t mask = 0;
    const bool intra = IsIntraClass(r->mbClass) || intraEdges;
    if (left) {
      int sum = 0;
      for (int k = 0; k < 4; ++k) {
        e->strength[k] = static_cast<uint8_t>(
            intra || IsIntraClass(left->mbClass) ? 4 : InterStrength(left, 4 * k + 3, r, 4 * k, limit));
        sum += e->strength[k];
      }
      if (sum) mask |= kEdgeLeft;
    }
    if (top) {
      int sum = 0;
      for (int k = 0; k < 4; ++k) {
        e->strength[16 + k] = static_cast<uint8_t>(intra || IsIntraClass(top->mbClass)
                                                       ? (fieldPicture ? 3 : 4)
                                                       : InterStrength(top, 12 + k, r, k, limit));
        sum += e->strength[16 + k];
      }
      if (sum) mask |= kEdgeTop;
    }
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
    e->edgeMask = mask;
    const int cbOffset = chromaQpOffsets[0], crOffset = chromaQpOffsets[1];
    const int qpCb = ChromaQp(r, cbOffset), qpCr = ChromaQp(r, crOffset);
    if (left && (mask & kEdgeLeft)) {
      SetParams(e, kParamLeft, (r->qp + left->qp + 1) >> 1, (qpCb + ChromaQp(left, cbOffset) + 1) >> 1,
                (qpCr + ChromaQp(left, crOffset) + 1) >> 1, r);
    }
    if (top && (mask & kEdgeTop)) {
      SetParams(e, kParamTop, (r->qp + top->qp + 1) >> 1, (qpCb + ChromaQp(top, cbOffset) + 1) >> 1,
                (qpCr + ChromaQp(top, crOffset) + 1) >> 1, r);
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

namespace {
constexpr DeblockEdgeFilters kSse2Filters = {DeblockLumaEdge_sse2, DeblockChromaEdge_sse2};
}  // namespace

void DeblockLumaMb_sse2(int widthMbs, int heightMbs, const DeblockEdgeRecord* edges, const PlaneRecord* plane,
                        int sampleSet, int shift) {
  DeblockLumaPicture(kSse2Filters, widthMbs, heightMbs, edges, plane, sampleSet, shift);
}
void DeblockChromaMb420_sse2(int widthMbs, int heightMbs, const DeblockEdgeRecord* edges,
                             const PlaneRecord* plane, int sampleSet, int shift) {
  DeblockChromaPicture<false>(kSse2Filters, widthMbs, heightMbs, edges, plane, sampleSet, shift);
}

void FillDeblockDriverTable(DeblockDriverTable* table, uint32_t simd, int chromaFormat) {
  table->luma = simd ? DeblockLumaMb_sse2 : DeblockLumaMb_c;
  table->chroma = chromaFormat == 2 ? DeblockChromaMb422_c
                  : simd            ? DeblockChromaMb420_sse2
                                    : DeblockChromaMb420_c;
  table->lumaMbaff = nullptr;
  table->chromaMbaff = nullptr;
}

}  // namespace tvh::reencode
