/*
 * Converts the public EncoderSettings record into the WorkingSettings record and back.
 * TranslateSettings renumbers modes, turns flags into 0 or 1, changes units and derives fields
 * such as the video format code and the preset format word; ReverseTranslateSettings undoes the
 * renumbering field by field. The two must be changed together, since each mapping in one has its
 * inverse in the other. A round trip does not restore every value: normalised flags, defaults
 * filled in and capped sizes come back in their translated form.
 */
#include "api/settings_translation.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "settings/coarsest_coding.h"

namespace tvh::api {
namespace {

// Indexed by profile_id, 0 to 6. The reverse table is searched by value, and the index found
// becomes profile_id.
constexpr int32_t kProfiles[7] = {66, 77, 777, 100, 110, 122, 144};
constexpr int32_t kReverseProfiles[7] = {66, 77, 88, 100, 110, 122, 144};
// The intra and inter 16x16 masks flip their mode bits with 30, the smaller blocks with 0x3FE.
constexpr int32_t kBigModeMask = 30;
constexpr int32_t kSmallModeMask = 0x3FE;

// Any non-zero value, negative ones included, becomes 1, so a setting of 2 comes back from the
// reverse translation as 1.
int32_t Flag(int32_t value) {
  return value != 0 ? 1 : 0;
}
// Exclusive-or undoes itself, so the same function serves both directions: with mask 30, 1 becomes
// 31 and 31 becomes 1 again. Bit 0 is outside both masks and is never changed. Zero is kept as
// zero, so a disabled group does not turn into one with its mode bits set.
int32_t FlipModes(int32_t value, int32_t mask) {
  return value == 0 ? 0 : value ^ mask;
}

// The quarter-frame periods of 27 MHz for a frame rate, rounded down to a multiple of 10.
int32_t TicksOf(double frameRate) {
  // Dropping the last digit lets a rounded rate and its exact fraction meet: 23.976 gives 1126126
  // and 24000/1001 gives 1126125, and both become 1126120. The callers pass only rates above 1.0,
  // which keeps the quotient below 27 million and within 32 bits.
  const auto t = static_cast<int64_t>(27000000.0 / frameRate + 0.5);
  return static_cast<int32_t>(t - t % 10);
}

bool InList(int id, std::initializer_list<int> ids) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The rate in hundredths, rounded to nearest: 24000/1001 gives 2398 and a typed 23.97 gives 2397.
// That is why the comparisons below accept two neighbouring numbers for the 23.98 and 59.94 rates.
int32_t RateClass(double frameRate) {
  return static_cast<int32_t>(frameRate * 100.0 + 0.4999);
}

// Packs frame rate, picture size and scan type into one word for three groups of presets; any
// other preset gets 0. The groups number their codes differently, so a change to one does not
// carry over to the others.
int32_t PresetFormatWord(const EncoderSettings& s) {
  const int32_t id = s.video_type;
  const int32_t r = RateClass(s.frame_rate);
  const int32_t h = s.def_vertical_size;
  // The low bits hold the rate code, and 128 or 160 is added by chroma format. A 25 Hz record with
  // interlace_mode 1 has code 2, which gives 130 for chroma_format 3 and 162 otherwise. A rate not
  // listed leaves the code at 0, so only the added bits remain.
  if (id >= 78 && id <= 81) {
    int32_t code = 0;
    if (r == 5993 || r == 5994) {
      code = h == 720 ? 8 : 5;
    } else if (r == 5000) {
      code = h == 720 ? 9 : 6;
    } else if (r == 2397 || r == 2398) {
      code = 3;
    } else if (r == 2500) {
      code = s.interlace_mode == 1 ? 2 : 4;
    } else if (r == 2997) {
      code = s.interlace_mode == 1 ? 1 : 3;
    }
    return code | (s.chroma_format == 3 ? 128 : 160);
  }
  // Here the width counts and the height does not: 4096 gives 148, 3840 gives 150, and a rate of
  // 25 or 50 adds 1, so 3840 at 50 Hz gives 151.
  if (id >= 104 && id <= 106) {
    int32_t word = 144;
    if (s.def_horizontal_size == 4096) word |= 4;
    if (s.def_horizontal_size == 3840) word |= 6;
    if (r == 5000 || r == 2500) word |= 1;
    return word;
  }
  if (id == 18 || id == 19 || id == 82) {
    int32_t code = 0;
    bool fifty = false;
    if (r == 5993 || r == 5994) {
      code = 3;
    } else if (r == 5000) {
      code = 4;
      fifty = true;
    } else if (r == 2397 || r == 2398) {
      code = 3;
    } else if (r == 2500) {
      code = s.interlace_mode == 2 ? 2 : 4;
      fifty = true;
    } else if (r == 2997) {
      code = s.interlace_mode == 2 ? 1 : 3;
    }
    // At 720 lines the code is replaced by one that tells only the 25 and 50 Hz rates from the
    // rest. A rate not listed stays at 0 even there. For 720 lines at 50 Hz, preset 18 gives 9,
    // preset 19 gives 41 and preset 82 gives 73.
    if (code != 0 && h == 720) code = fifty ? 9 : 8;
    if (id == 82) return code | 64;
    if (id == 19) return code | 32;
    return code;
  }
  return 0;
}

// Offset after t pictures when pictures last unequally long. Modes 1 and 2 spend 5 units on each
// pair, as 2 then 3 or 3 then 2, so t = 3 gives 7 or 8. Modes 4 and 5 spend 10 on a pair, as 4
// then 6 or 6 then 4, which gives 14 or 16. The other modes have a constant length per picture: 4,
// 6 or, by default, 2.
int32_t SecondPictureNumberOffset(int32_t pulldown, int32_t t) {
  const int32_t half = t / 2;
  const bool odd = (t % 2) != 0;
  switch (pulldown) {
    case 1:
      return 5 * half + (odd ? 2 : 0);
    case 2:
      return 5 * half + (odd ? 3 : 0);
    case 4:
      return 10 * half + (odd ? 4 : 0);
    case 5:
      return 10 * half + (odd ? 6 : 0);
    case 7:
      return 4 * t;
    case 8:
      return 6 * t;
    default:
      return 2 * t;
  }
}

}  // namespace

// Codes 1 to 8 stand for 23.976, 24, 25, 29.97, 30, 50, 59.94 and 60 frames per second, the
// numbering of frame_rate_code in MPEG-2 video. Any other rate gives 0.
int GetFrameRateCode(double frameRate) {
  // Written as a negated comparison so that a NaN rate is turned away too, before TicksOf divides
  // by it.
  if (!(frameRate > 1.0)) return 0;
  switch (TicksOf(frameRate)) {
    case 1126120:
      return 1;
    case 1125000:
      return 2;
    case 1080000:
      return 3;
    case 900900:
      return 4;
    case 900000:
      return 5;
    case 540000:
      return 6;
    case 450450:
      return 7;
    case 450000:
      return 8;
    default:
      return 0;
  }
}

// Only -1 asks for a derived code. The rate decides first and the height is used only when the
// rate settles nothing: 576 lines at 29.97 give 2, while 576 lines at exactly 24, which is in
// neither list, give 1. With neither a known rate nor a known height the result is 5, unspecified
// in the H.264 video_format numbering.
int GetVideoFormatCode(int videoFormat, int height, double frameRate) {
  if (videoFormat != -1) return videoFormat;
  if (frameRate > 1.0) {
    const int32_t t = TicksOf(frameRate);
    if (t == 450000 || t == 450450 || t == 900000 || t == 900900 || t == 1126120) return 2;
    if (t == 540000 || t == 1080000) return 1;
  }
  if (height == 288 || height == 576) return 1;
  if (height == 240 || height == 480) return 2;
  return 5;
}

// Fills the working record in place, and a null on either side leaves everything untouched. Some
// fields keep their earlier value when the source is out of range, so the target should already
// hold usable contents.
void TranslateSettings(const EncoderSettings* src, WorkingSettings* w) {
  if (src == nullptr || w == nullptr) return;
  const EncoderSettings& s = *src;
  // The range test guards the table index; a profile_id outside 0 to 6 leaves the working profile
  // as it was.
  w->Profile = (s.profile_id >= 0 && s.profile_id <= 6) ? kProfiles[s.profile_id] : w->Profile;
  w->Level = s.level_id == 0 ? 100 : s.level_id;
  // The working value is the public one less 1, which matches chroma_format_idc of H.264. Anything
  // other than 1, 3 or 4 is taken as 4:2:0.
  w->ChromaFormat = s.chroma_format == 1 ? 0 : s.chroma_format == 3 ? 2 : s.chroma_format == 4 ? 3 : 1;
  w->EntropyMode = s.entropy_coding_mode;
  w->TransformType = s.profile_id >= 2 ? 1 : 0;
  w->LosslessCompression = 0;
  w->cropLeft = s.frame_crop_left_offset;
  w->cropRight = s.frame_crop_right_offset;
  w->cropTop = s.frame_crop_top_offset;
  w->cropBottom = s.frame_crop_bottom_offset;
  w->BitDepthLuma = s.bit_depth_luma;
  w->BitDepthChroma = s.bit_depth_chroma;
  w->InterlaceMode = s.interlace_mode == 1 ? 1 : s.interlace_mode == 2 ? 2 : 0;
  w->TopFieldFirst = s.field_order == 0 ? 1 : 0;
  w->SliceMode = 0;
  w->SliceArgument = s.slice_arg;
  w->MaxIntraPeriod = s.idr_interval;
  w->MinIntraPeriod = s.min_idr_interval;
  // The delay counts one more than the B frames: 3 means two of them. Both 0 and 1 mean none, so a
  // delay of 0 comes back as 1.
  w->BFramesCount = s.reordering_delay > 0 ? s.reordering_delay - 1 : 0;
  w->BFramesReference = s.b_slice_reference;
  w->PyramidCoding = s.b_slice_pyramid;
  w->EnableSCD = Flag(s.vcsd_mode);
  w->AdaptiveB = Flag(s.adaptive_b_frames);
  w->IDRPeriod = s.idr_frequency;
  w->gopGrid = Flag(s.intra_on_gop_grid);
  w->isolatedGops = s.isolated_gops;
  w->leadingBFrames = s.leading_b_frames;
  // Must follow the plain copy above, because these presets force the value to 1 whatever the
  // record says.
  if (InList(s.video_type, {78, 79, 80, 81, 83, 84, 85, 131})) w->leadingBFrames = 1;

  RateControlSettings& rc = w->rc;
  // Modes 0 and 2 are renumbered, 3 and 4 keep their numbers, and everything else becomes 0, which
  // the reverse translation returns as 1.
  switch (s.bit_rate_mode) {
    case 2:
      rc.RCMode = 1;
      break;
    case 0:
      rc.RCMode = 2;
      break;
    case 3:
      rc.RCMode = 3;
      break;
    case 4:
      rc.RCMode = 4;
      break;
    default:
      rc.RCMode = 0;
      break;
  }
  rc.QuantI = s.quant_pI;
  rc.QuantP = s.quant_pP;
  rc.QuantB = s.quant_pB;
  rc.QuantMin = s.min_quant;
  rc.QuantMax = s.max_quant;
  rc.CbOffset = s.cb_offset;
  rc.CrOffset = s.cr_offset;
  rc.AvgBitrate = s.bit_rate;
  rc.HssRate = s.max_bit_rate;
  // The unit decides how size and fullness are read. In unit 0 the size is multiplied by 8 and
  // fullness is a percentage counted from the other end: a size of 250000 with fullness 90 gives
  // 2000000 and 10. Unit 1 also counts from the other end, but against the buffer size, and unit 2
  // is copied unchanged. An unknown unit leaves all three working fields as they were.
  switch (s.vbv_buffer_units) {
    case 0:
      // Multiplied in 64 bits so that a large size cannot overflow before the cap: 200000000 would
      // be 1600000000 and is stored as 1000000000.
      rc.CpbSize = static_cast<int32_t>(std::min<int64_t>(int64_t{s.bit_rate_buffer_size} * 8, 1000000000));
      rc.CpbFullness = 100 - s.vbv_buffer_fullness;
      rc.CpbFullnessTarget = 100 - s.vbv_buffer_fullness_trg;
      break;
    case 1:
      rc.CpbSize = s.bit_rate_buffer_size;
      rc.CpbFullness = s.bit_rate_buffer_size - s.vbv_buffer_fullness;
      rc.CpbFullnessTarget = s.bit_rate_buffer_size - s.vbv_buffer_fullness_trg;
      break;
    case 2:
      rc.CpbSize = s.bit_rate_buffer_size;
      rc.CpbFullness = s.vbv_buffer_fullness;
      rc.CpbFullnessTarget = s.vbv_buffer_fullness_trg;
      break;
    default:
      break;
  }
  // Worked out from the public record, not from the fields translated so far. The results are
  // limited to 0 through INT32_MAX before they are narrowed to 32 bits.
  const settings::CoarsestPictureBits coarsest = settings::CoarsestPictureBitsOf(s);
  rc.coarsestIntraBits = static_cast<int32_t>(std::clamp<int64_t>(coarsest.intraAccessUnit, 0, INT32_MAX));
  rc.coarsestSkippedBits = static_cast<int32_t>(std::clamp<int64_t>(coarsest.skippedPicture, 0, INT32_MAX));
  rc.cpbReservedFlag = Flag(s.rate_control_flag);
  // With no presentation flags at all the NAL HRD is written by default. Otherwise bit 7 decides
  // for NAL and bit 8 for VCL: 0x80 turns on NAL alone, 0x180 both.
  rc.WriteNalHRD = s.vui_presentation == 0 ? 1 : (s.vui_presentation >> 7) & 1;
  rc.WriteVclHRD = (s.vui_presentation >> 8) & 1;
  // Has the last word over the flags above, so it has to stay after them.
  if (s.hrd_maintain == 0) {
    rc.WriteNalHRD = 0;
    rc.WriteVclHRD = 0;
  }
  rc.HrdMaintain = Flag(s.hrd_maintain);
  rc.maxSliceSize = s.max_slice_size;
  rc.CpbFullnessUnits = s.vbv_buffer_units;
  rc.CpbRemovalDelay = s.cpb_removal_delay;
  for (int i = 0; i < 4; ++i) {
    rc.maxFrameSize[i] = s.max_frame_size[i];
    rc.minFrameSize[i] = s.min_frame_size[i];
  }
  rc.pulseReduction = s.pulse_reduction;
  rc.VBVPreview = s.hrd_preview;
  rc.MaskingStrengthLuma = s.adaptive_quant_strength[0];
  rc.MaskingStrengthContr = s.adaptive_quant_strength[1];
  rc.MaskingStrengthCplx = s.adaptive_quant_strength[2];
  for (int i = 0; i < 5; ++i) rc.maskingStrengthExtra[i] = s.adaptive_quant_strength[3 + i];
  // The statistics fields have no source in the public record. They are reset here so that no
  // pointer or count from an earlier use of the working record survives.
  rc.Pass = 0;
  std::memset(rc.StatFile, 0, sizeof(rc.StatFile));
  rc.StatInputBuffer = nullptr;
  rc.StatInputSize = 0;
  rc.StatOutputBuffer = nullptr;
  rc.StatOutputSize = nullptr;
  rc.StatRecordCount = 0;
  rc.StatFirstRecord = 0;
  rc.StatRecordLimit = 0;
  rc.UpdateStatFile = 1;

  MotionSettings& m = w->motion;
  m.SubPelMode = s.me_subpel_mode;
  // Shape 1 is stored as 2 and every other shape as 0; the way back turns any positive value into
  // 1.
  m.SubBlockMode = s.inter_search_shape == 1 ? 2 : 0;
  m.WeightedPred = Flag(s.me_weighted_p_mode);
  m.WeightedBiPred = Flag(s.me_weighted_b_mode);
  m.NumRefFrames = s.num_reference_frames;
  m.SearchPattern = s.search_range;
  m.SearchMode = s.motion_search_pattern;
  m.OutOfPicMVs = Flag(s.allow_out_of_pic_mvs);
  m.ConstrainedME = s.constrained_ref_list;
  // Held less 1, as H.264 codes its active reference counts. A count of 0 becomes -1 and comes
  // back as 0.
  m.maxL0ActiveMinus1 = s.max_l0_active - 1;
  m.maxL1ActiveMinus1 = s.max_l1_active - 1;
  m.activeCountOverride = s.me_extra_mode;

  ModeSettings& modes = w->modes;
  modes.EnableIntra_16x16 = FlipModes(s.enable_intra_big, kBigModeMask);
  modes.EnableInter_16x16 = FlipModes(s.enable_inter_big, kBigModeMask);
  modes.EnableIntra_8x8 = FlipModes(s.enable_intra_8x8, kSmallModeMask);
  modes.EnableIntra_4x4 = FlipModes(s.enable_intra_4x4, kSmallModeMask);
  modes.EnableInter_8x8 = FlipModes(s.enable_inter_8x8, kSmallModeMask);
  modes.EnableInter_4x4 = FlipModes(s.enable_inter_4x4, kSmallModeMask);
  modes.EnableIntra_PCM = s.enable_intra_pcm;
  modes.EnableInter_PCM = s.enable_inter_pcm;

  // The sense is inverted: 1 switches the filter off, as disable_deblocking_filter_idc does in
  // H.264.
  w->deblock.DeblockMode = s.use_deblocking_filter == 0 ? 1 : 0;
  w->deblock.AlphaC0Offset = s.deblocking_alphaC0_offset;
  w->deblock.BetaOffset = s.deblocking_beta_offset;
  w->deblock.AdaptiveStrength = s.adaptive_deblocking;
  // Stored relative to 26, as the picture parameter set codes it: 30 becomes 4.
  w->picInitQpMinus26 = s.pic_init_qp - 26;
  w->picInitQsMinus26 = s.pic_init_qs - 26;
  w->UseScalingMatrix = s.use_scaling_matrix == 1 ? 1 : 0;
  // The copy below treats a run of neighbouring fields, from scaling_list_present to the end of
  // the 64-byte inter_y_8x8_scaling_list, as one block. This stops the build when the run and
  // CustomScalingLists differ in size. It does not check the order of the fields, which must be
  // kept equal by hand.
  static_assert(offsetof(EncoderSettings, inter_y_8x8_scaling_list) + 64 -
                    offsetof(EncoderSettings, scaling_list_present) ==
                sizeof(CustomScalingLists));
  std::memcpy(&w->scalingLists, s.scaling_list_present, sizeof(CustomScalingLists));

  DecisionSettings& d = w->decision;
  // Two public settings fold into one mode: off is 0, and with optimisation on, fast values 0 and
  // 2 give 3 and 2, and any other gives 1. When it is off the fast setting is not kept, and the
  // reverse translation writes 0 for it.
  if (s.rd_optimization == 0) {
    d.RDOMode = 0;
  } else {
    d.RDOMode = s.fast_rd_optimization == 0 ? 3 : s.fast_rd_optimization == 2 ? 2 : 1;
  }
  d.FastIntraDecision = s.enable_fast_intra_decisions;
  d.FastInterDecision = s.enable_fast_inter_decisions;
  d.FastMRME = s.fast_multi_ref_me;
  d.FastSBME = s.fast_sub_block_me;
  d.HadamardTransform = s.use_hadamard_transform;
  d.QuantOptimization = s.quant_mode;
  d.GrainOptimization = s.grain_mode;
  d.FGOStrength = s.grain_opt_strength;
  d.Lambda = 85;

  VideoSignalSettings& v = w->video;
  v.VUIFlags = s.vui_presentation;
  v.SAR_IDC = 300;
  v.PAR_Width = s.pic_ar_x;
  v.PAR_Height = s.pic_ar_y;
  v.SAR_Width = s.sar_width;
  v.SAR_Height = s.sar_height;
  v.extendedSar = s.extended_sar;
  v.colourDescription = s.colour_description_present;
  v.ColourPrimaries = s.colour_primaries;
  v.MatrixCoefficients = s.matrix_coefficients;
  v.TransferCharacteristics = s.transfer_characteristics;
  v.TimeScale = static_cast<int32_t>(s.time_scale);
  v.NumUnitsInTick = static_cast<int32_t>(s.num_units_in_tick);
  v.fixedFrameRate = s.fixed_frame_rate;
  v.tickDoubling = Flag(s.tick_doubling);
  // A video_format of -1 is resolved here, so the reverse translation returns the code found and
  // not -1.
  v.videoFormat = GetVideoFormatCode(s.video_format, s.def_vertical_size, s.frame_rate);
  v.videoFullRange = s.video_full_range;
  // A value of 2 leaves the choice to the pixel range conversion: conversions 2 and 4 give full
  // range, the rest limited range.
  if (s.video_full_range == 2) {
    v.videoFullRange = (s.convert_pixel_range == 2 || s.convert_pixel_range == 4) ? 1 : 0;
  }

  w->DenoiseStrengthY = s.denoise_strength_y;
  w->DenoiseStrengthC = s.denoise_strength_c;
  w->BlackLevel = s.black_norm_level;
  w->PixelRangeConversion = s.convert_pixel_range;
  w->DeinterlaceSource = s.deinterlacing_mode;
  w->AuxFormatIdc = s.aux_format_idc;
  w->BitDepthAux = s.bit_depth_aux;
  w->AlphaIncrFlag = s.alpha_incr_flag;
  w->AlphaOpaqueValue = s.alpha_opaque_value;
  w->AlphaTransparentValue = s.alpha_transparent_value;
  w->AnnexB = 1;
  w->WriteAUD = Flag(s.write_au_delimiters);
  w->WriteEOS = s.write_seq_end_code;
  w->WriteTS = s.write_timestamps;
  w->WriteSingleSEI = Flag(s.write_single_sei);
  w->FramePackingArrangementMode = s.frame_packing_arrangement_mode;
  w->StreamCreationProductInfo = s.stream_creation_product_info;
  w->WriteSPS = s.write_seq_par_set;
  w->WritePPS = s.write_pic_par_set;
  w->WritePicTimingSEI = Flag(s.write_pic_timing_sei);
  w->writeSettingsInfo = s.write_settings_info;
  w->Log2MaxPOC = s.log2_max_poc;
  w->Log2MaxFrameNum = s.log2_max_frame_num;
  w->picOrderCntType = s.pic_order_cnt_type;
  w->bottomFieldPicOrder = Flag(s.bottom_field_pic_order_in_frame_present);
  w->StreamType = s.stream_type;
  // Two offsets from one setting: the first counts 2 per picture, the second follows the pulldown
  // cadence. An offset of 3 with pulldown 1 gives 6 and 7; without a listed pulldown mode both are
  // equal.
  w->PicNumOffset = 2 * s.timestamp_offset;
  w->timestampTicks = SecondPictureNumberOffset(s.video_pulldown_flag, s.timestamp_offset);
  w->pulldownMode = s.video_pulldown_flag;
  w->VideoType = s.video_type;
  w->presetFormat = PresetFormatWord(s);
  w->dropFrameTimecode = s.drop_frame_timecode;
  w->CpuOpt = s.cpu_opt;
  w->NumThreads = s.num_threads;
  w->LiveMode = s.live_mode;
  w->Buffering = s.buffering;
  w->EncodingBuffering = s.encoding_buffering;
  w->CalcQuality = s.calc_quality;
  w->PrintProgress = 0;
  w->DetachThreads = s.detach_thread;
  w->bitRateScale = s.bit_rate_scale;
  w->cpbSizeScale = s.cpb_size_scale;
  w->AIRMode = s.air_mode;
  w->airSplitFrequency = s.air_split_frequency;
  w->constrainedIntraPred = Flag(s.constrained_intra_pred);
  w->AIRQPOffset = s.air_qp_offset;
  w->AllowedGapsInFrameNum = s.frame_num_gaps_allowed_flag;
  w->CustomBitFlags = static_cast<int32_t>(s.custom_bit_flags);
  w->NumParallelPics = s.num_parallel_pics;
  w->NormalizeDTS = s.normalize_dts;

  HdrMetadataSettings& hdr = w->hdr;
  for (int i = 0; i < 3; ++i) {
    hdr.displayPrimariesX[i] = s.display_primaries_x[i];
    hdr.displayPrimariesY[i] = s.display_primaries_y[i];
  }
  hdr.whitePointX = s.white_point_x;
  hdr.whitePointY = s.white_point_y;
  hdr.maxDisplayMasteringLuminance = s.max_display_mastering_luminance;
  hdr.minDisplayMasteringLuminance = s.min_display_mastering_luminance;
  hdr.maxContentLightLevel = s.max_content_light_level;
  hdr.maxPicAverageLightLevel = s.max_pic_average_light_level;
}

// Writes over an existing record. Fields with no assignment here, such as def_horizontal_size and
// def_vertical_size, keep what the caller had in them, so the record should be filled beforehand.
void ReverseTranslateSettings(const WorkingSettings* source, EncoderSettings* s) {
  if (source == nullptr || s == nullptr) return;
  const WorkingSettings& w = *source;
  // A working profile that is not in the table leaves profile_id unchanged.
  for (int i = 0; i < 7; ++i) {
    if (kReverseProfiles[i] == w.Profile) s->profile_id = i;
  }
  s->level_id = w.Level;
  s->chroma_format = w.ChromaFormat == 0 ? 1 : w.ChromaFormat == 2 ? 3 : w.ChromaFormat == 3 ? 4 : 2;
  s->entropy_coding_mode = w.EntropyMode;
  s->frame_crop_left_offset = w.cropLeft;
  s->frame_crop_right_offset = w.cropRight;
  s->frame_crop_top_offset = w.cropTop;
  s->frame_crop_bottom_offset = w.cropBottom;
  s->bit_depth_luma = w.BitDepthLuma;
  s->bit_depth_chroma = w.BitDepthChroma;
  s->interlace_mode = w.InterlaceMode;
  s->field_order = w.TopFieldFirst != 0 ? 0 : 1;
  s->slice_arg = w.SliceArgument;
  s->idr_interval = w.MaxIntraPeriod;
  s->min_idr_interval = w.MinIntraPeriod;
  s->reordering_delay = w.BFramesCount + 1;
  s->b_slice_reference = w.BFramesReference;
  s->b_slice_pyramid = w.PyramidCoding;
  s->vcsd_mode = w.EnableSCD;
  s->adaptive_b_frames = w.AdaptiveB;
  s->idr_frequency = w.IDRPeriod;
  s->intra_on_gop_grid = w.gopGrid;
  s->isolated_gops = w.isolatedGops;
  s->leading_b_frames = w.leadingBFrames;

  const RateControlSettings& rc = w.rc;
  switch (rc.RCMode) {
    case 1:
      s->bit_rate_mode = 2;
      break;
    case 2:
      s->bit_rate_mode = 0;
      break;
    case 3:
      s->bit_rate_mode = 3;
      break;
    case 4:
      s->bit_rate_mode = 4;
      break;
    default:
      s->bit_rate_mode = 1;
      break;
  }
  s->quant_pI = rc.QuantI;
  s->quant_pP = rc.QuantP;
  s->quant_pB = rc.QuantB;
  s->min_quant = rc.QuantMin;
  s->max_quant = rc.QuantMax;
  s->cb_offset = rc.CbOffset;
  s->cr_offset = rc.CrOffset;
  s->bit_rate = rc.AvgBitrate;
  s->max_bit_rate = rc.HssRate;
  s->vbv_buffer_units = rc.CpbFullnessUnits;
  // Uses the unit stored by the forward translation to undo the same arithmetic: in unit 0 a size
  // of 2000000 with fullness 10 returns as 250000 and 90. A size that was capped returns as
  // 125000000, and an unknown unit leaves the three fields alone.
  switch (rc.CpbFullnessUnits) {
    case 0:
      s->bit_rate_buffer_size = rc.CpbSize / 8;
      s->vbv_buffer_fullness = 100 - rc.CpbFullness;
      s->vbv_buffer_fullness_trg = 100 - rc.CpbFullnessTarget;
      break;
    case 1:
      s->bit_rate_buffer_size = rc.CpbSize;
      s->vbv_buffer_fullness = rc.CpbSize - rc.CpbFullness;
      s->vbv_buffer_fullness_trg = rc.CpbSize - rc.CpbFullnessTarget;
      break;
    case 2:
      s->bit_rate_buffer_size = rc.CpbSize;
      s->vbv_buffer_fullness = rc.CpbFullness;
      s->vbv_buffer_fullness_trg = rc.CpbFullnessTarget;
      break;
    default:
      break;
  }
  s->rate_control_flag = rc.cpbReservedFlag;
  s->hrd_maintain = rc.HrdMaintain;
  s->max_slice_size = rc.maxSliceSize;
  s->cpb_removal_delay = rc.CpbRemovalDelay;
  s->pulse_reduction = rc.pulseReduction;
  s->hrd_preview = rc.VBVPreview;
  s->adaptive_quant_strength[0] = rc.MaskingStrengthLuma;
  s->adaptive_quant_strength[1] = rc.MaskingStrengthContr;
  s->adaptive_quant_strength[2] = rc.MaskingStrengthCplx;
  for (int i = 0; i < 5; ++i) s->adaptive_quant_strength[3 + i] = rc.maskingStrengthExtra[i];

  const MotionSettings& m = w.motion;
  s->me_subpel_mode = m.SubPelMode;
  s->inter_search_shape = m.SubBlockMode > 0 ? 1 : 0;
  s->me_weighted_p_mode = m.WeightedPred;
  s->me_weighted_b_mode = m.WeightedBiPred;
  s->num_reference_frames = m.NumRefFrames;
  s->search_range = m.SearchPattern;
  s->motion_search_pattern = m.SearchMode;
  s->allow_out_of_pic_mvs = m.OutOfPicMVs;
  s->constrained_ref_list = m.ConstrainedME;
  s->max_l0_active = m.maxL0ActiveMinus1 + 1;
  s->max_l1_active = m.maxL1ActiveMinus1 + 1;
  s->me_extra_mode = m.activeCountOverride;

  // The same masks as on the way in, since a second flip restores the bits. The PCM switches are
  // not flipped in either direction.
  s->enable_intra_big = FlipModes(w.modes.EnableIntra_16x16, kBigModeMask);
  s->enable_inter_big = FlipModes(w.modes.EnableInter_16x16, kBigModeMask);
  s->enable_intra_8x8 = FlipModes(w.modes.EnableIntra_8x8, kSmallModeMask);
  s->enable_intra_4x4 = FlipModes(w.modes.EnableIntra_4x4, kSmallModeMask);
  s->enable_inter_8x8 = FlipModes(w.modes.EnableInter_8x8, kSmallModeMask);
  s->enable_inter_4x4 = FlipModes(w.modes.EnableInter_4x4, kSmallModeMask);
  s->enable_intra_pcm = w.modes.EnableIntra_PCM;
  s->enable_inter_pcm = w.modes.EnableInter_PCM;

  s->use_deblocking_filter = w.deblock.DeblockMode == 1 ? 0 : 1;
  s->deblocking_alphaC0_offset = w.deblock.AlphaC0Offset;
  s->deblocking_beta_offset = w.deblock.BetaOffset;
  s->adaptive_deblocking = w.deblock.AdaptiveStrength;
  s->pic_init_qp = w.picInitQpMinus26 + 26;
  s->pic_init_qs = w.picInitQsMinus26 + 26;
  s->use_scaling_matrix = w.UseScalingMatrix;
  // Relies on the size check in TranslateSettings, as it writes the same run of neighbouring
  // fields.
  std::memcpy(s->scaling_list_present, &w.scalingLists, sizeof(CustomScalingLists));

  const DecisionSettings& d = w.decision;
  // Unfolds the single mode into its two settings. A mode other than 0, 2 or 3 is read as the fast
  // value 1.
  switch (d.RDOMode) {
    case 0:
      s->rd_optimization = 0;
      s->fast_rd_optimization = 0;
      break;
    case 3:
      s->rd_optimization = 1;
      s->fast_rd_optimization = 0;
      break;
    case 2:
      s->rd_optimization = 1;
      s->fast_rd_optimization = 2;
      break;
    default:
      s->rd_optimization = 1;
      s->fast_rd_optimization = 1;
      break;
  }
  s->enable_fast_intra_decisions = d.FastIntraDecision;
  s->enable_fast_inter_decisions = d.FastInterDecision;
  s->fast_multi_ref_me = d.FastMRME;
  s->fast_sub_block_me = d.FastSBME;
  s->use_hadamard_transform = d.HadamardTransform;
  s->quant_mode = d.QuantOptimization;
  s->grain_mode = d.GrainOptimization;
  s->grain_opt_strength = d.FGOStrength;

  const VideoSignalSettings& v = w.video;
  // Bits 7 and 8 return with the flags, so WriteNalHRD and WriteVclHRD are not consulted.
  s->vui_presentation = v.VUIFlags;
  s->pic_ar_x = v.PAR_Width;
  s->pic_ar_y = v.PAR_Height;
  s->sar_width = v.SAR_Width;
  s->sar_height = v.SAR_Height;
  s->extended_sar = v.extendedSar;
  s->colour_description_present = v.colourDescription;
  s->colour_primaries = v.ColourPrimaries;
  s->matrix_coefficients = v.MatrixCoefficients;
  s->transfer_characteristics = v.TransferCharacteristics;
  s->time_scale = static_cast<uint32_t>(v.TimeScale);
  s->num_units_in_tick = static_cast<uint32_t>(v.NumUnitsInTick);
  s->fixed_frame_rate = v.fixedFrameRate;
  s->tick_doubling = v.tickDoubling;
  s->video_format = v.videoFormat;
  s->video_full_range = v.videoFullRange;
  // Rebuilt from the time base, because the working record receives no frame rate of its own:
  // 30000 over 1001 gives about 29.97. Zero units give 0.0 instead of a division by zero.
  s->frame_rate = v.NumUnitsInTick != 0 ? static_cast<double>(v.TimeScale) / v.NumUnitsInTick : 0.0;

  s->denoise_strength_y = w.DenoiseStrengthY;
  s->denoise_strength_c = w.DenoiseStrengthC;
  s->black_norm_level = w.BlackLevel;
  s->convert_pixel_range = w.PixelRangeConversion;
  s->deinterlacing_mode = w.DeinterlaceSource;
  s->write_au_delimiters = w.WriteAUD;
  s->write_seq_end_code = w.WriteEOS;
  s->write_timestamps = w.WriteTS;
  s->write_single_sei = w.WriteSingleSEI;
  s->frame_packing_arrangement_mode = w.FramePackingArrangementMode;
  s->stream_creation_product_info = w.StreamCreationProductInfo;
  s->write_seq_par_set = w.WriteSPS;
  s->write_pic_par_set = w.WritePPS;
  s->write_pic_timing_sei = w.WritePicTimingSEI;
  s->write_settings_info = w.writeSettingsInfo;
  s->log2_max_poc = w.Log2MaxPOC;
  s->log2_max_frame_num = w.Log2MaxFrameNum;
  s->pic_order_cnt_type = w.picOrderCntType;
  s->bottom_field_pic_order_in_frame_present = w.bottomFieldPicOrder;
  s->stream_type = w.StreamType;
  // The forward translation stored twice the offset, so halving is exact. The pulldown-dependent
  // timestampTicks is not needed to recover it.
  s->timestamp_offset = w.PicNumOffset / 2;
  s->video_pulldown_flag = w.pulldownMode;
  s->video_type = w.VideoType;
  s->drop_frame_timecode = w.dropFrameTimecode;
  s->cpu_opt = w.CpuOpt;
  s->num_threads = w.NumThreads;
  s->live_mode = w.LiveMode;
  s->buffering = w.Buffering;
  s->encoding_buffering = w.EncodingBuffering;
  s->detach_thread = w.DetachThreads;
  s->bit_rate_scale = w.bitRateScale;
  s->cpb_size_scale = w.cpbSizeScale;
  s->aux_format_idc = w.AuxFormatIdc;
  s->bit_depth_aux = w.BitDepthAux;
  s->alpha_incr_flag = w.AlphaIncrFlag;
  s->alpha_opaque_value = w.AlphaOpaqueValue;
  s->alpha_transparent_value = w.AlphaTransparentValue;
  s->air_mode = w.AIRMode;
  s->air_split_frequency = w.airSplitFrequency;
  s->constrained_intra_pred = w.constrainedIntraPred;
  s->air_qp_offset = w.AIRQPOffset;
  s->frame_num_gaps_allowed_flag = w.AllowedGapsInFrameNum;
  s->custom_bit_flags = static_cast<uint32_t>(w.CustomBitFlags);
  s->num_parallel_pics = w.NumParallelPics;
  s->normalize_dts = w.NormalizeDTS;
  for (int i = 0; i < 3; ++i) {
    s->display_primaries_x[i] = w.hdr.displayPrimariesX[i];
    s->display_primaries_y[i] = w.hdr.displayPrimariesY[i];
  }
  s->white_point_x = w.hdr.whitePointX;
  s->white_point_y = w.hdr.whitePointY;
  s->max_display_mastering_luminance = w.hdr.maxDisplayMasteringLuminance;
  s->min_display_mastering_luminance = w.hdr.minDisplayMasteringLuminance;
  s->max_content_light_level = w.hdr.maxContentLightLevel;
  s->max_pic_average_light_level = w.hdr.maxPicAverageLightLevel;
}

}  // namespace tvh::api
