// Residual, intra prediction and denoiser kernels per tier. The argument is the tier: residual
// kernels 0 reference, 1 SSE2, 2 AVX, 3 AVX2; intra predictors 0 reference, 1 SSE2, 2 SSSE3,
// 3 AVX; the denoiser 0 reference, 1 SSE2. Measure the reference built without auto-vectorisation
// (CMAKE_CXX_FLAGS="-fno-tree-vectorize -fno-tree-slp-vectorize") to see what the tiers gain.
#include <benchmark/benchmark.h>

#include <random>

#include "core/transform/denoise.h"
#include "core/transform/intra_pred.h"
#include "core/transform/quant_tables.h"
#include "core/transform/residual.h"

namespace tvh::transform {
namespace {

struct Fixture {
  QuantTables tables = {};
  QuantParams luma = {}, luma8 = {}, chroma = {};
  alignas(64) uint8_t src[256], pred[256], recon[256];
  alignas(64) uint16_t src16[256], pred16[256], recon16[256];
  alignas(64) int16_t levels[768], dcLevels[16];
  Fixture() {
    AllocQuantTables(&tables, nullptr);
    FillFlatQuantTables(&tables, true, true);
    FillQuantRoundingTables(&tables, 0u);
    const int qp = 26, m = qp % 6;
    for (int set = 0; set < 2; ++set) {
      luma.quant[set] = tables.LumaQuant4x4[set] + 32 * m;
      luma.dequant[set] = tables.LumaDequant4x4[set] + 32 * m;
      luma.rounding[set] = (set ? tables.InterRound4x4 : tables.IntraRound4x4)[0] + 16 * qp;
      luma8.quant[set] = tables.LumaQuant8x8[set] + 64 * m;
      luma8.dequant[set] = tables.LumaDequant8x8[set] + 64 * m;
      luma8.rounding[set] = (set ? tables.InterRound8x8 : tables.IntraRound8x8)[0] + 64 * qp;
      chroma.quant[set] = tables.ChromaQuant4x4[set][0] + 32 * m;
      chroma.dequant[set] = tables.ChromaDequant4x4[set][0] + 32 * m;
      chroma.rounding[set] = tables.IntraRoundChroma[0][0] + 16 * qp;
      chroma.dcQuant[set] = tables.ChromaQuant4x4[set][0] + 32 * ((qp + 3) % 6);
      chroma.dcDequant[set] = tables.ChromaDequant4x4[set][0] + 32 * ((qp + 3) % 6);
      chroma.dcRounding[set] = chroma.rounding[set];
    }
    luma.qpPer = luma8.qpPer = chroma.qpPer = qp / 6;
    chroma.dcQpPer = (qp + 3) / 6;
    luma.entropyCodingMode = luma8.entropyCodingMode = 1;
    std::mt19937 rng(5);
    for (int i = 0; i < 256; ++i) {
      pred[i] = static_cast<uint8_t>(rng() & 255);
      src[i] = static_cast<uint8_t>(std::clamp<int>(pred[i] + static_cast<int>(rng() % 41) - 20, 0, 255));
      pred16[i] = static_cast<uint16_t>(pred[i] * 4);
      src16[i] = static_cast<uint16_t>(src[i] * 4);
    }
  }
  ~Fixture() { FreeQuantTables(&tables, nullptr); }
  LumaResidualRecord Luma() {
    LumaResidualRecord j;
    j.source = src, j.prediction = pred, j.reconstruction = recon, j.levels = levels, j.dcLevels = dcLevels;
    j.source16 = src16, j.prediction16 = pred16, j.reconstruction16 = recon16;
    return j;
  }
  ChromaResidualRecord Chroma() {
    ChromaResidualRecord j;
    j.source[0] = src, j.prediction[0] = pred, j.reconstruction[0] = recon, j.levels[0] = levels;
    j.dcLevels[0] = dcLevels;
    j.source16[0] = src16, j.prediction16[0] = pred16, j.reconstruction16[0] = recon16;
    return j;
  }
};

enum TierId { kC, kSse2, kAvx, kAvx2 };

bool Select(benchmark::State& state, TierId tier, ResidualKernels* k) {
  InstallResidualReference(k);
  const bool ok = tier == kC || (tier == kSse2 && __builtin_cpu_supports("sse2")) ||
                  (tier == kAvx && __builtin_cpu_supports("avx")) ||
                  (tier == kAvx2 && __builtin_cpu_supports("avx2"));
  if (!ok) {
    state.SkipWithError("tier not available");
    return false;
  }
  if (tier == kSse2) InstallResidualSse2(k);
  if (tier == kAvx) InstallResidualAvx(k);
  if (tier == kAvx2) {
    InstallResidualAvx(k);
    InstallResidualAvx2(k);
  }
  return true;
}

template <int kSlot>
void BM_Residual(benchmark::State& state) {
  ResidualKernels k;
  if (!Select(state, static_cast<TierId>(state.range(0)), &k)) return;
  Fixture f;
  for (auto _ : state) {
    LumaResidualRecord j = f.Luma();
    ChromaResidualRecord c = f.Chroma();
    uint32_t r = 0;
    switch (kSlot) {
      case 0:
        r = k.CodeIntra16x16Residual(&j, &f.luma);
        break;
      case 1:
        r = k.CodeIntra4x4Residual(&j, &f.luma);
        break;
      case 2:
        r = k.CodeInter4x4Residual(&j, &f.luma);
        break;
      case 3:
        r = k.CodeIntra8x8Residual(&j, &f.luma8);
        break;
      case 4:
        r = k.CodeInter8x8Residual(&j, &f.luma8);
        break;
      case 5:
        r = k.CodeChroma420Residual(&c, &f.chroma, 0);
        break;
      case 6:
        r = k.CodeChroma422Residual(&c, &f.chroma, 0);
        break;
      case 8:
        r = k.CodeIntra16x16ResidualHigh(&j, &f.luma, 1023);
        break;
      case 10:
        r = k.CodeInter4x4ResidualHigh(&j, &f.luma, 1023);
        break;
      case 12:
        r = k.CodeInter8x8ResidualHigh(&j, &f.luma8, 1023);
        break;
      case 13:
        r = k.CodeChroma420ResidualHigh(&c, &f.chroma, 0, 1023);
        break;
    }
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
}

#define TV_TIERS ->Arg(kC)->Arg(kSse2)->Arg(kAvx)->Arg(kAvx2)
BENCHMARK(BM_Residual<0>)->Name("CodeIntra16x16Residual") TV_TIERS;
BENCHMARK(BM_Residual<1>)->Name("CodeIntra4x4Residual") TV_TIERS;
BENCHMARK(BM_Residual<2>)->Name("CodeInter4x4Residual") TV_TIERS;
BENCHMARK(BM_Residual<3>)->Name("CodeIntra8x8Residual") TV_TIERS;
BENCHMARK(BM_Residual<4>)->Name("CodeInter8x8Residual") TV_TIERS;
BENCHMARK(BM_Residual<5>)->Name("CodeChroma420Residual") TV_TIERS;
BENCHMARK(BM_Residual<6>)->Name("CodeChroma422Residual") TV_TIERS;
BENCHMARK(BM_Residual<8>)->Name("CodeIntra16x16ResidualHigh") TV_TIERS;
BENCHMARK(BM_Residual<10>)->Name("CodeInter4x4ResidualHigh") TV_TIERS;
BENCHMARK(BM_Residual<12>)->Name("CodeInter8x8ResidualHigh") TV_TIERS;
BENCHMARK(BM_Residual<13>)->Name("CodeChroma420ResidualHigh") TV_TIERS;

}  // namespace
}  // namespace tvh::transform

namespace tvh::transform {
namespace {

bool SelectIntra(benchmark::State& state, IntraPredKernels* k) {
  InstallIntraPredReference(k);
  const int tier = static_cast<int>(state.range(0));
  if (tier == 1) InstallIntraPredSse2(k);
  if (tier == 2) InstallIntraPredSsse3(k);
  if (tier == 3) InstallIntraPredAvx(k);
  return true;
}

// All nine 4x4 or 8x8 modes, or the four 16x16 ones, per iteration.
template <int kKind>
void BM_Intra(benchmark::State& state) {
  IntraPredKernels k;
  SelectIntra(state, &k);
  alignas(64) uint8_t topBuf[40], leftBuf[40], dst[256];
  for (int i = 0; i < 40; ++i)
    topBuf[i] = static_cast<uint8_t>(i * 7), leftBuf[i] = static_cast<uint8_t>(i * 5);
  leftBuf[15] = topBuf[15];
  const uint8_t* top = topBuf + 16;
  const uint8_t* left = leftBuf + 16;
  for (auto _ : state) {
    if (kKind == 0)
      for (int m = 0; m < 4; ++m) k.IntraPred16x16[m](dst, top, left);
    if (kKind == 1)
      for (int m = 0; m < 9; ++m) k.IntraPred8x8[m](dst, top, left);
    if (kKind == 2)
      for (int m = 0; m < 9; ++m) k.IntraPred4x4[m](dst, top, left);
    benchmark::ClobberMemory();
  }
}
// The same for 10-bit samples in 16-bit storage.
template <int kKind>
void BM_IntraHigh(benchmark::State& state) {
  IntraPredKernels k;
  SelectIntra(state, &k);
  alignas(64) uint16_t topBuf[40], leftBuf[40], dst[256];
  for (int i = 0; i < 40; ++i)
    topBuf[i] = static_cast<uint16_t>(i * 29), leftBuf[i] = static_cast<uint16_t>(i * 21);
  leftBuf[15] = topBuf[15];
  const uint16_t* top = topBuf + 16;
  const uint16_t* left = leftBuf + 16;
  for (auto _ : state) {
    if (kKind == 0)
      for (int m = 0; m < 4; ++m) k.IntraPred16x16High[m](dst, top, left, 1023);
    if (kKind == 1)
      for (int m = 0; m < 9; ++m) k.IntraPred8x8High[m](dst, top, left, 1023);
    if (kKind == 2)
      for (int m = 0; m < 9; ++m) k.IntraPred4x4High[m](dst, top, left, 1023);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_IntraHigh<0>)->Name("IntraPred16x16HighAllModes")->Arg(0)->Arg(1)->Arg(2)->Arg(3);
BENCHMARK(BM_IntraHigh<1>)->Name("IntraPred8x8HighAllModes")->Arg(0)->Arg(1)->Arg(2)->Arg(3);
BENCHMARK(BM_IntraHigh<2>)->Name("IntraPred4x4HighAllModes")->Arg(0)->Arg(1)->Arg(2)->Arg(3);
BENCHMARK(BM_Intra<0>)->Name("IntraPred16x16AllModes")->Arg(0)->Arg(1)->Arg(2)->Arg(3);
BENCHMARK(BM_Intra<1>)->Name("IntraPred8x8AllModes")->Arg(0)->Arg(1)->Arg(2)->Arg(3);
BENCHMARK(BM_Intra<2>)->Name("IntraPred4x4AllModes")->Arg(0)->Arg(1)->Arg(2)->Arg(3);

void BM_Denoise(benchmark::State& state) {
  Denoiser d;
  const CpuFeatures features = {state.range(0) ? CPU_SSE2 : 0u, 1};
  BuildDenoiseThresholds(&d, 20, 8, &features);
  alignas(64) uint8_t block[64];
  for (int i = 0; i < 64; ++i) block[i] = static_cast<uint8_t>((i * 37) & 255);
  for (auto _ : state) {
    DenoiseBlock8x8(d, block, 8, 20);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Denoise)->Name("DenoiseBlock8x8")->Arg(0)->Arg(1);

}  // namespace
}  // namespace tvh::transform
