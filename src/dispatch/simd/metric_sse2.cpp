// SSE2 SAD, SSE and SATD kernels and the motion search's SADs.
#include "dispatch/simd/metric_body.h"
#include "dispatch/simd/metric_install.h"
#include "dispatch/simd/sets.h"
#include "dispatch/subpel_kernels.h"

namespace tvh::dispatch::simd {

// Overload resolution on the slot type picks the sample width: this one compiles the kernels for
// uint8_t, the one below for uint16_t.
void InstallMetricsSse2(Slots8& s) {
  TV_SET_METRIC(s, Sad, kSad, V128, uint8_t);
  TV_SET_METRIC(s, Sse, kSse, V128, uint8_t);
  TV_SET_METRIC(s, Satd, kSatd, V128, uint8_t);
  TV_SET_PACKED_REF(s, V128, uint8_t);
  TV_SET_WEIGHTED_REF(s, V128, 255, uint8_t);
}

// The bit depth stays unnamed because no choice here depends on it. The parameter must remain,
// since the 16-bit family calls pass the slots and the depth to every installer alike.
void InstallMetricsSse2(Slots16& s, int) {
  TV_SET_METRIC(s, Sad, kSad, V128, uint16_t);
  TV_SET_METRIC(s, Sse, kSse, V128, uint16_t);
  TV_SET_METRIC(s, Satd, kSatd, V128, uint16_t);
  TV_SET_PACKED_REF(s, V128, uint16_t);
  TV_SET_WEIGHTED_REF(s, V128, 1023, uint16_t);
}

// Each list macro applies the macro it is handed to its entries, and an entry fills the slot of
// the same name in k8, k16 or both. The helper macros are undefined straight after use, so their
// names stay local to this function.
void InstallSubPelSse2(SubPelKernels& set) {
// The sizes and stride become template arguments, so list entries must be constants. Both
// assignments end in a semicolon because the list is expanded without one after it.
#define TV_SUBPEL_PARTS(name, w, h, pw, ph, stride)              \
  set.k8.name = &SatdParts<V128, w, h, pw, ph, stride, uint8_t>; \
  set.k16.name = &SatdParts<V128, w, h, pw, ph, stride, uint16_t>;
  TV_SUBPEL_KERNELS(TV_SUBPEL_PARTS)
#undef TV_SUBPEL_PARTS
#define TV_SUBPEL_AVERAGED(name, w, h, pw, ph)              \
  set.k8.name = &SatdAveraged<V128, w, h, pw, ph, uint8_t>; \
  set.k16.name = &SatdAveraged<V128, w, h, pw, ph, uint16_t>;
  TV_SUBPEL_AVERAGED_KERNELS(TV_SUBPEL_AVERAGED)
#undef TV_SUBPEL_AVERAGED
#define TV_SUBPEL_RING(name, width, averaged) \
  set.k8.name = &SadRing8<width, averaged>;   \
  set.k16.name = &SadRing<V128, width, averaged, uint16_t>;
  TV_SUBPEL_RING_KERNELS(TV_SUBPEL_RING)
#undef TV_SUBPEL_RING
#define TV_SUBPEL_RING_CROSS(name, width, share)          \
  set.k8.name = &SadRing8<width, true, RingShare::share>; \
  set.k16.name = &SadRing<V128, width, true, uint16_t, RingShare::share>;
  TV_SUBPEL_RING_CROSS_KERNELS(TV_SUBPEL_RING_CROSS)
#undef TV_SUBPEL_RING_CROSS
#define TV_SUBPEL_RING_PARTS(name, width, averaged) \
  set.k8.name = &SadRingParts8<width, averaged>;    \
  set.k16.name = &SadRingParts<V128, width, averaged, uint16_t>;
  TV_SUBPEL_RING_PART_KERNELS(TV_SUBPEL_RING_PARTS)
#undef TV_SUBPEL_RING_PARTS
#define TV_SUBPEL_RING_PARTS_CROSS(name, width, share)         \
  set.k8.name = &SadRingParts8<width, true, RingShare::share>; \
  set.k16.name = &SadRingParts<V128, width, true, uint16_t, RingShare::share>;
  TV_SUBPEL_RING_PART_CROSS_KERNELS(TV_SUBPEL_RING_PARTS_CROSS)
#undef TV_SUBPEL_RING_PARTS_CROSS
  set.k8.SadRingWeightedW16 = &SadRingWeighted8<V128, 16>;
  // The weighted kernels from here on go into k8 only; this function leaves any k16 counterpart as
  // it was.
  set.k8.SadRingWeightedW8 = &SadRingWeighted8<V128, 8>;
#define TV_SUBPEL_RING_WEIGHTED_PARTS(name, width, averaged) \
  set.k8.name = &SadRingPartsWeighted8<V128, width, averaged>;
  TV_SUBPEL_RING_WEIGHTED_PART_KERNELS(TV_SUBPEL_RING_WEIGHTED_PARTS)
#undef TV_SUBPEL_RING_WEIGHTED_PARTS
#define TV_SUBPEL_FORM_WEIGHTED(name, width, averaged) set.k8.name = &FormWeighted8<V128, width, averaged>;
  TV_SUBPEL_FORM_WEIGHTED_KERNELS(TV_SUBPEL_FORM_WEIGHTED)
#undef TV_SUBPEL_FORM_WEIGHTED
}

}  // namespace tvh::dispatch::simd
