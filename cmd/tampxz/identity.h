// Which file a name holds, and whether it changed: what fstat said of an
// input when it was opened, compared with what a later stat of its name says.
#pragma once

#include <sys/stat.h>

struct fileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime = {0, 0}, ctime = {0, 0};
};

inline fileIdentity identityOf(const struct stat& st) {
  return fileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// True if st is of the same file: the same device and inode.
inline bool sameFile(const fileIdentity& id, const struct stat& st) {
  return id.dev == st.st_dev && id.ino == st.st_ino;
}

// True if st is of the same file, still of the same size and with the same
// modification and change times: nothing was written to it, truncated or
// renamed onto it since. Reading changes neither time.
inline bool unchanged(const fileIdentity& id, const struct stat& st) {
  auto same = [](const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  return sameFile(id, st) && id.size == st.st_size && same(id.mtime, st.st_mtim) &&
         same(id.ctime, st.st_ctim);
}
