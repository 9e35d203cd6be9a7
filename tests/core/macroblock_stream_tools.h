// The tables and kernels one encoder instance holds, for tests that drive the slice coders directly.
#pragma once

#include <cstdint>

#include "core/macroblock/slice_coder.h"
#include "core/transform/intra_pred.h"
#include "core/transform/quant_tables.h"
#include "core/transform/residual.h"
#include "dispatch/dispatcher.h"
#include "platform/cpu_features.h"

namespace tvh::test {

// One encoder's worth of tables, made once per case.
struct MacroblockTools {
  CpuFeatures features{};
  transform::IntraPredKernels intra{};
  transform::ResidualKernels residual{};
  CSIMDDispatcher dispatcher8;
  CSIMDDispatcher_16bit dispatcher16;
  transform::QuantTables quant{};
  uint32_t lambda[52] = {};

  transform::Denoiser denoiser{};

  MacroblockTools(int bitDepth, uint32_t quantOptimization, int denoise) {
    cpu_features_detect(&features, 0xffffffffu);
    transform::InitIntraPredKernels(&intra, &features);
    transform::InitResidualKernels(&residual, &features);
    dispatcher8.Init(features.flags, 9);
    dispatcher16.Init(features.flags, 9, bitDepth > 8 ? bitDepth : 10);
    transform::AllocQuantTables(&quant, nullptr);
    transform::FillFlatQuantTables(&quant, true, true);
    transform::FillQuantRoundingTables(&quant, quantOptimization);
    FillRateLambdas(lambda, bitDepth);
    if (denoise)
      transform::BuildDenoiseThresholds(&denoiser, static_cast<uint32_t>(denoise), bitDepth, &features);
  }
  ~MacroblockTools() { transform::FreeQuantTables(&quant, nullptr); }
};

}  // namespace tvh::test
