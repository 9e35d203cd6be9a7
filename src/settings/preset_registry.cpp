/*
 * Answers three lookups over constant tables: the family of a preset id, its name, and the id
 * behind a public code. An id is the index of its row in kRegistry, so the first two lookups are a
 * range check and an array access, while the third walks a short list of code ranges. A caller
 * that holds a public code has to convert it first, because the other two functions understand ids
 * only and treat a code as unknown. Nothing here changes at run time, so the lookups can be made
 * in any order and from several threads.
 */
#include "settings/preset_registry.h"

namespace tvh::settings {
namespace {

// The name points to a string literal, so it lives as long as the program and must not be freed.
struct PresetEntry {
  const char* name;
  PresetFamily family;
};

using F = PresetFamily;
// Shared by the ids that have no preset of their own. Each row with this name also has the family
// kNone, so the name can be looked up but no preset object comes of it.
constexpr const char* kReserved = "Reserved";

// The position of a row is its id, and the numbers in the comments are only a help for counting.
// Inserting or removing a row in the middle would move every later id and break the ids in
// kCodeMap as well as those written out in the preset classes; a new preset should take over a
// reserved row. With too few rows the array would still compile, with a null name at its end. A
// real name does not imply a family: ids 36 and 96 to 103 have names but kNone.
constexpr PresetEntry kRegistry[kPresetCount] = {
    /* 0 */ {"H.264 Baseline Generic Preset", F::kValid},
    {"H.264 VideoCD video", F::kValid},
    {"H.264 Main Generic Preset", F::kMain},
    {kReserved, F::kNone},
    {"H.264 D1 video", F::kValid},
    {"H.264 High Generic Preset", F::kHigh},
    {"H.264 High 10 Generic Preset", F::kHigh},
    {"H.264 High 422 Generic Preset", F::kHigh},
    {"H.264 Blu-ray", F::kBd},
    {"H.264 Blu-ray HDMV", F::kBd},
    /* 10 */ {kReserved, F::kNone},
    {"H.264 HDV 720p video", F::kHdtv},
    {"H.264 HDV 1080i video", F::kHdtv},
    {kReserved, F::kNone},
    {"H.264 AVCHD video", F::kBd},
    {kReserved, F::kNone},
    {"H.264 1seg compatible video", F::kOneSeg},
    {"H.264 Intra High 10 video", F::kIntraHigh10},
    {"H.264 P2 Intra Class 50", F::kIntra},
    {"H.264 P2 Intra Class 100", F::kIntra},
    /* 20 */ {kReserved, F::kNone},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    {"H.264 3GP video", F::kThreeGp},
    {"H.264 Silverlight video", F::kSmoothStreaming},
    {"H.264 DVB SDTV video", F::kDvb},
    {"H.264 DVB HDTV video", F::kDvb},
    {kReserved, F::kNone},
    /* 30 */ {"H.264 IPTV 480i", F::kIptv},
    {"H.264 IPTV 720p", F::kIptv},
    {"H.264 IPTV 1080i", F::kIptv},
    {"H.264 RP2027 Intra Class 50", F::kIntra},
    {"H.264 RP2027 Intra Class 100", F::kIntra},
    {kReserved, F::kNone},
    {"H.264 fMP4 PIFF video", F::kNone},
    {"H.264 fMP4 IIS Smooth Streaming video", F::kSmoothStreaming},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    /* 40 */ {kReserved, F::kNone},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    /* 50 */ {kReserved, F::kNone},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    /* 60 */ {kReserved, F::kNone},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    {"Redundant HD DVD & BD MV", F::kDvd},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    /* 70 */ {kReserved, F::kNone},
    {kReserved, F::kNone},
    {"H.264 RP2027 Intra Class 200", F::kIntra},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    {"H.264 AVCHD 2.0 Progressive", F::kBd},
    {"H.264 DASH264", F::kDash},
    {kReserved, F::kNone},
    {"H.264 Panasonic AVC-LongG 4:2:2 Class 50", F::kLongP2},
    {"H.264 Panasonic AVC-LongG 4:2:2 Class 25", F::kLongP2},
    /* 80 */ {"H.264 Panasonic AVC-LongG 4:2:0 Class 12", F::kLongP2},
    {"H.264 Panasonic AVC-LongG 4:2:0 Class 6", F::kLongP2},
    {"H.264 P2 Intra Class 200", F::kIntra},
    {"H.264 SONY XAVC LongGOP 4K for MP4 and MXF", F::kLongXavc},
    {"H.264 SONY XAVC LongGOP HD for MP4", F::kLongXavc},
    {"H.264 SONY XAVC LongGOP HD for MXF", F::kLongXavc},
    {"H.264 SONY XAVC HD Intra VBR for MP4", F::kXavcIntra},
    {"H.264 SONY XAVC HD Intra CBG Class 50 for MXF", F::kIntra},
    {"H.264 SONY XAVC HD Intra CBG Class 100 for MXF", F::kIntra},
    {"H.264 SONY XAVC HD Intra CBG Class 200 for MXF", F::kIntra},
    /* 90 */ {"H.264 SONY XAVC 4K Intra CBG Class 100 for MXF", F::kXavcIntra},
    {"H.264 SONY XAVC 4K Intra CBG Class 300 for MXF", F::kXavcIntra},
    {"H.264 SONY XAVC 4K Intra CBG Class 480 for MXF", F::kXavcIntra},
    {"H.264 SONY XAVC 4K Intra VBR Class 100 for MXF", F::kXavcIntra},
    {"H.264 SONY XAVC 4K Intra VBR Class 300 for MXF", F::kXavcIntra},
    {"H.264 SONY XAVC 4K Intra VBR Class 480 for MXF", F::kXavcIntra},
    {"Old HLS 200 kb preset", F::kNone},
    {"Old HLS 400 kb preset", F::kNone},
    {"Old HLS 600 kb preset", F::kNone},
    {"Old HLS 1200 kb preset", F::kNone},
    /* 100 */ {"Old HLS 3500 kb preset", F::kNone},
    {"Old HLS 5000 kb preset", F::kNone},
    {"Old HLS 6500 kb preset", F::kNone},
    {"Old HLS 8500 kb preset", F::kNone},
    {"H.264 Panasonic AVC-Intra 2K 4:2:2", F::kIntra},
    {"H.264 Panasonic AVC-Intra 4K 4:2:2", F::kIntra},
    {"H.264 Panasonic AVC-Intra HD 4:2:2", F::kIntra},
    {"H.264 DASH 400kb", F::kLadderDash},
    {"H.264 DASH 600kb", F::kLadderDash},
    {"H.264 DASH 800kb", F::kLadderDash},
    /* 110 */ {"H.264 DASH 1200kb", F::kLadderDash},
    {"H.264 DASH 1750kb", F::kLadderDash},
    {"H.264 DASH 2400kb", F::kLadderDash},
    {"H.264 DASH 3500kb", F::kLadderDash},
    {"H.264 DASH 5300kb", F::kLadderDash},
    {"H.264 DASH 8400kb", F::kLadderDash},
    {"H.264 DASH 15 Mbit", F::kLadderDash},
    {"H.264 DASH 20 Mbit", F::kLadderDash},
    {"H.264 DASH 25 Mbit", F::kLadderDash},
    {"HLS L1 200kb", F::kHls},
    /* 120 */ {"HLS L2 400kb", F::kHls},
    {"HLS L3 800kb", F::kHls},
    {"HLS L4 1200kb", F::kHls},
    {"HLS L5 2200kb", F::kHls},
    {"HLS L6 3300kb", F::kHls},
    {"HLS L7 5000kb", F::kHls},
    {"HLS L8 6500kb", F::kHls},
    {"HLS L9 8600kb", F::kHls},
    {kReserved, F::kNone},
    {kReserved, F::kNone},
    /* 130 */ {kReserved, F::kNone},
    {"H.264 SONY XAVC LongGOP 4K 4:2:2", F::kLongXavc},
    {"CableLabs SD", F::kCablelabs},
    {"CableLabs HD1", F::kCablelabs},
    {"CableLabs HD2", F::kCablelabs},
    {"CableLabs HD3", F::kCablelabs},
};

// Maps the codes from firstCode to lastCode, both included, to ids that rise in step from firstId.
// A single code has equal ends. The ranges in kCodeMap do not overlap, so the order of the rows
// does not affect the result, and a new row has to keep it so.
struct CodeRange {
  int firstCode;
  int lastCode;
  int firstId;
};

// Consecutive only where a row says so.
constexpr CodeRange kCodeMap[] = {
    {0x1020, 0x1020, 28},    {0x2800, 0x2800, 14},    {0x2801, 0x2801, 75},    {0x2802, 0x2803, 18},
    {0x2804, 0x2805, 33},    {0x2806, 0x2806, 72},    {0x2807, 0x2807, 88},    {0x2809, 0x280B, 83},
    {0x280C, 0x280C, 87},    {0x280D, 0x280D, 89},    {0x280E, 0x280E, 86},    {0x280F, 0x280F, 131},
    {0x2810, 0x2810, 82},    {0x2811, 0x2813, 104},   {0x2820, 0x2822, 90},    {0x2830, 0x2832, 93},
    {0x2900, 0x2903, 78},    {0x3000, 0x3001, 8},     {0x6000, 0x6000, 25},    {0x6301, 0x6301, 37},
    {0x12000, 0x12000, 26},  {0x13000, 0x13000, 76},  {0x13001, 0x13009, 107}, {0x13010, 0x13012, 116},
    {0x14001, 0x14003, 119}, {0x14010, 0x14010, 122}, {0x14011, 0x14014, 124}, {0x14015, 0x14015, 123},
    {0x16000, 0x16003, 132},
};

}  // namespace

// Decides whether an id can be turned into a preset object, and of which class. It does not tell a
// reserved id from one that is out of range, as both give kNone.
PresetFamily FamilyOf(int presetId) {
  // The cast turns negative ids into large values, so this one test guards both ends of the array.
  if (static_cast<unsigned>(presetId) >= static_cast<unsigned>(kPresetCount)) return PresetFamily::kNone;
  return kRegistry[presetId].family;
}

// Returns a pointer to constant text and not null, so the result can go straight into a message,
// even for an id that came from outside.
const char* PresetName(int presetId) {
  if (static_cast<unsigned>(presetId) >= static_cast<unsigned>(kPresetCount)) return "UNKNOWN video type";
  return kRegistry[presetId].name;
}

// Takes codes and ids alike. The smallest code in the map is 0x1020, or 4128, far above the
// largest id, 135, so an id cannot be mistaken for a code and converting twice does no harm.
int PresetCodeToId(int code) {
  for (const CodeRange& range : kCodeMap) {
    // The offset within the range is added to the first id: 0x1300B - 0x1300A would be one step,
    // and likewise 0x13004 is 3 past 0x13001 and gives 107 + 3 = 110.
    if (code >= range.firstCode && code <= range.lastCode) return range.firstId + (code - range.firstCode);
  }
  // The codes are hexadecimal, so there is a gap between 0x13009 and 0x13010: 0x1300A comes back
  // unchanged and, being above 135, has no family.
  return code;
}

}  // namespace tvh::settings
