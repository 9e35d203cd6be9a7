// Existing sequence and picture parameter sets, as a host hands them to the configuration from headers.
#include <cstddef>
#include <cstdint>

#include "core/headers_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvh::fuzz::FeedHeaders(data, size);
  return 0;
}
