/*
 * Fills a record of host callbacks for printing and memory. Entries are looked up by name through
 * the host's getter, and those it leaves null get defaults, so callers can use them without a null
 * check. The message defaults print lines to stdout, while the progress and debug defaults discard
 * theirs.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "api/handle.h"

namespace tvh::api {
namespace {

void PrintLine(const char* format, va_list args) {
  char text[512];
  // Text beyond 511 characters is cut but still terminated, so fputs stays inside the array.
  std::vsnprintf(text, sizeof(text), format, args);
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
}

void* StandardMalloc(size_t size) {
  return std::malloc(size);
}
void StandardFree(void* block) {
  std::free(block);
}

}  // namespace

void DefaultErrorPrinter(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintLine(format, args);
  va_end(args);
}

void DefaultWarningPrinter(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintLine(format, args);
  va_end(args);
}

void DefaultInfoPrinter(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintLine(format, args);
  va_end(args);
}

void DefaultProgressPrinter(void*, int32_t, ...) {}

void DefaultDebugPrinter(void*, int32_t, const char*, ...) {}

// The record is reset first, so nothing from an earlier fill survives; a null getRc goes straight
// to the defaults.
void FillHostCallbacks(TvGetRcFunc getRc, HostCallbacks* c) {
  *c = HostCallbacks{};
  if (getRc != nullptr) {
    // Nothing checks the signature behind the name: the host's function must match the type cast
    // to.
    c->err_printf = reinterpret_cast<TvPrintFunc>(getRc("err_printf"));
    c->wrn_printf = reinterpret_cast<TvPrintFunc>(getRc("wrn_printf"));
    c->inf_printf = reinterpret_cast<TvPrintFunc>(getRc("inf_printf"));
    c->prg_printf = reinterpret_cast<TvProgressPrintFunc>(getRc("prg_printf"));
    c->dbg_printf = reinterpret_cast<TvDebugPrintFunc>(getRc("dbg_printf"));
    c->malloc = reinterpret_cast<TvMallocFunc>(getRc("malloc"));
    c->free = reinterpret_cast<TvFreeFunc>(getRc("free"));
    c->get_rc = getRc;
  }
  if (c->err_printf == nullptr) c->err_printf = DefaultErrorPrinter;
  if (c->wrn_printf == nullptr) c->wrn_printf = DefaultWarningPrinter;
  if (c->inf_printf == nullptr) c->inf_printf = DefaultInfoPrinter;
  if (c->prg_printf == nullptr) c->prg_printf = DefaultProgressPrinter;
  if (c->dbg_printf == nullptr) c->dbg_printf = DefaultDebugPrinter;
  // A block must go back to the free function of the heap that made it: one function alone is not used.
  if (c->malloc == nullptr || c->free == nullptr) {
    // A host that gives malloc but no free loses its malloc too.
    c->malloc = StandardMalloc;
    c->free = StandardFree;
  }
}

}  // namespace tvh::api
