// Intra mode analysis: Intra 16x16 and chroma (mode chosen by distortion alone, then coded), and
// Intra 8x8 and 4x4 (block by block: mode chosen by distortion with a bonus for the most probable mode,
// coded and reconstructed at once so that the next block predicts from decoded samples).
//
// One body serves both sample paths; the 8-bit routines and their High twins instantiate it.
#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/macroblock/macroblock_encoder.h"

namespace tvh {

namespace {

template <typename Sample>
struct Path;

template <>
struct Path<uint8_t> {
  static constexpr bool kHigh = false;
  static const dispatch::Slots8& Kernels(const MacroblockEncoder& e) { return *e.dispatcher8; }
  static const PicturePlanes<uint8_t>& Planes(const MacroblockEncoder& e) { return e.planes8; }
  static const uint8_t* SrcLuma(const MacroblockEncoder& e) { return e.srcLuma; }
  static const uint8_t* SrcChroma(const MacroblockEncoder& e, int c) { return c ? e.srcCr : e.srcCb; }
  static uint8_t* Top(MacroblockEncoder& e) { return e.topLuma8; }
  static uint8_t* Left(MacroblockEncoder& e) { return e.leftLuma8; }
  static uint8_t* TopC(MacroblockEncoder& e, int c) { return e.topChroma8[c]; }
  static uint8_t* LeftC(MacroblockEncoder& e, int c) { return e.leftChroma8[c]; }
  static uint8_t* PredLuma(MacroblockEncoder& e, int slot) { return e.predLuma8[slot]; }
  static uint8_t* PredChroma(MacroblockEncoder& e, int slot, int c) { return e.predChroma8[slot][c]; }
  static uint8_t* Recon(LumaCandidate& l) { return l.reconstruction; }
  static uint8_t* Recon(ChromaCandidate& c, int comp) { return c.reconstruction[comp]; }
  static void SetPrediction(transform::LumaResidualRecord& r, const uint8_t* p) { r.prediction = p; }
  static void SetSource(transform::LumaResidualRecord& r, const uint8_t* s) { r.source = s; }
  static void SetChromaPrediction(transform::ChromaResidualRecord& r, int c, const uint8_t* p) {
    r.prediction[c] = p;
  }
  static void SetReconstruction(transform::LumaResidualRecord& r, uint8_t* p) { r.reconstruction = p; }
};

template <>
struct Path<uint16_t> {
  static constexpr bool kHigh = true;
  static const dispatch::Slots16& Kernels(const MacroblockEncoder& e) { return *e.dispatcher16; }
  static const PicturePlanes<uint16_t>& Planes(const MacroblockEncoder& e) { return e.planes16; }
  static const uint16_t* SrcLuma(const MacroblockEncoder& e) { return e.srcLuma16; }
  static const uint16_t* SrcChroma(const MacroblockEncoder& e, int c) { return c ? e.srcCr16 : e.srcCb16; }
  static uint16_t* Top(MacroblockEncoder& e) { return e.topLuma16; }
  static uint16_t* Left(MacroblockEncoder& e) { return e.leftLuma16; }
  static uint16_t* TopC(MacroblockEncoder& e, int c) { return e.topChroma16[c]; }
  static uint16_t* LeftC(MacroblockEncoder& e, int c) { return e.leftChroma16[c]; }
  static uint16_t* PredLuma(MacroblockEncoder& e, int slot) { return e.predLuma16[slot]; }
  static uint16_t* PredChroma(MacroblockEncoder& e, int slot, int c) { return e.predChroma16[slot][c]; }
  static uint16_t* Recon(LumaCandidate& l) { return l.reconstruction16; }
  static uint16_t* Recon(ChromaCandidate& c, int comp) { return c.reconstruction16[comp]; }
  static void SetPrediction(transform::LumaResidualRecord& r, const uint16_t* p) { r.prediction16 = p; }
  static void SetSource(transform::LumaResidualRecord& r, const uint16_t* s) { r.source16 = s; }
  static void SetChromaPrediction(transform::ChromaResidualRecord& r, int c, const uint16_t* p) {
    r.prediction16[c] = p;
  }
  static void SetReconstruction(transform::LumaResidualRecord& r, uint16_t* p) { r.reconstruction16 = p; }
};

// Block-cost kernels: SATD with the Hadamard metric, else SAD.
template <typename Sample>
uint32_t Cost16x16(const MacroblockEncoder& e, const Sample* a, const Sample* b) {
  const auto& k = Path<Sample>::Kernels(e);
  return e.useSatdMetric ? k.SatdPacked16x16(a, b) : k.SadPacked16x16(a, b);
}
template <typename Sample>
uint32_t Cost8x8(const MacroblockEncoder& e, const Sample* a, const Sample* b) {
  const auto& k = Path<Sample>::Kernels(e);
  return e.useSatdMetric ? k.SatdPacked8x8(a, b) : k.SadPacked8x8(a, b);
}
template <typename Sample>
uint32_t Cost4x4(const MacroblockEncoder& e, const Sample* a, const Sample* b) {
  const auto& k = Path<Sample>::Kernels(e);
  return e.useSatdMetric ? k.SatdPacked4x4(a, b) : k.SadPacked4x4(a, b);
}

template <typename Sample>
void Fill(Sample* dst, int count, int value) {
  for (int i = 0; i < count; ++i) dst[i] = static_cast<Sample>(value);
}

// A block of a macroblock coded from its prediction alone (PredictionOnly): the prediction, packed
// `width` samples a row, is its reconstruction at `stride`.
template <typename Sample>
void TakePrediction(Sample* recon, int stride, const Sample* pred, int width, int height) {
  for (int y = 0; y < height; ++y) std::memcpy(recon + stride * y, pred + width * y, width * sizeof(Sample));
}

// Gathers the luma neighbours of the macroblock from the reconstructed picture for Intra 16x16:
// top[1..16] the row above, left[1..16] the column to the left, index 0 of both the corner.
// Unavailable samples are left as they are; the availability says which may be read.
template <typename Sample>
void GatherLuma(MacroblockEncoder& e, bool a, bool b, bool d) {
  const PicturePlanes<Sample>& p = Path<Sample>::Planes(e);
  const int stride = p.reconStride[0];
  const Sample* at = p.reconstruction[0] + e.lumaRow * stride + e.lumaX;
  Sample* top = Path<Sample>::Top(e);
  Sample* left = Path<Sample>::Left(e);
  if (b) std::memcpy(top + 1, at - stride, 16 * sizeof(Sample));
  if (a) {
    for (int y = 0; y < 16; ++y) left[1 + y] = at[y * stride - 1];
  }
  if (d) top[0] = left[0] = at[-stride - 1];
}

template <typename Sample>
void GatherChroma(MacroblockEncoder& e, int height, bool a, bool b, bool d) {
  const PicturePlanes<Sample>& p = Path<Sample>::Planes(e);
  for (int c = 0; c < 2; ++c) {
    const int stride = p.reconStride[1 + c];
    const Sample* at = p.reconstruction[1 + c] + e.chromaRow * stride + e.chromaX;
    Sample* top = Path<Sample>::TopC(e, c);
    Sample* left = Path<Sample>::LeftC(e, c);
    if (b) std::memcpy(top + 1, at - stride, 8 * sizeof(Sample));
    if (a) {
      for (int y = 0; y < height; ++y) left[1 + y] = at[y * stride - 1];
    }
    if (d) top[0] = left[0] = at[-stride - 1];
  }
}

template <typename Sample>
int Mid(const MacroblockEncoder& e, bool chroma) {
  if constexpr (!Path<Sample>::kHigh) return 128;
  return ((chroma ? e.chromaMax : e.lumaMax) + 1) / 2;
}

template <typename Sample>
void CodeLumaResidual16x16(MacroblockEncoder& e, LumaCandidate& cand) {
  if constexpr (Path<Sample>::kHigh)
    cand.record.codedFlags = e.residualKernels->CodeIntra16x16ResidualHigh(&cand.record, &e.quant4x4,
                                                                           static_cast<uint32_t>(e.lumaMax));
  else
    cand.record.codedFlags = e.residualKernels->CodeIntra16x16Residual(&cand.record, &e.quant4x4);
}

// ---- Intra 16x16 ----

template <typename Sample>
uint32_t Intra16x16(MacroblockEncoder& e) {
  // The rate-distortion comparison refuses at once a candidate whose chroma alone, with no luma
  // distortion, costs as much as the best one: such a candidate is not searched. The fast decision
  // reads the refusal itself, so it still searches.
  if (!e.fastIntraDecision && e.intraBoundBase != INT64_MAX &&
      e.bestCost <= std::min<int64_t>(e.intraBoundBase, kNoCost) + e.lambdaRate6)
    return 0;
  const bool a = e.leftIntraUsable[0] && e.leftIntraUsable[1];
  const bool b = e.mvState.neighbourB[0].usable && e.mvState.neighbourB[0].available;
  const bool d = e.mvState.neighbourD[0].usable && e.mvState.neighbourD[0].available;
  GatherLuma<Sample>(e, a, b, d);
  Sample* top = Path<Sample>::Top(e) + 1;
  Sample* left = Path<Sample>::Left(e) + 1;
  const Sample* src = Path<Sample>::SrcLuma(e);
  const auto& kernels = *e.intraKernels;
  int best = 0;
  int bestMode = transform::kI16Dc;
  uint32_t bestCost = 0;
  Sample* slot0 = Path<Sample>::PredLuma(e, 0);
  const transform::IntraSearch16x16* fused = nullptr;
  if constexpr (!Path<Sample>::kHigh) fused = kernels.search16x16;
  if (fused) {
    // The same search in one kernel call, the best prediction left in the first slot.
    if constexpr (!Path<Sample>::kHigh) {
      const uint32_t modes = (b && (e.modeMask & (1u << 1)) ? 1u << transform::kI16Vertical : 0) |
                             (a && (e.modeMask & (1u << 2)) ? 1u << transform::kI16Horizontal : 0) |
                             (a && b && d && (e.modeMask & (1u << 4)) ? 1u << transform::kI16Plane : 0);
      bestCost = (e.useSatdMetric ? fused->searchSatd : fused->search)(top, left, src, slot0, modes,
                                                                       (b ? 1 : 0) | (a ? 2 : 0), &bestMode);
    }
  } else {
    auto predict = [&](int mode, Sample* dst) {
      if constexpr (Path<Sample>::kHigh)
        kernels.IntraPred16x16High[mode](dst, top, left, static_cast<uint32_t>(e.lumaMax));
      else
        kernels.IntraPred16x16[mode](dst, top, left);
    };
    if (a || b) {
      const Sample* t = b ? top : left;
      const Sample* l = a ? left : top;
      if constexpr (Path<Sample>::kHigh)
        kernels.IntraPred16x16High[transform::kI16Dc](slot0, t, l, static_cast<uint32_t>(e.lumaMax));
      else
        kernels.IntraPred16x16[transform::kI16Dc](slot0, t, l);
    } else {
      Fill(slot0, 256, Mid<Sample>(e, false));
    }
    bestCost = Cost16x16(e, src, slot0);
    auto tryMode = [&](int mode) {
      Sample* dst = Path<Sample>::PredLuma(e, best ^ 1);
      predict(mode, dst);
      const uint32_t cost = Cost16x16(e, src, dst);
      if (cost < bestCost) {
        bestCost = cost;
        best ^= 1;
        bestMode = mode;
      }
    };
    if (b && (e.modeMask & (1u << 1))) tryMode(transform::kI16Vertical);
    if (a && (e.modeMask & (1u << 2))) tryMode(transform::kI16Horizontal);
    if (a && b && d && (e.modeMask & (1u << 4))) tryMode(transform::kI16Plane);
  }

  if (e.fastIntraDecision && e.bestInterCost < kNoCost &&
      2 * static_cast<int64_t>(e.bestInterCost) < static_cast<int64_t>(bestCost))
    return 0;

  LumaCandidate& cand = e.WorkLuma();
  e.intra16x16PredMode = bestMode;
  cand.intra16x16PredMode = bestMode;
  Path<Sample>::SetSource(cand.record, src);
  Path<Sample>::SetReconstruction(cand.record, Path<Sample>::Recon(cand));
  Path<Sample>::SetPrediction(cand.record, Path<Sample>::PredLuma(e, best));
  if (e.PredictionOnly()) {
    TakePrediction(Path<Sample>::Recon(cand), 16, Path<Sample>::PredLuma(e, best), 16, 16);
    std::memset(cand.levels, 0, sizeof(cand.levels));
    std::memset(cand.dcLevels, 0, sizeof(cand.dcLevels));
    cand.record.codedFlags = cand.record.nonzeroMap = 0;
    cand.record.dcNonzero = 0;
    return 1;
  }
  CodeLumaResidual16x16<Sample>(e, cand);

  if constexpr (!Path<Sample>::kHigh) {
    // CAVLC below the High profiles cannot code a level that needs a level_prefix above 15.
    const int first = cand.dcLevels[0] < 0 ? -cand.dcLevels[0] : cand.dcLevels[0];
    if (first >= 2064 && !e.pps->entropy_coding_mode_flag && e.sps->profile_idc <= 99)
      return e.bestInterCost < kNoCost || (e.modeMask & kModeIntra4x4) ? 0 : 1;
  }
  return 1;
}

// ---- Chroma ----

// Chroma DC values of the 4x4 blocks (8.3.4.1 to 8.3.4.3), `kRows` block rows: 4:2:0 in raster order,
// 4:2:2 column by column. `l` holds per block row whether its left samples may be used.
template <typename Sample, int kRows>
void DcValues(const Sample* top, const Sample* left, Sample* dc, bool t, const bool (&l)[kRows], int mid) {
  const auto sum4 = [](const Sample* s) { return int{s[0]} + s[1] + s[2] + s[3]; };
  int sT[2] = {};
  int sL[kRows] = {};
  if (t) sT[0] = sum4(top), sT[1] = sum4(top + 4);
  for (int k = 0; k < kRows; ++k)
    if (l[k]) sL[k] = sum4(left + 4 * k);
  for (int by = 0; by < kRows; ++by) {
    for (int bx = 0; bx < 2; ++bx) {
      const int st = (sT[bx] + 2) >> 2;
      const int sl = (sL[by] + 2) >> 2;
      int v = mid;
      if (bx == by || (bx > 0 && by > 0)) {
        v = t && l[by] ? (sT[bx] + sL[by] + 4) >> 3 : l[by] ? sl : t ? st : mid;
      } else if (by == 0) {
        v = t ? st : l[by] ? sl : mid;
      } else {
        v = l[by] ? sl : t ? st : mid;
      }
      dc[kRows == 2 ? 2 * by + bx : 4 * bx + by] = static_cast<Sample>(v);
    }
  }
}

template <typename Sample>
void DcValues420(const Sample* top, const Sample* left, Sample dc[4], bool t, bool l, int mid) {
  const bool rows[2] = {l, l};
  DcValues<Sample, 2>(top, left, dc, t, rows, mid);
}

template <typename Sample>
void DcValues422(const Sample* top, const Sample* left, Sample dc[8], bool t, bool l, int mid) {
  const bool rows[4] = {l, l, l, l};
  DcValues<Sample, 4>(top, left, dc, t, rows, mid);
}

template <typename Sample, bool k422>
void Chroma(MacroblockEncoder& e) {
  constexpr int kHeight = k422 ? 16 : 8;
  constexpr int kRows = kHeight / 4;
  // Left samples by block row: the upper half of the rows from the first half of the left column.
  bool leftRows[kRows];
  for (int k = 0; k < kRows; ++k) leftRows[k] = e.leftIntraUsable[k >= kRows / 2] != 0;
  const bool a = leftRows[0] && leftRows[kRows - 1];
  const bool b = e.mvState.neighbourB[0].usable && e.mvState.neighbourB[0].available;
  // Left samples of which only one half may be used (a field macroblock of an MBAFF frame beside a
  // frame pair with one inter macroblock, under constrained intra prediction): Vertical is legal then
  // (8.3.4.2), but a decoder in wide use predicts such a macroblock's Vertical chroma as DC, so DC is
  // all that is tried.
  const bool vertical = b && leftRows[0] == leftRows[kRows - 1];
  const bool d = e.mvState.neighbourD[0].usable && e.mvState.neighbourD[0].available;
  GatherChroma<Sample>(e, kHeight, leftRows[0] || leftRows[kRows - 1], b, d);
  const auto& kernels = *e.intraKernels;
  const int mid = Mid<Sample>(e, true);

  auto cost = [&](int slot) {
    uint32_t sum = 0;
    for (int c = 0; c < 2; ++c) {
      const Sample* s = Path<Sample>::SrcChroma(e, c);
      const Sample* p = Path<Sample>::PredChroma(e, slot, c);
      for (int half = 0; half < kHeight / 8; ++half) sum += Cost8x8(e, s + 64 * half, p + 64 * half);
    }
    return sum;
  };
  auto predict = [&](int mode, int slot) {
    for (int c = 0; c < 2; ++c) {
      Sample* top = Path<Sample>::TopC(e, c) + 1;
      Sample* left = Path<Sample>::LeftC(e, c) + 1;
      Sample* dst = Path<Sample>::PredChroma(e, slot, c);
      if (mode == transform::kChromaDc) {
        Sample dc[8];
        DcValues<Sample, kRows>(top, left, dc, b, leftRows, mid);
        const int second = k422 ? 4 : 2;
        if constexpr (Path<Sample>::kHigh)
          (k422 ? kernels.IntraPredChroma422High : kernels.IntraPredChroma420High).dc(dst, dc, dc + second);
        else
          (k422 ? kernels.IntraPredChroma422 : kernels.IntraPredChroma420).dc(dst, dc, dc + second);
      } else if constexpr (Path<Sample>::kHigh) {
        (k422 ? kernels.IntraPredChroma422High : kernels.IntraPredChroma420High)
            .modes[mode](dst, top, left, static_cast<uint32_t>(e.chromaMax));
      } else {
        (k422 ? kernels.IntraPredChroma422 : kernels.IntraPredChroma420).modes[mode](dst, top, left);
      }
    }
  };

  int best = 0;
  int bestMode = transform::kChromaDc;
  const transform::IntraChromaSearch420* fused = nullptr;
  if constexpr (!Path<Sample>::kHigh && !k422) fused = kernels.chroma420Search;
  if (fused) {
    // The same search in one kernel call, the best predictions left in the first slot.
    if constexpr (!Path<Sample>::kHigh && !k422) {
      uint8_t dc[2][4];
      const uint8_t* tops[2];
      const uint8_t* lefts[2];
      const uint8_t* sources[2];
      uint8_t* slots[2];
      for (int c = 0; c < 2; ++c) {
        tops[c] = Path<Sample>::TopC(e, c) + 1;
        lefts[c] = Path<Sample>::LeftC(e, c) + 1;
        DcValues<Sample, kRows>(tops[c], lefts[c], dc[c], b, leftRows, mid);
        sources[c] = Path<Sample>::SrcChroma(e, c);
        slots[c] = Path<Sample>::PredChroma(e, 0, c);
      }
      const uint8_t* dcs[2] = {dc[0], dc[1]};
      const uint32_t modes = (a ? 1u << transform::kChromaHorizontal : 0) |
                             (vertical ? 1u << transform::kChromaVertical : 0) |
                             (a && b && d ? 1u << transform::kChromaPlane : 0);
      bestMode =
          (e.useSatdMetric ? fused->searchSatd : fused->search)(tops, lefts, dcs, sources, slots, modes);
    }
  } else {
    predict(transform::kChromaDc, 0);
    uint32_t bestCost = cost(0);
    auto tryMode = [&](int mode) {
      predict(mode, best ^ 1);
      const uint32_t c = cost(best ^ 1);
      if (c < bestCost) {
        bestCost = c;
        best ^= 1;
        bestMode = mode;
      }
    };
    if (a) tryMode(transform::kChromaHorizontal);
    if (vertical) tryMode(transform::kChromaVertical);
    if (a && b && d) tryMode(transform::kChromaPlane);
  }

  ChromaCandidate& cand = e.WorkChroma();
  e.chromaPredMode = bestMode;
  cand.chromaPredMode = bestMode;
  uint32_t f = 0;
  const transform::QuantParams* params[2] = {&e.quantCb, &e.quantCr};
  for (int c = 0; c < 2; ++c) {
    Path<Sample>::SetChromaPrediction(cand.record, c, Path<Sample>::PredChroma(e, best, c));
    if (e.PredictionOnly()) {
      TakePrediction(Path<Sample>::Recon(cand, c), 8, Path<Sample>::PredChroma(e, best, c), 8, kHeight);
      std::memset(cand.levels[c], 0, sizeof(cand.levels[c]));
      std::memset(cand.dcLevels[c], 0, sizeof(cand.dcLevels[c]));
      cand.record.dcNonzero[c] = 0;
      cand.record.acNonzero[c] = 0;
      continue;
    }
    if constexpr (Path<Sample>::kHigh)
      f |= (k422 ? e.residualKernels->CodeChroma422ResidualHigh
                 : e.residualKernels->CodeChroma420ResidualHigh)(&cand.record, params[c], c,
                                                                 static_cast<uint32_t>(e.chromaMax));
    else
      f |= (k422 ? e.residualKernels->CodeChroma422Residual : e.residualKernels->CodeChroma420Residual)(
          &cand.record, params[c], c);
  }
  cand.record.chromaCbp = (f & 2) ? 32 : (f & 1) ? 16 : 0;
}

// ---- Intra 8x8 and 4x4 ----

// Above-right samples of 4x4 blocks: inside the macroblock and already decoded (raster positions 4, 6,
// 8, 9, 10, 12, 14), from macroblock B (0, 1, 2) or from C (3); none for the others.
enum AboveRight : uint8_t { kArNone, kArInside, kArB, kArC };
constexpr AboveRight kAboveRight4x4[16] = {kArB,      kArB,    kArB,      kArC,      kArInside, kArNone,
                                           kArInside, kArNone, kArInside, kArInside, kArInside, kArNone,
                                           kArInside, kArNone, kArInside, kArNone};
constexpr AboveRight kAboveRight8x8[4] = {kArB, kArC, kArInside, kArNone};

// The blocks of an NxN macroblock (bit i for block i, in raster order) for whose sample position
// (px, py) and above-right kind `where` holds.
template <int N, typename Where>
constexpr uint32_t BlocksWhere(Where where) {
  uint32_t mask = 0;
  for (int i = 0; i < 256 / (N * N); ++i) {
    const int px = N * (i % (16 / N)), py = N * (i / (16 / N));
    if (where(px, py, N == 4 ? kAboveRight4x4[i] : kAboveRight8x8[i])) mask |= 1u << i;
  }
  return mask;
}

// The blocks that may read each side of their neighbourhood, from the macroblock's neighbours: `left`
// by halves of the column (rows 0-7, 8-15), B above, C above right and D above left. A block in the
// first column reads its corner from the left column, in the half of the row above it.
struct BlockSides {
  uint32_t left, top, aboveRight, corner;
};
template <int N>
BlockSides SidesOfBlocks(const bool (&left)[2], bool mbB, bool mbC, bool mbD, bool ambiguousLeft) {
  using Ar = AboveRight;
  constexpr uint32_t kInside = BlocksWhere<N>([](int px, int, Ar) { return px > 0; });
  constexpr uint32_t kLeftUpper = BlocksWhere<N>([](int px, int py, Ar) { return !px && py < 8; });
  constexpr uint32_t kLeftLower = BlocksWhere<N>([](int px, int py, Ar) { return !px && py >= 8; });
  constexpr uint32_t kBelowTop = BlocksWhere<N>([](int, int py, Ar) { return py > 0; });
  constexpr uint32_t kTopRow = BlocksWhere<N>([](int, int py, Ar) { return py == 0; });
  constexpr uint32_t kArInsideMb = BlocksWhere<N>([](int, int, Ar ar) { return ar == kArInside; });
  constexpr uint32_t kArFromB = BlocksWhere<N>([](int, int, Ar ar) { return ar == kArB; });
  constexpr uint32_t kArFromC = BlocksWhere<N>([](int, int, Ar ar) { return ar == kArC; });
  constexpr uint32_t kCornerUpper = BlocksWhere<N>([](int px, int py, Ar) { return !px && py && py <= 8; });
  constexpr uint32_t kCornerLower = BlocksWhere<N>([](int px, int py, Ar) { return !px && py > 8; });
  const auto when = [](bool on, uint32_t mask) { return on ? mask : 0u; };
  return {kInside | when(left[0], kLeftUpper) | when(left[1], kLeftLower), kBelowTop | when(mbB, kTopRow),
          kArInsideMb | when(mbB, kArFromB) | when(mbC, kArFromC),
          (kInside & kBelowTop) | when(mbD, 1u) | when(mbB, kInside & kTopRow) |
              when(!ambiguousLeft, when(left[0], kCornerUpper) | when(left[1], kCornerLower))};
}

// The mode recorded for the neighbouring block (-1: not available for intra prediction, so the
// prediction is DC). `x4`, `y4` give the 4x4 block of the neighbour whose mode is read.
int NeighbourMode(const MacroblockEncoder& e, const NeighbourRef& n, const IntraModePair* current, int x4,
                  int y4) {
  if (!n.available || !n.usable) return -1;
  if (n.mb == e.curMbInfo) return current[4 * y4 + x4].chosen;
  const MacroblockInfo& m = *n.mb;
  // Intra 16x16, I_PCM and inter neighbours contribute DC; I_NxN records hold their modes.
  if (!(m.mbFlags & MB_INTRA_NXN)) return 2;
  return m.intraModes[4 * y4 + x4].chosen;
}

int MostProbable(int modeA, int modeB) {
  if (modeA < 0 || modeB < 0) return 2;
  return std::min(modeA, modeB);
}

// `fused`, for 8-bit Intra 4x4: the fused predict-and-measure route (SAD or SATD, as the metric). The
// sixteen source blocks are packed once, and each block's whole mode search, in the order and with the
// bonus of the general route, runs in one fused kernel that leaves the best prediction in the first slot.
// 8-bit Intra 8x8 takes the same route through the table's 8x8 search when it has one.
template <typename Sample, int N>
uint32_t IntraNxN(MacroblockEncoder& e, const transform::IntraSad4x4Search* fused = nullptr) {
  constexpr int kBlocks = N == 4 ? 16 : 4;
  constexpr int kPerRow = 16 / N;
  const uint32_t modeBase = N == 4 ? 16 : 6;
  const int bonus = N == 4 ? 8 * e.lambdaMode : 2 * e.lambdaMode;
  const int64_t abandonAt = N == 4 ? (static_cast<int64_t>(e.bestInterCost) + 4) >> 3
                                   : (static_cast<int64_t>(e.bestInterCost) + 1) >> 1;
  const bool mayAbandon = e.fastIntraDecision && e.bestInterCost < kNoCost;

  // The left column by halves (rows 0-7, 8-15); see leftIntraUsable.
  const bool leftHalf[2] = {e.leftIntraUsable[0] != 0, e.leftIntraUsable[1] != 0};
  const bool mbB = e.mvState.neighbourB[0].available && e.mvState.neighbourB[0].usable;
  const bool mbC = e.mvState.neighbourC.available && e.mvState.neighbourC.usable;
  // Intra 8x8 filters every first row with the corner sample when it exists.
  if (N == 8 && e.ambiguousLeft) return 0;
  // Under the fast estimate the candidate's type and modes cost at least half of FastTypeHalfBits, with
  // the mismatched modes of the blocks chosen so far; with the luma SSE of the blocks coded so far this
  // bounds its cost from below, so the analysis stops once the bound reaches bestCost.
  const bool typeBound = e.intraBoundBase != INT64_MAX && !e.exactRdo;
  const uint32_t typed = (e.mbFlags & ~kCandidateTypeMask) | MB_INTRA_NXN | (N == 8 ? MB_TRANSFORM_8X8 : 0);
  int mismatches = 0;
  int64_t partialSse = 0;  // of the blocks coded so far
  // Each mismatched mode adds 6 half-bits to the type's estimate, so it is taken once without them.
  const int64_t typeHalfBits = typeBound ? FastTypeHalfBits(e, typed, 0) : 0;
  const auto cannotWin = [&] {
    if (!typeBound) return false;
    const int64_t least =
        e.intraBoundBase + e.lambdaRate * ((typeHalfBits + 6 * mismatches) >> 1) + 16 * partialSse;
    return e.bestCost <= std::min<int64_t>(least, kNoCost);
  };
  // The bound that each coded block tightens below, before any block: with no luma SSE yet the
  // comparison's first test may already refuse the candidate (see Intra16x16).
  if (e.intraBoundBase != INT64_MAX &&
      e.bestCost <= std::min<int64_t>(e.intraBoundBase, kNoCost) + e.lambdaRate6)
    return 0;
  if (cannotWin()) return 0;
  const bool mbD = e.mvState.neighbourD[0].available && e.mvState.neighbourD[0].usable;
  // The macroblock's first sample in the reconstructed picture: the neighbours outside the
  // macroblock are read there, as far as the availability allows.
  const PicturePlanes<Sample>& planes = Path<Sample>::Planes(e);
  const int picStride = planes.reconStride[0];
  const Sample* pic = planes.reconstruction[0] + e.lumaRow * picStride + e.lumaX;

  LumaCandidate& cand = e.WorkLuma();
  Sample* recon = Path<Sample>::Recon(cand);
  const Sample* src = Path<Sample>::SrcLuma(e);
  const auto& kernels = *e.intraKernels;
  const int mid = Mid<Sample>(e, false);
  uint32_t codedFlags = 0;
  uint32_t nonzeroMap = 0;
  alignas(64) Sample block[N * N];
  alignas(64) Sample pred[2][N * N];
  alignas(64) Sample packed[N == 4 ? 256 : 1];
  if constexpr (N == 4 && !Path<Sample>::kHigh) {
    if (fused) fused->packSource(packed, src);
  }
  alignas(32) Sample topBuf[1 + 2 * N + 8];
  alignas(32) Sample leftBuf[1 + N + 8];
  // The fused search of the 8-bit route, the same for every block.
  transform::IntraBlockSearchFn search = nullptr;
  if constexpr (!Path<Sample>::kHigh) {
    if constexpr (N == 4) {
      if (fused) search = e.useSatdMetric ? fused->searchBlockSatd : fused->searchBlock;
    } else if (const transform::IntraSearch8x8* fused8 = kernels.search8x8) {
      search = e.useSatdMetric ? fused8->searchBlockSatd : fused8->searchBlock;
    }
  }
  const BlockSides blockSides = SidesOfBlocks<N>(leftHalf, mbB, mbC, mbD, e.ambiguousLeft);
  // The blocks' residual jobs differ only in the four pointers set below; the intra kernels write
  // nothing into the record.
  transform::LumaResidualRecord job = cand.record;

  // One block, its position known when compiled: the choices that follow from where the block lies
  // (its neighbours inside the macroblock or in the picture) cost nothing. False once the candidate is
  // abandoned.
  const auto codeBlock = [&]<int i>(std::integral_constant<int, i>) -> bool {
    constexpr int bx = i % kPerRow;
    constexpr int by = i / kPerRow;
    constexpr int px = N * bx;  // sample position in the macroblock
    constexpr int py = N * by;
    constexpr int r4 = py / 4;
    constexpr int c4 = px / 4;
    constexpr int raster = 4 * r4 + c4;
    const Sample* blk = block;
    if (N == 4 && fused) {
      blk = packed + 16 * raster;
    } else {
      const Sample* rows = src + 16 * py + px;
      for (int y = 0; y < N; ++y) std::memcpy(block + N * y, rows + 16 * y, N * sizeof(Sample));
    }

    // The sides inside the macroblock are there for every block that reads them (see SidesOfBlocks).
    constexpr uint32_t bit = 1u << i;
    constexpr AboveRight kAr = N == 4 ? kAboveRight4x4[i] : kAboveRight8x8[i];
    const bool leftOk = px > 0 || (blockSides.left & bit);
    const bool topOk = py > 0 || (blockSides.top & bit);
    const bool aboveRightOk = kAr == kArInside || (kAr != kArNone && (blockSides.aboveRight & bit));
    const bool cornerOk = (px > 0 && py > 0) || (blockSides.corner & bit);

    // Neighbour samples into topBuf[1..2N], leftBuf[1..N], corner at index 0 of both.
    Sample* top = topBuf + 1;
    Sample* left = leftBuf + 1;
    if (topOk) {
      const Sample* row;
      if constexpr (py > 0)
        row = recon + 16 * (py - 1) + px;
      else
        row = pic - picStride + px;
      if (aboveRightOk) {
        std::memcpy(top, row, 2 * N * sizeof(Sample));
      } else {
        std::memcpy(top, row, N * sizeof(Sample));
        for (int k = 0; k < N; ++k) top[N + k] = top[N - 1];
      }
    }
    if (leftOk) {
      // The column left of the block: in the macroblock's reconstruction, else in the picture's.
      if constexpr (px > 0) {
        const Sample* column = recon + 16 * py + px - 1;
        for (int k = 0; k < N; ++k) left[k] = column[16 * k];
      } else {
        const Sample* column = pic + py * picStride - 1;
        for (int k = 0; k < N; ++k) left[k] = column[picStride * k];
      }
    }
    if (cornerOk) {
      Sample corner;
      if constexpr (px > 0 && py > 0)
        corner = recon[16 * (py - 1) + px - 1];
      else if constexpr (py > 0)
        corner = pic[(py - 1) * picStride - 1];  // left column, the line above the block
      else
        corner = pic[px - picStride - 1];  // row above, the column left of the block
      top[-1] = left[-1] = corner;
    }

    // Most probable mode from the blocks to the left and above (8.3.1.1, 8.3.2.1). The neighbour tables
    // name the 4x4 block whose mode counts: for an 8x8 block outside the macroblock the upper-right 4x4
    // block of the left neighbour and the lower-left one of the upper neighbour, as the standard says
    // for a neighbour coded in Intra 4x4; Intra 8x8 records repeat each block's mode in its four entries.
    // A neighbour inside the macroblock is one of its blocks coded already.
    const auto modeOf = [&](const NeighbourRef& n, bool inside, int insideAt) {
      return inside ? int{cand.intraModes[insideAt].chosen}
                    : NeighbourMode(e, n, cand.intraModes, n.x4, n.y4);
    };
    const int modeA = modeOf(e.mvState.neighbourA[raster], c4 > 0, raster - 1);
    const int modeB = modeOf(e.mvState.neighbourB[raster], r4 > 0, raster - 4);
    const int mpm = MostProbable(modeA, modeB);

    if constexpr (N == 8) {
      if constexpr (Path<Sample>::kHigh)
        kernels.IntraFilterRefs8x8High(top, left, cornerOk ? -1 : 0, topOk ? -1 : 0, leftOk ? -1 : 0);
      else
        kernels.IntraFilterRefs8x8(top, left, cornerOk ? -1 : 0, topOk ? -1 : 0, leftOk ? -1 : 0);
    }

    auto predict = [&](int mode, Sample* dst) {
      if constexpr (Path<Sample>::kHigh)
        (N == 4 ? kernels.IntraPred4x4High : kernels.IntraPred8x8High)[mode](
            dst, top, left, static_cast<uint32_t>(e.lumaMax));
      else
        (N == 4 ? kernels.IntraPred4x4 : kernels.IntraPred8x8)[mode](dst, top, left);
    };
    auto cost = [&](const Sample* p) {
      return static_cast<int64_t>(N == 4 ? Cost4x4(e, blk, p) : Cost8x8(e, blk, p));
    };
    auto usable = [&](int mode) {
      switch (mode) {
        case transform::kINxNDc:
          return true;
        case transform::kINxNVertical:
        case transform::kINxNDiagDownLeft:
        case transform::kINxNVerticalLeft:
          return topOk;
        case transform::kINxNHorizontal:
        case transform::kINxNHorizontalUp:
          return leftOk;
        default:
          return topOk && leftOk && cornerOk;
      }
    };

    int slot = 0;
    int64_t bestCost = 0;
    int bestMode = transform::kINxNDc;
    static constexpr int kOrder[8] = {transform::kINxNVertical,      transform::kINxNDiagDownLeft,
                                      transform::kINxNVerticalLeft,  transform::kINxNHorizontal,
                                      transform::kINxNHorizontalUp,  transform::kINxNDiagDownRight,
                                      transform::kINxNVerticalRight, transform::kINxNHorizontalDown};
    bool searched = false;
    if constexpr (!Path<Sample>::kHigh) {
      if (search) {
        // The enabled directional modes that `usable` allows, by the sides they read.
        const uint32_t sides = (topOk ? transform::kINxNModesFromTop : 0) |
                               (leftOk ? transform::kINxNModesFromLeft : 0) |
                               (topOk && leftOk && cornerOk ? transform::kINxNModesFromBoth : 0);
        const uint32_t modes = (e.modeMask >> modeBase) & sides;
        const transform::IntraBlockChoice choice =
            search(top, left, blk, pred[0], modes, (topOk ? 1 : 0) | (leftOk ? 2 : 0), mpm, bonus);
        bestCost = choice.cost;
        bestMode = choice.mode;
        searched = true;
      }
    }
    if (!searched) {
      // DC first.
      if (topOk || leftOk) {
        const Sample* t = topOk ? top : left;
        const Sample* l = leftOk ? left : top;
        if constexpr (Path<Sample>::kHigh)
          (N == 4 ? kernels.IntraPred4x4High : kernels.IntraPred8x8High)[transform::kINxNDc](
              pred[0], t, l, static_cast<uint32_t>(e.lumaMax));
        else
          (N == 4 ? kernels.IntraPred4x4 : kernels.IntraPred8x8)[transform::kINxNDc](pred[0], t, l);
      } else {
        Fill(pred[0], N * N, mid);
      }
      bestCost = cost(pred[0]) - (mpm == 2 ? bonus : 0);
      if (mpm != 2 && (e.modeMask & (1u << (modeBase + mpm))) && usable(mpm)) {
        predict(mpm, pred[1]);
        const int64_t c = cost(pred[1]) - bonus;
        if (c <= bestCost) {
          bestCost = c;
          bestMode = mpm;
          slot = 1;
        }
      }
      for (int mode : kOrder) {
        if (mode == mpm || !(e.modeMask & (1u << (modeBase + mode))) || !usable(mode)) continue;
        predict(mode, pred[slot ^ 1]);
        const int64_t c = cost(pred[slot ^ 1]);
        if (c < bestCost) {
          bestCost = c;
          bestMode = mode;
          slot ^= 1;
        }
      }
    }
    if (mayAbandon && bestCost > abandonAt) return false;

    // Record the modes (the block's four 4x4 entries for 8x8) and code the block.
    for (int y = 0; y < N / 4; ++y)
      for (int x = 0; x < N / 4; ++x) {
        cand.intraModes[raster + 4 * y + x] = {static_cast<uint8_t>(bestMode), static_cast<uint8_t>(mpm)};
      }
    mismatches += bestMode != mpm;
    Path<Sample>::SetSource(job, blk);
    Path<Sample>::SetPrediction(job, pred[slot]);
    Path<Sample>::SetReconstruction(job, recon + 16 * py + px);
    job.levels = cand.levels + N * N * i;
    uint32_t coded = 0;
    if (e.PredictionOnly()) {
      TakePrediction(recon + 16 * py + px, 16, pred[slot], N, N);
      std::memset(job.levels, 0, N * N * sizeof(int16_t));
    } else if constexpr (N == 4) {
      if constexpr (Path<Sample>::kHigh)
        coded =
            e.residualKernels->CodeIntra4x4ResidualHigh(&job, &e.quant4x4, static_cast<uint32_t>(e.lumaMax));
      else
        coded = e.residualKernels->CodeIntra4x4Residual(&job, &e.quant4x4);
      if (coded) {
        codedFlags |= 1u << ((c4 >> 1) + (r4 & 2));
        nonzeroMap |= 1u << (15 - raster);
      }
    } else {
      if constexpr (Path<Sample>::kHigh)
        coded =
            e.residualKernels->CodeIntra8x8ResidualHigh(&job, &e.quant8x8, static_cast<uint32_t>(e.lumaMax));
      else
        coded = e.residualKernels->CodeIntra8x8Residual(&job, &e.quant8x8);
      if (coded) codedFlags |= 1u << i;
    }
    if (e.intraBoundBase != INT64_MAX) {
      const auto& k = Path<Sample>::Kernels(e);
      // A block without levels is reconstructed as its prediction, which lies packed at hand.
      partialSse += coded ? (N == 4 ? k.SseW4 : k.SseW8)(blk, recon + 16 * py + px, N, 16, N)
                          : (N == 4 ? k.SsePacked4x4 : k.SsePacked8x8)(blk, pred[slot]);
      if (e.bestCost <= std::min<int64_t>(e.intraBoundBase + 16 * partialSse, kNoCost) + e.lambdaRate6 ||
          cannotWin())
        return false;
    }
    return true;
  };
  const bool complete = [&]<int... i>(std::integer_sequence<int, i...>) {
    return (codeBlock(std::integral_constant<int, i>{}) && ...);
  }
  (std::make_integer_sequence<int, kBlocks>{});
  if (!complete) return 0;
  if constexpr (N == 8) {
    constexpr uint32_t kFirst[4] = {1u << 15, 1u << 13, 1u << 7, 1u << 5};
    nonzeroMap = 0;
    if (e.pps->entropy_coding_mode_flag) {
      for (int q = 0; q < 4; ++q)
        if (codedFlags & (1u << q)) nonzeroMap |= kFirst[q];
    }
  }
  Path<Sample>::SetSource(cand.record, src);
  Path<Sample>::SetReconstruction(cand.record, recon);
  cand.record.codedFlags = codedFlags;
  cand.record.nonzeroMap = nonzeroMap;
  cand.record.dcNonzero = 0;
  return 1;
}

}  // namespace

uint32_t AnalyseIntra16x16(MacroblockEncoder* enc) {
  return Intra16x16<uint8_t>(*enc);
}
uint32_t AnalyseIntra16x16High(MacroblockEncoder* enc) {
  return Intra16x16<uint16_t>(*enc);
}
uint32_t AnalyseIntra8x8(MacroblockEncoder* enc) {
  return IntraNxN<uint8_t, 8>(*enc);
}
uint32_t AnalyseIntra8x8High(MacroblockEncoder* enc) {
  return IntraNxN<uint16_t, 8>(*enc);
}
uint32_t AnalyseIntra4x4(MacroblockEncoder* enc) {
  return IntraNxN<uint8_t, 4>(*enc, enc->intraKernels->sad4x4Search);
}
uint32_t SearchIntra4x4Sad(MacroblockEncoder* enc) {
  return IntraNxN<uint8_t, 4>(*enc, enc->intraKernels->sad4x4Search);
}
uint32_t AnalyseIntra4x4High(MacroblockEncoder* enc) {
  return IntraNxN<uint16_t, 4>(*enc);
}
void AnalyseChroma420(MacroblockEncoder* enc) {
  Chroma<uint8_t, false>(*enc);
}
void AnalyseChroma422(MacroblockEncoder* enc) {
  Chroma<uint8_t, true>(*enc);
}
void AnalyseChroma420High(MacroblockEncoder* enc) {
  Chroma<uint16_t, false>(*enc);
}
void AnalyseChroma422High(MacroblockEncoder* enc) {
  Chroma<uint16_t, true>(*enc);
}

void ChromaDcValues420(const uint8_t* top, const uint8_t* left, uint8_t dc[4], bool topAvailable,
                       bool leftAvailable) {
  DcValues420(top, left, dc, topAvailable, leftAvailable, 128);
}
void ChromaDcValues422(const uint8_t* top, const uint8_t* left, uint8_t dc[8], bool topAvailable,
                       bool leftAvailable) {
  DcValues422(top, left, dc, topAvailable, leftAvailable, 128);
}
// Without either side the analysis fills the mid value of its own bit depth and does not call this.
void ChromaDcValues420High(const uint16_t* top, const uint16_t* left, uint16_t dc[4], bool topAvailable,
                           bool leftAvailable) {
  DcValues420(top, left, dc, topAvailable, leftAvailable, 512);
}
void ChromaDcValues422High(const uint16_t* top, const uint16_t* left, uint16_t dc[8], bool topAvailable,
                           bool leftAvailable, int maximum) {
  DcValues422(top, left, dc, topAvailable, leftAvailable, (maximum + 1) / 2);
}

}  // namespace tvh
