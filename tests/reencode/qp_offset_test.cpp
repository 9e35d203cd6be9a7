// The QP offset of the next macroblock from the bits spent: the first row takes the base offset, the last
// row keeps it, an exhausted budget jumps to the maximum, and otherwise the offset follows the spending
// rate by steps of at most two, two lower after the end of a row in I slices, never below zero.
#include <gtest/gtest.h>

#include <memory>

#include "reencode/macroblock/slice_loop.h"

namespace tvh::reencode {
namespace {

struct OffsetCase {
  const char* name;
  int sliceType;
  uint32_t column;
  int mbCountBefore;
  uint32_t bitsSpent;  // a multiple of 8
  int offsetBefore;
  int expected;
};

TEST(QpOffset, FollowsTheSpendingRate) {
  const OffsetCase cases[] = {
      {"first row", kSliceP, 3, 4, 800, 5, 3},
      {"last row keeps the offset", kSliceP, 5, 55, 800, 5, 5},
      {"exhausted budget", kSliceP, 5, 20, 64000, 2, 8},
      {"on pace", kSliceP, 8, 29, 30000, 3, 3},
      {"spending fast", kSliceP, 8, 29, 45000, 3, 5},
      {"spending slowly", kSliceP, 8, 29, 10000, 3, 1},
      {"slightly fast", kSliceB, 8, 29, 31600, 3, 4},
      {"end of an I row", kSliceI, 9, 29, 30000, 3, 1},
      {"never below zero", kSliceI, 9, 29, 10000, 1, 0},
  };
  for (const OffsetCase& oc : cases) {
    std::unique_ptr<MacroblockCodingContext> c(new MacroblockCodingContext());
    BitstreamWriter writer;
    writer.position = oc.bitsSpent / 8;
    c->writer = &writer;
    c->widthMbs = 10;
    c->mbTotal = 60;
    c->bitTarget = 60000;
    c->bitStart = 0;
    c->qpOffsetBase = 3;
    c->qpOffsetMax = 8;
    c->mbCount = oc.mbCountBefore;
    c->qpOffset = oc.offsetBefore;
    c->qpOffsetSum = 100;
    MacroblockRecord record = {};
    record.posX8 = 8 * oc.column;
    EXPECT_EQ(AdaptQpOffset(c.get(), &record, oc.sliceType), oc.expected) << oc.name;
    EXPECT_EQ(c->qpOffset, oc.expected) << oc.name;
    EXPECT_EQ(c->qpOffsetSum, 100 + oc.expected) << oc.name;
    EXPECT_EQ(c->mbCount, oc.mbCountBefore + 1) << oc.name;
  }
}

}  // namespace
}  // namespace tvh::reencode
