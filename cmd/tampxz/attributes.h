// The input's times and owner, carried over to the output file.
#pragma once

#include <sys/stat.h>

#include <string>

#include "internal/xio/error.h"

// What the output takes over from the input: access and modification time
// (to the nanosecond) and, when running as root, owner and group.
struct fileAttributes {
  bool known = false;  // false: nothing to carry over (standard input, or fstat failed)
  struct timespec atime = {0, 0}, mtime = {0, 0};
  uid_t uid = 0;
  gid_t gid = 0;
};

// The attributes of the open file fd, taken when it is opened, before
// reading can change its access time.
fileAttributes attributesOf(int fd);
// The attributes in st, what fstat said of the file when it was opened.
fileAttributes attributesOf(const struct stat& st);

// Sets a's times, and as root its owner and group, on the open file fd
// named name. The owner is set before the times; a failure to set the
// owner is no error (the permission bits already keep others out).
xio::Error applyAttributes(int fd, const std::string& name, const fileAttributes& a);
