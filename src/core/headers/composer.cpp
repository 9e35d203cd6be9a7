/*
 * Turns the sequence's settings into switches once, in Init, then decides from them and from each
 * PictureJob which header units precede that picture. Init must succeed first, because the writing
 * path reads the settings and the SPS through the sequence pointer stored there. For one picture,
 * control runs through delimiter, SPS, early SEI, PPS, padding and filler to the main SEI units,
 * which are gathered as mask bits and handed to WriteSeiUnits. Some switches change as pictures
 * pass, and the job records what it consumed, so the result of a call depends on the calls before
 * it.
 */
#include "core/headers/composer.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "core/bitstream/nal_unit.h"
#include "core/headers/parameter_set_writer.h"
#include "model/fixed_sei_layout.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh {
namespace {

constexpr int32_t kSizerBytes = 16384;

bool InRange(uint32_t v, uint32_t low, uint32_t high) {
  return v >= low && v <= high;
}

// Field 0 selects the picture that starts the access unit, 1 the second field and 2 both; an item
// with another value matches neither.
bool ItemMatches(const ::UserDataItem* item, bool auStart) {
  return auStart ? (item->field == 0 || item->field == 2) : (item->field == 1 || item->field == 2);
}

// The value -1 marks a setting as not given. One missing value is enough to fail, so the mastering
// display message is selected with all its values or not at all.
bool HdrMetadataComplete(const HdrMetadataSettings& h) {
  for (int c = 0; c < 3; ++c) {
    if (h.displayPrimariesX[c] == -1 || h.displayPrimariesY[c] == -1) return false;
  }
  return h.whitePointX != -1 && h.whitePointY != -1 && h.maxDisplayMasteringLuminance != -1 &&
         h.minDisplayMasteringLuminance != -1;
}

}  // namespace

CComposer::CComposer(AllocFn alloc, FreeFn free) : CExtAllacator(alloc, free) {
  // Opened without a buffer, so that the close in Init or in the destructor meets an initialised
  // writer even if Init never ran.
  BitWriterOpen(&sizer, 0, nullptr, nullptr);
}

CComposer::~CComposer() {
  FreePayload(fixedSeiPayload);
  FreePayload(fixedSeiPayload2);
  BitWriterClose(&sizer, freeFn());
}

void CComposer::Warn(const char* message) const {
  // The message goes in as an argument of "%s", so a percent sign in it is not read as a
  // conversion.
  if (warning_) warning_("%s", message);
}

// Reads videoType, so the answer is meaningful only after Init has stored it; Init itself relies
// on this when it picks the repeat modes.
bool CComposer::IsIntraClass() const {
  uint32_t t = videoType;
  return t == 18 || t == 19 || t == 33 || t == 34 || t == 72 || t == 82 || InRange(t, 86, 95) ||
         InRange(t, 104, 106);
}

uint8_t* CComposer::AllocatePayload(int32_t bytes) {
  auto* start = static_cast<uint8_t*>(AllocAligned(*this, static_cast<size_t>(bytes), false));
  if (start) std::memset(start, 0xFF, static_cast<size_t>(bytes));
  return start;
}

void CComposer::FreePayload(uint8_t* payload) {
  FreeAligned(*this, payload);
}

int CComposer::Init(SequenceContext* context) {
  sequence = context;
  const WorkingSettings& s = *context->settings;
  videoType = static_cast<uint32_t>(s.VideoType);
  uint32_t t = videoType;
  p2IntraLayout = t == 18 || t == 19 || t == 82;
  intra422Layout = InRange(t, 104, 106);
  rp2027Layout = t == 33 || t == 34 || t == 72;
  xavcIntraCbg = InRange(t, 87, 92);
  xavcIntraVbr4k = InRange(t, 93, 95);
  xavcIntraVbrHd = t == 86;
  longGLayout = InRange(t, 78, 81);
  xavcLongGop = InRange(t, 83, 85) || t == 131;
  hdDvdBdPreset = t == 64;
  iptvPreset = InRange(t, 30, 32);

  startCode = s.AnnexB ? 1 : 0;
  // Only StreamType 2 gets both parameter sets and SEI: 1 gets SEI alone, and values above 2 get
  // parameter sets alone.
  writeParameterSets = s.StreamType > 1;
  writeAud = s.WriteAUD ? 1 : 0;
  writeSei = s.StreamType == 1 || s.StreamType == 2;
  if (IsIntraClass()) {
    spsRepeatMode = s.WriteSPS ? 1 : 0;
    ppsRepeatMode = s.WritePPS ? 1 : 0;
  } else {
    spsRepeatMode = s.WriteSPS ? 2 : 1;
    ppsRepeatMode = s.WritePPS == 0 ? 1 : s.WritePPS == 1 ? 2 : 3;
  }
  singleSeiPerUnit = s.WriteSingleSEI ? 1 : 0;
  settingsInfoMode = static_cast<uint32_t>(s.writeSettingsInfo);
  productInfoPending = s.StreamCreationProductInfo > 0 ? 1 : 0;
  spsAreaBytes = ppsAreaBytes = (p2IntraLayout || InRange(t, 87, 95)) ? 256 : 0;
  headerAreaBytes = HeaderAreaBytesOf(static_cast<int32_t>(t));
  firstPictureDone_ = 0;

  // Closing first lets Init run again on the same composer without leaking the previous buffer.
  BitWriterClose(&sizer, freeFn());
  BitWriterOpen(&sizer, kSizerBytes, allocFn(), freeFn());
  if (!sizer.bufferStart) return 2;
  return InitUnitSizes();
}

int CComposer::InitUnitSizes() {
  if (!(p2IntraLayout || rp2027Layout || xavcIntraCbg || longGLayout || intra422Layout)) return 0;
  const FixedSeiLayout layout =
      FixedSeiLayoutOf(static_cast<int32_t>(videoType), sequence->settings->ChromaFormat == 1,
                       sequence->lumaGeometry->alignedHeight == 720);
  fixedSeiUnitBytes = layout.unitBytes;
  fixedSeiPayloadBytes = layout.unitPayloadBytes;
  fixedSeiAreaBytes = layout.areaBytes;
  fixedSeiPayloadBytes2 = layout.areaPayloadBytes;
  FreePayload(fixedSeiPayload);
  FreePayload(fixedSeiPayload2);
  fixedSeiPayload = AllocatePayload(fixedSeiPayloadBytes);
  // The second payload is optional: a size of 0 leaves the pointer null, and the check below
  // counts null as out of memory only when a size was asked for.
  fixedSeiPayload2 = fixedSeiPayloadBytes2 > 0 ? AllocatePayload(fixedSeiPayloadBytes2) : nullptr;
  if (!fixedSeiPayload || (fixedSeiPayloadBytes2 > 0 && !fixedSeiPayload2)) return 2;
  return 0;
}

bool CComposer::SpsDue(const PictureJob* job, bool auStart) const {
  // A second field never carries an SPS, whatever the mode.
  if (!auStart) return false;
  bool iPicture = job->codingType == kCodingI;
  switch (spsRepeatMode) {
    case 0:
      return job->codingIndex == 0 || (iPicture && job->newSegment);
    case 1:
      return job->IsIdr() || (iPicture && job->newSegment);
    case 2:
      return iPicture;
    default:
      return false;
  }
}

bool CComposer::PpsDue(const PictureJob* job, bool auStart) const {
  bool iPicture = job->codingType == kCodingI;
  switch (ppsRepeatMode) {
    case 0:
      return auStart && (job->codingIndex == 0 || (iPicture && job->newSegment));
    case 1:
      return auStart && (job->IsIdr() || (iPicture && job->newSegment));
    case 2:
      return iPicture;
    default:
      return true;
  }
}

int CComposer::WritePictureHeaderUnits(BitWriter* scratch, BitWriter* output, PictureJob* job) {
  // Returns before any switch or job field is touched, so one-time information still pending stays
  // pending for a later picture.
  if (job->suppressHeaderUnits) return 0;
  const WorkingSettings& s = *sequence->settings;
  const SeqParameterSetRecord& sps = *sequence->sps;
  bool auStart = job->IsFrame() || job->IsFirstField();
  bool idr = job->IsIdr();
  // An IDR picture whose header units are written again (its buffering period moved) carries again what
  // only the first IDR picture carries. (The job of a field pair describes its second field too.)
  if (auStart && idr) {
    // Example: the first pass wrote the settings information, turned mode 1 into 0 and set
    // tookSettingsInfo; the second pass restores 1 here, and the mask step below selects the
    // message again.
    if (job->tookSettingsInfo) settingsInfoMode = 1;
    if (job->tookProductInfo) productInfoPending = 1;
    job->tookSettingsInfo = job->tookProductInfo = 0;
  }
  bool iPicture = job->codingType == kCodingI;
  bool fixedLayout = p2IntraLayout || rp2027Layout || xavcIntraCbg || longGLayout || intra422Layout;
  // The buffering period stands exactly at random-access pictures of a sequence with an HRD, as the first
  // SEI message of its access unit.
  bool hrd = sps.vui_parameters_present_flag &&
             (sps.vui.nal_hrd_parameters_present_flag || sps.vui.vcl_hrd_parameters_present_flag);
  bool bufferingPeriodDue = auStart && hrd && job->IsRandomAccessPoint();
  SourceUserData* userData = job->sourceUserData;

  if (writeParameterSets) {
    if (writeAud) WriteAccessUnitDelimiter(scratch, output, job->codingType, startCode);
    if (SpsDue(job, auStart)) {
      WriteSeqParameterSet(scratch, output, &sps, startCode);
      if (sequence->spsExtension && sequence->spsExtension->aux_format_idc >= 0) {
        WriteSeqParameterSetExtension(scratch, output, sequence->spsExtension, startCode);
      }
      job->spsWritten = 1;
      PadWithZeroBytes(output, 0, spsAreaBytes);
    }
  }

  // Early SEI: the host's sequence user data between the SPS and the PPS. A buffering period due at this
  // picture travels in front of it, as the first SEI message of the access unit.
  if (writeSei && job->spsWritten && !fixedLayout) {
    uint32_t mask = 0;
    ::UserDataItem* list = job->sequenceUserData;
    ::UserDataItem* savedCursor = userData ? userData->userDataCursor : nullptr;
    // Frame numbers are signed: leading B pictures lie before the first IDR picture.
    const int32_t frame = static_cast<int32_t>(job->inputFieldNumber) >> 1;
    // The signed conversion matters: field number -2 gives frame -1, so a list due from frame 0 is
    // held back, whereas an unsigned shift would give a huge frame number and release it.
    if (list && list->state != 0 && static_cast<int32_t>(job->sequenceUserDataFrame) <= frame && userData) {
      for (::UserDataItem* item = list; item; item = item->next) {
        if (!ItemMatches(item, auStart)) continue;
        mask |= item->type == TV_USER_DATA_UNREGISTERED ? kSeiUserDataUnregistered : 0;
        mask |= item->type == TV_USER_DATA_REGISTERED ? kSeiUserDataRegistered : 0;
        item->state = 2;
      }
      // The cursor is lent to the sequence list for the WriteSeiUnits call and put back
      // afterwards, so the picture's own list keeps its position.
      userData->userDataCursor = list;
    }
    if (mask != 0 || (hdDvdBdPreset && auStart)) {
      if (bufferingPeriodDue) mask |= kSeiBufferingPeriod;
      // Cleared so that the main SEI mask below does not select the buffering period a second
      // time.
      bufferingPeriodDue = false;
      if (mask != 0) WriteSeiUnits(this, scratch, output, job, mask, auStart ? 1 : 0);
    }
    if (userData) userData->userDataCursor = savedCursor;
  }

  if (writeParameterSets && PpsDue(job, auStart)) {
    job->ppsWritten = 1;
    // Taken after the SPS padding and before the first PPS, because the PPS area is padded
    // relative to this position.
    job->ppsOffset = BitWriterBytes(output);
    for (const PicParameterSetRecord* pps = ppsList_ != nullptr ? ppsList_ : job->pps; pps; pps = pps->next) {
      WritePicParameterSet(scratch, output, &sps, pps, startCode);
    }
    PadWithZeroBytes(output, static_cast<uint32_t>(job->ppsOffset), ppsAreaBytes);
    PadWithZeroBytes(output, 0, headerAreaBytes);
  }
  if (p2IntraLayout && job->spsWritten && job->ppsWritten) WriteFillerNalUnit(scratch, output, 6, startCode);
  // Without SEI the output still has to be flushed here, since the flush at the end is not
  // reached.
  if (!writeSei) {
    BitWriterFlush(output, 0);
    firstPictureDone_ = 1;
    return 0;
  }

  uint32_t mask = s.WritePicTimingSEI >= 1 ? kSeiPictureTiming : 0;
  if (bufferingPeriodDue) mask |= kSeiBufferingPeriod;
  if (job->ppsWritten && iPicture) {
    if (auStart && !hdDvdBdPreset && !idr && !longGLayout) mask |= kSeiRecoveryPoint;
    if (s.FramePackingArrangementMode > 0) mask |= kSeiFramePacking;
  }
  if (auStart && idr && settingsInfoMode != 0) {
    mask |= kSeiSettingsInfo;
    // Mode 1 is used up by this picture and noted in the job; mode 2 stays, so each later IDR
    // picture selects the message again.
    if (settingsInfoMode == 1) {
      settingsInfoMode = 0;
      job->tookSettingsInfo = 1;
    }
  }
  if (hdDvdBdPreset) mask |= kSeiPanScan;
  if (xavcLongGop && iPicture) mask |= kSeiRecoveryPoint;

  // A longGLayout picture takes the else branch only at the start of an access unit; its second
  // field is handled here like an ordinary picture.
  if (!p2IntraLayout && !intra422Layout && !(longGLayout && auStart)) {
    // Drops everything gathered so far, timing and buffering period included; only user data and
    // HDR messages can still be added below.
    if (rp2027Layout || xavcIntraCbg) mask = 0;
    if (userData && userData->userDataHead && userData->userDataHead->state && userData->userDataHead->data &&
        userData->userDataHead->size) {
      bool noT35 = xavcIntraCbg || xavcIntraVbr4k || xavcIntraVbrHd || xavcLongGop || rp2027Layout;
      for (userData->userDataCursor = userData->userDataHead; userData->userDataCursor;
           userData->userDataCursor = userData->userDataCursor->next) {
        const ::UserDataItem* item = userData->userDataCursor;
        if (!ItemMatches(item, auStart)) continue;
        if (item->type == TV_USER_DATA_UNREGISTERED) mask |= kSeiUserDataUnregistered;
        if (item->type == TV_USER_DATA_REGISTERED && !noT35) mask |= kSeiUserDataRegistered;
      }
      // The loop leaves the cursor null, so it is set back to the head before WriteSeiUnits runs.
      userData->userDataCursor = userData->userDataHead;
    }
    if (idr && HdrMetadataComplete(s.hdr)) mask |= kSeiMasteringDisplay;
    if (idr && s.hdr.maxContentLightLevel != -1 && s.hdr.maxPicAverageLightLevel != -1)
      mask |= kSeiContentLight;
  } else {
    // Only longGLayout keeps the messages gathered above; the other two layouts reduce the mask to
    // unregistered user data.
    uint32_t fromSteps = longGLayout ? mask : 0;
    mask = kSeiUserDataUnregistered | fromSteps;
    if (userData) {
      for (::UserDataItem* item = userData->userDataHead; item; item = item->next) item->state = 0;
    }
  }
  WriteSeiUnits(this, scratch, output, job, mask, auStart ? 1 : 0);
  job->seiMask = mask;
  BitWriterFlush(output, 0);
  firstPictureDone_ = 1;
  return 0;
}

void CComposer::WritePictureFiller(BitWriter* scratch, BitWriter* output, PictureJob* job, int32_t fillerBits,
                                   int32_t extraBytes) {
  // Whole bytes only: 1007 bits and 2 extra bytes give 125 + 2 = 127, and the 7 leftover bits are
  // dropped.
  int32_t total = fillerBits / 8 + extraBytes;
  job->fillerBytes = static_cast<uint32_t>(WriteFillerNalUnit(scratch, output, total, startCode));
}

}  // namespace tvh
