/*
 * Describes pixel formats: a constant table, indexed by format id, holds the layout of each
 * format, and BuildFormatDescriptor copies one row into a FormatDesc and derives the level limits
 * from its depths. The rows are made at compile time by small builders for planar, semi-planar and
 * packed layouts. The predicates further down read only finished descriptors, classifying the
 * subsampling of one or comparing two. They rely on a shared convention: a slot with zero bits or
 * zero factors does not exist and is left out of comparisons.
 */
#include "colour/formats/format_desc.h"

namespace tvh::colour {

namespace {

// One row of the descriptor table: everything BuildFormatDescriptor writes except levels.
struct FormatRow {
  // Zero in a default row, which makes BuildFormatDescriptor refuse the id.
  uint8_t valid;
  uint8_t model;
  uint8_t interleaved;
  uint8_t planeCount;
  uint32_t content[4];
  uint32_t mask[4];
  uint8_t group;
  uint8_t depthFollowsPeer;
  // Vertical factor first, then horizontal. {0, 0} marks a slot without a component.
  SlotFactors sub[4];
  uint8_t bits[4];
  // A ratio of bytes to pixels, since some packed formats have no whole number of bytes per pixel:
  // v210 has {16, 6}, 16 bytes for 6 pixels. Slots without a plane use {0, 1}, which keeps the
  // divisor non-zero.
  ByteStep step[4];
  uint8_t align0;
};

constexpr uint32_t kNone = kCompNone;

// Three planes of one byte (8 bits) or one 16-bit word per sample.
constexpr FormatRow Planar(uint8_t model, int bits, uint8_t vf, uint8_t hf, uint8_t lumaHf = 1) {
  const uint8_t bytes = bits > 8 ? 2 : 1;
  const uint8_t b = uint8_t(bits);
  FormatRow row{};
  row.valid = 1;
  row.model = model;
  row.planeCount = 3;
  if (model == kModelYuv) {
    // V comes before U, matching the plane order of the row kernels, so slot 1 is V in a
    // three-plane YUV format.
    row.content[0] = kCompY, row.content[1] = kCompV, row.content[2] = kCompU;
  } else if (model == kModelRgb) {
    row.content[0] = kCompR, row.content[1] = kCompG, row.content[2] = kCompB;
  } else {
    row.content[0] = kCompX, row.content[1] = kCompY, row.content[2] = kCompZ;
  }
  row.content[3] = kNone;
  // Luma is at full width except in 211P, which passes 2 here and 4 for its chroma.
  row.sub[0] = {1, lumaHf};
  row.sub[1] = row.sub[2] = {vf, hf};
  row.bits[0] = row.bits[1] = row.bits[2] = b;
  row.step[0] = row.step[1] = row.step[2] = {bytes, 1};
  row.step[3] = {0, 1};
  return row;
}

// Luma plane and one plane of chroma pairs; slot 2 repeats the chroma factors and depth.
constexpr FormatRow SemiPlanar(uint32_t pairs, int bits, uint8_t vf, uint8_t hf) {
  const uint8_t bytes = bits > 8 ? 2 : 1;
  FormatRow row{};
  row.valid = 1;
  row.model = kModelYuv;
  row.interleaved = 1;
  row.planeCount = 2;
  row.content[0] = kCompY, row.content[1] = pairs, row.content[2] = kNone, row.content[3] = kNone;
  row.mask[1] = 0x6;
  row.sub[0] = {1, 1};
  // Slot 2 has no plane of its own, but ChromaFactors and the level rule read slots 1 and 2 alike,
  // so it must be filled too.
  row.sub[1] = row.sub[2] = {vf, hf};
  row.bits[0] = row.bits[1] = row.bits[2] = uint8_t(bits);
  row.step[0] = {bytes, 1};
  // One step covers a whole chroma pair: 2 bytes in NV12, 4 in P010.
  row.step[1] = {uint8_t(2 * bytes), 1};
  row.step[2] = row.step[3] = {0, 1};
  return row;
}

// One packed plane; slot 0 carries the step, slots 1-3 the further components.
constexpr FormatRow Packed(uint8_t model, uint32_t mask, uint8_t group, SlotFactors s0, SlotFactors chroma,
                           bool alpha, uint8_t b0, uint8_t b3, ByteStep step, uint8_t align0 = 0) {
  FormatRow row{};
  row.valid = 1;
  row.model = model;
  row.interleaved = 1;
  row.planeCount = 1;
  row.content[0] = kCompPacked, row.content[1] = row.content[2] = row.content[3] = kNone;
  row.mask[0] = mask;
  row.group = group;
  row.sub[0] = s0;
  row.sub[1] = row.sub[2] = chroma;
  // Without alpha, slot 3 gets zero factors and zero bits, so a format with alpha and one without
  // can still compare as equal.
  row.sub[3] = alpha ? SlotFactors{1, 1} : SlotFactors{0, 0};
  row.bits[0] = row.bits[1] = row.bits[2] = b0;
  row.bits[3] = alpha ? b3 : 0;
  row.step[0] = step;
  row.step[1] = row.step[2] = row.step[3] = {0, 1};
  row.align0 = align0;
  return row;
}

constexpr SlotFactors k11{1, 1}, k12{1, 2}, k14{1, 4};
// The masks with alpha add 0x100 to the plain ones: 0x107 is 0x7 with 0x100, and 0x138 is 0x38
// with 0x100. A row that uses one of them must also pass alpha as true to Packed.
constexpr uint32_t kYuvA = 0x107, kYuv = 0x7, kRgbA = 0x138, kRgb = 0x38, kXyz = 0xC1;

// Luma only in memory, yet the chroma slots carry depth and the factors {1, 2}, so FormatIs422
// holds for these formats. Depths above 8 take two bytes: Y10 has the step {2, 1}.
constexpr FormatRow Gray(int bits) {
  return Packed(kModelYuv, kYuv, 1, k11, k12, false, uint8_t(bits), 0, {uint8_t(bits > 8 ? 2 : 1), 1});
}

// The depth in such a row is nominal: LevelsOrDepthDiffer skips its depth comparison when either
// side has this flag.
constexpr FormatRow WithPeerDepth(FormatRow row) {
  row.depthFollowsPeer = 1;
  return row;
}

// The position in the array is the format id and the numbers in the comments are not checked, so a
// row inserted in the middle would shift every later format. Id 52 holds an empty row to keep its
// place.
constexpr FormatRow kRows[kFormatCount] = {
    /* 0 VUYA */ Packed(kModelYuv, kYuvA, 1, k11, k11, true, 8, 8, {4, 1}),
    /* 1 AYUV */ Packed(kModelYuv, kYuvA, 1, k11, k11, true, 8, 8, {4, 1}),
    /* 2 Y410 */ Packed(kModelYuv, kYuvA, 1, k11, k11, true, 10, 2, {4, 1}),
    /* 3 Y416 */ Packed(kModelYuv, kYuvA, 1, k11, k11, true, 16, 16, {8, 1}),
    /* 4 UYVY */ Packed(kModelYuv, kYuv, 2, k11, k12, false, 8, 0, {2, 1}),
    /* 5 YUY2 */ Packed(kModelYuv, kYuv, 2, k11, k12, false, 8, 0, {2, 1}),
    /* 6 YVYU */ Packed(kModelYuv, kYuv, 2, k11, k12, false, 8, 0, {2, 1}),
    /* 7 VYUY */ Packed(kModelYuv, kYuv, 2, k11, k12, false, 8, 0, {2, 1}),
    /* 8 Y210 */ Packed(kModelYuv, kYuv, 2, k11, k12, false, 10, 0, {4, 1}),
    /* 9 Y216 */ Packed(kModelYuv, kYuv, 2, k11, k12, false, 16, 0, {4, 1}),
    /* 10 v210 */ Packed(kModelYuv, kYuv, 6, k11, k12, false, 10, 0, {16, 6}, 127),
    /* 11 Y41P */ Packed(kModelYuv, kYuv, 8, k11, k14, false, 8, 0, {3, 2}),
    /* 12 CLJR */ Packed(kModelYuv, kYuv, 4, k11, k14, false, 8, 0, {1, 1}),
    /* 13 Y211 */ Packed(kModelYuv, kYuv, 4, k12, k14, false, 8, 0, {2, 1}),
    /* 14 I444 */ Planar(kModelYuv, 8, 1, 1),
    /* 15 W409 */ Planar(kModelYuv, 9, 1, 1),
    /* 16 W410 */ Planar(kModelYuv, 10, 1, 1),
    /* 17 W411 */ Planar(kModelYuv, 11, 1, 1),
    /* 18 W412 */ Planar(kModelYuv, 12, 1, 1),
    /* 19 W416 */ Planar(kModelYuv, 16, 1, 1),
    /* 20 I422 */ Planar(kModelYuv, 8, 1, 2),
    /* 21 W209 */ Planar(kModelYuv, 9, 1, 2),
    /* 22 W210 */ Planar(kModelYuv, 10, 1, 2),
    /* 23 W211 */ Planar(kModelYuv, 11, 1, 2),
    /* 24 W212 */ Planar(kModelYuv, 12, 1, 2),
    /* 25 W216 */ Planar(kModelYuv, 16, 1, 2),
    /* 26 P210 */ SemiPlanar(kCompUV, 16, 1, 2),
    /* 27 P216 */ SemiPlanar(kCompUV, 16, 1, 2),
    /* 28 I420 */ Planar(kModelYuv, 8, 2, 2),
    /* 29 NV12 */ SemiPlanar(kCompUV, 8, 2, 2),
    /* 30 NV21 */ SemiPlanar(kCompVU, 8, 2, 2),
    /* 31 NV24 */ SemiPlanar(kCompUV, 8, 1, 1),
    /* 32 W009 */ Planar(kModelYuv, 9, 2, 2),
    /* 33 W010 */ Planar(kModelYuv, 10, 2, 2),
    /* 34 W011 */ Planar(kModelYuv, 11, 2, 2),
    /* 35 W012 */ Planar(kModelYuv, 12, 2, 2),
    /* 36 W016 */ Planar(kModelYuv, 16, 2, 2),
    /* 37 P010 */ SemiPlanar(kCompUV, 16, 2, 2),
    /* 38 P016 */ SemiPlanar(kCompUV, 16, 2, 2),
    /* 39 410P */ Planar(kModelYuv, 8, 2, 4),
    /* 40 411P */ Planar(kModelYuv, 8, 1, 4),
    /* 41 211P */ Planar(kModelYuv, 8, 1, 4, 2),
    /* 42 YUV9 */ Planar(kModelYuv, 8, 4, 4),
    /* 43 BGRA */ Packed(kModelRgb, kRgbA, 1, k11, k11, true, 8, 8, {4, 1}),
    /* 44 ARGB */ Packed(kModelRgb, kRgbA, 1, k11, k11, true, 8, 8, {4, 1}),
    /* 45 R555 */ Packed(kModelRgb, kRgb, 1, k11, k11, false, 8, 0, {2, 1}),
    /* 46 R565 */ Packed(kModelRgb, kRgb, 1, k11, k11, false, 8, 0, {2, 1}),
    /* 47 RGB3 */ Packed(kModelRgb, kRgb, 1, k11, k11, false, 8, 0, {3, 1}),
    /* 48 BGR3 */ Packed(kModelRgb, kRgb, 1, k11, k11, false, 8, 0, {3, 1}),
    /* 49 BGR4 */ Packed(kModelRgb, kRgb, 1, k11, k11, false, 8, 0, {4, 1}),
    /* 50 R24P */ Planar(kModelRgb, 8, 1, 1),
    /* 51 R48P */ Planar(kModelRgb, 16, 1, 1),
    /* 52 */ FormatRow{},
    /* 53 Y32F */ WithPeerDepth(Packed(kModelYuv, kYuvA, 1, k11, k11, true, 16, 16, {16, 1})),
    /* 54 B32F */ Packed(kModelRgb, kRgbA, 1, k11, k11, true, 8, 8, {16, 1}),
    /* 55 XYZ8 */ Packed(kModelXyz, kXyz, 1, k11, k11, false, 8, 0, {3, 1}),
    /* 56 XYZ12 */ Packed(kModelXyz, kXyz, 1, k11, k11, false, 12, 0, {6, 1}),
    /* 57 PXY8 */ Planar(kModelXyz, 8, 1, 1),
    /* 58 PXY10 */ Planar(kModelXyz, 10, 1, 1),
    /* 59 PXY12 */ Planar(kModelXyz, 12, 1, 1),
    /* 60 PXY16 */ Planar(kModelXyz, 16, 1, 1),
    /* 61 R27P */ Planar(kModelRgb, 9, 1, 1),
    /* 62 R30P */ Planar(kModelRgb, 10, 1, 1),
    /* 63 R33P */ Planar(kModelRgb, 11, 1, 1),
    /* 64 R36P */ Planar(kModelRgb, 12, 1, 1),
    /* 65 AR10 */ Packed(kModelRgb, kRgbA, 1, k11, k11, true, 10, 10, {4, 1}),
    /* 66 AB10 */ Packed(kModelRgb, kRgbA, 1, k11, k11, true, 10, 10, {4, 1}),
    /* 67 RGBA */ Packed(kModelRgb, kRgbA, 1, k11, k11, true, 8, 8, {4, 1}),
    /* 68 PXY9 */ Planar(kModelXyz, 9, 1, 1),
    /* 69 PXY11 */ Planar(kModelXyz, 11, 1, 1),
    /* 70 DPX10 */ Packed(kModelRgb, kRgbA, 1, k11, k11, true, 10, 10, {4, 1}),
    /* 71 Id71 */ Packed(kModelRgb, kRgbA, 1, k11, k11, true, 16, 16, {8, 1}),
    /* 72 b64a */ Packed(kModelRgb, kRgbA, 1, k11, k11, true, 16, 16, {8, 1}),
    /* 73 R42P */ Planar(kModelRgb, 14, 1, 1),
    /* 74 W414 */ Planar(kModelYuv, 14, 1, 1),
    /* 75 PXY14 */ Planar(kModelXyz, 14, 1, 1),
    /* 76 W014 */ Planar(kModelYuv, 14, 2, 2),
    /* 77 W214 */ Planar(kModelYuv, 14, 1, 2),
    /* 78 v216 */ Packed(kModelYuv, kYuv, 2, k11, k12, false, 16, 0, {4, 1}),
    /* 79 GRAY */ Gray(8),
    /* 80 Y16 */ Gray(16),
    /* 81 Y10 */ Gray(10),
    /* 82 W413 */ Planar(kModelYuv, 13, 1, 1),
    /* 83 W213 */ Planar(kModelYuv, 13, 1, 2),
    /* 84 W013 */ Planar(kModelYuv, 13, 2, 2),
    /* 85 PXY13 */ Planar(kModelXyz, 13, 1, 1),
    /* 86 R39P */ Planar(kModelRgb, 13, 1, 1),
    /* 87 W415 */ Planar(kModelYuv, 15, 1, 1),
    /* 88 W215 */ Planar(kModelYuv, 15, 1, 2),
    /* 89 W015 */ Planar(kModelYuv, 15, 2, 2),
    /* 90 PXY15 */ Planar(kModelXyz, 15, 1, 1),
    /* 91 R45P */ Planar(kModelRgb, 15, 1, 1),
    /* 92 Y09 */ Gray(9),
    /* 93 Y11 */ Gray(11),
    /* 94 Y12 */ Gray(12),
    /* 95 Y13 */ Gray(13),
    /* 96 Y14 */ Gray(14),
    /* 97 Y15 */ Gray(15),
    /* 98 010P */ SemiPlanar(kCompUV, 10, 2, 2),
    /* 99 210P */ SemiPlanar(kCompUV, 10, 1, 2),
};

}  // namespace

// Shifts an 8-bit level to another depth: 16 becomes 64 at 10 bits and 2 at 5 bits.
uint32_t ScaleLevelFrom8(uint32_t level, int bits) {
  return bits < 8 ? level >> (8 - bits) : level << (bits - 8);
}

// Counts down from the highest code, with the headroom given in 8-bit steps. A headroom of 20
// gives 255 - 20 = 235 at 8 bits.
uint32_t LegalTopLevel(uint32_t headroom, int bits) {
  const uint32_t top = (1u << bits) - 1;
  if (bits < 8) return top - (headroom >> (8 - bits));
  // The low bits are filled with ones because the top code ends in ones as well. At 10 bits a
  // headroom of 20 gives 1023 - (80 | 3) = 940, which is 235 shifted by 2; without the fill it
  // would be 943.
  return top - ((headroom << (bits - 8)) | ((1u << (bits - 8)) - 1));
}

// Reads bits and colourModel, so both must be set beforehand. Each slot first gets its full range,
// and a slot of zero bits ends with both limits at 0.
void ApplyLevelRule(FormatDesc* d, int32_t role, bool fullRange) {
  for (int s = 0; s < 4; ++s) {
    d->minLevel[s] = 0;
    d->maxLevel[s] = d->bits[s] ? (1u << d->bits[s]) - 1 : 0;
  }
  if (role < kRoleSource || fullRange) return;
  // Slot 3 is left out, so alpha keeps its full range: a limited Y410 gets 64 to 940 for luma, 64
  // to 960 for chroma and 0 to 3 for alpha.
  for (int s = 0; s < 3; ++s) {
    if (!d->bits[s]) continue;
    d->minLevel[s] = ScaleLevelFrom8(16, d->bits[s]);
    // Only YUV has chroma in slots 1 and 2. The slots of the other models take the luma limit, 235
    // at 8 bits instead of 240.
    const bool chroma = s > 0 && d->colourModel == kModelYuv;
    d->maxLevel[s] = LegalTopLevel(chroma ? 15 : 20, d->bits[s]);
  }
}

// Returns 0, or 2 for an id that is out of range or has an empty row. On failure only formatId has
// been written and the other fields keep their old contents.
int BuildFormatDescriptor(FormatDesc* out, uint32_t id, int32_t role, bool fullRange) {
  out->formatId = id;
  if (id >= kFormatCount || !kRows[id].valid) return 2;
  const FormatRow& row = kRows[id];
  out->colourModel = row.model;
  out->interleaved = row.interleaved;
  out->planeCount = row.planeCount;
  out->pixelsPerGroup = row.group;
  out->depthFollowsPeer = row.depthFollowsPeer;
  for (int s = 0; s < 4; ++s) {
    out->planeContent[s] = row.content[s];
    out->componentMask[s] = row.mask[s];
    out->subsampling[s] = row.sub[s];
    out->bits[s] = row.bits[s];
    out->step[s] = row.step[s];
    out->rowAlignMask[s] = s == 0 ? row.align0 : 0;
  }
  // Has to follow the copy, since the limits depend on the depths and the colour model just
  // stored.
  ApplyLevelRule(out, role, fullRange);
  return 0;
}

namespace {
bool Factors(const FormatDesc& d, int s, int v, int h) {
  return d.subsampling[s].vertical == v && d.subsampling[s].horizontal == h;
}
bool ChromaFactors(const FormatDesc& d, int v, int h) {
  return Factors(d, 1, v, h) && Factors(d, 2, v, h);
}
// Looks at the upper limit alone: 255 at 8 bits and 1023 at 10 bits both count as full.
bool FullRangeSlot(const FormatDesc& d, int s) {
  return d.maxLevel[s] == (1u << d.bits[s]) - 1;
}
}  // namespace

// Tests the factors and not the colour model, so RGB and XYZ formats with factors of 1 qualify as
// well.
bool FormatIs444(const FormatDesc& d) {
  return Factors(d, 0, 1, 1) && ChromaFactors(d, 1, 1);
}
bool FormatIs422(const FormatDesc& d) {
  return Factors(d, 0, 1, 1) && ChromaFactors(d, 1, 2);
}
bool FormatIs420(const FormatDesc& d) {
  return Factors(d, 0, 1, 1) && ChromaFactors(d, 2, 2);
}
bool FormatIs411(const FormatDesc& d) {
  return Factors(d, 0, 1, 1) && ChromaFactors(d, 1, 4);
}
// Matches chroma factors 2 and 4, as in 410P. YUV9 has 4 and 4 and fits none of these six
// predicates, so a caller cannot assume that one of them holds.
bool FormatIs410(const FormatDesc& d) {
  return Factors(d, 0, 1, 1) && ChromaFactors(d, 2, 4);
}
// The one predicate that expects reduced luma, which keeps Y211 and 211P apart from the 4:1:1
// formats with the same chroma factors.
bool FormatIs211(const FormatDesc& d) {
  return Factors(d, 0, 1, 2) && ChromaFactors(d, 1, 4);
}

// Missing slots are {0, 0} and count as square, so they do not affect the result. I420 passes with
// {2, 2}, I422 fails with {1, 2}.
bool FormatHasSquareFactors(const FormatDesc& d) {
  for (const SlotFactors& f : d.subsampling) {
    if (f.vertical != f.horizontal) return false;
  }
  return true;
}

// Compares factors and not plane layout: NV12 and I420 do not differ, while I420 and I422 do, with
// vertical chroma factors of 2 and 1.
bool SubsamplingDiffers(const FormatDesc& a, const FormatDesc& b) {
  for (int s = 0; s < 4; ++s) {
    const int av = a.subsampling[s].vertical, bv = b.subsampling[s].vertical;
    if (av && bv && av != bv) return true;
  }
  for (int s = 0; s < 4; ++s) {
    const int ah = a.subsampling[s].horizontal, bh = b.subsampling[s].horizontal;
    if (ah && bh && ah != bh) return true;
  }
  return false;
}

bool LevelRangeDiffers(const FormatDesc& a, const FormatDesc& b) {
  for (int s = 0; s < 4; ++s) {
    if (!a.bits[s] || !b.bits[s]) continue;
    // Upper limits of different depths cannot be compared directly, so only their being full or
    // not is. The lower limits are compared as stored: full range at 8 and 10 bits agrees with 0
    // on both sides, but limited range differs with 16 against 64.
    if (FullRangeSlot(a, s) != FullRangeSlot(b, s)) return true;
    if (a.minLevel[s] != b.minLevel[s]) return true;
  }
  return false;
}

// A range difference counts even when one side follows the depth of its peer; only the depth
// comparison is dropped then.
bool LevelsOrDepthDiffer(const FormatDesc& a, const FormatDesc& b) {
  if (LevelRangeDiffers(a, b)) return true;
  if (a.depthFollowsPeer || b.depthFollowsPeer) return false;
  for (int s = 0; s < 4; ++s) {
    // Slots below 8 bits are ignored, which covers missing slots and the 2-bit alpha of Y410.
    // Full-range Y410 and W410 therefore do not differ, while full-range I444 and W410 do, by 8
    // against 10 bits.
    if (a.bits[s] >= 8 && b.bits[s] >= 8 && a.bits[s] != b.bits[s]) return true;
  }
  return false;
}

}  // namespace tvh::colour
