// Per-instruction-set installers of the vector kernels; each calls the family installers
// compiled for its set.
#pragma once

#include "dispatch/dispatcher.h"

namespace tvh::dispatch::simd {

void InstallSse2(Slots8& s);
void InstallSse4(Slots8& s);
void InstallAvx(Slots8& s);
void InstallAvx2(Slots8& s);
void InstallSse2(Slots16& s, int bitDepth);
void InstallSse4(Slots16& s, int bitDepth);
void InstallAvx(Slots16& s, int bitDepth);
void InstallAvx2(Slots16& s, int bitDepth);

}  // namespace tvh::dispatch::simd
