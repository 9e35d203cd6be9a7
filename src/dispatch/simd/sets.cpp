#include "dispatch/simd/sets.h"

namespace tvh::dispatch::simd {

void InstallSse2(Slots8& s) {
  InstallMetricsSse2(s);
}
void InstallSse4(Slots8& s) {
  InstallMetricsSse4(s);
}
void InstallAvx(Slots8& s) {}
void InstallAvx2(Slots8& s) {
  InstallMetricsAvx2(s);
}
void InstallSse2(Slots16& s, int bitDepth) {
  InstallMetricsSse2(s, bitDepth);
}
void InstallSse4(Slots16& s, int bitDepth) {
  InstallMetricsSse4(s, bitDepth);
}
void InstallAvx(Slots16& s, int bitDepth) {}
void InstallAvx2(Slots16& s, int bitDepth) {
  InstallMetricsAvx2(s, bitDepth);
}

}  // namespace tvh::dispatch::simd
