// The sub-sample refinement's own kernels: metrics of a packed prediction that also return the sums of
// its parts, so that the partitionings of one macroblock can share what one of them measured.
//
// Like the block-metric tables, every encoder instance owns one set and fills it with Init when it
// applies its settings: the reference kernels first, then the SSE2, SSE4 and AVX2 variants that both
// the detected CPU features and the CPU level allow, the last that qualifies winning. After Init the
// set is only read; the kernels are pure functions and run on any thread.
#pragma once

#include <array>
#include <cstdint>

#include "dispatch/cross_ring.h"
#include "dispatch/kernel_types.h"

namespace tvh {
namespace dispatch {

// X(name, width, height, part width, part height, stride) for every kernel of a set, in the order the
// name lists give them. Each measures the SATD of a block whose rows lie `stride` samples apart in the
// first buffer (a macroblock's packed source: luma 16, chroma 8) and strideB apart in the second, and
// writes the sums of its parts in raster order (top left first). The luma kernels serve the 16x16, 16x8 and
// 8x16 partitions, whose parts are their 8x8 quadrants; the chroma kernels the same partitions' chroma
// blocks, whose parts are the quadrants' chroma: 4x4 tiles in 4:2:0, 4x8 blocks in 4:2:2. The quadrant
// kernels measure one quadrant of luma and of each chroma format, a part of its own.
// clang-format off
#define TV_SUBPEL_KERNELS(X) \
  X(SatdPacked16x16Quad, 16, 16, 8, 8, 16) \
  X(SatdPacked8x8Quad, 8, 8, 4, 4, 8) \
  X(SatdPacked16x8Pair, 16, 8, 8, 8, 16) \
  X(SatdPacked8x16Pair, 8, 16, 8, 8, 16) \
  X(SatdPacked8x4Pair, 8, 4, 4, 4, 8) \
  X(SatdPacked4x8Pair, 4, 8, 4, 4, 8) \
  X(SatdPacked8x16Quad, 8, 16, 4, 8, 8) \
  X(SatdPacked8x8Pair, 8, 8, 4, 8, 8) \
  X(SatdPacked4x16Pair, 4, 16, 4, 8, 8) \
  X(SatdQuadrant8x8, 8, 8, 8, 8, 16) \
  X(SatdQuadrant4x4, 4, 4, 4, 4, 8) \
  X(SatdQuadrant4x8, 4, 8, 4, 8, 8)
// clang-format on

// X(name, width, height, part width, part height) for the luma kernels of a quarter-sample candidate: as
// the luma kernels above, the prediction the rounded average of two blocks of the planes (rows strideB
// apart), formed in registers rather than in a buffer.
// clang-format off
#define TV_SUBPEL_AVERAGED_KERNELS(X) \
  X(SatdAveraged16x16Quad, 16, 16, 8, 8) \
  X(SatdAveraged16x8Pair, 16, 8, 8, 8) \
  X(SatdAveraged8x16Pair, 8, 16, 8, 8) \
  X(SatdAveragedQuadrant8x8, 8, 8, 8, 8)
// clang-format on

// X(name, width, averaged) for the ring kernels: the SADs of a ring's eight candidates in one call, each
// candidate a block of the planes against the source, packed 16 samples a row; all candidate rows lie
// refStride apart. The quarter-sample rings, whose candidates average two blocks, have the shared-ring
// kernels below.
// clang-format off
#define TV_SUBPEL_RING_KERNELS(X) \
  X(SadRingW16, 16, false) \
  X(SadRingW8, 8, false)
// clang-format on

// X(name, width, share) for the ring kernels of a cross or star ring (see cross_ring.h): as the
// averaged ring kernels, refs the ring's distinct blocks, each row of them loaded once for the eight
// candidates.
// clang-format off
#define TV_SUBPEL_RING_CROSS_KERNELS(X) \
  X(SadRingCrossW16, 16, kCross) \
  X(SadRingCrossW8, 8, kCross) \
  X(SadRingStarW16, 16, kStar) \
  X(SadRingStarW8, 8, kStar)
// clang-format on

// X(name, width, averaged) for the ring kernels that also keep each candidate's parts apart: its 8x8
// quadrants (of rows 16 or 8, width 16 or 8), their SADs in raster order, for the metric cache.
// clang-format off
#define TV_SUBPEL_RING_PART_KERNELS(X) \
  X(SadRingPartsW16, 16, false) \
  X(SadRingPartsW8, 8, false)
// clang-format on

// X(name, width, share) for the part kernels of a cross or star ring: as the averaged part kernels,
// refs the ring's distinct blocks.
// clang-format off
#define TV_SUBPEL_RING_PART_CROSS_KERNELS(X) \
  X(SadRingPartsCrossW16, 16, kCross) \
  X(SadRingPartsCrossW8, 8, kCross) \
  X(SadRingPartsStarW16, 16, kStar) \
  X(SadRingPartsStarW8, 8, kStar)
// clang-format on

// X(name, width, height) for the chroma kernels that interpolate and measure in one pass: the SATD of
// a 4:2:0 chroma block predicted at eighth-sample fraction (dx, dy) from the reference samples at
// `ref` (rows refStride apart, one column and one row beyond the block read), against the macroblock's
// packed source (stride 8), with the sums of its 4x4 tiles in raster order: the chroma of the 16x16,
// 16x8, 8x16 and 8x8 partitions, each tile a luma quadrant's.
// clang-format off
#define TV_SUBPEL_CHROMA_KERNELS(X) \
  X(SatdChroma8x8, 8, 8) \
  X(SatdChroma8x4, 8, 4) \
  X(SatdChroma4x8, 4, 8) \
  X(SatdChroma4x4, 4, 4)
// clang-format on

// X(name, width, height) for the chroma kernels that measure both components in one call: as the chroma
// kernels above, Cb and Cr at the same fraction, src[0] and ref[0] Cb, src[1] and ref[1] Cr (both planes
// rows refStride apart), parts[0] the Cb tiles and parts[1] the Cr tiles.
// clang-format off
#define TV_SUBPEL_CBCR_KERNELS(X) \
  X(SatdCbCr8x8, 8, 8) \
  X(SatdCbCr8x4, 8, 4) \
  X(SatdCbCr4x8, 4, 8) \
  X(SatdCbCr4x4, 4, 4)
// clang-format on

// X(name, width) for the ring kernels of explicitly weighted 8-bit candidates: the SADs of a ring's
// eight full- or half-sample candidates, each block weighted as it is read, ((x w + 16) >> 5) + o
// clipped to 0..255, for weights w and offsets o within -128..127. The 16-bit set holds the reference
// at 10 bits; the refinement weights its high-depth candidates in a block.
// clang-format off
#define TV_SUBPEL_RING_WEIGHTED_KERNELS(X) \
  X(SadRingWeightedW16, 16) \
  X(SadRingWeightedW8, 8)
// clang-format on

// X(name, width, averaged) for the weighted ring kernels that keep each candidate's quadrants apart, as
// the part kernels above, for the metric cache: each candidate's block (or the rounded average of its
// two, the quarter sample) weighted as the weighted ring kernels weight it.
// clang-format off
#define TV_SUBPEL_RING_WEIGHTED_PART_KERNELS(X) \
  X(SadRingPartsWeightedW16, 16, false) \
  X(SadRingPartsWeightedW8, 8, false) \
  X(SadRingPartsWeightedBiW16, 16, true) \
  X(SadRingPartsWeightedBiW8, 8, true)
// clang-format on

// X(name, width, averaged) for the kernels that form one weighted candidate's prediction, packed 16
// samples a row: its block (or the rounded average of its two, the quarter sample) weighted as the
// weighted ring kernels weight it, for the SATD of a candidate whose SAD passed.
// clang-format off
#define TV_SUBPEL_FORM_WEIGHTED_KERNELS(X) \
  X(FormWeightedW16, 16, false) \
  X(FormWeightedW8, 8, false) \
  X(FormWeightedBiW16, 16, true) \
  X(FormWeightedBiW8, 8, true)
// clang-format on

inline constexpr int kSubPelKernelCount = 46;

template <typename Sample>
struct SubPelKernelSet {
  // Returns the block's SATD, the sum of the parts.
  using SatdPartsFn = uint32_t (*)(const Sample* a, const Sample* b, int32_t strideB, uint32_t* parts);
#define TV_DECLARE_SUBPEL_KERNEL(name, width, height, partWidth, partHeight, stride) \
  SatdPartsFn name = nullptr;
  TV_SUBPEL_KERNELS(TV_DECLARE_SUBPEL_KERNEL)
#undef TV_DECLARE_SUBPEL_KERNEL
  // As SatdPartsFn, the prediction the rounded average of b and c.
  using SatdAveragedFn = uint32_t (*)(const Sample* a, const Sample* b, const Sample* c, int32_t strideB,
                                      uint32_t* parts);
#define TV_DECLARE_AVERAGED_KERNEL(name, width, height, partWidth, partHeight) SatdAveragedFn name = nullptr;
  TV_SUBPEL_AVERAGED_KERNELS(TV_DECLARE_AVERAGED_KERNEL)
#undef TV_DECLARE_AVERAGED_KERNEL
  // refs: eight blocks, one a candidate (the shared-ring kernels below take their rings' distinct
  // blocks); rows at most 16. sads receives the eight SADs in candidate order.
  using SadRingFn = void (*)(const Sample* src, const Sample* const* refs, int32_t refStride, int32_t rows,
                             uint32_t* sads);
#define TV_DECLARE_RING_KERNEL(name, width, averaged) SadRingFn name = nullptr;
  TV_SUBPEL_RING_KERNELS(TV_DECLARE_RING_KERNEL)
#undef TV_DECLARE_RING_KERNEL
  // refs: the blocks of a cross ring (in CrossBlock order) or a star ring.
#define TV_DECLARE_RING_CROSS_KERNEL(name, width, share) SadRingFn name = nullptr;
  TV_SUBPEL_RING_CROSS_KERNELS(TV_DECLARE_RING_CROSS_KERNEL)
#undef TV_DECLARE_RING_CROSS_KERNEL

  // As SadRingFn; parts[c] receives candidate c's quadrant SADs, as many as the block has.
  using SadRingPartsFn = void (*)(const Sample* src, const Sample* const* refs, int32_t refStride,
                                  int32_t rows, uint32_t (*parts)[4]);
#define TV_DECLARE_RING_PARTS_KERNEL(name, width, averaged) SadRingPartsFn name = nullptr;
  TV_SUBPEL_RING_PART_KERNELS(TV_DECLARE_RING_PARTS_KERNEL)
#undef TV_DECLARE_RING_PARTS_KERNEL
  // refs: the blocks of a cross ring (in CrossBlock order) or a star ring.
#define TV_DECLARE_RING_PARTS_CROSS_KERNEL(name, width, share) SadRingPartsFn name = nullptr;
  TV_SUBPEL_RING_PART_CROSS_KERNELS(TV_DECLARE_RING_PARTS_CROSS_KERNEL)
#undef TV_DECLARE_RING_PARTS_CROSS_KERNEL

  // Returns the block's SATD, the sum of the parts.
  using SatdChromaFn = uint32_t (*)(const Sample* src, const Sample* ref, int32_t refStride, int32_t dx,
                                    int32_t dy, uint32_t* parts);
  // Returns the sum of both components' SATDs.
  using SatdCbCrFn = uint32_t (*)(const Sample* const* src, const Sample* const* ref, int32_t refStride,
                                  int32_t dx, int32_t dy, uint32_t (*parts)[4]);
#define TV_DECLARE_CHROMA_KERNEL(name, width, height) SatdChromaFn name = nullptr;
  TV_SUBPEL_CHROMA_KERNELS(TV_DECLARE_CHROMA_KERNEL)
#undef TV_DECLARE_CHROMA_KERNEL
#define TV_DECLARE_CBCR_KERNEL(name, width, height) SatdCbCrFn name = nullptr;
  TV_SUBPEL_CBCR_KERNELS(TV_DECLARE_CBCR_KERNEL)
#undef TV_DECLARE_CBCR_KERNEL

  // The interpolating chroma kernels of a luma partition w8 x h8 quadrants in 4:2:0: one component's,
  // and both components'.
  static int ChromaShape(int w8, int h8) {
    return 2 * (w8 - 1) + h8 - 1;
  }
  SatdChromaFn ChromaSatd(int w8, int h8) const {
    return std::array{SatdChroma4x4, SatdChroma4x8, SatdChroma8x4, SatdChroma8x8}[ChromaShape(w8, h8)];
  }
  SatdCbCrFn CbCrSatd(int w8, int h8) const {
    return std::array{SatdCbCr4x4, SatdCbCr4x8, SatdCbCr8x4, SatdCbCr8x8}[ChromaShape(w8, h8)];
  }

  using SadRingWeightedFn = void (*)(const Sample* src, const Sample* const* refs, int32_t refStride,
                                     int32_t rows, int32_t weight, int32_t offset, uint32_t* sads);
#define TV_DECLARE_RING_WEIGHTED_KERNEL(name, width) SadRingWeightedFn name = nullptr;
  TV_SUBPEL_RING_WEIGHTED_KERNELS(TV_DECLARE_RING_WEIGHTED_KERNEL)
#undef TV_DECLARE_RING_WEIGHTED_KERNEL

  using SadRingPartsWeightedFn = void (*)(const Sample* src, const Sample* const* refs, int32_t refStride,
                                          int32_t rows, int32_t weight, int32_t offset, uint32_t (*parts)[4]);
#define TV_DECLARE_RING_WEIGHTED_PARTS_KERNEL(name, width, averaged) SadRingPartsWeightedFn name = nullptr;
  TV_SUBPEL_RING_WEIGHTED_PART_KERNELS(TV_DECLARE_RING_WEIGHTED_PARTS_KERNEL)
#undef TV_DECLARE_RING_WEIGHTED_PARTS_KERNEL

  // b: the second block of an averaged candidate, unread otherwise.
  using FormWeightedFn = void (*)(Sample* dst, const Sample* a, const Sample* b, int32_t refStride,
                                  int32_t rows, int32_t weight, int32_t offset);
#define TV_DECLARE_FORM_WEIGHTED_KERNEL(name, width, averaged) FormWeightedFn name = nullptr;
  TV_SUBPEL_FORM_WEIGHTED_KERNELS(TV_DECLARE_FORM_WEIGHTED_KERNEL)
#undef TV_DECLARE_FORM_WEIGHTED_KERNEL

  SadRingFn Ring(bool wide) const {
    return wide ? SadRingW16 : SadRingW8;
  }
  SadRingPartsFn RingParts(bool wide) const {
    return wide ? SadRingPartsW16 : SadRingPartsW8;
  }
  SadRingPartsWeightedFn RingPartsWeighted(bool wide, bool averaged) const {
    return averaged ? (wide ? SadRingPartsWeightedBiW16 : SadRingPartsWeightedBiW8)
                    : (wide ? SadRingPartsWeightedW16 : SadRingPartsWeightedW8);
  }
  FormWeightedFn FormWeighted(bool wide, bool averaged) const {
    return averaged ? (wide ? FormWeightedBiW16 : FormWeightedBiW8)
                    : (wide ? FormWeightedW16 : FormWeightedW8);
  }

  // The kernel of a luma partition w8 x h8 quadrants; null for a single quadrant.
  SatdPartsFn LumaParts(int w8, int h8) const {
    const SatdPartsFn table[4] = {nullptr, SatdPacked8x16Pair, SatdPacked16x8Pair, SatdPacked16x16Quad};
    return table[2 * (w8 - 1) + h8 - 1];
  }
  // The averaged kernel of a luma partition w8 x h8 quadrants.
  SatdAveragedFn LumaAveraged(int w8, int h8) const {
    const SatdAveragedFn table[4] = {SatdAveragedQuadrant8x8, SatdAveraged8x16Pair, SatdAveraged16x8Pair,
                                     SatdAveraged16x16Quad};
    return table[2 * (w8 - 1) + h8 - 1];
  }
  // The kernel of the same partition's chroma block, 4:2:0 or (`tall`) 4:2:2; null for one quadrant.
  SatdPartsFn ChromaParts(bool tall, int w8, int h8) const {
    const SatdPartsFn wide[4] = {nullptr, SatdPacked4x8Pair, SatdPacked8x4Pair, SatdPacked8x8Quad};
    const SatdPartsFn high[4] = {nullptr, SatdPacked4x16Pair, SatdPacked8x8Pair, SatdPacked8x16Quad};
    return (tall ? high : wide)[2 * (w8 - 1) + h8 - 1];
  }
  SatdPartsFn ChromaQuadrant(bool tall) const {
    return tall ? SatdQuadrant4x8 : SatdQuadrant4x4;
  }
};

// A chroma-pair kernel made of one component's kernel called for each component, where measuring
// them together gains nothing.
template <typename Sample, typename SubPelKernelSet<Sample>::SatdChromaFn kComponent>
uint32_t SatdCbCrApart(const Sample* const* src, const Sample* const* ref, int32_t refStride, int32_t dx,
                       int32_t dy, uint32_t (*parts)[4]) {
  return kComponent(src[0], ref[0], refStride, dx, dy, parts[0]) +
         kComponent(src[1], ref[1], refStride, dx, dy, parts[1]);
}

}  // namespace dispatch

// The refinement's kernels for both sample types. The 16-bit kernels do not depend on the bit depth.
struct SubPelKernels {
  dispatch::SubPelKernelSet<uint8_t> k8;
  dispatch::SubPelKernelSet<uint16_t> k16;

  // Selects the kernels for CPU level 0 to 9 (levels outside are clamped) and the detected feature
  // word, as the block-metric tables do; every kernel is rewritten.
  void Init(uint32_t cpuFeatures, int cpuLevel);
  void Init(const CpuFeatures& features, int cpuLevel) { Init(features.flags, cpuLevel); }
};

// A set holding the reference kernels only, built once per process, for code that runs without an
// encoder instance.
const SubPelKernels& ReferenceSubPelKernels();

namespace dispatch {

// Fill every kernel with its reference; overlay the variants of one instruction set.
void InstallSubPelReference(SubPelKernels& set);
void InstallSubPelVectors(SubPelKernels& set, Isa isa);

}  // namespace dispatch
}  // namespace tvh
