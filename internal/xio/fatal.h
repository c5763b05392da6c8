// Fatal internal errors: conditions only a programming error can cause.
#pragma once

namespace xio {

// Writes the formatted message and a line end to standard error and aborts.
// Never use it for anything that input can cause.
[[noreturn]] void Panicf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace xio
