/*
 * Smooths short segments of block edges for H.264 deblocking and chooses the kernels that do so on
 * a given CPU. An exported plain kernel fixes the edge direction, the line count and the sample
 * limit, then hands its lines one by one to a per-line filter that tests the thresholds before it
 * stores anything. The pixel pointer is p3, four samples before the first sample behind the edge,
 * not the edge itself. InitDeblockKernels fills a caller's table with the plain kernels first and
 * then overwrites them with the SIMD sets the CPU flags allow.
 */
#include "core/deblock/edge_kernels.h"

#include <cstdlib>

namespace tvh::deblock {
namespace {

// Both bounds are inclusive. The filters call it with a symmetric range around zero to limit a
// change, and with 0 to maxValue to keep a sample representable.
inline int Clip3(int low, int high, int value) {
  return value < low ? low : (value > high ? high : value);
}

// Sample decision of clause 8.7.2.2 (filterSamplesFlag), tested in the standard's order.
template <typename Sample>
inline bool PassesThresholds(const Sample* line, int step, int alpha, int beta) {
  // A line is p3 p2 p1 p0 q0 q1 q2 q3 at offsets 0 to 7 steps, so the edge lies between offsets 3
  // and 4. The comparisons are strict: with alpha or beta at 0 no line passes.
  const int p1 = line[2 * step], p0 = line[3 * step], q0 = line[4 * step], q1 = line[5 * step];
  return std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta;
}

// Luma, bS 1 to 3 (clause 8.7.2.3, chromaStyleFilteringFlag 0). `line` is p3, `step` the distance
// between two samples of the line.
template <typename Sample>
void FilterLumaLine(Sample* line, int step, int alpha, int beta, int tc0, int maxValue) {
  if (!PassesThresholds(line, step, alpha, beta)) return;
  // The six samples are copied before any store, since the p1 and q1 corrections further down need
  // the unfiltered p0 and q0.
  const int p2 = line[1 * step], p1 = line[2 * step], p0 = line[3 * step];
  const int q0 = line[4 * step], q1 = line[5 * step], q2 = line[6 * step];
  const bool ap = std::abs(p2 - p0) < beta;
  const bool aq = std::abs(q2 - q0) < beta;
  // ap and aq count as 0 or 1, so tc runs from tc0 to tc0 + 2: a side that is smooth up to p2 or
  // q2 allows a larger correction. With tc0 0 and neither side smooth, tc is 0 and the line keeps
  // its values.
  const int tc = tc0 + ap + aq;
  // Example: p samples 60, q samples 68, tc0 1 and both sides smooth give tc 3 and (32 - 8 + 4) >>
  // 3 = 3, so p0 becomes 63 and q0 65. The same delta is added on one side and subtracted on the
  // other, which moves the two towards each other.
  const int delta = Clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
  line[3 * step] = static_cast<Sample>(Clip3(0, maxValue, p0 + delta));
  line[4 * step] = static_cast<Sample>(Clip3(0, maxValue, q0 - delta));
  const int average = (p0 + q0 + 1) >> 1;
  // The limit here is tc0, not the widened tc, so tc0 0 leaves p1 alone. In the example average is
  // 64 and (60 + 64 - 120) >> 1 = 2 is cut to 1: p1 becomes 61.
  if (ap)
    line[2 * step] =
        static_cast<Sample>(Clip3(0, maxValue, p1 + Clip3(-tc0, tc0, (p2 + average - 2 * p1) >> 1)));
  // Mirror of the p side, decided by aq alone, so one side may have two samples changed and the
  // other one. In the example (68 + 64 - 136) >> 1 = -2 is cut to -1 and q1 becomes 67.
  if (aq)
    line[5 * step] =
        static_cast<Sample>(Clip3(0, maxValue, q1 + Clip3(-tc0, tc0, (q2 + average - 2 * q1) >> 1)));
}

// Luma, bS 4 (clause 8.7.2.4, chromaStyleFilteringFlag 0).
template <typename Sample>
void FilterLumaLineStrong(Sample* line, int step, int alpha, int beta) {
  if (!PassesThresholds(line, step, alpha, beta)) return;
  // Unlike the weaker filter this one reads all eight samples, p3 and q3 included, and again
  // before any store, because the formulas of both sides mix unfiltered samples from across the
  // edge.
  const int p3 = line[0], p2 = line[1 * step], p1 = line[2 * step], p0 = line[3 * step];
  const int q0 = line[4 * step], q1 = line[5 * step], q2 = line[6 * step], q3 = line[7 * step];
  // A second, tighter limit on the step across the edge: with alpha 40 a step of 11 still gets the
  // long filter, while a step of 12 gets the short one that changes p0 and q0 only.
  const bool strong = std::abs(p0 - q0) < (alpha >> 2) + 2;
  const bool ap = std::abs(p2 - p0) < beta;
  const bool aq = std::abs(q2 - q0) < beta;
  if (ap && strong) {
    // The weights add up to 8, 4 and 8, matching the shifts, so a result stays between the
    // smallest and largest input and needs no clipping to the sample range. Samples of 60 against
    // 68 become 60 61 62 63 and 65 66 67 68.
    line[3 * step] = static_cast<Sample>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
    line[2 * step] = static_cast<Sample>((p2 + p1 + p0 + q0 + 2) >> 2);
    line[1 * step] = static_cast<Sample>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
  } else {
    // p0 alone changes here, from p1, p0 and q1: 60 against 68 gives (120 + 60 + 68 + 2) >> 2 =
    // 62.
    line[3 * step] = static_cast<Sample>((2 * p1 + p0 + q1 + 2) >> 2);
  }
  // The q side is chosen separately from the p side, so a line can have three samples changed on
  // one side and one on the other.
  if (aq && strong) {
    line[4 * step] = static_cast<Sample>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
    line[5 * step] = static_cast<Sample>((p0 + q0 + q1 + q2 + 2) >> 2);
    line[6 * step] = static_cast<Sample>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
  } else {
    line[4 * step] = static_cast<Sample>((2 * q1 + q0 + p1 + 2) >> 2);
  }
}

// Chroma, bS 1 to 3 (clause 8.7.2.3, chromaStyleFilteringFlag 1): p0 and q0 only, tc = tc0 + 1.
template <typename Sample>
void FilterChromaLine(Sample* line, int step, int alpha, int beta, int tc0, int maxValue) {
  if (!PassesThresholds(line, step, alpha, beta)) return;
  // Offsets 0, 1, 6 and 7 are neither read nor written for chroma, yet the line still starts at
  // the p3 position so that the threshold test can be shared with luma.
  const int p1 = line[2 * step], p0 = line[3 * step], q0 = line[4 * step], q1 = line[5 * step];
  // Since tc is tc0 + 1 whatever p2 and q2 hold, a tc0 of 0 still lets p0 and q0 move by 1, where
  // the luma filter may leave them. With 60 against 68 and tc0 1, the delta of 3 is cut to 2,
  // giving 62 and 66.
  const int tc = tc0 + 1;
  const int delta = Clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
  line[3 * step] = static_cast<Sample>(Clip3(0, maxValue, p0 + delta));
  line[4 * step] = static_cast<Sample>(Clip3(0, maxValue, q0 - delta));
}

// Chroma, bS 4 (clause 8.7.2.4, chromaStyleFilteringFlag 1).
template <typename Sample>
void FilterChromaLineStrong(Sample* line, int step, int alpha, int beta) {
  if (!PassesThresholds(line, step, alpha, beta)) return;
  const int p1 = line[2 * step], p0 = line[3 * step], q0 = line[4 * step], q1 = line[5 * step];
  // These are the short formulas of the strong luma filter, used here without a smoothness test.
  // Being weighted means, they need neither tc0 nor a maximum value.
  line[3 * step] = static_cast<Sample>((2 * p1 + p0 + q1 + 2) >> 2);
  line[4 * step] = static_cast<Sample>((2 * q1 + q0 + p1 + 2) >> 2);
}

// Lines of a vertical edge are rows (samples adjacent, lines a stride apart); lines of a horizontal
// edge are columns (samples a stride apart, lines adjacent).
enum class Edge { kVertical, kHorizontal };

// The direction is a template argument, so the choice is settled at compile time. With a stride of
// 64 a vertical edge gets sampleStep 1 and lineStep 64, a horizontal one the reverse.
template <Edge kEdge>
inline void LineSteps(int32_t stride, int& sampleStep, int& lineStep) {
  sampleStep = kEdge == Edge::kVertical ? 1 : stride;
  lineStep = kEdge == Edge::kVertical ? stride : 1;
}

// One alpha, beta and tc0 serve the whole segment, but the threshold test is made per line, so
// some lines may be filtered and others left. The stride counts samples, not bytes, as it is added
// to a typed pointer.
template <Edge kEdge, int kLines, typename Sample>
void LumaEdge(Sample* pixel, int32_t stride, int alpha, int beta, int tc0, int maxValue) {
  int sampleStep, lineStep;
  LineSteps<kEdge>(stride, sampleStep, lineStep);
  for (int i = 0; i < kLines; ++i)
    FilterLumaLine(pixel + i * lineStep, sampleStep, alpha, beta, tc0, maxValue);
}

template <Edge kEdge, int kLines, typename Sample>
void LumaEdgeStrong(Sample* pixel, int32_t stride, int alpha, int beta) {
  int sampleStep, lineStep;
  LineSteps<kEdge>(stride, sampleStep, lineStep);
  for (int i = 0; i < kLines; ++i) FilterLumaLineStrong(pixel + i * lineStep, sampleStep, alpha, beta);
}

// The kernels below instantiate this with two lines, where the luma ones use four.
template <Edge kEdge, int kLines, typename Sample>
void ChromaEdge(Sample* pixel, int32_t stride, int alpha, int beta, int tc0, int maxValue) {
  int sampleStep, lineStep;
  LineSteps<kEdge>(stride, sampleStep, lineStep);
  for (int i = 0; i < kLines; ++i)
    FilterChromaLine(pixel + i * lineStep, sampleStep, alpha, beta, tc0, maxValue);
}

template <Edge kEdge, int kLines, typename Sample>
void ChromaEdgeStrong(Sample* pixel, int32_t stride, int alpha, int beta) {
  int sampleStep, lineStep;
  LineSteps<kEdge>(stride, sampleStep, lineStep);
  for (int i = 0; i < kLines; ++i) FilterChromaLineStrong(pixel + i * lineStep, sampleStep, alpha, beta);
}

constexpr Edge kVer = Edge::kVertical;
constexpr Edge kHor = Edge::kHorizontal;

}  // namespace

// The unnamed last parameter is ignored; it is there so that the function fits the pointer type of
// its slot.
void DeblockLumaVerEdge_c(uint8_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0, void*) {
  LumaEdge<kVer, 4>(pixel, stride, alpha, beta, tc0, 255);
}
void DeblockLumaHorEdge_c(uint8_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0, void*) {
  LumaEdge<kHor, 4>(pixel, stride, alpha, beta, tc0, 255);
}
// The unnamed tc0 is accepted but unused, so normal and strong kernels share one signature and can
// sit in tables of the same pointer type.
void DeblockLumaVerEdgeStrong(uint8_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t, void*) {
  LumaEdgeStrong<kVer, 4>(pixel, stride, alpha, beta);
}
void DeblockLumaHorEdgeStrong(uint8_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t, void*) {
  LumaEdgeStrong<kHor, 4>(pixel, stride, alpha, beta);
}
// The caller passes maxValue, so the same 16-bit code serves different bit depths: 1023 for 10-bit
// samples, for example.
void DeblockLumaVerEdgeHigh_c(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                              void*, uint16_t maxValue) {
  LumaEdge<kVer, 4>(pixel, stride, alpha, beta, tc0, maxValue);
}
void DeblockLumaHorEdgeHigh_c(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                              void*, uint16_t maxValue) {
  LumaEdge<kHor, 4>(pixel, stride, alpha, beta, tc0, maxValue);
}
// The maximum value is ignored as well, because the strong filter's means cannot leave the range
// of their inputs.
void DeblockLumaVerEdgeStrongHigh(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t,
                                  void*, uint16_t) {
  LumaEdgeStrong<kVer, 4>(pixel, stride, alpha, beta);
}
void DeblockLumaHorEdgeStrongHigh(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t,
                                  void*, uint16_t) {
  LumaEdgeStrong<kHor, 4>(pixel, stride, alpha, beta);
}
void DeblockChromaVerEdge_c(uint8_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0) {
  ChromaEdge<kVer, 2>(pixel, stride, alpha, beta, tc0, 255);
}
void DeblockChromaHorEdge_c(uint8_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0) {
  ChromaEdge<kHor, 2>(pixel, stride, alpha, beta, tc0, 255);
}
void DeblockChromaVerEdgeStrong(uint8_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t) {
  ChromaEdgeStrong<kVer, 2>(pixel, stride, alpha, beta);
}
void DeblockChromaHorEdgeStrong(uint8_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t) {
  ChromaEdgeStrong<kHor, 2>(pixel, stride, alpha, beta);
}
void DeblockChromaVerEdgeHigh_c(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                                uint16_t maxValue) {
  ChromaEdge<kVer, 2>(pixel, stride, alpha, beta, tc0, maxValue);
}
void DeblockChromaHorEdgeHigh_c(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                                uint16_t maxValue) {
  ChromaEdge<kHor, 2>(pixel, stride, alpha, beta, tc0, maxValue);
}
void DeblockChromaVerEdgeStrongHigh(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t,
                                    uint16_t) {
  ChromaEdgeStrong<kVer, 2>(pixel, stride, alpha, beta);
}
void DeblockChromaHorEdgeStrongHigh(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t,
                                    uint16_t) {
  ChromaEdgeStrong<kHor, 2>(pixel, stride, alpha, beta);
}

// Filters a single row across a vertical edge and ignores the stride. One row per call suits left
// edges between frame and field pairs in MBAFF pictures, where the facing macroblock, and with it
// strength and QP average, can change from row to row.
void DeblockLumaMixedEdge(uint8_t* pixel, int32_t, int32_t alpha, int32_t beta, int32_t tc0, void*) {
  FilterLumaLine(pixel, 1, alpha, beta, tc0, 255);
}
void DeblockLumaMixedEdgeStrong(uint8_t* pixel, int32_t, int32_t alpha, int32_t beta, int32_t, void*) {
  FilterLumaLineStrong(pixel, 1, alpha, beta);
}
void DeblockLumaMixedEdgeHigh(uint16_t* pixel, int32_t, int32_t alpha, int32_t beta, int32_t tc0, void*,
                              uint16_t maxValue) {
  FilterLumaLine(pixel, 1, alpha, beta, tc0, maxValue);
}
void DeblockLumaMixedEdgeStrongHigh(uint16_t* pixel, int32_t, int32_t alpha, int32_t beta, int32_t, void*,
                                    uint16_t) {
  FilterLumaLineStrong(pixel, 1, alpha, beta);
}
// The chroma counterpart also handles one row per call, not the two lines of the regular chroma
// kernels.
void DeblockChromaMixedEdge(uint8_t* pixel, int32_t, int32_t alpha, int32_t beta, int32_t tc0) {
  FilterChromaLine(pixel, 1, alpha, beta, tc0, 255);
}
void DeblockChromaMixedEdgeStrong(uint8_t* pixel, int32_t, int32_t alpha, int32_t beta, int32_t) {
  FilterChromaLineStrong(pixel, 1, alpha, beta);
}
void DeblockChromaMixedEdgeHigh(uint16_t* pixel, int32_t, int32_t alpha, int32_t beta, int32_t tc0,
                                uint16_t maxValue) {
  FilterChromaLine(pixel, 1, alpha, beta, tc0, maxValue);
}
void DeblockChromaMixedEdgeStrongHigh(uint16_t* pixel, int32_t, int32_t alpha, int32_t beta, int32_t,
                                      uint16_t) {
  FilterChromaLineStrong(pixel, 1, alpha, beta);
}

// Within a pair the normal kernel comes first and the bS 4 one second. Both have the same type, so
// swapping them would still compile and pick the wrong filter. InitDeblockKernels does not touch
// this table.
const DeblockMixedEdgeKernelTable DeblockMixedEdgeKernels = {
    {DeblockLumaMixedEdge, DeblockLumaMixedEdgeStrong},
    {DeblockLumaMixedEdgeHigh, DeblockLumaMixedEdgeStrongHigh},
    {DeblockChromaMixedEdge, DeblockChromaMixedEdgeStrong},
    {DeblockChromaMixedEdgeHigh, DeblockChromaMixedEdgeStrongHigh},
};

namespace {

// The eight slot members of one set, in the order of the slots.
struct DeblockSlotSet {
  // The sets below are filled by position. A vertical and a horizontal kernel share a type, so a
  // swapped pair would compile and filter along the wrong direction.
  DeblockLumaEdgeFn lumaVer, lumaHor;
  DeblockLumaEdgeHighFn lumaVerHigh, lumaHorHigh;
  DeblockChromaEdgeFn chromaVer, chromaHor;
  DeblockChromaEdgeHighFn chromaVerHigh, chromaHorHigh;
};
constexpr DeblockSlotSet kReferenceSlots = {
    DeblockLumaVerEdge_c,   DeblockLumaHorEdge_c,   DeblockLumaVerEdgeHigh_c,   DeblockLumaHorEdgeHigh_c,
    DeblockChromaVerEdge_c, DeblockChromaHorEdge_c, DeblockChromaVerEdgeHigh_c, DeblockChromaHorEdgeHigh_c};
constexpr DeblockSlotSet kSse2Slots = {DeblockLumaVerEdge_sse2,       DeblockLumaHorEdge_sse2,
                                       DeblockLumaVerEdgeHigh_sse2,   DeblockLumaHorEdgeHigh_sse2,
                                       DeblockChromaVerEdge_sse2,     DeblockChromaHorEdge_sse2,
                                       DeblockChromaVerEdgeHigh_sse2, DeblockChromaHorEdgeHigh_sse2};
constexpr DeblockSlotSet kSsse3Slots = {DeblockLumaVerEdge_ssse3,       DeblockLumaHorEdge_ssse3,
                                        DeblockLumaVerEdgeHigh_ssse3,   DeblockLumaHorEdgeHigh_ssse3,
                                        DeblockChromaVerEdge_ssse3,     DeblockChromaHorEdge_ssse3,
                                        DeblockChromaVerEdgeHigh_ssse3, DeblockChromaHorEdgeHigh_ssse3};
constexpr DeblockSlotSet kAvxSlots = {DeblockLumaVerEdge_avx,       DeblockLumaHorEdge_avx,
                                      DeblockLumaVerEdgeHigh_avx,   DeblockLumaHorEdgeHigh_avx,
                                      DeblockChromaVerEdge_avx,     DeblockChromaHorEdge_avx,
                                      DeblockChromaVerEdgeHigh_avx, DeblockChromaHorEdgeHigh_avx};

// Replaces the eight slots together, so kernels of two sets are never mixed among them; the strong
// and pair pointers are left to the other assignments.
void InstallSlotSet(DeblockKernels& k, const DeblockSlotSet& set) {
  k.DeblockLumaVerEdge = set.lumaVer;
  k.DeblockLumaHorEdge = set.lumaHor;
  k.DeblockLumaVerEdgeHigh = set.lumaVerHigh;
  k.DeblockLumaHorEdgeHigh = set.lumaHorHigh;
  k.DeblockChromaVerEdge = set.chromaVer;
  k.DeblockChromaHorEdge = set.chromaHor;
  k.DeblockChromaVerEdgeHigh = set.chromaVerHigh;
  k.DeblockChromaHorEdgeHigh = set.chromaHorHigh;
}

// The 8-bit bS 4 kernels of one set.
struct DeblockStrongSet {
  // Members ending in Rows or StrongRows hold the pair kernels for vertical edges, and those
  // ending in HorPair the strong pair kernels for horizontal ones.
  DeblockLumaEdgeFn lumaVer, lumaHor, lumaHorPair;
  DeblockChromaEdgeFn chromaVer, chromaHor, chromaHorPair;
  DeblockLumaEdgePairFn lumaVerRows;
  DeblockLumaEdgeFn lumaVerStrongRows;
  DeblockChromaEdgePairFn chromaVerRows;
  DeblockChromaEdgeFn chromaVerStrongRows;
};
// The plain set has no pair kernels. Its six null entries mean that code running on it must work
// segment by segment, so a pair pointer has to be tested before it is called.
constexpr DeblockStrongSet kReferenceStrong = {DeblockLumaVerEdgeStrong,
                                               DeblockLumaHorEdgeStrong,
                                               nullptr,
                                               DeblockChromaVerEdgeStrong,
                                               DeblockChromaHorEdgeStrong,
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               nullptr};
constexpr DeblockStrongSet kSse2Strong = {
    DeblockLumaVerEdgeStrong_sse2,     DeblockLumaHorEdgeStrong_sse2,
    DeblockLumaHorEdgeStrongPair_sse2, DeblockChromaVerEdgeStrong_sse2,
    DeblockChromaHorEdgeStrong_sse2,   DeblockChromaHorEdgeStrongPair_sse2,
    DeblockLumaVerEdgePair_sse2,       DeblockLumaVerEdgeStrongPair_sse2,
    DeblockChromaVerEdgePair_sse2,     DeblockChromaVerEdgeStrongPair_sse2};
constexpr DeblockStrongSet kSsse3Strong = {
    DeblockLumaVerEdgeStrong_ssse3,     DeblockLumaHorEdgeStrong_ssse3,
    DeblockLumaHorEdgeStrongPair_ssse3, DeblockChromaVerEdgeStrong_ssse3,
    DeblockChromaHorEdgeStrong_ssse3,   DeblockChromaHorEdgeStrongPair_ssse3,
    DeblockLumaVerEdgePair_ssse3,       DeblockLumaVerEdgeStrongPair_ssse3,
    DeblockChromaVerEdgePair_ssse3,     DeblockChromaVerEdgeStrongPair_ssse3};
constexpr DeblockStrongSet kAvxStrong = {
    DeblockLumaVerEdgeStrong_avx,      DeblockLumaHorEdgeStrong_avx,     DeblockLumaHorEdgeStrongPair_avx,
    DeblockChromaVerEdgeStrong_avx,    DeblockChromaHorEdgeStrong_avx,   DeblockChromaHorEdgeStrongPair_avx,
    DeblockLumaVerEdgePair_avx,        DeblockLumaVerEdgeStrongPair_avx, DeblockChromaVerEdgePair_avx,
    DeblockChromaVerEdgeStrongPair_avx};

// Nulls are copied too, so filling a table a second time leaves no pair kernel behind from an
// earlier set. The Rows members of the set land in the Pair members of the table.
void InstallStrongSet(DeblockKernels& k, const DeblockStrongSet& set) {
  k.lumaVerStrong = set.lumaVer;
  k.lumaHorStrong = set.lumaHor;
  k.lumaHorStrongPair = set.lumaHorPair;
  k.chromaVerStrong = set.chromaVer;
  k.chromaHorStrong = set.chromaHor;
  k.chromaHorStrongPair = set.chromaHorPair;
  k.lumaVerPair = set.lumaVerRows;
  k.lumaVerStrongPair = set.lumaVerStrongRows;
  k.chromaVerPair = set.chromaVerRows;
  k.chromaVerStrongPair = set.chromaVerStrongRows;
}

}  // namespace

// The tests run from the plain kernels upwards and a later match overwrites an earlier one, so
// their order decides the result: moving the AVX block up would let SSSE3 replace it. The table
// needs no prior contents for the pointers assigned here.
void InitDeblockKernels(DeblockKernels& k, const CpuFeatures* cpu) {
  const auto has = [cpu](uint32_t flag) { return cpu_features_has(cpu, flag) != 0; };
  // Cleared up front because just the SSSE3 and AVX blocks set these two; a CPU that stops at SSE2
  // keeps them null although its strong pair kernels are installed.
  k.lumaPair = nullptr;
  k.chromaPair = nullptr;
  InstallSlotSet(k, kReferenceSlots);
  InstallStrongSet(k, kReferenceStrong);
  if (has(CPU_MMXEXT) && has(CPU_SSE2)) {
    InstallSlotSet(k, kSse2Slots);
    InstallStrongSet(k, kSse2Strong);
  }
  if (has(CPU_MMXEXT) && has(CPU_SSSE3)) {
    InstallSlotSet(k, kSsse3Slots);
    InstallStrongSet(k, kSsse3Strong);
    k.lumaPair = DeblockLumaEdgePair_ssse3;
    k.chromaPair = DeblockChromaEdgePair_ssse3;
  }
  // Tested without CPU_MMXEXT, unlike the two blocks above, so the AVX flag alone is enough to
  // replace whatever they installed.
  if (has(CPU_AVX)) {
    InstallSlotSet(k, kAvxSlots);
    InstallStrongSet(k, kAvxStrong);
    k.lumaPair = DeblockLumaEdgePair_avx;
    k.chromaPair = DeblockChromaEdgePair_avx;
  }
  // The High pairs follow the CPU word, not the slot: SSSE3 before AVX.
  if (has(CPU_SSSE3)) {
    // A CPU with both flags therefore ends with AVX kernels in lumaPair and chromaPair but SSSE3
    // ones in the two High pairs.
    k.lumaPairHigh = DeblockLumaEdgePairHigh_ssse3;
    k.chromaPairHigh = DeblockChromaEdgePairHigh_ssse3;
  } else if (has(CPU_AVX)) {
    k.lumaPairHigh = DeblockLumaEdgePairHigh_avx;
    k.chromaPairHigh = DeblockChromaEdgePairHigh_avx;
  } else {
    k.lumaPairHigh = nullptr;
    k.chromaPairHigh = nullptr;
  }
}

}  // namespace tvh::deblock
