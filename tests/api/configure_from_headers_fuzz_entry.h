// Fuzz entry for existing headers through the public call: h264OutVideoConfigureFromHeaders fills the
// preset's defaults for whatever picture format the headers give, and a configuration it returns is
// checked as a host would check it.
#ifndef TV_TESTS_API_CONFIGURE_FROM_HEADERS_FUZZ_ENTRY_H
#define TV_TESTS_API_CONFIGURE_FROM_HEADERS_FUZZ_ENTRY_H

#include <cstddef>
#include <cstdint>

#include "api/settings_record_fuzz_entry.h"

namespace tvh::fuzz {

// The result of the configuration.
inline int32_t FeedHeadersToInterface(const uint8_t* data, size_t size) {
  EncoderSettings settings{};
  const int32_t result =
      h264OutVideoConfigureFromHeaders(QuietResources, data, static_cast<uint32_t>(size), &settings);
  if (result == TV_RESULT_OK) h264OutVideoChkSettings(QuietResources, &settings, TV_CHECK_ADJUST);
  return result;
}

}  // namespace tvh::fuzz

#endif  // TV_TESTS_API_CONFIGURE_FROM_HEADERS_FUZZ_ENTRY_H
