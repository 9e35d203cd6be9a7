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
  record_.qp = static_cast<uint32_t>(QpOfScale(scale));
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

double ABR_RC::SinglePassScale(const RcPicture& picture) {
  const int t = std::clamp(picture.type, 0, kRcTypeCount - 1);
  const WorkingSettings& s = settings();
  const double prev = lastScale_[t];
  const double surplus = Surplus();
  const double cpb = hrd_.GetCpbSize();
  const double avgBitrate = hrd_.GetAvgBitrate();
  const double bufRef = hrd_.IsEnabled() ? std::min(cpb, 1.3 * avgBitrate) : 3 * avgBitrate;
  const double fullnessRatio = hrd_.GetFullnessRatio();
  const bool cbr = IsCbr() != 0;
  const double complexity = pictureComplexity_;

  // Common start: what the look-ahead tells of the next pictures.
  nextRefKind_ = 0;
  closingPicture_ = picture.hasSourceFrame && picture.isLastFrame ? 1 : 0;
  int nextRefType = kRcTypeP;
  double sumB = 0;
  double nextRefCost = 0;
  double curIntra = 0;

  const RcLookaheadRecord* own =
      picture.lookahead && picture.lookaheadCount > 0 ? picture.lookahead : nullptr;
  if (picture.hasSourcePicture && own != nullptr && (t == kRcTypeI || t == kRcTypeP)) {
    maxQpUnderflow_ = 0;
    spentRatio_ = SpentRatio(bitsPerTick_);
    nearPeak_ = SpentRatio(peakBitsPerTick_) > 0.95 ? 1 : 0;
    lookaheadBCount_ = 0;
    bThirdFraction_ = bIntraFraction_ = 0;
    const double total = static_cast<double>(own->intraCount) + own->interCount;
    const double curThird = SafeDivide(own->thirdCount, total);
    curIntra = SafeDivide(own->intraCount, total);
    const int n = picture.lookaheadDepth;
    const int available = picture.lookaheadCount - 1;  // committed records after this picture's own
    int nB = 0, nP = 0;

    if (n == 0) {
      nextPIntraFraction_ = nextPThirdFraction_ = 0;
      bThirdFraction_ = curThird;
      bIntraFraction_ = 0;
    } else {
      if (s.rc.VBVPreview) {
        int steep = 0;
        for (int k = 1; k <= std::min(n + 1, available); ++k) {
          const RcLookaheadRecord& r = own[k];
          if (r.cost <= 0 || r.codingIndex <= own->codingIndex) break;
          if (r.type != kRcTypeI && complexity != 0 && r.cost > 4 * complexity) ++steep;
        }
        if (steep >= 4) nearPeak_ = 1;
      }
      double thirdSum = 0, intraSum = 0;
      bool seenP = false;
      for (int k = 1; k <= available; ++k) {
        const RcLookaheadRecord& r = own[k];
        if (r.codingIndex < own->codingIndex) break;
        if (IsBType(static_cast<int>(r.type))) {
          thirdSum += r.thirdCount;
          intraSum += r.intraCount;
          sumB += SaturateToInt(r.cost * lookaheadCoef_[r.type]);
          lookaheadBCount_ = ++nB;
        } else if (r.type == kRcTypeP) {
          ++nP;
          if (!seenP) {
            seenP = true;
            nextPIntraFraction_ = SafeDivide(r.intraCount, total);
            nextPThirdFraction_ = SafeDivide(r.thirdCount, total);
            nextRefCost = r.cost;
            nextRefKind_ = static_cast<int32_t>(r.sceneKind);
          }
        } else {
          if (r.codingIndex == own->codingIndex + 1) closingPicture_ = 1;
          if (!seenP) {
            nextPIntraFraction_ = 1.0;
            nextPThirdFraction_ = 0;
            nextRefCost = r.cost;
            nextRefKind_ = static_cast<int32_t>(r.sceneKind);
            nextRefType = kRcTypeI;
          }
        }
        if (k == available || r.cost <= 0 || k >= n + 2 || static_cast<int>(r.type) <= t) break;
      }
      if (nB > 0) {
        bThirdFraction_ = SafeDivide(thirdSum, total * nB);
        bIntraFraction_ = SafeDivide(intraSum, total * nB);
      } else {
        bThirdFraction_ = curThird;
        bIntraFraction_ = 0;
      }
    }
    if (t == kRcTypeI) {
      bTrend_ = nB + nP < n ? 0.1 : 0;
    } else if (nB > 0 && bIntraFraction_ < 0.2 && bThirdFraction_ > 0.001) {
      bTrend_ = Clamp(curThird / bThirdFraction_ - 1, -0.25, 0.05);
    } else {
      bTrend_ = bIntraFraction_ > 0.2 && bThirdFraction_ < 0.3 ? 0.05 : 0;
    }
  }

  double scale;
  if (IsBType(t)) {
    const double p = record_.analysisValue / 100.0;
    const double kr = kScaleFactor[t] / 0.65;
    double ratio = (1 - p) * kr + p;
    if (complexityMean_ > 10) {
      const double x = complexity / complexityMean_;
      if (x >= ratio) ratio = std::min(1.5 * ratio, x);
    }
    const double a = lastIntraScale_, b = lastPScale_;
    scale = std::max(a, b) * ratio;
    if (b > 0.001 && a > kr * b) scale = ratio * kr * b;
    const double lower = nearPeak_ ? 1.0 : 0.85;
    boost_ = spentRatio_ < 2 ? Clamp(surplus * 0.3 / bufRef + 1, lower, 1.3) : 1.3;
    bWeight_ = Clamp((7 - lookaheadBCount_) / -3.0 * bTrend_ + 1, boost_ > 1 ? 1.0 : 0.8, 1.3);
    scale *= boost_;
    if (!(cbr && SafeDivide(picture.complexity[0], complexityMean_) <= 0.9)) scale *= bWeight_;
    if (t == kRcTypeRefB && boost_ < 1.1) scale *= 0.95;
  } else {
    const bool meanFollows =
        t == kRcTypeP || complexityMean_ / picSizeInMbs_ < 256 || (record_.sceneKind == 1 && pQpCount_ == 0);
    if (meanFollows) {
      if ((record_.sceneKind == 1 || pQpCount_ == 0) && picSizeInMbs_ &&
          pictureComplexity_ / static_cast<int32_t>(picSizeInMbs_) >= 11) {
        complexityMean_ = complexityWeight_ = 0;
      }
      const double v = t == kRcTypeI && spentRatio_ < 0.9 ? picture.complexity[1] : complexity;
      complexityMean_ = (v + complexityMean_ * complexityWeight_) / (complexityWeight_ + 1);
      complexityWeight_ = std::min<double>(averagingWindow_, complexityWeight_ + 1);
    }

    if (firstPicture_) {
      firstPicture_ = 0;
      boost_ = spentRatio_ < 2 ? Clamp(surplus / bufRef + 1, 1.0, 1.1) : 1.1;
      scale = prev;
    } else {
      intraBoost_ = 1.0;
      if (t == kRcTypeI && pQpCount_ > 0 && pQpMean_ > 0.1) {
        modelCoef_[kRcTypeI] = modelCoef_[kRcTypeP] * 0.47 / 0.65;
        const double lower = nearPeak_ ? 0.95 : 0.85;
        const double upper = IsVbr() ? 1.1 : (fullnessRatio < 0.25 ? 1.1 : 1.05);
        const double y = surplus / bufRef + 1;
        boost_ = spentRatio_ < 2 ? (y < lower ? lower : std::min(upper, y)) : 1.1;
        const bool enabled = hrd_.IsEnabled();
        if (enabled && (nextPIntraFraction_ < 0.2 || nextPThirdFraction_ > 0.4)) {
          intraBoost_ = boost_ <= 1.01 ? 1.0 : (fullnessRatio > 0.25 ? 0.85 : 1.1);
        }
        if (enabled && nextPIntraFraction_ > 0.2 && nextPThirdFraction_ < 0.4 && boost_ > 1.01)
          intraBoost_ = 1.15;
        if (nextPIntraFraction_ > 0.35 && nextPThirdFraction_ < 0.4) intraBoost_ = 1.15;
        if (nextRefKind_ != 0 && nextRefKind_ != 2 && nextPThirdFraction_ < 0.4) {
          intraBoost_ = std::max(intraBoost_, 1.0);
        }
        scale = std::exp2((pQpMean_ - 12) / 6) * 0.47 * (intraBoost_ + bTrend_) * 0.9;
        if (record_.sceneKind == 1) {
          if (nextRefKind_ == 3) {
            complexityMean_ = complexity;
            complexityWeight_ = averagingWindow_ > 0 ? 1 : averagingWindow_;
            boost_ = std::max(boost_, 0.95);
            if (lastIntraComplexity_ != 0) scale = scale * complexity / lastIntraComplexity_;
          }
          if (cbr) scale = ComplexityTerm(nextRefCost) * intraBoost_ / rateFactor_;
        }
        scale *= boost_;
        if (nextPIntraFraction_ > 0.3) {
          const double a = complexity * modelCoef_[t];
          const double total = picture.duration + pictureTime_;
          const double rise = (a / std::max(scale, 0.01) + codedBits_) / bitsPerTick_ / total - spentRatio_;
          if (rise > 0.1 && spentRatio_ > 0.9) {
            const double lim = a / (total * bitsPerTick_ * (spentRatio_ + 0.1) - codedBits_);
            if (scale <= lim) scale = std::min(1.5 * scale, lim);
          }
        }
      } else {
        boost_ = surplus * 0.5 / bufRef + 1;
        if (cbr) {
          if (boost_ > 1 && complexity > complexityMean_) complexityMean_ = complexity;
          if (boost_ <= 1 && complexityMean_ > complexity) complexityMean_ = complexity;
        }
        scale = ComplexityTerm(complexityMean_) / rateFactor_;
        if (t != kRcTypeP) {
          scale *= boost_;
        } else {
          const double w = Clamp((250.0 - FrameNumber() + lastIntraFrame_) / 250, 0, 1);
          scale = scale - (scale - lastIntraScale_) * w / 2;
          const double lower = nearPeak_ ? 0.95 : 0.75;
          if (closingPicture_ == 0 || lookaheadBCount_ > 0) {
            if (!cbr) boost_ = spentRatio_ < 2 ? Clamp(boost_, lower, 1.2) : 1.3;
          } else {
            boost_ = spentRatio_ < 2 ? Clamp(boost_, 0.95, 1.2) : 1.3;
            scale = std::max(lastPScale_, scale);
          }
          if (closingPicture_ == 0 && lookaheadBCount_ == 0 && boost_ > 1.05) {
            scale *= std::min(1.1, nextPIntraFraction_ + 0.95);
          }
          if (!hrd_.GetCbrFlag() && nextPIntraFraction_ > 0.3 && pQpCount_ != 0) scale *= 1.1;
        }
      }
    }

    // The I-picture factor of pulse reduction.
    if (t == kRcTypeI && intraFactor_ > 0.01) scale /= Clamp(intraFactor_, 0.6, 1.25);

    // Limiter weight, then the buffer model's frame-size limit and the look-ahead buffer check.
    const bool lowBuffer = fullnessRatio < 0.05 && nextRefKind_ == 3 && t != kRcTypeI && curIntra > 0.4;
    if (t == kRcTypeP) {
      if (!hrd_.GetCbrFlag() && boost_ > 1.1) bTrend_ = std::max(bTrend_, 0.0);
      if (boost_ < 0.95) bTrend_ = std::min(0.0, bTrend_);
      limiterWeight_ = Clamp(lookaheadBCount_ / 3.0 * bTrend_ + 1, 0.85, 1.3);
      if (nextPIntraFraction_ > 0.3 && nearPeak_) limiterWeight_ = std::max(limiterWeight_, 0.95);
      scale *= boost_;
    } else {
      limiterWeight_ = 1.0;
    }
    double s0 = scale;
    double lim;
    if (lowBuffer) {
      lim = std::max(prev, s0);
      s0 = lim;
    } else {
      const double cplx = t != kRcTypeI ? complexityMean_ : complexity;
      const bool force = t == kRcTypeI && record_.sceneKind == 1;
      const double pred = cplx * modelCoef_[t] / std::max(s0, 0.01);
      lim = hrd_.LimitFrameBits(t, pass_, 0, force, s0 * limiterWeight_, pred).scale;
      if (lim > s0 * limiterWeight_ && lim > s0 && limiterWeight_ < 1) {
        lim = hrd_.LimitFrameBits(t, pass_, 0, force, s0, pred).scale;
        limiterWeight_ = 1.0;
      }
    }
    if (own == nullptr) {
      scale = lim;
    } else {
      double v = LookaheadBufferScale(picture, lim);
      double ref = lim;
      if (v > lim && v > s0 && limiterWeight_ < 1) {
        v = LookaheadBufferScale(picture, s0);
        limiterWeight_ = 1.0;
        ref = s0;
      }
      if (v > ref) {
        scale = maxRaisePercent_ > 0 ? std::min(v, ref * (maxRaisePercent_ + 100) / 100) : v;
      } else if (v < ref && boost_ < 1.1) {
        const double a = complexity * modelCoef_[t];
        const double total = picture.duration + pictureTime_;
        auto rise = [&](double x) {
          return ((a / std::max(x, 0.01) + codedBits_) / bitsPerTick_) / total - spentRatio_;
        };
        const double riseRef = rise(ref);
        if (riseRef < 0.1) {
          const double y = surplus * 0.5 / bufRef + 1;
          const int pct =
              y < 0.8 ? lowerStepPercent_ - 10 : (y > 1 ? lowerStepPercent_ + 10 : lowerStepPercent_);
          const double riseV = rise(v);
          if (riseV > 0.1) {
            v = a / (total * bitsPerTick_ * (spentRatio_ + riseRef + (0.1 - riseV)) - codedBits_);
          }
          scale = pct < 0 && (pct + 100) * ref / 100 > v ? (pct + 100) * ref / 100 : ref;
        } else {
          scale = ref;
        }
      } else {
        scale = ref;
      }
    }
  }

  // Dark, complex pictures with few third-class macroblocks get a coarser scale.
  if (picture.hasSourcePicture && t != kRcTypeI && picture.sourceMeanLevel <= 27 && picSizeInMbs_ &&
      SafeDivide(picture.thirdCount, static_cast<double>(picture.interCount) + picture.intraCount) < 0.2 &&
      pictureComplexity_ / static_cast<int32_t>(picSizeInMbs_) >= 251) {
    scale *= 1.35;
  }

  CheckUnderflowAtMaxQp(scale, t, picture.duration, sumB, nextRefCost, nextRefType);
  if (reencodeStop_ == 0 && pass_ == 0 && (hrd_.GetCbrFlag() || s.rc.VBVPreview == 0) && hrd_.IsEnabled() &&
      picture.hasSourceFrame && closingPicture_) {
    reencodeStop_ = PredictFinalUnderflow(scale);
  }
  if (t == kRcTypeI) lastIntraComplexity_ = pictureComplexity_;
  return scale;
}

}  // namespace tvh
