// Replicates a look-ahead plane's edges into its margins and its aligned area, so that the analysis and
// the motion search may read any sample of the padded plane.
#ifndef TV_LOOKAHEAD_PLANE_PADDING_H
#define TV_LOOKAHEAD_PLANE_PADDING_H

#include <cstdint>

#include "model/plane_geometry.h"

namespace tvh::__lib_inque__ {

// `plane` addresses the first visible sample; a null plane does nothing.
void PadLookaheadPlane8(uint8_t* plane, const PlaneGeometry& geometry);
void PadLookaheadPlane16(uint16_t* plane, const PlaneGeometry& geometry);

}  // namespace tvh::__lib_inque__

#endif  // TV_LOOKAHEAD_PLANE_PADDING_H
