// SSE4 SAD, SSE and SATD kernels: zero-extending loads and SSSE3 absolute values.
#include "dispatch/simd/metric_body.h"
#include "dispatch/simd/metric_install.h"
#include "dispatch/simd/sets.h"
#include "dispatch/subpel_kernels.h"

namespace tvh::dispatch::simd {

void InstallMetricsSse4(Slots8& s) {
  s.SseW8 = &Strided<MetricKind::kSse, V128, 8, uint8_t>;
  s.SseBiW8 = &Bi<MetricKind::kSse, V128, 8, uint8_t>;
  TV_SET_METRIC(s, Satd, kSatd, V128, uint8_t);
}

void InstallMetricsSse4(Slots16& s, int) {
  TV_SET_METRIC(s, Sad, kSad, V128, uint16_t);
  TV_SET_METRIC(s, Satd, kSatd, V128, uint16_t);
  TV_SET_PACKED_REF(s, V128, uint16_t);
}

void InstallSubPelSse4(SubPelKernels& set) {
  set.k8.SatdPacked16x16Quad = &SatdPackedQuad<V128, uint8_t>;
  set.k8.SatdPacked8x8Quad = &SatdPacked8x8Quad<V128, uint8_t>;
  set.k16.SatdPacked16x16Quad = &SatdPackedQuad<V128, uint16_t>;
  set.k16.SatdPacked8x8Quad = &SatdPacked8x8Quad<V128, uint16_t>;
}

}  // namespace tvh::dispatch::simd
