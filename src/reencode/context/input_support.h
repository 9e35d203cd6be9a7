// What re-encoding (mode 3) can code. It takes 4:2:0 and 4:2:2 input at 8 to 10 bits, frames, fields and
// MBAFF; everything else is refused with a message instead of being coded wrongly. Each check returns null
// when the unit is supported, else the message for the host.
#pragma once

#include "reencode/bitstream/slice_header.h"

namespace tvh::reencode {

inline constexpr int kMaxReencodeSlices = 16;

const char* SpsRefusal(const SpsRecord& sps);
const char* PpsRefusal(const PpsRecord& pps);
const char* SliceRefusal(const SliceHeaderRecord& slice);
// For a negative slice QP, and for a negative macroblock QP that the decoder module reports.
const char* NegativeQpRefusal();
// NAL unit types of coded data that the engine cannot use: data partitions. Units that a decoder of the
// base stream ignores (auxiliary pictures, extensions) are dropped, not refused.
const char* NalTypeRefusal(int nalUnitType);

}  // namespace tvh::reencode
