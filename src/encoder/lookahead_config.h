// How an encoder instance configures its source queue and look-ahead analysis from its sequence state.
#pragma once

#include <cstdint>

#include "encoder/avc_state.h"
#include "model/lookahead_settings.h"

namespace tvh {

// Fills `out` from the settings in force, the SPS and the geometry of `state`. `costTable` is the job
// queue's 64 weights of the residual bit estimate; `parallelPictures` the instance's parallel-picture count.
// A NumUnitsInTick of 0 (which the settings check refuses) counts as 1 here rather than dividing by 0.
void ConfigureLookahead(const CAVCState& state, const uint16_t* costTable, uint32_t parallelPictures,
                        LookaheadSettings* out);

}  // namespace tvh
