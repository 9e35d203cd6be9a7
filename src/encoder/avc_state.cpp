/*
 * Keeps one session's settings and picture format and derives from them the plane geometry, the
 * SPS with its extension, the PPS list and the lookup tables of the sequence context.
 * ImportSettings brings a caller's record to values that can be coded, repeating its chain of
 * limit rules until nothing changes, and stores nothing. On the stored record the order is
 * ComputeGeometry, BuildSps, BuildSpsExtension, BuildPpsList, since each of these reads what an
 * earlier one made; BuildSequenceContext needs the geometry and the SPS as well. Later changes
 * arrive as a pending record: ApplyPendingSettings rebuilds the parameter sets from it,
 * ApplyRuntimeChanges copies over only the tool settings. The rates in force may differ from those
 * the host asked for, and the asked ones are then kept beside them.
 */
#include "encoder/avc_state.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "core/macroblock/motion_search.h"
#include "h264/level_limits.h"
#include "model/picture_job.h"
#include "model/picture_timing_formats.h"

namespace tvh {

namespace {

constexpr int32_t kInt32Max = 0x7fffffff;
// Bounds the search range at import and also sizes the motion vector cost tables in
// BuildSequenceContext, so an imported range stays within the tables. Change both uses together.
constexpr int32_t kMvRange = 8191;

// The low bound is tested first, so with low above high the result is high. Bounds computed from
// other settings may cross, which std::clamp does not allow.
template <typename T>
void Clamp(T& value, T low, T high) {
  if (value < low) value = low;
  if (value > high) value = high;
}

// Switches a macroblock-kind mask on (bit 0) or off.
void SwitchOn(int32_t& mask) {
  mask |= 1;
}

// Both ends belong to the range.
bool InRange(int32_t v, int32_t low, int32_t high) {
  return v >= low && v <= high;
}

// The output formats of the intra-only classes, whose rate control is the fixed-size intra control.
bool IsIntraFormat(int32_t t) {
  return t == 18 || t == 19 || t == 33 || t == 34 || t == 72 || t == 82 || InRange(t, 86, 95) ||
         InRange(t, 104, 106);
}

// The long-GOP camera formats with four PPS, one per picture type.
bool IsFourPpsFormat(int32_t t) {
  return InRange(t, 78, 81);
}

// Time base and rate values come from settings that may hold 0 or less; 1 then stands in so that
// the divisions are defined.
int32_t SafeDivisor(int32_t v) {
  return v > 0 ? v : 1;
}

int FrameSize(const WorkingSettings& s, const PictureFormat& format) {
  return h264::FrameSizeInMbs(format.Width, format.Height, s.InterlaceMode == 0 ? 1 : 0);
}

// Bit length of a non-negative value (0 for 0).
int32_t BitLength(uint32_t v) {
  return static_cast<int32_t>(std::bit_width(v));
}

// H.264 Table E-1: sample aspect ratios of aspect_ratio_idc 1 to 16.
constexpr int32_t kSarTable[16][2] = {{1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11},
                                      {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11}, {64, 33},
                                      {160, 99}, {4, 3},   {3, 2},   {2, 1}};

// The rate-limit view of the level-limit table: the profile's index and cpbBr factor choice.
struct LevelDemand {
  // The fields are 64 bits wide because the products behind them outgrow 32 bits: 32400
  // macroblocks at a time scale of 90000 already make 2916000000.
  int64_t frameSize;
  int64_t mbRate;
  int64_t dpbMbs;
  int64_t cpb;      // 0 without a buffer model
  int64_t bitRate;  // 0 without a rate
  int64_t verticalRange;
};

// Collects what a stream with these settings asks of a level, in the units of the level table, for
// LowestFittingLevel to compare row by row.
LevelDemand DemandOf(const WorkingSettings& s, const PictureFormat& format) {
  LevelDemand d{};
  d.frameSize = FrameSize(s, format);
  // Macroblocks per second, rounded down: 1920x1088 has 8160 macroblocks, and at 30000/1001 that
  // gives 244555.
  d.mbRate = d.frameSize * s.video.TimeScale / SafeDivisor(s.video.NumUnitsInTick);
  d.dpbMbs = std::min(std::max(s.motion.NumRefFrames, 0), 16) * d.frameSize;
  d.cpb = s.rc.HrdMaintain != 0 ? s.rc.CpbSize : 0;
  if (s.rc.RCMode != 0) {
    // A buffer model is filled at the peak rate, so the larger of peak and average counts; without
    // one only the average is a demand.
    d.bitRate = s.rc.HrdMaintain != 0 ? std::max(s.rc.HssRate, s.rc.AvgBitrate) : s.rc.AvgBitrate;
  }
  d.verticalRange = s.motion.SearchPattern;
  return d;
}

}  // namespace

// Finds the smallest extra shift that leaves `value`, after `baseShift`, in half of `bits`.
// Example: 50000000 with 32 bits and base 6 is 781250, which takes 20 bits; four more halvings
// give 48828 in 16 bits, so the result is 4. The value must not be negative, as shifting right
// would never bring it to 0.
int32_t ScaleShiftForBits(int32_t value, int32_t bits, int32_t baseShift) {
  int32_t current = value >> std::clamp(baseShift, 0, 31);
  int32_t n = 0;
  while (current != 0 && BitLength(static_cast<uint32_t>(current)) > bits / 2) {
    current >>= 1;
    ++n;
  }
  return n;
}

CAVCState::CAVCState(AllocFn alloc, FreeFn free) : CExtAllacator(alloc, free) {}

// The cost tables of a sequence context are not released here; ReleaseSequenceContext has to be
// called for them.
CAVCState::~CAVCState() {
  FreePpsList();
}

// The rates returned are those in force, which may have been raised for signalling; askedRates
// gives the host's own. A null pointer skips that part.
int CAVCState::GetSettings(WorkingSettings* settings, PictureFormat* format) const {
  if (settings != nullptr) *settings = settings_;
  if (format != nullptr) *format = format_;
  return 0;
}

// Stores the records as given, without limits and without rebuilding geometry or parameter sets,
// so the caller imports before and builds after. The remembered asked rates belong to the old
// record and are dropped with it.
int CAVCState::SetSettings(const WorkingSettings* settings, const PictureFormat* format) {
  if (settings != nullptr) {
    settings_ = *settings;
    asked_ = AskedRates{};
  }
  if (format != nullptr) format_ = *format;
  return 0;
}

// Keeps a record for later use and changes nothing in force. ApplyPendingSettings takes it whole
// from picture `startIndex` on; ApplyRuntimeChanges takes the tool settings alone as soon as it is
// called.
int CAVCState::SetPendingSettings(const WorkingSettings* settings, int32_t /*unused*/, int32_t startIndex) {
  if (settings != nullptr) {
    pendingSettings_ = *settings;
    pending_ = 1;
    pendingStart_ = startIndex;
    const WorkingSettings& p = pendingSettings_;
    const WorkingSettings& c = settings_;
    // Compares just the groups that ApplyRuntimeChanges can take over while the sequence goes on.
    // Other differences wait for ApplyPendingSettings.
    const bool differs = !(p.motion == c.motion) || !(p.modes == c.modes) || !(p.deblock == c.deblock) ||
                         !(p.decision == c.decision) || p.PixelRangeConversion != c.PixelRangeConversion ||
                         p.DeinterlaceSource != c.DeinterlaceSource ||
                         p.rc.MaskingStrengthLuma != c.rc.MaskingStrengthLuma ||
                         p.rc.MaskingStrengthContr != c.rc.MaskingStrengthContr ||
                         p.rc.MaskingStrengthCplx != c.rc.MaskingStrengthCplx ||
                         std::memcmp(p.rc.maskingStrengthExtra, c.rc.maskingStrengthExtra,
                                     sizeof(p.rc.maskingStrengthExtra)) != 0;
    // Written in both cases, so a record that goes back to the values in force cancels a change
    // still waiting from an earlier record.
    runtimeChange_ = differs ? 1 : 0;
  }
  // The format in force is copied, so a record set here brings no new picture size of its own.
  pendingFormat_ = format_;
  return 0;
}

// While the rates are raised, settings_ holds the signalled values; the three asked ones are put
// back into a copy, and all other rate-control fields are those in force.
RateControlSettings CAVCState::askedRates() const {
  RateControlSettings rc = settings_.rc;
  if (asked_.raised) {
    rc.AvgBitrate = asked_.average;
    rc.HssRate = asked_.peak;
    rc.CpbSize = asked_.cpb;
  }
  return rc;
}

// Returns 0 where the parameter sets stay as they are, 1 where they were rebuilt and -1 where the
// PPS list could not be allocated. `signalled`, if given, replaces the three rates for this
// sequence only; the pending record gets the host's values back before the function ends.
int CAVCState::ApplyPendingSettings(int32_t inputIndex, const RateControlSettings* signalled) {
  if (pending_ == 0 || inputIndex < pendingStart_) return 0;
  const bool formatChanged = pendingFormat_.Width != format_.Width ||
                             pendingFormat_.Height != format_.Height ||
                             pendingFormat_.ColorSpace != format_.ColorSpace;
  // Taken over before the records are compared, so a change of this switch alone works at once and
  // does not cost new parameter sets.
  settings_.EnableSCD = pendingSettings_.EnableSCD;
  // The pending record is compared and taken with the rates the sequence is to signal.
  RateControlSettings& rc = pendingSettings_.rc;
  // Saved before the signalled rates overwrite the pending record, as both asked_ and the
  // restoring below need the host's values.
  const AskedRates asked{false, rc.AvgBitrate, rc.HssRate, rc.CpbSize};
  if (signalled != nullptr) {
    rc.AvgBitrate = signalled->AvgBitrate;
    rc.HssRate = signalled->HssRate;
    rc.CpbSize = signalled->CpbSize;
  }
  const bool settingsChanged = !(pendingSettings_ == settings_);
  if (settingsChanged) FreePpsList();
  if (formatChanged) {
    format_ = pendingFormat_;
    ComputeGeometry();
  }
  if (settingsChanged) {
    // Has to be compared before the assignment below, after which the two records are equal and
    // the change would go unnoticed.
    if (!(pendingSettings_.rc == settings_.rc)) rateControlChange_ = 1;
    settings_ = pendingSettings_;
  }
  // What the host asked last stands beside what the sequence in force signals.
  asked_ = asked;
  // Example: the host asks for an average of 10000000 and the sequence signals 12000000. settings_
  // then holds 12000000, asked_ holds 10000000 and `raised` is true, so askedRates still answers
  // 10000000.
  asked_.raised = settings_.rc.AvgBitrate != asked.average || settings_.rc.HssRate != asked.peak ||
                  settings_.rc.CpbSize != asked.cpb;
  // `rc` is the pending record's: it goes back to the host's rates, so that another call starts
  // from what was asked and not from an earlier raise.
  rc.AvgBitrate = asked.average;
  rc.HssRate = asked.peak;
  rc.CpbSize = asked.cpb;
  // With nothing changed the parameter sets stay valid. The record also stays pending here and is
  // compared again at the next call, which may bring other signalled rates.
  if (!settingsChanged && !formatChanged) return 0;
  // The SPS comes first: its extension and the PPS list copy its id, and the PPS list also reads
  // its field flag, profile and scaling lists.
  BuildSps();
  BuildSpsExtension();
  pending_ = 0;
  return BuildPpsList() == 0 ? 1 : -1;
}

// Changes the three signalled rates of the sequence in force and nothing else. Returns 0 if they
// already stand, 1 after a rebuild and -1 if the PPS list could not be allocated.
int CAVCState::ApplySignalledRates(const RateControlSettings& signalled) {
  const RateControlSettings& rc = settings_.rc;
  if (rc.AvgBitrate == signalled.AvgBitrate && rc.HssRate == signalled.HssRate &&
      rc.CpbSize == signalled.CpbSize)
    return 0;
  FreePpsList();
  RaiseSignalledRates(signalled);
  return BuildPpsList() == 0 ? 1 : -1;
}

// Puts the signalled rates in force and rebuilds the SPS and its extension. The PPS list is left
// alone, so a caller that wants a new one builds it afterwards, as ApplySignalledRates does.
void CAVCState::RaiseSignalledRates(const RateControlSettings& signalled) {
  RateControlSettings& rc = settings_.rc;
  // Only the first raise saves the host's rates. If 10000000 was raised to 12000000 and now goes
  // to 15000000, the asked rate must remain 10000000 and not become 12000000.
  if (!asked_.raised) asked_ = AskedRates{false, rc.AvgBitrate, rc.HssRate, rc.CpbSize};
  rc.AvgBitrate = signalled.AvgBitrate;
  rc.HssRate = signalled.HssRate;
  rc.CpbSize = signalled.CpbSize;
  rateControlChange_ = 1;
  // Compared afresh and not simply set, so that signalling exactly the asked rates again ends the
  // raised state.
  asked_.raised = rc.AvgBitrate != asked_.average || rc.HssRate != asked_.peak || rc.CpbSize != asked_.cpb;
  BuildSps();
  BuildSpsExtension();
}

// Takes the tool settings of the pending record into the running sequence. The parameter set
// records are not rebuilt, and pending_ is left untouched, so the full record can still be applied
// at its start index. Returns 0 in every case.
int CAVCState::ApplyRuntimeChanges(SequenceContext* /*context*/) {
  if (runtimeChange_ == 0) return 0;
  const WorkingSettings& p = pendingSettings_;
  WorkingSettings& c = settings_;
  // Saved around the copy of the motion group: the SPS in force signals max_num_ref_frames from
  // this value, and references may not outgrow it in the middle of a sequence.
  const int32_t numRefFrames = c.motion.NumRefFrames;
  c.motion = p.motion;
  c.motion.NumRefFrames = numRefFrames;
  c.modes = p.modes;
  c.deblock = p.deblock;
  c.decision = p.decision;
  c.rc.MaskingStrengthLuma = p.rc.MaskingStrengthLuma;
  c.rc.MaskingStrengthContr = p.rc.MaskingStrengthContr;
  c.rc.MaskingStrengthCplx = p.rc.MaskingStrengthCplx;
  std::memcpy(c.rc.maskingStrengthExtra, p.rc.maskingStrengthExtra, sizeof(c.rc.maskingStrengthExtra));
  c.video.videoFullRange = p.video.videoFullRange;
  c.PixelRangeConversion = p.PixelRangeConversion;
  c.DeinterlaceSource = p.DeinterlaceSource;
  runtimeChange_ = 0;
  return 0;
}

// Derives plane sizes from the format, the chroma format and the interlace mode in settings_, so
// those must be in place. For 1920x1080 progressive the luma plane becomes 1920x1088 with a pitch
// of 1984 and a buffer of 1152 x 1984 bytes.
void CAVCState::ComputeGeometry() {
  // Odd sizes lose their last column or row, as subsampled chroma needs even luma sizes.
  const int32_t w = format_.Width & ~1;
  const int32_t h = format_.Height & ~1;
  const int32_t c = settings_.ChromaFormat;
  const bool interlaced = settings_.InterlaceMode != 0;
  auto alignUp = [](int32_t v, int32_t a) { return (v + a - 1) / a * a; };

  luma_.width = w;
  luma_.height = h;
  luma_.alignedWidth = alignUp(w, 16);
  // Interlaced coding needs a whole number of macroblock rows in each field, thus 32 frame lines.
  // A height of 486 becomes 496 when progressive and 512 when interlaced.
  luma_.alignedHeight = alignUp(h, interlaced ? 32 : 16);
  luma_.padding = 32;
  // The 64 is the padding on both sides. A change of the padding must be carried into the pitch
  // and the buffer size.
  luma_.pitch = luma_.alignedWidth + 64;
  luma_.planeSize = luma_.alignedWidth * luma_.alignedHeight;
  // Room for 32 padding lines above and below the picture; with interlace each field has its own
  // borders, which doubles them to 128 lines.
  luma_.bufferSize = (luma_.alignedHeight + (interlaced ? 128 : 64)) * luma_.pitch;

  // Cleared first, so that monochrome leaves every chroma size at 0 and not at those of an earlier
  // format.
  chroma_ = PlaneGeometry{};
  if (c != 0) {
    chroma_.width = c == 3 ? w : w / 2;
    chroma_.height = c == 1 ? h / 2 : h;
    chroma_.alignedWidth = alignUp(chroma_.width, c == 3 ? 16 : 8);
    // The chroma counterpart of the luma alignment: half of it where chroma has half the lines
    // (4:2:0), the same where it has all of them.
    const int32_t heightAlign = c == 1 ? (interlaced ? 16 : 8) : (interlaced ? 32 : 16);
    chroma_.alignedHeight = alignUp(chroma_.height, heightAlign);
    chroma_.padding = c == 1 ? 16 : 32;
    chroma_.pitch = chroma_.alignedWidth + 2 * chroma_.padding;
    chroma_.planeSize = chroma_.alignedWidth * chroma_.alignedHeight;
    chroma_.bufferSize = (chroma_.alignedHeight + 2 * chroma_.padding * (interlaced ? 2 : 1)) * chroma_.pitch;
  }

  // Counted from the aligned sizes, so partly covered macroblocks are included: 1920x1080 gives
  // 120 x 68 = 8160.
  mbGeometry_.widthMbs = luma_.alignedWidth / 16;
  mbGeometry_.heightMbs = luma_.alignedHeight / 16;
  mbGeometry_.mbCount = mbGeometry_.widthMbs * mbGeometry_.heightMbs;
}

// ---------------------------------------------------------------------------------------------------
// Settings import

int CAVCState::ApplyProfileLimits(WorkingSettings* settings) const {
  // Removes the tools that the profile does not have. Returns 1 if something changed, 0 if not.
  // The later import rules rely on this having run on a known profile.
  if (settings == nullptr) return kImportNullRecord;
  WorkingSettings& s = *settings;
  const WorkingSettings before = s;
  // Baseline has no B slices, no field or MBAFF coding and no weighted prediction.
  if (s.Profile == 66) {
    s.BFramesCount = 0;
    s.InterlaceMode = 0;
    s.motion.WeightedPred = 0;
    s.motion.WeightedBiPred = 0;
  }
  // CABAC exists neither in Baseline nor in Extended, so both fall back to CAVLC.
  if (s.Profile == 66 || s.Profile == 88) s.EntropyMode = 0;
  if (s.Profile <= 100) {
    s.BitDepthLuma = 8;
    s.BitDepthChroma = 8;
  }
  if (s.Profile < 122 && s.ChromaFormat >= 2) s.ChromaFormat = 1;
  // Lossless transform bypass belongs to the 4:4:4 profiles, none of which KeepKnownProfile lets
  // through.
  s.LosslessCompression = 0;
  return s == before ? 0 : 1;
}

// Walks the level table and takes the first row that meets every demand, so the rows have to run
// from the lowest level up. A demand of 0, as for a missing buffer model, fits any row.
int CAVCState::LowestFittingLevel(const WorkingSettings& s, const PictureFormat& format) const {
  const LevelDemand d = DemandOf(s, format);
  const int vcl = s.rc.WriteVclHRD != 0 ? 1 : 0;
  const int profileIndex = h264::GetProfileIndex(s.Profile);
  for (int i = 0; i < h264::kLevelLimitRows; ++i) {
    const h264::LevelLimits& row = h264::LevelLimitsAt(i);
    if (row.maxFs < d.frameSize) continue;
    if (row.maxMbps < d.mbRate) continue;
    if (row.maxDpbMbs < d.dpbMbs) continue;
    if (h264::GetMaxCPB(vcl, profileIndex, row.levelId) < d.cpb) continue;
    if (h264::GetMaxBR(vcl, profileIndex, row.levelId) < d.bitRate) continue;
    if (row.maxVmvR < d.verticalRange) continue;
    // Interlaced coding starts at level 2.1, so a smaller level that fits otherwise is raised to
    // it.
    if (row.levelId < 21 && s.InterlaceMode != 0) return 21;
    return row.levelId;
  }
  // 62 is the answer too when no row meets the demands.
  return 62;
}

// Passes the unlimited level through as it is and otherwise ignores the level asked for. Neither
// pointer may be null.
int CAVCState::MinimumLevel(const WorkingSettings* settings, const PictureFormat* format) const {
  if (settings->Level == h264::kLevelIdUnlimited) return h264::kLevelIdUnlimited;
  return LowestFittingLevel(*settings, *format);
}

// Keeps the level and reduces the settings to it: frame rate, reference frames, rates and buffer,
// vector range, then interlace. The picture size is never reduced, so too large a picture makes
// the level unreachable. On that result earlier reductions may already stand in the record.
int CAVCState::LimitToLevel(WorkingSettings* settings, const PictureFormat* format) const {
  WorkingSettings& s = *settings;
  const int level = s.Level;
  const int index = h264::GetLevelIndex(level);
  const h264::LevelLimits& row = h264::LevelLimitsAt(index);
  const int64_t f = FrameSize(s, *format);
  if (f > row.maxFs) return kImportLevelUnreachable;
  const int64_t timeScale = s.video.TimeScale;
  // Example: 8160 macroblocks at 60000/1001 need 489110 per second, but level 4 allows 245760. The
  // tick becomes 489600000 / 245760, rounded up to 1993, which is about 30.1 frames per second.
  if (f * timeScale / SafeDivisor(s.video.NumUnitsInTick) > row.maxMbps) {
    // The frame rate TimeScale / NumUnitsInTick must come down to MaxMBPS / F: the tick grows to
    // F x TimeScale / MaxMBPS, rounded up so that the rate stays within the limit.
    const int64_t tick = (f * timeScale + row.maxMbps - 1) / row.maxMbps;
    if (tick < 1 || tick > kInt32Max) return kImportLevelUnreachable;
    s.video.NumUnitsInTick = static_cast<int32_t>(tick);
  }
  if (row.maxDpbMbs < std::min(s.PyramidCoding + s.motion.NumRefFrames, 16) * f) {
    // Rounded down to whole frames: 32768 macroblocks of level 4 hold four frames of 8160.
    s.motion.NumRefFrames = static_cast<int32_t>(row.maxDpbMbs / f);
    // Inter coding needs one reference frame, and B frames need a second one for the other
    // direction. An intra-only stream gets by with none.
    const int32_t least = (s.MaxIntraPeriod != 1 ? 1 : 0) + (s.BFramesCount > 0 ? 1 : 0);
    if (s.motion.NumRefFrames < least) return kImportLevelUnreachable;
  }
  // Without rate control the stream has no rate to hold against the limits.
  if (s.rc.RCMode != 0) {
    const int vcl = s.rc.WriteVclHRD != 0 ? 1 : 0;
    const int profileIndex = h264::GetProfileIndex(s.Profile);
    const int32_t maxBr = h264::GetMaxBR(vcl, profileIndex, level);
    const int32_t maxCpb = h264::GetMaxCPB(vcl, profileIndex, level);
    s.rc.AvgBitrate = std::min(s.rc.AvgBitrate, maxBr);
    s.rc.HssRate = std::min(s.rc.HssRate, maxBr);
    s.rc.CpbSize = std::min(s.rc.CpbSize, maxCpb);
  }
  s.motion.SearchPattern = std::min(s.motion.SearchPattern, h264::GetMaxVmvR(level));
  if (row.levelId <= 20) s.InterlaceMode = 0;
  return 1;
}

// An asked level above the lowest fitting one is kept; only a lower one makes LimitToLevel cut the
// settings. Returns 0, 1 after a limiting step or kImportLevelUnreachable.
int CAVCState::FitLevel(WorkingSettings* settings, const PictureFormat* format) const {
  WorkingSettings& s = *settings;
  const int lowest = LowestFittingLevel(s, *format);
  int result = 0;
  if (s.Level != h264::kLevelIdUnlimited && h264::LevelRank(s.Level) < h264::LevelRank(lowest)) {
    result = LimitToLevel(settings, format);
    if (result == kImportLevelUnreachable) return result;
  }
  if (s.Profile != 66 && s.InterlaceMode != 0) {
    const bool unlimited = s.Level == h264::kLevelIdUnlimited;
    // From level 4.2 on only frame macroblocks are allowed, so interlaced coding is switched off.
    // With the unlimited level, the level that the stream would get decides.
    if ((unlimited && lowest >= 42 && lowest <= 99) || (!unlimited && s.Level >= 42)) {
      s.InterlaceMode = 0;
      result = 1;
    }
  }
  return result;
}

namespace {

// The profiles the encoder codes; any other becomes Main.
void KeepKnownProfile(WorkingSettings& s) {
  if (s.Profile != 66 && s.Profile != 77 && s.Profile != 88 && s.Profile != 100 && s.Profile != 110 &&
      s.Profile != 122) {
    s.Profile = 77;
  }
}

// The unlimited value is a request and not a real level; it must pass uncut so that BuildSps can
// choose the level itself.
void CapLevel(WorkingSettings& s) {
  if (s.Level != h264::kLevelIdUnlimited && s.Level > h264::GetMaxLevelId(0))
    s.Level = h264::GetMaxLevelId(0);
}

// Expects the profile limits to be applied already: a profile below 122 arrives here without
// 4:2:2, so the wider range for High profiles cannot bring it back.
void LimitFormatsAndSlices(WorkingSettings& s, const PictureFormat& format) {
  if (s.Profile < 100) {
    Clamp(s.ChromaFormat, 1, 1);
  } else {
    Clamp(s.ChromaFormat, 0, 2);
  }
  Clamp(s.EntropyMode, 0, 1);
  if (s.Profile >= 100) {
    Clamp(s.TransformType, 0, 2);
  } else {
    s.TransformType = 0;
  }
  Clamp(s.InterlaceMode, 0, 2);
  s.SliceMode = 0;
  // A slice holds at least one macroblock row, or a row pair with interlace, which caps the slice
  // count: a height of 1080 allows 68 slices when progressive and 34 when interlaced.
  const int32_t rowHeight = s.InterlaceMode != 0 ? 32 : 16;
  const int32_t rows = std::max((std::max(format.Height, 0) + rowHeight - 1) / rowHeight, 1);
  Clamp(s.SliceArgument, 0, rows);
}

// Limits each value by those settled before it, so the order matters: first the intra period, then
// the B frames that fit in it, then the tools that build on B frames.
void LimitGroupOfPictures(WorkingSettings& s) {
  Clamp(s.MaxIntraPeriod, 0, 300);
  // A period of 0 sets no limit and is treated as longer than the largest real one. With a period
  // of 4, at most three B frames remain, and with a period of 1 none.
  const int32_t m = s.MaxIntraPeriod < 1 ? 301 : s.MaxIntraPeriod;
  Clamp(s.MinIntraPeriod, 1, m);
  Clamp(s.BFramesCount, 0, std::min(m - 1, 7));
  Clamp(s.BFramesReference, 0, 1);
  if (s.BFramesCount == 0) s.BFramesReference = 0;
  // A pyramid needs a B frame to refer to and at least three in a row, so it goes off with either
  // condition.
  if (!(s.BFramesCount > 2 && s.BFramesReference != 0)) s.PyramidCoding = 0;
  // Every picture is intra coded already, so a detected scene change could add nothing.
  if (s.MaxIntraPeriod == 1) s.EnableSCD = 0;
  if (s.IDRPeriod < 0) s.IDRPeriod = 0;
  Clamp(s.gopGrid, 0, 1);
  Clamp(s.isolatedGops, 0, 1);
  Clamp(s.leadingBFrames, 0, 1);
  // The two settings exclude each other, and the isolated groups win.
  if (s.isolatedGops != 0) s.leadingBFrames = 0;
}

void LimitNumbering(WorkingSettings& s) {
  // The POC lsb must span the largest step between a picture and the reference picture decoded before
  // it (8.2.1.1): one anchor distance of 2 x BFramesCount + 2 without reference B pictures, and with
  // them a reference B of the previous group to the next anchor, nearly twice that.
  const int32_t span = (s.BFramesReference != 0 ? 2 : 1) * (2 * s.BFramesCount + 2);
  // Half the lsb range must cover the span. Seven B frames with reference B give a span of 32 and
  // so 6 bits; without reference B the span is 16 and 5 bits do; no B frames need only the minimum
  // of 4.
  int32_t k = 4;
  while (k < 16 && (1 << k) / 2 < span) ++k;
  Clamp(s.Log2MaxPOC, k, 16);
  Clamp(s.Log2MaxFrameNum, 4, 16);
  // Type 1 is not coded. It and unknown values fall back to 2 for output format 16 and to 0 for
  // the others.
  if (s.picOrderCntType != 0 && s.picOrderCntType != 2) s.picOrderCntType = s.VideoType == 16 ? 2 : 0;
  // Type 2 derives the output order from the decoding order, which rules out B frames.
  if (s.picOrderCntType == 2 && s.BFramesCount > 0) s.picOrderCntType = 0;
}

// The highest pass number that a rate-control mode allows: two for VBR and CBR, none for the others.
int32_t MaxPassOfMode(int32_t rcMode) {
  return (rcMode == 1 || rcMode == 2) ? 2 : 0;
}

void SettleRateControlMode(WorkingSettings& s) {
  RateControlSettings& rc = s.rc;
  if (IsIntraFormat(s.VideoType)) {
    rc.RCMode = 4;
    rc.WriteNalHRD = 0;
    rc.WriteVclHRD = 0;
    rc.HrdMaintain = 0;
  } else if (rc.RCMode == 4) {
    // Mode 4 is kept for the intra-only formats; anywhere else it turns into constant QP, and the
    // block below then takes the buffer model away.
    rc.RCMode = 0;
  }
  // Constant QP keeps no buffer, so the stream signals none; this includes intra rate control asked
  // for on a format without fixed-size intra classes, which codes at constant QP.
  if (rc.RCMode <= 0) {
    rc.HrdMaintain = 0;
    rc.WriteNalHRD = 0;
    rc.WriteVclHRD = 0;
  }
}

// `maxPass` is that of the mode asked for, before SettleRateControlMode.
void LimitQuantisersAndMasking(RateControlSettings& rc, int32_t maxPass) {
  // The minimum gives way to the maximum and not the reverse: a minimum of 30 with a maximum of 20
  // becomes 20.
  Clamp(rc.QuantMin, 0, std::max(rc.QuantMax, 0));
  Clamp(rc.QuantMax, rc.QuantMin, 51);
  Clamp(rc.QuantI, 0, 51);
  Clamp(rc.QuantP, 0, 51);
  Clamp(rc.QuantB, 0, 51);
  Clamp(rc.QuantSpecial, 0, 51);
  Clamp(rc.CbOffset, -12, 12);
  Clamp(rc.CrOffset, -12, 12);
  Clamp(rc.CpbFullnessUnits, 0, 2);
  Clamp(rc.RCMode, 0, 4);
  Clamp(rc.Pass, 0, maxPass);
  Clamp(rc.MaskingStrengthLuma, -100, 100);
  Clamp(rc.MaskingStrengthContr, -100, 100);
  Clamp(rc.MaskingStrengthCplx, -100, 100);
  for (int32_t& strength : rc.maskingStrengthExtra) Clamp(strength, -100, 100);
}

// The least buffer size from `bits` on that the HRD parameters carry whole: a multiple of the unit of
// cpb_size_scale, the fixed one (`fixedScale`) or the automatic one of the size itself; the largest such
// size below 2^31 where none is above.
int32_t CpbSignalledWholeFrom(int64_t bits, int32_t fixedScale) {
  // Rounding up can push the size into the next automatic scale, whose unit is larger, so the
  // result is tested again until it stands. Example: 5000000 has scale 3 and a unit of 128 bits;
  // it grows to 5000064, which keeps its scale and is returned.
  int64_t size = bits;
  for (;;) {
    const int32_t scale =
        fixedScale != 0 ? fixedScale
                        : ScaleShiftForBits(static_cast<int32_t>(std::min(size, int64_t{kInt32Max})), 32, 4);
    const int64_t unit = int64_t{1} << std::min(scale + 4, 30);
    const int64_t whole = (size + unit - 1) / unit * unit;
    // Past the 32-bit range the size is rounded down instead, to the last multiple of the unit.
    if (whole > kInt32Max) return static_cast<int32_t>(kInt32Max / unit * unit);
    if (whole == size) return static_cast<int32_t>(size);
    size = whole;
  }
}

// The buffer model's rates: CBR always keeps the buffer; a kept buffer smaller than four frames at the
// larger of the two rates, by 1/32 of that or more, grows to it, as the HRD parameters signal it at its
// scale: rounded down there, it would signal less than the four frames that the settings check asks of a
// buffer at the signalled peak rate. A peak raised here to the average is one the check never counted
// four frames of: the buffer grows to four frames of it however little it falls short, or the stream
// would signal a peak that its buffer does not hold four frames of.
void SettleBufferRates(WorkingSettings& s) {
  RateControlSettings& rc = s.rc;
  if (rc.RCMode < 1 || rc.RCMode > 3) return;
  if (rc.HrdMaintain == 0) {
    // Only the switch is set here. The changed record makes ImportSettings run another pass, which
    // then settles the rates with the buffer model on.
    if (rc.RCMode == 2) rc.HrdMaintain = 1;
    return;
  }
  const int32_t tick = SafeDivisor(s.video.NumUnitsInTick);
  const int32_t timeScale = SafeDivisor(s.video.TimeScale);
  rc.AvgBitrate = std::max(rc.AvgBitrate, 1024);
  // Must be taken before the rates are changed below, since afterwards the peak is never under the
  // average.
  const bool peakRaised = rc.HssRate < rc.AvgBitrate && rc.AvgBitrate - rc.HssRate > 256;
  // A gap of up to 256 bits per second counts as a rounding remainder and brings the average down:
  // 10000200 over a peak of 10000000 becomes 10000000. A larger gap raises the peak instead.
  if (rc.HssRate < rc.AvgBitrate && rc.AvgBitrate - rc.HssRate <= 256) {
    rc.AvgBitrate = rc.HssRate;
  } else {
    rc.HssRate = std::max(rc.HssRate, rc.AvgBitrate);
  }
  // Four frames at the higher rate: 10000000 bits per second at 25 frames make 400000 per frame
  // and 1600000 in all. The tolerance of 1/32 is then 50000, so a buffer of 1560000 is left alone
  // and one of 1550000 grows.
  int64_t b = int64_t{std::max(rc.AvgBitrate, rc.HssRate)} * tick / timeScale * 4;
  if (b > kInt32Max) {
    // 0x1FFFFFFF is a quarter of the 32-bit limit, so at the capped rates four frames fit a 32-bit
    // buffer size.
    const int64_t cap = std::min<int64_t>(int64_t{timeScale} * 0x1FFFFFFF / tick, kInt32Max);
    rc.AvgBitrate = static_cast<int32_t>(std::min<int64_t>(rc.AvgBitrate, cap));
    rc.HssRate = static_cast<int32_t>(std::min<int64_t>(rc.HssRate, cap));
    b = std::min<int64_t>(int64_t{std::max(rc.AvgBitrate, rc.HssRate)} * tick / timeScale * 4, kInt32Max);
  }
  if ((peakRaised || b - rc.CpbSize >= b / 32) && rc.CpbSize < b)
    rc.CpbSize = CpbSignalledWholeFrom(b, s.cpbSizeScale);
}

// Rounds the rate and buffer size to what the HRD syntax can carry at their scales.
void RoundToHrdUnits(WorkingSettings& s) {
  // Brings rate and buffer to the values that the SPS can express, so that the rate control works
  // with the same numbers a decoder reads. Without a buffer model nothing is signalled and nothing
  // rounded.
  RateControlSettings& rc = s.rc;
  if (rc.HrdMaintain == 0) return;
  // A sequence that signals its HRD starts the buffer model at a buffering period (C.1), live or not.
  if ((s.video.VUIFlags & 0x181) != 1) s.seiEnable |= kSeiBufferingPeriod | kSeiPictureTiming;
  // A constant rate is defined by its average, any other mode by its peak.
  const int32_t rate = rc.RCMode == 2 ? rc.AvgBitrate : rc.HssRate;
  // A scale other than 0 is the caller's fixed choice. An automatic scale keeps the value in 16
  // bits: 50000000 gets scale 4, a unit of 1024, and is rounded down to 49999872.
  const int32_t r = s.bitRateScale != 0 ? s.bitRateScale : ScaleShiftForBits(rate, 32, 6);
  const int32_t c = s.cpbSizeScale != 0 ? s.cpbSizeScale : ScaleShiftForBits(rc.CpbSize, 32, 4);
  const int32_t rateShift = std::min(r + 6, 30);
  const int32_t cpbShift = std::min(c + 4, 30);
  // The syntax carries the value minus 1, so the smallest that can be signalled is one unit.
  const int32_t roundedRate = std::max(rate >> rateShift, 1) << rateShift;
  const int32_t roundedCpb = std::max(rc.CpbSize >> cpbShift, 1) << cpbShift;
  if (roundedRate != rate || roundedCpb != rc.CpbSize) {
    // Only the peak is rounded; the average just may not exceed it. For a constant rate the last
    // line of this block makes the two equal.
    rc.AvgBitrate = std::min(rc.AvgBitrate, roundedRate);
    rc.HssRate = roundedRate;
    rc.CpbSize = roundedCpb;
    if (rc.RCMode == 2) rc.AvgBitrate = roundedRate;
  }
}

// A constant rate fills the buffer at the average rate; the initial fullness and its target stay within
// the buffer in the units that CpbFullnessUnits names.
void LimitInitialFullness(RateControlSettings& rc) {
  if (rc.RCMode == 2) rc.HssRate = rc.AvgBitrate;
  if (rc.HrdMaintain == 0 || rc.RCMode < 1 || rc.RCMode > 3) return;
  // The limit depends on the unit: 100 for unit 0, the buffer size in bits for unit 1, and the
  // time to fill the buffer in 90 kHz ticks for unit 2. For unit 2, 1600000 bits at 10000000 per
  // second give 14400.
  int64_t x = 100;
  if (rc.CpbFullnessUnits == 2) {
    x = int64_t{rc.CpbSize} * 90000 / SafeDivisor(rc.HssRate);
  } else if (rc.CpbFullnessUnits == 1) {
    x = rc.CpbSize;
  }
  const int32_t limit = static_cast<int32_t>(std::clamp<int64_t>(x, 1, kInt32Max));
  // The buffer may not start empty, while a target of 0 is allowed.
  Clamp(rc.CpbFullness, 1, limit);
  Clamp(rc.CpbFullnessTarget, 0, limit);
}

// Keeps a slice limit from being too tight for the peak rate: it has to hold 5/4 of an average
// slice. At 10000000 bits per second, 25 frames and 8 slices, that is 50000 x 5/4 = 62500 bits. A
// limit of 0 means none and stays.
void LimitSliceAndFrameSizes(WorkingSettings& s) {
  RateControlSettings& rc = s.rc;
  const int32_t tick = SafeDivisor(s.video.NumUnitsInTick);
  const int32_t timeScale = SafeDivisor(s.video.TimeScale);
  int64_t p = int64_t{rc.HssRate} * tick / timeScale;
  // Mode 1 codes the two fields as separate pictures, each with half of the frame's bits.
  if (s.InterlaceMode == 1) p /= 2;
  if (s.SliceArgument >= 2) p /= s.SliceArgument;
  const int64_t least = p * 5 / 4;
  if (rc.maxSliceSize != 0 && rc.maxSliceSize < least) {
    rc.maxSliceSize = static_cast<int32_t>(std::min<int64_t>(least, kInt32Max));
  }
  // A single frame cannot take more bits than the buffer holds.
  for (int32_t& size : rc.maxFrameSize) Clamp(size, 0, std::max(rc.CpbSize, 0));
  if (rc.VBVPreview != 0) {
    // The preview needs this many frames ahead. Both values are raised before
    // LimitDecisionsAndResources holds the second within the first.
    s.Buffering = std::max(s.Buffering, 3);
    s.EncodingBuffering = std::max(s.EncodingBuffering, 2);
  }
}

// Bits are only added here, so messages that the caller or an earlier rule switched on remain.
void EnableSeiMessages(WorkingSettings& s) {
  if (s.VideoType == 64) s.seiEnable |= 0x24;
  if (s.writeSettingsInfo != 0) s.seiEnable |= kSeiSettingsInfo;
  s.seiEnable |= kSeiDefaultMask;
  if (s.FramePackingArrangementMode > 0) s.seiEnable |= kSeiFramePacking | kSeiDefaultMask;
  const HdrMetadataSettings& hdr = s.hdr;
  // A value of -1 marks a missing figure. The mastering display message has no way to leave one
  // out, so it is switched on only if all ten are given.
  bool mastering = hdr.whitePointX != -1 && hdr.whitePointY != -1 && hdr.maxDisplayMasteringLuminance != -1 &&
                   hdr.minDisplayMasteringLuminance != -1;
  for (int i = 0; i < 3; ++i)
    mastering = mastering && hdr.displayPrimariesX[i] != -1 && hdr.displayPrimariesY[i] != -1;
  if (mastering) s.seiEnable |= kSeiMasteringDisplay;
  if (hdr.maxContentLightLevel != -1 && hdr.maxPicAverageLightLevel != -1) s.seiEnable |= kSeiContentLight;
}

// The fewest reference frames that the group structure needs.
int32_t LeastReferenceFrames(const WorkingSettings& s) {
  // Follows the group rules, so LimitGroupOfPictures has to run first. With seven B frames a
  // pyramid needs 7 / 2 + 2 = 5 frames, reference B without a pyramid 7 / 6 + 3 = 4, and plain B
  // frames two.
  if (s.MaxIntraPeriod == 1) return 0;
  if (s.PyramidCoding != 0) return s.BFramesCount / 2 + 2;
  if (s.BFramesReference != 0) return s.BFramesCount / 6 + 3;
  if (s.BFramesCount > 0) return 2;
  return 1;
}

void LimitMotionSearch(WorkingSettings& s) {
  MotionSettings& mv = s.motion;
  // Intra-only streams get an upper bound of 0 as well, so their count becomes exactly 0.
  Clamp(mv.NumRefFrames, LeastReferenceFrames(s), s.MaxIntraPeriod == 1 ? 0 : 16);
  Clamp(mv.SubPelMode, 0, 3);
  Clamp(mv.SubBlockMode, 0, 2);
  Clamp(mv.WeightedPred, 0, 1);
  Clamp(mv.WeightedBiPred, 0, 1);
  Clamp(mv.SearchPattern, 0, kMvRange);
  Clamp(mv.SearchMode, 0, 4);
  // Without a search range there is nothing to refine or to split.
  if (mv.SearchPattern == 0) {
    mv.SubPelMode = 0;
    mv.SubBlockMode = 0;
  }
}

// The macroblock kinds that the transform sizes allow, keeping at least one intra kind.
void MatchKindsToTransform(WorkingSettings& s) {
  // Type 0 leaves only the 4x4 transform, type 2 only the 8x8 one, and type 1 allows both. Bit 0
  // of each mask is the switch; the tests below look at that bit alone.
  ModeSettings& modes = s.modes;
  if (s.TransformType == 0) {
    modes.EnableIntra_8x8 = 0;
    modes.EnableInter_8x8 = 0;
  } else if (s.TransformType == 2) {
    modes.EnableIntra_16x16 = 0;
    modes.EnableInter_16x16 = 0;
    modes.EnableIntra_4x4 = 0;
    modes.EnableInter_4x4 = 0;
  }
  // Intra coding must always be possible, so if both small kinds are off, one that suits the
  // transform comes back: 8x8 for type 2, otherwise 16x16.
  if ((modes.EnableIntra_8x8 & 1) == 0 && (modes.EnableIntra_4x4 & 1) == 0) {
    SwitchOn(s.TransformType == 2 ? modes.EnableIntra_8x8 : modes.EnableIntra_16x16);
  }
  if (s.InterlaceMode == 2) s.motion.WeightedPred = 0;
}

void LimitFiltersAndTools(WorkingSettings& s) {
  Clamp(s.deblock.DeblockMode, 0, 2);
  Clamp(s.deblock.AlphaC0Offset, -6, 6);
  Clamp(s.deblock.BetaOffset, -6, 6);
  // The range puts the initial QP between 0 and 51.
  Clamp(s.picInitQpMinus26, -26, 25);
  Clamp(s.picInitQsMinus26, -26, 25);
  // Scaling matrices exist only from the High profile on.
  if (s.UseScalingMatrix == 1 && s.Profile < 100) s.UseScalingMatrix = 0;
  // Where the caller chooses the VUI flags, a stream with reference B pictures still gets bit
  // 0x400, from which BuildSps signals the reorder depth.
  if ((s.video.VUIFlags & 1) != 0 && (s.video.VUIFlags & 0x400) == 0 && s.BFramesReference == 1 &&
      !IsFourPpsFormat(s.VideoType)) {
    s.video.VUIFlags |= 0x400;
  }
}

void LimitVideoSignal(WorkingSettings& s) {
  // -1 passes as "not given"; ComputeAspectRatio treats values below 1 as missing.
  Clamp(s.video.PAR_Width, -1, 0x100000);
  Clamp(s.video.PAR_Height, -1, 0x100000);
  Clamp(s.video.SAR_Width, -1, 65535);
  Clamp(s.video.SAR_Height, -1, 65535);
  Clamp(s.video.videoFormat, 0, 5);
  Clamp(s.video.videoFullRange, 0, 1);
  Clamp(s.StreamType, 0, 3);
  s.pulldownMode = std::min(s.pulldownMode, 8);
  // Field coding leaves no room for pulldown.
  if (s.InterlaceMode == 1) s.pulldownMode = 0;
}

void LimitDecisionsAndResources(WorkingSettings& s) {
  DecisionSettings& d = s.decision;
  Clamp(d.RDOMode, 0, 3);
  for (int32_t* v : {&d.FastIntraDecision, &d.FastInterDecision, &d.FastMRME, &d.FastSBME,
                     &d.HadamardTransform, &d.QuantOptimization, &d.GrainOptimization}) {
    Clamp(*v, 0, 2);
  }
  Clamp(d.FGOStrength, 0, 100);
  Clamp(d.Lambda, 10, 150);
  Clamp(s.DenoiseStrengthY, 0, 100);
  Clamp(s.DenoiseStrengthC, 0, 100);
  // The largest sample value of the bit depth: 255 for 8 bits, 1023 for 10.
  Clamp(s.BlackLevel, 0, (1 << std::clamp(s.BitDepthLuma, 8, 16)) - 1);
  s.PixelRangeConversion = std::min(s.PixelRangeConversion, 4);
  s.DeinterlaceSource = std::min(s.DeinterlaceSource, 4);
  Clamp(s.rc.pulseReduction, 0, 10);
  Clamp(s.CalcQuality, 0, 3);
  Clamp(s.CpuOpt, 0, 9);
  Clamp(s.DetachThreads, 0, 1);
  Clamp(s.NumThreads, 0, 256);
  Clamp(s.NumParallelPics, 0, 8);
  Clamp(s.Buffering, 0, 30);
  // Uses the buffering limited just above as its bound, so the two lines cannot be swapped.
  Clamp(s.EncodingBuffering, 0, s.Buffering);
  // An unknown mode is switched off and not moved to the nearest one, as the numbers name methods
  // and not strengths.
  if (s.AIRMode < 0 || s.AIRMode > 4) s.AIRMode = 0;
  Clamp(s.airSplitFrequency, 0, 64);
  Clamp(s.AIRQPOffset, -10, 10);
  Clamp(s.constrainedIntraPred, 0, 1);
}

// The long-GOP camera formats: 83 and 84 in 8-bit 4:2:0, 85 and 131 in 10-bit 4:2:2, all VBR.
bool IsLongGopFormat(int32_t t) {
  return t == 83 || t == 84 || t == 85 || t == 131;
}

// Overwrites values that earlier rules of the same pass have used, such as the profile and the
// B-frame tools. The repeated passes of ImportSettings then draw the consequences.
void ApplyLongGopFormat(WorkingSettings& s) {
  if (s.VideoType == 83 || s.VideoType == 84) {
    s.Profile = 100;
    s.ChromaFormat = 1;
    s.InterlaceMode = 0;
    s.BitDepthLuma = 8;
    s.BitDepthChroma = 8;
  } else {
    s.Profile = 122;
    s.ChromaFormat = 2;
    s.BitDepthLuma = 10;
    s.BitDepthChroma = 10;
  }
  s.WriteAUD = 1;
  s.rc.RCMode = 1;
  s.isolatedGops = 0;
  s.leadingBFrames = 1;
  s.BFramesReference = 0;
  s.PyramidCoding = 0;
  s.AdaptiveB = 0;
}

// The intra-only formats: 10-bit, a fixed slice count, every picture an IDR picture.
void ApplyIntraFormat(WorkingSettings& s) {
  const int32_t t = s.VideoType;
  RateControlSettings& rc = s.rc;
  ModeSettings& modes = s.modes;
  s.WriteAUD = 1;
  if (rc.Pass == 2) rc.Pass = 1;
  if (rc.WriteNalHRD == 1) rc.WriteNalHRD = 0;
  if (rc.WriteVclHRD == 1) rc.WriteVclHRD = 0;
  // Three formats use High 10 with 4:2:0 and CABAC; all the others use High 4:2:2 with CAVLC.
  const bool high10Intra = t == 18 || t == 33 || t == 87;
  s.Profile = high10Intra ? 110 : 122;
  s.ChromaFormat = high10Intra ? 1 : 2;
  s.EntropyMode = high10Intra ? 1 : 0;
  // The slice count belongs to the format, whatever the caller asked: format 87 gets 8 slices, 105
  // gets 16 and 18 gets 10.
  s.SliceArgument = (InRange(t, 86, 95) || t == 104) ? 8 : (t == 105 ? 16 : 10);
  s.SliceQPDeltaMin = -38;
  s.SliceQPDeltaMax = 25;
  if (InRange(t, 104, 106)) s.video.videoFullRange = 0;
  // Every picture is an IDR picture and restarts both counters, so the shortest fields are enough.
  s.Log2MaxFrameNum = 4;
  s.Log2MaxPOC = 4;
  s.LiveMode = 0;
  // Field pictures are turned into progressive frames; mode 2, MBAFF, stays.
  if (s.InterlaceMode == 1) s.InterlaceMode = 0;
  s.deblock.DeblockMode = 1;
  // Formats 86 and 90 to 95 keep all the intra kinds they were given. The rest lose 16x16, and of
  // those only 104 and 105 keep 4x4.
  if (!(t == 86 || InRange(t, 90, 95))) {
    modes.EnableIntra_16x16 = 0;
    if (t != 104 && t != 105) modes.EnableIntra_4x4 = 0;
  }
  s.IDRPeriod = 1;
  s.MaxIntraPeriod = 1;
  s.MinIntraPeriod = 1;
  s.BitDepthLuma = 10;
  s.BitDepthChroma = 10;
}

void ApplyFourPpsFormat(WorkingSettings& s) {
  ModeSettings& modes = s.modes;
  modes.EnableIntra_16x16 = 0;
  SwitchOn(modes.EnableIntra_8x8);
  SwitchOn(modes.EnableIntra_4x4);
  SwitchOn(modes.EnableIntra_PCM);
  modes.EnableInter_16x16 = 0;
  SwitchOn(modes.EnableInter_8x8);
  SwitchOn(modes.EnableInter_4x4);
  SwitchOn(modes.EnableInter_PCM);
  s.EnableSCD = 0;
}

// The largest pictures run without the buffer preview.
void DropPreviewForLargestPictures(WorkingSettings& s, const PictureFormat& format) {
  // Both dimensions must reach the bound. The preview is cleared together with the buffering, or
  // the next pass would raise the buffering again for its sake.
  if (format.Width >= 7680 && format.Height >= 4320 && (s.Buffering != 0 || s.rc.VBVPreview != 0)) {
    s.Buffering = 0;
    s.EncodingBuffering = 0;
    s.rc.VBVPreview = 0;
  }
}

}  // namespace

// Changes the caller's record in place, also when it ends with kImportLevelUnreachable, and
// touches no member. The result compares the outcome with the record as it came in.
int CAVCState::ImportSettings(WorkingSettings* settings, const PictureFormat* format) const {
  if (settings == nullptr || format == nullptr) return kImportNullRecord;
  // One pass can set a value whose consequences an earlier rule draws (an intra-only format fixes the
  // intra period after the B-frame and reference rules ran), so passes repeat until one changes nothing:
  // importing an imported record then leaves it as it is.
  const WorkingSettings before = *settings;
  for (int pass = 0; pass < 4; ++pass) {
    const int result = ImportPass(settings, format);
    if (result == kImportLevelUnreachable) return result;
    if (result == kImportUnchanged) break;
  }
  return *settings == before ? kImportUnchanged : kImportAdjusted;
}

// The order carries the dependencies: profile before the formats and tools it allows, groups
// before numbering and reference counts, rates before the sizes derived from them.
int CAVCState::ImportPass(WorkingSettings* settings, const PictureFormat* format) const {
  WorkingSettings& s = *settings;
  const WorkingSettings before = s;
  KeepKnownProfile(s);
  ApplyProfileLimits(&s);
  CapLevel(s);
  LimitFormatsAndSlices(s, *format);
  LimitGroupOfPictures(s);
  LimitNumbering(s);
  const int32_t maxPass = MaxPassOfMode(s.rc.RCMode);
  SettleRateControlMode(s);
  LimitQuantisersAndMasking(s.rc, maxPass);
  SettleBufferRates(s);
  RoundToHrdUnits(s);
  LimitInitialFullness(s.rc);
  LimitSliceAndFrameSizes(s);
  EnableSeiMessages(s);
  LimitMotionSearch(s);
  MatchKindsToTransform(s);
  LimitFiltersAndTools(s);
  LimitVideoSignal(s);
  LimitDecisionsAndResources(s);
  // The output formats with fixed rules come last, over everything above. An intra-only format fixes
  // the rest of the record as well: its pass ends there.
  if (IsLongGopFormat(s.VideoType)) {
    ApplyLongGopFormat(s);
  } else if (IsIntraFormat(s.VideoType)) {
    ApplyIntraFormat(s);
    return s == before ? kImportUnchanged : kImportAdjusted;
  } else if (IsFourPpsFormat(s.VideoType)) {
    ApplyFourPpsFormat(s);
  }
  DropPreviewForLargestPictures(s, *format);
  // Runs last, as it measures size, rates, references and interlace, all of which the rules above
  // may still change.
  if (FitLevel(&s, format) == kImportLevelUnreachable) return kImportLevelUnreachable;
  return s == before ? kImportUnchanged : kImportAdjusted;
}

// Imports a copy and accepts a record only if nothing had to be changed. Any needed adjustment is
// reported with the same code as an unreachable level.
int CAVCState::CheckSettings(const WorkingSettings* settings, const PictureFormat* format) const {
  if (settings == nullptr || format == nullptr) return kImportNullRecord;
  WorkingSettings copy = *settings;
  return ImportSettings(&copy, format) == kImportUnchanged ? 0 : kImportLevelUnreachable;
}

// ---------------------------------------------------------------------------------------------------
// Sequence parameter set

uint32_t CAVCState::ComputeAspectRatio(uint32_t* sarWidth, uint32_t* sarHeight) const {
  const VideoSignalSettings& v = settings_.video;
  *sarWidth = 0;
  *sarHeight = 0;
  // An explicit idc wins over all sizes; 0 and 300 ask for it to be derived.
  if (v.SAR_IDC != 0 && v.SAR_IDC != 300) return static_cast<uint32_t>(v.SAR_IDC);
  const int64_t w = std::max(format_.Width, 1);
  const int64_t h = std::max(format_.Height, 1);
  // Without a display ratio the picture's own size is used, which results in square samples.
  const int64_t dw = v.PAR_Width < 1 ? w : v.PAR_Width;
  const int64_t dh = v.PAR_Height < 1 ? h : v.PAR_Height;
  const bool extended = v.extendedSar != 0;

  // The table entry whose ratio differs least from num : den.
  auto closest = [](double num, double den, double* error) {
    int best = 0;
    *error = 1e300;
    for (int i = 0; i < 16; ++i) {
      const double e = std::fabs(kSarTable[i][0] * den / (kSarTable[i][1] * num) - 1.0);
      if (e < *error) {
        *error = e;
        best = i;
      }
    }
    return best;
  };

  // A given sample ratio is tried three ways: as an exact table entry, as an entry within 2
  // percent, and else reduced and sent explicitly. 8:6 is no entry, but equals 4:3 and becomes idc
  // 14.
  if (v.SAR_Width >= 1 && v.SAR_Height >= 1) {
    int best = 0;
    int32_t bestDistance = kInt32Max;
    for (int i = 0; i < 16; ++i) {
      const int32_t distance =
          std::abs(kSarTable[i][0] - v.SAR_Width) + std::abs(kSarTable[i][1] - v.SAR_Height);
      if (distance < bestDistance) {
        bestDistance = distance;
        best = i;
      }
    }
    if (bestDistance == 0 && !extended) return static_cast<uint32_t>(best + 1);
    double error = 0;
    best = closest(v.SAR_Width, v.SAR_Height, &error);
    if (error < 0.02 && !extended) return static_cast<uint32_t>(best + 1);
    const int32_t g = std::gcd(v.SAR_Width, v.SAR_Height);
    *sarWidth = static_cast<uint32_t>(v.SAR_Width / g);
    *sarHeight = static_cast<uint32_t>(v.SAR_Height / g);
    return 255;
  }

  // The sample ratio is the display ratio divided by the picture ratio. 1440x1080 shown at 16:9
  // gives 17280 : 12960, or 4:3, which is idc 14. 720x576 at 16:9 gives 64:45, which is 2.3
  // percent off the nearest entry, 16:11, and so is sent explicitly.
  const int64_t num = dw * h;
  const int64_t den = dh * w;
  double error = 0;
  const int best = closest(static_cast<double>(num), static_cast<double>(den), &error);
  if (error < 0.02 && !extended) return static_cast<uint32_t>(best + 1);
  // At this point one of the two is 0. The answer is then 255 with both sizes 0, which the
  // standard reads as an unspecified ratio; only a negative value asks for the computed one.
  if (v.SAR_Width >= 0 && v.SAR_Height >= 0) return 255;
  const int64_t g = std::gcd(num, den);
  int64_t a = num / g;
  int64_t b = den / g;
  // sar_width and sar_height are 16-bit fields. Halving both keeps the ratio up to rounding.
  while (a >= 65536 || b >= 65536) {
    a /= 2;
    b /= 2;
  }
  *sarWidth = static_cast<uint32_t>(a);
  *sarHeight = static_cast<uint32_t>(b);
  return 255;
}

// Fills the whole SPS record from settings_ and the geometry, so ComputeGeometry must have run for
// the same settings. It also switches on SEI bits in settings_ where the VUI promises such
// messages.
void CAVCState::BuildSps() {
  WorkingSettings& s = settings_;
  SpsRecord& sps = sps_;
  // Cleared first, so that no flag of an earlier sequence survives in a branch that does not set
  // it.
  sps = SpsRecord{};
  const int32_t interlace = s.InterlaceMode;
  const int32_t c = s.ChromaFormat;
  const int32_t t = s.VideoType;

  // 1-3. Profile, constraints, level.
  sps.inUse = 1;
  sps.profile_idc = static_cast<uint32_t>(s.Profile);
  sps.profileIndex = h264::GetProfileIndex(s.Profile);
  if (IsIntraFormat(t)) {
    // With the High 10 and High 4:2:2 profiles this flag marks the intra-only variants.
    sps.constraint_set3_flag = 1;
  } else if (t == 16) {
    sps.constraint_set1_flag = 1;
    sps.constraint_set2_flag = 1;
  } else if (t == 25) {
    sps.constraint_set1_flag = 1;
  } else {
    sps.constraint_set0_flag = s.Profile == 66;
    sps.constraint_set1_flag = s.Profile == 66 || s.Profile == 77;
    sps.constraint_set2_flag = s.Profile == 88;
  }
  // Level 100 asks for the lowest level the stream meets; the SPS always names a real one.
  const int level = s.Level == h264::kLevelIdUnlimited ? LowestFittingLevel(s, format_) : s.Level;
  sps.level_idc = static_cast<uint32_t>(level);
  sps.levelIndex = h264::GetLevelIndex(level);
  // Level 1b has two codings. The older profiles write level 1.1 and set constraint_set3_flag to
  // tell the two apart; the High profiles use the flag otherwise and write 9.
  if (level == h264::kLevelId1b) {
    if (s.Profile == 66 || s.Profile == 77 || s.Profile == 88) {
      sps.constraint_set3_flag = 1;
      sps.level_idc = 11;
    } else {
      sps.level_idc = 9;
    }
  }

  // 4-6. Numbering, references, picture size.
  sps.seq_parameter_set_id = 0;
  // The limits of LimitNumbering keep both lengths at 4 or more; a smaller value would wrap around
  // in the unsigned field.
  sps.log2_max_frame_num_minus4 = static_cast<uint32_t>(s.Log2MaxFrameNum - 4);
  sps.pic_order_cnt_type = static_cast<uint32_t>(s.picOrderCntType);
  sps.log2_max_pic_order_cnt_lsb_minus4 = static_cast<uint32_t>(s.Log2MaxPOC - 4);
  sps.max_num_ref_frames = static_cast<uint32_t>(std::clamp(s.motion.NumRefFrames, 0, 16));
  sps.gaps_in_frame_num_value_allowed_flag = s.AllowedGapsInFrameNum != 0;
  sps.pic_width_in_mbs_minus1 = static_cast<uint32_t>(mbGeometry_.widthMbs - 1);
  // With interlace a map unit is a pair of macroblock rows: 68 rows give 34 units and the field
  // holds 33.
  sps.pic_height_in_map_units_minus1 =
      static_cast<uint32_t>((interlace != 0 ? mbGeometry_.heightMbs / 2 : mbGeometry_.heightMbs) - 1);
  sps.frame_mbs_only_flag = interlace == 0;
  sps.fieldPictures = interlace == 1;
  sps.mb_adaptive_frame_field_flag = interlace == 2;
  // The standard requires this flag wherever field or MBAFF coding is possible; it is set for
  // progressive streams too.
  sps.direct_8x8_inference_flag = 1;

  // 7. Cropping, in crop units (7.4.2.1.1).
  {
    const int32_t unitXShift = (c == 1 || c == 2) ? 1 : 0;
    // Vertical units double with interlace, since a crop removes lines from both fields. The 8
    // surplus lines of 1080 in 1088 are 4 units in progressive 4:2:0 and 2 in interlaced 4:2:0.
    const int32_t unitYShift = c == 1 ? (interlace != 0 ? 2 : 1) : (interlace != 0 ? 1 : 0);
    // All four at -1 ask for the crop that hides the alignment. If any one is given, the others
    // count as 0 when negative and the alignment is not added.
    if (s.cropLeft == -1 && s.cropRight == -1 && s.cropTop == -1 && s.cropBottom == -1) {
      sps.frame_cropping_flag = luma_.alignedWidth != format_.Width || luma_.alignedHeight != format_.Height;
      sps.frame_crop_right_offset = static_cast<uint32_t>((luma_.alignedWidth - luma_.width) >> unitXShift);
      sps.frame_crop_bottom_offset =
          static_cast<uint32_t>((luma_.alignedHeight - luma_.height) >> unitYShift);
    } else {
      sps.frame_cropping_flag = 1;
      sps.frame_crop_left_offset = static_cast<uint32_t>(std::max(s.cropLeft, 0) >> unitXShift);
      sps.frame_crop_right_offset = static_cast<uint32_t>(std::max(s.cropRight, 0) >> unitXShift);
      sps.frame_crop_top_offset = static_cast<uint32_t>(std::max(s.cropTop, 0) >> unitYShift);
      sps.frame_crop_bottom_offset = static_cast<uint32_t>(std::max(s.cropBottom, 0) >> unitYShift);
    }
  }

  // 8. Aspect ratio and signal type.
  VuiParametersRecord& vui = sps.vui;
  vui.aspect_ratio_idc = ComputeAspectRatio(&vui.sar_width, &vui.sar_height);
  vui.aspect_ratio_info_present_flag = vui.aspect_ratio_idc != 0;
  vui.video_signal_type_present_flag = 1;
  vui.video_format = static_cast<uint32_t>(s.video.videoFormat);
  vui.video_full_range_flag = static_cast<uint32_t>(s.video.videoFullRange);

  // Chooses the colour defaults by size: above 720 samples the BT.709 code 1, below that 6 for
  // NTSC, 5 for PAL and otherwise 2, unspecified.
  const bool wide = (sps.pic_width_in_mbs_minus1 + 1) * 16 > 720;
  auto defaultColours = [&] {
    uint32_t colour = 2;
    if (wide) {
      colour = 1;
    } else if (vui.video_format == 2) {
      colour = 6;
    } else if (vui.video_format == 1) {
      colour = 5;
    }
    vui.colour_primaries = vui.transfer_characteristics = vui.matrix_coefficients = colour;
  };

  if (t == 18 || t == 19 || t == 82 || InRange(t, 87, 89) || InRange(t, 104, 106)) {
    // 9. The fixed VUI of the intra camera formats.
    vui.overscan_info_present_flag = 1;
    vui.overscan_appropriate_flag = 1;
    vui.colour_description_present_flag = 1;
    vui.timing_info_present_flag = 1;
    vui.colour_primaries = static_cast<uint32_t>(s.video.ColourPrimaries);
    vui.transfer_characteristics = static_cast<uint32_t>(s.video.TransferCharacteristics);
    vui.matrix_coefficients = static_cast<uint32_t>(s.video.MatrixCoefficients);
    vui.video_format = 0;
    sps.vui_parameters_present_flag = 1;
  } else {
    // 10. The general VUI.
    vui.colour_description_present_flag = 1;
    vui.timing_info_present_flag = 1;
    defaultColours();
    const int32_t flags = s.video.VUIFlags;
    // Bit 0 makes the other flag bits count. Without it the defaults set above stay, and the two
    // flags below are added.
    if ((flags & 1) != 0) {
      vui.aspect_ratio_info_present_flag = (flags & 0x2) != 0;
      vui.overscan_info_present_flag = (flags & 0x4) != 0;
      vui.video_signal_type_present_flag = (flags & 0x8) != 0;
      vui.colour_description_present_flag = (flags & 0x10) != 0;
      vui.timing_info_present_flag = (flags & 0x40) != 0;
      vui.pic_struct_present_flag = (flags & 0x200) != 0;
      vui.bitstream_restriction_flag = (flags & 0x400) != 0;
    } else {
      vui.pic_struct_present_flag = 1;
      vui.bitstream_restriction_flag = 1;
    }
    // HRD parameters and pic_struct_present_flag promise buffering period and picture timing SEI (C.1,
    // E.2.1): a stream type that writes no SEI signals neither. pic_struct_present_flag asks for a picture
    // timing SEI in every access unit (D.2.2), so only pictures that carry one signal it.
    const bool seiWritten = s.StreamType == 1 || s.StreamType == 2;
    if (!seiWritten || s.WritePicTimingSEI < 1 || CarriesNoPictureTiming(t)) vui.pic_struct_present_flag = 0;
    vui.nal_hrd_parameters_present_flag = seiWritten && s.rc.WriteNalHRD != 0;
    vui.vcl_hrd_parameters_present_flag = seiWritten && s.rc.WriteVclHRD != 0;
    // The messages promised by these flags must really be written, so the setting that enables
    // them is raised along with the flags.
    if (vui.nal_hrd_parameters_present_flag || vui.vcl_hrd_parameters_present_flag ||
        vui.pic_struct_present_flag) {
      s.seiEnable |= kSeiPictureTiming;
    }
    if (vui.video_signal_type_present_flag && vui.colour_description_present_flag) defaultColours();
    vui.overscan_appropriate_flag = (t == 86 || InRange(t, 90, 95)) ? 0 : s.video.overscanAppropriate != 0;
    // A colour value of 2 says "unspecified" and leaves the derived value in place.
    if (InRange(s.video.ColourPrimaries, 1, 22) && s.video.ColourPrimaries != 2) {
      vui.colour_primaries = static_cast<uint32_t>(s.video.ColourPrimaries);
    }
    if (InRange(s.video.MatrixCoefficients, 1, 11) && s.video.MatrixCoefficients != 2) {
      vui.matrix_coefficients = static_cast<uint32_t>(s.video.MatrixCoefficients);
    }
    if (InRange(s.video.TransferCharacteristics, 1, 18) && s.video.TransferCharacteristics != 2) {
      vui.transfer_characteristics = static_cast<uint32_t>(s.video.TransferCharacteristics);
    }
    sps.vui_parameters_present_flag =
        vui.aspect_ratio_info_present_flag || vui.overscan_info_present_flag ||
        vui.video_signal_type_present_flag || vui.colour_description_present_flag ||
        vui.timing_info_present_flag || vui.pic_struct_present_flag || vui.bitstream_restriction_flag ||
        vui.nal_hrd_parameters_present_flag || vui.vcl_hrd_parameters_present_flag;
  }

  // 11. Chroma location is never signalled.
  vui.chroma_loc_info_present_flag = 0;
  vui.chroma_sample_loc_type_top_field = static_cast<uint32_t>(-1);
  vui.chroma_sample_loc_type_bottom_field = static_cast<uint32_t>(-1);

  // 12. Timing: time_scale counts fields.
  {
    uint32_t tick = static_cast<uint32_t>(std::max(s.video.NumUnitsInTick, 1));
    uint32_t scale = 2u * static_cast<uint32_t>(std::max(s.video.TimeScale, 1));
    // Reduces the pair without changing the rate: a tick of 2 and a time scale of 50 become 2 and
    // 100, then 1 and 50. Format 16 keeps the unreduced pair.
    if (t != 16) {
      const uint32_t g = std::gcd(tick, scale);
      tick /= g;
      scale /= g;
    }
    vui.num_units_in_tick = tick;
    vui.time_scale = scale;
    vui.fixed_frame_rate_flag = s.video.fixedFrameRate != 0;
    vui.tickDoubling = static_cast<uint32_t>(s.video.tickDoubling);
  }

  // 13. HRD parameters, one schedule. Both sets carry the same length words (E.2.2): the SEI
  // messages have one layout for both.
  auto fillHrd = [&](HrdParametersRecord& hrd) {
    hrd = HrdParametersRecord{};
    hrd.cpb_cnt_minus1 = 0;
    // Chosen as in RoundToHrdUnits, so an imported rate is carried without loss: 49999872 gets
    // scale 4 and the value 48828.
    hrd.bit_rate_scale =
        static_cast<uint32_t>(s.bitRateScale != 0 ? s.bitRateScale : ScaleShiftForBits(s.rc.HssRate, 32, 6));
    hrd.cpb_size_scale =
        static_cast<uint32_t>(s.cpbSizeScale != 0 ? s.cpbSizeScale : ScaleShiftForBits(s.rc.CpbSize, 32, 4));
    hrd.bitRateValue[0] =
        static_cast<uint32_t>(std::max(s.rc.HssRate >> std::min<uint32_t>(hrd.bit_rate_scale + 6, 31), 1));
    hrd.cpbSizeValue[0] =
        static_cast<uint32_t>(std::max(s.rc.CpbSize >> std::min<uint32_t>(hrd.cpb_size_scale + 4, 31), 1));
    hrd.cbr_flag[0] = s.rc.RCMode == 2;
    // The lengths are coded minus 1: 32 bits for the initial delay and 18 for each of the other
    // two. The four-PPS formats use 17, 24 and 8 bits.
    hrd.initial_cpb_removal_delay_length_minus1 = 31;
    hrd.cpb_removal_delay_length_minus1 = 17;
    hrd.dpb_output_delay_length_minus1 = 17;
    hrd.time_offset_length = t == 16 ? 0 : 24;
    if (IsFourPpsFormat(t)) {
      hrd.initial_cpb_removal_delay_length_minus1 = 16;
      hrd.cpb_removal_delay_length_minus1 = 23;
      hrd.dpb_output_delay_length_minus1 = 7;
      hrd.time_offset_length = 0;
    }
  };
  fillHrd(vui.nalHrd);
  fillHrd(vui.vclHrd);
  // The VCL set describes the VCL and filler units alone (C.1, type I). At the rate and buffer of the
  // NAL set it cannot arrive at a constant rate beside it, the header units being left out of it, so
  // it is signalled as variable; alone it is the stream that the rate control keeps constant.
  if (vui.nal_hrd_parameters_present_flag && vui.vcl_hrd_parameters_present_flag) vui.vclHrd.cbr_flag[0] = 0;
  vui.low_delay_hrd_flag = 0;

  // 14. Bitstream restriction.
  vui.motion_vectors_over_pic_boundaries_flag = s.motion.OutOfPicMVs != 0;
  vui.max_bytes_per_pic_denom = s.rc.RCMode != 0 ? 2 : 0;
  vui.max_bits_per_mb_denom = s.rc.RCMode != 0 ? 1 : 0;
  // The range is counted in quarter samples: a search range of 512 is 2048 units, which takes 12
  // bits.
  const uint32_t mvLength =
      static_cast<uint32_t>(BitLength(4u * static_cast<uint32_t>(std::max(s.motion.SearchPattern, 0))));
  vui.log2_max_mv_length_horizontal = mvLength;
  vui.log2_max_mv_length_vertical = mvLength;
  // The number of pictures that can wait for output: a pyramid of seven B frames gives 7 / 2 + 1 =
  // 4, plain B frames only ever delay their one following anchor.
  if (s.PyramidCoding != 0) {
    vui.max_num_reorder_frames = static_cast<uint32_t>(s.BFramesCount / 2 + 1);
  } else if (s.BFramesReference != 0) {
    vui.max_num_reorder_frames = static_cast<uint32_t>(s.BFramesCount);
  } else {
    vui.max_num_reorder_frames = s.BFramesCount > 0 ? 1 : 0;
  }
  // max_num_reorder_frames may not exceed max_dec_frame_buffering (E.2.1); the buffer must hold every
  // picture waiting for output, so it grows to the reorder depth.
  vui.max_dec_frame_buffering = std::min(std::max(sps.max_num_ref_frames, vui.max_num_reorder_frames), 16u);

  // 15. Format, depths, scaling matrices.
  sps.chroma_format_idc = static_cast<uint32_t>(c);
  sps.separate_colour_plane_flag = 0;
  sps.bit_depth_luma_minus8 = static_cast<uint32_t>(s.BitDepthLuma - 8);
  sps.bit_depth_chroma_minus8 = static_cast<uint32_t>(s.BitDepthChroma - 8);
  sps.qpprime_y_zero_transform_bypass_flag = s.LosslessCompression != 0;
  sps.seq_scaling_matrix_present_flag = s.UseScalingMatrix != 0;
  // The lists are stored here in any case; BuildPpsList copies them from this record for the
  // formats that send them in the PPS.
  for (int i = 0; i < kScalingList4x4Count; ++i) {
    for (int j = 0; j < 16; ++j) sps.ScalingList4x4[i][j] = s.scalingLists.CustomScalingList4x4[i][j];
  }
  for (int i = 0; i < kScalingList8x8Count; ++i) {
    for (int j = 0; j < 64; ++j) sps.ScalingList8x8[i][j] = s.scalingLists.CustomScalingList8x8[i][j];
  }
  if (sps.seq_scaling_matrix_present_flag) {
    for (int i = 0; i < kScalingListCount; ++i) {
      const uint32_t present = s.scalingLists.CustomScalingListFlags[i] != 0;
      // The first entry decides: a list sent with 0 at its start selects the default matrix. The
      // 8x8 lists follow the six 4x4 lists in the common numbering.
      const int16_t first =
          i < kScalingList4x4Count ? sps.ScalingList4x4[i][0] : sps.ScalingList8x8[i - 6][0];
      sps.seq_scaling_list_present_flag[i] = present;
      sps.UseDefaultScalingMatrixFlag[i] = present && first == 0;
    }
  }
}

// Takes the id from the SPS record, so BuildSps comes first. Without an auxiliary format the alpha
// fields stay at 0.
void CAVCState::BuildSpsExtension() {
  const WorkingSettings& s = settings_;
  spsExtension_ = SpsExtensionRecord{};
  spsExtension_.seq_parameter_set_id = sps_.seq_parameter_set_id;
  spsExtension_.aux_format_idc = s.AuxFormatIdc;
  if (s.AuxFormatIdc > 0) {
    spsExtension_.bit_depth_aux_minus8 = static_cast<uint32_t>(s.BitDepthAux - 8);
    spsExtension_.alpha_incr_flag = static_cast<uint32_t>(s.AlphaIncrFlag);
    spsExtension_.alpha_opaque_value = static_cast<uint32_t>(s.AlphaOpaqueValue);
    spsExtension_.alpha_transparent_value = static_cast<uint32_t>(s.AlphaTransparentValue);
  }
  spsExtension_.additional_extension_flag = 0;
}

// The records were constructed in blocks of the session's allocator, so each is destroyed and then
// given back there. The link is read first, as it is gone afterwards. The list ends up empty,
// which makes a second call harmless.
void CAVCState::FreePpsList() {
  PpsRecord* pps = ppsList_;
  while (pps != nullptr) {
    PpsRecord* next = pps->next;
    std::destroy_at(pps);
    Free(pps);
    pps = next;
  }
  ppsList_ = nullptr;
}

int32_t CAVCState::ppsCount() const {
  int32_t n = 0;
  for (const PpsRecord* pps = ppsList_; pps != nullptr; pps = pps->next) ++n;
  return n;
}

// Replaces the list from settings_ and the SPS record. Returns 0, or 2 when an allocation fails;
// the records made so far then remain linked and go with the next FreePpsList.
int CAVCState::BuildPpsList() {
  FreePpsList();
  const WorkingSettings& s = settings_;
  const int32_t count = IsFourPpsFormat(s.VideoType) ? 4 : 1;
  const int32_t f = sps_.fieldPictures != 0 ? 1 : 0;
  const bool scalingInPps = IsFourPpsFormat(s.VideoType) || InRange(s.VideoType, 83, 86) ||
                            InRange(s.VideoType, 93, 95) || s.VideoType == 131;
  // Points at the link to fill next, so records are appended and the list runs in the order of
  // their ids.
  PpsRecord** tail = &ppsList_;
  for (int32_t i = 0; i < count; ++i) {
    void* block = AllocateZeroed(sizeof(PpsRecord));
    if (block == nullptr) return 2;
    PpsRecord* pps = ::new (block) PpsRecord{};
    *tail = pps;
    tail = &pps->next;

    pps->inUse = 1;
    pps->pic_parameter_set_id = static_cast<uint32_t>(i);
    pps->seq_parameter_set_id = sps_.seq_parameter_set_id;
    pps->entropy_coding_mode_flag = s.EntropyMode == 1;
    pps->bottom_field_pic_order_in_frame_present_flag = s.bottomFieldPicOrder != 0;
    // Field lists stop at kMaxFieldListEntries; frame lists hold at most 16 frames anyway.
    const int32_t cap = f ? kMaxFieldListEntries : kMaxListEntries;
    // Field coding can address each field of a reference frame, which doubles the entries: four
    // frames give an index of 3 for frames and 7 for fields. With no references the clamp keeps
    // the value at 0.
    int32_t l0 = std::clamp((s.motion.NumRefFrames << f) - 1, 0, cap - 1);
    // A negative limit means that the host set none.
    if (s.motion.maxL0ActiveMinus1 >= 0) l0 = std::min(l0, s.motion.maxL0ActiveMinus1);
    const int32_t r1 = s.BFramesCount >= 1 ? s.motion.NumRefFrames : 0;
    int32_t l1 = std::clamp((r1 << f) - 1, 0, cap - 1);
    if (s.motion.maxL1ActiveMinus1 >= 0) l1 = std::min(l1, s.motion.maxL1ActiveMinus1);
    pps->num_ref_idx_l0_default_active_minus1 = static_cast<uint32_t>(l0);
    pps->num_ref_idx_l1_default_active_minus1 = static_cast<uint32_t>(l1);
    pps->weighted_pred_flag = s.motion.WeightedPred != 0 || s.motion.WeightedBiPred != 0;
    pps->weighted_bipred_idc = s.motion.WeightedBiPred != 0 ? 1 : 0;
    pps->pic_init_qp_minus26 = s.picInitQpMinus26;
    pps->pic_init_qs_minus26 = s.picInitQsMinus26;
    pps->chroma_qp_index_offset = s.rc.CbOffset;
    // Below the High profile the PPS has no second offset and a decoder uses the first for both
    // planes, so the record has to say the same.
    pps->second_chroma_qp_index_offset = sps_.profile_idc >= 100 ? s.rc.CrOffset : s.rc.CbOffset;
    pps->deblocking_filter_control_present_flag = 1;
    pps->constrained_intra_pred_flag = s.constrainedIntraPred != 0;
    pps->redundant_pic_cnt_present_flag = 0;
    pps->transform_8x8_mode_flag = s.TransformType != 0;
    pps->pic_scaling_matrix_present_flag = 0;
    if (scalingInPps && s.UseScalingMatrix != 0) {
      pps->pic_scaling_matrix_present_flag = 1;
      std::memcpy(pps->ScalingList4x4, sps_.ScalingList4x4, sizeof(pps->ScalingList4x4));
      std::memcpy(pps->ScalingList8x8, sps_.ScalingList8x8, sizeof(pps->ScalingList8x8));
      for (int k = 0; k < kScalingListCount; ++k) {
        const uint32_t present = s.scalingLists.CustomScalingListFlags[k] != 0;
        const int16_t first =
            k < kScalingList4x4Count ? pps->ScalingList4x4[k][0] : pps->ScalingList8x8[k - 6][0];
        pps->pic_scaling_list_present_flag[k] = present;
        // The lists move into the PPS, so their flags in the SPS record are cleared. This changes
        // sps_ after BuildSps, so the SPS may only be written once the PPS list is built.
        sps_.seq_scaling_list_present_flag[k] = 0;
        pps->UseDefaultScalingMatrixFlag[k] = present && first == 0;
      }
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// Sequence context

namespace {

// L[q] of the rate lambda: 100 up to QP 12, then 100 x 2^((q - 12) / 3) rounded.
constexpr uint32_t kLambdaBase[kQpCount] = {
    100,   100,   100,   100,    100,    100,    100,    100,    100,    100,    100,    100,    100,
    126,   159,   200,   252,    317,    400,    504,    635,    800,    1008,   1270,   1600,   2016,
    2540,  3200,  4032,  5080,   6400,   8063,   10159,  12800,  16127,  20319,  25600,  32254,  40637,
    51200, 64508, 81275, 102400, 129016, 162550, 204800, 258032, 325100, 409600, 516064, 650199, 819200};

// Length of the signed Exp-Golomb code: 1 bit for 0, 3 for 1 and -1, 7 for 5. The magnitude is
// formed in unsigned arithmetic, so the smallest integer has one as well.
uint8_t SignedCodeLength(int32_t v) {
  if (v == 0) return 1;
  const uint32_t magnitude = v > 0 ? static_cast<uint32_t>(v) : 0u - static_cast<uint32_t>(v);
  return static_cast<uint8_t>(2 * (BitLength(magnitude) - 1) + 3);
}

}  // namespace

// The context points at members of this object, so it must not outlive it, and later setting
// changes show through. The tables are computed once, from the settings as they are now. Returns 0
// or the code of a failed allocation step, with nothing left allocated by the table step.
int CAVCState::BuildSequenceContext(SequenceContext* context) {
  context->settings = &settings_;
  context->format = &format_;
  context->sps = &sps_;
  context->spsExtension = &spsExtension_;
  context->lumaGeometry = &luma_;
  context->chromaGeometry = &chroma_;
  context->mbGeometry = &mbGeometry_;
  context->allocate = allocFn();
  context->release = freeFn();

  const int32_t mvResult =
      BuildMvCostTables(&context->motionSearch, luma_, kMvRange, settings_.motion.SearchMode, allocFn());
  if (mvResult != 0) return mvResult;

  // The product needs 64 bits: 819200 x 10880 is above 2^32. For 8-bit luma the results run from
  // 10 at the lowest QPs to 89128 at QP 51; higher bit depths get ten times the factor.
  const uint64_t m = settings_.BitDepthLuma == 8 ? 1088 : 10880;
  for (int q = 0; q < kQpCount; ++q) context->lambda[q] = static_cast<uint32_t>(kLambdaBase[q] * m / 10000);

  const int32_t b = static_cast<int32_t>(std::max(sps_.bit_depth_luma_minus8, sps_.bit_depth_chroma_minus8));
  // Half the table's range grows with the larger bit depth: 32768 for 8 bits, so 65537 bytes, and
  // 131072 for 10 bits.
  const int32_t n = 1 << (b + 15);
  uint8_t* table = static_cast<uint8_t*>(Allocate(static_cast<size_t>(2 * n + 1)));
  if (table == nullptr) {
    // The vector tables were made first and have to be released before leaving.
    FreeMvCostTables(&context->motionSearch, freeFn());
    return 2;
  }
  // Points into the middle of the block so that signed levels index it directly.
  // ReleaseSequenceContext has to go back from here to the block's start.
  uint8_t* centre = table + n;
  // Twice the code length plus 1: a level of 1 costs 7, a level of 5 costs 15. At 10 bits the
  // largest entry is 71, which still fits a byte.
  for (int32_t v = -(n - 1); v <= n - 1; ++v) centre[v] = static_cast<uint8_t>(2 * SignedCodeLength(v) + 1);
  // Replaces the 3 that the loop wrote for level 0.
  centre[0] = 1;
  // The loop stops one short on each side; the end entries repeat their neighbours.
  centre[n] = centre[n - 1];
  centre[-n] = centre[-(n - 1)];
  context->levelCostTable = centre;
  context->levelCostHalfRange = n;
  levelCostHalfRange_ = n;

  const RateControlSettings& rc = settings_.rc;
  // Adaptive quantisation can be skipped only if every strength is 0. Negative strengths count as
  // masking too.
  bool noMasking = rc.MaskingStrengthLuma == 0 && rc.MaskingStrengthContr == 0 && rc.MaskingStrengthCplx == 0;
  for (int32_t strength : rc.maskingStrengthExtra) noMasking = noMasking && strength == 0;
  context->noAdaptiveQuant = noMasking ? 1 : 0;
  context->noRefreshOffset = (settings_.AIRMode == 0 || settings_.AIRQPOffset == 0) ? 1 : 0;
  return 0;
}

// Undoes the allocations of BuildSequenceContext with the same release function.
void CAVCState::ReleaseSequenceContext(SequenceContext* context) {
  FreeMvCostTables(&context->motionSearch, freeFn());
  if (context->levelCostTable != nullptr) {
    // The stored pointer is the table's centre, so the half range leads back to the allocated
    // start. Both fields are reset together, as one is useless without the other.
    Free(const_cast<uint8_t*>(context->levelCostTable - context->levelCostHalfRange));
    context->levelCostTable = nullptr;
    context->levelCostHalfRange = 0;
  }
}

}  // namespace tvh
