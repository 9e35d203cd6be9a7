// Processor features for run-time kernel selection, and the logical processor count.
//
// Each owner keeps its own word (the encoder one per instance, the colour converter one per context);
// there is no process-wide word. Detection only adds bits, so a word is initialised before it is detected.
#pragma once

#include <cstdint>

namespace tvh {

// The system's own feature numbering, not the CPUID bit positions.
inline constexpr uint32_t CPU_MMX = 0x20;
inline constexpr uint32_t CPU_3DNOW = 0x80;
inline constexpr uint32_t CPU_MMXEXT = 0x200;
inline constexpr uint32_t CPU_SSE2 = 0x2000;
inline constexpr uint32_t CPU_SSE3 = 0x8000;
inline constexpr uint32_t CPU_SSE = 0x10000;  // detection always sets it together with CPU_MMXEXT
inline constexpr uint32_t CPU_SSSE3 = 0x20000;
inline constexpr uint32_t CPU_SSE42 = 0x40000;
inline constexpr uint32_t CPU_SSE41 = 0x80000;
inline constexpr uint32_t CPU_LZCNT = 0x100000;
inline constexpr uint32_t CPU_AVX = 0x200000;
inline constexpr uint32_t CPU_FMA = 0x400000;
inline constexpr uint32_t CPU_AVX2 = 0x800000;

struct CpuFeatures {
  uint32_t flags;     // CPU_* bits
  uint32_t cpuCount;  // logical processors; 1 until a detection has run
};
static_assert(sizeof(CpuFeatures) == 8);

// flags = 0, cpuCount = 1.
void cpu_features_init(CpuFeatures* word);
// mask AND flags: non-zero when any bit of the mask is present.
inline uint32_t cpu_features_has(const CpuFeatures* word, uint32_t mask) {
  return word->flags & mask;
}
// cpuCount = GetCpuCount(); ORs in the features the processor reports and the operating system enables,
// then keeps only those in `mask`.
void cpu_features_detect(CpuFeatures* word, uint32_t mask);
// Clears the MMX state so that floating-point code may follow MMX kernels.
void cpu_empty_mmx_state();
uint64_t cpu_read_tsc();

// The processor-identification probes that detection uses.
struct CpuidRegisters {
  uint32_t eax, ebx, ecx, edx;
};
int cpuid_supported();
// Executes CPUID with the leaf in *eax and the sub-leaf in *ecx; returns the four registers through them.
void cpuid_query(uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);
int cpu_has_avx();
int cpu_has_fma();
int cpu_has_avx2();

// The probes behind detection, replaceable so that the decision rules can be checked for any processor.
struct CpuProbe {
  bool (*supported)();
  CpuidRegisters (*query)(uint32_t leaf, uint32_t subLeaf);
  uint64_t (*readXcr0)();
};
const CpuProbe& HostCpuProbe();
// Detection with the given probes; the processor count comes from `cpuCount`.
void DetectCpuFeatures(CpuFeatures* word, uint32_t mask, const CpuProbe& probe, uint32_t cpuCount);

}  // namespace tvh
