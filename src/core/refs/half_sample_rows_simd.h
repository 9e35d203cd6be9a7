// The vector body of the half-sample row kernels, over the register wrappers of the block-metric
// kernels; each instruction-set file instantiates it for its widest register.
#pragma once

#include "dispatch/simd/mc_body.h"
#include "dispatch/simd/vec.h"

namespace tvh::halfsample {
namespace {

using dispatch::simd::SixTap8;

// The centre reduction of CentreReduce8 without its clip: the saturating byte store clips the same.
template <class V, typename T = typename V::T>
inline T CentreUnclipped8(T e0, T e1, T e2, T e3, T e4, T e5) {
  const T a = V::Add(e0, e5), b = V::Add(e1, e4), c = V::Add(e2, e3);
  const T y = V::SubSat(V::Srai(V::Sub(a, b), 2), V::Sub(b, c));
  return V::Srai(V::AddSat(V::Srai(y, 2), c), 6);
}

// One strip of V::kLanes columns down the band. The widened source lines y - 2 .. y + 3 that the
// vertical filter reads and their horizontal sums (plus 16) that the centre filter reads slide down in
// registers, so each line is loaded and filtered once per strip.
template <class V>
void Strip(const uint8_t* column, uint8_t* horizontal, uint8_t* vertical, uint8_t* centre, ptrdiff_t pitch,
           int32_t firstLine, int32_t endLine) {
  using T = typename V::T;
  const T sixteen = V::Set16(16);
  T line = V::Zero(), sum = V::Zero();
  const auto fetch = [&](const uint8_t* s) {
    line = V::Load(s);
    const T a = V::Add(V::Load(s - 2), V::Load(s + 3));
    const T b = V::Add(V::Load(s - 1), V::Load(s + 2));
    const T c = V::Add(line, V::Load(s + 1));
    sum = V::Add(SixTap8<V>(a, b, c), sixteen);
  };
  const uint8_t* s = column + (firstLine - 2) * pitch;
  fetch(s);
  T l0 = line, s0 = sum;
  fetch(s + pitch);
  T l1 = line, s1 = sum;
  fetch(s + 2 * pitch);
  T l2 = line, s2 = sum;
  fetch(s + 3 * pitch);
  T l3 = line, s3 = sum;
  fetch(s + 4 * pitch);
  T l4 = line, s4 = sum;
  s += 5 * pitch;
  ptrdiff_t at = firstLine * pitch;
  for (int32_t y = firstLine; y < endLine; ++y, s += pitch, at += pitch) {
    fetch(s);  // line y + 3
    // The stores saturate to 0..255, which is the clipping of each plane.
    V::Store(horizontal + at, V::Srai(s2, 5));
    const T taps = SixTap8<V>(V::Add(l0, line), V::Add(l1, l4), V::Add(l2, l3));
    V::Store(vertical + at, V::Srai(V::Add(taps, sixteen), 5));
    V::Store(centre + at, CentreUnclipped8<V>(s0, s1, s2, s3, s4, sum));
    l0 = l1, l1 = l2, l2 = l3, l3 = l4, l4 = line;
    s0 = s1, s1 = s2, s2 = s3, s3 = s4, s4 = sum;
  }
}

template <class V>
void Rows(const uint8_t* luma, uint8_t* const planes[3], ptrdiff_t pitch, int32_t firstColumn, int32_t width,
          int32_t firstLine, int32_t endLine) {
  uint8_t* const horizontal = planes[0];
  uint8_t* const vertical = planes[1];
  uint8_t* const centre = planes[2];
  for (int32_t x = firstColumn; x < firstColumn + width; x += V::kLanes) {
    Strip<V>(luma + x, horizontal + x, vertical + x, centre + x, pitch, firstLine, endLine);
  }
}

}  // namespace
}  // namespace tvh::halfsample
