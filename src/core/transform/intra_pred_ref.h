// Reference intra predictors, one body for both sample widths (clause 8.3 of the standard).
// `top[-1]` and `left[-1]` both hold the corner sample.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tvh::transform::ref {

// Halves round up: 1 and 2 give (1 + 2 + 1) >> 1 = 2. The sum is formed in int, so two large
// samples cannot wrap before the shift.
template <typename Sample>
inline Sample Avg2(int a, int b) {
  return static_cast<Sample>((a + b + 1) >> 1);
}
// The middle argument carries double weight, so callers must pass the centre sample second; the
// outer two may be swapped.
template <typename Sample>
inline Sample Avg3(int a, int b, int c) {
  return static_cast<Sample>((a + 2 * b + c + 2) >> 2);
}

template <int N, typename Sample>
void PredVertical(Sample* dst, const Sample* top, const Sample* left) {
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) dst[y * N + x] = top[x];
}

template <int N, typename Sample>
void PredHorizontal(Sample* dst, const Sample* top, const Sample* left) {
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) dst[y * N + x] = left[y];
}

// Both sides always: the caller passes one side twice when only one is available.
template <int N, typename Sample>
void PredDc(Sample* dst, const Sample* top, const Sample* left) {
  // Starting at N, half of the 2N samples added below, makes the final shift round to nearest.
  int sum = N;
  for (int i = 0; i < N; ++i) sum += top[i] + left[i];
  // log2(2N): 8, 16 or 32 samples for N of 4, 8 or 16.
  constexpr int kShift = N == 4 ? 3 : N == 8 ? 4 : 5;
  const Sample dc = static_cast<Sample>(sum >> kShift);
  for (int i = 0; i < N * N; ++i) dst[i] = dc;
}

// Reads top[0] to top[2N - 1] and nothing from left, so the samples above and to the right must be
// filled in before the call.
template <int N, typename Sample>
void PredDiagDownLeft(Sample* dst, const Sample* top, const Sample* left) {
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const int i = x + y;
      // The last pixel would need top[2N], one past the row, so top[2N - 1] is counted again
      // instead. With N = 4, i is 6 and the result is (top[6] + 3 * top[7] + 2) >> 2.
      dst[y * N + x] = (x == N - 1 && y == N - 1) ? static_cast<Sample>((top[i] + 3 * top[i + 1] + 2) >> 2)
                                                  : Avg3<Sample>(top[i], top[i + 1], top[i + 2]);
    }
}

template <int N, typename Sample>
void PredDiagDownRight(Sample* dst, const Sample* top, const Sample* left) {
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      Sample v;
      // One step off the diagonal the inputs are top[-1], top[0] and top[1], so the corner comes
      // in through index -1 without a case of its own.
      if (x > y)
        v = Avg3<Sample>(top[x - y - 2], top[x - y - 1], top[x - y]);
      else if (x < y)
        v = Avg3<Sample>(left[y - x - 2], left[y - x - 1], left[y - x]);
      else
        v = Avg3<Sample>(top[0], top[-1], left[0]);
      dst[y * N + x] = v;
    }
}

template <int N, typename Sample>
void PredVerticalRight(Sample* dst, const Sample* top, const Sample* left) {
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      // z chooses the source: zero or above stays on the top row, two taps when even and three
      // when odd; -1 bends round the corner; below that the left column is used. For x = 0, y = 2,
      // z is -2 and the inputs are left[1], left[0] and the corner left[-1].
      const int z = 2 * x - y;
      const int t = x - (y >> 1);
      Sample v;
      if (z >= 0 && (z & 1) == 0)
        v = Avg2<Sample>(top[t - 1], top[t]);
      else if (z >= 0)
        v = Avg3<Sample>(top[t - 2], top[t - 1], top[t]);
      else if (z == -1)
        v = Avg3<Sample>(left[0], left[-1], top[0]);
      else
        v = Avg3<Sample>(left[y - 2 * x - 1], left[y - 2 * x - 2], left[y - 2 * x - 3]);
      dst[y * N + x] = v;
    }
}

template <int N, typename Sample>
void PredHorizontalDown(Sample* dst, const Sample* top, const Sample* left) {
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      // PredVerticalRight with x and y, and top and left, exchanged. For x = 2, y = 0, z is -2 and
      // the inputs are top[1], top[0] and the corner top[-1].
      const int z = 2 * y - x;
      const int l = y - (x >> 1);
      Sample v;
      if (z >= 0 && (z & 1) == 0)
        v = Avg2<Sample>(left[l - 1], left[l]);
      else if (z >= 0)
        v = Avg3<Sample>(left[l - 2], left[l - 1], left[l]);
      else if (z == -1)
        v = Avg3<Sample>(left[0], left[-1], top[0]);
      else
        v = Avg3<Sample>(top[x - 2 * y - 1], top[x - 2 * y - 2], top[x - 2 * y - 3]);
      dst[y * N + x] = v;
    }
}

template <int N, typename Sample>
void PredVerticalLeft(Sample* dst, const Sample* top, const Sample* left) {
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      // The source moves on by one sample every two rows. The highest index read is top[6] for N =
      // 4 and top[12] for N = 8, so this mode also needs samples past top[N - 1].
      const int t = x + (y >> 1);
      dst[y * N + x] =
          (y & 1) == 0 ? Avg2<Sample>(top[t], top[t + 1]) : Avg3<Sample>(top[t], top[t + 1], top[t + 2]);
    }
}

template <int N, typename Sample>
void PredHorizontalUp(Sample* dst, const Sample* top, const Sample* left) {
  constexpr int kLast = 2 * N - 3;  // 5 for 4x4, 13 for 8x8
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const int z = x + 2 * y;
      const int l = y + (x >> 1);
      Sample v;
      // Staying below kLast keeps left[l + 2] inside the column: with N = 4, z = 3 at x = 1, y = 1
      // reads left[1] to left[3]. From kLast on, left[N - 1] is repeated.
      if (z < kLast && (z & 1) == 0)
        v = Avg2<Sample>(left[l], left[l + 1]);
      else if (z < kLast)
        v = Avg3<Sample>(left[l], left[l + 1], left[l + 2]);
      else if (z == kLast)
        v = static_cast<Sample>((left[N - 2] + 3 * left[N - 1] + 2) >> 2);
      else
        v = left[N - 1];
      dst[y * N + x] = v;
    }
}

// Plane prediction of a W x H block: 16x16 luma, or chroma 8x8 (4:2:0) and 8x16 (4:2:2).
template <int W, int H, typename Sample>
void PredPlane(Sample* dst, const Sample* top, const Sample* left, int maximum) {
  int gradH = 0, gradV = 0;
  // The last term reaches the corner through index -1: for W = 16, i = 7 pairs top[15] with
  // top[-1].
  for (int i = 0; i < W / 2; ++i) gradH += (i + 1) * (top[W / 2 + i] - top[W / 2 - 2 - i]);
  for (int i = 0; i < H / 2; ++i) gradV += (i + 1) * (left[H / 2 + i] - left[H / 2 - 2 - i]);
  constexpr int kMulB = W == 16 ? 5 : 34;
  constexpr int kMulC = H == 16 ? 5 : 34;
  const int a = 16 * (left[H - 1] + top[W - 1]);
  const int b = (kMulB * gradH + 32) >> 6;
  const int c = (kMulC * gradV + 32) >> 6;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // A flat border of 100 gives a = 3200 and zero slopes, hence (3200 + 16) >> 5 = 100. Steep
      // slopes can leave the sample range, so the clamp must come before the cast.
      const int v = (a + b * (x - (W / 2 - 1)) + c * (y - (H / 2 - 1)) + 16) >> 5;
      dst[y * W + x] = static_cast<Sample>(std::clamp(v, 0, maximum));
    }
}

template <int W, int H, typename Sample>
void PredChromaVertical(Sample* dst, const Sample* top, const Sample* left) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) dst[y * W + x] = top[x];
}
template <int W, int H, typename Sample>
void PredChromaHorizontal(Sample* dst, const Sample* top, const Sample* left) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) dst[y * W + x] = left[y];
}

// 4:2:0 (H 8) takes rows of blocks from the two pointers, 4:2:2 (H 16) columns.
template <int H, typename Sample>
void PredChromaDc(Sample* dst, const Sample* dcFirst, const Sample* dcSecond) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < 8; ++x) {
      const int r = y >> 2, c = x >> 2;
      // Pixel x = 5, y = 2 takes dcFirst[1] when H is 8; x = 5, y = 9 takes dcSecond[2] when H is
      // 16.
      dst[y * 8 + x] = H == 8 ? (r == 0 ? dcFirst : dcSecond)[c] : (c == 0 ? dcFirst : dcSecond)[r];
    }
}

template <typename Sample>
void PredChroma444Dc(Sample* dst, const Sample* dc16) {
  // The DC values are ordered by block column, then row: x = 9, y = 5 reads dc16[4 * 2 + 1] =
  // dc16[9].
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) dst[y * 16 + x] = dc16[4 * (x >> 2) + (y >> 2)];
}

template <typename Sample>
void FilterRefs8x8(Sample* top, Sample* left, int32_t cornerAvailable, int32_t topAvailable,
                   int32_t leftAvailable) {
  int t[17], l[9];  // unfiltered copies, index shifted by one (corner at 0)
  // The copies are made whatever the flags say, so index -1 up to 15 of top and 7 of left must be
  // readable. Filtering from them keeps already smoothed neighbours out of later sums.
  for (int i = -1; i < 16; ++i) t[i + 1] = top[i];
  for (int i = -1; i < 8; ++i) l[i + 1] = left[i];
  const int corner = t[0];
  if (topAvailable) {
    top[0] = static_cast<Sample>(cornerAvailable ? (corner + 2 * t[1] + t[2] + 2) >> 2
                                                 : (3 * t[1] + t[2] + 2) >> 2);
    // In t the old top[x] sits at x + 1, so this is centred on x. All 16 entries must be filled
    // when topAvailable is set, since no flag covers the right half alone.
    for (int x = 1; x < 15; ++x) top[x] = Avg3<Sample>(t[x], t[x + 1], t[x + 2]);
    top[15] = static_cast<Sample>((t[15] + 3 * t[16] + 2) >> 2);
  }
  if (cornerAvailable) {
    int c = corner;
    // A missing side is replaced by the corner itself, which then weighs three; with neither side
    // the corner stays as it was.
    if (topAvailable && leftAvailable)
      c = (t[1] + 2 * corner + l[1] + 2) >> 2;
    else if (topAvailable)
      c = (3 * corner + t[1] + 2) >> 2;
    else if (leftAvailable)
      c = (3 * corner + l[1] + 2) >> 2;
    // Both copies are written together because the predictors read the corner through either
    // pointer.
    top[-1] = left[-1] = static_cast<Sample>(c);
  }
  if (leftAvailable) {
    left[0] = static_cast<Sample>(cornerAvailable ? (corner + 2 * l[1] + l[2] + 2) >> 2
                                                  : (3 * l[1] + l[2] + 2) >> 2);
    for (int y = 1; y < 7; ++y) left[y] = Avg3<Sample>(l[y], l[y + 1], l[y + 2]);
    left[7] = static_cast<Sample>((l[7] + 3 * l[8] + 2) >> 2);
  }
}

}  // namespace tvh::transform::ref
