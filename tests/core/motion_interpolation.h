// The standard's luma sample interpolation (8.4.2.2.1), sample by sample, for the motion tests.
#pragma once

#include <algorithm>

namespace tvh {

// Luma sample at quarter-sample position (4 x + fx, 4 y + fy) of a plane (clause 8.4.2.2.1).
template <typename Sample>
int LumaAt(const Sample* o, int stride, int x, int y, int fx, int fy, int maxValue) {
  // There is no bounds check: a filtered axis reads from 2 samples before the position to 3 after,
  // so the plane needs that margin.
  const auto s = [&](int i, int j) { return int{o[j * stride + i]}; };
  const auto clip = [&](int v) { return std::clamp(v, 0, maxValue); };
  // The weights sum to 32; the result stays unrounded and unclipped because j filters it again.
  const auto tapH = [&](int i, int j) {
    return s(i - 2, j) - 5 * s(i - 1, j) + 20 * s(i, j) + 20 * s(i + 1, j) - 5 * s(i + 2, j) + s(i + 3, j);
  };
  const auto tapV = [&](int i, int j) {
    return s(i, j - 2) - 5 * s(i, j - 1) + 20 * s(i, j) + 20 * s(i, j + 1) - 5 * s(i, j + 2) + s(i, j + 3);
  };
  // The negative taps can overshoot the sample range, hence the clip.
  const auto b = [&](int i, int j) { return clip((tapH(i, j) + 16) >> 5); };
  const auto h = [&](int i, int j) { return clip((tapV(i, j) + 16) >> 5); };
  // Filtering six unrounded row sums gives a gain of 32 * 32 = 1024: a flat 100 makes 102400, and
  // (102400 + 512) >> 10 is 100 again.
  const auto j = [&](int i, int jj) {
    const int j1 = tapH(i, jj - 2) - 5 * tapH(i, jj - 1) + 20 * tapH(i, jj) + 20 * tapH(i, jj + 1) -
                   5 * tapH(i, jj + 2) + tapH(i, jj + 3);
    return clip((j1 + 512) >> 10);
  };
  const auto avg = [](int p, int q) { return (p + q + 1) >> 1; };
  const int G = s(x, y);
  // Row first: fx 3 with fy 1 selects case 7.
  switch (fy * 4 + fx) {
    case 0:
      return G;
    case 1:
      return avg(G, b(x, y));
    case 2:
      return b(x, y);
    case 3:
      // At fx 3 the nearer full sample is the right one.
      return avg(s(x + 1, y), b(x, y));
    case 4:
      return avg(G, h(x, y));
    case 5:
      return avg(b(x, y), h(x, y));
    case 6:
      return avg(b(x, y), j(x, y));
    case 7:
      return avg(b(x, y), h(x + 1, y));
    case 8:
      return h(x, y);
    case 9:
      return avg(h(x, y), j(x, y));
    case 10:
      return j(x, y);
    case 11:
      return avg(j(x, y), h(x + 1, y));
    case 12:
      return avg(s(x, y + 1), h(x, y));
    case 13:
      return avg(h(x, y), b(x, y + 1));
    case 14:
      return avg(j(x, y), b(x, y + 1));
    // Case 15, provided fx and fy are both 0 to 3.
    default:
      return avg(h(x + 1, y), b(x, y + 1));
  }
}

}  // namespace tvh
