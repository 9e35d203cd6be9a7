// The row driver: pictures deblocked by rows in parallel equal the same pictures deblocked macroblock
// by macroblock in address order, for slices that start inside rows, MBAFF frames and any worker count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/deblock/row_driver.h"
#include "deblock_picture_fixture.h"
#include "platform/fork_join.h"
#include "platform/thread_pool.h"

namespace tvh::deblock {
namespace {

using testing::DeblockInAddressOrder;
using testing::PictureSpec;
using testing::TestPicture;

// The pointer refers to one word per thread that each call overwrites, so a second call on the
// same thread also changes what an earlier result points to. Use the result before calling again.
const CpuFeatures* Cpu(uint32_t flags) {
  static thread_local CpuFeatures word;
  word = {flags, 1};
  return &word;
}

// Builds its own picture from the layout, as ByRows does, so neither path sees samples the other
// has filtered. The two results can match only if equal layouts give equal pictures.
std::vector<std::vector<uint16_t>> InAddressOrder(const PictureSpec& layout, const DeblockKernels& kernels) {
  TestPicture picture(layout);
  const DeblockPictureDesc d = picture.Describe(&kernels);
  std::vector<DeblockMbEdges> edges;
  DeblockInAddressOrder(d, edges);
  return {picture.Result(0), picture.Result(1), picture.Result(2)};
}

// The caller owns the deblocker and passes the same one for every picture, so anything left over
// from one picture would show up as a mismatch in a later one.
std::vector<std::vector<uint16_t>> ByRows(const PictureSpec& layout, const DeblockKernels& kernels,
                                          PictureDeblocker& deblocker, ForkJoin* forkJoin, int lanes) {
  TestPicture picture(layout);
  const DeblockPictureDesc d = picture.Describe(&kernels);
  deblocker.DeblockPictureRows(d, forkJoin, lanes);
  return {picture.Result(0), picture.Result(1), picture.Result(2)};
}

TEST(DeblockRowDriver, ParallelRowsEqualAddressOrder) {
  const CExtAllacator alloc(&malloc, &free);
  SharedThreadPool pool(&malloc, &free, 0, 4, 4);
  ASSERT_EQ(pool.TakeError(), 0);
  // The pool is declared first because this object holds its address; locals are destroyed in
  // reverse order, so the pool outlives it.
  ForkJoin forkJoin(alloc, &pool, 8);
  ASSERT_EQ(forkJoin.TakeError(), 0);
  PictureDeblocker deblocker;
  // Sized for the largest layout below: 12 x 10 macroblocks, 10 rows and 8 lanes.
  ASSERT_TRUE(deblocker.Init(alloc, 12 * 10, 10, 8));
  DeblockKernels kernels;
  InitDeblockKernels(kernels, Cpu(CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3));
  uint32_t seed = 100;
  for (int structure = 0; structure < 3; ++structure) {
    for (int format : {1, 2}) {
      for (int slices : {1, 3, 7}) {
        PictureSpec layout;
        layout.widthMbs = 12;
        layout.heightMbs = structure == 1 ? 5 : 10;
        layout.fieldPicture = structure == 1;
        layout.mbaff = structure == 2;
        layout.chromaFormatIdc = format;
        // Depth and slice type come from the seed before it is incremented below: seed 100 gives
        // 10 bits and type 1, seed 101 gives 8 bits and type 2.
        layout.bitDepth = seed % 2 ? 8 : 10;
        layout.sliceType = static_cast<int>(seed % 3);
        layout.slices = slices;
        layout.idc = slices == 3 ? 2 : 0;
        layout.seed = seed++;
        const auto expected = InAddressOrder(layout, kernels);
        for (int lanes : {1, 2, 8}) {
          // Thread timing can differ between runs, so parallel cases run three times; a single
          // lane runs once, without a ForkJoin.
          for (int repeat = 0; repeat < (lanes > 1 ? 3 : 1); ++repeat) {
            const auto rows = ByRows(layout, kernels, deblocker, lanes > 1 ? &forkJoin : nullptr, lanes);
            for (int c = 0; c < 3; ++c) {
              ASSERT_EQ(rows[c], expected[c])
                  << "seed " << layout.seed << " lanes " << lanes << " component " << c;
            }
          }
        }
      }
    }
  }
}

TEST(DeblockRowDriver, DecidesWhichPicturesAreFiltered) {
  // A first argument of 1 wins over all three flags. With 0 or 2, one set flag is enough.
  EXPECT_FALSE(PictureNeedsDeblocking(1, true, true, true));
  EXPECT_TRUE(PictureNeedsDeblocking(0, true, false, false));
  EXPECT_TRUE(PictureNeedsDeblocking(2, false, true, false));
  EXPECT_TRUE(PictureNeedsDeblocking(0, false, false, true));  // a reconstructed preview is filtered
  EXPECT_FALSE(PictureNeedsDeblocking(0, false, false, false));

  // The launcher filters only what needs it and pads every picture.
  PictureSpec layout;
  layout.sliceType = 2;
  const CExtAllacator alloc(&malloc, &free);
  PictureDeblocker deblocker;
  ASSERT_TRUE(deblocker.Init(alloc, 16, 4, 1));
  DeblockKernels kernels;
  InitDeblockKernels(kernels, Cpu(0));
  for (const bool reference : {false, true}) {
    TestPicture picture(layout);
    const DeblockPictureDesc d = picture.Describe(&kernels);
    int pads = 0;
    DeblockRequest request;
    request.reference = reference;
    DeblockAndPad(
        deblocker, d, request, nullptr, 1, [](void* count) { ++*static_cast<int*>(count); }, &pads);
    EXPECT_EQ(pads, 1);
    // The filter must change component 0 for the reference picture and leave it untouched
    // otherwise, so the layout needs edges that filtering really alters.
    EXPECT_EQ(picture.Result(0) != picture.plane(0), reference);
  }
}

}  // namespace
}  // namespace tvh::deblock
