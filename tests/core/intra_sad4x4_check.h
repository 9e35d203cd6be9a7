// The fused 4x4 predict-and-measure search of one tier against the reference predictors. Included
// once per tier, with TV_SIMD_TIER defined; returns the number of mismatches, so that no test
// framework code is compiled with the tier's instruction set.
#pragma once

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/transform/simd/intra_sad4x4.h"

namespace tvh::transform::TV_SIMD_TIER {

// The reference predictions of the eight searched modes for the given arrays, by mode.
using ReferencePredictor = void (*)(uint8_t* dst, const uint8_t* top, const uint8_t* left);
// The reference 4x4 SATD of two packed blocks.
using ReferenceSatd = uint32_t (*)(const uint8_t* a, const uint8_t* b);

// One set of the search under its names.
struct IntraSad4x4Set {
  void (*pack)(uint8_t* dst, const uint8_t* src);
  void (*setup)(IntraSad4x4Context* ctx, const uint8_t* top, const uint8_t* left, const uint8_t* sourceBlock,
                uint8_t* best);
  uint32_t (*modes[9])(IntraSad4x4Context*);  // by Intra4x4PredMode; DC is not searched
  void (*keepBest)(IntraSad4x4Context*);
  void (*search)(const uint8_t* top, const uint8_t* left, const uint8_t* source, uint8_t* best,
                 uint32_t modes, int sides, int mpm, int64_t bonus, int64_t* bestCost, int* bestMode);
  void (*searchSatd)(const uint8_t* top, const uint8_t* left, const uint8_t* source, uint8_t* best,
                     uint32_t modes, int sides, int mpm, int64_t bonus, int64_t* bestCost, int* bestMode);
};

inline int CheckIntraSad4x4(const IntraSad4x4Set& set, const ReferencePredictor* refs, ReferenceSatd satd,
                            uint32_t seed) {
  const auto& modes = set.modes;
  uint32_t state = seed;
  auto next = [&state] { return (state = state * 1664525u + 1013904223u) >> 24; };
  alignas(16) uint8_t macroblock[256], packed[256], best[16], flat[16];
  for (auto& s : macroblock) s = static_cast<uint8_t>(next());
  set.pack(packed, macroblock);
  int mismatches = 0;
  for (int i = 0; i < 256; ++i) {
    const int block = i / 16, at = i % 16;
    if (packed[i] != macroblock[16 * (4 * (block / 4) + at / 4) + 4 * (block % 4) + at % 4]) ++mismatches;
  }
  std::memset(flat, 255, sizeof(flat));
  for (int iter = 0; iter < 300; ++iter) {
    uint8_t topBuf[9], leftBuf[5];
    for (auto& v : topBuf) v = static_cast<uint8_t>(iter % 3 == 0 ? 0 : next());
    for (auto& v : leftBuf) v = static_cast<uint8_t>(iter % 3 == 0 ? 0 : next());
    leftBuf[0] = topBuf[0];
    const uint8_t* source = iter % 3 == 0 ? flat : packed + 16 * (iter % 16);
    IntraSad4x4Context ctx;
    set.setup(&ctx, topBuf + 1, leftBuf + 1, source, best);
    for (int m = 0; m < 9; ++m) {
      if (!modes[m]) continue;
      uint8_t expected[16];
      refs[m](expected, topBuf + 1, leftBuf + 1);
      uint32_t sad = 0;
      for (int i = 0; i < 16; ++i) sad += static_cast<uint32_t>(std::abs(expected[i] - source[i]));
      if (modes[m](&ctx) != sad || (iter % 3 == 0 && sad != 4080)) ++mismatches;
      set.keepBest(&ctx);
      if (std::memcmp(best, expected, 16) != 0) ++mismatches;
    }
    // The whole block search over a subset of the modes, the sides available for DC and a most
    // probable mode with its bonus, against the general route written out: DC, the most probable mode
    // kept on a cost not above, then the other modes in the analysis order on a strictly lower cost;
    // by SAD and by SATD.
    static constexpr int kOrder[8] = {kINxNVertical,      kINxNDiagDownLeft,  kINxNVerticalLeft,
                                      kINxNHorizontal,    kINxNHorizontalUp,  kINxNDiagDownRight,
                                      kINxNVerticalRight, kINxNHorizontalDown};
    const uint32_t subset = (next() << 8 | next()) & 0x1fb;
    const int sides = static_cast<int>(next() & 3), mpm = static_cast<int>(next() % 9);
    const int64_t bonus = iter % 4 == 0 ? 0 : static_cast<int64_t>(next() % 64);
    for (const bool bySatd : {false, true}) {
      const auto costOf = [&](const uint8_t* prediction) -> int64_t {
        if (bySatd) return satd(prediction, source);
        int64_t sad = 0;
        for (int i = 0; i < 16; ++i) sad += std::abs(prediction[i] - source[i]);
        return sad;
      };
      uint8_t expectedBest[16];
      const uint8_t* dcTop = sides & 1 ? topBuf + 1 : leftBuf + 1;
      const uint8_t* dcLeft = sides & 2 ? leftBuf + 1 : topBuf + 1;
      if (sides)
        refs[kINxNDc](expectedBest, dcTop, dcLeft);
      else
        std::memset(expectedBest, 128, sizeof(expectedBest));
      int64_t expectedCost = costOf(expectedBest) - (mpm == kINxNDc ? bonus : 0);
      int expectedMode = kINxNDc;
      const bool mpmSearched = mpm != kINxNDc && (subset & (1u << mpm));
      uint8_t prediction[16];
      if (mpmSearched) {
        refs[mpm](prediction, topBuf + 1, leftBuf + 1);
        if (costOf(prediction) - bonus <= expectedCost) {
          expectedCost = costOf(prediction) - bonus;
          expectedMode = mpm;
          std::memcpy(expectedBest, prediction, 16);
        }
      }
      for (const int m : kOrder) {
        if (!(subset & (1u << m)) || (mpmSearched && m == mpm)) continue;
        refs[m](prediction, topBuf + 1, leftBuf + 1);
        if (costOf(prediction) < expectedCost) {
          expectedCost = costOf(prediction);
          expectedMode = m;
          std::memcpy(expectedBest, prediction, 16);
        }
      }
      int64_t cost = -1;
      int mode = -1;
      (bySatd ? set.searchSatd : set.search)(topBuf + 1, leftBuf + 1, source, best, subset, sides, mpm, bonus,
                                             &cost, &mode);
      if (cost != expectedCost || mode != expectedMode || std::memcmp(best, expectedBest, 16) != 0)
        ++mismatches;
    }
  }
  return mismatches;
}

}  // namespace tvh::transform::TV_SIMD_TIER
