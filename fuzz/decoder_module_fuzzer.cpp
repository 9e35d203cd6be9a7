// Compressed input through the decoder module's entry and operations, as the re-encode engine drives it.
#include <cstddef>
#include <cstdint>

#include "reencode/decoder_module_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvh::fuzz::FeedDecoderModule(data, size);
  return 0;
}
