// The printer that the fuzz entries hand to the library: it formats every message as a host's printer
// would, so that a format that does not match its arguments shows under the sanitizers, and drops it.
#ifndef TV_TESTS_FUZZ_PRINTER_H
#define TV_TESTS_FUZZ_PRINTER_H

#include <cstdarg>
#include <cstdio>

namespace tvh::fuzz {

inline void FormatAndDrop(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
}

}  // namespace tvh::fuzz

#endif  // TV_TESTS_FUZZ_PRINTER_H
