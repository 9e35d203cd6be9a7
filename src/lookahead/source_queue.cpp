#include "lookahead/source_queue.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "lookahead/aligned_object.h"
#include "lookahead/user_data_intake.h"

namespace tvh::__lib_inque__ {

src_queue_c::src_queue_c(AllocFn alloc, FreeFn free) : CExtAllacator(alloc, free) {}

src_queue_c::~src_queue_c() {
  Done();
}

FrameOrderingConfig src_queue_c::OrderingConfig() const {
  const LookaheadSettings& s = *settings_;
  FrameOrderingConfig c;
  c.maxIntraPeriod = s.maxIntraPeriod;
  c.minIntraPeriod = s.minIntraPeriod;
  c.idrPeriod = s.idrPeriod;
  c.sceneDetection = s.sceneDetection != 0;
  c.bFrames = s.bFrames;
  c.adaptiveB = s.adaptiveB != 0;
  c.numRefFrames = s.numRefFrames;
  c.list0Limit = s.list0Limit;
  c.list1Limit = s.list1Limit;
  c.referenceB = s.referenceB != 0;
  c.pyramid = s.pyramid != 0;
  c.leadingB = s.leadingB != 0;
  c.gopGrid = s.gopGrid != 0;
  c.weightedPrediction = s.weightedAnalysis;
  c.interlaced = s.interlaceMode != 0;
  c.topFieldFirst = s.topFieldFirst != 0;
  c.pulldownMode = s.pulldownMode;
  c.picNumOffset = s.picNumOffset;
  c.outputDelayLimit = s.outputDelayLimit;
  c.ringLength = queueLength_;
  return c;
}

int32_t src_queue_c::Init(const LookaheadSettings* settings, uint32_t start,
                          const SourceQueueServices& services) {
  settings_ = settings;
  services_ = services;
  backlogTarget_ = settings->encodingDepth;
  if (!settings->attachedMode) backlogTarget_ = std::max(backlogTarget_, 1);
  FrameOrderingConfig probe;
  probe.bFrames = settings->bFrames;
  probe.referenceB = settings->referenceB != 0;
  probe.pyramid = settings->pyramid != 0;
  // The look-ahead's reference list holds frames too: without its capacity a long B run would wait for a
  // slot that only its own anchor could free.
  queueLength_ = settings->parallelPictures + settings->bufferingDepth + settings->bFrames + 3 +
                 LookaheadRefList::Capacity(probe);

  if (EventInit(&flushed_, 1, 1) != 0 || SemInit(&freeSlots_, queueLength_ - 1, queueLength_ - 1) != 0 ||
      SemInit(&ready_, 0, queueLength_) != 0) {
    return 2;
  }
  syncMade_ = true;
  if (!records_.Allocate(*this, static_cast<size_t>(queueLength_))) return 2;
  for (int32_t k = 0; k < queueLength_; ++k) records_[k].next = &records_[(k + 1) % queueLength_];
  flushPending_ = backlogReleased_ = false;
  framesPut_ = framesTaken_ = framesCommitted_ = backlog_ = 0;
  lastPut_ = nullptr;
  if (services_.forkJoin == nullptr) {
    if (const int32_t result = MakeOwnPool(); result != 0) return result;
  }

  const int32_t result = BuildMembers();
  if (result != 0) return result;
  ordering_->ResetTiming(static_cast<int32_t>(start));
  ResetSequence();
  inputCounter_ = settings->leadingB ? -settings->bFrames : 0;
  aborted_ = false;
  return StartAnalysisThread();
}

int32_t src_queue_c::MakeOwnPool() {
  const int32_t cpus = std::max(GetCpuCount(), 1);
  const int32_t threads = settings_->numThreads > 0 ? settings_->numThreads : cpus;
  if (threads <= 1) return 0;
  try {
    ownPool_ = MakeOwned<SharedThreadPool>(*this, 1, threads, cpus);
  } catch (const std::bad_alloc&) {
    return 2;
  }
  if (!ownPool_ || ownPool_->TakeError() != 0) return 2;
  // The host's thread is one of the lanes, with a quarter of the threads beside it: the analysis is a
  // small part of the work, and more lanes at once would only crowd the coding rows off the processors.
  ownTasks_ = MakeOwned<ForkJoin>(*this, ownPool_.get(), std::max(threads / 4, 1));
  if (!ownTasks_ || ownTasks_->TakeError() != 0) return 2;
  services_.forkJoin = ownTasks_.get();
  return 0;
}

int32_t src_queue_c::BuildMembers() {
  // An attached queue decides each anchor before PutFrame returns, so only a detached one with a pool
  // analyses on a thread of its own, with tasks of its own.
  if (!settings_->attachedMode && services_.forkJoin != nullptr && !analysisTasks_) {
    try {
      analysisTasks_ =
          MakeOwned<ForkJoin>(*this, services_.forkJoin->pool(), std::max(services_.forkJoin->slots(), 1));
    } catch (const std::bad_alloc&) {
      return 2;
    }
    if (!analysisTasks_ || analysisTasks_->TakeError() != 0) return 2;
  }
  int32_t result = converter_.Init(*settings_, services_.lookup);
  if (result != 0) return result;
  result = analyser_.Init(*this, settings_, services_.forkJoin, services_.converterPool, &converter_,
                          services_.kernels8, services_.kernels16);
  if (result != 0) return result;
  result = CreateFrameAnalysis(&analysis_, *this, settings_,
                               analysisTasks_ ? analysisTasks_.get() : services_.forkJoin, services_.kernels8,
                               services_.kernels16);
  if (result != 0) return result;
  if (!frames_.Allocate(*this, static_cast<size_t>(queueLength_))) return 2;
  for (int32_t i = 0; i < queueLength_; ++i) {
    frames_[i] = NewAligned<src_frame_c>(*this, allocFn(), freeFn());
    if (frames_[i] == nullptr || frames_[i]->Init(settings_) != 0) return 2;
  }
  ordering_ = NewAligned<FrameOrdering>(*this, OrderingConfig(), static_cast<FrameOrderingHooks&>(*this));
  return ordering_ != nullptr ? 0 : 2;
}

void src_queue_c::FreeMembers() {
  if (frames_.data() != nullptr) {
    for (size_t i = 0; i < frames_.size(); ++i) DeleteAligned(*this, frames_[i]);
    frames_.Release();
  }
  DeleteAligned(*this, ordering_);
  ordering_ = nullptr;
  DestroyFrameAnalysis(&analysis_, *this);
  analyser_.Done();
  converter_.Destroy();
}

int32_t src_queue_c::Reconfigure(const LookaheadSettings* settings, uint32_t start) {
  StopAnalysisThread();
  settings_ = settings;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
  }
  FreeMembers();
  records_.Release();
  backlogTarget_ = settings->encodingDepth;
  if (!settings->attachedMode) backlogTarget_ = std::max(backlogTarget_, 1);
  if (!records_.Allocate(*this, static_cast<size_t>(queueLength_))) return 2;
  for (int32_t k = 0; k < queueLength_; ++k) records_[k].next = &records_[(k + 1) % queueLength_];
  flushPending_ = backlogReleased_ = false;
  framesPut_ = framesTaken_ = framesCommitted_ = backlog_ = 0;
  twoBack_ = underDecision_ = newest_ = lastPut_ = nullptr;
  while (SemWait(&ready_, 0) == kWaitOk) {
  }
  for (int32_t i = 0; i < queueLength_; ++i) SemPost(&freeSlots_);
  const int32_t result = BuildMembers();
  if (result != 0) return result;
  ordering_->ResetTiming(static_cast<int32_t>(start), true);
  ResetSequence();
  inputCounter_ = settings->leadingB ? -settings->bFrames : 0;
  aborted_ = false;
  return StartAnalysisThread();
}

int32_t src_queue_c::CopyRecordSpan(const LookaheadPictureRecord* first, LookaheadPictureRecord* out,
                                    int32_t capacity) {
  if (first == nullptr || capacity < 1) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  // Detached, a frame goes out once the backlog target of frames is committed behind it (or in a flush,
  // once every frame is): the records beyond the target may be committed by now or not, as the host's
  // timing falls, so they are not given.
  if (!settings_->attachedMode) capacity = std::min(capacity, backlogTarget_ + 1);
  int32_t count = 0;
  for (const LookaheadPictureRecord* r = first; r != nullptr && count < capacity; r = r->next) {
    if (count > 0 && (r == first || r->codingIndex <= out[count - 1].codingIndex || r->pictureCost <= 0))
      break;
    out[count++] = *r;
  }
  return count;
}

void src_queue_c::Sync() {
  if (!syncMade_) return;
  std::lock_guard<std::mutex> lock(mutex_);
}

void src_queue_c::Abort() {
  if (!syncMade_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
    SemPost(&freeSlots_);
    SemPost(&ready_);
    if (flushPending_) EventSet(&flushed_);
  }
  // The frames handed over are dropped, and the one under analysis is finished, so that the caller may
  // change the settings and reconfigure once this returns.
  AwaitAnalysis();
}

void src_queue_c::Done() {
  StopAnalysisThread();
  FreeMembers();
  if (analysisTasks_) analysisTasks_->Join();
  analysisTasks_.reset();
  handOver_.Release();
  if (ownTasks_) {
    ownTasks_->Join();
    services_.forkJoin = nullptr;
  }
  ownTasks_.reset();
  ownPool_.reset();
  records_.Release();
  FreeUserDataList(&pendingUserData_, *this);
  if (syncMade_) {
    SemDestroy(&freeSlots_);
    SemDestroy(&ready_);
    EventDestroy(&flushed_);
    syncMade_ = false;
  }
}

void src_queue_c::ResetSequence() {
  twoBack_ = nullptr;
  if (ordering_ != nullptr) ordering_->ResetSequence();
  inputCounter_ = 0;
}

src_frame_c* src_queue_c::FrameOf(FrameOrder& order) {
  return static_cast<src_frame_c*>(order.owner);
}
const src_frame_c* src_queue_c::FrameOf(const FrameOrder& order) const {
  return static_cast<const src_frame_c*>(order.owner);
}

// Frame ordering hooks, called under the mutex.
void src_queue_c::TakeIntraCosts(FrameOrder& order) {
  SourcePictureView& v = FrameOf(order)->picture()->la.view;
  v.PictureCost = v.IntraCostSum;
  v.staticBlockCount = 0;
  v.IntraBlockCount += v.InterBlockCount;
  v.InterBlockCount = 0;
}

void src_queue_c::Committed(FrameOrder& order, int32_t ringSlot) {
  src_frame_c* frame = FrameOf(order);
  frame->record = &records_[ringSlot];
  frame->FillPictureRecord(frame->record);
  ++framesCommitted_;
  SemPost(&ready_);
}

void src_queue_c::AnalyseBFrame(FrameOrder& order, int list) {
  FrameOrder* refs[LookaheadRefList::kMaxEntries];
  if (ordering_->BuildRefList(order, list, refs) == 0) return;
  src_frame_c* frame = FrameOf(order);
  SourcePictureView& v = frame->picture()->la.view;
  const uint32_t w = settings_->weightedAnalysis;
  if (order.typeHint == kTypeHintFade && w <= 1) {
    order.typeHint = kTypeHintNone;
    v.PictureCost = std::min(v.IntraCostSum, v.InterCostSum0);
  }
  const int32_t keptCost = v.PictureCost, keptB = v.InterCostSum0, keptC = v.InterCostSum1;
  const int32_t keptBest0 = v.BestCostSum0, keptBest1 = v.BestCostSum1;
  v.IntraCostSum = v.InterCostSum0 = v.InterCostSum1 = v.BestCostSum0 = v.BestCostSum1 = 0;
  int32_t r = analysis_->Analyse(&frame->picture()->la, &FrameOf(*refs[0])->picture()->la, nullptr, 0, w > 1);
  if (r == kAnalysisIntra) r = kAnalysisNone;
  if (order.typeHint == kTypeHintEndBRun) order.typeHint = kTypeHintNone;
  if (order.typeHint != static_cast<uint32_t>(r) && v.PictureCost < keptCost) {
    if (order.typeHint == kTypeHintFade) order.typeHint = kTypeHintNone;
    order.typeHint = RaiseTypeHint(order.typeHint, static_cast<uint32_t>(r));
  }
  v.PictureCost = std::min(v.PictureCost, keptCost);
  v.InterCostSum0 = std::min(v.InterCostSum0, keptB);
  v.InterCostSum1 = std::min(v.InterCostSum1, keptC);
  v.BestCostSum0 = std::min(v.BestCostSum0, keptBest0);
  v.BestCostSum1 = std::min(v.BestCostSum1, keptBest1);
  if (w >= 2 && (v.InterCostSum1 < v.InterCostSum0 || v.BestCostSum1 < v.BestCostSum0) &&
      (order.typeHint == kTypeHintNone || order.typeHint == kTypeHintFade ||
       order.typeHint == kTypeHintEndBRun)) {
    order.typeHint = kTypeHintFade;
  }
}

void src_queue_c::AddReference(FrameOrder& order) {
  ++FrameOf(order)->refCount;
}

void src_queue_c::DropReference(FrameOrder& order) {
  src_frame_c* frame = FrameOf(order);
  if (--frame->refCount == 0) SemPost(&freeSlots_);
}

void src_queue_c::ReleaseLocked(src_frame_c* frame) {
  if (frame == nullptr) return;
  if (--frame->refCount == 0) SemPost(&freeSlots_);
}

int32_t src_queue_c::AnalyseFrame(src_frame_c* frame, const LaPicture* reference, int32_t index,
                                  bool weighted) {
  return analysis_->Analyse(&frame->picture()->la, reference, nullptr, index, weighted);
}

void src_queue_c::IntakeUserData(src_frame_c* frame, const EncoderFrame* descriptor) {
  src_picture_c* picture = frame->picture();
  SourcePictureView& view = picture->la.view;
  ClearAncillaryRecord(view.ancillary);
  if (descriptor->gopUserData != nullptr && (descriptor->gopUserData->flags & TV_USER_DATA_COPY)) {
    CopyUserData(*this, services_.printers, &pendingUserData_, descriptor->gopUserData);
    descriptor->gopUserData->state = 0;  // copied: the host's items are free
  }
  if (descriptor->pictureUserData == nullptr) {
    SetUserDataState(view.pictureUserData, 0);
    return;
  }
  if (!(descriptor->pictureUserData->flags & TV_USER_DATA_COPY)) return;
  CopyUserData(*this, services_.printers, &view.pictureUserData, descriptor->pictureUserData);
  descriptor->pictureUserData->state = 0;
  view.ownsPictureUserData = view.pictureUserData != nullptr ? 1 : 0;
  for (UserDataItem* item = view.pictureUserData; item != nullptr; item = item->next) {
    ParseAncillaryUserData(*this, services_.printers, &view.ancillary, item);
  }
}

// The scene rules of the analysis window (newest N, under decision D, two back T).
void src_queue_c::SceneAnalysis(src_frame_c* incoming) {
  const bool weighted = Weighted();
  if (newest_ == nullptr) {
    if (incoming == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    newest_ = incoming;
    SourcePictureView& v = incoming->picture()->la.view;
    AnalyseFrame(incoming, nullptr, 0, weighted);
    v.SavedIntraBlockCount = v.IntraBlockCount;
    v.SavedInterBlockCount = v.InterBlockCount;
    return;
  }
  underDecision_ = newest_;
  newest_ = incoming;
  src_frame_c* d = underDecision_;
  double r2 = 0, b2 = 0, c2 = 0;
  bool jump2 = false, jump1 = false;
  if (incoming != nullptr) {
    SourcePictureView& n = incoming->picture()->la.view;
    if (twoBack_ != nullptr) {
      const SourcePictureView& t = twoBack_->picture()->la.view;
      AnalyseFrame(incoming, &twoBack_->picture()->la, 0, true);
      r2 = static_cast<double>(n.IntraBlockCount) / (n.InterBlockCount + 1);
      b2 = n.IntraCostSum != 0 ? static_cast<double>(n.InterCostSum0) / n.IntraCostSum : 0;
      c2 = n.IntraCostSum != 0 ? static_cast<double>(n.InterCostSum1) / n.IntraCostSum : 0;
      jump2 = t.IntraCostSum != 0 && static_cast<double>(n.IntraCostSum) / t.IntraCostSum > 8.0;
      n.staticBlockCount = 0;
      std::fill(incoming->picture()->la.costMap,
                incoming->picture()->la.costMap + 4 * incoming->picture()->la.MacroblockCount(), kNoCost);
      n.IntraCostSum = n.InterCostSum0 = n.InterCostSum1 = 0;
    }
    AnalyseFrame(incoming, &d->picture()->la, 0, true);
    n.SavedIntraBlockCount = n.IntraBlockCount;
    n.SavedInterBlockCount = n.InterBlockCount;

    // The scene rules.
    const SourcePictureView& dv = d->picture()->la.view;
    FrameOrder& no = incoming->order;
    FrameOrder& dorder = d->order;
    auto markCut = [&]() {
      if (no.typeHint == kTypeHintNone || no.typeHint == kTypeHintFade || no.typeHint == kTypeHintEndBRun) {
        no.typeHint = kTypeHintSceneCut;
      }
      if (dorder.typeHint == kTypeHintSceneCut) dorder.typeHint = kTypeHintEndBRun;
    };
    const double blocks = std::max(1, incoming->picture()->la.MacroblockCount());
    const double rI = static_cast<double>(n.IntraBlockCount) / (n.InterBlockCount + 1);
    const double rB = n.IntraCostSum != 0 ? static_cast<double>(n.InterCostSum0) / n.IntraCostSum : 0;
    const double rC = n.IntraCostSum != 0 ? static_cast<double>(n.InterCostSum1) / n.IntraCostSum : 0;
    const bool dFirst = dorder.displayNumber == 0;
    if (dv.InterCostSum0 / blocks < 1.0 && n.InterCostSum0 / blocks > 1.0 && dv.MeanLevel <= 19) markCut();
    if (rI > 0.9 &&
        (dFirst || rI > static_cast<double>(dv.SavedIntraBlockCount) / (dv.SavedInterBlockCount + 1)) &&
        rB > 1.3 && rC > 1.3) {
      const double dA = n.IntraCostSum != 0
                            ? std::abs(n.IntraCostSum - dv.IntraCostSum) / static_cast<double>(n.IntraCostSum)
                            : 0;
      const double dB = n.InterCostSum0 != 0
                            ? (n.InterCostSum0 - static_cast<double>(dv.InterCostSum0)) / n.InterCostSum0
                            : 0;
      if ((rI > 10.0 || dA > 0.75 || dA + dB > 0.725) && (dFirst || dA + dB > 0.2) &&
          (n.InterCostSum1 != 0 ? static_cast<double>(n.InterCostSum0) / n.InterCostSum1 < 5.0 : true)) {
        markCut();
      }
    }
    if (dv.IntraCostSum != 0 && static_cast<double>(n.IntraCostSum) / dv.IntraCostSum > 8.0) {
      jump1 = true;
      markCut();
    }
    if (!dFirst && (dorder.typeHint == kTypeHintSceneCut || no.typeHint == kTypeHintSceneCut) && !jump1 &&
        !jump2 && (b2 < 1.3 || c2 < 1.3 || r2 < 0.9)) {
      if (dorder.typeHint == kTypeHintSceneCut) dorder.typeHint = kTypeHintEndBRun;
      if (no.typeHint == kTypeHintSceneCut) no.typeHint = kTypeHintEndBRun;
    }
    if (dorder.typeHint == kTypeHintSceneCut && !jump2 &&
        ((b2 != 0 && rB / b2 > 0.9) || (c2 != 0 && rC / c2 > 0.9))) {
      dorder.typeHint = kTypeHintEndBRun;
      if (no.typeHint == kTypeHintSceneCut) no.typeHint = kTypeHintEndBRun;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ReleaseLocked(twoBack_);
    twoBack_ = nullptr;
    if (incoming == nullptr) SemPost(&freeSlots_);
    SourcePictureView& dv = d->picture()->la.view;
    dv.IntraCostSum = dv.InterCostSum0 = dv.InterCostSum1 = dv.BestCostSum0 = dv.BestCostSum1 = 0;
    dv.IntraBlockCount = dv.InterBlockCount = 0;
    if (incoming != nullptr) {
      twoBack_ = d;
      ++d->refCount;
      d->order.relativeNumber = d->order.displayNumber - ordering_->sequenceStart();
    }
  }
}

void src_queue_c::FinalAnalysis(src_frame_c* d) {
  LaPicture& la = d->picture()->la;
  la.view.staticBlockCount = 0;
  FrameOrder* refs[LookaheadRefList::kMaxEntries];
  int count;
  {
    // The frame's state is read under the mutex by the encoding loop's end-of-flush check.
    std::lock_guard<std::mutex> lock(mutex_);
    d->order.state = 2;
    d->order.type = kFrameB;
    d->order.idr = false;
    count = ordering_->BuildRefList(d->order, 0, refs);
  }
  const LaPicture* reference = count > 0 ? &FrameOf(*refs[0])->picture()->la : nullptr;
  const int32_t r = analysis_->Analyse(&la, reference, nullptr, 0, Weighted());
  d->order.typeHint = RaiseTypeHint(d->order.typeHint, static_cast<uint32_t>(r));
}

void src_queue_c::AfterDecision(src_frame_c* d) {
  if (d->order.type != kFrameP) return;
  SourcePictureView& v = d->picture()->la.view;
  if (d->order.typeHint == kTypeHintFade && settings_->weightedAnalysis == 2) {
    d->order.typeHint = kTypeHintNone;
    v.PictureCost = std::min(v.IntraCostSum, v.InterCostSum0);
  }
  if (d->order.typeHint == kTypeHintEndBRun &&
      (v.InterCostSum1 < v.InterCostSum0 || v.BestCostSum1 < v.BestCostSum0)) {
    d->order.typeHint = kTypeHintFade;
  }
}

uint32_t src_queue_c::FramePictureRequest(const EncoderFrame& descriptor) {
  const uint32_t request = descriptor.pictureTypeRequest;
  if (settings_->pulldownMode != 6 || settings_->interlaceMode == 1 || (request != 1 && request != 2))
    return request;
  const uint32_t frame = request == 1 ? 3u : 4u;
  if (!oneFieldRequestTold_ && services_.printers != nullptr && services_.printers->warning != nullptr) {
    services_.printers->warning(
        "H.264/AVC Warning: a picture structure of one field (1 or 2) cannot be carried by a frame picture; "
        "such a frame is coded as two fields, the named field first (3 or 4).");
  }
  oneFieldRequestTold_ = true;
  return frame;
}

void src_queue_c::GiveBack(src_frame_c* frame) {
  // A frame that cannot be taken gives its slot, its reference, its display number and its input time
  // back: the next frame is shown where it would have been, in the time stamps and the picture timing.
  std::lock_guard<std::mutex> lock(mutex_);
  frame->order.state = 0;
  --inputCounter_;
  ordering_->UnstampInput(frame->order);
  if (--frame->refCount == 0) SemPost(&freeSlots_);
}

int32_t src_queue_c::PutFrame(const EncoderFrame* descriptor) {
  const bool sceneDetection = settings_->sceneDetection != 0;
  if (descriptor == nullptr && !sceneDetection) return -1;
  // The end of the input, a pre-coded unit and a GOP's user data are taken on the host's thread, once
  // the frames before them are decided.
  if (analysisThreadRunning_ &&
      (descriptor == nullptr || descriptor->noRawPicture ||
       (descriptor->gopUserData != nullptr && (descriptor->gopUserData->flags & TV_USER_DATA_COPY)))) {
    AwaitAnalysis();
  }
  SemWait(&freeSlots_, -1);
  src_frame_c* frame = nullptr;
  int32_t display = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (aborted_) return -1;
    if (descriptor == nullptr) {
      ++inputCounter_;
    } else {
      for (size_t i = 0; i < frames_.size(); ++i) {
        if (frames_[i]->order.state == 0 && frames_[i]->refCount == 0) {
          frame = frames_[i];
          break;
        }
      }
      if (frame == nullptr) return -1;
      display = inputCounter_;
      const uint32_t structure = ordering_->PictureStructure(display, FramePictureRequest(*descriptor));
      frame->SetInput(descriptor, display, display - ordering_->sequenceStart(), structure,
                      settings_->interlaceMode == 1);
      ordering_->StampInput(frame->order);
      ++inputCounter_;
    }
  }
  if (frame != nullptr) {
    IntakeUserData(frame, descriptor);
    if (descriptor->noRawPicture) {
      src_picture_c* picture = frame->picture();
      if (descriptor->auxInfo != nullptr && picture->KeepAuxPayload(descriptor->auxInfo) != 0) {
        // A unit larger than the picture's buffer is refused like a picture that cannot be converted.
        if (services_.printers != nullptr && services_.printers->error != nullptr) {
          services_.printers->error(
              "H.264/AVC Error: pre-coded access unit of %u bytes is too large.",
              static_cast<const CompressedInput*>(descriptor->auxInfo->payload)->length);
        }
        GiveBack(frame);
        return -1;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      ++framesPut_;
      frame->order.state = 1;
      lastPut_ = frame;
    } else {
      frame->picture()->MapSamples();
      const int32_t result = analyser_.AnalyseSourcePicture(frame->picture(), *descriptor);
      if (result != 0) {
        GiveBack(frame);
        return result;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      frame->order.state = 1;
      ++framesPut_;
      lastPut_ = frame;
    }
  }

  const bool precoded = frame != nullptr && descriptor->noRawPicture;
  if (precoded) {
    // A frame without a raw picture is decided as it arrives. The raw frames before it go first: the one
    // waiting in the analysis window is decided as at the end of input, and a parked B run is closed.
    CloseWindow();
    src_frame_c* decided = DecideAndPlace(frame);
    std::lock_guard<std::mutex> lock(mutex_);
    if (decided->order.type == kFrameB) ordering_->CloseBRun(true);
    return 0;
  }
  if (analysisThreadRunning_ && frame != nullptr) {
    HandOver(frame);
    return 0;
  }
  return AnalyseAndDecide(frame);
}

int32_t src_queue_c::AnalyseAndDecide(src_frame_c* frame) {
  src_frame_c* decision = frame;
  if (settings_->sceneDetection != 0) {
    const bool first = newest_ == nullptr;
    SceneAnalysis(frame);
    if (first) return frame != nullptr ? 0 : -1;
    decision = underDecision_;
  }
  if (decision == nullptr) return 0;
  FinalAnalysis(decision);
  DecideAndPlace(decision);
  return 0;
}

int32_t src_queue_c::StartAnalysisThread() {
  if (analysisThreadRunning_ || !analysisTasks_ || settings_->attachedMode) return 0;
  if (handOver_.size() != static_cast<size_t>(queueLength_) &&
      !handOver_.Allocate(*this, static_cast<size_t>(queueLength_)))
    return 2;
  handOverFirst_ = handOverCount_ = 0;
  analysing_ = stopAnalysis_ = false;
  if (ThreadCreate(&analysisThread_, &src_queue_c::AnalysisThreadEntry, this) != 0) return 2;
  analysisThreadRunning_ = true;
  return 0;
}

void src_queue_c::StopAnalysisThread() {
  if (!analysisThreadRunning_) return;
  {
    std::lock_guard<std::mutex> lock(handOverMutex_);
    stopAnalysis_ = true;
  }
  handOverWake_.notify_all();
  ThreadJoin(&analysisThread_);
  ThreadHandleClear(&analysisThread_);
  analysisThreadRunning_ = false;
}

void* src_queue_c::AnalysisThreadEntry(void* queue) {
  static_cast<src_queue_c*>(queue)->AnalysisThreadLoop();
  return nullptr;
}

void src_queue_c::AnalysisThreadLoop() {
  const int32_t ring = queueLength_;
  std::unique_lock<std::mutex> lock(handOverMutex_);
  for (;;) {
    handOverWake_.wait(lock, [this] { return handOverCount_ > 0 || stopAnalysis_; });
    // A stop comes after the frames handed over before it.
    if (handOverCount_ == 0) break;
    src_frame_c* frame = handOver_[handOverFirst_];
    handOverFirst_ = (handOverFirst_ + 1) % ring;
    --handOverCount_;
    analysing_ = true;
    lock.unlock();
    if (!aborted_) {
      {
        // The distance from the sequence start as PutFrame would have given it, behind the decisions
        // of the frames before.
        std::lock_guard<std::mutex> guard(mutex_);
        frame->order.relativeNumber = frame->order.displayNumber - ordering_->sequenceStart();
      }
      AnalyseAndDecide(frame);
    }
    lock.lock();
    analysing_ = false;
    if (handOverCount_ == 0) handOverIdle_.notify_all();
  }
}

void src_queue_c::HandOver(src_frame_c* frame) {
  {
    std::lock_guard<std::mutex> lock(handOverMutex_);
    handOver_[(handOverFirst_ + handOverCount_) % queueLength_] = frame;
    ++handOverCount_;
  }
  handOverWake_.notify_one();
}

void src_queue_c::AwaitAnalysis() {
  if (!analysisThreadRunning_) return;
  std::unique_lock<std::mutex> lock(handOverMutex_);
  handOverIdle_.wait(lock, [this] { return handOverCount_ == 0 && !analysing_; });
}

void src_queue_c::CloseWindow() {
  if (settings_->sceneDetection != 0 && newest_ != nullptr) {
    // The end of the window gives back a free slot, as for the null frame of a flush.
    SemWait(&freeSlots_, -1);
    SceneAnalysis(nullptr);
    if (underDecision_ != nullptr) {
      FinalAnalysis(underDecision_);
      DecideAndPlace(underDecision_);
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ordering_->CloseBRun(true);
}

src_frame_c* src_queue_c::DecideAndPlace(src_frame_c* decision) {
  std::lock_guard<std::mutex> lock(mutex_);
  ordering_->DecideFrameType(decision->order);
  AfterDecision(decision);
  if (decision->order.type != kFrameB && decision->order.displayNumber == ordering_->sequenceStart()) {
    if (settings_->endOfSequenceMarking) {
      // The parked B frames are coded before the IDR, so the sequence ends behind the last of them: the
      // unit after an end of sequence must be an IDR (7.4.1.2.3).
      ordering_->CloseBRun(false);
      if (FrameOrder* last = ordering_->LastCommitted();
          last != nullptr && FrameOf(*last)->order.state != 0) {
        FrameOf(*last)->picture()->la.view.endOfSequence = 1;
      }
    }
  }
  ordering_->PlaceDecided(decision->order);
  if (decision->order.kind == kKindIdr) {
    SourcePictureView& v = decision->picture()->la.view;
    FreeUserDataList(&v.gopUserData, *this);
    v.gopUserData = pendingUserData_;
    pendingUserData_ = nullptr;
  }
  // Attached mode waits for the encoder to finish the decided anchor; a parked B frame cannot be
  // released before a later anchor arrives, so its caller goes on at once.
  if (settings_->attachedMode && decision->order.type != kFrameB) {
    mutex_.unlock();
    decision->WaitReady();
    mutex_.lock();
  }
  return decision;
}

int32_t src_queue_c::Flush(bool streamEnds) {
  AwaitAnalysis();
  bool pending = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The input ends with the last frame put. Not yet taken for coding, its picture is planned as the
    // one that closes the input; the frames put after the flush start a new input. (An attached queue
    // without scene detection has coded a P frame before its PutFrame returned: it cannot be told.)
    if (lastPut_ != nullptr && (lastPut_->order.state == 1 || lastPut_->order.state == 2))
      lastPut_->MarkLastFrame(streamEnds);
    lastPut_ = nullptr;
    bool busy = false;
    for (size_t i = 0; i < frames_.size(); ++i)
      busy = busy || frames_[i]->order.state == 1 || frames_[i]->order.state == 2;
    if (busy && !aborted_) {
      flushPending_ = true;
      EventReset(&flushed_);
      pending = true;
    }
  }
  if (pending) {
    PutFrame(nullptr);
    // Only now, with the last frames decided and analysed, do the frames held back go out: a GetFrame
    // that saw the flush pending before would take a frame whose look-ahead span (and the rate control's
    // reading of it) depends on how far the analysis had come.
    std::lock_guard<std::mutex> lock(mutex_);
    ordering_->CloseBRun(true);
    backlogReleased_ = true;
    for (; backlog_ > 0; --backlog_) SemPost(&ready_);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ordering_->refList().ReleaseAll(*this);
    ReleaseLocked(twoBack_);
    twoBack_ = nullptr;
    newest_ = underDecision_ = nullptr;
    ResetSequence();
  }
  if (flushPending_) {
    EventWait(&flushed_, -1);
    // Written under the mutex: the encoding loop reads it there (GetFrame, FrameWaiting).
    std::lock_guard<std::mutex> lock(mutex_);
    flushPending_ = false;
    backlogReleased_ = false;
  }
  return 0;
}

int32_t src_queue_c::GetFrame(src_frame_c** out, OsEvent* event) {
  *out = nullptr;
  if (aborted_) return -1;
  if (settings_->attachedMode) {
    SemWait(&ready_, -1);
  } else {
    for (;;) {
      SemWait(&ready_, -1);
      std::lock_guard<std::mutex> lock(mutex_);
      if (backlogReleased_ || aborted_ || backlog_ >= backlogTarget_) break;
      ++backlog_;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (aborted_) return -1;
  FrameOrder* order = ordering_->Take();
  if (order == nullptr) return -1;
  src_frame_c* frame = FrameOf(*order);
  if (frame->record != nullptr) frame->record->keyByte = order->kind == kKindIdr ? 1 : 0;
  if (event != nullptr) EventReset(event);
  if (flushPending_) {
    bool busy = false;
    for (size_t i = 0; i < frames_.size(); ++i)
      busy = busy || frames_[i]->order.state == 1 || frames_[i]->order.state == 2;
    if (!busy) EventSet(&flushed_);
  }
  ++framesTaken_;
  // Detached, a frame goes out once the backlog target of frames is committed behind it, or in a flush,
  // when no more frames are put; how many more have arrived besides depends on how far the host has got.
  const int32_t behind = framesPut_ - framesTaken_;
  frame->framesBehind = settings_->attachedMode ? behind : std::min(behind, backlogTarget_);
  *out = frame;
  return 0;
}

int32_t src_queue_c::ReleaseFrame(src_frame_c* frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  ordering_->Coded(frame->order);
  frame->order.state = 0;
  SourcePictureView& v = frame->picture()->la.view;
  SetUserDataState(v.pictureUserData, 0);
  SetUserDataState(v.gopUserData, 0);
  ReleaseLocked(frame);
  return 0;
}

bool src_queue_c::FrameWaiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Every committed frame not yet taken holds one post of `ready_`, less the posts the backlog holds. Once
  // the backlog is full (or a flush gave it back) a GetFrame takes a frame with its first post, so a
  // GetFrame that has its post but not yet its frame, counted here once more, gives that frame.
  return !aborted_ && !settings_->attachedMode && (backlogReleased_ || backlog_ >= backlogTarget_) &&
         framesCommitted_ - framesTaken_ - backlog_ >= 1;
}

int32_t src_queue_c::Available() {
  std::lock_guard<std::mutex> lock(mutex_);
  return aborted_ ? 0 : framesPut_ - framesTaken_;
}

src_queue_c* CreateSrcQueue(AllocFn alloc, FreeFn free) {
  const CExtAllacator allocator(alloc, free);
  return NewAligned<src_queue_c>(allocator, allocator.allocFn(), allocator.freeFn());
}

void DestroySrcQueue(src_queue_c* queue) {
  if (queue == nullptr) return;
  const CExtAllacator allocator(queue->allocFn(), queue->freeFn());
  DeleteAligned(allocator, queue);
}

}  // namespace tvh::__lib_inque__
