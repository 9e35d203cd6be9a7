// The intake of the encoding loop: frames put by the host go to the source queue (their alpha planes
// wait beside it), which hands them out as picture jobs in coding order; with several pictures in
// flight a task of its own takes the jobs ahead of the loop.
#include <algorithm>
#include <mutex>
#include <utility>

#include "encoder/enc_queue.h"
#include "encoder/sequence_rates.h"
#include "encoder/video_encoder_avc.h"
#include "lookahead/frame_ordering.h"
#include "lookahead/source_queue.h"

namespace tvh {

int CVideoEncoderAVC::PutFrame(EncoderFrame* frame) {
  if (state_.load() != 1 || sourceQueue_ == nullptr) return 4;
  if (frame == nullptr) return -1;
  if (frame->auxInfo != nullptr && TV_AUX_KIND(frame->auxInfo->kindAndMode) == TV_AUX_KIND_COMPRESSED_INPUT) {
    bool rawPictureFollows = false;
    const int compressed = PutCompressedFrame(frame, &rawPictureFollows);
    if (compressed != 0 || !rawPictureFollows) return compressed;
  }
  EncoderFrame requested;
  {
    std::lock_guard<std::mutex> lock(sequenceMutex_);
    if (sequenceState_->pending() && !updateIdrRequested_ &&
        sourceQueue_->GetInputCount() >= sequenceState_->pendingStart()) {
      // The first frame of a settings update starts a new sequence (a request that outranks it stays).
      updateIdrRequested_ = true;
      requested = *frame;
      if (requested.startKind != kStartIdrForced) requested.startKind = kStartIdr;
      frame = &requested;
    }
  }
  // The frame's alpha plane waits for its picture under the input index the source queue gives it.
  const bool withAlpha = auxiliary_.enabled && frame->noRawPicture == 0;
  const int32_t inputIndex = sourceQueue_->GetInputCount();
  if (withAlpha && !KeepAlphaPlane(*frame, inputIndex)) return 2;
  const int32_t result = sourceQueue_->PutFrame(frame);
  if (result != 0) {
    if (withAlpha) DropAlphaPlane(inputIndex);
    return result == -5 ? -5 : -1;
  }
  {
    std::lock_guard<std::mutex> lock(loopMutex_);
    ++framesAccepted_;
  }
  ++framesPut_;
  {
    std::lock_guard<std::mutex> lock(statisticsMutex_);
    ++statistics_.framesPut;
  }
  return 0;
}

// Takes jobs ahead of the loop while a job record is free, so that the loop never waits on the source
// queue with a picture still to put out.
void CVideoEncoderAVC::IntakeLoop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(loopMutex_);
      loopCondition_.wait(
          lock, [this] { return loopState_ != LoopState::kRunning || readyJobs_.size() < jobsAhead_; });
      if (loopState_ != LoopState::kRunning) break;
    }
    PictureJob* job = jobQueue_->GetJob();
    std::lock_guard<std::mutex> lock(loopMutex_);
    if (job == nullptr) break;  // aborted
    readyJobs_.push_back(job);
    loopCondition_.notify_all();
  }
  std::lock_guard<std::mutex> lock(loopMutex_);
  intakeRunning_ = false;
  loopCondition_.notify_all();
}

PictureJob* CVideoEncoderAVC::NextJob() {
  std::unique_lock<std::mutex> lock(loopMutex_);
  if (!intakeRunning_ && readyJobs_.empty()) {
    // One picture in flight: the loop takes the jobs itself.
    lock.unlock();
    FinishInFlight();
    lock.lock();
    if (loopState_ != LoopState::kRunning) return nullptr;
    lock.unlock();
    return jobQueue_->GetJob();
  }
  bool oldestCompleted = false;
  for (;;) {
    if (loopState_ != LoopState::kRunning) return nullptr;
    if (!readyJobs_.empty()) {
      PictureJob* job = readyJobs_.front();
      readyJobs_.pop_front();
      loopCondition_.notify_all();
      return job;
    }
    if (!intakeRunning_) return nullptr;
    // A frame the intake is about to make a job of is waited for, not taken for a gap.
    if (inFlightCount_ > 0 && !sourceQueue_->FrameWaiting()) {
      // Nothing to start yet: the oldest picture in flight is coded to its end, and goes out when
      // there is still nothing to start then, unless it waits for the next job.
      if (!oldestCompleted) {
        lock.unlock();
        CompleteCoding(InFlight(0));
        oldestCompleted = true;
        lock.lock();
        continue;
      }
      if (!HoldsOldestForNextJob()) {
        lock.unlock();
        FinishOldest();
        oldestCompleted = false;
        lock.lock();
        continue;
      }
    }
    loopCondition_.wait(lock);
  }
}

bool CVideoEncoderAVC::HoldsOldestForNextJob() const {
  // Under a rate control that plans from the sizes of earlier pictures, the next picture is planned with
  // the oldest still in flight, on its estimate, and the oldest goes out once the next one has started.
  // Were it put out whenever the next frame had not yet arrived, the next picture would be planned on its
  // written size instead, as the host's timing fell: so the oldest waits for the next job, until no job
  // can come without the host, in a flush (the session's end flushes too) once every frame put is in the
  // loop. At constant QP nothing is planned from it, and an attached host waits in PutFrame for its
  // frame to be coded: there the oldest goes out.
  if (!rateControl_.PlansFromEarlierSizes() || lookahead_.attachedMode != 0) return false;
  return !flushing_ || framesCoded_ + inFlightCount_ < framesAccepted_;
}

bool CVideoEncoderAVC::ApplySequenceChanges(PictureJob& job) {
  {
    std::lock_guard<std::mutex> sequenceLock(sequenceMutex_);
    // New parameter sets start with an IDR picture: the one requested for the update's first frame.
    // The update is applied with nothing else in flight.
    const int32_t inputIndex = job.sourceFrame->GetInputIndex();
    const bool update =
        job.IsIdr() && sequenceState_->pending() && inputIndex >= sequenceState_->pendingStart();
    const bool afterFlush = job.IsIdr() && std::exchange(flushed_, false);
    // Rates raised for a sequence's first picture go back to the asked ones at a later IDR picture.
    const bool raised = job.IsIdr() && sequenceState_->ratesRaised();
    if (update || afterFlush || raised || sequenceState_->runtimeChangePending()) {
      finishingUnderSequenceLock_ = true;
      FinishInFlight();
      finishingUnderSequenceLock_ = false;
    }
    // Only a sequence that follows another one takes the arrivals over from the bits still waiting: the
    // session's first (an update's that leading pictures let reach the first IDR picture, or the one after
    // a flush of nothing coded) starts the buffer model as a session asked for its rates does.
    const bool follows = rateControl_.active() && rateControl_.mainControl()->IsPictureStarted() != 0;
    const bool rated = (update || afterFlush || raised) && follows;
    const RateControlSettings signalled =
        rated ? NewSequenceRates(update, afterFlush) : RateControlSettings{};
    // Those rates answer to a bound of the picture's coarsest coding, which content can pass: its written
    // coding may raise them again.
    if (rated) rateControl_.OfferRateRaise(&CVideoEncoderAVC::RaiseRatesForWrittenIdr, this);
    // Without an update due, the sequence in force goes on under new parameter sets where the rates it
    // is to signal change; an update that waits for a later IDR picture stays pending.
    const int applied = update
                            ? sequenceState_->ApplyPendingSettings(inputIndex, rated ? &signalled : nullptr)
                        : rated ? sequenceState_->ApplySignalledRates(signalled)
                                : 0;
    if (applied != 0) {
      // The new parameter sets start a segment: they go out with this IDR picture.
      job.newSegment = 1;
      sequenceState_->ClearRateControlChange();
      // Without the new sequence's parameter sets and tools no picture can be coded: the loop ends, and
      // the host learns it.
      if (applied < 0 || RefreshSequence() != 0 || rateControl_.Reconfigure(&sequenceContext_) != 0) {
        SetError(2, kNewSequenceFailed);
        return false;
      }
    }
    if (sequenceState_->runtimeChangePending()) sequenceState_->ApplyRuntimeChanges(&sequenceContext_);
  }
  if (job.IsIdr() && newSegment_.exchange(0) != 0) job.newSegment = 1;
  return true;
}

// Every picture of the sequence before has arrived and been counted: the time from its last bit to the
// removal of the IDR picture is what the new sequence's rate has to bring that picture in at its coarsest
// coding. New asked rates (an update's), and those in force after a flush, are raised where they cannot;
// the asked rates of a sequence whose rates were raised come back once they carry the picture again.
RateControlSettings CVideoEncoderAVC::NewSequenceRates(bool update, bool afterFlush) {
  const WorkingSettings& current = sequenceState_->settings();
  const WorkingSettings& next = update ? sequenceState_->pendingSettings() : current;
  const RateControlSettings inForce = sequenceState_->askedRates();
  RateControlSettings rc = update ? next.rc : inForce;
  const double seconds = rateControl_.TimeToNextRemoval();
  const bool newRates = !(rc == inForce);
  if (newRates || afterFlush) {
    if (RaiseToCarryIdr(current.rc, next, &rc, nextSequenceIntraBits_, seconds)) return rc;
    if (newRates) return rc;
  }
  const int64_t held = rateControl_.MostBitsHeld(static_cast<double>(ScheduleRate(rc)), seconds);
  // The bits still waiting from compressed input passed through came in on the input's own buffer, which
  // may be larger than the session's: the new sequence's buffer is raised where it cannot hold them beside
  // its arrivals, and comes back at a later IDR picture as raised rates do.
  if (afterFlush && rateControl_.LastUnitKeptItsOwnBuffer()) {
    RateControlSettings holding = rc;
    HoldBitsStillWaiting(held, &holding, next.cpbSizeScale, next.Profile, next.Level, callbacks_);
    if (holding.CpbSize != rc.CpbSize) return holding;
  }
  if (ReturnToAskedRates(current.rc, rc, nextSequenceIntraBits_, seconds, held, callbacks_)) {
    return rc;
  }
  return current.rc;
}

bool CVideoEncoderAVC::RaiseToCarryIdr(const RateControlSettings& before, const WorkingSettings& next,
                                       RateControlSettings* rc, int64_t idrBits, double seconds) {
  // A field picture lasts one field until the next removal, a frame up to six (tripling), where the host
  // asks for it or the pulldown shows frames so.
  const double frame = static_cast<double>(std::max(next.video.NumUnitsInTick, 1)) /
                       static_cast<double>(std::max(next.video.TimeScale, 1));
  const int32_t fields = next.InterlaceMode == 1 ? 1 : __lib_inque__::PulldownFields(2, next.pulldownMode);
  const double longestPicture = frame * fields / 2;
  if (!CarryFirstPicture(before, rc, next.bitRateScale, next.cpbSizeScale, next.Profile, next.Level, idrBits,
                         seconds, longestPicture, callbacks_))
    return false;
  // The buffer holds what the model has waiting beside the arrivals at the raised rate; bounded by the
  // buffer in force instead, a raise would build on the one before at every flush.
  HoldBitsStillWaiting(rateControl_.MostBitsHeld(static_cast<double>(ScheduleRate(*rc)), seconds), rc,
                       next.cpbSizeScale, next.Profile, next.Level, callbacks_);
  HoldLongestPicture(frame, longestPicture, rc, next.cpbSizeScale, next.Profile, next.Level, callbacks_);
  return true;
}

// The bound that set the rates before the IDR picture was coded leaves out what it cannot foresee (noise
// beyond the coarsest coding's measure, a coarsest coding far below the bound where that asks for more
// than the level's rate): the written picture says what the rates must carry. Later pictures in flight
// may still be checked on the rate control's clone, so the raise waits for RollBackRated.
bool CVideoEncoderAVC::RaiseRatesForWrittenIdr(void* context, int64_t bits, double seconds) {
  auto* self = static_cast<CVideoEncoderAVC*>(context);
  const WorkingSettings& current = self->sequenceState_->settings();
  RateControlSettings rc = current.rc;
  if (!self->RaiseToCarryIdr(current.rc, current, &rc, bits, seconds)) return false;
  self->raisedIdrRates_ = rc;
  self->idrRatesRaised_ = true;
  return true;
}

void CVideoEncoderAVC::RollBackRated(PictureContext& context) {
  RatedPicture& rated = ratedPictures_[static_cast<size_t>(context.index)];
  if (std::exchange(idrRatesRaised_, false)) {
    // The pictures that ApplySequenceChanges finishes are coded under its lock, which the loop holds while
    // it waits for them.
    std::unique_lock<std::mutex> sequenceLock(sequenceMutex_, std::defer_lock);
    if (!finishingUnderSequenceLock_) sequenceLock.lock();
    sequenceState_->RaiseSignalledRates(raisedIdrRates_);
    sequenceState_->ClearRateControlChange();
    // The new parameter sets go out with the picture.
    context.job->newSegment = 1;
    if (rateControl_.ReconfigureUnder(&sequenceContext_, rated) != 0) SetError(2, kNewSequenceFailed);
  }
  rateControl_.RollBack(rated);
}

}  // namespace tvh
