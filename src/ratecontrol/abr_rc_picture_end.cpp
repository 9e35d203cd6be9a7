// Average-bit-rate control: the size check after coding, the re-encode step and the model update.
#include <algorithm>
#include <cmath>

#include "ratecontrol/abr_rc.h"
#include "ratecontrol/rc_math.h"

namespace tvh {

int32_t ABR_RC::CheckPictureSize(const RcPicture& picture, int32_t totalBits, uint64_t sliceDataBits,
                                 int32_t fillerBitsSoFar, uint32_t inputNotFinished, int32_t framesWaiting,
                                 uint32_t* fillerCount, const RcSliceInfo* slices, int32_t sliceCount) {
  int64_t e = RateControl::CheckPictureSize(picture, totalBits, sliceDataBits, fillerBitsSoFar,
                                            inputNotFinished, framesWaiting, fillerCount, slices, sliceCount);
  planMissQp_ = -1;
  if (hrd_.IsEnabled())
    e = CheckBufferLimits(picture, totalBits, e, inputNotFinished, framesWaiting, fillerCount, slices,
                          sliceCount);
  // A picture far above what its plan foresaw is coded again towards its first-pass QP, unless the buffer
  // has its own say about its size. A picture too large for the buffer or its limits that was coded finer
  // than its first pass is coded again no coarser than its first-pass QP, whose size is known: near QP 51
  // noise loses several times its bits a QP, and the model's step can take it far coarser than the limit
  // asks. Where that coding is too large as well, the next step goes on from there.
  firstPassCapQp_ = -1;
  if (e == 0 && *fillerCount == 0) {
    if (const int64_t miss = PlanMissExcess(picture, totalBits); miss != 0) {
      e = miss;
      planMissQp_ = CoarsestPlanSkips(picture) ? -1 : PlanMissQp(picture, totalBits, miss);
    }
  } else if (e > 0 && CodedFinerThanFirstPass(picture) && !CoarsestPlanSkips(picture)) {
    firstPassCapQp_ = FirstPassQp(plan_[planIndex_]);
  }
  return static_cast<int32_t>(std::clamp<int64_t>(e, INT32_MIN, INT32_MAX));
}

int64_t ABR_RC::CheckBufferLimits(const RcPicture& picture, int32_t totalBits, int64_t e,
                                  uint32_t inputNotFinished, int32_t framesWaiting, uint32_t* fillerCount,
                                  const RcSliceInfo* slices, int32_t sliceCount) {
  HRD_State h = hrd_;

  int32_t share = 0;
  const int32_t target = h.GetTargetFullness();
  if (pass_ == 2) {
    const int32_t left = recordCount_ - planIndex_;
    if (left <= 99 && left + 1 > 0) share = target / (left + 1);
  } else if (inputNotFinished) {
    const int32_t divisor = std::max(framesWaiting, 1);
    if (divisor <= 100) share = target / divisor;
  }
  CheckBuffer(h, totalBits - picture.unbufferedBits, share, IntraRoom(picture, pass_ == 0), &e, fillerCount);

  if (h.GetMinCR() > 0) {
    const int32_t mbs = MacroblocksOfPicture();
    double limit;
    if (codingIndex_ == 0) {
      limit = h.GetMbBytesFactor() * std::max<double>(mbs, h.GetMinPictureInterval() * h.GetMaxMbps()) /
              h.GetMinCR();
    } else {
      limit = h.GetMbBytesFactor() * static_cast<double>(h.GetMaxMbps()) *
              (h.GetRemovalTime() - h.GetPrevRemovalTime()) / h.GetMinCR();
    }
    const int64_t limitBytes = SaturateToInt<int64_t>(limit);
    const int64_t limitBits = limitBytes * 8;
    if (limitBytes > 0 && limitBits != totalBits) e = std::max<int64_t>(e, totalBits - limitBits);
    if (h.GetSliceCheckValue() > 0 && slices != nullptr && sliceCount > 0 && mbs > 0) {
      const int64_t perMb = limitBits / mbs;
      for (int32_t i = 0; i < sliceCount; ++i) {
        const int64_t n = slices[i].macroblockCount * perMb;
        const int64_t c = slices[i].codedBits;
        if (n > 0 && n != totalBits && e <= c - n) e = c - n;
      }
    }
  }
  return e;
}

// The plan's bit model reads each picture's first-pass bits at another QP, and it can be wrong many times
// over far from the first-pass QP: noise that the first pass coded near QP 51, where the quantiser leaves
// almost no texture, costs tens of times its prediction a dozen QPs finer, and smooth content a few QPs
// finer twice its prediction. The in-pass correction answers such a picture only by coarsening the
// pictures after it, and in a short stream one picture can spend more than the whole budget. A picture
// coded finer than its first pass is coded again, no coarser than the first-pass QP, where its cost is
// known:
// - where the budget lies below the first pass's bits and the picture takes the stream above them (the
//   bits coded so far, its own and those the plan keeps for the rest), by that much, at most what it
//   costs beyond its first-pass bits;
// - where it costs more than twice what the model predicts at its QP and takes the stream more than a
//   tenth above its plan, by what the stream then lies above its plan, at most its own excess over the
//   prediction.
// A plan at the coarsest coding that `max_quant` holds below QP 51 codes a picture finer than a first pass
// that its buffer took coarser: so is a picture coded again that takes the stream above the first pass's
// bits through it, by that much, at most what it costs beyond its own first-pass bits.
//
// Its mirror: noise that the first pass coded a QP or two finer can cost a tenth of its prediction at QP
// 51, where the quantiser leaves almost none of it. A picture coded coarser than its first pass that costs
// less than half its prediction and leaves the stream more than a tenth of its plan below it is coded again
// finer, no finer than the first-pass QP, by what the stream then lies below its plan, at most its own
// shortfall against the prediction (a negative excess).
int64_t ABR_RC::PlanMissExcess(const RcPicture& picture, int32_t totalBits) const {
  const StatPlanEntry* planned = PlannedEntry();
  if (planned == nullptr) return 0;
  const StatPlanEntry& entry = *planned;
  const int32_t qp = CodedQp(picture);
  const int32_t firstPassQp = FirstPassQp(entry);
  // By `over`, at most what the picture costs beyond its first-pass bits.
  const auto beyondFirstPass = [&](double over) {
    return SaturateToInt<int64_t>(std::ceil(std::min(over, totalBits - entry.firstPassBits)));
  };
  const double above = codedBits_ + totalBits - PlannedBitsThroughCurrent();
  if (qp > firstPassQp && !coarsestPlan_) {
    const double predicted = PredictPlanBits(entry, QpToScale(qp, kRcTypeP));
    if (!(2 * totalBits < predicted) || !(-above > planTotalBits_ / 10)) return 0;
    return -SaturateToInt<int64_t>(std::ceil(std::min(-above, predicted - totalBits)));
  }
  if (qp >= firstPassQp && !CoarsestPlanSkips(picture)) return 0;
  if (coarsestPlan_ && qp < firstPassQp && totalBits > entry.firstPassBits) {
    double firstPassBits = 0;
    for (int32_t i = 0; i <= planIndex_; ++i) firstPassBits += plan_[i].firstPassBits;
    const double aboveFirstPass = codedBits_ + totalBits - firstPassBits;
    if (aboveFirstPass > 0) return beyondFirstPass(aboveFirstPass);
  }
  if (belowFirstPass_ && !CoarsestPlanSkips(picture) && totalBits > entry.firstPassBits) {
    const double aboveFirstPass = above - firstPassMargin_;
    if (aboveFirstPass > 0) return beyondFirstPass(aboveFirstPass);
  }
  const double predicted = PredictPlanBits(entry, QpToScale(qp, kRcTypeP));
  if (!(totalBits > 2 * predicted)) return 0;
  if (!(above > planTotalBits_ / 10)) return 0;
  return SaturateToInt<int64_t>(std::ceil(std::min(above, totalBits - predicted)));
}

const StatPlanEntry* ABR_RC::PlannedEntry() const {
  return pass_ == 2 && plan_ != nullptr && planIndex_ < recordCount_ ? &plan_[planIndex_] : nullptr;
}

int32_t ABR_RC::CodedQp(const RcPicture& picture) {
  return std::min(SaturateToInt(picture.callerQp + 0.5), 51);
}

// A statistics file is outside input: its QP is read within the range of the standard.
int32_t ABR_RC::FirstPassQp(const StatPlanEntry& entry) {
  return static_cast<int32_t>(std::min<uint32_t>(entry.record.qp, 51));
}

bool ABR_RC::CodedFinerThanFirstPass(const RcPicture& picture) const {
  const StatPlanEntry* entry = PlannedEntry();
  return entry != nullptr && CodedQp(picture) < FirstPassQp(*entry);
}

// A plan at the coarsest coding has no coarser QP for a P or B picture far above its prediction: pictures
// at QP 51 behind references at QP 51 can cost many times what the first pass spent on them behind finer
// ones. Such a picture goes the way of the re-encode step's last resort, to its coarsest coding and then
// to all skips.
bool ABR_RC::CoarsestPlanSkips(const RcPicture& picture) const {
  return coarsestPlan_ && picture.type != kRcTypeI;
}

// The budget of a coarsest plan lies below the coarsest coding, so a P or B picture that its last resort
// leaves above a limit (a slice or picture size, or the plan's own bound) takes all skips, buffer model
// or none, as the first pass does where its model foresees the buffer breaking at the coarsest QP.
bool ABR_RC::SkipsAfterLastResort(const RcPicture& picture) const {
  return RateControl::SkipsAfterLastResort(picture) || CoarsestPlanSkips(picture);
}

// The QP that codes a picture `excess` bits smaller (larger, where `excess` is negative), read off the
// picture's own two codings: its bits at the QP it was coded at and its first-pass bits at the first-pass
// QP, the logarithm of the bits taken as falling in a straight line between them. The model's step (1.2
// times the bits a QP) is no measure here: noise near QP 51 loses several times its bits a QP. At least a
// QP from its own, and no further than the first-pass QP.
int32_t ABR_RC::PlanMissQp(const RcPicture& picture, int32_t totalBits, int64_t excess) const {
  const StatPlanEntry& entry = plan_[planIndex_];
  const int32_t qp = SaturateToInt(picture.callerQp + 0.5);
  const int32_t firstPassQp = FirstPassQp(entry);
  const double wanted = totalBits - static_cast<double>(excess);
  const double firstPassBits = entry.firstPassBits;
  const bool coarser = excess > 0;
  // Past the first-pass bits, or with no two codings on either side of the wanted bits to read.
  if (coarser ? !(wanted > firstPassBits) || !(totalBits > firstPassBits)
              : !(wanted < firstPassBits) || !(totalBits < firstPassBits) || !(totalBits > 0))
    return firstPassQp;
  const double step = (firstPassQp - qp) * std::log(totalBits / wanted) / std::log(totalBits / firstPassBits);
  return coarser ? std::clamp(qp + SaturateToInt(std::ceil(step)), qp + 1, firstPassQp)
                 : std::clamp(qp + SaturateToInt(std::floor(step)), firstPassQp, qp - 1);
}

uint32_t ABR_RC::AdjustQpForReencode(const RcPicture& picture, int32_t* qp, uint64_t sliceDataBits,
                                     int32_t* excess, uint32_t previousFillerCount, uint32_t* fillerCount,
                                     uint32_t loweringAllowed, uint32_t* fillerAccumulator) {
  if (planMissQp_ >= 0 && *excess != 0) {
    *qp = planMissQp_;
    return 1;
  }
  const uint32_t r = RateControl::AdjustQpForReencode(picture, qp, sliceDataBits, excess, previousFillerCount,
                                                      fillerCount, loweringAllowed, fillerAccumulator);
  if (firstPassCapQp_ >= 0 && *excess > 0) *qp = std::min(*qp, firstPassCapQp_);
  if (r == 0) return 0;
  if (*excess != 0) return r;
  const double f = *fillerCount;
  if (f <= 0) return r;
  if (!loweringAllowed) {
    *fillerCount = 0;
    return 0;
  }
  if (previousFillerCount != 0 && f > 0.95 * previousFillerCount) return 0;

  const int t = std::clamp(picture.type, 0, kRcTypeCount - 1);
  const double b = static_cast<double>(sliceDataBits);
  const int32_t recordQp = static_cast<int32_t>(record_.qp);
  int32_t step;
  if (t != kRcTypeI) {
    if (pictureComplexity_ < MacroblocksOfPicture()) return 0;
    const int32_t q = std::clamp(SaturateToInt(ScaleToQp(pictureComplexity_ * modelCoef_[t] / (b - f)) + 0.5),
                                 settings().rc.QuantMin, std::max(recordQp, settings().rc.QuantMin));
    const int32_t diff = recordQp - q;
    step = diff / 2;
    if (t == kRcTypeB && pQpMean_ > recordQp - step) return 0;
    if (diff < 2) {
      *fillerAccumulator += *fillerCount;
      return 0;
    }
  } else {
    const double x = b >= f ? b / (b - f) : f / b;
    step = std::max(SaturateToInt(std::log(x) / 0.18232156 + 0.9), 2);
  }
  if (*qp > 0) {
    record_.qp = static_cast<uint32_t>(std::max(recordQp - step, 0));
    *qp = std::max(*qp - step, 0);
    return 1;
  }
  *fillerAccumulator += *fillerCount;
  return 0;
}

void ABR_RC::EndPicture(const RcPicture* picture, int32_t codedBits, uint32_t inputNotFinished,
                        int32_t framesWaiting, uint32_t final, uint32_t unused) {
  RateControl::EndPicture(picture, codedBits, inputNotFinished, framesWaiting, final, unused);
  const int t = std::clamp(static_cast<int>(record_.type), 0, kRcTypeCount - 1);
  const uint32_t mbs = static_cast<uint32_t>(std::max(MacroblocksOfPicture(), 1));
  record_.qp = (mbs / 2 + sliceSums_.qpSum) / mbs;
  const double scale = QpToScale(record_.qp, t);
  pictureScale_ = lastScale_[t] = scale;

  if (writeStats_ && final == 1) {
    const uint32_t savedTexture = record_.textureBits;
    if (picture != nullptr && picture->reencodeStopped) record_.textureBits += mbs * (t == kRcTypeP ? 2 : 1);
    WriteStatRecord();
    record_.textureBits = savedTexture;
  }

  hrd_.UpdatePicture(codedBits, 0, record_);
  // A single pass's filler leaves the room of the I picture that the intra period places, too (as its
  // pictures do in the size check). Two passes keep to what is certain: the encoding pass knows every I
  // picture from its plan, and the analysis pass codes what the encoding pass codes where the input ends
  // before that place.
  if (inputNotFinished && framesWaiting == 1)
    hrd_.ComputeFiller(picture != nullptr ? IntraRoom(*picture, pass_ == 0) : 0);
  wantedBits_ += record_.duration * bitsPerTick_;
  codedBits_ += codedBits;
  if (t == kRcTypeI) lastIntraFrame_ = FrameNumber();

  if (pass_ != 2) {
    const double bits = codedBits;
    const double sample = pictureScale_ * bits / (pictureComplexity_ + 1.0);
    double kf = t != kRcTypeI ? kScaleFactor[t] / 0.65 : Clamp(gopLength_ * 0.125, 1.0, 4.0);
    const bool cbr = IsCbr() != 0;
    if (cbr) kf *= 0.7;
    double cx = cbr && t != kRcTypeI ? complexityMean_ : pictureComplexity_;
    double usedBits = bits;
    if (picture != nullptr) {
      if (picture->thirdCount == picture->interCount + picture->intraCount) cx = complexityMean_;
      if (hrd_.GetHeaderBits() > 0.3 * bits) usedBits = bits - hrd_.GetHeaderBits();
    }
    complexityBitsTotal_ += usedBits * pictureScale_ / (std::min(1.0, intraBoost_) * kf * ComplexityTerm(cx));
    rateFactor_ = (wantedBits_ + 1) / (complexityBitsTotal_ + 1);

    if (t != kRcTypeB && t != kRcTypeRefB) {
      const uint32_t n = modelCoefCount_[t];
      modelCoef_[t] = (modelCoef_[t] * n + sample) / (n + 1);
      modelCoefCount_[t] = std::min<uint32_t>(n + 1, static_cast<uint32_t>(averagingWindow_));
      if (t == kRcTypeP && picture != nullptr && picture->hasSourceFrame && !picture->isLastFrame) {
        pQpMean_ = (2.0 * record_.qp + pQpCount_ * pQpMean_) / (pQpCount_ + 2);
        pQpCount_ = std::min(pQpCount_ + 1, averagingWindow_);
      }
      if (t == kRcTypeI) lastIntraScale_ = lastScale_[kRcTypeI];
      if (t == kRcTypeP && !(closingPicture_ && lookaheadBCount_ == 0)) lastPScale_ = lastScale_[kRcTypeP];
    }
    const uint32_t count = typeComplexityCount_[t];
    typeComplexityMean_[t] = SaturateToInt(
        (static_cast<double>(typeComplexityMean_[t]) * count + pictureComplexity_) / (count + 1));
    typeComplexityCount_[t] = count + 1;
    if (count > 0 &&
        pictureComplexity_ > static_cast<double>(typeComplexityMean_[t]) * complexityGatePercent_ / 100.0) {
      const uint32_t m = lookaheadCoefCount_[t];
      lookaheadCoef_[t] = (sample + lookaheadCoef_[t] * m) / (m + 1);
      lookaheadCoefCount_[t] = std::min(m + 1, lookaheadCoefWindow_[t]);
    }
  }
  codedBits_ += hrd_.GetFillerBits();
}

void ABR_RC::AddTargetBits(double bits) {
  complexityBitsTotal_ += bits;
  rateFactor_ = (1 + codedBits_) / (complexityBitsTotal_ + 1);
}

void ABR_RC::AddCodedBits(double bits) {
  codedBits_ += bits;
  hrd_.Drain(bits);
  rateFactor_ = (codedBits_ + 1) / (1 + complexityBitsTotal_);
}

}  // namespace tvh
