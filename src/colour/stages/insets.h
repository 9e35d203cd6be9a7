// Destination insets: the picture goes into the inner rectangle of the destination and
// the border around it is painted with the destination format's black.
#pragma once

#include <cstdint>

#include "colour/convert/picture.h"
#include "colour/formats/format_desc.h"

namespace tvh::colour {

// 0, or 2 when the insets leave no inner area or do not fit the format's groups and
// subsampling.
int CheckDestinationInsets(const ConvPicture& destination, const FormatDesc& desc, const ConvParams& params);

// Paints the border of every plane and moves the picture to the inner rectangle.
void ApplyDestinationRect(const ConvParams& params, const FormatDesc& desc, ConvPicture* destination);

// The repeating byte pattern of black for one plane, at most 16 bytes.
int BuildBlackPattern(uint8_t pattern[16], int plane, const FormatDesc& desc);

}  // namespace tvh::colour
