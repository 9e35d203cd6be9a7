/*
 * Turns CPUID and XCR0 readings into the CPU_* feature bits of a caller's word. The decision rules
 * reach the processor through a CpuProbe, a table of three function pointers, so the same code
 * runs against the host or a substitute. cpu_features_detect passes the host table and the
 * processor count to DetectCpuFeatures, which gathers bits leaf by leaf and stores them masked.
 * The cpu_has_* functions apply the same rules to the host directly and touch no word. On other
 * architectures the host probes return zeros, so these answers come out as 0.
 */
#include "platform/cpu_features.h"

#include "platform/thread.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define TV_X86 1
#else
#define TV_X86 0
#endif

namespace tvh {

namespace {

// CPUID register bits.
constexpr uint32_t kEdxMmx = 1u << 23;
constexpr uint32_t kEdxSse = 1u << 25;
constexpr uint32_t kEdxSse2 = 1u << 26;
constexpr uint32_t kEcxSse3 = 1u << 0;
constexpr uint32_t kEcxSsse3 = 1u << 9;
constexpr uint32_t kEcxFma = 1u << 12;
constexpr uint32_t kEcxSse41 = 1u << 19;
constexpr uint32_t kEcxSse42 = 1u << 20;
constexpr uint32_t kEcxOsxsave = 1u << 27;
constexpr uint32_t kEcxAvx = 1u << 28;
constexpr uint32_t kEbx7Avx2 = 1u << 5;
constexpr uint32_t kExtEdxMmxExt = 1u << 22;
constexpr uint32_t kExtEdx3dNow = 1u << 31;
constexpr uint32_t kExtEcxLzcnt = 1u << 5;
constexpr uint64_t kXcr0SseAvxState = 0x6;  // XMM and YMM state saved by the operating system

bool HostSupported() {
  return TV_X86 != 0;
}

CpuidRegisters HostQuery(uint32_t leaf, uint32_t subLeaf) {
  CpuidRegisters r{};
#if TV_X86
  __cpuid_count(leaf, subLeaf, r.eax, r.ebx, r.ecx, r.edx);
#else
  (void)leaf;
  (void)subLeaf;
#endif
  return r;
}

uint64_t HostReadXcr0() {
#if TV_X86
  uint32_t low = 0;
  uint32_t high = 0;
  // ECX = 0 selects XCR0, and the result arrives split over EDX:EAX. The instruction faults unless
  // the operating system has enabled XSAVE, so callers test OSXSAVE first.
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<uint64_t>(high) << 32) | low;
#else
  return 0;
#endif
}

// The OS-state part of the AVX probes; XGETBV is only executed when OSXSAVE says it exists.
bool AvxStateEnabled(const CpuProbe& probe, uint32_t leaf1Ecx) {
  // Both bits must be set, so a processor without AVX is turned away before XCR0 is read. An XCR0
  // of 0x7 then passes (0x7 & 0x6 = 0x6), while 0x3 fails because the YMM state is not saved (0x3
  // & 0x6 = 0x2).
  if ((leaf1Ecx & (kEcxOsxsave | kEcxAvx)) != (kEcxOsxsave | kEcxAvx)) return false;
  return (probe.readXcr0() & kXcr0SseAvxState) == kXcr0SseAvxState;
}

bool HasAvx(const CpuProbe& probe, const CpuidRegisters& leaf1) {
  return AvxStateEnabled(probe, leaf1.ecx);
}

bool HasFma(const CpuProbe& probe, const CpuidRegisters& leaf1) {
  return (leaf1.ecx & kEcxFma) != 0 && AvxStateEnabled(probe, leaf1.ecx);
}

bool HasAvx2(const CpuProbe& probe, const CpuidRegisters& leaf1, const CpuidRegisters& leaf7) {
  return (leaf7.ebx & kEbx7Avx2) != 0 && AvxStateEnabled(probe, leaf1.ecx);
}

// CPUID leaf 0 spreads the twelve vendor characters over EBX, EDX, ECX in that order, four per
// register with the first in the low byte. For "AuthenticAMD", EBX must hold "Auth", which is
// 0x68747541, EDX "enti" and ECX "cAMD".
bool VendorIs(const CpuidRegisters& leaf0, const char (&name)[13]) {
  auto word = [&](int i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(name[i])) |
           static_cast<uint32_t>(static_cast<uint8_t>(name[i + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(name[i + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(name[i + 3])) << 24;
  };
  return leaf0.ebx == word(0) && leaf0.edx == word(4) && leaf0.ecx == word(8);
}

}  // namespace

const CpuProbe& HostCpuProbe() {
  static constexpr CpuProbe kHost{&HostSupported, &HostQuery, &HostReadXcr0};
  return kHost;
}

void cpu_features_init(CpuFeatures* word) {
  word->flags = 0;
  word->cpuCount = 1;
}

// Starts from the bits already in the word, so it must be initialised beforehand. When CPUID is
// unsupported or reports no leaf above 0, only cpuCount is written and the flags stay as they
// were.
void DetectCpuFeatures(CpuFeatures* word, uint32_t mask, const CpuProbe& probe, uint32_t cpuCount) {
  word->cpuCount = cpuCount;
  if (!probe.supported()) return;
  const CpuidRegisters leaf0 = probe.query(0, 0);
  if (leaf0.eax == 0) return;
  const bool amd = VendorIs(leaf0, "AuthenticAMD");

  uint32_t flags = word->flags;
  const CpuidRegisters leaf1 = probe.query(1, 0);
  if (leaf1.edx & kEdxMmx) flags |= CPU_MMX;
  if (leaf1.edx & kEdxSse) flags |= CPU_SSE | CPU_MMXEXT;
  if (leaf1.edx & kEdxSse2) flags |= CPU_SSE2;
  if (leaf1.ecx & kEcxSse3) flags |= CPU_SSE3;
  if (leaf1.ecx & kEcxSsse3) flags |= CPU_SSSE3;
  if (leaf1.ecx & kEcxSse42) flags |= CPU_SSE42;
  if (leaf1.ecx & kEcxSse41) flags |= CPU_SSE41;

  if (HasAvx(probe, leaf1)) flags |= CPU_AVX;
  if (HasFma(probe, leaf1)) flags |= CPU_FMA;
  // Leaf 7 is read only if leaf 0 reports it as existing; otherwise the zeroed registers make the
  // AVX2 test fail.
  const CpuidRegisters leaf7 = leaf0.eax >= 7 ? probe.query(7, 0) : CpuidRegisters{};
  if (HasAvx2(probe, leaf1, leaf7)) flags |= CPU_AVX2;

  const CpuidRegisters extended = probe.query(0x80000000u, 0);
  // EAX of leaf 0x80000000 is the highest extended leaf. A smaller value means that leaf
  // 0x80000001 does not exist and its bits must not be interpreted.
  if (extended.eax >= 0x80000001u) {
    const CpuidRegisters ext1 = probe.query(0x80000001u, 0);
    if (ext1.edx & kExtEdx3dNow) flags |= CPU_3DNOW;
    if (ext1.ecx & kExtEcxLzcnt) flags |= CPU_LZCNT;
    // Covers AMD processors that have the MMX extensions without SSE; with SSE the bit was set
    // above.
    if (amd && (ext1.edx & kExtEdxMmxExt)) flags |= CPU_MMXEXT;
  }
  // The mask applies to earlier bits too: a word that already held CPU_MMX loses it when the mask
  // is CPU_SSE2 alone.
  word->flags = flags & mask;
}

void cpu_features_detect(CpuFeatures* word, uint32_t mask) {
  DetectCpuFeatures(word, mask, HostCpuProbe(), static_cast<uint32_t>(GetCpuCount()));
}

void cpu_empty_mmx_state() {
#if TV_X86
  __asm__ volatile("emms");
#endif
}

uint64_t cpu_read_tsc() {
#if TV_X86
  return __rdtsc();
#else
  return 0;
#endif
}

int cpuid_supported() {
  return HostSupported() ? 1 : 0;
}

void cpuid_query(uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx) {
  // Both inputs are read before any output is written, since *eax and *ecx serve as both.
  const CpuidRegisters r = HostQuery(*eax, *ecx);
  *eax = r.eax;
  *ebx = r.ebx;
  *ecx = r.ecx;
  *edx = r.edx;
}

int cpu_has_avx() {
  const CpuProbe& probe = HostCpuProbe();
  return HasAvx(probe, probe.query(1, 0)) ? 1 : 0;
}

int cpu_has_fma() {
  const CpuProbe& probe = HostCpuProbe();
  return HasFma(probe, probe.query(1, 0)) ? 1 : 0;
}

int cpu_has_avx2() {
  const CpuProbe& probe = HostCpuProbe();
  // Leaf 7 must not be queried below this maximum, the same guard that detection applies.
  if (probe.query(0, 0).eax < 7) return 0;
  return HasAvx2(probe, probe.query(1, 0), probe.query(7, 0)) ? 1 : 0;
}

}  // namespace tvh
