// How long each picture lasts, as the stream says it and as the host's time-stamp record says it. Read
// from the stream's bytes alone: per access unit its slices' field_pic_flag and bottom_field_flag, its
// order count, its picture-timing SEI (the delays, pic_struct) and the VUI of the SPS in force. Held to:
// Table D-1 (a frame carries pic_struct 0 or 3 to 8, frame doubling and tripling only with
// fixed_frame_rate_flag; a field the pic_struct of its parity), D.2.2 (a picture-timing SEI in every access
// unit whose SPS sets pic_struct_present_flag or signals HRD parameters, none in any other), the structure
// that the session's pulldown mode or the host's request gives each frame in display order, E.2.1 (with
// fixed_frame_rate_flag, each picture's output time lies the Table E-6 divisor of its pic_struct in clock
// ticks before the next one's), and the record's PTS stepping by the fields that each frame lasts.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/headers/parameter_set_reader.h"
#include "encoder/buffer_check.h"
#include "side_record_check.h"
#include "tarvenholme/tarvenholme.h"
#include "time_stamp_check.h"

namespace tvh::test {

// One access unit: one frame or one field.
struct TimedPicture {
  bool idr = false;
  bool field = false;
  bool bottom = false;
  bool interlaced = false;  // its SPS codes fields or MBAFF frames (frame_mbs_only_flag 0)
  int sequence = 0;         // coded video sequence, counted from 0 by IDR pictures
  int64_t order = 0;        // display order within its sequence (the order count, or the decoding order)
  bool timing = false;      // carries a picture-timing SEI
  bool timingDue = false;   // its SPS sets pic_struct_present_flag or signals HRD parameters
  bool structurePresent = false;  // its SPS sets pic_struct_present_flag
  bool delaysPresent = false;     // its SPS signals HRD parameters (CpbDpbDelaysPresentFlag)
  bool fixedFrameRate = false;
  bool bufferingPeriod = false;
  int picStruct = -1;    // of its picture-timing SEI where the SPS carries it
  double clockTick = 0;  // its SPS's clock tick in 27 MHz units, 0 without timing information
  uint32_t cpbRemovalDelay = 0;
  uint32_t dpbOutputDelay = 0;
};

// The fields that a picture lasts as its stream times it: those of its pic_struct (Table D-1), else one for
// a field and two for a frame.
inline int FieldsLasted(const TimedPicture& p) {
  return p.picStruct >= 0 ? FieldsOf(p.picStruct) : (p.field ? 1 : 2);
}

struct TimedStream {
  std::vector<TimedPicture> pictures;  // in decoding order
  std::string unreadable;              // why the stream's order cannot be read, else empty
};

namespace picture_timing_detail {

struct SequenceHeader {
  side_record_detail::SliceLayout layout;  // known once the SPS was read
  Parsets::VuiRecord vui;
  bool vuiPresent = false;
  int orderType = 0;
  int orderLsbBits = 4;
};

struct PictureHeader {
  int sps = 0;
  bool bottomOrderInFrame = false;
};

inline void ReadPictureTiming(HeaderBitReader& r, const SequenceHeader& sps, TimedPicture& p) {
  const Parsets::VuiRecord& v = sps.vui;
  if (p.delaysPresent) {
    const Parsets::HrdRecord& hrd = v.nal_hrd_parameters_present_flag ? v.nalHrd : v.vclHrd;
    p.cpbRemovalDelay = r.ReadBits(hrd.cpb_removal_delay_length_minus1 + 1);
    p.dpbOutputDelay = r.ReadBits(hrd.dpb_output_delay_length_minus1 + 1);
  }
  if (p.structurePresent) p.picStruct = static_cast<int>(r.ReadBits(4));
}

inline void ReadSei(const uint8_t* data, uint64_t size, const SequenceHeader& sps, TimedPicture& p) {
  testing::ForEachSeiMessage(data, size, [&](uint32_t type, HeaderBitReader& r) {
    if (type == 0) p.bufferingPeriod = true;
    if (type == 1) {
      p.timing = true;
      ReadPictureTiming(r, sps, p);
    }
  });
}

}  // namespace picture_timing_detail

// The access units of `stream` (the host's parameter sets in front included) with what they say of their
// timing. Order count type 1, which the settings never give, leaves the order unread.
inline TimedStream ReadTimedStream(const std::vector<uint8_t>& stream) {
  using namespace picture_timing_detail;
  TimedStream out;
  std::map<int, SequenceHeader> sequences;
  std::map<int, PictureHeader> pictureSets;
  std::vector<std::pair<const uint8_t*, uint64_t>> seis;  // of the access unit to come
  bool vclSeen = false;
  int sequence = -1;
  int64_t decodingIndex = 0;
  int prevMsb = 0, prevLsb = 0;
  const uint8_t* data = stream.data();
  uint64_t size = stream.size();
  const uint8_t* start = nullptr;
  uint64_t unitSize = 0;
  while (FindNextNalUnit(data, size, start, unitSize)) {
    if (unitSize < 2) continue;
    const uint32_t type = start[0] & 31u;
    if (vclSeen && (type == 9 || type == 7 || type == 8 || type == 6)) vclSeen = false;
    if (type == 7) {
      HeaderBitReader r;
      if (!r.Load(start, unitSize)) continue;
      const auto set = Parsets::CreateParSet(&r);
      if (!set || !set->Parse()) continue;
      const auto& sps = static_cast<const Parsets::seq_par_set&>(*set);
      SequenceHeader& h = sequences[sps.seq_parameter_set_id];
      h = {side_record_detail::SliceLayoutOf(sps), sps.vui, sps.vui_parameters_present_flag != 0,
           sps.pic_order_cnt_type, sps.log2_max_pic_order_cnt_lsb_minus4 + 4};
      if (!h.vuiPresent) h.vui = {};
    } else if (type == 8) {
      HeaderBitReader r;
      if (!r.Load(start, std::min<uint64_t>(unitSize, 16))) continue;
      r.ReadBits(8);
      const int id = static_cast<int>(r.ReadUe());
      PictureHeader& h = pictureSets[id];
      h.sps = static_cast<int>(r.ReadUe());
      r.ReadBits(1);  // entropy_coding_mode_flag
      h.bottomOrderInFrame = r.ReadBits(1) != 0;
    } else if (type == 6) {
      seis.emplace_back(start, unitSize);
    } else if (type == 1 || type == 5) {
      HeaderBitReader r;
      if (!r.Load(start, std::min<uint64_t>(unitSize, 64))) continue;
      r.ReadBits(8);
      const bool firstSlice = r.ReadUe() == 0;
      if (vclSeen && !firstSlice) continue;
      vclSeen = true;
      r.ReadUe();  // slice_type
      const PictureHeader& pps = pictureSets[static_cast<int>(r.ReadUe())];
      const SequenceHeader& sps = sequences[pps.sps];
      if (!sps.layout.known) {
        out.unreadable = "a slice before its SPS";
        return out;
      }
      if (sps.orderType == 1) {
        out.unreadable = "order count type 1";
        return out;
      }
      TimedPicture p;
      p.idr = type == 5;
      p.interlaced = !sps.layout.frameMbsOnly;
      p.field = side_record_detail::ReadFieldFlags(r, sps.layout, p.bottom);
      if (p.idr) {
        r.ReadUe();  // idr_pic_id
        ++sequence;
        decodingIndex = 0;
        prevMsb = prevLsb = 0;
      }
      p.sequence = std::max(sequence, 0);
      p.order = decodingIndex++;
      if (sps.orderType == 0) {
        // 8.2.1.1; the encoder marks no picture with memory_management_control_operation 5.
        const int lsb = static_cast<int>(r.ReadBits(sps.orderLsbBits));
        const int delta = pps.bottomOrderInFrame && !p.field ? r.ReadSe() : 0;
        const int maxLsb = 1 << sps.orderLsbBits;
        int msb = prevMsb;
        if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2) msb = prevMsb + maxLsb;
        if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2) msb = prevMsb - maxLsb;
        p.order = msb + lsb + (delta < 0 ? delta : 0);
        if ((start[0] & 0x60) != 0) prevMsb = msb, prevLsb = lsb;
      }
      const Parsets::VuiRecord& v = sps.vui;
      p.structurePresent = v.pic_struct_present_flag != 0;
      p.delaysPresent = v.nal_hrd_parameters_present_flag != 0 || v.vcl_hrd_parameters_present_flag != 0;
      p.timingDue = p.structurePresent || p.delaysPresent;
      p.fixedFrameRate = v.timing_info_present_flag != 0 && v.fixed_frame_rate_flag != 0;
      if (v.timing_info_present_flag != 0 && v.time_scale != 0)
        p.clockTick = 27e6 * v.num_units_in_tick / v.time_scale;
      for (const auto& [at, bytes] : seis) ReadSei(at, bytes, sps, p);
      seis.clear();
      out.pictures.push_back(p);
    }
  }
  return out;
}

// What the session asks of each frame's structure: the pulldown mode and, under mode 6, the host's
// request of each frame put in, with the settings that decide the answer.
struct StructureRequests {
  int32_t pulldown = 0;
  bool topFieldFirst = true;
  bool forcedFrame = false;   // the preset's class writes pic_struct 0 whatever the pulldown
  std::vector<int> requests;  // per frame put in, in display order; 0 without the option
};

// The pic_struct that a frame picture carries: a request of one field on a frame becomes a frame of two
// fields, the named field first.
inline int FrameStructureOf(int request) {
  if (request == 1) return 3;
  if (request == 2) return 4;
  return request;
}

// The cadences of the pulldown modes that repeat fields by a pattern, by field order.
inline std::vector<int> CadenceOf(int32_t pulldown, bool topFieldFirst) {
  switch (pulldown) {
    case TV_PULLDOWN_3_2:
    case TV_PULLDOWN_3_2_LONG_FIRST:
      return topFieldFirst ? std::vector<int>{3, 5, 4, 6} : std::vector<int>{4, 6, 3, 5};
    case TV_PULLDOWN_DOUBLE_TRIPLE:
    case TV_PULLDOWN_TRIPLE_DOUBLE:
      return {7, 8};
    default:
      return {};
  }
}

namespace picture_timing_detail {

inline std::string UnitAt(size_t n) {
  return "access unit " + std::to_string(n) + ": ";
}

// Unit by unit: D.2.2's presence rule, and each pic_struct against the slices (Table D-1) and against the
// frame rate.
inline std::vector<std::string> UnitFaults(const std::vector<TimedPicture>& pictures) {
  std::vector<std::string> faults;
  for (size_t n = 0; n < pictures.size(); ++n) {
    const TimedPicture& p = pictures[n];
    if (p.timing != p.timingDue)
      faults.push_back(std::string("picture timing: presence: ") + UnitAt(n) +
                       (p.timing ? "a picture-timing SEI that its SPS does not call for"
                                 : "no picture-timing SEI, where its SPS calls for one"));
    if (p.picStruct < 0) continue;
    const bool allowed = p.field ? p.picStruct == (p.bottom ? 2 : 1)
                                 : p.picStruct == 0 || (p.picStruct >= 3 && p.picStruct <= 8);
    if (!allowed)
      faults.push_back("picture timing: pic_struct beside the slices: " + UnitAt(n) + "pic_struct " +
                       std::to_string(p.picStruct) + " on a " +
                       (p.field ? (p.bottom ? "bottom field" : "top field") : "frame"));
    if ((p.picStruct == 7 || p.picStruct == 8) && !p.fixedFrameRate)
      faults.push_back("picture timing: pic_struct beside the frame rate: " + UnitAt(n) + "pic_struct " +
                       std::to_string(p.picStruct) + " without fixed_frame_rate_flag");
  }
  return faults;
}

// The pictures' indices in display order: sequence by sequence, each in its order counts.
inline std::vector<size_t> DisplayOrder(const std::vector<TimedPicture>& pictures) {
  std::vector<size_t> shown(pictures.size());
  for (size_t n = 0; n < shown.size(); ++n) shown[n] = n;
  std::stable_sort(shown.begin(), shown.end(), [&](size_t a, size_t b) {
    return pictures[a].sequence != pictures[b].sequence ? pictures[a].sequence < pictures[b].sequence
                                                        : pictures[a].order < pictures[b].order;
  });
  return shown;
}

// The first frame in display order whose structure is not the one that the session asks of it; empty
// where every frame has its own.
inline std::string StructureFault(const std::vector<TimedPicture>& pictures, const std::vector<size_t>& shown,
                                  const StructureRequests& asked) {
  // The frames in display order: a frame picture, or the two fields of a pair, as the structure that the
  // session asks of the frame.
  std::vector<size_t> frameStarts;
  bool secondFieldDue = false;
  for (size_t k = 0; k < shown.size(); ++k) {
    const TimedPicture& p = pictures[shown[k]];
    const bool secondField = p.field && secondFieldDue && pictures[shown[k - 1]].bottom != p.bottom;
    if (!secondField) frameStarts.push_back(k);
    secondFieldDue = p.field && !secondField;
  }
  const std::vector<int> cadence = CadenceOf(asked.pulldown, asked.topFieldFirst);
  const bool needsStructure = asked.pulldown != TV_PULLDOWN_NONE && asked.pulldown != 3 && !asked.forcedFrame;
  int phase = -1;  // where the cadence stands, from the first frame of each sequence
  for (size_t f = 0; f < frameStarts.size(); ++f) {
    const TimedPicture& p = pictures[shown[frameStarts[f]]];
    if (p.field) continue;
    const std::string where = "frame " + std::to_string(f) + ", " + UnitAt(shown[frameStarts[f]]);
    if (p.picStruct < 0) {
      if (!needsStructure) continue;
      return "picture timing: pulldown without pic_struct: " + where + "pulldown mode " +
             std::to_string(asked.pulldown) + " in a stream that carries no pic_struct";
    }
    int expected = p.interlaced ? (asked.topFieldFirst ? 3 : 4) : 0;
    if (asked.forcedFrame) {
      expected = 0;
    } else if (asked.pulldown == TV_PULLDOWN_BY_FRAME) {
      expected = f < asked.requests.size() ? FrameStructureOf(asked.requests[f]) : -1;
    } else if (asked.pulldown == TV_PULLDOWN_FRAME_DOUBLING || asked.pulldown == TV_PULLDOWN_FRAME_TRIPLING) {
      expected = asked.pulldown;
    } else if (!cadence.empty()) {
      // The cadence runs on from frame to frame; a new sequence may take it up at any phase.
      const bool restart = phase < 0 || (p.idr && frameStarts[f] > 0);
      const auto it = std::find(cadence.begin(), cadence.end(), p.picStruct);
      if (restart && it != cadence.end())
        phase = static_cast<int>(it - cadence.begin());
      else if (phase >= 0)
        phase = (phase + 1) % static_cast<int>(cadence.size());
      expected = phase >= 0 ? cadence[static_cast<size_t>(phase)] : -1;
    }
    if (p.picStruct != expected) {
      return "picture timing: pic_struct against the request: " + where + "pic_struct " +
             std::to_string(p.picStruct) + ", pulldown mode " + std::to_string(asked.pulldown) +
             (asked.pulldown == TV_PULLDOWN_BY_FRAME && f < asked.requests.size()
                  ? " with request " + std::to_string(asked.requests[f])
                  : "") +
             " gives " + std::to_string(expected);
    }
  }
  return "";
}

}  // namespace picture_timing_detail

// The output time of each picture from the first one's removal, from the delays (C.1.2, C.2.2), in clock
// ticks, or `in27MHz` in 27 MHz units by the clock tick of each picture's SPS; empty where a picture
// carries no delays.
inline std::vector<double> OutputTimes(const std::vector<TimedPicture>& pictures, bool in27MHz = false) {
  std::vector<double> output(pictures.size(), 0);
  double anchor = 0;  // removal time of the last unit with a buffering period
  for (size_t n = 0; n < pictures.size(); ++n) {
    const TimedPicture& p = pictures[n];
    if (!p.timing || !p.delaysPresent) return {};
    const double tick = in27MHz ? p.clockTick : 1;
    const double removal = n == 0 ? 0 : anchor + p.cpbRemovalDelay * tick;
    if (p.bufferingPeriod) anchor = removal;
    output[n] = removal + p.dpbOutputDelay * tick;
  }
  return output;
}

namespace picture_timing_detail {

// E.2.1: with fixed_frame_rate_flag, the first picture in display order whose output time does not lie
// its Table E-6 divisor after the one before it, sequence by sequence; empty where none.
inline std::string OutputTimeFault(const std::vector<TimedPicture>& pictures,
                                   const std::vector<size_t>& shown) {
  const std::vector<double> output = OutputTimes(pictures);
  const bool timed = !output.empty();
  for (size_t k = 0; timed && k + 1 < shown.size(); ++k) {
    const TimedPicture& p = pictures[shown[k]];
    const TimedPicture& next = pictures[shown[k + 1]];
    if (!p.fixedFrameRate || next.sequence != p.sequence) continue;
    const int divisor = FieldsLasted(p);
    const auto step = std::llround(output[shown[k + 1]] - output[shown[k]]);
    if (step != divisor) {
      return "picture timing: output time: " + UnitAt(shown[k + 1]) + "output " + std::to_string(step) +
             " ticks after " + UnitAt(shown[k]) + "pic_struct " + std::to_string(p.picStruct) +
             (p.field ? " (a field)" : "") + " gives " + std::to_string(divisor);
    }
  }
  return "";
}

}  // namespace picture_timing_detail

// The faults of the stream's picture structures and output times, each "kind: detail".
inline std::vector<std::string> PictureTimingFaults(const TimedStream& stream,
                                                    const StructureRequests& asked) {
  using namespace picture_timing_detail;
  std::vector<std::string> faults = UnitFaults(stream.pictures);
  if (!faults.empty() || !stream.unreadable.empty()) return faults;
  const std::vector<size_t> shown = DisplayOrder(stream.pictures);
  if (std::string fault = StructureFault(stream.pictures, shown, asked); !fault.empty())
    faults.push_back(std::move(fault));
  if (std::string fault = OutputTimeFault(stream.pictures, shown); !fault.empty())
    faults.push_back(std::move(fault));
  return faults;
}

// Empty when the record's PTS steps, frame by frame in display order, by the fields that each frame
// lasts as the stream times it (pic_struct, else two fields a frame), at half a frame period a field:
// the exact time, rounded either way. `units` are the record's units in coding order, one for each of
// the stream's access units with a picture.
inline std::string RecordDurationFault(const std::vector<TimeStampInfo>& units, const TimedStream& stream,
                                       int64_t frameTicks) {
  std::vector<const TimeStampInfo*> pictureUnits;
  for (const TimeStampInfo& t : units) {
    if (t.codingType != TV_CODING_TYPE_NONE) pictureUnits.push_back(&t);
  }
  const std::vector<TimedPicture>& pictures = stream.pictures;
  if (pictureUnits.size() != pictures.size())
    return std::to_string(pictureUnits.size()) + " picture units in the record, " +
           std::to_string(pictures.size()) + " in the stream";
  // A frame: a frame picture or a field pair, at the PTS of its first field, lasting its fields.
  struct Frame {
    int64_t pts;
    int fields;
  };
  std::vector<Frame> frames;
  bool secondFieldDue = false;  // the picture before was the first field of a pair
  for (size_t n = 0; n < pictures.size(); ++n) {
    const TimedPicture& p = pictures[n];
    const int fields = FieldsLasted(p);
    // The second field of a pair that the record shows at its first field's time.
    const bool secondField = p.field && secondFieldDue && pictures[n - 1].bottom != p.bottom &&
                             pictureUnits[n]->pts == pictureUnits[n - 1]->pts;
    if (secondField) {
      frames.back().fields += fields;
    } else {
      frames.push_back({pictureUnits[n]->pts, fields});
    }
    secondFieldDue = p.field && !secondField;
  }
  std::stable_sort(frames.begin(), frames.end(),
                   [](const Frame& a, const Frame& b) { return a.pts < b.pts; });
  int64_t fields = 0;
  for (size_t f = 1; f < frames.size(); ++f) {
    fields += frames[f - 1].fields;
    const int64_t twice = 2 * (frames[f].pts - frames.front().pts);
    if (std::abs(twice - fields * frameTicks) > 1)
      return "the frame at PTS " + std::to_string(frames[f].pts) + " follows " + std::to_string(fields) +
             " fields from the first at " + std::to_string(frames.front().pts) + ", which last " +
             std::to_string(fields * frameTicks / 2) + " (the frame before lasts " +
             std::to_string(frames[f - 1].fields) + " fields)";
  }
  return "";
}

}  // namespace tvh::test
