// Helpers of the settings calls that the instance calls share.
#pragma once

#include "tarvenholme/tarvenholme.h"

namespace tvh::api {

// For a record of the 1seg preset (video_type 16): replaces the frame rate by the nearest 1seg rate,
// 15000 or 12000 over a multiple of 1001. Other records are left alone.
void SnapOneSegFrameRate(EncoderSettings* settings);

}  // namespace tvh::api
