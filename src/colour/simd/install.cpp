// Installation of the vector row kernels into the conversion records, by the features of
// the running processor. The table is built once; a stage then picks a tier by the
// conversion's options and the alignment of its lines.
#include "colour/simd/vector_kernels.h"

namespace tvh::colour {

namespace simd {

VectorKernelList AvailableVectorKernels() {
  VectorKernelList list{};
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("sse2")) {
    list.sets[list.groups] = Sse2PlaneKernels(&list.counts[list.groups]);
    ++list.groups;
    list.sets[list.groups] = Sse2Packed422Kernels(&list.counts[list.groups]);
    ++list.groups;
    list.sets[list.groups] = Sse2Packed411Kernels(&list.counts[list.groups]);
    ++list.groups;
    list.sets[list.groups] = Sse2MatrixKernels(&list.counts[list.groups]);
    ++list.groups;
    list.sets[list.groups] = Sse2XyzKernels(&list.counts[list.groups]);
    ++list.groups;
  }
  if (__builtin_cpu_supports("avx2")) {
    list.sets[list.groups] = Avx2PlaneKernels(&list.counts[list.groups]);
    ++list.groups;
    list.sets[list.groups] = Avx2V210Kernels(&list.counts[list.groups]);
    ++list.groups;
  }
#endif
  return list;
}

}  // namespace simd

void InstallVectorTiers(VectorTierWriter& writer) {
  const simd::VectorKernelList list = simd::AvailableVectorKernels();
  for (int g = 0; g < list.groups; ++g) {
    for (int i = 0; i < list.counts[g]; ++i) {
      const simd::VectorKernelSet& set = list.sets[g][i];
      const simd::KernelVariantNames* names = simd::FindKernelVariantNames(set.name);
      for (int r = 0; r < set.recordCount; ++r) {
        const simd::KernelRecord& at = set.records[r];
        ConversionRecord* record =
            at.operation < 0 ? writer.Pair(at.src, at.dst) : writer.Operation(at.operation);
        if (!record) continue;
        KernelTier& tier = record->tiers[TierIndex(set.level, set.precision)];
        for (int slot = 0; slot < kAlignmentSlots; ++slot) tier.kernel[slot] = set.slot[slot];
        tier.granularity = set.granularity;
        tier.buildParams = nullptr;  // the kernels read the reference block
        tier.name = set.name;
        tier.variantNames = names ? names->variant : nullptr;
      }
    }
  }
}

}  // namespace tvh::colour
