// The least that a picture costs: what every rate control's last resort spends on it at most, as the
// settings check bounds it when it accepts a buffer model.
#pragma once

#include <cstdint>

#include "tarvenholme/tarvenholme.h"

namespace tvh::settings {

struct CoarsestPictureBits {
  int64_t intraAccessUnit = 0;  // an access unit whose picture (a frame or a field) is coded as I
  int64_t skippedPicture = 0;   // an access unit whose picture is all skips
};

CoarsestPictureBits CoarsestPictureBitsOf(const EncoderSettings& s);

// The bits of one frame at max_bit_rate, as the check counts them for the CPB's four frames and the initial
// fullness: num_units_in_tick x max_bit_rate / time_scale truncated, in whole numbers, so that every time
// base of one frame rate gives one figure (a floating-point product lands just below a whole one for some:
// 253,727.99... for 3,044,736 bit/s over 2,250,000 ticks of 27 MHz, 253,728 over 12 ticks of 12 Hz).
int64_t FrameBitsAtPeakOf(const EncoderSettings& s);
// The least CPB in bits that the check accepts of the record: four of those frames, as cpb_size_value
// carries them at the scale that the check finds for them.
int64_t FourFrameCpbBitsOf(const EncoderSettings& s);

// min_idr_interval as the check raises it: the fewest frames after an I picture at which max_bit_rate
// carries an I picture at a scene cut, at its coarsest coding (the record's own value when it is larger
// or scene detection is off).
int32_t SceneCutDistanceOf(const EncoderSettings& s);
// The shortest intra period from idr_interval up to the longest the setting takes whose I picture and the
// skipped pictures after it max_bit_rate carries at their coarsest coding; 0 (no period) when only the
// period planned without one is carried; idr_interval itself when none is carried or the record has no
// period.
int32_t CarriedIntraPeriodOf(const EncoderSettings& s);
// The highest frame rate at which max_bit_rate carries the record's intra period (the one planned
// without a period when it has none) at its coarsest coding.
double CarriedFrameRateOf(const EncoderSettings& s);

}  // namespace tvh::settings
