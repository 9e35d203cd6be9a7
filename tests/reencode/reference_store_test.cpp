/*
 * Checks in what order a reference picture store lists its pictures for P and B slices, and which
 * pictures marking keeps. Each test fills a store by marking pictures one after another, then
 * builds lists for a current picture and compares their picture order counts. Both steps first
 * load the current picture's structure, frame number and counts into the store, so the calls
 * depend on order and later marks act on what earlier ones left.
 */
#include "reencode/bitstream/reference_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace tvh::reencode {
namespace {

// Stand-ins for pool pictures: only their addresses matter to the store.
char poolBytes[32];
// Index must be 0 to 31 to stay inside the pool. The result serves for comparison only and must
// not be dereferenced.
DecodedPicture* Picture(int index) {
  return reinterpret_cast<DecodedPicture*>(&poolBytes[index]);
}

// Owns the raw store for one test scope. Don't copy it: both copies would destroy the same
// pointer.
struct Store {
  ReferencePictureStore* store;
  Store(int maxRefFrames, uint32_t maxFrameNum, int mbaff = 0)
      : store(CreateReferencePictureStore(std::malloc, maxRefFrames, maxFrameNum, mbaff)) {}
  // free has to stay paired with the malloc given at creation.
  ~Store() { DestroyReferencePictureStore(store, std::free); }
  // Codes and marks one reference frame (or field) of pool index `index`.
  int Add(int index, uint32_t frameNum, int32_t top, int32_t bottom, uint32_t structure = kFramePicture,
          bool idr = false, const MarkingCommand* commands = nullptr, bool longTerm = false) {
    // Must come before marking, whose arguments carry no frame number or order counts.
    SetReferenceStoreParams(store, structure, frameNum, top, bottom);
    return MarkReferencePictures(store, true, idr, longTerm, commands, Picture(index),
                                 static_cast<uint8_t>(index));
  }
  // l0 and l1 cap the list lengths; fewer references give shorter lists. Only list 0 can be
  // modified here. The default currentIndex 20 keeps the current picture distinct from the
  // references, which use 0 to 2.
  RefLists Lists(int kind, uint32_t frameNum, int32_t top, int32_t bottom, int l0 = 16, int l1 = 16,
                 const ListModification* m0 = nullptr, uint32_t structure = kFramePicture,
                 int currentIndex = 20) {
    SetReferenceStoreParams(store, structure, frameNum, top, bottom);
    RefLists lists;
    BuildRefPicLists(store, kind, l0, m0, l1, nullptr, &lists, Picture(currentIndex),
                     static_cast<uint8_t>(currentIndex));
    return lists;
  }
};

// Reads exactly counts[block] entries, so comparing the result also checks the list's length.
std::vector<int> Pocs(const RefLists& lists, int block) {
  std::vector<int> pocs;
  for (uint32_t i = 0; i < lists.counts[block]; ++i) pocs.push_back(lists.entries[block][i].poc);
  return pocs;
}

TEST(ReferenceStore, PListsByDescendingPictureNumber) {
  Store s(4, 16);
  s.Add(0, 5, 10, 10);
  s.Add(1, 6, 12, 12);
  s.Add(2, 7, 14, 14);
  EXPECT_EQ(Pocs(s.Lists(kSliceP, 8, 16, 16), 0), (std::vector<int>{14, 12, 10}));

  // Frame numbers wrap at 16. With current frame 1, frames 14 and 15 count as -2 and -1, so frame
  // 0 is the nearest and comes first.
  Store wrap(4, 16);
  wrap.Add(0, 14, 28, 28);
  wrap.Add(1, 15, 30, 30);
  wrap.Add(2, 0, 32, 32);
  EXPECT_EQ(Pocs(wrap.Lists(kSliceP, 1, 34, 34), 0), (std::vector<int>{32, 30, 28}));
}

TEST(ReferenceStore, BListsAroundTheCurrentCount) {
  Store s(4, 16);
  s.Add(0, 0, 0, 0);
  s.Add(1, 1, 16, 16);
  s.Add(2, 2, 4, 4);
  // List 0 takes counts below 8 in descending order, then those above; list 1 starts with those
  // above.
  RefLists lists = s.Lists(kSliceB, 3, 8, 8);
  EXPECT_EQ(Pocs(lists, 0), (std::vector<int>{4, 0, 16}));
  EXPECT_EQ(Pocs(lists, 1), (std::vector<int>{16, 4, 0}));

  Store before(4, 16);
  before.Add(0, 0, 0, 0);
  before.Add(1, 1, 4, 4);
  lists = before.Lists(kSliceB, 2, 8, 8);
  EXPECT_EQ(Pocs(lists, 0), (std::vector<int>{4, 0}));
  EXPECT_EQ(Pocs(lists, 1), (std::vector<int>{0, 4}));  // identical lists: the first two swap
}

TEST(ReferenceStore, ModificationShiftsTheList) {
  Store s(4, 16);
  s.Add(0, 5, 10, 10);
  s.Add(1, 6, 12, 12);
  s.Add(2, 7, 14, 14);
  // Picture number 5 (CurrPicNum 8 − 3) to index 0; the others move down, none is overwritten.
  const ListModification commands[] = {{0, 2}, {3, 0}};
  EXPECT_EQ(Pocs(s.Lists(kSliceP, 8, 16, 16, 3, 0, commands), 0), (std::vector<int>{10, 14, 12}));
  // Then picture number 7 (5 + 2) to index 1.
  const ListModification two[] = {{0, 2}, {1, 1}, {3, 0}};
  EXPECT_EQ(Pocs(s.Lists(kSliceP, 8, 16, 16, 3, 0, two), 0), (std::vector<int>{10, 14, 12}));
  const ListModification previous[] = {{0, 0}, {3, 0}};  // CurrPicNum − 1 is already first
  // With a cap of 2, the oldest picture, count 10, drops off the end.
  EXPECT_EQ(Pocs(s.Lists(kSliceP, 8, 16, 16, 2, 0, previous), 0), (std::vector<int>{14, 12}));
}

TEST(ReferenceStore, FieldsAlternateParityAndTheSecondFieldDoesNotSlideTheWindow) {
  Store s(2, 16);
  s.Add(0, 0, 0, 1);
  s.Add(1, 1, 4, 5);
  // Top field of frame 2: the window is full, the oldest frame goes.
  s.Add(2, 2, 8, 8, kTopField);
  // Current index 2 is the frame whose top field was just marked, so that field can serve as a
  // reference for its own second field.
  RefLists lists = s.Lists(kSliceP, 2, 9, 9, 16, 0, nullptr, kBottomField, 2);
  // Bottom field: same parity first (frame 1's bottom), then the opposite (its own top field), alternating.
  EXPECT_EQ(Pocs(lists, 0), (std::vector<int>{5, 8, 4}));
  EXPECT_EQ(lists.entries[0][1].picture, Picture(2));
  // A bottom field referring to a top field gets +2; same-parity references need no offset.
  EXPECT_EQ(lists.entries[0][1].chromaOffset, 2);
  EXPECT_EQ(lists.entries[0][0].picNum, 2 * 1 + 1);
  // Marking the second field releases nothing: frame 1 stays.
  s.Add(2, 2, 8, 9, kBottomField);
  EXPECT_EQ(Pocs(s.Lists(kSliceP, 3, 12, 12), 0), (std::vector<int>{8, 4}));
}

TEST(ReferenceStore, MarkingOperations) {
  Store s(1, 16);
  s.Add(0, 0, 0, 0, kFramePicture, true);
  s.Add(1, 1, 2, 2);                                                        // window of one: replaces the IDR
  EXPECT_EQ(Pocs(s.Lists(kSliceP, 2, 4, 4), 0), (std::vector<int>{2, 2}));  // one entry, repeated

  Store lt(4, 16);
  lt.Add(0, 0, 0, 0, kFramePicture, true, nullptr, true);  // IDR kept as long-term index 0
  EXPECT_EQ(lt.store->longTermCount, 1);
  lt.Add(1, 1, 2, 2);
  // Operation 2 releases long-term picture 0, and operation 0 ends the commands. Frames 1 and 2
  // remain as short-term.
  const MarkingCommand release[] = {{2, 0, 0}, {0, 0, 0}};
  lt.Add(2, 2, 4, 4, kFramePicture, false, release);
  EXPECT_EQ(lt.store->longTermCount, 0);
  EXPECT_EQ(lt.store->shortTermCount, 2);

  Store reset(4, 16);
  reset.Add(0, 0, 0, 0, kFramePicture, true);
  // Operation 5 drops all earlier references and restarts numbering at the current picture: its
  // counts 10 and 11 lose their minimum, 10, and become 0 and 1.
  const MarkingCommand all[] = {{5, 0, 0}, {0, 0, 0}};
  EXPECT_EQ(reset.Add(1, 3, 10, 11, kFramePicture, false, all), 1);
  EXPECT_EQ(reset.store->topPoc, 0);
  EXPECT_EQ(reset.store->bottomPoc, 1);
  EXPECT_EQ(reset.store->frameNum, 0u);
  EXPECT_EQ(reset.store->shortTermCount, 1);

  Store convert(4, 16);
  convert.Add(0, 0, 0, 0, kFramePicture, true);
  convert.Add(1, 1, 2, 2);
  // Differences are again stored minus one: from frame 2, a value of 1 reaches frame 0 and a value
  // of 0 reaches frame 1.
  const MarkingCommand toLong[] = {
      {3, 1, 2}, {1, 0, 1}, {0, 0, 0}};  // frame 0 to long-term 1, frame 1 released
  convert.Add(2, 2, 4, 4, kFramePicture, false, toLong);
  RefLists lists = convert.Lists(kSliceP, 3, 6, 6);
  EXPECT_EQ(Pocs(lists, 0), (std::vector<int>{4, 0}));
  EXPECT_TRUE(lists.entries[0][1].longTerm);
  // Long-term numbers are offset by the maximum frame number, 16, which keeps them apart from
  // short-term ones. Long-term entries follow the short-term ones.
  EXPECT_EQ(lists.entries[0][1].picNum, 16 + 1);
}

TEST(ReferenceStore, MbaffFieldListsOfEachParity) {
  Store s(4, 16, 1);
  s.Add(0, 0, 0, 1);
  s.Add(1, 1, 4, 5);
  const RefLists lists = s.Lists(kSliceP, 2, 8, 9);
  // Block 0 holds the frame list; blocks 2 and 4 hold list 0 split into fields, each frame giving
  // its same-parity field first.
  EXPECT_EQ(Pocs(lists, 0), (std::vector<int>{4, 0}));
  EXPECT_EQ(Pocs(lists, 2), (std::vector<int>{4, 5, 0, 1}));  // top-field macroblocks
  EXPECT_EQ(Pocs(lists, 4), (std::vector<int>{5, 4, 1, 0}));  // bottom-field macroblocks
  EXPECT_EQ(lists.entries[2][1].chromaOffset, -2);
  EXPECT_EQ(lists.entries[4][1].chromaOffset, 2);
  EXPECT_EQ(lists.entries[4][0].refPicId, 2 * 1 + 1);
}

}  // namespace
}  // namespace tvh::reencode
