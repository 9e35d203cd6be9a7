// The SEI room of the output formats with a fixed unit layout: every frame carries an unregistered
// user data unit of a fixed size, and some formats a second tagged area beside it, padded whatever the
// host puts in. The header writer lays the units out from these sizes, and the settings check requires
// a rate that can carry them.
#pragma once

#include <cstdint>

namespace tvh {

enum class FixedSeiFamily {
  kNone,
  kP2Intra,      // output formats 18, 19 and 82
  kPacked,       // 33, 34 and 72, and 87 to 92: the user data packed into one unit
  kTaggedAreas,  // 78 to 81 (long GOP) and 104 to 106: two tagged units
};

constexpr FixedSeiFamily FixedSeiFamilyOf(int32_t videoType) {
  if (videoType == 18 || videoType == 19 || videoType == 82) return FixedSeiFamily::kP2Intra;
  if (videoType == 33 || videoType == 34 || videoType == 72 || (videoType >= 87 && videoType <= 92))
    return FixedSeiFamily::kPacked;
  if ((videoType >= 78 && videoType <= 81) || (videoType >= 104 && videoType <= 106))
    return FixedSeiFamily::kTaggedAreas;
  return FixedSeiFamily::kNone;
}

struct FixedSeiLayout {
  int32_t unitBytes = 0;
  int32_t unitPayloadBytes = 0;
  int32_t areaBytes = 0;  // the second area, 0 when the format has none
  int32_t areaPayloadBytes = 0;

  int32_t BytesPerFrame() const { return unitBytes + areaBytes; }
};

// `chroma420` for 4:2:0 sampling; `lines720` when the coded frame height is 720.
constexpr FixedSeiLayout FixedSeiLayoutOf(int32_t videoType, bool chroma420, bool lines720) {
  const int32_t areaByHeight = lines720 ? 4608 : 8704;
  const int32_t payloadByHeight = lines720 ? 2900 : 5780;
  switch (FixedSeiFamilyOf(videoType)) {
    case FixedSeiFamily::kP2Intra:
      return {506, 497, areaByHeight, payloadByHeight};
    case FixedSeiFamily::kPacked: {
      const int32_t unit = lines720 ? 5120 : 9216;
      return {unit, unit - 6, 0, 0};
    }
    case FixedSeiFamily::kTaggedAreas:
      return {512, 503, chroma420 ? 512 : areaByHeight, chroma420 ? 503 : payloadByHeight};
    case FixedSeiFamily::kNone:
      break;
  }
  return {};
}

// The bytes to which the header writer pads an access unit that carries the PPS, from its start up to and
// with the PPS, when parameter sets are written into the stream: 2048 for the long GOP formats 78 to 81,
// 512 for 33, 34, 72 and 104 to 106, 0 (no padding) for the others.
constexpr int32_t HeaderAreaBytesOf(int32_t videoType) {
  if (videoType >= 78 && videoType <= 81) return 2048;
  if (videoType == 33 || videoType == 34 || videoType == 72 || (videoType >= 104 && videoType <= 106))
    return 512;
  return 0;
}

}  // namespace tvh
