// The decoded picture pool: its size from the reference count, reuse by picture order, second fields, and
// the sideways edge extension.
#include "reencode/picture/picture_pool.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tvh::reencode {
namespace {

PoolGeometry Geometry(int refs, uint32_t fourcc = kFourCcI420) {
  PoolGeometry g;
  g.fourcc = fourcc;
  g.width = 64;
  g.height = 32;
  g.maxNumRefFrames = static_cast<uint8_t>(refs);
  return g;
}

TEST(DecodedPicturePool, CountFollowsTheReferenceCount) {
  // Counts of 2n + 3 fit 4 references (11) and the single reference of the next test (5), but 0
  // references still give 5 and 16 give 34, so neither end follows that line.
  for (auto [refs, count] : {std::pair{4, 11}, std::pair{16, 34}, std::pair{0, 5}}) {
    DecodedPicturePool* pool = CreateDecodedPicturePool(std::malloc, Geometry(refs));
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->count, count);
    DestroyDecodedPicturePool(pool, std::free);
  }
  // A geometry without width yields no pool, so there is nothing to destroy here.
  PoolGeometry empty = Geometry(1);
  empty.width = 0;
  EXPECT_EQ(CreateDecodedPicturePool(std::malloc, empty), nullptr);
}

TEST(DecodedPicturePool, ReuseBySmallestCountAndSecondFields) {
  DecodedPicturePool* pool = CreateDecodedPicturePool(std::malloc, Geometry(1));
  ASSERT_EQ(pool->count, 5);
  // Entries come out in index order while unused ones remain. Setting flags marks each as taken,
  // and the counts fall from 10 to 6, so the last entry holds the smallest.
  for (int i = 0; i < 5; ++i) {
    DecodedPicture* p = AcquirePictureEntry(pool);
    EXPECT_EQ(p->index, i);
    p->flags = 1;
    p->poc = 10 - i;
    p->parity = 3;
  }
  DecodedPicture* reused = AcquirePictureEntry(pool);
  EXPECT_EQ(reused->index, 4);  // the smallest count
  EXPECT_EQ(reused->flags, 0);
  EXPECT_EQ(reused->parity, 0);
  reused->flags = 1;
  reused->parity = 1;
  reused->frameNum = 7;
  // Parity works as a bit mask: the entry holds field 1 of frame 7, so a search for field 2 of
  // frame 7 finds it. Field 1 is already there and frame 8 does not match, so both other searches
  // fail. The remaining entries have parity 3, both fields, and cannot take another.
  EXPECT_EQ(FindPictureEntry(pool, 2, 7), reused);
  EXPECT_EQ(FindPictureEntry(pool, 1, 7), nullptr);
  EXPECT_EQ(FindPictureEntry(pool, 2, 8), nullptr);
  DestroyDecodedPicturePool(pool, std::free);
}

TEST(DecodedPicturePool, EdgesAreWidenedSidewaysAndFieldViewsInterleave) {
  DecodedPicturePool* pool = CreateDecodedPicturePool(std::malloc, Geometry(1));
  DecodedPicture& p = pool->pictures[0];
  const ComponentRecord& luma = p.views[0].component[0];
  const ComponentRecord& cb = p.views[0].component[1];
  // The stride is in bytes while samples are 16 bits wide, so the row offset is added to a byte
  // pointer.
  auto row = [](const ComponentRecord& c, int y) {
    return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(c.samples) + y * c.strideBytes);
  };
  for (int y = 0; y <= luma.lastRow; ++y) {
    // Rows are 64 samples wide, so steps of 100 give every sample its own value, and an edge
    // copied from the wrong row or column shows up. The planes must be filled before the padding,
    // which copies their outer columns.
    for (int x = 0; x <= luma.lastColumn; ++x) row(luma, y)[x] = static_cast<uint16_t>(100 * y + x);
  }
  for (int y = 0; y <= cb.lastRow; ++y) {
    for (int x = 0; x <= cb.lastColumn; ++x) row(cb, y)[x] = static_cast<uint16_t>(7 + x);
  }
  PadLumaEdges(luma);
  PadChromaEdges(cb, pool->fourcc);
  for (int y = 0; y <= luma.lastRow; ++y) {
    // A negative index reaches into the margin left of the row, which the pool has to allocate
    // along with the picture.
    EXPECT_EQ(row(luma, y)[-20], row(luma, y)[0]);
    EXPECT_EQ(row(luma, y)[luma.lastColumn + 20], row(luma, y)[luma.lastColumn]);
  }
  EXPECT_EQ(row(cb, 3)[-8], 7);
  EXPECT_EQ(row(cb, 3)[cb.lastColumn + 8], 7 + cb.lastColumn);
  // View 2 is the bottom field: its row 0 is row 1 of the frame, and a last row of 31 becomes 31 /
  // 2 = 15, sixteen rows counted from 0.
  const ComponentRecord& bottom = p.views[2].component[0];
  EXPECT_EQ(bottom.lastRow, luma.lastRow / 2);
  EXPECT_EQ(bottom.samples[0], row(luma, 1)[0]);
  EXPECT_NE(luma.samplesB, luma.samples);
  DestroyDecodedPicturePool(pool, std::free);
}

}  // namespace
}  // namespace tvh::reencode
