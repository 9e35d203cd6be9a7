// The rates and buffer of a sequence that follows another one in a running session. It takes the
// arrivals over where the last access unit before it ended (C.1.2), while the pictures of the old buffer
// still wait for their removal: its buffer and rate must carry that on, and its first picture, an IDR
// picture, has to arrive behind those bits by its own removal.
#pragma once

#include <cstdint>

#include "encoder/encoder_interface.h"
#include "model/working_settings.h"

namespace tvh {

// The rate of the schedule that the HRD parameters carry: the average rate in CBR, the peak rate otherwise,
// which the encoder raises to an average rate above it.
int64_t ScheduleRate(const RateControlSettings& rc);

// Raises the new buffer to the larger of the old size and the old duration at the new rate, as
// cpb_size_value signals it at `cpbScale` (the HRD parameters' cpb_size_scale, 0 for automatic); where the
// level's buffer is too small for that, the new rate is lowered to what the level's largest, as that scale
// signals it, holds for that long. Each change is reported through the host's warning printer.
void KeepBufferDuration(const RateControlSettings& before, RateControlSettings* rc, int32_t cpbScale,
                        int32_t profile, int32_t level, const HostCallbacks& cb);

// The new sequence's IDR picture has `seconds` from the final arrival of the bits before it to its removal.
// When the new schedule's rate cannot carry `idrBits` (the picture at its coarsest coding) in that time,
// the rate is raised to one that does, within the level's and within the rate whose first initial delay
// the level's buffer holds, in CBR also the arrivals over `longestPicture`, the seconds from the removal of
// the longest picture of the cadence to the next one; HoldBitsStillWaiting and HoldLongestPicture then size
// the buffer. Nothing is raised where no rate within the level's carries the picture, nor under a level
// that sets no rate (an unknown one, or 100). `rateScale` and `cpbScale` are the HRD parameters'
// bit_rate_scale and cpb_size_scale, 0 for automatic. True when the rate was raised.
bool CarryFirstPicture(const RateControlSettings& before, RateControlSettings* rc, int32_t rateScale,
                       int32_t cpbScale, int32_t profile, int32_t level, int64_t idrBits, double seconds,
                       double longestPicture, const HostCallbacks& cb);

// For a sequence whose rate CarryFirstPicture raised, or that follows compressed input passed through on the
// buffer of its own stream: raises the buffer to hold `heldBits`, the most that it holds until the IDR
// picture's removal at the sequence's rate (the bits still waiting from the pictures before beside those
// arriving at that rate), as cpb_size_value signals it at `cpbScale` (the HRD parameters' cpb_size_scale, 0
// for automatic), at most the level's. The bits waiting are measured, not bounded by the buffer in force: a
// buffer raised for one sequence is not raised again from there for the next.
void HoldBitsStillWaiting(int64_t heldBits, RateControlSettings* rc, int32_t cpbScale, int32_t profile,
                          int32_t level, const HostCallbacks& cb);

// For a sequence whose rate CarryFirstPicture raised: in CBR a buffer that cannot take the arrivals over
// `longestPicture` seconds, from the removal of the longest picture of the cadence to the next one, beside
// the rate control's margins at either end, is raised to four frames of `frame` seconds at the rate (or
// those arrivals and margins, where they are more), as the settings check asks of every buffer, at most the
// level's, as cpb_size_value signals it at `cpbScale` (0 for automatic). A raise is reported through the
// host's warning printer.
void HoldLongestPicture(double frame, double longestPicture, RateControlSettings* rc, int32_t cpbScale,
                        int32_t profile, int32_t level, const HostCallbacks& cb);

// At an IDR picture of a sequence whose rates were raised above the `asked` ones: true when the asked rates
// carry it again, that is when they bring the picture in at its coarsest coding (`idrBits`) within the
// `seconds` from the final arrival of the bits before it to its removal, and the asked buffer holds
// `heldBits`, the most that it holds until then (the bits still waiting from the pictures before beside
// those arriving at the asked rate). Going back is reported through the host's warning printer; true at
// once when `current` is `asked`.
bool ReturnToAskedRates(const RateControlSettings& current, const RateControlSettings& asked, int64_t idrBits,
                        double seconds, int64_t heldBits, const HostCallbacks& cb);

}  // namespace tvh
