/*
 * Holds the process-wide logger and the non-template functions that the logging templates call, so
 * their messages reach it through one va_list path.
 */
#include <cstdarg>
#include <cstdlib>

#include "internal/xio/fatal.h"
#include "internal/xio/fd.h"
#include "internal/xio/format.h"
#include "internal/xlog/xlog.h"

namespace xlog {

Logger& Std() {
  // Made on first use, so other components' start-up code may log.
  static xio::FdFile stderrFile(2, "/dev/stderr", false);
  // Built after stderrFile and so destroyed before it, which keeps the pointer valid throughout
  // the logger's life.
  static Logger logger(&stderrFile, "", Lstdflags);
  return logger;
}

void SetPrefix(std::string prefix) { Std().SetPrefix(std::move(prefix)); }
void SetFlags(int32_t flag) { Std().SetFlags(flag); }
int32_t Flags() { return Std().Flags(); }

namespace detail {

void exitFatal() { std::exit(1); }

// Passed as an argument, so percent signs in the message are not read as conversions.
void panicMessage(const std::string& msg) { xio::Panicf("%s", msg.c_str()); }

std::string sprintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s = xio::Vsprintf(format, ap);
  va_end(ap);
  return s;
}

void outputf(Caller caller, int32_t noflag, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Std().Voutputf(caller, noflag, format, ap);
  va_end(ap);
}

}  // namespace detail
}  // namespace xlog
