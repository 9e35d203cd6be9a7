#include "ratecontrol/hrd_state.h"

#include <algorithm>
#include <cmath>

#include "ratecontrol/level_lookup.h"
#include "ratecontrol/rc_math.h"

namespace tvh {
namespace {

constexpr double k90kHz = 90000.0;

// Rounds a 90 kHz delay the way the buffering-period values are formed.
int64_t RoundDelay(double seconds) {
  return SaturateToInt<int64_t>(seconds * k90kHz + 0.499999);
}

int32_t FullnessFromSetting(int64_t value, uint32_t units, int32_t cpbSize, int32_t bitRate,
                            int32_t previous) {
  double bits;
  switch (static_cast<CpbFullnessUnit>(units)) {
    case CpbFullnessUnit::kPercent:
      bits = std::floor(static_cast<double>(value) * cpbSize / 100.0);
      break;
    case CpbFullnessUnit::kBits:
      bits = static_cast<double>(value);
      break;
    case CpbFullnessUnit::k90kHz:
      bits = std::floor(static_cast<double>(value) * bitRate / k90kHz);
      break;
    default:
      return previous;
  }
  return static_cast<int32_t>(Clamp(bits, 0.0, cpbSize));
}

uint32_t LevelToUnsigned(double value) {
  return static_cast<uint32_t>(Clamp(value, 0.0, 4294967295.0));
}

}  // namespace

void HRD_State::Init(const RateControlSequence& sequence, const WorkingSettings& settings) {
  enabled_ = settings.rc.HrdMaintain ? 1 : 0;
  cbrFlag_ = sequence.cbrFlag;
  arrivalsRun_ = delayOffSchedule_ = false;
  clockRate_ = SafeDivide(sequence.timeScale, sequence.numUnitsInTick);
  avgBitrate_ = settings.rc.AvgBitrate;
  // Never above the 80 bits that CBR filler takes at the least.
  leastFillerBits_ = 8 * static_cast<int32_t>(std::clamp(sequence.leastFillerBytes, 1u, 10u));
  streamEndBits_ = 8 * static_cast<int32_t>(std::min(sequence.streamEndBytes, 5u));

  minCr_ = ::tvh::GetMinCR(settings.Level, settings.Profile);
  maxMbps_ = ::tvh::GetMaxMBPS(settings.Level);
  offsetsEnabled_ = 1;

  const int32_t videoType = settings.VideoType;
  if (((videoType == 8 || videoType == 9) && settings.Level == 41) || videoType == 80 || videoType == 81) {
    minCr_ = std::max(minCr_, 4u);
  }
  if (videoType == 83 || videoType == 85 || videoType == 131) {
    minCr_ = sliceCheckValue_ = std::max(minCr_, 3u);
    if (settings.ChromaFormat == 2) mbBytesFactor_ = 640;
  }
  if (videoType == 84) {
    minCr_ = sliceCheckValue_ = std::max(minCr_, sequence.pictureHeight >= 1080 ? 4u : 2u);
  }

  minPictureInterval_ = settings.Level > 59 ? 1.0 / 300 : 1.0 / 172;
  if (settings.InterlaceMode != 0) minPictureInterval_ /= 2;

  if (!enabled_) return;

  const int64_t cpbSize = static_cast<int64_t>(sequence.cpbSizeValue)
                          << std::min(4u + sequence.cpbSizeScale, 31u);
  const int64_t bitRate = static_cast<int64_t>(sequence.bitRateValue)
                          << std::min(6u + sequence.bitRateScale, 31u);
  cpbSize_ = static_cast<int32_t>(std::min<int64_t>(cpbSize, INT32_MAX));
  bitRate_ = static_cast<int32_t>(std::min<int64_t>(bitRate, INT32_MAX));
  bitsPerTick_ = SafeDivide(bitRate_, clockRate_);

  maxInitialDelay_ = bitRate_ > 0 ? static_cast<int32_t>(std::min<int64_t>(
                                        static_cast<int64_t>(cpbSize_) * 90000 / bitRate_, INT32_MAX))
                                  : 0;
  if (videoType == 83 || videoType == 84 || videoType == 85 || videoType == 131) {
    maxInitialDelay_ = std::min(maxInitialDelay_, 90000);
  }
  // The delays must fit the buffering period's fields, which some formats keep short.
  if (sequence.initialDelayBits < 32) {
    maxInitialDelay_ = static_cast<int32_t>(
        std::min<int64_t>(maxInitialDelay_, (int64_t{1} << sequence.initialDelayBits) - 1));
  }
  // Where the format or the field keeps the delay shorter than the buffer's, a CBR buffer may hold no
  // more than arrives in that delay: a later buffering period could not signal the time from its last
  // arrival to its removal (C.3).
  fullestBits_ = cpbSize_;
  if (bitRate_ > 0 && maxInitialDelay_ < static_cast<int64_t>(cpbSize_) * 90000 / bitRate_) {
    fullestBits_ =
        static_cast<int32_t>(std::floor(static_cast<double>(maxInitialDelay_) * bitRate_ / k90kHz));
  }

  for (int t = 0; t < 4; ++t) {
    maxFrameBits_[t] = settings.rc.maxFrameSize[t];
    minFrameBits_[t] = settings.rc.minFrameSize[t];
  }

  initialFullness_ = FullnessFromSetting(settings.rc.CpbFullness, settings.rc.CpbFullnessUnits, cpbSize_,
                                         bitRate_, initialFullness_);
  targetFullness_ = FullnessFromSetting(settings.rc.CpbFullnessTarget, settings.rc.CpbFullnessUnits, cpbSize_,
                                        bitRate_, targetFullness_);

  fullness_ = initialFullness_;
  initialArrivalTime_ = 0.0;
  clock_ = SafeDivide(settings.rc.CpbRemovalDelay, clockRate_);

  int64_t d = bitRate_ > 0 ? RoundDelay(static_cast<double>(initialFullness_) / bitRate_) : 0;
  d = d >= 1 ? std::min<int64_t>(d, maxInitialDelay_) : 1;
  initialDelay_ = static_cast<double>(d) / k90kHz;
  initialOffset_ = maxInitialDelay_ - d > 0 ? static_cast<double>(maxInitialDelay_ - d) / k90kHz : 0.0;

  removalBase_ = removalTime_ = previousRemovalTime_ = initialDelay_;
  fillerBits_ = shortfallBits_ = 0;
  startLevel_ = endLevel_ = 0.0;
}

int32_t HRD_State::Restart(int32_t ticks) {
  fullness_ = initialFullness_;
  arrivalsRun_ = delayOffSchedule_ = false;
  initialArrivalTime_ = 0.0;
  clock_ = SafeDivide(ticks, clockRate_);
  int64_t d = 0;
  if (enabled_) {
    d = bitRate_ > 0 ? RoundDelay(static_cast<double>(initialFullness_) / bitRate_) : 0;
    d = d >= 1 ? std::min<int64_t>(d, maxInitialDelay_) : 1;
    initialDelay_ = static_cast<double>(d) / k90kHz;
  } else {
    initialDelay_ = 0.0;
  }
  if (offsetsEnabled_) {
    initialOffset_ = maxInitialDelay_ - d > 0 ? static_cast<double>(maxInitialDelay_ - d) / k90kHz : 0.0;
  }
  removalBase_ = removalTime_ = previousRemovalTime_ = initialDelay_;
  return static_cast<int32_t>(d);
}

bool HRD_State::HoldStart(int64_t bits, int32_t ticks) {
  if (!enabled_ || bitRate_ <= 0 || bits <= 0) return false;
  const double delayBefore = initialDelay_;
  const int64_t longest =
      static_cast<int64_t>(std::floor(static_cast<double>(maxInitialDelay_) * bitRate_ / k90kHz));
  const int64_t raised = std::min({int64_t{initialFullness_} + bits, int64_t{cpbSize_}, longest});
  initialFullness_ = static_cast<int32_t>(std::max<int64_t>(initialFullness_, raised));
  Restart(ticks);
  return initialDelay_ > delayBefore;
}

uint32_t HRD_State::ClippedDelay(double seconds) const {
  const int64_t t = RoundDelay(seconds);
  return t < 1 ? 1u : static_cast<uint32_t>(std::min<int64_t>(t, std::max(maxInitialDelay_, 1)));
}

uint32_t HRD_State::GetInitialCpbRemovalDelay(int32_t ticks) const {
  if (!enabled_) return 0;
  return ClippedDelay(SafeDivide(ticks, clockRate_) + removalBase_ - clock_);
}

uint32_t HRD_State::GetInitialCpbRemovalDelayOffset(int32_t ticks) const {
  if (!offsetsEnabled_) return 0;
  const int64_t d = GetInitialCpbRemovalDelay(ticks);
  return static_cast<uint32_t>(std::max<int64_t>(maxInitialDelay_ - d, 0));
}

void HRD_State::UpdatePicture(int32_t pictureBits, int32_t reserveBits, const StatFileRecord& record) {
  const OwnSchedule own = own_;
  own_ = OwnSchedule{};
  const bool ownSchedule = own.rate > 0;
  fillerBits_ = shortfallBits_ = 0;
  delayOffSchedule_ = false;
  if (!enabled_) return;
  const double rate = ownSchedule ? own.rate : bitRate_;
  const bool cbr = ownSchedule ? own.cbr : cbrFlag_ != 0;
  const bool period = (record.flags & kRcFlagBufferingPeriod) != 0;
  const bool ownDelay = ownSchedule && period && own.initialDelay >= 0;

  previousRemovalTime_ = removalTime_;
  double tr = SafeDivide(record.removalDelay, clockRate_) + removalBase_;
  // The stream's first access unit is removed its initial delay after its first arrival (C.1.2): a unit
  // of its own stream there moves every removal after it by as much as its delay differs from the model's.
  if (ownDelay && !arrivalsRun_) {
    const double ownRemoval = clock_ + static_cast<double>(own.initialDelay) / k90kHz;
    removalBase_ += ownRemoval - tr;
    tr = ownRemoval;
  }
  removalTime_ = tr;
  if (!offsetsEnabled_) initialOffset_ = 0.0;
  const double tn = SafeDivide(record.nextRemovalDelay, clockRate_) + removalBase_;

  double earliestArrival;
  if (ownDelay) {
    initialDelay_ = static_cast<double>(own.initialDelay) / k90kHz;
    initialOffset_ = static_cast<double>(std::max<int64_t>(own.initialOffset, 0)) / k90kHz;
    removalBase_ = tr;
    earliestArrival = tr - initialDelay_;
  } else if (period) {
    const int64_t d = ClippedDelay(tr - clock_);
    // C.3: in CBR a later buffering period signals the whole time from the last arrival to its removal, to
    // the tick; one clipped to the buffer's longest delay below that tick is off the schedule.
    delayOffSchedule_ = cbrFlag_ && arrivalsRun_ && std::floor((tr - clock_) * k90kHz + 1e-6) > d;
    initialDelay_ = static_cast<double>(d) / k90kHz;
    initialOffset_ = offsetsEnabled_ && maxInitialDelay_ - d > 0
                         ? static_cast<double>(maxInitialDelay_ - d) / k90kHz
                         : 0.0;
    removalBase_ = tr;
    earliestArrival = tr - initialDelay_;
  } else {
    earliestArrival = tr - initialDelay_ - initialOffset_;
  }

  const double ta = cbr ? clock_ : std::max(clock_, earliestArrival);
  initialArrivalTime_ = ta;
  arrivalsRun_ = true;
  // Only whole bits have arrived by the removal: a picture of B bits is there in time exactly when B is
  // at most the bits that the rate delivers from its first arrival to its removal, rounded down.
  const double arrived = std::floor((tr - ta) * rate);

  startLevel_ = tr - clock_;
  clock_ = ta + SafeDivide(pictureBits, rate);
  endLevel_ = tr - clock_;
  fullness_ = SaturateToInt(arrived - pictureBits);

  const int64_t reserve = static_cast<int64_t>(reserveBits) + kMarginBits;
  if (reserve > fullness_) {
    shortfallBits_ = SaturateToInt(static_cast<double>(reserve - fullness_));
    return;
  }
  if (cbrFlag_ && !ownSchedule) {
    const int64_t arriving = SaturateToInt<int64_t>(std::ceil((tn - clock_) * rate));
    const int64_t ceiling = static_cast<int64_t>(fullestBits_) - kMarginBits;
    if (arriving > ceiling) {
      const int64_t filler = std::max<int64_t>((arriving - ceiling + 7) & ~int64_t{7}, 80);
      fillerBits_ = static_cast<int32_t>(std::min<int64_t>(filler, INT32_MAX & ~7));
      fullness_ -= fillerBits_;
      const double fillerTime = SafeDivide(fillerBits_, rate);
      endLevel_ -= fillerTime;
      clock_ += fillerTime;
      initialArrivalTime_ = clock_;
    }
  }
}

void HRD_State::ComputeFiller(int32_t floorBits) {
  if (!enabled_ || !cbrFlag_ || targetFullness_ <= 0) return;
  const int32_t target = std::max(targetFullness_, floorBits);
  if (fullness_ <= target) return;
  // The filler belongs to this access unit and must have arrived by its removal: whatever the target,
  // it takes no more than the whole bits that have arrived beyond the picture and the end of sequence
  // that follows the unit where it ends the stream, so the buffer never goes below empty. The rounding up
  // to whole bytes and the 80 bits at the least may pass the target, but never the floor. Where those
  // caps leave less than the least filler unit that the stream can carry, none is asked for.
  int64_t most = (static_cast<int64_t>(fullness_) + fillerBits_ - streamEndBits_) & ~int64_t{7};
  if (floorBits > 0) {
    most = std::min(most, (static_cast<int64_t>(fullness_) - floorBits + fillerBits_) & ~int64_t{7});
  }
  const int64_t wanted = std::min(
      std::max<int64_t>((static_cast<int64_t>(fullness_) - target + fillerBits_ + 7) & ~int64_t{7}, 80),
      most);
  if (wanted <= fillerBits_ || wanted < leastFillerBits_) return;
  const int64_t difference = wanted - fillerBits_;
  fullness_ = SaturateToInt(static_cast<double>(fullness_) - difference);
  const double time = SafeDivide(static_cast<double>(difference), bitRate_);
  endLevel_ -= time;
  clock_ += time;
  initialArrivalTime_ = clock_;
  fillerBits_ = static_cast<int32_t>(std::min<int64_t>(wanted, INT32_MAX));
}

HRD_State::Limit HRD_State::LimitFrameBits(uint32_t type, int32_t pass, int32_t distance, bool force,
                                           double scale, double predictedBits) const {
  if (!enabled_ || (type == kRcTypeI && !force) || cpbSize_ <= 0) return {scale, 1.0};
  const double f = fullness_;
  const double s = cpbSize_;
  double result = scale;
  if (cbrFlag_ && f > 0.75 * s) result = result / std::min(f / (0.75 * s), 1.5);

  double upper = result;
  const double maxBits = type < kRcTypeCount ? maxFrameBits_[type] : 0.0;
  if (maxBits != 0 && predictedBits > 0.75 * maxBits) upper = 1.5 * predictedBits / maxBits * result;

  if (pass == 0 || pass == 1) {
    if (f / s < 0.5) upper = upper / Clamp(2 * f / s, 0.5, 1.0);
    const double reserve = std::max(0.25 * s, static_cast<double>(targetFullness_));
    const double room = std::max(f - reserve, 1.0);
    const double expected = SafeDivide(predictedBits * result, upper);
    const double z = expected / room;
    if (z >= 1.0) upper = upper * std::min(z, targetFullness_ ? 4.0 : 1.5);
    if (expected < 0.5 * bitsPerTick_ && bitsPerTick_ > 0) upper = upper * 2 * expected / bitsPerTick_;
  }

  double raise = 1.75;
  if (targetFullness_) {
    raise = 5.0;
  } else if (type == kRcTypeP && distance != 0 && pass != 1 && distance / 10.0 <= 0.75) {
    raise = 1.0 + distance / 10.0;
  }
  return {result > upper ? result : std::min(result * raise, upper), raise};
}

void HRD_State::GetBufferLevels(uint32_t* atStart, uint32_t* atEnd, uint32_t units) const {
  double start = 0.0, end = 0.0, cap = 0.0;
  const double rate = bitRate_;
  const double size = cpbSize_;
  if (enabled_) {
    switch (static_cast<CpbFullnessUnit>(units)) {
      case CpbFullnessUnit::kPercent:
        start = size > 0 ? std::ceil(rate * startLevel_ * 100 / size) : 0.0;
        end = size > 0 ? std::floor(rate * 100 * endLevel_ / size) : 0.0;
        cap = 100;
        break;
      case CpbFullnessUnit::kBits:
        start = std::ceil(rate * startLevel_);
        end = std::floor(rate * endLevel_);
        cap = size;
        break;
      case CpbFullnessUnit::k90kHz:
        start = std::ceil(startLevel_ * k90kHz);
        end = std::floor(endLevel_ * k90kHz);
        cap = rate > 0 ? std::floor(size * k90kHz / rate) : 0.0;
        break;
    }
  }
  *atStart = LevelToUnsigned(std::min(start, cap));
  *atEnd = LevelToUnsigned(end);
}

void HRD_State::Drain(double bits) {
  fullness_ = SaturateToInt(fullness_ - std::trunc(bits));
  clock_ += SafeDivide(bits, bitRate_);
}

void HRD_State::CarryStateFrom(const HRD_State& before) {
  if (!before.enabled_ || !enabled_) return;
  fullness_ = std::min(before.fullness_, cpbSize_);
  clock_ = before.clock_;
  initialArrivalTime_ = before.initialArrivalTime_;
  removalTime_ = before.removalTime_;
  removalBase_ = before.removalBase_;
  previousRemovalTime_ = before.previousRemovalTime_;
  initialDelay_ = before.initialDelay_;
  initialOffset_ = before.initialOffset_;
  startLevel_ = before.startLevel_;
  endLevel_ = before.endLevel_;
  headerBits_ = before.headerBits_;
  arrivalsRun_ = before.arrivalsRun_;
}

}  // namespace tvh
