// From display order to coding order: each picture's structure and duration, its type and IDR flag,
// the B runs that wait for their anchor and the order in which a run is coded (flat, with reference B
// frames, or as a pyramid), the look-ahead's reference list, and the time stamps in field units that
// each frame carries to the encoder.
//
// The class holds no lock and starts no thread: the source queue calls it under its mutex, and tests
// drive it directly. What happens to a frame around the decisions (record binding, the ready count, the
// B-frame analyses, releasing pictures) goes through FrameOrderingHooks.
#ifndef TV_LOOKAHEAD_FRAME_ORDERING_H
#define TV_LOOKAHEAD_FRAME_ORDERING_H

#include <cstdint>
#include <vector>

#include "model/lookahead_record.h"

namespace tvh::__lib_inque__ {

// The hint of higher priority: a hint is raised by replacing it with one that outranks it.
uint32_t RaiseTypeHint(uint32_t hint, uint32_t candidate);

// A delay of `fields` at two fields a frame, scaled to the longest frames a pulldown mode shows: three
// fields (3:2, modes 1 and 2), four (doubling, 7) or six (tripling, 4, 5, 6 and 8).
int32_t PulldownFields(int32_t fields, int32_t pulldownMode);

enum FrameType : int32_t { kFrameI = 0, kFrameP = 1, kFrameB = 2 };
inline constexpr int32_t kKindIdr = 4;

// The ordering properties of one source frame.
struct FrameOrder {
  int32_t displayNumber = 0;
  int32_t relativeNumber = 0;  // display number minus the sequence start; negative for leading B frames
  uint32_t typeHint = kTypeHintNone;
  bool chapterNear = false;
  int32_t chapterDistance = -1;   // frames to the next chapter point, -1 when none
  uint32_t pictureStructure = 0;  // pic_struct 0..8
  int32_t duration = 2;           // fields
  int32_t inputTime = 0;          // fields
  // Fields beyond two a frame that the frames before it last, since the timing was set.
  int32_t repeatFields = 0;

  int32_t state = 0;  // 0 free, 1 filled, 2 decided, 3 taken
  int32_t type = kFrameB;
  bool idr = false;
  int32_t kind = 0;  // 4 for an IDR
  bool reference = false;
  int32_t pyramidLevel = 0;
  bool closesRun = false;  // the anchor that closed a B run without a new anchor
  int32_t codingIndex = 0;

  int32_t codingTime = 0;         // fields
  int32_t timeSinceIdr = 0;       // fields
  int32_t presentationDelay = 0;  // fields
  int32_t initialOutputDelay = 0;
  int32_t gopCount = 0;

  void* owner = nullptr;  // the source frame that holds this record
};

class FrameOrderingHooks {
 public:
  virtual ~FrameOrderingHooks() = default;
  // An I picture's costs: PictureCost = IntraCostSum, no near-static blocks, all blocks intra.
  virtual void TakeIntraCosts(FrameOrder& frame) = 0;
  // The frame enters coding order: bind and fill its records, post the ready count once.
  virtual void Committed(FrameOrder& frame, int32_t ringSlot) = 0;
  // A parked B frame is analysed against the first entry of its list 0 or list 1.
  virtual void AnalyseBFrame(FrameOrder& frame, int list) = 0;
  // A non-reference B frame lets go of the pictures it shares.
  virtual void ReleaseShared(FrameOrder& frame) = 0;
  // A holder let go of the frame: its reference count drops (and the free slot may be posted).
  virtual void AddReference(FrameOrder& frame) = 0;
  virtual void DropReference(FrameOrder& frame) = 0;
};

struct FrameOrderingConfig {
  int32_t maxIntraPeriod = 0;
  int32_t minIntraPeriod = 1;
  int32_t idrPeriod = 1;
  bool sceneDetection = false;
  int32_t bFrames = 0;
  bool adaptiveB = false;
  int32_t numRefFrames = 1;
  int32_t list0Limit = 1;
  int32_t list1Limit = 1;
  bool referenceB = false;  // reference B frames without a pyramid
  bool pyramid = false;
  bool leadingB = false;
  bool gopGrid = false;
  uint32_t weightedPrediction = 0;  // bit 0 WeightedPred, bit 1 WeightedBiPred
  bool interlaced = false;
  bool topFieldFirst = true;
  int32_t pulldownMode = 0;
  int32_t picNumOffset = 0;
  int32_t outputDelayLimit = 0x7fffffff;
  int32_t ringLength = 8;
};

// The frames that the look-ahead keeps as references, oldest first.
class LookaheadRefList {
 public:
  static constexpr int kMaxEntries = 16;
  static int Capacity(const FrameOrderingConfig& config);

  void Init(int capacity) {
    capacity_ = capacity;
    count_ = 0;
  }
  void Add(FrameOrder* frame, FrameOrderingHooks& hooks);
  void ReleaseAll(FrameOrderingHooks& hooks);
  int count() const { return count_; }
  int capacity() const { return capacity_; }
  FrameOrder* entry(int i) const { return entries_[i]; }

 private:
  int capacity_ = 0;
  int count_ = 0;
  FrameOrder* entries_[kMaxEntries] = {};
};

class FrameOrdering {
 public:
  FrameOrdering(const FrameOrderingConfig& config, FrameOrderingHooks& hooks);

  // Starts a new sequence: the next I frame is an IDR and display numbers restart.
  void ResetSequence();
  // Empties the coding-order ring (a restart after a stop).
  void ResetRings();
  // Sets the timing state as Init and Reconfigure do; `start` is the start time in fields. After a
  // restart the input time runs two fields ahead of the coding time.
  void ResetTiming(int32_t start, bool restart = false);
  int32_t InitialOutputDelay() const { return initialOutputDelay_; }

  // The pic_struct of the picture with the given input counter; `hostStructure` is the frame's own value
  // for pulldown mode 6.
  uint32_t PictureStructure(int32_t inputCounter, uint32_t hostStructure) const;
  static int32_t FieldCount(uint32_t pictureStructure);
  // Stamps the input time of a new picture and advances it by the picture's duration.
  void StampInput(FrameOrder& frame);
  // Takes back the stamp of the newest picture, which the queue refused: the next one takes its time.
  void UnstampInput(const FrameOrder& frame);

  // 0 I, 1 P, 2 B.
  int32_t DecideFrameType(FrameOrder& frame);
  // Decides the frame and parks or commits it (the decision step of PutFrame).
  void Place(FrameOrder& frame);
  // Parks a decided B frame, or commits a decided anchor (closing a parked run before an IDR).
  void PlaceDecided(FrameOrder& frame);
  // Closes a run of parked B frames without a new anchor.
  void CloseBRun(bool atEndOfInput);
  void CommitFrame(FrameOrder& anchor);

  // Fills `out` with the frame's list `list` and returns its length.
  int BuildRefList(const FrameOrder& frame, int list, FrameOrder** out) const;
  LookaheadRefList& refList() { return refList_; }

  // Coding order: the frame at the read index, or null; Take advances past it.
  FrameOrder* Peek() const { return ring_[readIndex_]; }
  FrameOrder* Take();
  int32_t ParkedCount() const { return parked_; }
  // The frame committed last, or null when none was since the last reset or it was coded since.
  FrameOrder* LastCommitted() const { return lastCommitted_; }
  // A coded frame can no longer end a sequence, and its slot may come back holding another frame.
  void Coded(const FrameOrder& frame) {
    if (lastCommitted_ == &frame) lastCommitted_ = nullptr;
  }

  int32_t sequenceStart() const { return sequenceStart_; }
  int32_t gopStart() const { return gopStart_; }

 private:
  int32_t ForcedIntraTest(const FrameOrder& frame) const;
  void ApplyPyramidPattern(bool pyramidTable);
  void StampTimes(FrameOrder& frame, int32_t gopCount);
  void MakeIntra(FrameOrder& frame, bool idr);
  int32_t Slot(int32_t offset) const;

  FrameOrderingConfig config_;
  FrameOrderingHooks& hooks_;
  LookaheadRefList refList_;
  std::vector<FrameOrder*> ring_;
  int32_t writeIndex_ = 0;
  int32_t readIndex_ = 0;
  int32_t parked_ = 0;
  int32_t codingCounter_ = 0;
  FrameOrder* lastCommitted_ = nullptr;

  int32_t gopStart_ = 0;
  int32_t lastAnchor_ = 0;
  int32_t sequenceStart_ = 0;
  int32_t intraSinceIdr_ = 0;
  int32_t gopCount_ = 0;

  int32_t inputTime_ = 0;
  int32_t repeatFields_ = 0;
  int32_t ringTime_ = 0;
  int32_t ringIdrTime_ = 0;
  int32_t initialOutputDelay_ = 0;
};

}  // namespace tvh::__lib_inque__

#endif  // TV_LOOKAHEAD_FRAME_ORDERING_H
