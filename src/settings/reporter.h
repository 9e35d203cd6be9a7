// The validator's voice: the host's three printers, and the three switches that decide what a finding
// does. A silent reporter prints no restriction message and counts none, yet the checks still adjust; the
// adjust switch says whether a check replaces a bad value or only reports it; the count is what the checks
// found since it was last reset.
#pragma once

#include <cstdio>

#include "tarvenholme/tarvenholme.h"

namespace tvh::settings {

// A restriction that heeds the silent switch is muted; one that prints and counts for every object is not.
enum class Mute { kMuted, kUnmuted };

class Reporter {
 public:
  // Printers the host did not give print nothing.
  explicit Reporter(TvGetRcFunc getRc);

  bool silent() const { return silent_; }
  bool adjust() const { return adjust_; }
  int errors() const { return errorCount_; }
  void SetSilent(bool silent) { silent_ = silent; }
  void SetAdjust(bool adjust) { adjust_ = adjust; }
  void ResetCount() { errorCount_ = 0; }
  void Count() { ++errorCount_; }

  // The ending of a message that may adjust: `adjusted` with the adjust switch, "." without it.
  const char* End(const char* adjusted) const { return adjust_ ? adjusted : "."; }
  const char* End() const { return End(". Adjusted."); }

  // A restriction: printed on the error printer and counted, unless muted and silent.
  template <typename... Args>
  void Error(Mute mute, const char* format, Args... args) {
    if (mute == Mute::kMuted && silent_) return;
    Count();
    Print(error_, format, args...);
  }
  // A message on the error printer that counts nothing (unless muted and silent).
  template <typename... Args>
  void ErrorNote(Mute mute, const char* format, Args... args) {
    if (mute == Mute::kMuted && silent_) return;
    Print(error_, format, args...);
  }
  // Information lines, printed whatever the silent switch.
  template <typename... Args>
  void Info(const char* format, Args... args) {
    Print(info_, format, args...);
  }
  // A notice on the information printer that the silent switch mutes.
  template <typename... Args>
  void Notice(const char* format, Args... args) {
    if (!silent_) Print(info_, format, args...);
  }
  template <typename... Args>
  void Warning(Mute mute, const char* format, Args... args) {
    if (mute == Mute::kMuted && silent_) return;
    Print(warning_, format, args...);
  }

 private:
  template <typename... Args>
  static void Print(TvPrintFunc printer, const char* format, Args... args) {
    if constexpr (sizeof...(Args) == 0) {
      printer("%s", format);
    } else {
      printer(format, args...);
    }
  }

  TvPrintFunc info_;
  TvPrintFunc error_;
  TvPrintFunc warning_;
  bool silent_ = false;
  bool adjust_ = true;
  int errorCount_ = 0;
};

}  // namespace tvh::settings
