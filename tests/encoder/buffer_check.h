// A check of a byte stream against the coded picture buffers that it signals (Annex C), from the stream's
// bytes alone: the HRD parameters of its SPS, the buffering-period and picture-timing SEI, and the size
// of every access unit. It follows C.1 for the last schedule of each signalled set: the NAL set counts
// every byte of the byte stream (a Type II stream), the VCL set only the VCL and filler NAL units (a
// Type I stream). It reports underflows (a picture arriving after its removal time), overflows (the
// buffer above its size just before a removal), an initial delay of 0 or longer than the buffer takes to
// fill at the signalled rate (C.1.1), a later buffering period whose initial delay is off the arrival
// schedule (C.3), two pictures given one output time, and NAL and VCL sets whose length words differ
// (E.2.2).
// Each coded video sequence is checked with the HRD parameters and timing of its own SPS: a sequence that
// changes the rate or the buffer takes its arrivals over from where the sequence before ended (C.1.2);
// its rate and size hold from the time its first access unit begins to arrive.
// Access units of a sequence whose SPS signals no buffer model (compressed input passed through or coded
// again between the encoder's own sequences) still arrive at the stream's rate and fill the buffer, each
// taken to leave one frame period after the one before; the first buffering period after them leaves one
// frame period after the last of them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/headers/parameter_set_reader.h"

namespace tvh::testing {

struct BufferCheck {
  bool hrd = false;         // the SPS signals an HRD
  bool timed = false;       // with timing information: its delays count ticks of a known length (C.1.2)
  bool vclChecked = false;  // both sets are signalled and the VCL set was checked too
  // The first signalled set (NAL, else VCL).
  bool cbr = false;
  double bitRate = 0;
  double cpbSize = 0;
  int accessUnits = 0;
  int bufferingPeriods = 0;
  int timedPictures = 0;  // access units with a picture-timing message
  int fillerUnits = 0;
  std::vector<bool> spsCbrFlags;  // cbr_flag of each SPS in stream order (false without an HRD)
  // The bit rate and buffer size of each SPS in stream order, of its first signalled set (0 without one).
  std::vector<double> spsBitRates;
  std::vector<double> spsCpbSizes;
  // Where each SPS stands (the offset of its start code) and the time base of its VUI timing (both 0
  // without timing).
  std::vector<uint64_t> spsOffsets;
  std::vector<uint32_t> spsTimeScales;
  std::vector<uint32_t> spsUnitsInTick;
  // Per access unit, with or without an HRD: its bits (every byte of the byte stream) and its largest
  // slice unit in bytes, start code included.
  std::vector<int64_t> unitBits;
  std::vector<int64_t> largestSliceBytes;
  std::vector<std::string> faults;  // those of the VCL set begin with "VCL "
  double peakFullness = 0;          // bits, just before a removal, of the first signalled set
  // Bits that have arrived by the first access unit's removal, which it arrives from time 0 to (C.1.2),
  // of the first signalled set (0 without one).
  double firstRemovalBits = 0;
};

namespace buffer_check_detail {

struct Unit {
  uint64_t offset;  // of its start code in the stream
  const uint8_t* data;
  uint64_t size;
  uint32_t type;
};

// One set's pair of a buffering period, for the schedule that the HRD record describes.
struct InitialDelay {
  uint32_t delay = 0;
  uint32_t offset = 0;
};

struct Timing {
  bool bufferingPeriod = false;
  InitialDelay nal;
  InitialDelay vcl;
  bool timed = false;
  uint32_t cpbRemovalDelay = 0;
  uint32_t dpbOutputDelay = 0;
};

// The pairs of one set: cpb_cnt_minus1 + 1 of them; the record describes the last schedule.
inline InitialDelay ReadInitialDelays(HeaderBitReader& r, const Parsets::HrdRecord& hrd) {
  InitialDelay pair;
  for (uint32_t i = 0; i <= hrd.cpb_cnt_minus1 && !r.HasError(); ++i) {
    pair.delay = r.ReadBits(hrd.initial_cpb_removal_delay_length_minus1 + 1);
    pair.offset = r.ReadBits(hrd.initial_cpb_removal_delay_length_minus1 + 1);
  }
  return pair;
}

}  // namespace buffer_check_detail

// Calls `message(payloadType, reader)` for each message of the SEI NAL unit `data` (7.3.2.3), the reader
// at the start of its payload; whatever the call leaves of the payload is skipped.
template <typename Message>
void ForEachSeiMessage(const uint8_t* data, uint64_t size, Message message) {
  HeaderBitReader r;
  if (!r.Load(data, size)) return;
  r.ReadBits(8);
  while (r.BitsLeft() > 16 && !r.HasError()) {
    uint32_t type = 0, length = 0, byte = 0;
    while ((byte = r.ReadBits(8)) == 0xff) type += 255;
    type += byte;
    while ((byte = r.ReadBits(8)) == 0xff) length += 255;
    length += byte;
    const int32_t end = r.BitsLeft() - static_cast<int32_t>(8 * length);
    message(type, r);
    if (r.BitsLeft() > end) r.SkipBits(r.BitsLeft() - end);
  }
}

namespace buffer_check_detail {

inline void ParseSei(const Unit& u, const Parsets::VuiRecord& vui, Timing* t) {
  // The delays of the picture timing have the lengths of either set (they agree when both are present).
  const Parsets::HrdRecord& timing = vui.nal_hrd_parameters_present_flag ? vui.nalHrd : vui.vclHrd;
  ForEachSeiMessage(u.data, u.size, [&](uint32_t type, HeaderBitReader& r) {
    if (type == 0) {
      r.ReadUe();
      if (vui.nal_hrd_parameters_present_flag) t->nal = ReadInitialDelays(r, vui.nalHrd);
      if (vui.vcl_hrd_parameters_present_flag) t->vcl = ReadInitialDelays(r, vui.vclHrd);
      t->bufferingPeriod = true;
    } else if (type == 1) {
      t->cpbRemovalDelay = r.ReadBits(timing.cpb_removal_delay_length_minus1 + 1);
      t->dpbOutputDelay = r.ReadBits(timing.dpb_output_delay_length_minus1 + 1);
      t->timed = true;
    }
  });
}

// What one set's buffer sees of the stream.
struct ModelInput {
  const std::vector<const Parsets::HrdRecord*>* hrds;  // per access unit, that of its sequence
  bool vcl;                                            // the VCL set: its delays in the buffering periods
  const char* prefix;                                  // in front of each fault
  const std::vector<int64_t>* bits;                    // per access unit, as this set counts them
  const std::vector<Timing>* timings;                  // per access unit
  const std::vector<bool>* modelled;                   // per access unit: its sequence signals a buffer model
  const std::vector<double>* ticks;                    // per access unit, seconds
};

struct ModelResult {
  std::vector<std::string> faults;
  std::vector<double> removal;  // per access unit, seconds
  double peakFullness = 0;
};

inline double BitRate(const Parsets::HrdRecord& hrd) {
  return static_cast<double>(uint64_t{hrd.bit_rate_value_minus1 + 1u} << (6 + hrd.bit_rate_scale));
}
inline double CpbSize(const Parsets::HrdRecord& hrd) {
  return static_cast<double>(uint64_t{hrd.cpb_size_value_minus1 + 1u} << (4 + hrd.cpb_size_scale));
}

// The arrival and removal times of C.1.2 and C.1.3 for one set, and the faults of C.1.1 and C.3.
inline ModelResult RunModel(const ModelInput& in) {
  ModelResult out;
  const std::vector<int64_t>& bits = *in.bits;
  const std::string set = in.prefix;

  double previousFinal = 0, anchorRemoval = 0;
  InitialDelay initial;
  bool afterUnmodelled = false;  // the access unit before had no model: removals go on frame by frame
  std::vector<double> arrivalStart, arrivalEnd;
  std::vector<double>& removal = out.removal;
  for (size_t n = 0; n < bits.size(); ++n) {
    const Timing& t = (*in.timings)[n];
    const Parsets::HrdRecord& hrd = *(*in.hrds)[n];
    const bool cbr = hrd.cbr_flag != 0;
    const double bitRate = BitRate(hrd);
    const double cpbSize = CpbSize(hrd);
    const double tick = (*in.ticks)[n];
    // C.1.1: the initial delay may not exceed the time that the buffer takes to fill at the rate.
    const double longestDelay = 90000.0 * cpbSize / bitRate;
    const std::string where = set + "access unit " + std::to_string(n) + ": ";
    if (n > 0 && !(*in.modelled)[n]) {
      const double tr = removal.back() + 2 * tick;
      const double ta = previousFinal;
      previousFinal = ta + bits[n] / bitRate;
      arrivalStart.push_back(ta);
      arrivalEnd.push_back(previousFinal);
      removal.push_back(tr);
      afterUnmodelled = true;
      continue;
    }
    if (n == 0 && !t.bufferingPeriod) {
      out.faults.push_back(where + "no buffering period");
      return out;
    }
    const InitialDelay& signalled = in.vcl ? t.vcl : t.nal;
    // Removal time (C.1.2): from the initial delay, then from the last buffering-period picture.
    double tr = 0;
    bool onSchedule = n > 0;  // a later buffering period whose delay C.3 ties to the arrivals
    if (n == 0) {
      tr = signalled.delay / 90000.0;
    } else if (afterUnmodelled) {
      tr = removal.back() + 2 * tick;
      afterUnmodelled = false;
      onSchedule = false;
      if (!t.bufferingPeriod) out.faults.push_back(where + "no buffering period after units without a model");
    } else {
      tr = anchorRemoval + tick * t.cpbRemovalDelay;
    }
    // Access units leave the buffer in decoding order, each after the one before it (C.1.2).
    if (n > 0 && tr <= removal.back() + 1e-9) {
      out.faults.push_back(where + "removed no later than access unit " + std::to_string(n - 1));
    }
    double earliest = 0;
    if (t.bufferingPeriod) {
      if (signalled.delay == 0) out.faults.push_back(where + "initial_cpb_removal_delay 0");
      if (signalled.delay > longestDelay + 1e-6) {
        out.faults.push_back(where + "initial_cpb_removal_delay " + std::to_string(signalled.delay) +
                             " beyond the buffer's " + std::to_string(longestDelay));
      }
      // C.3: the delay of a later buffering period is the time from the arrival of the access unit
      // before to this removal; at most that in VBR, that to the tick (floor to ceiling) in CBR.
      if (onSchedule) {
        const double gap = 90000.0 * (tr - previousFinal);
        const bool early = signalled.delay > std::ceil(gap - 1e-6);
        const bool late = cbr && signalled.delay < std::floor(gap + 1e-6);
        if (early || late) {
          out.faults.push_back(where + "initial_cpb_removal_delay " + std::to_string(signalled.delay) +
                               " off the arrival schedule's " + std::to_string(gap));
        }
      }
      initial = signalled;
      earliest = tr - initial.delay / 90000.0;
      anchorRemoval = tr;
    } else {
      earliest = tr - (initial.delay + initial.offset) / 90000.0;
    }
    const double ta = n == 0 ? 0.0 : cbr ? previousFinal : std::max(previousFinal, earliest);
    const double taf = ta + bits[n] / bitRate;
    previousFinal = taf;
    if (taf > tr + 1e-9) {
      out.faults.push_back(where + "underflow by " + std::to_string((taf - tr) * bitRate) + " bits");
    }
    arrivalStart.push_back(ta);
    arrivalEnd.push_back(taf);
    removal.push_back(tr);
  }
  // Fullness just before each removal: what has arrived by then less what was removed before.
  double removed = 0;
  for (size_t n = 0; n < removal.size(); ++n) {
    double arrived = 0;
    size_t arriving = n;  // the last access unit to have begun arriving: its sequence's size holds
    for (size_t m = 0; m < removal.size() && arrivalStart[m] < removal[n]; ++m) {
      arriving = std::max(arriving, m);
      const double part = (std::min(removal[n], arrivalEnd[m]) - arrivalStart[m]) * BitRate(*(*in.hrds)[m]);
      arrived += std::min(part, static_cast<double>(bits[m]));
    }
    const double fullness = arrived - removed;
    const double cpbSize = CpbSize(*(*in.hrds)[arriving]);
    out.peakFullness = std::max(out.peakFullness, fullness);
    if (fullness > cpbSize + 1.0) {
      out.faults.push_back(set + "access unit " + std::to_string(n) + ": overflow by " +
                           std::to_string(fullness - cpbSize) + " bits");
    }
    removed += static_cast<double>(bits[n]);
  }
  return out;
}

}  // namespace buffer_check_detail

// `outOfBandBytes`: the bytes at the start of `stream` that a host carries beside the byte stream (the
// parameter sets of a stream type that leaves them to it), put in front only so that the stream can be
// parsed and decoded; they are no part of the first access unit's arrival.
inline BufferCheck CheckBuffer(const std::vector<uint8_t>& stream, uint64_t outOfBandBytes = 0) {
  using namespace buffer_check_detail;
  BufferCheck out;
  std::vector<Unit> units;
  const uint8_t* data = stream.data();
  uint64_t size = stream.size();
  const uint8_t* start = nullptr;
  uint64_t unitSize = 0;
  while (FindNextNalUnit(data, size, start, unitSize)) {
    // The start code in front of the unit: three bytes, and a fourth zero byte when there is one.
    uint64_t offset = static_cast<uint64_t>(start - stream.data()) - 3;
    if (offset > 0 && stream[offset - 1] == 0) --offset;
    if (unitSize > 0) units.push_back({offset, start, unitSize, start[0] & 31u});
  }
  // Every SPS in stream order; per access unit the one in force (-1 before the first).
  std::vector<std::unique_ptr<Parsets::seq_par_set>> sequences;
  std::vector<int> sequenceOf;
  std::vector<std::vector<size_t>> accessUnits;  // unit indices per access unit
  std::vector<bool> modelled;                    // per access unit: its sequence signals a buffer model
  bool sequenceModelled = true;
  bool vclSeen = false;
  for (size_t i = 0; i < units.size(); ++i) {
    const Unit& u = units[i];
    bool startsUnit = accessUnits.empty();
    if (vclSeen && (u.type == 9 || u.type == 7 || u.type == 8 || u.type == 6)) startsUnit = true;
    if (vclSeen && (u.type == 1 || u.type == 5)) {
      HeaderBitReader r;
      r.Load(u.data, u.size);
      r.ReadBits(8);
      if (r.ReadUe() == 0) startsUnit = true;
    }
    if (startsUnit) {
      accessUnits.emplace_back();
      modelled.push_back(sequenceModelled);
      sequenceOf.push_back(static_cast<int>(sequences.size()) - 1);
      vclSeen = false;
    }
    accessUnits.back().push_back(i);
    if (u.type == 1 || u.type == 5) vclSeen = true;
    if (u.type == 7) {
      HeaderBitReader r;
      r.Load(u.data, u.size);
      auto set = Parsets::CreateParSet(&r);
      if (!set || !set->Parse()) continue;
      const auto* parsed = static_cast<const Parsets::seq_par_set*>(set.get());
      const Parsets::VuiRecord& v = parsed->vui;
      out.spsCbrFlags.push_back(parsed->vui_parameters_present_flag &&
                                (v.nal_hrd_parameters_present_flag
                                     ? v.nalHrd.cbr_flag != 0
                                     : v.vcl_hrd_parameters_present_flag && v.vclHrd.cbr_flag != 0));
      sequenceModelled = parsed->vui_parameters_present_flag &&
                         (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag);
      const Parsets::HrdRecord* signalled = !sequenceModelled                   ? nullptr
                                            : v.nal_hrd_parameters_present_flag ? &v.nalHrd
                                                                                : &v.vclHrd;
      out.spsBitRates.push_back(signalled != nullptr ? BitRate(*signalled) : 0.0);
      out.spsCpbSizes.push_back(signalled != nullptr ? CpbSize(*signalled) : 0.0);
      out.spsOffsets.push_back(u.offset);
      const bool timed = parsed->vui_parameters_present_flag && v.timing_info_present_flag;
      out.spsTimeScales.push_back(timed ? v.time_scale : 0);
      out.spsUnitsInTick.push_back(timed ? v.num_units_in_tick : 0);
      modelled.back() = sequenceModelled;
      sequences.emplace_back(static_cast<Parsets::seq_par_set*>(set.release()));
      sequenceOf.back() = static_cast<int>(sequences.size()) - 1;
    }
  }
  out.accessUnits = static_cast<int>(accessUnits.size());
  // The VCL set's bits: its NAL units without start codes or the zero bytes that follow them.
  std::vector<int64_t> vclBits;
  for (size_t n = 0; n < accessUnits.size(); ++n) {
    const std::vector<size_t>& au = accessUnits[n];
    const uint64_t first = std::max(units[au.front()].offset, n == 0 ? outOfBandBytes : 0);
    const uint64_t last =
        n + 1 < accessUnits.size() ? units[accessUnits[n + 1].front()].offset : stream.size();
    out.unitBits.push_back(static_cast<int64_t>(last - first) * 8);
    int64_t largest = 0, vcl = 0;
    for (size_t i : au) {
      const Unit& u = units[i];
      if (u.type == 1 || u.type == 5 || u.type == 12) {
        uint64_t bytes = u.size;
        while (bytes > 1 && u.data[bytes - 1] == 0) --bytes;
        vcl += static_cast<int64_t>(bytes) * 8;
      }
      if (u.type != 1 && u.type != 5) continue;
      const uint64_t end = i + 1 < units.size() ? units[i + 1].offset : stream.size();
      largest = std::max<int64_t>(largest, static_cast<int64_t>(end - u.offset));
    }
    out.largestSliceBytes.push_back(largest);
    vclBits.push_back(vcl);
  }
  if (sequences.empty() || !sequences.front()->vui_parameters_present_flag) return out;
  // The sets to check and the figures reported are the first sequence's.
  const Parsets::VuiRecord& vui = sequences.front()->vui;
  const bool nal = vui.nal_hrd_parameters_present_flag != 0;
  const bool vcl = vui.vcl_hrd_parameters_present_flag != 0;
  out.hrd = nal || vcl;
  if (!out.hrd || !vui.timing_info_present_flag) return out;
  out.timed = true;
  const Parsets::HrdRecord& first = nal ? vui.nalHrd : vui.vclHrd;
  out.cbr = first.cbr_flag != 0;
  out.bitRate = BitRate(first);
  out.cpbSize = CpbSize(first);

  // Per access unit, the VUI of its sequence where that signals the timing and the same sets as the first,
  // else the first's (units without a model arrive at the rate of the sequence before).
  std::vector<const Parsets::VuiRecord*> vuis(accessUnits.size(), &vui);
  for (size_t n = 0; n < accessUnits.size(); ++n) {
    if (n > 0) vuis[n] = vuis[n - 1];
    if (sequenceOf[n] < 0) continue;
    const Parsets::seq_par_set& own = *sequences[static_cast<size_t>(sequenceOf[n])];
    if (own.vui_parameters_present_flag && own.vui.timing_info_present_flag &&
        own.vui.nal_hrd_parameters_present_flag == vui.nal_hrd_parameters_present_flag &&
        own.vui.vcl_hrd_parameters_present_flag == vui.vcl_hrd_parameters_present_flag) {
      vuis[n] = &own.vui;
    }
  }
  std::vector<double> ticks;
  std::vector<const Parsets::HrdRecord*> nalHrds, vclHrds;
  for (const Parsets::VuiRecord* v : vuis) {
    ticks.push_back(static_cast<double>(v->num_units_in_tick) / v->time_scale);
    nalHrds.push_back(&v->nalHrd);
    vclHrds.push_back(&v->vclHrd);
  }

  std::vector<Timing> timings(accessUnits.size());
  for (size_t n = 0; n < accessUnits.size(); ++n) {
    for (size_t i : accessUnits[n]) {
      if (units[i].type == 6) ParseSei(units[i], *vuis[n], &timings[n]);
      if (units[i].type == 12) ++out.fillerUnits;
    }
    if (timings[n].bufferingPeriod) ++out.bufferingPeriods;
    if (timings[n].timed) ++out.timedPictures;
  }
  ModelResult primary;
  if (nal) primary = RunModel({&nalHrds, false, "", &out.unitBits, &timings, &modelled, &ticks});
  if (vcl) {
    ModelResult model = RunModel({&vclHrds, true, nal ? "VCL " : "", &vclBits, &timings, &modelled, &ticks});
    if (nal) {
      out.vclChecked = true;
      primary.faults.insert(primary.faults.end(), model.faults.begin(), model.faults.end());
    } else {
      primary = std::move(model);
    }
  }
  out.faults = std::move(primary.faults);
  out.peakFullness = primary.peakFullness;
  if (!primary.removal.empty()) out.firstRemovalBits = primary.removal.front() * out.bitRate;
  // The SEI messages have one layout for both sets, so their length words must agree (E.2.2).
  if (nal && vcl) {
    const Parsets::HrdRecord& a = vui.nalHrd;
    const Parsets::HrdRecord& b = vui.vclHrd;
    if (a.initial_cpb_removal_delay_length_minus1 != b.initial_cpb_removal_delay_length_minus1 ||
        a.cpb_removal_delay_length_minus1 != b.cpb_removal_delay_length_minus1 ||
        a.dpb_output_delay_length_minus1 != b.dpb_output_delay_length_minus1 ||
        a.time_offset_length != b.time_offset_length) {
      out.faults.push_back("the NAL and VCL sets differ in their length words");
    }
  }
  // Each picture leaves the picture buffer at its own output time (C.2.2), never before its removal.
  std::vector<double> outputTimes;
  for (size_t n = 0; n < primary.removal.size(); ++n) {
    if (n > 0 && !modelled[n]) continue;
    const double output = primary.removal[n] + ticks[n] * timings[n].dpbOutputDelay;
    for (size_t m = 0; m < outputTimes.size(); ++m) {
      if (outputTimes[m] >= 0 && std::abs(outputTimes[m] - output) < ticks[n] / 4) {
        out.faults.push_back("access unit " + std::to_string(n) + ": the output time of access unit " +
                             std::to_string(m));
      }
    }
    outputTimes.resize(n, -1.0);
    outputTimes.push_back(output);
  }
  return out;
}

}  // namespace tvh::testing
