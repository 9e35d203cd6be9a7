// The value-range check: every field of the record against its range, in a fixed order, so that a field
// whose bound depends on another is visited after it. The order is the table below.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "h264/level_limits.h"
#include "settings/validator/checks.h"

namespace tvh::settings {
namespace {

using Kind = RangeKind;

// An inclusive range together with the value that replaces a bad one. A correction goes to def and
// not to the nearest limit, so a quant_pI of 60 becomes 28, not 51.
struct Bounds {
  int32_t lo;
  int32_t hi;
  int32_t def;
};

// One row of the rule table. The kind decides which of the other members count: a special row uses
// only its function, and the other rows use the offset with either the fixed bounds or, when the
// pointer is set, the computed ones.
struct RangeRule {
  Kind kind;
  // The number printed after the E in a message. It is 0 in flag and special rows: a flag never
  // reports, and a special rule passes its own numbers.
  int eNumber;
  const char* name;
  // Byte offset of an int32_t inside EncoderSettings. Fields of another type, such as the frame
  // rate or the mastering luminances, need a special rule.
  size_t offset;
  Bounds bounds;
  // Bounds that depend on other fields, or the rule of a special field.
  Bounds (*dynamicBounds)(const EncoderSettings&) = nullptr;
  // Set only in kSpecial rows, where ApplyRule calls it without a null check.
  void (*special)(Presets&, EncoderSettings&) = nullptr;
};

// Reads the record as raw bytes so that one table can reach all its plain fields. The offset must
// be that of an int32_t member; nothing here checks the type or the limit.
int32_t& Field(EncoderSettings& s, size_t offset) {
  return *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(&s) + offset);
}

const char* kAdjustedToDefault = ". Adjusted to default value.";

// Only reports and never changes the value. That lets the depth checks report a 0 and then replace
// it under a rule of their own.
void ReportRange(Reporter& report, int eNumber, int32_t value, const char* name, const Bounds& b) {
  report.Error(Mute::kMuted,
               "%s restriction E%d(incorrect value %d): available range for %s is %d..%d, default is %d%s",
               "General", eNumber, value, name, b.lo, b.hi, b.def, report.End(kAdjustedToDefault));
}

// The general rule: out of range is reported, and replaced by the default when adjusting.
void ApplyRange(Reporter& report, int eNumber, int32_t& value, const char* name, const Bounds& b) {
  // Both limits are allowed values. With lo above hi nothing passes, which can happen when a
  // computed limit comes from a field that was reported but not adjusted.
  if (value >= b.lo && value <= b.hi) return;
  ReportRange(report, eNumber, value, name, b);
  // Without adjusting, the bad value stays in the record, and later rules whose bounds depend on
  // it will read it as it is.
  if (report.adjust()) value = b.def;
}

void ApplyRule(Presets& preset, EncoderSettings& s, const RangeRule& rule) {
  Reporter& report = preset.report();
  // Special rows leave before Field is called: their offset is 0, which would address the start of
  // the record and not the field they check.
  if (rule.kind == Kind::kSpecial) {
    rule.special(preset, s);
    return;
  }
  int32_t& value = Field(s, rule.offset);
  // Computed bounds are taken when the row is visited, so they see the corrections of earlier
  // rows. When adjusting, a max_quant of 60 has already become 0, min_quant is then tested against
  // 0..0, and a min_quant of 10 becomes 0 too.
  const Bounds b = rule.dynamicBounds != nullptr ? rule.dynamicBounds(s) : rule.bounds;
  switch (rule.kind) {
    case Kind::kRange:
      ApplyRange(report, rule.eNumber, value, rule.name, b);
      break;
    case Kind::kZeroExcluded:
      // The range itself spans 0, as in -1..65535 for sar_width, so zero needs a test of its own.
      if (value != 0 && value >= b.lo && value <= b.hi) break;
      report.Error(
          Mute::kMuted,
          "%s restriction E%d(incorrect value %d): available range for %s is %d..%u, zero excluded, default "
          "is %d%s",
          "General", rule.eNumber, value, rule.name, b.lo, static_cast<unsigned>(b.hi), b.def,
          report.End(kAdjustedToDefault));
      // A zero is replaced even when not adjusting, while other bad values are then kept: a
      // bit_rate of 0 becomes 6000000 in both modes, but -5 stays -5 unless adjusting.
      if (report.adjust() || value == 0) value = b.def;
      break;
    case Kind::kPositive:
      // Can be true only for a row with its own upper limit, since the usual limit is INT32_MAX.
      // The value then goes through the general rule, whose default is 0 for these rows.
      if (value > b.hi) {
        ApplyRange(report, rule.eNumber, value, rule.name, b);
        break;
      }
      // Zero passes here, although the message speaks of a positive value; only negative numbers
      // are reported.
      if (value >= 0) break;
      report.Error(Mute::kMuted, "%s restriction E%d(incorrect value %d): %s must be positive value%s",
                   "General", rule.eNumber, value, rule.name, report.End(". Adjusted to zero."));
      if (report.adjust()) value = 0;
      break;
    case Kind::kFlag:
      // Any nonzero value, negative ones included, becomes 1 without a message and even when not
      // adjusting, so later code may compare a flag with 1.
      if (value != 0) value = 1;
      break;
    // Already handled by the early return above; the case only completes the switch.
    case Kind::kSpecial:
      break;
  }
}

// ---------------------------------------------------------------------------------------------------
// Fields with rules of their own

void CheckLevelId(Presets& preset, EncoderSettings& s) {
  // The level is stored as ten times its number, so 31 is level 3.1 and the message divides by
  // 10.0 to print it. The known levels are not one continuous range, which is why this is not a
  // plain range row.
  if (h264::IsKnownLevel(s.level_id)) return;
  Reporter& report = preset.report();
  report.Error(Mute::kMuted, "General restriction E%d(incorrect value %.1f): Level %.1f is undefined%s", 2,
               s.level_id / 10.0, s.level_id / 10.0, report.End());
  if (report.adjust()) s.level_id = 31;
}

void CheckReorderingDelay(Presets& preset, EncoderSettings& s) {
  // Zero is turned into the lowest allowed delay before the test, so it is not reported and
  // changes in both modes. A delay of 12 is reported and becomes 3 when adjusting.
  if (s.reordering_delay == 0) s.reordering_delay = 1;
  ApplyRange(preset.report(), 4, s.reordering_delay, "reordering_delay", {1, 11, 3});
}

// Settles the frame rate against the time base, time_scale divided by num_units_in_tick. A usable
// frame rate wins, otherwise the time base supplies it, and only when neither is usable is an
// error reported. The rows of the two time base fields must come first, so that the quotient is
// made from corrected values.
void CheckFrameRate(Presets& preset, EncoderSettings& s) {
  Reporter& report = preset.report();
  // The finiteness test is needed because a NaN compares false with the maximum and would get past
  // the second condition. The return below keeps such values away from FrameRateCode.
  if (!std::isfinite(s.frame_rate) || s.frame_rate > kMaxFrameRate) {
    report.Error(
        Mute::kMuted,
        "General restriction E%d(incorrect value %.2f): available range for frame_rate is %.2f..%.2f, "
        "default is %.2f%s",
        8, s.frame_rate, 0.01, kMaxFrameRate, 25.0, report.End(". Adjusted to 25.0."));
    if (report.adjust()) preset.SetFrameRate(&s, 2500);
    return;
  }
  const int32_t units = static_cast<int32_t>(s.num_units_in_tick);
  // When not adjusting, a zero or negative unit count can still be here; it gives 0.0 instead of a
  // division by zero. With 30000 and 1001 the quotient is about 29.97.
  const double timeBaseRate = units > 0 ? static_cast<double>(s.time_scale) / units : 0.0;
  const int c = FrameRateCode(s.frame_rate);
  const int d = FrameRateCode(timeBaseRate);
  if (c >= 1) {
    // Nothing is done when both codes agree, so a matching time base keeps its exact numbers. On a
    // difference SetFrameRate is called in both modes, without a message.
    if (c != d) preset.SetFrameRate(&s, c);
  } else if (d >= 1) {
    // The frame rate has no usable code but the time base has one, so the quotient is stored as
    // the rate, again silently and in both modes.
    s.frame_rate = timeBaseRate;
  } else {
    report.Error(Mute::kMuted,
                 "General restriction E%d(incorrect value %.2f): frame rate cannot be less than %.2f fps%s",
                 8, s.frame_rate, 0.01, report.End(". Adjusted to 25.0."));
    if (report.adjust()) preset.SetFrameRate(&s, 2500);
  }
}

void CheckLog2MaxFrameNum(Presets& preset, EncoderSettings& s) {
  // Zero is accepted beside 4..16, while 1 to 3 are not, and a plain range cannot express that
  // gap. Whatever gets past this line is outside 4..16, so the call below always reports.
  if (s.log2_max_frame_num == 0 || (s.log2_max_frame_num >= 4 && s.log2_max_frame_num <= 16)) return;
  // The default depends on idr_frequency: a value of 20 becomes 8 when that field is nonzero and
  // 16 when it is zero.
  ApplyRange(preset.report(), 69, s.log2_max_frame_num, "log2_max_frame_num",
             {4, 16, s.idr_frequency != 0 ? 8 : 16});
}

void CheckPicOrderCntType(Presets& preset, EncoderSettings& s) {
  // The allowed values have a hole at 1, so a range of 0..2 would let through a type that must be
  // refused.
  if (s.pic_order_cnt_type == 0 || s.pic_order_cnt_type == 2) return;
  Reporter& report = preset.report();
  report.Error(
      Mute::kMuted,
      "General restriction E%d(incorrect value %d): pic_order_cnt_type can be equal only to 0 or 2, default "
      "is 0%s",
      70, s.pic_order_cnt_type, report.End(kAdjustedToDefault));
  if (report.adjust()) s.pic_order_cnt_type = 0;
}

// The 16x16 masks are tested against 31, five bits set, and the 8x8 and 4x4 masks against 1023,
// ten bits set. The two pcm fields are not masks and are reduced to 0 or 1 like flags.
void CheckModeMasks(Presets& preset, EncoderSettings& s) {
  Reporter& report = preset.report();
  CheckModeMask(report, 120, s.enable_intra_big, 31, "16x16");
  CheckModeMask(report, 121, s.enable_intra_8x8, 1023, "8x8");
  CheckModeMask(report, 122, s.enable_intra_4x4, 1023, "4x4");
  if (s.enable_intra_pcm != 0) s.enable_intra_pcm = 1;
  CheckModeMask(report, 124, s.enable_inter_big, 31, "16x16");
  CheckModeMask(report, 125, s.enable_inter_8x8, 1023, "8x8");
  CheckModeMask(report, 126, s.enable_inter_4x4, 1023, "4x4");
  if (s.enable_inter_pcm != 0) s.enable_inter_pcm = 1;
}

// The 64-bit counterpart of ApplyRange, needed because the maximum can exceed an int32_t. The
// value -1 is both the lower limit and the default, so only the upper limit is passed in.
void CheckLuminance(Reporter& report, int64_t& value, const char* name, int64_t hi) {
  if (value >= -1 && value <= hi) return;
  report.Error(
      Mute::kMuted,
      "%s restriction E%d(incorrect value %lld): available range for %s is %lld..%lld, default is %lld%s",
      "General", 157, static_cast<long long>(value), name, -1LL, static_cast<long long>(hi), -1LL,
      report.End(kAdjustedToDefault));
  if (report.adjust()) value = -1;
}

void CheckMasteringLuminance(Presets& preset, EncoderSettings& s) {
  Reporter& report = preset.report();
  // The record is 4-byte packed: its 64-bit fields are checked through aligned copies.
  int64_t maximum = s.max_display_mastering_luminance;
  // The limit is the largest unsigned 32-bit value, 2^32 - 1.
  CheckLuminance(report, maximum, "max_display_mastering_luminance", 4294967295LL);
  s.max_display_mastering_luminance = maximum;
  int64_t minimum = s.min_display_mastering_luminance;
  // The upper limit is the maximum as just corrected, so this order matters. If the maximum is -1,
  // the range is -1..-1 and a minimum of 50 is reported, then set to -1 when adjusting.
  CheckLuminance(report, minimum, "min_display_mastering_luminance", maximum);
  s.min_display_mastering_luminance = minimum;
}

// An auxiliary depth of 0 means none was given.
void CheckAuxDepth(Presets& preset, EncoderSettings& s) {
  // This replacement is silent and happens in both modes, unlike a depth of 7, which is reported
  // and becomes 8 only when adjusting.
  if (s.bit_depth_aux == 0) s.bit_depth_aux = 8;
  ApplyRange(preset.report(), 138, s.bit_depth_aux, "bit_depth_aux", {8, 10, 8});
}

// Custom scaling lists: an entry of 0 cannot divide, and entries below 4 (4x4) or 6 (8x8) give a
// quantisation multiplier that does not fit 16 bits. A first entry of 0 still selects the default list.
void CheckScalingLists(Presets& preset, EncoderSettings& s) {
  if (s.use_scaling_matrix == 0) return;
  struct List {
    uint8_t* entries;
    int count;
    const char* name;
  };
  // The position in this array is also the index into scaling_list_present, so the order must
  // match that field: six lists of 16 entries, then two of 64. The pointers lead into the record,
  // so a write through them changes the settings.
  const List lists[8] = {
      {s.intra_y_4x4_scaling_list, 16, "intra_y_4x4_scaling_list"},
      {s.intra_cb_4x4_scaling_list, 16, "intra_cb_4x4_scaling_list"},
      {s.intra_cr_4x4_scaling_list, 16, "intra_cr_4x4_scaling_list"},
      {s.inter_y_4x4_scaling_list, 16, "inter_y_4x4_scaling_list"},
      {s.inter_cb_4x4_scaling_list, 16, "inter_cb_4x4_scaling_list"},
      {s.inter_cr_4x4_scaling_list, 16, "inter_cr_4x4_scaling_list"},
      {s.intra_y_8x8_scaling_list, 64, "intra_y_8x8_scaling_list"},
      {s.inter_y_8x8_scaling_list, 64, "inter_y_8x8_scaling_list"},
  };
  Reporter& report = preset.report();
  for (int i = 0; i < 8; ++i) {
    const List& list = lists[i];
    // A list that is not present, or whose first entry is 0, is left alone whatever its other
    // entries hold.
    if (s.scaling_list_present[i] == 0 || list.entries[0] == 0) continue;
    const int minimum = list.count == 16 ? 4 : 6;
    for (int j = 0; j < list.count; ++j) {
      if (list.entries[j] >= minimum) continue;
      // Each list gives at most one message, showing its first bad entry. The upper limit of 255
      // needs no test, because the entries are bytes.
      report.Error(
          Mute::kMuted,
          "General restriction(incorrect value %d): available range for %s entries is %d..255, default is "
          "16%s",
          list.entries[j], list.name, minimum, report.End(kAdjustedToDefault));
      if (!report.adjust()) break;
      // Starts at j because the entries before it have passed. In a 4x4 list with 2 at position 5
      // and 0 at position 9, only the 2 is reported, but both become 16.
      for (int k = j; k < list.count; ++k) {
        if (list.entries[k] < minimum) list.entries[k] = 16;
      }
      break;
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Bounds that depend on other fields

Bounds BufferSizeBounds(const EncoderSettings& s) {
  // Reads vbv_buffer_units, whose row stands directly before this one in the table. A unit of 7
  // has therefore become 0 when adjusting, and the smaller limit applies.
  return {0, s.vbv_buffer_units == 0 ? 268435454 : 2147483647, 6000000};
}
Bounds HadamardBounds(const EncoderSettings& s) {
  // Only the default varies with the profile: 0 for profile 0 and 1 for the others. The accepted
  // range is 0..2 in each case.
  return {0, 2, s.profile_id != 0 ? 1 : 0};
}
Bounds PulldownBounds(const EncoderSettings& s) {
  // For interlaced material the range shrinks to 0..0, so any pulldown is reported.
  return {0, s.interlace_mode == kInterlaced ? 0 : 8, 0};
}
// The encoder codes every plane of a picture at one depth (bit_depth_chroma_minus8 equal to
// bit_depth_luma_minus8): the chroma depth is the luma depth.
Bounds ChromaDepthBounds(const EncoderSettings& s) {
  // The range holds a single value, so a differing chroma depth is an error and not a choice: luma
  // 10 with chroma 8 is tested against 10..10, and chroma becomes 10 when adjusting.
  if (s.bit_depth_luma == 9 || s.bit_depth_luma == 10)
    return {s.bit_depth_luma, s.bit_depth_luma, s.bit_depth_luma};
  if (s.bit_depth_luma == 8) return {8, 8, 8};
  return {8, 10, 8};  // the luma depth is out of range itself
}
Bounds SliceBounds(const EncoderSettings& s) {
  // At most one slice for each macroblock row. The height depends on whether the picture is
  // progressive, hence the second argument.
  return {0, h264::HeightInMbs(s.def_vertical_size, s.interlace_mode == kProgressive ? 1 : 0), 1};
}
Bounds MinQuantBounds(const EncoderSettings& s) {
  // A max_quant of 0 leaves 0 as the only accepted minimum.
  return {0, s.max_quant, 0};
}
Bounds EncodingBufferingBounds(const EncoderSettings& s) {
  // Cannot exceed the total buffering, whose row comes earlier; with buffering 0 only 0 passes.
  return {0, s.buffering, 0};
}
Bounds MinIdrBounds(const EncoderSettings& s) {
  // An idr_interval below 1 sets no upper limit here. With an interval of 33 the range is 1..33.
  return {1, s.idr_interval < 1 ? 2147483647 : s.idr_interval, 1};
}
Bounds BlackLevelBounds(const EncoderSettings& s) {
  // The smaller depth sets the limit: depth 8 gives 255 and depth 10 gives 1023. The clamp is for
  // depths that were not corrected, since a negative shift, or one past 30 bits, would not be
  // valid for an int32_t result.
  const int bits = std::clamp(std::min(s.bit_depth_luma, s.bit_depth_chroma), 0, 30);
  return {0, (1 << bits) - 1, 0};
}
// The index is a template argument because dynamicBounds is a plain function pointer and has no
// room for one. Each index thus gets its own function, and its limit is the max_frame_size entry
// of the same index.
template <int kIndex>
Bounds MinFrameSizeBounds(const EncoderSettings& s) {
  return {0, s.max_frame_size[kIndex], 0};
}

#define TV_AT(field) offsetof(EncoderSettings, field)
// Holds only for arrays of int32_t, as the step between elements is fixed to that size. The index
// in the row's name is typed separately and has to agree with i.
#define TV_ELEMENT(field, i) (offsetof(EncoderSettings, field) + (i) * sizeof(int32_t))

constexpr RangeRule Range(int e, const char* name, size_t offset, int32_t lo, int32_t hi, int32_t def) {
  return {Kind::kRange, e, name, offset, {lo, hi, def}};
}
// The fixed bounds stay zero and are not read, since a set dynamicBounds pointer takes precedence.
constexpr RangeRule Dynamic(int e, const char* name, size_t offset,
                            Bounds (*bounds)(const EncoderSettings&)) {
  return {Kind::kRange, e, name, offset, {}, bounds};
}
// Give lo and hi as a range around or starting at 0; ApplyRule takes the zero out.
constexpr RangeRule ZeroExcluded(int e, const char* name, size_t offset, int32_t lo, int32_t hi,
                                 int32_t def) {
  return {Kind::kZeroExcluded, e, name, offset, {lo, hi, def}};
}
constexpr RangeRule Positive(int e, const char* name, size_t offset, int32_t hi = INT32_MAX) {
  return {Kind::kPositive, e, name, offset, {0, hi, 0}};
}

// The time-stamp offset, in frames, becomes fields (up to six a frame after the pulldown) that the encoder
// adds to the fields of the session in 32-bit words. It stays below 2^30 fields, so that a session of
// another 2^30 fields (over 200 days at 60 fields a second) still fits beside it.
constexpr int32_t kMostOffsetFieldsPerFrame = 6;
// Works out to 1073741823 / 6 = 178956970 after rounding down. Six times that is 1073741820, still
// below 2^30 = 1073741824.
constexpr int32_t kTimestampOffsetLimit = ((int32_t{1} << 30) - 1) / kMostOffsetFieldsPerFrame;
// ApplyRule does not use these bounds; they are there for callers of ValueRangeAt.
constexpr RangeRule Flag(const char* name, size_t offset) {
  return {Kind::kFlag, 0, name, offset, {0, 1, 0}};
}
// There is no name and no offset, because such a function may check several fields. Readers of the
// table must look at the kind before using either.
constexpr RangeRule Special(void (*rule)(Presets&, EncoderSettings&)) {
  return {Kind::kSpecial, 0, nullptr, 0, {}, nullptr, rule};
}

// Bit depths below 8 and HRD scales above 15 cannot be coded; the two rules say so in the usual form.
void CheckLumaDepth(Presets& preset, EncoderSettings& s) {
  // A depth of 0 is reported and replaced in both modes, so the chroma rule that follows never
  // sees it. A depth of 7 stays when not adjusting.
  if (s.bit_depth_luma == 0) {
    ReportRange(preset.report(), 54, 0, "bit_depth_luma", {8, 10, 8});
    s.bit_depth_luma = 8;
    return;
  }
  ApplyRange(preset.report(), 54, s.bit_depth_luma, "bit_depth_luma", {8, 10, 8});
}

void CheckChromaDepth(Presets& preset, EncoderSettings& s) {
  // Must run after CheckLumaDepth, because the bounds follow the luma depth now in the record.
  const Bounds b = ChromaDepthBounds(s);
  if (s.bit_depth_chroma == 0) {
    ReportRange(preset.report(), 55, 0, "bit_depth_chroma", b);
    // The default follows luma, so a chroma depth of 0 beside a luma depth of 10 becomes 10. As
    // with luma, this happens even when not adjusting.
    s.bit_depth_chroma = b.def;
    return;
  }
  ApplyRange(preset.report(), 55, s.bit_depth_chroma, "bit_depth_chroma", b);
}

// Keep each source row ahead of the rows that read it: profile_id before use_hadamard_transform,
// the time base before the frame rate, max_frame_size before min_frame_size, luma before chroma
// depth and both before black_norm_level, max_quant before min_quant, and the scaling flags before
// the lists. The position is also the index taken by ValueRangeAt. An error number may serve
// several rows, as 132 does for the eight strengths, so it does not identify a row.
constexpr RangeRule kRules[] = {
    Range(1, "profile_id", TV_AT(profile_id), 0, 5, 0),
    Special(CheckLevelId),
    Range(3, "idr_interval", TV_AT(idr_interval), 0, 300, 33),
    Special(CheckReorderingDelay),
    Range(28, "num_units_in_tick", TV_AT(num_units_in_tick), 1, 270000000, 1),
    Range(29, "time_scale", TV_AT(time_scale), 1, 27000000, 25),
    Special(CheckFrameRate),
    Range(9, "num_reference_frames", TV_AT(num_reference_frames), 0, 16, 2),
    Range(10, "search_range", TV_AT(search_range), 0, 8191, 63),
    Flag("rd_optimization", TV_AT(rd_optimization)),
    Range(12, "max_l0_active", TV_AT(max_l0_active), 0, 31, 0),
    Range(13, "max_l1_active", TV_AT(max_l1_active), 0, 31, 0),
    Range(14, "quant_pI", TV_AT(quant_pI), 0, 51, 28),
    Range(15, "quant_pP", TV_AT(quant_pP), 0, 51, 30),
    Range(16, "quant_pB", TV_AT(quant_pB), 0, 51, 32),
    Range(17, "bit_rate_mode", TV_AT(bit_rate_mode), 0, 4, 0),
    Range(32, "vbv_buffer_units", TV_AT(vbv_buffer_units), 0, 2, 0),
    Dynamic(18, "bit_rate_buffer_size", TV_AT(bit_rate_buffer_size), BufferSizeBounds),
    ZeroExcluded(19, "bit_rate", TV_AT(bit_rate), 0, 2147483647, 6000000),
    ZeroExcluded(20, "max_bit_rate", TV_AT(max_bit_rate), 0, 2147483647, 11500000),
    Range(21, "inter_search_shape", TV_AT(inter_search_shape), 0, 1, 0),
    Range(22, "entropy_coding_mode", TV_AT(entropy_coding_mode), 0, 1, 1),
    Dynamic(23, "use_hadamard_transform", TV_AT(use_hadamard_transform), HadamardBounds),
    ZeroExcluded(24, "sar_width", TV_AT(sar_width), -1, 65535, 1),
    ZeroExcluded(25, "sar_height", TV_AT(sar_height), -1, 65535, 1),
    Range(26, "video_format", TV_AT(video_format), -1, 5, 2),
    Range(27, "video_full_range", TV_AT(video_full_range), 0, 2, 2),
    Positive(30, "vbv_buffer_fullness", TV_AT(vbv_buffer_fullness)),
    Positive(31, "vbv_buffer_fullness_trg", TV_AT(vbv_buffer_fullness_trg)),
    Positive(33, "cpb_removal_delay", TV_AT(cpb_removal_delay)),
    Range(34, "bit_rate_scale", TV_AT(bit_rate_scale), 0, 15, 0),
    Range(35, "cpb_size_scale", TV_AT(cpb_size_scale), 0, 15, 0),
    Positive(36, "max_frame_size[0]", TV_ELEMENT(max_frame_size, 0)),
    Positive(36, "max_frame_size[1]", TV_ELEMENT(max_frame_size, 1)),
    Positive(36, "max_frame_size[2]", TV_ELEMENT(max_frame_size, 2)),
    Positive(36, "max_frame_size[3]", TV_ELEMENT(max_frame_size, 3)),
    Flag("hrd_maintain", TV_AT(hrd_maintain)),
    Dynamic(38, "min_frame_size[0]", TV_ELEMENT(min_frame_size, 0), MinFrameSizeBounds<0>),
    Dynamic(38, "min_frame_size[1]", TV_ELEMENT(min_frame_size, 1), MinFrameSizeBounds<1>),
    Dynamic(38, "min_frame_size[2]", TV_ELEMENT(min_frame_size, 2), MinFrameSizeBounds<2>),
    Dynamic(38, "min_frame_size[3]", TV_ELEMENT(min_frame_size, 3), MinFrameSizeBounds<3>),
    Flag("rate_control_flag", TV_AT(rate_control_flag)),
    Positive(40, "smooth_factor", TV_AT(smooth_factor)),
    Flag("hrd_preview", TV_AT(hrd_preview)),
    Range(42, "use_deblocking_filter", TV_AT(use_deblocking_filter), 0, 1, 1),
    Range(43, "deblocking_alphaC0_offset", TV_AT(deblocking_alphaC0_offset), -6, 6, -2),
    Range(44, "deblocking_beta_offset", TV_AT(deblocking_beta_offset), -6, 6, -1),
    Positive(45, "adaptive_deblocking", TV_AT(adaptive_deblocking)),
    Range(46, "video_type", TV_AT(video_type), 0, 135, 0),
    Dynamic(47, "video_pulldown_flag", TV_AT(video_pulldown_flag), PulldownBounds),
    Flag("colour_description_present", TV_AT(colour_description_present)),
    Flag("extended_sar", TV_AT(extended_sar)),
    Range(53, "stream_type", TV_AT(stream_type), 0, 3, 2),
    Special(CheckLumaDepth),
    Special(CheckChromaDepth),
    Range(56, "chroma_format", TV_AT(chroma_format), 2, 4, 2),
    Range(57, "pic_init_qp", TV_AT(pic_init_qp), 0, 51, 0),
    Range(58, "pic_init_qs", TV_AT(pic_init_qs), 0, 51, 0),
    Range(59, "vui_presentation", TV_AT(vui_presentation), 0, 2047, 0),
    Flag("write_au_delimiters", TV_AT(write_au_delimiters)),
    Range(61, "write_seq_end_code", TV_AT(write_seq_end_code), 0, 2, 0),
    Range(62, "write_timestamps", TV_AT(write_timestamps), 0, 2, 0),
    Positive(63, "timestamp_offset", TV_AT(timestamp_offset), kTimestampOffsetLimit),
    Flag("drop_frame_timecode", TV_AT(drop_frame_timecode)),
    Flag("write_single_sei", TV_AT(write_single_sei)),
    Flag("write_seq_par_set", TV_AT(write_seq_par_set)),
    Range(67, "write_pic_par_set", TV_AT(write_pic_par_set), 0, 2, 0),
    Range(68, "log2_max_poc", TV_AT(log2_max_poc), 4, 16, 8),
    Special(CheckLog2MaxFrameNum),
    Special(CheckPicOrderCntType),
    Flag("bottom_field_pic_order_in_frame_present", TV_AT(bottom_field_pic_order_in_frame_present)),
    Flag("fixed_frame_rate", TV_AT(fixed_frame_rate)),
    Flag("tick_doubling", TV_AT(tick_doubling)),
    Range(74, "frame_packing_arrangement_mode", TV_AT(frame_packing_arrangement_mode), 0, 5, 0),
    Range(75, "stream_creation_product_info", TV_AT(stream_creation_product_info), 0, 2, 0),
    Flag("write_pic_timing_sei", TV_AT(write_pic_timing_sei)),
    Range(77, "write_settings_info", TV_AT(write_settings_info), 0, 2, 1),
    Flag("frame_num_gaps_allowed_flag", TV_AT(frame_num_gaps_allowed_flag)),
    Range(79, "vcsd_mode", TV_AT(vcsd_mode), 0, 1, 1),
    Flag("preset_fixed_slices", TV_AT(preset_fixed_slices)),
    Dynamic(81, "slice_arg", TV_AT(slice_arg), SliceBounds),
    Flag("b_slice_reference", TV_AT(b_slice_reference)),
    Flag("b_slice_pyramid", TV_AT(b_slice_pyramid)),
    Range(84, "cb_offset", TV_AT(cb_offset), -51, 51, 0),
    Range(85, "cr_offset", TV_AT(cr_offset), -51, 51, 0),
    Range(86, "me_subpel_mode", TV_AT(me_subpel_mode), 0, 3, 0),
    Flag("me_weighted_p_mode", TV_AT(me_weighted_p_mode)),
    Flag("me_weighted_b_mode", TV_AT(me_weighted_b_mode)),
    Range(153, "enable_fast_intra_decisions", TV_AT(enable_fast_intra_decisions), 0, 2, 0),
    Range(154, "enable_fast_inter_decisions", TV_AT(enable_fast_inter_decisions), 0, 2, 0),
    ZeroExcluded(91, "pic_ar_x", TV_AT(pic_ar_x), -1, 1024, -1),
    ZeroExcluded(92, "pic_ar_y", TV_AT(pic_ar_y), -1, 1024, -1),
    Range(93, "calc_quality", TV_AT(calc_quality), 0, 3, 0),
    Range(94, "cpu_opt", TV_AT(cpu_opt), 0, 9, 0),
    Range(95, "num_threads", TV_AT(num_threads), 0, 256, 0),
    Flag("live_mode", TV_AT(live_mode)),
    Range(97, "buffering", TV_AT(buffering), 0, 30, 0),
    Range(98, "max_quant", TV_AT(max_quant), 0, 51, 0),
    Dynamic(99, "min_quant", TV_AT(min_quant), MinQuantBounds),
    Positive(100, "max_slice_size", TV_AT(max_slice_size)),
    Dynamic(101, "encoding_buffering", TV_AT(encoding_buffering), EncodingBufferingBounds),
    Range(102, "air_mode", TV_AT(air_mode), 0, 4, 0),
    Flag("detach_thread", TV_AT(detach_thread)),
    Flag("constrained_intra_pred", TV_AT(constrained_intra_pred)),
    Range(105, "air_split_frequency", TV_AT(air_split_frequency), 0, 64, 0),
    Range(106, "air_qp_offset", TV_AT(air_qp_offset), -10, 10, 0),
    Range(107, "convert_pixel_range", TV_AT(convert_pixel_range), 0, 4, 0),
    Range(108, "deinterlacing_mode", TV_AT(deinterlacing_mode), 0, 4, 0),
    Dynamic(109, "min_idr_interval", TV_AT(min_idr_interval), MinIdrBounds),
    Flag("adaptive_b_frames", TV_AT(adaptive_b_frames)),
    Positive(111, "idr_frequency", TV_AT(idr_frequency)),
    Range(112, "field_order", TV_AT(field_order), 0, 1, 0),
    Flag("intra_on_gop_grid", TV_AT(intra_on_gop_grid)),
    Flag("isolated_gops", TV_AT(isolated_gops)),
    Flag("leading_b_frames", TV_AT(leading_b_frames)),
    Flag("fast_multi_ref_me", TV_AT(fast_multi_ref_me)),
    Flag("fast_sub_block_me", TV_AT(fast_sub_block_me)),
    Flag("allow_out_of_pic_mvs", TV_AT(allow_out_of_pic_mvs)),
    Range(119, "constrained_ref_list", TV_AT(constrained_ref_list), 0, 2, 0),
    Special(CheckModeMasks),
    Range(128, "fast_rd_optimization", TV_AT(fast_rd_optimization), 0, 2, 0),
    Range(129, "quant_mode", TV_AT(quant_mode), 0, 2, 2),
    Range(130, "grain_mode", TV_AT(grain_mode), 0, 2, 0),
    Range(131, "grain_opt_strength", TV_AT(grain_opt_strength), 0, 100, 0),
    Range(132, "adaptive_quant_strength[0]", TV_ELEMENT(adaptive_quant_strength, 0), -100, 100, 0),
    Range(132, "adaptive_quant_strength[1]", TV_ELEMENT(adaptive_quant_strength, 1), -100, 100, 0),
    Range(132, "adaptive_quant_strength[2]", TV_ELEMENT(adaptive_quant_strength, 2), -100, 100, 0),
    Range(132, "adaptive_quant_strength[3]", TV_ELEMENT(adaptive_quant_strength, 3), -100, 100, 0),
    Range(132, "adaptive_quant_strength[4]", TV_ELEMENT(adaptive_quant_strength, 4), -100, 100, 0),
    Range(132, "adaptive_quant_strength[5]", TV_ELEMENT(adaptive_quant_strength, 5), -100, 100, 0),
    Range(132, "adaptive_quant_strength[6]", TV_ELEMENT(adaptive_quant_strength, 6), -100, 100, 0),
    Range(132, "adaptive_quant_strength[7]", TV_ELEMENT(adaptive_quant_strength, 7), -100, 100, 0),
    Range(133, "denoise_strength_y", TV_AT(denoise_strength_y), 0, 100, 0),
    Dynamic(134, "black_norm_level", TV_AT(black_norm_level), BlackLevelBounds),
    Range(135, "denoise_strength_c", TV_AT(denoise_strength_c), 0, 100, 0),
    Range(136, "pulse_reduction", TV_AT(pulse_reduction), 0, 10, 0),
    Range(137, "aux_format_idc", TV_AT(aux_format_idc), -1, 3, -1),
    Special(CheckAuxDepth),
    Range(152, "num_parallel_pics", TV_AT(num_parallel_pics), 0, 8, 0),
    Range(156, "motion_search_pattern", TV_AT(motion_search_pattern), 0, 4, 0),
    Flag("alpha_incr_flag", TV_AT(alpha_incr_flag)),
    Flag("use_scaling_matrix", TV_AT(use_scaling_matrix)),
    Flag("scaling_list_present[0]", TV_ELEMENT(scaling_list_present, 0)),
    Flag("scaling_list_present[1]", TV_ELEMENT(scaling_list_present, 1)),
    Flag("scaling_list_present[2]", TV_ELEMENT(scaling_list_present, 2)),
    Flag("scaling_list_present[3]", TV_ELEMENT(scaling_list_present, 3)),
    Flag("scaling_list_present[4]", TV_ELEMENT(scaling_list_present, 4)),
    Flag("scaling_list_present[5]", TV_ELEMENT(scaling_list_present, 5)),
    Flag("scaling_list_present[6]", TV_ELEMENT(scaling_list_present, 6)),
    Flag("scaling_list_present[7]", TV_ELEMENT(scaling_list_present, 7)),
    Flag("normalize_dts", TV_AT(normalize_dts)),
    Range(157, "display_primaries_x[0]", TV_ELEMENT(display_primaries_x, 0), -1, 50000, -1),
    Range(157, "display_primaries_x[1]", TV_ELEMENT(display_primaries_x, 1), -1, 50000, -1),
    Range(157, "display_primaries_x[2]", TV_ELEMENT(display_primaries_x, 2), -1, 50000, -1),
    Range(157, "display_primaries_y[0]", TV_ELEMENT(display_primaries_y, 0), -1, 50000, -1),
    Range(157, "display_primaries_y[1]", TV_ELEMENT(display_primaries_y, 1), -1, 50000, -1),
    Range(157, "display_primaries_y[2]", TV_ELEMENT(display_primaries_y, 2), -1, 50000, -1),
    Range(157, "white_point_x", TV_AT(white_point_x), -1, 50000, -1),
    Range(157, "white_point_y", TV_AT(white_point_y), -1, 50000, -1),
    Special(CheckMasteringLuminance),
    Range(158, "max_content_light_level", TV_AT(max_content_light_level), -1, 65535, -1),
    Range(158, "max_pic_average_light_level", TV_AT(max_pic_average_light_level), -1, 65535, -1),
    Special(CheckScalingLists),
};

#undef TV_AT
#undef TV_ELEMENT

}  // namespace

// Bit 0 is the main switch and the higher bits qualify it. All changes here are made without
// asking report.adjust(), so the mask is normalised in both modes.
void CheckModeMask(Reporter& report, int eNumber, int32_t& mask, uint32_t allOff, const char* size) {
  // An even mask has the switch off and becomes 0 without a message, whatever its other bits are:
  // 6 becomes 0.
  if ((mask & 1) == 0) {
    mask = 0;
  } else if (static_cast<uint32_t>(mask) >= allOff) {
    report.ErrorNote(
        Mute::kMuted,
        "General restriction E%d(incorrect value %d): check the documentation for %s intra prediction "
        "modes correct setting.",
        eNumber, mask, size);
    mask = 0;
  } else {
    // Bit 3 is dropped silently from an accepted mask: 13 becomes 5, and 9 becomes 1.
    mask &= ~8;
  }
}

// A single pass in table order. A correction reaches only the rows after it, and earlier rows are
// not visited again.
void CheckValueRanges(Presets& preset, EncoderSettings& settings) {
  for (const RangeRule& rule : kRules) ApplyRule(preset, settings, rule);
}

// The count includes special rows, so it is the number of rules and not of fields.
size_t ValueRangeCount() {
  return std::size(kRules);
}

// The index is not checked and must be below ValueRangeCount(). Nothing is reported or changed
// here. For a special row the name is null and the offset and bounds are 0, so callers need to
// test the kind first.
FieldRange ValueRangeAt(size_t index, const EncoderSettings& settings) {
  const RangeRule& rule = kRules[index];
  // Computed from the settings as passed, corrected or not, so the same index can give different
  // limits for different records.
  Bounds b = rule.dynamicBounds != nullptr ? rule.dynamicBounds(settings) : rule.bounds;
  return {rule.kind, rule.name, rule.offset, b.lo, b.hi, b.def};
}

}  // namespace tvh::settings
