// The fused 4x4 predict-and-SAD search (SSE set) against the reference predictors.
#define TV_SIMD_TIER sse2
#include "core/transform/simd/intra_sad4x4.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "core/transform/intra_pred_ref.h"

namespace tvh::transform {
namespace {

uint32_t Sad(const uint8_t* a, const uint8_t* b) {
  uint32_t sum = 0;
  for (int i = 0; i < 16; ++i) sum += static_cast<uint32_t>(std::abs(a[i] - b[i]));
  return sum;
}

TEST(IntraSad4x4, ModesEqualTheReferencePredictors) {
  using Mode = uint32_t (*)(sse2::IntraSad4x4Context*);
  const Mode modes[9] = {
      sse2::IntraSad4x4Vertical,       sse2::IntraSad4x4Horizontal,    nullptr,
      sse2::IntraSad4x4DiagDownLeft,   sse2::IntraSad4x4DiagDownRight, sse2::IntraSad4x4VerticalRight,
      sse2::IntraSad4x4HorizontalDown, sse2::IntraSad4x4VerticalLeft,  sse2::IntraSad4x4HorizontalUp};
  void (*const refs[9])(uint8_t*, const uint8_t*, const uint8_t*) = {ref::PredVertical<4, uint8_t>,
                                                                     ref::PredHorizontal<4, uint8_t>,
                                                                     nullptr,
                                                                     ref::PredDiagDownLeft<4, uint8_t>,
                                                                     ref::PredDiagDownRight<4, uint8_t>,
                                                                     ref::PredVerticalRight<4, uint8_t>,
                                                                     ref::PredHorizontalDown<4, uint8_t>,
                                                                     ref::PredVerticalLeft<4, uint8_t>,
                                                                     ref::PredHorizontalUp<4, uint8_t>};
  std::mt19937 rng(9);
  alignas(16) uint8_t macroblock[256], packed[256], best[16];
  for (auto& s : macroblock) s = static_cast<uint8_t>(rng());
  sse2::PackSource4x4Blocks(packed, macroblock);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(packed[16 * 6 + i], macroblock[16 * (4 + i / 4) + 8 + i % 4]);
  for (int iter = 0; iter < 300; ++iter) {
    uint8_t topBuf[9], leftBuf[5];
    for (auto& v : topBuf) v = static_cast<uint8_t>(iter % 3 == 0 ? 0 : rng());
    for (auto& v : leftBuf) v = static_cast<uint8_t>(iter % 3 == 0 ? 0 : rng());
    leftBuf[0] = topBuf[0];
    const uint8_t* source = packed + 16 * (iter % 16);
    alignas(16) uint8_t flat[16];
    if (iter % 3 == 0) {
      std::fill(std::begin(flat), std::end(flat), 255);
      source = flat;
    }
    sse2::IntraSad4x4Context ctx;
    sse2::IntraSad4x4Setup(&ctx, topBuf + 1, leftBuf + 1, source, best);
    for (int m = 0; m < 9; ++m) {
      if (!modes[m]) continue;
      uint8_t expected[16];
      refs[m](expected, topBuf + 1, leftBuf + 1);
      ASSERT_EQ(modes[m](&ctx), Sad(expected, source)) << iter << " mode " << m;
      if (iter % 3 == 0) {
        EXPECT_EQ(Sad(expected, source), 4080u);
      }
      sse2::IntraSad4x4KeepBest(&ctx);
      ASSERT_EQ(0, std::memcmp(best, expected, 16)) << iter << " mode " << m;
    }
  }
}

}  // namespace
}  // namespace tvh::transform
