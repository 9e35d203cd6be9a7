// Set-up of adaptive intra refresh (a band of macroblock rows coded intra in every picture, moving from
// picture to picture, so that a decoder that joins late recovers without an I picture), of the lock
// through which the host hands a pre-coded intra picture to the encoding loop, and of the denoiser's
// threshold tables for the configured strengths.
#pragma once

#include <cstdint>

#include "core/bitstream/bit_writer.h"
#include "core/transform/denoise.h"
#include "model/picture_job.h"
#include "model/sequence_context.h"
#include "platform/cpu_features.h"
#include "platform/thread.h"

struct AuxInfoBlock;

namespace tvh {

// The pass-through of pre-coded intra pictures: filled by the host's thread under `lock`, taken by the
// encoding loop under the same lock.
struct HandOverState {
  BitWriter* scratch = nullptr;  // the picture job's writers while a pre-coded picture is rewritten
  BitWriter* output = nullptr;
  SequenceContext* sequence = nullptr;
  PictureJob* current = nullptr;
  const ::AuxInfoBlock* pendingPicture = nullptr;  // aux-info block of the pre-coded picture kind
  OsMutex* lock = nullptr;
  uint32_t passThroughWords[2] = {};
};

// Sets the refresh band of the sequence (airRows, airPosition, airPeriod), creates the hand-over lock and
// builds the denoiser's tables for luma and chroma. 0, or 2 when the lock cannot be created.
int InitAirAndHandOver(HandOverState* state, SequenceContext* sequence, transform::Denoiser* denoiser,
                       const CpuFeatures* features);
// Destroys the lock; harmless when called twice or before the set-up.
void ReleaseHandOverLock(HandOverState* state);

}  // namespace tvh
