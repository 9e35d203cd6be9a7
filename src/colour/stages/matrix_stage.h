// Parameter blocks of the matrix rows between RGB and Y'CbCr.
#pragma once

#include "colour/convert/picture.h"
#include "colour/formats/format_desc.h"
#include "colour/rows/matrix_rows.h"

namespace tvh::colour {

// Weights of the destination picture, the primaries conversion between the two pictures,
// fixed-point precision by the sample depth of `out`.
void BuildRgbToYuvParams(RgbToYuvParams* m, const ConvPicture& source, const ConvPicture& destination,
                         const FormatDesc& out);
void BuildYuvToRgbParams(YuvToRgbParams* m, const ConvPicture& source, const ConvPicture& destination,
                         const FormatDesc& in, const FormatDesc& out);

}  // namespace tvh::colour
