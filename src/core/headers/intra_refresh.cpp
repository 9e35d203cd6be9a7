/*
 * Prepares a sequence for adaptive intra refresh and picture hand-over: it derives the refresh
 * band from the settings, makes sure the lock exists, then builds the denoise tables if a denoiser
 * is given. The sequence's settings, geometry and parameter set must be in place first.
 */
#include "core/headers/intra_refresh.h"

#include <new>

namespace tvh {

int InitAirAndHandOver(HandOverState* state, SequenceContext* sequence, transform::Denoiser* denoiser,
                       const CpuFeatures* features) {
  const WorkingSettings& s = *sequence->settings;
  state->sequence = sequence;
  state->passThroughWords[0] = state->passThroughWords[1] = 0;
  sequence->airPosition = 0;
  // Field pictures have half the rows: a height of 68 macroblocks gives 68 rows and scale 2 for
  // frames, but 34 rows and scale 1 for fields.
  int32_t rows = sequence->mbGeometry->heightMbs >> (sequence->sps->fieldPictures ? 1 : 0);
  int32_t scale = rows <= 44 ? 1 : 2;
  if (s.AIRMode == 4) {
    sequence->airPeriod = s.airSplitFrequency != 0 ? s.airSplitFrequency : (rows <= 44 ? 4 : 6);
    sequence->airRows = 1;
  } else {
    sequence->airPeriod = 0;
    sequence->airRows = s.AIRMode * scale;
  }
  state->pendingPicture = nullptr;
  // An existing lock is kept, so a repeated set-up creates no second one.
  if (!state->lock) {
    state->lock = new (std::nothrow) OsMutex();
    if (!state->lock) return 2;
    if (MutexInit(state->lock) != 0) {
      delete state->lock;
      state->lock = nullptr;
      return 2;
    }
  }
  if (denoiser) {
    transform::BuildDenoiseThresholds(denoiser, static_cast<uint32_t>(s.DenoiseStrengthY),
                                      static_cast<uint32_t>(s.BitDepthLuma), features);
    transform::BuildDenoiseThresholds(denoiser, static_cast<uint32_t>(s.DenoiseStrengthC),
                                      static_cast<uint32_t>(s.BitDepthChroma), features);
  }
  return 0;
}

void ReleaseHandOverLock(HandOverState* state) {
  if (!state->sequence || !state->lock) return;
  MutexDestroy(state->lock);
  delete state->lock;
  state->lock = nullptr;
}

}  // namespace tvh
