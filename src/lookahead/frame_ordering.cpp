#include "lookahead/frame_ordering.h"

#include <algorithm>
#include <cstdlib>

namespace tvh::__lib_inque__ {
namespace {

// Rank of each hint value, not the value's own order: 1 ranks 3 and 3 ranks 1, so RaiseTypeHint(3,
// 1) gives 1 while RaiseTypeHint(1, 3) stays 1.
constexpr uint8_t kTypeHintPriority[8] = {0, 3, 2, 1, 4, 5, 6, 7};
// Display length in fields by pic_struct: 3 and 4 last two fields, 5 and 6 three, 7 four (frame
// shown twice) and 8 six (shown three times).
constexpr int32_t kFieldCount[9] = {2, 1, 1, 2, 2, 3, 3, 4, 6};
// pic_struct by TopFieldFirst and cadence phase for the 3:2 pulldown modes 1 and 2.
constexpr uint32_t kPulldownPatternA[2][4] = {{4, 6, 3, 5}, {3, 5, 4, 6}};
// Each row of both tables lasts 10 fields over four frames, which is the 3:2 ratio; this one
// starts with a three-field picture where pattern A starts with a two-field one.
constexpr uint32_t kPulldownPatternB[2][4] = {{6, 3, 5, 4}, {5, 4, 6, 3}};

// Reference-list capacity beyond the two anchors, by pyramid coding and BFramesCount 1..7.
constexpr int kRefListCapacity[2][7] = {{0, 0, 1, 1, 1, 1, 2}, {0, 0, 1, 1, 2, 2, 3}};

// One B frame of a full run in coding order: its display offset in the run, its pyramid level and
// whether it is kept as a reference.
struct RunEntry {
  // Counts from 0 at the first B frame of the run in display order; the position in the row is the
  // coding order.
  int8_t offset;
  // Higher levels are coded earlier and may be referenced by lower ones; 0 is a frame that no
  // other B frame uses.
  int8_t level;
  int8_t reference;
};
// Row n-1 serves a run of n. For seven the coding order is 3, 1, 0, 2, 5, 4, 6: the middle frame
// first, then each half around its own level 1 frame.
constexpr RunEntry kPyramidPattern[7][7] = {
    {{0, 0, 0}},
    {{0, 1, 1}, {1, 0, 0}},
    {{1, 1, 1}, {0, 0, 0}, {2, 0, 0}},
    {{1, 1, 1}, {0, 0, 0}, {2, 0, 0}, {3, 0, 0}},
    {{1, 1, 1}, {0, 0, 0}, {3, 1, 1}, {2, 0, 0}, {4, 0, 0}},
    {{1, 1, 1}, {0, 0, 0}, {4, 1, 1}, {2, 0, 0}, {3, 0, 0}, {5, 0, 0}},
    {{3, 2, 1}, {1, 1, 1}, {0, 0, 0}, {2, 0, 0}, {5, 1, 1}, {4, 0, 0}, {6, 0, 0}},
};
// Same layout with a single reference level: seven frames are coded 2, 0, 1, 4, 3, 5, 6, and no
// entry goes above level 1.
constexpr RunEntry kReferenceBPattern[7][7] = {
    {{0, 0, 0}},
    {{0, 1, 1}, {1, 0, 0}},
    {{1, 1, 1}, {0, 0, 0}, {2, 0, 0}},
    {{1, 1, 1}, {0, 0, 0}, {2, 0, 0}, {3, 0, 0}},
    {{2, 1, 1}, {0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {4, 0, 0}},
    {{2, 1, 1}, {0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}},
    {{2, 1, 1}, {0, 0, 0}, {1, 0, 0}, {4, 1, 1}, {3, 0, 0}, {5, 0, 0}, {6, 0, 0}},
};

}  // namespace

// Values above 7 carry no rank: such a candidate is ignored and such a hint is replaced. Equal
// ranks keep the current hint.
uint32_t RaiseTypeHint(uint32_t hint, uint32_t candidate) {
  if (candidate > 7) return hint;
  if (hint > 7) return candidate;
  return kTypeHintPriority[candidate] > kTypeHintPriority[hint] ? candidate : hint;
}

int LookaheadRefList::Capacity(const FrameOrderingConfig& config) {
  if (!config.referenceB && !config.pyramid) return 2;
  if (config.bFrames <= 0) return 2;
  const int row = config.pyramid ? 1 : 0;
  // With pyramid and seven B frames this is 3 + 2 = 5 entries; reference B frames without pyramid
  // give 2 + 2 = 4.
  return std::min(kRefListCapacity[row][std::min(config.bFrames, 7) - 1] + 2, kMaxEntries);
}

// Entries stay in the order they were added, which is coding order. Each one holds a reference
// from AddReference until it is evicted or the list is emptied.
void LookaheadRefList::Add(FrameOrder* frame, FrameOrderingHooks& hooks) {
  if (capacity_ == 0) return;
  // Relative number 0 is what MakeIntra gives an IDR, and nothing before an IDR may be referenced
  // after it.
  if (frame->relativeNumber == 0) ReleaseAll(hooks);
  if (count_ == capacity_) {
    hooks.ReleaseShared(*entries_[0]);
    hooks.DropReference(*entries_[0]);
    std::copy(entries_ + 1, entries_ + count_, entries_);
    --count_;
  }
  entries_[count_++] = frame;
  hooks.AddReference(*frame);
}

void LookaheadRefList::ReleaseAll(FrameOrderingHooks& hooks) {
  for (int i = 0; i < count_; ++i) {
    hooks.ReleaseShared(*entries_[i]);
    hooks.DropReference(*entries_[i]);
    entries_[i] = nullptr;
  }
  count_ = 0;
}

// The ring gets at least one slot, since Slot divides by its length.
FrameOrdering::FrameOrdering(const FrameOrderingConfig& config, FrameOrderingHooks& hooks)
    : config_(config), hooks_(hooks), ring_(std::max(config.ringLength, 1), nullptr) {
  refList_.Init(LookaheadRefList::Capacity(config));
  ResetSequence();
  ResetTiming(0);
}

void FrameOrdering::ResetSequence() {
  sequenceStart_ = 0;
  lastAnchor_ = 0;
  // Makes display number 0 start with an IDR: with a period of 30 its distance is 0 - (-30) = 30,
  // which forces an intra picture, and the full intra count below turns that into an IDR.
  gopStart_ = -config_.maxIntraPeriod;
  intraSinceIdr_ = config_.idrPeriod;
  gopCount_ = 0;
}

// Forgets the queued pointers without calling any hook; the reference list and the clocks are left
// as they are.
void FrameOrdering::ResetRings() {
  std::fill(ring_.begin(), ring_.end(), nullptr);
  writeIndex_ = readIndex_ = parked_ = 0;
  lastCommitted_ = nullptr;
}

// Scales a delay by the longest picture of the mode, not the average: in 3:2 pulldown a two-field
// frame can last three, so 4 fields become 6.
int32_t PulldownFields(int32_t fields, int32_t pulldownMode) {
  switch (pulldownMode) {
    case 4:
    case 5:
    case 6:
    case 8:
      return fields * 3;
    case 1:
    case 2:
      return fields * 3 / 2;
    case 7:
      return fields * 2;
    default:
      return fields;
  }
}

void FrameOrdering::ResetTiming(int32_t start, bool restart) {
  // After a restart the input clock runs two fields ahead of the coding clock.
  inputTime_ = restart ? start + 2 : start;
  repeatFields_ = 0;
  ringTime_ = start;
  ringIdrTime_ = 0;
  int32_t d;
  if (config_.pyramid) {
    // In fields, rounded down to whole frames: three B frames give 5 & ~1 = 4, seven give 8.
    d = (config_.bFrames + 2) & ~1;
  } else if (config_.referenceB && config_.bFrames >= 3) {
    // A reference B frame is coded ahead of the B frames before it: the output waits two frames.
    d = 4;
  } else {
    d = config_.bFrames >= 1 ? 2 : 0;
  }
  initialOutputDelay_ = std::min(PulldownFields(d, config_.pulldownMode), config_.outputDelayLimit);
}

uint32_t FrameOrdering::PictureStructure(int32_t inputCounter, uint32_t hostStructure) const {
  // The phase follows the picture number, so a pulldown cadence carries on from picNumOffset
  // instead of starting again at its first entry.
  const int32_t k = config_.picNumOffset / 2 + inputCounter;
  const int tff = config_.topFieldFirst ? 1 : 0;
  switch (config_.pulldownMode) {
    case 1:
      return kPulldownPatternA[tff][k & 3];
    case 2:
      return kPulldownPatternB[tff][k & 3];
    case 4:
      return 7 + (k & 1);
    case 5:
      return 8 - (k & 1);
    case 6:
      return std::min<uint32_t>(hostStructure, 8);
    case 7:
      return 7;
    case 8:
      return 8;
    default:
      if (!config_.interlaced) return 0;
      return config_.topFieldFirst ? 3 : 4;
  }
}

int32_t FrameOrdering::FieldCount(uint32_t pictureStructure) {
  return pictureStructure < 9 ? kFieldCount[pictureStructure] : 2;
}

// Advances the input clock by the frame's length and counts the fields beyond two per frame.
// Durations 2, 3, 2, 3 from zero give input times 0, 2, 5, 7 and repeat counts 0, 0, 1, 1.
void FrameOrdering::StampInput(FrameOrder& frame) {
  frame.duration = FieldCount(frame.pictureStructure);
  frame.inputTime = inputTime_;
  inputTime_ += frame.duration;
  frame.repeatFields = repeatFields_;
  repeatFields_ += frame.duration - 2;
}

// Rewinds both counters to their values before this frame, so it fits the frame stamped last;
// undoing an earlier one would also drop the time of those after it.
void FrameOrdering::UnstampInput(const FrameOrder& frame) {
  inputTime_ = frame.inputTime;
  repeatFields_ = frame.repeatFields;
}

// Returns 0 for no forced intra, 1 for an intra picture and 2 for an IDR. The distance is counted
// from the last intra picture.
int32_t FrameOrdering::ForcedIntraTest(const FrameOrder& frame) const {
  const int32_t dist = frame.displayNumber - gopStart_;
  int32_t result = 0;
  if (dist == config_.maxIntraPeriod || frame.typeHint == kTypeHintIRequested) result = 1;
  if (config_.gopGrid && config_.maxIntraPeriod != 0 && frame.displayNumber % config_.maxIntraPeriod == 0) {
    result = 1;
  }
  if (config_.sceneDetection && frame.typeHint == kTypeHintSceneCut && !frame.chapterNear &&
      dist >= config_.minIntraPeriod) {
    result = 1;
  }
  const int32_t w = frame.chapterDistance;
  // Places the intra picture early when fewer than w frames remain in the period and at least w
  // have passed. With a period of 30 and w = 15, distance 20 qualifies (10 left), distance 15 does
  // not.
  if (config_.maxIntraPeriod > 0 && w <= dist && config_.maxIntraPeriod - dist < w) result = 1;
  if (frame.typeHint == kTypeHintIdrRequested || frame.typeHint == kTypeHintIdrForced) result = 2;
  return result;
}

void FrameOrdering::MakeIntra(FrameOrder& frame, bool idr) {
  frame.type = kFrameI;
  frame.idr = idr;
  gopStart_ = lastAnchor_ = frame.displayNumber;
  if (idr) {
    // The IDR counts itself: with idrPeriod 4 it is followed by three plain intra pictures, and
    // the next forced one is an IDR again.
    intraSinceIdr_ = 1;
    sequenceStart_ = frame.displayNumber;
    frame.kind = kKindIdr;
    frame.relativeNumber = 0;
  } else {
    ++intraSinceIdr_;
    frame.kind = 0;
  }
  ++gopCount_;
  hooks_.TakeIntraCosts(frame);
}

int32_t FrameOrdering::DecideFrameType(FrameOrder& frame) {
  const int32_t forced = ForcedIntraTest(frame);
  // Measured from the current sequence start; MakeIntra resets it to 0 if the frame opens a new
  // sequence.
  frame.relativeNumber = frame.displayNumber - sequenceStart_;
  if (forced == 0) {
    const int32_t dist = frame.displayNumber - lastAnchor_;
    int32_t type;
    // With two B frames and the last anchor at 0, frames 1 and 2 become B and frame 3, at distance
    // 3, becomes P.
    if (dist <= config_.bFrames) {
      type = kFrameB;
      if (config_.adaptiveB) {
        const int32_t dg = config_.bFrames == 0 ? dist : frame.displayNumber - gopStart_;
        if (frame.typeHint == kTypeHintEndBRun || frame.typeHint == kTypeHintPRequested ||
            (frame.typeHint == kTypeHintFade && config_.weightedPrediction == 1 && dist >= 2 && dg >= 2)) {
          type = kFrameP;
        }
      }
    } else {
      type = kFrameP;
    }
    if (type == kFrameP) lastAnchor_ = frame.displayNumber;
    frame.type = type;
    frame.idr = false;
    frame.kind = 0;
  } else {
    MakeIntra(frame, forced == 2 || intraSinceIdr_ == config_.idrPeriod);
  }
  frame.state = 2;
  return frame.type;
}

int32_t FrameOrdering::Slot(int32_t offset) const {
  const int32_t length = static_cast<int32_t>(ring_.size());
  // The second modulo brings negative offsets back into range, as when a run is counted back
  // across the ring's start: -2 in a ring of 8 gives 6.
  return ((offset % length) + length) % length;
}

void FrameOrdering::Place(FrameOrder& frame) {
  DecideFrameType(frame);
  PlaceDecided(frame);
}

void FrameOrdering::PlaceDecided(FrameOrder& frame) {
  if (frame.type == kFrameB) {
    ring_[Slot(writeIndex_ + parked_ + 1)] = &frame;
    ++parked_;
    return;
  }
  // An IDR has already moved sequenceStart_ to itself, so this test finds it. The B frames still
  // parked must be settled first, or they would be committed as an ordinary run behind it.
  if (frame.displayNumber == sequenceStart_ && parked_ > 0) CloseBRun(false);
  CommitFrame(frame);
}

void FrameOrdering::CloseBRun(bool atEndOfInput) {
  if (parked_ == 0) return;
  if (config_.leadingB && !atEndOfInput) {
    // The parked frames stay and become the leading B frames of the coming IDR.
    for (int32_t k = 0; k < parked_; ++k) ring_[Slot(writeIndex_ + parked_ - k)]->relativeNumber = -(k + 1);
    return;
  }
  // The last parked frame in display order is promoted to anchor, and those before it stay B
  // frames that can refer to it.
  const int32_t slot = Slot(writeIndex_ + parked_);
  FrameOrder& anchor = *ring_[slot];
  const bool makeIntra = atEndOfInput && config_.leadingB &&
                         anchor.displayNumber + 1 - gopStart_ >= config_.maxIntraPeriod + 1 - config_.bFrames;
  anchor.relativeNumber = anchor.displayNumber - sequenceStart_;
  if (makeIntra) {
    MakeIntra(anchor, intraSinceIdr_ == config_.idrPeriod);
  } else {
    anchor.type = kFrameP;
    anchor.idr = false;
    anchor.kind = 0;
    lastAnchor_ = anchor.displayNumber;
  }
  anchor.state = 2;
  anchor.closesRun = true;
  for (int32_t k = 1; k < parked_; ++k) {
    ring_[Slot(writeIndex_ + parked_ - k)]->relativeNumber = anchor.relativeNumber - k;
  }
  // Must be emptied before the commit: with writeIndex_ 4 and three parked in 5 to 7, the anchor
  // moves from 7 to 4 and 7 becomes the next write slot, where Take has to find null.
  ring_[slot] = nullptr;
  --parked_;
  CommitFrame(anchor);
}

void FrameOrdering::StampTimes(FrameOrder& frame, int32_t gopCount) {
  frame.codingTime = ringTime_;
  // Taken before ringIdrTime_ moves, so an IDR is measured from the IDR before it.
  frame.timeSinceIdr = ringTime_ - ringIdrTime_;
  frame.presentationDelay = frame.inputTime - ringTime_ + initialOutputDelay_;
  // A delay cannot be negative, so the shortfall is taken from timeSinceIdr: input time 2, coding
  // time 6 and initial delay 2 give -2, stored as delay 0 and a time two fields earlier.
  if (frame.presentationDelay < 0) {
    frame.timeSinceIdr += frame.presentationDelay;
    frame.presentationDelay = 0;
  }
  frame.initialOutputDelay = initialOutputDelay_;
  if (frame.idr) ringIdrTime_ = ringTime_;
  ringTime_ += frame.duration;
  frame.gopCount = gopCount;
}

void FrameOrdering::CommitFrame(FrameOrder& anchor) {
  const int32_t anchorSlot = writeIndex_;
  ring_[anchorSlot] = &anchor;
  anchor.codingIndex = codingCounter_++;
  StampTimes(anchor, gopCount_);
  // Steps over the anchor and its whole run before the run is reordered, since ApplyPyramidPattern
  // and the loop below count back from here.
  writeIndex_ = Slot(writeIndex_ + parked_ + 1);
  anchor.reference = true;
  // The anchor enters the list ahead of its B frames, which need it as their later reference.
  refList_.Add(&anchor, hooks_);
  hooks_.Committed(anchor, anchorSlot);
  lastCommitted_ = &anchor;

  if (parked_ == 0) return;
  if (config_.pyramid) {
    ApplyPyramidPattern(true);
  } else if (config_.referenceB) {
    ApplyPyramidPattern(false);
  }
  const bool bReferences = config_.pyramid || config_.referenceB;
  const int32_t runLength = parked_;
  const int32_t gopCount = anchor.type == kFrameI ? gopCount_ - 1 : gopCount_;
  for (int32_t j = 0; j < runLength; ++j) {
    const int32_t slot = Slot(writeIndex_ - runLength + j);
    FrameOrder& b = *ring_[slot];
    const bool withList0 = bReferences && config_.bFrames >= 3 &&
                           ((j > 0 && b.pyramidLevel == 0) || (config_.bFrames == 7 && b.pyramidLevel == 1));
    if (withList0) hooks_.AnalyseBFrame(b, 0);
    hooks_.AnalyseBFrame(b, 1);
    b.codingIndex = codingCounter_++;
    StampTimes(b, gopCount);
    // A reference B frame joins the list at once, so that the frames coded after it in this run
    // can use it.
    if (b.reference) {
      refList_.Add(&b, hooks_);
    } else {
      hooks_.ReleaseShared(b);
    }
    hooks_.Committed(b, slot);
    lastCommitted_ = &b;
    --parked_;
  }
}

void FrameOrdering::ApplyPyramidPattern(bool pyramidTable) {
  const int32_t n = parked_;
  const int32_t base = writeIndex_ - n;
  // Adaptive runs vary in length and take the row of their real length; otherwise the configured
  // length chooses the row, even for a shorter run.
  const int32_t m = config_.adaptiveB ? n : config_.bFrames;
  FrameOrder* run[16];
  if (n > 16) return;
  // Copied out first because the reordering below overwrites the same ring slots.
  for (int32_t j = 0; j < n; ++j) run[j] = ring_[Slot(base + j)];

  auto plain = [&]() {
    for (int32_t j = 0; j < n; ++j) run[j]->pyramidLevel = 0;
  };
  if (m < 1 || m > 7) {
    plain();  // no pattern for runs longer than seven: display order, no references
    return;
  }
  const RunEntry(*table)[7] = pyramidTable ? kPyramidPattern : kReferenceBPattern;
  const RunEntry* row = table[m - 1];
  // A fixed run short by two or more stays in display order and takes only level and reference
  // flag, matched by offset: three frames of a pyramid of seven get levels 0, 1, 0.
  if (!config_.adaptiveB && n < config_.bFrames - 1) {
    const int32_t fullLength = config_.bFrames < 7 ? config_.bFrames : 7;
    const RunEntry* full = table[fullLength - 1];
    for (int32_t j = 0; j < n; ++j) {
      RunEntry entry = {0, 0, 0};
      for (int32_t e = 0; e < fullLength; ++e) {
        if (full[e].offset == j) {
          entry = full[e];
          break;
        }
      }
      run[j]->reference = run[j]->reference || entry.reference;
      run[j]->pyramidLevel = entry.level;
    }
    return;
  }
  // A run one short uses the start of the full row, which works only if it names no absent frame:
  // six of seven in the pyramid gives 3, 1, 0, 2, 5, 4.
  for (int32_t j = 0; j < n; ++j) {
    if (row[j].offset >= n) {
      plain();  // a pattern that does not fit the run
      return;
    }
  }
  for (int32_t j = 0; j < n; ++j) {
    FrameOrder* frame = run[row[j].offset];
    ring_[Slot(base + j)] = frame;
    frame->reference = frame->reference || row[j].reference;
    frame->pyramidLevel = row[j].level;
  }
}

// Fills `out` with every qualifying entry before the limit is applied, so it needs room for the
// whole reference list, not just for the count returned.
int FrameOrdering::BuildRefList(const FrameOrder& frame, int list, FrameOrder** out) const {
  const bool bReferences = config_.pyramid || config_.referenceB;
  int count = 0;
  for (int i = 0; i < refList_.count(); ++i) {
    FrameOrder* r = refList_.entry(i);
    bool qualifies;
    if (list == 0) {
      qualifies = r->displayNumber < frame.displayNumber && r->displayNumber >= 0;
      if (qualifies && frame.type != kFrameB && config_.pyramid && r->type > frame.type) qualifies = false;
      // Among B frames only a strictly higher level may be referenced, so frames of the same level
      // do not depend on each other.
      if (qualifies && frame.type == kFrameB && bReferences && r->type == kFrameB &&
          r->pyramidLevel <= frame.pyramidLevel) {
        qualifies = false;
      }
    } else {
      qualifies = r->displayNumber > frame.displayNumber;
      if (qualifies) {
        if (config_.pyramid) {
          qualifies = frame.type == kFrameB ? (r->type != kFrameB || r->pyramidLevel > frame.pyramidLevel)
                                            : r->type <= frame.type;
        } else if (config_.referenceB && frame.type == kFrameB) {
          qualifies = r->type != kFrameB || r->pyramidLevel > frame.pyramidLevel;
        }
      }
    }
    if (qualifies) out[count++] = r;
  }
  if (list == 0) {
    // Nearest in display order first, so the limit below cuts off the most distant pictures.
    std::sort(out, out + count,
              [](const FrameOrder* a, const FrameOrder* b) { return a->displayNumber > b->displayNumber; });
  } else {
    std::sort(out, out + count,
              [](const FrameOrder* a, const FrameOrder* b) { return a->displayNumber < b->displayNumber; });
  }
  int cap = count;
  if (frame.type == kFrameP) cap = config_.numRefFrames;
  if (frame.type == kFrameB) cap = list == 0 ? config_.list0Limit : config_.list1Limit;
  return std::min(count, std::max(cap, 0));
}

// Returns null when the next slot is not filled yet. While B frames wait for their anchor, the
// empty slot ahead of them stops the reader there.
FrameOrder* FrameOrdering::Take() {
  FrameOrder* frame = ring_[readIndex_];
  if (frame == nullptr) return nullptr;
  ring_[readIndex_] = nullptr;
  readIndex_ = Slot(readIndex_ + 1);
  frame->state = 3;
  return frame;
}

}  // namespace tvh::__lib_inque__
