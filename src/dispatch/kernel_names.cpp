/*
 * Runs a set's installer on a local table, then walks the slot lists and adds a name for each slot
 * whose pointer is not null. The list macros call a macro defined here once per entry, so the
 * names and their order come straight from the lists. The null test tells installed slots from
 * untouched ones only because a fresh table starts with null pointers.
 */
#include "dispatch/kernel_names.h"

#include "dispatch/dispatcher.h"
#include "dispatch/subpel_kernels.h"

namespace tvh::dispatch {
namespace {

// The bit depth at which the 16-bit installers run here; both depths fill the same slots.
constexpr int kWideBitDepth = 10;

// Appends the name of `kernel` when the installer wrote it.
void NameIfInstalled(std::vector<std::string>& names, const void* kernel, const char* name,
                     const std::string& suffix) {
  if (kernel) names.push_back(name + suffix);
}

}  // namespace

std::string KernelSuffix(Isa set, bool wide) {
  // Indexed by the value of the set, so the order must be that of enum Isa: kSse4 is 2 and gives
  // _sse4.
  constexpr const char* kSets[] = {"_c", "_sse2", "_sse4", "_avx", "_avx2"};
  const std::string name = kSets[static_cast<int>(set)];
  if (!wide) return name;
  return set == Isa::kReference ? name + "16" : name + "_16";
}

std::vector<std::string> KernelNames(Isa set, bool wide) {
  const std::string suffix = KernelSuffix(set, wide);
  std::vector<std::string> names;
// `slots` is looked up where the list expands, so one macro serves both branches although their
// tables have different types.
#define TV_NAME_SLOT(index, name, type) \
  NameIfInstalled(names, reinterpret_cast<const void*>(slots.name), #name, suffix);
  if (wide) {
    Slots16 slots;
    if (set == Isa::kReference) {
      InstallReferenceKernels(slots, kWideBitDepth);
    } else {
      InstallVectorKernels(slots, set, kWideBitDepth);
    }
    TV_DISPATCH_SLOTS_16BIT(TV_NAME_SLOT)
  } else {
    Slots8 slots;
    if (set == Isa::kReference) {
      InstallReferenceKernels(slots);
    } else {
      InstallVectorKernels(slots, set);
    }
    TV_DISPATCH_SLOTS_8BIT(TV_NAME_SLOT)
  }
#undef TV_NAME_SLOT
  return names;
}

std::vector<std::string> SubPelKernelNames(Isa set, bool wide) {
  // Neither installer takes a depth: one object holds k8 and k16, and `wide` only picks the half
  // to list and the suffix.
  SubPelKernels kernels;
  if (set == Isa::kReference) {
    InstallSubPelReference(kernels);
  } else {
    InstallSubPelVectors(kernels, set);
  }
  const std::string suffix = KernelSuffix(set, wide);
  std::vector<std::string> names;
  const auto list = [&](const auto& slots) {
#define TV_NAME_KERNEL(name, ...) \
  NameIfInstalled(names, reinterpret_cast<const void*>(slots.name), #name, suffix);
    TV_SUBPEL_KERNELS(TV_NAME_KERNEL)
    TV_SUBPEL_AVERAGED_KERNELS(TV_NAME_KERNEL)
    TV_SUBPEL_RING_KERNELS(TV_NAME_KERNEL)
    TV_SUBPEL_RING_CROSS_KERNELS(TV_NAME_KERNEL)
    TV_SUBPEL_RING_PART_KERNELS(TV_NAME_KERNEL)
    TV_SUBPEL_RING_PART_CROSS_KERNELS(TV_NAME_KERNEL)
    TV_SUBPEL_CHROMA_KERNELS(TV_NAME_KERNEL)
    TV_SUBPEL_CBCR_KERNELS(TV_NAME_KERNEL)
    TV_SUBPEL_RING_WEIGHTED_KERNELS(TV_NAME_KERNEL)
    TV_SUBPEL_RING_WEIGHTED_PART_KERNELS(TV_NAME_KERNEL)
    TV_SUBPEL_FORM_WEIGHTED_KERNELS(TV_NAME_KERNEL)
#undef TV_NAME_KERNEL
  };
  if (wide) {
    list(kernels.k16);
  } else {
    list(kernels.k8);
  }
  return names;
}

}  // namespace tvh::dispatch
