// Picture types, coding order, reference lists and time stamps of the look-ahead's frame ordering.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "lookahead/frame_ordering.h"

namespace tvh::__lib_inque__ {
namespace {

// Feeds bare FrameOrder records through FrameOrdering and checks the picture types, coding order,
// reference lists and time stamps that result. Ordering::Put numbers a frame, sets its picture
// structure, stamps it and places it, in that order. Placing commits frames through the hooks,
// which log display numbers and B analyses for the tests to compare. A B frame stays parked until
// a later anchor closes its run, so the tests put enough frames, or close the run by hand, before
// they read its results.
struct RecordingHooks : FrameOrderingHooks {
  std::vector<int32_t> codingOrder;  // display numbers as they are committed
  // Pairs of display number and reference list; list 0 looks back, list 1 forward.
  std::vector<std::pair<int32_t, int>> analyses;
  void TakeIntraCosts(FrameOrder&) override {}
  void Committed(FrameOrder& frame, int32_t) override { codingOrder.push_back(frame.displayNumber); }
  void AnalyseBFrame(FrameOrder& frame, int list) override {
    analyses.push_back({frame.displayNumber, list});
  }
  void ReleaseShared(FrameOrder&) override {}
  void AddReference(FrameOrder&) override {}
  void DropReference(FrameOrder&) override {}
};

// Feeds display-ordered frames through the ordering and keeps them alive.
struct Ordering {
  explicit Ordering(FrameOrderingConfig config) : ordering(config, hooks) {}
  FrameOrder& Put(uint32_t hint = kTypeHintNone) {
    frames.emplace_back();
    FrameOrder& f = frames.back();
    f.displayNumber = next++;
    f.typeHint = hint;
    f.pictureStructure = ordering.PictureStructure(f.displayNumber, 0);
    ordering.StampInput(f);
    ordering.Place(f);
    return f;
  }
  void PutMany(int n) {
    for (int i = 0; i < n; ++i) Put();
  }
  const FrameOrder& Frame(int display) const { return frames[display]; }

  RecordingHooks hooks;
  // Declared after hooks, since its constructor is given them: they must exist first and be
  // destroyed last.
  FrameOrdering ordering;
  // A deque keeps its elements in place as it grows at the end. The tests hold references from Put
  // across later calls, and BuildRefList returns pointers to these frames, so a vector that
  // reallocates would leave both dangling.
  std::deque<FrameOrder> frames;
  int32_t next = 0;
};

FrameOrderingConfig Gop(int maxIntra, int bFrames) {
  FrameOrderingConfig c;
  c.maxIntraPeriod = maxIntra;
  c.bFrames = bFrames;
  c.numRefFrames = 2;
  // One entry per list, so a test sees just the first reference chosen.
  c.list0Limit = c.list1Limit = 1;
  c.ringLength = 32;
  return c;
}

TEST(FrameOrdering, TwoBFramesBetweenAnchors) {
  auto config = Gop(12, 2);
  config.idrPeriod = 0;  // only the first I picture is an IDR
  Ordering o(config);
  o.PutMany(13);
  EXPECT_TRUE(o.Frame(0).idr);
  EXPECT_EQ(o.Frame(0).type, kFrameI);
  EXPECT_EQ(o.Frame(3).type, kFrameP);
  EXPECT_EQ(o.Frame(1).type, kFrameB);
  EXPECT_EQ(o.Frame(12).type, kFrameI);
  EXPECT_FALSE(o.Frame(12).idr);
  // Each anchor is committed ahead of the two B frames it closes: 3 goes before 1 and 2, which
  // makes frame 2 the fourth coded, at index 3.
  EXPECT_EQ(o.hooks.codingOrder, (std::vector<int32_t>{0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 12, 10, 11}));
  EXPECT_EQ(o.Frame(2).codingIndex, 3);
}

TEST(FrameOrdering, PyramidRunIsCodedMiddleFirst) {
  auto config = Gop(30, 3);
  config.pyramid = true;
  Ordering o(config);
  o.PutMany(5);
  EXPECT_EQ(o.hooks.codingOrder, (std::vector<int32_t>{0, 4, 2, 1, 3}));
  EXPECT_TRUE(o.Frame(2).reference);
  EXPECT_EQ(o.Frame(2).pyramidLevel, 1);
  EXPECT_FALSE(o.Frame(1).reference);
  // B frames of level 0 that are not first in the run also look back (list 0); every B looks forward.
  EXPECT_NE(std::find(o.hooks.analyses.begin(), o.hooks.analyses.end(), std::pair<int32_t, int>{3, 0}),
            o.hooks.analyses.end());
  FrameOrder* list[16];
  // Frames 2 and 4 both follow frame 1 in display and are coded before it. The limit of one entry
  // leaves the nearer, 2.
  ASSERT_EQ(o.ordering.BuildRefList(o.Frame(1), 1, list), 1);
  EXPECT_EQ(list[0]->displayNumber, 2);
}

TEST(FrameOrdering, IdrClosesAParkedRun) {
  for (bool leading : {false, true}) {
    auto config = Gop(30, 3);
    config.leadingB = leading;
    Ordering o(config);
    o.PutMany(4);  // 0 I, 1 2 3 parked... 3 is past bFrames? no: 3 - 0 = 3 <= 3, so parked
    o.Put();       // 4 is a P
    o.Put();
    o.Put();
    FrameOrder& idr = o.Put(kTypeHintIdrForced);  // 7 while 5 and 6 are parked
    ASSERT_TRUE(idr.idr);
    // Without leading B frames nothing parked may cross the IDR: 6 becomes a P that closes the
    // run, 5 stays its B, and both are coded before 7.
    if (!leading) {
      EXPECT_EQ(o.Frame(6).type, kFrameP);
      EXPECT_TRUE(o.Frame(6).closesRun);
      EXPECT_EQ(o.hooks.codingOrder, (std::vector<int32_t>{0, 4, 1, 2, 3, 6, 5, 7}));
    } else {
      // With leading B frames the IDR goes first and the run follows it. Numbers count from the
      // IDR, so they turn negative: 6 - 7 = -1 and 5 - 7 = -2.
      EXPECT_EQ(o.hooks.codingOrder, (std::vector<int32_t>{0, 4, 1, 2, 3, 7, 5, 6}));
      EXPECT_EQ(o.Frame(6).relativeNumber, -1);
      EXPECT_EQ(o.Frame(5).relativeNumber, -2);
    }
  }
}

TEST(FrameOrdering, EndOfInputTurnsTheNewestParkedFrameIntoAnAnchor) {
  Ordering o(Gop(30, 3));
  o.PutMany(3);
  // Frames 1 and 2 are parked with no anchor behind them. The close makes 2 a P, so it is coded
  // ahead of 1.
  o.ordering.CloseBRun(true);
  EXPECT_EQ(o.hooks.codingOrder, (std::vector<int32_t>{0, 2, 1}));
  EXPECT_EQ(o.Frame(2).type, kFrameP);
  EXPECT_TRUE(o.Frame(2).closesRun);
  EXPECT_EQ(o.Frame(1).relativeNumber, 1);
}

TEST(FrameOrdering, IdrPeriodAndRequests) {
  auto config = Gop(4, 0);
  config.idrPeriod = 3;
  Ordering o(config);
  o.PutMany(17);
  std::vector<bool> idrs;
  for (int d : {0, 4, 8, 12, 16}) idrs.push_back(o.Frame(d).idr);
  EXPECT_EQ(idrs, (std::vector<bool>{true, false, false, true, false}));

  Ordering r(Gop(30, 2));
  r.PutMany(2);
  // At distance 2 this frame would still be parked as a B; the forced hint overrides that.
  FrameOrder& requested = r.Put(kTypeHintIdrForced);
  EXPECT_EQ(requested.type, kFrameI);
  EXPECT_TRUE(requested.idr);
  EXPECT_EQ(requested.kind, kKindIdr);
}

TEST(FrameOrdering, SceneCutAfterTheMinimumPeriodIsAnIntraPicture) {
  auto config = Gop(100, 0);
  config.sceneDetection = true;
  config.minIntraPeriod = 5;
  Ordering o(config);
  o.PutMany(3);
  EXPECT_EQ(o.Put(kTypeHintSceneCut).type, kFrameP);  // too close to the GOP start
  o.PutMany(3);
  EXPECT_EQ(o.Put(kTypeHintSceneCut).type, kFrameI);
  FrameOrder& nearChapter = o.frames.emplace_back();
  nearChapter.displayNumber = o.next++;
  nearChapter.typeHint = kTypeHintSceneCut;
  nearChapter.chapterNear = true;
  for (int i = 0; i < 6; ++i) o.Put();
  nearChapter.displayNumber = o.next++;
  o.ordering.Place(nearChapter);
  EXPECT_EQ(nearChapter.type, kFrameP);
}

TEST(FrameOrdering, PulldownStructuresAndDurations) {
  auto config = Gop(30, 0);
  config.pulldownMode = 1;
  config.topFieldFirst = true;
  Ordering o(config);
  o.PutMany(5);
  std::vector<uint32_t> structures;
  std::vector<int32_t> durations;
  for (int d = 0; d < 5; ++d) {
    structures.push_back(o.Frame(d).pictureStructure);
    durations.push_back(o.Frame(d).duration);
  }
  EXPECT_EQ(structures, (std::vector<uint32_t>{3, 5, 4, 6, 3}));
  // Four frames last 2 + 3 + 2 + 3 = 10, as long as five frames of 2, and the cycle starts again
  // at the fifth.
  EXPECT_EQ(durations, (std::vector<int32_t>{2, 3, 2, 3, 2}));
}

TEST(FrameOrdering, OutputDelayCoversTheReordering) {
  struct Case {
    int bFrames;
    bool pyramid, referenceB;
    int pulldown, delay;
  };
  // Delays are in fields, two to a frame. In the order 0 3 1 2 frame 1 is coded at index 2, one
  // frame late, hence 2; in the pyramid order 0 4 2 1 3 it is at index 3, two frames late, hence
  // 4.
  for (Case c : {Case{0, false, false, 0, 0}, Case{2, false, false, 0, 2}, Case{3, true, false, 0, 4},
                 Case{5, true, false, 0, 6}, Case{3, false, true, 0, 4}, Case{2, false, false, 1, 3},
                 Case{2, false, false, 7, 4}}) {
    auto config = Gop(30, c.bFrames);
    config.pyramid = c.pyramid;
    config.referenceB = c.referenceB;
    config.pulldownMode = c.pulldown;
    RecordingHooks hooks;
    FrameOrdering ordering(config, hooks);
    EXPECT_EQ(ordering.InitialOutputDelay(), c.delay) << c.bFrames << " " << c.pulldown;
  }
}

// Every frame leaves no earlier than it arrived: presentation delay plus coding time covers the input
// time, and a negative delay is folded into the time since the IDR.
TEST(FrameOrdering, TimeStampsInFields) {
  Ordering o(Gop(30, 2));
  // Seven frames end on the anchor 6, so no run is left parked and all of them have their stamps.
  o.PutMany(7);
  for (int d = 0; d < 7; ++d) {
    const FrameOrder& f = o.Frame(d);
    EXPECT_GE(f.presentationDelay, 0);
    EXPECT_EQ(f.codingTime, 2 * f.codingIndex);
  }
  // Frame 3 is coded second, so this is one frame of two fields, not the 6 of its display place.
  EXPECT_EQ(o.Frame(3).timeSinceIdr, 2);
}

TEST(FrameOrdering, ReferenceListCapacity) {
  auto config = Gop(30, 5);
  EXPECT_EQ(LookaheadRefList::Capacity(config), 2);
  config.pyramid = true;
  EXPECT_EQ(LookaheadRefList::Capacity(config), 4);
  config.pyramid = false;
  config.referenceB = true;
  config.bFrames = 7;
  EXPECT_EQ(LookaheadRefList::Capacity(config), 4);
}

}  // namespace
}  // namespace tvh::__lib_inque__
