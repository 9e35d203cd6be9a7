#include "encoder/enc_queue.h"

#include <algorithm>
#include <new>

#include "encoder/avc_state.h"
#include "lookahead/source_queue.h"

namespace tvh {

namespace {

bool IsIntraLayoutFormat(int32_t t) {
  return t == 18 || t == 19 || t == 33 || t == 34 || t == 72 || t == 82 || t == 106;
}

bool CyclesIdrCounter(int32_t t) {
  return t == 18 || t == 19 || t == 82 || (t >= 86 && t <= 105);
}

}  // namespace

uint32_t FirstIdrCounter(int32_t videoType) {
  return CyclesIdrCounter(videoType) ? 2u : ~0u;
}

uint32_t NextIdrCounter(int32_t videoType, uint32_t counter) {
  ++counter;
  return CyclesIdrCounter(videoType) && counter > 5 ? 3u : counter;
}

void LayOutSlices(int32_t videoType, int32_t widthMbs, int32_t heightMbs, int32_t sliceCount,
                  std::vector<int32_t>* firstMb, std::vector<int32_t>* mbCount) {
  const int32_t n = widthMbs * heightMbs;
  firstMb->clear();
  mbCount->clear();
  if (IsIntraLayoutFormat(videoType)) {
    const int32_t s = std::clamp(sliceCount, 1, n);
    for (int32_t i = 0; i < s; ++i) {
      firstMb->push_back(i * (n / s));
      mbCount->push_back(i + 1 < s ? n / s : n - i * (n / s));
    }
    return;
  }
  // x rows per slice: slices get floor(x) or ceil(x) rows, heightMbs in all.
  const int32_t s = std::clamp(sliceCount, 1, heightMbs);
  const double x = static_cast<double>(heightMbs) / s;
  const int32_t smaller = heightMbs / s;
  int32_t largerLeft = heightMbs - smaller * s;
  int32_t smallerLeft = s - largerLeft;
  const bool half = x - smaller == 0.5;
  const bool alternate = videoType == 104 || videoType == 105;
  double error = 0;  // accumulated x - rows of the slices before
  int32_t row = 0;
  for (int32_t i = 0; i < s; ++i) {
    bool larger;
    if (half) {
      larger = (i & 1) != 0;
    } else if (alternate) {
      larger = (i & 1) != 0 && largerLeft > 0;
    } else {
      larger = (error + x - smaller > 0.5 && largerLeft > 0) || smallerLeft == 0;
    }
    if (larger && largerLeft == 0) larger = false;
    if (!larger && smallerLeft == 0) larger = true;
    const int32_t rows = i + 1 < s ? (larger ? smaller + 1 : smaller) : heightMbs - row;
    (larger ? largerLeft : smallerLeft) -= 1;
    error += x - rows;
    firstMb->push_back(row * widthMbs);
    mbCount->push_back(rows * widthMbs);
    row += rows;
  }
}

CEncQueue::CEncQueue(AllocFn alloc, FreeFn free) : CExtAllacator(alloc, free) {}

CEncQueue::~CEncQueue() {
  for (auto& context : contexts_) ReleaseContext(context.get());
  for (size_t i = 0; i < jobMutexCount_; ++i) MutexDestroy(&jobMutexes_[i]);
}

int CEncQueue::Init(SequenceContext* sequence, const CAVCState* state,
                    __lib_inque__::src_queue_c* sourceQueue, SharedThreadPool* pool, int32_t parallelPictures,
                    uint32_t processorCount) {
  if (sourceQueue == nullptr) return -2;
  // Row lanes per slice: the thread count (three per processor less two by default), at most 512 lanes
  // over all slices; none without a pool.
  const int32_t threads = state->settings().NumThreads;
  rowWorkers_ = pool == nullptr ? 1
                : threads != 0  ? std::max(threads, 1)
                                : std::max(static_cast<int32_t>(processorCount) * 3 - 2, 1);
  // Where pictures are coded beside one another (progressive frames without auxiliary pictures), a
  // picture that is no reference takes about five eighths of the pool's workers as lanes. The pool
  // serves its tasks in order: lanes for every worker would hold the whole pool until the picture's last
  // rows, so the next picture could only start at its end, and the rows of one picture alone, each
  // trailing the row above, spend much of their time waiting; the lanes of two pictures keep each
  // other's workers busy. A reference picture takes every lane: each one waits for the rows of the
  // reference before it, so their chain is the longest path through the pictures, and the pictures
  // that are no reference fill the workers it leaves.
  sharedRowWorkers_ = rowWorkers_;
  const WorkingSettings& settings = state->settings();
  if (pool != nullptr && parallelPictures > 1 && settings.InterlaceMode == 0 && settings.AuxFormatIdc <= 0) {
    const int32_t workers = std::max(pool->GetThreadCount(), 1);
    rowWorkers_ = std::min(rowWorkers_, workers);
    sharedRowWorkers_ = std::min(rowWorkers_, std::max((workers * 5 + 7) / 8, 1));
  }
  sequence_ = sequence;
  state_ = state;
  sourceQueue_ = sourceQueue;
  pool_ = pool;
  parallelPictures_ = std::max(parallelPictures, 1);
  idrCounter_ = FirstIdrCounter(state->settings().VideoType);
  const size_t jobCount = static_cast<size_t>(parallelPictures_) + 1;
  try {
    jobs_.clear();
    freeJobs_.clear();
    for (size_t i = 0; i < jobMutexCount_; ++i) MutexDestroy(&jobMutexes_[i]);
    jobMutexCount_ = 0;
    jobMutexes_.reset(new OsMutex[jobCount]);
    for (size_t i = 0; i < jobCount; ++i) {
      if (MutexInit(&jobMutexes_[i]) != 0) return 2;
      ++jobMutexCount_;
      jobs_.push_back(std::make_unique<PictureJob>());
      jobs_.back()->mutex = &jobMutexes_[i];
      freeJobs_.push_back(jobs_.back().get());
    }
    contexts_.clear();
    for (int32_t i = 0; i < parallelPictures_; ++i) {
      contexts_.push_back(std::make_unique<PictureContext>());
      contexts_.back()->index = i;
    }
  } catch (const std::bad_alloc&) {
    return 2;
  }
  for (int32_t i = 0; i < parallelPictures_; ++i) {
    contexts_[static_cast<size_t>(i)]->next =
        contexts_[static_cast<size_t>((i + 1) % parallelPictures_)].get();
  }
  return RebuildContexts();
}

int CEncQueue::RebuildContexts() {
  for (auto& context : contexts_) {
    ReleaseContext(context.get());
    if (const int result = BuildContext(context.get()); result != 0) return result;
  }
  return 0;
}

int CEncQueue::BuildContext(PictureContext* context) {
  const MacroblockGeometry& mb = state_->mbGeometry();
  const SpsRecord& sps = state_->sps();
  // SliceArgument is the slice count; 0 means one slice. Field pictures lay their slices out over the
  // field's rows, MBAFF frames over rows of macroblock pairs.
  const int32_t interlaceMode = state_->settings().InterlaceMode;
  try {
    LayOutSlices(state_->settings().VideoType, mb.widthMbs,
                 interlaceMode != 0 ? mb.heightMbs / 2 : mb.heightMbs, state_->settings().SliceArgument,
                 &context->sliceFirstMb, &context->sliceMbCount);
  } catch (const std::bad_alloc&) {
    return 2;
  }
  if (interlaceMode == 2) {
    for (size_t i = 0; i < context->sliceFirstMb.size(); ++i) {
      context->sliceFirstMb[i] *= 2;
      context->sliceMbCount[i] *= 2;
    }
  }
  const int32_t sliceCount = static_cast<int32_t>(context->sliceFirstMb.size());
  // More lanes than rows (or than half a row's macroblocks, given the lag of two) find nothing to do.
  const int32_t rowsPerSlice = (mb.heightMbs + sliceCount - 1) / sliceCount;
  const int32_t lanes =
      std::max(std::min({rowWorkers_, 512 / sliceCount - 1, rowsPerSlice, (mb.widthMbs + 1) / 2}), 1);
  try {
    context->slices.reset(new SliceCoder[static_cast<size_t>(sliceCount)]);
    context->sliceCount = sliceCount;
    for (int32_t i = 0; i < sliceCount; ++i) {
      if (!context->slices[static_cast<size_t>(i)].Init(lanes, mb.widthMbs, mb.heightMbs,
                                                        sps.chroma_format_idc))
        return 2;
    }
    context->rowTasks.clear();
    context->rowTasks.resize(lanes > 1 && pool_ != nullptr ? static_cast<size_t>(sliceCount) : 0);
    context->macroblocks.assign(static_cast<size_t>(mb.mbCount), MacroblockInfo{});
    context->deblockSlices.assign(static_cast<size_t>(sliceCount), deblock::DeblockSlice{});
  } catch (const std::bad_alloc&) {
    return 2;
  }
  // Deblocking runs its rows on the first slice's row lanes once the slices are coded.
  if (!context->deblocker.Init(*this, mb.mbCount, mb.heightMbs, lanes)) return 2;
  if (!context->finisher.Init(mb.heightMbs)) return 2;
  BitWriterOpen(&context->scratch, 1 << 16, allocFn(), freeFn());
  BitWriterOpen(&context->accessUnit, 1 << 20, allocFn(), freeFn());
  context->writersOpen = true;
  if (context->scratch.bufferStart == nullptr || context->accessUnit.bufferStart == nullptr) return 2;
  // A fork-join's error word says only that its slot array could not be made: memory ran out.
  const auto made = [](const OwnedPtr<ForkJoin>& tasks) { return tasks && tasks->TakeError() == 0; };
  if (pool_ != nullptr) {
    context->pictureTask = MakeOwned<ForkJoin>(*this, pool_, 1);
    if (!made(context->pictureTask)) return 2;
    context->sliceTasks = MakeOwned<ForkJoin>(*this, pool_, std::max(sliceCount, 2));
    if (!made(context->sliceTasks)) return 2;
  }
  for (size_t i = 0; i < context->rowTasks.size(); ++i) {
    OwnedPtr<ForkJoin>& rows = context->rowTasks[i];
    rows = MakeOwned<ForkJoin>(*this, pool_, lanes - 1);
    if (!made(rows)) return 2;
    context->slices[i].forkJoin = rows.get();
  }
  return 0;
}

void CEncQueue::ReleaseContext(PictureContext* context) {
  if (context->pictureTask) context->pictureTask->Join();
  context->pictureTask.reset();
  if (context->sliceTasks) context->sliceTasks->Join();
  context->sliceTasks.reset();
  for (OwnedPtr<ForkJoin>& rows : context->rowTasks) {
    if (rows) rows->Join();
  }
  context->rowTasks.clear();
  context->slices.reset();
  context->sliceCount = 0;
  context->macroblocks.clear();
  context->deblockSlices.clear();
  if (context->writersOpen) {
    BitWriterClose(&context->scratch, freeFn());
    BitWriterClose(&context->accessUnit, freeFn());
    context->writersOpen = false;
  }
  context->job = nullptr;
  context->record = nullptr;
}

PictureJob* CEncQueue::GetJob() {
  PictureJob* job = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (freeJobs_.empty()) return nullptr;
    job = freeJobs_.front();
    freeJobs_.pop_front();
  }
  // The source queue waits for the next frame in coding order, outside the mutex.
  __lib_inque__::src_frame_c* frame = nullptr;
  if (sourceQueue_->GetFrame(&frame, nullptr) != 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    freeJobs_.push_front(job);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  SetupJob(job, frame);
  job->framesWaiting = frame->framesBehind;
  return job;
}

void CEncQueue::ReturnJob(PictureJob* job) {
  __lib_inque__::src_frame_c* frame = job->sourceFrame;
  job->structureFlags |= kJobReturned;
  job->sourceFrame = nullptr;
  if (frame != nullptr) {
    // An attached source queue holds the host's PutFrame until the encoder is done with the frame.
    frame->SignalReady();
    sourceQueue_->ReleaseFrame(frame);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  freeJobs_.push_back(job);
}

void CEncQueue::Abort() {
  std::lock_guard<std::mutex> lock(mutex_);
  frameCounter_ = 0;
  outputTime_ = 0;
  forceIdr_ = true;
}

void CEncQueue::SetupJob(PictureJob* job, __lib_inque__::src_frame_c* frame) {
  const __lib_inque__::FrameOrder& order = frame->order;
  const SourcePictureView& view = frame->picture()->la.view;
  OsMutex* mutex = job->mutex;
  *job = PictureJob{};
  job->mutex = mutex;
  // The look-ahead decides types, IDR pictures and which B pictures are references. New parameter
  // sets need an IDR picture: the next anchor becomes one.
  bool idr = order.idr;
  uint32_t type = order.type == __lib_inque__::kFrameI   ? kCodingI
                  : order.type == __lib_inque__::kFrameP ? kCodingP
                  : order.reference                      ? kCodingBReference
                                                         : kCodingB;
  if (forceIdr_ && (type == kCodingI || type == kCodingP)) {
    idr = true;
    type = kCodingI;
  }
  if (idr) forceIdr_ = false;
  const bool reference = idr || type == kCodingI || type == kCodingP || type == kCodingBReference;
  if (idr) {
    frameNumCounter_ = 0;
    idrCounter_ = NextIdrCounter(state_->settings().VideoType, idrCounter_);
    idrDisplayNumber_ = order.displayNumber;
  }
  job->codingType = type;
  job->typeHint = order.typeHint;
  job->structureFlags = kPictureFrame | (reference ? kPictureReference : 0u) | (idr ? kPictureIdr : 0u);
  // POC counts fields from the IDR picture; the leading B pictures of an IDR picture lie before it.
  job->displayIndex = 2 * (order.displayNumber - idrDisplayNumber_);
  // frame_num: references since the IDR picture; a non-reference picture takes the next reference's.
  job->frameNum = frameNumCounter_;
  if (reference) ++frameNumCounter_;
  job->idrPeriod = idrCounter_;
  job->codingIndex = 2 * frameCounter_++;
  job->inputFieldNumber = 2 * static_cast<uint32_t>(order.displayNumber);
  job->durationFields = static_cast<uint32_t>(std::max(order.duration, 1));
  job->outputTime = outputTime_;
  outputTime_ += static_cast<int32_t>(job->durationFields);
  job->presentationRepeats = order.repeatFields;
  job->decodingRepeats = job->outputTime - static_cast<int32_t>(job->codingIndex);
  job->framePicStruct = order.pictureStructure;
  // Clock timestamps count fields from the input's start, on top of the host's own count.
  job->tickCount = static_cast<uint32_t>(order.inputTime);
  job->baseTickCount = frame->GetFrameNumberOffset();
  job->source.luma8 = view.luma8;
  job->source.cb8 = view.cb8;
  job->source.cr8 = view.cr8;
  job->source.luma16 = view.luma16;
  job->source.cb16 = view.cb16;
  job->source.cr16 = view.cr16;
  job->source.lumaPitch = view.lumaGeometry.pitch;
  job->source.chromaPitch = view.chromaGeometry.pitch;
  // The weight estimation reads the source through these.
  job->lumaGeometry = &view.lumaGeometry;
  job->chromaGeometry = &view.chromaGeometry;
  job->mbGeometry = &state_->mbGeometry();
  job->sourceFrame = frame;
  job->lookahead = frame->record;
  job->sourcePicture = &view;
  job->state = kJobTaken;
  // A pre-coded unit goes out in place of this picture; its pictures are not in the reference buffer,
  // so the next anchor starts afresh.
  if (TV_AUX_KIND(frame->picture()->auxKind) == TV_AUX_KIND_PRECODED_UNIT) forceIdr_ = true;
}

}  // namespace tvh
