#include "ratecontrol/recode_decision.h"

#include <algorithm>

#include "ratecontrol/rc_math.h"

namespace tvh {

void RecodeDecision::StartPicture() {
  excess_ = 0;
  fillerCount_ = previousFillerCount_ = 0;
  raised_ = lastResortDone_ = backFromLastResort_ = false;
  finerCoding_ = {};
}

RecodeVerdict RecodeDecision::Decide(RateControl& rc, RcPicture& picture, int32_t* qp, int32_t totalBits,
                                     uint64_t sliceDataBits, int32_t fillerBitsSoFar,
                                     uint32_t inputNotFinished, int32_t framesWaiting,
                                     const RcSliceInfo* slices, int32_t sliceCount,
                                     uint32_t* fillerAccumulator) {
  const int32_t qpBefore = *qp;
  acceptedBroken_ = acceptedAboveLimit_ = false;
  previousFillerCount_ = fillerCount_;
  excess_ = rc.CheckPictureSize(picture, totalBits, sliceDataBits, fillerBitsSoFar, inputNotFinished,
                                framesWaiting, &fillerCount_, slices, sliceCount);
  const int32_t measured = excess_;
  bool adjustAccepted = false;
  if (excess_ != 0 || fillerCount_ != 0) {
    // Lowering is allowed only while the picture has not been made coarser.
    const uint32_t lowering = raised_ ? 0 : 1;
    adjustAccepted = rc.AdjustQpForReencode(picture, qp, sliceDataBits, &excess_, previousFillerCount_,
                                            &fillerCount_, lowering, fillerAccumulator) == 0;
  }
  auto accept = [&]() {
    acceptedAboveLimit_ = measured > 0;
    acceptedBroken_ = acceptedAboveLimit_ && rc.LastCheckUnderflows();
    return RecodeVerdict::kAccept;
  };
  auto codeAgain = [&]() {
    if (*qp > qpBefore) raised_ = true;
    return RecodeVerdict::kCodeAgain;
  };

  if (picture.reencodeStopped) return accept();
  if (backFromLastResort_) {
    *qp = qpBefore;
    return accept();
  }
  if (qpBefore < 52) finerCoding_ = {qpBefore, totalBits};
  if (measured < 1) {
    // Too small, or filler that a finer QP could turn into picture bits: a step down, but never after
    // the picture was made coarser, and never when the adjustment itself let the picture stand.
    const bool wantsLower = measured < 0 || fillerCount_ >= 1;
    if (wantsLower && !adjustAccepted && *qp < qpBefore && !raised_) return codeAgain();
    *qp = qpBefore;
    return accept();
  }
  if (*qp < 52) {
    if (*qp <= qpBefore) *qp = std::min(qpBefore + 1, 52);
    return codeAgain();
  }
  if (!lastResortDone_) {
    lastResortDone_ = true;
    picture.lastResort = 1;
    rc.SetLastResort();
    return codeAgain();
  }
  // After the last resort a P or B picture is coded once more as all skips where the control asks for
  // it, and an I picture of a class that keeps its size from its intra predictions alone, without
  // residual; otherwise it stands as it is.
  if (picture.type != kRcTypeI ? rc.SkipsAfterLastResort(picture) : rc.KeepsClassSize()) {
    picture.reencodeStopped = 1;
    return codeAgain();
  }
  // A last resort that comes out larger than the last coding at a finer QP (its decisions are made for
  // other multipliers, and noise can cost more there) is no coarser coding: that one is coded again and
  // stands.
  if (finerCoding_.bits > 0 && totalBits > finerCoding_.bits) {
    *qp = finerCoding_.qp;
    picture.lastResort = 0;
    backFromLastResort_ = true;
    return RecodeVerdict::kCodeAgain;
  }
  return accept();
}

double SizeFactors::Held(int type, double factor) {
  return type == kRcTypeI ? Clamp(factor, 0.8, 2.0) : Clamp(factor, 0.8, 1.2);
}

void SizeFactors::Update(int type, double writtenBits, double estimatedBits) {
  if (!(estimatedBits > 0)) return;
  factor_[Index(type)] = Held(Index(type), writtenBits / estimatedBits);
}

void SizeFactors::Blend(int type, double writtenBits, double estimatedBits) {
  if (!(estimatedBits > 0)) return;
  double& factor = factor_[Index(type)];
  factor = Held(Index(type), (factor + writtenBits / estimatedBits) / 2);
}

}  // namespace tvh
