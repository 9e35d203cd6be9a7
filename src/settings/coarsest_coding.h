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
