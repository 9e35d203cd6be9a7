// Captured printers for the settings tests: a get_rc whose error, warning and information printers keep
// every formatted line, so that a test can look for the exact messages.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tvh::test {

class PrinterCapture {
 public:
  PrinterCapture() { Clear(); }
  ~PrinterCapture() { Clear(); }

  static std::vector<std::string>& errors() { return Lines()[0]; }
  static std::vector<std::string>& warnings() { return Lines()[1]; }
  static std::vector<std::string>& infos() { return Lines()[2]; }
  static void Clear() {
    for (int k = 0; k < 3; ++k) Lines()[k].clear();
  }

  // The host's resource lookup: the three printers; every other name takes the library's default.
  static void* GetRc(const char* name) {
    if (std::strcmp(name, "err_printf") == 0) return reinterpret_cast<void*>(&Error);
    if (std::strcmp(name, "wrn_printf") == 0) return reinterpret_cast<void*>(&Warning);
    if (std::strcmp(name, "inf_printf") == 0) return reinterpret_cast<void*>(&Info);
    return nullptr;
  }

  static bool Has(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
      if (line == text) return true;
    }
    return false;
  }
  static bool HasError(const std::string& text) { return Has(errors(), text); }
  static bool HasInfo(const std::string& text) { return Has(infos(), text); }
  static bool HasWarning(const std::string& text) { return Has(warnings(), text); }
  static bool HasErrorContaining(const std::string& part) {
    for (const std::string& line : errors()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // Every captured line, for a failure message.
  static std::string All() {
    std::string all;
    const char* kinds[3] = {"error: ", "warning: ", "info: "};
    for (int k = 0; k < 3; ++k) {
      for (const std::string& line : Lines()[k]) all += kinds[k] + line + "\n";
    }
    return all;
  }

 private:
  static std::vector<std::string>* Lines() {
    static std::vector<std::string> lines[3];
    return lines;
  }
  static void Record(int kind, const char* format, va_list args) {
    char text[2048];
    std::vsnprintf(text, sizeof(text), format, args);
    Lines()[kind].emplace_back(text);
  }
  static void Error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Record(0, format, args);
    va_end(args);
  }
  static void Warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Record(1, format, args);
    va_end(args);
  }
  static void Info(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Record(2, format, args);
    va_end(args);
  }
};

}  // namespace tvh::test
