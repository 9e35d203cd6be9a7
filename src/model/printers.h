// The host's printers as the stages below the interface see them: printf-style functions, any of which
// may be missing (a missing printer drops its message, never the check that wanted it).
#pragma once

namespace tvh {

struct PrinterTable {
  using Printf = void (*)(const char* format, ...);
  Printf error = nullptr;
  Printf warning = nullptr;
  Printf info = nullptr;
};

}  // namespace tvh
