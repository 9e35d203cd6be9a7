// The encoder's internal settings record.
//
// The API translates the public settings into it, the sequence state normalises it, and every stage reads
// it. A field that the settings file can reach is named exactly as its settings-file key (`BFramesCount`,
// `EnableIntra_16x16`; the key "Deinterlace source" is `DeinterlaceSource`; the MVC keys are second
// names of the plain ones). A field that no key reaches is named in camelCase for what it does. The
// defaults here are those of DefaultSettings; a field documented as "set by" something else starts at 0.
//
// Groups that are compared or copied as a whole (a run-time settings change, a settings update, the
// rate-control view) are sub-records, so the block boundaries are types rather than field positions.
// Nothing here has a fixed layout: the record never crosses the C boundary nor reaches a file as bytes.
#pragma once

#include <cstdint>

namespace tvh {

inline constexpr int kSettingsTextSize = 1024;

// Rate control, buffer model, adaptive quantisation and multipass: the block that the rate control reads
// in place, and whose change re-initialises it at the next IDR picture.
struct RateControlSettings {
  int32_t RCMode = 1;  // 0 constant QP, 1 VBR, 2 CBR, 3 target quality, 4 fixed-size intra
  int32_t QuantI = 25;
  int32_t QuantP = 25;
  int32_t QuantB = 28;
  int32_t QuantSpecial = 28;  // a fifth constant QP (reference B pictures of the constant-QP control)
  int32_t QuantMin = 0;
  int32_t QuantMax = 51;
  int32_t CbOffset = -1;
  int32_t CrOffset = -1;
  int32_t AvgBitrate = 500000;
  int32_t HssRate = 1500000;
  int32_t CpbSize = 1000000;
  int32_t cpbReservedFlag = 0;  // a flag carried over from the public record; nothing reads it
  int32_t WriteNalHRD = 1;
  int32_t WriteVclHRD = 0;
  int32_t HrdMaintain = 1;
  int32_t maxSliceSize = 0;  // bits; 0 = no limit (public max_slice_size)
  int32_t CpbFullness = 500000;
  int32_t CpbFullnessTarget = 0;
  int32_t CpbFullnessUnits = 2;  // 0 percent, 1 bits, 2 units of 90 kHz
  int32_t CpbRemovalDelay = 0;   // clock ticks
  // An I access unit and a skipped one at the coarsest coding, in bits, as the settings check bounds
  // them: the room that the buffer keeps for an I picture that the rate control sees coming. 0 = none.
  int32_t coarsestIntraBits = 0;
  int32_t coarsestSkippedBits = 0;
  // Per picture type I, P, B, reference B, in bits; 0 = none (public max_frame_size, min_frame_size).
  int32_t maxFrameSize[4] = {};
  int32_t minFrameSize[4] = {};
  int32_t pulseReduction = 0;  // 0..10
  int32_t VBVPreview = 1;
  int32_t FirstQP = 0;  // QP of the first picture when positive
  int32_t MaskingStrengthLuma = 0;
  int32_t MaskingStrengthContr = 0;
  int32_t MaskingStrengthCplx = 0;
  int32_t maskingStrengthExtra[5] = {};  // the further adaptive-quantisation strengths, -100..100
  int32_t Pass = 0;                      // 0 single pass, 1 analysis, 2 encoding
  char StatFile[kSettingsTextSize] = {};
  // A host's multipass image read in place of the statistics file, and the buffer that receives each
  // written record with the word that receives its size.
  const uint8_t* StatInputBuffer = nullptr;
  int32_t StatInputSize = 0;
  uint8_t* StatOutputBuffer = nullptr;
  uint32_t* StatOutputSize = nullptr;
  int32_t StatRecordCount = 0;
  int32_t StatFirstRecord = 0;  // leading records to skip
  int32_t StatRecordLimit = 0;  // most records to use; 0 = all
  int32_t UpdateStatFile = 1;

  bool operator==(const RateControlSettings&) const = default;
};

// Motion search and reference use: the block from `SubPelMode` to `ConstrainedME` with the words after it.
struct MotionSettings {
  int32_t SubPelMode = 2;
  int32_t SubBlockMode = 2;
  int32_t WeightedPred = 1;
  int32_t WeightedBiPred = 0;
  int32_t NumRefFrames = 4;
  int32_t SearchPattern = 8191;  // motion search range in full samples (also the vertical vector range)
  int32_t SearchMode = 0;        // search pattern 0..4
  int32_t OutOfPicMVs = 1;
  int32_t ConstrainedME = 0;  // constrained_ref_list 0..2
  // Active reference limits minus 1 (public max_l0_active - 1, max_l1_active - 1); -1 = no limit.
  int32_t maxL0ActiveMinus1 = -1;
  int32_t maxL1ActiveMinus1 = -1;
  // NumRefFrames overrides the PPS default active counts (configuration from existing headers).
  int32_t activeCountOverride = 0;

  bool operator==(const MotionSettings&) const = default;
};

// Enabled macroblock kinds; each value is a mask: bit 0 allowed, bit m + 1 prediction mode m.
struct ModeSettings {
  int32_t EnableIntra_16x16 = 1;
  int32_t EnableIntra_8x8 = 1;
  int32_t EnableIntra_4x4 = 1;
  int32_t EnableIntra_PCM = 0;
  int32_t EnableInter_16x16 = 1;
  int32_t EnableInter_8x8 = 1;
  int32_t EnableInter_4x4 = 1;
  int32_t EnableInter_PCM = 0;

  bool operator==(const ModeSettings&) const = default;
};

struct DeblockSettings {
  int32_t DeblockMode = 0;  // 1 = no deblocking
  int32_t AlphaC0Offset = 0;
  int32_t BetaOffset = 0;
  int32_t AdaptiveStrength = 0;

  bool operator==(const DeblockSettings&) const = default;
};

// The host's scaling lists (public scaling_list_present through inter_y_8x8_scaling_list), raster order.
struct CustomScalingLists {
  uint32_t CustomScalingListFlags[8] = {};  // list i supplied, in the standard's list order
  uint8_t CustomScalingList4x4[6][16] = {};
  uint8_t CustomScalingList8x8[2][64] = {};

  bool operator==(const CustomScalingLists&) const = default;
};
static_assert(sizeof(CustomScalingLists) == 256);

// Mode-decision switches: the block from `RDOMode` to `Lambda`.
struct DecisionSettings {
  int32_t RDOMode = 1;
  int32_t FastIntraDecision = 0;
  int32_t FastInterDecision = 0;
  int32_t FastMRME = 0;
  int32_t FastSBME = 0;
  int32_t HadamardTransform = 1;
  int32_t QuantOptimization = 2;
  int32_t GrainOptimization = 0;
  int32_t FGOStrength = 0;
  int32_t Lambda = 85;

  bool operator==(const DecisionSettings&) const = default;
};

// Video usability information and timing: the block from `VUIFlags` to the words after `NumUnitsInTick`.
struct VideoSignalSettings {
  int32_t VUIFlags = 0;
  int32_t SAR_IDC = 300;  // 300 = derive from the picture and display aspect ratios
  int32_t PAR_Width = -1;
  int32_t PAR_Height = -1;
  int32_t SAR_Width = -1;
  int32_t SAR_Height = -1;
  int32_t extendedSar = 0;        // always signal Extended_SAR rather than a table entry
  int32_t colourDescription = 0;  // public colour description flag
  int32_t ColourPrimaries = 2;
  int32_t MatrixCoefficients = 2;
  int32_t TransferCharacteristics = 2;
  int32_t TimeScale = 27000000;
  int32_t NumUnitsInTick = 1080000;
  int32_t fixedFrameRate = 1;  // fixed_frame_rate_flag
  int32_t tickDoubling = 0;    // num_units_in_tick is written doubled (copied into the VUI record)
  int32_t videoFormat = 0;     // video_format 0..5
  int32_t videoFullRange = 0;  // video_full_range_flag
  int32_t overscanAppropriate = 0;

  bool operator==(const VideoSignalSettings&) const = default;
};

// Mastering display colour volume and content light level; -1 marks an unset value.
struct HdrMetadataSettings {
  int32_t displayPrimariesX[3] = {-1, -1, -1};
  int32_t displayPrimariesY[3] = {-1, -1, -1};
  int32_t whitePointX = -1;
  int32_t whitePointY = -1;
  int64_t maxDisplayMasteringLuminance = -1;
  int64_t minDisplayMasteringLuminance = -1;
  int32_t maxContentLightLevel = -1;
  int32_t maxPicAverageLightLevel = -1;

  bool operator==(const HdrMetadataSettings&) const = default;
};

// Bits of WorkingSettings::seiEnable (the SEI builder ANDs its per-picture request with it).
inline constexpr uint32_t kSeiBufferingPeriod = 0x1;
inline constexpr uint32_t kSeiPictureTiming = 0x2;
inline constexpr uint32_t kSeiPanScan = 0x4;
inline constexpr uint32_t kSeiUserDataRegistered = 0x10;
inline constexpr uint32_t kSeiUserDataUnregistered = 0x20;
inline constexpr uint32_t kSeiRecoveryPoint = 0x40;
inline constexpr uint32_t kSeiDefaultMask = 0x70;
inline constexpr uint32_t kSeiFramePacking = 0x1000000;
inline constexpr uint32_t kSeiSettingsInfo = 0x2000000;
inline constexpr uint32_t kSeiMasteringDisplay = 0x4000000;
inline constexpr uint32_t kSeiContentLight = 0x8000000;

struct WorkingSettings {
  int32_t Profile = 77;
  int32_t Level = 100;        // level id (10 x the level, 16 = 1b); 100 = derive the lowest that fits
  int32_t ChromaFormat = 1;   // 0 4:0:0, 1 4:2:0, 2 4:2:2, 3 4:4:4
  int32_t EntropyMode = 1;    // 1 CABAC
  int32_t TransformType = 0;  // 0 4x4 only, 1 both, 2 8x8 only
  int32_t LosslessCompression = 0;
  int32_t BitDepthLuma = 8;
  int32_t BitDepthChroma = 8;
  // Crop offsets in pixels; all -1: crop the coded size back to the picture size.
  int32_t cropLeft = -1;
  int32_t cropRight = -1;
  int32_t cropTop = -1;
  int32_t cropBottom = -1;
  int32_t InterlaceMode = 0;  // 0 progressive, 1 field pictures, 2 MBAFF
  int32_t TopFieldFirst = 1;
  int32_t SliceMode = 0;
  int32_t SliceArgument = 0;  // slice count
  int32_t SliceQPDeltaMin = -65535;
  int32_t SliceQPDeltaMax = 65535;
  int32_t MaxIntraPeriod = 300;
  int32_t MinIntraPeriod = 1;
  int32_t BFramesCount = 1;
  int32_t BFramesReference = 0;
  int32_t PyramidCoding = 0;
  int32_t EnableSCD = 1;
  int32_t AdaptiveB = 0;
  int32_t IDRPeriod = 1;
  int32_t gopGrid = 0;  // I pictures only on the MaxIntraPeriod grid (the look-ahead's intra-period switch)
  int32_t isolatedGops = 0;    // closed GOPs (public isolated_gops)
  int32_t leadingBFrames = 0;  // B pictures ahead of the first anchor of a GOP

  RateControlSettings rc;
  MotionSettings motion;
  ModeSettings modes;
  DeblockSettings deblock;
  int32_t picInitQpMinus26 = 0;  // pic_init_qp_minus26 of the PPS
  int32_t picInitQsMinus26 = 0;  // pic_init_qs_minus26 of the PPS
  int32_t UseScalingMatrix = 0;
  CustomScalingLists scalingLists;
  DecisionSettings decision;
  VideoSignalSettings video;

  int32_t DenoiseStrengthY = 0;
  int32_t DenoiseStrengthC = 0;
  int32_t BlackLevel = 0;
  int32_t PixelRangeConversion = 0;
  int32_t DeinterlaceSource = 0;  // key "Deinterlace source"
  int32_t AuxFormatIdc = -1;
  int32_t BitDepthAux = 8;
  int32_t AlphaIncrFlag = 0;
  int32_t AlphaOpaqueValue = 0;
  int32_t AlphaTransparentValue = 0;
  int32_t AnnexB = 1;  // 1: every unit gets a four-byte start code; 0: units follow one another bare
  int32_t WriteAUD = 0;
  int32_t WriteEOS = 0;  // 1 at the end, 2 also where the input asks for it
  int32_t WriteTS = 0;   // 0 no clock timestamps, 1 clock timestamps, 2 with full_timestamp_flag 1
  int32_t WriteSingleSEI = 0;
  int32_t FramePackingArrangementMode = 0;
  int32_t StreamCreationProductInfo = 0;
  int32_t WriteSPS = 0;
  int32_t WritePPS = 0;
  int32_t WritePicTimingSEI = 1;
  uint32_t seiEnable = 0;         // SeiEnableBits allowed in the stream, set by the settings import
  int32_t writeSettingsInfo = 1;  // 0..2: load the configuration module and write its block as SEI
  int32_t Log2MaxPOC = 8;
  int32_t Log2MaxFrameNum = 8;
  int32_t picOrderCntType = 0;      // pic_order_cnt_type, 0 or 2
  int32_t bottomFieldPicOrder = 0;  // bottom_field_pic_order_in_frame_present_flag
  int32_t StreamType = 2;
  int32_t PicNumOffset = 0;    // public timestamp_offset x 2
  int32_t timestampTicks = 0;  // timestamp_offset in field ticks after the pulldown mode
  int32_t pulldownMode = 0;    // public video_pulldown_flag
  int32_t VideoType = 2;       // preset id of the output format
  int32_t presetFormat = 0;    // format code of the fixed-layout camera formats
  int32_t dropFrameTimecode = 0;
  int32_t frameRateCode = 0;         // frame-rate code of the fixed header areas
  int32_t constrainedIntraPred = 0;  // constrained_intra_pred_flag of the PPS
  char cpuName[16] = {};             // written by the kernel selection
  int32_t CpuOpt = 0;
  int32_t NumThreads = 0;
  int32_t LiveMode = 0;
  int32_t Buffering = 3;
  int32_t EncodingBuffering = 2;
  int32_t CalcQuality = 0;
  int32_t PrintProgress = 0;
  int32_t PreciseTimeMeasurement = 1;
  int32_t DetachThreads = 1;
  int32_t bitRateScale = 0;       // fixed HRD bit_rate_scale; 0 lets the set-up choose
  int32_t cpbSizeScale = 0;       // fixed HRD cpb_size_scale; 0 lets the set-up choose
  int32_t AIRMode = 0;            // 0 none, 1..3 band height, 4 periodic rows
  int32_t airSplitFrequency = 0;  // row period of AIRMode 4; 0 = 4 or 6 by picture height
  int32_t AIRQPOffset = 0;
  int32_t performanceLock = 0;   // non-zero: the performance level may not be changed
  int32_t performanceLevel = 9;  // 0..15
  char versionString[16] = {};   // set by the API at initialisation
  int32_t AllowedGapsInFrameNum = 0;
  int32_t CustomBitFlags = 0;
  int32_t NumParallelPics = 0;
  int32_t NormalizeDTS = 0;
  HdrMetadataSettings hdr;

  bool operator==(const WorkingSettings&) const = default;
};

// The picture size and input colour space that go with a WorkingSettings record.
struct PictureFormat {
  int32_t Width = 352;
  int32_t Height = 288;
  int32_t reserved[2] = {};
  uint32_t ColorSpace = 0x32315659;  // FourCC "YV12" (bytes Y, V, 1, 2 in memory order)

  bool operator==(const PictureFormat&) const = default;
};
static_assert(sizeof(PictureFormat) == 20);

// The file names and frame range that a settings file carries beside the settings.
struct SettingsFileNames {
  char SourceFileName[kSettingsTextSize] = {};
  char TargetFileName[kSettingsTextSize] = {};
  char ReconstFileName[kSettingsTextSize] = {};
  char ConfigFileName[kSettingsTextSize] = {};
  char StatFileName[kSettingsTextSize] = {};
  int32_t StartFrame = 0;
  int32_t FramesCount = 0;
};

}  // namespace tvh
