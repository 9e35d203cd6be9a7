// The cross-field check: fields that only make sense together are made to agree. Most rules are notices
// that set the dependent field to the only value that fits, whatever the adjust flag.
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>

#include "model/picture_timing_formats.h"
#include "settings/validator/checks.h"

namespace tvh::settings {
namespace {

// vui_presentation in its bit form (bit 0 set): the VUI's presence flags come from the bits above it.
constexpr int32_t kVuiDetailed = 0x1, kVuiTiming = 0x40, kVuiPicStruct = 0x200;

class CrossCheck {
 public:
  CrossCheck(Presets& preset, EncoderSettings& s) : report_(preset.report()), s_(s) {}

  void Run();

 private:
  // The SPS carries HRD parameters with either set bit, and the NAL set by default (0): every access unit
  // then needs its picture timing (C.1).
  bool HrdSignalled() const {
    return s_.hrd_maintain != 0 &&
           (s_.vui_presentation == 0 || (s_.vui_presentation & (TV_VUI_NAL_HRD | TV_VUI_VCL_HRD)) != 0);
  }

  // True where vui_presentation in its bit form leaves out the VUI part of `bit`.
  bool VuiLeavesOut(int32_t bit) const {
    return (s_.vui_presentation & kVuiDetailed) != 0 && (s_.vui_presentation & bit) == 0;
  }

  // Why the stream will carry no pic_struct, or null where every picture timing SEI carries its picture's.
  const char* PictureStructureUnsignalled() const {
    if (CarriesNoPictureTiming(s_.video_type)) return "the pictures of this preset carry no picture timing";
    if (ForcesFramePicStruct(s_.video_type)) return "this preset writes pic_struct 0 for every picture";
    if (VuiLeavesOut(kVuiPicStruct)) return "vui_presentation leaves pic_struct_present_flag out";
    if (s_.write_pic_timing_sei == 0) return "write_pic_timing_sei is off";
    // Stream types 0 and 3 write no SEI; an end-of-sequence code raises types 0 and 1 to 2 (see
    // PocAndFrameNum).
    const int32_t streamType = s_.write_seq_end_code != 0 && s_.stream_type <= 1 ? 2 : s_.stream_type;
    if (streamType != 1 && streamType != 2) return "stream_type writes no SEI";
    return nullptr;
  }

  // A field that contradicts a condition takes the only value that fits, with a notice.
  void Force(int32_t& field, int32_t value, int eNumber, const char* condition, const char* name) {
    if (field == value) return;
    report_.Notice("Logical restriction E%d(incorrect value %d): if %s %s can be equal only to %d. Adjusted.",
                   eNumber, field, condition, name, value);
    field = value;
  }

  void IntraOnlyAndSearch();
  void Threads(int bFrames);
  void BPictureTools(int bFrames);
  void ReferenceFrames(int bFrames);
  void SampleAspect();
  void ConstantQp();
  void HrdAndVui();
  void BitRates();
  void Pulldown();
  void FixedFrameRate();
  void IntraModes();
  void PocAndFrameNum();
  void HdrMetadata();
  void AuxiliaryPictures();

  Reporter& report_;
  EncoderSettings& s_;
};

void CrossCheck::IntraOnlyAndSearch() {
  if (s_.idr_interval == 1) {
    Force(s_.me_weighted_p_mode, 0, 87, "usage of P slices is off", "me_weighted_p_mode");
    Force(s_.vcsd_mode, 0, 79, "only I pictures in a stream", "vcsd_mode");
  }
  if (s_.search_range == 0) {
    Force(s_.me_subpel_mode, 0, 86, "search range equals to 0", "me_subpel_mode");
    Force(s_.inter_search_shape, 0, 21, "search range equals to 0", "inter_search_shape");
  }
}

void CrossCheck::Threads(int bFrames) {
  if (bFrames > 0) {
    Force(s_.detach_thread, 1, 103, "B-slices are enabled", "detach_thread");
  } else if (s_.detach_thread == 0) {
    Force(s_.vcsd_mode, 0, 79, "detach_thread is set to 0", "vcsd_mode");
    Force(s_.buffering, 0, 97, "detach_thread is set to 0", "buffering");
    Force(s_.num_parallel_pics, 1, 152, "detach_thread is set to 0", "num_parallel_pics");
  }
}

void CrossCheck::BPictureTools(int bFrames) {
  if (bFrames == 0) Force(s_.b_slice_reference, 0, 82, "usage of B slices is off", "b_slice_reference flag");
  if (bFrames <= 2)
    Force(s_.b_slice_pyramid, 0, 83, "number of B frames is less than 3", "b_slice_pyramid flag");
  if (s_.b_slice_reference == 0)
    Force(s_.b_slice_pyramid, 0, 83, "usage of Bref is off", "b_slice_pyramid flag");
  if (bFrames == 0) {
    Force(s_.me_weighted_b_mode, 0, 88, "usage of B slices is off", "me_weighted_b_mode flag");
    Force(s_.adaptive_b_frames, 0, 110, "usage of B slices is off", "adaptive_b_frames flag");
    Force(s_.leading_b_frames, 0, 115, "usage of B slices is off", "leading_b_frames flag");
  }
  if (s_.isolated_gops != 0)
    Force(s_.leading_b_frames, 0, 115, "isolated_gops is on", "leading_b_frames flag");
}

void CrossCheck::ReferenceFrames(int bFrames) {
  int minimum;
  if (s_.b_slice_reference != 0 || s_.b_slice_pyramid != 0) {
    minimum = s_.reordering_delay / 2;
  } else if (bFrames > 0) {
    minimum = 2;
  } else {
    minimum = s_.idr_interval > 1 ? 1 : 0;
  }
  if (s_.num_reference_frames < minimum) {
    report_.Error(
        Mute::kMuted,
        "Logical restriction E%d(incorrect value %d): for current stream configuration num_reference_frames "
        "should be at least %d%s",
        9, s_.num_reference_frames, minimum, report_.End());
    if (report_.adjust()) s_.num_reference_frames = minimum;
  }
  if (bFrames > 0) Force(s_.pic_order_cnt_type, 0, 70, "usage of B slices is on", "pic_order_cnt_type");
  if (s_.sar_width > 0) Force(s_.pic_ar_x, -1, 91, "sample aspect ratio is set", "pic_ar_x");
  if (s_.sar_height > 0) Force(s_.pic_ar_y, -1, 92, "sample aspect ratio is set", "pic_ar_y");
  if (s_.inter_search_shape == 0) {
    Force(s_.fast_sub_block_me, 0, 117, "16x16 search shape is used", "fast_sub_block_me");
  }
  if (s_.detach_thread == 0) {
    Force(s_.hrd_preview, 0, 41, "detach_thread is set to 0", "hrd_preview");
    Force(s_.encoding_buffering, 0, 101, "detach_thread is set to 0", "encoding_buffering");
  }
}

// Any relatively prime sar_width:sar_height is legal (E.2.1), but decoders drop a ratio that shows the
// picture, drawn with square samples, less than one sample wide or high, and some lose their reference
// pictures with it. The widest ratio that still shows the picture is picture height : 1, the tallest
// 1 : picture width (both even, as coded).
void CrossCheck::SampleAspect() {
  const int64_t width = s_.def_horizontal_size & ~1;
  const int64_t height = s_.def_vertical_size & ~1;
  if (s_.sar_width < 1 || s_.sar_height < 1 || width < 2 || height < 2) return;
  const int32_t g = std::gcd(s_.sar_width, s_.sar_height);
  const int64_t sarWidth = s_.sar_width / g;
  const int64_t sarHeight = s_.sar_height / g;
  const bool tooWide = sarWidth > height * sarHeight;
  if (!tooWide && sarHeight <= width * sarWidth) return;
  report_.Error(Mute::kMuted,
                "Logical restriction E%d(incorrect value %d): sample aspect ratio %d:%d shows the %dx%d "
                "picture less than one sample %s%s",
                167, tooWide ? s_.sar_width : s_.sar_height, s_.sar_width, s_.sar_height,
                static_cast<int>(width), static_cast<int>(height), tooWide ? "high" : "wide", report_.End());
  if (!report_.adjust()) return;
  s_.sar_width = tooWide ? static_cast<int32_t>(height) : 1;
  s_.sar_height = tooWide ? 1 : static_cast<int32_t>(width);
}

void CrossCheck::ConstantQp() {
  if (s_.bit_rate_mode != TV_RATE_CONST_QP) return;
  if (s_.hrd_preview != 0) {
    report_.Info("HRD preview feature should be disabled when ConstQ mode is used. Adjusted.");
    s_.hrd_preview = 0;
    s_.encoding_buffering = 0;
  }
  if (s_.hrd_maintain != 0) {
    report_.Info("HRD maintenance should be disabled when ConstQ mode is chosen. Adjusted.");
    s_.hrd_maintain = 0;
  }
  bool anyMin = false;
  bool anyMax = false;
  for (int i = 0; i < 4; ++i) {
    anyMin = anyMin || s_.min_frame_size[i] != 0;
    anyMax = anyMax || s_.max_frame_size[i] != 0;
  }
  if (anyMin) report_.Info("Minimum frame sizes cannot be set when ConstQ mode is chosen. Set to zero.");
  if (anyMax) report_.Info("Maximum frame sizes cannot be set when ConstQ mode is chosen. Set to zero.");
  for (int i = 0; i < 4; ++i) {
    s_.min_frame_size[i] = 0;
    s_.max_frame_size[i] = 0;
  }
}

void CrossCheck::HrdAndVui() {
  if (s_.hrd_preview == 0)
    Force(s_.encoding_buffering, 0, 101, "hrd_preview is switched off", "encoding_buffering");
  if (s_.bit_rate_mode == TV_RATE_CBR) {
    Force(s_.hrd_maintain, 1, 37, "CBR mode is set", "hrd_maintain flag");
  } else if (s_.hrd_maintain == 0) {
    const int32_t cleared = s_.vui_presentation & ~static_cast<int32_t>(TV_VUI_NAL_HRD | TV_VUI_VCL_HRD);
    Force(s_.vui_presentation, cleared, 59, "hrd_maintain is off", "vui_presentation");
  }
  const bool hrdSignalled = HrdSignalled();
  if (hrdSignalled) {
    Force(s_.write_pic_timing_sei, 1, 76, "writing of picture structure info is on", "write_pic_timing_sei");
  }
  // A doubled tick halves the picture timing delays, and a field lasts one plain tick: the fields of a
  // pair would share a removal and an output time.
  if (hrdSignalled && s_.interlace_mode == kInterlaced)
    Force(s_.tick_doubling, 0, 73, "field pictures are timed by the HRD", "tick_doubling");
}

void CrossCheck::BitRates() {
  if (s_.bit_rate_mode == TV_RATE_CBR) {
    s_.max_bit_rate = s_.bit_rate;
  } else if (s_.bit_rate_mode == TV_RATE_VBR && s_.hrd_maintain != 0 && s_.bit_rate > s_.max_bit_rate) {
    report_.Error(
        Mute::kMuted,
        "Logical restriction E%d(incorrect value %d): when using VBR mode and hrd_maintain is set bit rate "
        "should be less than max_bit_rate(%d)%s",
        19, s_.bit_rate, s_.max_bit_rate, report_.End(". Adjusted to max_bit_rate."));
    if (report_.adjust()) s_.bit_rate = s_.max_bit_rate;
  }
}

// Pulldown repeats fields of 24-frame material shown at 29.97 or 30 frames per second, or at 59.94 and 60
// when the cadence is counted in frames.
void CrossCheck::Pulldown() {
  const int p = s_.video_pulldown_flag;
  if (p == 1 || p == 2 || p == 4 || p == 5) {
    const int c = FrameRateCode(s_.frame_rate + 0.005);
    if (c != 2997 && c != 3000 && c != 5993 && c != 5994 && c != 6000) {
      report_.Error(
          Mute::kMuted,
          "Logical restriction E%d(incorrect value %d): invalid frame_rate (%f)/pulldown combination%s", 47,
          p, s_.frame_rate, report_.End(". Adjusted to VIDEO_PULLDOWN_NONE."));
      if (report_.adjust()) s_.video_pulldown_flag = TV_PULLDOWN_NONE;
    }
  }
  // Every pulldown mode but 3 times its frames by their pic_struct (Table D-1), which only a picture timing
  // SEI under pic_struct_present_flag tells; without it every frame lasts two fields (E.2.1).
  if (const int mode = s_.video_pulldown_flag; mode != TV_PULLDOWN_NONE && mode != 3) {
    if (const char* reason = PictureStructureUnsignalled(); reason != nullptr) {
      report_.Error(Mute::kMuted,
                    "Logical restriction E%d(incorrect value %d): pulldown needs pic_struct in the picture "
                    "timing, but %s%s",
                    47, mode, reason, report_.End(". Adjusted to VIDEO_PULLDOWN_NONE."));
      if (report_.adjust()) s_.video_pulldown_flag = TV_PULLDOWN_NONE;
    }
  }
  // 3:2 pulldown shows frames of three fields, and the host's own structures (mode 6) may do so too: their
  // removal and output delays are odd in fields, which a doubled tick (a frame) cannot count.
  const int kept = s_.video_pulldown_flag;
  if (HrdSignalled() && (kept == 1 || kept == 2 || kept == 6)) {
    Force(s_.tick_doubling, 0, 73, "pulldown frames of three fields are timed by the HRD", "tick_doubling");
  }
}

// Frames shown twice or three times (pic_struct 7 and 8, Table D-1) need fixed_frame_rate_flag, which the
// pulldown modes of doubling and tripling and the host's own structures may show, and which only the
// VUI's timing carries. A fixed frame rate times each frame by two ticks of the VUI and each repeated
// frame by four or six (E.2.1): a doubled tick, one a frame, cannot count them where the HRD gives the
// output times.
void CrossCheck::FixedFrameRate() {
  const int p = s_.video_pulldown_flag;
  if (p >= 4 && p <= 8) {
    if (VuiLeavesOut(kVuiTiming)) {
      report_.Error(Mute::kMuted,
                    "Logical restriction E%d(incorrect value %d): frames shown twice or three times need "
                    "fixed_frame_rate_flag, but vui_presentation leaves the timing out%s",
                    47, p, report_.End(". Adjusted to VIDEO_PULLDOWN_NONE."));
      if (report_.adjust()) s_.video_pulldown_flag = TV_PULLDOWN_NONE;
    } else {
      Force(s_.fixed_frame_rate, 1, 72, "frames may be shown twice or three times", "fixed_frame_rate");
    }
  }
  if (HrdSignalled() && s_.fixed_frame_rate != 0)
    Force(s_.tick_doubling, 0, 73, "the HRD times a fixed frame rate", "tick_doubling");
}

void CrossCheck::IntraModes() {
  if (s_.enable_intra_big == 0 && s_.enable_intra_8x8 == 0 && s_.enable_intra_4x4 == 0) {
    report_.ErrorNote(
        Mute::kMuted,
        "All intra prediction modes are disabled. %s will be switched on and used for encoding.", "4x4");
    s_.enable_intra_4x4 = 1;
  }
  if (s_.deinterlacing_mode != 0 && s_.interlace_mode == kInterlaced) {
    report_.Warning(
        Mute::kMuted,
        "Warning: Interlaced encoding of deinterlaced frames gives poor quality (deinterlacing_mode and "
        "interlace_mode are switched on).");
  }
}

void CrossCheck::PocAndFrameNum() {
  int k = 16;
  for (int candidate = 4; candidate <= 15; ++candidate) {
    if ((1 << candidate) / 2 >= 2 * s_.reordering_delay) {
      k = candidate;
      break;
    }
  }
  if (s_.log2_max_poc < k || s_.log2_max_poc > 16) {
    report_.Error(
        Mute::kMuted,
        "Logical restriction E%d(incorrect value %d): log2_max_poc should be in the range of [%d..16] for "
        "reordering delay %d%s",
        68, s_.log2_max_poc, k, s_.reordering_delay, report_.End());
    if (report_.adjust()) s_.log2_max_poc = std::clamp(s_.log2_max_poc, k, 16);
  }
  if (s_.log2_max_frame_num == 0) {
    int derived = 16;
    if (s_.idr_frequency != 0) {
      const int64_t frames = static_cast<int64_t>(s_.idr_frequency) * s_.idr_interval;
      for (int candidate = 4; candidate <= 15; ++candidate) {
        if ((int64_t{1} << candidate) >= frames) {
          derived = candidate;
          break;
        }
      }
    }
    s_.log2_max_frame_num = derived;
  }
  if (s_.write_seq_end_code != 0 && s_.stream_type <= 1) {
    // Adjusting reports the change, so that the host learns its record came back changed.
    if (report_.adjust()) {
      report_.Error(Mute::kMuted,
                    "Logical restriction E%d(incorrect value %d): if write_seq_end_code is set stream_type "
                    "can be equal only to 2 or 3. Adjusted to 2.",
                    53, s_.stream_type);
    }
    s_.stream_type = 2;
  }
}

// Auxiliary (alpha) pictures are coded at 8 bits, beside primary pictures of 8 bits; the alpha values are
// written in bit_depth_aux + 1 bits (7.4.2.1.2).
void CrossCheck::AuxiliaryPictures() {
  if (s_.aux_format_idc <= 0) return;
  const int32_t top = (1 << (std::clamp(s_.bit_depth_aux, 8, 12) + 1)) - 1;
  for (auto [field, name] : {std::pair{&s_.alpha_opaque_value, "alpha_opaque_value"},
                             std::pair{&s_.alpha_transparent_value, "alpha_transparent_value"}}) {
    if (*field >= 0 && *field <= top) continue;
    report_.Error(Mute::kMuted,
                  "Logical restriction(incorrect value %d): available range for %s is 0..%d for %d-bit "
                  "auxiliary pictures%s",
                  *field, name, top, s_.bit_depth_aux, report_.End());
    if (report_.adjust()) *field = std::clamp(*field, 0, top);
  }
  if (s_.bit_depth_aux == 8 && s_.bit_depth_luma == 8 && s_.bit_depth_chroma == 8) return;
  report_.Error(Mute::kMuted,
                "Encoder restriction E%d(incorrect value %d): auxiliary pictures are coded only at 8 bits "
                "beside primary pictures of 8 bits (bit_depth_aux %d, bit_depth_luma %d, bit_depth_chroma "
                "%d)%s",
                137, s_.aux_format_idc, s_.bit_depth_aux, s_.bit_depth_luma, s_.bit_depth_chroma,
                report_.End(". Adjusted to default value."));
  if (report_.adjust()) s_.aux_format_idc = -1;
}

void CrossCheck::HdrMetadata() {
  int set = 0;
  for (int i = 0; i < 3; ++i) {
    set += s_.display_primaries_x[i] != -1;
    set += s_.display_primaries_y[i] != -1;
  }
  set += s_.white_point_x != -1;
  set += s_.white_point_y != -1;
  set += s_.max_display_mastering_luminance != -1;
  set += s_.min_display_mastering_luminance != -1;
  const bool pq10 = s_.transfer_characteristics == 16 && s_.bit_depth_luma == 10 && s_.bit_depth_chroma == 10;
  if (set > 0 && set < 10) {
    report_.Error(
        Mute::kMuted,
        "Logical restriction E%d: Mastering display metadata is set incorrectly. All values should be "
        "assigned a meaningful value. SMPTE 2086 SEI message won't be written.",
        157);
    for (int i = 0; i < 3; ++i) s_.display_primaries_x[i] = s_.display_primaries_y[i] = -1;
    s_.white_point_x = s_.white_point_y = -1;
    s_.max_display_mastering_luminance = s_.min_display_mastering_luminance = -1;
  } else if (set == 10 && !pq10) {
    report_.Warning(Mute::kMuted,
                    "Warning: mastering metadata does not make sense without 10 bit encoding or PQ transfer "
                    "characteristics set (transfer_characteristics == 16).");
  }
  const int lightSet = (s_.max_content_light_level != -1) + (s_.max_pic_average_light_level != -1);
  if (lightSet == 1) {
    report_.Error(
        Mute::kMuted,
        "Logical restriction E%d: Data for Content Light Level SEI message is set incorrectly. All values "
        "should be assigned to meaningful value. Content Light Level SEI message won't be written.",
        158);
    s_.max_content_light_level = s_.max_pic_average_light_level = -1;
  } else if (lightSet == 2 && !pq10) {
    report_.Warning(
        Mute::kMuted,
        "Warning: content light level metadata does not make sense without 10 bit encoding or PQ transfer "
        "characteristics set (transfer_characteristics == 16).");
  }
}

void CrossCheck::Run() {
  const int bFrames = s_.reordering_delay > 1 ? s_.reordering_delay - 1 : 0;
  IntraOnlyAndSearch();
  Threads(bFrames);
  BPictureTools(bFrames);
  ReferenceFrames(bFrames);
  SampleAspect();
  ConstantQp();
  HrdAndVui();
  BitRates();
  Pulldown();
  FixedFrameRate();
  IntraModes();
  PocAndFrameNum();
  HdrMetadata();
  AuxiliaryPictures();
}

}  // namespace

void CheckCrossLogical(Presets& preset, EncoderSettings& settings) {
  CrossCheck(preset, settings).Run();
}

}  // namespace tvh::settings
