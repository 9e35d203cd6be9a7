// Second-pass planning: from the first pass's records, a scale for every picture such that the plan
// spends the bit budget and keeps the buffer model within its limits.
#include <algorithm>
#include <cmath>

#include "ratecontrol/abr_rc.h"
#include "ratecontrol/rc_math.h"

namespace tvh {
namespace {

bool IsFrame(const StatPlanEntry& e) {
  return e.record.flags & kRcFlagFrame;
}

int PlanType(const StatPlanEntry& e) {
  return std::min<int>(static_cast<int>(e.record.type), kRcTypeSpecial);
}

}  // namespace

int32_t ABR_RC::PlanSecondPass() {
  double firstPassTotal = 0, duration = 0;
  for (int32_t i = recordCount_ - 1; i >= 0; --i) {
    StatPlanEntry& e = plan_[i];
    const int t = static_cast<int>(e.record.type);
    const double c = PredictPlanBits(e, 1.0);
    e.complexity = c;
    const double b = t != kRcTypeB ? ComputePlanBoost(i) : 1.0;
    e.planBoost = std::min(b, t == kRcTypeI ? 2.0 : 1.75);
    if (t != kRcTypeB) {
      double sum = c, weight = 1.0;
      BlurComplexity(i, &sum, &weight);
      e.complexity = sum / weight;
    }
    firstPassTotal += PredictPlanBits(e, PlanComplexityTerm(e.complexity));
    duration += e.record.duration;
  }
  const double budget = duration * bitsPerTick_;
  const double peakRatio = SafeDivide(hrd_.GetBitRate(), hrd_.GetAvgBitrate());
  double m = peakRatio >= 1.1 ? 50 : (IsVbr() ? 400 : 50);
  if (hrd_.GetCbrFlag()) m = 100;
  double startFactor = m * std::fabs(SafeDivide(firstPassTotal, budget));
  if (startFactor < 0.001) startFactor = 1.0;

  double* scales = static_cast<double*>(AllocateZeroed(sizeof(double) * recordCount_));
  if (scales == nullptr) return 0;
  double rateFactor = 0;
  int32_t iterations = 0;
  if (hrd_.GetCbrFlag()) {
    planRefine_ = 1;
  } else {
    uint32_t g1 = 0, g2 = 0;
    planRefine_ = 1;
    const double r1 =
        SearchRateFactor(scales, &rateFactor, &g1, &iterations, firstPassTotal, budget, startFactor);
    planRefine_ = 0;
    const double r2 =
        SearchRateFactor(scales, &rateFactor, &g2, &iterations, firstPassTotal, budget, startFactor);
    const uint32_t cmp = std::fabs(1 - r2) > std::fabs(1 - r1) * peakRatio ? 1 : 0;
    if (g1 == g2) {
      planRefine_ = r1 < 0.5 && r2 < 0.5 ? 1 : cmp;
    } else if (g1 == 1) {
      planRefine_ = std::fabs(1 - r1) < 0.025 ? 1 : cmp;
    } else {
      planRefine_ = std::fabs(1 - r2) < 0.025 ? 0 : cmp;
    }
  }
  uint32_t flag = 0;
  const double ratio =
      SearchRateFactor(scales, &rateFactor, &flag, &iterations, firstPassTotal, budget, startFactor);
  // A search that never came within its tolerance returns 0. Where even the coarsest coding lies above
  // the budget, that coding is the plan, as in one pass; the buffer check's refinement, which spends more
  // where the buffer runs full, is off. So too where the first pass coded every picture at QuantMax: the
  // coarsest coding's bits are then the first pass's own, not the bit model's reach from a finer QP, and a
  // search that ends within its tolerance above the budget came near it by that tolerance alone. Its plan
  // at the coarsest scales would code I pictures 3 QPs finer than the first pass (the coarsest I scale
  // stands for QuantMax - 3), at several times the budget on noise, and the other pictures, already at
  // their coarsest, could not take it up.
  coarsestPlan_ = CoarsestPlanBits() > budget && (ratio == 0 || FirstPassAtQuantMax());
  if (coarsestPlan_) {
    TakeCoarsestPlan();
    planRefine_ = 0;
  }
  // A plan below the first pass's bits that codes no picture coarser than the first pass did, and some
  // finer, spends more than the first pass (the same pictures at the same or finer QPs) and so more than
  // its budget. It comes from the I scale: the plan gives an I picture its first-pass scale with the I
  // factor 0.47, which ScaleToQp reads with 0.65, so a plan that means the first pass's bits codes the I
  // picture about 2.8 QP finer; a lone I picture, or a short plan, has no later picture to take it up.
  // Every picture is then held at its first-pass QP or coarser, in the plan and as it is coded.
  double firstPassBits = 0;
  for (int32_t i = 0; i < recordCount_; ++i) firstPassBits += plan_[i].firstPassBits;
  belowFirstPass_ = !coarsestPlan_ && budget < firstPassBits;
  firstPassFloor_ = belowFirstPass_ && PlanCodesNoCoarserThanFirstPass();
  if (firstPassFloor_) HoldFirstPassQps(budget);
  // The first pass's bits less the plan's, which HeadingAboveFirstPass holds the stream to.
  const StatPlanEntry& last = plan_[recordCount_ - 1];
  planTotalBits_ = last.plannedBitsBefore + last.predictedBits;
  firstPassMargin_ = firstPassBits - planTotalBits_;
  rateFactor_ = rateFactor;
  hrd_.Restart(settings().rc.CpbRemovalDelay);
  planIndex_ = 0;
  Free(scales);
  return 1;
}

double ABR_RC::CoarsestPlanBits() const {
  double total = 0;
  for (int32_t i = 0; i < recordCount_; ++i)
    total += PredictPlanBits(plan_[i], maxScale_[PlanType(plan_[i])]);
  return total;
}

bool ABR_RC::FirstPassAtQuantMax() const {
  for (int32_t i = 0; i < recordCount_; ++i) {
    if (plan_[i].record.qp < static_cast<uint32_t>(settings().rc.QuantMax)) return false;
  }
  return true;
}

void ABR_RC::TakeCoarsestPlan() {
  double total = 0;
  for (int32_t i = 0; i < recordCount_; ++i) {
    StatPlanEntry& e = plan_[i];
    e.plannedBitsBefore = total;
    e.plannedScale = maxScale_[PlanType(e)];
    e.predictedBits = PredictPlanBits(e, e.plannedScale);
    total += e.predictedBits;
  }
}

bool ABR_RC::PlanCodesNoCoarserThanFirstPass() const {
  bool finer = false;
  for (int32_t i = 0; i < recordCount_; ++i) {
    const int32_t qp = QpOfScale(plan_[i].plannedScale);
    const auto firstPassQp = static_cast<int32_t>(plan_[i].record.qp);
    if (qp > firstPassQp) return false;
    finer = finer || qp < firstPassQp;
  }
  return finer;
}

// The scale of an entry no finer than its first-pass QP: the scale that ScaleToQp turns into that QP.
double ABR_RC::FirstPassQpFloor(const StatPlanEntry& entry, double scale) const {
  const double floor = QpToScale(entry.record.qp, kRcTypeP);
  return ClampScale(std::max(scale, floor), PlanType(entry));
}

// Each entry at its first-pass QP, or coarser where the plan had it coarser. A picture coded at its
// first-pass QP costs what it cost there: the bit model, which reads the scale of that QP with the type
// factor, would plan an I picture a quarter lower, and the in-pass correction would answer each one by
// coarsening the pictures after it. The bits planned before each entry (filler included) keep to the
// budget in proportion, so the correction coarsens the pictures after those that spend above it.
void ABR_RC::HoldFirstPassQps(double budget) {
  double shift = 0;
  for (int32_t i = 0; i < recordCount_; ++i) {
    StatPlanEntry& e = plan_[i];
    e.plannedBitsBefore += shift;
    e.plannedScale = FirstPassQpFloor(e, e.plannedScale);
    const bool atFirstPassQp = QpOfScale(e.plannedScale) == static_cast<int32_t>(e.record.qp);
    const double bits = atFirstPassQp ? e.firstPassBits : PredictPlanBits(e, e.plannedScale);
    shift += bits - e.predictedBits;
    e.predictedBits = bits;
  }
  const StatPlanEntry& last = plan_[recordCount_ - 1];
  const double share = std::min(1.0, SafeDivide(budget, last.plannedBitsBefore + last.predictedBits));
  for (int32_t i = 0; i < recordCount_; ++i) plan_[i].plannedBitsBefore *= share;
}

void ABR_RC::BlurComplexity(int32_t i, double* sum, double* weight) const {
  const int32_t n = std::min(recordCount_ - i - 1, 299);
  if (n <= 0) return;
  const double mbs = std::max<uint32_t>(picSizeInMbs_, 1);
  const double d = IsFrame(plan_[i]) ? 1.0 : 2.0;
  double w = 1.0;
  for (int32_t k = 1; k <= n; ++k) {
    const StatPlanEntry& e = plan_[i + k];
    const double share = e.record.intraMbs * d / mbs;
    w = (1 - share * share) * w;
    if (w < 0.0001) break;
    *weight += w;
    *sum += w * PredictPlanBits(e, 1.0);
  }
}

double ABR_RC::ComputePlanBoost(int32_t i) const {
  const StatPlanEntry& own = plan_[i];
  const int t = static_cast<int>(own.record.type);
  const double mbs = std::max<uint32_t>(picSizeInMbs_, 1);
  const double m = IsFrame(own) ? 4 : 8;
  const double g = t == kRcTypeI ? 0.75 : 0.5;
  const double ci = own.complexity;

  int32_t n;
  if (t == kRcTypeRefB) {
    n = 0;
    while (i + n + 1 < recordCount_ && plan_[i + n + 1].record.type == kRcTypeB) ++n;
    n = std::min(n + 1, recordCount_ - i - 1);
  } else {
    n = std::min(recordCount_ - i - 1, 299);
  }
  if (n <= 0) return 1.0;

  int staticRun = 0;
  bool stopped = false;
  double aSum = 0;
  int aCount = 0, pCount = 0;
  const bool collectA = own.record.interUncodedMbs < 0.9 * mbs;
  for (int32_t k = 1; k <= n; ++k) {
    const StatPlanEntry& e = plan_[i + k];
    const uint32_t type = e.record.type;
    if (collectA) {
      bool partOfA = false;
      if (type == kRcTypeP) {
        if (t == kRcTypeRefB) break;
        ++pCount;
        partOfA = true;
      } else if (type >= kRcTypeB && pCount <= 1) {
        partOfA = true;
      }
      if (partOfA) {
        const double x = e.record.interUncodedMbs * g / mbs;
        aSum += std::max(1 - x * x, 0.5);
        ++aCount;
      }
    }
    if (e.record.interUncodedMbs * m > mbs && !stopped && ci > 2 * e.complexity) {
      ++staticRun;
    } else {
      stopped = true;
    }
  }
  const double s = staticRun;
  const double b = staticRun <= 7 ? 1 + s * s * s / 2500 : 1 + s / (8 + s);
  return aCount > 0 ? b / (aSum / aCount) : b;
}

void ABR_RC::AddToPQpMean(double qp) {
  pQpMean_ = (qp + pQpCount_ * pQpMean_) / (pQpCount_ + 1);
  pQpCount_ = pQpCount_ < averagingWindow_ ? pQpCount_ + 1 : averagingWindow_;
}

double ABR_RC::PlanPictureScale(int32_t i, double f) {
  StatPlanEntry& e = plan_[i];
  const int t = static_cast<int>(e.record.type);
  const double b = e.planBoost;
  const double c = e.complexity;
  double s;
  if (t == kRcTypeI) {
    lastPlanBoost_ = b;
    if (pQpCount_ > 0) {
      const double base = std::exp2((pQpMean_ - 12) / 6) * 0.47;
      const double d =
          intraFactor_ > 0.01 ? Clamp((b - 1.0032) * (intraFactor_ + 1) + 1, 0.6, 2.0) : std::min(2.0, b);
      s = base / d;
      pQpMean_ = 0;
      pQpCount_ = 0;
    } else {
      s = PlanComplexityTerm(c) / f;
    }
  } else if (t == kRcTypeB || t == kRcTypeRefB) {
    const double p = e.record.analysisValue / 100.0;
    // Before any P picture has a scale (a plan without one), the picture's own complexity stands in.
    const double a = lastScale_[kRcTypeP] > 0 ? lastScale_[kRcTypeP]
                                              : std::max(PlanComplexityTerm(c) / f, minScale_[kRcTypeP]);
    s = (1 - p) * a * kScaleFactor[t] / 0.65 + p * a;
    if (t == kRcTypeRefB) {
      s /= b;
    } else {
      s *= Clamp(lastPlanBoost_, 0.6, 1.75);
    }
  } else {
    lastPlanBoost_ = b;
    // A cheap picture continues the scale of the next P picture; the last of the plan has none to
    // continue and takes its own, as a scale left from another evaluation would not follow f.
    if (c > 2000 || !planPScaleSet_) {
      s = std::max(PlanComplexityTerm(c) / f, minScale_[t]) / Clamp(b, 0.6, 1.75);
    } else {
      s = lastScale_[kRcTypeP] / Clamp(b, 0.9, 1.1);
    }
    if (t == kRcTypeP) planPScaleSet_ = true;
    AddToPQpMean(ScaleToQp(s));
  }
  lastScale_[t] = s;
  return s;
}

double ABR_RC::SmoothPlannedScale(int32_t i, double* scales) {
  const int32_t n = recordCount_;
  const StatPlanEntry& e = plan_[i];
  const int t = static_cast<int>(e.record.type);
  double result;
  if (t != kRcTypeI) {
    double sum = 0, weights = 0;
    for (int32_t j = std::max(i - 2, 0); j <= std::min(i + 2, n - 1); ++j) {
      if (static_cast<int>(plan_[j].record.type) != t) continue;
      const double w = 1.0 / ((j - i) * (j - i) + 1);
      sum += w * scales[j];
      weights += w;
    }
    result = sum / weights;
  } else {
    const int32_t nextLimit = std::min(i + 300, n - 1);
    int32_t next = nextLimit;
    for (int32_t j = i + 1; j < nextLimit; ++j) {
      if (plan_[j].record.type == kRcTypeI) {
        next = j;
        break;
      }
    }
    const int32_t prevLimit = std::max(i - 300, 0);
    int32_t prev = prevLimit;
    for (int32_t j = i - 1; j > prevLimit; --j) {
      if (plan_[j].record.type == kRcTypeI) {
        prev = j;
        break;
      }
    }
    const double gop = gopLength_;
    scales[i] *= std::min(1.5, (i - next + gop) / gop + 1);
    for (int32_t j = prev; j < next; ++j) {
      if (plan_[j].record.type == kRcTypeP) AddToPQpMean(ScaleToQp(scales[j]));
    }
    const double floor = std::exp2((pQpMean_ - 12) / 6) * 0.65 / Clamp(e.planBoost, 0.65 / 0.47, 2.0);
    scales[i] = std::max(scales[i], floor);
    scales[i] = ClampScale(scales[i], kRcTypeI);
    double sum = 2 * scales[i], weights = 2;
    for (int32_t j = std::max(i - 5, 0); j <= std::min(i + 5, n - 1); ++j) {
      if (j == i || plan_[j].record.type > kRcTypeP) continue;
      const double distance = std::abs(j - i);
      const double w = 1.0 / (std::pow(distance, 5) + 1);
      sum += w * scales[j];
      weights += w;
    }
    result = sum / weights;
    pQpMean_ = 0;
    pQpCount_ = 0;
  }
  return ClampScale(result, t);
}

double ABR_RC::CapScaleBeforeIntra(double* scales, int32_t count) const {
  const int32_t m = std::min(count, 300);
  for (int32_t j = 1; j < m; ++j) {
    if (plan_[j].record.type != kRcTypeI) continue;
    if (plan_[j].record.sceneKind != 1 || plan_[j].complexity > plan_[0].complexity) {
      scales[0] = std::min(scales[0], 0.85 * scales[j]);
    }
    break;
  }
  return scales[0];
}

double ABR_RC::SimulatePlan(int32_t first, bool keepCumulative) {
  hrd_.Restart(settings().rc.CpbRemovalDelay);
  if (first >= recordCount_) return 0;
  double sum = 0;
  int32_t lastIntra = 0, distance = 0;
  for (int32_t j = first; j < recordCount_; ++j) {
    StatPlanEntry& e = plan_[j];
    const int t = static_cast<int>(e.record.type);
    if (t == kRcTypeI) lastIntra = j;
    if (t == kRcTypeP) distance = j - lastIntra;
    if (!keepCumulative) e.plannedBitsBefore = sum;
    e.predictedBits = PredictPlanBits(e, e.plannedScale);
    int32_t mode = 0;
    const double bits = CheckPlanBuffer(e, j, &mode);
    e.plannedScale = LimitPlannedScale(t, distance, e.plannedScale, e.predictedBits);
    hrd_.UpdatePicture(SaturateToInt(std::ceil(bits)), 0, e.record);
    lastScale_[t] = e.plannedScale;
    sum += bits + hrd_.GetFillerBits();
  }
  return sum;
}

double ABR_RC::EvaluatePlan(double* scales, double f, bool simulate, double budget) {
  pQpMean_ = 0;
  pQpCount_ = 0;
  planPScaleSet_ = false;
  for (int32_t i = recordCount_ - 1; i >= 0; --i) scales[i] = PlanPictureScale(i, f);
  for (int32_t i = 0; i < recordCount_; ++i) {
    StatPlanEntry& e = plan_[i];
    e.plannedScale = SmoothPlannedScale(i, scales);
    e.predictedBits = PredictPlanBits(e, e.plannedScale);
  }
  CapScaleBeforeIntra(scales, recordCount_);
  plan_[0].plannedScale = scales[0];
  if (budget < 0) return 0;  // the caller forms the total itself
  double total;
  if (simulate) {
    total = SimulatePlan(0, false);
  } else {
    total = 0;
    for (int32_t i = 0; i < recordCount_; ++i) {
      plan_[i].plannedBitsBefore = total;
      total += plan_[i].predictedBits;
    }
  }
  return SafeDivide(total, budget);
}

double ABR_RC::SearchRateFactor(double* scales, double* rateFactorOut, uint32_t* flagOut,
                                int32_t* iterationsOut, double firstPassTotal, double budget,
                                double startFactor) {
  const bool cbr = hrd_.GetCbrFlag() != 0;
  const bool nearConstant = !cbr && SafeDivide(hrd_.GetBitRate(), hrd_.GetAvgBitrate()) < 1.1;
  double thr = nearConstant ? 0.95 : 0.8;
  double f = startFactor, fp = 0, tp = firstPassTotal;
  bool simulate = false;
  int phase = 1, escalations = 0, adjustments = 0, oscillations = 0, phase2Oscillations = 0,
      phase2Iterations = 0;
  double rb = 0, fb = 0, fe = 0, re = 0, fs = 0;
  bool bestSimulate = false, overshoot = false;
  int stalls = 0;
  // The evaluated plan nearest the budget, for a search that never comes within its tolerance: where
  // every plan lies above the budget it is the coarsest, where every plan lies below it the finest.
  double nearestF = startFactor, nearestRatio = 0;
  const double tolerance = 0.1 * budget;
  *flagOut = 0;
  double ratio = 0;

  enum class Ending { kConverged, kStopped } ending;
  for (;;) {
    ratio = EvaluatePlan(scales, f, simulate, budget);
    const double total = ratio * budget;
    if (nearestRatio == 0 || std::fabs(1 - ratio) < std::fabs(1 - nearestRatio)) {
      nearestRatio = ratio;
      nearestF = f;
    }
    if (!cbr && adjustments == 0 && ratio < 1.1 && escalations < 5) {
      f *= std::max(1 / ratio, 2.0);
      if (!nearConstant) thr = 0.825;
      ++escalations;
      continue;
    }
    bool adjust = false;
    if (phase == 1) {
      if (std::fabs(total - budget) < tolerance) {
        phase = 2;
        fe = f;
        re = ratio;
        simulate = true;
        if (cbr) {
          if (fp > 0.001 && budget > tp && ratio < 0.96) {
            simulate = false;
          } else if (SimulatePlan(0, false) > 1.035 * budget) {
            overshoot = true;
          }
        }
        continue;
      }
      adjust = true;
    } else {
      const double d = std::fabs(1 - ratio);
      const double db = std::fabs(1 - rb);
      const double candidateF = db > d ? f : fb;
      const bool candidateSimulate = db > d ? simulate : bestSimulate;
      if (phase2Iterations >= 2 && d < 0.01) {
        ending = Ending::kConverged;
        break;
      }
      if (d < db) rb = ratio;
      fb = candidateF;
      bestSimulate = candidateSimulate;
      ++phase2Iterations;
      if (phase2Iterations == 1) {
        // Test the other plan mode at this rate factor.
        const uint32_t saved = planRefine_;
        planRefine_ = 0;
        EvaluatePlan(scales, f, false, -1);
        const double r0 = SafeDivide(SimulatePlan(0, false), budget);
        const uint32_t u = r0 > 0.5 && r0 < thr ? 1 : 0;
        *flagOut = u == saved ? 1 : 0;
        planRefine_ = saved;
        continue;
      }
      adjust = true;
    }
    if (!adjust) continue;

    if (cbr && simulate) {
      if (overshoot && tp > budget && (tp - total) / budget < 0.0022) {
        if (stalls == 0) fs = f;
        if (stalls > 4) {
          ++stalls;
          f = fs;
          simulate = false;
          overshoot = false;
          fp = f;
          continue;
        }
        ++stalls;
      } else {
        stalls = 0;
      }
    } else {
      stalls = 0;
    }
    if ((f > fp && total < tp) || (f < fp && total > tp) || std::fabs(total - tp) < 0.0001 * tp) {
      ++oscillations;
      if (phase == 2) ++phase2Oscillations;
    }
    if (adjustments > 150 || oscillations > 10 || phase2Oscillations > 3) {
      ending = Ending::kStopped;
      break;
    }
    double divisor;
    if (total > budget) {
      divisor = ratio < 1.015 ? 1.015 : (phase == 2 || nearConstant ? std::min(1.5, ratio) : ratio);
    } else if (phase == 2) {
      divisor = ratio < 0.875 ? 0.875 : std::min(0.975, ratio);
    } else {
      divisor = ratio;
    }
    if (!(divisor > 0)) divisor = 1.015;  // a plan of zero bits: keep the search moving upward
    fp = f;
    f /= divisor;
    tp = total;
    ++adjustments;
  }

  if (ending == Ending::kConverged) {
    if (nearConstant && planRefine_ && *flagOut) {
      f /= 1.2;
      EvaluatePlan(scales, f, false, -1);
      SimulatePlan(0, false);
      if (!simulate) SimulatePlan(0, true);
    } else if (!simulate) {
      SimulatePlan(0, true);
    }
  } else {
    bool chosenSimulate;
    if (phase == 1) {
      // No plan came within the tolerance: the budget lies beyond what any rate factor plans.
      f = nearestF;
      ratio = rb;
      chosenSimulate = false;
    } else if (!cbr) {
      if (rb > re) {
        f = fe;
        ratio = re;
        chosenSimulate = false;
      } else {
        f = fb;
        ratio = rb;
        chosenSimulate = simulate;
      }
    } else {
      ratio = rb;
      chosenSimulate = bestSimulate;
    }
    if (nearConstant && planRefine_ && std::fabs(1 - rb) < 0.05) {
      f /= 1.2;
      EvaluatePlan(scales, f, false, -1);
      SimulatePlan(0, false);
    } else {
      EvaluatePlan(scales, f, chosenSimulate, budget);
    }
    if (!(std::fabs(1 - rb) < 0.05)) *flagOut = 0;
  }
  *rateFactorOut = f;
  *iterationsOut = adjustments;
  return ratio;
}

}  // namespace tvh
