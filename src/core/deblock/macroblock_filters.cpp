/*
 * Filters the edges of one macroblock in one colour component, in place, with kernels taken from
 * the encoder instance. Strengths and QPs arrive ready in DeblockMbEdges; EdgeThresholds turns a
 * QP into alpha, beta and tC0, and the edge helpers choose between eight-sample and single-segment
 * kernels. The order is fixed: left edge, inner vertical edges, top edge, inner horizontal edges.
 * Later edges read samples that earlier ones have changed, so swapping steps changes the picture.
 * The exported functions at the end only bind sample type, MBAFF mode and chroma format to the two
 * templates FilterLumaStyle and FilterChroma.
 */
#include "core/deblock/macroblock_filters.h"

#include <cstddef>
#include <cstring>

#include "h264/deblocking_tables.h"

namespace tvh::deblock {
namespace {

// alpha, beta and tC0 of one edge (clause 8.7.2.2), scaled for the sample depth.
struct Thresholds {
  // Stays false when the edge needs no filtering; the other fields then hold defaults and must not
  // be used. A default-built Thresholds is thus a way to switch edges off.
  bool on = false;
  int alpha = 0;
  int beta = 0;
  // Kept because tC0 depends on the strength as well, which can differ between the segments of one
  // edge. Tc0 needs bs >= 1: a bS of 0 would index column -1.
  int indexA = 0;
  int scale = 1;

  // tC0 of strength bs; bS 4 takes the bS 3 entry, which the bS 4 kernels ignore.
  int Tc0(int bs) const { return h264::kDeblockTc0Table[indexA][(bs > 3 ? 3 : bs) - 1] * scale; }
};

inline int Clip3(int low, int high, int value) {
  return value < low ? low : (value > high ? high : value);
}

// qp is the average of both sides for a macroblock edge and the macroblock's own QP for inner
// edges. The two offsets act separately, so alpha and beta can come from different table rows.
Thresholds EdgeThresholds(int qp, const DeblockContext& context, int scale) {
  Thresholds t;
  // The clip keeps the index inside the 52-entry tables: QP 50 with offset 6 gives 56 and reads
  // entry 51.
  const int indexA = Clip3(0, 51, qp + context.filterOffsetA);
  const int indexB = Clip3(0, 51, qp + context.filterOffsetB);
  // Below 16 Table 8-16 holds 0: nothing is filtered.
  if (indexA < 16 || indexB < 16) return t;
  t.on = true;
  t.indexA = indexA;
  t.scale = scale;
  // The tables are for 8-bit samples. With scale 4 (10-bit samples) a table value of 10 becomes
  // 40.
  t.alpha = h264::kDeblockAlphaTable[indexA] * scale;
  t.beta = h264::kDeblockBetaTable[indexB] * scale;
  return t;
}

// Decides for the whole edge: strengths 4 4 4 3 do not count as strong, and all four segments then
// go to the bS < 4 kernels.
bool AllFour(const uint8_t* bs) {
  return bs[0] == 4 && bs[1] == 4 && bs[2] == 4 && bs[3] == 4;
}
// count is 4 for strengths per segment and 16 for the row-by-row left edge of MBAFF pictures.
bool AnySet(const uint8_t* bs, int count) {
  for (int i = 0; i < count; ++i) {
    if (bs[i]) return true;
  }
  return false;
}

// The kernels of one sample width behind one set of names.
template <typename Sample>
struct Kernels;

// Methods returning void filter one segment and rely on their kernel being set. Methods returning
// bool try eight samples at once; false means no sample was touched and the caller must filter the
// segments singly.
template <>
struct Kernels<uint8_t> {
  const DeblockKernels& k;
  // No 8-bit kernel takes it; the member is here so that both specializations are initialized with
  // the same list.
  uint16_t maxValue;
  // Work area for luma kernels, owned by the calling filter function; null when chroma is
  // filtered, as chroma kernels take none.
  void* scratch;

  // Tc0(bs) is evaluated for strong edges too, so bs must be 1 to 4 in either case.
  void LumaVer(uint8_t* p, int s, const Thresholds& t, int bs, bool strong) const {
    (strong ? k.lumaVerStrong : k.DeblockLumaVerEdge)(p, s, t.alpha, t.beta, t.Tc0(bs), scratch);
  }
  void LumaHor(uint8_t* p, int s, const Thresholds& t, int bs, bool strong) const {
    (strong ? k.lumaHorStrong : k.DeblockLumaHorEdge)(p, s, t.alpha, t.beta, t.Tc0(bs), scratch);
  }
  // Both strengths must be non-zero, since each looks up its own tC0; LumaHorizontalEdge checks
  // this before the call.
  bool LumaHorPair(uint8_t* p, int s, const Thresholds& t, int bs1, int bs2) const {
    if (!k.lumaPair) return false;
    k.lumaPair(p, s, t.alpha, t.beta, t.Tc0(bs1), t.Tc0(bs2), scratch);
    return true;
  }
  // The tc0 argument is 0 because bS 4 kernels ignore it.
  bool LumaHorStrongPair(uint8_t* p, int s, const Thresholds& t) const {
    if (!k.lumaHorStrongPair) return false;
    k.lumaHorStrongPair(p, s, t.alpha, t.beta, 0, scratch);
    return true;
  }
  // With strong set the strengths are not looked at: the caller has already found all four to be
  // 4.
  bool LumaVerRows(uint8_t* p, int s, const Thresholds& t, int bs1, int bs2, bool strong) const {
    if (strong) {
      if (!k.lumaVerStrongPair) return false;
      k.lumaVerStrongPair(p, s, t.alpha, t.beta, 0, scratch);
      return true;
    }
    // One zero strength rules out the pair kernel, which would filter both segments; it also keeps
    // Tc0 from being asked for bS 0.
    if (!k.lumaVerPair || !bs1 || !bs2) return false;
    k.lumaVerPair(p, s, t.alpha, t.beta, t.Tc0(bs1), t.Tc0(bs2), scratch);
    return true;
  }
  // bs / 4 gives column 0 for strengths 1 to 3 and column 1 for 4. The stride of 1 is a filler, as
  // the kernel handles a single line.
  void LumaMixed(uint8_t* p, const Thresholds& t, int bs) const {
    DeblockMixedEdgeKernels.luma[bs / 4](p, 1, t.alpha, t.beta, t.Tc0(bs), scratch);
  }
  void ChromaVer(uint8_t* p, int s, const Thresholds& t, int bs, bool strong) const {
    (strong ? k.chromaVerStrong : k.DeblockChromaVerEdge)(p, s, t.alpha, t.beta, t.Tc0(bs));
  }
  void ChromaHor(uint8_t* p, int s, const Thresholds& t, int bs, bool strong) const {
    (strong ? k.chromaHorStrong : k.DeblockChromaHorEdge)(p, s, t.alpha, t.beta, t.Tc0(bs));
  }
  // Zero strengths are allowed here, unlike in the luma pair: the kernel leaves a column pair with
  // bS 0 as it is.
  bool ChromaHorPair(uint8_t* p, int s, const Thresholds& t, const uint16_t* tc0, const uint8_t* bs) const {
    if (!k.chromaPair) return false;
    k.chromaPair(p, s, t.alpha, t.beta, tc0, bs);
    return true;
  }
  bool ChromaHorStrongPair(uint8_t* p, int s, const Thresholds& t) const {
    if (!k.chromaHorStrongPair) return false;
    k.chromaHorStrongPair(p, s, t.alpha, t.beta, 0);
    return true;
  }
  bool ChromaVerRows(uint8_t* p, int s, const Thresholds& t, const uint8_t* bs, bool strong) const {
    if (strong) {
      if (!k.chromaVerStrongPair) return false;
      k.chromaVerStrongPair(p, s, t.alpha, t.beta, 0);
      return true;
    }
    if (!k.chromaVerPair) return false;
    uint16_t tc0[4];
    // The test on bs[i] guards the table lookup; the 0 stored for an unfiltered row pair has no
    // effect, because the kernel skips that pair by its strength.
    for (int i = 0; i < 4; ++i) tc0[i] = static_cast<uint16_t>(bs[i] ? t.Tc0(bs[i]) : 0);
    k.chromaVerPair(p, s, t.alpha, t.beta, tc0, bs);
    return true;
  }
  void ChromaMixed(uint8_t* p, const Thresholds& t, int bs) const {
    DeblockMixedEdgeKernels.chroma[bs / 4](p, 1, t.alpha, t.beta, t.Tc0(bs));
  }
};

// DeblockKernels has no 16-bit slots for bS 4, so strong edges call the reference kernels
// directly. Where it has no eight-sample form either, the method returns false and the callers
// fall back to single segments.
template <>
struct Kernels<uint16_t> {
  const DeblockKernels& k;
  uint16_t maxValue;
  void* scratch;

  void LumaVer(uint16_t* p, int s, const Thresholds& t, int bs, bool strong) const {
    (strong ? DeblockLumaVerEdgeStrongHigh : k.DeblockLumaVerEdgeHigh)(p, s, t.alpha, t.beta, t.Tc0(bs),
                                                                       scratch, maxValue);
  }
  void LumaHor(uint16_t* p, int s, const Thresholds& t, int bs, bool strong) const {
    (strong ? DeblockLumaHorEdgeStrongHigh : k.DeblockLumaHorEdgeHigh)(p, s, t.alpha, t.beta, t.Tc0(bs),
                                                                       scratch, maxValue);
  }
  // The 16-bit pair kernel takes maxValue for clipping in place of the work area.
  bool LumaHorPair(uint16_t* p, int s, const Thresholds& t, int bs1, int bs2) const {
    if (!k.lumaPairHigh) return false;
    k.lumaPairHigh(p, s, t.alpha, t.beta, t.Tc0(bs1), t.Tc0(bs2), maxValue);
    return true;
  }
  bool LumaHorStrongPair(uint16_t*, int, const Thresholds&) const { return false; }
  bool LumaVerRows(uint16_t*, int, const Thresholds&, int, int, bool) const { return false; }
  void LumaMixed(uint16_t* p, const Thresholds& t, int bs) const {
    DeblockMixedEdgeKernels.lumaHigh[bs / 4](p, 1, t.alpha, t.beta, t.Tc0(bs), scratch, maxValue);
  }
  void ChromaVer(uint16_t* p, int s, const Thresholds& t, int bs, bool strong) const {
    (strong ? DeblockChromaVerEdgeStrongHigh : k.DeblockChromaVerEdgeHigh)(p, s, t.alpha, t.beta, t.Tc0(bs),
                                                                           maxValue);
  }
  void ChromaHor(uint16_t* p, int s, const Thresholds& t, int bs, bool strong) const {
    (strong ? DeblockChromaHorEdgeStrongHigh : k.DeblockChromaHorEdgeHigh)(p, s, t.alpha, t.beta, t.Tc0(bs),
                                                                           maxValue);
  }
  bool ChromaHorPair(uint16_t* p, int s, const Thresholds& t, const uint16_t* tc0, const uint8_t* bs) const {
    if (!k.chromaPairHigh) return false;
    k.chromaPairHigh(p, s, t.alpha, t.beta, tc0, bs, maxValue);
    return true;
  }
  bool ChromaHorStrongPair(uint16_t*, int, const Thresholds&) const { return false; }
  bool ChromaVerRows(uint16_t*, int, const Thresholds&, const uint8_t*, bool) const { return false; }
  void ChromaMixed(uint16_t* p, const Thresholds& t, int bs) const {
    DeblockMixedEdgeKernels.chromaHigh[bs / 4](p, 1, t.alpha, t.beta, t.Tc0(bs), maxValue);
  }
};

// Components count from luma here (0 luma, 1 Cb, 2 Cr). The context holds separate pointers for
// 8-bit and 16-bit planes, and the sample type picks the set.
template <typename Sample>
Sample* Plane(const DeblockContext& c, int component);
template <>
uint8_t* Plane<uint8_t>(const DeblockContext& c, int component) {
  return component == 0 ? c.lumaPlane : (component == 1 ? c.cbPlane : c.crPlane);
}
template <>
uint16_t* Plane<uint16_t>(const DeblockContext& c, int component) {
  return component == 0 ? c.lumaPlaneHigh : (component == 1 ? c.cbPlaneHigh : c.crPlaneHigh);
}

// One 16-row vertical edge of luma-style samples, by halves of eight rows where the instance has the
// kernels for them, else segment by segment; `o` at p3 of the first row.
template <typename Sample>
void LumaVerticalEdge(const Kernels<Sample>& kernels, Sample* o, int s, const uint8_t* bs,
                      const Thresholds& t, bool strong) {
  // k is the first segment of a half: k = 0 covers rows 0-7 with bs[0] and bs[1], k = 2 covers
  // rows 8-15 with bs[2] and bs[3].
  for (int k = 0; k < 4; k += 2) {
    Sample* p = o + 4 * k * s;
    // For strengths 2 and 0 this returns false, and only the first four rows are filtered below.
    if (kernels.LumaVerRows(p, s, t, bs[k], bs[k + 1], strong)) continue;
    if (bs[k]) kernels.LumaVer(p, s, t, bs[k], strong);
    if (bs[k + 1]) kernels.LumaVer(p + 4 * s, s, t, bs[k + 1], strong);
  }
}

// One 16-sample horizontal edge of luma-style samples, by halves: two segments that both need the bS < 4
// filter go to the pair kernel where the instance has one.
template <typename Sample>
void LumaHorizontalEdge(const Kernels<Sample>& kernels, Sample* p, int s, const uint8_t* bs,
                        const Thresholds& t, bool allowStrong) {
  // Callers hand over top-edge thresholds unchecked, so the test belongs here.
  if (!t.on) return;
  // allowStrong is false for inner edges and for the second field's top edge, which keeps them on
  // the bS < 4 kernels.
  const bool strong = allowStrong && AllFour(bs);
  for (int half = 0; half < 2; ++half) {
    const int b1 = bs[2 * half], b2 = bs[2 * half + 1];
    Sample* q = p + 8 * half;
    if (strong && kernels.LumaHorStrongPair(q, s, t)) continue;
    if (!strong && b1 && b2 && kernels.LumaHorPair(q, s, t, b1, b2)) continue;
    if (b1) kernels.LumaHor(q, s, t, b1, strong);
    if (b2) kernels.LumaHor(q + 4, s, t, b2, strong);
  }
}

// The luma filter, also the filter of 4:4:4 chroma (chromaStyleFilteringFlag is 0 there).
// component: 0 luma, 1 Cb, 2 Cr.
template <typename Sample, bool kMbaff>
void FilterLumaStyle(const DeblockContext& context, const MacroblockInfo& mb, const DeblockMbEdges& e,
                     int component, uint16_t maxSampleValue) {
  // Larger and more strictly aligned than the 48 bytes at 16 that luma kernels ask for.
  alignas(64) uint8_t scratch[64];
  const Kernels<Sample> kernels{*context.kernels, maxSampleValue, scratch};
  // 255 gives 1, 1023 gives 4: the factor 1 << (bitDepth - 8).
  const int scale = (maxSampleValue + 1) >> 8;
  const int stride = component == 0 ? context.lumaStride : context.chromaStride;
  const int x = component == 0 ? mb.lumaX : mb.chromaX;
  const int y = component == 0 ? mb.lumaY : mb.chromaY;
  // The cast makes the product pointer-sized, so a large picture cannot overflow 32 bits.
  Sample* o = Plane<Sample>(context, component) + static_cast<ptrdiff_t>(y) * stride + x;
  // Rows of a field macroblock lie two frame lines apart; every row offset below counts in s, not
  // in stride.
  const int s = (mb.mbFlags & MB_FIELD) ? 2 * stride : stride;
  const bool t8 = (mb.mbFlags & MB_TRANSFORM_8X8) != 0;
  // A skipped macroblock has its inner edges filtered only when sliceType is 1. Its left and top
  // edges are filtered regardless.
  const bool skipInner = (mb.mbFlags & MB_SKIP) && context.sliceType != 1;

  // Left edge.
  if (!kMbaff) {
    // Outside MBAFF the left edge has one neighbour, hence one QP average and four strengths, one
    // for four rows.
    const Thresholds t = EdgeThresholds(e.qpAvgLeft[0][component], context, scale);
    if (t.on && AnySet(e.bsLeft, 4)) LumaVerticalEdge(kernels, o - 4, s, e.bsLeft, t, AllFour(e.bsLeft));
  } else if (AnySet(e.bsLeft, 16)) {
    // Row by row: each row may face the other macroblock of the left pair.
    const Thresholds t[2] = {EdgeThresholds(e.qpAvgLeft[0][component], context, scale),
                             EdgeThresholds(e.qpAvgLeft[1][component], context, scale)};
    // Bit row of leftFacing selects the QP average: with 0xFF00, rows 0-7 use t[0] and rows 8-15
    // use t[1]. Strength is also chosen per row, so strong and normal rows can mix.
    for (int row = 0; row < 16; ++row) {
      const int bs = e.bsLeft[row];
      const Thresholds& th = t[(e.leftFacing >> row) & 1];
      if (bs && th.on) kernels.LumaMixed(o - 4 + row * s, th, bs);
    }
  }

  const Thresholds inner = skipInner ? Thresholds{} : EdgeThresholds(e.qp[component], context, scale);
  if (inner.on) {
    // Edge n lies at column 4 * (n + 1). Without the 8x8 transform the loop visits columns 4, 8
    // and 12; with it, it starts at 1 and steps by 3, leaving only column 8.
    for (int edge = t8 ? 1 : 0; edge < 3; edge += t8 ? 3 : 1) {
      if (AnySet(e.bsInner[edge], 4))
        LumaVerticalEdge(kernels, o + 4 * (edge + 1) - 4, s, e.bsInner[edge], inner, false);
    }
  }

  // Top edge; a frame macroblock under a field pair takes it twice, in the lines of each field.
  if (kMbaff && AnySet(e.bsTopSecond, 4)) {
    // Doubling the step stays within one field: p3 to p0 are rows -8, -6, -4, -2 and q0 is row 0.
    LumaHorizontalEdge(kernels, o - 8 * s, 2 * s, e.bsTop,
                       EdgeThresholds(e.qpAvgTop[0][component], context, scale), true);
    // The other field starts one row lower: p3 to p0 are rows -7, -5, -3, -1 and q0 is row 1.
    LumaHorizontalEdge(kernels, o - 7 * s, 2 * s, e.bsTopSecond,
                       EdgeThresholds(e.qpAvgTop[1][component], context, scale), false);
  } else if (AnySet(e.bsTop, 4)) {
    LumaHorizontalEdge(kernels, o - 4 * s, s, e.bsTop,
                       EdgeThresholds(e.qpAvgTop[0][component], context, scale), true);
  }

  if (inner.on) {
    // Entries 3 to 5 of bsInner hold the horizontal edges. No AnySet test is needed, as the callee
    // passes over segments with strength 0.
    for (int edge = t8 ? 1 : 0; edge < 3; edge += t8 ? 3 : 1) {
      LumaHorizontalEdge(kernels, o + (4 * (edge + 1) - 4) * s, s, e.bsInner[3 + edge], inner, false);
    }
  }
}

// One 8-column horizontal chroma edge of 4:2:0 or 4:2:2; strength k covers columns 2k and 2k + 1.
template <typename Sample>
void ChromaHorizontalEdge(const Kernels<Sample>& kernels, Sample* p, int c, const uint8_t* bs,
                          const Thresholds& t, bool allowStrong) {
  if (!t.on || !AnySet(bs, 4)) return;
  const bool strong = allowStrong && AllFour(bs);
  if (strong && kernels.ChromaHorStrongPair(p, c, t)) return;
  if (!strong) {
    // Built only for the normal filter; zero strengths get tC0 0 without a table lookup.
    uint16_t tc0[4];
    for (int k = 0; k < 4; ++k) tc0[k] = static_cast<uint16_t>(bs[k] ? t.Tc0(bs[k]) : 0);
    if (kernels.ChromaHorPair(p, c, t, tc0, bs)) return;
  }
  // Reached when the instance has no matching eight-column kernel. Each call filters two columns.
  for (int k = 0; k < 4; ++k) {
    if (bs[k]) kernels.ChromaHor(p + 2 * k, c, t, bs[k], strong);
  }
}

// 4:2:0 (kFormat 1) and 4:2:2 (kFormat 2) chroma. component: 0 Cb, 1 Cr.
template <typename Sample, bool kMbaff, int kFormat>
void FilterChroma(const DeblockContext& context, const MacroblockInfo& mb, const DeblockMbEdges& e,
                  int component, uint16_t maxSampleValue) {
  const Kernels<Sample> kernels{*context.kernels, maxSampleValue, nullptr};
  const int q = component + 1;  // index of the component's QPs
  const int scale = (maxSampleValue + 1) >> 8;
  const int stride = context.chromaStride;
  Sample* o = Plane<Sample>(context, q) + static_cast<ptrdiff_t>(mb.chromaY) * stride + mb.chromaX;
  const bool field = (mb.mbFlags & MB_FIELD) != 0;
  const int c = field ? 2 * stride : stride;
  const bool skipInner = (mb.mbFlags & MB_SKIP) && context.sliceType != 1;
  constexpr int kHeight = kFormat == 1 ? 8 : 16;
  // 2 rows in 4:2:0, 4 in 4:2:2. A chroma kernel covers two rows, so the loops over r call it once
  // or twice per strength.
  constexpr int kRowsPerStrength = kHeight / 4;

  if (!kMbaff) {
    const Thresholds t = EdgeThresholds(e.qpAvgLeft[0][q], context, scale);
    // ChromaVerRows does the filtering as part of this condition, and its true result skips the
    // loop. It is limited to 4:2:0 because its kernel gives each strength exactly two rows.
    if (t.on && AnySet(e.bsLeft, 4) &&
        !(kFormat == 1 && kernels.ChromaVerRows(o - 4, c, t, e.bsLeft, AllFour(e.bsLeft)))) {
      const bool strong = AllFour(e.bsLeft);
      for (int k = 0; k < 4; ++k) {
        for (int r = 0; e.bsLeft[k] && r < kRowsPerStrength; r += 2) {
          kernels.ChromaVer(o - 4 + (kRowsPerStrength * k + r) * c, c, t, e.bsLeft[k], strong);
        }
      }
    }
  } else if (AnySet(e.bsLeft, 16)) {
    const Thresholds t[2] = {EdgeThresholds(e.qpAvgLeft[0][q], context, scale),
                             EdgeThresholds(e.qpAvgLeft[1][q], context, scale)};
    for (int r = 0; r < kHeight; ++r) {
      // The luma row whose strength and facing macroblock chroma row r shares.
      int lumaRow = r;
      // In 4:2:0 a field macroblock with leftMixed set takes every second luma row: r = 3 reads
      // row 6. Otherwise rows go in pairs, 0 1 4 5 8 9 12 13, so r = 3 reads row 5. In 4:2:2 the
      // rows match one to one.
      if (kFormat == 1) lumaRow = field && e.leftMixed ? 2 * r : (r % 2) + 2 * (r - r % 2);
      const int bs = e.bsLeft[lumaRow];
      const Thresholds& th = t[(e.leftFacing >> lumaRow) & 1];
      if (bs && th.on) kernels.ChromaMixed(o - 4 + r * c, th, bs);
    }
  }

  const Thresholds inner = skipInner ? Thresholds{} : EdgeThresholds(e.qp[q], context, scale);
  // The 8-column block has one inner vertical edge, at column 4, so p3 is at o itself. It takes
  // the strengths of the middle luma edge, at column 8.
  if (inner.on && AnySet(e.bsInner[1], 4) &&
      !(kFormat == 1 && kernels.ChromaVerRows(o, c, inner, e.bsInner[1], false))) {
    for (int k = 0; k < 4; ++k) {
      const int bs = e.bsInner[1][k];
      for (int r = 0; bs && r < kRowsPerStrength; r += 2) {
        kernels.ChromaVer(o + (kRowsPerStrength * k + r) * c, c, inner, bs, false);
      }
    }
  }

  // Same field-by-field split as for luma. The else branch needs no AnySet test, because
  // ChromaHorizontalEdge returns at once when all strengths are 0.
  if (kMbaff && AnySet(e.bsTopSecond, 4)) {
    ChromaHorizontalEdge(kernels, o - 8 * c, 2 * c, e.bsTop, EdgeThresholds(e.qpAvgTop[0][q], context, scale),
                         true);
    ChromaHorizontalEdge(kernels, o - 7 * c, 2 * c, e.bsTopSecond,
                         EdgeThresholds(e.qpAvgTop[1][q], context, scale), false);
  } else {
    ChromaHorizontalEdge(kernels, o - 4 * c, c, e.bsTop, EdgeThresholds(e.qpAvgTop[0][q], context, scale),
                         true);
  }

  if (inner.on) {
    if (kFormat == 1) {
      ChromaHorizontalEdge(kernels, o, c, e.bsInner[4], inner, false);  // y = 4 with H2
    } else {
      // The pointer is at p3, four rows above the edge: edge 0 starts at o and filters across y =
      // 4. The transform size is not consulted here; only zero strengths drop an edge.
      for (int edge = 0; edge < 3; ++edge) {  // y = 4, 8, 12 with H1, H2, H3
        ChromaHorizontalEdge(kernels, o + 4 * edge * c, c, e.bsInner[3 + edge], inner, false);
      }
    }
  }
}

}  // namespace

// m is the largest sample value; it sets both the threshold scale and, for 16-bit samples, the
// clipping limit.
void DeblockLumaMb(const DeblockContext& c, const MacroblockInfo& mb, const DeblockMbEdges& e, uint16_t m) {
  FilterLumaStyle<uint8_t, false>(c, mb, e, 0, m);
}
void DeblockLumaMbHigh(const DeblockContext& c, const MacroblockInfo& mb, const DeblockMbEdges& e,
                       uint16_t m) {
  FilterLumaStyle<uint16_t, false>(c, mb, e, 0, m);
}
// The MBAFF forms read 16 left strengths, one per row, where the plain forms read four.
void DeblockLumaMbMbaff(const DeblockContext& c, const MacroblockInfo& mb, const DeblockMbEdges& e,
                        uint16_t m) {
  FilterLumaStyle<uint8_t, true>(c, mb, e, 0, m);
}
void DeblockLumaMbMbaffHigh(const DeblockContext& c, const MacroblockInfo& mb, const DeblockMbEdges& e,
                            uint16_t m) {
  FilterLumaStyle<uint16_t, true>(c, mb, e, 0, m);
}

// The body is passed in parentheses, since the commas of its template arguments would otherwise
// split it into several macro arguments. n is 0 for Cb and 1 for Cr; the 4:4:4 forms pass n + 1
// because FilterLumaStyle counts luma as 0.
#define TVH_DEBLOCK_DEFINE_CHROMA(name, body)                                                      \
  void name(const DeblockContext& c, const MacroblockInfo& mb, const DeblockMbEdges& e, int32_t n, \
            uint16_t m) {                                                                          \
    body;                                                                                          \
  }
TVH_DEBLOCK_DEFINE_CHROMA(DeblockChroma420Mb, (FilterChroma<uint8_t, false, 1>(c, mb, e, n, m)))
TVH_DEBLOCK_DEFINE_CHROMA(DeblockChroma420MbHigh, (FilterChroma<uint16_t, false, 1>(c, mb, e, n, m)))
TVH_DEBLOCK_DEFINE_CHROMA(DeblockChroma422Mb, (FilterChroma<uint8_t, false, 2>(c, mb, e, n, m)))
TVH_DEBLOCK_DEFINE_CHROMA(DeblockChroma422MbHigh, (FilterChroma<uint16_t, false, 2>(c, mb, e, n, m)))
TVH_DEBLOCK_DEFINE_CHROMA(DeblockChroma420MbMbaff, (FilterChroma<uint8_t, true, 1>(c, mb, e, n, m)))
TVH_DEBLOCK_DEFINE_CHROMA(DeblockChroma420MbMbaffHigh, (FilterChroma<uint16_t, true, 1>(c, mb, e, n, m)))
TVH_DEBLOCK_DEFINE_CHROMA(DeblockChroma422MbMbaff, (FilterChroma<uint8_t, true, 2>(c, mb, e, n, m)))
TVH_DEBLOCK_DEFINE_CHROMA(DeblockChroma422MbMbaffHigh, (FilterChroma<uint16_t, true, 2>(c, mb, e, n, m)))
// 4:4:4 chroma is filtered like luma (chromaStyleFilteringFlag 0, clause 8.7.2).
TVH_DEBLOCK_DEFINE_CHROMA(DeblockChroma444Mb, (FilterLumaStyle<uint8_t, false>(c, mb, e, n + 1, m)))
TVH_DEBLOCK_DEFINE_CHROMA(DeblockChroma444MbHigh, (FilterLumaStyle<uint16_t, false>(c, mb, e, n + 1, m)))
TVH_DEBLOCK_DEFINE_CHROMA(DeblockChroma444MbMbaff, (FilterLumaStyle<uint8_t, true>(c, mb, e, n + 1, m)))
TVH_DEBLOCK_DEFINE_CHROMA(DeblockChroma444MbMbaffHigh, (FilterLumaStyle<uint16_t, true>(c, mb, e, n + 1, m)))
#undef TVH_DEBLOCK_DEFINE_CHROMA

}  // namespace tvh::deblock
