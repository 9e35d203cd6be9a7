/*
 * Adds a macroblock to its slice's running totals and to exactly one kind counter.
 */
#include "core/entropy/entropy_writer_context.h"

#include <algorithm>

namespace tvh {

void SliceStatistics::AddMacroblock(const MacroblockInfo& r, uint32_t headerBitCount,
                                    uint32_t residualBitCount) {
  minQp = std::min<uint32_t>(minQp, r.mbQp);
  maxQp = std::max<uint32_t>(maxQp, r.mbQp);
  qpSum += r.mbQp;
  headerBits += headerBitCount;
  residualBits += residualBitCount;
  // Tested before cbp, so an intra macroblock with cbp 0 still counts as intra.
  if (r.mbFlags & MB_INTRA_ANY) {
    ++intraMbCount;
  } else if (r.cbp != 0) {
    ++codedInterMbCount;
  } else {
    ++otherMbCount;
  }
}

}  // namespace tvh
