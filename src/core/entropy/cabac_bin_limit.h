// The bound of clause 7.4.2.10 on the bins of a CABAC picture against its VCL bytes:
// BinCountsInNALunits <= (32 / 3) * NumBytesInVclNALunits + (RawMbBits * PicSizeInMbs) / 32.
#pragma once

#include <cstdint>

namespace tvh {

// The fewest VCL bytes that a picture of `binCount` bins (the sum of its slices' bin counts) may take:
// ceil((96 * bins - 3 * RawMbBits * PicSizeInMbs) / 1024), 0 when the bins need no padding. Computed in
// 64 bits: 96 x bins passes 32 bits at 45 million bins, which a large picture at a low QP reaches.
constexpr int64_t MinimumVclBytesForBins(uint64_t binCount, uint32_t rawMbBits, uint32_t picSizeInMbs) {
  const int64_t excess =
      static_cast<int64_t>(96 * binCount) - 3 * static_cast<int64_t>(rawMbBits) * picSizeInMbs;
  return excess <= 0 ? 0 : (excess + 1023) / 1024;
}

}  // namespace tvh
