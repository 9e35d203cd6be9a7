// The source queue: every raw picture that the host pushes passes through it on its way to the encoding
// loop. It owns a fixed pool of source frames; for each input picture it waits for a free frame,
// converts the picture into it, copies its user data, analyses it against its neighbours, detects scene
// cuts, decides its type and place in coding order, and posts it to the encoder, which takes frames in
// coding order and hands them back. The bound on frames in flight is the back-pressure between host and
// encoder: a host that pushes faster than the encoder codes blocks in PutFrame. A detached queue with a
// pool analyses on a thread of its own: PutFrame converts and masks a raw frame on the host's thread and
// hands it over, and the analysis thread runs the scene rules, the analysis and the decision of the frames
// in the order they came, exactly as PutFrame would have run them, while the host converts the next.
#ifndef TV_LOOKAHEAD_SOURCE_QUEUE_H
#define TV_LOOKAHEAD_SOURCE_QUEUE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "lookahead/frame_analysis.h"
#include "lookahead/frame_ordering.h"
#include "lookahead/source_analyser.h"
#include "lookahead/source_frame.h"
#include "model/printers.h"
#include "platform/allocator.h"
#include "platform/fork_join.h"
#include "platform/thread.h"
#include "platform/thread_pool.h"

namespace tvh::__lib_inque__ {

// What the queue is given besides its settings.
struct SourceQueueServices {
  // The analysis' pool tasks. Null: the queue makes a pool of its own with the settings' thread count,
  // and with one thread everything runs on the caller.
  ForkJoin* forkJoin = nullptr;
  const PrinterTable* printers = nullptr;
  colour::ConvLookup lookup = nullptr;  // the host's resource lookup, for the converter's allocator
  colour::ConvWorkerPool* converterPool = nullptr;
  const CSIMDDispatcher* kernels8 = nullptr;
  const CSIMDDispatcher_16bit* kernels16 = nullptr;
};

class src_queue_c : public CExtAllacator, private FrameOrderingHooks {
 public:
  src_queue_c(AllocFn alloc, FreeFn free);
  ~src_queue_c() override;

  // 0, 2 when memory or a synchronisation object cannot be made, or a member's set-up result.
  int32_t Init(const LookaheadSettings* settings, uint32_t start, const SourceQueueServices& services);
  int32_t Reconfigure(const LookaheadSettings* settings, uint32_t start);
  void Sync();
  void Abort();
  void Done();
  // 0 accepted; -1 aborted, a null frame without scene detection, or a failed frame operation; -5 a
  // frame that cannot be converted (its slot is given back).
  int32_t PutFrame(const EncoderFrame* frame);
  // Marks the last frame put as the last of its input (and of the stream where `streamEnds`: no input
  // follows), decides and hands out every frame, and starts a new sequence.
  int32_t Flush(bool streamEnds = false);
  // 0 with the next frame in coding order; -1 after Abort. `event` is reset when given.
  int32_t GetFrame(src_frame_c** out, OsEvent* event);
  int32_t ReleaseFrame(src_frame_c* frame);
  int32_t GetInputCount() const { return inputCounter_; }
  // Frames put and not yet taken for coding.
  int32_t Available();
  void ResetSequence();

  // The record array of the queue's ring, for the rate control's look-ahead walk.
  const LookaheadPictureRecord* Records() const { return records_.data(); }
  // Copies, under the queue's lock, `first` and the records after it in coding order that are committed
  // (their coding index rises and they hold an analysis), at most `capacity` and, detached, at most the
  // backlog target after `first`; returns the count. The ring's later slots are written while frames are
  // committed, so the walk reads them only here.
  int32_t CopyRecordSpan(const LookaheadPictureRecord* first, LookaheadPictureRecord* out, int32_t capacity);
  int32_t QueueLength() const { return queueLength_; }
  // True when GetFrame would give a frame at once: the backlog is full and a committed frame beyond it
  // waits. It may also be true while another thread's GetFrame is taking that frame.
  bool FrameWaiting();

 private:
  // Frame ordering hooks.
  void TakeIntraCosts(FrameOrder& frame) override;
  void Committed(FrameOrder& frame, int32_t ringSlot) override;
  void AnalyseBFrame(FrameOrder& frame, int list) override;
  void ReleaseShared(FrameOrder&) override {}
  void AddReference(FrameOrder& frame) override;
  void DropReference(FrameOrder& frame) override;

  src_frame_c* FrameOf(FrameOrder& order);
  const src_frame_c* FrameOf(const FrameOrder& order) const;
  void ReleaseLocked(src_frame_c* frame);
  int32_t BuildMembers();
  void FreeMembers();
  FrameOrderingConfig OrderingConfig() const;
  void SceneAnalysis(src_frame_c* incoming);
  void FinalAnalysis(src_frame_c* decision);
  void AfterDecision(src_frame_c* decision);
  // Decides the frame's type and places it in coding order (with the end-of-sequence mark and the
  // sequence user data of an IDR frame); in attached mode waits for an anchor to be coded.
  src_frame_c* DecideAndPlace(src_frame_c* decision);
  // Decides the frame waiting in the analysis window and commits a parked B run, so that a frame decided
  // out of turn does not overtake them.
  void CloseWindow();
  void IntakeUserData(src_frame_c* frame, const EncoderFrame* descriptor);
  // The frame's own picture structure for pulldown mode 6. Table D-1 gives one field (1 or 2) to field
  // pictures only: on a frame picture such a request becomes a frame of two fields, the named field first,
  // and the host is told once.
  uint32_t FramePictureRequest(const EncoderFrame& descriptor);
  // Frees the slot of the newest frame put, which could not be taken, and gives its place back.
  void GiveBack(src_frame_c* frame);
  int32_t AnalyseFrame(src_frame_c* frame, const LaPicture* reference, int32_t index, bool weighted);
  // The scene rules, analysis and decision of one converted raw frame (null: the end of the input):
  // 0, or -1 for a null frame that only closed the window.
  int32_t AnalyseAndDecide(src_frame_c* frame);
  // The analysis thread: started by Init and Reconfigure for a detached queue with a pool, stopped (after
  // the frames handed to it) by Done and Reconfigure.
  int32_t StartAnalysisThread();
  void StopAnalysisThread();
  static void* AnalysisThreadEntry(void* queue);
  void AnalysisThreadLoop();
  void HandOver(src_frame_c* frame);
  // Returns once every frame handed over is analysed and decided: what follows on the host's thread sees
  // the state that PutFrame alone would have left.
  void AwaitAnalysis();
  bool Weighted() const { return settings_->weightedAnalysis > 0; }
  int32_t MakeOwnPool();

  const LookaheadSettings* settings_ = nullptr;
  SourceQueueServices services_;
  int32_t queueLength_ = 0;
  int32_t backlogTarget_ = 0;
  OsSemaphore freeSlots_ = {};
  OsSemaphore ready_ = {};
  OsEvent flushed_ = {};
  std::mutex mutex_;
  bool syncMade_ = false;
  int32_t backlog_ = 0;
  int32_t framesPut_ = 0;
  int32_t framesTaken_ = 0;
  int32_t framesCommitted_ = 0;
  src_frame_c* twoBack_ = nullptr;
  src_frame_c* underDecision_ = nullptr;
  src_frame_c* newest_ = nullptr;
  // The last frame accepted since the input began: a flush marks it as the last frame of the input.
  src_frame_c* lastPut_ = nullptr;
  bool flushPending_ = false;
  // A flush has analysed its last frames and given back the backlog's posts: detached, GetFrame then
  // takes frames without waiting for the backlog target.
  bool backlogReleased_ = false;
  std::atomic<bool> aborted_{true};  // read before the waits, written under the mutex
  int32_t inputCounter_ = 0;
  UserDataItem* pendingUserData_ = nullptr;
  // The host was told once that a one-field structure became a frame of two fields.
  bool oneFieldRequestTold_ = false;

  AlignedBuffer<src_frame_c*> frames_;
  AlignedBuffer<LookaheadPictureRecord> records_;
  frame_analysis_i* analysis_ = nullptr;
  SourceAnalyser analyser_;
  LookaheadConverter converter_;
  FrameOrdering* ordering_ = nullptr;
  // The pool of the analysis' row and masking tasks when the caller gives none; the host's thread runs
  // one lane itself.
  OwnedPtr<SharedThreadPool> ownPool_;
  OwnedPtr<ForkJoin> ownTasks_;
  // The analysis' own tasks on the same pool when it runs on its thread: a ForkJoin belongs to one forking
  // thread, and the host's thread forks the masking bands meanwhile.
  OwnedPtr<ForkJoin> analysisTasks_;

  // The hand-over to the analysis thread: a ring of frames in input order (at most one per source frame),
  // guarded by handOverMutex_. `analysing_` is set while the thread works on a frame it took.
  OsThread analysisThread_ = {};
  bool analysisThreadRunning_ = false;
  std::mutex handOverMutex_;
  std::condition_variable handOverWake_;  // a frame handed over, or the stop
  std::condition_variable handOverIdle_;  // the ring empty and the thread idle
  AlignedBuffer<src_frame_c*> handOver_;
  int32_t handOverFirst_ = 0;
  int32_t handOverCount_ = 0;
  bool analysing_ = false;
  bool stopAnalysis_ = false;
};

// Null when memory runs out. Destroy with DestroySrcQueue.
src_queue_c* CreateSrcQueue(AllocFn alloc, FreeFn free);
void DestroySrcQueue(src_queue_c* queue);

}  // namespace tvh::__lib_inque__

#endif  // TV_LOOKAHEAD_SOURCE_QUEUE_H
