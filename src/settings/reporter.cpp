/*
 * Looks up the host's three printers by name and substitutes one that does nothing for each that
 * is missing, so Reporter can call them without null checks.
 */
#include "settings/reporter.h"

namespace tvh::settings {
namespace {

void NullPrintf(const char*, ...) {}

TvPrintFunc LookUp(TvGetRcFunc getRc, const char* name) {
  if (getRc == nullptr) return NullPrintf;
  auto printer = reinterpret_cast<TvPrintFunc>(getRc(name));
  return printer != nullptr ? printer : NullPrintf;
}

}  // namespace

Reporter::Reporter(TvGetRcFunc getRc)
    : info_(LookUp(getRc, "inf_printf")),
      error_(LookUp(getRc, "err_printf")),
      warning_(LookUp(getRc, "wrn_printf")) {}

}  // namespace tvh::settings
