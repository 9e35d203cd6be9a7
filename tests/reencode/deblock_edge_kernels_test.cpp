// Each SSE2 edge kernel filters exactly like the reference edge filter on its lines and touches nothing
// else, at 8, 10 and 13 bits, for smooth, noisy and extreme samples and thresholds around the decisions.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "reencode/deblock/deblock.h"

namespace tvh::reencode {
namespace {

constexpr int kSize = 32;  // a 32 x 32 plane; the edge's first q0 at (16, 8) or (8, 16)

// The whole kinds filter 8 chroma lines in one call, the others 4 luma or 2 chroma lines. Both
// strong kinds run with bS 4.
enum Kind { kStrong, kNormal, kWhole, kWholeStrong };

// luma and vertical select the reference filter and the geometry; run hides the differing argument
// lists of the kernels.
struct KernelCase {
  const char* name;
  bool luma, vertical;
  Kind kind;
  // The kernel on the plane with the edge's parameters and bS bytes.
  std::function<void(uint16_t*, int32_t, const DeblockEdgeParams&, const uint8_t*)> run;
};

std::vector<KernelCase> Cases() {
  using P = const DeblockEdgeParams&;
  return {
      {"LumaVerEdgeStrong", true, true, kStrong,
       [](uint16_t* q, int32_t s, P p, const uint8_t*) {
         // The strong filter needs neither tC0 nor the sample maximum: its outputs are weighted
         // averages of samples and stay in range.
         DeblockLumaVerEdgeStrong16_sse2(q, s, p.alpha, p.beta);
       }},
      {"LumaVerEdge", true, true, kNormal,
       [](uint16_t* q, int32_t s, P p, const uint8_t* bS) {
         // One bS serves all lines of this kernel. The row is kept at 8-bit scale, so tC0 is
         // scaled here: 4 becomes 16 at 10 bits.
         DeblockLumaVerEdge16_sse2(q, s, p.alpha, p.beta, p.row[bS[0]] << p.shift, p.max);
       }},
      {"LumaHorEdgeStrong", true, false, kStrong,
       [](uint16_t* q, int32_t s, P p, const uint8_t*) {
         DeblockLumaHorEdgeStrong16_sse2(q, s, p.alpha, p.beta);
       }},
      {"LumaHorEdge", true, false, kNormal,
       [](uint16_t* q, int32_t s, P p, const uint8_t* bS) {
         DeblockLumaHorEdge16_sse2(q, s, p.alpha, p.beta, p.row[bS[0]] << p.shift, p.max);
       }},
      {"ChromaVerEdgeStrong", false, true, kStrong,
       [](uint16_t* q, int32_t s, P p, const uint8_t*) {
         DeblockChromaVerEdgeStrong16_sse2(q, s, p.alpha, p.beta);
       }},
      {"ChromaVerEdge", false, true, kNormal,
       [](uint16_t* q, int32_t s, P p, const uint8_t* bS) {
         DeblockChromaVerEdge16_sse2(q, s, p.alpha, p.beta, p.row[bS[0]] << p.shift, p.max);
       }},
      {"ChromaHorEdgeStrong", false, false, kStrong,
       [](uint16_t* q, int32_t s, P p, const uint8_t*) {
         DeblockChromaHorEdgeStrong16_sse2(q, s, p.alpha, p.beta);
       }},
      {"ChromaHorEdge", false, false, kNormal,
       [](uint16_t* q, int32_t s, P p, const uint8_t* bS) {
         DeblockChromaHorEdge16_sse2(q, s, p.alpha, p.beta, p.row[bS[0]] << p.shift, p.max);
       }},
      {"ChromaVerEdgeWhole", false, true, kWhole,
       [](uint16_t* q, int32_t s, P p, const uint8_t* bS) {
         // The whole-edge kernel takes the unscaled row and beta along with the shift. Shifting
         // beta back is exact, as its low bits are zero: 72 at 10 bits is 18 again.
         DeblockChromaVerEdgeWhole16_sse2(bS, p.row, p.beta >> p.shift, q, s, p.shift);
       }},
      {"ChromaVerEdgeWholeStrong", false, true, kWholeStrong,
       [](uint16_t* q, int32_t s, P p, const uint8_t*) {
         DeblockChromaVerEdgeWholeStrong16_sse2(p.alpha, p.beta, q, s);
       }},
      {"ChromaHorEdgeWhole", false, false, kWhole,
       [](uint16_t* q, int32_t s, P p, const uint8_t* bS) {
         DeblockChromaHorEdgeWhole16_sse2(bS, p.row, p.beta >> p.shift, q, s, p.shift);
       }},
      {"ChromaHorEdgeWholeStrong", false, false, kWholeStrong,
       [](uint16_t* q, int32_t s, P p, const uint8_t*) {
         DeblockChromaHorEdgeWholeStrong16_sse2(p.alpha, p.beta, q, s);
       }},
  };
}

TEST(DeblockEdgeKernels, EachEqualsTheReferenceFilterOnItsLinesAndWritesNothingElse) {
  for (const KernelCase& k : Cases()) {
    for (int bitDepth : {8, 10, 13}) {
      SCOPED_TRACE(std::string(k.name) + " at " + std::to_string(bitDepth) + " bits");
      const int shift = bitDepth - 8, max = (1 << bitDepth) - 1;
      // Kernels of one kind share a seed, so at a given depth they are fed the same random
      // sequence.
      std::mt19937 rng(static_cast<uint32_t>(bitDepth * 131 + k.kind));
      for (int trial = 0; trial < 300; ++trial) {
        std::vector<uint16_t> plane(kSize * kSize);
        const int base = static_cast<int>(rng() % (max + 1));
        // Mostly small steps, so that the decisions go both ways; every fifth plane is extreme noise.
        const int noise = trial % 5 == 0 ? max : (1 + static_cast<int>(rng() % 12)) << shift;
        for (auto& v : plane)
          v = static_cast<uint16_t>(
              std::clamp(base + static_cast<int>(rng() % (2 * noise + 1)) - noise, 0, max));
        // The plane is 32 wide, so this alternation makes columns of 0 and the maximum: the
        // largest possible step across a vertical edge, none across a horizontal one.
        if (trial % 11 == 3) {
          for (size_t i = 0; i < plane.size(); ++i) plane[i] = (i & 1) ? static_cast<uint16_t>(max) : 0;
        }
        // Normally one of the 52 entries 16 to 67, as many as indexA has values; every 13th trial
        // takes entry 0 instead.
        const int indexA = trial % 13 == 0 ? 0 : 16 + static_cast<int>(rng() % 52);
        const int indexB = 16 + static_cast<int>(rng() % 52);
        const uint8_t* row = DeblockAlphaTc0Table[indexA].data();
        // alpha and beta are scaled to the bit depth here, while row stays at 8-bit scale.
        const DeblockEdgeParams p = {row[0] << shift, DeblockBetaTable[indexB] << shift, row, shift, max};
        uint8_t bS[4];
        // bS 0 is drawn for whole edges alone. The shorter kernels look up row[bS[0]], and row[0]
        // is alpha, not a tC0.
        for (auto& s : bS) s = static_cast<uint8_t>(k.kind == kWhole ? rng() % 4 : 1 + rng() % 3);
        if (k.kind == kStrong || k.kind == kWholeStrong) bS[0] = bS[1] = bS[2] = bS[3] = 4;
        const int lines = k.kind == kWhole || k.kind == kWholeStrong ? 8 : k.luma ? 4 : 2;
        // A whole edge spreads four strengths over 8 lines, 2 lines each; a shorter one uses bS[0]
        // throughout.
        const int perStrength = k.kind == kWhole || k.kind == kWholeStrong ? 2 : lines;

        std::vector<uint16_t> expected = plane;
        // Index 272 for a vertical edge, 520 for a horizontal one. Both leave untouched samples
        // around the filtered lines, where a stray write would show.
        const int q0 = k.vertical ? 8 * kSize + 16 : 16 * kSize + 8;
        // lineStep walks along the edge, across goes from the p side to the q side, so p0 lies at
        // q0 − across.
        const ptrdiff_t lineStep = k.vertical ? kSize : 1, across = k.vertical ? 1 : kSize;
        (k.luma ? DeblockLumaEdges_c : DeblockChromaEdges_c)(expected.data() + q0, lineStep, across, bS,
                                                             lines, perStrength, p);
        // The kernel takes its stride in bytes, 64, whereas the reference steps count samples.
        k.run(plane.data() + q0, static_cast<int32_t>(2 * kSize), p, bS);
        ASSERT_EQ(plane, expected) << "trial " << trial;
      }
    }
  }
}

}  // namespace
}  // namespace tvh::reencode
