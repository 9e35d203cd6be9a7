/*
 * Reads H.264 slice headers and SEI messages from a bit reader into plain records.
 * ParseSliceHeader walks the header in bitstream order, and the helpers for list modification,
 * weights and marking run at their fixed places in it, so a skipped or extra read would shift
 * everything after it. Ranges are checked during reading, and a false result can leave the record
 * partly filled. The stored commands have the form that the reference store executes. ParseSei
 * loops over the messages of one RBSP and hands the payloads it knows to their own code.
 */
#include "reencode/bitstream/slice_header.h"

#include <bit>
#include <cstring>

namespace tvh::reencode {

namespace {

// The value is stored even when it is too large, so callers must not use it after a false result.
bool ReadUeMax(BitReader* r, uint32_t max, uint32_t* value) {
  *value = ReadUe(r);
  return *value <= max;
}

bool ReadSeRange(BitReader* r, int32_t min, int32_t max, int32_t* value) {
  *value = ReadSe(r);
  return *value >= min && *value <= max;
}

// ref_pic_list_modification() for one list (clause 7.3.3.1).
bool ParseListModification(BitReader* r, int list, uint32_t maxPicNum, int activeCount,
                           SliceHeaderRecord* s) {
  // A clear flag leaves the list without commands, and the initial order stands.
  if (!ReadBit(r)) return true;
  ListModification* commands = s->listCommands[list];
  for (int i = 0; i < kMaxListCommands; ++i) {
    uint32_t idc;
    if (!ReadUeMax(r, 3, &idc)) return false;
    commands[i] = {static_cast<uint8_t>(idc), 0};
    if (idc == 3) {
      // Set only once the terminator has been read, so a set pointer means a list that ends in idc
      // 3, where ModifyRefPicLists stops.
      s->listModification[list] = commands;
      return true;
    }
    // At most num_ref_idx_lX_active_minus1 + 1 modifications (clause 7.4.3.1).
    if (i >= activeCount) return false;
    // Long-term numbers are bounded by two fields per reference frame. The other values are a
    // difference minus one and stay that way, because ModifyRefPicLists adds the one.
    const uint32_t max = idc == 2 ? 2 * kMaxRefFrames - 1 : maxPicNum - 1;
    if (!ReadUeMax(r, max, &commands[i].value)) return false;
  }
  return false;
}

bool ParseWeights(BitReader* r, int list, int count, bool chroma, SliceHeaderRecord* s) {
  for (int i = 0; i < count; ++i) {
    int32_t weight, offset;
    // An entry without its own weights gets neutral ones: 1 << denominator stands for a factor of
    // 1, so denominator 5 stores 32. The arrays thus hold usable values whatever the flags say.
    s->lumaWeight[list][i] = static_cast<int16_t>(1 << s->lumaLog2WeightDenom);
    s->lumaOffset[list][i] = 0;
    s->lumaWeightFlag[list][i] = static_cast<uint8_t>(ReadBit(r));
    if (s->lumaWeightFlag[list][i]) {
      if (!ReadSeRange(r, -128, 127, &weight) || !ReadSeRange(r, -128, 127, &offset)) return false;
      s->lumaWeight[list][i] = static_cast<int16_t>(weight);
      s->lumaOffset[list][i] = static_cast<int16_t>(offset);
    }
    // Monochrome streams have no chroma flag here, and reading one would misplace all later
    // fields.
    if (!chroma) continue;
    for (int c = 0; c < 2; ++c) {
      s->chromaWeight[c][list][i] = static_cast<int16_t>(1 << s->chromaLog2WeightDenom);
      s->chromaOffset[c][list][i] = 0;
    }
    s->chromaWeightFlag[list][i] = static_cast<uint8_t>(ReadBit(r));
    if (s->chromaWeightFlag[list][i]) {
      for (int c = 0; c < 2; ++c) {
        if (!ReadSeRange(r, -128, 127, &weight) || !ReadSeRange(r, -128, 127, &offset)) return false;
        s->chromaWeight[c][list][i] = static_cast<int16_t>(weight);
        s->chromaOffset[c][list][i] = static_cast<int16_t>(offset);
      }
    }
  }
  return true;
}

bool ParsePredWeightTable(BitReader* r, bool chroma, SliceHeaderRecord* s) {
  uint32_t luma, chromaDenom = 5;
  if (!ReadUeMax(r, 7, &luma) || (chroma && !ReadUeMax(r, 7, &chromaDenom))) return false;
  s->lumaLog2WeightDenom = static_cast<uint8_t>(luma);
  s->chromaLog2WeightDenom = static_cast<uint8_t>(chromaDenom);
  // Needs the active counts, which ParseSliceHeader has read and checked by then.
  return ParseWeights(r, 0, s->numRefIdxL0Active, chroma, s) &&
         (s->kind != kSliceB || ParseWeights(r, 1, s->numRefIdxL1Active, chroma, s));
}

// dec_ref_pic_marking() (clause 7.3.3.3).
bool ParseMarking(BitReader* r, const SpsRecord& sps, bool idr, uint32_t maxPicNum, SliceHeaderRecord* s) {
  // An IDR picture empties the store anyway, so it carries two flags in place of commands.
  if (idr) {
    s->noOutputOfPriorPicsFlag = static_cast<uint8_t>(ReadBit(r));
    s->longTermReferenceFlag = static_cast<uint8_t>(ReadBit(r));
    return true;
  }
  // A clear bit selects the sliding window, which MarkReferencePictures applies when it gets no
  // commands.
  if (!ReadBit(r)) return true;
  // Guards the subtraction against wrapping when the stream declares no reference frames.
  const uint32_t maxFrameIdx = sps.maxNumRefFrames ? sps.maxNumRefFrames - 1u : 0u;
  for (int i = 0; i < kMaxMarkingCommands; ++i) {
    uint32_t operation, value = 0, index = 0;
    if (!ReadUeMax(r, 6, &operation)) return false;
    MarkingCommand& command = s->markingCommands[i];
    command = {static_cast<uint8_t>(operation), 0, 0};
    if (operation == 0) {
      s->marking = s->markingCommands;
      return true;
    }
    // The last place is reserved for the terminator, so another operation there means too many
    // commands.
    if (i == kMaxMarkingCommands - 1) return false;
    if (operation == 1 || operation == 3) {
      if (!ReadUeMax(r, maxPicNum - 1, &value)) return false;
      // Stored with the one added, so that MarkReferencePictures can subtract it directly: 0 in
      // the stream names the number just below the current one.
      command.value = value + 1;
    }
    if (operation == 2) {
      if (!ReadUeMax(r, 2 * kMaxRefFrames - 1, &value)) return false;
      command.value = value;
    }
    // Operation 3 has two operands, the difference above and then this index, so the tests are not
    // exclusive and must keep this order.
    if (operation == 3 || operation == 6) {
      if (!ReadUeMax(r, maxFrameIdx, &index)) return false;
      command.longTermFrameIdx = static_cast<uint8_t>(index);
    }
    if (operation == 4) {
      if (!ReadUeMax(r, sps.maxNumRefFrames, &value)) return false;
      command.value = value;
    }
  }
  return false;
}

}  // namespace

// The mask keeps the index inside the table. Values from 9 up give 0, so no timestamp is read for
// them.
int ClockTimestampCount(int picStruct) {
  constexpr int kCounts[16] = {1, 1, 1, 2, 2, 3, 3, 2, 3, 0, 0, 0, 0, 0, 0, 0};
  return kCounts[picStruct & 15];
}

// The parameter sets must be parsed first, since field widths and the presence of whole fields
// depend on them.
bool ParseSliceHeader(BitReader* r, const SpsRecord& sps, const PpsRecord* ppsTable, int ppsCount, bool idr,
                      int nalRefIdc, SliceHeaderRecord* s) {
  *s = SliceHeaderRecord{};
  uint32_t firstMb, sliceType, ppsId, value;
  if (!ReadUeMax(r, kMaxFrameMbs - 1, &firstMb) || !ReadUeMax(r, 9, &sliceType) ||
      !ReadUeMax(r, kMaxPpsId, &ppsId)) {
    return false;
  }
  constexpr int8_t kKinds[5] = {kSliceP, kSliceB, kSliceI, kSliceSp, kSliceSi};
  s->kind = kKinds[sliceType % 5];
  s->sliceTypeAll = sliceType >= 5;
  // The id may lie beyond the table or name a set that was never received, so both tests precede
  // the access.
  if (static_cast<int>(ppsId) >= ppsCount || !ppsTable[ppsId].present) return false;
  const PpsRecord& pps = ppsTable[ppsId];
  if (pps.seqParameterSetId != sps.seqParameterSetId) return false;
  // An IDR picture holds I (or SI) slices only (clause 7.4.3).
  if (idr && s->kind != kSliceI && s->kind != kSliceSi) return false;
  s->picParameterSetId = static_cast<uint8_t>(ppsId);
  s->chromaFormatIdc = sps.chromaFormatIdc;
  s->frameNum = ReadBits(r, sps.log2MaxFrameNum);
  if (idr && s->frameNum != 0) return false;

  // Gives 0 for a frame, 1 for a top and 2 for a bottom field, the same numbering as
  // PictureStructure.
  if (!sps.frameMbsOnlyFlag && ReadBit(r)) s->fieldParity = static_cast<uint8_t>(1 + ReadBit(r));
  s->mbaffFrameFlag = s->fieldParity == 0 ? sps.mbAdaptiveFrameFieldFlag : 0;
  // In MBAFF frames the address counts macroblock pairs, so 10 means macroblock 20.
  s->firstMb = firstMb * (1 + s->mbaffFrameFlag);
  // A field has half the macroblocks: 120 by 68 gives 8160 for a frame and 4080 for a field.
  const uint32_t picSizeInMbs = uint32_t{sps.widthMbs} * sps.frameHeightMbs / (s->fieldParity ? 2 : 1);
  if (s->firstMb >= picSizeInMbs) return false;
  const uint32_t maxPicNum = (1u << sps.log2MaxFrameNum) * (s->fieldParity ? 2 : 1);

  if (idr) {
    if (!ReadUeMax(r, 65535, &value)) return false;
    s->idrPicId = static_cast<uint16_t>(value);
  }
  // Only a frame slice carries a separate delta for the bottom field.
  const bool bottomDelta = pps.bottomFieldPicOrderInFramePresentFlag && s->fieldParity == 0;
  if (sps.picOrderCntType == 0) {
    s->picOrderCntLsb = ReadBits(r, sps.log2MaxPicOrderCntLsb);
    if (bottomDelta) s->deltaPicOrderCnt1 = ReadSe(r);
  } else if (sps.picOrderCntType == 1 && !sps.deltaPicOrderAlwaysZeroFlag) {
    s->deltaPicOrderCnt0 = ReadSe(r);
    if (bottomDelta) s->deltaPicOrderCnt1 = ReadSe(r);
  }
  if (pps.redundantPicCntPresentFlag) {
    if (!ReadUeMax(r, 127, &value)) return false;
    s->redundantPicCnt = static_cast<uint8_t>(value);
  }
  if (s->kind == kSliceB) s->directSpatialMvPredFlag = static_cast<uint8_t>(ReadBit(r));
  if (s->kind != kSliceI && s->kind != kSliceSi) {
    s->numRefIdxL0Active = static_cast<int8_t>(pps.numRefIdxL0DefaultActive);
    if (s->kind == kSliceB) s->numRefIdxL1Active = static_cast<int8_t>(pps.numRefIdxL1DefaultActive);
    s->numRefIdxActiveOverrideFlag = static_cast<uint8_t>(ReadBit(r));
    // Each reference frame offers two fields, so field slices may have twice as many entries.
    const uint32_t maxActive = s->fieldParity ? 32 : 16;
    if (s->numRefIdxActiveOverrideFlag) {
      if (!ReadUeMax(r, maxActive - 1, &value)) return false;
      s->numRefIdxL0Active = static_cast<int8_t>(value + 1);
      if (s->kind == kSliceB) {
        if (!ReadUeMax(r, maxActive - 1, &value)) return false;
        s->numRefIdxL1Active = static_cast<int8_t>(value + 1);
      }
    }
    // Defaults beyond the limit of the picture structure need an override (clause 7.4.3).
    if (static_cast<uint32_t>(s->numRefIdxL0Active) > maxActive ||
        static_cast<uint32_t>(s->numRefIdxL1Active) > maxActive) {
      return false;
    }
  }
  if (s->kind != kSliceI && s->kind != kSliceSi &&
      !ParseListModification(r, 0, maxPicNum, s->numRefIdxL0Active, s)) {
    return false;
  }
  if (s->kind == kSliceB && !ParseListModification(r, 1, maxPicNum, s->numRefIdxL1Active, s)) return false;

  if (s->kind == kSliceP || s->kind == kSliceSp) s->weightedPredMode = pps.weightedPredFlag;
  if (s->kind == kSliceB) s->weightedPredMode = pps.weightedBipredIdc;
  // Mode 1 is explicit weighting. Mode 2, implicit weighting in B slices, has no table in the
  // stream.
  if (s->weightedPredMode == 1 && !ParsePredWeightTable(r, sps.chromaFormatIdc != 0, s)) return false;
  if (nalRefIdc != 0 && !ParseMarking(r, sps, idr, maxPicNum, s)) return false;

  if (pps.entropyCodingModeFlag && s->kind != kSliceI && s->kind != kSliceSi) {
    if (!ReadUeMax(r, 2, &value)) return false;
    s->cabacInitIdc = static_cast<uint8_t>(value);
  }
  int32_t delta;
  const int qpBdOffset = 6 * (sps.bitDepthLuma - 8);
  // The bounds are shifted by the initial value so that the sum lands between -qpBdOffset and 51.
  // With 8 bits and picInitQp 26, delta may be -26 to 25.
  if (!ReadSeRange(r, -qpBdOffset - pps.picInitQp, 51 - pps.picInitQp, &delta)) return false;
  s->sliceQp = static_cast<int8_t>(pps.picInitQp + delta);
  if (s->kind == kSliceSp || s->kind == kSliceSi) {
    if (s->kind == kSliceSp) s->spForSwitchFlag = static_cast<uint8_t>(ReadBit(r));
    if (!ReadSeRange(r, -pps.picInitQs, 51 - pps.picInitQs, &delta)) return false;
    s->sliceQs = static_cast<int8_t>(pps.picInitQs + delta);
  }
  if (pps.deblockingFilterControlPresentFlag) {
    if (!ReadUeMax(r, 2, &value)) return false;
    s->disableDeblockingFilterIdc = static_cast<uint8_t>(value);
    // With value 1 the filter is off and the offsets are absent. They are coded at half their
    // size, so 6 becomes 12.
    if (value != 1) {
      int32_t alpha, beta;
      if (!ReadSeRange(r, -6, 6, &alpha) || !ReadSeRange(r, -6, 6, &beta)) return false;
      s->filterOffsetA = static_cast<int8_t>(2 * alpha);
      s->filterOffsetB = static_cast<int8_t>(2 * beta);
    }
  }
  s->sliceGroupCount = pps.sliceGroupCount;
  if (pps.sliceGroupCount > 1 && pps.sliceGroupMapType >= 4 && pps.sliceGroupMapType <= 6) {
    // When frameMbsOnlyFlag is 0, a map unit covers two macroblock rows of the frame, which halves
    // the height.
    const uint32_t mapUnits = uint32_t{sps.widthMbs} * (sps.frameHeightMbs / (2 - sps.frameMbsOnlyFlag));
    // Rounds up, and needs a change rate above 0. 99 map units at rate 20 give a maximum of 5,
    // coded in 3 bits; as 3 bits reach 7, the check below is still needed.
    const uint32_t maxCycle = (mapUnits + pps.sliceGroupChangeRate - 1) / pps.sliceGroupChangeRate;
    const int bits = std::bit_width(maxCycle);
    s->sliceGroupChangeCycle = bits ? ReadBits(r, bits) : 0;
    if (s->sliceGroupChangeCycle > maxCycle) return false;
    // The product is taken in 64 bits and capped at the picture: cycle 5 at rate 20 gives 100,
    // stored as 99.
    const uint64_t units = uint64_t{s->sliceGroupChangeCycle} * pps.sliceGroupChangeRate;
    s->mapUnitsInSliceGroup0 = static_cast<uint32_t>(units < mapUnits ? units : mapUnits);
    // A split at either end leaves one group empty, so the slice counts as ungrouped: 80 of 99
    // units gives 2 groups, 99 of 99 gives 1.
    s->sliceGroupCount = (s->mapUnitsInSliceGroup0 >= 1 && s->mapUnitsInSliceGroup0 < mapUnits) ? 2 : 1;
  }
  // Single reads are not checked for running out of data; the reader's state is asked once here,
  // so the record counts only after a true result.
  return BitReaderOk(r);
}

// Copies everything except the chroma format, which stays the destination's own. The command
// pointers refer to arrays inside the record, so after the raw copy they are redirected to the
// destination's arrays; otherwise they would depend on the source's lifetime. The two records must
// be distinct, as memcpy does not permit overlap.
void CopySliceState(const SliceHeaderRecord& source, SliceHeaderRecord* destination) {
  const uint8_t chromaFormatIdc = destination->chromaFormatIdc;
  std::memcpy(static_cast<void*>(destination), &source, sizeof source);
  destination->chromaFormatIdc = chromaFormatIdc;
  for (int list = 0; list < 2; ++list) {
    if (source.listModification[list]) destination->listModification[list] = destination->listCommands[list];
  }
  if (source.marking) destination->marking = destination->markingCommands;
}

namespace {

bool ParseBufferingPeriod(BitReader* r, const SpsRecord* sps, SeiRecord* sei) {
  uint32_t id;
  if (!ReadUeMax(r, kMaxSpsId, &id)) return false;
  sei->bufferingPeriodSpsId = static_cast<uint8_t>(id);
  sei->bufferingPeriodPresent = 1;
  // The delay lengths come from the HRD parameters. Without VUI data only the id is recorded, and
  // the message still counts as read.
  if (!sps || !sps->vuiParametersPresentFlag) return true;
  if (sps->nalHrdParametersPresentFlag) {
    for (int i = 0; i < sps->nalHrd.cpbCount; ++i) {
      sei->nalInitialCpbRemovalDelay[i] = ReadBits(r, sps->nalHrd.initialCpbRemovalDelayLength);
      sei->nalInitialCpbRemovalDelayOffset[i] = ReadBits(r, sps->nalHrd.initialCpbRemovalDelayLength);
    }
  }
  if (sps->vclHrdParametersPresentFlag) {
    for (int i = 0; i < sps->vclHrd.cpbCount; ++i) {
      sei->vclInitialCpbRemovalDelay[i] = ReadBits(r, sps->vclHrd.initialCpbRemovalDelayLength);
      sei->vclInitialCpbRemovalDelayOffset[i] = ReadBits(r, sps->vclHrd.initialCpbRemovalDelayLength);
    }
  }
  return true;
}

void ParsePictureTiming(BitReader* r, const SpsRecord& sps, SeiRecord* sei) {
  // The record may still hold an earlier picture's values, and a picStruct with fewer timestamps
  // would leave old flags standing.
  for (ClockTimestamp& clock : sei->clock) clock.clockTimestampFlag = 0;
  sei->cpbRemovalDelay = sei->dpbOutputDelay = 0;
  // NAL parameters take precedence when both sets are present, since the delays occur once in the
  // message and need one pair of lengths.
  const HrdRecord* hrd = sps.nalHrdParametersPresentFlag   ? &sps.nalHrd
                         : sps.vclHrdParametersPresentFlag ? &sps.vclHrd
                                                           : nullptr;
  if (sps.vuiParametersPresentFlag && hrd) {
    sei->cpbRemovalDelay = ReadBits(r, hrd->cpbRemovalDelayLength);
    sei->dpbOutputDelay = ReadBits(r, hrd->dpbOutputDelayLength);
  }
  if (sps.picStructPresentFlag) {
    sei->picStruct = static_cast<uint8_t>(ReadBits(r, 4));
    const int timeOffsetLength = TimeOffsetLength(sps);
    for (int i = 0; i < ClockTimestampCount(sei->picStruct); ++i) {
      ClockTimestamp& c = sei->clock[i];
      c = ClockTimestamp{};
      c.clockTimestampFlag = static_cast<uint8_t>(ReadBit(r));
      if (!c.clockTimestampFlag) continue;
      c.ctType = static_cast<uint8_t>(ReadBits(r, 2));
      c.nuitFieldBasedFlag = static_cast<uint8_t>(ReadBit(r));
      c.countingType = static_cast<uint8_t>(ReadBits(r, 5));
      const bool full = ReadBit(r);
      c.discontinuityFlag = static_cast<uint8_t>(ReadBit(r));
      c.cntDroppedFlag = static_cast<uint8_t>(ReadBit(r));
      c.nFrames = static_cast<uint8_t>(ReadBits(r, 8));
      // A full timestamp has all three units without flags. Otherwise each unit is preceded by its
      // own flag and depends on the one before, so hours cannot appear without minutes.
      if (full) {
        c.secondsValue = static_cast<uint8_t>(ReadBits(r, 6));
        c.minutesValue = static_cast<uint8_t>(ReadBits(r, 6));
        c.hoursValue = static_cast<uint8_t>(ReadBits(r, 5));
      } else if (ReadBit(r)) {
        c.secondsValue = static_cast<uint8_t>(ReadBits(r, 6));
        if (ReadBit(r)) {
          c.minutesValue = static_cast<uint8_t>(ReadBits(r, 6));
          if (ReadBit(r)) c.hoursValue = static_cast<uint8_t>(ReadBits(r, 5));
        }
      }
      if (timeOffsetLength) c.timeOffset = ReadBits(r, timeOffsetLength);
    }
  }
  sei->pictureTimingPresent = 1;
}

}  // namespace

// Returns -1 for malformed data, 1 if at least one supported message was found and 0 otherwise.
// Fields filled before an error stay in the record, which is not reset here.
int ParseSei(BitReader* r, const SpsRecord* sps, const uint8_t* rbsp, uint32_t length, SeiRecord* sei) {
  int read = 0;
  uint32_t at = 0;
  // A message needs at least a type and a size byte; 0x80 in place of a type is the trailing stop
  // bit.
  while (at + 2 <= length && rbsp[at] != 0x80) {
    // Type and size are sums of bytes in which 0xFF means that another byte follows: FF 05 gives
    // 260.
    uint32_t type = 0, size = 0;
    while (at < length && rbsp[at] == 0xFF) type += rbsp[at++];
    if (at >= length) return -1;
    type += rbsp[at++];
    while (at < length && rbsp[at] == 0xFF) size += rbsp[at++];
    if (at >= length) return -1;
    size += rbsp[at++];
    // Compared by subtraction because at + size could overflow, while `at` does not exceed length
    // here.
    if (size > length - at) return -1;
    const uint8_t* payload = rbsp + at;
    BitReaderInit(r, payload, size);
    switch (type) {
      case 0:
        if (!ParseBufferingPeriod(r, sps, sei)) return -1;
        read = 1;
        break;
      case 1:
        // Without an SPS the layout of the timing message is unknown, so it is passed over.
        if (!sps) break;
        ParsePictureTiming(r, *sps, sei);
        read = 1;
        break;
      case 3:
        read = 1;
        break;
      case 4:
      case 5:
        // Registered data starts with a country code byte and unregistered data with a 16-byte
        // UUID, hence the minimum sizes. A later message of either type replaces the earlier one.
        if (size > kUserDataCapacity || size < (type == 4 ? 1u : 16u)) return -1;
        sei->userDataRegistered = type == 4;
        sei->userDataSize = static_cast<uint16_t>(size);
        std::memcpy(sei->userData, payload, size);
        if (type == 4) sei->ituTT35CountryCode = payload[0];
        read = 1;
        break;
      case 6: {
        uint32_t count, idc;
        if (!ReadUeMax(r, 65535, &count)) return -1;
        sei->recoveryFrameCnt = count;
        sei->exactMatchFlag = static_cast<uint8_t>(ReadBit(r));
        sei->brokenLinkFlag = static_cast<uint8_t>(ReadBit(r));
        idc = ReadBits(r, 2);
        sei->changingSliceGroupIdc = static_cast<uint8_t>(idc);
        sei->recoveryPointPresent = 1;
        read = 1;
        break;
      }
      default:
        break;
    }
    if (!BitReaderOk(r)) return -1;
    // Advances by the declared size, whatever was consumed, so unknown types and unread trailing
    // bits do not disturb the next message.
    at += size;
  }
  return read;
}

}  // namespace tvh::reencode
