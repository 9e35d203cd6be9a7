// Level limits that the buffer model needs, by level id (ten times the level number; 16 is level 1b,
// 100 no limit).
#ifndef TV_RATECONTROL_LEVEL_LOOKUP_H
#define TV_RATECONTROL_LEVEL_LOOKUP_H

#include <cstdint>

namespace tvh {

// MinCR of the level; 0 unless profile_idc is 66, 77, 88 or 100.
uint32_t GetMinCR(int32_t levelId, int32_t profileIdc);
// MaxMBPS of the level; a level the table does not hold gives that of level 6.2.
uint32_t GetMaxMBPS(int32_t levelId);

}  // namespace tvh

#endif  // TV_RATECONTROL_LEVEL_LOOKUP_H
