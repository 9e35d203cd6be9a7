/*
 * Expands each instruction set's list of families into a run of install calls, one per family, for
 * 8-bit or 16-bit slots. A set installs only its own families and does not call a lower set; where
 * two sets write the same slot, the later call wins.
 */
#include "dispatch/simd/sets.h"

namespace tvh::dispatch::simd {

// Families of each set, 8-bit and 16-bit; a set may cover only some slots of a family.
#define TV_SSE2_FAMILIES(X) X(MetricsSse2) X(McSse2) X(CopySse2) X(StatsSse2) X(TransformSse2) X(PictureSse2)
#define TV_SSE4_FAMILIES(X) X(MetricsSse4) X(McSse4) X(CopySse4) X(StatsSse4) X(TransformSse4) X(PictureSse4)
#define TV_AVX_FAMILIES(X) X(CopyAvx)
#define TV_AVX2_FAMILIES(X) X(MetricsAvx2) X(McAvx2) X(CopyAvx2) X(StatsAvx2) X(TransformAvx2) X(PictureAvx2)

#define TV_CALL8(Name) Install##Name(s);
// Relies on the enclosing function naming its parameters s and bitDepth.
#define TV_CALL16(Name) Install##Name(s, bitDepth);

void InstallSse2(Slots8& s) {
  TV_SSE2_FAMILIES(TV_CALL8)
}
void InstallSse4(Slots8& s) {
  TV_SSE4_FAMILIES(TV_CALL8)
}
void InstallAvx(Slots8& s) {
  TV_AVX_FAMILIES(TV_CALL8)
}
void InstallAvx2(Slots8& s) {
  TV_AVX2_FAMILIES(TV_CALL8)
}
void InstallSse2(Slots16& s, int bitDepth) {
  TV_SSE2_FAMILIES(TV_CALL16)
}
void InstallSse4(Slots16& s, int bitDepth) {
  TV_SSE4_FAMILIES(TV_CALL16)
}
void InstallAvx(Slots16& s, int bitDepth) {
  TV_AVX_FAMILIES(TV_CALL16)
}
void InstallAvx2(Slots16& s, int bitDepth) {
  TV_AVX2_FAMILIES(TV_CALL16)
}

}  // namespace tvh::dispatch::simd
