// Performance levels: one number from 0 (fastest) to 15 (most thorough) sets fifteen speed and quality
// switches of the public settings record and nothing else.
//
// The encoder's interface has a performance level of its own, on the working settings: a table of
// its own that sets more switches (entropy coder, reference frames, search range) and draws the line
// between fast and thorough at other levels (exact rate-distortion costs from level 10, where the
// public levels keep the fast estimate up to level 12). A host reaches only the public levels, which
// come to the working settings through the translation of the public record.
#pragma once

#include "model/working_settings.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh::settings {

inline constexpr int kPerformanceLevels = 16;
inline constexpr int kDefaultPerformanceLevel = 9;

// A level outside 0..15 leaves the record unchanged.
void ApplyPerformanceLevel(EncoderSettings* settings, int level);

// The working settings' own level (settings->performanceLevel) for a picture of `format`: false,
// and the record unchanged, when the level is outside 0..15.
bool ApplyPerformanceLevel(WorkingSettings* settings, const PictureFormat& format);

}  // namespace tvh::settings
