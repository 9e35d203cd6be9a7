// Edge kernels against the filter of H.264 clause 8.7.2, written here once more in the standard's
// own terms, and every vector member against the reference kernel of its slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/deblock/edge_kernels.h"
#include "h264/deblocking_tables.h"

namespace tvh::deblock {
namespace {

// One line p3..q3 as in clause 8.7.2: s[0] = p3 ... s[3] = p0, s[4] = q0 ... s[7] = q3.
using Line = std::array<int, 8>;

// Limits z to the range x to y, with the value last as in the standard. The bounds must be in
// order, which holds for -tC and tC because no caller here passes a negative tC0.
int Clip3(int x, int y, int z) {
  return z < x ? x : (z > y ? y : z);
}

// Clause 8.7.2.3 and 8.7.2.4 for one line; tC0 and the thresholds as the caller scaled them.
Line StandardFilter(Line s, int bS, bool chromaEdge, int alpha, int beta, int tC0, int maxValue) {
  // Every input is copied out before anything is written, so each result below is computed from
  // unfiltered samples. Using the new p0 when computing p1 would be a different filter.
  const int p0 = s[3], p1 = s[2], p2 = s[1], p3 = s[0];
  const int q0 = s[4], q1 = s[5], q2 = s[6], q3 = s[7];
  // The comparisons are strict, so an alpha or beta of 0 switches the line off even when its
  // samples are all equal.
  const bool filterSamplesFlag =
      bS != 0 && std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta;
  if (!filterSamplesFlag) return s;
  const int ap = std::abs(p2 - p0), aq = std::abs(q2 - q0);
  Line out = s;
  if (bS < 4) {
    // Luma widens the clipping range by one for each side that is smooth next to the edge: tC0 = 2
    // with both ap and aq below beta gives tC = 4. Chroma adds a fixed one and leaves p1 and q1
    // alone.
    const int tC = chromaEdge ? tC0 + 1 : tC0 + (ap < beta ? 1 : 0) + (aq < beta ? 1 : 0);
    // With p samples at 100, q samples at 109 and tC = 4, this is (36 - 9 + 4) >> 3 = 3, so p0
    // becomes 103 and q0 becomes 106. The same delta is added on one side and subtracted on the
    // other.
    const int delta = Clip3(-tC, tC, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
    out[3] = Clip3(0, maxValue, p0 + delta);
    out[4] = Clip3(0, maxValue, q0 - delta);
    // The bound here is tC0, not tC, so a tC0 of 0 leaves p1 unchanged while p0 may still move. In
    // the 100/109 example with tC0 = 2, (100 + 105 - 200) >> 1 = 2 and p1 becomes 102. No clip to
    // maxValue is needed, because p1 moves towards an average of samples already in range.
    if (!chromaEdge && ap < beta)
      out[2] = p1 + Clip3(-tC0, tC0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1);
    if (!chromaEdge && aq < beta)
      out[5] = q1 + Clip3(-tC0, tC0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1);
    return out;
  }
  // Three samples change on a smooth side with a small step across the edge. With alpha 40 the
  // step must be below (40 >> 2) + 2 = 12: for 80 against 91, p0, p1 and p2 become 84, 83 and 81.
  // tC0 plays no part when bS is 4.
  if (!chromaEdge && ap < beta && std::abs(p0 - q0) < ((alpha >> 2) + 2)) {
    out[3] = (p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3;
    out[2] = (p2 + p1 + p0 + q0 + 2) >> 2;
    out[1] = (2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3;
  } else {
    // Chroma, a rough side or a larger step changes p0 alone, from p1, p0 and q1.
    out[3] = (2 * p1 + p0 + q1 + 2) >> 2;
  }
  // The q side is decided by aq on its own, so one line can take the long filter on one side and
  // the short one on the other.
  if (!chromaEdge && aq < beta && std::abs(p0 - q0) < ((alpha >> 2) + 2)) {
    out[4] = (p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3;
    out[5] = (p0 + q0 + q1 + q2 + 2) >> 2;
    out[6] = (2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3;
  } else {
    out[4] = (2 * q1 + q0 + p1 + 2) >> 2;
  }
  return out;
}

// A small plane around one edge, 16 lines of 8 samples crossing it, with a margin all round.
template <typename Sample>
struct EdgePatch {
  // Serves as both row length and row count. Lines reach position 8 + 15 = 23 and samples across
  // the edge reach 8 + 7 = 15, so both directions fit with room to spare.
  static constexpr int kStride = 40;
  static constexpr int kMargin = 8;
  bool vertical;
  std::vector<Sample> samples = std::vector<Sample>(kStride * kStride);

  // Sample k (0 = p3) of line i.
  Sample& At(int line, int k) {
    // For a vertical edge a line is a row and k moves one sample at a time; for a horizontal edge
    // a line is a column and k moves one stride. The tests can therefore use the same line and k
    // for both directions.
    const int along = kMargin + k, across = kMargin + line;
    return vertical ? samples[across * kStride + along] : samples[along * kStride + across];
  }
  // Points at p3, four samples before the edge, not at q0. The kernels in these tests are handed
  // this address, for chroma too, although chroma changes just p0 and q0.
  Sample* Origin(int firstLine) { return &At(firstLine, 0); }
  Line GetLine(int line) {
    Line l;
    for (int k = 0; k < 8; ++k) l[k] = At(line, k);
    return l;
  }
};

struct Thresholds {
  int alpha, beta, tc0;
};

// Lines near the thresholds: small steps along each side, scaled to beta, and a step across the
// edge scaled to alpha, so that every test both passes and fails.
template <typename Sample>
void FillPatch(EdgePatch<Sample>& patch, std::mt19937& rng, int maxValue, const Thresholds& t) {
  std::uniform_int_distribution<int> any(0, maxValue);
  // The whole plane gets random samples, margins included, so that a stray write is unlikely to
  // leave the same value and go unnoticed.
  for (auto& s : patch.samples) s = static_cast<Sample>(any(rng));
  for (int line = 0; line < 16; ++line) {
    // A beta of 4 gives a spread of 1 to 4, and a step of 4 already fails the test against beta. A
    // beta of 0 still gives 1 or 2, so the range is never empty.
    const int spread = 1 + static_cast<int>(rng() % (t.beta / 2 + 2));
    std::uniform_int_distribution<int> step(-spread, spread);
    // Reaches one past alpha in both directions, so the step across the edge can land on either
    // side of the threshold.
    std::uniform_int_distribution<int> jump(-t.alpha - 1, t.alpha + 1);
    int value = any(rng);
    for (int k = 0; k < 8; ++k) {
      // The line is a random walk from p3 to q3, with the jump added at k = 4, which is q0.
      // Clipping keeps the samples valid and lets lines sit at 0 or maxValue, where the filter's
      // own clip matters.
      value = Clip3(0, maxValue, value + step(rng) + (k == 4 ? jump(rng) : 0));
      patch.At(line, k) = static_cast<Sample>(value);
    }
  }
}

Thresholds RandomThresholds(std::mt19937& rng, int scale) {
  // Covers the ranges of Tables 8-16 and 8-17 (alpha' 0..255, beta' 0..18, tC0' 0..25) and beyond.
  std::uniform_int_distribution<int> a(0, 255), b(0, 20), t(0, 25);
  // Braces evaluate their entries from left to right, so the three draws come in a fixed order and
  // a seed repeats its thresholds.
  return {a(rng) * scale, b(rng) * scale, t(rng) * scale};
}

// Every indexA, indexB, bS and depth, with the thresholds of Tables 8-16 and 8-17 scaled as the
// macroblock filters scale them.
TEST(DeblockEdgeKernels, ReferenceKernelsFollowTheStandard) {
  std::mt19937 rng(1);
  alignas(16) uint8_t scratch[kDeblockScratchBytes];
  for (int bitDepth : {8, 9, 10}) {
    const int maxValue = (1 << bitDepth) - 1;
    // Thresholds grow with the sample range: the factor is 1, 2 or 4 for 8, 9 or 10 bits, so an
    // alpha of 255 becomes 1020 at 10 bits.
    const int scale = 1 << (bitDepth - 8);
    for (int indexA = 0; indexA < 52; ++indexA) {
      for (int indexB = 0; indexB < 52; ++indexB) {
        for (int bS = 1; bS <= 4; ++bS) {
          // The tC0 table is read at columns 0 to 2 for bS 1 to 3. A bS of 4 reuses column 2 just
          // to keep the index in range, since StandardFilter ignores tC0 there.
          const Thresholds t{h264::kDeblockAlphaTable[indexA] * scale,
                             h264::kDeblockBetaTable[indexB] * scale,
                             h264::kDeblockTc0Table[indexA][(bS > 3 ? 3 : bS) - 1] * scale};
          // Alternates the direction instead of running both. For any indexA and indexB, two of
          // the four strengths test a vertical edge and the other two a horizontal one.
          const bool vertical = (indexA + indexB + bS) % 2 == 0;
          for (bool chroma : {false, true}) {
            const bool strong = bS == 4;
            // One call covers four luma lines or two chroma lines. All 16 lines are recorded, so
            // the rest can be checked as untouched.
            const int lines = chroma ? 2 : 4;
            std::vector<Line> before, after;
            if (bitDepth == 8) {
              EdgePatch<uint8_t> patch{vertical};
              FillPatch(patch, rng, maxValue, t);
              for (int i = 0; i < 16; ++i) before.push_back(patch.GetLine(i));
              const int s = EdgePatch<uint8_t>::kStride;
              uint8_t* p = patch.Origin(0);
              if (!chroma && !strong)
                (vertical ? DeblockLumaVerEdge_c : DeblockLumaHorEdge_c)(p, s, t.alpha, t.beta, t.tc0,
                                                                         scratch);
              if (!chroma && strong)
                (vertical ? DeblockLumaVerEdgeStrong : DeblockLumaHorEdgeStrong)(p, s, t.alpha, t.beta, t.tc0,
                                                                                 scratch);
              if (chroma && !strong)
                (vertical ? DeblockChromaVerEdge_c : DeblockChromaHorEdge_c)(p, s, t.alpha, t.beta, t.tc0);
              if (chroma && strong)
                (vertical ? DeblockChromaVerEdgeStrong : DeblockChromaHorEdgeStrong)(p, s, t.alpha, t.beta,
                                                                                     t.tc0);
              for (int i = 0; i < 16; ++i) after.push_back(patch.GetLine(i));
            } else {
              EdgePatch<uint16_t> patch{vertical};
              FillPatch(patch, rng, maxValue, t);
              for (int i = 0; i < 16; ++i) before.push_back(patch.GetLine(i));
              const int s = EdgePatch<uint16_t>::kStride;
              const auto m = static_cast<uint16_t>(maxValue);
              uint16_t* p = patch.Origin(0);
              if (!chroma && !strong)
                (vertical ? DeblockLumaVerEdgeHigh_c : DeblockLumaHorEdgeHigh_c)(p, s, t.alpha, t.beta, t.tc0,
                                                                                 scratch, m);
              if (!chroma && strong)
                (vertical ? DeblockLumaVerEdgeStrongHigh : DeblockLumaHorEdgeStrongHigh)(
                    p, s, t.alpha, t.beta, t.tc0, scratch, m);
              if (chroma && !strong)
                (vertical ? DeblockChromaVerEdgeHigh_c : DeblockChromaHorEdgeHigh_c)(p, s, t.alpha, t.beta,
                                                                                     t.tc0, m);
              if (chroma && strong)
                (vertical ? DeblockChromaVerEdgeStrongHigh : DeblockChromaHorEdgeStrongHigh)(
                    p, s, t.alpha, t.beta, t.tc0, m);
              for (int i = 0; i < 16; ++i) after.push_back(patch.GetLine(i));
            }
            for (int i = 0; i < lines; ++i) {
              ASSERT_EQ(after[i], StandardFilter(before[i], bS, chroma, t.alpha, t.beta, t.tc0, maxValue))
                  << "depth " << bitDepth << " indexA " << indexA << " indexB " << indexB << " bS " << bS
                  << (chroma ? " chroma" : " luma") << " line " << i;
            }
            // Lines the call does not own stay as they were.
            for (int i = lines; i < 16; ++i) ASSERT_EQ(after[i], before[i]);
          }
        }
      }
    }
  }
}

// The sample decision at its bounds, and the strong filter's switch at (alpha >> 2) + 2.
TEST(DeblockEdgeKernels, ThresholdBounds) {
  struct Case {
    Line line;
    int alpha, beta;
    bool changed;
  };
  const Case cases[] = {
      {{100, 100, 100, 100, 109, 109, 109, 109}, 10, 4, true},   // |p0 - q0| = alpha - 1
      {{100, 100, 100, 100, 110, 110, 110, 110}, 10, 4, false},  // |p0 - q0| = alpha
      {{100, 100, 104, 100, 105, 105, 105, 105}, 10, 4, false},  // |p1 - p0| = beta
      {{100, 100, 100, 100, 105, 109, 105, 105}, 10, 4, false},  // |q1 - q0| = beta
  };
  for (const Case& c : cases) {
    uint8_t samples[8];
    for (int k = 0; k < 8; ++k) samples[k] = static_cast<uint8_t>(c.line[k]);
    // The array holds a single line, so the stride is 0 and stepping by it cannot leave the array.
    // In the first case a difference of 9 passes alpha 10 and the samples change; the others sit
    // exactly on a threshold and must stay.
    DeblockLumaMixedEdge(samples, 0, c.alpha, c.beta, 2, nullptr);
    bool changed = false;
    for (int k = 0; k < 8; ++k) changed |= samples[k] != c.line[k];
    EXPECT_EQ(changed, c.changed);
  }
  // alpha 40: strong while |p0 - q0| < 12.
  uint8_t strong[8] = {80, 80, 80, 80, 91, 91, 91, 91};
  // A step of 11 is below 12, so p2 becomes (160 + 240 + 80 + 80 + 91 + 4) >> 3 = 81.
  DeblockLumaMixedEdgeStrong(strong, 0, 40, 4, 0, nullptr);
  EXPECT_NE(strong[1], 80);  // p2 rewritten
  // A step of 12 fails the strong test but is still below alpha 40, so the line is filtered with
  // the short form: p1 and p2 keep 80 and p0 becomes 334 >> 2 = 83.
  uint8_t weak[8] = {80, 80, 80, 80, 92, 92, 92, 92};
  DeblockLumaMixedEdgeStrong(weak, 0, 40, 4, 0, nullptr);
  EXPECT_EQ(weak[1], 80);
  EXPECT_EQ(weak[2], 80);
  EXPECT_EQ(weak[3], (2 * 80 + 80 + 92 + 2) >> 2);
}

// Every member of every vector set, and the pair kernels, equal the reference on the same input.
template <typename Sample, typename Call>
void ExpectSameAsReference(const char* name, bool vertical, int maxValue, int scale, Call call) {
  // Every call starts from the same seed, so a reported trial number can be reached again without
  // running the other comparisons.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 4000; ++trial) {
    const Thresholds t = RandomThresholds(rng, scale);
    EdgePatch<Sample> reference{vertical};
    FillPatch(reference, rng, maxValue, t);
    // Copied after filling, so both patches start out identical, margins included.
    EdgePatch<Sample> vector = reference;
    // The callback runs the reference on the first pointer and the kernel under test on the
    // second. It also gets rng for values that Thresholds lacks, such as a second tc0.
    call(reference.Origin(0), vector.Origin(0), EdgePatch<Sample>::kStride, t, rng);
    // Compares whole planes, so a write outside the edge's own lines fails as well. A failure ends
    // this helper, not the test that called it, and later comparisons still run.
    ASSERT_EQ(reference.samples, vector.samples) << name << " trial " << trial;
  }
}

// A CPU word holding exactly `flags`.
const CpuFeatures* Cpu(uint32_t flags) {
  // One word per thread, overwritten by the next call, so the pointer must be used before Cpu is
  // called again. The callers pass it straight to InitDeblockKernels.
  static thread_local CpuFeatures word;
  word = {flags, 1};
  return &word;
}

struct SlotSet {
  const char* name;
  DeblockKernels kernels;
};

// Filling the tables runs no vector kernel, so all four sets can be built on any processor. CpuHas
// decides by name which are run, so the names here must match the ones it tests for.
std::vector<SlotSet> VectorSets() {
  DeblockKernels reference, sse2, ssse3, avx;
  InitDeblockKernels(reference, Cpu(0));
  InitDeblockKernels(sse2, Cpu(CPU_MMXEXT | CPU_SSE2));
  InitDeblockKernels(ssse3, Cpu(CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3));
  InitDeblockKernels(avx, Cpu(CPU_AVX));
  return {{"reference", reference}, {"sse2", sse2}, {"ssse3", ssse3}, {"avx", avx}};
}

bool CpuHas(const char* set) {
  const std::string s = set;
  if (s == "ssse3") return __builtin_cpu_supports("ssse3");
  if (s == "avx") return __builtin_cpu_supports("avx");
  // Covers "reference" and "sse2"; SSE2 is part of the x86-64 baseline and needs no query.
  return true;
}

TEST(DeblockEdgeKernels, VectorSlotsEqualReference) {
  // Shared by the reference and vector calls and not cleared between them, so a kernel must not
  // expect particular contents on entry.
  alignas(16) uint8_t scratch[kDeblockScratchBytes];
  for (const SlotSet& set : VectorSets()) {
    if (!CpuHas(set.name)) continue;
    const DeblockKernels& k = set.kernels;
    for (bool vertical : {true, false}) {
      ExpectSameAsReference<uint8_t>(
          set.name, vertical, 255, 1, [&](uint8_t* r, uint8_t* v, int s, Thresholds t, auto&) {
            (vertical ? DeblockLumaVerEdge_c : DeblockLumaHorEdge_c)(r, s, t.alpha, t.beta, t.tc0, scratch);
            (vertical ? k.DeblockLumaVerEdge : k.DeblockLumaHorEdge)(v, s, t.alpha, t.beta, t.tc0, scratch);
          });
      ExpectSameAsReference<uint8_t>(
          set.name, vertical, 255, 1, [&](uint8_t* r, uint8_t* v, int s, Thresholds t, auto&) {
            (vertical ? DeblockChromaVerEdge_c : DeblockChromaHorEdge_c)(r, s, t.alpha, t.beta, t.tc0);
            (vertical ? k.DeblockChromaVerEdge : k.DeblockChromaHorEdge)(v, s, t.alpha, t.beta, t.tc0);
          });
      // The bS 4 members, and their eight-column forms against two and four calls of the reference.
      ExpectSameAsReference<uint8_t>(
          set.name, vertical, 255, 1, [&](uint8_t* r, uint8_t* v, int s, Thresholds t, auto&) {
            (vertical ? DeblockLumaVerEdgeStrong : DeblockLumaHorEdgeStrong)(r, s, t.alpha, t.beta, 0,
                                                                             scratch);
            (vertical ? k.lumaVerStrong : k.lumaHorStrong)(v, s, t.alpha, t.beta, 0, scratch);
          });
      ExpectSameAsReference<uint8_t>(
          set.name, vertical, 255, 1, [&](uint8_t* r, uint8_t* v, int s, Thresholds t, auto&) {
            (vertical ? DeblockChromaVerEdgeStrong : DeblockChromaHorEdgeStrong)(r, s, t.alpha, t.beta, 0);
            (vertical ? k.chromaVerStrong : k.chromaHorStrong)(v, s, t.alpha, t.beta, 0);
          });
      // This one null check stands for all four vertical pair slots called in the block, so
      // InitDeblockKernels has to set them together.
      if (vertical && k.lumaVerPair != nullptr) {
        // Eight rows at once against the four-row and two-row reference calls; a zero bS leaves its rows.
        ExpectSameAsReference<uint8_t>(set.name, true, 255, 1,
                                       [&](uint8_t* r, uint8_t* v, int s, Thresholds t, auto& rng) {
                                         // The second segment gets its own tc0 from 0 to 25, so a
                                         // kernel that applied the first value to all eight rows
                                         // would fail.
                                         const int tc0b = static_cast<int>(rng() % 26);
                                         DeblockLumaVerEdge_c(r, s, t.alpha, t.beta, t.tc0, scratch);
                                         DeblockLumaVerEdge_c(r + 4 * s, s, t.alpha, t.beta, tc0b, scratch);
                                         k.lumaVerPair(v, s, t.alpha, t.beta, t.tc0, tc0b, scratch);
                                       });
        ExpectSameAsReference<uint8_t>(
            set.name, true, 255, 1, [&](uint8_t* r, uint8_t* v, int s, Thresholds t, auto&) {
              for (int i = 0; i < 2; ++i)
                DeblockLumaVerEdgeStrong(r + 4 * i * s, s, t.alpha, t.beta, 0, scratch);
              k.lumaVerStrongPair(v, s, t.alpha, t.beta, 0, scratch);
            });
        ExpectSameAsReference<uint8_t>(
            set.name, true, 255, 1, [&](uint8_t* r, uint8_t* v, int s, Thresholds t, auto& rng) {
              uint16_t tc0[4];
              uint8_t bs[4];
              for (int i = 0; i < 4; ++i) {
                bs[i] = static_cast<uint8_t>(rng() % 4);
                // A segment with bS 0 gets an arbitrary 16-bit tc0 and no reference call, so the
                // pair kernel must skip it by bS and not by tc0. Strengths stop at 3 because bS 4
                // has its own slot.
                tc0[i] = static_cast<uint16_t>(bs[i] == 0 ? rng() : rng() % 26);
                if (bs[i]) DeblockChromaVerEdge_c(r + 2 * i * s, s, t.alpha, t.beta, tc0[i]);
              }
              k.chromaVerPair(v, s, t.alpha, t.beta, tc0, bs);
            });
        ExpectSameAsReference<uint8_t>(set.name, true, 255, 1,
                                       [&](uint8_t* r, uint8_t* v, int s, Thresholds t, auto&) {
                                         for (int i = 0; i < 4; ++i)
                                           DeblockChromaVerEdgeStrong(r + 2 * i * s, s, t.alpha, t.beta, 0);
                                         k.chromaVerStrongPair(v, s, t.alpha, t.beta, 0);
                                       });
      }
      // Here too one check covers both horizontal strong pairs, luma and chroma.
      if (!vertical && k.lumaHorStrongPair != nullptr) {
        ExpectSameAsReference<uint8_t>(
            set.name, false, 255, 1, [&](uint8_t* r, uint8_t* v, int s, Thresholds t, auto&) {
              // The lines of a horizontal edge are columns, so the second segment starts four
              // samples to the right, not four rows down.
              for (int i = 0; i < 2; ++i) DeblockLumaHorEdgeStrong(r + 4 * i, s, t.alpha, t.beta, 0, scratch);
              k.lumaHorStrongPair(v, s, t.alpha, t.beta, 0, scratch);
            });
        ExpectSameAsReference<uint8_t>(set.name, false, 255, 1,
                                       [&](uint8_t* r, uint8_t* v, int s, Thresholds t, auto&) {
                                         for (int i = 0; i < 4; ++i)
                                           DeblockChromaHorEdgeStrong(r + 2 * i, s, t.alpha, t.beta, 0);
                                         k.chromaHorStrongPair(v, s, t.alpha, t.beta, 0);
                                       });
      }
      for (int bitDepth : {9, 10}) {
        // The largest sample, 511 or 1023, bounds the random input and is also passed to the
        // kernels as their clipping limit.
        const auto m = static_cast<uint16_t>((1 << bitDepth) - 1);
        const int scale = 1 << (bitDepth - 8);
        ExpectSameAsReference<uint16_t>(set.name, vertical, m, scale,
                                        [&](uint16_t* r, uint16_t* v, int s, Thresholds t, auto&) {
                                          (vertical ? DeblockLumaVerEdgeHigh_c : DeblockLumaHorEdgeHigh_c)(
                                              r, s, t.alpha, t.beta, t.tc0, scratch, m);
                                          (vertical ? k.DeblockLumaVerEdgeHigh : k.DeblockLumaHorEdgeHigh)(
                                              v, s, t.alpha, t.beta, t.tc0, scratch, m);
                                        });
        ExpectSameAsReference<uint16_t>(
            set.name, vertical, m, scale, [&](uint16_t* r, uint16_t* v, int s, Thresholds t, auto&) {
              (vertical ? DeblockChromaVerEdgeHigh_c : DeblockChromaHorEdgeHigh_c)(r, s, t.alpha, t.beta,
                                                                                   t.tc0, m);
              (vertical ? k.DeblockChromaVerEdgeHigh : k.DeblockChromaHorEdgeHigh)(v, s, t.alpha, t.beta,
                                                                                   t.tc0, m);
            });
      }
    }
  }
}

struct PairSet {
  const char* name;
  DeblockLumaEdgePairFn luma;
  DeblockLumaEdgePairHighFn lumaHigh;
  DeblockChromaEdgePairFn chroma;
  DeblockChromaEdgePairHighFn chromaHigh;
};

// Calls the pair kernels by name instead of through the slots, so they are tested whatever
// InitDeblockKernels selects. All of them work on horizontal edges.
TEST(DeblockEdgeKernels, PairKernelsEqualSegmentCalls) {
  const PairSet sets[] = {
      {"ssse3", DeblockLumaEdgePair_ssse3, DeblockLumaEdgePairHigh_ssse3, DeblockChromaEdgePair_ssse3,
       DeblockChromaEdgePairHigh_ssse3},
      {"avx", DeblockLumaEdgePair_avx, DeblockLumaEdgePairHigh_avx, DeblockChromaEdgePair_avx,
       DeblockChromaEdgePairHigh_avx},
  };
  alignas(16) uint8_t scratch[kDeblockScratchBytes];
  for (const PairSet& set : sets) {
    if (!CpuHas(set.name)) continue;
    ExpectSameAsReference<uint8_t>(set.name, false, 255, 1,
                                   [&](uint8_t* r, uint8_t* v, int s, Thresholds t, auto& rng) {
                                     const int tc0b = static_cast<int>(rng() % 26);
                                     DeblockLumaHorEdge_c(r, s, t.alpha, t.beta, t.tc0, scratch);
                                     DeblockLumaHorEdge_c(r + 4, s, t.alpha, t.beta, tc0b, scratch);
                                     set.luma(v, s, t.alpha, t.beta, t.tc0, tc0b, scratch);
                                   });
    ExpectSameAsReference<uint16_t>(
        set.name, false, 1023, 4, [&](uint16_t* r, uint16_t* v, int s, Thresholds t, auto& rng) {
          // Scaled by 4 like the other 10-bit thresholds, giving 0 to 100.
          const int tc0b = static_cast<int>(rng() % 26) * 4;
          DeblockLumaHorEdgeHigh_c(r, s, t.alpha, t.beta, t.tc0, scratch, 1023);
          DeblockLumaHorEdgeHigh_c(r + 4, s, t.alpha, t.beta, tc0b, scratch, 1023);
          set.lumaHigh(v, s, t.alpha, t.beta, t.tc0, tc0b, 1023);
        });
    // Chroma pairs: a zero bS byte leaves its columns alone whatever its tc0 entry holds.
    const auto chromaCase = [](auto& rng, uint16_t* tc0, uint8_t* bs, int scale) {
      for (int i = 0; i < 4; ++i) {
        bs[i] = static_cast<uint8_t>(rng() % 4);
        // With a non-zero bS the entry is a table-range value times the depth scale; with bS 0 it
        // is any 16-bit value, left unscaled.
        tc0[i] = static_cast<uint16_t>(bs[i] == 0 ? rng() : (rng() % 26) * scale);
      }
    };
    ExpectSameAsReference<uint8_t>(set.name, false, 255, 1,
                                   [&](uint8_t* r, uint8_t* v, int s, Thresholds t, auto& rng) {
                                     uint16_t tc0[4];
                                     uint8_t bs[4];
                                     chromaCase(rng, tc0, bs, 1);
                                     for (int i = 0; i < 4; ++i)
                                       if (bs[i])
                                         DeblockChromaHorEdge_c(r + 2 * i, s, t.alpha, t.beta, tc0[i]);
                                     set.chroma(v, s, t.alpha, t.beta, tc0, bs);
                                   });
    ExpectSameAsReference<uint16_t>(
        set.name, false, 1023, 4, [&](uint16_t* r, uint16_t* v, int s, Thresholds t, auto& rng) {
          uint16_t tc0[4];
          uint8_t bs[4];
          chromaCase(rng, tc0, bs, 4);
          for (int i = 0; i < 4; ++i)
            if (bs[i]) DeblockChromaHorEdgeHigh_c(r + 2 * i, s, t.alpha, t.beta, tc0[i], 1023);
          set.chromaHigh(v, s, t.alpha, t.beta, tc0, bs, 1023);
        });
  }
}

// Compares pointers without calling a kernel, so it needs no CpuHas check and the selection is
// tested on any processor.
TEST(DeblockEdgeKernels, SelectionFollowsTheCpuWord) {
  // Reused for every selection below without being cleared, so InitDeblockKernels must also write
  // null into slots that an earlier word had filled.
  DeblockKernels k;
  InitDeblockKernels(k, Cpu(CPU_SSE2));  // no extended MMX: reference
  EXPECT_EQ(k.DeblockLumaHorEdge, &DeblockLumaHorEdge_c);
  EXPECT_EQ(k.lumaPair, nullptr);
  EXPECT_EQ(k.lumaVerStrong, &DeblockLumaVerEdgeStrong);
  EXPECT_EQ(k.chromaHorStrongPair, nullptr);
  InitDeblockKernels(k, Cpu(CPU_AVX));  // AVX alone suffices
  EXPECT_EQ(k.DeblockChromaVerEdgeHigh, &DeblockChromaVerEdgeHigh_avx);
  EXPECT_EQ(k.lumaHorStrongPair, &DeblockLumaHorEdgeStrongPair_avx);
  EXPECT_EQ(k.lumaPair, &DeblockLumaEdgePair_avx);
  EXPECT_EQ(k.lumaPairHigh, &DeblockLumaEdgePairHigh_avx);
  InitDeblockKernels(k, Cpu(CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3));
  EXPECT_EQ(k.DeblockLumaVerEdge, &DeblockLumaVerEdge_ssse3);
  EXPECT_EQ(k.chromaPair, &DeblockChromaEdgePair_ssse3);
  // With SSSE3 alone the 8-bit luma slot stays on the reference, so its pair is null, while the
  // high-depth pair is still chosen from the flag.
  InitDeblockKernels(k, Cpu(CPU_SSSE3));  // High pairs follow the word, the 8-bit ones the slot
  EXPECT_EQ(k.DeblockLumaHorEdge, &DeblockLumaHorEdge_c);
  EXPECT_EQ(k.lumaPair, nullptr);
  EXPECT_EQ(k.lumaPairHigh, &DeblockLumaEdgePairHigh_ssse3);
}

}  // namespace
}  // namespace tvh::deblock
