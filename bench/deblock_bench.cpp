// Deblocking edge kernels per set: the reference kernels against the SSE2, SSSE3 and AVX members, and
// the pair kernels against two slot calls. Each iteration filters one edge segment of random lines
// near the thresholds.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/deblock/edge_kernels.h"

namespace tvh::deblock {
namespace {

// The stride counts samples, not bytes, and the patch is square: 64 rows of 64 samples.
constexpr int kStride = 64;

template <typename Sample>
std::vector<Sample> Patch(int maxValue) {
  // A fixed seed gives each kernel set the same samples, which keeps their times comparable.
  std::mt19937 rng(1);
  std::vector<Sample> s(kStride * kStride);
  int v = maxValue / 2;
  for (auto& x : s) {
    // A random walk: each sample differs from the one before by at most 3 and is clamped to the
    // sample range. Samples one row apart are 64 steps apart in the walk and can differ by more.
    v = std::clamp(v + static_cast<int>(rng() % 7) - 3, 0, maxValue);
    x = static_cast<Sample>(v);
  }
  return s;
}

// The argument indexes the flag list without a check, so it must lie in 0 to 3. The order has to
// match the names in SetLabel and the DenseRange calls at the end.
DeblockKernels Set(int64_t set) {
  const uint32_t flags[] = {0, CPU_MMXEXT | CPU_SSE2, CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3,
                            CPU_MMXEXT | CPU_SSE2 | CPU_SSSE3 | CPU_AVX};
  const CpuFeatures cpu = {flags[set], 1};
  DeblockKernels k;
  InitDeblockKernels(k, &cpu);
  return k;
}

void SetLabel(benchmark::State& state) {
  const char* names[] = {"c", "sse2", "ssse3", "avx"};
  state.SetLabel(names[state.range(0)]);
}

void BM_LumaVerEdge(benchmark::State& state) {
  const DeblockKernels k = Set(state.range(0));
  auto s = Patch<uint8_t>(255);
  alignas(16) uint8_t scratch[kDeblockScratchBytes];
  for (auto _ : state) {
    // The eight segments start 4 rows apart along column 12, the last one at row 28. Nothing is
    // restored between iterations, so the loop times kernel calls alone.
    for (int i = 0; i < 8; ++i)
      k.DeblockLumaVerEdge(s.data() + 4 * i * kStride + 12, kStride, 40, 8, 2, scratch);
    benchmark::ClobberMemory();
  }
  SetLabel(state);
}
void BM_LumaHorEdge(benchmark::State& state) {
  const DeblockKernels k = Set(state.range(0));
  auto s = Patch<uint8_t>(255);
  alignas(16) uint8_t scratch[kDeblockScratchBytes];
  for (auto _ : state) {
    // The edge lies at row 8, which leaves rows above it for the filter to read; the segments
    // start at columns 0, 4 and so on up to 28.
    for (int i = 0; i < 8; ++i)
      k.DeblockLumaHorEdge(s.data() + 8 * kStride + 4 * i, kStride, 40, 8, 2, scratch);
    benchmark::ClobberMemory();
  }
  SetLabel(state);
}
void BM_LumaVerEdgeHigh(benchmark::State& state) {
  const DeblockKernels k = Set(state.range(0));
  auto s = Patch<uint16_t>(1023);
  alignas(16) uint8_t scratch[kDeblockScratchBytes];
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) {
      // The thresholds are those of the 8-bit runs times four (40, 8 and 2 become 160, 32 and 8),
      // in step with the wider range of 0 to 1023.
      k.DeblockLumaVerEdgeHigh(s.data() + 4 * i * kStride + 12, kStride, 160, 32, 8, scratch, 1023);
    }
    benchmark::ClobberMemory();
  }
  SetLabel(state);
}
void BM_ChromaHorEdge(benchmark::State& state) {
  const DeblockKernels k = Set(state.range(0));
  auto s = Patch<uint8_t>(255);
  for (auto _ : state) {
    // Chroma segments start 2 columns apart instead of 4, so the eight calls begin at columns 0 to
    // 14.
    for (int i = 0; i < 8; ++i) k.DeblockChromaHorEdge(s.data() + 8 * kStride + 2 * i, kStride, 40, 8, 2);
    benchmark::ClobberMemory();
  }
  SetLabel(state);
}
// A 16-column luma edge: two pair calls where the set has them, else four slot calls.
void BM_LumaHorEdge16(benchmark::State& state) {
  const DeblockKernels k = Set(state.range(0));
  auto s = Patch<uint8_t>(255);
  alignas(16) uint8_t scratch[kDeblockScratchBytes];
  for (auto _ : state) {
    for (int half = 0; half < 2; ++half) {
      uint8_t* p = s.data() + 8 * kStride + 8 * half;
      // A set without the pair kernel leaves this pointer null. The pair call takes both
      // strengths, 2 and 1, which the fallback hands to its two calls at columns 0 and 4 of the
      // half, so both branches cover the same edge.
      if (k.lumaPair) {
        k.lumaPair(p, kStride, 40, 8, 2, 1, scratch);
      } else {
        k.DeblockLumaHorEdge(p, kStride, 40, 8, 2, scratch);
        k.DeblockLumaHorEdge(p + 4, kStride, 40, 8, 1, scratch);
      }
    }
    benchmark::ClobberMemory();
  }
  SetLabel(state);
}

BENCHMARK(BM_LumaVerEdge)->DenseRange(0, 3);
BENCHMARK(BM_LumaHorEdge)->DenseRange(0, 3);
BENCHMARK(BM_LumaVerEdgeHigh)->DenseRange(0, 3);
BENCHMARK(BM_ChromaHorEdge)->DenseRange(0, 3);
BENCHMARK(BM_LumaHorEdge16)->DenseRange(0, 3);

}  // namespace
}  // namespace tvh::deblock
