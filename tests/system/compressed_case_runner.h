// Runs one compressed-input case through the public functions and holds its output to what the session
// promises a host: every call reports the truth (a documented refusal is a skip, named by its message),
// the record read from the input's headers passes the settings check as it stands, every input picture
// comes out as one picture unit whose time stamps keep the host guide's rules, the output decodes to as
// many pictures (passed through, to the input's own, sample for sample; coded again, to the pictures that
// the session reconstructed, which the library's own decoder module reads as many of), and an output that
// signals a buffer model keeps it unless the session reported the break, and a break is reported only of a
// model that the output signals.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "case_runner.h"
#include "compressed_sweep.h"
#include "decoder_module_reader.h"
#include "encoder/buffer_check.h"
#include "recoded_pictures.h"
#include "support/decoder.h"
#include "support/host.h"
#include "time_stamp_check.h"

namespace tvh::test {

struct CompressedOutcome {
  CaseOutcome::Status status = CaseOutcome::kPassed;
  std::string skip;  // the kind of refusal or break that skipped the case
  // Every fault of a failed case, each a short kind (the same for faults of one kind) and what failed.
  std::vector<std::pair<std::string, std::string>> faults;
  std::string shape;           // the input's structure and group, the mode: what the counts go by
  bool reportedBreak = false;  // the session warned of a broken buffer model and Done returned 1
  bool signalsBuffer = false;  // the output signals a buffer model, which the check followed
  // Coded again: FFmpeg's known deviation that explains the decoded pictures (decoder_deviations.h), and
  // the intra macroblocks of its MBAFF frames beside pairs of one intra and one inter macroblock.
  std::string decoderDeviation;
  MixedPairNeighbours mixedPairs;
};

// Every fault of the outcome, one line each ("[kind] what" after a line break), for a test's message.
inline std::string FaultLines(const CompressedOutcome& outcome) {
  std::string lines;
  for (const auto& [kind, what] : outcome.faults) lines += "\n[" + kind + "] " + what;
  return lines;
}

namespace compressed_runner_detail {

inline CompressedOutcome Skip(std::string kind) {
  CompressedOutcome outcome;
  outcome.status = CaseOutcome::kSkipped;
  outcome.skip = std::move(kind);
  return outcome;
}

inline void Fault(CompressedOutcome& outcome, std::string kind, std::string detail) {
  outcome.status = CaseOutcome::kFailed;
  outcome.faults.emplace_back(std::move(kind), std::move(detail));
}

// A message as a kind: its figures as N, so that one refusal of any stream counts as one kind.
inline std::string MessageKindOf(const std::string& text) {
  std::string kind;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      kind += 'N';
      while (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') ++i;
    } else {
      kind += text[i];
    }
  }
  const size_t tail = kind.find_last_not_of(" \n.");
  return kind.substr(0, tail == std::string::npos ? 0 : tail + 1);
}

inline std::string LastError(const TestHost& host) {
  const std::vector<std::string> errors = host.Texts(MessageKind::kError);
  return errors.empty() ? "no message" : errors.back();
}

// The reason of the last error, without the printer's heading, as a kind.
inline std::string LastReason(const TestHost& host) {
  const std::string error = LastError(host);
  const size_t heading = error.find("Error: ");
  return MessageKindOf(heading == std::string::npos ? error : error.substr(heading + 7));
}

// What the counts go by: the mode, the input's picture structure and group.
inline std::string ShapeOf(uint32_t mode, const EncoderSettings& s) {
  static const char* const kStructures[] = {"frames", "fields", "MBAFF"};
  std::string shape = "mode " + std::to_string(mode) + ", ";
  shape += kStructures[std::clamp(s.interlace_mode, 0, 2)];
  if (s.idr_interval == 1) return shape + ", intra";
  if (s.reordering_delay <= 1) return shape + ", I and P";
  shape += s.b_slice_pyramid != 0 ? ", pyramid" : ", B";
  if (s.leading_b_frames != 0) shape += " leading";
  return shape;
}

// The input: the raw session's stream with its parameter sets, and its settings.
struct Input {
  std::vector<uint8_t> stream;
  EncoderSettings settings{};
  int pictures = 0;  // picture units of its time-stamp record: frames, and field pairs
  bool keepsItsBuffer = false;
  DecodedStream decoded;
};

// The units that a session's time-stamp record gives each frame: two where its stream codes field
// pictures, else one. A level or profile that allows no fields (frame_mbs_only_flag 1) has the session
// code frames whatever interlace_mode says; where the stream cannot be read, its settings tell.
inline int CodedUnitsPerFrame(const std::vector<uint8_t>& stream, const EncoderSettings& s) {
  const TimedStream timed = ReadTimedStream(stream);
  if (!timed.unreadable.empty()) return UnitsPerFrame(s);
  return std::any_of(timed.pictures.begin(), timed.pictures.end(),
                     [](const TimedPicture& p) { return p.field; })
             ? 2
             : 1;
}

inline CompressedOutcome CodeInput(TestHost& host, const CaseSpec& c, Input* in) {
  EncoderSettings& s = in->settings;
  if (BuildSettings(c, host.getRc(), &s) == TV_RESULT_ERROR) return Skip("input settings refused");
  const int frames = case_runner_detail::FramesWithinBudget(c, s);
  const ClipSpec clip = case_runner_detail::CaseClip(c, s, frames);
  MemoryOutputStream output(1 << 20);
  EncoderHandle* handle = h264OutVideoNew(host.getRc(), &s);
  if (handle == nullptr) return Skip("input settings refused");
  if (h264OutVideoInit(handle, output.stream(), 0, nullptr) != TV_RESULT_OK) {
    h264OutVideoFree(handle);
    return Skip("input: init refused: " + LastReason(host));
  }
  CompressedOutcome outcome;
  for (int i = 0; i < frames && outcome.status == CaseOutcome::kPassed; ++i) {
    const bool chapter = std::any_of(c.events.begin(), c.events.end(), [i](const FrameEvent& e) {
      return e.frame == i && e.kind == FrameEvent::kChapterStart;
    });
    std::vector<uint8_t> bytes = PackPlanar(GenerateFrame(clip, i));
    InputFrame frame = PlanarFrame(bytes, clip.width, clip.height, s.chroma_format, clip.bitDepth);
    const int32_t put =
        h264OutVideoPutFrameV(handle, &frame, chapter ? TV_FRAME_OPT_CHAPTER_START : 0u, nullptr);
    if (put != TV_RESULT_OK && put != TV_RESULT_SKIPPED)
      Fault(outcome, "input: put failed", "frame " + std::to_string(i) + ": " + LastError(host));
  }
  const int32_t done = h264OutVideoDone(handle, 0);
  h264OutVideoFree(handle);
  if (outcome.status != CaseOutcome::kPassed) return outcome;
  if (done != TV_RESULT_OK) {
    if (case_runner_detail::WarnedOfABrokenBuffer(host)) return Skip("input: a reported buffer break");
    Fault(outcome, "input: done failed", LastError(host));
    return outcome;
  }
  in->stream = output.bytes();
  size_t prefix = 0;
  if (!case_runner_detail::PutHostParameterSets(s, in->stream, &prefix)) {
    Fault(outcome, "input: parameter sets refused", "h264OutVideoGetParSets failed");
    return outcome;
  }
  // A field-coded session gives a unit for each field, and compressed input one for each pair.
  for (const TimeStampInfo& t : TimeStampsOf(output)) in->pictures += t.codingType != TV_CODING_TYPE_NONE;
  in->pictures /= CodedUnitsPerFrame(in->stream, s);
  if (DecoderAvailable()) {
    in->decoded = DecodeAnnexB(in->stream);
    if (!in->decoded.ok) Fault(outcome, "input: decode error", in->decoded.error);
  }
  const testing::BufferCheck buffer = testing::CheckBuffer(in->stream, prefix);
  if (buffer.hrd && !buffer.faults.empty())
    Fault(outcome, "input: " + case_runner_detail::BufferFaultKind(buffer.faults.front()),
          buffer.faults.front());
  in->keepsItsBuffer = buffer.hrd && buffer.faults.empty();
  return outcome;
}

// The names of the record's fields whose values differ between `a` and `b`.
inline std::string ChangedFields(const EncoderSettings& a, const EncoderSettings& b) {
  std::string names;
  auto add = [&names](const std::string& name) { names += (names.empty() ? "" : ", ") + name; };
  const char* base = reinterpret_cast<const char*>(&a);
  const char* other = reinterpret_cast<const char*>(&b);
  for (size_t i = 0; i < settings::ValueRangeCount(); ++i) {
    const settings::FieldRange r = settings::ValueRangeAt(i, a);
    if (r.name == nullptr) continue;
    int32_t x = 0, y = 0;
    std::memcpy(&x, base + r.offset, sizeof(x));
    std::memcpy(&y, other + r.offset, sizeof(y));
    if (x != y) add(std::string(r.name) + " " + std::to_string(x) + " to " + std::to_string(y));
  }
  for (const ExtraField& f : kExtraFields) {
    int32_t x = 0, y = 0;
    std::memcpy(&x, base + f.offset, sizeof(x));
    std::memcpy(&y, other + f.offset, sizeof(y));
    if (x != y) add(std::string(f.name) + " " + std::to_string(x) + " to " + std::to_string(y));
  }
  if (a.frame_rate != b.frame_rate) add("frame_rate");
  if (names.empty() && std::memcmp(&a, &b, sizeof(a)) != 0) add("a field outside the range table");
  return names;
}

// Where each piece of the stream ends, as the case cuts it: at most a few thousand pieces.
inline std::vector<size_t> PieceEnds(const CompressedCase& c, const std::vector<uint8_t>& stream) {
  constexpr size_t kMostPieces = 4000;
  const size_t size = stream.size();
  const size_t least = (size + kMostPieces - 1) / kMostPieces;
  std::vector<size_t> ends;
  switch (c.cut) {
    case CompressedCase::Cut::kWhole:
      break;
    case CompressedCase::Cut::kChunks: {
      const size_t piece = std::max<size_t>(least, static_cast<size_t>(c.piece));
      for (size_t at = piece; at < size; at += piece) ends.push_back(at);
      break;
    }
    case CompressedCase::Cut::kRandom: {
      std::mt19937 random(c.seed);
      const size_t most = std::max<size_t>(2 * least, static_cast<size_t>(c.piece));
      for (size_t at = 0;;) {
        at += std::uniform_int_distribution<size_t>(1, most)(random);
        if (at >= size) break;
        ends.push_back(at);
      }
      break;
    }
    case CompressedCase::Cut::kUnits:
      // Before each start code, with the zero byte in front of it.
      for (const size_t begin : module::UnitStarts(stream)) {
        if (begin > 0) ends.push_back(begin);
      }
      break;
  }
  ends.push_back(size);
  return ends;
}

inline int32_t PutPiece(EncoderHandle* handle, uint32_t mode, const uint8_t* data, size_t bytes,
                        uint32_t index) {
  CompressedInput input{};
  input.userValue = index;
  input.length = static_cast<uint32_t>(bytes);
  input.data = const_cast<uint8_t*>(data);
  AuxInfoBlock block{};
  block.kindAndMode = (mode << 16) | TV_AUX_KIND_COMPRESSED_INPUT;
  block.payload = &input;
  InputFrame frame{};
  void* pointers[1] = {&block};
  return h264OutVideoPutFrameV(handle, &frame, TV_FRAME_OPT_AUX_INFO, pointers);
}

// A refusal that the README lists for compressed input, by its message; empty for any other.
inline std::string DocumentedRefusal(const std::string& error) {
  if (error.find("Re-encoding: ") == std::string::npos) return "";
  if (error.find("not supported") == std::string::npos) return "";
  return "refused: " + MessageKindOf(error.substr(error.find("Re-encoding: ") + 13));
}

// Puts the case's raw frames, at the session's size, before the input; the frames taken.
inline int PutRawFrames(CompressedOutcome& outcome, EncoderHandle* handle, const TestHost& host,
                        const CompressedCase& c, const EncoderSettings& s) {
  if (c.rawBefore == 0) return 0;
  CaseSpec raw = c.input;
  raw.frames = c.rawBefore;
  const int frames = case_runner_detail::FramesWithinBudget(raw, s);
  const ClipSpec clip = case_runner_detail::CaseClip(raw, s, frames);
  int taken = 0;
  for (int i = 0; i < frames && outcome.status == CaseOutcome::kPassed; ++i) {
    std::vector<uint8_t> bytes = PackPlanar(GenerateFrame(clip, i));
    InputFrame frame = PlanarFrame(bytes, clip.width, clip.height, s.chroma_format, clip.bitDepth);
    const int32_t put = h264OutVideoPutFrameV(handle, &frame, 0, nullptr);
    if (put == TV_RESULT_OK) {
      ++taken;
    } else if (put != TV_RESULT_SKIPPED) {
      Fault(outcome, "raw frame: put failed", "frame " + std::to_string(i) + ": " + LastError(host));
    }
  }
  return taken;
}

// Puts the input to the session piece by piece as the case cuts it, with the case's flushes between the
// pieces, until a call fails: a documented refusal is returned (the case is then a skip), any other failure
// is a fault. Empty while every call succeeds.
inline std::string PutPieces(CompressedOutcome& outcome, EncoderHandle* handle, const TestHost& host,
                             const CompressedCase& c, const std::vector<uint8_t>& stream) {
  const std::vector<size_t> ends = PieceEnds(c, stream);
  size_t begin = 0;
  size_t nextFlush = 0;
  for (size_t k = 0; k < ends.size() && outcome.status == CaseOutcome::kPassed; ++k) {
    int32_t result =
        PutPiece(handle, c.mode, stream.data() + begin, ends[k] - begin, static_cast<uint32_t>(k));
    const char* call = "put";
    begin = ends[k];
    if (result == TV_RESULT_OK && nextFlush < c.flushes.size() &&
        static_cast<double>(ends[k]) >= c.flushes[nextFlush] * static_cast<double>(stream.size())) {
      ++nextFlush;
      result = h264OutVideoFlush(handle, 0);
      call = "flush";
    }
    if (result == TV_RESULT_OK) continue;
    const std::string error = LastError(host);
    if (std::string refusal = DocumentedRefusal(error); !refusal.empty()) return refusal;
    Fault(outcome, std::string(call) + " failed",
          "piece " + std::to_string(k) + " of " + std::to_string(ends.size()) + ": returned " +
              std::to_string(result) + ": " + error);
  }
  return "";
}

// The time stamps of the session's units against the host guide: no PTS before its DTS, DTS rising, the
// pictures shown a frame apart (over a flush too), and the first picture shown at the session's offset,
// or with normalize_dts the first DTS there.
inline void CheckTimeStamps(CompressedOutcome& outcome, const std::vector<TimeStampInfo>& units,
                            const EncoderSettings& s, const TimedStream& timed, size_t rawUnits,
                            uint32_t mode) {
  if (units.empty()) return;
  // Compressed input gives one unit for each frame or field pair, raw frames before it one for each field
  // where the session codes fields.
  if (const std::string fault = TimeStampOrderFault(units, rawUnits > 0 ? UnitsPerFrame(s) : 1);
      !fault.empty())
    Fault(outcome, "time stamps: " + fault.substr(0, fault.find(':')), fault);
  const int64_t frame = FrameTicks(s);
  std::vector<TimeStampInfo> raw, input;
  for (const TimeStampInfo& t : units)
    (raw.size() < rawUnits && t.codingType != TV_CODING_TYPE_NONE ? raw : input).push_back(t);
  if (const std::string fault = PresentationGap(input, frame); !fault.empty())
    Fault(outcome, "time stamps: presentation gap", fault);
  if (rawUnits > 0 && timed.unreadable.empty() && timed.pictures.size() >= rawUnits) {
    // The raw frames last the fields of their structures, and the input is shown after the last of them
    // (later where it reorders deeper than the session, or its leading pictures take their room).
    TimedStream before = timed;
    before.pictures.resize(rawUnits);
    if (const std::string fault = RecordDurationFault(raw, before, frame); !fault.empty())
      Fault(outcome, "time stamps: raw frames: presentation gap", fault);
    const auto last =
        std::max_element(raw.begin(), raw.end(),
                         [](const TimeStampInfo& a, const TimeStampInfo& b) { return a.pts < b.pts; }) -
        raw.begin();
    const int64_t end = raw[static_cast<size_t>(last)].pts +
                        FieldsLasted(before.pictures[static_cast<size_t>(last)]) * frame / 2;
    int64_t firstInput = INT64_MAX;
    for (const TimeStampInfo& t : input) {
      if (t.codingType != TV_CODING_TYPE_NONE) firstInput = std::min(firstInput, t.pts);
    }
    if (firstInput != INT64_MAX && firstInput < end - 1)
      Fault(outcome, "time stamps: input after raw frames",
            "the input's first picture at PTS " + std::to_string(firstInput) + ", the raw frames end at " +
                std::to_string(end));
    // So does the stream coded again, in time by the clock tick of each picture's SPS: its first picture
    // is output once the last raw frame has shown its fields (E.2.1).
    const std::vector<double> output = OutputTimes(timed.pictures, true);
    if (mode == 3 && !output.empty() && before.pictures[static_cast<size_t>(last)].fixedFrameRate &&
        rawUnits < output.size()) {
      const auto lastRaw =
          std::max_element(output.begin(), output.begin() + static_cast<ptrdiff_t>(rawUnits));
      const TimedPicture& shownLast = timed.pictures[static_cast<size_t>(lastRaw - output.begin())];
      const double due = *lastRaw + FieldsLasted(shownLast) * shownLast.clockTick;
      const double firstOutput =
          *std::min_element(output.begin() + static_cast<ptrdiff_t>(rawUnits), output.end());
      if (firstOutput < due - 1)
        Fault(outcome, "picture timing: input after raw frames",
              "the input's first picture output at " + std::to_string(std::llround(firstOutput)) +
                  " (27 MHz), the raw frames end at " + std::to_string(std::llround(due)));
    }
  }
  const int64_t fields = OffsetFields(s.video_pulldown_flag, s.timestamp_offset);
  const int64_t lo = fields / 2 * frame, hi = (fields + 1) / 2 * frame;
  int64_t firstShown = INT64_MAX;
  for (const TimeStampInfo& t : units) {
    if (t.codingType != TV_CODING_TYPE_NONE) firstShown = std::min(firstShown, t.pts);
  }
  const bool normalised = s.normalize_dts != 0;
  const int64_t start = normalised ? units.front().dts : firstShown;
  if (start < lo || start > hi)
    Fault(outcome,
          normalised ? "time stamps: first DTS off the offset" : "time stamps: first shown off the offset",
          std::string(normalised ? "first DTS " : "first PTS ") + std::to_string(start) +
              " for an offset of " + std::to_string(lo) + (hi != lo ? " to " + std::to_string(hi) : ""));
}

// Coded again, the output decodes to the pictures that the session reconstructed, and the library's own
// decoder module reads it to as many. The one exception is FFmpeg's reading of 4:2:2 chroma DC beside frame
// pairs under constrained intra prediction (decoder_deviations.h), which the outcome notes.
// `parsed`: the output as the decoder module reads it; `input`: the record from the input's headers.
inline void CheckRecodedPictures(CompressedOutcome& outcome, const std::vector<uint8_t>& stream,
                                 const DecodedStream& decoded, const module::Result& parsed,
                                 const std::vector<Picture>& recons, const EncoderSettings& input,
                                 size_t rawFrames) {
  if (recons.size() + rawFrames != decoded.pictures.size())
    return Fault(outcome, "reconstruction missing",
                 std::to_string(recons.size()) + " pictures reconstructed for " +
                     std::to_string(decoded.pictures.size() - rawFrames) + " decoded of the input");
  for (size_t i = 0; i < recons.size(); ++i) {
    const std::string difference = ComparePictures(recons[i], decoded.pictures[rawFrames + i]);
    if (difference.empty()) continue;
    if (recons[i].chroma == ChromaFormat::k422 && input.constrained_intra_pred != 0) {
      // The raw frames before the input stand for their own reconstructions.
      std::vector<Picture> whole(decoded.pictures.begin(),
                                 decoded.pictures.begin() + static_cast<ptrdiff_t>(rawFrames));
      whole.insert(whole.end(), recons.begin(), recons.end());
      outcome.decoderDeviation = ChromaBesideFramePairsExplain(stream, whole, decoded.pictures);
    }
    if (outcome.decoderDeviation.empty())
      Fault(outcome, "coded again: picture differs", "picture " + std::to_string(i) + ": " + difference);
    break;
  }
  if (module::TheModule().open == nullptr) return;
  if (parsed.failed || parsed.pictures.size() != decoded.pictures.size())
    Fault(outcome, "coded again: decoder module",
          parsed.failed ? std::string("the decoder module refuses the output")
                        : std::to_string(parsed.pictures.size()) + " pictures read for " +
                              std::to_string(decoded.pictures.size()) + " decoded");
}

// The motion of an inter macroblock as the decoder module reports it: per list and 4x4 block (raster
// order) the vector and reference index, -1 where the list does not predict the block.
struct BlockMotion {
  int x = 0, y = 0, ref = -1;
  bool operator==(const BlockMotion&) const = default;
};
inline std::vector<BlockMotion> MotionOf(const module::Field& f, const reencode::MacroblockElement& mb) {
  std::vector<BlockMotion> blocks(32);
  for (uint32_t k = 0; k < mb.partitionCount; ++k) {
    const reencode::PartitionElement& part = f.parts[mb.firstPartition + k];
    if ((part.flags & reencode::kPlaneMask) != 0) continue;
    uint32_t index = part.index;
    for (int list = 0; list < 2; ++list) {
      if (!(part.flags & (list ? reencode::kPartitionList1 : reencode::kPartitionList0))) continue;
      const BlockMotion motion{f.mvs[index].x, f.mvs[index].y, f.refs[index]};
      ++index;
      for (int y = part.y / 4; y < (part.y + part.height) / 4; ++y)
        for (int x = part.x / 4; x < (part.x + part.width) / 4; ++x) blocks[16 * list + 4 * y + x] = motion;
    }
  }
  return blocks;
}

// Coded again, every macroblock keeps the input's decisions as the decoder module reads them of both
// streams: an Intra 4x4 or Intra 8x8 one its transform size and modes, an inter one its motion. The module
// reads the input's decisions for the re-coder, so that a predicted mode or vector that it derives
// otherwise than the coders do changes what the output carries, while the output still decodes to the
// re-coder's pictures. Empty where every one is kept.
inline std::string DecisionsOtherThanTheInputs(const module::Result& input, const module::Result& output,
                                               size_t rawFrames) {
  using decoder_deviations_detail::IntraType;
  if (input.failed || output.failed || output.pictures.size() != rawFrames + input.pictures.size()) return "";
  for (size_t p = 0; p < input.pictures.size(); ++p) {
    const std::vector<module::Field>& was = input.pictures[p].fields;
    const std::vector<module::Field>& is = output.pictures[rawFrames + p].fields;
    for (size_t f = 0; f < std::min(was.size(), is.size()); ++f) {
      const module::Field &a = was[f], &b = is[f];
      for (size_t m = 0; m < std::min(a.mbs.size(), b.mbs.size()); ++m) {
        const reencode::MacroblockElement &x = a.mbs[m], &y = b.mbs[m];
        const std::string at = "picture " + std::to_string(p) + " field " + std::to_string(f) +
                               " macroblock " + std::to_string(x.address);
        if ((IntraType(x) < 0) != (IntraType(y) < 0)) return at + ": another type";
        if (IntraType(x) < 0) {
          if (MotionOf(a, x) != MotionOf(b, y)) return at + ": other motion";
          continue;
        }
        if (IntraType(x) != 0) continue;
        if (IntraType(y) != 0 || x.transform8x8 != y.transform8x8) return at + ": another type";
        for (int k = 0; k < (x.transform8x8 ? 4 : 16); ++k) {
          const size_t i = a.parts[x.firstPartition + k].index, j = b.parts[y.firstPartition + k].index;
          if (a.intraModes[i] != b.intraModes[j])
            return at + " block " + std::to_string(k) + ": mode " + std::to_string(b.intraModes[j]) +
                   " for " + std::to_string(a.intraModes[i]);
        }
      }
    }
  }
  return "";
}

inline void CheckPictures(CompressedOutcome& outcome, const std::vector<uint8_t>& stream, const Input& in,
                          uint32_t mode, size_t rawFrames, const std::vector<Picture>& recons) {
  if (!DecoderAvailable()) return;
  module::Result parsed;
  if (mode == 3) {
    module::Opened opened;
    if (opened.d != nullptr) parsed = module::FeedAll(opened.d, stream);
    const int widthMbs = in.decoded.pictures.empty() ? 0 : (in.decoded.pictures[0].width + 15) / 16;
    outcome.mixedPairs = CountMixedPairNeighbours(parsed, widthMbs);
  }
  DecodedStream decoded = DecodeAnnexB(stream);
  if (!decoded.ok) return Fault(outcome, "decode error", decoded.error);
  const std::vector<Picture>& expected = in.decoded.pictures;
  // Every picture is output (C.4.5.3: no IDR picture of the session's stream drops those before it), also
  // where the input coded again behind raw frames reorders deeper than they do, which FFmpeg decodes with
  // the delay of the deepest reordering from the start (decoder_deviations.h).
  if (decoded.pictures.size() < rawFrames + expected.size()) {
    if (const int depth = RaisedReorderDepth(stream); depth > 0) {
      DecodeOptions held;
      held.outputDelay = depth;
      if (DecodedStream again = DecodeAnnexB(stream, held); again.ok) decoded = std::move(again);
    }
  }
  if (decoded.pictures.size() != rawFrames + expected.size())
    return Fault(outcome, "picture count",
                 std::to_string(decoded.pictures.size()) + " pictures decoded for " +
                     std::to_string(rawFrames) + " raw frames and " + std::to_string(expected.size()) +
                     " of the input");
  for (size_t i = 0; i < expected.size(); ++i) {
    const Picture& got = decoded.pictures[rawFrames + i];
    if (got.width != expected[i].width || got.height != expected[i].height)
      return Fault(outcome, "picture size",
                   "picture " + std::to_string(i) + " decodes to " + std::to_string(got.width) + "x" +
                       std::to_string(got.height));
    if (mode != 1) continue;
    if (const std::string difference = ComparePictures(expected[i], got); !difference.empty())
      return Fault(outcome, "picture differs", "picture " + std::to_string(i) + ": " + difference);
  }
  if (mode == 3) CheckRecodedPictures(outcome, stream, decoded, parsed, recons, in.settings, rawFrames);
  if (mode == 3 && module::TheModule().open != nullptr) {
    module::Opened opened;
    if (const std::string kept =
            DecisionsOtherThanTheInputs(module::FeedAll(opened.d, in.stream), parsed, rawFrames);
        !kept.empty())
      Fault(outcome, "coded again: decisions", kept);
  }
}

// Everything the session's output promises, once every call has returned.
inline void CheckOutput(CompressedOutcome& outcome, const MemoryOutputStream& output,
                        const EncoderSettings& s, const Input& in, uint32_t mode, int rawFrames,
                        const std::vector<Picture>& recons) {
  std::vector<uint8_t> stream = output.bytes();
  size_t prefix = 0;
  if (!case_runner_detail::PutHostParameterSets(s, stream, &prefix))
    Fault(outcome, "parameter sets refused", "h264OutVideoGetParSets failed for the session's settings");
  // TV_SWEEP_DUMP names a file that receives the input, and beside it (with ".out") the output.
  if (const char* dump = std::getenv("TV_SWEEP_DUMP"); dump != nullptr && *dump != 0) {
    auto write = [](const std::string& name, const std::vector<uint8_t>& bytes) {
      if (FILE* file = std::fopen(name.c_str(), "wb"); file != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
      }
    };
    write(dump, in.stream);
    write(std::string(dump) + ".out", stream);
  }

  const std::vector<TimeStampInfo> units = TimeStampsOf(output);
  // TV_SWEEP_TRACE=1 prints the time stamps of every unit of the output.
  if (EnvironmentNumber("TV_SWEEP_TRACE", 0) != 0) {
    std::printf("sweep trace: frame %lld, offset %d frames, normalize_dts %d, video_pulldown_flag %d\n",
                static_cast<long long>(FrameTicks(s)), s.timestamp_offset, s.normalize_dts,
                s.video_pulldown_flag);
    for (size_t i = 0; i < units.size(); ++i)
      std::printf("sweep trace: %s\n", UnitTimes(i, units[i]).c_str());
  }
  int pictures = 0;
  for (const TimeStampInfo& t : units) pictures += t.codingType != TV_CODING_TYPE_NONE;
  const int rawUnits = rawFrames * UnitsPerFrame(s);
  if (pictures != in.pictures + rawUnits)
    Fault(outcome, "picture units",
          std::to_string(pictures) + " picture units for " + std::to_string(in.pictures) + " input pictures" +
              (rawUnits > 0 ? " and " + std::to_string(rawUnits) + " of raw frames" : ""));
  const TimedStream timed = rawFrames > 0 ? ReadTimedStream(stream) : TimedStream{};
  CheckTimeStamps(outcome, units, s, timed, static_cast<size_t>(rawUnits), mode);
  CheckPictures(outcome, stream, in, mode, static_cast<size_t>(rawFrames), recons);
  if (const std::string fault = case_runner_detail::SequenceEndFault(stream); !fault.empty())
    Fault(outcome, "end of sequence before a non-IDR picture", fault);
  const testing::BufferCheck buffer = testing::CheckBuffer(stream, prefix);
  outcome.signalsBuffer = buffer.hrd;
  if (const std::string why = case_runner_detail::UnsignalledModel(buffer);
      outcome.reportedBreak && !why.empty())
    Fault(outcome, case_runner_detail::kUnsignalledBreak, why);
  // Passed through behind raw frames, the input's own timing may break the buffer, and the session says
  // so; a break reported of a stream that keeps every buffer it signals is none.
  if (outcome.reportedBreak && mode == 1 && rawFrames > 0 && buffer.hrd && buffer.timed &&
      buffer.faults.empty())
    Fault(outcome, "passed through: a reported break of a stream that keeps its buffer",
          "Done returned 1 with the warning of a broken buffer model");
  if (buffer.hrd && !buffer.faults.empty() && !outcome.reportedBreak) {
    std::string detail = buffer.faults.front();
    if (buffer.faults.size() > 1) detail += " (and " + std::to_string(buffer.faults.size() - 1) + " more)";
    Fault(outcome, case_runner_detail::BufferFaultKind(buffer.faults.front()), detail);
  }
}

// The record that the input's headers give passes the settings check as it stands: without
// TV_CHECK_ADJUST, so that a value the check would have to adjust is a refusal.
inline void CheckRecordFromHeaders(CompressedOutcome& outcome, const TestHost& host,
                                   const EncoderSettings& record) {
  EncoderSettings checked = record;
  if (const int32_t result = h264OutVideoChkSettings(host.getRc(), &checked, 0); result != TV_RESULT_OK) {
    std::vector<std::string> said = host.Texts(MessageKind::kError);
    const std::vector<std::string> warnings = host.Texts(MessageKind::kWarning);
    said.insert(said.end(), warnings.begin(), warnings.end());
    Fault(outcome, "record from headers: check gives " + std::to_string(result),
          ChangedFields(record, checked) + (said.empty() ? " (no message)" : ": " + said.front()));
  }
}

inline CompressedOutcome RunCompressedHere(const CompressedCase& c) {
  TestHost host;
  Input in;
  CompressedOutcome outcome = CodeInput(host, c.input, &in);
  if (outcome.status != CaseOutcome::kPassed) return outcome;
  std::string shape = ShapeOf(c.mode, in.settings);
  outcome.shape = shape;

  // The record from the input's headers, as tvenc sets a session up: the High preset's defaults first.
  EncoderSettings record;
  std::memset(&record, 0, sizeof(record));
  h264OutVideoDefaultSettings(TV_PRESET_HIGH, -1, -1, TV_PICTURE_DEFAULT, host.getRc(), &record, nullptr, 0);
  host.ClearMessages();
  if (h264OutVideoConfigureFromHeaders(host.getRc(), in.stream.data(),
                                       static_cast<uint32_t>(in.stream.size()), &record) != TV_RESULT_OK) {
    CompressedOutcome skipped = Skip("headers refused: " + LastReason(host));
    skipped.shape = shape;
    return skipped;
  }
  CheckRecordFromHeaders(outcome, host, record);

  EncoderSettings s = record;
  if (!c.keepStructure) s.interlace_mode = TV_PICTURE_PROGRESSIVE;
  for (const Assignment& a : c.session) {
    if (int32_t* field = FieldByName(s, a.name); field != nullptr) *field = static_cast<int32_t>(a.value);
  }
  host.ClearMessages();
  if (h264OutVideoChkSettings(host.getRc(), &s, TV_CHECK_ADJUST) == TV_RESULT_ERROR) {
    if (c.mode == 1) {
      Fault(outcome, "session settings refused", LastError(host));
      return outcome;
    }
    CompressedOutcome skipped = Skip("session settings refused");
    skipped.shape = shape;
    return skipped;
  }
  if (c.rawBefore > 0) shape += ", raw frames before, pulldown " + std::to_string(s.video_pulldown_flag);
  host.ClearMessages();
  MemoryOutputStream output(1 << 20);
  const RecodedPictures recoded;
  EncoderHandle* handle = h264OutVideoNew(host.getRc(), &s);
  if (handle == nullptr) {
    Fault(outcome, "new refused", "h264OutVideoNew refused checked settings: " + LastError(host));
    return outcome;
  }
  if (const int32_t init = h264OutVideoInit(handle, output.stream(), 0, nullptr); init != TV_RESULT_OK) {
    h264OutVideoFree(handle);
    CompressedOutcome skipped = Skip("init refused: " + LastReason(host));
    skipped.shape = shape;
    return skipped;
  }
  const int rawFrames = PutRawFrames(outcome, handle, host, c, s);
  const std::string refusal =
      outcome.status == CaseOutcome::kPassed ? PutPieces(outcome, handle, host, c, in.stream) : "";
  const int32_t done = h264OutVideoDone(handle, 0);
  h264OutVideoFree(handle);
  if (host.allocator().live() != 0)
    Fault(outcome, "leak",
          std::to_string(host.allocator().live()) + " blocks left after the instance was freed");
  if (!refusal.empty() && outcome.status == CaseOutcome::kPassed) {
    CompressedOutcome skipped = Skip(refusal);
    skipped.shape = shape;
    return skipped;
  }
  if (outcome.status != CaseOutcome::kPassed) return outcome;

  if (done != TV_RESULT_OK) {
    outcome.reportedBreak = done == TV_RESULT_ERROR && case_runner_detail::WarnedOfABrokenBuffer(host) &&
                            host.Texts(MessageKind::kError).empty();
    if (!outcome.reportedBreak)
      Fault(outcome, "done failed", "returned " + std::to_string(done) + ": " + LastError(host));
    // Passed through, the input's own buffer model goes out as it came in: no picture of it can break it
    // (but behind raw frames, whose buffering period its picture timing does not count from).
    if (outcome.reportedBreak && c.mode == 1 && in.keepsItsBuffer && c.rawBefore == 0)
      Fault(outcome, "passed through: a reported break of an input that keeps its buffer",
            "Done returned 1 with the warning of a broken buffer model");
  } else if (const std::vector<std::string> errors = host.Texts(MessageKind::kError); !errors.empty()) {
    Fault(outcome, "error with success", errors.front());
  }

  CheckOutput(outcome, output, s, in, c.mode, rawFrames, recoded.InOutputOrder());
  outcome.shape = shape;
  return outcome;
}

}  // namespace compressed_runner_detail

// Runs the case on a thread of its own. A session that has not returned after `bound` fails as a hang.
inline CompressedOutcome RunCompressedCase(const CompressedCase& c, std::chrono::seconds bound) {
  CompressedOutcome hang;
  compressed_runner_detail::Fault(hang, "hang", "no return within " + std::to_string(bound.count()) + " s");
  return RunWithinBound([c] { return compressed_runner_detail::RunCompressedHere(c); }, bound, hang);
}

// The case with the fewest fields, events, flushes and frames, and the plainest cut, that still fails with
// a fault of the same kind.
inline CompressedCase ShrinkCompressedCase(CompressedCase c, const std::string& kind,
                                           std::chrono::seconds bound) {
  auto stillFails = [&](const CompressedCase& trial) {
    const CompressedOutcome o = RunCompressedCase(trial, bound);
    return std::any_of(o.faults.begin(), o.faults.end(), [&](const auto& f) { return f.first == kind; });
  };
  auto tryEach = [&](auto member) {
    bool progress = false;
    for (size_t i = 0; i < member(c).size(); ++i) {
      CompressedCase trial = c;
      member(trial).erase(member(trial).begin() + static_cast<ptrdiff_t>(i));
      if (stillFails(trial)) {
        c = trial;
        progress = true;
        --i;
      }
    }
    return progress;
  };
  for (bool progress = true; progress;) {
    progress = tryEach([](CompressedCase& x) -> std::vector<FrameEvent>& { return x.input.events; });
    progress |= tryEach([](CompressedCase& x) -> std::vector<double>& { return x.flushes; });
    progress |= tryEach([](CompressedCase& x) -> std::vector<Assignment>& { return x.session; });
    progress |= tryEach([](CompressedCase& x) -> std::vector<Assignment>& { return x.input.fields; });
    for (int frames : {1, 2, c.input.frames / 2}) {
      if (frames < 1 || frames >= c.input.frames) continue;
      CompressedCase trial = c;
      trial.input.frames = frames;
      std::erase_if(trial.input.events, [&](const FrameEvent& e) { return e.frame >= frames; });
      if (stillFails(trial)) {
        c = trial;
        progress = true;
        break;
      }
    }
    using Plainer = void (*)(CompressedCase&);
    for (const Plainer plainer : {Plainer{[](CompressedCase& x) { x.cut = CompressedCase::Cut::kWhole; }},
                                  Plainer{[](CompressedCase& x) { x.keepStructure = false; }},
                                  Plainer{[](CompressedCase& x) { x.input.noisy = false; }}}) {
      CompressedCase trial = c;
      plainer(trial);
      if (DescribeCompressed(trial) == DescribeCompressed(c) || !stillFails(trial)) continue;
      c = trial;
      progress = true;
    }
  }
  return c;
}

}  // namespace tvh::test
