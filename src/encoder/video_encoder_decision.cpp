// The decision of each picture: its start (reconstruction store, PPS, idr_pic_id, intra-refresh band,
// reference lists), its QP from the session's rate control, and how its coding runs beside the pictures
// still in flight: behind their rows, beside them at the QP the rate control is expected to decide, or
// behind their end.
#include <algorithm>

#include "encoder/enc_queue.h"
#include "encoder/video_encoder_avc.h"
#include "lookahead/source_queue.h"

namespace tvh {

int CVideoEncoderAVC::StartPicture(PictureContext& context) {
  PictureJob& job = *context.job;
  job.macroblocks = context.macroblocks.data();
  context.record = pictureBuffer_->StartPicture(job.structureFlags);
  if (context.record == nullptr) return 2;
  job.pps = SelectPps(job);
  KeepIdrPicIdApart(job);
  MoveRefreshBand(context);
  BuildReferenceLists(context);
  StartAuxiliaryPicture(context);
  job.state = kJobListsBuilt;
  return 0;
}

PicParameterSetRecord* CVideoEncoderAVC::SelectPps(const PictureJob& job) const {
  // The output formats with four PPS choose one by picture type: I, reference B, B, P.
  PicParameterSetRecord* pps = sequenceState_->ppsList();
  const int32_t videoType = sequenceState_->settings().VideoType;
  if (videoType >= 78 && videoType <= 81) {
    const int hop = job.codingType == kCodingI            ? 0
                    : job.codingType == kCodingBReference ? 1
                    : job.codingType == kCodingB          ? 2
                                                          : 3;
    for (int i = 0; i < hop && pps->next != nullptr; ++i) pps = pps->next;
  }
  return pps;
}

void CVideoEncoderAVC::KeepIdrPicIdApart(PictureJob& job) {
  // Consecutive IDR pictures carry different idr_pic_id (clause 7.4.3): an IDR picture right behind a
  // passed-through unit with its own skips to the counter after next, which also differs from the one
  // the next IDR picture takes.
  const int32_t videoType = sequenceState_->settings().VideoType;
  if (job.IsIdr() && passThroughState_.lastIdrPicId >= 0 &&
      static_cast<int32_t>(job.idrPeriod & 0x3ff) == passThroughState_.lastIdrPicId) {
    job.idrPeriod = NextIdrCounter(videoType, NextIdrCounter(videoType, job.idrPeriod));
  }
  passThroughState_.lastIdrPicId = -1;
}

void CVideoEncoderAVC::MoveRefreshBand(PictureContext& context) {
  const CAVCState& state = *sequenceState_;
  const PictureJob& job = *context.job;
  // The intra-refresh band moves on with every reference picture and starts again at each I picture.
  if (job.IsReference() && state.settings().AIRMode != 0) {
    SequenceContext& sc = sequenceContext_;
    sc.airPosition = job.codingType != kCodingI ? sc.airPosition + sc.airRows : 0;
    if (sc.airPeriod > 0 && sc.airPosition % sc.airPeriod == 0) sc.airPosition = 0;
    if (sc.airPosition >= state.mbGeometry().heightMbs) sc.airPosition = 0;
  }
  // A picture coded again at its commit keeps its own band, whatever the pictures after it moved on to.
  context.bandStart = sequenceContext_.airPosition;
}

void CVideoEncoderAVC::BuildReferenceLists(PictureContext& context) {
  PictureJob& job = *context.job;
  pictureBuffer_->BuildRefPicLists(context.record, &job);
  // A picture whose period holds no reference yet is coded intra (its lists would be empty).
  const int structure = job.IsFrame() ? kListFrame : kListField;
  if (job.codingType != kCodingI && job.activeCount[structure][0] == 0) {
    job.codingType = kCodingI;
    context.record->codingType = kCodingI;
  }
  for (int list = 0; list < 2; ++list) {
    for (uint32_t i = 0; i < job.activeCount[structure][list]; ++i)
      context.listIds[list][i] = ReferenceId(job.refList[structure][list][i]);
  }
  FillMbaffListIds(context);
}

uint32_t CVideoEncoderAVC::PictureId(const PictureRecord* record) {
  const FrameStore* store = record->frameStore;
  for (int32_t i = 0; i < frameStoreCount_; ++i) {
    if (frameStores_[i] == store) return static_cast<uint32_t>(i + 1);
  }
  if (frameStoreCount_ == kMaxFrameStores) return 1;
  frameStores_[frameStoreCount_++] = store;
  return static_cast<uint32_t>(frameStoreCount_);
}

void CVideoEncoderAVC::StartCoding(PictureContext& context) {
  context.finishRows = FinishRowsPicture(context);
  context.pipelined = PipelinedPicture(context);
  // A picture finished row by row needs none of its samples for its marking, which is done now: the
  // next picture can be started while this one is coded.
  context.heldMarking = context.finishRows && context.pictureTask && jobQueue_->parallelPictures() > 1;
  context.codeOnce = false;
  context.trialPending = false;
  if (StartedAhead(context)) return;
  // A picture that does not wait on rows reads the ones before only once they are coded, and its QP
  // needs their coded sizes.
  if (!context.pipelined) {
    for (int32_t i = 0; i < inFlightCount_; ++i) CompleteCoding(InFlight(i));
  }
  DecidePictureQp(context);
  if (context.heldMarking && !context.pipelined) {
    pictureBuffer_->MarkReferencesHeld(context.record, context.job->markingCommands);
    if (rateControl_.active()) {
      ForkCheckedLater(context);
      return;
    }
  } else if (context.pipelined) {
    PrepareBehindRows(context);
  } else if (rateControl_.active() && jobQueue_->parallelPictures() > 1) {
    // The picture before goes out while this one is coded, and its commit moves the size factors and
    // the header size that the check on the clone reads: the loop checks the coding when it joins it
    // for the marking, after that commit, as it checks a picture coded ahead.
    ForkCheckedLater(context);
    return;
  }
  // The coding passes and the deblocking run on the coding pool while the picture before goes out.
  ForkPictureCoding(context, jobQueue_->parallelPictures() == 1);
}

bool CVideoEncoderAVC::StartedAhead(PictureContext& context) {
  if (!context.heldMarking || context.pipelined || inFlightCount_ == 0) return false;
  const PictureContext& newest = InFlight(inFlightCount_ - 1);
  if (RunsBeside(context, newest)) {
    StartCodingAhead(context, false);
    return true;
  }
  if (RunsBehind(context, newest)) {
    StartCodingAhead(context, true);
    return true;
  }
  return false;
}

void CVideoEncoderAVC::PrepareBehindRows(PictureContext& context) {
  // The picture is finished row by row as it is coded, and the next picture may start behind its
  // rows. The QP map is made here, as no other picture's coding is under way on the loop's thread.
  context.codeOnce = true;
  pictureBuffer_->MarkReferencesHeld(context.record, context.job->markingCommands);
  PrepareRowCoding(context);
  // A picture still being coded must have every slice running before this one can wait on it (the
  // ones before it waited so for theirs).
  if (inFlightCount_ > 0) {
    PictureContext& newest = InFlight(inFlightCount_ - 1);
    if (newest.pipelined) AwaitSlicesStarted(newest);
  }
}

void CVideoEncoderAVC::PrepareRowCoding(PictureContext& context) {
  context.record->frameStore->readyRows.store(0);
  context.slicesStarted.store(0);
  PrepareQpMap(context);
}

bool CVideoEncoderAVC::RunsBeside(const PictureContext& context, const PictureContext& earlier) const {
  // Under a rate control, beside a picture that it does not predict from.
  if (!rateControl_.active() || !earlier.heldMarking || earlier.pipelined || earlier.record == nullptr)
    return false;
  const PictureJob& job = *context.job;
  for (int list = 0; list < 2; ++list) {
    for (uint32_t i = 0; i < job.activeCount[kListFrame][list]; ++i) {
      if (job.refList[kListFrame][list][i] == earlier.record) return false;
    }
  }
  return true;
}

bool CVideoEncoderAVC::RunsBehind(const PictureContext& context, const PictureContext& earlier) const {
  // Under a rate control, behind the rows of a picture that it predicts from, once that picture's
  // coding is checked by the loop (it is not coded again under the rows being read).
  if (!rateControl_.active() || !earlier.heldMarking || earlier.pipelined || earlier.record == nullptr ||
      !earlier.finishRows || !earlier.trialPending)
    return false;
  return !RunsBeside(context, earlier);
}

void CVideoEncoderAVC::StartCodingAhead(PictureContext& context, bool behindRows) {
  // The picture's QP needs the coded size of the picture before, which is still being coded: the
  // picture is coded at the QP the rate control is expected to decide, and that coding stands only
  // if the rate control decides that QP once the picture before is coded. A picture that predicts
  // from the one before reads its rows as they become final; should that picture be coded again, the
  // coding ahead is joined first and is coded again behind it.
  PictureContext& earlier = InFlight(inFlightCount_ - 1);
  DescribePicture(context);
  RatedPicture& rated = ratedPictures_[static_cast<size_t>(context.index)];
  const int32_t expectedQp = ExpectedQpOf(context);
  pictureBuffer_->MarkReferencesHeld(context.record, context.job->markingCommands);
  if (expectedQp >= 0) ForkAtExpectedQp(context, expectedQp, behindRows ? &earlier : nullptr);
  // A coding beside the picture before does not read it, whether or not that one is coded again.
  const bool stands =
      CompleteCoding(earlier, expectedQp >= 0 && behindRows ? &context : nullptr) || !behindRows;
  PlanPicture(context);
  if (expectedQp >= 0 && stands && rated.qp == expectedQp) {
    // The coding under way is the one the rate control asks for: it is checked when it is done.
    context.trialPending = true;
    return;
  }
  if (expectedQp >= 0) JoinPictureCoding(context);
  ApplyRatedQp(context);
  context.job->state = kJobQpDecided;
  ForkCheckedLater(context);
}

int32_t CVideoEncoderAVC::ExpectedQpOf(PictureContext& context) {
  // The pictures in flight that are not yet committed count at their planned records and QPs.
  const RatedPicture* before[kMaxPicturesInFlight] = {};
  const int32_t plannedCount = UncommittedInFlight(inFlightCount_, before);
  RcPicture planned[kMaxPicturesInFlight];
  int32_t plannedQps[kMaxPicturesInFlight] = {};
  for (int32_t i = 0; i < plannedCount; ++i) {
    planned[i] = before[i]->plannedRecord;
    plannedQps[i] = before[i]->decidedQp;
  }
  return rateControl_.ExpectedQp(ratedPictures_[static_cast<size_t>(context.index)], planned, plannedQps,
                                 plannedCount);
}

void CVideoEncoderAVC::ForkAtExpectedQp(PictureContext& context, int32_t expectedQp,
                                        PictureContext* readRows) {
  PictureJob& job = *context.job;
  job.qp = expectedQp;
  job.qpLimitReached = 0;
  job.skipPicture = 0;
  job.state = kJobQpDecided;
  ratedPictures_[static_cast<size_t>(context.index)].qp = expectedQp;
  context.codeOnce = true;
  PrepareRowCoding(context);
  // The picture's rows wait on the ones before only once every slice of that picture runs.
  if (readRows != nullptr) AwaitSlicesStarted(*readRows);
  ForkPictureCoding(context, false);
}

void CVideoEncoderAVC::DecidePictureQp(PictureContext& context) {
  DescribePicture(context);
  PlanPicture(context);
}

void CVideoEncoderAVC::DescribePicture(PictureContext& context) {
  PictureJob& job = *context.job;
  const WorkingSettings& s = sequenceState_->settings();
  SessionPicture picture;
  picture.type = static_cast<int32_t>(std::min<uint32_t>(job.codingType, kRcTypeRefB));
  picture.idr = job.IsIdr();
  picture.reference = job.IsReference();
  picture.field = !job.IsFrame();
  picture.secondField = !job.IsFrame() && !job.IsFirstField();
  // A buffering period starts at every IDR picture, and at every I frame or first I field that repeats
  // the SPS.
  picture.bufferingPeriod =
      job.IsIdr() || (job.codingType == kCodingI && s.WriteSPS != 0 && !picture.secondField);
  picture.displayNumber = job.sourceFrame != nullptr ? job.sourceFrame->GetInputIndex()
                                                     : static_cast<int32_t>(job.inputFieldNumber) / 2;
  picture.durationTicks = std::max(static_cast<int32_t>(job.durationFields), 1);
  picture.leadingPictures = s.leadingBFrames != 0 ? s.BFramesCount : 0;
  picture.picStruct = job.framePicStruct;
  picture.lastFrame = job.sourceFrame != nullptr && job.sourceFrame->IsLastFrame() != 0;
  picture.endsStream = job.sourceFrame != nullptr && job.sourceFrame->EndsStream();
  picture.framesWaiting = job.framesWaiting;
  picture.lookahead = lookaheadSpan_;
  picture.lookaheadCount = sourceQueue_->CopyRecordSpan(job.lookahead, lookaheadSpan_, kRatedLookaheadSpan);
  if (picture.lookaheadCount > 0) picture.inputTicks = lookaheadSpan_[0].inputTime;
  picture.lookaheadDepth = lookahead_.encodingDepth;
  if (job.sourcePicture != nullptr) picture.meanLevel = job.sourcePicture->MeanLevel;
  picture.textureScore = static_cast<uint32_t>(std::max(job.textureScore, 0));
  rateControl_.Describe(ratedPictures_[static_cast<size_t>(context.index)], picture);
}

void CVideoEncoderAVC::PlanPicture(PictureContext& context) {
  PictureJob& job = *context.job;
  RatedPicture& rated = ratedPictures_[static_cast<size_t>(context.index)];
  // The pictures before, while they are still in flight, are given to the clone again first, the oldest
  // first.
  const RatedPicture* inFlight[kMaxPicturesInFlight] = {};
  const int32_t inFlightCount = UncommittedInFlight(inFlightCount_, inFlight);
  rateControl_.StartPicture(rated, inFlight, inFlightCount);
  // With nothing before it still to go out, the picture's header units can be written now, so that its
  // checks know their size.
  if (inFlightCount == 0) WriteHeaderUnits(context);
  // A picture coded ahead takes the decision once that coding is done, or when it is coded again.
  if (context.codeOnce && !context.pipelined) return;
  ApplyRatedQp(context);
  job.state = kJobQpDecided;
}

void CVideoEncoderAVC::ApplyRatedQp(PictureContext& context) {
  PictureJob& job = *context.job;
  const RatedPicture& rated = ratedPictures_[static_cast<size_t>(context.index)];
  // QP 52, the rate control's last resort, codes at 51 with the halved chroma multipliers.
  job.qp = rated.qp;
  job.qpLimitReached = rated.qp > 51 ? 1 : 0;
  job.skipPicture = rated.SkipPicture() ? 1 : 0;
}

void CVideoEncoderAVC::PrepareQpMap(PictureContext& context) {
  RatedPicture& rated = ratedPictures_[static_cast<size_t>(context.index)];
  const __lib_inque__::LaPicture& la = context.job->sourceFrame->picture()->la;
  rated.activeQpMap = rateControl_.QpMap(rated, la.maskingValues, la.maskingMean, la.ratioMap);
}

int32_t CVideoEncoderAVC::UncommittedInFlight(int32_t count, const RatedPicture** rated) {
  // A picture whose start failed has no rate-control state of its own.
  int32_t found = 0;
  for (int32_t i = 0; i < count && found < kMaxPicturesInFlight; ++i) {
    const PictureContext& earlier = InFlight(i);
    const RatedPicture& state = ratedPictures_[static_cast<size_t>(earlier.index)];
    if (earlier.record != nullptr && state.attempts == 0) rated[found++] = &state;
  }
  return found;
}

bool CVideoEncoderAVC::FinishRowsPicture(const PictureContext& context) const {
  // Progressive frames, whose rows each stand for 16 lines of the reference.
  const WorkingSettings& s = sequenceState_->settings();
  if (context.record == nullptr || context.record->frameStore == nullptr) return false;
  if (s.InterlaceMode != 0 || HasAuxiliaryPictures()) return false;
  // Slices of whole rows: each row is written by one slice.
  const int32_t widthMbs = sequenceState_->mbGeometry().widthMbs;
  const int32_t mbCount = sequenceState_->mbGeometry().mbCount;
  for (int32_t i = 0; i < context.sliceCount; ++i) {
    const int32_t first = context.sliceFirstMb[static_cast<size_t>(i)];
    const int32_t end = first + context.sliceMbCount[static_cast<size_t>(i)];
    if (first % widthMbs != 0 || (end % widthMbs != 0 && end != mbCount)) return false;
  }
  return true;
}

bool CVideoEncoderAVC::PipelinedPicture(const PictureContext& context) const {
  // The next picture may start before this one's bits are known only where no QP depends on them
  // (constant QP without a buffer model) and no picture is coded a second time on the clone.
  const WorkingSettings& s = sequenceState_->settings();
  if (!context.finishRows || !context.pictureTask || jobQueue_->parallelPictures() < 2 || s.rc.RCMode != 0)
    return false;
  return !rateControl_.active() || rateControl_.mainControl()->IsHrdEnabled() == 0;
}

bool CVideoEncoderAVC::EstimatesWeights(const PictureJob& job) const {
  // Only a picture that the look-ahead hints as a fade estimates its weights; every other one takes the
  // default weights without reading its references, and searches their plain luma.
  const WorkingSettings& s = sequenceState_->settings();
  const uint32_t type = job.codingType;
  return job.typeHint == kTypeHintFade &&
         ((type == kCodingP && s.motion.WeightedPred) ||
          ((type == kCodingB || type == kCodingBReference) && s.motion.WeightedBiPred));
}

void CVideoEncoderAVC::AwaitWeightSources(const PictureContext& context) {
  if (!EstimatesWeights(*context.job)) return;
  // It also writes the weighted copy of each reference's luma that the motion search reads: a picture
  // still being coded may be searching the copy it made of the same reference, reference or not. Only
  // the pictures that may be its references, or that estimate weights themselves and so search weighted
  // copies, are waited for: a picture that is no reference and takes the default weights searches the
  // plain luma and codes on. Under a rate control its check on the clone comes when the loop joins it
  // before this picture's decision, as it does when it was joined here.
  for (int32_t i = 0; i < inFlightCount_; ++i) {
    PictureContext& earlier = InFlight(i);
    if (!earlier.heldMarking || earlier.job == nullptr) continue;
    if (!earlier.job->IsReference() && !EstimatesWeights(*earlier.job)) continue;
    CompleteCoding(earlier);
  }
}

}  // namespace tvh
