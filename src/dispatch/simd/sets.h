// Per-instruction-set installers of the vector kernels, and the family installers they call,
// each compiled for its own set.
#pragma once

#include "dispatch/dispatcher.h"
#include "dispatch/subpel_kernels.h"

namespace tvh::dispatch::simd {

void InstallSse2(Slots8& s);
void InstallSse4(Slots8& s);
void InstallAvx(Slots8& s);
void InstallAvx2(Slots8& s);
void InstallSse2(Slots16& s, int bitDepth);
void InstallSse4(Slots16& s, int bitDepth);
void InstallAvx(Slots16& s, int bitDepth);
void InstallAvx2(Slots16& s, int bitDepth);

#define TV_DECLARE_FAMILY(Name)  \
  void Install##Name(Slots8& s); \
  void Install##Name(Slots16& s, int bitDepth);
TV_DECLARE_FAMILY(MetricsSse2)
TV_DECLARE_FAMILY(MetricsSse4)
TV_DECLARE_FAMILY(MetricsAvx2)
TV_DECLARE_FAMILY(McSse2)
TV_DECLARE_FAMILY(McSse4)
TV_DECLARE_FAMILY(McAvx2)
TV_DECLARE_FAMILY(CopySse2)
TV_DECLARE_FAMILY(CopySse4)
TV_DECLARE_FAMILY(CopyAvx)
TV_DECLARE_FAMILY(CopyAvx2)
TV_DECLARE_FAMILY(StatsSse2)
TV_DECLARE_FAMILY(StatsSse4)
TV_DECLARE_FAMILY(StatsAvx2)
TV_DECLARE_FAMILY(TransformSse2)
TV_DECLARE_FAMILY(TransformSse4)
TV_DECLARE_FAMILY(TransformAvx2)
TV_DECLARE_FAMILY(PictureSse2)
TV_DECLARE_FAMILY(PictureSse4)
TV_DECLARE_FAMILY(PictureAvx2)
#undef TV_DECLARE_FAMILY

// The refinement's kernels of each set (no AVX variants).
void InstallSubPelSse2(SubPelKernels& set);
void InstallSubPelSse4(SubPelKernels& set);
void InstallSubPelAvx2(SubPelKernels& set);

}  // namespace tvh::dispatch::simd
