// Synthetic clips: a smooth textured scene with edges, sampled analytically so that motion by a fraction
// of a sample is exact, with optional cuts, fades, noise and interlacing. Deterministic for a given seed.
#pragma once

#include <cstdint>
#include <vector>

#include "support/picture.h"

namespace tvh::test {

struct ClipSpec {
  int width = 176;
  int height = 144;
  int frames = 10;
  int bitDepth = 8;  // 8 to 16; samples above 8 bits are held in 16-bit planes
  ChromaFormat chroma = ChromaFormat::k420;

  // Pan: the scene moves by this many luma samples per frame (fractions give sub-sample motion).
  double panX = 0.75;
  double panY = 0.25;

  // Cuts: from each listed frame on, a different scene is shown.
  std::vector<int> cuts;

  // Fade: over `fadeFrames` frames starting at `fadeStart` the picture goes to black (fadeOut) or comes
  // up from black (fade in). 0 frames: no fade.
  int fadeStart = 0;
  int fadeFrames = 0;
  bool fadeOut = true;

  // Flashes: every `flashPeriod`-th frame, from frame 1 on, is lit as by a photographer's flash, its luma
  // driven most of the way to white. 0 (or 1): no flashes.
  int flashPeriod = 0;

  // Noise: uniform noise of at most this many steps of an 8-bit sample (scaled to the bit depth).
  int noise = 0;

  // Interlaced: each frame is two fields woven together, sampled half a frame period apart.
  bool interlaced = false;
  bool topFieldFirst = true;

  uint32_t seed = 1;
};

// Frame `index` of the clip (0-based); frames can be made in any order.
Picture GenerateFrame(const ClipSpec& shape, int index);
// All frames of the clip.
std::vector<Picture> GenerateClip(const ClipSpec& shape);

}  // namespace tvh::test
