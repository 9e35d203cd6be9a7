/*
 * Sets up the look-ahead's motion search and sends each block to a vector tier or to the search
 * through the kernel table. LaMotionSearchInit must run first, because both entry points read the
 * tier through the context's tables. The plain variants wrap the kernel table in a two-halves
 * measure and hand it to the shared LaSearch template.
 */
#include "lookahead/la_motion_search.h"

#include "core/macroblock/motion_search.h"
#include "lookahead/la_motion_search_body.h"

namespace tvh::__lib_inque__ {
namespace {

constexpr int32_t kMvCostScale = 205;  // the first weight band
constexpr int32_t kLambdaAtQp25 = 4;   // MotionLambdaTable[25 - 12]

// The halves through the kernel table.
template <typename Kernels, typename Sample>
struct TableHalves {
  const Kernels& kernels;
  const Sample* source;
  // Only the returned SAD matters to the search; the array just gives the kernel somewhere to
  // write.
  uint32_t Upper(const Sample* at, int32_t lineStep) const {
    uint16_t unused[4];
    return kernels.SadPackedRef16x8(source, at, lineStep, unused);
  }
  uint32_t Lower(const Sample* at, int32_t lineStep) const {
    uint16_t unused[4];
    // The lower half starts at row 8: 8 * 16 = 128 samples into the packed source, but 8 line
    // steps into the reference.
    return kernels.SadPackedRef16x8(source + 128, at + 8 * static_cast<ptrdiff_t>(lineStep), lineStep,
                                    unused);
  }
};

}  // namespace

void LaMotionSearchInit(LaMotionCostTables* tables, int32_t patternIndex, int32_t lumaPitch,
                        const CpuFeatures* features) {
  // The pointer goes to the table's centre so that negative vector differences index it directly.
  FillMvCostTable(tables->cost + LaMotionCostTables::kCentre, kMvCostScale, kLambdaAtQp25);
  tables->pattern = MotionSearchTables();
  SetSearchPattern(&tables->pattern, patternIndex, lumaPitch);
  // Cleared first, so a repeated call without usable features falls back to the kernel table.
  tables->tier = nullptr;
  // AVX2 is tested before SSE2, since a processor with both would otherwise get the narrower tier.
  if (features != nullptr && cpu_features_has(features, CPU_AVX2)) {
    tables->tier = &LaSearchKernelsAvx2();
  } else if (features != nullptr && cpu_features_has(features, CPU_SSE2)) {
    tables->tier = &LaSearchKernelsSse2();
  }
}

int32_t LaMotionSearch8(LaSearchContext& context, const CSIMDDispatcher& kernels, const uint8_t* source,
                        const uint8_t* reference, SearchPoint* vector) {
  // The stride is 16 because this entry point takes a packed source block.
  if (context.tables->tier != nullptr)
    return context.tables->tier->search8(context, source, 16, reference, vector);
  return LaMotionSearch8Plain(context, kernels, source, reference, vector);
}

int32_t LaMotionSearch8Plain(LaSearchContext& context, const CSIMDDispatcher& kernels, const uint8_t* source,
                             const uint8_t* reference, SearchPoint* vector) {
  const TableHalves<CSIMDDispatcher, uint8_t> halves{kernels, source};
  return LaSearch(context, halves, reference, vector);
}

int32_t LaMotionSearch16(LaSearchContext& context, const CSIMDDispatcher_16bit& kernels,
                         const uint16_t* source, const uint16_t* reference, SearchPoint* vector) {
  if (context.tables->tier != nullptr)
    return context.tables->tier->search16(context, source, reference, vector);
  return LaMotionSearch16Plain(context, kernels, source, reference, vector);
}

int32_t LaMotionSearch16Plain(LaSearchContext& context, const CSIMDDispatcher_16bit& kernels,
                              const uint16_t* source, const uint16_t* reference, SearchPoint* vector) {
  const TableHalves<CSIMDDispatcher_16bit, uint16_t> halves{kernels, source};
  return LaSearch(context, halves, reference, vector);
}

}  // namespace tvh::__lib_inque__
