// Residual, intra prediction and denoiser kernels per tier. The argument is the tier: residual
// kernels 0 reference, 1 SSE2, 2 AVX, 3 AVX2; intra predictors 0 reference, 1 SSE2, 2 SSSE3,
// 3 AVX; the fused intra mode searches 0 the general route (reference predictors, reference metric),
// 1 SSE, 2 AVX, 3 AVX2; the denoiser 0 reference, 1 SSE2. Measure the reference built without
// auto-vectorisation (CMAKE_CXX_FLAGS="-fno-tree-vectorize -fno-tree-slp-vectorize") to see what the tiers
// gain.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "core/transform/denoise.h"
#include "core/transform/intra_pred.h"
#include "core/transform/quant_tables.h"
#include "core/transform/residual.h"
#include "dispatch/reference/sad.h"

namespace tvh::transform {
namespace {

// Inputs shared by the residual benchmarks: quantiser tables, three parameter sets for one QP, and
// sample blocks in 8-bit and 16-bit form. The parameter sets hold pointers derived from tables,
// which the destructor frees, so they and the records from Luma() and Chroma() are usable only
// while the fixture lives.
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
    // The tables are indexed by the remainder of QP / 6 and the quotient goes into qpPer. For QP
    // 26 the remainder is 2 and the quotient 4, so the 4x4 tables are entered at 32 * 2 = 64 and
    // the 8x8 ones at 64 * 2 = 128.
    const int qp = 26, m = qp % 6;
    for (int set = 0; set < 2; ++set) {
      luma.quant[set] = tables.LumaQuant4x4[set] + 32 * m;
      luma.dequant[set] = tables.LumaDequant4x4[set] + 32 * m;
      // Set 0 takes the intra rounding and set 1 the inter rounding. Rounding is indexed by the
      // full QP, not its remainder: 16 * 26 = 416 entries in for 4x4, 64 * 26 = 1664 for 8x8.
      luma.rounding[set] = (set ? tables.InterRound4x4 : tables.IntraRound4x4)[0] + 16 * qp;
      luma8.quant[set] = tables.LumaQuant8x8[set] + 64 * m;
      luma8.dequant[set] = tables.LumaDequant8x8[set] + 64 * m;
      luma8.rounding[set] = (set ? tables.InterRound8x8 : tables.IntraRound8x8)[0] + 64 * qp;
      chroma.quant[set] = tables.ChromaQuant4x4[set][0] + 32 * m;
      chroma.dequant[set] = tables.ChromaDequant4x4[set][0] + 32 * m;
      // Unlike luma, both chroma sets use the intra rounding table.
      chroma.rounding[set] = tables.IntraRoundChroma[0][0] + 16 * qp;
      // Chroma DC is quantised at QP + 3: 29 gives remainder 5, an offset of 32 * 5 = 160, and the
      // matching quotient 29 / 6 = 4 is stored in dcQpPer below. Offset and quotient must come
      // from the same QP.
      chroma.dcQuant[set] = tables.ChromaQuant4x4[set][0] + 32 * ((qp + 3) % 6);
      chroma.dcDequant[set] = tables.ChromaDequant4x4[set][0] + 32 * ((qp + 3) % 6);
      chroma.dcRounding[set] = chroma.rounding[set];
    }
    luma.qpPer = luma8.qpPer = chroma.qpPer = qp / 6;
    chroma.dcQpPer = (qp + 3) / 6;
    luma.entropyCodingMode = luma8.entropyCodingMode = 1;
    SetSplitRounding(&luma, 4);
    SetSplitRounding(&luma8, 8);
    SetSplitRounding(&chroma, 4);
    // The fixed seed gives every tier the same blocks, so differences in time come from the
    // kernels and not from the data.
    std::mt19937 rng(5);
    for (int i = 0; i < 256; ++i) {
      pred[i] = static_cast<uint8_t>(rng() & 255);
      // The source stays within 20 of the prediction, which bounds the residual: rng() % 41 is 0
      // to 40, less 20 gives -20 to 20. The clamp keeps the sum a valid byte, so a prediction of
      // 250 with +15 becomes 255 instead of wrapping to 9.
      src[i] = static_cast<uint8_t>(std::clamp<int>(pred[i] + static_cast<int>(rng() % 41) - 20, 0, 255));
      // Scaling by 4 carries the same picture to 10-bit range: 255 becomes 1020, still under the
      // 1023 maximum that the High kernels are given.
      pred16[i] = static_cast<uint16_t>(pred[i] * 4);
      src16[i] = static_cast<uint16_t>(src[i] * 4);
    }
  }
  ~Fixture() { FreeQuantTables(&tables, nullptr); }
  // Builds a record that points at the fixture's own buffers and copies no samples. Both the 8-bit
  // and the 16-bit planes are set, so one record serves the normal and the High kernels.
  LumaResidualRecord Luma() {
    LumaResidualRecord j;
    j.source = src, j.prediction = pred, j.reconstruction = recon, j.levels = levels, j.dcLevels = dcLevels;
    j.source16 = src16, j.prediction16 = pred16, j.reconstruction16 = recon16;
    return j;
  }
  // Only component 0 is filled in, so the chroma kernels must be called with component index 0, as
  // BM_Residual does.
  ChromaResidualRecord Chroma() {
    ChromaResidualRecord j;
    j.source[0] = src, j.prediction[0] = pred, j.reconstruction[0] = recon, j.levels[0] = levels;
    j.dcLevels[0] = dcLevels;
    j.source16[0] = src16, j.prediction16[0] = pred16, j.reconstruction16[0] = recon16;
    return j;
  }
};

// The enumerator values are the benchmark arguments, cast straight from state.range(0), so their
// order must not change.
enum TierId { kC, kSse2, kAvx, kAvx2 };

// Fills the kernel table for one tier. The reference goes in first, so any slot that a tier's
// installer leaves alone still has a callable kernel. On false the benchmark is already marked as
// skipped and the caller must return without entering its loop.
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
  // AVX2 is laid over AVX, so the order matters: where both set a slot, the later installer wins.
  // The AVX tier itself is laid over the reference and not over SSE2.
  if (tier == kAvx2) {
    InstallResidualAvx(k);
    InstallResidualAvx2(k);
  }
  return true;
}

// Times one residual kernel, picked at compile time by kSlot. A slot number without a case below
// would compile and time only the building of the records, so each new registration needs its own
// case.
template <int kSlot>
void BM_Residual(benchmark::State& state) {
  ResidualKernels k;
  if (!Select(state, static_cast<TierId>(state.range(0)), &k)) return;
  Fixture f;
  for (auto _ : state) {
    // The records are rebuilt in every iteration, so a field changed by a kernel does not carry
    // over to the next call. This small cost is part of the time measured on every tier.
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
    // The result and the written buffers are treated as observed, which keeps the compiler from
    // dropping work that nothing else reads.
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
}

// Begins with an arrow because it continues a BENCHMARK(...)->Name(...) chain. Each name is run
// four times with the tier as suffix, so CodeIntra4x4Residual/3 is the AVX2 run.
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

// Overlays at most one tier on the reference predictors; tiers are not stacked here. The numbers
// do not follow TierId: 2 is SSSE3 and 3 is AVX.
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
  // The corner sample above and to the left of the block is index -1 of both edges, so both must
  // hold the same value: 15 * 7 = 105 replaces the 15 * 5 = 75 on the left.
  leftBuf[15] = topBuf[15];
  // Starting 16 samples in leaves room for negative indices such as the corner, and 24 samples
  // from index 0 on.
  const uint8_t* top = topBuf + 16;
  const uint8_t* left = leftBuf + 16;
  for (auto _ : state) {
    // kKind is constant, so only one of the three loops remains. An iteration covers four calls
    // for 16x16 but nine for the other sizes, so times are per set of modes and not per block.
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
  // The shared corner again: 15 * 29 = 435 replaces 315 on the left.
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

// One block's whole mode search by SAD (kSatd false) or SATD: a 4x4 block (kKind 0), an 8x8 block (1)
// or the two 4:2:0 chroma blocks (2), every mode available.
template <int kKind, bool kSatd>
void BM_IntraSearch(benchmark::State& state) {
  const int tier = static_cast<int>(state.range(0));
  CpuFeatures features{};
  cpu_features_detect(&features, 0xffffffffu);
  // Indexed by tier. Tier 1 asks for SSSE3, although its search sets are named Sse; tier 0 needs
  // nothing and skips the check.
  const uint32_t needs[4] = {0, CPU_SSSE3, CPU_AVX, CPU_AVX2};
  if (tier > 0 && !cpu_features_has(&features, needs[tier])) {
    state.SkipWithError("tier not available");
    return;
  }
  IntraPredKernels k;
  InstallIntraPredReference(&k);
  alignas(64) uint8_t topBuf[40], leftBuf[40], source[2][64], best[2][64], pred[64];
  std::mt19937 rng(5);
  for (int i = 0; i < 40; ++i)
    topBuf[i] = static_cast<uint8_t>(rng()), leftBuf[i] = static_cast<uint8_t>(rng());
  for (auto& block : source)
    for (auto& v : block) v = static_cast<uint8_t>(rng());
  leftBuf[15] = topBuf[15];
  const uint8_t* top = topBuf + 16;
  const uint8_t* left = leftBuf + 16;
  // The metric size is a template argument, so the run-time n has to be turned into one of two
  // instantiations: 4, or 8 for everything else.
  const auto measure = [](const uint8_t* a, const uint8_t* b, int n) -> int64_t {
    using dispatch::ref::Metric;
    if (n == 4)
      return kSatd ? dispatch::ref::MetricPacked<Metric::kSatd, 4>(a, b)
                   : dispatch::ref::MetricPacked<Metric::kSad, 4>(a, b);
    return kSatd ? dispatch::ref::MetricPacked<Metric::kSatd, 8>(a, b)
                 : dispatch::ref::MetricPacked<Metric::kSad, 8>(a, b);
  };
  // These three arrays are indexed directly by tier. Entry 0 is null and must not be reached: tier
  // 0 takes the general route in the loop below.
  const IntraSad4x4Search* sets4x4[4] = {nullptr, &IntraSad4x4SearchSse(), &IntraSad4x4SearchAvx(),
                                         &IntraSad4x4SearchAvx2()};
  const IntraSearch8x8* sets8x8[4] = {nullptr, &IntraSearch8x8Sse(), &IntraSearch8x8Avx(),
                                      &IntraSearch8x8Avx2()};
  const IntraChromaSearch420* setsChroma[4] = {nullptr, &IntraChromaSearch420Sse(),
                                               &IntraChromaSearch420Avx(), &IntraChromaSearch420Avx2()};
  const uint8_t dc[2][4] = {{10, 20, 30, 40}, {50, 60, 70, 80}};
  // The second chroma block reads its edges 8 samples further along the same buffers, so the two
  // blocks have different neighbours.
  const uint8_t* tops[2] = {top, top + 8};
  const uint8_t* lefts[2] = {left, left + 8};
  const uint8_t* dcs[2] = {dc[0], dc[1]};
  const uint8_t* sources[2] = {source[0], source[1]};
  uint8_t* bests[2] = {best[0], best[1]};
  for (auto _ : state) {
    int64_t cost = 0;
    int mode = 0;
    if (tier == 0) {
      // The general route: each prediction stored by its member, then measured.
      int64_t least = INT64_MAX;
      // Only the least cost over both blocks is kept, and mode stays 0. The results exist to keep
      // the work alive and are not comparable with those of the fused searches.
      if (kKind == 2) {
        for (int c = 0; c < 2; ++c) {
          // DC has its own member because it takes ready DC values instead of edges, here as two
          // pairs: 10, 20 and 30, 40 for the first block. The loop over the mode table therefore
          // starts at 1.
          k.IntraPredChroma420.dc(pred, dc[c], dc[c] + 2);
          least = std::min(least, measure(pred, source[c], 8));
          for (int m = 1; m < 4; ++m) {
            k.IntraPredChroma420.modes[m](pred, tops[c], lefts[c]);
            least = std::min(least, measure(pred, source[c], 8));
          }
        }
      } else {
        for (int m = 0; m < 9; ++m) {
          (kKind == 0 ? k.IntraPred4x4 : k.IntraPred8x8)[m](pred, top, left);
          least = std::min(least, measure(pred, source[0], kKind == 0 ? 4 : 8));
        }
      }
      cost = least;
    } else if (kKind == 0) {
      // One call stands for the nine predictions and nine measurements of the general route.
      const IntraBlockChoice chosen = (kSatd ? sets4x4[tier]->searchBlockSatd : sets4x4[tier]->searchBlock)(
          top, left, source[0], best[0], 0x1fb, 3, 1, 8);
      cost = chosen.cost;
      mode = chosen.mode;
    } else if (kKind == 1) {
      const IntraBlockChoice chosen = (kSatd ? sets8x8[tier]->searchBlockSatd : sets8x8[tier]->searchBlock)(
          top, left, source[0], best[0], 0x1fb, 3, 1, 8);
      cost = chosen.cost;
      mode = chosen.mode;
    } else {
      // A single call searches both chroma blocks through the pointer arrays and returns only a
      // mode, so cost stays 0 here.
      mode = (kSatd ? setsChroma[tier]->searchSatd : setsChroma[tier]->search)(tops, lefts, dcs, sources,
                                                                               bests, 0xe);
    }
    benchmark::DoNotOptimize(cost);
    benchmark::DoNotOptimize(mode);
    benchmark::ClobberMemory();
  }
}
#define TV_SEARCH_TIERS ->Arg(0)->Arg(1)->Arg(2)->Arg(3)
BENCHMARK(BM_IntraSearch<0, false>)->Name("IntraSearch4x4Sad") TV_SEARCH_TIERS;
BENCHMARK(BM_IntraSearch<0, true>)->Name("IntraSearch4x4Satd") TV_SEARCH_TIERS;
BENCHMARK(BM_IntraSearch<1, false>)->Name("IntraSearch8x8Sad") TV_SEARCH_TIERS;
BENCHMARK(BM_IntraSearch<1, true>)->Name("IntraSearch8x8Satd") TV_SEARCH_TIERS;
BENCHMARK(BM_IntraSearch<2, false>)->Name("IntraSearchChroma420Sad") TV_SEARCH_TIERS;
BENCHMARK(BM_IntraSearch<2, true>)->Name("IntraSearchChroma420Satd") TV_SEARCH_TIERS;

void BM_Denoise(benchmark::State& state) {
  Denoiser d;
  const CpuFeatures features = {state.range(0) ? CPU_SSE2 : 0u, 1};
  // The features are passed only here, and DenoiseBlock8x8 gets nothing but the Denoiser, so the
  // choice of tier has to be made before the loop.
  BuildDenoiseThresholds(&d, 20, 8, &features);
  alignas(64) uint8_t block[64];
  for (int i = 0; i < 64; ++i) block[i] = static_cast<uint8_t>((i * 37) & 255);
  for (auto _ : state) {
    // The block is not refilled between iterations, so each call works on whatever the earlier
    // ones left in it.
    DenoiseBlock8x8(d, block, 8, 20);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Denoise)->Name("DenoiseBlock8x8")->Arg(0)->Arg(1);

}  // namespace
}  // namespace tvh::transform
