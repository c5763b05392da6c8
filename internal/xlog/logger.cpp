/*
 * Formats log messages and writes each as one line to the logger's output. Outputf passes its
 * arguments to Voutputf, which takes the time, locks mu_ and checks the flags; output then builds
 * header and text in buf_ and writes them. mu_ guards the flags, prefix, output and buffer, and
 * stays held during the write, so lines from several threads do not mix. An output that calls back
 * into the same logger would deadlock.
 */
#include <cstdarg>
#include <ctime>

#include "internal/xio/bytes.h"
#include "internal/xio/format.h"
#include "internal/xlog/xlog.h"

namespace xlog {

namespace {

// Appends the decimal digits of i, zero-padded on the left to wid digits.
void itoa(std::string& buf, int64_t i, int wid) {
  // Digits are filled in from the end. For i = 7 and wid = 4 the loop stores 7, 0, 0 and the line
  // after it the last 0, giving "0007". wid must stay below 24 to fit b with a sign.
  char b[24];
  int bp = static_cast<int>(sizeof b) - 1;
  bool neg = i < 0;
  // Negating as unsigned also works for the smallest int64_t, whose positive value does not fit
  // the signed type.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
  while (u >= 10 || wid > 1) {
    wid--;
    b[bp--] = static_cast<char>('0' + u % 10);
    u /= 10;
  }
  b[bp] = static_cast<char>('0' + u);
  if (neg) b[--bp] = '-';
  buf.append(b + bp, sizeof b - static_cast<size_t>(bp));
}

}  // namespace

int32_t Logger::Flags() {
  std::lock_guard<std::mutex> lock(mu_);
  return flag_;
}

void Logger::SetFlags(int32_t flag) {
  std::lock_guard<std::mutex> lock(mu_);
  flag_ = flag;
}

std::string Logger::Prefix() {
  std::lock_guard<std::mutex> lock(mu_);
  return prefix_;
}

void Logger::SetPrefix(std::string prefix) {
  std::lock_guard<std::mutex> lock(mu_);
  prefix_ = std::move(prefix);
}

void Logger::SetOutput(xio::Writer* w) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only the pointer is kept, so w must stay alive while messages can still be logged.
  out_ = w;
}

xio::Error Logger::Outputf(Caller caller, int32_t noflag, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  xio::Error err = Voutputf(caller, noflag, format, ap);
  va_end(ap);
  return err;
}

xio::Error Logger::Voutputf(Caller caller, int32_t noflag, const char* format, va_list ap) {
  // Taken before the lock, so waiting for another thread does not shift the logged time.
  Clock::time_point now = Clock::now();
  std::unique_lock<std::mutex> lock(mu_);
  // One bit shared with noflag is enough to drop the message, which is then never formatted and
  // counts as success.
  if (flag_ & noflag) return xio::Error();
  return output(lock, caller, now, xio::Vsprintf(format, ap));
}

xio::Error Logger::output(std::unique_lock<std::mutex>& lock, Caller caller,
                          Clock::time_point now, const std::string& s) {
  const char* file = "???";
  uint32_t line = 0;
  if (flag_ & (Lshortfile | Llongfile)) {
    // The position was taken at the call; no lookup needs the lock released.
    if (caller.file_name() != nullptr && caller.file_name()[0] != '\0') {
      file = caller.file_name();
      line = caller.line();
    }
  }
  buf_.clear();
  formatHeader(now, file, line);
  buf_ += s;
  // A message that already ends in a line end gets no second one.
  if (s.empty() || s.back() != '\n') buf_ += '\n';
  (void)lock;
  return xio::WriteAll(*out_, xio::AsBytes(buf_));
}

void Logger::formatHeader(Clock::time_point t, const char* file, uint32_t line) {
  buf_ += prefix_;
  if (flag_ & (Ldate | Ltime | Lmicroseconds)) {
    std::time_t secs = Clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    if (flag_ & Ldate) {
      itoa(buf_, tm.tm_year + 1900, 4);
      buf_ += '-';
      itoa(buf_, tm.tm_mon + 1, 2);
      buf_ += '-';
      itoa(buf_, tm.tm_mday, 2);
      buf_ += ' ';
    }
    // Lmicroseconds alone also prints the time of day.
    if (flag_ & (Ltime | Lmicroseconds)) {
      itoa(buf_, tm.tm_hour, 2);
      buf_ += ':';
      itoa(buf_, tm.tm_min, 2);
      buf_ += ':';
      itoa(buf_, tm.tm_sec, 2);
      if (flag_ & Lmicroseconds) {
        auto since = t.time_since_epoch();
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      since - std::chrono::duration_cast<std::chrono::seconds>(since))
                      .count();
        // The cast to seconds truncates toward zero, so a time before the epoch leaves a negative
        // rest: -250000 becomes 750000.
        if (us < 0) us += 1000000;
        buf_ += '.';
        itoa(buf_, us, 6);
      }
      buf_ += ' ';
    }
  }
  if (flag_ & (Lshortfile | Llongfile)) {
    std::string_view f = file;
    if (flag_ & Lshortfile) {
      // A "/" at index 0 does not count, so "/x.cpp" stays whole.
      size_t slash = f.rfind('/');
      // "/a/b.cpp" has its last slash at index 2 and becomes "b.cpp".
      if (slash != std::string_view::npos && slash > 0) f = f.substr(slash + 1);
    }
    buf_ += f;
    buf_ += ':';
    // A width of -1 means no padding.
    itoa(buf_, line, -1);
    buf_ += ": ";
  }
}

}  // namespace xlog
