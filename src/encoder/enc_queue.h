// The picture-job queue: between the look-ahead's source queue and the encoding loop. It owns the job
// records and the picture contexts (one per picture coded at the same time, with their slice coders,
// macroblock records, deblocker and output writers), takes analysed frames from the source queue in
// coding order and turns each into a job with its numbers, and gives the frame back when the loop
// returns the job.
//
// Every job is a frame; the encoding loop codes a field-coded frame's job as its two field pictures in turn
// (video_encoder_fields.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/bitstream/bit_writer.h"
#include "core/deblock/row_driver.h"
#include "core/macroblock/slice_coder.h"
#include "encoder/row_finisher.h"
#include "model/picture_job.h"
#include "model/sequence_context.h"
#include "platform/allocator.h"
#include "platform/fork_join.h"
#include "platform/thread.h"

namespace tvh {

class CAVCState;
class CVideoEncoderAVC;
namespace __lib_inque__ {
class src_queue_c;
}

// A picture being coded: its job, its reconstruction and what coding it needs.
// The QPs of a picture's macroblocks as a decoder derives them, for the statistics.
struct MacroblockQps {
  uint32_t smallest = 0;
  uint32_t largest = 0;
  double average = 0;
};

struct PictureContext {
  PictureJob* job = nullptr;        // null while the context is free
  PictureRecord* record = nullptr;  // the reconstruction, from the picture buffer
  std::unique_ptr<SliceCoder[]> slices;
  int32_t sliceCount = 0;
  std::vector<int32_t> sliceFirstMb;  // the slice layout: first macroblock and count of each slice
  std::vector<int32_t> sliceMbCount;
  std::vector<MacroblockInfo> macroblocks;
  std::vector<deblock::DeblockSlice> deblockSlices;
  deblock::PictureDeblocker deblocker;
  uint32_t listIds[2][kMaxListEntries] = {};          // identities of the list entries, for the deblocking
  uint32_t mbaffListIds[2][2][kMaxListEntries] = {};  // MBAFF field lists: [parity][list]
  BitWriter scratch;                                  // one header unit at a time
  BitWriter accessUnit;                               // the picture's access unit
  bool writersOpen = false;
  OwnedPtr<ForkJoin> pictureTask;            // the picture's coding on the pool, forked by the loop
  OwnedPtr<ForkJoin> sliceTasks;             // the coding and writing passes, one slot per slice
  std::vector<OwnedPtr<ForkJoin>> rowTasks;  // per slice, the lanes of its macroblock rows
  // Pictures coded one behind the other: the picture is finished row by row as it is coded, and its
  // slice tasks count themselves started.
  bool finishRows = false;  // the picture is deblocked, padded and interpolated behind its rows
  bool pipelined = false;   // and the next picture may start behind them
  // The picture's marking was done when it started (the stores it lets go of are held until it is
  // out), so that the next picture may start while it is coded.
  bool heldMarking = false;
  bool codeOnce = false;         // the coding task codes once and checks nothing
  bool trialPending = false;     // coded ahead at the QP the rate control then decided: its check is due
  bool finisherRunning = false;  // the finisher took this coding's rows
  RowFinisher finisher;
  deblock::DeblockPictureDesc finisherDesc;
  std::atomic<int32_t> slicesStarted{0};
  int64_t startTime = 0;  // microseconds, when the job was taken (its second field: when the first was out)
  MacroblockQps qps;      // of the picture as written
  int32_t bandStart = 0;  // the intra-refresh band's first row for this picture
  int32_t index = 0;
  PictureContext* next = nullptr;     // the ring in index order
  CVideoEncoderAVC* owner = nullptr;  // the encoder whose pool task codes the picture
  bool checkOnMain = false;           // of the coding forked: each attempt checked on the main control
};

// The slices of a picture as runs of macroblocks in raster order (first macroblock and count per slice):
// whole macroblock rows shared out as evenly as the rounding allows, or, for the intra output formats, equal
// runs of macroblocks. `sliceCount` is at most the row count for the row layout.
void LayOutSlices(int32_t videoType, int32_t widthMbs, int32_t heightMbs, int32_t sliceCount,
                  std::vector<int32_t>* firstMb, std::vector<int32_t>* mbCount);

// The IDR counter (idr_pic_id) before the first IDR picture, and the counter of the next IDR picture: the
// output formats 18, 19, 82 and 86 to 105 count 3, 4, 5, 3, ..., the others 0, 1, 2, ...
uint32_t FirstIdrCounter(int32_t videoType);
uint32_t NextIdrCounter(int32_t videoType, uint32_t counter);

class CEncQueue : public CExtAllacator {
 public:
  CEncQueue(AllocFn alloc, FreeFn free);
  ~CEncQueue() override;
  CEncQueue(const CEncQueue&) = delete;
  CEncQueue& operator=(const CEncQueue&) = delete;

  // J = P + 1 job records and P picture contexts for the sequence; `pool` runs the slice tasks (null:
  // every slice on the caller). 0, 2 when memory ran out, -2 without a source queue.
  int Init(SequenceContext* sequence, const CAVCState* state, __lib_inque__::src_queue_c* sourceQueue,
           SharedThreadPool* pool, int32_t parallelPictures, uint32_t processorCount);
  // Makes the picture contexts again for new parameter sets (slice count, sizes); no picture may be in
  // flight. 0 or 2.
  int RebuildContexts();

  // The next job in coding order, waiting for the source queue's next frame; null after an abort.
  PictureJob* GetJob();
  // Hands the job back: its frame returns to the source queue.
  void ReturnJob(PictureJob* job);
  // A new sequence: counters restart and the next anchor is an IDR picture.
  void Abort();
  // New parameter sets: the next I or P picture becomes an IDR picture.
  void ForceIdr() { forceIdr_ = true; }

  int32_t parallelPictures() const { return parallelPictures_; }
  // The row lanes that a picture's slices run: every one for a reference picture, fewer for a picture
  // that is no reference where pictures are coded beside one another (see Init).
  int32_t RowLanes(bool referencePicture) const { return referencePicture ? rowWorkers_ : sharedRowWorkers_; }
  PictureContext& context(int32_t index) { return *contexts_[static_cast<size_t>(index)]; }

 private:
  void SetupJob(PictureJob* job, __lib_inque__::src_frame_c* frame);
  int BuildContext(PictureContext* context);
  void ReleaseContext(PictureContext* context);

  SequenceContext* sequence_ = nullptr;
  const CAVCState* state_ = nullptr;
  __lib_inque__::src_queue_c* sourceQueue_ = nullptr;
  SharedThreadPool* pool_ = nullptr;
  int32_t parallelPictures_ = 1;
  int32_t rowWorkers_ = 1;        // macroblock-row lanes of each slice
  int32_t sharedRowWorkers_ = 1;  // the lanes a picture that is no reference runs
  std::mutex mutex_;              // the job lists and the counters
  std::vector<std::unique_ptr<PictureJob>> jobs_;
  // One per job record: the slice tasks take it around the picture's totals.
  std::unique_ptr<OsMutex[]> jobMutexes_;
  size_t jobMutexCount_ = 0;
  std::deque<PictureJob*> freeJobs_;
  std::vector<std::unique_ptr<PictureContext>> contexts_;
  // Numbering: frames made (coding order), the frame_num counter (references since the IDR picture),
  // the IDR counter (idr_pic_id), the display number of the last IDR picture, the output time in fields.
  uint32_t frameCounter_ = 0;
  uint32_t frameNumCounter_ = 0;
  uint32_t idrCounter_ = ~0u;
  int32_t idrDisplayNumber_ = 0;
  int32_t outputTime_ = 0;
  bool forceIdr_ = true;
};

}  // namespace tvh
