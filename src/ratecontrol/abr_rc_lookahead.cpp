// Average-bit-rate control: the checks that run the buffer model past the current picture.
#include <algorithm>
#include <cmath>

#include "ratecontrol/abr_rc.h"
#include "ratecontrol/rc_math.h"

namespace tvh {

// Predicts whether the buffer will hold for the pictures after the current one, using bits = cost
// * coefficient / scale. LookaheadBufferScale replays the look-ahead on a copy of the buffer model
// and nudges the scale until the run passes or the search ends. The two underflow checks only
// raise a flag or return one, and CheckUnderflowAtMaxQp carries its flag from a reference picture
// to the B pictures after it.
double ABR_RC::LookaheadBufferScale(const RcPicture& picture, double scale) {
  if (!settings().rc.VBVPreview || !hrd_.IsEnabled() ||
      lookaheadCoefCount_[kRcTypeP] < lookaheadCoefWindow_[kRcTypeP]) {
    return scale;
  }
  double cI = lookaheadCoef_[kRcTypeI], cP = lookaheadCoef_[kRcTypeP], cB = lookaheadCoef_[kRcTypeB];
  if (cP == 0) return scale;
  if (cI == 0) cI = 0.47 * cP / 0.65;
  if (cB == 0) cB = 0.8 * cP / 0.65;
  (void)cB;  // B records are predicted from the P coefficient

  const RcLookaheadRecord* own = picture.lookahead;
  const int depth = picture.lookaheadDepth;
  int m = 0;
  while (m < picture.lookaheadCount && own[m].cost > 0 && m <= depth) {
    ++m;
    // A record with a lower coding index than the current picture ends the usable run.
    if (m < picture.lookaheadCount && own[m].codingIndex < own->codingIndex) break;
  }
  const int count = std::min(m, depth);
  if (count < 2) return scale;
  const int half = count / 2;

  const int32_t d = picture.duration;
  const double clockRate = hrd_.GetClockRate();
  const double cpb = hrd_.GetCpbSize();
  const double bitRate = hrd_.GetBitRate();
  const double fill = SafeDivide(cpb, bitRate);
  const double thr = 0.9 * fill;
  const bool vbr = IsVbr() != 0;
  const bool currentIsIntra = picture.type == kRcTypeI;
  const bool noRaise =
      currentIsIntra && !((nextRefKind_ == 3 || nextPIntraFraction_ > 0.3) && nextPThirdFraction_ < 0.4);
  const bool lowerAllowed =
      currentIsIntra && (nextPThirdFraction_ > 0.4 || (nextPIntraFraction_ < 0.2 && nextRefKind_ != 3));

  double avgNonB = 0, weightNonB = 0;
  bool mayRaise = true, mayLower = true;
  for (int iterations = 500; iterations > 0; --iterations) {
    if (!mayRaise && !mayLower) return scale;
    // Each round starts from the real state, since a new scale changes every predicted size.
    HRD_State h = hrd_;
    StatFileRecord record = record_;
    const double a0 = h.GetRemovalTime() - h.GetArrivalTime();
    bool changed = false;
    for (int i = 0; i < count && !changed; ++i) {
      const RcLookaheadRecord& r = own[i];
      const int type = std::min<int>(static_cast<int>(r.type), kRcTypeSpecial);
      const double cost = r.cost;
      double kr = kScaleFactor[type] / 0.65;
      const double frac = static_cast<double>(count - i) / count;
      double bits;
      if (type == kRcTypeB || type == kRcTypeRefB) {
        const double x = cost / avgNonB;
        // A costly B picture is assumed to be coded coarser. At 1.5 times the mean reference cost,
        // kr goes from 1.23 to 1.5; at twice the mean it stops at 1.85.
        if (kr <= x) kr = std::min(1.5 * kr, x);
        bits = cost * cP / std::max(kr * scale, 0.01);
      } else {
        avgNonB = (avgNonB * weightNonB + cost) / (weightNonB + 1);
        // Capping the weight makes this a moving mean: at 4, a cost of 1,500 moves a mean of 1,000
        // to 1,100.
        weightNonB = std::min<double>(averagingWindow_, weightNonB + 1);
        bits = cost * (type == kRcTypeI ? cI : cP) / std::max(kr * scale, 0.01);
      }
      const int32_t fed =
          SaturateToInt(static_cast<double>(SaturateToInt(bits)) * lookaheadBitsPercent_ / 100.0);
      if (type == kRcTypeI) record.flags |= kRcFlagBufferingPeriod;
      h.UpdatePicture(fed, 0, record);
      // Read before the delays advance, as the checks below concern the picture just fed.
      const uint32_t s8 = record.removalDelay;
      if (type == kRcTypeI) {
        record.flags &= ~kRcFlagBufferingPeriod;
        record.removalDelay = d;
        record.nextRemovalDelay = 2 * d;
      } else {
        record.removalDelay += d;
        record.nextRemovalDelay += d;
      }

      bool raise = false, lower = false;
      if (vbr) {
        const double g = h.GetRemovalTime() - h.GetArrivalTime();
        double need = 0;
        if (s8 > 4u * static_cast<uint32_t>(d)) {
          // The required reserve is 10% of the fill time, but a buffer that starts low may build
          // it up at 0.3 of the elapsed time.
          need = std::min(drainPercent_ * fill / 100, d * (i + 1) * 0.3 / clockRate + a0);
        }
        if (g < need && !noRaise) {
          raise = true;
        } else if (lowerAllowed && i < std::min(gopLength_, half)) {
          // A buffer that starts above 90% need only drain at 0.3 of the elapsed time.
          const double q = std::max(thr, a0 - d * (i + 1) * 0.3 / clockRate);
          lower = g > q;
        }
      } else {
        if (h.GetBufferFullness() < 0 && !currentIsIntra) {
          raise = true;
        } else if (h.GetBufferFullness() > 0.9 * cpb) {
          lower = true;
        }
      }
      if (raise) {
        // Early trouble moves the scale more: with 10 pictures, the first adds 1% and the last
        // 0.1%. Once both directions have been used the search stops, which prevents endless
        // swinging.
        scale *= 1 + 0.01 * frac;
        mayLower = false;
        changed = true;
      } else if (lower) {
        // Lowering is far more cautious: 500 full steps divide the scale by only 1.28, about 2 QP.
        scale /= 1 + 0.0005 * frac;
        mayRaise = false;
        changed = true;
      }
    }
    if (!changed) return scale;
  }
  return scale;
}

void ABR_RC::CheckUnderflowAtMaxQp(double scale, int type, int32_t duration, double sumB, double nextRefCost,
                                   int nextRefType) {
  if (type >= kRcTypeB && maxQpUnderflow_) {
    reencodeStop_ = 1;
    return;
  }
  const double sc = ClampScale(scale, type);
  if (type > kRcTypeP || QpOfScale(sc) != settings().rc.QuantMax) return;
  maxQpUnderflow_ = 0;
  const double clockRate = hrd_.GetClockRate();
  const int64_t wholeSeconds = SaturateToInt(SafeDivide(duration, clockRate));
  const int64_t bitRate = hrd_.GetBitRate();
  int64_t rem =
      hrd_.GetBufferFullness() -
      static_cast<int64_t>(SaturateToInt(pictureComplexity_ * lookaheadCoef_[type] / std::max(sc, 0.01))) -
      SaturateToInt(sumB / std::max(sc, 0.01)) + wholeSeconds * bitRate * lookaheadBCount_;
  // If the buffer survives this picture and its B pictures, the next reference must fit too.
  if (rem > 0) {
    const double sr = ClampScale(sc, nextRefType);
    rem = rem -
          SaturateToInt(nextRefCost * (0.65 / kScaleFactor[nextRefType]) * lookaheadCoef_[kRcTypeP] /
                        std::max(sr, 0.01)) +
          wholeSeconds * bitRate;
  }
  if (rem < 0) {
    maxQpUnderflow_ = 1;
    // Without a closing picture, the flag waits for the next B picture, which then sets
    // reencodeStop_.
    if (closingPicture_) reencodeStop_ = 1;
  }
}

int32_t ABR_RC::PredictFinalUnderflow(double scale) const {
  const double sc = Clamp(scale, 0, 59);
  if (sc < 49) return 0;
  const double pred = modelCoef_[kRcTypeP] * pictureComplexity_ / std::max(sc, 0.01);
  const double rem = hrd_.GetBufferFullness() - pred;
  if (rem < 0) return 1;
  // A following picture 1.2 times as large must fit too: 200,000 bits held and 100,000 predicted
  // leave 100,000 + 2,400 - 120,000 at 50 ticks per second, so the result is 1.
  return rem + pred * 1.2 / hrd_.GetClockRate() - pred * 1.2 < 0 ? 1 : 0;
}

}  // namespace tvh
