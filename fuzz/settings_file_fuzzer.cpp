// The settings file and the settings token list.
#include <cstddef>
#include <cstdint>

#include "model/settings_file_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvh::fuzz::FeedSettingsFile(data, size);
  return 0;
}
