// Rings whose candidates share blocks of the planes. The quarter-sample ring around a full-sample point,
// or around a centre (half-half) sample point, is a cross ring: it reads only five distinct blocks, the
// point's own and the nearest blocks left, right, above and below it, each of its eight candidates
// averaging two of them. The quarter-sample ring around a horizontal or vertical half-sample point is a
// star ring: each candidate averages the point's own block with its own block beyond, nine in all.
#pragma once

namespace tvh::dispatch {

// How a ring kernel's candidates share their blocks: not at all (each candidate one block or its own
// pair), as a cross ring, or as a star ring.
enum class RingShare { kNone, kCross, kStar };

// The cross ring's blocks, in the order its kernels take them.
enum CrossBlock : int { kCrossCentre, kCrossLeft, kCrossRight, kCrossUp, kCrossDown, kCrossBlocks };

// Candidate c, in ring order (rows of the 3x3 neighbourhood from the top left, centre left out), is the
// rounded average of blocks kCrossPairs[c][0] and kCrossPairs[c][1].
inline constexpr int kCrossPairs[8][2] = {{kCrossUp, kCrossLeft},      {kCrossUp, kCrossCentre},
                                          {kCrossUp, kCrossRight},     {kCrossLeft, kCrossCentre},
                                          {kCrossCentre, kCrossRight}, {kCrossLeft, kCrossDown},
                                          {kCrossCentre, kCrossDown},  {kCrossRight, kCrossDown}};

// The star ring's blocks: the centre's first, then candidate c's outer block at 1 + c.
inline constexpr int kStarBlocks = 9;

// The blocks a shared ring's kernel takes, and the two that candidate c averages.
constexpr int SharedBlocks(RingShare share) {
  return share == RingShare::kCross ? kCrossBlocks : kStarBlocks;
}
constexpr int SharedPair(RingShare share, int c, int k) {
  return share == RingShare::kCross ? kCrossPairs[c][k] : (k == 0 ? 0 : 1 + c);
}

}  // namespace tvh::dispatch
