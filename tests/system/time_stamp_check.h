// The time-stamp record of every unit (TV_SIDE_TIME_STAMPS) is what a muxer builds its container from: a
// unit is never presented before it is decoded, decoding times never go back (nor repeat, but for
// the two fields of a frame), the pictures are shown one frame apart, and the session's timestamp_offset
// moves both times of every unit by exactly its frames.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/host.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh::test {

inline std::vector<TimeStampInfo> TimeStampsOf(const MemoryOutputStream& output) {
  std::vector<TimeStampInfo> units;
  for (const MemoryOutputStream::SideRecord& r : output.SideRecordsWithId(TV_SIDE_TIME_STAMPS)) {
    units.push_back(r.data.size() == sizeof(TimeStampInfo) ? r.As<TimeStampInfo>() : TimeStampInfo{});
  }
  return units;
}

// One frame period in 27 MHz units, as the session's time base gives it.
inline int64_t FrameTicks(const EncoderSettings& s) {
  return s.time_scale != 0 ? int64_t{s.num_units_in_tick} * 27000000 / int64_t{s.time_scale} : 0;
}

inline std::string UnitTimes(size_t unit, const TimeStampInfo& t) {
  return "unit " + std::to_string(unit) + " (coding type " + std::to_string(t.codingType) + "): DTS " +
         std::to_string(t.dts) + ", PTS " + std::to_string(t.pts);
}

// Empty when no unit's PTS lies before its DTS, no DTS lies before the one of the unit before, and no
// more units share a DTS than code one frame: the two fields of a field-coded session are two units of
// one frame time. The unit that ends the stream, with no picture, may repeat the last time besides.
inline std::string TimeStampOrderFault(const std::vector<TimeStampInfo>& units, int unitsPerFrame) {
  int sharing = 1;
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i].pts < units[i].dts) return "PTS before DTS: " + UnitTimes(i, units[i]);
    if (i == 0) continue;
    if (units[i].dts < units[i - 1].dts)
      return "DTS goes back: " + UnitTimes(i - 1, units[i - 1]) + "; " + UnitTimes(i, units[i]);
    sharing = units[i].dts == units[i - 1].dts ? sharing + 1 : 1;
    if (sharing > unitsPerFrame && units[i].codingType != TV_CODING_TYPE_NONE)
      return "DTS repeats: " + UnitTimes(i - 1, units[i - 1]) + "; " + UnitTimes(i, units[i]);
  }
  return "";
}

// Units that one frame may give: two fields where the session codes fields.
inline int UnitsPerFrame(const EncoderSettings& s) {
  return s.interlace_mode == TV_PICTURE_INTERLACED ? 2 : 1;
}

// Empty when the pictures are shown one frame period apart, with no gap and no frame twice (the two
// fields of a frame are shown at its time).
inline std::string PresentationGap(const std::vector<TimeStampInfo>& units, int64_t frameTicks) {
  std::vector<int64_t> shown;
  for (const TimeStampInfo& t : units) {
    if (t.codingType != TV_CODING_TYPE_NONE) shown.push_back(t.pts);
  }
  std::sort(shown.begin(), shown.end());
  shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
  for (size_t i = 1; i < shown.size(); ++i) {
    if (shown[i] - shown[i - 1] != frameTicks)
      return "a picture at PTS " + std::to_string(shown[i - 1]) + ", the next at " + std::to_string(shown[i]);
  }
  return "";
}

// Fields shown by a picture of each pic_struct (Table D-1); two for a value outside it.
inline int FieldsOf(int picStruct) {
  static constexpr int kFields[9] = {2, 1, 1, 2, 2, 3, 3, 4, 6};
  return picStruct >= 0 && picStruct < 9 ? kFields[picStruct] : 2;
}

// The fields by which timestamp_offset moves the times: two a frame, or as many as the pulldown mode
// repeats, counted by pairs of frames with the fields of a last odd frame.
inline int64_t OffsetFields(int32_t pulldown, int32_t frames) {
  struct Repeat {
    int32_t mode, fieldsPerPair, oddFrameFields;
  };
  static constexpr Repeat kRepeats[] = {{1, 5, 2}, {2, 5, 3}, {4, 10, 4}, {5, 10, 6}, {7, 8, 4}, {8, 12, 6}};
  Repeat r{pulldown, 4, 2};
  for (const Repeat& each : kRepeats) {
    if (each.mode == pulldown) r = each;
  }
  return int64_t{r.fieldsPerPair} * (frames / 2) + (frames % 2 != 0 ? r.oddFrameFields : 0);
}

// Empty when both times of every unit of `moved` lie `fields` field periods after those of the same unit
// of `base`: exactly, for an even count; for an odd one, the half frame rounded either way.
inline std::string TimeStampShiftFault(const std::vector<TimeStampInfo>& moved,
                                       const std::vector<TimeStampInfo>& base, int64_t fields,
                                       int64_t frameTicks) {
  if (moved.size() != base.size())
    return std::to_string(moved.size()) + " units with the offset, " + std::to_string(base.size()) +
           " without";
  const int64_t lo = fields / 2 * frameTicks, hi = (fields + 1) / 2 * frameTicks;
  for (size_t i = 0; i < moved.size(); ++i) {
    const int64_t dts = moved[i].dts - base[i].dts, pts = moved[i].pts - base[i].pts;
    if (dts < lo || dts > hi || pts < lo || pts > hi)
      return "moved by " + std::to_string(dts) + " and " + std::to_string(pts) + " for " +
             std::to_string(lo) + (hi != lo ? " to " + std::to_string(hi) : "") + ": " +
             UnitTimes(i, moved[i]) + " against " + UnitTimes(i, base[i]);
  }
  return "";
}

}  // namespace tvh::test
