// The SSE and AVX sets of the fused 4x4 predict-and-measure search (SAD and SATD).
#include <gtest/gtest.h>

#include "core/transform/intra_pred_ref.h"
#include "dispatch/reference/sad.h"

namespace tvh::transform {

using ReferencePredictor = void (*)(uint8_t* dst, const uint8_t* top, const uint8_t* left);
using ReferenceSatd = uint32_t (*)(const uint8_t* a, const uint8_t* b);
int CheckIntraSad4x4_sse2(const ReferencePredictor* refs, ReferenceSatd satd, uint32_t seed);
int CheckIntraSad4x4_avx(const ReferencePredictor* refs, ReferenceSatd satd, uint32_t seed);

namespace {

constexpr ReferencePredictor kRefs[9] = {ref::PredVertical<4, uint8_t>,
                                         ref::PredHorizontal<4, uint8_t>,
                                         ref::PredDc<4, uint8_t>,
                                         ref::PredDiagDownLeft<4, uint8_t>,
                                         ref::PredDiagDownRight<4, uint8_t>,
                                         ref::PredVerticalRight<4, uint8_t>,
                                         ref::PredHorizontalDown<4, uint8_t>,
                                         ref::PredVerticalLeft<4, uint8_t>,
                                         ref::PredHorizontalUp<4, uint8_t>};

uint32_t ReferenceSatd4x4(const uint8_t* a, const uint8_t* b) {
  return dispatch::ref::Satd4x4Core(a, b, 4, 4);
}

TEST(IntraSad4x4, SseSetEqualsTheReferencePredictors) {
  EXPECT_EQ(CheckIntraSad4x4_sse2(kRefs, ReferenceSatd4x4, 9), 0);
}

TEST(IntraSad4x4, AvxSetEqualsTheReferencePredictors) {
  if (!__builtin_cpu_supports("avx")) GTEST_SKIP();
  EXPECT_EQ(CheckIntraSad4x4_avx(kRefs, ReferenceSatd4x4, 10), 0);
}

}  // namespace
}  // namespace tvh::transform
