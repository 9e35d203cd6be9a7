#include "encoder/session_rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "core/bitstream/nal_unit.h"
#include "core/entropy/cabac_bin_limit.h"
#include "lookahead/frame_ordering.h"
#include "model/lookahead_record.h"

namespace tvh {
namespace {

// The clock of initial_cpb_removal_delay (E.2.2).
constexpr double k90kHz = 90000.0;

int32_t SaturatedBits(int64_t bits) {
  return static_cast<int32_t>(std::clamp<int64_t>(bits, 0, INT32_MAX));
}

int32_t SaturatedTicks(int64_t ticks) {
  return static_cast<int32_t>(std::clamp<int64_t>(ticks, INT32_MIN / 2, INT32_MAX / 2));
}

// The size check's and the picture end's view of the input: 1 while more frames may follow, and the
// frames waiting behind the picture, over which the buffer is steered toward its target fullness. A
// flush ends an input, but the host may go on after it: the input's last picture keeps the buffer for the
// sequence that follows, as every picture does, and only the stream's last keeps nothing back.
uint32_t InputNotFinished(const RcPicture& r) {
  return r.endsStream ? 0 : 1;
}

// The HRD parameters that the buffer model follows: the NAL set when it is signalled, else the VCL set.
// A stream that signals neither keeps its buffer all the same, at the rate and size of the settings,
// which the NAL set holds.
const HrdParametersRecord* ModelHrd(const SeqParameterSetRecord& sps) {
  const VuiParametersRecord& vui = sps.vui;
  const bool vclOnly = sps.vui_parameters_present_flag && !vui.nal_hrd_parameters_present_flag &&
                       vui.vcl_hrd_parameters_present_flag;
  return vclOnly ? &vui.vclHrd : &vui.nalHrd;
}

// The sequence as the rate control sees it, with the buffer of the given HRD parameters.
RateControlSequence DescribeSequenceWith(SequenceContext* sequence, const HrdParametersRecord* hrd) {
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
  if (hrd != nullptr) {
    d.bitRateScale = hrd->bit_rate_scale;
    d.cpbSizeScale = hrd->cpb_size_scale;
    d.bitRateValue = hrd->bitRateValue[0];
    d.cpbSizeValue = hrd->cpbSizeValue[0];
    d.cbrFlag = hrd->cbr_flag[0];
    d.initialDelayBits = hrd->initial_cpb_removal_delay_length_minus1 + 1;
  }
  // The VCL set counts a filler unit without its start code, which the byte stream puts on top.
  const bool startCodeCounted = sequence->settings->AnnexB != 0 && hrd != &sps.vui.vclHrd;
  d.leastFillerBytes = static_cast<uint32_t>(FillerUnitOverhead(startCodeCounted ? 1 : 0));
  // A VCL set counts no end of sequence.
  if (sequence->settings->WriteEOS == 1 && hrd != &sps.vui.vclHrd)
    d.streamEndBytes = static_cast<uint32_t>(EndOfSequenceUnitBytes(startCodeCounted ? 1 : 0));
  d.maxBytesPerPicDenom = sps.vui_parameters_present_flag && sps.vui.bitstream_restriction_flag
                              ? sps.vui.max_bytes_per_pic_denom
                              : 0;
  return d;
}

}  // namespace

SessionRateControl::~SessionRateControl() {
  Release();
}

void SessionRateControl::Release() {
  RateControl::Destroy(fillerProbe_);
  RateControl::Destroy(expectation_);
  RateControl::Destroy(clone_);
  RateControl::Destroy(main_);
  fillerProbe_ = expectation_ = clone_ = main_ = nullptr;
}

void SessionRateControl::Warn(void* context, const char* text) {
  const auto* callbacks = static_cast<const HostCallbacks*>(context);
  if (callbacks != nullptr && callbacks->wrn_printf != nullptr) callbacks->wrn_printf("%s", text);
}

bool SessionRateControl::SignalsBufferModel(const SeqParameterSetRecord& sps) {
  const VuiParametersRecord& vui = sps.vui;
  return sps.vui_parameters_present_flag && vui.timing_info_present_flag &&
         (vui.nal_hrd_parameters_present_flag || vui.vcl_hrd_parameters_present_flag);
}

void SessionRateControl::ReportBreak(const char* warning) {
  if (!SignalsBufferModel(*sequence_->sps) || underflowWarned_.exchange(true)) return;
  Warn(const_cast<HostCallbacks*>(callbacks_), warning);
}

RateControlSequence SessionRateControl::DescribeSequence(SequenceContext* sequence) const {
  RateControlSequence d = DescribeSequenceWith(sequence, ModelHrd(*sequence->sps));
  d.warn = &SessionRateControl::Warn;
  d.warnContext = const_cast<HostCallbacks*>(callbacks_);
  return d;
}

void SessionRateControl::SetUpVclBuffer(SequenceContext* sequence, const HRD_State* before) {
  const SeqParameterSetRecord& sps = *sequence->sps;
  const bool nal = sps.vui_parameters_present_flag && sps.vui.nal_hrd_parameters_present_flag;
  const bool vcl = sps.vui_parameters_present_flag && sps.vui.vcl_hrd_parameters_present_flag;
  mainCountsVcl_ = vcl && !nal;
  vclBufferRuns_ = vcl && nal;
  startCodeBytes_ = sequence->settings->AnnexB != 0 ? 4 : 0;
  if (!vclBufferRuns_) return;
  HRD_State buffer;
  buffer.Init(DescribeSequenceWith(sequence, &sps.vui.vclHrd), *sequence->settings);
  if (before != nullptr) buffer.CarryStateFrom(*before);
  vclBuffer_ = buffer;
}

void SessionRateControl::UpdateVclBuffer(int32_t vclBits) {
  if (vclBufferRuns_) vclBuffer_.UpdatePicture(vclBits, 0, main_->CurrentRecord());
}

int SessionRateControl::Init(SequenceContext* sequence, const HostCallbacks* callbacks,
                             int32_t reorderDelayTicks, IAVCEncoder* owner) {
  Release();
  sequence_ = sequence;
  callbacks_ = callbacks;
  owner_ = owner;
  // Units of an earlier session wait on a clock that starts again here. Room for as many as wait in a
  // buffer of a few seconds, so that the output path rarely allocates.
  arrived_.clear();
  try {
    arrived_.reserve(kArrivalsReserved);
  } catch (const std::bad_alloc&) {
    return 2;
  }
  reorderDelayTicks_ = reorderDelayTicks;
  underflowWarned_.store(false);
  classSizeWarned_.store(false);
  ownBufferLast_ = sessionTimedLast_ = false;
  {
    std::lock_guard<std::mutex> lock(estimateMutex_);
    sizeFactors_ = SizeFactors{};
    for (TypeEstimate& estimate : lastEstimates_) estimate = TypeEstimate{};
  }
  outputTicks_ = codingNumber_ = 0;
  startSettled_ = false;
  startHeldBits_ = 0;
  // The first picture's removal delay counts from a buffering period that lies cpb_removal_delay ticks
  // before the stream, where the buffer model's clock starts.
  lastBufferingPeriodTicks_ = -std::max(sequence->settings->rc.CpbRemovalDelay, 0);
  Restart();
  main_ = CreateRateControl(allocFn(), freeFn(), DescribeSequence(sequence));
  if (main_ == nullptr) return 2;
  SetUpVclBuffer(sequence, nullptr);
  if (const int result = InitQpMap(sequence); result != 0) return result;
  clone_ = CloneRateControl(main_);
  expectation_ = CloneRateControl(main_);
  fillerProbe_ = CloneRateControl(main_);
  if (clone_ == nullptr || expectation_ == nullptr || fillerProbe_ == nullptr) {
    Release();
    return 2;
  }
  return 0;
}

int SessionRateControl::Reconfigure(SequenceContext* sequence) {
  if (main_ == nullptr) return Init(sequence, callbacks_, reorderDelayTicks_, owner_);
  sequence_ = sequence;
  RateControl* updated = UpdateRateControl(main_, DescribeSequence(sequence));
  if (updated == nullptr) return 2;
  main_ = updated;
  const HRD_State vclBefore = vclBuffer_;
  SetUpVclBuffer(sequence, vclBufferRuns_ ? &vclBefore : nullptr);
  if (const int result = InitQpMap(sequence); result != 0) return result;
  RateControl* clone = CloneRateControl(main_);
  if (clone == nullptr) return 2;
  RateControl::Destroy(clone_);
  clone_ = clone;
  RateControl* expectation = CloneRateControl(main_);
  if (expectation == nullptr) return 2;
  RateControl::Destroy(expectation_);
  expectation_ = expectation;
  RateControl* probe = CloneRateControl(main_);
  if (probe == nullptr) return 2;
  RateControl::Destroy(fillerProbe_);
  fillerProbe_ = probe;
  return 0;
}

int SessionRateControl::ReconfigureUnder(SequenceContext* sequence, RatedPicture& picture) {
  const StatFileRecord taken = main_->CurrentRecord();
  if (const int result = Reconfigure(sequence); result != 0) return result;
  main_->CurrentRecord() = taken;
  if (picture.record.lastResort != 0) main_->SetLastResort();
  return 0;
}

int SessionRateControl::InitQpMap(SequenceContext* sequence) {
  try {
    qpMapper_ = std::make_unique<CRcCalcQuant>(allocFn(), freeFn(), DescribeSequence(sequence));
  } catch (const std::bad_alloc&) {
    return 2;
  }
  qpMapper_->Init();
  return 0;
}

void SessionRateControl::Restart() {
  originSet_ = false;
  codingOrigin_ = outputTicks_;
}

void SessionRateControl::BuildLookaheadSpan(RatedPicture& picture, const LookaheadPictureRecord* records,
                                            int32_t count) {
  RcPicture& r = picture.record;
  count = records != nullptr ? std::clamp(count, 0, kRatedLookaheadSpan) : 0;
  for (int32_t i = 0; i < count; ++i) {
    const LookaheadPictureRecord& l = records[i];
    RcLookaheadRecord& out = picture.lookahead[i];
    out.type = l.pictureType;
    out.codingIndex = l.codingIndex;
    out.cost = l.pictureCost;
    out.intraCount = l.intraBlockCount;
    out.interCount = l.interBlockCount;
    out.thirdCount = l.pictureType == kRcTypeI ? 0 : l.staticBlockCount;
    out.sceneKind = l.sceneKind;
    out.userDataBits = l.userDataBits;
  }
  r.lookahead = count > 0 ? picture.lookahead : nullptr;
  r.lookaheadCount = count;
}

void SessionRateControl::Describe(RatedPicture& picture, const SessionPicture& p) {
  DescribeUnit(picture, p);
  if (!p.secondField) firstShownTicks_ = std::min(firstShownTicks_.load(), picture.record.sourceTimePosition);
}

void SessionRateControl::DescribeUnit(RatedPicture& picture, const SessionPicture& p) {
  // Output positions count from the sequence's first picture in display order.
  if (!originSet_) {
    displayOrigin_ = p.displayNumber - std::max(p.leadingPictures, 0);
    // The leading pictures' input times are not known here: each is taken as long as the longest frame
    // the pulldown shows, so that no picture is placed before the origin (its output delay would be
    // clipped to 0, sharing an output time). Exact for constant frame lengths.
    inputOrigin_ = int64_t{p.inputTicks} - __lib_inque__::PulldownFields(2 * std::max(p.leadingPictures, 0),
                                                                         sequence_->settings->pulldownMode);
    originSet_ = true;
    firstShownTicks_ = INT32_MAX;
  }
  picture.estimated = false;
  picture.attempts = 0;
  picture.fillerBytes = 0;
  picture.headerUnits.clear();
  picture.headerBits = 0;
  picture.auxiliaryBits = picture.auxiliaryCountedBits = 0;
  picture.auxiliaryPrimaryBits = 0;
  picture.auxiliarySkipped = false;
  RcPicture& r = picture.record;
  r = RcPicture{};
  r.type = p.type;
  r.flags = (p.reference ? kRcFlagReference : 0u) | (p.idr ? kRcFlagIdr : 0u);
  if (!p.field) {
    r.flags |= kRcFlagFrame;
  } else if (!p.secondField) {
    r.flags |= kRcFlagFirstField;
  }
  if (p.bufferingPeriod) r.flags |= kRcFlagBufferingPeriod;
  // Counted in fields: twice the frames before, and one more for a second field.
  r.codingIndex = 2 * codingNumber_ + (p.secondField ? 1 : 0);
  r.duration = p.durationTicks;
  outputTicks_ += p.waitTicks;
  // cpb_removal_delay counts from the removal of the last buffering-period picture before this one.
  r.removalDelay = outputTicks_ - lastBufferingPeriodTicks_;
  r.tickPosition = outputTicks_;
  r.picStruct = p.picStruct;
  // Display and coding positions from the sequence's first picture, for the output delay.
  const int64_t displayTicks = p.inputTicks >= 0 ? int64_t{p.inputTicks} - inputOrigin_
                                                 : 2 * (int64_t{p.displayNumber} - displayOrigin_);
  r.sourceTimePosition = SaturatedTicks(displayTicks + (p.secondField ? 1 : 0));
  picture.codingTicks = SaturatedTicks(int64_t{outputTicks_} - codingOrigin_);
  if (const LookaheadPictureRecord* la = p.lookaheadCount > 0 ? p.lookahead : nullptr; la != nullptr) {
    r.sceneKind = la->sceneKind;
    r.complexity[0] = r.complexity[1] = std::max(la->pictureCost, 0);
    r.intraCount = la->intraBlockCount;
    r.interCount = la->interBlockCount;
    r.thirdCount = p.type == kRcTypeI ? 0 : la->staticBlockCount;
  }
  r.hasSourceFrame = true;
  r.isLastFrame = p.lastFrame;
  r.endsStream = p.endsStream;
  r.framesWaiting = std::max(p.framesWaiting, 0);
  r.hasSourcePicture = p.meanLevel >= 0;
  r.sourceMeanLevel = std::max(p.meanLevel, 0);
  r.analysisValue = r.textureScore = std::min(p.textureScore, 100u);
  r.lookaheadDepth = std::clamp(p.lookaheadDepth, 0, kRatedLookaheadSpan - 1);
  BuildLookaheadSpan(picture, p.lookahead, p.lookaheadCount);
  if (!p.field || p.secondField) ++codingNumber_;
  if (p.bufferingPeriod) lastBufferingPeriodTicks_ = outputTicks_.load();
  outputTicks_ += p.durationTicks;
}

double SessionRateControl::SizeFactor(int32_t type) {
  std::lock_guard<std::mutex> lock(estimateMutex_);
  return sizeFactors_.Of(type);
}

void SessionRateControl::Replay(const RatedPicture& picture) {
  RcPicture r = picture.record;
  r.callerQp = picture.qp;
  clone_->StartPicture(r, 1, picture.qp);
  if (!picture.estimated) return;
  clone_->BeginPictureStats(picture.qp);
  clone_->AddSliceStats(picture.estimatedStats);
  uint32_t fillerCount = 0;
  clone_->CheckPictureSize(r, picture.estimatedBits,
                           static_cast<uint64_t>(std::max(picture.estimatedBits, 0)), 0, InputNotFinished(r),
                           r.framesWaiting, &fillerCount, nullptr, 0);
  clone_->EndPicture(&r, picture.estimatedBits, InputNotFinished(r), r.framesWaiting, 0, 0);
}

int32_t SessionRateControl::StartPicture(RatedPicture& picture, const RatedPicture* const* inFlight,
                                         int32_t inFlightCount) {
  RcPicture& r = picture.record;
  picture.decision.StartPicture();
  picture.skipCause = AllSkipCause::kUntried;
  picture.fillerAccumulator = 0;
  picture.estimated = false;
  picture.trials = 0;
  r.reencodeStopped = 0;
  // Until the main control has taken a picture the clone keeps its own course.
  if (main_->IsPictureStarted()) {
    clone_->CopyFrom(*main_);
    for (int32_t i = 0; i < inFlightCount; ++i) Replay(*inFlight[i]);
  }
  int32_t qp = clone_->StartPicture(r, 0, SizeFactor(r.type));
  if (qp < 0) qp = static_cast<int32_t>(clone_->CurrentRecord().qp);
  // Where the clone predicts that the picture breaks the buffer even at its coarsest coding
  // (IsReencodeStopped), it is coded all the same: a prediction is no measure of its size, and the size
  // check of what is written decides whether it is coded as all skips.
  picture.qp = std::clamp(qp, 0, 51);
  picture.decidedQp = picture.qp;
  picture.plannedRecord = r;
  picture.fullnessBefore = static_cast<uint32_t>(std::max(clone_->GetHrdState()->GetBufferFullness(), 0));
  return picture.qp;
}

int32_t SessionRateControl::ExpectedQp(const RatedPicture& picture, const RcPicture* earlier,
                                       const int32_t* earlierQps, int32_t earlierCount) {
  if (expectation_ == nullptr || !main_->IsPictureStarted()) return -1;
  expectation_->CopyFrom(*main_);
  for (int32_t i = 0; i < earlierCount; ++i) {
    RcPicture r = earlier[i];
    r.callerQp = earlierQps[i];
    expectation_->StartPicture(r, 1, earlierQps[i]);
    ReplayExpected(r, earlierQps[i]);
  }
  RcPicture r = picture.record;
  r.reencodeStopped = 0;
  int32_t qp = expectation_->StartPicture(r, 0, SizeFactor(r.type));
  if (qp < 0) qp = static_cast<int32_t>(expectation_->CurrentRecord().qp);
  return std::clamp(qp, 0, 51);
}

void SessionRateControl::ReplayExpected(RcPicture& r, int32_t qp) {
  TypeEstimate estimate;
  {
    std::lock_guard<std::mutex> lock(estimateMutex_);
    if (r.type < 0 || r.type > kRcTypeRefB) return;
    estimate = lastEstimates_[r.type];
  }
  if (!estimate.valid) return;
  // Six QP steps halve the bits, near enough for a guess.
  const double scale = std::exp2((estimate.qp - qp) / 6.0);
  const auto scaled = [scale](uint32_t bits) {
    return static_cast<uint32_t>(std::min<double>(bits * scale, INT32_MAX / 2));
  };
  SliceStatRecord stats = estimate.stats;
  stats.textureBits = scaled(stats.textureBits);
  stats.headerBits = scaled(stats.headerBits);
  const int64_t mbs = static_cast<int64_t>(stats.intraMbs) + stats.interCodedMbs + stats.interUncodedMbs;
  stats.qpSum = static_cast<uint32_t>(std::max<int64_t>(mbs * qp, 0));
  stats.minQp = stats.maxQp = static_cast<uint32_t>(std::clamp(qp, 0, 51));
  const int32_t bits =
      static_cast<int32_t>(std::min<double>(std::max(estimate.bits, 0) * scale, INT32_MAX / 2));
  expectation_->BeginPictureStats(qp);
  expectation_->AddSliceStats(stats);
  uint32_t fillerCount = 0;
  expectation_->CheckPictureSize(r, bits, static_cast<uint64_t>(bits), 0, InputNotFinished(r),
                                 r.framesWaiting, &fillerCount, nullptr, 0);
  expectation_->EndPicture(&r, bits, InputNotFinished(r), r.framesWaiting, 0, 0);
}

const uint8_t* SessionRateControl::QpMap(RatedPicture& picture, const int64_t* maskingValues,
                                         int32_t maskingMean, const double* weights) {
  if (!qpMapper_ || qpMapper_->mapFunction() == FillQpMapUniform) return nullptr;
  // The last resort (QP 52) is the coarsest coding there is: every macroblock at 51, none kept finer by
  // the map's offsets.
  if (picture.qp > 51) return nullptr;
  // Back from a last resort that came out larger, QP 51 is coded again and stands; there the map's offsets
  // only keep macroblocks finer than 51, so none is kept.
  if (picture.qp == 51 && picture.decision.BackFromLastResort()) return nullptr;
  const bool intra = sequence_->settings->rc.RCMode == static_cast<int32_t>(RateControlMode::kFixedSizeIntra);
  if (intra ? weights == nullptr : maskingValues == nullptr) return nullptr;
  const MacroblockGeometry& mb = *sequence_->mbGeometry;
  try {
    picture.qpMap.resize(static_cast<size_t>(mb.widthMbs) * mb.heightMbs);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  RcPicture masking;
  masking.masking.values = maskingValues;
  masking.masking.meanValue = maskingMean;
  masking.masking.weights = weights;
  masking.qpMap = picture.qpMap.data();
  qpMapper_->ComputeQpMap(masking, std::min(picture.qp, 51));
  // The intra map may step past 51 near the top of the range; the macroblock QP stops there.
  for (uint8_t& entry : picture.qpMap) entry = std::min<uint8_t>(entry, 51);
  return picture.qpMap.data();
}

RecodeVerdict SessionRateControl::TrialCheck(RatedPicture& picture, int32_t sliceBits,
                                             int32_t largestSliceBits, const SliceStatRecord* slices,
                                             const RcSliceInfo* sizes, int32_t sliceCount) {
  RcPicture& r = picture.record;
  clone_->BeginPictureStats(picture.qp);
  SliceStatRecord sum = {};
  int64_t qpSum = 0;
  int32_t mbs = 0;
  for (int32_t i = 0; i < sliceCount; ++i) {
    clone_->AddSliceStats(slices[i]);
    const SliceStatRecord& s = slices[i];
    sum.textureBits += s.textureBits;
    sum.headerBits += s.headerBits;
    sum.intraMbs += s.intraMbs;
    sum.interCodedMbs += s.interCodedMbs;
    sum.interUncodedMbs += s.interUncodedMbs;
    sum.qpSum += s.qpSum;
    qpSum += s.qpSum;
    mbs += static_cast<int32_t>(s.intraMbs + s.interCodedMbs + s.interUncodedMbs);
  }
  // The expected access unit: the slices scaled by the type's size factor, and header units as large
  // as the last picture's.
  int32_t scaled =
      static_cast<int32_t>(std::min<double>(std::max(sliceBits, 0) * SizeFactor(r.type), INT32_MAX / 2));
  // Header units already written count as they are; otherwise as large as the last picture's.
  const int32_t expected =
      scaled + (picture.headerUnits.empty() ? lastHeaderBits_.load() : picture.headerBits);
  if (FixedSizeIntra()) scaled = expected;  // as in Decide
  r.codingCount = ++picture.trials;
  r.sliceDataBits = scaled;
  r.largestSliceBits = largestSliceBits;
  r.meanMbQp = mbs > 0 ? static_cast<double>(qpSum) / mbs : picture.qp;
  r.callerQp = picture.qp;
  int32_t qp = picture.qp;
  const bool skippedBefore = r.reencodeStopped != 0;
  RecodeVerdict verdict = picture.decision.Decide(*clone_, r, &qp, expected, static_cast<uint64_t>(scaled), 0,
                                                  InputNotFinished(r), r.framesWaiting, sizes, sliceCount,
                                                  &picture.fillerAccumulator);
  // An estimate is no measure of whether the coarsest coding fits: where the clone would have the picture
  // coded as all skips, that coding stands as the estimate, and the main control's check of what is
  // written decides.
  if (verdict == RecodeVerdict::kCodeAgain && r.reencodeStopped != 0 && !skippedBefore) {
    r.reencodeStopped = 0;
    verdict = RecodeVerdict::kAccept;
  }
  // The estimate breaking the buffer is no fault of the stream: the main control checks what is written.
  if (verdict == RecodeVerdict::kCodeAgain) {
    picture.qp = std::clamp(qp, 0, 52);
    return verdict;
  }
  clone_->EndPicture(&r, expected, InputNotFinished(r), r.framesWaiting, 0, 0);
  if (r.type >= 0 && r.type <= kRcTypeRefB) {
    std::lock_guard<std::mutex> lock(estimateMutex_);
    lastEstimates_[r.type] = TypeEstimate{true, picture.qp, expected, sum};
  }
  picture.estimated = true;
  picture.estimatedBits = picture.expectedBits = expected;
  picture.estimatedSliceBits = std::max(sliceBits, 0);
  picture.estimatedStats = sum;
  return RecodeVerdict::kAccept;
}

void SessionRateControl::FillTiming(const RatedPicture& picture, PictureJob* job) const {
  const RcPicture& r = picture.record;
  if ((r.flags & kRcFlagBufferingPeriod) != 0) {
    job->structureFlags |= kJobRandomAccessPoint;
    job->bpInitialDelay = main_->GetInitialCpbRemovalDelay(r);
    job->bpInitialDelayOffset = main_->GetInitialCpbRemovalDelayOffset(r);
    job->bpVclInitialDelay = job->bpInitialDelay;
    job->bpVclInitialDelayOffset = job->bpInitialDelayOffset;
    if (vclBufferRuns_) {
      job->bpVclInitialDelay = vclBuffer_.GetInitialCpbRemovalDelay(r.removalDelay);
      job->bpVclInitialDelayOffset = vclBuffer_.GetInitialCpbRemovalDelayOffset(r.removalDelay);
    }
  } else {
    job->structureFlags &= ~kJobRandomAccessPoint;
    job->bpInitialDelay = job->bpInitialDelayOffset = 0;
    job->bpVclInitialDelay = job->bpVclInitialDelayOffset = 0;
  }
  job->cpbRemovalDelay = r.removalDelay;
  job->timingRecord[kTimingCpbRemovalDelay] = static_cast<uint32_t>(r.removalDelay);
  // Output waits for the reordering depth behind the removal: the display position against the coding
  // position, both counted from the sequence's first picture.
  const int32_t dpbOutputDelay = std::max(r.sourceTimePosition - picture.codingTicks + reorderDelayTicks_, 0);
  job->timingRecord[kTimingDpbOutputDelay] = static_cast<uint32_t>(dpbOutputDelay);
  job->framePicStruct = r.picStruct;
}
bool SessionRateControl::FixedSizeIntra() const {
  return main_->GetBitRateMode() == static_cast<uint32_t>(RateControlMode::kFixedSizeIntra);
}

int32_t SessionRateControl::CabacZeroWordBytes(uint64_t bins, int64_t vclBytes) const {
  if (FixedSizeIntra()) return 0;
  const MacroblockGeometry& mb = *sequence_->mbGeometry;
  const int64_t need = MinimumVclBytesForBins(bins, static_cast<uint32_t>(main_->GetRawMbBits()),
                                              static_cast<uint32_t>(mb.widthMbs * mb.heightMbs));
  return static_cast<int32_t>(std::clamp<int64_t>(need - vclBytes, 0, INT32_MAX));
}

int32_t SessionRateControl::StreamEndBitsBehind(const RcPicture& r) const {
  const WorkingSettings& s = *sequence_->settings;
  const bool endsAccessUnit = (r.flags & (kRcFlagFrame | kRcFlagFirstField)) != kRcFlagFirstField;
  if (s.WriteEOS != 1 || !r.endsStream || !endsAccessUnit) return 0;
  return 8 * EndOfSequenceUnitBytes(s.AnnexB != 0 ? 1 : 0);
}

int32_t SessionRateControl::ClassUnitBytes() const {
  if (main_ == nullptr || !FixedSizeIntra() || !main_->KeepsClassSize()) return 0;
  return static_cast<int32_t>(main_->GetTargetFrameBits(kRcTypeI) / 8);
}

int32_t SessionRateControl::PaddingBytes(RatedPicture& picture, int32_t pictureBits) {
  picture.stuffingBits = 0;
  if (!FixedSizeIntra()) return 0;
  // A negative amount leaves the previous picture's padding in force in the control; a picture that is
  // already too large is not padded (the size check codes it again). The stream's last picture leaves
  // room for the end of sequence that the session's end writes behind it.
  const int32_t bytes = static_cast<int32_t>(
      (int64_t{main_->GetTargetFrameBits(kRcTypeI)} - pictureBits - StreamEndBitsBehind(picture.record)) / 8);
  main_->SetPaddingBytes(bytes);
  const int32_t stuffing = main_->IsVbr() != 0 || bytes < 0 ? 0 : bytes;
  picture.stuffingBits = SaturatedBits(int64_t{stuffing} * 8);
  return stuffing;
}

RecodeVerdict SessionRateControl::Decide(RatedPicture& picture, int32_t headerBits, int32_t totalBits,
                                         int64_t sliceDataBits, int32_t largestSliceBits,
                                         const SliceStatRecord* slices, const RcSliceInfo* sizes,
                                         int32_t sliceCount, bool withEarlierAuxiliary) {
  RcPicture& r = picture.record;
  const bool skippedBefore = r.reencodeStopped != 0;
  // A fixed-size intra class sizes the whole access unit: its size check counts all of it but its
  // stuffing (the header units and the end of sequence behind the picture with the slices, the one that
  // the session's end writes behind the stream's last picture too), so that no unit passes the class's
  // size where a coarser QP keeps it within.
  if (FixedSizeIntra())
    sliceDataBits = std::max<int64_t>(int64_t{totalBits} - picture.stuffingBits + StreamEndBitsBehind(r), 0);
  if (++picture.attempts == 1) {
    picture.fullnessAtCommit = FullnessAtCommit();
    main_->StartPicture(r, 0, SizeFactor(r.type));
  }
  picture.writtenBits = totalBits;
  picture.writtenSliceBits =
      SaturatedBits(int64_t{totalBits} - std::max(headerBits, 0) - picture.stuffingBits);
  if (!picture.estimated) picture.expectedBits = totalBits;
  r.codingCount = picture.attempts;
  r.sliceDataBits = SaturatedBits(sliceDataBits);
  r.largestSliceBits = largestSliceBits;
  main_->BeginPictureStats(picture.qp);
  main_->SetHeaderBits(static_cast<uint32_t>(std::max(headerBits, 0)));
  int64_t qpSum = 0;
  int32_t mbs = 0;
  for (int32_t i = 0; i < sliceCount; ++i) {
    main_->AddSliceStats(slices[i]);
    qpSum += slices[i].qpSum;
    mbs += static_cast<int32_t>(slices[i].intraMbs + slices[i].interCodedMbs + slices[i].interUncodedMbs);
  }
  r.meanMbQp = mbs > 0 ? static_cast<double>(qpSum) / mbs : picture.qp;
  r.callerQp = picture.qp;
  int32_t qp = picture.qp;
  const RecodeVerdict verdict = picture.decision.Decide(
      *main_, r, &qp, totalBits, static_cast<uint64_t>(std::max<int64_t>(sliceDataBits, 0)), 0,
      InputNotFinished(r), r.framesWaiting, sizes, sliceCount, &picture.fillerAccumulator);
  if (verdict == RecodeVerdict::kCodeAgain) picture.qp = std::clamp(qp, 0, 52);
  if (r.reencodeStopped != 0 && !skippedBefore) picture.skipCause = SkipCauseOfLastCheck(*main_);
  // The end of the road counting an auxiliary picture of a finer coding: the one coded behind this
  // attempt decides.
  const bool endOfRoad = verdict == RecodeVerdict::kAccept ? picture.decision.AcceptedBrokenPicture()
                                                           : r.reencodeStopped != 0 && !skippedBefore;
  if (withEarlierAuxiliary && endOfRoad) {
    r.reencodeStopped = skippedBefore ? 1 : 0;
    picture.auxiliaryCountedBits = 0;
    return RecodeVerdict::kAccept;
  }
  // A first picture that would leave too little for the end of sequence behind it, should it end the
  // stream, does not fit either.
  const bool notFitting =
      picture.decision.AcceptedBrokenPicture() || main_->LastCheckStreamEndShortfall() > 0;
  if (verdict == RecodeVerdict::kAccept && (notFitting || main_->LastCheckRoomShortfall() > 0) &&
      HoldFirstPicture(picture, notFitting ? totalBits - r.unbufferedBits : 0,
                       main_->LastCheckRoomShortfall())) {
    // Its buffering period carries the later removal, its statistics the fuller start.
    picture.headerUnits.clear();
    picture.fullnessAtCommit = FullnessAtCommit();
    return RecodeVerdict::kCodeAgain;
  }
  if (verdict == RecodeVerdict::kAccept && picture.decision.AcceptedBrokenPicture() &&
      RaiseRatesFor(picture, totalBits)) {
    // Its parameter sets and buffering period carry the raised rates.
    picture.headerUnits.clear();
    return RecodeVerdict::kCodeAgain;
  }
  if (verdict == RecodeVerdict::kAccept && picture.decision.AcceptedBrokenPicture())
    ReportBreak("H.264/AVC Warning: a picture was accepted although it breaks the signalled buffer model.");
  // Even from its predictions alone the picture does not fit its class: the stream breaks its format.
  if (verdict == RecodeVerdict::kAccept && picture.decision.AcceptedAboveLimit() && main_->KeepsClassSize() &&
      !classSizeWarned_.exchange(true)) {
    Warn(const_cast<HostCallbacks*>(callbacks_),
         "H.264/AVC Warning: a picture was accepted although its access unit exceeds the fixed size of its "
         "format class.");
  }
  return verdict;
}

AllSkipCause SessionRateControl::SkipCauseOfLastCheck(const RateControl& rc) {
  if (rc.LastCheckUnderflows() || rc.LastCheckStreamEndShortfall() > 0) return AllSkipCause::kArrivesLate;
  if (rc.LastCheckRoomShortfall() > 0) return AllSkipCause::kRoomOfIntra;
  if (rc.KeepsClassSize()) return AllSkipCause::kClassSize;
  return AllSkipCause::kSizeLimit;
}

bool SessionRateControl::RaiseRatesFor(const RatedPicture& picture, int32_t totalBits) {
  if (rateRaise_ == nullptr || (picture.record.flags & kRcFlagBufferingPeriod) == 0) return false;
  // The written picture is what the rates must carry, to the bit, within the time to its own removal: the
  // picture has been described, so the next removal is the one after it, while its own counts its delay
  // from the buffering period before it, the model's base until the picture ends. Its buffering period
  // signals that time rounded to the nearest tick of the 90 kHz clock, so up to half a tick short, and
  // the control leaves its margin in the buffer at the removal.
  const double seconds = TimeToRemoval(picture.record.removalDelay) - 0.5 / k90kHz;
  // With the end of sequence behind it, should the picture end the stream.
  const int64_t bits = int64_t{totalBits} + main_->GetHrdState()->GetStreamEndBits() + HRD_State::kMarginBits;
  return seconds > 0 && rateRaise_(rateRaiseContext_, bits, seconds);
}

// The first picture of the stream that does not arrive by the removal that the start fullness sets, even
// at the coarsest QP, moves that removal later instead: the buffer starts with the picture's bits on top
// of the fullness asked for (a first field counts for its pair), as far as the buffer and the longest
// initial delay allow. So does a first picture that leaves too little room for an I picture in sight
// (a chapter point on one of the next frames): the buffer starts with that shortfall on top. The picture
// is then written again with the new delay in its buffering period. Until that picture has gone out, a
// larger access unit of it (its auxiliary picture behind it) moves the removal on by the bits it adds.
bool SessionRateControl::HoldFirstPicture(const RatedPicture& picture, int32_t bits, int32_t roomShortfall) {
  const RcPicture& r = picture.record;
  if (startSettled_ || r.codingIndex != 0 || (r.flags & kRcFlagBufferingPeriod) == 0) return false;
  const int32_t ticks = std::max(sequence_->settings->rc.CpbRemovalDelay, 0);
  const int64_t held = int64_t{bits} * ((r.flags & kRcFlagFirstField) != 0 ? 2 : 1) + roomShortfall;
  if (held <= startHeldBits_) return false;
  const int64_t added = held - startHeldBits_;
  startHeldBits_ = held;
  if (!main_->GetHrdState()->HoldStart(added, ticks)) return false;
  if (vclBufferRuns_) vclBuffer_.HoldStart(added, ticks);
  char text[160];
  std::snprintf(text, sizeof(text),
                bits > 0
                    ? "H.264/AVC Warning: the first picture does not fit the initial buffer fullness; its "
                      "removal waits %u (90kHz) instead."
                    : "H.264/AVC Warning: the initial buffer fullness leaves no room for an I picture that "
                      "soon follows the first; its removal waits %u (90kHz) instead.",
                main_->GetInitialCpbRemovalDelay(r));
  Warn(const_cast<HostCallbacks*>(callbacks_), text);
  return true;
}

void SessionRateControl::EndStream() {
  if (main_ == nullptr) return;
  HRD_State& hrd = *main_->GetHrdState();
  const int32_t bits = hrd.GetStreamEndBits();
  if (!hrd.IsEnabled() || bits <= 0) return;
  // The end of sequence arrives behind the last access unit, which it belongs to (7.4.1.2.3).
  const bool arrivedInTime = hrd.GetBufferFullness() >= 0;
  hrd.Drain(bits);
  if (arrivedInTime && hrd.GetBufferFullness() < 0) {
    ReportBreak(
        "H.264/AVC Warning: the end of sequence arrives after the removal of the last picture; it breaks "
        "the signalled buffer model.");
  }
}

void SessionRateControl::RollBack(RatedPicture& picture) {
  // The written slices against the coding pass's, where a coding pass was checked.
  if (picture.estimated) {
    std::lock_guard<std::mutex> lock(estimateMutex_);
    sizeFactors_.Update(picture.record.type, picture.writtenSliceBits, picture.estimatedSliceBits);
  }
  picture.estimated = false;
  clone_->CopyFrom(*main_);
}

int32_t SessionRateControl::WritablePendingFiller(const RcPicture& r, int32_t totalBits, int32_t pending) {
  const int32_t least = main_->GetHrdState()->GetLeastFillerBits();
  if (pending <= 0 || pending >= least) return pending;
  // Below the least filler unit it goes out only in the unit of the filler that the model then asks for
  // behind the picture; without that, the least unit carries it. The probe ends the picture on a copy of
  // the main control: the filler comes from the buffer model and the picture's record, which the copy
  // takes whole.
  fillerProbe_->CopyFrom(*main_);
  fillerProbe_->EndPicture(&r, SaturatedBits(int64_t{totalBits} + pending), InputNotFinished(r),
                           r.framesWaiting, 0, 0);
  return fillerProbe_->GetFillerBytes() > 0 ? pending : least;
}

void SessionRateControl::EndPicture(RatedPicture& picture, const AccessUnitBits& bits) {
  RcPicture& r = picture.record;
  startSettled_ = true;
  rateRaise_ = nullptr;
  ownBufferLast_ = false;
  sessionTimedLast_ = true;
  // Filler that a minimum frame size asked for arrives in the buffer with the picture.
  int32_t pending =
      static_cast<int32_t>(std::min<uint32_t>(picture.fillerAccumulator / 8 * 8, INT32_MAX / 2));
  const int32_t totalBits = mainCountsVcl_ ? bits.vcl : bits.all;
  pending = WritablePendingFiller(r, totalBits, pending);
  main_->EndPicture(&r, SaturatedBits(int64_t{totalBits} + pending), InputNotFinished(r), r.framesWaiting, 1,
                    0);
  if (picture.estimated) {
    std::lock_guard<std::mutex> lock(estimateMutex_);
    sizeFactors_.Blend(r.type, picture.writtenSliceBits, picture.estimatedSliceBits);
  }
  lastHeaderBits_.store(picture.headerBits);
  picture.fillerBytes = std::max(main_->GetFillerBytes() + pending / 8, 0);
  const int64_t arrivedBits = int64_t{totalBits} + 8 * int64_t{picture.fillerBytes};
  // The VCL buffer takes the filler unit without its start code: one counted there gets it on top.
  if (mainCountsVcl_ && picture.fillerBytes > 0) picture.fillerBytes += startCodeBytes_;
  const int32_t fillerVclBytes = picture.fillerBytes > 0 ? picture.fillerBytes - startCodeBytes_ : 0;
  const int32_t vclBits = SaturatedBits(int64_t{bits.vcl} + 8 * int64_t{fillerVclBytes});
  UpdateVclBuffer(vclBits);
  NoteArrival(arrivedBits, vclBits);
  const bool offSchedule =
      main_->GetHrdState()->DelayOffSchedule() || (vclBufferRuns_ && vclBuffer_.DelayOffSchedule());
  if (offSchedule) {
    ReportBreak(
        "H.264/AVC Warning: a buffering period's initial delay is clipped to the buffer's longest; it breaks "
        "the signalled buffer model.");
  }
}

int32_t SessionRateControl::ReportUnit(const SessionPicture& facts, const AccessUnitBits& unitBits,
                                       int32_t qp, bool inLoop, const OwnSchedule* own) {
  RatedPicture& picture = reported_;
  DescribeUnit(picture, facts);
  RcPicture& r = picture.record;
  r.hasSourceFrame = false;
  if (qp < 0) qp = static_cast<int32_t>(main_->CurrentRecord().qp);
  qp = std::clamp(qp, 0, 51);
  const int32_t bits = std::max(mainCountsVcl_ ? unitBits.vcl : unitBits.all, 0);
  // Its complexity as the model would have measured it: the bits at the QP's quantiser step.
  const int32_t complexity = SaturatedBits(std::llround(bits * std::exp2((qp - 12) / 6.0)));
  r.complexity[0] = r.complexity[1] = complexity;
  // Its QP is known: the control takes it as a picture replayed at that QP, deciding nothing.
  r.callerQp = r.meanMbQp = qp;
  main_->StartPicture(r, 1, qp);
  main_->BeginPictureStats(qp);
  const MacroblockGeometry& mb = *sequence_->mbGeometry;
  const uint32_t mbs = static_cast<uint32_t>(std::max(mb.widthMbs * mb.heightMbs, 1));
  // Only the QP sum is known of its slices.
  SliceStatRecord sums = {};
  sums.minQp = sums.maxQp = static_cast<uint32_t>(qp);
  sums.qpSum = static_cast<uint32_t>(qp) * mbs;
  main_->AddSliceStats(sums);
  // The schedule of the set that the model counts, where the unit keeps its own stream's buffer.
  const OwnSchedule* counted = own != nullptr ? &own[mainCountsVcl_ ? 1 : 0] : nullptr;
  ownBufferLast_ = counted != nullptr && counted->rate > 0;
  if (own != nullptr && sessionTimedLast_) CheckPassedThroughTiming(own);
  sessionTimedLast_ = own == nullptr;
  if (counted != nullptr) {
    main_->GetHrdState()->TakeNextOnOwnSchedule(*counted);
    if (vclBufferRuns_) vclBuffer_.TakeNextOnOwnSchedule(own[1]);
  }
  if (inLoop) {
    main_->EndPicture(&r, bits, InputNotFinished(r), r.framesWaiting, 1, 0);
  } else {
    main_->EndPicture(nullptr, bits, 0, 0, 0, 0);
  }
  int32_t filler = std::max(main_->GetFillerBytes(), 0);
  const int32_t vclBits = SaturatedBits(int64_t{std::max(unitBits.vcl, 0)} + 8 * int64_t{filler});
  UpdateVclBuffer(vclBits);
  NoteArrival(int64_t{bits} + 8 * int64_t{filler}, vclBits);
  // As behind a coded picture, a filler unit that the model counts in the VCL set gets its start code on top.
  if (mainCountsVcl_ && filler > 0) filler += startCodeBytes_;
  return filler;
}

void SessionRateControl::CheckPassedThroughTiming(const OwnSchedule own[2]) {
  const HRD_State& hrd = *main_->GetHrdState();
  // Either set that the unit's stream signals carries its picture timing.
  const OwnSchedule& timed = own[0].rate > 0 ? own[0] : own[1];
  if (!hrd.IsEnabled() || timed.rate <= 0 || timed.removalDelay < 0 || !(timed.tickSeconds > 0)) return;
  // The unit's removal as the stream signals it: its cpb_removal_delay counts from the last buffering
  // period in the stream, which is the session's (C.1.2). Removed no later than the unit before it, it
  // breaks the buffer whatever comes after (A.3.1 keeps removals apart); the units of its stream count on
  // from there, their output times too.
  const double removal = hrd.GetRemovalBase() + static_cast<double>(timed.removalDelay) * timed.tickSeconds;
  // A buffering period of its own signals the initial delay of its own stream's start, where C.3 ties a
  // later one to the time from the final arrival of the unit before to that removal: at most that time,
  // and in CBR that time to the tick. Each set's buffer has its own arrivals.
  const auto offArrivals = [removal](const HRD_State& buffer, const OwnSchedule& set) {
    if (set.rate <= 0 || set.initialDelay < 0) return false;
    const double gap = k90kHz * (removal - buffer.GetClock());
    const auto delay = static_cast<double>(set.initialDelay);
    return delay > std::ceil(gap - 1e-6) || (set.cbr && delay < std::floor(gap + 1e-6));
  };
  const bool breaks = removal <= hrd.GetRemovalTime() + 1e-9 ||
                      offArrivals(hrd, own[mainCountsVcl_ ? 1 : 0]) ||
                      (vclBufferRuns_ && offArrivals(vclBuffer_, own[1]));
  if (!breaks || underflowWarned_.exchange(true)) return;
  Warn(const_cast<HostCallbacks*>(callbacks_),
       "H.264/AVC Warning: compressed input passed through after the session's own pictures keeps the "
       "picture timing of its own stream, which counts from that stream's start; it breaks the signalled "
       "buffer model.");
}

void SessionRateControl::CheckReportedUnit(const SignalledSchedule& nal, const SignalledSchedule& vcl) {
  const auto breaks = [](const HRD_State& buffer, const SignalledSchedule& signalled) {
    return buffer.IsEnabled() && buffer.GetBitRate() == signalled.rate &&
           buffer.GetCpbSize() == signalled.size && (buffer.GetCbrFlag() != 0) == signalled.cbr &&
           (buffer.GetBufferFullness() < 0 || buffer.DelayOffSchedule());
  };
  const bool broken = breaks(*main_->GetHrdState(), mainCountsVcl_ ? vcl : nal) ||
                      (vclBufferRuns_ && breaks(vclBuffer_, vcl));
  if (broken && !underflowWarned_.exchange(true)) {
    Warn(const_cast<HostCallbacks*>(callbacks_),
         "H.264/AVC Warning: a picture of the compressed input breaks the signalled buffer model.");
  }
}

const HrdParametersRecord* SessionRateControl::ModelledHrd(bool vcl) const {
  if (main_ == nullptr || !main_->GetHrdState()->IsEnabled()) return nullptr;
  const SeqParameterSetRecord& sps = *sequence_->sps;
  if (!vcl) return mainCountsVcl_ ? nullptr : ModelHrd(sps);
  return mainCountsVcl_ || vclBufferRuns_ ? &sps.vui.vclHrd : nullptr;
}

void SessionRateControl::BufferLevels(uint32_t* atStart, uint32_t* atEnd) const {
  main_->GetBufferLevels(atStart, atEnd);
}

uint32_t SessionRateControl::FullnessAtCommit() const {
  return static_cast<uint32_t>(std::max(main_->GetHrdState()->GetBufferFullness(), 0));
}

double SessionRateControl::TimeToNextRemoval() const {
  return TimeToRemoval(int64_t{outputTicks_} - lastBufferingPeriodTicks_);
}

double SessionRateControl::TimeToRemoval(int64_t removalDelay) const {
  if (main_ == nullptr || !main_->IsPictureStarted()) return 0.0;
  const HRD_State& hrd = *main_->GetHrdState();
  if (!(hrd.GetClockRate() > 0)) return 0.0;
  const double removal = static_cast<double>(removalDelay) / hrd.GetClockRate() + hrd.GetRemovalBase();
  return removal - hrd.GetClock();
}

void SessionRateControl::NoteArrival(int64_t bits, int64_t vclBits) {
  const HRD_State* hrd = main_->GetHrdState();
  if (hrd == nullptr || !(hrd->GetClockRate() > 0)) return;
  // Units removed by the final arrival of this one, in both sets, wait no longer.
  const double clock = vclBufferRuns_ ? std::min(hrd->GetClock(), vclBuffer_.GetClock()) : hrd->GetClock();
  const auto removed = std::find_if(arrived_.begin(), arrived_.end(),
                                    [&](const ArrivedUnit& unit) { return unit.removal > clock; });
  arrived_.erase(arrived_.begin(), removed);
  if (!(hrd->GetRemovalTime() > clock)) return;
  try {
    arrived_.push_back({hrd->GetRemovalTime(), bits, vclBits});
  } catch (const std::bad_alloc&) {
    // The bits held at a later new sequence would be counted short: the session ends here, with this
    // unit delivered.
    if (owner_ != nullptr) owner_->SetError(2, "the buffer model could not count an access unit");
  }
}

int64_t SessionRateControl::MostBitsHeld(double rate, double seconds) const {
  if (main_ == nullptr) return static_cast<int64_t>(std::ceil(rate * seconds));
  const double clock = main_->GetHrdState()->GetClock();
  const int64_t most = MostBitsHeldFrom(clock, rate, clock + seconds, false);
  // The VCL set counts fewer bits of each unit: its last one arrives sooner, and the new arrivals join the
  // units still waiting there for longer.
  if (!vclBufferRuns_) return most;
  return std::max(most, MostBitsHeldFrom(vclBuffer_.GetClock(), rate, clock + seconds, true));
}

int64_t SessionRateControl::MostBitsHeldFrom(double clock, double rate, double until, bool vcl) const {
  const auto arriving = [&](double end) { return static_cast<int64_t>(std::ceil(rate * (end - clock))); };
  int64_t most = arriving(until);
  // Units are removed in coding order: before the removal of each one still waiting, it and the units
  // after it are held beside what has arrived since the clock.
  int64_t waiting = 0;
  for (auto unit = arrived_.rbegin(); unit != arrived_.rend() && unit->removal > clock; ++unit) {
    waiting += vcl ? unit->vclBits : unit->bits;
    most = std::max(most, waiting + arriving(std::min(unit->removal, until)));
  }
  return most;
}

}  // namespace tvh
