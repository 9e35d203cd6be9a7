// The blocks of a cross ring: the quarter-sample ring around a full-sample point, or around a centre
// (half-half) sample point, reads only five distinct blocks of the planes, the point's own and the
// nearest blocks left, right, above and below it. Each of its eight candidates averages two of them.
#pragma once

namespace tvh::dispatch {

// The cross ring's blocks, in the order its kernels take them.
enum CrossBlock : int { kCrossCentre, kCrossLeft, kCrossRight, kCrossUp, kCrossDown, kCrossBlocks };

// Candidate c, in ring order (rows of the 3x3 neighbourhood from the top left, centre left out), is the
// rounded average of blocks kCrossPairs[c][0] and kCrossPairs[c][1].
inline constexpr int kCrossPairs[8][2] = {{kCrossUp, kCrossLeft},      {kCrossUp, kCrossCentre},
                                          {kCrossUp, kCrossRight},     {kCrossLeft, kCrossCentre},
                                          {kCrossCentre, kCrossRight}, {kCrossLeft, kCrossDown},
                                          {kCrossCentre, kCrossDown},  {kCrossRight, kCrossDown}};

}  // namespace tvh::dispatch
