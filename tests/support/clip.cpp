#include "support/clip.h"

#include <algorithm>
#include <cmath>

namespace tvh::test {

namespace {

constexpr double kTwoPi = 6.283185307179586;

uint32_t Hash(uint32_t a, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0) {
  uint32_t h =
      a * 0x9e3779b1u ^ (b + 0x7f4a7c15u) * 0x85ebca6bu ^ (c + 0x165667b1u) * 0xc2b2ae35u ^ d * 0x27d4eb2fu;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}

// The phases and frequencies of one scene; a cut switches to another set.
struct Scene {
  double phase[8];
  double period[4];
};

Scene MakeScene(uint32_t seed, int sceneIndex) {
  Scene s{};
  for (int i = 0; i < 8; ++i)
    s.phase[i] = (Hash(seed, static_cast<uint32_t>(sceneIndex), 1, i) % 1000) * kTwoPi / 1000;
  for (int i = 0; i < 4; ++i) s.period[i] = 9.0 + Hash(seed, static_cast<uint32_t>(sceneIndex), 2, i) % 40;
  return s;
}

// Scene value in 0..1 at luma position (x, y), for plane 0 (luma), 1 (Cb) or 2 (Cr). Smooth texture plus
// soft-edged bars, so that motion search, intra prediction and the transform all have work.
double SceneValue(const Scene& s, int plane, double x, double y) {
  const double* ph = s.phase + plane * 2;
  if (plane == 0) {
    double v =
        0.5 + 0.18 * std::sin(kTwoPi * x / s.period[0] + ph[0]) * std::sin(kTwoPi * y / s.period[1] + ph[1]);
    v += 0.08 * std::sin(kTwoPi * (x + y) / s.period[2] + s.phase[6]);
    v += 0.15 * std::tanh(4.0 * std::sin(kTwoPi * (x - 0.5 * y) / (3 * s.period[3]) + s.phase[7]));
    return v;
  }
  return 0.5 + 0.2 * std::sin(kTwoPi * x / (s.period[plane] * 2) + ph[0]) *
                   std::cos(kTwoPi * y / (s.period[3] * 2) + ph[1]);
}

// Brightness factor of the fade at this frame: 1 full, 0 black.
double FadeFactor(const ClipSpec& shape, int index) {
  if (shape.fadeFrames <= 0) return 1.0;
  const double progress =
      std::clamp((index - shape.fadeStart + 1) / static_cast<double>(shape.fadeFrames), 0.0, 1.0);
  return shape.fadeOut ? 1.0 - progress : progress;
}

bool Flashes(const ClipSpec& shape, int index) {
  return shape.flashPeriod > 0 && index % shape.flashPeriod == 1;
}

int SceneIndex(const ClipSpec& shape, int index) {
  int scene = 0;
  for (int cut : shape.cuts) scene += index >= cut ? 1 : 0;
  return scene;
}

}  // namespace

Picture GenerateFrame(const ClipSpec& shape, int index) {
  Picture picture;
  picture.Allocate(shape.width, shape.height, shape.bitDepth, shape.chroma);
  picture.structure = !shape.interlaced     ? PictureStructure::kProgressive
                      : shape.topFieldFirst ? PictureStructure::kInterlacedTopFirst
                                            : PictureStructure::kInterlacedBottomFirst;
  const Scene scene = MakeScene(shape.seed, SceneIndex(shape, index));
  const double fade = FadeFactor(shape, index);
  const bool flash = Flashes(shape, index);
  const double maxValue = (1 << shape.bitDepth) - 1;
  const double noiseScale = std::ldexp(1.0, shape.bitDepth - 8);
  const int xShift = shape.chroma == ChromaFormat::k420 || shape.chroma == ChromaFormat::k422 ? 1 : 0;
  const int yShift = shape.chroma == ChromaFormat::k420 ? 1 : 0;

  for (int p = 0; p < picture.planeCount(); ++p) {
    Plane& plane = picture.planes[p];
    const int sx = p == 0 ? 0 : xShift;
    const int sy = p == 0 ? 0 : yShift;
    for (int y = 0; y < plane.height; ++y) {
      // In an interlaced frame each field (the even or the odd lines of every plane) is sampled at its own
      // time: the second field half a frame period after the first.
      const bool secondField = shape.interlaced && ((y & 1) == (shape.topFieldFirst ? 1 : 0));
      const double t = index + (secondField ? 0.5 : 0.0);
      const double offsetX = t * shape.panX;
      const double offsetY = t * shape.panY;
      for (int x = 0; x < plane.width; ++x) {
        const double lx = (x << sx) + (sx ? 0.5 : 0.0) + offsetX;
        const double ly = (y << sy) + (sy ? 0.5 : 0.0) + offsetY;
        double v = SceneValue(scene, p, lx, ly);
        v = p == 0 ? v * fade : 0.5 + (v - 0.5) * fade;
        if (flash) v = p == 0 ? 1.0 - 0.2 * (1.0 - v) : 0.5 + 0.3 * (v - 0.5);
        double sample = v * maxValue;
        if (shape.noise > 0) {
          const uint32_t h = Hash(shape.seed ^ 0x5bd1e995u, static_cast<uint32_t>(index),
                                  static_cast<uint32_t>(p << 16 | y), static_cast<uint32_t>(x));
          sample += (static_cast<int>(h % (2 * shape.noise + 1)) - shape.noise) * noiseScale;
        }
        plane.Set(x, y,
                  static_cast<uint16_t>(std::clamp(std::lround(sample), 0L, static_cast<long>(maxValue))));
      }
    }
  }
  return picture;
}

std::vector<Picture> GenerateClip(const ClipSpec& shape) {
  std::vector<Picture> clip;
  clip.reserve(static_cast<size_t>(std::max(shape.frames, 0)));
  for (int i = 0; i < shape.frames; ++i) clip.push_back(GenerateFrame(shape, i));
  return clip;
}

}  // namespace tvh::test
