/*
 * Makes the system calls behind the pipeline's files, syncing and reading at offsets, and turns
 * their failures into errors of the form "name: reason".
 */
#include "cmd/tampxz/osfile.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "cmd/tampxz/file.h"

xio::Error sysPathError(const std::string& name, int err) {
  return userPathError(name, xio::Error::New(std::strerror(err)));
}

// The command reports file errors as "name: reason", without the operation.
xio::Error osFile::SysError(const char*, int err) const {
  lastErr_ = sysPathError(name(), err);
  return lastErr_;
}

xio::Error osFile::Sync() {
  if (::fsync(fd()) != 0) return SysError("fsync", errno);
  return xio::Error();
}

xio::IOResult fdReaderAt::ReadAt(std::span<uint8_t> p, int64_t off) {
  for (;;) {
    ssize_t n = ::pread(f_.fd(), p.data(), p.size(), off);
    if (n > 0) return {size_t(n), xio::Error()};
    if (n == 0) return {0, xio::ErrEOF};
    // An interrupted pread is tried again at the same offset; the file's own position does not
    // move.
    if (errno != EINTR) return {0, sysPathError(f_.name(), errno)};
  }
}
