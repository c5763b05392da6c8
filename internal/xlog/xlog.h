// A small levelled logger.
//
// Every message has a level (panic, fatal, warning, print, debug) whose flag
// bit suppresses it; the same flag word selects an optional header (date,
// time, microseconds, source position) written after a fixed prefix. Each
// message is written as one line in a single write to the destination.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "internal/xio/error.h"
#include "internal/xio/io.h"

namespace xlog {

// Flag bits.
constexpr int32_t Ldate = 1;           // the date in the header
constexpr int32_t Ltime = 2;           // the time of day in the header
constexpr int32_t Lmicroseconds = 4;   // the time with microseconds (implies Ltime)
constexpr int32_t Llongfile = 8;       // full source file name and line number
constexpr int32_t Lshortfile = 16;     // last element of the file name and line (wins over Llongfile)
constexpr int32_t Lnopanic = 32;       // suppresses the panic level
constexpr int32_t Lnofatal = 64;       // suppresses the fatal level
constexpr int32_t Lnowarn = 128;       // suppresses the warning level
constexpr int32_t Lnoprint = 256;      // suppresses the print level
constexpr int32_t Lnodebug = 512;      // suppresses the debug level
constexpr int32_t Lstdflags = Ldate | Ltime | Lnodebug;

// The position a message is reported from: taken at the caller of a logging
// function (it stands for the call depth of the message).
// (std::source_location is not available to every compiler we build with, so
// this takes the same built-ins it is made of.)
struct Caller {
  static constexpr Caller current(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    return Caller{file, line};
  }
  constexpr const char* file_name() const { return file_; }
  constexpr uint_least32_t line() const { return static_cast<uint_least32_t>(line_); }
  const char* file_;
  int line_;
};

namespace detail {

// Formats one operand as text; `text` tells whether it counts as a text
// operand for the spacing rule of Sprint.
inline void appendValue(std::string& out, std::string_view s, bool& text) { out += s; text = true; }
inline void appendValue(std::string& out, const std::string& s, bool& text) { out += s; text = true; }
inline void appendValue(std::string& out, const char* s, bool& text) { out += s ? s : "(null)"; text = true; }
inline void appendValue(std::string& out, const xio::Error& e, bool& text) {
  out += e ? e.message() : std::string("<nil>");
  text = false;
}
inline void appendValue(std::string& out, bool b, bool& text) { out += b ? "true" : "false"; text = false; }
template <class T>
  requires std::is_arithmetic_v<T>
void appendValue(std::string& out, T v, bool& text) {
  if constexpr (std::is_floating_point_v<T>) {
    out += std::to_string(v);
  } else if constexpr (std::is_same_v<T, char>) {
    out += std::to_string(static_cast<int>(v));
  } else {
    out += std::to_string(v);
  }
  text = false;
}

// Only scalars may travel through a printf-style argument list.
template <class T>
constexpr bool printfArg = std::is_arithmetic_v<T> || std::is_pointer_v<T> ||
                           std::is_enum_v<T> || std::is_null_pointer_v<T>;

}  // namespace detail

// The first operand of Warn and Fatal, together with the position of the
// call it was given to. It refers to the operand, which lives until the end
// of the call, and formats it only when the message is written.
struct First {
  template <class T>
  First(const T& v, Caller c = Caller::current())
      : value(&v), append([](std::string& out, const void* p, bool& text) {
          detail::appendValue(out, *static_cast<const T*>(p), text);
        }),
        caller(c) {}
  // Text is held by view, so a copy of First stays valid.
  First(const char* v, Caller c = Caller::current()) : First(std::string_view(v ? v : "(null)"), c) {}
  First(const std::string_view& v, Caller c = Caller::current()) : view(v), caller(c) {}
  std::string_view view;
  const void* value = nullptr;  // the operand, unless it is held by view
  void (*append)(std::string& out, const void* p, bool& text) = nullptr;
  Caller caller;
};

namespace detail {
inline void appendValue(std::string& out, const First& f, bool& text) {
  if (f.value == nullptr) {
    appendValue(out, f.view, text);
  } else {
    f.append(out, f.value, text);
  }
}
}  // namespace detail

// Joins operands as text: text operands directly, a blank between two
// adjacent operands of which neither is text; an error prints as its text.
template <class... V>
std::string Sprint(const V&... v) {
  std::string out;
  bool prevText = true;
  bool first = true;
  auto one = [&](const auto& x) {
    std::string piece;
    bool text = false;
    detail::appendValue(piece, x, text);
    if (!first && !prevText && !text) out += ' ';
    out += piece;
    prevText = text;
    first = false;
  };
  (one(v), ...);
  (void)one;
  return out;
}

class Logger {
 public:
  using Clock = std::chrono::system_clock;

  // A logger writing to out, with the given prefix and flags.
  Logger(xio::Writer* out, std::string prefix, int32_t flag)
      : prefix_(std::move(prefix)), flag_(flag), out_(out) {}
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  int32_t Flags();
  void SetFlags(int32_t flag);
  std::string Prefix();
  void SetPrefix(std::string prefix);
  void SetOutput(xio::Writer* w);

  // Logs the operands (joined as Sprint does) unless the flags contain a bit
  // of noflag; a suppressed message is not even formatted. Returns the
  // destination's write error.
  template <class... V>
  xio::Error Output(Caller caller, int32_t noflag, const V&... v) {
    Clock::time_point now = Clock::now();
    std::unique_lock<std::mutex> lock(mu_);
    if (flag_ & noflag) return xio::Error();
    return output(lock, caller, now, Sprint(v...));
  }

  // The same with a printf-style format.
  xio::Error Outputf(Caller caller, int32_t noflag, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  xio::Error Voutputf(Caller caller, int32_t noflag, const char* format, va_list ap);

 private:
  // Writes one line: header, s, and a line end unless s has one. Entered with
  // mu_ held.
  xio::Error output(std::unique_lock<std::mutex>& lock, Caller caller,
                    Clock::time_point now, const std::string& s);
  void formatHeader(Clock::time_point t, const char* file, uint32_t line);

  std::mutex mu_;
  std::string prefix_;
  int32_t flag_;
  xio::Writer* out_;
  std::string buf_;
};

// The component-level logger: standard error, empty prefix, Lstdflags.
Logger& Std();

// A format string together with the position of the call it was given to.
struct Format {
  Format(const char* f, Caller c = Caller::current()) : text(f), caller(c) {}
  const char* text;
  Caller caller;
};

namespace detail {
[[noreturn]] void exitFatal();
[[noreturn]] void panicMessage(const std::string& msg);
// printf-style helpers for the templates below, whose formats are not
// literals at the call (so they carry no format attribute).
std::string sprintf(const char* format, ...);
void outputf(Caller caller, int32_t noflag, const char* format, ...);
}  // namespace detail

#define XLOG_CHECK_ARGS_                                                        \
  static_assert((detail::printfArg<std::decay_t<A>> && ...),                   \
                "pass only scalars and C strings (use .c_str()) to a format")

// Logs at the print level (suppressed by Lnoprint).
template <class... A>
void Printf(Format format, A... a) {
  XLOG_CHECK_ARGS_;
  detail::outputf(format.caller, Lnoprint, format.text, a...);
}

// Logs at the debug level (suppressed by Lnodebug).
template <class... A>
void Debugf(Format format, A... a) {
  XLOG_CHECK_ARGS_;
  detail::outputf(format.caller, Lnodebug, format.text, a...);
}

// Logs at the fatal level (suppressed by Lnofatal) and ends the process with
// status 1, suppressed or not.
template <class... A>
[[noreturn]] void Fatalf(Format format, A... a) {
  XLOG_CHECK_ARGS_;
  detail::outputf(format.caller, Lnofatal, format.text, a...);
  detail::exitFatal();
}

// Logs at the panic level (suppressed by Lnopanic) and stops the program with
// a fatal internal error carrying the message, suppressed or not.
template <class... A>
[[noreturn]] void Panicf(Format format, A... a) {
  XLOG_CHECK_ARGS_;
  detail::outputf(format.caller, Lnopanic, format.text, a...);
  detail::panicMessage(detail::sprintf(format.text, a...));
}

#undef XLOG_CHECK_ARGS_

// Logs the operands (joined as Sprint does) at the warning level, suppressed
// by Lnowarn.
template <class... V>
void Warn(First first, const V&... v) {
  Std().Output(first.caller, Lnowarn, first, v...);
}

// Logs the operands at the fatal level (suppressed by Lnofatal) and ends the
// process with status 1, suppressed or not.
template <class... V>
[[noreturn]] void Fatal(First first, const V&... v) {
  Std().Output(first.caller, Lnofatal, first, v...);
  detail::exitFatal();
}

// Configuration of the component-level logger.
void SetPrefix(std::string prefix);
void SetFlags(int32_t flag);
int32_t Flags();

}  // namespace xlog
