// SSE2 SAD, SSE and SATD kernels and the motion search's SADs.
#include "dispatch/simd/metric_body.h"
#include "dispatch/simd/metric_install.h"
#include "dispatch/simd/sets.h"
#include "dispatch/subpel_kernels.h"

namespace tvh::dispatch::simd {

void InstallMetricsSse2(Slots8& s) {
  TV_SET_METRIC(s, Sad, kSad, V128, uint8_t);
  TV_SET_METRIC(s, Sse, kSse, V128, uint8_t);
  TV_SET_METRIC(s, Satd, kSatd, V128, uint8_t);
  TV_SET_PACKED_REF(s, V128, uint8_t);
  TV_SET_WEIGHTED_REF(s, V128, 255, uint8_t);
}

void InstallMetricsSse2(Slots16& s, int) {
  TV_SET_METRIC(s, Sad, kSad, V128, uint16_t);
  TV_SET_METRIC(s, Sse, kSse, V128, uint16_t);
  TV_SET_METRIC(s, Satd, kSatd, V128, uint16_t);
  TV_SET_PACKED_REF(s, V128, uint16_t);
  TV_SET_WEIGHTED_REF(s, V128, 1023, uint16_t);
}

void InstallSubPelSse2(SubPelKernels& set) {
  set.k8.SatdPacked16x16Quad = &SatdPackedQuad<V128, uint8_t>;
  set.k8.SatdPacked8x8Quad = &SatdPacked8x8Quad<V128, uint8_t>;
  set.k16.SatdPacked16x16Quad = &SatdPackedQuad<V128, uint16_t>;
  set.k16.SatdPacked8x8Quad = &SatdPacked8x8Quad<V128, uint16_t>;
}

}  // namespace tvh::dispatch::simd
