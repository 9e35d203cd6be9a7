// The names of the kernels that each set installs into the two tables: a slot's name and the set's
// suffix (kernel_names.cpp), as in SadW8_sse2 or, in the 16-bit table, SadW8_sse2_16. The names are
// formed from the slot lists and the installers themselves: a set's list names exactly the slots that
// its installer writes.
#pragma once

#include <string>
#include <vector>

#include "dispatch/kernel_types.h"

namespace tvh::dispatch {

// The suffix of a set's kernels: _c for the reference kernels, _sse2, _sse4, _avx, _avx2; in the
// 16-bit table (`wide`) _c16 for the reference kernels and the set followed by _16 for the others.
std::string KernelSuffix(Isa set, bool wide);

// The kernels that the set's installer writes into the 8-bit or the 16-bit table, in slot order. The
// installer runs on an empty table whatever the processor: it only stores the kernels' addresses.
std::vector<std::string> KernelNames(Isa set, bool wide);
// The same for the sub-sample refinement's kernel set (dispatch/subpel_kernels.h), in the order of
// its kernel lists.
std::vector<std::string> SubPelKernelNames(Isa set, bool wide);

}  // namespace tvh::dispatch
