/*
 * Splits a stream of bytes into names at a separator, reading fixed chunks and carrying an
 * unfinished name over to the next chunk.
 */
#include "cmd/tampxz/filelist.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "cmd/tampxz/osfile.h"

xio::Error readFileList(const std::string& list, char sep, std::vector<std::string>* names) {
  const bool stdinList = list == "-";
  const std::string shown = stdinList ? "(stdin)" : list;
  int fd = stdinList ? 0 : ::open(list.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysPathError(list, errno);
  std::string name;
  char buf[16384];
  xio::Error err;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = sysPathError(shown, errno);
      break;
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; i++) {
      if (buf[i] != sep) {
        name += buf[i];
      } else if (!name.empty()) {
        names->push_back(std::move(name));
        // A moved-from string has no specified content, so it is emptied before the next name.
        name.clear();
      }
    }
  }
  if (!stdinList) ::close(fd);
  if (err) return err;
  if (!name.empty()) {
    // For "a", separator, "b" and then the end, a line list yields both names; a NUL list fails
    // with "a" already appended.
    if (sep == '\0') {
      return xio::Error::Errorf("%s: the list of file names ends inside a name (no NUL after it)",
                                shown.c_str());
    }
    names->push_back(std::move(name));
  }
  return xio::Error();
}
