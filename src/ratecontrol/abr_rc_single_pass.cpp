// Average-bit-rate control: the picture start and the single-pass scale model.
#include <algorithm>
#include <cmath>
#include <limits>

#include "ratecontrol/abr_rc.h"
#include "ratecontrol/rc_math.h"

namespace tvh {
namespace {

bool IsBType(int type) {
  return type == kRcTypeB || type == kRcTypeRefB;
}

}  // namespace

int32_t ABR_RC::StartPicture(RcPicture& picture, uint32_t replay, double value) {
  RateControl::StartPicture(picture, replay, value);
  codingIndex_ = picture.codingIndex;
  const bool frameOrFirstField = picture.flags & (kRcFlagFrame | kRcFlagFirstField);
  if (pass_ != 2 && frameOrFirstField) pictureComplexity_ = picture.complexity[0];
  planIndex_ = picture.codingIndex >> (picture.flags & kRcFlagFrame);

  if (pass_ == 2 && planIndex_ >= recordCount_) {
    // The plan is exhausted: the rest of the stream is coded with the single-pass model.
    pass_ = 1;
    recordCount_ = 0;
    InitModel();
  }
  if (startTime_ == -1 && pass_ != 2) SetInitialScale();
  if (startTime_ < 0 && !IsBType(picture.type)) startTime_ = pictureTime_;
  DecidePictureQp(picture, replay);
  return static_cast<int32_t>(record_.qp);
}

void ABR_RC::SetInitialScale() {
  double q;
  if (settings().rc.FirstQP > 0) {
    q = settings().rc.FirstQP;
  } else {
    const double g = gopLength_;
    const double x = g * bitsPerTick_ * 100000 / ((3 + g) * (pictureComplexity_ + 1.0));
    q = 34 - 0.25 * std::sqrt(x);
  }
  q = Clamp(q, 10, 45);
  for (int t = 0; t < kRcTypeCount; ++t) lastScale_[t] = QpToScale(q, t);
  pictureScale_ = lastScale_[kRcTypeI];
}

void ABR_RC::DecidePictureQp(const RcPicture& picture, uint32_t replay) {
  const int t = std::clamp(picture.type, 0, kRcTypeCount - 1);
  double scale;
  if (replay) {
    if (pass_ == 2) planIndex_ = picture.codingIndex >> (picture.flags & kRcFlagFrame);
    scale = 0.65 * std::exp2((SaturateToInt(picture.callerQp + 0.5) - 12) / 6.0);
  } else {
    reencodeStop_ = 0;
    scale = pass_ == 2 ? SecondPassScale(picture) : SinglePassScale(picture);
  }
  scale = ClampScale(scale, t);
  pictureScale_ = lastScale_[t] = scale;
  // The coarsest scale of an I picture stands for a QP below QuantMax (its type factor is the smallest);
  // a plan at the coarsest coding codes every picture at QuantMax.
  const bool coarsest = pass_ == 2 && coarsestPlan_ && !replay;
  record_.qp = static_cast<uint32_t>(coarsest ? settings().rc.QuantMax : QpOfScale(scale));
}

double ABR_RC::Surplus() const {
  return codedBits_ - budgetStartBits_ - static_cast<double>(pictureTime_ - startTime_) * bitsPerTick_;
}

// codedBits against the budget at `bitsPerTick` since the start of the stream. The first picture sits at
// tick 0, where the ratio is undefined: every comparison with it then takes its other branch.
double ABR_RC::SpentRatio(double bitsPerTick) const {
  if (pictureTime_ == 0 || bitsPerTick == 0) return std::numeric_limits<double>::quiet_NaN();
  return codedBits_ / bitsPerTick / pictureTime_;
}

ABR_RC::SinglePassTerms ABR_RC::TermsOf(const RcPicture& picture) const {
  SinglePassTerms terms;
  terms.type = std::clamp(picture.type, 0, kRcTypeCount - 1);
  terms.prev = lastScale_[terms.type];
  terms.surplus = Surplus();
  const double cpb = hrd_.GetCpbSize();
  const double avgBitrate = hrd_.GetAvgBitrate();
  terms.bufRef = hrd_.IsEnabled() ? std::min(cpb, 1.3 * avgBitrate) : 3 * avgBitrate;
  terms.fullnessRatio = hrd_.GetFullnessRatio();
  terms.cbr = IsCbr() != 0;
  terms.complexity = pictureComplexity_;
  terms.own = picture.lookahead && picture.lookaheadCount > 0 ? picture.lookahead : nullptr;
  return terms;
}

double ABR_RC::SinglePassScale(const RcPicture& picture) {
  SinglePassTerms terms = TermsOf(picture);
  const int t = terms.type;

  // Common start: what the look-ahead tells of the next pictures.
  nextRefKind_ = 0;
  closingPicture_ = picture.hasSourceFrame && picture.isLastFrame ? 1 : 0;
  if (picture.hasSourcePicture && terms.own != nullptr && (t == kRcTypeI || t == kRcTypeP)) {
    ReadLookahead(picture, terms);
  }

  double scale = IsBType(t) ? BPictureScale(picture, terms) : ReferencePictureScale(picture, terms);
  if (IsDarkComplexPicture(picture, t)) scale *= 1.35;

  CheckUnderflowAtMaxQp(scale, t, picture.duration, terms.sumB, terms.nextRefCost, terms.nextRefType);
  if (reencodeStop_ == 0 && pass_ == 0 && (hrd_.GetCbrFlag() || settings().rc.VBVPreview == 0) &&
      hrd_.IsEnabled() && picture.hasSourceFrame && closingPicture_) {
    reencodeStop_ = PredictFinalUnderflow(scale);
  }
  if (t == kRcTypeI) lastIntraComplexity_ = pictureComplexity_;
  return scale;
}

// ---------------------------------------------------------------------------------------------------
// The look-ahead of an I or P picture

void ABR_RC::ReadLookahead(const RcPicture& picture, SinglePassTerms& terms) {
  const int t = terms.type;
  const RcLookaheadRecord* own = terms.own;
  maxQpUnderflow_ = 0;
  spentRatio_ = SpentRatio(bitsPerTick_);
  nearPeak_ = SpentRatio(peakBitsPerTick_) > 0.95 ? 1 : 0;
  lookaheadBCount_ = 0;
  bThirdFraction_ = bIntraFraction_ = 0;
  const double total = static_cast<double>(own->intraCount) + own->interCount;
  const double curThird = SafeDivide(own->thirdCount, total);
  terms.curIntra = SafeDivide(own->intraCount, total);
  const int n = picture.lookaheadDepth;
  const int available = picture.lookaheadCount - 1;  // committed records after this picture's own
  NextPictures next;

  if (n == 0) {
    nextPIntraFraction_ = nextPThirdFraction_ = 0;
    bThirdFraction_ = curThird;
    bIntraFraction_ = 0;
  } else {
    if (settings().rc.VBVPreview && SteepRiseAhead(own, n, available, terms.complexity)) nearPeak_ = 1;
    next = WalkNextPictures(own, n, available, total, terms);
    if (next.bCount > 0) {
      bThirdFraction_ = SafeDivide(next.thirdSum, total * next.bCount);
      bIntraFraction_ = SafeDivide(next.intraSum, total * next.bCount);
    } else {
      bThirdFraction_ = curThird;
      bIntraFraction_ = 0;
    }
  }
  SetBTrend(t, n, next, curThird);
}

// At least four of the next pictures, I pictures aside, cost more than four times this one.
bool ABR_RC::SteepRiseAhead(const RcLookaheadRecord* own, int n, int available, double complexity) const {
  int steep = 0;
  for (int k = 1; k <= std::min(n + 1, available); ++k) {
    const RcLookaheadRecord& r = own[k];
    if (r.cost <= 0 || r.codingIndex <= own->codingIndex) break;
    if (r.type != kRcTypeI && complexity != 0 && r.cost > 4 * complexity) ++steep;
  }
  return steep >= 4;
}

// The B pictures up to the next reference picture and what that one will be: the B pictures' summed
// cost, the next reference's cost, kind and macroblock fractions, and whether this picture closes a run.
ABR_RC::NextPictures ABR_RC::WalkNextPictures(const RcLookaheadRecord* own, int n, int available,
                                              double total, SinglePassTerms& terms) {
  const int t = terms.type;
  NextPictures next;
  int& nB = next.bCount;
  int& nP = next.pCount;
  bool seenP = false;
  for (int k = 1; k <= available; ++k) {
    const RcLookaheadRecord& r = own[k];
    if (r.codingIndex < own->codingIndex) break;
    if (IsBType(static_cast<int>(r.type))) {
      next.thirdSum += r.thirdCount;
      next.intraSum += r.intraCount;
      terms.sumB += SaturateToInt(r.cost * lookaheadCoef_[r.type]);
      lookaheadBCount_ = ++nB;
    } else if (r.type == kRcTypeP) {
      ++nP;
      if (!seenP) {
        seenP = true;
        nextPIntraFraction_ = SafeDivide(r.intraCount, total);
        nextPThirdFraction_ = SafeDivide(r.thirdCount, total);
        terms.nextRefCost = r.cost;
        nextRefKind_ = static_cast<int32_t>(r.sceneKind);
      }
    } else {
      if (r.codingIndex == own->codingIndex + 1) closingPicture_ = 1;
      if (!seenP) {
        nextPIntraFraction_ = 1.0;
        nextPThirdFraction_ = 0;
        terms.nextRefCost = r.cost;
        nextRefKind_ = static_cast<int32_t>(r.sceneKind);
        terms.nextRefType = kRcTypeI;
      }
    }
    if (k == available || r.cost <= 0 || k >= n + 2 || static_cast<int>(r.type) <= t) break;
  }
  return next;
}

// How the B pictures' detail moves against this picture's: the trend that weighs B and P scales.
void ABR_RC::SetBTrend(int t, int n, const NextPictures& next, double curThird) {
  const int nB = next.bCount;
  const int nP = next.pCount;
  if (t == kRcTypeI) {
    bTrend_ = nB + nP < n ? 0.1 : 0;
  } else if (nB > 0 && bIntraFraction_ < 0.2 && bThirdFraction_ > 0.001) {
    bTrend_ = Clamp(curThird / bThirdFraction_ - 1, -0.25, 0.05);
  } else {
    bTrend_ = bIntraFraction_ > 0.2 && bThirdFraction_ < 0.3 ? 0.05 : 0;
  }
}

// ---------------------------------------------------------------------------------------------------
// B pictures

double ABR_RC::BPictureScale(const RcPicture& picture, const SinglePassTerms& terms) {
  const int t = terms.type;
  double scale;
  const double p = record_.analysisValue / 100.0;
  const double kr = kScaleFactor[t] / 0.65;
  double ratio = (1 - p) * kr + p;
  if (complexityMean_ > 10) {
    const double x = terms.complexity / complexityMean_;
    if (x >= ratio) ratio = std::min(1.5 * ratio, x);
  }
  const double a = lastIntraScale_, b = lastPScale_;
  scale = std::max(a, b) * ratio;
  if (b > 0.001 && a > kr * b) scale = ratio * kr * b;
  const double lower = nearPeak_ ? 1.0 : 0.85;
  boost_ = spentRatio_ < 2 ? Clamp(terms.surplus * 0.3 / terms.bufRef + 1, lower, 1.3) : 1.3;
  bWeight_ = Clamp((7 - lookaheadBCount_) / -3.0 * bTrend_ + 1, boost_ > 1 ? 1.0 : 0.8, 1.3);
  scale *= boost_;
  if (!(terms.cbr && SafeDivide(picture.complexity[0], complexityMean_) <= 0.9)) scale *= bWeight_;
  if (t == kRcTypeRefB && boost_ < 1.1) scale *= 0.95;
  return scale;
}

// ---------------------------------------------------------------------------------------------------
// I, P and special pictures

double ABR_RC::ReferencePictureScale(const RcPicture& picture, const SinglePassTerms& terms) {
  const int t = terms.type;
  UpdateComplexityMean(picture, terms);
  double scale;
  if (firstPicture_) {
    firstPicture_ = 0;
    boost_ = spentRatio_ < 2 ? Clamp(terms.surplus / terms.bufRef + 1, 1.0, 1.1) : 1.1;
    scale = terms.prev;
  } else {
    intraBoost_ = 1.0;
    if (t == kRcTypeI && pQpCount_ > 0 && pQpMean_ > 0.1) {
      scale = IntraScaleFromP(picture, terms);
    } else {
      scale = ModelScale(terms);
    }
  }

  // The I-picture factor of pulse reduction.
  if (t == kRcTypeI && intraFactor_ > 0.01) scale /= Clamp(intraFactor_, 0.6, 1.25);

  return LimitReferenceScale(picture, terms, scale);
}

// The running complexity mean, which P pictures follow, and I pictures while the mean is low or at a
// scene cut before any P picture; a detailed picture at a cut or before any P picture starts it afresh.
void ABR_RC::UpdateComplexityMean(const RcPicture& picture, const SinglePassTerms& terms) {
  const int t = terms.type;
  const bool meanFollows =
      t == kRcTypeP || complexityMean_ / picSizeInMbs_ < 256 || (record_.sceneKind == 1 && pQpCount_ == 0);
  if (meanFollows) {
    if ((record_.sceneKind == 1 || pQpCount_ == 0) && picSizeInMbs_ &&
        pictureComplexity_ / static_cast<int32_t>(picSizeInMbs_) >= 11) {
      complexityMean_ = complexityWeight_ = 0;
    }
    const double v = t == kRcTypeI && spentRatio_ < 0.9 ? picture.complexity[1] : terms.complexity;
    complexityMean_ = (v + complexityMean_ * complexityWeight_) / (complexityWeight_ + 1);
    complexityWeight_ = std::min<double>(averagingWindow_, complexityWeight_ + 1);
  }
}

// An I picture after P pictures: the mean P quantiser with the intra factor, boosted by the spending
// and by what the next P picture will need.
double ABR_RC::IntraScaleFromP(const RcPicture& picture, const SinglePassTerms& terms) {
  double scale;
  modelCoef_[kRcTypeI] = modelCoef_[kRcTypeP] * 0.47 / 0.65;
  const double lower = nearPeak_ ? 0.95 : 0.85;
  const double upper = IsVbr() ? 1.1 : (terms.fullnessRatio < 0.25 ? 1.1 : 1.05);
  const double y = terms.surplus / terms.bufRef + 1;
  boost_ = spentRatio_ < 2 ? (y < lower ? lower : std::min(upper, y)) : 1.1;
  SetIntraBoost(terms.fullnessRatio);
  scale = std::exp2((pQpMean_ - 12) / 6) * 0.47 * (intraBoost_ + bTrend_) * 0.9;
  if (record_.sceneKind == 1) {
    if (nextRefKind_ == 3) {
      complexityMean_ = terms.complexity;
      complexityWeight_ = averagingWindow_ > 0 ? 1 : averagingWindow_;
      boost_ = std::max(boost_, 0.95);
      if (lastIntraComplexity_ != 0) scale = scale * terms.complexity / lastIntraComplexity_;
    }
    if (terms.cbr) scale = ComplexityTerm(terms.nextRefCost) * intraBoost_ / rateFactor_;
  }
  scale *= boost_;
  if (nextPIntraFraction_ > 0.3) scale = LimitSpendingRise(picture, terms, scale);
  return scale;
}

// The intra boost from the next P picture's fractions of intra and third-class macroblocks.
void ABR_RC::SetIntraBoost(double fullnessRatio) {
  const bool enabled = hrd_.IsEnabled();
  if (enabled && (nextPIntraFraction_ < 0.2 || nextPThirdFraction_ > 0.4)) {
    intraBoost_ = boost_ <= 1.01 ? 1.0 : (fullnessRatio > 0.25 ? 0.85 : 1.1);
  }
  if (enabled && nextPIntraFraction_ > 0.2 && nextPThirdFraction_ < 0.4 && boost_ > 1.01) intraBoost_ = 1.15;
  if (nextPIntraFraction_ > 0.35 && nextPThirdFraction_ < 0.4) intraBoost_ = 1.15;
  if (nextRefKind_ != 0 && nextRefKind_ != 2 && nextPThirdFraction_ < 0.4) {
    intraBoost_ = std::max(intraBoost_, 1.0);
  }
}

// Where the spent ratio is above 0.9 and an I picture would raise it by more than 0.1, coarsens the
// scale towards the one that keeps the rise at 0.1, by at most half again.
double ABR_RC::LimitSpendingRise(const RcPicture& picture, const SinglePassTerms& terms, double scale) const {
  const int t = terms.type;
  const double a = terms.complexity * modelCoef_[t];
  const double total = picture.duration + pictureTime_;
  const double rise = (a / std::max(scale, 0.01) + codedBits_) / bitsPerTick_ / total - spentRatio_;
  if (rise > 0.1 && spentRatio_ > 0.9) {
    const double lim = a / (total * bitsPerTick_ * (spentRatio_ + 0.1) - codedBits_);
    if (scale <= lim) scale = std::min(1.5 * scale, lim);
  }
  return scale;
}

// The complexity mean's term over the rate factor, for the pictures that IntraScaleFromP leaves.
double ABR_RC::ModelScale(const SinglePassTerms& terms) {
  const int t = terms.type;
  double scale;
  boost_ = terms.surplus * 0.5 / terms.bufRef + 1;
  if (terms.cbr) {
    if (boost_ > 1 && terms.complexity > complexityMean_) complexityMean_ = terms.complexity;
    if (boost_ <= 1 && complexityMean_ > terms.complexity) complexityMean_ = terms.complexity;
  }
  scale = ComplexityTerm(complexityMean_) / rateFactor_;
  if (t != kRcTypeP) {
    scale *= boost_;
  } else {
    scale = ShapePScale(terms, scale);
  }
  return scale;
}

// A P picture's scale: drawn towards the last I picture's in the 250 frames after it, the boost bounded,
// and a picture that closes a group (an I picture or the end follows) no finer than the last P picture.
double ABR_RC::ShapePScale(const SinglePassTerms& terms, double scale) {
  const double w = Clamp((250.0 - FrameNumber() + lastIntraFrame_) / 250, 0, 1);
  scale = scale - (scale - lastIntraScale_) * w / 2;
  const double lower = nearPeak_ ? 0.95 : 0.75;
  if (closingPicture_ == 0 || lookaheadBCount_ > 0) {
    if (!terms.cbr) boost_ = spentRatio_ < 2 ? Clamp(boost_, lower, 1.2) : 1.3;
  } else {
    boost_ = spentRatio_ < 2 ? Clamp(boost_, 0.95, 1.2) : 1.3;
    scale = std::max(lastPScale_, scale);
  }
  if (closingPicture_ == 0 && lookaheadBCount_ == 0 && boost_ > 1.05) {
    scale *= std::min(1.1, nextPIntraFraction_ + 0.95);
  }
  if (!hrd_.GetCbrFlag() && nextPIntraFraction_ > 0.3 && pQpCount_ != 0) scale *= 1.1;
  return scale;
}

// Limiter weight, then the buffer model's frame-size limit and the look-ahead buffer check.
double ABR_RC::LimitReferenceScale(const RcPicture& picture, const SinglePassTerms& terms, double scale) {
  const int t = terms.type;
  const bool lowBuffer =
      terms.fullnessRatio < 0.05 && nextRefKind_ == 3 && t != kRcTypeI && terms.curIntra > 0.4;
  if (t == kRcTypeP) {
    SetLimiterWeight();
    scale *= boost_;
  } else {
    limiterWeight_ = 1.0;
  }
  double s0 = scale;
  const double lim = FrameSizeLimitedScale(terms, lowBuffer, s0);
  if (terms.own == nullptr) return lim;
  return LookaheadLimitedScale(picture, terms, s0, lim);
}

// The P picture's limiter weight from the B trend, which the boost bounds first.
void ABR_RC::SetLimiterWeight() {
  if (!hrd_.GetCbrFlag() && boost_ > 1.1) bTrend_ = std::max(bTrend_, 0.0);
  if (boost_ < 0.95) bTrend_ = std::min(0.0, bTrend_);
  limiterWeight_ = Clamp(lookaheadBCount_ / 3.0 * bTrend_ + 1, 0.85, 1.3);
  if (nextPIntraFraction_ > 0.3 && nearPeak_) limiterWeight_ = std::max(limiterWeight_, 0.95);
}

// The buffer model's frame-size limit on the weighted scale, retried unweighted when the weight alone
// made it coarser. A low buffer before a scene cut keeps the previous scale instead, raising `s0` to it.
double ABR_RC::FrameSizeLimitedScale(const SinglePassTerms& terms, bool lowBuffer, double& s0) {
  const int t = terms.type;
  double lim;
  if (lowBuffer) {
    lim = std::max(terms.prev, s0);
    s0 = lim;
  } else {
    const double cplx = t != kRcTypeI ? complexityMean_ : terms.complexity;
    const bool force = t == kRcTypeI && record_.sceneKind == 1;
    const double pred = cplx * modelCoef_[t] / std::max(s0, 0.01);
    lim = hrd_.LimitFrameBits(t, pass_, 0, force, s0 * limiterWeight_, pred).scale;
    if (lim > s0 * limiterWeight_ && lim > s0 && limiterWeight_ < 1) {
      lim = hrd_.LimitFrameBits(t, pass_, 0, force, s0, pred).scale;
      limiterWeight_ = 1.0;
    }
  }
  return lim;
}

// The simulation of the buffer over the look-ahead: it may raise the scale, by at most
// maxRaisePercent_, or let it come down a step where the spending allows.
double ABR_RC::LookaheadLimitedScale(const RcPicture& picture, const SinglePassTerms& terms, double s0,
                                     double lim) {
  double v = LookaheadBufferScale(picture, lim);
  double ref = lim;
  if (v > lim && v > s0 && limiterWeight_ < 1) {
    v = LookaheadBufferScale(picture, s0);
    limiterWeight_ = 1.0;
    ref = s0;
  }
  if (v > ref) return maxRaisePercent_ > 0 ? std::min(v, ref * (maxRaisePercent_ + 100) / 100) : v;
  if (v < ref && boost_ < 1.1) return LowerTowardsLookahead(picture, terms, v, ref);
  return ref;
}

// Lowers the scale `ref` by lowerStepPercent_ (ten points more or less with the surplus) towards the
// finer look-ahead scale `v`, unless the picture would raise the spent ratio by 0.1 or more.
double ABR_RC::LowerTowardsLookahead(const RcPicture& picture, const SinglePassTerms& terms, double v,
                                     double ref) const {
  const int t = terms.type;
  const double a = terms.complexity * modelCoef_[t];
  const double total = picture.duration + pictureTime_;
  auto rise = [&](double x) {
    return ((a / std::max(x, 0.01) + codedBits_) / bitsPerTick_) / total - spentRatio_;
  };
  const double riseRef = rise(ref);
  if (riseRef < 0.1) {
    const double y = terms.surplus * 0.5 / terms.bufRef + 1;
    const int pct = y < 0.8 ? lowerStepPercent_ - 10 : (y > 1 ? lowerStepPercent_ + 10 : lowerStepPercent_);
    const double riseV = rise(v);
    if (riseV > 0.1) {
      v = a / (total * bitsPerTick_ * (spentRatio_ + riseRef + (0.1 - riseV)) - codedBits_);
    }
    return pct < 0 && (pct + 100) * ref / 100 > v ? (pct + 100) * ref / 100 : ref;
  }
  return ref;
}

// Dark, complex pictures with few third-class macroblocks get a coarser scale.
bool ABR_RC::IsDarkComplexPicture(const RcPicture& picture, int t) const {
  return picture.hasSourcePicture && t != kRcTypeI && picture.sourceMeanLevel <= 27 && picSizeInMbs_ &&
         SafeDivide(picture.thirdCount, static_cast<double>(picture.interCount) + picture.intraCount) < 0.2 &&
         pictureComplexity_ / static_cast<int32_t>(picSizeInMbs_) >= 251;
}

}  // namespace tvh
