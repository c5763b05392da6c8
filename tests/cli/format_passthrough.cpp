// Test-only formats "xz" and "lzma" that store the data unchanged behind a
// magic header of 12 or 13 bytes, so that the command's pipeline can be run
// end to end without the codecs. Markers at the start of the data drive the
// faults: "#slow" makes every compressor write and every decompressor read
// take 20 ms, "#slowclose" makes
// the compressor's close take 3 s, "#failclose" makes the compressor's close
// fail, and "#bad" after the header makes the decompressor report corrupt
// data. Beside them, a seam of the durability batches (below) logs or fails
// their syncs.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cmd/tampxz/durability.h"
#include "cmd/tampxz/file.h"
#include "internal/xio/xio.h"

namespace {

const std::string xzMagic("PASSTHRU-XZ\n", 12);
const std::string lzmaMagic("PASSTHRU-LZM\n", 13);

class compressor : public xio::WriteCloser {
 public:
  explicit compressor(xio::Writer* w) : w_(w) {}
  xio::IOResult Write(std::span<const uint8_t> p) override {
    if (head_.size() < 16) head_.append(p.begin(), p.begin() + std::min<size_t>(p.size(), 16));
    if (head_.rfind("#slow", 0) == 0 && head_.rfind("#slowclose", 0) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return w_->Write(p);
  }
  xio::Error Close() override {
    if (head_.rfind("#failclose", 0) == 0) return xio::Error::New("passthrough: cannot finish");
    if (head_.rfind("#slowclose", 0) == 0) std::this_thread::sleep_for(std::chrono::seconds(3));
    return xio::Error();
  }

 private:
  xio::Writer* w_;
  std::string head_;
};

class decompressor : public xio::Reader {
 public:
  explicit decompressor(xio::Reader* r) : r_(r) {}
  xio::IOResult Read(std::span<uint8_t> p) override {
    xio::IOResult res = r_->Read(p);
    if (first_ && res.n > 0) {
      first_ = false;
      if (res.n >= 4 && std::memcmp(p.data(), "#bad", 4) == 0) {
        return {0, xio::Error::New("passthrough: corrupt data")};
      }
      std::string head(reinterpret_cast<const char*>(p.data()), std::min<size_t>(res.n, 16));
      slow_ = head.rfind("#slow", 0) == 0 && head.rfind("#slowclose", 0) != 0;
    }
    if (slow_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return res;
  }

 private:
  xio::Reader* r_;
  bool first_ = true;
  bool slow_ = false;
};

format passthrough(const std::string& magic) {
  format f;
  f.newCompressor = [magic](xio::BufferedWriter* w, options&)
      -> xio::Result<std::unique_ptr<xio::WriteCloser>> {
    if (xio::Error e = xio::WriteAll(*w, xio::AsBytes(magic))) return {nullptr, e};
    return {std::make_unique<compressor>(w), xio::Error()};
  };
  f.newDecompressor = [magic](xio::BufferedReader* r, options&)
      -> xio::Result<std::unique_ptr<xio::Reader>> {
    std::vector<uint8_t> head(magic.size());
    if (xio::IOResult res = xio::ReadFull(*r, head); res.err) return {nullptr, res.err};
    return {std::make_unique<decompressor>(r), xio::Error()};
  };
  f.validHeader = [magic](xio::BufferedReader* br) {
    std::span<const uint8_t> head;
    if (br->Peek(magic.size(), &head).err) return false;
    return std::memcmp(head.data(), magic.data(), magic.size()) == 0;
  };
  return f;
}

// The durability seam of the tests: with TAMPXZ_TEST_FS_LOG set, every
// handle opened, sync and input deletion of the batches is logged to that
// file: the opening of a directory as "open" and the sorted names in it
// then, a sync as "sync" and the sorted names in the synced directory (or
// as "sync-own" and the name of the synced output), a deletion as "unlink"
// and the name. With
// TAMPXZ_TEST_FAIL_SYNC set, syncs fail with EIO; with
// TAMPXZ_TEST_FAIL_OPENDIR set, directories cannot be opened (EACCES, as
// for a directory without read permission) and "open failed" is logged.
class loggingFileSystem : public durability::fileSystem {
 public:
  loggingFileSystem(const char* log, bool failSync, bool failOpen)
      : fd_(::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)), failSync_(failSync), failOpen_(failOpen) {}
  int OpenDir(const std::string& path) override {
    if (failOpen_) {
      log("open failed");
      errno = EACCES;
      return -1;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) log(withNames("open", fd));
    return fd;
  }
  int Sync(int fd) override {
    log(withNames("sync", fd));
    if (failSync_) {
      errno = EIO;
      return -1;
    }
    return ::syncfs(fd);
  }
  int Unlink(const std::string& path) override {
    log("unlink " + path);
    return ::unlink(path.c_str());
  }

 private:
  // verb and the sorted names in the directory fd, or verb + "-own" and the
  // name of the file fd.
  static std::string withNames(const std::string& verb, int fd) {
    std::string line = verb;
    std::vector<std::string> names;
    if (DIR* d = ::fdopendir(::dup(fd))) {
      ::rewinddir(d);
      while (struct dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      }
      ::closedir(d);
    } else {
      char target[4096];
      ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
      if (n > 0) {
        std::string p(target, size_t(n));
        names.push_back(p.substr(p.rfind('/') + 1));
      }
      line += "-own";
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) line += " " + n;
    return line;
  }
  void log(const std::string& line) {
    std::string l = line + "\n";
    (void)!::write(fd_, l.data(), l.size());
  }
  int fd_;
  bool failSync_;
  bool failOpen_;
};

const bool seamInstalled = [] {
  const char* log = std::getenv("TAMPXZ_TEST_FS_LOG");
  if (log) {
    durability::SetFileSystem(new loggingFileSystem(log, std::getenv("TAMPXZ_TEST_FAIL_SYNC"),
                                                    std::getenv("TAMPXZ_TEST_FAIL_OPENDIR")));
  }
  return true;
}();

const bool registeredXz = registerFormat("xz", passthrough(xzMagic));
const bool registeredLzma = registerFormat("lzma", passthrough(lzmaMagic));

}  // namespace
