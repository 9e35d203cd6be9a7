// AVX2 SAD, SSE and SATD kernels: 16 lanes, two half-width rows per register.
#include "dispatch/simd/metric_body.h"
#include "dispatch/simd/metric_install.h"
#include "dispatch/simd/sets.h"
#include "dispatch/subpel_kernels.h"

namespace tvh::dispatch::simd {
namespace {

template <typename P>
void SetCommon(KernelSlots<P>& s) {
  TV_SET_PACKED(s, Sse, kSse, V256, P);
  s.SseW16 = &Strided<MetricKind::kSse, V256, 16, P>;
  s.SseBiW16 = &Bi<MetricKind::kSse, V256, 16, P>;
  // A 4x4 tile pair fills only 128 bits.
  s.SatdPacked4x4 = &Packed<MetricKind::kSatd, V128, 4, P>;
  s.SatdPacked8x8 = &Packed<MetricKind::kSatd, V256, 8, P>;
  s.SatdPacked16x16 = &Packed<MetricKind::kSatd, V256, 16, P>;
  s.SatdW8 = &Strided<MetricKind::kSatd, V256, 8, P>;
  s.SatdW16 = &Strided<MetricKind::kSatd, V256, 16, P>;
  s.SatdBiW8 = &Bi<MetricKind::kSatd, V256, 8, P>;
  s.SatdBiW16 = &Bi<MetricKind::kSatd, V256, 16, P>;
}

}  // namespace

void InstallMetricsAvx2(Slots8& s) {
  SetCommon(s);
  s.SadPacked16x16 = &Packed<MetricKind::kSad, V256, 16, uint8_t>;
  s.SadW16 = &Strided<MetricKind::kSad, V256, 16, uint8_t>;
  s.SadBiW16 = &Bi<MetricKind::kSad, V256, 16, uint8_t>;
  s.SadPackedRef16x8 = &SadPackedRef<V256, 16, 8, uint8_t>;
  s.SadPackedRef16x16Quad = &SadPackedRefQuad<V256, uint8_t>;
  TV_SET_WEIGHTED_REF(s, V256, 255, uint8_t);
}

void InstallMetricsAvx2(Slots16& s, int) {
  SetCommon(s);
  TV_SET_PACKED(s, Sad, kSad, V256, uint16_t);
  s.SadW16 = &Strided<MetricKind::kSad, V256, 16, uint16_t>;
  s.SadBiW16 = &Bi<MetricKind::kSad, V256, 16, uint16_t>;
  s.SadPackedRef16x8 = &SadPackedRef<V256, 16, 8, uint16_t>;
  s.SadPackedRef16x16Quad = &SadPackedRefQuad<V256, uint16_t>;
  TV_SET_WEIGHTED_REF(s, V256, 1023, uint16_t);
}

void InstallSubPelAvx2(SubPelKernels& set) {
  set.k8.SatdPacked16x16Quad = &SatdPackedQuad<V256, uint8_t>;
  set.k16.SatdPacked16x16Quad = &SatdPackedQuad<V256, uint16_t>;
  set.k8.SatdPacked8x16Pair = &SatdParts8Avx2<16, 8, 8, 16, uint8_t>;
  set.k8.SatdQuadrant8x8 = &SatdParts8Avx2<8, 8, 8, 16, uint8_t>;
  set.k8.SatdPacked8x8Quad = &SatdParts8Avx2<8, 4, 4, 8, uint8_t>;
  set.k16.SatdPacked8x16Pair = &SatdParts8Avx2<16, 8, 8, 16, uint16_t>;
  set.k16.SatdQuadrant8x8 = &SatdParts8Avx2<8, 8, 8, 16, uint16_t>;
  set.k16.SatdPacked8x8Quad = &SatdParts8Avx2<8, 4, 4, 8, uint16_t>;
  set.k8.SadRingW16 = &SadRing8x16Avx2<false>;
  set.k8.SadRingBiW16 = &SadRing8x16Avx2<true>;
  set.k16.SadRingW16 = &SadRing<V256, 16, false, uint16_t>;
  set.k16.SadRingBiW16 = &SadRing<V256, 16, true, uint16_t>;
  set.k8.SadRingPartsW16 = &SadRingParts8x16Avx2<false>;
  set.k8.SadRingPartsBiW16 = &SadRingParts8x16Avx2<true>;
  set.k8.SadRingWeightedW16 = &SadRingWeighted8<V256, 16>;
}

}  // namespace tvh::dispatch::simd
