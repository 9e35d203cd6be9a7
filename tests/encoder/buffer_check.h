// A check of a byte stream against the coded picture buffer that it signals (Annex C), from the stream's
// bytes alone: the HRD parameters of its SPS, the buffering-period and picture-timing SEI, and the size
// of every access unit. It follows C.1 for schedule 0 of the NAL set (or the VCL set when only that is
// signalled) and reports underflows (a picture arriving after its removal time), overflows (the
// buffer above its size just before a removal) and two pictures given one output time.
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
  bool hrd = false;  // the SPS signals an HRD
  bool cbr = false;
  double bitRate = 0;
  double cpbSize = 0;
  int accessUnits = 0;
  int bufferingPeriods = 0;
  int timedPictures = 0;  // access units with a picture-timing message
  int fillerUnits = 0;
  std::vector<bool> spsCbrFlags;  // cbr_flag of each SPS in stream order (false without an HRD)
  // Per access unit, with or without an HRD: its bits (every byte of the byte stream) and its largest
  // slice unit in bytes, start code included.
  std::vector<int64_t> unitBits;
  std::vector<int64_t> largestSliceBytes;
  std::vector<std::string> faults;
  double peakFullness = 0;  // bits, just before a removal
};

namespace buffer_check_detail {

struct Unit {
  uint64_t offset;  // of its start code in the stream
  const uint8_t* data;
  uint64_t size;
  uint32_t type;
};

struct Timing {
  bool bufferingPeriod = false;
  uint32_t initialDelay = 0;
  uint32_t initialOffset = 0;
  bool timed = false;
  uint32_t cpbRemovalDelay = 0;
  uint32_t dpbOutputDelay = 0;
};

inline void ParseSei(const Unit& u, const Parsets::HrdRecord& hrd, Timing* t) {
  HeaderBitReader r;
  if (!r.Load(u.data, u.size)) return;
  r.ReadBits(8);
  while (r.BitsLeft() > 16 && !r.HasError()) {
    uint32_t type = 0, size = 0, byte = 0;
    while ((byte = r.ReadBits(8)) == 0xff) type += 255;
    type += byte;
    while ((byte = r.ReadBits(8)) == 0xff) size += 255;
    size += byte;
    const int32_t end = r.BitsLeft() - static_cast<int32_t>(8 * size);
    if (type == 0) {
      r.ReadUe();
      // The NAL set comes first, so the first pair is the model's in either case.
      t->initialDelay = r.ReadBits(hrd.initial_cpb_removal_delay_length_minus1 + 1);
      t->initialOffset = r.ReadBits(hrd.initial_cpb_removal_delay_length_minus1 + 1);
      t->bufferingPeriod = true;
    } else if (type == 1) {
      t->cpbRemovalDelay = r.ReadBits(hrd.cpb_removal_delay_length_minus1 + 1);
      t->dpbOutputDelay = r.ReadBits(hrd.dpb_output_delay_length_minus1 + 1);
      t->timed = true;
    }
    if (r.BitsLeft() > end) r.SkipBits(r.BitsLeft() - end);
  }
}

}  // namespace buffer_check_detail

inline BufferCheck CheckBuffer(const std::vector<uint8_t>& stream) {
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
  std::unique_ptr<Parsets::seq_par_set> sps;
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
      modelled.back() = sequenceModelled;
      // The buffer is checked against the first sequence's parameters.
      if (!sps) sps.reset(static_cast<Parsets::seq_par_set*>(set.release()));
    }
  }
  out.accessUnits = static_cast<int>(accessUnits.size());
  for (size_t n = 0; n < accessUnits.size(); ++n) {
    const std::vector<size_t>& au = accessUnits[n];
    const uint64_t first = units[au.front()].offset;
    const uint64_t last =
        n + 1 < accessUnits.size() ? units[accessUnits[n + 1].front()].offset : stream.size();
    out.unitBits.push_back(static_cast<int64_t>(last - first) * 8);
    int64_t largest = 0;
    for (size_t i : au) {
      if (units[i].type != 1 && units[i].type != 5) continue;
      const uint64_t end = i + 1 < units.size() ? units[i + 1].offset : stream.size();
      largest = std::max<int64_t>(largest, static_cast<int64_t>(end - units[i].offset));
    }
    out.largestSliceBytes.push_back(largest);
  }
  if (!sps || !sps->vui_parameters_present_flag) return out;
  const Parsets::VuiRecord& vui = sps->vui;
  const bool nal = vui.nal_hrd_parameters_present_flag != 0;
  out.hrd = nal || vui.vcl_hrd_parameters_present_flag;
  if (!out.hrd || !vui.timing_info_present_flag) return out;
  const Parsets::HrdRecord& hrd = nal ? vui.nalHrd : vui.vclHrd;
  out.cbr = hrd.cbr_flag != 0;
  out.bitRate = static_cast<double>(uint64_t{hrd.bit_rate_value_minus1 + 1u} << (6 + hrd.bit_rate_scale));
  out.cpbSize = static_cast<double>(uint64_t{hrd.cpb_size_value_minus1 + 1u} << (4 + hrd.cpb_size_scale));
  const double tick = static_cast<double>(vui.num_units_in_tick) / vui.time_scale;

  double previousFinal = 0, anchorRemoval = 0;
  uint32_t initialDelay = 0, initialOffset = 0;
  bool afterUnmodelled = false;  // the access unit before had no model: removals go on frame by frame
  std::vector<double> arrivalStart, arrivalEnd, removal, outputTimes;
  for (size_t n = 0; n < accessUnits.size(); ++n) {
    const std::vector<size_t>& au = accessUnits[n];
    const int64_t bits = out.unitBits[n];
    Timing t;
    for (size_t i : au) {
      if (units[i].type == 6) ParseSei(units[i], hrd, &t);
      if (units[i].type == 12) ++out.fillerUnits;
    }
    if (t.bufferingPeriod) ++out.bufferingPeriods;
    if (t.timed) ++out.timedPictures;
    const std::string where = "access unit " + std::to_string(n) + ": ";
    if (n > 0 && !modelled[n]) {
      const double tr = removal.back() + 2 * tick;
      const double ta = previousFinal;
      previousFinal = ta + bits / out.bitRate;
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
    // Removal time (C.1.2): from the initial delay, then from the last buffering-period picture.
    double tr = 0;
    if (n == 0) {
      tr = t.initialDelay / 90000.0;
    } else if (afterUnmodelled) {
      tr = removal.back() + 2 * tick;
      afterUnmodelled = false;
      if (!t.bufferingPeriod) out.faults.push_back(where + "no buffering period after units without a model");
    } else {
      tr = anchorRemoval + tick * t.cpbRemovalDelay;
    }
    double earliest = 0;
    if (t.bufferingPeriod) {
      initialDelay = t.initialDelay;
      initialOffset = t.initialOffset;
      earliest = tr - initialDelay / 90000.0;
      anchorRemoval = tr;
    } else {
      earliest = tr - (initialDelay + initialOffset) / 90000.0;
    }
    const double ta = n == 0 ? 0.0 : out.cbr ? previousFinal : std::max(previousFinal, earliest);
    const double taf = ta + bits / out.bitRate;
    previousFinal = taf;
    if (taf > tr + 1e-9) {
      out.faults.push_back(where + "underflow by " + std::to_string((taf - tr) * out.bitRate) + " bits");
    }
    // Each picture leaves the picture buffer at its own output time (C.2.2), never before its removal.
    const double output = tr + tick * t.dpbOutputDelay;
    for (size_t m = 0; m < outputTimes.size(); ++m) {
      if (std::abs(outputTimes[m] - output) < tick / 4) {
        out.faults.push_back(where + "the output time of access unit " + std::to_string(m));
      }
    }
    outputTimes.push_back(output);
    arrivalStart.push_back(ta);
    arrivalEnd.push_back(taf);
    removal.push_back(tr);
  }
  // Fullness just before each removal: what has arrived by then less what was removed before.
  double removed = 0;
  for (size_t n = 0; n < removal.size(); ++n) {
    double arrived = 0;
    for (size_t m = 0; m < removal.size() && arrivalStart[m] < removal[n]; ++m) {
      const double part = (std::min(removal[n], arrivalEnd[m]) - arrivalStart[m]) * out.bitRate;
      arrived += std::min(part, static_cast<double>(out.unitBits[m]));
    }
    const double fullness = arrived - removed;
    out.peakFullness = std::max(out.peakFullness, fullness);
    if (fullness > out.cpbSize + 1.0) {
      out.faults.push_back("access unit " + std::to_string(n) + ": overflow by " +
                           std::to_string(fullness - out.cpbSize) + " bits");
    }
    removed += static_cast<double>(out.unitBits[n]);
  }
  return out;
}

}  // namespace tvh::testing
