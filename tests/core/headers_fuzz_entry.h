// Fuzz entry for existing headers: a byte stream of NAL units goes through the parameter-set reader and
// the configuration from headers.
#ifndef TV_TESTS_CORE_HEADERS_FUZZ_ENTRY_H
#define TV_TESTS_CORE_HEADERS_FUZZ_ENTRY_H

#include <cstddef>
#include <cstdint>

#include "core/headers/configure_from_headers.h"
#include "fuzz_printer.h"

namespace tvh::fuzz {

inline bool FillHeaderDefaults(void*, int32_t presetCode, uint32_t width, uint32_t height, uint32_t structure,
                               double rate, EncoderSettings* s) {
  s->video_type = presetCode;
  s->def_horizontal_size = static_cast<int32_t>(width);
  s->def_vertical_size = static_cast<int32_t>(height);
  s->interlace_mode = static_cast<int32_t>(structure);
  s->frame_rate = rate;
  return true;
}

// 0 when the headers configure the settings, else 1.
inline int FeedHeaders(const uint8_t* data, size_t size) {
  EncoderSettings settings{};
  return ConfigureFromHeaders(data, size, &settings, FormatAndDrop, FillHeaderDefaults, nullptr);
}

}  // namespace tvh::fuzz

#endif  // TV_TESTS_CORE_HEADERS_FUZZ_ENTRY_H
