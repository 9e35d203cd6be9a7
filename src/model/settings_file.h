// The settings file: a plain text of "key = value" settings through which a host or a tool loads and
// saves a complete configuration (the working settings, a picture format and a set of file names).
//
// Tokens are separated by blanks, tabs, commas and line breaks; a double quote starts a token that runs
// to the next double quote (or line break); "#", ";", "|" and ">" start a comment to the end of the
// line. Keys compare without regard to case. An integer is read with "%d", or as hex after "0x".
#pragma once

#include <cstdint>

#include "model/working_settings.h"

namespace tvh {

inline constexpr int32_t kSettingsKeyInteger = 0;
inline constexpr int32_t kSettingsKeyText = 1;  // a text field of kSettingsTextSize bytes
inline constexpr int kSettingsKeyCount = 149;
inline constexpr int kSettingsFileMaxBytes = 60000;
inline constexpr int kSettingsFileMaxTokens = 1000;

// One row of the key table. A row of any other type is a known key whose value is neither read nor
// written (the file then holds "= unknown type").
struct SettingsKey {
  const char* key;
  void* field;
  int32_t type;
};

// Every default of the working settings and the picture format; the fields that others fill (CPU name,
// version string) keep what they held. 0, or -2 for a null pointer.
int DefaultSettings(WorkingSettings* settings, PictureFormat* format);

// The 149 rows for the three records, in file order, followed by a row with a null key.
void BuildSettingsKeyTable(WorkingSettings* settings, PictureFormat* format, SettingsFileNames* names,
                           SettingsKey (&table)[kSettingsKeyCount + 1]);

// 0, or -1 when the file cannot be read (or is longer than 60,000 bytes), when a known key is not followed
// by "=", or when an integer does not scan; fields read before the failure keep their new values.
int LoadSettingsFile(const char* path, WorkingSettings* settings, PictureFormat* format,
                     SettingsFileNames* names);
// The same for a null-terminated array of tokens laid out as in a file; integers read with "%d" only.
int LoadSettingsList(const char* const* list, WorkingSettings* settings, PictureFormat* format,
                     SettingsFileNames* names);
// Writes every row: 0, or -1 for an empty path or a file that cannot be created.
int SaveSettingsFile(const char* path, WorkingSettings* settings, PictureFormat* format,
                     SettingsFileNames* names);

}  // namespace tvh
