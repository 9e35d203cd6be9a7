// The sub-sample refinement's kernel set: every kernel, at every CPU level the processor allows and
// at both sample sizes, gives its reference kernel's total and part sums, each part the SATD of that
// part alone; and each set installs exactly the kernels that its name list holds.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "dispatch/dispatcher.h"
#include "dispatch/kernel_names.h"
#include "dispatch/subpel_kernels.h"
#include "platform/cpu_features.h"
#include "test_buffers.h"

namespace tvh::dispatch::testing {
namespace {

uint32_t DetectedFeatures() {
  CpuFeatures word;
  cpu_features_init(&word);
  cpu_features_detect(&word, 0xffffffffu);
  return word.flags;
}

template <typename P>
const SubPelKernelSet<P>& SetOf(const SubPelKernels& k) {
  if constexpr (sizeof(P) == 1) {
    return k.k8;
  } else {
    return k.k16;
  }
}

// One kernel: its block (packed, `width` samples a row) and the four parts whose sums it returns,
// in raster order.
template <typename P>
struct Shape {
  const char* name;
  typename KernelTypes<P>::SatdPackedQuadFn SubPelKernelSet<P>::*kernel;
  int width, height, partWidth, partHeight;
};

template <typename P>
constexpr Shape<P> kShapes[] = {
    {"SatdPacked16x16Quad", &SubPelKernelSet<P>::SatdPacked16x16Quad, 16, 16, 8, 8},
    {"SatdPacked8x8Quad", &SubPelKernelSet<P>::SatdPacked8x8Quad, 8, 8, 4, 4},
};

template <typename P>
void CheckSet(const SubPelKernels& got, const SubPelKernels& want, int maxSample, const std::string& where) {
  const KernelSlots<P>& plain = [] {
    if constexpr (sizeof(P) == 1) {
      return static_cast<const KernelSlots<P>&>(ReferenceSIMDDispatcher());
    } else {
      return static_cast<const KernelSlots<P>&>(ReferenceSIMDDispatcher16());
    }
  }();
  std::mt19937 rng(321);
  for (const Shape<P>& shape : kShapes<P>) {
    for (int i = 0; i < 2 * static_cast<int>(std::size(kFills)); ++i) {
      const int samples = shape.width * shape.height;
      Region<P> a(0, samples - 1), b(0, samples - 1);
      FillRegion(a, kFills[i % std::size(kFills)], maxSample, rng);
      FillRegion(b, kFills[(i + 3) % std::size(kFills)], maxSample, rng);
      uint32_t partsGot[4] = {1, 2, 3, 4}, partsWant[4] = {5, 6, 7, 8};
      const uint32_t total = (SetOf<P>(got).*shape.kernel)(a.origin(), b.origin(), partsGot);
      (SetOf<P>(want).*shape.kernel)(a.origin(), b.origin(), partsWant);
      uint32_t sum = 0;
      for (int q = 0; q < 4; ++q) {
        const int columns = shape.width / shape.partWidth;
        const int at = (q / columns) * shape.partHeight * shape.width + (q % columns) * shape.partWidth;
        const auto alone = shape.partWidth == 8 ? plain.SatdW8 : plain.SatdW4;
        EXPECT_EQ(partsWant[q],
                  alone(a.origin() + at, b.origin() + at, shape.width, shape.width, shape.partHeight))
            << shape.name << " reference part " << q;
        EXPECT_EQ(partsGot[q], partsWant[q]) << where << shape.name << " part " << q << " fill " << i;
        sum += partsGot[q];
      }
      EXPECT_EQ(total, sum) << where << shape.name << " total";
    }
  }
}

TEST(SubPelKernels, EveryKernelEqualsItsReferenceAtEveryLevel) {
  const uint32_t features = DetectedFeatures();
  SubPelKernels reference;
  reference.Init(features, 1);
  for (int level = 0; level <= 9; ++level) {
    SubPelKernels set;
    set.Init(features, level);
    const std::string where = "level " + std::to_string(level) + ": ";
    CheckSet<uint8_t>(set, reference, 255, "8-bit " + where);
    CheckSet<uint16_t>(set, reference, 1023, "16-bit " + where);
  }
}

// Kernel addresses in the order of TV_SUBPEL_KERNELS.
template <typename P>
std::array<const void*, kSubPelKernelCount> Addresses(const SubPelKernelSet<P>& set) {
  std::array<const void*, kSubPelKernelCount> out{};
  int n = 0;
#define TV_SUBPEL_ADDRESS(name) out[n++] = reinterpret_cast<const void*>(set.name);
  TV_SUBPEL_KERNELS(TV_SUBPEL_ADDRESS)
#undef TV_SUBPEL_ADDRESS
  return out;
}

// Walking up the levels, a kernel changes exactly at the sets whose name list names a variant of it.
template <typename P>
void CheckInstalled(bool wide) {
  constexpr std::string_view kNames[] = {
#define TV_SUBPEL_NAME(name) #name,
      TV_SUBPEL_KERNELS(TV_SUBPEL_NAME)
#undef TV_SUBPEL_NAME
  };
  constexpr std::string_view kSuffixes[] = {"_c", "_sse2", "_sse4", "_avx", "_avx2"};
  constexpr int kLevelOfSet[5] = {1, 5, 7, 8, 9};
  const uint32_t everything = kCpuSse2 | kCpuSse42 | kCpuAvx | kCpuAvx2;
  std::array<const void*, kSubPelKernelCount> previous{};
  for (int set = 0; set < 5; ++set) {
    const std::string suffix = std::string(kSuffixes[set]) + (wide ? (set == 0 ? "16" : "_16") : "");
    std::array<bool, kSubPelKernelCount> listed{};
    for (std::string_view name : SubPelKernelNames(static_cast<Isa>(set), wide)) {
      int k = 0;
      while (k < kSubPelKernelCount && std::string(kNames[k]) + suffix != name) ++k;
      if (k == kSubPelKernelCount) {
        ADD_FAILURE() << name << " names no kernel";
        continue;
      }
      EXPECT_FALSE(listed[k]) << name << " is listed twice";
      listed[k] = true;
    }
    SubPelKernels table;
    table.Init(everything, kLevelOfSet[set]);
    const auto now = Addresses(SetOf<P>(table));
    for (int k = 0; k < kSubPelKernelCount; ++k) {
      if (set == 0) {
        EXPECT_TRUE(listed[k] && now[k] != nullptr) << kNames[k] << suffix << " missing";
      } else {
        EXPECT_EQ(listed[k], now[k] != previous[k])
            << kNames[k] << suffix << (listed[k] ? " not installed" : " unlisted");
      }
    }
    previous = now;
  }
  // No detected features, or CPU levels 1 to 4: reference kernels only.
  SubPelKernels none, plain, low;
  none.Init(0, 0);
  plain.Init(everything, 1);
  low.Init(everything, 4);
  EXPECT_EQ(Addresses(SetOf<P>(none)), Addresses(SetOf<P>(plain)));
  EXPECT_EQ(Addresses(SetOf<P>(low)), Addresses(SetOf<P>(plain)));
  EXPECT_EQ(Addresses(SetOf<P>(ReferenceSubPelKernels())), Addresses(SetOf<P>(plain)));
}

TEST(SubPelKernels, ListedVariantsAreInstalled) {
  CheckInstalled<uint8_t>(false);
  CheckInstalled<uint16_t>(true);
}

}  // namespace
}  // namespace tvh::dispatch::testing
