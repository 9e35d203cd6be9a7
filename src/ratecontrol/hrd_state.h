// The coded picture buffer of the hypothetical reference decoder (Annex C) for the stream being written:
// arrival and removal times, fullness after each removal, CBR filler, the buffering-period delays and the
// buffer levels that each picture reports. Times are in seconds, sizes in bits, delays in 90 kHz units.
// A model is a plain value: the encoder keeps copies per picture and the average-bit-rate control runs
// copies ahead of time on the stack.
#ifndef TV_RATECONTROL_HRD_STATE_H
#define TV_RATECONTROL_HRD_STATE_H

#include <cstdint>

#include "ratecontrol/rate_control_types.h"

namespace tvh {

// The buffer of a unit that goes out as its own stream wrote it: the first schedule's rate (bits per
// second) and cbr_flag of the set that its SPS signals, and where the unit opens a buffering period, the
// initial delay and offset that it signals (90 kHz units; -1 where it opens none). Its picture timing's
// cpb_removal_delay counts clock ticks of `tickSeconds` from the removal of the stream's last buffering
// period (-1 where the unit carries no picture timing).
struct OwnSchedule {
  double rate = 0.0;
  bool cbr = false;
  int64_t initialDelay = -1;
  int64_t initialOffset = 0;
  int64_t removalDelay = -1;
  double tickSeconds = 0.0;
};

class HRD_State {
 public:
  // The bits that a picture leaves in the buffer at its removal at the least, and that CBR keeps free.
  static constexpr int32_t kMarginBits = 160;

  void Init(const RateControlSequence& sequence, const WorkingSettings& settings);
  // Starts the model again from its initial fullness; returns the initial delay in 90 kHz units.
  int32_t Restart(int32_t ticks);
  // Before the first picture is committed: raises the initial fullness by `bits`, within the buffer and
  // the longest initial delay, and starts the model again from it at `ticks`. True when the first
  // removal moved later.
  bool HoldStart(int64_t bits, int32_t ticks);
  void UpdatePicture(int32_t pictureBits, int32_t reserveBits, const StatFileRecord& record);
  // The next UpdatePicture takes a unit that keeps the buffer of its own stream (`own.rate` above 0): it
  // arrives at that stream's rate, a buffering period of it keeps the delays it signals (the stream's first
  // unit is removed that delay after its first arrival), and nothing is added behind it, as its stream
  // carries its own filler.
  void TakeNextOnOwnSchedule(const OwnSchedule& own) { own_ = own; }
  // CBR filler behind the picture down to the target fullness, but not below `floorBits`; none where
  // that leaves less than the least filler unit.
  void ComputeFiller(int32_t floorBits = 0);

  struct Limit {
    double scale;
    double raise;
  };
  Limit LimitFrameBits(uint32_t type, int32_t pass, int32_t distance, bool force, double scale,
                       double predictedBits) const;

  uint32_t GetInitialCpbRemovalDelay(int32_t ticks) const;
  uint32_t GetInitialCpbRemovalDelayOffset(int32_t ticks) const;
  void GetBufferLevels(uint32_t* atStart, uint32_t* atEnd, uint32_t units) const;

  uint32_t IsEnabled() const { return enabled_; }
  int32_t GetAvgBitrate() const { return avgBitrate_; }
  int32_t GetCpbSize() const { return cpbSize_; }
  int32_t GetBitRate() const { return bitRate_; }
  int32_t GetBufferFullness() const { return fullness_; }
  int32_t GetTargetFullness() const { return targetFullness_; }
  uint32_t GetMinCR() const { return minCr_; }
  uint32_t GetSliceCheckValue() const { return sliceCheckValue_; }
  uint32_t GetMaxMbps() const { return maxMbps_; }
  double GetMinPictureInterval() const { return minPictureInterval_; }
  uint32_t GetMbBytesFactor() const { return mbBytesFactor_; }
  uint32_t GetCbrFlag() const { return cbrFlag_; }
  int32_t GetFillerBits() const { return fillerBits_; }
  int32_t GetLeastFillerBits() const { return leastFillerBits_; }
  int32_t GetStreamEndBits() const { return streamEndBits_; }
  int32_t GetShortfallBits() const { return shortfallBits_; }
  double GetClockRate() const { return clockRate_; }
  double GetArrivalTime() const { return initialArrivalTime_; }
  double GetClock() const { return clock_; }
  double GetRemovalTime() const { return removalTime_; }
  double GetRemovalBase() const { return removalBase_; }  // removal of the last buffering-period picture
  double GetPrevRemovalTime() const { return previousRemovalTime_; }
  uint32_t GetHeaderBits() const { return headerBits_; }
  double GetFullnessRatio() const { return cpbSize_ ? static_cast<double>(fullness_) / cpbSize_ : 0.0; }
  double GetBitsPerTick() const { return bitsPerTick_; }
  // True when the last picture's buffering period, a later one in CBR, signals an initial delay clipped
  // to the buffer's longest: short of the time from the last arrival to its removal that C.3 ties it to.
  bool DelayOffSchedule() const { return delayOffSchedule_; }
  void ClearFillerAndShortfall() { fillerBits_ = shortfallBits_ = 0; }
  void SetHeaderBits(uint32_t bits) { headerBits_ = bits; }
  int64_t GetMaxFrameBits(uint32_t type) const { return type < kRcTypeCount ? maxFrameBits_[type] : -1; }
  int64_t GetMinFrameBits(uint32_t type) const { return type < kRcTypeCount ? minFrameBits_[type] : -1; }
  void SetMaxFrameBits(uint32_t type, uint32_t bits) {
    if (type < kRcTypeCount) maxFrameBits_[type] = bits;
  }
  void SetMinFrameBits(uint32_t type, uint32_t bits) {
    if (type < kRcTypeCount) minFrameBits_[type] = bits;
  }

  // Bits taken out of the buffer from outside (the average-bit-rate control's AddCodedBits).
  void Drain(double bits);
  // After a settings change in mid-stream: takes the buffer's course so far (fullness, clock, removal
  // times, initial delays) from the model before the change, keeping this model's new limits.
  void CarryStateFrom(const HRD_State& before);

 private:
  uint32_t ClippedDelay(double seconds) const;

  int32_t fullness_ = 0;  // bits after the last removal; negative when that picture arrived late
  double clock_ = 0.0;    // final arrival time of the last picture, filler included
  uint32_t enabled_ = 0;
  int32_t avgBitrate_ = 0;
  int32_t cpbSize_ = 0;
  int32_t bitRate_ = 0;
  int32_t initialFullness_ = 0;
  int32_t targetFullness_ = 0;
  double bitsPerTick_ = 0.0;
  uint32_t minCr_ = 0;
  uint32_t sliceCheckValue_ = 0;
  double minPictureInterval_ = 0.0;  // fR of the level
  uint32_t mbBytesFactor_ = 384;
  uint32_t maxMbps_ = 0;
  uint32_t cbrFlag_ = 0;
  int32_t fillerBits_ = 0;
  OwnSchedule own_;  // the next picture's own schedule, for UpdatePicture alone
  int32_t leastFillerBits_ = 48;
  int32_t streamEndBits_ = 0;  // the end of sequence behind the stream's last access unit
  bool arrivalsRun_ = false;   // a picture has arrived since the model started
  bool delayOffSchedule_ = false;
  int32_t shortfallBits_ = 0;
  double clockRate_ = 0.0;
  double initialArrivalTime_ = 0.0;
  double removalTime_ = 0.0;
  double removalBase_ = 0.0;
  double previousRemovalTime_ = 0.0;
  double initialDelay_ = 0.0;
  double initialOffset_ = 0.0;
  int32_t maxInitialDelay_ = 0;
  int32_t fullestBits_ = 0;  // the fullest buffer whose delay a buffering period can signal
  uint32_t offsetsEnabled_ = 0;
  double startLevel_ = 0.0;
  double endLevel_ = 0.0;
  uint32_t maxFrameBits_[kRcTypeCount] = {};
  uint32_t minFrameBits_[kRcTypeCount] = {};
  uint32_t headerBits_ = 0;
};

}  // namespace tvh

#endif  // TV_RATECONTROL_HRD_STATE_H
