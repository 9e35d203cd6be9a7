// Existing parameter sets through the public h264OutVideoConfigureFromHeaders, and the check of what it
// configures.
#include <cstddef>
#include <cstdint>

#include "api/configure_from_headers_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvh::fuzz::FeedHeadersToInterface(data, size);
  return 0;
}
