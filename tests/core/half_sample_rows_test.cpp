// The row kernels of the half-sample planes: every variant the processor runs writes exactly what the
// plain kernel writes, for bands of any line count, from a luma buffer that ends at its last sample read.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/refs/half_sample_rows.h"
#include "dispatch/kernel_types.h"
#include "platform/cpu_features.h"

namespace tvh {
namespace {

struct Band {
  int32_t firstColumn, width, firstLine, endLine;
};

TEST(HalfSampleRows, EveryVariantEqualsThePlainKernel) {
  CpuFeatures features;
  cpu_features_init(&features);
  cpu_features_detect(&features, ~0u);
  struct Variant {
    const char* name;
    uint32_t needs;
    HalfSampleRows8Fn fn;
  };
  const Variant variants[] = {{"sse2", dispatch::kCpuSse2, &halfsample::Rows8_sse2},
                              {"avx2", dispatch::kCpuAvx2, &halfsample::Rows8_avx2}};
  // Line counts around the kernels' steps of five lines; bands that start in the margins as the frame's do.
  const Band bands[] = {{-16, 16, -8, -7}, {0, 32, 0, 4},    {-16, 48, -8, 8},
                        {0, 16, 1, 24},    {-16, 80, 0, 23}, {0, 64, -8, 13}};
  std::mt19937 rng(7);
  for (const Band& band : bands) {
    // The kernels read columns firstColumn - 2 .. firstColumn + width + 2 and lines firstLine - 2 ..
    // endLine + 2; the buffer ends just after the last of them.
    const int32_t pitch = band.width + 24;
    const size_t last = static_cast<size_t>(band.endLine - band.firstLine + 4) * pitch + band.width + 4;
    std::vector<uint8_t> luma(last + 1);
    // Runs of the extremes drive every filter to its clipping on both sides.
    for (uint8_t& s : luma) {
      const uint32_t r = rng() % 8;
      s = r == 0 ? 0 : r == 1 ? 255 : static_cast<uint8_t>(rng());
    }
    const ptrdiff_t origin = static_cast<ptrdiff_t>(2 - band.firstLine) * pitch + (2 - band.firstColumn);
    std::vector<uint8_t> expected[3], actual[3];
    uint8_t* expectedPlanes[3];
    for (int i = 0; i < 3; ++i) {
      expected[i].assign(luma.size(), 0x5a);
      expectedPlanes[i] = expected[i].data() + origin;
    }
    halfsample::Rows8_c(luma.data() + origin, expectedPlanes, pitch, band.firstColumn, band.width,
                        band.firstLine, band.endLine);
    for (const Variant& v : variants) {
      if (!cpu_features_has(&features, v.needs)) continue;
      SCOPED_TRACE(testing::Message() << v.name << " width " << band.width << " lines " << band.firstLine
                                      << ".." << band.endLine);
      uint8_t* planes[3];
      for (int i = 0; i < 3; ++i) {
        actual[i].assign(luma.size(), 0x5a);
        planes[i] = actual[i].data() + origin;
      }
      v.fn(luma.data() + origin, planes, pitch, band.firstColumn, band.width, band.firstLine, band.endLine);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(actual[i], expected[i]) << "plane " << i;
    }
  }
}

}  // namespace
}  // namespace tvh
