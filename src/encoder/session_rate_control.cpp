#include "encoder/session_rate_control.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/entropy/cabac_bin_limit.h"
#include "model/lookahead_record.h"

namespace tvh {
namespace {

int32_t SaturatedBits(int64_t bits) {
  return static_cast<int32_t>(std::clamp<int64_t>(bits, 0, INT32_MAX));
}

// The HRD parameters that the buffer model follows: the NAL set when it is signalled, else the VCL set.
const HrdParametersRecord* ModelHrd(const SeqParameterSetRecord& sps) {
  if (!sps.vui_parameters_present_flag) return nullptr;
  if (sps.vui.nal_hrd_parameters_present_flag) return &sps.vui.nalHrd;
  if (sps.vui.vcl_hrd_parameters_present_flag) return &sps.vui.vclHrd;
  return nullptr;
}

}  // namespace

SessionRateControl::~SessionRateControl() {
  Release();
}

void SessionRateControl::Release() {
  RateControl::Destroy(clone_);
  RateControl::Destroy(main_);
  clone_ = main_ = nullptr;
}

void SessionRateControl::Warn(void* context, const char* text) {
  const auto* callbacks = static_cast<const HostCallbacks*>(context);
  if (callbacks != nullptr && callbacks->wrn_printf != nullptr) callbacks->wrn_printf("%s", text);
}

RateControlSequence SessionRateControl::DescribeSequence(SequenceContext* sequence) const {
  RateControlSequence d;
  const SeqParameterSetRecord& sps = *sequence->sps;
  const MacroblockGeometry& mb = *sequence->mbGeometry;
  d.settings = sequence->settings;
  d.pictureHeight = sequence->lumaGeometry->height;
  d.widthMbs = mb.widthMbs;
  d.heightMbs = mb.heightMbs;
  d.picSizeInMbs = mb.widthMbs * mb.heightMbs;
  d.numUnitsInTick = std::max(sps.vui.num_units_in_tick, 1u);
  d.timeScale = std::max(sps.vui.time_scale, 1u);
  if (const HrdParametersRecord* hrd = ModelHrd(sps); hrd != nullptr) {
    d.bitRateScale = hrd->bit_rate_scale;
    d.cpbSizeScale = hrd->cpb_size_scale;
    d.bitRateValue = hrd->bitRateValue[0];
    d.cpbSizeValue = hrd->cpbSizeValue[0];
    d.cbrFlag = hrd->cbr_flag[0];
  }
  d.maxBytesPerPicDenom = sps.vui_parameters_present_flag && sps.vui.bitstream_restriction_flag
                              ? sps.vui.max_bytes_per_pic_denom
                              : 0;
  d.warn = &SessionRateControl::Warn;
  d.warnContext = const_cast<HostCallbacks*>(callbacks_);
  return d;
}

int SessionRateControl::Init(SequenceContext* sequence, const HostCallbacks* callbacks,
                             int32_t reorderDelayTicks) {
  Release();
  sequence_ = sequence;
  callbacks_ = callbacks;
  reorderDelayTicks_ = reorderDelayTicks;
  sizeFactors_ = SizeFactors{};
  underflowWarned_ = false;
  outputTicks_ = lastBufferingPeriodTicks_ = codingNumber_ = 0;
  Restart();
  seiReady_ = false;
  if (composer_.Init(sequence) != 0) return 2;
  seiReady_ = true;
  main_ = CreateRateControl(allocFn(), freeFn(), DescribeSequence(sequence));
  if (main_ == nullptr) return 2;
  if (const int result = InitQpMap(sequence); result != 0) return result;
  clone_ = CloneRateControl(main_);
  if (clone_ == nullptr) {
    Release();
    return 2;
  }
  return 0;
}

int SessionRateControl::Reconfigure(SequenceContext* sequence) {
  if (main_ == nullptr) return Init(sequence, callbacks_, reorderDelayTicks_);
  sequence_ = sequence;
  seiReady_ = composer_.Init(sequence) == 0;
  if (!seiReady_) return 2;
  RateControl* updated = UpdateRateControl(main_, DescribeSequence(sequence));
  if (updated == nullptr) return 2;
  main_ = updated;
  if (const int result = InitQpMap(sequence); result != 0) return result;
  RateControl* clone = CloneRateControl(main_);
  if (clone == nullptr) return 2;
  RateControl::Destroy(clone_);
  clone_ = clone;
  return 0;
}

int SessionRateControl::InitQpMap(SequenceContext* sequence) {
  try {
    qpMapper_ = std::make_unique<CRcCalcQuant>(allocFn(), freeFn(), DescribeSequence(sequence));
    qpMap_.assign(static_cast<size_t>(sequence->mbGeometry->widthMbs) * sequence->mbGeometry->heightMbs, 0);
  } catch (const std::bad_alloc&) {
    return 2;
  }
  qpMapper_->Init();
  return 0;
}

const uint8_t* SessionRateControl::QpMap(int32_t qp, const int64_t* maskingValues, int32_t maskingMean,
                                         const double* weights) {
  if (!qpMapper_ || qpMapper_->mapFunction() == FillQpMapUniform) return nullptr;
  const bool intra = sequence_->settings->rc.RCMode == static_cast<int32_t>(RateControlMode::kFixedSizeIntra);
  if (intra ? weights == nullptr : maskingValues == nullptr) return nullptr;
  RcPicture picture;
  picture.masking.values = maskingValues;
  picture.masking.meanValue = maskingMean;
  picture.masking.weights = weights;
  picture.qpMap = qpMap_.data();
  qpMapper_->ComputeQpMap(picture, std::min(qp, 51));
  // The intra map may step past 51 near the top of the range; the macroblock QP stops there.
  for (uint8_t& entry : qpMap_) entry = std::min<uint8_t>(entry, 51);
  return qpMap_.data();
}

void SessionRateControl::Restart() {
  displayOrigin_ = -1;
  codingOrigin_ = codingNumber_;
  fillerAccumulator_ = 0;
}

void SessionRateControl::BuildLookaheadSpan(const LookaheadPictureRecord* record) {
  picture_.lookahead = nullptr;
  picture_.lookaheadCount = 0;
  if (record == nullptr) return;
  // The records form a ring; the span ends where the coding order stops rising or the analysis ends.
  int32_t count = 0;
  for (const LookaheadPictureRecord* r = record; r != nullptr && count < kLookaheadSpan; r = r->next) {
    if (count > 0 &&
        (r == record || r->codingIndex <= lookahead_[count - 1].codingIndex || r->pictureCost <= 0))
      break;
    RcLookaheadRecord& out = lookahead_[count++];
    out.type = r->pictureType;
    out.codingIndex = r->codingIndex;
    out.cost = r->pictureCost;
    out.intraCount = r->intraBlockCount;
    out.interCount = r->interBlockCount;
    out.thirdCount = r->pictureType == kRcTypeI ? 0 : r->staticBlockCount;
    out.sceneKind = r->sceneKind;
  }
  picture_.lookahead = lookahead_;
  picture_.lookaheadCount = count;
}

int32_t SessionRateControl::StartPicture(const SessionPicture& p) {
  attempts_ = 0;
  fillerBytes_ = 0;
  paddingBytes_ = 0;
  if (displayOrigin_ < 0) displayOrigin_ = p.displayNumber;
  RcPicture& r = picture_;
  r = RcPicture{};
  r.type = p.type;
  r.flags = kRcFlagFrame | (p.reference ? kRcFlagReference : 0u) | (p.idr ? kRcFlagIdr : 0u);
  r.codingIndex = 2 * codingNumber_;
  r.duration = p.durationTicks;
  // cpb_removal_delay counts from the removal of the last buffering-period picture before this one.
  r.removalDelay = outputTicks_ - lastBufferingPeriodTicks_;
  r.tickPosition = outputTicks_;
  r.picStruct = p.picStruct;
  r.sourceTimePosition = 2 * (p.displayNumber - displayOrigin_);
  if (p.bufferingPeriod) r.flags |= kRcFlagBufferingPeriod;
  const LookaheadPictureRecord* la = p.lookahead;
  if (la != nullptr) {
    r.sceneKind = la->sceneKind;
    r.complexity[0] = r.complexity[1] = std::max(la->pictureCost, 0);
    r.intraCount = la->intraBlockCount;
    r.interCount = la->interBlockCount;
    r.thirdCount = p.type == kRcTypeI ? 0 : la->staticBlockCount;
  }
  r.hasSourceFrame = true;
  r.isLastFrame = p.lastFrame;
  r.lookaheadDepth = std::clamp(p.lookaheadDepth, 0, kLookaheadSpan - 1);
  BuildLookaheadSpan(la);
  decision_.StartPicture();
  fillerAccumulator_ = 0;
  if (main_ == nullptr) {
    const RateControlSettings& rc = sequence_->settings->rc;
    qp_ = p.type == kRcTypeI ? rc.QuantI : p.type == kRcTypeB ? rc.QuantB : rc.QuantP;
    qp_ = std::clamp(qp_, 0, 51);
    decidedQp_ = qp_;
    return qp_;
  }
  // Only one picture is in flight: the clone equals the main control at every decision.
  if (main_->IsPictureStarted()) clone_->CopyFrom(*main_);
  r.reencodeStopped = 0;
  qp_ = clone_->StartPicture(r, 0, sizeFactors_.Of(p.type));
  if (qp_ < 0) qp_ = main_->CurrentRecord().qp;
  qp_ = std::clamp(qp_, 0, 51);
  if (p.type != kRcTypeI && clone_->IsReencodeStopped()) r.reencodeStopped = 1;
  decidedQp_ = qp_;
  fullnessBefore_ = static_cast<uint32_t>(std::max(clone_->GetHrdState()->GetBufferFullness(), 0));
  return qp_;
}

void SessionRateControl::FillTiming(PictureJob* job) const {
  const RcPicture& r = picture_;
  if ((r.flags & kRcFlagBufferingPeriod) != 0) {
    job->structureFlags |= kJobRandomAccessPoint;
    job->bpInitialDelay = main_ != nullptr ? main_->GetInitialCpbRemovalDelay(r) : 0;
    job->bpInitialDelayOffset = main_ != nullptr ? main_->GetInitialCpbRemovalDelayOffset(r) : 0;
  } else {
    job->structureFlags &= ~kJobRandomAccessPoint;
    job->bpInitialDelay = job->bpInitialDelayOffset = 0;
  }
  job->cpbRemovalDelay = r.removalDelay;
  job->timingRecord[kTimingCpbRemovalDelay] = static_cast<uint32_t>(r.removalDelay);
  // Output waits for the reordering depth behind the removal: the display position against the coding
  // position, both counted from the sequence's first picture.
  const int32_t codingTicks = 2 * (codingNumber_ - codingOrigin_);
  const int32_t dpbOutputDelay = std::max(r.sourceTimePosition - codingTicks + reorderDelayTicks_, 0);
  job->timingRecord[kTimingDpbOutputDelay] = static_cast<uint32_t>(dpbOutputDelay);
  job->framePicStruct = r.picStruct;
}

int32_t SessionRateControl::CabacZeroWordBytes(uint64_t bins, int64_t vclBytes) const {
  if (main_ == nullptr || main_->GetBitRateMode() == static_cast<uint32_t>(RateControlMode::kFixedSizeIntra))
    return 0;
  const MacroblockGeometry& mb = *sequence_->mbGeometry;
  const int64_t need = MinimumVclBytesForBins(bins, static_cast<uint32_t>(main_->GetRawMbBits()),
                                              static_cast<uint32_t>(mb.widthMbs * mb.heightMbs));
  return static_cast<int32_t>(std::clamp<int64_t>(need - vclBytes, 0, INT32_MAX));
}

int32_t SessionRateControl::PaddingBytes(int32_t pictureBits) {
  if (main_ == nullptr || main_->GetBitRateMode() != static_cast<uint32_t>(RateControlMode::kFixedSizeIntra))
    return 0;
  // A negative amount leaves the previous picture's padding in force in the control; a picture that is
  // already too large is not padded (the size check codes it again).
  const int32_t bytes =
      static_cast<int32_t>((int64_t{main_->GetTargetFrameBits(kRcTypeI)} - pictureBits) / 8);
  main_->SetPaddingBytes(bytes);
  paddingBytes_ = main_->IsVbr() != 0 || bytes < 0 ? 0 : bytes;
  return paddingBytes_;
}

RecodeVerdict SessionRateControl::Decide(int32_t headerBits, int32_t totalBits, int64_t sliceDataBits,
                                         int32_t largestSliceBits, const SliceStatRecord* slices,
                                         const RcSliceInfo* sizes, int32_t sliceCount, int32_t* qp) {
  ++attempts_;
  if (main_ == nullptr) return RecodeVerdict::kAccept;
  RcPicture& r = picture_;
  if (attempts_ == 1) main_->StartPicture(r, 0, sizeFactors_.Of(r.type));
  r.codingCount = attempts_;
  r.sliceDataBits = SaturatedBits(sliceDataBits);
  r.largestSliceBits = largestSliceBits;
  main_->BeginPictureStats(*qp);
  main_->SetHeaderBits(static_cast<uint32_t>(std::max(headerBits, 0)));
  int64_t qpSum = 0;
  int32_t mbs = 0;
  for (int32_t i = 0; i < sliceCount; ++i) {
    main_->AddSliceStats(slices[i]);
    qpSum += slices[i].qpSum;
    mbs += static_cast<int32_t>(slices[i].intraMbs + slices[i].interCodedMbs + slices[i].interUncodedMbs);
  }
  r.meanMbQp = mbs > 0 ? static_cast<double>(qpSum) / mbs : *qp;
  r.callerQp = *qp;
  const RecodeVerdict verdict =
      decision_.Decide(*main_, r, qp, totalBits, static_cast<uint64_t>(std::max<int64_t>(sliceDataBits, 0)),
                       0, r.isLastFrame ? 0 : 1, 0, sizes, sliceCount, &fillerAccumulator_);
  if (verdict == RecodeVerdict::kCodeAgain) {
    // The written size against the coded estimate of this attempt; equal here, since the attempt's
    // bits are those written, so the factor stays near 1 and only absorbs the header units.
    sizeFactors_.Update(r.type, totalBits, static_cast<double>(sliceDataBits));
    *qp = std::clamp(*qp, 0, 52);
    qp_ = *qp;
  }
  if (decision_.TakeUnderflowWarning() && !underflowWarned_) {
    underflowWarned_ = true;
    Warn(const_cast<HostCallbacks*>(callbacks_),
         "H.264/AVC Warning: a picture was accepted although it breaks the signalled buffer model.");
  }
  return verdict;
}

void SessionRateControl::EndPicture(int32_t totalBits) {
  RcPicture& r = picture_;
  if (main_ != nullptr) {
    // Filler that a minimum frame size asked for arrives in the buffer with the picture.
    const int32_t pending =
        static_cast<int32_t>(std::min<uint32_t>(fillerAccumulator_ / 8 * 8, INT32_MAX / 2));
    main_->EndPicture(&r, SaturatedBits(int64_t{totalBits} + pending), r.isLastFrame ? 0 : 1, 0, 1, 0);
    const int32_t filler = main_->GetFillerBytes() + static_cast<int32_t>(fillerAccumulator_ / 8);
    fillerBytes_ = std::max(filler, 0);
  }
  ++codingNumber_;
  if ((r.flags & kRcFlagBufferingPeriod) != 0) lastBufferingPeriodTicks_ = outputTicks_;
  outputTicks_ += r.duration;
}

void SessionRateControl::WriteTimingSei(BitWriter* scratch, BitWriter* output) {
  if (!seiReady_ || main_ == nullptr) return;
  const SeqParameterSetRecord& sps = *sequence_->sps;
  const bool hrd = sps.vui_parameters_present_flag &&
                   (sps.vui.nal_hrd_parameters_present_flag || sps.vui.vcl_hrd_parameters_present_flag);
  const WorkingSettings& s = *sequence_->settings;
  if (!hrd || !(s.StreamType == 1 || s.StreamType == 2)) return;
  job_.structureFlags = kPictureFrame | ((picture_.flags & kRcFlagIdr) != 0 ? kPictureIdr : 0u);
  job_.codingType = picture_.type == kRcTypeI ? kCodingI : picture_.type == kRcTypeB ? kCodingB : kCodingP;
  FillTiming(&job_);
  job_.tickCount = static_cast<uint32_t>(picture_.sourceTimePosition);
  uint32_t mask = kSeiPictureTiming;
  if (job_.IsRandomAccessPoint()) mask |= kSeiBufferingPeriod;
  WriteSeiUnits(&composer_, scratch, output, &job_, mask, 1);
  BitWriterFlush(output, 0);
}

void SessionRateControl::BufferLevels(uint32_t* atStart, uint32_t* atEnd) const {
  *atStart = *atEnd = 0;
  if (main_ != nullptr) main_->GetBufferLevels(atStart, atEnd);
}

uint32_t SessionRateControl::FullnessAtCommit() const {
  return main_ != nullptr ? static_cast<uint32_t>(std::max(main_->GetHrdState()->GetBufferFullness(), 0)) : 0;
}

}  // namespace tvh
