// The SEI user data lists that come with a raw frame.
#include <cstddef>
#include <cstdint>

#include "lookahead/user_data_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvh::fuzz::FeedUserData(data, size);
  return 0;
}
