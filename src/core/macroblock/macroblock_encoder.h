// The per-worker macroblock coding context.
//
// Every macroblock row worker owns one `MacroblockEncoder` and codes its macroblocks on it without a
// lock: the stream and picture fields are set once per slice, the per-macroblock fields by
// StartMacroblock and SetMacroblockQp, and the candidate records are reused as buffers from one
// macroblock to the next. Neighbouring records and samples of earlier macroblocks are read only behind
// the row wavefront.
//
// Candidate records come in pairs with a work index: the record at the work index is being filled, the
// other one holds the best candidate so far, and keeping a candidate flips the index.
//
// Samples: one encoder serves 8-bit and 16-bit sample storage. The 8-bit path uses the `uint8_t`
// buffers and the 16-bit path (`...High` routines) the `uint16_t` twins; which one runs is chosen per
// slice from the bit depths.
#pragma once

#include <cstdint>

#include "core/entropy/cabac_contexts.h"
#include "core/entropy/entropy_writer_context.h"
#include "core/entropy/macroblock_packing.h"
#include "core/macroblock/motion_compensation.h"
#include "core/macroblock/motion_prediction.h"
#include "core/macroblock/motion_search.h"
#include "core/macroblock/motion_subpel.h"
#include "core/transform/denoise.h"
#include "core/transform/intra_pred.h"
#include "core/transform/quant_tables.h"
#include "core/transform/residual.h"
#include "dispatch/dispatcher.h"
#include "h264/parameter_sets.h"
#include "model/macroblock_info.h"
#include "model/working_settings.h"

namespace tvh {

// Costs: 0x0fffffff stands for "no candidate" in distortions, metric costs and bit counts, and
// 0x3fffffff for the best rate-distortion cost before the first candidate.
inline constexpr int32_t kNoCost = 0x0fffffff;
inline constexpr int32_t kNoRdCost = 0x3fffffff;

// The candidate type bits of `mbFlags` that a candidate replaces.
inline constexpr uint32_t kCandidateTypeMask = 0x27f;

// Bits of `modeMask`: Intra 16x16 at bit 0 with its modes at 1 + m, Intra 8x8 at bit 5 with its
// modes at 6 + m, Intra 4x4 at bit 15 with its modes at 16 + m, I_PCM at bit 25.
inline constexpr uint32_t kModeIntra16x16 = 1u << 0;
inline constexpr uint32_t kModeIntra8x8 = 1u << 5;
inline constexpr uint32_t kModeIntra4x4 = 1u << 15;
inline constexpr uint32_t kModePcm = 1u << 25;
uint32_t BuildModeMask(int32_t intra16x16, int32_t intra8x8, int32_t intra4x4, int32_t pcm);

// Neighbouring blocks are described by `NeighbourRef` of the motion-vector prediction, which reads the
// same tables: the macroblock holding the block, whether it is available, the block's position in it,
// whether it is intra coded and whether intra prediction may use it.

// One luma candidate with its buffers. `record` points into the buffers of its own depth.
struct alignas(64) LumaCandidate {
  alignas(64) int16_t levels[768];
  alignas(64) int16_t dcLevels[16];
  alignas(64) uint8_t reconstruction[256];
  alignas(64) uint16_t reconstruction16[256];
  transform::LumaResidualRecord record;
  IntraModePair intraModes[16];
  int32_t intra16x16PredMode;
};

// One chroma candidate (Cb and Cr), blocks packed with stride 8, 8 or 16 rows.
struct alignas(64) ChromaCandidate {
  alignas(64) int16_t levels[2][16 * 8];
  alignas(64) int16_t dcLevels[2][16];
  alignas(64) uint8_t reconstruction[2][128];
  alignas(64) uint16_t reconstruction16[2][128];
  transform::ChromaResidualRecord record;
  int32_t chromaPredMode;
};

// Where a slice's pictures live: planes of the picture being coded, already offset and strided for the
// structure (a field picture's plane starts at its parity line and steps two frame lines).
template <typename Sample>
struct PicturePlanes {
  const Sample* source[3] = {};
  Sample* reconstruction[3] = {};
  int32_t sourceStride[3] = {};
  int32_t reconStride[3] = {};
};

// The stream's parameter sets, settings, kernels and tables that a slice is coded with: set per picture
// on its slices and handed to each row worker's encoder with the slice.
struct SliceCodingTools {
  const SeqParameterSetRecord* sps = nullptr;
  const PicParameterSetRecord* pps = nullptr;
  const WorkingSettings* settings = nullptr;
  const transform::IntraPredKernels* intraKernels = nullptr;
  const transform::ResidualKernels* residualKernels = nullptr;
  const CSIMDDispatcher* dispatcher8 = nullptr;
  const CSIMDDispatcher_16bit* dispatcher16 = nullptr;
  const SubPelKernels* subPelKernels = nullptr;  // null: the refinement uses its reference kernels
  const transform::QuantTables* quantTables = nullptr;
  const transform::Denoiser* denoiser = nullptr;  // null: no source denoising
  const uint32_t* rateLambda = nullptr;           // per QP 0..51, the sequence's table
  // The sequence's code-length table of coefficient values (half-bits), centred, and its reach.
  const uint8_t* levelCostTable = nullptr;
  int32_t levelCostHalfRange = 0;
};

struct MacroblockEncoder : SliceCodingTools {
  // ---- Stream: set once per slice (the coding tools and what follows from them). ----
  uint32_t chromaFormat = 1;  // chroma_format_idc
  int32_t lumaMax = 255;
  int32_t chromaMax = 255;
  int32_t qpBdOffsetY = 0;
  int32_t qpBdOffsetC = 0;

  // ---- Picture and slice. ----
  MacroblockInfo* mbInfo = nullptr;  // the picture's records
  MacroblockMotionRecord* motionStore = nullptr;
  int32_t widthMbs = 0;
  int32_t heightMbs = 0;  // of the picture (a field picture's rows)
  uint32_t sliceType = kSliceI;
  uint32_t interSlice = 0;
  uint32_t bSlice = 0;
  uint32_t sliceIndex = 0;
  int32_t firstMbAddr = 0;  // of the slice: neighbours at lower addresses lie in other slices
  uint32_t referencePicture = 0;
  uint32_t fieldPicture = 0;
  uint32_t mbaffFrame = 0;
  uint32_t overRangeChroma = 0;  // chroma multipliers from the halved table
  uint32_t bottomFieldPicture = 0;
  int32_t deltaPicOrderCntBottom = 0;  // of the slice header (frames whose PPS sends it)
  // The planes of the macroblock being coded (a field macroblock of an MBAFF frame: its field's lines of
  // the frame) and, in MBAFF frames, the slice's frame planes they are derived from.
  PicturePlanes<uint8_t> planes8;
  PicturePlanes<uint16_t> planes16;
  PicturePlanes<uint8_t> framePlanes8;
  PicturePlanes<uint16_t> framePlanes16;
  // The look-ahead's luma plane of the picture (one of the two sample types), for the pair field decision.
  const uint8_t* lookaheadLuma8 = nullptr;
  const uint16_t* lookaheadLuma16 = nullptr;
  int32_t lookaheadStride = 0;  // samples
  int32_t lookaheadHeight = 0;
  // Reference pictures by refIdx per list (the structure of the slice), their identities (non-zero) and
  // the slice's explicit weights (null: none).
  const PictureRecord* const* refLists[2] = {};
  const uint32_t* refPicIds[2] = {};
  const PredictionWeights* weights[2] = {};
  // MBAFF frames: the lists of frame macroblocks (`refLists` then follows the macroblock's structure)
  // and of field macroblocks by parity (0 top, 1 bottom), with twice the frame lists' entries.
  const PictureRecord* const* frameRefLists[2] = {};
  const uint32_t* frameRefPicIds[2] = {};
  int32_t frameRefCount[2] = {};
  const PictureRecord* const* fieldRefLists[2][2] = {};
  const uint32_t* fieldRefPicIds[2][2] = {};

  // ---- Switches from the working settings. ----
  uint32_t modeMask = kModeIntra16x16 | kModeIntra4x4;
  uint32_t fastIntraDecision = 0;
  uint32_t useSatdMetric = 1;
  uint32_t exactRdo = 1;
  uint32_t forcedIntra = 0;
  // A picture at its coarsest coding: every macroblock of its P and B slices skipped, every one of its I
  // slices reconstructed from its intra prediction alone (PredictionOnly).
  uint32_t skipPicture = 0;
  uint32_t satdChroma = 0;  // chroma joins the metric of the sub-sample refinement
  uint32_t fastMrme = 0;    // the reference loop stops at a cost below the exit threshold
  uint32_t subBlockMode = 0;
  uint32_t fastInterDecision = 0;  // one 16x16 and one partitioned candidate, chosen by metric cost
  uint32_t fastSbme = 0;           // partition searches bounded by the best 16x16 candidate

  // ---- The macroblock being coded. ----
  int32_t mbAddr = 0;
  uint32_t fieldFlag = 0;
  int32_t lumaX = 0, lumaY = 0, chromaX = 0, chromaY = 0;
  int32_t lumaRow = 0, chromaRow = 0;  // lines of the plane the encoder works on
  MacroblockInfo* curMbInfo = nullptr;
  MacroblockMotionRecord* motionStoreEntry = nullptr;
  uint32_t mbFlags = 0;
  // Intra prediction may use every left sample of rows 0-7 (index 0) and rows 8-15 (index 1) of the
  // macroblock (chroma: of its upper and lower half). In MBAFF frames the two halves can lie in different
  // macroblocks of the left pair, and a frame macroblock beside a field pair takes its rows from both.
  uint8_t leftIntraUsable[2] = {};
  // With constrained intra prediction beside an MBAFF pair of the other frame/field coding that holds
  // one intra and one inter macroblock, the left samples of a block (and its corner) can come from both
  // macroblocks of that pair, and decoders disagree on whose availability counts. Mode decision then
  // tries intra candidates only where it must (forced intra, no inter candidate), without Intra 8x8
  // (whose reference filter reads every block's corner) and without the Intra 4x4 modes through the
  // corners of the left column.
  uint32_t ambiguousLeft = 0;
  // The MBAFF pair rule: the bottom macroblock of a pair whose top macroblock was skipped may not be
  // skipped when a decoder would infer another field decoding flag for the pair.
  uint32_t skipForbidden = 0;

  // ---- QP and everything derived from it. ----
  int32_t qp = -1;
  int32_t lambdaSad = 1;
  int32_t lambdaMode = 1;
  int32_t lambdaSad64 = 64;
  int32_t thrInter = 0, thrInter2 = 0;
  int32_t thrEarly = 0, thrEarly2 = 0, thrEarly3 = 0;
  int32_t chromaLambdaShift = 0;
  int32_t lambdaRate = 1;
  int32_t lambdaRate6 = 6;
  transform::QuantParams quant4x4{};
  transform::QuantParams quant8x8{};
  transform::QuantParams quantCb{};
  transform::QuantParams quantCr{};

  // ---- Source copies (packed: luma stride 16, chroma stride 8). ----
  alignas(64) uint8_t srcLuma[256];
  alignas(64) uint8_t srcCb[128];
  alignas(64) uint8_t srcCr[128];
  alignas(64) uint16_t srcLuma16[256];
  alignas(64) uint16_t srcCb16[128];
  alignas(64) uint16_t srcCr16[128];

  // ---- Neighbour samples of the current macroblock: index 0 is the corner. ----
  alignas(64) uint8_t topLuma8[1 + 32];
  alignas(64) uint8_t leftLuma8[1 + 16];
  alignas(64) uint8_t topChroma8[2][1 + 16];
  alignas(64) uint8_t leftChroma8[2][1 + 16];
  alignas(64) uint16_t topLuma16[1 + 32];
  alignas(64) uint16_t leftLuma16[1 + 16];
  alignas(64) uint16_t topChroma16[2][1 + 16];
  alignas(64) uint16_t leftChroma16[2][1 + 16];

  // ---- Prediction slots. ----
  alignas(64) uint8_t predLuma8[2][256];
  alignas(64) uint8_t predChroma8[2][2][128];
  alignas(64) uint16_t predLuma16[2][256];
  alignas(64) uint16_t predChroma16[2][2][128];

  // ---- Candidate records. ----
  LumaCandidate luma[2];
  ChromaCandidate chroma[2];
  int32_t lumaWork = 0;
  int32_t chromaWork = 0;
  int32_t intra16x16PredMode = 2;
  int32_t chromaPredMode = 0;
  // Inter prediction: motion-vector prediction state, active references per list, the luma prediction
  // (and a second list's) and the chroma predictions of two candidates.
  MotionPredictionState mvState;  // its block neighbours are filled at macroblock start
  // What motion compensation reads of the macroblock, taken when its inter candidates start.
  MotionCompensationContext compensation;
  int32_t refCount[2] = {1, 0};
  int32_t ownSideRefCount[2] = {};  // leading references with search start points of their own
  uint32_t list1Swapped = 0;        // the first two entries of list 1 are exchanged
  uint32_t pictureClass = 0;        // the picture's weighting class; 2 takes no grain terms
  alignas(64) uint8_t interPred8[512];
  alignas(64) uint16_t interPred16[512];
  alignas(64) uint8_t interChroma8[2][2][128];
  alignas(64) uint16_t interChroma16[2][2][128];
  // The motion of the inter candidate being coded ([list][quadrant]) and what it is coded against; the
  // best inter candidate's are kept beside them and return when the decision ends on it.
  MotionRecord motion[2][4] = {};
  MotionRecord motionPredictors[2][4] = {};
  MotionRecord bestCandidateMotion[2][4] = {};
  MotionRecord bestCandidatePredictors[2][4] = {};
  int32_t partitionMode = 0;  // of the candidate being coded: 0 16x16, 1 16x8, 2 8x16, 3 8x8
  int32_t bestPartitionMode = 0;
  // Candidates of one decision often share their motion (the skip vector found again by the search).
  // The last coded candidate: its motion, predictors and kind, whether chroma candidate
  // `codedChromaIndex` still holds its chroma with the bits and distortion it was priced with, and
  // what its two luma transforms returned (0 8x8, 1 4x4; 0 also when not run). The inter buffers'
  // chroma slot 0 holds the prediction of that candidate while `interChromaOfLast`, else of
  // `interChromaMotion` while `interChromaValid`. A decision starts with none of them.
  MotionRecord lastCodedMotion[2][4] = {};
  MotionRecord lastCodedPredictors[2][4] = {};
  int32_t lastCodedPartitionMode = 0;
  uint32_t lastCodedSkipCapable = 0;
  uint32_t lastCodedValid = 0;
  uint32_t codedChromaValid = 0;
  int32_t codedChromaIndex = 0;
  int64_t codedChromaBits = 0;
  int64_t codedChromaDistortion = 0;
  uint32_t codedLumaResult[2] = {};
  uint32_t interChromaOfLast = 0;
  uint32_t interChromaValid = 0;
  MotionRecord interChromaMotion[2][4] = {};
  // The searched motion. `searchTables` null: the slice has no motion search, only the skip candidate.
  const MotionSearchTables* searchTables = nullptr;
  MotionSearchContext motionSearch;
  SubPelContext subPel;
  SubPelMetricCache subPelMetrics;  // the refinement's metrics of the macroblock's candidates
  alignas(64) uint8_t halfPelPlanes8[2][kHalfPelPlaneRows * kHalfPelPlaneStride];
  alignas(64) uint16_t halfPelPlanes16[2][kHalfPelPlaneRows * kHalfPelPlaneStride];
  // Per list the best motion of the partition being searched (full samples after the integer search,
  // quarter samples after refinement) with its metric distortion and motion rate.
  MotionRecord bestMotion[2] = {};
  SubPelCost bestMotionCost[2] = {};
  // Per list the least integer-search distortions: 16x16, upper and lower 16x8, left and right 8x16,
  // the four 8x8 quadrants; and the reference index of each but the 16x16 one.
  uint16_t partitionCosts[2][9] = {};
  int32_t partitionRefs[2][8] = {};
  // Per list the searched 16x16 prediction (stride 16), weighted and before explicit weighting.
  alignas(64) uint8_t listPred8[2][256];
  alignas(64) uint8_t listPlain8[2][256];
  alignas(64) uint16_t listPred16[2][256];
  alignas(64) uint16_t listPlain16[2][256];
  alignas(64) uint8_t biPred8[256];  // the bi-prediction of the partitions that take it
  alignas(64) uint16_t biPred16[256];
  // The SATDs of the unweighted bi-predictions measured in this decision, by quadrant: both lists'
  // motion (vector and index), the luma SATD there and, once measured, each chroma component's. A
  // decision starts with none.
  struct BiMetricEntry {
    uint64_t motion[2];
    uint32_t luma;
    uint32_t chroma[2];
    uint32_t withChroma;
  };
  static constexpr int kBiMetricWays = 4;
  BiMetricEntry biMetrics[4][kBiMetricWays] = {};
  uint32_t biMetricsAdded[4] = {};  // entries made in the decision, the latest kBiMetricWays kept

  // ---- Decision state. ----
  // While mode decision compares intra candidates: the part of a candidate's cost that its
  // luma distortion does not give (lambdaRate x chroma bits + 16 x chroma distortion). A candidate costs
  // at least min(this + 16 x its luma SSE, kNoCost) + lambdaRate6, and under the fast estimate at least
  // min(this + lambdaRate x its type bits + 16 x its luma SSE, kNoCost), so the analysis stops once
  // either reaches bestCost. INT64_MAX elsewhere: the analysis runs to the end.
  int64_t intraBoundBase = INT64_MAX;
  int32_t bestCost = kNoRdCost;
  int64_t bestBits = kNoCost;
  int64_t bestDist = kNoCost;
  int32_t bestInterCost = kNoCost;

  // ---- Exact bit estimation: the running state after the previous macroblock, and two trial slots
  // that hold a candidate's working copy and the state after the best candidate so far. A candidate
  // that becomes the best hands its slot over (`KeepCandidateTrial`) instead of copying its state. A
  // slot's states are valid within its span only: the candidate's estimate copies, reads and changes no
  // others, and the running state takes that span back from the decided candidate. ----
  struct TrialState {
    CabacContextArray contexts;
    CabacContextArray::Span span;
    EntropyWriterContext writer;
  };
  EntropyWriterContext estWriter;
  CabacContextArray runningContexts;
  TrialState trials[2];
  uint32_t bestTrial = 1;
  TrialState& CandidateTrial() { return trials[bestTrial ^ 1]; }
  TrialState& BestTrial() { return trials[bestTrial]; }
  void KeepCandidateTrial() { bestTrial ^= 1; }
  alignas(64) int16_t scratchCoefficients[kMaxCoefficientValuesPerMb + kPackingOverrun];
  PackingParams packing;

  // The coefficient store position of the decided macroblock.
  int16_t* coeffOut = nullptr;

  LumaCandidate& WorkLuma() { return luma[lumaWork]; }
  LumaCandidate& BestLuma() { return luma[lumaWork ^ 1]; }
  ChromaCandidate& WorkChroma() { return chroma[chromaWork]; }
  ChromaCandidate& BestChroma() { return chroma[chromaWork ^ 1]; }
  // Intra candidates code no residual: the macroblock is its prediction, without levels.
  bool PredictionOnly() const { return skipPicture != 0 && interSlice == 0; }
};

// Binds the candidate records' pointers to the encoder's buffers; once after the encoder is made.
void InitMacroblockEncoder(MacroblockEncoder* enc);

// Lambda tables by max(QP - 12, 0).
extern const int32_t kLambdaSadTable[40];
extern const int32_t kLambdaSatdTable[40];

void StartMacroblock(MacroblockEncoder* enc, int address);
// Asks for what macroblock `column` of the row above `row` (progressive frames and field pictures) holds
// for the row below: its record up to the deblocking fields and its bottom reconstructed samples. Only for
// a finished macroblock, which another worker may have written.
void PrefetchUpperMacroblock(const MacroblockEncoder& enc, int row, int column);
// The black-level clamp of a packed 16x16 luma source block: with `level` above 16 (x scale), dark
// samples become black: all of them below 30 (x scale), above that only those with at least four dark
// neighbours, so that thin dark detail survives.
void ClampBlackLevel(uint8_t block[256], int level);
void ClampBlackLevelHigh(uint16_t block[256], int level, int scale);
void DenoiseMacroblockSource(MacroblockEncoder* enc);
// The lambdas, thresholds and quantiser records of QP `qp` (0..51).
void SetMacroblockQpRecords(MacroblockEncoder* enc, int qp);
// Sets up QP `q` (clipped to 0..51; 0 with the transform bypass) unless it is the current one, as it is
// for most macroblocks: that check alone stays at the caller.
inline void SetMacroblockQp(MacroblockEncoder* enc, int q) {
  const int qp = q < 0 || enc->sps->qpprime_y_zero_transform_bypass_flag ? 0 : (q < 51 ? q : 51);
  if (qp != enc->qp) SetMacroblockQpRecords(enc, qp);
}
void FinishMacroblock(MacroblockEncoder* enc);
void FinishMacroblockHigh(MacroblockEncoder* enc);

// MBAFF frames: 1 when the pair whose top macroblock is `address` is to be coded as two field
// macroblocks (its frame lines differ more than its field lines), else 0; also stored in `fieldFlag`.
int DecidePairFieldCoding(MacroblockEncoder* enc, int address);

void DecideMacroblockMode(MacroblockEncoder& enc);
void DecideMacroblockModeHigh(MacroblockEncoder& enc);

uint32_t AnalyseIntra16x16(MacroblockEncoder* enc);
uint32_t AnalyseIntra16x16High(MacroblockEncoder* enc);
uint32_t AnalyseIntra8x8(MacroblockEncoder* enc);
uint32_t AnalyseIntra8x8High(MacroblockEncoder* enc);
uint32_t AnalyseIntra4x4(MacroblockEncoder* enc);
// The fused route of AnalyseIntra4x4 (8-bit, a fused search in the kernel table, by the SAD or SATD
// metric); the same result.
uint32_t SearchIntra4x4Sad(MacroblockEncoder* enc);
uint32_t AnalyseIntra4x4High(MacroblockEncoder* enc);
void AnalyseChroma420(MacroblockEncoder* enc);
void AnalyseChroma422(MacroblockEncoder* enc);
void AnalyseChroma420High(MacroblockEncoder* enc);
void AnalyseChroma422High(MacroblockEncoder* enc);

void ChromaDcValues420(const uint8_t* top, const uint8_t* left, uint8_t dc[4], bool topAvailable,
                       bool leftAvailable);
void ChromaDcValues422(const uint8_t* top, const uint8_t* left, uint8_t dc[8], bool topAvailable,
                       bool leftAvailable);
void ChromaDcValues420High(const uint16_t* top, const uint16_t* left, uint16_t dc[4], bool topAvailable,
                           bool leftAvailable);
void ChromaDcValues422High(const uint16_t* top, const uint16_t* left, uint16_t dc[8], bool topAvailable,
                           bool leftAvailable, int maximum);

// Codes the macroblock as P_Skip or B_Skip with zero motion from reference 0 of each list used, without
// comparison: the coding of skipped pictures.
void CodeSkipMacroblock(MacroblockEncoder& enc);
void CodeSkipMacroblockHigh(MacroblockEncoder& enc);

// Prices the work candidate of type `type` (J = 16 D + lambdaRate x bits); 1 when it became the best,
// or when (closeness x J) / 32 is below the best cost.
int ComputeCandidateRdCost(MacroblockEncoder& enc, uint32_t type, int closeness, int64_t chromaBits,
                           int64_t chromaDistortion);
int ComputeCandidateRdCostHigh(MacroblockEncoder& enc, uint32_t type, int closeness, int64_t chromaBits,
                               int64_t chromaDistortion);
// The exact estimate of the work candidate as type `type`; at or above `costLimit` (1/65536 bit) it may
// stop early and return any figure of at least that cost.
int64_t EstimateCandidateBits(MacroblockEncoder& enc, uint32_t type, uint64_t costLimit = UINT64_MAX);
// The type and prediction-mode part of the fast code-length estimate, in half-bits, for a candidate of
// type `t` (with the macroblock's other flags) whose Intra NxN blocks choose `mismatches` modes other
// than the predicted one. The fast estimate adds only non-negative terms to it, so half of it is a
// floor of that estimate.
int64_t FastTypeHalfBits(const MacroblockEncoder& enc, uint32_t t, int mismatches);

// Start, decision with the size-limit re-decision, finish and packing of one macroblock.
void CodeMacroblock(MacroblockEncoder* enc, int address, int64_t mbBitLimit);
void CodeMacroblockHigh(MacroblockEncoder* enc, int address, int64_t mbBitLimit);

// Fills the packer's view of the decided candidate.
void DescribeDecision(MacroblockEncoder& enc, const LumaCandidate& luma, const ChromaCandidate& chroma,
                      uint32_t flags, MacroblockDecision* decision);

}  // namespace tvh
