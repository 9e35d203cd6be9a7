// Installation of the vector row kernels into the conversion records, by the features of
// the running processor. The table is built once; a stage then picks a tier by the
// conversion's options and the alignment of its lines.
#include <array>
#include <cstring>
#include <vector>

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

namespace {

template <typename Visit>
void ForEachKernel(const simd::VectorKernelList& list, Visit visit) {
  for (int g = 0; g < list.groups; ++g) {
    for (int i = 0; i < list.counts[g]; ++i) visit(list.sets[g][i]);
  }
}

// The names of the alignment variants of every kernel of a list, in the order in which the
// list holds the kernels: the kernel's own name, an underscore and the slot's tag.
class VariantNames {
 public:
  explicit VariantNames(const simd::VectorKernelList& list) {
    size_t bytes = 0;
    ForEachKernel(list, [&](const simd::VectorKernelSet& set) {
      for (const char* tag : kAlignmentTags) bytes += std::strlen(set.name) + 1 + std::strlen(tag) + 1;
    });
    text_.resize(bytes);
    char* at = text_.data();
    ForEachKernel(list, [&](const simd::VectorKernelSet& set) {
      std::array<const char*, 6>& names = names_.emplace_back();
      for (int v = 0; v < 6; ++v) {
        names[v] = at;
        at = Append(Append(Append(at, set.name), "_"), kAlignmentTags[v]) + 1;
      }
    });
  }
  // The six names of the list's kernel number `kernel`, in the order of the slots 1 to 6.
  const char* const* Of(int kernel) const { return names_[size_t(kernel)].data(); }

 private:
  static char* Append(char* at, const char* text) {
    const size_t length = std::strlen(text);
    std::memcpy(at, text, length + 1);
    return at + length;
  }
  std::vector<char> text_;
  std::vector<std::array<const char*, 6>> names_;
};

}  // namespace

void InstallVectorTiers(VectorTierWriter& writer) {
  const simd::VectorKernelList list = simd::AvailableVectorKernels();
  // The names live as long as the process-wide table that points at them.
  static const VariantNames* const variantNames = new VariantNames(list);
  int kernel = 0;
  ForEachKernel(list, [&](const simd::VectorKernelSet& set) {
    const char* const* names = variantNames->Of(kernel++);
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
      tier.variantNames = names;
    }
  });
}

}  // namespace tvh::colour
