// Sessions over the whole settings record: a case names a preset, a picture size and rate, the fields it
// sets away from the preset's defaults, the clip and what the host does between frames. A seed draws a
// case from the validator's own table of fields and ranges; a regression row spells one out by hand. Both
// go through the same settings check before they run.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "h264/level_limits.h"
#include "settings/preset_registry.h"
#include "settings/presets/families.h"
#include "settings/validator/checks.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh::test {

// One field set away from its preset default, by the name that the validator prints.
struct Assignment {
  std::string name;
  double value;
};

// What the host does before putting frame `frame`; kRefusedFrame puts a frame that the conversion refuses.
struct FrameEvent {
  enum Kind {
    kPictureType,
    kChapterStart,
    kUserData,
    kFullnessTarget,
    kUpdateSettings,
    kFlush,
    kRefusedFrame
  };
  int frame;
  Kind kind;
  int32_t value = 0;       // the picture-type request, the fullness target, the new bit rate
  int32_t bufferSize = 0;  // an update's new bit_rate_buffer_size; 0 keeps the running one
};

// Content that is hard on a rate control, beside the clip's own smooth or noisy scene.
enum class HardContent { kNone, kFlashes, kCutEveryFrame, kStatic, kNoise };

struct CaseSpec {
  uint32_t seed = 0;  // 0 for a hand-written case
  uint32_t preset = TV_PRESET_HIGH;
  int width = 0;  // 0: the preset's own
  int height = 0;
  int structure = TV_PICTURE_DEFAULT;
  double frameRate = 0;  // 0: the preset's own
  std::vector<Assignment> fields;
  int frames = 3;
  bool noisy = false;  // a noisy, fast-moving texture rather than a smooth, slow scene
  HardContent hard = HardContent::kNone;
  bool hostTimes = false;  // the host gives every frame its own time stamp, one frame period apart
  std::vector<FrameEvent> events;
  bool flushAtEnd = false;  // the host flushes the encoder after its last frame, before Done
};

// ---------------------------------------------------------------------------------------------------
// Field names

// Fields that the range table checks by rules of their own, or that other checks of the validator cover.
struct ExtraField {
  const char* name;
  size_t offset;
  int32_t lo;
  int32_t hi;
};

#define TV_SWEEP_AT(field) offsetof(EncoderSettings, field)
inline constexpr ExtraField kExtraFields[] = {
    {"interlace_mode", TV_SWEEP_AT(interlace_mode), 0, 2},
    {"level_id", TV_SWEEP_AT(level_id), 9, 62},
    {"reordering_delay", TV_SWEEP_AT(reordering_delay), 1, 11},
    {"bit_depth_luma", TV_SWEEP_AT(bit_depth_luma), 8, 10},
    {"bit_depth_chroma", TV_SWEEP_AT(bit_depth_chroma), 8, 10},
    {"log2_max_frame_num", TV_SWEEP_AT(log2_max_frame_num), 0, 16},
    {"pic_order_cnt_type", TV_SWEEP_AT(pic_order_cnt_type), 0, 2},
    {"enable_intra_big", TV_SWEEP_AT(enable_intra_big), 0, 31},
    {"enable_intra_8x8", TV_SWEEP_AT(enable_intra_8x8), 0, 1023},
    {"enable_intra_4x4", TV_SWEEP_AT(enable_intra_4x4), 0, 1023},
    {"enable_intra_pcm", TV_SWEEP_AT(enable_intra_pcm), 0, 1},
    {"enable_inter_big", TV_SWEEP_AT(enable_inter_big), 0, 31},
    {"enable_inter_8x8", TV_SWEEP_AT(enable_inter_8x8), 0, 1023},
    {"enable_inter_4x4", TV_SWEEP_AT(enable_inter_4x4), 0, 1023},
    {"enable_inter_pcm", TV_SWEEP_AT(enable_inter_pcm), 0, 1},
    {"bit_depth_aux", TV_SWEEP_AT(bit_depth_aux), 8, 10},
    {"colour_primaries", TV_SWEEP_AT(colour_primaries), 0, 22},
    {"transfer_characteristics", TV_SWEEP_AT(transfer_characteristics), 0, 18},
    {"matrix_coefficients", TV_SWEEP_AT(matrix_coefficients), 0, 11},
};
#undef TV_SWEEP_AT

// The int32_t field of that name, or null.
inline int32_t* FieldByName(EncoderSettings& s, const std::string& name) {
  char* base = reinterpret_cast<char*>(&s);
  for (size_t i = 0; i < settings::ValueRangeCount(); ++i) {
    const settings::FieldRange r = settings::ValueRangeAt(i, s);
    if (r.name != nullptr && name == r.name) return reinterpret_cast<int32_t*>(base + r.offset);
  }
  for (const ExtraField& f : kExtraFields) {
    if (name == f.name) return reinterpret_cast<int32_t*>(base + f.offset);
  }
  return nullptr;
}

// The preset's defaults, the case's fields, then the check that a host runs: adjusting, deriving the level.
// The check's result (0 valid, 1 refused, 4 adjusted).
inline int32_t BuildSettings(const CaseSpec& c, TvGetRcFunc getRc, EncoderSettings* s) {
  std::memset(s, 0, sizeof(*s));
  if (h264OutVideoDefaultSettings(c.preset, c.width, c.height, c.structure, getRc, s, nullptr, c.frameRate) ==
      TV_RESULT_ERROR)
    return TV_RESULT_ERROR;
  for (const Assignment& a : c.fields) {
    if (a.name == "frame_rate") {
      s->frame_rate = a.value;
      continue;
    }
    int32_t* field = FieldByName(*s, a.name);
    if (field == nullptr) return TV_RESULT_ERROR;
    *field = static_cast<int32_t>(a.value);
  }
  return h264OutVideoChkSettings(getRc, s, TV_CHECK_ADJUST | TV_CHECK_DERIVE_LEVEL);
}

inline std::string Describe(const CaseSpec& c) {
  char text[160];
  std::snprintf(text, sizeof(text), "preset %u %dx%d structure %d rate %g frames %d %s", c.preset, c.width,
                c.height, c.structure, c.frameRate, c.frames, c.noisy ? "noisy" : "smooth");
  std::string out = text;
  static const char* const kHardNames[] = {"", " flashes", " cut-every-frame", " static", " noise"};
  out += kHardNames[static_cast<int>(c.hard)];
  if (c.hostTimes) out += " host-times";
  if (c.flushAtEnd) out += " flush-at-end";
  for (const Assignment& a : c.fields) {
    std::snprintf(text, sizeof(text), " %s=%.10g", a.name.c_str(), a.value);
    out += text;
  }
  static const char* const kEventNames[] = {"type",   "chapter", "userdata", "target",
                                            "update", "flush",   "refused"};
  for (const FrameEvent& e : c.events) {
    std::snprintf(text, sizeof(text), " @%d:%s=%d", e.frame, kEventNames[e.kind], e.value);
    out += text;
    if (e.bufferSize != 0) {
      std::snprintf(text, sizeof(text), ",buffer=%d", e.bufferSize);
      out += text;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------
// Drawing a case from a seed

class CaseDraw {
 public:
  explicit CaseDraw(uint32_t seed) : rng_(seed) {}

  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(int percent) { return Pick(0, 99) < percent; }
  // Log-uniform in lo..hi: small and large rates alike.
  int32_t LogPick(double lo, double hi) {
    const double x = std::uniform_real_distribution<double>(std::log(lo), std::log(hi))(rng_);
    return static_cast<int32_t>(std::exp(x));
  }
  // A value of a range, its ends and its default somewhat more often than the rest.
  int32_t InRange(int32_t lo, int32_t hi, int32_t def) {
    switch (Pick(0, 7)) {
      case 0:
        return lo;
      case 1:
        return hi;
      case 2:
        return def >= lo && def <= hi ? def : lo;
      default:
        break;
    }
    const int64_t span = static_cast<int64_t>(hi) - lo;
    if (span > 4096) return static_cast<int32_t>(lo + LogPick(1, static_cast<double>(span)));
    return static_cast<int32_t>(lo + std::uniform_int_distribution<int64_t>(0, span)(rng_));
  }

 private:
  std::mt19937 rng_;
};

// Ranges that a session can run through in a test's time, where the validator's range is wider: the
// whole range stays legal, the draw just keeps to the part that codes a few frames in seconds.
struct PracticalRange {
  const char* name;
  int32_t lo;
  int32_t hi;
};
inline constexpr PracticalRange kPracticalRanges[] = {
    {"num_threads", 1, 8},
    {"search_range", 0, 255},
    {"smooth_factor", 0, 100},
    {"cpb_removal_delay", 0, 64},
    {"adaptive_deblocking", 0, 8},
    {"timestamp_offset", 0, 1000},
    {"idr_frequency", 0, 8},
    {"max_slice_size", 0, 20000},
    {"num_units_in_tick", 1, 3003},
    {"time_scale", 1, 120000},
    {"max_frame_size[0]", 0, 4000000},
    {"max_frame_size[1]", 0, 4000000},
    {"max_frame_size[2]", 0, 4000000},
    {"max_frame_size[3]", 0, 4000000},
};

// The fields whose draw a rule below owns.
inline bool DrawnByRule(const std::string& name) {
  static const char* const kOwned[] = {"bit_rate_mode",
                                       "bit_rate",
                                       "max_bit_rate",
                                       "bit_rate_buffer_size",
                                       "vbv_buffer_units",
                                       "vbv_buffer_fullness",
                                       "vbv_buffer_fullness_trg",
                                       "vui_presentation",
                                       "write_seq_end_code",
                                       "num_threads",
                                       "num_parallel_pics",
                                       "video_type",
                                       "write_settings_info",
                                       "chroma_format",
                                       "profile_id"};
  return std::any_of(std::begin(kOwned), std::end(kOwned), [&](const char* n) { return name == n; });
}

inline void Set(std::vector<Assignment>& fields, const std::string& name, double value) {
  for (Assignment& a : fields) {
    if (a.name == name) {
      a.value = value;
      return;
    }
  }
  fields.push_back({name, value});
}

inline void Set(CaseSpec& c, const std::string& name, double value) {
  Set(c.fields, name, value);
}

// The rate mode with its buffer model: random rates, buffer sizes, fullness and units.
inline void DrawRate(CaseDraw& d, CaseSpec& c) {
  const int mode = d.Pick(0, 4);
  Set(c, "bit_rate_mode", mode);
  if (mode == TV_RATE_CONST_QP && d.Chance(50)) return;
  const int32_t rate = d.LogPick(30000, 40000000);
  Set(c, "bit_rate", rate);
  if (d.Chance(60)) Set(c, "max_bit_rate", d.Chance(30) ? rate : d.LogPick(rate, 4.0 * rate + 1));
  const int units = d.Pick(0, 2);
  if (units != 0 || d.Chance(50)) Set(c, "vbv_buffer_units", units);
  if (d.Chance(70)) {
    // bytes for units 0, bits otherwise
    const double size = units == 0 ? d.LogPick(2000, 8000000) : d.LogPick(16000, 64000000);
    Set(c, "bit_rate_buffer_size", size);
  }
  auto fullness = [&] {
    switch (units) {
      case 0:
        return d.Pick(0, 100);
      case 1:
        return static_cast<int>(d.LogPick(1000, 64000000));
      default:
        return static_cast<int>(d.LogPick(10, 2000000));
    }
  };
  if (d.Chance(60)) Set(c, "vbv_buffer_fullness", fullness());
  if (d.Chance(30)) Set(c, "vbv_buffer_fullness_trg", fullness());
}

// Sizes: the preset's own, small and odd ones, and ones large enough to keep interlacing.
inline void DrawPicture(CaseDraw& d, CaseSpec& c) {
  c.preset = static_cast<uint32_t>(d.Chance(40) ? TV_PRESET_HIGH : d.Pick(0, 135));
  const int kind = d.Pick(0, 2);
  if (kind == 1) {
    c.width = d.Pick(16, 200);
    c.height = d.Chance(30) ? 4 * d.Pick(4, 50) + 2 : d.Pick(16, 200);
  } else if (kind == 2) {
    c.width = d.Pick(352, 736);
    c.height = d.Chance(30) ? 4 * d.Pick(72, 144) + 2 : d.Pick(288, 576);
  }
  if (d.Chance(50)) c.structure = d.Pick(0, 2);
  if (d.Chance(20)) {
    static constexpr double kRates[] = {23.976, 24, 25, 29.97, 30, 50, 59.94, 60, 12.5, 15};
    c.frameRate = kRates[d.Pick(0, 9)];
  }
}

inline void DrawFields(CaseDraw& d, CaseSpec& c) {
  EncoderSettings bounds;
  std::memset(&bounds, 0, sizeof(bounds));
  for (size_t i = 0; i < settings::ValueRangeCount(); ++i) {
    const settings::FieldRange r = settings::ValueRangeAt(i, bounds);
    if (r.kind == settings::RangeKind::kSpecial || r.name == nullptr || DrawnByRule(r.name)) continue;
    if (!d.Chance(6)) continue;
    int32_t lo = r.lo, hi = r.hi;
    for (const PracticalRange& p : kPracticalRanges) {
      if (std::strcmp(p.name, r.name) == 0) {
        lo = std::max(lo, p.lo);
        hi = std::min(hi, p.hi);
      }
    }
    // Bounds that follow other fields hold for the record once those are drawn; the check adjusts the rest.
    if (r.kind == settings::RangeKind::kPositive) hi = std::min(hi, 1000);
    if (hi < lo) hi = lo;
    int32_t value = d.InRange(lo, hi, r.def);
    if (r.kind == settings::RangeKind::kZeroExcluded && value == 0) value = r.def;
    Set(c, r.name, value);
  }
  for (const ExtraField& f : kExtraFields) {
    if (!d.Chance(std::strcmp(f.name, "reordering_delay") == 0 ? 40 : 4)) continue;
    int32_t value = d.InRange(f.lo, f.hi, f.lo);
    if (std::strcmp(f.name, "level_id") == 0 && !h264::IsKnownLevel(value)) continue;
    if (std::strncmp(f.name, "enable_in", 9) == 0 && f.hi > 1) value |= 1;
    Set(c, f.name, value);
  }
}

inline void DrawEvents(CaseDraw& d, CaseSpec& c) {
  if (!d.Chance(25)) return;
  for (int f = 0; f < c.frames; ++f) {
    if (!d.Chance(15)) continue;
    switch (d.Pick(0, 3)) {
      case 0:
        c.events.push_back({f, FrameEvent::kPictureType, d.Pick(0, 8)});
        break;
      case 1:
        c.events.push_back({f, FrameEvent::kChapterStart});
        break;
      case 2:
        c.events.push_back({f, FrameEvent::kUserData, d.Pick(16, 200)});
        break;
      default:
        c.events.push_back({f, FrameEvent::kFullnessTarget, d.Pick(0, 100)});
        break;
    }
  }
  if (c.frames > 2 && d.Chance(30))
    c.events.push_back({d.Pick(1, c.frames - 1), FrameEvent::kUpdateSettings, d.LogPick(30000, 20000000)});
  if (c.frames > 2 && d.Chance(15)) c.events.push_back({d.Pick(1, c.frames - 1), FrameEvent::kFlush});
  std::stable_sort(c.events.begin(), c.events.end(),
                   [](const FrameEvent& a, const FrameEvent& b) { return a.frame < b.frame; });
}

// The picture structures that a host asks for frame by frame under pulldown mode 6, in the runs a host
// sends: a film cadence spelled out (top-field-first or bottom-field-first, now and then broken by a
// jump of its phase), top-bottom and bottom-top frames mixed, single fields, doubling, tripling, frames
// with no request, and any value at all.
inline void DrawRequests(CaseDraw& d, CaseSpec& c) {
  std::erase_if(c.events, [](const FrameEvent& e) { return e.kind == FrameEvent::kPictureType; });
  auto request = [&](int frame, int value) { c.events.push_back({frame, FrameEvent::kPictureType, value}); };
  for (int f = 0; f < c.frames;) {
    const int run = std::min(c.frames - f, d.Pick(1, 10));
    switch (d.Pick(0, 7)) {
      case 0:
      case 1: {
        static constexpr int kFilm[2][4] = {{3, 5, 4, 6}, {4, 6, 3, 5}};
        const int order = d.Pick(0, 1);
        int phase = d.Pick(0, 3);
        for (int i = 0; i < run; ++i, ++phase) {
          if (d.Chance(10)) phase += d.Pick(1, 3);
          request(f + i, kFilm[order][phase & 3]);
        }
        break;
      }
      case 2:
        for (int i = 0; i < run; ++i) request(f + i, d.Pick(3, 4));
        break;
      case 3:
        for (int i = 0; i < run; ++i) request(f + i, d.Pick(1, 2));
        break;
      case 4:
        for (int i = 0; i < run; ++i) request(f + i, TV_PICTURE_TYPE_REQUEST_FRAME_DOUBLING);
        break;
      case 5:
        for (int i = 0; i < run; ++i) request(f + i, TV_PICTURE_TYPE_REQUEST_FRAME_TRIPLING);
        break;
      case 6:
        break;  // no option on these frames
      default:
        for (int i = 0; i < run; ++i) request(f + i, d.Pick(0, 8));
        break;
    }
    f += run;
  }
}

// Clears the buffer size, fullness, target and peak rate that an earlier draw set, for a rule of its own.
inline void DropBufferFields(CaseSpec& c) {
  std::erase_if(c.fields, [](const Assignment& a) {
    return a.name == "bit_rate_buffer_size" || a.name == "vbv_buffer_fullness" ||
           a.name == "vbv_buffer_fullness_trg" || a.name == "max_bit_rate";
  });
}

// Whether frame `frame` lasts more than two fields under the pulldown mode as drawn (its cadence counted
// from the first frame, timestamp_offset aside), or by the host's request under mode 6.
inline bool LastsLong(const CaseSpec& c, int mode, int frame) {
  switch (mode) {
    case TV_PULLDOWN_3_2:
      return frame % 2 != 0;
    case TV_PULLDOWN_3_2_LONG_FIRST:
      return frame % 2 == 0;
    case TV_PULLDOWN_BY_FRAME: {
      bool lasts = false;
      for (const FrameEvent& e : c.events) {
        if (e.frame == frame && e.kind == FrameEvent::kPictureType)
          lasts = e.value >= static_cast<int32_t>(TV_PICTURE_TYPE_REQUEST_TOP_BOTTOM_TOP) &&
                  e.value <= static_cast<int32_t>(TV_PICTURE_TYPE_REQUEST_FRAME_TRIPLING);
      }
      return lasts;
    }
    case TV_PULLDOWN_DOUBLE_TRIPLE:
    case TV_PULLDOWN_TRIPLE_DOUBLE:
    case TV_PULLDOWN_FRAME_DOUBLING:
    case TV_PULLDOWN_FRAME_TRIPLING:
      return true;
    default:
      return false;
  }
}

// A picture that keeps interlacing: MBAFF at a size whose level lies from 2.1 to 4.1 (beyond CIF and up
// to 640 x 480), which the macroblock budget of a case still codes a cadence of frames at.
inline void DrawMbaffPicture(CaseDraw& d, CaseSpec& c) {
  if (d.Chance(50)) c.preset = TV_PRESET_HIGH;
  c.structure = TV_PICTURE_MBAFF;
  c.width = d.Pick(368, 640);
  c.height = d.Chance(30) ? 4 * d.Pick(72, 120) + 2 : d.Pick(288, 480);
  std::erase_if(c.fields, [](const Assignment& a) {
    return a.name == "profile_id" || a.name == "level_id" || a.name == "interlace_mode";
  });
}

// A frame picture (progressive or MBAFF) at a rate and buffer that the longer removal intervals of the
// pulldown press: CBR mostly, a buffer of a fraction of a second to a few seconds or the level's own, in
// any of its units, with the host's rate updates and flushes before frames that last more than two fields.
inline void DrawPressedBuffer(CaseDraw& d, CaseSpec& c, int mode) {
  if (c.structure == TV_PICTURE_INTERLACED || d.Chance(30))
    c.structure = d.Chance(50) ? TV_PICTURE_PROGRESSIVE : TV_PICTURE_MBAFF;
  if (c.structure == TV_PICTURE_MBAFF) {
    DrawMbaffPicture(d, c);
  } else if (d.Chance(70)) {
    c.width = d.Pick(96, 720);
    c.height = d.Pick(64, 576);
  }
  DropBufferFields(c);
  Set(c, "bit_rate_mode", d.Chance(75) ? TV_RATE_CBR : TV_RATE_VBR);
  const int32_t rate = d.LogPick(60000, 8000000);
  Set(c, "bit_rate", rate);
  const int units = d.Pick(TV_VBV_UNITS_BYTES_PERCENT, TV_VBV_UNITS_BITS_TICKS);
  Set(c, "vbv_buffer_units", units);
  if (d.Chance(60)) {
    const int32_t bits = d.LogPick(0.15 * rate, 3.0 * rate);
    Set(c, "bit_rate_buffer_size", units == TV_VBV_UNITS_BYTES_PERCENT ? bits / 8 : bits);
  }
  if (d.Chance(50)) {
    const int frame = d.Pick(1, c.frames - 1);
    c.events.push_back({frame, FrameEvent::kUpdateSettings, d.LogPick(rate / 4.0, 4.0 * rate)});
  }
  // Flushes ahead of long frames: each closes a sequence whose first removal then waits the longest.
  std::vector<int> longFrames;
  for (int f = 1; f < c.frames; ++f) {
    if (LastsLong(c, mode, f)) longFrames.push_back(f);
  }
  if (!longFrames.empty() && d.Chance(60)) {
    for (int n = d.Pick(1, 2); n > 0; --n)
      c.events.push_back({longFrames[static_cast<size_t>(d.Pick(0, static_cast<int>(longFrames.size()) - 1))],
                          FrameEvent::kFlush});
  }
}

// Pulldown: a mode of 1 to 8, mostly at a frame rate that the 3:2 and doubling-tripling modes hold to,
// at any structure, with B pictures and without, with and without picture timing, and under mode 6 a
// request on the frames. One case in three keeps interlacing at a size large enough for it (MBAFF), one
// in three presses its buffer: true for those.
inline bool DrawPulldown(CaseDraw& d, CaseSpec& c) {
  const int mode = d.Pick(1, 8);
  Set(c, "video_pulldown_flag", mode);
  const bool cadence = mode == 1 || mode == 2 || mode == 4 || mode == 5;
  if (cadence && d.Chance(85)) c.frameRate = d.Chance(50) ? 29.97 : 30;
  if (d.Chance(60)) c.structure = d.Pick(0, 2);
  if (d.Chance(70)) Set(c, "reordering_delay", d.Chance(50) ? 1 : d.Pick(2, 4));
  if (d.Chance(20)) Set(c, "field_order", d.Pick(0, 1));
  if (d.Chance(20)) Set(c, "write_pic_timing_sei", d.Pick(0, 1));
  if (d.Chance(20)) Set(c, "fixed_frame_rate", d.Pick(0, 1));
  if (d.Chance(15)) Set(c, "timestamp_offset", d.Pick(1, 7));
  c.frames = std::max(c.frames, d.Pick(6, 16));
  const int shape = d.Pick(0, 2);
  if (shape == 1) DrawMbaffPicture(d, c);
  if (shape == 2) c.frames = std::max(c.frames, d.Pick(8, 20));
  if (mode == TV_PULLDOWN_BY_FRAME) DrawRequests(d, c);
  if (shape == 2) DrawPressedBuffer(d, c, mode);
  return shape == 2;
}

// A CBR or VBR buffer in bits or in ticks with the default targets, over a look-ahead of any depth down
// to none: the depth is the B run and a picture for scene detection, or a picture with threads detached,
// or the encoding buffering's seconds.
inline void DrawBufferInUnits(CaseDraw& d, CaseSpec& c) {
  Set(c, "bit_rate_mode", d.Chance(60) ? TV_RATE_CBR : TV_RATE_VBR);
  Set(c, "bit_rate", d.LogPick(30000, 40000000));
  const int units = d.Pick(TV_VBV_UNITS_BITS, TV_VBV_UNITS_BITS_TICKS);
  Set(c, "vbv_buffer_units", units);
  DropBufferFields(c);
  if (d.Chance(50)) Set(c, "bit_rate_buffer_size", d.LogPick(16000, 64000000));
  const int depth = d.Pick(0, 4);
  Set(c, "reordering_delay", depth < 3 ? 1 : d.Pick(2, 11));
  Set(c, "detach_thread", depth == 0 ? 0 : 1);
  Set(c, "vcsd_mode", depth == 2 || (depth >= 3 && d.Chance(50)) ? 1 : 0);
  Set(c, "hrd_preview", depth == 4 ? 1 : 0);
  const int seconds = depth == 4 ? d.Pick(1, 3) : 0;
  Set(c, "buffering", seconds);
  Set(c, "encoding_buffering", seconds);
}

// The value that the case gives a field, or `fallback` where it leaves the field to the preset.
inline double FieldValue(const CaseSpec& c, const std::string& name, double fallback) {
  for (const Assignment& a : c.fields) {
    if (a.name == name) return a.value;
  }
  return fallback;
}

// Alpha: an auxiliary picture beside every primary one (aux_format_idc 1 to 3), which the runner feeds a
// plane as busy as the picture's own luma and which the buffer carries in the same access units. Mostly
// where the buffer is tight: half the cases of a pressed buffer (`pressed`), and about a third of the
// other CBR and VBR cases that close a sequence early with a flush or run under pulldown, whose longer
// frames wait longer for their removal.
inline void DrawAlpha(CaseDraw& d, CaseSpec& c, bool pressed) {
  const int mode = static_cast<int>(FieldValue(c, "bit_rate_mode", -1));
  const bool buffered = mode == TV_RATE_CBR || mode == TV_RATE_VBR;
  const bool flushed = std::any_of(c.events.begin(), c.events.end(),
                                   [](const FrameEvent& e) { return e.kind == FrameEvent::kFlush; });
  const bool pulldown = FieldValue(c, "video_pulldown_flag", 0) != 0;
  const int percent = pressed ? 50 : buffered && (flushed || pulldown) ? 35 : 0;
  if (d.Chance(percent)) Set(c, "aux_format_idc", d.Pick(1, 3));
}

// A format row of an intra camera class whose table fixes the access unit's size: its preset, size,
// structure (progressive or MBAFF) and rate code.
struct FixedSizeFormat {
  uint32_t preset;
  settings::PresetFormat row;
};

inline const std::vector<FixedSizeFormat>& FixedSizeFormats() {
  static const std::vector<FixedSizeFormat> formats = [] {
    std::vector<FixedSizeFormat> all;
    for (int preset = 0; preset <= 135; ++preset) {
      const settings::PresetFamily family = settings::FamilyOf(preset);
      if (family != settings::PresetFamily::kIntra && family != settings::PresetFamily::kXavcIntra) continue;
      for (const settings::PresetFormat& row : settings::PresetFormatTable(preset)) {
        if (row.column[settings::kColBytesPerFrame] > 0) all.push_back({static_cast<uint32_t>(preset), row});
      }
    }
    return all;
  }();
  return formats;
}

// A fixed-size intra class at a format of its table, every end-of-sequence mode, with threads detached
// and not, and the host's flushes: between frames, and after the last one before Done, which leaves the
// stream's last picture coded before the session knows it ends the stream.
inline void DrawFixedSizeClass(CaseDraw& d, CaseSpec& c) {
  const std::vector<FixedSizeFormat>& formats = FixedSizeFormats();
  const FixedSizeFormat& format =
      formats[static_cast<size_t>(d.Pick(0, static_cast<int>(formats.size()) - 1))];
  c.preset = format.preset;
  c.width = format.row.width();
  c.height = format.row.height();
  c.structure = format.row.structure();
  // The rate that the settings check keeps at the row's code: 23.976 for 2398, 29.97 for 2997.
  const int code = format.row.frameRateCode();
  c.frameRate = code % 100 == 0 ? code / 100.0 : (code / 100 + 1) * 1000.0 / 1001;
  std::erase_if(c.fields, [](const Assignment& a) {
    return a.name == "bit_rate_mode" || a.name == "profile_id" || a.name == "level_id" ||
           a.name == "interlace_mode" || a.name == "chroma_format" || a.name == "aux_format_idc" ||
           a.name == "time_scale" || a.name == "num_units_in_tick";
  });
  Set(c, "bit_rate_mode", TV_RATE_INTRA);
  Set(c, "write_seq_end_code", d.Pick(0, 2));
  if (d.Chance(50)) Set(c, "detach_thread", d.Pick(0, 1));
  c.frames = d.Pick(1, 4);
  std::erase_if(c.events, [&](const FrameEvent& e) { return e.frame >= c.frames; });
  if (c.frames > 1 && d.Chance(30)) c.events.push_back({d.Pick(1, c.frames - 1), FrameEvent::kFlush});
  std::stable_sort(c.events.begin(), c.events.end(),
                   [](const FrameEvent& a, const FrameEvent& b) { return a.frame < b.frame; });
  c.flushAtEnd = d.Chance(30);
}

inline CaseSpec DrawCase(uint32_t seed) {
  CaseDraw d(seed);
  CaseSpec c;
  c.seed = seed;
  DrawPicture(d, c);
  c.noisy = d.Chance(50);
  c.frames = d.Chance(15) ? d.Pick(13, 40) : d.Pick(1, 12);
  if (d.Chance(70)) DrawRate(d, c);
  if (d.Chance(35)) Set(c, "vui_presentation", d.Pick(0, 2047));
  if (d.Chance(20)) Set(c, "write_seq_end_code", d.Pick(1, 2));
  if (d.Chance(60)) Set(c, "num_threads", d.Pick(1, 8));
  if (d.Chance(25)) Set(c, "num_parallel_pics", d.Pick(0, 8));
  if (d.Chance(10)) Set(c, "chroma_format", d.Pick(2, 4));
  if (d.Chance(10)) Set(c, "profile_id", d.Pick(0, 5));
  if (d.Chance(15)) Set(c, "b_slice_reference", 1);
  if (d.Chance(15)) Set(c, "b_slice_pyramid", 1);
  DrawFields(d, c);
  DrawEvents(d, c);
  // Drawn last, so that a seed that takes neither draws the case it drew before they came.
  if (d.Chance(25)) c.hard = static_cast<HardContent>(d.Pick(1, 4));
  if (d.Chance(10)) c.hostTimes = true;
  // Flushes in the middle of the input, each of which closes an input at the frame put before it; drawn
  // after the rest for the same reason.
  if (c.frames > 1 && d.Chance(20)) {
    for (int n = d.Pick(1, 2); n > 0; --n) c.events.push_back({d.Pick(1, c.frames - 1), FrameEvent::kFlush});
    std::stable_sort(c.events.begin(), c.events.end(),
                     [](const FrameEvent& a, const FrameEvent& b) { return a.frame < b.frame; });
  }
  // Drawn after the rest for the same reason; TV_SWEEP_PULLDOWN=1 draws it into every case.
  const char* pulldownOnly = std::getenv("TV_SWEEP_PULLDOWN");
  bool pressed = false;
  if (d.Chance(25) || (pulldownOnly != nullptr && std::strcmp(pulldownOnly, "1") == 0)) {
    pressed = DrawPulldown(d, c);
    std::stable_sort(c.events.begin(), c.events.end(),
                     [](const FrameEvent& a, const FrameEvent& b) { return a.frame < b.frame; });
  }
  if (d.Chance(10)) DrawBufferInUnits(d, c);
  // A frame between two others that the conversion refuses; drawn last for the same reason.
  if (c.frames > 1 && d.Chance(5)) {
    c.events.push_back({d.Pick(1, c.frames - 1), FrameEvent::kRefusedFrame});
    std::stable_sort(c.events.begin(), c.events.end(),
                     [](const FrameEvent& a, const FrameEvent& b) { return a.frame < b.frame; });
  }
  // Alpha, drawn last for the same reason.
  DrawAlpha(d, c, pressed);
  // A fixed-size intra class at a format of its table, drawn last for the same reason; TV_SWEEP_CLASS=1
  // draws it into every case.
  const char* classOnly = std::getenv("TV_SWEEP_CLASS");
  if (d.Chance(8) || (classOnly != nullptr && std::strcmp(classOnly, "1") == 0)) DrawFixedSizeClass(d, c);
  return c;
}

}  // namespace tvh::test
