#include "reencode/bitstream/header_writers.h"

#include <bit>

#include "h264/scan_tables.h"

namespace tvh::reencode {

namespace {

void PutFlag(BitstreamWriter* w, uint32_t flag) {
  PutBit(w, flag ? 1 : 0);
}

// A present list: explicit values as delta_scale in zig-zag order, or a first delta that selects the
// default list (nextScale 0 at the first coefficient).
void WriteScalingLists(BitstreamWriter* w, const ScalingLists& s, int count) {
  for (int i = 0; i < count; ++i) {
    const bool isExplicit = s.explicitMask >> i & 1, isDefault = s.defaultMask >> i & 1;
    PutFlag(w, isExplicit || isDefault);
    if (isDefault) {
      PutSe(w, -8);
    } else if (isExplicit) {
      const int size = i < 6 ? 16 : 64;
      const uint8_t* values = i < 6 ? s.list4x4[i] : s.list8x8[i - 6];
      const uint8_t* scan = size == 16 ? h264::kZigzag4x4 : h264::kZigzag8x8;
      int last = 8;
      for (int j = 0; j < size; ++j) {
        int delta = values[scan[j]] - last;
        if (delta > 127) delta -= 256;
        if (delta < -128) delta += 256;
        PutSe(w, delta);
        last = values[scan[j]];
      }
    }
  }
}

void WriteHrd(BitstreamWriter* w, const HrdRecord& hrd) {
  PutUe(w, hrd.cpbCount - 1u);
  PutBits(w, hrd.bitRateScale, 4);
  PutBits(w, hrd.cpbSizeScale, 4);
  for (int i = 0; i < hrd.cpbCount; ++i) {
    PutUe(w, hrd.bitRateValue[i] - 1);
    PutUe(w, hrd.cpbSizeValue[i] - 1);
    PutFlag(w, hrd.cbrFlag[i]);
  }
  PutBits(w, hrd.initialCpbRemovalDelayLength - 1u, 5);
  PutBits(w, hrd.cpbRemovalDelayLength - 1u, 5);
  PutBits(w, hrd.dpbOutputDelayLength - 1u, 5);
  PutBits(w, hrd.timeOffsetLength, 5);
}

void WriteVui(BitstreamWriter* w, const SpsRecord& s) {
  PutFlag(w, s.aspectRatioInfoPresentFlag);
  if (s.aspectRatioInfoPresentFlag) {
    PutBits(w, s.aspectRatioIdc, 8);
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
  if (HasHighProfileFields(s.profileIdc)) {
    PutUe(w, s.chromaFormatIdc);
    if (s.chromaFormatIdc == 3) PutFlag(w, s.separateColourPlaneFlag);
    PutUe(w, s.bitDepthLuma - 8u);
    PutUe(w, s.bitDepthChroma - 8u);
    PutFlag(w, s.qpprimeYZeroTransformBypassFlag);
    PutFlag(w, s.scaling.matrixPresent);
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
  PutUe(w, s.frameHeightMbs / (2u - s.frameMbsOnlyFlag) - 1u);
  PutFlag(w, s.frameMbsOnlyFlag);
  if (!s.frameMbsOnlyFlag) PutFlag(w, s.mbAdaptiveFrameFieldFlag);
  PutFlag(w, s.direct8x8InferenceFlag);
  PutFlag(w, s.frameCroppingFlag);
  if (s.frameCroppingFlag) {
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

bool WritePps(BitstreamWriter* w, bool highProfile, int chromaFormatIdc, const PpsRecord& p) {
  if (!p.writePending) return true;
  if (p.sliceGroupCount > 1 && p.sliceGroupMapType == 7) return false;
  PutUe(w, p.picParameterSetId);
  PutUe(w, p.seqParameterSetId);
  PutFlag(w, p.entropyCodingModeFlag);
  PutFlag(w, p.bottomFieldPicOrderInFramePresentFlag);
  PutUe(w, p.sliceGroupCount - 1u);
  if (p.sliceGroupCount > 1) {
    const int mapType = p.sliceGroupMapType - 1;
    PutUe(w, mapType);
    if (mapType == 0) {
      for (int i = 0; i < p.sliceGroupCount; ++i) PutUe(w, p.runLengthOrTopLeft[i] - 1);
    } else if (mapType == 2) {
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
  PutSe(w, p.picInitQp - 26);
  PutSe(w, p.picInitQs - 26);
  PutSe(w, p.chromaQpIndexOffset);
  PutFlag(w, p.deblockingFilterControlPresentFlag);
  PutFlag(w, p.constrainedIntraPredFlag);
  PutFlag(w, p.redundantPicCntPresentFlag);
  if (highProfile) {
    PutFlag(w, p.transform8x8ModeFlag);
    PutFlag(w, p.scaling.matrixPresent);
    if (p.scaling.matrixPresent) {
      WriteScalingLists(w, p.scaling, 6 + (chromaFormatIdc == 3 ? 6 : 2) * p.transform8x8ModeFlag);
    }
    PutSe(w, p.secondChromaQpIndexOffset);
  }
  return true;
}

namespace {

void WriteListModification(BitstreamWriter* w, const ListModification* commands) {
  PutFlag(w, commands != nullptr);
  if (!commands) return;
  for (int i = 0; i < kMaxListCommands; ++i) {
    PutUe(w, commands[i].idc);
    if (commands[i].idc == 3) return;
    PutUe(w, commands[i].value);
  }
}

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
    if (c.operation == 1 || c.operation == 3) PutUe(w, c.value - 1);
    if (c.operation == 2 || c.operation == 4) PutUe(w, c.value);
    if (c.operation == 3 || c.operation == 6) PutUe(w, c.longTermFrameIdx);
  }
}

}  // namespace

void WriteSliceHeader(BitstreamWriter* w, const SpsRecord& sps, const PpsRecord& pps, bool idr, int nalRefIdc,
                      SliceHeaderRecord* s) {
  PutUe(w, s->firstMb / (1u + s->mbaffFrameFlag));
  constexpr uint8_t kSliceTypes[6] = {2, 0, 1, 0, 4, 3};  // by kind: I, P, B, -, SI, SP
  PutUe(w, kSliceTypes[s->kind] + (s->sliceTypeAll ? 5u : 0u));
  PutUe(w, s->picParameterSetId);
  PutBits(w, s->frameNum, sps.log2MaxFrameNum);
  if (!sps.frameMbsOnlyFlag) {
    PutFlag(w, s->fieldParity != 0);
    if (s->fieldParity) PutFlag(w, s->fieldParity == 2);
  }
  if (idr) PutUe(w, s->idrPicId);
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
    if (s->numRefIdxActiveOverrideFlag) {
      PutUe(w, s->numRefIdxL0Active - 1u);
      if (s->kind == kSliceB) PutUe(w, s->numRefIdxL1Active - 1u);
    }
    WriteListModification(w, s->listModification[0]);
    if (s->kind == kSliceB) WriteListModification(w, s->listModification[1]);
  }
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
  if (nalRefIdc != 0) WriteMarking(w, idr, *s);
  if (pps.entropyCodingModeFlag && inter) PutUe(w, s->cabacInitIdc);
  PutSe(w, s->sliceQp - pps.picInitQp);
  if (s->kind == kSliceSp || s->kind == kSliceSi) {
    if (s->kind == kSliceSp) PutFlag(w, s->spForSwitchFlag);
    PutSe(w, s->sliceQs - pps.picInitQs);
  }
  if (pps.deblockingFilterControlPresentFlag) {
    PutUe(w, s->disableDeblockingFilterIdc);
    if (s->disableDeblockingFilterIdc != 1) {
      PutSe(w, s->filterOffsetA / 2);
      PutSe(w, s->filterOffsetB / 2);
    }
  }
  if (pps.sliceGroupCount > 1 && pps.sliceGroupMapType >= 4 && pps.sliceGroupMapType <= 6) {
    const uint32_t mapUnits = uint32_t{sps.widthMbs} * (sps.frameHeightMbs / (2 - sps.frameMbsOnlyFlag));
    const uint32_t maxCycle = (mapUnits + pps.sliceGroupChangeRate - 1) / pps.sliceGroupChangeRate;
    const int bits = std::bit_width(maxCycle);
    if (bits) PutBits(w, s->sliceGroupChangeCycle, bits);
  }
}

}  // namespace tvh::reencode
