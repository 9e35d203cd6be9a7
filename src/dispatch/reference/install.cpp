// Installs the reference kernel of every slot. This file is built without auto-vectorisation, so
// that the reference kernels stay the plain scalar definition the vector kernels are measured by.
#include "dispatch/dispatcher.h"
#include "dispatch/reference/copy.h"
#include "dispatch/reference/mc.h"
#include "dispatch/reference/residual.h"
#include "dispatch/reference/sad.h"
#include "dispatch/reference/ssim.h"
#include "dispatch/reference/stats.h"
#include "dispatch/reference/transform.h"
#include "dispatch/subpel_kernels.h"

namespace tvh::dispatch {
namespace {

using ref::LumaPosition;
using ref::Metric;

// The nine shapes of one metric.
template <Metric kMetric, typename P>
struct MetricSet {
  // `auto` keeps the exact function type of each instantiation, so a kernel whose signature
  // differs from its slot's type fails to compile in InstallCommon.
  static constexpr auto packed4 = &ref::MetricPacked<kMetric, 4, P>;
  static constexpr auto packed8 = &ref::MetricPacked<kMetric, 8, P>;
  static constexpr auto packed16 = &ref::MetricPacked<kMetric, 16, P>;
  // Only the width is fixed here; the row count is a run-time argument, so w16 can serve 16x16 as
  // well as 16x8.
  static constexpr auto w4 = &ref::MetricStrided<kMetric, 4, P>;
  static constexpr auto w8 = &ref::MetricStrided<kMetric, 8, P>;
  static constexpr auto w16 = &ref::MetricStrided<kMetric, 16, P>;
  static constexpr auto bi4 = &ref::MetricBi<kMetric, 4, P>;
  static constexpr auto bi8 = &ref::MetricBi<kMetric, 8, P>;
  static constexpr auto bi16 = &ref::MetricBi<kMetric, 16, P>;
};

// Slots whose kernels are the same template at both depths; kMax bounds produced samples and
// kWeightedMax the weighted reference of the motion search's SAD.
template <typename P, int kMax, int kWeightedMax>
void InstallCommon(KernelSlots<P>& s) {
  using Sad = MetricSet<Metric::kSad, P>;
  using Sse = MetricSet<Metric::kSse, P>;
  using Satd = MetricSet<Metric::kSatd, P>;
  // KernelTypes has no separate types for SSE and SATD, so the compiler can't be relied on to
  // notice a metric stored in another metric's slot.
  s.SadPacked4x4 = Sad::packed4, s.SadPacked8x8 = Sad::packed8, s.SadPacked16x16 = Sad::packed16;
  s.SadW4 = Sad::w4, s.SadW8 = Sad::w8, s.SadW16 = Sad::w16;
  s.SadBiW4 = Sad::bi4, s.SadBiW8 = Sad::bi8, s.SadBiW16 = Sad::bi16;
  s.SsePacked4x4 = Sse::packed4, s.SsePacked8x8 = Sse::packed8, s.SsePacked16x16 = Sse::packed16;
  s.SseW4 = Sse::w4, s.SseW8 = Sse::w8, s.SseW16 = Sse::w16;
  s.SseBiW4 = Sse::bi4, s.SseBiW8 = Sse::bi8, s.SseBiW16 = Sse::bi16;
  s.SatdPacked4x4 = Satd::packed4, s.SatdPacked8x8 = Satd::packed8, s.SatdPacked16x16 = Satd::packed16;
  s.SatdW4 = Satd::w4, s.SatdW8 = Satd::w8, s.SatdW16 = Satd::w16;
  s.SatdBiW4 = Satd::bi4, s.SatdBiW8 = Satd::bi8, s.SatdBiW16 = Satd::bi16;

  // Template arguments are width, then height. 8x16 and 16x8 share a signature, so swapped numbers
  // would still compile.
  s.SadPackedRef8x8 = &ref::SadPackedRef<8, 8, P>;
  s.SadPackedRef8x16 = &ref::SadPackedRef<8, 16, P>;
  s.SadPackedRef16x8 = &ref::SadPackedRef<16, 8, P>;
  s.SadPackedRef16x16Quad = &ref::SadPackedRef16x16Quad<P>;
  // These take kWeightedMax, not kMax; the two differ in the 9-bit table (1023 against 511).
  s.SadWeightedRef8x8 = &ref::SadWeightedRef<8, 8, kWeightedMax, P>;
  s.SadWeightedRef8x16 = &ref::SadWeightedRef<8, 16, kWeightedMax, P>;
  s.SadWeightedRef16x8 = &ref::SadWeightedRef<16, 8, kWeightedMax, P>;
  s.SadWeightedRef16x16Quad = &ref::SadWeightedRef16x16Quad<kWeightedMax, P>;

  s.Activity4x4 = &ref::Activity<4, P>;
  s.Activity8x8 = &ref::Activity<8, P>;
  s.Activity16x16 = &ref::Activity<16, P>;
  s.WeightedCoeffSum8x8 = &ref::WeightedCoeffSum8x8<CoeffOf<P>>;
  s.SumAbsDeviation = &ref::SumAbsDeviation<P>;
  // Costs are uint16_t whatever the sample type, so both tables get the same function.
  s.MergePartitionCosts = &ref::MergePartitionCosts;
  s.AccumulateCoeffEnergy8x8 = &ref::AccumulateCoeffEnergy8x8<CoeffOf<P>>;

  // The position is a template argument, so each slot has its own kernel and the caller picks the
  // slot by position class. xOff and yOff then choose the neighbour within the class: for
  // kQuarterH with s[0] = 100, s[1] = 120 and a half sample of 110, xOff 0 gives (110 + 100 + 1)
  // >> 1 = 105 and xOff 1 gives 115.
  s.McLumaW4Copy = &ref::McLuma<4, LumaPosition::kCopy, kMax, P>;
  s.McLumaW4QuarterH = &ref::McLuma<4, LumaPosition::kQuarterH, kMax, P>;
  // The six-tap filter reads two samples before and three after each position, so a 4-wide row
  // reads nine columns, -2 to 6, and the source needs that margin.
  s.McLumaW4HalfH = &ref::McLuma<4, LumaPosition::kHalfH, kMax, P>;
  s.McLumaW4QuarterV = &ref::McLuma<4, LumaPosition::kQuarterV, kMax, P>;
  s.McLumaW4QuarterDiag = &ref::McLuma<4, LumaPosition::kQuarterDiag, kMax, P>;
  s.McLumaW4HalfHQuarterV = &ref::McLuma<4, LumaPosition::kHalfHQuarterV, kMax, P>;
  s.McLumaW4HalfV = &ref::McLuma<4, LumaPosition::kHalfV, kMax, P>;
  s.McLumaW4QuarterHHalfV = &ref::McLuma<4, LumaPosition::kQuarterHHalfV, kMax, P>;
  s.McLumaW4Centre = &ref::McLuma<4, LumaPosition::kCentre, kMax, P>;
  s.McLumaW8Copy = &ref::McLuma<8, LumaPosition::kCopy, kMax, P>;
  s.McLumaW8QuarterH = &ref::McLuma<8, LumaPosition::kQuarterH, kMax, P>;
  s.McLumaW8HalfH = &ref::McLuma<8, LumaPosition::kHalfH, kMax, P>;
  s.McLumaW8QuarterV = &ref::McLuma<8, LumaPosition::kQuarterV, kMax, P>;
  s.McLumaW8QuarterDiag = &ref::McLuma<8, LumaPosition::kQuarterDiag, kMax, P>;
  // The HalfHQuarterV, QuarterHHalfV and Centre classes keep eight rows of sums in the caller's
  // scratch. At width 8 that is 8 * 8 * 2 = 128 bytes for 8-bit samples and 256 for 16-bit ones,
  // within kMcLumaScratchBytes8 and kMcLumaScratchBytes16. The wider entries are needed because a
  // sum can reach 42 * 1023 = 42966 at 10 bits, beyond int16_t.
  s.McLumaW8HalfHQuarterV = &ref::McLuma<8, LumaPosition::kHalfHQuarterV, kMax, P>;
  s.McLumaW8HalfV = &ref::McLuma<8, LumaPosition::kHalfV, kMax, P>;
  s.McLumaW8QuarterHHalfV = &ref::McLuma<8, LumaPosition::kQuarterHHalfV, kMax, P>;
  s.McLumaW8Centre = &ref::McLuma<8, LumaPosition::kCentre, kMax, P>;
  // No kMax here: the four weights add up to 64, so the result can't exceed the largest input. The
  // extra column and row are read even when dx or dy is 0, so a W8 block reads nine columns and
  // rows + 1 rows.
  s.McChromaW2 = &ref::McChroma<2, P>;
  s.McChromaW4 = &ref::McChroma<4, P>;
  s.McChromaW8 = &ref::McChroma<8, P>;
  s.MeanAndRange16x16 = &ref::MeanAndRange16x16<P>;

  // The argument counts samples, not columns: 4 * 4 = 16, 8 * 8 = 64, 16 * 16 = 256.
  s.CopyPacked4x4 = &ref::CopyPacked<16, P>;
  s.CopyPacked8x8 = &ref::CopyPacked<64, P>;
  s.CopyPacked16x16 = &ref::CopyPacked<256, P>;
  s.CopyW4 = &ref::CopyStrided<4, P>;
  s.CopyW8 = &ref::CopyStrided<8, P>;
  s.CopyW16 = &ref::CopyStrided<16, P>;
  s.AverageW4 = &ref::AverageStrided<4, P>;
  s.AverageW8 = &ref::AverageStrided<8, P>;
  s.AverageW16 = &ref::AverageStrided<16, P>;
  // kMax makes these depend on the depth: a sample of 200 with weight 3, round 1, shift 1 and
  // offset 2 becomes (601 >> 1) + 2 = 302, stored as 255 in the 8-bit table and as 302 in the
  // 16-bit ones.
  s.WeightUniW4 = &ref::WeightUni<4, kMax, P>;
  s.WeightUniW8 = &ref::WeightUni<8, kMax, P>;
  s.WeightUniW16 = &ref::WeightUni<16, kMax, P>;
  s.WeightBiW4 = &ref::WeightBi<4, kMax, P>;
  s.WeightBiW8 = &ref::WeightBi<8, kMax, P>;
  s.WeightBiW16 = &ref::WeightBi<16, kMax, P>;
  // The reference kernel ignores the scratch. It touches height + 6 plane rows of 128 samples, 22
  // * 128 = 2816 for height 16, and leaves the V and C columns unwritten outside rows 2 to height
  // + 2.
  s.HalfPelPlanes = &ref::HalfPelPlanes<kMax, P>;

  s.Residual16x16 = &ref::Residual16x16<P>;
  s.EstimateResidualBits8x8 = &ref::EstimateResidualBits8x8<P>;
  s.IntraPredVertical8x8 = &ref::IntraPredVertical<8, P>;
  s.IntraPredHorizontal8x8 = &ref::IntraPredHorizontal<8, P>;
  s.IntraPredDc8x8 = &ref::IntraPredDc<8, P>;
  s.IntraPredVertical16x16 = &ref::IntraPredVertical<16, P>;
  s.IntraPredHorizontal16x16 = &ref::IntraPredHorizontal<16, P>;
  s.IntraPredDc16x16 = &ref::IntraPredDc<16, P>;
}

// Adapts the shared template to the 8-bit slot's signature, which carries two extra parameters;
// they are dropped here.
double BlockSsim8(const uint8_t* a, const uint8_t* b, int32_t width, int32_t height, int32_t stride,
                  int32_t /*unused0*/, int32_t rowShift, uint64_t /*unused1*/, SsimAllocFn alloc,
                  SsimFreeFn release) {
  return ref::BlockSsim(a, b, width, height, stride, rowShift, alloc, release);
}

}  // namespace

void InstallReferenceKernels(Slots8& s) {
  InstallCommon<uint8_t, 255, 255>(s);
  // The remaining slots can't come from InstallCommon because their functions or signatures differ
  // by depth: coefficients are int16_t here and int32_t in the 16-bit table.
  s.Fdct8x8 = &ref::Fdct8x8_8;
  s.Idct8x8 = &ref::Idct8x8_8;
  s.WeightSamples = &ref::WeightSamples8;
  s.BlockSsim = &BlockSsim8;
}

// The depth is compiled into the stored kernels, so a change of depth needs a new install. Any
// value other than 9 gets the 10-bit bounds.
void InstallReferenceKernels(Slots16& s, int bitDepth) {
  if (bitDepth == 9) {
    // Produced samples stop at (1 << 9) - 1 = 511, while the weighted reference of the SAD keeps
    // the 10-bit bound.
    InstallCommon<uint16_t, 511, 1023>(s);
  } else {
    InstallCommon<uint16_t, 1023, 1023>(s);
  }
  s.Fdct8x8 = &ref::Fdct8x8_16;
  s.Idct8x8 = &ref::Idct8x8_16;
  // This signature ends in maxValue, so the caller supplies the bound and one function serves 9
  // and 10 bits.
  s.WeightSamples = &ref::WeightSamples16;
  s.BlockSsim = &ref::BlockSsim<uint16_t>;
}

// The refinement's kernels: one template of the shape at both depths.
void InstallSubPelReference(SubPelKernels& set) {
// Each macro below turns one list entry into two assignments, so a kernel added to a list is
// installed at both depths. Its parameters must match the list's entries in number and order, and
// a `share` entry must name an enumerator of RingShare. The CbCr slots wrap the SatdChroma kernel
// of the same shape, passed as a template argument. With no bit depth parameter, the weighted
// kernels take 1023 for 16-bit samples at 9 bits too.
#define TV_SUBPEL_PARTS(name, w, h, pw, ph, stride)             \
  set.k8.name = &ref::SatdParts<w, h, pw, ph, stride, uint8_t>; \
  set.k16.name = &ref::SatdParts<w, h, pw, ph, stride, uint16_t>;
  TV_SUBPEL_KERNELS(TV_SUBPEL_PARTS)
#undef TV_SUBPEL_PARTS
#define TV_SUBPEL_AVERAGED(name, w, h, pw, ph)             \
  set.k8.name = &ref::SatdAveraged<w, h, pw, ph, uint8_t>; \
  set.k16.name = &ref::SatdAveraged<w, h, pw, ph, uint16_t>;
  TV_SUBPEL_AVERAGED_KERNELS(TV_SUBPEL_AVERAGED)
#undef TV_SUBPEL_AVERAGED
#define TV_SUBPEL_RING(name, width, averaged)            \
  set.k8.name = &ref::SadRing<width, averaged, uint8_t>; \
  set.k16.name = &ref::SadRing<width, averaged, uint16_t>;
  TV_SUBPEL_RING_KERNELS(TV_SUBPEL_RING)
#undef TV_SUBPEL_RING
#define TV_SUBPEL_RING_CROSS(name, width, share)                       \
  set.k8.name = &ref::SadRingShared<width, RingShare::share, uint8_t>; \
  set.k16.name = &ref::SadRingShared<width, RingShare::share, uint16_t>;
  TV_SUBPEL_RING_CROSS_KERNELS(TV_SUBPEL_RING_CROSS)
#undef TV_SUBPEL_RING_CROSS
#define TV_SUBPEL_RING_PARTS(name, width, averaged)           \
  set.k8.name = &ref::SadRingParts<width, averaged, uint8_t>; \
  set.k16.name = &ref::SadRingParts<width, averaged, uint16_t>;
  TV_SUBPEL_RING_PART_KERNELS(TV_SUBPEL_RING_PARTS)
#undef TV_SUBPEL_RING_PARTS
#define TV_SUBPEL_RING_PARTS_CROSS(name, width, share)                      \
  set.k8.name = &ref::SadRingPartsShared<width, RingShare::share, uint8_t>; \
  set.k16.name = &ref::SadRingPartsShared<width, RingShare::share, uint16_t>;
  TV_SUBPEL_RING_PART_CROSS_KERNELS(TV_SUBPEL_RING_PARTS_CROSS)
#undef TV_SUBPEL_RING_PARTS_CROSS
#define TV_SUBPEL_CHROMA(name, width, height)             \
  set.k8.name = &ref::SatdChroma<width, height, uint8_t>; \
  set.k16.name = &ref::SatdChroma<width, height, uint16_t>;
  TV_SUBPEL_CHROMA_KERNELS(TV_SUBPEL_CHROMA)
#undef TV_SUBPEL_CHROMA
#define TV_SUBPEL_CBCR(name, width, height)                                        \
  set.k8.name = &SatdCbCrApart<uint8_t, &ref::SatdChroma<width, height, uint8_t>>; \
  set.k16.name = &SatdCbCrApart<uint16_t, &ref::SatdChroma<width, height, uint16_t>>;
  TV_SUBPEL_CBCR_KERNELS(TV_SUBPEL_CBCR)
#undef TV_SUBPEL_CBCR
#define TV_SUBPEL_RING_WEIGHTED(name, width)                \
  set.k8.name = &ref::SadRingWeighted<width, 255, uint8_t>; \
  set.k16.name = &ref::SadRingWeighted<width, 1023, uint16_t>;
  TV_SUBPEL_RING_WEIGHTED_KERNELS(TV_SUBPEL_RING_WEIGHTED)
#undef TV_SUBPEL_RING_WEIGHTED
#define TV_SUBPEL_RING_WEIGHTED_PARTS(name, width, averaged)               \
  set.k8.name = &ref::SadRingPartsWeighted<width, averaged, 255, uint8_t>; \
  set.k16.name = &ref::SadRingPartsWeighted<width, averaged, 1023, uint16_t>;
  TV_SUBPEL_RING_WEIGHTED_PART_KERNELS(TV_SUBPEL_RING_WEIGHTED_PARTS)
#undef TV_SUBPEL_RING_WEIGHTED_PARTS
#define TV_SUBPEL_FORM_WEIGHTED(name, width, averaged)             \
  set.k8.name = &ref::FormWeighted<width, averaged, 255, uint8_t>; \
  set.k16.name = &ref::FormWeighted<width, averaged, 1023, uint16_t>;
  TV_SUBPEL_FORM_WEIGHTED_KERNELS(TV_SUBPEL_FORM_WEIGHTED)
#undef TV_SUBPEL_FORM_WEIGHTED
}

}  // namespace tvh::dispatch
