/*
 * Chooses the QP of each picture through a quantiser scale and learns from the coded result. Init
 * derives the constants from the configured QPs and clears the history. StartPicture then turns
 * the picture's complexity into a scale and a QP, and EndPicture feeds the average QP and the bits
 * spent back into the state that the next StartPicture reads. The buffer model hrd_ serves both
 * ends: it may change the scale of pictures other than B before coding and takes in the coded bits
 * afterwards. Init therefore comes first, then StartPicture and EndPicture in coding order.
 */
#include "ratecontrol/tqm_rc.h"

#include <algorithm>
#include <cmath>

#include "ratecontrol/abr_rc.h"
#include "ratecontrol/rc_math.h"

namespace tvh {
namespace {

// Inverse of 0.65 * 2^((QP - 12) / 6): a scale of 0.65 gives 12, and 1.3 gives 18.
double QpOf(double scale) {
  return 12 + 6 * std::log2(scale / 0.65);
}

}  // namespace

void TQM_RC::Init(const RateControlSequence& sequence) {
  RateControl::Init(sequence);
  maxPictureBytes_ = 0;
  hrd_ = HRD_State();
  // Has to come before InitModel, which takes the bit rate and the clock rate from hrd_.
  hrd_.Init(sequence, settings());
  std::fill(std::begin(modelCoef_), std::end(modelCoef_), 0.0);
  std::fill(std::begin(lastTypeScale_), std::end(lastTypeScale_), 0.0);
  std::fill(std::begin(prevScale_), std::end(prevScale_), 0.0);
  complexityDecayWeight_ = complexityDecaySum_ = qpWeight_ = qpSum_ = 0.0;
  bitsPerTick_ = 0.0;

  const WorkingSettings& s = settings();
  quantP_ = s.rc.QuantP;
  // Between the clamps the offset is QuantP - QuantI - 1, and never below 0: with 28 and 25, r is
  // 1.41 and the offset 2.
  const double r = Clamp(std::exp2((s.rc.QuantP - s.rc.QuantI) / 6.0), 0.5, 5);
  bRatio_ = Clamp(std::exp2((s.rc.QuantB - s.rc.QuantP) / 6.0), 0.5, 5);
  intraQpOffset_ = std::max(6 * std::log2(r) - 1, 0.0);
  const double m = s.BFramesCount != 0 ? 160 : 120;
  // Sets the working point: a P picture gets the scale of QuantP when the average complexity to
  // the power complexityExponent_ equals (m * picSizeInMbs_)^0.4. A higher complexity gives a
  // coarser scale.
  qualityNorm_ = std::pow(m * picSizeInMbs_, 0.4) / (std::exp2((s.rc.QuantP - 12) / 6.0) * 0.65);
  // A factor of 1.59, or 4 QP, is the most that the complexity may move the scale from one P
  // picture to the next.
  stepLimit_ = std::exp2(2.0 / 3.0);
  // A GOP of 8 gives 1.2; up to 6 pictures it stays at 1.0, and from 10 on at 1.4.
  intraDivisor_ = Clamp(0.15 * gopLength_, 1.0, 1.4);
  complexityExponent_ = 0.385;
  InitModel();
}

void TQM_RC::InitModel() {
  startTime_ = -1;
  bitsPerTick_ = SafeDivide(hrd_.GetAvgBitrate(), hrd_.GetClockRate());
  const double g = gopLength_;
  typeFrameBits_[kRcTypeI] = SaturateToInt<uint32_t>(Clamp(g, 2, 12) * bitsPerTick_ + 0.5);
  typeFrameBits_[kRcTypeP] = SaturateToInt<uint32_t>(Clamp(g - 2, 2, 6) * bitsPerTick_ + 0.5);
  const double p = typeFrameBits_[kRcTypeP];
  typeFrameBits_[kRcTypeRefB] = SaturateToInt<uint32_t>(std::max(0.7 * p + 0.5, 1.5 * bitsPerTick_));
  typeFrameBits_[kRcTypeB] = SaturateToInt<uint32_t>(std::max(0.4 * p + 0.5, 1.5 * bitsPerTick_));
  typeFrameBits_[kRcTypeSpecial] = typeFrameBits_[kRcTypeP];
  const WorkingSettings& s = settings();
  for (int t = 0; t < kRcTypeCount; ++t) {
    minScale_[t] = ABR_RC::QpToScale(s.rc.QuantMin, t);
    maxScale_[t] = ABR_RC::QpToScale(s.rc.QuantMax, t);
    // Seeds the step limit, so that the first P picture is held near QuantP.
    prevScale_[t] = ABR_RC::QpToScale(s.rc.QuantP, t);
    modelCoef_[t] = 0;
    modelCoefCount_[t] = 0;
  }
  wantedBits_ = 0;
  complexityDecayWeight_ = complexityDecaySum_ = 0;
}

// The source must be a TQM_RC, as the cast does not check it. The base copies its own part; the
// lines below copy the fields that this class declares, so a new field needs a line here as well.
void TQM_RC::CopyState(const RateControl& base) {
  RateControl::CopyState(base);
  const auto& source = static_cast<const TQM_RC&>(base);
  bitsPerTick_ = source.bitsPerTick_;
  std::copy(std::begin(source.lastTypeScale_), std::end(source.lastTypeScale_), lastTypeScale_);
  std::copy(std::begin(source.minScale_), std::end(source.minScale_), minScale_);
  std::copy(std::begin(source.maxScale_), std::end(source.maxScale_), maxScale_);
  std::copy(std::begin(source.prevScale_), std::end(source.prevScale_), prevScale_);
  complexityDecayWeight_ = source.complexityDecayWeight_;
  complexityDecaySum_ = source.complexityDecaySum_;
  stepLimit_ = source.stepLimit_;
  quantP_ = source.quantP_;
  complexityExponent_ = source.complexityExponent_;
  qualityNorm_ = source.qualityNorm_;
  qpWeight_ = source.qpWeight_;
  qpSum_ = source.qpSum_;
  intraQpOffset_ = source.intraQpOffset_;
  intraDivisor_ = source.intraDivisor_;
  bRatio_ = source.bRatio_;
}

int32_t TQM_RC::StartPicture(RcPicture& picture, uint32_t /*replay*/, double value) {
  RateControl::StartPicture(picture, 0, value);
  // A second field keeps the complexity measured for the whole picture at its first field.
  if (picture.flags & (kRcFlagFrame | kRcFlagFirstField)) pictureComplexity_ = picture.complexity[0];
  // startTime_ stays at -1 through leading B pictures, so the estimate is made anew for each of
  // them until the first picture of another type.
  if (startTime_ == -1) EstimateFirstScale();
  if (startTime_ < 0 && picture.type != kRcTypeB && picture.type != kRcTypeRefB) startTime_ = pictureTime_;
  DecidePictureQp();
  return static_cast<int32_t>(record_.qp);
}

void TQM_RC::EstimateFirstScale() {
  const double g = gopLength_;
  double q0 = 10;
  // A complexity of 0 (or no rate at all) makes the estimate infinite: the finest starting QP.
  const double denominator = pictureComplexity_ * (g + 3);
  if (denominator > 0) {
    const double x = g * bitsPerTick_ * 60000 / denominator;
    // More bits for the complexity give a finer start: x = 1600 gives QP 25, and x = 10000 gives
    // 10.
    q0 = Clamp(35 - 0.25 * std::sqrt(x), 10, 45);
  }
  const double s = std::exp2((q0 - 12) / 6) * 0.47;
  // The 0.47 cancels out, so each type gets 2^((q0 - 12) / 6) times its own factor.
  for (int t = 0; t < kRcTypeCount; ++t) lastTypeScale_[t] = s * kScaleFactor[t] / 0.47;
  pictureScale_ = s;
  qpSum_ = QpOf(s) * qpWeight_;
}

void TQM_RC::DecidePictureQp() {
  const int t = std::clamp(static_cast<int>(record_.type), 0, kRcTypeCount - 1);
  const double c = pictureComplexity_;
  // Each older picture counts half as much as the one after it: complexities of 100 and then 200
  // give 250 / 1.5, about 167.
  complexityDecayWeight_ = 0.5 * complexityDecayWeight_ + 1;
  complexityDecaySum_ = 0.5 * complexityDecaySum_ + c;
  double s;
  if (t == kRcTypeB || t == kRcTypeRefB) {
    const double p = record_.analysisValue / 100.0;
    // At an analysis value of 0 the factor is the type's own, at 100 it is 1, the scale of the
    // last P picture before bRatio_.
    double m = (1 - p) * kScaleFactor[t] / 0.65 + p;
    const double v = SafeDivide(c, complexityDecaySum_);
    // A B picture that holds a large share of the recent complexity is made coarser, by half at
    // most: m = 0.4 and v = 0.5 give 0.5.
    if (m <= v) m = std::min(1.5 * m, v);
    s = m * lastTypeScale_[kRcTypeP] / bRatio_;
  } else {
    if (t == kRcTypeI) {
      if (record_.displayIndex != 0 && qpWeight_ > 0) {
        s = std::exp2((qpSum_ / qpWeight_ - 12) / 6) * 0.65 / intraDivisor_;
      } else {
        s = std::exp2((quantP_ / intraDivisor_ - 12) / 6) * 0.8;
      }
    } else {
      // The floor of 10 keeps the scale above zero when the pictures have next to no complexity.
      const double s0 =
          std::pow(std::max(complexityDecaySum_ / complexityDecayWeight_, 10.0), complexityExponent_) /
          qualityNorm_;
      pictureScale_ = s0;
      const double prev = prevScale_[t];
      s = prev / stepLimit_ > s0 ? prev / stepLimit_ : std::min(prev * stepLimit_, s0);
    }
    pictureScale_ = s;
    // Bits are taken as inversely proportional to the scale, with the coefficient that EndPicture
    // learns. Until a picture of the type has been coded the coefficient is 0, and so is the
    // prediction.
    const double bits = c * modelCoef_[t] / std::max(s, 0.01);
    s = hrd_.LimitFrameBits(t, 0, 0, false, s, bits).scale;
  }
  // Comes after the buffer model, so QuantMin and QuantMax win over its limit.
  s = Clamp(s, minScale_[t], maxScale_[t]);
  pictureScale_ = lastTypeScale_[t] = prevScale_[t] = s;
  record_.qp = static_cast<uint32_t>(
      std::clamp(SaturateToInt(QpOf(s) + 0.5), settings().rc.QuantMin, settings().rc.QuantMax));
}

void TQM_RC::EndPicture(const RcPicture* picture, int32_t codedBits, uint32_t inputNotFinished,
                        int32_t framesWaiting, uint32_t final, uint32_t unused) {
  RateControl::EndPicture(picture, codedBits, inputNotFinished, framesWaiting, final, unused);
  const int t = std::clamp(static_cast<int>(record_.type), 0, kRcTypeCount - 1);
  uint32_t n = (record_.flags & kRcFlagFrame) ? picSizeInMbs_ : picSizeInMbs_ / 2;
  n = std::max(n, 1u);
  // The rounded average over the macroblocks replaces the QP that was planned: 99 macroblocks with
  // a sum of 2830 give 29.
  const uint32_t qp = (sliceSums_.qpSum + n / 2) / n;
  record_.qp = qp;
  const double s = ABR_RC::QpToScale(qp, t);
  // prevScale_ is left alone, so the step limit goes on from the scale that was decided, not the
  // one that was reached.
  pictureScale_ = lastTypeScale_[t] = s;
  hrd_.UpdatePicture(codedBits, 0, record_);
  wantedBits_ += record_.duration * bitsPerTick_;
  codedBits_ += codedBits;
  qpSum_ = 0.95 * qpSum_;
  qpWeight_ = 0.95 * qpWeight_ + 1;
  qpSum_ += t != kRcTypeI ? qp : qp + intraQpOffset_;
  if (t == kRcTypeI || t == kRcTypeP || t == kRcTypeSpecial) {
    const uint32_t count = modelCoefCount_[t];
    modelCoef_[t] = (modelCoef_[t] * count + codedBits * s / (pictureComplexity_ + 1.0)) / (count + 1);
    // The count stops at 2, so from the third picture on a new sample weighs one third and the
    // model keeps adapting.
    modelCoefCount_[t] = count <= 1 ? count + 1 : 2;
  }
  codedBits_ += hrd_.GetFillerBits();
}

uint32_t TQM_RC::GetInitialCpbRemovalDelay(const RcPicture& picture) const {
  return hrd_.GetInitialCpbRemovalDelay(picture.removalDelay);
}
uint32_t TQM_RC::GetInitialCpbRemovalDelayOffset(const RcPicture& picture) const {
  return hrd_.GetInitialCpbRemovalDelayOffset(picture.removalDelay);
}
int32_t TQM_RC::CheckPictureSize(const RcPicture& picture, int32_t totalBits, uint64_t sliceDataBits,
                                 int32_t fillerBitsSoFar, uint32_t inputNotFinished, int32_t framesWaiting,
                                 uint32_t* fillerCount, const RcSliceInfo* slices, int32_t sliceCount) {
  int64_t e = RateControl::CheckPictureSize(picture, totalBits, sliceDataBits, fillerBitsSoFar,
                                            inputNotFinished, framesWaiting, fillerCount, slices, sliceCount);
  if (!hrd_.IsEnabled()) return static_cast<int32_t>(e);
  // Works on a copy, since the picture may be coded again; only EndPicture advances hrd_ itself.
  HRD_State h = hrd_;
  CheckBuffer(h, totalBits - picture.unbufferedBits, 0, IntraRoom(picture), &e, fillerCount);
  return static_cast<int32_t>(std::clamp<int64_t>(e, INT32_MIN, INT32_MAX));
}

void TQM_RC::GetBufferLevels(uint32_t* atStart, uint32_t* atEnd) const {
  hrd_.GetBufferLevels(atStart, atEnd, settings().rc.CpbFullnessUnits);
}

}  // namespace tvh
