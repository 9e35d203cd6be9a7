// The SSE, AVX and AVX2 sets of the fused 4x4, 8x8 and 4:2:0 chroma predict-and-measure searches, and
// the AVX2 16x16 search (SAD and SATD).
#include <gtest/gtest.h>

#include "core/transform/intra_pred_ref.h"
#include "dispatch/reference/sad.h"

namespace tvh::transform {

using ReferencePredictor = void (*)(uint8_t* dst, const uint8_t* top, const uint8_t* left);
using ReferenceSatd = uint32_t (*)(const uint8_t* a, const uint8_t* b);
// The tier sources spell these parameters with aliases from their own namespaces, but the aliases
// name the same function pointer types, so the definitions link to these declarations. A changed
// signature has to be changed on both sides.
int CheckIntraSad4x4_sse2(const ReferencePredictor* refs, ReferenceSatd satd, uint32_t seed);
int CheckIntraSad4x4_avx(const ReferencePredictor* refs, ReferenceSatd satd, uint32_t seed);
int CheckIntraSad4x4_avx2(const ReferencePredictor* refs, ReferenceSatd satd, uint32_t seed);
// ReferenceSatd serves for the SAD argument too, as both measures take two packed blocks and
// return a uint32_t.
int CheckIntraSearch8x8_sse2(const ReferencePredictor* refs, ReferenceSatd sad, ReferenceSatd satd,
                             uint32_t seed);
int CheckIntraSearch8x8_avx(const ReferencePredictor* refs, ReferenceSatd sad, ReferenceSatd satd,
                            uint32_t seed);
int CheckIntraChromaSearch420_sse2(const ReferencePredictor* refs, ReferenceSatd sad, ReferenceSatd satd,
                                   uint32_t seed);
int CheckIntraChromaSearch420_avx(const ReferencePredictor* refs, ReferenceSatd sad, ReferenceSatd satd,
                                  uint32_t seed);
int CheckIntraSearch8x8_avx2(const ReferencePredictor* refs, ReferenceSatd sad, ReferenceSatd satd,
                             uint32_t seed);
int CheckIntraChromaSearch420_avx2(const ReferencePredictor* refs, ReferenceSatd sad, ReferenceSatd satd,
                                   uint32_t seed);
int CheckIntraSearch16x16_avx2(const ReferencePredictor* refs, ReferenceSatd sad, ReferenceSatd satd,
                               uint32_t seed);

namespace {

// Indexed by prediction mode, so the order must match the kernel tables. DC at index 2 is reached
// only through the whole-block searches, which pass the same side twice when one side is available
// and use 128 without calling it when none is.
constexpr ReferencePredictor kRefs[9] = {ref::PredVertical<4, uint8_t>,
                                         ref::PredHorizontal<4, uint8_t>,
                                         ref::PredDc<4, uint8_t>,
                                         ref::PredDiagDownLeft<4, uint8_t>,
                                         ref::PredDiagDownRight<4, uint8_t>,
                                         ref::PredVerticalRight<4, uint8_t>,
                                         ref::PredHorizontalDown<4, uint8_t>,
                                         ref::PredVerticalLeft<4, uint8_t>,
                                         ref::PredHorizontalUp<4, uint8_t>};

// Both blocks are 16 contiguous bytes, the layout of the checks' prediction buffers and of the
// packed source.
uint32_t ReferenceSatd4x4(const uint8_t* a, const uint8_t* b) {
  return dispatch::ref::Satd4x4Core(a, b, 4, 4);
}

// Same mode order as the 4x4 table. The check supplies 16 samples above and 8 to the left, with
// the corner at index -1 of both arrays.
constexpr ReferencePredictor kRefs8x8[9] = {ref::PredVertical<8, uint8_t>,
                                            ref::PredHorizontal<8, uint8_t>,
                                            ref::PredDc<8, uint8_t>,
                                            ref::PredDiagDownLeft<8, uint8_t>,
                                            ref::PredDiagDownRight<8, uint8_t>,
                                            ref::PredVerticalRight<8, uint8_t>,
                                            ref::PredHorizontalDown<8, uint8_t>,
                                            ref::PredVerticalLeft<8, uint8_t>,
                                            ref::PredHorizontalUp<8, uint8_t>};

// Fixes the sample maximum at 255, since the table's function type has no room for a fourth
// argument.
void ReferenceChromaPlane(uint8_t* dst, const uint8_t* top, const uint8_t* left) {
  ref::PredPlane<8, 8>(dst, top, left, 255);
}
// The order differs from luma: DC, horizontal, vertical, plane. Entry 0 receives two pairs of
// ready DC values in place of the top and left neighbours.
constexpr ReferencePredictor kRefsChroma420[4] = {
    ref::PredChromaDc<8, uint8_t>, ref::PredChromaHorizontal<8, 8, uint8_t>,
    ref::PredChromaVertical<8, 8, uint8_t>, ReferenceChromaPlane};

void ReferencePlane16x16(uint8_t* dst, const uint8_t* top, const uint8_t* left) {
  ref::PredPlane<16, 16>(dst, top, left, 255);
}
// Here DC sits at index 2, as in the luma tables, and the check calls it with top or left passed
// twice to get the one-sided values.
constexpr ReferencePredictor kRefs16x16[4] = {ref::PredVertical<16, uint8_t>,
                                              ref::PredHorizontal<16, uint8_t>, ref::PredDc<16, uint8_t>,
                                              ReferencePlane16x16};

// The SAD and SATD functions must have different addresses: the checks pick the search to run by
// comparing the measure's pointer with the SAD one.
uint32_t ReferenceSad8x8(const uint8_t* a, const uint8_t* b) {
  return dispatch::ref::MetricPacked<dispatch::ref::Metric::kSad, 8>(a, b);
}
uint32_t ReferenceSatd8x8(const uint8_t* a, const uint8_t* b) {
  return dispatch::ref::MetricPacked<dispatch::ref::Metric::kSatd, 8>(a, b);
}

uint32_t ReferenceSad16x16(const uint8_t* a, const uint8_t* b) {
  return dispatch::ref::MetricPacked<dispatch::ref::Metric::kSad, 16>(a, b);
}
uint32_t ReferenceSatd16x16(const uint8_t* a, const uint8_t* b) {
  return dispatch::ref::MetricPacked<dispatch::ref::Metric::kSatd, 16>(a, b);
}

// The result is a mismatch count, so zero means full agreement. Every third of the 300 rounds sets
// zero neighbours against a source of 255, where each mode's SAD must be 16 * 255 = 4080. The
// fixed seed makes a failure repeatable.
TEST(IntraSad4x4, SseSetEqualsTheReferencePredictors) {
  EXPECT_EQ(CheckIntraSad4x4_sse2(kRefs, ReferenceSatd4x4, 9), 0);
}

TEST(IntraSad4x4, AvxSetEqualsTheReferencePredictors) {
  // The skip returns before the call, so code built for AVX is not entered on a CPU without it.
  if (!__builtin_cpu_supports("avx")) GTEST_SKIP();
  EXPECT_EQ(CheckIntraSad4x4_avx(kRefs, ReferenceSatd4x4, 10), 0);
}

TEST(IntraSad4x4, Avx2SetEqualsTheReferencePredictors) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP();
  EXPECT_EQ(CheckIntraSad4x4_avx2(kRefs, ReferenceSatd4x4, 17), 0);
}

// Each mode is also tried alone with a bonus of 1 << 20 = 1048576. That exceeds the largest 8x8
// SAD, 64 * 255 = 16320, so the mode beats DC and its stored prediction gets compared.
TEST(IntraSearch8x8, SseSetEqualsTheReferencePredictorsAndMeasures) {
  EXPECT_EQ(CheckIntraSearch8x8_sse2(kRefs8x8, ReferenceSad8x8, ReferenceSatd8x8, 11), 0);
}

TEST(IntraSearch8x8, AvxSetEqualsTheReferencePredictorsAndMeasures) {
  if (!__builtin_cpu_supports("avx")) GTEST_SKIP();
  EXPECT_EQ(CheckIntraSearch8x8_avx(kRefs8x8, ReferenceSad8x8, ReferenceSatd8x8, 12), 0);
}

// Costs are summed over both chroma planes before modes are compared. The 200 rounds, two measures
// and 8 mode subsets make 3200 searches.
TEST(IntraChromaSearch420, SseSetEqualsTheReferencePredictorsAndMeasures) {
  EXPECT_EQ(CheckIntraChromaSearch420_sse2(kRefsChroma420, ReferenceSad8x8, ReferenceSatd8x8, 13), 0);
}

TEST(IntraChromaSearch420, AvxSetEqualsTheReferencePredictorsAndMeasures) {
  if (!__builtin_cpu_supports("avx")) GTEST_SKIP();
  EXPECT_EQ(CheckIntraChromaSearch420_avx(kRefsChroma420, ReferenceSad8x8, ReferenceSatd8x8, 14), 0);
}

TEST(IntraSearch8x8, Avx2SetEqualsTheReferencePredictorsAndMeasures) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP();
  EXPECT_EQ(CheckIntraSearch8x8_avx2(kRefs8x8, ReferenceSad8x8, ReferenceSatd8x8, 15), 0);
}

TEST(IntraChromaSearch420, Avx2SetEqualsTheReferencePredictorsAndMeasures) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP();
  EXPECT_EQ(CheckIntraChromaSearch420_avx2(kRefsChroma420, ReferenceSad8x8, ReferenceSatd8x8, 16), 0);
}

// Runs 120 rounds with two measures, 4 side choices and 8 mode subsets, 7680 searches in all. On
// equal costs the earlier candidate must stay, DC first.
TEST(IntraSearch16x16, Avx2SetEqualsTheReferencePredictorsAndMeasures) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP();
  EXPECT_EQ(CheckIntraSearch16x16_avx2(kRefs16x16, ReferenceSad16x16, ReferenceSatd16x16, 18), 0);
}

}  // namespace
}  // namespace tvh::transform
