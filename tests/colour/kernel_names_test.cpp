// The names of the row kernels: every vector kernel carries the six names of its alignment
// variants into its tiers, and a stage names the variant and the reference row it runs, by the
// alignment of its lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "colour/convert/picture.h"
#include "colour/formats/conversion_records.h"
#include "colour/formats/pixel_format.h"
#include "colour/simd/vector_kernels.h"
#include "colour/stages/stage.h"

namespace tvh::colour {
namespace {

// Every vector kernel of the build, installed or not, each name once.
TEST(KernelNames, EveryKernelHasANameOfItsOwn) {
  using Lister = const simd::VectorKernelSet* (*)(int*);
  std::set<std::string> names;
#if defined(__x86_64__) || defined(__i386__)
  const Lister lists[] = {
      simd::Sse2PlaneKernels,        simd::Sse2Packed422Kernels,     simd::Sse2Packed411Kernels,
      simd::Sse2MatrixKernels,       simd::Sse2XyzKernels,           simd::Sse2UnwiredXyzKernels,
      simd::Sse2UnwiredXyz12Kernels, simd::Sse2UnwiredPackedKernels, simd::Sse2UnwiredPacked422Kernels,
      simd::Avx2PlaneKernels,        simd::Avx2V210Kernels};
  for (Lister list : lists) {
    int count = 0;
    const simd::VectorKernelSet* sets = list(&count);
    for (int i = 0; i < count; ++i) {
      ASSERT_NE(sets[i].name, nullptr);
      EXPECT_TRUE(names.insert(sets[i].name).second) << sets[i].name << " names two kernels";
    }
  }
  EXPECT_GT(names.size(), 300u);
#endif
}

// Every slot of every installed vector tier names its variant by the kernel's name and the slot's
// tag (slot 0 holds the SrcAlDstAl variant again), and a name stands for one function wherever it
// is installed. (Two names may share a function: a kernel whose loads and stores do not depend on
// the alignment, or a fixed and a float form that compute alike.)
TEST(KernelNames, EveryInstalledSlotNamesItsVariant) {
  const ConversionTable& table = ConversionTable::Get();
  std::map<std::string, RowKernel> kernelOfName;
  const auto check = [&](const KernelTier& tier) {
    if (!tier.present()) return;
    ASSERT_NE(tier.name, nullptr);
    SCOPED_TRACE(tier.name);
    ASSERT_NE(tier.variantNames, nullptr);
    EXPECT_STREQ(tier.SlotName(0), tier.SlotName(kSrcAlDstAl));
    for (int slot = 1; slot < kAlignmentSlots; ++slot) {
      ASSERT_NE(tier.SlotName(slot), nullptr);
      EXPECT_EQ(tier.SlotName(slot), std::string(tier.name) + "_" + kAlignmentTags[slot - 1]);
      const auto named = kernelOfName.emplace(tier.SlotName(slot), tier.kernel[slot]).first;
      EXPECT_EQ(named->second, tier.kernel[slot]) << tier.SlotName(slot) << " names two kernels";
    }
  };
  const auto checkRecord = [&](const ConversionRecord& record) {
    for (int level = kLevelSse2; level <= kLevelAvx2; ++level) {
      for (int precision = 0; precision < 3; ++precision) check(record.tiers[TierIndex(level, precision)]);
    }
  };
  for (uint32_t s = 0; s < kFormatCount; ++s) {
    for (uint32_t d = 0; d < kFormatCount; ++d) {
      if (table.Available(s, d)) checkRecord(table.Pair(s, d));
    }
  }
  for (int op = 0; op < kOperationCount; ++op) checkRecord(table.Operation(op));
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("sse2")) {
    EXPECT_GT(kernelOfName.size(), 6 * 200u);
  }
#endif
}

// Lines of one plane each: a packed source row of `srcBytes` a pixel and three destination
// planes, all at offsets and strides that the case chooses.
struct Lines {
  alignas(64) uint8_t memory[4][1024];
};

ConvStage StageOver(Lines* lines, uint32_t width, int srcShift, ptrdiff_t dstStride, bool intermediate) {
  ConvStage stage;
  stage.inputCount = 1;
  stage.outputCount = 3;
  stage.in[0].base = lines->memory[0] + srcShift;
  stage.in[0].stride = 512;
  stage.in[0].width = width;
  for (int k = 0; k < 3; ++k) {
    stage.out[k].base = lines->memory[1 + k];
    stage.out[k].stride = dstStride;
    stage.out[k].width = k ? width / 2 : width;
  }
  stage.writesIntermediate = intermediate;
  return stage;
}

// The choice of variant by the alignment of every line and stride: streaming stores for an
// aligned final destination, aligned stores into the converter's own lines, and unaligned
// loads or stores for a side whose pointer or stride is off by a few bytes.
TEST(KernelNames, TheStageNamesTheVariantItTakes) {
  const ConversionRecord& record = ConversionTable::Get().Pair(kUYVY, kI422);
  const KernelTier& simd = record.tiers[TierIndex(kLevelSse2, kPrecisionGeneric)];
  if (!simd.present()) GTEST_SKIP() << "no SSE2 kernels in this build";
  const uint8_t src[4] = {2, 2, 2, 2}, dst[4] = {1, 1, 1, 1};
  struct Case {
    int srcShift;
    ptrdiff_t dstStride;
    bool intermediate;
    const char* variant;
  };
  const Case cases[] = {
      {0, 512, false, "RowConvert_UYVY_to_I422_Simd_SrcAlDstNt"},
      {0, 512, true, "RowConvert_UYVY_to_I422_Simd_SrcAlDstAl"},
      {4, 512, false, "RowConvert_UYVY_to_I422_Simd_SrcUaDstNt"},
      {4, 512, true, "RowConvert_UYVY_to_I422_Simd_SrcUaDstAl"},
      {0, 520, false, "RowConvert_UYVY_to_I422_Simd_SrcAlDstUa"},  // aligned first row only
      {4, 520, false, "RowConvert_UYVY_to_I422_Simd_SrcUaDstUa"},
  };
  Lines lines;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    ConvStage stage = StageOver(&lines, 100, c.srcShift, c.dstStride, c.intermediate);
    SelectStageKernel(&stage, record, kPrecisionGeneric, kParamNoAvx2, 100, src, dst, false);
    ASSERT_NE(stage.mainKernelName, nullptr);
    EXPECT_STREQ(stage.mainKernelName, c.variant);
    EXPECT_STREQ(stage.tailKernelName, "RowConvert_UYVY_to_I422_Ref");
    EXPECT_EQ(stage.mainCount, 96);
  }
  // A row narrower than the granularity, or a call that may not use SSE2, runs the reference
  // row alone.
  ConvStage narrow = StageOver(&lines, 6, 0, 512, false);
  SelectStageKernel(&narrow, record, kPrecisionGeneric, kParamNoAvx2, 6, src, dst, false);
  EXPECT_STREQ(narrow.mainKernelName, "RowConvert_UYVY_to_I422_Ref");
  EXPECT_EQ(narrow.mainCount, 6);
  ConvStage scalar = StageOver(&lines, 100, 0, 512, false);
  SelectStageKernel(&scalar, record, kPrecisionGeneric, kParamNoAvx2 | kParamNoSse41 | kParamNoSse2, 100, src,
                    dst, false);
  EXPECT_STREQ(scalar.mainKernelName, "RowConvert_UYVY_to_I422_Ref");
}

// The reference rows bear their pair's name in every record and precision.
TEST(KernelNames, RecordsNameTheirReferenceRows) {
  const ConversionTable& table = ConversionTable::Get();
  const struct {
    uint32_t src, dst;
    int precision;
    const char* name;
  } cases[] = {
      {kBGR3, kR24P, kPrecisionGeneric, "RowConvert_BGR3_to_R24P_Ref"},
      {kR24P, kB32F, kPrecisionGeneric, "RowConvert_R24P_to_B32F_Ref"},
      {kDPX10, kR30P, kPrecisionGeneric, "RowConvert_DPX10_to_R30P_Ref"},
      {kR565, kR555, kPrecisionGeneric, "RowConvert_R565_to_R555_Ref"},
      {kV210, kW210, kPrecisionGeneric, "RowConvert_v210_to_W210_Ref"},
      {kY211, k211P, kPrecisionGeneric, "RowConvert_Y211_to_211P_Ref"},
      {kW412, kY32F, kPrecisionGeneric, "RowConvert_W412_to_Y32F_Ref"},
      {kXYZ8, kPXY8, kPrecisionGeneric, "RowConvert_XYZ8_to_PXY8_Ref"},
      {kBGRA, kI444, kPrecisionFixed, "RowConvert_BGRA_to_I444_RefFixed"},
      {kBGRA, kI444, kPrecisionFloat, "RowConvert_BGRA_to_I444_RefFloat"},
      {kW410, kDPX10, kPrecisionFloat, "RowConvert_W410_to_DPX10_RefFloat"},
      {kR48P, kPXY16, kPrecisionFixed, "RowConvert_R48P_to_PXY16_RefFixed"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(table.Available(c.src, c.dst)) << c.name;
    const KernelTier& reference = table.Pair(c.src, c.dst).tiers[TierIndex(kLevelRef, c.precision)];
    ASSERT_TRUE(reference.present()) << c.name;
    EXPECT_STREQ(reference.name, c.name);
  }
}

// Wherever a reference row has a name, it is the name of its own pair and precision.
TEST(KernelNames, EveryNamedReferenceRowBearsItsPairsName) {
  const ConversionTable& table = ConversionTable::Get();
  const char* const tags[3] = {"RefFixed", "RefFloat", "Ref"};
  int named = 0;
  for (uint32_t s = 0; s < kFormatCount; ++s) {
    for (uint32_t d = 0; d < kFormatCount; ++d) {
      if (!table.Available(s, d)) continue;
      for (int precision = 0; precision < 3; ++precision) {
        const KernelTier& reference = table.Pair(s, d).tiers[TierIndex(kLevelRef, precision)];
        if (!reference.name) continue;
        ++named;
        EXPECT_EQ(reference.name, std::string("RowConvert_") + PixelFormatName(s) + "_to_" +
                                      PixelFormatName(d) + "_" + tags[precision]);
      }
    }
  }
  EXPECT_GT(named, 200);
}

}  // namespace
}  // namespace tvh::colour
