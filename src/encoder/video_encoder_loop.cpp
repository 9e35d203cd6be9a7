// The encoding loop, the road of every picture through the encoder object: it takes each job
// (video_encoder_intake.cpp), starts its picture and decides its QP (video_encoder_decision.cpp), has it
// coded (video_encoder_coding.cpp), deblocked, padded and filed as a reference
// (video_encoder_finishing.cpp), and puts the pictures out in coding order (video_encoder_output.cpp),
// with their statistics (video_encoder_statistics.cpp). The pictures in flight hold consecutive
// contexts of the job queue's ring; the oldest goes out while the later ones are coded.
#include <mutex>

#include "encoder/enc_queue.h"
#include "encoder/session_clock.h"
#include "encoder/video_encoder_avc.h"
#include "lookahead/source_queue.h"

namespace tvh {

int CVideoEncoderAVC::StartLoop() {
  {
    std::lock_guard<std::mutex> lock(loopMutex_);
    loopState_ = LoopState::kRunning;
    readyJobs_.clear();
    intakeRunning_ = jobQueue_->parallelPictures() > 1;
  }
  const auto loop = [](void* self) {
    static_cast<CVideoEncoderAVC*>(self)->EncodingLoop();
    return 0;
  };
  const auto intake = [](void* self) {
    static_cast<CVideoEncoderAVC*>(self)->IntakeLoop();
    return 0;
  };
  if (intakeRunning_ && loopTasks_->Fork(intake, this, 1) == 0) {
    std::lock_guard<std::mutex> lock(loopMutex_);
    intakeRunning_ = false;
  }
  if (loopTasks_->Fork(loop, this, 0) == 0) {
    // A fork fails when the slot's event cannot be made.
    StopLoop();
    return 2;
  }
  return 0;
}

void CVideoEncoderAVC::StopLoop() {
  {
    std::lock_guard<std::mutex> lock(loopMutex_);
    if (loopState_ == LoopState::kRunning) loopState_ = LoopState::kStopping;
  }
  loopCondition_.notify_all();
  if (sourceQueue_ != nullptr) sourceQueue_->Abort();
  if (loopTasks_) loopTasks_->Join();
}

void CVideoEncoderAVC::EncodingLoop() {
  // Pictures start in coding order behind the reference marking of the one before, and go out in
  // coding order: the pictures coded last go out while the next one is coded.
  const int32_t contexts = jobQueue_->parallelPictures();
  inFlightOldest_ = 0;
  inFlightCount_ = 0;
  for (;;) {
    PictureJob* job = NextJob();
    if (job == nullptr) break;
    // The pictures in flight hold consecutive contexts of the ring, the oldest first.
    PictureContext& context = jobQueue_->context((inFlightOldest_ + inFlightCount_) % contexts);
    if (!ApplySequenceChanges(*job)) {
      jobQueue_->ReturnJob(job);
      StopAfterFailure();
      break;
    }
    context.job = job;
    context.startTime = NowMicroseconds();
    if (TV_AUX_KIND(job->sourceFrame->picture()->auxKind) == TV_AUX_KIND_PRECODED_UNIT) {
      PassThroughJob(context);
      continue;
    }
    BeginPicture(context);
    PutOutEarlier(context);
    if (!context.heldMarking) MarkCodedPicture(context);
    if (contexts == 1) FinishOldest();
  }
  FinishInFlight();
  EndLoop();
}

void CVideoEncoderAVC::StopAfterFailure() {
  {
    std::lock_guard<std::mutex> lock(loopMutex_);
    if (loopState_ == LoopState::kRunning) loopState_ = LoopState::kStopping;
  }
  loopCondition_.notify_all();
  sourceQueue_->Abort();
}

void CVideoEncoderAVC::PassThroughJob(PictureContext& context) {
  // A pre-coded unit goes out in its place in coding order, without a reconstruction.
  FinishInFlight();
  context.record = nullptr;
  const int refused = PassThroughPicture(context);
  FinishPictureJob(context);
  inFlightOldest_ = (context.index + 1) % jobQueue_->parallelPictures();
  if (refused != 0) {
    std::lock_guard<std::mutex> lock(loopMutex_);
    outputFailed_ = true;
  }
}

void CVideoEncoderAVC::BeginPicture(PictureContext& context) {
  if (sequenceState_->settings().InterlaceMode == 1) {
    // Field pictures: the first field is coded, marked and put out here, the second goes on below.
    FinishInFlight();
    CodeFieldPair(context);
    return;
  }
  AwaitWeightSources(context);
  if (StartPicture(context) != 0) {
    SetError(2, kPictureFailed);
    context.record = nullptr;
  } else {
    StartCoding(context);
  }
}

void CVideoEncoderAVC::PutOutEarlier(const PictureContext& context) {
  const bool allPipelined = context.pipelined && InFlightPipelined();
  ++inFlightCount_;
  // The pictures before go out while this one is coded: with every picture in flight coded behind the
  // rows of the ones before, all but the oldest stay, otherwise none. A picture that has to be coded
  // again at its commit is coded again before the later ones, which are rolled back and coded again
  // behind it.
  const int32_t keep = allPipelined ? jobQueue_->parallelPictures() - 1 : 1;
  while (inFlightCount_ > keep) FinishOldest();
}

void CVideoEncoderAVC::EndLoop() {
  // Jobs taken ahead go back with their frames.
  std::unique_lock<std::mutex> lock(loopMutex_);
  loopCondition_.wait(lock, [this] { return !intakeRunning_; });
  while (!readyJobs_.empty()) {
    PictureJob* job = readyJobs_.front();
    readyJobs_.pop_front();
    lock.unlock();
    jobQueue_->ReturnJob(job);
    lock.lock();
  }
  loopState_ = LoopState::kIdle;
  loopCondition_.notify_all();
}

PictureContext& CVideoEncoderAVC::InFlight(int32_t position) {
  return jobQueue_->context((inFlightOldest_ + position) % jobQueue_->parallelPictures());
}

bool CVideoEncoderAVC::InFlightPipelined() {
  for (int32_t i = 0; i < inFlightCount_; ++i) {
    if (!InFlight(i).pipelined) return false;
  }
  return true;
}

void CVideoEncoderAVC::FinishOldest() {
  if (inFlightCount_ == 0) return;
  PictureContext& oldest = InFlight(0);
  inFlightOldest_ = (inFlightOldest_ + 1) % jobQueue_->parallelPictures();
  --inFlightCount_;
  CompleteCoding(oldest);
  if (!FinishPictureJob(oldest, inFlightCount_ > 0)) return;
  // The oldest was coded again: the later pictures, stopped, are planned and coded again behind it, in
  // coding order.
  for (int32_t i = 0; i < inFlightCount_; ++i) {
    PictureContext& later = InFlight(i);
    if (later.record == nullptr) continue;
    if (i > 0 && later.pipelined && InFlight(i - 1).pipelined && InFlight(i - 1).record != nullptr)
      AwaitSlicesStarted(InFlight(i - 1));
    CodeRolledBackPicture(later, i);
  }
}

void CVideoEncoderAVC::FinishInFlight() {
  while (inFlightCount_ > 0) FinishOldest();
}

void CVideoEncoderAVC::CodeRolledBackPicture(PictureContext& context, int32_t position) {
  // The picture sent back is out: this one is planned again on the clone, from the main control's
  // course with the pictures between still in flight given to it again, and coded again against the
  // final reconstructions of the pictures before.
  RatedPicture& rated = ratedPictures_[static_cast<size_t>(context.index)];
  const RatedPicture* replayed[kMaxPicturesInFlight] = {};
  const int32_t replayedCount = UncommittedInFlight(position, replayed);
  rateControl_.StartPicture(rated, replayed, replayedCount);
  context.trialPending = false;
  context.codeOnce = context.pipelined;
  if (rated.headerUnits.empty()) WriteHeaderUnits(context);
  ApplyRatedQp(context);
  context.job->state = kJobQpDecided;
  if (context.heldMarking && !context.pipelined) {
    ForkCheckedLater(context);
    return;
  }
  if (context.pipelined) PrepareRowCoding(context);
  ForkPictureCoding(context, false);
}

bool CVideoEncoderAVC::FinishPictureJob(PictureContext& context, bool laterInFlight) {
  int refused = 0;
  bool rolledBack = false;
  if (context.record != nullptr) {
    // The unit's statistics record reports the picture itself: statistics, quality and previews first.
    rolledBack = AssemblePicture(context, laterInFlight);
    FinishPicture(context);
    refused = OutputPicture(context);
  }
  // The stores the picture let go of at its marking are free once it is out.
  if (context.heldMarking) pictureBuffer_->ReleaseHeldBy(context.record);
  context.heldMarking = false;
  context.pipelined = false;
  context.finishRows = false;
  PictureJob* job = context.job;
  context.job = nullptr;
  context.record = nullptr;
  jobQueue_->ReturnJob(job);
  std::lock_guard<std::mutex> lock(loopMutex_);
  ++framesCoded_;
  if (refused != 0) outputFailed_ = true;
  loopCondition_.notify_all();
  return rolledBack;
}

}  // namespace tvh
