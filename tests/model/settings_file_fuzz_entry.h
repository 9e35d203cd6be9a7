// Fuzz entry for the settings file: the bytes are loaded as a file and, cut at zero bytes, as a token
// list; what was loaded is saved again, so that every text field must stay terminated.
#ifndef TV_TESTS_MODEL_SETTINGS_FILE_FUZZ_ENTRY_H
#define TV_TESTS_MODEL_SETTINGS_FILE_FUZZ_ENTRY_H

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "model/settings_file.h"

namespace tvh::fuzz {

// The result of LoadSettingsFile.
inline int FeedSettingsFile(const uint8_t* data, size_t size) {
  const std::string path = "/tmp/tv_settings_fuzz_" + std::to_string(getpid()) + ".txt";
  if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  WorkingSettings settings;
  PictureFormat format;
  SettingsFileNames names;
  DefaultSettings(&settings, &format);
  const int result = LoadSettingsFile(path.c_str(), &settings, &format, &names);
  std::remove(path.c_str());
  SaveSettingsFile("/dev/null", &settings, &format, &names);

  std::vector<std::string> tokens(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      tokens.emplace_back();
    } else {
      tokens.back() += static_cast<char>(data[i]);
    }
  }
  std::vector<const char*> list;
  for (const std::string& token : tokens) list.push_back(token.c_str());
  list.push_back(nullptr);
  WorkingSettings listed;
  PictureFormat listedFormat;
  SettingsFileNames listedNames;
  DefaultSettings(&listed, &listedFormat);
  LoadSettingsList(list.data(), &listed, &listedFormat, &listedNames);
  SaveSettingsFile("/dev/null", &listed, &listedFormat, &listedNames);
  return result;
}

}  // namespace tvh::fuzz

#endif  // TV_TESTS_MODEL_SETTINGS_FILE_FUZZ_ENTRY_H
