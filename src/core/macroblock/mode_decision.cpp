// Macroblock mode decision, candidate pricing and the per-macroblock coding loop.
//
// Candidates are coded completely and compared by J = 16 D + lambdaRate x bits, D a sum of squared
// differences. Bits are counted exactly by the entropy coder's estimators when exact rate-distortion
// optimisation is on, and estimated from code lengths otherwise.
//
// Inter candidates: skip and direct motion and the searched 16x16 candidates of one or both lists;
// partitions are not decided here yet.
#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/macroblock/entropy_estimates.h"
#include "core/macroblock/inter_candidates.h"
#include "core/macroblock/macroblock_encoder.h"

namespace tvh {

namespace {

constexpr uint32_t kInterTypeMask = 0x78;  // inter, 8x8 inter, skip and direct

template <typename Sample>
struct Samples;

template <>
struct Samples<uint8_t> {
  static constexpr bool kHigh = false;
  static const dispatch::Slots8& Kernels(const MacroblockEncoder& e) { return *e.dispatcher8; }
  static const uint8_t* Source(const transform::LumaResidualRecord& r) { return r.source; }
  static const uint8_t* Recon(const transform::LumaResidualRecord& r) { return r.reconstruction; }
  static const uint8_t* Source(const transform::ChromaResidualRecord& r, int c) { return r.source[c]; }
  static const uint8_t* Prediction(const transform::ChromaResidualRecord& r, int c) {
    return r.prediction[c];
  }
  static uint8_t* Recon(transform::ChromaResidualRecord& r, int c) { return r.reconstruction[c]; }
  static const uint8_t* Pcm(const MacroblockEncoder& e, int c) {
    return c == 0 ? e.srcLuma : c == 1 ? e.srcCb : e.srcCr;
  }
};

template <>
struct Samples<uint16_t> {
  static constexpr bool kHigh = true;
  static const dispatch::Slots16& Kernels(const MacroblockEncoder& e) { return *e.dispatcher16; }
  static const uint16_t* Source(const transform::LumaResidualRecord& r) { return r.source16; }
  static const uint16_t* Recon(const transform::LumaResidualRecord& r) { return r.reconstruction16; }
  static const uint16_t* Source(const transform::ChromaResidualRecord& r, int c) { return r.source16[c]; }
  static const uint16_t* Prediction(const transform::ChromaResidualRecord& r, int c) {
    return r.prediction16[c];
  }
  static uint16_t* Recon(transform::ChromaResidualRecord& r, int c) { return r.reconstruction16[c]; }
  static const uint16_t* Pcm(const MacroblockEncoder& e, int c) {
    return c == 0 ? e.srcLuma16 : c == 1 ? e.srcCb16 : e.srcCr16;
  }
};

int64_t LevelCost(const MacroblockEncoder& e, int v) {
  if (e.levelCostTable && v >= -e.levelCostHalfRange && v <= e.levelCostHalfRange) return e.levelCostTable[v];
  return v == 0 ? 1 : 2 * static_cast<int64_t>(SeLength(v)) + 1;
}

// Bit i set for a nonzero levels[i]; count at most 64.
uint64_t NonzeroMask(const int16_t* levels, int count) {
  uint64_t mask = 0;
  if (count % 16 != 0) {
    for (int i = 0; i < count; ++i) mask |= static_cast<uint64_t>(levels[i] != 0) << i;
    return mask;
  }
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < count; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + i + 8));
    const auto zeros = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero))));
    mask |= static_cast<uint64_t>(~zeros & 0xffffu) << i;
  }
  return mask;
}

// Sum of the level costs from `first` to the last nonzero value of the block: the zeros before the last
// nonzero value at the cost of a zero, then each nonzero value.
int64_t BlockLevelCost(const MacroblockEncoder& e, const int16_t* levels, int first, int count) {
  const uint64_t mask = NonzeroMask(levels, count) & (~uint64_t{0} << first);
  if (mask == 0) return 0;
  const int last = 63 - std::countl_zero(mask);
  int64_t h = 0;
  int nonzero = 0;  // counted here: the baseline instruction set has no population count
  const uint8_t* table = e.levelCostTable;
  const auto reach = static_cast<uint32_t>(e.levelCostHalfRange);
  for (uint64_t m = mask; m != 0; m &= m - 1, ++nonzero) {
    const int v = levels[std::countr_zero(m)];
    // In the table when -reach <= v <= reach.
    h += table && static_cast<uint32_t>(v) + reach <= 2 * reach ? table[v] : LevelCost(e, v);
  }
  return h + static_cast<int64_t>(last - first + 1 - nonzero) * LevelCost(e, 0);
}

int ChromaDcCount(const MacroblockEncoder& e) {
  return e.chromaFormat == 2 ? 8 : 4;
}

int64_t EstimateChromaBits(const MacroblockEncoder& e, const ChromaCandidate& cand, bool withMode) {
  const int dcCount = ChromaDcCount(e);
  int64_t h = 0;
  const uint32_t cbp = cand.record.chromaCbp;
  if (cbp >= 16) {
    h = 4;
    for (int c = 0; c < 2; ++c)
      if (cand.record.dcNonzero[c]) h += BlockLevelCost(e, cand.dcLevels[c], 0, dcCount);
  }
  if (cbp >= 32) {
    h += 2;
    for (int c = 0; c < 2; ++c)
      for (int k = 0; k < dcCount; ++k) {
        h += 2;
        if ((cand.record.acNonzero[c] >> (dcCount - 1 - k)) & 1)
          h += BlockLevelCost(e, cand.levels[c] + 16 * k, 1, 16);
      }
  }
  if (withMode) h += 4 * UeLength(static_cast<uint32_t>(cand.chromaPredMode));
  return h >> 1;
}

// The 4x4 blocks of an 8x8-transform candidate under CAVLC: each group of 16 levels is coded as one 4x4
// block, so its bit of the nonzero map follows its levels.
uint32_t GroupNonzeroMap(const LumaCandidate& luma) {
  uint32_t map = 0;
  for (int q = 0; q < 4; ++q) {
    if (!(luma.record.codedFlags & (1u << q))) continue;
    for (int k = 0; k < 4; ++k) {
      const int16_t* group = luma.levels + 64 * q + 16 * k;
      bool any = false;
      for (int i = 0; i < 16; ++i) any |= group[i] != 0;
      const int row = 2 * (q >> 1) + (k >> 1);
      const int column = 2 * (q & 1) + (k & 1);
      if (any) map |= 1u << (15 - (4 * row + column));
    }
  }
  return map;
}

}  // namespace

namespace {

// The packer's view of a candidate, built member by member in place: a declared record would be
// cleared first, a string store on every candidate that is counted.
MacroblockDecision DecisionOf(MacroblockEncoder& enc, const LumaCandidate& luma,
                              const ChromaCandidate& chroma, uint32_t flags) {
  static const MotionRecord kNoMotion[2][4] = {{{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}},
                                               {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}}};
  const bool cavlc8x8 = (flags & MB_TRANSFORM_8X8) && !enc.pps->entropy_coding_mode_flag;
  const bool inter = (flags & (MB_INTER | MB_INTER_8X8 | MB_SKIP | MB_DIRECT)) != 0;
  const bool high = enc.sps->HighBitDepth();
  // The source copies are read for I_PCM only.
  const bool pcmType = (flags & MB_PCM) != 0;
  const auto pcm = [&](int c) -> const void* {
    if (!pcmType) return nullptr;
    return high ? static_cast<const void*>(Samples<uint16_t>::Pcm(enc, c))
                : static_cast<const void*>(Samples<uint8_t>::Pcm(enc, c));
  };
  const bool withChroma = enc.chromaFormat != 0;
  return MacroblockDecision{
      .mbFlags = flags,
      .qp = enc.qp,
      .intraChromaPredMode = withChroma ? static_cast<uint32_t>(chroma.chromaPredMode) : 0,
      .intra16x16PredMode = static_cast<uint32_t>(luma.intra16x16PredMode),
      .luma = {.dcLevels = luma.dcLevels,
               .levels = luma.levels,
               .cbpBits = luma.record.codedFlags & 15,
               .dcNonzero = luma.record.dcNonzero ? 1u : 0u,
               .codedMask = cavlc8x8 ? GroupNonzeroMap(luma) : luma.record.nonzeroMap,
               .intraModes = luma.intraModes},
      .chroma = withChroma
                    ? ChromaDecision{.dcLevels = {chroma.dcLevels[0], chroma.dcLevels[1]},
                                     .acLevels = {chroma.levels[0], chroma.levels[1]},
                                     .cbpBits = chroma.record.chromaCbp & 0x30u,
                                     .dcNonzero = {chroma.record.dcNonzero[0] ? 1u : 0u,
                                                   chroma.record.dcNonzero[1] ? 1u : 0u},
                                     .acMask = {chroma.record.acNonzero[0], chroma.record.acNonzero[1]}}
                    : ChromaDecision{},
      .inter = {.motion = inter ? enc.motion : kNoMotion,
                .predictors = inter ? enc.motionPredictors : kNoMotion,
                .partitionKind =
                    (flags & (MB_INTER | MB_INTER_8X8)) ? static_cast<uint32_t>(enc.partitionMode) : 0u},
      .pcmSamples = {pcm(0), pcm(1), pcm(2)}};
}

// A skipped candidate as the packer sees it: it reads only the type, the QP and the motion of a
// macroblock without residual.
MacroblockDecision SkipDecisionOf(const MacroblockEncoder& enc, uint32_t flags) {
  return MacroblockDecision{.mbFlags = flags,
                            .qp = enc.qp,
                            .luma = {},
                            .chroma = {},
                            .inter = {.motion = enc.motion, .predictors = enc.motionPredictors}};
}

}  // namespace

void DescribeDecision(MacroblockEncoder& enc, const LumaCandidate& luma, const ChromaCandidate& chroma,
                      uint32_t flags, MacroblockDecision* d) {
  *d = DecisionOf(enc, luma, chroma, flags);
}

int64_t EstimateCandidateBits(MacroblockEncoder& enc, uint32_t type, uint64_t costLimit) {
  MacroblockInfo& record = *enc.curMbInfo;
  // A skipped candidate has no residual to pack.
  const bool skip = (type & MB_SKIP) != 0;
  const MacroblockDecision decision =
      skip ? SkipDecisionOf(enc, type) : DecisionOf(enc, enc.WorkLuma(), enc.WorkChroma(), type);
  PackCandidateInfo(decision, enc.packing, record);
  auto packResidual = [&] {
    if (skip) return;
    if (enc.sps->HighBitDepth())
      PackCandidateCoefficientsHigh(decision, enc.packing, record, enc.scratchCoefficients);
    else
      PackCandidateCoefficients(decision, enc.packing, record, enc.scratchCoefficients);
  };
  MacroblockEncoder::TrialState& trial = enc.CandidateTrial();
  EntropyWriterContext& writer = trial.writer;
  writer = enc.estWriter;
  writer.currentRecord = &record;
  writer.coefficientReader = enc.scratchCoefficients;
  writer.costLimit = costLimit;
  int64_t bits;
  if (enc.pps->entropy_coding_mode_flag) {
    trial.span = CandidateContextSpan(type);
    trial.contexts.CopySpan(enc.runningContexts, trial.span);
    writer.headerContexts = trial.contexts.Header();
    writer.residualContexts = trial.contexts.Residual();
    // A candidate that reaches its limit before the residual loses without it: its record is left
    // without residual counts, and the decided macroblock's packing rewrites it.
    const uint64_t prefixCost = EstimateCabacPrefixCost(writer);
    if (prefixCost >= costLimit) {
      bits = CabacCostBits(prefixCost);
    } else {
      packResidual();
      bits = EstimateCabacBitsWithResidual(writer, prefixCost);
    }
  } else {
    packResidual();
    bits = CountCavlcMacroblockBits(writer);
  }
  return std::max<int64_t>(bits, 1);
}

int64_t FastTypeHalfBits(const MacroblockEncoder& enc, uint32_t t, int mismatches) {
  int64_t h = (t & MB_INTRA_16X16) ? 4 : 14;
  if (enc.interSlice) {
    const int64_t a = (t & MB_INTRA_ANY) ? (6 << enc.bSlice) : 0;
    const int64_t b = (t & MB_INTER_8X8) ? (12 << enc.bSlice) : 2;
    h += a + b;
  } else {
    h += (t & MB_INTRA_16X16) ? 8 : 2;
  }
  if (t & MB_INTRA_NXN) h += 6 * mismatches + ((t & MB_TRANSFORM_8X8) ? 8 : 32);
  return h;
}

// Code-length estimate in half-bits; `bound` is the rest of the candidate's cost.
int64_t EstimateCandidateBitsFast(MacroblockEncoder& enc, uint32_t t, int64_t bound) {
  if (t & MB_SKIP) return 1;
  const LumaCandidate& luma = enc.WorkLuma();
  const bool cabac = enc.pps->entropy_coding_mode_flag != 0;
  int m = 0;
  if (t & MB_INTRA_NXN) {
    if (t & MB_TRANSFORM_8X8) {
      for (int i : {0, 2, 8, 10}) m += luma.intraModes[i].chosen != luma.intraModes[i].predicted;
    } else {
      for (int i = 0; i < 16; ++i) m += luma.intraModes[i].chosen != luma.intraModes[i].predicted;
    }
  }
  int64_t h = FastTypeHalfBits(enc, t, m);
  if ((t & MB_INTRA_16X16) && luma.record.dcNonzero) h += BlockLevelCost(enc, luma.dcLevels, 0, 16);
  if (t & (MB_INTER | MB_INTER_8X8)) {
    // Motion: each partition's vector difference and reference index, per list used; a partition is
    // read at its first quadrant.
    static constexpr int kQuadrants[4][4] = {{0, -1, -1, -1}, {0, 2, -1, -1}, {0, 1, -1, -1}, {0, 1, 2, 3}};
    int64_t v = 0;
    for (int list = 0; list <= static_cast<int>(enc.bSlice); ++list)
      for (const int q : kQuadrants[enc.partitionMode & 3]) {
        if (q < 0) break;
        const MotionRecord& m = enc.motion[list][q];
        if (m.refIdx < 0) continue;
        const MotionRecord& p = enc.motionPredictors[list][q];
        v += SeLength(m.mvX - p.mvX) + SeLength(m.mvY - p.mvY) +
             (m.refIdx > 0 ? 2 * static_cast<int64_t>(UeLength(static_cast<uint32_t>(m.refIdx - 1))) : 0);
      }
    h += 2 * v;
  }
  if (enc.bestCost < (h >> 1) * enc.lambdaRate + bound) return h;
  const bool blocks8x8 = (t & MB_TRANSFORM_8X8) && cabac;
  const uint32_t map = (t & MB_TRANSFORM_8X8) && !cabac ? GroupNonzeroMap(luma) : luma.record.nonzeroMap;
  const int first = (t & MB_INTRA_16X16) ? 1 : 0;
  const uint32_t quadrants = luma.record.codedFlags & 15;
  if (blocks8x8) {
    for (int q = 0; q < 4; ++q) {
      if ((quadrants >> q) & 1) h += 2 + BlockLevelCost(enc, luma.levels + 64 * q, 0, 64);
    }
    return h >> 1;
  }
  // Two half-bits for each 4x4 block of a coded quadrant, then the levels of the blocks with any.
  static constexpr uint8_t kQuadrantCount[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
  h += 8 * kQuadrantCount[quadrants];
  for (uint32_t pending = CodedBlocksInZOrder(map, quadrants); pending != 0; pending &= pending - 1) {
    const int z = std::countr_zero(pending);
    // With the 8x8 transform (CAVLC) a 4x4 part is the z-th group of 16 levels.
    const int16_t* levels =
        (t & MB_TRANSFORM_8X8) ? luma.levels + 16 * z : luma.levels + 16 * kZOrderRasterBlock[z];
    h += BlockLevelCost(enc, levels, first, 16);
  }
  return h >> 1;
}

namespace {

// The estimator's cost (1/65536 bit) from which a candidate with `c` bits besides its estimate and
// distortion `distortion` is known to lose and to be at least 32 / k times the best cost (k <= 32):
// RdCost's outcome is then the same whatever the rest of the estimate.
uint64_t LosingCost(const MacroblockEncoder& enc, int k, int64_t c, int64_t distortion) {
  // The least J with (k x J) / 32 at or above the best cost; J is held at or below kNoCost.
  const int64_t j = (32 * static_cast<int64_t>(enc.bestCost) + k - 1) / k;
  if (j > kNoCost || enc.lambdaRate <= 0) return UINT64_MAX;
  const int64_t rest = j - 16 * distortion;
  const int64_t bits = (rest > 0 ? (rest + enc.lambdaRate - 1) / enc.lambdaRate : 0) - c;
  // An estimate of b bits is at least (b << 16) - 32768 in 1/65536 bit.
  return bits > 0 ? (static_cast<uint64_t>(bits) << 16) - 32768 : 0;
}

template <typename Sample>
int RdCost(MacroblockEncoder& enc, uint32_t t, int k, int64_t c, int64_t dc) {
  const auto& kernels = Samples<Sample>::Kernels(enc);
  LumaCandidate& work = enc.WorkLuma();
  int64_t d =
      kernels.SsePacked16x16(Samples<Sample>::Source(work.record), Samples<Sample>::Recon(work.record));
  const int g = enc.settings ? enc.settings->decision.FGOStrength : 0;
  int biQuadrants = 0;
  if (g >= 1 && enc.bSlice && enc.pictureClass != 2 && (t & kInterTypeMask))
    for (int q = 0; q < 4; ++q) biQuadrants += enc.motion[0][q].refIdx >= 0 && enc.motion[1][q].refIdx >= 0;
  if (biQuadrants > 0) {
    // Grain: bi-prediction smooths it away, the more quadrants the more.
    d += (g * d * (biQuadrants + 1)) / 1024;
  } else if (g >= 1 && enc.interSlice && (t & MB_INTRA_ANY)) {
    d += (g * d) / (Samples<Sample>::kHigh ? 32 : 64);
  }
  const int64_t distortion = d + dc;
  // Costs are held below 0x0fffffff, so the first coded candidate always replaces the start value.
  const int64_t jc = std::min<int64_t>(enc.lambdaRate * c + 16 * distortion, kNoCost);
  if (enc.bestCost <= jc + enc.lambdaRate6) return 0;
  const uint32_t typed = (enc.mbFlags & ~kCandidateTypeMask) | t;
  const int64_t bits =
      c + (enc.exactRdo ? EstimateCandidateBits(enc, typed, LosingCost(enc, k, c, distortion))
                        : EstimateCandidateBitsFast(enc, typed, jc));
  int64_t j = enc.lambdaRate * bits + 16 * distortion;
  if (j > kNoCost) j = kNoCost;
  if (enc.bestCost <= j)
    return (static_cast<uint64_t>(k) * static_cast<uint64_t>(j)) >> 5 < static_cast<uint64_t>(enc.bestCost)
               ? 1
               : 0;
  enc.bestCost = static_cast<int32_t>(j);
  enc.bestBits = bits;
  enc.bestDist = distortion;
  enc.mbFlags = typed;
  enc.lumaWork ^= 1;
  if (enc.exactRdo) enc.KeepCandidateTrial();
  return 1;
}

template <typename Sample>
void TryDropChromaResidual(MacroblockEncoder& enc, int64_t& c, int64_t& dc, bool intra) {
  ChromaCandidate& cand = enc.WorkChroma();
  if (cand.record.chromaCbp == 0) return;
  const auto& kernels = Samples<Sample>::Kernels(enc);
  const int64_t b0 = intra && !enc.exactRdo ? 4 * UeLength(static_cast<uint32_t>(cand.chromaPredMode)) : 0;
  const int halves = enc.chromaFormat == 2 ? 2 : 1;
  int64_t dz = 0;
  for (int comp = 0; comp < 2; ++comp)
    for (int h = 0; h < halves; ++h)
      dz += kernels.SsePacked8x8(Samples<Sample>::Source(cand.record, comp) + 64 * h,
                                 Samples<Sample>::Prediction(cand.record, comp) + 64 * h);
  // Exact optimisation counts the chroma bits with the whole macroblock (`c` is 0 there): the residual
  // is weighed against its code-length estimate.
  const int64_t residualBits = enc.exactRdo ? EstimateChromaBits(enc, cand, false) : c;
  if (16 * (dz - dc) < static_cast<int64_t>(enc.lambdaRate >> enc.chromaLambdaShift) * residualBits) {
    c = b0;
    dc = dz;
    cand.record.chromaCbp = 0;
    for (int comp = 0; comp < 2; ++comp)
      for (int h = 0; h < halves; ++h)
        kernels.CopyPacked8x8(Samples<Sample>::Recon(cand.record, comp) + 64 * h,
                              Samples<Sample>::Prediction(cand.record, comp) + 64 * h);
  }
}

template <typename Sample>
int64_t ChromaDistortion(MacroblockEncoder& enc) {
  ChromaCandidate& cand = enc.WorkChroma();
  const auto& kernels = Samples<Sample>::Kernels(enc);
  const int halves = enc.chromaFormat == 2 ? 2 : 1;
  int64_t dc = 0;
  for (int comp = 0; comp < 2; ++comp)
    for (int h = 0; h < halves; ++h)
      dc += kernels.SsePacked8x8(Samples<Sample>::Source(cand.record, comp) + 64 * h,
                                 Samples<Sample>::Recon(cand.record, comp) + 64 * h);
  return dc;
}

// Intra chroma is quantised with the intra tables while it is analysed: with scaling matrices the
// slice's inter tables of a P or B slice weigh other lists than a decoder applies to an intra macroblock
// (Table 7-2). Without them the two sets differ in their rounding only, and the slice's set is kept.
class IntraChromaTables {
 public:
  explicit IntraChromaTables(MacroblockEncoder& enc)
      : enc_(enc), saved_(enc.quantCb.tableSet | enc.quantCr.tableSet) {
    const uint32_t set = enc.settings && enc.settings->UseScalingMatrix ? 0 : saved_;
    enc.quantCb.tableSet = enc.quantCr.tableSet = set;
  }
  ~IntraChromaTables() { enc_.quantCb.tableSet = enc_.quantCr.tableSet = saved_; }
  IntraChromaTables(const IntraChromaTables&) = delete;
  IntraChromaTables& operator=(const IntraChromaTables&) = delete;

 private:
  MacroblockEncoder& enc_;
  const uint32_t saved_;
};

template <typename Sample>
void AnalyseChromaOf(MacroblockEncoder& enc) {
  if (enc.codedChromaIndex == enc.chromaWork) enc.codedChromaValid = 0;  // the work record is recoded
  if constexpr (Samples<Sample>::kHigh) {
    if (enc.chromaFormat == 2)
      AnalyseChroma422High(&enc);
    else
      AnalyseChroma420High(&enc);
  } else {
    if (enc.chromaFormat == 2)
      AnalyseChroma422(&enc);
    else
      AnalyseChroma420(&enc);
  }
}

template <typename Sample>
uint32_t Analyse(MacroblockEncoder& enc, int kind) {
  if constexpr (Samples<Sample>::kHigh)
    return kind == 16  ? AnalyseIntra16x16High(&enc)
           : kind == 8 ? AnalyseIntra8x8High(&enc)
                       : AnalyseIntra4x4High(&enc);
  else
    return kind == 16 ? AnalyseIntra16x16(&enc) : kind == 8 ? AnalyseIntra8x8(&enc) : AnalyseIntra4x4(&enc);
}

template <typename Sample>
int ShouldTryIntra(MacroblockEncoder& enc) {
  if (!(enc.modeMask & (kModeIntra16x16 | kModeIntra8x8 | kModeIntra4x4 | kModePcm))) return 0;
  if (enc.sliceType == kSliceI || !enc.fastIntraDecision) return 1;
  static constexpr int kChromaSamples[4] = {0, 64, 128, 256};
  const int n = kChromaSamples[enc.chromaFormat & 3];
  const int64_t raw = 256 * (enc.qpBdOffsetY / 6 + 8) + 2 * n * (enc.qpBdOffsetC / 6 + 8);
  if (raw < enc.bestBits) return 1;
  if (enc.BestLuma().record.codedFlags == 0 && enc.BestChroma().record.chromaCbp == 0 &&
      enc.bestDist < n + 128)
    return 0;
  const int64_t a = Samples<Sample>::Kernels(enc).Activity4x4(Samples<Sample>::Pcm(enc, 0));
  return 32 * a - 65536 < enc.bestCost ? 1 : 0;
}

// Codes the macroblock as Intra 16x16 with DC prediction for luma and chroma: what a macroblock falls
// back to when no candidate was coded, so that the packing never reads stale records.
template <typename Sample>
void CodeFallbackIntra(MacroblockEncoder& enc) {
  const uint32_t savedMask = enc.modeMask;
  const uint32_t savedFast = enc.fastIntraDecision;
  enc.modeMask = kModeIntra16x16;
  enc.fastIntraDecision = 0;
  if (enc.chromaFormat == 1 || enc.chromaFormat == 2) {
    const IntraChromaTables tables(enc);
    AnalyseChromaOf<Sample>(enc);
  }
  Analyse<Sample>(enc, 16);
  enc.modeMask = savedMask;
  enc.fastIntraDecision = savedFast;
  enc.mbFlags = (enc.mbFlags & ~kCandidateTypeMask) | MB_INTRA_16X16;
  enc.bestCost = 0;
  enc.bestDist = 0;
  enc.bestBits = enc.exactRdo ? EstimateCandidateBits(enc, enc.mbFlags) : 0;
  if (enc.exactRdo) enc.KeepCandidateTrial();
  enc.lumaWork ^= 1;
  enc.chromaWork ^= 1;
}

bool SameVectorsAsLastCoded(const MacroblockEncoder& enc) {
  return enc.lastCodedValid && std::memcmp(enc.lastCodedMotion, enc.motion, sizeof(enc.motion)) == 0;
}

// The chroma candidate coded last, from a prediction of the same motion, into the work record: the
// residual coding of the same prediction gives the same levels and reconstruction.
template <typename Sample>
void ReuseCodedChroma(MacroblockEncoder& enc) {
  ChromaCandidate& work = enc.WorkChroma();
  for (int comp = 0; comp < 2; ++comp) {
    if constexpr (Samples<Sample>::kHigh)
      work.record.prediction16[comp] = enc.interChroma16[0][comp];
    else
      work.record.prediction[comp] = enc.interChroma8[0][comp];
  }
  if (enc.codedChromaIndex == enc.chromaWork) return;
  const ChromaCandidate& coded = enc.chroma[enc.codedChromaIndex];
  std::memcpy(work.levels, coded.levels, sizeof(work.levels));
  std::memcpy(work.dcLevels, coded.dcLevels, sizeof(work.dcLevels));
  if constexpr (Samples<Sample>::kHigh)
    std::memcpy(work.reconstruction16, coded.reconstruction16, sizeof(work.reconstruction16));
  else
    std::memcpy(work.reconstruction, coded.reconstruction, sizeof(work.reconstruction));
  for (int comp = 0; comp < 2; ++comp) {
    work.record.dcNonzero[comp] = coded.record.dcNonzero[comp];
    work.record.acNonzero[comp] = coded.record.acNonzero[comp];
  }
  work.record.chromaCbp = coded.record.chromaCbp;
  work.chromaPredMode = coded.chromaPredMode;
  enc.codedChromaIndex = enc.chromaWork;
}

// Codes the inter prediction in the encoder's inter buffers with chroma, each allowed transform and a
// variant without luma residual, pricing each. `skipCapable`: the motion is the P_Skip motion, so an
// uncoded candidate is P_Skip.
template <typename Sample>
void CodeInterCandidate(MacroblockEncoder& enc, bool skipCapable) {
  const int32_t j0 = enc.bestCost;
  int64_t c = 0;
  int64_t dc = 0;
  ChromaCandidate& chroma = enc.WorkChroma();
  // The fast inter decision codes one 16x16 candidate and one partitioning, which never share motion.
  const bool remember = !enc.fastInterDecision;
  // The chroma prediction and its residual follow from the quadrants' motion alone, whichever
  // partitioning carries it; the luma results are reused only for the same kind, which prices them alike.
  const bool sameVectors = remember && SameVectorsAsLastCoded(enc);
  const bool sameMotion = sameVectors && enc.lastCodedPartitionMode == enc.partitionMode;
  if ((enc.chromaFormat == 1 || enc.chromaFormat == 2) && sameVectors && enc.codedChromaValid) {
    ReuseCodedChroma<Sample>(enc);
    c = enc.codedChromaBits;
    dc = enc.codedChromaDistortion;
  } else if (enc.chromaFormat == 1 || enc.chromaFormat == 2) {
    const MotionCompensationContext& mc = enc.compensation;
    const transform::QuantParams* params[2] = {&enc.quantCb, &enc.quantCr};
    const bool predicted = (sameVectors && enc.interChromaOfLast) ||
                           (enc.interChromaValid && enc.partitionMode == 0 &&
                            std::memcmp(enc.interChromaMotion, enc.motion, sizeof(enc.motion)) == 0);
    uint32_t f = 0;
    if constexpr (Samples<Sample>::kHigh) {
      uint16_t* planes[2][2] = {{enc.interChroma16[0][0], enc.interChroma16[0][1]},
                                {enc.interChroma16[1][0], enc.interChroma16[1][1]}};
      if (!predicted)
        (enc.chromaFormat == 1 ? MotionCompensateChroma420High : MotionCompensateChroma422High)(
            mc, enc.motion, enc.partitionMode, 0, planes);
      for (int comp = 0; comp < 2; ++comp) {
        chroma.record.prediction16[comp] = enc.interChroma16[0][comp];
        f |= (enc.chromaFormat == 1 ? enc.residualKernels->CodeChroma420ResidualHigh
                                    : enc.residualKernels->CodeChroma422ResidualHigh)(
            &chroma.record, params[comp], comp, static_cast<uint32_t>(enc.chromaMax));
      }
    } else {
      uint8_t* planes[2][2] = {{enc.interChroma8[0][0], enc.interChroma8[0][1]},
                               {enc.interChroma8[1][0], enc.interChroma8[1][1]}};
      if (!predicted)
        (enc.chromaFormat == 1 ? MotionCompensateChroma420 : MotionCompensateChroma422)(
            mc, enc.motion, enc.partitionMode, 0, planes);
      for (int comp = 0; comp < 2; ++comp) {
        chroma.record.prediction[comp] = enc.interChroma8[0][comp];
        f |= (enc.chromaFormat == 1
                  ? enc.residualKernels->CodeChroma420Residual
                  : enc.residualKernels->CodeChroma422Residual)(&chroma.record, params[comp], comp);
      }
    }
    chroma.record.chromaCbp = (f & 2) ? 32 : (f & 1) ? 16 : 0;
    c = enc.exactRdo ? 0 : EstimateChromaBits(enc, chroma, false);
    dc = ChromaDistortion<Sample>(enc);
    TryDropChromaResidual<Sample>(enc, c, dc, false);
    if (!predicted) enc.interChromaValid = 0;  // compensated anew for this candidate
    enc.interChromaOfLast = 1;
    enc.codedChromaValid = 1;
    enc.codedChromaIndex = enc.chromaWork;
    enc.codedChromaBits = c;
    enc.codedChromaDistortion = dc;
  }
  auto typeFor = [&](uint32_t lumaCoded) -> uint32_t {
    if (skipCapable) {
      // The skip or direct motion: with a residual P_L0_16x16 in P slices, B_Direct_16x16 in B slices.
      const bool coded = enc.WorkChroma().record.chromaCbp != 0 || lumaCoded != 0 || enc.skipForbidden;
      return coded ? (enc.bSlice ? MB_DIRECT : MB_INTER) : MB_SKIP;
    }
    return enc.partitionMode == 3 ? MB_INTER_8X8 : MB_INTER;
  };
  const int transformType = enc.settings ? enc.settings->TransformType : 0;
  const bool with8x8 = enc.pps->transform_8x8_mode_flag != 0;
  const auto& kernels = Samples<Sample>::Kernels(enc);
  auto prepare = [&](LumaCandidate& luma) {
    luma.record.source = enc.srcLuma;
    luma.record.source16 = enc.srcLuma16;
    luma.record.reconstruction = luma.reconstruction;
    luma.record.reconstruction16 = luma.reconstruction16;
    if constexpr (Samples<Sample>::kHigh)
      luma.record.prediction16 = enc.interPred16;
    else
      luma.record.prediction = enc.interPred8;
  };
  // A transform that leaves no level has priced the variant without luma residual already: the same
  // type, reconstruction and chroma, so pricing it again could not change the decision.
  bool uncodedPriced = false;
  // The last candidate had the same motion, predictors and coded types: a transform that left levels
  // there has priced this very variant, which could not win now either.
  const bool sameLuma =
      sameMotion &&
      std::memcmp(enc.lastCodedPredictors, enc.motionPredictors, sizeof(enc.motionPredictors)) == 0 &&
      (!enc.bSlice || enc.lastCodedSkipCapable == static_cast<uint32_t>(skipCapable));
  uint32_t results[2] = {0, 0};
  if (with8x8 && transformType > 0 && enc.lambdaRate6 < enc.bestCost && sameLuma &&
      enc.codedLumaResult[0] != 0) {
    results[0] = enc.codedLumaResult[0];
  } else if (with8x8 && transformType > 0 && enc.lambdaRate6 < enc.bestCost) {
    LumaCandidate& luma = enc.WorkLuma();
    prepare(luma);
    uint32_t l;
    if constexpr (Samples<Sample>::kHigh)
      l = enc.residualKernels->CodeInter8x8ResidualHigh(&luma.record, &enc.quant8x8,
                                                        static_cast<uint32_t>(enc.lumaMax));
    else
      l = enc.residualKernels->CodeInter8x8Residual(&luma.record, &enc.quant8x8);
    luma.record.codedFlags = l;
    luma.record.dcNonzero = 0;
    uncodedPriced = l == 0;
    results[0] = l;
    // The result is not read: closeness 32 lets the estimate stop once the candidate is known to lose.
    RdCost<Sample>(enc, typeFor(l) | (l ? MB_TRANSFORM_8X8 : 0), 32, c, dc);
  }
  if ((transformType <= 1 || !with8x8) && enc.lambdaRate6 < enc.bestCost && sameLuma &&
      enc.codedLumaResult[1] != 0) {
    results[1] = enc.codedLumaResult[1];
  } else if ((transformType <= 1 || !with8x8) && enc.lambdaRate6 < enc.bestCost) {
    LumaCandidate& luma = enc.WorkLuma();
    prepare(luma);
    uint32_t l;
    if constexpr (Samples<Sample>::kHigh)
      l = enc.residualKernels->CodeInter4x4ResidualHigh(&luma.record, &enc.quant4x4,
                                                        static_cast<uint32_t>(enc.lumaMax));
    else
      l = enc.residualKernels->CodeInter4x4Residual(&luma.record, &enc.quant4x4);
    luma.record.codedFlags = l;
    luma.record.dcNonzero = 0;
    results[1] = l;
    // No level after the 8x8 transform left none either: the variant without luma residual, priced
    // already at the same cost, which could not replace itself. Closeness 32 as above.
    if (l != 0 || !uncodedPriced) RdCost<Sample>(enc, typeFor(l), 32, c, dc);
    uncodedPriced |= l == 0;
  }
  if (remember) {
    std::memcpy(enc.lastCodedMotion, enc.motion, sizeof(enc.motion));
    std::memcpy(enc.lastCodedPredictors, enc.motionPredictors, sizeof(enc.motionPredictors));
    enc.lastCodedPartitionMode = enc.partitionMode;
    enc.lastCodedSkipCapable = skipCapable ? 1 : 0;
    enc.lastCodedValid = 1;
  }
  enc.codedLumaResult[0] = results[0];
  enc.codedLumaResult[1] = results[1];
  if (!uncodedPriced && enc.BestLuma().record.codedFlags != 0) {
    LumaCandidate& luma = enc.WorkLuma();
    prepare(luma);
    luma.record.codedFlags = 0;
    luma.record.nonzeroMap = 0;
    luma.record.dcNonzero = 0;
    if constexpr (Samples<Sample>::kHigh)
      kernels.CopyPacked16x16(luma.reconstruction16, enc.interPred16);
    else
      kernels.CopyPacked16x16(luma.reconstruction, enc.interPred8);
    RdCost<Sample>(enc, typeFor(0), 32, c, dc);
  }
  if (enc.bestCost < j0) {
    enc.chromaWork ^= 1;
    std::memcpy(enc.bestCandidateMotion, enc.motion, sizeof(enc.motion));
    std::memcpy(enc.bestCandidatePredictors, enc.motionPredictors, sizeof(enc.motionPredictors));
    enc.bestPartitionMode = enc.partitionMode;
  }
}

template <typename Sample>
void CodeSkipOf(MacroblockEncoder& enc) {
  enc.lastCodedValid = 0;
  enc.codedChromaValid = 0;
  enc.interChromaOfLast = 0;
  enc.interChromaValid = 0;
  for (int q = 0; q < 4; ++q) {
    enc.motion[0][q] = {0, 0, 0, enc.refPicIds[0] ? enc.refPicIds[0][0] : 0};
    enc.motion[1][q] = enc.bSlice ? MotionRecord{0, 0, 0, enc.refPicIds[1] ? enc.refPicIds[1][0] : 0}
                                  : MotionRecord{0, 0, -1, 0};
  }
  std::memcpy(enc.motionPredictors, enc.motion, sizeof(enc.motion));
  const MotionCompensationContext c = CompensationContextOf(enc, Samples<Sample>::kHigh);

  LumaCandidate& luma = enc.WorkLuma();
  ChromaCandidate& chroma = enc.WorkChroma();
  if constexpr (Samples<Sample>::kHigh) {
    uint16_t* dst[2] = {luma.reconstruction16, enc.predLuma16[1]};
    MotionCompensateBiHigh(c, enc.motion, dst);
    if (enc.chromaFormat == 1 || enc.chromaFormat == 2) {
      uint16_t* planes[2][2] = {{chroma.reconstruction16[0], chroma.reconstruction16[1]},
                                {enc.predChroma16[1][0], enc.predChroma16[1][1]}};
      (enc.chromaFormat == 1 ? MotionCompensateChroma420High : MotionCompensateChroma422High)(c, enc.motion,
                                                                                              0, 0, planes);
    }
  } else {
    uint8_t* dst[2] = {luma.reconstruction, enc.predLuma8[1]};
    MotionCompensateBi(c, enc.motion, dst);
    if (enc.chromaFormat == 1 || enc.chromaFormat == 2) {
      uint8_t* planes[2][2] = {{chroma.reconstruction[0], chroma.reconstruction[1]},
                               {enc.predChroma8[1][0], enc.predChroma8[1][1]}};
      (enc.chromaFormat == 1 ? MotionCompensateChroma420 : MotionCompensateChroma422)(c, enc.motion, 0, 0,
                                                                                      planes);
    }
  }
  luma.record.codedFlags = 0;
  luma.record.nonzeroMap = 0;
  luma.record.dcNonzero = 0;
  for (int comp = 0; comp < 2; ++comp) {
    chroma.record.dcNonzero[comp] = 0;
    chroma.record.acNonzero[comp] = 0;
  }
  chroma.record.chromaCbp = 0;
  enc.bestInterCost = 0;
  // Only the type changes: the field, availability and slice bits stay.
  enc.mbFlags = (enc.mbFlags & ~kCandidateTypeMask) | MB_SKIP;
  enc.bestCost = 0;
  enc.bestBits = 0;
  enc.bestDist = 0;
  if (enc.exactRdo) {
    EstimateCandidateBits(enc, enc.mbFlags);
    enc.KeepCandidateTrial();
  }
  enc.lumaWork ^= 1;
  enc.chromaWork ^= 1;
}

template <typename Sample>
void CodeIntraMacroblock(MacroblockEncoder& enc) {
  if (enc.chromaFormat == 1 || enc.chromaFormat == 2) {
    const IntraChromaTables tables(enc);
    AnalyseChromaOf<Sample>(enc);
  }
  uint32_t type = 0;
  if (enc.modeMask & kModeIntra16x16) {
    const uint32_t r = Analyse<Sample>(enc, 16);
    if (r || Samples<Sample>::kHigh) type = MB_INTRA_16X16;
  }
  if (!type && (enc.modeMask & kModeIntra8x8) && enc.pps->transform_8x8_mode_flag && !enc.ambiguousLeft) {
    Analyse<Sample>(enc, 8);
    type = MB_INTRA_NXN | MB_TRANSFORM_8X8;
  } else if (!type && (enc.modeMask & kModeIntra4x4)) {
    Analyse<Sample>(enc, 4);
    type = MB_INTRA_NXN;
  }
  if (!type) {
    // No luma type is enabled: code the plain fallback rather than leave the records unfilled.
    CodeFallbackIntra<Sample>(enc);
    return;
  }
  enc.bestCost = 0;
  enc.bestBits = 0;
  enc.bestDist = 0;
  enc.mbFlags = (enc.mbFlags & ~kCandidateTypeMask) | type;
  if (enc.exactRdo) {
    EstimateCandidateBits(enc, enc.mbFlags);
    enc.KeepCandidateTrial();
  }
  enc.lumaWork ^= 1;
  enc.chromaWork ^= 1;
}

template <typename Sample>
void Decide(MacroblockEncoder& enc) {
  enc.bestInterCost = kNoCost;
  enc.bestBits = kNoCost;
  enc.bestDist = kNoCost;
  enc.bestCost = kNoRdCost;
  enc.mbFlags &= ~kCandidateTypeMask;
  enc.lastCodedValid = 0;
  enc.codedChromaValid = 0;
  enc.interChromaOfLast = 0;
  enc.interChromaValid = 0;
  // Later macroblocks read these as search start and cost predictors: they never keep an earlier
  // picture's values (no inter candidate is searched yet, so there is no vector to keep).
  enc.curMbInfo->interCost = kNoCost >> (2 * enc.useSatdMetric);
  std::memset(enc.curMbInfo->mv16x16, 0, sizeof(enc.curMbInfo->mv16x16));

  if (enc.skipPicture) {
    // Skipped pictures: every macroblock without comparison, skipped in P and B slices.
    if (enc.interSlice && enc.refLists[0] && (!enc.bSlice || enc.refLists[1])) {
      CodeSkipOf<Sample>(enc);
      enc.curMbInfo->interCost = 0;
    } else {
      CodeIntraMacroblock<Sample>(enc);
    }
    enc.bestBits = 0;
    enc.lumaWork ^= 1;
    enc.chromaWork ^= 1;
    return;
  }

  // Inter candidates: the skip or direct motion (coded as P_Skip or P_L0_16x16, B_Skip or
  // B_Direct_16x16), then the searched 16x16 vectors of each list and, in B slices, both lists together.
  // Partitions are not decided yet.
  if (enc.interSlice && !enc.forcedIntra && enc.refLists[0]) {
    enc.compensation = CompensationContextOf(enc, Samples<Sample>::kHigh);
    if (enc.searchTables) SetMotionSearchQp(&enc.motionSearch, enc.qp, static_cast<int32_t>(enc.fieldFlag));
    std::memset(enc.partitionCosts, 0xff, sizeof(enc.partitionCosts));
    std::memset(enc.partitionRefs, 0xff, sizeof(enc.partitionRefs));
    enc.mvState.neighbourInterCost = kNoCost;
    ResetHalfPelCaches(enc.subPel);
    std::memset(enc.biMetricsAdded, 0, sizeof(enc.biMetricsAdded));
    if (enc.fastInterDecision) {
      // One 16x16 candidate and at most one partitioning, each chosen by metric cost.
      const int r = SearchInter16x16Of<Sample>(enc);
      if (r >= 0) CodeInterCandidate<Sample>(enc, r == 1);
      if (r >= 0 && enc.searchTables && enc.subBlockMode > 0 && enc.BestLuma().record.codedFlags != 0 &&
          !SkipPartitionSearch(enc) && SearchSubPartitionsOf<Sample>(enc, 4))
        CodeInterCandidate<Sample>(enc, false);
    } else if (EvaluateSkipOf<Sample>(enc)) {
      CodeInterCandidate<Sample>(enc, true);
    }
    if (!enc.fastInterDecision && 4 * static_cast<int64_t>(enc.lambdaRate6) <= enc.bestCost &&
        PrepareListSearch(enc)) {
      if (EvaluateListCandidateOf<Sample>(enc, 0)) CodeInterCandidate<Sample>(enc, false);
      if (enc.bSlice) {
        if (EvaluateListCandidateOf<Sample>(enc, 1)) CodeInterCandidate<Sample>(enc, false);
        if (EvaluateBiPredictionOf<Sample>(enc)) CodeInterCandidate<Sample>(enc, false);
      }
      // Partitionings: 8x8 (with sub-block mode 2 and above), 8x16, 16x8.
      if (enc.subBlockMode > 0 && enc.lambdaRate6 <= enc.bestCost && !SkipPartitionSearch(enc)) {
        for (int kind = enc.subBlockMode >= 2 ? 3 : 2; kind >= 1; --kind)
          if (SearchInterPartitionsOf<Sample>(enc, kind)) CodeInterCandidate<Sample>(enc, false);
      }
    }
  }
  enc.curMbInfo->interCost = enc.bestInterCost >> (2 * enc.useSatdMetric);

  const bool ambiguousLeft = enc.ambiguousLeft != 0;
  // The fast intra decision tries no intra candidate once the best one costs fewer than
  // max(2 x chroma bits, 6) bits; below 6 that holds whatever the chroma analysis would find, so it is
  // not run.
  const bool intraRuledOut = enc.fastIntraDecision && enc.bestBits < 6;
  bool tryIntra = enc.forcedIntra || (!intraRuledOut && (!ambiguousLeft || enc.bestBits == kNoCost) &&
                                      ShouldTryIntra<Sample>(enc));
  if (tryIntra) {
    int64_t c = 0;
    int64_t dc = 0;
    if (enc.chromaFormat == 1 || enc.chromaFormat == 2) {
      const IntraChromaTables tables(enc);
      AnalyseChromaOf<Sample>(enc);
      c = enc.exactRdo ? 0 : EstimateChromaBits(enc, enc.WorkChroma(), true);
      dc = ChromaDistortion<Sample>(enc);
      TryDropChromaResidual<Sample>(enc, c, dc, true);
    }
    auto bestHasCoefficients = [&] { return enc.BestLuma().record.codedFlags != 0; };
    bool stop = enc.fastIntraDecision && enc.bestBits < std::max<int64_t>(2 * c, 6);
    enc.intraBoundBase = enc.lambdaRate * c + 16 * dc;
    if (!stop && (enc.modeMask & kModeIntra16x16)) {
      if (Analyse<Sample>(enc, 16)) {
        const int r = RdCost<Sample>(enc, MB_INTRA_16X16, 24, c, dc);
        const NeighbourRef& a = enc.mvState.neighbourA[0];
        const NeighbourRef& b = enc.mvState.neighbourB[0];
        constexpr uint32_t kInterTypes = 0x78;
        if (enc.fastIntraDecision && r == 0 && a.available && b.available && (a.mb->mbFlags & kInterTypes) &&
            (b.mb->mbFlags & kInterTypes))
          stop = true;
      }
    }
    if (!stop && (enc.modeMask & kModeIntra8x8) && enc.pps->transform_8x8_mode_flag &&
        (!enc.fastIntraDecision || enc.sliceType == kSliceI || enc.bestBits == kNoCost ||
         bestHasCoefficients())) {
      if (Analyse<Sample>(enc, 8)) RdCost<Sample>(enc, MB_INTRA_NXN | MB_TRANSFORM_8X8, 32, c, dc);
    }
    if (!stop && (enc.modeMask & kModeIntra4x4) &&
        (!enc.fastIntraDecision || enc.bestBits == kNoCost || bestHasCoefficients())) {
      if (Analyse<Sample>(enc, 4)) RdCost<Sample>(enc, MB_INTRA_NXN, 32, c, dc);
    }
    enc.intraBoundBase = INT64_MAX;
    if (enc.mbFlags & MB_INTRA_ANY) enc.chromaWork ^= 1;
  }

  if (enc.bestBits == kNoCost) {
    // No candidate was coded (every kind disabled or refused): the records at the work indices hold
    // nothing valid, so code a plain intra macroblock rather than pack stale data.
    CodeFallbackIntra<Sample>(enc);
  }
  if (enc.mbFlags & (MB_INTER | MB_INTER_8X8 | MB_SKIP | MB_DIRECT)) {
    // A later candidate may have replaced the motion of the one decided.
    std::memcpy(enc.motion, enc.bestCandidateMotion, sizeof(enc.motion));
    std::memcpy(enc.motionPredictors, enc.bestCandidatePredictors, sizeof(enc.motionPredictors));
    enc.partitionMode = enc.bestPartitionMode;
  }
  enc.lumaWork ^= 1;
  enc.chromaWork ^= 1;
}

// CAVLC below the High profiles limits level_prefix to 15 (9.2.2.1): the decided macroblock is counted
// once more and a longer code counts as an overshoot of the size limit.
bool NeedsLongLevelPrefix(MacroblockEncoder& enc) {
  if (enc.pps->entropy_coding_mode_flag || enc.sps->profile_idc >= 100) return false;
  const MacroblockDecision decision =
      DecisionOf(enc, enc.luma[enc.lumaWork], enc.chroma[enc.chromaWork], enc.mbFlags);
  PackCandidateInfo(decision, enc.packing, *enc.curMbInfo);
  if (enc.sps->HighBitDepth())
    PackCandidateCoefficientsHigh(decision, enc.packing, *enc.curMbInfo, enc.scratchCoefficients);
  else
    PackCandidateCoefficients(decision, enc.packing, *enc.curMbInfo, enc.scratchCoefficients);
  EntropyWriterContext count = enc.estWriter;
  count.currentRecord = enc.curMbInfo;
  count.coefficientReader = enc.scratchCoefficients;
  CountCavlcMacroblockBits(count);
  return count.maxLevelPrefix > 15;
}

template <typename Sample>
void Code(MacroblockEncoder* enc, int address, int64_t limit) {
  StartMacroblock(enc, address);
  Decide<Sample>(*enc);
  // Size-limit re-decision (a level the profile cannot code counts as an overshoot too).
  while (enc->bestBits > limit || NeedsLongLevelPrefix(*enc)) {
    if (enc->skipPicture || enc->qp > 50) break;
    const int64_t bits = enc->bestBits;
    const int step = bits > 9 * limit / 8 ? 8 : bits > 33 * limit / 32 ? 3 : 1;
    SetMacroblockQp(enc, std::min(enc->qp + step, 51));
    Decide<Sample>(*enc);
  }
  if constexpr (Samples<Sample>::kHigh)
    FinishMacroblockHigh(enc);
  else
    FinishMacroblock(enc);
  const MacroblockDecision decision =
      DecisionOf(*enc, enc->luma[enc->lumaWork], enc->chroma[enc->chromaWork], enc->mbFlags);
  PackMacroblockInfo(decision, enc->packing, *enc->curMbInfo, enc->motionStoreEntry);
  if constexpr (Samples<Sample>::kHigh)
    enc->coeffOut = PackMacroblockCoefficientsHigh(decision, enc->packing, *enc->curMbInfo, enc->coeffOut);
  else
    enc->coeffOut = PackMacroblockCoefficients(decision, enc->packing, *enc->curMbInfo, enc->coeffOut);
}

}  // namespace

int ComputeCandidateRdCost(MacroblockEncoder& enc, uint32_t type, int closeness, int64_t c, int64_t dc) {
  return RdCost<uint8_t>(enc, type, closeness, c, dc);
}
int ComputeCandidateRdCostHigh(MacroblockEncoder& enc, uint32_t type, int closeness, int64_t c, int64_t dc) {
  return RdCost<uint16_t>(enc, type, closeness, c, dc);
}

void CodeSkipMacroblock(MacroblockEncoder& enc) {
  CodeSkipOf<uint8_t>(enc);
}
void CodeSkipMacroblockHigh(MacroblockEncoder& enc) {
  CodeSkipOf<uint16_t>(enc);
}

void DecideMacroblockMode(MacroblockEncoder& enc) {
  Decide<uint8_t>(enc);
}
void DecideMacroblockModeHigh(MacroblockEncoder& enc) {
  Decide<uint16_t>(enc);
}

void CodeMacroblock(MacroblockEncoder* enc, int address, int64_t mbBitLimit) {
  Code<uint8_t>(enc, address, mbBitLimit);
}
void CodeMacroblockHigh(MacroblockEncoder* enc, int address, int64_t mbBitLimit) {
  Code<uint16_t>(enc, address, mbBitLimit);
}

}  // namespace tvh
