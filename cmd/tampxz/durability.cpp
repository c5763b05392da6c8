#include "cmd/tampxz/durability.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "cmd/tampxz/osfile.h"
#include "cmd/tampxz/pipeline.h"
#include "cmd/tampxz/signals.h"

namespace durability {
namespace {

// A batch holds at most this many outputs or bytes: few syncs, and not much
// work to redo after a crash.
constexpr size_t maxOutputs = 512;
constexpr int64_t maxBytes = int64_t{64} << 20;

struct system : fileSystem {
  int OpenDir(const std::string& path) override {
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  int Sync(int fd) override { return ::syncfs(fd); }
  int Unlink(const std::string& path) override { return ::unlink(path.c_str()); }
};

struct handle {
  int fd;
  std::string dir;  // for messages
};

struct pendingInput {
  std::string name;
  fileIdentity id;
  bool decompressed;
};

struct batch {
  bool sync = true;
  fileSystem* fs = nullptr;
  uint64_t number = 1;                // counts the batches; a token names its own
  std::map<dev_t, handle> handles;    // one per file system of the batch's outputs
  std::vector<pendingInput> inputs;   // to delete once the batch is durable
  size_t outputs = 0;
  int64_t bytes = 0;
  bool failed = false;   // a sync or deletion failed since the run began
  bool changed = false;  // an input was kept because it changed
};

batch& b() {
  static batch* it = new batch;  // never destroyed: an interrupt may flush it late
  static system sys;
  if (!it->fs) it->fs = &sys;
  return *it;
}

// name is what was synced: a directory (for the batch's outputs there and on
// its file system) or one output.
xio::Error syncError(const std::string& name, int err, bool batched) {
  return userPathError(name, xio::Error::New(std::string("sync failed (") + std::strerror(err) +
                                             (batched ? "); the outputs may not be durable, so their inputs were kept"
                                                      : "); the output may not be durable, so its input was kept")));
}

// Deletes the input if its name still holds the file that was read,
// unchanged; otherwise warns and keeps it. The check and the unlink are two
// steps, but nothing of ours runs between them.
xio::Error deleteIfUnchanged(batch& s, const pendingInput& in) {
  struct stat st;
  const bool gone = ::stat(in.name.c_str(), &st) != 0;
  if (gone && errno != ENOENT) return sysPathError(in.name, errno);
  if (gone || !unchanged(in.id, st)) {
    s.changed = true;
    printErr(userPathError(in.name, xio::Error::New(in.decompressed
                                                        ? "file changed while being decompressed; not removed"
                                                        : "file changed while being compressed; not removed")));
    return xio::Error();
  }
  if (s.fs->Unlink(in.name) != 0) return sysPathError(in.name, errno);
  return xio::Error();
}

// With the watcher's lock held.
void flushLocked() {
  batch& s = b();
  bool durable = true;
  for (auto& [dev, h] : s.handles) {
    if (s.fs->Sync(h.fd) != 0) {
      printErr(syncError(h.dir, errno, true));
      durable = false;
    }
    ::close(h.fd);
  }
  s.handles.clear();
  s.number++;
  // Outputs that may not be durable keep their inputs.
  if (durable) {
    for (const pendingInput& in : s.inputs) {
      if (xio::Error e = deleteIfUnchanged(s, in)) {
        printErr(e);
        durable = false;
      }
    }
  }
  s.inputs.clear();
  s.outputs = 0;
  s.bytes = 0;
  if (!durable) s.failed = true;
}

int statusLocked() {
  const batch& s = b();
  return s.failed ? 1 : s.changed ? 2 : 0;
}

}  // namespace

void Init(bool sync) {
  b().sync = sync;
  signals::AtInterrupt(flushLocked);
}

bool Syncing() { return b().sync; }

void SetFileSystem(fileSystem* fs) { b().fs = fs; }

token Begin(const std::string& dir) {
  batch& s = b();
  token t;
  struct stat st;
  if (!s.sync || ::stat(dir.c_str(), &st) != 0) return t;
  signals::Locked([&] {
    if (s.handles.count(st.st_dev)) t = token{true, s.number};
  });
  if (t.covered) return t;
  int fd = s.fs->OpenDir(dir);
  if (fd < 0) return t;
  signals::Locked([&] {
    auto [it, added] = s.handles.try_emplace(st.st_dev, handle{fd, dir});
    if (!added) ::close(fd);
    t = token{true, s.number};
  });
  return t;
}

xio::Error Installed(const token& t, int fd, const std::string& name, int64_t bytes) {
  batch& s = b();
  if (!s.sync) return xio::Error();
  bool covered = false;
  bool full = false;
  signals::Locked([&] {
    covered = t.covered && t.batch == s.number;
    if (!covered) return;
    s.outputs++;
    s.bytes += bytes;
    full = s.outputs >= maxOutputs || s.bytes >= maxBytes;
  });
  if (!covered) {
    if (s.fs->Sync(fd) != 0) return syncError(name, errno, false);
    return xio::Error();
  }
  if (full) Flush();
  return xio::Error();
}

xio::Error DeleteInput(const std::string& input, const fileIdentity& id, bool decompressed) {
  batch& s = b();
  pendingInput in{input, id, decompressed};
  if (!s.sync) {
    xio::Error err;
    signals::Locked([&] { err = deleteIfUnchanged(s, in); });
    return err;
  }
  signals::Locked([&] { s.inputs.push_back(std::move(in)); });
  return xio::Error();
}

bool Pending(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  bool found = false;
  signals::Locked([&] {
    for (const pendingInput& in : b().inputs) found = found || sameFile(in.id, st);
  });
  return found;
}

int Flush() {
  int status = 0;
  signals::Locked([&] {
    flushLocked();
    status = statusLocked();
  });
  return status;
}

}  // namespace durability
