// The check groups of the validator, in the order the driver runs them, and the primary checks that the
// presets use while filling and checking a record. Each group reports through the preset object's
// reporter and adjusts the record when the reporter's adjust switch is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "settings/preset_registry.h"
#include "settings/presets/presets.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh::settings {

// Group 1: the crop rectangle against the picture size. Its errors stop the driver even when adjusting.
void CheckResolutionCrop(Presets& preset, EncoderSettings& settings);
// Group 2: every field against its range.
void CheckValueRanges(Presets& preset, EncoderSettings& settings);

// The rules of group 2 as data, in the order the check visits them, for tools that walk the record.
enum class RangeKind : uint8_t {
  kRange,         // lo..hi, default def
  kZeroExcluded,  // lo..hi without 0; a 0 takes the default even without the adjust flag
  kPositive,      // 0 and up
  kFlag,          // any non-zero value becomes 1, silently
  kSpecial,       // a rule of its own over one or more fields (no name or offset)
};
struct FieldRange {
  RangeKind kind;
  const char* name;  // as the messages print it
  size_t offset;     // of the int32_t field in the record
  int32_t lo;
  int32_t hi;
  int32_t def;
};
size_t ValueRangeCount();
// Rule `index`, its bounds as they stand for `settings` (some depend on fields visited before).
FieldRange ValueRangeAt(size_t index, const EncoderSettings& settings);
// A mode mask of group 2: bit 0 enables the block size, bit k + 1 switches prediction mode k off. A mask
// with its size off becomes 0; one at or above `allOff` (every mode off) is an error and becomes 0;
// otherwise DC prediction (mode 2, bit 3) stays available.
void CheckModeMask(Reporter& report, int eNumber, int32_t& mask, uint32_t allOff, const char* size);
// Groups 3 to 5: what the profile allows, the VUI colour description, SEI that the preset forbids.
void CheckProfileRestrictions(Presets& preset, EncoderSettings& settings);
void CheckColour(Presets& preset, EncoderSettings& settings);
void CheckSei(Presets& preset, EncoderSettings& settings);
// Group 6: fields that must agree with each other.
void CheckCrossLogical(Presets& preset, EncoderSettings& settings);
// Group 7: HRD-representable rates and CPB size, the four-frame CPB minimum, the buffer fullness.
void CheckBitrate(Presets& preset, EncoderSettings& settings);
// Group 8: the level limits. kDone, kAdjusted, or -1 when the record cannot be adjusted.
inline constexpr int kCannotAdjust = -1;
int CheckLevel(Presets& preset, EncoderSettings& settings);

// The primary check on size, picture structure and frame-rate code against a preset's defaults.
int CheckFrameRatePrimary(Presets& preset, int* width, int* height, int* structure, int* frameRateCode,
                          int defaultWidth, int defaultHeight, int defaultStructure, int defaultFrameRateCode,
                          int levelId);
// The table form: matches the request against the rows of a format table; stores the chosen row.
int CheckFrameRatePreset(Presets& preset, int* width, int* height, int* structure, int* frameRateCode,
                         std::span<const PresetFormat> table, int* chosenRow);
// Shrinks a picture to a macroblock budget keeping its aspect ratio; never below 16x32.
void ReduceResolutionToMbs(int budget, int* width, int* height);
// CropUnitY of H.264 7.4.2.1.1 for the record's chroma format and picture structure.
int CropUnitY(const EncoderSettings& settings);
// Without a crop rectangle, a field or MBAFF height that is not a whole number of vertical crop units is
// rounded down to one, with a notice.
void FitHeightToCropUnit(Presets& preset, EncoderSettings& settings);
// "Baseline", "Main", "Baseline", "High", "High10", "High422", "High444"; "Baseline" above.
const char* GetValidatorProfileName(int profileId);

}  // namespace tvh::settings
