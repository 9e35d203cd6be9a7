// The sub-sample refinement's own kernels: metrics of a packed prediction that also return the sums of
// its parts, so that the partitionings of one macroblock can share what one of them measured.
//
// Like the block-metric tables, every encoder instance owns one set and fills it with Init when it
// applies its settings: the reference kernels first, then the SSE2, SSE4 and AVX2 variants that both
// the detected CPU features and the CPU level allow, the last that qualifies winning. After Init the
// set is only read; the kernels are pure functions and run on any thread.
#pragma once

#include <cstdint>

#include "dispatch/kernel_types.h"

namespace tvh {
namespace dispatch {

// X(name) for every kernel of a set, in the order the name lists give them.
// clang-format off
#define TV_SUBPEL_KERNELS(X) \
  X(SatdPacked16x16Quad) \
  X(SatdPacked8x8Quad)
// clang-format on

inline constexpr int kSubPelKernelCount = 2;

template <typename Sample>
struct SubPelKernelSet : KernelTypes<Sample> {
  using T = KernelTypes<Sample>;
  // Both blocks packed, 16 samples a row: the SATD of a 16x16 block, the sums of its 8x8 quadrants in
  // quad (top left, top right, bottom left, bottom right).
  typename T::SatdPackedQuadFn SatdPacked16x16Quad = nullptr;
  // Both blocks packed, 8 samples a row: the SATD of an 8x8 block (a 4:2:0 macroblock's chroma), the
  // sums of its 4x4 tiles in quad.
  typename T::SatdPackedQuadFn SatdPacked8x8Quad = nullptr;
};

}  // namespace dispatch

// The refinement's kernels for both sample types. The 16-bit kernels do not depend on the bit depth.
struct SubPelKernels {
  dispatch::SubPelKernelSet<uint8_t> k8;
  dispatch::SubPelKernelSet<uint16_t> k16;

  // Selects the kernels for CPU level 0 to 9 (levels outside are clamped) and the detected feature
  // word, as the block-metric tables do; every kernel is rewritten.
  void Init(uint32_t cpuFeatures, int cpuLevel);
  void Init(const CpuFeatures& features, int cpuLevel) { Init(features.flags, cpuLevel); }
};

// A set holding the reference kernels only, built once per process, for code that runs without an
// encoder instance.
const SubPelKernels& ReferenceSubPelKernels();

namespace dispatch {

// Fill every kernel with its reference; overlay the variants of one instruction set.
void InstallSubPelReference(SubPelKernels& set);
void InstallSubPelVectors(SubPelKernels& set, Isa isa);

}  // namespace dispatch
}  // namespace tvh
