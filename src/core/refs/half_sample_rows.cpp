#include "core/refs/half_sample_rows.h"

#include <algorithm>

#include "dispatch/kernel_types.h"

namespace tvh {
namespace halfsample {
namespace {

// E - 5F + 20G + 20H - 5I + J over the six samples around the half position after s[0] along step.
inline int32_t SixTap(const uint8_t* s, ptrdiff_t step) {
  return s[-2 * step] + s[3 * step] - 5 * (s[-step] + s[2 * step]) + 20 * (s[0] + s[step]);
}

inline uint8_t Clip(int32_t v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

void Rows8_c(const uint8_t* luma, uint8_t* const planes[3], ptrdiff_t pitch, int32_t firstColumn,
             int32_t width, int32_t firstLine, int32_t endLine) {
  for (int32_t y = firstLine; y < endLine; ++y) {
    for (int32_t x = firstColumn; x < firstColumn + width; ++x) {
      const ptrdiff_t at = y * pitch + x;
      const uint8_t* s = luma + at;
      planes[0][at] = Clip((SixTap(s, 1) + 16) >> 5);
      planes[1][at] = Clip((SixTap(s, pitch) + 16) >> 5);
      // The vertical six-tap of the unrounded horizontal sums of lines y - 2 to y + 3.
      const int32_t centre = SixTap(s - 2 * pitch, 1) + SixTap(s + 3 * pitch, 1) -
                             5 * (SixTap(s - pitch, 1) + SixTap(s + 2 * pitch, 1)) +
                             20 * (SixTap(s, 1) + SixTap(s + pitch, 1));
      planes[2][at] = Clip((centre + 512) >> 10);
    }
  }
}

}  // namespace halfsample

HalfSampleRows8Fn SelectHalfSampleRows8(uint32_t cpuFeatures) {
  if ((cpuFeatures & dispatch::kCpuAvx2) != 0) return &halfsample::Rows8_avx2;
  if ((cpuFeatures & dispatch::kCpuSse2) != 0) return &halfsample::Rows8_sse2;
  return &halfsample::Rows8_c;
}

}  // namespace tvh
