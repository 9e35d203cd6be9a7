// The SSE2 set of edge kernels.
#define TVH_DEBLOCK_SUFFIX sse2
#define TVH_DEBLOCK_PABSW 0
#define TVH_DEBLOCK_PAIRS 0
#include "core/deblock/edge_kernels_simd.inc"
