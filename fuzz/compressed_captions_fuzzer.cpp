// Compressed input read for the SEI user data that goes onto raw pictures.
#include <cstddef>
#include <cstdint>

#include "encoder/compressed_input_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvh::fuzz::FeedCompressedInput(tvh::fuzz::CompressedMode::kCaptions, data, size);
  return 0;
}
