// The vector body of the half-sample row kernels, over the register wrappers of the block-metric
// kernels; each instruction-set file instantiates it for its widest register.
#pragma once

#include "dispatch/simd/mc_body.h"
#include "dispatch/simd/vec.h"

namespace tvh::halfsample {
namespace {

using dispatch::simd::CentreReduce8;
using dispatch::simd::SixTap8;

// One strip of V::kLanes columns down the band. The horizontal sums (plus 16) of the lines the centre
// filter reaches and the widened source lines the vertical filter reaches are kept in rings of eight, so
// each line is loaded and filtered once per strip.
template <class V>
void Strip(const uint8_t* column, uint8_t* const planes[3], ptrdiff_t pitch, ptrdiff_t offset,
           int32_t firstLine, int32_t endLine) {
  using T = typename V::T;
  T sums[8], lines[8];
  const auto fill = [&](int32_t y) {
    const uint8_t* s = column + y * pitch;
    const T centre = V::Load(s);
    lines[y & 7] = centre;
    const T a = V::Add(V::Load(s - 2), V::Load(s + 3));
    const T b = V::Add(V::Load(s - 1), V::Load(s + 2));
    const T c = V::Add(centre, V::Load(s + 1));
    sums[y & 7] = V::Add(SixTap8<V>(a, b, c), V::Set16(16));
  };
  for (int32_t y = firstLine - 2; y < firstLine + 3; ++y) fill(y);
  const T sixteen = V::Set16(16);
  for (int32_t y = firstLine; y < endLine; ++y) {
    fill(y + 3);
    const auto line = [&](int32_t k) { return lines[(y + k) & 7]; };
    const auto sum = [&](int32_t k) { return sums[(y + k) & 7]; };
    const ptrdiff_t at = y * pitch + offset;
    // The stores saturate to 0..255, which is the clipping of each plane.
    V::Store(planes[0] + at, V::Srai(sum(0), 5));
    const T vertical =
        SixTap8<V>(V::Add(line(-2), line(3)), V::Add(line(-1), line(2)), V::Add(line(0), line(1)));
    V::Store(planes[1] + at, V::Srai(V::Add(vertical, sixteen), 5));
    V::Store(planes[2] + at, CentreReduce8<V>(sum(-2), sum(-1), sum(0), sum(1), sum(2), sum(3)));
  }
}

template <class V>
void Rows(const uint8_t* luma, uint8_t* const planes[3], ptrdiff_t pitch, int32_t firstColumn, int32_t width,
          int32_t firstLine, int32_t endLine) {
  for (int32_t x = firstColumn; x < firstColumn + width; x += V::kLanes) {
    Strip<V>(luma + x, planes, pitch, x, firstLine, endLine);
  }
}

}  // namespace
}  // namespace tvh::halfsample
