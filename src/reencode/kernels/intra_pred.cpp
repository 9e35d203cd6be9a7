/*
 * Builds H.264 intra predictions by extending the samples above and to the left of a block into
 * the block itself, in place in the same plane. Callers pick a function from the five tables at
 * the end, indexed by mode, and all predictors share one signature. The directional 4x4 modes and
 * the 8x8 modes first collect their neighbours into a local array, with the mid value standing for
 * missing ones, and compute the block from that; the others read the plane directly. No state
 * survives a call, but the neighbouring samples must already be in the plane.
 */
#include "reencode/kernels/intra_pred.h"

#include <cstring>

namespace tvh::reencode {

namespace {

// Mid value of the sample range: max 255 gives 128 and max 1023 gives 512.
inline uint16_t Half(uint32_t max) {
  return static_cast<uint16_t>((max + 1) >> 1);
}
// Limits a signed result to 0..max. The plane modes extrapolate a slope and can leave the range at
// either end: with max 255, −3 becomes 0 and 260 becomes 255.
inline uint16_t Clip(int32_t v, uint32_t max) {
  return static_cast<uint16_t>(v < 0 ? 0 : v > static_cast<int32_t>(max) ? max : v);
}
// Sample of the row above the block. x may run past the block width to reach the above-right
// neighbours; availability is not checked here, so that is up to the caller.
inline int32_t Top(const uint16_t* d, int32_t stride, int x) {
  return d[x - stride];
}
inline int32_t Left(const uint16_t* d, int32_t stride, int y) {
  return d[y * stride - 1];
}

void Fill(uint16_t* d, int32_t stride, int width, int height, uint16_t value) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) d[y * stride + x] = value;
  }
}

template <int kSize>
void Vertical(uint16_t* d, int32_t stride, uint32_t availability, uint32_t) {
  // Without the row above, the block keeps what it held before the call; no mid value is written.
  if (!(availability & kIntraTop)) return;
  for (int y = 0; y < kSize; ++y) std::memcpy(d + y * stride, d - stride, kSize * sizeof(uint16_t));
}

// The availability word is ignored, so the left column must hold valid samples before this mode is
// chosen.
template <int kWidth, int kHeight>
void Horizontal(uint16_t* d, int32_t stride, uint32_t, uint32_t) {
  for (int y = 0; y < kHeight; ++y) {
    const uint16_t v = d[y * stride - 1];
    for (int x = 0; x < kWidth; ++x) d[y * stride + x] = v;
  }
}

// A 16x16 block counts its left column only when both halves may be used (8.3.3.3): in an MBAFF frame
// they can lie in two macroblocks of the left pair. A 4x4 block's bits are its own.
template <int kSize, int kLog2>
void Dc(uint16_t* d, int32_t stride, uint32_t availability, uint32_t max) {
  constexpr uint32_t kLeftBits = kSize == 16 ? kIntraLeft | kIntraLeftLower : kIntraLeft;
  const bool hasTop = availability & kIntraTop;
  // Comparing with the whole mask makes one missing half count as no left column at all; a plain
  // bit test would accept either half and sum rows that may not be used.
  const bool hasLeft = (availability & kLeftBits) == kLeftBits;
  int32_t top = 0, left = 0;
  for (int i = 0; i < kSize; ++i) {
    if (hasTop) top += Top(d, stride, i);
    if (hasLeft) left += Left(d, stride, i);
  }
  uint16_t value = Half(max);
  if (hasTop && hasLeft) {
    // Rounded mean of 2 * kSize samples. For a 4x4 block with four top samples of 100 and four
    // left samples of 50, (400 + 200 + 4) >> 3 = 75.
    value = static_cast<uint16_t>((top + left + kSize) >> (kLog2 + 1));
  } else if (hasTop || hasLeft) {
    // The missing side has contributed 0, so adding both sums serves either case, now as a mean
    // over kSize samples.
    value = static_cast<uint16_t>((top + left + kSize / 2) >> kLog2);
  }
  Fill(d, stride, kSize, kSize, value);
}

// Reference samples of the directional 4x4 modes: 0..7 top (and top-right), 8..11 left, 12 the corner.
void GatherIntra4x4Edge(const uint16_t* d, int32_t stride, uint32_t availability, uint32_t max, int32_t* e) {
  // Everything starts at the mid value, so the steps below only overwrite the neighbours that
  // exist.
  for (int i = 0; i < 13; ++i) e[i] = Half(max);
  if (availability & kIntraTop) {
    for (int x = 0; x < 4; ++x) e[x] = Top(d, stride, x);
    // A missing top-right repeats the last top sample. This reads e[3], so the loop above has to
    // run first.
    for (int x = 4; x < 8; ++x) e[x] = (availability & kIntraTopRight) ? Top(d, stride, x) : e[3];
  }
  if (availability & kIntraLeft) {
    for (int y = 0; y < 4; ++y) e[8 + y] = Left(d, stride, y);
  }
  if (availability & kIntraTopLeft) e[12] = d[-stride - 1];
}

// Clauses 8.3.1.2.4 to 8.3.1.2.9 over the gathered samples; P(x, y) for x, y from −1.
template <int kMode>
void Directional4x4(uint16_t* d, int32_t stride, uint32_t availability, uint32_t max) {
  int32_t e[13];
  // The neighbours are copied before the first write, so the prediction loop works from the array
  // alone.
  GatherIntra4x4Edge(d, stride, availability, max, e);
  // Maps the standard's coordinates to the array. Row −1 is the top edge with the corner at x =
  // −1; for other rows x is ignored, so callers must pass −1 there.
  auto P = [&](int x, int y) -> int32_t {
    if (y == -1) return x == -1 ? e[12] : e[x];
    return e[8 + y];  // x == −1
  };
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      int32_t v = 0;
      // The bottom-right sample would need P(8, -1), one past the eight gathered, so P(7, -1) is
      // counted three times. For the other positions x + y is at most 5 and the highest index is
      // 7.
      if constexpr (kMode == 3) {  // diagonal down left
        v = (x == 3 && y == 3) ? (P(6, -1) + 3 * P(7, -1) + 2) >> 2
                               : (P(x + y, -1) + 2 * P(x + y + 1, -1) + P(x + y + 2, -1) + 2) >> 2;
      } else if constexpr (kMode == 4) {  // diagonal down right
        // The value depends only on x − y, so it is constant along each diagonal. Above the main
        // diagonal the filter runs over the top edge, below it over the left edge, and on it
        // across the corner. At a distance of 1 the first tap is already the corner, P(-1, -1).
        if (x > y) {
          v = (P(x - y - 2, -1) + 2 * P(x - y - 1, -1) + P(x - y, -1) + 2) >> 2;
        } else if (x < y) {
          v = (P(-1, y - x - 2) + 2 * P(-1, y - x - 1) + P(-1, y - x) + 2) >> 2;
        } else {
          v = (P(0, -1) + 2 * P(-1, -1) + P(-1, 0) + 2) >> 2;
        }
      } else if constexpr (kMode == 5) {  // vertical right
        // zVR selects the filter: even values average two top samples, odd ones use three taps, −1
        // bends around the corner and lower values read the left edge. At x = 1, y = 2 it is 0,
        // giving the mean of the corner and P(0, -1).
        const int zVR = 2 * x - y;
        if (zVR >= 0 && (zVR & 1) == 0) {
          v = (P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 1) >> 1;
        } else if (zVR >= 0) {
          v = (P(x - (y >> 1) - 2, -1) + 2 * P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 2) >> 2;
        } else if (zVR == -1) {
          v = (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2;
        } else {
          // Only x = 0 with y = 2 or 3 arrives here, which is why the indices have no x term; the
          // 8x8 version needs one.
          v = (P(-1, y - 1) + 2 * P(-1, y - 2) + P(-1, y - 3) + 2) >> 2;
        }
      } else if constexpr (kMode == 6) {  // horizontal down
        // Mirror image of mode 5 with the roles of x and y, and of the left and top edges,
        // exchanged. The last branch is reached only at y = 0 with x = 2 or 3.
        const int zHD = 2 * y - x;
        if (zHD >= 0 && (zHD & 1) == 0) {
          v = (P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 1) >> 1;
        } else if (zHD >= 0) {
          v = (P(-1, y - (x >> 1) - 2) + 2 * P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 2) >> 2;
        } else if (zHD == -1) {
          v = (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2;
        } else {
          v = (P(x - 1, -1) + 2 * P(x - 2, -1) + P(x - 3, -1) + 2) >> 2;
        }
      } else if constexpr (kMode == 7) {  // vertical left
        // Even rows average two samples and odd rows filter three, and the start moves right by
        // one every second row. The highest index used is 6, at x = 3, y = 3, so the top-right
        // samples matter here too.
        v = (y & 1) == 0
                ? (P(x + (y >> 1), -1) + P(x + (y >> 1) + 1, -1) + 1) >> 1
                : (P(x + (y >> 1), -1) + 2 * P(x + (y >> 1) + 1, -1) + P(x + (y >> 1) + 2, -1) + 2) >> 2;
      } else {  // horizontal up
        // Runs down the left edge in half-sample steps. Past its end, at zHU above 5, the last
        // sample repeats; at 5 the third tap would be P(-1, 4), so P(-1, 3) takes its weight as
        // well and counts three times.
        const int zHU = x + 2 * y;
        if (zHU > 5) {
          v = P(-1, 3);
        } else if (zHU == 5) {
          v = (P(-1, 2) + 3 * P(-1, 3) + 2) >> 2;
        } else if ((zHU & 1) == 0) {
          v = (P(-1, y + (x >> 1)) + P(-1, y + (x >> 1) + 1) + 1) >> 1;
        } else {
          v = (P(-1, y + (x >> 1)) + 2 * P(-1, y + (x >> 1) + 1) + P(-1, y + (x >> 1) + 2) + 2) >> 2;
        }
      }
      d[y * stride + x] = static_cast<uint16_t>(v);
    }
  }
}

// Reference samples of the 8x8 modes, filtered as clause 8.3.2.2.1: 0..15 top, 16..23 left, 24 the corner.
void FilterIntra8x8Edge(const uint16_t* d, int32_t stride, uint32_t availability, uint32_t max, int32_t* f) {
  const int32_t h = Half(max);
  const bool top = availability & kIntraTop, left = availability & kIntraLeft;
  const bool corner = availability & kIntraTopLeft;
  // Unfiltered samples stay in t, l and c while f receives the results, because each filter tap
  // must see the original neighbours and not ones already smoothed.
  int32_t t[16], l[8];
  const int32_t c = corner ? int32_t{d[-stride - 1]} : h;
  for (int i = 0; i < 16; ++i) t[i] = h;
  for (int i = 0; i < 8; ++i) l[i] = h;
  if (top) {
    for (int x = 0; x < 8; ++x) t[x] = Top(d, stride, x);
    // The replacement for a missing top-right is the unfiltered t[7]; filtering happens afterwards
    // over all 16 entries.
    for (int x = 8; x < 16; ++x) t[x] = (availability & kIntraTopRight) ? Top(d, stride, x) : t[7];
  }
  if (left) {
    for (int y = 0; y < 8; ++y) l[y] = Left(d, stride, y);
  }
  // Edges that are missing keep these mid values, since the filters below run only for edges that
  // exist.
  for (int i = 0; i < 16; ++i) f[i] = t[i];
  for (int i = 0; i < 8; ++i) f[16 + i] = l[i];
  f[24] = c;
  if (top) {
    // Without a corner, t[0] takes over its weight and counts three times, so the weights still
    // add up to 4.
    f[0] = corner ? (t[1] + 2 * t[0] + c + 2) >> 2 : (3 * t[0] + t[1] + 2) >> 2;
    for (int x = 1; x < 15; ++x) f[x] = (t[x - 1] + 2 * t[x] + t[x + 1] + 2) >> 2;
    f[15] = (t[14] + 3 * t[15] + 2) >> 2;
  }
  // The corner is smoothed with whichever edges exist and stays as read if there are none. With c
  // = 100, t[0] = 104 and l[0] = 96 the result is 402 >> 2 = 100; with the top alone it is 406 >>
  // 2 = 101.
  if (corner) {
    if (top && left) {
      f[24] = (t[0] + 2 * c + l[0] + 2) >> 2;
    } else if (top) {
      f[24] = (3 * c + t[0] + 2) >> 2;
    } else if (left) {
      f[24] = (3 * c + l[0] + 2) >> 2;
    }
  }
  if (left) {
    // Same treatment as the top edge, but over eight samples: there is no below-left extension, so
    // the filter ends at l[7], which counts three times.
    f[16] = corner ? (c + 2 * l[0] + l[1] + 2) >> 2 : (3 * l[0] + l[1] + 2) >> 2;
    for (int y = 1; y < 7; ++y) f[16 + y] = (l[y - 1] + 2 * l[y] + l[y + 1] + 2) >> 2;
    f[23] = (l[6] + 3 * l[7] + 2) >> 2;
  }
}

// Clauses 8.3.2.2.2 to 8.3.2.2.10 over the filtered samples.
template <int kMode>
void Intra8x8(uint16_t* d, int32_t stride, uint32_t availability, uint32_t max) {
  int32_t f[25];
  FilterIntra8x8Edge(d, stride, availability, max, f);
  auto P = [&](int x, int y) -> int32_t {
    if (y == -1) return x == -1 ? f[24] : f[x];
    return f[16 + y];  // x == −1
  };
  int32_t dc = Half(max);
  if constexpr (kMode == 2) {
    int32_t top = 0, left = 0;
    // Both sums are formed regardless of availability. The branches below use only the sums of
    // existing edges, so the mid values held for a missing edge do not pull the mean.
    for (int i = 0; i < 8; ++i) top += f[i], left += f[16 + i];
    const bool t = availability & kIntraTop, l = availability & kIntraLeft;
    if (t && l) {
      dc = (top + left + 8) >> 4;
    } else if (t) {
      dc = (top + 4) >> 3;
    } else if (l) {
      dc = (left + 4) >> 3;
    }
  }
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      int32_t v;
      // Unlike the 4x4 and 16x16 vertical mode, this one writes the block even without a top edge,
      // and then fills it with the mid value.
      if constexpr (kMode == 0) {
        v = P(x, -1);
      } else if constexpr (kMode == 1) {
        v = P(-1, y);
      } else if constexpr (kMode == 2) {
        v = dc;
      } else if constexpr (kMode == 3) {
        // P(15, -1) is the last gathered sample, so it also stands in for index 16 at the
        // bottom-right position.
        v = (x == 7 && y == 7) ? (P(14, -1) + 3 * P(15, -1) + 2) >> 2
                               : (P(x + y, -1) + 2 * P(x + y + 1, -1) + P(x + y + 2, -1) + 2) >> 2;
      } else if constexpr (kMode == 4) {
        if (x > y) {
          v = (P(x - y - 2, -1) + 2 * P(x - y - 1, -1) + P(x - y, -1) + 2) >> 2;
        } else if (x < y) {
          v = (P(-1, y - x - 2) + 2 * P(-1, y - x - 1) + P(-1, y - x) + 2) >> 2;
        } else {
          v = (P(0, -1) + 2 * P(-1, -1) + P(-1, 0) + 2) >> 2;
        }
      } else if constexpr (kMode == 5) {
        const int z = 2 * x - y;
        if (z >= 0 && (z & 1) == 0) {
          v = (P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 1) >> 1;
        } else if (z >= 0) {
          v = (P(x - (y >> 1) - 2, -1) + 2 * P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 2) >> 2;
        } else if (z == -1) {
          v = (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2;
        } else {
          // Several columns reach this branch in an 8x8 block, so the index falls by 2 for each
          // step in x. At x = 1, y = 4 the taps are P(-1, 1), P(-1, 0) and the corner.
          v = (P(-1, y - 2 * x - 1) + 2 * P(-1, y - 2 * x - 2) + P(-1, y - 2 * x - 3) + 2) >> 2;
        }
      } else if constexpr (kMode == 6) {
        const int z = 2 * y - x;
        if (z >= 0 && (z & 1) == 0) {
          v = (P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 1) >> 1;
        } else if (z >= 0) {
          v = (P(-1, y - (x >> 1) - 2) + 2 * P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 2) >> 2;
        } else if (z == -1) {
          v = (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2;
        } else {
          // The counterpart along the top edge: at x = 4, y = 1 the taps are P(1, -1), P(0, -1)
          // and the corner.
          v = (P(x - 2 * y - 1, -1) + 2 * P(x - 2 * y - 2, -1) + P(x - 2 * y - 3, -1) + 2) >> 2;
        }
      } else if constexpr (kMode == 7) {
        // The highest top index read is 12, at x = 7, y = 7.
        v = (y & 1) == 0
                ? (P(x + (y >> 1), -1) + P(x + (y >> 1) + 1, -1) + 1) >> 1
                : (P(x + (y >> 1), -1) + 2 * P(x + (y >> 1) + 1, -1) + P(x + (y >> 1) + 2, -1) + 2) >> 2;
      } else {
        // As in the 4x4 mode, but the left edge ends at index 7, which moves the limit from 5 to
        // 13.
        const int z = x + 2 * y;
        if (z > 13) {
          v = P(-1, 7);
        } else if (z == 13) {
          v = (P(-1, 6) + 3 * P(-1, 7) + 2) >> 2;
        } else if ((z & 1) == 0) {
          v = (P(-1, y + (x >> 1)) + P(-1, y + (x >> 1) + 1) + 1) >> 1;
        } else {
          v = (P(-1, y + (x >> 1)) + 2 * P(-1, y + (x >> 1) + 1) + P(-1, y + (x >> 1) + 2) + 2) >> 2;
        }
      }
      d[y * stride + x] = static_cast<uint16_t>(v);
    }
  }
}

void Plane16x16(uint16_t* d, int32_t stride, uint32_t availability, uint32_t max) {
  // Both edges are required, otherwise the block is left untouched. The corner sample is read as
  // well, without a test of its own bit, so it must be valid whenever both edges are.
  if ((availability & (kIntraLeft | kIntraTop)) != (kIntraLeft | kIntraTop)) return;
  auto top = [&](int x) { return x < 0 ? int32_t{d[-stride - 1]} : Top(d, stride, x); };
  auto left = [&](int y) { return y < 0 ? int32_t{d[-stride - 1]} : Left(d, stride, y); };
  int32_t h = 0, v = 0;
  for (int i = 0; i < 8; ++i) {
    // Differences of sample pairs mirrored around column 7, weighted by their distance 1 to 8. The
    // last pair, i = 7, is top(15) against the corner, reached through index −1.
    h += (i + 1) * (top(8 + i) - top(6 - i));
    v += (i + 1) * (left(8 + i) - left(6 - i));
  }
  const int32_t a = 16 * (left(15) + top(15));
  // Slopes in 1/32 sample per step. For a top row rising by 1 per column, h = 2 * (1 + 4 + ... +
  // 64) = 408 and b = (2040 + 32) >> 6 = 32, exactly one sample per column after the final shift
  // by 5.
  const int32_t b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6;
  for (int y = 0; y < 16; ++y) {
    // The plane is centred on column 7 and row 7, where only a remains: 16 times the sum of the
    // two end samples, shifted by 5, is their mean.
    for (int x = 0; x < 16; ++x) d[y * stride + x] = Clip((a + b * (x - 7) + c * (y - 7) + 16) >> 5, max);
  }
}

// Chroma DC per 4x4 sub-block (clauses 8.3.4.1 to 8.3.4.3). The left samples of the upper half of the
// rows are gated by kIntraLeft, those of the lower half by kIntraLeftLower: in an MBAFF frame a field
// macroblock beside a frame pair takes rows below MbHeightC / 2 from the pair's top macroblock and the
// rest from its bottom one (Table 6-4, maxH = MbHeightC), 4:2:2 splitting at row 8.
template <int kHeight>
void ChromaDc(uint16_t* d, int32_t stride, uint32_t availability, uint32_t max) {
  for (int by = 0; by < kHeight / 4; ++by) {
    for (int bx = 0; bx < 2; ++bx) {
      const bool top = availability & kIntraTop;
      // For 4:2:0 the second row of sub-blocks is the lower half; for 4:2:2 it is rows 2 and 3,
      // starting at sample row 8.
      const uint32_t leftBit = 4 * by >= kHeight / 2 ? kIntraLeftLower : kIntraLeft;
      const bool left = availability & leftBit;
      int32_t sumTop = 0, sumLeft = 0;
      for (int i = 0; i < 4; ++i) {
        if (top) sumTop += Top(d, stride, 4 * bx + i);
        if (left) sumLeft += Left(d, stride, 4 * by + i);
      }
      uint16_t value = Half(max);
      // The top-left sub-block and the right-hand ones below the first row average both edges. The
      // remaining ones prefer a single edge and use the other only as a replacement.
      const bool both = (bx == 0 && by == 0) || (bx == 1 && by > 0);
      if (both) {
        if (top && left) {
          value = static_cast<uint16_t>((sumTop + sumLeft + 4) >> 3);
        } else if (top || left) {
          value = static_cast<uint16_t>((sumTop + sumLeft + 2) >> 2);
        }
      } else if (bx == 1) {  // top-right: top first
        if (top) {
          value = static_cast<uint16_t>((sumTop + 2) >> 2);
        } else if (left) {
          value = static_cast<uint16_t>((sumLeft + 2) >> 2);
        }
      } else {  // left-hand sub-blocks below the first row: left first
        if (left) {
          value = static_cast<uint16_t>((sumLeft + 2) >> 2);
        } else if (top) {
          value = static_cast<uint16_t>((sumTop + 2) >> 2);
        }
      }
      // Only samples inside the block are written, so later sub-blocks still read the original row
      // above and left column.
      Fill(d + 4 * by * stride + 4 * bx, stride, 4, 4, value);
    }
  }
}

// The width is 8 for both chroma formats. The availability word is ignored, so the row above must
// hold valid samples.
template <int kHeight>
void ChromaVertical(uint16_t* d, int32_t stride, uint32_t, uint32_t) {
  for (int y = 0; y < kHeight; ++y) std::memcpy(d + y * stride, d - stride, 8 * sizeof(uint16_t));
}

template <int kHeight>
void ChromaPlane(uint16_t* d, int32_t stride, uint32_t, uint32_t max) {
  // Moves the vertical centre from row 3 to row 7 for the 16-row block, and raises the number of
  // row pairs from 4 to 8.
  constexpr int kYcf = kHeight == 16 ? 4 : 0;
  auto top = [&](int x) { return x < 0 ? int32_t{d[-stride - 1]} : Top(d, stride, x); };
  auto left = [&](int y) { return y < 0 ? int32_t{d[-stride - 1]} : Left(d, stride, y); };
  int32_t h = 0, v = 0;
  for (int i = 0; i < 4; ++i) h += (i + 1) * (top(4 + i) - top(2 - i));
  for (int i = 0; i < 4 + kYcf; ++i) v += (i + 1) * (left(4 + kYcf + i) - left(2 + kYcf - i));
  const int32_t a = 16 * (left(kHeight - 1) + top(7));
  const int32_t b = (34 * h + 32) >> 6;
  // The factor is 34 for 8 rows and 5 for 16, so that a rise of 1 per row gives c = 32 in both: 34
  // * 60 and 5 * 408 are each 2040.
  const int32_t c = ((34 - 29 * (kHeight == 16)) * v + 32) >> 6;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < 8; ++x) {
      d[y * stride + x] = Clip((a + b * (x - 3) + c * (y - 3 - kYcf) + 16) >> 5, max);
    }
  }
}

}  // namespace

// The predictors by name, in the mode order of the standard.
constexpr IntraPredictor IntraPred4x4V = &Vertical<4>;
constexpr IntraPredictor IntraPred4x4H = &Horizontal<4, 4>;
// The second argument must be the base-2 logarithm of the first, as the shifts in Dc rely on it.
constexpr IntraPredictor IntraPred4x4DC = &Dc<4, 2>;
constexpr IntraPredictor IntraPred4x4DDL = &Directional4x4<3>;
constexpr IntraPredictor IntraPred4x4DDR = &Directional4x4<4>;
constexpr IntraPredictor IntraPred4x4VR = &Directional4x4<5>;
constexpr IntraPredictor IntraPred4x4HD = &Directional4x4<6>;
constexpr IntraPredictor IntraPred4x4VL = &Directional4x4<7>;
constexpr IntraPredictor IntraPred4x4HU = &Directional4x4<8>;
// The 8x8 vertical, horizontal and DC modes also go through Intra8x8, because they predict from
// the filtered edge and not from the plane's samples.
constexpr IntraPredictor IntraPred8x8V = &Intra8x8<0>;
constexpr IntraPredictor IntraPred8x8H = &Intra8x8<1>;
constexpr IntraPredictor IntraPred8x8DC = &Intra8x8<2>;
constexpr IntraPredictor IntraPred8x8DDL = &Intra8x8<3>;
constexpr IntraPredictor IntraPred8x8DDR = &Intra8x8<4>;
constexpr IntraPredictor IntraPred8x8VR = &Intra8x8<5>;
constexpr IntraPredictor IntraPred8x8HD = &Intra8x8<6>;
constexpr IntraPredictor IntraPred8x8VL = &Intra8x8<7>;
constexpr IntraPredictor IntraPred8x8HU = &Intra8x8<8>;
constexpr IntraPredictor IntraPred16x16V = &Vertical<16>;
constexpr IntraPredictor IntraPred16x16H = &Horizontal<16, 16>;
constexpr IntraPredictor IntraPred16x16DC = &Dc<16, 4>;
constexpr IntraPredictor IntraPred16x16Plane = &Plane16x16;
constexpr IntraPredictor IntraPredChromaDC420 = &ChromaDc<8>;
constexpr IntraPredictor IntraPredChromaH420 = &Horizontal<8, 8>;
constexpr IntraPredictor IntraPredChromaV420 = &ChromaVertical<8>;
constexpr IntraPredictor IntraPredChromaPlane420 = &ChromaPlane<8>;
constexpr IntraPredictor IntraPredChromaDC422 = &ChromaDc<16>;
constexpr IntraPredictor IntraPredChromaH422 = &Horizontal<8, 16>;
constexpr IntraPredictor IntraPredChromaV422 = &ChromaVertical<16>;
constexpr IntraPredictor IntraPredChromaPlane422 = &ChromaPlane<16>;

// The position is the mode number, so the order must not change. Index 9 is null and must not be
// called.
const std::array<IntraPredictor, 10> IntraPred4x4Table = {
    IntraPred4x4V,  IntraPred4x4H,  IntraPred4x4DC, IntraPred4x4DDL, IntraPred4x4DDR,
    IntraPred4x4VR, IntraPred4x4HD, IntraPred4x4VL, IntraPred4x4HU,  nullptr};
const std::array<IntraPredictor, 10> IntraPred8x8Table = {
    IntraPred8x8V,  IntraPred8x8H,  IntraPred8x8DC, IntraPred8x8DDL, IntraPred8x8DDR,
    IntraPred8x8VR, IntraPred8x8HD, IntraPred8x8VL, IntraPred8x8HU,  nullptr};
const std::array<IntraPredictor, 4> IntraPred16x16Table = {IntraPred16x16V, IntraPred16x16H, IntraPred16x16DC,
                                                           IntraPred16x16Plane};
// Chroma numbers its modes differently from 16x16 luma: DC comes first and vertical third, so the
// two kinds of table cannot share an index.
const std::array<IntraPredictor, 4> IntraPredChroma420Table = {IntraPredChromaDC420, IntraPredChromaH420,
                                                               IntraPredChromaV420, IntraPredChromaPlane420};
const std::array<IntraPredictor, 4> IntraPredChroma422Table = {IntraPredChromaDC422, IntraPredChromaH422,
                                                               IntraPredChromaV422, IntraPredChromaPlane422};

}  // namespace tvh::reencode
