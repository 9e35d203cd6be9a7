#include "core/macroblock/motion_prediction.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace tvh {
namespace {

struct NeighbourMotion {
  int32_t mvX, mvY, refIdx;
};

bool IsField(uint32_t flags) {
  return (flags & MB_FIELD) != 0;
}

// The list's motion of a neighbour block, its vertical vector and index rescaled where an MBAFF
// neighbour is coded frame/field differently from the current macroblock. kMbaff is the slice's
// MbaffFrameFlag, chosen once per call: outside MBAFF frames no neighbour is rescaled.
template <bool kMbaff>
[[gnu::always_inline]] inline NeighbourMotion Read(const MotionPredictionState& s, const NeighbourRef& n,
                                                   int list) {
  if (!n.available || n.mb == nullptr) return {0, 0, -1};
  const MotionRecord& r = n.mb->motion[list][(n.x4 >> 1) + 2 * (n.y4 >> 1)];
  NeighbourMotion m{r.mvX, r.mvY, r.refIdx};
  if (kMbaff && IsField(n.mb->mbFlags) != IsField(s.mbFlags)) {
    if (IsField(s.mbFlags)) {
      m.mvY = m.mvY / 2;  // truncating toward zero
      if (m.refIdx >= 0) m.refIdx *= 2;
    } else {
      m.mvY *= 2;
      if (m.refIdx >= 0) m.refIdx >>= 1;
    }
  }
  return m;
}

// A neighbour block found once for both lists: its macroblock (null when not available), its quadrant,
// and how Read rescales its vertical vector and index (0 not, 1 into field units, 2 into frame units).
struct NeighbourSource {
  const MacroblockInfo* mb = nullptr;
  int32_t quadrant = 0;
  int32_t rescale = 0;
};

template <bool kMbaff>
[[gnu::always_inline]] inline NeighbourSource SourceOf(const MotionPredictionState& s,
                                                       const NeighbourRef& n) {
  if (!n.available || n.mb == nullptr) return {};
  NeighbourSource source{n.mb, (n.x4 >> 1) + 2 * (n.y4 >> 1), 0};
  if (kMbaff && IsField(n.mb->mbFlags) != IsField(s.mbFlags)) source.rescale = IsField(s.mbFlags) ? 1 : 2;
  return source;
}

// The list's reference index of a neighbour found by SourceOf, rescaled as Read rescales it.
template <bool kMbaff>
[[gnu::always_inline]] inline int32_t ReadSourceRefIdx(const NeighbourSource& source, int list) {
  if (source.mb == nullptr) return -1;
  const int32_t refIdx = source.mb->motion[list][source.quadrant].refIdx;
  if (!kMbaff || refIdx < 0) return refIdx;
  return source.rescale == 1 ? refIdx * 2 : (source.rescale == 2 ? refIdx >> 1 : refIdx);
}

// Outside MBAFF frames a neighbour's motion is read as it stands: its list-0 record, whose list-1
// record lies kListStride records on. An unavailable neighbour reads as kNoNeighbour, which uses no list.
constexpr int kListStride = 4;
constexpr MotionRecord kNoNeighbour[kListStride + 1] = {{0, 0, -1, 0}, {}, {}, {}, {0, 0, -1, 0}};
static_assert(sizeof(MacroblockInfo::motion[0]) == kListStride * sizeof(MotionRecord));

const MotionRecord* RecordsOf(const NeighbourRef& n) {
  if (!n.available || n.mb == nullptr) return kNoNeighbour;
  return &n.mb->motion[0][(n.x4 >> 1) + 2 * (n.y4 >> 1)];
}

NeighbourMotion MotionOf(const MotionRecord& r) {
  return {r.mvX, r.mvY, r.refIdx};
}

int32_t Median(int32_t a, int32_t b, int32_t c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

struct Trio {
  NeighbourMotion a, b, c;
};

// A, B, C with the substitution of 8.4.1.3.1: only A available gives B and C the motion of A.
Trio Substituted(Trio t, const NeighbourRef& a, const NeighbourRef& b, const NeighbourRef& c) {
  if (!c.available && !b.available && a.available) t.b = t.c = t.a;
  return t;
}

template <bool kMbaff>
[[gnu::always_inline]] inline Trio ReadTrio(const MotionPredictionState& s, int list, const NeighbourRef& a,
                                            const NeighbourRef& b, const NeighbourRef& c) {
  return Substituted({Read<kMbaff>(s, a, list), Read<kMbaff>(s, b, list), Read<kMbaff>(s, c, list)}, a, b, c);
}

[[gnu::always_inline]] inline SearchPoint MedianOf(const Trio& t) {
  return {static_cast<int16_t>(Median(t.a.mvX, t.b.mvX, t.c.mvX)),
          static_cast<int16_t>(Median(t.a.mvY, t.b.mvY, t.c.mvY))};
}

SearchPoint VectorOf(const NeighbourMotion& m) {
  return {static_cast<int16_t>(m.mvX), static_cast<int16_t>(m.mvY)};
}

// The single neighbour with the target index, else the median.
SearchPoint SingleMatchOrMedian(const Trio& t, int32_t target, SearchPoint median) {
  const int matches = (t.a.refIdx == target) + (t.b.refIdx == target) + (t.c.refIdx == target);
  if (matches == 1) {
    if (t.a.refIdx == target) return VectorOf(t.a);
    if (t.b.refIdx == target) return VectorOf(t.b);
    return VectorOf(t.c);
  }
  return median;
}

int32_t MinPositive(int32_t x, int32_t y) {
  return x >= 0 && y >= 0 ? std::min(x, y) : std::max(x, y);
}

int32_t TruncQuarter(int32_t v) {
  return v / 4;
}

// The vector in full samples lies strictly inside the window shrunk by 4 samples.
bool InsideSkipWindow(const SearchWindow& w, int32_t mvX, int32_t mvY) {
  const int32_t x = TruncQuarter(mvX), y = TruncQuarter(mvY);
  return w.minX + 4 < x && x < w.maxX - 4 && w.minY + 4 < y && y < w.maxY - 4;
}

SearchPoint ClampToWindow(const SearchWindow& w, int32_t x, int32_t y) {
  return {static_cast<int16_t>(std::clamp(x, w.minX, w.maxX)),
          static_cast<int16_t>(std::clamp(y, w.minY, w.maxY))};
}

const NeighbourRef& SkipC(const MotionPredictionState& s) {
  return s.neighbourC.available ? s.neighbourC : s.neighbourD[0];
}

int ActiveLists(const MotionPredictionState& s) {
  return s.bSlice ? 2 : 1;
}

// Appends a full-sample candidate to slot 0 unless one of its first `kept` entries equals it.
void AppendStart(MotionPredictionState& s, int list, SearchPoint p) {
  int32_t& count = s.searchStartCount[list][0];
  for (int32_t i = 0; i < count; ++i) {
    if (s.searchStarts[list][0][i].dx == p.dx && s.searchStarts[list][0][i].dy == p.dy) return;
  }
  if (count < kSearchStartsPerSlot) s.searchStarts[list][0][count++] = p;
}

SearchPoint FullSampleStart(const MotionPredictionState& s, const MacroblockInfo& mb, int list) {
  return ClampToWindow(s.searchWindow, TruncQuarter(mb.mv16x16[list][0]), TruncQuarter(mb.mv16x16[list][1]));
}

// The co-located motion of the next macroblock in coding order lies in another picture's store and is
// cold by the time it is read; a prefetch one macroblock ahead hides that miss. The address is formed as
// an integer: it may lie past the store's end, where a prefetch is still harmless.
void PrefetchNextColocated(const MotionPredictionState& s, uint32_t addr) {
  if (s.colocated == nullptr) return;
  const uintptr_t next =
      reinterpret_cast<uintptr_t>(s.colocated) + (addr + 1u) * sizeof(MacroblockMotionRecord);
  __builtin_prefetch(reinterpret_cast<const void*>(next));
  __builtin_prefetch(reinterpret_cast<const void*>(next + sizeof(MacroblockMotionRecord) - 1));
}

}  // namespace

void PredictMotionVector(const MotionPredictionState& s, MotionRecord& motion, int32_t list,
                         const NeighbourRef& a, const NeighbourRef& b, const NeighbourRef& c) {
  if (motion.refIdx < 0) return;
  const Trio t = s.mbaffFrame ? ReadTrio<true>(s, list, a, b, c) : ReadTrio<false>(s, list, a, b, c);
  const SearchPoint p = SingleMatchOrMedian(t, motion.refIdx, MedianOf(t));
  motion.mvX = p.dx;
  motion.mvY = p.dy;
}

namespace {

template <bool kMbaff>
[[gnu::always_inline]] inline void PartitionMotionVectors(MotionPredictionState& s, int32_t x8, int32_t y8,
                                                          int32_t w8, int32_t h8) {
  const int block = 2 * x8 + 4 * (2 * y8);
  const NeighbourRef& a = s.neighbourA[block];
  const NeighbourRef& b = s.neighbourB[block];
  // C, or D where C is not available or not yet coded.
  const bool rightEdge = x8 + w8 == 2;
  const NeighbourRef* c;
  if (y8 == 0) {
    if (rightEdge) {
      c = s.neighbourC.available ? &s.neighbourC : &s.neighbourD[2 * x8];
    } else {
      c = s.neighbourD[3].available ? &s.neighbourD[3] : &s.neighbourD[0];
    }
  } else {
    c = rightEdge ? &s.neighbourD[2 * x8 + 8] : &s.neighbourD[3 + 8];
  }
  const bool twoPart = w8 + h8 == 3;  // 16x8 or 8x16
  const NeighbourRef& directional = w8 == 2 ? (y8 == 0 ? b : a) : (x8 == 0 ? a : *c);
  // Outside MBAFF the neighbours are found once for both lists, substituted as ReadTrio substitutes.
  const MotionRecord* from[3] = {RecordsOf(a), RecordsOf(b), RecordsOf(*c)};
  if (!c->available && !b.available && a.available) from[1] = from[2] = from[0];
  for (int list = 0; list < ActiveLists(s); ++list) {
    const int at = kListStride * list;
    const Trio t = kMbaff ? ReadTrio<kMbaff>(s, list, a, b, *c)
                          : Trio{MotionOf(from[0][at]), MotionOf(from[1][at]), MotionOf(from[2][at])};
    const SearchPoint median = MedianOf(t);
    const int32_t refs = std::min(s.refCount[list], kMaxPredictorRefs);
    SearchPoint* predictors = s.mvPredictors[list];
    // Four indices a store: the entries past refs, up to the next multiple of four, belong to no
    // active index.
    static_assert(kMaxPredictorRefs % 4 == 0 && sizeof(SearchPoint) == 4);
    uint32_t packed;
    std::memcpy(&packed, &median, sizeof(packed));
    const __m128i four = _mm_set1_epi32(static_cast<int32_t>(packed));
    for (int32_t r = 0; r < refs; r += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(predictors + r), four);
    // Only an index that exactly one neighbour holds takes that neighbour's vector; every other index
    // keeps the median.
    const auto single = [&](const NeighbourMotion& m, const NeighbourMotion& o1, const NeighbourMotion& o2) {
      if (m.refIdx >= 0 && m.refIdx < refs && m.refIdx != o1.refIdx && m.refIdx != o2.refIdx)
        predictors[m.refIdx] = VectorOf(m);
    };
    single(t.a, t.b, t.c);
    single(t.b, t.a, t.c);
    single(t.c, t.a, t.b);
    if (twoPart) {
      // The directional neighbour as the substitution left it, for its own index.
      const NeighbourMotion dir = &directional == &a ? t.a : (&directional == &b ? t.b : t.c);
      if (dir.refIdx >= 0 && dir.refIdx < refs) predictors[dir.refIdx] = VectorOf(dir);
    }
  }
}

}  // namespace

void PredictPartitionMotionVectors(MotionPredictionState& s, int32_t x8, int32_t y8, int32_t w8, int32_t h8) {
  // The whole macroblock, asked for at every inter macroblock, with its neighbours known at compile time.
  const bool whole = x8 == 0 && y8 == 0 && w8 == 2 && h8 == 2;
  if (s.mbaffFrame)
    PartitionMotionVectors<true>(s, x8, y8, w8, h8);
  else if (whole)
    PartitionMotionVectors<false>(s, 0, 0, 2, 2);
  else
    PartitionMotionVectors<false>(s, x8, y8, w8, h8);
}

template <int32_t kX8, int32_t kY8, int32_t kW8, int32_t kH8>
void PredictPartitionMotionVectorsAt(MotionPredictionState& s) {
  if (s.mbaffFrame)
    PredictPartitionMotionVectors(s, kX8, kY8, kW8, kH8);
  else
    PartitionMotionVectors<false>(s, kX8, kY8, kW8, kH8);
}

template void PredictPartitionMotionVectorsAt<0, 0, 2, 2>(MotionPredictionState& s);
template void PredictPartitionMotionVectorsAt<0, 0, 2, 1>(MotionPredictionState& s);
template void PredictPartitionMotionVectorsAt<0, 1, 2, 1>(MotionPredictionState& s);
template void PredictPartitionMotionVectorsAt<0, 0, 1, 2>(MotionPredictionState& s);
template void PredictPartitionMotionVectorsAt<1, 0, 1, 2>(MotionPredictionState& s);
template void PredictPartitionMotionVectorsAt<0, 0, 1, 1>(MotionPredictionState& s);
template void PredictPartitionMotionVectorsAt<1, 0, 1, 1>(MotionPredictionState& s);
template void PredictPartitionMotionVectorsAt<0, 1, 1, 1>(MotionPredictionState& s);
template void PredictPartitionMotionVectorsAt<1, 1, 1, 1>(MotionPredictionState& s);

bool PredictSkipMotionVector(MotionPredictionState& s) {
  const NeighbourRef& a = s.neighbourA[0];
  const NeighbourRef& b = s.neighbourB[0];
  MotionRecord m{0, 0, 0, 0};
  const NeighbourMotion ma = s.mbaffFrame ? Read<true>(s, a, 0) : Read<false>(s, a, 0);
  const NeighbourMotion mb = s.mbaffFrame ? Read<true>(s, b, 0) : Read<false>(s, b, 0);
  const bool zero = !a.available || !b.available || (ma.refIdx == 0 && ma.mvX == 0 && ma.mvY == 0) ||
                    (mb.refIdx == 0 && mb.mvX == 0 && mb.mvY == 0);
  if (!zero) PredictMotionVector(s, m, 0, a, b, SkipC(s));
  for (int q = 0; q < 4; ++q) {
    s.predictedMotion[0][q] = {m.mvX, m.mvY, 0, 0};
    s.predictedMotion[1][q] = {0, 0, -1, 0};
  }
  return InsideSkipWindow(s.searchWindow, m.mvX, m.mvY);
}

namespace {

// colZeroFlag (8.4.1.2.2) of the four quadrants of the macroblock at `addr`, bit q for quadrant q: the
// co-located block of RefPicList1[0] uses index 0 and its vector lies within one quarter sample of zero
// each way. `colocated` is null for a long-term RefPicList1[0].
template <bool kMbaff>
[[gnu::always_inline]] inline uint32_t ColocatedZeroMask(const MotionPredictionState& s,
                                                         const MacroblockMotionRecord* colocated,
                                                         uint32_t addr) {
  const auto still = [](const MacroblockMotionRecord& col, int quadrant) {
    const MotionRecord& m =
        col.motion[0][quadrant].refIdx >= 0 ? col.motion[0][quadrant] : col.motion[1][quadrant];
    return m.refIdx == 0 && static_cast<uint32_t>(m.mvX + 1) <= 2u && static_cast<uint32_t>(m.mvY + 1) <= 2u;
  };
  uint32_t mask = 0;
  if (!kMbaff) {
    // Frame and field pictures: the co-located macroblock has the current one's address, quadrant for
    // quadrant.
    const MacroblockMotionRecord& col = colocated[addr];
    for (int q = 0; q < 4; ++q) mask |= static_cast<uint32_t>(still(col, q)) << q;
    return mask;
  }
  const bool fieldMb = IsField(s.mbFlags);
  const bool colField = IsField(colocated[addr].mbFlags);
  for (int q = 0; q < 4; ++q) {
    const int qx = q & 1, qy = q >> 1;
    uint32_t colAddr = addr;
    int colQuadrant = q;
    if (fieldMb && !colField) {
      colAddr = (addr & ~1u) + qy;
    } else if (!fieldMb && colField) {
      const bool top = s.bottomFieldPicOrderInFramePresent && s.deltaPicOrderCntBottom > 0;
      colAddr = (addr & ~1u) + (top ? 0 : 1);
      colQuadrant = qx + 2 * static_cast<int>(addr & 1);
    }
    mask |= static_cast<uint32_t>(still(colocated[colAddr], colQuadrant)) << q;
  }
  return mask;
}

template <bool kMbaff>
bool DirectSpatialMotion(MotionPredictionState& s, uint32_t addr) {
  const NeighbourRef& a = s.neighbourA[0];
  const NeighbourRef& b = s.neighbourB[0];
  const NeighbourRef& c = SkipC(s);
  // The reference indices come from the neighbours' motion as read; the vector of an index is the
  // whole macroblock's predictor of it, which takes the same neighbours with the same substitution.
  const NeighbourSource sa = SourceOf<kMbaff>(s, a), sb = SourceOf<kMbaff>(s, b), sc = SourceOf<kMbaff>(s, c);
  int32_t refIdx[2];
  for (int list = 0; list < 2; ++list) {
    refIdx[list] =
        MinPositive(ReadSourceRefIdx<kMbaff>(sa, list),
                    MinPositive(ReadSourceRefIdx<kMbaff>(sb, list), ReadSourceRefIdx<kMbaff>(sc, list)));
  }
  if (refIdx[0] < 0 && refIdx[1] < 0) {
    for (auto& list : s.predictedMotion) {
      for (auto& q : list) q = {0, 0, 0, 0};
    }
    return true;
  }
  // Only a list with index 0 reads the co-located stillness: when neither has it, the co-located
  // record is not touched.
  const MacroblockMotionRecord* const colocated = s.colocatedLongTerm ? nullptr : s.colocated;
  const uint32_t colZero =
      colocated && (refIdx[0] == 0 || refIdx[1] == 0) ? ColocatedZeroMask<kMbaff>(s, colocated, addr) : 0;
  // A quadrant takes its list's candidate vector or, beside co-located stillness, the zero vector; the
  // motion may be used when each vector a quadrant takes lies inside the window.
  bool inside = true;
  for (int list = 0; list < 2; ++list) {
    MotionRecord* out = s.predictedMotion[list];
    const int32_t r = refIdx[list];
    if (r < 0) {
      for (int q = 0; q < 4; ++q) out[q] = {0, 0, -1, 0};
      continue;
    }
    const auto fromNeighbours = [&] {
      const Trio t = ReadTrio<kMbaff>(s, list, a, b, c);
      return SingleMatchOrMedian(t, r, MedianOf(t));
    };
    const SearchPoint p =
        r < std::min(s.refCount[list], kMaxPredictorRefs) ? s.mvPredictors[list][r] : fromNeighbours();
    const uint32_t zero = r == 0 ? colZero : 0;
    const MotionRecord moving{p.dx, p.dy, r, 0};
    if (zero == 0) {
      for (int q = 0; q < 4; ++q) out[q] = moving;
    } else {
      for (int q = 0; q < 4; ++q) out[q] = (zero >> q) & 1 ? MotionRecord{0, 0, 0, 0} : moving;
    }
    if (zero != 0xfu) inside = inside && InsideSkipWindow(s.searchWindow, p.dx, p.dy);
    if (zero != 0) inside = inside && InsideSkipWindow(s.searchWindow, 0, 0);
  }
  return inside;
}

}  // namespace

bool PredictDirectSpatialMotion(MotionPredictionState& s) {
  const uint32_t addr = s.curMbInfo ? s.curMbInfo->mbAddress : 0;
  PrefetchNextColocated(s, addr);
  return s.mbaffFrame ? DirectSpatialMotion<true>(s, addr) : DirectSpatialMotion<false>(s, addr);
}

void GatherSearchStarts(MotionPredictionState& s) {
  const NeighbourRef* neighbours[4] = {&s.neighbourA[0], &s.neighbourB[0], &s.neighbourC, &s.neighbourD[0]};
  // The neighbours that were coded, in this order, once for both lists.
  const MacroblockInfo* coded[4];
  int32_t codedCount = 0;
  int32_t cost = s.neighbourInterCost;
  for (const NeighbourRef* n : neighbours) {
    if (!n->available || n->mb == nullptr) continue;
    cost = std::min(cost, n->mb->interCost);
    coded[codedCount++] = n->mb;
  }
  s.neighbourInterCost = cost;
  const SearchWindow w = s.searchWindow;
  // A vector of less than a full sample each way becomes the zero vector of entry 0 when the window
  // holds it, and so never joins: most neighbours' vectors, passed over without rounding and clamping.
  const bool zeroInside = w.minX <= 0 && w.maxX >= 0 && w.minY <= 0 && w.maxY >= 0;
  for (int list = 0; list < ActiveLists(s); ++list) {
    // Entry 0, the zero vector here, is replaced by the rounded predictor in the search; a neighbour's
    // vector joins unless an entry before it equals it. Five entries at most, within the slot.
    SearchPoint starts[5] = {{0, 0}};
    int32_t count = 1;
    for (int32_t i = 0; i < codedCount; ++i) {
      const int16_t* v = coded[i]->mv16x16[list];
      if (zeroInside && static_cast<uint32_t>(v[0] + 3) < 7u && static_cast<uint32_t>(v[1] + 3) < 7u)
        continue;
      const SearchPoint p = {static_cast<int16_t>(std::clamp(TruncQuarter(v[0]), w.minX, w.maxX)),
                             static_cast<int16_t>(std::clamp(TruncQuarter(v[1]), w.minY, w.maxY))};
      int32_t j = 0;
      while (j < count && (starts[j].dx != p.dx || starts[j].dy != p.dy)) ++j;
      if (j == count) starts[count++] = p;
    }
    std::memcpy(s.searchStarts[list][0], starts, sizeof(starts));  // entries past count are not read
    s.searchStartCount[list][0] = count;
  }
  s.startsPending = 0;
  ExtendSearchStarts(s);
}

void AddOwnSearchStart(MotionPredictionState& s) {
  for (int list = 0; list < ActiveLists(s); ++list) {
    int32_t& count = s.searchStartCount[list][0];
    count = std::min(count, 4);
    if (s.curMbInfo) AppendStart(s, list, FullSampleStart(s, *s.curMbInfo, list));
  }
  ExtendSearchStarts(s);
}

void ExtendSearchStartsForList(MotionPredictionState& s, int32_t list, int32_t count) {
  for (int r = 1; r < kSearchStartSlots; ++r) s.searchStartCount[list][r] = 0;
  if (count < 2) return;
  const int32_t n = s.searchStartCount[list][0];
  const SearchWindow& w = s.searchWindow;
  for (int r = 1; r < std::min(count, kSearchStartSlots); ++r) {
    s.searchStartCount[list][r] = n;
    // Entry 0 stands for the centre, which every search puts in its place: the zero vector, as in slot 0.
    s.searchStarts[list][r][0] = {0, 0};
    for (int32_t i = 1; i < n; ++i) {
      const SearchPoint base = s.searchStarts[list][0][i];
      const SearchPoint add = r == 1 ? SearchPoint{0, 0} : s.searchStarts[list][r - 1][i];
      s.searchStarts[list][r][i] = ClampToWindow(w, base.dx + add.dx, base.dy + add.dy);
    }
  }
}

void ExtendSearchStarts(MotionPredictionState& s) {
  const int32_t own0 = std::min(s.refCount[0], s.ownSideRefCount[0]);
  ExtendSearchStartsForList(s, 0, own0);
  if (!s.bSlice) return;
  const int32_t own1 = std::min(s.refCount[1], s.ownSideRefCount[1]);
  ExtendSearchStartsForList(s, 1, own1);
  // List-1 references without candidates of their own borrow those derived for list 0.
  const int32_t end = std::min(s.refCount[1], kSearchStartSlots);
  const int32_t derived0 = own0 >= 2 ? std::min(own0, kSearchStartSlots) : 1;
  for (int32_t k = 0; own1 + k < end; ++k) {
    const int32_t slot = own1 + k;
    if (k >= derived0) {
      s.searchStartCount[1][slot] = 0;
      continue;
    }
    s.searchStartCount[1][slot] = s.searchStartCount[0][0];
    // The whole slot in one move: entries past the count are not read.
    std::memcpy(s.searchStarts[1][slot], s.searchStarts[0][k], sizeof(s.searchStarts[1][slot]));
  }
}

}  // namespace tvh
