// The re-encode engine's kernel sets: the argument is the set, 0 reference, 1 SSE2. Measure the reference
// built without auto-vectorisation (CMAKE_CXX_FLAGS="-fno-tree-vectorize -fno-tree-slp-vectorize") to see
// what the SSE2 set gains.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "reencode/deblock/deblock.h"
#include "reencode/kernels/kernel_table.h"
#include "reencode/macroblock/macroblock_record.h"

namespace tvh::reencode {
namespace {

// Strides here count 16-bit samples. The padding is taken from the 128 columns but added to the 96
// rows.
constexpr int kStride = 128, kRows = 96, kPad = 32;

struct Fixture {
  KernelTable kernels;
  std::vector<uint16_t> plane, out;
  PlaneComponent ref;
  std::unique_ptr<ScaleTables> scales{new ScaleTables()};
  int16_t levels[256];
  int32_t residual[256];
  // Each benchmark builds its own fixture from a fixed seed, so both kernel sets start with equal
  // data and no benchmark sees another's output.
  explicit Fixture(int set) : plane(kStride * (kRows + 2 * kPad)), out(kStride * 16) {
    FillKernelTable(&kernels, static_cast<uint32_t>(set));
    std::mt19937 rng(5);
    for (auto& v : plane) v = static_cast<uint16_t>(rng() % 1024);
    // The picture begins 32 rows and 32 columns into the plane and measures 64 by 96 samples, so
    // lastColumn is 128 - 64 - 1 = 63. Reads up to 32 samples beyond any side stay inside the
    // allocation.
    ref.samples = plane.data() + kPad * kStride + kPad;
    // This stride is in bytes, 256 for 128 samples of two bytes, unlike the sample strides handed
    // to several kernels below.
    ref.strideBytes = 2 * kStride;
    ref.lastColumn = kStride - 2 * kPad - 1;
    ref.lastRow = kRows - 1;
    ref.sampleMax = 1023;
    uint8_t weights[12][64];
    for (auto& l : weights) {
      // Equal weights of 16 make the scaling flat, with no frequency favoured.
      for (auto& w : l) w = 16;
    }
    BuildScaleTables(weights, 0, 0, 10, 10, scales.get());
    // At most every fifth level is non-zero, with values from -10 to 10, so the inverse transforms
    // get sparse blocks.
    for (int k = 0; k < 256; ++k)
      levels[k] = static_cast<int16_t>(k % 5 ? 0 : static_cast<int>(rng() % 21) - 10);
  }
};

void McLuma16Centre(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Positions are in quarter samples: 4 * 20 + 2 is 20 whole samples and a half, in both
    // directions, which asks for the centre position.
    f.kernels.mcLuma16(f.ref, 4 * 20 + 2, 4 * 20 + 2, f.out.data(), 16);
    benchmark::DoNotOptimize(f.out.data());
  }
}
void McLuma16Quarter(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The fractions are one quarter across and three quarters down, so neither direction falls on
    // a whole or half sample.
    f.kernels.mcLuma16(f.ref, 4 * 20 + 1, 4 * 20 + 3, f.out.data(), 16);
    benchmark::DoNotOptimize(f.out.data());
  }
}
void McChroma8(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Chroma positions count eighths of a sample, so these are 20 whole samples plus 3/8 and 5/8.
    f.kernels.mcChroma8(f.ref, 8 * 20 + 3, 8 * 20 + 5, f.out.data(), 8);
    benchmark::DoNotOptimize(f.out.data());
  }
}
void Sad16(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(f.kernels.sad16(f.ref.samples, kStride, f.ref.samples + 3, kStride, 16));
}
void WeightedPred16(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The prediction is weighted in place in the output buffer, with the stride given in bytes,
    // while the transforms below take theirs in samples.
    f.kernels.weightedPred16(3, 1, 2, f.out.data(), 2 * kStride, 16, 1023);
    benchmark::DoNotOptimize(f.out.data());
  }
}
void DequantIdctAdd16x16(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  const ScaleEntry& e = f.scales->half[1][30];
  for (auto _ : state) {
    // The result is added onto the output buffer, which is not cleared between iterations; 1023 is
    // the largest 10-bit sample.
    f.kernels.dequantIdctAdd16x16Blocks4x4(f.levels, e.luma4x4, f.out.data(), kStride, 1023);
    benchmark::DoNotOptimize(f.out.data());
  }
}
void DequantIdctAdd8x8(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  const ScaleEntry& e = f.scales->half[1][30];
  for (auto _ : state) {
    f.kernels.dequantIdctAdd8x8(f.levels, e.scale8x8, f.out.data(), kStride, 1023);
    benchmark::DoNotOptimize(f.out.data());
  }
}
void ResidualFdctQuant16x16(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  const ScaleEntry& e = f.scales->half[1][30];
  for (auto _ : state) {
    // The two kernels are timed as one chain: the difference between the picture and itself
    // shifted by one column fills residual, which the next call transforms and quantises into
    // levels.
    f.kernels.residual16x16Blocks4x4(f.ref.samples, kStride, f.ref.samples + 1, kStride, f.residual);
    f.kernels.fdctQuant16x16Blocks4x4(f.residual, e.luma4x4, f.levels);
    benchmark::DoNotOptimize(f.levels);
  }
}
void DeblockLumaPicture(benchmark::State& state) {
  const int set = static_cast<int>(state.range(0));
  constexpr int kWidthMbs = 4, kHeightMbs = 4;
  std::vector<uint16_t> plane(64 * 64);
  std::mt19937 rng(3);
  // Samples stay within 500 to 507, so the step across an edge is at most 7, small enough to keep
  // the filters busy.
  for (auto& v : plane) v = static_cast<uint16_t>(500 + rng() % 8);
  std::vector<DeblockEdgeRecord> edges(kWidthMbs * kHeightMbs);
  for (size_t a = 0; a < edges.size(); ++a) {
    // Strengths run from 1 to 4. Zero is left out, so no edge is marked as unfiltered.
    for (auto& s : edges[a].strength) s = static_cast<uint8_t>(1 + rng() % 4);
    for (int k = 0; k < 15; ++k) {
      edges[a].rows[k] = DeblockAlphaTc0Table[16 + 40].data();
      edges[a].beta[k] = DeblockBetaTable[16 + 40];
    }
    // Macroblocks on the picture's border have no neighbour to filter against. In the 4 by 4
    // picture, number 0 loses both its left and top edges, number 4 only the left, number 2 only
    // the top, and number 5 keeps all eight bits.
    edges[a].edgeMask = 0xff & ~((a % kWidthMbs == 0 ? kEdgeLeft : 0) | (a < kWidthMbs ? kEdgeTop : 0));
  }
  PlaneRecord record;
  // Both sample pointers name the same plane, so the picture is filtered in place and each
  // iteration continues from the last one's result.
  record.component[0].samples = record.component[0].samplesB = plane.data();
  record.component[0].strideBytes = 2 * 64;
  DeblockDriverTable drivers;
  FillDeblockDriverTable(&drivers, static_cast<uint32_t>(set), 1);
  for (auto _ : state) {
    // The edge records are in raster order, one per macroblock, so their number must equal the
    // product of the two sizes passed here.
    drivers.luma(kWidthMbs, kHeightMbs, edges.data(), &record, 0, 2);
    benchmark::DoNotOptimize(plane.data());
  }
}

BENCHMARK(McLuma16Centre)->Arg(0)->Arg(1);
BENCHMARK(McLuma16Quarter)->Arg(0)->Arg(1);
BENCHMARK(McChroma8)->Arg(0)->Arg(1);
BENCHMARK(Sad16)->Arg(0)->Arg(1);
BENCHMARK(WeightedPred16)->Arg(0)->Arg(1);
BENCHMARK(DequantIdctAdd16x16)->Arg(0)->Arg(1);
BENCHMARK(DequantIdctAdd8x8)->Arg(0)->Arg(1);
BENCHMARK(ResidualFdctQuant16x16)->Arg(0)->Arg(1);
BENCHMARK(DeblockLumaPicture)->Arg(0)->Arg(1);

}  // namespace
}  // namespace tvh::reencode
