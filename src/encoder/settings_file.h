// The encoder's default settings and the settings file: text lines of key, "=" and value through which a
// complete configuration, a picture format and a set of file names are loaded and saved.
#pragma once

#include "model/working_settings.h"

namespace tvh {

// 0, or -2 when either record is missing.
int DefaultWorkingSettings(WorkingSettings* settings, PictureFormat* format);

// Each returns 0, or -1 when the text cannot be read or a known key is not followed by "=" and a value.
int LoadSettingsFile(const char* path, WorkingSettings* settings, PictureFormat* format,
                     SettingsFileNames* names);
int LoadSettingsList(const char* const* list, WorkingSettings* settings, PictureFormat* format,
                     SettingsFileNames* names);
int SaveSettingsFile(const char* path, WorkingSettings* settings, PictureFormat* format,
                     SettingsFileNames* names);

// Splits a settings text in place (separators, comments and quotes become NUL bytes) and stores the start
// of each token; returns the number of tokens minus one. At most `capacity` tokens are kept.
int TokenizeSettingsText(char* text, char** tokens, int capacity);

}  // namespace tvh
