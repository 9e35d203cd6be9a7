// The delays, in field periods, by which a session's time stamps set a unit's decoding time before its
// presentation time: what the time-stamp record of every unit is made from, for raw pictures and for
// compressed input alike.
#pragma once

#include <cstdint>

#include "model/working_settings.h"

namespace tvh {

// Field periods by which a session's leading B pictures precede its first I picture in display order:
// their presentation numbers start that far below 0. As the encoder takes the settings: no leading B
// pictures in isolated groups.
inline uint32_t LeadingPictureFields(const WorkingSettings& s) {
  const bool leading = s.leadingBFrames != 0 && s.isolatedGops == 0 && s.BFramesCount > 0;
  return leading ? 2 * static_cast<uint32_t>(s.BFramesCount) : 0;
}

// The largest lead of a unit's decoding over its presentation in the session's own stream, the leading B
// pictures' fields included: the anchor distance that B pictures wait for, longer by a pulldown's repeated
// fields.
inline uint32_t ReorderDelayOf(const WorkingSettings& s) {
  uint32_t c = 0;
  if (s.BFramesReference != 0 && s.PyramidCoding != 0) {
    c = static_cast<uint32_t>(s.BFramesCount / 2 + 1);
  } else if (s.BFramesReference != 0) {
    c = static_cast<uint32_t>(s.BFramesCount - 1 > 1 ? s.BFramesCount - 1 : 1);
  } else if (s.BFramesCount != 0) {
    c = 1;
  }
  uint32_t delay = 2 * c;
  if (s.pulldownMode != 0) {
    if (s.pulldownMode == 1 || s.pulldownMode == 2) delay = 3 * c;
    delay *= s.pulldownMode == 7 ? 2 : 3;
  }
  // Leading B pictures follow their I picture in decoding order and precede it in display order: the I
  // picture leads the first picture shown by all of them.
  return delay + LeadingPictureFields(s);
}

}  // namespace tvh
