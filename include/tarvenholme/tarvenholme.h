/*
 * Tarvenholme H.264/AVC video encoder: the public C interface.
 *
 * A host fills a settings record from a preset (h264OutVideoDefaultSettings), may change any field, has it
 * checked (h264OutVideoChkSettings), creates an instance (h264OutVideoNew), starts a session with an output
 * stream (h264OutVideoInit), pushes frames (h264OutVideoPutFrame, h264OutVideoPutFrameV), ends the input
 * (h264OutVideoFlush), finishes the session (h264OutVideoDone) and frees the instance (h264OutVideoFree).
 * Coded access units and their side records arrive through the host's OutputStream.
 *
 * Every record below that crosses this interface has a fixed little-endian layout for x86-64; the offsets
 * are held by compile-time checks at the end of this header. All functions return their results; nothing is
 * thrown across the interface.
 *
 * Valid C99 and C++.
 */
#ifndef TARVENHOLME_TARVENHOLME_H_
#define TARVENHOLME_TARVENHOLME_H_

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define TV_API
#elif defined(__GNUC__)
#define TV_API __attribute__((visibility("default")))
#else
#define TV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------------------------ */
/* Results                                                                                                 */
/* ------------------------------------------------------------------------------------------------------ */

/* Results of the exported functions. */
#define TV_RESULT_OK 0        /* success; a settings record is valid */
#define TV_RESULT_ERROR 1     /* null or bad argument, a state that forbids the call, or a failure below */
#define TV_RESULT_ADJUSTED 4  /* the settings functions replaced a value by an allowed one */
#define TV_RESULT_SKIPPED 5   /* a frame was skipped (intra-only stream) */
#define TV_RESULT_NO_MEMORY 6 /* memory ran out starting a session, a new sequence of it, or coding it */

/* h264OutVideoGetVBVState without an instance. */
#define TV_VBV_STATE_NONE 0xffffffffu

/* ------------------------------------------------------------------------------------------------------ */
/* Host callbacks                                                                                          */
/* ------------------------------------------------------------------------------------------------------ */

/*
 * The host's resource lookup: returns the function for a name, or null for the library's default.
 * Names asked: "malloc" (TvMallocFunc), "free" (TvFreeFunc), "err_printf", "wrn_printf", "inf_printf"
 * (TvPrintFunc), "prg_printf" (TvProgressPrintFunc, never called) and "dbg_printf" (TvDebugPrintFunc).
 * The allocator pair is used only when both are given. A host may pass a null get_rc: every default is then
 * used (messages go to standard output with a line feed added; progress and debug lines vanish).
 */
typedef void* (*TvGetRcFunc)(char const* name);
typedef void* (*TvMallocFunc)(size_t size);
typedef void (*TvFreeFunc)(void* block);
/* Error, warning and information printers: a printf format and its arguments. */
typedef void (*TvPrintFunc)(char const* format, ...);
/* Progress printer: two fixed arguments, then a format's arguments. The library never calls it. */
typedef void (*TvProgressPrintFunc)(void* context, int32_t level, ...);
/* Debug printer: the instance handle as context, level 1 (life cycle), 3 (scene and chapter notices) or 4
 * (per-unit fullness and time-stamp lines), then a printf format and its arguments. */
typedef void (*TvDebugPrintFunc)(void* context, int32_t level, char const* format, ...);

/* The instance handle: opaque to the host. */
typedef struct EncoderHandle EncoderHandle;

/* ------------------------------------------------------------------------------------------------------ */
/* Settings record                                                                                          */
/* ------------------------------------------------------------------------------------------------------ */

/* profile_id */
#define TV_PROFILE_BASELINE 0
#define TV_PROFILE_MAIN 1
/* Named "Baseline" in messages; Extended profile factors for levels. */
#define TV_PROFILE_BASELINE_EXTENDED 2
#define TV_PROFILE_HIGH 3
#define TV_PROFILE_HIGH10 4
#define TV_PROFILE_HIGH422 5

/* level_id: the level times ten (10 = level 1, 62 = level 6.2), level 1b, or no level limit. */
#define TV_LEVEL_1B 16
#define TV_LEVEL_UNLIMITED 100

/* interlace_mode, and the picture structure argument of h264OutVideoDefaultSettings. */
#define TV_PICTURE_DEFAULT (-1) /* the preset's default */
#define TV_PICTURE_PROGRESSIVE 0
#define TV_PICTURE_INTERLACED 1 /* field coding */
#define TV_PICTURE_MBAFF 2

/* bit_rate_mode */
#define TV_RATE_CBR 0
#define TV_RATE_CONST_QP 1
#define TV_RATE_VBR 2
#define TV_RATE_QP_MODEL 3 /* QP-driven model */
#define TV_RATE_INTRA 4    /* intra-only rate control */

/* chroma_format */
#define TV_CHROMA_400 1 /* refused: becomes 4:2:0 */
#define TV_CHROMA_420 2
#define TV_CHROMA_422 3
#define TV_CHROMA_444 4

/* vbv_buffer_units: how bit_rate_buffer_size, vbv_buffer_fullness and vbv_buffer_fullness_trg are read.
 * In percent and in bits a fullness v stands for the buffer less v (v is the part left empty), in ticks for
 * v itself. The initial fullness must hold at least one frame period at max_bit_rate. */
#define TV_VBV_UNITS_BYTES_PERCENT 0 /* size in bytes, fullness in percent */
#define TV_VBV_UNITS_BITS 1          /* size and fullness in bits */
#define TV_VBV_UNITS_BITS_TICKS 2    /* size in bits, fullness in 90 kHz clock ticks */

/* entropy_coding_mode */
#define TV_ENTROPY_CAVLC 0
#define TV_ENTROPY_CABAC 1

/* field_order */
#define TV_FIELD_ORDER_TOP_FIRST 0
#define TV_FIELD_ORDER_BOTTOM_FIRST 1

/* video_pulldown_flag: the pic_struct of each frame's picture timing (H.264 Table D-1) and the fields it
 * lasts. The phase of a cadence counts from the first frame, moved by timestamp_offset. 3 reads as 0. The
 * other values need picture timing with pic_struct: the check turns them off (E47) where the stream carries
 * none (write_pic_timing_sei 0, a vui_presentation without bit 0x200, a stream_type without SEI, a preset
 * whose pictures carry none or only pic_struct 0). */
#define TV_PULLDOWN_NONE 0           /* two fields (pic_struct 0; 3 or 4 by field order when interlaced) */
#define TV_PULLDOWN_3_2 1            /* 3:2 pulldown: frames of 2, 3, 2, 3 fields */
#define TV_PULLDOWN_3_2_LONG_FIRST 2 /* 3:2 pulldown: frames of 3, 2, 3, 2 fields */
#define TV_PULLDOWN_DOUBLE_TRIPLE 4  /* frame doubling and tripling in turn, doubling first */
#define TV_PULLDOWN_TRIPLE_DOUBLE 5  /* frame tripling and doubling in turn, tripling first */
#define TV_PULLDOWN_BY_FRAME 6       /* each frame's TV_FRAME_OPT_PICTURE_TYPE value */
#define TV_PULLDOWN_FRAME_DOUBLING 7 /* four fields a frame (pic_struct 7) */
#define TV_PULLDOWN_FRAME_TRIPLING 8 /* six fields a frame (pic_struct 8) */

/* Bits of vui_presentation that the validator tests. */
#define TV_VUI_NAL_HRD 0x80u /* NAL HRD parameters (needs write_pic_timing_sei) */
#define TV_VUI_VCL_HRD 0x100u

/* Check options of h264OutVideoChkSettings. */
#define TV_CHECK_ADJUST 0x1u       /* replace bad values by allowed ones */
#define TV_CHECK_DERIVE_LEVEL 0x2u /* derive level_id from the other fields */

/* Performance levels of h264OutVideoPerformance: 0 (fastest) to 15; the defaults use 9. */
#define TV_PERFORMANCE_MIN 0
#define TV_PERFORMANCE_DEFAULT 9
#define TV_PERFORMANCE_MAX 15

/* The value of the fields whose meaning is "not set" or "derive it". */
#define TV_NOT_SET (-1)

#if defined(__GNUC__) || defined(_MSC_VER)
#pragma pack(push, 4)
#endif

/*
 * EncoderSettings: the public settings record, 8,316 bytes, 4-byte packed. Every field is a 32-bit signed
 * integer unless declared otherwise; flags are 0 or 1 (the validator turns any non-zero flag into 1). The
 * number after "E" is the field's number in the validator's "restriction E%d" messages. Ranges are those that
 * the validator enforces; reserved words are cleared by the presets and read by nothing.
 *
 * Bit rates are in bits per second. The frame rate is held twice, as frame_rate and as
 * time_scale / num_units_in_tick; the validator keeps them consistent.
 */
typedef struct EncoderSettings {
  /* Stream structure */
  int32_t profile_id;       /* E1: TV_PROFILE_*, 0..5 */
  int32_t level_id;         /* E2: level x 10, TV_LEVEL_1B, or TV_LEVEL_UNLIMITED; default 31 */
  int32_t idr_interval;     /* E3: GOP length, the largest distance between intra pictures in frames, 0..300;
                               1 makes an intra-only stream */
  int32_t reordering_delay; /* E4: anchor distance; B pictures between anchors = this - 1; 1..11 (0 is 1) */
  int32_t reserved_16;
  int32_t interlace_mode;       /* E5: TV_PICTURE_*; -1 asks a preset for its default */
  int32_t def_horizontal_size;  /* E6: picture width in pixels (made even) */
  int32_t def_vertical_size;    /* E7: picture height in pixels (made even; 4:2:0 fields and MBAFF
                                   without a crop rectangle: a multiple of 4) */
  double frame_rate;            /* E8: frames per second, at least 0.01 */
  int32_t num_reference_frames; /* E9: 0..16; the lists of field pictures hold the fields of 8 at most */
  int32_t search_range;         /* E10: motion search range in pixels, 0..8191 */
  int32_t rd_optimization;      /* E11: flag; 0 turns rate-distortion optimisation off */
  int32_t max_l0_active;        /* E12: active references of list 0, 0..31 (0 = no limit) */
  int32_t max_l1_active;        /* E13: active references of list 1, 0..31 (0 = no limit) */

  /* Rate control and HRD */
  int32_t quant_pI;               /* E14: QP of I pictures, 0..51 */
  int32_t quant_pP;               /* E15: QP of P pictures, 0..51 */
  int32_t quant_pB;               /* E16: QP of B pictures, 0..51 */
  int32_t bit_rate_mode;          /* E17: TV_RATE_* */
  int32_t bit_rate_buffer_size;   /* E18: CPB size, bytes or bits by vbv_buffer_units */
  int32_t bit_rate;               /* E19: average bit rate */
  int32_t max_bit_rate;           /* E20: maximum bit rate */
  int32_t inter_search_shape;     /* E21: 0 the 16x16 search shape, 1 the sub-block search shape */
  int32_t entropy_coding_mode;    /* E22: TV_ENTROPY_* */
  int32_t use_hadamard_transform; /* E23: Hadamard transform mode, 0..2 */
  int32_t sar_width;              /* E24: sample aspect ratio, horizontal; -1 or 1..65535 */
  int32_t sar_height;             /* E25: sample aspect ratio, vertical; -1 or 1..65535 */
  int32_t video_format;        /* E26: VUI video_format 0..5; -1 derives it from the frame rate and height */
  int32_t video_full_range;    /* E27: 0 limited, 1 full, 2 follow convert_pixel_range */
  uint32_t num_units_in_tick;  /* E28: time base numerator, 1..270000000 */
  uint32_t time_scale;         /* E29: time base denominator, 1..27000000 */
  int32_t vbv_buffer_fullness; /* E30: initial CPB fullness (unit by vbv_buffer_units) */
  int32_t vbv_buffer_fullness_trg; /* E31: target CPB fullness at the end */
  int32_t vbv_buffer_units;        /* E32: TV_VBV_UNITS_* */
  int32_t cpb_removal_delay;       /* E33: CPB removal delay */
  int32_t reserved_140[3];
  int32_t bit_rate_scale;           /* E34: HRD bit_rate_scale, 0..15; 0 lets the validator choose it */
  int32_t cpb_size_scale;           /* E35: HRD cpb_size_scale, 0..15; 0 lets the validator choose it */
  int32_t max_frame_size[4];        /* E36: largest coded picture size per picture kind (0 = none) */
  int32_t hrd_maintain;             /* E37: flag: keep the HRD buffer model and its limits */
  int32_t min_frame_size[4];        /* E38: smallest coded picture size, entry i in 0..max_frame_size[i] */
  int32_t rate_control_flag;        /* E39: flag handed to the rate control beside the CPB size */
  int32_t smooth_factor;            /* E40: rate smoothing factor */
  int32_t hrd_preview;              /* E41: flag: HRD preview (needs detach_thread) */
  int32_t frame_crop_left_offset;   /* E155: crop offsets in pixels; all four -1 = no crop rectangle */
  int32_t frame_crop_right_offset;  /* E155 */
  int32_t frame_crop_top_offset;    /* E155 */
  int32_t frame_crop_bottom_offset; /* E155 */
  int32_t me_extra_mode;            /* handed unchecked to the motion search beside its reference limits */
  int32_t reserved_228[7];

  /* Deblocking */
  int32_t use_deblocking_filter;     /* E42: 0 off, 1 on */
  int32_t deblocking_alphaC0_offset; /* E43: -6..6 */
  int32_t deblocking_beta_offset;    /* E44: -6..6 */
  int32_t reserved_268[3];
  int32_t adaptive_deblocking; /* E45: adaptive deblocking strength */
  int32_t reserved_284[380];

  int32_t video_type;          /* E46: id (0..135) of the preset that filled the record */
  int32_t video_pulldown_flag; /* E47: TV_PULLDOWN_* 0..8; 0 (TV_PULLDOWN_NONE) for interlaced coding */
  int32_t reserved_1812[30];

  /* Video usability information */
  int32_t colour_description_present; /* E48: flag: write the VUI colour description */
  int32_t colour_primaries;           /* E49: 0..22 */
  int32_t transfer_characteristics;   /* E50: 0..18 (16 PQ and 18 HLG need 10-bit samples) */
  int32_t matrix_coefficients;        /* E51: 0..11 */
  int32_t extended_sar;               /* E52: flag: write the SAR as an explicit pair */
  int32_t reserved_1952[65];
  int32_t stream_type; /* E53: 0..3 */
  int32_t reserved_2216[7];

  /* Bit depth and chroma */
  int32_t bit_depth_luma;   /* E54: 8..10 (High 10 and above for more than 8) */
  int32_t bit_depth_chroma; /* E55: 8..10, on the same side of 8 as bit_depth_luma */
  int32_t chroma_format;    /* E56: TV_CHROMA_* */
  int32_t reserved_2256[12];

  /* NAL and SEI output */
  int32_t pic_init_qp;         /* E57: PPS initial QP, 0..51 */
  int32_t pic_init_qs;         /* E58: PPS initial QS, 0..51 */
  int32_t vui_presentation;    /* E59: VUI and HRD presentation bits 0..2047 (TV_VUI_*) */
  int32_t write_au_delimiters; /* E60: flag: write access-unit delimiters */
  int32_t write_seq_end_code;  /* E61: end-of-sequence NAL unit mode, 0..2 */
  int32_t write_timestamps;    /* E62: time-stamp writing mode, 0..2 */
  int32_t timestamp_offset;    /* E63: time-stamp offset in frames, 0..178956970 */
  int32_t drop_frame_timecode; /* E64: flag: count time codes as drop-frame; set by the presets */
  int32_t write_single_sei;    /* E65: flag: write the SEI messages of a picture in one NAL unit */
  int32_t write_seq_par_set;   /* E66: flag: repeat the SPS */
  int32_t write_pic_par_set;   /* E67: PPS writing mode, 0..2 */
  int32_t log2_max_poc;        /* E68: log2 of the POC range, 4..16 */
  int32_t log2_max_frame_num;  /* E69: log2 of the frame_num range; 0 or 4..16, 0 derives it */
  int32_t pic_order_cnt_type;  /* E70: 0 or 2 */
  int32_t bottom_field_pic_order_in_frame_present; /* E71: flag: the PPS flag of that name */
  int32_t fixed_frame_rate;                        /* E72: flag: VUI fixed_frame_rate_flag */
  int32_t tick_doubling;                           /* E73: flag: the VUI carries num_units_in_tick doubled;
                                                      cleared where the HRD times fields or 3:2 pulldown */
  int32_t frame_packing_arrangement_mode;          /* E74: frame-packing SEI mode, 0..5 */
  int32_t stream_creation_product_info;            /* E75: 0..2 */
  int32_t write_pic_timing_sei;                    /* E76: flag: write picture-timing SEI */
  int32_t write_settings_info; /* E77: settings-information mode 0..2; non-zero loads the configuration
                                  module */
  int32_t frame_num_gaps_allowed_flag; /* E78: flag: gaps in frame_num allowed */
  uint32_t custom_bit_flags; /* bit mask handed to the encoder; bit 0 reports reference B pictures as
                                coding type 4 in the side records */
  int32_t normalize_dts;     /* flag: shift PTS rather than DTS by the reorder delay */

  /* HDR metadata (mastering display colour volume and content light level SEI); -1 = not set */
  int32_t display_primaries_x[3];          /* E157: -1..50000 */
  int32_t display_primaries_y[3];          /* E157: -1..50000 */
  int32_t white_point_x;                   /* E157: -1..50000 */
  int32_t white_point_y;                   /* E157: -1..50000 */
  int64_t max_display_mastering_luminance; /* E157: -1..4294967295 */
  int64_t min_display_mastering_luminance; /* E157: -1..max_display_mastering_luminance */
  int32_t max_content_light_level;         /* E158: -1..65535 */
  int32_t max_pic_average_light_level;     /* E158: -1..65535 */
  int32_t reserved_2456[95];

  int32_t vcsd_mode; /* E79: scene-change detection, 0..1 */
  int32_t reserved_2840;
  int32_t preset_fixed_slices; /* E80: flag: the preset fixed slice_arg (set by the presets, not encoded) */
  int32_t slice_arg;           /* E81: slices per picture, 0..macroblock rows */
  int32_t b_slice_reference;   /* E82: flag: B pictures used as references */
  int32_t b_slice_pyramid;     /* E83: flag: B pyramid */
  int32_t cb_offset;           /* E84: chroma QP offset of Cb, -51..51 */
  int32_t cr_offset;           /* E85: chroma QP offset of Cr, -51..51 */

  /* Motion and mode decision */
  int32_t me_subpel_mode;              /* E86: sub-pixel motion search mode, 0..3 */
  int32_t me_weighted_p_mode;          /* E87: flag: weighted prediction in P slices */
  int32_t me_weighted_b_mode;          /* E88: flag: weighted prediction in B slices */
  int32_t enable_fast_intra_decisions; /* E153: 0..2 */
  int32_t enable_fast_inter_decisions; /* E154: 0..2 */
  int32_t pic_ar_x;                    /* E91: picture aspect ratio, horizontal; -1 or 1..1024 */
  int32_t pic_ar_y;                    /* E92: picture aspect ratio, vertical; -1 or 1..1024 */

  /* Threading and buffering */
  int32_t calc_quality;   /* E93: quality measurement mode, 0..3 */
  int32_t cpu_opt;        /* E94: 0 everything available, 1 reference kernels, 2..9 MMX up to AVX2 */
  int32_t num_threads;    /* E95: worker threads 0..256 (0 = one per logical processor) */
  int32_t live_mode;      /* E96: flag */
  int32_t buffering;      /* E97: buffering depth, 0..30 */
  int32_t min_quant;      /* E99: lowest QP, 0..max_quant */
  int32_t max_quant;      /* E98: highest QP, 0..51 (0 is a ceiling of QP 0) */
  int32_t max_slice_size; /* E100: slice size limit (0 = none) */
  int32_t reserved_2928[3];
  int32_t encoding_buffering; /* E101: 0..buffering */
  int32_t reserved_2944;
  int32_t air_mode;               /* E102: intra refresh mode, 0..4 */
  int32_t detach_thread;          /* E103: flag: detached worker threads */
  int32_t constrained_intra_pred; /* E104: flag: the PPS constrained_intra_pred_flag */
  int32_t air_split_frequency;    /* E105: intra refresh split frequency, 0..64 */
  int32_t air_qp_offset;          /* E106: intra refresh QP offset, -10..10 */
  int32_t convert_pixel_range;    /* E107: pixel range conversion mode, 0..4 */
  int32_t deinterlacing_mode;     /* E108: 0..4 */
  int32_t num_parallel_pics;      /* E152: pictures coded in parallel, 0..8 (0 = by thread count) */
  int32_t reserved_2980[280];

  /* Group structure */
  int32_t min_idr_interval;  /* E109: smallest GOP length, 1..idr_interval */
  int32_t adaptive_b_frames; /* E110: flag: adaptive B-picture decision */
  int32_t idr_frequency;     /* E111: IDR period counted in GOPs */
  int32_t field_order;       /* E112: TV_FIELD_ORDER_* */
  int32_t intra_on_gop_grid; /* E113: flag: an intra picture wherever the display number is a multiple of
                                idr_interval */
  int32_t isolated_gops;     /* E114: flag: closed GOPs */
  int32_t leading_b_frames;  /* E115: flag: B pictures ahead of the first anchor of a GOP */
  int32_t reserved_4128[47];

  int32_t fast_multi_ref_me;     /* E116: flag */
  int32_t fast_sub_block_me;     /* E117: flag */
  int32_t allow_out_of_pic_mvs;  /* E118: flag: motion vectors may point outside the picture */
  int32_t constrained_ref_list;  /* E119: constrained reference mode, 0..2 */
  int32_t motion_search_pattern; /* E156: 0..4 */
  int32_t reserved_4336[95];

  /* Mode masks: bit 0 enables the block size, bit k + 1 switches its prediction mode k off. */
  int32_t enable_intra_big; /* E120: intra 16x16 */
  int32_t enable_intra_8x8; /* E121 */
  int32_t enable_intra_4x4; /* E122 */
  int32_t enable_intra_pcm; /* E123: flag */
  int32_t enable_inter_big; /* E124: 16x16 in inter pictures */
  int32_t enable_inter_8x8; /* E125 */
  int32_t enable_inter_4x4; /* E126 */
  int32_t enable_inter_pcm; /* E127: flag */
  int32_t reserved_4748[92];

  int32_t fast_rd_optimization; /* E128: rate-distortion mode when rd_optimization is set, 0..2 */

  /* Adaptive quantisation, grain and denoise */
  int32_t quant_mode;         /* E129: 0..2 */
  int32_t grain_mode;         /* E130: film grain mode, 0..2 */
  int32_t grain_opt_strength; /* E131: 0..100 */
  int32_t reserved_5132[90];
  int32_t adaptive_quant_strength[8]; /* E132: each -100..100 */
  int32_t denoise_strength_y;         /* E133: 0..100 */
  int32_t denoise_strength_c;         /* E135: 0..100 */
  int32_t black_norm_level;           /* E134: 0..2^min(bit depths) - 1 */
  int32_t pulse_reduction;            /* E136: 0..10 */
  int32_t reserved_5540[127];

  /* Auxiliary (alpha) picture */
  int32_t aux_format_idc;  /* E137: -1 none, 0..3 */
  int32_t bit_depth_aux;   /* E138: 8..10 */
  int32_t alpha_incr_flag; /* flag */
  int32_t alpha_opaque_value;
  int32_t alpha_transparent_value;
  int32_t reserved_6068[100];

  /* Scaling lists (a first entry of 0 selects the default list) */
  int32_t use_scaling_matrix;           /* flag */
  int32_t scaling_list_present[8];      /* flags, in list order */
  uint8_t intra_y_4x4_scaling_list[16]; /* 4x4 lists in raster order */
  uint8_t intra_cb_4x4_scaling_list[16];
  uint8_t intra_cr_4x4_scaling_list[16];
  uint8_t inter_y_4x4_scaling_list[16];
  uint8_t inter_cb_4x4_scaling_list[16];
  uint8_t inter_cr_4x4_scaling_list[16];
  uint8_t intra_y_8x8_scaling_list[64]; /* 8x8 lists in raster order */
  uint8_t inter_y_8x8_scaling_list[64];
  int32_t reserved_6728[397];
} EncoderSettings;

#if defined(__GNUC__) || defined(_MSC_VER)
#pragma pack(pop)
#endif

/* ------------------------------------------------------------------------------------------------------ */
/* Preset codes                                                                                            */
/* ------------------------------------------------------------------------------------------------------ */

/*
 * Preset codes of h264OutVideoDefaultSettings. A preset id 0..135 is a code of itself; the codes above 0x1000
 * map to ids. An unknown code yields the Baseline generic preset.
 */
#define TV_PRESET_BASELINE 0
#define TV_PRESET_VIDEO_CD 1
#define TV_PRESET_MAIN 2
#define TV_PRESET_D1 4
#define TV_PRESET_HIGH 5
#define TV_PRESET_HIGH10 6
#define TV_PRESET_HIGH422 7
#define TV_PRESET_HDV_720P 11
#define TV_PRESET_HDV_1080I 12
#define TV_PRESET_ONESEG 16
#define TV_PRESET_INTRA_HIGH10 17
#define TV_PRESET_DVB_SDTV 27
#define TV_PRESET_IPTV_480I 30
#define TV_PRESET_IPTV_720P 31
#define TV_PRESET_IPTV_1080I 32
#define TV_PRESET_HD_DVD_BD 64

#define TV_PRESET_DVB_HDTV 0x1020
#define TV_PRESET_AVCHD 0x2800
#define TV_PRESET_AVCHD_2_PROGRESSIVE 0x2801
#define TV_PRESET_P2_INTRA_CLASS50 0x2802
#define TV_PRESET_P2_INTRA_CLASS100 0x2803
#define TV_PRESET_RP2027_INTRA_CLASS50 0x2804
#define TV_PRESET_RP2027_INTRA_CLASS100 0x2805
#define TV_PRESET_RP2027_INTRA_CLASS200 0x2806
#define TV_PRESET_XAVC_HD_INTRA_CBG_CLASS100_MXF 0x2807
#define TV_PRESET_XAVC_LONG_4K 0x2809
#define TV_PRESET_XAVC_LONG_HD_MP4 0x280A
#define TV_PRESET_XAVC_LONG_HD_MXF 0x280B
#define TV_PRESET_XAVC_HD_INTRA_CBG_CLASS50_MXF 0x280C
#define TV_PRESET_XAVC_HD_INTRA_CBG_CLASS200_MXF 0x280D
#define TV_PRESET_XAVC_HD_INTRA_VBR_MP4 0x280E
#define TV_PRESET_XAVC_LONG_4K_422 0x280F
#define TV_PRESET_P2_INTRA_CLASS200 0x2810
#define TV_PRESET_AVC_INTRA_2K_422 0x2811
#define TV_PRESET_AVC_INTRA_4K_422 0x2812
#define TV_PRESET_AVC_INTRA_HD_422 0x2813
#define TV_PRESET_XAVC_4K_INTRA_CBG_CLASS100_MXF 0x2820
#define TV_PRESET_XAVC_4K_INTRA_CBG_CLASS300_MXF 0x2821
#define TV_PRESET_XAVC_4K_INTRA_CBG_CLASS480_MXF 0x2822
#define TV_PRESET_XAVC_4K_INTRA_VBR_CLASS100_MXF 0x2830
#define TV_PRESET_XAVC_4K_INTRA_VBR_CLASS300_MXF 0x2831
#define TV_PRESET_XAVC_4K_INTRA_VBR_CLASS480_MXF 0x2832
#define TV_PRESET_AVC_LONGG_422_CLASS50 0x2900
#define TV_PRESET_AVC_LONGG_422_CLASS25 0x2901
#define TV_PRESET_AVC_LONGG_420_CLASS12 0x2902
#define TV_PRESET_AVC_LONGG_420_CLASS6 0x2903
#define TV_PRESET_BLU_RAY 0x3000
#define TV_PRESET_BLU_RAY_HDMV 0x3001
#define TV_PRESET_3GP 0x6000
#define TV_PRESET_SMOOTH_STREAMING 0x6301
#define TV_PRESET_SILVERLIGHT 0x12000
#define TV_PRESET_DASH264 0x13000
#define TV_PRESET_DASH_400K 0x13001
#define TV_PRESET_DASH_600K 0x13002
#define TV_PRESET_DASH_800K 0x13003
#define TV_PRESET_DASH_1200K 0x13004
#define TV_PRESET_DASH_1750K 0x13005
#define TV_PRESET_DASH_2400K 0x13006
#define TV_PRESET_DASH_3500K 0x13007
#define TV_PRESET_DASH_5300K 0x13008
#define TV_PRESET_DASH_8400K 0x13009
#define TV_PRESET_DASH_15M 0x13010
#define TV_PRESET_DASH_20M 0x13011
#define TV_PRESET_DASH_25M 0x13012
#define TV_PRESET_HLS_L1 0x14001 /* 200 kbit/s */
#define TV_PRESET_HLS_L2 0x14002 /* 400 kbit/s */
#define TV_PRESET_HLS_L3 0x14003 /* 800 kbit/s */
#define TV_PRESET_HLS_L4 0x14010 /* 1200 kbit/s */
#define TV_PRESET_HLS_L5 0x14015 /* 2200 kbit/s */
#define TV_PRESET_HLS_L6 0x14011 /* 3300 kbit/s */
#define TV_PRESET_HLS_L7 0x14012 /* 5000 kbit/s */
#define TV_PRESET_HLS_L8 0x14013 /* 6500 kbit/s */
#define TV_PRESET_HLS_L9 0x14014 /* 8600 kbit/s */
#define TV_PRESET_CABLELABS_SD 0x16000
#define TV_PRESET_CABLELABS_HD1 0x16001
#define TV_PRESET_CABLELABS_HD2 0x16002
#define TV_PRESET_CABLELABS_HD3 0x16003

/* ------------------------------------------------------------------------------------------------------ */
/* Output stream and side records                                                                           */
/* ------------------------------------------------------------------------------------------------------ */

typedef struct OutputStream OutputStream;

/*
 * OutputStream: the host's output object. Each entry is called with the record itself as first argument; the
 * host may embed the record at the start of a larger object of its own. A host multipass statistics object
 * (init option TV_INIT_STATS_OBJECT) has the same shape; only its sideRecord entry is used.
 */
struct OutputStream {
  void* reserved0;
  /* A buffer for at most `bytes` bytes, or null on failure (which stops the session's output). */
  uint8_t* (*request)(OutputStream* stream, uint32_t bytes);
  /* `bytes` bytes of the last buffer were filled. */
  void (*confirm)(OutputStream* stream, uint32_t bytes);
  void* reserved3;
  /* The largest chunk to request; at least 1. */
  int32_t (*usableSize)(OutputStream* stream);
  /* One side record (TV_SIDE_*): offset is always 0; the result is not checked. */
  int32_t (*sideRecord)(OutputStream* stream, uint32_t offset, uint32_t id, void* data, uint32_t size);
};

/* Side-record ids, in the order in which one access unit sends them. */
#define TV_SIDE_SEQUENCE_INFO 0x1b3u         /* SequenceInfo, 24 bytes, with a sequence start */
#define TV_SIDE_GROUP_INFO 0x1b8u            /* GroupInfo, 148 bytes, with a sequence start */
#define TV_SIDE_GROUP_BLOCK 0x1f001000u      /* 32-byte group block of the picture */
#define TV_SIDE_PICTURE_INFO 0x100u          /* PictureInfo, 24 bytes, every picture */
#define TV_SIDE_PICTURE_BLOCK_72 0x1f001001u /* 72-byte picture block */
#define TV_SIDE_PICTURE_BLOCK_56 0x1f001002u /* 56-byte picture block */
#define TV_SIDE_STATISTICS 0xf000001u        /* EncoderStatisticsInfo, 152 bytes, every picture */
#define TV_SIDE_BUFFER_FULLNESS 0xf000002u   /* BufferFullnessInfo, 48 bytes, every picture */
#define TV_SIDE_HOST_TIME_STAMP 0xf000000u   /* the HostTimeStamp that came with the frame, unchanged */
#define TV_SIDE_UNIT_STATISTICS 0xf0009u     /* nine int32_t of the unit's statistics block, every unit */
#define TV_SIDE_TIME_STAMPS 0xf0001u         /* TimeStampInfo, 32 bytes, every unit */

/* Ids sent to a host multipass statistics object. */
#define TV_STATS_PASS_START 0x100001u   /* start of the pass */
#define TV_STATS_QUERY 0x100002u        /* result 0 when statistics are available */
#define TV_STATS_READ_END 0x100003u     /* end of reading; also sent when the session ends */
#define TV_STATS_PICTURE 0x100004u      /* statistics of one coded picture: buffer, byte count */
#define TV_STATS_READ 0x100005u         /* read the statistics into the buffer: buffer, its size */
#define TV_STATS_PASS_PREPARE 0x100007u /* sent before TV_STATS_PASS_START whenever a pass starts */
#define TV_STATS_QUERY_SIZE 0x100009u   /* the size of the stored statistics into the uint32_t at data */

/* Sequence information (TV_SIDE_SEQUENCE_INFO). */
typedef struct SequenceInfo {
  uint32_t reserved0;
  uint32_t frameRateCode; /* TV_FRAME_RATE_CODE_* */
  /* bit/s: before the session's first picture, the rate the sequence codes to; after it, the average of the
     session so far: the bits of all units delivered since h264OutVideoInit over the frame periods of the
     pictures among them */
  uint32_t bitRate;
  uint32_t maxBitRate;   /* bit/s: the peak rate that the SPS's HRD parameters signal, else the session's */
  uint32_t pulldownMode; /* video_pulldown_flag */
  uint32_t cpbSizeBytes; /* the CPB size that the SPS's HRD parameters signal, else the session's */
} SequenceInfo;

/* SequenceInfo.frameRateCode */
#define TV_FRAME_RATE_CODE_UNKNOWN 0
#define TV_FRAME_RATE_CODE_23_976 1
#define TV_FRAME_RATE_CODE_24 2
#define TV_FRAME_RATE_CODE_25 3
#define TV_FRAME_RATE_CODE_29_97 4
#define TV_FRAME_RATE_CODE_30 5
#define TV_FRAME_RATE_CODE_50 6
#define TV_FRAME_RATE_CODE_59_94 7
#define TV_FRAME_RATE_CODE_60 8

/* Group information (TV_SIDE_GROUP_INFO). */
typedef struct GroupInfo {
  uint32_t recordKind;     /* 16 */
  uint32_t gopLength;      /* idr_interval */
  uint32_t anchorDistance; /* B pictures between anchors + 1 */
  uint32_t idrPeriod;      /* idr_frequency */
  uint32_t idrPicture;     /* 1 for an IDR picture */
  uint32_t reserved[32];
} GroupInfo;

/* Coding types of PictureInfo and TimeStampInfo. */
#define TV_CODING_TYPE_NONE 0 /* a unit without picture */
#define TV_CODING_TYPE_I 1
#define TV_CODING_TYPE_P 2
#define TV_CODING_TYPE_B 3
#define TV_CODING_TYPE_REFERENCE_B 4 /* only with bit 0 of custom_bit_flags */

/* Picture information (TV_SIDE_PICTURE_INFO). */
typedef struct PictureInfo {
  uint32_t codingType;   /* TV_CODING_TYPE_* */
  uint32_t displayFrame; /* presentation number in frames */
  uint32_t fieldPicture; /* 1 for a frame shown for three fields or more (pic_struct 5 to 8), else 0 */
  uint32_t reserved12;
  uint32_t topFieldFirst;
  uint32_t notInterlaced; /* 1 unless coded as fields */
} PictureInfo;

/* Statistics (TV_SIDE_STATISTICS). */
typedef struct EncoderStatisticsInfo {
  uint32_t framesReceived;
  uint32_t framesCoded;
  uint32_t totalTimeMs; /* low 32 bits */
  uint32_t reserved12;
  double kilobits; /* total bits / 1000 */
  double averageKbps;
  double framesPerSecond; /* frames coded x 1000 / total time in ms */
  double lastPsnr[4];     /* Y, U, V, combined of the last picture */
  double sessionPsnr[4];  /* Y, U, V, combined of the session */
  double lastMinQp;
  double lastMaxQp;
  double lastAverageQp;
  uint32_t reserved128[2];
  uint32_t encodingTimeDeltaMs; /* pure encoding time since the previous record */
  uint32_t totalTimeDeltaMs;    /* total time since the previous record */
  uint32_t reserved144[2];
} EncoderStatisticsInfo;

/* Buffer fullness (TV_SIDE_BUFFER_FULLNESS). */
typedef struct BufferFullnessInfo {
  uint32_t fullnessBefore; /* CPB fullness at the start of the picture */
  uint32_t fullnessAfter;  /* at its end */
  uint32_t thirdValue;     /* the statistics' third buffer value */
  uint32_t fullnessUnits;  /* vbv_buffer_units */
  uint32_t cpbSize;
  uint32_t reserved[7];
} BufferFullnessInfo;

/* Time stamps of a unit (TV_SIDE_TIME_STAMPS), in 27 MHz units. Each frame lasts the fields of its
 * picture structure: a pulldown's frames of three, four or six fields step the PTS (in display order) and
 * the DTS (in coding order) by as many field periods. */
typedef struct TimeStampInfo {
  int32_t bytes;
  uint16_t codingType;    /* TV_CODING_TYPE_* */
  uint16_t sequenceStart; /* 3 for a unit that starts a sequence, else 0 */
  uint32_t reserved8[2];
  int64_t dts;
  int64_t pts;
} TimeStampInfo;

/* The host's time stamp of a frame (frame option TV_FRAME_OPT_TIME_STAMP), returned as
 * TV_SIDE_HOST_TIME_STAMP. */
typedef struct HostTimeStamp {
  int64_t time;
  uint8_t carried[12]; /* returned unchanged, not read */
  uint32_t unit;       /* TV_TIME_UNIT_27MHZ, any other value: units of 100 ns */
} HostTimeStamp;

#define TV_TIME_UNIT_27MHZ 1u

/* ------------------------------------------------------------------------------------------------------ */
/* Session start                                                                                           */
/* ------------------------------------------------------------------------------------------------------ */

/*
 * Init options of h264OutVideoInit. Each option that takes a value consumes the next pointer of the option
 * array, in the order of this list, and only when the array is given.
 */
#define TV_INIT_STATS_OBJECT 0x100u /* pointer: a host statistics object (OutputStream shape) */
#define TV_INIT_MULTIPASS_MASK 0xf00u
#define TV_INIT_STATS_FILE 0x800u          /* multipass field exactly this: the file "avcstat.log" */
#define TV_INIT_MULTIPASS_VALUES 0x400u    /* multipass field exactly this; pointer: MultipassValues */
#define TV_INIT_STATS_ENCODING_PASS 0xf00u /* with TV_INIT_STATS_OBJECT: an encoding pass from its data */
#define TV_INIT_STATS_ANALYSIS_PASS 0x900u /* with TV_INIT_STATS_OBJECT: an analysis pass */
#define TV_INIT_CHAPTERS 0x1000u           /* pointer: ChapterEntry list ended by frame number -1 */
#define TV_INIT_ADAPTER_POINTER 0x2000u    /* pointer: kept, not used */

/* Two multipass values handed to the rate control (TV_INIT_MULTIPASS_VALUES). */
typedef struct MultipassValues {
  uint32_t first;
  uint32_t second;
} MultipassValues;

/* One chapter point (TV_INIT_CHAPTERS). */
typedef struct ChapterEntry {
  int32_t frameNumber; /* -1 ends the list */
  uint32_t flags;      /* TV_CHAPTER_* */
} ChapterEntry;

#define TV_CHAPTER_START 0x10u   /* a chapter starts here */
#define TV_CHAPTER_KIND_A 0x20u  /* with 0x100 clear: start kind 5 */
#define TV_CHAPTER_KIND_B 0x100u /* with 0x20 clear: start kind 3; not counted as a next chapter */

/* ------------------------------------------------------------------------------------------------------ */
/* Frames                                                                                                   */
/* ------------------------------------------------------------------------------------------------------ */

/* A four-character code: its four bytes in memory order are the four characters. */
#define TV_FOURCC(a, b, c, d)                                                                \
  ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | \
   ((uint32_t)(uint8_t)(d) << 24))

/* Accepted input formats (and preview formats). Names of the form _C mark the case-distinct twins. */
#define TV_FOURCC_AYUV TV_FOURCC('A', 'Y', 'U', 'V')
#define TV_FOURCC_VUYA TV_FOURCC('V', 'U', 'Y', 'A')
#define TV_FOURCC_YUY2 TV_FOURCC('Y', 'U', 'Y', '2')
#define TV_FOURCC_YUYV TV_FOURCC('Y', 'U', 'Y', 'V')
#define TV_FOURCC_YUYV_C TV_FOURCC('Y', 'u', 'Y', 'v')
#define TV_FOURCC_UYVY TV_FOURCC('U', 'Y', 'V', 'Y')
#define TV_FOURCC_UYVY_C TV_FOURCC('U', 'y', 'V', 'y')
#define TV_FOURCC_YVYU TV_FOURCC('Y', 'V', 'Y', 'U')
#define TV_FOURCC_VYUY TV_FOURCC('V', 'Y', 'U', 'Y')
#define TV_FOURCC_Y41P TV_FOURCC('Y', '4', '1', 'P')
#define TV_FOURCC_Y411 TV_FOURCC('Y', '4', '1', '1')
#define TV_FOURCC_Y211 TV_FOURCC('Y', '2', '1', '1')
#define TV_FOURCC_CLJR TV_FOURCC('C', 'L', 'J', 'R')
#define TV_FOURCC_YVU9 TV_FOURCC('Y', 'V', 'U', '9')
#define TV_FOURCC_YUV9 TV_FOURCC('Y', 'U', 'V', '9')
#define TV_FOURCC_YV12 TV_FOURCC('Y', 'V', '1', '2')
#define TV_FOURCC_IYUV TV_FOURCC('I', 'Y', 'U', 'V')
#define TV_FOURCC_I420 TV_FOURCC('I', '4', '2', '0')
#define TV_FOURCC_YV16 TV_FOURCC('Y', 'V', '1', '6')
#define TV_FOURCC_I422 TV_FOURCC('I', '4', '2', '2')
#define TV_FOURCC_YV24 TV_FOURCC('Y', 'V', '2', '4')
#define TV_FOURCC_NV24 TV_FOURCC('N', 'V', '2', '4')
#define TV_FOURCC_I444 TV_FOURCC('I', '4', '4', '4')
#define TV_FOURCC_BGRA32F TV_FOURCC('B', '3', '2', 'F')
#define TV_FOURCC_VUYA32F TV_FOURCC('Y', '3', '2', 'F')
#define TV_FOURCC_NV12 TV_FOURCC('N', 'V', '1', '2')
#define TV_FOURCC_NV21 TV_FOURCC('N', 'V', '2', '1')
#define TV_FOURCC_IMC1 TV_FOURCC('I', 'M', 'C', '1')
#define TV_FOURCC_IMC2 TV_FOURCC('I', 'M', 'C', '2')
#define TV_FOURCC_IMC3 TV_FOURCC('I', 'M', 'C', '3')
#define TV_FOURCC_IMC4 TV_FOURCC('I', 'M', 'C', '4')
#define TV_FOURCC_V210 TV_FOURCC('v', '2', '1', '0')
#define TV_FOURCC_V216 TV_FOURCC('v', '2', '1', '6')
#define TV_FOURCC_Y210 TV_FOURCC('Y', '2', '1', '0')
#define TV_FOURCC_Y216 TV_FOURCC('Y', '2', '1', '6')
#define TV_FOURCC_Y410 TV_FOURCC('Y', '4', '1', '0')
#define TV_FOURCC_Y416 TV_FOURCC('Y', '4', '1', '6')
#define TV_FOURCC_010P TV_FOURCC('0', '1', '0', 'P')
#define TV_FOURCC_P010 TV_FOURCC('P', '0', '1', '0')
#define TV_FOURCC_P016 TV_FOURCC('P', '0', '1', '6')
#define TV_FOURCC_210P TV_FOURCC('2', '1', '0', 'P')
#define TV_FOURCC_P210 TV_FOURCC('P', '2', '1', '0')
#define TV_FOURCC_P216 TV_FOURCC('P', '2', '1', '6')
/* Planar 4:2:0, 4:2:2 and 4:4:4 at 9 to 16 bits: W0nn, W2nn, W4nn and the X twins. */
#define TV_FOURCC_W0(bits) TV_FOURCC('W', '0', '0' + (bits) / 10, '0' + (bits) % 10)
#define TV_FOURCC_W2(bits) TV_FOURCC('W', '2', '0' + (bits) / 10, '0' + (bits) % 10)
#define TV_FOURCC_W4(bits) TV_FOURCC('W', '4', '0' + (bits) / 10, '0' + (bits) % 10)
#define TV_FOURCC_X0(bits) TV_FOURCC('X', '0', '0' + (bits) / 10, '0' + (bits) % 10)
#define TV_FOURCC_X2(bits) TV_FOURCC('X', '2', '0' + (bits) / 10, '0' + (bits) % 10)
#define TV_FOURCC_X4(bits) TV_FOURCC('X', '4', '0' + (bits) / 10, '0' + (bits) % 10)
#define TV_FOURCC_W010 TV_FOURCC_W0(10)
#define TV_FOURCC_W210 TV_FOURCC_W2(10)
#define TV_FOURCC_W410 TV_FOURCC_W4(10)
#define TV_FOURCC_GRAY TV_FOURCC('G', 'R', 'A', 'Y')
/* Luma only at 9 to 16 bits: " Y09" to " Y16" (a blank first). */
#define TV_FOURCC_Y(bits) TV_FOURCC(' ', 'Y', '0' + (bits) / 10, '0' + (bits) % 10)
#define TV_FOURCC_410P TV_FOURCC('4', '1', '0', 'P')
#define TV_FOURCC_411P TV_FOURCC('4', '1', '1', 'P')
#define TV_FOURCC_211P TV_FOURCC('2', '1', '1', 'P')
#define TV_FOURCC_PLAYUV16 TV_FOURCC('P', 'A', 'Y', 16)
#define TV_FOURCC_ARGB TV_FOURCC('A', 'R', 'G', 'B')
#define TV_FOURCC_ARGB_C TV_FOURCC('a', 'r', 'g', 'b')
#define TV_FOURCC_BGRA TV_FOURCC('B', 'G', 'R', 'A')
#define TV_FOURCC_RGBA TV_FOURCC('R', 'G', 'B', 'A')
#define TV_FOURCC_BGR4 TV_FOURCC('B', 'G', 'R', '4')
#define TV_FOURCC_BGR3 TV_FOURCC('B', 'G', 'R', '3')
#define TV_FOURCC_R565 TV_FOURCC('R', '5', '6', '5')
#define TV_FOURCC_R555 TV_FOURCC('R', '5', '5', '5')
#define TV_FOURCC_RGB3 TV_FOURCC('R', 'G', 'B', '3')
#define TV_FOURCC_R24C TV_FOURCC('R', '2', '4', 'C')
#define TV_FOURCC_R32C TV_FOURCC('R', '3', '2', 'C')
#define TV_FOURCC_B64A TV_FOURCC('b', '6', '4', 'a')
/* Planar RGB at 8 to 16 bits: R24P, R27P, ... R48P (three times the bit depth). */
#define TV_FOURCC_RP(bits) TV_FOURCC('R', '0' + (3 * (bits)) / 10, '0' + (3 * (bits)) % 10, 'P')
#define TV_FOURCC_R24P TV_FOURCC_RP(8)
#define TV_FOURCC_R48P TV_FOURCC_RP(16)
#define TV_FOURCC_AR10 TV_FOURCC('A', 'R', '1', '0')
#define TV_FOURCC_AB10 TV_FOURCC('A', 'B', '1', '0')
#define TV_FOURCC_DPX10 TV_FOURCC('D', 'P', 'X', 10)
#define TV_FOURCC_XYZ8 TV_FOURCC('X', 'Y', 'Z', 8)
#define TV_FOURCC_XYZ12 TV_FOURCC('X', 'Y', 'Z', 12)
/* Planar XYZ at 8 to 16 bits. */
#define TV_FOURCC_PLXYZ(bits) TV_FOURCC('P', 'X', 'Y', (bits))

/*
 * InputFrame: one raw picture of up to four planes (h264OutVideoPutFrameV). The library makes an odd width or
 * height even in this record before it reads it. How many planes a format uses follows from its FourCC.
 * Line sizes, here and in h264OutVideoPutFrame, are one rule for every FourCC: the signed distance in bytes
 * from one row of a plane to the next, read as int32_t (0 with plane0 alone: the format's own). A value of
 * 2^31 or more is negative: the rows run up in memory from the top row, at the plane pointer (bottom-up
 * planes). A frame whose planes share one buffer (plane0 alone for a format of several planes, as
 * h264OutVideoPutFrame gives) lays them one after the other, so its line size must be positive there. A line
 * size of 2^31 (-2^31), a negative one in a shared buffer, and one shorter than a row of its plane refuse the
 * frame with a message.
 * In one buffer the FourCC's table places the planes by the host's own width w and height h, odd ones
 * included, with line size s (0: the format's own for w) and every half truncated: I420 and YV12 hold h
 * lines of s bytes, then two chroma planes of h/2 lines of s/2 (175x127 at s = 175: 33,187 bytes); I422 and
 * YV16 two of h lines of s/2; NV12 and NV21 one of h/2 lines of s. Tools that round odd chroma up ((w+1)/2
 * by (h+1)/2) lay frames out otherwise: give theirs plane by plane. The picture coded is the even part at
 * the top left.
 * With aux_format_idc above 0, plane 3 is the alpha plane of the auxiliary picture: one 8-bit sample per
 * pixel of the picture, lineSize3 bytes a line (0: the width; signed as the others, and refused when
 * shorter than the width); without it the frame is opaque throughout (alpha_opaque_value). Sessions
 * without auxiliary pictures never read plane 3.
 */
typedef struct InputFrame InputFrame;
struct InputFrame {
  uint8_t* plane0;
  uint32_t lineSize0; /* bytes */
  uint32_t width;     /* pixels */
  uint32_t height;    /* lines */
  uint32_t reserved20;
  uint8_t* plane1;
  uint32_t lineSize1;
  uint32_t reserved36[3];
  uint8_t* plane2;
  uint32_t lineSize2;
  uint32_t reserved60[3];
  uint8_t* plane3;
  uint32_t lineSize3;
  uint32_t reserved84[3];
  uint32_t fourcc; /* TV_FOURCC_* */
  uint32_t reserved100;
  void* userContext; /* never read (h264OutVideoPutFrame puts the handle here) */
  /* Called once for every frame that passes the first checks, also on errors; may be null. */
  void (*release)(InputFrame* frame);
};

/*
 * Frame options of h264OutVideoPutFrame and h264OutVideoPutFrameV. Each option that takes a value consumes
 * the next pointer of the option array, in the order of this list, and only when the array is given. Records
 * that are "kept" stay in use for later frames until a frame gives another: the host keeps them valid.
 */
#define TV_FRAME_OPT_SOURCE_PREVIEW 0x8u             /* PreviewFrame for the source picture; kept */
#define TV_FRAME_OPT_RECON_PREVIEW 0x2000u           /* PreviewFrame for the reconstructed picture; kept */
#define TV_FRAME_OPT_SEI_GOP 0x10000u                /* UserDataItem list for the next GOP start */
#define TV_FRAME_OPT_SEI_PICTURE 0x20000u            /* UserDataItem list for this picture */
#define TV_FRAME_OPT_CPB_FULLNESS_TARGET 0x1000000u  /* CpbFullnessTarget */
#define TV_FRAME_OPT_TIME_STAMP 0x10000000u          /* HostTimeStamp; kept */
#define TV_FRAME_OPT_FRAME_NUMBER_OFFSET 0x40000000u /* uint32_t added to the frame-number offset */
#define TV_FRAME_OPT_PICTURE_TYPE 0x80000000u        /* uint32_t TV_PICTURE_TYPE_REQUEST_* 0..8 */
#define TV_FRAME_OPT_EXTRA_RECORD 0x100000u          /* a record of the host's; kept, not read */
#define TV_FRAME_OPT_AUX_INFO 0x40000u               /* first AuxInfoBlock of the frame's chain */
#define TV_FRAME_OPT_CHAPTER_START 0x800000u         /* no pointer: a chapter starts at this frame */

/* TV_FRAME_OPT_PICTURE_TYPE: the frame's picture structure, the pic_struct of its picture timing (H.264
 * Table D-1) and the fields it lasts. Read only under video_pulldown_flag TV_PULLDOWN_BY_FRAME; every other
 * mode sets the picture structure itself. A frame without the option, and values above 8, count as 0. A
 * frame picture cannot carry one field: 1 and 2 give a frame of two fields, the named field first (3 and 4),
 * and the session warns once. */
#define TV_PICTURE_TYPE_REQUEST_NONE 0u              /* a frame: two fields */
#define TV_PICTURE_TYPE_REQUEST_TOP_FIELD 1u         /* a top field: one field */
#define TV_PICTURE_TYPE_REQUEST_BOTTOM_FIELD 2u      /* a bottom field: one field */
#define TV_PICTURE_TYPE_REQUEST_TOP_BOTTOM 3u        /* top field, bottom field */
#define TV_PICTURE_TYPE_REQUEST_BOTTOM_TOP 4u        /* bottom field, top field */
#define TV_PICTURE_TYPE_REQUEST_TOP_BOTTOM_TOP 5u    /* top, bottom, top repeated: three fields */
#define TV_PICTURE_TYPE_REQUEST_BOTTOM_TOP_BOTTOM 6u /* bottom, top, bottom repeated: three fields */
#define TV_PICTURE_TYPE_REQUEST_FRAME_DOUBLING 7u    /* a frame shown twice: four fields */
#define TV_PICTURE_TYPE_REQUEST_FRAME_TRIPLING 8u    /* a frame shown three times: six fields */

/* TV_FRAME_OPT_CPB_FULLNESS_TARGET: the value v is read by vbv_buffer_units (0: 100 - v percent,
 * 1: CPB size - v bits, 2: v). */
typedef struct CpbFullnessTarget {
  uint32_t reserved0;
  uint32_t value;
} CpbFullnessTarget;

/* AuxInfoBlock kinds and modes (low and high 16 bits of AuxInfoBlock.kindAndMode). */
#define TV_AUX_KIND_COMPRESSED_INPUT 1u /* payload: CompressedInput, re-encoded */
#define TV_AUX_KIND_PRECODED_UNIT 9u    /* payload: an access unit passed into the stream as it is */
#define TV_AUX_MODE_WITH_RAW_PICTURE 2u /* the frame also carries a raw picture; other modes carry none */
#define TV_AUX_KIND(word) ((uint32_t)(word)&0xffffu)
#define TV_AUX_MODE(word) ((uint32_t)(word) >> 16)

/* AuxInfoBlock: one block of a frame's aux-info chain (TV_FRAME_OPT_AUX_INFO). */
typedef struct AuxInfoBlock AuxInfoBlock;
struct AuxInfoBlock {
  uint32_t kindAndMode; /* TV_AUX_KIND_* in the low 16 bits, the mode in the high 16 bits */
  uint32_t reserved4;
  void* payload;
  AuxInfoBlock* next; /* null ends the chain */
};

/* CompressedInput: an H.264 byte stream with start codes, one or more access units. */
typedef struct CompressedInput {
  uint32_t userValue;
  uint32_t length; /* bytes */
  uint8_t* data;
} CompressedInput;

/* UserDataItem: one SEI payload of a list (TV_FRAME_OPT_SEI_GOP, TV_FRAME_OPT_SEI_PICTURE). */
typedef struct UserDataItem UserDataItem;
struct UserDataItem {
  uint32_t type;  /* TV_USER_DATA_* */
  uint32_t size;  /* payload bytes; at least 16 for unregistered user data */
  uint8_t* data;  /* for unregistered user data the payload starts with the 16-byte UUID */
  uint32_t state; /* the library's: 1 once the frame was accepted, 0 once the list was copied */
  UserDataItem* next;
  uint32_t field; /* field of a pair that carries the item: 0 first, 1 second, 2 */
  uint32_t flags; /* TV_USER_DATA_COPY: set by the library on the first item of a list it takes */
};

#define TV_USER_DATA_REGISTERED 1u
#define TV_USER_DATA_UNREGISTERED 2u
#define TV_USER_DATA_COPY 0x1u

/* ------------------------------------------------------------------------------------------------------ */
/* Previews                                                                                                 */
/* ------------------------------------------------------------------------------------------------------ */

/* PreviewFrame: a host buffer that receives a copy of the source or the reconstructed picture of a frame in
 * a format of the host's choice (TV_FRAME_OPT_SOURCE_PREVIEW, TV_FRAME_OPT_RECON_PREVIEW). */
typedef struct PreviewFrame PreviewFrame;
struct PreviewFrame {
  uint32_t width;
  uint32_t height;
  uint32_t fourcc; /* TV_FOURCC_* */
  uint32_t status; /* TV_PREVIEW_DELIVERED after a delivered preview, cleared after a failed one */
  uint8_t* planes[4];
  uint32_t lineSizes[3];
  uint32_t reserved60;
  void (*delivered)(PreviewFrame* frame); /* called after a delivered preview; may be null */
};

#define TV_PREVIEW_DELIVERED 0x120u /* the bits 0x100 and 0x20 */

/* ------------------------------------------------------------------------------------------------------ */
/* Extension entry                                                                                          */
/* ------------------------------------------------------------------------------------------------------ */

typedef void (*TvApiFunction)(void);

/* h264OutVideoGetAPIExt function ids. */
#define TV_API_EXT_ENCODER_INFO 1u /* TvEncoderInfoFunc */

/* Encoder information: writes the item's characters (no terminating zero: pass a zeroed buffer) or value
 * into out; returns 0, or 1 for a null out or an unknown id. */
typedef int32_t (*TvEncoderInfoFunc)(uint32_t infoId, void* out);

#define TV_INFO_PRODUCT 1u  /* product string */
#define TV_INFO_VALUE_4 2u  /* the uint32_t 4 */
#define TV_INFO_VALUE_1 3u  /* the uint32_t 1 */
#define TV_INFO_VERSION 4u  /* version string, 12 characters */
#define TV_INFO_PLATFORM 5u /* platform tag, 14 characters */

/* ------------------------------------------------------------------------------------------------------ */
/* Functions                                                                                                */
/* ------------------------------------------------------------------------------------------------------ */

/*
 * Fills `settings` with the defaults of a preset (TV_PRESET_* or a preset id) for the requested width,
 * height, picture structure (TV_PICTURE_*) and frame rate (0 for the preset's defaults), applies performance
 * level 9 and checks the record with TV_CHECK_ADJUST | TV_CHECK_DERIVE_LEVEL. `get_rc` may be null. When
 * `presetName` is given it receives the preset's name. Returns 0, 1 on failure, or 4 when a requested value
 * was replaced.
 */
TV_API int32_t h264OutVideoDefaultSettings(uint32_t presetCode, int32_t width, int32_t height,
                                           int32_t pictureStructure, TvGetRcFunc get_rc,
                                           EncoderSettings* settings, char const** presetName,
                                           double frameRate);

/* Applies a performance level 0..15 to `settings` in place and checks the record. The two other arguments
 * are not used. */
TV_API void h264OutVideoPerformance(EncoderSettings* settings, uint32_t unused1, uint32_t level,
                                    uint32_t unused3);

/* Checks `settings` against the standard, the encoder's limits and the rules of its preset (video_type),
 * adjusting it in place with TV_CHECK_ADJUST. Returns 0 valid, 1 invalid, 4 adjusted. */
TV_API int32_t h264OutVideoChkSettings(TvGetRcFunc get_rc, EncoderSettings* settings, uint32_t options);

/* Creates an instance from a checked copy of `settings` (the host's record is not changed). Returns the
 * handle, or null. */
TV_API EncoderHandle* h264OutVideoNew(TvGetRcFunc get_rc, EncoderSettings const* settings);

/* Starts an encoding session into `output`. `options` are TV_INIT_* bits; `optionPointers` holds one pointer
 * for each set option that takes one. Returns 0, 1, or 6 when memory ran out. */
TV_API int32_t h264OutVideoInit(EncoderHandle* handle, OutputStream* output, uint32_t options,
                                void** optionPointers);

/* Pushes one frame of one packed plane. `options` are TV_FRAME_OPT_* bits. Returns as
 * h264OutVideoPutFrameV. */
TV_API int32_t h264OutVideoPutFrame(EncoderHandle* handle, uint8_t* plane, uint32_t lineSize, uint32_t width,
                                    uint32_t height, uint32_t fourcc, uint32_t options,
                                    void** optionPointers);

/* Pushes one frame of up to four planes. Returns 0 accepted, 1 error, 5 skipped, or 6 where memory ran out
 * for a new sequence of the session (after an update, a flush, an abort or compressed input) or for coding
 * its pictures; the error message says which. A session that cannot go on ends there, as after a failed
 * h264OutVideoInit: the calls after it return 1, and h264OutVideoDone finishes the instance. */
TV_API int32_t h264OutVideoPutFrameV(EncoderHandle* handle, InputFrame* frame, uint32_t options,
                                     void** optionPointers);

/* Signals the end of input (abort 0), or aborts the pictures in flight and restarts the instance (abort
 * non-zero). Returns 0, 1, or 6 where memory ran out for a new sequence (the restart's among them) or for
 * coding a picture; the session has then ended, as h264OutVideoPutFrameV says. */
TV_API int32_t h264OutVideoFlush(EncoderHandle* handle, int32_t abort);

/* Finishes the session (flushing unless `abort` is set) and prints the summary. Returns 0, 1, or 6 where
 * memory ran out, for a new sequence or a picture, and no call before reported it. */
TV_API int32_t h264OutVideoDone(EncoderHandle* handle, int32_t abort);

/* Frees an instance; null does nothing. */
TV_API void h264OutVideoFree(EncoderHandle* handle);

/* Takes the rate-control, motion and mode fields of `settings` into a running instance; structure, size and
 * profile keep their running values. Returns 0 or 1. */
TV_API int32_t h264OutVideoUpdateSettings(EncoderHandle* handle, EncoderSettings const* settings);

/* Always 0. */
TV_API uint32_t h264OutVideoGetMaxBitrate(void);

/* The CPB fullness at the end of the last coded picture, or TV_VBV_STATE_NONE without an instance. */
TV_API uint32_t h264OutVideoGetVBVState(EncoderHandle* handle);

/* Writes the SPS and PPS NAL units that an encoder would write for `settings` into `buffer`; `size` holds the
 * capacity and receives the byte count. The first argument is not read. Returns 0 or 1. */
TV_API int32_t h264OutVideoGetParSets(void* unused, EncoderSettings* settings, uint8_t* buffer,
                                      int32_t* size);

/* Fills `settings` from the first SPS and PPS of an H.264 byte stream; what they leave unsaid takes values
 * that fit their profile and level, so that the check accepts the record as it is. Returns 0, or 1 with
 * `settings` untouched. */
TV_API int32_t h264OutVideoConfigureFromHeaders(TvGetRcFunc get_rc, uint8_t const* data, uint32_t length,
                                                EncoderSettings* settings);

/* The extension function for an id (TV_API_EXT_*), or null. */
TV_API TvApiFunction h264OutVideoGetAPIExt(uint32_t functionId);

/* ------------------------------------------------------------------------------------------------------ */
/* Layout checks                                                                                            */
/* ------------------------------------------------------------------------------------------------------ */

#if defined(__cplusplus) && __cplusplus >= 201103L
#define TV_LAYOUT_CHECK(condition, name) static_assert(condition, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define TV_LAYOUT_CHECK(condition, name) _Static_assert(condition, #name)
#else
#define TV_LAYOUT_CHECK(condition, name) typedef char tv_layout_check_##name[(condition) ? 1 : -1]
#endif

TV_LAYOUT_CHECK(sizeof(void*) == 8, pointers_are_64_bit);
TV_LAYOUT_CHECK(sizeof(EncoderSettings) == 8316, settings_size);
TV_LAYOUT_CHECK(offsetof(EncoderSettings, frame_rate) == 32, settings_frame_rate);
TV_LAYOUT_CHECK(offsetof(EncoderSettings, bit_rate_scale) == 152, settings_bit_rate_scale);
TV_LAYOUT_CHECK(offsetof(EncoderSettings, use_deblocking_filter) == 256, settings_deblocking);
TV_LAYOUT_CHECK(offsetof(EncoderSettings, video_type) == 1804, settings_video_type);
TV_LAYOUT_CHECK(offsetof(EncoderSettings, colour_description_present) == 1932, settings_colour);
TV_LAYOUT_CHECK(offsetof(EncoderSettings, stream_type) == 2212, settings_stream_type);
TV_LAYOUT_CHECK(offsetof(EncoderSettings, bit_depth_luma) == 2244, settings_bit_depth);
TV_LAYOUT_CHECK(offsetof(EncoderSettings, pic_init_qp) == 2304, settings_pic_init_qp);
TV_LAYOUT_CHECK(offsetof(EncoderSettings, max_display_mastering_luminance) == 2432, settings_luminance);
TV_LAYOUT_CHECK(offsetof(EncoderSettings, vcsd_mode) == 2836, settings_vcsd_mode);
TV_LAYOUT_CHECK(offsetof(EncoderSettings, num_parallel_pics) == 2976, settings_parallel_pics);
TV_LAYOUT_CHECK(offsetof(EncoderSettings, min_idr_interval) == 4100, settings_min_idr_interval);
TV_LAYOUT_CHECK(offsetof(EncoderSettings, fast_multi_ref_me) == 4316, settings_fast_multi_ref_me);
TV_LAYOUT_CHECK(offsetof(EncoderSettings, enable_intra_big) == 4716, settings_mode_masks);
TV_LAYOUT_CHECK(offsetof(EncoderSettings, fast_rd_optimization) == 5116, settings_fast_rd);
TV_LAYOUT_CHECK(offsetof(EncoderSettings, adaptive_quant_strength) == 5492, settings_aq);
TV_LAYOUT_CHECK(offsetof(EncoderSettings, aux_format_idc) == 6048, settings_aux);
TV_LAYOUT_CHECK(offsetof(EncoderSettings, use_scaling_matrix) == 6468, settings_scaling);
TV_LAYOUT_CHECK(offsetof(EncoderSettings, inter_y_8x8_scaling_list) == 6664, settings_scaling_8x8);
TV_LAYOUT_CHECK(sizeof(OutputStream) == 48, output_stream_size);
TV_LAYOUT_CHECK(offsetof(OutputStream, sideRecord) == 40, output_stream_side_record);
TV_LAYOUT_CHECK(sizeof(SequenceInfo) == 24, sequence_info_size);
TV_LAYOUT_CHECK(sizeof(GroupInfo) == 148, group_info_size);
TV_LAYOUT_CHECK(sizeof(PictureInfo) == 24, picture_info_size);
TV_LAYOUT_CHECK(sizeof(EncoderStatisticsInfo) == 152, statistics_size);
TV_LAYOUT_CHECK(offsetof(EncoderStatisticsInfo, encodingTimeDeltaMs) == 136, statistics_times);
TV_LAYOUT_CHECK(sizeof(BufferFullnessInfo) == 48, buffer_fullness_size);
TV_LAYOUT_CHECK(sizeof(TimeStampInfo) == 32, time_stamp_info_size);
TV_LAYOUT_CHECK(sizeof(HostTimeStamp) == 24, host_time_stamp_size);
TV_LAYOUT_CHECK(offsetof(HostTimeStamp, unit) == 20, host_time_stamp_unit);
TV_LAYOUT_CHECK(sizeof(ChapterEntry) == 8, chapter_entry_size);
TV_LAYOUT_CHECK(sizeof(InputFrame) == 120, input_frame_size);
TV_LAYOUT_CHECK(offsetof(InputFrame, fourcc) == 96, input_frame_fourcc);
TV_LAYOUT_CHECK(offsetof(InputFrame, release) == 112, input_frame_release);
TV_LAYOUT_CHECK(sizeof(AuxInfoBlock) == 24, aux_info_block_size);
TV_LAYOUT_CHECK(sizeof(CompressedInput) == 16, compressed_input_size);
TV_LAYOUT_CHECK(sizeof(UserDataItem) == 40, user_data_item_size);
TV_LAYOUT_CHECK(offsetof(UserDataItem, flags) == 36, user_data_item_flags);
TV_LAYOUT_CHECK(sizeof(PreviewFrame) == 72, preview_frame_size);
TV_LAYOUT_CHECK(offsetof(PreviewFrame, delivered) == 64, preview_frame_callback);

#undef TV_LAYOUT_CHECK

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TARVENHOLME_TARVENHOLME_H_ */
