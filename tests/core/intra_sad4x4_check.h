// The fused 4x4, 8x8, 16x16 and 4:2:0 chroma predict-and-measure searches of one tier against the
// reference predictors. Included once per tier, with TV_SIMD_TIER defined; returns the number of mismatches,
// so that no test framework code is compiled with the tier's instruction set.
#pragma once

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/transform/simd/intra_chroma_search.h"
#include "core/transform/simd/intra_sad4x4.h"
#include "core/transform/simd/intra_search8x8.h"
#if defined(__AVX2__)
#include "core/transform/simd/intra_search16x16.h"
#endif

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
  IntraBlockSearchFn search;
  IntraBlockSearchFn searchSatd;
};

struct SearchArguments {
  const uint8_t* top;
  const uint8_t* left;
  const uint8_t* source;
  uint32_t modes;
  int sides;
  int mpm;
  int64_t bonus;
};

// One whole block search against the general route written out: DC (from the sides given, else 128),
// the most probable mode kept on a cost not above, then the other modes in the analysis order on a
// strictly lower cost. Returns 1 on a difference in cost, mode or stored prediction.
template <int N, typename CostFn>
int CheckWholeBlockSearch(IntraBlockSearchFn search, const ReferencePredictor* refs, CostFn costOf,
                          const SearchArguments& a) {
  static constexpr int kOrder[8] = {kINxNVertical,      kINxNDiagDownLeft,  kINxNVerticalLeft,
                                    kINxNHorizontal,    kINxNHorizontalUp,  kINxNDiagDownRight,
                                    kINxNVerticalRight, kINxNHorizontalDown};
  alignas(16) uint8_t expectedBest[N * N], prediction[N * N], best[N * N];
  if (a.sides)
    refs[kINxNDc](expectedBest, a.sides & 1 ? a.top : a.left, a.sides & 2 ? a.left : a.top);
  else
    std::memset(expectedBest, 128, sizeof(expectedBest));
  int64_t expectedCost = costOf(expectedBest) - (a.mpm == kINxNDc ? a.bonus : 0);
  int expectedMode = kINxNDc;
  const bool mpmSearched = a.mpm != kINxNDc && (a.modes & (1u << a.mpm));
  if (mpmSearched) {
    refs[a.mpm](prediction, a.top, a.left);
    if (costOf(prediction) - a.bonus <= expectedCost) {
      expectedCost = costOf(prediction) - a.bonus;
      expectedMode = a.mpm;
      std::memcpy(expectedBest, prediction, sizeof(prediction));
    }
  }
  for (const int m : kOrder) {
    if (!(a.modes & (1u << m)) || (mpmSearched && m == a.mpm)) continue;
    refs[m](prediction, a.top, a.left);
    if (costOf(prediction) < expectedCost) {
      expectedCost = costOf(prediction);
      expectedMode = m;
      std::memcpy(expectedBest, prediction, sizeof(prediction));
    }
  }
  const IntraBlockChoice chosen = search(a.top, a.left, a.source, best, a.modes, a.sides, a.mpm, a.bonus);
  return chosen.cost != expectedCost || chosen.mode != expectedMode ||
         std::memcmp(best, expectedBest, sizeof(best)) != 0;
}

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
    // probable mode with its bonus, by SAD and by SATD.
    const uint32_t subset = (next() << 8 | next()) & 0x1fb;
    const int sides = static_cast<int>(next() & 3), mpm = static_cast<int>(next() % 9);
    const int64_t bonus = iter % 4 == 0 ? 0 : static_cast<int64_t>(next() % 64);
    const auto sad = [&](const uint8_t* prediction) -> int64_t {
      int64_t sum = 0;
      for (int i = 0; i < 16; ++i) sum += std::abs(prediction[i] - source[i]);
      return sum;
    };
    const auto bySatd = [&](const uint8_t* prediction) -> int64_t { return satd(prediction, source); };
    const SearchArguments args = {topBuf + 1, leftBuf + 1, source, subset, sides, mpm, bonus};
    mismatches += CheckWholeBlockSearch<4>(set.search, refs, sad, args);
    mismatches += CheckWholeBlockSearch<4>(set.searchSatd, refs, bySatd, args);
  }
  return mismatches;
}

// The fused 8x8 search of one tier against the reference 8x8 predictors and measures: each mode alone
// (as the most probable mode with a bonus that makes it win, so that its prediction is stored and its
// cost reported), then whole searches as above, on random, zero and maximum samples.
struct IntraSearch8x8Set {
  IntraBlockSearchFn search;
  IntraBlockSearchFn searchSatd;
};
using ReferenceMeasure = uint32_t (*)(const uint8_t* a, const uint8_t* b);

inline int CheckIntraSearch8x8(const IntraSearch8x8Set& set, const ReferencePredictor* refs,
                               ReferenceMeasure sad, ReferenceMeasure satd, uint32_t seed) {
  uint32_t state = seed;
  auto next = [&state] { return (state = state * 1664525u + 1013904223u) >> 24; };
  int mismatches = 0;
  for (int iter = 0; iter < 300; ++iter) {
    // Filtered neighbours: the corner, 16 samples above, 8 to the left; zero every third round against
    // a source at the maximum.
    const bool extreme = iter % 3 == 0;
    uint8_t topBuf[17], leftBuf[9];
    for (auto& v : topBuf) v = static_cast<uint8_t>(extreme ? 0 : next());
    for (auto& v : leftBuf) v = static_cast<uint8_t>(extreme ? 0 : next());
    leftBuf[0] = topBuf[0];
    alignas(16) uint8_t source[64];
    for (auto& v : source) v = static_cast<uint8_t>(extreme ? 255 : next());
    const uint8_t* top = topBuf + 1;
    const uint8_t* left = leftBuf + 1;
    for (const ReferenceMeasure measure : {sad, satd}) {
      const IntraBlockSearchFn search = measure == sad ? set.search : set.searchSatd;
      const auto costOf = [&](const uint8_t* prediction) -> int64_t { return measure(prediction, source); };
      for (int m = 0; m < 9; ++m) {
        if (m == kINxNDc) continue;
        const SearchArguments alone = {top, left, source, 1u << m, 3, m, int64_t{1} << 20};
        mismatches += CheckWholeBlockSearch<8>(search, refs, costOf, alone);
      }
      const uint32_t subset = (next() << 8 | next()) & 0x1fb;
      const int sides = static_cast<int>(next() & 3), mpm = static_cast<int>(next() % 9);
      const int64_t bonus = iter % 4 == 0 ? 0 : static_cast<int64_t>(next() % 256);
      mismatches +=
          CheckWholeBlockSearch<8>(search, refs, costOf, {top, left, source, subset, sides, mpm, bonus});
    }
  }
  return mismatches;
}

// The fused 4:2:0 chroma search of one tier against the reference chroma predictors and measures, by
// SAD and SATD, over every subset of the modes after DC, on random, zero and maximum samples and on
// sources equal to one of the predictions (so that ties occur).
struct IntraChromaSearch420Set {
  IntraChromaSearch420::SearchFn search;
  IntraChromaSearch420::SearchFn searchSatd;
};
// `refs` by IntraChromaMode: [0] takes the DC values (dcFirst, dcSecond), the others top and left.
inline int CheckIntraChromaSearch420(const IntraChromaSearch420Set& set, const ReferencePredictor* refs,
                                     ReferenceMeasure sad, ReferenceMeasure satd, uint32_t seed) {
  uint32_t state = seed;
  auto next = [&state] { return (state = state * 1664525u + 1013904223u) >> 24; };
  int mismatches = 0;
  for (int iter = 0; iter < 200; ++iter) {
    const bool extreme = iter % 5 == 0;
    uint8_t topBuf[2][9], leftBuf[2][9], dc[2][4];
    alignas(16) uint8_t source[2][64], best[2][64];
    alignas(16) uint8_t predictions[2][4][64];
    for (int c = 0; c < 2; ++c) {
      for (auto& v : topBuf[c]) v = static_cast<uint8_t>(extreme ? 255 * (iter % 2) : next());
      for (auto& v : leftBuf[c]) v = static_cast<uint8_t>(extreme ? 255 * (iter % 2) : next());
      if (iter % 5 == 1 || iter % 5 == 2) {
        // The steepest Plane gradients, rising or falling on both sides (the corner at index 0).
        for (int i = 0; i < 9; ++i) topBuf[c][i] = leftBuf[c][i] = (i < 5) == (iter % 5 == 1) ? 0 : 255;
      }
      leftBuf[c][0] = topBuf[c][0];
      for (auto& v : dc[c]) v = static_cast<uint8_t>(next());
      refs[0](predictions[c][0], dc[c], dc[c] + 2);
      for (int m = 1; m < 4; ++m) refs[m](predictions[c][m], topBuf[c] + 1, leftBuf[c] + 1);
      for (auto& v : source[c]) v = static_cast<uint8_t>(extreme ? 255 * (1 - iter % 2) : next());
      if (iter % 7 == 3) std::memcpy(source[c], predictions[c][1 + iter % 3], 64);
    }
    const uint8_t* tops[2] = {topBuf[0] + 1, topBuf[1] + 1};
    const uint8_t* lefts[2] = {leftBuf[0] + 1, leftBuf[1] + 1};
    const uint8_t* dcs[2] = {dc[0], dc[1]};
    const uint8_t* sources[2] = {source[0], source[1]};
    uint8_t* bests[2] = {best[0], best[1]};
    for (const ReferenceMeasure measure : {sad, satd}) {
      for (uint32_t subset = 0; subset < 8; ++subset) {
        const uint32_t modes = subset << 1;
        int expectedMode = kChromaDc;
        int64_t expectedCost = measure(predictions[0][0], source[0]) + measure(predictions[1][0], source[1]);
        for (int m = 1; m < 4; ++m) {
          if (!(modes & (1u << m))) continue;
          const int64_t cost = measure(predictions[0][m], source[0]) + measure(predictions[1][m], source[1]);
          if (cost < expectedCost) expectedCost = cost, expectedMode = m;
        }
        const int mode =
            (measure == sad ? set.search : set.searchSatd)(tops, lefts, dcs, sources, bests, modes);
        if (mode != expectedMode || std::memcmp(best[0], predictions[0][expectedMode], 64) != 0 ||
            std::memcmp(best[1], predictions[1][expectedMode], 64) != 0)
          ++mismatches;
      }
    }
  }
  return mismatches;
}

#if defined(__AVX2__)
// The fused 16x16 search against the reference 16x16 predictors and measures, by SAD and SATD, over
// every subset of the modes after DC and every choice of sides for DC: on random samples, on zero and
// maximum samples, on the steepest Plane gradients, and on sources equal to one of the predictions
// (so that ties occur).
// `refs` by Intra16x16PredMode, Plane clipped to 8 bits.
inline int CheckIntraSearch16x16(const IntraSearch16x16& set, const ReferencePredictor* refs,
                                 ReferenceMeasure sad, ReferenceMeasure satd, uint32_t seed) {
  uint32_t state = seed;
  auto next = [&state] { return (state = state * 1664525u + 1013904223u) >> 24; };
  int mismatches = 0;
  for (int iter = 0; iter < 120; ++iter) {
    const int kind = iter % 6;
    uint8_t topBuf[17], leftBuf[17];
    alignas(32) uint8_t source[256], best[256], predictions[4][256], dc[4][256];
    for (auto& v : topBuf) v = static_cast<uint8_t>(kind == 0 ? 255 * (iter % 2) : next());
    for (auto& v : leftBuf) v = static_cast<uint8_t>(kind == 0 ? 255 * (iter % 2) : next());
    if (kind == 1 || kind == 2) {
      // Rising or falling at full steepness on both sides (the corner at index 0).
      for (int i = 0; i < 17; ++i) topBuf[i] = leftBuf[i] = (i < 9) == (kind == 1) ? 0 : 255;
    }
    leftBuf[0] = topBuf[0];
    const uint8_t* top = topBuf + 1;
    const uint8_t* left = leftBuf + 1;
    for (int m = 0; m < 4; ++m) refs[m](predictions[m], top, left);
    // DC by the sides: none, above only, left only, both.
    std::memset(dc[0], 128, 256);
    refs[kI16Dc](dc[1], top, top);
    refs[kI16Dc](dc[2], left, left);
    std::memcpy(dc[3], predictions[kI16Dc], 256);
    for (auto& v : source) v = static_cast<uint8_t>(kind == 0 ? 255 * (1 - iter % 2) : next());
    if (kind == 3) std::memcpy(source, predictions[iter % 4], 256);
    for (const ReferenceMeasure measure : {sad, satd}) {
      for (int sides = 0; sides < 4; ++sides) {
        for (uint32_t subset = 0; subset < 8; ++subset) {
          const uint32_t modes = (subset & 1 ? 1u << kI16Vertical : 0) |
                                 (subset & 2 ? 1u << kI16Horizontal : 0) | (subset & 4 ? 1u << kI16Plane : 0);
          const uint8_t* expectedBest = dc[sides];
          int expectedMode = kI16Dc;
          uint32_t expectedCost = measure(dc[sides], source);
          for (const int m : {kI16Vertical, kI16Horizontal, kI16Plane}) {
            if (!(modes & (1u << m))) continue;
            const uint32_t cost = measure(predictions[m], source);
            if (cost < expectedCost) expectedCost = cost, expectedMode = m, expectedBest = predictions[m];
          }
          int mode = -1;
          const uint32_t cost =
              (measure == sad ? set.search : set.searchSatd)(top, left, source, best, modes, sides, &mode);
          if (cost != expectedCost || mode != expectedMode || std::memcmp(best, expectedBest, 256) != 0)
            ++mismatches;
        }
      }
    }
  }
  return mismatches;
}
#endif

}  // namespace tvh::transform::TV_SIMD_TIER
