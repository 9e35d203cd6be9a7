/*
 * Steers the QP of an intra stream towards one byte target per picture, set in Init. StartPicture
 * takes the last coded QP, and DecidePictureQp moves it by the change in complexity and the share
 * of padding. CheckPictureSize and AdjustQpForReencode measure the coded picture against the
 * target and choose a QP for another pass. EndPicture closes the loop: QP used, bits and padding
 * become the carried step and model correction for the next picture.
 */
#include "ratecontrol/intra_rc.h"

#include <algorithm>
#include <cmath>

#include "ratecontrol/rc_math.h"

namespace tvh {
namespace {

constexpr double kLn1_2 = 0.18232156;

// The bits-per-complexity model and its inverse.
double BitsPerComplexity(int32_t qp) {
  // Bits halve every 6 QP steps up to 27 but only every 20 above: QP 26 gives 2, QP 42 gives 1.
  return qp <= 27 ? std::exp2((32 - qp) / 6.0) : std::exp2((42 - qp) / 20.0);
}
double QpOfBitsPerComplexity(double x) {
  return x > 1.6 ? 32 - 6 * std::log2(x) : 42 - 20 * std::log2(x);
}

struct TargetRow {
  int32_t ids[4];
  uint32_t sizes[4];  // other height 30/60, other height 25/50, height 720 30/60, height 720 25/50
  bool vbr;
};

constexpr TargetRow kTargets[] = {
    {{18, 33, 87, -1}, {223232, 271360, 111104, 135168}, false},
    {{19, 34, 88, 106}, {462848, 559104, 230912, 279040}, false},
    {{72, 82, 89, -1}, {943104, 1134592, 471040, 566784}, false},
    {{90, -1, -1, -1}, {462848, 462848, 462848, 462848}, false},
    {{91, -1, -1, -1}, {1250304, 1250304, 1250304, 1250304}, false},
    {{92, -1, -1, -1}, {1999872, 1999872, 1999872, 1999872}, false},
    {{93, -1, -1, -1}, {462848, 462848, 462848, 462848}, true},
    {{94, -1, -1, -1}, {1250304, 1250304, 1250304, 1250304}, true},
    {{95, -1, -1, -1}, {1999872, 1999872, 1999872, 1999872}, true},
};

}  // namespace

Intra_RC::Target Intra_RC::TargetFor(int32_t videoType, int32_t pictureHeight, int32_t interlaceMode,
                                     uint32_t timeScale, uint32_t numUnitsInTick, int32_t hssRate) {
  const int32_t rate = numUnitsInTick ? static_cast<int32_t>(timeScale / numUnitsInTick) : 0;
  const int32_t align = interlaceMode ? 32 : 16;
  // The 720 columns need a coded height of exactly 720: interlaced 720 rounds up to 736 and takes
  // the other columns.
  const int32_t codedHeight = (pictureHeight + align - 1) / align * align;
  const int column = (codedHeight == 720 ? 2 : 0) + (rate != 0 && rate % 25 == 0 ? 1 : 0);
  for (const TargetRow& row : kTargets) {
    if (std::find(std::begin(row.ids), std::end(row.ids), videoType) != std::end(row.ids)) {
      return {row.sizes[column], row.vbr, true};
    }
  }
  if (videoType == 86) return {pictureHeight == 1080 ? 462848u : 230912u, true, true};
  // Any other intra preset aims at its share of the peak rate; a rate of 0 gives no target.
  return {rate > 0 ? static_cast<uint32_t>(std::max(hssRate / 8 / rate, 0)) : 0u, true, false};
}

void Intra_RC::Init(const RateControlSequence& sequence) {
  // Has to come first: the base replaces hrd_ and zeroes typeFrameBits_, which both receive the
  // target below.
  RateControl::Init(sequence);
  const WorkingSettings& s = settings();
  const Target target = TargetFor(s.VideoType, sequence.pictureHeight, s.InterlaceMode, s.video.TimeScale,
                                  s.video.NumUnitsInTick, s.rc.HssRate);
  vbrFlag_ = target.vbr ? 1 : 0;
  classSize_ = target.classSize && target.bytes > 0;
  // Held in bytes here but in bits in typeFrameBits_; the size checks below multiply by 8
  // accordingly.
  hrd_.SetMaxFrameBits(kRcTypeI, target.bytes);
  typeFrameBits_[kRcTypeI] = target.bytes * 8;
  qpDelta_ = 0;
  prevComplexity_ = 0;
  sizeFactor_ = 1.0;
  paddingCorrection_ = 1.04;
  paddingBytes_ = 0;
  paddingRatio_ = 0;
}

void Intra_RC::CopyState(const RateControl& base) {
  RateControl::CopyState(base);
  const auto& source = static_cast<const Intra_RC&>(base);
  prevComplexity_ = source.prevComplexity_;
  pictureQp_ = source.pictureQp_;
  qpDelta_ = source.qpDelta_;
  sizeFactor_ = source.sizeFactor_;
  paddingCorrection_ = source.paddingCorrection_;
  vbrFlag_ = source.vbrFlag_;
  classSize_ = source.classSize_;
  paddingBytes_ = source.paddingBytes_;
  paddingRatio_ = source.paddingRatio_;
}

void Intra_RC::SetPaddingBytes(int32_t bytes) {
  // A picture at or above its target needs no padding: a negative count means none.
  paddingBytes_ = std::max(bytes, 0);
}

int32_t Intra_RC::StartPicture(RcPicture& picture, uint32_t /*replay*/, double value) {
  RateControl::StartPicture(picture, 0, value);
  record_.qp = constQp_[kRcTypeI];
  // A second field keeps the complexity of its first, so DecidePictureQp sees no change between
  // them.
  if (picture.flags & (kRcFlagFrame | kRcFlagFirstField))
    pictureComplexity_ = SaturateToInt(picture.complexity[0] + 1.0);
  DecidePictureQp();
  // The first picture has no history, so its model QP is averaged with the configured one: 30 and
  // 20 give 25.
  if (startTime_ < 0) {
    startTime_ = pictureTime_;
    record_.qp = static_cast<uint32_t>(
        (std::clamp(static_cast<int32_t>(record_.qp), 0, 51) + settings().rc.QuantI) / 2);
  }
  return static_cast<int32_t>(record_.qp);
}

void Intra_RC::DecidePictureQp() {
  const double c = pictureComplexity_;
  const int32_t q = static_cast<int32_t>(record_.qp);
  const double pr = paddingRatio_;
  const double t8 = typeFrameBits_[kRcTypeI];
  const double d = (prevComplexity_ - c) / (c + 1);
  const double a = std::fabs(d);
  pictureScale_ = t8 / (c + 1);
  // The lowest QP allowed, about one step down per 0.1 of falling complexity plus padding: a sum
  // of 0.17 allows two steps.
  const int32_t floor = std::max(q - SaturateToInt((d + pr) / 0.1 + 0.5), 0);
  int32_t qp;
  if (a < 0.065) {
    // Growth in complexity that padding does not absorb raises the step: d -0.04 with padding 0.05
    // gives -0.01.
    if (1.5 * d + pr <= 0) {
      ++qpDelta_;
    } else if (d < -0.005 && qpDelta_ < 0) {
      ++qpDelta_;
    } else if (d < 0 && qpDelta_ <= -2) {
      ++qpDelta_;
    }
    if (pr > 0.15 && d > 0.005) qpDelta_ -= std::clamp(SaturateToInt(10 * pr), 0, 2);
    qp = q + qpDelta_;
    qp = qp < floor ? floor : std::min(qp, 51);
  } else {
    // A factor below 1 means the last picture outgrew the model, so fewer bits are allowed and the
    // QP comes out coarser.
    int32_t modelQp = SaturateToInt(QpOfBitsPerComplexity(pictureScale_ * sizeFactor_));
    if (a < 0.4) {
      if (d > -1 && d < 0) modelQp = std::max(modelQp, q + qpDelta_ + 1);
      qpDelta_ = 0;
      // While padding outweighs the growth, the model may lower the QP as far as the floor but not
      // raise it.
      if (1.5 * d + pr > 0) {
        if (d < 0 && a > pr && modelQp - q <= 1) qpDelta_ = 1;
        modelQp = modelQp < floor ? floor : std::min(modelQp, q);
      } else if (modelQp <= q) {
        qpDelta_ = 1;
      }
    } else {
      // A change of 0.4 or more makes the old step meaningless, so the model decides alone.
      qpDelta_ = 0;
    }
    qp = std::clamp(modelQp + qpDelta_, 0, 51);
  }
  record_.qp = static_cast<uint32_t>(qp);
}

void Intra_RC::BeginPictureStats(int32_t qp) {
  pictureQp_ = qp;
  RateControl::BeginPictureStats(qp);
}

void Intra_RC::EndPicture(const RcPicture* picture, int32_t codedBits, uint32_t inputNotFinished,
                          int32_t framesWaiting, uint32_t final, uint32_t unused) {
  // The base call fills the texture and header bits of record_ that are summed below.
  RateControl::EndPicture(picture, codedBits, inputNotFinished, framesWaiting, final, unused);
  const int32_t q = pictureQp_;
  const int32_t decided = static_cast<int32_t>(record_.qp);
  // Re-coding may have moved the QP, so the record takes the one last given to BeginPictureStats;
  // the planned one only sets the padding threshold.
  record_.qp = static_cast<uint32_t>(q);
  prevComplexity_ = pictureComplexity_;
  const bool lastResort = picture != nullptr && picture->lastResort;
  const int32_t codingCount = picture != nullptr ? picture->codingCount : 0;
  const double ab = static_cast<double>(record_.textureBits) + record_.headerBits;
  const double e = lastResort ? ab : 0;
  const double t8 = typeFrameBits_[kRcTypeI];
  wantedBits_ += t8;
  if (t8 != 0) wantedBits_ = std::min(wantedBits_, 2 * t8);
  codedBits_ += ab;
  paddingRatio_ = lastResort ? 0 : SafeDivide(paddingBytes_ * 8.0, t8);

  if (q <= 0) {
    qpDelta_ = -1;
    sizeFactor_ = 1.0;
    paddingCorrection_ = 1.04;
  } else {
    // Judges the step that led to this picture, so it must run before qpDelta_ is rewritten: a
    // repeated coding widens the margin, leftover padding narrows it.
    if (qpDelta_ < 0) {
      if (codingCount >= 2) {
        paddingCorrection_ += 0.02;
      } else if (paddingRatio_ > 0.1) {
        paddingCorrection_ = std::max(paddingCorrection_ - 0.01, 1.04);
      }
    }
    // Model bits over actual bits, bounded so that one odd picture cannot swing the next QP far.
    sizeFactor_ = Clamp(SafeDivide(prevComplexity_ * BitsPerComplexity(q), ab + e), 0.9, 1.08);
    if (codingCount > 1) sizeFactor_ = 0.95;
    double thr = 0.1;
    if (decided >= 18) thr -= settings().rc.MaskingStrengthCplx * 0.0005;
    if (paddingRatio_ > thr) {
      const int32_t k = SaturateToInt(paddingRatio_ / (thr / 0.1 * 0.15) + 0.5);
      qpDelta_ = -k;
      // Takes one step back if the finer QP would overshoot. With padding 0.24 and threshold 0.1,
      // k is 2; 0.76 of the target times 1.04 and 1.26 just fits at factor 1, but at 0.95 it
      // reaches 1.05.
      if (k >= 1 && ab * paddingCorrection_ * std::exp2(k / 6.0) / std::min(sizeFactor_, 1.01) > t8) {
        qpDelta_ = 1 - k;
      }
    } else {
      qpDelta_ = 0;
    }
    // Each extra coding cancels one step of the planned lowering: -2 after two codings becomes -1.
    if (codingCount >= 2 && qpDelta_ < 0) qpDelta_ = codingCount + qpDelta_ - 1;
  }
  constQp_[kRcTypeI] = static_cast<uint32_t>(q);
}

int32_t Intra_RC::CheckPictureSize(const RcPicture& picture, int32_t, uint64_t sliceDataBits, int32_t,
                                   uint32_t, int32_t, uint32_t* fillerCount, const RcSliceInfo*, int32_t) {
  *fillerCount = 0;
  const int64_t bytes = static_cast<int64_t>(sliceDataBits) >> 3;
  const int64_t limit = hrd_.GetMaxFrameBits(kRcTypeI);
  if (bytes > limit) return static_cast<int32_t>(std::min<int64_t>((bytes - limit) * 8, INT32_MAX));
  // Below half the limit the missing bytes are reported while the excess stays 0;
  // AdjustQpForReencode answers that count with a finer QP.
  if (startTime_ == 0 && 2 * bytes < limit && picture.meanMbQp >= 2.0 && picture.codingCount <= 1) {
    *fillerCount = static_cast<uint32_t>(limit - bytes);
  }
  return 0;
}

uint32_t Intra_RC::AdjustQpForReencode(const RcPicture&, int32_t* qp, uint64_t sliceDataBits, int32_t* excess,
                                       uint32_t, uint32_t* fillerCount, uint32_t, uint32_t*) {
  const double s = static_cast<double>(sliceDataBits);
  const double limitBits = 8.0 * hrd_.GetMaxFrameBits(kRcTypeI);
  if (*excess > 0) {
    const double remaining = s - *excess;
    // Counts a QP step as a factor of 1.2: shedding a third of the bits needs a ratio of 1.5,
    // which gives 3 steps. The cap of 52 lies one beyond the coarsest QP, as the base class's last
    // resort.
    const int32_t k = remaining > 0 ? SaturateToInt(std::log(s / remaining) / kLn1_2 + 0.9) : 1;
    *qp = std::min(*qp + std::max(k, 1), 52);
  } else if (*fillerCount > 0 && limitBits > s && s > 0) {
    // The logarithm is negative below half the limit: a quarter of it gives a ratio of 1/3 and 5
    // steps down.
    const int32_t k = SaturateToInt(std::log(s / (limitBits - s)) / kLn1_2 + 0.9);
    *qp = std::max(*qp + std::min(k, -1), 1);
  }
  return 1;
}

}  // namespace tvh
