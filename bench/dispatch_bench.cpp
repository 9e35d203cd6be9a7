// Times every kernel slot's vector variants against its reference kernel (which is built without
// auto-vectorisation) and prints each variant's gain at the end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dispatch/dispatcher.h"
#include "dispatch/subpel_kernels.h"
#include "platform/cpu_features.h"

namespace {

using tvh::cpu_features_detect;
using tvh::cpu_features_init;
using tvh::CpuFeatures;
using tvh::CSIMDDispatcher;
using tvh::CSIMDDispatcher_16bit;
namespace dispatch = tvh::dispatch;

// The word is initialised before detection fills it, and the all-ones mask leaves no feature bit
// out. The tables below receive this result together with a level that selects the set.
uint32_t Detected() {
  CpuFeatures word;
  cpu_features_init(&word);
  cpu_features_detect(&word, 0xffffffffu);
  return word.flags;
}

// Work buffers shared by every workload: 64-byte aligned planes with margins on every side.
template <typename P>
struct Buffers {
  // Strides count samples, so a 16-bit plane takes twice the bytes of an 8-bit one. Each of the
  // four main planes holds 48 rows of 64 samples.
  static constexpr int kStride = 64;
  alignas(64) P plane[kStride * 48];
  alignas(64) P other[kStride * 48];
  alignas(64) P third[kStride * 48];
  alignas(64) P out[kStride * 48];
  alignas(64) P planes[24 * 128];
  alignas(64) int16_t residual[256];
  alignas(64) int16_t coeffIn[64];
  alignas(64) dispatch::CoeffOf<P> coeffs[64];
  alignas(64) uint32_t energy[64];
  alignas(64) uint16_t scale[64];
  alignas(64) uint8_t scratch[2048];
  // The row kernels run over 1920 samples in plain vectors, which, unlike the arrays above, carry
  // no promise of 64-byte alignment.
  std::vector<P> row;
  std::vector<P> rowOut;
  uint16_t quad[4];
  uint32_t satdQuad[4];  // the refinement's part sums
  uint16_t costs[4] = {100, 200, 300, 400};
  uint16_t best[8];
  // The fixed seed makes the input the same in each run of the program. Members not filled here,
  // such as scratch, residual and planes, start with undefined contents, so a new workload that
  // reads one of them must have it written first.
  explicit Buffers(int maxValue) : row(1920), rowOut(1920) {
    std::mt19937 rng(1);
    for (auto* p : {plane, other, third, out}) {
      // The modulus is one more than the largest sample, so the maximum itself can occur: 255
      // gives 0 to 255 and 1023 gives 0 to 1023.
      for (int i = 0; i < kStride * 48; ++i) p[i] = static_cast<P>(rng() % (maxValue + 1));
    }
    for (auto& v : row) v = static_cast<P>(rng() % (maxValue + 1));
    for (int i = 0; i < 64; ++i) {
      // The remainder is converted to int before the subtraction, since unsigned arithmetic would
      // wrap instead of going negative. Inputs span -255 to 255, and the coefficients below -1000
      // to 1000.
      coeffIn[i] = static_cast<int16_t>(static_cast<int>(rng() % 511) - 255);
      coeffs[i] = static_cast<dispatch::CoeffOf<P>>(static_cast<int>(rng() % 2001) - 1000);
      scale[i] = static_cast<uint16_t>(rng());
      energy[i] = 0;
    }
  }
  // Block origin with room for the filters' margins.
  P* at(P* p) { return p + 8 * kStride + 16; }
};

// The type-erased call adds a small fixed cost to each iteration, for the reference and the vector
// variants alike, so gains of very short kernels come out slightly low.
template <typename D>
using Workload = std::function<void(const D&, Buffers<typename D::P>&)>;

template <typename D>
struct Entry {
  // Index into Slots(), used to see which sets change the kernel, whereas run calls the kernel
  // through its named member. The two must refer to the same kernel, or times are registered under
  // the wrong sets.
  int slot;
  const char* name;
  Workload<D> run;
};

// Allocation callbacks in the form BlockSsim takes them, paired so that memory from malloc returns
// to free.
void* Allocate(size_t n) {
  return std::malloc(n);
}
void Release(void* p) {
  std::free(p);
}

// Builds one list for either dispatcher type. The lambdas receive the table and buffers as
// arguments, so a single entry serves all the sets and nothing in the list refers to a particular
// table.
template <typename D>
std::vector<Entry<D>> Workloads() {
  using P = typename D::P;
  using B = Buffers<P>;
  constexpr int S = B::kStride;
  std::vector<Entry<D>> list;
  const auto add = [&](int slot, const char* name, Workload<D> run) {
    list.push_back({slot, name, std::move(run)});
  };
// Each metric takes nine consecutive slots in a fixed order: three packed sizes, three widths,
// then three bi-predicted widths. With base 9, SseW16 lands in slot 14. DoNotOptimize consumes the
// returned value, which the compiler could otherwise drop along with the call.
#define TV_METRIC(base, Prefix)                                                                       \
  add(base + 0, #Prefix "Packed4x4",                                                                  \
      [](const D& d, B& b) { benchmark::DoNotOptimize(d.Prefix##Packed4x4(b.plane, b.other)); });     \
  add(base + 1, #Prefix "Packed8x8",                                                                  \
      [](const D& d, B& b) { benchmark::DoNotOptimize(d.Prefix##Packed8x8(b.plane, b.other)); });     \
  add(base + 2, #Prefix "Packed16x16",                                                                \
      [](const D& d, B& b) { benchmark::DoNotOptimize(d.Prefix##Packed16x16(b.plane, b.other)); });   \
  add(base + 3, #Prefix "W4",                                                                         \
      [](const D& d, B& b) { benchmark::DoNotOptimize(d.Prefix##W4(b.plane, b.other, S, S, 16)); });  \
  add(base + 4, #Prefix "W8",                                                                         \
      [](const D& d, B& b) { benchmark::DoNotOptimize(d.Prefix##W8(b.plane, b.other, S, S, 16)); });  \
  add(base + 5, #Prefix "W16",                                                                        \
      [](const D& d, B& b) { benchmark::DoNotOptimize(d.Prefix##W16(b.plane, b.other, S, S, 16)); }); \
  add(base + 6, #Prefix "BiW4", [](const D& d, B& b) {                                                \
    benchmark::DoNotOptimize(d.Prefix##BiW4(b.plane, b.other, b.third, S, S, 16));                    \
  });                                                                                                 \
  add(base + 7, #Prefix "BiW8", [](const D& d, B& b) {                                                \
    benchmark::DoNotOptimize(d.Prefix##BiW8(b.plane, b.other, b.third, S, S, 16));                    \
  });                                                                                                 \
  add(base + 8, #Prefix "BiW16", [](const D& d, B& b) {                                               \
    benchmark::DoNotOptimize(d.Prefix##BiW16(b.plane, b.other, b.third, S, S, 16));                   \
  })
  // The bases step by nine, so the three metrics fill slots 0 to 26 without a gap and the next
  // entry starts at 27.
  TV_METRIC(0, Sad);
  TV_METRIC(9, Sse);
  TV_METRIC(18, Satd);
#undef TV_METRIC
  add(27, "SadPackedRef8x8",
      [](const D& d, B& b) { benchmark::DoNotOptimize(d.SadPackedRef8x8(b.plane, b.other, S, b.quad)); });
  add(28, "SadPackedRef8x16",
      [](const D& d, B& b) { benchmark::DoNotOptimize(d.SadPackedRef8x16(b.plane, b.other, S, b.quad)); });
  add(29, "SadPackedRef16x8",
      [](const D& d, B& b) { benchmark::DoNotOptimize(d.SadPackedRef16x8(b.plane, b.other, S, b.quad)); });
  add(30, "SadPackedRef16x16Quad", [](const D& d, B& b) {
    benchmark::DoNotOptimize(d.SadPackedRef16x16Quad(b.plane, b.other, S, b.quad));
  });
  add(31, "SadWeightedRef8x8", [](const D& d, B& b) {
    benchmark::DoNotOptimize(d.SadWeightedRef8x8(b.plane, b.other, S, b.quad, 40, 3, 16, 5));
  });
  add(32, "SadWeightedRef8x16", [](const D& d, B& b) {
    benchmark::DoNotOptimize(d.SadWeightedRef8x16(b.plane, b.other, S, b.quad, 40, 3, 16, 5));
  });
  add(33, "SadWeightedRef16x8", [](const D& d, B& b) {
    benchmark::DoNotOptimize(d.SadWeightedRef16x8(b.plane, b.other, S, b.quad, 40, 3, 16, 5));
  });
  add(34, "SadWeightedRef16x16Quad", [](const D& d, B& b) {
    benchmark::DoNotOptimize(d.SadWeightedRef16x16Quad(b.plane, b.other, S, b.quad, 40, 3, 16, 5));
  });
  add(35, "Activity4x4", [](const D& d, B& b) { benchmark::DoNotOptimize(d.Activity4x4(b.plane)); });
  add(36, "Activity8x8", [](const D& d, B& b) { benchmark::DoNotOptimize(d.Activity8x8(b.plane)); });
  add(37, "Activity16x16", [](const D& d, B& b) { benchmark::DoNotOptimize(d.Activity16x16(b.plane)); });
  add(38, "WeightedCoeffSum8x8",
      [](const D& d, B& b) { benchmark::DoNotOptimize(d.WeightedCoeffSum8x8(b.coeffs)); });
  // Slot numbers need not be consecutive, as each entry stores its own; this one is followed by
  // 42. The kernel's result lies in memory, so ClobberMemory takes the place of DoNotOptimize and
  // keeps the stores from being treated as dead.
  add(40, "Fdct8x8", [](const D& d, B& b) {
    d.Fdct8x8(b.coeffIn, b.coeffs);
    benchmark::ClobberMemory();
  });
  add(42, "Idct8x8", [](const D& d, B& b) {
    d.Idct8x8(b.residual, b.coeffs);
    benchmark::ClobberMemory();
  });
  add(43, "SumAbsDeviation",
      [](const D& d, B& b) { benchmark::DoNotOptimize(d.SumAbsDeviation(b.row.data(), 100, 1920)); });
  add(44, "WeightSamples", [](const D& d, B& b) {
    // The 16-bit kernel takes the largest sample as an extra argument. The branch has to be chosen
    // at compile time because each call compiles for only one of the two dispatcher types.
    if constexpr (sizeof(P) == 1) {
      d.WeightSamples(b.row.data(), b.rowOut.data(), 40, 3, 16, 5, 1920);
    } else {
      d.WeightSamples(b.row.data(), b.rowOut.data(), 40, 3, 16, 5, 1920, 1023);
    }
    benchmark::ClobberMemory();
  });
  // This slot number and the one of the next entry come from the dispatcher type, so the two
  // tables may keep these kernels at different indices.
  add(D::kMergePartitionCostsSlot, "MergePartitionCosts", [](const D& d, B& b) {
    // The bests are set back to the largest 16-bit value before each call, so one iteration does
    // not start from the results of the last. The reset is part of the timed work for each variant
    // alike.
    for (auto& v : b.best) v = 65535;
    d.MergePartitionCosts(b.costs, b.best);
    benchmark::ClobberMemory();
  });
  add(D::kCoeffEnergySlot, "AccumulateCoeffEnergy8x8", [](const D& d, B& b) {
    d.AccumulateCoeffEnergy8x8(b.coeffs, b.energy);
    benchmark::ClobberMemory();
  });
  static const char* kLumaNames[18] = {"McLumaW4Copy",     "McLumaW4QuarterH",      "McLumaW4HalfH",
                                       "McLumaW4QuarterV", "McLumaW4QuarterDiag",   "McLumaW4HalfHQuarterV",
                                       "McLumaW4HalfV",    "McLumaW4QuarterHHalfV", "McLumaW4Centre",
                                       "McLumaW8Copy",     "McLumaW8QuarterH",      "McLumaW8HalfH",
                                       "McLumaW8QuarterV", "McLumaW8QuarterDiag",   "McLumaW8HalfHQuarterV",
                                       "McLumaW8HalfV",    "McLumaW8QuarterHHalfV", "McLumaW8Centre"};
  // Position p uses slot 56 + p and name 9 + p, because the width-8 names are the second half of
  // the list: position 0 is McLumaW8Copy in slot 56, position 8 is McLumaW8Centre in slot 64. The
  // lambda copies the position, since it runs long after this loop has ended.
  for (int position = 0; position < 9; ++position) {
    // A 16x16 partition: two width-8 calls side by side, as the motion compensation makes them.
    add(56 + position, kLumaNames[9 + position], [position](const D& d, B& b) {
      // The kernel is looked up once and used for both halves. The second call moves 8 columns on
      // in the output, which has a stride of 16, and in the source, which has the plane's stride.
      const auto kernel = d.McLumaW8At(position);
      kernel(b.out, b.at(b.plane), b.scratch, 16, S, 1, 0);
      kernel(b.out + 8, b.at(b.plane) + 8, b.scratch, 16, S, 1, 0);
      benchmark::ClobberMemory();
    });
  }
  add(66, "McChromaW4", [](const D& d, B& b) {
    d.McChromaW4(b.out, b.at(b.plane), 8, S, 3, 5);
    benchmark::ClobberMemory();
  });
  add(67, "McChromaW8", [](const D& d, B& b) {
    d.McChromaW8(b.out, b.at(b.plane), 8, S, 3, 5);
    benchmark::ClobberMemory();
  });
  add(68, "MeanAndRange16x16", [](const D& d, B& b) {
    uint32_t mean, range;
    benchmark::DoNotOptimize(d.MeanAndRange16x16(b.plane, &mean, &range));
  });
  add(69, "CopyPacked4x4",
      [](const D& d, B& b) { d.CopyPacked4x4(b.out, b.plane), benchmark::ClobberMemory(); });
  add(70, "CopyPacked8x8",
      [](const D& d, B& b) { d.CopyPacked8x8(b.out, b.plane), benchmark::ClobberMemory(); });
  add(71, "CopyPacked16x16",
      [](const D& d, B& b) { d.CopyPacked16x16(b.out, b.plane), benchmark::ClobberMemory(); });
  add(72, "CopyW4", [](const D& d, B& b) { d.CopyW4(b.out, b.plane, S, S, 16), benchmark::ClobberMemory(); });
  add(73, "CopyW8", [](const D& d, B& b) { d.CopyW8(b.out, b.plane, S, S, 16), benchmark::ClobberMemory(); });
  add(74, "CopyW16",
      [](const D& d, B& b) { d.CopyW16(b.out, b.plane, S, S, 16), benchmark::ClobberMemory(); });
  add(75, "AverageW4",
      [](const D& d, B& b) { d.AverageW4(b.out, b.plane, b.other, S, S, 16), benchmark::ClobberMemory(); });
  add(76, "AverageW8",
      [](const D& d, B& b) { d.AverageW8(b.out, b.plane, b.other, S, S, 16), benchmark::ClobberMemory(); });
  add(77, "AverageW16",
      [](const D& d, B& b) { d.AverageW16(b.out, b.plane, b.other, S, S, 16), benchmark::ClobberMemory(); });
  add(79, "WeightUniW8",
      [](const D& d, B& b) { d.WeightUniW8(b.out, 16, S, 40, 3, 16, 5), benchmark::ClobberMemory(); });
  add(80, "WeightUniW16",
      [](const D& d, B& b) { d.WeightUniW16(b.out, 16, S, 40, 3, 16, 5), benchmark::ClobberMemory(); });
  add(81, "WeightBiW4", [](const D& d, B& b) {
    d.WeightBiW4(b.out, b.plane, b.other, 16, S, 40, 3, 24, -2, 32, 6), benchmark::ClobberMemory();
  });
  add(82, "WeightBiW8", [](const D& d, B& b) {
    d.WeightBiW8(b.out, b.plane, b.other, 16, S, 40, 3, 24, -2, 32, 6), benchmark::ClobberMemory();
  });
  add(83, "WeightBiW16", [](const D& d, B& b) {
    d.WeightBiW16(b.out, b.plane, b.other, 16, S, 40, 3, 24, -2, 32, 6), benchmark::ClobberMemory();
  });
  add(84, "HalfPelPlanes", [](const D& d, B& b) {
    // The start is one column left of the usual block origin, which still leaves 15 columns of the
    // plane before it. The results go to the separate planes array, so the shared input planes
    // keep their samples.
    d.HalfPelPlanes(b.at(b.plane) - 1, b.planes, b.scratch, 18, 16, S), benchmark::ClobberMemory();
  });
  add(85, "BlockSsim", [](const D& d, B& b) {
    // The two depths have different parameter lists, so the call is again chosen at compile time.
    // The 64 by 48 area is the whole of both planes, and whatever the kernel allocates through the
    // callbacks counts towards its time.
    if constexpr (sizeof(P) == 1) {
      benchmark::DoNotOptimize(d.BlockSsim(b.plane, b.other, 64, 48, S, 1, 0, 0, Allocate, Release));
    } else {
      benchmark::DoNotOptimize(d.BlockSsim(b.plane, b.other, 64, 48, S, 0, Allocate, Release));
    }
  });
  add(86, "Residual16x16",
      [](const D& d, B& b) { d.Residual16x16(b.plane, b.other, b.residual, S), benchmark::ClobberMemory(); });
  add(87, "EstimateResidualBits8x8", [](const D& d, B& b) {
    benchmark::DoNotOptimize(d.EstimateResidualBits8x8(b.plane, b.other, S, 8, b.scale));
  });
  add(88, "IntraPredVertical8x8",
      [](const D& d, B& b) { d.IntraPredVertical8x8(b.out, b.plane, b.other), benchmark::ClobberMemory(); });
  add(89, "IntraPredHorizontal8x8", [](const D& d, B& b) {
    d.IntraPredHorizontal8x8(b.out, b.plane, b.other), benchmark::ClobberMemory();
  });
  add(90, "IntraPredDc8x8",
      [](const D& d, B& b) { d.IntraPredDc8x8(b.out, b.plane, b.other), benchmark::ClobberMemory(); });
  add(91, "IntraPredVertical16x16", [](const D& d, B& b) {
    d.IntraPredVertical16x16(b.out, b.plane, b.other), benchmark::ClobberMemory();
  });
  add(92, "IntraPredHorizontal16x16", [](const D& d, B& b) {
    d.IntraPredHorizontal16x16(b.out, b.plane, b.other), benchmark::ClobberMemory();
  });
  add(93, "IntraPredDc16x16",
      [](const D& d, B& b) { d.IntraPredDc16x16(b.out, b.plane, b.other), benchmark::ClobberMemory(); });
  return list;
}

// The reference must stay first and keep the name "c": registration compares each set with the one
// before it, and the gain table looks for its reference under that name.
constexpr struct {
  const char* name;
  int level;
} kSets[] = {{"c", 1}, {"sse2", 5}, {"sse4", 7}, {"avx", 8}, {"avx2", 9}};

// Registers one benchmark for the reference and one for each set that changes the slot.
template <typename D>
void Register(const char* depth) {
  // Static storage is needed because the registered lambdas run only after this function has
  // returned. They keep the index of a table and reach it here.
  static std::vector<D> tables(std::size(kSets));
  // One buffer set serves all the workloads of a dispatcher type and is never freed, so it
  // outlives the registered benchmarks. Whatever one kernel writes there is seen by later kernels
  // that read the same member.
  static Buffers<typename D::P>* buffers =
      new Buffers<typename D::P>(sizeof(typename D::P) == 1 ? 255 : 1023);
  for (size_t i = 0; i < std::size(kSets); ++i) tables[i].Init(Detected(), kSets[i].level);
  for (const Entry<D>& entry : Workloads<D>()) {
    // Starting from null has two effects: the reference is registered whenever its slot is filled,
    // and a slot that is empty in the first table is passed over there.
    const void* previous = nullptr;
    for (size_t i = 0; i < std::size(kSets); ++i) {
      const void* kernel = tables[i].Slots()[entry.slot];
      // The comparison is with the nearest lower set, not with the reference. If the five tables
      // hold kernels A, A, B, B, C, the benchmarks registered are c, sse4 and avx2, each under the
      // first set that brought the kernel in.
      if (kernel == previous) continue;
      previous = kernel;
      // The name has the form kernel/depth/set, for example SadW8/8/sse2. The set must come last,
      // since the reporter splits the name at its final slash.
      const std::string name = std::string(entry.name) + "/" + depth + "/" + kSets[i].name;
      // The entry is captured by copy because the list it comes from is gone by the time the
      // benchmark runs.
      benchmark::RegisterBenchmark(name.c_str(), [entry, i](benchmark::State& state) {
        for (auto _ : state) entry.run(tables[i], *buffers);
      });
    }
  }
}

// The refinement's kernel set, registered the same way: one benchmark for the reference and one for
// each set that changes the kernel.
template <typename P>
void RegisterSubPel(const char* depth) {
  using Set = dispatch::SubPelKernelSet<P>;
  using Kernel = typename Set::SatdPartsFn Set::*;
  // Kept static for the same reason as the tables in Register, with a separate instance for each
  // sample type.
  static std::vector<tvh::SubPelKernels> tables(std::size(kSets));
  static Buffers<P>* buffers = new Buffers<P>(sizeof(P) == 1 ? 255 : 1023);
  for (size_t i = 0; i < std::size(kSets); ++i) tables[i].Init(Detected(), kSets[i].level);
  // One SubPelKernels object holds the sets for both sample sizes; this returns the one for P by
  // reference, so the table has to stay alive while it is used.
  const auto of = [](const tvh::SubPelKernels& k) -> const Set& {
    if constexpr (sizeof(P) == 1) {
      return k.k8;
    } else {
      return k.k16;
    }
  };
  // The kernel list macro expands to one name and one member pointer per kernel, so a kernel added
  // to that list is measured without a change here.
  const struct {
    const char* name;
    Kernel kernel;
  } kernels[] = {
#define TV_SUBPEL_ENTRY(name, ...) {#name, &Set::name},
      TV_SUBPEL_KERNELS(TV_SUBPEL_ENTRY)
#undef TV_SUBPEL_ENTRY
  };
  using Averaged = typename Set::SatdAveragedFn Set::*;
  // These kernels have a different function type, with three sample inputs instead of two, and so
  // cannot share the array above.
  const struct {
    const char* name;
    Averaged kernel;
  } averaged[] = {
#define TV_SUBPEL_AVERAGED_ENTRY(name, ...) {#name, &Set::name},
      TV_SUBPEL_AVERAGED_KERNELS(TV_SUBPEL_AVERAGED_ENTRY)
#undef TV_SUBPEL_AVERAGED_ENTRY
  };
  // Registers each kernel of `entries` once for every tier that installs a kernel of its own.
  const auto registerEach = [&](const auto& entries, const auto& call) {
    for (const auto& entry : entries) {
      const void* previous = nullptr;
      for (size_t i = 0; i < std::size(kSets); ++i) {
        // The member pointer picks the same kernel out of each set's table, which lets one loop
        // walk through all the names.
        const auto fn = of(tables[i]).*entry.kernel;
        if (reinterpret_cast<const void*>(fn) == previous) continue;
        previous = reinterpret_cast<const void*>(fn);
        const std::string name = std::string(entry.name) + "/" + depth + "/" + kSets[i].name;
        // Both captures are copies: the kernel pointer itself, not a table index as in Register,
        // and the small lambda that supplies the arguments.
        benchmark::RegisterBenchmark(name.c_str(), [fn, call](benchmark::State& state) {
          for (auto _ : state) benchmark::DoNotOptimize(call(fn));
        });
      }
    }
  };
  registerEach(kernels, [](auto fn) { return fn(buffers->plane, buffers->other, 16, buffers->satdQuad); });
  // The source plane is passed again as the third input, so the averaged kernels need no further
  // buffer.
  registerEach(averaged, [](auto fn) {
    return fn(buffers->plane, buffers->other, buffers->plane, 16, buffers->satdQuad);
  });
  using Ring = typename Set::SadRingFn Set::*;
  // Ring kernels take an array of block pointers and deliver their sums through an output array.
  // That does not fit the return-value form of registerEach, so they get a loop of their own
  // below.
  const struct {
    const char* name;
    Ring kernel;
  } rings[] = {
#define TV_SUBPEL_RING_ENTRY(name, ...) {#name, &Set::name},
      TV_SUBPEL_RING_KERNELS(TV_SUBPEL_RING_ENTRY) TV_SUBPEL_RING_CROSS_KERNELS(TV_SUBPEL_RING_ENTRY)
#undef TV_SUBPEL_RING_ENTRY
  };
  // Sixteen blocks around one point of a plane, as a ring's candidates lie.
  static const P* refs[16];
  // Rows run from -1 to 1 and columns from -2 to 3 around the block origin: k = 0 is one row up
  // and two columns left, k = 4 is on the row and one column left. The margins given by at() keep
  // all sixteen blocks inside the plane.
  for (int k = 0; k < 16; ++k)
    refs[k] = buffers->at(buffers->other) + (k % 3 - 1) * Buffers<P>::kStride + k / 3 - 2;
  for (const auto& entry : rings) {
    const void* previous = nullptr;
    for (size_t i = 0; i < std::size(kSets); ++i) {
      const auto fn = of(tables[i]).*entry.kernel;
      if (reinterpret_cast<const void*>(fn) == previous) continue;
      previous = reinterpret_cast<const void*>(fn);
      const std::string name = std::string(entry.name) + "/" + depth + "/" + kSets[i].name;
      benchmark::RegisterBenchmark(name.c_str(), [fn](benchmark::State& state) {
        uint32_t sads[8];
        for (auto _ : state) {
          fn(buffers->plane, refs, Buffers<P>::kStride, 16, sads);
          benchmark::DoNotOptimize(sads);
        }
      });
    }
  }
}

// Console output, then a table of each variant's speed-up over the reference of its slot.
class GainReporter : public benchmark::ConsoleReporter {
 public:
  // The base class prints the normal console lines first; after that the times are only collected,
  // as the gains need both the reference and its variants.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions the median stands for the benchmark; without, its single run.
    for (const Run& run : runs) {
      // A run without iterations has no usable time. Aggregates are let through to the next test.
      if (run.iterations == 0 && run.run_type != Run::RT_Aggregate) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      // With three repetitions the first run's time is stored, the second and third are passed
      // over, and the median then replaces it, because aggregates are not stopped by this test.
      if (run.run_type == Run::RT_Iteration && times_.count(run.run_name.str()) && run.repetitions > 1)
        continue;
      // The adjusted time is per iteration and in the benchmark's time unit. No benchmark
      // registered here sets a unit, so the library's default of nanoseconds matches the column
      // headings.
      times_[run.run_name.str()] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-44s %10s %10s %8s\n", "variant", "ref ns", "ns", "gain");
    // The map is sorted by name, which puts the sets of one kernel and depth next to each other in
    // the table.
    for (const auto& [name, time] : times_) {
      // Cutting at the last slash splits SadW8/8/sse2 into the set sse2 and the stem SadW8/8,
      // whose reference is stored as SadW8/8/c.
      const size_t cut = name.rfind('/');
      const std::string set = name.substr(cut + 1);
      if (set == "c") continue;
      const auto reference = times_.find(name.substr(0, cut) + "/c");
      // The reference can be absent, for instance when a benchmark filter selects just the vector
      // variants; such a variant gets no line.
      if (reference == times_.end()) continue;
      // Gain is reference time over variant time, so 100 ns against 25 ns prints 4.00x and a value
      // below one means the variant is slower.
      std::printf("%-44s %10.1f %10.1f %7.2fx\n", name.c_str(), reference->second, time,
                  reference->second / time);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

// Registration has to be complete before RunSpecifiedBenchmarks, which selects among the
// benchmarks known at that point. The custom reporter passed to it prints the gain table in
// Finalize, once all the runs have been reported.
int main(int argc, char** argv) {
  Register<CSIMDDispatcher>("8");
  Register<CSIMDDispatcher_16bit>("16");
  RegisterSubPel<uint8_t>("8");
  RegisterSubPel<uint16_t>("16");
  benchmark::Initialize(&argc, argv);
  GainReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
