/*
 * Owns the frame stores and their picture records, tracks which records serve as references and
 * builds the reference lists of each picture. A record leaves a free pool in StartPicture, gets
 * its identity and lists in BuildRefPicLists, and in MarkReferences either joins a reference set
 * or goes back through Release. The frame record and the two field records of a store view the
 * same planes. The working lists are shared by all pictures and refilled for each, so
 * FinishRefPicLists copies the result into the job. Init has to come before everything else. The
 * padding functions at the end extend finished planes beyond the picture edges.
 */
#include "core/refs/dpb_queue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/refs/plane_statistics.h"
#include "core/refs/weighted_prediction.h"

namespace tvh {
namespace {

bool IsB(uint32_t codingType) {
  return codingType == kCodingB || codingType == kCodingBReference;
}

// A stable insertion sort: the lists hold a few dozen entries at most, and sorting them in place takes
// no buffer, so building the lists of a picture allocates nothing.
template <typename Before>
void StableSort(std::vector<PictureRecord*>& list, Before before) {
  for (size_t i = 1; i < list.size(); ++i) {
    PictureRecord* const r = list[i];
    size_t j = i;
    // An entry moves only past entries it strictly precedes, so records with equal displayIndex
    // keep the order in which they were added.
    for (; j > 0 && before(r, list[j - 1]); --j) list[j] = list[j - 1];
    list[j] = r;
  }
}

// For references before the current picture: display indices 2, 8, 4 become 8, 4, 2, which puts
// the nearest one first.
void SortDescending(std::vector<PictureRecord*>& list) {
  StableSort(
      list, [](const PictureRecord* a, const PictureRecord* b) { return a->displayIndex > b->displayIndex; });
}

// For references after the current picture, where the smallest displayIndex is the nearest.
void SortAscending(std::vector<PictureRecord*>& list) {
  StableSort(
      list, [](const PictureRecord* a, const PictureRecord* b) { return a->displayIndex < b->displayIndex; });
}

// 8.2.4.2.5: fields alternate, starting with the parity of the current field; when one set runs out
// the rest of the other follows.
void Interleave(const std::vector<PictureRecord*>& same, const std::vector<PictureRecord*>& opposite,
                std::vector<PictureRecord*>& out) {
  // `out` is cleared before the inputs are read, so it must not be one of them. With same = T4,
  // T2, T0 and opposite = B4 the result is T4, B4, T2, T0.
  out.clear();
  size_t i = 0, j = 0;
  while (i < same.size() || j < opposite.size()) {
    if (i < same.size()) out.push_back(same[i++]);
    if (j < opposite.size()) out.push_back(opposite[j++]);
  }
}

// Records are reused, so the figures of the previous picture have to go. They stay zero until
// TakePlaneStatistics measures the new picture.
void ClearStatistics(PictureRecord* r) {
  r->lumaMean = r->lumaDeviation = r->cbMean = r->crMean = r->cbDeviation = r->crDeviation = 0;
}

bool SameEntries(const std::vector<PictureRecord*>& a, const std::vector<PictureRecord*>& b) {
  return a == b;
}

}  // namespace

uint32_t LimitToCurrentGop(std::vector<PictureRecord*>& list, uint32_t& count) {
  int32_t limit = 0;
  for (const PictureRecord* r : list) {
    if (r->codingType == kCodingI) limit = std::max(limit, r->displayIndex & ~1);
  }
  uint32_t leading = 0;
  while (leading < list.size() && list[leading]->displayIndex >= limit) ++leading;
  if (leading > 0) {
    count = leading;
    return 0;
  }
  if (count >= 2 && list.size() >= 2) {
    std::swap(list[0], list[1]);
    count = 1;
    return 1;
  }
  // An empty list ends here too and reports 1. FinishRefPicLists therefore bounds every count by
  // the size of the list before it reads an entry.
  count = 1;
  return 0;
}

CDPBQueue::CDPBQueue(AllocFn alloc, FreeFn free) : CExtAllacator(alloc, free) {}

// A record owns only its motion memory. Its plane pointers point into the buffers of the store,
// shared by all three records, so the buffers are freed once through the store and never through a
// record.
CDPBQueue::~CDPBQueue() {
  for (FrameStore* store : frameStores_) {
    for (PictureRecord* record : {store->frameRecord, store->topFieldRecord, store->bottomFieldRecord}) {
      if (!record) continue;
      FreeAligned(*this, record->motion);
      Free(record);
    }
    for (void* plane :
         {static_cast<void*>(store->luma8), static_cast<void*>(store->cb8), static_cast<void*>(store->cr8),
          static_cast<void*>(store->weightedLuma8), static_cast<void*>(store->aux8),
          static_cast<void*>(store->luma16), static_cast<void*>(store->cb16), static_cast<void*>(store->cr16),
          static_cast<void*>(store->weightedLuma16)}) {
      FreeAligned(*this, plane);
    }
    for (int i = 0; i < 3; ++i) {
      FreeAligned(*this, store->halfSamples8[i]);
      FreeAligned(*this, store->halfSamples16[i]);
    }
    Free(store);
  }
}

// Returns 0, or 2 when memory ran out. `sequence` is kept by pointer and read by later calls, so
// it must outlive the queue's use. The vectors are reserved here so that the work on each picture
// can push records without growing them.
int CDPBQueue::Init(SequenceContext* sequence, uint32_t parallelPictures) {
  held_.reserve(64);
  sequence_ = sequence;
  const SeqParameterSetRecord& sps = *sequence->sps;
  // One store for each picture in flight plus one for each reference that can be held: 4 parallel
  // pictures and 3 reference frames give 7 stores.
  wantedFrameStores_ = parallelPictures + sps.max_num_ref_frames;
  // The limit counts fields when pictures are coded as fields, so 3 reference frames become 6
  // entries for ApplySlidingWindow.
  maxReferences_ = sps.max_num_ref_frames << (sps.fieldPictures ? 1 : 0);
  anchorMarking_ = sequence->settings->motion.ConstrainedME == 2 ? 1 : 0;
  size_t capacity = 3 * static_cast<size_t>(wantedFrameStores_);
  for (std::vector<PictureRecord*>* list :
       {&freeFrames_, &freeFirstFields_, &freeSecondFields_, &refFrames_, &refFirstFields_, &refSecondFields_,
        &frameL0_, &frameL1_, &fieldL0_, &fieldL1_, &topBefore_, &topAfter_, &bottomBefore_, &bottomAfter_}) {
    list->reserve(std::max<size_t>(capacity, 2 * kMaxListEntries + 2));
  }
  frameStores_.reserve(wantedFrameStores_);
  while (frameStores_.size() < wantedFrameStores_) {
    int result = AddFrameStore();
    if (result != 0) return result;
  }
  return 0;
}

// Makes one store with its three records and planes and puts the records into the free pools. The
// pools are filled last, so a store whose setup failed is never handed out, although it stays in
// frameStores_ for the destructor.
int CDPBQueue::AddFrameStore() {
  const WorkingSettings& s = *sequence_->settings;
  const SeqParameterSetRecord& sps = *sequence_->sps;
  auto* store = static_cast<FrameStore*>(Allocate(sizeof(FrameStore)));
  if (!store) return 2;
  new (store) FrameStore();
  PictureRecord* records[3] = {};
  for (PictureRecord*& record : records) {
    record = static_cast<PictureRecord*>(Allocate(sizeof(PictureRecord)));
    if (record) new (record) PictureRecord();
  }
  if (!records[0] || !records[1] || !records[2]) {
    for (PictureRecord* record : records) Free(record);
    Free(store);
    return 2;
  }
  store->frameRecord = records[0];
  store->topFieldRecord = records[1];
  store->bottomFieldRecord = records[2];
  frameStores_.push_back(store);  // from here on the destructor frees whatever was allocated

  const PlaneGeometry& luma = *sequence_->lumaGeometry;
  const PlaneGeometry& chroma = *sequence_->chromaGeometry;
  // Luma and chroma choose their sample size separately: 8-bit luma with 10-bit chroma gets luma8
  // together with cb16 and cr16. Later code finds the depth by testing which plane pointer is set.
  bool highLuma = sps.bit_depth_luma_minus8 > 0;
  bool highChroma = sps.bit_depth_chroma_minus8 > 0;
  bool hasChroma = chroma.bufferSize != 0;
  bool weighted = s.motion.WeightedPred || s.motion.WeightedBiPred;
  size_t lumaSamples = static_cast<size_t>(luma.bufferSize);
  size_t chromaSamples = static_cast<size_t>(chroma.bufferSize);
  bool ok = true;
  // The planes are not cleared: a picture is reconstructed, deblocked and padded before it serves.
  auto plane8 = [&](uint8_t*& p, size_t samples) {
    p = static_cast<uint8_t*>(AllocAligned(*this, samples, false));
    // One failure keeps `ok` false whatever succeeds afterwards, so a single test after the last
    // plane is enough.
    ok = ok && p;
  };
  auto plane16 = [&](uint16_t*& p, size_t samples) {
    // Sizes are passed in samples; two bytes are needed for each one here.
    p = static_cast<uint16_t*>(AllocAligned(*this, 2 * samples, false));
    ok = ok && p;
  };
  // Progressive frames keep the half-sample planes of their luma for the sub-sample search.
  bool halfSamples = s.InterlaceMode == 0 && s.motion.SubPelMode != 0;
  if (!highLuma) {
    plane8(store->luma8, lumaSamples);
    if (weighted) plane8(store->weightedLuma8, lumaSamples);
    if (s.AuxFormatIdc > 0) plane8(store->aux8, lumaSamples);
    for (int i = 0; halfSamples && i < 3; ++i) plane8(store->halfSamples8[i], lumaSamples);
  } else {
    plane16(store->luma16, lumaSamples);
    if (weighted) plane16(store->weightedLuma16, lumaSamples);
    for (int i = 0; halfSamples && i < 3; ++i) plane16(store->halfSamples16[i], lumaSamples);
  }
  if (hasChroma && !highChroma) {
    plane8(store->cb8, chromaSamples);
    plane8(store->cr8, chromaSamples);
  } else if (hasChroma) {
    plane16(store->cb16, chromaSamples);
    plane16(store->cr16, chromaSamples);
  }
  if (!ok) return 2;

  // The parity of the field coded first is the same in every store and is fixed here, so each
  // field pool holds records of one parity only.
  bool topFirst = s.TopFieldFirst != 0;
  uint32_t firstParity = topFirst ? kPictureTopField : kPictureBottomField;
  uint32_t secondParity = topFirst ? kPictureBottomField : kPictureTopField;
  PictureRecord* first = topFirst ? store->topFieldRecord : store->bottomFieldRecord;
  PictureRecord* second = topFirst ? store->bottomFieldRecord : store->topFieldRecord;
  // Only the first field's record gets kPictureFirstField. FreePoolOf relies on that bit to tell
  // the two field pools apart.
  if (InitPictureRecord(store->frameRecord, store, kPictureFrame) != 0 ||
      InitPictureRecord(first, store, kPictureFirstField | firstParity) != 0 ||
      InitPictureRecord(second, store, secondParity) != 0) {
    return 2;
  }
  freeFrames_.push_back(store->frameRecord);
  freeFirstFields_.push_back(first);
  freeSecondFields_.push_back(second);
  return 0;
}

// Binds a record to its store and sets its view of the planes, which lasts as long as the store.
// Returns 2 when the motion memory cannot be had.
int CDPBQueue::InitPictureRecord(PictureRecord* record, FrameStore* store, uint32_t structureFlags) {
  record->structureFlags = structureFlags;
  record->frameStore = store;
  record->displayIndex = 0;
  record->frameNum = 0;
  record->mbGeometry = sequence_->mbGeometry;
  record->lumaGeometry = sequence_->lumaGeometry;
  record->chromaGeometry = sequence_->chromaGeometry;
  bool field = (structureFlags & kPictureFrame) == 0;
  // A field covers half the macroblocks of the frame: 8160 in the frame give 4080 here.
  size_t mbCount = static_cast<size_t>(sequence_->mbGeometry->mbCount) >> (field ? 1 : 0);
  // The field records of a progressive sequence are never coded nor listed: their motion is left
  // untouched, so its pages cost no memory.
  const bool used = !field || sequence_->settings->InterlaceMode != 0;
  record->motion =
      static_cast<MacroblockMotionRecord*>(AllocAligned(*this, mbCount * kMacroblockMotionRecordBytes, used));
  if (!record->motion) return 2;

  // Field records, and frames of interlaced sequences, keep two margins of lines above the picture so
  // that each field has a full margin of its own lines; a frame and its two fields view the same lines.
  int shift = field || sequence_->settings->InterlaceMode != 0 ? 1 : 0;
  bool bottom = (structureFlags & kPictureBottomField) != 0;
  auto origin = [&](auto* buffer, const PlaneGeometry& g) -> decltype(buffer) {
    // A plane that was not allocated stays null in the record, since the code that selects a bit
    // depth tests these pointers.
    if (!buffer) return nullptr;
    // With padding 32 and pitch 2000, a progressive frame starts at 32 x 2000 + 32 = 64032. In an
    // interlaced sequence the frame and the top field start at 64 x 2000 + 32 = 128032, and the
    // bottom field one line later at 130032.
    ptrdiff_t offset =
        static_cast<ptrdiff_t>(g.padding << shift) * g.pitch + g.padding + (bottom ? g.pitch : 0);
    return buffer + offset;
  };
  const PlaneGeometry& luma = *sequence_->lumaGeometry;
  const PlaneGeometry& chroma = *sequence_->chromaGeometry;
  record->luma8 = origin(store->luma8, luma);
  record->aux8 = origin(store->aux8, luma);
  record->weightedLuma8 = origin(store->weightedLuma8, luma);
  record->luma16 = origin(store->luma16, luma);
  record->weightedLuma16 = origin(store->weightedLuma16, luma);
  record->cb8 = origin(store->cb8, chroma);
  record->cr8 = origin(store->cr8, chroma);
  record->cb16 = origin(store->cb16, chroma);
  record->cr16 = origin(store->cr16, chroma);
  return 0;
}

void CDPBQueue::MapPlanes(FrameStore* store, bool reference) const {
  // A store's first picture writes its planes whole (reconstruction and padding, and for a reference the
  // half-sample planes): their pages are mapped at once rather than one fault at a time. The weighted
  // copy is made for fades only and left to its first write.
  const SequenceContext& sequence = *sequence_;
  // The sizes below are in bytes, so they double for planes of 16-bit samples.
  const bool highLuma = sequence.sps->bit_depth_luma_minus8 > 0;
  const bool highChroma = sequence.sps->bit_depth_chroma_minus8 > 0;
  const size_t luma = static_cast<size_t>(sequence.lumaGeometry->bufferSize) * (highLuma ? 2 : 1);
  const size_t chroma = static_cast<size_t>(sequence.chromaGeometry->bufferSize) * (highChroma ? 2 : 1);
  // Bit 0 of mappedPlanes stands for the picture planes and bit 1 for the half-sample planes. They
  // are separate because a store may serve a non-reference picture first and need its half-sample
  // planes only later. The bits belong to the store, so the second field does not repeat the work
  // of the first.
  if ((store->mappedPlanes & 1) == 0) {
    store->mappedPlanes |= 1;
    PrefaultForWriting(highLuma ? static_cast<void*>(store->luma16) : store->luma8, luma);
    for (void* plane : {highChroma ? static_cast<void*>(store->cb16) : store->cb8,
                        highChroma ? static_cast<void*>(store->cr16) : store->cr8}) {
      if (plane != nullptr) PrefaultForWriting(plane, chroma);
    }
  }
  if (reference && (store->mappedPlanes & 2) == 0) {
    store->mappedPlanes |= 2;
    for (int i = 0; i < 3; ++i) {
      void* plane = highLuma ? static_cast<void*>(store->halfSamples16[i]) : store->halfSamples8[i];
      if (plane != nullptr) PrefaultForWriting(plane, luma);
    }
  }
}

// Takes a free record for a new picture and returns null when the matching pool is empty. The
// display index, frame number and type are still those of its last use until BuildRefPicLists
// replaces them.
PictureRecord* CDPBQueue::StartPicture(uint32_t structureFlags) {
  if (structureFlags & kPictureIdr) {
    frameCount_[0] = frameCount_[1] = fieldCount_[0] = fieldCount_[1] = 0;
  }
  List& pool = (structureFlags & kPictureFrame)        ? freeFrames_
               : (structureFlags & kPictureFirstField) ? freeFirstFields_
                                                       : freeSecondFields_;
  if (pool.empty()) return nullptr;
  // Records are taken from the front and Release appends at the back, so the one that has been
  // free the longest is used first.
  PictureRecord* record = pool.front();
  pool.erase(pool.begin());
  // The parity of a field record is fixed by its store; the picture's structure bits replace the rest
  // (the job's own bits, such as its queue state, do not reach the record).
  constexpr uint32_t kCarried = kPictureFrame | kPictureReference | kPictureIdr | kPictureFirstField;
  uint32_t parity = record->structureFlags & kPictureFieldBits;
  bool frame = record->IsFrame();
  // Bits outside kCarried, such as kRecordStarted and kRecordMarkedReference, are dropped here.
  // kPictureFirstField has to pass, or the record would later return to the wrong pool.
  record->structureFlags = (structureFlags & kCarried) | (frame ? kPictureFrame : parity);
  record->startWord = 0;
  MapPlanes(record->frameStore, (structureFlags & kPictureReference) != 0);
  // The planes of the picture that used the record before are stale until the new one is deblocked.
  for (int i = 0; i < 3; ++i) {
    record->halfSamples8[i] = nullptr;
    record->halfSamples16[i] = nullptr;
  }
  return record;
}

// Must choose the pool by the same tests in the same order as StartPicture.
CDPBQueue::List& CDPBQueue::FreePoolOf(const PictureRecord* record) {
  if (record->structureFlags & kPictureFrame) return freeFrames_;
  return (record->structureFlags & kPictureFirstField) ? freeFirstFields_ : freeSecondFields_;
}

// While a holder is set the record is only noted down with it: it keeps its flags and stays out of
// the pools, so StartPicture cannot give it to another picture until ReleaseHeldBy runs for that
// holder.
void CDPBQueue::Release(PictureRecord* record) {
  if (holder_ != nullptr) {
    held_.emplace_back(holder_, record);
    return;
  }
  record->structureFlags &= ~(kRecordStarted | kRecordMarkedReference);
  FreePoolOf(record).push_back(record);
}

// Marks at once but frees later. The reference sets change immediately, so the lists of following
// pictures are right, while the records dropped by this marking wait for ReleaseHeldBy(picture).
// The plane statistics are left out as well and need their own call of TakeReferenceStatistics.
void CDPBQueue::MarkReferencesHeld(PictureRecord* picture, const MarkingCommand* commands) {
  holder_ = picture;
  MarkReferences(picture, commands);
  // Must be reset before ReleaseHeldBy runs, otherwise Release would put each record back among
  // the held ones.
  holder_ = nullptr;
}

void CDPBQueue::ReleaseHeldBy(const PictureRecord* picture) {
  // The index stays where it is after an erase, because the next entry has moved into that
  // position.
  for (size_t i = 0; i < held_.size();) {
    if (held_[i].first != picture) {
      ++i;
      continue;
    }
    PictureRecord* record = held_[i].second;
    held_.erase(held_.begin() + static_cast<ptrdiff_t>(i));
    Release(record);
  }
}

// Settles what becomes of a coded picture. One that is not a reference is released straight away;
// a reference enters the set of its structure, after which older references make room for it.
void CDPBQueue::MarkReferences(PictureRecord* picture, const MarkingCommand* commands) {
  if (!picture->IsReference()) {
    Release(picture);
    return;
  }
  // An IDR picture marks every earlier reference unused (8.2.5.1); none of them is read again.
  if (picture->structureFlags & kPictureIdr) {
    for (List* set : {&refFrames_, &refFirstFields_, &refSecondFields_}) {
      // The sets are emptied before the picture itself is added below, so it is not released along
      // with them.
      for (PictureRecord* r : *set) Release(r);
      set->clear();
    }
  }
  picture->structureFlags |= kRecordMarkedReference;
  if (picture->IsFrame()) {
    // FinishRefPicLists puts the two field records of a reference frame into the field lists of
    // MBAFF pictures. They are filled from the frame here so that they carry its order, number and
    // type.
    if (sequence_->sps->Mbaff()) {
      for (PictureRecord* f : {picture->frameStore->topFieldRecord, picture->frameStore->bottomFieldRecord}) {
        f->codingType = picture->codingType;
        f->displayIndex = picture->displayIndex;
        f->frameNum = picture->frameNum;
        f->idrPeriod = picture->idrPeriod;
        ClearStatistics(f);
      }
    }
    refFrames_.push_back(picture);
  } else if (picture->structureFlags & kPictureFirstField) {
    refFirstFields_.push_back(picture);
  } else {
    refSecondFields_.push_back(picture);
  }
  // The commands run before the sliding window, so the window acts only if they freed too little.
  // With a limit of 3 and 3 older references, the new picture makes 4; one release by command
  // brings that to 3 and the window leaves the rest alone.
  ApplyMarkingCommands(picture, commands);
  ApplySlidingWindow(picture);
  if (holder_ == nullptr) TakeReferenceStatistics(picture);
}

// Measuring reads whole planes, so it is done only when a weighted prediction setting is on and
// the picture is a reference.
void CDPBQueue::TakeReferenceStatistics(PictureRecord* picture) {
  const WorkingSettings& s = *sequence_->settings;
  if (picture->IsReference() && (s.motion.WeightedPred || s.motion.WeightedBiPred))
    TakePlaneStatistics(picture);
}

// Applies the commands a decoder will also read from the slice header, so both sides keep the same
// references. The commands end at operation 0, null means there are none, and a command that finds
// no matching record has no effect.
void CDPBQueue::ApplyMarkingCommands(const PictureRecord* picture, const MarkingCommand* commands) {
  if (!commands) return;
  for (int i = 0; i < kMaxMarkingCommands && commands[i].operation != 0; ++i) {
    if (commands[i].operation != 1) continue;  // only short-term releases are generated
    uint32_t argument = commands[i].argument;
    if (picture->IsFrame()) {
      // Undoes the subtraction in GenerateMarkingCommands: frame number 9 with argument 2 gives 9
      // - 1 - 2 = 6.
      uint32_t picNumX = picture->frameNum - 1 - argument;
      for (auto it = refFrames_.begin(); it != refFrames_.end(); ++it) {
        if ((*it)->frameNum == picNumX && (*it)->idrPeriod == picture->idrPeriod && *it != picture) {
          // The pointer is copied first because the erase invalidates the iterator; the break then
          // leaves the loop before the iterator could be used again.
          PictureRecord* r = *it;
          refFrames_.erase(it);
          Release(r);
          break;
        }
      }
    } else {
      // With frame number 9, argument 6 gives 12, which is 2 x 6 and releases the record of frame
      // 6 from each of the two sets, as the break leaves only the inner loop. The argument 5 that
      // follows it gives 13, and an odd number matches no record.
      uint32_t picNumX = 2 * picture->frameNum - argument;
      for (List* set : {&refFirstFields_, &refSecondFields_}) {
        for (auto it = set->begin(); it != set->end(); ++it) {
          if (2 * (*it)->frameNum == picNumX && (*it)->idrPeriod == picture->idrPeriod && *it != picture) {
            PictureRecord* r = *it;
            set->erase(it);
            Release(r);
            break;
          }
        }
      }
    }
  }
}

// Drops the reference that was marked first, not the one displayed first: the sets are filled at
// the back, so the front is the oldest.
void CDPBQueue::ApplySlidingWindow(const PictureRecord* picture) {
  if (picture->IsFrame()) {
    // Each call follows the addition of one frame, so removing one is enough to return to the
    // limit.
    if (refFrames_.size() > maxReferences_) {
      PictureRecord* oldest = refFrames_.front();
      refFrames_.erase(refFrames_.begin());
      Release(oldest);
    }
    return;
  }
  // Fields leave in pairs, one from each set. With a limit of 6 and 3 fields in each set, a new
  // first field makes 7 and the oldest of both sets goes, leaving 5; the second field then fits
  // without another removal.
  if (refFirstFields_.size() + refSecondFields_.size() > maxReferences_) {
    for (List* set : {&refFirstFields_, &refSecondFields_}) {
      if (set->empty()) continue;
      PictureRecord* oldest = set->front();
      set->erase(set->begin());
      Release(oldest);
    }
  }
}

// Luma and chroma are tested separately because their sample sizes can differ. The field shift is
// 1 for a field record, whose lines are interleaved with those of the other field.
void CDPBQueue::TakePlaneStatistics(PictureRecord* picture) {
  int fieldShift = picture->IsFrame() ? 0 : 1;
  const PlaneGeometry& luma = *picture->lumaGeometry;
  const PlaneGeometry& chroma = *picture->chromaGeometry;
  const auto row8 = kernels8_->SumAbsDeviation;
  const auto row16 = kernels16_->SumAbsDeviation;
  if (picture->luma8) {
    GetPlaneDcAndDeviation(picture->luma8, luma, fieldShift, &picture->lumaMean, &picture->lumaDeviation, 4,
                           row8);
  } else if (picture->luma16) {
    GetPlaneDcAndDeviation(picture->luma16, luma, fieldShift, &picture->lumaMean, &picture->lumaDeviation, 4,
                           row16);
  }
  // Without chroma the chroma figures keep the zeros from ClearStatistics.
  if (chroma.planeSize == 0) return;
  if (picture->cb8) {
    GetPlaneDcAndDeviation(picture->cb8, chroma, fieldShift, &picture->cbMean, &picture->cbDeviation, 2,
                           row8);
    GetPlaneDcAndDeviation(picture->cr8, chroma, fieldShift, &picture->crMean, &picture->crDeviation, 2,
                           row8);
  } else if (picture->cb16) {
    GetPlaneDcAndDeviation(picture->cb16, chroma, fieldShift, &picture->cbMean, &picture->cbDeviation, 2,
                           row16);
    GetPlaneDcAndDeviation(picture->cr16, chroma, fieldShift, &picture->crMean, &picture->crDeviation, 2,
                           row16);
  }
}

bool CDPBQueue::IsTopField(const PictureRecord* record) const {
  return (record->structureFlags & kPictureTopField) != 0;
}

void CDPBQueue::BuildRefPicLists(PictureRecord* current, PictureJob* picture) {
  picture->currentRecord = current;
  InitRefPicLists(picture);
  current->codingType = picture->codingType;
  current->displayIndex = picture->displayIndex;
  current->frameNum = picture->frameNum;
  current->idrPeriod = picture->idrPeriod;
  ClearStatistics(current);
  current->structureFlags |= kRecordStarted;
  picture->listModified[0] = listModifiedL0_;
  picture->listModified[1] = listModifiedL1_;
  if (picture->codingType != kCodingI) FinishRefPicLists(picture);
  picture->adaptiveMarking = 0;
  // An operation of 0 in the first entry ends the list, so commands from an earlier use of the job
  // are not applied again.
  picture->markingCommands[0] = MarkingCommand{};
  if (anchorMarking_) GenerateMarkingCommands(picture);
}

void CDPBQueue::InitRefPicLists(PictureJob* picture) {
  listModifiedL0_ = listModifiedL1_ = 0;
  picture->list1Swapped = 0;
  std::memset(picture->sideCount, 0, sizeof picture->sideCount);
  std::memset(picture->activeCount, 0, sizeof picture->activeCount);
  for (List* list :
       {&frameL0_, &frameL1_, &fieldL0_, &fieldL1_, &topBefore_, &topAfter_, &bottomBefore_, &bottomAfter_}) {
    list->clear();
  }
  if (picture->codingType == kCodingI) return;
  bool frame = picture->IsFrame();
  if (picture->codingType == kCodingP) {
    frame ? BuildPFrame(picture) : BuildPField(picture);
  } else {
    frame ? BuildBFrame(picture) : BuildBField(picture);
  }
}

// Collects the references of the same IDR period that are not displayed later, nearest first. B
// references are skipped, but a decoder's default list would contain them, so the list must be
// signalled as modified. For a picture at 16 with references I0, B4 and P8 the list is 8, 0.
void CDPBQueue::BuildPFrame(PictureJob* picture) {
  const WorkingSettings& s = *sequence_->settings;
  for (PictureRecord* r : refFrames_) {
    if (r->idrPeriod != picture->idrPeriod || r->displayIndex > picture->displayIndex) continue;
    if (r->codingType == kCodingBReference) {
      listModifiedL0_ = 1;
      continue;
    }
    frameL0_.push_back(r);
  }
  SortDescending(frameL0_);
  if (s.BFramesReference) listModifiedL0_ = 1;  // display order and frame_num order can differ
  uint32_t count = static_cast<uint32_t>(frameL0_.size());
  if (s.isolatedGops && LimitToCurrentGop(frameL0_, count)) listModifiedL0_ = 1;
  frameCount_[0] = picture->sideCount[kListFrame][0] = count;
  frameCount_[1] = 0;
}

// Selects by frame number instead of display order. An equal number passes, so a second field can
// predict from the first field of its own frame once that has been marked. B references are
// skipped only when ConstrainedME is set.
void CDPBQueue::BuildPField(PictureJob* picture) {
  const WorkingSettings& s = *sequence_->settings;
  for (List* set : {&refFirstFields_, &refSecondFields_}) {
    for (PictureRecord* r : *set) {
      if (r->idrPeriod != picture->idrPeriod || r->frameNum > picture->frameNum) continue;
      if (r->codingType == kCodingBReference && s.motion.ConstrainedME != 0) {
        listModifiedL0_ = 1;
        continue;
      }
      (IsTopField(r) ? topBefore_ : bottomBefore_).push_back(r);
    }
  }
  SortDescending(topBefore_);
  SortDescending(bottomBefore_);
  if (s.BFramesReference) listModifiedL0_ = 1;
  bool bottom = picture->structureFlags & kPictureBottomField;
  Interleave(bottom ? bottomBefore_ : topBefore_, bottom ? topBefore_ : bottomBefore_, fieldL0_);
  uint32_t count = static_cast<uint32_t>(fieldL0_.size());
  picture->sideCount[kListField][0] = count;
  // The limit applies to second fields even when GOPs are not isolated. `count` is cut only after
  // sideCount has taken the full number of fields.
  if ((s.isolatedGops || picture->IsSecondField()) && LimitToCurrentGop(fieldL0_, count)) listModifiedL0_ = 1;
  fieldCount_[0] = count;
  fieldCount_[1] = 0;
}

// List 0 holds the past references, nearest first, then the future ones; list 1 holds the future
// ones first. For a picture at 6 with references 0, 4, 8 and 12, list 0 is 4, 0, 8, 12 and list 1
// is 8, 12, 4, 0, before any B reference is left out.
void CDPBQueue::BuildBFrame(PictureJob* picture) {
  const WorkingSettings& s = *sequence_->settings;
  for (PictureRecord* r : refFrames_) {
    if (r->idrPeriod != picture->idrPeriod) continue;
    if (r->displayIndex <= picture->displayIndex) frameL0_.push_back(r);
    if (r->displayIndex >= picture->displayIndex) frameL1_.push_back(r);
  }
  SortDescending(frameL0_);
  uint32_t count = static_cast<uint32_t>(frameL0_.size());
  if (s.isolatedGops && LimitToCurrentGop(frameL0_, count)) listModifiedL0_ = 1;
  if (s.motion.ConstrainedME == 0) {
    // Behind the first I or P reference, older B references are left out (in place: the list keeps its
    // reserved block).
    bool anchorSeen = false;
    size_t kept = 0;
    // With 6 (B), 4 (P), 2 (B) and 0 (I) this keeps 6, 4 and 0. `kept` never passes `i`, so no
    // entry is overwritten before it has been read.
    for (size_t i = 0; i < frameL0_.size(); ++i) {
      PictureRecord* const r = frameL0_[i];
      if (anchorSeen && IsB(r->codingType)) {
        listModifiedL0_ = 1;
        continue;
      }
      if (r->codingType == kCodingI || r->codingType == kCodingP) anchorSeen = true;
      frameL0_[kept++] = r;
    }
    frameL0_.resize(kept);
    count = static_cast<uint32_t>(frameL0_.size());
  }
  picture->sideCount[kListFrame][0] = count;
  SortAscending(frameL1_);
  uint32_t after = static_cast<uint32_t>(frameL1_.size());
  picture->sideCount[kListFrame][1] = after;
  // List 1 must take the past references before list 0 is extended below, or it would receive its
  // own future references twice. What was changed in the past part of list 0 also shows in list 1,
  // so the modification flag goes with it.
  for (PictureRecord* r : frameL0_) {
    frameL1_.push_back(r);
    listModifiedL1_ = listModifiedL0_;
  }
  // The first `after` entries of list 1 are still the future references, since the past ones were
  // added behind them.
  for (uint32_t i = 0; i < after; ++i) frameL0_.push_back(frameL1_[i]);
  // The lists are equal when all references lie on one side: 4, 0 in both becomes 4, 0 and 0, 4. A
  // decoder makes the same exchange in its default list 1, so this sets list1Swapped and not the
  // modification flag.
  if (frameL0_.size() >= 2 && SameEntries(frameL0_, frameL1_)) {
    std::swap(frameL1_[0], frameL1_[1]);
    picture->list1Swapped = 1;
  }
  // List 0 normally offers only its past part for use: 2 of the 4 entries in a list 4, 0, 8, 12.
  // The whole list is offered when displayIndex is below 1.
  frameCount_[0] = picture->displayIndex < 1 ? static_cast<uint32_t>(frameL0_.size()) : count;
  frameCount_[1] = static_cast<uint32_t>(frameL1_.size());
}

// Sorts the reference fields by parity and by side, joins the sides for each parity and then
// alternates the parities. For a top field between pairs 4 and 8, list 0 becomes T4, B4, T8, B8
// and list 1 T8, B8, T4, B4.
void CDPBQueue::BuildBField(PictureJob* picture) {
  const WorkingSettings& s = *sequence_->settings;
  for (List* set : {&refFirstFields_, &refSecondFields_}) {
    for (PictureRecord* r : *set) {
      if (r->idrPeriod != picture->idrPeriod) continue;
      bool before = r->displayIndex <= picture->displayIndex;
      if (IsTopField(r)) {
        (before ? topBefore_ : topAfter_).push_back(r);
      } else {
        (before ? bottomBefore_ : bottomAfter_).push_back(r);
      }
    }
  }
  SortDescending(topBefore_);
  SortDescending(bottomBefore_);
  SortAscending(topAfter_);
  SortAscending(bottomAfter_);
  picture->sideCount[kListField][0] = static_cast<uint32_t>(topBefore_.size() + bottomBefore_.size());
  picture->sideCount[kListField][1] = static_cast<uint32_t>(topAfter_.size() + bottomAfter_.size());
  List topL0(topBefore_), topL1(topAfter_), bottomL0(bottomBefore_), bottomL1(bottomAfter_);
  topL0.insert(topL0.end(), topAfter_.begin(), topAfter_.end());
  topL1.insert(topL1.end(), topBefore_.begin(), topBefore_.end());
  bottomL0.insert(bottomL0.end(), bottomAfter_.begin(), bottomAfter_.end());
  bottomL1.insert(bottomL1.end(), bottomBefore_.begin(), bottomBefore_.end());
  bool bottom = picture->structureFlags & kPictureBottomField;
  Interleave(bottom ? bottomL0 : topL0, bottom ? topL0 : bottomL0, fieldL0_);
  Interleave(bottom ? bottomL1 : topL1, bottom ? topL1 : bottomL1, fieldL1_);
  if (fieldL0_.size() >= 2 && SameEntries(fieldL0_, fieldL1_)) {
    std::swap(fieldL1_[0], fieldL1_[1]);
    picture->list1Swapped = 1;
  }
  uint32_t count0 = static_cast<uint32_t>(fieldL0_.size());
  uint32_t count1 = static_cast<uint32_t>(fieldL1_.size());
  // List 1 is cut at the first entry that has the display index of the last field usable in list
  // 0. If that index is 4 and list 1 holds 8, 8, 4, 4, the match is at position 2 and the count is
  // 3.
  if (s.isolatedGops) {
    if (LimitToCurrentGop(fieldL0_, count0)) listModifiedL0_ = 1;
    count1 = static_cast<uint32_t>(fieldL1_.size()) + 1;
    // count0 can be 1 for an empty list, so the size is checked before the entry is read.
    if (count0 > 0 && count0 <= fieldL0_.size()) {
      int32_t last = fieldL0_[count0 - 1]->displayIndex;
      for (uint32_t i = 0; i < fieldL1_.size(); ++i) {
        if (fieldL1_[i]->displayIndex == last) {
          count1 = i + 1;
          break;
        }
      }
    }
    // When no entry matched, the count is still one above the size, and this brings it back to the
    // whole list.
    count1 = std::min<uint32_t>(count1, static_cast<uint32_t>(fieldL1_.size()));
  }
  fieldCount_[0] = picture->displayIndex < 1 ? count0 : picture->sideCount[kListField][0];
  fieldCount_[1] = count1;
}

// Decides how many entries of each working list the picture may use, copies those into the job and
// estimates their weights where weighting applies. The count is the smallest of the configured
// maximum, the number the list builder allowed, the real list size and the room in the job.
void CDPBQueue::FinishRefPicLists(PictureJob* picture) {
  const WorkingSettings& s = *sequence_->settings;
  const SeqParameterSetRecord& sps = *sequence_->sps;
  const PicParameterSetRecord* pps = picture->pps;
  bool isB = IsB(picture->codingType);
  uint32_t max[2] = {pps ? pps->num_ref_idx_l0_default_active_minus1 + 1 : 1,
                     pps ? pps->num_ref_idx_l1_default_active_minus1 + 1 : 1};
  if (s.motion.activeCountOverride) {
    max[0] = static_cast<uint32_t>(std::max(s.motion.NumRefFrames, 0));
    if (isB) max[1] = max[0];
  }
  int constrained = s.motion.ConstrainedME;
  bool fieldLists = sps.fieldPictures != 0;
  uint32_t lists = isB ? 2 : 1;
  for (uint32_t list = 0; list < lists; ++list) {
    if (fieldLists) {
      uint32_t cap = max[list];
      // ConstrainedME 1 restricts all B pictures and 2 only those that are not references. The cap
      // is two fields here and one frame in the frame branch below.
      if ((constrained == 1 && isB) || (constrained == 2 && picture->codingType == kCodingB)) {
        cap = std::min(cap, 2u);
      }
      uint32_t active = std::min(cap, fieldCount_[list]);
      if (constrained != 0 && picture->codingType == kCodingB && s.BFramesCount == 2 && pps &&
          pps->num_ref_idx_l0_default_active_minus1 == 0 && pps->num_ref_idx_l1_default_active_minus1 == 0 &&
          picture->IsSecondField()) {
        // Replaces the count just computed. With five fields offered in each list and both PPS
        // defaults at one entry, this gives 1 entry in list 0 and 2 in list 1.
        active = list == 0 ? std::min(1u, fieldCount_[0]) : std::min(2u, fieldCount_[1]);
      }
      const List& source = list == 0 ? fieldL0_ : fieldL1_;
      // The list size matters because LimitToCurrentGop reports 1 even for an empty list.
      active = std::min<uint32_t>({active, static_cast<uint32_t>(source.size()), kMaxFieldListEntries});
      for (uint32_t i = 0; i < active; ++i) picture->refList[kListField][list][i] = source[i];
      picture->activeCount[kListField][list] = active;
      continue;
    }
    uint32_t active = ((constrained == 1 && isB) || (constrained == 2 && picture->codingType == kCodingB))
                          ? std::min(frameCount_[list], 1u)
                          : std::min(max[list], frameCount_[list]);
    const List& source = list == 0 ? frameL0_ : frameL1_;
    active = std::min<uint32_t>({active, static_cast<uint32_t>(source.size()), kMaxListEntries});
    for (uint32_t i = 0; i < active; ++i) picture->refList[kListFrame][list][i] = source[i];
    picture->activeCount[kListFrame][list] = active;
    if (sps.Mbaff()) {
      // Every reference frame gives two fields, the macroblock's own parity first. Frames A and B
      // become A top, A bottom, B top, B bottom in kListField, the list for top field macroblocks,
      // and A bottom, A top, B bottom, B top in kListMbaffBottom.
      uint32_t fieldActive = std::min<uint32_t>(2 * active, kMaxListEntries);
      picture->activeCount[kListField][list] = picture->activeCount[kListMbaffBottom][list] = fieldActive;
      picture->sideCount[kListField][list] = picture->sideCount[kListMbaffBottom][list] =
          2 * picture->sideCount[kListFrame][list];
      for (uint32_t i = 0; i < active && 2 * i + 1 < kMaxListEntries; ++i) {
        FrameStore* store = source[i]->frameStore;
        picture->refList[kListField][list][2 * i] = store->topFieldRecord;
        picture->refList[kListField][list][2 * i + 1] = store->bottomFieldRecord;
        picture->refList[kListMbaffBottom][list][2 * i] = store->bottomFieldRecord;
        picture->refList[kListMbaffBottom][list][2 * i + 1] = store->topFieldRecord;
      }
    }
  }
  if (sps.Mbaff() || !pps) return;
  // The PPS flags P slices weighted whenever B slices are, but their tables carry default weights unless
  // the settings weight P pictures too: their prediction must then stay unweighted as well.
  bool weighted = (picture->codingType == kCodingP && pps->weighted_pred_flag && s.motion.WeightedPred) ||
                  (isB && pps->weighted_bipred_idc != 0);
  if (!weighted) return;
  int structure = fieldLists ? kListField : kListFrame;
  // The 8-bit estimator needs both depths to be 8; 8-bit luma with 10-bit chroma already takes the
  // high bit depth path.
  bool eightBit = sps.bit_depth_luma_minus8 == 0 && sps.bit_depth_chroma_minus8 == 0;
  for (uint32_t list = 0; list < lists; ++list) {
    for (uint32_t i = 0; i < picture->activeCount[structure][list]; ++i) {
      PictureRecord* reference = picture->refList[structure][list][i];
      if (eightBit) {
        EstimateWeights(picture, reference, list, i, *kernels8_);
      } else {
        EstimateWeightsHigh(picture, reference, list, i, sps.BitDepthLuma(), sps.BitDepthChroma(),
                            *kernels16_);
      }
    }
  }
}

void CDPBQueue::GenerateMarkingCommands(PictureJob* picture) {
  if (IsB(picture->codingType) || picture->IsIdr() || picture->IsSecondField()) return;
  int n = 0;
  auto add = [&](uint32_t argument) {
    // One place stays free for the ending operation 0 written below; releases beyond that are left
    // out.
    if (n < kMaxMarkingCommands - 1) picture->markingCommands[n++] = MarkingCommand{1, argument};
  };
  if (picture->IsFrame()) {
    for (const PictureRecord* r : refFrames_) {
      if (r->codingType == kCodingBReference && r->idrPeriod == picture->idrPeriod) {
        add(picture->frameNum - 1 - r->frameNum);  // difference_of_pic_nums_minus1
      }
    }
  } else {
    for (const PictureRecord* r : refFirstFields_) {
      if (r->codingType == kCodingBReference && r->idrPeriod == picture->idrPeriod) {
        // Field numbers are twice the frame number, plus one for the parity of the current field.
        // From frame number 9 to a reference of 6, the current field is 19 and the reference
        // fields are 12 and 13, so the arguments are 19 - 12 - 1 = 6 and 19 - 13 - 1 = 5.
        uint32_t difference = 2 * (picture->frameNum - r->frameNum);
        add(difference);      // the opposite-parity field
        add(difference - 1);  // the same-parity field
      }
    }
  }
  picture->markingCommands[n] = MarkingCommand{};
  picture->adaptiveMarking = n > 0 ? 1 : 0;
}

// Pads only the lines of macroblock rows firstRow up to but not including endRow, so a frame can
// be padded piece by piece. The auxiliary plane is not covered here; PadPictureBorders handles it.
void PadPictureRows(PictureRecord* frame, int32_t firstRow, int32_t endRow) {
  const PlaneGeometry& luma = *frame->lumaGeometry;
  const PlaneGeometry& chroma = *frame->chromaGeometry;
  const int32_t rows = frame->mbGeometry->heightMbs;
  // Guards the division below.
  if (rows <= 0) return;
  // Taken from the plane height so that it fits each chroma format: for 68 rows, 544 chroma lines
  // give 8 lines a row and 1088 give 16.
  const int32_t chromaLines = chroma.alignedHeight / rows;  // of one macroblock row
  if (frame->luma8) {
    PadPlaneLines(frame->luma8, luma, 16 * firstRow, 16 * endRow);
  } else {
    PadPlaneLines(frame->luma16, luma, 16 * firstRow, 16 * endRow);
  }
  if (chroma.bufferSize == 0) return;
  const int first = chromaLines * firstRow;
  const int end = chromaLines * endRow;
  if (frame->cb8) {
    PadPlaneLines(frame->cb8, chroma, first, end);
    PadPlaneLines(frame->cr8, chroma, first, end);
  } else {
    PadPlaneLines(frame->cb16, chroma, first, end);
    PadPlaneLines(frame->cr16, chroma, first, end);
  }
}

void PadPictureBorders(PictureRecord* picture, uint32_t interlaceMode) {
  const PlaneGeometry& luma = *picture->lumaGeometry;
  const PlaneGeometry& chroma = *picture->chromaGeometry;
  // A frame of an MBAFF sequence is padded field by field: a field macroblock that reads outside the
  // picture must see the edge lines of its own field.
  bool mbaffFrame = picture->IsFrame() && interlaceMode == 2;
  auto pad = [&](auto* origin, const PlaneGeometry& g) {
    // The auxiliary plane is optional, so a null origin is passed over.
    if (!origin) return;
    if (mbaffFrame) {
      PadPlaneBorders(origin, g, 1);
      PadPlaneBorders(origin + g.pitch, g, 1);
    } else {
      PadPlaneBorders(origin, g, picture->IsFrame() ? 0 : 1);
    }
  };
  if (picture->luma8) {
    pad(picture->luma8, luma);
    pad(picture->aux8, luma);
  } else {
    pad(picture->luma16, luma);
  }
  if (chroma.bufferSize == 0) return;
  if (picture->cb8) {
    pad(picture->cb8, chroma);
    pad(picture->cr8, chroma);
  } else {
    pad(picture->cb16, chroma);
    pad(picture->cr16, chroma);
  }
}

}  // namespace tvh
