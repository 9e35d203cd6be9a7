// The names of the kernels that each set installs into the two tables: a slot's name, an underscore and
// the set (c for the reference kernels, sse2, sse4, avx, avx2); in the 16-bit table c16 for the reference
// kernels and the set followed by _16 for the others, as in SadW8_sse2_16. A set's list holds exactly the
// slots that its installer writes, which the kernel-table tests hold the installers to.
#pragma once

#include <span>
#include <string_view>

#include "dispatch/kernel_types.h"

namespace tvh::dispatch {

// `wide`: the 16-bit table.
std::span<const std::string_view> KernelNames(Isa set, bool wide);
// The same for the sub-sample refinement's kernel set (dispatch/subpel_kernels.h).
std::span<const std::string_view> SubPelKernelNames(Isa set, bool wide);

}  // namespace tvh::dispatch
