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
