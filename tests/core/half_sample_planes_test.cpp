// The half-sample planes a reference frame keeps hold, everywhere the sub-sample search reads them, what
// the reference kernel computes for a block at that place.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/refs/half_sample_planes.h"
#include "platform/cpu_features.h"
#include "platform/fork_join.h"
#include "platform/thread_pool.h"

namespace tvh {
namespace {

constexpr int kPad = 32, kW = 80, kH = 48, kPitch = kW + 2 * kPad, kRows = kH + 2 * kPad;

// Whole (in bands over `forkJoin` when given), or with `tileRows` tile rows at a time, with the kernels of
// a CPU level.
template <typename Sample>
void CheckPlanes(int bitDepth, ForkJoin* forkJoin, int tileRows = 0, int cpuLevel = 0) {
  std::mt19937 rng(static_cast<uint32_t>(bitDepth));
  PlaneGeometry g;
  g.width = g.alignedWidth = kW;
  g.height = g.alignedHeight = kH;
  g.padding = kPad;
  g.pitch = kPitch;
  g.bufferSize = kPitch * kRows;
  std::vector<Sample> luma(static_cast<size_t>(g.bufferSize));
  for (Sample& s : luma) s = static_cast<Sample>(rng() % (1u << bitDepth));
  std::vector<Sample> halves[3];
  FrameStore store;
  PictureRecord frame;
  frame.structureFlags = kPictureFrame;
  frame.frameStore = &store;
  frame.lumaGeometry = &g;
  const ptrdiff_t origin = kPad * kPitch + kPad;
  for (int i = 0; i < 3; ++i) halves[i].assign(luma.size(), 0);
  if constexpr (sizeof(Sample) == 1) {
    store.luma8 = luma.data();
    frame.luma8 = luma.data() + origin;
    for (int i = 0; i < 3; ++i) store.halfSamples8[i] = halves[i].data();
  } else {
    store.luma16 = luma.data();
    frame.luma16 = luma.data() + origin;
    for (int i = 0; i < 3; ++i) store.halfSamples16[i] = halves[i].data();
  }
  CpuFeatures features;
  cpu_features_init(&features);
  cpu_features_detect(&features, ~0u);
  CSIMDDispatcher kernels8;
  CSIMDDispatcher_16bit kernels16;
  kernels8.Init(features, cpuLevel);
  kernels16.Init(features, cpuLevel, bitDepth);
  if (tileRows == 0) {
    MakeHalfSamplePlanes(&frame, kernels8, kernels16, forkJoin);
  } else {
    ASSERT_TRUE(AttachHalfSamplePlanes(&frame));
    const int count = HalfSampleTileRows(frame);
    for (int first = 0; first < count; first += tileRows)
      MakeHalfSampleTileRows(frame, kernels8, kernels16, first, std::min(first + tileRows, count));
  }

  // Every block the search may refine: its planes one sample up and left of it, as the kernel lays them out.
  const auto& reference = [&]() -> const auto& {
    if constexpr (sizeof(Sample) == 1)
      return ReferenceSIMDDispatcher();
    else
      return ReferenceSIMDDispatcher16();
  }
  ();
  std::vector<Sample> block(22 * 128);
  alignas(64) unsigned char scratch[dispatch::kHalfPelScratchBytes16];
  for (int y = 1 - kHalfSampleMarginRows; y + 16 <= kH + kHalfSampleMarginRows; y += 3) {
    for (int x = 1 - kHalfSampleMarginColumns; x + 16 <= kW + kHalfSampleMarginColumns; x += 5) {
      const Sample* at = luma.data() + origin + y * kPitch + x;
      reference.HalfPelPlanes(at, block.data(), scratch, 16, 16, kPitch);
      for (int r = -1; r < 16; ++r) {
        for (int c = -1; c < 16; ++c) {
          const ptrdiff_t p = origin + (y + r) * kPitch + x + c;
          for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(halves[i][static_cast<size_t>(p)], block[(3 + r) * 128 + 1 + c + 32 * (i + 1)])
                << "plane " << i << " at " << x + c << "," << y + r;
          }
        }
      }
    }
  }
  if constexpr (sizeof(Sample) == 1) {
    EXPECT_EQ(frame.halfSamples8[0], halves[0].data() + origin);
  } else {
    EXPECT_EQ(frame.halfSamples16[2], halves[2].data() + origin);
  }
}

// Alone, tile row by tile row as a frame's rows become final, and in bands over a pool's workers; the
// 8-bit planes with the plain, SSE2 and widest row kernels (CPU levels 1, 5 and 0).
TEST(HalfSamplePlanes, EqualTheBlockKernelWhereverTheSearchReads) {
  for (const int level : {0, 1, 5}) {
    SCOPED_TRACE(level);
    CheckPlanes<uint8_t>(8, nullptr, 0, level);
    CheckPlanes<uint8_t>(8, nullptr, 1, level);
    CheckPlanes<uint8_t>(8, nullptr, 3, level);
  }
  CheckPlanes<uint16_t>(10, nullptr);
  CheckPlanes<uint16_t>(10, nullptr, 2);
  SharedThreadPool pool(CExtAllacator(), 1, 3, 3);
  ForkJoin lanes(CExtAllacator(), &pool, 3);
  CheckPlanes<uint8_t>(8, &lanes);
  CheckPlanes<uint16_t>(10, &lanes);
}

}  // namespace
}  // namespace tvh
