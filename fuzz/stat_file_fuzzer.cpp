// A host's multipass statistics image, read by the encoding pass.
#include <cstddef>
#include <cstdint>

#include "ratecontrol/stat_file_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvh::fuzz::FeedStatImage(data, size);
  return 0;
}
