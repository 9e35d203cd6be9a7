// Average-bit-rate control: the second-pass picture scale and the plan's buffer check.
#include <algorithm>
#include <cmath>

#include "ratecontrol/abr_rc.h"
#include "ratecontrol/rc_math.h"

namespace tvh {

double ABR_RC::PredictPlanBits(const StatPlanEntry& entry, double scale) const {
  const int t = std::min<int>(static_cast<int>(entry.record.type), kRcTypeSpecial);
  const double q1 = entry.firstPassScale;
  const double r1 = q1 / std::max(scale, 0.1);
  const double r2 = t != kRcTypeI ? std::max(q1, kScaleFactor[t]) / std::max(scale, kScaleFactor[t]) : 1.0;
  const double a = t != kRcTypeI ? 1.1 : 1.0;
  const double b = t != kRcTypeI ? 0.5 : 0.25;
  const double textureBits = entry.record.textureBits;
  const double headerBits = entry.record.headerBits;
  const double otherBits = entry.record.otherBits;
  double bits = textureBits * std::pow(r1, a) + headerBits * std::pow(r2, b);
  if (!(t == kRcTypeI && otherBits >= 20000 && bits / otherBits >= 50)) bits += otherBits;
  return bits;
}

int32_t ABR_RC::DistanceToNextIntra() const {
  if (planIndex_ + 1 >= recordCount_) return 1;
  const int32_t limit = std::min(recordCount_, planIndex_ + 301);
  int32_t j = planIndex_ + 1;
  while (j < limit && plan_[j].record.type != kRcTypeI) ++j;
  return std::min(j - planIndex_, 300);
}

double ABR_RC::PlannedBitsThroughCurrent() const {
  return planIndex_ + 1 < recordCount_ ? plan_[planIndex_ + 1].plannedBitsBefore : planTotalBits_;
}

int32_t ABR_RC::PicturesToKnownIntra(int32_t limit) const {
  if (pass_ != 2) return -1;
  const int32_t end = static_cast<int32_t>(std::min<int64_t>(recordCount_, int64_t{planIndex_} + limit + 1));
  for (int32_t j = planIndex_ + 1; j < end; ++j) {
    if (plan_[j].record.type == kRcTypeI) return j - planIndex_;
  }
  return 0;
}

double ABR_RC::SecondPassScale(const RcPicture& picture) {
  const int t = std::clamp(picture.type, 0, kRcTypeCount - 1);
  StatPlanEntry& e = plan_[planIndex_];
  currentEntry_ = &e;
  const double cpb = hrd_.GetCpbSize();
  const double avg = hrd_.GetAvgBitrate();
  const double bufRef = hrd_.IsEnabled() ? std::min(cpb, 1.5 * avg) : 3 * avg;
  const double dev = planIndex_ + 1 < recordCount_
                         ? e.predictedBits + codedBits_ - plan_[planIndex_ + 1].plannedBitsBefore
                         : codedBits_ - e.plannedBitsBefore;
  double gain = 10.0;
  spentRatio_ = SpentRatio(bitsPerTick_);
  if (picture.type == kRcTypeI && dev > 0) gain = 10 / (DistanceToNextIntra() / 25.0 + 1);

  const double f = hrd_.GetFullnessRatio();
  double lo, hi;
  if (f < 0.1) {
    lo = 1.0;
    hi = 3.0;
  } else {
    lo = f < 0.3 ? 1 - f : 0.3;
    hi = 3 - f;
  }
  const double g = SafeDivide(dev * gain, bufRef) + 1;
  double correction = lo > g ? lo : std::min(hi, g);
  correction =
      LimitCorrection(e, correction, dev, std::max(planTotalBits_ - PlannedBitsThroughCurrent(), 0.0));
  // A plan at the coarsest coding keeps every picture there, however far the bits spent lie from it.
  e.plannedScale = coarsestPlan_ ? maxScale_[t] : ClampScale(e.plannedScale * correction, t);
  // A plan held at the first pass's QPs keeps every picture there or coarser: neither the correction nor
  // the buffer's limit takes it finer, where the first pass already spent more than the budget. So does
  // every picture of a stream that is heading above the first pass.
  const bool floorAtFirstPass = firstPassFloor_ || HeadingAboveFirstPass(e);
  if (floorAtFirstPass) e.plannedScale = FirstPassQpFloor(e, e.plannedScale);
  e.predictedBits = PredictPlanBits(e, e.plannedScale);
  int32_t mode = 1;
  const double planned = CheckPlanBuffer(e, planIndex_, &mode);
  e.plannedScale = LimitPlannedScale(t, FrameNumber() - lastIntraFrame_, e.plannedScale, planned);
  if (floorAtFirstPass) e.plannedScale = FirstPassQpFloor(e, e.plannedScale);
  return e.plannedScale;
}

// The correction of a picture whose stream lies far from its plan, limited by what the picture may spend
// or must shed. The correction's gain answers a deviation of a tenth of the buffer's reference with a scale
// three times finer or twice as coarse, made for a long stream whose later pictures take the difference
// up; where one picture is large against the buffer and few follow (a short stream, a buffer of a fraction
// of a second, the last pictures), that answers by far too much one way and by far too little the other.
// - Below its plan, a picture spends at most the deficit and half the bits that the plan keeps for the
//   pictures after it, which at twice their scale give about that back: at 0.3 of its scale a large
//   picture alone can spend several times what they can give back.
// - Above its plan by more than a tenth of the plan and by more than half of what the plan keeps for the
//   pictures after it, a picture sheds the rest: at the end of a short stream a scale twice as coarse
//   takes back a small share of an excess that one mispredicted picture left.
// The limited correction is the one nearest the correction's own, between it and no correction or the
// coarsest scale, whose predicted bits exceed those of the planned scale by at most `allowed` (a negative
// `allowed` asks for fewer bits).
double ABR_RC::LimitCorrection(const StatPlanEntry& entry, double correction, double dev, double rest) const {
  double allowed, bound;
  if (correction < 1 && dev < 0) {
    allowed = -dev + rest / 2;
    bound = 1.0;
  } else if (dev > rest / 2 + planTotalBits_ / 10) {
    allowed = -(dev - rest / 2 - planTotalBits_ / 10);
    const int t = std::clamp(static_cast<int>(entry.record.type), 0, kRcTypeCount - 1);
    bound = std::max(maxScale_[t] / entry.plannedScale, correction);
  } else {
    return correction;
  }
  const double planned = PredictPlanBits(entry, entry.plannedScale);
  const auto extra = [&](double c) { return PredictPlanBits(entry, entry.plannedScale * c) - planned; };
  if (extra(correction) <= allowed) return correction;
  if (!(extra(bound) <= allowed)) return bound;
  double outside = correction, within = bound;
  for (int i = 0; i < 30; ++i) {
    const double mid = std::sqrt(outside * within);
    (extra(mid) <= allowed ? within : outside) = mid;
  }
  return within;
}

// Whether a stream whose budget lies below the first pass's bits is heading above them: the bits coded so
// far and those the plan keeps for the rest, from `entry` on, come to more than the first pass spent. The
// plan meets its budget by its bit model, which reads each picture's first-pass bits at another QP; where
// it reads them far from that QP it can be wrong many times over (noise that the first pass coded near QP
// 51, where the quantiser leaves almost no texture, costs tens of times its prediction a dozen QPs finer),
// and the in-pass correction answers such a picture only by coarsening the pictures after it, at most
// three times a scale. A stream that would end above the first pass spends more than the first pass's
// own QPs would, where the budget asked for less; from there no picture is coded finer than the first
// pass coded it, and the stream ends near the first pass's bits or below.
bool ABR_RC::HeadingAboveFirstPass(const StatPlanEntry& entry) const {
  return belowFirstPass_ && codedBits_ - entry.plannedBitsBefore > firstPassMargin_;
}

// The buffer's frame-size limit of a planned picture. A CBR buffer above three quarters full spends its
// excess by coding finer, which a stream may well afford; but a picture that its plan, for the budget's
// sake, puts at the coarsest scale of its type keeps that scale. Were it made finer there, no P picture
// could come out at QuantMax while the buffer holds more than about 80 % (a division by 1.06 or more is a
// whole QP), and a budget that asks for the coarsest coding, as a full buffer at the start of a short
// stream often does, would be missed by the cost of a QP at the coarse end: noise costs up to eight
// times more one QP finer there. (The bound is matched with a margin for the rounding of the smoothed
// scales, which are means of equal values at the bound.)
double ABR_RC::LimitPlannedScale(int type, int32_t distance, double scale, double bits) const {
  if (scale >= maxScale_[type] * (1 - 1e-9)) return scale;
  return ClampScale(hrd_.LimitFrameBits(type, pass_, distance, false, scale, bits).scale, type);
}

double ABR_RC::CheckPlanBuffer(StatPlanEntry& e, int32_t i0, int32_t* mode) {
  const int t = std::min<int>(static_cast<int>(e.record.type), kRcTypeSpecial);
  if (t == kRcTypeB || t == kRcTypeRefB) {
    const double p = e.record.analysisValue / 100.0;
    const double a = lastScale_[kRcTypeP];
    const double candidate = (1 - p) * a * kScaleFactor[t] / 0.65 + p * a;
    e.plannedScale = ClampScale(std::max(e.plannedScale, candidate), t);
    e.predictedBits = PredictPlanBits(e, e.plannedScale);
    if (maxQpUnderflow_) reencodeStop_ = 1;
    return e.predictedBits;
  }

  maxQpUnderflow_ = 0;
  reencodeStop_ = 0;
  if (!hrd_.IsEnabled()) return e.predictedBits;
  HRD_State h = hrd_;
  h.ClearFillerAndShortfall();
  const int32_t window = std::min(recordCount_ - i0, planWindow_);
  if (window < 1) return e.predictedBits;

  const double cpb = h.GetCpbSize();
  if (cpb <= 0) return e.predictedBits;
  const int32_t last = i0 + window - 1;
  int32_t nextRef = -1;
  int32_t firstOver = i0, lastOver = i0, minIdx = i0, maxIdx = i0, peakIdx = i0;
  int32_t overCount = 0, shortCount = 0;
  double maxOverBits = 0, overShare = 0, firstFiller = 0, fillerPeak = 0, shortPeak = 0, acc = 0, base = 0;
  double minFull = h.GetBufferFullness(), maxFull = minFull;
  const double over95 = 0.95 * cpb;

  for (int32_t k = 0; k < window; ++k) {
    const int32_t j = i0 + k;
    StatPlanEntry& entry = plan_[j];
    const int32_t left = recordCount_ - j;
    const int32_t pending = left <= 100 && left > 0 ? h.GetTargetFullness() / left : 0;
    if (k > 0 && nextRef == -1 && (entry.record.type == kRcTypeI || entry.record.type == kRcTypeP))
      nextRef = j;
    h.UpdatePicture(SaturateToInt(entry.predictedBits + 0.5), pending, entry.record);
    acc += entry.predictedBits;
    const double fullness = h.GetBufferFullness();
    bool overOrShort = false;
    if (fullness > over95) {
      lastOver = j;
      if (firstOver == i0) firstOver = j;
      maxOverBits = std::max(maxOverBits, fullness - static_cast<int32_t>(over95));
      overCount = k + 1;
      overShare = std::max(overShare, SafeDivide(fullness - over95, acc));
      overOrShort = true;
    }
    if (h.GetShortfallBits() > 0) {
      shortCount = k + 1;
      overOrShort = true;
    }
    if (overOrShort) base = acc;
    if (shortCount > 0 && h.GetShortfallBits() == 0) break;
    if (fullness < minFull && firstOver == i0) {
      minFull = fullness;
      minIdx = j;
    }
    if (fullness > maxFull) {
      maxFull = fullness;
      peakIdx = fullness / cpb > 0.9 ? std::min(j + 1, last) : j;
    }
    if (h.GetShortfallBits() > shortPeak) maxIdx = j;
    if (k == 0) firstFiller = h.GetFillerBits();
    fillerPeak = std::max(fillerPeak, 1.5 * h.GetFillerBits());
    shortPeak = std::max(shortPeak, 1.1 * h.GetShortfallBits());
  }

  if (overCount > 0 && !(peakIdx < firstOver || peakIdx >= maxIdx || firstOver >= lastOver)) {
    peakIdx = std::max(peakIdx, lastOver);
  }
  if (peakIdx < firstOver && overCount > 0) peakIdx = std::max(peakIdx, lastOver);
  const double growth = shortCount > 0 ? SafeDivide(shortPeak, base) + 1 : 1.0;
  const double fillerShare = overCount > 0 ? SafeDivide(fillerPeak, base) : 1.0;

  auto rescale = [&](int32_t j, double factor) {
    StatPlanEntry& entry = plan_[j];
    entry.plannedScale = ClampScale(entry.plannedScale * factor, t);
    entry.predictedBits = PredictPlanBits(entry, entry.plannedScale);
  };
  if (planRefine_ && maxOverBits > 0) {
    double reduction;
    if (h.GetCbrFlag()) {
      reduction = Clamp(3 * overShare, 0, 0.3);
    } else {
      reduction = std::min(SafeDivide(maxOverBits, base), t == kRcTypeI ? 0.1 : 0.05);
      if (reduction < 0) reduction = 0;
    }
    if (*mode == 1) {
      for (int32_t j = minIdx; j < firstOver; ++j) {
        const double m = plan_[j].record.type == kRcTypeI ? 3 : 1;
        rescale(j, 1 - m * fillerShare);
      }
      for (int32_t j = firstOver; j < lastOver; ++j) rescale(j, 1 - reduction);
    } else {
      for (int32_t j = minIdx; j < lastOver; ++j) rescale(j, 1 - reduction);
    }
  }
  if (shortCount == 0) return firstFiller + e.predictedBits;

  const double s0 = plan_[peakIdx].plannedScale;
  for (int32_t j = peakIdx; j <= maxIdx; ++j) rescale(j, growth);
  if (peakIdx < nextRef) {
    const int32_t q = SaturateToInt(ScaleToQp(e.plannedScale) + 0.5);
    if (q >= settings().rc.QuantMax) {
      maxQpUnderflow_ = 1;
    } else if (q == SaturateToInt(ScaleToQp(s0) + 0.5)) {
      e.plannedScale = 0.65 * std::exp2((q + 1 - 12) / 6.0);
    }
  }
  *mode = 1;
  return firstFiller + e.predictedBits;
}

}  // namespace tvh
