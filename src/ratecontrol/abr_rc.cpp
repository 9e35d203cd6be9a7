// Average-bit-rate control: set-up, the clone copy and the small interface operations.
#include "ratecontrol/abr_rc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "ratecontrol/rc_math.h"

namespace tvh {

// Builds the controller's state for a stream, rebuilds it when the settings change and copies it
// between an object and its clones. Init resets the buffer model and the averages, lets InitModel
// set the starting values, then reads the statistics and plans the second pass. Reconfigure
// repeats the settings part between saving and restoring what belongs to the stream. InitCopy
// gives a clone its own plan array before CopyState fills it; the by-frame table and the
// statistics file stay shared, so ownership flags decide who frees and closes them.
double ABR_RC::QpToScale(double qp, int type) {
  return std::exp2((qp - 12) / 6) * kScaleFactor[type];
}
double ABR_RC::ScaleToQp(double scale) {
  return 12 + 6 * std::log2(scale / 0.65);
}
double ABR_RC::ComplexityTerm(double complexity) {
  // The floor of 10 keeps a flat picture from pulling the term towards zero. Twice the complexity
  // gives 2^0.6 = 1.52 times the term, or 3.6 QP if the term is taken as a scale.
  return std::pow(std::max(complexity, 10.0), 0.6);
}
double ABR_RC::PlanComplexityTerm(double complexity) {
  // The smaller power makes the plan react less to complexity: 32 gives 2 here but 8 in
  // ComplexityTerm.
  return std::pow(std::max(complexity, 10.0), 0.2);
}

ABR_RC::~ABR_RC() {
  // A clone holds the same handle with ownsStatFile_ false; closing one handle twice is undefined
  // behaviour.
  if (statFile_ != nullptr && ownsStatFile_) std::fclose(statFile_);
  statFile_ = nullptr;
  FreeArrays();
}

void ABR_RC::FreeArrays() {
  Free(plan_);
  // A clone only borrows this table, so the object it was copied from must outlive it.
  if (ownsByFrame_) Free(byFrame_);
  plan_ = nullptr;
  byFrame_ = nullptr;
}

void ABR_RC::Init(const RateControlSequence& sequence) {
  // The base goes first because the code below reads settings() and gopLength_ from it.
  RateControl::Init(sequence);
  const WorkingSettings& s = settings();
  hrd_ = HRD_State();
  hrd_.Init(sequence, s);

  std::fill(std::begin(lastScale_), std::end(lastScale_), 0.0);
  std::fill(std::begin(lookaheadCoef_), std::end(lookaheadCoef_), 0.0);
  std::fill(std::begin(minScale_), std::end(minScale_), 0.0);
  std::fill(std::begin(maxScale_), std::end(maxScale_), 0.0);
  complexityWeight_ = complexityMean_ = 0.0;
  pQpMean_ = 0.0;
  pQpCount_ = 0;
  std::fill(std::begin(lookaheadCoefCount_), std::end(lookaheadCoefCount_), 0u);
  std::fill(std::begin(typeComplexityMean_), std::end(typeComplexityMean_), 0);
  std::fill(std::begin(typeComplexityCount_), std::end(typeComplexityCount_), 0u);
  complexityBitsTotal_ = rateFactor_ = 0.0;
  lastIntraScale_ = lastPScale_ = 0.0;
  reencodeStop_ = 0;
  recordCount_ = planIndex_ = 0;
  planRefine_ = 0;
  coarsestPlan_ = firstPassFloor_ = belowFirstPass_ = false;
  firstPassMargin_ = planTotalBits_ = 0;
  bitsPerTick_ = 0.0;

  const double clockRate = SafeDivide(sequence.timeScale, sequence.numUnitsInTick);
  codingIndex_ = -1;
  firstPicture_ = 1;
  pass_ = std::clamp(s.rc.Pass, 0, 2);
  // Zero switches the factor off; any other value starts from 0.25, so 5 gives 0.25 + 0.15 = 0.4.
  intraFactor_ = s.rc.pulseReduction != 0 ? 0.25 + 0.03 * s.rc.pulseReduction : 0.0;

  // Integer division counts whole seconds only, and a missing HssRate gives 0, which makes
  // planWindow_ 0 as well.
  const int32_t bufferSeconds = s.rc.HssRate > 0 ? s.rc.CpbSize / s.rc.HssRate : 0;
  // One and a half buffer lengths in ticks: 50 ticks per second and 2 seconds give 50 * 2 * 3 / 2
  // = 150. The product is formed in double so that large settings saturate instead of overflowing.
  planWindow_ = SaturateToInt(static_cast<int32_t>(clockRate) * static_cast<double>(bufferSeconds) * 3.0) / 2;

  drainPercent_ = 10;
  maxRaisePercent_ = 300;
  lowerStepPercent_ = -20;
  complexityGatePercent_ = 10;
  lookaheadBitsPercent_ = 90;
  averagingWindow_ = 4;

  lookaheadCoefWindow_[kRcTypeI] = 4;
  if (gopLength_ != 0) {
    // The outer test avoids a division by zero. With a product of 500 and a GOP of 25, w is 20 and
    // the window becomes 10; below 10 the window stays at 4.
    const int32_t w = SaturateToInt(clockRate * s.EncodingBuffering) / gopLength_;
    if (w >= 10) lookaheadCoefWindow_[kRcTypeI] = static_cast<uint32_t>(w / 2);
  }
  lookaheadCoefWindow_[kRcTypeP] = lookaheadCoefWindow_[kRcTypeB] = lookaheadCoefWindow_[kRcTypeRefB] = 8;
  lookaheadCoefWindow_[kRcTypeSpecial] = 4;

  SetupStatFile();
  // Must follow the choice of pass_ and the buffer model's Init, since it branches on the one and
  // takes its rates from the other.
  InitModel();
  lastWrittenIndex_ = -1;

  if (pass_ == 2) {
    if (!ReadStatFile()) {
      // Without readable statistics, or without a plan made from them, the stream is coded as a
      // first pass instead of failing.
      pass_ = 1;
    } else {
      pass_ = PlanSecondPass() ? 2 : 1;
    }
  }
  if (pass_ != 2) recordCount_ = s.rc.StatRecordCount;

  // Neutral start for the single-pass terms: weights multiply by 1 and fractions add nothing until
  // a picture sets them.
  limiterWeight_ = bWeight_ = intraBoost_ = 1.0;
  boost_ = bThirdFraction_ = bIntraFraction_ = nextPThirdFraction_ = bTrend_ = nextPIntraFraction_ = 0.0;
  lastIntraComplexity_ = lookaheadBCount_ = closingPicture_ = 0;
  spentRatio_ = 0.0;
  nearPeak_ = 0;
  maxQpUnderflow_ = nextRefKind_ = 0;
}

void ABR_RC::Reconfigure(const RateControlSequence& sequence) {
  // The plan, the by-frame table and the statistics file belong to the stream, not to its settings.
  StatPlanEntry* plan = std::exchange(plan_, nullptr);
  // Taking the pointers out leaves null members behind, so the FreeArrays call below cannot
  // release the stream's data.
  StatFileRecord* byFrame = std::exchange(byFrame_, nullptr);
  const bool ownsByFrame = ownsByFrame_;
  std::FILE* file = std::exchange(statFile_, nullptr);
  const bool ownsFile = ownsStatFile_;
  const bool headerWritten = statHeaderWritten_;
  const int32_t pass = pass_, records = recordCount_, index = planIndex_, lastWritten = lastWrittenIndex_;
  const uint32_t refine = planRefine_;
  const bool coarsest = coarsestPlan_, heldAtFirstPass = firstPassFloor_, below = belowFirstPass_;
  const double margin = firstPassMargin_, planTotal = planTotalBits_;
  const double rateFactor = rateFactor_, complexityBits = complexityBitsTotal_;

  const HRD_State before = hrd_;
  const double coded = codedBits_, wanted = wantedBits_;
  const int32_t start = startTime_, time = pictureTime_, index0 = codingIndex_;
  const uint32_t started = pictureStarted_;
  RateControl::Init(sequence);
  hrd_ = HRD_State();
  hrd_.Init(sequence, settings());
  // Needs the model already set up with the new settings: a fresh HRD_State replaced the old one,
  // and only this call brings the running buffer state back.
  hrd_.CarryStateFrom(before);
  // Has to precede InitModel, which takes codedBits_ as the start of the new budget.
  codedBits_ = coded;
  wantedBits_ = wanted;
  pictureStarted_ = started;

  FreeArrays();
  plan_ = plan;
  byFrame_ = byFrame;
  ownsByFrame_ = ownsByFrame;
  if (statFile_ != nullptr && ownsStatFile_) std::fclose(statFile_);
  statFile_ = file;
  ownsStatFile_ = ownsFile;
  statHeaderWritten_ = headerWritten;
  // The running pass is kept even if the new settings name another, and InitModel depends on it.
  pass_ = pass;
  recordCount_ = records;
  planIndex_ = index;
  planRefine_ = refine;
  coarsestPlan_ = coarsest;
  firstPassFloor_ = heldAtFirstPass;
  belowFirstPass_ = below;
  firstPassMargin_ = margin;
  planTotalBits_ = planTotal;
  lastWrittenIndex_ = lastWritten;
  SetupStatFile();
  InitModel();
  // InitModel has just set startTime_ to -1 and, outside a second pass, cleared the totals, so
  // these values can only be put back after it.
  startTime_ = start;
  pictureTime_ = time;
  codingIndex_ = index0;
  // A factor that was never set must not replace the 1.0 that InitModel gives a single pass.
  if (rateFactor > 0) rateFactor_ = rateFactor;
  complexityBitsTotal_ = complexityBits;
}

void ABR_RC::InitModel() {
  startTime_ = -1;
  // Bits coded earlier stay in codedBits_, and this mark separates them from the budget that
  // starts now.
  budgetStartBits_ = codedBits_;
  const double clockRate = hrd_.GetClockRate();
  bitsPerTick_ = SafeDivide(hrd_.GetAvgBitrate(), clockRate);
  peakBitsPerTick_ = SafeDivide(hrd_.GetBitRate(), clockRate);

  const double gop = gopLength_;
  const double cpb = hrd_.GetCpbSize();
  auto larger = [](double a, double cpbShare) { return a > cpbShare ? a : cpbShare; };
  const double bitsI = larger(Clamp(gop, 2, 12) * bitsPerTick_ + 0.5, 0.15 * cpb);
  const double bitsP = larger(Clamp(gop - 2, 2, 6) * bitsPerTick_ + 0.5, 0.1 * cpb);
  typeFrameBits_[kRcTypeI] = SaturateToInt<uint32_t>(bitsI);
  typeFrameBits_[kRcTypeP] = SaturateToInt<uint32_t>(bitsP);
  const double p = typeFrameBits_[kRcTypeP];
  // B sizes follow the P size but never fall below 1.5 ticks' worth: 480,000 for P gives 336,000
  // here and 192,000 for plain B.
  typeFrameBits_[kRcTypeRefB] = SaturateToInt<uint32_t>(std::max(0.7 * p + 0.5, 1.5 * bitsPerTick_));
  typeFrameBits_[kRcTypeB] = SaturateToInt<uint32_t>(std::max(0.4 * p + 0.5, 1.5 * bitsPerTick_));
  typeFrameBits_[kRcTypeSpecial] = typeFrameBits_[kRcTypeP];

  for (int t = 0; t < kRcTypeCount; ++t) {
    // One QP range becomes a different scale range for each type, because the type's factor is
    // included.
    minScale_[t] = QpToScale(settings().rc.QuantMin, t);
    maxScale_[t] = QpToScale(settings().rc.QuantMax, t);
    modelCoef_[t] = 0.0;
    modelCoefCount_[t] = 0;
  }
  // A second pass keeps its averages and rate factor, so reconfiguring in the middle of it does
  // not restart them.
  if (pass_ != 2) {
    pQpMean_ = 0.0;
    pQpCount_ = 0;
    wantedBits_ = complexityBitsTotal_ = complexityWeight_ = complexityMean_ = 0.0;
    lastIntraScale_ = lastPScale_ = 0.0;
    rateFactor_ = 1.0;
  }
}

void ABR_RC::InitCopy(const RateControl& base) {
  const auto& source = static_cast<const ABR_RC&>(base);
  copyComplete_ = true;
  if (source.plan_ != nullptr && source.recordCount_ > 0) {
    // Comes before CopyState, which copies entries only into an array that already exists. If
    // allocation fails, the copy is skipped and CopyComplete() reports it.
    plan_ = static_cast<StatPlanEntry*>(AllocateZeroed(sizeof(StatPlanEntry) * source.recordCount_));
    copyComplete_ = copyComplete_ && plan_ != nullptr;
  }
  // The by-frame table never changes once loaded: the clone reads the main object's.
  byFrame_ = source.byFrame_;
  ownsByFrame_ = false;
  CopyState(source);
  // Follows CopyState so that the clone starts with no picture open, whatever the source was
  // doing.
  pictureStarted_ = 0;
}

void ABR_RC::CopyState(const RateControl& base) {
  RateControl::CopyState(base);
  const auto& source = static_cast<const ABR_RC&>(base);
  bitsPerTick_ = source.bitsPerTick_;
  peakBitsPerTick_ = source.peakBitsPerTick_;
  complexityWeight_ = source.complexityWeight_;
  complexityMean_ = source.complexityMean_;
  pass_ = source.pass_;
  averagingWindow_ = source.averagingWindow_;
  firstPicture_ = source.firstPicture_;
  intraFactor_ = source.intraFactor_;
  codingIndex_ = source.codingIndex_;
  pQpMean_ = source.pQpMean_;
  pQpCount_ = source.pQpCount_;
  lastIntraFrame_ = source.lastIntraFrame_;
  maxRaisePercent_ = source.maxRaisePercent_;
  lowerStepPercent_ = source.lowerStepPercent_;
  complexityGatePercent_ = source.complexityGatePercent_;
  drainPercent_ = source.drainPercent_;
  lookaheadBitsPercent_ = source.lookaheadBitsPercent_;
  complexityBitsTotal_ = source.complexityBitsTotal_;
  rateFactor_ = source.rateFactor_;
  reencodeStop_ = source.reencodeStop_;
  budgetStartBits_ = source.budgetStartBits_;

  // The statistics file is shared by reference: the copy may write through it but never closes it.
  writeStats_ = source.writeStats_;
  readName_ = source.readName_;
  writeName_ = source.writeName_;
  inputImage_ = source.inputImage_;
  inputImageSize_ = source.inputImageSize_;
  recordsToSkip_ = source.recordsToSkip_;
  recordLimit_ = source.recordLimit_;
  outputBuffer_ = source.outputBuffer_;
  outputSize_ = source.outputSize_;
  // An object that owns an open file keeps it, so copying a clone's state back does not cost the
  // owner its handle.
  if (statFile_ == nullptr || !ownsStatFile_) {
    statFile_ = source.statFile_;
    ownsStatFile_ = false;
  }
  statHeaderWritten_ = source.statHeaderWritten_;

  recordCount_ = source.recordCount_;
  planIndex_ = source.planIndex_;
  planWindow_ = source.planWindow_;
  planRefine_ = source.planRefine_;
  coarsestPlan_ = source.coarsestPlan_;
  firstPassFloor_ = source.firstPassFloor_;
  belowFirstPass_ = source.belowFirstPass_;
  firstPassMargin_ = source.firstPassMargin_;
  planTotalBits_ = source.planTotalBits_;
  boost_ = source.boost_;
  bThirdFraction_ = source.bThirdFraction_;
  bIntraFraction_ = source.bIntraFraction_;
  nextPThirdFraction_ = source.nextPThirdFraction_;
  bTrend_ = source.bTrend_;
  limiterWeight_ = source.limiterWeight_;
  bWeight_ = source.bWeight_;
  nextPIntraFraction_ = source.nextPIntraFraction_;
  lookaheadBCount_ = source.lookaheadBCount_;
  closingPicture_ = source.closingPicture_;
  spentRatio_ = source.spentRatio_;
  nearPeak_ = source.nearPeak_;
  intraBoost_ = source.intraBoost_;
  lastIntraScale_ = source.lastIntraScale_;
  lastPScale_ = source.lastPScale_;
  std::copy(std::begin(source.minScale_), std::end(source.minScale_), minScale_);
  std::copy(std::begin(source.maxScale_), std::end(source.maxScale_), maxScale_);
  std::copy(std::begin(source.lookaheadCoefCount_), std::end(source.lookaheadCoefCount_),
            lookaheadCoefCount_);
  std::copy(std::begin(source.typeComplexityMean_), std::end(source.typeComplexityMean_),
            typeComplexityMean_);
  std::copy(std::begin(source.typeComplexityCount_), std::end(source.typeComplexityCount_),
            typeComplexityCount_);
  std::copy(std::begin(source.lookaheadCoefWindow_), std::end(source.lookaheadCoefWindow_),
            lookaheadCoefWindow_);

  // The destination keeps its own arrays. Only entries from the current picture on can differ between
  // the two objects, so the copy starts there.
  if (recordCount_ > 0 && plan_ != nullptr && source.plan_ != nullptr && plan_ != source.plan_) {
    // recordCount_ already holds the source's count, so both arrays must have been allocated for
    // it. At entry 40 of 100, the last 60 are copied; an index at the end copies nothing.
    const int32_t from = std::clamp(planIndex_, 0, recordCount_);
    std::memcpy(plan_ + from, source.plan_ + from, sizeof(StatPlanEntry) * (recordCount_ - from));
  }
}

uint32_t ABR_RC::IsCbr() const {
  return settings().rc.RCMode == static_cast<int32_t>(RateControlMode::kCbr) ? 1 : 0;
}
uint32_t ABR_RC::IsVbr() const {
  return settings().rc.RCMode == static_cast<int32_t>(RateControlMode::kVbr) ? 1 : 0;
}

const StatFileRecord* ABR_RC::GetStatRecord(int32_t index) const {
  // Outside a second pass recordCount_ comes from the settings and says nothing about the table's
  // size, hence the test of pass_ first.
  if (pass_ < 2 || byFrame_ == nullptr || index < 0 || index >= recordCount_) return nullptr;
  return &byFrame_[index];
}

uint32_t ABR_RC::GetInitialCpbRemovalDelay(const RcPicture& picture) const {
  return hrd_.GetInitialCpbRemovalDelay(picture.removalDelay);
}

uint32_t ABR_RC::GetInitialCpbRemovalDelayOffset(const RcPicture& picture) const {
  return hrd_.GetInitialCpbRemovalDelayOffset(picture.removalDelay);
}

void ABR_RC::GetBufferLevels(uint32_t* atStart, uint32_t* atEnd) const {
  hrd_.GetBufferLevels(atStart, atEnd, settings().rc.CpbFullnessUnits);
}

void ABR_RC::Warn(const char* text) const {
  if (sequence().warn != nullptr) sequence().warn(sequence().warnContext, text);
}

double ABR_RC::ClampScale(double scale, int type) const {
  // The lower limit is tested first and wins if the two limits ever cross.
  if (minScale_[type] > scale) return minScale_[type];
  return std::min(maxScale_[type], scale);
}

int32_t ABR_RC::QpOfScale(double scale) const {
  // Adding 0.5 rounds to the nearest QP. ScaleToQp assumes the 0.65 factor, so the scale of
  // another type is read on the P picture's footing.
  return std::clamp(SaturateToInt(ScaleToQp(scale) + 0.5), settings().rc.QuantMin, settings().rc.QuantMax);
}

int32_t ABR_RC::FrameNumber() const {
  return static_cast<int32_t>(record_.displayIndex);
}

int32_t ABR_RC::MacroblocksOfPicture() const {
  const int32_t mbs = static_cast<int32_t>(picSizeInMbs_);
  // A field covers half the macroblocks: 8,160 in a frame are 4,080 in a field.
  return (record_.flags & kRcFlagFrame) ? mbs : mbs / 2;
}

}  // namespace tvh
