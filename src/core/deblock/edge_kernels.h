// Edge kernels of the in-loop deblocking filter (H.264 clause 8.7.2.3 and 8.7.2.4).
//
// A kernel filters a short stretch of one edge: 4 lines for luma, 2 for chroma, 1 for the mixed
// frame/field edges of MBAFF pictures. Along a line p3 p2 p1 p0 | q0 q1 q2 q3 cross the edge; the
// pixel pointer is at p3 of the first line (4 samples left of a vertical edge, 4 lines above a
// horizontal one) and the stride counts samples, for 8-bit and 16-bit storage alike. To filter one
// field of a frame, pass its first line and twice the frame stride.
//
// alpha and beta are strict upper bounds (clause 8.7.2.2) and tc0 is tC0 of Table 8-17; the High
// kernels take all three already scaled by 1 << (bitDepth - 8) and clip to 0..maxValue. The bS = 4
// kernels ignore tc0 and scratch, the mixed-edge kernels ignore stride and scratch, so any kernel of
// a kind can stand in one variable of that kind.
//
// The eight slots serve edges of bS 1 to 3 and are filled per encoder instance from its CPU word;
// every kernel they can hold gives the same samples as the reference one.
#pragma once

#include <cstdint>

#include "platform/cpu_features.h"

namespace tvh::deblock {

using DeblockLumaEdgeFn = void (*)(uint8_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                                   void* scratch);
using DeblockLumaEdgeHighFn = void (*)(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta,
                                       int32_t tc0, void* scratch, uint16_t maxValue);
using DeblockChromaEdgeFn = void (*)(uint8_t* pixel, int32_t stride, int32_t alpha, int32_t beta,
                                     int32_t tc0);
using DeblockChromaEdgeHighFn = void (*)(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta,
                                         int32_t tc0, uint16_t maxValue);

// Eight adjacent columns of a horizontal edge in one call. Luma: columns 0-3 take tc0a, 4-7 tc0b,
// and both segments must have bS 1 to 3. Chroma: entry i of tc0 and bs governs columns 2i and
// 2i + 1; a column pair whose bS byte is 0 stays as it is.
using DeblockLumaEdgePairFn = void (*)(uint8_t* pixel, int32_t stride, int32_t alpha, int32_t beta,
                                       int32_t tc0a, int32_t tc0b, void* scratch);
using DeblockLumaEdgePairHighFn = void (*)(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta,
                                           int32_t tc0a, int32_t tc0b, uint16_t maxValue);
using DeblockChromaEdgePairFn = void (*)(uint8_t* pixel, int32_t stride, int32_t alpha, int32_t beta,
                                         const uint16_t* tc0, const uint8_t* bs);
using DeblockChromaEdgePairHighFn = void (*)(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta,
                                             const uint16_t* tc0, const uint8_t* bs, uint16_t maxValue);

// Size and alignment of the work area that luma kernels take.
inline constexpr int kDeblockScratchBytes = 48;
inline constexpr int kDeblockScratchAlign = 16;

// The kernels of one encoder instance. The eight slots come first, in their fixed order; the pair
// kernels are null where the instance's CPU word offers none.
struct DeblockKernels {
  DeblockLumaEdgeFn DeblockLumaVerEdge = nullptr;
  DeblockLumaEdgeFn DeblockLumaHorEdge = nullptr;
  DeblockLumaEdgeHighFn DeblockLumaVerEdgeHigh = nullptr;
  DeblockLumaEdgeHighFn DeblockLumaHorEdgeHigh = nullptr;
  DeblockChromaEdgeFn DeblockChromaVerEdge = nullptr;
  DeblockChromaEdgeFn DeblockChromaHorEdge = nullptr;
  DeblockChromaEdgeHighFn DeblockChromaVerEdgeHigh = nullptr;
  DeblockChromaEdgeHighFn DeblockChromaHorEdgeHigh = nullptr;

  // 8-bit pairs go with the horizontal slot kernel they belong to (SSSE3 or AVX set); the High
  // pairs follow the CPU word alone: SSSE3 first, then AVX.
  DeblockLumaEdgePairFn lumaPair = nullptr;
  DeblockChromaEdgePairFn chromaPair = nullptr;
  DeblockLumaEdgePairHighFn lumaPairHigh = nullptr;
  DeblockChromaEdgePairHighFn chromaPairHigh = nullptr;

  // bS 4 edges of 8-bit samples, from the same set as the slots; the pair forms take eight adjacent
  // columns of a horizontal edge (two luma segments, or a whole 4:2:0 and 4:2:2 chroma edge) and are
  // null where the set is the reference one.
  DeblockLumaEdgeFn lumaVerStrong = nullptr;
  DeblockLumaEdgeFn lumaHorStrong = nullptr;
  DeblockLumaEdgeFn lumaHorStrongPair = nullptr;
  DeblockChromaEdgeFn chromaVerStrong = nullptr;
  DeblockChromaEdgeFn chromaHorStrong = nullptr;
  DeblockChromaEdgeFn chromaHorStrongPair = nullptr;
  // Eight rows of a vertical 8-bit edge in one call, null with the reference set: luma as two segments
  // (tc0a for rows 0-3, tc0b for 4-7, both of bS 1 to 3) or at bS 4, 4:2:0 chroma with entry i of tc0
  // and bs governing rows 2i and 2i + 1, or at bS 4.
  DeblockLumaEdgePairFn lumaVerPair = nullptr;
  DeblockLumaEdgeFn lumaVerStrongPair = nullptr;
  DeblockChromaEdgePairFn chromaVerPair = nullptr;
  DeblockChromaEdgeFn chromaVerStrongPair = nullptr;
};

// Reference slots first, then the SSE2, SSSE3 and AVX sets as the CPU word allows; the last set that
// qualifies wins, all eight slots together. `cpu` holds the features that the CPU level allows.
void InitDeblockKernels(DeblockKernels& kernels, const CpuFeatures* cpu);

// Reference kernels.
void DeblockLumaVerEdge_c(uint8_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                          void* scratch);
void DeblockLumaHorEdge_c(uint8_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                          void* scratch);
void DeblockLumaVerEdgeStrong(uint8_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                              void* scratch);
void DeblockLumaHorEdgeStrong(uint8_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                              void* scratch);
void DeblockLumaVerEdgeHigh_c(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                              void* scratch, uint16_t maxValue);
void DeblockLumaHorEdgeHigh_c(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                              void* scratch, uint16_t maxValue);
void DeblockLumaVerEdgeStrongHigh(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                                  void* scratch, uint16_t maxValue);
void DeblockLumaHorEdgeStrongHigh(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                                  void* scratch, uint16_t maxValue);
void DeblockChromaVerEdge_c(uint8_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0);
void DeblockChromaHorEdge_c(uint8_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0);
void DeblockChromaVerEdgeStrong(uint8_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0);
void DeblockChromaHorEdgeStrong(uint8_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0);
void DeblockChromaVerEdgeHigh_c(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                                uint16_t maxValue);
void DeblockChromaHorEdgeHigh_c(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                                uint16_t maxValue);
void DeblockChromaVerEdgeStrongHigh(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                                    uint16_t maxValue);
void DeblockChromaHorEdgeStrongHigh(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                                    uint16_t maxValue);

// One line of eight adjacent samples p3..q3 across a vertical edge (MBAFF left edges).
void DeblockLumaMixedEdge(uint8_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                          void* scratch);
void DeblockLumaMixedEdgeStrong(uint8_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                                void* scratch);
void DeblockLumaMixedEdgeHigh(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                              void* scratch, uint16_t maxValue);
void DeblockLumaMixedEdgeStrongHigh(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                                    void* scratch, uint16_t maxValue);
void DeblockChromaMixedEdge(uint8_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0);
void DeblockChromaMixedEdgeStrong(uint8_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0);
void DeblockChromaMixedEdgeHigh(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta, int32_t tc0,
                                uint16_t maxValue);
void DeblockChromaMixedEdgeStrongHigh(uint16_t* pixel, int32_t stride, int32_t alpha, int32_t beta,
                                      int32_t tc0, uint16_t maxValue);

// Rows by kind (luma 8-bit, luma 16-bit, chroma 8-bit, chroma 16-bit), column bS / 4.
struct DeblockMixedEdgeKernelTable {
  DeblockLumaEdgeFn luma[2];
  DeblockLumaEdgeHighFn lumaHigh[2];
  DeblockChromaEdgeFn chroma[2];
  DeblockChromaEdgeHighFn chromaHigh[2];
};
extern const DeblockMixedEdgeKernelTable DeblockMixedEdgeKernels;

// The vector sets, one body compiled for each instruction set: eight slot members each, and the pair
// kernels of the SSSE3 and AVX sets.
void DeblockLumaVerEdge_sse2(uint8_t*, int32_t, int32_t, int32_t, int32_t, void*);
void DeblockLumaHorEdge_sse2(uint8_t*, int32_t, int32_t, int32_t, int32_t, void*);
void DeblockLumaVerEdgeHigh_sse2(uint16_t*, int32_t, int32_t, int32_t, int32_t, void*, uint16_t);
void DeblockLumaHorEdgeHigh_sse2(uint16_t*, int32_t, int32_t, int32_t, int32_t, void*, uint16_t);
void DeblockChromaVerEdge_sse2(uint8_t*, int32_t, int32_t, int32_t, int32_t);
void DeblockChromaHorEdge_sse2(uint8_t*, int32_t, int32_t, int32_t, int32_t);
void DeblockChromaVerEdgeHigh_sse2(uint16_t*, int32_t, int32_t, int32_t, int32_t, uint16_t);
void DeblockChromaHorEdgeHigh_sse2(uint16_t*, int32_t, int32_t, int32_t, int32_t, uint16_t);
void DeblockLumaVerEdge_ssse3(uint8_t*, int32_t, int32_t, int32_t, int32_t, void*);
void DeblockLumaHorEdge_ssse3(uint8_t*, int32_t, int32_t, int32_t, int32_t, void*);
void DeblockLumaVerEdgeHigh_ssse3(uint16_t*, int32_t, int32_t, int32_t, int32_t, void*, uint16_t);
void DeblockLumaHorEdgeHigh_ssse3(uint16_t*, int32_t, int32_t, int32_t, int32_t, void*, uint16_t);
void DeblockChromaVerEdge_ssse3(uint8_t*, int32_t, int32_t, int32_t, int32_t);
void DeblockChromaHorEdge_ssse3(uint8_t*, int32_t, int32_t, int32_t, int32_t);
void DeblockChromaVerEdgeHigh_ssse3(uint16_t*, int32_t, int32_t, int32_t, int32_t, uint16_t);
void DeblockChromaHorEdgeHigh_ssse3(uint16_t*, int32_t, int32_t, int32_t, int32_t, uint16_t);
void DeblockLumaVerEdge_avx(uint8_t*, int32_t, int32_t, int32_t, int32_t, void*);
void DeblockLumaHorEdge_avx(uint8_t*, int32_t, int32_t, int32_t, int32_t, void*);
void DeblockLumaVerEdgeHigh_avx(uint16_t*, int32_t, int32_t, int32_t, int32_t, void*, uint16_t);
void DeblockLumaHorEdgeHigh_avx(uint16_t*, int32_t, int32_t, int32_t, int32_t, void*, uint16_t);
void DeblockChromaVerEdge_avx(uint8_t*, int32_t, int32_t, int32_t, int32_t);
void DeblockChromaHorEdge_avx(uint8_t*, int32_t, int32_t, int32_t, int32_t);
void DeblockChromaVerEdgeHigh_avx(uint16_t*, int32_t, int32_t, int32_t, int32_t, uint16_t);
void DeblockChromaHorEdgeHigh_avx(uint16_t*, int32_t, int32_t, int32_t, int32_t, uint16_t);
void DeblockLumaVerEdgeStrong_sse2(uint8_t*, int32_t, int32_t, int32_t, int32_t, void*);
void DeblockLumaHorEdgeStrong_sse2(uint8_t*, int32_t, int32_t, int32_t, int32_t, void*);
void DeblockLumaHorEdgeStrongPair_sse2(uint8_t*, int32_t, int32_t, int32_t, int32_t, void*);
void DeblockChromaVerEdgeStrong_sse2(uint8_t*, int32_t, int32_t, int32_t, int32_t);
void DeblockChromaHorEdgeStrong_sse2(uint8_t*, int32_t, int32_t, int32_t, int32_t);
void DeblockChromaHorEdgeStrongPair_sse2(uint8_t*, int32_t, int32_t, int32_t, int32_t);
void DeblockLumaVerEdgeStrong_ssse3(uint8_t*, int32_t, int32_t, int32_t, int32_t, void*);
void DeblockLumaHorEdgeStrong_ssse3(uint8_t*, int32_t, int32_t, int32_t, int32_t, void*);
void DeblockLumaHorEdgeStrongPair_ssse3(uint8_t*, int32_t, int32_t, int32_t, int32_t, void*);
void DeblockChromaVerEdgeStrong_ssse3(uint8_t*, int32_t, int32_t, int32_t, int32_t);
void DeblockChromaHorEdgeStrong_ssse3(uint8_t*, int32_t, int32_t, int32_t, int32_t);
void DeblockChromaHorEdgeStrongPair_ssse3(uint8_t*, int32_t, int32_t, int32_t, int32_t);
void DeblockLumaVerEdgeStrong_avx(uint8_t*, int32_t, int32_t, int32_t, int32_t, void*);
void DeblockLumaHorEdgeStrong_avx(uint8_t*, int32_t, int32_t, int32_t, int32_t, void*);
void DeblockLumaHorEdgeStrongPair_avx(uint8_t*, int32_t, int32_t, int32_t, int32_t, void*);
void DeblockChromaVerEdgeStrong_avx(uint8_t*, int32_t, int32_t, int32_t, int32_t);
void DeblockChromaHorEdgeStrong_avx(uint8_t*, int32_t, int32_t, int32_t, int32_t);
void DeblockChromaHorEdgeStrongPair_avx(uint8_t*, int32_t, int32_t, int32_t, int32_t);
void DeblockLumaVerEdgePair_sse2(uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, void*);
void DeblockLumaVerEdgeStrongPair_sse2(uint8_t*, int32_t, int32_t, int32_t, int32_t, void*);
void DeblockChromaVerEdgePair_sse2(uint8_t*, int32_t, int32_t, int32_t, const uint16_t*, const uint8_t*);
void DeblockChromaVerEdgeStrongPair_sse2(uint8_t*, int32_t, int32_t, int32_t, int32_t);
void DeblockLumaVerEdgePair_ssse3(uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, void*);
void DeblockLumaVerEdgeStrongPair_ssse3(uint8_t*, int32_t, int32_t, int32_t, int32_t, void*);
void DeblockChromaVerEdgePair_ssse3(uint8_t*, int32_t, int32_t, int32_t, const uint16_t*, const uint8_t*);
void DeblockChromaVerEdgeStrongPair_ssse3(uint8_t*, int32_t, int32_t, int32_t, int32_t);
void DeblockLumaVerEdgePair_avx(uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, void*);
void DeblockLumaVerEdgeStrongPair_avx(uint8_t*, int32_t, int32_t, int32_t, int32_t, void*);
void DeblockChromaVerEdgePair_avx(uint8_t*, int32_t, int32_t, int32_t, const uint16_t*, const uint8_t*);
void DeblockChromaVerEdgeStrongPair_avx(uint8_t*, int32_t, int32_t, int32_t, int32_t);
void DeblockLumaEdgePair_ssse3(uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, void*);
void DeblockLumaEdgePairHigh_ssse3(uint16_t*, int32_t, int32_t, int32_t, int32_t, int32_t, uint16_t);
void DeblockChromaEdgePair_ssse3(uint8_t*, int32_t, int32_t, int32_t, const uint16_t*, const uint8_t*);
void DeblockChromaEdgePairHigh_ssse3(uint16_t*, int32_t, int32_t, int32_t, const uint16_t*, const uint8_t*,
                                     uint16_t);
void DeblockLumaEdgePair_avx(uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, void*);
void DeblockLumaEdgePairHigh_avx(uint16_t*, int32_t, int32_t, int32_t, int32_t, int32_t, uint16_t);
void DeblockChromaEdgePair_avx(uint8_t*, int32_t, int32_t, int32_t, const uint16_t*, const uint8_t*);
void DeblockChromaEdgePairHigh_avx(uint16_t*, int32_t, int32_t, int32_t, const uint16_t*, const uint8_t*,
                                   uint16_t);

}  // namespace tvh::deblock
