#include "cmd/tampxz/attributes.h"

#include <unistd.h>

#include <cerrno>

#include "cmd/tampxz/osfile.h"

fileAttributes attributesOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fileAttributes{};
  return attributesOf(st);
}

fileAttributes attributesOf(const struct stat& st) {
  fileAttributes a;
  if (!S_ISREG(st.st_mode)) return a;
  a.known = true;
  a.atime = st.st_atim;
  a.mtime = st.st_mtim;
  a.uid = st.st_uid;
  a.gid = st.st_gid;
  return a;
}

xio::Error applyAttributes(int fd, const std::string& name, const fileAttributes& a) {
  if (!a.known) return xio::Error();
  // Only root may give a file away; as anyone else the output stays the
  // user's own, as a copy would.
  if (::geteuid() == 0) (void)::fchown(fd, a.uid, a.gid);
  const struct timespec times[2] = {a.atime, a.mtime};
  if (::futimens(fd, times) != 0) return sysPathError(name, errno);
  return xio::Error();
}
