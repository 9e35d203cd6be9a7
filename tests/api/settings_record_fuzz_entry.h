// Fuzz entry for the settings record: any bytes as an EncoderSettings record (zeros where the input is
// short; one byte beyond the record chooses the check's options) go through h264OutVideoChkSettings. A
// record that the adjusting check accepts must not be refused by a second, plain check (which may still
// round the buffer size to the units that the HRD parameters can signal).
#ifndef TV_TESTS_API_SETTINGS_RECORD_FUZZ_ENTRY_H
#define TV_TESTS_API_SETTINGS_RECORD_FUZZ_ENTRY_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_printer.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh::fuzz {

inline void* QuietResources(const char* name) {
  if (std::strcmp(name, "err_printf") == 0 || std::strcmp(name, "wrn_printf") == 0 ||
      std::strcmp(name, "inf_printf") == 0) {
    return reinterpret_cast<void*>(&FormatAndDrop);
  }
  return nullptr;
}

struct SettingsRecordCheck {
  int32_t result = TV_RESULT_ERROR;  // of the first check
  bool stable = true;                // false when a record that was accepted is refused the second time
};

inline SettingsRecordCheck FeedSettingsRecord(const uint8_t* data, size_t size) {
  EncoderSettings settings;
  std::memset(&settings, 0, sizeof settings);
  std::memcpy(&settings, data, std::min(size, sizeof settings));
  const uint32_t options = size > sizeof settings ? data[sizeof settings] & 3u : TV_CHECK_ADJUST;
  SettingsRecordCheck check;
  check.result = h264OutVideoChkSettings(QuietResources, &settings, options);
  if ((options & TV_CHECK_ADJUST) && (check.result == TV_RESULT_OK || check.result == TV_RESULT_ADJUSTED)) {
    EncoderSettings checked = settings;
    check.stable = h264OutVideoChkSettings(QuietResources, &checked, 0) != TV_RESULT_ERROR;
  }
  return check;
}

}  // namespace tvh::fuzz

#endif  // TV_TESTS_API_SETTINGS_RECORD_FUZZ_ENTRY_H
