/*
 * Reads sequence and picture parameter sets bit by bit into flat records, compares two records
 * field by field, and derives scaling weights from an SPS and PPS pair. Nothing is kept between
 * calls: the state is the reader's position and the record being filled. An SPS has to be parsed
 * before its PPS, because the PPS syntax depends on the profile and chroma format. Scaling lists
 * are stored as sent, with masks that tell explicit, default and absent ones apart;
 * ResolveScalingLists fills the gaps later, when both sets are at hand.
 */
#include "reencode/bitstream/parameter_sets.h"

#include <cstring>

#include "h264/scaling_tables.h"
#include "h264/scan_tables.h"

namespace tvh::reencode {

namespace {

// Reads ue(v) and checks it against an upper bound.
bool ReadUeMax(BitReader* r, uint32_t max, uint32_t* value) {
  *value = ReadUe(r);
  // The number read is in *value even on failure, so a record field passed in directly can hold an
  // out-of-range number after a refusal.
  return *value <= max;
}

// Signed counterpart of ReadUeMax for se(v); both bounds are inclusive.
bool ReadSeRange(BitReader* r, int32_t min, int32_t max, int32_t* value) {
  *value = ReadSe(r);
  return *value >= min && *value <= max;
}

// Entries in a list: 16 for the 4x4 lists 0 to 5, 64 for the 8x8 lists from 6 on.
int ListSize(int list) {
  return list < 6 ? 16 : 64;
}
// The 8x8 arrays are numbered from 0, so list 7 is list8x8[1].
uint8_t* ListData(ScalingLists* s, int list) {
  return list < 6 ? s->list4x4[list] : s->list8x8[list - 6];
}
const uint8_t* ListData(const ScalingLists& s, int list) {
  return list < 6 ? s.list4x4[list] : s.list8x8[list - 6];
}

// scaling_list() of clause 7.3.2.1.1.1 for list i, after its present flag.
bool ParseScalingList(BitReader* r, int list, ScalingLists* s) {
  const int size = ListSize(list);
  // The values are coded in zigzag order and stored in raster order, so scan[j] is the raster
  // position of the j-th coded value.
  const uint8_t* scan = size == 16 ? h264::kZigzag4x4 : h264::kZigzag8x8;
  uint8_t* values = ListData(s, list);
  // Prediction starts from 8, so a first delta of 8 gives the flat weight 16.
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      int32_t delta;
      if (!ReadSeRange(r, -128, 127, &delta)) return false;
      // The sum wraps modulo 256: last 250 with delta 10 gives 4. Adding 256 keeps the dividend
      // positive, as delta goes down to -128, so the result lies in 0 to 255.
      next = (last + delta + 256) % 256;
      // A zero as the very first value (delta -8) selects the default list. No values are stored
      // then; only the mask bit records the choice, and CopyDefault supplies the numbers later.
      if (j == 0 && next == 0) {
        s->defaultMask |= 1u << list;
        return true;
      }
    }
    // A zero after the first position ends the coded deltas: next stays 0, nothing more is read,
    // and the last weight fills the rest. Coded weights 6, 13 and then 0 give 6, 13, 13, 13 and so
    // on. A stored weight is therefore at least 1.
    values[scan[j]] = static_cast<uint8_t>(next == 0 ? last : next);
    last = values[scan[j]];
  }
  // The masks are only ever added to, which relies on the caller having reset the record before
  // parsing.
  s->explicitMask |= 1u << list;
  return true;
}

// A list whose present flag is 0 gets a bit in neither mask, which is how an absent list is
// recognised when the weights are resolved.
bool ParseScalingLists(BitReader* r, int count, ScalingLists* s) {
  for (int i = 0; i < count; ++i) {
    if (ReadBit(r) && !ParseScalingList(r, i, s)) return false;
  }
  return true;
}

bool ParseHrd(BitReader* r, HrdRecord* hrd) {
  uint32_t count;
  // The bound keeps the loop below inside the kMaxCpbCount entries of the arrays.
  if (!ReadUeMax(r, kMaxCpbCount - 1, &count)) return false;
  hrd->cpbCount = static_cast<uint8_t>(count + 1);
  hrd->bitRateScale = static_cast<uint8_t>(ReadBits(r, 4));
  hrd->cpbSizeScale = static_cast<uint8_t>(ReadBits(r, 4));
  for (int i = 0; i < hrd->cpbCount; ++i) {
    uint32_t bitRate, cpbSize;
    // The largest accepted value is UINT32_MAX - 1, so that adding 1 below cannot wrap to 0.
    if (!ReadUeMax(r, UINT32_MAX - 1, &bitRate) || !ReadUeMax(r, UINT32_MAX - 1, &cpbSize)) return false;
    hrd->bitRateValue[i] = bitRate + 1;
    hrd->cpbSizeValue[i] = cpbSize + 1;
    hrd->cbrFlag[i] = static_cast<uint8_t>(ReadBit(r));
  }
  // The three delay lengths are coded minus 1 and become 1 to 32 bits; the time offset length is
  // coded as is and may be 0.
  hrd->initialCpbRemovalDelayLength = static_cast<uint8_t>(ReadBits(r, 5) + 1);
  hrd->cpbRemovalDelayLength = static_cast<uint8_t>(ReadBits(r, 5) + 1);
  hrd->dpbOutputDelayLength = static_cast<uint8_t>(ReadBits(r, 5) + 1);
  hrd->timeOffsetLength = static_cast<uint8_t>(ReadBits(r, 5));
  return true;
}

// Fields behind a present flag of 0 keep the defaults of SpsRecord. The exception is the timing,
// which ParseSps may have preset from the frame height.
bool ParseVui(BitReader* r, SpsRecord* s) {
  s->aspectRatioInfoPresentFlag = static_cast<uint8_t>(ReadBit(r));
  if (s->aspectRatioInfoPresentFlag) {
    s->aspectRatioIdc = static_cast<uint8_t>(ReadBits(r, 8));
    // 255 is Extended_SAR: the sample aspect ratio follows as an explicit width and height instead
    // of a table index.
    if (s->aspectRatioIdc == 255) {
      s->sarWidth = static_cast<uint16_t>(ReadBits(r, 16));
      s->sarHeight = static_cast<uint16_t>(ReadBits(r, 16));
    }
  }
  s->overscanInfoPresentFlag = static_cast<uint8_t>(ReadBit(r));
  if (s->overscanInfoPresentFlag) s->overscanAppropriateFlag = static_cast<uint8_t>(ReadBit(r));
  s->videoSignalTypePresentFlag = static_cast<uint8_t>(ReadBit(r));
  if (s->videoSignalTypePresentFlag) {
    s->videoFormat = static_cast<uint8_t>(ReadBits(r, 3));
    s->videoFullRangeFlag = static_cast<uint8_t>(ReadBit(r));
    s->colourDescriptionPresentFlag = static_cast<uint8_t>(ReadBit(r));
    if (s->colourDescriptionPresentFlag) {
      s->colourPrimaries = static_cast<uint8_t>(ReadBits(r, 8));
      s->transferCharacteristics = static_cast<uint8_t>(ReadBits(r, 8));
      s->matrixCoefficients = static_cast<uint8_t>(ReadBits(r, 8));
    }
  }
  s->chromaLocInfoPresentFlag = static_cast<uint8_t>(ReadBit(r));
  if (s->chromaLocInfoPresentFlag) {
    uint32_t top, bottom;
    if (!ReadUeMax(r, 5, &top) || !ReadUeMax(r, 5, &bottom)) return false;
    s->chromaSampleLocTypeTopField = static_cast<uint8_t>(top);
    s->chromaSampleLocTypeBottomField = static_cast<uint8_t>(bottom);
  }
  s->timingInfoPresentFlag = static_cast<uint8_t>(ReadBit(r));
  if (s->timingInfoPresentFlag) {
    s->numUnitsInTick = ReadBits(r, 32);
    s->timeScale = ReadBits(r, 32);
    s->fixedFrameRateFlag = static_cast<uint8_t>(ReadBit(r));
    // Both shall be greater than 0 (E.2.1); picture timing divides by them.
    if (s->numUnitsInTick == 0 || s->timeScale == 0) return false;
  }
  s->nalHrdParametersPresentFlag = static_cast<uint8_t>(ReadBit(r));
  if (s->nalHrdParametersPresentFlag && !ParseHrd(r, &s->nalHrd)) return false;
  s->vclHrdParametersPresentFlag = static_cast<uint8_t>(ReadBit(r));
  if (s->vclHrdParametersPresentFlag && !ParseHrd(r, &s->vclHrd)) return false;
  // low_delay_hrd_flag is coded once for both HRDs and is in the stream only if at least one of
  // them is; reading it otherwise would shift all later fields by a bit.
  if (s->nalHrdParametersPresentFlag || s->vclHrdParametersPresentFlag) {
    s->lowDelayHrdFlag = static_cast<uint8_t>(ReadBit(r));
  }
  s->picStructPresentFlag = static_cast<uint8_t>(ReadBit(r));
  s->bitstreamRestrictionFlag = static_cast<uint8_t>(ReadBit(r));
  if (s->bitstreamRestrictionFlag) {
    s->motionVectorsOverPicBoundariesFlag = static_cast<uint8_t>(ReadBit(r));
    uint32_t bytesDenom, bitsDenom, mvHorizontal, mvVertical, reorder, buffering;
    // Reordering needs buffered frames, so a reorder depth above the buffer size is refused as
    // well.
    if (!ReadUeMax(r, 16, &bytesDenom) || !ReadUeMax(r, 16, &bitsDenom) || !ReadUeMax(r, 16, &mvHorizontal) ||
        !ReadUeMax(r, 16, &mvVertical) || !ReadUeMax(r, kMaxRefFrames, &reorder) ||
        !ReadUeMax(r, kMaxRefFrames, &buffering) || reorder > buffering) {
      return false;
    }
    s->maxBytesPerPicDenom = static_cast<uint8_t>(bytesDenom);
    s->maxBitsPerMbDenom = static_cast<uint8_t>(bitsDenom);
    s->log2MaxMvLengthHorizontal = static_cast<uint8_t>(mvHorizontal);
    s->log2MaxMvLengthVertical = static_cast<uint8_t>(mvVertical);
    s->maxNumReorderFrames = static_cast<uint16_t>(reorder);
    s->maxDecFrameBuffering = static_cast<uint16_t>(buffering);
  }
  return true;
}

// Frame cropping (clause 7.4.2.1.1): offsets in crop units, the cropped picture at least one unit.
bool ParseCropping(BitReader* r, SpsRecord* s) {
  // Crop offsets count chroma samples horizontally and, for 4:2:0, vertically too. Interlaced
  // coding doubles the vertical unit, so that both fields lose the same lines. A 4:2:0 frame of 68
  // macroblock rows has 1088 lines; with frame_mbs_only_flag 1 the unit is 2, and a bottom offset
  // of 4 crops 8 lines to leave 1080.
  const uint32_t unitX = (s->chromaFormatIdc == 1 || s->chromaFormatIdc == 2) ? 2 : 1;
  const uint32_t unitY = (s->chromaFormatIdc == 1 ? 2 : 1) * (2 - s->frameMbsOnlyFlag);
  uint32_t offsets[4];
  for (uint32_t& offset : offsets) offset = ReadUe(r);
  // The sums are formed in 64 bits because two large ue(v) values could wrap in 32 bits and pass
  // the check.
  const uint64_t horizontal = (static_cast<uint64_t>(offsets[0]) + offsets[1]) * unitX;
  const uint64_t vertical = (static_cast<uint64_t>(offsets[2]) + offsets[3]) * unitY;
  // This check has to come before the narrowing below. It bounds each crop by 16 × kMaxSideMbs =
  // 16,880 samples, which fits 16 bits. It also needs widthMbs, frameHeightMbs and
  // frameMbsOnlyFlag to be set already.
  if (horizontal >= 16u * s->widthMbs || vertical >= 16u * s->frameHeightMbs) return false;
  s->cropLeft = static_cast<uint16_t>(offsets[0] * unitX);
  s->cropRight = static_cast<uint16_t>(offsets[1] * unitX);
  s->cropTop = static_cast<uint16_t>(offsets[2] * unitY);
  s->cropBottom = static_cast<uint16_t>(offsets[3] * unitY);
  return true;
}

bool ParsePicOrderCount(BitReader* r, SpsRecord* s) {
  uint32_t value;
  if (!ReadUeMax(r, 2, &value)) return false;
  s->picOrderCntType = static_cast<uint8_t>(value);
  if (s->picOrderCntType == 0) {
    // log2_max_pic_order_cnt_lsb_minus4 is at most 12, so the stored width is 4 to 16 bits.
    if (!ReadUeMax(r, 12, &value)) return false;
    s->log2MaxPicOrderCntLsb = static_cast<uint8_t>(value + 4);
  } else if (s->picOrderCntType == 1) {
    constexpr int32_t kMax = INT32_MAX;
    s->deltaPicOrderAlwaysZeroFlag = static_cast<uint8_t>(ReadBit(r));
    // The lower bound is -INT32_MAX, which shuts out INT32_MIN; kMaxPocCycle is the size of
    // offsetForRefFrame.
    if (!ReadSeRange(r, -kMax, kMax, &s->offsetForNonRefPic) ||
        !ReadSeRange(r, -kMax, kMax, &s->offsetForTopToBottomField) || !ReadUeMax(r, kMaxPocCycle, &value)) {
      return false;
    }
    s->numRefFramesInPicOrderCntCycle = static_cast<uint8_t>(value);
    for (int i = 0; i < s->numRefFramesInPicOrderCntCycle; ++i) s->offsetForRefFrame[i] = ReadSe(r);
  }
  return true;
}

}  // namespace

// The NAL HRD is asked first, then the VCL HRD. A length of 0 from either is a valid answer and is
// returned, not replaced by 24.
int TimeOffsetLength(const SpsRecord& sps) {
  if (sps.nalHrdParametersPresentFlag) return sps.nalHrd.timeOffsetLength;
  if (sps.vclHrdParametersPresentFlag) return sps.vclHrd.timeOffsetLength;
  return 24;
}

bool HasHighProfileFields(int profileIdc) {
  switch (profileIdc) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
      return true;
    default:
      return false;
  }
}

bool ParseSps(BitReader* r, SpsRecord* s) {
  // writePending belongs to the record's user, not to the coded unit, so it is carried over the
  // reset. The rest of the old content is gone before the first check, also when the unit is then
  // refused.
  const uint8_t writePending = s->writePending;
  *s = SpsRecord{};
  s->writePending = writePending;
  s->profileIdc = static_cast<uint8_t>(ReadBits(r, 8));
  s->constraintFlags = static_cast<uint8_t>(ReadBits(r, 8));
  s->levelIdc = static_cast<uint8_t>(ReadBits(r, 8));
  uint32_t value;
  if (!ReadUeMax(r, kMaxSpsId, &value)) return false;
  s->seqParameterSetId = static_cast<uint8_t>(value);

  // For the other profiles these fields are not coded, and the record's defaults stand: 4:2:0, 8
  // bits, no matrix.
  if (HasHighProfileFields(s->profileIdc)) {
    if (!ReadUeMax(r, 3, &value)) return false;
    s->chromaFormatIdc = static_cast<uint8_t>(value);
    if (s->chromaFormatIdc == 3) s->separateColourPlaneFlag = static_cast<uint8_t>(ReadBit(r));
    uint32_t lumaDepth, chromaDepth;
    if (!ReadUeMax(r, 6, &lumaDepth) || !ReadUeMax(r, 6, &chromaDepth)) return false;
    s->bitDepthLuma = static_cast<uint8_t>(lumaDepth + 8);
    s->bitDepthChroma = static_cast<uint8_t>(chromaDepth + 8);
    s->qpprimeYZeroTransformBypassFlag = static_cast<uint8_t>(ReadBit(r));
    s->scaling.matrixPresent = static_cast<uint8_t>(ReadBit(r));
    // Lists 8 to 11 are coded only for 4:4:4, hence 12 flags there and 8 otherwise.
    if (s->scaling.matrixPresent && !ParseScalingLists(r, s->chromaFormatIdc == 3 ? 12 : 8, &s->scaling)) {
      return false;
    }
  }

  if (!ReadUeMax(r, 12, &value)) return false;
  s->log2MaxFrameNum = static_cast<uint8_t>(value + 4);
  if (!ParsePicOrderCount(r, s)) return false;
  if (!ReadUeMax(r, kMaxRefFrames, &value)) return false;
  s->maxNumRefFrames = static_cast<uint8_t>(value);
  s->gapsInFrameNumValueAllowedFlag = static_cast<uint8_t>(ReadBit(r));
  uint32_t width, heightMapUnits;
  if (!ReadUeMax(r, kMaxSideMbs - 1, &width) || !ReadUeMax(r, kMaxSideMbs - 1, &heightMapUnits)) return false;
  s->frameMbsOnlyFlag = static_cast<uint8_t>(ReadBit(r));
  s->widthMbs = static_cast<uint16_t>(width + 1);
  // With frame_mbs_only_flag 0 a map unit covers two macroblock rows of the frame: 18 units make
  // 36 rows, 576 lines. The product is at most 2,110, so it fits 16 bits before the next check
  // tests it.
  s->frameHeightMbs = static_cast<uint16_t>((heightMapUnits + 1) * (2 - s->frameMbsOnlyFlag));
  // Both tests are needed: a frame of 1055 by 1055 macroblocks passes the side limits but has
  // 1,113,025 macroblocks.
  if (s->frameHeightMbs > kMaxSideMbs || uint32_t{s->widthMbs} * s->frameHeightMbs > kMaxFrameMbs)
    return false;
  if (!s->frameMbsOnlyFlag) s->mbAdaptiveFrameFieldFlag = static_cast<uint8_t>(ReadBit(r));
  s->direct8x8InferenceFlag = static_cast<uint8_t>(ReadBit(r));
  // Frames of field macroblocks need the 8x8 inference (clause 7.4.2.1.1).
  if (!s->frameMbsOnlyFlag && !s->direct8x8InferenceFlag) return false;
  s->frameCroppingFlag = static_cast<uint8_t>(ReadBit(r));
  if (s->frameCroppingFlag && !ParseCropping(r, s)) return false;

  // Heights of 288, 576, 1152, 1536 and 2304 lines preset 50 fields a second, 25 frames, in place
  // of the record's 60000/1001. This must stay ahead of ParseVui, whose coded timing then
  // overrides the preset. timingInfoPresentFlag stays 0, so a reader can still tell a preset from
  // coded values.
  switch (s->frameHeightMbs) {
    case 18:
    case 36:
    case 72:
    case 96:
    case 144:
      s->numUnitsInTick = 1;
      s->timeScale = 50;
      break;
    default:
      break;
  }
  s->vuiParametersPresentFlag = static_cast<uint8_t>(ReadBit(r));
  if (s->vuiParametersPresentFlag && !ParseVui(r, s)) return false;
  // Most reads above have no check of their own; the reader's status at the end decides whether
  // the unit was complete.
  return BitReaderOk(r);
}

bool ParsePps(BitReader* r, int profileIdc, int chromaFormatIdc, PpsRecord* p) {
  // Kept across the reset as in ParseSps. The reset also clears present, which is set again only
  // on the last step, so a refused unit leaves it at 0.
  const uint8_t writePending = p->writePending;
  *p = PpsRecord{};
  p->writePending = writePending;
  uint32_t value;
  if (!ReadUeMax(r, kMaxPpsId, &value)) return false;
  p->picParameterSetId = static_cast<uint8_t>(value);
  if (!ReadUeMax(r, kMaxSpsId, &value)) return false;
  p->seqParameterSetId = static_cast<uint8_t>(value);
  p->entropyCodingModeFlag = static_cast<uint8_t>(ReadBit(r));
  p->bottomFieldPicOrderInFramePresentFlag = static_cast<uint8_t>(ReadBit(r));
  if (!ReadUeMax(r, 7, &value)) return false;
  p->sliceGroupCount = static_cast<uint8_t>(value + 1);
  if (p->sliceGroupCount > 1) {
    if (!ReadUeMax(r, 6, &value)) return false;
    p->sliceGroupMapType = static_cast<uint8_t>(value + 1);
    // The switch uses the coded map type, one less than the stored sliceGroupMapType. The cases
    // may overwrite value, since the branch has been chosen by then.
    switch (value) {
      case 0:
        for (int i = 0; i < p->sliceGroupCount; ++i) {
          if (!ReadUeMax(r, kMaxFrameMbs - 1, &value)) return false;
          p->runLengthOrTopLeft[i] = value + 1;
        }
        break;
      case 2:
        // Map type 2 codes a rectangle for each group but the last, which takes the macroblocks
        // left over.
        for (int i = 0; i + 1 < p->sliceGroupCount; ++i) {
          if (!ReadUeMax(r, kMaxFrameMbs - 1, &p->runLengthOrTopLeft[i]) ||
              !ReadUeMax(r, kMaxFrameMbs - 1, &p->bottomRight[i]) ||
              p->runLengthOrTopLeft[i] > p->bottomRight[i]) {
            return false;
          }
        }
        break;
      case 3:
      case 4:
      case 5:
        p->sliceGroupChangeDirectionFlag = static_cast<uint8_t>(ReadBit(r));
        if (!ReadUeMax(r, kMaxFrameMbs - 1, &value)) return false;
        p->sliceGroupChangeRate = value + 1;
        break;
      case 6: {
        if (!ReadUeMax(r, kMaxFrameMbs - 1, &value)) return false;
        p->picSizeInMapUnits = value + 1;
        // Ceil(Log2(groups)) bits for each id: 3 groups take 2 bits, which can also code the id 3,
        // so the loop checks the range. The ids must be read although they are dropped, because
        // the fields after them follow directly.
        const int bits = p->sliceGroupCount > 4 ? 3 : p->sliceGroupCount > 2 ? 2 : 1;
        for (uint32_t i = 0; i < p->picSizeInMapUnits; ++i) {
          if (ReadBits(r, bits) >= p->sliceGroupCount) return false;
        }
        break;
      }
      default:
        break;
    }
  }
  uint32_t l0, l1;
  if (!ReadUeMax(r, 31, &l0) || !ReadUeMax(r, 31, &l1)) return false;
  p->numRefIdxL0DefaultActive = static_cast<uint8_t>(l0 + 1);
  p->numRefIdxL1DefaultActive = static_cast<uint8_t>(l1 + 1);
  p->weightedPredFlag = static_cast<uint8_t>(ReadBit(r));
  p->weightedBipredIdc = static_cast<uint8_t>(ReadBits(r, 2));
  // Two bits can code 3, which is not a valid mode.
  if (p->weightedBipredIdc > 2) return false;
  int32_t qp, qs, chromaOffset;
  // pic_init_qp_minus26 goes down to -(26 + QpBdOffsetY), checked against the SPS with the slice QP.
  if (!ReadSeRange(r, -26 - 36, 25, &qp) || !ReadSeRange(r, -26, 25, &qs) ||
      !ReadSeRange(r, -12, 12, &chromaOffset)) {
    return false;
  }
  p->picInitQp = static_cast<int8_t>(qp + 26);
  p->picInitQs = static_cast<int8_t>(qs + 26);
  // The second offset is coded only in the optional tail below; without it, Cr uses the same
  // offset as Cb.
  p->chromaQpIndexOffset = p->secondChromaQpIndexOffset = static_cast<int8_t>(chromaOffset);
  p->deblockingFilterControlPresentFlag = static_cast<uint8_t>(ReadBit(r));
  p->constrainedIntraPredFlag = static_cast<uint8_t>(ReadBit(r));
  p->redundantPicCntPresentFlag = static_cast<uint8_t>(ReadBit(r));
  // The tail has no flag of its own. Its presence shows only in payload data remaining before the
  // trailing bits, and it is looked for only in profiles that can carry it.
  if ((profileIdc >= 100 || HasHighProfileFields(profileIdc)) && MoreRbspData(r)) {
    p->transform8x8ModeFlag = static_cast<uint8_t>(ReadBit(r));
    p->scaling.matrixPresent = static_cast<uint8_t>(ReadBit(r));
    // 8x8 lists are coded only with the 8x8 transform: 6 flags without it, 8 with it, and 12 with
    // it in 4:4:4.
    const int count = 6 + (chromaFormatIdc == 3 ? 6 : 2) * p->transform8x8ModeFlag;
    if (p->scaling.matrixPresent && !ParseScalingLists(r, count, &p->scaling)) return false;
    if (!ReadSeRange(r, -12, 12, &chromaOffset)) return false;
    p->secondChromaQpIndexOffset = static_cast<int8_t>(chromaOffset);
  }
  if (!BitReaderOk(r)) return false;
  p->present = 1;
  return true;
}

namespace {

bool SameLists(const ScalingLists& a, const ScalingLists& b) {
  if (a.matrixPresent != b.matrixPresent || a.explicitMask != b.explicitMask ||
      a.defaultMask != b.defaultMask) {
    return false;
  }
  for (int i = 0; i < kScalingListCount; ++i) {
    // With the masks already equal, a's mask speaks for both. Only explicit lists have stored
    // values to compare; default and absent ones are settled by the masks.
    if ((a.explicitMask >> i & 1) && std::memcmp(ListData(a, i), ListData(b, i), ListSize(i)) != 0)
      return false;
  }
  return true;
}

}  // namespace

int CompareSps(const SpsRecord& a, const SpsRecord& b) {
  if (&a == &b) return 0;
  bool same = a.chromaFormatIdc == b.chromaFormatIdc && a.levelIdc == b.levelIdc &&
              a.profileIdc == b.profileIdc && a.bitDepthLuma == b.bitDepthLuma &&
              a.bitDepthChroma == b.bitDepthChroma &&
              a.qpprimeYZeroTransformBypassFlag == b.qpprimeYZeroTransformBypassFlag &&
              a.separateColourPlaneFlag == b.separateColourPlaneFlag && SameLists(a.scaling, b.scaling) &&
              a.log2MaxFrameNum == b.log2MaxFrameNum && a.picOrderCntType == b.picOrderCntType;
  // Fields that only one picture order count type codes are compared only under that type. The
  // memcmp covers the entries in use: a cycle of 3 compares 12 bytes.
  if (same && a.picOrderCntType == 1) {
    same = a.deltaPicOrderAlwaysZeroFlag == b.deltaPicOrderAlwaysZeroFlag &&
           a.offsetForNonRefPic == b.offsetForNonRefPic &&
           a.offsetForTopToBottomField == b.offsetForTopToBottomField &&
           a.numRefFramesInPicOrderCntCycle == b.numRefFramesInPicOrderCntCycle &&
           std::memcmp(a.offsetForRefFrame, b.offsetForRefFrame,
                       sizeof(int32_t) * a.numRefFramesInPicOrderCntCycle) == 0;
  }
  if (same && a.picOrderCntType == 0) same = a.log2MaxPicOrderCntLsb == b.log2MaxPicOrderCntLsb;
  // mbAdaptiveFrameFieldFlag counts only where field macroblocks are possible, as it is not coded
  // otherwise.
  same = same && a.maxNumRefFrames == b.maxNumRefFrames &&
         a.gapsInFrameNumValueAllowedFlag == b.gapsInFrameNumValueAllowedFlag && a.widthMbs == b.widthMbs &&
         a.frameHeightMbs == b.frameHeightMbs && a.frameMbsOnlyFlag == b.frameMbsOnlyFlag &&
         (a.frameMbsOnlyFlag || a.mbAdaptiveFrameFieldFlag == b.mbAdaptiveFrameFieldFlag) &&
         a.direct8x8InferenceFlag == b.direct8x8InferenceFlag && a.frameCroppingFlag == b.frameCroppingFlag;
  return same ? 0 : 1;
}

// The PPS's own id, writePending and present play no part, but the id of the SPS it refers to
// does.
int ComparePps(const PpsRecord& a, const PpsRecord& b) {
  if (&a == &b) return 0;
  const bool same =
      a.seqParameterSetId == b.seqParameterSetId && a.entropyCodingModeFlag == b.entropyCodingModeFlag &&
      a.bottomFieldPicOrderInFramePresentFlag == b.bottomFieldPicOrderInFramePresentFlag &&
      a.sliceGroupCount == b.sliceGroupCount && a.sliceGroupMapType == b.sliceGroupMapType &&
      a.sliceGroupChangeDirectionFlag == b.sliceGroupChangeDirectionFlag &&
      a.sliceGroupChangeRate == b.sliceGroupChangeRate &&
      a.numRefIdxL0DefaultActive == b.numRefIdxL0DefaultActive &&
      a.numRefIdxL1DefaultActive == b.numRefIdxL1DefaultActive && a.weightedPredFlag == b.weightedPredFlag &&
      a.weightedBipredIdc == b.weightedBipredIdc && a.picInitQp == b.picInitQp &&
      a.picInitQs == b.picInitQs && a.chromaQpIndexOffset == b.chromaQpIndexOffset &&
      a.secondChromaQpIndexOffset == b.secondChromaQpIndexOffset &&
      a.deblockingFilterControlPresentFlag == b.deblockingFilterControlPresentFlag &&
      a.constrainedIntraPredFlag == b.constrainedIntraPredFlag &&
      a.redundantPicCntPresentFlag == b.redundantPicCntPresentFlag &&
      a.transform8x8ModeFlag == b.transform8x8ModeFlag && SameLists(a.scaling, b.scaling);
  return same ? 0 : 1;
}

namespace {

void CopyDefault(int list, uint8_t* out) {
  // Lists 0 to 2 are intra and 3 to 5 inter, while the 8x8 lists alternate: 6, 8 and 10 are intra,
  // 7, 9 and 11 inter. The default tables are in zigzag order and are put into raster order here,
  // like coded lists.
  const uint8_t* values = list < 6 ? (list < 3 ? h264::kDefault4x4Intra : h264::kDefault4x4Inter)
                                   : ((list - 6) % 2 == 0 ? h264::kDefault8x8Intra : h264::kDefault8x8Inter);
  const uint8_t* scan = list < 6 ? h264::kZigzag4x4 : h264::kZigzag8x8;
  for (int k = 0; k < ListSize(list); ++k) out[scan[k]] = values[k];
}

// The list that an absent list falls back to when it is not the first of its kind: the previous list of
// the same size and prediction (Table 7-2).
int PreviousList(int list) {
  // The 8x8 lists alternate between intra and inter, so the step is 2: list 9 falls back to 7,
  // list 4 to 3.
  return list < 6 ? list - 1 : list - 2;
}
bool FirstOfItsKind(int list) {
  return list == 0 || list == 3 || list == 6 || list == 7;
}

void ResolveSet(const ScalingLists& s, const uint8_t (*fallBack)[64], uint8_t out[kScalingListCount][64]) {
  // Ascending order matters: an absent list copies an output entry already resolved. With list 0
  // explicit and 1 and 2 absent, 1 copies 0 and 2 copies 1, so all three are equal.
  for (int i = 0; i < kScalingListCount; ++i) {
    if (s.explicitMask >> i & 1) {
      std::memcpy(out[i], ListData(s, i), ListSize(i));
    } else if (s.defaultMask >> i & 1) {
      CopyDefault(i, out[i]);
    } else if (FirstOfItsKind(i)) {
      if (fallBack) {
        std::memcpy(out[i], fallBack[i], ListSize(i));  // rule B: the sequence's list
      } else {
        CopyDefault(i, out[i]);  // rule A
      }
    } else {
      std::memcpy(out[i], out[PreviousList(i)], ListSize(i));
    }
  }
}

}  // namespace

void ResolveScalingLists(const SpsRecord& sps, const PpsRecord& pps, uint8_t weights[kScalingListCount][64]) {
  uint8_t sequence[kScalingListCount][64];
  if (sps.scaling.matrixPresent) {
    // The null fall-back makes the first list of each kind take the standard's default when it is
    // absent.
    ResolveSet(sps.scaling, nullptr, sequence);
  } else {
    std::memset(sequence, 16, sizeof sequence);
  }
  if (pps.scaling.matrixPresent) {
    ResolveSet(pps.scaling, sequence, weights);
  } else {
    std::memcpy(weights, sequence, sizeof sequence);
  }
}

}  // namespace tvh::reencode
