// Overlays the vector kernels of one instruction set. Each set's kernels live in files compiled
// for that set alone; this file only routes to them.
#include "dispatch/dispatcher.h"
#include "dispatch/simd/sets.h"

namespace tvh::dispatch {

void InstallVectorKernels(Slots8& s, Isa isa) {
  switch (isa) {
    case Isa::kSse2:
      simd::InstallSse2(s);
      break;
    case Isa::kSse4:
      simd::InstallSse4(s);
      break;
    case Isa::kAvx:
      simd::InstallAvx(s);
      break;
    case Isa::kAvx2:
      simd::InstallAvx2(s);
      break;
    case Isa::kReference:
      break;
  }
}

void InstallVectorKernels(Slots16& s, Isa isa, int bitDepth) {
  switch (isa) {
    case Isa::kSse2:
      simd::InstallSse2(s, bitDepth);
      break;
    case Isa::kSse4:
      simd::InstallSse4(s, bitDepth);
      break;
    case Isa::kAvx:
      simd::InstallAvx(s, bitDepth);
      break;
    case Isa::kAvx2:
      simd::InstallAvx2(s, bitDepth);
      break;
    case Isa::kReference:
      break;
  }
}

void InstallSubPelVectors(SubPelKernels& set, Isa isa) {
  switch (isa) {
    case Isa::kSse2:
      simd::InstallSubPelSse2(set);
      break;
    case Isa::kSse4:
      simd::InstallSubPelSse4(set);
      break;
    case Isa::kAvx2:
      simd::InstallSubPelAvx2(set);
      break;
    case Isa::kAvx:
    case Isa::kReference:
      break;
  }
}

}  // namespace tvh::dispatch
