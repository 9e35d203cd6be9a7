// Performance levels: one number from 0 (fastest) to 15 (most thorough) sets fifteen speed and quality
// switches of the public settings record and nothing else.
#pragma once

#include "tarvenholme/tarvenholme.h"

namespace tvh::settings {

inline constexpr int kPerformanceLevels = 16;
inline constexpr int kDefaultPerformanceLevel = 9;

// A level outside 0..15 leaves the record unchanged.
void ApplyPerformanceLevel(EncoderSettings* settings, int level);

}  // namespace tvh::settings
