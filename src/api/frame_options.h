// The per-frame side of the interface: the chapter search and the frame options with their pointer order.
#pragma once

#include <cstdint>

#include "api/handle.h"

namespace tvh::api {

// The chapter position of frame `current`: the distance to the next chapter start (0 on an entry of this
// frame, whose flags AND 0x120 go into `flags`; -1 when none) and whether an entry lies closer than
// `limit` frames.
int32_t FindChapter(const ChapterEntry* list, int64_t current, uint32_t* flags, uint32_t* nearFlag,
                    int32_t limit);

// Reads the frame options into the handle, one option pointer per option that takes a value.
void ParseFrameOptions(EncoderHandle* handle, uint32_t options, void** pointers);

// The start kind of a chapter entry's flags.
uint32_t StartKindOf(uint32_t flags);

}  // namespace tvh::api
