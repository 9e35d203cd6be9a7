// Whole pictures through the macroblock filters: every kernel set gives the reference samples, in
// frames, fields and MBAFF frames, 4:2:0, 4:2:2 and 4:4:4, 8 and 10 bits; and the thresholds decide.
#include <gtest/gtest.h>

#include <vector>

#include "deblock_picture_fixture.h"

namespace tvh::deblock {
namespace {

using testing::DeblockInAddressOrder;
using testing::PictureSpec;
using testing::TestPicture;

const CpuFeatures* Cpu(uint32_t flags) {
  static thread_local CpuFeatures word;
  word = {flags, 1};
  return &word;
}

struct Filtered {
  std::vector<uint16_t> planes[3];
  size_t changed = 0;
};

Filtered Deblock(const PictureSpec& layout, uint32_t cpuFlags) {
  TestPicture picture(layout);
  DeblockKernels kernels;
  InitDeblockKernels(kernels, Cpu(cpuFlags));
  const DeblockPictureDesc d = picture.Describe(&kernels);
  std::vector<DeblockMbEdges> edges;
  DeblockInAddressOrder(d, edges);
  Filtered f;
  for (int c = 0; c < 3; ++c) {
    f.planes[c] = picture.Result(c);
    for (size_t i = 0; i < f.planes[c].size(); ++i) f.changed += f.planes[c][i] != picture.plane(c)[i];
  }
  return f;
}

std::vector<PictureSpec> Layouts() {
  std::vector<PictureSpec> layouts;
  uint32_t seed = 1;
  for (int format : {1, 2, 3}) {
    for (int depth : {8, 10}) {
      for (int structure = 0; structure < 3; ++structure) {  // frame, field picture, MBAFF
        for (int sliceType : {0, 1, 2}) {
          PictureSpec s;
          s.widthMbs = 5;
          s.heightMbs = 4;
          s.chromaFormatIdc = format;
          s.bitDepth = depth;
          s.fieldPicture = structure == 1;
          s.mbaff = structure == 2;
          s.sliceType = sliceType;
          s.slices = 1 + static_cast<int>(seed % 3);
          s.idc = static_cast<int>(seed % 4 == 3 ? 2 : 0);
          s.filterOffset = static_cast<int>(seed % 5) * 2 - 2;
          s.seed = seed++;
          layouts.push_back(s);
        }
      }
    }
  }
  return layouts;
}

TEST(DeblockMacroblockFilters, EveryKernelSetGivesTheReferencePicture) {
  const uint32_t sets[] = {CPU_MMXEXT | CPU_SSE2, CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3,
                           CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_AVX, CPU_SSSE3};
  const bool haveAvx = __builtin_cpu_supports("avx");
  for (const PictureSpec& layout : Layouts()) {
    const Filtered reference = Deblock(layout, 0);
    // Not a vacuous comparison: the filter changes a fair share of samples.
    EXPECT_GT(reference.changed, 200u) << "seed " << layout.seed;
    for (uint32_t set : sets) {
      if ((set & CPU_AVX) && !haveAvx) continue;
      const Filtered vector = Deblock(layout, set);
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(vector.planes[c], reference.planes[c])
            << "seed " << layout.seed << " component " << c << " cpu " << std::hex << set;
      }
    }
  }
}

TEST(DeblockMacroblockFilters, ThresholdsAndDisabledSlices) {
  PictureSpec layout;
  layout.sliceType = 2;  // every edge has bS 3 or 4
  // All QPs well below 16 - 12: nothing is filtered whatever the strengths.
  {
    TestPicture picture(layout);
    for (MacroblockInfo& m : picture.mbs()) m.qpPred = 3;
    DeblockKernels kernels;
    InitDeblockKernels(kernels, Cpu(0));
    const DeblockPictureDesc d = picture.Describe(&kernels);
    std::vector<DeblockMbEdges> edges;
    DeblockInAddressOrder(d, edges);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(picture.Result(c), picture.plane(c));
  }
  // disable_deblocking_filter_idc 1: the picture stays as it was.
  {
    layout.idc = 1;
    const Filtered f = Deblock(layout, 0);
    EXPECT_EQ(f.changed, 0u);
  }
}

}  // namespace
}  // namespace tvh::deblock
