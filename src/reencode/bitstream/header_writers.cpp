/*
 * Turns parsed parameter set, slice and SEI records into H.264 syntax through a shared
 * BitstreamWriter, and patches finished SEI units in place of writing them anew. Records hold
 * derived values, such as lengths, counts and absolute QPs, so the writers subtract the biases
 * that the syntax defines. WriteSps, WritePps and WriteSliceHeader append to the writer that the
 * caller has attached; WriteSei instead attaches it to a small local buffer for the messages it
 * composes and copies the results into `out`. A slice header must be written with the same SPS and
 * PPS records that the stream carries, since they decide which fields exist and how wide they are.
 * Writing SEI also changes the SEI record: present flags are consumed and delays advance.
 */
#include "reencode/bitstream/header_writers.h"

#include <bit>
#include <cstring>

#include "h264/scan_tables.h"
#include "reencode/bitstream/nal_splitter.h"

namespace tvh::reencode {

namespace {

// Any nonzero value becomes a 1 bit, so masks and wider record fields can be passed unchanged.
void PutFlag(BitstreamWriter* w, uint32_t flag) {
  PutBit(w, flag ? 1 : 0);
}

// A present list: explicit values as delta_scale in zig-zag order, or a first delta that selects the
// default list (nextScale 0 at the first coefficient).
void WriteScalingLists(BitstreamWriter* w, const ScalingLists& s, int count) {
  // Indices 0 to 5 are the 4x4 lists and 6 upwards the 8x8 lists, which is why the 8x8 array is
  // read at i - 6.
  for (int i = 0; i < count; ++i) {
    // When both mask bits of a list are set, the default wins and its explicit values are not
    // written.
    const bool isExplicit = s.explicitMask >> i & 1, isDefault = s.defaultMask >> i & 1;
    PutFlag(w, isExplicit || isDefault);
    if (isDefault) {
      PutSe(w, -8);
    } else if (isExplicit) {
      const int size = i < 6 ? 16 : 64;
      const uint8_t* values = i < 6 ? s.list4x4[i] : s.list8x8[i - 6];
      const uint8_t* scan = size == 16 ? h264::kZigzag4x4 : h264::kZigzag8x8;
      // A reader also starts from 8, so the -8 above gives it 8 - 8 = 0, the signal for the
      // default list. Explicit entries must therefore be nonzero.
      int last = 8;
      for (int j = 0; j < size; ++j) {
        int delta = values[scan[j]] - last;
        // A reader adds the delta modulo 256, so the difference is wrapped into -128..127. From
        // 250 to 10 it is -240, written as 16, and (250 + 16) mod 256 is 10 again.
        if (delta > 127) delta -= 256;
        if (delta < -128) delta += 256;
        PutSe(w, delta);
        last = values[scan[j]];
      }
    }
  }
}

// Counts, rates and sizes are stored as real values and written minus 1, so each must be at least
// 1; a 0 would wrap around in unsigned arithmetic.
void WriteHrd(BitstreamWriter* w, const HrdRecord& hrd) {
  PutUe(w, hrd.cpbCount - 1u);
  PutBits(w, hrd.bitRateScale, 4);
  PutBits(w, hrd.cpbSizeScale, 4);
  for (int i = 0; i < hrd.cpbCount; ++i) {
    PutUe(w, hrd.bitRateValue[i] - 1);
    PutUe(w, hrd.cpbSizeValue[i] - 1);
    PutFlag(w, hrd.cbrFlag[i]);
  }
  // Five bits hold the lengths 1 to 32 as 0 to 31. The time offset length below has no such bias,
  // because 0 is valid there and means that the field is absent.
  PutBits(w, hrd.initialCpbRemovalDelayLength - 1u, 5);
  PutBits(w, hrd.cpbRemovalDelayLength - 1u, 5);
  PutBits(w, hrd.dpbOutputDelayLength - 1u, 5);
  PutBits(w, hrd.timeOffsetLength, 5);
}

// Each present flag must precede and agree with its group: a reader has no other way to know
// whether the group follows, and a mismatch shifts every later field.
void WriteVui(BitstreamWriter* w, const SpsRecord& s) {
  PutFlag(w, s.aspectRatioInfoPresentFlag);
  if (s.aspectRatioInfoPresentFlag) {
    PutBits(w, s.aspectRatioIdc, 8);
    // 255 is Extended_SAR, the one aspect ratio code that is followed by an explicit width and
    // height.
    if (s.aspectRatioIdc == 255) {
      PutBits(w, s.sarWidth, 16);
      PutBits(w, s.sarHeight, 16);
    }
  }
  PutFlag(w, s.overscanInfoPresentFlag);
  if (s.overscanInfoPresentFlag) PutFlag(w, s.overscanAppropriateFlag);
  PutFlag(w, s.videoSignalTypePresentFlag);
  if (s.videoSignalTypePresentFlag) {
    PutBits(w, s.videoFormat, 3);
    PutFlag(w, s.videoFullRangeFlag);
    PutFlag(w, s.colourDescriptionPresentFlag);
    if (s.colourDescriptionPresentFlag) {
      PutBits(w, s.colourPrimaries, 8);
      PutBits(w, s.transferCharacteristics, 8);
      PutBits(w, s.matrixCoefficients, 8);
    }
  }
  PutFlag(w, s.chromaLocInfoPresentFlag);
  if (s.chromaLocInfoPresentFlag) {
    PutUe(w, s.chromaSampleLocTypeTopField);
    PutUe(w, s.chromaSampleLocTypeBottomField);
  }
  PutFlag(w, s.timingInfoPresentFlag);
  if (s.timingInfoPresentFlag) {
    PutBits(w, s.numUnitsInTick, 32);
    PutBits(w, s.timeScale, 32);
    PutFlag(w, s.fixedFrameRateFlag);
  }
  PutFlag(w, s.nalHrdParametersPresentFlag);
  if (s.nalHrdParametersPresentFlag) WriteHrd(w, s.nalHrd);
  PutFlag(w, s.vclHrdParametersPresentFlag);
  if (s.vclHrdParametersPresentFlag) WriteHrd(w, s.vclHrd);
  // One low-delay flag serves both HRD sets, so it follows them and is written once if either is
  // present.
  if (s.nalHrdParametersPresentFlag || s.vclHrdParametersPresentFlag) PutFlag(w, s.lowDelayHrdFlag);
  PutFlag(w, s.picStructPresentFlag);
  PutFlag(w, s.bitstreamRestrictionFlag);
  if (s.bitstreamRestrictionFlag) {
    PutFlag(w, s.motionVectorsOverPicBoundariesFlag);
    PutUe(w, s.maxBytesPerPicDenom);
    PutUe(w, s.maxBitsPerMbDenom);
    PutUe(w, s.log2MaxMvLengthHorizontal);
    PutUe(w, s.log2MaxMvLengthVertical);
    PutUe(w, s.maxNumReorderFrames);
    PutUe(w, s.maxDecFrameBuffering);
  }
}

}  // namespace

void WriteSps(BitstreamWriter* w, const SpsRecord& s) {
  PutBits(w, s.profileIdc, 8);
  PutBits(w, s.constraintFlags, 8);
  PutBits(w, s.levelIdc, 8);
  PutUe(w, s.seqParameterSetId);
  // A reader decides from the profile alone whether these fields exist, so the condition has to
  // match the profile_idc already written.
  if (HasHighProfileFields(s.profileIdc)) {
    PutUe(w, s.chromaFormatIdc);
    if (s.chromaFormatIdc == 3) PutFlag(w, s.separateColourPlaneFlag);
    PutUe(w, s.bitDepthLuma - 8u);
    PutUe(w, s.bitDepthChroma - 8u);
    PutFlag(w, s.qpprimeYZeroTransformBypassFlag);
    PutFlag(w, s.scaling.matrixPresent);
    // There are six 4x4 lists plus two 8x8 lists, or six 8x8 lists for 4:4:4, where Cb and Cr have
    // their own.
    if (s.scaling.matrixPresent) WriteScalingLists(w, s.scaling, s.chromaFormatIdc == 3 ? 12 : 8);
  }
  PutUe(w, s.log2MaxFrameNum - 4u);
  PutUe(w, s.picOrderCntType);
  if (s.picOrderCntType == 0) {
    PutUe(w, s.log2MaxPicOrderCntLsb - 4u);
  } else if (s.picOrderCntType == 1) {
    PutFlag(w, s.deltaPicOrderAlwaysZeroFlag);
    PutSe(w, s.offsetForNonRefPic);
    PutSe(w, s.offsetForTopToBottomField);
    PutUe(w, s.numRefFramesInPicOrderCntCycle);
    for (int i = 0; i < s.numRefFramesInPicOrderCntCycle; ++i) PutSe(w, s.offsetForRefFrame[i]);
  }
  PutUe(w, s.maxNumRefFrames);
  PutFlag(w, s.gapsInFrameNumValueAllowedFlag);
  PutUe(w, s.widthMbs - 1u);
  // Height is coded in map units, which span two macroblock rows when field coding is allowed. A
  // height of 68 macroblocks gives 68 / 2 - 1 = 33 with frameMbsOnlyFlag 0, and 67 with 1. The
  // flag must be exactly 0 or 1 for this arithmetic.
  PutUe(w, s.frameHeightMbs / (2u - s.frameMbsOnlyFlag) - 1u);
  PutFlag(w, s.frameMbsOnlyFlag);
  if (!s.frameMbsOnlyFlag) PutFlag(w, s.mbAdaptiveFrameFieldFlag);
  PutFlag(w, s.direct8x8InferenceFlag);
  PutFlag(w, s.frameCroppingFlag);
  if (s.frameCroppingFlag) {
    // The record's crops are divided by the crop unit of the chroma format and, vertically,
    // doubled for field-capable streams. For 4:2:0, a cropBottom of 8 becomes 4 with
    // frameMbsOnlyFlag 1 and 2 with 0.
    const uint32_t unitX = (s.chromaFormatIdc == 1 || s.chromaFormatIdc == 2) ? 2 : 1;
    const uint32_t unitY = (s.chromaFormatIdc == 1 ? 2 : 1) * (2 - s.frameMbsOnlyFlag);
    PutUe(w, s.cropLeft / unitX);
    PutUe(w, s.cropRight / unitX);
    PutUe(w, s.cropTop / unitY);
    PutUe(w, s.cropBottom / unitY);
  }
  PutFlag(w, s.vuiParametersPresentFlag);
  if (s.vuiParametersPresentFlag) WriteVui(w, s);
}

// True with nothing written is a normal result, so the return value alone does not tell the caller
// that a PPS is in the writer. `chromaFormatIdc` must come from the SPS that this PPS refers to,
// as it sets the number of scaling lists.
bool WritePps(BitstreamWriter* w, bool highProfile, int chromaFormatIdc, const PpsRecord& p) {
  if (!p.writePending) return true;
  // The record stores the map type plus 1, so 7 is type 6. Testing before the first field leaves
  // the writer untouched on refusal.
  if (p.sliceGroupCount > 1 && p.sliceGroupMapType == 7) return false;
  PutUe(w, p.picParameterSetId);
  PutUe(w, p.seqParameterSetId);
  PutFlag(w, p.entropyCodingModeFlag);
  PutFlag(w, p.bottomFieldPicOrderInFramePresentFlag);
  PutUe(w, p.sliceGroupCount - 1u);
  if (p.sliceGroupCount > 1) {
    const int mapType = p.sliceGroupMapType - 1;
    PutUe(w, mapType);
    // Type 0 codes run lengths minus 1 and type 2 codes rectangle corners, both from the same
    // array. Type 1 has no parameters.
    if (mapType == 0) {
      for (int i = 0; i < p.sliceGroupCount; ++i) PutUe(w, p.runLengthOrTopLeft[i] - 1);
    } else if (mapType == 2) {
      // The last slice group is whatever the rectangles leave over, so it has no corners of its
      // own.
      for (int i = 0; i + 1 < p.sliceGroupCount; ++i) {
        PutUe(w, p.runLengthOrTopLeft[i]);
        PutUe(w, p.bottomRight[i]);
      }
    } else if (mapType >= 3 && mapType <= 5) {
      PutFlag(w, p.sliceGroupChangeDirectionFlag);
      PutUe(w, p.sliceGroupChangeRate - 1);
    }
  }
  PutUe(w, p.numRefIdxL0DefaultActive - 1u);
  PutUe(w, p.numRefIdxL1DefaultActive - 1u);
  PutFlag(w, p.weightedPredFlag);
  PutBits(w, p.weightedBipredIdc, 2);
  // QPs are stored as absolute values and coded relative to 26: a picInitQp of 30 is written as 4.
  PutSe(w, p.picInitQp - 26);
  PutSe(w, p.picInitQs - 26);
  PutSe(w, p.chromaQpIndexOffset);
  PutFlag(w, p.deblockingFilterControlPresentFlag);
  PutFlag(w, p.constrainedIntraPredFlag);
  PutFlag(w, p.redundantPicCntPresentFlag);
  // These fields end the PPS and a reader detects them by the data that remains. Without them it
  // infers no 8x8 transform, no matrices of the PPS and a second chroma offset equal to the first.
  if (highProfile) {
    PutFlag(w, p.transform8x8ModeFlag);
    PutFlag(w, p.scaling.matrixPresent);
    if (p.scaling.matrixPresent) {
      // 8x8 lists are present only with the 8x8 transform: for 4:2:0 the count is 6 + 2 = 8 with
      // it and 6 without.
      WriteScalingLists(w, p.scaling, 6 + (chromaFormatIdc == 3 ? 6 : 2) * p.transform8x8ModeFlag);
    }
    PutSe(w, p.secondChromaQpIndexOffset);
  }
  return true;
}

namespace {

// A null pointer means that the initial list order stands. Otherwise the commands must include
// their own end mark, idc 3, within kMaxListCommands entries, because the loop adds none.
void WriteListModification(BitstreamWriter* w, const ListModification* commands) {
  PutFlag(w, commands != nullptr);
  if (!commands) return;
  for (int i = 0; i < kMaxListCommands; ++i) {
    PutUe(w, commands[i].idc);
    if (commands[i].idc == 3) return;
    PutUe(w, commands[i].value);
  }
}

// The active count decides how many entries are written. An entry with flag 0 has no values, and a
// reader then uses the default weight. With `chroma` false, as for monochrome, even the chroma
// flag is left out.
void WriteWeights(BitstreamWriter* w, const SliceHeaderRecord& s, int list, int count, bool chroma) {
  for (int i = 0; i < count; ++i) {
    PutFlag(w, s.lumaWeightFlag[list][i]);
    if (s.lumaWeightFlag[list][i]) {
      PutSe(w, s.lumaWeight[list][i]);
      PutSe(w, s.lumaOffset[list][i]);
    }
    if (!chroma) continue;
    PutFlag(w, s.chromaWeightFlag[list][i]);
    if (s.chromaWeightFlag[list][i]) {
      for (int c = 0; c < 2; ++c) {
        PutSe(w, s.chromaWeight[c][list][i]);
        PutSe(w, s.chromaOffset[c][list][i]);
      }
    }
  }
}

// An IDR picture has two flags in place of the command list. For other reference pictures a null
// list selects sliding window marking, and a list must end with operation 0.
void WriteMarking(BitstreamWriter* w, bool idr, const SliceHeaderRecord& s) {
  if (idr) {
    PutFlag(w, s.noOutputOfPriorPicsFlag);
    PutFlag(w, s.longTermReferenceFlag);
    return;
  }
  PutFlag(w, s.marking != nullptr);
  if (!s.marking) return;
  for (int i = 0; i < kMaxMarkingCommands; ++i) {
    const MarkingCommand& c = s.marking[i];
    PutUe(w, c.operation);
    if (c.operation == 0) return;
    // Operations 1 and 3 code a picture number difference minus 1, so the value must be at least
    // 1; 2 and 4 code it unchanged. Operation 3 also needs a frame index: value 2 with index 0
    // gives the codes 3, 1, 0. Operation 5 has no operands.
    if (c.operation == 1 || c.operation == 3) PutUe(w, c.value - 1);
    if (c.operation == 2 || c.operation == 4) PutUe(w, c.value);
    if (c.operation == 3 || c.operation == 6) PutUe(w, c.longTermFrameIdx);
  }
}

}  // namespace

// Of the slice record, weightedPredMode is the one field changed here.
void WriteSliceHeader(BitstreamWriter* w, const SpsRecord& sps, const PpsRecord& pps, bool idr, int nalRefIdc,
                      SliceHeaderRecord* s) {
  // With MBAFF the address counts macroblock pairs, so macroblock 240 is written as 120.
  PutUe(w, s->firstMb / (1u + s->mbaffFrameFlag));
  constexpr uint8_t kSliceTypes[6] = {2, 0, 1, 0, 4, 3};  // by kind: I, P, B, -, SI, SP
  PutUe(w, kSliceTypes[s->kind] + (s->sliceTypeAll ? 5u : 0u));
  PutUe(w, s->picParameterSetId);
  // The width comes from the SPS, and PutBits needs frameNum to be below 2^log2MaxFrameNum
  // already.
  PutBits(w, s->frameNum, sps.log2MaxFrameNum);
  if (!sps.frameMbsOnlyFlag) {
    // Parity 0 is a frame, 2 a bottom field and any other value a top field.
    PutFlag(w, s->fieldParity != 0);
    if (s->fieldParity) PutFlag(w, s->fieldParity == 2);
  }
  if (idr) PutUe(w, s->idrPicId);
  // The delta between the two fields exists only when a whole frame is coded; a single field has
  // no partner in its slice.
  const bool bottomDelta = pps.bottomFieldPicOrderInFramePresentFlag && s->fieldParity == 0;
  if (sps.picOrderCntType == 0) {
    PutBits(w, s->picOrderCntLsb, sps.log2MaxPicOrderCntLsb);
    if (bottomDelta) PutSe(w, s->deltaPicOrderCnt1);
  } else if (sps.picOrderCntType == 1 && !sps.deltaPicOrderAlwaysZeroFlag) {
    PutSe(w, s->deltaPicOrderCnt0);
    if (bottomDelta) PutSe(w, s->deltaPicOrderCnt1);
  }
  if (pps.redundantPicCntPresentFlag) PutUe(w, s->redundantPicCnt);
  const bool inter = s->kind != kSliceI && s->kind != kSliceSi;
  if (s->kind == kSliceB) PutFlag(w, s->directSpatialMvPredFlag);
  if (inter) {
    PutFlag(w, s->numRefIdxActiveOverrideFlag);
    // Without the override a reader takes the counts from the PPS. The weight tables below still
    // loop over the record's counts, so these must then equal the PPS defaults.
    if (s->numRefIdxActiveOverrideFlag) {
      PutUe(w, s->numRefIdxL0Active - 1u);
      if (s->kind == kSliceB) PutUe(w, s->numRefIdxL1Active - 1u);
    }
    WriteListModification(w, s->listModification[0]);
    if (s->kind == kSliceB) WriteListModification(w, s->listModification[1]);
  }
  // Derived anew so that no mode from an earlier PPS survives. Only mode 1 sends a weight table;
  // for B slices mode 2 lets the decoder derive the weights itself.
  s->weightedPredMode = 0;
  if (s->kind == kSliceP || s->kind == kSliceSp) s->weightedPredMode = pps.weightedPredFlag;
  if (s->kind == kSliceB) s->weightedPredMode = pps.weightedBipredIdc;
  if (s->weightedPredMode == 1) {
    const bool chroma = sps.chromaFormatIdc != 0;
    PutUe(w, s->lumaLog2WeightDenom);
    if (chroma) PutUe(w, s->chromaLog2WeightDenom);
    WriteWeights(w, *s, 0, s->numRefIdxL0Active, chroma);
    if (s->kind == kSliceB) WriteWeights(w, *s, 1, s->numRefIdxL1Active, chroma);
  }
  // Marking syntax exists only in reference pictures, that is with a nonzero nal_ref_idc.
  if (nalRefIdc != 0) WriteMarking(w, idr, *s);
  if (pps.entropyCodingModeFlag && inter) PutUe(w, s->cabacInitIdc);
  PutSe(w, s->sliceQp - pps.picInitQp);
  if (s->kind == kSliceSp || s->kind == kSliceSi) {
    // SP and SI slices both carry a QS delta, but the switch flag belongs to SP alone.
    if (s->kind == kSliceSp) PutFlag(w, s->spForSwitchFlag);
    PutSe(w, s->sliceQs - pps.picInitQs);
  }
  if (pps.deblockingFilterControlPresentFlag) {
    PutUe(w, s->disableDeblockingFilterIdc);
    // Value 1 turns the filter off, so no offsets follow. Otherwise they are coded halved, and an
    // odd offset would lose its lowest bit.
    if (s->disableDeblockingFilterIdc != 1) {
      PutSe(w, s->filterOffsetA / 2);
      PutSe(w, s->filterOffsetB / 2);
    }
  }
  // With the stored bias of 1 these are the map types 3 to 5, whose groups change from slice to
  // slice.
  if (pps.sliceGroupCount > 1 && pps.sliceGroupMapType >= 4 && pps.sliceGroupMapType <= 6) {
    const uint32_t mapUnits = uint32_t{sps.widthMbs} * (sps.frameHeightMbs / (2 - sps.frameMbsOnlyFlag));
    // The field's width is Ceil(Log2(map units / change rate + 1)), computed without floating
    // point: 99 map units at a rate of 10 round up to 10 cycles, and bit_width(10) is 4 bits. The
    // change rate must not be 0.
    const uint32_t maxCycle = (mapUnits + pps.sliceGroupChangeRate - 1) / pps.sliceGroupChangeRate;
    const int bits = std::bit_width(maxCycle);
    if (bits) PutBits(w, s->sliceGroupChangeCycle, bits);
  }
}

}  // namespace tvh::reencode

namespace tvh::reencode {

namespace {

// Bounds the messages composed through the writer. User data is copied straight from the record
// and is not limited by it.
constexpr uint32_t kSmallPayload = 512;

// Appends one sei_message: payloadType and payloadSize as runs of 0xFF and a last byte, then the payload.
bool AppendMessage(uint8_t* out, uint32_t capacity, uint32_t* at, uint32_t type, const uint8_t* payload,
                   uint32_t size) {
  // Each number takes one byte per full 255 plus a last byte, which is present even when it is 0.
  // A size of 600 is FF FF 5A, and 255 is FF 00.
  const uint32_t header = type / 255 + 1 + size / 255 + 1;
  // The sum is taken in 64 bits so that it cannot wrap. On failure neither `out` nor `*at` has
  // changed.
  if (uint64_t{*at} + header + size + 1 > capacity) return false;  // + 1: room for the trailing bits
  for (uint32_t t = type; t >= 255; t -= 255) out[(*at)++] = 0xFF;
  out[(*at)++] = static_cast<uint8_t>(type % 255);
  for (uint32_t s = size; s >= 255; s -= 255) out[(*at)++] = 0xFF;
  out[(*at)++] = static_cast<uint8_t>(size % 255);
  std::memcpy(out + *at, payload, size);
  *at += size;
  return true;
}

// Ends a payload: bit_equal_to_one and zeros up to the byte boundary when it does not end on one.
uint32_t EndPayload(BitstreamWriter* w) {
  // A payload of 13 bits gets a 1 and two zeros and is 2 bytes long. The returned position serves
  // WriteSei as the payload size.
  if (!ByteAligned(w)) {
    PutBit(w, 1);
    AlignZero(w);
  }
  return FlushBytes(w);
}

// Chooses the HRD whose field lengths apply to the timing delays, the NAL set before the VCL set.
// Null means that the stream carries no such delays. The VUI flag comes first because without a
// VUI neither set is written to the SPS.
const HrdRecord* DelayHrd(const SpsRecord& sps) {
  if (!sps.vuiParametersPresentFlag) return nullptr;
  if (sps.nalHrdParametersPresentFlag) return &sps.nalHrd;
  if (sps.vclHrdParametersPresentFlag) return &sps.vclHrd;
  return nullptr;
}

uint32_t WriteBufferingPeriod(BitstreamWriter* w, const SpsRecord& sps, SeiRecord* sei) {
  // With no newly parsed message, stored values are used again, and zeros are replaced because an
  // initial removal delay of 0 is not allowed. Nonzero values from earlier calls stay.
  if (!sei->bufferingPeriodPresent) {
    for (int i = 0; i < kMaxCpbCount; ++i) {
      if (sei->nalInitialCpbRemovalDelay[i] == 0) sei->nalInitialCpbRemovalDelay[i] = 2;
      if (sei->nalInitialCpbRemovalDelayOffset[i] == 0) sei->nalInitialCpbRemovalDelayOffset[i] = 1;
      if (sei->vclInitialCpbRemovalDelay[i] == 0) sei->vclInitialCpbRemovalDelay[i] = 2;
      if (sei->vclInitialCpbRemovalDelayOffset[i] == 0) sei->vclInitialCpbRemovalDelayOffset[i] = 1;
    }
  }
  PutUe(w, sps.seqParameterSetId);
  if (sps.vuiParametersPresentFlag && sps.nalHrdParametersPresentFlag) {
    for (int i = 0; i < sps.nalHrd.cpbCount; ++i) {
      PutBits(w, sei->nalInitialCpbRemovalDelay[i], sps.nalHrd.initialCpbRemovalDelayLength);
      PutBits(w, sei->nalInitialCpbRemovalDelayOffset[i], sps.nalHrd.initialCpbRemovalDelayLength);
    }
  }
  if (sps.vuiParametersPresentFlag && sps.vclHrdParametersPresentFlag) {
    for (int i = 0; i < sps.vclHrd.cpbCount; ++i) {
      PutBits(w, sei->vclInitialCpbRemovalDelay[i], sps.vclHrd.initialCpbRemovalDelayLength);
      PutBits(w, sei->vclInitialCpbRemovalDelayOffset[i], sps.vclHrd.initialCpbRemovalDelayLength);
    }
  }
  // Marks the parsed values as used, so the next call takes the fallback above unless the flag is
  // set again.
  sei->bufferingPeriodPresent = 0;
  return EndPayload(w);
}

// Advances the record even when it returns 0 for a stream that carries no picture timing, and
// WriteSei then appends no message.
uint32_t WritePictureTiming(BitstreamWriter* w, const SpsRecord& sps, int64_t tickCount, int picStruct,
                            SeiRecord* sei) {
  sei->picStruct = static_cast<uint8_t>(picStruct & 15);
  if (!sei->pictureTimingPresent) {
    // Without parsed timing the removal delay grows by two ticks per call, one frame of two
    // fields: 10 becomes 12, then 14.
    sei->cpbRemovalDelay += 2;
    sei->dpbOutputDelay = 8;
  }
  sei->pictureTimingPresent = 0;
  if (sei->clock[0].clockTimestampFlag) {
    UpdateClockTimestamp(sps, tickCount, &sei->clock[0]);
    // One refreshed timestamp describes the picture; the other two are cleared so that the loop
    // below writes them as absent.
    sei->clock[1].clockTimestampFlag = sei->clock[2].clockTimestampFlag = 0;
  }
  const HrdRecord* hrd = DelayHrd(sps);
  if (!hrd && !sps.picStructPresentFlag) return 0;
  if (hrd) {
    // The delay wraps to its field width, as PutBits requires: 33 in 5 bits becomes 1. The shift
    // is done in 64 bits because a length of 32 would be undefined on a 32-bit type.
    PutBits(w, sei->cpbRemovalDelay & ((uint64_t{1} << hrd->cpbRemovalDelayLength) - 1),
            hrd->cpbRemovalDelayLength);
    PutBits(w, sei->dpbOutputDelay & ((uint64_t{1} << hrd->dpbOutputDelayLength) - 1),
            hrd->dpbOutputDelayLength);
  }
  if (sps.picStructPresentFlag) {
    PutBits(w, sei->picStruct, 4);
    const int timeOffsetLength = TimeOffsetLength(sps);
    // A reader derives the number of timestamp flags from pic_struct, so absent timestamps still
    // need their 0 flag.
    for (int i = 0; i < ClockTimestampCount(sei->picStruct); ++i) {
      const ClockTimestamp& c = sei->clock[i];
      PutFlag(w, c.clockTimestampFlag);
      if (!c.clockTimestampFlag) continue;
      PutBits(w, c.ctType, 2);
      PutFlag(w, c.nuitFieldBasedFlag);
      PutBits(w, c.countingType, 5);
      PutFlag(w, 0);  // full_timestamp_flag
      PutFlag(w, c.discontinuityFlag);
      PutFlag(w, c.cntDroppedFlag);
      PutBits(w, c.nFrames, 8);
      PutFlag(w, 1);  // seconds_flag
      PutBits(w, c.secondsValue, 6);
      // minutes_flag must also carry the hours of a time such as 01:00:05.
      const bool minutes = c.minutesValue != 0 || c.hoursValue != 0;
      PutFlag(w, minutes);
      if (minutes) {
        PutBits(w, c.minutesValue, 6);
        PutFlag(w, c.hoursValue != 0);
        if (c.hoursValue) PutBits(w, c.hoursValue, 5);
      }
      // A length of 0 means that the field does not exist, and PutBits accepts no width of 0.
      if (timeOffsetLength) {
        PutBits(w, c.timeOffset & static_cast<uint32_t>((uint64_t{1} << timeOffsetLength) - 1),
                timeOffsetLength);
      }
    }
  }
  return EndPayload(w);
}

}  // namespace

void UpdateClockTimestamp(const SpsRecord& sps, int64_t tickCount, ClockTimestamp* c) {
  // Negative tick counts are treated as 0, and the two lines below replace zero timing values by 1
  // to avoid division by zero.
  const uint64_t t = tickCount > 0 ? static_cast<uint64_t>(tickCount) : 0;
  const uint64_t unitsInTick = sps.numUnitsInTick ? sps.numUnitsInTick : 1;
  const uint64_t timeScale = sps.timeScale ? sps.timeScale : 1;
  c->clockTimestampFlag = 1;
  c->ctType = sps.frameMbsOnlyFlag ? 0 : 1;
  c->nuitFieldBasedFlag = 1;
  c->discontinuityFlag = 0;
  // Two ticks make a frame, so an odd tick is its second field and lies one tick after the frame's
  // time.
  c->timeOffset = (t & 1) ? static_cast<uint32_t>(unitsInTick) : 0;
  // Ticks per second in 1/256 steps. 60000 / 1001 gives 15344, while an exact 60 gives 15360 and
  // takes the other branch.
  const uint64_t rate = timeScale * 256 / unitsInTick;
  if (rate == 15344) {
    // 29.97 frames a second: frames 0 and 1 of every minute but each tenth are skipped.
    const uint64_t frame = t / 2, tens = frame / 17982, within = frame % 17982;
    uint64_t minute = 0, number = within;
    // The first minute of each ten has 1800 frames and the other nine 1798, 17982 in all. Frame
    // 1800 gives minute 1 and number 2, so the code goes from 00:00:59 frame 29 to 00:01:00 frame
    // 2.
    if (within >= 1800) {
      minute = (within - 1800) / 1798 + 1;
      number = (within - 1800) % 1798 + 2;
    }
    c->countingType = 4;
    // Set on the first frame after a skip, the one whose number is 2 in a minute that drops
    // frames.
    c->cntDroppedFlag = minute != 0 && number == 2;
    c->secondsValue = static_cast<uint8_t>(number / 30);
    c->nFrames = static_cast<uint8_t>(number % 30);
    c->minutesValue = static_cast<uint8_t>((10 * tens + minute) % 60);
    c->hoursValue = static_cast<uint8_t>((10 * tens + minute) / 60 % 24);
  } else {
    // With 1 unit in a tick and a time scale of 50, tick 175 is second 3, and the 25 ticks left
    // over make frame 12.
    const uint64_t seconds = unitsInTick * t / timeScale;
    c->countingType = 1;
    c->cntDroppedFlag = 0;
    c->hoursValue = static_cast<uint8_t>(seconds / 3600 % 24);
    c->minutesValue = static_cast<uint8_t>(seconds % 3600 / 60);
    c->secondsValue = static_cast<uint8_t>(seconds % 60);
    const uint64_t ticksPerSecond = timeScale / unitsInTick;
    c->nFrames = static_cast<uint8_t>(rate > 256 && ticksPerSecond ? t % ticksPerSecond / 2 : 0);
  }
}

// The writer is attached to a local buffer here, so the caller must attach it again before its
// next use. Present flags and the user data size are cleared even when the result is 0.
uint32_t WriteSei(BitstreamWriter* w, const SpsRecord& sps, uint8_t* out, uint32_t capacity,
                  int64_t tickCount, int picStruct, uint32_t flags, SeiRecord* sei) {
  uint8_t payload[kSmallPayload];
  uint32_t at = 0;
  bool fits = true, any = false;
  // Appends the message just composed. An empty or overflowed one is left out while the others go
  // on, but a message that does not fit into `out` clears `fits`, which stops later appends and
  // makes the whole result 0.
  auto small = [&](uint32_t type, uint32_t size) {
    if (size == 0 || w->overflow) return;
    fits = fits && AppendMessage(out, capacity, &at, type, payload, size);
    any = true;
  };
  // Without HRD parameters a sequence carries no buffering period.
  if ((flags & kSeiWriteBufferingPeriod) && DelayHrd(sps) != nullptr) {
    // H.264 requires a buffering period to be the first message of its SEI unit, so this step must
    // stay ahead of the others.
    BitWriterInit(w, payload, kSmallPayload);
    small(0, WriteBufferingPeriod(w, sps, sei));
  }
  BitWriterInit(w, payload, kSmallPayload);
  small(1, WritePictureTiming(w, sps, tickCount, picStruct, sei));
  if (sei->recoveryPointPresent) {
    BitWriterInit(w, payload, kSmallPayload);
    PutUe(w, sei->recoveryFrameCnt);
    PutFlag(w, sei->exactMatchFlag);
    PutFlag(w, sei->brokenLinkFlag);
    PutBits(w, sei->changingSliceGroupIdc, 2);
    small(6, EndPayload(w));
    sei->recoveryPointPresent = 0;
  }
  if (sei->userDataSize) {
    // Payload type 4 is registered user data and 5 unregistered.
    fits = fits && AppendMessage(out, capacity, &at, sei->userDataRegistered ? 4 : 5, sei->userData,
                                 sei->userDataSize);
    any = true;
    sei->userDataSize = 0;
  }
  if (!any || !fits) return 0;
  // The stop bit and its zeros fill one byte because every message ends on a byte boundary.
  // AppendMessage has kept room for it.
  out[at++] = 0x80;
  return at;
}

namespace {

// Overwrites `count` bits (at most 32) from bit `position` of `bytes` with `value`, the most significant
// first.
void OverwriteBits(uint8_t* bytes, uint64_t position, int count, uint32_t value) {
  // Works bit by bit because a field may start inside a byte, and the neighbouring bits must
  // survive. Position 13 is byte 1 with mask 0x04.
  for (int i = count - 1; i >= 0; --i, ++position) {
    const auto mask = static_cast<uint8_t>(0x80u >> (position & 7));
    uint8_t& byte = bytes[position >> 3];
    byte = ((value >> i) & 1) ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
  }
}

// A payloadType or payloadSize of an sei_message: a run of 0xFF and a last byte; false past the end.
bool ReadMessageNumber(const uint8_t* rbsp, uint32_t size, uint32_t* at, uint32_t* value) {
  *value = 0;
  // FF FF 5A reads as 255 + 255 + 90 = 600. A run that reaches the end of the data has no last
  // byte and fails.
  while (*at < size && rbsp[*at] == 0xFF) {
    *value += 255;
    ++*at;
  }
  if (*at >= size) return false;
  *value += rbsp[(*at)++];
  return true;
}

}  // namespace

// Strips the emulation prevention into a local copy, overwrites the two delays there and frames
// the result again. The field widths stay the same, so no other bit moves, but the unit's length
// can change because the new bytes may need more or fewer escapes. `out` may be `unit` itself,
// since nothing is read from `unit` once output begins.
size_t RewriteTimingDelays(const SpsRecord& sps, const uint8_t* unit, size_t length, uint32_t cpbRemovalDelay,
                           uint32_t dpbOutputDelay, uint8_t* out, size_t capacity) {
  constexpr size_t kFraming = 5;  // the start code and the header byte
  // WriteSei's RBSP of up to kSeiUnitBytes, which emulation prevention makes up to half as long again.
  constexpr size_t kLongestPayload = kSeiUnitBytes * 3 / 2 + 1;
  const HrdRecord* hrd = DelayHrd(sps);
  // The length tests come before unit[4] is read and keep the payload within `rbsp`, as stripping
  // never lengthens it. The low five bits of the header are the unit type, 6 for SEI.
  if (hrd == nullptr || length <= kFraming || length - kFraming > kLongestPayload || (unit[4] & 0x1F) != 6)
    return 0;
  uint8_t rbsp[kLongestPayload];
  const auto size =
      static_cast<uint32_t>(RemoveEmulationPrevention(unit + kFraming, length - kFraming, rbsp));
  uint32_t at = 0;
  // The last byte holds the rbsp_trailing_bits.
  while (at + 1 < size) {
    uint32_t type = 0, payloadSize = 0;
    // A successful read leaves `at` no greater than `size`, so the subtraction cannot wrap.
    if (!ReadMessageNumber(rbsp, size, &at, &type) || !ReadMessageNumber(rbsp, size, &at, &payloadSize) ||
        payloadSize > size - at) {
      return 0;
    }
    if (type != 1) {
      at += payloadSize;
      continue;
    }
    // pic_timing() opens with the two delays (D.1.3).
    const int cpbBits = hrd->cpbRemovalDelayLength, dpbBits = hrd->dpbOutputDelayLength;
    // Both delays must lie inside this message; otherwise the overwrite would run into the next
    // one.
    if (uint64_t{payloadSize} * 8 < static_cast<uint64_t>(cpbBits + dpbBits)) return 0;
    const auto field = [](uint32_t value, int bits) {
      return static_cast<uint32_t>(value & ((uint64_t{1} << bits) - 1));
    };
    // The delays wrap to their widths just as in WritePictureTiming.
    OverwriteBits(rbsp, uint64_t{at} * 8, cpbBits, field(cpbRemovalDelay, cpbBits));
    OverwriteBits(rbsp, uint64_t{at} * 8 + static_cast<uint64_t>(cpbBits), dpbBits,
                  field(dpbOutputDelay, dpbBits));
    // The first picture timing message ends the search. `size` still includes the trailing bits,
    // so they are framed again unchanged.
    return FrameNalUnit(unit[4], rbsp, size, out, capacity);
  }
  return 0;
}

}  // namespace tvh::reencode
