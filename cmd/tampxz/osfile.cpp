#include "cmd/tampxz/osfile.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "cmd/tampxz/file.h"

xio::Error sysPathError(const std::string& name, int err) {
  return userPathError(name, xio::Error::New(std::strerror(err)));
}

osFile::~osFile() { (void)Close(); }

xio::IOResult osFile::Read(std::span<uint8_t> p) {
  if (p.empty()) return {0, xio::Error()};
  for (;;) {
    ssize_t n = ::read(fd_, p.data(), p.size());
    if (n > 0) return {static_cast<size_t>(n), xio::Error()};
    if (n == 0) return {0, xio::ErrEOF};
    if (errno == EINTR) continue;
    return {0, sysPathError(name_, errno)};
  }
}

xio::IOResult osFile::Write(std::span<const uint8_t> p) {
  size_t done = 0;
  while (done < p.size()) {
    ssize_t n = ::write(fd_, p.data() + done, p.size() - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    return {done, sysPathError(name_, errno)};
  }
  return {done, xio::Error()};
}

xio::Error osFile::Sync() {
  if (::fsync(fd_) != 0) return sysPathError(name_, errno);
  return xio::Error();
}

xio::Error osFile::Close() {
  if (closed_) return xio::Error();
  closed_ = true;
  if (std_ >= 0) return xio::Error();
  if (::close(fd_) != 0 && errno != EINTR) return sysPathError(name_, errno);
  return xio::Error();
}
