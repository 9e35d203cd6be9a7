// Runs one settings case through the public functions and holds its stream to everything it promises:
// the session returns within a time bound (a hang fails the case instead of the test run), every call
// reports the truth, every frame put in decodes strictly to its reconstruction preview, at the size put
// in, and the stream keeps the buffer model that it signals.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "decoder_deviations.h"
#include "encoder/buffer_check.h"
#include "picture_timing_check.h"
#include "public_session.h"
#include "ratecontrol/intra_rc.h"
#include "settings/preset_registry.h"
#include "settings/presets/families.h"
#include "settings_sweep.h"
#include "side_record_check.h"
#include "support/decoder.h"
#include "support/host.h"
#include "support/picture.h"
#include "time_stamp_check.h"

namespace tvh::test {

struct CaseOutcome {
  enum Status { kPassed, kSkipped, kFailed };
  Status status = kPassed;
  std::string kind;                       // a short name of the failure, the same for faults of one kind
  std::string detail;                     // what exactly failed
  int frames = 0;                         // frames put in
  uint64_t streamHash = 0;                // of the whole stream, once the session is done
  std::vector<TimeStampInfo> timeStamps;  // of every unit, in coding order
  int64_t offsetFields = 0;               // by which timestamp_offset moves them
  int64_t frameTicks = 0;                 // a frame period at 27 MHz
  int32_t pulldown = 0;                   // the session's pulldown mode and timestamp_offset
  int32_t offsetFrames = 0;
  int32_t structure = 0;        // the picture structure that the settings check kept
  bool bPictures = false;       // the settings code B pictures
  size_t streamBytes = 0;       // of the whole stream, the host's prefix included
  int accessUnits = 0;          // of the stream
  double firstRemovalBits = 0;  // what the buffer delivers by the first removal (buffer_check.h)
  std::string frameFigures;     // bytes and luma PSNR of each frame shown, where asked for
  // Where FFmpeg decodes the stream otherwise than the standard in a way that is known and told apart
  // from a fault (decoder_deviations.h): what it found. The pictures are not compared beyond it.
  std::string decoderDeviation;
};

// The init options of a session (h264OutVideoInit), with the pointers they consume.
struct SessionInit {
  uint32_t options = 0;
  void** pointers = nullptr;
};

namespace case_runner_detail {

inline CaseOutcome Outcome(CaseOutcome::Status status, std::string kind, std::string detail) {
  CaseOutcome outcome;
  outcome.status = status;
  outcome.kind = std::move(kind);
  outcome.detail = std::move(detail);
  return outcome;
}

inline CaseOutcome Failure(std::string kind, std::string detail) {
  return Outcome(CaseOutcome::kFailed, std::move(kind), std::move(detail));
}

// Macroblocks that a case may code in all its frames, so that a case takes seconds at any picture size.
inline constexpr int kMacroblockBudget = 12000;

inline int FramesWithinBudget(const CaseSpec& c, const EncoderSettings& s) {
  const int mbs = ((s.def_horizontal_size + 15) / 16) * ((s.def_vertical_size + 15) / 16);
  return std::max(1, std::min(c.frames, kMacroblockBudget / std::max(mbs, 1)));
}

inline ClipSpec CaseClip(const CaseSpec& c, const EncoderSettings& s, int frames) {
  ClipSpec clip;
  clip.width = s.def_horizontal_size;
  clip.height = s.def_vertical_size;
  clip.frames = frames;
  clip.bitDepth = s.bit_depth_luma;
  clip.chroma = ClipChroma(s.chroma_format);
  clip.seed = c.seed + 1;
  clip.interlaced = s.interlace_mode != TV_PICTURE_PROGRESSIVE;
  if (c.noisy) {
    clip.noise = 40;
    clip.panX = 3.5;
    clip.panY = -1.25;
    if (frames > 8) clip.cuts = {frames / 2};
  } else {
    clip.noise = 2;
  }
  switch (c.hard) {
    case HardContent::kFlashes:
      clip.flashPeriod = 2 + static_cast<int>(c.seed % 3);
      break;
    case HardContent::kCutEveryFrame:
      clip.cuts.clear();
      for (int f = 1; f < frames; ++f) clip.cuts.push_back(f);
      break;
    case HardContent::kStatic:
      clip.panX = clip.panY = 0;
      clip.noise = 0;
      break;
    case HardContent::kNoise:
      // Noise over nearly the whole range of every sample, new in every frame: no picture predicts
      // another, and even QP 51 leaves an I or P picture far above the bits an ordinary scene takes.
      clip.noise = 128;
      break;
    case HardContent::kNone:
      break;
  }
  return clip;
}

// The kind of a buffer fault: its words up to the figures.
inline std::string BufferFaultKind(const std::string& fault) {
  const std::string set = fault.rfind("VCL ", 0) == 0 ? "VCL " : "";
  for (const char* kind : {"underflow", "overflow", "beyond the buffer", "off the arrival schedule",
                           "initial_cpb_removal_delay 0", "no buffering period", "output time"}) {
    if (fault.find(kind) != std::string::npos) return "buffer: " + set + kind;
  }
  return "buffer: " + set + "other";
}

// Why a stream signals no buffer model that a reported break could be of, else empty. Without timing
// information its HRD parameters signal none: their delays count clock ticks of no known length (C.1.2).
// A break reported of such a model is a failure reported for a promise that the stream never makes.
inline std::string UnsignalledModel(const testing::BufferCheck& buffer) {
  if (buffer.timed) return "";
  return buffer.hrd ? "its HRD parameters come without timing information" : "it signals no HRD parameters";
}

inline constexpr const char* kUnsignalledBreak =
    "a reported break of a buffer model that the output does not signal";

// The frames that the look-ahead holds before it codes one, so the frames that a chapter point is put
// ahead of its picture's coding, at most: none for an attached host (detach_thread 0), whose frames are
// coded as they are put; else those of the picture-type decisions (the B run with its anchor, or one
// frame, and one more for scene detection) or the rate control's encoding_buffering seconds of pictures
// (at most 64), whichever is more.
inline int LookaheadFrames(const EncoderSettings& s) {
  if (s.detach_thread == 0) return 0;
  const int decisions = (s.vcsd_mode != 0 ? 1 : 0) + std::max(s.reordering_delay, 1);
  const int64_t tick = std::max<int64_t>(s.num_units_in_tick, 1);
  const int64_t buffered = std::clamp<int64_t>(int64_t{s.encoding_buffering} * s.time_scale / tick, 0, 64);
  return std::max(decisions, static_cast<int>(buffered));
}

// Where a case breaks its buffer at an I picture coded at QP 51 throughout, the coarsest coding there is,
// and the settings or the content leave the library no way around it, the reason, else empty. Two such
// cases: full-range noise, whose I pictures ask for more than the buffer carries; and a chapter point,
// which reaches the library only with its own frame, `shownUnits` access units before its I picture is
// coded (none for an attached host, detach_thread 0): the break is forced where it is larger than all the
// bits of those units, which no coding of theirs could have saved. `forcedFrames` lists the frames put
// whose I picture the host forced; empty, any I picture may break. A picture's display number counts the
// fields shown before it, two a frame, moved by the `offsetFields` of timestamp_offset, halved: a field
// of an odd offset may fall on the number after its frame's. The library must report such a break
// (Done's 1 and its warning); whether the pictures before could have left more room is not judged here. A
// break at any other picture, or one that the library does not report, fails the case; so does a break
// reported of a buffer that the stream does not signal with its timing (UnsignalledModel).
inline std::string CoarsestIntraBeyondTheBuffer(const std::vector<uint8_t>& stream, size_t prefix,
                                                const std::vector<MemoryOutputStream::SideRecord>& records,
                                                const std::vector<int>& forcedFrames, int shownUnits = 0,
                                                int64_t offsetFields = 0) {
  std::vector<PictureInfo> pictures;
  std::vector<EncoderStatisticsInfo> statistics;
  for (const MemoryOutputStream::SideRecord& r : records) {
    if (r.id == TV_SIDE_PICTURE_INFO) pictures.push_back(r.As<PictureInfo>());
    if (r.id == TV_SIDE_STATISTICS) statistics.push_back(r.As<EncoderStatisticsInfo>());
  }
  if (pictures.size() != statistics.size()) return "";
  auto coarsestIntra = [&](size_t n) {
    return pictures[n].codingType == TV_CODING_TYPE_I && statistics[n].lastMinQp >= 51;
  };
  auto forced = [&](size_t n) {
    const bool field = pictures[n].notInterlaced == 0;
    return forcedFrames.empty() || std::any_of(forcedFrames.begin(), forcedFrames.end(), [&](int frame) {
             const int64_t fields = int64_t{2} * frame + offsetFields;
             return pictures[n].displayFrame == fields / 2 ||
                    (field && pictures[n].displayFrame == (fields + 1) / 2);
           });
  };
  const testing::BufferCheck buffer = testing::CheckBuffer(stream, prefix);
  if (buffer.faults.empty() || static_cast<size_t>(buffer.accessUnits) != pictures.size()) return "";
  const std::string& first = buffer.faults.front();
  const size_t at = first.find("access unit ");
  if (at == std::string::npos || first.find("underflow") == std::string::npos) return "";
  const size_t n = std::strtoul(first.c_str() + at + 12, nullptr, 10);
  if (n >= pictures.size() || !coarsestIntra(n) || !forced(n)) return "";
  const double underflow = std::strtod(first.c_str() + first.find("underflow by ") + 13, nullptr);
  int64_t saved = 0;
  for (size_t k = n - std::min(n, static_cast<size_t>(shownUnits)); k < n; ++k) saved += buffer.unitBits[k];
  if (underflow <= static_cast<double>(saved)) return "";
  return "access unit " + std::to_string(n) + ", an I picture of " + std::to_string(buffer.unitBits[n]) +
         " bits at QP 51, in a buffer of " + std::to_string(static_cast<int64_t>(buffer.cpbSize)) + " bits";
}

// The frame options of one frame: the preview always, the case's events of that frame now and then.
struct FrameOptions {
  uint32_t bits = TV_FRAME_OPT_RECON_PREVIEW;
  std::vector<void*> pointers;
  CpbFullnessTarget target{};
  HostTimeStamp* time = nullptr;
  uint32_t pictureType = 0;
  UserDataItem item{};
  std::vector<uint8_t> payload;
};

inline void AddEvent(FrameOptions& o, const FrameEvent& e) {
  switch (e.kind) {
    case FrameEvent::kPictureType:
      o.bits |= TV_FRAME_OPT_PICTURE_TYPE;
      o.pictureType = static_cast<uint32_t>(e.value);
      break;
    case FrameEvent::kChapterStart:
      o.bits |= TV_FRAME_OPT_CHAPTER_START;
      break;
    case FrameEvent::kUserData:
      o.bits |= TV_FRAME_OPT_SEI_PICTURE;
      o.payload.assign(static_cast<size_t>(e.value), 0);
      for (size_t i = 0; i < o.payload.size(); ++i) o.payload[i] = static_cast<uint8_t>(i * 37 + 11);
      o.item.type = TV_USER_DATA_UNREGISTERED;
      o.item.size = static_cast<uint32_t>(o.payload.size());
      o.item.data = o.payload.data();
      o.item.field = 2;
      break;
    case FrameEvent::kFullnessTarget:
      o.bits |= TV_FRAME_OPT_CPB_FULLNESS_TARGET;
      o.target.value = static_cast<uint32_t>(e.value);
      break;
    default:
      break;
  }
}

// The option pointers in the order of the option bits' list.
inline void** OptionPointers(FrameOptions& o, PreviewFrame* preview) {
  o.pointers.clear();
  o.pointers.push_back(preview);  // TV_FRAME_OPT_RECON_PREVIEW
  if (o.bits & TV_FRAME_OPT_SEI_PICTURE) o.pointers.push_back(&o.item);
  if (o.bits & TV_FRAME_OPT_CPB_FULLNESS_TARGET) o.pointers.push_back(&o.target);
  if (o.bits & TV_FRAME_OPT_TIME_STAMP) o.pointers.push_back(o.time);
  if (o.bits & TV_FRAME_OPT_PICTURE_TYPE) o.pointers.push_back(&o.pictureType);
  return o.pointers.data();
}

// The size of every access unit of a fixed-size intra class: the bytes per frame of the row of its format
// table for the session's picture size and frame rate; 0 for a preset of no such class, a session of
// another rate control, or a format whose rate fixes no size (the 2K and 4K 4:2:2 formats).
inline int32_t ClassUnitBytes(const EncoderSettings& s) {
  const settings::PresetFamily family = settings::FamilyOf(s.video_type);
  if (s.bit_rate_mode != TV_RATE_INTRA ||
      (family != settings::PresetFamily::kIntra && family != settings::PresetFamily::kXavcIntra))
    return 0;
  const long code = std::lround(s.frame_rate * 100);
  for (const settings::PresetFormat& row : settings::PresetFormatTable(s.video_type)) {
    if (row.width() == s.def_horizontal_size && row.height() == s.def_vertical_size &&
        row.frameRateCode() == code)
      return row.column[settings::kColBytesPerFrame];
  }
  return 0;
}

// Empty when no access unit of a picture is larger than `classBytes` (0: no limit), the fixed size of its
// format class, and where the class stuffs its units (`exact`), none is smaller; a unit beyond it breaks
// the format, whatever a decoder makes of it. A unit without a picture behind a picture's (the end of
// sequence that the session's end writes) belongs to its access unit (7.4.1.2.3).
inline std::string ClassSizeFault(const std::vector<TimeStampInfo>& units, int32_t classBytes, bool exact) {
  if (classBytes <= 0) return "";
  for (size_t n = 0; n < units.size(); ++n) {
    if (units[n].codingType == TV_CODING_TYPE_NONE) continue;
    int64_t bytes = units[n].bytes;
    for (size_t next = n + 1; next < units.size() && units[next].codingType == TV_CODING_TYPE_NONE; ++next)
      bytes += units[next].bytes;
    if (bytes > classBytes || (exact && bytes < classBytes))
      return "access unit " + std::to_string(n) + " of " + std::to_string(bytes) + " bytes" +
             (bytes > classBytes ? " beyond" : " short of") + " the class's " + std::to_string(classBytes);
  }
  return "";
}

// Whether the fixed-size class of the settings stuffs every access unit to its size (a CBR class), rather
// than only aiming at it.
inline bool ClassStuffsItsUnits(const EncoderSettings& s) {
  return !Intra_RC::TargetFor(s.video_type, s.def_vertical_size, s.interlace_mode, s.time_scale,
                              s.num_units_in_tick, s.max_bit_rate)
              .vbr;
}

// Empty when a stream of write_seq_end_code 1 ends with an end of sequence, or the session warned that it
// left it out (`leftOut`).
inline std::string StreamEndFault(const std::vector<uint8_t>& stream, const EncoderSettings& s,
                                  bool leftOut) {
  static constexpr uint8_t kEndOfSequence[] = {0, 0, 0, 1, 10};
  if (s.write_seq_end_code != 1 || leftOut || stream.empty()) return "";
  const bool ends = stream.size() >= sizeof(kEndOfSequence) &&
                    std::equal(std::begin(kEndOfSequence), std::end(kEndOfSequence),
                               stream.end() - static_cast<ptrdiff_t>(sizeof(kEndOfSequence)));
  return ends ? ""
              : "the stream of write_seq_end_code 1 ends without an end of sequence, and no warning says why";
}

// Empty when every end of sequence is followed by an IDR picture or nothing (7.4.1.2.3); a decoder may
// go on over a picture that breaks this, so it is checked from the units themselves.
inline std::string SequenceEndFault(const std::vector<uint8_t>& stream) {
  bool afterEnd = false;
  int picture = 0;
  for (size_t i = 0; i + 4 < stream.size(); ++i) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
    const int type = stream[i + 3] & 31;
    const bool firstSlice = (type == 1 || type == 5) && (stream[i + 4] & 0x80) != 0;
    if (type == 10) afterEnd = true;
    if (firstSlice) {
      if (afterEnd && type != 5)
        return "coded picture " + std::to_string(picture) + " follows an end of sequence and is no IDR";
      afterEnd = false;
      ++picture;
    }
    i += 3;
  }
  return "";
}

// Empty when every picture that the session coded as all skips went so only once its coding at the
// coarsest QP did not fit: arriving after its removal, beyond a size limit of the settings, or leaving
// less than the room of an I picture that follows it. The library says why in a debug line of the
// picture, ahead of the line of its buffer levels, which every picture has. `endInSight`: the look-ahead
// holds each frame until the next one comes or the flush marks it the input's last (LookaheadFrames), so
// the stream's last picture keeps no room for an I picture; an attached host's frame is coded as it is
// put, before that flush, and keeps the room of the I picture that the intra period places after it, as
// it must while more frames may come.
inline std::string AllSkipFault(const std::vector<std::string>& debugLines, bool endInSight) {
  int pictures = 0;
  int roomKeptAt = -1;  // the last picture that kept a room
  std::string roomKept;
  for (const std::string& line : debugLines) {
    if (line.rfind("H.264/AVC: beg fullness", 0) == 0) ++pictures;
    if (line.find(" coded as all skips: ") == std::string::npos) continue;
    if (line.find("without a coding at its coarsest QP") != std::string::npos) return line;
    if (line.find("the room of the I picture") != std::string::npos) {
      roomKeptAt = pictures;
      roomKept = line;
    }
  }
  // No I picture follows the last picture of the stream.
  return endInSight && roomKeptAt >= 0 && roomKeptAt == pictures - 1
             ? roomKept + " (the last picture of the stream)"
             : "";
}

// `prefix`: the bytes of the parameter sets that the host put in front, which the stream's buffer model
// does not count; `brokenBuffer`: the buffer's break is known and reported, and its faults are not the
// stream's; `chromaBesideFramePairs`: settings (4:2:2, constrained intra prediction) under which FFmpeg
// may predict the chroma of field macroblocks beside frame pairs otherwise (decoder_deviations.h).
inline CaseOutcome CheckStream(const std::vector<uint8_t>& stream, size_t prefix,
                               const std::vector<Picture>& recons, const std::vector<int>& putFrames,
                               const ClipSpec& clip, bool brokenBuffer, bool chromaBesideFramePairs) {
  bool sarIgnored = false;
  std::string deviation;
  if (DecoderAvailable()) {
    const DecodedStream decoded = DecodeAnnexB(stream, DecodeOptions{});
    sarIgnored = decoded.sarIgnored;
    if (!decoded.ok) return Failure("decode error", decoded.error);
    if (recons.size() != putFrames.size())
      return Failure("reconstruction missing", std::to_string(recons.size()) + " previews for " +
                                                   std::to_string(putFrames.size()) + " frames");
    if (decoded.pictures.size() != putFrames.size())
      return Failure("picture count", std::to_string(decoded.pictures.size()) + " pictures decoded for " +
                                          std::to_string(putFrames.size()) + " frames");
    for (size_t i = 0; i < decoded.pictures.size(); ++i) {
      const Picture& p = decoded.pictures[i];
      if (p.width != clip.width || p.height != clip.height)
        return Failure("picture size", "picture " + std::to_string(i) + " decodes to " +
                                           std::to_string(p.width) + "x" + std::to_string(p.height) +
                                           " for " + std::to_string(clip.width) + "x" +
                                           std::to_string(clip.height));
      const std::string difference = ComparePictures(recons[i], p);
      if (difference.empty() || !deviation.empty()) continue;
      if (chromaBesideFramePairs) deviation = ChromaBesideFramePairsExplain(stream, recons, decoded.pictures);
      if (deviation.empty())
        return Failure("picture differs", "frame " + std::to_string(putFrames[i]) + ": " + difference);
    }
  }
  if (const std::string fault = SequenceEndFault(stream); !fault.empty())
    return Failure("end of sequence before a non-IDR picture", fault);
  const testing::BufferCheck buffer = testing::CheckBuffer(stream, prefix);
  if (!buffer.faults.empty() && !brokenBuffer) {
    std::string detail = buffer.faults.front();
    if (buffer.faults.size() > 1) detail += " (and " + std::to_string(buffer.faults.size() - 1) + " more)";
    return Failure(BufferFaultKind(buffer.faults.front()), detail);
  }
  // The settings check adjusts a ratio that decoders drop; the pictures above came from the stream with
  // square samples in its place.
  if (sarIgnored)
    return Failure("decoder drops the SAR", "the decoder ignored the stream's sample aspect ratio");
  CaseOutcome outcome;
  outcome.decoderDeviation = deviation;
  outcome.accessUnits = buffer.accessUnits;
  outcome.firstRemovalBits = buffer.firstRemovalBits;
  return outcome;
}

// Stream types 0 and 1 leave the parameter sets to the host, which puts them in front of the stream;
// `prefix` receives their bytes. False where the library gives none for the settings.
inline bool PutHostParameterSets(const EncoderSettings& s, std::vector<uint8_t>& stream, size_t* prefix) {
  *prefix = 0;
  if (s.stream_type > 1) return true;
  EncoderSettings copy = s;
  std::vector<uint8_t> sets(4096);
  int32_t size = static_cast<int32_t>(sets.size());
  if (h264OutVideoGetParSets(nullptr, &copy, sets.data(), &size) != TV_RESULT_OK) return false;
  stream.insert(stream.begin(), sets.begin(), sets.begin() + size);
  *prefix = static_cast<size_t>(size);
  return true;
}

// The bytes and the luma PSNR of each frame in display order, "bytes/psnr" apart by spaces, for measuring
// two libraries on one case; empty where the units cannot be matched to the frames one for one (or two
// fields a frame).
inline std::string FrameFigures(const std::vector<TimeStampInfo>& units, const std::vector<Picture>& recons,
                                const std::vector<int>& putFrames, const ClipSpec& clip, int unitsPerFrame) {
  std::vector<TimeStampInfo> shown;
  for (const TimeStampInfo& t : units) {
    if (t.codingType != TV_CODING_TYPE_NONE) shown.push_back(t);
  }
  std::stable_sort(shown.begin(), shown.end(),
                   [](const TimeStampInfo& a, const TimeStampInfo& b) { return a.pts < b.pts; });
  if (shown.size() != putFrames.size() * static_cast<size_t>(unitsPerFrame) ||
      recons.size() != putFrames.size())
    return "";
  std::string out;
  for (size_t i = 0; i < putFrames.size(); ++i) {
    int64_t bytes = 0;
    for (int u = 0; u < unitsPerFrame; ++u) bytes += shown[i * unitsPerFrame + static_cast<size_t>(u)].bytes;
    const Picture source = GenerateFrame(clip, putFrames[i]);
    const double psnr = PlanePsnr(source.planes[0], recons[i].planes[0], clip.bitDepth);
    char text[48];
    std::snprintf(text, sizeof(text), "%s%lld/%.2f", out.empty() ? "" : " ", static_cast<long long>(bytes),
                  psnr);
    out += text;
  }
  return out;
}

// FNV-1a, to tell two streams of one case apart.
inline uint64_t StreamHash(const std::vector<uint8_t>& stream) {
  uint64_t hash = 14695981039346656037ull;
  for (const uint8_t byte : stream) hash = (hash ^ byte) * 1099511628211ull;
  return hash;
}

// The errors the session printed: the host's, but those of its own checks of its updates and of the
// frames it had refused.
inline std::vector<std::string> SessionErrors(const TestHost& host,
                                              const std::vector<std::string>& checkErrors) {
  std::vector<std::string> errors = host.Texts(MessageKind::kError);
  for (const std::string& own : checkErrors) {
    if (auto it = std::find(errors.begin(), errors.end(), own); it != errors.end()) errors.erase(it);
  }
  return errors;
}

// The session printed a warning that holds `text`.
inline bool WarnedWith(const TestHost& host, std::string_view text) {
  const std::vector<std::string> warnings = host.Texts(MessageKind::kWarning);
  return std::any_of(warnings.begin(), warnings.end(),
                     [text](const std::string& warning) { return warning.find(text) != std::string::npos; });
}

// The session warned that the stream breaks the buffer model it signals.
inline bool WarnedOfABrokenBuffer(const TestHost& host) {
  return WarnedWith(host, "breaks the signalled buffer model");
}

// The session warned that no end of sequence follows the stream's last picture.
inline bool WarnedOfALeftOutStreamEnd(const TestHost& host) {
  return WarnedWith(host, "no end of sequence follows the last picture");
}

// What the session asks of the structure of each frame put in: its pulldown mode, and the host's requests
// under mode 6 (a frame's last request, 0 without one).
inline StructureRequests StructureRequestsOf(const CaseSpec& c, const EncoderSettings& s,
                                             const std::vector<int>& putFrames) {
  StructureRequests asked;
  asked.pulldown = s.video_pulldown_flag;
  asked.topFieldFirst = s.field_order == TV_FIELD_ORDER_TOP_FIRST;
  asked.forcedFrame = s.video_type == 26;
  for (const int frame : putFrames) {
    int request = 0;
    for (const FrameEvent& e : c.events)
      if (e.frame == frame && e.kind == FrameEvent::kPictureType) request = e.value;
    asked.requests.push_back(request);
  }
  return asked;
}

// `pace` is how long the host waits after each frame: a host far ahead of the encoder or just behind it.
inline CaseOutcome RunSessionOfCase(const CaseSpec& c, std::chrono::microseconds pace,
                                    const SessionInit& start = {}) {
  TestHost host;
  EncoderSettings s;
  const int32_t checked = BuildSettings(c, host.getRc(), &s);
  if (checked == TV_RESULT_ERROR) return Outcome(CaseOutcome::kSkipped, "settings refused", "");
  // One sample width per picture: the previews and the decoder's pictures hold one depth for all planes.
  if (s.bit_depth_luma != s.bit_depth_chroma) return Outcome(CaseOutcome::kSkipped, "mixed depths", "");
  const int frames = FramesWithinBudget(c, s);
  const ClipSpec clip = CaseClip(c, s, frames);
  MemoryOutputStream output(1 << 20);
  EncoderHandle* handle = h264OutVideoNew(host.getRc(), &s);
  if (handle == nullptr) return Failure("new refused", "h264OutVideoNew refused checked settings");
  const int32_t init = h264OutVideoInit(handle, output.stream(), start.options, start.pointers);
  if (init != TV_RESULT_OK) {
    h264OutVideoFree(handle);
    return Failure("init refused", "h264OutVideoInit returned " + std::to_string(init));
  }
  host.ClearMessages();
  std::vector<std::unique_ptr<PreviewSlot>> slots;
  std::vector<int> putFrames;  // the frames accepted into the stream
  // Printed by the host's own checks of its updates, and of the frames the conversion refuses.
  std::vector<std::string> checkErrors;
  std::vector<EncoderSettings> asked{s};  // the session's settings, then each update's
  // The host's own time stamps, at 27 MHz from an hour in; the library holds on to each until its frame
  // is coded.
  std::vector<HostTimeStamp> hostTimes(static_cast<size_t>(frames));
  CaseOutcome outcome;
  for (int i = 0; i < frames && outcome.status == CaseOutcome::kPassed; ++i) {
    FrameOptions options;
    for (const FrameEvent& e : c.events) {
      if (e.frame != i) continue;
      if (e.kind == FrameEvent::kUpdateSettings) {
        EncoderSettings changed = s;
        changed.bit_rate = e.value;
        changed.quant_pP = std::min(51, changed.quant_pP + 2);
        if (e.bufferSize != 0) changed.bit_rate_buffer_size = e.bufferSize;
        // What the check says of the host's own new record is no message of the session.
        const size_t before = host.Texts(MessageKind::kError).size();
        h264OutVideoChkSettings(host.getRc(), &changed, TV_CHECK_ADJUST);
        const std::vector<std::string> after = host.Texts(MessageKind::kError);
        checkErrors.insert(checkErrors.end(), after.begin() + static_cast<ptrdiff_t>(before), after.end());
        asked.push_back(changed);
        const int32_t result = h264OutVideoUpdateSettings(handle, &changed);
        if (result != TV_RESULT_OK) outcome = Failure("update refused", "returned " + std::to_string(result));
      } else if (e.kind == FrameEvent::kFlush) {
        const int32_t result = h264OutVideoFlush(handle, 0);
        if (result != TV_RESULT_OK) outcome = Failure("flush failed", "returned " + std::to_string(result));
      } else if (e.kind == FrameEvent::kRefusedFrame) {
        // Planar AYUV with alpha passes the interface's format check; the conversion refuses it.
        const size_t before = host.Texts(MessageKind::kError).size();
        std::vector<uint8_t> samples(static_cast<size_t>(clip.width) * static_cast<size_t>(clip.height) * 8);
        const int32_t result = h264OutVideoPutFrame(
            handle, samples.data(), static_cast<uint32_t>(clip.width), static_cast<uint32_t>(clip.width) * 8,
            static_cast<uint32_t>(clip.height), TV_FOURCC_PLAYUV16, 0, nullptr);
        const std::vector<std::string> after = host.Texts(MessageKind::kError);
        checkErrors.insert(checkErrors.end(), after.begin() + static_cast<ptrdiff_t>(before), after.end());
        if (result != TV_RESULT_ERROR)
          outcome = Failure("refused frame taken", "returned " + std::to_string(result));
      } else {
        AddEvent(options, e);
      }
    }
    if (outcome.status != CaseOutcome::kPassed) break;
    if (c.hostTimes) {
      HostTimeStamp& stamp = hostTimes[static_cast<size_t>(i)];
      stamp.time = int64_t{3600} * 27000000 + i * FrameTicks(s);
      stamp.unit = TV_TIME_UNIT_27MHZ;
      options.bits |= TV_FRAME_OPT_TIME_STAMP;
      options.time = &stamp;
    }
    std::vector<uint8_t> bytes = PackPlanar(GenerateFrame(clip, i));
    InputFrame frame = PlanarFrame(bytes, clip.width, clip.height, s.chroma_format, clip.bitDepth);
    // An alpha plane as busy as the picture: its own luma.
    if (s.aux_format_idc > 0 && clip.bitDepth == 8) {
      frame.plane3 = bytes.data();
      frame.lineSize3 = static_cast<uint32_t>(clip.width);
    }
    auto slot = std::make_unique<PreviewSlot>(clip.width, clip.height, clip.bitDepth, s.chroma_format);
    const int32_t put =
        h264OutVideoPutFrameV(handle, &frame, options.bits, OptionPointers(options, &slot->frame));
    if (pace.count() > 0) std::this_thread::sleep_for(pace);
    if (put == TV_RESULT_OK) {
      putFrames.push_back(i);
      slots.push_back(std::move(slot));
    } else if (put != TV_RESULT_SKIPPED) {
      outcome = Failure("put failed", "frame " + std::to_string(i) + ": returned " + std::to_string(put));
    }
  }
  if (c.flushAtEnd && outcome.status == CaseOutcome::kPassed) {
    const int32_t result = h264OutVideoFlush(handle, 0);
    if (result != TV_RESULT_OK) outcome = Failure("flush failed", "returned " + std::to_string(result));
  }
  const int32_t done = h264OutVideoDone(handle, 0);
  h264OutVideoFree(handle);
  if (outcome.status != CaseOutcome::kPassed) return outcome;
  std::vector<Picture> recons;
  for (const auto& slot : slots) {
    if (slot->delivered()) recons.push_back(slot->Unpack());
  }
  std::vector<uint8_t> stream = output.bytes();
  size_t prefix = 0;  // bytes the host puts in front of the library's
  if (!PutHostParameterSets(s, stream, &prefix))
    return Failure("parameter sets refused", "h264OutVideoGetParSets failed for the session's settings");
  const uint64_t streamHash = StreamHash(stream);
  // TV_SWEEP_DUMP names a file that receives the stream, to look at a case with other tools.
  if (const char* dump = std::getenv("TV_SWEEP_DUMP"); dump != nullptr && *dump != 0) {
    if (FILE* file = std::fopen(dump, "wb"); file != nullptr) {
      std::fwrite(stream.data(), 1, stream.size(), file);
      std::fclose(file);
    }
  }
  std::string forcedBreak;  // a break that the content or the host forces, when the library reports one
  const char* forcedKind = "noise beyond the buffer";
  if (done != TV_RESULT_OK) {
    // The session's own account of the failure: its last error, else its last warning; not the errors
    // that the host's own refused calls drew.
    std::vector<std::string> said = SessionErrors(host, checkErrors);
    if (said.empty()) said = host.Texts(MessageKind::kWarning);
    const bool reportedBreak =
        done == TV_RESULT_ERROR && SessionErrors(host, checkErrors).empty() && WarnedOfABrokenBuffer(host);
    if (reportedBreak) {
      if (const std::string why = UnsignalledModel(testing::CheckBuffer(stream, prefix)); !why.empty())
        return Failure(kUnsignalledBreak, why);
    }
    if (reportedBreak && c.hard == HardContent::kNoise)
      forcedBreak = CoarsestIntraBeyondTheBuffer(stream, prefix, output.sideRecords(), {});
    if (reportedBreak && forcedBreak.empty()) {
      std::vector<int> chapters;
      for (const FrameEvent& e : c.events)
        if (e.kind == FrameEvent::kChapterStart) chapters.push_back(e.frame);
      if (!chapters.empty())
        forcedBreak = CoarsestIntraBeyondTheBuffer(stream, prefix, output.sideRecords(), chapters,
                                                   LookaheadFrames(s) * UnitsPerFrame(s),
                                                   OffsetFields(s.video_pulldown_flag, s.timestamp_offset));
      forcedKind = "a late chapter beyond the buffer";
    }
    if (forcedBreak.empty())
      return Failure("done failed", "h264OutVideoDone returned " + std::to_string(done) +
                                        (said.empty() ? "" : ": " + said.back()));
  }
  if (host.allocator().live() != 0)
    return Failure("leak",
                   std::to_string(host.allocator().live()) + " blocks left after the instance was freed");
  outcome = CheckStream(stream, prefix, recons, putFrames, clip, !forcedBreak.empty(),
                        s.chroma_format == TV_CHROMA_422 && s.constrained_intra_pred == 1);
  outcome.frames = frames;
  outcome.streamHash = streamHash;
  outcome.streamBytes = stream.size();
  if (outcome.status != CaseOutcome::kPassed) return outcome;
  // Every call returned success: the session printed no error while coding.
  if (const std::vector<std::string> errors = SessionErrors(host, checkErrors); !errors.empty())
    return Failure("error with success", errors.front());
  // A flush before Done ends an input that the host might go on after: its last picture keeps the room.
  if (const std::string fault =
          AllSkipFault(host.Texts(MessageKind::kDebug), LookaheadFrames(s) > 0 && !c.flushAtEnd);
      !fault.empty())
    return Failure("all skips where the coarsest coding fits", fault);
  outcome.timeStamps = TimeStampsOf(output);
  if (const std::string fault = ClassSizeFault(outcome.timeStamps, ClassUnitBytes(s), ClassStuffsItsUnits(s));
      !fault.empty())
    return Failure("class size", fault);
  if (const std::string fault = StreamEndFault(stream, s, WarnedOfALeftOutStreamEnd(host)); !fault.empty())
    return Failure("no end of sequence", fault);
  // TV_SWEEP_FIGURES: keep each frame's bytes and PSNR, for measuring.
  if (const char* figures = std::getenv("TV_SWEEP_FIGURES"); figures != nullptr && *figures != 0)
    outcome.frameFigures = FrameFigures(outcome.timeStamps, recons, putFrames, clip, UnitsPerFrame(s));
  if (const std::string fault = TimeStampOrderFault(outcome.timeStamps, UnitsPerFrame(s)); !fault.empty())
    return Failure("time stamps: " + fault.substr(0, fault.find(':')), fault);
  const TimedStream timed = ReadTimedStream(stream);
  if (const std::vector<std::string> faults =
          PictureTimingFaults(timed, StructureRequestsOf(c, s, putFrames));
      !faults.empty()) {
    const std::string& first = faults.front();
    const size_t kindEnd = first.find(':', first.find(':') + 1);
    return Failure(first.substr(0, kindEnd), first.substr(kindEnd + 2));
  }
  // The host's own time stamps lie one frame period apart; the session's follow the fields that each
  // frame lasts.
  if (c.hostTimes) {
    if (const std::string fault = PresentationGap(outcome.timeStamps, FrameTicks(s)); !fault.empty())
      return Failure("time stamps: presentation gap", fault);
  } else if (timed.unreadable.empty()) {
    if (const std::string fault = RecordDurationFault(outcome.timeStamps, timed, FrameTicks(s));
        !fault.empty())
      return Failure("time stamps: presentation gap", fault);
  }
  if (const std::vector<std::string> faults = SideRecordFaults(stream, prefix, output.sideRecords(), asked);
      !faults.empty()) {
    // Each fault reads "record: kind: detail".
    const std::string& first = faults.front();
    const size_t kindEnd = first.find(':', first.find(':') + 1);
    std::string detail = first.substr(kindEnd + 2);
    if (faults.size() > 1) detail += " (and " + std::to_string(faults.size() - 1) + " more)";
    return Failure(first.substr(0, kindEnd), detail);
  }
  // The host's own time stamps replace both times, offset or not.
  outcome.offsetFields = c.hostTimes ? 0 : OffsetFields(s.video_pulldown_flag, s.timestamp_offset);
  outcome.frameTicks = FrameTicks(s);
  outcome.pulldown = s.video_pulldown_flag;
  outcome.offsetFrames = s.timestamp_offset;
  outcome.structure = s.interlace_mode;
  outcome.bPictures = s.reordering_delay > 1;
  // Everything else holds; the buffer the content breaks leaves the case unchecked there.
  if (!forcedBreak.empty()) return Outcome(CaseOutcome::kSkipped, forcedKind, forcedBreak);
  return outcome;
}

// The case, and where its settings move the time stamps, the same case at offset 0 beside it (after it:
// a process holds one test host at a time).
inline CaseOutcome RunCaseHere(const CaseSpec& c, std::chrono::microseconds pace) {
  CaseOutcome outcome = RunSessionOfCase(c, pace);
  if (outcome.status != CaseOutcome::kPassed || outcome.offsetFields == 0) return outcome;
  CaseSpec base = c;
  Set(base, "timestamp_offset", 0);
  // The offset moves the cadence of pulldown modes 1, 2, 4 and 5 on by its frames: an odd one gives the
  // frames the durations of the other mode of the pair (3:2 against 2:3, doubling first against tripling
  // first), which the base runs in its place.
  static constexpr int kOtherPhase[] = {0, 2, 1, 3, 5, 4};
  if (outcome.pulldown >= 1 && outcome.pulldown <= 5 && outcome.offsetFrames % 2 != 0)
    Set(base, "video_pulldown_flag", kOtherPhase[outcome.pulldown]);
  const CaseOutcome without = RunSessionOfCase(base, pace);
  if (without.status != CaseOutcome::kPassed) return without;
  if (const std::string fault = TimeStampShiftFault(outcome.timeStamps, without.timeStamps,
                                                    outcome.offsetFields, outcome.frameTicks);
      !fault.empty())
    return Failure("time stamps: offset", fault);
  return outcome;
}

template <typename Outcome>
struct PendingRun {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  Outcome outcome;
};

}  // namespace case_runner_detail

// Runs `run` on a thread of its own and gives its outcome, or `hang` where it has not returned after
// `bound`: its thread and everything it holds, the active test host too, are left behind.
template <typename Outcome, typename Run>
Outcome RunWithinBound(Run run, std::chrono::seconds bound, Outcome hang) {
  using namespace case_runner_detail;
  auto pending = std::make_shared<PendingRun<Outcome>>();
  std::thread runner([pending, run = std::move(run)] {
    Outcome outcome = run();
    std::lock_guard<std::mutex> lock(pending->mutex);
    pending->outcome = std::move(outcome);
    pending->done = true;
    pending->finished.notify_all();
  });
  std::unique_lock<std::mutex> lock(pending->mutex);
  if (!pending->finished.wait_for(lock, bound, [&] { return pending->done; })) {
    runner.detach();
    return hang;
  }
  lock.unlock();
  runner.join();
  return std::move(pending->outcome);
}

// Runs the case on a thread of its own. A session that has not returned after `bound` fails as a hang.
inline CaseOutcome RunCase(const CaseSpec& c, std::chrono::seconds bound,
                           std::chrono::microseconds pace = std::chrono::microseconds(0)) {
  using namespace case_runner_detail;
  return RunWithinBound([c, pace] { return RunCaseHere(c, pace); }, bound,
                        Failure("hang", "no return within " + std::to_string(bound.count()) + " s"));
}

// A switch of the sweeps, from the environment.
inline int EnvironmentNumber(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != 0 ? std::atoi(value) : fallback;
}

// The case with the fewest fields, events and frames that still fails with the same kind.
inline CaseSpec ShrinkCase(CaseSpec c, const std::string& kind, std::chrono::seconds bound) {
  auto stillFails = [&](const CaseSpec& trial) {
    const CaseOutcome o = RunCase(trial, bound);
    return o.status == CaseOutcome::kFailed && o.kind == kind;
  };
  for (bool progress = true; progress;) {
    progress = false;
    for (size_t i = 0; i < c.events.size(); ++i) {
      CaseSpec trial = c;
      trial.events.erase(trial.events.begin() + static_cast<ptrdiff_t>(i));
      if (stillFails(trial)) {
        c = trial;
        progress = true;
        --i;
      }
    }
    for (size_t i = 0; i < c.fields.size(); ++i) {
      CaseSpec trial = c;
      trial.fields.erase(trial.fields.begin() + static_cast<ptrdiff_t>(i));
      if (stillFails(trial)) {
        c = trial;
        progress = true;
        --i;
      }
    }
    for (int frames : {1, 2, c.frames / 2}) {
      if (frames < 1 || frames >= c.frames) continue;
      CaseSpec trial = c;
      trial.frames = frames;
      std::erase_if(trial.events, [&](const FrameEvent& e) { return e.frame >= frames; });
      if (stillFails(trial)) {
        c = trial;
        progress = true;
        break;
      }
    }
    if (c.flushAtEnd) {
      CaseSpec trial = c;
      trial.flushAtEnd = false;
      if (stillFails(trial)) {
        c = trial;
        progress = true;
      }
    }
    if (c.noisy || c.frameRate != 0 || c.hard != HardContent::kNone || c.hostTimes) {
      CaseSpec trial = c;
      trial.noisy = false;
      trial.frameRate = 0;
      trial.hard = HardContent::kNone;
      trial.hostTimes = false;
      if (stillFails(trial)) {
        c = trial;
        progress = true;
      }
    }
  }
  return c;
}

}  // namespace tvh::test
