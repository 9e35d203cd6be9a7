// Layout descriptors of the converter's pixel formats.
//
// A FormatDesc says what the converter computes with: colour model, the planes and what
// each one holds, chroma factors, sample depth, bytes per run of samples, row alignment of
// intermediate storage and the legal levels. Per-slot arrays have four entries: for planar
// and semi-planar formats slot k is plane k; for packed and gray formats slot 0 is the
// packed plane and slots 1-3 the second, third and alpha components (no storage).
#pragma once

#include <cstdint>

#include "colour/formats/pixel_format.h"

namespace tvh::colour {

enum ColourModel : uint32_t { kModelYuv = 0, kModelRgb = 1, kModelXyz = 2 };

// Component codes of FormatDesc::planeContent.
enum Component : uint32_t {
  kCompY = 0,
  kCompU = 1,
  kCompV = 2,
  kCompR = 3,
  kCompG = 4,
  kCompB = 5,
  kCompX = 6,
  kCompZ = 7,
  kCompA = 8,
  kCompUV = 9,
  kCompVU = 10,
  kCompPacked = 11,
  kCompNone = 0x7FFFFFFF,
};

struct SlotFactors {
  uint8_t vertical;
  uint8_t horizontal;
};

struct ByteStep {
  uint8_t bytes;
  uint8_t samples;
};

struct FormatDesc {
  uint32_t formatId;
  uint32_t colourModel;
  uint32_t interleaved;
  uint32_t planeContent[4];
  uint32_t planeCount;
  uint8_t pixelsPerGroup;
  uint32_t componentMask[4];
  uint8_t depthFollowsPeer;
  SlotFactors subsampling[4];
  uint32_t width[4];
  uint32_t height[4];
  uint8_t bits[4];
  ByteStep step[4];
  uint8_t rowAlignMask[4];
  uint32_t minLevel[4];
  uint32_t maxLevel[4];
};

enum DescriptorRole : int32_t { kRoleNone = 0, kRoleSource = 1, kRoleDestination = 2 };

// Fills `out` from the id's row and the level rule. Returns 0, or 2 for an id above 99
// or 52 (only formatId is then written). Widths and heights are left untouched.
int BuildFormatDescriptor(FormatDesc* out, uint32_t id, int32_t role, bool fullRange);

// X'Y'Z' codes carry no range: the rows out of X'Y'Z' decode them as they are and hand on the
// full range, so a conversion out of X'Y'Z' reads its source as full range whatever the
// picture says.
inline bool SourceReadsFullRange(const FormatDesc& source, const FormatDesc& destination, bool fullRange) {
  return fullRange || (source.colourModel == kModelXyz && destination.colourModel != kModelXyz);
}

// The level rule alone, applied to a descriptor whose depths are set.
void ApplyLevelRule(FormatDesc* desc, int32_t role, bool fullRange);

uint32_t ScaleLevelFrom8(uint32_t level, int bits);
uint32_t LegalTopLevel(uint32_t headroom, int bits);

bool FormatIs444(const FormatDesc& d);
bool FormatIs422(const FormatDesc& d);
bool FormatIs420(const FormatDesc& d);
bool FormatIs411(const FormatDesc& d);
bool FormatIs410(const FormatDesc& d);
bool FormatIs211(const FormatDesc& d);
bool FormatHasSquareFactors(const FormatDesc& d);
bool SubsamplingDiffers(const FormatDesc& a, const FormatDesc& b);
bool LevelRangeDiffers(const FormatDesc& a, const FormatDesc& b);
bool LevelsOrDepthDiffer(const FormatDesc& a, const FormatDesc& b);

// Bytes of one row of `slot` for a picture `width` pixels wide (the step ratio applied
// to width / horizontal factor, truncated).
inline uint32_t SlotRowBytes(const FormatDesc& d, int slot, uint32_t width) {
  const uint32_t h = d.subsampling[slot].horizontal ? d.subsampling[slot].horizontal : 1;
  const uint32_t s = d.step[slot].samples ? d.step[slot].samples : 1;
  return uint32_t(uint64_t(d.step[slot].bytes) * (width / h) / s);
}

// Bytes that one row of `slot` takes in memory for a picture `width` pixels wide: the row of the width
// rounded up to whole groups of pixels. A line size must hold at least this much.
inline uint32_t StoredRowBytes(const FormatDesc& d, int slot, uint32_t width) {
  if (d.pixelsPerGroup) width = (width + d.pixelsPerGroup - 1) / d.pixelsPerGroup * d.pixelsPerGroup;
  return SlotRowBytes(d, slot, width);
}

// Rows of `slot` for a picture `height` rows high (rounded up).
inline uint32_t SlotRows(const FormatDesc& d, int slot, uint32_t height) {
  const uint32_t v = d.subsampling[slot].vertical ? d.subsampling[slot].vertical : 1;
  return (height + v - 1) / v;
}

}  // namespace tvh::colour
