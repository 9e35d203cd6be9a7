// The block-metric kernel tables: 94 slots of SAD, SSE, SATD, activity, 8x8 transforms,
// interpolation, copies, weighted prediction, intra fills and SSIM, for 8-bit samples
// (CSIMDDispatcher) and for 9- and 10-bit samples in 16-bit storage (CSIMDDispatcher_16bit).
//
// Every encoder instance owns one table of each kind and fills it with Init when it applies its
// settings: the reference kernel of every slot first, then the SSE2, SSE4, AVX and AVX2 variants
// that both the detected CPU features and the CPU level allow, the last that qualifies winning.
// After Init the tables are only read; the kernels are pure functions and run on any thread.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "dispatch/kernel_types.h"

namespace tvh {

// X(index, name, signature) for every slot that holds a kernel, in slot order. Slots 39 and 41
// hold nothing; slots 45 and 46 differ between the two tables and are listed per table.
// clang-format off
#define TV_DISPATCH_SLOTS_0_44(X) \
  X(0, SadPacked4x4, SadPacked) \
  X(1, SadPacked8x8, SadPacked) \
  X(2, SadPacked16x16, SadPacked) \
  X(3, SadW4, SadStrided) \
  X(4, SadW8, SadStrided) \
  X(5, SadW16, SadStrided) \
  X(6, SadBiW4, SadBi) \
  X(7, SadBiW8, SadBi) \
  X(8, SadBiW16, SadBi) \
  X(9, SsePacked4x4, SadPacked) \
  X(10, SsePacked8x8, SadPacked) \
  X(11, SsePacked16x16, SadPacked) \
  X(12, SseW4, SadStrided) \
  X(13, SseW8, SadStrided) \
  X(14, SseW16, SadStrided) \
  X(15, SseBiW4, SadBi) \
  X(16, SseBiW8, SadBi) \
  X(17, SseBiW16, SadBi) \
  X(18, SatdPacked4x4, SadPacked) \
  X(19, SatdPacked8x8, SadPacked) \
  X(20, SatdPacked16x16, SadPacked) \
  X(21, SatdW4, SadStrided) \
  X(22, SatdW8, SadStrided) \
  X(23, SatdW16, SadStrided) \
  X(24, SatdBiW4, SadBi) \
  X(25, SatdBiW8, SadBi) \
  X(26, SatdBiW16, SadBi) \
  X(27, SadPackedRef8x8, SadPackedRef) \
  X(28, SadPackedRef8x16, SadPackedRef) \
  X(29, SadPackedRef16x8, SadPackedRef) \
  X(30, SadPackedRef16x16Quad, SadPackedRef) \
  X(31, SadWeightedRef8x8, SadWeightedRef) \
  X(32, SadWeightedRef8x16, SadWeightedRef) \
  X(33, SadWeightedRef16x8, SadWeightedRef) \
  X(34, SadWeightedRef16x16Quad, SadWeightedRef) \
  X(35, Activity4x4, Activity) \
  X(36, Activity8x8, Activity) \
  X(37, Activity16x16, Activity) \
  X(38, WeightedCoeffSum8x8, WeightedCoeffSum) \
  X(40, Fdct8x8, Fdct) \
  X(42, Idct8x8, Idct) \
  X(43, SumAbsDeviation, SumAbsDeviation) \
  X(44, WeightSamples, WeightSamples)

#define TV_DISPATCH_SLOTS_47_93(X) \
  X(47, McLumaW4Copy, McLuma) \
  X(48, McLumaW4QuarterH, McLuma) \
  X(49, McLumaW4HalfH, McLuma) \
  X(50, McLumaW4QuarterV, McLuma) \
  X(51, McLumaW4QuarterDiag, McLuma) \
  X(52, McLumaW4HalfHQuarterV, McLuma) \
  X(53, McLumaW4HalfV, McLuma) \
  X(54, McLumaW4QuarterHHalfV, McLuma) \
  X(55, McLumaW4Centre, McLuma) \
  X(56, McLumaW8Copy, McLuma) \
  X(57, McLumaW8QuarterH, McLuma) \
  X(58, McLumaW8HalfH, McLuma) \
  X(59, McLumaW8QuarterV, McLuma) \
  X(60, McLumaW8QuarterDiag, McLuma) \
  X(61, McLumaW8HalfHQuarterV, McLuma) \
  X(62, McLumaW8HalfV, McLuma) \
  X(63, McLumaW8QuarterHHalfV, McLuma) \
  X(64, McLumaW8Centre, McLuma) \
  X(65, McChromaW2, McChroma) \
  X(66, McChromaW4, McChroma) \
  X(67, McChromaW8, McChroma) \
  X(68, MeanAndRange16x16, MeanAndRange) \
  X(69, CopyPacked4x4, CopyPacked) \
  X(70, CopyPacked8x8, CopyPacked) \
  X(71, CopyPacked16x16, CopyPacked) \
  X(72, CopyW4, Copy) \
  X(73, CopyW8, Copy) \
  X(74, CopyW16, Copy) \
  X(75, AverageW4, Average) \
  X(76, AverageW8, Average) \
  X(77, AverageW16, Average) \
  X(78, WeightUniW4, WeightUni) \
  X(79, WeightUniW8, WeightUni) \
  X(80, WeightUniW16, WeightUni) \
  X(81, WeightBiW4, WeightBi) \
  X(82, WeightBiW8, WeightBi) \
  X(83, WeightBiW16, WeightBi) \
  X(84, HalfPelPlanes, HalfPelPlanes) \
  X(85, BlockSsim, BlockSsim) \
  X(86, Residual16x16, Residual) \
  X(87, EstimateResidualBits8x8, EstimateResidualBits) \
  X(88, IntraPredVertical8x8, IntraFill) \
  X(89, IntraPredHorizontal8x8, IntraFill) \
  X(90, IntraPredDc8x8, IntraFill) \
  X(91, IntraPredVertical16x16, IntraFill) \
  X(92, IntraPredHorizontal16x16, IntraFill) \
  X(93, IntraPredDc16x16, IntraFill)

#define TV_DISPATCH_SLOTS_8BIT(X) \
  TV_DISPATCH_SLOTS_0_44(X) \
  X(45, MergePartitionCosts, MergePartitionCosts) \
  X(46, AccumulateCoeffEnergy8x8, AccumulateCoeffEnergy) \
  TV_DISPATCH_SLOTS_47_93(X)
#define TV_DISPATCH_SLOTS_16BIT(X) \
  TV_DISPATCH_SLOTS_0_44(X) \
  X(45, AccumulateCoeffEnergy8x8, AccumulateCoeffEnergy) \
  X(46, MergePartitionCosts, MergePartitionCosts) \
  TV_DISPATCH_SLOTS_47_93(X)
// clang-format on

namespace dispatch {

inline constexpr int kSlotCount = 94;

// The kernel slots of one sample type. Member order is free; slot numbers are kept by the
// dispatcher classes' Slots() listing, which tests and diagnostics use.
template <typename Sample>
struct KernelSlots : KernelTypes<Sample> {
  using T = KernelTypes<Sample>;
#define TV_DECLARE_SLOT(index, name, type) typename T::type##Fn name = nullptr;
  TV_DISPATCH_SLOTS_8BIT(TV_DECLARE_SLOT)
#undef TV_DECLARE_SLOT

  // Nine shapes of one metric (SAD, SSE or SATD), in slot order: packed 4x4, 8x8, 16x16;
  // strided widths 4, 8, 16; two-reference widths 4, 8, 16. Callers switch metrics by table.
  struct MetricTable {
    typename T::SadPackedFn packed[3];
    typename T::SadStridedFn strided[3];
    typename T::SadBiFn bi[3];
  };
  MetricTable SadMetrics() const {
    return {
        {SadPacked4x4, SadPacked8x8, SadPacked16x16}, {SadW4, SadW8, SadW16}, {SadBiW4, SadBiW8, SadBiW16}};
  }
  MetricTable SseMetrics() const {
    return {
        {SsePacked4x4, SsePacked8x8, SsePacked16x16}, {SseW4, SseW8, SseW16}, {SseBiW4, SseBiW8, SseBiW16}};
  }
  MetricTable SatdMetrics() const {
    return {{SatdPacked4x4, SatdPacked8x8, SatdPacked16x16},
            {SatdW4, SatdW8, SatdW16},
            {SatdBiW4, SatdBiW8, SatdBiW16}};
  }

  // Luma position index 3 * yClass + xClass (class of fraction 0, 1, 2, 3 is 0, 1, 2, 1).
  typename T::McLumaFn McLumaW4At(int position) const {
    return LumaAt(position, 4);
  }
  typename T::McLumaFn McLumaW8At(int position) const {
    return LumaAt(position, 8);
  }
  // Packed-source SAD by block size: index (width / 16) * 2 + (height / 16) for sides 8 and 16.
  typename T::SadPackedRefFn SadPackedRefAt(int width, int height) const {
    const typename T::SadPackedRefFn table[4] = {SadPackedRef8x8, SadPackedRef8x16, SadPackedRef16x8,
                                                 SadPackedRef16x16Quad};
    return table[(width / 16) * 2 + height / 16];
  }
  typename T::SadWeightedRefFn SadWeightedRefAt(int width, int height) const {
    const typename T::SadWeightedRefFn table[4] = {SadWeightedRef8x8, SadWeightedRef8x16, SadWeightedRef16x8,
                                                   SadWeightedRef16x16Quad};
    return table[(width / 16) * 2 + height / 16];
  }

 private:
  // The slots by position, so that a look-up reads one pointer rather than copying the whole row.
  typename T::McLumaFn LumaAt(int position, int width) const {
    using Slot = typename T::McLumaFn KernelSlots::*;
    static constexpr Slot kW4[9] = {&KernelSlots::McLumaW4Copy,        &KernelSlots::McLumaW4QuarterH,
                                    &KernelSlots::McLumaW4HalfH,       &KernelSlots::McLumaW4QuarterV,
                                    &KernelSlots::McLumaW4QuarterDiag, &KernelSlots::McLumaW4HalfHQuarterV,
                                    &KernelSlots::McLumaW4HalfV,       &KernelSlots::McLumaW4QuarterHHalfV,
                                    &KernelSlots::McLumaW4Centre};
    static constexpr Slot kW8[9] = {&KernelSlots::McLumaW8Copy,        &KernelSlots::McLumaW8QuarterH,
                                    &KernelSlots::McLumaW8HalfH,       &KernelSlots::McLumaW8QuarterV,
                                    &KernelSlots::McLumaW8QuarterDiag, &KernelSlots::McLumaW8HalfHQuarterV,
                                    &KernelSlots::McLumaW8HalfV,       &KernelSlots::McLumaW8QuarterHHalfV,
                                    &KernelSlots::McLumaW8Centre};
    return this->*(width == 4 ? kW4 : kW8)[position];
  }
};

using Slots8 = KernelSlots<uint8_t>;
using Slots16 = KernelSlots<uint16_t>;

// Fill every slot with its reference kernel; the 16-bit kernels that produce samples clip at
// (1 << bitDepth) - 1.
void InstallReferenceKernels(Slots8& slots);
void InstallReferenceKernels(Slots16& slots, int bitDepth);
// Overlay the variants of one instruction set; slots without one keep what they hold.
void InstallVectorKernels(Slots8& slots, Isa isa);
void InstallVectorKernels(Slots16& slots, Isa isa, int bitDepth);

}  // namespace dispatch

// Kernel table for 8-bit samples.
class CSIMDDispatcher : public dispatch::Slots8 {
 public:
  // Slot numbers of the two slots whose order differs from the 16-bit table.
  static constexpr int kMergePartitionCostsSlot = 45;
  static constexpr int kCoeffEnergySlot = 46;

  // Selects the kernels for CPU level 0 to 9 (levels outside are clamped) and the detected
  // feature word. Every slot is rewritten, so a later Init with a lower level lowers the selection.
  void Init(uint32_t cpuFeatures, int cpuLevel);
  void Init(const CpuFeatures& features, int cpuLevel) { Init(features.flags, cpuLevel); }

  uint32_t cpuMask() const { return cpuMask_; }
  // The feature bits the kernels were chosen under (the detected word within the level's mask), for
  // kernel sets of other owners that follow this table's choice.
  uint32_t features() const { return features_; }
  // Every slot's kernel address in slot order; slots 39 and 41 are null.
  std::array<const void*, dispatch::kSlotCount> Slots() const;

 private:
  uint32_t cpuMask_ = 0;
  uint32_t features_ = 0;
};

// Kernel table for 9- and 10-bit samples held in 16-bit storage.
class CSIMDDispatcher_16bit : public dispatch::Slots16 {
 public:
  static constexpr int kMergePartitionCostsSlot = 46;
  static constexpr int kCoeffEnergySlot = 45;

  // bitDepth (9 or 10) bounds every interpolated and weighted sample at (1 << bitDepth) - 1.
  void Init(uint32_t cpuFeatures, int cpuLevel, int bitDepth = 10);
  void Init(const CpuFeatures& features, int cpuLevel, int bitDepth = 10) {
    Init(features.flags, cpuLevel, bitDepth);
  }

  // The kernels for another bit depth, under the features and level of the last Init. A depth the
  // table already serves writes nothing, so the coding tools of a running session may be rebuilt
  // (a settings update) while look-ahead workers call through the table.
  void SelectBitDepth(int bitDepth);

  uint32_t cpuMask() const { return cpuMask_; }
  int bitDepth() const { return bitDepth_; }
  std::array<const void*, dispatch::kSlotCount> Slots() const;

 private:
  void Install(int bitDepth);

  uint32_t cpuMask_ = 0;
  uint32_t features_ = 0;  // the detected word within the level's mask
  int bitDepth_ = 10;
};

// Tables holding the reference kernels only, built once per process; a read-only default for
// code that runs without an encoder instance. Encoders fill and own tables of their own.
const CSIMDDispatcher& ReferenceSIMDDispatcher();
const CSIMDDispatcher_16bit& ReferenceSIMDDispatcher16();

// Length in bits of the signed Exp-Golomb code se(v) (9.1.1): 1 for 0, else 2 floor(log2 |v|) + 3.
// Inline: the sub-sample and mode searches price every candidate vector with it.
inline uint32_t SeCodeLength(int32_t v) {
  const uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  // std::bit_width(0) - 1 is -1, so 0 gives length 1.
  return static_cast<uint32_t>(2 * (static_cast<int>(std::bit_width(magnitude)) - 1) + 3);
}

}  // namespace tvh
