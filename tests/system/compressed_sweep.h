// Compressed input in the settings sweep: a case names the raw session whose stream becomes the input (the
// library's own, at random valid settings that lean to B pyramids, leading B pictures, fields and MBAFF, CBR
// and VBR, with and without a kept buffer model), how the host cuts that stream into pieces, where it
// flushes between them, and the session that takes the pieces as compressed input: passed through (mode
// 1) with the record that the input's headers give, or coded again (mode 3) with a rate and a structure of
// its own over that record, now and then behind raw frames of its own, under a pulldown. Beside those, a
// fifth of the cases raise the input's buffer, and a fifth code MBAFF input under constrained intra
// prediction with intra refresh again. A seed draws a case with a generator of its own, so the raw sweep's
// seeds keep drawing the cases they drew.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "settings_sweep.h"

namespace tvh::test {

struct CompressedCase {
  uint32_t seed = 0;  // 0 for a hand-written case; it also seeds the random cut
  CaseSpec input;     // the raw session that makes the input stream
  uint32_t mode = 1;  // the aux-info mode: 1 passes the input through, 3 codes it again
  // Fields the host sets over the record from the input's headers.
  std::vector<Assignment> session;
  // The host keeps the record's interlace_mode; otherwise it sets progressive frames, as tvenc does (the
  // pictures keep the input's structure either way).
  bool keepStructure = false;
  enum class Cut { kWhole, kChunks, kRandom, kUnits };
  Cut cut = Cut::kWhole;
  int piece = 0;  // kChunks: the bytes of every piece; kRandom: the most bytes of one
  // Where the host flushes: after the first piece that ends at or beyond this part of the stream's bytes.
  std::vector<double> flushes;
  // Raw frames that the host puts before the input, in the same session (with a pulldown of its own where
  // `session` sets one).
  int rawBefore = 0;
};

inline std::string DescribeCompressed(const CompressedCase& c) {
  std::string out = "input [" + Describe(c.input) + "] mode " + std::to_string(c.mode);
  char text[96];
  for (const Assignment& a : c.session) {
    std::snprintf(text, sizeof(text), " %s=%.10g", a.name.c_str(), a.value);
    out += text;
  }
  if (c.keepStructure) out += " keep-structure";
  if (c.rawBefore > 0) out += " raw-before " + std::to_string(c.rawBefore);
  switch (c.cut) {
    case CompressedCase::Cut::kWhole:
      out += " whole";
      break;
    case CompressedCase::Cut::kChunks:
      out += " pieces of " + std::to_string(c.piece);
      break;
    case CompressedCase::Cut::kRandom:
      out += " random pieces up to " + std::to_string(c.piece);
      break;
    case CompressedCase::Cut::kUnits:
      out += " unit by unit";
      break;
  }
  for (const double at : c.flushes) {
    std::snprintf(text, sizeof(text), " flush@%.2f", at);
    out += text;
  }
  return out;
}

// The input's session: the library's own stream at random valid settings.
inline void DrawInput(CaseDraw& d, CaseSpec& c) {
  c.preset = static_cast<uint32_t>(d.Chance(60) ? TV_PRESET_HIGH : d.Pick(0, 135));
  const int structure = d.Pick(0, 19);
  c.structure = structure < 6    ? TV_PICTURE_PROGRESSIVE
                : structure < 13 ? TV_PICTURE_INTERLACED
                                 : TV_PICTURE_MBAFF;
  Set(c, "interlace_mode", c.structure);
  // Sizes: the preset's own, small and odd ones; the check keeps interlacing only from about 352x320 up.
  static constexpr int kSizes[][2] = {{176, 144}, {320, 240}, {352, 288}, {208, 120}, {128, 96}};
  static constexpr int kInterlacedSizes[][2] = {{352, 576}, {416, 288}, {352, 320}, {480, 352}};
  const int size = d.Pick(0, 6);
  if (size == 0) {
    // the preset's own
  } else if (size <= 3 && c.structure == TV_PICTURE_PROGRESSIVE) {
    const int k = d.Pick(0, 4);
    c.width = kSizes[k][0];
    c.height = kSizes[k][1];
  } else if (size <= 3) {
    const int k = d.Pick(0, 3);
    c.width = kInterlacedSizes[k][0];
    c.height = kInterlacedSizes[k][1];
  } else if (c.structure == TV_PICTURE_PROGRESSIVE) {
    c.width = d.Pick(16, 400);
    c.height = d.Pick(16, 320);
  } else {
    c.width = d.Pick(352, 496);
    c.height = d.Pick(320, 448);
  }
  c.frames = d.Chance(20) ? d.Pick(13, 40) : d.Pick(1, 12);
  c.noisy = d.Chance(50);
  if (d.Chance(45)) {
    Set(c, "b_slice_pyramid", 1);
    if (d.Chance(80)) Set(c, "b_slice_reference", 1);
    Set(c, "reordering_delay", d.Pick(2, 8));
  } else if (d.Chance(60)) {
    Set(c, "reordering_delay", d.Pick(1, 8));
  }
  if (d.Chance(45)) Set(c, "leading_b_frames", 1);
  if (d.Chance(50)) Set(c, "idr_interval", d.Pick(1, 16));
  const int rate = d.Pick(0, 9);
  const int32_t bitRate = d.LogPick(150000, 12000000);
  if (rate < 8) {
    Set(c, "bit_rate_mode", rate < 4 ? TV_RATE_CBR : TV_RATE_VBR);
    Set(c, "bit_rate", bitRate);
    if (rate >= 4 && d.Chance(50)) Set(c, "max_bit_rate", d.LogPick(bitRate, 3.0 * bitRate + 1));
    if (d.Chance(40)) Set(c, "bit_rate_buffer_size", d.LogPick(bitRate / 64.0, bitRate / 2.0));
    if (d.Chance(40)) Set(c, "vbv_buffer_fullness", d.Pick(0, 90));
  } else {
    Set(c, "bit_rate_mode", TV_RATE_CONST_QP);
  }
  if (d.Chance(70)) Set(c, "hrd_maintain", d.Pick(0, 1));
  if (d.Chance(20)) Set(c, "vui_presentation", d.Pick(0, 2047));
  if (d.Chance(20)) Set(c, "num_threads", d.Pick(1, 4));
  if (c.frames > 2 && d.Chance(15)) {
    for (int k = d.Pick(1, 2); k > 0; --k)
      c.events.push_back({d.Pick(1, c.frames - 1), FrameEvent::kChapterStart});
    std::stable_sort(c.events.begin(), c.events.end(),
                     [](const FrameEvent& a, const FrameEvent& b) { return a.frame < b.frame; });
  }
  if (d.Chance(20)) DrawFields(d, c);
}

// The session over the record from the headers: the time stamps' offset and normalisation in either mode,
// and in mode 3 a rate and structure of its own.
inline void DrawSession(CaseDraw& d, CompressedCase& c) {
  auto set = [&c](const char* name, double value) { Set(c.session, name, value); };
  if (d.Chance(30)) set("timestamp_offset", d.Pick(1, 1000));
  if (d.Chance(30)) set("normalize_dts", 1);
  c.keepStructure = d.Chance(20);
  if (c.mode != 3) return;
  if (d.Chance(75)) {
    const int rate = d.Pick(0, 9);
    const int32_t bitRate = d.LogPick(100000, 15000000);
    set("bit_rate_mode", rate < 9 ? (rate < 5 ? TV_RATE_CBR : TV_RATE_VBR) : TV_RATE_CONST_QP);
    set("bit_rate", bitRate);
    if (rate >= 5 && d.Chance(50)) set("max_bit_rate", d.LogPick(bitRate, 3.0 * bitRate + 1));
    if (d.Chance(35)) set("bit_rate_buffer_size", d.LogPick(bitRate / 64.0, bitRate / 2.0));
    if (d.Chance(30)) set("vbv_buffer_fullness", d.Pick(0, 90));
  }
  if (d.Chance(70)) set("hrd_maintain", d.Pick(0, 1));
  if (d.Chance(50)) {
    set("reordering_delay", d.Pick(1, 8));
    if (d.Chance(40)) {
      const int pyramid = d.Pick(0, 1);
      set("b_slice_pyramid", pyramid);
      set("b_slice_reference", pyramid);
    }
    if (d.Chance(30)) set("leading_b_frames", d.Pick(0, 1));
    if (d.Chance(30)) set("idr_interval", d.Pick(1, 16));
  }
}

inline void DrawCut(CaseDraw& d, CompressedCase& c) {
  switch (d.Pick(0, 19)) {
    case 0:
    case 1:
    case 2:
      c.cut = CompressedCase::Cut::kWhole;
      break;
    case 3:
    case 4:
    case 5:
      c.cut = CompressedCase::Cut::kUnits;
      break;
    default:
      c.cut = d.Chance(50) ? CompressedCase::Cut::kChunks : CompressedCase::Cut::kRandom;
      c.piece = d.LogPick(1, 65536);
      break;
  }
  if (d.Chance(20)) {
    for (int k = d.Pick(1, 2); k > 0; --k) c.flushes.push_back(d.Pick(5, 95) / 100.0);
    std::sort(c.flushes.begin(), c.flushes.end());
  }
}

// The value of a field that the case sets, or `otherwise`.
inline double ValueOf(const std::vector<Assignment>& fields, const char* name, double otherwise) {
  for (const Assignment& a : fields) {
    if (a.name == name) return a.value;
  }
  return otherwise;
}

// Corners that the draws above reach too rarely: ends of sequence beside leading B pictures and pyramids,
// every rate mode of the input, inputs without timing information coded again at a rate, the long-GOP
// classes' CBR streams cut into pieces, one-picture inputs of every structure, and hard content. Drawn
// after the rest, so that a seed that takes none of them draws the case it drew before they came.
inline void DrawCorners(CaseDraw& d, CompressedCase& c) {
  CaseSpec& in = c.input;
  if (d.Chance(25)) {
    Set(in, "write_seq_end_code", d.Pick(1, 2));
    if (d.Chance(60)) {
      // A pyramid needs three B pictures in a run: a reordering delay of four.
      const bool pyramid = d.Chance(50);
      if (ValueOf(in.fields, "reordering_delay", 1) < (pyramid ? 4 : 2))
        Set(in, "reordering_delay", d.Pick(pyramid ? 4 : 2, 8));
      Set(in, "b_slice_pyramid", pyramid ? 1 : 0);
      Set(in, "b_slice_reference", pyramid ? 1 : ValueOf(in.fields, "b_slice_reference", 0));
      Set(in, "leading_b_frames", pyramid ? d.Pick(0, 1) : 1);
    }
  }
  if (c.mode == 3 && d.Chance(20)) Set(c.session, "write_seq_end_code", d.Pick(0, 2));
  if (d.Chance(15)) {
    const int rate = d.Pick(TV_RATE_CBR, TV_RATE_INTRA);
    Set(in, "bit_rate_mode", rate);
    if (rate != TV_RATE_CONST_QP && ValueOf(in.fields, "bit_rate", 0) == 0)
      Set(in, "bit_rate", d.LogPick(150000, 12000000));
  }
  if (c.mode == 3 && d.Chance(15)) {
    // VUI written field by field, without its timing information.
    Set(in, "vui_presentation", (d.Pick(0, 2047) | 0x1) & ~0x40);
    if (ValueOf(c.session, "bit_rate_mode", TV_RATE_CONST_QP) == TV_RATE_CONST_QP) {
      Set(c.session, "bit_rate_mode", d.Chance(50) ? TV_RATE_CBR : TV_RATE_VBR);
      Set(c.session, "bit_rate", d.LogPick(100000, 15000000));
    }
  }
  if (d.Chance(8)) {
    static constexpr uint32_t kLongGop[] = {78, 79, 80, 81, 83, 84, 85, 131};
    in.preset = kLongGop[d.Pick(0, 7)];
    Set(in, "bit_rate_mode", TV_RATE_CBR);
    // Sizes that leave room for several groups within a case's macroblocks.
    if (in.width == 0 && in.structure == TV_PICTURE_PROGRESSIVE) {
      in.width = d.Pick(16, 400);
      in.height = d.Pick(16, 320);
    } else if (in.width == 0) {
      in.width = d.Pick(352, 496);
      in.height = d.Pick(320, 448);
    }
    if (d.Chance(50)) in.frames = d.Pick(8, 40);
    if (c.cut == CompressedCase::Cut::kWhole) {
      c.cut = d.Chance(50) ? CompressedCase::Cut::kChunks : CompressedCase::Cut::kUnits;
      c.piece = d.LogPick(1, 65536);
    }
  }
  if (d.Chance(8)) {
    in.frames = 1;
    in.events.clear();
    static constexpr int kStructures[] = {TV_PICTURE_PROGRESSIVE, TV_PICTURE_INTERLACED, TV_PICTURE_MBAFF};
    in.structure = kStructures[d.Pick(0, 2)];
    Set(in, "interlace_mode", in.structure);
    // The check keeps interlacing only from about 352x320 up.
    if (in.structure != TV_PICTURE_PROGRESSIVE && (in.width < 352 || in.height < 320)) {
      in.width = d.Pick(352, 496);
      in.height = d.Pick(320, 448);
    }
  }
  if (d.Chance(20)) in.hard = static_cast<HardContent>(d.Pick(1, 4));
}

// Raw frames before the input in the same session, mostly under a pulldown of the session's own (at a
// rate that the cadences hold to, where the input's headers give the rate).
inline void DrawRawBefore(CaseDraw& d, CompressedCase& c) {
  c.rawBefore = d.Pick(1, 8);
  if (!d.Chance(75)) return;
  const int mode = d.Pick(1, 8);
  Set(c.session, "video_pulldown_flag", mode);
  if ((mode == 1 || mode == 2 || mode == 4 || mode == 5) && d.Chance(85))
    c.input.frameRate = d.Chance(50) ? 29.97 : 30;
}

// A buffer that the check raises: small progressive pictures at low frame rates (the preset's own, or rates
// off the table of time bases, which the check counts on a 27 MHz clock), at a rate that the preset's CPB or
// the case's small one cannot hold four frames of, in every mode that keeps a buffer model and every
// vbv_buffer_units, with scales given or automatic and VBR peaks far above the average. The record that the
// stream's headers give must pass the check as it stands.
inline void DrawRaisedBuffer(CaseDraw& d, CompressedCase& c) {
  CaseSpec& in = c.input;
  if (d.Chance(40)) in.preset = 119;  // 12 frames a second on the 27 MHz clock, a CPB of 14,500 bytes
  static constexpr double kFrameRates[] = {0, 5, 7.5, 8, 10, 12, 12.5, 14, 15, 16, 18, 20, 23.976, 24, 29.97};
  in.frameRate = kFrameRates[d.Pick(0, 14)];
  in.structure = TV_PICTURE_PROGRESSIVE;
  Set(in, "interlace_mode", TV_PICTURE_PROGRESSIVE);
  in.width = d.Pick(16, 208);
  in.height = d.Pick(16, 160);
  in.frames = d.Pick(1, 4);
  in.events.clear();
  static constexpr int kModes[] = {TV_RATE_CBR, TV_RATE_VBR, TV_RATE_QP_MODEL};
  const int mode = kModes[d.Pick(0, 2)];
  const int32_t bitRate = d.LogPick(100000, 20000000);
  Set(in, "bit_rate_mode", mode);
  Set(in, "bit_rate", bitRate);
  Set(in, "hrd_maintain", 1);
  if (mode != TV_RATE_CBR && d.Chance(75)) {
    // The QP model also takes a peak below its average, which it raises to the average.
    const double lowest = mode == TV_RATE_QP_MODEL && d.Chance(30) ? bitRate / 3.0 : bitRate;
    Set(in, "max_bit_rate", d.LogPick(lowest, std::min(10.0 * bitRate, 2.0e8)));
  }
  const int units = d.Pick(0, 2);
  Set(in, "vbv_buffer_units", units);
  // The preset's buffer (read as bits in units 1 and 2), or a small one of the case's own.
  if (d.Chance(40)) {
    const double bits = d.LogPick(bitRate / 200.0, bitRate / 4.0);
    Set(in, "bit_rate_buffer_size", units == TV_VBV_UNITS_BYTES_PERCENT ? bits / 8 : bits);
  }
  if (d.Chance(30)) Set(in, "bit_rate_scale", d.Pick(0, 6));
  if (d.Chance(30)) Set(in, "cpb_size_scale", d.Pick(0, 8));
}

// MBAFF input under constrained intra prediction with intra refresh, coded again by either entropy coder:
// the refreshed macroblocks of its P and B pictures place intra macroblocks beside pairs of the other
// structure that hold one intra and one inter macroblock, where the rows of a block's left column lie in
// different macroblocks of the pair (Table 6-4) and only some of them may be used (8.3.1.2). In 8 bits
// and 4:2:0, in 10 bits, and in 4:2:2.
inline void DrawMbaffConstrainedIntra(CaseDraw& d, CompressedCase& c) {
  CaseSpec& in = c.input;
  static constexpr uint32_t kPresets[] = {TV_PRESET_HIGH, 6, 7};  // 8 bits 4:2:0, 10 bits, 4:2:2
  in.preset = kPresets[d.Pick(0, 2)];
  in.structure = TV_PICTURE_MBAFF;
  Set(in, "interlace_mode", TV_PICTURE_MBAFF);
  static constexpr int kSizes[][2] = {{352, 320}, {416, 288}, {704, 288}, {480, 352}, {352, 576}};
  const int size = d.Pick(0, 4);
  in.width = kSizes[size][0];
  in.height = kSizes[size][1];
  in.frames = d.Pick(3, 8);
  std::erase_if(in.events, [&](const FrameEvent& e) { return e.frame >= in.frames; });
  Set(in, "constrained_intra_pred", 1);
  Set(in, "air_mode", d.Pick(1, 4));
  c.mode = 3;
  if (d.Chance(50)) Set(c.session, "entropy_coding_mode", d.Pick(0, 1));
}

inline CompressedCase DrawCompressedCase(uint32_t seed) {
  // A generator apart from the raw sweep's, which a seed of both suites would otherwise share.
  CaseDraw d(seed ^ 0x5eedc0deu);
  CompressedCase c;
  c.seed = seed;
  c.input.seed = seed;
  DrawInput(d, c.input);
  c.mode = d.Chance(50) ? 1 : 3;
  DrawSession(d, c);
  DrawCut(d, c);
  DrawCorners(d, c);
  // Drawn after the corners for the same reason.
  if (d.Chance(20)) DrawRawBefore(d, c);
  if (d.Chance(20)) DrawRaisedBuffer(d, c);
  // Drawn after the rest for the same reason; TV_SWEEP_MBAFF_INTRA=1 draws it into every case.
  if (d.Chance(20) || EnvironmentNumber("TV_SWEEP_MBAFF_INTRA", 0) != 0) DrawMbaffConstrainedIntra(d, c);
  return c;
}

}  // namespace tvh::test
