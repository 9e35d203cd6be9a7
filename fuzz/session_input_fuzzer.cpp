// Raw pictures, compressed input in its three modes and pre-coded units, mixed in one session.
#include <cstddef>
#include <cstdint>

#include "api/session_input_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvh::fuzz::FeedSessionInput(data, size);
  return 0;
}
