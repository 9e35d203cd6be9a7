// Implicit bi-prediction of 10-bit samples with the extreme weights of clause 8.4.2.3.1 (w1 −64 and 128,
// w0 = 64 − w1): each predicted sample equals the weighted sum of clause 8.4.2.3.2,
// Clip1(((p0 × w0 + p1 × w1 + 2^5) >> 6)), in luma and chroma, including the clipping at both ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "reencode/macroblock/macroblock_record.h"
#include "reencode/macroblock/recode.h"

namespace tvh::reencode {
namespace {

constexpr int kMbs = 3;  // a 3 x 3 macroblock picture; the centre macroblock is predicted

// Buffers a and b have the same size; width and height count samples, not bytes.
struct Plane {
  std::vector<uint16_t> a, b;
  int width, height;
};

// The record holds raw pointers into this object's own vectors. Resizing a plane afterwards could
// leave them dangling, and a copied Picture would still point at the samples of the one it was
// copied from.
struct Picture {
  Plane planes[3];
  PlaneRecord record;
  explicit Picture(std::mt19937* rng, int max) {
    for (int p = 0; p < 3; ++p) {
      Plane& plane = planes[p];
      plane.width = p ? 8 * kMbs : 16 * kMbs;
      plane.height = plane.width;
      plane.a.resize(static_cast<size_t>(plane.width) * plane.height);
      // Half of the samples near the ends of the range, so that both clips are reached.
      for (auto& v : plane.a) {
        const uint32_t pick = (*rng)() % 4;
        v = static_cast<uint16_t>(pick == 0   ? (*rng)() % 16
                                  : pick == 1 ? max - (*rng)() % 16
                                              : (*rng)() % (max + 1));
      }
      plane.b = plane.a;
      ComponentRecord& c = record.component[p];
      c.samples = plane.a.data();
      c.samplesB = plane.b.data();
      // Two bytes per sample: the 48-sample luma rows take 96 bytes, the 24-sample chroma rows 48.
      c.strideBytes = 2 * plane.width;
      c.lastColumn = plane.width - 1;
      c.lastRow = plane.height - 1;
      c.sampleMax = static_cast<uint32_t>(max);
      c.marginRows = 0;
    }
    record.sampleMax = static_cast<uint32_t>(max);
  }
};

TEST(ImplicitBipred, TenBitSamplesWithExtremeWeightsFollowTheWeightedSum) {
  constexpr int kMax = 1023;
  std::mt19937 rng(10);
  // The matching w0 values are 128, −64, 64, 0 and 32. The two zero weights reduce the sum to one
  // reference alone.
  for (int w1 : {-64, 128, 0, 64, 32}) {
    SCOPED_TRACE("w1 " + std::to_string(w1));
    Picture ref0(&rng, kMax), ref1(&rng, kMax), current(&rng, kMax);
    auto scales = std::make_unique<ScaleTables>();
    const std::vector<uint8_t> flat(64, 16);
    uint8_t weights[8][64];
    for (auto& list : weights) std::copy(flat.begin(), flat.end(), list);
    BuildScaleTables(weights, 0, 0, 10, 10, scales.get());

    auto context = std::make_unique<MacroblockCodingContext>();
    MacroblockCodingContext* c = context.get();
    InitCodingContext(c);
    FillKernelTable(&c->kernels, 0);
    c->scaleTables = scales.get();
    c->widthMbs = kMbs;
    c->chromaFormat = 1;
    c->bitDepthLuma = c->bitDepthChroma = 10;
    c->picture = &current.record;
    std::vector<uint16_t> scratch(16 * 16 * kMbs);
    c->biPredScratch = scratch.data();
    // The first values here, 0 for list 0 and 2 for list 1, come back in the refs entries of
    // r.motion below; change both places together.
    c->refs[0][0] = {0, 0, &ref0.record};
    c->refs[1][0] = {2, 0, &ref1.record};
    c->numRefActive[0] = c->numRefActive[1] = 1;
    c->bipredMode = 2;
    // Just w1 goes into the context; the test derives w0 itself when it checks.
    c->implicitWeight1[0][0][0] = static_cast<int16_t>(w1);

    // Value-initialised, so the motion stays zero. The check relies on this: it reads both
    // references at the position of the predicted sample.
    MacroblockRecord r{};
    r.mbClass = kMbBBi16x16;
    r.coded = 1;
    r.qp = 30;
    r.posX8 = r.posY8 = 8;
    for (int q = 0; q < 4; ++q) {
      r.partShape[q] = kPart16x16;
      r.predLists[q] = 3;
      r.motion[0].refs[q] = {0, 0};
      r.motion[1].refs[q] = {0, 2};
    }
    BindMotion(&r);
    ReconstructBSetA(c, &r);

    const int w0 = 64 - w1;
    for (int p = 0; p < 3; ++p) {
      // size is both the extent and the origin of the centre macroblock: luma covers 16 to 31,
      // chroma 8 to 15, in x and in y.
      const int size = p ? 8 : 16, width = current.planes[p].width;
      for (int y = size; y < 2 * size; ++y) {
        for (int x = size; x < 2 * size; ++x) {
          const size_t at = static_cast<size_t>(y) * width + x;
          // The clamp must follow the shift, since the sum leaves the sample range at both ends.
          // With w1 = 128 and w0 = −64, p0 = 0 and p1 = 1023 give 130976 >> 6 = 2046, clipped to
          // 1023; p0 = 1023 and p1 = 0 give −65440 >> 6 = −1023, clipped to 0.
          const int expected =
              std::clamp((ref0.planes[p].a[at] * w0 + ref1.planes[p].a[at] * w1 + 32) >> 6, 0, kMax);
          ASSERT_EQ(current.planes[p].a[at], expected) << "plane " << p << " (" << x << ", " << y << ")";
        }
      }
    }
  }
}

}  // namespace
}  // namespace tvh::reencode
