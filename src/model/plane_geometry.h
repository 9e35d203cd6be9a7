// Geometry of the picture planes and of the macroblock grid of a sequence. Computed once per sequence
// from the settings and the picture format; every stage that walks planes reads it.
#pragma once

#include <cstdint>

namespace tvh {

// One plane kind (luma, or both chroma planes). All sizes in samples; a plane of 16-bit samples has the
// same geometry with two bytes per sample. The aligned (coded) size is the picture size rounded up to
// whole macroblocks, in height to macroblock pairs for interlaced coding. An absent chroma plane (4:0:0)
// is all 0.
struct PlaneGeometry {
  int32_t width = 0;          // visible width
  int32_t height = 0;         // visible height
  int32_t alignedWidth = 0;   // coded width
  int32_t alignedHeight = 0;  // coded height (of the frame)
  int32_t padding = 0;        // margin on every side (32 for luma)
  int32_t pitch = 0;          // line stride: alignedWidth + 2 * padding
  int32_t planeSize = 0;      // coded area: alignedWidth * alignedHeight
  int32_t bufferSize = 0;     // allocation in samples, margin rows above and below included (doubled
                              // for interlaced coding, so that field planes keep a full margin)
};

// The macroblock grid of a frame. A field picture has heightMbs / 2 rows and mbCount / 2 macroblocks.
struct MacroblockGeometry {
  int32_t widthMbs = 0;   // PicWidthInMbs
  int32_t heightMbs = 0;  // frame height in macroblock rows
  int32_t mbCount = 0;    // macroblocks of a frame (PicSizeInMbs of a frame)
};

}  // namespace tvh
