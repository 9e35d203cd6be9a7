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
#define TV_SUBPEL_PARTS(name, w, h, pw, ph, stride)              \
  set.k8.name = &SatdParts<V128, w, h, pw, ph, stride, uint8_t>; \
  set.k16.name = &SatdParts<V128, w, h, pw, ph, stride, uint16_t>;
  TV_SUBPEL_KERNELS(TV_SUBPEL_PARTS)
#undef TV_SUBPEL_PARTS
}

}  // namespace tvh::dispatch::simd
