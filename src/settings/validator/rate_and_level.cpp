// The last two check groups: rates and CPB size the HRD syntax can carry, with a CPB that holds four
// frames; and the level limits of H.264 Table A-1, enforced for the record's level or derived from it.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "h264/level_limits.h"
#include "model/fixed_sei_layout.h"
#include "settings/coarsest_coding.h"
#include "settings/validator/checks.h"

namespace tvh::settings {
namespace {

constexpr int kRateShift = 6;  // bit_rate_value_minus1 is in units of 2^(6 + bit_rate_scale)
constexpr int kCpbShift = 4;   // cpb_size_value_minus1 in units of 2^(4 + cpb_size_scale)
constexpr int64_t kMaxCpbBits = 1000000000;

int64_t RepresentableAt(int64_t value, int base, int scale) {
  const int shift = std::clamp(base + scale, 0, 62);
  return std::max<int64_t>(value >> shift, 1) << shift;
}

int AutomaticScale(int64_t value, int base) {
  return ScaleShiftForBits(value, base);
}

// The scale for a value: the given one, or the automatic one lowered while the value stays exact, down to
// `lowestScale`. Returns the value as the HRD can carry it at that scale.
int64_t FitScale(int64_t value, int base, int givenScale, int* scaleOut, int lowestScale = 0) {
  int s = givenScale != 0 ? givenScale : AutomaticScale(value, base);
  if (RepresentableAt(value, base, s) == value) {
    *scaleOut = s;
    return value;
  }
  if (givenScale == 0) {
    for (int j = s - 1; j >= lowestScale; --j) {
      if (RepresentableAt(value, base, j) == value) {
        *scaleOut = j;
        return value;
      }
    }
  }
  *scaleOut = s;
  return RepresentableAt(value, base, s);
}

int64_t CpbBits(const EncoderSettings& s) {
  if (s.vbv_buffer_units == 0)
    return std::min<int64_t>(static_cast<int64_t>(s.bit_rate_buffer_size) * 8, kMaxCpbBits);
  return s.bit_rate_buffer_size;
}

// The smallest rate the HRD parameters carry at or above `minimum` at the given scale.
int64_t CarriedRateAtLeast(int64_t minimum, int scale) {
  const int shift = kRateShift + scale;
  return std::min<int64_t>(((minimum + (int64_t{1} << shift) - 1) >> shift) << shift, INT32_MAX);
}

// A raised maximum rate takes the average rate along where the two are one.
void RaiseMaxRate(EncoderSettings& s, int64_t rate) {
  if (s.bit_rate == s.max_bit_rate || s.bit_rate_mode == TV_RATE_CBR) s.bit_rate = static_cast<int32_t>(rate);
  s.max_bit_rate = static_cast<int32_t>(rate);
}

// The bytes of a format's fixed SEI units in every frame; 0 for other formats.
int64_t FixedSeiBytesPerFrame(const EncoderSettings& s) {
  const bool seiWritten = s.stream_type == 1 || s.stream_type == 2;
  if (!seiWritten || FixedSeiFamilyOf(s.video_type) == FixedSeiFamily::kNone) return 0;
  const int32_t lineAlign = s.interlace_mode != TV_PICTURE_PROGRESSIVE ? 32 : 16;
  const bool lines720 = (s.def_vertical_size + lineAlign - 1) / lineAlign * lineAlign == 720;
  return FixedSeiLayoutOf(s.video_type, s.chroma_format == TV_CHROMA_420, lines720).BytesPerFrame();
}

// A format with a fixed SEI layout writes its user data units into every frame, whatever the host puts
// in them. A maximum rate that barely carries them leaves the pictures next to nothing, and the buffer
// model breaks whatever the QP; the units may take at most half of the rate, which is raised to that.
void CheckFixedSeiRate(Reporter& report, EncoderSettings& s) {
  const int64_t bytes = FixedSeiBytesPerFrame(s);
  if (bytes == 0) return;
  // A copy: the record is 4-byte packed, so its rate may stand where no reference to a double may bind.
  const double frameRate = s.frame_rate;
  const int64_t minimum = static_cast<int64_t>(std::ceil(2 * 8.0 * bytes * std::max(frameRate, 0.0)));
  if (s.max_bit_rate >= minimum) return;
  const int64_t carried = CarriedRateAtLeast(minimum, s.bit_rate_scale);
  report.Error(
      Mute::kMuted,
      "Encoder restriction E%d(incorrect value %d): max_bit_rate must carry twice the %d bytes of SEI "
      "units that every frame of this format holds (%lld bit/s)%s",
      165, s.max_bit_rate, static_cast<int>(bytes), static_cast<long long>(carried),
      report.End(". Adjusted."));
  if (report.adjust()) RaiseMaxRate(s, carried);
}

// The least a buffer model has to carry. When a picture is too large at every QP, the rate control's last
// resort codes an I picture at QP 51 and accepts it whatever its size, and a P or B picture as all skips;
// no control spends less than that. Measured through that last resort on a noisy texture in a fast pan
// (uniform noise of 40 steps of an 8-bit sample, scaled to the bit depth), over frames, fields and MBAFF,
// CAVLC and CABAC: the I picture of 8-bit 4:2:0 took at most 33 bits per macroblock with Intra_16x16
// allowed (48 at twice that noise), 58 with Intra_4x4 alone; 4:2:2 and 10 bits took at most 66 with
// every intra mode and 88 with Intra_4x4 alone (10-bit 4:2:2 fields). A skipped picture took 0.12 bits
// per macroblock and some 15 bytes per slice beside its access unit's other units. The bounds keep a
// margin of 1.5 to 2 on the worst of those. Full-range random noise (some 450 bits per macroblock at 8
// bits) is beyond them, and so are user data that the host adds, slices that max_slice_size splits, and
// I pictures that come sooner than the intra period (scene cuts, picture-type requests, chapter points).
int64_t CoarsestIntraBitsPerMb(const EncoderSettings& s) {
  const bool eightBit420 =
      s.bit_depth_luma == 8 && s.bit_depth_chroma == 8 && s.chroma_format == TV_CHROMA_420;
  return eightBit420 && s.enable_intra_big != 0 ? 64 : 128;
}

// With aux_format_idc above 0 each picture carries an auxiliary picture of 8-bit luma alone, at the
// primary's QP and slice types, all skips where the primary is. Measured through the same last resort on
// an alpha plane of the noisy texture above, over frames, fields and MBAFF, CAVLC and CABAC: at most 22
// bits per macroblock with Intra_16x16 allowed (32 at twice the noise) and 41 with Intra_4x4 alone (50).
// Full-range random alpha (some 100 to 135 bits) is beyond the bounds.
int64_t CoarsestAuxiliaryBitsPerMb(const EncoderSettings& s) {
  if (s.aux_format_idc <= 0) return 0;
  return s.enable_intra_big != 0 ? 64 : 96;
}

// The intra refresh band keeps its QP within min_quant..max_quant and takes its offset even in the
// coarsest I picture. Below QP 51 its macroblocks are bounded by five quarters of their raw size: at QP 0
// a band of the texture above took 2693 bits per macroblock of 3072 raw (8-bit 4:2:0), at QP 30 907.
int64_t FinerBandMbs(const EncoderSettings& s, int64_t rows, int64_t widthMbs) {
  if (s.air_mode <= 0 || std::min(51 + std::min(s.air_qp_offset, 0), s.max_quant) >= 51) return 0;
  const int64_t scale = rows <= 44 ? 1 : 2;
  int64_t bandRows = s.air_mode * scale;
  if (s.air_mode == 4) {
    const int64_t period = s.air_split_frequency != 0 ? s.air_split_frequency : (rows <= 44 ? 4 : 6);
    bandRows = (rows + period - 1) / period;
  }
  return std::min(bandRows, rows) * widthMbs;
}

// The bits of a macroblock's samples, as I_PCM carries them.
int64_t RawMbBits(const EncoderSettings& s) {
  const int64_t chromaSamples = s.chroma_format == TV_CHROMA_422   ? 128
                                : s.chroma_format == TV_CHROMA_444 ? 256
                                                                   : 64;
  return 256 * s.bit_depth_luma + 2 * chromaSamples * s.bit_depth_chroma;
}

// A skipped picture: a bit per four macroblocks, and each slice's NAL unit and header.
constexpr int64_t kSkippedMbsPerBit = 4;
constexpr int64_t kSliceUnitBytes = 32;
// Parameter sets, buffering period, picture timing and the stream's other SEI units of one access unit,
// beside a format's fixed SEI units: measured at most 290 bytes with an I picture, 90 without, over
// every preset.
constexpr int64_t kIntraAccessUnitBytes = 640;
constexpr int64_t kInterAccessUnitBytes = 128;
// The intra period that the rate control plans with when the stream has none.
constexpr int64_t kUnboundedIntraPeriod = 301;

struct CoarsestCoding {
  int64_t intraAccessUnit;  // the largest access unit: a frame or field coded as I
  int64_t intraPicture;     // its I picture without the format's fixed SEI units
  int64_t skippedPicture;   // a frame or field coded as all skips
  int64_t fixedSei;         // a frame's fixed SEI units
  int64_t pictures;         // per frame
  int64_t period;           // the intra period, frames

  // The bits of `frames` frames from an I frame up to the next: the I frame and the skipped frames.
  int64_t PeriodBits(int64_t frames) const {
    // The second field of an I frame is a P field, unless every picture is intra.
    const int64_t intraFrame =
        intraPicture + (pictures - 1) * (frames == 1 ? intraPicture : skippedPicture) + fixedSei;
    return intraFrame + (frames - 1) * (pictures * skippedPicture + fixedSei);
  }
  // The least peak rate that carries an I frame every `frames` frames.
  int64_t RateFor(int64_t frames, double frameRate) const {
    return static_cast<int64_t>(
        std::ceil(static_cast<double>(PeriodBits(frames)) * std::max(frameRate, 0.0) / frames));
  }
};

CoarsestCoding CoarsestCodingOf(const EncoderSettings& s) {
  const int progressive = s.interlace_mode == kProgressive ? 1 : 0;
  const int64_t pictures = s.interlace_mode == TV_PICTURE_INTERLACED ? 2 : 1;  // per frame
  const int64_t mbs =
      h264::FrameSizeInMbs(s.def_horizontal_size, s.def_vertical_size, progressive) / pictures;
  const int64_t slices = std::max(s.slice_arg, 1);
  const int64_t fixedSei = 8 * FixedSeiBytesPerFrame(s);
  const int64_t widthMbs = h264::WidthInMbs(s.def_horizontal_size);
  const int64_t band = FinerBandMbs(s, mbs / std::max<int64_t>(widthMbs, 1), widthMbs);
  // The auxiliary picture's slices follow the primary's, as many of them.
  const int64_t layers = s.aux_format_idc > 0 ? 2 : 1;
  // A format that pads its parameter sets to a fixed area does so in each picture that carries the PPS:
  // an I picture, and with write_pic_par_set 2 every picture, skipped ones too.
  const int64_t headerArea = s.stream_type > 1 ? 8 * int64_t{HeaderAreaBytesOf(s.video_type)} : 0;
  const int64_t intra = (mbs - band) * CoarsestIntraBitsPerMb(s) + band * RawMbBits(s) * 5 / 4 +
                        mbs * CoarsestAuxiliaryBitsPerMb(s) +
                        8 * (kIntraAccessUnitBytes + layers * slices * kSliceUnitBytes) + headerArea;
  const int64_t skipped = layers * ((mbs + kSkippedMbsPerBit - 1) / kSkippedMbsPerBit) +
                          8 * (kInterAccessUnitBytes + layers * slices * kSliceUnitBytes) +
                          (s.write_pic_par_set == 2 ? headerArea : 0);
  CoarsestCoding c;
  c.period = s.idr_interval >= 1 ? s.idr_interval : kUnboundedIntraPeriod;
  c.intraAccessUnit = intra + fixedSei;
  c.intraPicture = intra;
  c.skippedPicture = skipped;
  c.fixedSei = fixedSei;
  c.pictures = pictures;
  return c;
}

// The peak rate carries an intra period at the coarsest coding; the CPB holds its I picture (below).
void CheckCoarsestRate(Reporter& report, EncoderSettings& s, const CoarsestCoding& coarsest) {
  const int64_t minimum = coarsest.RateFor(coarsest.period, s.frame_rate);
  if (s.max_bit_rate >= minimum) return;
  const int64_t carried = CarriedRateAtLeast(minimum, s.bit_rate_scale);
  report.Error(
      Mute::kMuted,
      "Encoder restriction E%d(incorrect value %d): max_bit_rate must carry an I picture of %dx%d at "
      "its coarsest coding every %d frames and the skipped pictures between them (%lld bit/s)%s",
      168, s.max_bit_rate, s.def_horizontal_size, s.def_vertical_size, static_cast<int>(coarsest.period),
      static_cast<long long>(carried), report.End(". Adjusted."));
  if (report.adjust()) RaiseMaxRate(s, carried);
}

// Scene detection puts an I picture at a cut once min_idr_interval frames have passed since the last I
// picture. Cuts closer than the peak rate carries an I picture at its coarsest coding are coded as inter
// pictures: the smallest distance is raised to what the rate carries.
int32_t SceneCutDistance(const EncoderSettings& s, const CoarsestCoding& coarsest) {
  if (s.vcsd_mode == 0 || s.min_idr_interval >= coarsest.period) return s.min_idr_interval;
  int64_t frames = std::max(s.min_idr_interval, 1);
  while (frames < coarsest.period && coarsest.RateFor(frames, s.frame_rate) > s.max_bit_rate) ++frames;
  return static_cast<int32_t>(frames);
}

void CheckSceneCutDistance(Reporter& report, EncoderSettings& s, const CoarsestCoding& coarsest) {
  const int32_t frames = SceneCutDistance(s, coarsest);
  if (frames == s.min_idr_interval) return;
  report.Notice(
      "min_idr_interval was raised to %d: max_bit_rate carries an I picture at a scene cut at its "
      "coarsest coding no sooner.",
      frames);
  s.min_idr_interval = frames;
}

// The least CPB that the check accepts: four frames at the peak, as the HRD parameters carry them. A
// buffer raised to it takes its scale, where 0 is the automatic one: the parameter sets keep 16
// significant bits and round down at it, so four frames exact only at scale 0 are signalled at the
// automatic scale, as they round there.
int64_t FourFrameCpb(const EncoderSettings& s, int* scale) {
  return FitScale(FrameBitsAtPeakOf(s) * 4, kCpbShift, 0, scale, 1);
}

}  // namespace

int32_t SceneCutDistanceOf(const EncoderSettings& s) {
  return SceneCutDistance(s, CoarsestCodingOf(s));
}

int32_t CarriedIntraPeriodOf(const EncoderSettings& s) {
  if (s.idr_interval < 1) return s.idr_interval;
  const CoarsestCoding coarsest = CoarsestCodingOf(s);
  for (int64_t frames = s.idr_interval; frames < kUnboundedIntraPeriod; ++frames) {
    if (coarsest.RateFor(frames, s.frame_rate) <= s.max_bit_rate) return static_cast<int32_t>(frames);
  }
  // A rate that carries no period the setting takes may still carry the one planned without a period.
  if (coarsest.RateFor(kUnboundedIntraPeriod, s.frame_rate) <= s.max_bit_rate) return 0;
  return s.idr_interval;
}

double CarriedFrameRateOf(const EncoderSettings& s) {
  const CoarsestCoding c = CoarsestCodingOf(s);
  return static_cast<double>(s.max_bit_rate) * static_cast<double>(c.period) /
         static_cast<double>(std::max<int64_t>(c.PeriodBits(c.period), 1));
}

int64_t FrameBitsAtPeakOf(const EncoderSettings& s) {
  const int64_t units = static_cast<int32_t>(s.num_units_in_tick);
  const int64_t timeScale = std::max<int64_t>(static_cast<int32_t>(s.time_scale), 1);
  return units * s.max_bit_rate / timeScale;
}

int64_t FourFrameCpbBitsOf(const EncoderSettings& s) {
  int scale = 0;
  return FourFrameCpb(s, &scale);
}

CoarsestPictureBits CoarsestPictureBitsOf(const EncoderSettings& s) {
  const CoarsestCoding c = CoarsestCodingOf(s);
  // A frame's fixed SEI units go with its first picture, which may be a skipped one.
  return {c.intraAccessUnit, c.skippedPicture + c.fixedSei};
}

void CheckBitrate(Presets& preset, EncoderSettings& s) {
  if (s.bit_rate_mode == TV_RATE_CONST_QP || s.bit_rate_mode == TV_RATE_INTRA || s.hrd_maintain == 0) return;
  Reporter& report = preset.report();

  int rateScale = 0;
  const int64_t maxRate = FitScale(s.max_bit_rate, kRateShift, s.bit_rate_scale, &rateScale);
  s.bit_rate_scale = rateScale;
  if (maxRate != s.max_bit_rate) {
    const bool both = s.bit_rate == s.max_bit_rate;
    report.Info("%s was scaled to %d in order to write value in a stream.",
                both ? "Bitrate and max bitrate" : "Max bitrate", static_cast<int>(maxRate));
    if (both) s.bit_rate = static_cast<int32_t>(maxRate);
    s.max_bit_rate = static_cast<int32_t>(maxRate);
  }

  CheckFixedSeiRate(report, s);
  const CoarsestCoding coarsest = CoarsestCodingOf(s);
  CheckCoarsestRate(report, s, coarsest);
  CheckSceneCutDistance(report, s, coarsest);

  int64_t cpb = CpbBits(s);
  const int64_t units = static_cast<int32_t>(s.num_units_in_tick);
  const int64_t timeScale = std::max<int64_t>(static_cast<int32_t>(s.time_scale), 1);
  const int64_t frameBits = FrameBitsAtPeakOf(s);
  int minimumScale = 0;
  const int64_t minimum = FourFrameCpb(s, &minimumScale);
  if (cpb >= minimum) {
    int cpbScale = 0;
    const int64_t fitted = FitScale(cpb, kCpbShift, s.cpb_size_scale, &cpbScale);
    s.cpb_size_scale = cpbScale;
    if (fitted != cpb) {
      cpb = fitted;
      report.Info("CPB size was adjusted to %d bits.", static_cast<int>(cpb));
    }
  } else {
    report.Error(
        Mute::kMuted,
        "Encoder restriction E%d(incorrect value %lld bits): illegal bit rate, frame rate and CPB size "
        "combination. CPB should be able to hold at least 4 frames (%lld bits)%s",
        18, static_cast<long long>(cpb), static_cast<long long>(minimum),
        report.End(". CPB size value is adjusted."));
    if (report.adjust()) cpb = minimum;
    s.cpb_size_scale = minimumScale;
  }
  if (cpb < coarsest.intraAccessUnit) {
    // The smallest size the HRD parameters carry at or above the I picture.
    const int scale = AutomaticScale(coarsest.intraAccessUnit, kCpbShift);
    const int shift = kCpbShift + scale;
    const int64_t held = ((coarsest.intraAccessUnit + (int64_t{1} << shift) - 1) >> shift) << shift;
    report.Error(
        Mute::kMuted,
        "Encoder restriction E%d(incorrect value %lld bits): CPB should be able to hold an I picture "
        "of %dx%d at its coarsest coding (%lld bits)%s",
        168, static_cast<long long>(cpb), s.def_horizontal_size, s.def_vertical_size,
        static_cast<long long>(held), report.End(". CPB size value is adjusted."));
    if (report.adjust()) {
      cpb = held;
      s.cpb_size_scale = scale;
    }
  }

  // The first access unit must be in the buffer by its removal time (C.1.2), so the initial fullness
  // holds at least one frame period at the maximum rate. In percent and in bits the field is the part of
  // the buffer left empty; in 90 kHz ticks it is the initial removal delay itself.
  int64_t limit;           // the largest value of either fullness field
  int64_t mostEmpty = -1;  // percent and bits: the largest initial value that leaves a frame's bits
  int64_t leastDelay = 0;  // ticks: the smallest initial value
  const char* unitWord;
  if (s.vbv_buffer_units == 0) {
    s.bit_rate_buffer_size = static_cast<int32_t>(cpb / 8);
    limit = 100;
    mostEmpty = 100 - (100 * frameBits + cpb - 1) / std::max<int64_t>(cpb, 1);
    unitWord = "percent";
  } else {
    s.bit_rate_buffer_size = static_cast<int32_t>(std::min<int64_t>(cpb, 0x7fffffff));
    if (s.vbv_buffer_units == 1) {
      limit = cpb;
      mostEmpty = cpb - frameBits;
      unitWord = "bits";
    } else {
      limit = static_cast<int64_t>(static_cast<double>(cpb) * 90000.0 / std::max(s.max_bit_rate, 1) + 0.5);
      leastDelay = (90000 * units + timeScale - 1) / timeScale;
      unitWord = "(90kHz)";
    }
  }
  limit = std::min<int64_t>(limit, 0x7fffffff);
  if (s.vbv_buffer_fullness < leastDelay && leastDelay <= limit) {
    report.Error(
        Mute::kMuted,
        "General restriction E%d(incorrect value %d): initial buffer fullness must be at least %d %s "
        "to hold the first picture%s",
        30, s.vbv_buffer_fullness, static_cast<int>(leastDelay), unitWord, report.End(". Adjusted"));
    if (report.adjust()) s.vbv_buffer_fullness = static_cast<int32_t>(leastDelay);
  }
  // A buffer too small for one frame is an error of its own, above.
  const int64_t initialLimit = mostEmpty >= 0 ? std::min(limit, mostEmpty) : limit;
  if (s.vbv_buffer_fullness > initialLimit) {
    report.Error(
        Mute::kMuted,
        "General restriction E%d(incorrect value %d): initial buffer fullness must be less than %d %s%s", 30,
        s.vbv_buffer_fullness, static_cast<int>(initialLimit), unitWord, report.End(". Adjusted"));
    if (report.adjust()) s.vbv_buffer_fullness = static_cast<int32_t>(initialLimit);
  }
  if (s.vbv_buffer_fullness_trg > limit) {
    report.Error(
        Mute::kMuted,
        "General restriction E%d(incorrect value %d): target buffer fullness must be less than %d %s%s", 31,
        s.vbv_buffer_fullness_trg, static_cast<int>(limit), unitWord, report.End(". Adjusted"));
    if (report.adjust()) s.vbv_buffer_fullness_trg = static_cast<int32_t>(limit);
  }
}

namespace {

constexpr int32_t kLargestFrame = 0x100000;  // macroblocks the encoder can hold

struct Limit {
  int number;
  const char* name;
  const char* unit;
};

constexpr Limit kMbRate{1, "macroblock processing rate", "macroblocks/s"};
constexpr Limit kFrameSize{2, "frame_size", "macroblocks"};
constexpr Limit kDpbFrames{3, "decoded picture buffer", "frames"};
constexpr Limit kDpbPictures{3, "decoded picture buffer", "pictures"};
constexpr Limit kBitRate{4, "max_bit_rate", "bits"};
constexpr Limit kCpbSize{5, "bit_rate_buffer_size", "bits"};
constexpr Limit kSearchRange{6, "search_range", "pixels"};

// The level derivation: a running level that grows with each limit considered.
class LevelDerivation {
 public:
  LevelDerivation(Reporter& report, const EncoderSettings& s) : report_(report), s_(s) {}

  void Start(int level) { level_ = level; }
  int level() const { return level_; }

  void Raise(int needed, const Limit& limit, int64_t value) {
    if (h264::LevelRank(needed) > h264::LevelRank(level_)) level_ = needed;
    if (level_ == h264::kLevelIdUnlimited && s_.level_id != h264::kLevelIdUnlimited) {
      report_.Error(
          Mute::kMuted,
          "Level restriction L%d(incorrect value %d %s): %s value exceeds the highest level limit. Encoded "
          "stream won't be H.264/AVC Standard comformant.",
          limit.number, static_cast<int>(std::min<int64_t>(value, 0x7fffffff)), limit.unit, limit.name);
    } else if (h264::LevelRank(level_) > h264::LevelRank(s_.level_id)) {
      report_.Error(Mute::kMuted,
                    "Level restriction L%d(incorrect value %d): Level %.1f does not allow such a %s.",
                    limit.number, s_.level_id, s_.level_id / 10.0, limit.name);
    }
  }

 private:
  Reporter& report_;
  const EncoderSettings& s_;
  int level_ = 0;
};

int64_t MacroblockRate(int64_t frameSize, double frameRate) {
  return static_cast<int64_t>(std::min(static_cast<double>(frameSize) * frameRate + 0.5, 9.0e18));
}

void CheckLevelIdValue(Presets& preset, EncoderSettings& s, int level) {
  if (h264::LevelRank(s.level_id) == h264::LevelRank(level) && level != h264::kLevelIdUnlimited) return;
  preset.report().Notice("Level_id equal to %.1f will be written in a stream%s", level / 10.0,
                         level == h264::kLevelIdUnlimited ? ". Stream will be non-compliant" : ".");
  s.level_id = level;
}

int DeriveLevel(Presets& preset, EncoderSettings& s) {
  Reporter& report = preset.report();
  const int progressive = s.interlace_mode == kProgressive ? 1 : 0;
  const int frameSize = h264::FrameSizeInMbs(s.def_horizontal_size, s.def_vertical_size, progressive);
  const int vcl = (s.vui_presentation & TV_VUI_VCL_HRD) != 0 ? 1 : 0;
  LevelDerivation level(report, s);
  bool shrink = false;

  if (frameSize > kLargestFrame) {
    report.Error(
        Mute::kMuted,
        "Level restriction L%d(incorrect value %d %s): Input encoded frame size doesn't fit internal encoder "
        "restrictions.",
        2, frameSize, "macroblocks");
    if (preset.cropGiven()) return kCannotAdjust;
    level.Start(h264::kLevelIdUnlimited);
    shrink = true;
  } else {
    // A.3.1: PicWidthInMbs and FrameHeightInMbs are each at most sqrt(8 x MaxFS).
    const int64_t widthMbs = h264::WidthInMbs(s.def_horizontal_size);
    const int64_t heightMbs = h264::HeightInMbs(s.def_vertical_size, progressive);
    const int64_t demand =
        std::max({int64_t{frameSize}, (widthMbs * widthMbs + 7) / 8, (heightMbs * heightMbs + 7) / 8});
    const int forSize = h264::GetLevelForFS(demand);
    level.Start(s.level_id == h264::kLevelIdUnlimited ? 0 : s.level_id);
    level.Raise(forSize, kFrameSize, frameSize);
  }

  const int64_t mbRate = MacroblockRate(frameSize, s.frame_rate);
  level.Raise(h264::GetLevelForMBPS(mbRate), kMbRate, mbRate);

  if (s.bit_rate_mode != TV_RATE_INTRA) {
    level.Raise(h264::GetLevelForVmvR(s.search_range), kSearchRange, s.search_range);
    // The level carries the rate the stream is coded at, also without the HRD.
    if (s.hrd_maintain != 0) {
      level.Raise(h264::GetLevelForBR(vcl, s.profile_id, s.max_bit_rate), kBitRate, s.max_bit_rate);
      const int64_t cpb = CpbBits(s);
      level.Raise(h264::GetLevelForCPB(vcl, s.profile_id, cpb), kCpbSize, cpb);
    } else if (s.bit_rate_mode != TV_RATE_CONST_QP) {
      level.Raise(h264::GetLevelForBR(vcl, s.profile_id, s.bit_rate), kBitRate, s.bit_rate);
    }
    const int64_t dpb = static_cast<int64_t>(s.num_reference_frames) * frameSize;
    const int32_t largestDpb = h264::GetMaxDpbMbs(h264::kLevelIdUnlimited);
    if (dpb <= largestDpb) {
      level.Raise(h264::GetLevelForDpbMbs(static_cast<uint32_t>(std::max<int64_t>(dpb, 0))), kDpbFrames, dpb);
    } else {
      const int frames = std::min(largestDpb / std::max(frameSize, 1), 16);
      report.Error(
          Mute::kMuted,
          "Level restriction L%d(incorrect value %d %s): Input DPB size doesn't fit internal encoder "
          "restrictions. Adjusted to %d.",
          3, static_cast<int>(std::min<int64_t>(dpb, 0x7fffffff)), "frames", frames);
      s.num_reference_frames = frames;
      level.Start(h264::kLevelIdUnlimited);
    }
  }

  if (shrink && report.adjust()) {
    ReduceResolutionToMbs(kLargestFrame, &s.def_horizontal_size, &s.def_vertical_size);
    report.Info("Resolution was reduced to %d x %d", s.def_horizontal_size, s.def_vertical_size);
  }
  CheckLevelIdValue(preset, s, level.level() == 0 ? 10 : level.level());
  if (s.bit_rate_mode != TV_RATE_INTRA && s.interlace_mode != kProgressive &&
      (h264::LevelRank(s.level_id) < h264::LevelRank(21) ||
       h264::LevelRank(s.level_id) > h264::LevelRank(41))) {
    report.Info("Picture mode was set to progressive due to level restrictions.");
    s.interlace_mode = kProgressive;
  }
  return report.errors() > 0 ? kAdjusted : kDone;
}

void ReportOverLimit(Reporter& report, const EncoderSettings& s, const Limit& limit, int64_t value,
                     int64_t maximum, const char* ending) {
  report.Error(
      Mute::kMuted,
      "Level restriction L%d(incorrect value %d): Level %.1f does not allow %s be greater than %d %s%s",
      limit.number, static_cast<int>(std::min<int64_t>(value, 0x7fffffff)), s.level_id / 10.0, limit.name,
      static_cast<int>(maximum), limit.unit, ending);
}

// The reduction rule rounds the width up, so a shrunk picture can still exceed the level; it then loses
// macroblock columns (and, at 16 pixels wide, macroblock-pair rows) until it fits.
void FitToLevel(EncoderSettings& s, int progressive, int32_t maxFs, int32_t maxMbps) {
  const auto fits = [&] {
    const int frameSize = h264::FrameSizeInMbs(s.def_horizontal_size, s.def_vertical_size, progressive);
    return frameSize <= maxFs && MacroblockRate(frameSize, s.frame_rate) <= maxMbps;
  };
  while (!fits()) {
    if (s.def_horizontal_size > 16) {
      s.def_horizontal_size -= 16;
    } else if (s.def_vertical_size > 32) {
      s.def_vertical_size -= 32;
    } else {
      break;
    }
  }
}

int EnforceLevel(Presets& preset, EncoderSettings& s) {
  Reporter& report = preset.report();
  const int progressive = s.interlace_mode == kProgressive ? 1 : 0;
  const bool shrinkable = report.adjust() && !preset.cropGiven() && !preset.fixedPictureSize();
  const char* sizeEnding = shrinkable ? ". Adjusted." : ".";
  // A picture over the level's size or rate that a crop rectangle or the preset's format keeps as it is
  // cannot be adjusted.
  bool leftOverLimit = false;
  bool shrunk = false;

  int frameSize = h264::FrameSizeInMbs(s.def_horizontal_size, s.def_vertical_size, progressive);
  const int32_t maxFs = h264::GetMaxFS(s.level_id);
  const int32_t maxMbps = h264::GetMaxMBPS(s.level_id);
  if (frameSize > maxFs) {
    ReportOverLimit(report, s, kFrameSize, frameSize, maxFs, sizeEnding);
    if (shrinkable) {
      ReduceResolutionToMbs(maxFs, &s.def_horizontal_size, &s.def_vertical_size);
      shrunk = true;
    } else {
      leftOverLimit = true;
    }
    frameSize = h264::FrameSizeInMbs(s.def_horizontal_size, s.def_vertical_size, progressive);
  }

  const int64_t mbRate = MacroblockRate(frameSize, s.frame_rate);
  if (mbRate > maxMbps) {
    ReportOverLimit(report, s, kMbRate, mbRate, maxMbps, sizeEnding);
    if (shrinkable) {
      const double frameRate = s.frame_rate;  // a copy, as the packed record's rate may be misaligned
      const int budget = static_cast<int>(std::max(maxMbps / std::max(frameRate, 0.01) + 0.5, 1.0));
      // Never larger than the size the first step allowed.
      ReduceResolutionToMbs(std::min(budget, maxFs), &s.def_horizontal_size, &s.def_vertical_size);
      shrunk = true;
    } else {
      leftOverLimit = true;
    }
  }
  if (shrunk) {
    FitToLevel(s, progressive, maxFs, maxMbps);
    frameSize = h264::FrameSizeInMbs(s.def_horizontal_size, s.def_vertical_size, progressive);
    // As after a derived level: fields need a level from 2.1 to 4.1.
    const int level = h264::GetLevelForFS(frameSize);
    if (s.interlace_mode != kProgressive && (level < 21 || level > 41)) {
      report.Info("Picture mode was set to progressive due to level restrictions.");
      s.interlace_mode = kProgressive;
    }
  }

  if (s.bit_rate_mode != TV_RATE_INTRA) {
    const char* ending = report.End();
    const int32_t maxRange = h264::GetMaxVmvR(s.level_id);
    if (s.search_range > maxRange) {
      ReportOverLimit(report, s, kSearchRange, s.search_range, maxRange, ending);
      if (report.adjust()) s.search_range = maxRange;
    }
    if (s.hrd_maintain != 0) {
      const int vcl = (s.vui_presentation & TV_VUI_VCL_HRD) != 0 ? 1 : 0;
      const int32_t maxRate = h264::GetMaxBR(vcl, s.profile_id, s.level_id);
      if (s.max_bit_rate > maxRate) {
        ReportOverLimit(report, s, kBitRate, s.max_bit_rate, maxRate, ending);
        if (report.adjust()) {
          s.max_bit_rate = maxRate;
          // The average rate cannot stay above the maximum.
          s.bit_rate = std::min(s.bit_rate, maxRate);
        }
      }
      int64_t cpb = CpbBits(s);
      const int32_t maxCpb = h264::GetMaxCPB(vcl, s.profile_id, s.level_id);
      if (cpb > maxCpb) {
        ReportOverLimit(report, s, kCpbSize, cpb, maxCpb, ending);
        if (report.adjust()) cpb = maxCpb;
      }
      s.bit_rate_buffer_size = static_cast<int32_t>(s.vbv_buffer_units == 0 ? cpb / 8 : cpb);
    }
    const int frames = std::min<int64_t>(16, h264::GetMaxDpbMbs(s.level_id) / std::max(frameSize, 1));
    if (s.num_reference_frames > frames) {
      ReportOverLimit(report, s, kDpbPictures, s.num_reference_frames, frames, ending);
      if (report.adjust()) s.num_reference_frames = frames;
    }
  }
  if (leftOverLimit && report.adjust()) return kCannotAdjust;
  return report.errors() > 0 ? kAdjusted : kDone;
}

}  // namespace

int CheckLevel(Presets& preset, EncoderSettings& settings) {
  return preset.levelAuto() ? DeriveLevel(preset, settings) : EnforceLevel(preset, settings);
}

}  // namespace tvh::settings
