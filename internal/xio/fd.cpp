/*
 * Wraps the POSIX read, write and close calls, retrying interrupted reads and writes and turning
 * other failures into errors through SysError.
 */
#include "internal/xio/fd.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace xio {

FdFile::~FdFile() { Close(); }

IOResult FdFile::Read(std::span<uint8_t> p) {
  if (p.empty()) return {0, Error()};
  for (;;) {
    ssize_t n = ::read(fd_, p.data(), p.size());
    if (n > 0) return {static_cast<size_t>(n), Error()};
    if (n == 0) return {0, ErrEOF};
    if (errno == EINTR) continue;
    return {0, SysError("read", errno)};
  }
}

IOResult FdFile::Write(std::span<const uint8_t> p) {
  size_t done = 0;
  while (done < p.size()) {
    ssize_t n = ::write(fd_, p.data() + done, p.size() - done);
    // A partial write only advances done, and the loop sends the rest.
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    return {done, SysError("write", errno)};
  }
  return {done, Error()};
}

Error FdFile::Close() {
  if (!owned_ || fd_ < 0) return Error();
  int fd = fd_;
  // Cleared before closing, so a second Close cannot hit a number the system has since reused.
  fd_ = -1;
  // An interrupted close counts as done and is not retried.
  if (::close(fd) != 0 && errno != EINTR) return SysError("close", errno);
  return Error();
}

Error ErrnoError(const char* op, const std::string& name, int err) {
  return Error::New(std::string(op) + " " + name + ": " + std::strerror(err));
}

}  // namespace xio
