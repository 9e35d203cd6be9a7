// The fused 4x4 predict-and-SAD search of one tier against the reference predictors. Included
// once per tier, with TV_SIMD_TIER defined; returns the number of mismatches, so that no test
// framework code is compiled with the tier's instruction set.
#pragma once

#include <cstdlib>
#include <cstring>

#include "core/transform/simd/intra_sad4x4.h"

namespace tvh::transform::TV_SIMD_TIER {

// The reference predictions of the eight searched modes for the given arrays, by mode.
using ReferencePredictor = void (*)(uint8_t* dst, const uint8_t* top, const uint8_t* left);

// One set of the search under its names.
struct IntraSad4x4Set {
  void (*pack)(uint8_t* dst, const uint8_t* src);
  void (*setup)(IntraSad4x4Context* ctx, const uint8_t* top, const uint8_t* left, const uint8_t* sourceBlock,
                uint8_t* best);
  uint32_t (*modes[9])(IntraSad4x4Context*);  // by Intra4x4PredMode; DC is not searched
  void (*keepBest)(IntraSad4x4Context*);
  void (*search)(const uint8_t* top, const uint8_t* left, const uint8_t* source, uint8_t* best,
                 uint32_t modes, int64_t* bestCost, int* bestMode);
};

inline int CheckIntraSad4x4(const IntraSad4x4Set& set, const ReferencePredictor* refs, uint32_t seed) {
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
    // The whole search over a subset of the modes from a starting cost, against the modes one by one
    // in the analysis order; ties keep the earlier mode, and the buffer is left alone unless one wins.
    static constexpr int kOrder[8] = {kINxNVertical,      kINxNDiagDownLeft,  kINxNVerticalLeft,
                                      kINxNHorizontal,    kINxNHorizontalUp,  kINxNDiagDownRight,
                                      kINxNVerticalRight, kINxNHorizontalDown};
    const uint32_t subset = (next() << 8 | next()) & 0x1fb;
    const int64_t start = iter % 5 == 0 ? 0 : static_cast<int64_t>(next() * 8);
    int64_t expectedCost = start;
    int expectedMode = kINxNDc;
    uint8_t expectedBest[16];
    std::memset(expectedBest, 0xa5, sizeof(expectedBest));
    for (const int m : kOrder) {
      if (!(subset & (1u << m))) continue;
      uint8_t prediction[16];
      refs[m](prediction, topBuf + 1, leftBuf + 1);
      int64_t sad = 0;
      for (int i = 0; i < 16; ++i) sad += std::abs(prediction[i] - source[i]);
      if (sad < expectedCost) {
        expectedCost = sad;
        expectedMode = m;
        std::memcpy(expectedBest, prediction, 16);
      }
    }
    std::memset(best, 0xa5, sizeof(best));
    int64_t cost = start;
    int mode = kINxNDc;
    set.search(topBuf + 1, leftBuf + 1, source, best, subset, &cost, &mode);
    if (cost != expectedCost || mode != expectedMode || std::memcmp(best, expectedBest, 16) != 0)
      ++mismatches;
  }
  return mismatches;
}

}  // namespace tvh::transform::TV_SIMD_TIER
