#include "cmd/tampxz/durability.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "cmd/tampxz/pipeline.h"
#include "cmd/tampxz/osfile.h"
#include "cmd/tampxz/signals.h"

namespace durability {
namespace {

// A batch holds at most this many outputs or bytes: few syncs, and not much
// work to redo after a crash.
constexpr size_t maxOutputs = 512;
constexpr int64_t maxBytes = int64_t{64} << 20;

struct system : fileSystem {
  int Sync(int fd) override { return ::syncfs(fd); }
  int Unlink(const std::string& path) override { return ::unlink(path.c_str()); }
};

struct batch {
  bool sync = true;
  fileSystem* fs = nullptr;
  std::map<dev_t, std::pair<int, std::string>> dirs;  // a directory per file system: fd, name
  std::vector<std::string> inputs;                     // to delete once the batch is durable
  size_t outputs = 0;
  int64_t bytes = 0;
  bool failed = false;
  std::string lastDir;  // the directory of the last output, whose file system is in dirs
};

batch& b() {
  static batch* it = new batch;  // never destroyed: an interrupt may flush it late
  static system sys;
  if (!it->fs) it->fs = &sys;
  return *it;
}

std::string dirOf(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
}

// With the watcher's lock held.
void flushLocked() {
  batch& s = b();
  bool durable = true;
  for (auto& [dev, dir] : s.dirs) {
    if (s.fs->Sync(dir.first) != 0) {
      printErr(sysPathError(dir.second, errno));
      durable = false;
    }
    ::close(dir.first);
  }
  s.dirs.clear();
  s.lastDir.clear();
  // Outputs that may not be durable keep their inputs.
  if (durable) {
    for (const std::string& in : s.inputs) {
      if (s.fs->Unlink(in) != 0) {
        printErr(sysPathError(in, errno));
        durable = false;
      }
    }
  }
  s.inputs.clear();
  s.outputs = 0;
  s.bytes = 0;
  if (!durable) s.failed = true;
}

}  // namespace

void Init(bool sync) {
  b().sync = sync;
  signals::AtInterrupt(flushLocked);
}

bool Syncing() { return b().sync; }

void SetFileSystem(fileSystem* fs) { b().fs = fs; }

xio::Error Renamed(const std::string& target, int64_t bytes) {
  batch& s = b();
  if (!s.sync) return xio::Error();
  std::string dir = dirOf(target);
  bool known = false;
  signals::Locked([&] { known = dir == s.lastDir; });
  int fd = -1;
  struct stat st;
  if (!known) {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      int err = errno;
      if (fd >= 0) ::close(fd);
      return sysPathError(dir, err);
    }
  }
  bool full = false;
  signals::Locked([&] {
    if (fd >= 0) {
      auto [it, added] = s.dirs.try_emplace(st.st_dev, fd, dir);
      if (!added) ::close(fd);
      s.lastDir = dir;
    }
    s.outputs++;
    s.bytes += bytes;
    full = s.outputs >= maxOutputs || s.bytes >= maxBytes;
  });
  if (full) Flush();
  return xio::Error();
}

xio::Error DeleteInput(const std::string& input) {
  batch& s = b();
  if (!s.sync) {
    if (s.fs->Unlink(input) != 0) return sysPathError(input, errno);
    return xio::Error();
  }
  signals::Locked([&] { s.inputs.push_back(input); });
  return xio::Error();
}

bool Pending(const std::string& path) {
  bool found = false;
  signals::Locked([&] {
    for (const std::string& in : b().inputs) found = found || in == path;
  });
  return found;
}

bool Flush() {
  bool ok = true;
  signals::Locked([&] {
    flushLocked();
    ok = !b().failed;
  });
  return ok;
}

}  // namespace durability
