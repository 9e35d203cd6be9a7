#include "encoder/access_unit_assembler.h"

#include <algorithm>
#include <cstring>

#include "core/bitstream/nal_unit.h"
#include "lookahead/source_frame.h"

namespace tvh {
namespace {

// Byte offsets of the eight timing words (pic_struct, counting_type, hours, minutes, seconds, n_frames,
// cpb_removal_delay, dpb_output_delay) in the 72-byte timing block.
constexpr size_t kTimingBlockOffsets[kTimingRecordSize] = {0, 4, 8, 32, 48, 52, 56, 60};
constexpr size_t kGroupBlockWord = 12;  // the group count of the picture

void PutWord(uint8_t* block, size_t offset, uint32_t value) {
  std::memcpy(block + offset, &value, sizeof(value));
}

bool HasHrd(const SeqParameterSetRecord& sps) {
  return sps.vui_parameters_present_flag &&
         (sps.vui.nal_hrd_parameters_present_flag || sps.vui.vcl_hrd_parameters_present_flag);
}

// The kind of start the unit reports: 1 a scene cut, 4 or 5 a chapter point (a forced IDR counts as 5).
int32_t SceneKindOf(uint32_t typeHint) {
  switch (typeHint) {
    case kTypeHintSceneCut:
      return 1;
    case kTypeHintIRequested:
      return 4;
    case kTypeHintIdrRequested:
    case kTypeHintIdrForced:
      return 5;
    default:
      return 0;
  }
}

}  // namespace

AccessUnitAssembler::AccessUnitAssembler(AllocFn alloc, FreeFn free) : composer_(alloc, free) {}

int AccessUnitAssembler::Init(SequenceContext* sequence, ComposerWarning warning) {
  sequence_ = sequence;
  composer_.SetWarning(warning);
  ready_ = composer_.Init(sequence) == 0;
  return ready_ ? 0 : 2;
}

void AccessUnitAssembler::BeginPicture(const AccessUnitPicture& picture, __lib_inque__::src_frame_c* frame,
                                       PicParameterSetRecord* pps) {
  frame_ = frame;
  job_ = PictureJob{};
  job_.codingType = picture.codingType;
  job_.structureFlags = kPictureFrame | (picture.idr ? kPictureIdr : 0u) |
                        (picture.reference ? kPictureReference : 0u) |
                        (picture.randomAccessPoint ? kJobRandomAccessPoint : 0u);
  job_.codingIndex = picture.codingIndex;
  job_.displayIndex = picture.displayIndex;
  job_.idrPeriod = picture.idrPeriod;
  job_.frameNum = picture.frameNum;
  job_.newSegment = picture.newSegment ? 1 : 0;
  job_.pps = pps;
  job_.mbGeometry = sequence_->mbGeometry;
  job_.lumaGeometry = sequence_->lumaGeometry;
  job_.chromaGeometry = sequence_->chromaGeometry;
  job_.durationFields = 2;
  userData_ = SourceUserData{};
  if (frame != nullptr) {
    const SourcePictureView& view = frame->picture()->la.view;
    job_.sourceFrame = frame;
    job_.lookahead = frame->record;
    job_.sourcePicture = &view;
    job_.typeHint = frame->order.typeHint;
    job_.inputFieldNumber = 2 * static_cast<uint32_t>(frame->GetInputIndex());
    job_.durationFields = static_cast<uint32_t>(std::max(frame->order.duration, 1));
    job_.framePicStruct = frame->order.pictureStructure;
    userData_.userDataHead = view.pictureUserData;
    userData_.userDataCursor = view.pictureUserData;
    userData_.ancillary = view.ancillary;
    // The sequence user data that the source queue handed to this IDR frame.
    job_.sequenceUserData = view.gopUserData;
    job_.sequenceUserDataFrame = static_cast<uint32_t>(frame->GetInputIndex());
  }
  job_.sourceUserData = &userData_;
  headerBytes_ = 0;
}

void AccessUnitAssembler::WriteHeaderUnits(BitWriter* scratch, BitWriter* output) {
  composer_.WritePictureHeaderUnits(scratch, output, &job_);
  headerBytes_ = BitWriterBytes(output);
}

void AccessUnitAssembler::WriteTrailingUnits(BitWriter* scratch, BitWriter* output) {
  if (fillerBits != 0 || fillerExtraBytes != 0) {
    composer_.WritePictureFiller(scratch, output, &job_, fillerBits, fillerExtraBytes);
    fillerBits = 0;
    fillerExtraBytes = 0;
  }
  // WriteEOS 2: the source queue marks the last picture before a new sequence.
  const WorkingSettings& s = *sequence_->settings;
  if (s.WriteEOS == 2 && frame_ != nullptr && frame_->picture()->la.view.endOfSequence != 0) {
    WriteEndOfSequence(scratch, output, composer_.startCode, 0);
  }
}

bool AccessUnitAssembler::BufferingPeriodWritten() const {
  // The composer writes the buffering period at every random-access picture of a sequence with an HRD,
  // early or with the other SEI messages; the settings may forbid it.
  const WorkingSettings& s = *sequence_->settings;
  const bool auStart = job_.IsFrame() || job_.IsFirstField();
  return composer_.writeSei && !job_.suppressHeaderUnits && auStart && job_.IsRandomAccessPoint() &&
         HasHrd(*sequence_->sps) && (s.seiEnable & kSeiBufferingPeriod) != 0;
}

void AccessUnitAssembler::FillEncodedPicture(EncodedPicture* out, const PictureFigures& figures,
                                             uint8_t* payload, int32_t payloadCapacity) const {
  const WorkingSettings& s = *sequence_->settings;
  const uint32_t frameOffset = frame_ != nullptr ? frame_->GetFrameNumberOffset() : 0;
  const int32_t display = static_cast<int32_t>(job_.inputFieldNumber);
  out->pictureType = static_cast<int32_t>(job_.codingType);
  out->displayNumber = s.PicNumOffset + display;
  out->codingNumber = s.PicNumOffset + static_cast<int32_t>(job_.codingIndex);
  out->duration = static_cast<int32_t>(job_.durationFields);
  out->presentationTime = display + static_cast<int32_t>(frameOffset);
  out->decodingTime = static_cast<int32_t>(job_.codingIndex + frameOffset);
  out->sceneKind = SceneKindOf(job_.typeHint);
  out->chapterWord = frame_ != nullptr && frame_->order.chapterNear ? 1 : 0;
  out->picStruct = static_cast<int32_t>(job_.framePicStruct);
  out->idr = job_.IsIdr() ? 1 : 0;

  out->payload = nullptr;
  out->payloadSize = 0;
  const LookaheadPictureRecord* record = job_.lookahead;
  if (payload != nullptr && record != nullptr && record->timestampRecord != nullptr &&
      record->timestampLength > 0) {
    const int32_t n = std::min(static_cast<int32_t>(record->timestampLength), payloadCapacity);
    std::memcpy(payload, record->timestampRecord, static_cast<size_t>(n));
    out->payload = payload;
    out->payloadSize = n;
  }

  // A sequence starts where its SPS stands; a group at an I picture that carries the PPS list.
  out->sequenceStart = job_.spsWritten;
  out->groupBlockPresent = job_.ppsWritten && job_.codingType == kCodingI ? 1 : 0;
  std::memset(out->groupBlock, 0, sizeof(out->groupBlock));
  if (out->groupBlockPresent != 0) {
    PutWord(out->groupBlock, kGroupBlockWord,
            frame_ != nullptr ? static_cast<uint32_t>(frame_->order.gopCount) : 0);
  }
  out->blockSelect = 0;
  std::memset(out->timingBlock, 0, sizeof(out->timingBlock));
  std::memset(out->bufferingBlock, 0, sizeof(out->bufferingBlock));
  if ((job_.seiMask & s.seiEnable & kSeiPictureTiming) != 0) {
    out->blockSelect |= kSelectTimingBlock;
    for (int i = 0; i < kTimingRecordSize; ++i)
      PutWord(out->timingBlock, kTimingBlockOffsets[i], job_.timingRecord[i]);
  }
  if (BufferingPeriodWritten()) {
    out->blockSelect |= kSelectBufferingBlock;
    PutWord(out->bufferingBlock, 0, sequence_->sps->seq_parameter_set_id);
    PutWord(out->bufferingBlock, 4, job_.bpInitialDelay);
    PutWord(out->bufferingBlock, 8, job_.bpInitialDelayOffset);
  }

  const int32_t assembledBits = out->size * 8;
  out->statistics[0] = figures.qp;
  out->statistics[1] = figures.codingPasses;
  out->statistics[2] = figures.commitAttempts;
  out->statistics[3] = figures.expectedBits;
  out->statistics[4] = assembledBits;
  out->statistics[5] = static_cast<int32_t>(figures.fullnessBefore);
  out->statistics[6] = static_cast<int32_t>(figures.fullnessAtCommit);
  out->statistics[7] = static_cast<int32_t>(figures.fullnessBefore) - figures.expectedBits;
  out->statistics[8] = static_cast<int32_t>(figures.fullnessAtCommit) - assembledBits;
}

}  // namespace tvh
