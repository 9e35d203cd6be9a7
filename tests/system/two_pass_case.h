// Two-pass sessions through the public functions: an analysis pass writes the statistics file (in a
// folder of its own), an encoding pass plans from it, and both streams are held to everything a raw case
// promises (case_runner.h). Beside that the encoding pass must keep to the rate: within a tolerance of the
// target where the analysis pass came near it, and not above the analysis pass where that lay further
// above the target. A seed draws a case over structures, fields, sample depths and both rate modes, at
// rates from far below what the coarsest coding reaches to far above what the finest gives.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "case_runner.h"
#include "settings_sweep.h"

namespace tvh::test {

// Where the encoding pass must lie. Where the analysis pass came within `near` of the target either way,
// the target is reachable and the encoding pass lies within `tolerance` of it either way. Where the
// analysis pass lay further above the target, the encoding pass lies at most `above` times the analysis
// pass: the target lies below what the coarsest coding reaches (a few frames against a buffer that starts
// full, and pictures coded again, move a short stream a little). Where the analysis pass lay further
// below it, the encoding pass lies at most `beyond` times the target (a plan far from the analysis pass's
// QPs extrapolates further).
struct RateBounds {
  double near = 1.2;
  double tolerance = 1.3;
  double above = 1.1;
  double beyond = 2.0;
};

// The rates of both passes, in bit/s, beside the rate the settings ask for once checked, and of the encoding
// pass's stream its bits, its access units and what its buffer delivers by the first removal.
// `codedStructure` is the picture structure the checked settings code (interlace_mode), which the check takes
// to progressive where the level allows no fields: set once the settings are built, whatever follows.
struct TwoPassRates {
  double target = 0;
  double first = 0;
  double second = 0;
  double secondBits = 0;
  int accessUnits = 0;
  double firstRemovalBits = 0;
  int codedStructure = TV_PICTURE_DEFAULT;
  bool nearConstantRate = false;
};

// Whether the checked settings ask for a rate that the plan reads as near constant: no CBR flag (which the
// sequence sets in CBR alone) and a buffer model whose bit rate lies below 1.1 times the average. The
// model's bit rate is the maximum rate, which the settings check has already brought to what the
// parameter sets signal; without a buffer model it reads 0.
inline bool NearConstantRate(const EncoderSettings& s) {
  if (s.bit_rate_mode != TV_RATE_VBR) return false;
  const double peak = s.hrd_maintain != 0 ? static_cast<double>(s.max_bit_rate) : 0.0;
  return s.bit_rate <= 0 || peak / s.bit_rate < 1.1;
}

// A plan at a near-constant rate that the search brings to its budget in the mode that lowers scales where
// the buffer runs full ends on a rate factor 1.2 times smaller: every planned scale 1.2 times coarser, a
// margin below the budget that the plan keeps on purpose. Its bit model counts the texture of a P or B
// picture by 1 / scale^1.1, its steepest term (the texture of an I picture by 1 / scale, headers by at most
// 1 / scale^0.5, the other bits not at all), so such a plan spends no less than 1.2^-1.1 (0.82) times what
// the plan at the budget's rate factor spends, and the encoding pass lies within the tolerance of that aim.
// The check cannot see whether the search ended so; it allows the aim wherever the rate is near constant,
// and still fails a stream below the tolerance of the aim.
inline const double kNearConstantAim = std::pow(1.2, -1.1);

// The plan gives an I picture the scale of its analysis-pass QP with the I type factor (0.47), and codes
// it at the QP that a scale stands for with the P factor (0.65), whatever the type: 6 x log2(0.65 / 0.47),
// about 2.8 QP finer than its bit model means, which in the model of an I picture (bits in proportion to
// 1 / scale) is 0.65 / 0.47 times the bits that it planned. The pictures that follow take the difference
// up through the bits spent against the plan; a stream of one picture has none to do so.
inline constexpr double kLoneIntraBits = 0.65 / 0.47;

// Where the encoding pass must lie, from below and from above, when the analysis pass came near the
// target.
inline std::pair<double, double> NearTargetBand(const TwoPassRates& r, const RateBounds& bounds) {
  double low = r.target / bounds.tolerance, high = r.target * bounds.tolerance;
  if (r.nearConstantRate) low *= kNearConstantAim;
  // A stream of one I picture codes it at 0.65 / 0.47 times what its plan meant (above). So does a lone
  // frame coded as a field pair for its first field, and the second field answers that only by the first
  // field's bits above the plan times at most 10 over the buffer's reference (the CPB size, at most 1.5 s
  // of the rate), a small share against what one frame spends.
  const bool fieldPair = r.accessUnits == 2 && r.codedStructure == TV_PICTURE_INTERLACED;
  if (r.accessUnits != 1 && !fieldPair) return {low, high};
  high *= kLoneIntraBits;
  if (fieldPair) return {low, high};
  // Where the buffer delivers less by the picture's removal than that coding takes, the picture is coded
  // again until it fits, each time at least 2 QPs coarser, by a step that counts 1.2 times the bits a QP
  // and rounds up. Its size is then the step's, not the plan's: where the content loses more than that a
  // QP (noise near QP 51 loses 3 to 4 times), the step lands one QP past the coarsest QP that fits, which
  // the analysis pass, coded again from another QP towards the same limit, may have met. The rate gives
  // the encoding pass no lower bound there; the buffer bounds it from above, and the stream's checks hold
  // it to the buffer.
  const double budget = r.second > 0 ? r.target * r.secondBits / r.second : 0;
  if (r.firstRemovalBits > 0 && r.firstRemovalBits < kLoneIntraBits * budget) low = 0;
  return {low, high};
}

// Empty when the encoding pass keeps to the target as `bounds` ask, else what it breaks.
inline std::string TwoPassRateFault(const TwoPassRates& r, const RateBounds& bounds) {
  const bool near = r.first <= r.target * bounds.near && r.first * bounds.near >= r.target;
  bool off;
  if (near) {
    const auto [low, high] = NearTargetBand(r, bounds);
    off = r.second > high || r.second < low;
  } else if (r.first > r.target) {
    off = r.second > r.first * bounds.above;
  } else {
    off = r.second > r.target * bounds.beyond;
  }
  if (!off) return "";
  char text[200];
  std::snprintf(text, sizeof(text), "%.0f bit/s for a target of %.0f, where the analysis pass gave %.0f",
                r.second, r.target, r.first);
  return text;
}

// ---------------------------------------------------------------------------------------------------
// Drawing a two-pass case from a seed

// The coding structures that a plan meets: intra only, I and P, B pictures, a B pyramid.
inline void DrawStructure(CaseDraw& d, CaseSpec& c) {
  switch (d.Pick(0, 3)) {
    case 0:
      Set(c, "idr_interval", 1);
      break;
    case 1:
      Set(c, "reordering_delay", 1);
      break;
    case 2:
      Set(c, "reordering_delay", d.Pick(2, 4));
      break;
    default:
      Set(c, "reordering_delay", d.Pick(3, 4));
      Set(c, "b_slice_reference", 1);
      Set(c, "b_slice_pyramid", 1);
      break;
  }
  if (d.Chance(40)) Set(c, "idr_interval", d.Pick(1, 30));
}

// A rate drawn per macroblock and frame, from far below what QP 51 takes to far above what the finest
// coding takes, with a buffer model drawn around it.
inline void DrawTwoPassRate(CaseDraw& d, CaseSpec& c, int macroblocks, double frameRate) {
  const bool cbr = d.Chance(30);
  Set(c, "bit_rate_mode", cbr ? TV_RATE_CBR : TV_RATE_VBR);
  // QP 51 takes a few bits a macroblock, the finest coding a few thousand.
  const double bitsPerMacroblock = std::exp(std::log(0.2) + d.Pick(0, 1000) / 1000.0 * std::log(20000.0));
  const double rate = std::clamp(bitsPerMacroblock * macroblocks * frameRate, 2000.0, 60000000.0);
  Set(c, "bit_rate", rate);
  if (d.Chance(40)) Set(c, "max_bit_rate", d.Chance(30) ? rate : d.LogPick(rate, 4.0 * rate + 1));
  if (d.Chance(40)) {
    Set(c, "vbv_buffer_units", 2);  // bits
    Set(c, "bit_rate_buffer_size", d.LogPick(rate / 4, 4.0 * rate + 1));
  }
  if (d.Chance(30)) Set(c, "vbv_buffer_fullness", d.Pick(10, 100));
}

// The width of the preset's own picture size.
inline int PresetWidth(uint32_t preset) {
  EncoderSettings s;
  std::memset(&s, 0, sizeof(s));
  if (h264OutVideoDefaultSettings(preset, 0, 0, TV_PICTURE_DEFAULT, nullptr, &s, nullptr, 25) ==
      TV_RESULT_ERROR)
    return 0;
  return s.def_horizontal_size;
}

inline CaseSpec DrawTwoPassCase(uint32_t seed) {
  CaseDraw d(seed);
  CaseSpec c;
  c.seed = seed;
  const bool tenBits = d.Chance(30);
  c.preset = tenBits ? TV_PRESET_HIGH10 : static_cast<uint32_t>(d.Chance(50) ? TV_PRESET_HIGH : d.Pick(0, 7));
  if (d.Chance(85)) {
    c.width = 16 * d.Pick(2, 22) - (d.Chance(20) ? d.Pick(1, 15) : 0);
    c.height = 16 * d.Pick(2, 18) - (d.Chance(20) ? 2 * d.Pick(1, 7) : 0);
  }
  c.structure = d.Chance(60) ? TV_PICTURE_PROGRESSIVE : d.Pick(1, 2);
  // Fields and MBAFF take whole macroblock pairs; the preset's own size becomes its width beside a strip of
  // 32 lines (a width of 0 beside a height is taken to 16x16). Levels below 2.1 code frames only
  // (Table A-4: frame_mbs_only_flag, frames up to 396 macroblocks), and the settings check takes a smaller
  // interlaced picture to progressive: the size is doubled (the height alone beside the preset's width)
  // until it lies beyond them.
  if (c.structure != TV_PICTURE_PROGRESSIVE) {
    const bool presetWidth = c.width == 0;
    if (presetWidth) c.width = PresetWidth(c.preset);
    c.height = 32 * std::max(1, c.height / 32);
    while (c.width > 0 && ((c.width + 15) / 16) * ((c.height + 15) / 16) <= 396) {
      if (!presetWidth) c.width *= 2;
      c.height *= 2;
    }
  }
  c.frameRate = d.Chance(70) ? 25 : (d.Chance(50) ? 30 : 50);
  c.frames = d.Chance(10) ? 1 : d.Pick(2, 40);
  c.noisy = d.Chance(50);
  if (tenBits) {
    Set(c, "bit_depth_luma", 10);
    Set(c, "bit_depth_chroma", 10);
  }
  DrawStructure(d, c);
  // Where the case keeps the preset's own size, the rate counts the macroblocks of 1920x1080.
  const int width = c.width > 0 ? c.width : 1920, height = c.height > 0 ? c.height : 1080;
  DrawTwoPassRate(d, c, ((width + 15) / 16) * ((height + 15) / 16), c.frameRate);
  if (d.Chance(40)) Set(c, "num_threads", d.Pick(1, 4));
  if (d.Chance(20)) Set(c, "num_parallel_pics", d.Pick(0, 4));
  if (d.Chance(20)) DrawFields(d, c);
  if (d.Chance(15)) {
    for (int f = 1; f < c.frames; ++f) {
      if (!d.Chance(10)) continue;
      if (d.Chance(50)) {
        c.events.push_back({f, FrameEvent::kChapterStart});
      } else {
        c.events.push_back({f, FrameEvent::kPictureType, d.Pick(0, 8)});
      }
    }
  }
  if (d.Chance(20)) c.hard = static_cast<HardContent>(d.Pick(1, 4));
  return c;
}

// ---------------------------------------------------------------------------------------------------
// Running a two-pass case

namespace two_pass_detail {

inline constexpr char kStatFile[] = "avcstat.log";

// A fresh folder that is the working directory while it lives (the statistics file goes there), removed
// with what the sessions left in it.
class StatFolder {
 public:
  StatFolder() {
    if (mkdtemp(path_) == nullptr || getcwd(previous_, sizeof(previous_)) == nullptr || chdir(path_) != 0)
      path_[0] = 0;
  }
  ~StatFolder() {
    if (path_[0] == 0) return;
    std::remove(kStatFile);
    if (chdir(previous_) == 0) rmdir(path_);
  }
  StatFolder(const StatFolder&) = delete;
  StatFolder& operator=(const StatFolder&) = delete;
  bool ok() const { return path_[0] != 0; }

 private:
  char path_[32] = "/tmp/tv_two_pass_XXXXXX";
  char previous_[4096] = {};
};

inline long StatFileSize() {
  std::FILE* file = std::fopen(kStatFile, "rb");
  if (file == nullptr) return -1;
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fclose(file);
  return size;
}

// The fields that the stream's pictures last (Table D-1): two a frame, or as many as the pulldown shows,
// its cadence moved by the time-stamp offset; under TV_PULLDOWN_BY_FRAME as each frame's picture type says.
// Interlaced coding has no pulldown.
inline int64_t FieldsShown(const CaseSpec& c, const EncoderSettings& s, int frames) {
  const int32_t pulldown =
      s.interlace_mode == TV_PICTURE_INTERLACED ? TV_PULLDOWN_NONE : s.video_pulldown_flag;
  if (pulldown != TV_PULLDOWN_BY_FRAME)
    return OffsetFields(pulldown, s.timestamp_offset + frames) - OffsetFields(pulldown, s.timestamp_offset);
  int64_t fields = 2 * int64_t{frames};
  for (const FrameEvent& e : c.events) {
    if (e.kind == FrameEvent::kPictureType && e.frame < frames) fields += FieldsOf(e.value) - 2;
  }
  return fields;
}

// The stream's bits over the time its pictures last: a pulldown shows a frame longer than a frame
// period, and the rate control and the buffer model count that time.
inline double BitsPerSecond(const CaseOutcome& o, const CaseSpec& c, const EncoderSettings& s) {
  const int64_t fields = FieldsShown(c, s, o.frames);
  return fields > 0 ? static_cast<double>(o.streamBytes) * 8 * 2 * s.frame_rate / static_cast<double>(fields)
                    : 0;
}

inline CaseOutcome InPass(CaseOutcome o, const char* pass) {
  o.kind = std::string(pass) + ": " + o.kind;
  return o;
}

}  // namespace two_pass_detail

// Both passes of the case and their checks; `rates` receives the rates of passes that both passed.
inline CaseOutcome RunTwoPassCaseHere(const CaseSpec& c, const RateBounds& bounds, TwoPassRates* rates) {
  using namespace two_pass_detail;
  using case_runner_detail::Failure;
  EncoderSettings s;
  {
    TestHost host;
    if (BuildSettings(c, host.getRc(), &s) == TV_RESULT_ERROR)
      return case_runner_detail::Outcome(CaseOutcome::kSkipped, "settings refused", "");
  }
  if (rates != nullptr) rates->codedStructure = s.interlace_mode;
  if (s.bit_rate_mode != TV_RATE_CBR && s.bit_rate_mode != TV_RATE_VBR)
    return case_runner_detail::Outcome(CaseOutcome::kSkipped, "no average rate", "");
  StatFolder folder;
  if (!folder.ok()) return Failure("statistics folder", "no temporary folder to work in");
  const SessionInit init{TV_INIT_STATS_FILE, nullptr};
  const CaseOutcome first = case_runner_detail::RunSessionOfCase(c, std::chrono::microseconds(0), init);
  if (first.status != CaseOutcome::kPassed) return InPass(first, "analysis pass");
  const long statistics = StatFileSize();
  if (statistics <= 8)
    return Failure("no statistics", "the analysis pass left " + std::to_string(statistics) + " bytes");
  const CaseOutcome second = case_runner_detail::RunSessionOfCase(c, std::chrono::microseconds(0), init);
  if (second.status != CaseOutcome::kPassed) return InPass(second, "encoding pass");
  // An encoding pass empties the file that it read; an analysis pass would have written it anew.
  if (StatFileSize() != 0)
    return Failure("no encoding pass", "the second session did not read the statistics");
  TwoPassRates r{static_cast<double>(s.bit_rate), BitsPerSecond(first, c, s), BitsPerSecond(second, c, s)};
  r.secondBits = 8.0 * static_cast<double>(second.streamBytes);
  r.accessUnits = second.accessUnits;
  r.firstRemovalBits = second.firstRemovalBits;
  r.codedStructure = s.interlace_mode;
  r.nearConstantRate = NearConstantRate(s);
  if (rates != nullptr) *rates = r;
  if (const std::string fault = TwoPassRateFault(r, bounds); !fault.empty())
    return Failure("encoding pass off its rate", fault);
  return second;
}

// The case within `bound`: a session that has not returned by then fails as a hang.
inline CaseOutcome RunTwoPassCase(const CaseSpec& c, std::chrono::seconds bound, TwoPassRates* rates,
                                  const RateBounds& bounds = {}) {
  auto shared = std::make_shared<TwoPassRates>();
  CaseOutcome outcome = RunWithinBound(
      [c, bounds, shared] { return RunTwoPassCaseHere(c, bounds, shared.get()); }, bound,
      case_runner_detail::Failure("hang", "no return within " + std::to_string(bound.count()) + " s"));
  if (rates != nullptr && outcome.kind != "hang") *rates = *shared;
  return outcome;
}

}  // namespace tvh::test
