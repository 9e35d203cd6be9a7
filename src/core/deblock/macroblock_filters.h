// The macroblock filters: which kernel runs on which edge segment of one macroblock, with which
// thresholds (H.264 clause 8.7). Order: left edge, inner vertical edges, top edge, inner horizontal
// edges, each call seeing the samples that the earlier ones changed.
//
// maxSampleValue is the component's largest sample value, (1 << bitDepth) - 1; the 16-bit filters
// scale alpha, beta and tC0 by (maxSampleValue + 1) >> 8.
#pragma once

#include <cstdint>

#include "core/deblock/deblock_picture.h"

namespace tvh::deblock {

using DeblockLumaFilterFn = void (*)(const DeblockContext& context, const MacroblockInfo& mb,
                                     const DeblockMbEdges& edges, uint16_t maxSampleValue);
// component: 0 Cb, 1 Cr.
using DeblockChromaFilterFn = void (*)(const DeblockContext& context, const MacroblockInfo& mb,
                                       const DeblockMbEdges& edges, int32_t component,
                                       uint16_t maxSampleValue);

void DeblockLumaMb(const DeblockContext&, const MacroblockInfo&, const DeblockMbEdges&, uint16_t);
void DeblockLumaMbHigh(const DeblockContext&, const MacroblockInfo&, const DeblockMbEdges&, uint16_t);
void DeblockLumaMbMbaff(const DeblockContext&, const MacroblockInfo&, const DeblockMbEdges&, uint16_t);
void DeblockLumaMbMbaffHigh(const DeblockContext&, const MacroblockInfo&, const DeblockMbEdges&, uint16_t);

#define TVH_DEBLOCK_DECLARE_CHROMA(name) \
  void name(const DeblockContext&, const MacroblockInfo&, const DeblockMbEdges&, int32_t, uint16_t);
TVH_DEBLOCK_DECLARE_CHROMA(DeblockChroma420Mb)
TVH_DEBLOCK_DECLARE_CHROMA(DeblockChroma420MbHigh)
TVH_DEBLOCK_DECLARE_CHROMA(DeblockChroma422Mb)
TVH_DEBLOCK_DECLARE_CHROMA(DeblockChroma422MbHigh)
TVH_DEBLOCK_DECLARE_CHROMA(DeblockChroma444Mb)
TVH_DEBLOCK_DECLARE_CHROMA(DeblockChroma444MbHigh)
TVH_DEBLOCK_DECLARE_CHROMA(DeblockChroma420MbMbaff)
TVH_DEBLOCK_DECLARE_CHROMA(DeblockChroma420MbMbaffHigh)
TVH_DEBLOCK_DECLARE_CHROMA(DeblockChroma422MbMbaff)
TVH_DEBLOCK_DECLARE_CHROMA(DeblockChroma422MbMbaffHigh)
TVH_DEBLOCK_DECLARE_CHROMA(DeblockChroma444MbMbaff)
TVH_DEBLOCK_DECLARE_CHROMA(DeblockChroma444MbMbaffHigh)
#undef TVH_DEBLOCK_DECLARE_CHROMA

}  // namespace tvh::deblock
