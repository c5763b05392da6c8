/*
 * Formats a message, prints it to standard error after "panic: ", flushes, and aborts without
 * returning to the caller.
 */
#include "internal/xio/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "internal/xio/format.h"

namespace xio {

void Panicf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s = Vsprintf(format, ap);
  va_end(ap);
  std::fprintf(stderr, "panic: %s\n", s.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace xio
