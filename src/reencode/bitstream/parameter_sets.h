// Sequence and picture parameter sets of the compressed input (H.264 clauses 7.3.2.1, 7.3.2.2, E.1).
//
// The parsers check every value against the range that the standard allows and refuse a unit that
// leaves it, that is truncated, or that the records cannot hold: they return false and the record is
// then not to be used. Derived values are stored in place of the coded ones (minus1 fields plus 1,
// QPs plus 26); the writers undo the derivation.
#pragma once

#include <cstdint>

#include "reencode/bitstream/bit_reader.h"

namespace tvh::reencode {

inline constexpr int kMaxSpsId = 31;
inline constexpr int kMaxPpsId = 255;
inline constexpr int kMaxCpbCount = 32;
inline constexpr int kMaxRefFrames = 16;
inline constexpr int kMaxPocCycle = 255;
// Level 6.2: at most 139,264 macroblocks a frame, neither side above sqrt(8 × 139,264) macroblocks.
inline constexpr uint32_t kMaxFrameMbs = 139264;
inline constexpr uint32_t kMaxSideMbs = 1055;

// Scaling lists 0 to 5 are 4x4 (Intra Y, Cb, Cr, Inter Y, Cb, Cr), 6 to 11 are 8x8 (Intra Y, Inter Y,
// Intra Cb, Inter Cb, Intra Cr, Inter Cr); lists 8 to 11 exist only for chroma_format_idc 3.
inline constexpr int kScalingListCount = 12;

// Bit i of the masks stands for list i. A list is explicit (coded values), default (present, and its
// first delta selects the default of Table 7-3 or 7-4) or absent (fall-back rule A or B of Table 7-2).
struct ScalingLists {
  uint8_t matrixPresent = 0;  // seq_ or pic_scaling_matrix_present_flag
  uint16_t explicitMask = 0;
  uint16_t defaultMask = 0;
  uint8_t list4x4[6][16] = {};  // raster order; meaningful where explicitMask has the bit
  uint8_t list8x8[6][64] = {};
};

struct HrdRecord {
  uint8_t cpbCount = 0;  // cpb_cnt_minus1 + 1
  uint8_t bitRateScale = 0;
  uint8_t cpbSizeScale = 0;
  uint32_t bitRateValue[kMaxCpbCount] = {};  // bit_rate_value_minus1 + 1
  uint32_t cpbSizeValue[kMaxCpbCount] = {};  // cpb_size_value_minus1 + 1
  uint8_t cbrFlag[kMaxCpbCount] = {};
  uint8_t initialCpbRemovalDelayLength = 0;  // each minus1 + 1
  uint8_t cpbRemovalDelayLength = 0;
  uint8_t dpbOutputDelayLength = 0;
  uint8_t timeOffsetLength = 0;
};

struct SpsRecord {
  uint8_t writePending = 0;
  uint8_t profileIdc = 0;
  uint8_t constraintFlags = 0;  // constraint_set0_flag .. constraint_set5_flag and the two reserved bits
  uint8_t levelIdc = 0;
  uint8_t seqParameterSetId = 0;
  uint8_t log2MaxFrameNum = 4;
  uint8_t log2MaxPicOrderCntLsb = 4;
  uint8_t picOrderCntType = 0;
  uint8_t deltaPicOrderAlwaysZeroFlag = 0;
  int32_t offsetForNonRefPic = 0;
  int32_t offsetForTopToBottomField = 0;
  uint8_t numRefFramesInPicOrderCntCycle = 0;
  int32_t offsetForRefFrame[kMaxPocCycle] = {};
  uint8_t maxNumRefFrames = 0;
  uint8_t gapsInFrameNumValueAllowedFlag = 0;
  uint16_t widthMbs = 0;        // pic_width_in_mbs_minus1 + 1
  uint16_t frameHeightMbs = 0;  // (pic_height_in_map_units_minus1 + 1) × (2 − frame_mbs_only_flag)
  uint8_t frameMbsOnlyFlag = 1;
  uint8_t mbAdaptiveFrameFieldFlag = 0;
  uint8_t direct8x8InferenceFlag = 0;
  uint8_t frameCroppingFlag = 0;
  uint16_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;  // in luma samples

  uint8_t vuiParametersPresentFlag = 0;
  uint8_t aspectRatioInfoPresentFlag = 0;
  uint8_t aspectRatioIdc = 0;
  uint16_t sarWidth = 0, sarHeight = 0;
  uint8_t overscanInfoPresentFlag = 0, overscanAppropriateFlag = 0;
  uint8_t videoSignalTypePresentFlag = 0, videoFormat = 5, videoFullRangeFlag = 0;
  uint8_t colourDescriptionPresentFlag = 0;
  uint8_t colourPrimaries = 2, transferCharacteristics = 2, matrixCoefficients = 2;
  uint8_t chromaLocInfoPresentFlag = 0;
  uint8_t chromaSampleLocTypeTopField = 0, chromaSampleLocTypeBottomField = 0;
  uint8_t timingInfoPresentFlag = 0;
  uint32_t numUnitsInTick = 1001, timeScale = 60000;
  uint8_t fixedFrameRateFlag = 0;
  uint8_t nalHrdParametersPresentFlag = 0;
  HrdRecord nalHrd;
  uint8_t vclHrdParametersPresentFlag = 0;
  HrdRecord vclHrd;
  uint8_t lowDelayHrdFlag = 0;
  uint8_t picStructPresentFlag = 0;
  uint8_t bitstreamRestrictionFlag = 0;
  uint8_t motionVectorsOverPicBoundariesFlag = 1;
  uint8_t maxBytesPerPicDenom = 2, maxBitsPerMbDenom = 1;
  uint8_t log2MaxMvLengthVertical = 16, log2MaxMvLengthHorizontal = 16;
  uint16_t maxNumReorderFrames = 16, maxDecFrameBuffering = 16;

  uint8_t chromaFormatIdc = 1;
  ScalingLists scaling;
  uint8_t bitDepthLuma = 8, bitDepthChroma = 8;
  uint8_t qpprimeYZeroTransformBypassFlag = 0;
  uint8_t separateColourPlaneFlag = 0;
};

struct PpsRecord {
  uint8_t writePending = 0;
  uint8_t present = 0;  // set once a PPS of this id has been parsed
  uint8_t picParameterSetId = 0;
  uint8_t seqParameterSetId = 0;
  uint8_t entropyCodingModeFlag = 0;
  uint8_t bottomFieldPicOrderInFramePresentFlag = 0;
  uint8_t sliceGroupCount = 1;    // num_slice_groups_minus1 + 1
  uint8_t sliceGroupMapType = 0;  // slice_group_map_type + 1; 0 with one group
  uint32_t runLengthOrTopLeft[8] = {};
  uint32_t bottomRight[8] = {};
  uint8_t sliceGroupChangeDirectionFlag = 0;
  uint32_t sliceGroupChangeRate = 1;  // minus1 + 1
  uint32_t picSizeInMapUnits = 0;     // minus1 + 1 (map type 6; the slice_group_id values are not kept)
  uint8_t numRefIdxL0DefaultActive = 1, numRefIdxL1DefaultActive = 1;
  uint8_t weightedPredFlag = 0, weightedBipredIdc = 0;
  int8_t picInitQp = 26, picInitQs = 26;  // plus 26
  int8_t chromaQpIndexOffset = 0, secondChromaQpIndexOffset = 0;
  uint8_t deblockingFilterControlPresentFlag = 0;
  uint8_t constrainedIntraPredFlag = 0;
  uint8_t redundantPicCntPresentFlag = 0;
  uint8_t transform8x8ModeFlag = 0;
  ScalingLists scaling;
};

// Profiles whose SPS carries chroma_format_idc, bit depths and scaling lists (clause 7.3.2.1.1).
bool HasHighProfileFields(int profileIdc);

// The length of time_offset in a picture timing SEI's clock timestamps: the HRD parameters' (those of the
// NAL HRD where both are present, which must agree), 24 where the SPS carries none (E.2.2).
int TimeOffsetLength(const SpsRecord& sps);

// The reader stands after the NAL header byte. False: the unit is refused.
bool ParseSps(BitReader* reader, SpsRecord* sps);
// `profileIdc` and `chromaFormatIdc` of the SPS that the PPS refers to.
bool ParsePps(BitReader* reader, int profileIdc, int chromaFormatIdc, PpsRecord* pps);

// 0 when the two records describe the same coding, non-zero when the new one must replace the active one
// (and be sent again). The VUI, the crop offsets, the constraint byte and the identifiers are not compared.
int CompareSps(const SpsRecord& active, const SpsRecord& candidate);
int ComparePps(const PpsRecord& active, const PpsRecord& candidate);

// The weights in force for a picture (clause 8.5.6 and Table 7-2), raster order: lists 0 to 5 use 16 of
// their 64 entries. All 16 when neither set carries a matrix.
void ResolveScalingLists(const SpsRecord& sps, const PpsRecord& pps, uint8_t weights[kScalingListCount][64]);

}  // namespace tvh::reencode
