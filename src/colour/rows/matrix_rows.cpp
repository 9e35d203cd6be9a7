// Reference rows of the colour matrices between RGB, YUV and XYZ.
#include "colour/rows/reference_rows.h"

namespace tvh::colour {

// Not yet built: the matrix rows and their parameter blocks. Pairs that need them plan
// normally and the stage builder reports the conversion as unsupported (3).
ReferenceRows FindMatrixRows(uint32_t, uint32_t) {
  return {};
}

}  // namespace tvh::colour
