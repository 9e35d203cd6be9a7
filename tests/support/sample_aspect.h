// Square samples in place of a stream's sample aspect ratio, for a decoder that drops ratios beyond its
// own range and then loses its references (the pictures do not depend on the ratio, E.2.1).
#pragma once

#include <cstdint>
#include <vector>

namespace tvh::test {

// Rewrites the sar_width and sar_height of every sequence parameter set with an extended ratio
// (aspect_ratio_idc 255) to 1:1. Returns false when no parameter set carried one.
bool SquareSampleAspect(std::vector<uint8_t>* stream);

}  // namespace tvh::test
