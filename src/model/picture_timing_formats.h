// The output formats whose pictures cannot tell their structure: those laid out without picture timing,
// and the one class that writes every pic_struct as a frame. The sequence set-up, the picture timing and
// the settings check read them alike.
#pragma once

#include <cstdint>

#include "model/fixed_sei_layout.h"

namespace tvh {

// Formats whose access units carry no picture timing SEI: the intra classes with a fixed unit layout.
constexpr bool CarriesNoPictureTiming(int32_t videoType) {
  const FixedSeiFamily family = FixedSeiFamilyOf(videoType);
  return family == FixedSeiFamily::kP2Intra || family == FixedSeiFamily::kPacked ||
         (videoType >= 104 && videoType <= 106);
}

// The class whose picture timing gives every picture pic_struct 0.
constexpr bool ForcesFramePicStruct(int32_t videoType) {
  return videoType == 26;
}

}  // namespace tvh
