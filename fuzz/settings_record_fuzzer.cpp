// The public settings record as any host may fill it, through h264OutVideoChkSettings. With
// TV_FUZZ_STABLE=1 in the environment, a record that the adjusting check accepts and a plain check then
// refuses also counts as a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "api/settings_record_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool checkStable = std::getenv("TV_FUZZ_STABLE") != nullptr;
  if (!tvh::fuzz::FeedSettingsRecord(data, size).stable && checkStable) std::abort();
  return 0;
}
