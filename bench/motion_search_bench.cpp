// Times one integer motion search per block shape: the plain search through the reference kernels (c),
// through the vector kernels of the table (table), and each vector tier of the search (sse2, avx2).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/macroblock/motion_search.h"
#include "platform/cpu_features.h"

namespace {

using tvh::MotionSearchContext;
using tvh::MotionSearchKernels;
using tvh::SearchPoint;

// The search window reaches 12 samples each way. For a 16x16 block at column 48, row 40 it covers
// columns 36 to 75 and rows 28 to 67, well inside the 128 by 96 plane.
constexpr int kStride = 128, kRows = 96, kRange = 12;

struct Picture {
  std::vector<uint8_t> plane = std::vector<uint8_t>(kStride * kRows);
  uint8_t source[256];
  tvh::MotionSearchTables tables;
  tvh::CSIMDDispatcher vector;
  Picture() {
    std::mt19937 rng(3);
    for (int y = 0; y < kRows; ++y) {
      for (int x = 0; x < kStride; ++x) {
        // Brightness falls off from a peak near column 60, row 44, so the cost tends to drop
        // towards the true match. With noise of 0 to 16 the samples stay between 20 and 236 and
        // never overflow a byte.
        const double d = std::hypot(x - 60.0, (y - 44.0) * 1.2);
        plane[y * kStride + x] =
            static_cast<uint8_t>(std::lround(220.0 - std::min(d * 2.0, 200.0)) + rng() % 17);
      }
    }
    // The source is the plane's block at column 51, row 43, so the match for a search at (48, 40)
    // lies at offset (3, 3). Flipping the two low bits changes each sample by 1 or 3, which keeps
    // that match from being exact.
    for (int r = 0; r < 16; ++r) {
      for (int c = 0; c < 16; ++c)
        source[16 * r + c] = static_cast<uint8_t>(plane[(43 + r) * kStride + 51 + c] ^ 3);
    }
    tvh::PlaneGeometry luma;
    luma.width = kStride;
    luma.pitch = kStride;
    tvh::BuildMvCostTables(&tables, luma, 8191, 0, &malloc);
    tvh::CpuFeatures features;
    tvh::cpu_features_init(&features);
    tvh::cpu_features_detect(&features, 0xffffffffu);
    vector.Init(features, 0);
  }
};

// Built on first use and then shared, so filling the plane and the cost tables stays outside the
// timed loops.
Picture& Shared() {
  static Picture picture;
  return picture;
}

// tier: null for the plain search; table: the kernels it measures through.
void Run(benchmark::State& state, int w, int h, bool minima, const tvh::CSIMDDispatcher* table,
         const MotionSearchKernels* tier) {
  Picture& p = Shared();
  MotionSearchContext c;
  tvh::InitMotionSearch(&c, &p.tables, table, &tvh::ReferenceSIMDDispatcher16(), kStride, tier);
  tvh::SetMotionSearchQp(&c, 28, 0);
  SearchPoint starts[3];
  SearchPoint found;
  for (auto _ : state) {
    // The whole setup is repeated in each iteration, so every search begins with the same window,
    // centre and candidates whatever the previous one left in the context. Its cost is part of the
    // measured time.
    tvh::SetupPartitionSearch(&c, 48, 40, w, h, 0);
    c.partitionMinima = minima;
    c.minX = c.minY = -kRange;
    c.maxX = c.maxY = kRange;
    c.centreX = -1;
    c.centreY = 1;
    starts[1] = {4, 2};
    starts[2] = {-3, -2};
    c.candidates = starts;
    c.candidateCount = 3;
    c.gridEnabled = 0;
    c.exitThreshold = 0;
    benchmark::DoNotOptimize(tvh::SearchIntegerMotion(&c, p.source, p.plane.data(), &found));
  }
}

// Initialising this constant registers the benchmarks before main starts. The value itself is
// never read, hence the attribute.
[[maybe_unused]] const bool kRegistered = [] {
  struct Shape {
    const char* name;
    int w, h;
    bool minima;
  };
  const Shape shapes[] = {{"16x16Minima", 16, 16, true},
                          {"16x16", 16, 16, false},
                          {"16x8", 16, 8, false},
                          {"8x16", 8, 16, false},
                          {"8x8", 8, 8, false}};
  for (const Shape& s : shapes) {
    const std::string base = std::string("SearchIntegerMotion") + s.name + "/8/";
    // The shape is captured by copy, as the array is gone when the benchmark runs.
    benchmark::RegisterBenchmark((base + "c").c_str(), [s](benchmark::State& state) {
      Run(state, s.w, s.h, s.minima, &tvh::ReferenceSIMDDispatcher(), nullptr);
    });
    benchmark::RegisterBenchmark((base + "table").c_str(), [s](benchmark::State& state) {
      // Shared() is called when the benchmark runs, not at registration, so the picture is not
      // built during static initialisation.
      Run(state, s.w, s.h, s.minima, &Shared().vector, nullptr);
    });
    benchmark::RegisterBenchmark((base + "sse2").c_str(), [s](benchmark::State& state) {
      // The tier runs with the reference table, so a gain over the plain search comes from the
      // tier and not from the table's vector kernels.
      Run(state, s.w, s.h, s.minima, &tvh::ReferenceSIMDDispatcher(), &tvh::MotionSearchKernelsSse2());
    });
    // The AVX2 tier is registered only where the processor supports it; elsewhere its instructions
    // would fault.
    if (__builtin_cpu_supports("avx2")) {
      benchmark::RegisterBenchmark((base + "avx2").c_str(), [s](benchmark::State& state) {
        Run(state, s.w, s.h, s.minima, &tvh::ReferenceSIMDDispatcher(), &tvh::MotionSearchKernelsAvx2());
      });
    }
  }
  return true;
}();

}  // namespace
