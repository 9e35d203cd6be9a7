// The 136 preset ids: their names, the class family that serves each, and the map from the public preset
// codes to ids. All of it is constant data.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tvh::settings {

inline constexpr int kPresetCount = 136;

enum class PresetFamily : uint8_t {
  kNone,  // a name without a class: the factory treats the id like an unknown one
  kValid,
  kMain,
  kHigh,
  kHdtv,
  kOneSeg,
  kIntraHigh10,
  kThreeGp,
  kDvb,
  kIptv,
  kDvd,
  kBd,
  kIntra,
  kSmoothStreaming,
  kDash,
  kLongP2,
  kLongXavc,
  kXavcIntra,
  kLadderDash,
  kHls,
  kCablelabs,
};

// The family of a preset id; kNone for an id without a class and for any value outside 0..135.
PresetFamily FamilyOf(int presetId);
// The preset's name; "UNKNOWN video type" outside 0..135.
const char* PresetName(int presetId);
// The public preset codes map to ids; every other value, the ids themselves included, passes unchanged.
int PresetCodeToId(int code);

// One row of a family's format table: 22 ints. Columns 0 to 3 are width, height, picture structure and
// frame-rate code; 13 and 14 the sample aspect ratio; 15 and 16 the coded size; 17 to 20 the crop offsets
// left, right, top and bottom; the others belong to the family.
struct PresetFormat {
  std::array<int32_t, 22> column;

  int width() const { return column[0]; }
  int height() const { return column[1]; }
  int structure() const { return column[2]; }
  int frameRateCode() const { return column[3]; }
};

// The format table that the check of a preset matches records against; empty for presets that check a
// record against their defaults alone.
std::span<const PresetFormat> PresetFormatTable(int presetId);

}  // namespace tvh::settings
