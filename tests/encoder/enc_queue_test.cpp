// The job queue's rules: the slice layout of the picture contexts (rows shared out evenly, or equal
// macroblock runs for the intra output formats) and the IDR counter of each output format.
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/enc_queue.h"

namespace tvh {
namespace {

struct LayoutCase {
  int32_t videoType;
  int32_t widthMbs;
  int32_t heightMbs;
  int32_t slices;
  std::vector<int32_t> rows;  // per slice; for the intra formats macroblocks
};

TEST(SliceLayout, RowsAreSharedOutAsTheRoundingAllows) {
  const LayoutCase cases[] = {
      {0, 10, 120, 8, {15, 15, 15, 15, 15, 15, 15, 15}},
      {0, 10, 120, 7, {17, 17, 17, 18, 17, 17, 17}},
      {0, 10, 5, 2, {2, 3}},          // x = 2.5: the odd-numbered slice takes the larger count
      {0, 10, 9, 4, {2, 2, 3, 2}},    // x = 2.25: the error passes 0.5 at the third slice
      {0, 10, 3, 5, {1, 1, 1}},       // no more slices than rows
      {0, 10, 4, 0, {4}},             // 0 means one slice
      {104, 10, 7, 4, {1, 2, 2, 2}},  // odd-numbered slices first, then the larger counts that remain
      {18, 10, 7, 3, {23, 23, 24}},   // intra formats: equal runs, the last takes the rest
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.videoType << ", " << c.heightMbs << " rows, " << c.slices
                                    << " slices");
    std::vector<int32_t> first, count;
    LayOutSlices(c.videoType, c.widthMbs, c.heightMbs, c.slices, &first, &count);
    ASSERT_EQ(count.size(), c.rows.size());
    const bool intra = c.videoType == 18;
    int32_t at = 0;
    for (size_t i = 0; i < count.size(); ++i) {
      EXPECT_EQ(first[i], at) << "slice " << i;
      EXPECT_EQ(count[i], intra ? c.rows[i] : c.rows[i] * c.widthMbs) << "slice " << i;
      at += count[i];
    }
    EXPECT_EQ(at, c.widthMbs * c.heightMbs);
  }
}

TEST(IdrCounter, CyclesForTheProfessionalFormatsAndCountsUpOtherwise) {
  const struct {
    int32_t videoType;
    std::vector<uint32_t> counters;
  } cases[] = {
      {18, {3, 4, 5, 3, 4, 5, 3}},
      {95, {3, 4, 5, 3}},
      {0, {0, 1, 2, 3, 4, 5, 6}},
      {106, {0, 1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    uint32_t counter = FirstIdrCounter(c.videoType);
    for (size_t i = 0; i < c.counters.size(); ++i) {
      counter = NextIdrCounter(c.videoType, counter);
      EXPECT_EQ(counter, c.counters[i]) << "type " << c.videoType << ", IDR picture " << i;
    }
  }
}

}  // namespace
}  // namespace tvh
