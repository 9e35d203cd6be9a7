// Slice headers and SEI messages of the compressed input (H.264 clauses 7.3.3, D.1).
//
// As the parameter-set parsers, these refuse what the standard does not allow, what is truncated and what
// the records cannot hold, instead of keeping a part of it.
#pragma once

#include <cstdint>

#include "reencode/bitstream/parameter_sets.h"

namespace tvh::reencode {

// Slice kind from slice_type modulo 5.
enum SliceKind : int8_t { kSliceI = 0, kSliceP = 1, kSliceB = 2, kSliceSi = 4, kSliceSp = 5 };

inline constexpr int kMaxRefIdx = 32;
inline constexpr int kMaxListCommands = 33;     // num_ref_idx_active + 1 reorderings, then idc 3
inline constexpr int kMaxMarkingCommands = 33;  // 32 operations, then operation 0

struct ListModification {
  uint8_t idc;     // modification_of_pic_nums_idc; 3 ends the list
  uint32_t value;  // abs_diff_pic_num_minus1 or long_term_pic_num
};

struct MarkingCommand {
  uint8_t operation;         // memory_management_control_operation; 0 ends the list
  uint8_t longTermFrameIdx;  // operations 3 and 6
  uint32_t value;            // difference_of_pic_nums_minus1 + 1 (1, 3), long_term_pic_num (2),
                             // max_long_term_frame_idx_plus1 (4)
};

struct SliceHeaderRecord {
  uint8_t picParameterSetId = 0;
  int8_t kind = kSliceI;
  uint8_t sliceTypeAll = 0;  // slice_type was 5 to 9
  uint8_t fieldParity = 0;   // 0 frame, 1 top field, 2 bottom field
  uint8_t mbaffFrameFlag = 0;
  uint32_t firstMb = 0;  // first_mb_in_slice × (1 + MbaffFrameFlag)
  uint32_t frameNum = 0;
  uint8_t weightedPredMode = 0;  // 0 none, 1 explicit, 2 implicit
  uint8_t numRefIdxActiveOverrideFlag = 0;
  uint16_t idrPicId = 0;
  uint8_t directSpatialMvPredFlag = 0;
  int8_t numRefIdxL0Active = 0, numRefIdxL1Active = 0;
  int8_t sliceQp = 26;
  uint8_t cabacInitIdc = 0;
  uint8_t spForSwitchFlag = 0;
  int8_t sliceQs = 26;
  uint8_t redundantPicCnt = 0;
  uint8_t lumaLog2WeightDenom = 5, chromaLog2WeightDenom = 5;
  uint8_t longTermReferenceFlag = 0;
  uint8_t noOutputOfPriorPicsFlag = 0;
  const ListModification* listModification[2] = {};  // null when the list is not modified
  ListModification listCommands[2][kMaxListCommands] = {};
  const MarkingCommand* marking = nullptr;  // null without adaptive marking
  MarkingCommand markingCommands[kMaxMarkingCommands] = {};
  uint32_t picOrderCntLsb = 0;
  int32_t deltaPicOrderCnt0 = 0;
  int32_t deltaPicOrderCnt1 = 0;  // delta_pic_order_cnt_bottom or delta_pic_order_cnt[1]
  uint8_t chromaFormatIdc = 1;
  uint8_t sliceGroupCount = 1;
  uint32_t sliceGroupChangeCycle = 0;
  uint32_t mapUnitsInSliceGroup0 = 0;
  uint8_t disableDeblockingFilterIdc = 0;
  int8_t filterOffsetA = 0, filterOffsetB = 0;  // doubled
  uint8_t lumaWeightFlag[2][kMaxRefIdx] = {};
  uint8_t chromaWeightFlag[2][kMaxRefIdx] = {};
  int16_t lumaWeight[2][kMaxRefIdx] = {};
  int16_t lumaOffset[2][kMaxRefIdx] = {};
  int16_t chromaWeight[2][2][kMaxRefIdx] = {};  // [Cb, Cr][list][entry]
  int16_t chromaOffset[2][2][kMaxRefIdx] = {};
};

inline constexpr int kUserDataCapacity = 8188;

struct ClockTimestamp {
  uint8_t clockTimestampFlag, ctType, nuitFieldBasedFlag, countingType, discontinuityFlag, cntDroppedFlag;
  uint8_t nFrames, secondsValue, minutesValue, hoursValue;
  uint32_t timeOffset;
};

struct SeiRecord {
  uint8_t pictureTimingPresent = 0;
  uint8_t picStruct = 0;
  ClockTimestamp clock[3] = {};
  uint32_t cpbRemovalDelay = 0, dpbOutputDelay = 0;
  uint32_t nalInitialCpbRemovalDelay[kMaxCpbCount] = {}, nalInitialCpbRemovalDelayOffset[kMaxCpbCount] = {};
  uint32_t vclInitialCpbRemovalDelay[kMaxCpbCount] = {}, vclInitialCpbRemovalDelayOffset[kMaxCpbCount] = {};
  uint8_t bufferingPeriodSpsId = 0;
  uint8_t bufferingPeriodPresent = 0;
  uint32_t recoveryFrameCnt = 0;
  uint8_t recoveryPointPresent = 0;
  uint8_t exactMatchFlag = 0, brokenLinkFlag = 0, changingSliceGroupIdc = 0;
  uint16_t userDataSize = 0;  // bytes of the last user-data payload; 0 when none
  uint8_t ituTT35CountryCode = 0;
  uint8_t userDataRegistered = 0;  // 1 for payload type 4, 0 for type 5
  // The whole payload: for registered data it starts with the country code (and its extension byte),
  // for unregistered data with the 16-byte uuid.
  uint8_t userData[kUserDataCapacity] = {};
};

// NumClockTS of Table D-1.
int ClockTimestampCount(int picStruct);

// `ppsTable` holds `ppsCount` records indexed by pic_parameter_set_id. False: the slice is refused.
bool ParseSliceHeader(BitReader* reader, const SpsRecord& sps, const PpsRecord* ppsTable, int ppsCount,
                      bool idr, int nalRefIdc, SliceHeaderRecord* slice);

// Parses the sei_message list of one SEI RBSP. 1 when a message of type 0, 1, 3, 4, 5 or 6 was read,
// 0 when none, -1 when the unit is malformed (a payload runs past the unit, a field past its payload).
int ParseSei(BitReader* reader, const SpsRecord* sps, const uint8_t* rbsp, uint32_t length, SeiRecord* sei);

// Copies the parsed fields; pointers are re-aimed at the destination's own arrays.
void CopySliceState(const SliceHeaderRecord& source, SliceHeaderRecord* destination);

}  // namespace tvh::reencode
