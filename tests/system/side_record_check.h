// Beside the stream the host is told what a muxer builds its container from: the sequence and group
// records (TV_SIDE_SEQUENCE_INFO, TV_SIDE_GROUP_INFO) with each unit that starts a sequence, the picture
// record of every picture and the time-stamp record of every unit. Each is held to what the public header
// and the host guide promise, measured from the stream itself: a sequence starts where a unit brings an
// SPS, and its record gives the peak rate and the buffer size of that SPS's HRD parameters and the frame
// rate of its VUI timing; a unit's byte count is its bytes; the coding type is the kind of its slices, the
// IDR flag whether they are IDR slices, the field order that of its field pairs. What the stream does not
// state (the pulldown mode, the group's structure, the average rate) the records take from the session's
// settings; the average rate after the first picture is that of the units delivered before the unit.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/headers/parameter_set_reader.h"
#include "encoder/buffer_check.h"
#include "support/host.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh::test {

namespace side_record_detail {

using SideRecord = MemoryOutputStream::SideRecord;

// A frame rate as the fraction it is: frames per `per` seconds.
struct Rate {
  uint64_t frames = 0;
  uint64_t per = 0;
};

// The rates that TV_FRAME_RATE_CODE_1 to _8 name, exactly, and as the names write them.
struct NamedRate {
  Rate exact;
  Rate written;
};
inline constexpr NamedRate kNamedRates[] = {
    {{24000, 1001}, {23976, 1000}}, {{24, 1}, {24, 1}}, {{25, 1}, {25, 1}},
    {{30000, 1001}, {2997, 100}},   {{30, 1}, {30, 1}}, {{50, 1}, {50, 1}},
    {{60000, 1001}, {5994, 100}},   {{60, 1}, {60, 1}},
};

inline bool Same(Rate a, Rate b) {
  return a.per != 0 && b.per != 0 && a.frames * b.per == b.frames * a.per;
}

// The code that names `rate`, 0 for a rate far from every named one, and -1 for a rate so close to one
// that it is no fault to name it or not.
inline int CodeOfRate(Rate rate) {
  if (rate.per == 0 || rate.frames == 0) return 0;
  const double r = static_cast<double>(rate.frames) / static_cast<double>(rate.per);
  int code = 0;
  for (int i = 0; i < 8; ++i) {
    const NamedRate& named = kNamedRates[i];
    if (Same(rate, named.exact) || Same(rate, named.written)) return i + 1;
    const double n = static_cast<double>(named.exact.frames) / static_cast<double>(named.exact.per);
    if (std::fabs(r - n) < 1e-3 * n) code = -1;
  }
  return code;
}

// What a slice header needs of the SPS in force to reach field_pic_flag.
struct SliceLayout {
  bool known = false;
  bool separatePlanes = false;
  int frameNumBits = 4;
  bool frameMbsOnly = true;
};

inline SliceLayout SliceLayoutOf(const Parsets::seq_par_set& sps) {
  return {true, sps.separate_colour_plane_flag != 0, sps.log2_max_frame_num_minus4 + 4,
          sps.frame_mbs_only_flag != 0};
}

// Reads a slice header on from its pic_parameter_set_id through its field flags (7.3.3): true for a field,
// whose parity `bottom` then gives.
inline bool ReadFieldFlags(HeaderBitReader& r, const SliceLayout& layout, bool& bottom) {
  if (layout.separatePlanes) r.ReadBits(2);
  r.ReadBits(layout.frameNumBits);
  if (layout.frameMbsOnly || r.ReadBits(1) == 0) return false;
  bottom = r.ReadBits(1) != 0;
  return true;
}

// What the NAL units of one unit say: the kind of its slices, whether they are fields, and whether the
// unit brings an SPS (which `layout` then follows).
struct UnitContent {
  int slices = 0;
  bool idr = false;
  bool b = false, p = false;
  bool referenceB = false;
  bool field = false, bottom = false;
  int sps = 0;
};

inline UnitContent ContentOf(const uint8_t* data, uint64_t size, SliceLayout& layout) {
  UnitContent out;
  const uint8_t* start = nullptr;
  uint64_t unitSize = 0;
  while (FindNextNalUnit(data, size, start, unitSize)) {
    if (unitSize < 2) continue;
    const uint32_t type = start[0] & 31u;
    HeaderBitReader r;
    if (!r.Load(start, unitSize)) continue;
    if (type == 7) {
      ++out.sps;
      const auto set = Parsets::CreateParSet(&r);
      if (set && set->Parse()) {
        layout = SliceLayoutOf(static_cast<const Parsets::seq_par_set&>(*set));
      }
    }
    if (type != 1 && type != 5) continue;
    r.ReadBits(8);
    r.ReadUe();  // first_mb_in_slice
    const uint32_t kind = r.ReadUe() % 5;
    r.ReadUe();  // pic_parameter_set_id
    if (bool bottom = false; ReadFieldFlags(r, layout, bottom)) {
      out.field = true;
      out.bottom = bottom;
    }
    ++out.slices;
    out.idr = out.idr || type == 5;
    if (kind == 1) {
      out.b = true;
      out.referenceB = out.referenceB || (start[0] & 0x60) != 0;
    } else if (kind == 0 || kind == 3) {
      out.p = true;
    }
  }
  return out;
}

// A picture with a B slice is a B picture, else one with a P slice a P picture, else an I picture.
inline uint32_t CodingTypeOf(const UnitContent& u, const EncoderSettings& s) {
  if (u.slices == 0) return TV_CODING_TYPE_NONE;
  if (u.b)
    return u.referenceB && (s.custom_bit_flags & 1) != 0 ? TV_CODING_TYPE_REFERENCE_B : TV_CODING_TYPE_B;
  return u.p ? TV_CODING_TYPE_P : TV_CODING_TYPE_I;
}

// The records that come with one unit, its time stamps last.
struct UnitRecords {
  std::vector<const SideRecord*> sequence, group, picture;
};

struct Checker {
  const EncoderSettings& s;
  const std::vector<EncoderSettings>& asked;
  const testing::BufferCheck& signalled;
  std::vector<std::string>& faults;
  uint32_t anchorDistance = 0;  // the largest of the group records

  void Fault(const std::string& kind, const std::string& where, const std::string& detail) {
    faults.push_back(kind + ": " + where + detail);
  }

  // The group's structure as the settings ask it; the encoder may code fewer B pictures between anchors
  // than reordering_delay allows, which the stream's runs of B pictures then show.
  void Group(const GroupInfo& info, const UnitContent& content, const std::string& where) {
    if ((info.idrPicture != 0) != content.idr)
      Fault("group record: IDR flag", where,
            "the record says " + std::to_string(info.idrPicture) +
                (content.idr ? ", the slices are IDR slices" : ", the slices are no IDR slices"));
    const uint32_t anchors = static_cast<uint32_t>(std::max(s.reordering_delay, 1));
    if (info.recordKind != 16 || info.gopLength != static_cast<uint32_t>(s.idr_interval) ||
        info.anchorDistance < 1 || info.anchorDistance > anchors ||
        info.idrPeriod != static_cast<uint32_t>(s.idr_frequency))
      Fault("group record: structure", where,
            "the record says kind " + std::to_string(info.recordKind) + ", GOP " +
                std::to_string(info.gopLength) + ", anchors " + std::to_string(info.anchorDistance) +
                ", IDR period " + std::to_string(info.idrPeriod) + "; the settings GOP " +
                std::to_string(s.idr_interval) + ", anchors up to " + std::to_string(anchors) +
                ", IDR period " + std::to_string(s.idr_frequency));
    anchorDistance = std::max(anchorDistance, info.anchorDistance);
  }

  // B pictures in a row, in coding order, are those between two anchors: no more than a group allows.
  void BRuns(int longestRun, int unitsPerFrame) {
    if (anchorDistance == 0) return;
    const int allowed = static_cast<int>(anchorDistance - 1) * unitsPerFrame;
    if (longestRun > allowed)
      Fault("group record: anchor distance", "",
            std::to_string(longestRun) + " B units in a row, the group records allow " +
                std::to_string(allowed));
  }

  // `n` is the SPS that the unit brings; `delivered` the bytes of the units before it, `fields` their
  // pictures in fields (a frame counts two).
  void Sequence(const SequenceInfo& info, size_t n, uint64_t delivered, uint64_t fields,
                const std::string& where) {
    const std::string which = where + "SPS " + std::to_string(n) + ": ";
    // The VUI's rate (two ticks a frame, or one where the settings double the ticks); else the settings'.
    Rate rate{s.time_scale, s.num_units_in_tick};
    if (signalled.spsUnitsInTick[n] != 0)
      rate = {signalled.spsTimeScales[n],
              uint64_t{signalled.spsUnitsInTick[n]} * (s.tick_doubling != 0 ? 1 : 2)};
    const int code = CodeOfRate(rate);
    if (code >= 0 && info.frameRateCode != static_cast<uint32_t>(code))
      Fault("sequence record: frame-rate code", which,
            "the record says " + std::to_string(info.frameRateCode) + ", " + std::to_string(rate.frames) +
                "/" + std::to_string(rate.per) + " frames a second give " + std::to_string(code));
    if (info.pulldownMode != static_cast<uint32_t>(s.video_pulldown_flag))
      Fault("sequence record: pulldown", which,
            "the record says " + std::to_string(info.pulldownMode) + ", the settings " +
                std::to_string(s.video_pulldown_flag));
    const double peak = signalled.spsBitRates[n], buffer = signalled.spsCpbSizes[n];
    if (peak > 0) {
      if (info.maxBitRate != peak)
        Fault("sequence record: peak rate", which,
              "the record says " + std::to_string(info.maxBitRate) + ", the SPS " + std::to_string(peak));
      // cpb_size_value_minus1 counts at least 16 bits: the SPS's buffer is whole bytes.
      if (info.cpbSizeBytes * 8.0 != buffer)
        Fault("sequence record: buffer size", which,
              "the record says " + std::to_string(info.cpbSizeBytes) + " bytes, the SPS " +
                  std::to_string(buffer) + " bits");
    } else {
      // Without HRD parameters the rates are those the session codes to, which the stream does not state:
      // the asked ones, bounded by the level, rounded to the HRD's precision, the buffer held to a few
      // frame periods at the rate, or raised for a later sequence. They are there.
      if (info.maxBitRate == 0 || info.cpbSizeBytes == 0)
        Fault("sequence record: rates", which,
              "the record says peak rate " + std::to_string(info.maxBitRate) + ", buffer " +
                  std::to_string(info.cpbSizeBytes) + " bytes");
    }
    AverageRate(info, delivered, fields, rate, which);
  }

  // The largest value that the session's settings, or one of its updates, ask.
  template <typename Field>
  int64_t Largest(Field field) const {
    int64_t largest = 0;
    for (const EncoderSettings& a : asked) largest = std::max(largest, field(a));
    return largest;
  }

  // The average rate: before the session's first picture, the rate the sequence codes to (at most the asked
  // one); after it, the bits delivered since the session started over the frame periods of the pictures
  // among them, at the sequence's frame rate.
  void AverageRate(const SequenceInfo& info, uint64_t delivered, uint64_t fields, Rate rate,
                   const std::string& which) {
    if (fields == 0) {
      const int64_t askedRate = Largest([](const EncoderSettings& a) { return int64_t{a.bit_rate}; });
      if (info.bitRate == 0 || info.bitRate > std::max<int64_t>(askedRate, 1))
        Fault("sequence record: average rate", which,
              "the record says " + std::to_string(info.bitRate) + " before any picture, the settings ask " +
                  std::to_string(askedRate));
    } else {
      const double expected = static_cast<double>(delivered) * 8.0 * static_cast<double>(rate.frames) /
                              static_cast<double>(rate.per) / (static_cast<double>(fields) / 2.0);
      if (std::fabs(info.bitRate - expected) > 1.0)
        Fault("sequence record: delivered rate", which,
              "the record says " + std::to_string(info.bitRate) + ", " + std::to_string(delivered) +
                  " bytes delivered give " + std::to_string(expected));
    }
  }
};

}  // namespace side_record_detail

// The faults of the side records of one session, each "kind: detail". `stream` is the whole stream, with
// the `prefix` bytes that the host put in front of what the library wrote (the parameter sets of a stream
// type that leaves them to the host); `records` are the records in the order they came; `asked` the
// settings of the session as checked, then those of each update.
inline std::vector<std::string> SideRecordFaults(const std::vector<uint8_t>& stream, size_t prefix,
                                                 const std::vector<MemoryOutputStream::SideRecord>& records,
                                                 const std::vector<EncoderSettings>& asked) {
  using namespace side_record_detail;
  std::vector<std::string> faults;
  if (asked.empty()) return faults;
  const testing::BufferCheck signalled = testing::CheckBuffer(stream);
  Checker check{asked.front(), asked, signalled, faults};
  const EncoderSettings& s = asked.front();

  UnitRecords pending;
  int bRun = 0, longestBRun = 0;
  bool secondFieldDue = false;  // the unit before was the first field of a pair
  SliceLayout layout;
  ContentOf(stream.data(), std::min(prefix, stream.size()), layout);  // the host's parameter sets
  size_t begin = prefix;  // where the unit to come starts in the stream
  uint64_t fields = 0;    // the pictures before it, in fields
  int unit = 0;
  for (const SideRecord& r : records) {
    if (r.id == TV_SIDE_SEQUENCE_INFO) pending.sequence.push_back(&r);
    if (r.id == TV_SIDE_GROUP_INFO) pending.group.push_back(&r);
    if (r.id == TV_SIDE_PICTURE_INFO) pending.picture.push_back(&r);
    if (r.id != TV_SIDE_TIME_STAMPS) continue;
    const auto stamps = r.As<TimeStampInfo>();
    const std::string where = "unit " + std::to_string(unit) + ": ";
    const size_t end = std::min(prefix + r.streamPosition, stream.size());
    if (stamps.bytes < 0 || static_cast<size_t>(stamps.bytes) != end - std::min(begin, end))
      check.Fault("time stamps: byte count", where,
                  "the record says " + std::to_string(stamps.bytes) + ", the unit has " +
                      std::to_string(end - std::min(begin, end)));
    const UnitContent content =
        ContentOf(stream.data() + std::min(begin, end), end - std::min(begin, end), layout);
    const uint32_t codingType = CodingTypeOf(content, s);
    if (stamps.codingType != codingType)
      check.Fault("time stamps: coding type", where,
                  "the record says " + std::to_string(stamps.codingType) + ", the slices " +
                      std::to_string(codingType));
    // One picture record for a unit with a picture, none without.
    if (pending.picture.size() != (content.slices > 0 ? 1u : 0u))
      check.Fault("picture record: count", where,
                  std::to_string(pending.picture.size()) + " records for " + std::to_string(content.slices) +
                      " slices");
    const bool firstField = content.field && !secondFieldDue;
    for (const SideRecord* picture : pending.picture) {
      const auto info = picture->As<PictureInfo>();
      if (info.codingType != codingType)
        check.Fault("picture record: coding type", where,
                    "the record says " + std::to_string(info.codingType) + ", the slices " +
                        std::to_string(codingType));
      // A field picture is coded as fields; a frame is not, unless the session codes fields. (fieldPicture
      // marks a frame that the pulldown shows for three fields or more, pic_struct 5 to 8, not a field.)
      const bool interlaced = content.field || s.interlace_mode == TV_PICTURE_INTERLACED;
      if (layout.known &&
          ((info.notInterlaced == 0 && !interlaced) || (info.notInterlaced != 0 && content.field)))
        check.Fault("picture record: interlacing", where,
                    "the record says not interlaced " + std::to_string(info.notInterlaced) +
                        (content.field ? ", the slices are a field" : ", the slices a frame"));
      // The first field of a pair is the top field where the top field comes first.
      if (firstField && (info.topFieldFirst != 0) == content.bottom)
        check.Fault("picture record: field order", where,
                    "the record says top field first " + std::to_string(info.topFieldFirst) +
                        ", the first field of the pair is the " + (content.bottom ? "bottom" : "top") +
                        " field");
    }
    if (content.slices > 0) secondFieldDue = firstField;
    // A sequence starts with the unit that brings its SPS: its time stamps say so, and the sequence and the
    // group record come with it, once each.
    const bool starts = content.sps > 0;
    if ((stamps.sequenceStart == 3) != starts || (stamps.sequenceStart != 0 && stamps.sequenceStart != 3))
      check.Fault("time stamps: sequence start", where,
                  "the record says " + std::to_string(stamps.sequenceStart) + ", the unit brings " +
                      std::to_string(content.sps) + " SPS");
    if (pending.sequence.size() != (starts ? 1u : 0u) || pending.group.size() != (starts ? 1u : 0u))
      check.Fault("sequence record: count", where,
                  std::to_string(pending.sequence.size()) + " sequence and " +
                      std::to_string(pending.group.size()) + " group records for a unit with " +
                      std::to_string(content.sps) + " SPS");
    for (const SideRecord* group : pending.group) check.Group(group->As<GroupInfo>(), content, where);
    if (!pending.sequence.empty() && starts) {
      // The last SPS of the unit is the one in force for its picture.
      const auto after = std::lower_bound(signalled.spsOffsets.begin(), signalled.spsOffsets.end(), end);
      const auto n = static_cast<size_t>(after - signalled.spsOffsets.begin());
      if (n == 0 || signalled.spsOffsets[n - 1] < begin) {
        check.Fault("sequence record: SPS", where, "the unit's SPS does not parse");
      } else {
        check.Sequence(pending.sequence.front()->As<SequenceInfo>(), n - 1, begin - prefix, fields, where);
      }
    }
    if (content.slices > 0) {
      bRun = content.b ? bRun + 1 : 0;
      fields += content.field ? 1 : 2;
    }
    longestBRun = std::max(longestBRun, bRun);
    begin = end;
    pending = {};
    ++unit;
  }
  check.BRuns(longestBRun, s.interlace_mode == TV_PICTURE_INTERLACED ? 2 : 1);
  return faults;
}

}  // namespace tvh::test
