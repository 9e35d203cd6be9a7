// The preset factory: the object that serves one preset id, built in a block of the host's allocator.
#pragma once

#include "platform/allocator.h"
#include "settings/presets/presets.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh::settings {

// Destroys a preset object and gives its block back to the free function it came from.
using PresetPtr = OwnedPtr<Presets>;

// The object for a preset id. An id without a class gives the Baseline generic preset when `silent` is set
// (with a notice) and null otherwise (with an error). Null also when memory runs out.
PresetPtr CreatePreset(TvGetRcFunc getRc, int presetId, bool silent);

}  // namespace tvh::settings
