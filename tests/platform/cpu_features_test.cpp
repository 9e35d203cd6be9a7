#include "platform/cpu_features.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/thread.h"

namespace tvh {
namespace {

// A processor described by its CPUID answers and XCR0, for the decision rules of detection.
struct FakeCpu {
  std::map<uint32_t, CpuidRegisters> leaves;
  uint64_t xcr0 = 0;
  bool cpuid = true;
};
const FakeCpu* g_cpu = nullptr;

const CpuProbe kFakeProbe{
    [] { return g_cpu->cpuid; },
    [](uint32_t leaf, uint32_t) {
      auto it = g_cpu->leaves.find(leaf);
      return it != g_cpu->leaves.end() ? it->second : CpuidRegisters{};
    },
    [] { return g_cpu->xcr0; },
};

constexpr CpuidRegisters Vendor(uint32_t maxLeaf, const char (&name)[13]) {
  auto word = [&](int i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(name[i])) |
           static_cast<uint32_t>(static_cast<uint8_t>(name[i + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(name[i + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(name[i + 3])) << 24;
  };
  return {maxLeaf, word(0), word(8), word(4)};
}

// Leaf 1 of a processor with everything up to AVX and FMA (OSXSAVE set), leaf 7 with AVX2.
constexpr CpuidRegisters kLeaf1Full{
    0, 0, (1u << 0) | (1u << 9) | (1u << 12) | (1u << 19) | (1u << 20) | (1u << 27) | (1u << 28),
    (1u << 23) | (1u << 25) | (1u << 26)};
constexpr CpuidRegisters kLeaf7Avx2{0, 1u << 5, 0, 0};
constexpr uint32_t kUpToSse42 =
    CPU_MMX | CPU_SSE | CPU_MMXEXT | CPU_SSE2 | CPU_SSE3 | CPU_SSSE3 | CPU_SSE41 | CPU_SSE42;

uint32_t Detect(const FakeCpu& cpu, uint32_t mask, uint32_t start = 0) {
  g_cpu = &cpu;
  CpuFeatures word{start, 1};
  DetectCpuFeatures(&word, mask, kFakeProbe, 6);
  EXPECT_EQ(word.cpuCount, 6u);
  return word.flags;
}

TEST(CpuFeaturesTest, DecisionRules) {
  FakeCpu full;
  full.leaves = {{0, Vendor(7, "GenuineIntel")},
                 {1, kLeaf1Full},
                 {7, kLeaf7Avx2},
                 {0x80000000u, {0x80000001u, 0, 0, 0}},
                 {0x80000001u, {0, 0, 1u << 5, 1u << 22}}};
  full.xcr0 = 0x7;

  FakeCpu noOsAvx = full;  // the operating system does not save the YMM state
  noOsAvx.xcr0 = 0x3;

  // AVX2 as some hypervisors report it: no FMA, BMI1, BMI2 or LZCNT. The AVX2 set is still chosen, which
  // is sound because its files are compiled for AVX2 alone (the instruction_sets check holds the build
  // to that).
  FakeCpu bareAvx2 = full;
  bareAvx2.leaves[1].ecx &= ~(1u << 12);
  bareAvx2.leaves[0x80000001u] = {0, 0, 0, 0};

  FakeCpu amd = full;
  amd.leaves[0] = Vendor(7, "AuthenticAMD");
  amd.leaves[1] = {0, 0, 0, 1u << 23};  // MMX only, no SSE
  FakeCpu intelNoSse = amd;
  intelNoSse.leaves[0] = Vendor(7, "GenuineIntel");

  FakeCpu noCpuid = full;
  noCpuid.cpuid = false;
  FakeCpu noLeaves = full;
  noLeaves.leaves[0].eax = 0;

  struct Case {
    const char* name;
    const FakeCpu* cpu;
    uint32_t mask;
    uint32_t expected;
  };
  const Case cases[] = {
      {"everything", &full, 0xffffffffu, kUpToSse42 | CPU_LZCNT | CPU_AVX | CPU_FMA | CPU_AVX2},
      {"mask 0", &full, 0, 0},
      {"mask keeps SSE2 and SSE", &full, 0x12260, CPU_MMX | CPU_MMXEXT | CPU_SSE | CPU_SSE2},
      {"AVX2 without BMI, FMA, LZCNT", &bareAvx2, 0xffffffffu, kUpToSse42 | CPU_AVX | CPU_AVX2},
      {"no OS state", &noOsAvx, 0xffffffffu, kUpToSse42 | CPU_LZCNT},
      {"AMD extended MMX", &amd, 0xffffffffu, CPU_MMX | CPU_MMXEXT | CPU_LZCNT},
      {"Intel ignores that bit", &intelNoSse, 0xffffffffu, CPU_MMX | CPU_LZCNT},
      {"no CPUID", &noCpuid, 0, 0x5},  // flags keep their value, the mask is not applied
      {"no basic leaves", &noLeaves, 0, 0x5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Detect(*c.cpu, c.mask, c.cpu == &noCpuid || c.cpu == &noLeaves ? 0x5 : 0), c.expected);
  }
  EXPECT_EQ(Detect(full, 0xffffffffu) & 0x10200u, 0x10200u);
}

TEST(CpuFeaturesTest, ThisProcessor) {
  CpuFeatures word{0xdead, 77};
  cpu_features_init(&word);
  EXPECT_EQ(word.flags, 0u);
  EXPECT_EQ(word.cpuCount, 1u);
  cpu_features_detect(&word, 0);
  EXPECT_EQ(word.flags, 0u);
  EXPECT_EQ(word.cpuCount, static_cast<uint32_t>(GetCpuCount()));
  cpu_features_detect(&word, 0xffffffffu);
#if defined(__x86_64__)
  EXPECT_NE(cpu_features_has(&word, CPU_SSE2), 0u);  // every x86-64 processor has it
  EXPECT_NE(cpu_features_has(&word, CPU_SSE2 | CPU_AVX2), 0u);
  EXPECT_EQ(cpu_features_has(&word, CPU_AVX) != 0, cpu_has_avx() != 0);
  EXPECT_EQ(cpu_features_has(&word, CPU_AVX2) != 0, cpu_has_avx2() != 0);
  EXPECT_EQ(cpu_features_has(&word, CPU_FMA) != 0, cpu_has_fma() != 0);
  EXPECT_EQ(cpuid_supported(), 1);
  uint32_t a = 0, b = 0, c = 0, d = 0;
  cpuid_query(&a, &b, &c, &d);
  EXPECT_GT(a, 0u);
  const uint64_t t0 = cpu_read_tsc();
  EXPECT_GE(cpu_read_tsc(), t0);
#endif
  cpu_empty_mmx_state();
}

}  // namespace
}  // namespace tvh
