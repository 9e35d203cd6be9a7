// Compressed input whose units are passed through into the stream.
#include <cstddef>
#include <cstdint>

#include "encoder/compressed_input_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvh::fuzz::FeedCompressedInput(tvh::fuzz::CompressedMode::kPassThrough, data, size);
  return 0;
}
