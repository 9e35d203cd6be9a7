// A test's view of what mode 3 reconstructs: every picture that the engine codes again (frames and field
// pairs, reference or not) once it is deblocked, handed to an observer that the thread installs before it
// creates the context. Nothing of the product installs one; the library exports the call only in the
// build that its system tests link (src/CMakeLists.txt).
#pragma once

#include <cstdint>

namespace tvh::reencode {

// Set B of one finished frame, cropped as the SPS crops it: 16-bit samples of each component.
struct ReconstructedPicture {
  int32_t displayNumber = 0;  // in output order within the pictures from an IDR picture on
  uint8_t idr = 0;            // the frame or its first field is an IDR picture
  uint8_t chromaFormatIdc = 1;
  uint8_t bitDepthLuma = 8, bitDepthChroma = 8;
  uint32_t width[3] = {}, height[3] = {};  // of each component
  const uint16_t* samples[3] = {};         // the component's first cropped sample
  uint32_t strideBytes[3] = {};
};

using ReconstructionObserver = void (*)(void* user, const ReconstructedPicture& picture);

// Installs `observer` (null removes it) for the contexts that this thread creates from now on. Of default
// visibility, so that a version script may export it; the product's keeps it local.
__attribute__((visibility("default"))) void ObserveReconstructions(ReconstructionObserver observer,
                                                                   void* user);

}  // namespace tvh::reencode
