/*
 * Layers permitted vector kernels over a full reference set, per instance or once per process.
 */
#include "dispatch/subpel_kernels.h"

#include <algorithm>

namespace tvh {

void SubPelKernels::Init(uint32_t cpuFeatures, int cpuLevel) {
  const uint32_t allowed = cpuFeatures & dispatch::kCpuLevelMasks[std::clamp(cpuLevel, 0, 9)];
  // Must precede the loop: it writes every kernel and would overwrite installed variants.
  dispatch::InstallSubPelReference(*this);
  for (dispatch::Isa isa :
       {dispatch::Isa::kSse2, dispatch::Isa::kSse4, dispatch::Isa::kAvx, dispatch::Isa::kAvx2}) {
    if (allowed & dispatch::kIsaGate[static_cast<int>(isa)]) dispatch::InstallSubPelVectors(*this, isa);
  }
}

const SubPelKernels& ReferenceSubPelKernels() {
  static const SubPelKernels set = [] {
    SubPelKernels s;
    // Zero features make `allowed` 0 at any level, so no vector variant is installed.
    s.Init(0, 1);
    return s;
  }();
  return set;
}

}  // namespace tvh
