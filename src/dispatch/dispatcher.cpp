/*
 * Fills the 8-bit and 16-bit kernel tables and lists their contents by slot number. Both kinds of
 * Init reduce the detected features to those the CPU level permits, write the reference kernels,
 * then overlay each vector set whose gate passes. The 16-bit table keeps the reduced features, so
 * that a change of bit depth can repeat the installation without a new Init.
 */
#include "dispatch/dispatcher.h"

#include <algorithm>

namespace tvh {
namespace {

// Installation follows this order and later sets overwrite earlier ones, so moving kSse2 to the
// end would let its kernels replace AVX2 ones.
constexpr dispatch::Isa kVectorSets[] = {dispatch::Isa::kSse2, dispatch::Isa::kSse4, dispatch::Isa::kAvx,
                                         dispatch::Isa::kAvx2};

uint32_t LevelMask(int cpuLevel) {
  // Levels outside the table use its nearest end: 12 reads entry 9, -3 reads entry 0.
  return dispatch::kCpuLevelMasks[std::clamp(cpuLevel, 0, 9)];
}

template <typename Fn>
const void* Address(Fn fn) {
  return reinterpret_cast<const void*>(fn);
}

}  // namespace

void CSIMDDispatcher::Init(uint32_t cpuFeatures, int cpuLevel) {
  cpuMask_ = LevelMask(cpuLevel);
  features_ = cpuFeatures & cpuMask_;
  dispatch::InstallReferenceKernels(*this);
  for (dispatch::Isa isa : kVectorSets) {
    if (cpuFeatures & cpuMask_ & dispatch::kIsaGate[static_cast<int>(isa)])
      dispatch::InstallVectorKernels(*this, isa);
  }
}

void CSIMDDispatcher_16bit::Init(uint32_t cpuFeatures, int cpuLevel, int bitDepth) {
  cpuMask_ = LevelMask(cpuLevel);
  features_ = cpuFeatures & cpuMask_;
  Install(bitDepth);
}

void CSIMDDispatcher_16bit::SelectBitDepth(int bitDepth) {
  // Compares the depth after the same rounding Install applies, so 8 matches a table at 9. Init
  // has to come first: bitDepth_ starts at 10, and asking a fresh table for 10 would leave its
  // slots null.
  if ((bitDepth <= 9 ? 9 : 10) != bitDepth_) Install(bitDepth);
}

void CSIMDDispatcher_16bit::Install(int bitDepth) {
  bitDepth_ = bitDepth <= 9 ? 9 : 10;
  dispatch::InstallReferenceKernels(*this, bitDepth_);
  for (dispatch::Isa isa : kVectorSets) {
    if (features_ & dispatch::kIsaGate[static_cast<int>(isa)])
      dispatch::InstallVectorKernels(*this, isa, bitDepth_);
  }
}

#define TV_LIST_SLOT(index, name, type) slots[index] = Address(name);

std::array<const void*, dispatch::kSlotCount> CSIMDDispatcher::Slots() const {
  std::array<const void*, dispatch::kSlotCount> slots{};
  TV_DISPATCH_SLOTS_8BIT(TV_LIST_SLOT)
  return slots;
}

std::array<const void*, dispatch::kSlotCount> CSIMDDispatcher_16bit::Slots() const {
  std::array<const void*, dispatch::kSlotCount> slots{};
  TV_DISPATCH_SLOTS_16BIT(TV_LIST_SLOT)
  return slots;
}

#undef TV_LIST_SLOT

const CSIMDDispatcher& ReferenceSIMDDispatcher() {
  static const CSIMDDispatcher table = [] {
    CSIMDDispatcher d;
    // With no feature bits every gate test fails, whatever the level's mask, so only reference
    // kernels remain.
    d.Init(0, 1);
    return d;
  }();
  return table;
}

const CSIMDDispatcher_16bit& ReferenceSIMDDispatcher16() {
  static const CSIMDDispatcher_16bit table = [] {
    CSIMDDispatcher_16bit d;
    d.Init(0, 1, 10);
    return d;
  }();
  return table;
}

}  // namespace tvh
