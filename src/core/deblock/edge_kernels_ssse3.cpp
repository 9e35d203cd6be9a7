// The SSSE3 set of edge kernels.
#define TVH_DEBLOCK_SUFFIX ssse3
#define TVH_DEBLOCK_PABSW 1
#define TVH_DEBLOCK_PAIRS 1
#include "core/deblock/edge_kernels_simd.inc"
