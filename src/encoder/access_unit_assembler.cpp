#include "encoder/access_unit_assembler.h"

#include <algorithm>
#include <cstdint>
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

// The HRD parameters whose rate and buffer a host is told: the NAL set where the SPS has one.
const HrdParametersRecord* SignalledHrd(const SeqParameterSetRecord& sps) {
  if (!HasHrd(sps)) return nullptr;
  return sps.vui.nal_hrd_parameters_present_flag ? &sps.vui.nalHrd : &sps.vui.vclHrd;
}

// bit_rate_value_minus1 + 1 or cpb_size_value_minus1 + 1 in bits (E.2.2): the working rate or buffer
// rounded down to the unit of its scale, or up to one unit where it is smaller.
int32_t SignalledValue(uint32_t value, uint32_t shift) {
  return static_cast<int32_t>(std::min<int64_t>(int64_t{value} << std::min(shift, 31u), INT32_MAX));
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

void AccessUnitAssembler::Init(SequenceContext* sequence, CComposer* composer) {
  sequence_ = sequence;
  composer_ = composer;
  userData_ = SourceUserData{};
}

void AccessUnitAssembler::BindPicture(PictureJob* job) {
  userData_ = SourceUserData{};
  if (const __lib_inque__::src_frame_c* frame = job->sourceFrame; frame != nullptr) {
    const SourcePictureView& view = frame->picture()->la.view;
    userData_.userDataHead = view.pictureUserData;
    userData_.userDataCursor = view.pictureUserData;
    userData_.ancillary = view.ancillary;
    // The sequence user data that the source queue handed to this IDR frame.
    job->sequenceUserData = view.gopUserData;
    job->sequenceUserDataFrame = static_cast<uint32_t>(frame->GetInputIndex());
  }
  job->sourceUserData = &userData_;
}

bool AccessUnitAssembler::EndsSequence(const PictureJob& job) const {
  // WriteEOS 2: the source queue marks the last picture before a new sequence.
  const WorkingSettings& s = *sequence_->settings;
  const __lib_inque__::src_frame_c* frame = job.sourceFrame;
  return s.WriteEOS == 2 && frame != nullptr && frame->picture()->la.view.endOfSequence != 0 &&
         (job.IsFrame() || !job.IsFirstField());
}

void AccessUnitAssembler::WriteTrailingUnits(BitWriter* scratch, BitWriter* output, PictureJob* job) {
  if (EndsSequence(*job)) WriteEndOfSequence(scratch, output, composer_->startCode, 0);
}

int32_t AccessUnitAssembler::TrailingUnitBits(const PictureJob& job) const {
  return EndsSequence(job) ? 8 * EndOfSequenceUnitBytes(composer_->startCode) : 0;
}

bool AccessUnitAssembler::BufferingPeriodWritten(const PictureJob& job) const {
  // The composer writes the buffering period at every random-access picture of a sequence with an HRD,
  // early or with the other SEI messages; the settings may forbid it.
  const WorkingSettings& s = *sequence_->settings;
  const bool auStart = job.IsFrame() || job.IsFirstField();
  return composer_->writeSei && !job.suppressHeaderUnits && auStart && job.IsRandomAccessPoint() &&
         HasHrd(*sequence_->sps) && (s.seiEnable & kSeiBufferingPeriod) != 0;
}

void AccessUnitAssembler::FillEncodedPicture(EncodedPicture* out, const PictureJob& job,
                                             const PictureFigures& figures, uint8_t* payload,
                                             int32_t payloadCapacity) const {
  const WorkingSettings& s = *sequence_->settings;
  const __lib_inque__::src_frame_c* frame = job.sourceFrame;
  const int32_t frameOffset = frame != nullptr ? static_cast<int32_t>(frame->GetFrameNumberOffset()) : 0;
  const int32_t display = static_cast<int32_t>(job.inputFieldNumber);
  out->pictureType = static_cast<int32_t>(job.codingType);
  out->displayNumber = s.PicNumOffset + display;
  out->codingNumber = s.PicNumOffset + static_cast<int32_t>(job.codingIndex);
  out->duration = static_cast<int32_t>(job.durationFields);
  out->fields = job.IsFrame() ? 2 : 1;
  // The host's frame-number offset is a 32-bit word: its sums wrap as the word does. The settings'
  // time-stamp offset, in fields after the pulldown, moves both times.
  const uint32_t offset = static_cast<uint32_t>(frameOffset) + static_cast<uint32_t>(s.timestampTicks);
  out->presentationTime = static_cast<int32_t>(static_cast<uint32_t>(display) + offset);
  out->decodingTime = static_cast<int32_t>(job.codingIndex + offset);
  out->presentationRepeats = job.presentationRepeats;
  out->decodingRepeats = job.decodingRepeats;
  out->sceneKind = SceneKindOf(job.typeHint);
  out->chapterWord = frame != nullptr && frame->order.chapterNear ? 1 : 0;
  out->picStruct = static_cast<int32_t>(job.framePicStruct);
  out->idr = job.IsIdr() ? 1 : 0;

  out->payload = nullptr;
  out->payloadSize = 0;
  const LookaheadPictureRecord* record = job.lookahead;
  if (payload != nullptr && record != nullptr && record->timestampRecord != nullptr &&
      record->timestampLength > 0) {
    const int32_t n = std::min(static_cast<int32_t>(record->timestampLength), payloadCapacity);
    std::memcpy(payload, record->timestampRecord, static_cast<size_t>(n));
    out->payload = payload;
    out->payloadSize = n;
  }

  // A sequence starts where its SPS stands, at the start of an access unit: the second field of a pair
  // shares the job whose first field brought the SPS, but not the SPS. A group starts at an I picture
  // that carries the PPS list.
  out->sequenceStart = job.spsWritten != 0 && !job.IsSecondField() ? 1 : 0;
  out->sequenceAvgBitrate = s.rc.AvgBitrate;
  out->sequenceHssRate = s.rc.HssRate;
  out->sequenceCpbSize = s.rc.CpbSize;
  if (const HrdParametersRecord* hrd = SignalledHrd(*sequence_->sps); hrd != nullptr) {
    out->sequenceHssRate = SignalledValue(hrd->bitRateValue[0], hrd->bit_rate_scale + 6);
    out->sequenceCpbSize = SignalledValue(hrd->cpbSizeValue[0], hrd->cpb_size_scale + 4);
  }
  out->groupBlockPresent = job.ppsWritten && job.codingType == kCodingI ? 1 : 0;
  std::memset(out->groupBlock, 0, sizeof(out->groupBlock));
  if (out->groupBlockPresent != 0) {
    PutWord(out->groupBlock, kGroupBlockWord,
            frame != nullptr ? static_cast<uint32_t>(frame->order.gopCount) : 0);
  }
  out->blockSelect = 0;
  std::memset(out->timingBlock, 0, sizeof(out->timingBlock));
  std::memset(out->bufferingBlock, 0, sizeof(out->bufferingBlock));
  if ((job.seiMask & s.seiEnable & kSeiPictureTiming) != 0) {
    out->blockSelect |= kSelectTimingBlock;
    for (int i = 0; i < kTimingRecordSize; ++i)
      PutWord(out->timingBlock, kTimingBlockOffsets[i], job.timingRecord[i]);
  }
  if (BufferingPeriodWritten(job)) {
    out->blockSelect |= kSelectBufferingBlock;
    PutWord(out->bufferingBlock, 0, sequence_->sps->seq_parameter_set_id);
    PutWord(out->bufferingBlock, 4, job.bpInitialDelay);
    PutWord(out->bufferingBlock, 8, job.bpInitialDelayOffset);
  }

  const int32_t assembledBits = figures.assembledBits;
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
