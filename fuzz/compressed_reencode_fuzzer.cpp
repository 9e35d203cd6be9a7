// Compressed input coded again.
#include <cstddef>
#include <cstdint>

#include "encoder/compressed_input_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The mode is fixed here, so the fuzzer's bytes serve only as input.
  tvh::fuzz::FeedCompressedInput(tvh::fuzz::CompressedMode::kReencode, data, size);
  return 0;
}
