#include "encoder/sequence_rates.h"

#include <algorithm>
#include <cmath>

#include "encoder/avc_state.h"
#include "h264/level_limits.h"
#include "ratecontrol/hrd_state.h"

namespace tvh {
namespace {

// Room for the rounding of cpb_size_value to its scale, which keeps 16 significant bits.
int64_t RoundingRoom(int64_t cpbBits) {
  return cpbBits / 16384 + 16;
}

// The least buffer size from `bits` on that cpb_size_value signals whole. The value counts units of
// 2^(cpb_size_scale + 4) bits and is rounded down when the parameter sets are built: a scale of the
// settings' own (`cpbScale`) fixes the unit, the automatic one keeps 16 significant bits, within the room.
int64_t SignalledCpbHolding(int64_t bits, int32_t cpbScale) {
  if (cpbScale == 0) return bits + RoundingRoom(bits);
  const int64_t unit = int64_t{1} << std::min(cpbScale + 4, 30);
  return (bits + unit - 1) / unit * unit;
}

// The buffer size that cpb_size_value signals for `bits` at `cpbScale` (0 for automatic): the parameter
// sets round it down to a whole unit of 2^(cpb_size_scale + 4) bits.
int64_t SignalledCpb(int64_t bits, int32_t cpbScale) {
  const int32_t scale =
      cpbScale != 0 ? cpbScale
                    : ScaleShiftForBits(static_cast<int32_t>(std::min<int64_t>(bits, INT32_MAX)), 32, 4);
  const int32_t shift = std::min(scale + 4, 30);
  return std::max<int64_t>(bits >> shift, 1) << shift;
}

// What a rate can count on of the level's largest buffer once it is signalled: at a scale of the settings'
// own the whole units within it, which can be far below it; at the automatic scale all but the room.
int64_t UsableLevelCpb(int64_t levelCpb, int32_t cpbScale) {
  if (cpbScale == 0) return levelCpb - RoundingRoom(levelCpb);
  const int64_t unit = int64_t{1} << std::min(cpbScale + 4, 30);
  return levelCpb / unit * unit;
}

// An unknown level and level 100 set no rate or buffer of their own.
bool LevelBounds(int32_t level) {
  return h264::IsKnownLevel(level) && level != 100;
}

// The largest buffer of the level, or no bound for an unbounded level.
int64_t LevelCpb(const RateControlSettings& rc, int32_t profile, int32_t level) {
  return LevelBounds(level)
             ? h264::GetMaxCPB(rc.WriteVclHRD != 0 ? 1 : 0, h264::GetProfileIndex(profile), level)
             : int64_t{INT32_MAX};
}

int64_t LevelRate(const RateControlSettings& rc, int32_t profile, int32_t level) {
  return h264::GetMaxBR(rc.WriteVclHRD != 0 ? 1 : 0, h264::GetProfileIndex(profile), level);
}

}  // namespace

int64_t ScheduleRate(const RateControlSettings& rc) {
  return rc.RCMode == 2 ? rc.AvgBitrate : std::max(rc.HssRate, rc.AvgBitrate);
}

// A sequence that follows another one takes its arrivals over where the last access unit before it ended
// (C.1.2), while the pictures of the old buffer, up to its whole size, still wait for their removal: the
// new buffer must hold at least the old one's bits. In CBR its first buffering period must also signal that
// whole gap (C.3), which can reach the duration of the buffer at the old rate; a new rate or buffer of a
// shorter duration would clip that delay off the schedule. So the buffer is raised to the larger of the
// old size and the old duration at the new rate; where the level's buffer is too small for that, the new
// rate is lowered to what the level's largest holds for that long.
void KeepBufferDuration(const RateControlSettings& before, RateControlSettings* rc, int32_t cpbScale,
                        int32_t profile, int32_t level, const HostCallbacks& cb) {
  if (before.HrdMaintain == 0 || rc->HrdMaintain == 0) return;
  const int64_t oldRate = ScheduleRate(before), newRate = ScheduleRate(*rc);
  if (oldRate <= 0 || newRate <= 0 || before.CpbSize <= 0) return;
  const int64_t duration = (int64_t{before.CpbSize} * newRate + oldRate - 1) / oldRate;
  const int64_t needed = std::max<int64_t>(duration, before.CpbSize);
  if (SignalledCpb(rc->CpbSize, cpbScale) >= needed) return;
  const int64_t levelCpb = LevelCpb(*rc, profile, level);
  const int64_t raised = SignalledCpbHolding(needed, cpbScale);
  if (raised <= levelCpb) {
    cb.wrn_printf(
        "H.264/AVC Warning: buffer size raised from %d to %lld bits, so that the new sequence "
        "carries the running buffer on at the bit rate %lld.",
        rc->CpbSize, static_cast<long long>(raised), static_cast<long long>(newRate));
    rc->CpbSize = static_cast<int32_t>(raised);
    return;
  }
  const int64_t usable = UsableLevelCpb(levelCpb, cpbScale);
  const int64_t lowered = std::max<int64_t>(usable * oldRate / before.CpbSize, 1024);
  // The size said is the one that the parameter sets signal of the level's largest.
  cb.wrn_printf(
      "H.264/AVC Warning: bit rate lowered from %lld to %lld and buffer size raised to %lld bits, "
      "the level's largest, so that the new sequence carries the running buffer on.",
      static_cast<long long>(newRate), static_cast<long long>(lowered),
      static_cast<long long>(SignalledCpb(levelCpb, cpbScale)));
  rc->CpbSize = static_cast<int32_t>(levelCpb);
  rc->AvgBitrate = static_cast<int32_t>(lowered);
  rc->HssRate = std::max(rc->HssRate, rc->AvgBitrate);
}

bool CarryFirstPicture(const RateControlSettings& before, RateControlSettings* rc, int32_t rateScale,
                       int32_t cpbScale, int32_t profile, int32_t level, int64_t idrBits, double seconds,
                       double longestPicture, const HostCallbacks& cb) {
  // Constant QP keeps its QPs whatever the buffer does.
  if (rc->RCMode == 0 || before.HrdMaintain == 0 || rc->HrdMaintain == 0) return false;
  if (idrBits <= 0 || !(seconds > 0)) return false;
  const int64_t rate = ScheduleRate(*rc);
  if (rate <= 0) return false;
  const double wanted = std::ceil(static_cast<double>(idrBits) / seconds);
  if (wanted <= static_cast<double>(rate)) return false;
  // Only a level bounds the raise: without one the rates stay as asked.
  if (!LevelBounds(level)) return false;
  // The first buffering period signals the whole time as its initial delay (C.3), which the buffer must
  // take at the new rate (C.1.1): within the level's rate, and the rate whose buffer the level holds. In
  // CBR the buffer also takes the arrivals until the next removal whole, after the longest picture.
  const int64_t levelCpb = LevelCpb(*rc, profile, level);
  const double held = rc->RCMode == 2 ? std::max(seconds, longestPicture) : seconds;
  const auto cpbBound = static_cast<int64_t>(static_cast<double>(UsableLevelCpb(levelCpb, cpbScale)) / held);
  const int64_t bound = std::min({LevelRate(*rc, profile, level), cpbBound, int64_t{INT32_MAX}});
  if (wanted > static_cast<double>(bound)) return false;
  // Up to the unit that bit_rate_value counts in, so that the signalled rate is no lower. A rate the
  // bound leaves no whole unit for would signal less than the picture needs: no raise then either.
  const auto least = static_cast<int64_t>(wanted);
  const int32_t scale = rateScale != 0 ? rateScale : ScaleShiftForBits(static_cast<int32_t>(least), 32, 6);
  const int64_t unit = int64_t{1} << std::min(scale + 6, 30);
  const int64_t raised = (least + unit - 1) / unit * unit;
  if (raised > bound || raised <= rate) return false;
  cb.wrn_printf(
      "H.264/AVC Warning: bit rate raised from %lld to %lld, so that the new sequence's IDR picture "
      "arrives at its coarsest coding (%lld bits) by its removal, behind the bits still waiting from the "
      "sequence before.",
      static_cast<long long>(rate), static_cast<long long>(raised), static_cast<long long>(idrBits));
  rc->HssRate = static_cast<int32_t>(raised);
  if (rc->RCMode == 2) rc->AvgBitrate = rc->HssRate;
  rc->AvgBitrate = std::min(rc->AvgBitrate, rc->HssRate);
  return true;
}

void HoldBitsStillWaiting(int64_t heldBits, RateControlSettings* rc, int32_t cpbScale, int32_t profile,
                          int32_t level, const HostCallbacks& cb) {
  // Until the old pictures are removed, the new arrivals join the bits still waiting: the buffer holds
  // both up to the IDR picture's removal.
  const int64_t cpb = std::min(SignalledCpbHolding(heldBits, cpbScale), LevelCpb(*rc, profile, level));
  if (rc->CpbSize >= cpb) return;
  cb.wrn_printf(
      "H.264/AVC Warning: buffer size raised from %d to %lld bits, so that it holds the bits still "
      "waiting beside the new sequence's first initial delay at the bit rate %lld.",
      rc->CpbSize, static_cast<long long>(cpb), static_cast<long long>(ScheduleRate(*rc)));
  rc->CpbSize = static_cast<int32_t>(cpb);
}

void HoldLongestPicture(double frame, double longestPicture, RateControlSettings* rc, int32_t cpbScale,
                        int32_t profile, int32_t level, const HostCallbacks& cb) {
  // Filler cannot arrive sooner than the rate brings it, nor may the buffer overflow in CBR (C.3): from the
  // removal of a picture to the next one the buffer takes all that arrives.
  // The rate control leaves a margin in the buffer at every removal and keeps as much free below its
  // size: a buffer that takes those arrivals with less room than both has no coding of the picture before
  // them left, as the filler that keeps it below its size then takes it below empty.
  if (rc->RCMode != 2 || rc->HrdMaintain == 0 || !(frame > 0)) return;
  const auto rate = static_cast<double>(ScheduleRate(*rc));
  const int64_t held = static_cast<int64_t>(std::ceil(rate * longestPicture)) + 2 * HRD_State::kMarginBits;
  if (SignalledCpb(rc->CpbSize, cpbScale) >= held) return;
  const auto fourFrames = std::max(static_cast<int64_t>(std::ceil(rate * frame * 4)), held);
  const int64_t cpb = std::min(SignalledCpbHolding(fourFrames, cpbScale), LevelCpb(*rc, profile, level));
  cb.wrn_printf(
      "H.264/AVC Warning: buffer size raised from %d to %lld bits, four frames at the bit rate %lld, so "
      "that it takes what arrives while the longest picture lasts.",
      rc->CpbSize, static_cast<long long>(cpb), static_cast<long long>(ScheduleRate(*rc)));
  rc->CpbSize = static_cast<int32_t>(cpb);
}

bool ReturnToAskedRates(const RateControlSettings& current, const RateControlSettings& asked, int64_t idrBits,
                        double seconds, int64_t heldBits, const HostCallbacks& cb) {
  if (asked == current) return true;
  if (idrBits <= 0 || !(seconds > 0)) return false;
  const int64_t rate = ScheduleRate(asked);
  if (rate <= 0 || asked.CpbSize <= 0) return false;
  // The asked rate brings the IDR picture in by its removal, and the asked buffer holds the bits still
  // waiting beside those arriving at that rate, with room for the rounding of its size.
  if (static_cast<double>(rate) * seconds < static_cast<double>(idrBits)) return false;
  if (heldBits + RoundingRoom(heldBits) > asked.CpbSize) return false;
  // The warning names what comes back: the rate, the buffer size, or both.
  const long long rateBefore = ScheduleRate(current);
  if (rateBefore != rate && current.CpbSize != asked.CpbSize) {
    cb.wrn_printf(
        "H.264/AVC Warning: bit rate back from %lld to %lld and buffer size from %d to %d bits, the asked "
        "ones, which carry the new sequence's IDR picture again.",
        rateBefore, static_cast<long long>(rate), current.CpbSize, asked.CpbSize);
  } else if (rateBefore != rate) {
    cb.wrn_printf(
        "H.264/AVC Warning: bit rate back from %lld to %lld, the asked one, which carries the new "
        "sequence's IDR picture again.",
        rateBefore, static_cast<long long>(rate));
  } else if (current.CpbSize != asked.CpbSize) {
    cb.wrn_printf(
        "H.264/AVC Warning: buffer size back from %d to %d bits, the asked one, which holds the bits still "
        "waiting again.",
        current.CpbSize, asked.CpbSize);
  }
  return true;
}

}  // namespace tvh
