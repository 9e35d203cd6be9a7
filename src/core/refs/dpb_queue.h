// The decoded picture buffer of the encoder: the pool of frame stores, the short-term reference sets kept
// in step with what a decoder holds (sliding window and memory_management_control_operation 1), the
// reference lists of each picture with its explicit weights, and the border padding of reconstructions.
//
// Pictures are identified by (frameNum, idrPeriod) for marking and by displayIndex for list order.
// frameNum is the encoder's counter without wrapping; the slice header writes it modulo MaxFrameNum, and
// all picture-number differences are taken on the counter, so they stay right across a frame_num wrap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "dispatch/dispatcher.h"
#include "model/picture_job.h"
#include "model/picture_record.h"
#include "model/sequence_context.h"
#include "platform/allocator.h"

namespace tvh {

class CDPBQueue : public CExtAllacator {
 public:
  // Both functions or neither (then malloc and free).
  CDPBQueue(AllocFn alloc, FreeFn free);
  ~CDPBQueue() override;
  CDPBQueue(const CDPBQueue&) = delete;
  CDPBQueue& operator=(const CDPBQueue&) = delete;

  // Adds frame stores until there are parallelPictures + max_num_ref_frames of them. 0, or 2 when out of
  // memory (the stores completed before stay). Called again after a sequence change: it only grows.
  int Init(SequenceContext* sequence, uint32_t parallelPictures);

  // The free record for a frame (kPictureFrame), a first field (kPictureFirstField) or a second field.
  // The caller keeps no more pictures in flight than Init was given.
  PictureRecord* StartPicture(uint32_t structureFlags);

  // Stamps the record with the picture's identity, builds the picture's lists, active counts, weights and
  // marking commands into the job.
  void BuildRefPicLists(PictureRecord* current, PictureJob* picture);

  // Files a coded picture as a reference (applying its marking commands and the sliding window) or frees
  // it. At an IDR picture every earlier reference is released first.
  void MarkReferences(PictureRecord* picture, const MarkingCommand* commands);
  // The same while the picture is still being coded: the stores it lets go of (its own when it is not a
  // reference, and references that it may still read) stay out of the free pools until
  // ReleaseHeldBy(picture), and the statistics that the weights of later pictures are estimated from
  // wait for TakeReferenceStatistics once the picture is finished.
  void MarkReferencesHeld(PictureRecord* picture, const MarkingCommand* commands);
  void ReleaseHeldBy(const PictureRecord* picture);
  void TakeReferenceStatistics(PictureRecord* picture);
  // The kernel tables the plane statistics use; the reference kernels until set. Both outlive the queue.
  void UseKernels(const CSIMDDispatcher* kernels8, const CSIMDDispatcher_16bit* kernels16) {
    kernels8_ = kernels8;
    kernels16_ = kernels16;
  }

  uint32_t frameStoreCount() const { return static_cast<uint32_t>(frameStores_.size()); }
  const std::vector<PictureRecord*>& refFrames() const { return refFrames_; }
  const std::vector<PictureRecord*>& refFirstFields() const { return refFirstFields_; }
  const std::vector<PictureRecord*>& refSecondFields() const { return refSecondFields_; }

 private:
  using List = std::vector<PictureRecord*>;

  int AddFrameStore();
  int InitPictureRecord(PictureRecord* record, FrameStore* store, uint32_t structureFlags);
  void Release(PictureRecord* record);  // back to its free pool
  List& FreePoolOf(const PictureRecord* record);
  void MapPlanes(FrameStore* store, bool reference) const;
  void ApplyMarkingCommands(const PictureRecord* picture, const MarkingCommand* commands);
  void ApplySlidingWindow(const PictureRecord* picture);
  void TakePlaneStatistics(PictureRecord* picture);

  void InitRefPicLists(PictureJob* picture);
  void BuildPFrame(PictureJob* picture);
  void BuildPField(PictureJob* picture);
  void BuildBFrame(PictureJob* picture);
  void BuildBField(PictureJob* picture);
  void FinishRefPicLists(PictureJob* picture);
  void GenerateMarkingCommands(PictureJob* picture);
  // Parity lists of the field candidates of the picture's period; `keep` decides membership and side.
  bool IsTopField(const PictureRecord* record) const;

  SequenceContext* sequence_ = nullptr;
  const CSIMDDispatcher* kernels8_ = &ReferenceSIMDDispatcher();
  const CSIMDDispatcher_16bit* kernels16_ = &ReferenceSIMDDispatcher16();
  uint32_t wantedFrameStores_ = 0;
  uint32_t maxReferences_ = 0;
  uint32_t anchorMarking_ = 0;
  uint32_t listModifiedL0_ = 0;
  uint32_t listModifiedL1_ = 0;
  uint32_t frameCount_[2] = {};
  uint32_t fieldCount_[2] = {};

  std::vector<FrameStore*> frameStores_;
  // Records let go of by a picture still being coded, with that picture; and the picture marking now.
  std::vector<std::pair<const PictureRecord*, PictureRecord*>> held_;
  const PictureRecord* holder_ = nullptr;
  List freeFrames_, freeFirstFields_, freeSecondFields_;
  List refFrames_, refFirstFields_, refSecondFields_;
  // Working lists of one build.
  List frameL0_, frameL1_, fieldL0_, fieldL1_;
  List topBefore_, topAfter_, bottomBefore_, bottomAfter_;
};

// Moves the first entry of a list that starts before the current GOP behind the second; limits count to
// the entries from the newest I picture on. 1 when the list was reordered.
uint32_t LimitToCurrentGop(std::vector<PictureRecord*>& list, uint32_t& count);

// Border padding of a reconstructed picture (the luma, auxiliary and chroma planes of its record).
void PadPictureBorders(PictureRecord* picture, uint32_t interlaceMode);

// The same for the macroblock rows [firstRow, endRow) of a progressive frame's luma and chroma planes
// (not its auxiliary plane), the margin above with row 0 and the margin below with the last row.
void PadPictureRows(PictureRecord* frame, int32_t firstRow, int32_t endRow);

}  // namespace tvh
